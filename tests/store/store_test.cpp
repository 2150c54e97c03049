// The store in one process: what a journal's lines mean, what recovery decides from them
// and the file, how appends end, and the writer's rewrite on real files.
#include "change_log.h"
#include "journal.h"
#include "repository_file.h"
#include "repository_store.h"
#include "write_protocol.h"
#include "scratch.h"
#include "store_failure.h"
#include "test_points.h"
#include "vetro_runner.h"

#include <gmock/gmock.h>

#include <optional>
#include <thread>

namespace plov::testing {
namespace {

using namespace store;
using ::testing::HasSubstr;
using ::testing::Not;

std::string LineOf(const json::Value& record) { return json::Write(record, json::Layout::OneLine) + "\n"; }

const ContentId kBase{100, 0x1111};
const ContentId kNext{90, 0x2222};
const ContentId kThird{80, 0x3333};

LoggedChange Change(const std::string& run, ItemChange::Kind kind, size_t position, const std::wstring& id) {
    return LoggedChange{run, L"D", L"SystemDimension", {kind, position, {id, L"Attribute " + id.substr(1), 12}}};
}
LoggedChange Removal(const std::string& run, size_t position, const std::wstring& id) {
    return Change(run, ItemChange::Kind::Remove, position, id);
}

// A run's first record, naming the holder of its changes.
std::string RunLine(const std::string& run, const char* command, const ContentId& base, const std::string& undoes = std::string()) {
    return LineOf(RunRecord(run, command, base, undoes, RunHolder{L"D", L"SystemDimension"}));
}

// A removal of the run begun last (run names it only for a test's own reading).
std::string Saved(const std::string& /*run*/, size_t position, const std::wstring& id) {
    return LineOf(ChangeRecord(Removal("", position, id).change));
}

// Records as the first format wrote them: every one names its run and holder.
std::string FirstFormatRun(const std::string& run, const ContentId& base) {
    return "{\"time\": \"" + run + "\", \"event\": \"run\", \"run\": \"" + run + "\", \"format\": 1, \"command\": \"fix\", \"file\": \"" +
           base.Text() + "\"}\n";
}
std::string FirstFormatSaved(const std::string& run, size_t position, const std::wstring& id) {
    const std::string name = text::ToUtf8(id);
    return "{\"time\": \"" + run + "\", \"event\": \"saved\", \"run\": \"" + run +
           "\", \"holder\": {\"id\": \"D\", \"name\": \"SystemDimension\"}, \"position\": " + std::to_string(position) +
           ", \"item\": {\"id\": \"" + name + "\", \"name\": \"Attribute " + name.substr(1) + "\", \"type\": 12}}\n";
}

// A line written straight is the line the record's value makes, byte for byte, for texts
// that need escapes and texts that are not ASCII.
TEST(JournalLines, AreTheLinesTheRecordsValuesMake) {
    const std::wstring texts[] = {L"A1", L"quote \" and back\\slash", L"tab\tnew\nline\x01", L"\x00e9t\x00e9 \x65e5\x672c"};
    const std::optional<std::wstring> errors[] = {std::nullopt, L"The holder is locked: \"D\""};
    for (const std::wstring& text : texts) {
        for (ItemChange::Kind kind : {ItemChange::Kind::Remove, ItemChange::Kind::Insert}) {
            const ItemChange change{kind, 7, {text, text, 12}};
            struct Made {
                std::string line;
                json::Value value;
            };
            std::vector<Made> made;
            made.push_back({std::string(), ChangeRecord(change)});
            AppendChangeLine(made.back().line, change.kind, change.position, change.item);
            made.push_back({std::string(), RemoveIntentRecord(text::ToUtf8(L"Remove " + text), 7)});
            AppendRemoveIntentLine(made.back().line, text::ToUtf8(L"Remove " + text), 7);
            for (const std::optional<std::wstring>& error : errors) {
                made.push_back({std::string(), ResultRecord(1, "removed and saved", error)});
                AppendResultLine(made.back().line, 1, "removed and saved", error);
            }
            for (const Made& one : made) EXPECT_EQ(one.line, LineOf(one.value));
        }
    }
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlanTestPoint("");
        directory = FreshDirectory();
        file = directory + L"\\sales.json";
        journal = file + L".journal";
    }
    void TearDown() override { PlanTestPoint(""); }

    ChangeLogState ReadJournal(const std::string& keepRun = std::string()) {
        std::optional<Journal> opened = Journal::ForReading(journal);
        EXPECT_TRUE(opened.has_value());
        return ReadChangeLog(*opened, keepRun);
    }
    // Also while a writer holds it.
    std::string JournalText() {
        HANDLE opened = CreateFileW(journal.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        std::string read;
        if (opened == INVALID_HANDLE_VALUE) return read;
        char buffer[65536];
        DWORD done = 0;
        while (ReadFile(opened, buffer, sizeof buffer, &done, nullptr) && done > 0) read.append(buffer, done);
        CloseHandle(opened);
        return read;
    }
    std::vector<std::string> Events() {
        std::vector<std::string> events;
        for (const std::string& line : Lines(JournalText())) events.push_back(json::Parse(line).Find("event")->text());
        return events;
    }
    std::vector<std::wstring> ItemIds() {
        std::vector<std::wstring> ids;
        for (const HolderItem& item : LoadRepositoryFile(file).systemDimension.items) ids.push_back(item.objectId);
        return ids;
    }
    std::vector<std::wstring> Notes() const { return notes; }
    store::Notes Collect() {
        return [this](const std::wstring& line) { notes.push_back(line); };
    }

    std::wstring directory, file, journal;
    std::vector<std::wstring> notes;
};

// Journal lines to the change log's state: every event, a cut last line, a damaged line,
// a foreign file and a format this program does not know.
TEST_F(StoreTest, JournalLinesGiveTheChangeLogState) {
    const std::string run = RunLine("r1", "fix", kBase);
    const std::string undo = RunLine("r2", "undo", kNext, "r1");
    const std::string restored = LineOf(ChangeRecord(Change("r2", ItemChange::Kind::Insert, 3, L"A3").change));
    const std::string rewrite = LineOf(RewriteRecord("r1", kNext, L"sales.json.1-2-3.vetro-tmp"));
    const std::string written = LineOf(WrittenRecord("r1", kNext));
    const std::string history =
        LineOf(RemoveIntentRecord("Remove", 3)) + LineOf(ResultRecord(1, "removed and saved", std::nullopt));
    // The history of a fix that came to an end, and a second run begun after it.
    const std::string settled = run + history + Saved("r1", 3, L"A3") + rewrite + written + history;
    const std::string v1 = FirstFormatRun("r1", kBase);
    struct Case {
        const char* what;
        std::string text;
        size_t pending;
        std::optional<ContentId> base;
        std::optional<ContentId> rewriting;
        size_t firstRunWritten;
        std::string undoneBy;
    };
    const std::vector<Case> cases = {
        {"empty", "", 0, std::nullopt, std::nullopt, 0, ""},
        {"a run", run, 0, kBase, std::nullopt, 0, ""},
        {"saved", run + Saved("r1", 5, L"A5") + Saved("r1", 3, L"A3"), 2, kBase, std::nullopt, 0, ""},
        {"history is not a change", run + history + Saved("r1", 3, L"A3"), 1, kBase, std::nullopt, 0, ""},
        {"rewrite begun", run + Saved("r1", 3, L"A3") + rewrite, 1, kBase, kNext, 0, ""},
        {"written moves the base", run + Saved("r1", 3, L"A3") + rewrite + written, 0, kNext, std::nullopt, 1, ""},
        {"saved after a written", run + Saved("r1", 4, L"A4") + written + Saved("r1", 2, L"A2"), 1, kNext, std::nullopt, 1, ""},
        {"abandoned", run + Saved("r1", 3, L"A3") + LineOf(AbandonedRecord("r1", "why", 1)), 0, std::nullopt, std::nullopt, 0, ""},
        {"an undo written", run + Saved("r1", 3, L"A3") + written + undo + restored +
                                LineOf(RewriteRecord("r2", kThird, L"x")) + LineOf(WrittenRecord("r2", kThird)),
         0, kThird, std::nullopt, 1, "r2"},
        {"a cut last line", run + Saved("r1", 3, L"A3") + "{\"time\": \"2026", 1, kBase, std::nullopt, 0, ""},
        {"a damaged line closed as cut", run + "{\"time\": \"20\n" + LineOf(json::Parse("{\"event\": \"cut\", \"bytes\": 12}")) +
                                             Saved("r1", 3, L"A3"),
         1, kBase, std::nullopt, 0, ""},
        {"format 1: saved", v1 + FirstFormatSaved("r1", 5, L"A5") + FirstFormatSaved("r1", 3, L"A3"), 2, kBase, std::nullopt, 0, ""},
        {"format 1 written, then a run of format 2", v1 + FirstFormatSaved("r1", 3, L"A3") + written +
                                                         RunLine("r2", "fix", kNext) + Saved("r2", 2, L"A2"),
         1, kNext, std::nullopt, 1, ""},
        {"settled, its history after it", settled, 0, kNext, std::nullopt, 1, ""},
        {"settled, then a run that saved", settled + RunLine("r2", "fix", kNext) + Saved("r2", 2, L"A2") + rewrite, 1, kNext,
         kNext, 1, ""},
        {"settled, then more of its own run", settled + Saved("r1", 2, L"A2"), 1, kNext, std::nullopt, 1, ""},
        {"settled by an abandon, then a run", run + Saved("r1", 3, L"A3") + LineOf(AbandonedRecord("r1", "why", 1)) +
                                                  RunLine("r2", "fix", kThird) + Saved("r2", 1, L"A1"),
         1, kThird, std::nullopt, 0, ""},
    };
    // The writer reads the whole journal; a reader from its last settled point on. Both
    // come to the same pending changes, base and rewrite.
    for (const Case& test : cases) {
        WriteBytes(journal, test.text);
        std::optional<Journal> opened = Journal::ForReading(journal);
        ASSERT_TRUE(opened.has_value());
        const ChangeLogState whole = ReadJournal(), unsettled = ReadUnsettledChanges(*opened);
        for (const ChangeLogState* state : {&whole, &unsettled}) {
            const std::string what = std::string(test.what) + (state == &whole ? ", read whole" : ", read from its end");
            EXPECT_EQ(state->pending.size(), test.pending) << what;
            for (const LoggedChange& change : state->pending) {
                EXPECT_EQ(change.holderName, L"SystemDimension") << what;
                EXPECT_FALSE(change.run.empty()) << what;
            }
            EXPECT_EQ(state->base.has_value(), test.base.has_value()) << what;
            if (state->base && test.base) {
                EXPECT_EQ(state->base->Text(), test.base->Text()) << what;
            }
            EXPECT_EQ(state->rewriting.has_value(), test.rewriting.has_value()) << what;
        }
        if (!whole.runs.empty()) {
            EXPECT_EQ(whole.runs[0].writtenCount, test.firstRunWritten) << test.what;
            EXPECT_EQ(whole.runs[0].undoneBy, test.undoneBy) << test.what;
        }
    }
    WriteBytes(journal, run + Saved("r1", 3, L"A3") + rewrite);
    EXPECT_EQ(ReadJournal().rewritingStaged, L"sales.json.1-2-3.vetro-tmp");

    // The history before the last settled point is read by the writer alone: a damaged
    // line there refuses a fix or an undo, and a reader shows the settled file.
    WriteBytes(journal, run + "not a record\n" + Saved("r1", 3, L"A3") + rewrite + written + history);
    EXPECT_THROW(ReadJournal(), Failure);
    std::optional<Journal> reading = Journal::ForReading(journal);
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(ReadUnsettledChanges(*reading).base->Text(), kNext.Text());

    struct Refused {
        const char* what;
        std::string text;
        const char* says;
    };
    json::Value future = RunRecord("r9", "fix", kBase);
    future.Set("format", json::Value::Number(kJournalFormat + 1));
    const std::vector<Refused> refused = {
        {"a damaged middle line", run + "not a record\n" + Saved("r1", 3, L"A3"), "line 2 is not a record"},
        {"a change without its item", run + "{\"event\": \"saved\", \"run\": \"r1\", \"position\": 2, \"holder\": {\"id\": \"D\", "
                                            "\"name\": \"N\"}}\n",
         "has no valid \"item\""},
        {"a change at position 0", run + Saved("r1", 0, L"A3"), "has no valid \"position\""},
        {"a change without its item, format 2", run + "{\"event\": \"saved\", \"position\": 2}\n", "has no valid \"item\""},
        {"a change before any run", Saved("r1", 2, L"A2"), "has no valid \"run\""},
        {"a change of a run that names no holder", LineOf(RunRecord("r1", "fix", kBase)) + Saved("r1", 2, L"A2"),
         "has no valid \"holder\""},
        {"a damaged line after a settled point", settled + "not a record\n" + Saved("r1", 2, L"A2"), "is not a record"},
        {"a change at a position below 0", run + [] {
             std::string line = Saved("r1", 2, L"A3");
             return line.replace(line.find("\"position\": 2"), 13, "\"position\": -2");
         }(), "has no valid \"position\""},
        {"an unknown format", LineOf(future), "of a format this vetro does not know"},
        {"another program's lines", "{\"name\": \"notes\"}\n", "is not a journal of vetro"},
        {"a text", "dear diary\n", "line 1 is not a record"},
        {"a text without a line end", "dear diary", "is not a journal of vetro"},
    };
    for (const Refused& test : refused) {
        WriteBytes(journal, test.text);
        for (bool whole : {true, false}) {
            try {
                std::optional<Journal> opened = Journal::ForReading(journal);
                ASSERT_TRUE(opened.has_value());
                if (whole)
                    ReadChangeLog(*opened);
                else
                    ReadUnsettledChanges(*opened);
                ADD_FAILURE() << test.what << ": read" << (whole ? " whole" : " from its end");
            } catch (const Failure& failure) {
                EXPECT_EQ(failure.number(), kErrJournalDamaged) << test.what;
                EXPECT_THAT(text::ToUtf8(failure.description()), HasSubstr(test.says)) << test.what;
            }
        }
    }
}

// The changes of the run asked for are kept, and only those the file took.
TEST_F(StoreTest, TheRunAnUndoNeedsIsKeptAndNoOther) {
    WriteBytes(journal, RunLine("r1", "fix", kBase) + Saved("r1", 3, L"A3") + LineOf(WrittenRecord("r1", kNext)) +
                            RunLine("r2", "fix", kNext) + Saved("r2", 2, L"A2") + Saved("r2", 1, L"A1") +
                            LineOf(WrittenRecord("r2", kThird)) + RunLine("r3", "fix", kThird) + Saved("r3", 1, L"A4"));
    EXPECT_TRUE(ReadJournal().keptRun.empty());
    const ChangeLogState state = ReadJournal("r2");
    ASSERT_EQ(state.keptRun.size(), 2u);
    EXPECT_EQ(state.keptRun[0].change.item.objectId, L"A2");
    EXPECT_EQ(state.keptRun[1].change.item.objectId, L"A1");
    ASSERT_NE(state.LastUndoableFix(), nullptr);
    EXPECT_EQ(state.LastUndoableFix()->id, "r2");
    EXPECT_EQ(ReadJournal("r3").keptRun.size(), 0u);  // saved, not written
}

// The recovery decision over its inputs: the journal's state, the file's content and its items.
TEST(RecoveryDecision, ReplaysOnlyOntoItsBaseAndOnlyWhereTheFileHoldsTheItemsNamed) {
    HolderItems items;
    for (const wchar_t* id : {L"A1", L"A2", L"A3", L"A4"}) items.push_back({id, L"Attribute " + std::wstring(id + 1), 12});
    auto state = [](std::vector<LoggedChange> pending, std::optional<ContentId> rewriting = std::nullopt) {
        ChangeLogState log;
        log.base = kBase;
        log.pending = std::move(pending);
        log.rewriting = rewriting;
        return log;
    };
    LoggedChange renamed = Removal("r", 2, L"A2");
    renamed.change.item.name = L"Other";
    LoggedChange retyped = Removal("r", 2, L"A2");
    retyped.change.item.type = 5;
    struct Case {
        const char* what;
        ChangeLogState log;
        ContentId file;
        Recovery action;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"nothing pending", state({}), kBase, Recovery::NothingPending, ""},
        {"the rewrite went in", state({Removal("r", 2, L"A2")}, kNext), kNext, Recovery::AlreadyWritten, ""},
        {"onto its base", state({Removal("r", 4, L"A4"), Removal("r", 2, L"A2"), Removal("r", 1, L"A1")}), kBase, Recovery::Replay, ""},
        {"the rewrite begun, the file still the base", state({Removal("r", 2, L"A2")}, kNext), kBase, Recovery::Replay, ""},
        {"another content", state({Removal("r", 2, L"A2")}), kThird, Recovery::GiveUp, "not the content they apply to"},
        {"another item there", state({Removal("r", 3, L"NOTHING"), Removal("r", 2, L"NOTHING")}), kBase, Recovery::GiveUp,
         "the file holds SystemDimension item 3 (A3"},
        {"the item of another name", state({renamed}), kBase, Recovery::GiveUp, "the file holds"},
        {"the item of another type", state({retyped}), kBase, Recovery::GiveUp, "the file holds"},
        {"a later removal meets a moved item", state({Removal("r", 2, L"A2"), Removal("r", 2, L"A2")}), kBase, Recovery::GiveUp,
         "item 2 (A3"},
        {"past the last item", state({Removal("r", 5, L"A5")}), kBase, Recovery::GiveUp, "has no item 5"},
        {"an insertion at the end", state({Change("r", ItemChange::Kind::Insert, 5, L"A5")}), kBase, Recovery::Replay, ""},
        {"an insertion past the end", state({Change("r", ItemChange::Kind::Insert, 6, L"A6")}), kBase, Recovery::GiveUp,
         "the file has 4 items"},
        {"a removal of what was put back", state({Change("r", ItemChange::Kind::Insert, 1, L"A9"), Removal("r", 1, L"A9")}), kBase,
         Recovery::Replay, ""},
        {"a removal of a sound item (its object is in the file)", state({Removal("r", 4, L"A4"), Removal("r", 3, L"A3")}),
         kBase, Recovery::GiveUp, "the removal of SystemDimension item 3 (A3 \"Attribute 3\", type 12) is none a fix would make"},
        {"a put-back of an item whose object is in the file", state({Change("r", ItemChange::Kind::Insert, 5, L"A3")}), kBase,
         Recovery::Replay, ""},
    };
    // The file holds the object A3 alone: every other item dangles.
    auto objectExists = [](std::string_view id) { return id == "A3"; };
    for (const Case& test : cases) {
        const RecoveryDecision decision = JudgeChanges(test.log, test.file, items, objectExists);
        EXPECT_EQ(static_cast<int>(decision.action), static_cast<int>(test.action)) << test.what << ": " << text::ToUtf8(decision.why);
        EXPECT_THAT(text::ToUtf8(decision.why), HasSubstr(test.why)) << test.what;
    }
}

// An append is a whole line or nothing; a line an interrupted append cut is closed first,
// and only by a writer, once the journal was read and found sound.
TEST_F(StoreTest, AnAppendIsWholeOrTakenBackAndACutLineIsClosed) {
    const std::string run = RunLine("r1", "fix", kBase);
    WriteBytes(journal, run + "{\"time\": \"2026-12");
    {
        Journal writing = Journal::ForWriting(journal, file);
        ReadChangeLog(writing);
        EXPECT_EQ(writing.size(), run.size() + 17) << "read only: nothing appended";
        writing.CloseCutLine();
        writing.Append(json::Parse(Saved("r1", 3, L"A3")), true);
        PlanTestPoint("diskfull:journal");
        EXPECT_THROW(writing.Append(json::Parse(Saved("r1", 2, L"A2")), true), Failure);
        PlanTestPoint("");
        // The next append goes where the failed one was taken back to.
        writing.Append(json::Parse(Saved("r1", 1, L"A1")), true);
    }
    const std::vector<std::string> lines = Lines(ReadBytes(journal));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "{\"time\": \"2026-12");
    EXPECT_EQ(*json::Parse(lines[2]).Find("bytes")->Integer(), 17);
    EXPECT_EQ(json::Parse(lines[3]).Find("item")->Find("id")->text(), "A3");
    EXPECT_EQ(json::Parse(lines[4]).Find("item")->Find("id")->text(), "A1");
    EXPECT_EQ(ReadJournal().pending.size(), 2u);

    // A journal held for writing is refused to a second writer by a number of its own.
    Journal held = Journal::ForWriting(journal, file);
    try {
        Journal::ForWriting(journal, file);
        ADD_FAILURE() << "a second writer";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.number(), kErrJournalHeld);
    }
}

// A reader asks whether a writer is at work by taking a shared lock on the writer's byte
// for an instant; a writer that starts in that instant asks again rather than refusing.
TEST_F(StoreTest, AReaderTellsAWriterAtWorkAndAWriterWaitsOutTheReadersQuestion) {
    WriteBytes(journal, LineOf(RunRecord("r1", "fix", kBase)));
    {
        Journal writing = Journal::ForWriting(journal, file);
        EXPECT_TRUE(Journal::ForReading(journal)->HeldByWriter());
    }
    EXPECT_FALSE(Journal::ForReading(journal)->HeldByWriter());

    // The reader's shared lock, held from another thread for `ms` milliseconds.
    auto writerMeetsAReaderFor = [&](DWORD ms) {
        HANDLE reader = CreateFileW(journal.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        OVERLAPPED at = {};
        at.OffsetHigh = kWriterLockOffsetHigh;
        EXPECT_TRUE(LockFileEx(reader, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
        std::thread release([reader, ms] {
            Sleep(ms);
            OVERLAPPED byte = {};
            byte.OffsetHigh = kWriterLockOffsetHigh;
            UnlockFileEx(reader, 0, 1, 0, &byte);
        });
        bool taken = true;
        try {
            Journal writing = Journal::ForWriting(journal, file);
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.number(), kErrJournalHeld);
            taken = false;
        }
        release.join();
        CloseHandle(reader);
        return taken;
    };
    EXPECT_TRUE(writerMeetsAReaderFor(10)) << "a reader's question refused a writer";
    EXPECT_FALSE(writerMeetsAReaderFor(1000)) << "a writer waited on a lock held for long";
}

// A store made before its file is there names the journal from the name as typed; the first
// question that finds the file resolves it, the journal beside the file a link leads to, and
// the run keeps that one answer (a link that then leads elsewhere does not move it).
TEST_F(StoreTest, TheFileIsResolvedWhenFirstFoundAndThatAnswerIsKept) {
    ASSERT_TRUE(RunShell("mkdir real other && ln -s real/sales.json link.json", directory));
    [&] {
        const RepositoryStore store = RepositoryStore::File(directory + L"\\link.json");
        EXPECT_EQ(store.Resolved().journalPath, directory + L"\\link.json.journal");
        EXPECT_TRUE(store.Resolved().finalPath.empty());
        EXPECT_THROW(store.FinalPath(), Failure);

        WriteBytes(directory + L"\\real\\sales.json", ManyItemsText(3, {}));
        const RepositoryFile resolved = store.Resolved();
        EXPECT_EQ(resolved.name, directory + L"\\link.json");
        EXPECT_THAT(resolved.finalPath, ::testing::EndsWith(L"\\real\\sales.json"));
        // Beside the file, as the system names it.
        EXPECT_THAT(resolved.journalPath, ::testing::EndsWith(L"\\real\\sales.json.journal"));
        EXPECT_THAT(resolved.finalPath + L".journal", ::testing::EndsWith(resolved.journalPath));

        ASSERT_TRUE(RunShell("mv real/sales.json other/ && ln -sfn other/sales.json link.json", directory));
        EXPECT_EQ(store.FinalPath(), resolved.finalPath);
        EXPECT_EQ(store.Resolved().journalPath, resolved.journalPath);
    }();
    // Links are taken away on the Unix side: Wine does not delete them.
    RunShell("rm -f link.json", directory);
}

class WriterTest : public StoreTest {
protected:
    // count items, those at the dangling positions without their objects.
    void WriteFile(size_t count, const std::vector<size_t>& dangling) {
        text = ManyItemsText(count, dangling);
        WriteBytes(file, text);
    }
    static SaveRecord SaveOf(std::initializer_list<size_t> positions) {
        SaveRecord save;
        save.objectId = L"D";
        for (size_t position : positions) {
            const std::wstring id = L"A" + std::to_wstring(position);
            save.removals.push_back({position, {id, L"Attribute " + std::to_wstring(position), 12}});
        }
        return save;
    }
    std::vector<std::wstring> StagedNames() {
        std::vector<std::wstring> names;
        for (const std::wstring& name : DirectoryNames(directory))
            if (name.find(L".vetro-tmp") != std::wstring::npos) names.push_back(name);
        return names;
    }
    std::string text;
};

// The rewrite's records in the order of the protocol, and a "written" that moves the base:
// a second rewrite of one run starts from the first one's content.
TEST_F(WriterTest, ARewriteIsRecordedBeforeItsReplaceAndEachWrittenMovesTheBase) {
    WriteFile(6, {2, 4, 6});
    RepositoryStore store = RepositoryStore::File(file);
    {
        RepositoryWriter writer(store, Collect());
        writer.TakeRepository();
        writer.Saved(SaveOf({6}));
        writer.WriteChanges();
        writer.Saved(SaveOf({4}));
        writer.Saved(SaveOf({2}));
        writer.WriteChanges();
        EXPECT_EQ(writer.written(), 3u);
        EXPECT_TRUE(writer.FileHoldsWhatWasWritten());
    }
    EXPECT_EQ(Events(), (std::vector<std::string>{"run", "saved", "rewrite", "written", "saved", "saved", "rewrite", "written"}));
    EXPECT_EQ(ItemIds(), (std::vector<std::wstring>{L"A1", L"A3", L"A5"}));
    const ChangeLogState state = ReadJournal();
    EXPECT_EQ(state.base->Text(), IdentifyContent(ReadBytes(file)).Text());
    EXPECT_TRUE(StagedNames().empty());
    EXPECT_TRUE(Notes().empty());
}

// A fix's history lines are held and go into the journal with the next save, in one
// write and in the order noted; a save whose write fails saves nothing and keeps them.
TEST_F(WriterTest, HistoryLinesGoWithTheNextSaveAndStayHeldWhenItFails) {
    WriteFile(6, {4, 6});
    RepositoryStore store = RepositoryStore::File(file);
    {
        RepositoryWriter writer(store, Collect());
        writer.TakeRepository();
        writer.BeginRun("fix");
        std::string lines;
        AppendRemoveIntentLine(lines, "Remove Invalid Reference", 6);
        writer.NoteLines(lines);
        EXPECT_EQ(Events(), (std::vector<std::string>{"run"})) << "held until the save";
        writer.Saved(SaveOf({6}));
        EXPECT_EQ(Events(), (std::vector<std::string>{"run", "remove", "saved"}));

        lines.clear();
        AppendResultLine(lines, 1, "removed and saved", std::nullopt);
        AppendRemoveIntentLine(lines, "Remove Invalid Reference", 4);
        writer.NoteLines(lines);
        PlanTestPoint("diskfull:journal");
        EXPECT_THROW(writer.Saved(SaveOf({4})), Failure);
        PlanTestPoint("");
        EXPECT_EQ(Events(), (std::vector<std::string>{"run", "remove", "saved"}));
        EXPECT_EQ(writer.unwritten(), 1u) << "the failed save is not kept";

        writer.WriteHeldLines();
        EXPECT_EQ(Events(), (std::vector<std::string>{"run", "remove", "saved", "result", "remove"}));
    }
    EXPECT_EQ(ReadJournal().pending.size(), 1u);
}

// The undo of a fix whose last item dangled puts it back at the end, and the fix of a
// file whose every item dangles leaves its closing bracket: both give back the bytes.
TEST_F(WriterTest, TheLastItemAndEveryItemGoAndComeBackByteForByte) {
    struct Case {
        size_t count;
        std::vector<size_t> dangling;
    };
    for (const Case& test : {Case{5, {5}}, Case{3, {1, 2, 3}}, Case{4, {1, 4}}}) {
        SetUp();
        WriteFile(test.count, test.dangling);
        RepositoryStore store = RepositoryStore::File(file);
        std::string fixRun;
        {
            RepositoryWriter writer(store, Collect());
            writer.TakeRepository();
            for (auto position = test.dangling.rbegin(); position != test.dangling.rend(); ++position)
                writer.Saved(SaveOf({*position}));
            fixRun = writer.runId();
            writer.WriteChanges();
        }
        EXPECT_EQ(LoadRepositoryFile(file).systemDimension.items.size(), test.count - test.dangling.size());
        {
            RepositoryWriter writer(store, Collect());
            std::vector<ItemChange> insertions;
            for (const ItemChange& change : writer.ChangesOfRun(fixRun).changes)
                insertions.insert(insertions.begin(), {ItemChange::Kind::Insert, change.position, change.item});
            writer.TakeRepository();
            writer.BeginRun("undo", fixRun);
            writer.Restore(insertions);
            writer.WriteChanges();
        }
        if (test.dangling.size() < test.count) {
            EXPECT_EQ(ReadBytes(file), text) << test.count << " items";
        } else {
            // Nothing is left of the file's own layout of items: they come back in vetro's.
            EXPECT_EQ(LoadRepositoryFile(file).systemDimension.items.size(), test.count);
        }
    }
}

// When the file changed under a rewrite, nothing is written, the changes are given up and
// no staged file stays.
TEST_F(WriterTest, ARewriteOfAFileChangedMeanwhileIsAbandonedWithoutLeavingItsStagedFile) {
    WriteFile(6, {2, 4});
    RepositoryStore store = RepositoryStore::File(file);
    RepositoryWriter writer(store, Collect());
    writer.TakeRepository();
    writer.Saved(SaveOf({4}));
    const std::string changed = ManyItemsText(7, {2, 4});
    WriteBytes(file, changed);
    try {
        writer.WriteChanges();
        ADD_FAILURE() << "written";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.number(), kErrChangesGivenUp);
        EXPECT_THAT(text::ToUtf8(failure.description()), HasSubstr("changed on disk while vetro was changing it"));
    }
    EXPECT_TRUE(ReadBytes(file) == changed);
    EXPECT_TRUE(StagedNames().empty());
    EXPECT_THAT(Events(), ::testing::Contains("abandoned"));
}

// A staged write that fails keeps the changes in the journal, leaves no staged file, says
// so with the name given and the reason in words; a scan then shows them.
TEST_F(WriterTest, AStagedWriteThatFailsKeepsTheChangesForTheNextWriter) {
    WriteFile(6, {2, 4});
    RepositoryStore store = RepositoryStore::File(file);
    {
        RepositoryWriter writer(store, Collect());
        writer.TakeRepository();
        writer.Saved(SaveOf({4}));
        PlanTestPoint("diskfull:rewrite");
        try {
            writer.WriteChanges();
            ADD_FAILURE() << "written";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.number(), kErrNotWritten);
            const std::string said = text::ToUtf8(failure.description());
            EXPECT_THAT(said, HasSubstr("Cannot write " + text::ToUtf8(file) + " (disk full): the 1 change are saved"));
            EXPECT_THAT(said, Not(HasSubstr("\\\\?\\")));
        }
        PlanTestPoint("");
        EXPECT_EQ(writer.unwritten(), 1u);
    }
    EXPECT_TRUE(ReadBytes(file) == text);
    EXPECT_TRUE(StagedNames().empty());
    const Repository shown = store.Load(Collect());
    EXPECT_EQ(shown.systemDimension.items.size(), 5u);
    ASSERT_EQ(Notes().size(), 1u);
    EXPECT_THAT(text::ToUtf8(Notes()[0]), HasSubstr("is shown as its journal leaves it"));
    EXPECT_TRUE(ReadBytes(file) == text) << "a load wrote";

    RepositoryWriter next(store, Collect());
    EXPECT_EQ(next.TakeRepository().systemDimension.items.size(), 5u);
    EXPECT_THAT(text::ToUtf8(Notes().back()), HasSubstr("recovered 1 change"));
}

// While a writer holds the journal, a reader still shows its saved changes.
TEST_F(WriterTest, AReaderShowsTheChangesOfAWriterThatHoldsTheJournal) {
    WriteFile(6, {2, 4});
    RepositoryStore store = RepositoryStore::File(file);
    RepositoryWriter writer(store, Collect());
    writer.TakeRepository();
    writer.Saved(SaveOf({4}));
    EXPECT_EQ(store.Load(Collect()).systemDimension.items.size(), 5u);
    EXPECT_EQ(Notes().size(), 1u);
}

// Staged files beside the file are judged by the journal: vetro's own names that no
// unsettled rewrite names go; a user's file of a like name stays, and so does the whole
// newest content an unsettled rewrite names while the file holds something else.
TEST_F(WriterTest, LeftoverStagedFilesAreJudgedByTheJournal) {
    WriteFile(6, {2, 4});
    const std::vector<std::wstring> users = {L"sales.json.my-notes.vetro-tmp", L"sales.json.1-2.vetro-tmp",
                                             L"sales.json.1-2-3-4.vetro-tmp", L"sales.json.12-ab-XY.vetro-tmp",
                                             L"other.json.1-2-3.vetro-tmp"};
    for (const std::wstring& name : users) WriteBytes(directory + L"\\" + name, "mine");
    WriteBytes(directory + L"\\sales.json.1f-2-3c.vetro-tmp", "half a content");
    {
        RepositoryWriter writer(RepositoryStore::File(file), Collect());
    }
    EXPECT_EQ(StagedNames().size(), users.size());
    for (const std::wstring& name : users) EXPECT_TRUE(Exists(directory + L"\\" + name)) << text::ToUtf8(name);

    // An unsettled rewrite names a whole staged file, and the file is neither its base nor
    // the new content (a backup put back): the staged newest content is kept.
    const std::string newest = ManyItemsText(6, {});
    const std::wstring staged = L"sales.json.a-b-c.vetro-tmp";
    WriteBytes(directory + L"\\" + staged, newest);
    WriteBytes(journal, RunLine("r1", "fix", IdentifyContent(text)) + Saved("r1", 4, L"A4") +
                            LineOf(RewriteRecord("r1", IdentifyContent(newest), staged)));
    WriteBytes(file, ManyItemsText(8, {2}));
    try {
        RepositoryWriter writer(RepositoryStore::File(file), Collect());
        ADD_FAILURE() << "recovered onto another content";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.number(), kErrChangesGivenUp);
        EXPECT_THAT(text::ToUtf8(failure.description()), HasSubstr("is kept in"));
    }
    EXPECT_TRUE(ReadBytes(directory + L"\\" + staged) == newest);
}

// A file that vanished under a replace, its newest content staged whole and named by the
// journal: the staged file is kept and named, and nothing is done.
TEST_F(WriterTest, AMissingFileWhoseNewestContentIsStagedIsNamedNotLost) {
    WriteFile(6, {2});
    const std::string newest = ManyItemsText(5, {});
    const std::wstring staged = L"sales.json.a-b-c.vetro-tmp";
    WriteBytes(directory + L"\\" + staged, newest);
    WriteBytes(journal, RunLine("r1", "fix", IdentifyContent(text)) + Saved("r1", 2, L"A2") +
                            LineOf(RewriteRecord("r1", IdentifyContent(newest), staged)));
    DeleteFileW(file.c_str());
    try {
        RepositoryWriter writer(RepositoryStore::File(file), Collect());
        ADD_FAILURE() << "opened a missing file";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.number(), kErrCannotChange);
        EXPECT_THAT(text::ToUtf8(failure.description()),
                    HasSubstr("is missing, and the newest content its journal was writing into it is kept whole in " +
                              text::ToUtf8(directory + L"\\" + staged)));
    }
    EXPECT_TRUE(ReadBytes(directory + L"\\" + staged) == newest);
}

// A planted journal naming items the file does not hold at those positions changes
// nothing: a reader shows the file as it is, a writer gives the changes up.
TEST_F(WriterTest, AForgedJournalRemovesNothing) {
    WriteFile(6, {});
    const std::string before = ReadBytes(file);
    WriteBytes(journal, RunLine("r1", "fix", IdentifyContent(text)) + Saved("r1", 3, L"NOTHING") +
                            Saved("r1", 2, L"NOTHING") + Saved("r1", 1, L"NOTHING"));
    const std::string planted = ReadBytes(journal);
    RepositoryStore store = RepositoryStore::File(file);
    EXPECT_EQ(store.Load(Collect()).systemDimension.items.size(), 6u);
    ASSERT_EQ(Notes().size(), 1u);
    EXPECT_THAT(text::ToUtf8(Notes()[0]), HasSubstr("do not fit it"));
    EXPECT_TRUE(ReadBytes(journal) == planted);
    EXPECT_THROW(RepositoryWriter(store, Collect()), Failure);
    EXPECT_TRUE(ReadBytes(file) == before);
    EXPECT_THAT(Events(), ::testing::Contains("abandoned"));
}

// A journal that is not one is refused before anything is appended.
TEST_F(WriterTest, AForeignJournalIsRefusedUntouched) {
    WriteFile(6, {2});
    for (const std::string& foreign : {std::string("dear diary"), std::string("{\"a\": 1}\n"), std::string("x\n{\"event\": \"cut\"}")}) {
        WriteBytes(journal, foreign);
        try {
            RepositoryWriter writer(RepositoryStore::File(file), Collect());
            ADD_FAILURE() << foreign;
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.number(), kErrJournalDamaged) << foreign;
        }
        EXPECT_TRUE(ReadBytes(journal) == foreign);
    }
}

}  // namespace
}  // namespace plov::testing

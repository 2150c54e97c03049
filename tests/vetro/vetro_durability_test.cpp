// What vetro fix and undo do to a repository file and its journal when things go wrong:
// the process killed at every point of a save, another vetro or another program at the
// same file, links, a full disk, a journal that does not fit the file.
#include "json.h"
#include "repository_file.h"
#include "scratch.h"
#include "vetro_runner.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <map>

namespace plov::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr DWORD kCrashed = 99;

class VetroDurability : public ::testing::Test {
protected:
    void SetUp() override { Fresh(); }

    void Fresh() {
        directory = FreshDirectory();
        repository = directory + L"\\sales.json";
        journal = repository + L".journal";
        runner.emplace(directory);
    }

    // count items, one in five dangling.
    void WriteRepository(size_t count) {
        dangling.clear();
        for (size_t n = 3; n <= count; n += 5) dangling.push_back(n);
        text = ManyItemsText(count, dangling);
        WriteBytes(repository, text);
        original = ItemsOfText(text);
        sound.clear();
        for (size_t n = 1; n <= count; ++n)
            if (!std::binary_search(dangling.begin(), dangling.end(), n)) sound.push_back(L"A" + std::to_wstring(n));
    }

    // After a run that ended anyhow: a scan shows the file as the journal leaves it and
    // writes nothing; the next fix writes exactly the removals saved and finishes the job,
    // and no item was removed twice. Gives that fix.
    VetroRun ExpectRecoveredAndFinished(const std::string& what) {
        const std::vector<json::Value> before = RecordsOf(journal);
        const std::vector<std::wstring> expected = AfterSavedRemovals(original, before);
        const std::string fileBefore = ReadBytes(repository);
        const std::string journalBefore = ReadBytes(journal);
        VetroRun scan = runner->Run({L"scan", repository});
        EXPECT_LE(scan.status, 1u) << what << "\n" << scan.err;
        EXPECT_TRUE(ReadBytes(repository) == fileBefore) << what << ": a scan wrote the file";
        EXPECT_TRUE(ReadBytes(journal) == journalBefore) << what << ": a scan wrote the journal";
        if (ItemsOf(repository) != expected) {
            EXPECT_THAT(scan.err, HasSubstr("is shown as its journal leaves it")) << what;
        }

        VetroRun fix = runner->Run({L"fix", repository});
        EXPECT_EQ(fix.status, 0u) << what << "\n" << fix.out << fix.err;
        EXPECT_EQ(ItemsOf(repository), sound) << what;
        std::map<std::string, int> removed;
        for (const json::Value& record : RecordsOf(journal))
            if (record.Find("event")->text() == "saved") ++removed[record.Find("item")->Find("id")->text()];
        EXPECT_EQ(removed.size(), dangling.size()) << what;
        for (const auto& [id, times] : removed) EXPECT_EQ(times, 1) << what << ": " << id << " removed " << times << " times";
        EXPECT_EQ(CountEvents(RecordsOf(journal), "abandoned"), 0u) << what;
        return fix;
    }

    std::wstring directory, repository, journal;
    std::optional<VetroRunner> runner;
    std::vector<size_t> dangling;
    std::string text;
    std::vector<std::wstring> original, sound;
};

TEST_F(VetroDurability, AFixKilledAtAnyPointOfASaveLosesNothingSavedAndDoesNothingTwice) {
    struct Kill {
        const char* point;
        int reach;
    };
    const std::vector<Kill> kills = {
        {"journal-half", 2}, {"journal-half", 9}, {"saved", 1}, {"saved", 7}, {"saved", 12},
        {"before-rewrite", 1}, {"rewrite-half", 1}, {"before-replace", 1}, {"replaced", 1}, {"after-replace", 1},
    };
    for (const Kill& kill : kills) {
        const std::string what = std::string(kill.point) + ":" + std::to_string(kill.reach);
        Fresh();
        WriteRepository(60);
        VetroRun fix = runner->Run({L"fix", repository}, "crash:" + what);
        EXPECT_EQ(fix.status, kCrashed) << what << "\n" << fix.out << fix.err;
        const VetroRun next = ExpectRecoveredAndFinished(what);
        if (std::string(kill.point) == "after-replace" || std::string(kill.point) == "replaced") {
            // The file took the changes; the journal had not said so yet. They are not made twice.
            EXPECT_THAT(next.err, HasSubstr("holds the 12 changes that an earlier run saved and wrote into it")) << what;
        }
        for (const std::wstring& name : DirectoryNames(directory))
            EXPECT_THAT(text::ToUtf8(name), Not(HasSubstr(".vetro-tmp"))) << what << ": a staging file left behind";
    }
}

// A power cut: the journal as the disk holds it, cut back to its last flush. What is lost
// is removals the file never took, whatever the point: the next fix writes exactly what
// is left of the journal and finds the rest again.
TEST_F(VetroDurability, APowerCutLosesOnlyRemovalsTheFileNeverTookAndRecoveryIsExact) {
    for (const char* point : {"saved:1", "saved:7", "saved:12", "before-rewrite:1", "before-replace:1", "after-replace:1"}) {
        Fresh();
        WriteRepository(60);
        VetroRun fix = runner->Run({L"fix", repository}, std::string("powercut:") + point);
        EXPECT_EQ(fix.status, kCrashed) << point << "\n" << fix.out << fix.err;
        if (std::string(point).rfind("saved", 0) == 0) {
            EXPECT_TRUE(ReadBytes(repository) == text) << point;
        }
        ExpectRecoveredAndFinished(std::string("power cut at ") + point);
    }
}

// More than a thousand removals saved within a second: the group commit goes to disk by
// count as well as by time, so a power cut at the 1500th keeps at least the first 1000.
TEST_F(VetroDurability, APowerCutAfterManyQuickRemovalsKeepsTheFirstThousand) {
    WriteRepository(8000);  // 1600 dangling
    ASSERT_GT(dangling.size(), 1500u);
    VetroRun fix = runner->Run({L"fix", repository}, "powercut:saved:1500");
    EXPECT_EQ(fix.status, kCrashed) << fix.out << fix.err;
    EXPECT_GE(CountEvents(RecordsOf(journal), "saved"), 1000u);
    ExpectRecoveredAndFinished("power cut at the 1500th removal");
}

TEST_F(VetroDurability, AFixKilledFromOutsideLeavesAFileAndJournalThatAgree) {
    for (DWORD delay : {400, 800, 1200, 1600}) {
        Fresh();
        WriteRepository(3000);
        VetroRunner::Started fix = runner->Start({L"fix", repository});
        Sleep(delay);
        fix.Kill();
        ExpectRecoveredAndFinished("killed after " + std::to_string(delay) + " ms");
    }
}

TEST_F(VetroDurability, ALongFixRewritesTheFileAsItGoesAndIsUndoneWhole) {
    WriteRepository(60);
    // Items of many lengths: each rewrite and the undo must cut and put back exact spans.
    for (size_t n : dangling) {
        const std::string name = "\"Attribute " + std::to_string(n) + "\"";
        text.replace(text.find(name), name.size(), "\"Attribute " + std::to_string(n) + std::string(n, '+') + "\"");
    }
    WriteBytes(repository, text);
    VetroRun fix = runner->Run({L"fix", repository}, "set:rewrite-after:5");
    EXPECT_EQ(fix.status, 0u) << fix.out << fix.err;
    EXPECT_EQ(ItemsOf(repository), sound);
    const std::vector<json::Value> records = RecordsOf(journal);
    EXPECT_EQ(CountEvents(records, "rewrite"), 3u);  // after 5, 10 and the last 2 of the 12
    EXPECT_EQ(CountEvents(records, "written"), 3u);
    VetroRun undo = runner->Run({L"undo", repository});
    EXPECT_EQ(undo.status, 1u) << undo.out << undo.err;
    EXPECT_THAT(undo.out, HasSubstr("Put back 12 items"));
    EXPECT_TRUE(ReadBytes(repository) == text);
}

TEST_F(VetroDurability, AScanShowsWhatTheJournalSavedAndTheNextFixWritesItAJournalOfAnotherFileIsGivenUp) {
    WriteRepository(60);
    ASSERT_EQ(runner->Run({L"fix", repository}, "crash:saved:5").status, kCrashed);
    const std::string pendingJournal = ReadBytes(journal);
    const std::string name = text::ToUtf8(repository);
    VetroRun scan = runner->Run({L"scan", repository});
    ASSERT_FALSE(Lines(scan.err).empty());
    EXPECT_EQ(Lines(scan.err)[0], "vetro: " + name + " is shown as its journal leaves it, with the 5 changes saved there that are not "
                        "yet written into the file (the file itself still holds the problems they fix); vetro fix " + name +
                        " writes them");
    EXPECT_TRUE(ReadBytes(repository) == text);
    VetroRun dryRun = runner->Run({L"fix", L"--dry-run", repository});
    EXPECT_THAT(dryRun.err, HasSubstr("is shown as its journal leaves it"));
    EXPECT_THAT(dryRun.out, HasSubstr("Would apply 7 fixes"));
    EXPECT_TRUE(ReadBytes(repository) == text);
    EXPECT_TRUE(ReadBytes(journal) == pendingJournal);
    VetroRun fix = runner->Run({L"fix", repository});
    ASSERT_FALSE(Lines(fix.err).empty());
    EXPECT_EQ(Lines(fix.err)[0], "vetro: recovered 5 changes to " + name +
                                     " that an earlier run saved in its journal but had not yet written into the file");
    EXPECT_EQ(ItemsOf(repository), sound);

    // The same journal beside a file it does not belong to: nothing of it is applied; a
    // scan says so, and the next fix gives the changes up.
    const std::wstring other = directory + L"\\other.json";
    const std::string otherText = ManyItemsText(70, {1});
    WriteBytes(other, otherText);
    WriteBytes(other + L".journal", pendingJournal);
    VetroRun shown = runner->Run({L"scan", other});
    EXPECT_EQ(shown.status, 1u) << shown.err;
    EXPECT_THAT(shown.err, HasSubstr("is shown as the file holds it: the 5 changes saved in its journal and not written "
                                     "into the file do not fit it"));
    EXPECT_EQ(CountEvents(RecordsOf(other + L".journal"), "abandoned"), 0u);
    VetroRun refused = runner->Run({L"fix", other});
    EXPECT_EQ(refused.status, 2u);
    EXPECT_THAT(refused.err, HasSubstr("does not fit the changes an earlier run saved in its journal: the file is not the "
                                       "content they apply to"));
    EXPECT_THAT(refused.err, HasSubstr("nothing was written, and the 5 changes saved in"));
    EXPECT_THAT(refused.err, Not(HasSubstr("the other program")));
    EXPECT_TRUE(ReadBytes(other) == otherText);
    EXPECT_EQ(CountEvents(RecordsOf(other + L".journal"), "abandoned"), 1u);
    // Given up once: the next run works on the file as it is.
    VetroRun after = runner->Run({L"scan", other});
    EXPECT_EQ(after.status, 1u);
    EXPECT_THAT(after.err, Not(HasSubstr("journal")));
}

TEST_F(VetroDurability, ADamagedJournalStopsTheRunAndACutLastLineDoesNot) {
    WriteRepository(20);
    const std::string damagedJournal = "{\"event\": \"remove\"}\nnot a record\n{\"event\": \"result\"}\n{\"event\": \"rem";
    WriteBytes(journal, damagedJournal);
    VetroRun damaged = runner->Run({L"fix", repository});
    EXPECT_EQ(damaged.status, 2u);
    EXPECT_THAT(damaged.err, HasSubstr("is damaged: line 2 is not a record"));
    EXPECT_TRUE(ReadBytes(repository) == text);
    // Refused before anything is appended: not even the close of its cut last line.
    EXPECT_TRUE(ReadBytes(journal) == damagedJournal);

    WriteBytes(journal, "{\"event\": \"remove\"}\n{\"event\": \"res");
    EXPECT_EQ(runner->Run({L"fix", repository}).status, 0u);
    const std::string after = ReadBytes(journal);
    EXPECT_EQ(after.find("{\"event\": \"remove\"}\n{\"event\": \"res\n{"), 0u) << after;
    EXPECT_THAT(RecordsOf(journal)[1].Find("event")->text(), "cut");
}

TEST_F(VetroDurability, ASecondFixWaitsForNoneAndIsRefusedWhileAScanMayRead) {
    WriteRepository(60);
    VetroRunner::Started first = runner->Start({L"fix", repository}, "pause:after-scan:6000", L"first");
    Sleep(2000);
    VetroRun second = runner->Run({L"fix", repository});
    EXPECT_EQ(second.status, 2u);
    EXPECT_EQ(second.err, "vetro: Another vetro is changing " + text::ToUtf8(repository) + " (it holds the journal " +
                              text::ToUtf8(journal) + "); nothing was done: run again when it has finished\n");
    EXPECT_EQ(runner->Run({L"undo", repository}).status, 2u);
    VetroRun scan = runner->Run({L"scan", repository});
    EXPECT_EQ(scan.status, 1u) << scan.err;
    EXPECT_TRUE(first.running()) << "the first fix ended too early for this test";
    VetroRun done = first.Wait();
    EXPECT_EQ(done.status, 0u) << done.out << done.err;
    EXPECT_EQ(ItemsOf(repository), sound);
    EXPECT_EQ(CountEvents(RecordsOf(journal), "saved"), dangling.size());
}

// What a run said on standard error after the problem texts of its scans.
std::string Told(const std::string& err) {
    const size_t last = err.rfind("Attribute.\n");
    return last == std::string::npos ? err : err.substr(last + 11);
}

// Scans may run during a fix or an undo. A file that a scan holds open cannot be renamed
// onto (the Wine server refuses it whatever the scan shares, as Windows does): the replace
// waits for the readers to let it go. Scanners loop, each a vetro of its own holding the
// file a while each time it reads it, through rounds of fix and undo; every one succeeds.
TEST_F(VetroDurability, ScannersLoopingThroughFixesAndUndosFailNone) {
    WriteRepository(1000);
    constexpr size_t kScanners = 3;
    std::vector<std::optional<VetroRunner::Started>> scanners(kScanners);
    size_t scans = 0;
    auto collect = [&](size_t n) {
        if (!scanners[n]) return;
        VetroRun scan = scanners[n]->Wait();
        ++scans;
        EXPECT_LE(scan.status, 1u) << Told(scan.err);
        scanners[n].reset();
    };
    for (int round = 0; round < 3; ++round) {
        for (const bool fix : {true, false}) {
            VetroRunner::Started run = runner->Start({fix ? L"fix" : L"undo", repository}, "pause:before-replace:600",
                                                     fix ? L"fix" : L"undo");
            while (run.running()) {
                for (size_t n = 0; n < kScanners; ++n) {
                    if (scanners[n] && scanners[n]->running()) continue;
                    collect(n);
                    scanners[n].emplace(runner->Start({L"scan", repository}, "pause:read:150", L"scan" + std::to_wstring(n)));
                }
                Sleep(10);
            }
            VetroRun done = run.Wait();
            SCOPED_TRACE(std::string(fix ? "fix" : "undo") + " of round " + std::to_string(round + 1));
            EXPECT_EQ(done.status, fix ? 0u : 1u) << Told(done.err);
            EXPECT_THAT(Told(done.err), Not(HasSubstr("Cannot")));
            EXPECT_EQ(ItemsOf(repository), fix ? sound : original);
        }
    }
    for (size_t n = 0; n < kScanners; ++n) collect(n);
    EXPECT_GT(scans, kScanners);
}

// A reader that never lets the file go: the replace waits its while, then the fix fails
// saying why, its removals kept in the journal for the next fix.
TEST_F(VetroDurability, AFileHeldOpenPastTheReplacesWaitFailsTheFixWithTheReasonAndKeepsItsRemovals) {
    WriteRepository(60);
    HANDLE reader = CreateFileW(repository.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    VetroRun held = runner->Run({L"fix", repository}, "set:replace-wait:500");
    CloseHandle(reader);
    EXPECT_EQ(held.status, 2u) << held.out << held.err;
    EXPECT_THAT(held.err, HasSubstr("Cannot write " + text::ToUtf8(repository) +
                                    " (another program kept the file open for 1 s (a scan or an editor reading it?), and "
                                    "a file that is open cannot be replaced): the " +
                                    std::to_string(dangling.size()) + " changes are saved in its journal"));
    EXPECT_TRUE(ReadBytes(repository) == text);
    ExpectRecoveredAndFinished("after a fix whose replace waited in vain");
}

// Two writers from two Wine prefixes (two Unix users, two CI agents on a shared folder):
// each prefix has a Wine server of its own, which keeps no share mode of the other's. The
// one-writer lock holds across them: a fix from the second prefix is refused while the
// first runs, and the other way round; the file and its journal end as one fix leaves them.
TEST_F(VetroDurability, AWriterOfAnotherWinePrefixIsRefusedWhileOneRuns) {
    WriteRepository(60);
    const char* program = std::getenv("VETRO_EXE");
    ASSERT_NE(program, nullptr);
    // vetro in the second prefix, with the script's arguments.
    const char* secondWine = std::getenv("SECOND_WINE");
    ASSERT_NE(secondWine, nullptr);
    WriteBytes(directory + L"\\second-prefix.sh",
               "env -u WINESERVERSOCKET '" + std::string(secondWine) + "' '" + std::string(program) +
                   "' \"$@\" > other.out 2> other.err\necho $? > other.status\n");
    const std::string name = text::ToUtf8(repository.substr(repository.find_last_of(L'\\') + 1));

    VetroRunner::Started first = runner->Start({L"fix", repository}, "pause:after-scan:6000", L"first");
    for (int wait = 0; wait < 50 && !Exists(journal); ++wait) Sleep(100);
    ASSERT_TRUE(RunShell("sh second-prefix.sh fix " + name, directory, 60));
    EXPECT_THAT(ReadBytes(directory + L"\\other.out"), ::testing::Not(HasSubstr("Applying")));
    EXPECT_EQ(ReadBytes(directory + L"\\other.status"), "2\n") << ReadBytes(directory + L"\\other.err");
    EXPECT_THAT(ReadBytes(directory + L"\\other.err"), HasSubstr("Another vetro is changing"));
    EXPECT_TRUE(first.running()) << "the first fix ended too early for this test";
    const VetroRun done = first.Wait();
    EXPECT_EQ(done.status, 0u) << done.out << done.err;
    EXPECT_EQ(ItemsOf(repository), sound);
    EXPECT_EQ(CountEvents(RecordsOf(journal), "saved"), dangling.size());

    // The other way round: the second prefix's fix runs, this prefix's is refused.
    WriteRepository(60);
    DeleteFileW(journal.c_str());
    DeleteFileW((directory + L"\\other.status").c_str());
    ASSERT_TRUE(RunShell("(VETRO_TEST_POINT=pause:after-scan:6000 sh second-prefix.sh fix " + name +
                             " > /dev/null 2>&1 &)",
                         directory));
    for (int wait = 0; wait < 100 && !Exists(journal); ++wait) Sleep(100);
    Sleep(500);
    const VetroRun refused = runner->Run({L"fix", repository});
    EXPECT_EQ(refused.status, 2u) << refused.out << refused.err;
    EXPECT_THAT(refused.err, HasSubstr("Another vetro is changing"));
    for (int wait = 0; wait < 200 && !Exists(directory + L"\\other.status"); ++wait) Sleep(100);
    EXPECT_EQ(ReadBytes(directory + L"\\other.status"), "0\n") << ReadBytes(directory + L"\\other.err");
    EXPECT_EQ(ItemsOf(repository), sound);
    EXPECT_EQ(CountEvents(RecordsOf(journal), "saved"), dangling.size());
}

TEST_F(VetroDurability, AChangeByAnotherProgramDuringAFixIsKeptAndTheSavedRemovalsReported) {
    WriteRepository(60);
    VetroRunner::Started fix = runner->Start({L"fix", repository}, "pause:before-rewrite:6000");
    for (int wait = 0; wait < 100 && CountEvents(RecordsOf(journal), "saved") < dangling.size(); ++wait) Sleep(100);
    ASSERT_EQ(CountEvents(RecordsOf(journal), "saved"), dangling.size());
    // Another program renames the project and adds an object and an item.
    std::string edited = text;
    edited.replace(edited.find("\"Project\""), 9, "\"Renamed\"");
    edited.insert(edited.find("{\"id\": \"A1\""), "{\"id\": \"NEW\", \"name\": \"New\", \"type\": 12},\n");
    edited.insert(edited.rfind("]}}"), ",\n{\"object\": \"NEW\", \"name\": \"New\", \"type\": 12}");
    WriteBytes(repository, edited);
    ASSERT_TRUE(fix.running());
    VetroRun stopped = fix.Wait();
    EXPECT_EQ(stopped.status, 2u);
    EXPECT_THAT(stopped.err, HasSubstr("changed on disk while vetro was changing it: nothing was written, and the 12 "
                                       "changes saved in"));
    EXPECT_THAT(stopped.err, HasSubstr("removed SystemDimension item 58 (A58 \"Attribute 58\", type 12)"));
    EXPECT_TRUE(ReadBytes(repository) == edited);

    VetroRun again = runner->Run({L"fix", repository});
    EXPECT_EQ(again.status, 0u) << again.out << again.err;
    platform::Repository fixed = store::LoadRepositoryFile(repository);
    EXPECT_EQ(fixed.project.name, L"Renamed");
    EXPECT_EQ(fixed.systemDimension.items.size(), sound.size() + 1);
    EXPECT_EQ(fixed.systemDimension.items[sound.size()].objectId, L"NEW");
}

TEST_F(VetroDurability, AFullDiskAtTheJournalStopsTheFixWithTheReasonAndEveryLineWhole) {
    WriteRepository(60);
    // The second append is the first removal saved, in one write with the fix's history
    // line: the run record comes before it.
    VetroRun fix = runner->Run({L"fix", repository}, "diskfull:journal:2");
    EXPECT_EQ(fix.status, 2u);
    EXPECT_THAT(fix.err, HasSubstr("Cannot write the journal " + text::ToUtf8(journal) + ": disk full"));
    EXPECT_TRUE(ReadBytes(repository) == text);
    // The scan after it reads the file, not the repository in memory, where the removal
    // that could not be saved was made.
    ASSERT_NE(fix.out.find("Scanning again:"), std::string::npos) << fix.out;
    EXPECT_THAT(fix.out.substr(fix.out.find("Scanning again:")), HasSubstr("12 problems found."));
    const std::string lines = ReadBytes(journal);
    EXPECT_EQ(lines.back(), '\n');
    EXPECT_EQ(RecordsOf(journal).size(), static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n')));
    EXPECT_EQ(CountEvents(RecordsOf(journal), "saved"), 0u);
    ExpectRecoveredAndFinished("after a full disk");
}

// The last fix's result line goes into the journal only as the run reports: a full disk
// then is told, and the run does not end as a success, though every removal was saved.
TEST_F(VetroDurability, AFullDiskForTheLastHistoryLineIsToldAndFailsTheRun) {
    WriteRepository(60);
    // The run record, then one write a fix: the one after them holds the last result.
    VetroRun fix = runner->Run({L"fix", repository}, "diskfull:journal:" + std::to_string(dangling.size() + 2));
    EXPECT_EQ(fix.status, 2u) << fix.out << fix.err;
    EXPECT_THAT(fix.err, HasSubstr("Cannot write the journal " + text::ToUtf8(journal) + ": disk full"));
    EXPECT_EQ(ItemsOf(repository), sound);
    const std::string lines = ReadBytes(journal);
    EXPECT_EQ(lines.back(), '\n');
    EXPECT_EQ(RecordsOf(journal).size(), static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n')));
    EXPECT_EQ(CountEvents(RecordsOf(journal), "saved"), dangling.size());
    EXPECT_EQ(CountEvents(RecordsOf(journal), "result"), dangling.size());
}

TEST_F(VetroDurability, ALinkIsFollowedAndStaysALinkAndAPlantedFileIsNeverOpened) {
    // Links are made and taken away on the Unix side: Wine does not delete them.
    ASSERT_TRUE(RunShell("rm -rf ./*", directory));
    WriteRepository(20);
    ASSERT_TRUE(RunShell("mkdir real && mv sales.json real/sales.json && ln -s real/sales.json sales.json && "
                         "echo unrelated > unrelated.txt && ln -s ../unrelated.txt real/sales.json.new",
                         directory));
    VetroRun fix = runner->Run({L"fix", repository});
    EXPECT_EQ(fix.status, 0u) << fix.out << fix.err;
    EXPECT_EQ(ItemsOf(directory + L"\\real\\sales.json"), sound);
    EXPECT_TRUE(RunShell("test -L sales.json && test -L real/sales.json.new && test ! -L real/sales.json", directory));
    EXPECT_EQ(ReadBytes(directory + L"\\unrelated.txt"), "unrelated\n");
    // The journal is the file's, beside it; the link has none of its own.
    EXPECT_TRUE(Exists(directory + L"\\real\\sales.json.journal"));
    EXPECT_FALSE(Exists(journal));
    EXPECT_TRUE(RunShell("rm -rf ./*", directory));
}

// A link and the file it leads to share one journal, beside the file, whichever folder
// that is: every command run through the link reads and writes that journal, and names it.
TEST_F(VetroDurability, EveryCommandThroughALinkUsesTheJournalBesideTheFileItLeadsTo) {
    struct Shape {
        const char* what;
        const char* make;     // run in the folder, which holds sales.json
        const wchar_t* file;  // where the link leads, in the folder
        // The journal is named in the folder the link's name gives; else as the system names the file.
        bool namedFromFolderGiven;
    };
    const std::vector<Shape> shapes = {
        {"a link into another folder", "mkdir real && mv sales.json real/ && ln -s real/sales.json link.json",
         L"\\real\\sales.json", false},
        {"a link in the file's own folder", "ln -s sales.json link.json", L"\\sales.json", true},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        Fresh();
        [&] {
            WriteRepository(40);
            ASSERT_TRUE(RunShell(shape.make, directory));
            const std::wstring link = directory + L"\\link.json", file = directory + shape.file;

            // A fix that ends after five saves: they are in the file's journal alone.
            ASSERT_EQ(runner->Run({L"fix", link}, "crash:saved:5").status, kCrashed);
            EXPECT_TRUE(ReadBytes(file) == text);
            EXPECT_EQ(CountEvents(RecordsOf(file + L".journal"), "saved"), 5u);
            const std::vector<std::wstring> afterFive = AfterSavedRemovals(original, RecordsOf(file + L".journal"));
            VetroRun scan = runner->Run({L"scan", link});
            EXPECT_EQ(scan.status, 1u) << scan.err;
            EXPECT_THAT(scan.err,
                        HasSubstr("link.json is shown as its journal leaves it, with the 5 changes saved there"));

            VetroRun fix = runner->Run({L"fix", link});
            EXPECT_EQ(fix.status, 0u) << fix.out << fix.err;
            EXPECT_EQ(ItemsOf(file), sound);
            const size_t from = fix.out.find("(journal: ") + 10;
            const std::string shown = fix.out.substr(from, fix.out.find("):", from) - from);
            EXPECT_THAT(shown, ::testing::EndsWith(text::ToUtf8(std::wstring(shape.file) + L".journal")));
            if (shape.namedFromFolderGiven) {
                EXPECT_EQ(shown, text::ToUtf8(file + L".journal"));
            }

            VetroRun list = runner->Run({L"undo", L"--list", link});
            EXPECT_EQ(list.status, 0u) << list.err;
            EXPECT_THAT(list.out, HasSubstr("Runs in the journal " + shown + " of " + text::ToUtf8(link) +
                                            ", the oldest first:"));
            VetroRun dryRun = runner->Run({L"undo", L"--dry-run", link});
            EXPECT_EQ(dryRun.status, 0u) << dryRun.out << dryRun.err;
            EXPECT_THAT(dryRun.out, HasSubstr("Would put back 3 items that the fix run "));
            VetroRun undo = runner->Run({L"undo", link});
            EXPECT_EQ(undo.status, 1u) << undo.out << undo.err;
            EXPECT_THAT(undo.out, HasSubstr("Put back 3 items that the fix run "));
            // The fix that finished the job is taken back; the five the next fix wrote first stay.
            EXPECT_EQ(ItemsOf(file), afterFive);
            EXPECT_FALSE(Exists(link + L".journal"));
            EXPECT_TRUE(RunShell("test -L link.json", directory));
        }();
        // Links are made and taken away on the Unix side: Wine does not delete them, and one
        // left would outlive the next fresh folder.
        RunShell("rm -f link.json", directory);
    }
}

TEST_F(VetroDurability, AFileWhoseNameCannotBeWrittenBackIsScannedButNotChanged) {
    WriteRepository(20);
    ASSERT_TRUE(RunShell("mv sales.json $(printf 'odd\\377.json')", directory));
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + L"\\odd*.json").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    FindClose(search);
    const std::wstring odd = directory + L"\\" + found.cFileName;
    EXPECT_EQ(runner->Run({L"scan", odd}).status, 1u);
    VetroRun fix = runner->Run({L"fix", odd});
    EXPECT_EQ(fix.status, 2u);
    EXPECT_THAT(fix.err, HasSubstr("its file name holds a byte that is not valid in the file system's encoding"));
    EXPECT_TRUE(ReadBytes(odd) == text);
    EXPECT_EQ(DirectoryNames(directory).size(), 3u);  // the file and the outputs of the run
    EXPECT_TRUE(RunShell("rm -f ./odd*", directory));
}

TEST_F(VetroDurability, AFixKeepsTheFileHiddenAttribute) {
    WriteRepository(20);
    ASSERT_TRUE(SetFileAttributesW(repository.c_str(), FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(runner->Run({L"fix", repository}).status, 0u);
    EXPECT_EQ(ItemsOf(repository), sound);
    EXPECT_TRUE(GetFileAttributesW(repository.c_str()) & FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(VetroDurability, UndoPutsBackTheLastFixByteForByteAndRefusesAChangedFile) {
    WriteRepository(40);
    ASSERT_EQ(runner->Run({L"fix", repository}).status, 0u);
    const std::string fixed = ReadBytes(repository);
    VetroRun undo = runner->Run({L"undo", repository});
    EXPECT_EQ(undo.status, 1u) << undo.out << undo.err;
    EXPECT_THAT(undo.out, HasSubstr("Put back 8 items that the fix run "));
    EXPECT_TRUE(ReadBytes(repository) == text);

    VetroRun twice = runner->Run({L"undo", repository});
    EXPECT_EQ(twice.status, 2u);
    EXPECT_THAT(twice.err, HasSubstr("holds no fix whose removals are in the file"));

    // Fixed again, then changed by hand: undo refuses and writes nothing.
    ASSERT_EQ(runner->Run({L"fix", repository}).status, 0u);
    std::string edited = ReadBytes(repository);
    edited.replace(edited.find("\"Project\""), 9, "\"Renamed\"");
    WriteBytes(repository, edited);
    const std::string journalBefore = ReadBytes(journal);
    VetroRun refused = runner->Run({L"undo", repository});
    EXPECT_EQ(refused.status, 2u);
    EXPECT_THAT(refused.err, HasSubstr("is not as the fix run"));
    EXPECT_TRUE(ReadBytes(repository) == edited);
    EXPECT_TRUE(ReadBytes(journal) == journalBefore);
    (void)fixed;
}

// Journals of format 1, as vetro wrote them before format 2 (tests/vetro/journal-format-1,
// beside the sample as its fix left it): a fix written whole is undone byte for byte, and
// a fix ended after its second save is shown, recovered and finished, each as before. The
// runs append records of format 2 after the old ones and keep those as they are.
TEST_F(VetroDurability, AJournalOfTheFirstFormatIsReadRecoveredAndUndoneAsBefore) {
    const std::string sample = ReadBytes(ExamplesDirectory() + L"\\sample-repository.json");
    auto copyFixture = [&](const wchar_t* which) {
        const std::wstring from = FixturesDirectory() + L"\\journal-format-1\\" + which + L"\\sales.json";
        WriteBytes(repository, ReadBytes(from));
        WriteBytes(journal, ReadBytes(from + L".journal"));
        return ReadBytes(journal);
    };
    auto formatOfLastRun = [&] {
        long long format = 0;
        for (const json::Value& record : RecordsOf(journal))
            if (record.Find("event")->text() == "run") format = *record.Find("format")->Integer();
        return format;
    };
    const std::vector<std::wstring> sampleItems = ItemsOfText(sample);
    std::vector<std::wstring> soundItems = sampleItems;
    for (const wchar_t* id : {L"ATT-WEEK", L"ATT-DISTRICT", L"ATT-SUPPLIER"})
        soundItems.erase(std::find(soundItems.begin(), soundItems.end(), id));

    const std::string written = copyFixture(L"written");
    const VetroRun clean = runner->Run({L"scan", repository});
    EXPECT_EQ(clean.status, 0u) << clean.out << clean.err;
    EXPECT_THAT(clean.out, HasSubstr("No problems found."));
    EXPECT_EQ(clean.err, "");
    const VetroRun undo = runner->Run({L"undo", repository});
    EXPECT_EQ(undo.status, 1u) << undo.out << undo.err;
    EXPECT_THAT(undo.out, HasSubstr("Put back 3 items that the fix run 2027-01-04T13:39:45.803Z removed from " +
                                    text::ToUtf8(repository) + ":\n"
                                    "  SystemDimension item 4 (ATT-WEEK \"Week\", type 12)\n"
                                    "  SystemDimension item 6 (ATT-DISTRICT \"District\", type 12)\n"
                                    "  SystemDimension item 10 (ATT-SUPPLIER \"Supplier\", type 12)\n"));
    EXPECT_THAT(undo.out, HasSubstr("3 problems found."));
    EXPECT_TRUE(ReadBytes(repository) == sample);
    EXPECT_EQ(ReadBytes(journal).rfind(written, 0), 0u) << "the old records were changed";
    EXPECT_EQ(formatOfLastRun(), 2);
    const VetroRun twice = runner->Run({L"undo", repository});
    EXPECT_EQ(twice.status, 2u);
    EXPECT_THAT(twice.err, HasSubstr("holds no fix whose removals are in the file"));

    Fresh();
    const std::string pending = copyFixture(L"pending");
    const VetroRun shown = runner->Run({L"scan", repository});
    EXPECT_EQ(shown.status, 1u) << shown.out << shown.err;
    EXPECT_THAT(shown.err, HasSubstr("is shown as its journal leaves it, with the 2 changes saved there that are not yet "
                                     "written into the file"));
    EXPECT_THAT(shown.out, HasSubstr("item 4 (Week)"));
    EXPECT_THAT(shown.out, HasSubstr("1 problem found."));
    EXPECT_TRUE(ReadBytes(repository) == sample) << "a scan wrote";
    const VetroRun fix = runner->Run({L"fix", repository});
    EXPECT_EQ(fix.status, 0u) << fix.out << fix.err;
    EXPECT_THAT(fix.err, HasSubstr("recovered 2 changes to " + text::ToUtf8(repository)));
    EXPECT_THAT(fix.out, HasSubstr("SystemDimension item 4 (ATT-WEEK \"Week\", type 12): Remove Invalid Reference: result 1"));
    EXPECT_EQ(ItemsOf(repository), soundItems);
    EXPECT_EQ(ReadBytes(journal).rfind(pending, 0), 0u) << "the old records were changed";
    // The undo takes back the last fix, the one after the recovery.
    const VetroRun back = runner->Run({L"undo", repository});
    EXPECT_EQ(back.status, 1u) << back.out << back.err;
    EXPECT_THAT(back.out, HasSubstr("Put back 1 item that the fix run "));
    EXPECT_THAT(back.out, HasSubstr("  SystemDimension item 4 (ATT-WEEK \"Week\", type 12)\n"));
    std::vector<std::wstring> withWeek = soundItems;
    withWeek.insert(withWeek.begin() + 3, L"ATT-WEEK");
    EXPECT_EQ(ItemsOf(repository), withWeek);
}

}  // namespace
}  // namespace plov::testing

namespace plov::testing {
namespace {

// A record line as anyone could write it.
std::string ForgedRun(const std::string& content) {
    return "{\"time\": \"2026-12-01T00:00:00.000Z\", \"event\": \"run\", \"run\": \"2026-12-01T00:00:00.000Z\", "
           "\"command\": \"fix\", \"file\": \"" + content + "\"}\n";
}
std::string ForgedSaved(int position) {
    return "{\"time\": \"2026-12-01T00:00:00.001Z\", \"event\": \"saved\", \"run\": \"2026-12-01T00:00:00.000Z\", "
           "\"holder\": {\"id\": \"SD-SALES\", \"name\": \"SystemDimension\"}, \"position\": " + std::to_string(position) +
           ", \"item\": {\"id\": \"NOTHING\", \"name\": \"NOTHING\", \"type\": 12}}\n";
}

// A journal planted beside the sample with the file's content identity, which anyone can
// compute, and three removals naming an item the file does not hold there: a scan shows
// the file as it is and writes nothing, a fix gives them up and removes nothing, and
// undo has nothing to put back.
TEST_F(VetroDurability, APlantedJournalRemovesNothing) {
    const std::string sample = ReadBytes(ExamplesDirectory() + L"\\sample-repository.json");
    WriteBytes(repository, sample);
    const VetroRun plain = runner->Run({L"scan", repository});
    const std::string planted = ForgedRun(store::IdentifyContent(sample).Text()) + ForgedSaved(3) + ForgedSaved(2) + ForgedSaved(1);
    WriteBytes(journal, planted);

    for (const std::vector<std::wstring>& readOnly : {std::vector<std::wstring>{L"scan", repository},
                                                      std::vector<std::wstring>{L"fix", L"--dry-run", repository}}) {
        const VetroRun run = runner->Run(readOnly);
        EXPECT_EQ(run.status, plain.status) << run.err;
        EXPECT_THAT(run.err, HasSubstr("is shown as the file holds it: the 3 changes saved in its journal and not written into "
                                       "the file do not fit it (the journal removes SystemDimension item 3 (NOTHING"));
        EXPECT_TRUE(ReadBytes(repository) == sample);
        EXPECT_TRUE(ReadBytes(journal) == planted);
    }
    const VetroRun scan = runner->Run({L"scan", repository});
    EXPECT_EQ(scan.out, plain.out);

    const VetroRun fix = runner->Run({L"fix", repository});
    EXPECT_EQ(fix.status, 2u);
    EXPECT_THAT(fix.err, HasSubstr("nothing was written, and the 3 changes saved in"));
    EXPECT_TRUE(ReadBytes(repository) == sample);
    EXPECT_EQ(CountEvents(RecordsOf(journal), "abandoned"), 1u);
    const VetroRun undo = runner->Run({L"undo", repository});
    EXPECT_EQ(undo.status, 2u);
    EXPECT_TRUE(ReadBytes(repository) == sample);
    EXPECT_EQ(ItemsOf(repository)[0], L"ATT-YEAR");

    // One that names the sound first item exactly, at its place: a fix would not remove it,
    // so neither does the replay.
    std::string exact = ForgedSaved(1);
    const std::string nothing = "{\"id\": \"NOTHING\", \"name\": \"NOTHING\"";
    exact.replace(exact.find(nothing), nothing.size(), "{\"id\": \"ATT-YEAR\", \"name\": \"Year\"");
    WriteBytes(journal, ForgedRun(store::IdentifyContent(sample).Text()) + exact);
    const VetroRun scanForged = runner->Run({L"scan", repository});
    EXPECT_EQ(scanForged.out, plain.out) << scanForged.err;
    EXPECT_THAT(scanForged.err, HasSubstr("is none a fix would make: the file holds its object"));
    const VetroRun fixForged = runner->Run({L"fix", repository});
    EXPECT_EQ(fixForged.status, 2u) << fixForged.out << fixForged.err;
    EXPECT_TRUE(ReadBytes(repository) == sample);
    EXPECT_EQ(ItemsOf(repository)[0], L"ATT-YEAR");
}

// A journal another may have written beside a file they may not write: one every user may
// write (Wine shows a Unix mode that lets others write as an Everyone ACE), or one of
// another user than the one running vetro and the file's owner. A scan shows the file as it
// is and says why it ignores the journal, a fix or an undo refuses it and changes nothing.
// Under Wine every file of a Unix user other than the Wine server's reads as owned by
// Anonymous Logon, which tells no user: a journal of another uid is another's beside any
// file. The runner's own journal is read beside another's file; once the journal is only
// its owner's to write, the saved removals are recovered as ever. chown needs root.
TEST_F(VetroDurability, AJournalAnotherMayHaveWrittenIsNeverRead) {
    WriteRepository(60);
    ASSERT_EQ(runner->Run({L"fix", repository}, "crash:saved:5").status, kCrashed);
    const std::string saved = ReadBytes(journal);
    const std::vector<std::wstring> names = DirectoryNames(directory);
    const bool root = ShellOutput("id -u", directory) == "0";
    struct Case {
        const char* made;
        const char* scanSays;
        const char* refusalSays;
        bool needsRoot;
    };
    const char* another = "belongs to another user than you";
    for (const Case& c : {Case{"chmod 644 sales.json && chmod 666 sales.json.journal", "may be written by every user while the file may not",
                               "may be written by every user, but", false},
                          Case{"chown 1234 sales.json.journal", another, another, true},
                          Case{"chown 1234 sales.json.journal sales.json", another, another, true},
                          Case{"chown 1234 sales.json.journal && chown 4321 sales.json", another, another, true}}) {
        SCOPED_TRACE(c.made);
        if (c.needsRoot && !root) continue;
        ASSERT_TRUE(RunShell(c.made, directory));
        const std::string owners = root ? ShellOutput("stat -c %u:%a sales.json.journal sales.json", directory) : "";
        const VetroRun scan = runner->Run({L"scan", repository});
        EXPECT_EQ(scan.status, 1u) << scan.err;
        EXPECT_THAT(scan.err, HasSubstr("is shown as the file holds it: its journal"));
        EXPECT_THAT(scan.err, HasSubstr(c.scanSays));
        EXPECT_THAT(scan.out, HasSubstr("12 problems found"));
        for (const wchar_t* command : {L"fix", L"undo"}) {
            const VetroRun refused = runner->Run({command, repository});
            EXPECT_EQ(refused.status, 2u) << refused.out << refused.err;
            EXPECT_THAT(refused.err, HasSubstr(c.refusalSays)) << text::ToUtf8(command);
            EXPECT_TRUE(ReadBytes(repository) == text);
            EXPECT_TRUE(ReadBytes(journal) == saved);
        }
        if (root) {
            EXPECT_EQ(ShellOutput("stat -c %u:%a sales.json.journal sales.json", directory), owners);
        }
        EXPECT_EQ(DirectoryNames(directory), names);
        ASSERT_TRUE(RunShell(std::string("chmod 644 sales.json.journal") + (root ? " && chown 0 sales.json.journal sales.json" : ""),
                             directory));
    }
    if (root) {
        // The runner's own journal beside another's file.
        ASSERT_TRUE(RunShell("chown 1234 sales.json", directory));
        EXPECT_THAT(runner->Run({L"scan", repository}).err, HasSubstr("is shown as its journal leaves it"));
        ASSERT_TRUE(RunShell("chown 0 sales.json", directory));
    }
    const VetroRun fix = runner->Run({L"fix", repository});
    EXPECT_EQ(fix.status, 0u) << fix.out << fix.err;
    EXPECT_THAT(fix.err, HasSubstr("recovered 5 changes"));
    EXPECT_EQ(ItemsOf(repository), sound);
}

// A journal whose history is long costs a reader memory for its unsettled tail only, and
// the next writer moves the history to the archive, keeping what an undo needs.
TEST_F(VetroDurability, ALongHistoryCostsNoMemoryAndIsArchivedByTheNextWriter) {
    const std::string sample = ReadBytes(ExamplesDirectory() + L"\\sample-repository.json");
    WriteBytes(repository, sample);
    auto peakOf = [&](const std::vector<std::wstring>& arguments) {
        VetroRunner::Started run = runner->Start(arguments, "pause:end:1500");
        size_t peak = 0;
        while (run.running()) {
            peak = std::max(peak, run.PeakWorkingSet());
            Sleep(20);
        }
        EXPECT_LE(run.Wait().status, 1u);
        return peak;
    };
    const size_t alone = peakOf({L"scan", repository});
    ASSERT_GT(alone, 0u) << "the working set of a child cannot be read here";

    // 300 000 records of settled history, about 80 MB.
    const std::string run = "2026-12-01T00:00:00.000Z";
    std::string history = ForgedRun(store::IdentifyContent(sample).Text());
    const std::string remove = "{\"time\": \"" + run + "\", \"event\": \"remove\", \"run\": \"" + run +
                               "\", \"fix\": \"Remove the reference\", \"holder\": {\"id\": \"SD-SALES\", \"name\": "
                               "\"SystemDimension\"}, \"position\": 4, \"item\": {\"id\": \"ATT-WEEK\", \"name\": \"Week\", "
                               "\"type\": 12}}\n";
    const std::string result = "{\"time\": \"" + run + "\", \"event\": \"result\", \"run\": \"" + run +
                               "\", \"holder\": {\"id\": \"SD-SALES\", \"name\": \"SystemDimension\"}, \"position\": 4, "
                               "\"item\": {\"id\": \"ATT-WEEK\", \"name\": \"Week\", \"type\": 12}, \"result\": 0, "
                               "\"outcome\": \"failed\"}\n";
    history.reserve(150 * (remove.size() + result.size()) * 1000);
    for (int n = 0; n < 150000; ++n) history += remove + result;
    WriteBytes(journal, history);
    const size_t withHistory = peakOf({L"scan", repository});
    EXPECT_LT(withHistory, alone + (size_t(32) << 20)) << "alone " << alone << ", with the history " << withHistory;

    // A link planted under the archive's name is replaced, never written through.
    WriteBytes(directory + L"\\victim.txt", "the user's own file\n");
    ASSERT_TRUE(RunShell("ln -sf victim.txt sales.json.journal.old", directory));
    VetroRun fix = runner->Run({L"fix", repository});
    EXPECT_EQ(fix.status, 0u) << fix.err;
    EXPECT_THAT(fix.err, HasSubstr("its history is now in " + text::ToUtf8(journal) + ".old"));
    EXPECT_TRUE(ReadBytes(journal + L".old") == history);
    EXPECT_TRUE(RunShell("test ! -L sales.json.journal.old", directory));
    EXPECT_EQ(ReadBytes(directory + L"\\victim.txt"), "the user's own file\n");
    EXPECT_LT(ReadBytes(journal).size(), size_t(64) << 10);

    // The journal grows long again; its next archive keeps the last fix for undo.
    std::string longer = ReadBytes(journal);
    for (int n = 0; n < 1000; ++n) longer += remove;
    WriteBytes(journal, longer);
    VetroRun again = runner->Run({L"fix", repository}, "set:archive-above:100000");
    EXPECT_EQ(again.status, 0u) << again.err;
    EXPECT_LT(ReadBytes(journal).size(), size_t(16) << 10);
    VetroRun undo = runner->Run({L"undo", repository});
    EXPECT_EQ(undo.status, 1u) << undo.out << undo.err;
    EXPECT_THAT(undo.out, HasSubstr("Put back 3 items"));
    EXPECT_TRUE(ReadBytes(repository) == sample);
    // A link left by a failed run would outlive the next run's fresh folder: Wine cannot remove it.
    RunShell("rm -f sales.json.journal.old", directory);
}

// A writer that ends at any point of the journal's archive (killed, or the power cut)
// leaves the history whole: the old journal, or the archive beside a journal the next
// writer completes. Undo of the last fix works after each.
TEST_F(VetroDurability, AnArchiveEndedAtAnyPointKeepsTheLastFixForUndo) {
    for (const char* plan :
         {"crash:archive-staged", "crash:archive-written", "crash:archive-cut", "powercut:archive-cut", "crash:journal-half"}) {
        SCOPED_TRACE(plan);
        Fresh();
        WriteRepository(60);
        ASSERT_EQ(runner->Run({L"fix", repository}).status, 0u);
        ASSERT_GT(ReadBytes(journal).size(), 1000u);
        // The next writer archives the journal, longer than a test's limit, as it starts.
        const VetroRun ended = runner->Run({L"fix", repository}, std::string("set:archive-above:1000,") + plan);
        EXPECT_EQ(ended.status, kCrashed) << ended.out << ended.err;
        EXPECT_EQ(ItemsOf(repository), sound);
        const VetroRun undo = runner->Run({L"undo", repository});
        EXPECT_EQ(undo.status, 1u) << undo.out << undo.err;
        EXPECT_THAT(undo.out, HasSubstr("Put back 12 items"));
        EXPECT_TRUE(ReadBytes(repository) == text);
        // Nothing of the archive's writing is left beside it.
        for (const std::wstring& name : DirectoryNames(directory))
            EXPECT_THAT(text::ToUtf8(name), Not(HasSubstr(".vetro-tmp")));
    }
}

// An undo that the file cannot take is refused before anything is written and leaves
// nothing unsettled: one that would make the file larger than vetro reads, one whose
// journal names a place the items do not have.
TEST_F(VetroDurability, AnUndoThatCannotBeWrittenLeavesNothingUnsettled) {
    WriteRepository(60);
    ASSERT_EQ(runner->Run({L"fix", repository}).status, 0u);
    const std::string fixed = ReadBytes(repository);
    const std::string fixJournal = ReadBytes(journal);

    VetroRun tooLarge = runner->Run({L"undo", repository}, "set:max-file-bytes:" + std::to_string(text.size() - 1));
    EXPECT_EQ(tooLarge.status, 2u);
    EXPECT_THAT(tooLarge.err, HasSubstr("would hold " + std::to_string(text.size()) + " bytes, more than the"));
    EXPECT_TRUE(ReadBytes(repository) == fixed);
    EXPECT_EQ(CountEvents(RecordsOf(journal), "restored"), 0u);
    VetroRun scan = runner->Run({L"scan", repository});
    EXPECT_EQ(scan.status, 0u) << scan.err;
    EXPECT_THAT(scan.err, Not(HasSubstr("journal")));

    // A position edited out of range.
    std::string edited = fixJournal;
    const size_t saved = edited.find("\"event\": \"saved\"");
    const size_t position = edited.find("\"position\": ", saved) + 12;
    edited.replace(position, edited.find(',', position) - position, "999");
    WriteBytes(journal, edited);
    VetroRun outOfRange = runner->Run({L"undo", repository});
    EXPECT_EQ(outOfRange.status, 2u);
    EXPECT_THAT(outOfRange.err, HasSubstr("cannot undo"));
    EXPECT_TRUE(ReadBytes(repository) == fixed);
    EXPECT_EQ(CountEvents(RecordsOf(journal), "restored"), 0u);
    scan = runner->Run({L"scan", repository});
    EXPECT_EQ(scan.status, 0u) << scan.err;

    // A replace that fails after the insertions went into the journal with their rewrite:
    // they are given up there, and no later run puts the items back.
    WriteBytes(journal, fixJournal);
    VetroRun notReplaced = runner->Run({L"undo", repository}, "diskfull:replace");
    EXPECT_EQ(notReplaced.status, 2u) << notReplaced.err;
    EXPECT_THAT(notReplaced.err, HasSubstr("nothing was written"));
    EXPECT_TRUE(ReadBytes(repository) == fixed);
    EXPECT_EQ(CountEvents(RecordsOf(journal), "abandoned"), 1u);
    scan = runner->Run({L"scan", repository});
    EXPECT_EQ(scan.status, 0u) << scan.err;
    EXPECT_THAT(scan.err, Not(HasSubstr("journal")));
    VetroRun fixAfter = runner->Run({L"fix", repository});
    EXPECT_EQ(fixAfter.status, 0u) << fixAfter.err;
    EXPECT_TRUE(ReadBytes(repository) == fixed);

    WriteBytes(journal, fixJournal);
    VetroRun undo = runner->Run({L"undo", repository});
    EXPECT_EQ(undo.status, 1u) << undo.err;
    EXPECT_TRUE(ReadBytes(repository) == text);
    // An undo run is not undone.
    std::string undoRun;
    for (const json::Value& record : RecordsOf(journal))
        if (record.Find("event")->text() == "run" && record.Find("command")->text() == "undo") undoRun = record.Find("run")->text();
    VetroRun ofUndo = runner->Run({L"undo", L"--run", text::FromUtf8(undoRun), repository});
    EXPECT_EQ(ofUndo.status, 2u);
    EXPECT_THAT(ofUndo.err, HasSubstr("the run " + undoRun + " is an undo run; undo takes back a fix run"));
}

// A staged copy that cannot be written (a full disk): the fix says its removals are in the
// journal and not in the file, with the name given and the reason in words; a scan shows
// them; the next fix writes them.
TEST_F(VetroDurability, ARewriteThatCannotBeWrittenKeepsTheFixesInTheJournalAndScanWorking) {
    WriteRepository(60);
    const std::string name = text::ToUtf8(repository);
    VetroRun fix = runner->Run({L"fix", repository}, "diskfull:rewrite");
    EXPECT_EQ(fix.status, 2u);
    EXPECT_THAT(fix.out, HasSubstr("12 fixes succeeded and are saved in the journal, but not written into " + name));
    EXPECT_THAT(fix.out, Not(HasSubstr("12 fixes succeeded, ")));
    EXPECT_THAT(fix.err, HasSubstr("Cannot write " + name + " (disk full): the 12 changes are saved in its journal"));
    EXPECT_THAT(fix.err, Not(HasSubstr("\\\\?\\")));
    EXPECT_TRUE(ReadBytes(repository) == text);
    for (const std::wstring& file : DirectoryNames(directory)) EXPECT_THAT(text::ToUtf8(file), Not(HasSubstr(".vetro-tmp")));

    // The file shown as the journal leaves it has no problem left, but the file itself holds
    // the 12: never reported clean.
    VetroRun scan = runner->Run({L"scan", repository});
    EXPECT_EQ(scan.status, 1u) << scan.err;
    EXPECT_THAT(scan.err, HasSubstr("is shown as its journal leaves it, with the 12 changes"));
    VetroRun many = runner->Run({L"scan", repository, repository + L".copy.json"});
    EXPECT_THAT(many.out, HasSubstr("problems: the file holds 12 problems whose fixes are saved in its journal but not "
                                    "written; run vetro fix"));
    VetroRun next = runner->Run({L"fix", repository});
    EXPECT_EQ(next.status, 0u) << next.err;
    EXPECT_THAT(next.err, HasSubstr("recovered 12 changes"));
    EXPECT_EQ(ItemsOf(repository), sound);
    // The recovery's run names the content it started from.
    for (const json::Value& record : RecordsOf(journal))
        if (record.Find("event")->text() == "run" && record.Find("command")->text() == "recover") {
            EXPECT_EQ(record.Find("file")->text(), store::IdentifyContent(text).Text());
        }
}

}  // namespace
}  // namespace plov::testing

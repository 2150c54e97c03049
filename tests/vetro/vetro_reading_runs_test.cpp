// What vetro tells without changing anything: the runs a journal holds (undo --list), what
// an undo would put back (undo --dry-run) as the undo itself then does, a scan while a fix
// is at work, and the messages and version for this platform: vetro.exe run as a user runs
// it, next to a real fix and undo.
#include "json.h"
#include "scratch.h"
#include "vetro_runner.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <utility>

namespace plov::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr DWORD kCrashed = 99;

class VetroReadingRuns : public ::testing::Test {
protected:
    void SetUp() override {
        directory = FreshDirectory();
        runner.emplace(directory);
        sample = ReadBytes(ExamplesDirectory() + L"\\sample-repository.json");
        WriteBytes(At(L"sales.json"), sample);
    }

    std::wstring At(const std::wstring& name) const { return directory + L"\\" + name; }

    // The run IDs of the journal, in order, and the "time" of each run record.
    std::vector<std::pair<std::string, std::string>> Runs() const {
        std::vector<std::pair<std::string, std::string>> runs;
        for (const json::Value& record : RecordsOf(At(L"sales.json.journal")))
            if (record.Find("event")->text() == "run") runs.emplace_back(record.Find("run")->text(), record.Find("time")->text());
        return runs;
    }

    // Everything a read-only run could have changed: the folder's names and each file's bytes.
    std::vector<std::pair<std::wstring, std::string>> Folder() const {
        std::vector<std::pair<std::wstring, std::string>> files;
        for (const std::wstring& name : DirectoryNames(directory)) {
            if (name.size() > 4 && (name.substr(name.size() - 4) == L".out" || name.substr(name.size() - 4) == L".err")) continue;
            files.emplace_back(name, ReadBytes(At(name)));
        }
        return files;
    }

    // The lines of a run's output that name what is put back.
    static std::vector<std::string> ItemLines(const std::string& out) {
        std::vector<std::string> items;
        for (const std::string& line : Lines(out))
            if (line.rfind("  SystemDimension item ", 0) == 0) items.push_back(line);
        return items;
    }

    std::wstring directory;
    std::optional<VetroRunner> runner;
    std::string sample;
};

// "2027-01-04T10:04:05.123Z" as the list shows it: "2027-01-04 10:04:05".
std::string Shown(const std::string& time) { return time.substr(0, 10) + " " + time.substr(11, 8); }

TEST_F(VetroReadingRuns, UndoListShowsEveryRunWhatItChangedAndWhetherItWasUndone) {
    VetroRun none = runner->Run({L"undo", L"--list", L"sales.json"});
    EXPECT_EQ(none.status, 0u) << none.err;
    EXPECT_EQ(none.out, "No runs: sales.json has no journal (sales.json.journal).\n");
    EXPECT_FALSE(Exists(At(L"sales.json.journal")));

    ASSERT_EQ(runner->Run({L"fix", L"sales.json"}).status, 0u);
    ASSERT_EQ(runner->Run({L"undo", L"sales.json"}).status, 1u);
    ASSERT_EQ(runner->Run({L"fix", L"sales.json"}).status, 0u);
    ASSERT_EQ(runner->Run({L"undo", L"sales.json"}).status, 1u);
    // A fix that ends after saving two removals: they are in the journal, not in the file.
    ASSERT_EQ(runner->Run({L"fix", L"sales.json"}, "crash:saved:2").status, kCrashed);
    const auto before = Folder();

    VetroRun list = runner->Run({L"undo", L"--list", L"sales.json"});
    EXPECT_EQ(list.status, 0u) << list.err;
    EXPECT_EQ(list.err, "");
    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 5u);
    const std::vector<std::string> lines = Lines(list.out);
    ASSERT_EQ(lines.size(), 7u) << list.out;
    EXPECT_EQ(lines[0], "Runs in the journal sales.json.journal of sales.json, the oldest first:");
    EXPECT_THAT(lines[1], StartsWith("  Run "));
    const std::vector<std::vector<std::string>> expected = {
        {runs[0].first, Shown(runs[0].second), "fix", "3 removals", "yes, by " + runs[1].first},
        {runs[1].first, Shown(runs[1].second), "undo", "3 items put back", "-"},
        {runs[2].first, Shown(runs[2].second), "fix", "3 removals", "yes, by " + runs[3].first},
        {runs[3].first, Shown(runs[3].second), "undo", "3 items put back", "-"},
        // Undo would write them first, then take that fix back.
        {runs[4].first, Shown(runs[4].second), "fix", "0 removals, 2 saved but not written", "no: vetro undo takes it back"},
    };
    for (size_t row = 0; row < expected.size(); ++row) {
        SCOPED_TRACE(row);
        // Columns two spaces apart at least; each cell as expected, in order.
        size_t at = 0;
        for (const std::string& cell : expected[row]) {
            const size_t found = lines[row + 2].find("  " + cell, at);
            ASSERT_NE(found, std::string::npos) << lines[row + 2] << " lacks " << cell;
            at = found + 2 + cell.size();
        }
    }
    EXPECT_TRUE(Folder() == before) << "undo --list changed a file";

    // A file changed by hand: no fix is one undo could take back.
    WriteBytes(At(L"sales.json"), sample + " ");
    EXPECT_THAT(runner->Run({L"undo", L"--list", L"sales.json"}).out, Not(HasSubstr("takes it back")));
    WriteBytes(At(L"sales.json"), sample);
    // Once the file holds what was saved, the fix that saved it is the one undo takes back.
    ASSERT_EQ(runner->Run({L"fix", L"sales.json"}).status, 0u);
    const std::vector<std::string> after = Lines(runner->Run({L"undo", L"--list", L"sales.json"}).out);
    ASSERT_EQ(after.size(), 9u);
    EXPECT_THAT(after[6], HasSubstr(" fix  "));
    EXPECT_THAT(after[6], HasSubstr("2 removals "));
    EXPECT_THAT(after[6], Not(HasSubstr("takes it back")));
    EXPECT_THAT(after[7], HasSubstr(" recover  "));
    EXPECT_THAT(after[8], HasSubstr("1 removal "));
    EXPECT_THAT(after[8], HasSubstr("  no: vetro undo takes it back"));

    // A journal long enough to be archived: the list names the archive of the older runs.
    ASSERT_EQ(runner->Run({L"undo", L"sales.json"}, "set:archive-above:100").status, 1u);
    ASSERT_TRUE(Exists(At(L"sales.json.journal.old")));
    VetroRun archived = runner->Run({L"undo", L"--list", L"sales.json"});
    EXPECT_EQ(archived.status, 0u) << archived.err;
    EXPECT_EQ(Lines(archived.out).back(), "Older runs are in the journal's archive sales.json.journal.old.");

    // A journal every user may write, or another user's (chown needs root), beside a file
    // they may not write, is not read.
    const bool root = ShellOutput("id -u", directory) == "0";
    for (const auto& [made, says] :
         {std::pair<const char*, const char*>{"chmod 644 sales.json && chmod 666 sales.json.journal",
                                              "may be written by every user, but sales.json may not"},
          {"chmod 644 sales.json.journal && chown 1234 sales.json.journal", "belongs to another user than you"}}) {
        if (!root && std::string(made).find("chown") != std::string::npos) continue;
        ASSERT_TRUE(RunShell(made, directory));
        for (const wchar_t* option : {L"--list", L"--dry-run"}) {
            VetroRun refused = runner->Run({L"undo", option, L"sales.json"});
            EXPECT_EQ(refused.status, 2u) << refused.out;
            EXPECT_EQ(refused.out, "");
            EXPECT_THAT(refused.err, HasSubstr(says)) << made;
        }
    }
}

// The dry run names exactly what the undo then puts back, and changes no byte of the
// folder; where the undo would refuse, it refuses alike, with the same words.
TEST_F(VetroReadingRuns, UndoDryRunTellsWhatTheUndoThenDoesAndChangesNothing) {
    ASSERT_EQ(runner->Run({L"fix", L"sales.json"}).status, 0u);
    const std::string fixed = ReadBytes(At(L"sales.json"));
    const auto before = Folder();
    const unsigned long long written = LastWriteTime(At(L"sales.json.journal"));
    VetroRun dry = runner->Run({L"undo", L"--dry-run", L"sales.json"});
    EXPECT_EQ(dry.status, 0u) << dry.err;
    EXPECT_EQ(dry.err, "");
    EXPECT_EQ(Lines(dry.out).at(0), "Would put back 3 items that the fix run " + Runs()[0].first +
                                        " removed from sales.json (dry run: nothing is changed):");
    EXPECT_TRUE(Folder() == before) << "undo --dry-run changed a file";
    EXPECT_EQ(LastWriteTime(At(L"sales.json.journal")), written);

    VetroRun undo = runner->Run({L"undo", L"sales.json"});
    EXPECT_EQ(undo.status, 1u) << undo.err;
    EXPECT_EQ(ItemLines(undo.out), ItemLines(dry.out));
    EXPECT_EQ(ItemLines(dry.out).size(), 3u);
    EXPECT_TRUE(ReadBytes(At(L"sales.json")) == sample);

    // Refusals: each one the dry run and then the undo meet, with the folder unchanged.
    ASSERT_EQ(runner->Run({L"fix", L"sales.json"}).status, 0u);
    const std::string undoRun = Runs()[1].first;
    struct Refusal {
        const char* what;
        std::vector<std::wstring> options;
        std::string repositoryBytes;  // empty: as the last fix left it
        std::string message;
    };
    const std::vector<Refusal> refusals = {
        {"no such run", {L"--run", L"2001-01-01T00:00:00.000Z"}, "",
         "holds no run 2001-01-01T00:00:00.000Z (a journal that was archived keeps the older runs in"},
        {"a run that is an undo", {L"--run", text::FromUtf8(undoRun)}, "", "is an undo run; undo takes back a fix run"},
        {"a fix undone already", {L"--run", text::FromUtf8(Runs()[0].first)}, "", "was undone already, by the run " + undoRun},
        {"the file changed since", {}, fixed + " ", "is not as the fix run"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        if (!refusal.repositoryBytes.empty()) WriteBytes(At(L"sales.json"), refusal.repositoryBytes);
        const auto kept = Folder();
        std::vector<std::wstring> dryArguments = {L"undo", L"--dry-run"}, arguments = {L"undo"};
        for (const std::wstring& option : refusal.options) {
            dryArguments.push_back(option);
            arguments.push_back(option);
        }
        dryArguments.push_back(L"sales.json");
        arguments.push_back(L"sales.json");
        VetroRun refusedDry = runner->Run(dryArguments);
        EXPECT_EQ(refusedDry.status, 2u) << refusedDry.err;
        EXPECT_EQ(refusedDry.out, "");
        EXPECT_THAT(refusedDry.err, HasSubstr(refusal.message));
        EXPECT_TRUE(Folder() == kept) << "the dry run changed a file";
        VetroRun refused = runner->Run(arguments);
        EXPECT_EQ(refused.status, 2u) << refused.err;
        EXPECT_EQ(refused.err, refusedDry.err);
    }
}

// After a fix that ended before it wrote the file, undo first writes what the journal
// saved, then takes that fix back: the dry run says both, and names what the undo puts back.
TEST_F(VetroReadingRuns, UndoDryRunAfterAFixThatEndedEarlyCountsTheRemovalsUndoWritesFirst) {
    ASSERT_EQ(runner->Run({L"fix", L"sales.json"}, "crash:saved:2").status, kCrashed);
    const auto before = Folder();
    VetroRun dry = runner->Run({L"undo", L"--dry-run", L"sales.json"});
    EXPECT_EQ(dry.status, 0u) << dry.err;
    EXPECT_EQ(Lines(dry.out).at(0), "Undo first settles the 2 changes an earlier run saved in the journal sales.json.journal "
                                    "and did not write into sales.json, as vetro fix would.");
    EXPECT_THAT(dry.out, HasSubstr("Would put back 2 items that the fix run " + Runs()[0].first));
    EXPECT_TRUE(Folder() == before) << "undo --dry-run changed a file";

    VetroRun undo = runner->Run({L"undo", L"sales.json"});
    EXPECT_EQ(undo.status, 1u) << undo.err;
    EXPECT_THAT(undo.err, HasSubstr("vetro: recovered 2 changes to sales.json"));
    EXPECT_EQ(ItemLines(undo.out), ItemLines(dry.out));
    EXPECT_TRUE(ReadBytes(At(L"sales.json")) == sample);
}

// While a fix is at work (its removals saved, the file not yet written), every reader says
// that it is running, from this Wine prefix and from another one (another user's, another
// CI agent's), whose Wine server sees only the file system's record lock; none advises a
// fix the lock would refuse, and none changes anything.
TEST_F(VetroReadingRuns, ReadersDuringARunningFixSayItIsRunning) {
    WriteBytes(At(L"sales.json"), ManyItemsText(40, {3, 8, 13}));
    VetroRunner::Started fix = runner->Start({L"fix", L"sales.json"}, "pause:before-rewrite:8000", L"fix");
    for (int wait = 0; wait < 100 && CountEvents(RecordsOf(At(L"sales.json.journal")), "saved") < 3; ++wait) Sleep(100);
    ASSERT_EQ(CountEvents(RecordsOf(At(L"sales.json.journal")), "saved"), 3u);
    const std::string journalBefore = ReadShared(At(L"sales.json.journal"));

    const std::string running = "vetro: sales.json is shown as its journal leaves it, with the 3 changes that a vetro fix "
                                "running now has saved there so far (the file itself still holds the problems they fix); "
                                "that vetro writes them into the file when it is done (it holds the journal "
                                "sales.json.journal)";
    VetroRun scan = runner->Run({L"scan", L"sales.json"});
    EXPECT_EQ(scan.status, 1u) << scan.err;
    EXPECT_EQ(Lines(scan.err).at(0), running);
    EXPECT_THAT(scan.err, Not(HasSubstr("vetro fix sales.json")));
    VetroRun list = runner->Run({L"undo", L"--list", L"sales.json"});
    EXPECT_EQ(list.status, 0u);
    EXPECT_THAT(list.out, HasSubstr("0 removals, 3 saved but not written"));
    EXPECT_EQ(list.err, "vetro: another vetro is changing sales.json now (it holds the journal sales.json.journal): its run "
                        "is still going on\n");
    VetroRun dry = runner->Run({L"undo", L"--dry-run", L"sales.json"});
    EXPECT_EQ(dry.status, 2u);
    EXPECT_THAT(dry.err, HasSubstr("cannot undo: Another vetro is changing sales.json (it holds the journal sales.json.journal)"));

    const char* program = std::getenv("VETRO_EXE");
    const char* secondWine = std::getenv("SECOND_WINE");
    ASSERT_NE(program, nullptr);
    ASSERT_NE(secondWine, nullptr);
    ASSERT_TRUE(RunShell("env -u WINESERVERSOCKET '" + std::string(secondWine) + "' '" + std::string(program) +
                             "' scan sales.json > second.out 2> second.err; echo $? > second.status",
                         directory, 60));
    EXPECT_EQ(ReadBytes(At(L"second.status")), "1\n");
    EXPECT_EQ(Lines(ReadBytes(At(L"second.err"))).at(0), running);

    // A scan of many files: the summary and the JUnit report say the same, not "run vetro fix".
    WriteBytes(At(L"other.json"), ManyItemsText(5, {}));
    VetroRun many = runner->Run({L"scan", L"--junit", L"report.xml", L"sales.json", L"other.json"});
    EXPECT_EQ(many.status, 1u) << many.out << many.err;
    const std::string held = "the file holds 3 problems whose fixes a vetro fix running now has saved in its journal; it "
                             "writes them into the file when it is done";
    EXPECT_THAT(many.out, HasSubstr("problems: " + held));
    EXPECT_THAT(many.out, Not(HasSubstr("run vetro fix")));
    EXPECT_THAT(ReadBytes(At(L"report.xml")), HasSubstr(held));

    EXPECT_TRUE(fix.running()) << "the fix ended too early for this test";
    EXPECT_TRUE(ReadShared(At(L"sales.json.journal")) == journalBefore) << "a reader wrote the journal";
    const VetroRun done = fix.Wait();
    EXPECT_EQ(done.status, 0u) << done.out << done.err;
    // Once it has ended, a scan that finds removals saved and not written advises the fix again.
}

// The messages of this platform, and what the command line refuses, each a run of the
// program in a fresh folder: its status, the words a user needs, and the files it kept.
TEST_F(VetroReadingRuns, MessagesNameTheStepThatHelpsAndRefuseWhatMakesNoSense) {
    const std::string report = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites/>\n";
    const std::string refused = "Try 'vetro --help'.";
    struct Row {
        const char* what;
        std::vector<std::wstring> arguments;
        DWORD status;
        std::vector<std::string> err;     // in standard error, in order
        std::vector<std::string> absent;  // never in standard error
        std::string out;                  // in standard output, when not empty
        bool salesBecomesReport = false;  // sales.json is replaced by the JUnit report
    };
    const std::vector<Row> rows = {
        {"a ProgID of this plug-in that is not registered",
         {L"scan", L"--collection", L"PLOV204618.cNoSuchCollection", L"sales.json"}, 2,
         {"vetro: The test collection PLOV204618.cNoSuchCollection is not registered; register it first (regsvr32 "
          "PLOV204618.dll; in this build tree: scripts/register.sh)"}, {}, ""},
        {"another maker's collection that is not registered", {L"scan", L"--collection", L"Other.Collection", L"sales.json"}, 2,
         {"is not registered; register it first (regsvr32 with the DLL that serves it)"}, {"scripts/register.sh"}, ""},
        {"--junit whose name took the repository's place", {L"scan", L"--junit", L"sales.json"}, 2,
         {"vetro: --junit sales.json: no repository is given: was it meant as the repository? The report's name comes "
          "first: vetro scan --junit REPORT.xml REPOSITORY...", refused}, {}, ""},
        {"--junit whose name took the first repository's place", {L"scan", L"--junit", L"sales.json", L"other.json"}, 2,
         {"vetro: --junit sales.json: the file exists and holds JSON, as a repository does (a JUnit report is XML): was "
          "it meant as a repository? The report's name comes first (--junit REPORT.xml REPOSITORY...), or write "
          "--junit=sales.json to replace the file with the report; nothing was run"}, {}, ""},
        {"--junit=FILE says it is meant", {L"scan", L"--junit=sales.json", L"other.json"}, 1, {}, {"JUnit"}, "", true},
        {"--junit over last night's report", {L"scan", L"--junit", L"report.xml", L"sales.json"}, 1, {}, {"JUnit"}, ""},
        {"--junit over a file of other text", {L"scan", L"--junit", L"notes.txt", L"sales.json"}, 1, {}, {"JUnit"}, ""},
        {"undo --list of many files", {L"undo", L"--list", L"sales.json", L"other.json"}, 2,
         {"vetro: undo --list reads the journal of one repository file: name one file (-j, --shard, --junit and several "
          "files go with undo itself)"}, {}, ""},
        {"undo --dry-run with -j", {L"undo", L"--dry-run", L"-j", L"2", L"sales.json"}, 2,
         {"vetro: undo --dry-run reads the journal of one repository file"}, {}, ""},
        {"undo --dry-run with --junit", {L"undo", L"--dry-run", L"--junit", L"report.xml", L"sales.json"}, 2,
         {"vetro: undo --dry-run reads the journal of one repository file"}, {}, ""},
        {"undo --list with --run", {L"undo", L"--list", L"--run", L"2026-12-22T10:04:05.123Z", L"sales.json"}, 2,
         {"vetro: --list lists every run; --run goes with undo and undo --dry-run"}, {}, ""},
        {"undo --list and --dry-run", {L"undo", L"--list", L"--dry-run", L"sales.json"}, 2,
         {"vetro: --list and --dry-run are two commands: give one"}, {}, ""},
        {"undo --list with --trace", {L"undo", L"--list", L"--trace", L"trace.txt", L"sales.json"}, 2,
         {"vetro: undo --list runs no test, so it has no trace: leave out --trace"}, {}, ""},
        {"--list with scan", {L"scan", L"--list", L"sales.json"}, 2, {"vetro: --list goes with undo only"}, {}, ""},
        {"--dry-run with scan", {L"scan", L"--dry-run", L"sales.json"}, 2, {"vetro: --dry-run goes with fix and undo"}, {}, ""},
        {"undo --dry-run of a folder", {L"undo", L"--dry-run", L"."}, 2, {"vetro: Cannot read .: it is a folder, not a file"},
         {}, ""},
        {"undo --list of a folder", {L"undo", L"--list", L"."}, 2, {"vetro: Cannot read .: it is a folder, not a file"}, {}, ""},
        {"undo --list of a file that is not there", {L"undo", L"--list", L"none.json"}, 2, {"vetro: Cannot read none.json: File not found"},
         {}, ""},
        {"the version, with what the registry says of the plug-in", {L"--version"}, 0, {}, {"vetro"},
         "Test collection: PLOV204618.cPLOV204618_TestCollection {14EEC524-FB57-414D-80FF-DA84435D7016} in "},
        {"the version names the plug-in's DLL and file version", {L"--version"}, 0, {}, {"vetro"},
         "\\src\\server\\PLOV204618.dll, file version 1.0.0.0\nJournal format: 2 (reads 1 to 2)\n"},
        {"the version of a collection that is not registered", {L"--collection", L"PLOV204618.cNone", L"--version"}, 0, {},
         {"vetro"},
         "Test collection: PLOV204618.cNone, not registered (regsvr32 PLOV204618.dll; in this build tree: "
         "scripts/register.sh)\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        directory = FreshDirectory();
        runner.emplace(directory);
        WriteBytes(At(L"sales.json"), sample);
        WriteBytes(At(L"other.json"), sample);
        WriteBytes(At(L"report.xml"), report);
        WriteBytes(At(L"notes.txt"), "notes\n");
        VetroRun run = runner->Run(row.arguments);
        EXPECT_EQ(run.status, row.status) << run.out << run.err;
        size_t at = 0;
        for (const std::string& part : row.err) {
            const size_t found = run.err.find(part, at);
            EXPECT_NE(found, std::string::npos) << "standard error lacks, in its place: " << part << "\n" << run.err;
            if (found != std::string::npos) at = found + part.size();
        }
        for (const std::string& part : row.absent) EXPECT_THAT(run.err, Not(HasSubstr(part)));
        if (!row.out.empty()) {
            EXPECT_THAT(run.out, HasSubstr(row.out));
        }
        const std::string sales = ReadBytes(At(L"sales.json"));
        if (row.salesBecomesReport) {
            EXPECT_EQ(sales.rfind("<?xml", 0), 0u) << sales.substr(0, 100);
        } else {
            EXPECT_TRUE(sales == sample) << "sales.json changed";
        }
        EXPECT_TRUE(ReadBytes(At(L"other.json")) == sample) << "other.json changed";
        EXPECT_FALSE(Exists(At(L"sales.json.journal")));
        EXPECT_FALSE(Exists(At(L"trace.txt")));
        if (row.status == 2) {
            EXPECT_TRUE(ReadBytes(At(L"report.xml")) == report) << "a refused run wrote the report";
        }
    }
}

// A collection registered in part, as a broken installation leaves it: its ProgID names a
// class, whose in-process server is the file given (none: the class has no key at all).
// Gone again with the object.
class PartlyRegistered {
public:
    static constexpr const wchar_t* kProgId = L"VetroTest.PartlyRegistered";
    static constexpr const wchar_t* kClsid = L"{5B0C6A3E-2F4D-4E8A-9C1B-7D3E5F6A8B90}";

    explicit PartlyRegistered(const std::optional<std::wstring>& server) {
        Set(std::wstring(kProgId) + L"\\CLSID", nullptr, kClsid);
        if (server) {
            Set(std::wstring(L"CLSID\\") + kClsid + L"\\InprocServer32", nullptr, *server);
            Set(std::wstring(L"CLSID\\") + kClsid + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
        }
    }
    ~PartlyRegistered() {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId);
        RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + kClsid).c_str());
    }

private:
    static void Set(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
        EXPECT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), name, REG_SZ, value.c_str(),
                                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
};

TEST_F(VetroReadingRuns, TheVersionAndAScanTellWhatTheRegistryHoldsOfACollection) {
    const std::string progId = "VetroTest.PartlyRegistered";
    const std::string clsid = "{5B0C6A3E-2F4D-4E8A-9C1B-7D3E5F6A8B90}";
    const std::wstring noVersion = At(L"sales.json");
    struct Row {
        const char* what;
        std::optional<std::wstring> server;
        std::string version;  // the collection's line of --version
        std::string scan;     // in the scan's standard error
    };
    const std::vector<Row> rows = {
        {"a class with no key", std::nullopt,
         "Test collection: " + progId + " " + clsid + ", with no in-process server registered\n",
         "vetro: The test collection " + progId + " is registered by its name, but its class " + clsid +
             " has no in-process server; register it again (regsvr32 with the DLL that serves it)"},
        {"a server file that is missing", std::wstring(L"Z:\\no\\such\\folder\\Gone.dll"),
         "Test collection: " + progId + " " + clsid + " in Z:\\no\\such\\folder\\Gone.dll (the file is missing)\n",
         "vetro: Cannot create the test collection " + progId + ": "},
        {"a server file without a version", noVersion,
         "Test collection: " + progId + " " + clsid + " in " + text::ToUtf8(noVersion) + ", no file version\n", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const PartlyRegistered registered(row.server);
        VetroRun version = runner->Run({L"--collection", PartlyRegistered::kProgId, L"--version"});
        EXPECT_EQ(version.status, 0u);
        EXPECT_EQ(Lines(version.out).size(), 3u) << version.out;
        EXPECT_THAT(version.out, HasSubstr(row.version));
        if (row.scan.empty()) continue;
        VetroRun scan = runner->Run({L"scan", L"--collection", PartlyRegistered::kProgId, L"sales.json"});
        EXPECT_EQ(scan.status, 2u);
        EXPECT_THAT(scan.err, HasSubstr(row.scan));
    }
    HKEY left = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, PartlyRegistered::kProgId, 0, KEY_READ, &left), ERROR_FILE_NOT_FOUND);
    if (left) RegCloseKey(left);
}

}  // namespace
}  // namespace plov::testing

// vetro.exe run as a user runs it, against the registered plug-in: the scan of the sample,
// its fix and the scan after it, the JSON report, the journal, and the failures a user
// meets (a malformed repository, one that cannot be written).
#include "com_fixture.h"
#include "json.h"
#include "program_run.h"
#include "repository_file.h"
#include "scratch.h"
#include "vetro_runner.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>

namespace plov::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The name is matched in the table rows, the fix lines, the journal and the JSON report. One check
// in the console test spells the same text out in full, so a changed name has to be changed there
// too.
constexpr const char* kFixName = "Remove Invalid Reference";

using ProgramRun = VetroRun;


// Builds the sentence for one dangling item, with its position counted from 1: ProblemText(4,
// "Week") ends in "item 4 (Week) refers to an invalid Attribute." The table and the JSON report
// put "Invalid Reference: " before it, while the live lines on a terminal start with the sentence
// itself, and the console test tells the two apart by that.
std::string ProblemText(int position, const std::string& name) {
    return "Error [function CheckObjRefAsItemInTargetObj()]: Schema.SystemDimension's item " + std::to_string(position) +
           " (" + name + ") refers to an invalid Attribute.";
}

// Gives a test its own folder with a copy of the sample, and runs the program with that folder as
// its current directory. That is why tests may pass plain "sales.json" as well as the full path;
// the short form also appears in the output, which lets whole outputs be compared exactly.
class VetroProgram : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so no test starts a program without a
    // name.
    void SetUp() override {
        const char* program = std::getenv("VETRO_EXE");
        ASSERT_NE(program, nullptr) << "VETRO_EXE names no program";
        // Runs started from here use this converted path. The tests that go through a shell read
        // VETRO_EXE again and hand its raw value to wine.
        m_program = WindowsPath(text::FromUtf8(program));
        directory = FreshDirectory();
        repository = directory + L"\\sales.json";
        journal = repository + L".journal";
        // Kept as bytes rather than as a loaded repository, so that a test can put the file back
        // exactly and can notice a change in layout as well as in content.
        sample = ReadBytes(ExamplesDirectory() + L"\\sample-repository.json");
        WriteBytes(repository, sample);
    }

    // Where standard output goes, and whether the run is interrupted.
    enum class Delivery {
        Files,          // standard output and error to files
        FullOutput,     // standard output to a device that is always full
        FullErrors,     // standard error there: the progress and problem texts cannot be written
        ClosedOutput,   // standard output to a pipe whose reader is gone
        CtrlCAtFirstProblem,  // a terminal's Ctrl-C once the first problem text is on it
        CtrlCAtFixes,         // SIGINT once the fixes are being applied
    };

    // Starts the program, waits for its end and collects its status and what it wrote. The two
    // Ctrl-C deliveries are handed to other runners and return early; the rest share the code
    // below, which differs only in the handles it passes. Runs of that kind leave stdout.txt and
    // stderr.txt in the folder, and tests that list the folder count on those names.
    ProgramRun Run(const std::vector<std::wstring>& arguments, Delivery delivery = Delivery::Files) {
        if (delivery == Delivery::CtrlCAtFirstProblem) {
            // Problem texts are shown as they come on a terminal only. Standard error is read
            // as the terminal shows it, on one wide enough for its lines.
            ProgramRun run = RunOnTerminal(m_program, directory, arguments, Terminal{400, false},
                                           Interruption{"interrupted.term", "Error", false});
            run.err.clear();
            // The terminal's text becomes run.err line by line. Blank screen rows are dropped
            // because callers look for the final message in the last line of run.err.
            for (const std::string& line : ScreenLines(run.terminal))
                if (!line.empty()) run.err += line + "\n";
            return run;
        }
        if (delivery == Delivery::CtrlCAtFixes) {
            // Each save waits a little, so that the Ctrl-C lands between two fixes also on a
            // busy machine, rather than after the last.
            SetEnvironmentVariableA("VETRO_TEST_POINT", "pause:saved:2");
            // Here the signal waits for a line that begins with "Applying", so the first scan is
            // over and the fixes have begun when it comes.
            ProgramRun run = RunInterrupted(arguments, "interrupted.out", "^Applying");
            // The program gets its test point through the environment it inherits from this
            // process. Left set, the variable would slow down or change the runs that follow; a
            // null value removes it.
            SetEnvironmentVariableA("VETRO_TEST_POINT", nullptr);
            return run;
        }
        std::wstring commandLine = CommandLineOf(m_program, arguments);
        const std::wstring outPath = directory + L"\\stdout.txt", errPath = directory + L"\\stderr.txt";
        // The TRUE makes the handles created with these attributes inheritable. Without it the
        // child process could not write to them.
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE out = INVALID_HANDLE_VALUE;
        if (delivery == Delivery::FullOutput) {
            // Wine shows the Unix root as drive Z:, so this opens /dev/full, a device that accepts
            // being opened and fails writes as a full disk does. It exists already and is
            // therefore opened, not created.
            out = CreateFileW(L"Z:\\dev\\full", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                              nullptr);
            EXPECT_NE(out, INVALID_HANDLE_VALUE) << "cannot open /dev/full";
        } else if (delivery == Delivery::ClosedOutput) {
            HANDLE reader = nullptr;
            EXPECT_TRUE(CreatePipe(&reader, &out, &inherit, 0));
            // The reading end is closed before the program starts. It was created inheritable like
            // the writing end, so a child started earlier could hold a copy of it, and the pipe
            // would then still have a reader and take the output.
            CloseHandle(reader);
        } else {
            // CREATE_ALWAYS empties the file an earlier run in the same folder left, so what is
            // read back belongs to this run alone.
            out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        }
        HANDLE err = delivery == Delivery::FullErrors
                         ? CreateFileW(L"Z:\\dev\\full", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                       OPEN_EXISTING, 0, nullptr)
                         : CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        ProgramRun run;
        // Stays in place when the process cannot be started, so that a failed start is not taken
        // for the 0 of a run that ended well.
        run.status = 0xFFFFFFFF;
        HANDLE process = nullptr;
        if (StartProcess(commandLine, directory.c_str(), out, err, process)) {
            // The exit code is asked for after the wait: for a process still running,
            // GetExitCodeProcess gives STILL_ACTIVE (259) instead of a status.
            WaitForSingleObject(process, INFINITE);
            GetExitCodeProcess(process, &run.status);
            CloseHandle(process);
        } else {
            ADD_FAILURE() << "cannot start " << text::ToUtf8(commandLine) << ": " << GetLastError();
        }
        // The test's own write handles go before the files are read back. While they are open, a
        // reader that does not share writing would be refused.
        CloseHandle(out);
        CloseHandle(err);
        // A stream is read back only if it went to a file. With the full device or the closed
        // pipe, stdout.txt is either absent or left from an earlier run, so the text is given as
        // empty.
        const bool outToFile = delivery == Delivery::Files || delivery == Delivery::FullErrors;
        run.out = outToFile ? ReadBytes(outPath) : std::string();
        run.err = delivery == Delivery::FullErrors ? std::string() : ReadBytes(errPath);
        return run;
    }

    // Ctrl-C once the watched output or journal shows the pattern: the step is then under way.
    ProgramRun RunInterrupted(const std::vector<std::wstring>& arguments, const std::string& watched,
                              const std::string& pattern) {
        // The qualified name is needed: inside the class, the member of the same name hides the
        // namespace's function, and its parameters do not fit this call.
        return plov::testing::RunInterrupted(m_program, directory, arguments, {watched, pattern});
    }

    // A run on a terminal that goes to its end without an interruption. The terminal's settings
    // are its width and whether standard output goes there too, beside standard error.
    ProgramRun OnTerminal(const std::vector<std::wstring>& arguments, const Terminal& terminal) {
        return RunOnTerminal(m_program, directory, arguments, terminal);
    }

    // Loads the file with the loader itself, inside the test process. A file that does not load
    // throws a Failure, so a successful return also shows that the program left a readable
    // repository.
    platform::Repository Stored() { return store::LoadRepositoryFile(repository); }

    // The journal holds one JSON value a line. The entries keep the order of the lines, so an
    // index into the result is a place in the sequence of events.
    std::vector<json::Value> JournalEntries() {
        std::vector<json::Value> entries;
        for (const std::string& line : Lines(ReadBytes(journal))) entries.push_back(json::Parse(line));
        return entries;
    }

    // These three belong together: journal is derived from repository, and repository from
    // directory. Run, Stored and JournalEntries read them when called, so a test can move to
    // another folder, as the edge test does for each of its rows, provided it sets all three.
    std::wstring directory;
    std::wstring repository;
    std::wstring journal;
    std::string sample;

private:
    std::wstring m_program;
};

TEST_F(VetroProgram, ScanShowsTheDanglingItemsOfTheSampleAndChangesNothing) {
    ProgramRun scan = Run({L"scan", repository});
    // Status 1 says that problems were found. In these tests a scan that finds none ends with 0, a
    // run that is refused or fails with 2, and an interrupted one with 130.
    EXPECT_EQ(scan.status, 1u) << scan.err;
    const std::vector<std::pair<int, std::string>> dangling = {{4, "Week"}, {6, "District"}, {10, "Supplier"}};
    // The search for a row starts where the one before was found, so the loop checks the order
    // too: item 4, then 6, then 10. A table sorted differently fails although the three rows are
    // there.
    size_t from = 0;
    for (const auto& [position, name] : dangling) {
        // Its row: the error type, the fix and the description, one whole line.
        size_t at = scan.out.find("13  " + std::string(kFixName) + "  Invalid Reference: " + ProblemText(position, name) + "\n", from);
        ASSERT_NE(at, std::string::npos) << scan.out;
        from = at;
    }
    // Standard error is no terminal: the problems are in the table alone.
    EXPECT_EQ(scan.err, "");
    EXPECT_THAT(scan.out, HasSubstr("3 problems found."));
    EXPECT_EQ(ReadBytes(repository), sample);
    EXPECT_FALSE(Exists(journal));
}

// What the console shows where it goes, as README.md, docs/vetro.md and --help promise it:
// each problem once in a CI log that takes both streams; live problem lines and the
// progress bar only where standard error is a terminal (Wine's console on a pseudo-
// terminal, as a user has), drawn at most five times a second; a table that fits a
// terminal and whole lines into a file or a pipe; -q with the summary and the failures only.
TEST_F(VetroProgram, WhatTheConsoleShowsIsWhatItsDocsPromise) {
    const std::vector<std::pair<int, std::string>> sampleProblems = {{4, "Week"}, {6, "District"}, {10, "Supplier"}};
    // CiLog sends both streams into one pipe. TerminalErrors leaves standard output off the
    // terminal, and TerminalBoth puts the report on it as well, where the table has to fit the
    // width.
    enum class Where { Files, CiLog, TerminalErrors, TerminalBoth };
    struct Row {
        const char* what;
        std::vector<std::wstring> arguments;
        Where where;
        unsigned columns;  // of the terminal
        DWORD status;
        std::string out;      // standard output exactly; empty: the sample's report, each problem once
        size_t liveProblems;  // problem lines shown on the terminal as they come
        bool fixedFirst = false;  // the sample fixed before the run
    };
    // Two expected outputs hold a placeholder, since their text is known only at run time: {run}
    // becomes the identifier the journal gives the preceding fix, and {json} the document printed
    // by the same scan without -q. The other exact outputs are compared as they stand.
    const std::vector<Row> rows = {
        {"standard error a file: nothing on it", {L"scan", L"sales.json"}, Where::Files, 0, 1, "", 0},
        {"-q: the summary alone", {L"scan", L"-q", L"sales.json"}, Where::Files, 0, 1, "3 problems found.\n", 0},
        {"--quiet fix: the summaries alone", {L"fix", L"--quiet", L"sales.json"}, Where::Files, 0, 0,
         "3 problems found.\n3 fixes succeeded, 0 did not, 0 not applied.\nScanning again:\nNo problems found.\n", 0},
        {"-q dry run: the summaries alone", {L"fix", L"-q", L"--dry-run", L"sales.json"}, Where::Files, 0, 1,
         "3 problems found.\nWould apply 3 fixes to sales.json (dry run: nothing is changed).\n", 0},
        {"-q undo: the items put back and what the scan after found", {L"undo", L"-q", L"sales.json"}, Where::Files, 0, 1,
         "Put back 3 items that the fix run {run} removed from sales.json.\nScanning again:\n3 problems found.\n", 0, true},
        {"-q with --json: the whole document", {L"scan", L"--json", L"-q", L"sales.json"}, Where::Files, 0, 1, "{json}", 0},
        {"a CI log, both streams into one pipe", {L"scan", L"sales.json"}, Where::CiLog, 0, 1, "", 0},
        {"standard error a terminal", {L"scan", L"sales.json"}, Where::TerminalErrors, 80, 1, "", 3},
        {"-q on a terminal", {L"scan", L"-q", L"sales.json"}, Where::TerminalErrors, 80, 1, "3 problems found.\n", 0},
        {"the table on an 80-column terminal", {L"scan", L"sales.json"}, Where::TerminalBoth, 80, 1, "", 3},
        {"the table on a 50-column terminal", {L"scan", L"sales.json"}, Where::TerminalBoth, 50, 1, "", 3},
        {"5000 items and 50 problems on a terminal", {L"scan", L"large.json"}, Where::TerminalErrors, 100, 1, "", 50},
    };
    // Written once, before the loop: the one row that uses it only scans it, so it needs no
    // restoring as sales.json does.
    WriteBytes(directory + L"\\large.json", ReadBytes(ExamplesDirectory() + L"\\large-repository.json"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WriteBytes(repository, sample);
        // Without this an undo row could read the journal of an earlier row. With it the first
        // journal entry is the run of this row's own fix, which is where the {run} value comes
        // from. A journal that is not there makes the call fail, and that does not matter.
        DeleteFileW(journal.c_str());
        std::string out = row.out;
        if (row.fixedFirst) {
            ASSERT_EQ(Run({L"fix", L"sales.json"}).status, 0u);
            const std::string run = JournalEntries().front().Find("run")->text();
            // The 5 is the length of "{run}". Both Put back's identifier and the one in the
            // journal must be the same text, or the exact comparison below fails.
            out.replace(out.find("{run}"), 5, run);
        }
        if (out == "{json}") {
            ASSERT_EQ(Run({L"scan", L"--json", L"sales.json"}).status, 1u);
            // Read before the row's own run, which writes its output to the same stdout.txt.
            out = ReadBytes(directory + L"\\stdout.txt");
        }
        ProgramRun run;
        if (row.where == Where::Files) {
            run = Run(row.arguments);
        } else if (row.where == Where::CiLog) {
            // The shell joins standard error to standard output and sends both through cat, so the
            // program sees a pipe, not a file, as in a CI job. A problem shown live and again in
            // the table would then stand twice in ci.log.
            std::string command = "wine '" + std::string(std::getenv("VETRO_EXE")) + "'";
            for (const std::wstring& argument : row.arguments) command += " '" + Narrow(argument) + "'";
            ASSERT_TRUE(RunShell(command + " 2>&1 | cat > ci.log; true", directory, 60));
            // The shell command ends in true, so the program's own status does not come through.
            // The value is set to the one this row expects, and the row's checks rest on the text
            // of the log.
            run.status = 1;
            run.out = ReadBytes(directory + L"\\ci.log");
        } else {
            run = OnTerminal(row.arguments, Terminal{row.columns, row.where == Where::TerminalBoth});
        }
        EXPECT_EQ(run.status, row.status) << run.out << run.err << run.terminal;
        // This holds for the terminal rows too: what a terminal showed is kept in run.terminal,
        // not here.
        EXPECT_EQ(run.err, "");
        // Into a file or a pipe each row is one whole line, and each problem is there once.
        if (!out.empty()) {
            // An exact comparison, so an extra line, such as a repository heading under -q, fails
            // it.
            EXPECT_EQ(run.out, out);
        } else if (row.where != Where::TerminalBoth && row.liveProblems <= 3) {
            // The branch is for the rows that scan the sample off the terminal. The large file is
            // left out by its 50 live problems, as its items are not the three named here, and a
            // report on a terminal is checked further down because its rows may wrap.
            for (const auto& [position, name] : sampleProblems) {
                const std::string text = ProblemText(position, name);
                const size_t at = run.out.find(text);
                EXPECT_NE(at, std::string::npos) << run.out;
                // A second occurrence is searched for from one character after the first. When the
                // text is missing altogether, at + 1 wraps round to 0 and the search finds nothing
                // again, so only the check above fails.
                EXPECT_EQ(run.out.find(text, at + 1), std::string::npos) << "shown twice: " << run.out;
                EXPECT_THAT(run.out, HasSubstr("13  Remove Invalid Reference  Invalid Reference: " + text + "\n"));
            }
        }
        if (row.where == Where::Files || row.where == Where::CiLog) continue;

        // The terminal as Wine's console shows it: a line that reaches the last column wraps.
        const std::vector<std::string> screen = ScreenLines(run.terminal);
        // A live line has "Error [function" at the start of a screen line; rfind with position 0
        // looks there and nowhere else. In the table the same words follow "Invalid Reference: ",
        // so its rows are not counted, and a live line that wraps is counted once, by its
        // beginning.
        const size_t live = std::count_if(screen.begin(), screen.end(),
                                          [](const std::string& line) { return line.rfind("Error [function", 0) == 0; });
        EXPECT_EQ(live, row.liveProblems) << run.terminal;
        size_t drawings = 0;
        // Counted in the raw terminal text and not on the screen, where a new drawing of the
        // progress line replaces the one before.
        for (size_t at = run.terminal.find(" items"); at != std::string::npos; at = run.terminal.find(" items", at + 1)) ++drawings;
        EXPECT_EQ(drawings > 0, row.liveProblems > 0) << run.terminal;
        // Two drawings are allowed beyond the rate of five a second. A run of 1.3 seconds may have
        // 2 + 6 = 8, as 6.5 is cut to 6.
        EXPECT_LE(drawings, 2 + static_cast<size_t>(5 * run.seconds)) << run.seconds << " s";
        if (row.where != Where::TerminalBoth) continue;
        // The report, from its first line: the live lines before it are the terminal's to wrap.
        size_t column = std::string::npos;  // where the descriptions start
        // Gathers the description column of the table from the screen lines, so that a description
        // wrapped over several lines can be compared as one text.
        std::string descriptions;
        bool report = false;
        for (const std::string& line : screen) {
            report = report || line.rfind("Repository: ", 0) == 0;
            if (report) {
                // A line must stay shorter than the terminal is wide, at most 79 characters on 80
                // columns, since one that reaches the last column wraps.
                EXPECT_LT(line.size(), row.columns) << line;
            }
            // The heading line gives the column where descriptions start. After it, a line adds
            // its text from that column on, whether it is a row's first line, with text further
            // left, or a continuation that starts right there. Shorter lines and those that start
            // further right add nothing.
            if (line.rfind("  #  Error type  Fix", 0) == 0) column = line.find("Description");
            else if (column != std::string::npos && line.size() > column && line.find_first_not_of(' ') <= column)
                descriptions += line.substr(column);
        }
        // Wrapping replaces a space by a line end and the indent of the next line. With the spaces
        // taken out of both sides the comparison does not depend on where the lines were broken:
        // "Invalid Reference: Error" is looked for as "InvalidReference:Error".
        descriptions.erase(std::remove(descriptions.begin(), descriptions.end(), ' '), descriptions.end());
        for (const auto& [position, name] : sampleProblems) {
            std::string text = "Invalid Reference: " + ProblemText(position, name);
            text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
            EXPECT_THAT(descriptions, HasSubstr(text)) << run.terminal;
        }
        EXPECT_NE(std::find(screen.begin(), screen.end(), "3 problems found."), screen.end()) << run.terminal;
    }
}

// README's session on a copy of the sample, command by command, with the exit status and
// what its comment says of each.
TEST_F(VetroProgram, TheReadmesSessionEndsAsItsCommentsSay) {
    struct Step {
        std::vector<std::wstring> arguments;
        DWORD status;
        std::string shown;  // on standard output
        bool fileAsBefore;  // the file is the sample's bytes after the step
    };
    // The steps build on each other and the file is not put back between them: the second scan is
    // clean because of the fix before it, and the undo needs that fix's journal. The undo ends
    // with 1, as its scan afterwards finds the three problems again.
    const std::vector<Step> steps = {
        {{L"scan", L"sales.json"}, 1, "3 problems found.", true},
        {{L"fix", L"--dry-run", L"sales.json"}, 1, "Would apply 3 fixes to sales.json (dry run: nothing is changed):", true},
        {{L"fix", L"sales.json"}, 0, "Scanning again:\nRepository: sales.json", false},
        {{L"scan", L"--json", L"sales.json"}, 0, "\"problems\": 0", false},
        {{L"undo", L"sales.json"}, 1, "Put back 3 items that the fix run ", true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(Narrow(step.arguments[0] + L" " + step.arguments[1]));
        const ProgramRun run = Run(step.arguments);
        EXPECT_EQ(run.status, step.status) << run.out << run.err;
        EXPECT_THAT(run.out, HasSubstr(step.shown));
        // Compares two truth values, so the check works both ways: the scan, the dry run and the
        // undo must leave the sample's exact bytes, and after the fix the file must differ from
        // them.
        EXPECT_EQ(ReadBytes(repository) == sample, step.fileAsBefore);
    }
}

// The benchmark's mark of a scan's start off a terminal, where nothing else is written on
// standard error: a line as each scan begins, the repository loaded.
TEST_F(VetroProgram, ATestPointTellsAHarnessWhenEachScanBegins) {
    SetEnvironmentVariableA("VETRO_TEST_POINT", "tell:scan");
    const ProgramRun fix = Run({L"fix", repository});
    SetEnvironmentVariableA("VETRO_TEST_POINT", nullptr);
    EXPECT_EQ(fix.status, 0u) << fix.err;
    // There are two lines because a fix scans twice, once to find the problems and once after the
    // fixes. Exact equality also shows that nothing else reached standard error.
    EXPECT_EQ(fix.err, "vetro test point: scan\nvetro test point: scan\n");
}

TEST_F(VetroProgram, FixRemovesEveryDanglingItemHighestFirstAndTheScanAfterIsClean) {
    ProgramRun fix = Run({L"fix", repository});
    EXPECT_EQ(fix.status, 0u) << fix.out << fix.err;
    size_t from = 0;
    // Going from the highest position down keeps the positions valid. Were item 4 removed first,
    // District would move from 6 to 5 and Supplier from 10 to 9, and the positions found by the
    // scan would point at other items.
    for (const char* target : {"SystemDimension item 10 (ATT-SUPPLIER \"Supplier\", type 12)",
                               "SystemDimension item 6 (ATT-DISTRICT \"District\", type 12)",
                               "SystemDimension item 4 (ATT-WEEK \"Week\", type 12)"}) {
        std::string line = std::string(target) + ": " + kFixName + ": result 1, removed and saved";
        size_t at = fix.out.find(line, from);
        ASSERT_NE(at, std::string::npos) << line << "\n" << fix.out;
        from = at;
    }
    // Searched after the last fix line, so the words come from the scan that follows the fixes.
    EXPECT_THAT(fix.out.substr(from), HasSubstr("No problems found."));

    platform::Repository stored = Stored();
    std::vector<std::wstring> items;
    for (const platform::HolderItem& item : stored.systemDimension.items) {
        items.push_back(item.objectId);
        EXPECT_NE(stored.FindObject(item.objectId), nullptr);
    }
    // Eight of the sample's eleven items remain, in their old order. Together with the lookup
    // above, this shows that no dangling item is left and no good one was lost.
    EXPECT_THAT(items, ElementsAre(L"ATT-YEAR", L"ATT-QUARTER", L"ATT-MONTH", L"ATT-REGION", L"ATT-CUSTOMER",
                                   L"ATT-CATEGORY", L"ATT-PRODUCT", L"ATT-STORE"));
    EXPECT_FALSE(Exists(repository + L".new"));

    ProgramRun again = Run({L"scan", repository});
    EXPECT_EQ(again.status, 0u) << again.out;
    EXPECT_THAT(again.out, HasSubstr("No problems found."));
}

TEST_F(VetroProgram, TheJournalTellsWhatEachFixRemovedAndHowItEnded) {
    ASSERT_EQ(Run({L"fix", repository}).status, 0u);
    std::vector<json::Value> entries = JournalEntries();
    // The run, naming the holder of its changes, then for each fix what it is about to
    // remove, the removal saved and its result, each saying only what the others do not;
    // then the rewrite of the file and its end.
    ASSERT_EQ(entries.size(), 12u);
    EXPECT_EQ(entries[0].Find("event")->text(), "run");
    EXPECT_EQ(entries[0].Find("command")->text(), "fix");
    EXPECT_EQ(entries[0].Find("format")->Integer(), 2);
    EXPECT_EQ(entries[0].Find("holder")->Find("id")->text(), "SD-SALES");
    EXPECT_EQ(entries[0].Find("holder")->Find("name")->text(), "SystemDimension");
    // The final Z marks the time as UTC.
    EXPECT_EQ(entries[0].Find("time")->text().back(), 'Z');
    const std::vector<std::tuple<long long, std::string, std::string>> removed = {
        {10, "ATT-SUPPLIER", "Supplier"}, {6, "ATT-DISTRICT", "District"}, {4, "ATT-WEEK", "Week"}};
    // Lists the names of a record's members in their order. Comparing the whole list makes a
    // member that is added, dropped or moved fail the test, which checks of single members would
    // miss.
    auto members = [](const json::Value& record) {
        std::vector<std::string> names;
        for (const json::Value::Member& member : record.members()) names.push_back(member.first);
        return names;
    };
    for (size_t fix = 0; fix < removed.size(); ++fix) {
        const auto& [position, id, name] = removed[fix];
        // Entry 0 is the run, so the three records of a fix start at 1 + 3 * fix: entries 1 to 3
        // for Supplier, 4 to 6 for District and 7 to 9 for Week. Entries 10 and 11 are left for
        // the rewrite and its end.
        const json::Value& before = entries[1 + 3 * fix];
        const json::Value& saved = entries[2 + 3 * fix];
        const json::Value& after = entries[3 + 3 * fix];
        EXPECT_EQ(members(before), (std::vector<std::string>{"event", "fix", "position"}));
        EXPECT_EQ(before.Find("event")->text(), "remove");
        EXPECT_EQ(before.Find("fix")->text(), kFixName);
        EXPECT_EQ(before.Find("position")->Integer(), position);
        EXPECT_EQ(members(saved), (std::vector<std::string>{"event", "position", "item"}));
        EXPECT_EQ(saved.Find("event")->text(), "saved");
        EXPECT_EQ(saved.Find("position")->Integer(), position);
        EXPECT_EQ(saved.Find("item")->Find("id")->text(), id);
        EXPECT_EQ(saved.Find("item")->Find("name")->text(), name);
        EXPECT_EQ(saved.Find("item")->Find("type")->Integer(), 12);
        EXPECT_EQ(members(after), (std::vector<std::string>{"event", "result", "outcome"}));
        EXPECT_EQ(after.Find("event")->text(), "result");
        EXPECT_EQ(after.Find("result")->Integer(), 1);
        EXPECT_EQ(after.Find("outcome")->text(), "removed and saved");
    }
    EXPECT_EQ(entries[10].Find("event")->text(), "rewrite");
    EXPECT_EQ(entries[11].Find("event")->text(), "written");
    // Both entries describe the file in the same words, so the state announced before the rewrite
    // can be matched with the one reached. The part before the colon is the file's size in bytes,
    // checked here against the file on disk.
    EXPECT_EQ(entries[11].Find("file")->text(), entries[10].Find("file")->text());
    EXPECT_EQ(entries[11].Find("file")->text().substr(0, entries[11].Find("file")->text().find(':')),
              std::to_string(ReadBytes(repository).size()));

    // A second run appends: the journal keeps the whole history.
    WriteBytes(repository, sample);
    // The sample was put back so that this run has the same three fixes to make. It adds twelve
    // entries to the first twelve.
    ASSERT_EQ(Run({L"fix", repository}).status, 0u);
    EXPECT_EQ(JournalEntries().size(), 24u);
}

TEST_F(VetroProgram, JsonReportParsesBackToTheRecords) {
    ProgramRun scan = Run({L"scan", L"--json", repository});
    EXPECT_EQ(scan.status, 1u) << scan.err;
    json::Value report = json::Parse(scan.out);
    EXPECT_EQ(text::FromUtf8(report.Find("repository")->text()), repository);
    EXPECT_EQ(report.Find("collection")->text(), "PLOV204618.cPLOV204618_TestCollection");
    EXPECT_EQ(report.Find("problems")->Integer(), 3);
    // This and the references taken below point into report, which has to outlive them.
    const json::Value& tests = *report.Find("tests");
    ASSERT_EQ(tests.items().size(), 1u);
    const json::Value& test = tests.items()[0];
    EXPECT_EQ(test.Find("id")->text(), "26360CE8C5074DA4970620EE7AC963DB");
    EXPECT_EQ(test.Find("name")->text(), "System Hierarchy Verification");
    EXPECT_EQ(test.Find("result")->Integer(), 1);
    const std::vector<json::Value>& records = test.Find("records")->items();
    ASSERT_EQ(records.size(), 3u);
    // The records come in ascending position, the order of the scan. The fixes are applied in the
    // opposite order, and the report does not follow that.
    const std::vector<std::tuple<int, std::string, std::string>> expected = {
        {4, "ATT-WEEK", "Week"}, {6, "ATT-DISTRICT", "District"}, {10, "ATT-SUPPLIER", "Supplier"}};
    for (size_t i = 0; i < records.size(); ++i) {
        const auto& [position, id, name] = expected[i];
        EXPECT_EQ(records[i].Find("description")->text(), "Invalid Reference: " + ProblemText(position, name));
        EXPECT_EQ(records[i].Find("errorType")->Integer(), 13);
        EXPECT_EQ(records[i].Find("fix")->text(), kFixName);
        EXPECT_EQ(records[i].Find("holder")->Find("id")->text(), "SD-SALES");
        EXPECT_EQ(records[i].Find("position")->Integer(), position);
        EXPECT_EQ(records[i].Find("item")->Find("id")->text(), id);
    }
}

TEST_F(VetroProgram, DryRunShowsTheFixesInOrderAndChangesNothing) {
    ProgramRun dry = Run({L"fix", L"--dry-run", repository});
    EXPECT_EQ(dry.status, 1u) << dry.err;
    size_t at = dry.out.find("Would apply 3 fixes");
    ASSERT_NE(at, std::string::npos) << dry.out;
    // The searches begin at the announcement of the fixes, because the scan's own report stands
    // before it in the same output.
    size_t tenth = dry.out.find("item 10 (ATT-SUPPLIER", at), sixth = dry.out.find("item 6 (ATT-DISTRICT", at),
           fourth = dry.out.find("item 4 (ATT-WEEK", at);
    EXPECT_LT(tenth, sixth);
    EXPECT_LT(sixth, fourth);
    // Needed beside the two comparisons. npos is the largest size_t, so a missing tenth or sixth
    // item fails one of them, but a missing fourth would pass as lying after the sixth.
    EXPECT_NE(fourth, std::string::npos);
    EXPECT_EQ(ReadBytes(repository), sample);
    EXPECT_FALSE(Exists(journal));
}

TEST_F(VetroProgram, WithoutARepositoryTheBuiltInSampleIsScannedAndFixedInMemory) {
    ProgramRun scan = Run({L"scan"});
    EXPECT_EQ(scan.status, 1u) << scan.err;
    EXPECT_THAT(scan.out, HasSubstr("Repository: the built-in sample"));
    EXPECT_THAT(scan.out, HasSubstr("3 problems found."));

    // A separate process, which starts from the built-in sample again. It therefore finds three
    // problems of its own to fix, and its clean second scan is of the copy in memory.
    ProgramRun fix = Run({L"fix"});
    EXPECT_EQ(fix.status, 0u) << fix.out << fix.err;
    EXPECT_THAT(fix.out, HasSubstr("in memory only; no journal"));
    EXPECT_THAT(fix.out, HasSubstr("3 fixes succeeded"));
    EXPECT_THAT(fix.out, HasSubstr("No problems found."));
}

TEST_F(VetroProgram, AMalformedRepositoryIsReportedWithItsPlaceAndLeftAsItIs) {
    std::string broken = sample;
    // The searched text is 12 characters long with its comma last, so the comma is at offset 11.
    // Erasing it leaves two array items with nothing between them, and the reported place 7:5 is
    // that of the second item's brace, where the reader notices the lack.
    broken.erase(broken.find("\"type\": 12},") + 11, 1);  // the comma after the first object
    WriteBytes(repository, broken);
    for (const wchar_t* command : {L"scan", L"fix"}) {
        ProgramRun run = Run({command, repository});
        EXPECT_EQ(run.status, 2u) << Narrow(command);
        EXPECT_EQ(Lines(run.err), std::vector<std::string>{"vetro: " + Narrow(repository) +
                                                           ":7:5: expected ',' or ']' after an array item, found '{'"})
            << Narrow(command);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(ReadBytes(repository), broken);
        EXPECT_FALSE(Exists(journal));
    }
}

// Replaces the first occurrence only. A text that is not found is reported as a failure and
// returned unchanged, so that a test does not go on in the belief that it has a damaged file.
std::string Changed(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Writes the little-endian byte order mark and then a zero byte after each character: "A" becomes
// 41 00. This is right for ASCII input, as the parameter's name says; other text would need a real
// conversion.
std::string Utf16(const std::string& ascii) {
    std::string text = "\xFF\xFE";
    for (char c : ascii) text += std::string{c, '\0'};
    return text;
}

// Neither a scan nor a fix of a file that does not load writes anything: the file keeps
// its bytes and its time, and nothing is made beside it.
TEST_F(VetroProgram, ARefusedRepositoryIsReportedOnceAndNothingIsWritten) {
    struct Refused {
        const char* what;
        std::string text;
        std::string message;  // what the message says after the place
    };
    // A parser that recursed once for each bracket would need 100000 levels here. The expected
    // messages are about the wrong kind of value instead, a name that is no string and a
    // repository that is no object.
    const std::string deep(100000, '[');
    std::string tooMany = ManyItemsText(store::kMaxRepositoryListEntries, {});
    // One item more than the limit, put in before the end of the items list. It refers to A1,
    // which exists because the generated text has no dangling items, so the number of items is the
    // only thing wrong with the file.
    tooMany.insert(tooMany.rfind("]}}"), ",\n{\"object\": \"A1\", \"name\": \"\", \"type\": 12}");
    // In the NUL row the length 7 is given because a string made from the literal alone would end
    // at the NUL and leave just "Qu".
    const std::vector<Refused> files = {
        {"empty", "", "unexpected end of the text; expected a value"},
        {"cut short", sample.substr(0, sample.size() / 2), ""},
        {"deeply nested", Changed(sample, "\"Sales Analysis\"", deep), "\"name\" of \"project\" must be a string"},
        {"deeply nested everywhere", deep, "the repository must be an object"},
        {"not UTF-8", Changed(sample, "Quarter", "Qu\xC0\xA1rter"), "text that is not UTF-8 (byte 0xC0)"},
        {"UTF-16", Utf16(sample), "the text is UTF-16; it must be UTF-8"},
        {"a NUL byte", Changed(sample, "Quarter", std::string("Qu\0rter", 7)), "a control character (byte 0x00)"},
        {"a lone surrogate", Changed(sample, "Quarter", "Qu\\udc00rter"), "a \\u escape with a lone low surrogate"},
        {"a byte order mark in the middle", Changed(sample, "\"objects\"", "\xEF\xBB\xBF\"objects\""),
         "found U+FEFF (a byte order mark)"},
        {"one ID twice", Changed(sample, "\"ATT-QUARTER\", \"name\": \"Quarter\"", "\"ATT-YEAR\", \"name\": \"Quarter\""),
         "the ID \"ATT-YEAR\" is already used at 6:12"},
        {"a member twice", Changed(sample, "\"id\": \"SD-SALES\",", "\"id\": \"SD-SALES\", \"id\": \"SD-OTHER\","),
         "the member \"id\" appears twice"},
        {"too many items", tooMany, "holds more than 1000000 items, the most a repository file may hold"},
    };
    for (const Refused& file : files) {
        WriteBytes(repository, file.text);
        const unsigned long long written = LastWriteTime(repository);
        std::string expected;
        try {
            // The expected message comes from the loader, called directly. The program must then
            // print the same words after "vetro: " as its single line, for the scan as for the
            // fix.
            store::LoadRepositoryFile(repository);
            ADD_FAILURE() << file.what << ": loaded";
        } catch (const Failure& error) {
            EXPECT_EQ(error.number(), store::kErrRepositoryFile);
            expected = "vetro: " + Narrow(error.description());
        }
        EXPECT_THAT(expected, HasSubstr(file.message)) << file.what;
        EXPECT_THAT(expected, ::testing::StartsWith("vetro: " + Narrow(repository) + ":")) << file.what;
        for (const wchar_t* command : {L"scan", L"fix"}) {
            ProgramRun run = Run({command, repository});
            EXPECT_EQ(run.status, 2u) << file.what << " " << Narrow(command);
            EXPECT_EQ(Lines(run.err), std::vector<std::string>{expected}) << file.what << " " << Narrow(command);
            EXPECT_EQ(run.out, "") << file.what;
        }
        // Compared inside EXPECT_TRUE so that a failure does not print both texts, one of which
        // holds more than a million items.
        EXPECT_TRUE(ReadBytes(repository) == file.text) << file.what;
        EXPECT_EQ(LastWriteTime(repository), written) << file.what;
        // The complete list of names, which rules out a journal and temporary files. The two text
        // files are the redirected streams of Run.
        EXPECT_THAT(DirectoryNames(directory), ElementsAre(L"sales.json", L"stderr.txt", L"stdout.txt")) << file.what;
    }
}

TEST_F(VetroProgram, AFileOverTheLimitIsRefusedUnreadAndUntouched) {
    HANDLE file = CreateFileW(repository.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    // Four times the limit: 4 * 268435456 = 1073741824 bytes, the number in the message below. The
    // size is set by moving the end of the file, so the test does not have to produce that much
    // text.
    end.QuadPart = static_cast<LONGLONG>(store::kMaxRepositoryFileBytes) * 4;
    EXPECT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file));
    // The handle was opened without sharing, so the program could not open the file while it is
    // held, and the message would be about that instead of the size.
    CloseHandle(file);
    const unsigned long long written = LastWriteTime(repository);
    for (const wchar_t* command : {L"scan", L"fix"}) {
        ProgramRun run = Run({command, repository});
        EXPECT_EQ(run.status, 2u);
        EXPECT_EQ(run.err, "vetro: " + Narrow(repository) + ": the file holds 1073741824 bytes, more than the 268435456 "
                                                          "(256 MiB) a repository file may hold\n");
    }
    EXPECT_EQ(LastWriteTime(repository), written);
    EXPECT_THAT(DirectoryNames(directory), ElementsAre(L"sales.json", L"stderr.txt", L"stdout.txt"));
}

TEST_F(VetroProgram, AFolderOrALockedFileIsNamedInTheMessage) {
    // A folder stands for the repository files in it; one without any is named.
    const std::wstring empty = directory + L"\\empty";
    ASSERT_TRUE(CreateDirectoryW(empty.c_str(), nullptr));
    ProgramRun folder = Run({L"scan", empty});
    EXPECT_EQ(folder.status, 2u);
    EXPECT_EQ(folder.err, "vetro: the folder " + Narrow(empty) + " holds no repository file (*.json)\n"
                          "vetro: no repository file to run\n");

    // A share mode of 0 makes other attempts to open the file fail with a sharing violation until
    // this handle is closed. It is closed again before the test reads the file itself.
    HANDLE locked = CreateFileW(repository.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    // The reason is fetched from the system rather than spelled out, as its wording depends on the
    // system. Trailing full stops are taken off because the program's line ends without one.
    std::wstring reason = SystemMessage(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
    while (!reason.empty() && reason.back() == L'.') reason.pop_back();
    ProgramRun fix = Run({L"fix", repository});
    CloseHandle(locked);
    EXPECT_EQ(fix.status, 2u);
    EXPECT_EQ(fix.err, "vetro: Cannot read " + Narrow(repository) + ": " + Narrow(reason) + "\n");
    EXPECT_EQ(ReadBytes(repository), sample);
    EXPECT_FALSE(Exists(journal));
}

TEST_F(VetroProgram, AMillionItemsAreScanned) {
    // The largest list a repository may hold, with the dangling items at the first place, the last
    // and one in between, so that the limit itself is accepted and both ends are reached. One item
    // more is refused, as the test of refused files shows.
    const size_t count = store::kMaxRepositoryListEntries;
    const std::string text = ManyItemsText(count, {1, 654321, count});
    WriteBytes(repository, text);
    ProgramRun scan = Run({L"scan", repository});
    EXPECT_EQ(scan.status, 1u) << scan.err;
    size_t from = 0;
    for (const auto& [position, name] : std::vector<std::pair<int, std::string>>{
             {1, "Attribute 1"}, {654321, "Attribute 654321"}, {1000000, "Attribute 1000000"}}) {
        size_t at = scan.out.find(ProblemText(position, name), from);
        ASSERT_NE(at, std::string::npos) << position;
        from = at;
    }
    EXPECT_THAT(scan.out, HasSubstr("3 problems found."));
    EXPECT_TRUE(ReadBytes(repository) == text);
}

// The same as with a million items, at a size that keeps the test short.
TEST_F(VetroProgram, AHundredThousandItemsAreFixedAndOnlyTheirTextTakenOut) {
    const size_t count = 100000;
    // The two ends of the list are the places where a comma is easily left over. The first item
    // has no comma before it and the last has none after it.
    const std::string text = ManyItemsText(count, {1, count});
    WriteBytes(repository, text);
    ProgramRun fix = Run({L"fix", repository});
    EXPECT_EQ(fix.status, 0u) << fix.err;
    const size_t again = fix.out.find("Scanning again:");
    ASSERT_NE(again, std::string::npos) << fix.out;
    // The output is cut at the second scan, so that the count of fixes is taken from the part
    // before it and the clean result from the part after.
    EXPECT_THAT(fix.out.substr(0, again), HasSubstr("2 fixes succeeded, 0 did not, 0 not applied."));
    EXPECT_THAT(fix.out.substr(again), HasSubstr("No problems found."));

    platform::Repository stored = Stored();
    ASSERT_EQ(stored.systemDimension.items.size(), count - 2);
    EXPECT_EQ(stored.systemDimension.items[0].objectId, L"A2");
    // Of 100000 items 99998 remain, so the last index is 99997, which is count - 3, and it holds
    // the former item 99999.
    EXPECT_EQ(stored.systemDimension.items[count - 3].objectId, L"A99999");
    // The list of objects is as long as before the fix: the generated text has no object for
    // either dangling item, and a fix removes items, not objects.
    EXPECT_EQ(stored.objects.size(), count - 2);
    std::string expected = text;
    // The first item goes together with the comma and line end after it, the last one with those
    // before it. Either way the remaining list has its commas only between items.
    const std::string first = "{\"object\": \"A1\", \"name\": \"Attribute 1\", \"type\": 12},\n";
    expected.erase(expected.find(first), first.size());
    const std::string last = ",\n{\"object\": \"A100000\", \"name\": \"Attribute 100000\", \"type\": 12}";
    expected.erase(expected.find(last), last.size());
    EXPECT_TRUE(ReadBytes(repository) == expected);
    EXPECT_THAT(DirectoryNames(directory), ElementsAre(L"sales.json", L"sales.json.journal", L"stderr.txt", L"stdout.txt"));
}

// A file unusual in every way the format allows: the fix takes out the dangling items'
// text and keeps every other byte as it was.
TEST_F(VetroProgram, AFixOnAnOddButValidFileKeepsItsLayout) {
    const std::string longest(store::kMaxRepositoryTextBytes, 'n');
    const std::string odd = "\xEF\xBB\xBF{\r\n"
                            " \"systemDimension\": {\"items\": [\r\n"
                            "   {\"type\": 12, \"name\": \"itself\", \"object\": \"SD-ODD\"},\r\n"
                            "   {\"object\": \"A\\u0000B\", \"name\": \"nul\\u0000 bom\xEF\xBB\xBF \\ud83d\\ude00 \\\"q\\\" \\/\", \"type\": 2147483647},\r\n"
                            "   {\"object\": \"PRJ-ODD\", \"name\": \"the project\", \"type\": 12},\r\n"
                            "   {\"object\": \"A\\u0000B\", \"name\": \"" + longest + "\", \"type\": -0},\r\n"
                            "   {\"object\": \"\\u00e9\\t\", \"name\": \"\", \"type\": -2147483648}]\r\n"
                            "  , \"name\": \"Odd \\u2028 dimension\", \"id\": \"SD-ODD\"},\r\n"
                            " \"objects\": [{\"type\": 12, \"name\": \"\", \"id\": \"A\\u0000B\"}, {\"id\": \"\xC3\xA9\\t\", \"name\": \"e\", \"type\": 1}],\r\n"
                            " \"schema\": {\"name\": \"S\", \"id\": \"SCH-ODD\"}, \"project\": {\"name\": \"P\", \"id\": \"PRJ-ODD\"}, \"version\": 1}\r\n";
    WriteBytes(repository, odd);
    // Loaded before the program runs, so it is the state that the stored file is compared with
    // later.
    platform::Repository expected = store::LoadRepositoryFile(repository);
    platform::Repository kept = expected;
    platform::Holder remaining;
    remaining.id = expected.systemDimension.id;
    remaining.name = expected.systemDimension.name;
    // Indexes from 0 of the items to be kept, the second, fourth and fifth. The first and third
    // are the dangling ones, reported below as positions 1 and 3.
    for (size_t i : {1, 3, 4}) remaining.items.push_back(expected.systemDimension.items[i]);
    kept.systemDimension = remaining;

    ProgramRun fix = Run({L"fix", repository});
    EXPECT_EQ(fix.status, 0u) << fix.out << fix.err;
    // An item that refers to its own holder, or to the project, refers to no object.
    EXPECT_THAT(fix.out, HasSubstr(ProblemText(1, "itself")));
    EXPECT_THAT(fix.out, HasSubstr(ProblemText(3, "the project")));
    EXPECT_THAT(fix.out, HasSubstr("2 fixes succeeded"));

    std::string expectedText = odd;
    // The first item is taken out with the comma and white space after it, the third with those
    // before it. Thus the item after a removed one keeps the indent it had.
    for (const std::string removed : {"{\"type\": 12, \"name\": \"itself\", \"object\": \"SD-ODD\"},\r\n   ",
                                      ",\r\n   {\"object\": \"PRJ-ODD\", \"name\": \"the project\", \"type\": 12}"}) {
        // Stops the test when the text is missing, since erasing at npos would throw.
        ASSERT_NE(expectedText.find(removed), std::string::npos);
        expectedText.erase(expectedText.find(removed), removed.size());
    }
    EXPECT_TRUE(ReadBytes(repository) == expectedText);
    platform::Repository stored = Stored();
    ASSERT_EQ(stored.systemDimension.items.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(stored.systemDimension.items[i].objectId, kept.systemDimension.items[i].objectId) << i;
        EXPECT_EQ(stored.systemDimension.items[i].name, kept.systemDimension.items[i].name) << i;
        EXPECT_EQ(stored.systemDimension.items[i].type, kept.systemDimension.items[i].type) << i;
    }
    EXPECT_EQ(stored.systemDimension.name, L"Odd \u2028 dimension");
    // The length is given so that the NUL in the middle counts as a character of the ID.
    EXPECT_EQ(stored.objects[0].id, std::wstring(L"A\0B", 3));
    // Index 1 is the former fourth item, the one with the longest name allowed, which has come
    // through the rewrite uncut.
    EXPECT_EQ(stored.systemDimension.items[1].name.size(), longest.size());
    EXPECT_FALSE(Exists(repository + L".new"));
}

TEST_F(VetroProgram, ARepositoryThatCannotBeWrittenIsRefusedBeforeAnyFix) {
    ASSERT_TRUE(SetFileAttributesW(repository.c_str(), FILE_ATTRIBUTE_READONLY));
    ProgramRun fix = Run({L"fix", repository});
    EXPECT_EQ(fix.status, 2u) << fix.out;
    EXPECT_EQ(fix.err, "vetro: Cannot change " + Narrow(repository) +
                           ": the file is read-only; nothing was done, and the file and its journal are kept as they are. "
                           "Make the file writable, then run again\n");
    // Empty output shows that the refusal comes even before the report of the first scan.
    EXPECT_EQ(fix.out, "");
    EXPECT_EQ(ReadBytes(repository), sample);
    EXPECT_FALSE(Exists(journal));
}

// An output (--trace, --junit) named as the file a shell redirects standard output or
// standard error to is refused before anything is run, and the redirected file holds no
// trace or report in the place of the run's own output. Under Wine a standard stream the
// shell redirected is a handle whose volume Wine cannot tell: the file's index, size and
// last write time tell it.
TEST_F(VetroProgram, AnOutputNamedAsARedirectedStreamIsRefused) {
    const char* program = std::getenv("VETRO_EXE");
    ASSERT_NE(program, nullptr);
    // A second repository, for the cases where the program is given many files.
    WriteBytes(directory + L"\\y.json", sample);
    struct Case {
        const char* what;
        std::string arguments;
        std::string redirect;  // of the file "out.log" or as given
        const char* stream;
    };
    // With more than one repository the trace is split by file: out.log becomes out.1.sales.log
    // for the first one. The last case redirects standard output to that derived name, so the
    // check has to cover it and not only the name as typed.
    const std::vector<Case> cases = {
        {"--trace, >", "scan --trace out.log sales.json", "> out.log 2> err.log", "standard output"},
        {"--trace, >>", "scan --trace out.log sales.json", ">> out.log 2> err.log", "standard output"},
        {"--trace, 2>", "scan --trace out.log sales.json", "2> out.log > err.log", "standard error"},
        {"--junit, > (one file)", "scan --junit out.log sales.json", "> out.log 2> err.log", "standard output"},
        {"--junit, 2> (many files)", "scan --junit out.log sales.json y.json", "2> out.log > err.log", "standard error"},
        {"a per-file trace, > (many files)", "scan --trace out.log sales.json y.json", "> out.1.sales.log 2> err.log",
         "standard output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both possible targets are filled beforehand, so that >> has something to append to and
        // the file left can be read in each case. The status is written to a file because the
        // shell's own result is that of the last echo.
        ASSERT_TRUE(RunShell("rm -f out.log out.1.sales.log err.log; echo before > out.log; echo before > out.1.sales.log; "
                             "wine '" + std::string(program) + "' " + c.arguments + " " + c.redirect + "; echo $? > status",
                             directory));
        EXPECT_EQ(ReadBytes(directory + L"\\status"), "2\n");
        const std::string redirected = c.redirect.find("out.1.sales.log") != std::string::npos ? "out.1.sales.log" : "out.log";
        // The refusal is written to standard error, so it is read from wherever that went: out.log
        // in the 2> cases and err.log in the others. The stream is compared as a std::string,
        // which compares the text and not the pointers.
        const std::string said = ReadBytes(directory + L"\\" + text::FromUtf8(redirected == "out.log" && c.stream ==
                                 std::string("standard error") ? "out.log" : "err.log"));
        EXPECT_THAT(said, HasSubstr("that is where " + std::string(c.stream) + " goes; nothing was run"));
        const std::string left = ReadBytes(directory + L"\\" + text::FromUtf8(redirected));
        EXPECT_THAT(left, Not(HasSubstr("Function Enter"))) << "a trace in the place of the output";
        EXPECT_THAT(left, Not(HasSubstr("<testsuites"))) << "a report in the place of the output";
    }
}

TEST_F(VetroProgram, TraceFileHoldsTheLinesThePluginTraced) {
    const std::wstring trace = directory + L"\\trace.txt";
    ASSERT_EQ(Run({L"scan", repository, L"--trace", trace}).status, 1u);
    std::vector<std::string> lines = Lines(ReadBytes(trace));
    EXPECT_THAT(lines, ::testing::Contains("[cSystemHiearchy_Test][Function ITest_Execute] Function Enter"));
    EXPECT_THAT(lines, ::testing::Contains("[cSystemHiearchy_Test][Function ITest_Execute] Function Leave"));
    // One call for each dangling item of the sample. The class name has to keep the spelling the
    // plug-in writes, or the lines would not be found.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[cSystemHiearchy_Test][CreateInvalidReferenceError] Function Enter"), 3);
}

TEST_F(VetroProgram, AnswersHelpVersionAndMistakesAsUsersExpect) {
    ProgramRun help = Run({L"--help"});
    EXPECT_EQ(help.status, 0u);
    // rfind with position 0 tests the beginning: it gives 0 if the text starts with these words
    // and npos otherwise.
    EXPECT_EQ(help.out.rfind("Usage: vetro scan", 0), 0u) << help.out;
    ProgramRun version = Run({L"--version"});
    EXPECT_EQ(version.status, 0u);
    EXPECT_EQ(version.out.rfind("vetro ", 0), 0u);
    ProgramRun wrong = Run({L"scan", L"--bogus"});
    EXPECT_EQ(wrong.status, 2u);
    EXPECT_EQ(wrong.err, "vetro: unknown option --bogus\nTry 'vetro --help'.\n");
    ProgramRun unknown = Run({L"scan", L"--collection", L"No.SuchCollection", repository});
    EXPECT_EQ(unknown.status, 2u);
    EXPECT_THAT(unknown.err, HasSubstr("The test collection No.SuchCollection is not registered"));
}


// The edges a user meets and an adversary looks for, each a run of the built program:
// option values that name the repository or a file of it, names that would drive the
// terminal, a Ctrl-C during the scan, output that cannot be written. Each row starts from
// a fresh folder; no run but the one that asks for it changes the repository, and none
// leaves a control character on standard output or error.
TEST_F(VetroProgram, EdgesOfTheCommandLineTheOutputAndTheRunTellTheTruth) {
    // What the run must have done to the repository: kept its bytes, replaced it by the trace, or
    // removed a part of the items.
    enum class After { Kept, ReplacedByTrace, FixedInPart };
    struct Row {
        const char* what;
        std::vector<std::wstring> arguments;  // "{repo}" stands for the repository's full name
        std::string repositoryBytes;
        bool withJournal;
        Delivery delivery;
        DWORD status;
        std::string message;  // in the last line of standard error, when not empty
        std::string output;   // on standard output, when not empty
        After after;
        std::vector<std::wstring> absent;  // names that must not exist after the run
    };
    // The controls are written as JSON escapes, so the file itself is valid and they come into
    // being when it is loaded. Printed raw, the first name would clear the screen, turn the text
    // red and break the row; the second would run backwards after the right-to-left override and
    // show as District.
    std::string hostile = Changed(sample, "\"name\": \"Week\"", "\"name\": \"\\u001b[2J\\u001b[31mWeek\\r\\nX\"");
    hostile = Changed(hostile, "\"name\": \"District\"", "\"name\": \"\\u202Etcirtsid\\u0000\"");
    // The dangling items are the first and the last of a million. The first sets off the Ctrl-C
    // almost at once, while nearly the whole scan is still to come, and the last must then not be
    // reported.
    const std::string large = ManyItemsText(store::kMaxRepositoryListEntries, {1, store::kMaxRepositoryListEntries});
    std::vector<size_t> everyItem(2000);
    // Positions count from 1, so the items 1 to 2000 are all dangling. That gives 2000 fixes,
    // enough for the signal to arrive between two of them.
    for (size_t n = 0; n < everyItem.size(); ++n) everyItem[n] = n + 1;
    const std::string fixes = ManyItemsText(everyItem.size(), everyItem);
    const std::string refused = "; nothing was run";
    const std::vector<Row> rows = {
        {"trace names the repository", {L"fix", L"--trace", L"{repo}", L"{repo}"}, sample, false, Delivery::Files, 2,
         "that is the repository ", "", After::Kept, {L"sales.json.journal"}},
        {"trace names the repository in another spelling", {L"fix", L"--trace", L".\\sales.json", L"{repo}"}, sample, false,
         Delivery::Files, 2, "that is the repository ", "", After::Kept, {L"sales.json.journal"}},
        {"trace names the journal", {L"scan", L"--trace", L"{repo}.journal", L"{repo}"}, sample, true, Delivery::Files, 2,
         "is kept for the journals of repositories" + refused, "", After::Kept, {}},
        {"trace names the journal, not made yet", {L"fix", L"--trace", L"SALES.JSON.journal", L"{repo}"}, sample, false,
         Delivery::Files, 2, "is kept for the journals of repositories" + refused, "", After::Kept, {L"sales.json.journal"}},
        {"trace names a save's temporary file", {L"scan", L"--trace", L"{repo}.1.vetro-tmp", L"{repo}"}, sample, false,
         Delivery::Files, 2, "is kept for the files a save of a repository makes" + refused, "", After::Kept,
         {L"sales.json.1.vetro-tmp"}},
        {"the repository named as the trace file", {L"scan", L"--trace", L"sales.json"}, sample, false, Delivery::Files, 2,
         "the file exists and no repository is given: was it meant as the repository?", "", After::Kept, {}},
        {"the attached form replaces it, on the built-in sample", {L"scan", L"--trace=sales.json"}, sample, false,
         Delivery::Files, 1, "", "Repository: the built-in sample", After::ReplacedByTrace, {}},
        {"names with terminal controls, in the table", {L"scan", L"{repo}"}, hostile, false, Delivery::Files, 1, "",
         "(<U+001B>[2J<U+001B>[31mWeek<U+000D><U+000A>X) refers", After::Kept, {}},
        {"names with terminal controls, in JSON", {L"scan", L"--json", L"{repo}"}, hostile, false, Delivery::Files, 1, "",
         "(\\u001b[2J\\u001b[31mWeek\\r\\nX) refers", After::Kept, {}},
        {"format characters and NUL, in the table", {L"scan", L"{repo}"}, hostile, false, Delivery::Files, 1, "",
         "(<U+202E>tcirtsid<U+0000>) refers", After::Kept, {}},
        {"a report into a full disk", {L"scan", L"--json", L"{repo}"}, sample, false, Delivery::FullOutput, 2,
         "vetro: Cannot write to standard output: ", "", After::Kept, {}},
        {"a report into a closed pipe", {L"scan", L"{repo}"}, sample, false, Delivery::ClosedOutput, 2,
         "vetro: Cannot write to standard output: ", "", After::Kept, {}},
        {"standard error on a full disk: a scan off a terminal writes nothing there, its report is whole",
         {L"scan", L"{repo}"}, sample, false, Delivery::FullErrors, 1, "", "3 problems found.\n", After::Kept, {}},
        {"Ctrl-C during a scan", {L"scan", L"{repo}"}, large, false, Delivery::CtrlCAtFirstProblem, 130,
         "vetro: interrupted during the scan of ", "", After::Kept, {}},
        {"Ctrl-C during a fix's first scan", {L"fix", L"{repo}"}, large, false, Delivery::CtrlCAtFirstProblem, 130,
         "vetro: interrupted during the scan of ", "", After::Kept, {}},
        {"Ctrl-C between two fixes", {L"fix", L"{repo}"}, fixes, false, Delivery::CtrlCAtFixes, 130,
         " of 2000 fixes; what they saved is written into ", "", After::FixedInPart, {}},
        {"a class that is no test collection", {L"scan", L"--collection", L"PLOV204618.cInvalidReference_Fix", L"{repo}"},
         sample, false, Delivery::Files, 2,
         "Cannot create the test collection PLOV204618.cInvalidReference_Fix: the class does not offer the test "
         "collection interface (ITestCollection)",
         "", After::Kept, {}},
        {"help asked the Windows way", {L"/?"}, sample, false, Delivery::Files, 0, "", "Usage: vetro scan", After::Kept, {}},
    };
    const std::string journalBefore = "{\"event\": \"earlier\"}\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        directory = FreshDirectory();
        repository = directory + L"\\sales.json";
        journal = repository + L".journal";
        WriteBytes(repository, row.repositoryBytes);
        if (row.withJournal) WriteBytes(journal, journalBefore);
        std::vector<std::wstring> arguments;
        // A copy, so that the placeholder can be filled in without changing the row. Only "{repo}"
        // itself, 6 characters, is replaced, and "{repo}.journal" becomes the full name of the
        // journal.
        for (std::wstring argument : row.arguments) {
            if (size_t at = argument.find(L"{repo}"); at != std::wstring::npos) argument.replace(at, 6, repository);
            arguments.push_back(argument);
        }

        ProgramRun run = Run(arguments, row.delivery);
        EXPECT_EQ(run.status, row.status) << run.err;
        std::vector<std::string> errorLines = Lines(run.err);
        if (!row.message.empty()) {
            // Stops the test here, because back() on an empty vector is undefined.
            ASSERT_FALSE(errorLines.empty());
            EXPECT_THAT(errorLines.back(), HasSubstr(row.message));
        }
        if (!row.output.empty()) {
            EXPECT_THAT(run.out, HasSubstr(row.output));
        }
        if (row.delivery == Delivery::CtrlCAtFirstProblem) {
            // An interrupted scan prints no report, so what it found so far is on the terminal
            // alone.
            EXPECT_EQ(run.out, "");
            EXPECT_THAT(run.err, HasSubstr(ProblemText(1, "Attribute 1")));
            EXPECT_THAT(run.err, Not(HasSubstr(ProblemText(1000000, "Attribute 1000000"))));
        }
        for (const std::string* text : {&run.out, &run.err}) {
            // The length 3 brings the NUL into the set of characters searched for; without it the
            // set would end after the carriage return. Names must therefore appear in their
            // written-out forms, such as <U+001B>.
            EXPECT_EQ(text->find_first_of(std::string("\x1b\r\0", 3)), std::string::npos);
            EXPECT_THAT(*text, Not(HasSubstr("\xE2\x80\xAE")));  // U+202E
        }
        const std::string after = ReadBytes(repository);
        if (row.after == After::Kept) {
            EXPECT_TRUE(after == row.repositoryBytes) << after.substr(0, 200);
        } else if (row.after == After::FixedInPart) {
            // The message's N of M: the file holds exactly what the N fixes left.
            ASSERT_FALSE(errorLines.empty());
            const std::string& last = errorLines.back();
            const size_t at = last.find("interrupted after ");
            ASSERT_NE(at, std::string::npos) << last;
            // The 18 is the length of "interrupted after ", so the number starts there, and stoul
            // stops at the first character that is no digit. A message of 37 of 2000 fixes would
            // require 1963 items in the file.
            const size_t applied = std::stoul(last.substr(at + 18));
            EXPECT_GT(applied, 0u);
            // With 0 or 2000 fixes applied the signal would have come before the first or after
            // the last, and the case between two fixes would not have been tested.
            EXPECT_LT(applied, 2000u);
            EXPECT_EQ(Stored().systemDimension.items.size(), 2000u - applied);
        } else {
            // The repository's file now holds the trace, since the attached form was taken at its
            // word and the built-in sample was scanned instead.
            EXPECT_THAT(after, HasSubstr("[cSystemHiearchy_Test][Function ITest_Execute] Function Enter\n"));
        }
        if (row.withJournal) {
            EXPECT_EQ(ReadBytes(journal), journalBefore);
        }
        for (const std::wstring& name : row.absent) EXPECT_FALSE(Exists(directory + L"\\" + name)) << Narrow(name);
    }
}

// Ctrl-C during an undo ends it as other interrupted runs end: its rewrite, once begun, is
// completed whole, then the run stops with status 130 and says what was done.
TEST_F(VetroProgram, CtrlCDuringAnUndoEndsItWithNothingHalfWritten) {
    ASSERT_EQ(Run({L"fix", repository}, Delivery::Files).status, 0u);
    SetEnvironmentVariableA("VETRO_TEST_POINT", "pause:before-rewrite:3000");
    // The journal is watched for the undo's own run entry; the entry of the fix before it names
    // the command "fix" and does not match. The pause set above holds the program before its
    // rewrite, so the Ctrl-C arrives when the undo is announced but not yet written.
    ProgramRun run = RunInterrupted({L"undo", repository}, "sales.json.journal", "\"command\": \"undo\"");
    SetEnvironmentVariableA("VETRO_TEST_POINT", nullptr);
    EXPECT_EQ(run.status, 130u) << run.err;
    EXPECT_THAT(run.err, HasSubstr("vetro: interrupted after the undo was written whole into " + text::ToUtf8(repository)));
    // The sample's exact bytes are back, which shows that the undo was finished in spite of the
    // signal and that it restored the layout along with the items.
    EXPECT_TRUE(ReadBytes(repository) == sample);
    const std::vector<std::string> lines = Lines(ReadBytes(journal));
    ASSERT_FALSE(lines.empty());
    // The last entry marks the end of a rewrite, so the journal agrees with the file and leaves no
    // undo open.
    EXPECT_EQ(json::Parse(lines.back()).Find("event")->text(), "written");
}

}  // namespace
}  // namespace plov::testing

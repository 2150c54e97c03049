// What a run of many files says at its end, from a table of outcomes: each file's status
// word and text, the summary's closing count line, the Problems and Fixed columns, and
// the run's exit status.
#include "run_summary.h"
#include "vetro_commands.h"

#include <gmock/gmock.h>

namespace {

using namespace plov::vetro;
using ::testing::HasSubstr;

// Builds the outcome of a file whose run started. The status decides whether it loaded: anything
// but kExitFailure does. An absent left means no count of remaining problems, which differs from a
// count of 0. Ran(L"a", 1, 3, 1, 2) is a file where 3 problems were found, 2 fixed and 1 left.
FileRun Ran(const wchar_t* name, int status, size_t problems = 0, std::optional<size_t> left = std::nullopt,
            size_t fixed = 0, std::wstring failure = std::wstring()) {
    FileRun file;
    file.name = name;
    file.started = true;
    file.outcome.status = status;
    file.outcome.loaded = status != kExitFailure;
    file.outcome.items = 30;
    file.outcome.problems = problems;
    file.outcome.problemsLeft = left;
    file.outcome.fixed = fixed;
    file.outcome.failure = std::move(failure);
    // The single test entry carries the file's whole problem count, so the two agree; a file that
    // failed to load has no test entries.
    if (file.outcome.loaded) file.outcome.tests.push_back(TestOutcome{L"id", L"test", false, problems, 0});
    return file;
}

// The problem count stays 0 here although the status is kExitProblems, so the number in the status
// text can come from unwritten alone.
FileRun Unwritten(const wchar_t* name, size_t unwritten) {
    FileRun file = Ran(name, kExitProblems);
    file.outcome.unwritten = unwritten;
    return file;
}

// Differs from Unwritten by the flag alone, which turns the advice to run vetro fix into the
// notice that the running fix will write the changes itself.
FileRun HeldByARunningFix(const wchar_t* name, size_t unwritten) {
    FileRun file = Unwritten(name, unwritten);
    file.outcome.unwrittenByRunningFix = true;
    return file;
}

// Leaves started and the outcome at their defaults, which is what sets a file that never got its
// turn apart from one that was interrupted while running.
FileRun NotRun(const wchar_t* name) {
    FileRun file;
    file.name = name;
    return file;
}

TEST(RunSummary, StatusesCountsAndExitStatusFollowTheOutcomes) {
    const RunKind scan{Options::Command::Scan, false}, fix{Options::Command::Fix, false}, undo{Options::Command::Undo, false};
    struct Row {
        const char* what;
        RunKind kind;
        std::vector<FileRun> files;
        // Goes to ExitStatusOf but not to SummaryText, so the interrupted and not run counts in
        // the closing line must come from the files themselves.
        bool interrupted;
        // Parallel to files: the loop below reads one entry for each file by index, so a shorter
        // list would be read past its end.
        std::vector<std::wstring> statuses;
        // A fix says "with problems left" where a scan or an undo says "with problems"; the
        // interrupted and not run counts are expected where there are such files.
        std::wstring closing;
        int exitStatus;
    };
    const std::vector<Row> rows = {
        {"clean and problems", scan, {Ran(L"a", 0), Ran(L"b", 1, 3)}, false, {L"clean", L"problems"},
         L"1 file clean, 1 with problems, 0 failed.", kExitProblems},
        {"a failure outweighs problems", scan, {Ran(L"a", 1, 3), Ran(L"b", 2, 0, std::nullopt, 0, L"Cannot read b")}, false,
         {L"problems", L"failed: Cannot read b"}, L"0 files clean, 1 with problems, 1 failed.", kExitFailure},
        {"a dead worker is a failure", fix,
         {Ran(L"a", 0, 2, 0, 2), Ran(L"b", 2, 0, std::nullopt, 0, L"the run ended before its report (exit status 99)")},
         false, {L"fixed", L"failed: the run ended before its report (exit status 99)"},
         L"1 file clean, 0 with problems left, 1 failed.", kExitFailure},
        {"problems left after a fix", fix, {Ran(L"a", 1, 3, 1, 2)}, false, {L"1 problem left"},
         L"0 files clean, 1 with problems left, 0 failed.", kExitProblems},
        {"interrupted is not failed, and files not run are counted apart", fix,
         {Ran(L"a", 0, 2, 0, 2), Ran(L"b", kExitInterrupted, 5, std::nullopt, 3), Ran(L"c", kExitInterrupted, 5),
          NotRun(L"d")},
         true, {L"fixed", L"interrupted: 3 fixes applied and written", L"interrupted", L"not run: interrupted before its turn"},
         L"1 file clean, 0 with problems left, 0 failed, 2 interrupted, 1 not run.", kExitInterrupted},
        {"an interrupt after every file ended still ends the run with 130", scan, {Ran(L"a", 0)}, true, {L"clean"},
         L"1 file clean, 0 with problems, 0 failed.", kExitInterrupted},
        {"undo counts the problems of the scan after the put-back", undo, {Ran(L"a", 1, 0, 3)}, false, {L"3 problems left"},
         L"0 files clean, 1 with problems, 0 failed.", kExitProblems},
        {"fixes saved and not written are problems the file holds", scan, {Unwritten(L"a", 4)}, false,
         {L"problems: the file holds 4 problems whose fixes are saved in its journal but not written; run vetro fix"},
         L"0 files clean, 1 with problems, 0 failed.", kExitProblems},
        {"fixes a running fix saved are its to write", scan, {HeldByARunningFix(L"a", 1)}, false,
         {L"problems: the file holds 1 problem whose fixes a vetro fix running now has saved in its journal; it writes "
          L"them into the file when it is done"},
         L"0 files clean, 1 with problems, 0 failed.", kExitProblems},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (size_t index = 0; index < row.files.size(); ++index)
            EXPECT_EQ(StatusText(row.files[index], row.kind), row.statuses[index]);
        const std::wstring text = SummaryText(row.files, row.kind, 2);
        // The newlines on both sides pin the whole line: without the first, "0 files clean" would
        // also match inside "10 files clean".
        EXPECT_THAT(text, HasSubstr(L"\n" + row.closing + L"\n"));
        EXPECT_EQ(ExitStatusOf(row.files, row.interrupted, false), row.exitStatus);
    }
    // The run's own output failing makes a clean run a failed one.
    EXPECT_EQ(ExitStatusOf({Ran(L"a", 0)}, false, true), kExitFailure);
}

TEST(RunSummary, TheProblemsColumnOfUndoIsTheScanAfterThePutBack) {
    const RunKind undo{Options::Command::Undo, false}, fix{Options::Command::Fix, false};
    // Problems is 0 and problemsLeft is 3, so the expected 3 shows which of the two an undo
    // reports.
    const FileRun undone = Ran(L"a", 1, 0, 3);
    EXPECT_EQ(ProblemsOf(undone, undo), std::optional<size_t>(3));
    // A fix reports the 4 problems it found, not the 1 it left.
    EXPECT_EQ(ProblemsOf(Ran(L"b", 1, 4, 1, 3), fix), std::optional<size_t>(4));
    // A file that failed has no count at all, which must not read as 0 problems.
    EXPECT_EQ(ProblemsOf(Ran(L"c", 2), fix), std::nullopt);
    const std::wstring text = SummaryText({undone, NotRun(L"z")}, undo, 1);
    EXPECT_THAT(text, HasSubstr(L"Summary of 2 files (undo, 1 file at a time):\n"));
    // The columns after the name are items, problems and fixed; an undo shows a dash for fixed,
    // not 0.
    EXPECT_THAT(text, HasSubstr(L"  a        30         3      -  3 problems left\n"));
    EXPECT_THAT(text, HasSubstr(L"  z         -         -      -  not run"));
    // The exit status is written as passed in, while the counts come from the files: the undone
    // file has status 1 and counts under problems, the other under notRun.
    EXPECT_EQ(SummaryJson({undone, NotRun(L"z")}, 130),
              "{\"files\": 2, \"clean\": 0, \"problems\": 1, \"failed\": 0, \"interrupted\": 0, \"notRun\": 1, \"exitStatus\": 130}");
}

// A failure text can quote bytes from a file or its name; a raw escape character in it would act
// on the terminal, so the summary must spell it out and leave the rest readable.
TEST(RunSummary, AFailureTextIsShownTerminalSafe) {
    const FileRun file = Ran(L"a", 2, 0, std::nullopt, 0, L"Cannot read x\x1b[2J.json");
    EXPECT_THAT(SummaryText({file}, {Options::Command::Scan, false}, 1), HasSubstr(L"failed: Cannot read x<U+001B>[2J.json"));
}

}  // namespace

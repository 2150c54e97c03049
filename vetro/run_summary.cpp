/*
 * Turns the outcomes of a run's files into its closing summary, as a table or as JSON, and into
 * one exit status. CountStatuses tallies the words StatusWord gives, so the table's last line and
 * the JSON count alike. StatusText words a table row at more length, and ProblemsOf decides
 * whether the row shows a number or a dash. No state is kept between calls: each result is built
 * from the arguments and returned.
 */
#include "run_summary.h"

#include "console.h"
#include "file_io.h"
#include "vetro_commands.h"
#include "count.h"

#include <algorithm>

namespace plov::vetro {

namespace {

using text::Count;

struct StatusCounts {
    size_t clean = 0, problems = 0, failed = 0, interrupted = 0, notRun = 0;
};

StatusCounts CountStatuses(const std::vector<FileRun>& files) {
    StatusCounts counts;
    for (const FileRun& file : files) {
        const std::wstring word = StatusWord(file);
        // These words must match StatusWord's exactly: one changed only there would fall through
        // to the last branch and be counted as failed.
        if (word == L"clean") ++counts.clean;
        else if (word == L"problems") ++counts.problems;
        else if (word == L"interrupted") ++counts.interrupted;
        else if (word == L"not run") ++counts.notRun;
        else ++counts.failed;
    }
    return counts;
}

}  // namespace

std::wstring StatusWord(const FileRun& file) {
    // Tested before the status, which says nothing about a file that never had its turn.
    if (!file.started) return L"not run";
    switch (file.outcome.status) {
    case kExitClean: return L"clean";
    case kExitProblems: return L"problems";
    case kExitInterrupted: return L"interrupted";
    default: return L"failed";
    }
}

std::wstring StatusText(const FileRun& file, const RunKind& kind) {
    const bool fix = kind.command == Options::Command::Fix && !kind.dryRun;
    const FileOutcome& outcome = file.outcome;
    if (!file.started) return L"not run: interrupted before its turn";
    switch (outcome.status) {
    // A dry run, or a fix run that applied nothing, ends as "clean" here.
    case kExitClean: return fix && outcome.fixed > 0 ? L"fixed" : L"clean";
    case kExitProblems:
        // The count of problems left wins over unwritten changes when an outcome has both.
        if (outcome.problemsLeft) return Count(*outcome.problemsLeft, L"problem left", L"problems left");
        if (outcome.unwritten > 0)
            return L"problems: " + UnwrittenFixesText(outcome, std::wstring());
        return L"problems";
    case kExitInterrupted:
        if (fix && outcome.fixed > 0) return L"interrupted: " + Count(outcome.fixed, L"fix", L"fixes") + L" applied and written";
        return L"interrupted";
    default: return outcome.failure.empty() ? L"failed" : L"failed: " + outcome.failure;
    }
}

std::optional<size_t> ProblemsOf(const FileRun& file, const RunKind& kind) {
    // No tests means no scan was kept, so the answer is none rather than a 0 that would read as a
    // clean file.
    if (file.outcome.tests.empty()) return std::nullopt;
    if (kind.command == Options::Command::Undo) return file.outcome.problemsLeft;
    return file.outcome.problems;
}

int ExitStatusOf(const std::vector<FileRun>& files, bool interrupted, bool runFailed) {
    bool failed = false, problems = false;
    for (const FileRun& file : files) {
        // One such file settles the result, even after a failed one: statuses of failure then
        // interrupted give kExitInterrupted.
        if (!file.started || file.outcome.status == kExitInterrupted) return kExitInterrupted;
        failed |= file.outcome.status != kExitClean && file.outcome.status != kExitProblems;
        problems |= file.outcome.status == kExitProblems;
    }
    if (interrupted) return kExitInterrupted;
    // Failure outranks problems: a clean, a problems and a failed file together give kExitFailure,
    // as does runFailed with all files clean.
    return failed || runFailed ? kExitFailure : problems ? kExitProblems : kExitClean;
}

std::wstring SummaryText(const std::vector<FileRun>& files, const RunKind& kind, size_t jobs) {
    const bool fix = kind.command == Options::Command::Fix;
    std::vector<std::vector<std::wstring>> rows = {{L"File", L"Items", L"Problems", L"Fixed", L"Status"}};
    for (const FileRun& file : files) {
        const std::optional<size_t> problems = ProblemsOf(file, kind);
        // Names and statuses are made terminal-safe before the widths are measured, so the padding
        // fits the text as printed.
        rows.push_back({TerminalSafe(file.name), file.outcome.loaded ? std::to_wstring(file.outcome.items) : L"-",
                        problems ? std::to_wstring(*problems) : L"-",
                        fix && problems ? std::to_wstring(file.outcome.fixed) : L"-", TerminalSafe(StatusText(file, kind))});
    }
    std::vector<size_t> widths(rows[0].size(), 0);
    // The heading row is measured too, so no cell is longer than its width and the subtractions
    // below cannot wrap around.
    for (const auto& row : rows)
        for (size_t column = 0; column < row.size(); ++column) widths[column] = std::max(widths[column], row[column].size());
    std::wstring text = L"\nSummary of " + Count(files.size(), L"file", L"files") + L" (" + CommandName(kind.command) +
                        L", " + Count(jobs, L"file", L"files") + L" at a time):\n";
    for (const auto& row : rows) {
        // Names are padded on the right, numbers on the left: "12" under "Problems" gets 6 blanks
        // after the 2 that part the columns. The status comes last, unpadded.
        std::wstring line = L"  " + row[0] + std::wstring(widths[0] - row[0].size(), L' ');
        for (size_t column = 1; column + 1 < row.size(); ++column)
            line += L"  " + std::wstring(widths[column] - row[column].size(), L' ') + row[column];
        line += L"  " + row.back();
        text += line + L"\n";
    }
    const StatusCounts counts = CountStatuses(files);
    std::wstring total = Count(counts.clean, L"file", L"files") + L" clean, " + std::to_wstring(counts.problems) +
                         (fix ? L" with problems left, " : L" with problems, ") + std::to_wstring(counts.failed) + L" failed";
    // Shown only when not zero, unlike the three counts before it.
    if (counts.interrupted > 0) total += L", " + std::to_wstring(counts.interrupted) + L" interrupted";
    if (counts.notRun > 0) total += L", " + std::to_wstring(counts.notRun) + L" not run";
    return text + total + L".\n";
}

std::string SummaryJson(const std::vector<FileRun>& files, int exitStatus) {
    const StatusCounts counts = CountStatuses(files);
    // Only fixed keys and numbers go in, so nothing needs escaping; exitStatus is the caller's,
    // not worked out from the counts.
    return "{\"files\": " + std::to_string(files.size()) + ", \"clean\": " + std::to_string(counts.clean) +
           ", \"problems\": " + std::to_string(counts.problems) + ", \"failed\": " + std::to_string(counts.failed) +
           ", \"interrupted\": " + std::to_string(counts.interrupted) + ", \"notRun\": " + std::to_string(counts.notRun) +
           ", \"exitStatus\": " + std::to_string(exitStatus) + "}";
}

}  // namespace plov::vetro

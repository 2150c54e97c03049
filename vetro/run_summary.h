// What a run of many files says at its end: a file's status word and text, the summary
// table and its closing count, the JSON summary, and the run's exit status; all made from
// the files' outcomes alone.
#pragma once

#include "command_line.h"
#include "file_outcome.h"

#include <optional>
#include <string>
#include <vector>

namespace plov::vetro {

// One file of a run of many, as its end shows it.
struct FileRun {
    std::wstring name;
    bool started = false;  // false: the run was interrupted before the file's turn
    FileOutcome outcome;
};

struct RunKind {
    Options::Command command = Options::Command::Scan;
    bool dryRun = false;
};

// "clean", "problems", "failed", "interrupted", "not run".
std::wstring StatusWord(const FileRun& file);
// What the summary's Status column says: "fixed", "3 problems left", "failed: <why>", ...
std::wstring StatusText(const FileRun& file, const RunKind& kind);
// The problems the first scan found (undo: the scan after the items were put back); none
// when the file was not scanned.
std::optional<size_t> ProblemsOf(const FileRun& file, const RunKind& kind);

// 130 when interrupted (any file interrupted or not run, or interrupted is set), else 2
// when any failed or the run's own output failed, else 1 when any has problems, else 0.
int ExitStatusOf(const std::vector<FileRun>& files, bool interrupted, bool runFailed);

// The table that ends the run, with its heading and closing count line, names made
// terminal-safe.
std::wstring SummaryText(const std::vector<FileRun>& files, const RunKind& kind, size_t jobs);
// {"files", "clean", "problems", "failed", "interrupted", "notRun", "exitStatus"}.
std::string SummaryJson(const std::vector<FileRun>& files, int exitStatus);

}  // namespace plov::vetro

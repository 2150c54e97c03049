// What a run of many files and its worker processes say to one another, a line each way
// at a time. A worker is this program started as "vetro.exe --worker STOP": its standard
// input brings requests, its standard output takes back messages, and STOP is an event
// whose setting is an interrupt. For each request (one file's run) it answers any number
// of "loaded N" lines (the file is read: N items) and then one "outcome OUTCOME" line (the
// outcome's wire form). It ends when its standard input ends.
#pragma once

#include "command_line.h"
#include "file_outcome.h"

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace plov::vetro {

constexpr const wchar_t* kWorkerOption = L"--worker";

// One file's run for a worker: what of the command line it needs, the file, and the
// handles (values in the worker's own process) its report and messages go to.
struct WorkerRequest {
    Options::Command command = Options::Command::Scan;
    std::wstring collection;
    bool json = false;
    bool dryRun = false;
    std::optional<std::string> undoRun;
    std::wstring path;
    std::optional<std::wstring> traceFile;
    // The trace was named attached (--trace=FILE).
    bool traceFileAttached = false;
    unsigned long long out = 0;
    unsigned long long err = 0;
    unsigned long long junit = 0;  // where its JUnit test cases go; 0 without --junit

    // The options of a run of the one file alone.
    Options AsOptions() const;
};

// Both as one line of ASCII, without its line break; RequestFromWire raises a Failure for
// a line of another form.
std::string RequestWire(const WorkerRequest& request);
WorkerRequest RequestFromWire(std::string_view line);

// The lines both sides read and write on their pipes: a line without its break, read
// through `pending` (what came after the last line); false at the pipe's end or on a
// failure.
bool ReadLineFrom(HANDLE pipe, std::string& pending, std::string& line);
// The line and its break, whole; false when it could not be written.
bool WriteLineTo(HANDLE pipe, std::string_view line);

// A worker's message lines.
std::string LoadedLine(size_t items);
std::string OutcomeLine(const FileOutcome& outcome);

struct WorkerMessage {
    enum class Kind { Loaded, Outcome } kind = Kind::Loaded;
    size_t items = 0;
    FileOutcome outcome;
};
// Raises a Failure for a line of another form.
WorkerMessage MessageFromWire(std::string_view line);

}  // namespace plov::vetro

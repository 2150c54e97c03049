// The command line of vetro.
#pragma once

#include "file_list.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace plov::vetro {

struct Options {
    enum class Command { Scan, Fix, Undo, Help, Version };

    Command command = Command::Help;
    std::optional<std::wstring> repository;  // the one file of a run of one; none: the built-in sample
    std::vector<std::wstring> paths;         // every PATH as given: files and folders
    std::wstring collection;
    std::optional<std::wstring> traceFile;
    // Given as --trace=FILE: only then may a run on the built-in sample replace an
    // existing file, which "--trace FILE" with no repository more likely meant to name.
    bool traceFileAttached = false;
    bool json = false;
    bool dryRun = false;
    bool quiet = false;  // -q: the summary and the failures only
    bool listRuns = false;  // undo --list
    std::optional<std::string> undoRun;  // undo: the run to undo; none: the last fix
    std::optional<unsigned> jobs;        // -j N: files run at once; none: one per processor
    std::optional<std::wstring> junitFile;
    bool junitFileAttached = false;  // --junit=FILE: an existing file that is no report may be replaced
    std::optional<Shard> shard;  // --shard K/N: only the files of that share
};

class UsageError : public std::exception {
public:
    explicit UsageError(std::wstring message) : m_message(std::move(message)) {}
    const std::wstring& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return "usage error"; }

private:
    std::wstring m_message;
};

constexpr unsigned kMostJobs = 64;

// "scan", "fix", "undo" (and "help", "version"): the command as the command line names it.
const wchar_t* CommandName(Options::Command command) noexcept;

// The arguments after the program name. Raises UsageError.
Options ParseCommandLine(const std::vector<std::wstring>& arguments);

std::wstring UsageText();
std::wstring VersionText();

}  // namespace plov::vetro

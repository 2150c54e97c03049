// A run of many repository files in one process: each file on a thread of its own, which
// is a single-threaded apartment of its own with its own test collection and host
// components; each file's report whole, in the order the files were given; a summary, the
// run's exit status, and a JUnit report on request. See docs/vetro.md, "Many files".
#pragma once

#include "command_line.h"
#include "console.h"
#include "run_summary.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plov::vetro {

// A run of many files: more than one PATH, a folder, or --junit (which needs what each
// file's run came to). Otherwise RunVetro runs the one file as it always has.
bool RunsAsMany(const Options& options);

int RunMany(const Options& options, const Output& out, const Output& errors);

// One file of the run: the name shown (as given, or FOLDER\NAME for a folder's file) and
// the name it is opened by.
struct ListedFile {
    std::wstring name;
    std::wstring path;
};

struct FileList {
    std::vector<ListedFile> files;
    std::vector<std::wstring> notes;  // a file named twice, a folder with no repository file
};

// The files the paths stand for, each once: a folder stands for the *.json files directly
// in it, sorted by name, the journals and vetro's temporary files left out; a file reached
// by a second name (another spelling, a link) is kept under its first.
FileList ListFiles(const std::vector<std::wstring>& paths);

// The trace file of the n-th (1-based) of several files: "nightly.log" for the 2nd,
// "stock.json", is "nightly.2.stock.log".
std::wstring TraceFileOf(const std::wstring& traceFile, size_t position, const std::wstring& repository);

// What the memory of a file in flight is reckoned at (a scan or fix keeps the file's
// repository, its records and the host's copy of them, a multiple of the file's size),
// and how much may be in flight at once: a file that does not fit beside those running
// waits for them, and one larger than the budget runs alone.
constexpr uint64_t kMemoryPerFileByte = 24;
constexpr uint64_t kMemoryPerFile = 16u << 20;
constexpr uint64_t kMemoryBudget = 2000ull << 20;
uint64_t ReckonedMemory(uint64_t fileBytes) noexcept;

}  // namespace plov::vetro

// A run of many repository files: each file run as a run of it alone would run it, in up
// to -j worker processes of this program (worker_pool.h), each a process of its own with
// its own plug-in, host components and address space; each file's report whole, in the
// order the files were given; a summary, the run's exit status, and a JUnit report on
// request. A run of one file (--junit, or a folder of one) runs it in this process. See
// docs/vetro.md, "Many files".
#pragma once

#include "command_line.h"
#include "console.h"

#include <cstdint>

namespace plov::vetro {

// A run of many files: more than one PATH, a folder, or --junit (which needs what each
// file's run came to). Otherwise RunVetro runs the one file as it always has.
bool RunsAsMany(const Options& options);

int RunMany(const Options& options, const Output& out, const Output& errors);

// What the memory of a file in flight is reckoned at (a scan or fix keeps the file's
// repository, its records and the host's copy of them, a multiple of the file's size): a
// file that does not fit in the machine's budget (MachineMemoryBudget) beside those
// running waits for them, and one larger than the budget runs alone.
constexpr uint64_t kMemoryPerFileByte = 24;
constexpr uint64_t kMemoryPerFile = 16u << 20;
uint64_t ReckonedMemory(uint64_t fileBytes) noexcept;

}  // namespace plov::vetro

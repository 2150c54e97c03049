// The commands of vetro: scan and fix, with the program's exit status.
#pragma once

#include "command_line.h"
#include "console.h"
#include "file_outcome.h"

namespace plov::vetro {

constexpr int kExitClean = 0;     // nothing found (fix: nothing left)
constexpr int kExitProblems = 1;  // problems found (fix: problems left)
constexpr int kExitFailure = 2;   // the run itself failed
constexpr int kExitInterrupted = 130;  // stopped by Ctrl-C or the console's close

int RunVetro(const Options& options, const Output& out, const Output& errors);

// The run of options.repository (the built-in sample when none) alone, as RunVetro runs
// it, on the calling thread in a single-threaded apartment made for the run (plug-ins are
// registered for the apartment threading model; the plug-in keeps its module state per
// apartment): the host's components are registered there for the run's length. Its
// failures are written to errors and end in the outcome's status.
FileOutcome RunFile(const Options& options, const Output& out, const Output& errors, const RunContext& context);

}  // namespace plov::vetro

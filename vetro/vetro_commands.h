// The commands of vetro: scan and fix, with the program's exit status.
#pragma once

#include "command_line.h"
#include "console.h"

namespace vetro::console {

constexpr int kExitClean = 0;     // nothing found (fix: nothing left)
constexpr int kExitProblems = 1;  // problems found (fix: problems left)
constexpr int kExitFailure = 2;   // the run itself failed
constexpr int kExitInterrupted = 130;  // stopped by Ctrl-C or the console's close

int RunVetro(const Options& options, const Output& out, const Output& errors);

}  // namespace vetro::console

// Ctrl-C, Ctrl-Break and the console's close: noted, not acted on at once, so that a save
// or a journal append in progress always completes; the run asks between its steps.
#pragma once

namespace plov::vetro {

// Installs the console control handler; once per process.
void InstallInterruptHandler() noexcept;
bool InterruptRequested() noexcept;

}  // namespace plov::vetro

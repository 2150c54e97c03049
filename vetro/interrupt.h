// Ctrl-C, Ctrl-Break and the console's close: noted, not acted on at once, so that a save
// or a journal append in progress always completes; the run asks between its steps. A
// worker process also stops when the run that started it sets its stop event: a Ctrl-C
// that reached the parent alone is passed on that way.
#pragma once

#include <windows.h>

namespace plov::vetro {

// Installs the console control handler; once per process.
void InstallInterruptHandler() noexcept;
bool InterruptRequested() noexcept;
// Notes an interrupt as Ctrl-C would.
void RequestInterrupt() noexcept;
// From now on, the event's being set is an interrupt (a thread waits for it). The event
// is the caller's and stays open for the process's life. False when no thread could be
// made to wait for it.
bool InterruptOnEvent(HANDLE event) noexcept;

}  // namespace plov::vetro

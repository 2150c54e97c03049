#include "interrupt.h"

#include <windows.h>

namespace plov::vetro {

namespace {

volatile LONG g_interrupted = 0;

BOOL WINAPI OnConsoleControl(DWORD) noexcept {
    InterlockedExchange(&g_interrupted, 1);
    // Handled: the process is not ended under a save in progress.
    return TRUE;
}

}  // namespace

void InstallInterruptHandler() noexcept { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool InterruptRequested() noexcept { return InterlockedCompareExchange(&g_interrupted, 0, 0) != 0; }

}  // namespace plov::vetro

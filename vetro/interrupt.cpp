#include "interrupt.h"

namespace plov::vetro {

namespace {

volatile LONG g_interrupted = 0;

BOOL WINAPI OnConsoleControl(DWORD) noexcept {
    InterlockedExchange(&g_interrupted, 1);
    // Handled: the process is not ended under a save in progress.
    return TRUE;
}

DWORD WINAPI WatchEvent(void* event) noexcept {
    if (WaitForSingleObject(static_cast<HANDLE>(event), INFINITE) == WAIT_OBJECT_0) RequestInterrupt();
    return 0;
}

}  // namespace

void InstallInterruptHandler() noexcept { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool InterruptRequested() noexcept { return InterlockedCompareExchange(&g_interrupted, 0, 0) != 0; }

void RequestInterrupt() noexcept { InterlockedExchange(&g_interrupted, 1); }

bool InterruptOnEvent(HANDLE event) noexcept {
    // The watcher lives as long as the process: it holds no resource but its stack.
    HANDLE thread = CreateThread(nullptr, 64 * 1024, WatchEvent, event, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) return false;
    CloseHandle(thread);
    return true;
}

}  // namespace plov::vetro

#include "interrupt.h"

#include <atomic>

namespace plov::vetro {

namespace {

// Asked after every item of a walk: a load, not an interlocked exchange.
std::atomic<bool> g_interrupted{false};

BOOL WINAPI OnConsoleControl(DWORD) noexcept {
    g_interrupted.store(true);
    // Handled: the process is not ended under a save in progress.
    return TRUE;
}

DWORD WINAPI WatchEvent(void* event) noexcept {
    if (WaitForSingleObject(static_cast<HANDLE>(event), INFINITE) == WAIT_OBJECT_0) RequestInterrupt();
    return 0;
}

}  // namespace

void InstallInterruptHandler() noexcept { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool InterruptRequested() noexcept { return g_interrupted.load(std::memory_order_acquire); }

void RequestInterrupt() noexcept { g_interrupted.store(true); }

bool InterruptOnEvent(HANDLE event) noexcept {
    // The watcher lives as long as the process: it holds no resource but its stack.
    HANDLE thread = CreateThread(nullptr, 64 * 1024, WatchEvent, event, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) return false;
    CloseHandle(thread);
    return true;
}

}  // namespace plov::vetro

// A body run on a thread of its own. Running out of handles, memory or threads is then the
// failure of what needed the thread, never the end of the program nor a body silently not
// run: Wine ends a new thread before its body runs when it cannot give the thread its
// pipes to the server, which a plain std::thread cannot tell from a body that ran.
#pragma once

#include "failure.h"

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

namespace plov {

class Thread {
public:
    // Raises a Failure, naming what the thread was for, when the thread cannot be made.
    Thread(const wchar_t* what, std::function<void()> body);
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();  // waits for the thread's end

    // Whether the thread has ended, its body run or not.
    bool Ended() const noexcept;
    // Waits for the thread's end; raises a Failure when its body did not run to its end
    // (the body's own failure, or the system's ending of the thread before it ran).
    void Join();

private:
    static DWORD WINAPI RunBody(void* parameter) noexcept;

    // The thread reads and sets these while it runs; the owner, which outlives it (its
    // destructor waits for the thread's end), after it has ended.
    std::function<void()> m_body;
    std::atomic<bool> m_finished{false};
    Failure m_failure;
    HANDLE m_handle = nullptr;
    std::wstring m_what;
};

// Starts and ends one thread while the process still has its file descriptors. Under Wine
// a thread's first end makes the C library below load its unwinder; when descriptors have
// run out by then, that load fails and the library ends the whole process.
void PrepareThreadEnds() noexcept;

}  // namespace plov

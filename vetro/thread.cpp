/*
 * Runs a function on a Windows thread and brings its failure to whoever joins it. The constructor
 * starts the thread on state that both sides share, RunBody calls the function there and keeps
 * what it throws, and Join waits for the end and throws that again in the caller's thread.
 */
#include "thread.h"

#include "file_io.h"

#include <atomic>

namespace plov::vetro {

struct Thread::Shared {
    std::function<void()> body;
    std::atomic<bool> finished{false};
    Failure failure;
};

DWORD WINAPI Thread::RunBody(void* parameter) noexcept {
    // The thread's own reference: the owner may give up its share first.
    const std::shared_ptr<Thread::Shared> shared(std::move(*static_cast<std::shared_ptr<Thread::Shared>*>(parameter)));
    delete static_cast<std::shared_ptr<Thread::Shared>*>(parameter);
    try {
        shared->body();
    } catch (...) {
        shared->failure = CurrentFailure();
    }
    // Set last, on success and failure alike: still false after the wait means that the thread
    // never got through RunBody.
    shared->finished = true;
    return 0;
}

Thread::Thread(const wchar_t* what, std::function<void()> body) : m_shared(std::make_shared<Shared>()), m_what(what) {
    m_shared->body = std::move(body);
    // CreateThread passes one plain pointer, so a heap copy of the shared_ptr goes through it;
    // RunBody deletes the copy, or the constructor does where no thread was made.
    auto* handed = new std::shared_ptr<Shared>(m_shared);
    m_handle = CreateThread(nullptr, 0, RunBody, handed, 0, nullptr);
    if (!m_handle) {
        // Read before the delete, which may change the last error.
        const DWORD error = GetLastError();
        delete handed;
        throw Failure(HRESULT_FROM_WIN32(error), L"vetro", L"Cannot start a thread " + m_what + L": " + Win32Reason(error));
    }
}

Thread::~Thread() {
    if (!m_handle) return;
    WaitForSingleObject(m_handle, INFINITE);
    CloseHandle(m_handle);
}

bool Thread::Ended() const noexcept { return WaitForSingleObject(m_handle, 0) == WAIT_OBJECT_0; }

void Thread::Join() {
    WaitForSingleObject(m_handle, INFINITE);
    if (m_shared->failure.pending()) throw m_shared->failure;
    if (!m_shared->finished)
        throw Failure(E_OUTOFMEMORY, L"vetro",
                      L"The thread " + m_what +
                          L" was ended before it ran: the program has run out of handles, memory or threads");
}

void PrepareThreadEnds() noexcept {
    try {
        Thread(L"", [] {}).Join();
    } catch (const Failure&) {
        // Nothing to prepare where no thread can be made; the run says so where it needs one.
    }
}

}  // namespace plov::vetro

#include "thread.h"

namespace plov {

DWORD WINAPI Thread::RunBody(void* parameter) noexcept {
    Thread& thread = *static_cast<Thread*>(parameter);
    try {
        thread.m_body();
    } catch (...) {
        thread.m_failure = CurrentFailure();
    }
    thread.m_finished = true;
    return 0;
}

Thread::Thread(const wchar_t* what, std::function<void()> body) : m_body(std::move(body)), m_what(what) {
    m_handle = CreateThread(nullptr, 0, RunBody, this, 0, nullptr);
    if (!m_handle) {
        const DWORD error = GetLastError();
        throw Failure(HRESULT_FROM_WIN32(error), L"vetro",
                      L"Cannot start a thread " + m_what + L": " + Win32Reason(error));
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
    if (m_failure.pending()) throw m_failure;
    if (!m_finished)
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

}  // namespace plov

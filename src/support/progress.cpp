/*
 * Sends one event to the host's log and folds the outcome into a ResultCode; both entry points
 * turn down a null log first.
 */
#include "progress.h"

#include "thread_state.h"

namespace plov {

namespace {

ResultCode Outcome(HRESULT hr) noexcept {
    if (FAILED(hr)) {
        // Drops the thread's COM error object, so that a later caller cannot take this failure's
        // details for its own.
        SetErrorInfo(0, nullptr);
        return rcFailure;
    }
    return rcSuccess;
}

}  // namespace

ResultCode ReportProgress(TestLog* log, long kind, std::wstring_view text) noexcept {
    if (!log) return rcFailure;
    HRESULT hr = E_OUTOFMEMORY;
    try {
        ReusedBstr::Lease event = CurrentThread().eventText.Lend(text.data(), text.size());
        hr = log->LogEvent(kind, event.get());
    } catch (...) {
        return rcFailure;
    }
    return Outcome(hr);
}

ResultCode ReportProgressBstr(TestLog* log, long kind, BSTR text) noexcept {
    if (!log) return rcFailure;
    return Outcome(log->LogEvent(kind, text));
}

}  // namespace plov

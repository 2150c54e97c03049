// FunctionTrace: the frame of every traced member. It writes the Enter line, runs the
// body, turns a failure raised in the body into one "Error found: " line, writes the
// Leave line. A failure while writing one of its own lines is not caught again: it
// leaves the member as a failing HRESULT with error information for the caller.
#pragma once

#include "failure.h"

#include <string_view>
#include <utility>

namespace plov {

// The labels of a traced member's lines; both name texts of static storage.
struct TraceLabels {
    const wchar_t* classLabel;
    const wchar_t* procedureLabel;
};

constexpr long kTraceLevel = 32;
constexpr const wchar_t* kEnterFormat = L"[%1][%2] Function Enter";
constexpr const wchar_t* kLeaveFormat = L"[%1][%2] Function Leave";

// Sends one line to the thread's logging service; raises when there is none or it fails.
void WriteTraceLine(const TraceLabels& labels, std::wstring_view format);

// The "Error found: " line of a handled failure.
std::wstring ErrorFoundLine(const Failure& failure);

// Runs body inside the frame. The body reports its result through variables of the
// caller, so that the error path returns whatever the body had set so far. beforeLeave
// runs on every way out, the error path included, just before the Leave line.
template <class Body, class BeforeLeave>
HRESULT FunctionTrace(const TraceLabels& labels, Body&& body, BeforeLeave&& beforeLeave) noexcept {
    try {
        SetErrorInfo(0, nullptr);
        try {
            WriteTraceLine(labels, kEnterFormat);
            body();
        } catch (...) {
            Failure failure = CurrentFailure();
            WriteTraceLine(labels, ErrorFoundLine(failure));
        }
        beforeLeave();
        WriteTraceLine(labels, kLeaveFormat);
        return S_OK;
    } catch (...) {
        return CurrentFailure().ReportToCaller();
    }
}

template <class Body>
HRESULT FunctionTrace(const TraceLabels& labels, Body&& body) noexcept {
    return FunctionTrace(labels, std::forward<Body>(body), [] {});
}

}  // namespace plov

#include "progress.h"

namespace plov {

ResultCode ReportProgress(TestLog* log, long kind, const std::wstring& text) noexcept {
    if (!log) return rcFailure;
    BSTR event = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!event) return rcFailure;
    HRESULT hr = log->LogEvent(kind, event);
    SysFreeString(event);
    if (FAILED(hr)) {
        SetErrorInfo(0, nullptr);
        return rcFailure;
    }
    return rcSuccess;
}

}  // namespace plov

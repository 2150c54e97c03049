// Stand-in for the maker's LoggingService: keeps every trace line it receives, with
// "%1" and "%2" replaced by the two labels, and can be told to fail.
#pragma once

#include "named_dispatch.h"

#include "brantel_services.h"

#include <string>
#include <vector>

namespace vetro::platform {

struct TraceCall {
    long level;
    std::wstring format;
    std::vector<std::wstring> arguments;
    std::wstring line;  // format with %1 and %2 replaced
};

class LoggingServiceStandIn final : public NamedDispatchObject<ILoggingService> {
public:
    // ILoggingService
    STDMETHODIMP Trace(long level, BSTR* format, SAFEARRAY** args) override;
    STDMETHODIMP Initialize(BSTR applicationName, long reserved) override;

    const std::vector<TraceCall>& calls() const noexcept { return m_calls; }
    std::vector<std::wstring> lines() const;
    const std::vector<std::pair<std::wstring, long>>& initializations() const noexcept { return m_initializations; }
    void clear() noexcept { m_calls.clear(); }
    // Counts trace calls without keeping them, for long runs.
    void DiscardLines(bool discard) noexcept { m_discard = discard; }

    // Fault seams. A failing call records nothing.
    void FailTraceCall(size_t callNumber, HRESULT hr = E_FAIL);  // 0-based, counted over all calls
    void FailAllTraces(HRESULT hr = E_FAIL) noexcept { m_failAll = hr; }
    void FailInitialize(HRESULT hr = E_FAIL) noexcept { m_failInitialize = hr; }

protected:
    const std::vector<DispatchMember>& Members() const override;
    HRESULT InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) override;

private:
    std::vector<TraceCall> m_calls;
    std::vector<std::pair<std::wstring, long>> m_initializations;
    std::vector<std::pair<size_t, HRESULT>> m_failingCalls;
    size_t m_callCount = 0;
    HRESULT m_failAll = S_OK;
    HRESULT m_failInitialize = S_OK;
    bool m_discard = false;
};

// Replaces %1 and %2 in format by the first two texts.
std::wstring FormatTraceLine(const std::wstring& format, const std::vector<std::wstring>& arguments);

}  // namespace vetro::platform

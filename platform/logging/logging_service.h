// Stand-in for the maker's LoggingService: keeps every trace line it receives, with
// "%1" and "%2" replaced by the two labels, or appends each to a file, and can be told to
// fail. Like the service it stands for, Trace takes only the level 32 and a label array of
// one dimension of VARIANT, bounds 0 to 1, both elements text; it refuses anything else
// with an automation error (5 for the level, 9 for the bounds, 13 for the types).
#pragma once

#include "named_dispatch.h"
#include "standin_support.h"

#include "brantel_services.h"

#include <string>
#include <vector>

namespace plov::platform {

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
    // From now on every line goes to the end of this file (UTF-8, one line each, the file
    // made when missing) instead of memory, so that other processes can read it. A line
    // that cannot be written fails its Trace call.
    void AppendLinesTo(std::wstring filePath) { m_lineFile = std::move(filePath); }

    // Fault seams. A failing call records nothing.
    void FailTraceCall(size_t callNumber, HRESULT hr = E_FAIL);  // 0-based, counted over all calls
    void FailAllTraces(HRESULT hr = E_FAIL) noexcept { m_failAll = hr; }
    void FailInitialize(HRESULT hr = E_FAIL) noexcept { m_failInitialize = hr; }
    // Trace and Initialize are also planned and counted here as "LoggingService.Trace" and
    // "LoggingService.Initialize"; a planned failure records nothing either.
    FaultPlan& faults() noexcept { return m_faults; }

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
    std::wstring m_lineFile;
    FaultPlan m_faults;
};

// Appends line and a line break to the file at path as UTF-8; raises a Failure that names
// the file.
void AppendLineToFile(const std::wstring& path, const std::wstring& line);

// Replaces %1 and %2 in format by the first two texts.
std::wstring FormatTraceLine(const std::wstring& format, const std::vector<std::wstring>& arguments);

}  // namespace plov::platform

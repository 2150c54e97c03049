#include "logging_service.h"

#include "late_binding.h"
#include "utf8.h"

namespace plov::platform {

std::wstring FormatTraceLine(const std::wstring& format, const std::vector<std::wstring>& arguments) {
    std::wstring line;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == L'%' && i + 1 < format.size() && (format[i + 1] == L'1' || format[i + 1] == L'2')) {
            size_t index = format[i + 1] - L'1';
            if (index < arguments.size()) line += arguments[index];
            ++i;
        } else {
            line += format[i];
        }
    }
    return line;
}

void AppendLineToFile(const std::wstring& path, const std::wstring& line) {
    const std::string utf8 = text::ToUtf8(line + L"\r\n");
    // Append-only access: several services, also in other processes, may share the file,
    // and each line goes to its end in one write.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        throw Failure(hr, L"LoggingService", L"Cannot open the trace file " + path + L": " + SystemMessage(hr));
    }
    DWORD written = 0;
    BOOL wrote = WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    DWORD error = GetLastError();
    CloseHandle(file);
    if (!wrote || written != utf8.size()) {
        HRESULT hr = wrote ? E_FAIL : HRESULT_FROM_WIN32(error);
        throw Failure(hr, L"LoggingService", L"Cannot write the trace file " + path + L": " + SystemMessage(hr));
    }
}

namespace {

constexpr const wchar_t* kSource = L"LoggingService";
// The one level the service takes trace lines at.
constexpr long kFunctionTraceLevel = 32;

// The array's elements, locked while this lives.
class LockedElements {
public:
    explicit LockedElements(SAFEARRAY* array) : m_array(array) {
        Check(SafeArrayAccessData(m_array, reinterpret_cast<void**>(&m_elements)));
    }
    LockedElements(const LockedElements&) = delete;
    LockedElements& operator=(const LockedElements&) = delete;
    ~LockedElements() { SafeArrayUnaccessData(m_array); }
    const VARIANT& operator[](size_t index) const noexcept { return m_elements[index]; }

private:
    SAFEARRAY* m_array;
    VARIANT* m_elements = nullptr;
};

// The labels of a trace line exactly as the service takes them: one dimension of VARIANT,
// bounds 0 to 1, each element text. The service reads elements 0 and 1; anything else
// would fail its every line, so it is refused here too, with the error a script user sees.
// The texts are copied only when keep is set: a service that discards its lines checks
// them all the same, at no cost worth counting.
std::vector<std::wstring> CheckedLabels(SAFEARRAY* array, bool keep) {
    if (!array) RaiseAutomationError(kErrInvalidCall, kSource);
    VARTYPE elementType = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(array, &elementType)) || elementType != VT_VARIANT)
        RaiseAutomationError(kErrTypeMismatch, kSource);
    if (SafeArrayGetDim(array) != 1 || array->rgsabound[0].lLbound != 0 || array->rgsabound[0].cElements != 2)
        RaiseAutomationError(kErrSubscript, kSource);
    LockedElements elements(array);
    std::vector<std::wstring> labels;
    for (size_t index = 0; index < 2; ++index) {
        if (V_VT(&elements[index]) != VT_BSTR) RaiseAutomationError(kErrTypeMismatch, kSource);
        if (keep) labels.emplace_back(V_BSTR(&elements[index]), SysStringLen(V_BSTR(&elements[index])));
    }
    return labels;
}

}  // namespace

STDMETHODIMP LoggingServiceStandIn::Trace(long level, BSTR* format, SAFEARRAY** args) {
    size_t callNumber = m_callCount++;
    HRESULT planned = Guard([&] { m_faults.Hit(L"LoggingService.Trace"); });
    if (FAILED(planned)) return planned;
    if (FAILED(m_failAll)) return Failure(m_failAll, L"LoggingService", L"Trace refused").ReportToCaller();
    for (const auto& [number, hr] : m_failingCalls) {
        if (number == callNumber) return Failure(hr, L"LoggingService", L"Trace refused").ReportToCaller();
    }
    if (!format || !args) return E_POINTER;
    return Guard([&] {
        if (level != kFunctionTraceLevel) RaiseAutomationError(kErrInvalidCall, kSource);
        std::vector<std::wstring> labels = CheckedLabels(*args, !m_discard);
        if (m_discard) return;
        TraceCall call{level, std::wstring(*format ? *format : L"", SysStringLen(*format)), std::move(labels), {}};
        call.line = FormatTraceLine(call.format, call.arguments);
        if (!m_lineFile.empty()) {
            AppendLineToFile(m_lineFile, call.line);
            return;
        }
        m_calls.push_back(std::move(call));
    });
}

STDMETHODIMP LoggingServiceStandIn::Initialize(BSTR applicationName, long reserved) {
    HRESULT planned = Guard([&] { m_faults.Hit(L"LoggingService.Initialize"); });
    if (FAILED(planned)) return planned;
    if (FAILED(m_failInitialize)) return Failure(m_failInitialize, L"LoggingService", L"Initialize refused").ReportToCaller();
    m_initializations.emplace_back(std::wstring(applicationName ? applicationName : L"", SysStringLen(applicationName)),
                                   reserved);
    return S_OK;
}

std::vector<std::wstring> LoggingServiceStandIn::lines() const {
    std::vector<std::wstring> result;
    for (const TraceCall& call : m_calls) result.push_back(call.line);
    return result;
}

void LoggingServiceStandIn::FailTraceCall(size_t callNumber, HRESULT hr) { m_failingCalls.emplace_back(callNumber, hr); }

const std::vector<DispatchMember>& LoggingServiceStandIn::Members() const {
    static const std::vector<DispatchMember> members = {{L"Trace", 1}, {L"Initialize", 2}};
    return members;
}

HRESULT LoggingServiceStandIn::InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant&) {
    if ((id == 1 || id == 2) && !(kind & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (id == 2) {
        if (params.cArgs != 2) return DISP_E_BADPARAMCOUNT;
        Bstr name = ToBstr(*ArgumentAt(&params, 0));
        return Initialize(name.get(), ToLong(*ArgumentAt(&params, 1)));
    }
    if (id == 1) {
        if (params.cArgs != 3) return DISP_E_BADPARAMCOUNT;
        Bstr format = ToBstr(*ArgumentAt(&params, 1));
        const VARIANT* args = ArgumentAt(&params, 2);
        SAFEARRAY* array = nullptr;
        if (V_VT(args) == (VT_ARRAY | VT_VARIANT)) array = V_ARRAY(args);
        else if (V_VT(args) == (VT_ARRAY | VT_VARIANT | VT_BYREF)) array = *V_ARRAYREF(args);
        else RaiseAutomationError(kErrTypeMismatch, kSource);
        // The caller keeps its array: Trace only reads it. Its refusal reaches a script
        // with its number and text.
        Check(Trace(ToLong(*ArgumentAt(&params, 0)), format.inout(), &array));
        return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
}

}  // namespace plov::platform

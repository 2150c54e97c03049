/*
 * Receives a test's log events and shows scan progress on a bar and problems as lines. A direct
 * LogEvent call and a late-bound one both lead to Receive, which refuses the event after an
 * interrupt during a scan or an earlier failed write, and otherwise hands it to Show. The first
 * write failure is kept, to be raised again at later events until it is taken. BeginTest must come
 * before a scan and EndOfTest after it, as an interrupt counts only between them.
 */
#include "console_test_log.h"

#include "interrupt.h"
#include "late_binding.h"
#include "standin_support.h"

#include <cwchar>

namespace plov::vetro {

namespace {

constexpr DISPID kDispLogEvent = 1;

// Blanks around the digits are accepted: " 12 " gives 12, while "12a" and a text without digits
// give none.
std::optional<long> StepNumber(const wchar_t* start) {
    wchar_t* end = nullptr;
    long number = std::wcstol(start, &end, 10);
    if (end == start) return std::nullopt;
    while (*end == L' ') ++end;
    if (*end != L'\0') return std::nullopt;
    return number;
}

// Step numbers come as text, a blank and the digits; anything else is not a step.
std::optional<long> StepNumber(std::wstring_view text) {
    // The text ends at its first NUL, as a C string would.
    text = text.substr(0, text.find(L'\0'));
    // Up to 31 characters are copied to the stack to gain the closing NUL that wcstol needs;
    // longer text goes through a string.
    wchar_t digits[32];
    if (text.size() >= std::size(digits)) return StepNumber(std::wstring(text).c_str());
    text.copy(digits, text.size());
    digits[text.size()] = L'\0';
    return StepNumber(static_cast<const wchar_t*>(digits));
}

}  // namespace

// The bar's callbacks hold a reference to errors, which must outlive this object. An empty m_bar
// is how the other methods know to show nothing.
ConsoleTestLog::ConsoleTestLog(const Output& errors, bool quiet) : m_errors(errors) {
    if (errors.terminal() && !quiet) {
        m_bar.emplace([&errors](std::wstring_view text) { errors.Write(text); },
                      [] { return static_cast<uint64_t>(GetTickCount64()); }, [&errors] { return errors.columns(); });
    }
}

ConsoleTestLog::~ConsoleTestLog() { EndOfTest(); }

void ConsoleTestLog::EndOfTest() {
    m_scanning = false;
    if (m_writeFailure) return;
    try {
        if (m_bar) m_bar->Finish();
    } catch (const Failure& failure) {
        // Stored rather than thrown, because the destructor calls this too.
        m_writeFailure = failure;
    }
}

void ConsoleTestLog::ShowProblem(std::wstring_view text) {
    if (!m_bar) return;
    // The bar is taken off first, so that the problem text does not share its row.
    m_bar->Clear();
    m_errors.Line(text);
}

void ConsoleTestLog::Receive(long kind, std::wstring_view text) {
    if (m_scanning && InterruptRequested()) Raise(HRESULT_FROM_WIN32(ERROR_CANCELLED), L"The run was interrupted");
    if (m_writeFailure) throw *m_writeFailure;
    try {
        Show(kind, text);
    } catch (const Failure& failure) {
        m_writeFailure = failure;
        throw;
    }
}

void ConsoleTestLog::Show(long kind, std::wstring_view text) {
    switch (kind) {
    // Steps are read only for a bar to show them.
    case pekTotal:
        if (!m_bar) break;
        if (auto total = StepNumber(text)) m_bar->Start(*total);
        break;
    case pekStep:
        if (!m_bar) break;
        if (auto step = StepNumber(text)) m_bar->Step(*step);
        break;
    case pekProblem:
        ShowProblem(text);
        break;
    default:
        break;  // no other kind is shown
    }
}

STDMETHODIMP ConsoleTestLog::LogEvent(long kind, BSTR text) {
    // A null BSTR counts as empty text, for which SysStringLen gives 0.
    return Guard([&] { Receive(kind, std::wstring_view(text ? text : L"", SysStringLen(text))); });
}

const std::vector<platform::DispatchMember>& ConsoleTestLog::Members() const {
    static const std::vector<platform::DispatchMember> members = {{L"LogEvent", kDispLogEvent}};
    return members;
}

HRESULT ConsoleTestLog::InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant&) {
    // The kind is a set of flags, so a call marked as both method and property get is accepted.
    if (id != kDispLogEvent || !(kind & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (params.cArgs != 2) return DISP_E_BADPARAMCOUNT;
    Receive(ToLong(*platform::ArgumentAt(&params, 0)), ToBstr(*platform::ArgumentAt(&params, 1)).str());
    return S_OK;
}

}  // namespace plov::vetro

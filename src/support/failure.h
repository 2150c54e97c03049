// The one failure model of the plug-in: a failing HRESULT from an outside call raises a
// Failure (number, source, description); a member's frame turns it into its trace line
// and its failure value, or hands it to the caller as HRESULT plus error information.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <type_traits>

namespace plov {

// Automation error numbers of the facility the plug-in raises its own failures in.
constexpr HRESULT kErrOverflow = static_cast<HRESULT>(0x800A0006);        // 6
constexpr HRESULT kErrObjectNotSet = static_cast<HRESULT>(0x800A005B);    // 91
constexpr HRESULT kErrObjectRequired = static_cast<HRESULT>(0x800A01A8);  // 424

// Source given to failures whose callee named none.
constexpr const wchar_t* kDefaultErrorSource = L"PLOV204618";

class Failure {
public:
    Failure() = default;
    Failure(long number, std::wstring source, std::wstring description)
        : m_number(number), m_source(std::move(source)), m_description(std::move(description)) {}

    long number() const noexcept { return m_number; }
    const std::wstring& source() const noexcept { return m_source; }
    const std::wstring& description() const noexcept { return m_description; }
    bool pending() const noexcept { return m_number != 0; }

    // The failure as a COM caller sees it: its HRESULT, with error information set.
    HRESULT ReportToCaller() const noexcept;

private:
    long m_number = 0;
    std::wstring m_source;
    std::wstring m_description;
};

// Builds the failure for hr, taking the error information the callee left on the thread;
// without any, the system's message text for hr.
Failure FailureFromHresult(HRESULT hr);

[[noreturn]] void Raise(HRESULT hr, const wchar_t* description = nullptr);

// The one way to test an outside call.
inline void Check(HRESULT hr) {
    if (FAILED(hr)) throw FailureFromHresult(hr);
}

// An IDispatch caller's EXCEPINFO as a failure, taking over (and freeing) its texts;
// missing texts are those of the number, a missing number is DISP_E_EXCEPTION.
Failure FailureFromException(EXCEPINFO& exception);

// A member's failure as IDispatch::Invoke reports it, by the rule oleaut32's own
// ITypeInfo::Invoke follows: DISP_E_EXCEPTION, with the failure in EXCEPINFO when the caller
// gave one, and as the thread's error information when it gave none.
HRESULT ExceptionFromFailure(const Failure& failure, EXCEPINFO* exception) noexcept;

// Maps any exception in flight to a Failure; call only inside a catch block.
Failure CurrentFailure() noexcept;

// The edge between the plug-in's C++ and a COM caller: a noexcept member runs its body
// here, and whatever the body raises leaves as the failure's HRESULT with error
// information set. The body's own HRESULT is returned, S_OK for a body that gives none.
template <class Body>
HRESULT Guard(Body&& body) noexcept {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
            body();
            return S_OK;
        } else {
            return body();
        }
    } catch (...) {
        return CurrentFailure().ReportToCaller();
    }
}

// The system's message text for hr, without the trailing line break; empty if none.
std::wstring SystemMessage(HRESULT hr);
// The reason of a Win32 error as a short text without the final full stop; disk full is
// "disk full", and ERROR_HANDLE_DISK_FULL says that a file size limit may be the cause;
// too many open files names the limit and what to do.
std::wstring Win32Reason(DWORD error);

}  // namespace plov

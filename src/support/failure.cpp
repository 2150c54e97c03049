/*
 * Failures travel through here in both directions. HRESULTs, EXCEPINFO records and exceptions in
 * flight become Failure values carrying number, source and description, and a Failure goes back
 * out as an HRESULT with the thread's error information or as a filled EXCEPINFO. Texts come from
 * the callee first, then from a few fixed wordings, then from the system. The thread's error
 * object is the shared state, so it has to be read before another call replaces it.
 */
#include "failure.h"

#include <utility>

#include "com_types.h"

namespace plov {

std::wstring SystemMessage(HRESULT hr) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(hr), 0,
                                  reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // When no message is found, text stays null and length 0, which gives an empty string;
    // LocalFree accepts the null.
    std::wstring message(text ? text : L"", length);
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return message;
}

std::wstring Win32Reason(DWORD error) {
    if (error == ERROR_DISK_FULL) return L"disk full";
    if (error == ERROR_HANDLE_DISK_FULL) return L"disk full (or a limit on the size of a file, as ulimit -f sets, reached)";
    if (error == ERROR_TOO_MANY_OPEN_FILES)
        return L"Too many open files (the limit on open files, as ulimit -n sets, is reached: raise it, or run fewer at a time)";
    std::wstring reason = SystemMessage(HRESULT_FROM_WIN32(error));
    // SystemMessage has already cut the line break, so the full stop is now last and can go.
    while (!reason.empty() && (reason.back() == L'.' || reason.back() == L'\n' || reason.back() == L'\r'))
        reason.pop_back();
    return reason.empty() ? L"error " + std::to_wstring(error) : reason;
}

namespace {

std::wstring OwnDescription(HRESULT hr) {
    switch (hr) {
    case kErrOverflow: return L"Overflow";
    case kErrObjectNotSet: return L"Object variable not set";
    case kErrObjectRequired: return L"Object required";
    default: return SystemMessage(hr);
    }
}

}  // namespace

Failure FailureFromHresult(HRESULT hr) {
    std::wstring source = kDefaultErrorSource;
    std::wstring description;
    ComPtr<IErrorInfo> info;
    // GetErrorInfo also clears the thread's error object, so a later failure cannot pick up this
    // one's texts. It returns S_FALSE when there is none, hence the test for S_OK.
    if (GetErrorInfo(0, info.GetAddressOf()) == S_OK && info) {
        Bstr text;
        if (SUCCEEDED(info->GetSource(text.out())) && !text.empty()) source = text.str();
        if (SUCCEEDED(info->GetDescription(text.out()))) description = text.str();
    }
    if (description.empty()) description = OwnDescription(hr);
    return Failure(hr, std::move(source), std::move(description));
}

void Raise(HRESULT hr, const wchar_t* description) {
    throw Failure(hr, kDefaultErrorSource, description ? description : OwnDescription(hr));
}

Failure CurrentFailure() noexcept {
    try {
        throw;
    } catch (const Failure& failure) {
        return failure;
    } catch (const std::bad_alloc&) {
        return Failure(E_OUTOFMEMORY, kDefaultErrorSource, L"Out of memory");
    } catch (...) {
        return Failure(E_UNEXPECTED, kDefaultErrorSource, L"Unexpected failure");
    }
}

Failure FailureFromException(EXCEPINFO& exception) {
    // A callee may postpone its texts; this call fills them in, so it must precede the reads
    // below.
    if (exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
    // The exchange leaves null in the record, so a caller that clears it afterwards does not free
    // the string twice.
    Bstr source = Bstr::Attach(std::exchange(exception.bstrSource, nullptr));
    Bstr description = Bstr::Attach(std::exchange(exception.bstrDescription, nullptr));
    SysFreeString(std::exchange(exception.bstrHelpFile, nullptr));
    // scode wins over wCode: scode 0 with wCode 91 gives 91, and both 0 gives DISP_E_EXCEPTION.
    long number = exception.scode ? exception.scode : exception.wCode;
    if (number == 0) number = DISP_E_EXCEPTION;
    Failure fallback = FailureFromHresult(number);
    return Failure(number, source.empty() ? fallback.source() : source.str(),
                   description.empty() ? fallback.description() : description.str());
}

HRESULT ExceptionFromFailure(const Failure& failure, EXCEPINFO* exception) noexcept {
    if (!exception) {
        failure.ReportToCaller();
        return DISP_E_EXCEPTION;
    }
    *exception = {};
    exception->scode = failure.number();
    exception->bstrSource = SysAllocString(failure.source().c_str());
    exception->bstrDescription = SysAllocString(failure.description().c_str());
    return DISP_E_EXCEPTION;
}

HRESULT Failure::ReportToCaller() const noexcept {
    ComPtr<ICreateErrorInfo> creator;
    if (SUCCEEDED(CreateErrorInfo(creator.GetAddressOf()))) {
        creator->SetSource(const_cast<wchar_t*>(m_source.c_str()));
        creator->SetDescription(const_cast<wchar_t*>(m_description.c_str()));
        ComPtr<IErrorInfo> info;
        if (SUCCEEDED(creator.As(&info))) SetErrorInfo(0, info.Get());
    }
    // A number taken from wCode, such as 91, is positive and would read as success, so E_FAIL is
    // returned instead.
    return FAILED(m_number) ? static_cast<HRESULT>(m_number) : E_FAIL;
}

}  // namespace plov

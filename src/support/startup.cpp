/*
 * Brings up what a thread needs for messages and tracing in a fixed order: message DLL, logging
 * service, messaging service. The DLL goes first because a failed load ends the start-up before
 * either service is touched. The two noexcept entry points turn an exception from their helpers
 * into a failure result, since one that escaped would end the process.
 */
#include "startup.h"

#include "failure.h"
#include "language_settings.h"
#include "outside_objects.h"
#include "thread_state.h"

#include <objbase.h>

static_assert(plov::kMessageDllLoadFlags == 0x2A, "message DLL load flags");

namespace plov {

namespace {

// The loader takes names in the system's ANSI code page.
std::string AnsiFileName(const std::wstring& name) {
    // The loader reads up to the first NUL, so "a.dll", a NUL and more text would otherwise load
    // a.dll.
    if (name.find(L'\0') != std::wstring::npos) Raise(E_INVALIDARG, L"File name with an embedded NUL");
    if (name.empty()) return std::string();
    int size = WideCharToMultiByte(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) Raise(HRESULT_FROM_WIN32(GetLastError()));
    // With an explicit length the call counts no terminator: "ab.dll" gives size 6, and
    // std::string adds its own NUL.
    std::string ansi(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, name.data(), static_cast<int>(name.size()), ansi.data(), size, nullptr, nullptr);
    return ansi;
}

}  // namespace

ResultCode InitResourceDLL(std::wstring fileName, HMODULE& handle) noexcept {
    try {
        if (fileName.empty()) fileName = GetMessageDLLFunc(0);
        if (handle) {
            // Cleared at once: a failure below must not leave a freed handle behind.
            FreeLibrary(std::exchange(handle, nullptr));
        }
        std::string ansiName = AnsiFileName(fileName);
        handle = LoadLibraryExA(ansiName.c_str(), nullptr, kMessageDllLoadFlags);
        return handle ? rcSuccess : rcFailure;
    } catch (...) {
        return rcFailure;
    }
}

bool InitLoggingAndMessaging(ComPtr<ILoggingService>& logging, ComPtr<IMessagingService>& messaging,
                             const std::wstring& applicationName, const std::wstring& resourceDll) noexcept {
    try {
        if (InitResourceDLL(resourceDll, CurrentThread().resourceDll) != rcSuccess) return false;

        if (!logging) logging = CreateOutsideObject<ILoggingService>(CLSID_LoggingService);
        Bstr name(applicationName);
        // Runs on each call, also for a service that was there already, whereas SetMessageDLL
        // below runs just for a newly created one.
        Check(logging->Initialize(name.get(), 0));

        if (!messaging) {
            messaging = CreateOutsideObject<IMessagingService>(CLSID_MessagingService);
            // The name as the caller gave it, even when empty and another file was loaded.
            Bstr fileName(resourceDll);
            Check(messaging->SetMessageDLL(fileName.get()));
        }
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace plov

// Registers or unregisters a self-registering DLL and says why when it does not:
//     standin-register [/u] <dll>
// regsvr32 /s shows nothing; this prints the message the DLL left as error information
// (for VetroStandIns.dll, every registration it refused to replace).
// Exit status: 0 done, 1 the DLL's entry point failed, 2 usage, 3 the DLL cannot be
// loaded, 4 it has no such entry point.
#include "com_types.h"
#include "failure.h"

#include <cstdio>
#include <string>

using namespace plov;

namespace {

using RegistrationEntry = HRESULT(STDAPICALLTYPE*)();

// The description the entry point left, or the system's text for hr.
std::wstring ReasonFor(HRESULT hr) {
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.GetAddressOf()) == S_OK && info) {
        Bstr description;
        if (SUCCEEDED(info->GetDescription(description.out())) && !description.empty()) return description.str();
    }
    std::wstring system = SystemMessage(hr);
    return system.empty() ? L"no reason given" : system;
}

int Run(const std::wstring& dll, bool unregister) {
    const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        fwprintf(stderr, L"standin-register: cannot load %ls: %ls\n", dll.c_str(), SystemMessage(hr).c_str());
        return 3;
    }
    auto entry = reinterpret_cast<RegistrationEntry>(reinterpret_cast<void*>(GetProcAddress(module, entryName)));
    int status = 0;
    if (!entry) {
        fwprintf(stderr, L"standin-register: %ls has no entry point %hs\n", dll.c_str(), entryName);
        status = 4;
    } else {
        SetErrorInfo(0, nullptr);
        HRESULT hr = entry();
        if (FAILED(hr)) {
            fwprintf(stderr, L"standin-register: %hs of %ls failed (0x%08lX):\n%ls\n", entryName, dll.c_str(),
                     static_cast<unsigned long>(hr), ReasonFor(hr).c_str());
            status = 1;
        } else {
            wprintf(L"%ls %ls\n", dll.c_str(), unregister ? L"unregistered" : L"registered");
        }
    }
    FreeLibrary(module);
    return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    bool unregister = argc == 3 && (lstrcmpiW(argv[1], L"/u") == 0 || lstrcmpiW(argv[1], L"-u") == 0);
    if (argc != 2 + (unregister ? 1 : 0)) {
        fwprintf(stderr, L"usage: standin-register [/u] <dll>\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        fwprintf(stderr, L"standin-register: COM cannot be started\n");
        return 1;
    }
    int status = Run(argv[argc - 1], unregister);
    CoUninitialize();
    return status;
}

#include "registration.h"

#include "com_types.h"
#include "failure.h"
#include "module.h"
#include "plov204618.h"
#include "server_classes.h"

#include <string>

namespace vetro::server {

namespace {

void CheckRegistry(LSTATUS status) {
    if (status != ERROR_SUCCESS) Raise(HRESULT_FROM_WIN32(status));
}

class RegistryKey {
public:
    // Opens path below HKEY_CLASSES_ROOT, creating what is missing.
    explicit RegistryKey(const std::wstring& path) {
        CheckRegistry(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      KEY_SET_VALUE, nullptr, &m_key, nullptr));
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() { RegCloseKey(m_key); }

    // name nullptr: the key's default value.
    void SetText(const wchar_t* name, const std::wstring& text) {
        CheckRegistry(RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))));
    }

private:
    HKEY m_key = nullptr;
};

void DeleteTree(const std::wstring& path) {
    LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    if (status != ERROR_FILE_NOT_FOUND) CheckRegistry(status);
}

std::wstring ClassKey(const ServerClass& entry) { return L"CLSID\\" + GuidText(entry.clsid); }

void RegisterClasses(const std::wstring& serverPath) {
    const std::wstring libid = GuidText(LIBID_PLOV204618);
    for (const ServerClass& entry : ServerClasses()) {
        const std::wstring progId = ProgIdOf(entry);
        const std::wstring classKey = ClassKey(entry);
        RegistryKey(progId + L"\\CLSID").SetText(nullptr, GuidText(entry.clsid));
        RegistryKey(classKey + L"\\ProgID").SetText(nullptr, progId);
        RegistryKey server(classKey + L"\\InprocServer32");
        server.SetText(nullptr, serverPath);
        server.SetText(L"ThreadingModel", L"Apartment");
        RegistryKey(classKey + L"\\TypeLib").SetText(nullptr, libid);
    }
}

void UnregisterClasses() {
    for (const ServerClass& entry : ServerClasses()) {
        DeleteTree(ProgIdOf(entry));
        DeleteTree(ClassKey(entry));
    }
}

// The marshalling entries of the default interfaces, where they name this type library.
void UnregisterInterfaces() {
    const std::wstring libid = GuidText(LIBID_PLOV204618);
    for (const ServerClass& entry : ServerClasses()) {
        const std::wstring key = L"Interface\\" + GuidText(entry.defaultInterface);
        wchar_t named[64] = {};
        DWORD size = sizeof named;
        if (RegGetValueW(HKEY_CLASSES_ROOT, (key + L"\\TypeLib").c_str(), nullptr, RRF_RT_REG_SZ, nullptr, named,
                         &size) != ERROR_SUCCESS) {
            continue;
        }
        if (CompareStringOrdinal(named, -1, libid.c_str(), -1, TRUE) == CSTR_EQUAL) DeleteTree(key);
    }
}

void UnregisterTypeLibrary() {
    // The identity and version of the library embedded in this server.
    TLIBATTR* attributes = nullptr;
    Check(ModuleTypeLib()->GetLibAttr(&attributes));
    const TLIBATTR library = *attributes;
    ModuleTypeLib()->ReleaseTLibAttr(attributes);
    Bstr registeredPath;
    // Not registered (any more): nothing of the library's own key to remove.
    if (SUCCEEDED(QueryPathOfRegTypeLib(library.guid, library.wMajorVerNum, library.wMinorVerNum, 0,
                                        registeredPath.out()))) {
        Check(UnRegisterTypeLib(library.guid, library.wMajorVerNum, library.wMinorVerNum, 0, SYS_WIN32));
    }
    // A registration of the library that failed before its own key was written may still
    // have written these.
    UnregisterInterfaces();
}

}  // namespace

HRESULT RegisterServer() noexcept {
    return Guard([] {
        try {
            const std::wstring serverPath = ModulePath(ThisModule());
            RegisterClasses(serverPath);
            // Also registers the default interfaces for automation marshalling.
            Check(RegisterTypeLib(ModuleTypeLib(), const_cast<wchar_t*>(serverPath.c_str()), nullptr));
        } catch (...) {
            // What was written before the failure goes; the failure is the registration's.
            Failure failure = CurrentFailure();
            UnregisterServer();
            throw failure;
        }
    });
}

HRESULT UnregisterServer() noexcept {
    return Guard([] {
        UnregisterTypeLibrary();
        UnregisterClasses();
    });
}

}  // namespace vetro::server

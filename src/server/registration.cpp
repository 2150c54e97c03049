#include "registration.h"

#include "com_types.h"
#include "failure.h"
#include "module.h"
#include "plov204618.h"
#include "registry_keys.h"
#include "server_classes.h"

#include <optional>
#include <string>

namespace plov::server {

namespace {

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
        const std::optional<std::wstring> named = ReadRegistryText(key + L"\\TypeLib");
        if (named && CompareStringOrdinal(named->c_str(), -1, libid.c_str(), -1, TRUE) == CSTR_EQUAL) DeleteTree(key);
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

}  // namespace plov::server

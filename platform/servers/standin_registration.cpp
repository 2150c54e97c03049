/*
 * Writes and removes the registry entries through which COM finds the served classes and the type
 * libraries embedded in this module. Registering first only reads, gathering the conflicts over
 * classes and libraries into one Conflicts, and writes only when that list stays empty. Removal
 * repeats the ownership tests entry by entry and leaves alone what names another file. The helpers
 * report trouble by throwing; both entry points run inside Guard and take the module's own path as
 * the mark of ownership.
 */
#include "standin_registration.h"

#include "com_types.h"
#include "failure.h"
#include "served_classes.h"
#include "module.h"
#include "registry_keys.h"
#include "system_text.h"

#include <olectl.h>

#include <cwctype>
#include <optional>
#include <string>
#include <vector>

namespace plov::standin_server {

namespace {

constexpr const wchar_t* kSource = L"VetroStandIns";

// Deletes the key only when nothing is left in it.
void DeleteIfEmpty(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    DWORD subkeys = 0, values = 0;
    LSTATUS status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                      nullptr, nullptr, nullptr);
    RegCloseKey(key);
    // The status is tested as well because a failed query can leave both counts at 0, and an
    // unreadable key would then pass for an empty one.
    if (status == ERROR_SUCCESS && subkeys == 0 && values == 0) DeleteTree(path);
}

// A registered path in comparable form: without the "\\?\" prefix, full, lower case.
std::wstring Comparable(std::wstring path) {
    // Both sides of a comparison go through here, so "\\?\C:\Kits\A.DLL" and "c:\kits\a.dll" come
    // out equal.
    if (path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);
    path = FullPathName(path);
    for (wchar_t& character : path) character = static_cast<wchar_t>(std::towlower(character));
    return path;
}

bool SameFile(const std::wstring& registered, const std::wstring& file) { return Comparable(registered) == Comparable(file); }

// A type library path names this file itself, or one of its resources ("<file>\<number>").
bool NamesThisFile(const std::wstring& registered, const std::wstring& file) {
    if (SameFile(registered, file)) return true;
    // For "C:\Kits\a.dll\2" the tail is "2", all digits, so "C:\Kits\a.dll" is compared with the
    // file. A tail with any other character, or an empty one after a final separator, is taken as
    // another file.
    size_t separator = registered.find_last_of(L'\\');
    if (separator == std::wstring::npos || separator + 1 == registered.size()) return false;
    for (size_t index = separator + 1; index < registered.size(); ++index) {
        if (!std::iswdigit(registered[index])) return false;
    }
    return SameFile(registered.substr(0, separator), file);
}

// Compares parsed values, so the letter case of the registry text does not matter. Text that does
// not parse counts as a different GUID.
bool SameGuid(const std::wstring& text, REFGUID guid) {
    GUID parsed;
    return SUCCEEDED(CLSIDFromString(text.c_str(), &parsed)) && parsed == guid;
}

// Lower-case hexadecimal without a prefix, the form type library keys use for versions and
// languages: 10 gives "a" and 1033 gives "409".
std::wstring Hex(unsigned long number) {
    wchar_t text[16];
    swprintf(text, ARRAYSIZE(text), L"%lx", number);
    return text;
}

struct RegisteredInterface {
    IID iid;
    std::wstring name;
};

// One type library embedded in this file, as RegisterTypeLib registers it.
struct EmbeddedLibrary {
    std::wstring path;  // this file for resource 1, else "<file>\<resource>"
    ComPtr<ITypeLib> library;
    TLIBATTR identity = {};
    std::wstring name;
    std::vector<RegisteredInterface> interfaces;

    std::wstring LibraryKey() const { return L"TypeLib\\" + GuidText(identity.guid); }
    std::wstring VersionKey() const {
        return LibraryKey() + L"\\" + Hex(identity.wMajorVerNum) + L"." + Hex(identity.wMinorVerNum);
    }
    // Version 1.10 in language 1033 gives "TypeLib\{guid}\1.a\409\win32". The conflict search and
    // the removal both read this key, so it must match what RegisterTypeLib writes.
    std::wstring PathKey() const { return VersionKey() + L"\\" + Hex(identity.lcid) + L"\\win32"; }
    // For messages only: the version is decimal here, so the library under key "1.a" is shown as
    // 1.10.
    std::wstring Described() const {
        return name + L" " + GuidText(identity.guid) + L" " + std::to_wstring(identity.wMajorVerNum) + L"." +
               std::to_wstring(identity.wMinorVerNum);
    }
};

BOOL CALLBACK CollectResource(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) {
    if (IS_INTRESOURCE(name)) reinterpret_cast<std::vector<WORD>*>(found)->push_back(LOWORD(name));
    return TRUE;
}

// The interfaces RegisterTypeLib writes keys for: dispatch interfaces, dual ones among
// them, and automation-compatible interfaces.
std::vector<RegisteredInterface> AutomationInterfaces(ITypeLib* library) {
    std::vector<RegisteredInterface> interfaces;
    for (UINT index = 0, count = library->GetTypeInfoCount(); index < count; ++index) {
        ComPtr<ITypeInfo> info;
        Check(library->GetTypeInfo(index, info.GetAddressOf()));
        TYPEATTR* attributes = nullptr;
        Check(info->GetTypeAttr(&attributes));
        const bool registered = attributes->typekind == TKIND_DISPATCH ||
                                (attributes->typekind == TKIND_INTERFACE && (attributes->wTypeFlags & TYPEFLAG_FOLEAUTOMATION));
        const IID iid = attributes->guid;
        // The kind and the IID are copied out beforehand because this call gives the structure
        // back. Releasing it before the next Check also means that a throw there cannot leak it.
        info->ReleaseTypeAttr(attributes);
        if (!registered) continue;
        Bstr name;
        Check(library->GetDocumentation(static_cast<INT>(index), name.out(), nullptr, nullptr, nullptr));
        interfaces.push_back({iid, name.str()});
    }
    return interfaces;
}

// Throws when any library cannot be loaded or described. Both callers run it before their first
// registry change, so such a failure leaves the registry as it was.
std::vector<EmbeddedLibrary> EmbeddedLibraries(const std::wstring& serverPath) {
    std::vector<WORD> resources;
    EnumResourceNamesW(ThisModule(), L"TYPELIB", CollectResource, reinterpret_cast<LONG_PTR>(&resources));
    std::vector<EmbeddedLibrary> libraries;
    for (WORD resource : resources) {
        EmbeddedLibrary embedded;
        embedded.path = resource == 1 ? serverPath : serverPath + L"\\" + std::to_wstring(resource);
        // REGKIND_NONE loads without registering. Any other choice could write keys before the
        // conflicts have been looked for.
        Check(LoadTypeLibEx(embedded.path.c_str(), REGKIND_NONE, embedded.library.GetAddressOf()));
        TLIBATTR* attributes = nullptr;
        Check(embedded.library->GetLibAttr(&attributes));
        embedded.identity = *attributes;
        embedded.library->ReleaseTLibAttr(attributes);
        Bstr name;
        // Index -1 asks for the name of the library itself rather than of one of its types.
        Check(embedded.library->GetDocumentation(-1, name.out(), nullptr, nullptr, nullptr));
        embedded.name = name.str();
        embedded.interfaces = AutomationInterfaces(embedded.library.Get());
        libraries.push_back(std::move(embedded));
    }
    return libraries;
}

std::wstring ClassKey(const ServedClass& entry) { return L"CLSID\\" + GuidText(entry.clsid); }

// One instance collects the findings of both searches, so that a refusal can list them together.
// The flag records whether a class or ProgID was among them, which decides the error code.
struct Conflicts {
    std::vector<std::wstring> found;
    bool ofClasses = false;
};

void FindClassConflicts(const std::wstring& serverPath, Conflicts& conflicts) {
    for (const ServedClass& entry : ServedClasses()) {
        const std::wstring described = L"The class " + std::wstring(entry.name) + L" " + GuidText(entry.clsid);
        const std::wstring classKey = ClassKey(entry);
        // An InprocServer32 naming this file is an earlier registration of our own and no
        // conflict. LocalServer32 is still read in that case, as it is when InprocServer32 is
        // absent, because a program may serve the same CLSID.
        if (auto file = ReadRegistryText(classKey + L"\\InprocServer32"); file && !SameFile(*file, serverPath)) {
            conflicts.found.push_back(described + L" is already served by " + *file);
            conflicts.ofClasses = true;
        } else if (auto program = ReadRegistryText(classKey + L"\\LocalServer32")) {
            conflicts.found.push_back(described + L" is already served by the program " + *program);
            conflicts.ofClasses = true;
        }
        // Tested apart from the CLSID, so one class can contribute two findings: another server
        // under its CLSID and another class under its ProgID.
        if (auto named = ReadRegistryText(std::wstring(entry.progId) + L"\\CLSID"); named && !SameGuid(*named, entry.clsid)) {
            conflicts.found.push_back(L"The ProgID " + std::wstring(entry.progId) + L" already names the class " + *named);
            conflicts.ofClasses = true;
        }
    }
}

void FindLibraryConflicts(const std::vector<EmbeddedLibrary>& libraries, const std::wstring& serverPath,
                          Conflicts& conflicts) {
    for (const EmbeddedLibrary& embedded : libraries) {
        // The key includes version and language, so another version of the same library registered
        // elsewhere is no conflict here.
        if (auto registered = ReadRegistryText(embedded.PathKey()); registered && !NamesThisFile(*registered, serverPath)) {
            conflicts.found.push_back(L"The type library " + embedded.Described() + L" is already registered for " +
                                      *registered);
        }
        for (const RegisteredInterface& entry : embedded.interfaces) {
            auto owner = ReadRegistryText(L"Interface\\" + GuidText(entry.iid) + L"\\TypeLib");
            // Interface keys carry no version in their path, so ownership is judged by LIBID
            // alone. An interface registered for another version of the same library passes.
            if (owner && !SameGuid(*owner, embedded.identity.guid)) {
                conflicts.found.push_back(L"The interface " + entry.name + L" " + GuidText(entry.iid) +
                                          L" is already registered for the type library " + *owner);
            }
        }
    }
}

[[noreturn]] void Refuse(const Conflicts& conflicts, const std::wstring& serverPath) {
    std::wstring message = serverPath + L" is not registered: it does not replace another server's registration.";
    for (const std::wstring& conflict : conflicts.found) message += L"\n" + conflict + L".";
    // A single class or ProgID conflict selects SELFREG_E_CLASS even when library conflicts were
    // found too; SELFREG_E_TYPELIB means that only libraries or interfaces were in the way.
    throw Failure(conflicts.ofClasses ? SELFREG_E_CLASS : SELFREG_E_TYPELIB, kSource, message);
}

// Sets the values without looking at what is there, so it must run only after the conflict search
// has come back empty. Running it again over our own registration writes the same values.
void WriteClasses(const std::wstring& serverPath) {
    for (const ServedClass& entry : ServedClasses()) {
        const std::wstring classKey = ClassKey(entry);
        RegistryKey(std::wstring(entry.progId) + L"\\CLSID").SetText(nullptr, GuidText(entry.clsid));
        RegistryKey(classKey).SetText(nullptr, std::wstring(entry.name) + L" stand-in");
        RegistryKey(classKey + L"\\ProgID").SetText(nullptr, entry.progId);
        RegistryKey server(classKey + L"\\InprocServer32");
        server.SetText(nullptr, serverPath);
        server.SetText(L"ThreadingModel", L"Apartment");
        if (entry.libid) RegistryKey(classKey + L"\\TypeLib").SetText(nullptr, GuidText(*entry.libid));
    }
}

void RemoveClasses(const std::wstring& serverPath) {
    for (const ServedClass& entry : ServedClasses()) {
        const std::wstring classKey = ClassKey(entry);
        auto file = ReadRegistryText(classKey + L"\\InprocServer32");
        // A class that is missing or served by another file is passed over together with its
        // ProgID, which keeps removal repeatable and spares other servers.
        if (!file || !SameFile(*file, serverPath)) continue;
        auto named = ReadRegistryText(std::wstring(entry.progId) + L"\\CLSID");
        // The ProgID may have been pointed at another class since registration; then its key stays
        // while the class key below still goes.
        if (named && SameGuid(*named, entry.clsid)) DeleteTree(entry.progId);
        DeleteTree(classKey);
    }
}

void RemoveLibraries(const std::vector<EmbeddedLibrary>& libraries, const std::wstring& serverPath) {
    for (const EmbeddedLibrary& embedded : libraries) {
        auto registered = ReadRegistryText(embedded.PathKey());
        // The path decides for the whole library: when it names another file, the interface keys
        // are left alone too, even those that carry this LIBID.
        if (!registered || !NamesThisFile(*registered, serverPath)) continue;
        for (const RegisteredInterface& entry : embedded.interfaces) {
            const std::wstring key = L"Interface\\" + GuidText(entry.iid);
            auto owner = ReadRegistryText(key + L"\\TypeLib");
            if (owner && SameGuid(*owner, embedded.identity.guid)) DeleteTree(key);
        }
        DeleteTree(embedded.VersionKey());
        // Other versions of the library may live under the same LIBID. With "1.0" deleted and
        // "1.1" still present, the parent key has a subkey left and stays.
        DeleteIfEmpty(embedded.LibraryKey());
    }
}

}  // namespace

HRESULT RegisterStandIns() noexcept {
    return Guard([] {
        const std::wstring serverPath = ModulePath(ThisModule());
        const std::vector<EmbeddedLibrary> libraries = EmbeddedLibraries(serverPath);
        Conflicts conflicts;
        FindClassConflicts(serverPath, conflicts);
        FindLibraryConflicts(libraries, serverPath, conflicts);
        // Nothing has been written up to here. Any step that changes the registry belongs after
        // this line.
        if (!conflicts.found.empty()) Refuse(conflicts, serverPath);
        try {
            WriteClasses(serverPath);
            for (const EmbeddedLibrary& embedded : libraries) {
                // Also registers the library's interfaces for automation marshalling.
                Check(RegisterTypeLib(embedded.library.Get(), const_cast<wchar_t*>(embedded.path.c_str()), nullptr));
            }
        } catch (...) {
            // Taken before the cleanup, which runs a Guard of its own, so that the caller learns
            // the first failure and not one from the cleanup. The cleanup's own result is dropped.
            Failure failure = CurrentFailure();
            UnregisterStandIns();
            throw failure;
        }
    });
}

HRESULT UnregisterStandIns() noexcept {
    return Guard([] {
        const std::wstring serverPath = ModulePath(ThisModule());
        // The libraries are loaded from this file before anything is deleted; if that throws, the
        // classes stay registered as well.
        RemoveLibraries(EmbeddedLibraries(serverPath), serverPath);
        RemoveClasses(serverPath);
    });
}

}  // namespace plov::standin_server

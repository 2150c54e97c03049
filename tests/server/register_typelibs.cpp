// Registers the stand-in type libraries in the machine's registry (here: the test prefix),
// so that references into them from the plug-in's type library resolve:
//     register_typelibs <file.tlb>...
// A library whose LIBID and version another file has already registered belongs to
// another installation: it is left as it is, and the program stops with a message.
#include "com_types.h"
#include "failure.h"
#include "system_text.h"

#include <cstdio>
#include <cwctype>
#include <string>

using namespace plov;

namespace {

// The comparable form of a registered path: without the "\\?\" prefix, full, lower case.
std::wstring Comparable(std::wstring path) {
    if (path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);
    path = FullPathName(path);
    for (wchar_t& character : path) character = static_cast<wchar_t>(std::towlower(character));
    return path;
}

// The file registered for the library's LIBID, version and locale, or empty.
std::wstring RegisteredFile(const TLIBATTR& library) {
    wchar_t key[128];
    swprintf(key, ARRAYSIZE(key), L"TypeLib\\%ls\\%x.%x\\%lx\\win32", GuidText(library.guid).c_str(),
             library.wMajorVerNum, library.wMinorVerNum, static_cast<unsigned long>(library.lcid));
    wchar_t value[MAX_PATH * 4];
    LONG size = sizeof value;
    if (RegQueryValueW(HKEY_CLASSES_ROOT, key, value, &size) != ERROR_SUCCESS) return std::wstring();
    return value;
}

// Returns false when another file holds the registration.
bool Register(const wchar_t* file) {
    std::wstring path = FullPathName(file);
    ComPtr<ITypeLib> library;
    Check(LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.GetAddressOf()));
    TLIBATTR* attributes = nullptr;
    Check(library->GetLibAttr(&attributes));
    TLIBATTR identity = *attributes;
    library->ReleaseTLibAttr(attributes);

    std::wstring registered = RegisteredFile(identity);
    if (!registered.empty() && Comparable(registered) != Comparable(path)) {
        fwprintf(stderr, L"register_typelibs: %ls %u.%u is already registered for %ls; not replacing it with %ls\n",
                 GuidText(identity.guid).c_str(), identity.wMajorVerNum, identity.wMinorVerNum, registered.c_str(),
                 path.c_str());
        return false;
    }
    Check(RegisterTypeLib(library.Get(), const_cast<wchar_t*>(path.c_str()), nullptr));
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        fwprintf(stderr, L"usage: register_typelibs <file.tlb>...\n");
        return 2;
    }
    int status = 0;
    try {
        Check(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        for (int index = 1; index < argc && status == 0; ++index) {
            if (!Register(argv[index])) status = 1;
        }
        CoUninitialize();
    } catch (...) {
        Failure failure = CurrentFailure();
        fwprintf(stderr, L"register_typelibs: %ls (0x%08lX)\n", failure.description().c_str(),
                 static_cast<unsigned long>(failure.number()));
        return 1;
    }
    return status;
}

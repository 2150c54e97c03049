/*
 * Finds the binary holding this code from an address inside it, asks for its path and loads the
 * type library from that file. The static in ModuleTypeLib keeps the reference, so callers get a
 * borrowed pointer.
 */
#include "module.h"

#include "failure.h"

namespace plov {

HMODULE ThisModule() noexcept {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

std::wstring ModulePath(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) Raise(HRESULT_FROM_WIN32(GetLastError()));
        // A truncated path returns the full buffer size, so only a smaller length is complete;
        // otherwise 260 characters grow to 520 and so on.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

ITypeLib* ModuleTypeLib() {
    // A failed load raises out of the initialiser, so the next call tries again.
    static const ComPtr<ITypeLib> library = [] {
        ComPtr<ITypeLib> loaded;
        Check(LoadTypeLibEx(ModulePath(ThisModule()).c_str(), REGKIND_NONE, loaded.GetAddressOf()));
        return loaded;
    }();
    return library.Get();
}

}  // namespace plov

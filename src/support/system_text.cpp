/*
 * Fetches texts whose length may change between asking and reading, so the second answer is
 * checked against the buffer too.
 */
#include "system_text.h"

#include <vector>

#include <windows.h>

namespace plov {

std::wstring EnvironmentValue(const wchar_t* name) {
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::wstring();
    std::wstring value(size, L'\0');
    DWORD length = GetEnvironmentVariableW(name, value.data(), size);
    // A value that fits returns its length without the NUL ("abc": size 4, length 3); one that
    // grew meanwhile returns more than size and gives an empty text.
    value.resize(length < size ? length : 0);
    return value;
}

std::wstring FullPathName(const std::wstring& path) {
    // Grown until the name fits: a path may be longer than MAX_PATH.
    std::vector<wchar_t> full(MAX_PATH + 1);
    for (;;) {
        DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return path;
        // Equal or greater means too small: the call then returned the size needed, NUL included.
        if (length < full.size()) return std::wstring(full.data(), length);
        full.resize(size_t(length) + 1);
    }
}

}  // namespace plov

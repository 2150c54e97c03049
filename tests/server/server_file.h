// The built server DLL that the tests examine, named by the environment variable
// PLOV_SERVER_DLL.
#pragma once

#include <windows.h>

#include <string>

namespace vetro::testing {

// Its full Windows path; empty when the variable is not set.
inline std::wstring ServerPath() {
    wchar_t given[MAX_PATH];
    if (!GetEnvironmentVariableW(L"PLOV_SERVER_DLL", given, MAX_PATH)) return std::wstring();
    wchar_t full[MAX_PATH];
    DWORD length = GetFullPathNameW(given, MAX_PATH, full, nullptr);
    return length && length < MAX_PATH ? std::wstring(full, length) : std::wstring();
}

inline bool SamePath(const std::wstring& left, const std::wstring& right) {
    return CompareStringOrdinal(left.c_str(), -1, right.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace vetro::testing

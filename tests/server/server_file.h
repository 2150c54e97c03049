// The built server DLL that the tests examine, named by the environment variable
// PLOV_SERVER_DLL.
#pragma once

#include "system_text.h"

#include <windows.h>

#include <string>

namespace plov::testing {

// Its full Windows path; empty when the variable is not set.
inline std::wstring ServerPath() {
    const std::wstring given = EnvironmentValue(L"PLOV_SERVER_DLL");
    return given.empty() ? std::wstring() : FullPathName(given);
}

inline bool SamePath(const std::wstring& left, const std::wstring& right) {
    return CompareStringOrdinal(left.c_str(), -1, right.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace plov::testing

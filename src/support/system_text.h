// Texts the system hands out through a call asked first for their size.
#pragma once

#include <string>

namespace plov {

// The value of an environment variable; empty when it is not set.
std::wstring EnvironmentValue(const wchar_t* name);

// The path made full as the system makes it (GetFullPathNameW), of any length; the path itself when the
// system cannot.
std::wstring FullPathName(const std::wstring& path);

}  // namespace plov

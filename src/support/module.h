// The module (DLL or program) this code is linked into: its handle, its full path and the
// type library embedded in it (resource "TYPELIB" 1).
#pragma once

#include "com_types.h"

#include <string>

namespace plov {

HMODULE ThisModule() noexcept;
std::wstring ModulePath(HMODULE module);

// The type library embedded in ThisModule(), loaded on first use and kept; raises a
// Failure when it cannot be loaded.
ITypeLib* ModuleTypeLib();

}  // namespace plov

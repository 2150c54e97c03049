// What DllRegisterServer writes and DllUnregisterServer removes: per class its ProgID and
// CLSID keys, and the type library registered at the server's path.
#pragma once

#include <windows.h>

namespace plov::server {

// On failure nothing is left registered.
HRESULT RegisterServer() noexcept;
// Removes what RegisterServer writes; what is already gone is no failure.
HRESULT UnregisterServer() noexcept;

}  // namespace plov::server

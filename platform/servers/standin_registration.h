// What DllRegisterServer writes and DllUnregisterServer removes for VetroStandIns.dll: per
// served class its ProgID and CLSID keys (InprocServer32 naming this file, ThreadingModel
// "Apartment", the describing type library), and every embedded type library ("TYPELIB"
// resources) registered at this file's path with its automation interfaces.
//
// The stand-ins take the place of components a machine may already have. Registration
// therefore first looks for another server's registration of the same names: a class
// served by another file or program, a ProgID naming another class, one of the type
// libraries (LIBID and version) registered at another path, or one of their interfaces
// registered for another type library. Finding any, it writes nothing and fails with
// SELFREG_E_CLASS (a class or ProgID) or SELFREG_E_TYPELIB, its error information naming
// every conflict.
#pragma once

#include <windows.h>

namespace plov::standin_server {

// On failure nothing of this file is left registered.
HRESULT RegisterStandIns() noexcept;
// Removes only what names this file: classes whose InprocServer32 is this file (and their
// ProgIDs naming them), type libraries registered at this file (and their interfaces
// registered for them). What is already gone is no failure.
HRESULT UnregisterStandIns() noexcept;

}  // namespace plov::standin_server

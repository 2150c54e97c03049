// IDispatch of the plug-in's default interfaces, driven by the type library embedded in
// the module that holds this code (resource "TYPELIB" 1).
#pragma once

#include "com_types.h"

#include <string>

namespace vetro {

// The module (DLL or program) this code is linked into, and its full path.
HMODULE ThisModule() noexcept;
std::wstring ModulePath(HMODULE module);

// The type library embedded in ThisModule(), loaded on first use and kept; raises a
// Failure when it cannot be loaded.
ITypeLib* ModuleTypeLib();

// The two views of a dual interface described by ModuleTypeLib().
struct DualTypeInfo {
    ComPtr<ITypeInfo> dispatchView;  // what GetTypeInfo hands out; drives name lookup and Invoke
    ComPtr<ITypeInfo> vtableView;    // the functions with their real parameter lists
};

// Raises a Failure when the library holds no such interface.
DualTypeInfo LoadDualTypeInfo(REFIID iid);

// IDispatch::Invoke through the type information on instance, the object's pointer of the
// described interface. Arguments the emulated automation runtime mishandles are rewritten
// first (an omitted defaulted by-reference argument, a VARIANT reference given for a typed
// by-reference parameter, named arguments), so that the member receives proper pointers.
HRESULT InvokeThroughTypeInfo(const DualTypeInfo& info, IUnknown* instance, DISPID member, WORD flags,
                              DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                              UINT* argumentError) noexcept;

}  // namespace vetro

// IDispatch of the plug-in's default interfaces, driven by the type library embedded in
// the module that holds this code.
#pragma once

#include "com_types.h"

namespace plov {

// The two views of a dual interface described by the module's type library.
struct DualTypeInfo {
    ComPtr<ITypeInfo> dispatchView;  // what GetTypeInfo hands out; drives name lookup and Invoke
    ComPtr<ITypeInfo> vtableView;    // the functions with their real parameter lists
};

// Raises a Failure when the library holds no such interface.
DualTypeInfo LoadDualTypeInfo(REFIID iid);

// IDispatch::Invoke through the type information on instance, the object's pointer of the
// described interface. Arguments that Wine's ITypeInfo::Invoke mishandles are rewritten
// first, so that the member receives proper pointers of its parameters' types: an omitted
// defaulted by-reference argument (passed by value in the pointer's place), a script
// variable (VT_VARIANT | VT_BYREF) for a typed by-reference parameter (refused), an object
// for an X** parameter (not queried for X), and named arguments (put in position).
HRESULT InvokeThroughTypeInfo(const DualTypeInfo& info, IUnknown* instance, DISPID member, WORD flags,
                              DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                              UINT* argumentError) noexcept;

}  // namespace plov

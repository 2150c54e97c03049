// `object.Tests(1)` through IDispatch: a property get given more arguments than it takes
// passes the rest to the default member of the object it gives.
#pragma once

#include "typelib_dispatch.h"

namespace plov {

// The property get with the arguments it takes, then the default member of its value
// with the rest; no object there is "Object variable not set".
HRESULT InvokeDefaultMemberOfProperty(const DualTypeInfo& info, IUnknown* instance, DISPID member, WORD flags,
                                      DISPPARAMS& given, UINT surplus, VARIANT* result, EXCEPINFO* exception,
                                      UINT* argumentError);

}  // namespace plov

// Creating the outside objects the plug-in uses, and requiring an object where a member
// is about to be called on it.
#pragma once

#include "com_types.h"
#include "failure.h"

namespace vetro {

// A new object of an outside class, in-process or not, seen through iid; raises the
// creation's failure.
template <class I>
ComPtr<I> CreateOutsideObject(REFCLSID clsid, REFIID iid = __uuidof(I)) {
    ComPtr<I> object;
    Check(CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, iid, reinterpret_cast<void**>(object.GetAddressOf())));
    if (!object) Raise(E_NOINTERFACE);
    return object;
}

// The object itself; raises "Object variable not set" for no object.
template <class I>
I* Require(I* object) {
    if (!object) Raise(kErrObjectNotSet);
    return object;
}

}  // namespace vetro

// Creating the outside objects the plug-in uses, and requiring an object where a member
// is about to be called on it.
#pragma once

#include "com_types.h"
#include "failure.h"

namespace plov {

// A new object of an outside class, in-process or not, seen through iid; raises the
// creation's failure.
template <class I>
ComPtr<I> CreateOutsideObject(REFCLSID clsid, REFIID iid = __uuidof(I)) {
    ComPtr<I> object;
    Check(CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, iid, reinterpret_cast<void**>(object.GetAddressOf())));
    if (!object) Raise(E_NOINTERFACE);
    return object;
}

// The same for a class named by its ProgID.
template <class I>
ComPtr<I> CreateOutsideObject(const wchar_t* progId, REFIID iid = __uuidof(I)) {
    CLSID clsid;
    Check(CLSIDFromProgID(progId, &clsid));
    return CreateOutsideObject<I>(clsid, iid);
}

// An outside class from which many objects are made in a row (the error records of one
// walk): its class object is looked up on the first object and kept until this goes, since
// CoCreateInstance looks the class up again for every object. The class is never kept
// beyond that, so a host that registers another server for it meanwhile gets its own.
class OutsideClass {
public:
    explicit OutsideClass(REFCLSID clsid) noexcept : m_clsid(clsid) {}

    // Fails as CoCreateInstance would for the class, and for the interface.
    template <class I>
    ComPtr<I> Create(REFIID iid = __uuidof(I)) {
        if (!m_factory)
            Check(CoGetClassObject(m_clsid, CLSCTX_SERVER, nullptr, IID_PPV_ARGS(&m_factory)));
        ComPtr<I> object;
        Check(m_factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(object.GetAddressOf())));
        if (!object) Raise(E_NOINTERFACE);
        return object;
    }

private:
    CLSID m_clsid;
    ComPtr<IClassFactory> m_factory;
};

// The object itself; raises "Object variable not set" for no object.
template <class I>
I* Require(I* object) {
    if (!object) Raise(kErrObjectNotSet);
    return object;
}

}  // namespace plov

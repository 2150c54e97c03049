// Makes a stand-in class available to CoCreateInstance in the calling apartment, without
// registry entries, for as long as the registration object lives.
#pragma once

#include "class_factory.h"
#include "failure.h"

namespace plov::platform {

using plov::ClassFactory;
using plov::ObjectCreator;

// The creator of a class whose objects are made with new T().
template <class T>
ObjectCreator CreatorOf() {
    return [](REFIID iid, void** object) {
        ComPtr<T> instance = MakeObject<T>();
        return instance->QueryInterface(iid, object);
    };
}

class ScopedClassObject {
public:
    ScopedClassObject(REFCLSID clsid, ObjectCreator creator) {
        ComPtr<ClassFactory> factory = MakeObject<ClassFactory>(std::move(creator));
        Check(CoRegisterClassObject(clsid, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie));
    }
    ScopedClassObject(const ScopedClassObject&) = delete;
    ScopedClassObject& operator=(const ScopedClassObject&) = delete;
    ~ScopedClassObject() { CoRevokeClassObject(m_cookie); }

private:
    DWORD m_cookie = 0;
};

}  // namespace plov::platform

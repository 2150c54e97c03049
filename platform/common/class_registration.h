// Makes a stand-in class available to CoCreateInstance in the calling apartment, without
// registry entries, for as long as the registration object lives.
#pragma once

#include "com_object.h"
#include "failure.h"

#include <functional>

namespace vetro::platform {

// Creates one new object of a class, answering iid.
using ObjectCreator = std::function<HRESULT(REFIID iid, void** object)>;

class ClassFactory final : public ComObject<IClassFactory> {
public:
    explicit ClassFactory(ObjectCreator creator) : m_creator(std::move(creator)) {}

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        try {
            return m_creator(iid, object);
        } catch (...) {
            return CurrentFailure().ReportToCaller();
        }
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        lock ? ++ModuleReferences() : --ModuleReferences();
        return S_OK;
    }

private:
    ObjectCreator m_creator;
};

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

}  // namespace vetro::platform

// The class object of one class of the server: each CreateInstance runs the class's
// creator. A live factory and every lock keep the server loaded.
#pragma once

#include "com_object.h"
#include "failure.h"
#include "server_classes.h"

namespace vetro::server {

class ClassFactory final : public ComObject<IClassFactory> {
public:
    explicit ClassFactory(Creator create) noexcept : m_create(create) {}

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        try {
            return m_create(iid, object);
        } catch (...) {
            return CurrentFailure().ReportToCaller();
        }
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        lock ? ++ModuleReferences() : --ModuleReferences();
        return S_OK;
    }

private:
    Creator m_create;
};

}  // namespace vetro::server

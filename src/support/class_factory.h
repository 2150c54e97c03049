// The class object of one class: each CreateInstance runs the class's creator. A live
// factory and every lock count as references of the module, which keep a server loaded.
#pragma once

#include "com_object.h"
#include "failure.h"

#include <functional>

namespace plov {

// Creates one new object of a class, running the class's creation step, answering iid.
using ObjectCreator = std::function<HRESULT(REFIID iid, void** object)>;

class ClassFactory final : public ComObject<IClassFactory> {
public:
    explicit ClassFactory(ObjectCreator creator) : m_creator(std::move(creator)) {}

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return Guard([&] { return m_creator(iid, object); });
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        lock ? ++ModuleReferences() : --ModuleReferences();
        return S_OK;
    }

private:
    ObjectCreator m_creator;
};

// DllCanUnloadNow of a server: no live object, factory or lock of its module.
inline HRESULT CanUnloadModule() noexcept { return ModuleReferences() == 0 ? S_OK : S_FALSE; }

// DllGetClassObject of a server, once the class is looked up: a new factory running
// creator, or CLASS_E_CLASSNOTAVAILABLE for no creator (a class not served).
inline HRESULT ClassObjectOf(const ObjectCreator* creator, REFIID iid, void** object) noexcept {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!creator) return CLASS_E_CLASSNOTAVAILABLE;
    return Guard([&] { return MakeObject<ClassFactory>(*creator)->QueryInterface(iid, object); });
}

}  // namespace plov

// Base of the plug-in's classes: IUnknown from ComObject, IDispatch on the default
// interface driven by the plug-in's type library (embedded in the module holding this
// code), whose type information is loaded once per default interface.
#pragma once

#include "com_object.h"
#include "failure.h"
#include "typelib_dispatch.h"

namespace plov {

template <class DefaultInterface, class HostInterface>
class AutomationObject : public ComObject<DefaultInterface, HostInterface> {
public:
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
        if (!info) return E_POINTER;
        *info = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        return Guard([&] { return TypeInfo().dispatchView.CopyTo(info); });
    }
    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        // Wine's lookup reads the first name even when there is none, and trusts every name.
        if (count == 0) return E_INVALIDARG;
        if (!names || !ids) return E_POINTER;
        for (UINT index = 0; index < count; ++index) {
            if (!names[index]) return E_POINTER;
        }
        return Guard([&] { return DispGetIDsOfNames(TypeInfo().dispatchView.Get(), names, count, ids); });
    }
    STDMETHODIMP Invoke(DISPID member, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argumentError) override {
        if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        return Guard([&] {
            return InvokeThroughTypeInfo(TypeInfo(), static_cast<DefaultInterface*>(this), member, flags, params,
                                         result, exception, argumentError);
        });
    }

private:
    static const DualTypeInfo& TypeInfo() {
        static const DualTypeInfo info = LoadDualTypeInfo(__uuidof(DefaultInterface));
        return info;
    }
};

}  // namespace plov

#include "default_member.h"

#include "failure.h"

namespace plov {

// The property get with the arguments it takes, then the default member of its value
// with the rest; no object there is "Object variable not set".
HRESULT InvokeDefaultMemberOfProperty(const DualTypeInfo& info, IUnknown* instance, DISPID member, WORD flags,
                                      DISPPARAMS& given, UINT surplus, VARIANT* result, EXCEPINFO* exception,
                                      UINT* argumentError) {
    DISPPARAMS own = {given.rgvarg + surplus, nullptr, given.cArgs - surplus, 0};
    Variant value;
    HRESULT hr = InvokeThroughTypeInfo(info, instance, member, DISPATCH_PROPERTYGET, &own, value.out(), exception,
                                       argumentError);
    if (FAILED(hr)) {
        if (argumentError) *argumentError += surplus;
        return hr;
    }
    const HeldObject held = ObjectHeldBy(value.get());
    if (held.kind == HeldObject::NotAnObject) return DISP_E_BADPARAMCOUNT;  // a value that has no members
    ComPtr<IDispatch> object;
    if (held.isDispatch) object = static_cast<IDispatch*>(held.object);
    else if (held.object) held.object->QueryInterface(IID_PPV_ARGS(&object));
    if (!object) return ExceptionFromFailure(FailureFromHresult(kErrObjectNotSet), exception);
    DISPPARAMS rest = {given.rgvarg, nullptr, surplus, 0};
    // The value's own failure reaches the caller as a member's failure does: as
    // DISP_E_EXCEPTION, whatever code the value's Invoke chose to return it with.
    EXCEPINFO valueException = {};
    hr = object->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, flags, &rest, result, &valueException,
                        argumentError);
    if (hr == DISP_E_EXCEPTION) return ExceptionFromFailure(FailureFromException(valueException), exception);
    if (SUCCEEDED(hr) || HRESULT_FACILITY(hr) == FACILITY_DISPATCH) return hr;
    return ExceptionFromFailure(FailureFromHresult(hr), exception);
}

}  // namespace plov

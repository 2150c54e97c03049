#include "default_member.h"

#include "failure.h"

namespace vetro {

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
    ComPtr<IDispatch> object;
    const VARIANT* held = Innermost(&value.get());
    if (V_VT(held) == VT_DISPATCH) object = V_DISPATCH(held);
    else if (V_VT(held) == VT_UNKNOWN && V_UNKNOWN(held)) V_UNKNOWN(held)->QueryInterface(IID_PPV_ARGS(&object));
    else if (V_VT(held) != VT_EMPTY) return DISP_E_BADPARAMCOUNT;  // a value that has no members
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

}  // namespace vetro

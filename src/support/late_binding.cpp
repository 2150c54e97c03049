#include "late_binding.h"

#include <algorithm>
#include <vector>

namespace plov {

ComPtr<IDispatch> DispatchOf(const VARIANT& value) {
    const HeldObject held = ObjectHeldBy(value);
    ComPtr<IDispatch> object;
    // A failed QueryInterface leaves object null, so it ends in the same error as a variant
    // without an object.
    if (held.isDispatch) object = static_cast<IDispatch*>(held.object);
    else if (held.object) held.object->QueryInterface(IID_PPV_ARGS(&object));
    if (!object) Raise(kErrObjectRequired);
    return object;
}

DISPID MemberId(IDispatch* target, const wchar_t* name) {
    if (!target) Raise(kErrObjectNotSet);
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    Check(target->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
    return id;
}


namespace {

// The call itself, with the arguments already in DISPPARAMS order (last first).
Variant InvokeWith(IDispatch* target, DISPID member, WORD kind, VARIANTARG* reversed, UINT count) {
    DISPPARAMS params = {reversed, nullptr, count, 0};
    DISPID named = DISPID_PROPERTYPUT;
    const bool puts = kind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    if (puts) {
        // A property put must name its new value, and named arguments come first in the array. The
        // value therefore has to be last in the caller's list: {index, value} arrives here as
        // {value, index}.
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }
    Variant result;
    EXCEPINFO exception = {};
    UINT badArgument = 0;
    HRESULT hr = target->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, kind, &params, puts ? nullptr : result.ptr(),
                                &exception, &badArgument);
    // Tested before Check, which sees only the HRESULT and would lose the details the callee put
    // in exception.
    if (hr == DISP_E_EXCEPTION) throw FailureFromException(exception);
    Check(hr);
    return result;
}

}  // namespace

Variant InvokeMember(IDispatch* target, DISPID member, WORD kind, std::initializer_list<VARIANT> args) {
    if (!target) Raise(kErrObjectNotSet);
    // The few arguments of a call stay on the stack: this runs several times for every
    // item a scan walks.
    constexpr size_t kArgumentsOnStack = 8;
    const UINT count = static_cast<UINT>(args.size());
    if (count <= kArgumentsOnStack) {
        // These are bitwise copies that nothing here clears; the caller still owns the strings and
        // objects in them and must keep them alive during the call.
        VARIANTARG reversed[kArgumentsOnStack];
        std::reverse_copy(args.begin(), args.end(), reversed);
        return InvokeWith(target, member, kind, reversed, count);
    }
    std::vector<VARIANTARG> reversed(args.begin(), args.end());
    std::reverse(reversed.begin(), reversed.end());
    return InvokeWith(target, member, kind, reversed.data(), count);
}

void PutRefByName(IDispatch* target, const wchar_t* name, IDispatch* value) {
    VARIANT object;
    V_VT(&object) = VT_DISPATCH;
    V_DISPATCH(&object) = value;
    InvokeMember(target, MemberId(target, name), DISPATCH_PROPERTYPUTREF, {object});
}

long ToLong(const VARIANT& value) {
    if (V_VT(&value) == VT_I4) return V_I4(&value);
    Variant converted;
    Check(VariantChangeType(converted.ptr(), const_cast<VARIANT*>(&value), 0, VT_I4));
    return V_I4(&converted.get());
}

long ToLong(Variant&& value) {
    // A value that is already VT_I4 skips the conversion call.
    if (V_VT(&value.get()) == VT_I4) return V_I4(&value.get());
    Check(VariantChangeType(value.ptr(), value.ptr(), 0, VT_I4));
    return V_I4(&value.get());
}

Bstr ToBstr(const VARIANT& value) {
    Variant converted;
    Check(VariantChangeType(converted.ptr(), const_cast<VARIANT*>(&value), 0, VT_BSTR));
    // Taking the string out leaves a null BSTR in converted, so its cleanup cannot free the text
    // now owned by the result.
    return Bstr::Attach(std::exchange(V_BSTR(converted.ptr()), nullptr));
}

// The variant holds only the address of value, so value must outlive each call it is passed to.
VARIANT ByRef(long& value) noexcept {
    VARIANT reference;
    V_VT(&reference) = VT_I4 | VT_BYREF;
    V_I4REF(&reference) = &value;
    return reference;
}

}  // namespace plov

// IDispatch from a table of member names, for the stand-ins: late-bound callers reach
// members by name, and a failure raised by a member reaches them as DISP_E_EXCEPTION
// with its number, source and description in EXCEPINFO.
#pragma once

#include "com_object.h"
#include "failure.h"
#include "live_objects.h"

#include <string>
#include <vector>

namespace plov::platform {

struct DispatchMember {
    const wchar_t* name;
    DISPID id;
};

// The argument at position index in the callee's parameter order (DISPPARAMS keeps them
// reversed), with VT_VARIANT | VT_BYREF looked through.
const VARIANT* ArgumentAt(const DISPPARAMS* params, UINT index) noexcept;

// Accepts a read (method call or property get) with exactly count arguments.
inline HRESULT CheckRead(WORD kind, const DISPPARAMS& params, UINT count) noexcept {
    if (!(kind & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))) return DISP_E_MEMBERNOTFOUND;
    return params.cArgs == count ? S_OK : DISP_E_BADPARAMCOUNT;
}

// Whether a caller's name is the member's, as CompareStringOrdinal ignoring case says:
// ASCII, which member names are, is compared here; from the first other unit on, the
// system compares the rest (each unit is upper-cased on its own, so a prefix equal here
// stays equal there). A walk of many items looks names up on every call.
inline bool SameMemberName(const wchar_t* memberName, const wchar_t* name) noexcept {
    for (;; ++memberName, ++name) {
        wchar_t a = *memberName, b = *name;
        if (a >= 0x80 || b >= 0x80) return CompareStringOrdinal(memberName, -1, name, -1, TRUE) == CSTR_EQUAL;
        if (a >= L'a' && a <= L'z') a = static_cast<wchar_t>(a - L'a' + L'A');
        if (b >= L'a' && b <= L'z') b = static_cast<wchar_t>(b - L'a' + L'A');
        if (a != b) return false;
        if (a == 0) return true;
    }
}

// An object (or no object) as the value a member gives by name.
template <class I>
Variant ObjectValue(const ComPtr<I>& object) {
    return Variant(static_cast<IDispatch*>(object.Get()));
}

// A put names its one value DISPID_PROPERTYPUT, as a COM property put does; no member takes
// any other named argument. What a caller passes otherwise is refused, not guessed at. (A
// call that may also be a read or a method call need not name the value.)
inline HRESULT CheckNamedArguments(WORD kind, const DISPPARAMS& params, UINT* argumentError) noexcept {
    const bool puts = kind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    const bool namesValue =
        puts && params.cNamedArgs == 1 && params.rgdispidNamedArgs && params.rgdispidNamedArgs[0] == DISPID_PROPERTYPUT;
    if (puts && !(kind & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) && !namesValue) {
        if (params.cArgs == 0) return DISP_E_BADPARAMCOUNT;
        if (argumentError) *argumentError = 0;  // the value, which goes last
        return DISP_E_PARAMNOTFOUND;
    }
    return params.cNamedArgs == 0 || namesValue ? S_OK : DISP_E_NONAMEDARGS;
}

template <class Count, class... Interfaces>
class CountedNamedDispatchObject : public CountedComObject<Count, Interfaces...>, public LiveStandIn {
public:
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (!names || !ids || count == 0) return E_INVALIDARG;
        for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        for (const DispatchMember& member : Members()) {
            // Names match as a scripting user types them, in any case; an ordinal comparison
            // needs no locale.
            if (names[0] && SameMemberName(member.name, names[0])) {
                ids[0] = member.id;
                return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
            }
        }
        return DISP_E_UNKNOWNNAME;
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD kind, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argumentError) override {
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        const DISPPARAMS& given = params ? *params : none;
        HRESULT named = CheckNamedArguments(kind, given, argumentError);
        if (FAILED(named)) return named;
        Variant value;
        try {
            HRESULT hr = InvokeMember(id, kind, given, value);
            if (FAILED(hr)) return hr;
        } catch (...) {
            return ExceptionFromFailure(CurrentFailure(), exception);
        }
        if (result) value.detach(result);
        return S_OK;
    }

protected:
    virtual const std::vector<DispatchMember>& Members() const = 0;
    // Runs a member; raise a Failure for a member's own failure, return an HRESULT for a
    // call the member does not accept (DISP_E_MEMBERNOTFOUND, DISP_E_BADPARAMCOUNT, ...).
    virtual HRESULT InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) = 0;
};

template <class... Interfaces>
using NamedDispatchObject = CountedNamedDispatchObject<SharedCount, Interfaces...>;

// An object reached through its interfaces only: it names no member for late binding.
template <class... Interfaces>
class EarlyBoundObject : public NamedDispatchObject<Interfaces...> {
protected:
    const std::vector<DispatchMember>& Members() const override {
        static const std::vector<DispatchMember> none;
        return none;
    }
    HRESULT InvokeMember(DISPID, WORD, const DISPPARAMS&, Variant&) override { return DISP_E_MEMBERNOTFOUND; }
};

}  // namespace plov::platform

#include "dispatch_arguments.h"

#include "failure.h"
#include "type_description.h"

#include <cstring>

namespace plov {

namespace {

// The function Invoke will run: the first of the member's functions whose kind the call allows.
bool FindFunction(ITypeInfo* vtableView, DISPID member, WORD flags, FunctionDescription& found) {
    WORD count = TypeAttributes(vtableView)->cFuncs;
    for (UINT index = 0; index < count; ++index) {
        found.Load(vtableView, index);
        if (found.get()->memid == member && (found.get()->invkind & flags)) return true;
    }
    return false;
}

// How a parameter that is passed by reference wants its argument.
struct ReferenceTarget {
    enum Kind { ByValue, ToVariant, Typed } kind = ByValue;
    VARTYPE vt = VT_EMPTY;  // Typed: the type pointed to
    IID iid = IID_NULL;     // Typed objects: the interface the pointer must be of
};

bool PointsIntoVariant(VARTYPE vt) {
    switch (vt) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT:
    case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR: case VT_ERROR: case VT_BOOL:
    case VT_DISPATCH: case VT_UNKNOWN:
        return true;
    default:
        return false;  // VT_DECIMAL fills the whole VARIANT; the rest are not plain values
    }
}

ReferenceTarget TargetOf(ITypeInfo* info, const TYPEDESC& type) {
    ReferenceTarget target;
    if (type.vt != VT_PTR) return target;
    const TYPEDESC& pointee = *type.lptdesc;
    if (pointee.vt == VT_VARIANT) {
        target.kind = ReferenceTarget::ToVariant;
    } else if (PointsIntoVariant(pointee.vt)) {
        target.kind = ReferenceTarget::Typed;
        target.vt = pointee.vt;
        if (pointee.vt == VT_DISPATCH) target.iid = IID_IDispatch;
        if (pointee.vt == VT_UNKNOWN) target.iid = IID_IUnknown;
    } else if (pointee.vt == VT_USERDEFINED) {
        ComPtr<ITypeInfo> named;
        Check(info->GetRefTypeInfo(pointee.hreftype, named.GetAddressOf()));
        if (TypeAttributes(named.Get())->typekind == TKIND_ENUM) {
            target.kind = ReferenceTarget::Typed;
            target.vt = VT_I4;
        }
    } else if (pointee.vt == VT_PTR && pointee.lptdesc->vt == VT_USERDEFINED) {
        ComPtr<ITypeInfo> named;
        Check(info->GetRefTypeInfo(pointee.lptdesc->hreftype, named.GetAddressOf()));
        TypeAttributes attributes(named.Get());
        if (attributes->typekind == TKIND_DISPATCH || attributes->typekind == TKIND_INTERFACE) {
            target.kind = ReferenceTarget::Typed;
            bool dispatchable = attributes->typekind == TKIND_DISPATCH || (attributes->wTypeFlags & TYPEFLAG_FDISPATCHABLE);
            target.vt = dispatchable ? VT_DISPATCH : VT_UNKNOWN;
            // A pure dispinterface is reached through IDispatch alone; any IDispatch serves.
            bool pureDispinterface = attributes->typekind == TKIND_DISPATCH && !(attributes->wTypeFlags & TYPEFLAG_FDUAL);
            target.iid = pureDispinterface ? IID_IDispatch : attributes->guid;
        }
    }
    return target;
}

// The start of a VARIANT's value: where a VT_BYREF argument of its type points.
void* ValueSlotOf(VARIANT& holder) { return &V_UI1(&holder); }

// The object as the interface the parameter asks for; no object stays no object.
HRESULT AsInterface(IUnknown* object, const ReferenceTarget& target, ComPtr<IUnknown>& converted) {
    converted.Reset();
    if (object && FAILED(object->QueryInterface(target.iid, reinterpret_cast<void**>(converted.GetAddressOf())))) {
        return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
}

// Makes holder an object of target.iid (or no object), releasing what it held before.
HRESULT ConvertObject(VARIANT& holder, const ReferenceTarget& target) {
    const HeldObject held = ObjectHeldBy(holder);
    if (held.kind == HeldObject::NotAnObject) return DISP_E_TYPEMISMATCH;
    ComPtr<IUnknown> converted;
    if (FAILED(AsInterface(held.object, target, converted))) return DISP_E_TYPEMISMATCH;
    VariantClear(&holder);
    V_VT(&holder) = target.vt;
    // Interfaces that derive from IDispatch start with its vtable, so the pointer serves as
    // VT_DISPATCH too; both share the one pointer slot.
    V_UNKNOWN(&holder) = converted.Detach();
    return S_OK;
}

// Makes the object a VT_DISPATCH or VT_UNKNOWN reference points at one of target.iid.
HRESULT ConvertObjectSlot(IUnknown** slot, const ReferenceTarget& target) {
    ComPtr<IUnknown> converted;
    if (FAILED(AsInterface(*slot, target, converted))) return DISP_E_TYPEMISMATCH;
    ComPtr<IUnknown> previous = Adopt(*slot);  // let go of once replaced
    *slot = converted.Detach();
    return S_OK;
}

HRESULT ConvertInPlace(VARIANT& holder, const ReferenceTarget& target) {
    if (target.vt == VT_DISPATCH || target.vt == VT_UNKNOWN) return ConvertObject(holder, target);
    if (V_VT(&holder) == target.vt) return S_OK;
    return FAILED(VariantChangeType(&holder, &holder, 0, target.vt)) ? DISP_E_TYPEMISMATCH : S_OK;
}

VARIANTARG ReferenceTo(VARIANT& holder, VARTYPE vt) {
    VARIANTARG reference;
    V_VT(&reference) = static_cast<VARTYPE>(vt | VT_BYREF);
    V_BYREF(&reference) = ValueSlotOf(holder);
    return reference;
}

}  // namespace

HRESULT PreparedArguments::Prepare(ITypeInfo* vtableView, DISPID member, WORD flags, DISPPARAMS& given) {
    m_given = &given;
    FunctionDescription function;
    if (!FindFunction(vtableView, member, flags, function)) return S_OK;  // Invoke reports it

    std::vector<const ELEMDESC*> parameters;
    const FUNCDESC* description = function.get();
    for (SHORT index = 0; index < description->cParams; ++index) {
        const ELEMDESC& parameter = description->lprgelemdescParam[index];
        if (!(parameter.paramdesc.wParamFlags & (PARAMFLAG_FRETVAL | PARAMFLAG_FLCID))) parameters.push_back(&parameter);
    }
    const UINT count = static_cast<UINT>(parameters.size());
    const bool isPut = description->invkind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF);
    if (given.cNamedArgs > given.cArgs) return S_OK;
    if (isPut && (given.cNamedArgs == 0 || given.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT || count == 0)) return S_OK;
    const UINT positional = given.cArgs - given.cNamedArgs;
    if (positional + (isPut ? 1 : 0) > count) {
        // `object.Tests(1)`: the arguments a property get does not take belong to the
        // default member of the object it gives; the caller makes that second call.
        // (Wine's Invoke would make it even when the property holds no object.)
        if (!isPut && given.cNamedArgs == 0 && (flags & DISPATCH_PROPERTYGET) &&
            description->invkind == INVOKE_PROPERTYGET) {
            m_surplus = positional - count;
            return S_OK;
        }
        return Refuse(DISP_E_BADPARAMCOUNT, 0);
    }

    std::vector<UINT> sources(count, kNoArgument);
    for (UINT index = 0; index < positional; ++index) sources[index] = given.cArgs - 1 - index;
    for (UINT named = 0; named < given.cNamedArgs; ++named) {
        DISPID id = given.rgdispidNamedArgs[named];
        UINT parameter = (isPut && named == 0) ? count - 1 : static_cast<UINT>(id);
        if ((!isPut || named > 0) && (id < 0 || parameter >= count)) return Refuse(DISP_E_PARAMNOTFOUND, named);
        if (sources[parameter] != kNoArgument) return Refuse(DISP_E_PARAMNOTFOUND, named);
        sources[parameter] = named;
    }

    m_locals = std::make_unique<Variant[]>(count);
    std::vector<VARIANTARG> arguments(count);
    for (UINT index = 0; index < count; ++index) {
        HRESULT hr = Build(vtableView, *parameters[index], sources[index], m_locals[index], arguments[index]);
        if (FAILED(hr)) return Refuse(hr, sources[index] == kNoArgument ? 0 : sources[index]);
        if (hr == S_FALSE) return Refuse(given.cNamedArgs ? DISP_E_PARAMNOTOPTIONAL : DISP_E_BADPARAMCOUNT, 0);
    }

    // DISPPARAMS keeps the arguments reversed; a put's value goes first, named.
    m_arguments.clear();
    m_origins.clear();
    if (isPut) Append(arguments[count - 1], sources[count - 1]);
    for (UINT index = isPut ? count - 1 : count; index-- > 0;) Append(arguments[index], sources[index]);
    m_prepared = {m_arguments.data(), isPut ? &m_propertyPut : nullptr, count, isPut ? 1u : 0u};
    m_rewritten = true;
    return S_OK;
}

HRESULT PreparedArguments::Build(ITypeInfo* info, const ELEMDESC& parameter, UINT source, Variant& local,
                                 VARIANTARG& argument) {
    const USHORT flags = parameter.paramdesc.wParamFlags;
    const ReferenceTarget target = TargetOf(info, parameter.tdesc);
    VARIANT* given = source == kNoArgument ? nullptr : &m_given->rgvarg[source];
    // A reference to nothing would be read by the conversions below, or by the member.
    if (given && V_ISBYREF(Innermost(given)) && !V_BYREF(Innermost(given))) return E_POINTER;

    if (!given || ((flags & PARAMFLAG_FOPT) && IsOmitted(*given))) {
        if (!(flags & PARAMFLAG_FOPT)) return S_FALSE;
        const bool hasDefault = (flags & PARAMFLAG_FHASDEFAULT) && parameter.paramdesc.pparamdescex;
        if (!hasDefault && target.kind != ReferenceTarget::Typed) {
            argument = Variant::Missing().get();  // holds no resource
            return S_OK;
        }
        // The description holding the default is released before the call: copy it.
        if (hasDefault) local = Variant(parameter.paramdesc.pparamdescex->varDefaultValue);
        if (target.kind == ReferenceTarget::ByValue) {
            argument = local.get();
            return S_OK;
        }
        if (target.kind == ReferenceTarget::ToVariant) return ByReferenceTo(local, argument);
        if (!hasDefault) {
            // An empty value of the parameter's type.
            VARIANT& empty = *local.ptr();
            memset(&empty, 0, sizeof empty);
            V_VT(&empty) = target.vt;
        }
        HRESULT hr = ConvertInPlace(*local.ptr(), target);
        if (FAILED(hr)) return hr;
        argument = ReferenceTo(*local.ptr(), target.vt);
        return S_OK;
    }

    switch (target.kind) {
    case ReferenceTarget::ByValue:
        // The value itself, also of a script variable; Invoke converts it into a copy of its own.
        argument = *Innermost(given);
        return S_OK;
    case ReferenceTarget::ToVariant:
        if (V_ISBYREF(given)) {
            argument = *given;
            return S_OK;
        }
        local = Variant(*given);
        return ByReferenceTo(local, argument);
    case ReferenceTarget::Typed:
        break;
    }

    VARIANT* holder = Innermost(given);
    if (V_VT(holder) == (target.vt | VT_BYREF)) {
        // Already a reference of the parameter's type; an object may still need its interface.
        if (target.vt == VT_DISPATCH || target.vt == VT_UNKNOWN) {
            HRESULT hr = ConvertObjectSlot(V_UNKNOWNREF(holder), target);
            if (FAILED(hr)) return hr;
        }
        argument = *holder;
        return S_OK;
    }
    if (holder != given && !V_ISBYREF(holder)) {
        // A script variable: the member works on it directly.
        HRESULT hr = ConvertInPlace(*holder, target);
        if (FAILED(hr)) return hr;
        argument = ReferenceTo(*holder, target.vt);
        return S_OK;
    }
    // A value, or a reference of another type: the member gets a converted copy.
    if (FAILED(VariantCopyInd(local.ptr(), holder))) return DISP_E_TYPEMISMATCH;
    HRESULT hr = ConvertInPlace(*local.ptr(), target);
    if (FAILED(hr)) return hr;
    argument = ReferenceTo(*local.ptr(), target.vt);
    return S_OK;
}

}  // namespace plov

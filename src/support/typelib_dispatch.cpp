#include "typelib_dispatch.h"

#include "failure.h"

#include <cstring>
#include <memory>
#include <vector>

namespace vetro {

HMODULE ThisModule() noexcept {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

std::wstring ModulePath(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) Raise(HRESULT_FROM_WIN32(GetLastError()));
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

ITypeLib* ModuleTypeLib() {
    // A failed load raises out of the initialiser, so the next call tries again.
    static const ComPtr<ITypeLib> library = [] {
        ComPtr<ITypeLib> loaded;
        Check(LoadTypeLibEx(ModulePath(ThisModule()).c_str(), REGKIND_NONE, loaded.GetAddressOf()));
        return loaded;
    }();
    return library.Get();
}

namespace {

class TypeAttributes {
public:
    explicit TypeAttributes(ITypeInfo* info) : m_info(info) { Check(info->GetTypeAttr(&m_attributes)); }
    TypeAttributes(const TypeAttributes&) = delete;
    TypeAttributes& operator=(const TypeAttributes&) = delete;
    ~TypeAttributes() { m_info->ReleaseTypeAttr(m_attributes); }
    const TYPEATTR* operator->() const noexcept { return m_attributes; }

private:
    ITypeInfo* m_info;
    TYPEATTR* m_attributes = nullptr;
};

class FunctionDescription {
public:
    FunctionDescription() = default;
    FunctionDescription(const FunctionDescription&) = delete;
    FunctionDescription& operator=(const FunctionDescription&) = delete;
    ~FunctionDescription() { reset(); }

    void Load(ITypeInfo* info, UINT index) {
        reset();
        Check(info->GetFuncDesc(index, &m_function));
        m_info = info;
    }
    const FUNCDESC* get() const noexcept { return m_function; }

private:
    void reset() noexcept {
        if (m_function) m_info->ReleaseFuncDesc(m_function);
        m_function = nullptr;
    }

    ITypeInfo* m_info = nullptr;
    FUNCDESC* m_function = nullptr;
};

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
void* ValueOf(VARIANT& holder) { return &V_UI1(&holder); }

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
    IUnknown* object = nullptr;
    switch (V_VT(&holder)) {
    case VT_EMPTY: break;
    case VT_DISPATCH: object = V_DISPATCH(&holder); break;
    case VT_UNKNOWN: object = V_UNKNOWN(&holder); break;
    default: return DISP_E_TYPEMISMATCH;
    }
    ComPtr<IUnknown> converted;
    if (FAILED(AsInterface(object, target, converted))) return DISP_E_TYPEMISMATCH;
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
    V_BYREF(&reference) = ValueOf(holder);
    return reference;
}

constexpr UINT kNoArgument = static_cast<UINT>(-1);

// The arguments of one call in the form the member's parameters ask for: every parameter in
// position, typed by-reference parameters given pointers of their own type, omitted ones
// given their defaults by reference. Values the member may change are either the caller's
// own (a VARIANT reference, changed to the parameter's type in place, so out values reach
// a script variable) or copies that live as long as this object.
class PreparedArguments {
public:
    HRESULT Prepare(ITypeInfo* vtableView, DISPID member, WORD flags, DISPPARAMS& given) {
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

    DISPPARAMS* params() noexcept { return m_rewritten ? &m_prepared : m_given; }
    // Arguments (the first ones of DISPPARAMS) for the default member of the property's value.
    UINT surplus() const noexcept { return m_surplus; }
    UINT failedArgument() const noexcept { return m_failedArgument; }
    // The caller's index of an argument of params(), for reporting a bad one.
    UINT CallerIndex(UINT index) const noexcept {
        if (!m_rewritten) return index;
        return index < m_origins.size() && m_origins[index] != kNoArgument ? m_origins[index] : 0;
    }

private:
    // S_OK: argument built; S_FALSE: a required parameter has no argument; else the failure.
    HRESULT Build(ITypeInfo* info, const ELEMDESC& parameter, UINT source, Variant& local, VARIANTARG& argument) {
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

    static HRESULT ByReferenceTo(Variant& local, VARIANTARG& argument) {
        V_VT(&argument) = VT_VARIANT | VT_BYREF;
        V_VARIANTREF(&argument) = local.ptr();
        return S_OK;
    }

    void Append(const VARIANTARG& argument, UINT source) {
        m_arguments.push_back(argument);
        m_origins.push_back(source);
    }

    HRESULT Refuse(HRESULT hr, UINT argument) noexcept {
        m_failedArgument = argument;
        return hr;
    }

    DISPPARAMS* m_given = nullptr;
    bool m_rewritten = false;
    std::unique_ptr<Variant[]> m_locals;
    std::vector<VARIANTARG> m_arguments;
    std::vector<UINT> m_origins;
    DISPID m_propertyPut = DISPID_PROPERTYPUT;
    DISPPARAMS m_prepared = {};
    UINT m_failedArgument = 0;
    UINT m_surplus = 0;
};

// A failure raised here, as Invoke reports a member's own: DISP_E_EXCEPTION, with the
// failure in EXCEPINFO when the caller gave one and as error information otherwise.
HRESULT ExceptionFrom(const Failure& failure, EXCEPINFO* exception) noexcept {
    if (!exception) {
        failure.ReportToCaller();
        return DISP_E_EXCEPTION;
    }
    FillException(failure, *exception);
    return DISP_E_EXCEPTION;
}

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
    if (!object) return ExceptionFrom(FailureFromHresult(kErrObjectNotSet), exception);
    DISPPARAMS rest = {given.rgvarg, nullptr, surplus, 0};
    // The value's own failure reaches the caller as a member's failure does: as
    // DISP_E_EXCEPTION, whatever code the value's Invoke chose to return it with.
    EXCEPINFO valueException = {};
    hr = object->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, flags, &rest, result, &valueException,
                        argumentError);
    if (hr == DISP_E_EXCEPTION) return ExceptionFrom(FailureFromException(valueException), exception);
    if (SUCCEEDED(hr) || HRESULT_FACILITY(hr) == FACILITY_DISPATCH) return hr;
    return ExceptionFrom(FailureFromHresult(hr), exception);
}

}  // namespace

DualTypeInfo LoadDualTypeInfo(REFIID iid) {
    DualTypeInfo info;
    Check(ModuleTypeLib()->GetTypeInfoOfGuid(iid, info.dispatchView.GetAddressOf()));
    if (TypeAttributes(info.dispatchView.Get())->typekind != TKIND_DISPATCH) Raise(TYPE_E_WRONGTYPEKIND);
    HREFTYPE vtableReference = 0;
    Check(info.dispatchView->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtableReference));
    Check(info.dispatchView->GetRefTypeInfo(vtableReference, info.vtableView.GetAddressOf()));
    return info;
}

HRESULT InvokeThroughTypeInfo(const DualTypeInfo& info, IUnknown* instance, DISPID member, WORD flags,
                              DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                              UINT* argumentError) noexcept {
    try {
        // Error information left from an earlier call must not be taken for this call's.
        SetErrorInfo(0, nullptr);
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        PreparedArguments arguments;
        HRESULT hr = arguments.Prepare(info.vtableView.Get(), member, flags, params ? *params : none);
        if (FAILED(hr)) {
            if (argumentError) *argumentError = arguments.failedArgument();
            return hr;
        }
        if (arguments.surplus())
            return InvokeDefaultMemberOfProperty(info, instance, member, flags, *params, arguments.surplus(), result,
                                                 exception, argumentError);
        UINT badArgument = 0;
        hr = info.dispatchView->Invoke(instance, member, flags, arguments.params(), result, exception, &badArgument);
        if (FAILED(hr) && argumentError) *argumentError = arguments.CallerIndex(badArgument);
        return hr;
    } catch (...) {
        return CurrentFailure().ReportToCaller();
    }
}

}  // namespace vetro

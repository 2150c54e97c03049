/*
 * Holds one error record in memory and serves it over COM, through typed property methods and by
 * member name. By name, Members gives a name its number and InvokeMember acts on that number,
 * using the same fields as the typed methods. Either way Touch runs before a field is read or
 * written, so a planned failure leaves the stored value alone and a call counts under one name for
 * both routes. Typed methods run in Guard, which turns an exception into the returned HRESULT.
 */
#include "test_error.h"

#include "late_binding.h"

#include <algorithm>
#include <cstring>

namespace plov::platform {

namespace {

// The related objects of an invalid reference: name, type, holder, save object, position.
constexpr size_t kRelatedObjectCount = 5;

enum : DISPID {
    kDispDescription = 1,
    kDispErrorType,
    kDispFix,
    kDispDefaultFix,
    kDispFixes,
    kDispStatus,
    kDispRelatedObjects,
};

// A fix assigned by name: an object answering IFix, or no object.
ComPtr<IFix> FixOf(const VARIANT& value) {
    // With the by-reference flag taken off, only VT_DISPATCH and VT_UNKNOWN pass. A string, a
    // number or an Empty value is a type mismatch, while an object variant holding a null pointer
    // is accepted and clears the fix.
    VARTYPE type = V_VT(&value) & ~VT_BYREF;
    if (type != VT_DISPATCH && type != VT_UNKNOWN) RaiseAutomationError(kErrTypeMismatch, L"TestError");
    // IDispatch derives from IUnknown and their pointers share the variant's union, so the
    // IUnknown accessors read both types.
    IUnknown* object = (V_VT(&value) & VT_BYREF) ? (V_UNKNOWNREF(&value) ? *V_UNKNOWNREF(&value) : nullptr)
                                                : V_UNKNOWN(&value);
    ComPtr<IFix> fix;
    if (object && FAILED(object->QueryInterface(IID_PPV_ARGS(&fix)))) RaiseAutomationError(kErrTypeMismatch, L"TestError");
    return fix;
}

}  // namespace

// One character above 0xFF switches the whole text to two bytes each: "é" (0xE9) is kept in one
// byte, but "é€" takes four, since € is 0x20AC. The length is passed in, not searched for, so null
// characters inside the text survive.
void TestErrorStandIn::CompactText::assign(const wchar_t* text, size_t length) {
    m_wide = std::any_of(text, text + length, [](wchar_t c) { return static_cast<char16_t>(c) > 0xFF; });
    if (m_wide) {
        m_bytes.assign(reinterpret_cast<const char*>(text), length * sizeof(wchar_t));
    } else {
        m_bytes.resize(length);
        std::transform(text, text + length, m_bytes.begin(), [](wchar_t c) { return static_cast<char>(c); });
    }
}

std::wstring TestErrorStandIn::CompactText::wide() const {
    if (m_wide) {
        std::wstring text(m_bytes.size() / sizeof(wchar_t), L'\0');
        std::memcpy(text.data(), m_bytes.data(), text.size() * sizeof(wchar_t));
        return text;
    }
    std::wstring text(m_bytes.size(), L'\0');
    // Going through unsigned char keeps the upper half of Latin-1 intact: where char is signed,
    // byte 0xE9 would otherwise widen to 0xFFE9.
    std::transform(m_bytes.begin(), m_bytes.end(), text.begin(),
                   [](char c) { return static_cast<wchar_t>(static_cast<unsigned char>(c)); });
    return text;
}

Bstr TestErrorStandIn::CompactText::bstr() const {
    const size_t length = m_wide ? m_bytes.size() / sizeof(wchar_t) : m_bytes.size();
    // Given a null source, SysAllocStringLen reserves the characters and sets the terminator but
    // leaves the text unfilled; the copy below must write all length characters.
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(length));
    if (!text) throw std::bad_alloc();
    if (m_wide) std::memcpy(text, m_bytes.data(), length * sizeof(wchar_t));
    else std::transform(m_bytes.begin(), m_bytes.end(), text, [](char c) { return static_cast<wchar_t>(static_cast<unsigned char>(c)); });
    return Bstr::Attach(text);
}

TestErrorStandIn::TestErrorStandIn() : TestErrorStandIn(std::make_shared<FaultPlan>()) {}

// Members are initialised in their declared order, m_faults first, so the collections must be
// given m_faults: the parameter has been moved from by then. Only the fixes collection takes the
// shared keys.
TestErrorStandIn::TestErrorStandIn(std::shared_ptr<FaultPlan> faults, std::shared_ptr<SharedKeys> keys)
    : m_faults(std::move(faults)),
      m_fixes(MakeObject<HostCollectionStandIn>(m_faults, L"TestError.Fixes", 1, std::move(keys))),
      m_relatedObjects(MakeObject<HostCollectionStandIn>(m_faults, L"TestError.RelatedObjects", kRelatedObjectCount)) {}

ObjectCreator TestErrorStandIn::Creator(std::shared_ptr<FaultPlan> faults) {
    // The keys are made once, when Creator is called, and kept by the returned function, so the
    // records it makes share them. Hit comes before the object is built, so a planned failure
    // creates nothing. The temporary pointer drops its reference at the end of the statement,
    // leaving the caller with the one from QueryInterface.
    return [faults, keys = std::make_shared<SharedKeys>()](REFIID iid, void** object) {
        faults->Hit(L"TestError.Create");
        return MakeObject<TestErrorStandIn>(faults, keys)->QueryInterface(iid, object);
    };
}

ComPtr<HostCollection> TestErrorStandIn::CollectionOf(const ComPtr<HostCollectionStandIn>& collection,
                                                      const wchar_t* property) {
    Touch(property);
    ComPtr<HostCollection> result;
    Check(collection.As(&result));
    return result;
}

STDMETHODIMP TestErrorStandIn::put_Description(BSTR value) {
    return Guard([&] {
        Touch(L"TestError.Description");
        // A null BSTR counts as an empty string, and SysStringLen gives 0 for it.
        m_description.assign(value ? value : L"", SysStringLen(value));
    });
}

STDMETHODIMP TestErrorStandIn::put_ErrorType(long value) {
    return Guard([&] {
        Touch(L"TestError.ErrorType");
        m_errorType = value;
    });
}

STDMETHODIMP TestErrorStandIn::putref_Fix(IFix* value) {
    return Guard([&] {
        Touch(L"TestError.Fix");
        m_fix = value;
    });
}

STDMETHODIMP TestErrorStandIn::putref_DefaultFix(IFix* value) {
    return Guard([&] {
        Touch(L"TestError.DefaultFix");
        m_defaultFix = value;
    });
}

STDMETHODIMP TestErrorStandIn::get_Fixes(HostCollection** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    return Guard([&] { *result = CollectionOf(m_fixes, L"TestError.Fixes").Detach(); });
}

STDMETHODIMP TestErrorStandIn::put_Status(long value) {
    return Guard([&] {
        Touch(L"TestError.Status");
        m_status = value;
    });
}

STDMETHODIMP TestErrorStandIn::get_RelatedObjects(HostCollection** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    return Guard([&] { *result = CollectionOf(m_relatedObjects, L"TestError.RelatedObjects").Detach(); });
}

STDMETHODIMP TestErrorStandIn::get_Description(BSTR* result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    return Guard([&] {
        Touch(L"TestError.Description");
        *result = m_description.bstr().release();
    });
}

STDMETHODIMP TestErrorStandIn::get_ErrorType(long* result) {
    if (!result) return E_POINTER;
    *result = 0;
    return Guard([&] {
        Touch(L"TestError.ErrorType");
        *result = m_errorType;
    });
}

STDMETHODIMP TestErrorStandIn::get_Fix(IFix** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    return Guard([&] {
        Touch(L"TestError.Fix");
        // The copy adds a reference that Detach hands to the caller, so the record keeps its own.
        ComPtr<IFix> fix = m_fix;
        *result = fix.Detach();
    });
}

STDMETHODIMP TestErrorStandIn::get_DefaultFix(IFix** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    return Guard([&] {
        Touch(L"TestError.DefaultFix");
        ComPtr<IFix> fix = m_defaultFix;
        *result = fix.Detach();
    });
}

STDMETHODIMP TestErrorStandIn::get_Status(long* result) {
    if (!result) return E_POINTER;
    *result = 0;
    return Guard([&] {
        Touch(L"TestError.Status");
        *result = m_status;
    });
}

const std::vector<DispatchMember>& TestErrorStandIn::Members() const {
    static const std::vector<DispatchMember> members = {
        {L"Description", kDispDescription}, {L"ErrorType", kDispErrorType}, {L"Fix", kDispFix},
        {L"DefaultFix", kDispDefaultFix},   {L"Fixes", kDispFixes},         {L"Status", kDispStatus},
        {L"RelatedObjects", kDispRelatedObjects}};
    return members;
}

HRESULT TestErrorStandIn::InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) {
    // Late-bound callers may flag a property read as a method call, so either flag counts as a
    // get.
    const bool gets = kind & (DISPATCH_PROPERTYGET | DISPATCH_METHOD);
    const bool puts = kind & DISPATCH_PROPERTYPUT;
    const bool putsObject = kind & DISPATCH_PROPERTYPUTREF;
    // A put carries one value and a get none. This check also ensures that value is there in each
    // branch that dereferences it.
    if (params.cArgs != ((puts || putsObject) ? 1u : 0u)) return DISP_E_BADPARAMCOUNT;
    const VARIANT* value = ArgumentAt(&params, 0);

    switch (id) {
    case kDispDescription:
        if (puts) {
            Touch(L"TestError.Description");
            const std::wstring text = ToBstr(*value).str();
            m_description.assign(text.data(), text.size());
            return S_OK;
        }
        if (!gets) return DISP_E_MEMBERNOTFOUND;
        Touch(L"TestError.Description");
        result = Variant(m_description.bstr());
        return S_OK;
    case kDispErrorType:
    case kDispStatus: {
        long& field = id == kDispErrorType ? m_errorType : m_status;
        const wchar_t* property = id == kDispErrorType ? L"TestError.ErrorType" : L"TestError.Status";
        if (puts) {
            Touch(property);
            field = ToLong(*value);
            return S_OK;
        }
        if (!gets) return DISP_E_MEMBERNOTFOUND;
        Touch(property);
        result = Variant(field);
        return S_OK;
    }
    case kDispFix:
    case kDispDefaultFix: {
        ComPtr<IFix>& field = id == kDispFix ? m_fix : m_defaultFix;
        const wchar_t* property = id == kDispFix ? L"TestError.Fix" : L"TestError.DefaultFix";
        // Objects are taken only by reference assignment: a plain put falls through to the gets
        // test and ends as member not found.
        if (putsObject) {
            Touch(property);
            field = FixOf(*value);
            return S_OK;
        }
        if (!gets) return DISP_E_MEMBERNOTFOUND;
        Touch(property);
        ComPtr<IDispatch> object;
        // An empty field has no object to query, so the result is then made from a null pointer.
        if (field) Check(field.As(&object));
        result = Variant(object.Get());
        return S_OK;
    }
    case kDispFixes:
    case kDispRelatedObjects: {
        if (!gets) return DISP_E_MEMBERNOTFOUND;
        bool fixes = id == kDispFixes;
        ComPtr<HostCollection> collection = CollectionOf(fixes ? m_fixes : m_relatedObjects,
                                                         fixes ? L"TestError.Fixes" : L"TestError.RelatedObjects");
        result = Variant(static_cast<IDispatch*>(collection.Get()));
        return S_OK;
    }
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

}  // namespace plov::platform

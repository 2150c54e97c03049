/*
 * Holds a found-error record whose properties are reached through typed methods or through
 * InvokeMember, both working on the same fields. Each access first passes its property name to the
 * shared fault plan, so a planned failure ends the call before a field is read or changed.
 * Descriptions are stored compactly: a text is compared with the last one kept whole for the same
 * creator, and either borrows its start and end or replaces it as the base. The base slot is
 * shared between records and guarded by a lock, while a base itself is never changed once kept.
 */
#include "test_error.h"

#include "late_binding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace plov::platform {

namespace {

// The related objects of an invalid reference: name, type, holder, save object, position.
constexpr size_t kRelatedObjectCount = 5;

// The numbers start at 1 because DISPID 0 is COM's default member and negative ones are reserved.
// Members hands them out and InvokeMember switches on them, so both must use the same set.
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
    // The by-reference flag is masked off, so an object passed directly and one passed through a
    // pointer take the same type check. Empty and Null variants are refused with a type mismatch;
    // only an object variant holding a null pointer clears the fix.
    VARTYPE type = V_VT(&value) & ~VT_BYREF;
    if (type != VT_DISPATCH && type != VT_UNKNOWN) RaiseAutomationError(kErrTypeMismatch, L"TestError");
    // Reading through the IUnknown members also serves VT_DISPATCH, since IDispatch derives from
    // IUnknown and the pointer occupies the same place in the variant.
    IUnknown* object = (V_VT(&value) & VT_BYREF) ? (V_UNKNOWNREF(&value) ? *V_UNKNOWNREF(&value) : nullptr)
                                                : V_UNKNOWN(&value);
    ComPtr<IFix> fix;
    if (object && FAILED(object->QueryInterface(IID_PPV_ARGS(&fix)))) RaiseAutomationError(kErrTypeMismatch, L"TestError");
    return fix;
}

}  // namespace

// The pointer is copied under the lock, so its reference count keeps the base alive for the caller
// even if another record replaces it straight afterwards.
std::shared_ptr<const DescriptionBases::Base> DescriptionBases::Last() {
    AcquireSRWLockShared(&m_lock);
    std::shared_ptr<const Base> last = m_last;
    ReleaseSRWLockShared(&m_lock);
    return last;
}

void DescriptionBases::Keep(std::shared_ptr<const Base> base) {
    AcquireSRWLockExclusive(&m_lock);
    m_last.swap(base);
    ReleaseSRWLockExclusive(&m_lock);
}  // the base given before is let go outside the lock

namespace {

// Characters as CompactText keeps them: one byte each, or the UTF-16 units.
void Encode(char* out, const wchar_t* text, size_t length, bool wide) {
    // The narrow form drops the high byte, so callers must have found every character to be at
    // most 0xFF. The wide form goes through memcpy because a char buffer need not be aligned for
    // wchar_t.
    if (wide) std::memcpy(out, text, length * sizeof(wchar_t));
    else std::transform(text, text + length, out, [](wchar_t c) { return static_cast<char>(c); });
}

// The step through unsigned char prevents sign extension: byte 0xE9 must come back as 0x00E9, not
// 0xFFE9.
void Decode(wchar_t* out, const char* bytes, size_t length, bool wide) {
    if (wide) std::memcpy(out, bytes, length * sizeof(wchar_t));
    else
        std::transform(bytes, bytes + length, out,
                       [](char c) { return static_cast<wchar_t>(static_cast<unsigned char>(c)); });
}

wchar_t CharacterAt(const DescriptionBases::Base& base, size_t at) {
    if (!base.wide) return static_cast<wchar_t>(static_cast<unsigned char>(base.bytes[at]));
    wchar_t c;
    std::memcpy(&c, base.bytes.data() + at * sizeof(wchar_t), sizeof c);
    return c;
}

}  // namespace

// m_ownBytes also tells which union member is in use, so it must still hold the old size here.
// Setting it to 0 selects the in-place buffer and makes a second call harmless.
void TestErrorStandIn::CompactText::FreeOwn() noexcept {
    if (m_ownBytes > kOwnInPlace) delete[] m_ownBlock;
    m_ownBytes = 0;
}

// Needs m_wide set for the new text first. Up to 24 bytes stay in place, which is 24 Latin-1
// characters or 12 UTF-16 units.
void TestErrorStandIn::CompactText::SetOwn(const wchar_t* text, size_t length) {
    const size_t bytes = length * (m_wide ? sizeof(wchar_t) : 1);
    if (bytes > UINT32_MAX) throw std::bad_alloc();
    // Allocated before the old block is freed, so a failed allocation leaves the own bytes and
    // their size matching.
    char* block = bytes > kOwnInPlace ? new char[bytes] : nullptr;
    FreeOwn();
    if (block) m_ownBlock = block;
    m_ownBytes = static_cast<uint32_t>(bytes);
    Encode(block ? block : m_ownInPlace, text, length, m_wide);
}

void TestErrorStandIn::CompactText::assign(const wchar_t* text, size_t length, DescriptionBases* bases) {
    // One character above 0xFF makes the whole text wide: a text with é (0xE9) stays at one byte a
    // character, one with € (0x20AC) does not.
    m_wide = std::any_of(text, text + length, [](wchar_t c) { return static_cast<char16_t>(c) > 0xFF; });
    m_base.reset();
    m_prefix = m_suffix = 0;
    // Prefix, suffix and own size are 32-bit, so a text whose UTF-16 bytes would not fit is never
    // shared.
    if (!bases || length > UINT32_MAX / sizeof(wchar_t)) {
        SetOwn(text, length);
        return;
    }
    std::shared_ptr<const DescriptionBases::Base> base = bases->Last();
    // A base of the other width is passed over, because both parts of a text are decoded with the
    // single m_wide flag.
    if (base && base->wide == m_wide) {
        const size_t baseLength = base->bytes.size() / (m_wide ? sizeof(wchar_t) : 1);
        size_t prefix = 0;
        while (prefix < length && prefix < baseLength && CharacterAt(*base, prefix) == text[prefix]) ++prefix;
        size_t suffix = 0;
        // The suffix may use only what the prefix left over in both texts, so no character is
        // counted twice. With base "aa" and text "aaa" the prefix takes 2, the base has none left,
        // and one character remains as own.
        while (suffix < length - prefix && suffix < baseLength - prefix &&
               CharacterAt(*base, baseLength - 1 - suffix) == text[length - 1 - suffix])
            ++suffix;
        // Shared while the base holds the most of it; a text mostly of its own is the next base.
        const size_t own = length - prefix - suffix;
        // With base "Item 12 is wrong" and text "Item 13 is wrong", the prefix is 6, the suffix 9
        // and own 1 of 16 characters, so the base is shared. An own part of 9 out of 16 would make
        // the text a new base.
        if (2 * own <= length) {
            SetOwn(text + prefix, own);
            m_base = std::move(base);
            m_prefix = static_cast<uint32_t>(prefix);
            m_suffix = static_cast<uint32_t>(suffix);
            return;
        }
    }
    // The new base is filled completely before Keep publishes it, as other records may then read
    // it without a lock. This record refers to it as one prefix of full length, with no own bytes
    // and no suffix.
    auto whole = std::make_shared<DescriptionBases::Base>();
    whole->bytes.resize(length * (m_wide ? sizeof(wchar_t) : 1));
    Encode(whole->bytes.data(), text, length, m_wide);
    whole->wide = m_wide;
    FreeOwn();
    m_base = whole;
    m_prefix = static_cast<uint32_t>(length);
    bases->Keep(std::move(whole));
}

size_t TestErrorStandIn::CompactText::length() const noexcept {
    return m_prefix + m_suffix + m_ownBytes / (m_wide ? sizeof(wchar_t) : 1);
}

// Writes prefix, own part and suffix in that order; out must have room for length() characters,
// and no terminator is added.
void TestErrorStandIn::CompactText::CopyTo(wchar_t* out) const {
    const size_t unit = m_wide ? sizeof(wchar_t) : 1;
    const size_t own = m_ownBytes / unit;
    if (m_base) Decode(out, m_base->bytes.data(), m_prefix, m_wide);
    Decode(out + m_prefix, this->own(), own, m_wide);
    if (m_base) {
        const size_t baseLength = m_base->bytes.size() / unit;
        // The suffix is counted from the end of the base: with 16 characters and a suffix of 9,
        // copying starts at character 7.
        Decode(out + m_prefix + own, m_base->bytes.data() + (baseLength - m_suffix) * unit, m_suffix, m_wide);
    }
}

std::wstring TestErrorStandIn::CompactText::wide() const {
    std::wstring text(length(), L'\0');
    CopyTo(text.data());
    return text;
}

Bstr TestErrorStandIn::CompactText::bstr() const {
    // Allocated by length without a source text, so null characters inside the description survive
    // and no temporary wide string is needed.
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(length()));
    if (!text) throw std::bad_alloc();
    CopyTo(text);
    return Bstr::Attach(text);
}

// A record made this way has a fault plan of its own and no bases, so its description is always
// held whole.
TestErrorStandIn::TestErrorStandIn() : TestErrorStandIn(std::make_shared<FaultPlan>()) {}

TestErrorStandIn::TestErrorStandIn(std::shared_ptr<FaultPlan> faults, std::shared_ptr<SharedKeys> keys,
                                   std::shared_ptr<DescriptionBases> bases)
    : m_faults(std::move(faults)),
      m_bases(std::move(bases)),
      m_fixes(MakeObject<HostCollectionStandIn>(m_faults, L"TestError.Fixes", 1, std::move(keys))),
      m_relatedObjects(MakeObject<HostCollectionStandIn>(m_faults, L"TestError.RelatedObjects", kRelatedObjectCount)) {}

// Keys and bases are made once per call of Creator and captured, so records from one returned
// creator share them while those from another do not.
ObjectCreator TestErrorStandIn::Creator(std::shared_ptr<FaultPlan> faults) {
    return [faults, keys = std::make_shared<SharedKeys>(),
            bases = std::make_shared<DescriptionBases>()](REFIID iid, void** object) {
        faults->Hit(L"TestError.Create");
        return MakeObject<TestErrorStandIn>(faults, keys, bases)->QueryInterface(iid, object);
    };
}

// Touch and Check leave by exception, so callers run this inside a guard or let the failure pass
// on. The returned pointer carries its own reference, which the typed getters detach for their
// caller.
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
        // A null BSTR counts as empty text, for which SysStringLen gives 0. The length comes from
        // the BSTR, so embedded nulls are kept.
        m_description.assign(value ? value : L"", SysStringLen(value), m_bases.get());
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
        // The assignment takes a reference to the new fix and releases the old one; null clears
        // the field.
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
    // The out pointer was cleared beforehand, so a planned failure leaves the caller with null and
    // nothing to release.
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
        // The copy adds the reference that Detach passes to the caller, while the record keeps its
        // own. With no fix set, the call succeeds and returns null.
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
    const bool gets = kind & (DISPATCH_PROPERTYGET | DISPATCH_METHOD);
    const bool puts = kind & DISPATCH_PROPERTYPUT;
    const bool putsObject = kind & DISPATCH_PROPERTYPUTREF;
    // A put must bring exactly one argument and a read none. The put branches below rely on this
    // when they dereference value.
    if (params.cArgs != ((puts || putsObject) ? 1u : 0u)) return DISP_E_BADPARAMCOUNT;
    const VARIANT* value = ArgumentAt(&params, 0);

    switch (id) {
    case kDispDescription:
        if (puts) {
            Touch(L"TestError.Description");
            // The conversion comes before the assignment, so a value that cannot become text
            // leaves the old description in place, though the access has already been counted.
            const std::wstring text = ToBstr(*value).str();
            m_description.assign(text.data(), text.size(), m_bases.get());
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
        // Only a by-reference put, a script's Set, assigns a fix; a plain property put ends in
        // DISP_E_MEMBERNOTFOUND.
        if (putsObject) {
            Touch(property);
            field = FixOf(*value);
            return S_OK;
        }
        if (!gets) return DISP_E_MEMBERNOTFOUND;
        Touch(property);
        ComPtr<IDispatch> object;
        // An unset fix skips the interface query and is returned as a null object, not as an
        // error.
        if (field) Check(field.As(&object));
        result = Variant(object.Get());
        return S_OK;
    }
    case kDispFixes:
    case kDispRelatedObjects: {
        // Both collections belong to the record and can be read but not replaced; their contents
        // change through the collection object itself.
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

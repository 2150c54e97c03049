// Owners for the COM resources the plug-in handles: interface pointers, BSTR, VARIANT
// and SAFEARRAY. Each owns exactly one resource and frees it once.
#pragma once

#include "failure.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace plov {

using Microsoft::WRL::ComPtr;

namespace detail {

inline size_t JoinedLength(std::initializer_list<std::wstring_view> parts) noexcept {
    size_t length = 0;
    for (std::wstring_view part : parts) length += part.size();
    return length;
}

// Writes the parts one after another from at, which has room for their joined length.
inline void WriteJoined(wchar_t* at, std::initializer_list<std::wstring_view> parts) noexcept {
    for (std::wstring_view part : parts) at = std::char_traits<wchar_t>::copy(at, part.data(), part.size()) + part.size();
}

}  // namespace detail

class Bstr {
public:
    Bstr() = default;
    Bstr(const wchar_t* text) : m_text(Allocate(text, text ? lstrlenW(text) : 0)) {}
    Bstr(const std::wstring& text) : m_text(Allocate(text.data(), text.size())) {}
    Bstr(const wchar_t* text, size_t length) : m_text(Allocate(text, length)) {}
    Bstr(const Bstr& other) : m_text(other.m_text ? Allocate(other.m_text, other.length()) : nullptr) {}
    Bstr(Bstr&& other) noexcept : m_text(other.release()) {}
    ~Bstr() { SysFreeString(m_text); }

    Bstr& operator=(Bstr other) noexcept {
        std::swap(m_text, other.m_text);
        return *this;
    }

    // The texts one after another, in one string made to their length.
    static Bstr Joined(std::initializer_list<std::wstring_view> parts) {
        const size_t length = detail::JoinedLength(parts);
        if (length > 0x7FFFFFFF) throw std::bad_alloc();
        Bstr joined = Attach(SysAllocStringLen(nullptr, static_cast<UINT>(length)));
        if (!joined.m_text) throw std::bad_alloc();
        detail::WriteJoined(joined.m_text, parts);
        return joined;
    }

    // Takes ownership of a BSTR handed over by a callee.
    static Bstr Attach(BSTR text) noexcept {
        Bstr owner;
        owner.m_text = text;
        return owner;
    }

    BSTR get() const noexcept { return m_text; }
    // For [out] parameters: frees the current text first.
    BSTR* out() noexcept {
        reset();
        return &m_text;
    }
    // For [in, out] parameters: the callee may free and replace the text.
    BSTR* inout() noexcept { return &m_text; }
    BSTR release() noexcept { return std::exchange(m_text, nullptr); }
    void reset() noexcept { SysFreeString(std::exchange(m_text, nullptr)); }

    UINT length() const noexcept { return SysStringLen(m_text); }
    bool empty() const noexcept { return length() == 0; }
    std::wstring str() const { return m_text ? std::wstring(m_text, length()) : std::wstring(); }
    std::wstring_view view() const noexcept { return m_text ? std::wstring_view(m_text, length()) : std::wstring_view(); }

private:
    static BSTR Allocate(const wchar_t* text, size_t length) {
        BSTR copy = SysAllocStringLen(text, static_cast<UINT>(length));
        if (!copy) throw std::bad_alloc();
        return copy;
    }

    BSTR m_text = nullptr;
};

// An [in] argument that lends a text owned elsewhere: the callee copies what it keeps, so
// a text passed with many calls is made once. It owns nothing and is never cleared.
inline VARIANT LentText(const Bstr& text) noexcept {
    VARIANT lent;
    V_VT(&lent) = VT_BSTR;
    V_BSTR(&lent) = text.get();
    return lent;
}

class Variant {
public:
    Variant() noexcept { MakeEmpty(m_value); }
    Variant(const VARIANT& value) : Variant() { Copy(value); }
    Variant(const Variant& other) : Variant() { Copy(other.m_value); }
    Variant(Variant&& other) noexcept : Variant() { std::swap(m_value, other.m_value); }
    explicit Variant(long value) noexcept : Variant() {
        V_VT(&m_value) = VT_I4;
        V_I4(&m_value) = value;
    }
    explicit Variant(short value) noexcept : Variant() {
        V_VT(&m_value) = VT_I2;
        V_I2(&m_value) = value;
    }
    explicit Variant(double value) noexcept : Variant() {
        V_VT(&m_value) = VT_R8;
        V_R8(&m_value) = value;
    }
    explicit Variant(const wchar_t* text) : Variant() {
        Bstr owned(text);
        V_VT(&m_value) = VT_BSTR;
        V_BSTR(&m_value) = owned.release();
    }
    explicit Variant(Bstr text) noexcept : Variant() {
        V_VT(&m_value) = VT_BSTR;
        V_BSTR(&m_value) = text.release();
    }
    explicit Variant(IDispatch* object) noexcept : Variant() {
        V_VT(&m_value) = VT_DISPATCH;
        V_DISPATCH(&m_value) = object;
        if (object) object->AddRef();
    }
    explicit Variant(IUnknown* object) noexcept : Variant() {
        V_VT(&m_value) = VT_UNKNOWN;
        V_UNKNOWN(&m_value) = object;
        if (object) object->AddRef();
    }
    // VT_ERROR / DISP_E_PARAMNOTFOUND: an omitted optional argument.
    static Variant Missing() noexcept {
        Variant missing;
        V_VT(&missing.m_value) = VT_ERROR;
        V_ERROR(&missing.m_value) = DISP_E_PARAMNOTFOUND;
        return missing;
    }
    // Takes ownership of a VARIANT's contents; the source is left empty.
    static Variant Attach(VARIANT& value) noexcept {
        Variant owner;
        std::swap(owner.m_value, value);
        MakeEmpty(value);
        return owner;
    }
    ~Variant() { Clear(m_value); }

    Variant& operator=(Variant other) noexcept {
        std::swap(m_value, other.m_value);
        return *this;
    }

    VARTYPE vt() const noexcept { return V_VT(&m_value); }
    const VARIANT& get() const noexcept { return m_value; }
    VARIANT* ptr() noexcept { return &m_value; }
    // For [out] parameters: clears the current value first.
    VARIANT* out() noexcept {
        Clear(m_value);
        return &m_value;
    }
    // Hands the contents to a caller's [out] VARIANT.
    void detach(VARIANT* target) noexcept {
        *target = m_value;
        MakeEmpty(m_value);
    }

private:
    // What VariantInit does, done in place: a walk makes and drops several variants an
    // item, and each call into oleaut32 costs more than the work.
    static void MakeEmpty(VARIANT& value) noexcept { V_VT(&value) = VT_EMPTY; }
    // A value that owns nothing is cleared in place, as VariantClear clears it; any other
    // (a text, an object, an array, a reference) goes to VariantClear.
    static void Clear(VARIANT& value) noexcept {
        if (OwnsNothing(V_VT(&value))) V_VT(&value) = VT_EMPTY;
        else VariantClear(&value);
    }
    static bool OwnsNothing(VARTYPE type) noexcept {
        switch (type) {
        case VT_EMPTY: case VT_NULL: case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_UI1: case VT_UI2:
        case VT_UI4: case VT_UI8: case VT_INT: case VT_UINT: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
        case VT_BOOL: case VT_ERROR:
            return true;
        default:
            return false;
        }
    }

    // Into an empty value. Values that own nothing, and objects, are copied in place as
    // VariantCopy copies them. A value that cannot be copied (a type VariantCopy does not
    // know) is a failure of the copy, not an empty value.
    void Copy(const VARIANT& value) {
        const VARTYPE type = V_VT(&value);
        if (OwnsNothing(type)) {
            m_value = value;
            return;
        }
        if (type == VT_DISPATCH || type == VT_UNKNOWN) {
            m_value = value;
            if (V_UNKNOWN(&m_value)) V_UNKNOWN(&m_value)->AddRef();
            return;
        }
        HRESULT hr = VariantCopy(&m_value, const_cast<VARIANT*>(&value));
        if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
        if (FAILED(hr)) {
            MakeEmpty(m_value);
            Raise(hr);
        }
    }

    VARIANT m_value;
};

class SafeArray {
public:
    SafeArray() = default;
    explicit SafeArray(SAFEARRAY* array) noexcept : m_array(array) {}
    SafeArray(const SafeArray&) = delete;
    SafeArray& operator=(const SafeArray&) = delete;
    SafeArray(SafeArray&& other) noexcept : m_array(std::exchange(other.m_array, nullptr)) {}
    SafeArray& operator=(SafeArray&& other) noexcept {
        std::swap(m_array, other.m_array);
        return *this;
    }
    ~SafeArray() { reset(); }

    SAFEARRAY* get() const noexcept { return m_array; }
    // For [in, out] parameters: the callee may destroy and replace the array.
    SAFEARRAY** inout() noexcept { return &m_array; }
    void reset() noexcept {
        if (m_array) SafeArrayDestroy(std::exchange(m_array, nullptr));
    }

private:
    SAFEARRAY* m_array = nullptr;
};

// A BSTR kept for the texts passed call after call (progress events, trace lines, the
// texts of found records): each is written over the kept one, resized when its length
// differs, so that no BSTR is made or freed. Under Wine every BSTR made or freed takes one
// lock of the whole process, which the threads of a run of many files would otherwise
// queue on at every item. While the kept text is out, a text asked for (a callee calling
// back into this thread) is made anew.
class ReusedBstr {
public:
    class Lease {
    public:
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() {
            if (m_owner) m_owner->m_lent = false;
        }
        BSTR get() const noexcept { return *m_text; }
        // Whether this is the kept text rather than one made for a call back.
        bool kept() const noexcept { return m_owner != nullptr; }
        // For [in, out] parameters: whatever the callee leaves is kept in place of the text.
        BSTR* inout() noexcept { return m_text; }

    private:
        friend class ReusedBstr;
        explicit Lease(ReusedBstr& owner) noexcept : m_owner(&owner), m_text(owner.m_text.inout()) {}
        explicit Lease(Bstr&& own) noexcept : m_own(std::move(own)), m_text(m_own.inout()) {}

        ReusedBstr* m_owner = nullptr;
        Bstr m_own;
        BSTR* m_text;
    };

    Lease Lend(const wchar_t* text, size_t length) {
        if (m_lent) return Lease(Bstr(text, length));
        Resize(length);
        std::char_traits<wchar_t>::copy(m_text.get(), text, length);
        m_lent = true;
        return Lease(*this);
    }

    // The texts one after another, as Bstr::Joined makes them.
    Lease LendJoined(std::initializer_list<std::wstring_view> parts) {
        if (m_lent) return Lease(Bstr::Joined(parts));
        Resize(detail::JoinedLength(parts));
        detail::WriteJoined(m_text.get(), parts);
        m_lent = true;
        return Lease(*this);
    }

private:
    // A text of another length resizes the kept string: one reallocation rather than a
    // string made and another freed.
    void Resize(size_t length) {
        if (m_text.get() && m_text.length() == length) return;
        if (length > 0x7FFFFFFF || !SysReAllocStringLen(m_text.inout(), nullptr, static_cast<UINT>(length)))
            throw std::bad_alloc();
    }

    Bstr m_text;
    bool m_lent = false;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", the form the registry keeps GUIDs in.
inline std::wstring GuidText(REFGUID guid) {
    wchar_t text[39];
    StringFromGUID2(guid, text, ARRAYSIZE(text));
    return text;
}

// What a chain of VARIANT references (VT_VARIANT | VT_BYREF) ends in.
inline VARIANT* Innermost(VARIANT* value) noexcept {
    // A chain of references that does not end (one that refers back to itself) stops at
    // the last level looked at, which then holds no value of any type a member takes.
    constexpr int kLevels = 32;
    for (int level = 0; level < kLevels && V_VT(value) == (VT_VARIANT | VT_BYREF) && V_VARIANTREF(value); ++level)
        value = V_VARIANTREF(value);
    return value;
}
inline const VARIANT* Innermost(const VARIANT* value) noexcept { return Innermost(const_cast<VARIANT*>(value)); }

// The object a VARIANT holds, by the one rule the plug-in and the stand-ins read it with:
// VARIANT references are looked through, and VT_DISPATCH and VT_UNKNOWN count by value and
// by reference.
struct HeldObject {
    enum Kind {
        NotAnObject,  // a value of another type
        Empty,        // VT_EMPTY: no value at all
        Reference,    // an object reference, possibly to no object
    } kind = NotAnObject;
    IUnknown* object = nullptr;  // borrowed from the VARIANT; nullptr for no object
    bool isDispatch = false;     // object is the VARIANT's IDispatch*
};

inline HeldObject ObjectHeldBy(const VARIANT& value) noexcept {
    const VARIANT* held = Innermost(&value);
    HeldObject found;
    switch (V_VT(held)) {
    case VT_EMPTY: found.kind = HeldObject::Empty; break;
    case VT_DISPATCH: case VT_UNKNOWN:
        found = {HeldObject::Reference, V_UNKNOWN(held), V_VT(held) == VT_DISPATCH};
        break;
    case VT_DISPATCH | VT_BYREF: case VT_UNKNOWN | VT_BYREF:
        found = {HeldObject::Reference, V_UNKNOWNREF(held) ? *V_UNKNOWNREF(held) : nullptr,
                 V_VT(held) == (VT_DISPATCH | VT_BYREF)};
        break;
    default: break;
    }
    return found;
}

// An optional argument left out: VT_ERROR with DISP_E_PARAMNOTFOUND.
inline bool IsOmitted(const VARIANT& value) noexcept {
    return V_VT(&value) == VT_ERROR && V_ERROR(&value) == DISP_E_PARAMNOTFOUND;
}

// Takes over a reference someone handed us, without adding one (MinGW's ComPtr::Attach
// adds a reference, unlike its namesake elsewhere, so it is never used for this).
template <class I>
ComPtr<I> Adopt(I* object) noexcept {
    ComPtr<I> owner;
    *owner.GetAddressOf() = object;
    return owner;
}

// Writes an owned value to a caller's out-parameter.
inline void Deliver(Bstr& value, BSTR* target) noexcept { *target = value.release(); }
inline void Deliver(Variant& value, VARIANT* target) noexcept { value.detach(target); }
template <class I>
void Deliver(ComPtr<I>& value, I** target) noexcept {
    *target = value.Detach();
}

}  // namespace plov

// The plain accessors of the classes' public members, and the hand-over of a traced
// member's result, written once for every class.
#pragma once

#include "com_types.h"

#include <string>
#include <type_traits>

namespace plov {

// Property get of an object member: a new reference for the caller.
template <class I>
HRESULT GetObjectMember(const ComPtr<I>& member, I** result) noexcept {
    if (!result) return E_POINTER;
    ComPtr<I> copy = member;
    *result = copy.Detach();
    return S_OK;
}

// Property put by reference: holds the new object, releases the old one.
template <class I>
HRESULT PutRefObjectMember(ComPtr<I>& member, I** value) noexcept {
    if (!value) return E_POINTER;
    member = *value;
    return S_OK;
}

// An [in, out] object argument: releases what it held and hands over value.
template <class I>
void ReplaceInOut(I** slot, ComPtr<I> value) noexcept {
    ComPtr<I> previous = Adopt(*slot);
    *slot = value.Detach();
}

// A traced member's value reaches the caller only when the frame itself did not fail.
inline HRESULT DeliverTraced(HRESULT frame, Bstr& value, BSTR* result) noexcept {
    if (SUCCEEDED(frame)) Deliver(value, result);
    return frame;
}

template <class I>
HRESULT DeliverTraced(HRESULT frame, ComPtr<I>& value, I** result) noexcept {
    if (SUCCEEDED(frame)) Deliver(value, result);
    return frame;
}

template <class T, class = std::enable_if_t<std::is_arithmetic_v<T> || std::is_enum_v<T>>>
HRESULT DeliverTraced(HRESULT frame, T value, T* result) noexcept {
    if (SUCCEEDED(frame)) *result = value;
    return frame;
}

// The text behind a by-reference text argument; a missing one reads as empty.
inline std::wstring TextBehind(const BSTR* text) {
    return text && *text ? std::wstring(*text, SysStringLen(*text)) : std::wstring();
}
inline std::wstring_view ViewBehind(const BSTR* text) noexcept {
    return text && *text ? std::wstring_view(*text, SysStringLen(*text)) : std::wstring_view();
}

// The value behind a by-reference variant argument; a missing one reads as empty.
inline const VARIANT& ValueBehind(const VARIANT* value) noexcept {
    static const VARIANT empty = {};
    return value ? *value : empty;
}

}  // namespace plov

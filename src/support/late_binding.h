// Members of metadata objects reached by name at run time: name lookup, arguments in
// reverse order, EXCEPINFO turned into a Failure, the result owned by the caller.
#pragma once

#include "com_types.h"
#include "failure.h"

#include <initializer_list>

namespace plov {

// The object a variant holds, as IDispatch; raises "Object required" for anything else.
ComPtr<IDispatch> DispatchOf(const VARIANT& value);
// The same object, for calls made while the variant lives: borrowed from it when it holds
// an IDispatch, otherwise as DispatchOf gives it, held in keep.
inline IDispatch* ObjectIn(const VARIANT& value, ComPtr<IDispatch>& keep) {
    if (V_VT(&value) == VT_DISPATCH && V_DISPATCH(&value)) return V_DISPATCH(&value);
    keep = DispatchOf(value);
    return keep.Get();
}

// Invokes a member by DISPID. Arguments are given in the callee's parameter order and are
// passed as they are (a VT_BYREF argument reaches the callee by reference).
Variant InvokeMember(IDispatch* target, DISPID member, WORD kind, std::initializer_list<VARIANT> args = {});

// Looks a member up by name; raises the lookup's failure.
DISPID MemberId(IDispatch* target, const wchar_t* name);

// A method call or a property read by name, as a script makes either: the callee takes
// the one its member is.
inline Variant CallByName(IDispatch* target, const wchar_t* name, std::initializer_list<VARIANT> args = {}) {
    return InvokeMember(target, MemberId(target, name), DISPATCH_METHOD | DISPATCH_PROPERTYGET, args);
}
// Assigns an object (or no object) to a property by reference.
void PutRefByName(IDispatch* target, const wchar_t* name, IDispatch* value);

// Any of the numeric variant types, held by value or by reference.
inline bool IsNumber(const VARIANT& value) noexcept {
    switch (V_VT(&value) & ~VT_BYREF) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8:
    case VT_INT: case VT_UINT: case VT_R4: case VT_R8:
    case VT_CY: case VT_DECIMAL:
        return true;
    default:
        return false;
    }
}

// Conversions with the usual automation rules; failures raise.
long ToLong(const VARIANT& value);
long ToLong(Variant&& value);  // converts the value in place
Bstr ToBstr(const VARIANT& value);

// How many items a collection or holder has: its Count, read late-bound as a 32-bit integer.
inline long CountOf(IDispatch* collection) { return ToLong(CallByName(collection, L"Count").get()); }

// A VT_I4 | VT_BYREF argument pointing at value, for members that take a position by reference.
VARIANT ByRef(long& value) noexcept;

}  // namespace plov

// The removal actions of the fix, chosen by reference kind, and the failure text of a
// pending failure.
#pragma once

#include "com_types.h"
#include "failure.h"

#include <optional>
#include <string>

namespace plov {

// What the fix does to the holder of a dangling reference.
struct RemovalAction {
    enum class Kind {
        RemoveAtIndex,    // invoke Remove with the recorded index
        ClearExpression,  // invoke ClearExpression
        ClearProperty,    // set the named property to no object
        RemoveColumn,     // find the column named by the index object among the items, remove it
    };
    Kind kind;
    const wchar_t* property = nullptr;  // for ClearProperty
};

// The action of the first row of the kind table that matches kind, or nothing.
std::optional<RemovalAction> RemovalActionFor(const VARIANT& kind, const std::wstring& referenceName);

// Performs the action on target; raises the first failing call's failure. Nothing is saved.
void PerformRemoval(const RemovalAction& action, const VARIANT& target, const VARIANT& index);

// message followed by the pending failure's number, source and description.
std::wstring ErrorMessageText(const std::wstring& message, const Failure& pending);

// Raised when a positional removal finds a sound item at the recorded position: the holder
// changed since it was scanned.
constexpr HRESULT kErrStalePosition = static_cast<HRESULT>(0x80040210);

}  // namespace plov

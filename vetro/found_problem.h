// A problem a test found, as one plain value: made once from the collection's record
// (ReadFoundRecord), and read by every form the run shows it in: the table row, --json,
// the outcome a worker sends its parent, and the JUnit report.
#pragma once

#include "json.h"

#include <optional>
#include <string>

namespace plov::vetro {

// What a fix of the invalid-reference kind is about to remove, read from its record's
// related objects and from the holder itself.
struct RemovalTarget {
    std::wstring holderId;
    std::wstring holderName;
    long position = 0;
    std::wstring itemId;
    std::wstring itemName;
    long itemType = 0;

    bool operator==(const RemovalTarget& other) const {
        return holderId == other.holderId && holderName == other.holderName && position == other.position &&
               itemId == other.itemId && itemName == other.itemName && itemType == other.itemType;
    }
};

struct FoundProblem {
    std::wstring description;
    long errorType = 0;
    std::wstring fixName;  // empty when the record has no default fix
    // Empty when the record's related objects do not follow the invalid-reference layout.
    std::optional<RemovalTarget> item;

    bool operator==(const FoundProblem& other) const {
        return description == other.description && errorType == other.errorType && fixName == other.fixName &&
               item == other.item;
    }
};

// "SystemDimension item 3 (ATT-3 "Region", type 12)"
std::wstring DescribeTarget(const RemovalTarget& target);
// The same at the end of a line the caller builds.
void AppendTarget(std::wstring& line, const RemovalTarget& target);

// The fix's name as the table shows it: "(none)" for a record without one.
std::wstring_view FixShown(const FoundProblem& problem) noexcept;

}  // namespace plov::vetro

#include "found_problem.h"

#include "decimal_text.h"

namespace plov::vetro {

std::wstring DescribeTarget(const RemovalTarget& target) {
    return target.holderName + L" item " + DecimalText(target.position) + L" (" + target.itemId + L" \"" +
           target.itemName + L"\", type " + DecimalText(target.itemType) + L")";
}

std::wstring_view FixShown(const FoundProblem& problem) noexcept {
    if (problem.fixName.empty()) return L"(none)";
    return problem.fixName;
}

}  // namespace plov::vetro

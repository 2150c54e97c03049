/*
 * Renders found-problem data as display text, building each line piece by piece into a string the
 * caller owns.
 */
#include "found_problem.h"

#include "decimal_text.h"

namespace plov::vetro {

std::wstring DescribeTarget(const RemovalTarget& target) {
    std::wstring text;
    AppendTarget(text, target);
    return text;
}

void AppendTarget(std::wstring& line, const RemovalTarget& target) {
    line += target.holderName;
    line += L" item ";
    AppendDecimal(line, target.position);
    line += L" (";
    line += target.itemId;
    line += L" \"";
    line += target.itemName;
    line += L"\", type ";
    AppendDecimal(line, target.itemType);
    line += L')';
}

std::wstring_view FixShown(const FoundProblem& problem) noexcept {
    // The view refers to a literal or to the problem's own fixName, so it must not outlive the
    // problem.
    if (problem.fixName.empty()) return L"(none)";
    return problem.fixName;
}

}  // namespace plov::vetro

#include "found_problem.h"

#include "decimal_text.h"

namespace plov::vetro {

namespace {

json::Value Text(const std::wstring& text) { return json::Value::String(json::ToUtf8(text)); }

}  // namespace

std::wstring DescribeTarget(const RemovalTarget& target) {
    return target.holderName + L" item " + DecimalText(target.position) + L" (" + target.itemId + L" \"" +
           target.itemName + L"\", type " + DecimalText(target.itemType) + L")";
}

std::wstring_view FixShown(const FoundProblem& problem) noexcept {
    if (problem.fixName.empty()) return L"(none)";
    return problem.fixName;
}

json::Value ProblemAsJson(const FoundProblem& problem) {
    json::Value value = json::Value::Object();
    value.Set("description", Text(problem.description));
    value.Set("errorType", json::Value::Number(problem.errorType));
    value.Set("fix", problem.fixName.empty() ? json::Value() : Text(problem.fixName));
    if (problem.item) {
        const RemovalTarget& target = *problem.item;
        json::Value& holder = value.Set("holder", json::Value::Object());
        holder.Set("id", Text(target.holderId));
        holder.Set("name", Text(target.holderName));
        value.Set("position", json::Value::Number(target.position));
        json::Value& item = value.Set("item", json::Value::Object());
        item.Set("id", Text(target.itemId));
        item.Set("name", Text(target.itemName));
        item.Set("type", json::Value::Number(target.itemType));
    }
    return value;
}

}  // namespace plov::vetro

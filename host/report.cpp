/*
 * Presents one ScanReport in two forms: PrintTable writes aligned text lines to an Output, and
 * ReportAsJson builds a JSON document. Both take the total from problemCount and both show what a
 * test found before it failed. SetTargetMembers also fills the journal's removal entries, so a
 * target has the same members there as in the JSON report.
 */
#include "report.h"

#include <algorithm>

namespace vetro::host {

namespace {

json::Value Text(const std::wstring& text) { return json::Value::String(json::ToUtf8(text)); }

// Pads on the right and never cuts: a text as long as the width or longer comes back whole.
// Comparing first keeps the unsigned subtraction from wrapping.
std::wstring Padded(const std::wstring& text, size_t width) {
    return text + std::wstring(width > text.size() ? width - text.size() : 0, L' ');
}

std::wstring TestHeading(const TestRun& run) {
    std::wstring heading = run.name + L" (" + run.id + L"): ";
    // Tested before the record count, so that a test that failed without finding anything is not
    // reported as having no problems.
    if (run.result == rcFailure) return heading + L"the test failed";
    if (run.records.empty()) return heading + L"no problems found";
    return heading + std::to_wstring(run.records.size()) + (run.records.size() == 1 ? L" problem found" : L" problems found");
}

void PrintRecords(const std::vector<FoundRecord>& records, const Output& out) {
    const std::wstring numberHeading = L"#", descriptionHeading = L"Description", typeHeading = L"Error type",
                       fixHeading = L"Fix";
    // The last number has the most digits, so it sets the width: 12 records give a width of 2, and
    // the first row starts its number with a blank.
    size_t numberWidth = std::max(numberHeading.size(), std::to_wstring(records.size()).size());
    size_t descriptionWidth = descriptionHeading.size();
    size_t typeWidth = typeHeading.size();
    // The heading is printed first and needs the final widths, so all records are measured before
    // any row is written. The fix column comes last and needs no width.
    for (const FoundRecord& record : records) {
        descriptionWidth = std::max(descriptionWidth, record.description.size());
        typeWidth = std::max(typeWidth, std::to_wstring(record.errorType).size());
    }
    auto row = [&](const std::wstring& number, const std::wstring& description, const std::wstring& type,
                   const std::wstring& fix) {
        // Numbers are aligned to the right. The subtraction cannot wrap, because numberWidth
        // covers both the heading and the highest number.
        std::wstring line = L"  " + std::wstring(numberWidth - number.size(), L' ') + number + L"  " +
                            Padded(description, descriptionWidth) + L"  " + Padded(type, typeWidth) + L"  " + fix;
        while (!line.empty() && line.back() == L' ') line.pop_back();
        out.Line(line);
    };
    row(numberHeading, descriptionHeading, typeHeading, fixHeading);
    for (size_t index = 0; index < records.size(); ++index) {
        const FoundRecord& record = records[index];
        row(std::to_wstring(index + 1), record.description, std::to_wstring(record.errorType),
            record.fixName.empty() ? L"(none)" : record.fixName);
    }
}

}  // namespace

// Includes the records of failed tests, so a total above zero does not mean that every test ran to
// its end.
size_t ScanReport::problemCount() const {
    size_t count = 0;
    for (const TestRun& run : runs) count += run.records.size();
    return count;
}

bool ScanReport::anyTestFailed() const {
    return std::any_of(runs.begin(), runs.end(), [](const TestRun& run) { return run.result == rcFailure; });
}

void SetTargetMembers(json::Value& object, const RemovalTarget& target) {
    // Set returns a reference to the value stored in the object, so filling holder here fills the
    // object's own member; item below works the same way.
    json::Value& holder = object.Set("holder", json::Value::Object());
    holder.Set("id", Text(target.holderId));
    holder.Set("name", Text(target.holderName));
    object.Set("position", json::Value::Number(target.position));
    json::Value& item = object.Set("item", json::Value::Object());
    item.Set("id", Text(target.itemId));
    item.Set("name", Text(target.itemName));
    item.Set("type", json::Value::Number(target.itemType));
}

std::wstring DescribeTarget(const RemovalTarget& target) {
    return target.holderName + L" item " + std::to_wstring(target.position) + L" (" + target.itemId + L" \"" +
           target.itemName + L"\", type " + std::to_wstring(target.itemType) + L")";
}

void PrintTable(const ScanReport& report, const Output& out) {
    out.Line(L"Repository: " + report.repository);
    for (const TestRun& run : report.runs) {
        out.Line(TestHeading(run));
        if (!run.records.empty()) {
            out.Line(L"");
            PrintRecords(run.records, out);
            out.Line(L"");
        }
    }
    size_t problems = report.problemCount();
    // A failure takes precedence over the total, because a count, and above all a count of zero,
    // would read as the result of a complete scan.
    if (report.anyTestFailed()) {
        out.Line(L"A test failed; what it found before is shown above.");
    } else if (problems == 0) {
        out.Line(L"No problems found.");
    } else {
        out.Line(std::to_wstring(problems) + (problems == 1 ? L" problem found." : L" problems found."));
    }
}

json::Value ReportAsJson(const ScanReport& report) {
    json::Value document = json::Value::Object();
    document.Set("repository", Text(report.repository));
    document.Set("collection", Text(report.collection));
    json::Value& tests = document.Set("tests", json::Value::Array());
    for (const TestRun& run : report.runs) {
        // The test is appended empty and then filled in place through the reference, as are its
        // records below.
        json::Value& test = tests.Append(json::Value::Object());
        test.Set("id", Text(run.id));
        test.Set("name", Text(run.name));
        test.Set("result", json::Value::Number(run.result));
        json::Value& records = test.Set("records", json::Value::Array());
        for (const FoundRecord& record : run.records) {
            json::Value& value = records.Append(json::Value::Object());
            value.Set("description", Text(record.description));
            value.Set("errorType", json::Value::Number(record.errorType));
            // The member is set for every record; without a fix it holds a default-built value,
            // not an empty string. The table shows "(none)" in that case.
            value.Set("fix", record.fixName.empty() ? json::Value() : Text(record.fixName));
            // Records without a target have no "holder", "position" or "item" members at all, so a
            // reader of the JSON must expect them to be absent.
            if (record.target) SetTargetMembers(value, *record.target);
        }
    }
    document.Set("problems", json::Value::Number(static_cast<long long>(report.problemCount())));
    return document;
}

}  // namespace vetro::host

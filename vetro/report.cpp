#include "report.h"

#include "decimal_text.h"
#include "run_interrupted.h"
#include "utf8.h"

#include <algorithm>
#include <cstdio>

namespace plov::vetro {

namespace {

json::Value Text(const std::wstring& text) { return json::Value::String(json::ToUtf8(text)); }

std::wstring TestHeading(const TestRun& run) {
    std::wstring heading = run.name + L" (" + run.id + L"): ";
    if (run.result == rcFailure) return heading + L"the test failed";
    const size_t count = run.recordCount();
    if (count == 0) return heading + L"no problems found";
    return heading + std::to_wstring(count) + (count == 1 ? L" problem found" : L" problems found");
}

// Visits the run's records in order: those it holds, or each read from its collection
// just before its visit, so that only one is held at a time.
template <typename Visit>
void ForEachRecord(const TestRun& run, RecordDetail detail, Visit&& visit) {
    const bool held = run.records.size() == run.recordCount();
    FoundRecord read;  // one record read after the other into the same texts
    for (long position = 1; position <= run.foundCount; ++position) {
        if (InterruptRequested()) throw RunInterrupted(L"interrupted while the report was written; it is incomplete");
        if (held) {
            visit(run.records[static_cast<size_t>(position - 1)]);
        } else {
            ReadFoundRecord(run, position, detail, read);
            visit(static_cast<const FoundRecord&>(read));
        }
    }
}

// Plain printable ASCII, which TerminalSafe gives back as it is: most texts of a large
// report, which then are neither copied nor looked at twice.
bool PlainText(std::wstring_view text) noexcept {
    return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= 0x20 && c <= 0x7E; });
}

size_t ShownLength(const std::wstring& text) { return PlainText(text) ? text.size() : TerminalSafe(text).size(); }

void PrintRecords(const TestRun& run, BufferedOutput& out) {
    const std::wstring numberHeading = L"#", descriptionHeading = L"Description", typeHeading = L"Error type",
                       fixHeading = L"Fix";
    size_t numberWidth = std::max(numberHeading.size(), std::to_wstring(run.recordCount()).size());
    size_t descriptionWidth = descriptionHeading.size();
    size_t typeWidth = typeHeading.size();
    // The widths first, then the rows: the records are read twice rather than held.
    ForEachRecord(run, RecordDetail::Widths, [&](const FoundRecord& record) {
        descriptionWidth = std::max(descriptionWidth, ShownLength(record.problem.description));
        typeWidth = std::max(typeWidth, DecimalText(record.problem.errorType).size());
    });
    std::wstring line;  // one row at a time, its capacity kept
    auto row = [&](const std::wstring& number, std::wstring_view description, const std::wstring& type,
                   std::wstring_view fix) {
        line.assign(2 + numberWidth - number.size(), L' ');
        line += number;
        line += L"  ";
        line += description;
        line.append(descriptionWidth > description.size() ? descriptionWidth - description.size() : 0, L' ');
        line += L"  ";
        line += type;
        line.append(typeWidth > type.size() ? typeWidth - type.size() : 0, L' ');
        line += L"  ";
        line += fix;
        while (!line.empty() && line.back() == L' ') line.pop_back();
        out.Line(line);
    };
    row(numberHeading, descriptionHeading, typeHeading, fixHeading);
    size_t count = 0;
    ForEachRecord(run, RecordDetail::Summary, [&](const FoundRecord& record) {
        const FoundProblem& problem = record.problem;
        const std::wstring number = DecimalText(static_cast<long long>(++count));
        // The row is made terminal-safe as it is written: the fix's cell is the name as it is.
        if (PlainText(problem.description)) row(number, problem.description, DecimalText(problem.errorType), FixShown(problem));
        else row(number, TerminalSafe(problem.description), DecimalText(problem.errorType), FixShown(problem));
    });
}

void AppendUnicodeEscape(std::string& out, unsigned unit) {
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04x", unit);
    out += text;
}

// A value as the indented JSON writer lays it out at the given depth of the document.
std::string JsonAt(const json::Value& value, size_t depth) {
    const std::string text = TerminalSafeJson(json::Write(value, json::Layout::Indented));
    const std::string indent(2 * depth, ' ');
    std::string out;
    out.reserve(text.size() + 64);
    for (char c : text) {
        out += c;
        // A line break in JSON text is always between values: strings hold it escaped.
        if (c == '\n') out += indent;
    }
    return out;
}

// A text as JSON, made terminal-safe as TerminalSafeJson makes it; printable ASCII
// without a quote or a backslash, most texts of a large report, as it is.
void AppendJsonText(std::string& out, const std::wstring& text, std::string& scratch) {
    if (std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= 0x20 && c <= 0x7E && c != L'"' && c != L'\\'; })) {
        out += '"';
        for (wchar_t c : text) out += static_cast<char>(c);
        out += '"';
        return;
    }
    scratch.clear();
    json::AppendString(scratch, json::ToUtf8(text));
    out += TerminalSafeJson(scratch);
}

// A record as the indented writer lays out {"description", "errorType", "fix", and
// "holder", "position", "item" when the item is known} at this depth, written straight: a
// report of a million records makes no value of each.
void AppendProblemJson(std::string& out, const FoundProblem& problem, size_t depth, std::string& scratch) {
    const bool broken = problem.item.has_value();  // only an object of plain values stays on one line
    const std::string inner = broken ? "\n" + std::string(2 * (depth + 1), ' ') : std::string();
    const char* next = broken ? "," : ", ";
    out += '{';
    out += inner;
    out += "\"description\": ";
    AppendJsonText(out, problem.description, scratch);
    out += next;
    out += inner;
    out += "\"errorType\": ";
    out += std::to_string(problem.errorType);
    out += next;
    out += inner;
    out += "\"fix\": ";
    if (problem.fixName.empty()) out += "null";
    else AppendJsonText(out, problem.fixName, scratch);
    if (broken) {
        const RemovalTarget& target = *problem.item;
        out += next + inner + "\"holder\": {\"id\": ";
        AppendJsonText(out, target.holderId, scratch);
        out += ", \"name\": ";
        AppendJsonText(out, target.holderName, scratch);
        out += "}" + (next + inner) + "\"position\": " + std::to_string(target.position);
        out += next + inner + "\"item\": {\"id\": ";
        AppendJsonText(out, target.itemId, scratch);
        out += ", \"name\": ";
        AppendJsonText(out, target.itemName, scratch);
        out += ", \"type\": " + std::to_string(target.itemType) + "}\n" + std::string(2 * depth, ' ');
    }
    out += '}';
}

}  // namespace

size_t ScanReport::problemCount() const {
    size_t count = 0;
    for (const TestRun& run : runs) count += run.recordCount();
    return count;
}

bool ScanReport::anyTestFailed() const {
    return std::any_of(runs.begin(), runs.end(), [](const TestRun& run) { return run.result == rcFailure; });
}

void PrintTable(const ScanReport& report, const Output& out) {
    BufferedOutput table(out);
    table.Line(L"Repository: " + report.repository);
    for (const TestRun& run : report.runs) {
        table.Line(TestHeading(run));
        if (run.recordCount() > 0) {
            table.Line(L"");
            PrintRecords(run, table);
            table.Line(L"");
        }
    }
    size_t problems = report.problemCount();
    if (report.anyTestFailed()) {
        table.Line(L"A test failed; what it found before is shown above.");
    } else if (problems == 0) {
        table.Line(L"No problems found.");
    } else {
        table.Line(std::to_wstring(problems) + (problems == 1 ? L" problem found." : L" problems found."));
    }
    table.Flush();
}

// The layout is the indented one of the JSON writer, written piece by piece.
void WriteJsonReport(const ScanReport& report, const Output& out) {
    BufferedOutput document(out);
    document.Append("{\n  \"repository\": " + JsonAt(Text(report.repository), 1) +
                    ",\n  \"collection\": " + JsonAt(Text(report.collection), 1) + ",\n  \"tests\": [");
    bool firstTest = true;
    for (const TestRun& run : report.runs) {
        document.Append(firstTest ? "\n    {" : ",\n    {");
        firstTest = false;
        document.Append("\n      \"id\": " + JsonAt(Text(run.id), 3) + ",\n      \"name\": " + JsonAt(Text(run.name), 3) +
                        ",\n      \"result\": " + std::to_string(static_cast<long>(run.result)) +
                        ",\n      \"records\": [");
        bool firstRecord = true;
        std::string written, scratch;  // one record at a time, their capacity kept
        ForEachRecord(run, RecordDetail::Full, [&](const FoundRecord& record) {
            written.assign(firstRecord ? "\n        " : ",\n        ");
            firstRecord = false;
            AppendProblemJson(written, record.problem, 4, scratch);
            document.Append(written);
        });
        document.Append(firstRecord ? "]\n    }" : "\n      ]\n    }");
    }
    document.Append(firstTest ? "]" : "\n  ]");
    document.Append(",\n  \"problems\": " + std::to_string(report.problemCount()) + "\n}\n");
    document.Flush();
}

std::string TerminalSafeJson(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    for (size_t i = 0; i < json.size();) {
        char32_t code;
        size_t length = platform::DecodeUtf8(json, i, code);
        // The writer writes UTF-8 only; a byte that is not passes through as it is.
        if (length == 0) {
            code = 0;
            length = 1;
        }
        // Below U+0020 the writer has escaped already; only strings hold anything else.
        if (code >= 0x7F && ShownEscaped(code)) {
            char16_t units[2];
            const size_t count = platform::EncodeUtf16(code, units);
            for (size_t unit = 0; unit < count; ++unit) AppendUnicodeEscape(out, units[unit]);
        } else {
            out.append(json.substr(i, length));
        }
        i += length;
    }
    return out;
}

}  // namespace plov::vetro

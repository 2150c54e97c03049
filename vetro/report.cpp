#include "report.h"

#include "decimal_text.h"
#include "run_interrupted.h"
#include "terminal_text.h"
#include "utf8.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace plov::vetro {

namespace {

json::Value Text(const std::wstring& text) { return json::Value::String(text::ToUtf8(text)); }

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
    const bool held = !run.heldWithoutTexts && run.records.size() == run.recordCount();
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

// The columns of the table: the number, the error type and the fix, each as wide as its
// heading or its first record's text, then the description, which takes the rest of the
// line. The rows are written as the records are read, so no later record can widen a
// column: a longer fix name shifts its own row's description.
class RecordTable {
public:
    static constexpr size_t kGap = 2;
    static constexpr size_t kNarrowestDescription = 20;
    static constexpr size_t kNarrowestFix = 8;

    RecordTable(size_t records, std::wstring_view firstFix, size_t columns)
        : m_number(std::max<size_t>(1, DecimalText(static_cast<long long>(records)).size())),
          m_fix(std::max(ColumnsOf(L"Fix"), ColumnsOf(firstFix))) {
        if (columns == 0) return;
        // The last column is left free: writing into it makes some terminals wrap.
        const size_t room = columns - 1;
        auto left = [&] {
            const size_t used = kGap + m_number + kGap + kType + kGap + m_fix + kGap;
            return room > used ? room - used : 0;
        };
        // A fix name gives up columns to the description, down to kNarrowestFix of its own.
        if (left() < kNarrowestDescription)
            m_fix -= std::min(m_fix - std::min(m_fix, kNarrowestFix), kNarrowestDescription - left());
        m_description = std::max(left(), kNarrowestDescription);
        m_cutFix = true;
    }

    // The row's lines, its texts terminal-safe: the description wrapped within its column on
    // a terminal.
    void Row(std::wstring_view number, std::wstring_view type, std::wstring_view fix, std::wstring_view description,
             BufferedOutput& out) {
        m_line.assign(kGap + m_number - std::min(m_number, number.size()), L' ');
        m_line += number;
        m_line.append(kGap + kType - std::min(kType, type.size()), L' ');
        m_line += type;
        m_line.append(kGap, L' ');
        const size_t fixStart = m_line.size();
        if (m_cutFix) m_line += CutToColumns(fix, m_fix);
        else m_line += fix;
        const size_t shown = ColumnsOf(std::wstring_view(m_line).substr(fixStart));
        m_line.append(m_fix > shown ? m_fix - shown : 0, L' ');
        m_line.append(kGap, L' ');
        if (m_description == 0) {
            m_line += description;
            out.Line(m_line);
            return;
        }
        const size_t indent = m_line.size();
        bool first = true;
        for (const std::wstring& piece : WrappedToColumns(description, m_description)) {
            if (!first) m_line.assign(indent, L' ');
            first = false;
            m_line += piece;
            out.Line(m_line);
        }
    }

private:
    static constexpr size_t kType = 10;  // "Error type"

    size_t m_number;
    size_t m_fix;
    size_t m_description = 0;  // 0: no limit
    bool m_cutFix = false;
    std::wstring m_line;  // one line at a time, its capacity kept
};

// A line of the table's own, wrapped at blanks on a terminal, its later lines indented.
void TableLine(BufferedOutput& out, const std::wstring& text, const TableForm& form) {
    if (form.columns == 0) {
        out.Line(text);
        return;
    }
    const std::wstring safe = TerminalSafe(text);
    bool first = true;
    for (const std::wstring& piece : WrappedToColumns(safe, form.columns - 1 - std::min<size_t>(form.columns - 1, 2))) {
        out.Line(first ? piece : L"  " + piece);
        first = false;
    }
}

void PrintRecords(const TestRun& run, BufferedOutput& out, const TableForm& form) {
    std::optional<RecordTable> table;
    long long count = 0;
    std::wstring safe;  // a description made terminal-safe, its room kept
    ForEachRecord(run, RecordDetail::Summary, [&](const FoundRecord& record) {
        const FoundProblem& problem = record.problem;
        if (!table) {
            table.emplace(run.recordCount(), TerminalSafe(FixShown(problem)), form.columns);
            table->Row(L"#", L"Error type", L"Fix", L"Description", out);
        }
        const std::wstring number = DecimalText(++count);
        const std::wstring type = DecimalText(problem.errorType);
        const bool plain = PlainText(problem.description) && PlainText(FixShown(problem));
        if (plain) {
            table->Row(number, type, FixShown(problem), problem.description, out);
        } else {
            safe = TerminalSafe(problem.description);
            table->Row(number, type, TerminalSafe(FixShown(problem)), safe, out);
        }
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
    json::AppendString(scratch, text::ToUtf8(text));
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

void PrintTable(const ScanReport& report, const Output& out, const TableForm& form) {
    BufferedOutput table(out);
    if (!form.quiet) TableLine(table, L"Repository: " + report.repository, form);
    for (const TestRun& run : report.runs) {
        if (form.quiet) {
            if (run.result == rcFailure) TableLine(table, TestHeading(run), form);
            continue;
        }
        TableLine(table, TestHeading(run), form);
        if (run.recordCount() > 0) {
            table.Line(L"");
            PrintRecords(run, table, form);
            table.Line(L"");
        }
    }
    size_t problems = report.problemCount();
    if (report.anyTestFailed()) {
        table.Line(form.quiet ? L"A test failed." : L"A test failed; what it found before is shown above.");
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
        size_t length = text::DecodeUtf8(json, i, code);
        // The writer writes UTF-8 only; a byte that is not passes through as it is.
        if (length == 0) {
            code = 0;
            length = 1;
        }
        // Below U+0020 the writer has escaped already; only strings hold anything else.
        if (code >= 0x7F && ShownEscaped(code)) {
            char16_t units[2];
            const size_t count = text::EncodeUtf16(code, units);
            for (size_t unit = 0; unit < count; ++unit) AppendUnicodeEscape(out, units[unit]);
        } else {
            out.append(json.substr(i, length));
        }
        i += length;
    }
    return out;
}

}  // namespace plov::vetro

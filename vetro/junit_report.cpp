/*
 * Builds the JUnit XML in two stages. JunitCases turns each result into a testcase element, counts
 * it, and holds the text in memory until there is enough for one write to the file's own temporary
 * file. JunitReport::Add then wraps those cases in a testsuite element, with cases of its own
 * where needed, and appends it to a second temporary file while summing the totals. Finish writes
 * the root element with these totals, copies the suites in after it and commits the report.
 * JunitCases must therefore be flushed before its file and counts are handed to Add, and Finish
 * comes last.
 */
#include "junit_report.h"

#include "decimal_text.h"
#include "failure.h"

#include <windows.h>

#include <cstdio>

namespace plov::vetro {

namespace {

// What a file's cases are held to before they go out in one write.
constexpr size_t kHeldCaseBytes = 64 * 1024;

// Terminal-safe text (which keeps out every character XML 1.0 cannot hold) with XML's five
// specials as references: fit for an attribute and for element text alike.
void AppendXml(std::string& out, std::wstring_view text) {
    // Escaping can go byte by byte because in UTF-8 the five specials are single bytes that never
    // occur inside a longer sequence.
    std::string safe;
    AppendTerminalSafeUtf8(safe, text);
    for (char c : safe) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c; break;
        }
    }
}

std::string Xml(std::wstring_view text) {
    std::string out;
    AppendXml(out, text);
    return out;
}

// Starts with a space so that calls can be chained straight after an element's name. Only the
// value is escaped; the name is written as given.
std::string Attribute(const char* name, std::wstring_view value) {
    return std::string(" ") + name + "=\"" + Xml(value) + "\"";
}

std::string Attribute(const char* name, size_t value) { return std::string(" ") + name + "=\"" + std::to_string(value) + "\""; }

std::string Seconds(double seconds) {
    char text[32];
    // A negative duration is written as zero; 1.23456 becomes time="1.235".
    std::snprintf(text, sizeof text, " time=\"%.3f\"", seconds < 0 ? 0.0 : seconds);
    return text;
}

std::string CaseStart(std::wstring_view name, std::wstring_view classname, double seconds) {
    // The tag is left open: the caller ends it with ">" and a body, or with "/>" for a case
    // without one.
    return "    <testcase" + Attribute("name", name) + Attribute("classname", classname) + Seconds(seconds);
}

// An element whose text starts with its message: <failure message="M" type="T">M...</failure>.
std::string Outcome(const char* element, const char* type, const std::wstring& message, const std::string& moreXml = {}) {
    // The message is escaped here, but moreXml goes in as it is, so callers must escape the values
    // they put into it.
    return std::string("      <") + element + Attribute("message", message) + " type=\"" + type + "\">" + Xml(message) +
           moreXml + "</" + element + ">\n";
}

// "SystemDimension item 4 (Week)": the item, as a case's name.
std::wstring ItemName(const RemovalTarget& target) {
    return target.holderName + L" item " + DecimalText(target.position) + L" (" + target.itemName + L")";
}

std::wstring HostName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    // On input the size counts the terminator; on success it comes back as the length without it,
    // which is what the string is built from.
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? std::wstring(name, size) : std::wstring(L"localhost");
}

}  // namespace

void JunitCases::Add(std::string&& xml) {
    if (m_held.empty()) {
        m_held = std::move(xml);
    } else {
        m_held += xml;
    }
    // Text below the limit stays in memory, and there is no destructor to write it, so the last
    // cases reach the file only through a final Flush.
    if (m_held.size() >= kHeldCaseBytes) Flush();
}

void JunitCases::Flush() {
    // A write that failed was raised when it failed; what follows it is not written.
    if (m_broken || m_held.empty()) return;
    try {
        m_out.WriteUtf8(m_held);
    } catch (const Failure&) {
        // Set before the exception goes on: from here counts() returns zeros, so the report sees
        // no cases to copy and leaves out the partly written file.
        m_broken = true;
        throw;
    }
    m_held.clear();
}

void JunitCases::Problem(const std::wstring& test, size_t number, const FoundProblem& problem, double seconds) {
    // The body: the problem's text, then what the table's other columns and --json say of
    // it, a line each (each made safe on its own: a line break of a name is shown escaped,
    // the lines' own breaks are the body's).
    std::string more = "\nError type: " + std::to_string(problem.errorType) + "\nFix: " + Xml(FixShown(problem));
    if (problem.item) more += "\nItem: " + Xml(DescribeTarget(*problem.item));
    // Without an item, the third problem of a test is named "problem 3".
    const std::wstring name = problem.item ? ItemName(*problem.item) : L"problem " + std::to_wstring(number);
    ++m_counts.tests;
    ++m_counts.failures;
    Add(CaseStart(name, test, seconds) + ">\n" + Outcome("failure", "problem", problem.description, more) +
        "    </testcase>\n");
}

void JunitCases::Passed(const std::wstring& test, double seconds) {
    ++m_counts.tests;
    Add(CaseStart(test, test, seconds) + "/>\n");
}

void JunitCases::TestFailed(const std::wstring& test, double seconds) {
    ++m_counts.tests;
    ++m_counts.errors;
    Add(CaseStart(test, test, seconds) + ">\n" + Outcome("error", "test", L"the test did not run to its end") +
        "    </testcase>\n");
}

void JunitCases::Fix(const std::wstring& fix, const RemovalTarget& target, long result, const std::wstring& resultText,
                     const std::optional<std::wstring>& error) {
    // For example "result 1, " and the result's text, then a colon and the error when there is
    // one.
    std::wstring outcome = L"result " + DecimalText(result) + L", " + resultText;
    if (error) outcome += L": " + *error;
    std::string xml = CaseStart(ItemName(target), fix, 0) + ">\n";
    ++m_counts.tests;
    // Both conditions matter: a result of 1 that comes with an error text is still counted as an
    // error.
    if (result == 1 && !error) {
        xml += "      <system-out>" + Xml(L"removed " + DescribeTarget(target) + L": " + outcome) + "</system-out>\n";
    } else {
        ++m_counts.errors;
        xml += Outcome("error", "fix", outcome, "\nItem: " + Xml(DescribeTarget(target)));
    }
    Add(xml + "    </testcase>\n");
}

void JunitCases::FixNotApplied(const std::wstring& fix, const RemovalTarget& target) {
    ++m_counts.tests;
    ++m_counts.skipped;
    // A skipped case counts as a test too, but as neither a failure nor an error.
    Add(CaseStart(ItemName(target), fix, 0) + ">\n      <skipped>" +
        Xml(L"not applied: " + DescribeTarget(target) + L" can no longer be read") + "</skipped>\n    </testcase>\n");
}

// Members are initialized in the order the class declares them: the report's file comes first, so
// its failure stops the rest, and m_suites must precede m_suitesOut, which writes through its
// handle.
JunitReport::JunitReport(const std::wstring& path, const std::wstring& command, const std::wstring& collection)
    : m_file(path, L"the JUnit report"),
      m_command(command),
      m_name(L"vetro " + command),
      m_collection(collection),
      m_suites(TemporaryFile(L"junit")),
      m_suitesOut(m_suites.get(), L"the temporary file of the JUnit report"),
      m_host(HostName()) {}

void JunitReport::Add(const JunitSuite& suite) {
    const FileOutcome& outcome = suite.outcome;
    // The run's own cases: a file not reached, its unwritten fixes, and its failure where
    // no case of its run says it.
    JunitCounts counts;
    // The counts decide, not the file's size: with zero tests, whatever the cases file holds is
    // ignored.
    const bool copied = suite.started && suite.cases && outcome.junit.tests > 0;
    if (copied) counts = outcome.junit;
    std::string own;
    if (!suite.started) {
        ++counts.tests;
        ++counts.skipped;
        own += CaseStart(L"run", m_name, 0) + ">\n      <skipped>the run was interrupted before this file's turn</skipped>\n" +
               "    </testcase>\n";
    }
    if (outcome.unwritten > 0) {
        ++counts.tests;
        ++counts.failures;
        const std::wstring text = UnwrittenFixesText(outcome, suite.name);
        own += CaseStart(L"unwritten fixes", m_name, 0) + ">\n" + Outcome("failure", "unwritten", text) + "    </testcase>\n";
    }
    // If the run already wrote an error case, say for a test that did not finish, counts.errors is
    // 1 and no second error is added. Failures do not prevent it.
    if (suite.started && !suite.error.empty() && counts.errors == 0) {
        ++counts.tests;
        ++counts.errors;
        own += CaseStart(L"run", m_name, outcome.seconds) + ">\n" + Outcome("error", "run", suite.error) + "    </testcase>\n";
    }
    // Built only after the run's own cases are counted, since the opening tag carries the counts.
    // Two copied tests and one case for unwritten fixes give tests="3". Ids number the suites from
    // 0 in the order they are added.
    std::string head = "  <testsuite" + Attribute("name", suite.name) + Attribute("tests", counts.tests) +
                       Attribute("failures", counts.failures) + Attribute("errors", counts.errors) +
                       Attribute("skipped", counts.skipped) + Seconds(outcome.seconds) +
                       Attribute("timestamp", suite.timestamp) + Attribute("hostname", m_host) + Attribute("id", m_next++) +
                       ">\n    <properties>\n";
    auto property = [&](const char* name, const std::wstring& value) {
        head += std::string("      <property name=\"") + name + "\"" + Attribute("value", value) + "/>\n";
    };
    property("file", suite.name);
    property("collection", m_collection);
    property("status", suite.status);
    // Values the run did not establish are left out, so that a missing number is not read as zero.
    if (outcome.loaded) property("items", std::to_wstring(outcome.items));
    if (!outcome.tests.empty()) property("problems", std::to_wstring(outcome.problems));
    if (outcome.problemsLeft) property("problemsLeft", std::to_wstring(*outcome.problemsLeft));
    if (m_command == L"fix") property("fixed", std::to_wstring(outcome.fixed));
    head += "    </properties>\n";
    m_suitesOut.WriteUtf8(head);
    if (copied) ReadFromStart(*suite.cases, [this](std::string_view piece) { m_suitesOut.WriteUtf8(piece); });
    m_suitesOut.WriteUtf8(own + "  </testsuite>\n");
    // Skipped cases are not summed because the root element has no attribute for them; they still
    // count in its tests.
    m_total.tests += counts.tests;
    m_total.failures += counts.failures;
    m_total.errors += counts.errors;
}

void JunitReport::Finish(double seconds) {
    // The root's totals stand before the suites in the document but are known only now, which is
    // why the suites waited in a temporary file.
    m_file.Write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" +
                 Attribute("name", m_name + L" (" + m_collection + L")") + Attribute("tests", m_total.tests) +
                 Attribute("failures", m_total.failures) + Attribute("errors", m_total.errors) + Seconds(seconds) + ">\n");
    ReadFromStart(m_suites, [this](std::string_view piece) { m_file.Write(piece); });
    m_file.Write("</testsuites>\n");
    m_file.Commit();
}

std::wstring TimestampNow() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    wchar_t text[32];
    // Milliseconds are dropped and no zone suffix is written; the text is 19 characters, well
    // within the buffer.
    std::swprintf(text, 32, L"%04u-%02u-%02uT%02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
                  now.wSecond);
    return text;
}

}  // namespace plov::vetro

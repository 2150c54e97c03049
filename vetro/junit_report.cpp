#include "junit_report.h"

#include "console.h"
#include "failure.h"
#include "json.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

namespace plov::vetro {

namespace {

// Terminal-safe text with XML's five specials as references: fit for an attribute and
// for element text alike.
std::string Xml(const std::wstring& text) {
    const std::string safe = json::ToUtf8(TerminalSafe(text));
    std::string out;
    out.reserve(safe.size());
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
    return out;
}

std::string Attribute(const char* name, const std::wstring& value) {
    return std::string(" ") + name + "=\"" + Xml(value) + "\"";
}

std::string Attribute(const char* name, size_t value) { return std::string(" ") + name + "=\"" + std::to_string(value) + "\""; }

std::string Seconds(const char* name, double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds < 0 ? 0.0 : seconds);
    return std::string(" ") + name + "=\"" + text + "\"";
}

std::wstring HostName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? std::wstring(name, size) : std::wstring(L"localhost");
}

// The failure's body, as XML: the problem's text, then what the table's other columns and
// --json say of it, a line each (each made safe on its own: a line break of a name is
// shown escaped, the lines' own breaks are the body's).
std::string ProblemDetailXml(const FoundProblem& problem) {
    std::string xml = Xml(problem.description) + "\nError type: " + std::to_string(problem.errorType) + "\nFix: " +
                      Xml(std::wstring(FixShown(problem)));
    if (problem.item) xml += "\nItem: " + Xml(DescribeTarget(*problem.item));
    return xml;
}

struct SuiteCounts {
    size_t tests = 0, failures = 0, errors = 0, skipped = 0;
};

SuiteCounts CountsOf(const JunitSuite& suite) {
    SuiteCounts counts;
    if (!suite.started) {
        counts.tests = counts.skipped = 1;
        return counts;
    }
    for (const TestOutcome& test : suite.outcome.tests) {
        ++counts.tests;
        if (test.failed) {
            ++counts.errors;
        } else if (test.problemCount > 0) {
            ++counts.failures;
        }
    }
    if (suite.outcome.unwritten > 0) {
        ++counts.tests;
        ++counts.failures;
    }
    if (!suite.error.empty() && (suite.outcome.tests.empty() || counts.errors == 0)) {
        // The file's own run failed (it could not be read, a fix failed, it was locked):
        // a test case of its own says so.
        ++counts.tests;
        ++counts.errors;
    }
    return counts;
}

void WriteSuite(std::string& xml, const JunitSuite& suite, size_t id, const std::wstring& host) {
    const SuiteCounts counts = CountsOf(suite);
    xml += "  <testsuite" + Attribute("name", suite.name) + Attribute("id", id) + Attribute("package", std::wstring(L"vetro")) +
           Attribute("hostname", host) + Attribute("timestamp", suite.timestamp) + Attribute("tests", counts.tests) +
           Attribute("failures", counts.failures) + Attribute("errors", counts.errors) + Attribute("skipped", counts.skipped) +
           Seconds("time", suite.outcome.seconds) + ">\n";
    xml += "    <properties>\n      <property name=\"file\"" + Attribute("value", suite.path) + "/>\n";
    if (suite.outcome.loaded) xml += "      <property name=\"items\"" + Attribute("value", suite.outcome.items) + "/>\n";
    xml += "    </properties>\n";
    if (!suite.started) {
        xml += "    <testcase name=\"run\"" + Attribute("classname", suite.name) +
               " time=\"0.000\">\n      <skipped message=\"the run was interrupted before this file's turn\"/>\n"
               "    </testcase>\n";
    }
    for (const TestOutcome& test : suite.outcome.tests) {
        xml += "    <testcase" + Attribute("name", test.name) + Attribute("classname", suite.name) + Seconds("time", test.seconds) +
               ">\n";
        for (const FoundProblem& problem : test.problems) {
            xml += "      <failure" + Attribute("message", problem.description) + " type=\"problem\">" +
                   ProblemDetailXml(problem) + "</failure>\n";
        }
        if (test.problems.size() < test.problemCount) {
            const std::wstring text = std::to_wstring(test.problemCount) + L" problems found";
            xml += "      <failure" + Attribute("message", text) + " type=\"problem\">" + Xml(text) + "</failure>\n";
        }
        if (test.failed) {
            const std::wstring text = suite.error.empty() ? L"the test did not run to its end" : suite.error;
            xml += "      <error" + Attribute("message", text) + " type=\"test\">" + Xml(text) + "</error>\n";
        }
        xml += "    </testcase>\n";
    }
    if (suite.outcome.unwritten > 0) {
        const std::wstring text = L"the file holds " + std::to_wstring(suite.outcome.unwritten) +
                                  L" problems whose fixes are saved in its journal but not written into it; run vetro fix " +
                                  suite.name;
        xml += "    <testcase name=\"unwritten fixes\"" + Attribute("classname", suite.name) +
               " time=\"0.000\">\n      <failure" + Attribute("message", text) + " type=\"unwritten\">" + Xml(text) +
               "</failure>\n    </testcase>\n";
    }
    const bool testFailed = std::any_of(suite.outcome.tests.begin(), suite.outcome.tests.end(),
                                        [](const TestOutcome& test) { return test.failed; });
    if (suite.started && !suite.error.empty() && !testFailed) {
        xml += "    <testcase name=\"run\"" + Attribute("classname", suite.name) + Seconds("time", suite.outcome.seconds) +
               ">\n      <error" + Attribute("message", suite.error) + " type=\"run\">" + Xml(suite.error) +
               "</error>\n    </testcase>\n";
    }
    xml += "  </testsuite>\n";
}

}  // namespace

std::string JunitXml(const JunitRun& run) {
    SuiteCounts total;
    for (const JunitSuite& suite : run.suites) {
        const SuiteCounts counts = CountsOf(suite);
        total.tests += counts.tests;
        total.failures += counts.failures;
        total.errors += counts.errors;
        total.skipped += counts.skipped;
    }
    const std::wstring host = HostName();
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites" + Attribute("name", L"vetro " + run.command + L" (" + run.collection + L")") +
           Attribute("timestamp", run.timestamp) + Attribute("tests", total.tests) + Attribute("failures", total.failures) +
           Attribute("errors", total.errors) + Attribute("skipped", total.skipped) + Seconds("time", run.seconds) + ">\n";
    for (size_t index = 0; index < run.suites.size(); ++index) WriteSuite(xml, run.suites[index], index, host);
    xml += "</testsuites>\n";
    return xml;
}

std::wstring TimestampNow() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    wchar_t text[32];
    std::swprintf(text, 32, L"%04u-%02u-%02uT%02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
                  now.wSecond);
    return text;
}

}  // namespace plov::vetro

// The run as JUnit XML, the form CI servers read as test results, in the elements and
// attributes the Jenkins JUnit plug-in describes (tests/vetro/junit.xsd): <testsuites>,
// one <testsuite> per repository file, and a <testcase> per problem its last scan found
// (a failure), per test that found nothing (passed), per item a fix removed (passed, its
// removal in system-out), and where a file could not be run (an error). Each case has one
// outcome, as a reader that keeps one per case expects. Written as the run goes: a file's
// cases by its run (JunitCases, in the worker that runs it), into a temporary file the
// report copies when the file's turn comes; nothing of the report is held whole.
#pragma once

#include "console.h"
#include "file_io.h"
#include "file_outcome.h"
#include "found_problem.h"
#include "output_file.h"

#include <optional>
#include <string>

namespace plov::vetro {

// The test cases of one file's run, each written as it is known, into a file of the run of
// many (not owned). The counts are those of the cases written; none once a write failed.
class JunitCases {
public:
    explicit JunitCases(HANDLE file) noexcept : m_out(file, L"the temporary file of the JUnit report") {}
    JunitCases(const JunitCases&) = delete;
    JunitCases& operator=(const JunitCases&) = delete;

    // A problem the test found: named by its item ("SystemDimension item 4 (Week)"), or by
    // its number in the test when the item is not known.
    void Problem(const std::wstring& test, size_t number, const FoundProblem& problem, double seconds);
    // A test that found nothing.
    void Passed(const std::wstring& test, double seconds);
    // A test that did not run to its end.
    void TestFailed(const std::wstring& test, double seconds);
    // A fix applied: passed when its result is 1 (the removal in system-out), else an error.
    void Fix(const std::wstring& fix, const RemovalTarget& target, long result, const std::wstring& resultText,
             const std::optional<std::wstring>& error);
    // A fix not applied, as its item can no longer be read: skipped.
    void FixNotApplied(const std::wstring& fix, const RemovalTarget& target);

    // Writes what is held; raises a Failure, once: after a write that failed nothing more is written.
    void Flush();
    JunitCounts counts() const noexcept { return m_broken ? JunitCounts() : m_counts; }

private:
    void Add(std::string&& xml);

    Output m_out;
    std::string m_held;
    JunitCounts m_counts;
    bool m_broken = false;
};

// One repository file of the run, as the report shows it.
struct JunitSuite {
    std::wstring name;  // the file as the user named it
    bool started = false;  // false: the run was interrupted before the file's turn
    FileOutcome outcome;
    std::wstring status;  // the summary's status text
    std::wstring error;   // why the file's run failed; empty when it did not
    std::wstring timestamp;
    // The cases its run wrote (JunitCases), to be copied when outcome.junit counts any.
    const store::FileHandle* cases = nullptr;
};

// The report of a run: staged beside its name when made (a place that cannot be written
// stops the run before anything is done), its suites added in the order of the files,
// put in place whole at the end. Raises Failures naming the report.
class JunitReport {
public:
    JunitReport(const std::wstring& path, const std::wstring& command, const std::wstring& collection);

    void Add(const JunitSuite& suite);
    // seconds: the run's wall time.
    void Finish(double seconds);

private:
    OutputFile m_file;
    std::wstring m_command;
    std::wstring m_name;  // "vetro scan", the class of the run's own cases
    std::wstring m_collection;
    store::FileHandle m_suites;  // the suites' XML, until the root's counts are known
    Output m_suitesOut;
    JunitCounts m_total;
    size_t m_next = 0;
    std::wstring m_host;
};

// "2026-12-25T21:04:05", universal time, as the schema's timestamps are written.
std::wstring TimestampNow();

}  // namespace plov::vetro

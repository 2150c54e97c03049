// The run as JUnit XML, the form CI servers read as test results: <testsuites>, one
// <testsuite> per repository file, one <testcase> per test of the collection with a
// <failure> per problem its last scan found (its text, error type, fix and item), and an
// <error> where a test or the whole file could not be run.
#pragma once

#include "file_outcome.h"

#include <string>
#include <vector>

namespace plov::vetro {

struct JunitSuite {
    std::wstring name;  // the file as the run names it
    std::wstring path;
    bool started = false;  // false: the run was interrupted before the file's turn
    FileOutcome outcome;
    std::wstring error;  // why the file's run failed; empty when it did not
    std::wstring timestamp;
};

struct JunitRun {
    std::wstring command;  // scan, fix, undo
    std::wstring collection;
    std::vector<JunitSuite> suites;
    double seconds = 0;
    std::wstring timestamp;
};

// UTF-8 XML. Names and texts are shown as on the terminal (controls as <U+XXXX>), which
// also keeps out every character XML 1.0 cannot hold.
std::string JunitXml(const JunitRun& run);

// "2026-12-25T21:04:05", universal time, as the schema's timestamps are written.
std::wstring TimestampNow();

}  // namespace plov::vetro

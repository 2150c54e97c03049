// The run as JUnit XML, the form CI servers read as test results: <testsuites>, one
// <testsuite> per repository file, one <testcase> per test of the collection with a
// <failure> per problem its last scan found, and an <error> where a test or the whole
// file could not be run. Written atomically: the file is either its old self or whole.
#pragma once

#include "file_io.h"
#include "run_summary.h"

#include <string>
#include <vector>

namespace plov::vetro {

struct JunitSuite {
    std::wstring name;  // the file as the run names it
    std::wstring path;
    bool started = false;  // false: the run was interrupted before the file's turn
    FileOutcome outcome;
    std::wstring error;  // why the file's run failed, as it said it; empty when it did not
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

// The report's file: a temporary file beside it is made when the run starts, so that a
// place that cannot be written stops the run before anything is done; Commit writes the
// report there and moves it over the file in one rename. Raises a Failure naming the file.
class JunitFile {
public:
    explicit JunitFile(std::wstring path);
    JunitFile(const JunitFile&) = delete;
    JunitFile& operator=(const JunitFile&) = delete;
    ~JunitFile();

    const std::wstring& path() const noexcept { return m_path; }
    void Commit(const std::string& text);

private:
    [[noreturn]] void Raise(const std::wstring& what) const;

    std::wstring m_path;
    std::wstring m_temporary;
    store::FileHandle m_file;
};

}  // namespace plov::vetro

// What one repository file's run came to, as the run of many files sums it up and as the
// JUnit report shows it; and what the run of many files gives each file's run.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace plov::vetro {

// One test of the collection as the last scan of a file ran it.
struct TestOutcome {
    std::wstring id;
    std::wstring name;
    bool failed = false;  // the test itself did not run to its end
    std::vector<std::wstring> problems;  // the found problems' texts, kept when asked for
    size_t problemCount = 0;
    double seconds = 0;
};

struct FileOutcome {
    int status = 0;  // the exit status one run of the file alone would have
    bool loaded = false;
    size_t items = 0;     // in the holders of the file as it was read
    size_t problems = 0;  // found by the first scan
    size_t fixed = 0;     // fixes that succeeded
    std::optional<size_t> problemsLeft;  // found by the last scan, when there was one
    std::vector<TestOutcome> tests;      // of the last scan
    bool reported = false;               // the last scan's report was written whole
    double seconds = 0;
};

// Given to one file's run by a run of many files.
struct RunContext {
    // Keep every problem's text in the outcome's tests (for a JUnit report).
    bool keepProblemTexts = false;
    // Told the file's item count once the file is read.
    std::function<void(size_t items)> loaded;
};

}  // namespace plov::vetro

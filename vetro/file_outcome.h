// What one repository file's run came to: what the summary, the JSON document and the
// JUnit report of a run of many files are made from (the report's test cases themselves
// are written by the run as it goes, JunitCases, and counted here); and its wire form, in
// which a worker process hands it to the run that started it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plov::vetro {

class JunitCases;

// One test of the collection as the last scan of a file ran it.
struct TestOutcome {
    std::wstring id;
    std::wstring name;
    bool failed = false;  // the test itself did not run to its end
    size_t problemCount = 0;
    double seconds = 0;

    bool operator==(const TestOutcome& other) const {
        return id == other.id && name == other.name && failed == other.failed && problemCount == other.problemCount &&
               seconds == other.seconds;
    }
};

// The JUnit test cases a file's run wrote (JunitCases), by their outcome.
struct JunitCounts {
    size_t tests = 0, failures = 0, errors = 0, skipped = 0;

    bool operator==(const JunitCounts& other) const {
        return tests == other.tests && failures == other.failures && errors == other.errors && skipped == other.skipped;
    }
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
    // Why the run failed, as its last "vetro: " message told it; empty when nothing failed.
    std::wstring failure;
    // scan: changes its journal holds that the file does not yet (a fix whose writing
    // did not end): the file itself still holds the problems they fix.
    size_t unwritten = 0;
    bool unwrittenByRunningFix = false;  // a vetro at work now holds them and writes them itself
    JunitCounts junit;

    bool operator==(const FileOutcome& other) const {
        return status == other.status && loaded == other.loaded && items == other.items && problems == other.problems &&
               fixed == other.fixed && problemsLeft == other.problemsLeft && tests == other.tests &&
               reported == other.reported && seconds == other.seconds && failure == other.failure &&
               unwritten == other.unwritten && unwrittenByRunningFix == other.unwrittenByRunningFix &&
               junit == other.junit;
    }
};

// Given to one file's run by a run of many files.
struct RunContext {
    // Where the JUnit test cases of the file go as the run comes to them; none without --junit.
    JunitCases* junit = nullptr;
    // Told the file's item count once the file is read.
    std::function<void(size_t items)> loaded;
};

// The outcome as one line of ASCII JSON (no line break), every text of it exactly, and
// back. OutcomeFromWire raises a Failure for a line of another form.
// What a scan tells of the problems a file holds whose fixes its journal has saved and the
// file not yet: what to run ("run vetro fix NAME", NAME left out when empty), or, while a
// vetro fix at work holds them, that it writes them itself.
std::wstring UnwrittenFixesText(const FileOutcome& outcome, const std::wstring& name);

std::string OutcomeWire(const FileOutcome& outcome);
FileOutcome OutcomeFromWire(std::string_view line);

// A text as ASCII that gives back exactly its UTF-16 units, unpaired surrogates and all:
// printable ASCII as it is but '%', every other unit as %XXXX.
std::string WireText(std::wstring_view text);
// Raises a Failure for a text of another form.
std::wstring TextFromWire(std::string_view wire);

}  // namespace plov::vetro

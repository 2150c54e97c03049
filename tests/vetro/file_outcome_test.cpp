// The outcome of one file's run in the wire form a worker sends it in, and the requests
// and messages between a run of many files and its workers: read back field by field,
// every text exactly (controls, XML's specials, unpaired surrogates), and a line of
// another form refused rather than half read.
#include "failure.h"
#include "file_outcome.h"
#include "worker_protocol.h"

#include <gmock/gmock.h>

namespace {

using namespace plov::vetro;

// Every class of character a name may hold, an unpaired surrogate of each half included.
const std::wstring kHostile = std::wstring(L"a<b>&\"c\"'d' %41 \t\r\n\x1b[2J \x202E\xFFFE\xFFFF \xD800 x \xDC00 ") +
                              std::wstring(1, L'\0') + L"\xD83D\xDE00 end";

// The outcome's own numbers are non-zero and its flags true, so a field that came back zero or
// false would differ from what was sent. Each call builds equal values, which lets a test compare
// what it read with a fresh call.
FileOutcome AnOutcome() {
    FileOutcome outcome;
    outcome.status = 1;
    outcome.loaded = true;
    outcome.items = 123456;
    outcome.problems = 2;
    outcome.fixed = 1;
    outcome.problemsLeft = 1;
    outcome.reported = true;
    // 1.25, like the 0.5 below, is exact in binary, so the later check for equality needs no
    // tolerance.
    outcome.seconds = 1.25;
    outcome.failure = L"stopped after a fix that failed: " + kHostile;
    outcome.unwritten = 7;
    outcome.unwrittenByRunningFix = true;
    outcome.junit = JunitCounts{5, 2, 1, 1};
    TestOutcome test;
    test.id = L"26360CE8C5074DA4970620EE7AC963DB";
    test.name = L"System Hierarchy Verification " + kHostile;
    test.problemCount = 2;
    test.seconds = 0.5;
    outcome.tests = {test, TestOutcome{L"id2", L"other", true, 0, 0}};
    return outcome;
}

TEST(OutcomeWire, GivesBackEveryFieldAndEveryTextExactly) {
    const FileOutcome sent = AnOutcome();
    const std::string line = OutcomeWire(sent);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // The texts hold line breaks, a null character and lone surrogates, so this passes only if the
    // wire form escapes them. A byte above 0x7E fails whether char is signed (it is then negative)
    // or unsigned.
    EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c <= 0x7E; })) << line;
    const FileOutcome read = OutcomeFromWire(line);
    EXPECT_EQ(read.status, sent.status);
    EXPECT_EQ(read.loaded, sent.loaded);
    EXPECT_EQ(read.items, sent.items);
    EXPECT_EQ(read.problems, sent.problems);
    EXPECT_EQ(read.fixed, sent.fixed);
    EXPECT_EQ(read.problemsLeft, sent.problemsLeft);
    EXPECT_EQ(read.reported, sent.reported);
    EXPECT_EQ(read.seconds, sent.seconds);
    EXPECT_EQ(read.failure, sent.failure);
    EXPECT_EQ(read.unwritten, sent.unwritten);
    EXPECT_EQ(read.unwrittenByRunningFix, sent.unwrittenByRunningFix);
    // ASSERT stops the test if the count is wrong; the lines below index both tests and could read
    // past the end.
    ASSERT_EQ(read.tests.size(), 2u);
    EXPECT_EQ(read.tests[0], sent.tests[0]);
    EXPECT_EQ(read.tests[1], sent.tests[1]);
    EXPECT_EQ(read.tests[0].name, sent.tests[0].name);
    EXPECT_EQ(read.junit, sent.junit);
    // An outcome with nothing known: no problems left to tell, nothing loaded.
    const FileOutcome empty;
    EXPECT_EQ(OutcomeFromWire(OutcomeWire(empty)), empty);
}

TEST(OutcomeWire, RefusesALineOfAnotherForm) {
    const std::string good = OutcomeWire(AnOutcome());
    // In turn: nothing at all, an object without its fields, a line cut off half way, a word where
    // status needs a number, and an array in place of an object.
    for (const std::string& line : {std::string(), std::string("{}"), good.substr(0, good.size() / 2),
                                    std::string("{\"status\": \"one\"}"), std::string("[1, 2]")}) {
        EXPECT_THROW(OutcomeFromWire(line), plov::Failure) << line;
    }
    // An escape without digits, one cut short, one with G among its digits, and a control
    // character left unescaped.
    for (const char* text : {"%", "%12", "%12G4", "a\x01"}) EXPECT_THROW(TextFromWire(text), plov::Failure) << text;
    // kHostile holds a literal %41, so the percent sign itself has to be escaped, or it would be
    // read as the start of an escape.
    EXPECT_EQ(TextFromWire(WireText(kHostile)), kHostile);
}

TEST(WorkerProtocol, RequestsAndMessagesGoBothWaysWhole) {
    WorkerRequest request;
    request.command = Options::Command::Undo;
    request.collection = L"PLOV204618.cPLOV204618_TestCollection";
    request.dryRun = true;
    request.json = true;
    request.undoRun = "2026-12-22T10:04:05.123Z";
    request.path = L"sub\\" + kHostile + L".json";
    request.traceFile = L"run.2.x.log";
    request.traceFileAttached = true;
    request.out = 0x1234;
    // All 32 low bits are set: a signed 32-bit step on the way would turn this into -1.
    request.err = 0xFFFFFFFFull;
    request.junit = 0x88;
    const WorkerRequest read = RequestFromWire(RequestWire(request));
    EXPECT_EQ(read.command, request.command);
    EXPECT_EQ(read.collection, request.collection);
    EXPECT_EQ(read.dryRun, request.dryRun);
    EXPECT_EQ(read.json, request.json);
    EXPECT_EQ(read.undoRun, request.undoRun);
    EXPECT_EQ(read.path, request.path);
    EXPECT_EQ(read.traceFile, request.traceFile);
    EXPECT_EQ(read.traceFileAttached, request.traceFileAttached);
    EXPECT_EQ(read.out, request.out);
    EXPECT_EQ(read.err, request.err);
    EXPECT_EQ(read.junit, request.junit);
    // The options of a run of that file alone.
    const Options options = read.AsOptions();
    // AsOptions fills both fields from the one path, as the parser does for a single file name.
    // junitFile stays unset although junit is 0x88: the request carries a number there, not a file
    // name.
    EXPECT_EQ(options.repository, request.path);
    EXPECT_EQ(options.paths, std::vector<std::wstring>{request.path});
    EXPECT_FALSE(options.junitFile.has_value());

    // 4000000000 is above 2147483647, the largest signed 32-bit number, so a count read through a
    // signed int would not come back whole.
    const WorkerMessage loaded = MessageFromWire(LoadedLine(4000000000u));
    EXPECT_EQ(loaded.kind, WorkerMessage::Kind::Loaded);
    EXPECT_EQ(loaded.items, 4000000000u);
    const WorkerMessage outcome = MessageFromWire(OutcomeLine(AnOutcome()));
    EXPECT_EQ(outcome.kind, WorkerMessage::Kind::Outcome);
    EXPECT_EQ(outcome.outcome, AnOutcome());
    // Refused are an empty line, loaded with no count, a negative one or a letter, outcome with
    // nothing or an empty object after it, and an unknown first word.
    for (const char* line : {"", "loaded", "loaded -1", "loaded x", "outcome", "outcome {}", "done 1"})
        EXPECT_THROW(MessageFromWire(line), plov::Failure) << line;
    EXPECT_THROW(RequestFromWire("{\"command\": \"delete\"}"), plov::Failure);
}

}  // namespace

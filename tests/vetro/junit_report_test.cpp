// The JUnit report made from its parts and read by real readers: every kind of test case a
// file's run writes and the run's own cases for a whole file, with hostile texts in every
// name, validated by xmllint against tests/vetro/junit.xsd and read by Python's XML parser,
// which recomputes every count from the cases (junit_check.py).
#include "json.h"
#include "junit_report.h"
#include "output_file.h"
#include "scratch.h"
#include "vetro_commands.h"
#include "vetro_runner.h"

#include <gmock/gmock.h>

#include <cstdlib>

namespace {

using namespace plov::vetro;
using plov::json::Value;
using plov::testing::FreshDirectory;
using plov::testing::Lines;
using plov::testing::ReadBytes;
using plov::testing::RunShell;
using ::testing::HasSubstr;

// Every class of character XML 1.0 cannot hold, and XML's five specials.
const std::wstring kHostile = std::wstring(L"a&<b>\"c\"'d' \x01\x1f") + L"\xFFFE\xFFFF\xD800" + L" end";
// The five specials come back as themselves, because the XML parser undoes their escaping; each
// character XML cannot hold comes back as visible text, so \x01 reads <U+0001>. A change to
// kHostile needs the same change here.
const std::string kHostileShown = "a&<b>\"c\"'d' <U+0001><U+001F><U+FFFE><U+FFFF><U+D800> end";

// The member must be present, since the result of Find is dereferenced unchecked; absence is
// tested by comparing Find with nullptr, as for "items" below.
std::string Text(const Value& value, const char* name) { return value.Find(name)->text(); }
long long Count(const Value& value, const char* name) { return *value.Find(name)->Integer(); }

// Cases go through JunitCases into a temporary file, JunitReport builds report.xml around that
// file, and the checker script turns the XML into facts.json, which the expectations read. No
// expectation looks at the raw XML.
TEST(JunitReport, EveryKindOfCaseIsValidAndCountedAsItsOutcome) {
    const char* checker = std::getenv("JUNIT_CHECK");
    ASSERT_NE(checker, nullptr);
    const std::wstring directory = FreshDirectory();
    const RemovalTarget target{L"SD-1", L"Holder " + kHostile, 4, L"ATT-4", L"Item " + kHostile, 12};
    // Declared outside both blocks because JunitCases writes through this handle and the report is
    // later given a pointer to it, so it must stay open until the report is finished.
    const plov::store::FileHandle cases = TemporaryFile(L"cases");
    FileOutcome outcome;
    outcome.status = kExitFailure;
    outcome.loaded = true;
    outcome.items = 30;
    // Two unwritten fixes add one case to the suite, not two, and that case is not part of
    // junit.counts().
    outcome.unwritten = 2;
    outcome.seconds = 0.75;
    {
        JunitCases junit(cases.get());
        junit.Problem(L"Test " + kHostile, 1, FoundProblem{L"Found " + kHostile, 13, L"Fix " + kHostile, target}, 0.25);
        // With no item to name the case after, its number is used, giving "problem 2"; the empty
        // fix name is shown as "(none)".
        junit.Problem(L"Test " + kHostile, 2, FoundProblem{L"Without an item", -7, L"", std::nullopt}, 0);
        junit.TestFailed(L"Broken", 0.5);
        junit.Passed(L"Clean", 0.125);
        junit.Fix(L"Remove", target, 1, L"removed and saved", std::nullopt);
        // The failure text makes this case an error; the same call with nullopt above gives a
        // passed case.
        junit.Fix(L"Remove", target, 3, L"failed", std::wstring(L"disk full"));
        junit.FixNotApplied(L"Remove", target);
        // Flushed before the counts are taken and before the report is given the file.
        junit.Flush();
        outcome.junit = junit.counts();
    }
    // Seven cases: two problems are failures, the broken test and the failed fix are errors, the
    // fix not applied is skipped, and the other two passed.
    EXPECT_EQ(outcome.junit, (JunitCounts{7, 2, 2, 1}));
    {
        JunitReport report(directory + L"\\report.xml", L"fix", L"Collection " + kHostile);
        JunitSuite ran{L"dir/" + kHostile + L".json", true, outcome, L"failed: why", L"why", L"2027-01-04T10:00:00", &cases};
        report.Add(ran);
        FileOutcome unread;
        unread.status = kExitFailure;
        report.Add(JunitSuite{L"missing.json", true, unread, L"failed", L"Cannot read missing.json", L"2027-01-04T10:00:01", nullptr});
        report.Add(JunitSuite{L"later.json", false, FileOutcome(), L"not run", L"", L"2027-01-04T10:00:02", nullptr});
        report.Finish(1.5);
    }
    // Run in the fresh directory, so the relative names resolve there; the report object has
    // already gone out of scope. Nothing below can be read unless this succeeds.
    ASSERT_TRUE(RunShell("python3 '" + std::string(checker) + "' report.xml facts.json", directory));
    const Value facts = plov::json::Parse(ReadBytes(directory + L"\\facts.json"));
    EXPECT_EQ(Text(facts, "name"), "vetro fix (Collection " + kHostileShown + ")");
    EXPECT_EQ(Text(facts, "time"), "1.500");
    const std::vector<Value>& suites = facts.Find("suites")->items();
    ASSERT_EQ(suites.size(), 3u);

    // The file's run: its seven cases, then its unwritten fixes; its failure is said by the
    // error cases it has, so no case "run" says it again.
    const Value& first = suites[0];
    EXPECT_EQ(Text(first, "name"), "dir/" + kHostileShown + ".json");
    EXPECT_EQ(Text(*first.Find("properties"), "file"), "dir/" + kHostileShown + ".json");
    EXPECT_EQ(Text(*first.Find("properties"), "collection"), "Collection " + kHostileShown);
    EXPECT_EQ(Text(*first.Find("properties"), "items"), "30");
    // Zero although one fix case passed: this number is not counted from the cases.
    EXPECT_EQ(Text(*first.Find("properties"), "fixed"), "0");
    // The seven cases of the temporary file and the one for unwritten fixes, which also raises the
    // failures from 2 to 3.
    EXPECT_EQ(Count(first, "tests"), 8);
    EXPECT_EQ(Count(first, "failures"), 3);
    EXPECT_EQ(Count(first, "errors"), 2);
    EXPECT_EQ(Count(first, "skipped"), 1);
    const std::vector<Value>& all = first.Find("cases")->items();
    // Fatal on a mismatch, because the loop and the checks after it index up to all[7].
    ASSERT_EQ(all.size(), 8u);
    const std::string item = "Holder " + kHostileShown + " item 4 (Item " + kHostileShown + ")";
    const std::string described = "Holder " + kHostileShown + " item 4 (ATT-4 \"Item " + kHostileShown + "\", type 12)";
    struct Expected {
        std::string name, classname, outcome, type;
    };
    // In the order the cases were written; passed and skipped cases have an empty type.
    const std::vector<Expected> expected = {
        {item, "Test " + kHostileShown, "failure", "problem"},
        {"problem 2", "Test " + kHostileShown, "failure", "problem"},
        {"Broken", "Broken", "error", "test"},
        {"Clean", "Clean", "passed", ""},
        {item, "Remove", "passed", ""},
        {item, "Remove", "error", "fix"},
        {item, "Remove", "skipped", ""},
        {"unwritten fixes", "vetro fix", "failure", "unwritten"},
    };
    for (size_t index = 0; index < expected.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(Text(all[index], "name"), expected[index].name);
        EXPECT_EQ(Text(all[index], "classname"), expected[index].classname);
        EXPECT_EQ(Text(all[index], "outcome"), expected[index].outcome);
        EXPECT_EQ(Text(all[index], "type"), expected[index].type);
    }
    EXPECT_EQ(Lines(Text(all[0], "text")),
              (std::vector<std::string>{"Found " + kHostileShown, "Error type: 13", "Fix: Fix " + kHostileShown,
                                        "Item: " + described}));
    // Three lines, not four: the "Item" line is left out when the problem has no target.
    EXPECT_EQ(Lines(Text(all[1], "text")), (std::vector<std::string>{"Without an item", "Error type: -7", "Fix: (none)"}));
    // A passed fix tells its result in the system output, a failed one in its error message.
    EXPECT_EQ(Text(all[4], "systemOut"), "removed " + described + ": result 1, removed and saved");
    EXPECT_EQ(Text(all[5], "message"), "result 3, failed: disk full");
    EXPECT_THAT(Text(all[6], "text"), HasSubstr("not applied: " + described));
    EXPECT_THAT(Text(all[7], "message"), HasSubstr("run vetro fix dir/" + kHostileShown + ".json"));

    // A file that could not be run, and one the run did not reach: a case "run" each.
    const Value& unread = suites[1].Find("cases")->items().at(0);
    EXPECT_EQ(Text(unread, "name"), "run");
    EXPECT_EQ(Text(unread, "classname"), "vetro fix");
    EXPECT_EQ(Text(unread, "type"), "run");
    EXPECT_EQ(Text(unread, "message"), "Cannot read missing.json");
    // Left out rather than written as 0 for the file that could not be read.
    EXPECT_EQ(suites[1].Find("properties")->Find("items"), nullptr);
    EXPECT_EQ(Count(suites[2], "skipped"), 1);
    EXPECT_EQ(Text(suites[2].Find("cases")->items().at(0), "outcome"), "skipped");
}

}  // namespace

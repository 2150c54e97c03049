// The reports as a program and a person read them: the JSON document, written record by
// record, has the layout of the indented JSON writer and reads back to the records; the
// table escapes and aligns what it shows.
#include "console.h"
#include "failure.h"
#include "host_collection.h"
#include "json.h"
#include "report.h"
#include "scratch.h"
#include "terminal_text.h"
#include "test_error.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace plov::testing {
namespace {

using plov::vetro::FoundRecord;
using plov::vetro::ScanReport;
using plov::vetro::TestRun;

// What the program writes to standard output, caught in a file.
template <typename Write>
std::string Captured(Write&& write) {
    // Runs write with an Output over STD_OUTPUT_HANDLE while that handle points at a new file,
    // then returns the bytes of the file. The tests can so compare exactly what reaches the
    // stream, including the line ends and the UTF-8 encoding.
    const std::wstring path = FreshDirectory() + L"\\out.txt";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    // The present handle is kept so that it can be put back afterwards; otherwise whatever the
    // process writes later would go to a closed file.
    HANDLE standard = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, file);
    {
        // The Output lives in a block of its own because its end writes the lines still held. That
        // has to happen while the file is open and before it is read.
        const plov::vetro::Output out(STD_OUTPUT_HANDLE);
        write(out);
    }
    SetStdHandle(STD_OUTPUT_HANDLE, standard);
    CloseHandle(file);
    return ReadBytes(path);
}

FoundRecord Record(const std::wstring& description, const std::wstring& itemName, bool withTarget) {
    FoundRecord record;
    record.problem.description = description;
    record.problem.errorType = 13;
    record.problem.fixName = L"Remove Invalid Reference";
    if (withTarget) record.problem.item = plov::vetro::RemovalTarget{L"SD-SALES", L"SystemDimension", 4, L"ATT-WEEK", itemName, 12};
    return record;
}

TestRun TestRunOf(std::vector<FoundRecord> records, ResultCode result = rcSuccess) {
    TestRun run;
    run.id = L"26360CE8C5074DA4970620EE7AC963DB";
    run.name = L"System Hierarchy Verification";
    run.result = result;
    // Counted before the move in the next line, after which the size of the parameter can no
    // longer be relied on.
    run.foundCount = static_cast<long>(records.size());
    run.records = std::move(records);
    return run;
}

// The document as one tree, as the indented writer lays it out.
std::string AsOneTree(const ScanReport& report) {
    auto text = [](const std::wstring& value) { return json::Value::String(text::ToUtf8(value)); };
    json::Value document = json::Value::Object();
    document.Set("repository", text(report.repository));
    document.Set("collection", text(report.collection));
    json::Value& tests = document.Set("tests", json::Value::Array());
    for (const TestRun& run : report.runs) {
        json::Value& test = tests.Append(json::Value::Object());
        test.Set("id", text(run.id));
        test.Set("name", text(run.name));
        test.Set("result", json::Value::Number(run.result));
        json::Value& records = test.Set("records", json::Value::Array());
        for (const FoundRecord& record : run.records) {
            json::Value& value = records.Append(json::Value::Object());
            const plov::vetro::FoundProblem& problem = record.problem;
            value.Set("description", text(problem.description));
            value.Set("errorType", json::Value::Number(problem.errorType));
            value.Set("fix", problem.fixName.empty() ? json::Value() : text(problem.fixName));
            if (const auto& item = problem.item) {
                json::Value& holder = value.Set("holder", json::Value::Object());
                holder.Set("id", text(item->holderId));
                holder.Set("name", text(item->holderName));
                value.Set("position", json::Value::Number(item->position));
                json::Value& target = value.Set("item", json::Value::Object());
                target.Set("id", text(item->itemId));
                target.Set("name", text(item->itemName));
                target.Set("type", json::Value::Number(item->itemType));
            }
        }
    }
    document.Set("problems", json::Value::Number(static_cast<long long>(report.problemCount())));
    return json::Write(document) + "\n";
}

TEST(JsonReport, HasTheLayoutOfTheIndentedWriterRecordByRecord) {
    const std::vector<std::vector<TestRun>> cases = {
        {},
        {TestRunOf({})},
        {TestRunOf({Record(L"first", L"Week", true), Record(L"second, no target", L"", false)}), TestRunOf({}, rcFailure)},
        {TestRunOf({[] {
             FoundRecord record = Record(L"a \"quote\", a back\\slash, \x00e9t\x00e9 and \x1b[0m", L"\"Week\" \x65e5", true);
             record.problem.fixName.clear();
             record.problem.item->itemId = L"ATT-\\";
             return record;
         }(), [] {
             FoundRecord record = Record(L"no fix, no target", L"", false);
             record.problem.fixName.clear();
             return record;
         }()})},
    };
    for (const std::vector<TestRun>& runs : cases) {
        ScanReport report;
        report.repository = L"Z:\\data\\sales.json";
        report.collection = L"PLOV204618.cPLOV204618_TestCollection";
        report.runs = runs;
        EXPECT_EQ(Captured([&](const plov::vetro::Output& out) { plov::vetro::WriteJsonReport(report, out); }), AsOneTree(report));
    }
}

TEST(JsonReport, EscapesWhatATerminalWouldActOnAndReadsBackToTheNames) {
    const std::wstring hostile = L"\x1b[2J\x1b[31mWeek\r\nX\x202E";
    ScanReport report;
    report.runs = {TestRunOf({Record(L"Invalid Reference: " + hostile, hostile, true)})};
    const std::string written = Captured([&](const plov::vetro::Output& out) { plov::vetro::WriteJsonReport(report, out); });
    EXPECT_THAT(written, ::testing::HasSubstr("\"name\": \"\\u001b[2J\\u001b[31mWeek\\r\\nX\\u202e\""));
    const json::Value document = json::Parse(written);
    const json::Value& record = document.Find("tests")->items()[0].Find("records")->items()[0];
    EXPECT_EQ(text::FromUtf8(record.Find("item")->Find("name")->text()), hostile);
    EXPECT_EQ(text::FromUtf8(record.Find("description")->text()), L"Invalid Reference: " + hostile);
}

TEST(Table, ShowsNamesEscapedAndAlignsTheEscapedText) {
    ScanReport report;
    report.repository = L"sales\r\n.json";
    report.runs = {TestRunOf({Record(L"a\x1b[2J", L"", false), Record(L"bb", L"", false)})};
    const std::string table = Captured([&](const plov::vetro::Output& out) { plov::vetro::PrintTable(report, out, {}); });
    EXPECT_THAT(table, ::testing::HasSubstr("Repository: sales<U+000D><U+000A>.json\n"));
    EXPECT_THAT(table, ::testing::HasSubstr("  #  Error type  Fix                       Description\n"));
    EXPECT_THAT(table, ::testing::HasSubstr("  1          13  Remove Invalid Reference  a<U+001B>[2J\n"));
    EXPECT_THAT(table, ::testing::HasSubstr("  2          13  Remove Invalid Reference  bb\n"));
    EXPECT_THAT(table, ::testing::HasSubstr("2 problems found.\n"));
}

// A report of long texts on terminals of several widths, and into a file (0): on a terminal
// no line reaches the last column, each row's description is wrapped within its column
// and reads back whole, and a fix name too long for its column is cut with a mark; a file
// gets each row as one whole line.
TEST(Table, FitsTheTerminalsWidthAndGivesAFileWholeLines) {
    const std::wstring longText =
        L"Invalid Reference: Error [function CheckObjRefAsItemInTargetObj()]: Schema.SystemDimension's item 4 (Week "
        L"\x4E2D\x6587\x1b[2J) refers to an invalid Attribute.";
    ScanReport report;
    report.repository = L"Z:\\srv\\projects\\repositories\\a rather long folder name\\sales of the year.json";
    std::vector<FoundRecord> records;
    for (int n = 0; n < 12; ++n) records.push_back(Record(longText + std::wstring(n, L'x'), L"Week", true));
    records.push_back(Record(L"short", L"", false));
    report.runs = {TestRunOf(records)};
    const std::wstring shown = vetro::TerminalSafe(longText);
    struct Case {
        size_t columns;
        bool fixCut;
    };
    for (const Case& c : {Case{0, false}, Case{250, false}, Case{120, false}, Case{80, false}, Case{60, true}, Case{50, true}}) {
        SCOPED_TRACE(c.columns);
        const std::string table = Captured([&](const vetro::Output& out) { vetro::PrintTable(report, out, {c.columns, false}); });
        const std::vector<std::wstring> lines = [&] {
            std::vector<std::wstring> wide;
            for (const std::string& line : Lines(table)) wide.push_back(text::FromUtf8(line));
            return wide;
        }();
        // The rows, each its first line and the lines that go on its description.
        std::vector<std::wstring> descriptions;
        size_t descriptionColumn = 0;
        for (const std::wstring& line : lines) {
            if (c.columns > 0) {
                EXPECT_LT(vetro::ColumnsOf(line), c.columns) << text::ToUtf8(line);
            }
            if (line.rfind(L"   #  Error type  ", 0) == 0) {
                descriptionColumn = line.find(L"Description");
            } else if (descriptionColumn > 0 && line.size() > descriptionColumn && line.find_first_not_of(L' ') < descriptionColumn) {
                // The fix's column starts after the number's (two digits) and the error type's.
                const size_t fix = line.find(L"Remove Invalid Reference");
                EXPECT_EQ(c.fixCut ? line.find(L"Remove I") : fix, 18u) << text::ToUtf8(line);
                EXPECT_EQ(fix == std::wstring::npos, c.fixCut) << text::ToUtf8(line);
                if (c.fixCut) {
                    EXPECT_NE(line.find(L"\x2026 "), std::wstring::npos) << text::ToUtf8(line);
                }
                descriptions.push_back(line.substr(descriptionColumn));
            } else if (descriptionColumn > 0 && line.size() > descriptionColumn &&
                       line.find_first_not_of(L' ') == descriptionColumn) {
                ASSERT_FALSE(descriptions.empty());
                descriptions.back() += L" " + line.substr(descriptionColumn);
            }
        }
        ASSERT_EQ(descriptions.size(), 13u);
        for (int n = 0; n < 12; ++n) {
            // Blanks where the text was broken: the words are the same, in order.
            std::wstring joined = descriptions[n], expected = shown + std::wstring(n, L'x');
            joined.erase(std::remove(joined.begin(), joined.end(), L' '), joined.end());
            expected.erase(std::remove(expected.begin(), expected.end(), L' '), expected.end());
            EXPECT_EQ(joined, expected) << n;
            if (c.columns == 0) {
                EXPECT_EQ(descriptions[n], shown + std::wstring(n, L'x'));
            }
        }
        EXPECT_EQ(descriptions[12], L"short");
        if (c.columns == 0) {
            EXPECT_EQ(lines[0], L"Repository: " + report.repository);
            EXPECT_EQ(lines.size(), 3u + 1 + 13 + 2);
        }
    }
}

TEST(Table, QuietShowsTheClosingLinesAlone) {
    ScanReport report;
    report.repository = L"sales.json";
    report.runs = {TestRunOf({Record(L"one", L"", false), Record(L"two", L"", false)})};
    EXPECT_EQ(Captured([&](const vetro::Output& out) { vetro::PrintTable(report, out, {0, true}); }), "2 problems found.\n");
    report.runs.push_back(TestRunOf({}, rcFailure));
    EXPECT_EQ(Captured([&](const vetro::Output& out) { vetro::PrintTable(report, out, {80, true}); }),
              "System Hierarchy Verification (26360CE8C5074DA4970620EE7AC963DB): the test\n  failed\nA test failed.\n");
    report.runs = {TestRunOf({})};
    EXPECT_EQ(Captured([&](const vetro::Output& out) { vetro::PrintTable(report, out, {0, true}); }), "No problems found.\n");
}

// A record the table shows is read from the test's collection once, as its row is
// written: a report of a million records is read once, and never held.
TEST(Table, ReadsEachRecordOnceFromTheTestsCollection) {
    auto faults = std::make_shared<platform::FaultPlan>();
    faults->Fail(L"Nothing.Called");  // arms the plan: calls are counted from here
    auto found = MakeObject<platform::HostCollectionStandIn>(faults, L"Found");
    constexpr long kRecords = 25;
    for (long n = 1; n <= kRecords; ++n) {
        auto record = MakeObject<platform::TestErrorStandIn>(faults);
        Check(record->put_Description(Bstr(L"problem " + std::to_wstring(n)).get()));
        Check(record->put_ErrorType(13));
        ComPtr<IDispatch> dispatch;
        Check(record.As(&dispatch));
        Check(found->Add(Variant(dispatch.Get()).get(), Variant::Missing().get()));
    }
    ScanReport report;
    TestRun run = TestRunOf({});
    Check(found.As(&run.found));
    run.foundCount = kRecords;
    report.runs = {run};
    for (size_t columns : {0u, 80u}) {
        const size_t itemsBefore = faults->Calls(L"Found.Item"), descriptionsBefore = faults->Calls(L"TestError.Description");
        const std::string table = Captured([&](const vetro::Output& out) { vetro::PrintTable(report, out, {columns, false}); });
        EXPECT_THAT(table, ::testing::HasSubstr("(none)  problem 25\n"));
        EXPECT_EQ(faults->Calls(L"Found.Item") - itemsBefore, static_cast<size_t>(kRecords)) << columns;
        EXPECT_EQ(faults->Calls(L"TestError.Description") - descriptionsBefore, static_cast<size_t>(kRecords)) << columns;
    }
}

// A fix holds of each record what its fix needs, not its texts: its table reads each
// record's description and error type from the test's collection, and takes the fix and
// the target from the held record, whatever the collection's record says of them.
TEST(Table, OfRecordsHeldForTheirFixesReadsOnlyTheirTextsFromTheCollection) {
    auto faults = std::make_shared<platform::FaultPlan>();
    faults->Fail(L"Nothing.Called");  // arms the plan: calls are counted from here
    auto found = MakeObject<platform::HostCollectionStandIn>(faults, L"Found");
    constexpr long kRecords = 3;
    std::vector<FoundRecord> held;
    for (long n = 1; n <= kRecords; ++n) {
        auto record = MakeObject<platform::TestErrorStandIn>(faults);
        Check(record->put_Description(Bstr(L"problem " + std::to_wstring(n)).get()));
        Check(record->put_ErrorType(10 + n));
        ComPtr<IDispatch> dispatch;
        Check(record.As(&dispatch));
        Check(found->Add(Variant(dispatch.Get()).get(), Variant::Missing().get()));
        held.push_back(Record(L"", L"Week " + std::to_wstring(n), true));
        held.back().problem.errorType = 0;
    }
    TestRun run = TestRunOf(held);
    run.heldWithoutTexts = true;
    Check(found.As(&run.found));
    ScanReport report;
    report.runs = {run};

    const size_t descriptionsBefore = faults->Calls(L"TestError.Description"),
                 fixesBefore = faults->Calls(L"TestError.DefaultFix");
    const std::string table = Captured([&](const vetro::Output& out) { vetro::PrintTable(report, out, {0, false}); });
    for (long n = 1; n <= kRecords; ++n) {
        EXPECT_THAT(table, ::testing::HasSubstr(std::to_string(10 + n) + "  Remove Invalid Reference  problem " +
                                                std::to_string(n) + "\n"));
    }
    EXPECT_EQ(faults->Calls(L"TestError.Description") - descriptionsBefore, static_cast<size_t>(kRecords));
    EXPECT_EQ(faults->Calls(L"TestError.DefaultFix"), fixesBefore);

    const FoundRecord second = vetro::ReadFoundRecord(run, 2);
    EXPECT_EQ(second.problem.description, L"problem 2");
    EXPECT_EQ(second.problem.errorType, 12);
    EXPECT_EQ(second.problem.fixName, L"Remove Invalid Reference");
    ASSERT_TRUE(second.problem.item);
    EXPECT_EQ(second.problem.item->itemName, L"Week 2");
}

// Texts a repository may hold, each with what a terminal would act on or mangle.
const std::vector<std::wstring>& HostileTexts() {
    // The text with a NUL is given its length because a plain literal would end at that NUL.
    // "NUL", the NUL and "inside" make 10 characters; the length 11 takes in the literal's
    // terminator too, so this text also ends on a NUL.
    static const std::vector<std::wstring> texts = {
        L"plain ASCII, the most of it",
        L"caf\u00e9 \u00fcber \u4e2d\u6587",
        L"\x1b[2J\x1b[31mred",
        L"tab\there, line\r\nbreak",
        std::wstring(L"NUL\0inside", 11),
        L"\x7f and \u0085 and \u009f",
        L"\u202etxt.exe and \u2066isolate\u2069 and \u200b",
        L"\u2028 line, \u2029 paragraph, \ufeff mark",
        L"pair \xd83d\xde00 kept",
        L"lone high \xd800 then x",
        L"x then lone low \xdc00",
        L"ends on a high \xdbff",
        L"\U000e0041 tag and \U0001d173 format",
        L"",
        // Longer than the pieces plain text is copied in, an escape at a piece's edge.
        std::wstring(255, L'p') + L"\x1b[2J" + std::wstring(600, L'q') + L"\u00e9",
    };
    return texts;
}

// Opens the file or creates it if it is missing, with just the access asked for. With GENERIC_READ
// the result is a valid handle on which each write fails.
HANDLE NewFile(const std::wstring& path, DWORD access) {
    HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    return file;
}

TEST(Console, EveryWayOfWritingALineGivesTheTerminalSafeTextInUtf8) {
    for (const std::wstring& text : HostileTexts()) {
        SCOPED_TRACE(text::ToUtf8(vetro::TerminalSafe(text)));
        const std::string expected = text::ToUtf8(vetro::TerminalSafe(text) + L"\n");
        std::string straight;
        vetro::AppendTerminalSafeUtf8(straight, text);
        EXPECT_EQ(straight + "\n", expected);
        EXPECT_EQ(Captured([&](const vetro::Output& out) { out.Line(text); }), expected);
        EXPECT_EQ(Captured([&](const vetro::Output& out) { out.HoldLine(text); }), expected);
        EXPECT_EQ(Captured([&](const vetro::Output& out) {
                      vetro::BufferedOutput buffered(out);
                      buffered.Line(text);
                      buffered.Flush();
                  }),
                  expected);
    }
}

TEST(Console, ABufferedReportOfManyPiecesIsWrittenWholeAndInOrder) {
    std::string expected;
    const std::string written = Captured([&](const vetro::Output& out) {
        vetro::BufferedOutput buffered(out);
        for (int row = 0; row < 3000; ++row) {
            const std::wstring line = L"row " + std::to_wstring(row) + L" " + std::wstring(row % 97, L'x') + L"\u00e9";
            buffered.Line(line);
            expected += text::ToUtf8(line) + "\n";
        }
        buffered.Flush();
    });
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
}

// Lines held go out before anything else written to the stream, and what is still held
// when the stream's Output ends goes out then.
TEST(Console, HeldLinesGoOutInOrderWithEveryOtherWrite) {
    const std::string written = Captured([](const vetro::Output& out) {
        out.HoldLine(L"one");
        out.HoldLine(L"two\x1b");
        // The held size counts the escaped text with its line break: "one" takes 3 + 1 = 4, and
        // "two" with its escape 3 + 8 + 1 = 12.
        EXPECT_EQ(out.held(), 4u + 12u);
        out.WriteUtf8("three\n");
        EXPECT_EQ(out.held(), 0u);
        out.HoldLine(L"four");
        out.Line(L"five");
        out.HoldLine(L"six");
        out.Write(L"seven\n");
        out.HoldLine(L"eight");
        out.Flush();
        // With nothing held any more, the second flush must write nothing; "eight" would otherwise
        // appear twice.
        out.Flush();
        out.HoldLine(L"nine");
    });
    EXPECT_EQ(written, "one\ntwo<U+001B>\nthree\nfour\nfive\nsix\nseven\neight\nnine\n");
}

// A stream that takes nothing: holding a line does not write, the write of what is held
// fails as any write does, and what was held is given up rather than tried again.
TEST(Console, HeldLinesThatCannotBeWrittenFailAsAnyWrite) {
    const std::wstring path = FreshDirectory() + L"\\unwritable.txt";
    // A handle opened for reading only is valid, but WriteFile on it fails, which stands in for a
    // stream that takes nothing.
    HANDLE file = NewFile(path, GENERIC_READ);
    {
        const vetro::Output errors(file, L"standard error");
        errors.HoldLine(L"a problem");
        try {
            errors.Flush();
            ADD_FAILURE() << "the write did not fail";
        } catch (const Failure& failure) {
            EXPECT_THAT(failure.description(), ::testing::StartsWith(L"Cannot write to standard error: "));
        }
        EXPECT_EQ(errors.held(), 0u);
        // The failed flush has dropped its line, so this one has nothing to write and cannot fail.
        EXPECT_NO_THROW(errors.Flush());
        errors.HoldLine(L"another");
        EXPECT_THROW(errors.Line(L"a line"), Failure);
        // A destructor is noexcept by default, so a Failure leaving it would end the whole
        // process; reaching CloseHandle shows that none does.
        errors.HoldLine(L"left for the end");
    }  // the end of the Output gives the failure up silently
    CloseHandle(file);
    EXPECT_EQ(ReadBytes(path), "");
}

}  // namespace
}  // namespace plov::testing

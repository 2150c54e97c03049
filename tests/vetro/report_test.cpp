// The reports as a program and a person read them: the JSON document, written record by
// record, has the layout of the indented JSON writer and reads back to the records; the
// table escapes and aligns what it shows.
#include "console.h"
#include "failure.h"
#include "json.h"
#include "report.h"
#include "scratch.h"

#include <gmock/gmock.h>

namespace plov::testing {
namespace {

using plov::vetro::FoundRecord;
using plov::vetro::ScanReport;
using plov::vetro::TestRun;

// What the program writes to standard output, caught in a file.
template <typename Write>
std::string Captured(Write&& write) {
    const std::wstring path = FreshDirectory() + L"\\out.txt";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE standard = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, file);
    {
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
    run.foundCount = static_cast<long>(records.size());
    run.records = std::move(records);
    return run;
}

// The document as one tree, as the indented writer lays it out.
std::string AsOneTree(const ScanReport& report) {
    auto text = [](const std::wstring& value) { return json::Value::String(json::ToUtf8(value)); };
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
    EXPECT_EQ(json::FromUtf8(record.Find("item")->Find("name")->text()), hostile);
    EXPECT_EQ(json::FromUtf8(record.Find("description")->text()), L"Invalid Reference: " + hostile);
}

TEST(Table, ShowsNamesEscapedAndAlignsTheEscapedText) {
    ScanReport report;
    report.repository = L"sales\r\n.json";
    report.runs = {TestRunOf({Record(L"a\x1b[2J", L"", false), Record(L"bb", L"", false)})};
    const std::string table = Captured([&](const plov::vetro::Output& out) { plov::vetro::PrintTable(report, out); });
    EXPECT_THAT(table, ::testing::HasSubstr("Repository: sales<U+000D><U+000A>.json\n"));
    // The description column is as wide as the escaped text, 12 characters.
    EXPECT_THAT(table, ::testing::HasSubstr("  1  a<U+001B>[2J  13          Remove Invalid Reference\n"));
    EXPECT_THAT(table, ::testing::HasSubstr("  2  bb" + std::string(12, ' ') + "13          Remove Invalid Reference\n"));
    EXPECT_THAT(table, ::testing::HasSubstr("2 problems found.\n"));
}

// Texts a repository may hold, each with what a terminal would act on or mangle.
const std::vector<std::wstring>& HostileTexts() {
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

HANDLE NewFile(const std::wstring& path, DWORD access) {
    HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    return file;
}

TEST(Console, EveryWayOfWritingALineGivesTheTerminalSafeTextInUtf8) {
    for (const std::wstring& text : HostileTexts()) {
        SCOPED_TRACE(json::ToUtf8(vetro::TerminalSafe(text)));
        const std::string expected = json::ToUtf8(vetro::TerminalSafe(text) + L"\n");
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
            expected += json::ToUtf8(line) + "\n";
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
        EXPECT_EQ(out.held(), 4u + 12u);
        out.WriteUtf8("three\n");
        EXPECT_EQ(out.held(), 0u);
        out.HoldLine(L"four");
        out.Line(L"five");
        out.HoldLine(L"six");
        out.Write(L"seven\n");
        out.HoldLine(L"eight");
        out.Flush();
        out.Flush();
        out.HoldLine(L"nine");
    });
    EXPECT_EQ(written, "one\ntwo<U+001B>\nthree\nfour\nfive\nsix\nseven\neight\nnine\n");
}

// A stream that takes nothing: holding a line does not write, the write of what is held
// fails as any write does, and what was held is given up rather than tried again.
TEST(Console, HeldLinesThatCannotBeWrittenFailAsAnyWrite) {
    const std::wstring path = FreshDirectory() + L"\\unwritable.txt";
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
        EXPECT_NO_THROW(errors.Flush());
        errors.HoldLine(L"another");
        EXPECT_THROW(errors.Line(L"a line"), Failure);
        errors.HoldLine(L"left for the end");
    }  // the end of the Output gives the failure up silently
    CloseHandle(file);
    EXPECT_EQ(ReadBytes(path), "");
}

}  // namespace
}  // namespace plov::testing

// The JSON reader and writer: what it reads, where it reports a fault, what it writes.
#include "json.h"

#include <gmock/gmock.h>

namespace vetro::testing {
namespace {

using json::Layout;
using json::Value;
using ::testing::HasSubstr;

// The place counts lines and columns from 1. The message is just a fragment the real text must
// contain, so the wording around it can change without touching the table.
struct BadText {
    std::string text;
    size_t line;
    size_t column;
    std::string message;
};

class JsonFault : public ::testing::TestWithParam<BadText> {};

TEST_P(JsonFault, IsReportedWithItsLineAndColumn) {
    const BadText& bad = GetParam();
    try {
        json::Parse(bad.text);
        // FAIL returns from the test without throwing, so the handler below is not entered. An
        // exception of another type is not caught here, and the framework reports it as a failure.
        FAIL() << "no error for: " << bad.text;
    } catch (const json::ParseError& error) {
        EXPECT_EQ(error.position().line, bad.line) << error.what();
        EXPECT_EQ(error.position().column, bad.column) << error.what();
        EXPECT_THAT(error.what(), HasSubstr(bad.message));
    }
}

// A fault lies where reading could not go on, not where the value began: in "tru" that is the t at
// column 8, but in "truex" the x at column 12, after a complete "true". A string that is not
// closed is reported at its opening quote, and a lone surrogate at the backslash of its escape. Of
// 201 opening brackets the last one is refused, so 200 levels are still accepted.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonFault,
    ::testing::Values(
        BadText{"", 1, 1, "expected a value"},
        BadText{"   \n", 2, 1, "expected a value"},
        BadText{"{\"a\": 1,}", 1, 9, "expected a member name"},
        BadText{"[1 2]", 1, 4, "',' or ']'"},
        BadText{"{\"a\" 1}", 1, 6, "':'"},
        BadText{"{\n  \"a\": tru\n}", 2, 8, "expected a value"},
        BadText{"{\n  \"a\": truex\n}", 2, 12, "expected a value"},
        BadText{"[\"abc", 1, 2, "never ends"},
        BadText{"\"a\\qb\"", 1, 3, "unknown escape"},
        BadText{"\"a\tb\"", 1, 3, "control character"},
        BadText{"\"\\ud800\"", 1, 2, "lone high surrogate"},
        BadText{"\"\\udc00\"", 1, 2, "lone low surrogate"},
        BadText{"\"\\u12g4\"", 1, 6, "hexadecimal"},
        BadText{"01", 1, 2, "leading zero"},
        BadText{"-", 1, 2, "digit"},
        BadText{"1.", 1, 3, "decimal point"},
        BadText{"1e+", 1, 4, "exponent"},
        BadText{"{\"a\": 1,\n \"a\": 2}", 2, 2, "\"a\" appears twice"},
        BadText{"[1] x", 1, 5, "after the end"},
        BadText{"[\"\xC3\x28\"]", 1, 3, "not UTF-8"},
        BadText{"[\"\xED\xA0\x80\"]", 1, 3, "not UTF-8"},   // an encoded surrogate
        BadText{"[\"\xC0\xAF\"]", 1, 3, "not UTF-8"},       // an overlong form
        // Columns count characters: the two bytes of "é" are one column.
        BadText{"[\"\xC3\xA9\" x]", 1, 6, "',' or ']'"},
        BadText{std::string(201, '[') + std::string(201, ']'), 1, 201, "nested deeper"}));

TEST(JsonReader, ReadsEveryKindOfValueWithItsPlace) {
    // The text opens with a UTF-8 byte order mark, which must be skipped rather than reported as a
    // stray character.
    Value document = json::Parse("\xEF\xBB\xBF{\"name\": \"x\",\n \"list\": [true, false, null, -12.5e1],\n \"empty\": {}}");
    ASSERT_TRUE(document.is(Value::Kind::Object));
    ASSERT_EQ(document.members().size(), 3u);
    EXPECT_EQ(document.Find("name")->text(), "x");
    const Value& list = *document.Find("list");
    // The place of a value is its first character. On the second line a space, the quoted name,
    // the colon and another space take columns 1 to 9, so the bracket stands at 10.
    EXPECT_EQ(list.position().line, 2u);
    EXPECT_EQ(list.position().column, 10u);
    ASSERT_EQ(list.items().size(), 4u);
    EXPECT_TRUE(list.items()[0].boolean());
    EXPECT_TRUE(list.items()[1].is(Value::Kind::Boolean));
    EXPECT_FALSE(list.items()[1].boolean());
    EXPECT_TRUE(list.items()[2].is(Value::Kind::Null));
    // A number keeps the spelling of the input. It is not evaluated to -125, which would lose the
    // form the writer has to give back.
    EXPECT_EQ(list.items()[3].text(), "-12.5e1");
    EXPECT_TRUE(document.Find("empty")->members().empty());
    EXPECT_EQ(document.Find("missing"), nullptr);
}

TEST(JsonReader, DecodesEscapesToUtf8) {
    Value text = json::Parse(R"("q\" b\\ s\/ \b\f\n\r\t \u00e9 \ud83d\ude00")");
    EXPECT_EQ(text.text(), "q\" b\\ s/ \b\f\n\r\t \xC3\xA9 \xF0\x9F\x98\x80");
}

TEST(JsonReader, GivesIntegersOnlyForWholeNumbersInRange) {
    struct Case {
        const char* text;
        std::optional<long long> integer;
    };
    // The largest 64-bit value is accepted and the next one gives nothing instead of wrapping
    // round. The spelling decides too: 1.0 and 1e3 are whole in value but give nothing, and so
    // does a string of digits.
    for (const Case& c : {Case{"12", 12}, Case{"-7", -7}, Case{"0", 0}, Case{"9223372036854775807", 9223372036854775807LL},
                          Case{"9223372036854775808", std::nullopt}, Case{"1.0", std::nullopt},
                          Case{"1e3", std::nullopt}, Case{"\"12\"", std::nullopt}}) {
        EXPECT_EQ(json::Parse(c.text).Integer(), c.integer) << c.text;
    }
}

TEST(JsonWriter, WritesWhatItReadsBackUnchanged) {
    struct Case {
        const char* input;
        const char* oneLine;
    };
    for (const Case& c : {
             Case{R"({"b":[1,2,{"c":null}],"a":true})", R"({"b": [1, 2, {"c": null}], "a": true})"},
             Case{R"(["tab\tquote\"back\\slash\u0001\u001f"])", R"(["tab\tquote\"back\\slash\u0001\u001f"])"},
             Case{R"(["\u00e9\ud83d\ude00", "\/"])", "[\"\xC3\xA9\xF0\x9F\x98\x80\", \"/\"]"},
             Case{"[-0.5e+3, 12, 0]", "[-0.5e+3, 12, 0]"},
             Case{"{ }", "{}"},
             Case{"[ ]", "[]"},
         }) {
        std::string written = json::Write(json::Parse(c.input), Layout::OneLine);
        EXPECT_EQ(written, c.oneLine) << c.input;
        // Writing the output once more must change nothing, which shows that the written form is
        // itself valid input and already settled.
        EXPECT_EQ(json::Write(json::Parse(written), Layout::OneLine), written);
    }
}

TEST(JsonWriter, IndentsNestedValuesAndKeepsPlainOnesOnOneLine) {
    Value document = Value::Object();
    document.Set("version", Value::Number(1));
    // Set returns a reference to the stored member, so the chained call fills the object inside
    // the document and not a copy.
    document.Set("plain", Value::Object()).Set("id", Value::String("A"));
    Value& nested = document.Set("nested", Value::Array());
    nested.Append(Value::Object()).Set("n", Value::Number(-3));
    nested.Append(Value::Array());
    // A container of plain values stays on one line, as "plain" does. The array holds an object
    // and another array, so its items get lines of their own, two spaces deeper per level.
    EXPECT_EQ(json::Write(document),
              "{\n"
              "  \"version\": 1,\n"
              "  \"plain\": {\"id\": \"A\"},\n"
              "  \"nested\": [\n"
              "    {\"n\": -3},\n"
              "    []\n"
              "  ]\n"
              "}");
}

TEST(JsonValue, SetReplacesAMemberOfTheSameName) {
    Value object = Value::Object();
    object.Set("a", Value::Number(1));
    object.Set("b", Value::Number(2));
    // The new value takes the old member's place in the order, so "a" still comes before "b", and
    // its kind may change from number to string.
    object.Set("a", Value::String("x"));
    EXPECT_EQ(json::Write(object, Layout::OneLine), R"({"a": "x", "b": 2})");
}

TEST(Utf8, ConvertsBothWaysAndReplacesWhatCannotBeConverted) {
    const std::wstring wide = L"Caf\u00e9 \U0001F600";
    EXPECT_EQ(json::ToUtf8(wide), "Caf\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(json::FromUtf8(json::ToUtf8(wide)), wide);
    // Half a surrogate pair has no UTF-8 form, so U+FFFD is written for it, which is the bytes EF
    // BF BD.
    EXPECT_EQ(json::ToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
    // The literal is split because a hexadecimal escape takes in every hex digit that follows, and
    // the b would become part of it.
    EXPECT_EQ(json::FromUtf8("a\xFF" "b"), L"a\uFFFDb");
}

}  // namespace
}  // namespace vetro::testing

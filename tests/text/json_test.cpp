// The JSON reader and writer: what it reads, where it reports a fault, what it writes.
#include "json.h"

#include <gmock/gmock.h>

namespace plov::testing {
namespace {

using json::Layout;
using json::Value;
using ::testing::HasSubstr;

// Builds the long nested texts; the room is reserved once, so the 100000 pieces are added without
// repeated copying.
std::string Repeated(const std::string& text, size_t times) {
    std::string result;
    result.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i) result += text;
    return result;
}

// A text that must be refused, with the place of the fault counted from 1 and a part of the
// message. The message needs to be only a part, so a case can pin down as much of the wording as
// matters to it.
struct BadText {
    std::string text;
    size_t line;
    size_t column;
    std::string message;
};

// Needs no members of its own: each case comes in through GetParam.
class JsonFault : public ::testing::TestWithParam<BadText> {};

// FAIL returns from the test when the text is accepted. Only ParseError is caught, so an exception
// of another type also fails the test.
TEST_P(JsonFault, IsReportedWithItsLineAndColumn) {
    const BadText& bad = GetParam();
    try {
        json::Parse(bad.text);
        FAIL() << "no error for: " << bad.text;
    } catch (const json::ParseError& error) {
        EXPECT_EQ(error.position().line, bad.line) << error.what();
        EXPECT_EQ(error.position().column, bad.column) << error.what();
        EXPECT_THAT(error.what(), HasSubstr(bad.message));
    }
}

// Columns in the nesting cases follow from a limit of 200 levels. The piece {"a": with its blank
// has 6 characters, so the 201st opens at 200 * 6 + 1 = 1201. In the mixed case one bracket and 99
// pieces of 10 characters make 199 levels and fill 991 columns; the next piece's bracket is level
// 200, and its brace, the fifth character, is level 201 at column 996. Cases given a length keep
// their NUL bytes, where a plain literal would end at the first.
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
        BadText{std::string(201, '[') + std::string(201, ']'), 1, 201, "nested deeper"},
        // Nesting far beyond the limit is refused at the limit, without recursing further.
        BadText{std::string(100000, '['), 1, 201, "values nested deeper than 200 levels"},
        BadText{Repeated("{\"a\": ", 100000), 1, 1201, "values nested deeper than 200 levels"},
        BadText{"[" + Repeated("[1, {\"b\": ", 100) + "x", 1, 996, "nested deeper"},
        // Malformed UTF-8, each at the byte where it starts.
        BadText{"[\"ab\xE2\x82\"]", 1, 5, "not UTF-8 (byte 0xE2)"},     // cut short by the quote
        BadText{"[\"ab\xE2\x82", 1, 5, "not UTF-8 (byte 0xE2)"},         // cut short by the end
        BadText{"[\"\xF0\x9F\x98\"]", 1, 3, "not UTF-8 (byte 0xF0)"},
        BadText{"[\"\x80\"]", 1, 3, "not UTF-8 (byte 0x80)"},             // a lone continuation byte
        BadText{"[\"a\xFE\"]", 1, 4, "not UTF-8 (byte 0xFE)"},
        BadText{"[\"a\xFF\"]", 1, 4, "not UTF-8 (byte 0xFF)"},
        BadText{"[\"\xE0\x80\xAF\"]", 1, 3, "not UTF-8 (byte 0xE0)"},    // overlong, three bytes
        BadText{"[\"\xF0\x80\x80\xAF\"]", 1, 3, "not UTF-8 (byte 0xF0)"}, // overlong, four bytes
        BadText{"[\"\xED\xBF\xBF\"]", 1, 3, "not UTF-8 (byte 0xED)"},    // an encoded low surrogate
        BadText{"[\"\xF4\x90\x80\x80\"]", 1, 3, "not UTF-8 (byte 0xF4)"}, // beyond U+10FFFF
        BadText{"[\"\xC3\xA9\xC3\"]", 1, 4, "not UTF-8 (byte 0xC3)"},    // columns count characters
        BadText{"[1, \xFF]", 1, 5, "expected a value, found byte 0xFF"},
        BadText{"[1, \xC3\xA9]", 1, 5, "expected a value, found U+00E9"},
        // A byte order mark is allowed only at the start.
        BadText{"[1,\n \xEF\xBB\xBF" "2]", 2, 2, "expected a value, found U+FEFF (a byte order mark)"},
        BadText{"\xEF\xBB\xBF\xEF\xBB\xBF[]", 1, 1, "found U+FEFF (a byte order mark)"},
        BadText{"\xEF\xBB\xBF", 1, 1, "unexpected end of the text; expected a value"},
        // UTF-16, with or without its byte order mark.
        BadText{"\xFF\xFE[\0]\0", 1, 1, "the text is UTF-16; it must be UTF-8"},
        BadText{"\xFE\xFF\0[\0]", 1, 1, "the text is UTF-16; it must be UTF-8"},
        BadText{std::string("[\0]\0", 4), 1, 1, "the text is UTF-16; it must be UTF-8"},
        BadText{std::string("\0[\0]", 4), 1, 1, "the text is UTF-16; it must be UTF-8"},
        // UTF-32, with or without its byte order mark, is not taken for UTF-16.
        BadText{std::string("\xFF\xFE\0\0[\0\0\0", 8), 1, 1, "the text is UTF-32; it must be UTF-8"},
        BadText{std::string("\0\0\xFE\xFF\0\0\0[", 8), 1, 1, "the text is UTF-32; it must be UTF-8"},
        BadText{std::string("[\0\0\0]\0\0\0", 8), 1, 1, "the text is UTF-32; it must be UTF-8"},
        BadText{std::string("\0\0\0[\0\0\0]", 8), 1, 1, "the text is UTF-32; it must be UTF-8"},
        // Lines end with LF, CR LF or a lone CR.
        BadText{"[1,\r\r  x]", 3, 3, "expected a value"},
        BadText{"[1,\r\n  x]", 2, 3, "expected a value"},
        BadText{"[1,\n\r x]", 3, 2, "expected a value"},
        BadText{"{\r\"a\": 1,\r\n\"a\": 2}", 3, 1, "\"a\" appears twice"},
        BadText{"[\"a\",\r\"b\r\"]", 2, 3, "a control character (byte 0x0D)"},
        // NUL bytes and other control characters.
        BadText{std::string("[\"a\0b\"]", 7), 1, 4, "a control character (byte 0x00) in a string"},
        BadText{std::string("[1]\0", 4), 1, 4, "unexpected byte 0x00 after the end of the value"},
        BadText{std::string("[1,\0]", 5), 1, 4, "expected a value, found byte 0x00"},
        BadText{"[\"a\x1F\"]", 1, 4, "a control character (byte 0x1F)"},
        BadText{"[\"a\nb\"]", 1, 4, "a control character (byte 0x0A)"},
        BadText{"[\"\\\xC3\xA9\"]", 1, 3, "an unknown escape in a string: a backslash before U+00E9"},
        // Surrogate escapes that do not make a pair.
        BadText{"[\"x\\ud800\\u0041\"]", 1, 4, "lone high surrogate"},
        BadText{"[\"x\\ud800\\n\"]", 1, 4, "lone high surrogate"},
        BadText{"[\"x\\udbff\"]", 1, 4, "lone high surrogate"},
        BadText{"[\"x\\ud800\\udbff\"]", 1, 4, "lone high surrogate"},
        BadText{"[\"x\\ude00\\ud83d\"]", 1, 4, "lone low surrogate"},
        BadText{"[\"x\\ud800", 1, 4, "lone high surrogate"},
        // Texts cut short.
        BadText{"{\"a\": [1, 2", 1, 12, "unexpected end of the text; expected ',' or ']'"},
        BadText{"{\"a\": [1, 2,", 1, 13, "unexpected end of the text; expected a value"},
        BadText{"{\"a", 1, 2, "a string that never ends"},
        BadText{"{\"a\"", 1, 5, "unexpected end of the text; expected ':'"},
        BadText{"[\"\\u12", 1, 7, "unexpected end of the text in a \\u escape"},
        BadText{"[\"\\", 1, 2, "a string that never ends"},
        BadText{"[tr", 1, 2, "expected a value, found 't'"},
        BadText{"[1,]", 1, 4, "expected a value, found ']'"}));

// Places are checked on the second line, so that both the line count and the restart of the column
// count show. The text begins with a byte order mark, which must be accepted there.
TEST(JsonReader, ReadsEveryKindOfValueWithItsPlace) {
    Value document = json::Parse("\xEF\xBB\xBF{\"name\": \"x\",\n \"list\": [true, false, null, -12.5e1],\n \"empty\": {}}");
    ASSERT_TRUE(document.is(Value::Kind::Object));
    // An ASSERT, like the one on the list's size, so that a wrong size ends the test before
    // members or items are reached that do not exist.
    ASSERT_EQ(document.members().size(), 3u);
    EXPECT_EQ(document.Find("name")->text(), "x");
    const Value& list = *document.Find("list");
    EXPECT_EQ(list.position().line, 2u);
    // The blank is column 1, the quoted name and its colon take 2 to 8, another blank 9, and the
    // bracket 10.
    EXPECT_EQ(list.position().column, 10u);
    ASSERT_EQ(list.items().size(), 4u);
    EXPECT_TRUE(list.items()[0].boolean());
    EXPECT_TRUE(list.items()[1].is(Value::Kind::Boolean));
    EXPECT_FALSE(list.items()[1].boolean());
    EXPECT_TRUE(list.items()[2].is(Value::Kind::Null));
    // A number keeps the spelling it had in the text; it is not turned into -125.
    EXPECT_EQ(list.items()[3].text(), "-12.5e1");
    EXPECT_TRUE(document.Find("empty")->members().empty());
    // A missing member is a null pointer and not an error, so a caller has to check before using
    // the result.
    EXPECT_EQ(document.Find("missing"), nullptr);
}

// Each case pairs a JSON text, quotes included, with the bytes its string must decode to.
TEST(JsonReader, KeepsWhatJsonAllowsInStringsAsItIs) {
    struct Case {
        std::string text;
        std::string decoded;
    };
    for (const Case& c : {
             // The literal is split before the b because a hex escape takes every hex digit that
             // follows, and b is one.
             Case{"\"a\xEF\xBB\xBF" "b\"", "a\xEF\xBB\xBF" "b"},          // U+FEFF inside a string is a character
             Case{"\"a\\u0000b\"", std::string("a\0b", 3)},          // NUL written as an escape
             Case{"\"\x7F\xC2\x80\xC2\x9F\"", "\x7F\xC2\x80\xC2\x9F"},   // DEL and C1 controls are not escaped in JSON
             Case{"\"\xF4\x8F\xBF\xBF\"", "\xF4\x8F\xBF\xBF"},           // U+10FFFF
             Case{"\"\\udbff\\udfff\"", "\xF4\x8F\xBF\xBF"},
             Case{"\"\\uFEFF\\u0001\"", "\xEF\xBB\xBF\x01"},
         }) {
        json::Value value = json::Parse(c.text);
        EXPECT_EQ(value.text(), c.decoded) << c.text;
        // Written back, it reads back the same.
        EXPECT_EQ(json::Parse(json::Write(value)).text(), c.decoded) << c.text;
    }
}

// Comparing each name with all the earlier ones would take about 20 billion comparisons for 200000
// members, so a slow check for duplicates shows here as a long run.
TEST(JsonReader, ReadsAnObjectOfManyMembersAndFindsTheOneNamedTwice) {
    const size_t count = 200000;
    // The closing brace is left off so that the same text can be ended in two ways: properly, and
    // with a repeated member.
    std::string text = "{";
    for (size_t i = 0; i < count; ++i) text += (i ? ",\"m" : "\"m") + std::to_string(i) + "\": " + std::to_string(i);
    Value object = json::Parse(text + "}");
    ASSERT_EQ(object.members().size(), count);
    // The last value is 199999, which shows that the members keep the order of the text.
    EXPECT_EQ(object.members().back().second.Integer(), static_cast<long long>(count - 1));
    try {
        json::Parse(text + ", \"m7\": 0}");
        FAIL() << "a member named twice was accepted";
    } catch (const json::ParseError& error) {
        EXPECT_THAT(error.what(), HasSubstr("\"m7\" appears twice"));
        // The text is one line of plain ASCII, so its size is the last column used. The comma and
        // the blank take the next two, and the quote that opens the second "m7" is at size + 3.
        EXPECT_EQ(error.position().column, text.size() + 3);
    }
}

// Drives the Reader by hand. A container is entered with BeginObject or BeginArray and left when
// NextMember or NextItem returns false, so there is no separate call to close it; after that the
// next call belongs to the container around it.
TEST(JsonReader, WalksContainersPieceByPiece) {
    json::Reader reader("\xEF\xBB\xBF {\"list\": [1, \"two\", {\"n\": null}],\n \"empty\": [], \"o\": {}} ");
    std::string name;
    json::Position at;
    // Looking at the kind takes nothing from the text: BeginObject still finds the brace.
    EXPECT_EQ(reader.NextKind(), Value::Kind::Object);
    reader.BeginObject();
    ASSERT_TRUE(reader.NextMember(name, at));
    EXPECT_EQ(name, "list");
    // The byte order mark has no column. The blank is 1, the brace 2 and the name's opening quote
    // 3.
    EXPECT_EQ(at.column, 3u);
    // NextPosition gives the place of the value, not of the name: the bracket comes after the
    // colon and a blank. It too leaves the value to be read.
    EXPECT_EQ(reader.NextPosition().column, 11u);
    EXPECT_EQ(reader.NextKind(), Value::Kind::Array);
    reader.BeginArray();
    std::vector<std::string> items;
    while (reader.NextItem()) items.push_back(json::Write(reader.ReadValue(), Layout::OneLine));
    // ReadValue takes a whole item, even one that is a container, so the object in the list
    // arrives as a single value.
    EXPECT_EQ(items, (std::vector<std::string>{"1", "\"two\"", "{\"n\": null}"}));
    ASSERT_TRUE(reader.NextMember(name, at));
    EXPECT_EQ(name, "empty");
    EXPECT_EQ(at.line, 2u);
    reader.BeginArray();
    // An empty array has to be asked once as well, since the false answer is what moves the reader
    // past its end.
    EXPECT_FALSE(reader.NextItem());
    ASSERT_TRUE(reader.NextMember(name, at));
    reader.BeginObject();
    // The first false closes the empty object "o", the second the outer object. Both are needed
    // before End.
    EXPECT_FALSE(reader.NextMember(name, at));
    EXPECT_FALSE(reader.NextMember(name, at));
    // Accepts the blank that is left after the closing brace.
    reader.End();
}

// The Reader must find the same faults at the same places when a caller walks the containers
// itself.
TEST(JsonReader, PieceByPieceRefusesWhatTheWholeReaderRefuses) {
    struct Case {
        std::string text;
        size_t column;
        std::string message;
    };
    // Uses a stack in place of recursion: each open container has one entry, true for an object
    // and false for an array, which tells whether to ask for a member or an item. The stack is
    // empty before the first value, so the outermost value is read without asking.
    auto walk = [](json::Reader& reader) {
        // Walks every container piece by piece, reading only plain values whole.
        std::string name;
        json::Position at;
        std::vector<bool> objects;
        do {
            if (!objects.empty()) {
                bool more = objects.back() ? reader.NextMember(name, at) : reader.NextItem();
                if (!more) {
                    objects.pop_back();
                    // In a do loop, continue goes to the condition, so closing the outermost
                    // container ends the walk.
                    continue;
                }
            }
            Value::Kind kind = reader.NextKind();
            if (kind == Value::Kind::Object || kind == Value::Kind::Array) {
                kind == Value::Kind::Object ? reader.BeginObject() : reader.BeginArray();
                objects.push_back(kind == Value::Kind::Object);
            } else {
                reader.ReadValue();
            }
        } while (!objects.empty());
        // Without this call nothing would look past the first value, and the case with two arrays
        // would pass unrefused.
        reader.End();
    };
    // The last case opens 150 arrays and then objects of 5 characters each. Fifty of them reach
    // level 200, so the 51st is refused at column 150 + 250 + 1 = 401.
    for (const Case& c : {Case{"[1,]", 4, "expected a value, found ']'"},
                          Case{"{\"a\": 1,}", 9, "expected a member name"},
                          Case{"[1 2]", 4, "',' or ']'"},
                          Case{"{\"a\": 1 \"b\": 2}", 9, "',' or '}'"},
                          Case{"{\"a\" 1}", 6, "':'"},
                          Case{"[[1]", 5, "unexpected end of the text; expected ',' or ']'"},
                          Case{"[] []", 4, "after the end"},
                          Case{std::string(300, '['), 201, "values nested deeper than 200 levels"},
                          Case{std::string(150, '[') + Repeated("{\"a\":", 60), 401, "nested deeper"}}) {
        json::Reader reader(c.text);
        try {
            walk(reader);
            // ADD_FAILURE and not FAIL, so that the remaining cases still run.
            ADD_FAILURE() << "no error for: " << c.text;
        } catch (const json::ParseError& error) {
            // All these texts are a single line, so the column alone gives the place.
            EXPECT_EQ(error.position().column, c.column) << c.text << ": " << error.what();
            EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.text;
        }
    }
}

TEST(JsonReader, DecodesEscapesToUtf8) {
    Value text = json::Parse(R"("q\" b\\ s\/ \b\f\n\r\t \u00e9 \ud83d\ude00")");
    EXPECT_EQ(text.text(), "q\" b\\ s/ \b\f\n\r\t \xC3\xA9 \xF0\x9F\x98\x80");
}

TEST(JsonReader, GivesIntegersForNumbersWhoseValueIsWholeAndInRange) {
    struct Case {
        const char* text;
        // No value means that the JSON value is not a whole number within the range of long long.
        std::optional<long long> integer;
    };
    // The value counts, not the spelling: 120E-1 is 12, and a 1 with twenty zeros and e-2 fits
    // although its digits alone do not. The largest long long, also written with a decimal point,
    // must come out exact, which a double could not do. The smallest is written as a subtraction
    // because 9223372036854775808 is too large for a long long literal. A string of digits gives
    // no integer.
    for (const Case& c : {Case{"12", 12}, Case{"-7", -7}, Case{"0", 0}, Case{"-0.0", 0}, Case{"0e-400", 0},
                          Case{"12.0", 12}, Case{"12e0", 12}, Case{"1.2e1", 12}, Case{"120E-1", 12},
                          Case{"0.0012e+4", 12}, Case{"1e3", 1000}, Case{"100000000000000000000e-2", 1000000000000000000LL},
                          Case{"9223372036854775807", 9223372036854775807LL},
                          Case{"9.223372036854775807e18", 9223372036854775807LL},
                          Case{"-9223372036854775808", -9223372036854775807LL - 1},
                          Case{"9223372036854775808", std::nullopt}, Case{"9223372036854775808.0", std::nullopt},
                          Case{"-9223372036854775809", std::nullopt}, Case{"1e19", std::nullopt},
                          Case{"1e400", std::nullopt}, Case{"1e999999999999999999999", std::nullopt},
                          // 9007199254740993 is not a double: no rounding makes it whole.
                          Case{"9007199254740993e-1", std::nullopt}, Case{"1.5", std::nullopt},
                          Case{"12.5e1", 125}, Case{"1e-1", std::nullopt}, Case{"\"12\"", std::nullopt}}) {
        EXPECT_EQ(json::Parse(c.text).Integer(), c.integer) << c.text;
    }
}

// The expected text is in the writer's own style, so the inputs differ from it in spacing and
// escapes but not in meaning.
TEST(JsonWriter, WritesWhatItReadsBackUnchanged) {
    struct Case {
        const char* input;
        const char* oneLine;
    };
    for (const Case& c : {
             // One blank is added after each comma and colon. In the cases below, control
             // characters stay escaped, while characters beyond ASCII and the slash are written as
             // themselves, and numbers keep their spelling.
             Case{R"({"b":[1,2,{"c":null}],"a":true})", R"({"b": [1, 2, {"c": null}], "a": true})"},
             Case{R"(["tab\tquote\"back\\slash\u0001\u001f"])", R"(["tab\tquote\"back\\slash\u0001\u001f"])"},
             Case{R"(["\u00e9\ud83d\ude00", "\/"])", "[\"\xC3\xA9\xF0\x9F\x98\x80\", \"/\"]"},
             Case{"[-0.5e+3, 12, 0]", "[-0.5e+3, 12, 0]"},
             Case{"{ }", "{}"},
             Case{"[ ]", "[]"},
         }) {
        std::string written = json::Write(json::Parse(c.input), Layout::OneLine);
        EXPECT_EQ(written, c.oneLine) << c.input;
        // Text in the writer's own style must come back byte for byte when it is read and written
        // again.
        EXPECT_EQ(json::Write(json::Parse(written), Layout::OneLine), written);
    }
}

// Checks the default layout, which is chosen by calling Write without a Layout.
TEST(JsonWriter, IndentsNestedValuesAndKeepsPlainOnesOnOneLine) {
    Value document = Value::Object();
    document.Set("version", Value::Number(1));
    document.Set("plain", Value::Object()).Set("id", Value::String("A"));
    // Set returns the stored member itself, so what is appended through this reference lands in
    // the document. Append does the same for the new item.
    Value& nested = document.Set("nested", Value::Array());
    nested.Append(Value::Object()).Set("n", Value::Number(-3));
    nested.Append(Value::Array());
    // A container is broken over lines only when it holds another container: "nested" holds an
    // object and an array and is broken, while "plain" and the items of "nested" stay on one line.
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

// The new value takes the old one's place at the front and may be of another kind, here a string
// for a number.
TEST(JsonValue, SetReplacesAMemberOfTheSameName) {
    Value object = Value::Object();
    object.Set("a", Value::Number(1));
    object.Set("b", Value::Number(2));
    object.Set("a", Value::String("x"));
    EXPECT_EQ(json::Write(object, Layout::OneLine), R"({"a": "x", "b": 2})");
}

TEST(Utf8, ConvertsBothWaysAndReplacesWhatCannotBeConverted) {
    // The wide text holds one character beyond U+FFFF, which UTF-16 stores as two units and UTF-8
    // as four bytes, so the conversion cannot go unit by unit.
    const std::wstring wide = L"Caf\u00e9 \U0001F600";
    EXPECT_EQ(text::ToUtf8(wide), "Caf\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(text::FromUtf8(text::ToUtf8(wide)), wide);
    EXPECT_EQ(text::ToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
    // A byte that is never part of UTF-8 becomes one U+FFFD, and the characters around it are
    // kept.
    EXPECT_EQ(text::FromUtf8("a\xFF" "b"), L"a\uFFFDb");
}

}  // namespace
}  // namespace plov::testing

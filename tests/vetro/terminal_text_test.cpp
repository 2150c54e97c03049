// What vetro prints of a name it read: control and format characters shown escaped on a
// terminal and in JSON, everything else as it is; and how it tells that two names lead
// to one file.
#include "console.h"
#include "file_identity.h"
#include "json.h"
#include "report.h"
#include "scratch.h"
#include "terminal_text.h"

#include <gmock/gmock.h>

namespace plov::testing {
namespace {

TEST(TerminalSafe, ShowsControlAndFormatCharactersEscapedAndKeepsTheRest) {
    struct Case {
        std::wstring text;
        std::wstring shown;
    };
    for (const Case& c : {
             Case{L"Week", L"Week"},
             Case{L"\x1b[2J\x1b[31mWeek\r\nX", L"<U+001B>[2J<U+001B>[31mWeek<U+000D><U+000A>X"},
             Case{std::wstring(L"a\0b\tc\x7f", 6), L"a<U+0000>b<U+0009>c<U+007F>"},
             Case{L"\x85\x9b" L"31m", L"<U+0085><U+009B>31m"},
             Case{L"abc\x202E" L"fdp.exe", L"abc<U+202E>fdp.exe"},
             Case{L"\x2066x\x2069\x200B\xFEFF\x2028\x2029", L"<U+2066>x<U+2069><U+200B><U+FEFF><U+2028><U+2029>"},
             Case{L"tag\xDB40\xDC41", L"tag<U+E0041>"},        // a tag character, beyond the BMP
             Case{L"lone \xD800 high", L"lone <U+D800> high"},  // an unpaired surrogate
             Case{L"no\xFFFE" L"char\xFFFF", L"no<U+FFFE>char<U+FFFF>"},  // noncharacters XML cannot hold
             Case{L"Z:\\dir\\\xE9t\xE9 \xD83D\xDE00 \x4E2D", L"Z:\\dir\\\xE9t\xE9 \xD83D\xDE00 \x4E2D"},
         }) {
        EXPECT_EQ(plov::vetro::TerminalSafe(c.text), c.shown) << text::ToUtf8(c.shown);
    }
}

// JSON must escape only C0; the rest is escaped too, and reads back as it was.
TEST(TerminalSafeJson, EscapesWhatATerminalWouldActOnAndReadsBackTheSame) {
    const std::wstring name = L"\x1b[2J\r\n\x7f\x9b\x202E\x2028\xFEFF\xDB40\xDC41 \xE9\xD83D\xDE00";
    const std::string written = plov::vetro::TerminalSafeJson(json::Write(json::Value::String(text::ToUtf8(name))));
    for (unsigned char byte : written) EXPECT_TRUE((byte >= 0x20 && byte < 0x7F) || byte >= 0x80) << int(byte);
    EXPECT_THAT(written, ::testing::HasSubstr("\\u001b[2J\\r\\n\\u007f\\u009b\\u202e\\u2028\\ufeff\\udb40\\udc41 "));
    EXPECT_THAT(written, ::testing::HasSubstr(text::ToUtf8(L"\xE9\xD83D\xDE00")));
    EXPECT_EQ(text::FromUtf8(json::Parse(written).text()), name);
}

TEST(TerminalColumns, CountWideCharactersTwiceAndCombiningMarksNotAtAll) {
    struct Case {
        std::wstring text;
        size_t columns;
    };
    for (const Case& c : {Case{L"", 0}, Case{L"Week", 4}, Case{L"<U+001B>[2J", 11}, Case{L"\x4E2D\x6587", 4},
                          Case{L"e\x0301", 1}, Case{L"\xD83D\xDE00!", 3}, Case{L"\xFF21\xFF22", 4}, Case{L"\xE9t\xE9", 3}}) {
        EXPECT_EQ(plov::vetro::ColumnsOf(c.text), c.columns) << text::ToUtf8(c.text);
    }
}

// Each line fits; the words are the text's, in order, each whole where it fits a line.
TEST(TerminalColumns, WrappingBreaksAtBlanksAndKeepsPairsAndEscapesWhole) {
    using plov::vetro::WrappedToColumns;
    struct Case {
        std::wstring text;
        size_t columns;
        std::vector<std::wstring> lines;
    };
    for (const Case& c : {
             Case{L"short", 0, {L"short"}},
             Case{L"short", 5, {L"short"}},
             Case{L"refers to an invalid Attribute.", 12, {L"refers to an", L"invalid", L"Attribute."}},
             Case{L"refers to an invalid", 6, {L"refers", L"to an", L"invali", L"d"}},
             Case{L"CheckObjRefAsItem()", 8, {L"CheckObj", L"RefAsIte", L"m()"}},
             Case{L"ab<U+001B>cd", 6, {L"ab<U+0", L"01B>cd"}},  // an escape wider than a line is broken
             Case{L"ab<U+001B>cd", 10, {L"ab<U+001B>", L"cd"}},
             Case{L"a\xD83D\xDE00\xD83D\xDE00", 3, {L"a\xD83D\xDE00", L"\xD83D\xDE00"}},
             Case{L"\x4E2D\x6587\x4E2D", 4, {L"\x4E2D\x6587", L"\x4E2D"}},
             Case{L"two  blanks", 4, {L"two", L"blan", L"ks"}},
         }) {
        EXPECT_EQ(WrappedToColumns(c.text, c.columns), c.lines) << text::ToUtf8(c.text) << " in " << c.columns;
        for (const std::wstring& line : WrappedToColumns(c.text, c.columns))
            if (c.columns) {
                EXPECT_LE(plov::vetro::ColumnsOf(line), c.columns) << text::ToUtf8(line);
            }
    }
}

TEST(TerminalColumns, ACutTextEndsInAMarkWithinItsColumns) {
    using plov::vetro::CutToColumns;
    EXPECT_EQ(CutToColumns(L"Remove Invalid Reference", 24), L"Remove Invalid Reference");
    EXPECT_EQ(CutToColumns(L"Remove Invalid Reference", 10), L"Remove In\x2026");
    EXPECT_EQ(CutToColumns(L"\x4E2D\x6587\x4E2D", 4), L"\x4E2D\x2026");
    EXPECT_EQ(CutToColumns(L"ab", 0), L"");
}

TEST(SameFile, SeesThroughSpellingsAndLinksOfOneFile) {
    const std::wstring directory = FreshDirectory();
    const std::wstring file = directory + L"\\sales.json", other = directory + L"\\other.json";
    WriteBytes(file, "{}");
    WriteBytes(other, "{}");
    ASSERT_TRUE(CreateHardLinkW((directory + L"\\linked.json").c_str(), file.c_str(), nullptr));
    EXPECT_TRUE(store::SameFile(file, directory + L"\\.\\sales.json"));
    EXPECT_TRUE(store::SameFile(file, directory + L"\\..\\" + directory.substr(directory.rfind(L'\\') + 1) + L"\\sales.json"));
    EXPECT_TRUE(store::SameFile(file, directory + L"\\linked.json"));
    EXPECT_FALSE(store::SameFile(file, other));
    EXPECT_FALSE(store::SameFile(file, directory + L"\\sales.json.journal"));
    // Neither exists: the full names are compared.
    EXPECT_TRUE(store::SameFile(directory + L"\\new.journal", directory + L"\\.\\new.journal"));
    EXPECT_FALSE(store::SameFile(directory + L"\\new.journal", directory + L"\\new.journal2"));
}

}  // namespace
}  // namespace plov::testing

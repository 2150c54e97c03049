// The repository file: the sample as shipped, the mapping onto the repository model, every
// fault of a file reported once at its place, and the atomic save.
#include "repository_file.h"
#include "scratch.h"

#include "com_fixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <optional>

namespace plov::testing {
namespace {

using store::LoadRepositoryFile;
using store::ParseRepository;
using store::ParseKeepingRepository;
using platform::Repository;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Gives back the description of the failure a text causes, for comparison with a whole expected
// message. Only a Failure is caught, so another kind of exception leaves the helper and fails the
// calling test.
std::wstring MessageOf(const std::string& text) {
    try {
        ParseRepository(text, L"t.json");
    } catch (const Failure& error) {
        // The number is checked here once, so the tests that compare messages need not repeat it.
        EXPECT_EQ(error.number(), store::kErrRepositoryFile);
        return error.description();
    }
    ADD_FAILURE() << "accepted: " << text;
    // A text that loads has already failed the test above; the empty string then differs from the
    // expected message as well, and a loop over many texts goes on to the next one.
    return std::wstring();
}

// "line:column" of the first occurrence of marker in an ASCII text.
std::string PlaceOf(const std::string& text, const std::string& marker) {
    // Lines and columns both start at 1, and a column counts bytes, which is why the text must be
    // ASCII up to the marker. In kBase the marker "project" with its quotes lies after one line
    // break and one space, so the result is 2:2.
    size_t at = text.find(marker);
    EXPECT_NE(at, std::string::npos) << marker;
    size_t line = 1, column = 1;
    for (size_t i = 0; i < at; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return std::to_string(line) + ":" + std::to_string(column);
}

// The smallest complete repository, from which most faulty texts are made by textual replacement.
// Its spacing and line breaks therefore matter: a changed space makes patterns miss or moves
// expected places. The object and its item differ on purpose in name (Alpha, Alpha ref) and type
// (12, 14), so that a pattern can hit one without the other.
const std::string kBase = R"({"version": 1,
 "project": {"id": "P", "name": "Project"},
 "schema": {"id": "S", "name": "Schema"},
 "objects": [{"id": "A", "name": "Alpha", "type": 12}],
 "systemDimension": {"id": "D", "name": "SystemDimension",
   "items": [{"object": "A", "name": "Alpha ref", "type": 14}]}}
)";

// Changes the first occurrence only. A pattern that is not there fails the expectation, and
// replace at npos then throws std::out_of_range, so an outdated pattern cannot quietly test the
// unchanged text.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// One fault in a text. The message is given without the file name and the place, which the test
// puts before it.
struct FaultyFile {
    const char* what;
    std::string text;
    // Only the first occurrence counts, so a marker often runs on past the faulty value to be
    // unique: an empty ID is looked up together with the name that follows it.
    std::string marker;  // the fault is reported where this text starts
    std::string message;
};

std::vector<FaultyFile> FaultyFiles() {
    // These two texts are named because their messages need a second place, that of the first use
    // of the ID, which has to be computed from the same changed text.
    const std::string twice = Replaced(kBase, R"("type": 12}])", R"("type": 12}, {"id": "A", "name": "Again", "type": 12}])");
    const std::string sameAsProject = Replaced(kBase, R"("id": "D")", R"("id": "P")");
    // The markers show which place goes with which fault. A missing member is reported at the
    // opening brace of the object that lacks it, a wrong value at the value, and an unknown member
    // at its value and not at its name. The misspelt system dimension is reported as an unknown
    // member, not as a missing one.
    return {
        {"not an object", "[1]", "[", "the repository must be an object"},
        {"syntax", Replaced(kBase, R"("Project"},)", R"("Project"})"), R"("schema")",
         "expected ',' or '}' after an object member, found '\"'"},
        {"no version", Replaced(kBase, "\"version\": 1,\n", ""), "{", "the repository has no \"version\""},
        {"other version", Replaced(kBase, "\"version\": 1", "\"version\": 2"), "2,",
         "\"version\" must be 1, the only version of the format this program reads"},
        {"misspelt system dimension", Replaced(kBase, "\"systemDimension\"", "\"systemDimensions\""),
         "{\"id\": \"D\"", "the repository has an unknown member \"systemDimensions\""},
        {"no system dimension", kBase.substr(0, kBase.find(",\n \"systemDimension\"")) + "}", "{",
         "the repository has no \"systemDimension\""},
        {"empty ID", Replaced(kBase, R"("id": "P")", R"("id": "")"), R"("", "name": "Project")",
         "\"id\" of \"project\" must not be empty"},
        {"name not text", Replaced(kBase, R"("name": "Alpha")", R"("name": 7)"), "7,",
         "\"name\" of object 1 of \"objects\" must be a string"},
        {"fractional type", Replaced(kBase, R"("type": 12)", R"("type": 12.5)"), "12.5",
         "\"type\" of object 1 of \"objects\" must be a whole number from -2147483648 to 2147483647"},
        {"type out of range", Replaced(kBase, R"("type": 14)", R"("type": 3000000000)"), "3000000000",
         "\"type\" of item 1 of \"systemDimension\".\"items\" must be a whole number from -2147483648 to 2147483647"},
        {"item without object", Replaced(kBase, R"({"object": "A", )", "{"), R"({"name": "Alpha ref")",
         "item 1 of \"systemDimension\".\"items\" has no \"object\""},
        {"items not a list", Replaced(kBase, R"([{"object": "A", "name": "Alpha ref", "type": 14}])", "\"none\""),
         "\"none\"", "\"items\" of \"systemDimension\" must be an array"},
        {"unknown member", Replaced(kBase, R"("name": "Schema"})", R"("name": "Schema", "owner": "me"})"), "\"me\"",
         "\"schema\" has an unknown member \"owner\""},
        {"duplicate object ID", twice, R"("A", "name": "Again")",
         "the ID \"A\" is already used at " + PlaceOf(twice, R"("A", "name": "Alpha")")},
        {"holder ID taken", sameAsProject, R"("P", "name": "SystemDimension")",
         "the ID \"P\" is already used at " + PlaceOf(sameAsProject, R"("P", "name": "Project")")},
    };
}

TEST(RepositoryFile, ReportsEveryFaultOnceWithTheFileAndThePlace) {
    for (const FaultyFile& file : FaultyFiles()) {
        // The whole message is compared, so a right text at a wrong place fails too. For "other
        // version" the 2 is the thirteenth byte of the first line, and the message must begin with
        // t.json:1:13.
        std::string expected = "t.json:" + PlaceOf(file.text, file.marker) + ": " + file.message;
        EXPECT_EQ(Narrow(MessageOf(file.text)), expected) << file.what;
    }
}

// Little-endian UTF-16 made by putting a zero byte after each character, which is right for ASCII
// only, as there the high byte is zero.
std::string Utf16(const std::string& ascii, bool byteOrderMark) {
    std::string text = byteOrderMark ? "\xFF\xFE" : "";
    for (char c : ascii) {
        text += c;
        text += '\0';
    }
    return text;
}

// "line:column" of the end of an ASCII text.
std::string EndPlace(const std::string& text) { return PlaceOf(text + "\x01", "\x01"); }

// Unlike a FaultyFile it carries the finished place, since some of these texts hold nothing a
// marker could find: an empty file fails at 1:1.
struct HostileFile {
    const char* what;
    std::string text;
    std::string place;
    std::string message;
};

// Files no reader should survive badly: each refused with one message at its place.
std::vector<HostileFile> HostileFiles() {
    // The expected messages for this text speak of the wrong kind of value at the first bracket,
    // not of depth. The reader thus has to refuse it where it starts rather than follow a hundred
    // thousand levels.
    const std::string deep(100000, '[');
    // One byte over the limit: 65537 bytes where 65536 are allowed.
    const std::string longName(store::kMaxRepositoryTextBytes + 1, 'x');
    // A one and a million zeros. It is well-formed JSON, so the fault expected is the range of the
    // member and not the syntax of a number.
    const std::string hugeNumber = "1" + std::string(1000000, '0');
    // The object stands before the system dimension in the text, so the dimension is the one
    // reported and the object's ID is the earlier use.
    const std::string sameAsDimension = Replaced(kBase, R"("id": "A")", R"("id": "D")");
    std::string sameEverywhere = R"({"version": 1, "project": {"id": "P", "name": ""}, "schema": {"id": "S", "name": ""}, "objects": [)";
    for (int i = 0; i < 100000; ++i) sameEverywhere += std::string(i ? ",\n" : "\n") + R"({"id": "X", "name": "", "type": 1})";
    sameEverywhere += R"(], "systemDimension": {"id": "D", "name": "", "items": []}})";
    // The text that is only a byte order mark fails at 1:1, so the mark takes up no column.
    std::vector<HostileFile> files = {
        {"empty", "", "1:1", "unexpected end of the text; expected a value"},
        {"only a byte order mark", "\xEF\xBB\xBF", "1:1", "unexpected end of the text; expected a value"},
        {"UTF-16 with its byte order mark", Utf16(kBase, true), "1:1", "the text is UTF-16; it must be UTF-8"},
        {"UTF-16 without", Utf16(kBase, false), "1:1", "the text is UTF-16; it must be UTF-8"},
        {"deeply nested", deep, "1:1", "the repository must be an object"},
        {"an object with the system dimension's ID", sameAsDimension, PlaceOf(sameAsDimension, R"("D", "name": "SystemDimension")"),
         "the ID \"D\" is already used at " + PlaceOf(sameAsDimension, R"("D", "name": "Alpha")")},
        {"a hundred thousand objects of one ID", sameEverywhere, "3:8", "the ID \"X\" is already used at 2:8"},
    };
    // The first cut ends inside the item's name, right after "Alpha" and its space. The second
    // ends after the whole project member, where a comma or a brace is due.
    const std::string cut = kBase.substr(0, kBase.find("ref\"")), cutAfterMember = kBase.substr(0, kBase.find(",\n \"schema\""));
    // A string without an end is reported at its opening quote. The space in the marker passes
    // over the object's name, where a quote follows Alpha.
    files.push_back({"cut inside a string", cut, PlaceOf(cut, "\"Alpha "), "a string that never ends"});
    // Here the place is one past the last byte, where the missing character would have stood.
    files.push_back({"cut after a member", cutAfterMember, EndPlace(cutAfterMember),
                     "unexpected end of the text; expected ',' or '}' after an object member"});
    // The text ends with the first two bytes of a three-byte sequence. The fault lies at the first
    // of them, so the place is the end of the text without these two bytes.
    const std::string cutSequence = kBase.substr(0, kBase.find("Alpha ref")) + "\xE2\x82";
    files.push_back({"a sequence cut short by the end", cutSequence, EndPlace(cutSequence.substr(0, cutSequence.size() - 2)),
                     "text that is not UTF-8 (byte 0xE2)"});
    // Taking off the last two bytes, the outer brace and the line break, reopens the outer object
    // for one more member. The marker with the empty braces finds the second system dimension,
    // because the first one is followed by its ID. A repeated member is reported at its name.
    const std::string twoDimensions = kBase.substr(0, kBase.size() - 2) + ",\n \"systemDimension\": {}}\n";
    files.push_back({"two system dimensions", twoDimensions, PlaceOf(twoDimensions, "\"systemDimension\": {}"),
                     "the member \"systemDimension\" appears twice"});
    // A replacement in kBase together with the marker to look for in the changed text; the loop
    // below works out the place.
    struct Change {
        const char* what;
        std::string from, to, marker, message;
    };
    // Details of the literals matter here. The space in the replacement for the nested list keeps
    // the marker from matching the list's own bracket. Strings with a NUL are given their length,
    // as they would otherwise end at it. The literal after byte 0xFE is split because the "e" that
    // follows is a hexadecimal digit and would be taken into the escape.
    for (const Change& change : std::vector<Change>{
             {"deeply nested name", R"("name": "Alpha")", "\"name\": " + deep, deep,
              "\"name\" of object 1 of \"objects\" must be a string"},
             {"deeply nested type", R"("type": 14)", "\"type\": " + deep, deep,
              "\"type\" of item 1 of \"systemDimension\".\"items\" must be a whole number from -2147483648 to 2147483647"},
             {"deeply nested unknown member", R"("version": 1)", "\"version\": 1, \"deep\": " + deep, deep,
              "the repository has an unknown member \"deep\""},
             {"deeply nested list", R"([{"id": "A")", "[ " + deep, deep, "object 1 of \"objects\" must be an object"},
             {"a text too long", "\"Alpha ref\"", "\"" + longName + "\"", "\"" + longName,
              "\"name\" of item 1 of \"systemDimension\".\"items\" is longer than 65536 bytes of UTF-8, the most a text "
              "of the file may hold"},
             {"a huge number", R"("type": 12)", "\"type\": " + hugeNumber, hugeNumber,
              "\"type\" of object 1 of \"objects\" must be a whole number from -2147483648 to 2147483647"},
             {"a number beyond any", R"("type": 12)", R"("type": 1e999999)", "1e999999",
              "\"type\" of object 1 of \"objects\" must be a whole number from -2147483648 to 2147483647"},
             {"a huge version", R"("version": 1)", "\"version\": " + hugeNumber, hugeNumber,
              "\"version\" must be 1, the only version of the format this program reads"},
             {"an overlong form", "Alpha ref", "Alpha\xC0\xAF ref", "\xC0", "text that is not UTF-8 (byte 0xC0)"},
             {"an encoded surrogate", R"("id": "A")", "\"id\": \"A\xED\xA0\x80\"", "\xED", "text that is not UTF-8 (byte 0xED)"},
             {"a sequence cut short", "Alpha ref", "Alpha\xE2\x82 ref", "\xE2", "text that is not UTF-8 (byte 0xE2)"},
             {"byte 0xFE", "Schema\"", "Sch\xFE" "ema\"", "\xFE", "text that is not UTF-8 (byte 0xFE)"},
             {"byte 0xFF outside a string", R"("type": 14)", "\"type\": \xFF", "\xFF", "expected a value, found byte 0xFF"},
             {"a byte order mark in the middle", "\"schema\"", "\xEF\xBB\xBF\"schema\"", "\xEF",
              "expected a member name in double quotes, found U+FEFF (a byte order mark)"},
             {"a lone high surrogate", R"("id": "A")", R"("id": "A\ud800")", "\\ud800", "a \\u escape with a lone high surrogate"},
             {"a lone low surrogate", "Alpha ref", R"(Alpha \udc00 ref)", "\\udc00", "a \\u escape with a lone low surrogate"},
             {"a NUL byte in a string", "Alpha ref", std::string("Alpha\0ref", 9), std::string("\0", 1),
              "a control character (byte 0x00) in a string; write it as an escape"},
             {"a NUL byte after the end", "}}\n", std::string("}}\0\n", 4), std::string("\0", 1),
              "unexpected byte 0x00 after the end of the value"},
             {"a line break in a string", "Alpha ref", "Alpha\nref", "\nref",
              "a control character (byte 0x0A) in a string; write it as an escape"},
             {"a member named twice", R"({"object": "A", )", R"({"object": "A", "object": "B", )", R"("object": "B")",
              "the member \"object\" appears twice"},
         }) {
        // The place is looked up in the changed text, as the replacement can move what comes after
        // it.
        std::string text = Replaced(kBase, change.from, change.to);
        files.push_back({change.what, text, PlaceOf(text, change.marker), change.message});
    }
    return files;
}

// One exact comparison for each file also shows that a text with a great many faults gives a
// single message.
TEST(RepositoryFile, RefusesHostileFilesWithOneMessageAtThePlace) {
    for (const HostileFile& file : HostileFiles())
        EXPECT_EQ(Narrow(MessageOf(file.text)), "t.json:" + file.place + ": " + file.message) << file.what;
}

// Covers what the lists of chosen faults may miss: each cut and a set of bytes at each position
// must end in a repository or in a Failure that names the file.
TEST(RepositoryFile, NoCutAndNoChangedByteMakesTheReaderFailOtherwiseThanWithAMessage) {
    // Tells whether a text loads. An exception other than a Failure passes through and fails the
    // test, which is the point of trying so many texts.
    auto parses = [](const std::string& text) {
        try {
            ParseRepository(text, L"t.json");
            return true;
        } catch (const Failure& error) {
            EXPECT_EQ(error.number(), store::kErrRepositoryFile);
            EXPECT_THAT(Narrow(error.description()), StartsWith("t.json:")) << text;
            return false;
        }
    };
    // With only the final line break removed the text is still a complete repository. Each shorter
    // length lacks at least the closing brace, so none of those cuts, from the empty text on, may
    // load.
    const std::string whole = kBase.substr(0, kBase.size() - 1);  // without the last line break
    for (size_t length = 0; length < whole.size(); ++length) EXPECT_FALSE(parses(whole.substr(0, length))) << length;
    size_t loaded = 0;
    for (size_t at = 0; at < kBase.size(); ++at) {
        // The bytes are those that can open, close or separate something in JSON, a digit, a NUL,
        // and two that are not ASCII.
        for (char byte : {'\0', '"', '\\', '{', '}', '[', ']', ',', ':', '1', '\x80', '\xFF'}) {
            std::string changed = kBase;
            changed[at] = byte;
            if (parses(changed)) ++loaded;
        }
    }
    // Some changes keep a valid file, e.g. a digit for a digit, or a letter of a name.
    EXPECT_GT(loaded, 0u);
}

// A repository keeps its texts as UTF-8: every wide text reads back as it was given, compares
// equal only to itself, and a copy taken out of a loaded repository outlives it.
TEST(RepositoryText, KeepsEveryWideTextAndACopyOutlivesItsRepository) {
    // The embedded NUL needs the explicit length of 3, or the literal would end after the A. The
    // last text is plain ASCII for seventy characters and differs only at its very end.
    const std::wstring texts[] = {L"",
                                  L"OBJ-1",
                                  std::wstring(L"A\0B", 3),
                                  L"\u00e9t\u00e9",
                                  L"\U0001F600 wide \u4E2D",
                                  L"\u2028\uFEFF",
                                  std::wstring(70, L'x') + L"\u00e9"};
    for (const std::wstring& wide : texts) {
        const platform::StoredText text(wide);
        EXPECT_EQ(text.wide(), wide);
        EXPECT_EQ(std::wstring(text), wide);
        // The size counts wide characters, not the UTF-8 bytes that are kept: the fourth text has
        // 3 wide characters but takes 5 bytes.
        EXPECT_EQ(text.size(), wide.size());
        EXPECT_TRUE(text == wide);
        // One character more, and below one character less, must both compare unequal, so a
        // comparison that stops at the shorter length would fail.
        EXPECT_FALSE(text == wide + L"x");
        // For an empty text size() - 1 wraps to the largest value and substr gives the empty text
        // again, which does compare equal.
        if (!wide.empty()) {
            EXPECT_FALSE(text == wide.substr(0, wide.size() - 1));
        }
        // The buffer has exactly size() characters and is filled with question marks, so a
        // character CopyWide did not write would show.
        std::wstring copied(text.size(), L'?');
        text.CopyWide(copied.data());
        EXPECT_EQ(copied, wide);
        EXPECT_EQ(platform::StoredText(text), text);
    }
    // An unpaired surrogate is kept as U+FFFD, as the file would keep it.
    EXPECT_EQ(platform::StoredText(std::wstring(L"a\xD800z")).wide(), L"a\uFFFDz");

    // Both are declared outside the block because they must still be readable once the repository
    // they were copied from is destroyed.
    platform::HolderItem kept;
    platform::RepositoryObject keptObject;
    {
        Repository loaded = ParseRepository(
            "{\"version\": 1, \"project\": {\"id\": \"P\", \"name\": \"\"}, \"schema\": {\"id\": \"S\", \"name\": \"\"},"
            " \"objects\": [{\"id\": \"\\u00e9-1\", \"name\": \"Object one\", \"type\": 3}],"
            " \"systemDimension\": {\"id\": \"D\", \"name\": \"\", \"items\": [{\"object\": \"\\u00e9-1\", \"name\": \"Item one\", \"type\": 3}]}}",
            L"t.json");
        kept = loaded.systemDimension.items[0];
        keptObject = *loaded.FindObject(L"\u00e9-1");
        // A lookup gives a pointer into the repository's own object list, not a copy. It takes the
        // ID as the item holds it as well as a wide literal.
        EXPECT_EQ(loaded.FindObject(kept.objectId), &loaded.objects[0]);
        // The schema's ID is taken in the file, yet the schema is not among the objects, so the
        // lookup gives null.
        EXPECT_EQ(loaded.FindObject(L"S"), nullptr);
    }
    // The loaded repository is gone here, so these texts can only be right if the copies do not
    // lean on its storage.
    EXPECT_EQ(kept.objectId, L"\u00e9-1");
    EXPECT_EQ(kept.name, L"Item one");
    EXPECT_EQ(keptObject.name, L"Object one");

    // A repository that keeps the text it was read from holds its plain texts in it, and
    // the others as copies: the same texts, also after the repository moved, and in a copy
    // that outlives it.
    const std::string text =
        "{\"version\": 1, \"project\": {\"id\": \"P\", \"name\": \"Sales\"}, \"schema\": {\"id\": \"S\", \"name\": \"\"},"
        " \"objects\": [{\"id\": \"A-1\", \"name\": \"Tab\\there\", \"type\": 3}],"
        " \"systemDimension\": {\"id\": \"D\", \"name\": \"\\u00e9t\u00e9\", \"items\": [{\"object\": \"A-1\", \"name\": \"Item one\", \"type\": 3}]}}";
    // An optional allows the copy to be made inside the block, from a repository that exists only
    // there, and to be looked at after it.
    std::optional<Repository> copy;
    {
        // The text passed in is a temporary that ends with this statement. What is read from the
        // repository later must therefore lie in storage the repository holds itself.
        Repository keeping = ParseKeepingRepository(std::string(text), L"t.json");
        // Texts held in the kept file text must still be found after the move; the checks below go
        // through the moved repository only.
        Repository moved = std::move(keeping);
        const Repository copied = ParseRepository(text, L"t.json");
        EXPECT_EQ(moved.project.name, copied.project.name);
        // The escaped tab cannot be used as it stands in the file text, so this name covers the
        // texts that are held as copies.
        EXPECT_EQ(moved.objects[0].name, L"Tab\there");
        EXPECT_EQ(moved.systemDimension.name, L"\u00e9t\u00e9");
        EXPECT_EQ(moved.systemDimension.items[0].name, copied.systemDimension.items[0].name);
        EXPECT_EQ(moved.FindObject(L"A-1"), &moved.objects[0]);
        // Copied from the repository that was moved to, and checked after both are destroyed.
        copy.emplace(moved);
    }
    EXPECT_EQ(copy->systemDimension.items[0].name, L"Item one");
    EXPECT_EQ(copy->objects[0].id, L"A-1");
}

// A byte order mark, CR LF line ends, the members in another order, texts with what
// JSON allows in them, the extremes of a type, items that refer to no object.
std::string EveryFormFile() {
    // The name gets an escaped slash in front, which takes two bytes in the file: 65534 + 2 fills
    // the limit of 65536 exactly. Decoded the slash is one byte, so the text loaded has 65535.
    const std::string maxName(store::kMaxRepositoryTextBytes - 2, 'n');
    // The items come before the objects they refer to, so a reader cannot settle a reference while
    // it reads an item. Two items share one object, which is allowed. The second object and the
    // item that refers to it spell the same ID differently, one in raw UTF-8 and the other as an
    // escape.
    const std::string text = "\xEF\xBB\xBF{\r\n"
                             " \"systemDimension\": {\"items\": [\r\n"
                             "   {\"type\": -2147483648, \"name\": \"self\", \"object\": \"D\"},\r\n"
                             "   {\"object\": \"A\\u0000B\", \"name\": \"nul\\u0000 bom\xEF\xBB\xBF \\ud83d\\ude00 \xC2\x85\", \"type\": 2147483647},\r\n"
                             "   {\"object\": \"P\", \"name\": \"the project\", \"type\": 0},\r\n"
                             "   {\"object\": \"A\\u0000B\", \"name\": \"again\", \"type\": -0},\r\n"
                             "   {\"object\": \"\\u00e9\", \"name\": \"\\/" + maxName + "\", \"type\": 1}]\r\n"
                             "  , \"name\": \"\", \"id\": \"D\"},\r\n"
                             " \"objects\": [{\"type\": 12, \"name\": \"\", \"id\": \"A\\u0000B\"}, {\"id\": \"\xC3\xA9\", \"name\": \"e\", \"type\": 1}],\r\n"
                             " \"schema\": {\"name\": \"S\", \"id\": \"S\"}, \"project\": {\"name\": \"P\", \"id\": \"P\"}, \"version\": 1}\r\n";
    return text;
}

TEST(RepositoryFile, LoadsWhatTheFormatAllowsWithTheMeaningItGives) {
    // Must have the length used in EveryFormFile, or the comparison of the last item's name fails.
    const std::string maxName(store::kMaxRepositoryTextBytes - 2, 'n');
    const std::string text = EveryFormFile();
    Repository repository = ParseRepository(text, L"t.json");
    const auto& items = repository.systemDimension.items;
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].objectId, L"D");
    // Written as a subtraction because 2147483648 does not fit the 32-bit long of Windows, so the
    // lowest value cannot be spelt as one negated literal.
    EXPECT_EQ(items[0].type, -2147483647L - 1);
    EXPECT_EQ(items[1].objectId, std::wstring(L"A\0B", 3));
    // The length is 14 because the character beyond U+FFFF takes two wide characters; without a
    // length the literal would end at its NUL. The byte order mark inside the text is kept as an
    // ordinary character.
    EXPECT_EQ(items[1].name, std::wstring(L"nul\0 bom\uFEFF \U0001F600 \u0085", 14));
    EXPECT_EQ(items[1].type, 2147483647L);
    EXPECT_EQ(items[3].type, 0);
    EXPECT_EQ(items[4].objectId, L"\u00e9");
    EXPECT_EQ(items[4].name, L"/" + std::wstring(maxName.begin(), maxName.end()));
    // The system dimension and the project are not objects: items referring to them dangle.
    EXPECT_EQ(repository.FindObject(L"D"), nullptr);
    EXPECT_EQ(repository.FindObject(L"P"), nullptr);
    // The ID has to be compared over its whole length: cut at the NUL it would be "A", which no
    // object here has.
    ASSERT_NE(repository.FindObject(std::wstring(L"A\0B", 3)), nullptr);
    ASSERT_NE(repository.FindObject(L"\u00e9"), nullptr);

    // Written and read again, it is the same repository.
    Repository again = ParseRepository(store::FormatRepository(repository), L"t.json");
    // The file's own layout differs from the writer's, so the text cannot be compared with the
    // input. Instead, writing what was written and read again has to give the same bytes.
    EXPECT_EQ(store::FormatRepository(again), store::FormatRepository(repository));
    ASSERT_EQ(again.systemDimension.items.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(again.systemDimension.items[i].objectId, items[i].objectId);
        EXPECT_EQ(again.systemDimension.items[i].name, items[i].name);
        EXPECT_EQ(again.systemDimension.items[i].type, items[i].type);
    }
}

// An entry between two others, as an object and as an item, in every shape near the one the
// writer gives: what it loads to, and the entry after it read on from where it ends; or its
// fault, at its place. In the entry, "@" stands for the first member's name ("id" or
// "object"), and the message's "{entry}" and "{first}" for the entry and that name.
struct EntryShape {
    // Printed with "an object" or "an item" behind it when a check fails.
    const char* what;
    // Whether an entry should load is decided by the message alone: an empty one means it loads,
    // and then the marker is not used. For a refused entry the first member, the name and the type
    // are not looked at.
    std::string entry;
    // Loaded: the first member, the name and the type.
    std::wstring first, name;
    long type;
    // Refused: the fault is reported where this text of the entry starts.
    std::string marker, message;
};

std::vector<EntryShape> EntryShapes() {
    // Exactly at the limit, so it must load; one of the refused shapes adds a single byte to it.
    const std::string longest(store::kMaxRepositoryTextBytes, 'n');
    const std::wstring longestWide(longest.begin(), longest.end());
    const std::string mustBeWhole = "\"type\" of {entry} must be a whole number from -2147483648 to 2147483647";
    // The shapes that load mostly come to B, Beta and 7 whatever their spelling: 7.0 and 70e-1 are
    // the whole number 7, and the order of the members does not count. Among the refused ones, the
    // marker of the leading zero is the digit after it, that of the lone sign the brace found
    // where a digit was due, and that of the missing type the start of the entry.
    return {
        {"as written", R"({"@": "B", "name": "Beta", "type": 7})", L"B", L"Beta", 7, "", ""},
        {"without spaces", R"({"@":"B","name":"Beta","type":7})", L"B", L"Beta", 7, "", ""},
        {"spaces everywhere", "{ \"@\" :\t\"B\" ,\r\n \"name\"\n:\r\"Beta\"  ,\"type\" : 7 \t}", L"B", L"Beta", 7, "",
         ""},
        {"an escape in the first", R"({"@": "\u0042", "name": "Beta", "type": 7})", L"B", L"Beta", 7, "", ""},
        {"an escape in the name", R"({"@": "B", "name": "Be\"ta", "type": 7})", L"B", L"Be\"ta", 7, "", ""},
        {"an escape at the end of the name", R"({"@": "B", "name": "Beta\/", "type": 7})", L"B", L"Beta/", 7, "", ""},
        {"a name not ASCII", "{\"@\": \"B\", \"name\": \"B\xC3\xA9ta\", \"type\": 7}", L"B", L"B\u00e9ta", 7, "", ""},
        {"a member's name escaped", R"({"@": "B", "n\u0061me": "Beta", "type": 7})", L"B", L"Beta", 7, "", ""},
        {"another order", R"({"name": "Beta", "type": 7, "@": "B"})", L"B", L"Beta", 7, "", ""},
        {"the type last but one", R"({"@": "B", "type": 7, "name": "Beta"})", L"B", L"Beta", 7, "", ""},
        {"an empty name", R"({"@": "B", "name": "", "type": 7})", L"B", L"", 7, "", ""},
        {"the longest name", "{\"@\": \"B\", \"name\": \"" + longest + "\", \"type\": 7}", L"B", longestWide, 7, "",
         ""},
        {"a type with a fraction of zero", R"({"@": "B", "name": "Beta", "type": 7.0})", L"B", L"Beta", 7, "", ""},
        {"a type with an exponent", R"({"@": "B", "name": "Beta", "type": 70e-1})", L"B", L"Beta", 7, "", ""},
        {"a type of -0", R"({"@": "B", "name": "Beta", "type": -0})", L"B", L"Beta", 0, "", ""},
        {"the lowest type", R"({"@": "B", "name": "Beta", "type": -2147483648})", L"B", L"Beta", -2147483647L - 1, "",
         ""},
        {"the highest type", R"({"@": "B", "name": "Beta", "type": 2147483647})", L"B", L"Beta", 2147483647L, "", ""},
        {"the highest type with zeros", R"({"@": "B", "name": "Beta", "type": 2147483647.000})", L"B", L"Beta",
         2147483647L, "", ""},

        {"an empty first", R"({"@": "", "name": "Beta", "type": 7})", L"", L"", 0, R"("", "name")",
         "\"{first}\" of {entry} must not be empty"},
        {"a name one byte too long", "{\"@\": \"B\", \"name\": \"" + longest + "n\", \"type\": 7}", L"", L"", 0,
         "\"" + longest,
         "\"name\" of {entry} is longer than 65536 bytes of UTF-8, the most a text of the file may hold"},
        {"a type one too high", R"({"@": "B", "name": "Beta", "type": 2147483648})", L"", L"", 0, "2147483648",
         mustBeWhole},
        {"a type one too low", R"({"@": "B", "name": "Beta", "type": -2147483649})", L"", L"", 0, "-2147483649",
         mustBeWhole},
        {"a type of eleven digits", R"({"@": "B", "name": "Beta", "type": 10000000000})", L"", L"", 0, "10000000000",
         mustBeWhole},
        {"a type with a fraction", R"({"@": "B", "name": "Beta", "type": 7.5})", L"", L"", 0, "7.5", mustBeWhole},
        {"a type as text", R"({"@": "B", "name": "Beta", "type": "7"})", L"", L"", 0, R"("7")", mustBeWhole},
        {"a type with a leading zero", R"({"@": "B", "name": "Beta", "type": 07})", L"", L"", 0, "7}",
         "a number with a leading zero"},
        {"a type of a sign alone", R"({"@": "B", "name": "Beta", "type": -})", L"", L"", 0, "}",
         "expected a digit in a number"},
        {"a member more", R"({"@": "B", "name": "Beta", "type": 7, "kind": 1})", L"", L"", 0, "1}",
         "{entry} has an unknown member \"kind\""},
        {"a member twice", R"({"@": "B", "@": "C", "name": "Beta", "type": 7})", L"", L"", 0, R"("@": "C")",
         "the member \"{first}\" appears twice"},
        {"no type", R"({"@": "B", "name": "Beta"})", L"", L"", 0, "{", "{entry} has no \"type\""},
        {"a name not UTF-8", "{\"@\": \"B\", \"name\": \"Be\xFFta\", \"type\": 7}", L"", L"", 0, "\xFF",
         "text that is not UTF-8 (byte 0xFF)"},
        {"a tab in the name", "{\"@\": \"B\", \"name\": \"Be\tta\", \"type\": 7}", L"", L"", 0, "\tta",
         "a control character (byte 0x09) in a string; write it as an escape"},
        {"a ']' for the '}'", R"({"@": "B", "name": "Beta", "type": 7])", L"", L"", 0, "]",
         "expected ',' or '}' after an object member, found ']'"},
        {"no ','", R"({"@": "B" "name": "Beta", "type": 7})", L"", L"", 0, R"("name")",
         "expected ',' or '}' after an object member, found '\"'"},
        {"no ':'", R"({"@": "B", "name" "Beta", "type": 7})", L"", L"", 0, R"("Beta")",
         "expected ':' after the member name, found '\"'"},
    };
}

std::string Substituted(std::string text, const std::string& from, const std::string& to) {
    // Replaces each occurrence and goes on searching behind the inserted text, so a replacement
    // that contains the pattern is not replaced again and the loop ends.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(RepositoryFile, AnEntryOfAnyShapeLoadsAsItsMembersSayOrFailsAtItsPlace) {
    for (const EntryShape& shape : EntryShapes()) {
        // Each shape is tried in both lists, since an object and an item differ in the name of the
        // first member and in how a message names them.
        for (const bool item : {false, true}) {
            const std::string first = item ? "object" : "id";
            const std::string entry = Substituted(shape.entry, "@", first);
            // When the shape is an object it stands between A and C, on a line of its own. When it
            // is an item, the objects are A alone; the items B and C then refer to nothing, which
            // the format allows.
            const std::string objects = item ? R"({"id": "A", "name": "Alpha", "type": 12})"
                                             : R"({"id": "A", "name": "Alpha", "type": 12},
)" + entry + R"(,
{"id": "C", "name": "Gamma", "type": 3})";
            const std::string items = !item ? R"({"object": "A", "name": "Alpha", "type": 12})"
                                            : R"({"object": "A", "name": "Alpha", "type": 12},
)" + entry + R"(,
{"object": "C", "name": "Gamma", "type": 3})";
            const std::string text =
                R"({"version": 1, "project": {"id": "P", "name": ""}, "schema": {"id": "S", "name": ""},
"objects": [)" + objects +
                R"(],
"systemDimension": {"id": "D", "name": "", "items": [)" +
                items + "]}}";
            const std::string what = std::string(shape.what) + (item ? ", an item" : ", an object");
            if (shape.message.empty()) {
                Repository repository = ParseRepository(text, L"t.json");
                const size_t count = item ? repository.systemDimension.items.size() : repository.objects.size();
                // Stops the test here, because the checks below read the second and third entries
                // without looking at the size again.
                ASSERT_EQ(count, 3u) << what;
                const std::wstring firstRead = item ? repository.systemDimension.items[1].objectId.wide()
                                                    : repository.objects[1].id.wide();
                const std::wstring nameRead = item ? repository.systemDimension.items[1].name.wide()
                                                   : repository.objects[1].name.wide();
                const long typeRead = item ? repository.systemDimension.items[1].type : repository.objects[1].type;
                EXPECT_EQ(firstRead, shape.first) << what;
                EXPECT_EQ(nameRead, shape.name) << what;
                EXPECT_EQ(typeRead, shape.type) << what;
                // The entry after the shape shows that reading went on from the right byte: a
                // reader that stopped too early or too late in the shape would spoil this one.
                const std::wstring after = item ? repository.systemDimension.items[2].objectId.wide()
                                                : repository.objects[2].id.wide();
                const std::wstring afterName = item ? repository.systemDimension.items[2].name.wide()
                                                    : repository.objects[2].name.wide();
                EXPECT_EQ(after, L"C") << what;
                EXPECT_EQ(afterName, L"Gamma") << what;
                continue;
            }
            // The entry is on a line of its own, ASCII before the marker.
            const size_t line = static_cast<size_t>(std::count(text.begin(), text.begin() + text.find(entry), '\n')) +
                                1;
            // The entry starts its line, so the offset of the marker in it plus 1 is the column.
            // For the type 7.5 this gives 3:37 as an object; as an item it is 4:41, one line
            // further down and four columns on, because "object" is four characters longer than
            // "id".
            const size_t column = entry.find(Substituted(shape.marker, "@", first)) + 1;
            std::string message = Substituted(shape.message, "{first}", first);
            // The entry is number 2 of its list, behind A. An empty first member of an object thus
            // becomes: "id" of object 2 of "objects" must not be empty.
            message = Substituted(message, "{entry}",
                                  item ? "item 2 of \"systemDimension\".\"items\"" : "object 2 of \"objects\"");
            EXPECT_EQ(Narrow(MessageOf(text)),
                      "t.json:" + std::to_string(line) + ":" + std::to_string(column) + ": " + message)
                << what;
        }
    }
}

// What a text reads as: the repository, every object and item as loaded and what each
// item's object is found as, or the message of its failure.
std::string OutcomeOf(const std::string& text, const store::ReadThreads& threads) {
    try {
        // Both ways of reading go through this call and differ only in the last argument.
        const Repository repository = ParseRepository(text, L"t.json", nullptr, threads);
        std::string outcome = Narrow(repository.project.id) + "|" + Narrow(repository.schema.id) + "|" +
                              Narrow(repository.systemDimension.id) + "\n";
        for (const auto& object : repository.objects)
            outcome += Narrow(object.id) + " " + Narrow(object.name) + " " + std::to_string(object.type) + "\n";
        for (const auto& item : repository.systemDimension.items) {
            // The object found is written as its index in the list. Addresses differ from one load
            // to the next, but indexes can be compared between two loads.
            const platform::RepositoryObject* found = repository.FindObject(item.objectId);
            outcome += Narrow(item.objectId) + " " + Narrow(item.name) + " " + std::to_string(item.type) + " -> " +
                       (found ? std::to_string(found - repository.objects.data()) : "none") + "\n";
        }
        // Shows whether the ID of the project, the schema or the system dimension leads to an
        // object, which a difference in building the lookup could change.
        for (const wchar_t* named : {L"P", L"S", L"D"}) outcome += repository.FindObject(named) ? "object " : "none ";
        return outcome;
    } catch (const Failure& error) {
        // The description includes the place, so two readings that refuse a text for different
        // faults or at different places do not compare equal.
        return "failed: " + Narrow(error.description());
    }
}

// A large file's objects are read on a thread of their own while the rest is read: every
// file, faulty or not, reads as it does on one thread, the same fault first.
TEST(RepositoryFile, ReadsTheObjectsAsideAsOnOneThread) {
    const store::ReadThreads aside{0};
    // Pairs of a label and a text. No expected result is kept with them, since reading on one
    // thread supplies it.
    std::vector<std::pair<std::string, std::string>> files = {{"the base", kBase}, {"every form", EveryFormFile()}};
    for (const FaultyFile& file : FaultyFiles()) files.push_back({file.what, file.text});
    for (const HostileFile& file : HostileFiles()) files.push_back({file.what, file.text});
    const std::string twoObjects = Replaced(kBase, R"("type": 12}])",
                                            R"("type": 12}, {"id": "B", "name": "B\"\\\u00e9", "type": 1}])");
    struct Change {
        const char* what;
        std::string from, to;
    };
    // The replacements are made in the text with two objects, not in kBase. With the empty list
    // the item's reference to A finds nothing, so the outcomes also cover an item without its
    // object.
    for (const Change& change : std::vector<Change>{
             {"a fault in the objects and one after", R"("name": "Alpha")", R"("name": 7)"},
             {"an unknown member in an object", R"("type": 12})", R"("type": 12, "x": 1})"},
             {"a bracket that closes the wrong list", R"("type": 1}])", R"("type": 1}})"},
             {"an object's ID repeated by the system dimension", R"("id": "D")", R"("id": "B")"},
             {"an object's ID repeated by an object", R"("id": "B")", R"("id": "A")"},
             {"the project's ID repeated by an object", R"("id": "B")", R"("id": "P")"},
             {"an empty list",
              R"([{"id": "A", "name": "Alpha", "type": 12}, {"id": "B", "name": "B\"\\\u00e9", "type": 1}])", "[]"},
         }) {
        files.push_back({change.what, Replaced(twoObjects, change.from, change.to)});
    }
    // Two faults in one text: the repeated ID lies in the objects and the type that is text lies
    // in an item after them. The outcomes agree only if both readings report the same one of the
    // two.
    files.push_back(
        {"a repeated ID and a fault after it",
         Replaced(Replaced(twoObjects, R"("id": "B")", R"("id": "A")"), R"("type": 14)", R"("type": "x")")});
    files.push_back({"objects that are no list",
                     Replaced(kBase, R"([{"id": "A", "name": "Alpha", "type": 12}])", R"({"id": "A"})")});
    // The text ends inside the first object, so the list that would be read aside has no end.
    files.push_back({"the objects cut short", kBase.substr(0, kBase.find("\"type\": 12"))});
    const std::string objects = R"(,
 "objects": [{"id": "A", "name": "Alpha", "type": 12}])";
    // Moves the objects behind the system dimension. Once the list is taken out, the length
    // computed leaves off the outer brace and the line break, so the list and a new brace can be
    // put at the end.
    files.push_back({"the objects last",
                     Replaced(kBase, objects, "").substr(0, kBase.size() - objects.size() - 2) + objects + "}"});
    // An empty list comes first and the original one second, so the name that is repeated stands
    // after a list that was already read.
    files.push_back({"objects twice", Replaced(kBase, R"("schema":)", R"("objects": [], "schema":)")});
    // Reading on one thread is the reference, so this shows agreement only. Whether a message is
    // the right one is checked by the tests that write out what they expect.
    for (const auto& [what, text] : files)
        EXPECT_EQ(OutcomeOf(text, aside), OutcomeOf(text, store::kOneThread)) << what;
    // A cut or a changed byte anywhere.
    for (size_t length = 0; length < twoObjects.size(); ++length) {
        const std::string cut = twoObjects.substr(0, length);
        EXPECT_EQ(OutcomeOf(cut, aside), OutcomeOf(cut, store::kOneThread)) << length;
    }
    for (size_t at = 0; at < twoObjects.size(); ++at) {
        // The bytes chosen are those that open, close or separate strings and lists, and so can
        // shift where the objects seem to end.
        for (char byte : {'"', '\\', '{', '}', '[', ']', ','}) {
            std::string changed = twoObjects;
            changed[at] = byte;
            EXPECT_EQ(OutcomeOf(changed, aside), OutcomeOf(changed, store::kOneThread)) << at << " " << byte;
        }
    }
}

// Fixes the writer's layout in full: two spaces for each level, the project and the schema on one
// line each, and an empty list closed on the line that opens it.
TEST(RepositoryFile, AnEmptyRepositoryIsWrittenWithEmptyLists) {
    Repository repository = platform::RepositoryBuilder().Build();
    EXPECT_EQ(store::FormatRepository(repository),
              "{\n"
              "  \"version\": 1,\n"
              "  \"project\": {\"id\": \"PRJ-1\", \"name\": \"Project\"},\n"
              "  \"schema\": {\"id\": \"SCH-1\", \"name\": \"Schema\"},\n"
              "  \"objects\": [],\n"
              "  \"systemDimension\": {\n"
              "    \"id\": \"SD-1\",\n"
              "    \"name\": \"SystemDimension\",\n"
              "    \"items\": []\n"
              "  }\n"
              "}\n");
}

TEST(RepositoryFile, LoadsAMillionItemsAndRefusesOneMore) {
    const size_t count = store::kMaxRepositoryListEntries;
    const std::wstring path = FreshDirectory() + L"\\million.json";
    // The positions passed are the items left without an object, at the start, in the middle and
    // at the end. The counts and the search below confirm this: there are three objects fewer than
    // items.
    WriteBytes(path, ManyItemsText(count, {1, 500000, count}));
    Repository repository = LoadRepositoryFile(path);
    const auto& items = repository.systemDimension.items;
    ASSERT_EQ(items.size(), count);
    EXPECT_EQ(repository.objects.size(), count - 3);
    EXPECT_EQ(items[count - 1].objectId, L"A1000000");
    EXPECT_EQ(items[count - 1].name, L"Attribute 1000000");
    std::vector<size_t> dangling;
    for (size_t i = 0; i < items.size(); ++i) {
        // Positions count from 1 as in the names of the items, so the index gets 1 added: the item
        // at index 999999 is number 1000000.
        if (!repository.FindObject(items[i].objectId)) dangling.push_back(i + 1);
    }
    EXPECT_EQ(dangling, (std::vector<size_t>{1, 500000, count}));

    std::string tooMany = ManyItemsText(count, {});
    tooMany.insert(tooMany.rfind("]}}"), ",\n{\"object\": \"A1\", \"name\": \"\", \"type\": 12}");
    EXPECT_EQ(Narrow(MessageOf(tooMany)),
              "t.json:" + std::to_string(2 * count + 4) + ":1: \"items\" of \"systemDimension\" holds more than 1000000 "
              "items, the most a repository file may hold");
}

TEST(RepositoryFile, RefusesAFileOverTheLimitWithoutReadingIt) {
    const std::wstring directory = FreshDirectory();
    // The limit itself and one byte more, to pin down on which side of it a file is refused.
    for (size_t size : {store::kMaxRepositoryFileBytes, store::kMaxRepositoryFileBytes + 1}) {
        const std::wstring path = directory + L"\\" + std::to_wstring(size) + L".json";
        // A file of zero bytes of that length, without writing them.
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        LARGE_INTEGER end;
        end.QuadPart = static_cast<LONGLONG>(size);
        EXPECT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file));
        // The handle was opened without sharing, so it has to be closed before the file can be
        // opened for reading.
        CloseHandle(file);
        try {
            LoadRepositoryFile(path);
            ADD_FAILURE() << "loaded";
        } catch (const Failure& error) {
            EXPECT_EQ(error.number(), store::kErrRepositoryFile);
            if (size == store::kMaxRepositoryFileBytes) {
                // At the limit the file is read, and refused for what it holds.
                EXPECT_EQ(Narrow(error.description()), Narrow(path) + ":1:1: expected a value, found byte 0x00");
            } else {
                // There is no line and column in this message, as the size is refused before any
                // of the text is looked at. The count is the limit plus 1: 268435457.
                EXPECT_EQ(Narrow(error.description()),
                          Narrow(path) +
                              ": the file holds 268435457 bytes, more than the 268435456 (256 MiB) a "
                              "repository file may hold");
            }
        }
    }
}

TEST(RepositoryFile, AFileOpenedByAnotherWithoutSharingIsNamedInTheMessage) {
    const std::wstring path = FreshDirectory() + L"\\locked.json";
    WriteBytes(path, kBase);
    // A share mode of 0 makes any other attempt to open the file fail for as long as this handle
    // is open, so it is closed only after the load was tried.
    HANDLE locked = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    // The text of the system error depends on the language of Windows, so it is fetched and not
    // written out. Its closing full stops are taken off because the reader's message does not have
    // them.
    std::wstring reason = SystemMessage(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
    while (!reason.empty() && reason.back() == L'.') reason.pop_back();
    try {
        LoadRepositoryFile(path);
        ADD_FAILURE() << "loaded";
    } catch (const Failure& error) {
        EXPECT_EQ(error.number(), store::kErrRepositoryFile);
        EXPECT_EQ(Narrow(error.description()), "Cannot read " + Narrow(path) + ": " + Narrow(reason));
    }
    CloseHandle(locked);
}

// Each field has a value of its own in kBase, so two fields that were mixed up would show.
TEST(RepositoryFile, MapsEveryFieldOntoTheModelWithDanglingItemsKept) {
    Repository repository = ParseRepository(kBase, L"t.json");
    EXPECT_EQ(repository.project.id, L"P");
    EXPECT_EQ(repository.project.name, L"Project");
    EXPECT_EQ(repository.schema.id, L"S");
    EXPECT_EQ(repository.schema.name, L"Schema");
    ASSERT_EQ(repository.objects.size(), 1u);
    EXPECT_EQ(repository.objects[0].id, L"A");
    EXPECT_EQ(repository.objects[0].name, L"Alpha");
    EXPECT_EQ(repository.objects[0].type, 12);
    EXPECT_EQ(repository.systemDimension.id, L"D");
    EXPECT_EQ(repository.systemDimension.name, L"SystemDimension");
    ASSERT_EQ(repository.systemDimension.items.size(), 1u);
    EXPECT_EQ(repository.systemDimension.items[0].objectId, L"A");
    EXPECT_EQ(repository.systemDimension.items[0].name, L"Alpha ref");
    EXPECT_EQ(repository.systemDimension.items[0].type, 14);

    // An item whose object does not exist is no fault of the file: it loads with its ID unchanged,
    // and only the lookup comes back empty.
    Repository dangling = ParseRepository(Replaced(kBase, R"("object": "A")", R"("object": "GONE")"), L"t.json");
    EXPECT_EQ(dangling.systemDimension.items[0].objectId, L"GONE");
    EXPECT_EQ(dangling.FindObject(L"GONE"), nullptr);
}

TEST(RepositoryFile, WritesTheModelSoThatItReadsBackTheSame) {
    // Three plain items plus one with the characters the writer has to escape or encode, and a
    // negative type. Dangling leaves OBJ-2 without an object while its item stays, as the last
    // check shows.
    Repository written = platform::RepositoryBuilder()
                             .Items(3, 12)
                             .Item(L"OBJ-\u00e9", L"Caf\u00e9 \"quoted\" \\ \U0001F600", -1)
                             .Dangling({2})
                             .Build();
    Repository read = ParseRepository(store::FormatRepository(written), L"t.json");
    EXPECT_EQ(read.project.id, written.project.id);
    EXPECT_EQ(read.schema.name, written.schema.name);
    // The sizes have to agree before the loop, which indexes both lists with the same position.
    ASSERT_EQ(read.objects.size(), written.objects.size());
    for (size_t i = 0; i < read.objects.size(); ++i) {
        EXPECT_EQ(read.objects[i].id, written.objects[i].id);
        EXPECT_EQ(read.objects[i].name, written.objects[i].name);
        EXPECT_EQ(read.objects[i].type, written.objects[i].type);
    }
    ASSERT_EQ(read.systemDimension.items.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(read.systemDimension.items[i].objectId, written.systemDimension.items[i].objectId);
        EXPECT_EQ(read.systemDimension.items[i].name, written.systemDimension.items[i].name);
        EXPECT_EQ(read.systemDimension.items[i].type, written.systemDimension.items[i].type);
    }
    // A missing object must still be missing after the round trip; the writer may not add one for
    // the item.
    EXPECT_EQ(read.FindObject(L"OBJ-2"), nullptr);
}

TEST(RepositoryFile, RefusesAModelWithHoldersTheFileCannotHold) {
    // The file format has a place for one holder only, the system dimension. A model with another
    // holder is refused with std::invalid_argument and not with the Failure that a bad file gives.
    Repository repository = platform::RepositoryBuilder().ColumnHolder(L"TBL-1", 2).Build();
    EXPECT_THROW(store::FormatRepository(repository), std::invalid_argument);
}

TEST(RepositoryFile, TheExamplesAreWrittenAsTheProgramWritesThem) {
    for (const wchar_t* name : {L"sample-repository.json", L"large-repository.json"}) {
        std::wstring path = ExamplesDirectory() + L"\\" + name;
        std::string text = ReadBytes(path);
        Repository repository = LoadRepositoryFile(path);
        // Compared byte for byte, so a change to the writer's layout means that the example files
        // have to be written anew.
        EXPECT_EQ(store::FormatRepository(repository), text) << Narrow(name);
        size_t dangling = 0;
        for (const platform::HolderItem& item : repository.systemDimension.items) {
            if (!repository.FindObject(item.objectId)) ++dangling;
        }
        // Each example has to contain at least one item whose object is missing, so an example
        // repaired by hand would fail here.
        EXPECT_GT(dangling, 0u) << Narrow(name);
    }
}

TEST(RepositoryFile, AFileThatCannotBeReadIsNamedInTheMessage) {
    std::wstring directory = FreshDirectory();
    // A file that does not exist, and the folder itself in place of a file.
    for (const std::wstring& path : {directory + L"\\missing.json", directory}) {
        try {
            LoadRepositoryFile(path);
            ADD_FAILURE() << "loaded " << Narrow(path);
        } catch (const Failure& error) {
            EXPECT_EQ(error.number(), store::kErrRepositoryFile);
            // Only the beginning is fixed here, because what follows the colon can be text of the
            // system in its own language.
            EXPECT_THAT(Narrow(error.description()), StartsWith("Cannot read " + Narrow(path) + ": "));
        }
    }
    // That loading a folder fails is already checked by the loop, so nothing is reported here if
    // it does not throw. The reason for a folder is the reader's own wording and can be compared
    // in full.
    try {
        LoadRepositoryFile(directory);
    } catch (const Failure& error) {
        EXPECT_EQ(error.number(), store::kErrRepositoryFile);
        EXPECT_EQ(Narrow(error.description()), "Cannot read " + Narrow(directory) + ": it is a folder, not a file");
    }
}

// Gives each test a folder of its own with a copy of the sample in it, and a changed repository to
// save over that copy.
class RepositorySave : public ::testing::Test {
protected:
    void SetUp() override {
        directory = FreshDirectory();
        path = directory + L"\\repository.json";
        original = ReadBytes(ExamplesDirectory() + L"\\sample-repository.json");
        WriteBytes(path, original);
        changed = LoadRepositoryFile(path);
        // With one item less, what is saved differs from what is on the disk, so a file that
        // should have stayed as it was can be told from one that was replaced.
        changed.systemDimension.items.EraseAt(0);
        // Taken after the file was written and loaded, so a later time can only come from the save
        // under test.
        originalTime = LastWriteTime(path);
    }

    // The save fails with a message naming the file, and leaves it as it was.
    void ExpectSaveFails(const std::string& reason) {
        try {
            store::SaveRepositoryFile(path, changed);
            ADD_FAILURE() << "saved";
        } catch (const Failure& failure) {
            EXPECT_THAT(Narrow(failure.description()), StartsWith("Cannot save the repository to " + Narrow(path)));
            EXPECT_THAT(Narrow(failure.description()), HasSubstr(reason));
            // These failures have different causes and numbers, so it is only required that the
            // number is a failing HRESULT.
            EXPECT_TRUE(FAILED(failure.number()));
        }
        EXPECT_EQ(ReadBytes(path), original);
        // The time shows a file that was written again with the same bytes, which the comparison
        // of the content would miss.
        EXPECT_EQ(LastWriteTime(path), originalTime);
    }

    unsigned long long originalTime = 0;
    std::wstring directory;
    std::wstring path;
    std::string original;
    Repository changed;
};

TEST_F(RepositorySave, ReplacesTheFileWithTheWholeRepository) {
    store::SaveRepositoryFile(path, changed);
    EXPECT_EQ(ReadBytes(path), store::FormatRepository(changed));
    EXPECT_EQ(LoadRepositoryFile(path).systemDimension.items.size(), changed.systemDimension.items.size());
    // The folder must hold nothing but the file itself, so a save may not leave a temporary file
    // behind.
    EXPECT_THAT(DirectoryNames(directory), ::testing::ElementsAre(L"repository.json"));
}

TEST_F(RepositorySave, DoesNotReplaceAReadOnlyFile) {
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    ExpectSaveFails("read-only");
    // A refused save has to clean up as well, or not to begin a second file at all.
    EXPECT_THAT(DirectoryNames(directory), ::testing::ElementsAre(L"repository.json"));
}

TEST_F(RepositorySave, DoesNotWriteAFileTooLargeToBeReadAgain) {
    // Names of the longest a text may be: enough of them make a file over the limit.
    const std::wstring name(store::kMaxRepositoryTextBytes, L'n');
    // The limit is 4096 times the longest text and the loop runs once more than that: 4097 names
    // of 65536 bytes are 268500992 bytes, over the 268435456 allowed before any other member is
    // counted.
    for (size_t i = 0; i <= store::kMaxRepositoryFileBytes / store::kMaxRepositoryTextBytes; ++i)
        changed.systemDimension.items.push_back({L"X", name, 12});
    ExpectSaveFails("bytes, more than the 268435456 (256 MiB) a repository file may hold");
    EXPECT_THAT(DirectoryNames(directory), ::testing::ElementsAre(L"repository.json"));
}

TEST_F(RepositorySave, NeverOpensAFileOrFolderAlreadyBesideIt) {
    // Occupies the name a save could be expected to use for its new file. The save has to succeed
    // all the same, and the last check shows that the folder is still there with nothing else
    // added.
    ASSERT_TRUE(CreateDirectoryW((path + L".new").c_str(), nullptr));
    store::SaveRepositoryFile(path, changed);
    EXPECT_EQ(ReadBytes(path), store::FormatRepository(changed));
    EXPECT_THAT(DirectoryNames(directory), ::testing::ElementsAre(L"repository.json", L"repository.json.new"));
}

}  // namespace
}  // namespace plov::testing

// The repository file: the sample as shipped, the mapping onto the repository model, every
// fault of a file reported once at its place, and the atomic save.
#include "repository_file.h"
#include "scratch.h"

#include "com_fixture.h"

#include <gmock/gmock.h>

namespace vetro::testing {
namespace {

using platform::LoadRepositoryFile;
using platform::ParseRepository;
using platform::Repository;
using platform::RepositoryFileError;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Parses a text that must be refused and hands back the message. A text that is accepted is
// recorded as a failure and gives an empty string, because the fatal assertions cannot be used in
// a function that returns a value.
std::wstring MessageOf(const std::string& text) {
    try {
        ParseRepository(text, L"t.json");
    } catch (const RepositoryFileError& error) {
        return error.message();
    }
    ADD_FAILURE() << "accepted: " << text;
    return std::wstring();
}

// "line:column" of the first occurrence of marker in an ASCII text.
std::string PlaceOf(const std::string& text, const std::string& marker) {
    // The first occurrence counts, so a marker has to be long enough not to match earlier in the
    // text. That is why some markers run on into the following member.
    size_t at = text.find(marker);
    EXPECT_NE(at, std::string::npos) << marker;
    // Both counts start at 1 and a line break sets the column back to 1. In the base text the name
    // "schema" follows one space on the third line, which gives 3:2.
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

// A small valid repository from which most of the faulty texts are made by one replacement. Its
// line breaks matter, since they spread the faults over several lines. The object and the item
// that refers to it have different names and types, so a mix-up of the two would show.
const std::string kBase = R"({"version": 1,
 "project": {"id": "P", "name": "Project"},
 "schema": {"id": "S", "name": "Schema"},
 "objects": [{"id": "A", "name": "Alpha", "type": 12}],
 "systemDimension": {"id": "D", "name": "SystemDimension",
   "items": [{"object": "A", "name": "Alpha ref", "type": 14}]}}
)";

// Changes the first occurrence in a copy, so the base text stays as it is. If the searched text is
// absent, replace throws out_of_range and the test stops instead of going on with an unchanged
// file.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// One text with a single fault and the complete message expected for it, without the file name and
// place that the test puts in front.
struct FaultyFile {
    const char* what;
    std::string text;
    std::string marker;  // the fault is reported where this text starts
    std::string message;
};

std::vector<FaultyFile> FaultyFiles() {
    // Adds a second object with the ID of the first. The fault belongs to the later use, at 4:63,
    // and its message names the earlier one, at 4:21.
    const std::string twice = Replaced(kBase, R"("type": 12}])", R"("type": 12}, {"id": "A", "name": "Again", "type": 12}])");
    // Gives the system dimension the ID of the project. IDs must differ across all kinds of
    // element and not just among the objects, so this clash is reported as well.
    const std::string sameAsProject = Replaced(kBase, R"("id": "D")", R"("id": "P")");
    // The markers show where a fault is placed. A missing member has no place of its own and is
    // reported at the opening brace of the object that lacks it. A wrong value is reported where
    // the value starts, and so is an unknown member. Objects and items are numbered from 1 in the
    // messages.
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
        // The whole message is compared, not a part of it, so a second fault added to the text
        // would fail the test. For the text [1] the result is "t.json:1:1: the repository must be
        // an object".
        std::string expected = "t.json:" + PlaceOf(file.text, file.marker) + ": " + file.message;
        EXPECT_EQ(Narrow(MessageOf(file.text)), expected) << file.what;
    }
}

TEST(RepositoryFile, MapsEveryFieldOntoTheModelWithDanglingItemsKept) {
    Repository repository = ParseRepository(kBase, L"t.json");
    EXPECT_EQ(repository.project.id, L"P");
    EXPECT_EQ(repository.project.name, L"Project");
    EXPECT_EQ(repository.schema.id, L"S");
    EXPECT_EQ(repository.schema.name, L"Schema");
    // A fatal check, because the lines below index the list without looking at its size.
    ASSERT_EQ(repository.objects.size(), 1u);
    EXPECT_EQ(repository.objects[0].id, L"A");
    EXPECT_EQ(repository.objects[0].name, L"Alpha");
    EXPECT_EQ(repository.objects[0].type, 12);
    EXPECT_EQ(repository.systemDimension.id, L"D");
    EXPECT_EQ(repository.systemDimension.name, L"SystemDimension");
    ASSERT_EQ(repository.systemDimension.items.size(), 1u);
    EXPECT_EQ(repository.systemDimension.items[0].objectId, L"A");
    EXPECT_EQ(repository.systemDimension.items[0].name, L"Alpha ref");
    // The item keeps its own type 14, although the object it refers to has type 12. The two are
    // not reconciled on loading.
    EXPECT_EQ(repository.systemDimension.items[0].type, 14);

    // An item may name an object that is not in the file. Parsing accepts it and keeps the ID, and
    // the gap shows when FindObject returns null.
    Repository dangling = ParseRepository(Replaced(kBase, R"("object": "A")", R"("object": "GONE")"), L"t.json");
    EXPECT_EQ(dangling.systemDimension.items[0].objectId, L"GONE");
    EXPECT_EQ(dangling.FindObject(L"GONE"), nullptr);
}

TEST(RepositoryFile, WritesTheModelSoThatItReadsBackTheSame) {
    // Three numbered items and one with an accented letter, quotes, a backslash, a character
    // outside the 16-bit range and a negative type, which together exercise the escaping and the
    // encoding both ways. Item 2 is left without its object.
    Repository written = platform::RepositoryBuilder()
                             .Items(3, 12)
                             .Item(L"OBJ-\u00e9", L"Caf\u00e9 \"quoted\" \\ \U0001F600", -1)
                             .Dangling({2})
                             .Build();
    Repository read = ParseRepository(platform::FormatRepository(written), L"t.json");
    EXPECT_EQ(read.project.id, written.project.id);
    EXPECT_EQ(read.schema.name, written.schema.name);
    // The sizes must match before the loop, which uses one index for both lists.
    ASSERT_EQ(read.objects.size(), written.objects.size());
    for (size_t i = 0; i < read.objects.size(); ++i) {
        EXPECT_EQ(read.objects[i].id, written.objects[i].id);
        EXPECT_EQ(read.objects[i].name, written.objects[i].name);
        EXPECT_EQ(read.objects[i].type, written.objects[i].type);
    }
    // All four items survive, the dangling one included. Just the object list is shorter.
    ASSERT_EQ(read.systemDimension.items.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(read.systemDimension.items[i].objectId, written.systemDimension.items[i].objectId);
        EXPECT_EQ(read.systemDimension.items[i].name, written.systemDimension.items[i].name);
        EXPECT_EQ(read.systemDimension.items[i].type, written.systemDimension.items[i].type);
    }
    // The missing object must still be missing after the round trip, so writing may not invent an
    // object for an item that has none.
    EXPECT_EQ(read.FindObject(L"OBJ-2"), nullptr);
}

TEST(RepositoryFile, RefusesAModelWithHoldersTheFileCannotHold) {
    // The file format has a place for the system dimension but none for a column holder.
    // Formatting has to refuse such a model, since writing it without the holder would lose data
    // silently.
    Repository repository = platform::RepositoryBuilder().ColumnHolder(L"TBL-1", 2).Build();
    EXPECT_THROW(platform::FormatRepository(repository), std::invalid_argument);
}

TEST(RepositoryFile, TheExamplesAreWrittenAsTheProgramWritesThem) {
    for (const wchar_t* name : {L"sample-repository.json", L"large-repository.json"}) {
        std::wstring path = ExamplesDirectory() + L"\\" + name;
        std::string text = ReadBytes(path);
        Repository repository = LoadRepositoryFile(path);
        // Compared byte for byte, so spacing, member order and line ends of the examples must
        // match the writer. After a change to the output format the example files have to be
        // written anew.
        EXPECT_EQ(platform::FormatRepository(repository), text) << Narrow(name);
        size_t dangling = 0;
        for (const platform::HolderItem& item : repository.systemDimension.items) {
            if (!repository.FindObject(item.objectId)) ++dangling;
        }
        // Each example must contain at least one item without its object, so that this condition
        // stays represented in the data.
        EXPECT_GT(dangling, 0u) << Narrow(name);
    }
}

TEST(RepositoryFile, AFileThatCannotBeReadIsNamedInTheMessage) {
    std::wstring directory = FreshDirectory();
    // Two ways to fail: a name that does not exist, and a directory, which exists but cannot be
    // read as a file.
    for (const std::wstring& path : {directory + L"\\missing.json", directory}) {
        try {
            LoadRepositoryFile(path);
            ADD_FAILURE() << "loaded " << Narrow(path);
        } catch (const RepositoryFileError& error) {
            // The check ends at the colon, because the reason after it depends on the system.
            EXPECT_THAT(Narrow(error.message()), StartsWith("Cannot read " + Narrow(path) + ": "));
        }
    }
}

// Each test works on a private copy of the sample and on a model that differs from it by one item,
// so a save that succeeds and one that leaves the file alone can be told apart by the bytes.
class RepositorySave : public ::testing::Test {
protected:
    void SetUp() override {
        directory = FreshDirectory();
        path = directory + L"\\repository.json";
        original = ReadBytes(ExamplesDirectory() + L"\\sample-repository.json");
        WriteBytes(path, original);
        changed = LoadRepositoryFile(path);
        // Without this change the saved bytes would equal the original, and the comparison after a
        // failed save would prove nothing.
        changed.systemDimension.items.erase(changed.systemDimension.items.begin());
    }

    // The save fails with a message naming the file, and leaves it as it was.
    void ExpectSaveFails(const std::string& reason) {
        try {
            platform::SaveRepositoryFile(path, changed);
            ADD_FAILURE() << "saved";
        } catch (const Failure& failure) {
            EXPECT_THAT(Narrow(failure.description()), StartsWith("Cannot save the repository to " + Narrow(path)));
            EXPECT_THAT(Narrow(failure.description()), HasSubstr(reason));
            // The failure must carry a failing HRESULT besides its text, since callers may look at
            // the number alone.
            EXPECT_TRUE(FAILED(failure.number()));
        }
        // Checked after the handler, so the content of the file is compared whatever the save did.
        EXPECT_EQ(ReadBytes(path), original);
    }

    std::wstring directory;
    std::wstring path;
    std::string original;
    Repository changed;
};

TEST_F(RepositorySave, ReplacesTheFileWithTheWholeRepository) {
    platform::SaveRepositoryFile(path, changed);
    EXPECT_EQ(ReadBytes(path), platform::FormatRepository(changed));
    EXPECT_EQ(LoadRepositoryFile(path).systemDimension.items.size(), changed.systemDimension.items.size());
    // The new content goes through a neighbouring file with the suffix .new, which must be gone
    // once the save has succeeded.
    EXPECT_FALSE(Exists(path + L".new"));
}

TEST_F(RepositorySave, DoesNotReplaceAReadOnlyFile) {
    // The attribute may stay set after the test, since the next FreshDirectory clears it before
    // deleting.
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    ExpectSaveFails("read-only");
    EXPECT_FALSE(Exists(path + L".new"));
}

TEST_F(RepositorySave, LeavesTheFileWholeWhenTheNewOneCannotBeWritten) {
    // A directory that occupies the name of the temporary file makes its creation fail, before the
    // real file is touched. The message must then name the temporary file and not just the target.
    ASSERT_TRUE(CreateDirectoryW((path + L".new").c_str(), nullptr));
    ExpectSaveFails("Cannot write " + Narrow(path) + ".new");
}

}  // namespace
}  // namespace vetro::testing

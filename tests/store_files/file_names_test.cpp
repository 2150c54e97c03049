// Names that lead to exactly one file: a trailing dot or space kept, names that differ
// only in case refused, paths of any length; and the journal opened as vetro's own file.
#include "file_identity.h"
#include "file_io.h"
#include "scratch.h"
#include "vetro_runner.h"

#include <gmock/gmock.h>

namespace plov::testing {
namespace {

using store::ExactPath;
using store::OpenJournalFile;
using ::testing::HasSubstr;

// Widens byte by byte, which is right only for ASCII text; the names and parts passed here are all
// ASCII.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The message of the Failure the call raises; empty when it raises none.
template <class Call>
std::wstring RefusalOf(Call call) {
    // Only a Failure is turned into text. Another kind of exception passes through to the test,
    // and a Failure with an empty description would look like no refusal.
    try {
        call();
    } catch (const Failure& failure) {
        return failure.description();
    }
    return std::wstring();
}

// Opens the path exactly as given, so it shows which file a resolved path really reaches. It reads
// at most 256 bytes, enough for the one-line files here, and a failed open comes back as the text
// "(cannot open)", which the missing.json case expects as its content.
std::string ReadThrough(const std::wstring& path) {
    store::FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.valid()) return "(cannot open)";
    char buffer[256];
    DWORD done = 0;
    ReadFile(file.get(), buffer, sizeof buffer, &done, nullptr);
    return std::string(buffer, done);
}

// A folder nested deep enough that the paths in it are longer than MAX_PATH.
std::wstring LongFolder(const std::wstring& directory) {
    // Five parts of 60 characters, each with a separator, add 5 * 61 = 305 characters to the
    // directory, while each single name stays well within what a file system takes.
    const std::string part(60, 'f');
    std::string parts = part + "/" + part + "/" + part + "/" + part + "/" + part;
    // An ASSERT_ macro needs a function that returns void, so a failed mkdir is only recorded here
    // and the caller goes on with the path.
    EXPECT_TRUE(RunShell("mkdir -p " + parts, directory));
    std::wstring folder = directory;
    for (int i = 0; i < 5; ++i) folder += L"\\" + Wide(part);
    return folder;
}

class FileNames : public ::testing::Test {
protected:
    void SetUp() override { directory = FreshDirectory(); }
    // Cleaned up by the shell because the tests leave names that Win32 calls cannot spell, such as
    // "sales.json." with its final dot.
    void TearDown() override { RunShell("rm -rf ./*", directory); }
    std::wstring directory;
};

TEST_F(FileNames, TheExactPathLeadsToTheNamedFileOrIsRefusedWithTheReason) {
    // Made on the Unix side: Win32 names cannot make them.
    ASSERT_TRUE(RunShell("echo plain > sales.json && echo dotted > 'sales.json.' && echo spaced > 'sales.json ' && "
                         "echo lower > pair.json && echo upper > PAIR.JSON && mkdir 'folder.' && echo in > 'folder./a.json' && "
                         "echo alone > alone.json",
                         directory));
    struct Case {
        const char* name;
        std::string content;     // what the exact path reads; empty: refused
        std::wstring refusal;    // a part of the reason
        bool unchanged;          // the name comes back as given
    } cases[] = {
        {"sales.json", "plain\n", L"", true},
        {"sales.json.", "dotted\n", L"", false},
        {"sales.json ", "spaced\n", L"", false},
        {"ALONE.json", "alone\n", L"", true},
        {"pair.json", "", L"its folder also holds \"PAIR.JSON\", a name that differs from it only in case", false},
        {"Pair.Json", "", L"a name that differs from it only in case", false},
        {"folder.\\a.json", "", L"the folder name \"folder.\" ends in a dot or a space", false},
        {"missing.json", "(cannot open)", L"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring named = directory + L"\\" + Wide(c.name);
        std::wstring exact;
        // A refusal leaves exact empty, since the assignment inside the lambda is never reached.
        const std::wstring refusal = RefusalOf([&] { exact = ExactPath(named); });
        // Empty content marks the cases that must be refused. missing.json is not one of them: its
        // path resolves without a Failure, and only the open in ReadThrough fails.
        if (c.content.empty()) {
            EXPECT_THAT(refusal, HasSubstr(c.refusal));
            EXPECT_THAT(refusal, HasSubstr(L"nothing was done"));
            continue;
        }
        EXPECT_EQ(refusal, L"");
        // ALONE.json comes back in the spelling given although the file is alone.json: with no
        // second spelling in the folder, the difference in case is accepted and not corrected.
        EXPECT_EQ(exact == named, c.unchanged) << std::string(exact.begin(), exact.end());
        EXPECT_EQ(ReadThrough(exact), c.content);
    }
    // The final path of a file whose name ends in a dot is that file's, not its neighbour's.
    const std::wstring dotted = ExactPath(directory + L"\\sales.json.");
    EXPECT_EQ(ReadThrough(store::FinalPathOf(dotted)), "dotted\n");
}

// The try covers the whole body, so a Failure raised at any step is reported with its description.
TEST_F(FileNames, PathsLongerThanMaxPathAreResolvedWhole) try {
    const std::wstring folder = LongFolder(directory);
    const std::wstring file = folder + L"\\sales.json";
    ASSERT_GT(file.size(), 300u);
    const std::wstring exact = ExactPath(file);
    EXPECT_EQ(exact.rfind(L"\\\\?\\", 0), 0u);
    store::FileHandle made(CreateFileW(exact.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(made.valid());
    // The handle was opened with share mode 0, so while it is held, another open of the file for
    // reading or writing would fail.
    made.Close();
    const std::wstring final = store::FinalPathOf(exact);
    // A backslash and the 10 characters of sales.json make 11; a path cut short would lose this
    // ending.
    EXPECT_EQ(final.substr(final.size() - 11), L"\\sales.json");
    EXPECT_GT(final.size(), 300u);
    const std::wstring full = FullPathName(file);
    EXPECT_GE(full.size(), file.size());
    EXPECT_EQ(full.substr(full.size() - 11), L"\\sales.json");
} catch (const Failure& failure) {
    ADD_FAILURE() << std::string(failure.description().begin(), failure.description().end());
}

TEST_F(FileNames, TheJournalIsOpenedOnlyAsAFileOfItsOwn) {
    WriteBytes(directory + L"\\victim.txt", "victim\n");
    struct Case {
        const char* what;
        std::string make;       // made on the Unix side first
        bool forWriting;
        std::wstring refusal;   // a part of the reason; empty: opened
    } cases[] = {
        {"a link to another file", "ln -s victim.txt sales.json.journal", true, L"is a link to "},
        {"a link, for reading", "ln -s victim.txt sales.json.journal", false, L"is a link to "},
        {"a link that leads nowhere", "ln -s nowhere.txt sales.json.journal", true, L"a link that leads nowhere"},
        {"a pipe", "mkfifo sales.json.journal", true, L"is not a regular file"},
        {"a hard link", "echo > other && ln other sales.json.journal", true, L"has other names (hard links)"},
        {"a repository with two names", "ln sales.json copy.json", true, L"the file has 2 names (hard links)"},
        {"a repository with two names, read", "ln sales.json copy.json && echo > sales.json.journal", false, L""},
        {"a journal of another spelling", "echo > SALES.JSON.JOURNAL && echo > sales.json.journal", true, L"differs from it only in case"},
        {"none yet", "true", true, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh repository and none of the earlier links, pipes or
        // journals. The setup is chained with &&, so a step that fails stops the test; "true" is
        // the setup that adds nothing.
        ASSERT_TRUE(RunShell("rm -f sales.json* other copy.json nowhere.txt SALES.JSON* && echo {} > sales.json && " + c.make, directory));
        bool created = false;
        store::FileHandle journal;
        const std::wstring refusal = RefusalOf([&] {
            journal = OpenJournalFile(directory + L"\\sales.json.journal", c.forWriting, directory + L"\\sales.json", &created);
        });
        if (c.refusal.empty()) {
            EXPECT_EQ(refusal, L"");
            EXPECT_TRUE(journal.valid());
        } else {
            EXPECT_THAT(refusal, HasSubstr(c.refusal));
            EXPECT_THAT(refusal, HasSubstr(L"nothing was done"));
        }
        // Closed before the next round removes and remakes the journal, so that no handle from
        // this case can affect the next open.
        journal.Close();
        // Checked after every case, refused or opened: an open that followed a link could have
        // changed the victim or created nowhere.txt.
        EXPECT_EQ(ReadBytes(directory + L"\\victim.txt"), "victim\n");
        EXPECT_FALSE(Exists(directory + L"\\nowhere.txt"));
    }
    // No journal, for reading: none, and none made.
    ASSERT_TRUE(RunShell("rm -f sales.json.journal", directory));
    // A missing journal is no error for a reader: the result is an invalid handle, not a Failure,
    // which would end the test here.
    EXPECT_FALSE(OpenJournalFile(directory + L"\\sales.json.journal", false, directory + L"\\sales.json").valid());
    EXPECT_FALSE(Exists(directory + L"\\sales.json.journal"));
}

TEST_F(FileNames, ANewJournalHasTheRepositorysSecurityAndAWriterIsAlone) {
    ASSERT_TRUE(RunShell("echo {} > sales.json && chmod 600 sales.json", directory));
    bool created = false;
    store::FileHandle journal = OpenJournalFile(directory + L"\\sales.json.journal", true, directory + L"\\sales.json", &created);
    ASSERT_TRUE(journal.valid());
    EXPECT_TRUE(created);
    // Neither the group nor others may read it; its owner writes it.
    EXPECT_EQ(ModeOf(directory, "sales.json.journal"), "600");
    // The first handle is still open, and that is what makes this second writer fail. The clash is
    // told by an invalid handle and the last error, not by a Failure.
    store::FileHandle second = OpenJournalFile(directory + L"\\sales.json.journal", true, directory + L"\\sales.json");
    EXPECT_FALSE(second.valid());
    // GetLastError holds only until another call sets it, so it must be read before any further
    // file call.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // A reader gets in while the writer still holds the journal, here with an empty repository
    // path.
    EXPECT_TRUE(OpenJournalFile(directory + L"\\sales.json.journal", false, std::wstring()).valid());
}

}  // namespace
}  // namespace plov::testing

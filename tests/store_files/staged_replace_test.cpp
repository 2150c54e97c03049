// The staged replace: a new content put in a file's place in one rename, the file keeping
// what it is (a link stays a link, its attributes, its security as far as Wine keeps a
// mode), a read-only file refused, a planted staging name never opened.
#include "file_io.h"
#include "scratch.h"
#include "vetro_runner.h"

#include <gmock/gmock.h>

namespace plov::testing {
namespace {

using store::StagedReplacement;
using ::testing::HasSubstr;

// Replaces the file with the content, as the writer does: the target is the final path of
// a file that exists.
void Replace(const std::wstring& path, const std::string& content) {
    StagedReplacement staged(Exists(path) ? store::FinalPathOf(path) : path);
    staged.Write(content);
    EXPECT_EQ(staged.Finish(), store::IdentifyContent(content));
    staged.Commit();
}

class StagedReplace : public ::testing::Test {
protected:
    void SetUp() override {
        directory = FreshDirectory();
        file = directory + L"\\sales.json";
        WriteBytes(file, "old content\n");
    }
    // Nothing of the replace is left beside the file.
    void ExpectNoStagingLeft() {
        for (const std::wstring& name : DirectoryNames(directory))
            EXPECT_EQ(name.find(store::kStagingSuffix), std::wstring::npos) << std::string(name.begin(), name.end());
    }
    std::wstring directory, file;
};

TEST_F(StagedReplace, PutsTheNewContentInPlaceAndKeepsTheAttributes) {
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    Replace(file, "new content\n");
    EXPECT_EQ(ReadBytes(file), "new content\n");
    EXPECT_TRUE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    ExpectNoStagingLeft();
    // A file not there yet is made.
    Replace(directory + L"\\fresh.json", "fresh\n");
    EXPECT_EQ(ReadBytes(directory + L"\\fresh.json"), "fresh\n");
}

TEST_F(StagedReplace, AReadOnlyFileIsRefusedAndKept) {
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    try {
        Replace(file, "new content\n");
        ADD_FAILURE() << "a read-only file was replaced";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.number(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
        EXPECT_THAT(failure.description(), HasSubstr(L"the file is read-only"));
    }
    EXPECT_EQ(ReadBytes(file), "old content\n");
    ExpectNoStagingLeft();
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(StagedReplace, ALinkStaysALinkAndItsTargetTakesTheContent) {
    ASSERT_TRUE(RunShell("mkdir real && mv sales.json real/sales.json && ln -s real/sales.json sales.json", directory));
    Replace(file, "new content\n");
    EXPECT_TRUE(RunShell("test -L sales.json && test ! -L real/sales.json", directory));
    EXPECT_EQ(ReadBytes(directory + L"\\real\\sales.json"), "new content\n");
    EXPECT_TRUE(RunShell("rm -rf ./*", directory));
}

TEST_F(StagedReplace, APlantedStagingNameIsNeverOpened) {
    // The names a replace may take next (this process, the next count, any tick of the
    // next 20 seconds) are taken by links to a victim before it starts.
    const std::wstring probe = [&] {
        StagedReplacement staged(store::FinalPathOf(file));
        return staged.stagingPath();
    }();
    const std::wstring middle = probe.substr(probe.rfind(L"sales.json.") + 11);
    const unsigned long count = std::wcstoul(middle.substr(middle.find(L'-') + 1).c_str(), nullptr, 16);
    WriteBytes(directory + L"\\victim.txt", "victim\n");
    char plant[512];
    std::snprintf(plant, sizeof plant,
                  "import os\nfor t in range(%lu, %lu): os.symlink('victim.txt', 'sales.json.%lx-%lx-%%x.vetro-tmp' %% t)\n",
                  GetTickCount(), GetTickCount() + 20000, GetCurrentProcessId(), count + 1);
    WriteBytes(directory + L"\\plant.py", plant);
    ASSERT_TRUE(RunShell("python3 plant.py", directory));
    Replace(file, "new content\n");
    EXPECT_EQ(ReadBytes(file), "new content\n");
    EXPECT_EQ(ReadBytes(directory + L"\\victim.txt"), "victim\n");
    // The planted links are links still: none was opened, none taken away.
    EXPECT_TRUE(RunShell("test $(find . -maxdepth 1 -type l -name '*.vetro-tmp' | wc -l) -eq 20000", directory));
    EXPECT_TRUE(RunShell("rm -rf ./*", directory));
}

TEST_F(StagedReplace, AModeThatKeepsOthersOutKeepsThemOut) {
    // Under Wine a DACL is a mode; the new file gives the group no more than others, less
    // the Wine server's umask, and never widens what others may do.
    const unsigned umask = ServerUmask(directory);
    for (const CarriedMode& c : kCarriedModes) {
        SCOPED_TRACE(c.mode);
        WriteBytes(file, "old content\n");
        ASSERT_TRUE(RunShell(std::string("chmod ") + c.mode + " sales.json", directory));
        Replace(file, "new content\n");
        EXPECT_EQ(ModeOf(directory, "sales.json"), ModeText(c.carried & ~umask));
    }
}

}  // namespace
}  // namespace plov::testing

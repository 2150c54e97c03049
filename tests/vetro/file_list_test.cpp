// The files of a run of many: the shares of --shard over a table of trees (disjoint,
// every file once, a file's share its own whatever else is listed and in whatever order),
// and the one rule that keeps an output (--trace, --junit) off every file vetro owns;
// what a folder's listing holds of links that lead nowhere.
#include "failure.h"
#include "file_list.h"
#include "output_names.h"
#include "scratch.h"
#include "vetro_runner.h"

#include <gmock/gmock.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

using namespace plov::vetro;
using plov::testing::FreshDirectory;
using plov::testing::WriteBytes;
using ::testing::HasSubstr;

std::wstring Made(const std::wstring& folder, const std::vector<std::wstring>& names) {
    for (const std::wstring& name : names) {
        const size_t slash = name.find(L'\\');
        if (slash != std::wstring::npos) CreateDirectoryW((folder + L"\\" + name.substr(0, slash)).c_str(), nullptr);
        WriteBytes(folder + L"\\" + name, "{}");
    }
    return folder;
}

TEST(Shards, SplitEveryTreeIntoDisjointSharesThatHoldEveryFileOnce) {
    struct Tree {
        const char* what;
        std::vector<std::wstring> files;
        std::vector<std::wstring> paths;  // relative to the tree's folder
    };
    std::vector<std::wstring> many;
    for (int n = 1; n <= 200; ++n) many.push_back(L"repo-" + std::to_wstring(n) + L".json");
    const std::vector<Tree> trees = {
        {"one folder of many", many, {L"."}},
        {"files named on their own and a folder", {L"a.json", L"b.json", L"sub\\c.json", L"sub\\d.json"},
         {L"a.json", L"b.json", L"sub"}},
        {"a single file", {L"only.json"}, {L"only.json"}},
    };
    const std::wstring base = FreshDirectory();
    for (const Tree& tree : trees) {
        SCOPED_TRACE(tree.what);
        const std::wstring folder = base + L"\\" + std::to_wstring(&tree - trees.data());
        CreateDirectoryW(folder.c_str(), nullptr);
        Made(folder, tree.files);
        std::vector<std::wstring> paths;
        for (const std::wstring& path : tree.paths) paths.push_back(folder + L"\\" + path);
        const std::vector<ListedFile> all = ListFiles(paths).files;
        ASSERT_EQ(all.size(), tree.files.size());
        for (unsigned count : {1u, 2u, 3u, 7u}) {
            std::multiset<std::wstring> seen;
            for (unsigned index = 1; index <= count; ++index) {
                for (const ListedFile& file : InShard(all, Shard{index, count})) seen.insert(file.name);
            }
            EXPECT_EQ(seen.size(), all.size()) << count << " shares";
            for (const ListedFile& file : all) EXPECT_EQ(seen.count(file.name), 1u) << count << " shares";
        }
    }
    // 200 files over 4 shares: none is empty or holds nearly all.
    std::map<unsigned, size_t> sizes;
    for (const std::wstring& name : many) ++sizes[ShareOf(name, 4)];
    for (unsigned index = 1; index <= 4; ++index) EXPECT_GT(sizes[index], 20u) << index;
}

TEST(Shards, AFilesShareIsItsNameInThePathGivenAlone) {
    const std::wstring folder = Made(FreshDirectory(), {L"a.json", L"b.json", L"c.json"});
    auto shares = [&](const std::vector<std::wstring>& paths) {
        std::map<std::wstring, unsigned> share;
        for (const ListedFile& file : ListFiles(paths).files) share[file.shareKey] = ShareOf(file.shareKey, 5);
        return share;
    };
    const std::map<std::wstring, unsigned> before = shares({folder});
    // Files added beside them, and the folder named by another spelling.
    Made(folder, {L"d.json", L"e.json", L"zz.json"});
    const std::map<std::wstring, unsigned> after = shares({folder + L"\\.\\"});
    for (const auto& [key, share] : before) EXPECT_EQ(after.at(key), share) << plov::text::ToUtf8(key);
    // The key of a file named on its own is the name as given, '\' read as '/'.
    const std::vector<ListedFile> named = ListFiles({L".\\x\\a.json", L"y/b.json"}).files;
    ASSERT_EQ(named.size(), 2u);
    EXPECT_EQ(named[0].shareKey, L"x/a.json");
    EXPECT_EQ(named[1].shareKey, L"y/b.json");
    // The same key gives the same share in any order of listing.
    EXPECT_EQ(InShard(named, Shard{ShareOf(L"y/b.json", 3), 3}).back().shareKey, L"y/b.json");
    std::vector<ListedFile> reversed(named.rbegin(), named.rend());
    EXPECT_EQ(InShard(reversed, Shard{ShareOf(L"y/b.json", 3), 3}).front().shareKey, L"y/b.json");
}

TEST(Shards, OnlyKOfNIsAShard) {
    for (const wchar_t* good : {L"1/1", L"2/3", L"1000/1000", L"07/9"}) EXPECT_TRUE(ParseShard(good)) << good;
    for (const wchar_t* bad : {L"", L"1", L"0/3", L"4/3", L"1/0", L"a/b", L"1/3/5", L"-1/3", L" 1/3", L"1/1001", L"1/",
                               L"/3", L"1.0/3"})
        EXPECT_FALSE(ParseShard(bad)) << plov::text::ToUtf8(bad);
    EXPECT_EQ(ParseShard(L"2/3")->index, 2u);
    EXPECT_EQ(ParseShard(L"2/3")->count, 3u);
}

TEST(OutputNames, NoOutputFallsOnAFileVetroOwns) {
    const std::wstring folder = Made(FreshDirectory(), {L"r.json", L"r.json.journal"});
    const std::vector<ListedFile> repositories = {{L"r.json", folder + L"\\r.json", L"r.json", {}}};
    struct Case {
        std::wstring name;
        const char* why;  // empty: allowed
    };
    const std::vector<Case> cases = {
        {folder + L"\\r.json", "that is the repository r.json"},
        {folder + L"\\.\\R.JSON", "that is the repository r.json"},
        {folder + L"\\r.json.journal", "kept for the journals of repositories"},
        {folder + L"\\other.journal", "kept for the journals of repositories"},
        {folder + L"\\r.json.journal.old", "kept for the journals of repositories"},
        {folder + L"\\r.json.1-2-3.vetro-tmp", "is kept for the files a save of a repository makes"},
        {folder + L"\\x.VETRO-TMP.xml", "is kept for the files a save of a repository makes"},
        {folder + L"\\report.xml", ""},
        {folder + L"\\r.json.log", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plov::text::ToUtf8(c.name));
        if (*c.why == '\0') {
            EXPECT_NO_THROW(RefuseOutputName(L"--junit", c.name, repositories));
            continue;
        }
        try {
            RefuseOutputName(L"--junit", c.name, repositories);
            ADD_FAILURE() << "not refused";
        } catch (const plov::Failure& failure) {
            EXPECT_THAT(plov::text::ToUtf8(failure.description()), HasSubstr(c.why));
            EXPECT_THAT(failure.description(), ::testing::EndsWith(L"; nothing was run"));
        }
    }
}

// A repository named through a link keeps its journal beside the file the link leads to:
// a link there is that journal too.
TEST(OutputNames, NoOutputFallsOnTheJournalOfARepositoryNamedThroughALink) {
    const std::wstring folder = FreshDirectory();
    // Links are made on the Unix side.
    ASSERT_TRUE(plov::testing::RunShell(
        "mkdir sub && echo {} > sub/r.json && echo > sub/r.json.journal && echo > sub/r.json.journal.old && "
        "ln -s sub/r.json link.json && ln -s sub/r.json.journal trace.log && "
        "ln -s sub/r.json.journal.old archive.log",
        folder));
    const std::vector<ListedFile> repositories = {{L"link.json", folder + L"\\link.json", L"link.json", {}}};
    for (const auto& [name, why] : {std::pair{L"trace.log", "that is the journal of link.json"},
                                    std::pair{L"archive.log", "that is the journal archive of link.json"}}) {
        try {
            RefuseOutputName(L"--trace", folder + L"\\" + name, repositories);
            ADD_FAILURE() << "not refused: " << plov::text::ToUtf8(name);
        } catch (const plov::Failure& failure) {
            EXPECT_THAT(plov::text::ToUtf8(failure.description()), HasSubstr(why));
        }
    }
    // A repository no name leads to exactly (its folder holds the name in another case too)
    // refuses no other name here: its own run says what is wrong with it.
    ASSERT_TRUE(plov::testing::RunShell("mkdir twice && echo {} > twice/r.json && echo {} > twice/R.JSON", folder));
    const std::vector<ListedFile> ambiguous = {{L"twice\\r.json", folder + L"\\twice\\r.json", L"twice/r.json", {}}};
    EXPECT_NO_THROW(RefuseOutputName(L"--trace", folder + L"\\run.log", ambiguous));
    // Links are taken away on the Unix side: Wine does not delete them.
    EXPECT_TRUE(plov::testing::RunShell("rm -rf ./*", folder));
}

}  // namespace

namespace {

// Wine leaves out of a folder's listing every name whose target it cannot find (its
// directory reader stats each entry and drops those that fail): a link there that leads
// nowhere or round in a loop is never seen, and a run of the folder knows nothing of it.
// The docs say so; this shows when Wine starts listing them.
TEST(FileList, UnderWineALinkThatLeadsNowhereIsNotInAFoldersListing) {
    const std::wstring folder = FreshDirectory();
    WriteBytes(folder + L"\\good.json", "{}");
    ASSERT_TRUE(plov::testing::RunShell("ln -s nowhere.json dangling.json && ln -s loop.json loop.json", folder));
    const FileList list = ListFiles({folder});
    ASSERT_EQ(list.files.size(), 1u);
    EXPECT_EQ(list.files[0].name, folder + L"\\good.json");
    EXPECT_TRUE(list.notes.empty());
    ASSERT_TRUE(plov::testing::RunShell("rm dangling.json loop.json", folder));
}

}  // namespace

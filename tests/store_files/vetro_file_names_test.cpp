// vetro.exe at names and files that are not what they seem: a name that differs from
// another only in case, a trailing dot, a journal that is a link, a file with two names,
// a path longer than MAX_PATH, a private file, items on one line, a kill either side of
// the replace.
#include "json.h"
#include "repository_file.h"
#include "scratch.h"
#include "vetro_runner.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace plov::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The exit status expected of a run stopped at a crash point, apart from the 0, 1 and 2 that the
// other runs here end with.
constexpr DWORD kCrashed = 99;

// The ids come in file order, so comparing two results checks the order of the items as well as
// which are there.
std::vector<std::wstring> ItemsOfText(const std::string& text) {
    std::vector<std::wstring> ids;
    for (const store::HolderItem& item : store::ParseRepository(text, L"t.json").systemDimension.items)
        ids.push_back(item.objectId);
    return ids;
}

// Each test starts from a fresh folder with a repository whose dangling items a fix removes. In
// these tests a scan that finds them ends with 1, a fix that removes them with 0, an undo that
// brings them back with 1, and a refusal with 2.
class VetroFileNames : public ::testing::Test {
protected:
    void SetUp() override {
        directory = FreshDirectory();
        // The runner needs the directory, which is known only here, hence the optional.
        runner.emplace(directory);
        Place(directory);
    }
    void TearDown() override { RunShell("rm -rf ./*", directory); }

    // The repository in a folder: 20 items, four dangling.
    void Place(const std::wstring& folder) {
        // Sets the paths and the expected values together, so a test may call it again for another
        // folder; from then on the members describe that copy, and the first one stays where it
        // was.
        repository = folder + L"\\sales.json";
        journal = repository + L".journal";
        text = ManyItemsText(20, {3, 8, 13, 18});
        WriteBytes(repository, text);
        // Needed for a second call, which would otherwise list each id twice. The rule n % 5 != 3
        // leaves out 3, 8, 13 and 18, the numbers passed as dangling above, so 16 ids remain.
        sound.clear();
        for (size_t n = 1; n <= 20; ++n)
            if (n % 5 != 3) sound.push_back(L"A" + std::to_wstring(n));
    }

    // The file's text read on the Unix side, for names Win32 cannot spell.
    std::string UnixRead(const std::string& name) {
        // The shell copies the file to a plain name that Win32 can open. Each call overwrites the
        // same copy.out, and the single quotes keep a space or a final dot in the name.
        EXPECT_TRUE(RunShell("cat '" + name + "' > copy.out", directory));
        return ReadBytes(directory + L"\\copy.out");
    }

    std::wstring directory, repository, journal;
    std::optional<VetroRunner> runner;
    // The repository's bytes as first written; a refusal must leave them and an undo must bring
    // them back.
    std::string text;
    // The ids a complete fix leaves, in file order.
    std::vector<std::wstring> sound;
};

TEST_F(VetroFileNames, ANameThatDiffersOnlyInCaseFromAnotherIsRefusedAndBothAreKept) {
    ASSERT_TRUE(RunShell("echo notes > SALES.JSON", directory));
    // Even a scan, which changes nothing in the repository, is refused, because the name does not
    // settle which file is meant.
    for (const wchar_t* command : {L"fix", L"scan"}) {
        VetroRun run = runner->Run({command, repository});
        EXPECT_EQ(run.status, 2u) << run.out << run.err;
        EXPECT_THAT(run.err, HasSubstr("its folder also holds \"SALES.JSON\", a name that differs from it only in case"));
    }
    // Comparing inside EXPECT_TRUE keeps a failure from printing both texts in full.
    EXPECT_TRUE(ReadBytes(repository) == text);
    EXPECT_EQ(UnixRead("SALES.JSON"), "notes\n");
    // The refusal comes before a journal is made under either spelling.
    EXPECT_TRUE(RunShell("test ! -e sales.json.journal && test ! -e SALES.JSON.journal", directory));
}

TEST_F(VetroFileNames, ATrailingDotNamesItsOwnFileNotTheOneWithoutIt) {
    // The named file has the problems; the one Win32 would reach instead has none.
    const std::string clean = ManyItemsText(20, {});
    // The move must come first: writing the clean text before it would overwrite the repository
    // with the problems.
    ASSERT_TRUE(RunShell("mv sales.json 'sales.json.'", directory));
    WriteBytes(repository, clean);
    const std::wstring dotted = repository + L".";
    // Status 1 shows that the dotted file was read, since the file without the dot has nothing to
    // report.
    EXPECT_EQ(runner->Run({L"scan", dotted}).status, 1u);
    VetroRun fix = runner->Run({L"fix", dotted});
    EXPECT_EQ(fix.status, 0u) << fix.out << fix.err;
    EXPECT_EQ(ItemsOfText(UnixRead("sales.json.")), sound);
    EXPECT_TRUE(ReadBytes(repository) == clean);
    // This is the journal of the name without the dot. The fixed file's own is its full name plus
    // ".journal", so with two dots in a row.
    EXPECT_FALSE(Exists(journal));
    // Undo must find the journal through the dotted name as well, or the old bytes could not come
    // back.
    VetroRun undo = runner->Run({L"undo", dotted});
    EXPECT_EQ(undo.status, 1u) << undo.out << undo.err;
    EXPECT_TRUE(UnixRead("sales.json.") == text);
}

// A file name so long that the name of a staged file beside it (the name, its process,
// count and tick, ".vetro-tmp") would pass the file system's 255 bytes: the staged file
// takes a shorter name, and the fix is written, undone and found clean as any other.
TEST_F(VetroFileNames, AFileOfALongNameIsFixedAndUndone) {
    const std::wstring name = std::wstring(234, L'n') + L".json";  // 239 characters; its journal's fits
    const std::wstring longOne = directory + L"\\" + name;
    ASSERT_TRUE(RunShell("mv sales.json '" + text::ToUtf8(name) + "'", directory));
    VetroRun fix = runner->Run({L"fix", longOne});
    EXPECT_EQ(fix.status, 0u) << fix.out << fix.err;
    EXPECT_EQ(ItemsOfText(UnixRead(text::ToUtf8(name))), sound);
    VetroRun scan = runner->Run({L"scan", longOne});
    EXPECT_EQ(scan.status, 0u) << scan.out << scan.err;
    VetroRun undo = runner->Run({L"undo", longOne});
    EXPECT_EQ(undo.status, 1u) << undo.out << undo.err;
    EXPECT_TRUE(UnixRead(text::ToUtf8(name)) == text);
    for (const std::wstring& file : DirectoryNames(directory)) EXPECT_EQ(file.find(L".vetro-tmp"), std::wstring::npos);
}

TEST_F(VetroFileNames, AJournalThatIsALinkIsNeverWrittenThroughAndNeverMade) {
    WriteBytes(directory + L"\\victim.txt", "victim");  // no final line end
    struct Case {
        const char* link;
        const char* refusal;
    } cases[] = {
        {"ln -s victim.txt sales.json.journal", "is a link to "},
        {"ln -s nowhere.txt sales.json.journal", "a link that leads nowhere"},
        {"echo > other.journal && ln other.journal sales.json.journal", "has other names (hard links)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        // Removes the journal name of the case before, which would make ln fail. The rm takes away
        // the link itself, not what it leads to.
        ASSERT_TRUE(RunShell(std::string("rm -f sales.json.journal other.journal && ") + c.link, directory));
        VetroRun fix = runner->Run({L"fix", repository});
        EXPECT_EQ(fix.status, 2u) << fix.out << fix.err;
        EXPECT_THAT(fix.err, HasSubstr(c.refusal));
        EXPECT_THAT(fix.err, HasSubstr("nothing was done"));
        // The journal is refused before the repository is touched, so its bytes are still the
        // first ones.
        EXPECT_TRUE(ReadBytes(repository) == text);
        EXPECT_EQ(ReadBytes(directory + L"\\victim.txt"), "victim");
        EXPECT_FALSE(Exists(directory + L"\\nowhere.txt"));
    }
}

TEST_F(VetroFileNames, AFailureNamesTheFileAsGivenWithTheReasonWhatIsKeptAndWhatToDo) {
    // Names whose file the system names otherwise: a trailing dot, a long path given
    // relative to the working folder, a link.
    const std::string part(60, 'p');
    const std::string deep = part + "/" + part + "/" + part + "/" + part + "/" + part;
    ASSERT_TRUE(RunShell("mkdir -p " + deep + " && cp sales.json 'dotted.json.' && cp sales.json " + deep +
                             "/sales.json && ln -s sales.json link.json",
                         directory));
    // The file is named in messages as typed, but the journal after the file it belongs to: for
    // link.json the message says sales.json.journal, because the journal stands beside the link's
    // target. For "dotted.json." the added ".journal" gives two dots.
    struct Case {
        std::string given;         // as typed, relative to the working folder
        std::string unixFile;      // the file itself
        std::string shownJournal;  // the journal as its message names it
    } cases[] = {
        {"dotted.json.", "dotted.json.", "dotted.json..journal"},
        {deep + "/sales.json", deep + "/sales.json", deep + "/sales.json.journal"},
        {"link.json", "sales.json", "sales.json.journal"},
    };
    auto checkMessage = [](const VetroRun& run) {
        EXPECT_EQ(run.status, 2u) << run.out << run.err;
        EXPECT_THAT(run.err, Not(HasSubstr("\\\\?\\"))) << run.err;
        EXPECT_THAT(run.err, Not(HasSubstr("Z:\\"))) << run.err;
        EXPECT_THAT(run.err, HasSubstr("nothing was done"));
        EXPECT_THAT(run.err, HasSubstr("then run again"));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        const std::wstring given(c.given.begin(), c.given.end());
        const std::string before = UnixRead(c.unixFile);
        // The mode is changed on the file itself, not on the name given, so for link.json it is
        // sales.json that becomes read-only.
        ASSERT_TRUE(RunShell("chmod a-w '" + c.unixFile + "'", directory));
        VetroRun readOnly = runner->Run({L"fix", given});
        checkMessage(readOnly);
        EXPECT_THAT(readOnly.err, HasSubstr("Cannot change " + c.given + ": the file is read-only"));
        EXPECT_THAT(readOnly.err, HasSubstr("the file and its journal are kept as they are"));
        // Writable again, so that the journal is the only thing left to refuse in the second half.
        ASSERT_TRUE(RunShell("chmod u+w '" + c.unixFile + "'", directory));

        ASSERT_TRUE(RunShell("echo 'my notes' > '" + c.unixFile + ".journal'", directory));
        // A scan reads the journal too, so a file there that is no journal stops both commands.
        for (const wchar_t* command : {L"scan", L"fix"}) {
            VetroRun notJournal = runner->Run({command, given});
            checkMessage(notJournal);
            EXPECT_THAT(notJournal.err, HasSubstr("The journal " + c.shownJournal + " is damaged: line 1 is not a record"));
            EXPECT_THAT(notJournal.err, HasSubstr("the file and its journal are kept as they are"));
        }
        // Neither command may repair, extend or clear a file that it does not recognise as a
        // journal.
        EXPECT_EQ(UnixRead(c.unixFile + ".journal"), "my notes\n");
        EXPECT_TRUE(UnixRead(c.unixFile) == before);
        ASSERT_TRUE(RunShell("rm '" + c.unixFile + ".journal'", directory));
    }
}

TEST_F(VetroFileNames, ATraceFileIsWrittenUnderTheExactNameGiven) {
    // "trace." is not "trace": the run writes the one named, and leaves the other as it is.
    ASSERT_TRUE(RunShell("echo keep > trace", directory));
    // Status 1 comes from the dangling items found, not from the trace.
    VetroRun scan = runner->Run({L"scan", repository, L"--trace", directory + L"\\trace."});
    EXPECT_EQ(scan.status, 1u) << scan.out << scan.err;
    EXPECT_EQ(UnixRead("trace"), "keep\n");
    EXPECT_THAT(UnixRead("trace."), HasSubstr("Function Enter"));
}

// A fix puts a new file in place by a rename, which would leave other.json with the old content
// and part the two names. A scan only reads, so it is let through.
TEST_F(VetroFileNames, AFileWithTwoNamesIsScannedButNotSplitByAFix) {
    ASSERT_TRUE(RunShell("ln sales.json other.json", directory));
    EXPECT_EQ(runner->Run({L"scan", repository}).status, 1u);
    VetroRun fix = runner->Run({L"fix", repository});
    EXPECT_EQ(fix.status, 2u) << fix.out << fix.err;
    EXPECT_THAT(fix.err, HasSubstr("the file has 2 names (hard links)"));
    EXPECT_THAT(fix.err, HasSubstr("Copy the file to a name of its own"));
    EXPECT_TRUE(ReadBytes(repository) == text);
    // Both names must still show the old bytes; a change under only one of them would mean the
    // link was split.
    EXPECT_TRUE(ReadBytes(directory + L"\\other.json") == text);
    EXPECT_FALSE(Exists(journal));
}

TEST_F(VetroFileNames, APathLongerThanMaxPathIsScannedFixedAndUndone) {
    const std::string part(60, 'p');
    ASSERT_TRUE(RunShell("mkdir -p " + part + "/" + part + "/" + part + "/" + part + "/" + part, directory));
    std::wstring folder = directory;
    for (int i = 0; i < 5; ++i) folder += L"\\" + std::wstring(part.begin(), part.end());
    // Moves repository, journal and the expected values to the deep folder, so the checks below
    // concern that copy and not the one SetUp made.
    Place(folder);
    // Guards the test itself: the five parts add 305 characters, and with a shorter path the runs
    // below would prove nothing about MAX_PATH.
    ASSERT_GT(repository.size(), 300u);
    EXPECT_EQ(runner->Run({L"scan", repository}).status, 1u);
    VetroRun fix = runner->Run({L"fix", repository});
    EXPECT_EQ(fix.status, 0u) << fix.out << fix.err;
    EXPECT_EQ(ItemsOfText(ReadBytes(repository)), sound);
    VetroRun undo = runner->Run({L"undo", repository});
    EXPECT_EQ(undo.status, 1u) << undo.out << undo.err;
    EXPECT_TRUE(ReadBytes(repository) == text);
}

// Under Wine a file's security is its Unix mode, and the DACL vetro reads shows the user's
// bits and the others', never the group's: the fixed file, the journal made beside it and
// the journal's archive give the group no more than others (Everyone's read reaches the
// group too), less the Wine server's umask, through a fix, an undo and a fix that archives.
TEST_F(VetroFileNames, AFixedFileItsJournalAndItsArchiveGiveNoOneMoreThanTheFileDid) {
    const unsigned umask = ServerUmask(directory);
    for (const CarriedMode& c : kCarriedModes) {
        SCOPED_TRACE(c.mode);
        WriteBytes(repository, text);
        ASSERT_TRUE(RunShell(std::string("rm -f sales.json.journal sales.json.journal.old && chmod ") + c.mode + " sales.json",
                             directory));
        const std::string mode = ModeText(c.carried & ~umask), two = mode + "\n" + mode, three = two + "\n" + mode;
        const VetroRun fix = runner->Run({L"fix", repository});
        EXPECT_EQ(fix.status, 0u) << fix.err;
        EXPECT_EQ(ShellOutput("stat -c %a sales.json sales.json.journal", directory), two) << "after the fix";
        const VetroRun undo = runner->Run({L"undo", repository});
        EXPECT_EQ(undo.status, 1u) << undo.err;
        EXPECT_TRUE(ReadBytes(repository) == text);
        EXPECT_EQ(ShellOutput("stat -c %a sales.json sales.json.journal", directory), two) << "after the undo";
        const VetroRun archiving = runner->Run({L"fix", repository}, "set:archive-above:1");
        EXPECT_EQ(archiving.status, 0u) << archiving.err;
        EXPECT_THAT(archiving.err, HasSubstr("its history is now in"));
        EXPECT_EQ(ShellOutput("stat -c %a sales.json sales.json.journal sales.json.journal.old", directory), three)
            << "after the archive";
    }
    RunShell("rm -f sales.json.journal.old", directory);
}

TEST_F(VetroFileNames, ItemsOnOneLineKeepTheirSeparators) {
    // X2 stands among the items but not in "objects", so it is the one dangling item, with a sound
    // one on each side.
    const std::string oneLine =
        "{\"version\": 1, \"project\": {\"id\": \"P\", \"name\": \"Project\"}, \"schema\": {\"id\": \"S\", \"name\": \"Schema\"}, "
        "\"objects\": [{\"id\": \"A1\", \"name\": \"a\", \"type\": 12}, {\"id\": \"A3\", \"name\": \"c\", \"type\": 12}], "
        "\"systemDimension\": {\"id\": \"D\", \"name\": \"SystemDimension\", \"items\": [{\"object\": \"A1\", \"name\": \"a\", "
        "\"type\": 12}, {\"object\": \"X2\", \"name\": \"x\", \"type\": 12}, {\"object\": \"A3\", \"name\": \"c\", \"type\": 12}]}}\n";
    std::string fixed = oneLine;
    // The separator after the item goes with it, so A1 and A3 end up parted by the one ", " that
    // stood before X2. The "object" key occurs only among the items, so the find cannot hit the
    // "objects" list.
    const std::string dangling = "{\"object\": \"X2\", \"name\": \"x\", \"type\": 12}, ";
    fixed.erase(fixed.find(dangling), dangling.size());
    WriteBytes(repository, oneLine);
    EXPECT_EQ(runner->Run({L"fix", repository}).status, 0u);
    EXPECT_EQ(ReadBytes(repository), fixed);
    EXPECT_EQ(runner->Run({L"undo", repository}).status, 1u);
    EXPECT_EQ(ReadBytes(repository), oneLine);
}

TEST_F(VetroFileNames, AKillEitherSideOfTheReplaceLeavesTheOldContentOrTheNew) {
    // The three points stop a run just before the new file takes the old one's place, just after
    // it, and halfway through writing the new content.
    for (const char* point : {"crash:before-replace", "crash:after-replace", "crash:rewrite-half"}) {
        SCOPED_TRACE(point);
        // Each pass starts from the full repository and no journal, since the pass before ended
        // with a fixed file.
        WriteBytes(repository, text);
        ASSERT_TRUE(RunShell("rm -f sales.json.journal", directory));
        EXPECT_EQ(runner->Run({L"fix", repository}, point).status, kCrashed);
        ASSERT_TRUE(Exists(repository));
        const std::vector<std::wstring> items = ItemsOfText(ReadBytes(repository));
        // Either all 20 items or the 16 sound ones; a list in between would mean a half-written
        // file had been put in place.
        EXPECT_TRUE(items == ItemsOfText(text) || items == sound);
        // The next run finishes the job from either.
        EXPECT_EQ(runner->Run({L"fix", repository}).status, 0u);
        EXPECT_EQ(ItemsOfText(ReadBytes(repository)), sound);
        // A killed run cannot clear up its staging file, so after the second run none may be left,
        // whichever run made it.
        for (const std::wstring& name : DirectoryNames(directory))
            EXPECT_EQ(name.find(L".vetro-tmp"), std::wstring::npos);
    }
}

// A file vetro cannot open is told by what is wrong with it, before its journal is looked
// for (which would fail too, and blame the journal), and nothing is written.
TEST_F(VetroFileNames, AFileThatCannotBeOpenedIsToldByWhatIsWrongWithIt) {
    const std::string part(300, 'p');
    ASSERT_TRUE(RunShell("if [ $(id -u) = 0 ]; then touch root.mark; fi", directory));
    const bool root = Exists(directory + L"\\root.mark");
    std::string deep;
    for (int i = 0; i < 22; ++i) deep += std::string(200, 'q') + "/";
    // Its Unix path: the folder's, on drive Z:, the Unix root.
    const size_t deepBytes = text::ToUtf8(directory).size() - (directory[1] == L':' ? 2 : 0) + 1 + deep.size() +
                             std::strlen("sales.json");
    struct Case {
        std::string setup;
        std::string given;
        std::string told;
    } cases[] = {
        {"cp sales.json aux.json", "aux.json",
         "Cannot read aux.json: Windows keeps the name AUX for a device, with any extension, so no Windows program can "
         "open a file of that name; nothing was done. Rename the file, then run again"},
        {"cp sales.json CON", "CON",
         "Cannot read CON: Windows keeps the name CON for a device, with any extension, so no Windows program can open a "
         "file of that name; nothing was done. Rename the file, then run again"},
        {"cp sales.json 'a*b.json'", "a*b.json",
         "Cannot read a*b.json: the name holds \"*\", which no Windows file name can hold (\\ / : * ? \" < > | and the "
         "control characters), so no Windows program can open it; nothing was done. Rename the file, then run again"},
        {"true", part + "/sales.json",
         "Cannot read " + part + "/sales.json: the name \"pppppppppppppppppppp...\" on its path is 300 characters long, "
         "more than the 255 a file or folder name may have, so there is no such file; nothing was done. Check the path, "
         "then run again"},
        // 22 folders of 200 characters: more than the 4096 bytes of a Unix path, made a step at a
        // time (a shell's cd takes no such path).
        {"d=$(pwd) perl -e 'for (1..22) { mkdir(q(q) x 200) or die; chdir(q(q) x 200) or die } "
         "exec(q(cp), $ENV{d} . q(/sales.json), q(.))'",
         deep + "sales.json",
         "Cannot read " + deep + "sales.json: its full path is " + std::to_string(deepBytes) + " bytes long, more than the "
         "4095 a path may have on the Unix system under Wine; nothing was done. Move the file to a shorter path, then run "
         "again"},
        {"ln -s nowhere.json dangling.json", "dangling.json", "Cannot read dangling.json: File not found"},
        {"ln -s loop.json loop.json", "loop.json",
         "Cannot read loop.json: it is a symbolic link that leads round in a loop (or through too many links) and never to "
         "a file; nothing was done. Point the link at a file, then run again"},
        // Root reads every folder: the case shows only for another user.
        {"mkdir closed && cp sales.json closed/ && chmod 000 closed", root ? std::string() : "closed/sales.json",
         "Cannot read closed/sales.json: access denied: this user may not read the file, or may not open a folder on its "
         "path; nothing was done. Let this user read it (its permissions and its folders'), then run again"},
    };
    for (const Case& c : cases) {
        if (c.given.empty()) continue;
        SCOPED_TRACE(c.given);
        ASSERT_TRUE(RunShell(c.setup, directory));
        for (const wchar_t* command : {L"scan", L"fix", L"undo"}) {
            VetroRun run = runner->Run({command, text::FromUtf8(c.given)});
            EXPECT_EQ(run.status, 2u) << run.err;
            EXPECT_THAT(run.err, HasSubstr("vetro: " + c.told + "\n"));
            EXPECT_THAT(run.err, Not(HasSubstr("journal")));
        }
        EXPECT_TRUE(RunShell("! ls -a | grep -q journal", directory));
        ASSERT_TRUE(RunShell("chmod -R u+rwx . && rm -rf aux.json CON 'a*b.json' dangling.json loop.json closed qqqqq*", directory));
    }
    EXPECT_TRUE(ReadBytes(repository) == text);
}

// A fix that cannot write the journal says why, and that a scan reads the file without
// writing: a journal this user may not write (root may: then it is not tried), and a
// read-only file system (a bind mount, where one can be made here; Wine gives the file
// system's EROFS as access denied).
TEST_F(VetroFileNames, AFixThatCannotWriteTheJournalSaysWhyAndAScanStillReads) {
    const std::string told = ": this user may not write it or its folder, or the file system there is mounted read-only; "
                             "nothing was done, and the file is kept as it is (vetro scan ";
    ASSERT_TRUE(RunShell("mkdir src ro && cp sales.json src/ && if [ $(id -u) = 0 ]; then touch root.mark; fi && "
                         "{ { mount --bind src ro && mount -o remount,ro,bind ro; } 2>/dev/null || touch no.mount; }",
                         directory));
    const bool root = Exists(directory + L"\\root.mark"), mounted = !Exists(directory + L"\\no.mount");
    if (!root) {
        EXPECT_EQ(runner->Run({L"fix", L"sales.json"}).status, 0u);
        EXPECT_EQ(runner->Run({L"undo", L"sales.json"}).status, 1u);
        const std::string journalText = ReadBytes(journal);
        ASSERT_TRUE(RunShell("chmod a-w sales.json.journal", directory));
        VetroRun fix = runner->Run({L"fix", L"sales.json"});
        EXPECT_EQ(fix.status, 2u) << fix.err;
        EXPECT_THAT(fix.err, HasSubstr("vetro: Cannot write the journal sales.json.journal of sales.json" + told +
                                       "sales.json reads it without writing). Let this user write there, or copy the file "
                                       "to a place that can be written, then run again"));
        EXPECT_EQ(runner->Run({L"scan", L"sales.json"}).status, 1u);
        EXPECT_TRUE(ReadBytes(repository) == text);
        EXPECT_TRUE(ReadBytes(journal) == journalText);
    }
    if (!mounted) {
        std::printf("no read-only bind mount can be made here: the read-only file system is not tried\n");
        return;
    }
    VetroRun readOnly = runner->Run({L"fix", L"ro/sales.json"});
    VetroRun scan = runner->Run({L"scan", L"ro/sales.json"});
    EXPECT_TRUE(RunShell("umount ro", directory));
    EXPECT_EQ(readOnly.status, 2u) << readOnly.err;
    EXPECT_THAT(readOnly.err, HasSubstr("vetro: Cannot write the journal ro/sales.json.journal of ro/sales.json" + told +
                                        "ro/sales.json reads it without writing)"));
    EXPECT_EQ(scan.status, 1u) << scan.err;
    EXPECT_TRUE(ReadBytes(directory + L"\\src\\sales.json") == text);
    EXPECT_FALSE(Exists(directory + L"\\src\\sales.json.journal"));
}

// A journal line never ends (3 GB of a sparse file, costing no disk): reading stops once
// the line passes the longest a line may be, and says so; nothing is appended.
TEST_F(VetroFileNames, AJournalLineThatNeverEndsIsRefusedOnceItPassesTheLongestALineMayBe) {
    EXPECT_EQ(runner->Run({L"fix", L"sales.json"}).status, 0u);
    const size_t records = Lines(ReadBytes(journal)).size();
    for (const size_t line : {records + 1, size_t(1)}) {
        SCOPED_TRACE(line);
        if (line == 1) {
            ASSERT_TRUE(RunShell("rm sales.json.journal", directory));
        }
        ASSERT_TRUE(RunShell("truncate -s 3G sales.json.journal", directory));
        for (const wchar_t* command : {L"scan", L"fix"}) {
            VetroRun run = runner->Run({command, L"sales.json"});
            EXPECT_EQ(run.status, 2u) << run.err;
            EXPECT_THAT(run.err, HasSubstr("vetro: The journal sales.json.journal is damaged: line " + std::to_string(line) +
                                           " is not a record (it runs on for more than 16777216 bytes without a line end, "
                                           "longer than any record); nothing was done"));
        }
        EXPECT_TRUE(RunShell("test $(stat -c %s sales.json.journal) = 3221225472", directory));
    }
}

TEST_F(VetroFileNames, AFileSizeLimitWithItsSignalIgnoredEndsTheFixAsAFullDiskDoes) {
    // Wine installs no handler for SIGXFSZ and a Windows program cannot: left at its
    // default, the limit kills the process (status 153) wherever it writes. Ignored by the
    // shell that starts vetro, the write fails and the run ends as on a full disk, the
    // removals saved kept for the next run: a journal line cut short at the limit, and a
    // staged file whose next write starts at the limit (EFBIG, which Wine gives as a
    // "General failure").
    struct Case {
        size_t every;  // one item in `every` dangling
        int limitKiB;
        std::string told;
    } cases[] = {
        {5, 200, "Cannot write the journal sales.json.journal: disk full"},
        {600, 100, "Cannot write sales.json (disk full (or a limit on the size of a file, as ulimit -f sets, reached)): the "
                   "5 changes are saved in its journal sales.json.journal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told);
        ASSERT_TRUE(RunShell("rm -f sales.json.journal", directory));
        std::vector<size_t> dangling;
        for (size_t n = 3; n <= 3000; n += c.every) dangling.push_back(n);
        text = ManyItemsText(3000, dangling);
        WriteBytes(repository, text);
        // The limit is on files: the run's output goes to a pipe and to /dev/null.
        ASSERT_TRUE(RunShell("trap '' XFSZ; ulimit -f " + std::to_string(c.limitKiB) +
                                 "; { wine $VETRO_EXE fix sales.json 2>&1 >/dev/null; echo $? > limited.status; } | tail -n 2 > "
                                 "limited.err",
                             directory));
        EXPECT_EQ(ReadBytes(directory + L"\\limited.status"), "2\n") << ReadBytes(directory + L"\\limited.err");
        EXPECT_THAT(ReadBytes(directory + L"\\limited.err"), HasSubstr(c.told));
        EXPECT_TRUE(ReadBytes(repository) == text);
        VetroRun fix = runner->Run({L"fix", repository});
        EXPECT_EQ(fix.status, 0u) << fix.out << fix.err;
        const std::vector<std::wstring> items = ItemsOfText(ReadBytes(repository));
        EXPECT_EQ(items.size(), 3000u - dangling.size());
        EXPECT_TRUE(std::none_of(items.begin(), items.end(),
                                 [&](const std::wstring& id) { return std::stoul(id.substr(1)) % c.every == 3; }));
    }
}

}  // namespace
}  // namespace plov::testing

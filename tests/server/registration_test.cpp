// What registering the server writes into the class registrations: exactly the keys of
// its classes, its type library and its default interfaces, compared with the state saved
// before registration (PLOV_REGISTRY_BASELINE). And the registration of the stand-in
// libraries (PLOV_REGISTER_TYPELIBS, PLOV_STANDIN_TLB), which leaves another file's
// registration alone.
#include "com_fixture.h"
#include "expected_layout.h"
#include "program_run.h"
#include "registry_snapshot.h"
#include "server_file.h"

#include <gmock/gmock.h>

namespace plov::testing {
namespace {

using ::testing::IsEmpty;

// A null name reads the key's default value. Any failure, such as an absent key, a number instead
// of text or a text longer than the buffer, comes back as "<missing>", so the callers' comparisons
// report it as a mismatch and it cannot pass for an empty value.
std::wstring RegisteredText(const std::wstring& key, const wchar_t* name = nullptr) {
    wchar_t value[MAX_PATH * 2] = {};
    DWORD size = sizeof value;
    LSTATUS status = RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size);
    return status == ERROR_SUCCESS ? value : L"<missing>";
}

// Works on its own copy, so the caller's text stays as it was. The length is passed explicitly and
// does not change, which keeps the positions of backslashes and brackets in snapshot lines.
std::wstring UpperCase(std::wstring text) {
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// The path the classes were registered with, once it is known to be the built server's.
std::wstring RegisteredServerPath() {
    // One class stands for the rest here; the tests compare the other registrations with the text
    // it returns.
    std::wstring registered =
        RegisteredText(L"CLSID\\" + GuidText(ExpectedClasses()[1].clsid) + L"\\InprocServer32");
    // The path is compared without regard to case, but the registered spelling is what is
    // returned, so later comparisons with it can be exact. EXPECT is needed because gtest's ASSERT
    // macros only work in functions returning void.
    EXPECT_TRUE(SamePath(registered, ServerPath())) << Narrow(registered) << " vs " << Narrow(ServerPath());
    return registered;
}

// Follows the registration in both directions: the ProgID leads to the CLSID, and the CLSID key
// leads back to the same ProgID.
TEST(Registration, WritesPerClassItsProgIdAndClassKeys) {
    const std::wstring server = RegisteredServerPath();
    const std::wstring libid = GuidText(kLibraryId);
    for (const ExpectedClass& expected : ExpectedClasses()) {
        SCOPED_TRACE(Narrow(expected.className));
        const std::wstring progId = std::wstring(L"PLOV204618.") + expected.className;
        const std::wstring classKey = L"CLSID\\" + GuidText(expected.clsid);
        EXPECT_EQ(RegisteredText(progId + L"\\CLSID"), GuidText(expected.clsid));
        EXPECT_EQ(RegisteredText(classKey + L"\\ProgID"), progId);
        EXPECT_EQ(RegisteredText(classKey + L"\\InprocServer32"), server);
        EXPECT_EQ(RegisteredText(classKey + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
        EXPECT_EQ(RegisteredText(classKey + L"\\TypeLib"), libid);
    }
}

TEST(Registration, RegistersTheTypeLibraryAtTheServersPathWithItsInterfaces) {
    const std::wstring server = RegisteredServerPath();
    Bstr path;
    // Asks for version 1.0 with the neutral locale 0, the same numbers the type library tests load
    // it by.
    ASSERT_EQ(QueryPathOfRegTypeLib(kLibraryId, 1, 0, 0, path.out()), S_OK);
    EXPECT_TRUE(SamePath(path.str(), server)) << Narrow(path.str());
    for (const ExpectedClass& expected : ExpectedClasses()) {
        // The interface key's default value is the interface's name, and its TypeLib subkey leads
        // back to the library.
        const std::wstring key = L"Interface\\" + GuidText(expected.iid);
        EXPECT_EQ(RegisteredText(key), expected.interfaceName);
        EXPECT_EQ(RegisteredText(key + L"\\TypeLib"), GuidText(kLibraryId));
    }
}

TEST(Registration, AddsItsOwnKeysAndTouchesNothingElse) {
    wchar_t baselineFile[MAX_PATH];
    ASSERT_TRUE(GetEnvironmentVariableW(L"PLOV_REGISTRY_BASELINE", baselineFile, MAX_PATH));
    // The baseline is only useful if it was taken before the server was registered. Taken
    // afterwards, it would hold the server's keys already, and the check for leftover expected
    // lines at the end would fail.
    std::vector<std::wstring> differences = Differences(LoadSnapshot(baselineFile), SnapshotClassRegistrations());

    const std::wstring server = RegisteredServerPath();
    // Each line is removed once it is found among the differences, so whatever remains at the end
    // was not added by the registration.
    std::set<std::wstring> expectedLines;
    // Key names are compared as the registry does, ignoring case; so are the values here.
    std::vector<std::wstring> ownTrees = {UpperCase(L"TypeLib\\" + GuidText(kLibraryId))};
    for (const ExpectedClass& expected : ExpectedClasses()) {
        const std::wstring progId = std::wstring(L"PLOV204618.") + expected.className;
        const std::wstring classKey = L"CLSID\\" + GuidText(expected.clsid);
        // These lines have the form the snapshot writes: the path, the value name in brackets, the
        // type and the data. "[]" is the default value and type 1 is REG_SZ, so a ProgID of P
        // gives "...\ProgID\[]=1:P".
        for (const std::wstring& line : {
                 progId, progId + L"\\CLSID", progId + L"\\CLSID\\[]=1:" + GuidText(expected.clsid),
                 classKey, classKey + L"\\ProgID", classKey + L"\\ProgID\\[]=1:" + progId,
                 classKey + L"\\InprocServer32", classKey + L"\\InprocServer32\\[]=1:" + server,
                 classKey + L"\\InprocServer32\\[ThreadingModel]=1:Apartment",
                 classKey + L"\\TypeLib", classKey + L"\\TypeLib\\[]=1:" + GuidText(kLibraryId)}) {
            expectedLines.insert(UpperCase(line));
        }
        // Interface and type library keys are accepted as whole trees, whatever subkeys and values
        // they hold, whereas the class and ProgID keys must match line by line.
        ownTrees.push_back(UpperCase(L"Interface\\" + GuidText(expected.iid)));
    }

    std::vector<std::wstring> unexpected;
    for (const std::wstring& difference : differences) {
        // "+ HKLM\<path>": the key path below the registrations' root.
        const bool added = difference.rfind(L"+ ", 0) == 0;
        // For "+ HKLM\CLSID\{...}" this drops the two characters of the sign, and the next step
        // drops everything up to the first backslash, leaving "CLSID\{...}" in upper case. The
        // root is lost, so HKLM and HKCU count alike.
        std::wstring line = difference.substr(2);
        line = UpperCase(line.substr(line.find(L'\\') + 1));
        // erase returns 0 the second time, so the same class line found under both HKLM and HKCU
        // is reported as unexpected once.
        bool own = expectedLines.erase(line) > 0;
        for (const std::wstring& tree : ownTrees) {
            // The backslash after the tree keeps a sibling whose name merely starts with the same
            // characters from counting as part of it.
            own = own || line == tree || line.rfind(tree + L"\\", 0) == 0;
        }
        // A removed line is always reported, even one inside the server's own trees: registering
        // may add but not take away or replace.
        if (!added || !own) unexpected.push_back(difference);
    }
    EXPECT_THAT(unexpected, IsEmpty());
    EXPECT_THAT(expectedLines, IsEmpty()) << "registered keys that were already there or are missing";
}

TEST(StandInRegistration, LeavesAnotherFilesRegistrationAlone) {
    const std::wstring tool = EnvironmentValue(L"PLOV_REGISTER_TYPELIBS");
    const std::wstring standIn = EnvironmentValue(L"PLOV_STANDIN_TLB");
    // Without both variables the test fails instead of being skipped.
    ASSERT_FALSE(tool.empty() || standIn.empty());
    const GUID hostLibrary = {0x9E7AC44D, 0xE3A2, 0x4489, {0xAB, 0xEE, 0x31, 0x34, 0x4E, 0xA9, 0xFB, 0xAC}};
    Bstr registered;
    // The path registered now is the reference for the comparison after the refused run.
    ASSERT_EQ(QueryPathOfRegTypeLib(hostLibrary, 1, 0, 0, registered.out()), S_OK);

    // The same library (LIBID and version) in another file, as another installation has it.
    wchar_t temporary[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temporary), 0u);
    const std::wstring directory = std::wstring(temporary) + L"plov204618_other";
    // The result is ignored because the directory may remain from an earlier run. If it could not
    // be made at all, the copy below fails and stops the test.
    CreateDirectoryW(directory.c_str(), nullptr);
    const std::wstring other = directory + L"\\vetro_test.tlb";
    ASSERT_TRUE(CopyFileW(standIn.c_str(), other.c_str(), FALSE));

    // The copy has the same library identity but another path, which the tool must refuse with
    // status 1 and a message, leaving the registered path unchanged.
    ProgramRun refused = RunProgram(tool, {other});
    EXPECT_EQ(refused.status, 1u);
    EXPECT_NE(refused.output.find("is already registered for"), std::string::npos) << refused.output;
    Bstr afterwards;
    ASSERT_EQ(QueryPathOfRegTypeLib(hostLibrary, 1, 0, 0, afterwards.out()), S_OK);
    EXPECT_EQ(afterwards.str(), registered.str());

    // Its own file it registers again.
    EXPECT_EQ(RunProgram(tool, {standIn}).status, 0u);
    // The file goes first because RemoveDirectoryW only removes an empty directory.
    DeleteFileW(other.c_str());
    RemoveDirectoryW(directory.c_str());
}

}  // namespace
}  // namespace plov::testing

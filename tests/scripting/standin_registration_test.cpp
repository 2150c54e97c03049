// Registering the stand-in server in the prefix: what it writes, that unregistering takes
// all of it away and only what names this file, and that another server's registration of
// one of its names is left alone, with nothing written and a message naming the conflict.
#include "com_fixture.h"
#include "registry_snapshot.h"
#include "standin_server.h"

#include <gmock/gmock.h>

#include <optional>

namespace plov::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Registry key names ignore case, so paths are brought to one case before they are compared. The
// text is taken by value and changed in place.
std::wstring UpperCase(std::wstring text) {
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// A null name writes the key's default value, and missing parent keys are created on the way. The
// fatal assertion returns only from this helper, so the caller goes on after a failure.
void SetRegisteredText(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminating null: a value of 3 characters is written
    // as (3 + 1) * 2 = 8 bytes.
    RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(opened);
}

// Another server's registration, there for one case: the value is written, and the whole
// tree it lives in is removed afterwards.
class ForeignRegistration {
public:
    // The tree is given apart from the key because writing the key also creates its parents. For
    // CLSID\{...}\InprocServer32 the tree is CLSID\{...}; removing only the last key would leave
    // the one above it behind.
    ForeignRegistration(std::wstring tree, const std::wstring& key, const wchar_t* name, const std::wstring& value)
        : m_tree(std::move(tree)) {
        SetRegisteredText(key, name, value);
    }
    // A copy would remove the tree when it is destroyed, while the original still relies on it.
    ForeignRegistration(const ForeignRegistration&) = delete;
    ForeignRegistration& operator=(const ForeignRegistration&) = delete;
    // Runs on an early return from a fatal assertion too, so the entry does not outlive the test.
    ~ForeignRegistration() { RegDeleteTreeW(HKEY_CLASSES_ROOT, m_tree.c_str()); }

private:
    std::wstring m_tree;
};

class StandInRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(StandInServerPath().empty() || RegisterToolPath().empty())
            << "STANDIN_SERVER_DLL and STANDIN_REGISTER name the server and the tool";
        // Taken before the test writes anything; both the tests and TearDown compare with it.
        m_baseline = SnapshotClassRegistrations();
    }
    // Every case leaves the class registrations as it found them.
    void TearDown() override {
        // Unregisters even when the test already has or never registered, so a test that stops
        // halfway leaves no entries for the next one. Foreign entries held in a test's locals are
        // gone by this time.
        RunRegisterTool({L"/u", StandInServerPath()});
        EXPECT_THAT(Differences(m_baseline, SnapshotClassRegistrations()), IsEmpty());
    }

    RegistrySnapshot m_baseline;
};

TEST_F(StandInRegistration, WritesEveryServedClassAndEmbeddedLibraryForThisFile) {
    ProgramRun registered = RunRegisterTool({StandInServerPath()});
    ASSERT_EQ(registered.status, 0u) << registered.output;
    const std::wstring server = StandInServerPath();

    for (const ExpectedServedClass& expected : ExpectedServedClasses()) {
        SCOPED_TRACE(Narrow(expected.progId));
        const std::wstring classKey = std::wstring(L"CLSID\\") + expected.clsid;
        EXPECT_EQ(RegisteredText(std::wstring(expected.progId) + L"\\CLSID"), expected.clsid);
        EXPECT_EQ(RegisteredText(classKey + L"\\ProgID"), expected.progId);
        EXPECT_TRUE(SamePath(RegisteredText(classKey + L"\\InprocServer32"), server))
            << Narrow(RegisteredText(classKey + L"\\InprocServer32"));
        EXPECT_EQ(RegisteredText(classKey + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
        // RegisteredText gives "<missing>" for a value that is not there, so a class without a
        // type library must have no TypeLib key at all.
        EXPECT_EQ(RegisteredText(classKey + L"\\TypeLib"), expected.libid ? expected.libid : L"<missing>");
    }
    for (const ExpectedLibrary& expected : ExpectedLibraries()) {
        SCOPED_TRACE(Narrow(expected.name));
        GUID libid;
        ASSERT_EQ(CLSIDFromString(expected.libid, &libid), S_OK);
        Bstr path;
        // Asks the system for the path instead of reading the key, so the entry must also be one
        // that COM itself can resolve.
        ASSERT_EQ(QueryPathOfRegTypeLib(libid, expected.major, expected.minor, 0, path.out()), S_OK);
        EXPECT_TRUE(SamePath(path.str(), LibraryPath(expected))) << Narrow(path.str());
        const std::wstring interfaceKey = std::wstring(L"Interface\\") + expected.interfaceId;
        EXPECT_EQ(RegisteredText(interfaceKey + L"\\TypeLib"), expected.libid);
        EXPECT_EQ(RegisteredText(interfaceKey + L"\\ProxyStubClsid32"), expected.proxyStub);
    }

    // Nothing but keys of its own names was added, and nothing else changed.
    std::vector<std::wstring> ownTrees;
    for (const ExpectedServedClass& expected : ExpectedServedClasses()) {
        ownTrees.push_back(UpperCase(expected.progId));
        ownTrees.push_back(UpperCase(std::wstring(L"CLSID\\") + expected.clsid));
    }
    for (const ExpectedLibrary& expected : ExpectedLibraries()) ownTrees.push_back(UpperCase(std::wstring(L"TypeLib\\") + expected.libid));
    std::vector<std::wstring> unexpected;
    for (const std::wstring& difference : Differences(m_baseline, SnapshotClassRegistrations())) {
        // Drops the two-character mark, then everything up to the first backslash, which leaves a
        // path that can be compared with the trees above.
        std::wstring line = difference.substr(2);
        line = UpperCase(line.substr(line.find(L'\\') + 1));
        bool own = false;
        // A path belongs to a tree if it is the tree's root or goes on with a backslash. A bare
        // prefix test would let VETROSTANDIN.TESTLOGX pass as part of VETROSTANDIN.TESTLOG.
        for (const std::wstring& tree : ownTrees) own = own || line == tree || line.rfind(tree + L"\\", 0) == 0;
        // An interface key belongs to it when it names one of its libraries.
        if (line.rfind(L"INTERFACE\\{", 0) == 0) {
            // "INTERFACE\" has 10 characters and a GUID in braces 38, so the first 48 are the
            // interface's own key, whichever of its subkeys the line is about. The lookup works
            // only while the server is still registered.
            std::wstring owner = UpperCase(RegisteredText(line.substr(0, 48) + L"\\TypeLib"));
            for (const ExpectedLibrary& expected : ExpectedLibraries()) own = own || owner == UpperCase(expected.libid);
        }
        // Only additions are allowed: a changed or removed value is reported even when it lies
        // under one of the server's own keys.
        if (difference.rfind(L"+ ", 0) != 0 || !own) unexpected.push_back(difference);
    }
    EXPECT_THAT(unexpected, IsEmpty());

    // Registering again is no conflict with itself; unregistering takes all of it away.
    ProgramRun again = RunRegisterTool({StandInServerPath()});
    EXPECT_EQ(again.status, 0u) << again.output;
    ProgramRun unregistered = RunRegisterTool({L"/u", StandInServerPath()});
    EXPECT_EQ(unregistered.status, 0u) << unregistered.output;
    EXPECT_THAT(Differences(m_baseline, SnapshotClassRegistrations()), IsEmpty());
}

TEST_F(StandInRegistration, LeavesAnotherServersRegistrationAloneWritesNothingAndNamesTheConflict) {
    const std::wstring logging = L"{038A0641-B790-11D1-8EB8-00A024D1C47F}";
    const std::wstring hostCollection = L"{68E06071-86BF-4CF6-90D4-A70522F3F4E2}";
    const std::wstring vetroTest = L"{9E7AC44D-E3A2-4489-ABEE-31344EA9FBAC}";
    const std::wstring test = L"{74E22B77-5F33-4953-A318-5CEAC38083EF}";
    const std::wstring otherClass = L"{D1A3C0DE-0000-4000-8000-000000000001}";
    const std::wstring otherLibrary = L"{D1A3C0DE-0000-4000-8000-000000000002}";
    // Each case plants value at key and names in tree what has to be removed afterwards; a null
    // valueName means the default value.
    struct Case {
        const char* what;
        std::wstring tree;
        std::wstring key;
        const wchar_t* valueName;
        std::wstring value;
        std::string message;
        // The number follows the kind of conflict: 0x80040201 for a class or a ProgID, 0x80040200
        // for a type library or an interface.
        std::string number;
    } cases[] = {
        {"another file under one of its CLSIDs", L"CLSID\\" + logging, L"CLSID\\" + logging + L"\\InprocServer32",
         nullptr, L"C:\\Program Files\\Brantel\\Logging.dll",
         "The class LoggingService " + Narrow(logging) + " is already served by C:\\Program Files\\Brantel\\Logging.dll.",
         "0x80040201"},
        {"a program under one of its CLSIDs", L"CLSID\\" + hostCollection, L"CLSID\\" + hostCollection + L"\\LocalServer32",
         nullptr, L"C:\\Vetro\\Vetro.exe",
         "The class HostCollection " + Narrow(hostCollection) + " is already served by the program C:\\Vetro\\Vetro.exe.",
         "0x80040201"},
        {"one of its ProgIDs naming another CLSID", L"VetroStandIn.Repository", L"VetroStandIn.Repository\\CLSID", nullptr,
         otherClass, "The ProgID VetroStandIn.Repository already names the class " + Narrow(otherClass) + ".", "0x80040201"},
        {"one of its LIBIDs at another path", L"TypeLib\\" + vetroTest, L"TypeLib\\" + vetroTest + L"\\1.0\\0\\win32",
         nullptr, L"C:\\Vetro\\VetroTest.tlb",
         "The type library VetroTest " + Narrow(vetroTest) + " 1.0 is already registered for C:\\Vetro\\VetroTest.tlb.",
         "0x80040200"},
        {"one of its interfaces registered for another library", L"Interface\\" + test,
         L"Interface\\" + test + L"\\TypeLib", nullptr, otherLibrary,
         "The interface ITest " + Narrow(test) + " is already registered for the type library " + Narrow(otherLibrary) + ".",
         "0x80040200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lives for one pass of the loop, so each case meets exactly one conflict.
        ForeignRegistration other(c.tree, c.key, c.valueName, c.value);
        // Taken after the foreign entry is written, so an empty difference later means that the
        // refused registration neither added anything nor touched that entry.
        const RegistrySnapshot before = SnapshotClassRegistrations();

        ProgramRun refused = RunRegisterTool({StandInServerPath()});
        EXPECT_EQ(refused.status, 1u);
        EXPECT_THAT(refused.output, HasSubstr("is not registered: it does not replace another server's registration."));
        EXPECT_THAT(refused.output, HasSubstr(c.message));
        EXPECT_THAT(refused.output, HasSubstr("(" + c.number + ")"));
        EXPECT_THAT(Differences(before, SnapshotClassRegistrations()), IsEmpty());
        EXPECT_EQ(RegisteredText(c.key, c.valueName), c.value);
    }
}

TEST_F(StandInRegistration, Regsvr32FailsOnAConflictAndWritesNothingEither) {
    const std::wstring messaging = L"{72C25073-BA90-11D1-8EB8-00A024D1C47F}";
    ForeignRegistration other(L"CLSID\\" + messaging, L"CLSID\\" + messaging + L"\\InprocServer32", nullptr,
                              L"C:\\Brantel\\Messaging.dll");
    const RegistrySnapshot before = SnapshotClassRegistrations();
    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    // With /s regsvr32 shows no message box, which would otherwise wait for someone to close it.
    ProgramRun run = RunProgram(std::wstring(system) + L"\\regsvr32.exe", {L"/s", StandInServerPath()});
    EXPECT_NE(run.status, 0u);
    // A status of -1 stands for a program that did not start. As a DWORD it is nonzero and would
    // pass the check above, so it is ruled out separately.
    EXPECT_NE(run.status, static_cast<DWORD>(-1)) << "regsvr32 did not start";
    EXPECT_THAT(Differences(before, SnapshotClassRegistrations()), IsEmpty());
}

TEST_F(StandInRegistration, UnregisteringLeavesWhatAnotherFileHasTakenOver) {
    ProgramRun registered = RunRegisterTool({StandInServerPath()});
    ASSERT_EQ(registered.status, 0u) << registered.output;
    // Both entries are picked by position, so reordering the lists changes what is tested. The
    // loop below compares addresses, so the function has to return the same list on each call.
    const ExpectedServedClass& taken = ExpectedServedClasses()[2];  // RegistryAccess
    const ExpectedLibrary& takenLibrary = ExpectedLibraries()[3];    // RegistryAccessLib
    const std::wstring classKey = std::wstring(L"CLSID\\") + taken.clsid;
    const std::wstring libraryKey = std::wstring(L"TypeLib\\") + takenLibrary.libid;
    const std::wstring interfaceKey = std::wstring(L"Interface\\") + takenLibrary.interfaceId;
    SetRegisteredText(classKey + L"\\InprocServer32", nullptr, L"C:\\Other\\Registry.dll");
    SetRegisteredText(libraryKey + L"\\1.0\\0\\win32", nullptr, L"C:\\Other\\Registry.tlb");

    ProgramRun unregistered = RunRegisterTool({L"/u", StandInServerPath()});
    // Leaving entries that now name another file is not an error, so the tool still reports
    // success.
    EXPECT_EQ(unregistered.status, 0u) << unregistered.output;
    EXPECT_EQ(RegisteredText(classKey + L"\\InprocServer32"), L"C:\\Other\\Registry.dll");
    // The ProgID and the interface entries hold no path of their own. They must stay because the
    // class and the library they point to now belong to the other file.
    EXPECT_EQ(RegisteredText(std::wstring(taken.progId) + L"\\CLSID"), taken.clsid);
    EXPECT_EQ(RegisteredText(libraryKey + L"\\1.0\\0\\win32"), L"C:\\Other\\Registry.tlb");
    EXPECT_EQ(RegisteredText(interfaceKey + L"\\TypeLib"), takenLibrary.libid);
    for (const ExpectedServedClass& expected : ExpectedServedClasses()) {
        if (&expected == &taken) continue;
        // Every other class must be gone, so one entry taken over does not stop the rest from
        // being removed.
        EXPECT_EQ(RegisteredText(std::wstring(L"CLSID\\") + expected.clsid + L"\\InprocServer32"), L"<missing>")
            << Narrow(expected.name);
    }
    // Unregistering no longer touches these entries, so the test removes them itself; otherwise
    // TearDown would find them as differences from the baseline.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, classKey.c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, taken.progId);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, libraryKey.c_str());
    for (const wchar_t* iid : {L"{7A9B9100-CD5A-11CF-8D29-444553540000}", L"{D0B71960-8124-11CF-BBE7-444553540000}",
                               L"{5C1ACDE0-8124-11CF-BBE7-444553540000}", L"{6E2D44E0-8124-11CF-BBE7-444553540000}"}) {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"Interface\\") + iid).c_str());
    }
}

// Needs no fixture or snapshot, since in none of these cases does the tool reach a registration
// function.
TEST(RegisterTool, ReportsUsageFilesItCannotLoadAndMissingEntryPoints) {
    // Each stage has its own status: 2 for wrong arguments, 3 for a file that does not load, 4 for
    // a missing entry point. kernel32.dll serves for the last because it loads by name alone and
    // exports neither function.
    struct Case {
        std::vector<std::wstring> arguments;
        DWORD status;
        std::string message;
    } cases[] = {
        {{}, 2, "usage: standin-register [/u] <dll>"},
        {{L"/x", L"a.dll"}, 2, "usage: standin-register [/u] <dll>"},
        {{L"Z:\\no\\such\\server.dll"}, 3, "standin-register: cannot load Z:\\no\\such\\server.dll"},
        {{L"kernel32.dll"}, 4, "kernel32.dll has no entry point DllRegisterServer"},
        {{L"/u", L"kernel32.dll"}, 4, "kernel32.dll has no entry point DllUnregisterServer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ProgramRun run = RunRegisterTool(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_THAT(run.output, HasSubstr(c.message));
    }
}

}  // namespace
}  // namespace plov::testing

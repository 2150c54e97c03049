// A registration that fails half-way leaves nothing behind: the server's own
// DllRegisterServer, run while the server is not registered, meets a key it cannot write
// under (a volatile key, below which the registry keeps no lasting key) among its classes
// and at its type library. Each time the call fails and the class registrations are as
// they were before it. An unregistration that cannot remove a key says so: regsvr32 /u
// meets a class key the registry refuses to delete.
#include "com_fixture.h"
#include "expected_layout.h"
#include "program_run.h"
#include "registry_snapshot.h"
#include "server_file.h"

#include <gmock/gmock.h>

#include <utility>

namespace plov::testing {
namespace {

using ::testing::IsEmpty;

// A key of the classes' registrations that takes no lasting subkeys; removed again with
// whatever is below it when it goes, if it is still there.
class VolatileKey {
public:
    explicit VolatileKey(std::wstring path) : m_path(std::move(path)) {
        HKEY key = nullptr;
        m_status = RegCreateKeyExW(HKEY_CLASSES_ROOT, m_path.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_WRITE,
                                   nullptr, &key, nullptr);
        if (m_status == ERROR_SUCCESS) RegCloseKey(key);
    }
    VolatileKey(const VolatileKey&) = delete;
    VolatileKey& operator=(const VolatileKey&) = delete;
    ~VolatileKey() { Remove(); }

    bool made() const noexcept { return m_status == ERROR_SUCCESS; }
    void Remove() { RegDeleteTreeW(HKEY_CLASSES_ROOT, m_path.c_str()); }

private:
    std::wstring m_path;
    LSTATUS m_status;
};

// The keys of the server's own that are in the registry: its type library's, and per class
// its ProgID, its class key and its default interface's.
std::vector<std::wstring> RegisteredServerKeys() {
    std::vector<std::wstring> ownKeys = {L"TypeLib\\" + GuidText(kLibraryId)};
    for (const ExpectedClass& expected : ExpectedClasses()) {
        ownKeys.push_back(std::wstring(L"PLOV204618.") + expected.className);
        ownKeys.push_back(L"CLSID\\" + GuidText(expected.clsid));
        ownKeys.push_back(L"Interface\\" + GuidText(expected.iid));
    }
    std::vector<std::wstring> found;
    for (const std::wstring& key : ownKeys) {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) continue;
        RegCloseKey(opened);
        found.push_back(key);
    }
    return found;
}

class Library {
public:
    explicit Library(const std::wstring& path) : m_module(LoadLibraryW(path.c_str())) {}
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library() {
        if (m_module) FreeLibrary(m_module);
    }
    HMODULE get() const noexcept { return m_module; }

private:
    HMODULE m_module;
};

TEST(RegistrationRollback, ARegistrationThatFailsHalfWayLeavesNothingBehind) {
    Library server(ServerPath());
    ASSERT_NE(server.get(), nullptr) << Narrow(ServerPath());
    using Export = HRESULT(STDAPICALLTYPE*)();
    auto exported = [&](const char* name) {
        return reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(server.get(), name)));
    };
    const Export registerServer = exported("DllRegisterServer");
    const Export unregisterServer = exported("DllUnregisterServer");
    ASSERT_TRUE(registerServer && unregisterServer);

    const std::vector<ExpectedClass>& classes = ExpectedClasses();
    // Nothing of the server is registered to start with: what a failed registration left
    // would otherwise hide among what was there before.
    ASSERT_THAT(RegisteredServerKeys(), IsEmpty()) << "left by an earlier registration";
    struct Case {
        const char* label;
        std::wstring lockedKey;
    };
    const Case cases[] = {
        {"at the last class, its ProgID written", L"CLSID\\" + GuidText(classes.back().clsid)},
        {"at the type library, every class written", L"TypeLib\\" + GuidText(kLibraryId)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const RegistrySnapshot before = SnapshotClassRegistrations();
        VolatileKey locked(c.lockedKey);
        ASSERT_TRUE(locked.made());

        HRESULT hr = registerServer();
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        locked.Remove();
        if (SUCCEEDED(hr)) unregisterServer();  // the key did not stop it: leave the registry as it was
        EXPECT_THAT(Differences(before, SnapshotClassRegistrations()), IsEmpty());
        EXPECT_THAT(RegisteredServerKeys(), IsEmpty());
        Bstr path;
        EXPECT_TRUE(FAILED(QueryPathOfRegTypeLib(kLibraryId, 1, 0, 0, path.out()))) << Narrow(path.str());
    }
}

// A registry link below a key of the server's, made to fail the removal of that key: the
// link leads to something that is no key, or to no key at all. Removing the key's tree
// fails at the link and leaves the key in place. Removed again, the link itself, when it goes.
class BrokenLink {
public:
    BrokenLink(const std::wstring& parent, const std::wstring& target) {
        HKEY parentKey = nullptr;
        m_status = RegOpenKeyExW(HKEY_CLASSES_ROOT, parent.c_str(), 0, KEY_CREATE_SUB_KEY, &parentKey);
        if (m_status != ERROR_SUCCESS) return;
        m_status = RegCreateKeyExW(parentKey, L"BrokenLink", 0, nullptr, REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE,
                                   KEY_ALL_ACCESS, nullptr, &m_link, nullptr);
        RegCloseKey(parentKey);
        if (m_status != ERROR_SUCCESS) return;
        m_status = RegSetValueExW(m_link, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target.c_str()),
                                  static_cast<DWORD>(target.size() * sizeof(wchar_t)));
    }
    BrokenLink(const BrokenLink&) = delete;
    BrokenLink& operator=(const BrokenLink&) = delete;
    ~BrokenLink() { Remove(); }

    bool made() const noexcept { return m_link && m_status == ERROR_SUCCESS; }
    // The link itself goes, not what it leads to: RegDelete* would follow it.
    void Remove() {
        if (!m_link) return;
        using DeleteKey = LONG(NTAPI*)(HANDLE);
        auto deleteKey = reinterpret_cast<DeleteKey>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey")));
        if (deleteKey) deleteKey(m_link);
        RegCloseKey(std::exchange(m_link, nullptr));
    }

private:
    HKEY m_link = nullptr;
    LSTATUS m_status = ERROR_INVALID_FUNCTION;
};

bool KeyExists(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

TEST(Unregistration, AClassKeyThatCannotBeRemovedFailsTheUnregistrationAndStays) {
    const std::wstring server = ServerPath();
    ASSERT_FALSE(server.empty());
    ASSERT_THAT(RegisteredServerKeys(), IsEmpty()) << "left by an earlier registration";
    const std::wstring classKey = L"CLSID\\" + GuidText(ExpectedClasses().front().clsid);
    struct Case {
        const char* label;
        const wchar_t* target;
    };
    const Case cases[] = {
        // RegDeleteTreeW gives ERROR_INVALID_HANDLE.
        {"a link to something that is no key", L"\\??\\C:"},
        // RegDeleteTreeW gives ERROR_FILE_NOT_FOUND, yet the key is still there.
        {"a link to no key", L"\\Registry\\Machine\\Software\\Classes\\PLOV204618.NoSuchKey"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(RunProgram(L"regsvr32.exe", {L"/s", server}).status, 0u);
        BrokenLink link(classKey, c.target);
        ASSERT_TRUE(link.made());

        ProgramRun refused = RunProgram(L"regsvr32.exe", {L"/u", L"/s", server});
        EXPECT_NE(refused.status, 0u) << refused.output;
        EXPECT_TRUE(KeyExists(classKey));

        link.Remove();
        EXPECT_EQ(RunProgram(L"regsvr32.exe", {L"/u", L"/s", server}).status, 0u);
        EXPECT_THAT(RegisteredServerKeys(), IsEmpty());
    }
}

}  // namespace
}  // namespace plov::testing

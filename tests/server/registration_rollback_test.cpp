// A registration that fails half-way leaves nothing behind: the server's own
// DllRegisterServer, run while the server is not registered, meets a key it cannot write
// under (a volatile key, below which the registry keeps no lasting key) among its classes
// and at its type library. Each time the call fails and the class registrations are as
// they were before it.
#include "com_fixture.h"
#include "expected_layout.h"
#include "registry_snapshot.h"
#include "server_file.h"

#include <gmock/gmock.h>

namespace vetro::testing {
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
    std::vector<std::wstring> ownKeys = {L"TypeLib\\" + GuidText(kLibraryId)};
    for (const ExpectedClass& expected : classes) {
        ownKeys.push_back(std::wstring(L"PLOV204618.") + expected.className);
        ownKeys.push_back(L"CLSID\\" + GuidText(expected.clsid));
        ownKeys.push_back(L"Interface\\" + GuidText(expected.iid));
    }
    auto registeredKeys = [&] {
        std::vector<std::wstring> found;
        for (const std::wstring& key : ownKeys) {
            HKEY opened = nullptr;
            if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) continue;
            RegCloseKey(opened);
            found.push_back(key);
        }
        return found;
    };
    ASSERT_THAT(registeredKeys(), IsEmpty()) << "left by an earlier registration";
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
        EXPECT_THAT(registeredKeys(), IsEmpty());
        Bstr path;
        EXPECT_TRUE(FAILED(QueryPathOfRegTypeLib(kLibraryId, 1, 0, 0, path.out()))) << Narrow(path.str());
    }
}

}  // namespace
}  // namespace vetro::testing

// The registry stand-in as a late-bound client sees it: keys by full path over the real
// registry, their default value, typed named values, subkeys, and its fault seams.
#include "com_fixture.h"
#include "late_binding.h"
#include "registry_standin.h"
#include "test_registry.h"

#include <gmock/gmock.h>

namespace plov::testing {
namespace {

using platform::FaultPlan;
using platform::RegistryAccessStandIn;

// The same key as kTestPath in the other notation: relative to a hive, as the Win32 helpers take
// it, where OpenKey takes a backslash, the root's name and then the path. Change both together, or
// a test arranges one key and opens another.
constexpr const wchar_t* kTestKey = L"SOFTWARE\\Brantel\\StandInTest";
constexpr const wchar_t* kTestPath = L"\\HKEY_CURRENT_USER\\SOFTWARE\\Brantel\\StandInTest";

class RegistryStandInTest : public ::testing::Test {
protected:
    // Clears the whole tree above the test key, not just the test key, so that leftovers of an
    // aborted run cannot decide a result. Whatever the account running the tests keeps under
    // kMakerKey in HKEY_CURRENT_USER is lost.
    void SetUp() override {
        DeleteTree(HKEY_CURRENT_USER, kMakerKey);
        access = MakeObject<RegistryAccessStandIn>(faults);
    }
    void TearDown() override { DeleteTree(HKEY_CURRENT_USER, kMakerKey); }

    // A borrowed pointer without a reference of its own; it is good while access holds the object.
    IDispatch* dispatch() { return static_cast<IDispatch*>(access.Get()); }
    // Goes through the name lookup, so a failure is raised as Failure; the tests that call
    // access->OpenKey directly get the HRESULT instead.
    Variant Open(const std::wstring& path) { return CallByName(dispatch(), L"OpenKey", {Variant(path.c_str()).get()}); }

    std::shared_ptr<FaultPlan> faults = std::make_shared<FaultPlan>();
    ComPtr<RegistryAccessStandIn> access;
};

TEST_F(RegistryStandInTest, ReadsAndWritesKeysByNameOverTheRealRegistry) {
    SetText(HKEY_CURRENT_USER, kTestKey, nullptr, L"7");
    SetText(HKEY_CURRENT_USER, kTestKey, L"Name", L"MSGFILEA.DLL");
    SetNumber(HKEY_CURRENT_USER, kTestKey, L"Number", 1031);

    Variant key = Open(kTestPath);
    ComPtr<IDispatch> keyObject = DispatchOf(key.get());
    EXPECT_EQ(ToBstr(CallByName(keyObject.Get(), L"DefaultValue").get()).str(), L"7");

    ComPtr<IDispatch> values = DispatchOf(CallByName(keyObject.Get(), L"Values").get());
    // Item gives an object, not the value itself; the value is read from its default member,
    // DISPID_VALUE. The variant's type follows the registry type: REG_SZ arrives as VT_BSTR,
    // REG_DWORD as VT_I4.
    Variant text = InvokeMember(DispatchOf(CallByName(values.Get(), L"Item", {Variant(L"Name").get()}).get()).Get(),
                                DISPID_VALUE, DISPATCH_PROPERTYGET);
    EXPECT_EQ(text.vt(), VT_BSTR);
    EXPECT_EQ(ToBstr(text.get()).str(), L"MSGFILEA.DLL");
    Variant number = InvokeMember(DispatchOf(CallByName(values.Get(), L"Item", {Variant(L"Number").get()}).get()).Get(),
                                  DISPID_VALUE, DISPATCH_PROPERTYGET);
    EXPECT_EQ(number.vt(), VT_I4);
    EXPECT_EQ(ToLong(number.get()), 1031);

    InvokeMember(keyObject.Get(), MemberId(keyObject.Get(), L"DefaultValue"), DISPATCH_PROPERTYPUT,
                 {Variant(L"8").get()});
    // Read back with Win32 rather than through the object, which shows that the put reached the
    // registry.
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kTestKey), L"8");

    ComPtr<IDispatch> subKeys = DispatchOf(CallByName(keyObject.Get(), L"SubKeys").get());
    CallByName(subKeys.Get(), L"Add", {Variant(L"Child").get()});
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, std::wstring(kTestKey) + L"\\Child"));
}

TEST_F(RegistryStandInTest, AnUnsetDefaultValueReadsAsEmptyText) {
    CreateKey(HKEY_CURRENT_USER, kTestKey);
    ComPtr<RegistryKey> key;
    ASSERT_EQ(access->OpenKey(Bstr(kTestPath).get(), key.GetAddressOf()), S_OK);
    Bstr value;
    EXPECT_EQ(key->get_DefaultValue(value.out()), S_OK);
    EXPECT_EQ(value.str(), L"");
}

TEST_F(RegistryStandInTest, MissingKeysAndValuesFail) {
    CreateKey(HKEY_CURRENT_USER, kTestKey);
    const HRESULT notFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    ComPtr<RegistryKey> key;
    EXPECT_EQ(access->OpenKey(Bstr(std::wstring(kTestPath) + L"\\Missing").get(), key.GetAddressOf()), notFound);
    EXPECT_EQ(key, nullptr);
    // An unknown root is a bad argument, unlike a missing key below a known root, which is
    // notFound.
    EXPECT_EQ(access->OpenKey(Bstr(L"\\HKEY_NOWHERE\\SOFTWARE").get(), key.GetAddressOf()), E_INVALIDARG);
    // A path is "\<root key>\...": without its backslash, or with two, it names no key.
    for (const wchar_t* path : {L"HKEY_CURRENT_USER\\SOFTWARE\\Brantel\\StandInTest",
                                L"\\\\HKEY_CURRENT_USER\\SOFTWARE\\Brantel\\StandInTest", L"\\", L""}) {
        SCOPED_TRACE(Narrow(path));
        EXPECT_EQ(access->OpenKey(Bstr(path).get(), key.GetAddressOf()), E_INVALIDARG);
        EXPECT_EQ(key, nullptr);
    }

    ASSERT_EQ(access->OpenKey(Bstr(kTestPath).get(), key.GetAddressOf()), S_OK);
    ComPtr<RegistryValues> values;
    ASSERT_EQ(key->get_Values(values.GetAddressOf()), S_OK);
    ComPtr<IDispatch> value;
    EXPECT_EQ(values->Item(Bstr(L"Missing").get(), value.GetAddressOf()), notFound);
    EXPECT_EQ(value, nullptr);
    // By name the failure arrives with its number in EXCEPINFO.
    long number = 0;
    try {
        Open(std::wstring(kTestPath) + L"\\Missing");
    } catch (const Failure& failure) {
        number = failure.number();
    }
    EXPECT_EQ(number, notFound);
}

TEST_F(RegistryStandInTest, FaultSeamsRefuseWritesAndFailOrEmptyOpens) {
    SetText(HKEY_CURRENT_USER, kTestKey, nullptr, L"7");
    platform::RefuseRegistryWrites(*faults);
    ComPtr<RegistryKey> key;
    ASSERT_EQ(access->OpenKey(Bstr(kTestPath).get(), key.GetAddressOf()), S_OK);
    EXPECT_EQ(key->put_DefaultValue(Bstr(L"8").get()), E_ACCESSDENIED);
    ComPtr<RegistrySubKeys> subKeys;
    ASSERT_EQ(key->get_SubKeys(subKeys.GetAddressOf()), S_OK);
    ComPtr<RegistryKey> child;
    EXPECT_EQ(subKeys->Add(Bstr(L"Child").get(), child.GetAddressOf()), E_ACCESSDENIED);
    // A refused write must leave no trace: the value is still 7 and no Child key was made.
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kTestKey), L"7");
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, std::wstring(kTestKey) + L"\\Child"));

    // Calls count from the adding of a rule: the OpenKey above, on the same path, is not call 1.
    // The next open fails, the second gives nothing and the third is normal. The open refused by
    // the first rule still counts as call 1 for the second.
    faults->Fail(L"RegistryAccess.OpenKey", E_ACCESSDENIED).On(kTestPath).AtCall(1);
    faults->GiveNothing(L"RegistryAccess.OpenKey").On(kTestPath).AtCall(2);
    EXPECT_EQ(access->OpenKey(Bstr(kTestPath).get(), key.GetAddressOf()), E_ACCESSDENIED);
    // Success with a null key: a caller that checks only the HRESULT would go on with no object.
    EXPECT_EQ(access->OpenKey(Bstr(kTestPath).get(), key.GetAddressOf()), S_OK);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(access->OpenKey(Bstr(kTestPath).get(), key.GetAddressOf()), S_OK);
    EXPECT_NE(key, nullptr);
}

}  // namespace
}  // namespace plov::testing

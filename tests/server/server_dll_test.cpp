// The server DLL itself: its exports by ordinal, its class objects and module count, the
// objects it makes, and its resources, read back from the built file.
#include "com_fixture.h"
#include "late_binding.h"
#include "live_standins.h"
#include "expected_layout.h"
#include "probes.h"
#include "server_file.h"

#include <gmock/gmock.h>

#include <cstring>

namespace plov::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// Loads the DLL directly from its file and calls its entry points without going through the
// registry. Each test begins with its own LoadLibraryW and ends with the matching FreeLibrary.
class ServerDll : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = ServerPath();
        ASSERT_FALSE(m_path.empty()) << "PLOV_SERVER_DLL names no file";
        m_module = LoadLibraryW(m_path.c_str());
        ASSERT_NE(m_module, nullptr);
        // MAKEINTRESOURCEA(1) asks for the export by ordinal, so this works only while
        // DllCanUnloadNow keeps ordinal 1 and DllGetClassObject ordinal 2. The export test below
        // checks the same pairing.
        m_canUnloadNow = reinterpret_cast<CanUnloadNow>(reinterpret_cast<void*>(GetProcAddress(m_module, MAKEINTRESOURCEA(1))));
        m_getClassObject = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(m_module, MAKEINTRESOURCEA(2))));
        ASSERT_NE(m_canUnloadNow, nullptr);
        ASSERT_NE(m_getClassObject, nullptr);
    }
    void TearDown() override {
        // gtest calls TearDown even when SetUp failed, hence the check. The COM pointers local to
        // a test body are released before this, while the DLL's code is still mapped.
        if (m_module) FreeLibrary(m_module);
    }

    // A failure is recorded but does not stop the test, and the returned pointer may then be null.
    ComPtr<IClassFactory> FactoryOf(REFCLSID clsid) {
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(m_getClassObject(clsid, IID_PPV_ARGS(factory.GetAddressOf())), S_OK);
        return factory;
    }

    std::wstring m_path;
    HMODULE m_module = nullptr;
    CanUnloadNow m_canUnloadNow = nullptr;
    GetClassObject m_getClassObject = nullptr;
};

// These two positions tie the tests to the order of ExpectedClasses. Reordering that list would
// make the tests below use the wrong class.
const ExpectedClass& FixClass() { return ExpectedClasses()[1]; }
const ExpectedClass& TestClass() { return ExpectedClasses()[2]; }

TEST_F(ServerDll, ExportsTheFourFunctionsByOrdinalAndNothingElse) {
    // A module handle is the address where the image is mapped, so the relative addresses in its
    // headers become pointers by adding this base.
    auto base = reinterpret_cast<const BYTE*>(m_module);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(directory.VirtualAddress, 0u);
    auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    EXPECT_EQ(exports->Base, 1u);
    // This counts the slots of the address table, named or not, so an additional export by ordinal
    // alone would raise it as well.
    EXPECT_EQ(exports->NumberOfFunctions, 4u);
    auto names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    // Entries here are indexes into the address table, not ordinals. With Base 1, index 0 is
    // ordinal 1 and index 3 is ordinal 4.
    auto ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    std::vector<std::pair<DWORD, std::string>> named;
    for (DWORD index = 0; index < exports->NumberOfNames; ++index) {
        named.emplace_back(exports->Base + ordinals[index], reinterpret_cast<const char*>(base + names[index]));
    }
    EXPECT_THAT(named, UnorderedElementsAre(Pair(1u, "DllCanUnloadNow"), Pair(2u, "DllGetClassObject"),
                                            Pair(3u, "DllRegisterServer"), Pair(4u, "DllUnregisterServer")));
    for (const auto& [ordinal, name] : named) {
        // Looking up an export by number and by name must lead to the same address.
        EXPECT_EQ(GetProcAddress(m_module, MAKEINTRESOURCEA(ordinal)), GetProcAddress(m_module, name.c_str()));
    }
}

TEST_F(ServerDll, GivesNoClassObjectForAnotherClass) {
    // Starts as a non-null value, so that the null check shows the server cleared the output when
    // it refused.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_getClassObject(IID_ITest, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
}

TEST_F(ServerDll, StaysLoadedWhileAClassObjectOrALockLives) {
    // Everything below measures changes from an idle module; an object left over in the DLL would
    // already fail here.
    ASSERT_EQ(m_canUnloadNow(), S_OK);
    ComPtr<IClassFactory> factory = FactoryOf(FixClass().clsid);
    ASSERT_TRUE(factory);
    EXPECT_EQ(m_canUnloadNow(), S_FALSE);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    // With the factory gone, only the LockServer count can still make the answer S_FALSE.
    factory.Reset();
    EXPECT_EQ(m_canUnloadNow(), S_FALSE);  // the lock alone

    // The lock belongs to the module and not to the factory that took it, so a second factory can
    // undo it. That factory must be released too before the module is idle.
    factory = FactoryOf(FixClass().clsid);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    EXPECT_EQ(m_canUnloadNow(), S_OK);
}

TEST_F(ServerDll, StaysLoadedWhileAnObjectLives) {
    for (const ExpectedClass& expected : ExpectedClasses()) {
        SCOPED_TRACE(Narrow(expected.className));
        ComPtr<IUnknown> object;
        // The factory is a temporary that is released at the end of this statement, so in the next
        // line the new object alone keeps the module in use.
        ASSERT_EQ(FactoryOf(expected.clsid)->CreateInstance(nullptr, IID_PPV_ARGS(object.GetAddressOf())), S_OK);
        EXPECT_EQ(m_canUnloadNow(), S_FALSE);
        object.Reset();
        EXPECT_EQ(m_canUnloadNow(), S_OK);
    }
}

TEST_F(ServerDll, EachCreationMakesANewObjectAnsweringItsFourInterfaces) {
    ComPtr<IClassFactory> factory = FactoryOf(FixClass().clsid);
    ComPtr<IUnknown> first, second, aggregate;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(first.GetAddressOf())), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(second.GetAddressOf())), S_OK);
    // Two calls must not hand out one shared instance.
    EXPECT_NE(first.Get(), second.Get());
    // Each view is released at the end of its round, so the queries leave no references behind.
    for (REFIID iid : {IID_IUnknown, IID_IDispatch, FixClass().iid, FixClass().hostIid}) {
        ComPtr<IUnknown> view;
        EXPECT_EQ(first->QueryInterface(iid, reinterpret_cast<void**>(view.GetAddressOf())), S_OK);
    }
    ComPtr<IUnknown> other;
    // The host interface of another class must be refused, which shows that the object does not
    // simply say yes to every IID.
    EXPECT_EQ(first->QueryInterface(TestClass().hostIid, reinterpret_cast<void**>(other.GetAddressOf())), E_NOINTERFACE);
    // Passing an outer object asks for aggregation, which the factory must refuse without
    // producing an object.
    EXPECT_EQ(factory->CreateInstance(first.Get(), IID_PPV_ARGS(aggregate.GetAddressOf())), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(aggregate.Get(), nullptr);
}

// One node of a version block: key, value and children, as the file stores them.
struct VersionNode {
    std::wstring key;
    std::wstring text;  // a text value, up to its terminating NUL
    std::vector<BYTE> data;
    std::vector<VersionNode> children;
};

// Rounds up to the next multiple of four: 38 becomes 40, and 40 stays 40.
size_t AlignedTo4(size_t offset) { return (offset + 3) & ~size_t(3); }

// Reads the node at offset and, by recursion, everything nested in it, and sets end to where the
// node's stated length stops. Offsets are counted from the start of the block and not from the
// node, because the padding is aligned relative to the block. The lengths are taken as the block
// gives them, so it must be a well-formed one.
VersionNode ParseVersionNode(const BYTE* block, size_t offset, size_t* end) {
    WORD length, valueLength, type;
    memcpy(&length, block + offset, 2);
    memcpy(&valueLength, block + offset + 2, 2);
    memcpy(&type, block + offset + 4, 2);
    VersionNode node;
    // The three words just read take 6 bytes, and the key follows them directly.
    size_t cursor = offset + 6;
    for (auto key = reinterpret_cast<const wchar_t*>(block + cursor); *key; ++key) node.key += *key;
    // Steps over the key with its NUL and then the padding. For the root, "VS_VERSION_INFO" has 15
    // characters, so 6 + 16 * 2 = 38, and its value starts at 40.
    cursor = AlignedTo4(cursor + (node.key.size() + 1) * sizeof(wchar_t));
    // The value length counts characters for a text (type 1) and bytes for binary data, so only
    // the text length is doubled.
    size_t valueBytes = type == 1 ? valueLength * sizeof(wchar_t) : valueLength;
    if (type == 1) {
        // Stops at the first NUL or at the end of the value, whichever comes first, so a value of
        // length 0 gives an empty text.
        for (auto text = reinterpret_cast<const wchar_t*>(block + cursor); text < reinterpret_cast<const wchar_t*>(block + cursor + valueBytes) && *text; ++text)
            node.text += *text;
    } else {
        node.data.assign(block + cursor, block + cursor + valueBytes);
    }
    cursor = AlignedTo4(cursor + valueBytes);
    *end = offset + length;
    // Whatever is left inside the node's length is its children. For a node without any, the
    // cursor is already at or beyond the end.
    while (cursor < *end) {
        size_t childEnd = 0;
        node.children.push_back(ParseVersionNode(block, cursor, &childEnd));
        // A child's length stops at its own last byte, so the cursor is rounded up to reach the
        // sibling behind it.
        cursor = AlignedTo4(childEnd);
    }
    return node;
}

TEST_F(ServerDll, CarriesItsVersionBlock) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(m_path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    // The fixed information below is a pointer into this buffer, and the tree is parsed from it as
    // well, so it has to outlive both uses.
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(m_path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize));
    // The high word is the major and the low word the minor number, so 0x00010000 with a second
    // part of 0 is version 1.0.0.0.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    EXPECT_EQ(fixed->dwFileSubtype, 0u);
    // Only the flags covered by the mask are valid, so bits outside it are ignored.
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);

    size_t end = 0;
    VersionNode root = ParseVersionNode(block.data(), 0, &end);
    ASSERT_EQ(root.key, L"VS_VERSION_INFO");
    // The block must hold exactly the string table and the translation, in this order, since both
    // are reached by position below.
    ASSERT_EQ(root.children.size(), 2u);
    const VersionNode& strings = root.children[0];
    ASSERT_EQ(strings.key, L"StringFileInfo");
    ASSERT_EQ(strings.children.size(), 1u);
    EXPECT_EQ(strings.children[0].key, L"040904B0");
    std::vector<std::pair<std::wstring, std::wstring>> table;
    for (const VersionNode& entry : strings.children[0].children) table.emplace_back(entry.key, entry.text);
    // ElementsAre also checks the order of the entries, so a reordered version resource fails
    // here.
    EXPECT_THAT(table, ElementsAre(Pair(L"ProductName", L"PLOV204618"), Pair(L"FileVersion", L"1.00"),
                                   Pair(L"ProductVersion", L"1.00"), Pair(L"InternalName", L"PLOV204618"),
                                   Pair(L"OriginalFilename", L"PLOV204618.dll"), Pair(L"OLESelfRegister", L"")));

    const VersionNode& variables = root.children[1];
    ASSERT_EQ(variables.key, L"VarFileInfo");
    ASSERT_EQ(variables.children.size(), 1u);
    EXPECT_EQ(variables.children[0].key, L"Translation");
    // The two words are stored low byte first. They name the same language and code page as the
    // string table's key 040904B0 above.
    EXPECT_THAT(variables.children[0].data, ElementsAre(0x09, 0x04, 0xB0, 0x04));  // 0x409, 1200
}

// EnumResourceTypesW calls this once per type; found carries the address of the caller's vector,
// and returning TRUE keeps the enumeration going.
BOOL CALLBACK NoteResourceType(HMODULE, LPWSTR type, LONG_PTR found) {
    auto types = reinterpret_cast<std::vector<std::wstring>*>(found);
    // A type is either a small number packed into the pointer or a real string. A number must not
    // be dereferenced, so it is written out instead: type 16 becomes "#16".
    types->push_back(IS_INTRESOURCE(type) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(type)) : type);
    return TRUE;
}

TEST_F(ServerDll, CarriesTheTypeLibraryTheVersionAndTheClassesIids) {
    std::vector<std::wstring> types;
    EnumResourceTypesW(m_module, NoteResourceType, reinterpret_cast<LONG_PTR>(&types));
    // The list has to be complete, so a resource of any further type in the DLL fails the test.
    EXPECT_THAT(types, UnorderedElementsAre(L"TYPELIB", L"_IID_CPLOV204618_TESTCOLLECTION", L"_IID_CINVALIDREFERENCE_FIX",
                                            L"_IID_CSYSTEMDIMENSION_TEST", L"#16"));

    // The lookups name US English explicitly, so the resources must be stored under that language.
    const WORD english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    EXPECT_NE(FindResourceExW(m_module, L"TYPELIB", MAKEINTRESOURCEW(1), english), nullptr);
    EXPECT_NE(FindResourceExW(m_module, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1), english), nullptr);  // RT_VERSION

    const std::pair<const wchar_t*, const ExpectedClass*> classes[] = {
        {L"_IID_CPLOV204618_TESTCOLLECTION", &ExpectedClasses()[0]},
        {L"_IID_CINVALIDREFERENCE_FIX", &FixClass()},
        {L"_IID_CSYSTEMDIMENSION_TEST", &TestClass()},
    };
    for (const auto& [type, expected] : classes) {
        SCOPED_TRACE(Narrow(type));
        HRSRC resource = FindResourceExW(m_module, type, MAKEINTRESOURCEW(1), english);
        ASSERT_NE(resource, nullptr);
        // The 20 bytes are a 4-byte length, which must say 16, followed by the 16 bytes of the
        // class's default interface IID.
        ASSERT_EQ(SizeofResource(m_module, resource), 20u);
        // The pointer leads into the mapped module and needs no release, but it is valid only
        // while the DLL stays loaded.
        auto content = static_cast<const BYTE*>(LockResource(LoadResource(m_module, resource)));
        DWORD size = 0;
        memcpy(&size, content, sizeof size);
        EXPECT_EQ(size, 16u);
        EXPECT_EQ(memcmp(content + 4, &expected->iid, 16), 0);
    }
}

// The classes as a host creates them: through the registry. Only their untraced accessors
// are called: the server keeps its own per-thread services, and this thread has none.
class RegisteredClasses : public ::testing::Test {
protected:
    // Every object a test made is released by now, so the server may go.
    void TearDown() override { EXPECT_TRUE(ModuleCanUnload(L"PLOV204618.dll")); }
};

TEST_F(RegisteredClasses, CanBeCreatedByClassIdAndByProgId) {
    for (const ExpectedClass& expected : ExpectedClasses()) {
        SCOPED_TRACE(Narrow(expected.className));
        CLSID fromProgId = {};
        // Resolves the ProgID through the registry first and then creates the object from the
        // CLSID found there, so both parts of the registration are exercised.
        ASSERT_EQ(CLSIDFromProgID((std::wstring(L"PLOV204618.") + expected.className).c_str(), &fromProgId), S_OK);
        EXPECT_EQ(fromProgId, expected.clsid);
        ComPtr<IDispatch> object;
        ASSERT_EQ(CoCreateInstance(fromProgId, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(object.GetAddressOf())), S_OK);
        ComPtr<IUnknown> host;
        EXPECT_EQ(object->QueryInterface(expected.hostIid, reinterpret_cast<void**>(host.GetAddressOf())), S_OK);
    }
}

TEST_F(RegisteredClasses, AnswerEveryMemberNameWithItsDispidAndStartWithEmptyMembers) {
    for (const ExpectedClass& expected : ExpectedClasses()) {
        SCOPED_TRACE(Narrow(expected.className));
        ComPtr<IDispatch> object;
        ASSERT_EQ(CoCreateInstance(expected.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(object.GetAddressOf())),
                  S_OK);
        for (const ExpectedFunction& function : expected.functions) {
            EXPECT_EQ(MemberId(object.Get(), function.name), function.id) << Narrow(function.name);
            // Two asterisks in the expected parameters mean a pointer to an interface pointer,
            // which marks a getter that returns an object. A getter of a plain value has only one,
            // as in "long*".
            const bool objectMember = std::wstring(function.parameters).find(L"**") != std::wstring::npos;
            if (function.kind == INVOKE_PROPERTYGET && objectMember) {
                Variant member = CallByName(object.Get(), function.name);
                // An unset object member is still reported as VT_DISPATCH, with a null pointer
                // inside, and not as an empty variant.
                EXPECT_EQ(member.vt(), VT_DISPATCH) << Narrow(function.name);
                EXPECT_EQ(V_DISPATCH(&member.get()), nullptr) << Narrow(function.name);
            }
        }
    }
}

TEST_F(RegisteredClasses, KeepTheirMembersThroughIDispatch) {
    ComPtr<IDispatch> test, fix;
    ASSERT_EQ(CoCreateInstance(TestClass().clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(test.GetAddressOf())), S_OK);
    ASSERT_EQ(CoCreateInstance(FixClass().clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(fix.GetAddressOf())), S_OK);

    Variant step(41L);
    // Written by DISPID and read back by name, so the test also shows that both lead to the same
    // member.
    InvokeMember(test.Get(), 0x40030005, DISPATCH_PROPERTYPUT, {step.get()});
    EXPECT_EQ(ToLong(CallByName(test.Get(), L"g_lCurrentStep").get()), 41);

    ComPtr<SessionStub> first = MakeObject<SessionStub>();
    ComPtr<SessionStub> second = MakeObject<SessionStub>();
    PutRefByName(fix.Get(), L"g_oSession", first.Get());
    // One reference is held by the local pointer and one by the member it was assigned to.
    EXPECT_EQ(ReferencesOf(first.Get()), 2u);
    // Replacing the member must take a reference to the new object and give up the one to the old,
    // which brings the first back to 1.
    PutRefByName(fix.Get(), L"g_oSession", second.Get());
    EXPECT_EQ(ReferencesOf(first.Get()), 1u);  // the old one released
    Variant held = CallByName(fix.Get(), L"g_oSession");
    // One object may answer with different pointers for different interfaces. COM only promises a
    // stable pointer for IUnknown, so identity is compared through that.
    ComPtr<IUnknown> heldIdentity, secondIdentity;
    ASSERT_EQ(held.vt(), VT_DISPATCH);
    V_DISPATCH(&held.get())->QueryInterface(IID_PPV_ARGS(&heldIdentity));
    second->QueryInterface(IID_PPV_ARGS(&secondIdentity));
    EXPECT_EQ(heldIdentity.Get(), secondIdentity.Get());
}

}  // namespace
}  // namespace plov::testing

// The type library of the registered server, read back as its users read it
// (LoadRegTypeLib, ITypeLib, ITypeInfo) and compared with the literal expectations.
#include "com_fixture.h"
#include "expected_layout.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace plov::testing {
namespace {

using ::testing::ElementsAreArray;

// Holds the attributes together with the type info that lent them, and the arrow operator reads
// like a plain TYPEATTR pointer.
struct TypeAttributes {
    ComPtr<ITypeInfo> info;
    std::shared_ptr<TYPEATTR> attributes;
    const TYPEATTR* operator->() const { return attributes.get(); }
};

// The attributes are memory of the type info and must be returned to that same one. The deleter
// keeps its own reference to it, so the order in which copies are destroyed does not matter.
TypeAttributes AttributesOf(const ComPtr<ITypeInfo>& info) {
    TYPEATTR* attributes = nullptr;
    Check(info->GetTypeAttr(&attributes));
    return {info, std::shared_ptr<TYPEATTR>(attributes, [info](TYPEATTR* a) { info->ReleaseTypeAttr(a); })};
}

// The descriptor is given back to its type info when the last copy of the pointer goes, in the
// same way as the type attributes.
std::shared_ptr<FUNCDESC> FunctionOf(const ComPtr<ITypeInfo>& info, UINT index) {
    FUNCDESC* function = nullptr;
    Check(info->GetFuncDesc(index, &function));
    return std::shared_ptr<FUNCDESC>(function, [info](FUNCDESC* f) { info->ReleaseFuncDesc(f); });
}

// MEMBERID_NIL, the default, asks for the name of the type itself instead of one of its members.
std::wstring NameOf(ITypeInfo* info, MEMBERID member = MEMBERID_NIL) {
    Bstr name;
    Check(info->GetDocumentation(member, name.out(), nullptr, nullptr, nullptr));
    return name.str();
}

std::wstring LibraryNameOf(ITypeInfo* info) {
    ComPtr<ITypeLib> library;
    UINT index = 0;
    Check(info->GetContainingTypeLib(library.GetAddressOf(), &index));
    Bstr name;
    // Index -1 stands for the library itself; 0 and above would name one of its types.
    Check(library->GetDocumentation(-1, name.out(), nullptr, nullptr, nullptr));
    return name.str();
}

// A library is identified by its GUID together with its version, so two versions of one library
// count as different.
struct LibraryVersion {
    GUID libid;
    WORD major;
    WORD minor;
    bool operator==(const LibraryVersion& other) const {
        return libid == other.libid && major == other.major && minor == other.minor;
    }
};

// Lets gtest print a library readably when a comparison fails, instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const LibraryVersion& library) {
    return out << Narrow(GuidText(library.libid)) << " " << library.major << "." << library.minor;
}

LibraryVersion ContainingLibraryOf(ITypeInfo* info) {
    ComPtr<ITypeLib> library;
    UINT index = 0;
    Check(info->GetContainingTypeLib(library.GetAddressOf(), &index));
    TLIBATTR* attributes = nullptr;
    Check(library->GetLibAttr(&attributes));
    // The values are copied before the attributes are released, because the pointer is not valid
    // after that.
    LibraryVersion version{attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum};
    library->ReleaseTLibAttr(attributes);
    return version;
}

// A reference number only has meaning within the type info it was read from, so info must be that
// one.
ComPtr<ITypeInfo> Referenced(ITypeInfo* info, HREFTYPE reference) {
    ComPtr<ITypeInfo> referenced;
    Check(info->GetRefTypeInfo(reference, referenced.GetAddressOf()));
    return referenced;
}

// For the dispatch view of a dual interface, index -1 leads to its vtable view. From 0 on, the
// index selects the base interface or, for a coclass, an interface it lists.
ComPtr<ITypeInfo> ImplementedBy(ITypeInfo* info, UINT index) {
    HREFTYPE reference = 0;
    Check(info->GetRefTypeOfImplType(index, &reference));
    return Referenced(info, reference);
}

// Writes a type as IDL does, working inwards through pointers: VT_PTR to VT_I4 becomes "long*". A
// type from a type library is written with its library's name in front, so equally named types of
// two libraries stay distinct. Types not handled here appear as "vt" and their number, for example
// "vt5" for VT_R8, and so still show in a comparison.
std::wstring TypeText(ITypeInfo* info, const TYPEDESC& type) {
    switch (type.vt) {
    case VT_PTR: return TypeText(info, *type.lptdesc) + L"*";
    case VT_USERDEFINED: {
        ComPtr<ITypeInfo> named = Referenced(info, type.hreftype);
        return LibraryNameOf(named.Get()) + L"." + NameOf(named.Get());
    }
    case VT_I2: return L"short";
    case VT_I4: return L"long";
    case VT_BSTR: return L"BSTR";
    case VT_BOOL: return L"VARIANT_BOOL";
    case VT_VARIANT: return L"VARIANT";
    case VT_HRESULT: return L"HRESULT";
    default: return L"vt" + std::to_wstring(type.vt);
    }
}

std::wstring DefaultText(const VARIANT& value) {
    switch (V_VT(&value)) {
    case VT_BSTR:
        // A null BSTR and an empty one usually mean the same, but they are different defaults in a
        // type library, so they are written differently.
        if (!V_BSTR(&value)) return L"BSTR null";
        return L"BSTR \"" + std::wstring(V_BSTR(&value), SysStringLen(V_BSTR(&value))) + L"\"";
    // VARIANT_TRUE is -1, so a default of true reads "VARIANT_BOOL -1".
    case VT_BOOL: return L"VARIANT_BOOL " + std::to_wstring(V_BOOL(&value));
    case VT_I2: return L"short " + std::to_wstring(V_I2(&value));
    default: return L"vt" + std::to_wstring(V_VT(&value));
    }
}

// A function's parameters as IDL writes them; with unnamedResults, the names a library
// gives its results and property values are left out, as IDL does not write them.
std::wstring ParametersText(ITypeInfo* info, const FUNCDESC& function, bool unnamedResults = false) {
    // For a property put or putref, every parameter is treated as a property value when names are
    // to be left out.
    const bool isPut = function.invkind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF);
    // One more slot than there are parameters, because the first name returned is the member's
    // own.
    std::vector<BSTR> received(function.cParams + 1u, nullptr);
    UINT count = 0;
    Check(info->GetNames(function.memid, received.data(), static_cast<UINT>(received.size()), &count));
    std::vector<Bstr> names;
    // Only the first count slots were filled. Each string is handed to a Bstr.
    for (UINT index = 0; index < count; ++index) names.push_back(Bstr::Attach(received[index]));
    std::wstring text;
    for (SHORT index = 0; index < function.cParams; ++index) {
        const ELEMDESC& parameter = function.lprgelemdescParam[index];
        const USHORT flags = parameter.paramdesc.wParamFlags;
        // The attributes are collected in a fixed order, so the text depends only on which flags
        // are set and can be compared literally.
        std::vector<std::wstring> attributes;
        if (flags & PARAMFLAG_FIN) attributes.push_back(L"in");
        if (flags & PARAMFLAG_FOUT) attributes.push_back(L"out");
        if (flags & PARAMFLAG_FOPT) attributes.push_back(L"optional");
        if (flags & PARAMFLAG_FRETVAL) attributes.push_back(L"retval");
        if (flags & PARAMFLAG_FLCID) attributes.push_back(L"lcid");
        // The default value is stored in a separate structure. If the flag is set but the
        // structure is absent, the text says so and nothing is dereferenced.
        if (flags & PARAMFLAG_FHASDEFAULT) {
            attributes.push_back(parameter.paramdesc.pparamdescex
                                     ? L"defaultvalue(" + DefaultText(parameter.paramdesc.pparamdescex->varDefaultValue) + L")"
                                     : L"defaultvalue(missing)");
        }
        if (index > 0) text += L", ";
        text += L"[";
        // Puts a comma before all but the first attribute, so the flags for in and optional give
        // "[in, optional]", and no flags give "[]".
        for (size_t a = 0; a < attributes.size(); ++a) text += (a ? L", " : L"") + attributes[a];
        text += L"] " + TypeText(info, parameter.tdesc);
        const bool result = isPut || (flags & PARAMFLAG_FRETVAL);
        // Parameter 0 has its name in names[1]. A library may return fewer names than there are
        // parameters: with one parameter and count 1, 0 + 1 < 1 is false and the parameter is
        // written without a name.
        if (index + 1u < count && !(unnamedResults && result)) text += L" " + names[index + 1].str();
    }
    return text;
}

// Loads the library through its registration for each test, so these tests need the server to be
// registered first.
class RegisteredTypeLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(LoadRegTypeLib(kLibraryId, 1, 0, 0, m_library.GetAddressOf()), S_OK)
            << "the server is not registered in this prefix";
    }

    ComPtr<ITypeInfo> TypeInfoAt(UINT index) {
        ComPtr<ITypeInfo> info;
        Check(m_library->GetTypeInfo(index, info.GetAddressOf()));
        return info;
    }

    ComPtr<ITypeLib> m_library;
};

TEST_F(RegisteredTypeLibrary, HasItsNameIdentityAndNoHelp) {
    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(m_library->GetLibAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->guid, kLibraryId);
    EXPECT_EQ(attributes->wMajorVerNum, 1);
    EXPECT_EQ(attributes->wMinorVerNum, 0);
    EXPECT_EQ(attributes->lcid, 0u);
    EXPECT_EQ(attributes->syskind, SYS_WIN32);
    // No flags of its own; the loader adds that it was read from a file.
    EXPECT_EQ(attributes->wLibFlags & ~LIBFLAG_FHASDISKIMAGE, 0);
    // The attributes are held by a raw pointer here, so they are released by hand. The checks
    // before this are EXPECTs, which do not leave the function.
    m_library->ReleaseTLibAttr(attributes);

    Bstr name, documentation, helpFile;
    // Starts at 1 so that the expected 0 has to come from the library.
    DWORD helpContext = 1;
    ASSERT_EQ(m_library->GetDocumentation(-1, name.out(), documentation.out(), &helpContext, helpFile.out()), S_OK);
    EXPECT_EQ(name.str(), L"PLOV204618");
    EXPECT_EQ(documentation.str(), L"");
    EXPECT_EQ(helpContext, 0u);
    EXPECT_EQ(helpFile.str(), L"");
}

TEST_F(RegisteredTypeLibrary, RefersToTheFourLibrariesInOrder) {
    // Every reference, in the order the type descriptions make them, resolves in the registry.
    std::vector<LibraryVersion> libraries;
    // Records the library of a referenced type once, at its first appearance, and passes over the
    // server's own library. The resulting order is therefore that of first use.
    auto note = [&](ITypeInfo* referenced) {
        LibraryVersion library = ContainingLibraryOf(referenced);
        if (library.libid == kLibraryId) return;
        for (const LibraryVersion& known : libraries) {
            if (known == library) return;
        }
        libraries.push_back(library);
    };
    // Declared as std::function because it calls itself to get through pointers. Types that are
    // neither pointers nor user-defined refer to no library and are ignored.
    std::function<void(ITypeInfo*, const TYPEDESC&)> noteType = [&](ITypeInfo* info, const TYPEDESC& type) {
        if (type.vt == VT_PTR) noteType(info, *type.lptdesc);
        if (type.vt == VT_USERDEFINED) note(Referenced(info, type.hreftype).Get());
    };
    for (UINT index = 0; index < m_library->GetTypeInfoCount(); ++index) {
        ComPtr<ITypeInfo> info = TypeInfoAt(index);
        // An interface is listed by its dispatch view; its base and its functions are read from
        // the vtable view instead. A coclass is used as it is.
        if (AttributesOf(info)->typekind == TKIND_DISPATCH) info = ImplementedBy(info.Get(), static_cast<UINT>(-1));
        TypeAttributes attributes = AttributesOf(info);
        // The implemented types are noted before the functions, so IDispatch as the base of the
        // first interface puts the library that defines it at the head of the list.
        for (UINT implemented = 0; implemented < attributes->cImplTypes; ++implemented) {
            note(ImplementedBy(info.Get(), implemented).Get());
        }
        for (UINT function = 0; function < attributes->cFuncs; ++function) {
            std::shared_ptr<FUNCDESC> description = FunctionOf(info, function);
            for (SHORT parameter = 0; parameter < description->cParams; ++parameter) {
                noteType(info.Get(), description->lprgelemdescParam[parameter].tdesc);
            }
        }
    }
    const LibraryVersion expected[] = {
        {{0x00020430, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}}, 2, 0},
        {{0x9E7AC44D, 0xE3A2, 0x4489, {0xAB, 0xEE, 0x31, 0x34, 0x4E, 0xA9, 0xFB, 0xAC}}, 1, 0},
        {{0x000204EF, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}}, 6, 0},
        {{0x7E62D941, 0x9778, 0x11D1, {0xA7, 0x92, 0x00, 0xA0, 0x24, 0xD1, 0xC4, 0x90}}, 1, 0},
    };
    // Compares order and number as well, so one more referenced library or a changed order of
    // first use fails.
    EXPECT_THAT(libraries, ElementsAreArray(expected));
}

TEST_F(RegisteredTypeLibrary, HoldsPerClassTheDefaultInterfaceThenTheCoclass) {
    const std::vector<ExpectedClass>& classes = ExpectedClasses();
    // Each class takes two places: class 0 has its interface at 0 and its coclass at 1, class 1
    // has them at 2 and 3. The positions below rely on this count.
    ASSERT_EQ(m_library->GetTypeInfoCount(), 2 * classes.size());
    for (size_t index = 0; index < classes.size(); ++index) {
        const ExpectedClass& expected = classes[index];
        SCOPED_TRACE(Narrow(expected.className));
        const UINT interfaceIndex = static_cast<UINT>(2 * index);
        TYPEKIND kind = TKIND_MAX;
        ASSERT_EQ(m_library->GetTypeInfoType(interfaceIndex, &kind), S_OK);
        EXPECT_EQ(kind, TKIND_DISPATCH);  // a dual interface is listed by its dispatch view
        ASSERT_EQ(m_library->GetTypeInfoType(interfaceIndex + 1, &kind), S_OK);
        EXPECT_EQ(kind, TKIND_COCLASS);

        ComPtr<ITypeInfo> dispatchView = TypeInfoAt(interfaceIndex);
        EXPECT_EQ(NameOf(dispatchView.Get()), expected.interfaceName);
        EXPECT_EQ(AttributesOf(dispatchView)->guid, expected.iid);
        EXPECT_EQ(AttributesOf(dispatchView)->wTypeFlags,
                  TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE);

        // The same IID has two descriptions. This one describes the COM interface itself, which
        // derives from IDispatch and is marked as OLE automation compatible, a flag the dispatch
        // view does not carry.
        ComPtr<ITypeInfo> vtableView = ImplementedBy(dispatchView.Get(), static_cast<UINT>(-1));
        TypeAttributes attributes = AttributesOf(vtableView);
        EXPECT_EQ(attributes->typekind, TKIND_INTERFACE);
        EXPECT_EQ(attributes->guid, expected.iid);
        EXPECT_EQ(attributes->wTypeFlags, TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE |
                                              TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE);
        EXPECT_EQ(attributes->wMajorVerNum, 1);
        EXPECT_EQ(attributes->wMinorVerNum, 0);
        EXPECT_EQ(attributes->lcid, 0u);
        // Fatal, because the base is fetched by index right after it.
        ASSERT_EQ(attributes->cImplTypes, 1);
        ComPtr<ITypeInfo> base = ImplementedBy(vtableView.Get(), 0);
        EXPECT_EQ(NameOf(base.Get()), L"IDispatch");
        EXPECT_EQ(AttributesOf(base)->guid, IID_IDispatch);

        ComPtr<ITypeInfo> coclass = TypeInfoAt(interfaceIndex + 1);
        TypeAttributes coclassAttributes = AttributesOf(coclass);
        EXPECT_EQ(NameOf(coclass.Get()), expected.className);
        EXPECT_EQ(coclassAttributes->guid, expected.clsid);
        EXPECT_EQ(coclassAttributes->wTypeFlags, TYPEFLAG_FCANCREATE);
        EXPECT_EQ(coclassAttributes->wMajorVerNum, 1);
        EXPECT_EQ(coclassAttributes->wMinorVerNum, 0);
        ASSERT_EQ(coclassAttributes->cImplTypes, 2);
        // Starts at -1, which is neither of the expected results, so a call that left it untouched
        // would be noticed.
        INT flags = -1;
        ASSERT_EQ(coclass->GetImplTypeFlags(0, &flags), S_OK);
        // The default flag marks the interface clients get when they ask for the class without
        // naming one. The class's own interface has it, and the host interface listed second has
        // no flags.
        EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
        ComPtr<ITypeInfo> listedDefault = ImplementedBy(coclass.Get(), 0);
        EXPECT_EQ(NameOf(listedDefault.Get()), expected.interfaceName);
        EXPECT_EQ(AttributesOf(listedDefault)->guid, expected.iid);
        // The default interface must be described in this library itself, while the host interface
        // comes from another one.
        EXPECT_EQ(ContainingLibraryOf(listedDefault.Get()), (LibraryVersion{kLibraryId, 1, 0}));
        ASSERT_EQ(coclass->GetImplTypeFlags(1, &flags), S_OK);
        EXPECT_EQ(flags, 0);
        ComPtr<ITypeInfo> listedHost = ImplementedBy(coclass.Get(), 1);
        EXPECT_EQ(NameOf(listedHost.Get()), expected.hostInterface);
        EXPECT_EQ(AttributesOf(listedHost)->guid, expected.hostIid);
        EXPECT_EQ(LibraryNameOf(listedHost.Get()), L"VetroTest");
    }
}

// Every default interface of library, its vtable view function by function. widl names
// results and property values and counts an optional parameter with a default in
// cParamsOpt; the finished library does neither.
void ExpectEveryMemberInVtableOrder(ITypeLib* library, bool writtenByWidl) {
    for (const ExpectedClass& expected : ExpectedClasses()) {
        SCOPED_TRACE(Narrow(expected.interfaceName));
        ComPtr<ITypeInfo> dispatchView;
        // Looks the interface up by its IID, so the order of the types in the library does not
        // matter here.
        ASSERT_EQ(library->GetTypeInfoOfGuid(expected.iid, dispatchView.GetAddressOf()), S_OK);
        ComPtr<ITypeInfo> info = ImplementedBy(dispatchView.Get(), static_cast<UINT>(-1));
        TypeAttributes attributes = AttributesOf(info);
        // Fatal, because the loop below uses the same position in the expected list.
        ASSERT_EQ(attributes->cFuncs, expected.functions.size());
        // Seven slots come before the first own function: three of IUnknown and four of IDispatch.
        // With 4-byte pointers, an interface with two functions of its own has (7 + 2) * 4 = 36
        // bytes.
        EXPECT_EQ(attributes->cbSizeVft, (7 + expected.functions.size()) * sizeof(void*));
        for (UINT position = 0; position < attributes->cFuncs; ++position) {
            const ExpectedFunction& want = expected.functions[position];
            SCOPED_TRACE(Narrow(want.name));
            std::shared_ptr<FUNCDESC> function = FunctionOf(info, position);
            EXPECT_EQ(function->memid, want.id);
            EXPECT_EQ(function->invkind, want.kind);
            EXPECT_EQ(NameOf(info.Get(), function->memid), want.name);
            // Both sides are narrowed so that a mismatch is printed as readable text.
            EXPECT_EQ(Narrow(ParametersText(info.Get(), *function, writtenByWidl)), Narrow(want.parameters));
            EXPECT_EQ(function->funckind, FUNC_PUREVIRTUAL);
            EXPECT_EQ(function->callconv, CC_STDCALL);
            EXPECT_EQ(function->elemdescFunc.tdesc.vt, VT_HRESULT);
            // The offset of a function follows from its position: with 4-byte pointers the first
            // is at 28 and the second at 32. Clients bound to the vtable depend on these offsets,
            // so inserting or moving a member breaks them.
            EXPECT_EQ(function->oVft, static_cast<SHORT>((7 + position) * sizeof(void*)));
            const bool optional = std::wstring(want.parameters).find(L"optional") != std::wstring::npos;
            // The conditional covers the whole conjunction: 1 is expected only for a widl library
            // and a function with an optional parameter, and 0 in all other cases.
            EXPECT_EQ(function->cParamsOpt, writtenByWidl && optional ? 1 : 0);
            EXPECT_EQ(function->wFuncFlags, 0);
        }
    }
}

TEST_F(RegisteredTypeLibrary, DescribesEveryMemberInVtableOrder) {
    ExpectEveryMemberInVtableOrder(m_library.Get(), false);
}

// plov204618.idl is the source of the finished library: the library widl writes from it
// describes the same members, so that a change of the IDL shows here as well.
TEST(IdlTypeLibrary, DescribesEveryMemberInVtableOrder) {
    const wchar_t* path = _wgetenv(L"PLOV_IDL_TLB");
    ASSERT_NE(path, nullptr) << "PLOV_IDL_TLB names the type library widl writes from the IDL";
    ComPtr<ITypeLib> library;
    // REGKIND_NONE loads the file without registering it, so the registration the other tests read
    // stays as it is.
    ASSERT_EQ(LoadTypeLibEx(path, REGKIND_NONE, library.GetAddressOf()), S_OK) << Narrow(path);
    ExpectEveryMemberInVtableOrder(library.Get(), true);
}

TEST_F(RegisteredTypeLibrary, DocumentsNoMember) {
    for (UINT index = 0; index < m_library->GetTypeInfoCount(); ++index) {
        ComPtr<ITypeInfo> info = TypeInfoAt(index);
        // The name is not asked for, as the null argument below shows; only the documentation and
        // the help entries of each type are checked for being empty.
        Bstr documentation, helpFile;
        DWORD helpContext = 1;
        ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, nullptr, documentation.out(), &helpContext, helpFile.out()), S_OK);
        EXPECT_EQ(documentation.str(), L"");
        EXPECT_EQ(helpContext, 0u);
        EXPECT_EQ(helpFile.str(), L"");
    }
}

}  // namespace
}  // namespace plov::testing

// Build-time generator of the plug-in's type library, run under the build's Windows
// emulation:
//     tlbgen <output directory>
// run from the directory that holds the referenced libraries' files. Writes PLOV204618.tlb
// from the class table, and for every class a 20-byte "_IID_<CLASS>" resource file with
// class_resources.rc naming them.
//
// The interfaces are written with CreateTypeLib2 rather than compiled from an IDL file:
// a coclass must list its host interface as a reference into the host's library, which
// the IDL compiler here writes as a local copy instead.
#include "com_types.h"
#include "failure.h"
#include "typelib_layout.h"

#include <cstdio>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace vetro::typelib {
namespace {

constexpr const wchar_t* kTypeLibFile = L"PLOV204618.tlb";
constexpr const wchar_t* kClassResourceScript = L"class_resources.rc";

// One parameter of a function as the vtable sees it.
struct ParameterSpec {
    const wchar_t* name;  // nullptr: not named (results and property values)
    Type type;
    int indirection;      // pointers added to the type itself
    USHORT flags;
    DefaultValue defaultValue;
};

// One vtable slot. A property becomes two of these with the same id and name, told apart by kind.
struct FunctionSpec {
    DISPID id;
    const wchar_t* name;
    INVOKEKIND kind;
    std::vector<ParameterSpec> parameters;  // the [out, retval] result last, if any
};

constexpr USHORT kInOut = PARAMFLAG_FIN | PARAMFLAG_FOUT;
constexpr USHORT kRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;

// Counts the pointers to put around the base type: two for an object (the interface pointer and a
// pointer to it), one for a plain value.
int ByReference(Type type) { return OriginOf(type).isObject ? 2 : 1; }

// A member of the table as the functions of the vtable, in order.
std::vector<FunctionSpec> FunctionsOf(const Member& member) {
    switch (member.kind) {
    case MemberKind::ObjectProperty:
        // The getter hands the object out through its retval; the setter is a putref that takes
        // the object by reference too, hence indirection 2 in both. The getter must come first,
        // because the order here becomes the vtable order.
        return {{member.id, member.name, INVOKE_PROPERTYGET, {{nullptr, member.result, 2, kRetval, DefaultValue::None}}},
                {member.id, member.name, INVOKE_PROPERTYPUTREF, {{nullptr, member.result, 2, kInOut, DefaultValue::None}}}};
    case MemberKind::IntegerProperty:
        // Unlike an object, the integer is set by value: indirection 0 and input only, while the
        // getter still needs one pointer to write its result through.
        return {{member.id, member.name, INVOKE_PROPERTYGET, {{nullptr, member.result, 1, kRetval, DefaultValue::None}}},
                {member.id, member.name, INVOKE_PROPERTYPUT, {{nullptr, member.result, 0, PARAMFLAG_FIN, DefaultValue::None}}}};
    case MemberKind::Method: {
        FunctionSpec function{member.id, member.name, INVOKE_FUNC, {}};
        for (const Parameter& parameter : member.parameters) {
            // Method parameters are passed by reference and marked in and out, those with a
            // default included; a default only adds the optional flags.
            USHORT flags = kInOut;
            if (parameter.defaultValue != DefaultValue::None) flags |= PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT;
            function.parameters.push_back(
                {parameter.name, parameter.type, ByReference(parameter.type), flags, parameter.defaultValue});
        }
        // The result goes last and unnamed. AddFunction passes names by position, so an unnamed
        // parameter ahead of a named one would shift the names after it.
        function.parameters.push_back({nullptr, member.result, ByReference(member.result), kRetval, DefaultValue::None});
        return {function};
    }
    }
    // Reached only for a kind outside the cases above; such a member adds no function to the
    // interface.
    return {};
}

Variant DefaultOf(DefaultValue value) {
    Variant result;
    if (value == DefaultValue::EmptyText) {
        result = Variant(L"");
    } else if (value == DefaultValue::True) {
        // VARIANT_TRUE is -1, all 16 bits set, and the one Boolean default this generator
        // produces. RepairBooleanDefaults relies on that when it counts any other value it reads
        // back as damage.
        V_VT(result.ptr()) = VT_BOOL;
        V_BOOL(result.ptr()) = VARIANT_TRUE;
    }
    return result;
}

[[noreturn]] void Fail(const std::wstring& message) { throw Failure(E_FAIL, L"tlbgen", message); }

// Builds the library in memory and saves it at the end of Write. The constructor sets the
// library's identity and loads what the types refer to; Write then adds an interface and a coclass
// per class and is meant to run once per object.
class Generator {
public:
    explicit Generator(const std::wstring& path) {
        // Loaded in table order, because ReferencedType and WriteInterface use a LibraryIndex as
        // the position in m_referenced. Doing this first means a missing or wrong library stops
        // the run before a new one is begun.
        for (const ReferencedLibrary& library : ReferencedLibraries()) m_referenced.push_back(Load(library));
        Check(CreateTypeLib2(SYS_WIN32, path.c_str(), m_library.GetAddressOf()));
        const LibraryIdentity& identity = Library();
        Check(m_library->SetName(const_cast<LPOLESTR>(identity.name)));
        Check(m_library->SetGuid(identity.libid));
        Check(m_library->SetVersion(identity.majorVersion, identity.minorVersion));
        Check(m_library->SetLcid(0));
        Check(m_library->SetLibFlags(0));
    }

    void Write() {
        std::vector<ComPtr<ICreateTypeInfo>> written;
        for (const ClassLayout& layout : Classes()) {
            // The interface comes before its coclass, which needs it as the target of a reference.
            ComPtr<ICreateTypeInfo> defaultInterface = WriteInterface(layout);
            written.push_back(defaultInterface);
            written.push_back(WriteCoclass(layout, defaultInterface.Get()));
        }
        // LayOut assigns the vtable offsets and creates the two views of a dual interface, so it
        // waits until the functions and implemented interfaces are in place. It must also precede
        // SaveAllChanges, which writes the file.
        for (const ComPtr<ICreateTypeInfo>& info : written) Check(info->LayOut());
        Check(m_library->SaveAllChanges());
    }

private:
    static ComPtr<ITypeLib> Load(const ReferencedLibrary& library) {
        ComPtr<ITypeLib> loaded;
        // REGKIND_NONE keeps the load from registering the library on the build machine.
        HRESULT hr = LoadTypeLibEx(library.fileName, REGKIND_NONE, loaded.GetAddressOf());
        if (FAILED(hr)) Fail(std::wstring(L"cannot load ") + library.fileName + L": " + SystemMessage(hr));
        TLIBATTR* attributes = nullptr;
        Check(loaded->GetLibAttr(&attributes));
        // The comparison is finished before the attributes are released, since they belong to the
        // library, and Fail comes after the release so that its exception cannot leak them. The
        // minor version must match exactly too; a newer one is refused.
        bool expected = attributes->guid == library.identity.libid &&
                        attributes->wMajorVerNum == library.identity.majorVersion &&
                        attributes->wMinorVerNum == library.identity.minorVersion;
        loaded->ReleaseTLibAttr(attributes);
        if (!expected) Fail(std::wstring(library.fileName) + L" is not the expected library or version");
        return loaded;
    }

    // Finds a type by a case-sensitive comparison of names and returns the first match. An index
    // outside m_referenced throws from at(), and a missing name ends in Fail, which does not
    // return.
    ComPtr<ITypeInfo> ReferencedType(LibraryIndex library, const wchar_t* name) {
        ITypeLib* source = m_referenced.at(library).Get();
        for (UINT index = 0, count = source->GetTypeInfoCount(); index < count; ++index) {
            Bstr typeName;
            Check(source->GetDocumentation(static_cast<INT>(index), typeName.out(), nullptr, nullptr, nullptr));
            if (typeName.str() == name) {
                ComPtr<ITypeInfo> info;
                Check(source->GetTypeInfo(index, info.GetAddressOf()));
                return info;
            }
        }
        Fail(std::wstring(L"no type ") + name + L" in " + ReferencedLibraries().at(library).fileName);
    }

    // A HREFTYPE has meaning only within the type description that issued it, so each target needs
    // its own reference even to a type that another target already uses.
    static HREFTYPE Reference(ICreateTypeInfo* target, ITypeInfo* type) {
        HREFTYPE reference = 0;
        Check(target->AddRefTypeInfo(type, &reference));
        return reference;
    }

    ComPtr<ICreateTypeInfo> WriteInterface(const ClassLayout& layout) {
        ComPtr<ICreateTypeInfo> info;
        Check(m_library->CreateTypeInfo(const_cast<LPOLESTR>(layout.interfaceName), TKIND_INTERFACE, info.GetAddressOf()));
        Check(info->SetGuid(layout.defaultIid));
        Check(info->SetVersion(1, 0));
        // FDUAL, together with the IDispatch base added below, makes this one interface callable
        // through both vtable and Invoke. BooleanDefaults depends on it when it asks the saved
        // type for its vtable view.
        Check(info->SetTypeFlags(TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION));
        ComPtr<ITypeInfo> dispatch;
        // IDispatch is referred to in the OLE Automation library rather than described again here.
        Check(m_referenced.at(kOleAutomation)->GetTypeInfoOfGuid(IID_IDispatch, dispatch.GetAddressOf()));
        Check(info->AddImplType(0, Reference(info.Get(), dispatch.Get())));

        // Counts functions, not members: an object property followed by a method takes 0 for the
        // getter, 1 for the putref and 2 for the method. The functions must be added in this
        // order, as it fixes the vtable slots callers bind to.
        UINT index = 0;
        for (const Member& member : layout.members) {
            for (const FunctionSpec& function : FunctionsOf(member)) AddFunction(info.Get(), index++, function);
        }
        return info;
    }

    ComPtr<ICreateTypeInfo> WriteCoclass(const ClassLayout& layout, ICreateTypeInfo* defaultInterface) {
        ComPtr<ICreateTypeInfo> info;
        Check(m_library->CreateTypeInfo(const_cast<LPOLESTR>(layout.className), TKIND_COCLASS, info.GetAddressOf()));
        Check(info->SetGuid(layout.clsid));
        Check(info->SetVersion(1, 0));
        ComPtr<ITypeInfo> defaultType;
        // AddRefTypeInfo takes an ITypeInfo, so the interface still being written is asked for
        // that side of itself.
        Check(defaultInterface->QueryInterface(IID_PPV_ARGS(&defaultType)));
        Check(info->AddImplType(0, Reference(info.Get(), defaultType.Get())));
        // Marks the class's own interface as the one a client gets when it names just the class.
        Check(info->SetImplTypeFlags(0, IMPLTYPEFLAG_FDEFAULT));
        // The host interface is found by name in the host's library and stored as a reference into
        // it, so clients see the host's own type.
        ComPtr<ITypeInfo> hostType = ReferencedType(kHostFramework, layout.hostInterfaceName);
        Check(info->AddImplType(1, Reference(info.Get(), hostType.Get())));
        // No flags: the host interface is implemented, but is neither the default nor an event
        // source.
        Check(info->SetImplTypeFlags(1, 0));
        // After the implemented interfaces: adding them resets the flags.
        Check(info->SetTypeFlags(TYPEFLAG_FCANCREATE));
        return info;
    }

    // Turns one FunctionSpec into a FUNCDESC and adds it at index. The FUNCDESC is a web of raw
    // pointers into the local containers below, so they must all outlive the AddFuncDesc call.
    void AddFunction(ICreateTypeInfo* info, UINT index, const FunctionSpec& function) {
        // Each parameter's chain of TYPEDESCs and its default stay alive until AddFuncDesc copies them.
        std::vector<std::unique_ptr<TYPEDESC[]>> chains;
        std::vector<std::unique_ptr<PARAMDESCEX>> defaults;
        std::vector<Variant> defaultValues;  // owned here, lent to the PARAMDESCEXs
        // Keeps the Variants from being relocated while the loop adds to them; a PARAMDESCEX holds
        // a plain VARIANT that may share a string with its Variant.
        defaultValues.reserve(function.parameters.size());
        std::vector<ELEMDESC> elements;
        std::vector<LPOLESTR> names = {const_cast<LPOLESTR>(function.name)};

        for (const ParameterSpec& parameter : function.parameters) {
            const TypeOrigin& origin = OriginOf(parameter.type);
            // One entry per pointer plus one for the base type. With indirection 2, chain[0]
            // points to chain[1] and that to chain[2], the base; with 0 the loop is skipped and
            // chain[0] is the base itself.
            auto chain = std::make_unique<TYPEDESC[]>(parameter.indirection + 1);
            for (int level = 0; level < parameter.indirection; ++level) {
                chain[level].vt = VT_PTR;
                chain[level].lptdesc = &chain[level + 1];
            }
            TYPEDESC& base = chain[parameter.indirection];
            base.vt = origin.baseType;
            if (origin.baseType == VT_USERDEFINED) {
                // Only a user-defined type needs a reference, and it must be issued by the very
                // interface the function is added to.
                base.hreftype = Reference(info, ReferencedType(origin.library, origin.typeName).Get());
            }

            ELEMDESC element = {};
            // Copies only the head of the chain; its link still leads into the heap array. Moving
            // the unique_ptr into chains later leaves that array where it is, so the link holds.
            element.tdesc = chain[0];
            element.paramdesc.wParamFlags = parameter.flags;
            if (parameter.defaultValue != DefaultValue::None) {
                auto described = std::make_unique<PARAMDESCEX>();
                described->cBytes = sizeof(PARAMDESCEX);
                defaultValues.push_back(DefaultOf(parameter.defaultValue));
                described->varDefaultValue = defaultValues.back().get();
                // The address stays good after the move into defaults, because the vector moves
                // the owning pointer and not the PARAMDESCEX.
                element.paramdesc.pparamdescex = described.get();
                defaults.push_back(std::move(described));
            }
            elements.push_back(element);
            chains.push_back(std::move(chain));
            // Results and property values are left out, so names may be shorter than the parameter
            // list: a method with two parameters and a result passes three names, its own first.
            if (parameter.name) names.push_back(const_cast<LPOLESTR>(parameter.name));
        }

        FUNCDESC description = {};
        description.memid = function.id;
        // With the stdcall convention and the HRESULT below, this describes an ordinary COM vtable
        // method; the logical result travels in the retval parameter.
        description.funckind = FUNC_PUREVIRTUAL;
        description.invkind = function.kind;
        description.callconv = CC_STDCALL;
        description.cParams = static_cast<SHORT>(elements.size());
        // Stays 0 even when parameters have defaults; those are marked by their own flags alone.
        description.cParamsOpt = 0;
        // Taken after the loop, since growing the vector would have moved its elements.
        description.lprgelemdescParam = elements.data();
        description.elemdescFunc.tdesc.vt = VT_HRESULT;
        Check(info->AddFuncDesc(index, &description));
        // Uses the same index as AddFuncDesc, as the names belong to the function just added
        // there.
        Check(info->SetFuncAndParamNames(index, names.data(), static_cast<UINT>(names.size())));
    }

    ComPtr<ICreateTypeLib2> m_library;
    std::vector<ComPtr<ITypeLib>> m_referenced;  // in the order of ReferencedLibraries()
};

// The value Boolean defaults read back with, for every such parameter of the written file.
std::vector<VARIANT_BOOL> BooleanDefaults(const std::wstring& path) {
    ComPtr<ITypeLib> library;
    Check(LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.GetAddressOf()));
    std::vector<VARIANT_BOOL> found;
    for (const ClassLayout& layout : Classes()) {
        ComPtr<ITypeInfo> dispatchView;
        // Looking up a dual interface by its IID gives the dispatch view, in which results are no
        // longer parameters. The index -1 below asks for the reference to its vtable view, which
        // has the functions as AddFunction wrote them.
        Check(library->GetTypeInfoOfGuid(layout.defaultIid, dispatchView.GetAddressOf()));
        HREFTYPE vtableReference = 0;
        Check(dispatchView->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtableReference));
        ComPtr<ITypeInfo> info;
        Check(dispatchView->GetRefTypeInfo(vtableReference, info.GetAddressOf()));
        TYPEATTR* attributes = nullptr;
        Check(info->GetTypeAttr(&attributes));
        // Copied out because the attributes are released before the loop.
        WORD functions = attributes->cFuncs;
        info->ReleaseTypeAttr(attributes);
        for (UINT index = 0; index < functions; ++index) {
            FUNCDESC* function = nullptr;
            Check(info->GetFuncDesc(index, &function));
            for (SHORT parameter = 0; parameter < function->cParams; ++parameter) {
                const PARAMDESC& described = function->lprgelemdescParam[parameter].paramdesc;
                // The flag is tested first: pparamdescex means something only when the parameter
                // has a default. The VT_BOOL test then leaves text defaults out.
                if ((described.wParamFlags & PARAMFLAG_FHASDEFAULT) && described.pparamdescex &&
                    V_VT(&described.pparamdescex->varDefaultValue) == VT_BOOL) {
                    found.push_back(V_BOOL(&described.pparamdescex->varDefaultValue));
                }
            }
            info->ReleaseFuncDesc(function);
        }
    }
    return found;
}

std::vector<char> ReadFile(const std::wstring& path) {
    // Binary mode matters: newline translation would change bytes and shift the offsets
    // RepairBooleanDefaults patches.
    std::ifstream file(path.c_str(), std::ios::binary);
    if (!file) Fail(L"cannot read " + path);
    return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFile(const std::wstring& path, const void* data, size_t size) {
    std::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
    file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // A stream that failed to open stays failed through write, so this one test reports that case
    // as well.
    if (!file) Fail(L"cannot write " + path);
}

// The type library writer stores a constant VT_BOOL default -1 as 0x00FF. A small
// constant is kept inline as one dword, 0x80000000 | vt << 26 | value: give it back its
// full 16 bits.
void RepairBooleanDefaults(const std::wstring& path) {
    std::vector<VARIANT_BOOL> defaults = BooleanDefaults(path);
    size_t damaged = 0;
    for (VARIANT_BOOL value : defaults) damaged += value == VARIANT_TRUE ? 0 : 1;
    // When the defaults already read back as -1, the file is left untouched.
    if (damaged == 0) return;

    // VT_BOOL is 11, and 11 << 26 is 0x2C000000, so the search is for 0xAC0000FF and the
    // replacement is 0xAC00FFFF. Both are one dword, so the patch moves nothing else in the file.
    constexpr DWORD kTruncatedTrue = 0x80000000u | (VT_BOOL << 26) | 0x00FF;
    constexpr DWORD kTrue = 0x80000000u | (VT_BOOL << 26) | 0xFFFF;
    std::vector<char> content = ReadFile(path);
    std::vector<size_t> offsets;
    // Looks at dword-aligned positions only and ignores a shorter tail: in 10 bytes it reads at 0
    // and 4, not at 8.
    for (size_t offset = 0; offset + sizeof(DWORD) <= content.size(); offset += sizeof(DWORD)) {
        DWORD word;
        memcpy(&word, &content[offset], sizeof word);
        if (word == kTruncatedTrue) offsets.push_back(offset);
    }
    // The search goes by value alone and could hit unrelated data. Requiring exactly as many hits
    // as damaged defaults stops the run before anything is overwritten when the two disagree.
    if (offsets.size() != damaged) Fail(L"cannot locate the Boolean defaults in " + path);
    for (size_t offset : offsets) memcpy(&content[offset], &kTrue, sizeof kTrue);
    WriteFile(path, content.data(), content.size());

    // Reads the patched file through the type library loader again, so the result is judged by
    // what a client would see.
    for (VARIANT_BOOL value : BooleanDefaults(path)) {
        if (value != VARIANT_TRUE) Fail(L"a Boolean default still reads back wrong in " + path);
    }
}

std::wstring UpperCase(std::wstring text) {
    for (wchar_t& character : text) character = static_cast<wchar_t>(std::towupper(character));
    return text;
}

// Per class: a resource "_IID_<CLASS NAME>" of 20 bytes, the number 16 and the IID.
void WriteClassResources(const std::wstring& directory) {
    std::string script = "// Written by tlbgen from the class table.\n";
    for (const ClassLayout& layout : Classes()) {
        std::wstring fileName = std::wstring(layout.className) + L".iid";
        // 4 bytes for the number and 16 for the IID make the 20. Both are copied as they lie in
        // memory, so the number 16 is stored as 10 00 00 00.
        BYTE content[sizeof(DWORD) + sizeof(IID)];
        const DWORD size = sizeof(IID);
        memcpy(content, &size, sizeof size);
        memcpy(content + sizeof size, &layout.defaultIid, sizeof(IID));
        WriteFile(directory + L"/" + fileName, content, sizeof content);

        // A class named cInvalidReference_Fix gives the resource name _IID_CINVALIDREFERENCE_FIX,
        // while the file name keeps its case and has no directory.
        std::wstring line = L"1 _IID_" + UpperCase(layout.className) + L" \"" + fileName + L"\"\n";
        script.append(line.begin(), line.end());  // class names are plain ASCII
    }
    // Written once after the loop, when the script has a line for each class.
    WriteFile(directory + L"/" + kClassResourceScript, script.data(), script.size());
}

}  // namespace
}  // namespace vetro::typelib

int wmain(int argc, wchar_t** argv) {
    // argc counts the program name too, so exactly one argument is required. Wrong usage returns 2
    // and a failed run 1, so the build can tell them apart.
    if (argc != 2) {
        fwprintf(stderr, L"usage: tlbgen <output directory>\n");
        return 2;
    }
    using namespace vetro::typelib;
    std::wstring directory = argv[1];
    std::wstring path = directory + L"/" + kTypeLibFile;
    try {
        vetro::Check(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        {
            // The inner scope releases the new library and the referenced ones before the saved
            // file is read back and patched.
            Generator generator(path);
            generator.Write();
        }
        RepairBooleanDefaults(path);
        WriteClassResources(directory);
    } catch (...) {
        vetro::Failure failure = vetro::CurrentFailure();
        fwprintf(stderr, L"tlbgen: %ls (0x%08lX)\n", failure.description().c_str(),
                 static_cast<unsigned long>(failure.number()));
        return 1;
    }
    // By now the COM pointers of the steps above are gone, as they must be before COM is shut
    // down.
    CoUninitialize();
    return 0;
}

// Build-time finishing step of the plug-in's type library, run under the build's Windows
// emulation:
//     tlbfinish <widl's library> <output directory> <referenced library file>...
// run from the directory that holds the referenced libraries' files, which are given by
// their bare names so that the written library records them so. Writes PLOV204618.tlb and,
// for every coclass, a 20-byte "_IID_<CLASS>" resource file with class_resources.rc naming
// them.
//
// plov204618.idl is the one source of the contract; the library widl writes from it is
// copied type by type, and the copy adds only what widl cannot write:
// - a coclass lists its host interface (ITest, ...) as a reference into the host
//   framework's library; widl writes a local copy of the interface instead, which the copy
//   leaves out, referring to the imported interface of the same name;
// - a Boolean default of -1, which the type library writer stores as 0x00FF, is given back
//   its 16 bits in the written file.
// Everything else (names, GUIDs, versions, flags, DISPIDs, parameter flags and defaults) is
// taken from widl's library as it is, except cParamsOpt: every optional parameter here has a
// default, which callers read from the parameter, and the library counts none.
#include "com_types.h"
#include "failure.h"
#include "type_description.h"

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

namespace plov::typelib {
namespace {

constexpr const wchar_t* kTypeLibFile = L"PLOV204618.tlb";
constexpr const wchar_t* kClassResourceScript = L"class_resources.rc";

[[noreturn]] void Fail(const std::wstring& message) { throw Failure(E_FAIL, L"tlbfinish", message); }

std::wstring NameOf(ITypeInfo* info, MEMBERID member = MEMBERID_NIL) {
    Bstr name;
    Check(info->GetDocumentation(member, name.out(), nullptr, nullptr, nullptr));
    return name.str();
}

std::wstring NameOf(ITypeLib* library, INT index) {
    Bstr name;
    Check(library->GetDocumentation(index, name.out(), nullptr, nullptr, nullptr));
    return name.str();
}

GUID LibraryIdOf(ITypeLib* library) {
    TLIBATTR* attributes = nullptr;
    Check(library->GetLibAttr(&attributes));
    GUID libid = attributes->guid;
    library->ReleaseTLibAttr(attributes);
    return libid;
}

ComPtr<ITypeLib> ContainingLibrary(ITypeInfo* info) {
    ComPtr<ITypeLib> library;
    UINT index = 0;
    Check(info->GetContainingTypeLib(library.GetAddressOf(), &index));
    return library;
}

ComPtr<ITypeInfo> Referenced(ITypeInfo* info, HREFTYPE reference) {
    ComPtr<ITypeInfo> referenced;
    Check(info->GetRefTypeInfo(reference, referenced.GetAddressOf()));
    return referenced;
}

// A copy of a function's parameter and result types for AddFuncDesc, with every reference
// to a named type remapped; the chains stay alive as long as this.
class FunctionCopy {
public:
    template <class Remap>
    FunctionCopy(const FUNCDESC& source, Remap&& remap) : m_description(source) {
        m_elements.reserve(source.cParams);
        m_defaults.reserve(source.cParams);
        for (SHORT index = 0; index < source.cParams; ++index) {
            ELEMDESC element = source.lprgelemdescParam[index];
            element.tdesc = Copy(source.lprgelemdescParam[index].tdesc, remap);
            const PARAMDESC& described = source.lprgelemdescParam[index].paramdesc;
            if ((described.wParamFlags & PARAMFLAG_FHASDEFAULT) && described.pparamdescex) {
                auto copy = std::make_unique<DefaultCopy>();
                copy->value = Variant(described.pparamdescex->varDefaultValue);
                copy->description.cBytes = sizeof(PARAMDESCEX);
                copy->description.varDefaultValue = copy->value.get();
                element.paramdesc.pparamdescex = &copy->description;
                m_defaults.push_back(std::move(copy));
            } else {
                element.paramdesc.pparamdescex = nullptr;
            }
            m_elements.push_back(element);
        }
        m_description.lprgelemdescParam = m_elements.data();
        m_description.elemdescFunc.tdesc = Copy(source.elemdescFunc.tdesc, remap);
        m_description.cParamsOpt = 0;
        m_description.cScodes = 0;
        m_description.lprgscode = nullptr;
    }

    FUNCDESC* get() noexcept { return &m_description; }

private:
    struct DefaultCopy {
        Variant value;
        PARAMDESCEX description = {};
    };

    template <class Remap>
    TYPEDESC Copy(const TYPEDESC& type, Remap& remap) {
        TYPEDESC copy = type;
        if (type.vt == VT_PTR || type.vt == VT_SAFEARRAY) {
            m_chains.push_back(std::make_unique<TYPEDESC>(Copy(*type.lptdesc, remap)));
            copy.lptdesc = m_chains.back().get();
        } else if (type.vt == VT_USERDEFINED) {
            copy.hreftype = remap(type.hreftype);
        } else if (type.vt == VT_CARRAY) {
            Fail(L"array parameters are not copied");
        }
        return copy;
    }

    FUNCDESC m_description;
    std::vector<ELEMDESC> m_elements;
    std::vector<std::unique_ptr<TYPEDESC>> m_chains;
    std::vector<std::unique_ptr<DefaultCopy>> m_defaults;
};

class Finisher {
public:
    Finisher(const std::wstring& sourcePath, const std::wstring& targetPath,
             const std::vector<std::wstring>& referencedFiles) {
        Check(LoadTypeLibEx(sourcePath.c_str(), REGKIND_NONE, m_source.GetAddressOf()));
        for (const std::wstring& file : referencedFiles) {
            ComPtr<ITypeLib> library;
            HRESULT hr = LoadTypeLibEx(file.c_str(), REGKIND_NONE, library.GetAddressOf());
            if (FAILED(hr)) Fail(L"cannot load " + file + L": " + SystemMessage(hr));
            m_referenced.push_back(library);
        }
        Check(CreateTypeLib2(SYS_WIN32, targetPath.c_str(), m_target.GetAddressOf()));
    }

    void Write() {
        CopyLibraryAttributes();
        // Every type of the source but the local copies, in order, before any function refers
        // to them.
        std::vector<UINT> copied;
        for (UINT index = 0, count = m_source->GetTypeInfoCount(); index < count; ++index) {
            ComPtr<ITypeInfo> info = SourceType(index);
            if (ImportedNamesake(info.Get())) continue;
            m_created[index] = CreateLike(info.Get());
            copied.push_back(index);
        }
        for (UINT index : copied) {
            ComPtr<ITypeInfo> info = SourceType(index);
            TYPEKIND kind = TypeAttributes(info.Get())->typekind;
            if (kind == TKIND_DISPATCH) {
                CopyInterface(VtableViewOf(info.Get()).Get(), m_created[index].Get());
            } else if (kind == TKIND_COCLASS) {
                CopyCoclass(info.Get(), m_created[index].Get());
            } else {
                Fail(L"no copy for the kind of " + NameOf(info.Get()));
            }
        }
        for (UINT index : copied) Check(m_created[index]->LayOut());
        Check(m_target->SaveAllChanges());
    }

private:
    ComPtr<ITypeInfo> SourceType(UINT index) {
        ComPtr<ITypeInfo> info;
        Check(m_source->GetTypeInfo(index, info.GetAddressOf()));
        return info;
    }

    static ComPtr<ITypeInfo> VtableViewOf(ITypeInfo* dispatchView) {
        HREFTYPE reference = 0;
        Check(dispatchView->GetRefTypeOfImplType(static_cast<UINT>(-1), &reference));
        return Referenced(dispatchView, reference);
    }

    void CopyLibraryAttributes() {
        TLIBATTR* attributes = nullptr;
        Check(m_source->GetLibAttr(&attributes));
        const TLIBATTR library = *attributes;
        m_source->ReleaseTLibAttr(attributes);
        Bstr name = NameOf(m_source.Get(), -1);
        Check(m_target->SetName(name.get()));
        Check(m_target->SetGuid(library.guid));
        Check(m_target->SetVersion(library.wMajorVerNum, library.wMinorVerNum));
        Check(m_target->SetLcid(library.lcid));
        Check(m_target->SetLibFlags(library.wLibFlags & ~LIBFLAG_FHASDISKIMAGE));
    }

    // The type of a referenced library a local type copies: one of the same name there.
    ComPtr<ITypeInfo> ImportedNamesake(ITypeInfo* local) {
        const std::wstring name = NameOf(local);
        for (const ComPtr<ITypeLib>& library : m_referenced) {
            if (ComPtr<ITypeInfo> found = TypeNamed(library.Get(), name)) return found;
        }
        return nullptr;
    }

    static ComPtr<ITypeInfo> TypeNamed(ITypeLib* library, const std::wstring& name) {
        for (UINT index = 0, count = library->GetTypeInfoCount(); index < count; ++index) {
            if (NameOf(library, static_cast<INT>(index)) == name) {
                ComPtr<ITypeInfo> info;
                Check(library->GetTypeInfo(index, info.GetAddressOf()));
                return info;
            }
        }
        return nullptr;
    }

    // What the written library refers to for a type the source refers to: a type of its
    // own, or the type of the same name in the referenced library that was loaded by file.
    ComPtr<ITypeInfo> TargetOf(ITypeInfo* sourceType) {
        ComPtr<ITypeLib> library = ContainingLibrary(sourceType);
        const std::wstring name = NameOf(sourceType);
        if (LibraryIdOf(library.Get()) == LibraryIdOf(m_source.Get())) {
            if (ComPtr<ITypeInfo> imported = ImportedNamesake(sourceType)) return imported;
            for (const auto& [index, created] : m_created) {
                if (NameOf(m_source.Get(), static_cast<INT>(index)) == name) {
                    ComPtr<ITypeInfo> info;
                    Check(created.As(&info));
                    return info;
                }
            }
            Fail(L"no copy of " + name);
        }
        const GUID libid = LibraryIdOf(library.Get());
        for (const ComPtr<ITypeLib>& referenced : m_referenced) {
            if (LibraryIdOf(referenced.Get()) != libid) continue;
            if (ComPtr<ITypeInfo> found = TypeNamed(referenced.Get(), name)) return found;
        }
        Fail(L"no referenced library holds " + name);
    }

    HREFTYPE Reference(ICreateTypeInfo* target, ITypeInfo* source, HREFTYPE sourceReference) {
        ComPtr<ITypeInfo> type = TargetOf(Referenced(source, sourceReference).Get());
        HREFTYPE reference = 0;
        Check(target->AddRefTypeInfo(type.Get(), &reference));
        return reference;
    }

    ComPtr<ICreateTypeInfo> CreateLike(ITypeInfo* source) {
        TypeAttributes attributes(source);
        const TYPEKIND kind = attributes->typekind == TKIND_DISPATCH ? TKIND_INTERFACE : attributes->typekind;
        Bstr name = NameOf(source);
        ComPtr<ICreateTypeInfo> created;
        Check(m_target->CreateTypeInfo(name.get(), kind, created.GetAddressOf()));
        Check(created->SetGuid(attributes->guid));
        Check(created->SetVersion(attributes->wMajorVerNum, attributes->wMinorVerNum));
        return created;
    }

    void CopyInterface(ITypeInfo* source, ICreateTypeInfo* target) {
        TypeAttributes attributes(source);
        // The dispatch view and FDISPATCHABLE come from laying out a dual interface.
        Check(target->SetTypeFlags(attributes->wTypeFlags & ~TYPEFLAG_FDISPATCHABLE));
        for (UINT index = 0; index < attributes->cImplTypes; ++index) {
            HREFTYPE reference = 0;
            Check(source->GetRefTypeOfImplType(index, &reference));
            Check(target->AddImplType(index, Reference(target, source, reference)));
        }
        for (UINT index = 0; index < attributes->cFuncs; ++index) {
            FunctionDescription function;
            function.Load(source, index);
            const FUNCDESC& description = *function.get();
            FunctionCopy copy(description, [&](HREFTYPE reference) { return Reference(target, source, reference); });
            Check(target->AddFuncDesc(index, copy.get()));
            CopyNames(source, target, index, description);
        }
    }

    // The function's name and its parameters' names, as the source has them; a property
    // put's value and an [out, retval] result are not named.
    static void CopyNames(ITypeInfo* source, ICreateTypeInfo* target, UINT index, const FUNCDESC& description) {
        std::vector<BSTR> received(description.cParams + 1u, nullptr);
        UINT count = 0;
        Check(source->GetNames(description.memid, received.data(), static_cast<UINT>(received.size()), &count));
        std::vector<Bstr> names;
        for (UINT name = 0; name < count; ++name) names.push_back(Bstr::Attach(received[name]));
        const bool isPut = description.invkind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF);
        std::vector<LPOLESTR> kept;
        for (UINT name = 0; name < names.size(); ++name) {
            if (name > 0 && (isPut || (description.lprgelemdescParam[name - 1].paramdesc.wParamFlags &
                                       PARAMFLAG_FRETVAL)))
                break;
            kept.push_back(names[name].get());
        }
        Check(target->SetFuncAndParamNames(index, kept.data(), static_cast<UINT>(kept.size())));
    }

    void CopyCoclass(ITypeInfo* source, ICreateTypeInfo* target) {
        TypeAttributes attributes(source);
        for (UINT index = 0; index < attributes->cImplTypes; ++index) {
            HREFTYPE reference = 0;
            Check(source->GetRefTypeOfImplType(index, &reference));
            Check(target->AddImplType(index, Reference(target, source, reference)));
            INT flags = 0;
            Check(source->GetImplTypeFlags(index, &flags));
            Check(target->SetImplTypeFlags(index, flags));
        }
        // After the implemented interfaces: adding them resets the flags.
        Check(target->SetTypeFlags(attributes->wTypeFlags));
    }

    ComPtr<ITypeLib> m_source;
    std::vector<ComPtr<ITypeLib>> m_referenced;
    ComPtr<ICreateTypeLib2> m_target;
    std::map<UINT, ComPtr<ICreateTypeInfo>> m_created;  // by the source type's index
};

// Every parameter default of VT_BOOL in the library at path, dual interfaces' vtable views.
std::vector<VARIANT_BOOL> BooleanDefaults(const std::wstring& path) {
    ComPtr<ITypeLib> library;
    Check(LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.GetAddressOf()));
    std::vector<VARIANT_BOOL> found;
    for (UINT type = 0, types = library->GetTypeInfoCount(); type < types; ++type) {
        ComPtr<ITypeInfo> info;
        Check(library->GetTypeInfo(type, info.GetAddressOf()));
        if (TypeAttributes(info.Get())->typekind != TKIND_DISPATCH) continue;
        HREFTYPE vtableReference = 0;
        Check(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtableReference));
        ComPtr<ITypeInfo> vtableView = Referenced(info.Get(), vtableReference);
        const WORD functions = TypeAttributes(vtableView.Get())->cFuncs;
        for (UINT index = 0; index < functions; ++index) {
            FunctionDescription function;
            function.Load(vtableView.Get(), index);
            for (SHORT parameter = 0; parameter < function.get()->cParams; ++parameter) {
                const PARAMDESC& described = function.get()->lprgelemdescParam[parameter].paramdesc;
                if ((described.wParamFlags & PARAMFLAG_FHASDEFAULT) && described.pparamdescex &&
                    V_VT(&described.pparamdescex->varDefaultValue) == VT_BOOL) {
                    found.push_back(V_BOOL(&described.pparamdescex->varDefaultValue));
                }
            }
        }
    }
    return found;
}

std::vector<char> ReadFile(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    if (!file) Fail(L"cannot read " + path);
    return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFile(const std::wstring& path, const void* data, size_t size) {
    std::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
    file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!file) Fail(L"cannot write " + path);
}

// The type library writer stores a constant VT_BOOL default -1 as 0x00FF. A small
// constant is kept inline as one dword, 0x80000000 | vt << 26 | value: give it back its
// full 16 bits, checking that the written file holds as many such words as it has
// Boolean defaults that read back wrong.
void RepairBooleanDefaults(const std::wstring& sourcePath, const std::wstring& path) {
    const std::vector<VARIANT_BOOL> wanted = BooleanDefaults(sourcePath);
    for (VARIANT_BOOL value : wanted) {
        if (value != VARIANT_TRUE) Fail(L"a Boolean default other than -1 is not repaired");
    }
    std::vector<VARIANT_BOOL> written = BooleanDefaults(path);
    if (written.size() != wanted.size()) Fail(L"the Boolean defaults were not all copied to " + path);
    size_t damaged = 0;
    for (VARIANT_BOOL value : written) damaged += value == VARIANT_TRUE ? 0 : 1;
    if (damaged == 0) return;

    constexpr DWORD kTruncatedTrue = 0x80000000u | (VT_BOOL << 26) | 0x00FF;
    constexpr DWORD kTrue = 0x80000000u | (VT_BOOL << 26) | 0xFFFF;
    std::vector<char> content = ReadFile(path);
    std::vector<size_t> offsets;
    for (size_t offset = 0; offset + sizeof(DWORD) <= content.size(); offset += sizeof(DWORD)) {
        DWORD word;
        memcpy(&word, &content[offset], sizeof word);
        if (word == kTruncatedTrue) offsets.push_back(offset);
    }
    if (offsets.size() != damaged) Fail(L"cannot locate the Boolean defaults in " + path);
    for (size_t offset : offsets) memcpy(&content[offset], &kTrue, sizeof kTrue);
    WriteFile(path, content.data(), content.size());

    for (VARIANT_BOOL value : BooleanDefaults(path)) {
        if (value != VARIANT_TRUE) Fail(L"a Boolean default still reads back wrong in " + path);
    }
}

std::wstring UpperCase(std::wstring text) {
    for (wchar_t& character : text) character = static_cast<wchar_t>(std::towupper(character));
    return text;
}

// Per coclass: a resource "_IID_<CLASS NAME>" of 20 bytes, the number 16 and the IID of
// its default interface.
void WriteClassResources(const std::wstring& libraryPath, const std::wstring& directory) {
    ComPtr<ITypeLib> library;
    Check(LoadTypeLibEx(libraryPath.c_str(), REGKIND_NONE, library.GetAddressOf()));
    std::string script = "// Written by tlbfinish from the type library.\n";
    for (UINT type = 0, types = library->GetTypeInfoCount(); type < types; ++type) {
        ComPtr<ITypeInfo> coclass;
        Check(library->GetTypeInfo(type, coclass.GetAddressOf()));
        TypeAttributes attributes(coclass.Get());
        if (attributes->typekind != TKIND_COCLASS) continue;
        IID defaultIid = IID_NULL;
        for (UINT index = 0; index < attributes->cImplTypes; ++index) {
            INT flags = 0;
            Check(coclass->GetImplTypeFlags(index, &flags));
            if (!(flags & IMPLTYPEFLAG_FDEFAULT)) continue;
            HREFTYPE reference = 0;
            Check(coclass->GetRefTypeOfImplType(index, &reference));
            defaultIid = TypeAttributes(Referenced(coclass.Get(), reference).Get())->guid;
        }
        if (defaultIid == IID_NULL) Fail(L"no default interface for " + NameOf(coclass.Get()));

        const std::wstring className = NameOf(coclass.Get());
        const std::wstring fileName = className + L".iid";
        BYTE content[sizeof(DWORD) + sizeof(IID)];
        const DWORD size = sizeof(IID);
        memcpy(content, &size, sizeof size);
        memcpy(content + sizeof size, &defaultIid, sizeof(IID));
        WriteFile(directory + L"/" + fileName, content, sizeof content);

        std::wstring line = L"1 _IID_" + UpperCase(className) + L" \"" + fileName + L"\"\n";
        script.append(line.begin(), line.end());  // class names are plain ASCII
    }
    WriteFile(directory + L"/" + kClassResourceScript, script.data(), script.size());
}

}  // namespace
}  // namespace plov::typelib

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        fwprintf(stderr, L"usage: tlbfinish <widl's library> <output directory> <referenced library file>...\n");
        return 2;
    }
    using namespace plov::typelib;
    const std::wstring source = argv[1];
    const std::wstring directory = argv[2];
    const std::vector<std::wstring> referenced(argv + 3, argv + argc);
    const std::wstring path = directory + L"/" + kTypeLibFile;
    try {
        plov::Check(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        {
            Finisher finisher(source, path, referenced);
            finisher.Write();
        }
        RepairBooleanDefaults(source, path);
        WriteClassResources(path, directory);
    } catch (...) {
        plov::Failure failure = plov::CurrentFailure();
        fwprintf(stderr, L"tlbfinish: %ls (0x%08lX)\n", failure.description().c_str(),
                 static_cast<unsigned long>(failure.number()));
        return 1;
    }
    CoUninitialize();
    return 0;
}

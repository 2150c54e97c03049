// The plug-in's type library as data: its identity, the libraries it refers to, and per
// class the CLSID, the default interface with its members in vtable order, and the host
// interface. The type library generator writes PLOV204618.tlb from this table and the
// server registers its classes from it; the C++ declarations in plov204618.idl follow the
// same order and parameter types.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

namespace vetro::typelib {

struct LibraryIdentity {
    const wchar_t* name;
    GUID libid;
    WORD majorVersion;
    WORD minorVersion;
};

// A library whose types the plug-in's library refers to, found at build time by its file.
struct ReferencedLibrary {
    const wchar_t* fileName;
    LibraryIdentity identity;
};

// The types that occur in the default interfaces.
enum class Type {
    Long,
    Boolean,
    Text,
    Variant,
    ResultCode,
    HostCollection,
    TestLog,
    TestError,
    ITest,
    Collection,
    Session,
    ObjectSource,
    Project,
    Schema,
    ObjectInfo,
};

// Where a type comes from: an automation base type, or a type of a referenced library.
// Positions in ReferencedLibraries().
enum LibraryIndex { kOleAutomation, kHostFramework, kCollectionLibrary, kMetadataLibrary, kNoLibrary = -1 };

struct TypeOrigin {
    Type type;
    VARTYPE baseType;          // VT_USERDEFINED for a type of a referenced library
    LibraryIndex library;
    const wchar_t* typeName;   // name of that type in its library
    bool isObject;             // an interface: passed as a pointer, by reference as X**
};

enum class DefaultValue { None, EmptyText, True };

// A parameter of a method: always [in, out], passed by reference.
struct Parameter {
    const wchar_t* name;
    Type type;
    DefaultValue defaultValue = DefaultValue::None;  // optional when it has one
};

enum class MemberKind {
    ObjectProperty,   // property get plus property put by reference, one DISPID
    IntegerProperty,  // property get plus plain property put, one DISPID
    Method,
};

struct Member {
    DISPID id;
    const wchar_t* name;
    MemberKind kind;
    Type result;  // the property's type, or the method's [out, retval] result
    std::vector<Parameter> parameters = {};
};

struct ClassLayout {
    const wchar_t* className;
    CLSID clsid;
    const wchar_t* interfaceName;  // the default interface
    IID defaultIid;
    const wchar_t* hostInterfaceName;  // in the host framework's library
    IID hostIid;
    std::vector<Member> members;  // in vtable order
};

const LibraryIdentity& Library();

// In the order the type library refers to them: OLE Automation first.
const std::vector<ReferencedLibrary>& ReferencedLibraries();

const TypeOrigin& OriginOf(Type type);

// In the order of the type library: per class its default interface, then its coclass.
const std::vector<ClassLayout>& Classes();

// "PLOV204618.<class name>"
std::wstring ProgIdOf(const ClassLayout& layout);

}  // namespace vetro::typelib

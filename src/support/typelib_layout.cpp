/*
 * Holds the library description as constant tables, built on first use and then shared by
 * reference. A class row leads to its member rows, which name their types by the Type enum.
 * OriginOf turns such a value into a VARTYPE or into a library position plus type name, and that
 * position picks the row in ReferencedLibraries. The compiler does not check these links, so a new
 * type needs both an enumerator and a row in OriginOf, and a new library needs a matching
 * LibraryIndex.
 */
#include "typelib_layout.h"

#include "automation_collection.h"
#include "plov204618.h"
#include "qrt_master.h"
#include "vetro_test.h"

#include <stdexcept>

namespace vetro::typelib {

const LibraryIdentity& Library() {
    static const LibraryIdentity library = {L"PLOV204618", LIBID_PLOV204618, 1, 0};
    return library;
}

const std::vector<ReferencedLibrary>& ReferencedLibraries() {
    // The row order must match LibraryIndex, whose values are positions here: Type::Session has
    // kMetadataLibrary, which is 3, and so leads to qrt_master.tlb. Moving a row without its
    // enumerator would silently point types at the wrong library.
    static const std::vector<ReferencedLibrary> libraries = {
        {L"stdole2.tlb", {L"stdole", IID_StdOle, 2, 0}},
        {L"vetro_test.tlb", {L"VetroTest", LIBID_VetroTest, 1, 0}},
        {L"automation_collection.tlb", {L"AutomationCollection", LIBID_AutomationCollection, 6, 0}},
        {L"qrt_master.tlb", {L"QRTCOMMasterLib", LIBID_QRTCOMMasterLib, 1, 0}},
    };
    return libraries;
}

const TypeOrigin& OriginOf(Type type) {
    // Rows are found by their first field, so their order is free. Base types carry kNoLibrary,
    // which is -1 and must not be used as a position, and a null type name. ResultCode comes from
    // a library but is no interface, hence false in the last field.
    static const std::vector<TypeOrigin> origins = {
        {Type::Long, VT_I4, kNoLibrary, nullptr, false},
        {Type::Boolean, VT_BOOL, kNoLibrary, nullptr, false},
        {Type::Text, VT_BSTR, kNoLibrary, nullptr, false},
        {Type::Variant, VT_VARIANT, kNoLibrary, nullptr, false},
        {Type::ResultCode, VT_USERDEFINED, kHostFramework, L"ResultCode", false},
        {Type::HostCollection, VT_USERDEFINED, kHostFramework, L"HostCollection", true},
        {Type::TestLog, VT_USERDEFINED, kHostFramework, L"TestLog", true},
        {Type::TestError, VT_USERDEFINED, kHostFramework, L"TestError", true},
        {Type::ITest, VT_USERDEFINED, kHostFramework, L"ITest", true},
        {Type::Collection, VT_USERDEFINED, kCollectionLibrary, L"_Collection", true},
        {Type::Session, VT_USERDEFINED, kMetadataLibrary, L"Session", true},
        {Type::ObjectSource, VT_USERDEFINED, kMetadataLibrary, L"ObjectSource", true},
        {Type::Project, VT_USERDEFINED, kMetadataLibrary, L"Project", true},
        {Type::Schema, VT_USERDEFINED, kMetadataLibrary, L"Schema", true},
        {Type::ObjectInfo, VT_USERDEFINED, kMetadataLibrary, L"ObjectInfo", true},
    };
    for (const TypeOrigin& origin : origins) {
        if (origin.type == type) return origin;
    }
    // Reached when a Type enumerator has no row above.
    throw std::logic_error("type without origin");
}

const std::vector<ClassLayout>& Classes() {
    using K = MemberKind;
    using T = Type;
    // Members stand in vtable order, and an ObjectProperty or IntegerProperty takes two slots, a
    // get and a put. In the first class the two properties fill four slots, so InitializeTests is
    // the fifth function of the interface itself. The DISPID does not give the position:
    // 0x60030003 there belongs to the third member. Inserting or moving a row shifts the slots of
    // those after it. Parameters with a default value come last in their list, as Automation
    // expects of optional ones.
    static const std::vector<ClassLayout> classes = {
        {L"cPLOV204618_TestCollection", CLSID_cPLOV204618_TestCollection,
         L"_cPLOV204618_TestCollection", IID__cPLOV204618_TestCollection, L"ITestCollection",
         IID_ITestCollection,
         {
             {0x40030000, L"m_cTests", K::ObjectProperty, T::HostCollection},
             {0x40030001, L"m_cSerials", K::ObjectProperty, T::Collection},
             {0x60030003, L"InitializeTests", K::Method, T::ResultCode,
              {{L"m_cSerials", T::Collection}, {L"cTests", T::HostCollection}}},
             {0x60030004, L"CreateSystemDimensionTest", K::Method, T::ResultCode,
              {{L"oISystemHiearchyTest", T::ITest}}},
         }},
        {L"cInvalidReference_Fix", CLSID_cInvalidReference_Fix,
         L"_cInvalidReference_Fix", IID__cInvalidReference_Fix, L"IFix", IID_IFix,
         {
             {0x40030001, L"g_oSession", K::ObjectProperty, T::Session},
             {0x40030002, L"g_oObjectSource", K::ObjectProperty, T::ObjectSource},
             {0x40030003, L"g_oSchema", K::ObjectProperty, T::Schema},
             {0x60030003, L"RemoveInvalidReference", K::Method, T::ResultCode,
              {{L"sRefObjName", T::Text},
               {L"eRefObjType", T::Variant},
               {L"vTargetObj", T::Variant},
               {L"oISaveObj", T::ObjectInfo},
               {L"lIndex", T::Variant}}},
             {0x60030004, L"GetErrorMsg", K::Method, T::Text,
              {{L"iMsg", T::Text, DefaultValue::EmptyText}}},
         }},
        {L"cSystemDimension_Test", CLSID_cSystemDimension_Test,
         L"_cSystemDimension_Test", IID__cSystemDimension_Test, L"ITest", IID_ITest,
         {
             {0x40030001, L"g_oProject", K::ObjectProperty, T::Project},
             {0x40030002, L"g_oSession", K::ObjectProperty, T::Session},
             {0x40030003, L"g_oObjectSource", K::ObjectProperty, T::ObjectSource},
             {0x40030004, L"g_oSchema", K::ObjectProperty, T::Schema},
             {0x40030005, L"g_lCurrentStep", K::IntegerProperty, T::Long},
             {0x60030008, L"TestSystemDimension", K::Method, T::ResultCode,
              {{L"Log", T::TestLog}, {L"oFoundErrors", T::HostCollection}}},
             {0x60030009, L"checkObjRefAsItemInTargetObj", K::Method, T::ResultCode,
              {{L"Log", T::TestLog},
               {L"oFoundErrors", T::HostCollection},
               {L"sTargetObjName", T::Text},
               {L"sRefObjName", T::Text},
               {L"vTargetObj", T::Variant},
               {L"oISaveObj", T::ObjectInfo},
               {L"bCheckToAddFlag", T::Boolean, DefaultValue::True}}},
             {0x6003000A, L"CreateInvalidReferenceError", K::Method, T::ResultCode,
              {{L"oIPartialIDError", T::TestError}, {L"sProblemDescription", T::Text}}},
         }},
    };
    return classes;
}

std::wstring ProgIdOf(const ClassLayout& layout) {
    // The first operand is made a std::wstring because two wide literals or pointers cannot be
    // joined with +. For the second class the result is "PLOV204618.cInvalidReference_Fix".
    return std::wstring(Library().name) + L"." + layout.className;
}

}  // namespace vetro::typelib

// The plug-in's type library as its users must find it, written out literally: per class
// the default interface with its functions in vtable order, and the coclass.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <vector>

namespace plov::testing {

// One row per vtable entry, not per property. A readable and writable property therefore takes two
// rows with the same id and name, as m_cTests does with 0x40030000, and only id and kind together
// identify a row.
struct ExpectedFunction {
    DISPID id;
    INVOKEKIND kind;
    // A string literal here and in parameters, so the pointers need no owner and stay valid for
    // the whole run.
    const wchar_t* name;
    // The parameters as IDL would write them; a type of another library is
    // "<library name>.<type name>".
    const wchar_t* parameters;
};

// Filled by position from the braces in ExpectedClasses, so the order of the members is part of
// the table's meaning. iid, clsid and hostIid have the same underlying type: swapping two of them,
// here or in a row, still compiles and silently describes another class.
struct ExpectedClass {
    const wchar_t* interfaceName;
    IID iid;
    const wchar_t* className;
    CLSID clsid;
    // Written without the library prefix, unlike the types in ExpectedFunction::parameters:
    // L"ITest" here, but L"VetroTest.ITest**" as a parameter.
    const wchar_t* hostInterface;  // in VetroTest
    IID hostIid;
    // Position carries meaning: a row moved within the list states a different vtable, even if its
    // id stays the same. The inherited IDispatch members are not listed.
    std::vector<ExpectedFunction> functions;
};

// The registration tests build the TypeLib registry key from this value and also ask for the
// library's path by it, as version 1.0 with locale 0.
constexpr GUID kLibraryId = {0x37303B82, 0x3DE1, 0x4872, {0xB5, 0x7D, 0xA1, 0x0D, 0xE1, 0xEA, 0x3F, 0x2D}};

// The table is built on the first call and shared afterwards. Because the function is inline,
// every source file that includes this header gets the same vector, and references into it stay
// valid until the program ends. The order of the classes matters too: the rollback test blocks the
// class key of the last entry, expecting the earlier classes to be written by then, and the
// unregistration test blocks that of the first.
inline const std::vector<ExpectedClass>& ExpectedClasses() {
    constexpr INVOKEKIND get = INVOKE_PROPERTYGET;
    // Used for the properties that hold objects. Their setter takes the object by reference, [in,
    // out] T**, matching the getter's [out, retval] T**.
    constexpr INVOKEKIND putRef = INVOKE_PROPERTYPUTREF;
    // Used for the one plain value, g_lCurrentStep, whose setter takes [in] long directly instead
    // of a pointer.
    constexpr INVOKEKIND put = INVOKE_PROPERTYPUT;
    constexpr INVOKEKIND method = INVOKE_FUNC;
    // The ids are literal and cannot be worked out from a row's position. In the first class four
    // property rows come before the methods and in the second six, yet the methods of both start
    // at 0x60030003; in the third, ten rows come before 0x60030008. A new member needs its id
    // stated, not counted.
    static const std::vector<ExpectedClass> classes = {
        {L"_cPLOV204618_TestCollection",
         {0xF133AC62, 0xC2CF, 0x4DE8, {0xB4, 0x22, 0x0E, 0x52, 0x10, 0xBA, 0x2C, 0x0F}},
         L"cPLOV204618_TestCollection",
         {0x14EEC524, 0xFB57, 0x414D, {0x80, 0xFF, 0xDA, 0x84, 0x43, 0x5D, 0x70, 0x16}},
         L"ITestCollection",
         {0x040931ED, 0x71D5, 0x4549, {0x83, 0x56, 0x0F, 0xA3, 0x14, 0x6D, 0x03, 0xBA}},
         {
             {0x40030000, get, L"m_cTests", L"[out, retval] VetroTest.HostCollection**"},
             {0x40030000, putRef, L"m_cTests", L"[in, out] VetroTest.HostCollection**"},
             {0x40030001, get, L"m_cSerials", L"[out, retval] AutomationCollection._Collection**"},
             {0x40030001, putRef, L"m_cSerials", L"[in, out] AutomationCollection._Collection**"},
             {0x60030003, method, L"InitializeTests",
              L"[in, out] AutomationCollection._Collection** m_cSerials, [in, out] VetroTest.HostCollection** cTests, "
              L"[out, retval] VetroTest.ResultCode*"},
             {0x60030004, method, L"CreateSystemDimensionTest",
              L"[in, out] VetroTest.ITest** oISystemHiearchyTest, [out, retval] VetroTest.ResultCode*"},
         }},
        {L"_cInvalidReference_Fix",
         {0x1338E7AC, 0xF0A9, 0x4260, {0xAF, 0x99, 0x9F, 0xB8, 0x3D, 0x3C, 0x7D, 0x4A}},
         L"cInvalidReference_Fix",
         {0xC1BAA92E, 0xE91F, 0x45D6, {0x94, 0xB3, 0xB8, 0x05, 0x8D, 0x37, 0xD1, 0x78}},
         L"IFix",
         {0x5AE037F6, 0xC6CC, 0x458F, {0xA7, 0xAE, 0x18, 0xCE, 0xC2, 0x29, 0x92, 0xC2}},
         {
             {0x40030001, get, L"g_oSession", L"[out, retval] QRTCOMMasterLib.Session**"},
             {0x40030001, putRef, L"g_oSession", L"[in, out] QRTCOMMasterLib.Session**"},
             {0x40030002, get, L"g_oObjectSource", L"[out, retval] QRTCOMMasterLib.ObjectSource**"},
             {0x40030002, putRef, L"g_oObjectSource", L"[in, out] QRTCOMMasterLib.ObjectSource**"},
             {0x40030003, get, L"g_oSchema", L"[out, retval] QRTCOMMasterLib.Schema**"},
             {0x40030003, putRef, L"g_oSchema", L"[in, out] QRTCOMMasterLib.Schema**"},
             {0x60030003, method, L"RemoveInvalidReference",
              L"[in, out] BSTR* sRefObjName, [in, out] VARIANT* eRefObjType, [in, out] VARIANT* vTargetObj, "
              L"[in, out] QRTCOMMasterLib.ObjectInfo** oISaveObj, [in, out] VARIANT* lIndex, "
              L"[out, retval] VetroTest.ResultCode*"},
             {0x60030004, method, L"GetErrorMsg",
              L"[in, out, optional, defaultvalue(BSTR \"\")] BSTR* iMsg, [out, retval] BSTR*"},
         }},
        {L"_cSystemDimension_Test",
         {0xEA49DDB2, 0xD286, 0x4DFF, {0x9C, 0xC8, 0xE1, 0xD1, 0x25, 0xBE, 0x29, 0x45}},
         L"cSystemDimension_Test",
         {0x143764B0, 0x6846, 0x4132, {0x85, 0x47, 0xC5, 0x7E, 0xD4, 0xAC, 0xCA, 0xE8}},
         L"ITest",
         {0x74E22B77, 0x5F33, 0x4953, {0xA3, 0x18, 0x5C, 0xEA, 0xC3, 0x80, 0x83, 0xEF}},
         {
             {0x40030001, get, L"g_oProject", L"[out, retval] QRTCOMMasterLib.Project**"},
             {0x40030001, putRef, L"g_oProject", L"[in, out] QRTCOMMasterLib.Project**"},
             {0x40030002, get, L"g_oSession", L"[out, retval] QRTCOMMasterLib.Session**"},
             {0x40030002, putRef, L"g_oSession", L"[in, out] QRTCOMMasterLib.Session**"},
             {0x40030003, get, L"g_oObjectSource", L"[out, retval] QRTCOMMasterLib.ObjectSource**"},
             {0x40030003, putRef, L"g_oObjectSource", L"[in, out] QRTCOMMasterLib.ObjectSource**"},
             {0x40030004, get, L"g_oSchema", L"[out, retval] QRTCOMMasterLib.Schema**"},
             {0x40030004, putRef, L"g_oSchema", L"[in, out] QRTCOMMasterLib.Schema**"},
             {0x40030005, get, L"g_lCurrentStep", L"[out, retval] long*"},
             {0x40030005, put, L"g_lCurrentStep", L"[in] long"},
             {0x60030008, method, L"TestSystemDimension",
              L"[in, out] VetroTest.TestLog** Log, [in, out] VetroTest.HostCollection** oFoundErrors, "
              L"[out, retval] VetroTest.ResultCode*"},
             {0x60030009, method, L"checkObjRefAsItemInTargetObj",
              L"[in, out] VetroTest.TestLog** Log, [in, out] VetroTest.HostCollection** oFoundErrors, "
              L"[in, out] BSTR* sTargetObjName, [in, out] BSTR* sRefObjName, [in, out] VARIANT* vTargetObj, "
              L"[in, out] QRTCOMMasterLib.ObjectInfo** oISaveObj, "
              L"[in, out, optional, defaultvalue(VARIANT_BOOL -1)] VARIANT_BOOL* bCheckToAddFlag, "
              L"[out, retval] VetroTest.ResultCode*"},
             {0x6003000A, method, L"CreateInvalidReferenceError",
              L"[in, out] VetroTest.TestError** oIPartialIDError, [in, out] BSTR* sProblemDescription, "
              L"[out, retval] VetroTest.ResultCode*"},
         }},
    };
    return classes;
}

}  // namespace plov::testing

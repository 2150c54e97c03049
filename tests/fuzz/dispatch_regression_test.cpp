// Calls the fuzz run found faulty, kept as plain cases: each once crashed the process in
// Wine's oleaut32 (named by the run seed and call that found it).
#include "com_fixture.h"
#include "expected_layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace plov::testing {
namespace {

ComPtr<IDispatch> Create(size_t classIndex) {
    ComPtr<IDispatch> object;
    EXPECT_EQ(CoCreateInstance(ExpectedClasses()[classIndex].clsid, nullptr, CLSCTX_INPROC_SERVER,
                               IID_PPV_ARGS(object.GetAddressOf())),
              S_OK);
    return object;
}

VARIANTARG Value(VARTYPE vt) {
    VARIANTARG value = {};
    V_VT(&value) = vt;
    return value;
}

// Seed 0x5EED2026, call 8: a property get given more arguments than it takes. Oleaut32
// passed them on to the default member of the (empty) object the get returned. They go to
// the default member of the property's value only when there is an object there.
TEST(DispatchRegression, PropertyGetWithSurplusArgumentsNeedsAnObjectForThem) {
    ComPtr<IDispatch> fix = Create(1);
    VARIANT_BOOL flag = VARIANT_TRUE;
    VARIANTARG byReference = Value(VT_BOOL | VT_BYREF);
    V_BOOLREF(&byReference) = &flag;
    VARIANTARG arguments[] = {Value(VT_BOOL), byReference, Value(VT_ERROR), Value(VT_CY), Value(VT_DISPATCH), Value(VT_I2)};
    DISPPARAMS params = {arguments, nullptr, 6, 0};
    for (WORD flags : {WORD(DISPATCH_PROPERTYGET), WORD(DISPATCH_METHOD | DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT |
                                                         DISPATCH_PROPERTYPUTREF)}) {
        Variant result;
        EXCEPINFO exception = {};
        EXPECT_EQ(fix->Invoke(0x40030001, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result.out(), &exception, nullptr),
                  DISP_E_EXCEPTION);
        EXPECT_EQ(exception.scode, kErrObjectNotSet);
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
        EXPECT_EQ(result.vt(), VT_EMPTY);
        EXPECT_EQ(fix->Invoke(0x40030001, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result.out(), nullptr, nullptr),
                  DISP_E_EXCEPTION);
    }
    // One argument too many for a method.
    VARIANTARG message = Value(VT_I4);
    DISPPARAMS two = {arguments, nullptr, 2, 0};
    two.rgvarg[0] = message;
    Variant result;
    EXPECT_EQ(fix->Invoke(0x60030004, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &two, result.out(), nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
}

// Seed 0x5EED2026, call 30: GetIDsOfNames of no names read the first of them all the same.
TEST(DispatchRegression, NameLookupRefusesEmptyAndNullNames) {
    ComPtr<IDispatch> collection = Create(0);
    DISPID id = 0;
    EXPECT_EQ(collection->GetIDsOfNames(IID_NULL, nullptr, 0, LOCALE_USER_DEFAULT, &id), E_INVALIDARG);
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"InitializeTests"), nullptr};
    DISPID ids[2] = {};
    EXPECT_EQ(collection->GetIDsOfNames(IID_NULL, names, 2, LOCALE_USER_DEFAULT, ids), E_POINTER);
    EXPECT_EQ(collection->GetIDsOfNames(IID_NULL, nullptr, 1, LOCALE_USER_DEFAULT, ids), E_POINTER);
    EXPECT_EQ(collection->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, nullptr), E_POINTER);
    EXPECT_EQ(collection->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, ids), S_OK);
    EXPECT_EQ(ids[0], 0x60030003);
}

// Seed 0x5EED2026, call 1215: a by-reference argument with no pointer behind it was read
// while being converted for the member's parameter.
TEST(DispatchRegression, ReferenceToNothingIsRefusedWithItsPosition) {
    ComPtr<IDispatch> test = Create(2);
    Bstr text = Bstr::Attach(SysAllocString(L"abc"));
    VARIANTARG description = Value(VT_BSTR);
    V_BSTR(&description) = text.get();
    struct Case {
        DISPID member;
        VARTYPE nothing;
    } cases[] = {
        {0x6003000A, VT_UI8 | VT_BYREF},       // CreateInvalidReferenceError(oIPartialIDError, ...)
        {0x6003000A, VT_DISPATCH | VT_BYREF},  // of the parameter's own type
        {0x6003000A, VT_VARIANT | VT_BYREF},   // a script variable that is not there
    };
    for (const Case& c : cases) {
        VARIANTARG arguments[] = {description, Value(c.nothing)};  // reversed: the null one is the first
        DISPPARAMS params = {arguments, nullptr, 2, 0};
        Variant result;
        UINT argumentError = 99;
        EXCEPINFO exception = {};
        EXPECT_EQ(test->Invoke(c.member, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result.out(), &exception,
                               &argumentError),
                  E_POINTER)
            << c.nothing;
        EXPECT_EQ(argumentError, 1u) << c.nothing;
        EXPECT_EQ(V_BSTR(&arguments[0]), text.get());
    }
}

// A script variable that refers back to itself, given to members that look through
// variable references: each call returns.
TEST(DispatchRegression, AVariableReferringToItselfIsRefusedNotFollowedForever) {
    VARIANTARG self = Value(VT_VARIANT | VT_BYREF);
    V_VARIANTREF(&self) = &self;
    const struct {
        size_t classIndex;
        DISPID member;
        UINT count;
    } cases[] = {
        {1, 0x60030004, 1},  // GetErrorMsg(iMsg)
        {1, 0x60030003, 5},  // RemoveInvalidReference, every argument
        {2, 0x60030009, 7},  // checkObjRefAsItemInTargetObj, every argument
    };
    for (const auto& c : cases) {
        ComPtr<IDispatch> object = Create(c.classIndex);
        std::vector<VARIANTARG> arguments(c.count, self);
        DISPPARAMS params = {arguments.data(), nullptr, c.count, 0};
        Variant result;
        EXCEPINFO exception = {};
        HRESULT hr = object->Invoke(c.member, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result.out(),
                                    &exception, nullptr);
        EXPECT_TRUE(FAILED(hr)) << std::hex << c.member;
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
    }
}

}  // namespace
}  // namespace plov::testing

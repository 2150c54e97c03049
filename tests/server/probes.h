// Objects of the plug-in's three default interfaces whose IDispatch is AutomationObject's,
// as in the plug-in's classes: each member records what it received, so that a test sees
// exactly what a late-bound call delivers to the vtable.
#pragma once

#include "automation_object.h"
#include "member_access.h"
#include "named_dispatch.h"

#include "plov204618.h"

#include <optional>
#include <string>

namespace plov::testing {

// A by-reference text as the member found it: no pointer, or the text behind it.
using ReceivedText = std::optional<std::wstring>;

class FixProbe final : public AutomationObject<_cInvalidReference_Fix, IFix> {
public:
    // _cInvalidReference_Fix
    STDMETHODIMP get_g_oSession(Session** result) override { return GetObjectMember(session, result); }
    STDMETHODIMP putref_g_oSession(Session** value) override { return PutRefObjectMember(session, value); }
    STDMETHODIMP get_g_oObjectSource(ObjectSource** result) override { return GetObjectMember(objectSource, result); }
    STDMETHODIMP putref_g_oObjectSource(ObjectSource** value) override { return PutRefObjectMember(objectSource, value); }
    STDMETHODIMP get_g_oSchema(Schema** result) override { return GetObjectMember(schema, result); }
    STDMETHODIMP putref_g_oSchema(Schema** value) override { return PutRefObjectMember(schema, value); }
    // sRefObjName "fail": fails with error information; "plain": fails with E_FAIL alone.
    STDMETHODIMP RemoveInvalidReference(BSTR* sRefObjName, VARIANT* eRefObjType, VARIANT* vTargetObj,
                                        ObjectInfo** oISaveObj, VARIANT* lIndex, ResultCode* result) override;
    // Answers "<text>" and appends "!" to the caller's text.
    STDMETHODIMP GetErrorMsg(BSTR* iMsg, BSTR* result) override;

    // IFix
    STDMETHODIMP get_FixName(BSTR* result) override;
    STDMETHODIMP get_FixDescription(BSTR* result) override;
    STDMETHODIMP Execute(IDispatch*, IDispatch*, HostCollection**, ResultCode*) override { return E_NOTIMPL; }

    ComPtr<Session> session;
    ComPtr<ObjectSource> objectSource;
    ComPtr<Schema> schema;
    int calls = 0;
    ReceivedText message;    // GetErrorMsg's iMsg
    ReceivedText reference;  // RemoveInvalidReference's sRefObjName
    Variant kind;            // RemoveInvalidReference's eRefObjType
};

class TestProbe final : public AutomationObject<_cSystemDimension_Test, ITest> {
public:
    // _cSystemDimension_Test
    STDMETHODIMP get_g_oProject(Project** result) override { return GetObjectMember(project, result); }
    STDMETHODIMP putref_g_oProject(Project** value) override { return PutRefObjectMember(project, value); }
    STDMETHODIMP get_g_oSession(Session** result) override { return GetObjectMember(session, result); }
    STDMETHODIMP putref_g_oSession(Session** value) override { return PutRefObjectMember(session, value); }
    STDMETHODIMP get_g_oObjectSource(ObjectSource** result) override { return GetObjectMember(objectSource, result); }
    STDMETHODIMP putref_g_oObjectSource(ObjectSource** value) override { return PutRefObjectMember(objectSource, value); }
    STDMETHODIMP get_g_oSchema(Schema** result) override { return GetObjectMember(schema, result); }
    STDMETHODIMP putref_g_oSchema(Schema** value) override { return PutRefObjectMember(schema, value); }
    STDMETHODIMP get_g_lCurrentStep(long* result) override;
    STDMETHODIMP put_g_lCurrentStep(long value) override;
    // Each logs one event on the log it receives, through TestLog's own vtable.
    STDMETHODIMP TestSystemDimension(TestLog** Log, HostCollection** oFoundErrors, ResultCode* result) override;
    STDMETHODIMP checkObjRefAsItemInTargetObj(TestLog** Log, HostCollection** oFoundErrors, BSTR* sTargetObjName,
                                              BSTR* sRefObjName, VARIANT* vTargetObj, ObjectInfo** oISaveObj,
                                              VARIANT_BOOL* bCheckToAddFlag, ResultCode* result) override;
    STDMETHODIMP CreateInvalidReferenceError(TestError** oIPartialIDError, BSTR* sProblemDescription,
                                             ResultCode* result) override;

    // ITest
    STDMETHODIMP get_TestID(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_TestName(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_TestDescription(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_TestCollectionID(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_TestType(long*) override { return E_NOTIMPL; }
    STDMETHODIMP Execute(IDispatch*, IDispatch*, HostCollection**, ResultCode*) override { return E_NOTIMPL; }
    STDMETHODIMP get_PossibleErrors(HostCollection**) override { return E_NOTIMPL; }

    ComPtr<Project> project;
    ComPtr<Session> session;
    ComPtr<ObjectSource> objectSource;
    ComPtr<Schema> schema;
    long currentStep = 0;
    int calls = 0;
    std::optional<VARIANT_BOOL> addFlag;  // checkObjRefAsItemInTargetObj's bCheckToAddFlag
    ReceivedText targetName;              // its sTargetObjName
    ComPtr<HostCollection> foundErrors;   // the collection its last call received
};

class CollectionProbe final : public AutomationObject<_cPLOV204618_TestCollection, ITestCollection> {
public:
    // _cPLOV204618_TestCollection
    STDMETHODIMP get_m_cTests(HostCollection** result) override { return GetObjectMember(tests, result); }
    STDMETHODIMP putref_m_cTests(HostCollection** value) override { return PutRefObjectMember(tests, value); }
    STDMETHODIMP get_m_cSerials(_Collection** result) override { return GetObjectMember(serials, result); }
    STDMETHODIMP putref_m_cSerials(_Collection** value) override { return PutRefObjectMember(serials, value); }
    STDMETHODIMP InitializeTests(_Collection** m_cSerials, HostCollection** cTests, ResultCode* result) override;
    // Hands out a new TestProbe through its argument, releasing what the argument held.
    STDMETHODIMP CreateSystemDimensionTest(ITest** oISystemHiearchyTest, ResultCode* result) override;

    // ITestCollection
    STDMETHODIMP get_TestCollection(BSTR, HostCollection**) override { return E_NOTIMPL; }
    STDMETHODIMP get_TestCollectionID(BSTR*) override { return E_NOTIMPL; }

    ComPtr<HostCollection> tests;
    ComPtr<_Collection> serials;
    int calls = 0;
};

// A metadata object with no members of its own, to hand to object members.
class SessionStub final : public platform::EarlyBoundObject<Session> {
public:
    STDMETHODIMP get_ObjectSource(ObjectSource**) override { return E_NOTIMPL; }
};

// A test log whose IDispatch is not its TestLog: a member handed the object's IDispatch
// pointer as a TestLog would call into the wrong vtable.
class SideLog final : public platform::EarlyBoundObject<SaveOptions, TestLog> {
public:
    STDMETHODIMP LogEvent(long kind, BSTR text) override;

    IDispatch* dispatch() noexcept { return static_cast<IDispatch*>(static_cast<SaveOptions*>(this)); }
    std::vector<std::wstring> events;
};

// The reference count an object has apart from the caller's probe.
ULONG ReferencesOf(IUnknown* object);

}  // namespace plov::testing

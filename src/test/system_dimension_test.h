// cSystemDimension_Test: the test "System Hierarchy Verification". It walks the system
// dimension of the project's schema and records every item whose object cannot be
// resolved, each record carrying the fix "Remove Invalid Reference".
#pragma once

#include "automation_object.h"

#include "plov204618.h"

namespace plov {

class OutsideClass;

class cSystemDimension_Test final : public AutomationObject<_cSystemDimension_Test, ITest> {
public:
    // _cSystemDimension_Test
    STDMETHODIMP get_g_oProject(Project** result) override;
    STDMETHODIMP putref_g_oProject(Project** value) override;
    STDMETHODIMP get_g_oSession(Session** result) override;
    STDMETHODIMP putref_g_oSession(Session** value) override;
    STDMETHODIMP get_g_oObjectSource(ObjectSource** result) override;
    STDMETHODIMP putref_g_oObjectSource(ObjectSource** value) override;
    STDMETHODIMP get_g_oSchema(Schema** result) override;
    STDMETHODIMP putref_g_oSchema(Schema** value) override;
    STDMETHODIMP get_g_lCurrentStep(long* result) override;
    STDMETHODIMP put_g_lCurrentStep(long value) override;
    STDMETHODIMP TestSystemDimension(TestLog** Log, HostCollection** oFoundErrors, ResultCode* result) override;
    STDMETHODIMP checkObjRefAsItemInTargetObj(TestLog** Log, HostCollection** oFoundErrors, BSTR* sTargetObjName,
                                              BSTR* sRefObjName, VARIANT* vTargetObj, ObjectInfo** oISaveObj,
                                              VARIANT_BOOL* bCheckToAddFlag, ResultCode* result) override;
    STDMETHODIMP CreateInvalidReferenceError(TestError** oIPartialIDError, BSTR* sProblemDescription,
                                             ResultCode* result) override;

    // ITest
    STDMETHODIMP get_TestID(BSTR* result) override;
    STDMETHODIMP get_TestName(BSTR* result) override;
    STDMETHODIMP get_TestDescription(BSTR* result) override;
    STDMETHODIMP get_TestCollectionID(BSTR* result) override;
    STDMETHODIMP get_TestType(long* result) override;
    STDMETHODIMP Execute(IDispatch* Parameter, IDispatch* Log, HostCollection** oFoundErrors,
                         ResultCode* result) override;
    STDMETHODIMP get_PossibleErrors(HostCollection** result) override;

private:
    // What one walk over a holder's items works with.
    struct Walk {
        TestLog* log;
        HostCollection* foundErrors;
        const VARIANT& target;  // the holder as the caller gave it, for the records
        IDispatch* holder;
        std::wstring holderName;
        Bstr referenceName;  // made once for the walk, lent to each record's related objects
        ObjectInfo* saveObject;
        OutsideClass& recordClass;  // every record of the walk is made from one class object
    };

    HRESULT IdentityText(const wchar_t* procedureLabel, const wchar_t* text, BSTR* result);
    // The item at position: nothing, a sound item's step, or a dangling item's record and
    // step. rcFailure ends the walk.
    ResultCode CheckItem(const Walk& walk, long position);
    // One dangling item: its record, related objects, the record filed, the kind 6 event.
    ResultCode ReportDanglingItem(const Walk& walk, BSTR* problem, long typeCode, long position);
    // CreateInvalidReferenceError, the record made from recordClass.
    HRESULT MakeInvalidReferenceError(OutsideClass& recordClass, TestError** oIPartialIDError,
                                      BSTR* sProblemDescription, ResultCode* result);

    ComPtr<Project> m_project;            // g_oProject
    ComPtr<Session> m_session;            // g_oSession
    ComPtr<ObjectSource> m_objectSource;  // g_oObjectSource
    ComPtr<Schema> m_schema;              // g_oSchema
    long m_currentStep = 0;               // g_lCurrentStep
    ComPtr<HostCollection> m_possibleErrors;
    // The texts of one found record after the other: each passed to calls that copy it.
    ReusedBstr m_problemText;
    ReusedBstr m_recordDescription;
};

// Creates a new test answering iid.
HRESULT CreateSystemDimensionTest(REFIID iid, void** object);

}  // namespace plov

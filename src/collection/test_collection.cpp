/*
 * Builds the set of tests handed to the host and prepares the thread's logging and messaging when
 * the object is constructed. A request for the collection creates two fresh containers, passes
 * them to InitializeTests, and that in turn has CreateSystemDimensionTest make the one test it
 * adds. Two results travel side by side: a ResultCode for the outcome and an HRESULT from
 * FunctionTrace for failures thrown inside the traced body.
 */
#include "test_collection.h"

#include "function_trace.h"
#include "language_settings.h"
#include "member_access.h"
#include "outside_objects.h"
#include "startup.h"
#include "system_dimension_test.h"
#include "thread_state.h"

#include "automation_collection.h"

namespace plov {

namespace {

constexpr const wchar_t* kClassLabel = L"cPLOV204618_TestCollection";
constexpr const wchar_t* kTestCollectionID = L"3BA2E2945ABB4E729F3D42EE8E154FBE";
constexpr const wchar_t* kApplicationName = L"Brantel Vetro";
constexpr long kMessageDllChoice = 0;

}  // namespace

cPLOV204618_TestCollection::cPLOV204618_TestCollection() {
    ThreadState& thread = CurrentThread();
    InitLoggingAndMessaging(thread.loggingService, thread.messagingService, kApplicationName,
                            GetMessageDLLFunc(kMessageDllChoice));
}

STDMETHODIMP cPLOV204618_TestCollection::get_m_cTests(HostCollection** result) { return GetObjectMember(m_tests, result); }
STDMETHODIMP cPLOV204618_TestCollection::putref_m_cTests(HostCollection** value) {
    return PutRefObjectMember(m_tests, value);
}
STDMETHODIMP cPLOV204618_TestCollection::get_m_cSerials(_Collection** result) { return GetObjectMember(m_serials, result); }
STDMETHODIMP cPLOV204618_TestCollection::putref_m_cSerials(_Collection** value) {
    return PutRefObjectMember(m_serials, value);
}

// Runs without FunctionTrace. The caller owns the string, and a null from SysAllocString is
// reported as E_OUTOFMEMORY.
STDMETHODIMP cPLOV204618_TestCollection::get_TestCollectionID(BSTR* result) {
    if (!result) return E_POINTER;
    *result = SysAllocString(kTestCollectionID);
    return *result ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP cPLOV204618_TestCollection::get_TestCollection(BSTR, HostCollection** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    ComPtr<HostCollection> tests;
    HRESULT hr = FunctionTrace({kClassLabel, L"Property Get ITestCollection_TestCollection"}, [&] {
        // Each call replaces both members, including collections set through the putref
        // properties, so a collection handed out earlier is not filled again.
        m_tests = CreateOutsideObject<HostCollection>(CLSID_cHostCollection);
        m_serials = CreateOutsideObject<_Collection>(CLSID_Collection);
        _Collection* serials = m_serials.Get();
        HostCollection* collection = m_tests.Get();
        ResultCode initialized = rcFailure;
        Check(InitializeTests(&serials, &collection, &initialized));
        // The local stays null unless the test was really added, so a partly prepared collection
        // is not delivered. The member keeps the new collection either way.
        if (initialized == rcSuccess) tests = m_tests;
    });
    return DeliverTraced(hr, tests, result);
}

// The first parameter is ignored. A missing collection is not an error in the HRESULT sense: the
// body returns early and the outcome stays rcFailure.
STDMETHODIMP cPLOV204618_TestCollection::InitializeTests(_Collection**, HostCollection** cTests, ResultCode* result) {
    if (!result) return E_POINTER;
    ResultCode outcome = rcFailure;
    HRESULT hr = FunctionTrace({kClassLabel, L"InitializeTests"}, [&] {
        HostCollection* tests = cTests ? *cTests : nullptr;
        if (!tests) return;
        ComPtr<ITest> test;
        ResultCode created = rcFailure;
        Check(CreateSystemDimensionTest(test.GetAddressOf(), &created));
        if (created != rcSuccess || !test) return;
        Bstr testId;
        Check(test->get_TestID(testId.out()));
        Check(tests->Add(Variant(static_cast<IDispatch*>(test.Get())).get(), Variant(std::move(testId)).get()));
        outcome = rcSuccess;
    });
    return DeliverTraced(hr, outcome, result);
}

STDMETHODIMP cPLOV204618_TestCollection::CreateSystemDimensionTest(ITest** oISystemHiearchyTest, ResultCode* result) {
    if (!result || !oISystemHiearchyTest) return E_POINTER;
    ResultCode outcome = rcFailure;
    HRESULT hr = FunctionTrace({kClassLabel, L"CreateSystemDimensionTest"}, [&] {
        ComPtr<ITest> test;
        // The qualification is needed: inside this class the plain name finds the member function,
        // which hides the namespace's function of the same name.
        Check(plov::CreateSystemDimensionTest(IID_PPV_ARGS(&test)));
        ReplaceInOut(oISystemHiearchyTest, test);
        outcome = rcSuccess;
    });
    return DeliverTraced(hr, outcome, result);
}

HRESULT CreateTestCollection(REFIID iid, void** object) {
    return CreateObjectFor<cPLOV204618_TestCollection>(iid, object);
}

}  // namespace plov

/*
 * Implements the probe members that do more than forward to a stored object. The recording members
 * count the call first and save their arguments in public fields before they choose an outcome, so
 * a test can inspect even a failed call. Later calls overwrite those fields, while calls keeps
 * adding up. Receive and LogThrough treat a null pointer as something to record or pass over, not
 * as an error.
 */
#include "probes.h"

namespace plov::testing {

namespace {

// Keeps a missing pointer (nullopt) apart from a pointer to empty text.
ReceivedText Receive(const BSTR* text) {
    if (!text) return std::nullopt;
    return TextBehind(text);
}

// Replaces the caller's text, as an [in, out] member may.
void Replace(BSTR* text, const std::wstring& value) {
    // The new text exists before the old one is freed, so a failed copy cannot leave the caller
    // with a dangling pointer.
    Bstr replaced(value);
    SysFreeString(*text);
    *text = replaced.release();
}

// A missing log counts as success, so callers stop only when LogEvent itself fails.
HRESULT LogThrough(TestLog** log, const wchar_t* text) {
    if (!log || !*log) return S_OK;
    Bstr event(text);
    return (*log)->LogEvent(2, event.get());
}

}  // namespace

STDMETHODIMP FixProbe::RemoveInvalidReference(BSTR* sRefObjName, VARIANT* eRefObjType, VARIANT*, ObjectInfo**,
                                              VARIANT*, ResultCode* result) {
    ++calls;
    reference = Receive(sRefObjName);
    kind = eRefObjType ? Variant(*eRefObjType) : Variant();
    // A null sRefObjName leaves reference empty, which equals neither word, so that call succeeds.
    if (reference == L"fail") return Failure(static_cast<long>(0x800A0005), L"Probe", L"Removal refused").ReportToCaller();
    if (reference == L"plain") return E_FAIL;
    *result = rcSuccess;
    return S_OK;
}

STDMETHODIMP FixProbe::GetErrorMsg(BSTR* iMsg, BSTR* result) {
    ++calls;
    message = Receive(iMsg);
    // Must come before *message is read: a null iMsg has left message empty.
    if (!iMsg) return E_POINTER;
    // For "abc" the answer is "<abc>" and the caller's text becomes "abc!"; message keeps "abc".
    Bstr answer(L"<" + *message + L">");
    Replace(iMsg, *message + L"!");
    Deliver(answer, result);
    return S_OK;
}

STDMETHODIMP FixProbe::get_FixName(BSTR* result) {
    Bstr name(L"Probe");
    Deliver(name, result);
    return S_OK;
}

STDMETHODIMP FixProbe::get_FixDescription(BSTR* result) {
    Bstr description(L"A fix that records its calls");
    Deliver(description, result);
    return S_OK;
}

STDMETHODIMP TestProbe::get_g_lCurrentStep(long* result) {
    if (!result) return E_POINTER;
    *result = currentStep;
    return S_OK;
}

STDMETHODIMP TestProbe::put_g_lCurrentStep(long value) {
    currentStep = value;
    return S_OK;
}

STDMETHODIMP TestProbe::TestSystemDimension(TestLog** Log, HostCollection** oFoundErrors, ResultCode* result) {
    ++calls;
    foundErrors = oFoundErrors ? *oFoundErrors : nullptr;
    HRESULT hr = LogThrough(Log, L"TestSystemDimension");
    // The log's error goes back unchanged, and *result is not written.
    if (FAILED(hr)) return hr;
    *result = rcSuccess;
    return S_OK;
}

STDMETHODIMP TestProbe::checkObjRefAsItemInTargetObj(TestLog** Log, HostCollection** oFoundErrors,
                                                     BSTR* sTargetObjName, BSTR*, VARIANT*, ObjectInfo**,
                                                     VARIANT_BOOL* bCheckToAddFlag, ResultCode* result) {
    ++calls;
    foundErrors = oFoundErrors ? *oFoundErrors : nullptr;
    targetName = Receive(sTargetObjName);
    // An empty addFlag means no pointer arrived, which differs from a pointer to VARIANT_FALSE.
    addFlag = bCheckToAddFlag ? std::optional<VARIANT_BOOL>(*bCheckToAddFlag) : std::nullopt;
    HRESULT hr = LogThrough(Log, L"checkObjRefAsItemInTargetObj");
    if (FAILED(hr)) return hr;
    *result = rcProblem;
    return S_OK;
}

// rcFailure travels as the return value of a call that itself succeeds with S_OK.
STDMETHODIMP TestProbe::CreateInvalidReferenceError(TestError**, BSTR*, ResultCode* result) {
    ++calls;
    *result = rcFailure;
    return S_OK;
}

STDMETHODIMP CollectionProbe::InitializeTests(_Collection** m_cSerials, HostCollection** cTests, ResultCode* result) {
    ++calls;
    // The same fields back the m_cSerials and m_cTests properties, so the getters return what
    // arrived here; a null argument clears them.
    serials = m_cSerials ? *m_cSerials : nullptr;
    tests = cTests ? *cTests : nullptr;
    *result = rcSuccess;
    return S_OK;
}

STDMETHODIMP CollectionProbe::CreateSystemDimensionTest(ITest** oISystemHiearchyTest, ResultCode* result) {
    ++calls;
    if (!oISystemHiearchyTest) return E_POINTER;
    ComPtr<ITest> test = MakeObject<TestProbe>();
    ReplaceInOut(oISystemHiearchyTest, test);
    *result = rcSuccess;
    return S_OK;
}

STDMETHODIMP SideLog::LogEvent(long kind, BSTR text) {
    // An event logged by TestProbe is stored as "2 TestSystemDimension".
    events.push_back(std::to_wstring(kind) + L" " + TextBehind(&text));
    return S_OK;
}


// Release reports the count after the extra reference is gone: with two holders it goes 2, 3, 2
// and returns 2. The caller must hold a reference.
ULONG ReferencesOf(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

}  // namespace plov::testing

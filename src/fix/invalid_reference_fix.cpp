/*
 * Carries out the fix in three stages: Execute unpacks the session and the related objects,
 * RemoveInvalidReference chooses and performs the removal, and SaveHolder stores the changed
 * holder. The object source found by Execute is kept in a member because SaveHolder needs it
 * later. Failures inside the removal itself become a result code, while those of the other steps
 * leave the traced body as exceptions and are turned into an HRESULT there.
 */
#include "invalid_reference_fix.h"

#include "function_trace.h"
#include "late_binding.h"
#include "member_access.h"
#include "outside_objects.h"
#include "reference_removal.h"
#include "thread_state.h"

namespace plov {

namespace {

// Passed to FunctionTrace with every label below. It differs from the class's name,
// cInvalidReference_Fix, so look for this text when reading a trace.
constexpr const wchar_t* kClassLabel = L"cObjectNotInSchema_Fix";
constexpr TraceLabels kFixNameLabels = {kClassLabel, L"Property Get IFix_FixName"};
constexpr TraceLabels kFixDescriptionLabels = {kClassLabel, L"Property Get IFix_FixDescription"};
constexpr TraceLabels kExecuteLabels = {kClassLabel, L"Function IFix_Execute"};
constexpr TraceLabels kRemoveLabels = {kClassLabel, L"RemoveInvalidReference"};
constexpr TraceLabels kErrorMsgLabels = {kClassLabel, L"GetErrorMsg"};

constexpr const wchar_t* kFixName = L"Remove Invalid Reference";
constexpr const wchar_t* kFixDescription = L"Remove the invalid reference to the missing attribute";

constexpr long kSaveFlags = 0x1000000;

}  // namespace

STDMETHODIMP cInvalidReference_Fix::get_g_oSession(Session** result) { return GetObjectMember(m_session, result); }
STDMETHODIMP cInvalidReference_Fix::putref_g_oSession(Session** value) { return PutRefObjectMember(m_session, value); }
STDMETHODIMP cInvalidReference_Fix::get_g_oObjectSource(ObjectSource** result) {
    return GetObjectMember(m_objectSource, result);
}
STDMETHODIMP cInvalidReference_Fix::putref_g_oObjectSource(ObjectSource** value) {
    return PutRefObjectMember(m_objectSource, value);
}
STDMETHODIMP cInvalidReference_Fix::get_g_oSchema(Schema** result) { return GetObjectMember(m_schema, result); }
STDMETHODIMP cInvalidReference_Fix::putref_g_oSchema(Schema** value) { return PutRefObjectMember(m_schema, value); }

STDMETHODIMP cInvalidReference_Fix::get_FixName(BSTR* result) {
    // The pattern of the text-returning methods here: refuse a null result pointer, clear the
    // result so that a failure leaves no stale pointer, then fill a local that is delivered after
    // the trace has ended.
    if (!result) return E_POINTER;
    *result = nullptr;
    Bstr text;
    HRESULT hr = FunctionTrace(kFixNameLabels, [&] { text = kFixName; });
    return DeliverTraced(hr, text, result);
}

STDMETHODIMP cInvalidReference_Fix::get_FixDescription(BSTR* result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    Bstr text;
    HRESULT hr = FunctionTrace(kFixDescriptionLabels, [&] { text = kFixDescription; });
    return DeliverTraced(hr, text, result);
}

STDMETHODIMP cInvalidReference_Fix::Execute(IDispatch* Parameter, IDispatch*, HostCollection** RelatedObjects,
                                            ResultCode* result) {
    if (!result) return E_POINTER;
    ResultCode outcome = rcFailure;
    HRESULT hr = FunctionTrace(kExecuteLabels, [&] {
        ComPtr<Session> session;
        // The parameter must answer the Session interface; a null or any other object ends the run
        // before a member is changed.
        Check(Require(Parameter)->QueryInterface(IID_PPV_ARGS(&session)));
        m_session = session;

        ComPtr<ObjectSource> objectSource;
        Check(m_session->get_ObjectSource(objectSource.GetAddressOf()));
        m_objectSource = objectSource;

        ComPtr<Schema> schema;
        // Require guards against a session that returned no object source. Having passed it, the
        // pointer is used without a further check for the project.
        Check(Require(m_objectSource.Get())->get_Schema(schema.GetAddressOf()));
        m_schema = schema;
        ComPtr<Project> project;
        Check(m_objectSource->get_Project(project.GetAddressOf()));
        m_project = project;

        HostCollection* related = Require(RelatedObjects ? *RelatedObjects : nullptr);
        // Positions go to the host's collection as 16-bit integers.
        Variant items[ropCount];
        // The host counts from 1 and the array from 0, so position 1 lands in items[0]. All items
        // are fetched before anything is removed; one that cannot be read ends the run with the
        // holder untouched.
        for (short position = 1; position <= ropCount; ++position) {
            Check(related->Item(Variant(position).get(), items[position - 1].out()));
        }
        auto item = [&](RelatedObjectPosition position) -> Variant& { return items[position - 1]; };
        ComPtr<ObjectInfo> saveObject;
        Check(DispatchOf(item(ropSaveObject).get()).As(&saveObject));
        Bstr referenceName = ToBstr(item(ropName).get());

        ResultCode removal = rcFailure;
        Check(RemoveInvalidReference(referenceName.inout(), item(ropType).ptr(), item(ropHolder).ptr(),
                                     saveObject.GetAddressOf(), item(ropPosition).ptr(), &removal));
        // Reached only when the call itself succeeded, and it passes on any result code, so
        // rcProblem can arrive together with a successful HRESULT.
        outcome = removal;
    });
    return DeliverTraced(hr, outcome, result);
}

// The result code tells three cases apart: rcFailure when no removal fits the kind or when saving
// throws, rcProblem when the removal was tried and failed, rcSuccess when the holder was changed
// and saved. A caller that comes here without Execute must set g_oObjectSource first, since
// SaveHolder raises without it.
STDMETHODIMP cInvalidReference_Fix::RemoveInvalidReference(BSTR* sRefObjName, VARIANT* eRefObjType,
                                                           VARIANT* vTargetObj, ObjectInfo** oISaveObj,
                                                           VARIANT* lIndex, ResultCode* result) {
    if (!result) return E_POINTER;
    ResultCode outcome = rcFailure;
    HRESULT hr = FunctionTrace(kRemoveLabels, [&] {
        std::optional<RemovalAction> action = RemovalActionFor(ValueBehind(eRefObjType), TextBehind(sRefObjName));
        if (!action) return;

        // A failure inside the action stays pending until it ends, then is cleared without
        // a line: the removal failed and nothing is saved.
        Failure pending;
        try {
            PerformRemoval(*action, ValueBehind(vTargetObj), ValueBehind(lIndex));
        } catch (...) {
            pending = CurrentFailure();
        }
        // The return skips SaveHolder, so a holder left half changed by a failed removal is not
        // written back.
        if (pending.pending()) {
            outcome = rcProblem;
            return;
        }
        SaveHolder(oISaveObj ? *oISaveObj : nullptr);
        outcome = rcSuccess;
    });
    return DeliverTraced(hr, outcome, result);
}

void cInvalidReference_Fix::SaveHolder(ObjectInfo* holder) {
    if (!m_objectSource) Raise(kErrObjectNotSet, L"The fix has no object source to save with");
    ComPtr<ObjectInfo> saved;
    Check(m_objectSource->SaveObject(holder, nullptr, kSaveFlags, nullptr, 0, 0, saved.GetAddressOf()));
}

STDMETHODIMP cInvalidReference_Fix::GetErrorMsg(BSTR* iMsg, BSTR* result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    Bstr text;
    HRESULT hr = FunctionTrace(kErrorMsgLabels, [&] {
        // Reads the failure pending on the calling thread, so it must be called on the thread
        // where the failure arose. With none pending, the message comes back unchanged.
        text = ErrorMessageText(TextBehind(iMsg), CurrentThread().pendingFailure);
    });
    return DeliverTraced(hr, text, result);
}

HRESULT CreateInvalidReferenceFix(REFIID iid, void** object) {
    return CreateObjectFor<cInvalidReference_Fix>(iid, object);
}

}  // namespace plov

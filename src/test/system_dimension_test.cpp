/*
 * Tests a schema's system dimension for items whose object does not resolve, and files an error
 * record with a fix for those it finds. Execute binds the session, object source, schema and
 * project, then calls TestSystemDimension, which frames the walk with progress steps; the walk
 * takes the positions in order and hands them to CheckItem. A dangling item goes on to
 * ReportDanglingItem, which has MakeInvalidReferenceError build the record. m_currentStep and the
 * two reused text buffers are shared by these calls, so one object serves one walk at a time.
 * Outcomes travel as a ResultCode beside the HRESULT.
 */
#include "system_dimension_test.h"

#include "decimal_text.h"
#include "function_trace.h"
#include "invalid_reference_fix.h"
#include "late_binding.h"
#include "member_access.h"
#include "message_pump.h"
#include "outside_objects.h"
#include "progress.h"

#include <climits>
#include <optional>
#include <utility>

namespace plov {

namespace {

constexpr const wchar_t* kClassLabel = L"cSystemHiearchy_Test";

constexpr const wchar_t* kTestID = L"26360CE8C5074DA4970620EE7AC963DB";
constexpr const wchar_t* kTestName = L"System Hierarchy Verification";
constexpr const wchar_t* kTestDescription = L"Check the invalid reference to missing attribute";
constexpr const wchar_t* kTestCollectionID = L"7A337D14189543B09274469D78C7A376";
constexpr long kTestType = 3;

constexpr const wchar_t* kHolderName = L"Schema.SystemDimension";
constexpr const wchar_t* kReferenceName = L"Attribute";
constexpr std::wstring_view kErrorPrefix = L"Invalid Reference: ";
constexpr long kInvalidReferenceErrorType = 13;

// Step numbers go to the log as one blank and the decimal digits, made in place: the walk
// sends one for every item.
class StepText {
public:
    // For step 7 the digit lands in the last unit, index 12, the blank goes in at index 11, and
    // the view covers the two units from there. The text has no terminating null, so it is usable
    // only through the view's length.
    explicit StepText(long step) noexcept : m_first(WriteDecimalBefore(m_text + kUnits, step) - 1) { *m_first = L' '; }
    // m_first points into this object's own m_text; a copied pointer would still point into the
    // source.
    StepText(const StepText&) = delete;
    StepText& operator=(const StepText&) = delete;
    operator std::wstring_view() const noexcept { return {m_first, static_cast<size_t>(m_text + kUnits - m_first)}; }

private:
    static constexpr size_t kUnits = 13;  // the blank, a sign and ten digits
    wchar_t m_text[kUnits];
    wchar_t* m_first;
};

// The limit is tested before the addition because signed overflow is undefined in C++. It also
// ends a walk over LONG_MAX items: position could never exceed such a count, so the loop needs the
// raise to stop.
long AddOne(long value) {
    if (value == LONG_MAX) Raise(kErrOverflow);
    return value + 1;
}

// The object a fetched item holds; an empty object reference stays empty, anything that
// is not an object raises.
ComPtr<IDispatch> ObjectReferenceOf(const VARIANT& value) {
    const HeldObject held = ObjectHeldBy(value);
    if (held.kind == HeldObject::Reference && !held.object) return nullptr;
    return DispatchOf(value);
}

// Tells a value that could hold an object but has none from a value of another type: a number
// answers false here and is left for DispatchOf to judge.
bool HoldsNoObject(const VARIANT& value) {
    const HeldObject held = ObjectHeldBy(value);
    return held.kind != HeldObject::NotAnObject && !held.object;
}

// Made as the one string it goes on as: a record is made for every dangling item.
ReusedBstr::Lease ProblemText(ReusedBstr& kept, std::wstring_view holderName, long position,
                              std::wstring_view itemName, std::wstring_view referenceName) {
    wchar_t digits[20];
    const wchar_t* first = WriteDecimalBefore(digits + 20, position);
    // Views of known length: a literal made a view at run time would be measured each time.
    using namespace std::string_view_literals;
    // Position 4 with the item name City gives: Error [function CheckObjRefAsItemInTargetObj()]:
    // Schema.SystemDimension's item 4 (City) refers to an invalid Attribute. An unreadable name
    // leaves the brackets empty. The text lives in kept, so it must be used up before kept is lent
    // again.
    return kept.LendJoined({L"Error [function CheckObjRefAsItemInTargetObj()]: "sv, holderName, L"'s item "sv,
                         std::wstring_view(first, static_cast<size_t>(digits + 20 - first)), L" ("sv, itemName,
                         L") refers to an invalid "sv, referenceName, L"."sv});
}

// The item at position, or nothing when it cannot be fetched: such an item gets no step,
// no event and no record.
std::optional<ComPtr<IDispatch>> FetchItem(IDispatch* holder, long position) {
    long argument = position;
    try {
        // DISPID_VALUE with both flags reaches the holder's default member whether it is a method
        // or a property get. The index goes by reference, so a callee that writes to it changes
        // only the local copy.
        Variant fetched = InvokeMember(holder, DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {ByRef(argument)});
        // The conversion stands inside the try, so a fetched value that is no object counts as not
        // fetched. An empty reference is different: it comes back as an engaged optional holding
        // null, which CheckItem passes to Require.
        return ObjectReferenceOf(fetched.get());
    } catch (const Failure&) {
        // Drops the thread's error object, which would otherwise outlive the swallowed failure and
        // could be taken for a later call's error.
        SetErrorInfo(0, nullptr);
        return std::nullopt;
    }
}

struct ItemInfo {
    long typeCode;
    ComPtr<ObjectInfo> record;
    Bstr name;  // empty when it cannot be read
};

// Type and the ObjectInfo interface are required, and a failure on either raises out of CheckItem.
// The name serves only the problem text, so failing to read it is tolerated.
ItemInfo ReadItemInfo(IDispatch* item) {
    ComPtr<IDispatch> kept;
    Variant info = CallByName(item, L"Info");
    const long typeCode = ToLong(CallByName(ObjectIn(info.get(), kept), L"Type"));
    // Info is read a second time for the ObjectInfo: the scan's calls are prescribed one by
    // one, and a holder may hand out a new Info object on every read.
    ComPtr<ObjectInfo> record;
    Variant infoAgain = CallByName(item, L"Info");
    Check(ObjectIn(infoAgain.get(), kept)->QueryInterface(IID_PPV_ARGS(&record)));
    Bstr name;
    if (FAILED(record->get_Name(name.out()))) {
        SetErrorInfo(0, nullptr);
        name.reset();
    }
    return {typeCode, std::move(record), std::move(name)};
}

// A dangling item's error information is of no use to anyone.
bool Resolves(ObjectInfo* record) {
    // Whatever the reason, a failure code from Resolve counts as a dangling reference; the code
    // itself is not kept.
    if (SUCCEEDED(record->Resolve(rfResolveAll, nullptr, 0, 0))) return true;
    SetErrorInfo(0, nullptr);
    return false;
}

// The holder may come back empty. Callers that need it wrap the result in Require, while the walk
// accepts an empty one and finds nothing to do.
ComPtr<SystemDimensionHolder> SystemDimensionOf(Schema* schema) {
    ComPtr<SystemDimensionHolder> holder;
    Check(Require(schema)->get_SystemDimension(holder.GetAddressOf()));
    return holder;
}

}  // namespace

// Execute binds these four objects afresh, so values put from outside matter to callers that start
// at TestSystemDimension instead. That method reads only the schema among them.
STDMETHODIMP cSystemDimension_Test::get_g_oProject(Project** result) { return GetObjectMember(m_project, result); }
STDMETHODIMP cSystemDimension_Test::putref_g_oProject(Project** value) { return PutRefObjectMember(m_project, value); }
STDMETHODIMP cSystemDimension_Test::get_g_oSession(Session** result) { return GetObjectMember(m_session, result); }
STDMETHODIMP cSystemDimension_Test::putref_g_oSession(Session** value) { return PutRefObjectMember(m_session, value); }
STDMETHODIMP cSystemDimension_Test::get_g_oObjectSource(ObjectSource** result) {
    return GetObjectMember(m_objectSource, result);
}
STDMETHODIMP cSystemDimension_Test::putref_g_oObjectSource(ObjectSource** value) {
    return PutRefObjectMember(m_objectSource, value);
}
STDMETHODIMP cSystemDimension_Test::get_g_oSchema(Schema** result) { return GetObjectMember(m_schema, result); }
STDMETHODIMP cSystemDimension_Test::putref_g_oSchema(Schema** value) { return PutRefObjectMember(m_schema, value); }
STDMETHODIMP cSystemDimension_Test::get_g_lCurrentStep(long* result) {
    if (!result) return E_POINTER;
    *result = m_currentStep;
    return S_OK;
}
// Matters when the walk is called on its own: put 10 here and the first fetched item reports step
// 11. TestSystemDimension starts the count over.
STDMETHODIMP cSystemDimension_Test::put_g_lCurrentStep(long value) {
    m_currentStep = value;
    return S_OK;
}

// The result is cleared before the traced body runs, so a caller finds null and no stale pointer
// after a failure. The Bstr is made inside the trace, which puts a failed allocation under the
// same handling as other errors.
HRESULT cSystemDimension_Test::IdentityText(const wchar_t* procedureLabel, const wchar_t* text, BSTR* result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    Bstr value;
    HRESULT hr = FunctionTrace({kClassLabel, procedureLabel}, [&] { value = text; });
    return DeliverTraced(hr, value, result);
}

STDMETHODIMP cSystemDimension_Test::get_TestID(BSTR* result) {
    return IdentityText(L"Property Get ITest_TestID", kTestID, result);
}
STDMETHODIMP cSystemDimension_Test::get_TestName(BSTR* result) {
    return IdentityText(L"Property Get ITest_TestName", kTestName, result);
}
STDMETHODIMP cSystemDimension_Test::get_TestDescription(BSTR* result) {
    return IdentityText(L"Property Get ITest_TestDescription", kTestDescription, result);
}
STDMETHODIMP cSystemDimension_Test::get_TestCollectionID(BSTR* result) {
    return IdentityText(L"Property Get ITest_TestCollectionID", kTestCollectionID, result);
}

STDMETHODIMP cSystemDimension_Test::get_TestType(long* result) {
    if (!result) return E_POINTER;
    long type = 0;
    HRESULT hr = FunctionTrace({kClassLabel, L"Property Get ITest_TestType"}, [&] { type = kTestType; });
    return DeliverTraced(hr, type, result);
}

// Parameter must answer to Session. The outcome stays rcFailure until TestSystemDimension has
// delivered its own, so an error in the bindings cannot pass for a finished test.
STDMETHODIMP cSystemDimension_Test::Execute(IDispatch* Parameter, IDispatch* Log, HostCollection** oFoundErrors,
                                            ResultCode* result) {
    if (!result) return E_POINTER;
    ResultCode outcome = rcFailure;
    HRESULT hr = FunctionTrace({kClassLabel, L"Function ITest_Execute"}, [&] {
        ComPtr<Session> session;
        Check(Require(Parameter)->QueryInterface(IID_PPV_ARGS(&session)));
        // Set first: the two lambdas below start from m_session, and the bindings after them call
        // those lambdas.
        m_session = session;

        auto objectSourceOfSession = [&] {
            ComPtr<ObjectSource> objectSource;
            Check(Require(m_session.Get())->get_ObjectSource(objectSource.GetAddressOf()));
            return objectSource;
        };
        auto projectOfSession = [&] {
            ComPtr<Project> project;
            Check(Require(objectSourceOfSession().Get())->get_Project(project.GetAddressOf()));
            return project;
        };
        // Each binding reads its chain from the session anew (the project twice: once for
        // the schema, once to keep), as the host's call sequence has it.
        m_objectSource = objectSourceOfSession();
        ComPtr<Schema> schema;
        Check(Require(projectOfSession().Get())->get_Schema(schema.GetAddressOf()));
        m_schema = schema;
        m_project = projectOfSession();

        ComPtr<TestLog> log;
        // A missing log is allowed: logArgument is then null and TestSystemDimension passes it on
        // as such. A log object without the TestLog interface is an error.
        if (Log) Check(Log->QueryInterface(IID_PPV_ARGS(&log)));
        TestLog* logArgument = log.Get();
        ResultCode scan = rcFailure;
        Check(TestSystemDimension(&logArgument, oFoundErrors, &scan));
        outcome = scan;
    });
    return DeliverTraced(hr, outcome, result);
}

// Shows callers what a finding looks like: the collection gets one sample record, made by the same
// code as a real one. It is kept in m_possibleErrors, so later reads hand out the same object.
STDMETHODIMP cSystemDimension_Test::get_PossibleErrors(HostCollection** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    ComPtr<HostCollection> errors;
    HRESULT hr = FunctionTrace({kClassLabel, L"Property Get ITest_PossibleErrors"}, [&] {
        if (m_possibleErrors) {
            errors = m_possibleErrors;
            return;
        }
        m_possibleErrors = CreateOutsideObject<HostCollection>(CLSID_cHostCollection);
        ComPtr<TestError> sample;
        Bstr emptyProblem(L"");
        ResultCode made = rcFailure;
        Check(CreateInvalidReferenceError(sample.GetAddressOf(), emptyProblem.inout(), &made));
        if (made != rcSuccess) return;
        Check(m_possibleErrors->Add(Variant(static_cast<IDispatch*>(sample.Get())).get(), Variant::Missing().get()));
        errors = m_possibleErrors;
    });
    return DeliverTraced(hr, errors, result);
}

// The total is count + 2: one step before the walk, one per item, one after it. With 3 items the
// total is 5: step 1 is sent here, CheckItem sends 2, 3 and 4, and the last report sends 5. Items
// that cannot be fetched send no step, yet the last report still sends the total.
STDMETHODIMP cSystemDimension_Test::TestSystemDimension(TestLog** Log, HostCollection** oFoundErrors,
                                                        ResultCode* result) {
    if (!result) return E_POINTER;
    ResultCode outcome = rcFailure;
    TestLog* log = Log ? *Log : nullptr;
    HRESULT hr = FunctionTrace(
        {kClassLabel, L"TestSystemDimension"},
        [&] {
            // The system dimension is read three times, for its count, as the holder to walk
            // and as the object to save: the scan's calls are prescribed one by one.
            ComPtr<SystemDimensionHolder> holder = SystemDimensionOf(m_schema.Get());
            long count = 0;
            Check(Require(holder.Get())->get_Count(&count));
            // Checked ahead of the addition: with LONG_MAX - 1 items, count + 2 would overflow.
            if (count > LONG_MAX - 2) Raise(kErrOverflow);
            const StepText total(count + 2);

            m_currentStep = 0;
            // An answer other than rcSuccess leaves the outcome at rcFailure without raising
            // anything, so a caller has to look at the ResultCode as well as the HRESULT.
            if (ReportProgress(log, pekTotal, total) != rcSuccess) return;
            if (ReportProgress(log, pekStep, StepText(1)) != rcSuccess) return;
            // CheckItem adds one before it reports, so the first item sends 2.
            m_currentStep = 1;

            // An empty holder is the walk's to judge; an empty object to save cannot be
            // viewed as an ObjectInfo.
            Variant target(static_cast<IDispatch*>(SystemDimensionOf(m_schema.Get()).Get()));
            ComPtr<ObjectInfo> saveObject;
            Check(Require(SystemDimensionOf(m_schema.Get()).Get())->QueryInterface(IID_PPV_ARGS(&saveObject)));
            Bstr holderName(kHolderName), referenceName(kReferenceName);
            ObjectInfo* saveArgument = saveObject.Get();
            VARIANT_BOOL checkToAdd = VARIANT_TRUE;
            ResultCode walk = rcFailure;
            Check(checkObjRefAsItemInTargetObj(&log, oFoundErrors, holderName.inout(), referenceName.inout(),
                                               target.ptr(), &saveArgument, &checkToAdd, &walk));
            // Only rcFailure stops here. rcProblem means that dangling items were found and filed,
            // which is still a completed test, so the outcome becomes rcSuccess and the findings
            // are told through oFoundErrors and the log.
            if (walk == rcFailure) return;

            if (ReportProgress(log, pekStep, total) != rcSuccess) return;
            outcome = rcSuccess;
        },
        [] { DispatchWaitingMessages(); });
    return DeliverTraced(hr, outcome, result);
}

// The outcome is rcSuccess when no dangling item was found, rcProblem when at least one was, and
// rcFailure when the walk was cut short. Records filed before the cut stay in the collection.
STDMETHODIMP cSystemDimension_Test::checkObjRefAsItemInTargetObj(TestLog** Log, HostCollection** oFoundErrors,
                                                                 BSTR* sTargetObjName, BSTR* sRefObjName,
                                                                 VARIANT* vTargetObj, ObjectInfo** oISaveObj,
                                                                 VARIANT_BOOL*, ResultCode* result) {
    if (!result) return E_POINTER;
    ResultCode outcome = rcFailure;
    bool yieldOnLeave = true;
    HRESULT hr = FunctionTrace(
        {kClassLabel, L"CheckObjRefAsItemInTargetObj"},
        [&] {
            DispatchWaitingMessages();
            const VARIANT& target = ValueBehind(vTargetObj);
            // Nothing to walk counts as success. This exit also turns off the dispatch on leaving,
            // so waiting messages are dispatched once, not twice.
            if (HoldsNoObject(target)) {
                yieldOnLeave = false;
                outcome = rcSuccess;
                return;
            }
            ComPtr<IDispatch> holder = DispatchOf(target);
            OutsideClass recordClass(CLSID_cTestError);
            const std::wstring_view referenceName = ViewBehind(sRefObjName);
            // Walk holds target and recordClass by reference, and the log, collection, holder and
            // save object as plain pointers. It must not outlive this body or the caller's
            // arguments.
            const Walk walk{Log ? *Log : nullptr,
                            oFoundErrors ? *oFoundErrors : nullptr,
                            target,
                            holder.Get(),
                            TextBehind(sTargetObjName),
                            Bstr(referenceName.data(), referenceName.size()),
                            oISaveObj ? *oISaveObj : nullptr,
                            recordClass};

            ResultCode walked = rcSuccess;
            // Read once, before the loop: if the holder shrinks meanwhile, a position that can no
            // longer be fetched is skipped by FetchItem.
            const long count = CountOf(holder.Get());
            for (long position = 1; position <= count; position = AddOne(position)) {
                const ResultCode item = CheckItem(walk, position);
                if (item == rcFailure) {
                    walked = rcFailure;
                    break;
                }
                // A problem sticks: sound, dangling, sound gives rcProblem, since a later
                // rcSuccess does not overwrite it.
                if (item == rcProblem) walked = rcProblem;
            }
            outcome = walked;
        },
        [&] {
            if (yieldOnLeave) DispatchWaitingMessages();
        });
    return DeliverTraced(hr, outcome, result);
}

ResultCode cSystemDimension_Test::CheckItem(const Walk& walk, long position) {
    std::optional<ComPtr<IDispatch>> item = FetchItem(walk.holder, position);
    if (!item) return rcSuccess;
    const ItemInfo info = ReadItemInfo(Require(item->Get()));

    ResultCode found = rcSuccess;
    if (!Resolves(info.record.Get())) {
        found = rcProblem;
        // The text must stay lent throughout ReportDanglingItem, which reads it for the record's
        // description and again for the log event.
        ReusedBstr::Lease problem =
            ProblemText(m_problemText, walk.holderName, position, info.name.view(), walk.referenceName.view());
        if (ReportDanglingItem(walk, problem.inout(), info.typeCode, position) != rcSuccess) return rcFailure;
    }

    m_currentStep = AddOne(m_currentStep);
    if (ReportProgress(walk.log, pekStep, StepText(m_currentStep)) != rcSuccess) return rcFailure;
    return found;
}

ResultCode cSystemDimension_Test::ReportDanglingItem(const Walk& walk, BSTR* problem, long typeCode, long position) {
    ComPtr<TestError> record;
    ResultCode made = rcFailure;
    Check(MakeInvalidReferenceError(walk.recordClass, record.GetAddressOf(), problem, &made));
    if (made != rcSuccess) return rcFailure;

    ComPtr<HostCollection> related;
    Check(Require(record.Get())->get_RelatedObjects(related.GetAddressOf()));
    Variant holderValue;
    // VariantCopyInd follows a by-reference variant to its value, so the record gets the holder
    // itself and not a pointer to the caller's variable.
    Check(VariantCopyInd(holderValue.ptr(), const_cast<VARIANT*>(&walk.target)));
    const Variant type(typeCode), saveObject(static_cast<IDispatch*>(walk.saveObject)), place(position);
    // The collection copies what it keeps: the walk's one reference name is lent to every record.
    const VARIANT name = LentText(walk.referenceName);
    // The rop numbers start at 1, hence the - 1. The array starts uninitialized: a number added to
    // the enumeration needs its slot filled here before the loop reads it.
    const VARIANT* relatedObjects[ropCount];
    relatedObjects[ropName - 1] = &name;
    relatedObjects[ropType - 1] = &type.get();
    relatedObjects[ropHolder - 1] = &holderValue.get();
    relatedObjects[ropSaveObject - 1] = &saveObject.get();
    relatedObjects[ropPosition - 1] = &place.get();
    for (const VARIANT* object : relatedObjects) Check(Require(related.Get())->Add(*object, Variant::Missing().get()));

    // The collection is required only here, so a walk without dangling items runs without one.
    // Filing comes before the log event: if the log then ends the walk, the record is already in
    // the collection.
    Check(Require(walk.foundErrors)->Add(Variant(static_cast<IDispatch*>(record.Get())).get(), Variant::Missing().get()));
    return ReportProgressBstr(walk.log, pekProblem, *problem);
}

// Makes a class object for this one record; the walk calls MakeInvalidReferenceError directly to
// share one among its records.
STDMETHODIMP cSystemDimension_Test::CreateInvalidReferenceError(TestError** oIPartialIDError,
                                                                BSTR* sProblemDescription, ResultCode* result) {
    OutsideClass recordClass(CLSID_cTestError);
    return MakeInvalidReferenceError(recordClass, oIPartialIDError, sProblemDescription, result);
}

HRESULT cSystemDimension_Test::MakeInvalidReferenceError(OutsideClass& recordClass, TestError** oIPartialIDError,
                                                         BSTR* sProblemDescription, ResultCode* result) {
    if (!result || !oIPartialIDError) return E_POINTER;
    ResultCode outcome = rcFailure;
    HRESULT hr = FunctionTrace({kClassLabel, L"CreateInvalidReferenceError"}, [&] {
        ComPtr<TestError> record = recordClass.Create<TestError>();
        // The caller's pointer is replaced before the record is filled in. After a failure further
        // down it may refer to an unfinished record, so the result has to be checked before the
        // record is used.
        ReplaceInOut(oIPartialIDError, record);

        ComPtr<IFix> fix;
        Check(CreateInvalidReferenceFix(IID_PPV_ARGS(&fix)));
        Bstr fixDescription;
        Check(fix->get_FixDescription(fixDescription.out()));
        ComPtr<HostCollection> fixes;
        Check(record->get_Fixes(fixes.GetAddressOf()));
        // One fix object serves three places: the Fixes collection, under its description, the Fix
        // property and the DefaultFix property.
        Check(Require(fixes.Get())->Add(Variant(static_cast<IDispatch*>(fix.Get())).get(),
                                        Variant(std::move(fixDescription)).get()));
        Check(record->putref_Fix(fix.Get()));
        Check(record->putref_DefaultFix(fix.Get()));
        // Joined in a buffer other than m_problemText, because during a walk sProblemDescription
        // is the text lent from m_problemText.
        ReusedBstr::Lease description = m_recordDescription.LendJoined({kErrorPrefix, ViewBehind(sProblemDescription)});
        Check(record->put_Description(description.get()));
        Check(record->put_ErrorType(kInvalidReferenceErrorType));
        Check(record->put_Status(0));
        outcome = rcSuccess;
    });
    return DeliverTraced(hr, outcome, result);
}

HRESULT CreateSystemDimensionTest(REFIID iid, void** object) {
    return CreateObjectFor<cSystemDimension_Test>(iid, object);
}

}  // namespace plov

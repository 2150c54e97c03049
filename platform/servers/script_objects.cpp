#include "script_objects.h"

#include "creation_journal.h"
#include "late_binding.h"
#include "module.h"
// The one include of the store from the stand-ins: Repository.Load reads a repository file
// with the store's own reader, so that a script sees a file exactly as vetro does. The
// served DLL puts stand-ins and store together; the stand-ins themselves know no store.
#include "repository_file.h"
#include "standin_support.h"

#include <stdexcept>

namespace plov::standin_server {

using platform::ArgumentAt;
using platform::CheckRead;
using platform::DispatchMember;
using platform::ObjectValue;
using platform::PositionOf;
using platform::RaiseAutomationError;

namespace {

constexpr const wchar_t* kTestLogSource = L"VetroStandIn.TestLog";
constexpr const wchar_t* kRepositorySource = L"VetroStandIn.Repository";
constexpr const wchar_t* kTestHostSource = L"VetroStandIn.TestHost";

// An optional argument not given: missing, empty or left out.
bool NotGiven(const VARIANT* argument) noexcept {
    // The null test comes first because IsOmitted is handed the dereferenced argument.
    return !argument || V_VT(argument) == VT_EMPTY || plov::IsOmitted(*argument);
}

// 1-based place in a list of size entries; raises "Subscript out of range" outside it.
size_t PlaceIn(const VARIANT& position, size_t size, const wchar_t* source) {
    long number = PositionOf(position, source);
    // With size 3, positions 1 to 3 give 0 to 2, while 0 and 4 raise; with size 0 any position
    // raises. The test for less than 1 must come first, since a negative number cast to size_t
    // would turn huge.
    if (number < 1 || static_cast<size_t>(number) > size) RaiseAutomationError(platform::kErrSubscript, source);
    return static_cast<size_t>(number - 1);
}

// The positions a script gives: one number, or an array of numbers (as VBScript's Array()).
std::vector<long> PositionsOf(const VARIANT& value) {
    // The array is borrowed from the argument, so it is not destroyed here. Arrays of another
    // element type, and a null array, leave this pointer null and go to PositionOf as a single
    // value.
    SAFEARRAY* array = nullptr;
    if (V_VT(&value) == (VT_ARRAY | VT_VARIANT)) array = V_ARRAY(&value);
    if (V_VT(&value) == (VT_ARRAY | VT_VARIANT | VT_BYREF)) array = V_ARRAYREF(&value) ? *V_ARRAYREF(&value) : nullptr;
    if (!array) return {PositionOf(value, kRepositorySource)};
    if (SafeArrayGetDim(array) != 1) RaiseAutomationError(platform::kErrTypeMismatch, kRepositorySource);
    // SafeArray bounds are inclusive, and an empty array has an upper bound one below its lower.
    // Array(2, 5) has bounds 0 and 1 and gives two positions; an empty array gives an empty list,
    // not an error.
    LONG lower = 0, upper = -1;
    Check(SafeArrayGetLBound(array, 1, &lower));
    Check(SafeArrayGetUBound(array, 1, &upper));
    std::vector<long> positions;
    for (LONG index = lower; index <= upper; ++index) {
        // SafeArrayGetElement copies the element out, so a fresh Variant takes it on each pass.
        Variant element;
        Check(SafeArrayGetElement(array, &index, element.ptr()));
        positions.push_back(PositionOf(element.get(), kRepositorySource));
    }
    return positions;
}

}  // namespace

// ---- ScriptTestLog

enum : DISPID { kDispLogEvent = 1, kDispEventCount, kDispEventKind, kDispEventText };

ScriptTestLog::ScriptTestLog() : m_log(MakeObject<platform::TestLogStandIn>()) {}

STDMETHODIMP ScriptTestLog::LogEvent(long kind, BSTR text) { return m_log->LogEvent(kind, text); }

// The reference points into the log's own list, so take what is needed from it before another
// event is logged.
const platform::LoggedEvent& ScriptTestLog::EventAt(const VARIANT& position) const {
    return m_log->events()[PlaceIn(position, m_log->events().size(), kTestLogSource)];
}

const std::vector<DispatchMember>& ScriptTestLog::Members() const {
    static const std::vector<DispatchMember> members = {
        {L"LogEvent", kDispLogEvent}, {L"EventCount", kDispEventCount},
        {L"EventKind", kDispEventKind}, {L"EventText", kDispEventText}};
    return members;
}

HRESULT ScriptTestLog::InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) {
    switch (id) {
    case kDispLogEvent: {
        // The kind is a set of flags, and a script engine may ask for a method and a property read
        // at once, so the bit is tested instead of comparing for equality.
        if (!(kind & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        if (params.cArgs != 2) return DISP_E_BADPARAMCOUNT;
        // ArgumentAt counts from 0 in the order the script wrote the arguments, although
        // DISPPARAMS stores them last first: 0 is the kind, 1 the text. The local Bstr keeps the
        // text alive during the call.
        Bstr text = ToBstr(*ArgumentAt(&params, 1));
        Check(LogEvent(ToLong(*ArgumentAt(&params, 0)), text.get()));
        return S_OK;
    }
    case kDispEventCount: {
        HRESULT accepted = CheckRead(kind, params, 0);
        if (FAILED(accepted)) return accepted;
        result = Variant(static_cast<long>(m_log->events().size()));
        return S_OK;
    }
    case kDispEventKind:
    case kDispEventText: {
        HRESULT accepted = CheckRead(kind, params, 1);
        if (FAILED(accepted)) return accepted;
        const platform::LoggedEvent& event = EventAt(*ArgumentAt(&params, 0));
        result = id == kDispEventKind ? Variant(event.kind) : Variant(Bstr(event.text));
        return S_OK;
    }
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

// ---- ScriptRepository

enum : DISPID {
    // Numbering starts at 1 because DISPID 0 is DISPID_VALUE, the default member, which this
    // object does not offer.
    kDispBuild = 1,
    kDispLoad,
    kDispSession,
    kDispCount,
    kDispItemId,
    kDispItemName,
    kDispItemDangles,
    kDispSaveCount,
    kDispSavedId,
};

// A repository is there from the start, so members can be called before Build or Load and use
// m_repository without a null test.
ScriptRepository::ScriptRepository()
    : m_repository(platform::RepositoryStandIn::Make(platform::RepositoryBuilder().Build())) {}

void ScriptRepository::Build(const VARIANT& count, const VARIANT* dangling) {
    long items = ToLong(count);
    // Zero is accepted and then leaves no valid dangling position. A negative count has to be
    // refused before the cast to size_t below.
    if (items < 0) RaiseAutomationError(platform::kErrInvalidCall, kRepositorySource);
    platform::RepositoryBuilder builder;
    builder.Items(static_cast<size_t>(items));
    if (!NotGiven(dangling)) {
        for (long position : PositionsOf(*dangling)) {
            // Build(3, Array(2, 4)) marks item 2, then raises for 4. The repository in use is
            // replaced only after the loop, so such a failure leaves the former one in place.
            if (position < 1 || position > items) {
                throw Failure(platform::kErrSubscript, kRepositorySource,
                              L"There is no item " + std::to_wstring(position) + L" to leave dangling");
            }
            builder.Dangling({static_cast<size_t>(position)});
        }
    }
    // Sessions opened before keep the repository they were opened over.
    m_repository = platform::RepositoryStandIn::Make(builder.Build());
}

void ScriptRepository::Load(const VARIANT& path) {
    try {
        // The file is read before the assignment, so a failed load keeps the current repository.
        m_repository = platform::RepositoryStandIn::Make(store::LoadRepositoryFile(ToBstr(path).str()));
    } catch (const Failure& failure) {
        // Only the store's own file error is translated, to an HRESULT under this object's source
        // with the description kept. The bare throw passes other failures on unchanged.
        if (failure.number() != store::kErrRepositoryFile) throw;
        throw Failure(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), kRepositorySource, failure.description());
    }
}

const platform::HolderItem& ScriptRepository::ItemAt(const VARIANT& position) const {
    // The item returned belongs to the current repository; do not hold it across Build or Load,
    // which replace that repository.
    const auto& items = m_repository->repository().systemDimension.items;
    return items[PlaceIn(position, items.size(), kRepositorySource)];
}

const std::vector<DispatchMember>& ScriptRepository::Members() const {
    static const std::vector<DispatchMember> members = {
        {L"Build", kDispBuild},       {L"Load", kDispLoad},         {L"Session", kDispSession},
        {L"Count", kDispCount},       {L"ItemID", kDispItemId},     {L"ItemName", kDispItemName},
        {L"ItemDangles", kDispItemDangles}, {L"SaveCount", kDispSaveCount}, {L"SavedID", kDispSavedId}};
    return members;
}

HRESULT ScriptRepository::InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) {
    switch (id) {
    // Build and Load are handled apart because they are methods with their own argument counts and
    // replace the repository. The remaining members are reads and share one check further down.
    case kDispBuild:
        if (!(kind & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        if (params.cArgs < 1 || params.cArgs > 2) return DISP_E_BADPARAMCOUNT;
        Build(*ArgumentAt(&params, 0), ArgumentAt(&params, 1));
        return S_OK;
    case kDispLoad:
        if (!(kind & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        if (params.cArgs != 1) return DISP_E_BADPARAMCOUNT;
        Load(*ArgumentAt(&params, 0));
        return S_OK;
    default:
        break;
    }

    // The four members that take a position expect one argument. The others expect none, as does
    // an unknown id, which the second switch then refuses.
    const UINT arguments = (id == kDispItemId || id == kDispItemName || id == kDispItemDangles || id == kDispSavedId) ? 1 : 0;
    HRESULT accepted = CheckRead(kind, params, arguments);
    if (FAILED(accepted)) return accepted;
    const platform::Repository& repository = m_repository->repository();
    switch (id) {
    case kDispSession:
        result = ObjectValue(m_repository->OpenSession());
        return S_OK;
    case kDispCount:
        result = Variant(static_cast<long>(repository.systemDimension.items.size()));
        return S_OK;
    case kDispItemId:
        result = Variant(Bstr(ItemAt(*ArgumentAt(&params, 0)).objectId));
        return S_OK;
    case kDispItemName:
        result = Variant(Bstr(ItemAt(*ArgumentAt(&params, 0)).name));
        return S_OK;
    case kDispItemDangles: {
        // An item dangles when the system dimension still lists it but the repository has no
        // object under its ID.
        bool dangles = repository.FindObject(ItemAt(*ArgumentAt(&params, 0)).objectId) == nullptr;
        V_VT(result.out()) = VT_BOOL;
        // Automation's true is -1 (VARIANT_TRUE), not 1, so the bool is mapped instead of
        // assigned.
        V_BOOL(result.ptr()) = dangles ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    case kDispSaveCount:
        result = Variant(static_cast<long>(m_repository->saves().size()));
        return S_OK;
    case kDispSavedId: {
        const auto& saves = m_repository->saves();
        result = Variant(Bstr(saves[PlaceIn(*ArgumentAt(&params, 0), saves.size(), kRepositorySource)].objectId));
        return S_OK;
    }
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

// ---- ScriptTestHost and the views

enum : DISPID { kDispView = 1, kDispCreationCount, kDispCreation };

const std::vector<DispatchMember>& ScriptTestHost::Members() const {
    static const std::vector<DispatchMember> members = {
        {L"View", kDispView}, {L"CreationCount", kDispCreationCount}, {L"Creation", kDispCreation}};
    return members;
}

HRESULT ScriptTestHost::InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) {
    switch (id) {
    case kDispView: {
        HRESULT accepted = CheckRead(kind, params, 2);
        if (FAILED(accepted)) return accepted;
        ComPtr<IDispatch> object = DispatchOf(*ArgumentAt(&params, 0));
        result = ObjectValue(ViewThrough(object.Get(), ToBstr(*ArgumentAt(&params, 1)).str()));
        return S_OK;
    }
    case kDispCreationCount: {
        HRESULT accepted = CheckRead(kind, params, 0);
        if (FAILED(accepted)) return accepted;
        result = Variant(static_cast<long>(CreationCount()));
        return S_OK;
    }
    case kDispCreation: {
        HRESULT accepted = CheckRead(kind, params, 1);
        if (FAILED(accepted)) return accepted;
        // The count is taken before the entry is read. Another thread may add an object in
        // between, but entries are kept for the life of the process, so the checked index stays
        // valid.
        result = Variant(Bstr(CreationAt(PlaceIn(*ArgumentAt(&params, 0), CreationCount(), kTestHostSource))));
        return S_OK;
    }
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

namespace {

// The IID of the dual interface of that name (compared without regard to case).
IID DualInterfaceNamed(ITypeLib* library, const std::wstring& name) {
    for (UINT index = 0, count = library->GetTypeInfoCount(); index < count; ++index) {
        Bstr typeName;
        if (FAILED(library->GetDocumentation(static_cast<INT>(index), typeName.out(), nullptr, nullptr, nullptr)))
            continue;
        // The comparison is ordinal, so the match does not depend on the user's locale; -1 marks
        // both strings as null-terminated.
        if (CompareStringOrdinal(typeName.get(), -1, name.c_str(), -1, TRUE) != CSTR_EQUAL) continue;
        ComPtr<ITypeInfo> info;
        Check(library->GetTypeInfo(index, info.GetAddressOf()));
        TYPEATTR* attributes = nullptr;
        Check(info->GetTypeAttr(&attributes));
        // The attributes belong to the type info and must go back through ReleaseTypeAttr, so the
        // IID and the flag are copied out first.
        const IID iid = attributes->guid;
        const bool dual = (attributes->wTypeFlags & TYPEFLAG_FDUAL) != 0;
        info->ReleaseTypeAttr(attributes);
        // A matching name that is not dual does not end the search; if no later entry fits, the
        // failure below is raised.
        if (dual) return iid;
    }
    throw Failure(platform::kErrInvalidCall, kTestHostSource,
                  L"The host's type library has no dual interface named " + name);
}

}  // namespace

ComPtr<IDispatch> ViewThrough(IUnknown* object, const std::wstring& interfaceName) {
    // The name is resolved before the object is looked at, so an unknown interface name is
    // reported even when the object is null.
    const IID iid = DualInterfaceNamed(ModuleTypeLib(), interfaceName);
    ComPtr<IUnknown> instance;
    // The variable is typed IUnknown but receives the pointer for iid, whose vtable the view calls
    // through. Querying it again for IUnknown could give a different pointer and break those
    // calls. A null object gets the same error as one lacking the interface.
    if (!object || FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(instance.GetAddressOf()))))
        throw Failure(E_NOINTERFACE, kTestHostSource, L"The object does not offer " + interfaceName);
    ComPtr<IDispatch> view;
    Check(MakeObject<HostInterfaceView>(std::move(instance), LoadDualTypeInfo(iid)).As(&view));
    return view;
}

STDMETHODIMP HostInterfaceView::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

STDMETHODIMP HostInterfaceView::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    // CopyTo adds a reference for the caller, and the view keeps its own.
    return m_info.dispatchView.CopyTo(info);
}

STDMETHODIMP HostInterfaceView::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return DispGetIDsOfNames(m_info.dispatchView.Get(), names, count, ids);
}

STDMETHODIMP HostInterfaceView::Invoke(DISPID member, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                                       VARIANT* result, EXCEPINFO* exception, UINT* argumentError) {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    // The target is the viewed object's interface pointer, not this view, so the call runs the
    // object's own method. It must match the interface m_info describes, which ViewThrough ensures
    // by using one IID for both.
    return InvokeThroughTypeInfo(m_info, m_instance.Get(), member, flags, params, result, exception, argumentError);
}

}  // namespace plov::standin_server

#include "metadata_objects.h"

#include "late_binding.h"

namespace plov::platform {

namespace {

// An object argument given by name: an object, no object, or nothing at all.
IUnknown* ObjectArgument(const VARIANT& value) {
    // Null comes back both for an explicit "no object" and for an argument holding nothing; a
    // number or a text raises a type mismatch instead. No reference is added to the pointer
    // returned, so it is good only while the argument lives.
    const HeldObject held = ObjectHeldBy(value);
    if (held.kind == HeldObject::NotAnObject) RaiseAutomationError(kErrTypeMismatch, L"ObjectInfo");
    return held.object;
}

// A text of the repository made wide straight into the BSTR.
Bstr TextBstr(const StoredText& text) {
    // A null source makes SysAllocStringLen reserve the characters without filling them, so
    // CopyWide has to write exactly size() UTF-16 units before the BSTR is used. This spares a
    // temporary wide string.
    BSTR copy = SysAllocStringLen(nullptr, static_cast<UINT>(text.size()));
    if (!copy) throw std::bad_alloc();
    text.CopyWide(copy);
    return Bstr::Attach(copy);
}

Bstr TextBstr(std::string_view utf8) { return TextBstr(StoredText::Slice(utf8)); }

std::wstring Wide(std::string_view utf8) { return StoredText::Slice(utf8).wide(); }

// Counts a call whose scope is an ID of the repository; the wide scope is made only when
// the plan is armed.
bool Strikes(FaultPlan& faults, const wchar_t* member, std::string_view scope) {
    // Leaving here means that an unarmed plan does not see the call at all. A true result from Hit
    // is read by the callers that give objects as an order to give none.
    if (!faults.armed()) return false;
    return faults.Hit(member, Wide(scope));
}

template <class Body>
HRESULT GiveText(BSTR* result, Body&& body) noexcept {
    // The result is cleared before the body runs, so a caller never finds a stale pointer after a
    // failure. The body may give a StoredText or UTF-8 view, TextBstr having an overload for both,
    // and release() passes the BSTR to the caller, who frees it.
    if (!result) return E_POINTER;
    *result = nullptr;
    return Guard([&] { *result = TextBstr(body()).release(); });
}

// The error of an item whose object is not in the repository. Its texts are made only when
// a caller reads them: a scan clears the error unread for every dangling item it finds.
class MissingObjectError final : public ComObject<IErrorInfo> {
public:
    // The ID is copied because the error can stay set on the thread after the item it came from is
    // gone.
    explicit MissingObjectError(std::string_view id) : m_id(id) {}

    STDMETHODIMP GetGUID(GUID* guid) override {
        if (!guid) return E_POINTER;
        *guid = GUID_NULL;
        return S_OK;
    }
    STDMETHODIMP GetSource(BSTR* source) override {
        if (!source) return E_POINTER;
        *source = nullptr;
        return Guard([&] { *source = Bstr(kDefaultErrorSource).release(); });
    }
    STDMETHODIMP GetDescription(BSTR* description) override {
        if (!description) return E_POINTER;
        *description = nullptr;
        return Guard([&] { *description = Bstr(DescriptionOf(m_id)).release(); });
    }
    STDMETHODIMP GetHelpFile(BSTR* file) override {
        if (!file) return E_POINTER;
        *file = nullptr;
        return S_OK;
    }
    STDMETHODIMP GetHelpContext(DWORD* context) override {
        if (!context) return E_POINTER;
        *context = 0;
        return S_OK;
    }

    // Static, so that NotInRepository can build the same text without making an error object: both
    // call routes then describe a dangling item in the same words.
    static std::wstring DescriptionOf(std::string_view id) {
        return L"The object with ID " + Wide(id) + L" is not in the repository";
    }

private:
    std::string m_id;
};

template <class I, class Body>
HRESULT GiveObject(I** result, Body&& body) noexcept {
    // Detach hands the body's own reference to the caller. A body that returns an empty pointer
    // still gives S_OK, with a null result: that is how a planned "nothing" reaches an interface
    // caller.
    if (!result) return E_POINTER;
    *result = nullptr;
    return Guard([&] { *result = body().Detach(); });
}

}  // namespace

// ---- ItemSnapshot

void ItemSnapshot::Take(const HolderItem& item) {
    m_idLength = static_cast<uint32_t>(item.objectId.utf8().size());
    m_nameLength = static_cast<uint32_t>(item.name.utf8().size());
    m_type = item.type;
    const size_t length = size_t(m_idLength) + m_nameLength;
    char* texts = m_inline;
    if (length > kInlineBytes) {
        if (length > m_longCapacity) {
            m_longTexts = std::make_unique<char[]>(length);
            m_longCapacity = length;
        }
        texts = m_longTexts.get();
    }
    m_texts = texts;
    item.objectId.utf8().copy(texts, m_idLength);
    item.name.utf8().copy(texts + m_idLength, m_nameLength);
}

// ---- InfoRecordStandIn

enum : DISPID { kDispInfoId = 1, kDispInfoName, kDispInfoType, kDispInfoResolve };

// The record is a member of its item and has no count of its own. Holding only the record
// therefore keeps the item alive, and the last Release through either destroys both.
STDMETHODIMP_(ULONG) InfoRecordStandIn::AddRef() { return m_item.AddRef(); }
STDMETHODIMP_(ULONG) InfoRecordStandIn::Release() { return m_item.Release(); }

const ItemSnapshot& InfoRecordStandIn::Snapshot() const noexcept { return m_item.snapshot(); }
RepositoryStandIn& InfoRecordStandIn::Repository() const noexcept { return m_item.repository(); }

// The answer of Strikes is dropped: a plan to give nothing has no effect on a text, a type or
// Resolve, which have no object to withhold.
void InfoRecordStandIn::Touch(const wchar_t* member) const { Strikes(Repository().faults(), member, Snapshot().objectId()); }

bool InfoRecordStandIn::Resolves(long flags, IUnknown* context, long zero1, long zero2) const {
    // Counted before the arguments are checked, so a call with bad arguments still uses up its
    // turn in the plan.
    Touch(L"ObjectInfo.Resolve");
    if (flags != rfResolveAll || context || zero1 != 0 || zero2 != 0)
        Raise(E_INVALIDARG, L"Resolve takes the flags 127, no context object and two zeros");
    // The lookup is made afresh on each call, unlike the ID and name, which are the item's copies.
    // A missing object gives false, not an exception, so that the two callers can report it in
    // their own ways.
    return Repository().repository().FindObjectUtf8(Snapshot().objectId()) != nullptr;
}

Failure InfoRecordStandIn::NotInRepository() const {
    return Failure(kErrNotInRepository, kDefaultErrorSource, MissingObjectError::DescriptionOf(Snapshot().objectId()));
}

STDMETHODIMP InfoRecordStandIn::get_ID(BSTR* result) {
    return GiveText(result, [&] {
        Touch(L"ObjectInfo.ID");
        return Snapshot().objectId();
    });
}

STDMETHODIMP InfoRecordStandIn::get_Name(BSTR* result) {
    return GiveText(result, [&] {
        Touch(L"ObjectInfo.Name");
        return Snapshot().name();
    });
}

STDMETHODIMP InfoRecordStandIn::Resolve(long flags, ResolveContext* context, long zero1, long zero2) {
    // A dangling item is what a scan looks for: its failure is reported without raising.
    return Guard([&] {
        if (Resolves(flags, context, zero1, zero2)) return S_OK;
        // SetErrorInfo takes its own reference, so the temporary pointer may let go at the end of
        // the statement.
        SetErrorInfo(0, MakeObject<MissingObjectError>(Snapshot().objectId()).Get());
        // The cast keeps both returns of the lambda of type HRESULT; with differing types its
        // return type could not be deduced.
        return static_cast<HRESULT>(kErrNotInRepository);
    });
}

const std::vector<DispatchMember>& InfoRecordStandIn::Members() const {
    static const std::vector<DispatchMember> members = {
        {L"ID", kDispInfoId}, {L"Name", kDispInfoName}, {L"Type", kDispInfoType}, {L"Resolve", kDispInfoResolve}};
    return members;
}

HRESULT InfoRecordStandIn::InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) {
    // Resolve takes four arguments and the three properties none; a wrong count or kind of call is
    // turned away before the fault plan hears of it.
    HRESULT accepted = CheckRead(kind, params, id == kDispInfoResolve ? 4 : 0);
    if (FAILED(accepted)) return accepted;
    switch (id) {
    case kDispInfoId:
        Touch(L"ObjectInfo.ID");
        result = Variant(TextBstr(Snapshot().objectId()));
        return S_OK;
    case kDispInfoName:
        Touch(L"ObjectInfo.Name");
        result = Variant(TextBstr(Snapshot().name()));
        return S_OK;
    case kDispInfoType:
        Touch(L"ObjectInfo.Type");
        result = Variant(Snapshot().type());
        return S_OK;
    case kDispInfoResolve:
        // All four arguments are converted before Resolves starts, so one that cannot be converted
        // raises without the call being counted. By name, a dangling item is thrown as a Failure.
        if (!Resolves(ToLong(*ArgumentAt(&params, 0)), ObjectArgument(*ArgumentAt(&params, 1)),
                      ToLong(*ArgumentAt(&params, 2)), ToLong(*ArgumentAt(&params, 3))))
            throw NotInRepository();
        return S_OK;
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

// ---- ItemStandIn

enum : DISPID { kDispItemInfo = 1, kDispItemColumnInfo };

ItemStandIn::ItemStandIn(RepositoryRef repository, const HolderItem& item, bool column)
    : m_repository(std::move(repository)), m_item(item), m_column(column), m_info(*this) {}

void* ItemStandIn::FindInterface(REFIID iid) noexcept {
    if (!m_column && iid == __uuidof(ColumnEntry)) return nullptr;
    return CountedNamedDispatchObject::FindInterface(iid);
}

ComPtr<ObjectInfo> ItemStandIn::InfoRecord(const wchar_t* member) {
    // Null when the plan strikes. Otherwise each call gives the same embedded record with one more
    // reference on the item, so repeated reads make no new objects.
    if (Strikes(m_repository->faults(), member, m_item.objectId())) return nullptr;
    return ComPtr<ObjectInfo>(&m_info);
}

STDMETHODIMP ItemStandIn::get_ColumnInfo(ObjectInfo** result) {
    return GiveObject(result, [&] { return InfoRecord(L"ColumnEntry.ColumnInfo"); });
}

const std::vector<DispatchMember>& ItemStandIn::Members() const {
    static const std::vector<DispatchMember> items = {{L"Info", kDispItemInfo}};
    static const std::vector<DispatchMember> columns = {{L"Info", kDispItemInfo}, {L"ColumnInfo", kDispItemColumnInfo}};
    return m_column ? columns : items;
}

HRESULT ItemStandIn::InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) {
    HRESULT accepted = CheckRead(kind, params, 0);
    if (FAILED(accepted)) return accepted;
    if (id == kDispItemInfo) {
        result = ObjectValue(InfoRecord(L"Item.Info"));
        return S_OK;
    }
    // The test of m_column also stops a caller that uses the number directly, without having
    // looked the name up in Members.
    if (id == kDispItemColumnInfo && m_column) {
        result = ObjectValue(InfoRecord(L"ColumnEntry.ColumnInfo"));
        return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
}

// ---- HolderStandIn

enum : DISPID { kDispHolderCount = 1, kDispHolderRemove };

HolderStandIn::HolderStandIn(RepositoryRef repository, std::wstring holderId)
    : m_repository(std::move(repository)), m_holderId(std::move(holderId)) {
    // The members are used here because the parameters have already been moved from. The double
    // cast picks one of the object's possible IUnknown addresses, and the destructor has to use
    // the same one to find the entry again.
    m_repository->RegisterHolder(static_cast<IUnknown*>(static_cast<SystemDimensionHolder*>(this)), m_holderId);
}

HolderStandIn::~HolderStandIn() {
    // Without this, a later object allocated at the same address could be taken for this holder
    // when it is saved.
    m_repository->UnregisterHolder(static_cast<IUnknown*>(static_cast<SystemDimensionHolder*>(this)));
}

Holder& HolderStandIn::Touch(const wchar_t* member) {
    // The plan comes first, so a planned failure wins over a holder that is missing. The reference
    // returned is to the repository's live record, not to a copy.
    m_repository->faults().Hit(member, m_holderId);
    return m_repository->HolderOrRaise(m_holderId);
}

namespace {

// A position as callers usually give it, a 32-bit integer by value or by reference, is
// read directly; any other number goes through the automation conversion.
bool PositionIndex(const VARIANT& position, long& index) {
    switch (V_VT(&position)) {
    case VT_I4: index = V_I4(&position); return true;
    case VT_I4 | VT_BYREF: index = *V_I4REF(&position); return true;
    case VT_I2: index = V_I2(&position); return true;
    case VT_I2 | VT_BYREF: index = *V_I2REF(&position); return true;
    default: break;
    }
    // False means only "not a number". True does not promise a usable index, which the caller
    // still has to check against the range.
    if (!IsNumber(position)) return false;
    Variant converted;
    // A double of 2.5 is rounded to 2 here. One such as 1e10 does not fit, the conversion fails
    // and index keeps the caller's 0, which is then refused as out of range.
    if (SUCCEEDED(VariantChangeType(converted.ptr(), const_cast<VARIANT*>(&position), 0, VT_I4)))
        index = V_I4(&converted.get());
    return true;
}

}  // namespace

size_t HolderStandIn::TouchItem(const wchar_t* member, const VARIANT& position, bool* giveNothing,
                                const Holder** touched) {
    // The holder is looked up before the plan is asked, the reverse of Touch, because the scope
    // reported is the ID of the item at this position.
    Holder& holder = m_repository->HolderOrRaise(m_holderId);
    if (touched) *touched = &holder;
    long index = 0;
    const bool number = PositionIndex(position, index);
    // Positions count from 1: with three items 1 to 3 are valid, and an empty holder has none.
    // Testing for at least 1 first keeps a negative index from becoming a huge size_t in the
    // second comparison.
    bool valid = index >= 1 && static_cast<size_t>(index) <= holder.items.size();
    // The call is counted, and can be planned to fail, even when its position is bad.
    bool nothing = Strikes(m_repository->faults(), member,
                           valid ? holder.items[static_cast<size_t>(index - 1)].objectId.utf8() : std::string_view());
    // This must come before the range check: a position that is not a number leaves index at 0 and
    // would otherwise be reported as a bad subscript.
    if (!number) RaiseAutomationError(kErrTypeMismatch, L"Holder");
    if (!valid) RaiseAutomationError(kErrSubscript, L"Holder");
    if (giveNothing) *giveNothing = nothing;
    // From here on the place counts from 0, as the vector does: position 3 gives 2.
    return static_cast<size_t>(index - 1);
}

Variant HolderStandIn::ItemAt(const VARIANT& position) {
    bool nothing = false;
    const Holder* holder = nullptr;
    size_t place = TouchItem(L"Holder.Item", position, &nothing, &holder);
    if (nothing) return Variant(static_cast<IDispatch*>(nullptr));
    if (m_lastItem && m_lastItem->Reusable())
        m_lastItem->Become(holder->items[place], holder->columns);
    else
        m_lastItem = MakeObject<ItemStandIn>(m_repository, holder->items[place], holder->columns);
    return Variant(static_cast<IDispatch*>(m_lastItem.Get()));
}

STDMETHODIMP HolderStandIn::get_Count(long* result) {
    if (!result) return E_POINTER;
    *result = 0;
    return Guard([&] { *result = static_cast<long>(Touch(L"Holder.Count").items.size()); });
}

STDMETHODIMP HolderStandIn::get_ID(BSTR* result) {
    // The return type is spelled out because a lambda would otherwise deduce a plain StoredText
    // and copy the text before it is made wide.
    return GiveText(result, [&]() -> const StoredText& { return Touch(L"Holder.ID").id; });
}

STDMETHODIMP HolderStandIn::get_Name(BSTR* result) {
    return GiveText(result, [&]() -> const StoredText& { return Touch(L"Holder.Name").name; });
}

STDMETHODIMP HolderStandIn::Resolve(long flags, ResolveContext* context, long zero1, long zero2) {
    return Guard([&] {
        // No further lookup is needed to resolve a holder: Touch already raises when its ID is not
        // found.
        Touch(L"Holder.Resolve");
        if (flags != rfResolveAll || context || zero1 != 0 || zero2 != 0)
            Raise(E_INVALIDARG, L"Resolve takes the flags 127, no context object and two zeros");
    });
}

const std::vector<DispatchMember>& HolderStandIn::Members() const {
    // Item has DISPID_VALUE, which is 0 and marks the default member, so a script's holder(1)
    // means holder.Item(1).
    static const std::vector<DispatchMember> members = {
        {L"Count", kDispHolderCount}, {L"Item", DISPID_VALUE}, {L"Remove", kDispHolderRemove}};
    return members;
}

HRESULT HolderStandIn::InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) {
    switch (id) {
    case kDispHolderCount: {
        HRESULT accepted = CheckRead(kind, params, 0);
        if (FAILED(accepted)) return accepted;
        result = Variant(static_cast<long>(Touch(L"Holder.Count").items.size()));
        return S_OK;
    }
    case DISPID_VALUE: {
        HRESULT accepted = CheckRead(kind, params, 1);
        if (FAILED(accepted)) return accepted;
        result = ItemAt(*ArgumentAt(&params, 0));
        return S_OK;
    }
    case kDispHolderRemove: {
        // The kind is a set of flags, and late-bound callers often send method and property get
        // together; testing the one bit accepts that and refuses a pure property read.
        if (!(kind & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        if (params.cArgs != 1) return DISP_E_BADPARAMCOUNT;
        // Every check and planned failure happens in this call, so the list is untouched if it
        // raises. Remove gives no object back and passes null for the "nothing" answer.
        size_t place = TouchItem(L"Holder.Remove", *ArgumentAt(&params, 0), nullptr);
        m_repository->RemoveItem(m_holderId, place);
        return S_OK;
    }
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

// ---- SchemaStandIn, ProjectStandIn, ObjectSourceStandIn, SessionStandIn

namespace {

// Give and GiveByName take an entry's place in its table, counted from 0, not the number written
// in the entry: in kSourceMembers Schema is place 1 although it carries 2. Reordering a table
// means changing those calls.
constexpr ChildMember kSchemaMembers[] = {{L"SystemDimension", 1, L"Schema.SystemDimension"}};
constexpr ChildMember kProjectMembers[] = {{L"Schema", 1, L"Project.Schema"}};
constexpr ChildMember kSourceMembers[] = {{L"Project", 1, L"ObjectSource.Project"}, {L"Schema", 2, L"ObjectSource.Schema"}};
constexpr ChildMember kSessionMembers[] = {{L"ObjectSource", 1, L"Session.ObjectSource"}};

}  // namespace

// The base takes the parameter over, so the initializers after it must read m_repository. The
// holder is made once, and repeated reads of SystemDimension give the same object.
SchemaStandIn::SchemaStandIn(RepositoryRef repository)
    : ChainStandIn(std::move(repository), kSchemaMembers),
      m_systemDimension(MakeObject<HolderStandIn>(m_repository, m_repository->repository().systemDimension.id)) {}

STDMETHODIMP SchemaStandIn::get_SystemDimension(SystemDimensionHolder** result) {
    return GiveObject(result, [&] { return Give<SystemDimensionHolder>(0, m_systemDimension); });
}

Variant SchemaStandIn::GiveByName(size_t member) { return ObjectValue(Give<SystemDimensionHolder>(member, m_systemDimension)); }

ProjectStandIn::ProjectStandIn(RepositoryRef repository, ComPtr<SchemaStandIn> schema)
    : ChainStandIn(std::move(repository), kProjectMembers), m_schema(std::move(schema)) {}

STDMETHODIMP ProjectStandIn::get_Schema(Schema** result) {
    return GiveObject(result, [&] { return Give<Schema>(0, m_schema); });
}

Variant ProjectStandIn::GiveByName(size_t member) { return ObjectValue(Give<Schema>(member, m_schema)); }

// The project is handed the schema made just before it, so m_schema has to be declared ahead of
// m_project. Both ways to the schema, directly or through the project, then reach one object.
ObjectSourceStandIn::ObjectSourceStandIn(RepositoryRef repository)
    : ChainStandIn(std::move(repository), kSourceMembers),
      m_schema(MakeObject<SchemaStandIn>(m_repository)),
      m_project(MakeObject<ProjectStandIn>(m_repository, m_schema)) {}

STDMETHODIMP ObjectSourceStandIn::get_Project(Project** result) {
    return GiveObject(result, [&] { return Give<Project>(0, m_project); });
}

STDMETHODIMP ObjectSourceStandIn::get_Schema(Schema** result) {
    return GiveObject(result, [&] { return Give<Schema>(1, m_schema); });
}

Variant ObjectSourceStandIn::GiveByName(size_t member) {
    return member == 0 ? ObjectValue(Give<Project>(0, m_project)) : ObjectValue(Give<Schema>(1, m_schema));
}

STDMETHODIMP ObjectSourceStandIn::SaveObject(ObjectInfo* object, SaveOptions* none1, long flags, ResolveContext* none2,
                                             long zero1, long zero2, ObjectInfo** saved) {
    return Guard([&] {
        m_repository->faults().Hit(L"ObjectSource.SaveObject");
        if (!saved) Raise(E_POINTER, L"SaveObject needs a reference to give the saved object back");
        if (!object) Raise(kErrObjectRequired, L"SaveObject needs the object to save");
        SaveRecord save;
        // Identities are recorded, not the interface pointers as passed, so that one object
        // reached through different interfaces compares equal. HolderIdOf relies on this to match
        // the object with the holder registered under it.
        save.object = IdentityOf(object);
        save.objectId = m_repository->HolderIdOf(save.object);
        save.options = IdentityOf(none1);
        save.flags = flags;
        save.context = IdentityOf(none2);
        save.zero1 = zero1;
        save.zero2 = zero2;
        // Read before the reference is replaced below, as it records what the caller's variable
        // held on entry.
        save.savedIn = IdentityOf(*saved);
        // Saving comes before the exchange, so if it raises, the caller's variable still holds its
        // old object and reference.
        m_repository->Save(std::move(save));
        // The in/out reference gives the stored object back; what it held is let go.
        ComPtr<ObjectInfo> previous = Adopt(*saved);
        // The new reference is taken while the old one is still held by previous. Callers may pass
        // the same object in both places, and letting go first could destroy it before it is given
        // back.
        ComPtr<ObjectInfo> stored = object;
        *saved = stored.Detach();
    });
}

// Making a session builds the chain down to the holder at once, so the repository must already
// have its system dimension's ID by then.
SessionStandIn::SessionStandIn(RepositoryRef repository)
    : ChainStandIn(std::move(repository), kSessionMembers), m_source(MakeObject<ObjectSourceStandIn>(m_repository)) {}

STDMETHODIMP SessionStandIn::get_ObjectSource(ObjectSource** result) {
    return GiveObject(result, [&] { return Give<ObjectSource>(0, m_source); });
}

Variant SessionStandIn::GiveByName(size_t member) { return ObjectValue(Give<ObjectSource>(member, m_source)); }

}  // namespace plov::platform

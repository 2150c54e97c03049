#include "host_collection.h"

#include "variant_enumerator.h"

#include <algorithm>

namespace plov::platform {

namespace {

// These ids need only agree between Members and InvokeMember, and stay clear of DISPID_VALUE (0)
// and DISPID_NEWENUM (-4).
constexpr DISPID kDispAdd = 1;
constexpr DISPID kDispCount = 2;
constexpr DISPID kDispRemove = 3;

}  // namespace

std::shared_ptr<const std::wstring> SharedKeys::Share(std::wstring_view text) {
    struct Hold {
        explicit Hold(SRWLOCK& lock) noexcept : m_lock(lock) { AcquireSRWLockExclusive(&m_lock); }
        ~Hold() { ReleaseSRWLockExclusive(&m_lock); }
        SRWLOCK& m_lock;
    } hold(m_lock);
    if (!m_last || *m_last != text) m_last = std::make_shared<const std::wstring>(text);
    return m_last;
}

HostCollectionStandIn::HostCollectionStandIn() : HostCollectionStandIn(std::make_shared<FaultPlan>(), L"HostCollection") {}

HostCollectionStandIn::HostCollectionStandIn(std::shared_ptr<FaultPlan> faults, const wchar_t* label, size_t firstRoom,
                                             std::shared_ptr<SharedKeys> keys)
    : m_faults(std::move(faults)), m_label(label), m_firstRoom(firstRoom > 0 ? firstRoom : 1), m_keys(std::move(keys)) {}

ObjectCreator HostCollectionStandIn::Creator(std::shared_ptr<FaultPlan> faults) {
    // The capture keeps the plan alive as long as the creator, and all collections made by it
    // count their calls in that one plan.
    return [faults](REFIID iid, void** object) {
        faults->Hit(L"HostCollection.Create");
        // The temporary's own reference ends with this statement; the one QueryInterface adds is
        // the caller's.
        return MakeObject<HostCollectionStandIn>(faults, L"HostCollection")->QueryInterface(iid, object);
    };
}

// Gives a 0-based index or raises. Text is a key even when it looks like a number: the string "2"
// searches the keys, the number 2 means the second entry. Callers look through references with
// Innermost first.
size_t HostCollectionStandIn::Locate(const VARIANT& index) const {
    if (std::optional<std::wstring> key = KeyText(index)) {
        auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                  [&](const Entry& entry) { return entry.key && SameKey(*entry.key, *key); });
        if (found == m_entries.end()) RaiseAutomationError(kErrInvalidCall, m_label);
        return static_cast<size_t>(found - m_entries.begin());
    }
    long position = PositionOf(index, m_label);
    // With three entries, 3 gives index 2, while 0 and 4 raise.
    if (position < 1 || static_cast<size_t>(position) > m_entries.size()) RaiseAutomationError(kErrSubscript, m_label);
    return static_cast<size_t>(position - 1);
}

void HostCollectionStandIn::AddEntry(const VARIANT& item, const VARIANT* key) {
    Touch(L"Add");
    Entry entry;
    if (key && !IsOmitted(*Innermost(key))) {
        // Copied only when it is not the key the creator's collections share already.
        std::optional<std::wstring_view> text = KeyView(*Innermost(key));
        if (!text) RaiseAutomationError(kErrTypeMismatch, m_label);
        entry.key = m_keys ? m_keys->Share(*text) : std::make_shared<const std::wstring>(*text);
        for (const Entry& existing : m_entries) {
            if (existing.key && SameKey(*existing.key, *entry.key)) RaiseAutomationError(kErrDuplicateKey, m_label);
        }
    }
    // The value is stored, not a reference into the caller's variables.
    Check(VariantCopyInd(entry.item.ptr(), const_cast<VARIANT*>(&item)));
    // A record's fixes are one, its related objects five: room for those at once rather
    // than a doubling past them, as a host keeps a million records; larger ones double.
    if (m_entries.size() == m_entries.capacity())
        m_entries.reserve(m_entries.empty() ? m_firstRoom : m_entries.size() < 5 ? 5 : 2 * m_entries.size());
    m_entries.push_back(std::move(entry));
}

Variant HostCollectionStandIn::ItemAt(const VARIANT& index) {
    Touch(L"Item");
    return m_entries[Locate(*Innermost(&index))].item;
}

void HostCollectionStandIn::RemoveAt(const VARIANT& index) {
    Touch(L"Remove");
    // Locate raises before erase is reached, so a bad index removes nothing. Later entries move
    // down one position.
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(Locate(*Innermost(&index))));
}

long HostCollectionStandIn::CountEntries() {
    Touch(L"Count");
    return static_cast<long>(m_entries.size());
}

ComPtr<IUnknown> HostCollectionStandIn::NewEnumerator() {
    Touch(L"_NewEnum");
    // The enumerator gets copies, so adding or removing entries during a walk does not disturb it.
    std::vector<Variant> items;
    for (const Entry& entry : m_entries) items.push_back(entry.item);
    ComPtr<IUnknown> enumerator;
    Check(MakeObject<VariantEnumerator>(std::move(items)).As(&enumerator));
    return enumerator;
}

STDMETHODIMP HostCollectionStandIn::Add(VARIANT item, VARIANT key) {
    // The key's address is never null here; an early-bound caller leaves the key out by passing a
    // variant that IsOmitted recognises.
    return Guard([&] { AddEntry(item, &key); });
}

STDMETHODIMP HostCollectionStandIn::Item(VARIANT index, VARIANT* result) {
    if (!result) return E_POINTER;
    // Made empty first, so that a failing call does not leave the caller an uninitialised variant.
    VariantInit(result);
    return Guard([&] { ItemAt(index).detach(result); });
}

STDMETHODIMP HostCollectionStandIn::get_Count(long* result) {
    if (!result) return E_POINTER;
    *result = 0;
    return Guard([&] { *result = CountEntries(); });
}

STDMETHODIMP HostCollectionStandIn::Remove(VARIANT index) {
    return Guard([&] { RemoveAt(index); });
}

STDMETHODIMP HostCollectionStandIn::get__NewEnum(IUnknown** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    return Guard([&] { *result = NewEnumerator().Detach(); });
}

const std::vector<DispatchMember>& HostCollectionStandIn::Members() const {
    static const std::vector<DispatchMember> members = {
        {L"Add", kDispAdd}, {L"Item", DISPID_VALUE}, {L"Count", kDispCount},
        {L"Remove", kDispRemove}, {L"_NewEnum", DISPID_NEWENUM}};
    return members;
}

HRESULT HostCollectionStandIn::InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) {
    // Late-bound callers often cannot tell a method from a property and may set both flags, so
    // either one will do for a read.
    const bool reads = kind & (DISPATCH_METHOD | DISPATCH_PROPERTYGET);
    switch (id) {
    case kDispAdd:
        if (!(kind & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        // The count comes first because ArgumentAt gives null past cArgs and its result is
        // dereferenced below.
        if (params.cArgs < 1 || params.cArgs > 2) return DISP_E_BADPARAMCOUNT;
        AddEntry(*ArgumentAt(&params, 0), params.cArgs == 2 ? ArgumentAt(&params, 1) : nullptr);
        return S_OK;
    // Item is the default member, reached when a script indexes the object without naming a
    // member.
    case DISPID_VALUE:
        if (!reads) return DISP_E_MEMBERNOTFOUND;
        if (params.cArgs != 1) return DISP_E_BADPARAMCOUNT;
        result = ItemAt(*ArgumentAt(&params, 0));
        return S_OK;
    case kDispCount:
        if (!reads) return DISP_E_MEMBERNOTFOUND;
        if (params.cArgs != 0) return DISP_E_BADPARAMCOUNT;
        result = Variant(CountEntries());
        return S_OK;
    case kDispRemove:
        if (!(kind & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        if (params.cArgs != 1) return DISP_E_BADPARAMCOUNT;
        RemoveAt(*ArgumentAt(&params, 0));
        return S_OK;
    case DISPID_NEWENUM:
        if (!reads) return DISP_E_MEMBERNOTFOUND;
        if (params.cArgs != 0) return DISP_E_BADPARAMCOUNT;
        // The temporary ComPtr releases its reference after this statement, so the result relies
        // on Variant holding one of its own.
        result = Variant(NewEnumerator().Get());
        return S_OK;
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

}  // namespace plov::platform

/*
 * Holds the items in a vector and serves calls made by name: Members gives each name its dispatch
 * id, and InvokeMember carries out the call. For each member the kind of call is checked first,
 * then the argument count, then any planned fault, so a malformed call does not count as a hit.
 * Locate turns a position or key into a vector index for Item, Remove and the before and after
 * arguments of Add. Malformed calls return an HRESULT, while the collection's own errors are
 * raised.
 */
#include "automation_collection_standin.h"

#include "variant_enumerator.h"

#include <algorithm>

namespace plov::platform {

namespace {

constexpr const wchar_t* kSource = L"Collection";
constexpr DISPID kDispItem = DISPID_VALUE;
constexpr DISPID kDispAdd = 1;
constexpr DISPID kDispCount = 2;
constexpr DISPID kDispRemove = 3;

// An optional argument counts as given unless it is missing or VT_ERROR/DISP_E_PARAMNOTFOUND.
const VARIANT* Given(const DISPPARAMS& params, UINT index) noexcept {
    const VARIANT* argument = ArgumentAt(&params, index);
    if (!argument || IsOmitted(*argument)) return nullptr;
    return argument;
}

// Automation clients often set both flags when a call could be a method or a property read, so
// either one is enough.
bool Reads(WORD kind) noexcept { return (kind & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) != 0; }

}  // namespace

CollectionStandIn::CollectionStandIn() : CollectionStandIn(std::make_shared<FaultPlan>()) {}

CollectionStandIn::CollectionStandIn(std::shared_ptr<FaultPlan> faults) : m_faults(std::move(faults)) {}

ObjectCreator CollectionStandIn::Creator(std::shared_ptr<FaultPlan> faults) {
    return [faults](REFIID iid, void** object) {
        // The fault comes first, so a planned creation failure makes no object. The plan is shared
        // by all collections from this creator, so their calls are counted together.
        faults->Hit(L"Collection.Create");
        // The temporary gives up its reference at the end of the statement; the caller's reference
        // from QueryInterface keeps the collection alive.
        return MakeObject<CollectionStandIn>(faults)->QueryInterface(iid, object);
    };
}

size_t CollectionStandIn::Locate(const VARIANT& index) const {
    // An index that yields a key is looked up as a key only: if no entry has it, the call fails
    // and is not tried again as a position.
    if (std::optional<std::wstring> key = KeyText(index)) {
        auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                  [&](const Entry& entry) { return entry.key && SameKey(*entry.key, *key); });
        if (found == m_entries.end()) RaiseAutomationError(kErrInvalidCall, kSource);
        return static_cast<size_t>(found - m_entries.begin());
    }
    long position = PositionOf(index, kSource);
    // Positions count from 1: with three entries, 1 to 3 become 0 to 2, while 0 and 4 raise the
    // subscript error. The test for less than 1 comes first because a negative position would turn
    // into a huge size_t.
    if (position < 1 || static_cast<size_t>(position) > m_entries.size()) RaiseAutomationError(kErrSubscript, kSource);
    return static_cast<size_t>(position - 1);
}

void CollectionStandIn::AddEntry(const VARIANT& item, const VARIANT* key, const VARIANT* before, const VARIANT* after) {
    m_faults->Hit(L"Collection.Add");
    if (before && after) RaiseAutomationError(kErrInvalidCall, kSource);
    Entry entry;
    if (key) {
        entry.key = KeyText(*key);
        // A key that was given but cannot be read as one is an error; the item is not stored
        // without a key instead.
        if (!entry.key) RaiseAutomationError(kErrTypeMismatch, kSource);
        for (const Entry& existing : m_entries) {
            if (existing.key && SameKey(*existing.key, *entry.key)) RaiseAutomationError(kErrDuplicateKey, kSource);
        }
    }
    // Without before or after the item goes to the end. In a list of three, before 2 gives place 1
    // and after 2 gives place 2; after the last entry gives the end, which insert accepts.
    size_t place = m_entries.size();
    if (before) place = Locate(*before);
    if (after) place = Locate(*after) + 1;
    // The value is stored, not a reference into the caller's variables.
    Check(VariantCopyInd(entry.item.ptr(), const_cast<VARIANT*>(&item)));
    // The list changes only here, after all checks and the copy of the item, so an Add they reject
    // leaves it as it was.
    m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(place), std::move(entry));
}

const std::vector<DispatchMember>& CollectionStandIn::Members() const {
    static const std::vector<DispatchMember> members = {{L"Item", kDispItem},
                                                        {L"Add", kDispAdd},
                                                        {L"Count", kDispCount},
                                                        {L"Remove", kDispRemove},
                                                        {L"_NewEnum", DISPID_NEWENUM}};
    return members;
}

HRESULT CollectionStandIn::InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) {
    switch (id) {
    case kDispAdd:
        if (!(kind & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        if (params.cArgs < 1 || params.cArgs > 4) return DISP_E_BADPARAMCOUNT;
        // The count check above guarantees argument 0. The other three become null when omitted,
        // which AddEntry takes as not given.
        AddEntry(*ArgumentAt(&params, 0), Given(params, 1), Given(params, 2), Given(params, 3));
        return S_OK;
    case kDispItem:
        if (!Reads(kind)) return DISP_E_MEMBERNOTFOUND;
        if (params.cArgs != 1) return DISP_E_BADPARAMCOUNT;
        m_faults->Hit(L"Collection.Item");
        result = m_entries[Locate(*ArgumentAt(&params, 0))].item;
        return S_OK;
    case kDispCount:
        if (!Reads(kind)) return DISP_E_MEMBERNOTFOUND;
        if (params.cArgs != 0) return DISP_E_BADPARAMCOUNT;
        m_faults->Hit(L"Collection.Count");
        result = Variant(static_cast<long>(m_entries.size()));
        return S_OK;
    case kDispRemove:
        if (!(kind & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        if (params.cArgs != 1) return DISP_E_BADPARAMCOUNT;
        m_faults->Hit(L"Collection.Remove");
        // Later entries move down by one: after removing position 1, the former position 2 is
        // position 1. Keys still find their entries.
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(Locate(*ArgumentAt(&params, 0))));
        return S_OK;
    case DISPID_NEWENUM: {
        if (!Reads(kind)) return DISP_E_MEMBERNOTFOUND;
        if (params.cArgs != 0) return DISP_E_BADPARAMCOUNT;
        m_faults->Hit(L"Collection._NewEnum");
        // The enumerator receives its own list of the items, so an Add or Remove during a loop
        // does not change what that loop visits.
        std::vector<Variant> items;
        for (const Entry& entry : m_entries) items.push_back(entry.item);
        ComPtr<IUnknown> enumerator;
        Check(MakeObject<VariantEnumerator>(std::move(items)).As(&enumerator));
        result = Variant(enumerator.Get());
        return S_OK;
    }
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

}  // namespace plov::platform

// Stand-in of the host's collection class: an ordered list of variants, each optionally
// under a text key, reached by 1-based position or by key, early-bound and by name.
#pragma once

#include "class_registration.h"
#include "named_dispatch.h"
#include "standin_support.h"

#include "vetro_test.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

PLOV_INTERFACE_BASE(_cHostCollection, HostCollection)

namespace plov::platform {

// The keys of the collections one creator makes: a key given again and again (each
// record's one fix, under the same description) is kept once, shared by the entries that
// have it, as a host keeps a million records.
class SharedKeys {
public:
    std::shared_ptr<const std::wstring> Share(std::wstring_view text);

private:
    SRWLOCK m_lock = SRWLOCK_INIT;
    std::shared_ptr<const std::wstring> m_last;
};

class HostCollectionStandIn final : public NamedDispatchObject<_cHostCollection> {
public:
    // Most entries have no key: it is held apart, so that an entry without one is small.
    struct Entry {
        Variant item;
        std::shared_ptr<const std::wstring> key;  // none when the entry was added without a key
    };

    HostCollectionStandIn();
    // Members are planned and counted in faults as "<label>.Add", "<label>.Item",
    // "<label>.Count", "<label>.Remove" and "<label>._NewEnum".
    // The label is a literal: a host makes two collections for each record it keeps.
    // The first entry added makes room for firstRoom: a record's related objects are five.
    // Keys come from keys when given, else each is the entry's own.
    HostCollectionStandIn(std::shared_ptr<FaultPlan> faults, const wchar_t* label, size_t firstRoom = 1,
                          std::shared_ptr<SharedKeys> keys = nullptr);

    // Objects made by COM share faults; a rule on "HostCollection.Create" fails the creation.
    static ObjectCreator Creator(std::shared_ptr<FaultPlan> faults);

    // HostCollection
    STDMETHODIMP Add(VARIANT item, VARIANT key) override;
    STDMETHODIMP Item(VARIANT index, VARIANT* result) override;
    // _cHostCollection
    STDMETHODIMP get_Count(long* result) override;
    STDMETHODIMP Remove(VARIANT index) override;
    STDMETHODIMP get__NewEnum(IUnknown** result) override;

    // Read back by the test, past any planned fault.
    const std::vector<Entry>& entries() const noexcept { return m_entries; }
    FaultPlan& faults() noexcept { return *m_faults; }
    const wchar_t* label() const noexcept { return m_label; }

protected:
    const std::vector<DispatchMember>& Members() const override;
    HRESULT InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) override;

private:
    void AddEntry(const VARIANT& item, const VARIANT* key);
    Variant ItemAt(const VARIANT& index);
    void RemoveAt(const VARIANT& index);
    long CountEntries();
    ComPtr<IUnknown> NewEnumerator();

    // 0-based place of the entry a position or key names; raises the collection's errors.
    size_t Locate(const VARIANT& index) const;
    // The name is joined only for a plan that counts calls.
    void Touch(const wchar_t* name) {
        if (m_faults->armed()) m_faults->Hit(MemberName(m_label, name));
    }

    std::shared_ptr<FaultPlan> m_faults;
    const wchar_t* m_label;
    size_t m_firstRoom;
    std::shared_ptr<SharedKeys> m_keys;
    std::vector<Entry> m_entries;
};

}  // namespace plov::platform

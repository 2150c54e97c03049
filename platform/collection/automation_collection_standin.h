// Stand-in of the standard automation Collection (class {A4C4671C-...}, dispatch interface
// _Collection): an ordered list of variants, each optionally under a text key compared
// without regard to case, reached by name only: Add(item, [key], [before], [after]),
// Count, Item(position or key) as the default member, Remove and _NewEnum.
// Members are planned and counted in faults as "Collection.Add", "Collection.Item",
// "Collection.Count", "Collection.Remove", "Collection._NewEnum"; a rule on
// "Collection.Create" fails a creation through Creator.
#pragma once

#include "class_registration.h"
#include "named_dispatch.h"
#include "standin_support.h"

#include "automation_collection.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plov::platform {

class CollectionStandIn final : public NamedDispatchObject<_Collection> {
public:
    struct Entry {
        Variant item;
        std::optional<std::wstring> key;
    };

    CollectionStandIn();
    explicit CollectionStandIn(std::shared_ptr<FaultPlan> faults);

    static ObjectCreator Creator(std::shared_ptr<FaultPlan> faults);

    // Read back by the test, past any planned fault.
    const std::vector<Entry>& entries() const noexcept { return m_entries; }
    FaultPlan& faults() noexcept { return *m_faults; }

protected:
    const std::vector<DispatchMember>& Members() const override;
    HRESULT InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) override;

private:
    void AddEntry(const VARIANT& item, const VARIANT* key, const VARIANT* before, const VARIANT* after);
    // 0-based place of the entry a position or key names; raises the collection's errors.
    size_t Locate(const VARIANT& index) const;

    std::shared_ptr<FaultPlan> m_faults;
    std::vector<Entry> m_entries;
};

}  // namespace plov::platform

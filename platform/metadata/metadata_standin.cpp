/*
 * Opens COM objects over one shared Repository and tracks what was removed and saved. The objects
 * it opens share ownership through shared_from_this, so the repository must already be held by a
 * shared_ptr. RemoveItem changes the holder at once and queues the removal under the holder's ID.
 * Save moves that queue into its record, runs the hook, and appends the record only when the hook
 * does not raise.
 */
#include "metadata_standin.h"

#include "metadata_objects.h"

namespace plov::platform {

std::shared_ptr<RepositoryStandIn> RepositoryStandIn::Make(Repository repository) {
    return std::shared_ptr<RepositoryStandIn>(new RepositoryStandIn(std::move(repository)));
}

std::wstring RepositoryStandIn::ItemScope(size_t position) const {
    const auto& items = m_repository.systemDimension.items;
    return position >= 1 && position <= items.size() ? items[position - 1].objectId.wide() : std::wstring();
}

ComPtr<Session> RepositoryStandIn::OpenSession() {
    ComPtr<Session> session;
    Check(MakeObject<SessionStandIn>(shared_from_this()).As(&session));
    return session;
}

ComPtr<SystemDimensionHolder> RepositoryStandIn::OpenHolder(const std::wstring& id) {
    HolderOrRaise(id);
    ComPtr<SystemDimensionHolder> holder;
    Check(MakeObject<HolderStandIn>(shared_from_this(), id).As(&holder));
    return holder;
}

Holder& RepositoryStandIn::HolderOrRaise(const std::wstring& id) {
    Holder* holder = m_repository.FindHolder(id);
    if (!holder) Raise(kErrNotInRepository, (L"The holder with ID " + id + L" is not in the repository").c_str());
    return *holder;
}

void RepositoryStandIn::RemoveItem(const std::wstring& holderId, size_t place) {
    Holder& holder = HolderOrRaise(holderId);
    std::vector<Removal>& unsaved = m_unsaved[holderId];
    // The item is copied before EraseAt drops it. Positions are those at the moment of removal:
    // taking place 0 twice queues position 1 both times.
    unsaved.push_back({place + 1, holder.items[place]});
    holder.items.EraseAt(place);
}

void RepositoryStandIn::Save(SaveRecord save) {
    auto unsaved = m_unsaved.find(save.objectId);
    if (unsaved != m_unsaved.end()) save.removals = std::move(unsaved->second);
    try {
        if (m_saveHook) m_saveHook(save, m_repository);
    } catch (...) {
        // The hook gets the record as const, so the removals go back in order for the next Save.
        if (!save.removals.empty()) m_unsaved[save.objectId] = std::move(save.removals);
        throw;
    }
    if (unsaved != m_unsaved.end()) m_unsaved.erase(unsaved);
    m_saves.push_back(std::move(save));
}

std::wstring RepositoryStandIn::HolderIdOf(IUnknown* identity) const {
    auto found = m_holderIdentities.find(identity);
    return found == m_holderIdentities.end() ? std::wstring() : found->second;
}

}  // namespace plov::platform

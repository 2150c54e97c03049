// The metadata repository as the plug-in sees it: COM objects over a Repository.
//
//   Session -> ObjectSource -> Project -> Schema -> system dimension holder -> items
//                            -> Schema   (the same Schema object)
//
// The holder answers SystemDimensionHolder and ObjectInfo early-bound, and Count, Item
// (also the default member, DISPID 0) and Remove by name. Its items are reached by name
// only: an item's Info is its info record, which answers ObjectInfo early-bound and ID,
// Name, Type and Resolve by name. Items of a column holder also answer ColumnEntry.
// Resolve accepts only the arguments (127, no object, 0, 0) and fails when the object
// the record refers to is not in the repository.
//
// Every member is planned and counted in faults() under these names:
//   Session.ObjectSource, ObjectSource.Project, ObjectSource.Schema, ObjectSource.SaveObject,
//   Project.Schema, Schema.SystemDimension,
//   Holder.Count, Holder.Item, Holder.Remove, Holder.ID, Holder.Name, Holder.Resolve,
//   Item.Info, ColumnEntry.ColumnInfo,
//   ObjectInfo.ID, ObjectInfo.Name, ObjectInfo.Type, ObjectInfo.Resolve.
// A rule limited with On(scope) strikes only one object: for Holder.Item, Holder.Remove
// and the item members the scope is the ID of the object the item refers to (ItemScope
// gives it for a position); for the other holder members, the holder's ID.
// GiveNothing applies to members that give an object, which then give an empty reference.
#pragma once

#include "live_objects.h"
#include "repository.h"
#include "standin_support.h"

#include "qrt_master.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plov::platform {

// An item taken out of a holder: its 1-based position when it was taken out, and its record.
struct Removal {
    size_t position = 0;
    HolderItem item;
};

// One successful SaveObject call, its seven arguments in order. Interfaces are kept as
// identities only (IdentityOf), so a record keeps nothing alive.
struct SaveRecord {
    IUnknown* object = nullptr;
    std::wstring objectId;  // the ID of the holder saved; empty for an object not from this repository
    IUnknown* options = nullptr;
    long flags = 0;
    IUnknown* context = nullptr;
    long zero1 = 0;
    long zero2 = 0;
    IUnknown* savedIn = nullptr;  // what the in/out reference held when it came in
    // What the save stores: the items taken out of the holder since its last save, in order.
    std::vector<Removal> removals;
};

// Runs on every save before it is recorded; raising a Failure makes the save fail.
using SaveHook = std::function<void(const SaveRecord& save, Repository& repository)>;

constexpr HRESULT kErrNotInRepository = static_cast<HRESULT>(0x80040201);

class RepositoryStandIn : public std::enable_shared_from_this<RepositoryStandIn>, public LiveStandIn {
public:
    static std::shared_ptr<RepositoryStandIn> Make(Repository repository = {});

    Repository& repository() noexcept { return m_repository; }
    FaultPlan& faults() noexcept { return m_faults; }
    const std::vector<SaveRecord>& saves() const noexcept { return m_saves; }
    void SetSaveHook(SaveHook hook) { m_saveHook = std::move(hook); }

    // The fault scope of the system dimension item at a 1-based position.
    std::wstring ItemScope(size_t position) const;

    ComPtr<Session> OpenSession();
    // A holder of the repository by its ID, the same kind of object as the system dimension.
    ComPtr<SystemDimensionHolder> OpenHolder(const std::wstring& id);

    // For the repository's own objects.
    Holder& HolderOrRaise(const std::wstring& id);
    void RegisterHolder(IUnknown* identity, const std::wstring& id) { m_holderIdentities[identity] = id; }
    void UnregisterHolder(IUnknown* identity) noexcept { m_holderIdentities.erase(identity); }
    // Takes out the item at a 0-based place of a holder; the next save of that holder
    // carries the removal.
    void RemoveItem(const std::wstring& holderId, size_t place);
    // Raises what the save hook raised; the removals it was given are then still unsaved.
    void Save(SaveRecord save);
    std::wstring HolderIdOf(IUnknown* identity) const;

private:
    explicit RepositoryStandIn(Repository repository) : m_repository(std::move(repository)) {}

    Repository m_repository;
    FaultPlan m_faults;
    std::vector<SaveRecord> m_saves;
    SaveHook m_saveHook;
    std::map<IUnknown*, std::wstring> m_holderIdentities;
    std::map<std::wstring, std::vector<Removal>> m_unsaved;  // by holder ID
};

}  // namespace plov::platform

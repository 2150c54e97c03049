// The COM objects of the metadata stand-in. Each holds the repository it belongs to;
// none holds its parent, so the object tree has no cycles.
#pragma once

#include "metadata_standin.h"
#include "named_dispatch.h"

#include <memory>
#include <string_view>

namespace plov::platform {

using RepositoryRef = std::shared_ptr<RepositoryStandIn>;

// An item as it was when fetched: later changes to the holder do not reach it. Its texts
// are kept inside it as UTF-8, so that fetching an item allocates nothing but the item
// object; a text becomes wide only when a caller asks for it.
class ItemSnapshot {
public:
    explicit ItemSnapshot(const HolderItem& item) { Take(item); }
    ItemSnapshot(const ItemSnapshot&) = delete;
    ItemSnapshot& operator=(const ItemSnapshot&) = delete;
    // Becomes the snapshot of another item.
    void Take(const HolderItem& item);

    std::string_view objectId() const noexcept { return {m_texts, m_idLength}; }
    std::string_view name() const noexcept { return {m_texts + m_idLength, m_nameLength}; }
    long type() const noexcept { return m_type; }

private:
    static constexpr size_t kInlineBytes = 40;  // "OBJ-1000000" and "Attribute 1000000" fit

    uint32_t m_idLength = 0;
    uint32_t m_nameLength = 0;
    long m_type = 0;
    std::unique_ptr<char[]> m_longTexts;
    size_t m_longCapacity = 0;
    char m_inline[kInlineBytes];
    const char* m_texts = m_inline;
};

class ItemStandIn;

// The info record of one item: the reference's ID, name and type code. It lives inside its
// item and shares the item's reference count, so that reading Info makes no object; every
// Info of one item gives this one record.
class InfoRecordStandIn final : public NamedDispatchObject<ObjectInfo> {
public:
    explicit InfoRecordStandIn(ItemStandIn& item) noexcept : m_item(item) {}

    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP get_ID(BSTR* result) override;
    STDMETHODIMP get_Name(BSTR* result) override;
    STDMETHODIMP Resolve(long flags, ResolveContext* context, long zero1, long zero2) override;

protected:
    const std::vector<DispatchMember>& Members() const override;
    HRESULT InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) override;

private:
    const ItemSnapshot& Snapshot() const noexcept;
    RepositoryStandIn& Repository() const noexcept;
    void Touch(const wchar_t* member) const;
    // Raises for arguments other than (127, no object, 0, 0); gives whether the object is there.
    bool Resolves(long flags, IUnknown* context, long zero1, long zero2) const;
    Failure NotInRepository() const;

    ItemStandIn& m_item;
};

// One item of a holder, as fetched: reached by name, and as ColumnEntry in a column holder.
class ItemStandIn final : public CountedNamedDispatchObject<ApartmentCount, ColumnEntry> {
public:
    ItemStandIn(RepositoryRef repository, const HolderItem& item, bool column);

    STDMETHODIMP get_ColumnInfo(ObjectInfo** result) override;

    const ItemSnapshot& snapshot() const noexcept { return m_item; }
    RepositoryStandIn& repository() const noexcept { return *m_repository; }

    // For its holder, which keeps the item it gave last: while no caller holds it (nor its
    // info record, which shares its count), it becomes the next item asked for rather
    // than a new object being made; one a caller holds never changes.
    bool Reusable() const noexcept { return HeldByMakerAlone(); }
    void Become(const HolderItem& item, bool column) {
        m_item.Take(item);
        m_column = column;
    }

protected:
    void* FindInterface(REFIID iid) noexcept override;
    const std::vector<DispatchMember>& Members() const override;
    HRESULT InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) override;

private:
    ComPtr<ObjectInfo> InfoRecord(const wchar_t* member);

    RepositoryRef m_repository;
    ItemSnapshot m_item;
    bool m_column;
    InfoRecordStandIn m_info;  // last: it refers to the members above
};

// A holder of items, the system dimension among them; it is also the object that is saved.
class HolderStandIn final : public NamedDispatchObject<SystemDimensionHolder, ObjectInfo> {
public:
    HolderStandIn(RepositoryRef repository, std::wstring holderId);
    ~HolderStandIn() override;

    // SystemDimensionHolder
    STDMETHODIMP get_Count(long* result) override;
    // ObjectInfo
    STDMETHODIMP get_ID(BSTR* result) override;
    STDMETHODIMP get_Name(BSTR* result) override;
    STDMETHODIMP Resolve(long flags, ResolveContext* context, long zero1, long zero2) override;

protected:
    const std::vector<DispatchMember>& Members() const override;
    HRESULT InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) override;

private:
    Holder& Touch(const wchar_t* member);
    // Counts a call on the item at a position and gives its 0-based place; raises for a
    // bad position. giveNothing, when asked for, says whether the call is to give no object;
    // touched, when asked for, gives the holder itself.
    size_t TouchItem(const wchar_t* member, const VARIANT& position, bool* giveNothing, const Holder** touched = nullptr);
    Variant ItemAt(const VARIANT& position);

    RepositoryRef m_repository;
    std::wstring m_holderId;
    ComPtr<ItemStandIn> m_lastItem;  // the item given last, made again only while a caller holds it
};

// A member that gives one object of the chain: its name, its DISPID and the name under
// which faults() plans and counts it.
struct ChildMember {
    const wchar_t* name;
    DISPID id;
    const wchar_t* fault;
};

// The shape of Session, ObjectSource, Project and Schema: each gives the next objects of
// the chain, early-bound and as read-only members by name, from a table of ChildMember.
template <class Interface, size_t N>
class ChainStandIn : public NamedDispatchObject<Interface> {
protected:
    using Table = ChildMember[N];

    ChainStandIn(RepositoryRef repository, const Table& members) : m_repository(std::move(repository)), m_table(members) {}

    // The object member (a place in the table) gives, as I; none when a plan says so.
    template <class I, class Child>
    ComPtr<I> Give(size_t member, const ComPtr<Child>& child) {
        if (m_repository->faults().Hit(m_table[member].fault)) return nullptr;
        ComPtr<I> given;
        Check(child.As(&given));
        return given;
    }
    // The object member gives, by name.
    virtual Variant GiveByName(size_t member) = 0;

    const std::vector<DispatchMember>& Members() const override {
        static const std::vector<DispatchMember> members = [this] {
            std::vector<DispatchMember> named;
            for (const ChildMember& member : m_table) named.push_back({member.name, member.id});
            return named;
        }();
        return members;
    }

    HRESULT InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) override {
        for (size_t member = 0; member < N; ++member) {
            if (m_table[member].id != id) continue;
            HRESULT accepted = CheckRead(kind, params, 0);
            if (FAILED(accepted)) return accepted;
            result = GiveByName(member);
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

    RepositoryRef m_repository;

private:
    const Table& m_table;
};

class SchemaStandIn final : public ChainStandIn<Schema, 1> {
public:
    explicit SchemaStandIn(RepositoryRef repository);
    STDMETHODIMP get_SystemDimension(SystemDimensionHolder** result) override;

protected:
    Variant GiveByName(size_t member) override;

private:
    ComPtr<HolderStandIn> m_systemDimension;
};

class ProjectStandIn final : public ChainStandIn<Project, 1> {
public:
    ProjectStandIn(RepositoryRef repository, ComPtr<SchemaStandIn> schema);
    STDMETHODIMP get_Schema(Schema** result) override;

protected:
    Variant GiveByName(size_t member) override;

private:
    ComPtr<SchemaStandIn> m_schema;
};

class ObjectSourceStandIn final : public ChainStandIn<ObjectSource, 2> {
public:
    explicit ObjectSourceStandIn(RepositoryRef repository);
    STDMETHODIMP get_Project(Project** result) override;
    STDMETHODIMP get_Schema(Schema** result) override;
    STDMETHODIMP SaveObject(ObjectInfo* object, SaveOptions* none1, long flags, ResolveContext* none2, long zero1,
                            long zero2, ObjectInfo** saved) override;

protected:
    Variant GiveByName(size_t member) override;

private:
    ComPtr<SchemaStandIn> m_schema;
    ComPtr<ProjectStandIn> m_project;
};

class SessionStandIn final : public ChainStandIn<Session, 1> {
public:
    explicit SessionStandIn(RepositoryRef repository);
    STDMETHODIMP get_ObjectSource(ObjectSource** result) override;

protected:
    Variant GiveByName(size_t member) override;

private:
    ComPtr<ObjectSourceStandIn> m_source;
};

}  // namespace plov::platform

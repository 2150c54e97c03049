// A late-bound metadata object that records every member called on it by name (with the
// invoke kind and the arguments as received) and can be told to fail at a chosen member.
// It also answers ObjectInfo and ColumnEntry, so one kind of object can play a holder, an
// item, an item's info record and a column.
#pragma once

#include "named_dispatch.h"

#include "qrt_master.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plov::platform {

struct RecordedArgument {
    VARTYPE vt;      // as received, VT_BYREF included
    Variant value;   // the value, by-reference looked through
};

struct RecordedCall {
    std::wstring member;  // name as looked up, or "ObjectInfo.Resolve" for early-bound calls
    WORD kind;
    std::vector<RecordedArgument> arguments;
};

// One ordered log that several recording objects can share, so that a test sees the order
// of calls across them.
using CallLog = std::shared_ptr<std::vector<RecordedCall>>;

class RecordingObject final : public NamedDispatchObject<ObjectInfo, ColumnEntry> {
public:
    // The members answered by name when none are given.
    static const std::vector<std::wstring>& DefaultMembers();

    RecordingObject();
    explicit RecordingObject(std::vector<std::wstring> members, CallLog log = nullptr);

    IDispatch* dispatch() noexcept { return static_cast<IDispatch*>(static_cast<ObjectInfo*>(this)); }

    // What members give back: a property read or method result by name; the items that
    // Item and the default member give by 1-based position (Count gives their number).
    void SetResult(const std::wstring& member, Variant value) { m_results[member] = std::move(value); }
    void SetItems(std::vector<Variant> items) { m_items = std::move(items); }
    void SetId(std::wstring id) { m_id = std::move(id); }
    void SetName(std::wstring name) { m_name = std::move(name); }
    void SetResolves(bool resolves) noexcept { m_resolves = resolves; }
    void SetColumnInfo(ComPtr<ObjectInfo> info) { m_columnInfo = std::move(info); }
    // Without ObjectInfo the object is a plain late-bound object, as an item's Info of
    // another kind may be.
    void SetOffersObjectInfo(bool offers) noexcept { m_offersObjectInfo = offers; }

    // Makes a member fail with hr and description (the early-bound ones are named
    // "ObjectInfo.ID", "ObjectInfo.Name", "ColumnEntry.ColumnInfo").
    void FailAt(const std::wstring& member, HRESULT hr = E_FAIL, std::wstring description = L"Member failed");

    const std::vector<RecordedCall>& calls() const noexcept { return *m_calls; }
    std::vector<std::wstring> calledMembers() const;
    size_t itemCount() const noexcept { return m_items.size(); }

    // ObjectInfo
    STDMETHODIMP get_ID(BSTR* result) override;
    STDMETHODIMP get_Name(BSTR* result) override;
    STDMETHODIMP Resolve(long flags, ResolveContext* context, long zero1, long zero2) override;
    // ColumnEntry
    STDMETHODIMP get_ColumnInfo(ObjectInfo** result) override;

protected:
    void* FindInterface(REFIID iid) noexcept override {
        if (!m_offersObjectInfo && iid == __uuidof(ObjectInfo)) return nullptr;
        return CountedNamedDispatchObject::FindInterface(iid);
    }
    const std::vector<DispatchMember>& Members() const override { return m_members; }
    HRESULT InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) override;

private:
    void Record(const std::wstring& member, WORD kind, const DISPPARAMS* params);
    void RaiseIfFailing(const std::wstring& member) const;
    Variant ItemAt(const DISPPARAMS& params) const;
    void RemoveAt(const DISPPARAMS& params);

    std::vector<std::wstring> m_names;
    std::vector<DispatchMember> m_members;
    std::map<std::wstring, Variant> m_results;
    std::map<std::wstring, Failure> m_failures;
    std::vector<Variant> m_items;
    CallLog m_calls;
    std::wstring m_id;
    std::wstring m_name;
    bool m_resolves = true;
    bool m_offersObjectInfo = true;
    ComPtr<ObjectInfo> m_columnInfo;
};

// An object source that records its saves in a call log ("ObjectSource.SaveObject", with
// the seven arguments: objects as VT_UNKNOWN) and can be told to fail them.
class RecordingObjectSource final : public EarlyBoundObject<ObjectSource> {
public:
    explicit RecordingObjectSource(CallLog log = nullptr);

    void FailSave(HRESULT hr, std::wstring description) { m_saveFailure = Failure(hr, L"ObjectSource", std::move(description)); }
    // What the save hands back through its last argument.
    void SetSavedResult(ComPtr<ObjectInfo> saved) { m_savedResult = std::move(saved); }
    void SetSchema(ComPtr<Schema> schema) { m_schema = std::move(schema); }
    void SetProject(ComPtr<Project> project) { m_project = std::move(project); }

    const std::vector<RecordedCall>& calls() const noexcept { return *m_calls; }

    STDMETHODIMP get_Project(Project** result) override;
    STDMETHODIMP get_Schema(Schema** result) override;
    STDMETHODIMP SaveObject(ObjectInfo* object, SaveOptions* none1, long flags, ResolveContext* none2, long zero1,
                            long zero2, ObjectInfo** saved) override;

private:
    CallLog m_calls;
    Failure m_saveFailure;
    ComPtr<ObjectInfo> m_savedResult;
    ComPtr<Schema> m_schema;
    ComPtr<Project> m_project;
};

}  // namespace plov::platform

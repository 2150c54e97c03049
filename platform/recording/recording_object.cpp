/*
 * Plays metadata objects and an object source for tests, answering with results set beforehand and
 * logging the calls made on them. A late-bound call reaches InvokeMember, which logs it, raises a
 * planned failure if there is one, and only then looks for an answer. The early-bound methods keep
 * their own values, so a name given with SetName does not answer a late-bound "Name"; that needs
 * SetResult.
 */
#include "recording_object.h"

#include "late_binding.h"

namespace plov::platform {

const std::vector<std::wstring>& RecordingObject::DefaultMembers() {
    static const std::vector<std::wstring> members = {
        L"Remove", L"ClearExpression", L"Count",     L"Item",       L"Info",         L"ID",
        L"Name",   L"Type",            L"Dimension", L"Column",     L"DbTable",      L"TableSource",
        L"DBRole", L"Guide",           L"PrimaryDBRole", L"SystemDimension"};
    return members;
}

RecordingObject::RecordingObject() : RecordingObject(DefaultMembers()) {}

// A log passed in is shared with its other holders; without one the object starts a log of its
// own, so m_calls is not null.
RecordingObject::RecordingObject(std::vector<std::wstring> members, CallLog log)
    : m_names(std::move(members)), m_calls(log ? std::move(log) : std::make_shared<std::vector<RecordedCall>>()) {
    // DISPID 0 is the default member: the item accessor.
    m_members.push_back({L"", DISPID_VALUE});
    // The DISPID is the index plus one, since 0 is taken: with the default names "Remove" is 1 and
    // "Item" is 4. InvokeMember undoes this with id - 1.
    for (size_t i = 0; i < m_names.size(); ++i) m_members.push_back({m_names[i].c_str(), static_cast<DISPID>(i + 1)});
}

void RecordingObject::FailAt(const std::wstring& member, HRESULT hr, std::wstring description) {
    m_failures[member] = Failure(hr, L"RecordingObject", std::move(description));
}

// Covers the whole log, so with a shared log the calls on the other objects are listed too.
std::vector<std::wstring> RecordingObject::calledMembers() const {
    std::vector<std::wstring> names;
    for (const RecordedCall& call : *m_calls) names.push_back(call.member);
    return names;
}

// Automation passes arguments last first, so for three arguments rgvarg[2] is the first one; the
// index turns them back into call order. The type is taken from the received VARIANT, because
// VariantCopyInd removes VT_BYREF from the copy.
void RecordingObject::Record(const std::wstring& member, WORD kind, const DISPPARAMS* params) {
    RecordedCall call{member, kind, {}};
    for (UINT i = 0; params && i < params->cArgs; ++i) {
        const VARIANT& received = params->rgvarg[params->cArgs - 1 - i];
        Variant value;
        VariantCopyInd(value.ptr(), const_cast<VARIANT*>(&received));
        call.arguments.push_back({V_VT(&received), std::move(value)});
    }
    m_calls->push_back(std::move(call));
}

void RecordingObject::RaiseIfFailing(const std::wstring& member) const {
    auto failure = m_failures.find(member);
    if (failure != m_failures.end()) throw failure->second;
}

Variant RecordingObject::ItemAt(const DISPPARAMS& params) const {
    const VARIANT* position = ArgumentAt(&params, 0);
    if (!position) Raise(DISP_E_BADPARAMCOUNT);
    long index = ToLong(*position);
    // Positions run from 1 to the item count: with three items, 0 and 4 both raise.
    if (index < 1 || index > static_cast<long>(m_items.size())) Raise(DISP_E_BADINDEX);
    return m_items[index - 1];
}

void RecordingObject::RemoveAt(const DISPPARAMS& params) {
    const VARIANT* position = ArgumentAt(&params, 0);
    if (!position) Raise(DISP_E_BADPARAMCOUNT);
    Variant number;
    // An argument that cannot become a number removes nothing and is no error, and so is a
    // position out of range. The text "2" does convert. After a removal later items move down, so
    // removing 2 from A, B, C leaves C at 2.
    if (FAILED(VariantChangeType(number.ptr(), const_cast<VARIANT*>(position), 0, VT_I4))) return;
    long index = V_I4(number.ptr());
    if (index >= 1 && index <= static_cast<long>(m_items.size())) m_items.erase(m_items.begin() + (index - 1));
}

HRESULT RecordingObject::InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) {
    std::wstring member = id == DISPID_VALUE ? L"" : m_names.at(id - 1);
    // Logged before the failure check, so failed calls appear too. The default member is logged
    // under an empty name, and a failure set for "Item" does not affect it.
    Record(member, kind, &params);
    RaiseIfFailing(member);
    if (member.empty() || member == L"Item") {
        result = ItemAt(params);
    } else if (member == L"Count" && !m_results.count(member)) {
        result = Variant(static_cast<long>(m_items.size()));
    } else if (member == L"Remove") {
        RemoveAt(params);
    } else if (auto found = m_results.find(member); found != m_results.end()) {
        result = found->second;
    }
    // A member with no result set still succeeds and leaves result untouched. A property put ends
    // here as well: it is logged but stores nothing.
    return S_OK;
}

STDMETHODIMP RecordingObject::get_ID(BSTR* result) {
    Record(L"ObjectInfo.ID", DISPATCH_PROPERTYGET, nullptr);
    return Guard([&] {
        RaiseIfFailing(L"ObjectInfo.ID");
        *result = Bstr(m_id).release();
    });
}

STDMETHODIMP RecordingObject::get_Name(BSTR* result) {
    Record(L"ObjectInfo.Name", DISPATCH_PROPERTYGET, nullptr);
    return Guard([&] {
        RaiseIfFailing(L"ObjectInfo.Name");
        *result = Bstr(m_name).release();
    });
}

// Governed by SetResolves alone; FailAt has no effect on it. The arguments are not logged.
STDMETHODIMP RecordingObject::Resolve(long, ResolveContext*, long, long) {
    Record(L"ObjectInfo.Resolve", DISPATCH_METHOD, nullptr);
    if (m_resolves) return S_OK;
    return Failure(E_FAIL, L"RecordingObject", L"The object cannot be resolved").ReportToCaller();
}

STDMETHODIMP RecordingObject::get_ColumnInfo(ObjectInfo** result) {
    Record(L"ColumnEntry.ColumnInfo", DISPATCH_PROPERTYGET, nullptr);
    return Guard([&] {
        RaiseIfFailing(L"ColumnEntry.ColumnInfo");
        ComPtr<ObjectInfo> info = m_columnInfo;
        *result = info.Detach();
    });
}

RecordingObjectSource::RecordingObjectSource(CallLog log)
    : m_calls(log ? std::move(log) : std::make_shared<std::vector<RecordedCall>>()) {}

STDMETHODIMP RecordingObjectSource::get_Project(Project** result) {
    if (!result) return E_POINTER;
    ComPtr<Project> project = m_project;
    *result = project.Detach();
    return S_OK;
}

STDMETHODIMP RecordingObjectSource::get_Schema(Schema** result) {
    if (!result) return E_POINTER;
    ComPtr<Schema> schema = m_schema;
    *result = schema.Detach();
    return S_OK;
}

STDMETHODIMP RecordingObjectSource::SaveObject(ObjectInfo* object, SaveOptions* none1, long flags,
                                               ResolveContext* none2, long zero1, long zero2, ObjectInfo** saved) {
    RecordedCall call{L"ObjectSource.SaveObject", DISPATCH_METHOD, {}};
    // An early-bound call has no DISPPARAMS, so the arguments are logged by hand in call order.
    // Braces evaluate left to right, so the type is read before value is moved away.
    auto add = [&](Variant value) { call.arguments.push_back({value.vt(), std::move(value)}); };
    add(Variant(static_cast<IUnknown*>(object)));
    add(Variant(static_cast<IUnknown*>(none1)));
    add(Variant(flags));
    add(Variant(static_cast<IUnknown*>(none2)));
    add(Variant(zero1));
    add(Variant(zero2));
    add(Variant(static_cast<IUnknown*>(saved ? *saved : nullptr)));
    m_calls->push_back(std::move(call));
    // Comes after the logging, so a refused save is still in the log; *saved is then left as it
    // was.
    if (m_saveFailure.pending()) return m_saveFailure.ReportToCaller();
    if (saved) {
        ComPtr<ObjectInfo> result = m_savedResult;
        *saved = result.Detach();
    }
    return S_OK;
}

}  // namespace plov::platform

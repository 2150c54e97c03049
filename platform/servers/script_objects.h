// The objects a script needs to do what the host does, reached by name only:
//
// VetroStandIn.TestLog: a TestLog that keeps every event offered to it.
//   LogEvent(kind, text); EventCount; EventKind(n); EventText(n)   (n from 1)
//
// VetroStandIn.Repository: an in-memory metadata repository and sessions over it.
//   Build(count, [dangling])  count items "OBJ-<n>" named "Attribute <n>"; dangling is a
//                             position or an array of positions whose objects are missing
//   Load(path)                the repository of a repository file
//   Session                   a new Session over the repository
//   Count; ItemID(n); ItemName(n); ItemDangles(n)   the system dimension's items left
//   SaveCount; SavedID(n)     the SaveObject calls so far and the ID of the holder saved
//
// VetroStandIn.TestHost: the host framework's early-bound calls.
//   View(object, interfaceName)  the object seen through a dual interface of the host's
//                                type library ("ITestCollection", "ITest", "IFix", ...),
//                                whose members are then called by name
//   CreationCount; Creation(n)   the objects this server has made in the process so far,
//                                each "<class> <thread ID> <apartment>" (creation_journal.h)
#pragma once

#include "metadata_standin.h"
#include "named_dispatch.h"
#include "test_log.h"
#include "typelib_dispatch.h"

#include <memory>

namespace plov::standin_server {

class ScriptTestLog final : public platform::NamedDispatchObject<TestLog> {
public:
    ScriptTestLog();

    STDMETHODIMP LogEvent(long kind, BSTR text) override;

protected:
    const std::vector<platform::DispatchMember>& Members() const override;
    HRESULT InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) override;

private:
    const platform::LoggedEvent& EventAt(const VARIANT& position) const;

    ComPtr<platform::TestLogStandIn> m_log;
};

class ScriptRepository final : public platform::NamedDispatchObject<IDispatch> {
public:
    ScriptRepository();

protected:
    const std::vector<platform::DispatchMember>& Members() const override;
    HRESULT InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) override;

private:
    void Build(const VARIANT& count, const VARIANT* dangling);
    void Load(const VARIANT& path);
    const platform::HolderItem& ItemAt(const VARIANT& position) const;

    std::shared_ptr<platform::RepositoryStandIn> m_repository;
};

class ScriptTestHost final : public platform::NamedDispatchObject<IDispatch> {
protected:
    const std::vector<platform::DispatchMember>& Members() const override;
    HRESULT InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) override;
};

// One object seen through one dual interface of the module's type library: name lookup and
// calls go through that interface's type information to its vtable.
class HostInterfaceView final : public ComObject<IDispatch>, public platform::LiveStandIn {
public:
    HostInterfaceView(ComPtr<IUnknown> instance, DualTypeInfo info)
        : m_instance(std::move(instance)), m_info(std::move(info)) {}

    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** info) override;
    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID member, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argumentError) override;

private:
    ComPtr<IUnknown> m_instance;  // the object's pointer of the viewed interface
    DualTypeInfo m_info;
};

// The object as the dual interface of that name in the module's type library.
ComPtr<IDispatch> ViewThrough(IUnknown* object, const std::wstring& interfaceName);

}  // namespace plov::standin_server

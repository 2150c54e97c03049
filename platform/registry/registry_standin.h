// Stand-in of the registry access component over the real registry (in tests, the Wine
// prefix's): keys addressed by full path ("\HKEY_CURRENT_USER\SOFTWARE\..."), their
// default value, named values and subkeys, early-bound and by name.
//
// Faults and counts go through a shared FaultPlan, under these member names (the scope
// of a rule is the key's full path, or the value or subkey name for Item and Add):
//   "RegistryAccess.Create"                    creating the access object (no scope)
//   "RegistryAccess.OpenKey"                   scope: the path asked for
//   "RegistryKey.GetDefaultValue", "RegistryKey.SetDefaultValue",
//   "RegistryKey.Values", "RegistryKey.SubKeys"   scope: the key's path
//   "RegistryValues.Item"                      scope: the value name
//   "RegistrySubKeys.Add"                      scope: the subkey name
// GiveNothing on "RegistryAccess.OpenKey" makes OpenKey succeed with no key, the other way
// a registry component may answer for a missing key.
#pragma once

#include "class_registration.h"
#include "named_dispatch.h"
#include "standin_support.h"

#include "registry_access.h"

#include <memory>
#include <string>

namespace plov::platform {

// Makes every write fail as a key without write access would: setting a default value
// and adding a subkey.
void RefuseRegistryWrites(FaultPlan& faults, HRESULT number = E_ACCESSDENIED);

class RegistryAccessStandIn final : public NamedDispatchObject<IRegistryAccess> {
public:
    RegistryAccessStandIn();
    explicit RegistryAccessStandIn(std::shared_ptr<FaultPlan> faults);

    // Objects made by COM share faults.
    static ObjectCreator Creator(std::shared_ptr<FaultPlan> faults);

    // IRegistryAccess: a missing key fails with the registry's error.
    STDMETHODIMP OpenKey(BSTR path, RegistryKey** key) override;

protected:
    const std::vector<DispatchMember>& Members() const override;
    HRESULT InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) override;

private:
    ComPtr<RegistryKey> Open(const std::wstring& path);

    std::shared_ptr<FaultPlan> m_faults;
};

}  // namespace plov::platform

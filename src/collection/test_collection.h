// cPLOV204618_TestCollection: the object the host creates first. Creating it starts the
// thread's support module; asked for its tests, it hands out a collection holding a new
// system hierarchy test.
#pragma once

#include "automation_object.h"

#include "plov204618.h"

namespace plov {

class cPLOV204618_TestCollection final : public AutomationObject<_cPLOV204618_TestCollection, ITestCollection> {
public:
    // The creation step: loads the message DLL and starts the thread's services, which
    // never raise; only the thread's state can fail to be made (std::bad_alloc).
    cPLOV204618_TestCollection();

    // _cPLOV204618_TestCollection
    STDMETHODIMP get_m_cTests(HostCollection** result) override;
    STDMETHODIMP putref_m_cTests(HostCollection** value) override;
    STDMETHODIMP get_m_cSerials(_Collection** result) override;
    STDMETHODIMP putref_m_cSerials(_Collection** value) override;
    STDMETHODIMP InitializeTests(_Collection** m_cSerials, HostCollection** cTests, ResultCode* result) override;
    STDMETHODIMP CreateSystemDimensionTest(ITest** oISystemHiearchyTest, ResultCode* result) override;

    // ITestCollection
    STDMETHODIMP get_TestCollection(BSTR sSerial, HostCollection** result) override;
    STDMETHODIMP get_TestCollectionID(BSTR* result) override;

private:
    ComPtr<HostCollection> m_tests;  // m_cTests
    ComPtr<_Collection> m_serials;   // m_cSerials
};

// Creates a new collection, running its creation step, answering iid.
HRESULT CreateTestCollection(REFIID iid, void** object);

}  // namespace plov

// Stand-in of the host's found-error record: what a test puts into it can be read back,
// early-bound, by name and from C++. Its fix and related-object collections are made
// with the record.
#pragma once

#include "host_collection.h"

PLOV_INTERFACE_BASE(_cTestError, TestError)

namespace plov::platform {

class TestErrorStandIn final : public NamedDispatchObject<_cTestError> {
public:
    TestErrorStandIn();
    // Members are planned and counted in faults as "TestError.<property>" (the put and
    // the get of a property share the name); the record's collections as
    // "TestError.Fixes.<member>" and "TestError.RelatedObjects.<member>".
    // The fix collections of the records one creator makes share their keys.
    explicit TestErrorStandIn(std::shared_ptr<FaultPlan> faults, std::shared_ptr<SharedKeys> keys = nullptr);

    // Records made by COM share faults; a rule on "TestError.Create" fails the creation.
    static ObjectCreator Creator(std::shared_ptr<FaultPlan> faults);

    // TestError
    STDMETHODIMP put_Description(BSTR value) override;
    STDMETHODIMP put_ErrorType(long value) override;
    STDMETHODIMP putref_Fix(IFix* value) override;
    STDMETHODIMP putref_DefaultFix(IFix* value) override;
    STDMETHODIMP get_Fixes(HostCollection** result) override;
    STDMETHODIMP put_Status(long value) override;
    STDMETHODIMP get_RelatedObjects(HostCollection** result) override;
    // _cTestError
    STDMETHODIMP get_Description(BSTR* result) override;
    STDMETHODIMP get_ErrorType(long* result) override;
    STDMETHODIMP get_Fix(IFix** result) override;
    STDMETHODIMP get_DefaultFix(IFix** result) override;
    STDMETHODIMP get_Status(long* result) override;

    // Read back by the test, past any planned fault.
    std::wstring description() const { return m_description.wide(); }
    long errorType() const noexcept { return m_errorType; }
    long status() const noexcept { return m_status; }
    IFix* fix() const noexcept { return m_fix.Get(); }
    IFix* defaultFix() const noexcept { return m_defaultFix.Get(); }
    HostCollectionStandIn& fixes() noexcept { return *m_fixes.Get(); }
    HostCollectionStandIn& relatedObjects() noexcept { return *m_relatedObjects.Get(); }
    FaultPlan& faults() noexcept { return *m_faults; }

protected:
    const std::vector<DispatchMember>& Members() const override;
    HRESULT InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) override;

private:
    void Touch(const wchar_t* member) { m_faults->Hit(member); }  // "TestError.<property>"
    ComPtr<HostCollection> CollectionOf(const ComPtr<HostCollectionStandIn>& collection, const wchar_t* property);

    // A host keeps a record for each problem found, a million of them in a large scan: the
    // description, most often Latin-1 throughout, is held in one byte a character then.
    class CompactText {
    public:
        void assign(const wchar_t* text, size_t length);
        std::wstring wide() const;
        // The text as a new BSTR, made wide straight into it.
        Bstr bstr() const;

    private:
        std::string m_bytes;  // Latin-1, or else the UTF-16 code units as they are
        bool m_wide = false;
    };

    std::shared_ptr<FaultPlan> m_faults;
    CompactText m_description;
    long m_errorType = 0;
    long m_status = 0;
    ComPtr<IFix> m_fix;
    ComPtr<IFix> m_defaultFix;
    ComPtr<HostCollectionStandIn> m_fixes;
    ComPtr<HostCollectionStandIn> m_relatedObjects;
};

}  // namespace plov::platform

// Stand-in of the host's found-error record: what a test puts into it can be read back,
// early-bound, by name and from C++. Its fix and related-object collections are made
// with the record.
#pragma once

#include "host_collection.h"

PLOV_INTERFACE_BASE(_cTestError, TestError)

namespace plov::platform {

// The descriptions of the records one creator makes: those of a scan differ from one record
// to the next in a few characters (an item's position and name). The last description kept
// whole is lent to the records after it, which keep only what differs.
class DescriptionBases {
public:
    // A text in one byte a character when it is Latin-1 throughout, else in its UTF-16 units.
    struct Base {
        std::string bytes;
        bool wide = false;
    };
    std::shared_ptr<const Base> Last();
    void Keep(std::shared_ptr<const Base> base);

private:
    SRWLOCK m_lock = SRWLOCK_INIT;
    std::shared_ptr<const Base> m_last;
};

class TestErrorStandIn final : public NamedDispatchObject<_cTestError> {
public:
    TestErrorStandIn();
    // Members are planned and counted in faults as "TestError.<property>" (the put and
    // the get of a property share the name); the record's collections as
    // "TestError.Fixes.<member>" and "TestError.RelatedObjects.<member>".
    // The fix collections of the records one creator makes share their keys, and the records
    // what their descriptions have in common.
    explicit TestErrorStandIn(std::shared_ptr<FaultPlan> faults, std::shared_ptr<SharedKeys> keys = nullptr,
                              std::shared_ptr<DescriptionBases> bases = nullptr);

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
    // description, most often Latin-1 throughout, is held in one byte a character then, and
    // what it has in common with a base text at its start and at its end is the base's.
    class CompactText {
    public:
        CompactText() noexcept {}
        CompactText(const CompactText&) = delete;
        CompactText& operator=(const CompactText&) = delete;
        ~CompactText() { FreeOwn(); }

        // With bases, the text shares with the last base what it can, or becomes the base.
        void assign(const wchar_t* text, size_t length, DescriptionBases* bases);
        std::wstring wide() const;
        // The text as a new BSTR, made wide straight into it.
        Bstr bstr() const;

    private:
        // What differs from the base, a position and a name, fits in the object itself.
        static constexpr size_t kOwnInPlace = 24;

        size_t length() const noexcept;
        void CopyTo(wchar_t* out) const;
        const char* own() const noexcept { return m_ownBytes > kOwnInPlace ? m_ownBlock : m_ownInPlace; }
        void SetOwn(const wchar_t* text, size_t length);
        void FreeOwn() noexcept;

        std::shared_ptr<const DescriptionBases::Base> m_base;  // none: the own bytes are the whole text
        uint32_t m_prefix = 0;                                 // characters of the base before the own bytes
        uint32_t m_suffix = 0;                                 // characters of the base after them
        uint32_t m_ownBytes = 0;                               // Latin-1, or else the UTF-16 code units as they are
        bool m_wide = false;
        union {
            char m_ownInPlace[kOwnInPlace];
            char* m_ownBlock;  // past kOwnInPlace bytes
        };
    };

    std::shared_ptr<FaultPlan> m_faults;
    std::shared_ptr<DescriptionBases> m_bases;
    CompactText m_description;
    long m_errorType = 0;
    long m_status = 0;
    ComPtr<IFix> m_fix;
    ComPtr<IFix> m_defaultFix;
    ComPtr<HostCollectionStandIn> m_fixes;
    ComPtr<HostCollectionStandIn> m_relatedObjects;
};

}  // namespace plov::platform

// The found-error record stand-in through COM: puts read back early-bound and by name,
// the collections made with it, and a fault seam on every member.
#include "late_binding.h"
#include "standin_checks.h"
#include "test_error.h"

#include <gmock/gmock.h>

#include <functional>

namespace plov::testing {
namespace {

using platform::FaultPlan;
using platform::TestErrorStandIn;

// The least a fix must be to be put into a record.
class FixStandIn final : public platform::EarlyBoundObject<IFix> {
public:
    STDMETHODIMP get_FixName(BSTR* result) override { return Give(L"Fix", result); }
    STDMETHODIMP get_FixDescription(BSTR* result) override { return Give(L"Fixes things", result); }
    STDMETHODIMP Execute(IDispatch*, IDispatch*, HostCollection**, ResultCode* result) override {
        *result = rcSuccess;
        return S_OK;
    }

private:
    // release() gives up the Bstr's ownership, so the caller gets the string and has to free it,
    // as COM asks of a BSTR handed out.
    static HRESULT Give(const wchar_t* text, BSTR* result) {
        *result = Bstr(text).release();
        return S_OK;
    }
};

// Relies on a ScopedClassObject for CLSID_cTestError being alive: the fixture holds one, and a
// plain TEST makes its own first.
ComPtr<TestError> CreateRecord() {
    ComPtr<TestError> record;
    Check(CoCreateInstance(CLSID_cTestError, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&record)));
    return record;
}

// Count is read through _cHostCollection, a further interface of the same object. The start value
// -1 cannot pass for a real count if the getter writes nothing.
long CountOf(const ComPtr<HostCollection>& collection) {
    ComPtr<_cHostCollection> full;
    Check(collection.As(&full));
    long count = -1;
    Check(full->get_Count(&count));
    return count;
}

template <class I>
IUnknown* Identity(const ComPtr<I>& object) {
    return platform::IdentityOf(object.Get());
}

class TestErrorTest : public ::testing::Test {
private:
    // A new fixture is made for each test, so the registration starts before the test body and
    // ends after the body's pointers are released.
    platform::ScopedClassObject m_class{CLSID_cTestError, platform::CreatorOf<TestErrorStandIn>()};
};

TEST_F(TestErrorTest, ReadsBackWhatWasPutEarlyBoundAndByName) {
    ComPtr<TestError> record = CreateRecord();
    ComPtr<IFix> fix = MakeObject<FixStandIn>();
    Check(record->put_Description(Bstr(L"Invalid Reference: x").get()));
    Check(record->put_ErrorType(13));
    Check(record->putref_Fix(fix.Get()));
    Check(record->put_Status(4));

    // The puts went in through TestError; the reads go through _cTestError of the same object, so
    // both interfaces have to share one state.
    ComPtr<_cTestError> readable;
    Check(record.As(&readable));
    Bstr description;
    long type = 0, status = 0;
    ComPtr<IFix> readFix, readDefault;
    Check(readable->get_Description(description.out()));
    Check(readable->get_ErrorType(&type));
    Check(readable->get_Status(&status));
    Check(readable->get_Fix(readFix.GetAddressOf()));
    Check(readable->get_DefaultFix(readDefault.GetAddressOf()));
    EXPECT_EQ(description.str(), L"Invalid Reference: x");
    EXPECT_EQ(type, 13);
    EXPECT_EQ(status, 4);
    EXPECT_EQ(Identity(readFix), Identity(fix));
    // Only Fix was put: DefaultFix is a slot of its own and stays null.
    EXPECT_EQ(readDefault, nullptr);

    // By name, with the IDs of the record's interface.
    IDispatch* dispatch = record.Get();
    // The numbers are part of the interface, and callers may use them without asking for the name
    // first, as the calls with 1 (Description) and 6 (Status) below do.
    const std::pair<const wchar_t*, DISPID> ids[] = {{L"Description", 1}, {L"ErrorType", 2}, {L"Fix", 3},
                                                     {L"DefaultFix", 4},  {L"Fixes", 5},     {L"Status", 6},
                                                     {L"RelatedObjects", 7}};
    for (const auto& [name, id] : ids) EXPECT_EQ(MemberId(dispatch, name), id) << Narrow(name);
    InvokeMember(dispatch, 1, DISPATCH_PROPERTYPUT, {Variant(L"by name").get()});
    // A 16-bit value must be accepted and converted for the long Status.
    InvokeMember(dispatch, 6, DISPATCH_PROPERTYPUT, {Variant(short{2}).get()});
    PutRefByName(dispatch, L"DefaultFix", static_cast<IDispatch*>(fix.Get()));
    // Putting null clears the Fix that was put early-bound above; read back, it is still an object
    // variant, with a null pointer.
    PutRefByName(dispatch, L"Fix", nullptr);
    EXPECT_EQ(ToBstr(CallByName(dispatch, L"Description").get()).str(), L"by name");
    EXPECT_EQ(ToLong(CallByName(dispatch, L"Status").get()), 2);
    EXPECT_EQ(ToLong(CallByName(dispatch, L"ErrorType").get()), 13);
    EXPECT_EQ(platform::IdentityOf(DispatchOf(CallByName(dispatch, L"DefaultFix").get()).Get()), Identity(fix));
    EXPECT_EQ(CallByName(dispatch, L"Fix").vt(), VT_DISPATCH);
    EXPECT_EQ(V_DISPATCH(&CallByName(dispatch, L"Fix").get()), nullptr);

    // Only fixes can be put as fixes.
    ComPtr<IDispatch> notAFix = MakeObject<platform::HostCollectionStandIn>();
    // The collection is a working object with IDispatch, so it is refused for not being an IFix.
    ExpectSame(RaisedBy([&] { PutRefByName(dispatch, L"Fix", notAFix.Get()); }), {0x800A000D, L"Type mismatch"});
}

// The record keeps a Latin-1 description in one byte a character: every other text, an
// unpaired surrogate and a NUL among them, must come back as it was put.
TEST_F(TestErrorTest, ADescriptionComesBackUnitForUnit) {
    // One record takes the six texts in turn, so each put also has to replace what the one before
    // left, such as a wide text after a Latin-1 one.
    ComPtr<TestError> record = CreateRecord();
    ComPtr<_cTestError> readable;
    Check(record.As(&readable));
    // The length 10 keeps the NUL and what follows; without it the string would end after "nul".
    // \xFF is the last character that fits one byte and \x100 the first that does not.
    for (const std::wstring& text : {std::wstring(), std::wstring(L"Latin-1: caf\xE9 \xFF"),
                                     std::wstring(L"nul\0inside", 10), std::wstring(L"\x4E2D\xD83D\xDE00 wide"),
                                     std::wstring(L"lone \xD800 and \xDC00"), std::wstring(L"\x100 first wide")}) {
        Check(record->put_Description(Bstr(text).get()));
        Bstr description;
        Check(readable->get_Description(description.out()));
        EXPECT_EQ(description.str(), text) << Narrow(text);
        IDispatch* dispatch = record.Get();
        EXPECT_EQ(ToBstr(CallByName(dispatch, L"Description").get()).str(), text);
    }
}

TEST_F(TestErrorTest, FixesAndRelatedObjectsAreTwoCollectionsOfTheRecord) {
    ComPtr<TestError> record = CreateRecord();
    ComPtr<HostCollection> fixes, fixesAgain, related;
    Check(record->get_Fixes(fixes.GetAddressOf()));
    // Asking twice gives the same collection, so additions made through one pointer are seen
    // through the other.
    Check(record->get_Fixes(fixesAgain.GetAddressOf()));
    Check(record->get_RelatedObjects(related.GetAddressOf()));
    ASSERT_TRUE(fixes && related);
    EXPECT_EQ(Identity(fixes), Identity(fixesAgain));
    EXPECT_NE(Identity(fixes), Identity(related));

    // Missing stands for an argument left out: these entries have no key and are found by
    // position.
    Check(related->Add(Variant(L"Attribute").get(), Variant::Missing().get()));
    Check(related->Add(Variant(12L).get(), Variant::Missing().get()));
    ComPtr<HostCollection> byName;
    // The entries were added early-bound; finding 12 at position 2 here shows that the late-bound
    // getter leads to the same collection, counted from 1.
    Check(DispatchOf(CallByName(record.Get(), L"RelatedObjects").get()).As(&byName));
    Variant second;
    Check(byName->Item(Variant(short{2}).get(), second.out()));
    EXPECT_EQ(ToLong(second.get()), 12);
    EXPECT_EQ(CountOf(fixes), 0);
}

TEST(TestErrorFaults, EveryMemberCanBeMadeToFailAndThenChangesNothing) {
    ComPtr<IFix> fix = MakeObject<FixStandIn>();
    using Call = std::function<HRESULT(TestErrorStandIn&)>;
    struct Case {
        // Getter and setter of a property share one member name in the plan: TestError.Description
        // stands here once for its put and once for its get.
        const wchar_t* member;
        Call call;
    } cases[] = {
        {L"TestError.Description", [](TestErrorStandIn& r) { return r.put_Description(Bstr(L"x").get()); }},
        {L"TestError.ErrorType", [](TestErrorStandIn& r) { return r.put_ErrorType(13); }},
        {L"TestError.Fix", [&](TestErrorStandIn& r) { return r.putref_Fix(fix.Get()); }},
        {L"TestError.DefaultFix", [&](TestErrorStandIn& r) { return r.putref_DefaultFix(fix.Get()); }},
        {L"TestError.Status", [](TestErrorStandIn& r) { return r.put_Status(1); }},
        {L"TestError.Fixes", [](TestErrorStandIn& r) { ComPtr<HostCollection> c; return r.get_Fixes(c.GetAddressOf()); }},
        {L"TestError.RelatedObjects",
         [](TestErrorStandIn& r) { ComPtr<HostCollection> c; return r.get_RelatedObjects(c.GetAddressOf()); }},
        {L"TestError.Description", [](TestErrorStandIn& r) { Bstr text; return r.get_Description(text.out()); }},
        {L"TestError.Fixes.Add", [&](TestErrorStandIn& r) {
             return r.fixes().Add(Variant(static_cast<IDispatch*>(fix.Get())).get(), Variant(L"key").get());
         }},
        {L"TestError.RelatedObjects.Add",
         [](TestErrorStandIn& r) { return r.relatedObjects().Add(Variant(1L).get(), Variant::Missing().get()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.member));
        // Made directly and not through COM, so each case has a new record to plan its fault on
        // and needs no registered class.
        ComPtr<TestErrorStandIn> record = MakeObject<TestErrorStandIn>();
        record->faults().Fail(c.member, E_ACCESSDENIED, L"refused");
        ExpectSame(FailureOf(c.call(*record.Get())), {E_ACCESSDENIED, L"refused"});
        EXPECT_EQ(record->description(), L"");
        EXPECT_EQ(record->errorType(), 0);
        EXPECT_EQ(record->status(), 0);
        EXPECT_EQ(record->fix(), nullptr);
        EXPECT_EQ(record->defaultFix(), nullptr);
        EXPECT_TRUE(record->fixes().entries().empty());
        EXPECT_TRUE(record->relatedObjects().entries().empty());
    }
}

TEST(TestErrorFaults, RecordsMadeByCOMShareOnePlan) {
    auto faults = std::make_shared<FaultPlan>();
    // Creation is a planned member too, counted over all records of this creator: the first two
    // succeed, the third is refused.
    faults->Fail(L"TestError.Create", E_OUTOFMEMORY).AtCall(3);
    faults->Fail(L"TestError.RelatedObjects.Add", E_FAIL).AtCall(2);
    platform::ScopedClassObject registration(CLSID_cTestError, TestErrorStandIn::Creator(faults));

    ComPtr<TestError> first = CreateRecord(), second = CreateRecord(), third;
    // Called directly, since CreateRecord would check the HRESULT that this test wants to see.
    EXPECT_EQ(CoCreateInstance(CLSID_cTestError, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&third)), E_OUTOFMEMORY);
    ComPtr<HostCollection> firstRelated, secondRelated;
    Check(first->get_RelatedObjects(firstRelated.GetAddressOf()));
    Check(second->get_RelatedObjects(secondRelated.GetAddressOf()));
    // The plan counts Add over both records: the first record's Add is call 1, the second record's
    // is call 2 and fails, though it is the first on its own collection.
    EXPECT_EQ(firstRelated->Add(Variant(1L).get(), Variant::Missing().get()), S_OK);
    EXPECT_EQ(secondRelated->Add(Variant(1L).get(), Variant::Missing().get()), E_FAIL);
    EXPECT_EQ(faults->Calls(L"TestError.RelatedObjects.Add"), 2u);
}

// A million records each keep their one fix under the same description: the records one
// creator makes keep that text once. Each collection still finds its fix by its key in any
// case, refuses it twice, and keeps it when the record it came with is gone.
TEST(TestErrorKeys, RecordsMadeByOneCreatorShareTheirFixesKeys) {
    platform::ScopedClassObject registration(CLSID_cTestError, TestErrorStandIn::Creator(std::make_shared<FaultPlan>()));
    ComPtr<IFix> fix = MakeObject<FixStandIn>();
    auto fixesOf = [](const ComPtr<TestError>& record) {
        ComPtr<HostCollection> fixes;
        Check(record->get_Fixes(fixes.GetAddressOf()));
        return fixes;
    };
    ComPtr<HostCollection> fixes[3];
    const wchar_t* keys[3] = {L"Remove the reference", L"Remove the reference", L"Another fix"};
    std::vector<platform::HostCollectionStandIn*> standIns;
    for (int index = 0; index < 3; ++index) {
        ComPtr<TestError> record = CreateRecord();
        fixes[index] = fixesOf(record);
        Check(fixes[index]->Add(Variant(static_cast<IDispatch*>(fix.Get())).get(), Variant(keys[index]).get()));
        // The cast holds because the object lives in this process and was made as a
        // TestErrorStandIn. The raw pointer stays good after the record is released because
        // fixes[index] holds a reference to the collection.
        standIns.push_back(&static_cast<TestErrorStandIn*>(record.Get())->fixes());
    }
    // The records are gone; their collections and keys stay.
    const auto& first = standIns[0]->entries(), &second = standIns[1]->entries(), &third = standIns[2]->entries();
    ASSERT_TRUE(first[0].key && second[0].key && third[0].key);
    // Compared as addresses: the equal keys of two records are one string, not two equal ones.
    EXPECT_EQ(first[0].key.get(), second[0].key.get());
    EXPECT_EQ(*second[0].key, L"Remove the reference");
    EXPECT_EQ(*third[0].key, L"Another fix");
    for (int index = 0; index < 3; ++index) {
        Variant found;
        EXPECT_EQ(fixes[index]->Item(Variant(index == 2 ? L"ANOTHER FIX" : L"remove THE reference").get(), found.ptr()), S_OK);
        // The value differs from the stored fix, so it is the key alone that makes this a
        // duplicate.
        EXPECT_EQ(fixes[index]->Add(Variant(1L).get(), Variant(keys[index]).get()), platform::kErrDuplicateKey);
    }
}

// The records of one creator keep what their descriptions have in common once: each reads
// back exactly what it was given, early-bound and by name, after the record that holds the
// text it shares is gone and after the creator has taken other texts, wide ones among them.
TEST(TestErrorDescriptions, RecordsMadeByOneCreatorReadBackTheirOwnTextsExactly) {
    platform::ScopedClassObject registration(CLSID_cTestError,
                                             TestErrorStandIn::Creator(std::make_shared<FaultPlan>()));
    const std::wstring item = L"Invalid Reference: Error: Schema.SystemDimension's item ";
    // The list mixes texts that share the long front with ones that do not: an empty one, one
    // unrelated, one that is a bare beginning of the front, and three near the end that are equal
    // or differ only in the last full stop.
    const std::vector<std::wstring> texts = {
        item + L"1 (Item 0000001) refers to an invalid Attribute.",
        item + L"2 (Item 0000002) refers to an invalid Attribute.",
        item + L"1000000 (Item 1000000, a name longer than the record keeps in itself) refers to an invalid Attribute.",
        item + L"3 (Item 0000003) refers to an invalid Attribute.",
        L"Something else entirely",
        item + L"4 (\x65e5\x672c) refers to an invalid Attribute.",
        item + L"5 (\x65e5\x672c\x8a9e) refers to an invalid Attribute.",
        item + L"6 (caf\x00e9) refers to an invalid Attribute.",
        L"",
        item + L"7 (Item 0000007) refers to an invalid Attribute.",
        item + L"7 (Item 0000007) refers to an invalid Attribute.",
        item + L"7 (Item 0000007) refers to an invalid Attribute",
        L"Invalid",
    };
    std::vector<ComPtr<TestError>> records;
    for (const std::wstring& text : texts) {
        records.push_back(CreateRecord());
        Check(records.back()->put_Description(Bstr(text).get()));
    }
    // The first record's text is what the next ones share: it goes first.
    records.front().Reset();
    // This record is made after the first is gone and gets its text by name, so the creator must
    // still manage a text with the same front.
    ComPtr<TestError> byName = CreateRecord();
    ComPtr<IDispatch> dispatch;
    Check(byName.As(&dispatch));
    InvokeMember(dispatch.Get(), 1, DISPATCH_PROPERTYPUT, {Variant(texts[1].c_str()).get()});
    // Starts at 1 because records[0] was reset above and is null.
    for (size_t index = 1; index < texts.size(); ++index) {
        SCOPED_TRACE(index);
        ComPtr<_cTestError> record;
        Check(records[index].As(&record));
        Bstr read;
        Check(record->get_Description(read.out()));
        EXPECT_EQ(read.str(), texts[index]);
        EXPECT_EQ(static_cast<TestErrorStandIn*>(records[index].Get())->description(), texts[index]);
        ComPtr<IDispatch> late;
        Check(records[index].As(&late));
        EXPECT_EQ(ToBstr(CallByName(late.Get(), L"Description").get()).str(), texts[index]);
    }
    EXPECT_EQ(ToBstr(CallByName(dispatch.Get(), L"Description").get()).str(), texts[1]);
    // A text given again replaces the one before, whatever that shared.
    Check(records[3]->put_Description(Bstr(texts[5]).get()));
    Bstr again;
    ComPtr<_cTestError> third;
    Check(records[3].As(&third));
    Check(third->get_Description(again.out()));
    EXPECT_EQ(again.str(), texts[5]);
}

}  // namespace
}  // namespace plov::testing

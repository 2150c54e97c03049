// The messaging and automation collection stand-ins as late-bound clients use them.
#include "automation_collection_standin.h"
#include "com_fixture.h"
#include "late_binding.h"
#include "messaging_service.h"

#include <gmock/gmock.h>

namespace plov::testing {
namespace {

using platform::CollectionStandIn;
using ::testing::ElementsAre;

TEST(MessagingStandInTest, RecordsEachNameEarlyAndLateBoundAndCanBeToldToFail) {
    ComPtr<platform::MessagingServiceStandIn> service = MakeObject<platform::MessagingServiceStandIn>();
    EXPECT_EQ(service->SetMessageDLL(Bstr(L"MSGFILEA.DLL").get()), S_OK);
    CallByName(service.Get(), L"SetMessageDLL", {Variant(L"MSGFILEB.DLL").get()});
    // The fault applies to calls made after this point. The refused third name is not recorded, so
    // the list checked below ends with the second.
    service->faults().Fail(L"MessagingService.SetMessageDLL", E_ACCESSDENIED);
    EXPECT_EQ(service->SetMessageDLL(Bstr(L"MSGFILEC.DLL").get()), E_ACCESSDENIED);
    EXPECT_THAT(service->messageDlls(), ElementsAre(L"MSGFILEA.DLL", L"MSGFILEB.DLL"));
}

class CollectionStandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The registration is a local and ends with SetUp. That is enough, because the collection
        // is created while it is in force and the fixture then holds the object itself.
        platform::ScopedClassObject registration(CLSID_Collection, CollectionStandIn::Creator(faults));
        ASSERT_EQ(CoCreateInstance(CLSID_Collection, nullptr, CLSCTX_INPROC_SERVER, DIID__Collection,
                                   reinterpret_cast<void**>(collection.GetAddressOf())),
                  S_OK);
    }

    // Add(item, [key], [before], [after]); VT_ERROR/DISP_E_PARAMNOTFOUND stands for omitted.
    void Add(const wchar_t* item, Variant key = Variant::Missing(), Variant before = Variant::Missing(),
             Variant after = Variant::Missing()) {
        // All four arguments are passed in each call, with omitted ones as the "missing" variant,
        // so a test can give "after" without "before" and still have it land in the right place.
        CallByName(collection.Get(), L"Add", {Variant(item).get(), key.get(), before.get(), after.get()});
    }
    // Reads the collection as a client would, through Count and the default member. Positions run
    // from 1 to Count; an empty collection gives an empty list without a single item call.
    std::vector<std::wstring> Items() {
        std::vector<std::wstring> items;
        long count = ToLong(CallByName(collection.Get(), L"Count").get());
        for (long position = 1; position <= count; ++position) {
            items.push_back(ToBstr(InvokeMember(collection.Get(), DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                                {Variant(position).get()})
                                       .get())
                                .str());
        }
        return items;
    }
    // Turns a raised Failure into its number so that it can be compared. A call that raises
    // nothing gives 0, which makes a missing error show up as a mismatch; exceptions of other
    // types pass through.
    long FailureOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const Failure& failure) {
            return failure.number();
        }
        return 0;
    }

    // Shared with the creator in SetUp, so a test can plan a fault here after the collection has
    // been made and still reach it.
    std::shared_ptr<platform::FaultPlan> faults = std::make_shared<platform::FaultPlan>();
    ComPtr<IDispatch> collection;
};

TEST_F(CollectionStandInTest, KeepsItemsInOrderWithKeysBeforeAndAfter) {
    EXPECT_EQ(ToLong(CallByName(collection.Get(), L"Count").get()), 0);
    Add(L"one", Variant(L"k1"));
    Add(L"three");
    // Before position 1 puts the item at the front: one, three becomes zero, one, three.
    Add(L"zero", Variant::Missing(), Variant(1L));
    // The item was added under "k1" and is found as "K1", so keys compare without regard to case.
    // "two" lands right after "one", giving zero, one, two, three.
    Add(L"two", Variant(L"k2"), Variant::Missing(), Variant(L"K1"));
    EXPECT_THAT(Items(), ElementsAre(L"zero", L"one", L"two", L"three"));
    EXPECT_EQ(ToBstr(CallByName(collection.Get(), L"Item", {Variant(L"K2").get()}).get()).str(), L"two");

    CallByName(collection.Get(), L"Remove", {Variant(L"k1").get()});
    // Positions are counted afresh after each removal. With "one" gone, position 1 is "zero", and
    // "two" and "three" remain. The short shows that an index need not be a long.
    CallByName(collection.Get(), L"Remove", {Variant(short{1}).get()});
    EXPECT_THAT(Items(), ElementsAre(L"two", L"three"));

    ComPtr<IEnumVARIANT> enumerator;
    Variant newEnum = InvokeMember(collection.Get(), DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
    ASSERT_EQ(V_UNKNOWN(&newEnum.get())->QueryInterface(IID_PPV_ARGS(enumerator.GetAddressOf())), S_OK);
    Variant first;
    Variant second;
    Variant none;
    EXPECT_EQ(enumerator->Next(1, first.out(), nullptr), S_OK);
    EXPECT_EQ(enumerator->Next(1, second.out(), nullptr), S_OK);
    // S_FALSE means fewer items were delivered than asked for, here none, because both remaining
    // items have already been read.
    EXPECT_EQ(enumerator->Next(1, none.out(), nullptr), S_FALSE);
    EXPECT_EQ(ToBstr(second.get()).str(), L"three");
}

TEST_F(CollectionStandInTest, RaisesTheErrorsAScriptingUserExpects) {
    Add(L"one", Variant(L"k1"));
    EXPECT_EQ(FailureOf([&] { Add(L"again", Variant(L"K1")); }), platform::kErrDuplicateKey);
    EXPECT_EQ(FailureOf([&] { CallByName(collection.Get(), L"Item", {Variant(2L).get()}); }), platform::kErrSubscript);
    // Positions start at 1, so with one item both 0 and 2 are out of range. An unknown key gives a
    // different error from a bad position.
    EXPECT_EQ(FailureOf([&] { CallByName(collection.Get(), L"Item", {Variant(0L).get()}); }), platform::kErrSubscript);
    EXPECT_EQ(FailureOf([&] { CallByName(collection.Get(), L"Item", {Variant(L"k2").get()}); }),
              platform::kErrInvalidCall);
    // Position 1 exists, so either argument alone would do; giving "before" and "after" together
    // is what is refused.
    EXPECT_EQ(FailureOf([&] { Add(L"x", Variant::Missing(), Variant(1L), Variant(1L)); }), platform::kErrInvalidCall);
    EXPECT_EQ(FailureOf([&] { Add(L"x", Variant(5L)); }), platform::kErrTypeMismatch);
    EXPECT_EQ(FailureOf([&] { CallByName(collection.Get(), L"Remove", {Variant(3L).get()}); }), platform::kErrSubscript);
    faults->Fail(L"Collection.Add", E_OUTOFMEMORY);
    EXPECT_EQ(FailureOf([&] { Add(L"two"); }), E_OUTOFMEMORY);
    // None of the failed calls changed the collection: the duplicate, the badly keyed items and
    // the one hit by the planned fault were not added, and "one" was not removed.
    EXPECT_THAT(Items(), ElementsAre(L"one"));
}

}  // namespace
}  // namespace plov::testing

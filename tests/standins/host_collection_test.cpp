// The host collection stand-in through COM: positions and keys, the errors a scripting
// user expects, the dispatch surface and the fault seams.
#include "host_collection.h"
#include "late_binding.h"
#include "standin_checks.h"

#include <gmock/gmock.h>

namespace plov::testing {
namespace {

using platform::FaultPlan;
using platform::HostCollectionStandIn;

// The variant holds the address of the caller's long, so that variable must outlive it, and a
// later change to the long shows through the variant.
Variant ByRefVariant(long& value) {
    VARIANT reference = ByRef(value);
    return Variant::Attach(reference);  // nothing owned: clearing a VT_BYREF frees nothing
}

// The tag and the union member have to agree: VT_UI1 selects the byte that V_UI1 writes. A byte
// owns no resource, so clearing the variant later frees nothing.
Variant Byte(BYTE value) {
    VARIANT byte;
    V_VT(&byte) = VT_UI1;
    V_UI1(&byte) = value;
    return Variant::Attach(byte);
}

// Converts through a temporary BSTR and returns the text as a string of its own, so the result
// stays valid once that BSTR is gone.
std::wstring TextOf(const Variant& value) { return ToBstr(value.get()).str(); }

// GoogleTest builds a new fixture for each test, so the class object is registered afresh before a
// test body asks COM for a collection.
class HostCollectionTest : public ::testing::Test {
protected:
    // Goes through CoCreateInstance, so the caller gets the collection as a COM client would, by
    // class and interface only. This works only while m_class keeps the class registered.
    ComPtr<HostCollection> Create() {
        ComPtr<HostCollection> collection;
        Check(CoCreateInstance(CLSID_cHostCollection, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&collection)));
        return collection;
    }
    // first (key "Alpha"), second (no key), third (key "Gamma")
    ComPtr<HostCollection> CreateFilled() {
        ComPtr<HostCollection> collection = Create();
        Check(collection->Add(Variant(L"first").get(), Variant(L"Alpha").get()));
        // The key is left out, so this item can be found by position 2 only. It still counts as a
        // position, which puts "third" at 3.
        Check(collection->Add(Variant(L"second").get(), Variant::Missing().get()));
        Check(collection->Add(Variant(L"third").get(), Variant(L"Gamma").get()));
        return collection;
    }
    // The count is read through _cHostCollection, so the helper queries for that interface first.
    static long CountOf(const ComPtr<HostCollection>& collection) {
        ComPtr<_cHostCollection> full;
        Check(collection.As(&full));
        // No count is negative, so a getter that reported success without writing its result would
        // show up as -1.
        long count = -1;
        Check(full->get_Count(&count));
        return count;
    }

private:
    platform::ScopedClassObject m_class{CLSID_cHostCollection, platform::CreatorOf<HostCollectionStandIn>()};
};

// Positions start at 1, so 1, 2 and 3 give "first", "second" and "third" whatever numeric type
// carries them. A text index is taken as a key and compared without regard to case.
TEST_F(HostCollectionTest, FindsItemsByAnyNumericPositionOrByKeyInAnyCase) {
    ComPtr<HostCollection> collection = CreateFilled();
    // Declared before the table because the by-reference case keeps its address.
    long two = 2;
    struct Case {
        const char* what;
        Variant index;
        const wchar_t* expected;
    } cases[] = {
        {"16-bit", Variant(short{1}), L"first"},   {"32-bit", Variant(2L), L"second"},
        {"double", Variant(3.0), L"third"},        {"byte", Byte(3), L"third"},
        {"by reference", ByRefVariant(two), L"second"},
        {"key", Variant(L"Alpha"), L"first"},      {"key, other case", Variant(L"gAMMA"), L"third"},
    };
    for (const Case& c : cases) {
        // A new variant for each case, so a call that wrote nothing could not pass on the text
        // left by the case before.
        Variant item;
        EXPECT_EQ(collection->Item(c.index.get(), item.out()), S_OK) << c.what;
        EXPECT_EQ(TextOf(item), c.expected) << c.what;
    }
}

// A value passed by reference is read once, when it is added, while an object is kept as the same
// object and not as a copy of its value.
TEST_F(HostCollectionTest, StoresValuesAndObjectsNotReferences) {
    ComPtr<HostCollection> collection = Create();
    ComPtr<HostCollection> inner = Create();
    long number = 7;
    Check(collection->Add(ByRefVariant(number).get(), Variant::Missing().get()));
    Check(collection->Add(Variant(static_cast<IDispatch*>(inner.Get())).get(), Variant::Missing().get()));
    // Changed after Add on purpose: a collection that had kept the address would now give 8, or a
    // VT_BYREF variant, where the checks below want a plain 7.
    number = 8;

    Variant first, second;
    Check(collection->Item(Variant(1L).get(), first.out()));
    Check(collection->Item(Variant(2L).get(), second.out()));
    EXPECT_EQ(first.vt(), VT_I4);
    EXPECT_EQ(V_I4(&first.get()), 7);
    // Asserted, not just expected, because the next line reads the pointer member, which has a
    // meaning only under this tag.
    ASSERT_EQ(second.vt(), VT_DISPATCH);
    // COM promises equal pointers for one object only when both are asked for as IUnknown, so the
    // identities are compared and not the IDispatch pointers.
    EXPECT_EQ(platform::IdentityOf(V_DISPATCH(&second.get())), platform::IdentityOf(inner.Get()));
}

// The low 16 bits of each code are the run-time error number a script sees: 0x1C9 is 457, 0x9 is
// 9, 0x5 is 5 and 0xD is 13. The upper part, 0x800A, is the same for all four.
TEST_F(HostCollectionTest, BadKeysAndIndexesFailAsAScriptingUserExpects) {
    const ExpectedFailure duplicate{0x800A01C9, L"This key is already associated with an element of this collection"};
    const ExpectedFailure subscript{0x800A0009, L"Subscript out of range"};
    const ExpectedFailure noSuchKey{0x800A0005, L"Invalid procedure call or argument"};
    const ExpectedFailure mismatch{0x800A000D, L"Type mismatch"};
    ComPtr<HostCollection> collection = CreateFilled();

    // "ALPHA" collides with the stored "Alpha" because keys ignore case.
    ExpectSame(FailureOf(collection->Add(Variant(L"again").get(), Variant(L"ALPHA").get())), duplicate);
    // A number is a good index but not a good key, so 5 is refused for its type and not treated as
    // the text "5".
    ExpectSame(FailureOf(collection->Add(Variant(L"again").get(), Variant(5L).get())), mismatch);
    // The kind of index picks the error: a number outside 1 to 3 is a subscript error, a text that
    // matches no key is an invalid call, and an empty or object index is a type mismatch. The
    // value 1e12 is above 2147483647, the largest 32-bit position, and must still be reported as a
    // subscript error, not as a failed conversion.
    struct Case {
        const char* what;
        Variant index;
        ExpectedFailure expected;
    } cases[] = {
        {"zero", Variant(0L), subscript},          {"past the end", Variant(short{4}), subscript},
        {"negative", Variant(-1L), subscript},     {"beyond 32 bits", Variant(1e12), subscript},
        {"unknown key", Variant(L"Beta"), noSuchKey}, {"empty", Variant(), mismatch},
        {"object", Variant(static_cast<IDispatch*>(collection.Get())), mismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Variant item;
        ExpectSame(FailureOf(collection->Item(c.index.get(), item.out())), c.expected);
        // A failed lookup leaves the caller's result empty.
        EXPECT_EQ(item.vt(), VT_EMPTY);
    }
    // The two refused Add calls stored nothing, so the three original items remain.
    EXPECT_EQ(CountOf(collection), 3);
}

TEST_F(HostCollectionTest, ByNameItemIsTheDefaultMemberAndRemoveShiftsTheRest) {
    ComPtr<HostCollection> collection = CreateFilled();
    IDispatch* dispatch = collection.Get();
    // DISPID_VALUE is the id COM reserves for the default member. The loop below relies on it to
    // fetch items without looking up a name.
    EXPECT_EQ(MemberId(dispatch, L"Item"), DISPID_VALUE);

    CallByName(dispatch, L"Add", {Variant(L"fourth").get(), Variant(L"Delta").get()});
    // A late-bound caller may simply leave out the key, which has the same effect as passing
    // Variant::Missing early-bound.
    CallByName(dispatch, L"Add", {Variant(L"fifth").get()});
    EXPECT_EQ(ToLong(CallByName(dispatch, L"Count").get()), 5);

    // Removing "Alpha" turns first, second, third, fourth, fifth into second, third, fourth,
    // fifth. Position 2 is then "third", and taking it out leaves second, fourth, fifth.
    CallByName(dispatch, L"Remove", {Variant(L"alpha").get()});
    CallByName(dispatch, L"Remove", {Variant(short{2}).get()});  // "third", now at 2
    std::vector<std::wstring> left;
    for (long position = 1; position <= 3; ++position) {
        // Both flags are given because a script's obj(1) does not say whether it reads a property
        // or calls a method.
        left.push_back(TextOf(InvokeMember(dispatch, DISPID_VALUE, DISPATCH_PROPERTYGET | DISPATCH_METHOD,
                                           {Variant(position).get()})));
    }
    EXPECT_THAT(left, ::testing::ElementsAre(L"second", L"fourth", L"fifth"));
    // A key stays with its item when positions shift: "Delta" was added at position 4 and is now
    // at 2.
    EXPECT_EQ(TextOf(CallByName(dispatch, L"Item", {Variant(L"DELTA").get()})), L"fourth");

    // The removed key is free again; errors reach a late-bound caller with their texts.
    CallByName(dispatch, L"Add", {Variant(L"again").get(), Variant(L"Alpha").get()});
    // Four items are held at this point, second, fourth, fifth and again, so position 9 is out of
    // range.
    ExpectSame(RaisedBy([&] { CallByName(dispatch, L"Remove", {Variant(9L).get()}); }),
               {0x800A0009, L"Subscript out of range"});
    ExpectSame(RaisedBy([&] { CallByName(dispatch, L"Add", {Variant(L"x").get(), Variant(L"delta").get()}); }),
               {0x800A01C9, L"This key is already associated with an element of this collection"});
}

TEST_F(HostCollectionTest, EnumeratesItsItemsInOrder) {
    ComPtr<HostCollection> collection = CreateFilled();
    ComPtr<_cHostCollection> full;
    Check(collection.As(&full));
    ComPtr<IUnknown> unknown;
    // The enumerator is handed out as IUnknown, so it has to be queried for IEnumVARIANT before it
    // can be stepped.
    Check(full->get__NewEnum(unknown.GetAddressOf()));
    ComPtr<IEnumVARIANT> items;
    Check(unknown.As(&items));

    std::vector<std::wstring> seen;
    Variant item;
    ULONG fetched = 0;
    while (items->Next(1, item.out(), &fetched) == S_OK) seen.push_back(TextOf(item));
    EXPECT_THAT(seen, ::testing::ElementsAre(L"first", L"second", L"third"));
    // The third call set this to 1. The fourth, which ends the loop, has to write 0 itself, since
    // a caller may test the count and not the return value.
    EXPECT_EQ(fetched, 0u);
}

TEST_F(HostCollectionTest, PlannedFaultsStrikeTheChosenCallsEarlyAndLateBound) {
    ComPtr<HostCollectionStandIn> collection = MakeObject<HostCollectionStandIn>();
    // Strikes the second call alone: "a" is stored, "b" is refused and "c" is stored again, which
    // leaves two entries.
    collection->faults().Fail(L"HostCollection.Add", E_OUTOFMEMORY).AtCall(2);
    // With no call named, the fault strikes each Item call made below, the early-bound one and the
    // one by name.
    collection->faults().Fail(L"HostCollection.Item", 0x800A0009, L"Item refused", L"Host");

    EXPECT_EQ(collection->Add(Variant(L"a").get(), Variant::Missing().get()), S_OK);
    // The plan gave no text for this fault, so the text is made from the member's name followed by
    // "failed".
    ExpectSame(FailureOf(collection->Add(Variant(L"b").get(), Variant::Missing().get())),
               {E_OUTOFMEMORY, L"HostCollection.Add failed"});
    EXPECT_EQ(collection->Add(Variant(L"c").get(), Variant::Missing().get()), S_OK);
    EXPECT_EQ(collection->entries().size(), 2u);

    Variant item;
    // The same fault is met once through the interface and once by name. Number, text and source
    // have to come through both ways alike.
    Failure early = FailureOf(collection->Item(Variant(1L).get(), item.out()));
    Failure late = RaisedBy([&] { CallByName(collection.Get(), L"Item", {Variant(1L).get()}); });
    for (const Failure& failure : {early, late}) {
        ExpectSame(failure, {0x800A0009, L"Item refused"});
        EXPECT_EQ(failure.source(), L"Host");
    }
    // A call by name counts once, just like a direct one, so the two lookups give 2 and not 3.
    EXPECT_EQ(collection->faults().Calls(L"HostCollection.Item"), 2u);
}

// A plain TEST and not the fixture, because this test registers the same class id itself with a
// creator that carries its own plan.
TEST(HostCollectionCreator, SharesItsPlanWithTheObjectsItMakesAndCanRefuseToMakeOne) {
    // The plan is shared by the test, the creator and the objects made, so calls are counted
    // across objects and not for each one separately.
    auto faults = std::make_shared<FaultPlan>();
    // Counts attempts to create: the first and third succeed and only the second is refused.
    faults->Fail(L"HostCollection.Create", CO_E_SERVER_EXEC_FAILURE).AtCall(2);
    faults->Fail(L"HostCollection.Add", E_ACCESSDENIED).FromCall(2);
    platform::ScopedClassObject registration(CLSID_cHostCollection, HostCollectionStandIn::Creator(faults));

    ComPtr<HostCollection> first, second, third;
    ASSERT_EQ(CoCreateInstance(CLSID_cHostCollection, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&first)), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_cHostCollection, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&second)),
              CO_E_SERVER_EXEC_FAILURE);
    ASSERT_EQ(CoCreateInstance(CLSID_cHostCollection, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&third)), S_OK);

    EXPECT_EQ(first->Add(Variant(1L).get(), Variant::Missing().get()), S_OK);
    // This is the first Add on this object but the second under the shared plan, after the one on
    // first, so FromCall(2) already applies.
    EXPECT_EQ(third->Add(Variant(1L).get(), Variant::Missing().get()), E_ACCESSDENIED);
}

}  // namespace
}  // namespace plov::testing

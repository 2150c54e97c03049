// The metadata repository stand-in through COM, the way the plug-in reaches it: the
// early-bound chain to the system dimension, items by position and by name, Resolve of
// sound and dangling items, Remove, SaveObject, and the fault seams.
#include "late_binding.h"
#include "metadata_standin.h"
#include "standin_checks.h"

#include <gmock/gmock.h>

#include <functional>

namespace plov::testing {
namespace {

using platform::IdentityOf;
using platform::Repository;
using platform::RepositoryBuilder;
using platform::RepositoryStandIn;
using ::testing::ElementsAre;

// A session and the objects the plug-in binds from it, reached early-bound.
struct World {
    // Each getter starts from the pointer that the one before it filled, so the order of these
    // steps is fixed.
    explicit World(Repository model) : repository(RepositoryStandIn::Make(std::move(model))) {
        session = repository->OpenSession();
        Check(session->get_ObjectSource(source.GetAddressOf()));
        Check(source->get_Project(project.GetAddressOf()));
        Check(project->get_Schema(schema.GetAddressOf()));
        Check(schema->get_SystemDimension(holder.GetAddressOf()));
        // A second interface of the holder itself, queried and not fetched: the tests read the
        // holder's ID and Name through it and hand it to SaveObject as the object to save.
        Check(holder.As(&holderInfo));
    }

    std::shared_ptr<RepositoryStandIn> repository;
    ComPtr<Session> session;
    ComPtr<ObjectSource> source;
    ComPtr<Project> project;
    ComPtr<Schema> schema;
    ComPtr<SystemDimensionHolder> holder;
    ComPtr<ObjectInfo> holderInfo;
};

// The holder's default member with a position by reference, as the plug-in calls it.
Variant Fetch(IDispatch* holder, long position) {
    // The reference points at this function's own copy of the position, which lives until the call
    // returns, so callers can pass a plain number. Positions count from 1.
    return InvokeMember(holder, DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {ByRef(position)});
}

// Goes through the item's late-bound Info member, so one call here is also one Item.Info call in
// the fault plan's count.
ComPtr<IDispatch> InfoOf(const Variant& item) { return DispatchOf(CallByName(DispatchOf(item.get()).Get(), L"Info").get()); }

std::wstring IdOf(const Variant& item) { return ToBstr(CallByName(InfoOf(item).Get(), L"ID").get()).str(); }

// Hands the HRESULT back unchecked, because callers expect it to fail for some items. The
// arguments are the one combination that the tests take as accepted; the wrong-call table below
// tries departures from it.
HRESULT ResolveEarlyBound(IDispatch* info) {
    ComPtr<ObjectInfo> record;
    Check(info->QueryInterface(IID_PPV_ARGS(&record)));
    return record->Resolve(rfResolveAll, nullptr, 0, 0);
}

// Reads the repository's model directly and not through the holder's members, so a check made with
// it does not depend on the calls under test.
std::vector<std::wstring> ItemIds(const World& world) {
    std::vector<std::wstring> ids;
    for (const platform::HolderItem& item : world.repository->repository().systemDimension.items) ids.push_back(item.objectId);
    return ids;
}

TEST(MetadataStandIn, LeadsFromTheSessionToOneSystemDimensionObject) {
    World world(RepositoryBuilder().Items(5).Build());
    ComPtr<Schema> sourceSchema;
    ComPtr<SystemDimensionHolder> again;
    Check(world.source->get_Schema(sourceSchema.GetAddressOf()));
    Check(sourceSchema->get_SystemDimension(again.GetAddressOf()));
    // The schema is reached here straight from the object source and in World by way of the
    // project. Identities are compared because two interface pointers of one COM object need not
    // be equal.
    EXPECT_EQ(IdentityOf(sourceSchema.Get()), IdentityOf(world.schema.Get()));
    EXPECT_EQ(IdentityOf(again.Get()), IdentityOf(world.holder.Get()));

    long count = 0;
    Check(world.holder->get_Count(&count));
    EXPECT_EQ(count, 5);
    EXPECT_EQ(ToLong(CallByName(world.holder.Get(), L"Count").get()), 5);

    Bstr id, name;
    Check(world.holderInfo->get_ID(id.out()));
    Check(world.holderInfo->get_Name(name.out()));
    EXPECT_EQ(id.str(), L"SD-1");
    EXPECT_EQ(name.str(), L"SystemDimension");
    EXPECT_EQ(world.holderInfo->Resolve(rfResolveAll, nullptr, 0, 0), S_OK);
}

TEST(MetadataStandIn, GivesItemsByPositionInEveryFormAndTheirInfoRecords) {
    World world(RepositoryBuilder().Items(2).Item(L"X-9", L"Region", 14).Build());
    IDispatch* holder = world.holder.Get();
    long three = 3;
    struct Case {
        const char* what;
        std::function<Variant()> fetch;
    } cases[] = {
        {"default member, by reference", [&] { return Fetch(holder, 3); }},
        {"Item, by reference", [&] { return CallByName(holder, L"Item", {ByRef(three)}); }},
        {"default member, 16-bit", [&] { return CallByName(holder, L"Item", {Variant(short{3}).get()}); }},
        {"Item, double", [&] { return CallByName(holder, L"Item", {Variant(3.0).get()}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IDispatch> info = InfoOf(c.fetch());
        EXPECT_EQ(ToBstr(CallByName(info.Get(), L"ID").get()).str(), L"X-9");
        EXPECT_EQ(ToBstr(CallByName(info.Get(), L"Name").get()).str(), L"Region");
        Variant type = CallByName(info.Get(), L"Type");
        EXPECT_EQ(type.vt(), VT_I4);
        EXPECT_EQ(V_I4(&type.get()), 14);

        ComPtr<ObjectInfo> record;
        ASSERT_EQ(info.As(&record), S_OK);
        Bstr name;
        Check(record->get_Name(name.out()));
        EXPECT_EQ(name.str(), L"Region");
    }
    // Items(2) made OBJ-1 and OBJ-2, so X-9 is at position 3 above and the first position is 1,
    // not 0.
    EXPECT_EQ(IdOf(Fetch(holder, 1)), L"OBJ-1");
}

TEST(MetadataStandIn, ResolveFailsExactlyForTheItemsWhoseObjectIsMissing) {
    World world(RepositoryBuilder().Items(5).Dangling({2, 4}).Build());
    // Dangling({2, 4}) leaves the items in the holder without the objects they refer to: all five
    // can be fetched and give a record, and the failure shows only at Resolve.
    for (long position = 1; position <= 5; ++position) {
        SCOPED_TRACE(position);
        ComPtr<IDispatch> info = InfoOf(Fetch(world.holder.Get(), position));
        HRESULT hr = ResolveEarlyBound(info.Get());
        if (position != 2 && position != 4) {
            EXPECT_EQ(hr, S_OK);
            continue;
        }
        std::wstring missing = L"The object with ID OBJ-" + std::to_wstring(position) + L" is not in the repository";
        // FailureOf reads the error information that the failed call left on this thread, so no
        // other COM call that could replace it may come in between.
        ExpectSame(FailureOf(hr), {platform::kErrNotInRepository, missing});
        ExpectSame(RaisedBy([&] {
                       CallByName(info.Get(), L"Resolve", {Variant(static_cast<long>(rfResolveAll)).get(), Variant(static_cast<IDispatch*>(nullptr)).get(),
                                                          Variant(0L).get(), Variant(0L).get()});
                   }),
                   {platform::kErrNotInRepository, missing});
    }

    // Only the plug-in's arguments are accepted, early-bound and by name: other flags, a
    // context object, a zero that is not.
    ComPtr<IDispatch> soundInfo = InfoOf(Fetch(world.holder.Get(), 1));
    // Position 1 has its object, so a refusal below can come only from the arguments.
    ComPtr<ObjectInfo> sound;
    Check(soundInfo.As(&sound));
    IDispatch* someObject = world.holder.Get();
    struct WrongCall {
        const char* what;
        long flags;
        IDispatch* context;
        long zero1, zero2;
    };
    // Each row departs from the accepted call (rfResolveAll, null, 0, 0) in exactly one argument,
    // so each of the four is shown to be checked by itself.
    for (const WrongCall& call : {WrongCall{"other flags", 1, nullptr, 0, 0},
                                  WrongCall{"a context object", rfResolveAll, someObject, 0, 0},
                                  WrongCall{"a first zero that is not", rfResolveAll, nullptr, 1, 0},
                                  WrongCall{"a second zero that is not", rfResolveAll, nullptr, 0, 1}}) {
        SCOPED_TRACE(call.what);
        EXPECT_EQ(sound->Resolve(call.flags, reinterpret_cast<ResolveContext*>(call.context), call.zero1, call.zero2),
                  E_INVALIDARG);
        const Failure failure = RaisedBy([&] {
            CallByName(soundInfo.Get(), L"Resolve",
                       {Variant(call.flags).get(), Variant(call.context).get(), Variant(call.zero1).get(), Variant(call.zero2).get()});
        });
        EXPECT_EQ(failure.number(), E_INVALIDARG);
    }
}

TEST(MetadataStandIn, BadPositionsFailClearlyAndChangeNothing) {
    World world(RepositoryBuilder().Items(3).Build());
    // The low word carries the automation error number: 0x0009 is 9, subscript out of range, and
    // 0x000D is 13, type mismatch.
    const ExpectedFailure subscript{0x800A0009, L"Subscript out of range"};
    const ExpectedFailure mismatch{0x800A000D, L"Type mismatch"};
    struct Case {
        const char* what;
        // With three items the valid positions are 1 to 3, so 0 and 4 are the nearest wrong ones.
        // The text "1" is refused although it reads as a number, and an empty variant is a
        // mismatch and not position 0.
        Variant position;
        ExpectedFailure expected;
    } cases[] = {
        {"zero", Variant(0L), subscript},      {"past the end", Variant(4L), subscript},
        {"negative", Variant(-2.0), subscript}, {"text", Variant(L"1"), mismatch},
        {"nothing", Variant(), mismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const wchar_t* member : {L"Item", L"Remove"}) {
            ExpectSame(RaisedBy([&] { CallByName(world.holder.Get(), member, {c.position.get()}); }), c.expected);
        }
    }
    EXPECT_EQ(ItemIds(world), (std::vector<std::wstring>{L"OBJ-1", L"OBJ-2", L"OBJ-3"}));
}

TEST(MetadataStandIn, RemoveTakesAnyNumericPositionAndShiftsTheItemsAfterIt) {
    World world(RepositoryBuilder().Items(5).Build());
    IDispatch* holder = world.holder.Get();
    long two = 2;
    // The holder goes from 1 2 3 4 5 to 1 3 4 5, then 1 3 5, then 3 5: each position is counted in
    // what the removals before it left.
    CallByName(holder, L"Remove", {ByRef(two)});            // OBJ-2
    CallByName(holder, L"Remove", {Variant(short{3}).get()});  // OBJ-4, now at 3
    CallByName(holder, L"Remove", {Variant(1.0).get()});       // OBJ-1

    EXPECT_THAT(ItemIds(world), ElementsAre(L"OBJ-3", L"OBJ-5"));
    EXPECT_EQ(IdOf(Fetch(holder, 1)), L"OBJ-3");
    EXPECT_EQ(IdOf(Fetch(holder, 2)), L"OBJ-5");
    long count = 0;
    Check(world.holder->get_Count(&count));
    EXPECT_EQ(count, 2);
    // Removing the reference leaves the referenced object in the repository.
    EXPECT_NE(world.repository->repository().FindObject(L"OBJ-1"), nullptr);
}

TEST(MetadataStandIn, AFetchedItemAndItsRecordKeepWhatTheItemWasWhenTheHolderChanges) {
    // A name too long to be kept inside the item object.
    const std::wstring longName(300, L'n');
    World world(RepositoryBuilder().Items(2).Item(L"X-3", longName, 14).Build());
    IDispatch* holder = world.holder.Get();
    // Two things outlive the removals: here an item whose record has not been asked for yet, and
    // below a record whose item is already released.
    Variant second = Fetch(holder, 2);
    ComPtr<IDispatch> record = InfoOf(Fetch(holder, 3));  // the item itself is let go at once

    long two = 2;
    // The same position twice takes out two neighbours: OBJ-2 goes first, X-3 moves from 3 to 2,
    // and the second call removes it.
    CallByName(holder, L"Remove", {ByRef(two)});
    CallByName(holder, L"Remove", {ByRef(two)});

    // Info is called only now, after the removals, so the item must not look itself up by its old
    // position, where nothing is left.
    EXPECT_EQ(IdOf(second), L"OBJ-2");
    EXPECT_EQ(ToBstr(CallByName(InfoOf(second).Get(), L"Name").get()).str(), L"Attribute 2");
    EXPECT_EQ(ToBstr(CallByName(record.Get(), L"ID").get()).str(), L"X-3");
    EXPECT_EQ(ToBstr(CallByName(record.Get(), L"Name").get()).str(), longName);
    EXPECT_EQ(ToLong(CallByName(record.Get(), L"Type").get()), 14);
    // Taking a reference out leaves its object in the repository: the record still resolves.
    EXPECT_EQ(ResolveEarlyBound(record.Get()), S_OK);
}

TEST(MetadataStandIn, SaveObjectRecordsItsSevenArgumentsAndRunsTheSaveHook) {
    World world(RepositoryBuilder().Items(3).Build());
    size_t itemsSeenByHook = 0;
    // The hook runs inside SaveObject with the save's record and the live model. It throws for a
    // last argument of 99, a signal private to this test, so one hook serves both the good save
    // and the failing one.
    world.repository->SetSaveHook([&](const platform::SaveRecord& save, Repository& repository) {
        if (save.zero2 == 99) throw Failure(E_ACCESSDENIED, L"File", L"Could not write the repository");
        itemsSeenByHook = repository.systemDimension.items.size();
    });

    // One of the three items is removed before the save, so the hook's count of 2 proves that it
    // is given the changed model and not the one the repository was built from.
    long one = 1;
    CallByName(world.holder.Get(), L"Remove", {ByRef(one)});
    ComPtr<ObjectInfo> saved;
    ASSERT_EQ(world.source->SaveObject(world.holderInfo.Get(), nullptr, 0x1000000, nullptr, 0, 0, saved.GetAddressOf()), S_OK);
    ASSERT_EQ(world.repository->saves().size(), 1u);
    const platform::SaveRecord& save = world.repository->saves()[0];
    EXPECT_EQ(save.object, IdentityOf(world.holder.Get()));
    EXPECT_EQ(save.objectId, L"SD-1");
    EXPECT_EQ(save.options, nullptr);
    EXPECT_EQ(save.flags, 0x1000000);
    EXPECT_EQ(save.context, nullptr);
    EXPECT_EQ(save.zero1, 0);
    EXPECT_EQ(save.zero2, 0);
    EXPECT_EQ(save.savedIn, nullptr);
    EXPECT_EQ(IdentityOf(saved.Get()), IdentityOf(world.holder.Get()));
    EXPECT_EQ(itemsSeenByHook, 2u);

    // A failing hook fails the save, which is then not recorded.
    ComPtr<ObjectInfo> notSaved;
    ExpectSame(FailureOf(world.source->SaveObject(world.holderInfo.Get(), nullptr, 0, nullptr, 0, 99,
                                                  notSaved.GetAddressOf())),
               {E_ACCESSDENIED, L"Could not write the repository"});
    EXPECT_EQ(world.repository->saves().size(), 1u);
    // Both attempts count as calls, though only the first was recorded as a save.
    EXPECT_EQ(world.repository->faults().Calls(L"ObjectSource.SaveObject"), 2u);
}

TEST(MetadataFaults, EarlyBoundMembersFailWithThePlannedNumberAndTexts) {
    using Call = std::function<HRESULT(World&)>;
    struct Case {
        const wchar_t* member;
        Call call;
    } cases[] = {
        {L"Session.ObjectSource", [](World& w) { ComPtr<ObjectSource> o; return w.session->get_ObjectSource(o.GetAddressOf()); }},
        {L"ObjectSource.Project", [](World& w) { ComPtr<Project> o; return w.source->get_Project(o.GetAddressOf()); }},
        {L"ObjectSource.Schema", [](World& w) { ComPtr<Schema> o; return w.source->get_Schema(o.GetAddressOf()); }},
        {L"Project.Schema", [](World& w) { ComPtr<Schema> o; return w.project->get_Schema(o.GetAddressOf()); }},
        {L"Schema.SystemDimension",
         [](World& w) { ComPtr<SystemDimensionHolder> o; return w.schema->get_SystemDimension(o.GetAddressOf()); }},
        {L"Holder.Count", [](World& w) { long n; return w.holder->get_Count(&n); }},
        {L"Holder.Name", [](World& w) { Bstr t; return w.holderInfo->get_Name(t.out()); }},
        {L"Holder.Resolve", [](World& w) { return w.holderInfo->Resolve(rfResolveAll, nullptr, 0, 0); }},
        {L"ObjectSource.SaveObject", [](World& w) {
             ComPtr<ObjectInfo> saved;
             return w.source->SaveObject(w.holderInfo.Get(), nullptr, 0x1000000, nullptr, 0, 0, saved.GetAddressOf());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.member));
        // A new World for each case keeps one case's plan from striking in the next. It must be
        // built before the fault is planned, because its constructor calls several of these
        // members itself and would fail there.
        World world(RepositoryBuilder().Items(2).Build());
        world.repository->faults().Fail(c.member, static_cast<HRESULT>(0x80041234), L"Planned trouble", L"Repository");
        Failure failure = FailureOf(c.call(world));
        ExpectSame(failure, {static_cast<HRESULT>(0x80041234), L"Planned trouble"});
        EXPECT_EQ(failure.source(), L"Repository");
        EXPECT_TRUE(world.repository->saves().empty());
    }
}

TEST(MetadataFaults, AFaultCanBeLimitedToOneItemOrOneCall) {
    World world(RepositoryBuilder().Items(3).Build());
    auto& faults = world.repository->faults();
    faults.Fail(L"ObjectInfo.Name", E_FAIL, L"No name").On(world.repository->ItemScope(2));
    // The two limits work together: calls of item 3's Info are counted by themselves, and the
    // second of them fails.
    faults.Fail(L"Item.Info", E_FAIL, L"No info").On(world.repository->ItemScope(3)).AtCall(2);
    // No item is named, so fetches of every position count towards the fourth. No text is given
    // either, and the failure then reads as the member's name followed by "failed".
    faults.Fail(L"Holder.Item", E_UNEXPECTED).AtCall(4);
    IDispatch* holder = world.holder.Get();

    // One nameOf makes one Holder.Item, one Item.Info and one ObjectInfo.Name call, as long as
    // none of them fails.
    auto nameOf = [&](long position) { return CallByName(InfoOf(Fetch(holder, position)).Get(), L"Name"); };
    EXPECT_EQ(ToBstr(nameOf(1).get()).str(), L"Attribute 1");
    ExpectSame(RaisedBy([&] { nameOf(2); }), {E_FAIL, L"No name"});
    EXPECT_EQ(ToBstr(nameOf(3).get()).str(), L"Attribute 3");          // 1st Info of item 3
    ExpectSame(RaisedBy([&] { Fetch(holder, 1); }), {E_UNEXPECTED, L"Holder.Item failed"});  // 4th fetch
    ExpectSame(RaisedBy([&] { nameOf(3); }), {E_FAIL, L"No info"});     // 2nd Info of item 3
    EXPECT_EQ(ToBstr(nameOf(3).get()).str(), L"Attribute 3");
    // Five fetches by nameOf and one direct, the failing fourth included: a failed call counts
    // too.
    EXPECT_EQ(faults.Calls(L"Holder.Item"), 6u);
}

TEST(MetadataFaults, AFetchOrAGetterCanBeMadeToGiveNoObject) {
    World world(RepositoryBuilder().Items(3).Build());
    auto& faults = world.repository->faults();
    // GiveNothing differs from Fail in that the call succeeds and hands out a null object, which a
    // caller notices only if it tests the pointer as well as the HRESULT.
    faults.GiveNothing(L"Holder.Item").On(world.repository->ItemScope(2));
    faults.GiveNothing(L"Session.ObjectSource");
    faults.GiveNothing(L"Schema.SystemDimension");

    // The result keeps its object type with a null pointer inside; it does not turn into an empty
    // variant.
    Variant empty = Fetch(world.holder.Get(), 2);
    EXPECT_EQ(empty.vt(), VT_DISPATCH);
    EXPECT_EQ(V_DISPATCH(&empty.get()), nullptr);
    EXPECT_EQ(IdOf(Fetch(world.holder.Get(), 3)), L"OBJ-3");

    ComPtr<ObjectSource> source;
    ComPtr<SystemDimensionHolder> holder;
    EXPECT_EQ(world.session->get_ObjectSource(source.GetAddressOf()), S_OK);
    EXPECT_EQ(world.schema->get_SystemDimension(holder.GetAddressOf()), S_OK);
    EXPECT_EQ(source, nullptr);
    EXPECT_EQ(holder, nullptr);
}

TEST(MetadataStandIn, ItemsOfAColumnHolderAreColumnEntries) {
    World world(RepositoryBuilder().Items(1).ColumnHolder(L"TBL-1", 3).Build());
    ComPtr<SystemDimensionHolder> table = world.repository->OpenHolder(L"TBL-1");
    EXPECT_EQ(ToLong(CallByName(table.Get(), L"Count").get()), 3);

    Variant column = Fetch(table.Get(), 2);
    ComPtr<ColumnEntry> entry;
    ASSERT_EQ(DispatchOf(column.get()).As(&entry), S_OK);
    ComPtr<ObjectInfo> info;
    // The column's record is reached both through ColumnEntry and by name through Info. Both give
    // the holder's ID, "-COL-" and the position: TBL-1-COL-2 for position 2.
    Check(entry->get_ColumnInfo(info.GetAddressOf()));
    Bstr id;
    Check(info->get_ID(id.out()));
    EXPECT_EQ(id.str(), L"TBL-1-COL-2");
    EXPECT_EQ(IdOf(column), L"TBL-1-COL-2");

    ComPtr<ColumnEntry> notAColumn;
    // An item of the system dimension does not offer ColumnEntry, so a caller can tell the two
    // kinds of item apart by asking for it.
    EXPECT_EQ(DispatchOf(Fetch(world.holder.Get(), 1).get()).As(&notAColumn), E_NOINTERFACE);
}

TEST(MetadataStandIn, ReleasesEveryObjectItMadeAndItsRepository) {
    long before = ModuleReferences().load();
    std::weak_ptr<RepositoryStandIn> repository;
    {
        World world(RepositoryBuilder().Items(3).Dangling({2}).Build());
        // A weak pointer does not keep the repository alive, so expired() at the end tells whether
        // some object still holds it.
        repository = world.repository;
        ComPtr<IDispatch> info = InfoOf(Fetch(world.holder.Get(), 2));
        EXPECT_NE(ResolveEarlyBound(info.Get()), S_OK);
        ComPtr<ObjectInfo> saved;
        Check(world.source->SaveObject(world.holderInfo.Get(), nullptr, 0x1000000, nullptr, 0, 0, saved.GetAddressOf()));
        EXPECT_GT(ModuleReferences().load(), before);
    }
    // The failed Resolve's error is this module's object, held by the thread until it is
    // read or cleared.
    EXPECT_EQ(ModuleReferences().load(), before + 1);
    // GetErrorInfo hands over the thread's error object and clears the thread's own reference, so
    // Reset lets go of the last one and the count returns to its start.
    ComPtr<IErrorInfo> error;
    ASSERT_EQ(GetErrorInfo(0, error.GetAddressOf()), S_OK);
    error.Reset();
    EXPECT_EQ(ModuleReferences().load(), before);
    EXPECT_TRUE(repository.expired());
}

// A user's run: no test program turned the instrumentation on. The stand-ins then list no
// object and count no call into a plan nobody armed, yet a plan a test installs strikes.
TEST(TestInstrumentation, IsOffInAUsersRunAndAPlannedFaultStillStrikes) {
    struct InstrumentationOff {
        InstrumentationOff() { platform::EnableTestInstrumentation(false); }
        ~InstrumentationOff() { platform::EnableTestInstrumentation(true); }
    } off;
    const size_t listedBefore = platform::LiveStandInTotal();
    World world(RepositoryBuilder().Items(3).Dangling({2}).Build());
    auto& faults = world.repository->faults();
    EXPECT_FALSE(faults.armed());
    EXPECT_EQ(IdOf(Fetch(world.holder.Get(), 1)), L"OBJ-1");
    EXPECT_NE(ResolveEarlyBound(InfoOf(Fetch(world.holder.Get(), 2)).Get()), S_OK);
    EXPECT_EQ(platform::LiveStandInTotal(), listedBefore);
    EXPECT_TRUE(faults.calls().empty());
    EXPECT_TRUE(faults.recordedCalls().empty());

    // Planning a fault arms the plan, and counting starts from here.
    faults.Fail(L"ObjectInfo.ID", E_FAIL, L"No ID").On(world.repository->ItemScope(3));
    EXPECT_TRUE(faults.armed());
    EXPECT_EQ(IdOf(Fetch(world.holder.Get(), 1)), L"OBJ-1");
    ExpectSame(RaisedBy([&] { IdOf(Fetch(world.holder.Get(), 3)); }), {E_FAIL, L"No ID"});
    // The two fetches made before the plan was armed are missing from the count; the two after it
    // are there. ObjectInfo.ID counts item 1's good call and item 3's failing one.
    EXPECT_EQ(faults.Calls(L"Holder.Item"), 2u);
    EXPECT_EQ(faults.Calls(L"ObjectInfo.ID"), 2u);
}

// A test program's instrumentation lists every stand-in while it lives.
TEST(TestInstrumentation, IsOnInATestProgramAndListsEveryStandIn) {
    ASSERT_TRUE(platform::TestInstrumentationOn());
    const size_t listedBefore = platform::LiveStandInTotal();
    {
        World world(RepositoryBuilder().Items(2).Build());
        Variant item = Fetch(world.holder.Get(), 1);
        EXPECT_GT(platform::LiveStandInTotal(), listedBefore);
        // Armed without a planned fault: with the instrumentation on, calls are counted from the
        // start.
        EXPECT_TRUE(world.repository->faults().armed());
        EXPECT_EQ(world.repository->faults().Calls(L"Holder.Item"), 1u);
    }
    EXPECT_EQ(platform::LiveStandInTotal(), listedBefore);
}

}  // namespace
}  // namespace plov::testing

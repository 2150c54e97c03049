// The system hierarchy test from the host's side: Execute on a session, the progress
// events, the trace, the records and their fixes applied.
#include "scan_fixture.h"

#include "late_binding.h"

#include <gmock/gmock.h>

#include <functional>
#include <optional>

namespace plov::testing {
namespace {

using platform::LoggedEvent;
using platform::RepositoryBuilder;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The text is a space and the number, so Step(3, 7) is {3, L" 7"}. Kind 3 carries the total
// announced once before the walk, kind 2 a step reached.
LoggedEvent Step(long kind, long step) { return {kind, L" " + std::to_wstring(step)}; }
LoggedEvent Problem(long position, const std::wstring& name) { return {6, ProblemText(position, name)}; }

std::wstring Enter(const wchar_t* label, const std::wstring& procedure) { return EnterLine(label, procedure); }
std::wstring Leave(const wchar_t* label, const std::wstring& procedure) { return LeaveLine(label, procedure); }

// The four lines that making one record adds to the trace. The fix's description is read while the
// record is being made, so that pair lies inside the CreateInvalidReferenceError pair; the tests
// compare lines in order, so the nesting matters.
std::vector<std::wstring> RecordTrace() {
    return {Enter(kTestLabel, L"CreateInvalidReferenceError"), Enter(kFixLabel, L"Property Get IFix_FixDescription"),
            Leave(kFixLabel, L"Property Get IFix_FixDescription"), Leave(kTestLabel, L"CreateInvalidReferenceError")};
}

// COM gives the same IUnknown pointer for one object whatever interface it is asked through, so
// two results can be compared where the interface pointers cannot. The reference is released on
// return: the result is for comparing only, while the caller keeps the object alive. The object
// must not be null.
IUnknown* Identity(IUnknown* object) {
    ComPtr<IUnknown> identity;
    object->QueryInterface(IID_PPV_ARGS(&identity));
    return identity.Get();
}

// The full path of one run: events, trace, step counter, then the content of both records, and
// last the fixes, which change the repository and so have to come after the checks that read it.
TEST_F(ScanTest, FiveItemsTwoDanglingGiveTwoRecordsAndTheFixesRepairBoth) {
    Open(RepositoryBuilder().Items(5).Dangling({2, 4}).Build());
    EXPECT_EQ(Execute(), rcSuccess);

    // The total is the item count plus two: 5 + 2 = 7. Step 1 comes before the walk, steps 2 to 6
    // belong to items 1 to 5, and step 7 closes the scan. A dangling item's problem is sent ahead
    // of its own step, so the problem of item 2 stands between steps 2 and 3.
    EXPECT_THAT(Events(), ElementsAre(Step(3, 7), Step(2, 1), Step(2, 2), Problem(2, L"Attribute 2"), Step(2, 3),
                                      Step(2, 4), Problem(4, L"Attribute 4"), Step(2, 5), Step(2, 6), Step(2, 7)));

    // Three procedures nest, and both records are made inside the innermost, so their lines come
    // before the first Leave line. The Leave lines follow in reverse order.
    std::vector<std::wstring> trace = {Enter(kTestLabel, L"Function ITest_Execute"),
                                       Enter(kTestLabel, L"TestSystemDimension"),
                                       Enter(kTestLabel, L"CheckObjRefAsItemInTargetObj")};
    for (int record = 0; record < 2; ++record) {
        for (const std::wstring& line : RecordTrace()) trace.push_back(line);
    }
    trace.push_back(Leave(kTestLabel, L"CheckObjRefAsItemInTargetObj"));
    trace.push_back(Leave(kTestLabel, L"TestSystemDimension"));
    trace.push_back(Leave(kTestLabel, L"Function ITest_Execute"));
    EXPECT_THAT(traceLines(), ElementsAreArray(trace));

    // The counter ends at 6, one for the first step and one for each of the five items: the
    // closing event carries the total, 7, without moving the counter.
    long step = 0;
    ASSERT_EQ(test->get_g_lCurrentStep(&step), S_OK);
    EXPECT_EQ(step, 6);

    ComPtr<Schema> schema;
    ComPtr<SystemDimensionHolder> holder;
    ASSERT_EQ(test->get_g_oSchema(schema.GetAddressOf()), S_OK);
    ASSERT_EQ(schema->get_SystemDimension(holder.GetAddressOf()), S_OK);
    ASSERT_EQ(found->entries().size(), 2u);
    const long positions[] = {2, 4};
    for (size_t index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        platform::TestErrorStandIn& record = Record(index);
        // The record's description is the text of its problem event with a prefix, so the log and
        // the record name the same item.
        EXPECT_EQ(record.description(), L"Invalid Reference: " + ProblemText(positions[index], L"Attribute " +
                                                                               std::to_wstring(positions[index])));
        EXPECT_EQ(record.errorType(), 13);
        EXPECT_EQ(record.status(), 0);
        ASSERT_EQ(record.fixes().entries().size(), 1u);
        ASSERT_TRUE(record.fixes().entries()[0].key);
        EXPECT_EQ(*record.fixes().entries()[0].key, L"Remove the invalid reference to the missing attribute");
        // The fix filed in the list and the record's own fix are reached through different
        // interfaces, hence the comparison by identity. The next check needs none, as both of its
        // sides come from the record itself.
        EXPECT_EQ(Identity(DispatchOf(record.fixes().entries()[0].item.get()).Get()), Identity(record.fix()));
        EXPECT_EQ(record.fix(), record.defaultFix());

        // The related objects have no keys, so what each one is follows from its place alone: the
        // reference name, a number, the holder twice, and the position of the item. The fix is run
        // with this list, so its order and variant types are a contract between scan and fix.
        const auto& related = record.relatedObjects().entries();
        ASSERT_EQ(related.size(), 5u);
        for (const auto& entry : related) EXPECT_FALSE(entry.key);
        EXPECT_EQ(related[0].item.vt(), VT_BSTR);
        EXPECT_STREQ(V_BSTR(&related[0].item.get()), L"Attribute");
        EXPECT_EQ(related[1].item.vt(), VT_I4);
        EXPECT_EQ(V_I4(&related[1].item.get()), 12);
        EXPECT_EQ(related[2].item.vt(), VT_DISPATCH);
        EXPECT_EQ(Identity(V_DISPATCH(&related[2].item.get())), Identity(holder.Get()));
        EXPECT_EQ(related[3].item.vt(), VT_DISPATCH);
        EXPECT_EQ(Identity(V_DISPATCH(&related[3].item.get())), Identity(holder.Get()));
        EXPECT_EQ(related[4].item.vt(), VT_I4);
        EXPECT_EQ(V_I4(&related[4].item.get()), positions[index]);
    }

    // Records made in one walk must not share an object, or filling the second would change what
    // the first says.
    EXPECT_NE(&Record(0), &Record(1));
    EXPECT_NE(Identity(Record(0).fix()), Identity(Record(1).fix()));  // every record has a fix of its own

    // The later position first, as a host applies them.
    EXPECT_EQ(ApplyFix(1), rcSuccess);
    // Removing position 4 first leaves position 2 where it was. The other way round, the second
    // dangling item would move from 4 to 3 and the position kept in its record would point at item
    // 5.
    EXPECT_EQ(ApplyFix(0), rcSuccess);
    EXPECT_THAT(RemainingObjectIds(), ElementsAre(L"OBJ-1", L"OBJ-3", L"OBJ-5"));
    ASSERT_EQ(repository->saves().size(), 2u);
    // Every fix saves the holder itself, not the removed item, and does so once: two fixes, two
    // saves.
    for (const platform::SaveRecord& save : repository->saves()) {
        EXPECT_EQ(save.object, Identity(holder.Get()));
        EXPECT_EQ(save.flags, 0x1000000);
    }
}

// The holder gives the item object it gave last again, as another item, while no caller
// holds it: an item a caller holds, or only its info record, keeps naming its own item
// while the walk moves on; after the walk each record's related objects lead to its own
// item, and its fix removes that one.
TEST_F(ScanTest, AnItemObjectACallerHoldsKeepsItsItemAfterTheWalkMovesOn) {
    // Positions 4 and 5 are neighbours, so two dangling items are fetched directly after each
    // other, where an item object used again too early would show at once.
    Open(RepositoryBuilder().Items(6).Dangling({2, 4, 5}).Build());
    ComPtr<Schema> schema;
    ComPtr<SystemDimensionHolder> holder;
    ComPtr<IDispatch> dimension;
    // Fetches late bound, by name, as a script host would. It reads the dimension variable at the
    // time of the call, so it works only after hold() has filled it.
    auto itemAt = [&](long position) { return DispatchOf(CallByName(dimension.Get(), L"Item", {ByRef(position)}).get()); };
    auto infoOf = [](IDispatch* item) { return DispatchOf(CallByName(item, L"Info").get()); };
    // The name is copied into a string before the temporary variant that owns the text is
    // destroyed at the end of the statement.
    auto nameOf = [](IDispatch* info) { return std::wstring(V_BSTR(&CallByName(info, L"Name").get())); };
    // Before a walk and during one: the test holds items and info records of its own.
    std::optional<ComPtr<IDispatch>> heldItem, heldInfo;
    // The schema is read from the test object, which has it only once Execute has bound it; this
    // is why hold() runs after the first Execute.
    auto hold = [&] {
        ASSERT_EQ(test->get_g_oSchema(schema.ReleaseAndGetAddressOf()), S_OK);
        ASSERT_EQ(schema->get_SystemDimension(holder.ReleaseAndGetAddressOf()), S_OK);
        ASSERT_EQ(holder.As(&dimension), S_OK);
        heldItem = itemAt(1);
        heldInfo = infoOf(itemAt(3).Get());  // the item let go, its record held
    };
    EXPECT_EQ(Execute(), rcSuccess);
    hold();
    EXPECT_EQ(Execute(), rcSuccess);  // walks every item again, the held ones among them
    EXPECT_EQ(nameOf(infoOf(heldItem->Get()).Get()), L"Attribute 1");
    EXPECT_EQ(nameOf(heldInfo->Get()), L"Attribute 3");
    // One more fetch while an item and an info record are held: the holder has to give item 6
    // without turning either of them into it.
    ComPtr<IDispatch> sixth = itemAt(6);
    EXPECT_EQ(nameOf(infoOf(sixth.Get()).Get()), L"Attribute 6");
    EXPECT_EQ(nameOf(heldInfo->Get()), L"Attribute 3");

    // The list was not replaced between the two walks, so entries 0 to 2 are the first walk's and
    // entries 3 to 5 the second's; the second walk's records are the ones examined.
    ASSERT_EQ(found->entries().size(), 6u);  // three of each walk: the second walk's after the first's
    const size_t first = 3;
    const long positions[] = {2, 4, 5};
    std::vector<ComPtr<IDispatch>> items;
    for (size_t index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        const auto& related = Record(first + index).relatedObjects().entries();
        ASSERT_EQ(related.size(), 5u);
        EXPECT_EQ(V_I4(&related[4].item.get()), positions[index]);
        long position = V_I4(&related[4].item.get());
        // The record leads back to its item through the holder in slot 3 and the position in slot
        // 4. Storing the item keeps it held while the next ones are fetched.
        items.push_back(DispatchOf(CallByName(DispatchOf(related[3].item.get()).Get(), L"Item", {ByRef(position)}).get()));
        EXPECT_EQ(nameOf(infoOf(items.back().Get()).Get()), L"Attribute " + std::to_wstring(positions[index]));
    }
    // A second pass, made once all three items are held: had a later fetch taken over an earlier
    // object, items[0] would now give the name of a later item.
    for (size_t index = 0; index < 3; ++index)
        EXPECT_EQ(nameOf(infoOf(items[index].Get()).Get()), L"Attribute " + std::to_wstring(positions[index])) << index;
    // These references are let go before the fixes run; heldItem and heldInfo stay, and must still
    // name items 1 and 3 after three removals and the saves.
    items.clear();
    sixth.Reset();
    // The decrement inside the condition gives 2, 1, 0 and stops without the unsigned index being
    // used below zero. The fixes thus remove positions 5, 4 and 2, and no removal moves an item
    // still to be removed.
    for (size_t index = 3; index-- > 0;) EXPECT_EQ(ApplyFix(first + index), rcSuccess) << index;
    EXPECT_THAT(RemainingObjectIds(), ElementsAre(L"OBJ-1", L"OBJ-3", L"OBJ-6"));
    EXPECT_EQ(nameOf(infoOf(heldItem->Get()).Get()), L"Attribute 1");
    EXPECT_EQ(nameOf(heldInfo->Get()), L"Attribute 3");
}

TEST_F(ScanTest, FixesAppliedLowerPositionFirstRemoveNoSoundItem) {
    Open(RepositoryBuilder().Items(5).Dangling({2, 4}).Build());
    ASSERT_EQ(Execute(), rcSuccess);
    // Removing position 2 leaves objects 1, 3, 4, 5. The dangling object 4 now stands at position
    // 3, and the second record's position 4 names object 5, which is sound.
    EXPECT_EQ(ApplyFix(0), rcSuccess);
    EXPECT_EQ(ApplyFix(1), rcProblem);  // position 4 now holds the sound item 5
    EXPECT_THAT(RemainingObjectIds(), ElementsAre(L"OBJ-1", L"OBJ-3", L"OBJ-4", L"OBJ-5"));
    // A fix that finds a sound item removes nothing and saves nothing, so the count stays at the
    // first fix's one save.
    EXPECT_EQ(repository->saves().size(), 1u);

    // A scan of the changed holder finds the one that is left, and its fix repairs it.
    found = MakeObject<platform::HostCollectionStandIn>();
    // With a new list, entry 0 belongs to this scan. Its record carries the position object 4 has
    // now, 3, which is why the same fix succeeds this time.
    ASSERT_EQ(Execute(), rcSuccess);
    ASSERT_EQ(found->entries().size(), 1u);
    EXPECT_EQ(ApplyFix(0), rcSuccess);
    EXPECT_THAT(RemainingObjectIds(), ElementsAre(L"OBJ-1", L"OBJ-3", L"OBJ-5"));
}

TEST_F(ScanTest, AnEmptyDimensionSendsOnlyTheFrameSteps) {
    Open(RepositoryBuilder().Build());
    EXPECT_EQ(Execute(), rcSuccess);
    // No items, so the total is 0 + 2 = 2, and the first and the closing step follow each other
    // directly.
    EXPECT_THAT(Events(), ElementsAre(Step(3, 2), Step(2, 1), Step(2, 2)));
    EXPECT_THAT(found->entries(), IsEmpty());
}

TEST_F(ScanTest, AnItemThatCannotBeFetchedIsSkipped) {
    Open(RepositoryBuilder().Items(3).Dangling({3}).Build());
    repository->faults().Fail(L"Holder.Item").On(repository->ItemScope(2));
    EXPECT_EQ(Execute(), rcSuccess);
    // The total was fixed from the count before the walk: 3 + 2 = 5. Item 2 moves no counter, so
    // item 3 takes step 3, step 4 is never sent, and the closing step jumps to the total. The
    // problem still names position 3, the place in the holder and not the number of items fetched.
    EXPECT_THAT(Events(), ElementsAre(Step(3, 5), Step(2, 1), Step(2, 2), Problem(3, L"Attribute 3"), Step(2, 3),
                                      Step(2, 5)));
    ASSERT_EQ(found->entries().size(), 1u);
    EXPECT_EQ(V_I4(&Record(0).relatedObjects().entries()[4].item.get()), 3);
    long step = 0;
    test->get_g_lCurrentStep(&step);
    EXPECT_EQ(step, 3);
}

TEST_F(ScanTest, ADanglingItemWhoseNameCannotBeReadHasAnEmptyName) {
    Open(RepositoryBuilder().Items(1).Dangling({1}).Build());
    // A name that cannot be read is tolerated: the problem is reported with an empty name and no
    // error line is traced, unlike a failure to read Info or Type, which ends the scan.
    repository->faults().Fail(L"ObjectInfo.Name");
    EXPECT_EQ(Execute(), rcSuccess);
    ASSERT_EQ(found->entries().size(), 1u);
    EXPECT_EQ(Events().at(2), Problem(1, L""));
    EXPECT_THAT(traceLines(), ::testing::Not(::testing::Contains(::testing::StartsWith(L"Error found"))));
}

TEST_F(ScanTest, ALogRefusingAProblemEventKeepsTheRecordAndStops) {
    Open(RepositoryBuilder().Items(3).Dangling({2}).Build());
    // The first three events are the total, step 1 and the step of item 1. The record is in the
    // list although its event was refused, so it is filed before the event is sent; nothing is
    // sent afterwards.
    log->RefuseEvent(4);  // the kind 6 event of item 2
    EXPECT_EQ(Execute(), rcFailure);
    ASSERT_EQ(Events().size(), 4u);
    EXPECT_TRUE(Events().back().refused);
    EXPECT_EQ(found->entries().size(), 1u);
}

// A log may move the step counter; once it stands at the largest 32-bit value, the next
// fetched item is an overflow that fails the scan, never a negative step sent on.
TEST_F(ScanTest, AStepCounterAtItsLargestValueEndsTheScanWithAnOverflow) {
    struct Case {
        const char* label;
        bool firstDangles;
        size_t event;  // the event during which the log moves the counter, from 1
    };
    // Event 3 is the step of item 1 if that item is sound, and its problem if it dangles. In the
    // first case the counter overflows at item 2; in the second at item 1's own step, since the
    // problem is sent before the counter is raised.
    const Case cases[] = {
        {"moved on the step of item 1", false, 3},
        {"moved on the problem of item 1", true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        logging().clear();
        RepositoryBuilder model;
        model.Items(3);
        if (c.firstDangles) model.Dangling({1});
        Open(model.Build());
        // The log calls back into the test object in the middle of Execute, so the scan has to go
        // by the counter as it stands after an event, not by a copy taken before.
        log->OnEvent([&](const std::vector<LoggedEvent>& events) {
            if (events.size() == c.event) test->put_g_lCurrentStep(2147483647);
        });
        EXPECT_EQ(Execute(), rcFailure);
        EXPECT_EQ(Events().size(), c.event);
        long step = 0;
        test->get_g_lCurrentStep(&step);
        // The counter keeps its largest value: the overflow is noticed before a wrapped number is
        // stored or sent.
        EXPECT_EQ(step, 2147483647);
        const std::vector<std::wstring> lines = traceLines();
        // Searching backwards from position 0 can match only at the start of the line, so this
        // finds the first line that begins with the prefix.
        auto error = std::find_if(lines.begin(), lines.end(),
                                  [](const std::wstring& line) { return line.rfind(L"Error found: ", 0) == 0; });
        ASSERT_NE(error, lines.end());
        EXPECT_THAT(*error, ::testing::HasSubstr(L" Overflow "));
        ASSERT_NE(error + 1, lines.end());
        EXPECT_EQ(*(error + 1), Leave(kTestLabel, L"CheckObjRefAsItemInTargetObj"));
    }
}

TEST_F(ScanTest, FailuresEndTheRunWithThreeAndKeepEarlierRecords) {
    // With giveNothing the member succeeds but hands out no object; otherwise the call itself
    // fails. Item 1 dangles in every case, so a failure confined to item 2 comes after one record
    // was filed, and the others leave none.
    struct Case {
        const char* label;
        const wchar_t* member;
        bool giveNothing;
        bool onItem2;
        size_t records;
        const wchar_t* failingProcedure;
    };
    // An item fetched as no object ends the scan here, while a fetch that fails as a call merely
    // skips the item. The procedure named last is the innermost one running when the failure
    // happens.
    const Case cases[] = {
        {"a missing schema", L"Project.Schema", true, false, 0, L"TestSystemDimension"},
        {"an unreadable count", L"Holder.Count", false, false, 0, L"TestSystemDimension"},
        {"an item whose Info cannot be read", L"Item.Info", false, true, 1, L"CheckObjRefAsItemInTargetObj"},
        {"an item whose Type cannot be read", L"ObjectInfo.Type", false, true, 1, L"CheckObjRefAsItemInTargetObj"},
        {"an item fetched as no object", L"Holder.Item", true, true, 1, L"CheckObjRefAsItemInTargetObj"},
        {"a record that cannot be made", L"TestError.Description", false, false, 0, L"CreateInvalidReferenceError"},
        {"a record that cannot be filed", L"Found.Add", false, false, 0, L"CheckObjRefAsItemInTargetObj"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        logging().clear();
        Open(RepositoryBuilder().Items(3).Dangling({1}).Build());
        // Open makes a new repository with its own faults, but the host's plan is shared by all
        // cases, so the rule of an earlier case has to be taken out here.
        hostFaults->Clear();
        const std::wstring member = c.member;
        // The member's prefix decides whose plan gets the rule: the found-errors list and the
        // records belong to the host, the rest to the repository.
        bool hostMember = member.rfind(L"Found.", 0) == 0 || member.rfind(L"TestError.", 0) == 0;
        platform::FaultPlan& plan = hostMember ? *hostFaults : repository->faults();
        platform::FaultRule& rule = c.giveNothing ? plan.GiveNothing(c.member) : plan.Fail(c.member);
        if (c.onItem2) rule.On(repository->ItemScope(2));
        EXPECT_EQ(Execute(), rcFailure);
        EXPECT_EQ(found->entries().size(), c.records);
        std::vector<std::wstring> lines = traceLines();
        auto error = std::find_if(lines.begin(), lines.end(),
                                  [](const std::wstring& line) { return line.rfind(L"Error found: ", 0) == 0; });
        ASSERT_NE(error, lines.end());
        EXPECT_EQ(*(error + 1), Leave(kTestLabel, c.failingProcedure));
        // The failure is traced once, where it happened. A record that cannot be made passes
        // through the procedures around it on its way out, and none of them may add an error line
        // of its own.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::wstring& line) { return line.rfind(L"Error found: ", 0) == 0; }),
                  1);
    }
    hostFaults->Clear();
}

// One walk looks the record class up once; the next walk looks it up again, so a host
// that registers another record class between two scans gets its records from it.
TEST_F(ScanTest, EachWalkMakesItsRecordsFromTheRecordClassRegisteredWhenItRuns) {
    Open(RepositoryBuilder().Items(4).Dangling({2, 4}).Build());
    EXPECT_EQ(Execute(), rcSuccess);
    EXPECT_EQ(hostFaults->Calls(L"TestError.Create"), 2u);

    auto otherFaults = std::make_shared<platform::FaultPlan>();
    RegisterRecordClass(otherFaults);
    found = MakeObject<platform::HostCollectionStandIn>(hostFaults, L"Found");
    EXPECT_EQ(Execute(), rcSuccess);
    EXPECT_EQ(found->entries().size(), 2u);
    // Each plan counts the records made by its own class: two new ones here, and the first class
    // stays at its two.
    EXPECT_EQ(otherFaults->Calls(L"TestError.Create"), 2u);
    EXPECT_EQ(hostFaults->Calls(L"TestError.Create"), 2u);

    // A record class that cannot make the second record ends the walk with the first kept.
    otherFaults->Fail(L"TestError.Create").AtCall(2);
    found = MakeObject<platform::HostCollectionStandIn>(hostFaults, L"Found");
    // AtCall counts from when the rule was set, not from the two records made before it, so this
    // walk gets its first record and fails on its second.
    EXPECT_EQ(Execute(), rcFailure);
    EXPECT_EQ(found->entries().size(), 1u);
}

// The scan reads the system dimension three times: for its count, as the holder to walk and
// as the object to save. Each read may give no object.
TEST_F(ScanTest, ASystemDimensionGivenAsNoObjectEndsTheScanWithoutACrash) {
    struct Case {
        const char* label;
        size_t read;
        ResultCode result;
        std::vector<platform::LoggedEvent> events;
    };
    // The events show when each read happens. Without the first there is no count and so no total;
    // the other two come after the total, 3 + 2 = 5, and step 1. A missing holder counts as
    // nothing to walk and the closing step is still sent, while a missing object to save is a
    // failure.
    const Case cases[] = {
        {"no holder to count", 1, rcFailure, {}},
        {"no holder to walk: the walk finds nothing", 2, rcSuccess, {Step(3, 5), Step(2, 1), Step(2, 5)}},
        {"no object to save", 3, rcFailure, {Step(3, 5), Step(2, 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        logging().clear();
        Open(RepositoryBuilder().Items(3).Dangling({2}).Build());
        repository->faults().GiveNothing(L"Schema.SystemDimension").AtCall(c.read);
        EXPECT_EQ(Execute(), c.result);
        EXPECT_EQ(Events(), c.events);
        EXPECT_THAT(found->entries(), IsEmpty());
        const std::vector<std::wstring> lines = traceLines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::wstring& line) { return line.rfind(L"Error found: ", 0) == 0; }),
                  c.result == rcFailure ? 1 : 0);
    }
}

TEST_F(ScanTest, AParameterThatIsNotASessionGivesThree) {
    Open(RepositoryBuilder().Items(2).Dangling({1}).Build());
    // The log is a live object with IDispatch, so the call gets as far as asking it for a session,
    // and fails there before anything is bound.
    EXPECT_EQ(Execute(log.Get()), rcFailure);
    EXPECT_THAT(found->entries(), IsEmpty());
    EXPECT_THAT(Events(), IsEmpty());
    ComPtr<Session> bound;
    test->get_g_oSession(bound.GetAddressOf());
    EXPECT_EQ(bound, nullptr);
    // Three lines leave no room for an inner procedure's Enter and Leave beside Execute's own pair
    // and an error line.
    EXPECT_EQ(traceLines().size(), 3u);
}

TEST_F(ScanTest, ExecuteBindsTheObjectsOfTheRun) {
    Open(RepositoryBuilder().Items(1).Build());
    ASSERT_EQ(Execute(), rcSuccess);
    ComPtr<Session> boundSession;
    ComPtr<ObjectSource> boundSource, expectedSource;
    ComPtr<Project> boundProject, expectedProject;
    ComPtr<Schema> boundSchema, expectedSchema;
    test->get_g_oSession(boundSession.GetAddressOf());
    test->get_g_oObjectSource(boundSource.GetAddressOf());
    test->get_g_oProject(boundProject.GetAddressOf());
    test->get_g_oSchema(boundSchema.GetAddressOf());
    // The expected objects are read down the same chain from the session, each from the one
    // before, and compared by identity.
    session->get_ObjectSource(expectedSource.GetAddressOf());
    expectedSource->get_Project(expectedProject.GetAddressOf());
    expectedProject->get_Schema(expectedSchema.GetAddressOf());
    EXPECT_EQ(Identity(boundSession.Get()), Identity(session.Get()));
    EXPECT_EQ(Identity(boundSource.Get()), Identity(expectedSource.Get()));
    EXPECT_EQ(Identity(boundProject.Get()), Identity(expectedProject.Get()));
    EXPECT_EQ(Identity(boundSchema.Get()), Identity(expectedSchema.Get()));
}

TEST_F(ScanTest, AHolderThatHoldsNoObjectGivesOneWithoutEvents) {
    struct Case {
        const char* label;
        Variant holder;
    };
    // The holder may come as a null object in several variant forms: direct, as IUnknown, by
    // reference, or as no value at all. All of them must be taken as nothing to walk.
    VARIANT unknown;
    V_VT(&unknown) = VT_UNKNOWN;
    V_UNKNOWN(&unknown) = nullptr;
    // The by-reference variant points at this variable, so it has to outlive the cases.
    IDispatch* noObject = nullptr;
    VARIANT reference;  // refers to noObject, owns nothing
    V_VT(&reference) = VT_DISPATCH | VT_BYREF;
    V_DISPATCHREF(&reference) = &noObject;
    const Case cases[] = {
        {"an empty object reference", Variant(static_cast<IDispatch*>(nullptr))},
        {"Empty", Variant()},
        {"an empty IUnknown reference", Variant::Attach(unknown)},
        {"a reference to an empty object reference", Variant::Attach(reference)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        logging().clear();
        Open(RepositoryBuilder().Build());
        TestLog* logArgument = log.Get();
        HostCollection* errors = found.Get();
        Bstr holderName(L"Schema.SystemDimension"), referenceName(L"Attribute");
        Variant holder = c.holder;
        ObjectInfo* saveObject = nullptr;
        // Starts as a failure, so that a success read afterwards can only have been written by the
        // call. The HRESULT says merely that the call went through; the outcome of the walk is in
        // this value.
        ResultCode result = rcFailure;
        ASSERT_EQ(test->checkObjRefAsItemInTargetObj(&logArgument, &errors, holderName.inout(), referenceName.inout(),
                                                     holder.ptr(), &saveObject, nullptr, &result),
                  S_OK);
        EXPECT_EQ(result, rcSuccess);
        EXPECT_THAT(Events(), IsEmpty());
        EXPECT_THAT(traceLines(), ElementsAre(Enter(kTestLabel, L"CheckObjRefAsItemInTargetObj"),
                                              Leave(kTestLabel, L"CheckObjRefAsItemInTargetObj")));
    }
}

TEST_F(ScanTest, PossibleErrorsIsMadeOnceWithItsSampleRecord) {
    ComPtr<HostCollection> first, second;
    ASSERT_EQ(test->get_PossibleErrors(first.GetAddressOf()), S_OK);
    ASSERT_EQ(test->get_PossibleErrors(second.GetAddressOf()), S_OK);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first.Get(), second.Get());
    auto* list = static_cast<platform::HostCollectionStandIn*>(static_cast<_cHostCollection*>(first.Get()));
    ASSERT_EQ(list->entries().size(), 1u);
    EXPECT_FALSE(list->entries()[0].key);
    ComPtr<_cTestError> sample;
    ASSERT_EQ(DispatchOf(list->entries()[0].item.get()).As(&sample), S_OK);
    auto* record = static_cast<platform::TestErrorStandIn*>(sample.Get());
    // The sample stands for no particular item, so its description is the bare prefix and it has
    // no related objects, though it does carry its fix.
    EXPECT_EQ(record->description(), L"Invalid Reference: ");
    EXPECT_EQ(record->errorType(), 13);
    EXPECT_EQ(record->status(), 0);
    EXPECT_EQ(record->fixes().entries().size(), 1u);
    EXPECT_THAT(record->relatedObjects().entries(), IsEmpty());
}

TEST_F(ScanTest, TheIdentityMembersGiveTheirConstants) {
    ITest* host = test.Get();
    Bstr id, name, description, collection;
    long type = 0;
    ASSERT_EQ(host->get_TestID(id.out()), S_OK);
    ASSERT_EQ(host->get_TestName(name.out()), S_OK);
    ASSERT_EQ(host->get_TestDescription(description.out()), S_OK);
    ASSERT_EQ(host->get_TestCollectionID(collection.out()), S_OK);
    ASSERT_EQ(host->get_TestType(&type), S_OK);
    EXPECT_EQ(id.str(), L"26360CE8C5074DA4970620EE7AC963DB");
    EXPECT_EQ(name.str(), L"System Hierarchy Verification");
    EXPECT_EQ(description.str(), L"Check the invalid reference to missing attribute");
    EXPECT_EQ(collection.str(), L"7A337D14189543B09274469D78C7A376");
    EXPECT_EQ(type, 3);
    EXPECT_EQ(traceLines().at(8), Enter(kTestLabel, L"Property Get ITest_TestType"));
}

// Window messages of the scanning thread: when they were dispatched, and how far the
// scan had come by then (its events, and the trace lines written so far).
std::vector<size_t> g_eventsAtDispatch;
// Gets an entry only while g_watchedLogging is set, so it may be shorter than the list of event
// counts.
std::vector<size_t> g_linesAtDispatch;
// The window procedure uses this pointer unchecked, so it must be set before a WM_APP message can
// be dispatched, and set again after each Open, which makes a new log.
platform::TestLogStandIn* g_watchedLog = nullptr;
platform::LoggingServiceStandIn* g_watchedLogging = nullptr;

// Windows calls this as a plain function with no place for captured state, which is why the counts
// go through globals. Every message still goes on to the default handling, including those sent
// while the window is being created.
LRESULT CALLBACK WatchingWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP) {
        g_eventsAtDispatch.push_back(g_watchedLog->events().size());
        if (g_watchedLogging) g_linesAtDispatch.push_back(g_watchedLogging->calls().size());
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A message-only window of the scanning thread whose WM_APP messages are watched.
class WatchedWindow {
public:
    // The window belongs to the thread that creates it, and posted messages reach it only when
    // that thread takes them from its queue. This makes it a probe for the scan's yields. If
    // creation fails, get() gives null, which the tests check.
    WatchedWindow() {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = WatchingWindow;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kClassName;
        RegisterClassW(&windowClass);
        m_window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    }
    WatchedWindow(const WatchedWindow&) = delete;
    WatchedWindow& operator=(const WatchedWindow&) = delete;
    // The window goes first: a class cannot be unregistered while a window of it exists.
    ~WatchedWindow() {
        if (m_window) DestroyWindow(m_window);
        UnregisterClassW(kClassName, GetModuleHandleW(nullptr));
    }
    HWND get() const noexcept { return m_window; }
    // Posting only queues the message; nothing is recorded until the thread dispatches it.
    void Post() const { PostMessageW(m_window, WM_APP, 0, 0); }

private:
    static constexpr const wchar_t* kClassName = L"ScanWatch";
    HWND m_window = nullptr;
};

TEST_F(ScanTest, WaitingWindowMessagesAreDispatchedWhenTheWalkStartsAndEndsOnly) {
    WatchedWindow watched;
    HWND window = watched.get();
    ASSERT_NE(window, nullptr);
    g_watchedLogging = nullptr;

    Open(RepositoryBuilder().Items(3).Dangling({2}).Build());
    g_watchedLog = log.Get();
    g_eventsAtDispatch.clear();
    PostMessageW(window, WM_APP, 0, 0);
    EXPECT_EQ(Execute(), rcSuccess);
    EXPECT_THAT(g_eventsAtDispatch, ElementsAre(2u));  // after the total and step 1, before any item

    // A message that arrives during the walk waits for the walk's end: no yield per item.
    Open(RepositoryBuilder().Items(3).Dangling({2}).Build());
    g_watchedLog = log.Get();
    g_eventsAtDispatch.clear();
    // Event 3 is sent after the yield at the walk's start, so the message misses that one. A yield
    // for each item would dispatch it with fewer than six events taken.
    log->OnEvent([window](const std::vector<LoggedEvent>& events) {
        if (events.size() == 3) PostMessageW(window, WM_APP, 0, 0);  // after the step of item 1
    });
    EXPECT_EQ(Execute(), rcSuccess);
    // 3 with 5, 2 with 1 .. 4 and the problem of item 2: the walk's end, before the last step.
    EXPECT_THAT(g_eventsAtDispatch, ElementsAre(6u));
}

// A scan that ends on a failure still yields where it would have: the walk before its
// Leave line, the scan before its own, whether the failure was raised or reported.
TEST_F(ScanTest, AScanEndingOnAFailureStillYieldsBeforeEachLeaveLine) {
    WatchedWindow window;
    ASSERT_NE(window.get(), nullptr);
    struct Case {
        const char* label;
        std::function<void()> fail;
        size_t postAtEvent;  // 0: before the scan, else once this many events were taken
        const wchar_t* leavingProcedure;  // whose Leave line follows the dispatch
        bool errorLineBefore;             // the dispatch comes right after an "Error found: " line
    };
    // Two sound items give a total, step 1, and the steps of items 1 and 2 as events 3 and 4. A
    // message posted at event 3 has missed the yield at the walk's start, so the next is the
    // walk's end. The first two cases fail before any walk, so a message posted beforehand waits
    // for the outer procedure. A refused event is reported as a result and traces no error line; a
    // failed read is raised and does.
    const Case cases[] = {
        {"the count cannot be read", [this] { repository->faults().Fail(L"Holder.Count"); }, 0,
         L"TestSystemDimension", true},
        {"the log refuses the total", [this] { log->RefuseEvent(1); }, 0, L"TestSystemDimension", false},
        {"the log refuses the step of item 2", [this] { log->RefuseEvent(4); }, 3,
         L"CheckObjRefAsItemInTargetObj", false},
        {"the Info of item 2 cannot be read",
         [this] { repository->faults().Fail(L"Item.Info").On(repository->ItemScope(2)); }, 3,
         L"CheckObjRefAsItemInTargetObj", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        logging().clear();
        Open(RepositoryBuilder().Items(2).Build());
        g_watchedLog = log.Get();
        g_watchedLogging = &logging();
        g_eventsAtDispatch.clear();
        g_linesAtDispatch.clear();
        // Run after Open, because the functions reach the repository and the log through the
        // fixture and Open has just replaced both.
        c.fail();
        if (c.postAtEvent == 0) window.Post();
        else log->OnEvent([&](const std::vector<LoggedEvent>& events) { if (events.size() == c.postAtEvent) window.Post(); });

        EXPECT_EQ(Execute(), rcFailure);
        ASSERT_EQ(g_linesAtDispatch.size(), 1u) << "one dispatch, at the first yield after the message came";
        const std::vector<std::wstring> lines = traceLines();
        // The number of lines written at the dispatch is also the index of the next one: with 4
        // written, lines[3] came just before the dispatch and lines[4] just after. The two checks
        // that follow keep both indexes in range.
        const size_t written = g_linesAtDispatch[0];
        ASSERT_LT(written, lines.size());
        ASSERT_GT(written, 0u);
        EXPECT_EQ(lines[written], Leave(kTestLabel, c.leavingProcedure));
        EXPECT_EQ(lines[written - 1].rfind(L"Error found: ", 0) == 0, c.errorLineBefore) << Narrow(lines[written - 1]);
    }
    g_watchedLogging = nullptr;
}

// The host's quit request survives the scan's yields: taken out of the queue, it is put
// back, and the scan goes on to its end.
TEST_F(ScanTest, AQuitRequestWaitingDuringTheScanIsLeftForTheHost) {
    WatchedWindow window;
    ASSERT_NE(window.get(), nullptr);
    Open(RepositoryBuilder().Items(3).Dangling({2}).Build());
    g_watchedLog = log.Get();
    g_watchedLogging = nullptr;
    g_eventsAtDispatch.clear();
    window.Post();
    // The quit message is handed out only once the queue holds no other posted message, so the
    // WM_APP posted before it is dispatched first.
    PostQuitMessage(7);
    EXPECT_EQ(Execute(), rcSuccess);
    // The complete run: the total, five steps and one problem. The quit request cut nothing short.
    EXPECT_EQ(Events().size(), 7u);
    EXPECT_THAT(g_eventsAtDispatch, ElementsAre(2u));  // what came before the request was dispatched

    MSG message = {};
    // PeekMessage returns true for a quit message too, so it can be taken out and examined, with
    // the exit code 7 intact. Removing it also keeps it from later tests on this thread.
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(message.wParam, 7u);
    // The scan yields more than once, and putting the request back each time must not leave a
    // second one behind.
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) << "the request is there once";
}

}  // namespace
}  // namespace plov::testing

// Reference removal: the kind table, the column walk, the save, the stale-position guard
// and the failure text, through the fix's default interface.
#include "com_fixture.h"
#include "invalid_reference_fix.h"
#include "live_standins.h"
#include "recording_object.h"
#include "reference_removal.h"

#include <gmock/gmock.h>

namespace plov::testing {
namespace {

using platform::CallLog;
using platform::RecordedCall;
using platform::RecordingObject;
using platform::RecordingObjectSource;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Label the fix puts first in its trace lines. The expected Enter and Leave lines are built from
// it, so a change in the fix's label has to be made here too.
constexpr const wchar_t* kFixLabel = L"cObjectNotInSchema_Fix";

// DECIMAL overlays the whole VARIANT, and its leading reserved word shares storage with the type.
// The type is set first, and the rows built here rely on the conversion leaving that word alone.
Variant Decimal(long value) {
    Variant number;
    V_VT(number.ptr()) = VT_DECIMAL;
    VarDecFromI4(value, &V_DECIMAL(number.ptr()));
    return number;
}

// A currency is a 64-bit integer scaled by 10000, so 15 is held as 150000. A reader of the kind
// that took the raw integer would miss the table's entry for 15.
Variant Currency(long value) {
    Variant number;
    V_VT(number.ptr()) = VT_CY;
    VarCyFromI4(value, &V_CY(number.ptr()));
    return number;
}

// VARIANT_TRUE is -1, the same number as the kind that goes by the reference's name. That makes a
// true Boolean a useful probe for unwanted conversion to a number.
Variant Boolean(bool value) {
    Variant flag;
    V_VT(flag.ptr()) = VT_BOOL;
    V_BOOL(flag.ptr()) = value ? VARIANT_TRUE : VARIANT_FALSE;
    return flag;
}

// VT_NULL is a different type from the VT_EMPTY of a default Variant, so the kind table is tried
// with both.
Variant Null() {
    Variant null;
    V_VT(null.ptr()) = VT_NULL;
    return null;
}

// Binds a fix to a recording object source and drives it through its interface. The live check is
// declared before the COM pointers: members are destroyed in reverse order, so its destructor runs
// after the fixture's own references are gone.
class RemovalTest : public TracedTest {
    LiveStandInCheck m_liveCheck;

protected:
    void SetUp() override {
        TracedTest::SetUp();
        // One log is shared by the source and the holders, so calls on different objects land in a
        // single list and their order can be compared. It has to exist before the source is made.
        log = std::make_shared<std::vector<RecordedCall>>();
        source = MakeObject<RecordingObjectSource>(log);
        saveObject = MakeObject<RecordingObject>();
        fix = MakeObject<cInvalidReference_Fix>();
        // The property takes the address of an interface pointer, hence the local variable of
        // exactly that type.
        ObjectSource* objectSource = source.Get();
        ASSERT_EQ(fix->putref_g_oObjectSource(&objectSource), S_OK);
    }

    // A holder answering the members of the kind table's actions, without Item.
    ComPtr<RecordingObject> PlainHolder() {
        // Leaving out Item means the position guard cannot look at the element, so the removal
        // goes ahead and the log holds just the action and the save.
        return MakeObject<RecordingObject>(
            std::vector<std::wstring>{L"Remove", L"ClearExpression", L"Dimension", L"Column", L"DbTable",
                                      L"TableSource", L"DBRole", L"Guide", L"PrimaryDBRole", L"SystemDimension"},
            log);
    }

    // Runs one removal on the bound fix and returns its result code. The call itself must give
    // S_OK even when the removal fails, because the outcome travels in the last argument. Kind and
    // index are taken by value since the interface wants writable pointers to them.
    ResultCode Remove(const std::wstring& name, Variant kind, const Variant& target, Variant index) {
        Bstr referenceName(name);
        Variant targetCopy = target;
        ObjectInfo* saveInfo = saveObject.Get();
        ResultCode result = static_cast<ResultCode>(0);
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_EQ(fix->RemoveInvalidReference(referenceName.inout(), kind.ptr(), targetCopy.ptr(), &saveInfo,
                                              index.ptr(), &result),
                  S_OK);
        return result;
    }

    // Gives the names in call order across the objects sharing the log, so comparing with a full
    // list also proves that nothing else was recorded.
    std::vector<std::wstring> Members() const {
        std::vector<std::wstring> names;
        for (const RecordedCall& call : *log) names.push_back(call.member);
        return names;
    }

    size_t Saves() const {
        size_t saves = 0;
        // The comparison adds 1 for a save and 0 for another call.
        for (const RecordedCall& call : *log) saves += call.member == L"ObjectSource.SaveObject";
        return saves;
    }

    // The complete trace of a call that wrote no error line. Comparing against it therefore checks
    // the absence of an error line as well.
    std::vector<std::wstring> EnterLeave(const std::wstring& procedure) const {
        return {EnterLine(kFixLabel, procedure), LeaveLine(kFixLabel, procedure)};
    }

    // Shared by pointer with the recording objects, so tests empty it in place with clear()
    // instead of replacing it, which would leave the source writing to the old list.
    CallLog log;
    ComPtr<RecordingObjectSource> source;
    ComPtr<RecordingObject> saveObject;
    ComPtr<cInvalidReference_Fix> fix;
};

// One row of the kind table: the kind and reference name going in, the result and the calls
// expected out. An empty call list means the holder must not be touched and nothing saved.
struct KindCase {
    const char* label;
    Variant kind;
    std::wstring name;
    ResultCode result;
    std::vector<std::wstring> calls;  // on the holder, then the save
    // Looked at only when calls are expected, so the rejected rows simply give 0.
    WORD invokeKind;                  // of the holder's call
};

// Each row runs against a fresh holder with index 3. The result, the exact calls, the way the
// holder was invoked and the arguments are all compared.
TEST_F(RemovalTest, TheKindTableChoosesTheAction) {
    const std::vector<std::wstring> remove = {L"Remove", L"ObjectSource.SaveObject"};
    // Clearing a reference is a put of Nothing to the named property, followed by the save.
    auto clear = [](const wchar_t* property) { return std::vector<std::wstring>{property, L"ObjectSource.SaveObject"}; };
    // Methods are invoked with both flags together, while the clearing puts use PROPERTYPUTREF
    // alone. The recorded flags are compared for equality, so an additional flag would fail the
    // row.
    const WORD method = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
    const WORD putRef = DISPATCH_PROPERTYPUTREF;
    // The variant holds only the address of this variable, which therefore has to outlive it.
    long byRefTwelve = 12;
    Variant twelveByRef;
    V_VT(twelveByRef.ptr()) = VT_I4 | VT_BYREF;
    V_I4REF(twelveByRef.ptr()) = &byRefTwelve;
    ComPtr<RecordingObject> objectKind = MakeObject<RecordingObject>();

    // Numbers match by value whatever their type, so 21 works as VT_I2, VT_R8 or VT_DECIMAL, but
    // 12.5 is not rounded to 12. Text matches exactly, including case, and "12" is not converted
    // to a number. Kind -1 needs one of three exact names, and a true Boolean is refused although
    // it is stored as -1. Kind 26 with "dbcolumn" in lower case takes the plain put to Column, not
    // the column walk.
    const KindCase cases[] = {
        {"21 as VT_I2", Variant(short{21}), L"Attribute", rcSuccess, remove, method},
        {"21 as VT_I4", Variant(21L), L"Attribute", rcSuccess, remove, method},
        {"21 as VT_R8", Variant(21.0), L"Attribute", rcSuccess, remove, method},
        {"21 as VT_DECIMAL", Decimal(21), L"Attribute", rcSuccess, remove, method},
        {"AttributeInfo", Variant(L"AttributeInfo"), L"Attribute", rcSuccess, remove, method},
        {"Table Partition passes over 21", Variant(L"Table Partition"), L"Attribute", rcSuccess, remove, method},
        {"IQRTNODE", Variant(L"IQRTNODE"), L"Attribute", rcSuccess, remove, method},
        {"IQRTExpression", Variant(L"IQRTExpression"), L"Attribute", rcSuccess,
         {L"ClearExpression", L"ObjectSource.SaveObject"}, method},
        {"15 as VT_CY", Currency(15), L"Attribute", rcSuccess, remove, method},
        {"12 as VT_R8", Variant(12.0), L"Attribute", rcSuccess, remove, method},
        {"12 by reference", twelveByRef, L"Attribute", rcSuccess, remove, method},
        {"14", Variant(14L), L"Attribute", rcSuccess, clear(L"Dimension"), putRef},
        {"26 with another name", Variant(26L), L"Attribute", rcSuccess, clear(L"Column"), putRef},
        {"26 with the prefix in other case", Variant(short{26}), L"dbcolumn ID: C1", rcSuccess, clear(L"Column"), putRef},
        {"53", Variant(53L), L"Attribute", rcSuccess, clear(L"DbTable"), putRef},
        {"54", Variant(54.0), L"Attribute", rcSuccess, clear(L"TableSource"), putRef},
        {"29", Decimal(29), L"Attribute", rcSuccess, clear(L"DBRole"), putRef},
        {"-1 Guide", Variant(-1L), L"Guide", rcSuccess, clear(L"Guide"), putRef},
        {"-1 PrimaryDBRole", Variant(short{-1}), L"PrimaryDBRole", rcSuccess, clear(L"PrimaryDBRole"), putRef},
        {"-1 SystemDimension", Variant(-1.0), L"SystemDimension", rcSuccess, clear(L"SystemDimension"), putRef},
        {"-1 guide", Variant(-1L), L"guide", rcFailure, {}, 0},
        {"-1 another name", Variant(-1L), L"Attribute", rcFailure, {}, 0},
        {"7", Variant(7L), L"Attribute", rcFailure, {}, 0},
        {"12.5", Variant(12.5), L"Attribute", rcFailure, {}, 0},
        {"text of another case", Variant(L"attributeinfo"), L"Attribute", rcFailure, {}, 0},
        {"text spelling a number", Variant(L"12"), L"Attribute", rcFailure, {}, 0},
        {"empty", Variant(), L"Attribute", rcFailure, {}, 0},
        {"null", Null(), L"Attribute", rcFailure, {}, 0},
        {"Boolean", Boolean(true), L"Guide", rcFailure, {}, 0},
        {"object", Variant(objectKind->dispatch()), L"Attribute", rcFailure, {}, 0},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Log and trace are emptied for each row, since the comparisons below are against complete
        // lists.
        log->clear();
        logging().clear();
        ComPtr<RecordingObject> holder = PlainHolder();
        EXPECT_EQ(Remove(c.name, c.kind, Variant(holder->dispatch()), Variant(3L)), c.result);
        EXPECT_EQ(Members(), c.calls);
        // A rejected row leaves the log empty, and front() on an empty vector is undefined.
        if (!c.calls.empty()) {
            const RecordedCall& call = log->front();
            EXPECT_EQ(call.kind, c.invokeKind);
            // ClearExpression takes no argument; Remove takes the index and a put takes the new
            // value. The count is asserted before arguments[0] is read.
            ASSERT_EQ(call.arguments.size(), c.calls[0] == L"ClearExpression" ? 0u : 1u);
            if (c.calls[0] == L"Remove") {
                EXPECT_EQ(call.arguments[0].vt, VT_I4);
                EXPECT_EQ(V_I4(&call.arguments[0].value.get()), 3);
            } else if (!call.arguments.empty()) {
                // The property is set to a null object pointer of type VT_DISPATCH, not to an
                // empty variant.
                EXPECT_EQ(call.arguments[0].vt, VT_DISPATCH);
                EXPECT_EQ(V_DISPATCH(&call.arguments[0].value.get()), nullptr);
            }
        }
        // Holds for the rejected rows too: an unknown kind gives rcFailure without an error line,
        // unlike a failing save, which gives the same code with one.
        EXPECT_EQ(traceLines(), EnterLeave(L"RemoveInvalidReference"));
    }
}

// When the action itself fails, the result is rcProblem and the save is skipped, so a holder that
// was not changed is not written back. The failure is swallowed without an error line.
TEST_F(RemovalTest, AFailingActionGivesTwoAndSavesNothing) {
    struct Case {
        const char* label;
        Variant kind;
        std::wstring name;
        bool targetIsObject;
        const wchar_t* failingMember;
    };
    // A null failingMember leaves the holder working. Those two rows fail for another reason: the
    // holder made below does not know Guide, or the target is text with no object to call.
    const Case cases[] = {
        {"Remove fails", Variant(12L), L"Attribute", true, L"Remove"},
        {"ClearExpression fails", Variant(L"IQRTExpression"), L"Attribute", true, L"ClearExpression"},
        {"the put fails", Variant(14L), L"Attribute", true, L"Dimension"},
        {"the holder lacks the member", Variant(-1L), L"Guide", true, nullptr},
        {"the target is not an object", Variant(12L), L"Attribute", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        log->clear();
        logging().clear();
        ComPtr<RecordingObject> holder = MakeObject<RecordingObject>(
            std::vector<std::wstring>{L"Remove", L"ClearExpression", L"Dimension"}, log);
        if (c.failingMember) holder->FailAt(c.failingMember, E_ACCESSDENIED);
        Variant target = c.targetIsObject ? Variant(holder->dispatch()) : Variant(L"not an object");
        EXPECT_EQ(Remove(c.name, c.kind, target, Variant(3L)), rcProblem);
        EXPECT_EQ(Saves(), 0u);
        EXPECT_EQ(traceLines(), EnterLeave(L"RemoveInvalidReference"));
        // The pending failure belongs to the thread and GetErrorMsg builds its text from it, so
        // one left behind would turn up in a later, unrelated message.
        EXPECT_FALSE(CurrentThread().pendingFailure.pending());
    }
}

TEST_F(RemovalTest, TheSaveGetsItsSevenArguments) {
    ComPtr<RecordingObject> returned = MakeObject<RecordingObject>();
    // The source hands this object back from the save, which lets the end of the test count
    // references on it.
    source->SetSavedResult(returned);
    ComPtr<RecordingObject> holder = PlainHolder();
    EXPECT_EQ(Remove(L"Attribute", Variant(12L), Variant(holder->dispatch()), Variant(3L)), rcSuccess);
    ASSERT_EQ(Members(), (std::vector<std::wstring>{L"Remove", L"ObjectSource.SaveObject"}));
    const std::vector<platform::RecordedArgument>& args = log->back().arguments;
    ASSERT_EQ(args.size(), 7u);
    // COM guarantees equal pointers for one object only when IUnknown is asked for through
    // QueryInterface. Both sides are therefore brought to that identity before they are compared.
    ComPtr<IUnknown> saveIdentity;
    saveObject->QueryInterface(IID_PPV_ARGS(&saveIdentity));
    ComPtr<IUnknown> passedIdentity;
    V_UNKNOWN(&args[0].value.get())->QueryInterface(IID_PPV_ARGS(&passedIdentity));
    EXPECT_EQ(passedIdentity.Get(), saveIdentity.Get());
    EXPECT_EQ(V_UNKNOWN(&args[1].value.get()), nullptr);
    EXPECT_EQ(V_I4(&args[2].value.get()), 0x1000000);
    EXPECT_EQ(V_UNKNOWN(&args[3].value.get()), nullptr);
    EXPECT_EQ(V_I4(&args[4].value.get()), 0);
    EXPECT_EQ(V_I4(&args[5].value.get()), 0);
    // The seventh argument is the slot for the returned object and must be null on entry.
    EXPECT_EQ(V_UNKNOWN(&args[6].value.get()), nullptr);
    // What came back through the last argument was released.
    returned->AddRef();
    // The AddRef and Release pair only reads the count: with two holders it goes to 3 and back to
    // 2. A reference kept by the fix would make this 3.
    EXPECT_EQ(returned->Release(), 2u);  // the test's reference and the source's
}

// The save runs after the action and nothing is undone when it fails: Remove stays in the log with
// no call to reverse it, so the holder in memory differs from what is stored.
TEST_F(RemovalTest, AFailingSaveGivesThreeWithOneErrorLineAndKeepsTheChange) {
    source->FailSave(E_ACCESSDENIED, L"The repository is read-only");
    ComPtr<RecordingObject> holder = PlainHolder();
    EXPECT_EQ(Remove(L"Attribute", Variant(12L), Variant(holder->dispatch()), Variant(3L)), rcFailure);
    EXPECT_EQ(Members(), (std::vector<std::wstring>{L"Remove", L"ObjectSource.SaveObject"}));
    // The number is written as a signed decimal, so E_ACCESSDENIED, 0x80070005, reads -2147024891.
    // The line ends in a space after the description.
    EXPECT_THAT(traceLines(), ElementsAre(EnterLine(kFixLabel, L"RemoveInvalidReference"),
                                          L"Error found: " + std::to_wstring(static_cast<long>(E_ACCESSDENIED)) +
                                              L" The repository is read-only ",
                                          LeaveLine(kFixLabel, L"RemoveInvalidReference")));
}

// The source is needed only at the save, so a fix that was not given one still changes the holder
// before it reports failure.
TEST_F(RemovalTest, WithoutAnObjectSourceTheActionRunsAndTheSaveFails) {
    ComPtr<cInvalidReference_Fix> unbound = MakeObject<cInvalidReference_Fix>();
    ComPtr<RecordingObject> holder = PlainHolder();
    Bstr name(L"Attribute");
    Variant kind(12L), target(holder->dispatch()), index(3L);
    ObjectInfo* saveInfo = saveObject.Get();
    // Starts as success, so the rcFailure expected below must have been written by the call.
    ResultCode result = rcSuccess;
    ASSERT_EQ(unbound->RemoveInvalidReference(name.inout(), kind.ptr(), target.ptr(), &saveInfo, index.ptr(), &result),
              S_OK);
    EXPECT_EQ(result, rcFailure);
    EXPECT_EQ(Members(), std::vector<std::wstring>{L"Remove"});
    // Asserted first because the next check indexes the second line.
    ASSERT_EQ(traceLines().size(), 3u);
    EXPECT_EQ(traceLines()[1], L"Error found: " + std::to_wstring(static_cast<long>(kErrObjectNotSet)) +
                                   L" The fix has no object source to save with ");
}

// Covers kind 26 with a name starting "DBColumn ID: ". There the index argument carries a
// reference object, and the column to remove is found by comparing IDs.
class ColumnWalkTest : public RemovalTest {
protected:
    // A holder of columns with the IDs given, and the reference object naming one column.
    void Arrange(std::vector<std::wstring> columnIds, const std::wstring& referencedId) {
        holder = MakeObject<RecordingObject>(std::vector<std::wstring>{L"Count", L"Item", L"Remove"}, log);
        std::vector<Variant> items;
        for (const std::wstring& id : columnIds) {
            // The columns and their infos are made without the log, so the Info and ID entries
            // that tests expect come from the reference object alone.
            ComPtr<RecordingObject> info = MakeObject<RecordingObject>();
            info->SetId(id);
            ComPtr<RecordingObject> column = MakeObject<RecordingObject>();
            column->SetColumnInfo(info);
            items.emplace_back(column->dispatch());
        }
        holder->SetItems(std::move(items));
        // The reference answers Info with an object that answers ID. Both record their calls,
        // which shows how often the walk reads the referenced ID.
        ComPtr<RecordingObject> referenceInfo = MakeObject<RecordingObject>(std::vector<std::wstring>{L"ID"}, log);
        referenceInfo->SetResult(L"ID", Variant(referencedId.c_str()));
        reference = MakeObject<RecordingObject>(std::vector<std::wstring>{L"Info"}, log);
        reference->SetResult(L"Info", Variant(referenceInfo->dispatch()));
    }

    ComPtr<RecordingObject> holder;
    ComPtr<RecordingObject> reference;
};

// The walk compares C1 at position 1, matches C2 at position 2 and stops there. Remove gets 2, and
// the second C2 stays, leaving two columns. The reference's Info and ID are read again for every
// column visited.
TEST_F(ColumnWalkTest, RemovesTheFirstColumnWithTheReferencedId) {
    Arrange({L"C1", L"C2", L"C2"}, L"C2");
    EXPECT_EQ(Remove(L"DBColumn ID: C2", Variant(26L), Variant(holder->dispatch()), Variant(reference->dispatch())),
              rcSuccess);
    EXPECT_EQ(Members(), (std::vector<std::wstring>{L"Count", L"Item", L"Info", L"ID", L"Item", L"Info", L"ID",
                                                    L"Remove", L"ObjectSource.SaveObject"}));
    // In the call list above, entry 1 is the first Item and entry 7 the Remove. Item receives the
    // position by reference, Remove receives it by value.
    const RecordedCall& item = (*log)[1];
    EXPECT_EQ(item.arguments.at(0).vt, VT_I4 | VT_BYREF);
    const RecordedCall& remove = (*log)[7];
    EXPECT_EQ(remove.arguments.at(0).vt, VT_I4);
    EXPECT_EQ(V_I4(&remove.arguments.at(0).value.get()), 2);
    EXPECT_EQ(holder->itemCount(), 2u);
}

// The ID comes from the reference object, not from the name: the name says C1 and a column C1
// exists, yet the reference's "c1" matches nothing. The result is still success, and the save
// runs.
TEST_F(ColumnWalkTest, NoMatchingColumnSavesWithNothingRemoved) {
    Arrange({L"C1", L"C3"}, L"c1");  // IDs compare exactly
    EXPECT_EQ(Remove(L"DBColumn ID: C1", Variant(26L), Variant(holder->dispatch()), Variant(reference->dispatch())),
              rcSuccess);
    EXPECT_EQ(Members(), (std::vector<std::wstring>{L"Count", L"Item", L"Info", L"ID", L"Item", L"Info", L"ID",
                                                    L"ObjectSource.SaveObject"}));
}

// An error part way through ends the walk with rcProblem. The exact call lists show that neither
// Remove nor a save follows.
TEST_F(ColumnWalkTest, AFailingStepEndsTheWalkWithTwo) {
    struct Case {
        const char* label;
        const wchar_t* failingMember;  // on the holder
        bool indexIsNumber;
        std::vector<std::wstring> calls;
    };
    // In the last row the item is fetched before the reference is read, so the number standing
    // where an object is needed shows up only after Item.
    const Case cases[] = {
        {"the count", L"Count", false, {L"Count"}},
        {"an item", L"Item", false, {L"Count", L"Item"}},
        {"a number instead of the reference", nullptr, true, {L"Count", L"Item"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        log->clear();
        Arrange({L"C1"}, L"C1");
        if (c.failingMember) holder->FailAt(c.failingMember);
        Variant index = c.indexIsNumber ? Variant(1L) : Variant(reference->dispatch());
        EXPECT_EQ(Remove(L"DBColumn ID: C1", Variant(26L), Variant(holder->dispatch()), index), rcProblem);
        EXPECT_EQ(Members(), c.calls);
        EXPECT_EQ(holder->itemCount(), 1u);
    }
}

// Covers the look taken before removing by position. A position found in an earlier scan may since
// have moved to another item, so the item's Info is asked whether it still dangles.
class StalePositionTest : public RemovalTest {
protected:
    // A holder whose items refer to objects that resolve (true) or dangle (false).
    ComPtr<RecordingObject> HolderOf(std::vector<bool> resolving) {
        ComPtr<RecordingObject> holder =
            MakeObject<RecordingObject>(std::vector<std::wstring>{L"Item", L"Remove"}, log);
        std::vector<Variant> items;
        for (bool resolves : resolving) {
            ComPtr<RecordingObject> info = MakeObject<RecordingObject>();
            info->SetResolves(resolves);
            // Items are made without the log, so only the holder's own calls appear in the lists.
            ComPtr<RecordingObject> item = MakeObject<RecordingObject>(std::vector<std::wstring>{L"Info"});
            item->SetResult(L"Info", Variant(info->dispatch()));
            items.emplace_back(item->dispatch());
        }
        holder->SetItems(std::move(items));
        return holder;
    }
};

// Positions count from 1, so 2 is the dangling middle item. Item comes before Remove in the log
// because the guard looks first.
TEST_F(StalePositionTest, ADanglingItemAtThePositionIsRemoved) {
    ComPtr<RecordingObject> holder = HolderOf({true, false, true});
    EXPECT_EQ(Remove(L"Attribute", Variant(12L), Variant(holder->dispatch()), Variant(2L)), rcSuccess);
    EXPECT_EQ(Members(), (std::vector<std::wstring>{L"Item", L"Remove", L"ObjectSource.SaveObject"}));
    EXPECT_EQ((*log)[0].arguments.at(0).vt, VT_I4 | VT_BYREF);
    EXPECT_EQ(holder->itemCount(), 2u);
}

// Position 3 resolves, so the guard stops after Item with rcProblem: no Remove, no save and no
// error line.
TEST_F(StalePositionTest, ASoundItemAtThePositionIsKeptAndNothingSaved) {
    ComPtr<RecordingObject> holder = HolderOf({true, false, true});
    EXPECT_EQ(Remove(L"Attribute", Variant(12L), Variant(holder->dispatch()), Variant(3L)), rcProblem);
    EXPECT_EQ(Members(), std::vector<std::wstring>{L"Item"});
    EXPECT_EQ(holder->itemCount(), 3u);
    EXPECT_EQ(traceLines(), EnterLeave(L"RemoveInvalidReference"));
}

TEST_F(StalePositionTest, TwoFixesOfOneScanInEitherOrderRemoveNoSoundItem) {
    // Items 2 and 4 dangle. Lower position first: the second fix finds a sound item at 4.
    ComPtr<RecordingObject> holder = HolderOf({true, false, true, false, true});
    EXPECT_EQ(Remove(L"Attribute", Variant(12L), Variant(holder->dispatch()), Variant(2L)), rcSuccess);
    // Removing item 2 moves the others down, so position 4 now holds the former item 5, which is
    // sound. The former item 4 still dangles, at position 3, until a new scan finds it.
    EXPECT_EQ(Remove(L"Attribute", Variant(12L), Variant(holder->dispatch()), Variant(4L)), rcProblem);
    EXPECT_EQ(holder->itemCount(), 4u);
    EXPECT_EQ(Saves(), 1u);

    log->clear();
    holder = HolderOf({true, false, true, false, true});
    // Working from the higher position down leaves position 2 where it was, so both fixes succeed
    // and five items become three, with one save each.
    EXPECT_EQ(Remove(L"Attribute", Variant(12L), Variant(holder->dispatch()), Variant(4L)), rcSuccess);
    EXPECT_EQ(Remove(L"Attribute", Variant(12L), Variant(holder->dispatch()), Variant(2L)), rcSuccess);
    EXPECT_EQ(holder->itemCount(), 3u);
    EXPECT_EQ(Saves(), 2u);
}

// Calls the removal step directly, because the fix turns this failure into a bare rcProblem and
// its text cannot be seen through the interface.
TEST_F(StalePositionTest, TheFailureSaysTheHolderMustBeScannedAgain) {
    ComPtr<RecordingObject> holder = HolderOf({true});
    try {
        // The temporary variants live until the end of the full expression, so the pointers taken
        // from them stay valid during the call.
        PerformRemoval({RemovalAction::Kind::RemoveAtIndex}, Variant(holder->dispatch()).get(), Variant(1L).get());
        FAIL() << "no failure raised";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.number(), kErrStalePosition);
        EXPECT_EQ(failure.description(),
                  L"The item at position 1 now refers to a valid object; scan the holder again before removing");
    }
}

// The guard refuses only when it has found the item sound. If it cannot tell, the removal and the
// save run as they would without it.
TEST_F(StalePositionTest, WithoutTheMeansToLookTheRemovalGoesAhead) {
    // The look at the item cannot be made: it has no Info, or its Info is no ObjectInfo.
    ComPtr<RecordingObject> bareItem = MakeObject<RecordingObject>(std::vector<std::wstring>{});
    ComPtr<RecordingObject> otherInfo = MakeObject<RecordingObject>();
    otherInfo->SetResolves(true);  // were it asked, it would say the item is sound
    otherInfo->SetOffersObjectInfo(false);
    ComPtr<RecordingObject> itemWithOtherInfo = MakeObject<RecordingObject>(std::vector<std::wstring>{L"Info"});
    itemWithOtherInfo->SetResult(L"Info", Variant(otherInfo->dispatch()));
    for (RecordingObject* item : {bareItem.Get(), itemWithOtherInfo.Get()}) {
        SCOPED_TRACE(item == bareItem.Get() ? "no Info" : "an Info that is no ObjectInfo");
        log->clear();
        ComPtr<RecordingObject> holder = MakeObject<RecordingObject>(std::vector<std::wstring>{L"Item", L"Remove"}, log);
        holder->SetItems({Variant(item->dispatch())});
        EXPECT_EQ(Remove(L"Attribute", Variant(12L), Variant(holder->dispatch()), Variant(1L)), rcSuccess);
        EXPECT_EQ(holder->itemCount(), 0u);
        EXPECT_EQ(Saves(), 1u);
    }
}

class ErrorMessageTest : public RemovalTest {
protected:
    // A null message passes a null pointer instead of the address of an empty string, so the two
    // forms can be told apart in the tests.
    std::wstring ErrorMsg(const wchar_t* message) {
        Bstr text = message ? Bstr(message) : Bstr();
        Bstr result;
        EXPECT_EQ(fix->GetErrorMsg(message ? text.inout() : nullptr, result.out()), S_OK);
        return result.str();
    }
};

TEST_F(ErrorMessageTest, WithoutAPendingFailureTheMessageComesBackUnchanged) {
    EXPECT_EQ(ErrorMsg(nullptr), L"");
    EXPECT_EQ(ErrorMsg(L""), L"");
    EXPECT_EQ(ErrorMsg(L"Removal: "), L"Removal: ");
    EXPECT_EQ(traceLines().front(), EnterLine(kFixLabel, L"GetErrorMsg"));
    // Three calls with an Enter and a Leave line each.
    EXPECT_EQ(traceLines().size(), 6u);
}

// The message is put straight in front of the text with no separator, and a null one counts as
// empty. The number is shown as unsigned 32-bit hexadecimal without leading zeros: 438 gives 0x1B6
// and -1 gives 0xFFFFFFFF.
TEST_F(ErrorMessageTest, APendingFailureIsWrittenInHexadecimal) {
    struct Case {
        long number;
        const wchar_t* message;
        std::wstring expected;
    };
    const Case cases[] = {
        {438, L"Removal: ", L"Removal: # 0x1B6 was generated by Holder\r\nNo such member"},
        {-1, L"", L"# 0xFFFFFFFF was generated by Holder\r\nNo such member"},
        {static_cast<long>(E_ACCESSDENIED), nullptr, L"# 0x80070005 was generated by Holder\r\nNo such member"},
    };
    for (const Case& c : cases) {
        CurrentThread().pendingFailure = Failure(c.number, L"Holder", L"No such member");
        EXPECT_EQ(ErrorMsg(c.message), c.expected);
    }
}

// Refusing the Enter line keeps the body from running, so neither the message nor the pending
// failure reaches the result. The number in the error line is E_FAIL, 0x80004005, as a signed
// decimal.
TEST_F(ErrorMessageTest, AFailingEnterLineGivesTheEmptyText) {
    logging().FailTraceCall(0);
    CurrentThread().pendingFailure = Failure(438, L"Holder", L"No such member");
    EXPECT_EQ(ErrorMsg(L"Removal: "), L"");
    ASSERT_EQ(traceLines().size(), 2u);
    EXPECT_EQ(traceLines()[0], L"Error found: -2147467259 Trace refused ");
}

// Trace call 0 is the Enter line and call 1 the Leave line. By then the removal and the save are
// done, but the result is left unwritten, so a failed HRESULT does not mean that nothing changed.
TEST_F(RemovalTest, AFailingLeaveLineEscapesAsAFailedCall) {
    logging().FailTraceCall(1, E_ACCESSDENIED);
    ComPtr<RecordingObject> holder = PlainHolder();
    Bstr name(L"Attribute");
    Variant kind(12L), target(holder->dispatch()), index(3L);
    ObjectInfo* saveInfo = saveObject.Get();
    ResultCode result = static_cast<ResultCode>(0);
    EXPECT_EQ(fix->RemoveInvalidReference(name.inout(), kind.ptr(), target.ptr(), &saveInfo, index.ptr(), &result),
              E_ACCESSDENIED);
    EXPECT_EQ(result, static_cast<ResultCode>(0));
    EXPECT_EQ(Saves(), 1u);
}

// Reading each property is traced like a method, under a label that includes the interface name.
TEST_F(RemovalTest, TheFixNamesItself) {
    Bstr name, description;
    ASSERT_EQ(fix->get_FixName(name.out()), S_OK);
    ASSERT_EQ(fix->get_FixDescription(description.out()), S_OK);
    EXPECT_EQ(name.str(), L"Remove Invalid Reference");
    EXPECT_EQ(description.str(), L"Remove the invalid reference to the missing attribute");
    EXPECT_THAT(traceLines(), ElementsAre(EnterLine(kFixLabel, L"Property Get IFix_FixName"),
                                          LeaveLine(kFixLabel, L"Property Get IFix_FixName"),
                                          EnterLine(kFixLabel, L"Property Get IFix_FixDescription"),
                                          LeaveLine(kFixLabel, L"Property Get IFix_FixDescription")));
}

}  // namespace
}  // namespace plov::testing

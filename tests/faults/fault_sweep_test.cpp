// One whole job as the host runs it, again and again with one outside call failing each
// time: the collection hands out the test, ITest.Execute scans a repository with sound and
// dangling items, then every record's default fix runs, highest position first. A clean run
// lists every call the plug-in makes on the stand-ins; then each call in turn fails (and,
// for a member that gives an object, gives none instead). Every run must end as the table
// below says for that call, keep the records found before the failure, never save after a
// failed removal, and leave no stand-in object alive.
#include "apartment_thread.h"
#include "automation_collection_standin.h"
#include "class_registration.h"
#include "host_collection.h"
#include "invalid_reference_fix.h"
#include "late_binding.h"
#include "live_standins.h"
#include "logging_service.h"
#include "messaging_service.h"
#include "metadata_standin.h"
#include "registry_standin.h"
#include "test_collection.h"
#include "test_error.h"
#include "test_log.h"
#include "test_registry.h"
#include "thread_state.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace plov::testing {
namespace {

using platform::FaultEffect;
using platform::FaultPlan;
using platform::PlannedCall;

// Four items; the 2nd and the 4th refer to objects that are gone. The scan walks only the
// system dimension, so an item of a column holder would add nothing the scan or the fix
// treat differently here.
platform::Repository Scenario() { return platform::RepositoryBuilder().Items(4).Dangling({2, 4}).Build(); }
const std::vector<long> kDanglingPositions = {2, 4};

std::wstring ItemName(long position) { return L"Attribute " + std::to_wstring(position); }
std::wstring ObjectIdAt(long position) { return L"OBJ-" + std::to_wstring(position); }

std::wstring RecordDescription(long position, const std::wstring& name) {
    return L"Invalid Reference: Error [function CheckObjRefAsItemInTargetObj()]: Schema.SystemDimension's item " +
           std::to_wstring(position) + L" (" + name + L") refers to an invalid Attribute.";
}

// The stand-ins that plan and count calls, each under a name of its own.
enum class Seam { Repository, Host, Logging };
const char* SeamName(Seam seam) {
    switch (seam) {
    case Seam::Repository: return "repository";
    case Seam::Host: return "host";
    default: return "logging";
    }
}

struct FaultCase {
    Seam seam;
    std::wstring member;
    size_t call;  // counted from 1 over the member's calls in the whole job
    FaultEffect effect;
};

std::string Describe(const FaultCase& fault) {
    std::ostringstream text;
    text << SeamName(fault.seam) << " " << Narrow(fault.member) << " call " << fault.call
         << (fault.effect == FaultEffect::Fail ? " fails" : " gives nothing");
    return text.str();
}

// Phases of the job: the collection, the scan, then the fixes in the order they run.
constexpr size_t kCollectionPhase = 0;
constexpr size_t kScanPhase = 1;
constexpr size_t kFirstFixPhase = 2;

struct SeamCall {
    Seam seam;
    PlannedCall call;
    size_t phase = 0;
};

struct FixRun {
    long position = 0;
    HRESULT hr = S_OK;
    ResultCode result = static_cast<ResultCode>(0);
    bool removed = false;
    bool saved = false;
};

struct RecordSeen {
    long position = 0;
    std::wstring description;
    size_t relatedObjects = 0;
    bool fixesSet = false;  // Fix and DefaultFix are one object, filed once in Fixes
};

struct Outcome {
    bool collection = false;  // the collection handed out a collection, empty or not
    bool test = false;
    HRESULT executeHr = S_OK;
    ResultCode scan = static_cast<ResultCode>(0);
    std::vector<RecordSeen> records;
    std::vector<FixRun> fixes;
    std::vector<SeamCall> calls;          // every counted call, in the order made
    std::vector<std::wstring> traceLines;  // what the logging service received
    std::vector<platform::TraceCall> traceCalls;
    std::wstring liveAfter;               // stand-ins alive once the job's thread ended
};

std::vector<long> PositionsOf(const std::vector<RecordSeen>& records) {
    std::vector<long> positions;
    for (const RecordSeen& record : records) positions.push_back(record.position);
    return positions;
}

platform::TestErrorStandIn& RecordIn(const platform::HostCollectionStandIn::Entry& entry) {
    ComPtr<_cTestError> record;
    Check(DispatchOf(entry.item.get()).As(&record));
    return *static_cast<platform::TestErrorStandIn*>(record.Get());
}

// The whole job in a new apartment, so that every run starts from empty thread state.
Outcome RunJob(const std::vector<FaultCase>& faults) {
    Outcome outcome;
    RunInNewApartment([&] {
        auto host = std::make_shared<FaultPlan>();
        platform::ScopedClassObject collections(CLSID_cHostCollection, platform::HostCollectionStandIn::Creator(host));
        platform::ScopedClassObject records(CLSID_cTestError, platform::TestErrorStandIn::Creator(host));
        platform::ScopedClassObject serials(CLSID_Collection, platform::CollectionStandIn::Creator(host));
        platform::ScopedClassObject registry(CLSID_RegistryAccess, platform::RegistryAccessStandIn::Creator(host));
        platform::ScopedClassObject messaging(CLSID_MessagingService, [host](REFIID iid, void** object) {
            return MakeObject<platform::MessagingServiceStandIn>(host)->QueryInterface(iid, object);
        });
        ComPtr<platform::LoggingServiceStandIn> logging = MakeObject<platform::LoggingServiceStandIn>();
        CurrentThread().loggingService = logging;
        std::shared_ptr<platform::RepositoryStandIn> repository = platform::RepositoryStandIn::Make(Scenario());
        ComPtr<Session> session = repository->OpenSession();
        ComPtr<platform::TestLogStandIn> log = MakeObject<platform::TestLogStandIn>(host);
        ComPtr<platform::HostCollectionStandIn> found = MakeObject<platform::HostCollectionStandIn>(host, L"Found");

        const std::pair<Seam, FaultPlan*> plans[] = {
            {Seam::Repository, &repository->faults()}, {Seam::Host, host.get()}, {Seam::Logging, &logging->faults()}};
        for (auto& [seam, plan] : plans) {
            plan->Record(true);
            for (const FaultCase& fault : faults) {
                if (fault.seam != seam) continue;
                if (fault.effect == FaultEffect::Fail) plan->Fail(fault.member).AtCall(fault.call);
                else plan->GiveNothing(fault.member).AtCall(fault.call);
            }
        }
        std::vector<std::array<size_t, 3>> phaseEnds;  // per phase, the calls each plan had counted at its end
        auto endPhase = [&] {
            std::array<size_t, 3> ends{};
            for (size_t i = 0; i < 3; ++i) ends[i] = plans[i].second->recordedCalls().size();
            phaseEnds.push_back(ends);
        };

        // The host creates the collection and takes the test it hands out.
        ComPtr<ITest> test;
        {
            ComPtr<ITestCollection> collection;
            Check(CreateTestCollection(IID_PPV_ARGS(&collection)));
            Bstr serial(L"");
            ComPtr<HostCollection> tests;
            if (SUCCEEDED(collection->get_TestCollection(serial.get(), tests.GetAddressOf())) && tests) {
                outcome.collection = true;
                auto& handedOut = *static_cast<platform::HostCollectionStandIn*>(tests.Get());
                if (!handedOut.entries().empty()) DispatchOf(handedOut.entries()[0].item.get()).As(&test);
            }
        }
        endPhase();

        if (test) {
            outcome.test = true;
            HostCollection* foundArgument = found.Get();
            outcome.executeHr = test->Execute(session.Get(), log.Get(), &foundArgument, &outcome.scan);
        }
        test.Reset();
        endPhase();

        for (const auto& entry : found->entries()) {
            platform::TestErrorStandIn& record = RecordIn(entry);
            RecordSeen seen;
            seen.description = record.description();
            const auto& related = record.relatedObjects().entries();
            seen.relatedObjects = related.size();
            if (related.size() == 5) seen.position = ToLong(related[4].item.get());
            seen.fixesSet = record.fix() && record.fix() == record.defaultFix() && record.fixes().entries().size() == 1;
            outcome.records.push_back(seen);
        }

        // The host applies each record's default fix, highest position first, so that
        // every removal leaves the positions of the ones still to come.
        std::vector<size_t> order(outcome.records.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return outcome.records[a].position > outcome.records[b].position; });
        for (size_t index : order) {
            platform::TestErrorStandIn& record = RecordIn(found->entries()[index]);
            FixRun run;
            run.position = outcome.records[index].position;
            const size_t savesBefore = repository->saves().size();
            const size_t itemsBefore = repository->repository().systemDimension.items.size();
            HostCollection* related = static_cast<HostCollection*>(&record.relatedObjects());
            IFix* fix = record.defaultFix();
            if (fix) run.hr = fix->Execute(session.Get(), log.Get(), &related, &run.result);
            run.saved = repository->saves().size() > savesBefore;
            run.removed = repository->repository().systemDimension.items.size() < itemsBefore;
            outcome.fixes.push_back(run);
            endPhase();
        }

        for (size_t i = 0; i < 3; ++i) {
            const auto& recorded = plans[i].second->recordedCalls();
            for (size_t k = 0; k < recorded.size(); ++k) {
                size_t phase = 0;
                while (phase + 1 < phaseEnds.size() && k >= phaseEnds[phase][i]) ++phase;
                outcome.calls.push_back({plans[i].first, recorded[k], phase});
            }
        }
        std::sort(outcome.calls.begin(), outcome.calls.end(),
                  [](const SeamCall& a, const SeamCall& b) { return a.call.sequence < b.call.sequence; });
        outcome.traceLines = logging->lines();
        outcome.traceCalls = logging->calls();

        found.Reset();
        log.Reset();
        session.Reset();
        repository.reset();
        logging.Reset();
        CurrentThread().loggingService.Reset();
        CurrentThread().messagingService.Reset();
    });
    outcome.liveAfter = platform::DescribeLiveStandIns();
    return outcome;
}

// ---- What each failure is to lead to

struct FixExpected {
    bool callFails = false;  // the host's IFix.Execute call itself fails
    ResultCode result = rcSuccess;
    bool removed = true;
    bool saved = true;
};

struct Expected {
    bool test = true;
    bool executeFails = false;  // the host's ITest.Execute call itself fails
    ResultCode scan = rcSuccess;
    std::vector<long> records = kDanglingPositions;
    std::optional<long> emptyName;  // the record of this position names no item
    std::map<long, FixExpected> fixes;  // by position; a fix not named removes and saves
};

// Where in the job the struck call is.
struct CallContext {
    size_t phase = 0;
    size_t ordinal = 0;          // the member's call number within its phase, from 1
    long position = 0;           // for the members of one item: its position
    std::wstring traceLine;      // for LoggingService.Trace: the line the call carries
    std::vector<long> recordsBefore;  // records added to the found-errors list before the call
    long fixPosition = 0;        // in a fix phase: the position of the record being fixed
};

using Effect = std::function<void(Expected&, const CallContext&)>;

void NoTest(Expected& e, const CallContext&) {
    e.test = false;
    e.records.clear();
}
void NoEffect(Expected&, const CallContext&) {}
// A binding of Execute failed before the scan: 3, nothing found.
void ExecuteThree(Expected& e, const CallContext&) {
    e.scan = rcFailure;
    e.records.clear();
}
// The scan ends with 3; what it had added stays.
void ScanThree(Expected& e, const CallContext& c) {
    e.scan = rcFailure;
    e.records = c.recordsBefore;
}
void SkipItem(Expected& e, const CallContext& c) {
    e.records.erase(std::remove(e.records.begin(), e.records.end(), c.position), e.records.end());
}
void EmptyName(Expected& e, const CallContext& c) {
    if (std::count(e.records.begin(), e.records.end(), c.position)) e.emptyName = c.position;
}
// The item gets a record. Before it removes anything, the fix looks at the item at the
// record's position again: a sound item there is kept, the result 2, nothing saved.
void Dangles(Expected& e, const CallContext& c) {
    if (std::count(e.records.begin(), e.records.end(), c.position)) return;
    e.records.push_back(c.position);
    std::sort(e.records.begin(), e.records.end());
    e.fixes[c.position] = FixExpected{false, rcProblem, false, false};
}
Effect FixEnds(FixExpected fix) {
    return [fix](Expected& e, const CallContext& c) { e.fixes[c.fixPosition] = fix; };
}
const FixExpected kFixThreeUntouched{false, rcFailure, false, false};
const FixExpected kFixRemovalFailed{false, rcProblem, false, false};
const FixExpected kFixSaveFailed{false, rcFailure, true, false};

// The trace line's procedure label and whether it is an Enter line.
std::pair<std::wstring, bool> TraceLineParts(const std::wstring& line) {
    const size_t open = line.find(L"][");
    const size_t close = line.find(L']', open + 2);
    std::wstring label = open == std::wstring::npos ? std::wstring() : line.substr(open + 2, close - open - 2);
    return {label, line.size() >= 5 && line.compare(line.size() - 5, 5, L"Enter") == 0};
}

// A trace line that cannot be written. A failing Enter line sends the procedure to its
// handler (its failure value, the body not run); a failing Leave line, or a handler's own
// line, leaves the procedure as a failed call, which its caller's handler takes like any
// failed call. The outermost procedures fail towards the host.
void TraceFails(Expected& e, const CallContext& c) {
    const auto [label, enter] = TraceLineParts(c.traceLine);
    if (c.phase == kCollectionPhase) {
        // The test's ID read for its key gives empty text: the test is still handed out.
        if (!(enter && label == L"Property Get ITest_TestID")) NoTest(e, c);
    } else if (c.phase == kScanPhase) {
        if (label == L"Function ITest_Execute") {
            if (enter) ExecuteThree(e, c);
            else e.executeFails = true;
        } else if (enter && label == L"Property Get IFix_FixDescription") {
            // The fix is filed under empty text; the record is made all the same.
        } else {
            ScanThree(e, c);
        }
    } else if (label == L"Function IFix_Execute") {
        e.fixes[c.fixPosition] = enter ? kFixThreeUntouched : FixExpected{true, rcSuccess, true, true};
    } else if (label == L"RemoveInvalidReference") {
        e.fixes[c.fixPosition] = enter ? kFixThreeUntouched : FixExpected{false, rcFailure, true, true};
    } else {
        ADD_FAILURE() << "no expectation for a failing trace line " << Narrow(c.traceLine);
    }
}

struct MemberExpectation {
    Effect fails;
    Effect givesNothing;  // empty for a member that gives no object
};

// The result of a failing or empty call, per member and phase.
std::optional<MemberExpectation> ExpectationOf(const std::wstring& member, size_t phase) {
    static const std::map<std::wstring, MemberExpectation> collection = {
        {L"HostCollection.Create", {NoTest, {}}},
        {L"HostCollection.Add", {NoTest, {}}},
        {L"Collection.Create", {NoTest, {}}},
        {L"LoggingService.Trace", {TraceFails, {}}},
        // Start-up: its result is ignored and the language settings fall back to defaults.
        {L"LoggingService.Initialize", {NoEffect, {}}},
        {L"MessagingService.SetMessageDLL", {NoEffect, {}}},
        {L"RegistryAccess.Create", {NoEffect, {}}},
        {L"RegistryAccess.OpenKey", {NoEffect, NoEffect}},
        {L"RegistryKey.GetDefaultValue", {NoEffect, {}}},
        {L"RegistryKey.SetDefaultValue", {NoEffect, {}}},
        {L"RegistryKey.Values", {NoEffect, {}}},
        {L"RegistryKey.SubKeys", {NoEffect, {}}},
        {L"RegistryValues.Item", {NoEffect, {}}},
        {L"RegistrySubKeys.Add", {NoEffect, {}}},
    };
    static const std::map<std::wstring, MemberExpectation> scan = {
        {L"LoggingService.Trace", {TraceFails, {}}},
        // Execute binds the object source (step 3), then reaches project and schema through
        // the session again (steps 4 and 5); the scan reads only the schema.
        {L"Session.ObjectSource",
         {ExecuteThree, [](Expected& e, const CallContext& c) { if (c.ordinal > 1) ExecuteThree(e, c); }}},
        {L"ObjectSource.Project",
         {ExecuteThree, [](Expected& e, const CallContext& c) { if (c.ordinal == 1) ExecuteThree(e, c); }}},
        {L"Project.Schema", {ExecuteThree, ExecuteThree}},  // an empty schema makes the scan give 3
        // Read for the count, then once for the holder and once for the object to save.
        {L"Schema.SystemDimension",
         {ScanThree,
          [](Expected& e, const CallContext& c) {
              if (c.ordinal == 2) e.records.clear();  // a holder that holds no object: the walk gives 1
              else ScanThree(e, c);  // no count to read, or no object to view as ObjectInfo
          }}},
        {L"Holder.Count", {ScanThree, {}}},
        {L"Holder.Item", {SkipItem, ScanThree}},  // an empty item is not skipped: reading its Info fails
        {L"Item.Info", {ScanThree, ScanThree}},
        {L"ObjectInfo.Type", {ScanThree, {}}},
        {L"ObjectInfo.Name", {EmptyName, {}}},
        {L"ObjectInfo.Resolve", {Dangles, {}}},
        {L"TestError.Create", {ScanThree, {}}},
        {L"TestError.Fixes", {ScanThree, {}}},
        {L"TestError.Fixes.Add", {ScanThree, {}}},
        {L"TestError.Fix", {ScanThree, {}}},
        {L"TestError.DefaultFix", {ScanThree, {}}},
        {L"TestError.Description", {ScanThree, {}}},
        {L"TestError.ErrorType", {ScanThree, {}}},
        {L"TestError.Status", {ScanThree, {}}},
        {L"TestError.RelatedObjects", {ScanThree, {}}},
        {L"TestError.RelatedObjects.Add", {ScanThree, {}}},
        {L"Found.Add", {ScanThree, {}}},
        {L"TestLog.LogEvent", {ScanThree, {}}},  // ReportProgress does not give 1
    };
    static const std::map<std::wstring, MemberExpectation> fix = {
        {L"LoggingService.Trace", {TraceFails, {}}},
        {L"Session.ObjectSource", {FixEnds(kFixThreeUntouched), FixEnds(kFixThreeUntouched)}},
        // An empty schema or project is bound as it is; the fix does not use them further.
        {L"ObjectSource.Schema", {FixEnds(kFixThreeUntouched), NoEffect}},
        {L"ObjectSource.Project", {FixEnds(kFixThreeUntouched), NoEffect}},
        {L"TestError.RelatedObjects.Item", {FixEnds(kFixThreeUntouched), {}}},
        // The look at the item at the record's position before the removal: a look that
        // cannot be made does not keep the removal from going ahead.
        {L"Holder.Item", {NoEffect, NoEffect}},
        {L"Item.Info", {NoEffect, NoEffect}},
        {L"ObjectInfo.Resolve", {NoEffect, {}}},
        {L"Holder.Remove", {FixEnds(kFixRemovalFailed), {}}},
        {L"ObjectSource.SaveObject", {FixEnds(kFixSaveFailed), {}}},
    };
    const auto& table = phase == kCollectionPhase ? collection : phase == kScanPhase ? scan : fix;
    auto found = table.find(member);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

CallContext ContextOf(const FaultCase& fault, const Outcome& clean) {
    CallContext context;
    size_t seen = 0, traceCalls = 0;
    for (size_t i = 0; i < clean.calls.size(); ++i) {
        const SeamCall& call = clean.calls[i];
        if (call.seam == Seam::Logging && call.call.member == L"LoggingService.Trace") ++traceCalls;
        if (call.seam != fault.seam || call.call.member != fault.member || ++seen != fault.call) continue;
        context.phase = call.phase;
        for (size_t k = 0; k <= i; ++k) {
            const SeamCall& earlier = clean.calls[k];
            if (earlier.phase == call.phase && earlier.seam == call.seam && earlier.call.member == call.call.member)
                ++context.ordinal;
        }
        for (long position = 1; position <= 4; ++position) {
            if (call.call.scope == ObjectIdAt(position)) context.position = position;
        }
        if (fault.member == L"LoggingService.Trace" && traceCalls <= clean.traceLines.size())
            context.traceLine = clean.traceLines[traceCalls - 1];
        // A record counts as added when its Found.Add was made before the struck call.
        size_t added = 0;
        for (size_t k = 0; k < i; ++k) added += clean.calls[k].seam == Seam::Host && clean.calls[k].call.member == L"Found.Add";
        context.recordsBefore.assign(kDanglingPositions.begin(),
                                     kDanglingPositions.begin() + static_cast<std::ptrdiff_t>(std::min(added, kDanglingPositions.size())));
        if (call.phase >= kFirstFixPhase && call.phase - kFirstFixPhase < clean.fixes.size())
            context.fixPosition = clean.fixes[call.phase - kFirstFixPhase].position;
        return context;
    }
    ADD_FAILURE() << Describe(fault) << ": no such call in the clean run";
    return context;
}

void CheckOutcome(const Outcome& outcome, const Expected& expected) {
    EXPECT_EQ(outcome.liveAfter, L"") << "stand-in objects left alive: " << Narrow(outcome.liveAfter);
    ASSERT_EQ(outcome.test, expected.test) << "whether the collection handed out the test";
    EXPECT_EQ(outcome.collection, expected.test) << "a collection is handed out exactly when it holds the test";
    if (!outcome.test) {
        EXPECT_TRUE(outcome.records.empty());
        return;
    }
    if (expected.executeFails) {
        EXPECT_TRUE(FAILED(outcome.executeHr)) << "ITest.Execute was to fail as a call";
    } else {
        EXPECT_EQ(outcome.executeHr, S_OK);
        EXPECT_EQ(outcome.scan, expected.scan);
    }
    ASSERT_EQ(PositionsOf(outcome.records), expected.records) << "the records found";
    for (const RecordSeen& record : outcome.records) {
        SCOPED_TRACE("record of item " + std::to_string(record.position));
        const bool unnamed = expected.emptyName == record.position;
        EXPECT_EQ(record.description, RecordDescription(record.position, unnamed ? L"" : ItemName(record.position)));
        EXPECT_EQ(record.relatedObjects, 5u);
        EXPECT_TRUE(record.fixesSet);
    }
    ASSERT_EQ(outcome.fixes.size(), outcome.records.size());
    for (const FixRun& run : outcome.fixes) {
        SCOPED_TRACE("fix of item " + std::to_string(run.position));
        auto named = expected.fixes.find(run.position);
        const FixExpected fix = named == expected.fixes.end() ? FixExpected{} : named->second;
        if (fix.callFails) {
            EXPECT_TRUE(FAILED(run.hr)) << "IFix.Execute was to fail as a call";
        } else {
            EXPECT_EQ(run.hr, S_OK);
            EXPECT_EQ(run.result, fix.result);
        }
        EXPECT_EQ(run.removed, fix.removed);
        EXPECT_EQ(run.saved, fix.saved);
        EXPECT_FALSE(run.saved && !run.removed) << "saved although nothing was removed";
    }
}

// The first "Error found: " line of a run: the Trace call that carried it, counted as the
// plan counts (a call that failed records no line), and the procedure that wrote it.
struct ErrorLine {
    size_t call = 0;
    std::wstring procedure;
};

std::optional<ErrorLine> FirstErrorLine(const Outcome& outcome, const FaultCase& fault) {
    for (size_t i = 0; i < outcome.traceCalls.size(); ++i) {
        const platform::TraceCall& call = outcome.traceCalls[i];
        if (call.format.rfind(L"Error found: ", 0) != 0) continue;
        size_t number = i + 1;
        if (fault.seam == Seam::Logging && fault.effect == FaultEffect::Fail && fault.call <= number) ++number;
        return ErrorLine{number, call.arguments.size() > 1 ? call.arguments[1] : std::wstring()};
    }
    return std::nullopt;
}

// A handler whose own line fails lets the failure out as a failed call: the outermost
// procedures fail towards the host; a nested one fails towards its caller's handler, which
// in most places gives the same failure value the handler would have given. An accessor
// that was to give empty text now fails its caller instead.
void ErrorLineFails(Expected& e, const ErrorLine& line, const CallContext& c) {
    if (line.procedure == L"Function ITest_Execute") e.executeFails = true;
    else if (line.procedure == L"Function IFix_Execute") e.fixes[c.fixPosition].callFails = true;
    else if (line.procedure == L"Property Get ITest_TestID") NoTest(e, c);
    else if (line.procedure == L"Property Get IFix_FixDescription") ScanThree(e, c);
}

class FaultSweep : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ClearSettings(); }
    static void TearDownTestSuite() { ClearSettings(); }
    static void ClearSettings() {
        DeleteTree(HKEY_CURRENT_USER, kMakerKey);
        DeleteTree(HKEY_LOCAL_MACHINE, kMakerKey);
    }
    void TearDown() override { EXPECT_TRUE(NoLiveStandIns()); }
};

TEST_F(FaultSweep, TheCleanJobFindsTheDanglingItemsAndRemovesThemOneByOne) {
    const Outcome clean = RunJob({});
    CheckOutcome(clean, Expected{});
    EXPECT_EQ(clean.scan, rcSuccess);
    ASSERT_EQ(clean.fixes.size(), 2u);
    EXPECT_EQ(clean.fixes[0].position, 4);
    EXPECT_EQ(clean.fixes[1].position, 2);
    // Every phase calls on the stand-ins, and no trace line reports an error.
    for (size_t phase : {kCollectionPhase, kScanPhase, kFirstFixPhase, kFirstFixPhase + 1}) {
        EXPECT_TRUE(std::any_of(clean.calls.begin(), clean.calls.end(), [&](const SeamCall& c) { return c.phase == phase; }))
            << "phase " << phase;
    }
    for (const std::wstring& line : clean.traceLines) EXPECT_EQ(line.find(L"Error found: "), std::wstring::npos);
}

TEST_F(FaultSweep, EveryCallThatFailsOrGivesNothingEndsAsItsMemberSays) {
    const Outcome clean = RunJob({});
    ASSERT_EQ(PositionsOf(clean.records), kDanglingPositions);

    std::map<std::pair<Seam, std::wstring>, size_t> callCounts;
    for (const SeamCall& call : clean.calls) ++callCounts[{call.seam, call.call.member}];
    std::ostringstream list;
    for (const auto& [key, count] : callCounts) list << SeamName(key.first) << " " << Narrow(key.second) << " " << count << "\n";
    RecordProperty("calls", list.str());
    std::cout << "Calls of the clean job:\n" << list.str();

    size_t runs = 0;
    std::set<std::wstring> failedHandlers;
    for (const auto& [key, count] : callCounts) {
        for (size_t n = 1; n <= count; ++n) {
            for (FaultEffect effect : {FaultEffect::Fail, FaultEffect::GiveNothing}) {
                const FaultCase fault{key.first, key.second, n, effect};
                const CallContext context = ContextOf(fault, clean);
                std::optional<MemberExpectation> expectation = ExpectationOf(fault.member, context.phase);
                if (!expectation) {
                    ADD_FAILURE() << Describe(fault) << ": no expectation for this member in phase " << context.phase;
                    break;
                }
                const Effect& apply = effect == FaultEffect::Fail ? expectation->fails : expectation->givesNothing;
                if (!apply) continue;  // the member gives no object
                SCOPED_TRACE(Describe(fault) + (context.traceLine.empty() ? "" : " (" + Narrow(context.traceLine) + ")"));
                std::cout << Describe(fault) << std::endl;
                Expected expected;
                apply(expected, context);
                const Outcome outcome = RunJob({fault});
                CheckOutcome(outcome, expected);
                ++runs;

                // Once more with the handler's own "Error found: " line failing too.
                std::optional<ErrorLine> errorLine = FirstErrorLine(outcome, fault);
                if (!errorLine) continue;
                failedHandlers.insert(errorLine->procedure);
                SCOPED_TRACE("and its \"Error found: \" line of " + Narrow(errorLine->procedure) + " fails");
                ErrorLineFails(expected, *errorLine, context);
                CheckOutcome(RunJob({fault, {Seam::Logging, L"LoggingService.Trace", errorLine->call, FaultEffect::Fail}}),
                             expected);
                ++runs;
            }
        }
    }
    std::cout << runs << " runs\n";
    // The handlers' own lines were made to fail in every procedure that handles a failure
    // of the job's calls.
    for (const wchar_t* procedure :
         {L"Function ITest_Execute", L"TestSystemDimension", L"CheckObjRefAsItemInTargetObj", L"CreateInvalidReferenceError",
          L"Function IFix_Execute", L"RemoveInvalidReference", L"Property Get ITestCollection_TestCollection",
          L"InitializeTests", L"CreateSystemDimensionTest", L"Property Get ITest_TestID",
          L"Property Get IFix_FixDescription"})
        EXPECT_TRUE(failedHandlers.count(procedure)) << Narrow(procedure);
}

}  // namespace
}  // namespace plov::testing

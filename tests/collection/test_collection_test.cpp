// The test collection as the host meets it: created in an apartment thread, it starts
// the thread's services; asked for its tests, it hands out a collection with the test.
#include "apartment_thread.h"
#include "host_collection.h"
#include "host_components.h"
#include "late_binding.h"
#include "live_standins.h"
#include "messaging_service.h"
#include "registry_standin.h"
#include "test_collection.h"
#include "test_error.h"
#include "test_registry.h"
#include "thread_state.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <optional>

namespace plov::testing {
namespace {

using platform::HostCollectionStandIn;
using platform::LoggingServiceStandIn;
using platform::MessagingServiceStandIn;
using ::testing::ElementsAre;
using ::testing::Pair;

// Must match in two places: the key the test is stored under in the host collection and the answer
// of the test's own get_TestID.
constexpr const wchar_t* kTestId = L"26360CE8C5074DA4970620EE7AC963DB";
// The class part of the expected enter and leave lines in the log, so a changed class label shows
// up as failing log checks.
constexpr const wchar_t* kCollectionLabel = L"cPLOV204618_TestCollection";

// The outside classes of one apartment, and the services the plug-in made there.
class HostApartment {
public:
    // The two factories capture this, so the object has to stay where it was built for as long as
    // m_components may call them.
    HostApartment()
        : m_faults(std::make_shared<platform::FaultPlan>()),
          m_components(m_faults,
                       [this](REFIID iid, void** object) {
                           // A reference is kept before the plug-in gets its interface. A case can
                           // therefore read what the service recorded, and the length of the
                           // vector tells how many times a service was asked for.
                           ComPtr<LoggingServiceStandIn> service = MakeObject<LoggingServiceStandIn>();
                           logging.push_back(service);
                           return service->QueryInterface(iid, object);
                       },
                       [this](REFIID iid, void** object) {
                           ComPtr<MessagingServiceStandIn> service = MakeObject<MessagingServiceStandIn>();
                           messaging.push_back(service);
                           return service->QueryInterface(iid, object);
                       }) {}

    // The cast down to the class relies on CreateTestCollection making exactly this class. The
    // cases need it for members outside ITestCollection, such as InitializeTests and get_m_cTests.
    ComPtr<cPLOV204618_TestCollection> CreateCollection() {
        ComPtr<_cPLOV204618_TestCollection> collection;
        Check(CreateTestCollection(IID_PPV_ARGS(&collection)));
        return static_cast<cPLOV204618_TestCollection*>(collection.Get());
    }

    // Planned faults of the host's collections, the serials collection and the registry.
    platform::FaultPlan& faults() { return *m_faults; }

    // Stays empty when start-up fails before it asks for a logging service, so a case checks the
    // size before it indexes. Declared ahead of m_components, as messaging is, so that both
    // vectors exist before a factory can run and outlive the components.
    std::vector<ComPtr<LoggingServiceStandIn>> logging;
    std::vector<ComPtr<MessagingServiceStandIn>> messaging;

private:
    // Has to stay declared before m_components: members are built in the order of declaration, and
    // the components are given this plan when they are made.
    std::shared_ptr<platform::FaultPlan> m_faults;
    plov::vetro::HostComponents m_components;
};

// Each case starts from no language settings at all.
class TestCollectionTest : public ::testing::Test {
protected:
    void SetUp() override { ClearSettings(); }
    void TearDown() override {
        ClearSettings();
        EXPECT_TRUE(NoLiveStandIns());
    }
    // The settings live in the registry and would outlast a case. Without clearing both roots, the
    // DLL name set by NameAMissingMessageDll would reach the cases that run after it.
    static void ClearSettings() {
        DeleteTree(HKEY_CURRENT_USER, kMakerKey);
        DeleteTree(HKEY_LOCAL_MACHINE, kMakerKey);
    }
    // Message DLL choice 0 of the default language names a file that is not there.
    static void NameAMissingMessageDll() { SetText(HKEY_LOCAL_MACHINE, LanguageKey(L"9"), L"MessageFileA", L"NOSUCHFILE.DLL"); }
};

ComPtr<HostCollectionStandIn> TestsOf(cPLOV204618_TestCollection* collection, const wchar_t* serial = L"") {
    ComPtr<HostCollection> tests;
    Bstr serialText(serial);
    Check(static_cast<ITestCollection*>(collection)->get_TestCollection(serialText.get(), tests.GetAddressOf()));
    if (!tests) return nullptr;
    ComPtr<_cHostCollection> walkable;
    Check(tests.As(&walkable));
    return static_cast<HostCollectionStandIn*>(walkable.Get());
}

// An index past the end throws from at() rather than reading beyond the entries. The stored item
// is a variant, so its object is taken out first and then asked for ITest.
ComPtr<ITest> TestAt(HostCollectionStandIn& tests, size_t index) {
    ComPtr<ITest> test;
    Check(DispatchOf(tests.entries().at(index).item.get()).As(&test));
    return test;
}

TEST_F(TestCollectionTest, CreationStartsTheThreadsServicesAndTheCollectionHoldsTheTest) {
    RunInNewApartment([] {
        HostApartment host;
        ComPtr<cPLOV204618_TestCollection> collection = host.CreateCollection();
        ASSERT_EQ(host.logging.size(), 1u);
        // Compares the pointers as the same interface type: the thread must hold the very object
        // the factory handed out, not merely some logging service.
        EXPECT_EQ(CurrentThread().loggingService.Get(), static_cast<ILoggingService*>(host.logging[0].Get()));
        EXPECT_THAT(host.logging[0]->initializations(), ElementsAre(Pair(L"Brantel Vetro", 0)));
        ASSERT_EQ(host.messaging.size(), 1u);
        // No language settings exist in this case, so this is the name start-up arrives at without
        // them.
        EXPECT_THAT(host.messaging[0]->messageDlls(), ElementsAre(L"MSGFILEA.DLL"));
        EXPECT_NE(CurrentThread().resourceDll, nullptr);

        // Both rounds expect the same results, which shows that the serial passed in changes
        // neither the test handed out nor the serials collection.
        for (const wchar_t* serial : {L"", L"any serial"}) {
            // Drops the lines of the round before, so that the first and last lines checked below
            // belong to this call.
            host.logging[0]->clear();
            ComPtr<HostCollectionStandIn> tests = TestsOf(collection.Get(), serial);
            // A copy taken before the calls further down, so nothing they might log can move the
            // last line.
            std::vector<std::wstring> lines = host.logging[0]->lines();
            EXPECT_EQ(lines.front(), EnterLine(kCollectionLabel, L"Property Get ITestCollection_TestCollection"));
            EXPECT_EQ(lines.back(), LeaveLine(kCollectionLabel, L"Property Get ITestCollection_TestCollection"));
            ASSERT_TRUE(tests);
            ASSERT_EQ(tests->entries().size(), 1u);
            ASSERT_TRUE(tests->entries()[0].key);
            EXPECT_EQ(*tests->entries()[0].key, kTestId);
            Bstr id;
            ASSERT_EQ(TestAt(*tests.Get(), 0)->get_TestID(id.out()), S_OK);
            EXPECT_EQ(id.str(), kTestId);

            ComPtr<HostCollection> member;
            collection->get_m_cTests(member.GetAddressOf());
            // The two pointers are of different interface types and may differ in value even for
            // one object, so their identities are compared. The member must hold the same
            // collection the host was given.
            EXPECT_EQ(platform::IdentityOf(member.Get()), platform::IdentityOf(static_cast<_cHostCollection*>(tests.Get())));
            ComPtr<_Collection> serials;
            // The serials collection is made even though nothing is put in it: Count is 0 for the
            // empty serial and for "any serial" alike.
            collection->get_m_cSerials(serials.GetAddressOf());
            ASSERT_TRUE(serials);
            EXPECT_EQ(ToLong(CallByName(serials.Get(), L"Count").get()), 0);
        }
    });
}

TEST_F(TestCollectionTest, TwoCallsGiveTwoCollectionsWithTwoTests) {
    RunInNewApartment([] {
        HostApartment host;
        ComPtr<cPLOV204618_TestCollection> collection = host.CreateCollection();
        ComPtr<HostCollectionStandIn> first = TestsOf(collection.Get());
        ComPtr<HostCollectionStandIn> second = TestsOf(collection.Get());
        ASSERT_TRUE(first && second);
        EXPECT_NE(first.Get(), second.Get());
        // Both collections still hold their tests here, so two different objects cannot show the
        // same address.
        EXPECT_NE(platform::IdentityOf(TestAt(*first.Get(), 0).Get()), platform::IdentityOf(TestAt(*second.Get(), 0).Get()));
        // The collection handed out first stays usable.
        EXPECT_EQ(first->entries().size(), 1u);
    });
}

TEST_F(TestCollectionTest, ASecondCollectionInitialisesTheServiceAgainAndTellsTheMessagingServiceOnce) {
    RunInNewApartment([] {
        HostApartment host;
        ComPtr<cPLOV204618_TestCollection> first = host.CreateCollection();
        ComPtr<cPLOV204618_TestCollection> second = host.CreateCollection();
        // One service with two initialisations: the second creation finds the service the thread
        // already has and initialises it again, while the message DLL is not announced a second
        // time.
        ASSERT_EQ(host.logging.size(), 1u);
        EXPECT_EQ(host.logging[0]->initializations().size(), 2u);
        ASSERT_EQ(host.messaging.size(), 1u);
        EXPECT_EQ(host.messaging[0]->messageDlls().size(), 1u);
    });
}

TEST_F(TestCollectionTest, AMissingMessageDllAtTheFirstStartUpFailsTheHostsFirstTracedCall) {
    // Must come before the collection is created, because start-up reads the setting during
    // creation.
    NameAMissingMessageDll();
    RunInNewApartment([] {
        HostApartment host;
        ComPtr<cPLOV204618_TestCollection> collection = host.CreateCollection();
        // Creation itself reports no failure. The missing service shows first in the property call
        // below, which is traced and finds no object to log to.
        EXPECT_TRUE(host.logging.empty());
        ComPtr<HostCollection> tests;
        Bstr serial(L"");
        EXPECT_EQ(static_cast<ITestCollection*>(collection.Get())->get_TestCollection(serial.get(), tests.GetAddressOf()),
                  kErrObjectNotSet);
        EXPECT_EQ(tests, nullptr);
        // The collection's ID needs no service.
        Bstr id;
        ASSERT_EQ(static_cast<ITestCollection*>(collection.Get())->get_TestCollectionID(id.out()), S_OK);
        EXPECT_EQ(id.str(), L"3BA2E2945ABB4E729F3D42EE8E154FBE");
    });
}

TEST_F(TestCollectionTest, AMissingMessageDllAtALaterStartUpKeepsTheServicesWorking) {
    RunInNewApartment([] {
        HostApartment host;
        ComPtr<cPLOV204618_TestCollection> first = host.CreateCollection();
        // Placed between the two creations on purpose: the first start-up has to succeed and leave
        // its services on the thread.
        NameAMissingMessageDll();  // read anew: a default property is not cached
        ComPtr<cPLOV204618_TestCollection> second = host.CreateCollection();
        // The second start-up loses the resource DLL and stops before it initialises the logging
        // service, hence one initialisation below instead of two. The service from the first
        // start-up stays in place, so the traced call still works.
        EXPECT_EQ(CurrentThread().resourceDll, nullptr);
        ASSERT_EQ(host.logging.size(), 1u);
        EXPECT_EQ(host.logging[0]->initializations().size(), 1u);
        EXPECT_TRUE(TestsOf(second.Get()));
    });
}

TEST_F(TestCollectionTest, InitializeTestsWithoutACollectionGivesThreeAndMakesNoTest) {
    RunInNewApartment([] {
        HostApartment host;
        ComPtr<cPLOV204618_TestCollection> collection = host.CreateCollection();
        // The method takes the address of the pointer, so it receives a valid address holding a
        // null collection.
        HostCollection* none = nullptr;
        _Collection* serials = nullptr;
        // Starts as the opposite of the expected value, so rcFailure can only have been set by the
        // call. The failure travels in this result while the HRESULT stays S_OK.
        ResultCode result = rcSuccess;
        ASSERT_EQ(collection->InitializeTests(&serials, &none, &result), S_OK);
        EXPECT_EQ(result, rcFailure);
        // The log was not cleared after creation, so exactly two lines also means that creation
        // logs none and that a null collection is not reported as an error.
        EXPECT_THAT(host.logging[0]->lines(), ElementsAre(EnterLine(kCollectionLabel, L"InitializeTests"),
                                                           LeaveLine(kCollectionLabel, L"InitializeTests")));
    });
}

size_t ErrorLines(const std::vector<std::wstring>& lines) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::wstring& line) {
        // Searching backwards from position 0 can match only at the start of the line, so the same
        // words further in are not counted.
        return line.rfind(L"Error found: ", 0) == 0;
    }));
}

// A failure while the tests are gathered leaves the host with no collection at all, not
// with an empty one.
TEST_F(TestCollectionTest, AFailureWhileGatheringTheTestsGivesNoCollection) {
    struct Case {
        const char* label;
        const wchar_t* member;
        const wchar_t* handler;  // the procedure whose "Error found: " line reports it
    };
    // An error is reported by the procedure it happens in: a failing Add is handled inside
    // InitializeTests, while a collection that cannot be made is handled by the property itself.
    const Case cases[] = {
        {"the tests' collection cannot be made", L"HostCollection.Create", L"Property Get ITestCollection_TestCollection"},
        {"the serials' collection cannot be made", L"Collection.Create", L"Property Get ITestCollection_TestCollection"},
        {"the test cannot be added", L"HostCollection.Add", L"InitializeTests"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RunInNewApartment([&] {
            HostApartment host;
            ComPtr<cPLOV204618_TestCollection> collection = host.CreateCollection();
            // Planned after creation, so that the fault meets the call under test and not the
            // start-up.
            host.faults().Fail(c.member);
            ComPtr<HostCollection> tests;
            Bstr serial(L"");
            // The host sees success here, so the null collection is its one sign of the failure.
            EXPECT_EQ(static_cast<ITestCollection*>(collection.Get())->get_TestCollection(serial.get(), tests.GetAddressOf()),
                      S_OK);
            EXPECT_EQ(tests, nullptr);
            const std::vector<std::wstring> lines = host.logging.at(0)->lines();
            EXPECT_EQ(ErrorLines(lines), 1u);
            auto error = std::find_if(lines.begin(), lines.end(),
                                      [](const std::wstring& line) { return line.rfind(L"Error found: ", 0) == 0; });
            // Stops the case before the iterator is used when no error line was found.
            ASSERT_NE(error, lines.end());
            // The line right after the error names the procedure that handled it. When Add fails
            // that is InitializeTests, and the property still logs its own leave line last.
            EXPECT_EQ(*(error + 1), LeaveLine(kCollectionLabel, c.handler));
            EXPECT_EQ(lines.back(), LeaveLine(kCollectionLabel, L"Property Get ITestCollection_TestCollection"));
        });
    }
}

TEST_F(TestCollectionTest, InitializeTestsGivesThreeWhenTheTestCannotBeAdded) {
    RunInNewApartment([] {
        HostApartment host;
        ComPtr<cPLOV204618_TestCollection> collection = host.CreateCollection();
        ComPtr<HostCollectionStandIn> tests = MakeObject<HostCollectionStandIn>();
        // Planned on this collection's own faults, since the case makes it directly instead of
        // through the host's components.
        tests->faults().Fail(L"HostCollection.Add");
        HostCollection* testsArgument = tests.Get();
        _Collection* serials = nullptr;
        ResultCode result = rcSuccess;
        ASSERT_EQ(collection->InitializeTests(&serials, &testsArgument, &result), S_OK);
        EXPECT_EQ(result, rcFailure);
        EXPECT_TRUE(tests->entries().empty());
        const std::vector<std::wstring> lines = host.logging.at(0)->lines();
        // Unlike a null collection, which logs no error, a failing Add leaves one error line,
        // though both give rcFailure.
        EXPECT_EQ(ErrorLines(lines), 1u);
        EXPECT_EQ(lines.back(), LeaveLine(kCollectionLabel, L"InitializeTests"));
    });
}

TEST_F(TestCollectionTest, TwoApartmentThreadsGetTwoLoggingServices) {
    // Kept past their threads, so that no address is reused.
    std::vector<ComPtr<LoggingServiceStandIn>> services;
    for (int thread = 0; thread < 2; ++thread) {
        RunInNewApartment([&] {
            HostApartment host;
            ComPtr<cPLOV204618_TestCollection> collection = host.CreateCollection();
            ASSERT_TRUE(TestsOf(collection.Get()));
            // Were the first thread's service shared, the second host would never be asked for one
            // and its vector would be empty.
            ASSERT_EQ(host.logging.size(), 1u);
            services.push_back(host.logging[0]);
            EXPECT_FALSE(host.logging[0]->lines().empty());
        });
    }
    // A failed assertion inside the lambda leaves the lambda and not the case, so the size is
    // checked again before indexing.
    ASSERT_EQ(services.size(), 2u);
    EXPECT_NE(services[0].Get(), services[1].Get());
}

}  // namespace
}  // namespace plov::testing

// Start-up of a thread's module state: the message DLL, the logging and messaging
// services, and what failures leave behind. Every case runs in an apartment thread of its
// own, where the stand-in services are registered; the test keeps each service it made.
#include "apartment_thread.h"
#include "function_trace.h"
#include "language_settings.h"
#include "messaging_service.h"
#include "progress.h"
#include "startup.h"
#include "test_log.h"
#include "thread_state.h"

#include <gmock/gmock.h>

namespace plov::testing {
namespace {

using platform::LoggingServiceStandIn;
using platform::MessagingServiceStandIn;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::StartsWith;

constexpr const wchar_t* kApplication = L"Brantel Vetro";

// Message 1000 of a message DLL: "Message file <letter>: %1".
std::wstring MessageTextOf(HMODULE module) {
    // Inserts are ignored so that "%1" stays in the text and no arguments are needed. If the
    // message can't be read, the length is 0 and the result is empty, which fails the prefix
    // checks of the callers.
    wchar_t text[256] = {};
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, module, 1000, 0x409,
                                  text, 256, nullptr);
    return std::wstring(text, length);
}

// Whether the pages a module handle points at are still mapped.
bool StillMapped(HMODULE module) {
    MEMORY_BASIC_INFORMATION info = {};
    // The loader marks handles of modules loaded as data or as image resources in the two lowest
    // bits. Clearing them gives the base address: 0x10000002 becomes 0x10000000.
    void* base = reinterpret_cast<void*>(reinterpret_cast<ULONG_PTR>(module) & ~static_cast<ULONG_PTR>(3));
    return VirtualQuery(base, &info, sizeof(info)) == sizeof(info) && info.State != MEM_FREE;
}

// An earlier handle was freed before the later one was loaded.
bool FreedBefore(HMODULE earlier, HMODULE later) { return earlier == later || !StillMapped(earlier); }

// The services made in one apartment, with optional faults on each.
struct MadeServices {
    // The test holds its own references here, so services can still be inspected whatever the
    // thread state does with them. The order is that of creation.
    std::vector<ComPtr<LoggingServiceStandIn>> logging;
    std::vector<ComPtr<MessagingServiceStandIn>> messaging;
    // The creators read these flags each time a service is made, so they have to be set before the
    // start-up they should affect.
    bool failLoggingCreation = false;
    bool failInitialize = false;
    bool failMessagingCreation = false;
    bool failSetMessageDll = false;
};

// Registers the two service classes in the calling apartment for as long as it lives.
class ServiceClasses {
public:
    // Both creators hold a reference to the given record, which therefore has to outlive this
    // object. The tests declare it outside the apartment's lambda for that reason.
    explicit ServiceClasses(MadeServices& made)
        : m_logging(CLSID_LoggingService,
                    [&made](REFIID iid, void** object) -> HRESULT {
                        // A failed creation returns before anything is recorded, so the list stays
                        // empty and its size tells how many services were really made.
                        if (made.failLoggingCreation) return E_OUTOFMEMORY;
                        ComPtr<LoggingServiceStandIn> service = MakeObject<LoggingServiceStandIn>();
                        // The fault is planned before the service is handed out, because the
                        // start-up calls Initialize on it before the test gets another chance to
                        // step in.
                        if (made.failInitialize) service->FailInitialize(E_ACCESSDENIED);
                        made.logging.push_back(service);
                        return service->QueryInterface(iid, object);
                    }),
          m_messaging(CLSID_MessagingService, [&made](REFIID iid, void** object) -> HRESULT {
              if (made.failMessagingCreation) return E_OUTOFMEMORY;
              ComPtr<MessagingServiceStandIn> service = MakeObject<MessagingServiceStandIn>();
              if (made.failSetMessageDll) service->faults().Fail(L"MessagingService.SetMessageDLL", E_ACCESSDENIED);
              made.messaging.push_back(service);
              return service->QueryInterface(iid, object);
          }) {}

private:
    platform::ScopedClassObject m_logging;
    platform::ScopedClassObject m_messaging;
};

// Runs the start-up on the calling thread's own state, so a second call on the same thread meets
// the services and the DLL handle that the first one left there.
bool StartUp(const std::wstring& resourceDll) {
    ThreadState& state = CurrentThread();
    return InitLoggingAndMessaging(state.loggingService, state.messagingService, kApplication, resourceDll);
}

// Traces an empty body, so the result depends on the tracing alone: S_OK when a logging service
// takes the lines, a failure when the thread has none.
HRESULT TracedCall() {
    return FunctionTrace({L"cSample", L"Sample"}, [] {});
}

TEST(StartupTest, TheFirstStartUpLoadsTheDllAndMakesAndInitialisesBothServices) {
    MadeServices made;
    RunInNewApartment([&] {
        ServiceClasses classes(made);
        EXPECT_TRUE(StartUp(L"MSGFILEB.DLL"));
        ThreadState& state = CurrentThread();
        ASSERT_NE(state.resourceDll, nullptr);
        EXPECT_THAT(MessageTextOf(state.resourceDll), StartsWith(L"Message file B:"));
        ASSERT_EQ(made.logging.size(), 1u);
        ASSERT_EQ(made.messaging.size(), 1u);
        EXPECT_EQ(state.loggingService.Get(), made.logging[0].Get());
        EXPECT_EQ(state.messagingService.Get(), made.messaging[0].Get());
        EXPECT_THAT(made.logging[0]->initializations(), ElementsAre(Pair(L"Brantel Vetro", 0)));
        EXPECT_THAT(made.messaging[0]->messageDlls(), ElementsAre(L"MSGFILEB.DLL"));
        EXPECT_EQ(TracedCall(), S_OK);
        // One traced call writes two lines, one on entering and one on leaving.
        EXPECT_EQ(made.logging[0]->lines().size(), 2u);
    });
}

TEST(StartupTest, ALaterStartUpReloadsTheDllAndInitialisesTheSameLoggingServiceAgain) {
    MadeServices made;
    RunInNewApartment([&] {
        ServiceClasses classes(made);
        ASSERT_TRUE(StartUp(L"MSGFILEA.DLL"));
        // Only the value of this handle is kept. The next start-up frees the module, so it may be
        // used for address checks but not to read from the DLL.
        HMODULE first = CurrentThread().resourceDll;
        EXPECT_TRUE(StartUp(L"MSGFILEC.DLL"));
        HMODULE second = CurrentThread().resourceDll;
        ASSERT_NE(second, nullptr);
        // Equal handles pass as well, since the loader may put the new DLL at the address just
        // freed; the pages are then mapped again and prove nothing.
        EXPECT_TRUE(FreedBefore(first, second));
        EXPECT_THAT(MessageTextOf(second), StartsWith(L"Message file C:"));
        ASSERT_EQ(made.logging.size(), 1u);
        ASSERT_EQ(made.messaging.size(), 1u);
        // Logging is initialised on each successful start-up, while the messaging service hears a
        // DLL name only when it is made. After A and then C, it still knows only A.
        EXPECT_THAT(made.logging[0]->initializations(),
                    ElementsAre(Pair(L"Brantel Vetro", 0), Pair(L"Brantel Vetro", 0)));
        EXPECT_THAT(made.messaging[0]->messageDlls(), ElementsAre(L"MSGFILEA.DLL"));
    });
}

TEST(StartupTest, AMissingDllAtTheFirstStartUpLeavesTheThreadWithoutServicesUntilALaterOneLoads) {
    MadeServices made;
    RunInNewApartment([&] {
        ServiceClasses classes(made);
        EXPECT_FALSE(StartUp(L"NOSUCHMSG.DLL"));
        ThreadState& state = CurrentThread();
        EXPECT_EQ(state.resourceDll, nullptr);
        EXPECT_EQ(state.loggingService, nullptr);
        EXPECT_EQ(state.messagingService, nullptr);
        // Loading the DLL comes first, so its failure ends the start-up before either service is
        // even created.
        EXPECT_TRUE(made.logging.empty());
        EXPECT_TRUE(made.messaging.empty());
        // Without a logging service a traced call fails towards its caller.
        EXPECT_TRUE(FAILED(TracedCall()));

        // The failed attempt leaves nothing that blocks a later one: this start-up makes both
        // services as a first one would.
        EXPECT_TRUE(StartUp(L"MSGFILEA.DLL"));
        ASSERT_EQ(made.logging.size(), 1u);
        EXPECT_EQ(TracedCall(), S_OK);
        EXPECT_THAT(made.messaging.at(0)->messageDlls(), ElementsAre(L"MSGFILEA.DLL"));
    });
}

TEST(StartupTest, AMissingDllAtALaterStartUpKeepsTheServicesWorkingWithoutInitialisingThem) {
    MadeServices made;
    RunInNewApartment([&] {
        ServiceClasses classes(made);
        ASSERT_TRUE(StartUp(L"MSGFILEA.DLL"));
        HMODULE first = CurrentThread().resourceDll;
        EXPECT_FALSE(StartUp(L"NOSUCHMSG.DLL"));
        // The earlier DLL is freed before the new one is tried, so a failed load leaves the thread
        // with no message DLL rather than the old one.
        EXPECT_EQ(CurrentThread().resourceDll, nullptr);
        EXPECT_FALSE(StillMapped(first));
        ASSERT_EQ(made.logging.size(), 1u);
        // The start-up stops at the missing DLL and does not get as far as initialising the
        // logging service a second time. The service itself stays in place and goes on taking
        // trace lines.
        EXPECT_EQ(made.logging[0]->initializations().size(), 1u);
        EXPECT_EQ(CurrentThread().loggingService.Get(), made.logging[0].Get());
        EXPECT_EQ(TracedCall(), S_OK);
        EXPECT_EQ(made.logging[0]->lines().size(), 2u);
        EXPECT_EQ(made.messaging.size(), 1u);
    });
}

TEST(StartupTest, AnEmptyResourceDllLoadsChoiceZeroButTellsTheMessagingServiceTheEmptyName) {
    MadeServices made;
    RunInNewApartment([&] {
        ServiceClasses classes(made);
        // No registry component here: choice 0 is the default file.
        EXPECT_TRUE(StartUp(L""));
        EXPECT_THAT(MessageTextOf(CurrentThread().resourceDll), StartsWith(L"Message file A:"));
        // The name given by the caller is passed on as it stands, not the name of the file that
        // choice 0 led to.
        EXPECT_THAT(made.messaging.at(0)->messageDlls(), ElementsAre(L""));
    });
    // A second apartment has a thread of its own and so begins with fresh state. The property
    // cached in it therefore can't affect the check above.
    RunInNewApartment([&] {
        ServiceClasses classes(made);
        // Choice 0 of the current language, however it was found.
        SetCachedLanguageProperty(0, Variant(L"MSGFILED.DLL"));
        // The cached value for choice 0 is used instead of the default file, so D is loaded and
        // not A.
        EXPECT_TRUE(StartUp(L""));
        EXPECT_THAT(MessageTextOf(CurrentThread().resourceDll), StartsWith(L"Message file D:"));
    });
}

TEST(StartupTest, InitResourceDllLoadsByBareNameAndFreesTheEarlierHandleFirst) {
    struct Case {
        const wchar_t* name;
        ResultCode expected;
    };
    // Upper and lower case are treated alike, and a name without an extension gets the loader's
    // default ".dll", so "MSGFILEC" loads. Each row starts with MSGFILEA.DLL already loaded.
    const Case cases[] = {
        {L"MSGFILEE.DLL", rcSuccess},
        {L"msgfileb.dll", rcSuccess},
        {L"MSGFILEC", rcSuccess},
        {L"NOSUCHMSG.DLL", rcFailure},
        {L"MSG\x4E2D.DLL", rcFailure},  // not in the ANSI code page
    };
    RunInNewApartment([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(Narrow(c.name));
            HMODULE earlier = nullptr;
            ASSERT_EQ(InitResourceDLL(L"MSGFILEA.DLL", earlier), rcSuccess);
            // The handle is both input and output: the function frees the module it finds there
            // and stores the new one, or null on failure. The copy in "earlier" keeps the old
            // value for comparison.
            HMODULE handle = earlier;
            EXPECT_EQ(InitResourceDLL(c.name, handle), c.expected);
            EXPECT_EQ(handle != nullptr, c.expected == rcSuccess);
            if (handle) {
                EXPECT_TRUE(FreedBefore(earlier, handle));
                // Gives back the load made in this round, so that the next row does not find the
                // module still mapped through a leftover reference.
                EXPECT_EQ(FreeLibrary(handle), TRUE);
            } else {
                // The earlier module is gone even though nothing replaced it, which shows that
                // freeing does not wait for a successful load.
                EXPECT_FALSE(StillMapped(earlier));
            }
        }
        // The length is given because the constructor would otherwise stop at the embedded null:
        // 12 characters of file name, the null and the "x" make 14. Cut at the null, the name
        // would be that of a DLL that exists, so the failure shows that the whole string is
        // checked.
        std::wstring withNul(L"MSGFILEA.DLL\0x", 14);
        HMODULE handle = nullptr;
        EXPECT_EQ(InitResourceDLL(withNul, handle), rcFailure);
        EXPECT_EQ(handle, nullptr);
    });
}

TEST(StartupTest, TheMessageDllIsLoadedWithoutRunningItsEntryPoint) {
    // The environment belongs to the whole process, so a mark left by an earlier load has to be
    // removed before the check means anything.
    SetEnvironmentVariableW(L"VETRO_ENTRY_POINT_RAN", nullptr);
    HMODULE handle = nullptr;
    EXPECT_EQ(InitResourceDLL(L"ENTRYPROBE.DLL", handle), rcSuccess);
    // Asked without a buffer, the function returns the size needed, or 0 if the variable does not
    // exist. The mark "1" would give 2, counting the terminating null.
    EXPECT_EQ(GetEnvironmentVariableW(L"VETRO_ENTRY_POINT_RAN", nullptr, 0), 0u);
    EXPECT_EQ(FreeLibrary(handle), TRUE);

    // The probe does mark a plain load.
    HMODULE plain = LoadLibraryW(L"ENTRYPROBE.DLL");
    ASSERT_NE(plain, nullptr);
    EXPECT_GT(GetEnvironmentVariableW(L"VETRO_ENTRY_POINT_RAN", nullptr, 0), 0u);
    FreeLibrary(plain);
    SetEnvironmentVariableW(L"VETRO_ENTRY_POINT_RAN", nullptr);
}

TEST(StartupTest, AFailingServiceEndsTheStartUpAndKeepsWhatWasMadeBefore) {
    struct Case {
        const char* name;
        void (*arrange)(MadeServices&);
        // The expected counts follow the order of the start-up: DLL, logging service, Initialize,
        // messaging service, SetMessageDLL. Steps before the failing one leave their result, later
        // ones are not reached.
        size_t loggingKept;  // in the thread's variable: 0 or 1
        size_t messagingKept;
        size_t initializations;
        size_t messageDllsTold;
    };
    const Case cases[] = {
        {"logging service not made", [](MadeServices& m) { m.failLoggingCreation = true; }, 0, 0, 0, 0},
        {"Initialize fails", [](MadeServices& m) { m.failInitialize = true; }, 1, 0, 0, 0},
        {"messaging service not made", [](MadeServices& m) { m.failMessagingCreation = true; }, 1, 0, 1, 0},
        {"SetMessageDLL fails", [](MadeServices& m) { m.failSetMessageDll = true; }, 1, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MadeServices made;
        c.arrange(made);
        RunInNewApartment([&] {
            ServiceClasses classes(made);
            EXPECT_FALSE(StartUp(L"MSGFILEA.DLL"));
            ThreadState& state = CurrentThread();
            // The DLL was loaded before any service was tried, and a failing service does not
            // unload it.
            EXPECT_NE(state.resourceDll, nullptr);
            EXPECT_EQ(state.loggingService != nullptr, c.loggingKept == 1);
            EXPECT_EQ(state.messagingService != nullptr, c.messagingKept == 1);
            // The list is empty when creation failed, so it is tested before its first element is
            // read.
            size_t initializations = made.logging.empty() ? 0 : made.logging[0]->initializations().size();
            EXPECT_EQ(initializations, c.initializations);
            size_t told = made.messaging.empty() ? 0 : made.messaging[0]->messageDlls().size();
            EXPECT_EQ(told, c.messageDllsTold);
        });
    }
}

TEST(StartupTest, AMessagingServiceKeptAfterAFailedSetMessageDllIsNotToldAgain) {
    MadeServices made;
    made.failSetMessageDll = true;
    RunInNewApartment([&] {
        ServiceClasses classes(made);
        EXPECT_FALSE(StartUp(L"MSGFILEA.DLL"));
        // With the fault gone, a second SetMessageDLL would succeed and be recorded. The empty
        // list below thus shows that the call was not made, not that it failed.
        made.messaging.at(0)->faults().Clear();
        EXPECT_TRUE(StartUp(L"MSGFILEB.DLL"));
        EXPECT_EQ(made.messaging.size(), 1u);
        EXPECT_THAT(made.messaging[0]->messageDlls(), IsEmpty());
        // Initialize comes before the step that failed, so the first start-up already counted one
        // and the second adds another.
        EXPECT_EQ(made.logging.at(0)->initializations().size(), 2u);
    });
}

TEST(ReportProgressTest, SendsTheEventAndTellsWhetherTheLogTookIt) {
    ComPtr<platform::TestLogStandIn> log = MakeObject<platform::TestLogStandIn>();
    EXPECT_EQ(ReportProgress(log.Get(), 3, L"12"), rcSuccess);
    EXPECT_EQ(ReportProgress(log.Get(), 6, L"Object not found"), rcSuccess);
    log->RefuseAll(E_ACCESSDENIED);
    EXPECT_EQ(ReportProgress(log.Get(), 2, L"1"), rcFailure);
    // The log's failure is cleared, not left for the caller.
    ComPtr<IErrorInfo> info;
    // S_FALSE means that the thread has no error object waiting. One left behind could be taken by
    // a later caller for the cause of its own failure.
    EXPECT_EQ(GetErrorInfo(0, info.GetAddressOf()), S_FALSE);
    EXPECT_EQ(ReportProgress(nullptr, 2, L"1"), rcFailure);
    // Four reports were checked but three events are listed: the refused one is kept with its
    // mark, and the one sent to a null log had nowhere to go.
    EXPECT_THAT(log->events(), ElementsAre(platform::LoggedEvent{3, L"12", false},
                                           platform::LoggedEvent{6, L"Object not found", false},
                                           platform::LoggedEvent{2, L"1", true}));
}

TEST(ReportProgressTest, WritesNoTraceLines) {
    MadeServices made;
    RunInNewApartment([&] {
        ServiceClasses classes(made);
        // The start-up gives the thread a working logging service. Without it the empty list at
        // the end would prove nothing, as trace lines would have no place to appear.
        ASSERT_TRUE(StartUp(L"MSGFILEA.DLL"));
        ComPtr<platform::TestLogStandIn> log = MakeObject<platform::TestLogStandIn>();
        EXPECT_EQ(ReportProgress(log.Get(), 3, L"1"), rcSuccess);
        // The refusal takes the second report down the failure path, so that both outcomes are
        // shown to write no trace lines.
        log->RefuseAll();
        EXPECT_EQ(ReportProgress(log.Get(), 3, L"1"), rcFailure);
        EXPECT_THAT(made.logging.at(0)->lines(), IsEmpty());
    });
}

}  // namespace
}  // namespace plov::testing

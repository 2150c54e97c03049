// Per-thread module state: each apartment thread starts up services of its own, and the
// state lets go of its COM objects when the apartment ends, never after.
#include "apartment_thread.h"
#include "function_trace.h"
#include "language_settings.h"
#include "late_binding.h"
#include "logging_service.h"
#include "messaging_service.h"
#include "registry_standin.h"
#include "startup.h"
#include "thread_state.h"

#include <gmock/gmock.h>

#include <thread>

namespace plov::testing {
namespace {

using platform::LoggingServiceStandIn;
using platform::MessagingServiceStandIn;
using ::testing::ElementsAre;

ULONG ReferencesOf(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

// One thread's start-up: the services it made, as the test keeps them.
struct ThreadServices {
    ComPtr<LoggingServiceStandIn> logging;
    ComPtr<MessagingServiceStandIn> messaging;
    ComPtr<platform::RegistryAccessStandIn> registry;
    bool started = false;
    HRESULT traced = E_FAIL;
    bool heldUntilEnd = false;
};

template <class T>
platform::ObjectCreator Keeping(ComPtr<T>& kept) {
    return [&kept](REFIID iid, void** object) {
        kept = MakeObject<T>();
        return kept->QueryInterface(iid, object);
    };
}

// Starts up the calling thread with stand-ins it registers itself, and traces one call.
void StartUpThread(ThreadServices& services, const wchar_t* label) {
    platform::ScopedClassObject logging(CLSID_LoggingService, Keeping(services.logging));
    platform::ScopedClassObject messaging(CLSID_MessagingService, Keeping(services.messaging));
    platform::ScopedClassObject registry(CLSID_RegistryAccess, Keeping(services.registry));
    ThreadState& state = CurrentThread();
    services.started = InitLoggingAndMessaging(state.loggingService, state.messagingService, L"Brantel Vetro",
                                               GetMessageDLLFunc(0));
    services.traced = FunctionTrace({L"cThread", label}, [] {});
    services.heldUntilEnd = state.loggingService && state.messagingService && state.registryAccess;
}

TEST(ThreadLifetimeTest, TwoApartmentThreadsGetTwoSetsOfServicesReleasedWhenTheirApartmentsEnd) {
    ThreadServices first;
    ThreadServices second;
    std::thread one([&] { RunInNewApartment([&] { StartUpThread(first, L"one"); }); });
    std::thread two([&] { RunInNewApartment([&] { StartUpThread(second, L"two"); }); });
    one.join();
    two.join();

    for (ThreadServices* services : {&first, &second}) {
        EXPECT_TRUE(services->started);
        EXPECT_EQ(services->traced, S_OK);
        EXPECT_TRUE(services->heldUntilEnd);
        ASSERT_NE(services->logging, nullptr);
        ASSERT_NE(services->messaging, nullptr);
        ASSERT_NE(services->registry, nullptr);
        EXPECT_EQ(services->logging->initializations().size(), 1u);
        // Only the test holds them now.
        EXPECT_EQ(ReferencesOf(services->logging.Get()), 1u);
        EXPECT_EQ(ReferencesOf(services->messaging.Get()), 1u);
        EXPECT_EQ(ReferencesOf(services->registry.Get()), 1u);
    }
    EXPECT_NE(first.logging.Get(), second.logging.Get());
    EXPECT_THAT(first.logging->lines(), ElementsAre(L"[cThread][one] Function Enter", L"[cThread][one] Function Leave"));
    EXPECT_THAT(second.logging->lines(), ElementsAre(L"[cThread][two] Function Enter", L"[cThread][two] Function Leave"));
    // The main thread's own state was not touched.
    EXPECT_EQ(CurrentThread().loggingService, nullptr);
}

TEST(ThreadLifetimeTest, AThreadThatEndsWithoutCoUninitializeLeavesItsObjectsUnreleased) {
    ThreadServices services;
    RunInNewApartment([&] { StartUpThread(services, L"ends"); }, ApartmentEnd::EndWithoutUninit);
    EXPECT_TRUE(services.started);
    ASSERT_NE(services.logging, nullptr);
    // COM may have dropped the apartment before the thread's state ended: its objects
    // were abandoned rather than released late.
    EXPECT_EQ(ReferencesOf(services.logging.Get()), 2u);
    EXPECT_EQ(ReferencesOf(services.messaging.Get()), 2u);
}

TEST(ThreadLifetimeTest, OnlyTheLastCoUninitializeReleasesAndALaterApartmentStartsAfresh) {
    ThreadServices before;
    ThreadServices after;
    std::thread thread([&] {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        StartUpThread(before, L"before");
        SetCachedLanguageProperty(3, Variant(L"KEPT.DLL"));
        SetCachedLanguageProperty(4, Variant(static_cast<IDispatch*>(before.registry.Get())));

        CoUninitialize();  // the inner one: the apartment goes on
        EXPECT_NE(CurrentThread().loggingService, nullptr);
        Variant value;
        EXPECT_TRUE(GetCachedLanguageProperty(4, value));
        value = Variant();

        CoUninitialize();  // the last one
        ThreadState& state = CurrentThread();
        EXPECT_EQ(state.loggingService, nullptr);
        EXPECT_EQ(state.messagingService, nullptr);
        EXPECT_EQ(state.registryAccess, nullptr);
        EXPECT_NE(state.resourceDll, nullptr);
        // Plain data stays cached; an object tied to the apartment does not.
        EXPECT_TRUE(GetCachedLanguageProperty(3, value));
        EXPECT_EQ(ToBstr(value.get()).str(), L"KEPT.DLL");
        EXPECT_FALSE(GetCachedLanguageProperty(4, value));

        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        StartUpThread(after, L"after");
        CoUninitialize();
    });
    thread.join();

    EXPECT_EQ(ReferencesOf(before.logging.Get()), 1u);
    EXPECT_EQ(ReferencesOf(before.registry.Get()), 1u);
    EXPECT_TRUE(after.started);
    EXPECT_EQ(after.traced, S_OK);
    ASSERT_NE(after.logging, nullptr);
    EXPECT_NE(after.logging.Get(), before.logging.Get());
    EXPECT_THAT(after.messaging->messageDlls(), ElementsAre(L"MSGFILEA.DLL"));
    EXPECT_EQ(ReferencesOf(after.logging.Get()), 1u);
}

}  // namespace
}  // namespace plov::testing

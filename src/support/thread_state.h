// Module state held once per thread (COM apartment): the services every traced member
// writes to, the message DLL handle, the registry access object, the language cache and
// the failure pending on the thread.
#pragma once

#include "com_types.h"
#include "failure.h"

#include "brantel_services.h"
#include "registry_access.h"

#include <vector>

namespace plov {

// Loaded flags and values of the cached language properties: every property from 0 to 10
// except 2, one slot each.
struct LanguagePropertyCache {
    static constexpr int kSlots = 10;
    VARIANT_BOOL loaded[kSlots] = {};
    Variant values[kSlots];
};

// The label array of one traced member, kept for its every trace line; found by the label
// texts' addresses, and checked against their contents after each call it was passed to.
struct KeptLabelArray {
    const wchar_t* classLabel;
    const wchar_t* procedureLabel;
    UINT classLength;
    UINT procedureLength;
    SafeArray array;
};

struct ThreadState {
    ThreadState() = default;
    // Abandons, rather than releases, any COM object still held: it outlived its apartment.
    ~ThreadState();
    ThreadState(const ThreadState&) = delete;
    ThreadState& operator=(const ThreadState&) = delete;

    ComPtr<ILoggingService> loggingService;      // g_oLoggingService
    ComPtr<IMessagingService> messagingService;  // g_oMessagingService
    HMODULE resourceDll = nullptr;               // g_hResourceDLL
    ComPtr<IRegistryAccess> registryAccess;      // g_oRegistryAccess
    LanguagePropertyCache languageCache;
    // The failure pending on this thread, which GetErrorMsg reports. A reference removal's
    // failure is examined and cleared inside RemoveInvalidReference and never left here.
    Failure pendingFailure;
    // The texts passed to the host's log and to the logging service, kept between calls.
    ReusedBstr eventText;
    ReusedBstr traceFormat;
    std::vector<KeptLabelArray> traceLabels;

    // Releases every COM object the state holds. Runs when the thread's apartment ends
    // (its last CoUninitialize), while the objects' servers are still there.
    void ReleaseApartmentObjects() noexcept;
};

// The calling thread's state, made empty on first use and ended with the thread; raises
// std::bad_alloc when it cannot be made.
ThreadState& CurrentThread();

}  // namespace plov

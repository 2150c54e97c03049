// Module state held once per thread (COM apartment): the services every traced member
// writes to, the message DLL handle, the registry access object, the language cache and
// the pending failure of a reference removal.
#pragma once

#include "com_types.h"
#include "failure.h"

#include "brantel_services.h"
#include "registry_access.h"

namespace vetro {

struct ThreadState {
    ComPtr<ILoggingService> loggingService;      // g_oLoggingService
    ComPtr<IMessagingService> messagingService;  // g_oMessagingService
    HMODULE resourceDll = nullptr;               // g_hResourceDLL
    ComPtr<IRegistryAccess> registryAccess;      // g_oRegistryAccess
    Failure pendingFailure;
};

// The calling thread's state, made empty on first use.
ThreadState& CurrentThread();

}  // namespace vetro

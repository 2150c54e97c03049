// Start-up of a thread's module state: the message resource DLL of the current language,
// the logging service every trace line goes to and the messaging service. Nothing here
// raises or writes a trace line.
#pragma once

#include "com_types.h"

#include "brantel_services.h"
#include "vetro_test.h"

#include <string>

namespace plov {

// The message DLL is only held, never run or read: mapping it as a data file and image
// resource keeps its entry point from running. 0x2A = LOAD_WITH_ALTERED_SEARCH_PATH (8) |
// LOAD_LIBRARY_AS_DATAFILE (2) | LOAD_LIBRARY_AS_IMAGE_RESOURCE (0x20).
constexpr DWORD kMessageDllLoadFlags = LOAD_WITH_ALTERED_SEARCH_PATH | LOAD_LIBRARY_AS_DATAFILE | 0x20;

// Frees the DLL in handle, if any, and loads fileName (message DLL choice 0 when empty)
// into it. rcSuccess when a DLL was loaded; rcFailure otherwise, with handle 0.
ResultCode InitResourceDLL(std::wstring fileName, HMODULE& handle) noexcept;

// Loads resourceDll into the thread's handle, then creates the logging service into
// logging if it holds nothing and initialises it with applicationName, and creates the
// messaging service into messaging if it holds nothing, telling it resourceDll as given.
// False, with nothing created or initialised, when the DLL cannot be loaded; false also
// when a service fails, keeping whatever was made before.
// The one caller passes CurrentThread().loggingService and .messagingService.
bool InitLoggingAndMessaging(ComPtr<ILoggingService>& logging, ComPtr<IMessagingService>& messaging,
                             const std::wstring& applicationName, const std::wstring& resourceDll) noexcept;

}  // namespace plov

// Starts up the module state in one thread with services whose code lives in a separate
// DLL, then ends the thread (or the process) in one of four ways. With CoUninitialize the
// services must be released by then, and their DLL is unloaded before the thread ends, as
// COM may unload a server: any later call into it would crash the process.
//
// Exit status: 0 clean; 2 the set-up failed; 3 the services outlived the apartment;
// 4 the services' DLL stayed loaded (the probe would prove nothing); a crash gives 5.
#include "startup.h"
#include "function_trace.h"
#include "thread_state.h"

#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

using StandInClassObjectFunction = HRESULT (*)(REFCLSID, REFIID, void**);
using StandInLiveObjectsFunction = long (*)();

constexpr const wchar_t* kServicesDll = L"startup_services.dll";

int StartUpAndEnd(bool uninitialize) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    HMODULE services = LoadLibraryW(kServicesDll);
    if (!services) return 2;
    auto classObject = reinterpret_cast<StandInClassObjectFunction>(
        reinterpret_cast<void*>(GetProcAddress(services, "StandInClassObject")));
    auto liveObjects = reinterpret_cast<StandInLiveObjectsFunction>(
        reinterpret_cast<void*>(GetProcAddress(services, "StandInLiveObjects")));
    if (!classObject || !liveObjects) return 2;

    {
        plov::ComPtr<IClassFactory> loggingFactory;
        plov::ComPtr<IClassFactory> messagingFactory;
        if (FAILED(classObject(CLSID_LoggingService, IID_PPV_ARGS(loggingFactory.GetAddressOf()))) ||
            FAILED(classObject(CLSID_MessagingService, IID_PPV_ARGS(messagingFactory.GetAddressOf()))))
            return 2;
        DWORD loggingCookie = 0;
        DWORD messagingCookie = 0;
        if (FAILED(CoRegisterClassObject(CLSID_LoggingService, loggingFactory.Get(), CLSCTX_INPROC_SERVER,
                                         REGCLS_MULTIPLEUSE, &loggingCookie)) ||
            FAILED(CoRegisterClassObject(CLSID_MessagingService, messagingFactory.Get(), CLSCTX_INPROC_SERVER,
                                         REGCLS_MULTIPLEUSE, &messagingCookie)))
            return 2;

        plov::ThreadState& state = plov::CurrentThread();
        bool started = plov::InitLoggingAndMessaging(state.loggingService, state.messagingService, L"Brantel Vetro",
                                                      L"MSGFILEA.DLL");
        HRESULT traced = plov::FunctionTrace({L"cProbe", L"StartUpAndEnd"}, [] {});
        CoRevokeClassObject(loggingCookie);
        CoRevokeClassObject(messagingCookie);
        if (!started || FAILED(traced)) return 2;
    }

    if (uninitialize) {
        CoUninitialize();
        if (liveObjects() != 0) return 3;
        FreeLibrary(services);
        if (GetModuleHandleW(kServicesDll)) return 4;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "main-uninit") == 0) return StartUpAndEnd(true);
    if (std::strcmp(mode, "main-exit") == 0) return StartUpAndEnd(false);
    if (std::strcmp(mode, "worker-uninit") == 0 || std::strcmp(mode, "worker-exit") == 0) {
        int result = 2;
        std::thread worker([&] { result = StartUpAndEnd(std::strcmp(mode, "worker-uninit") == 0); });
        worker.join();
        return result;
    }
    std::fprintf(stderr, "usage: startup_exit_probe main-uninit|main-exit|worker-uninit|worker-exit\n");
    return 2;
}

// The logging and messaging stand-ins in a DLL of their own, so that a test can unload
// their code the way COM unloads a server, and see whether anything still calls into it.
#include "class_registration.h"
#include "logging_service.h"
#include "messaging_service.h"

using plov::ComPtr;
using plov::MakeObject;
using namespace plov::platform;

extern "C" __declspec(dllexport) HRESULT StandInClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    ObjectCreator creator;
    if (clsid == CLSID_LoggingService) creator = CreatorOf<LoggingServiceStandIn>();
    if (clsid == CLSID_MessagingService) creator = CreatorOf<MessagingServiceStandIn>();
    if (!creator) return CLASS_E_CLASSNOTAVAILABLE;
    return MakeObject<ClassFactory>(std::move(creator))->QueryInterface(iid, object);
}

// Objects and class factories of this DLL still alive.
extern "C" __declspec(dllexport) long StandInLiveObjects() { return plov::ModuleReferences().load(); }

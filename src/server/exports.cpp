// The four exports of the server (by ordinal, see plov204618.def).
#include "class_factory.h"
#include "registration.h"
#include "server_classes.h"

#include <olectl.h>

using namespace vetro;

STDAPI DllCanUnloadNow() {
    return ModuleReferences() == 0 ? S_OK : S_FALSE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    try {
        const server::ServerClass* found = server::FindServerClass(clsid);
        if (!found) return CLASS_E_CLASSNOTAVAILABLE;
        ComPtr<ClassFactory> factory = MakeObject<ClassFactory>(found->create);
        return factory->QueryInterface(iid, object);
    } catch (...) {
        return CurrentFailure().ReportToCaller();
    }
}

STDAPI DllRegisterServer() {
    return server::RegisterServer();
}

STDAPI DllUnregisterServer() {
    return server::UnregisterServer();
}

// The four exports of VetroStandIns.dll (by ordinal, see vetro_standins.def).
#include "class_factory.h"
#include "served_classes.h"
#include "standin_registration.h"

using namespace vetro;

STDAPI DllCanUnloadNow() {
    return ModuleReferences() == 0 ? S_OK : S_FALSE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    try {
        const servers::ServedClass* found = servers::FindServedClass(clsid);
        if (!found) return CLASS_E_CLASSNOTAVAILABLE;
        ComPtr<ClassFactory> factory = MakeObject<ClassFactory>(found->create);
        return factory->QueryInterface(iid, object);
    } catch (...) {
        return CurrentFailure().ReportToCaller();
    }
}

STDAPI DllRegisterServer() {
    return servers::RegisterStandIns();
}

STDAPI DllUnregisterServer() {
    return servers::UnregisterStandIns();
}

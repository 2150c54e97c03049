// The four exports of VetroStandIns.dll (by ordinal, see vetro_standins.def).
#include "class_factory.h"
#include "served_classes.h"
#include "standin_registration.h"

using namespace vetro;

STDAPI DllCanUnloadNow() {
    return CanUnloadModule();
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    const servers::ServedClass* found = servers::FindServedClass(clsid);
    return ClassObjectOf(found ? found->create : ObjectCreator(), iid, object);
}

STDAPI DllRegisterServer() {
    return servers::RegisterStandIns();
}

STDAPI DllUnregisterServer() {
    return servers::UnregisterStandIns();
}

// The four exports of VetroStandIns.dll (by ordinal, see vetro_standins.def).
#include "class_factory.h"
#include "creation_journal.h"
#include "served_classes.h"
#include "standin_registration.h"

using namespace vetro;

STDAPI DllCanUnloadNow() {
    return CanUnloadModule();
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    const servers::ServedClass* found = servers::FindServedClass(clsid);
    if (!found) return ClassObjectOf(ObjectCreator(), iid, object);
    return ClassObjectOf(
        [found](REFIID wanted, void** made) {
            HRESULT hr = found->create(wanted, made);
            if (SUCCEEDED(hr)) servers::RecordCreation(found->name);
            return hr;
        },
        iid, object);
}

STDAPI DllRegisterServer() {
    return servers::RegisterStandIns();
}

STDAPI DllUnregisterServer() {
    return servers::UnregisterStandIns();
}

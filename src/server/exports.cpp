// The four exports of the server (by ordinal, see plov204618.def).
#include "class_factory.h"
#include "registration.h"
#include "server_classes.h"

#include <olectl.h>

using namespace plov;

// The unload decision is CanUnloadModule's alone; nothing here adds to it.
STDAPI DllCanUnloadNow() {
    return CanUnloadModule();
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    // An unknown CLSID leaves found null, so ClassObjectOf gets a null creator pointer; otherwise
    // it gets the address of the create field inside the static table.
    const server::ServerClass* found = server::FindServerClass(clsid);
    return ClassObjectOf(found ? &found->create : nullptr, iid, object);
}

STDAPI DllRegisterServer() {
    return server::RegisterServer();
}

STDAPI DllUnregisterServer() {
    return server::UnregisterServer();
}

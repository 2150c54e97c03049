// The four exports of VetroStandIns.dll (by ordinal, see vetro_standins.def), and one by
// name for tests: which stand-in objects of the DLL are still alive.
#include "class_factory.h"
#include "com_types.h"
#include "live_objects.h"
#include "creation_journal.h"
#include "served_classes.h"
#include "standin_registration.h"

using namespace plov;

STDAPI DllCanUnloadNow() {
    return CanUnloadModule();
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    const plov::standin_server::ServedClass* found = plov::standin_server::FindServedClass(clsid);
    if (!found) return ClassObjectOf(nullptr, iid, object);
    const ObjectCreator recordingCreation = [found](REFIID wanted, void** made) {
        HRESULT hr = found->create(wanted, made);
        if (SUCCEEDED(hr)) plov::standin_server::RecordCreation(found->name);
        return hr;
    };
    return ClassObjectOf(&recordingCreation, iid, object);
}

STDAPI DllRegisterServer() {
    return plov::standin_server::RegisterStandIns();
}

STDAPI DllUnregisterServer() {
    return plov::standin_server::UnregisterStandIns();
}

// S_OK when no stand-in object of the DLL lives, else S_FALSE; report, when given, receives
// the live classes and their counts ("Class 2, Other 1"), empty when none. E_UNEXPECTED when
// the objects are not counted (test instrumentation off).
extern "C" HRESULT STDAPICALLTYPE StandInLiveObjects(BSTR* report) {
    if (report) *report = nullptr;
    if (!platform::TestInstrumentationOn()) return E_UNEXPECTED;
    try {
        std::wstring live = platform::DescribeLiveStandIns();
        if (report) *report = Bstr(live).release();
        return live.empty() ? S_OK : S_FALSE;
    } catch (...) {
        if (report) *report = nullptr;
        return E_OUTOFMEMORY;
    }
}

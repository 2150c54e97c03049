/*
 * Holds the table of classes the DLL can create and looks entries up by CLSID. The table is built
 * on first use and does not change afterwards, so pointers to its entries stay valid for later
 * creations. Most entries use the general CreatorOf; LoggingService has its own creator, which may
 * first attach a trace file chosen from the environment and the creating thread.
 */
#include "served_classes.h"

#include "automation_collection_standin.h"
#include "host_collection.h"
#include "logging_service.h"
#include "messaging_service.h"
#include "registry_standin.h"
#include "script_objects.h"
#include "system_text.h"
#include "test_error.h"

#include "automation_collection.h"
#include "brantel_services.h"
#include "registry_access.h"
#include "vetro_test.h"

namespace plov::standin_server {

namespace {

// The trace file named by the variable, with the creating thread's ID in place of
// kTraceFileThread, if the name holds it.
std::wstring TraceFileOfThisThread() {
    std::wstring traceFile = EnvironmentValue(kTraceFileVariable);
    const std::wstring placeholder = kTraceFileThread;
    size_t at = traceFile.find(placeholder);
    // Only the first occurrence is replaced: on thread 4312 it becomes "4312". A name without the
    // placeholder stays as it is, so services made on different threads then get the same file
    // name.
    if (at != std::wstring::npos) traceFile.replace(at, placeholder.size(), std::to_wstring(GetCurrentThreadId()));
    return traceFile;
}

HRESULT CreateLoggingService(REFIID iid, void** object) {
    ComPtr<platform::LoggingServiceStandIn> service = MakeObject<platform::LoggingServiceStandIn>();
    // Read at each creation, so that every process (and a test that changes it) gets its own.
    std::wstring traceFile = TraceFileOfThisThread();
    // An empty name leaves the service without a trace file. The file is set before the caller
    // receives the object, so it is in place for the first call.
    if (!traceFile.empty()) service->AppendLinesTo(std::move(traceFile));
    // On success the caller gets its own reference; the local one ends with this function, which
    // also frees the object if the interface is refused.
    return service->QueryInterface(iid, object);
}

}  // namespace

const std::vector<ServedClass>& ServedClasses() {
    // The first string is the name DllGetClassObject records in the creation journal. The three
    // script objects have no type library, hence nullptr.
    static const std::vector<ServedClass> classes = {
        {L"LoggingService", CLSID_LoggingService, L"VetroStandIn.LoggingService", &LIBID_BrantelServices,
         CreateLoggingService},
        {L"MessagingService", CLSID_MessagingService, L"VetroStandIn.MessagingService", &LIBID_BrantelServices,
         platform::CreatorOf<platform::MessagingServiceStandIn>()},
        {L"RegistryAccess", CLSID_RegistryAccess, L"VetroStandIn.RegistryAccess", &LIBID_RegistryAccessLib,
         platform::CreatorOf<platform::RegistryAccessStandIn>()},
        {L"Collection", CLSID_Collection, L"VetroStandIn.Collection", &LIBID_AutomationCollection,
         platform::CreatorOf<platform::CollectionStandIn>()},
        {L"HostCollection", CLSID_cHostCollection, L"VetroStandIn.HostCollection", &LIBID_VetroTest,
         platform::CreatorOf<platform::HostCollectionStandIn>()},
        {L"TestError", CLSID_cTestError, L"VetroStandIn.TestError", &LIBID_VetroTest,
         platform::CreatorOf<platform::TestErrorStandIn>()},
        {L"TestLog", CLSID_ScriptTestLog, L"VetroStandIn.TestLog", nullptr, platform::CreatorOf<ScriptTestLog>()},
        {L"Repository", CLSID_ScriptRepository, L"VetroStandIn.Repository", nullptr,
         platform::CreatorOf<ScriptRepository>()},
        {L"TestHost", CLSID_ScriptTestHost, L"VetroStandIn.TestHost", nullptr, platform::CreatorOf<ScriptTestHost>()},
    };
    return classes;
}

const ServedClass* FindServedClass(REFCLSID clsid) {
    for (const ServedClass& entry : ServedClasses()) {
        // Points into the static table, not to a copy: DllGetClassObject keeps this pointer in the
        // creator it builds and uses it again at creation.
        if (entry.clsid == clsid) return &entry;
    }
    return nullptr;
}

}  // namespace plov::standin_server

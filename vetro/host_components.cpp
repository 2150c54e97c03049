/*
 * Makes six component classes creatable by class ID and keeps their registrations in m_classes for
 * as long as the object lives. The first constructor hands the second an empty logging creator,
 * which makes it build the shared logging service, and then sets whether that service keeps its
 * lines. When a logging creator is given, m_logging stays null, so logging() and loggingStarted()
 * must not be called.
 */
#include "host_components.h"

#include "automation_collection_standin.h"
#include "host_collection.h"
#include "messaging_service.h"
#include "registry_standin.h"
#include "test_error.h"

#include "automation_collection.h"
#include "brantel_services.h"
#include "registry_access.h"
#include "vetro_test.h"

namespace plov::vetro {

HostComponents::HostComponents(bool keepTraceLines)
    // Nothing is planned to fail: the plan only satisfies the stand-ins' creators.
    : HostComponents(std::make_shared<platform::FaultPlan>(), nullptr,
                     platform::CreatorOf<platform::MessagingServiceStandIn>()) {
    m_logging->DiscardLines(!keepTraceLines);
}

HostComponents::HostComponents(std::shared_ptr<platform::FaultPlan> faults, platform::ObjectCreator logging,
                               platform::ObjectCreator messaging) {
    if (!logging) {
        // One service for every plug-in object of the thread.
        m_logging = MakeObject<platform::LoggingServiceStandIn>();
        // Each creation request is answered with the same object, not a new one; the lambda's own
        // reference keeps the service alive.
        logging = [service = m_logging](REFIID iid, void** object) { return service->QueryInterface(iid, object); };
    }
    auto serve = [this](REFCLSID clsid, platform::ObjectCreator creator) {
        m_classes.push_back(std::make_unique<platform::ScopedClassObject>(clsid, std::move(creator)));
    };
    serve(CLSID_LoggingService, std::move(logging));
    serve(CLSID_MessagingService, std::move(messaging));
    serve(CLSID_RegistryAccess, platform::RegistryAccessStandIn::Creator(faults));
    serve(CLSID_Collection, platform::CollectionStandIn::Creator(faults));
    serve(CLSID_cHostCollection, platform::HostCollectionStandIn::Creator(faults));
    serve(CLSID_cTestError, platform::TestErrorStandIn::Creator(faults));
}

}  // namespace plov::vetro

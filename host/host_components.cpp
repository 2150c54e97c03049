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

namespace vetro::host {

HostComponents::HostComponents(bool keepTraceLines) : m_logging(MakeObject<platform::LoggingServiceStandIn>()) {
    m_logging->DiscardLines(!keepTraceLines);
    // Nothing is planned to fail: the plan only satisfies the stand-ins' creators.
    auto faults = std::make_shared<platform::FaultPlan>();
    ComPtr<platform::LoggingServiceStandIn> logging = m_logging;
    // If a registration raises, the ones already in m_classes are revoked as the constructor
    // unwinds.
    auto serve = [this](REFCLSID clsid, platform::ObjectCreator creator) {
        m_classes.push_back(std::make_unique<platform::ScopedClassObject>(clsid, std::move(creator)));
    };
    // Every creation of this class hands out the one logger in m_logging, so all callers log to
    // the same object; the captured ComPtr keeps it alive as long as the creator exists. CreatorOf
    // on the next line makes a new object for each request instead.
    serve(CLSID_LoggingService, [logging](REFIID iid, void** object) { return logging->QueryInterface(iid, object); });
    serve(CLSID_MessagingService, platform::CreatorOf<platform::MessagingServiceStandIn>());
    serve(CLSID_RegistryAccess, platform::RegistryAccessStandIn::Creator(faults));
    serve(CLSID_Collection, platform::CollectionStandIn::Creator(faults));
    serve(CLSID_cHostCollection, platform::HostCollectionStandIn::Creator(faults));
    serve(CLSID_cTestError, platform::TestErrorStandIn::Creator(faults));
}

}  // namespace vetro::host

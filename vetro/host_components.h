// The outside components a plug-in creates by class ID (the host's collection and
// error record, the logging and messaging services, registry access, the automation
// Collection), served from this program's apartment while the object lives.
#pragma once

#include "class_registration.h"
#include "logging_service.h"

#include <memory>
#include <vector>

namespace plov::vetro {

class HostComponents {
public:
    // keepTraceLines: whether the logging service keeps the lines it receives.
    explicit HostComponents(bool keepTraceLines);
    // The same classes with logging and messaging services of the caller's making, and
    // faults planned for the other stand-ins; logging() is then not used.
    HostComponents(std::shared_ptr<platform::FaultPlan> faults, platform::ObjectCreator logging,
                   platform::ObjectCreator messaging);
    HostComponents(const HostComponents&) = delete;
    HostComponents& operator=(const HostComponents&) = delete;

    // The one logging service every plug-in object of this thread writes to.
    const platform::LoggingServiceStandIn& logging() const { return *m_logging.Get(); }
    // Whether a plug-in has started the logging service; without it, its traced members fail.
    bool loggingStarted() const { return !m_logging->initializations().empty(); }

private:
    ComPtr<platform::LoggingServiceStandIn> m_logging;
    std::vector<std::unique_ptr<platform::ScopedClassObject>> m_classes;
};

}  // namespace plov::vetro

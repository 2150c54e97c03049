// Stand-in for the maker's MessagingService: keeps every message DLL name it is told, in
// order, early-bound and by name. SetMessageDLL is planned and counted in faults as
// "MessagingService.SetMessageDLL".
#pragma once

#include "class_registration.h"
#include "named_dispatch.h"
#include "standin_support.h"

#include "brantel_services.h"

#include <memory>
#include <string>
#include <vector>

namespace plov::platform {

class MessagingServiceStandIn final : public NamedDispatchObject<IMessagingService> {
public:
    MessagingServiceStandIn();
    explicit MessagingServiceStandIn(std::shared_ptr<FaultPlan> faults);

    // IMessagingService
    STDMETHODIMP SetMessageDLL(BSTR fileName) override;

    // Names received by successful calls.
    const std::vector<std::wstring>& messageDlls() const noexcept { return m_messageDlls; }
    FaultPlan& faults() noexcept { return *m_faults; }

protected:
    const std::vector<DispatchMember>& Members() const override;
    HRESULT InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) override;

private:
    void Record(std::wstring fileName);

    std::shared_ptr<FaultPlan> m_faults;
    std::vector<std::wstring> m_messageDlls;
};

}  // namespace plov::platform

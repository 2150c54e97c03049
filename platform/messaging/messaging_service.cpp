/*
 * Takes message DLL names by two routes, the early-bound SetMessageDLL and a call by DISPID
 * through InvokeMember, and brings both to Record, which asks the fault plan first and then
 * appends the name.
 */
#include "messaging_service.h"

#include "late_binding.h"

namespace plov::platform {

namespace {

constexpr DISPID kDispSetMessageDll = 1;
constexpr const wchar_t* kSetMessageDll = L"MessagingService.SetMessageDLL";

}  // namespace

MessagingServiceStandIn::MessagingServiceStandIn() : MessagingServiceStandIn(std::make_shared<FaultPlan>()) {}

MessagingServiceStandIn::MessagingServiceStandIn(std::shared_ptr<FaultPlan> faults) : m_faults(std::move(faults)) {}

void MessagingServiceStandIn::Record(std::wstring fileName) {
    // Comes before the append: if Hit throws, the name is not kept.
    m_faults->Hit(kSetMessageDll);
    m_messageDlls.push_back(std::move(fileName));
}

STDMETHODIMP MessagingServiceStandIn::SetMessageDLL(BSTR fileName) {
    // SysStringLen gives 0 for a null BSTR, so null is recorded as an empty name.
    return Guard([&] { Record(std::wstring(fileName ? fileName : L"", SysStringLen(fileName))); });
}

const std::vector<DispatchMember>& MessagingServiceStandIn::Members() const {
    static const std::vector<DispatchMember> members = {{L"SetMessageDLL", kDispSetMessageDll}};
    return members;
}

HRESULT MessagingServiceStandIn::InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant&) {
    if (id != kDispSetMessageDll || !(kind & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (params.cArgs != 1) return DISP_E_BADPARAMCOUNT;
    Record(ToBstr(*ArgumentAt(&params, 0)).str());
    return S_OK;
}

}  // namespace plov::platform

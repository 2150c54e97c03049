#include "named_dispatch.h"

namespace vetro::platform {

const VARIANT* ArgumentAt(const DISPPARAMS* params, UINT index) noexcept {
    if (!params || index >= params->cArgs) return nullptr;
    return Innermost(&params->rgvarg[params->cArgs - 1 - index]);
}

HRESULT ExceptionFromFailure(const Failure& failure, EXCEPINFO* exception) noexcept {
    if (!exception) return failure.ReportToCaller();
    *exception = {};
    exception->scode = failure.number();
    exception->bstrSource = SysAllocString(failure.source().c_str());
    exception->bstrDescription = SysAllocString(failure.description().c_str());
    return DISP_E_EXCEPTION;
}

}  // namespace vetro::platform

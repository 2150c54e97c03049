#include "named_dispatch.h"

namespace vetro::platform {

const VARIANT* ArgumentAt(const DISPPARAMS* params, UINT index) noexcept {
    if (!params || index >= params->cArgs) return nullptr;
    return Innermost(&params->rgvarg[params->cArgs - 1 - index]);
}

HRESULT ExceptionFromFailure(const Failure& failure, EXCEPINFO* exception) noexcept {
    if (!exception) return failure.ReportToCaller();
    FillException(failure, *exception);
    return DISP_E_EXCEPTION;
}

}  // namespace vetro::platform

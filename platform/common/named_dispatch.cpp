/*
 * Maps a declared argument position to its slot: of three arguments, index 0 is rgvarg[2].
 */
#include "named_dispatch.h"

namespace plov::platform {

const VARIANT* ArgumentAt(const DISPPARAMS* params, UINT index) noexcept {
    if (!params || index >= params->cArgs) return nullptr;
    return Innermost(&params->rgvarg[params->cArgs - 1 - index]);
}

}  // namespace plov::platform

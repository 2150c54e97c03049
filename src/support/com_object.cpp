/*
 * Keeps the one atomic count shared by the whole module.
 */
#include "com_object.h"

namespace plov {

std::atomic<long>& ModuleReferences() noexcept {
    // Starts at zero, which CanUnloadModule answers with S_OK.
    static std::atomic<long> references{0};
    return references;
}

}  // namespace plov

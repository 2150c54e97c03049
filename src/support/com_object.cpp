#include "com_object.h"

namespace vetro {

std::atomic<long>& ModuleReferences() noexcept {
    static std::atomic<long> references{0};
    return references;
}

}  // namespace vetro

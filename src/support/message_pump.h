// Keeps the host responsive during a long scan: dispatches the window messages waiting in
// the calling thread's queue, then returns.
#pragma once

namespace plov {

void DispatchWaitingMessages() noexcept;

}  // namespace plov

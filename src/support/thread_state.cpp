/*
 * Gives each thread one state, built on its first call.
 */
#include "thread_state.h"

namespace vetro {

ThreadState& CurrentThread() {
    thread_local ThreadState state;
    return state;
}

}  // namespace vetro


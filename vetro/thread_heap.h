// The heap the program's own allocations (operator new) come from. All threads of a
// process share one heap and its one lock; under Wine, whose heap has no per-thread
// buckets, the threads of a run of many files would wait on that lock at nearly every
// allocation. A file's thread therefore borrows a heap of its own for its run: blocks
// still carry the heap they came from, so that any thread may free them, and a heap
// given back is lent to the next file's thread, never destroyed, so the memory held
// stays that of the files in flight.
#pragma once

#include <windows.h>

namespace plov::vetro {

// For the calling thread's life: its allocations come from a heap of its own.
class ScopedThreadHeap {
public:
    ScopedThreadHeap() noexcept;
    ~ScopedThreadHeap();
    ScopedThreadHeap(const ScopedThreadHeap&) = delete;
    ScopedThreadHeap& operator=(const ScopedThreadHeap&) = delete;

private:
    HANDLE m_heap;
};

}  // namespace plov::vetro

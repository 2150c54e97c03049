// Where the program's own allocations (operator new) come from. Blocks up to 1 KiB come
// from size classes, each a free list, carved from chunks; larger ones from a heap. All
// threads of a process would share one heap and its one lock, and under Wine, whose heap
// has no per-thread buckets and searches its free lists block by block, the threads of a
// run of many files would wait on that lock at nearly every allocation, and a long fix
// would spend its time in the search. A file's thread therefore borrows a pool of its own
// for its run: a block's chunk, or a large block's header, names the pool or heap it came
// from, so that any thread may free it, and a pool given back is lent to the next file's
// thread, never destroyed, so the memory held stays that of the files in flight.
#pragma once

#include <windows.h>

namespace plov::vetro {

// For the calling thread's life: its allocations come from a pool of its own.
class ScopedThreadHeap {
public:
    ScopedThreadHeap() noexcept;
    ~ScopedThreadHeap();
    ScopedThreadHeap(const ScopedThreadHeap&) = delete;
    ScopedThreadHeap& operator=(const ScopedThreadHeap&) = delete;

private:
    void* m_pool;
};

}  // namespace plov::vetro

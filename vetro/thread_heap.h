// Where the program's own allocations (operator new) come from. Blocks up to 1 KiB come
// from size classes, each a free list, carved from chunks; larger ones from a heap. Under
// Wine the process heap has no per-thread buckets and searches its free lists block by
// block: a fix of 200,000 items all dangling took 97 s on it against 3 s on these pools
// (the same file, one process). The program's main thread (and with it the one file a
// worker process runs at a time) borrows a pool of its own: a block's chunk, or a large
// block's header, names the pool or heap it came from, so that any thread (the worker
// pool's drivers, COM's) may free it, and a pool given back is lent again, never
// destroyed.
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

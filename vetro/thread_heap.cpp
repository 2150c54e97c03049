#include "thread_heap.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace plov::vetro {

namespace {

// Small blocks come from size classes, carved from chunks of their own and kept on a free
// list per class, so that an allocation is a pop and a free a push. Wine's heap searches
// its free lists block by block: a fix of a million items, with millions of blocks freed
// and made again, spent most of its time there.
constexpr size_t kGranule = 16;
constexpr size_t kLargestSmall = 1024;
constexpr size_t kClasses = kLargestSmall / kGranule;
constexpr uint32_t kLargeBlock = UINT32_MAX;
constexpr size_t kChunkBytes = size_t(1) << 20;

// A block's header, in a slot as large as the alignment operator new promises: the pool a
// small block belongs to, or the heap a large one came from.
struct Header {
    void* owner;
    uint32_t sizeClass;
};
constexpr size_t kHeader = alignof(std::max_align_t) > sizeof(Header) ? alignof(std::max_align_t) : sizeof(Header);
static_assert(kGranule % alignof(std::max_align_t) == 0 && kHeader % alignof(std::max_align_t) == 0,
              "small blocks keep the alignment operator new promises");

struct FreeBlock {
    FreeBlock* next;
};

// Zero-initialised, so that the process's pool serves allocations made before any
// constructor ran. Any thread may free into a pool: the lock is taken for each block,
// and is all but always free, a pool serving one thread at a time.
struct Pool {
    SRWLOCK lock;
    FreeBlock* free[kClasses];
    char* chunk;
    size_t left;
    HANDLE heap;  // large blocks; null for the process heap
};

Pool g_processPool = {};

// Pools of file threads given back, lent again; guarded by a lock of their own, taken once
// per file. Never destroyed: blocks of them may still be in use.
SRWLOCK g_lendLock = SRWLOCK_INIT;
Pool* g_lendable[64];
size_t g_lent = 0;

thread_local Pool* t_pool = nullptr;

HANDLE HeapOf(const Pool& pool) noexcept { return pool.heap ? pool.heap : GetProcessHeap(); }

void* AllocateSmall(Pool& pool, size_t sizeClass) noexcept {
    const size_t blockBytes = kHeader + (sizeClass + 1) * kGranule;
    AcquireSRWLockExclusive(&pool.lock);
    char* block = reinterpret_cast<char*>(pool.free[sizeClass]);
    if (block) {
        pool.free[sizeClass] = pool.free[sizeClass]->next;
    } else {
        if (pool.left < blockBytes) {
            // What is left of the old chunk is too small for this class; other classes'
            // blocks come from the new one.
            pool.chunk = static_cast<char*>(VirtualAlloc(nullptr, kChunkBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
            pool.left = pool.chunk ? kChunkBytes : 0;
        }
        if (pool.chunk) {
            block = pool.chunk;
            pool.chunk += blockBytes;
            pool.left -= blockBytes;
        }
    }
    ReleaseSRWLockExclusive(&pool.lock);
    if (!block) return nullptr;
    *reinterpret_cast<Header*>(block) = Header{&pool, static_cast<uint32_t>(sizeClass)};
    return block + kHeader;
}

void* Allocate(size_t size) noexcept {
    Pool& pool = t_pool ? *t_pool : g_processPool;
    if (size <= kLargestSmall) return AllocateSmall(pool, size == 0 ? 0 : (size - 1) / kGranule);
    if (size > SIZE_MAX - kHeader) return nullptr;
    const HANDLE heap = HeapOf(pool);
    char* block = static_cast<char*>(HeapAlloc(heap, 0, size + kHeader));
    if (!block) return nullptr;
    *reinterpret_cast<Header*>(block) = Header{heap, kLargeBlock};
    return block + kHeader;
}

void Free(void* pointer) noexcept {
    if (!pointer) return;
    char* block = static_cast<char*>(pointer) - kHeader;
    const Header header = *reinterpret_cast<Header*>(block);
    if (header.sizeClass == kLargeBlock) {
        HeapFree(static_cast<HANDLE>(header.owner), 0, block);
        return;
    }
    Pool& pool = *static_cast<Pool*>(header.owner);
    AcquireSRWLockExclusive(&pool.lock);
    FreeBlock* freed = reinterpret_cast<FreeBlock*>(block);
    freed->next = pool.free[header.sizeClass];
    pool.free[header.sizeClass] = freed;
    ReleaseSRWLockExclusive(&pool.lock);
}

void* AllocateOrThrow(size_t size) {
    for (;;) {
        if (void* pointer = Allocate(size)) return pointer;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

}  // namespace

ScopedThreadHeap::ScopedThreadHeap() noexcept : m_pool(nullptr) {
    AcquireSRWLockExclusive(&g_lendLock);
    if (g_lent > 0) m_pool = g_lendable[--g_lent];
    ReleaseSRWLockExclusive(&g_lendLock);
    if (!m_pool) {
        const HANDLE heap = HeapCreate(0, 0, 0);
        void* memory = heap ? HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Pool)) : nullptr;
        if (memory) {
            Pool* pool = static_cast<Pool*>(memory);
            InitializeSRWLock(&pool->lock);
            pool->heap = heap;
            m_pool = pool;
        } else if (heap) {
            HeapDestroy(heap);
        }
    }
    // Without a pool of its own the thread shares the process's.
    t_pool = static_cast<Pool*>(m_pool);
}

ScopedThreadHeap::~ScopedThreadHeap() {
    t_pool = nullptr;
    if (!m_pool) return;
    AcquireSRWLockExclusive(&g_lendLock);
    // A pool the lending list has no room for stays as it is: blocks of it may be in use.
    if (g_lent < sizeof g_lendable / sizeof g_lendable[0]) g_lendable[g_lent++] = static_cast<Pool*>(m_pool);
    ReleaseSRWLockExclusive(&g_lendLock);
}

}  // namespace plov::vetro

// The program's operator new and delete, on the calling thread's pool.
void* operator new(size_t size) { return plov::vetro::AllocateOrThrow(size); }
void* operator new[](size_t size) { return plov::vetro::AllocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return plov::vetro::AllocateOrThrow(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* pointer) noexcept { plov::vetro::Free(pointer); }
void operator delete[](void* pointer) noexcept { plov::vetro::Free(pointer); }
void operator delete(void* pointer, size_t) noexcept { plov::vetro::Free(pointer); }
void operator delete[](void* pointer, size_t) noexcept { plov::vetro::Free(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { plov::vetro::Free(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { plov::vetro::Free(pointer); }

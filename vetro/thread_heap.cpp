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
// constructor ran. A file thread's pool is its own: it takes and gives back its blocks
// without a lock. Another thread that frees one of them pushes it on the pool's list of
// blocks freed elsewhere, which the owner takes over whole when a class runs out. The
// process's pool, shared by every thread without one, is used under its lock.
struct Pool {
    SRWLOCK lock;
    FreeBlock* free[kClasses];
    char* chunk;
    size_t left;
    HANDLE heap;                    // large blocks; null for the process heap
    FreeBlock* volatile freedElsewhere;
};

Pool g_processPool = {};

// Pools of file threads given back, lent again; guarded by a lock of their own, taken once
// per file. Never destroyed: blocks of them may still be in use.
SRWLOCK g_lendLock = SRWLOCK_INIT;
Pool* g_lendable[64];
size_t g_lent = 0;

// The calling thread's own pool is found through a Windows TLS slot, which costs a read of
// the thread's block.
DWORD PoolSlot() noexcept {
    static const DWORD slot = TlsAlloc();
    return slot;
}

// TlsGetValue clears the thread's last error; an allocation must leave it as it was, for
// the code that reads it after a failed call whose cleanup frees or makes a block.
Pool* OwnPool() noexcept {
    const DWORD slot = PoolSlot();
    if (slot == TLS_OUT_OF_INDEXES) return nullptr;
    const DWORD lastError = GetLastError();
    Pool* pool = static_cast<Pool*>(TlsGetValue(slot));
    SetLastError(lastError);
    return pool;
}

HANDLE HeapOf(const Pool& pool) noexcept { return pool.heap ? pool.heap : GetProcessHeap(); }

// The blocks other threads freed, back on the owner's lists.
bool TakeBackFreedElsewhere(Pool& pool) noexcept {
    FreeBlock* block = static_cast<FreeBlock*>(InterlockedExchangePointer(
        reinterpret_cast<void* volatile*>(&pool.freedElsewhere), nullptr));
    if (!block) return false;
    while (block) {
        FreeBlock* next = block->next;
        const uint32_t sizeClass = reinterpret_cast<Header*>(block)->sizeClass;
        block->next = pool.free[sizeClass];
        pool.free[sizeClass] = block;
        block = next;
    }
    return true;
}

char* CarveOrPop(Pool& pool, size_t sizeClass, bool own) noexcept {
    const size_t blockBytes = kHeader + (sizeClass + 1) * kGranule;
    if (!pool.free[sizeClass] && own) TakeBackFreedElsewhere(pool);
    if (FreeBlock* block = pool.free[sizeClass]) {
        pool.free[sizeClass] = block->next;
        return reinterpret_cast<char*>(block);
    }
    if (pool.left < blockBytes) {
        // What is left of the old chunk is too small for this class; other classes'
        // blocks come from the new one.
        pool.chunk = static_cast<char*>(VirtualAlloc(nullptr, kChunkBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        pool.left = pool.chunk ? kChunkBytes : 0;
    }
    if (!pool.chunk) return nullptr;
    char* block = pool.chunk;
    pool.chunk += blockBytes;
    pool.left -= blockBytes;
    return block;
}

void* AllocateSmall(Pool& pool, size_t sizeClass, bool own) noexcept {
    char* block;
    if (own) {
        block = CarveOrPop(pool, sizeClass, true);
    } else {
        AcquireSRWLockExclusive(&pool.lock);
        block = CarveOrPop(pool, sizeClass, false);
        ReleaseSRWLockExclusive(&pool.lock);
    }
    if (!block) return nullptr;
    // The header, rather than the whole block, is what a free of it reads.
    *reinterpret_cast<Header*>(block) = Header{&pool, static_cast<uint32_t>(sizeClass)};
    return block + kHeader;
}

void* Allocate(size_t size) noexcept {
    Pool* own = OwnPool();
    Pool& pool = own ? *own : g_processPool;
    if (size <= kLargestSmall) return AllocateSmall(pool, size == 0 ? 0 : (size - 1) / kGranule, own != nullptr);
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
    FreeBlock* freed = reinterpret_cast<FreeBlock*>(block);
    if (&pool == &g_processPool) {
        AcquireSRWLockExclusive(&pool.lock);
        freed->next = pool.free[header.sizeClass];
        pool.free[header.sizeClass] = freed;
        ReleaseSRWLockExclusive(&pool.lock);
    } else if (&pool == OwnPool()) {
        freed->next = pool.free[header.sizeClass];
        pool.free[header.sizeClass] = freed;
    } else {
        // The class stays in the block's header, where the owner reads it back.
        FreeBlock* head;
        do {
            head = pool.freedElsewhere;
            freed->next = head;
        } while (InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&pool.freedElsewhere), freed,
                                                   head) != head);
    }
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

namespace {

void GiveBack(Pool* pool) noexcept {
    AcquireSRWLockExclusive(&g_lendLock);
    // A pool the lending list has no room for stays as it is: blocks of it may be in use.
    if (g_lent < sizeof g_lendable / sizeof g_lendable[0]) g_lendable[g_lent++] = pool;
    ReleaseSRWLockExclusive(&g_lendLock);
}

}  // namespace

ScopedThreadHeap::ScopedThreadHeap() noexcept : m_pool(nullptr) {
    // Without a pool of its own the thread shares the process's.
    const DWORD slot = PoolSlot();
    if (slot == TLS_OUT_OF_INDEXES || TlsGetValue(slot)) return;
    Pool* pool = nullptr;
    AcquireSRWLockExclusive(&g_lendLock);
    if (g_lent > 0) pool = g_lendable[--g_lent];
    ReleaseSRWLockExclusive(&g_lendLock);
    if (!pool) {
        const HANDLE heap = HeapCreate(0, 0, 0);
        void* memory = heap ? HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Pool)) : nullptr;
        if (!memory) {
            if (heap) HeapDestroy(heap);
            return;
        }
        pool = static_cast<Pool*>(memory);
        InitializeSRWLock(&pool->lock);
        pool->heap = heap;
    }
    if (!TlsSetValue(slot, pool)) {
        GiveBack(pool);
        return;
    }
    m_pool = pool;
}

ScopedThreadHeap::~ScopedThreadHeap() {
    if (!m_pool) return;
    TlsSetValue(PoolSlot(), nullptr);
    GiveBack(static_cast<Pool*>(m_pool));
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

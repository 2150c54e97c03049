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
//
// A small block carries no header: it lies in a chunk of one class, aligned to the chunk's
// size, whose first bytes say which pool and class its blocks belong to. A map of the
// address space, one bit a chunk, tells those chunks from everything else, so that a free
// knows a small block from a large one, which has a header naming its heap. A record of
// the host, a dozen small blocks, is then a dozen headers smaller.
constexpr size_t kGranule = 16;
constexpr size_t kLargestSmall = 1024;
constexpr size_t kClasses = kLargestSmall / kGranule;
constexpr size_t kChunkShift = 16;  // the system's allocation granularity: 64 KiB
constexpr size_t kChunkBytes = size_t(1) << kChunkShift;
constexpr size_t kRegionBytes = 16 * kChunkBytes;
constexpr size_t kAddressBits = sizeof(void*) * 8;
static_assert(kAddressBits == 32, "the chunk map covers a 32-bit address space");
constexpr size_t kChunkSlots = size_t(1) << (kAddressBits - kChunkShift);

struct Pool;

struct ChunkHeader {
    Pool* owner;
    uint32_t sizeClass;
};
// The chunk's header and a large block's take a slot as large as the alignment operator
// new promises.
constexpr size_t kSlot = alignof(std::max_align_t) > sizeof(ChunkHeader) ? alignof(std::max_align_t) : sizeof(ChunkHeader);
static_assert(kGranule % alignof(std::max_align_t) == 0 && kSlot % alignof(std::max_align_t) == 0,
              "small blocks keep the alignment operator new promises");

struct FreeBlock {
    FreeBlock* next;
};

// Bits set once and never cleared: chunks are never given back.
volatile LONG g_smallChunks[kChunkSlots / 32];

bool InSmallChunk(const void* pointer) noexcept {
    const uintptr_t slot = reinterpret_cast<uintptr_t>(pointer) >> kChunkShift;
    return (g_smallChunks[slot / 32] >> (slot % 32)) & 1;
}

ChunkHeader& ChunkOf(const void* pointer) noexcept {
    return *reinterpret_cast<ChunkHeader*>(reinterpret_cast<uintptr_t>(pointer) & ~(uintptr_t(kChunkBytes) - 1));
}

// Zero-initialised, so that the process's pool serves allocations made before any
// constructor ran. A file thread's pool is its own: it takes and gives back its blocks
// without a lock. Another thread that frees one of them pushes it on the pool's list of
// blocks freed elsewhere, which the owner takes over whole when a class runs out. The
// process's pool, shared by every thread without one, is used under its lock.
struct Pool {
    SRWLOCK lock;
    FreeBlock* free[kClasses];
    char* next[kClasses];  // the rest of each class's newest chunk
    size_t left[kClasses];
    char* region;          // chunks not yet given to a class
    size_t regionLeft;
    HANDLE heap;           // large blocks; null for the process heap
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
        const uint32_t sizeClass = ChunkOf(block).sizeClass;
        block->next = pool.free[sizeClass];
        pool.free[sizeClass] = block;
        block = next;
    }
    return true;
}

void* CarveOrPop(Pool& pool, size_t sizeClass, bool own) noexcept {
    const size_t blockBytes = (sizeClass + 1) * kGranule;
    if (!pool.free[sizeClass] && own) TakeBackFreedElsewhere(pool);
    if (FreeBlock* block = pool.free[sizeClass]) {
        pool.free[sizeClass] = block->next;
        return block;
    }
    if (pool.left[sizeClass] < blockBytes) {
        if (pool.regionLeft == 0) {
            // Chunks are taken from the system sixteen at a time; a region starts on a
            // multiple of 64 KiB, so each chunk in it does.
            pool.region = static_cast<char*>(VirtualAlloc(nullptr, kRegionBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
            if (!pool.region) return nullptr;
            pool.regionLeft = kRegionBytes;
        }
        char* chunk = pool.region;
        pool.region += kChunkBytes;
        pool.regionLeft -= kChunkBytes;
        *reinterpret_cast<ChunkHeader*>(chunk) = ChunkHeader{&pool, static_cast<uint32_t>(sizeClass)};
        const uintptr_t slot = reinterpret_cast<uintptr_t>(chunk) >> kChunkShift;
        InterlockedOr(&g_smallChunks[slot / 32], LONG(1u << (slot % 32)));
        pool.next[sizeClass] = chunk + kSlot;
        pool.left[sizeClass] = kChunkBytes - kSlot;
    }
    char* block = pool.next[sizeClass];
    pool.next[sizeClass] += blockBytes;
    pool.left[sizeClass] -= blockBytes;
    return block;
}

void* AllocateSmall(Pool& pool, size_t sizeClass, bool own) noexcept {
    if (own) return CarveOrPop(pool, sizeClass, true);
    AcquireSRWLockExclusive(&pool.lock);
    void* block = CarveOrPop(pool, sizeClass, false);
    ReleaseSRWLockExclusive(&pool.lock);
    return block;
}

void* Allocate(size_t size) noexcept {
    Pool* own = OwnPool();
    Pool& pool = own ? *own : g_processPool;
    if (size <= kLargestSmall) return AllocateSmall(pool, size == 0 ? 0 : (size - 1) / kGranule, own != nullptr);
    if (size > SIZE_MAX - kSlot) return nullptr;
    const HANDLE heap = HeapOf(pool);
    char* block = static_cast<char*>(HeapAlloc(heap, 0, size + kSlot));
    if (!block) return nullptr;
    *reinterpret_cast<HANDLE*>(block) = heap;
    return block + kSlot;
}

void Free(void* pointer) noexcept {
    if (!pointer) return;
    if (!InSmallChunk(pointer)) {
        char* block = static_cast<char*>(pointer) - kSlot;
        HeapFree(*reinterpret_cast<HANDLE*>(block), 0, block);
        return;
    }
    const ChunkHeader& chunk = ChunkOf(pointer);
    Pool& pool = *chunk.owner;
    FreeBlock* freed = static_cast<FreeBlock*>(pointer);
    if (&pool == &g_processPool) {
        AcquireSRWLockExclusive(&pool.lock);
        freed->next = pool.free[chunk.sizeClass];
        pool.free[chunk.sizeClass] = freed;
        ReleaseSRWLockExclusive(&pool.lock);
    } else if (&pool == OwnPool()) {
        freed->next = pool.free[chunk.sizeClass];
        pool.free[chunk.sizeClass] = freed;
    } else {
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

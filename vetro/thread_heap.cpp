#include "thread_heap.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace plov::vetro {

namespace {

// A block's header: the heap it came from, in a slot as large as the alignment
// operator new promises.
constexpr size_t kHeader = alignof(std::max_align_t) > sizeof(HANDLE) ? alignof(std::max_align_t) : sizeof(HANDLE);

// Heaps given back, lent again; guarded by a lock of their own, taken once per file.
SRWLOCK g_poolLock = SRWLOCK_INIT;
HANDLE g_pool[64];
size_t g_pooled = 0;

thread_local HANDLE t_heap = nullptr;

HANDLE CurrentHeap() noexcept { return t_heap ? t_heap : GetProcessHeap(); }

void* Allocate(size_t size) noexcept {
    if (size > SIZE_MAX - kHeader) return nullptr;
    const HANDLE heap = CurrentHeap();
    void* block = HeapAlloc(heap, 0, size + kHeader);
    if (!block) return nullptr;
    *static_cast<HANDLE*>(block) = heap;
    return static_cast<char*>(block) + kHeader;
}

void Free(void* pointer) noexcept {
    if (!pointer) return;
    void* block = static_cast<char*>(pointer) - kHeader;
    HeapFree(*static_cast<HANDLE*>(block), 0, block);
}

void* AllocateOrThrow(size_t size) {
    for (;;) {
        if (void* pointer = Allocate(size ? size : 1)) return pointer;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

}  // namespace

ScopedThreadHeap::ScopedThreadHeap() noexcept : m_heap(nullptr) {
    AcquireSRWLockExclusive(&g_poolLock);
    if (g_pooled > 0) m_heap = g_pool[--g_pooled];
    ReleaseSRWLockExclusive(&g_poolLock);
    if (!m_heap) m_heap = HeapCreate(0, 0, 0);
    // Without a heap of its own the thread shares the process's.
    t_heap = m_heap;
}

ScopedThreadHeap::~ScopedThreadHeap() {
    t_heap = nullptr;
    if (!m_heap) return;
    AcquireSRWLockExclusive(&g_poolLock);
    // A heap the pool has no room for stays as it is: blocks of it may still be in use.
    if (g_pooled < sizeof g_pool / sizeof g_pool[0]) g_pool[g_pooled++] = m_heap;
    ReleaseSRWLockExclusive(&g_poolLock);
}

}  // namespace plov::vetro

// The program's operator new and delete, on the calling thread's heap.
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

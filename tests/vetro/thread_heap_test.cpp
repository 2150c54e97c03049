/*
 * Exercises the heap behind plain new and delete, with and without a ScopedThreadHeap on the
 * calling thread. The tests share no state but the size table; each makes blocks, frees them on
 * the same or another thread, and compares addresses, contents or the thread's last error. Threads
 * are joined before their results are read, so the shared vectors need no lock.
 */
#include "thread_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace plov::vetro {
namespace {

// The sizes at the edges of the small classes and of the large blocks.
const size_t kSizes[] = {0, 1, 15, 16, 17, 31, 32, 33, 500, 1023, 1024, 1025, 4096, 1 << 20};

// Null passes as well, since 0 is a multiple of any alignment; callers hand in results of new or
// the data of non-empty vectors.
bool Aligned(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer) % alignof(std::max_align_t) == 0;
}

TEST(ThreadHeap, EveryBlockIsAlignedWholeAndReusedAfterItIsFreed) {
    for (size_t size : kSizes) {
        std::vector<std::unique_ptr<unsigned char[]>> blocks;
        for (int i = 0; i < 64; ++i) {
            blocks.emplace_back(new unsigned char[size ? size : 1]);
            EXPECT_TRUE(Aligned(blocks.back().get())) << size;
            // Neighbours get different values, 0xA0 to 0xAF in turn, so an overlap shows. The
            // check below probes at most seven bytes a block: for 4096 the step is 586, the last
            // offset 3516.
            std::memset(blocks.back().get(), 0xA0 + i % 16, size);
        }
        // Neighbours do not overlap: each block still holds its own bytes.
        for (int i = 0; i < 64; ++i)
            for (size_t at = 0; at < size; at += (size / 7) + 1)
                ASSERT_EQ(blocks[i][at], 0xA0 + i % 16) << size << " block " << i;
        // Kept as an address to compare, not to read through. Nothing may allocate between the pop
        // and the next new, or it could take this block first.
        void* freed = blocks.back().get();
        blocks.pop_back();
        if (size <= 1024) {
            std::unique_ptr<unsigned char[]> again(new unsigned char[size ? size : 1]);
            EXPECT_EQ(again.get(), freed) << "a freed small block is the next of its class: " << size;
        }
    }
}

TEST(ThreadHeap, BlocksOfAFileThreadMayBeFreedByAnyThreadAfterItEnded) {
    std::vector<std::unique_ptr<std::vector<int>>> made;
    for (int round = 0; round < 3; ++round) {
        std::thread worker([&] {
            const ScopedThreadHeap heap;
            // The + 1 keeps size 0 from giving an empty vector, which would own no block to check.
            for (size_t size : kSizes) made.emplace_back(new std::vector<int>(size / sizeof(int) + 1, round));
        });
        worker.join();
    }
    // Freed on the main thread, after the threads' pools were lent on.
    for (const auto& vector : made) EXPECT_TRUE(Aligned(vector->data()));
    made.clear();
    std::thread worker([] {
        const ScopedThreadHeap heap;
        std::vector<std::string> texts(1000, std::string(200, 'x'));
        EXPECT_EQ(texts[999], std::string(200, 'x'));
    });
    worker.join();
}

TEST(ThreadHeap, MakingAndFreeingBlocksLeavesTheLastErrorAsItWas) {
    for (bool ownPool : {false, true}) {
        std::thread([ownPool] {
            std::optional<ScopedThreadHeap> heap;
            if (ownPool) heap.emplace();
            // Set after the pool is made, so only the blocks' own effect is measured.
            SetLastError(ERROR_FILE_NOT_FOUND);
            for (size_t size : kSizes) delete[] new char[size + 1];
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << ownPool;
        }).join();
    }
}

TEST(ThreadHeap, BlocksAnotherThreadFreesGoBackToTheirOwnersPool) {
    constexpr int kBlocks = 200;
    std::vector<void*> handedOver;
    std::vector<void*> madeAgain;
    // Reserved up front so that growing the vectors takes no blocks from the owner's pool.
    handedOver.reserve(kBlocks);
    madeAgain.reserve(kBlocks);
    std::thread owner([&] {
        const ScopedThreadHeap heap;
        for (int i = 0; i < kBlocks; ++i) handedOver.push_back(::operator new(40));
        // Freed by another thread while this one still runs, and without a pool of its own.
        std::thread([&] {
            for (void* block : handedOver) ::operator delete(block);
        }).join();
        for (int i = 0; i < kBlocks; ++i) madeAgain.push_back(::operator new(40));
        for (void* block : madeAgain) ::operator delete(block);
    });
    owner.join();
    // Order of reuse is left open: sorted, the lists match only if the same 200 addresses came
    // back.
    std::sort(handedOver.begin(), handedOver.end());
    std::sort(madeAgain.begin(), madeAgain.end());
    EXPECT_EQ(madeAgain, handedOver) << "the owner makes its next blocks of the ones freed elsewhere";
}

}  // namespace
}  // namespace plov::vetro

#include "thread_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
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

// The run's threads (the worker pool's drivers beside the main thread) free one another's
// blocks while the owner goes on making blocks of the same class: four threads free the
// owner's blocks as it makes more, and every block, checked when it is freed and again
// while the owner holds it, still holds what was written into it; none is handed out twice.
TEST(ThreadHeap, BlocksFreedElsewhereWhileTheOwnerAllocatesStayWhole) {
    constexpr size_t kSize = 48;
    constexpr int kFreers = 4, kBlocks = 20000;
    struct Block {
        uint32_t id;
        unsigned char fill[kSize - sizeof(uint32_t)];
    };
    auto filled = [](const Block& block) {
        return std::all_of(std::begin(block.fill), std::end(block.fill),
                           [&](unsigned char c) { return c == static_cast<unsigned char>(block.id * 31 + 7); });
    };
    std::mutex mutex;
    std::vector<Block*> handed;
    bool done = false;
    std::atomic<int> broken{0}, freed{0};
    std::vector<std::thread> freers;
    for (int n = 0; n < kFreers; ++n) {
        freers.emplace_back([&] {
            for (;;) {
                Block* block = nullptr;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (!handed.empty()) {
                        block = handed.back();
                        handed.pop_back();
                    } else if (done) {
                        return;
                    }
                }
                if (!block) {
                    std::this_thread::yield();
                    continue;
                }
                if (!filled(*block)) ++broken;
                std::memset(block, 0xDD, sizeof *block);
                ::operator delete(block);
                ++freed;
            }
        });
    }
    std::thread owner([&] {
        const ScopedThreadHeap heap;
        std::vector<Block*> kept;
        for (uint32_t id = 0; id < static_cast<uint32_t>(kBlocks); ++id) {
            auto* block = static_cast<Block*>(::operator new(sizeof(Block)));
            block->id = id;
            std::memset(block->fill, static_cast<unsigned char>(id * 31 + 7), sizeof block->fill);
            // Every third block stays with the owner, the others go to be freed elsewhere.
            if (id % 3 == 0) {
                kept.push_back(block);
            } else {
                std::lock_guard<std::mutex> lock(mutex);
                handed.push_back(block);
            }
            if (id % 1000 == 999) {
                for (const Block* mine : kept)
                    if (!filled(*mine)) ++broken;
            }
        }
        std::sort(kept.begin(), kept.end());
        if (std::adjacent_find(kept.begin(), kept.end()) != kept.end()) ++broken;
        for (Block* block : kept) {
            if (!filled(*block)) ++broken;
            ::operator delete(block);
        }
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    });
    owner.join();
    for (std::thread& freer : freers) freer.join();
    EXPECT_EQ(broken.load(), 0);
    EXPECT_EQ(freed.load(), kBlocks - (kBlocks + 2) / 3);
}

}  // namespace
}  // namespace plov::vetro

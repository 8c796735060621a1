#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/huge_pages.h"

namespace {

TEST(HugePageBlock, WritableWhateverItsSize) {
    for (const size_t bytes : {size_t(0), size_t(1), kKvHugePageBytes, 3 * kKvHugePageBytes + 5}) {
        SCOPED_TRACE(bytes);
        void* b = KvNewHugePageBlock(bytes);
        ASSERT_NE(b, nullptr);
        std::memset(b, 0x5a, bytes);
        KvDeleteHugePageBlock(b);
    }
    KvDeleteHugePageBlock(nullptr);
}

// Chunks are whole aligned huge pages, counted while they live; the
// allocator hands small arrays to the heap and large ones to chunks and
// takes each back the way it came.
TEST(HugePageChunk, AlignedCountedAndReturned) {
    const size_t start = KvLiveHugePageChunkBytes();
    std::vector<void*> chunks;
    for (const size_t bytes : {size_t(0), size_t(1), kKvHugePageBytes, 3 * kKvHugePageBytes + 5}) {
        SCOPED_TRACE(bytes);
        const size_t before = KvLiveHugePageChunkBytes();
        void* c = KvNewHugePageChunk(bytes);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % kKvHugePageBytes, 0u);
        const size_t whole = std::max(kKvHugePageBytes, (bytes + kKvHugePageBytes - 1) / kKvHugePageBytes * kKvHugePageBytes);
        EXPECT_EQ(KvLiveHugePageChunkBytes() - before, whole);
        std::memset(c, 0x5a, whole);
        chunks.push_back(c);
    }
    for (void* c : chunks) KvFreeHugePageChunk(c);
    KvFreeHugePageChunk(nullptr);
    EXPECT_EQ(KvLiveHugePageChunkBytes(), start);

    for (const size_t n : {size_t(10), kKvHugePageBytes / sizeof(uint32_t) + 1}) {
        std::vector<uint32_t, KvHugePageAllocator<uint32_t>> v(n, 7u);
        v.resize(2 * n, 9u);
        EXPECT_EQ(v[n - 1], 7u);
        EXPECT_EQ(v[2 * n - 1], 9u);
    }
    EXPECT_EQ(KvLiveHugePageChunkBytes(), start);
}

// Only a hint: whatever the kernel does, what the pages hold stays, ranges
// overlapping, out of order or empty included.
TEST(HugePageCollapse, KeepsWhatThePagesHold) {
    std::vector<unsigned char> a(3 * kKvHugePageBytes), b(kKvHugePageBytes / 3);
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<unsigned char>(i * 7);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 5);
    KvCollapseIntoHugePages({{b.data(), b.data() + b.size()},
                             {a.data() + 100, a.data() + a.size()},
                             {a.data(), a.data() + 200},
                             {a.data(), a.data()}});
    KvCollapseIntoHugePages({});
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], static_cast<unsigned char>(i * 7)) << i;
    for (size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b[i], static_cast<unsigned char>(i * 5)) << i;
}

// Records of many threads at once: each aligned, none overlapping another,
// a new chunk taken only when the last is full, big requests refused.
TEST(HugePageArena, ThreadsGetDisjointAlignedRecords) {
    const size_t chunk = kKvHugePageBytes;
    KvHugePageArena arena(chunk);
    EXPECT_EQ(arena.GetChunkBytes(), 0u);
    EXPECT_EQ(arena.GetUsedBytes(), 0u);
    EXPECT_EQ(arena.Allocate(chunk / 4 + 1), nullptr);
    std::vector<std::vector<std::pair<uintptr_t, size_t>>> got(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < 2000; ++i) {
                const size_t bytes = 1 + (i * 37 + t * 11) % 700;
                void* p = arena.Allocate(bytes);
                ASSERT_NE(p, nullptr);
                std::memset(p, static_cast<int>(t), bytes);
                got[t].emplace_back(reinterpret_cast<uintptr_t>(p), bytes);
            }
        });
    for (std::thread& t : threads) t.join();
    std::vector<std::pair<uintptr_t, size_t>> all;
    size_t total = 0;
    for (const auto& g : got) {
        all.insert(all.end(), g.begin(), g.end());
        for (const auto& r : g) total += r.second;
    }
    std::sort(all.begin(), all.end());
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].first % __STDCPP_DEFAULT_NEW_ALIGNMENT__, 0u);
        if (i > 0) {
            ASSERT_LE(all[i - 1].first + all[i - 1].second, all[i].first);
        }
    }
    EXPECT_GE(arena.GetUsedBytes(), total);
    EXPECT_LE(arena.GetUsedBytes(), total + all.size() * __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    EXPECT_GE(arena.GetChunkBytes(), arena.GetUsedBytes());
    EXPECT_LE(arena.GetChunkBytes(), total + 2 * chunk + all.size() * __STDCPP_DEFAULT_NEW_ALIGNMENT__);
}

// A run's blocks follow one another in a reserve, which is made usable a
// huge page at a time and counted as it is; a block that does not fit
// behind the last starts a new reserve, and one larger than a reserve gets
// its own. Releasing gives every counted byte back.
TEST(HugePageRun, BlocksFollowOneAnotherAndOnlyUsablePagesCount) {
    const size_t start = KvLiveHugePageChunkBytes();
    {
        KvHugePageRun run(2 * kKvHugePageBytes);
        EXPECT_EQ(run.GetUsableBytes(), 0u);
        const size_t block = 320 * 1024;
        std::vector<char*> blocks;
        for (int i = 0; i < 12; ++i) {
            char* b = static_cast<char*>(run.Take(block));
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % __STDCPP_DEFAULT_NEW_ALIGNMENT__, 0u);
            if (i == 0) {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % kKvHugePageBytes, 0u);
            } else {
                EXPECT_EQ(b, blocks.back() + block);
            }
            std::memset(b, i + 1, block);
            blocks.push_back(b);
            const size_t used = static_cast<size_t>(i + 1) * block;
            EXPECT_EQ(run.GetUsableBytes(), (used + kKvHugePageBytes - 1) / kKvHugePageBytes * kKvHugePageBytes);
            EXPECT_EQ(KvLiveHugePageChunkBytes() - start, run.GetUsableBytes());
        }
        // 12 blocks fill 1.875 huge pages: a thirteenth starts a new reserve.
        char* next = static_cast<char*>(run.Take(block));
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(next) % kKvHugePageBytes, 0u);
        EXPECT_EQ(run.GetUsableBytes(), 3 * kKvHugePageBytes);
        char* big = static_cast<char*>(run.Take(5 * kKvHugePageBytes + 1));
        ASSERT_NE(big, nullptr);
        big[5 * kKvHugePageBytes] = 1;
        EXPECT_EQ(run.GetUsableBytes(), 9 * kKvHugePageBytes);
        EXPECT_EQ(KvLiveHugePageChunkBytes() - start, run.GetUsableBytes());
        for (int i = 0; i < 12; ++i)
            for (size_t k = 0; k < block; k += 4093) ASSERT_EQ(blocks[static_cast<size_t>(i)][k], i + 1);
        run.Release();
        EXPECT_EQ(run.GetUsableBytes(), 0u);
        EXPECT_EQ(KvLiveHugePageChunkBytes(), start);
        ASSERT_NE(run.Take(1), nullptr);  // usable again after a release
        EXPECT_EQ(run.GetUsableBytes(), kKvHugePageBytes);
    }
    EXPECT_EQ(KvLiveHugePageChunkBytes(), start);
}

}  // namespace

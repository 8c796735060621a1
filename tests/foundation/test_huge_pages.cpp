#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/huge_pages.h"

namespace {

TEST(HugePageBlock, AlignedWritableAndNullForNothing) {
    EXPECT_EQ(KvNewHugePageBlock(0), nullptr);
    for (const size_t bytes : {size_t(1), kKvHugePageBytes, kKvHugePageBytes + 1}) {
        SCOPED_TRACE(bytes);
        void* b = KvNewHugePageBlock(bytes);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % kKvHugePageBytes, 0u);
        // The rounding up is the caller's to use: every byte of it.
        const size_t whole = (bytes + kKvHugePageBytes - 1) / kKvHugePageBytes * kKvHugePageBytes;
        std::memset(b, 0x5a, whole);
        KvDeleteHugePageBlock(b, bytes);
    }
    KvDeleteHugePageBlock(nullptr, 1);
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

}  // namespace

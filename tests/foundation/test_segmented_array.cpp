/*
 * Checks an array that grows by adding fixed-size blocks, so that existing records never move.
 * Room and count are separate: resizing without a source changes the room and at most lowers the
 * count, while SetN or a source sets it. The last test makes an allocation fail to show that a
 * half-finished growth leaves a usable array.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "foundation/memory.h"
#include "foundation/segmented_array.h"

namespace {

struct Record {
    int value = -1;
};

TEST(SegmentedArray, RecordsKeepTheirAddressesWhileTheArrayGrows) {
    KvSegmentedArray<Record, 4> a;
    std::vector<Record*> seen;
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(a.Append(Record{i}), KVOK);
        seen.push_back(&a[i]);
    }
    EXPECT_EQ(a.GetN(), 50);
    // 50 records at 4 to a block fill 12 blocks and start a 13th.
    EXPECT_EQ(a.GetNumBlock(), 13);
    for (int i = 0; i < 50; ++i) {
        // The pointers were taken at append time, so a growth that copied records elsewhere would
        // show here.
        EXPECT_EQ(&a[i], seen[static_cast<size_t>(i)]);
        EXPECT_EQ(a[i].value, i);
    }
}

TEST(SegmentedArray, ResizeLeavesTheCountToTheCallerAndKeepsOneSpareBlock) {
    KvSegmentedArray<Record, 8> a;
    ASSERT_EQ(a.Resize(20), KVOK);
    EXPECT_EQ(a.GetN(), 0);
    EXPECT_EQ(a.GetNumBlock(), 3);
    EXPECT_EQ(a[19].value, -1);  // new records are default-constructed
    a.SetN(20);
    a[3].value = 7;
    Record* kept = &a[3];
    ASSERT_EQ(a.Resize(5), KVOK);  // one block needed, one spare kept
    EXPECT_EQ(a.GetNumBlock(), 2);
    EXPECT_EQ(a.GetN(), 5);  // never left above the room
    EXPECT_EQ(&a[3], kept);
    EXPECT_EQ(a[3].value, 7);
    // No block is needed for zero records, but the spare stays until CleanUp.
    ASSERT_EQ(a.Resize(0), KVOK);
    EXPECT_EQ(a.GetNumBlock(), 1);
    a.CleanUp();
    EXPECT_EQ(a.GetNumBlock(), 0);
    EXPECT_EQ(a.GetCapacity(), 0);
}

TEST(SegmentedArray, ResizeWithASourceSetsTheCountAndCopies) {
    const Record source[3] = {{4}, {5}, {6}};
    KvSegmentedArray<Record, 2> a;
    ASSERT_EQ(a.Resize(3, source), KVOK);
    ASSERT_EQ(a.GetN(), 3);
    EXPECT_EQ(a[2].value, 6);
    // A null source copies nothing, so the first record keeps its value 4.
    ASSERT_EQ(a.Resize(1, nullptr), KVOK);
    EXPECT_EQ(a.GetN(), 1);
    EXPECT_EQ(a[0].value, 4);
}

// Mutexes cannot be moved: they live in place in their blocks.
TEST(SegmentedArray, HoldsMutexesInPlace) {
    KvSegmentedArray<std::mutex, 16> m;
    ASSERT_EQ(m.Resize(40), KVOK);
    m.SetN(40);
    for (int i = 0; i < 40; ++i) m[i].lock();
    // Destroying a locked mutex is undefined behaviour, so each is released before the array goes.
    for (int i = 39; i >= 0; --i) m[i].unlock();
}

TEST(SegmentedArray, FailedGrowthKeepsTheBlocksMadeSoFar) {
    KvSegmentedArray<Record, 4> a;
    ASSERT_EQ(a.Resize(4), KVOK);
    // One block exists and 12 records need three, so the first of the two new blocks fails.
    KvFailNextAllocations = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(a.Resize(12), KVERR);
    const std::string out = testing::internal::GetCapturedStdout();
    KvFailNextAllocations = 0;
    EXPECT_EQ(out, "KvSegmentedArray::Resize()\n  Out of memory!!!\n");
    EXPECT_EQ(a.GetNumBlock(), 1);
    EXPECT_EQ(a.Resize(12), KVOK);
    EXPECT_EQ(a.GetNumBlock(), 3);
}

}  // namespace

/*
 * Checks the two growing arrays of the foundation library: KvArray, which keeps up to N items
 * inside the object before it takes a heap block, and KvTightArray, which has no inline part. Most
 * tests drive the count up or down and then look at capacity, storage and item order. Others force
 * an allocation to fail through KvFailNextAllocations and compare the printed text and the
 * handler's record with what is expected. The overflow tests also call the capacity calculation
 * directly, so no huge block is needed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/array.h"
#include "foundation/exception.h"

namespace {

// Copies through begin() and end(), so a comparison covers the count, the order and the iterators
// together.
template <typename A>
std::vector<typename A::value_type> Items(const A& a) {
    return std::vector<typename A::value_type>(a.begin(), a.end());
}

// GetCapacity() reports the heap block only: three items in the inline space still give 0.
TEST(KvArray, NewArrayHasNoStorageAndSmallAllocStaysInline) {
    KvArray<int, 4> a;
    EXPECT_EQ(a.GetN(), 0);
    EXPECT_FALSE(a.HasStorage());
    ASSERT_TRUE(a.Alloc(3, 1));
    EXPECT_TRUE(a.IsInline());
    EXPECT_EQ(a.GetCapacity(), 0);
}

// Asking for fewer items changes the count and keeps the block. Pointers into the array therefore
// stay valid until it has to grow, and the count can go to 0 and back to 7 without a move.
TEST(KvArray, AllocWithinCapacityNeverMoves) {
    KvArray<int, 2> a;
    for (int i = 0; i < 10; ++i) a.Append(i);
    int* before = a.GetArray();
    ASSERT_TRUE(a.Alloc(0, 1));
    ASSERT_TRUE(a.Alloc(7, 1));
    EXPECT_EQ(a.GetArray(), before);
}

TEST(KvArray, CapacityDoublesFromTwiceTheInlineSize) {
    // N = 16: 17 appends give a block of 32; 40 items in 64 asked for 300 get 512.
    KvArray<int, 16> a;
    for (int i = 0; i < 17; ++i) a.Append(i);
    EXPECT_EQ(a.GetCapacity(), 32);
    ASSERT_TRUE(a.Alloc(40, 1));
    EXPECT_EQ(a.GetCapacity(), 64);
    ASSERT_TRUE(a.Alloc(300, 1));
    EXPECT_EQ(a.GetCapacity(), 512);
    // Only the 17 appended items are compared, after two moves. The slots added by Alloc() were
    // never given a value here.
    for (int i = 0; i < 17; ++i) EXPECT_EQ(a[i], i);
}

TEST(KvArray, DeletingBackToInlineKeepsOrderAndFreesBlock) {
    KvArray<int, 16> a;
    for (int i = 0; i < 17; ++i) a.Append(i);
    // The 16 items left fit the inline space again, so the delete moves them back and frees the
    // block.
    ASSERT_TRUE(a.Delete(3));
    EXPECT_TRUE(a.IsInline());
    EXPECT_EQ(a.GetCapacity(), 0);
    std::vector<int> expect;
    for (int i = 0; i < 17; ++i)
        if (i != 3) expect.push_back(i);
    EXPECT_EQ(Items(a), expect);
}

TEST(KvArray, ZeroInlineSizeGrowsByPowersOfTwoAndReturnsToNoStorage) {
    KvArray<int, 0> a;
    std::vector<int64_t> caps;
    for (int i = 0; i < 8; ++i) {
        a.Append(i);
        caps.push_back(a.GetCapacity());
    }
    // With no inline space the first block holds one item. It doubles at the second, third and
    // fifth append, giving 1, 2, 4 and 8.
    EXPECT_EQ(caps, (std::vector<int64_t>{1, 2, 4, 4, 8, 8, 8, 8}));
    while (a.GetN() > 0) ASSERT_TRUE(a.Delete(0));
    EXPECT_FALSE(a.HasStorage());
    EXPECT_EQ(a.GetCapacity(), 0);
}

// Emptying a block of 32, twice the inline size, keeps it for reuse; a block of 64 is given back.
TEST(KvArray, SetZeroKeepsSmallBlocksAndFreesLargeOnes) {
    KvArray<int, 16> a;
    ASSERT_TRUE(a.Alloc(20, 0));
    ASSERT_EQ(a.GetCapacity(), 32);
    ASSERT_TRUE(a.Set(0, nullptr));
    EXPECT_EQ(a.GetCapacity(), 32);
    ASSERT_TRUE(a.Alloc(40, 0));
    ASSERT_EQ(a.GetCapacity(), 64);
    ASSERT_TRUE(a.Set(0, nullptr));
    EXPECT_FALSE(a.HasStorage());
}

// Lowering the count leaves the block alone, so Shrink() is what gives memory back. It picks the
// smallest doubling step that holds the items: 4 for 3 items, 32 for 17.
TEST(KvArray, ShrinkRules) {
    {  // N=1: 3 items in a block of 16 move to a block of 4
        KvArray<int, 1> a;
        a.Alloc(16, 0);
        ASSERT_EQ(a.GetCapacity(), 16);
        a.Alloc(3, 1);
        ASSERT_TRUE(a.Shrink());
        EXPECT_EQ(a.GetCapacity(), 4);
    }
    {  // N=16: 17 items in a block of 64 move to a block of 32
        KvArray<int, 16> a;
        a.Alloc(64, 0);
        for (int i = 0; i < 64; ++i) a[i] = i;
        a.Alloc(17, 1);
        ASSERT_TRUE(a.Shrink());
        EXPECT_EQ(a.GetCapacity(), 32);
        for (int i = 0; i < 17; ++i) EXPECT_EQ(a[i], i);
    }
}

TEST(KvArray, AppendOfOwnItemDuringGrowthStoresTheRightValue) {
    KvArray<std::string, 2> a;
    a.Append("first");
    a.Append("second");
    // The argument refers to an item inside the array. When an append has to move to a larger
    // block, the value must be taken before the old storage goes, or the new item would be read
    // from freed memory.
    for (int i = 0; i < 40; ++i) a.Append(a[0]);
    EXPECT_EQ(a.GetN(), 42);
    for (int i = 2; i < 42; ++i) EXPECT_EQ(a[i], "first");
    KvArray<int, 0> b;
    b.Append(7);
    // The same danger for an array that has no inline part, this time with the last item.
    for (int i = 0; i < 20; ++i) b.Append(b.GetEnd());
    for (int x : b) EXPECT_EQ(x, 7);
}

TEST(KvArray, DeleteOutOfRangeAndDeleteBySwapping) {
    KvArray<char, 4> a;
    a.Append('a');
    a.Append('b');
    a.Append('c');
    EXPECT_EQ(a.Delete(-1), 0);
    EXPECT_EQ(a.Delete(3), 0);
    EXPECT_EQ(a.GetN(), 3);
    // The last item fills the gap, so a, b, c becomes c, b. This avoids shifting items but gives
    // up their order.
    ASSERT_TRUE(a.DeleteBySwapping(0));
    EXPECT_EQ(Items(a), (std::vector<char>{'c', 'b'}));
}

TEST(KvArray, KeepFlagOnGrowth) {
    KvArray<int, 0> a;
    a.Append(11);
    a.Append(12);
    // The second argument asks for the items to be kept. Two items sit in a block of 2, so going
    // to 10 means a move, and both must be carried over.
    ASSERT_TRUE(a.Alloc(10, 1));
    EXPECT_EQ(a[0], 11);
    EXPECT_EQ(a[1], 12);
}

// A heap block can change owner, so the pointer stays the same and the source ends up empty.
TEST(KvArray, MoveTakesHeapBlockOrCopiesInlineItems) {
    KvArray<int, 2> heap;
    for (int i = 0; i < 5; ++i) heap.Append(i);
    int* block = heap.GetArray();
    KvArray<int, 2> dst;
    dst = std::move(heap);
    EXPECT_EQ(dst.GetArray(), block);
    EXPECT_EQ(heap.GetN(), 0);
    EXPECT_FALSE(heap.HasStorage());

    KvArray<int, 4> inl;
    inl.Append(1);
    inl.Append(2);
    KvArray<int, 4> dst2;
    // Inline items live inside the object and cannot change owner. They are copied, and the source
    // still has them afterwards, so a move does not always leave an empty array.
    dst2 = std::move(inl);
    EXPECT_EQ(Items(dst2), (std::vector<int>{1, 2}));
    EXPECT_EQ(Items(inl), (std::vector<int>{1, 2}));
}

TEST(KvArray, CopiesAndInsertReverse) {
    KvArray<int, 2> a;
    for (int i = 0; i < 6; ++i) a.Append(i);
    KvArray<int, 2> b(a);
    EXPECT_EQ(Items(b), Items(a));
    // Different addresses show that the copy has its own block, so the inserts below cannot reach
    // a.
    EXPECT_NE(b.GetArray(), a.GetArray());
    // Index 0 and index GetN() are both valid places to insert; one beyond the end is refused with
    // 0 and changes nothing.
    ASSERT_TRUE(b.Insert(0, -1));
    ASSERT_TRUE(b.Insert(b.GetN(), 99));
    EXPECT_EQ(b.Insert(b.GetN() + 1, 5), 0);
    EXPECT_EQ(Items(b), (std::vector<int>{-1, 0, 1, 2, 3, 4, 5, 99}));
    b.Reverse();
    EXPECT_EQ(b[0], 99);
    a = a;  // self-assignment is harmless
    EXPECT_EQ(a.GetN(), 6);
}

// Reading from an empty array prints a message and still returns, so the calls can be made one
// after another. Each has its own capture to keep the texts apart.
TEST(KvArray, EmptyAccessorsPrintTheirMessages) {
    KvArray<int, 2> a;
    struct Case {
        std::function<void()> call;
        const char* text;
    };
    std::vector<Case> cases = {
        {[&] { a.GetEnd(); }, "KvArray::GetEnd()\n  The array is empty.\n"},
        {[&] { a.GetEndItem(); }, "KvArray::GetEndItem()\n  The array is empty.\n"},
        {[&] { a.GetTopItem(); }, "KvArray::GetTopItem()\n  The array is empty.\n"},
        {[&] { a.v(0); }, "KvArray::v()\n  Array Subscript Exceeded\n"},
    };
    for (auto& c : cases) {
        testing::internal::CaptureStdout();
        c.call();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
    }
}

// Records each call as code and text joined by a colon, so one comparison checks the number, the
// order and the content of the reports.
struct CountingHandler : KvExceptionHandler {
    std::vector<std::string> seen;
    void Handle(int code, const char* text) override { seen.push_back(std::to_string(code) + ":" + text); }
};

TEST(KvArray, FailedGrowthNotifiesHandlerPrintsAndLeavesArrayUnchanged) {
    CountingHandler h;
    KvScopedExceptionHandler scope(&h);
    KvArray<int, 2> a;
    a.Append(1);
    a.Append(2);
    // Makes the next allocation fail. The two inline places are full, so the third append has to
    // ask for a block and runs into it.
    KvFailNextAllocations = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(a.Append(3), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "KvArray::Alloc()\n  Out of memory!!!\n");
    EXPECT_EQ(h.seen, (std::vector<std::string>{"1:KvArray::Alloc()"}));
    EXPECT_EQ(Items(a), (std::vector<int>{1, 2}));

    KvFailNextAllocations = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(a.Set(10, nullptr), 0);
    // Two messages are expected, as Set() reports its own failure after the one printed by
    // Alloc().
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "KvArray::Alloc()\n  Out of memory!!!\nKvArray::Set()\n  Low Memory Warning!!\n");
}

// Giving memory back is optional, so a failure there must not undo the delete. The handler still
// hears of it, the count drops from 4 to 3 and the block of 16 stays.
TEST(KvArray, FailedShrinkInDeleteStillDeletes) {
    CountingHandler h;
    KvScopedExceptionHandler scope(&h);
    KvArray<int, 1> a;
    a.Alloc(16, 0);
    for (int i = 0; i < 16; ++i) a[i] = i;
    a.Alloc(4, 1);
    KvFailNextAllocations = 1;
    EXPECT_EQ(a.Delete(0), 1);
    EXPECT_EQ(a.GetN(), 3);
    EXPECT_EQ(a.GetCapacity(), 16);
    EXPECT_EQ(h.seen, (std::vector<std::string>{"1:KvArray::Shrink()"}));
}

TEST(KvArray, OverflowGuardCoversItemSize) {
    struct Big {
        char bytes[1 << 20];
    };
    KvArray<Big, 0> a;
    testing::internal::CaptureStdout();
    // The count 2^50 fits the 64-bit size type, but with items of 2^20 bytes the block would need
    // 2^70 bytes, more than size_t can hold.
    EXPECT_EQ(a.Alloc(int64_t(1) << 50, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "KvArray::Alloc()\n  Integer Overflow!!!\n");
    KvArray<int, 0, int32_t> small;
    testing::internal::CaptureStdout();
    // The shift binds tighter than the bitwise or, so this asks for 2^30 + 1 items. The next
    // doubling step is 2^31, which a 32-bit signed size cannot hold.
    EXPECT_EQ(small.Alloc(int32_t(1) << 30 | 1, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "KvArray::Alloc()\n  Integer Overflow!!!\n");
}

TEST(KvArray, GrowthNeverOverflowsTheSizeType) {
    // A 32-bit array already holding 2^30 items (4 GiB of ints) must refuse
    // to double instead of computing a negative capacity.
    struct Case {
        int64_t capacity, start, n;
        size_t item;
        int64_t expect;
    };
    const Case cases[] = {
        {0, 32, 17, 4, 32},                          // first block is 2N
        {64, 32, 300, 4, 512},                       // doubling from twice the capacity
        {int64_t(1) << 30, 1, (int64_t(1) << 30) + 1, 4, -1},  // would reach bit 31
        {int64_t(1) << 29, 1, (int64_t(1) << 29) + 1, 4, int64_t(1) << 30},
    };
    for (const Case& c : cases) {
        // The arguments are the present capacity, the first capacity, the wanted count and the
        // item size. From 64, a wanted 300 goes through 128 and 256 to 512. From 2^29 the step to
        // 2^30 still fits, while from 2^30 the answer is -1.
        EXPECT_EQ(kvdetail::GrowCapacity<int32_t>(static_cast<int32_t>(c.capacity), static_cast<int32_t>(c.start),
                                                  static_cast<int32_t>(c.n), c.item),
                  c.expect)
            << c.capacity << " -> " << c.n;
    }
    // The same limit for 64 bits: doubling 2^62 would give 2^63, one more than the largest value.
    EXPECT_EQ(kvdetail::GrowCapacity<int64_t>(int64_t(1) << 62, 1, (int64_t(1) << 62) + 1, 1), -1);
    EXPECT_EQ(kvdetail::GrowCapacity<int64_t>(0, 1, int64_t(1) << 50, 1 << 20), -1);  // bytes overflow size_t
}

// The default has all bits set, so a slot that was merely zeroed can be told from one that was
// properly constructed.
struct Handle32 {
    uint32_t value = 0xffffffffu;
};

// An exact capacity keeps the items, is never below the count, leaves a
// small array inline, and a later growth doubles from it; a failed request
// changes nothing.
TEST(KvArray, SetCapacityIsExactAndKeepsItems) {
    KvArray<int, 4> a;
    for (int i = 0; i < 3; ++i) a.Append(i);
    ASSERT_TRUE(a.SetCapacity(4));
    EXPECT_TRUE(a.IsInline());
    ASSERT_TRUE(a.SetCapacity(1000));
    EXPECT_EQ(a.GetCapacity(), 1000);
    for (int i = 3; i < 700; ++i) a.Append(i);
    // The request is below the count of 700, so the capacity becomes 700 and no item is lost. With
    // no spare place left, the next append doubles it to 1400.
    ASSERT_TRUE(a.SetCapacity(10));
    EXPECT_EQ(a.GetCapacity(), 700);
    a.Append(700);
    EXPECT_EQ(a.GetCapacity(), 1400);
    std::vector<int> expect(701);
    for (int i = 0; i <= 700; ++i) expect[static_cast<size_t>(i)] = i;
    EXPECT_EQ(Items(a), expect);

    CountingHandler h;
    KvScopedExceptionHandler scope(&h);
    KvFailNextAllocations = 1;
    // Going from 1400 to 701 needs a new block, and that allocation fails. The items must still be
    // in the old one.
    EXPECT_EQ(a.SetCapacity(701), 0);
    EXPECT_EQ(h.seen, (std::vector<std::string>{"1:KvArray::SetCapacity()"}));
    EXPECT_EQ(a.GetCapacity(), 1400);
    EXPECT_EQ(Items(a), expect);
}

TEST(KvTightArray, GrowsByDoublingAndNewHandleSlotsReadAsNone) {
    KvTightArray<Handle32, int32_t> a;
    ASSERT_TRUE(a.Alloc(5, 1));
    EXPECT_EQ(a.GetCapacity(), 8);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a[i].value, 0xffffffffu);
}

// Setting the count to 0 keeps the block here whatever went before in the array's growth to 16;
// only Shrink() on the empty array frees it and leaves a null pointer.
TEST(KvTightArray, SetZeroKeepsStorageAndShrinkOfEmptyFreesIt) {
    KvTightArray<int> a;
    for (int i = 0; i < 9; ++i) a.Append(i);
    EXPECT_EQ(a.GetCapacity(), 16);
    a.Set(0, nullptr);
    EXPECT_EQ(a.GetCapacity(), 16);
    a.Shrink();
    EXPECT_EQ(a.GetCapacity(), 0);
    EXPECT_EQ(a.GetArray(), nullptr);
    testing::internal::CaptureStdout();
    a.GetTop();
    a.GetEnd();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "KvTightArray::GetTop()\n  The array is empty.\nKvTightArray::GetEnd()\n  The array is empty.\n");
}

TEST(KvTightArray, ExactAllocationHoldsNoSpareItemsAndFailsCleanly) {
    KvTightArray<double> a;
    // The count is no power of two. Growth by doubling would take 524288 places, so an equal
    // capacity proves that the exact path was used.
    ASSERT_TRUE(a.AllocExact(328509));
    EXPECT_EQ(a.GetN(), 328509);
    EXPECT_EQ(a.GetCapacity(), 328509);
    a[328508] = 2.5;
    // An exact request also goes downwards: the capacity falls to 3, where Alloc() would have kept
    // the larger block.
    ASSERT_TRUE(a.AllocExact(3));
    EXPECT_EQ(a.GetCapacity(), 3);
    CountingHandler h;
    KvScopedExceptionHandler scope(&h);
    KvFailNextAllocations = 1;
    testing::internal::CaptureStdout();
    // The failure is reported under the method's own name, and the three items in use stay
    // counted.
    EXPECT_EQ(a.AllocExact(10), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "KvTightArray::AllocExact()\n  Out of memory!!!\n");
    EXPECT_EQ(h.seen, (std::vector<std::string>{"1:KvTightArray::AllocExact()"}));
    EXPECT_EQ(a.GetN(), 3);
    ASSERT_TRUE(a.AllocExact(0));
    EXPECT_EQ(a.GetArray(), nullptr);
}

}  // namespace

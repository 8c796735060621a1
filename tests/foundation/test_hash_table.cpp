/*
 * Checks the chained hash table and the row storage beneath it, Kv2DArray. The table tests fill a
 * table, then compare its public counters, its rows and a full walk with hand-worked numbers, or
 * with a std::unordered_multimap that receives the same random operations. They lean on one
 * layout: a key lives in the bucket given by key modulo bucket count, and each bucket is a row
 * sorted by key. The array tests drive the rows directly, watching row pointers to see when
 * storage moves. Failure tests arm KvFailNextAllocations just before the call that must fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/hash_table.h"
#include "foundation/random.h"

namespace {

using Table = KvHashTable<int>;

// Collects key and value pairs in the table's own iteration order. The rewind fills the handle and
// each step advances it in place, so an empty table ends the loop before GetElement is reached.
std::vector<std::pair<uint32_t, int>> Walk(const Table& t) {
    std::vector<std::pair<uint32_t, int>> out;
    int64_t h[2];
    for (int ok = t.RewindElementIterator(h); ok; ok = t.FindNextElement(h)) {
        auto* e = t.GetElement(h);
        out.emplace_back(e->key, e->value);
    }
    return out;
}

// With n = 16, 64 elements still sit in 16 buckets. The 65th brings the load past four per bucket,
// and the table jumps to 65 buckets, its new element count, rather than doubling.
TEST(KvHashTable, UnboundedTableGrowsToOneBucketPerElementPastFourPerBucket) {
    for (int64_t n : {1, 3, 16, 100}) {
        Table t(n);
        for (int64_t i = 0; i < 4 * n; ++i) t.AddElement(static_cast<uint32_t>(i * 7), 0);
        EXPECT_EQ(t.nBucket, n);
        t.AddElement(12345, 0);
        EXPECT_EQ(t.nBucket, 4 * n + 1);
        EXPECT_EQ(t.nElement, 4 * n + 1);
        // The row storage has to follow the bucket count, or keys hashed to the new buckets would
        // have no row.
        EXPECT_EQ(t.buckets.N1, 4 * n + 1);
    }
}

TEST(KvHashTable, BoundedTableDoublesUpToItsMaximumAndHalvesDownToItsMinimum) {
    Table t(16);
    t.EnableAutoResizing(16, 64);
    std::vector<std::pair<int, int64_t>> grown;  // (element count, new bucket count)
    for (int i = 1; i <= 400; ++i) {
        int64_t before = t.nBucket;
        t.AddElement(static_cast<uint32_t>(i), i);
        if (t.nBucket != before) grown.emplace_back(i, t.nBucket);
    }
    // 16 buckets hold 4 * 16 = 64 elements, so the 65th doubles them to 32, and the 129th doubles
    // those to 64. The 257th would double again, but 64 is the maximum, so nothing more is
    // recorded up to 400.
    EXPECT_EQ(grown, (std::vector<std::pair<int, int64_t>>{{65, 32}, {129, 64}}));
    std::vector<std::pair<int64_t, int64_t>> shrunk;
    for (int i = 400; i >= 1; --i) {
        int64_t before = t.nBucket;
        t.DeleteElement(static_cast<uint32_t>(i));
        if (t.nBucket != before) shrunk.emplace_back(t.nElement, t.nBucket);
    }
    // Shrinking waits until there are fewer elements than buckets: 63 left in 64 buckets halves to
    // 32, and 31 left in 32 halves to 16. Growth needs more than four per bucket, so a count
    // hovering near one threshold does not resize back and forth. At 16 the minimum stops it.
    EXPECT_EQ(shrunk, (std::vector<std::pair<int64_t, int64_t>>{{63, 32}, {31, 16}}));
    // A minimum without a maximum never grows.
    Table m(4);
    // 100 elements end up about 25 to a bucket, far past the load that makes other tables grow.
    m.EnableAutoResizing(4, 0);
    for (int i = 0; i < 100; ++i) m.AddElement(static_cast<uint32_t>(i), i);
    EXPECT_EQ(m.nBucket, 4);
}

TEST(KvHashTable, UnboundedTableShrinksBelowAQuarterLoad) {
    Table t(100);
    for (int i = 0; i < 30; ++i) t.AddElement(static_cast<uint32_t>(i), i);
    for (int i = 0; i < 5; ++i) t.DeleteElement(static_cast<uint32_t>(i));
    EXPECT_EQ(t.nBucket, 100);  // 25 left: not below 100 / 4
    t.DeleteElement(5);
    // 24 elements are below 100 / 4, and the table shrinks to its element count, as it does when
    // growing.
    EXPECT_EQ(t.nBucket, 24);
    for (int i = 6; i < 30; ++i) t.DeleteElement(static_cast<uint32_t>(i));
    EXPECT_EQ(t.nElement, 0);
    // One bucket remains even with no elements, since placement takes the key modulo the bucket
    // count and zero would leave that undefined.
    EXPECT_EQ(t.nBucket, 1);
}

TEST(KvHashTable, DuplicateKeysAreStoredAndRemovedOneAtATime) {
    Table t(4);
    t.AddElement(9, 1);
    t.AddElement(9, 2);
    EXPECT_EQ(t.nElement, 2);
    int v = t.FindElement(9);
    EXPECT_TRUE(v == 1 || v == 2);
    EXPECT_EQ(t.DeleteElement(9), 1);
    EXPECT_EQ(t.nElement, 1);
    int rest = t.FindElement(9);
    // The two values are 1 and 2, so a sum of 3 means the deletion took the very element that the
    // lookup had returned and left the other.
    EXPECT_EQ(rest + v, 3);
    EXPECT_EQ(t.DeleteElement(9), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(t.DeleteElement(9), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "KvHashTable::DeleteElement()\n  Element not found\n");
}

TEST(KvHashTable, UpdateOverwritesWithoutCountingOrResizing) {
    Table t(2);
    for (int i = 0; i < 8; ++i) t.AddElement(static_cast<uint32_t>(i), i);  // at the growth threshold
    // Eight elements in two buckets are exactly four per bucket. Had an update counted as an add,
    // the ninth would already have grown the table.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(t.UpdateElement(static_cast<uint32_t>(i), 100 + i));
    EXPECT_EQ(t.nElement, 8);
    EXPECT_EQ(t.nBucket, 2);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(t.FindElement(static_cast<uint32_t>(i)), 100 + i);
    t.UpdateElement(8, 8);  // absent: added like AddElement, with growth
    EXPECT_EQ(t.nElement, 9);
    EXPECT_EQ(t.nBucket, 9);
}

TEST(KvHashTable, KeysSortAsUnsignedAndIterationIsInBucketThenKeyOrder) {
    // A single bucket puts the keys in one row, so the walk shows the row's sort order alone.
    // Compared as signed numbers, 0x80000000 and 0xffffffff would come before 5.
    Table one(1);
    for (uint32_t k : {0xffffffffu, 5u, 0x80000000u, 0x7fffffffu}) one.AddElement(k, 0);
    std::vector<uint32_t> keys;
    for (auto& e : Walk(one)) keys.push_back(e.first);
    EXPECT_EQ(keys, (std::vector<uint32_t>{5u, 0x7fffffffu, 0x80000000u, 0xffffffffu}));
    int64_t h[2];
    ASSERT_TRUE(one.FindSlot(0xffffffffu, h));
    EXPECT_EQ(h[0], 0);
    EXPECT_EQ(h[1], 3);

    // Modulo 3, keys 3 and 9 go to bucket 0, keys 7, 4 and 1 to bucket 1, and key 2 to bucket 2.
    // Walking the buckets in turn, each sorted, gives 3, 9, 1, 4, 7, 2.
    Table t(3);
    t.autoResize = 0;
    for (uint32_t k : {7u, 2u, 3u, 4u, 9u, 1u}) t.AddElement(k, static_cast<int>(k));
    keys.clear();
    for (auto& e : Walk(t)) keys.push_back(e.first);
    EXPECT_EQ(keys, (std::vector<uint32_t>{3u, 9u, 1u, 4u, 7u, 2u}));

    Table empty(8);
    // The handle still holds 0 and 3 from the lookup above, so the -1 values show that a failed
    // rewind overwrites it.
    EXPECT_EQ(empty.RewindElementIterator(h), 0);
    EXPECT_EQ(h[0], -1);
    EXPECT_EQ(h[1], -1);
    EXPECT_EQ(empty.FindSlot(3, h), nullptr);
    EXPECT_EQ(h[0], -1);
    // A handle that is not a position starts the walk over.
    int64_t bad[2] = {-1, -1};
    ASSERT_TRUE(t.FindNextElement(bad));
    EXPECT_EQ(bad[0], 0);
    EXPECT_EQ(bad[1], 0);
}

TEST(KvHashTable, PointerTablesAnswerNullForAbsentKeys) {
    int x = 1;
    KvHashTable<int*> t(16);
    t.AddElement(3, &x);
    EXPECT_EQ(t.FindElement(3), &x);
    EXPECT_EQ(t.FindElement(4), nullptr);
    double d = 0;
    KvHashTable<double> dt(4);
    // The form with an output argument reports presence in its return value, so an absent key can
    // be told from a stored zero.
    EXPECT_EQ(dt.FindElement(1, &d), 0);
    dt.AddElement(1, 2.5);
    EXPECT_EQ(dt.FindElement(1, &d), 1);
    EXPECT_EQ(d, 2.5);
}

TEST(KvHashTable, CleanUpEmptiesAndKeepsTheBucketCount) {
    Table t(10);
    for (int i = 0; i < 30; ++i) t.AddElement(static_cast<uint32_t>(i), i);
    t.CleanUp();
    EXPECT_EQ(t.nElement, 0);
    EXPECT_EQ(t.nBucket, 10);
    EXPECT_EQ(t.buckets.total, 0);
    // Row 3 held keys 3, 13 and 23. A null row shows that its storage was let go, not just its
    // length reset.
    EXPECT_EQ(t.buckets.GetRow(3), nullptr);
    int64_t h[2];
    EXPECT_EQ(t.RewindElementIterator(h), 0);
}

// Random adds, updates, deletes and lookups against std::unordered_multimap,
// under each resize policy, with narrow key ranges (many duplicates), keys
// across the whole unsigned range, and keys added in counting order (as the
// mesh's search keys come) into pooled rows, whose growing buckets take
// over the rows that their neighbours left.
TEST(KvHashTable, RandomOperationsMatchAStandardMultimap) {
    struct Policy {
        int64_t buckets, min, max;
        int auto_resize;
        uint32_t key_range;  // 0: full 32-bit keys
        bool pooled = false;
        bool counted = false;  // added keys count up; others are drawn below the count
    };
    // Where min and max are both 0, EnableAutoResizing is not called and the table follows its
    // unbounded rule. The rows with auto_resize 0 stay at 7 buckets, so their buckets become very
    // long.
    const Policy policies[] = {{1, 0, 0, 1, 50},          {16, 0, 0, 1, 0},           {16, 16, 1024, 1, 3000},
                               {7, 0, 0, 0, 200},         {1024, 0, 0, 1, 10},        {16, 0, 64, 1, 0},
                               {16, 0, 0, 1, 0, true},    {1, 0, 0, 1, 50, true},     {16, 0, 0, 1, 0, true, true},
                               {7, 0, 0, 0, 0, true, true}, {16, 16, 1024, 1, 0, true, true}};
    for (const Policy& p : policies) {
        SCOPED_TRACE(testing::Message() << "buckets " << p.buckets << " range " << p.key_range << " pooled "
                                        << p.pooled << " counted " << p.counted);
        // The seed comes from the policy, as 1 * 31 + 50 = 81 for the first, so a failing policy
        // repeats the same operations on its own.
        KvRandom rng(static_cast<uint32_t>(p.buckets * 31 + p.key_range));
        Table t(p.buckets, p.pooled);
        if (p.min || p.max) t.EnableAutoResizing(p.min, p.max);
        // Assigned after EnableAutoResizing so that the policy's value holds, whatever that call
        // leaves in the field.
        t.autoResize = p.auto_resize;
        std::unordered_multimap<uint32_t, int> ref;
        uint32_t counter = 0;
        auto key = [&](bool adding) {
            // Three draws, shifted by 17, 2 and 0 bits, are mixed to spread over the 32-bit key.
            uint32_t k = (static_cast<uint32_t>(rng.Next()) << 17) ^ (static_cast<uint32_t>(rng.Next()) << 2) ^
                         static_cast<uint32_t>(rng.Next());
            // The + 1 avoids a modulo by zero before the first add and lets a key not yet issued
            // be drawn: with counter 5 the result is 0 to 5, while the adds have issued 0 to 4.
            if (p.counted) return adding ? counter++ : k % (counter + 1);
            return p.key_range ? k % p.key_range : k;
        };
        for (int step = 0; step < 30000; ++step) {
            // In the first 15000 steps, 0 to 6 add, so the table mostly grows. Later only 0 to 3
            // add, and 4 to 6 fall through to the lookup at the end.
            const int op = rng.Next() % 10;
            // The argument must match the condition of the add branch below, or the counter would
            // advance for keys that are not added.
            const uint32_t k = key(op < 4 || (op < 7 && step < 15000));
            if (op < 4 || (op < 7 && step < 15000)) {
                // The step number is the value, so no two writes store the same one, and an
                // element can be recognised among equal keys.
                t.AddElement(k, step);
                ref.emplace(k, step);
            } else if (op == 7) {
                t.UpdateElement(k, step);
                auto it = ref.find(k);
                if (it == ref.end()) {
                    ref.emplace(k, step);
                } else {
                    // Which of several equal keys is overwritten is open;
                    // find the one the table changed.
                    int64_t h[2];
                    // The table is already updated here. The lookup serves to find the bucket,
                    // h[0], whose whole row is then scanned, because equal keys all share it.
                    auto* row = t.FindSlot(k, h);
                    ASSERT_NE(row, nullptr);
                    auto range = ref.equal_range(k);
                    std::multiset<int> before, after;
                    for (auto r = range.first; r != range.second; ++r) before.insert(r->second);
                    int64_t b = h[0];
                    for (int s = 0; s < t.buckets.N2[b]; ++s)
                        if (t.buckets.GetRow(b)[s].key == k) after.insert(t.buckets.GetRow(b)[s].value);
                    std::vector<int> gone;
                    // Multisets supply the sorted ranges that set_difference needs. With old
                    // values 3, 9, 20 and new values 3, 20, 57, the difference is 9, the
                    // overwritten one. More than one missing value would mean that the update
                    // touched several elements.
                    std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                                        std::back_inserter(gone));
                    ASSERT_EQ(gone.size(), 1u);
                    for (auto r = range.first; r != range.second; ++r)
                        if (r->second == gone[0]) {
                            r->second = step;
                            break;
                        }
                }
            } else if (op == 8) {
                int64_t h[2];
                auto* row = t.FindSlot(k, h);
                auto it = ref.find(k);
                ASSERT_EQ(row != nullptr, it != ref.end());
                if (row) {
                    // Read before the deletion, which shifts or frees the row. The reference then
                    // drops this same value, so the test also requires DeleteElement to remove the
                    // element that FindSlot reports.
                    int removed = row[h[1]].value;
                    testing::internal::CaptureStdout();
                    ASSERT_EQ(t.DeleteElement(k), 1);
                    testing::internal::GetCapturedStdout();
                    auto range = ref.equal_range(k);
                    for (auto r = range.first; r != range.second; ++r)
                        if (r->second == removed) {
                            // Erasing invalidates the iterator, so the loop must end here.
                            ref.erase(r);
                            break;
                        }
                } else {
                    testing::internal::CaptureStdout();
                    ASSERT_EQ(t.DeleteElement(k), 0);
                    testing::internal::GetCapturedStdout();
                }
            } else {
                int v = -1;
                KVRESULT found = t.FindElement(k, &v);
                auto range = ref.equal_range(k);
                ASSERT_EQ(found == 1, range.first != range.second);
                if (found) {
                    bool present = false;
                    // Any of the values stored under equal keys is a correct answer.
                    for (auto r = range.first; r != range.second; ++r) present |= r->second == v;
                    ASSERT_TRUE(present);
                }
            }
            ASSERT_EQ(t.nElement, static_cast<int64_t>(ref.size()));
            // The full comparison visits every element, so it runs on each thousandth step and on
            // the last one, while the count above is checked at each step.
            if (step % 1000 == 0 || step == 29999) {
                // Full comparison: contents, bucket placement and order, load bounds.
                ASSERT_EQ(t.buckets.total, t.nElement);
                ASSERT_EQ(t.buckets.N1, t.nBucket);
                std::multimap<uint32_t, int> mine, theirs(ref.begin(), ref.end());
                for (int64_t b = 0; b < t.nBucket; ++b)
                    for (int s = 0; s < t.buckets.N2[b]; ++s) {
                        const auto& e = t.buckets.GetRow(b)[s];
                        ASSERT_EQ(e.key % t.nBucket, static_cast<uint64_t>(b));
                        if (s > 0) {
                            // Equality is allowed because duplicates stand side by side in a row.
                            ASSERT_LE(t.buckets.GetRow(b)[s - 1].key, e.key);
                        }
                        mine.emplace(e.key, e.value);
                    }
                // A multimap keeps equal keys in insertion order, which may differ between the two
                // sides, so whole pairs are sorted before comparing.
                auto sorted = [](std::multimap<uint32_t, int>& m) {
                    std::vector<std::pair<uint32_t, int>> v(m.begin(), m.end());
                    std::sort(v.begin(), v.end());
                    return v;
                };
                ASSERT_EQ(sorted(mine), sorted(theirs));
                ASSERT_EQ(Walk(t).size(), ref.size());
                // The bound of four per bucket holds only without limits: a table stopped at its
                // maximum, or one with resizing off, may be loaded more heavily.
                if (p.auto_resize && !p.min && !p.max) {
                    ASSERT_LE(t.nElement, 4 * t.nBucket);
                }
                if (p.max) {
                    ASSERT_LE(t.nBucket, std::max<int64_t>(p.max, p.buckets));
                }
            }
        }
    }
}

TEST(KvHashTable, StorageExhaustionLosesNothingAlreadyStored) {
    // Keeps each report as "code:text", so the end of the test can check both what was reported
    // and in which order. It is declared before the scope object and so outlives it.
    struct Recorder : KvExceptionHandler {
        std::vector<std::string> seen;
        void Handle(int code, const char* text) override { seen.push_back(std::to_string(code) + ":" + text); }
    } rec;
    KvScopedExceptionHandler scope(&rec);
    Table t(4);
    // Sixteen elements in four buckets are at the growth threshold. With resizing on, the add
    // below could try for new buckets first, and the armed failure would strike there instead of
    // in the row.
    t.autoResize = 0;
    for (int i = 0; i < 16; ++i) t.AddElement(static_cast<uint32_t>(i), i);
    auto before = Walk(t);
    KvFailNextAllocations = 1;
    EXPECT_EQ(t.Resize(64), 0);  // no storage for the new buckets
    EXPECT_EQ(t.nBucket, 4);
    EXPECT_EQ(Walk(t), before);
    KvFailNextAllocations = 1;
    EXPECT_EQ(t.AddElement(100, 100), 0);  // bucket 0 holds 4 items: the row must grow
    EXPECT_EQ(t.nElement, 16);
    EXPECT_EQ(Walk(t), before);
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"1:Kv2DArray::ResizeN1()", "1:Kv2DArray::ResizeN2()"}));
}

// A row grows by powers of two. Entered and taken out again, as a trial
// and its undo do, it moves no values: it keeps its room until emptied.
TEST(Kv2DArray, RowsGrowByPowersOfTwoAndKeepTheirRoomUntilEmptied) {
    for (bool pooled : {false, true}) {
        SCOPED_TRACE(pooled ? "pooled" : "heap");
        Kv2DArray<int> a;
        a.SetPooling(pooled);
        ASSERT_TRUE(a.ResizeN1(3));
        auto values = [&a] { return std::vector<int>(a.GetRow(1), a.GetRow(1) + a.GetN2(1)); };
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(a.Append(1, i));
        // The fifth item outgrew storage for 4, so this pointer is to storage for 8. The ninth
        // item must then move the row to storage for 16.
        int* five = a.GetRow(1);
        for (int i = 5; i < 8; ++i) ASSERT_TRUE(a.Append(1, i));
        EXPECT_EQ(a.GetRow(1), five);  // 5 to 8 items fit in the storage of 8
        ASSERT_TRUE(a.Append(1, 8));
        EXPECT_NE(a.GetRow(1), five);
        EXPECT_EQ(a.total, 9);
        int* sixteen = a.GetRow(1);
        // Going from 9 items down to 1 and back crosses the sizes 8, 4 and 2, yet the pointer must
        // not change in either round.
        for (int round = 0; round < 2; ++round) {
            for (int i = 8; i >= 1; --i) ASSERT_TRUE(a.Delete(1, i));
            EXPECT_EQ(a.GetRow(1), sixteen);
            EXPECT_EQ(values(), (std::vector<int>{0}));
            for (int i = 1; i < 9; ++i) ASSERT_TRUE(a.Append(1, i));
            EXPECT_EQ(a.GetRow(1), sixteen);
        }
        EXPECT_EQ(values(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
        ASSERT_TRUE(a.ResizeN2(1, 3));  // shorter: the values before stay
        EXPECT_EQ(values(), (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(a.total, 3);
        // Deleting at index 0 empties the row from the front. The last removal, not an explicit
        // resize, is what releases the storage; ResizeN2 to 0 below must have the same effect.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(a.Delete(1, 0));
        EXPECT_EQ(a.GetRow(1), nullptr);
        EXPECT_EQ(a.total, 0);
        // Emptied, the row gives its room back and starts again.
        ASSERT_TRUE(a.Append(1, 7));
        ASSERT_TRUE(a.Append(1, 9));
        EXPECT_EQ(values(), (std::vector<int>{7, 9}));
        ASSERT_TRUE(a.ResizeN2(1, 0));
        EXPECT_EQ(a.GetRow(1), nullptr);
        EXPECT_EQ(a.total, 0);
    }
}

TEST(Kv2DArray, InsertDeleteAndBadIndices) {
    Kv2DArray<int> a;
    a.ResizeN1(2);
    // The row goes from {3} to {1, 3} to {1, 2, 3}: an insert position outside the row is clamped
    // to its nearest end, while a bad row index or delete position, as tried below, is refused
    // with 0 and changes nothing.
    a.Insert(0, 5, 3);   // beyond the end: appended
    a.Insert(0, -4, 1);  // before the start: at 0
    a.Insert(0, 1, 2);
    EXPECT_EQ(std::vector<int>(a.GetRow(0), a.GetRow(0) + a.GetN2(0)), (std::vector<int>{1, 2, 3}));
    a.Delete(0, 1);
    EXPECT_EQ(std::vector<int>(a.GetRow(0), a.GetRow(0) + a.GetN2(0)), (std::vector<int>{1, 3}));
    EXPECT_EQ(a.Append(2, 1), 0);
    EXPECT_EQ(a.Append(-1, 1), 0);
    EXPECT_EQ(a.Delete(0, 2), 0);
    EXPECT_EQ(a.ResizeN2(5, 1), 0);
    EXPECT_EQ(a.GetN2(7), 0);
    EXPECT_EQ(a.total, 2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(a.DecrementN2(1), 0);
    std::string out = testing::internal::GetCapturedStdout();
    // Only the start and the end of the message are compared; the text between them is left open.
    EXPECT_EQ(out.rfind("Kv2DArray::DecrementN2() ", 0), 0u) << out;
    EXPECT_NE(out.find("\n  Size is already zero.\n"), std::string::npos);
    // Fewer rows drop the rows beyond; more rows come empty.
    a.ResizeN1(1);
    // Row 0 keeps its two items through both calls, and row 1 comes back empty.
    a.ResizeN1(5);
    EXPECT_EQ(a.GetN2(0), 2);
    EXPECT_EQ(a.GetN2(1), 0);
    EXPECT_EQ(a.total, 2);
    a.ResizeN1(0);
    EXPECT_EQ(a.GetRow(0), nullptr);
}

// Lengths past a byte are kept aside: a row crossing that mark either way
// keeps its length and values, and the first such length without storage
// for it leaves the row as it was.
TEST(Kv2DArray, RowsLongerThanAByteCountKeepTheirLength) {
    struct Recorder : KvExceptionHandler {
        std::vector<std::string> seen;
        void Handle(int code, const char* text) override { seen.push_back(std::to_string(code) + ":" + text); }
    } rec;
    KvScopedExceptionHandler scope(&rec);
    Kv2DArray<int> a;
    ASSERT_TRUE(a.ResizeN1(3));
    for (int i = 0; i < 254; ++i) ASSERT_TRUE(a.Append(1, i));
    // At 254 items the row already has room for 256, so the allocation that fails here is the one
    // for keeping the length aside, not one for the values.
    KvFailNextAllocations = 1;
    EXPECT_EQ(a.Append(1, 254), 0);
    EXPECT_EQ(a.GetN2(1), 254);
    EXPECT_EQ(a.total, 254);
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"1:Kv2DArray::ResizeN2()"}));
    // Starts with the same value that was just refused: one failure was armed, so the retry
    // succeeds.
    for (int i = 254; i < 600; ++i) {
        ASSERT_TRUE(a.Append(1, i));
        ASSERT_EQ(a.GetN2(1), i + 1);
    }
    ASSERT_TRUE(a.Append(2, 7));
    ASSERT_TRUE(a.ResizeN1(1000));  // more rows: the long length moves along
    EXPECT_EQ(a.GetN2(1), 600);
    EXPECT_EQ(a.GetN2(2), 1);
    EXPECT_EQ(a.GetN2(999), 0);
    // Deleting from the end takes the length back below the mark, from 255 to 254, where it must
    // again be read from the byte.
    for (int i = 599; i >= 200; --i) {
        ASSERT_TRUE(a.Delete(1, i));
        ASSERT_EQ(a.GetN2(1), i);
    }
    EXPECT_EQ(std::vector<int>(a.GetRow(1), a.GetRow(1) + a.GetN2(1)), [] {
        std::vector<int> v(200);
        for (int i = 0; i < 200; ++i) v[static_cast<size_t>(i)] = i;
        return v;
    }());
    // Here the row reaches the mark in a single step from empty, and leaves it in a single step
    // too, without passing through the lengths between.
    ASSERT_TRUE(a.ResizeN2(0, 255));
    EXPECT_EQ(a.GetN2(0), 255);
    ASSERT_TRUE(a.ResizeN2(0, 3));
    EXPECT_EQ(a.GetN2(0), 3);
    // The total counts all rows: 3 in row 0, 200 in row 1 and 1 in row 2.
    EXPECT_EQ(a.total, 3 + 200 + 1);
}

}  // namespace

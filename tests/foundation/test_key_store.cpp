/*
 * Exercises a hashed set of 32-bit keys and its counterpart for unordered pairs through adds,
 * deletes, lookups, cursor walks and clearing. The tests read the bucket count straight from the
 * set, because when and how far the table resizes is part of what they pin down. Where the bucket
 * of a key matters, automatic resizing is switched off before the first add so the layout stays
 * predictable. A long random run then compares the contents with std::set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "foundation/key_store.h"
#include "foundation/random.h"

namespace {

// Walks from a fresh cursor and reads a key after each successful FindNext, so the result is in
// table order, not sorted. Comparisons with a std::set have to sort it first.
std::vector<uint32_t> Keys(const KvKeyStore& s) {
    std::vector<uint32_t> out;
    KvKeyCursor c;
    while (s.FindNext(c)) out.push_back(s.GetKey(c));
    return out;
}

TEST(KvKeyStore, UnboundedSetJumpsToOneBucketPerKey) {
    KvKeyStore s(16);
    for (uint32_t k = 0; k < 64; ++k) ASSERT_EQ(s.AddKey(k * 3), 1);
    EXPECT_EQ(s.nBucket, 16);
    // 64 keys in 16 buckets average exactly 4, which leaves the table alone. The 65th goes past
    // that, and the new size is the key count, 65, not twice the old 16.
    s.AddKey(1000);
    EXPECT_EQ(s.nBucket, 65);
    EXPECT_EQ(s.GetN(), 65);
    for (uint32_t k = 0; k < 64; ++k) EXPECT_EQ(s.IsIncluded(k * 3), 1);
    EXPECT_EQ(s.IsIncluded(1), 0);
}

TEST(KvKeyStore, BoundedSetDoublesAndHalvesWithinItsLimits) {
    KvKeyStore s(16);
    s.EnableAutoResizing(16, 1024);
    std::vector<int64_t> sizes{16};
    for (uint32_t k = 0; k < 10000; ++k) {
        s.AddKey(k);
        if (s.nBucket != sizes.back()) sizes.push_back(s.nBucket);
    }
    // Only changes of size are recorded. At 1024 buckets the 10000 keys average nearly 10 each, so
    // the upper limit takes precedence over the load.
    EXPECT_EQ(sizes, (std::vector<int64_t>{16, 32, 64, 128, 256, 512, 1024}));
    sizes = {1024};
    for (uint32_t k = 0; k < 10000; ++k) {
        ASSERT_EQ(s.DeleteKey(k), 1);
        if (s.nBucket != sizes.back()) sizes.push_back(s.nBucket);
    }
    EXPECT_EQ(sizes, (std::vector<int64_t>{1024, 512, 256, 128, 64, 32, 16}));
    EXPECT_EQ(s.GetN(), 0);
}

TEST(KvKeyStore, UnboundedShrinkStopsAtAQuarterOfTheBuckets) {
    KvKeyStore s(16);
    for (uint32_t k : {4u, 9u, 30u}) s.AddKey(k);
    std::vector<int64_t> sizes;
    for (uint32_t k : {4u, 9u, 30u}) {
        ASSERT_EQ(s.DeleteKey(k), 1);
        // The first delete leaves 2 keys in 16 buckets and the table drops to 2. The later deletes
        // leave 1 key and then none, and the size stays at 2, so it never returns to zero buckets.
        sizes.push_back(s.nBucket);
    }
    EXPECT_EQ(sizes, (std::vector<int64_t>{2, 2, 2}));
    EXPECT_EQ(s.DeleteKey(4), 0);
}

TEST(KvKeyStore, ZeroBucketsGetOneOnTheFirstKey) {
    KvKeyStore s(0);
    EXPECT_EQ(s.nBucket, 0);
    // With no buckets there is nothing to take a key modulo, so lookup, delete and iteration must
    // all answer 0 before any bucket is computed.
    EXPECT_EQ(s.IsIncluded(3), 0);
    EXPECT_EQ(s.DeleteKey(3), 0);
    KvKeyCursor c;
    EXPECT_EQ(s.FindNext(c), 0);
    EXPECT_EQ(s.AddKey(3), 1);
    EXPECT_EQ(s.nBucket, 1);
    EXPECT_EQ(s.AddKey(3), 0);
    EXPECT_EQ(s.GetN(), 1);
}

TEST(KvKeyStore, IterationVisitsBucketsInTableOrder) {
    KvKeyStore s(8);
    // Keeps 8 buckets, so a key's bucket is the key modulo 8: 15, 7 and 23 all give 7. Within a
    // bucket, keys come out in the order they were added.
    s.autoResize = 0;
    for (uint32_t k : {15u, 7u, 23u}) s.AddKey(k);  // all in the last bucket
    EXPECT_EQ(Keys(s), (std::vector<uint32_t>{15u, 7u, 23u}));
    KvKeyCursor c;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.FindNext(c));
    EXPECT_EQ(s.FindNext(c), 0);
    s.AddKey(8);  // bucket 0 comes first
    s.AddKey(1);
    EXPECT_EQ(Keys(s), (std::vector<uint32_t>{8u, 1u, 15u, 7u, 23u}));
    s.DeleteKey(15);  // the bucket's last key takes its place
    EXPECT_EQ(Keys(s), (std::vector<uint32_t>{8u, 1u, 23u, 7u}));
}

TEST(KvKeyStore, ClearingKeepsOrDropsTheBuckets) {
    KvKeyStore s(4);
    s.autoResize = 0;
    for (uint32_t k = 0; k < 20; ++k) s.AddKey(k);
    s.ClearKeepingBuckets();
    EXPECT_EQ(s.GetN(), 0);
    EXPECT_EQ(s.nBucket, 4);
    // The 20 keys fill 4 buckets with 5 each. This kind of clearing keeps the bucket objects in
    // the table, whereas CleanUp below leaves null slots and an unchanged bucket count, which
    // lookups must tolerate.
    ASSERT_NE(s.table[0], nullptr);
    EXPECT_EQ(s.table[0]->GetCapacity(), 0);  // 5 keys' storage released
    EXPECT_EQ(Keys(s), std::vector<uint32_t>{});
    s.AddKey(2);
    s.CleanUp();
    EXPECT_EQ(s.table[2], nullptr);
    EXPECT_EQ(s.nBucket, 4);
    EXPECT_EQ(s.IsIncluded(2), 0);
}

TEST(KvKeyPairStore, PairsAreUnordered) {
    KvKeyPairStore s(16);
    EXPECT_EQ(s.AddKey(3, 5), 1);
    EXPECT_EQ(s.AddKey(5, 3), 0);
    EXPECT_EQ(s.IsIncluded(5, 3), 1);
    EXPECT_EQ(s.IsIncluded(3, 6), 0);
    EXPECT_EQ(s.AddKey(0xffffffffu, 1), 1);  // the sum wraps to bucket 0
    EXPECT_EQ(s.IsIncluded(1, 0xffffffffu), 1);
    EXPECT_EQ(s.GetN(), 2);
    for (uint32_t k = 0; k < 100; ++k) s.AddKey(k, k + 1);
    EXPECT_EQ(s.GetN(), 102);
    // The final 102 pairs average under 2 per bucket here, so no second resize follows.
    EXPECT_EQ(s.nBucket, 65);  // resized to the count at the 65th pair
    for (uint32_t k = 0; k < 100; ++k) EXPECT_EQ(s.IsIncluded(k + 1, k), 1);
}

// Both sets against std::set under random adds and deletes, with growth to
// well over a million keys in the unbounded key set.
TEST(KvKeyStore, RandomContentsMatchAStandardSet) {
    KvRandom rng(11);
    KvKeyStore keys(16);
    KvKeyStore bounded(16);
    bounded.EnableAutoResizing(16, 512);
    KvKeyPairStore pairs(16);
    std::set<uint32_t> ref;
    std::set<std::pair<uint32_t, uint32_t>> ref_pairs;
    for (int step = 0; step < 200000; ++step) {
        const uint32_t k = (static_cast<uint32_t>(rng.Next()) << 15 | static_cast<uint32_t>(rng.Next())) % 50000;
        // Two of every three remainders add and one deletes, so the sets keep a large population
        // while deletes still hit present and absent keys.
        if (rng.Next() % 3) {
            const bool fresh = ref.insert(k).second;
            ASSERT_EQ(keys.AddKey(k), fresh ? 1 : 0);
            ASSERT_EQ(bounded.AddKey(k), fresh ? 1 : 0);
        } else {
            const bool had = ref.erase(k) == 1;
            ASSERT_EQ(keys.DeleteKey(k), had ? 1 : 0);
            ASSERT_EQ(bounded.DeleteKey(k), had ? 1 : 0);
        }
        const uint32_t a = k % 700, b = (k / 700) % 700;
        // The reference stores the smaller number first, so (5, 3) and (3, 5) count as one entry,
        // matching the pair set's own notion of equality.
        ASSERT_EQ(pairs.AddKey(a, b), ref_pairs.insert({std::min(a, b), std::max(a, b)}).second ? 1 : 0);
    }
    ASSERT_EQ(keys.GetN(), static_cast<int32_t>(ref.size()));
    auto listed = Keys(keys);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, std::vector<uint32_t>(ref.begin(), ref.end()));
    listed = Keys(bounded);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, std::vector<uint32_t>(ref.begin(), ref.end()));
    EXPECT_LE(bounded.nBucket, 512);
    EXPECT_EQ(pairs.GetN(), static_cast<int32_t>(ref_pairs.size()));
    for (auto [a, b] : ref_pairs) ASSERT_EQ(pairs.IsIncluded(b, a), 1);

    KvKeyStore big(16);
    // The multiplier is odd, so multiplying modulo 2^32 maps different k to different keys. All
    // 2000000 adds are therefore distinct and the count must match exactly.
    for (uint32_t k = 0; k < 2000000; ++k) big.AddKey(k * 2654435761u);
    EXPECT_EQ(big.GetN(), 2000000);
    // At no more than 4 keys per bucket, 2000000 keys need at least 500000 buckets.
    EXPECT_GE(big.nBucket, 2000000 / 4);
    for (uint32_t k = 0; k < 2000000; k += 997) ASSERT_EQ(big.IsIncluded(k * 2654435761u), 1);
}

}  // namespace

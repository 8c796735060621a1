/*
 * Checks a hash table whose keys are tuples of a fixed number of 32-bit integers and which can
 * hold several values under one key. Keys are kept sorted, so the order in which their parts are
 * given does not matter, and nElement counts values, not keys. The small tests pin down bucket
 * counts, messages and recovery from a failed allocation. The last one makes random changes to the
 * table and to a std::multimap side by side and compares them after each step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/fixed_key_hash_table.h"
#include "foundation/random.h"

namespace {

using Faces = KvFixedLengthToMultiHashTable<int, 3, 2>;

TEST(FixedLengthTable, KeyOrderDoesNotMatter) {
    Faces t(16);
    const uint32_t a[] = {7, 3, 5}, b[] = {5, 7, 3};
    ASSERT_TRUE(t.AddElement(3, a, 10));
    ASSERT_TRUE(t.AddElement(3, b, 11));
    auto* values = t.FindElement(3, b);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->GetN(), 2);
    EXPECT_EQ(t.nElement, 2);
    // 15 is 7 + 3 + 5, a sum that is the same in whatever order the parts come.
    ASSERT_EQ(t.buckets[15 % 16].GetN(), 1);  // one entry, in bucket 15 mod 16
    const auto& entry = t.buckets[15][0];
    EXPECT_EQ(std::vector<uint32_t>(entry.keys, entry.keys + 3), (std::vector<uint32_t>{3, 5, 7}));
}

// An entry goes with its last value, so FindElement gives null and not an empty list. DeleteKey on
// an absent key returns 0 without a message, unlike DeleteElement.
TEST(FixedLengthTable, DeletingValuesAndKeys) {
    Faces t(8);
    const uint32_t k[] = {1, 2, 3};
    t.AddElement(3, k, 4);
    ASSERT_TRUE(t.DeleteElement(3, k, 4));  // the only value: the entry goes
    EXPECT_EQ(t.FindElement(3, k), nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(t.DeleteKey(3, k), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    t.autoResize = 0;
    for (int v : {1, 2, 3}) t.AddElement(3, k, v);
    EXPECT_EQ(t.nElement, 3);
    ASSERT_TRUE(t.DeleteKey(3, k));
    EXPECT_EQ(t.nElement, 0);

    // Equal values are stored separately, and DeleteElement takes away one at a time, so two calls
    // are needed to empty the key.
    for (int v : {9, 9}) t.AddElement(3, k, v);  // the same value twice
    EXPECT_EQ(t.FindElement(3, k)->GetN(), 2);
    ASSERT_TRUE(t.DeleteElement(3, k, 9));
    EXPECT_EQ(t.FindElement(3, k)->GetN(), 1);
    ASSERT_TRUE(t.DeleteElement(3, k, 9));
    EXPECT_EQ(t.FindElement(3, k), nullptr);
}

// Each call returns true when the table refused it. Of the last two rows, one has an absent key
// and the other a present key without the value 2; the message is the same. The counts at the end
// show that the one stored value is untouched.
TEST(FixedLengthTable, RefusalsPrintTheirMessagesAndChangeNothing) {
    Faces t(8);
    const uint32_t k[] = {1, 2, 3}, other[] = {1, 2, 4};
    t.AddElement(3, k, 1);
    struct Case {
        std::function<bool()> call;
        const char* text;
    };
    const Case cases[] = {
        {[&] { return t.AddElement(2, k, 1) == 0; },
         "KvFixedLengthToMultiHashTable::AddElement()\n  Key length does not match.\n"},
        {[&] { return t.DeleteElement(4, k, 1) == 0; },
         "KvFixedLengthToMultiHashTable::DeleteElement()\n  Key length does not match.\n"},
        {[&] { return t.FindElement(1, k) == nullptr; },
         "KvFixedLengthToMultiHashTable::FindElement()\n  Key length does not match.\n"},
        {[&] { return t.DeleteKey(0, k) == 0; },
         "KvFixedLengthToMultiHashTable::DeleteKey()\n  Key length does not match.\n"},
        {[&] { return t.DeleteElement(3, other, 1) == 0; },
         "KvFixedLengthToMultiHashTable::DeleteElement()\n  Objective not found.\n"},
        {[&] { return t.DeleteElement(3, k, 2) == 0; },
         "KvFixedLengthToMultiHashTable::DeleteElement()\n  Objective not found.\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_TRUE(c.call());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
    }
    EXPECT_EQ(t.nElement, 1);
    EXPECT_EQ(t.FindElement(3, k)->GetN(), 1);
}

TEST(FixedLengthTable, GrowthAndShrinkRules) {
    KvFixedLengthToMultiHashTable<int, 2, 2> t(8);
    for (uint32_t i = 0; i < 32; ++i) {
        const uint32_t k[] = {i, i + 1};
        t.AddElement(2, k, static_cast<int>(i));
    }
    // Four values for each bucket is the limit, so 8 buckets still take 32. The 33rd value goes
    // over it, and the table is resized to the number of values, 33, not doubled.
    EXPECT_EQ(t.nBucket, 8);
    const uint32_t k33[] = {100, 200};
    t.AddElement(2, k33, 0);
    EXPECT_EQ(t.nBucket, 33);
    // Growth looks only at the maximum, shrinking only at the minimum: with a
    // minimum and no maximum the table grows like an unbounded one and
    // halves like a bounded one.
    KvFixedLengthToMultiHashTable<int, 1, 8> m(4);
    m.EnableAutoResizing(4, 0);
    for (uint32_t i = 0; i < 40; ++i) m.AddElement(1, &i, 1);
    // 17 buckets can take 68 values, so the other 23 of the 40 cause no further growth.
    EXPECT_EQ(m.nBucket, 17);  // resized to the count at the 17th value
    for (uint32_t i = 0; i < 30; ++i) m.DeleteKey(1, &i);
    EXPECT_EQ(m.nBucket, 8);  // halved once 16 values were left; 10 is not below 8
}

TEST(FixedLengthTable, ClearingAndAFailedBucketArray) {
    KvFixedLengthToMultiHashTable<int, 1, 2> t(4);
    for (uint32_t i = 0; i < 10; ++i) t.AddElement(1, &i, 1);
    // PrepareTable drops the contents but keeps the four buckets, while CleanUp gives up the
    // buckets as well. The table must stay usable after either.
    t.PrepareTable();
    EXPECT_EQ(t.nElement, 0);
    EXPECT_EQ(t.nBucket, 4);
    uint32_t k = 3;
    EXPECT_EQ(t.FindElement(1, &k), nullptr);
    t.CleanUp();
    EXPECT_EQ(t.nBucket, 0);
    ASSERT_TRUE(t.AddElement(1, &k, 5));  // the table makes a bucket again
    EXPECT_EQ(t.nBucket, 1);

    // The failure hits the bucket array made in the constructor, which cannot return an error. The
    // table is left with no buckets, so a lookup must return null before it takes a remainder by
    // nBucket, and the first add has to make a bucket.
    KvFailNextAllocations = 1;
    testing::internal::CaptureStdout();
    KvFixedLengthToMultiHashTable<int, 1, 2> broken(1000);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("KvArray::Set()\n  Low Memory Warning!!\n"), std::string::npos);
    EXPECT_EQ(broken.nBucket, 0);
    EXPECT_EQ(broken.FindElement(1, &k), nullptr);
    ASSERT_TRUE(broken.AddElement(1, &k, 5));
    EXPECT_EQ(broken.FindElement(1, &k)->GetN(), 1);
}

// Random adds and deletes against a std::multimap of sorted tuples.
TEST(FixedLengthTable, RandomContentsMatchAStandardMultimap) {
    // The fixed seed makes a failing run repeat step for step.
    KvRandom rng(5);
    KvFixedLengthToMultiHashTable<int, 4, 2> t(16);
    std::multimap<std::vector<uint32_t>, int> ref;
    for (int step = 0; step < 60000; ++step) {
        uint32_t k[4];
        // Only 12 values are possible, so keys come back often, with repeated parts too. The
        // largest, 11 * 0x15555555 = 0xEAAAAAA7, still fits in 32 bits, but a sum of several does
        // not, so wrapping sums are covered.
        for (uint32_t& x : k) x = static_cast<uint32_t>(rng.Next() % 12) * 0x15555555u;
        std::vector<uint32_t> key(k, k + 4);
        std::sort(key.begin(), key.end());
        const int v = rng.Next() % 4;
        const int op = rng.Next() % 5;
        // Operations 0 to 2 add, 3 deletes one value and 4 a whole key. From step 40000 on, the
        // adding operations delete keys instead, so the last 20000 steps only take away.
        if (op < 3 && step < 40000) {
            ASSERT_TRUE(t.AddElement(4, k, v));
            ref.emplace(key, v);
        } else if (op == 3) {
            auto range = ref.equal_range(key);
            // The reference is searched before the table is changed, so the expected result is
            // known. A pair may be stored several times, and erasing through the iterator removes
            // one copy, as DeleteElement must.
            auto it = range.first;
            while (it != range.second && it->second != v) ++it;
            // A delete that finds nothing prints a message, which would otherwise flood the test
            // output.
            testing::internal::CaptureStdout();
            ASSERT_EQ(t.DeleteElement(4, k, v), it != range.second ? 1 : 0);
            testing::internal::GetCapturedStdout();
            if (it != range.second) ref.erase(it);
        } else {
            const size_t had = ref.count(key);
            ASSERT_EQ(t.DeleteKey(4, k), had ? 1 : 0);
            ref.erase(key);
        }
        // Checking after each step stops the test at the first one where the two differ. The total
        // also catches damage to keys other than the one just used.
        ASSERT_EQ(t.nElement, static_cast<int64_t>(ref.size()));
        auto* values = t.FindElement(4, k);
        ASSERT_EQ(values ? values->GetN() : 0, static_cast<int64_t>(ref.count(key)));
    }
}

}  // namespace

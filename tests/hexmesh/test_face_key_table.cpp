// The flat face tables of the face finders: the open-addressing table
// against a plain set, and the bucket table's entry order against the
// chained table whose order it keeps.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <vector>

#include "foundation/fixed_key_hash_table.h"
#include "hexmesh/face_key_table.h"

namespace {

using Triple = std::array<uint32_t, 3>;

// A random triple of small keys (sorted), so that many share a bucket or
// a probe run.
Triple RandomTriple(std::mt19937& rng, uint32_t range) {
    std::uniform_int_distribution<uint32_t> key(0, range);
    Triple t = {key(rng), key(rng), key(rng)};
    std::sort(t.begin(), t.end());
    return t;
}

// Toggles, finds and erases on a table that grows and empties again: its
// entries are always those of a plain map (a backward shift that moved the
// wrong entry would lose one from its probe run).
TEST(FaceKeyTable, AgreesWithAPlainMapThroughGrowthAndRemoval) {
    std::mt19937 rng(7);
    KvMeshFaceKeyTable<3, int> table;
    std::map<Triple, int> expected;
    for (int step = 0; step < 40000; ++step) {
        const Triple t = RandomTriple(rng, step < 30000 ? 40 : 12);
        if (step % 5 == 4) {
            EXPECT_EQ(table.Erase(t.data()), expected.erase(t) == 1);
        } else if (table.Toggle(t.data(), step)) {
            EXPECT_TRUE(expected.emplace(t, step).second);
        } else {
            EXPECT_EQ(expected.erase(t), 1u);
        }
        if (step % 997 == 0) {
            ASSERT_EQ(table.GetN(), static_cast<int64_t>(expected.size()));
            for (const auto& [k, v] : expected) {
                const int* found = table.Find(k.data());
                ASSERT_NE(found, nullptr);
                EXPECT_EQ(*found, v);
            }
        }
    }
    std::map<Triple, int> walked;
    table.ForEach([&](const auto& item) { walked.emplace(Triple{item.key[0], item.key[1], item.key[2]}, item.value); });
    EXPECT_EQ(walked, expected);
}

TEST(FaceKeyTable, FindOrAddKeepsTheFirstValueAndRefusesNullKeys) {
    KvMeshFaceKeyTable<4, int> table;
    const uint32_t key[4] = {1, 2, 3, 4};
    EXPECT_EQ(*table.FindOrAdd(key, 10), 10);
    EXPECT_EQ(*table.FindOrAdd(key, 20), 10);
    EXPECT_EQ(table.GetN(), 1);
    const uint32_t null[4] = {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu};
    EXPECT_EQ(table.FindOrAdd(null, 1), nullptr);
    EXPECT_FALSE(table.Toggle(null, 1));
    EXPECT_EQ(table.GetN(), 1);
    table.Clear();
    EXPECT_EQ(table.Find(key), nullptr);
}

// Records spread into runs by key: each comes back exactly once, all of a
// key in the same run, and a run gives them in the order they came (the
// pairing takes the last of a key as the one left over), also across the
// blocks a run is kept in.
TEST(HashRuns, KeepEachKeyInOneRunInArrivalOrder) {
    struct Rec {
        uint32_t key[3];
        uint32_t seq;
    };
    std::mt19937 rng(11);
    const uint32_t n = 60000;
    KvMeshHashRuns<Rec> runs;
    runs.Make(n);
    ASSERT_GT(runs.GetNumRun(), 1);
    for (uint32_t i = 0; i < n; ++i) {
        const Triple t = RandomTriple(rng, 60);
        runs.Add(KvMeshMixKeys(t.data(), 3), Rec{{t[0], t[1], t[2]}, i});
    }
    std::vector<int> seen(n, 0);
    std::map<Triple, int> runOf;
    for (int r = 0; r < runs.GetNumRun(); ++r) {
        int64_t count = 0;
        int64_t last = -1;
        runs.ForEachInRun(r, [&](const Rec& rec) {
            ++count;
            ++seen[rec.seq];
            EXPECT_GT(static_cast<int64_t>(rec.seq), last);
            last = rec.seq;
            EXPECT_EQ(runOf.emplace(Triple{rec.key[0], rec.key[1], rec.key[2]}, r).first->second, r);
        });
        EXPECT_EQ(runs.GetRunSize(r), count);
        runs.FreeRun(r);
        EXPECT_EQ(runs.GetRunSize(r), 0);
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<int64_t>(n));

    // A table emptied for the next run forgets its entries and fills again.
    KvMeshFaceKeyTable<3, int> table;
    const uint32_t key[3] = {1, 2, 3};
    table.FindOrAdd(key, 5);
    table.Reset();
    EXPECT_EQ(table.GetN(), 0);
    EXPECT_EQ(table.Find(key), nullptr);
    EXPECT_EQ(*table.FindOrAdd(key, 6), 6);
}

// The entries of the bucket table come in the order of the chained table
// under the same toggles, through growth, shrinking and crowded buckets.
TEST(BucketFaceTable, WalksInTheOrderOfTheChainedTable) {
    for (uint32_t range : {30u, 400u}) {
        std::mt19937 rng(range);
        KvMeshBucketFaceTable<3, int> table;
        KvFixedLengthToMultiHashTable<int, 3, 1> chained(16);
        for (int step = 0; step < 30000; ++step) {
            // Grow, then thin out so that the tables shrink.
            const Triple t = RandomTriple(rng, step < 20000 ? range : range / 3);
            if (chained.FindElement(3, t.data()))
                chained.DeleteKey(3, t.data());
            else
                chained.AddElement(3, t.data(), step);
            table.Toggle(t.data(), step);
            if (step % 1499 != 0 && step != 29999) continue;
            std::vector<std::pair<Triple, int>> want, got;
            for (const auto& bucket : chained.buckets)
                for (const auto& e : bucket) want.push_back({Triple{e.keys[0], e.keys[1], e.keys[2]}, e.values[0]});
            table.ForEach([&](const auto& e) { got.push_back({Triple{e.key[0], e.key[1], e.key[2]}, e.value}); });
            ASSERT_EQ(got, want) << "range " << range << " step " << step;
            for (const auto& [k, v] : want) EXPECT_EQ(*table.Find(k.data()), v);
        }
        table.Clear();
        EXPECT_EQ(table.GetN(), 0);
        const uint32_t key[3] = {1, 2, 3};
        EXPECT_TRUE(table.Toggle(key, 5));
        EXPECT_EQ(*table.Find(key), 5);
    }
}

}  // namespace

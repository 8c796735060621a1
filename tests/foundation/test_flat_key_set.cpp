#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>

#include "foundation/flat_key_set.h"

namespace {

// Against std::set through growth and constant-time emptying: sequential
// keys (as search keys are issued), keys that share their low bits (or, for
// 64-bit keys, differ only in their high half), and repeats, with key 0
// among them since the mesh issues it.
template <typename Key>
void CheckAgainstOrderedSet(Key stride, Key range) {
    std::mt19937_64 random(7);
    KvFlatKeySet<Key> set;
    std::set<Key> expected;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 20000; ++i) {
            const Key key = static_cast<Key>(random() % range) * stride;
            EXPECT_EQ(set.Add(key), expected.insert(key).second ? 1 : 0);
            const Key probe = static_cast<Key>(random() % range) * stride;
            ASSERT_EQ(set.Contains(probe), expected.count(probe) == 1);
        }
        EXPECT_EQ(set.Size(), expected.size());
        for (const Key key : expected) EXPECT_TRUE(set.Contains(key));
        // Emptied between rounds, once by clearing and once by giving the
        // grown storage back: no key of the last round may survive either.
        if (round == 0) set.Clear();
        else set.Trim(64);
        for (const Key key : expected) ASSERT_FALSE(set.Contains(key));
        expected.clear();
        EXPECT_EQ(set.Size(), 0u);
    }
}

TEST(FlatKeySet, AgreesWithAnOrderedSetThroughGrowthAndEmptying) {
    {
        SCOPED_TRACE("32-bit sequential");
        CheckAgainstOrderedSet<uint32_t>(1, 5000);
    }
    {
        SCOPED_TRACE("32-bit shared low bits");
        CheckAgainstOrderedSet<uint32_t>(1u << 16, 3000);
    }
    {
        SCOPED_TRACE("32-bit crowded");
        CheckAgainstOrderedSet<uint32_t>(1, 97);
    }
    {
        SCOPED_TRACE("64-bit high half");
        CheckAgainstOrderedSet<uint64_t>(uint64_t(1) << 32, 4000);
    }
}

}  // namespace

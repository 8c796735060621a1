#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>

#include "tetmesh/flat_key_set.h"

namespace {

// Against std::set through growth: sequential keys (as search keys are
// issued), keys that share their low bits, and repeats, with key 0 among
// them since the mesh issues it.
TEST(FlatKeySet, AgreesWithAnOrderedSetThroughGrowth) {
    struct Case {
        const char* name;
        uint32_t stride;
        uint32_t range;
    };
    const Case cases[] = {{"sequential", 1, 5000}, {"shared low bits", 1u << 16, 3000}, {"crowded", 1, 97}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(7);
        KvFlatKeySet set;
        std::set<uint32_t> expected;
        for (int i = 0; i < 20000; ++i) {
            const uint32_t key = (random() % c.range) * c.stride;
            EXPECT_EQ(set.Add(key), expected.insert(key).second ? 1 : 0);
            const uint32_t probe = (random() % c.range) * c.stride;
            ASSERT_EQ(set.Contains(probe), expected.count(probe) == 1);
        }
        EXPECT_EQ(set.Size(), expected.size());
        for (const uint32_t key : expected) EXPECT_TRUE(set.Contains(key));
    }
}

}  // namespace

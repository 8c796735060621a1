#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "meshopt/mesh_quality.h"
#include "meshopt/radius_ratio_memo.h"

namespace {

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The remembered ratio against the arithmetic, bit for bit, while the
// fourth corner of one set of handles moves (down to one unit in the last
// place): an entry of an old position must not answer for the new one.
TEST(RadiusRatioMemo, AnswersForThePositionsAsked) {
    const KvMeshNodeHandle node[4] = {KvMeshNodeHandle(9001), KvMeshNodeHandle(9002), KvMeshNodeHandle(9003),
                                      KvMeshNodeHandle(9004)};
    KvVec3 p[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3, 0.3, 1}};
    const KvVec3* const at[4] = {&p[0], &p[1], &p[2], &p[3]};
    struct Move {
        const char* name;
        KvVec3 apex;
    };
    const Move moves[] = {
        {"first sight", {0.3, 0.3, 1}},
        {"repeat", {0.3, 0.3, 1}},
        {"sliver", {0.3, 0.3, 1e-3}},
        {"back", {0.3, 0.3, 1}},
        {"one ulp", {0.3, 0.3, std::nextafter(1.0, 2.0)}},
        {"flat", {0.3, 0.3, 0.0}},
        {"far", {5, -3, 2}},
    };
    for (const Move& m : moves) {
        p[3] = m.apex;
        const double expected = KvTetRadiusRatio(p[0], p[1], p[2], p[3]);
        EXPECT_TRUE(SameBits(KvRadiusRatioMemo::Ratio(node, at), expected)) << m.name;
        EXPECT_TRUE(SameBits(KvRadiusRatioMemo::Ratio(node, at), expected)) << m.name << " (again)";
    }
    // Another corner moved, the apex where it was.
    p[0] = KvVec3(0, 0, 0.5);
    EXPECT_TRUE(SameBits(KvRadiusRatioMemo::Ratio(node, at), KvTetRadiusRatio(p[0], p[1], p[2], p[3])));
}

}  // namespace

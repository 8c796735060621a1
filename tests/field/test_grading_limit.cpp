/*
 * Checks how the grading limit lowers node sizes until neighbours differ by no more than it
 * allows. The tests fill a small grid with known sizes, run the limiter through a helper that
 * returns its printed text, and compare both that text and the sizes left in the nodes. A limit L
 * becomes a growth of (L - 1) / ((L + 1) / 2) per unit of length: 1.2 gives 0.2 / 1.1 = 2/11,
 * printed as 0.181818.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "field/graded_field_grid.h"
#include "tests/field/field_fixtures.h"

namespace {

using kvtest::FillGrid;

// Three unit cells along x; the nodes of the face x = source hold 1, the
// others 10.
void MakeRow(KvGradedFieldGrid& g, double source) {
    ASSERT_EQ(g.Create(3, 1, 1, {0, 0, 0}, {3, 1, 1}), 1);
    // Comparing with == is exact here, as unit cells put the nodes on whole coordinates.
    FillGrid(g, [source](const KvVec3& p) { return p.x == source ? 1.0 : 10.0; });
}

// The size of the nodes of the face i (all four equal).
double FaceSize(const KvGradedFieldGrid& g, int i) {
    double first = 0;
    g.GetNodeSize(first, i, 0, 0);
    for (int j = 0; j <= 1; ++j)
        for (int k = 0; k <= 1; ++k) {
            double v = 0;
            g.GetNodeSize(v, i, j, k);
            EXPECT_EQ(v, first) << i << "," << j << "," << k;
        }
    return first;
}

// Returns the printed text: the growth factor, then one line per sweep with the number of nodes it
// lowered. The run ends with the sweep that lowers 0.
std::string Limit(KvGradedFieldGrid& g, double limit, int nRegion = 0, const KvTensorFieldRegion* region = nullptr) {
    testing::internal::CaptureStdout();
    KvApplyGradingLimit(&g, limit, nRegion, region);
    return testing::internal::GetCapturedStdout();
}

const std::string kAdjusted = "Applying Grading Limit: adjusted ";

TEST(GradingLimit, GrowthFromASmallFaceIsLimitedInOneSweep) {
    KvGradedFieldGrid g;
    MakeRow(g, 0);
    // The sweep lowers face 1 before face 2 reads it, so all 3 * 4 = 12 nodes settle at once and
    // the second sweep finds nothing.
    EXPECT_EQ(Limit(g, 1.2), "0.181818\n" + kAdjusted + "12 nodes.\n" + kAdjusted + "0 nodes.\n");
    EXPECT_EQ(FaceSize(g, 0), 1.0);
    EXPECT_DOUBLE_EQ(FaceSize(g, 1), 1 + 2.0 / 11);
    EXPECT_DOUBLE_EQ(FaceSize(g, 2), 1 + 4.0 / 11);
    EXPECT_DOUBLE_EQ(FaceSize(g, 3), 1 + 6.0 / 11);
}

TEST(GradingLimit, GrowthTowardsLowerIndicesTakesOneSweepPerCell) {
    // Lowered sizes are seen at once by later nodes of the same sweep, so
    // the limit spreads from the face i = 3 back one face per sweep.
    KvGradedFieldGrid g;
    MakeRow(g, 3);
    EXPECT_EQ(Limit(g, 1.2), "0.181818\n" + kAdjusted + "4 nodes.\n" + kAdjusted + "4 nodes.\n" + kAdjusted +
                                 "4 nodes.\n" + kAdjusted + "0 nodes.\n");
    EXPECT_DOUBLE_EQ(FaceSize(g, 0), 1 + 6.0 / 11);
    EXPECT_DOUBLE_EQ(FaceSize(g, 2), 1 + 2.0 / 11);
}

TEST(GradingLimit, SizesWithinTheLimitAreNeverRaised) {
    KvGradedFieldGrid g;
    ASSERT_EQ(g.Create(4, 3, 2, {0, 0, 0}, {4, 3, 2}), 1);
    // Slopes of 0.1 in x and 0.05 in y stay below 2/11, so no neighbours break the limit.
    FillGrid(g, [](const KvVec3& p) { return 2.0 + 0.1 * p.x - 0.05 * p.y; });
    const KvTightArray<double> before = g.size;
    EXPECT_EQ(Limit(g, 1.2), "0.181818\n" + kAdjusted + "0 nodes.\n");
    for (int64_t n = 0; n < g.GetNumNode(); ++n) EXPECT_EQ(g.size[n], before[n]);
}

KvTensorFieldRegion Box(const KvVec3& lo, const KvVec3& hi, double limit, int type = KV_REGION_HEXAHEDRON) {
    const KvVec3 c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                         {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
    KvTensorFieldRegion r;
    r.type = type;
    r.value = limit;
    r.Set(c);
    return r;
}

TEST(GradingLimit, RegionsSetTheLimitOfTheNodesInside) {
    const double q = 2.0 / 41;  // limit 1.05
    const double global = 2.0 / 11;
    struct Case {
        const char* what;
        std::vector<KvTensorFieldRegion> regions;
        double face[3];  // faces 1 to 3
    };
    // A step takes the limit of the node it leads to: with the box ending at x = 1.5, face 1 gains
    // 2/41 and face 2 gains 2/11. In the third case face 2 lies in the second box alone, whose 1.5
    // gives 0.5 / 1.25 = 0.4. In the last, the 0.8 region still claims the nodes, so the 1.05
    // behind it has no say.
    const Case cases[] = {
        {"the whole row", {Box({-1, -1, -1}, {4, 2, 2}, 1.05)}, {1 + q, 1 + 2 * q, 1 + 3 * q}},
        {"faces 0 and 1 only", {Box({-1, -1, -1}, {1.5, 2, 2}, 1.05)}, {1 + q, 1 + q + global, 1 + q + 2 * global}},
        {"the first region decides",
         {Box({-1, -1, -1}, {1.5, 2, 2}, 1.05), Box({-1, -1, -1}, {4, 2, 2}, 1.5)},
         {1 + q, 1 + q + 0.4, 1 + q + 0.8}},
        {"a limit not above 1 gives way to the global one",
         {Box({-1, -1, -1}, {4, 2, 2}, 0.8), Box({-1, -1, -1}, {4, 2, 2}, 1.05)},
         {1 + global, 1 + 2 * global, 1 + 3 * global}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KvGradedFieldGrid g;
        MakeRow(g, 0);
        const std::string out = Limit(g, 1.2, static_cast<int>(c.regions.size()), c.regions.data());
        EXPECT_EQ(out.substr(0, 9), "0.181818\n");
        for (int i = 1; i <= 3; ++i) EXPECT_DOUBLE_EQ(FaceSize(g, i), c.face[i - 1]) << i;
    }
}

TEST(GradingLimit, UnusableLimitsChangeNothingAndPrintNothing) {
    // NaN compares false with everything, so a plain "limit <= 1" would let it through, and
    // infinity turns the growth formula into inf / inf, which is NaN.
    const double limits[] = {0.8, 1.0, -1.0, 0.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()};
    for (const double limit : limits) {
        SCOPED_TRACE(limit);
        KvGradedFieldGrid g;
        MakeRow(g, 0);
        EXPECT_EQ(Limit(g, limit), "");
        EXPECT_EQ(FaceSize(g, 0), 1.0);
        EXPECT_EQ(FaceSize(g, 1), 10.0);
        EXPECT_EQ(FaceSize(g, 3), 10.0);
    }
    testing::internal::CaptureStdout();
    KvApplyGradingLimit(nullptr, 1.2, 0, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(GradingLimit, EveryGridOfTheChainIsGraded) {
    KvGradedFieldGrid g;
    MakeRow(g, 0);
    auto* sub = new KvGradedFieldGrid;
    MakeRow(*sub, 3);
    // Scaling halves the sizes as well as the coordinates: the small face holds 0.5 and each
    // half-unit step may add 0.5 * 2/11.
    sub->Scale(0.5);  // half-unit cells over (0..1.5, 0..0.5, 0..0.5)
    g.SetSubGrid(sub);
    const std::string out = Limit(g, 1.2);
    EXPECT_EQ(out, "0.181818\n" + kAdjusted + "12 nodes.\n" + kAdjusted + "0 nodes.\n" + "0.181818\n" + kAdjusted +
                       "4 nodes.\n" + kAdjusted + "4 nodes.\n" + kAdjusted + "4 nodes.\n" + kAdjusted + "0 nodes.\n");
    EXPECT_DOUBLE_EQ(FaceSize(*sub, 0), 0.5 + 3 * 0.5 * 2.0 / 11);
}

}  // namespace

/*
 * Checks the graded grid, which keeps one size and one fixed mark per node and interpolates
 * between the nodes of a cell. A grid may own a chain of finer sub-grids, and a query is answered
 * by the deepest one whose box holds the point, so the tests give the levels different constant
 * sizes to see which one replied. Creation, clamping of reads and queries, sampling, scaling and
 * the building of a sub-lattice are covered in turn. The last test asks one finished grid from
 * several workers at once and expects the very same bits as from one thread.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "field/graded_field_grid.h"
#include "foundation/parallel.h"
#include "foundation/random.h"
#include "tests/field/field_fixtures.h"

namespace {

using kvtest::FillGrid;
using kvtest::Linear;

TEST(GradedFieldGrid, CellCountsFollowTheBoxVolume) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int nCell;
        KvVec3 p1, p2;
        int nx, ny, nz;
    };
    // The counts agree with cubic cells of edge cbrt(volume / nCell). For 320000 cells over 100³
    // the edge is cbrt(3.125) = 1.462, and 100 / 1.462 gives 68. With no volume, a NaN or a count
    // below one the grid falls back to a single cell. On the thin box the edge is 0.0215, so x is
    // raised to one cell while y and z keep 464, far more cells than the 10 asked for.
    const Case cases[] = {
        {8, {0, 0, 0}, {2, 2, 2}, 2, 2, 2},
        {8, {2, 2, 2}, {0, 0, 0}, 2, 2, 2},
        {320000, {0, 0, 0}, {100, 100, 100}, 68, 68, 68},
        {64, {0, 0, 0}, {4, 2, 1}, 8, 4, 2},
        {1000, {0, 0, 0}, {10, 10, 0}, 1, 1, 1},  // no volume
        {1000, {5, 5, 5}, {5, 5, 5}, 1, 1, 1},
        {10, {0, 0, 0}, {1e-6, 10, 10}, 1, 464, 464},  // a thin axis
        {0, {0, 0, 0}, {2, 2, 2}, 1, 1, 1},
        {-7, {0, 0, 0}, {2, 2, 2}, 1, 1, 1},
        {1000, {0, 0, 0}, {nan, 1, 1}, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nCell << " over " << c.p1.Txt("%g %g %g") << " - "
                                        << c.p2.Txt("%g %g %g"));
        KvGradedFieldGrid g;
        ASSERT_EQ(g.CreateByCellCount(c.nCell, c.p1, c.p2), 1);
        int nx = 0, ny = 0, nz = 0;
        g.GetNumCell(nx, ny, nz);
        EXPECT_EQ(nx, c.nx);
        EXPECT_EQ(ny, c.ny);
        EXPECT_EQ(nz, c.nz);
        EXPECT_EQ(g.GetNumNode(), static_cast<int64_t>(nx + 1) * (ny + 1) * (nz + 1));
        // A size and a mark per node, nothing spare.
        EXPECT_EQ(g.size.GetCapacity(), g.GetNumNode());
        EXPECT_EQ(g.fixed.GetCapacity(), g.GetNumNode());
        // Nodes of a new grid start with size 1 and without a mark; later tests rely on both.
        EXPECT_EQ(g.GetMaxSize(), 1.0);
        EXPECT_EQ(g.IsFixedNode(nx, ny, nz), 0);
    }
}

TEST(GradedFieldGrid, CreateRefusesCountsBelowOneAndDropsTheSubGrid) {
    KvGradedFieldGrid g;
    ASSERT_EQ(g.Create(2, 2, 2, {0, 0, 0}, {1, 1, 1}), 1);
    // Present in the first round only. The second round, with -3, refuses on a grid that is
    // already empty.
    g.SetSubGrid(new KvGradedFieldGrid);
    for (const int bad : {0, -3}) {
        EXPECT_EQ(g.Create(bad, 2, 2, {0, 0, 0}, {1, 1, 1}), 0);
        EXPECT_EQ(g.GetNumNode(), 0);
        EXPECT_EQ(g.GetSubGrid(), nullptr);
        // An empty grid still answers, with the default size.
        EXPECT_EQ(g.GetSize(KvVec3(0.5, 0.5, 0.5), nullptr), 1.0);
    }
}

TEST(GradedFieldGrid, SizesBetweenTwoFacesAndBeyondThem) {
    KvGradedFieldGrid g;
    ASSERT_EQ(g.Create(1, 2, 3, {0, 0, 0}, {2, 2, 3}), 1);
    // One cell in x with 1 on the left face and 3 on the right makes the size 1 + x, held between
    // 1 and 3: 0.5 gives 1.5, -5 gives 1 and 7 gives 3. The y and z values, some of them outside
    // the box, must make no difference.
    FillGrid(g, [](const KvVec3& p) { return p.x == 0 ? 1.0 : 3.0; });
    struct Case {
        double x, expected;
    };
    const Case cases[] = {{1, 2.0}, {0, 1.0}, {-5, 1.0}, {2, 3.0}, {7, 3.0}, {0.5, 1.5}};
    for (const Case& c : cases)
        for (const KvVec3& yz : {KvVec3(0, 0.3, 2.2), KvVec3(0, -4, 9), KvVec3(0, 2, 0)}) {
            const KvVec3 p(c.x, yz.y, yz.z);
            EXPECT_DOUBLE_EQ(g.GetSize(p, nullptr), c.expected) << p.Txt("%g %g %g");
        }
}

TEST(GradedFieldGrid, InterpolationReproducesALinearSize) {
    KvGradedFieldGrid g;
    // The counts differ per axis and the box does not start at the origin, so mixed-up axes or a
    // forgotten offset would show. Interpolation along the three axes is exact for a linear
    // function, which leaves rounding as the sole error.
    ASSERT_EQ(g.Create(3, 4, 5, {-1, 2, 0.5}, {2, 4, 3}), 1);
    FillGrid(g, Linear);
    KvRandom random;
    for (int n = 0; n < 200; ++n) {
        const KvVec3 p(-1 + 3 * random.NextUnit(), 2 + 2 * random.NextUnit(), 0.5 + 2.5 * random.NextUnit());
        EXPECT_NEAR(g.GetSize(p, nullptr), Linear(p), 1e-12) << p.Txt("%g %g %g");
        KvMatrix3x3 axes;
        double s1 = 0, s2 = 0, s3 = 0;
        g.GetTensor(axes, s1, s2, s3, p, nullptr);
        EXPECT_EQ(s1, g.GetSize(p, nullptr));
        EXPECT_EQ(s2, s1);
        EXPECT_EQ(s3, s1);
        // Three unit axes reach a diagonal sum of 3 only when the matrix is the identity.
        EXPECT_EQ(axes.m[0] + axes.m[4] + axes.m[8], 3.0);
    }
    EXPECT_EQ(g.IsIsotropic(), 1);
    EXPECT_EQ(g.GetFieldType(), KV_FIELD_GRADED_GRID);
    EXPECT_EQ(g.CanSave(), 1);
}

TEST(GradedFieldGrid, NodeReadsClampAndNodeWritesOutsideDoNothing) {
    KvGradedFieldGrid g;
    ASSERT_EQ(g.Create(2, 3, 4, {0, 0, 0}, {2, 3, 4}), 1);
    FillGrid(g, Linear);
    struct Case {
        int i, j, k;
        int inside;
        KvVec3 node;  // the node whose size is returned
    };
    const Case cases[] = {
        {1, 2, 3, 1, {1, 2, 3}}, {-1, 2, 3, 0, {0, 2, 3}}, {3, 2, 3, 0, {2, 2, 3}},
        {1, -9, 3, 0, {1, 0, 3}}, {1, 2, 5, 0, {1, 2, 4}}, {-1, 99, -1, 0, {0, 3, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.i << "," << c.j << "," << c.k);
        double value = 0;
        // A read outside returns 0 but still delivers the size of the nearest node, with each
        // index clamped by itself: (-1, 99, -1) reads node (0, 3, 0). The read comes before the
        // write because the first case overwrites its own node with -1; no later case reads that
        // node.
        EXPECT_EQ(g.GetNodeSize(value, c.i, c.j, c.k), c.inside);
        EXPECT_EQ(value, Linear(c.node));
        EXPECT_EQ(g.SetNodeSize(c.i, c.j, c.k, -1.0), c.inside);
        EXPECT_EQ(g.IsFixedNode(c.i, c.j, c.k), 0);
    }
    // Only the one in-range write landed.
    EXPECT_EQ(g.GetMinSize(), -1.0);
    FillGrid(g, Linear);
    EXPECT_EQ(g.GetMinSize(), 1.0);
}

TEST(GradedFieldGrid, CellOfAPointIsNotClamped) {
    KvGradedFieldGrid g;
    ASSERT_EQ(g.Create(4, 4, 4, {0, 0, 0}, {2, 2, 2}), 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        KvVec3 p;
        int i, j, k;
    };
    // Cells are 0.5 wide, so 0.7 / 0.5 = 1.4 gives cell 1, and 2.5 gives 5, beyond the last cell
    // 3. Truncation sends -0.2 to cell 0 although it lies outside, so an index of 0 does not prove
    // that a point is in the box. Huge values are limited to 2^30 either way and NaN becomes -1,
    // since converting them to int directly is undefined.
    const Case cases[] = {
        {{0.7, 1.2, 1.99}, 1, 2, 3},
        {{-0.7, 2.5, 0}, -1, 5, 0},  // truncated toward zero
        {{-0.2, 0, 0}, 0, 0, 0},
        {{1e300, -1e300, nan}, 1 << 30, -(1 << 30), -1},
    };
    for (const Case& c : cases) {
        int i = 0, j = 0, k = 0;
        g.GetCellIndex(i, j, k, c.p);
        EXPECT_EQ(i, c.i);
        EXPECT_EQ(j, c.j);
        EXPECT_EQ(k, c.k);
    }
    KvVec3 low, high;
    g.GetCellBox(low, high, 1, 2, 3);
    EXPECT_EQ(low, KvVec3(0.5, 1, 1.5));
    EXPECT_EQ(high, KvVec3(1, 1.5, 2));
    // Queries far away or at NaN still answer from the grid.
    FillGrid(g, Linear);
    // Unlike GetCellIndex, a size query clamps: the far point is answered by the corner (2, 0, 0).
    // For NaN just a finite number is required, not a particular one.
    EXPECT_EQ(g.GetSize(KvVec3(1e300, -1e300, 0), nullptr), Linear({2, 0, 0}));
    EXPECT_TRUE(std::isfinite(g.GetSize(KvVec3(nan, 1, 1), nullptr)));
}

// A grid over (0..4)³ of size 5 with a sub-grid of size 1 over (1..2)³.
void MakeTwoLevels(KvGradedFieldGrid& g) {
    ASSERT_EQ(g.Create(4, 4, 4, {0, 0, 0}, {4, 4, 4}), 1);
    FillGrid(g, [](const KvVec3&) { return 5.0; });
    auto* sub = new KvGradedFieldGrid;
    ASSERT_EQ(sub->Create(4, 4, 4, {1, 1, 1}, {2, 2, 2}), 1);
    FillGrid(*sub, [](const KvVec3&) { return 1.0; });
    g.SetSubGrid(sub);
}

TEST(GradedFieldGrid, SubGridAnswersInsideItsBox) {
    KvGradedFieldGrid g;
    MakeTwoLevels(g);
    EXPECT_EQ(g.GetSize(KvVec3(1.5, 1.5, 1.5), nullptr), 1.0);
    // The sub-grid's box is taken with a tolerance, so a point half a KvTolerance past its face
    // still gets the sub-grid's size.
    EXPECT_EQ(g.GetSize(KvVec3(2 + 0.5 * KvTolerance, 1.5, 1.5), nullptr), 1.0);
    // The parent is 5 throughout, so anything above 1 shows that the sub-grid no longer answers
    // alone.
    EXPECT_GT(g.GetSize(KvVec3(2.1, 1.5, 1.5), nullptr), 1.0);
    EXPECT_EQ(g.GetSize(KvVec3(3.5, 3.5, 3.5), nullptr), 5.0);
    EXPECT_EQ(g.GetMaxSize(), 5.0);
    EXPECT_EQ(g.GetMinSize(), 1.0);
}

TEST(GradedFieldGrid, SamplingFillsEveryGridOfTheChain) {
    KvGradedFieldGrid g;
    MakeTwoLevels(g);
    // A null source is refused and leaves the sizes as they were, which the minimum of 1 confirms.
    EXPECT_EQ(g.SampleFrom(nullptr), 0);
    EXPECT_EQ(g.GetMinSize(), 1.0);
    KvUniformField u;
    u.SetSize(3);
    ASSERT_EQ(g.SampleFrom(&u), 1);
    for (const KvGradedFieldGrid* grid : {&g, g.GetSubGrid()})
        for (double s : grid->size) EXPECT_EQ(s, 3.0);
    // Positions, not indices, are sampled.
    KvGradedFieldGrid h;
    ASSERT_EQ(h.Create(3, 4, 5, {-1, 2, 0.5}, {2, 4, 3}), 1);
    KvGradedFieldGrid source;
    ASSERT_EQ(source.Create(2, 2, 2, {-2, 1, 0}, {3, 5, 4}), 1);
    FillGrid(source, Linear);
    ASSERT_EQ(h.SampleFrom(&source), 1);
    double value = 0;
    // Node (3, 1, 2) lies at x = -1 + 3 × 1, y = 2 + 1 × 0.5 and z = 0.5 + 2 × 0.5, that is (2,
    // 2.5, 1.5). The source's box encloses this grid's box, so no clamping disturbs the
    // comparison.
    h.GetNodeSize(value, 3, 1, 2);
    EXPECT_NEAR(value, Linear({2, 2.5, 1.5}), 1e-12);
}

TEST(GradedFieldGrid, ScalingMovesEveryGridOfTheChain) {
    KvGradedFieldGrid g;
    MakeTwoLevels(g);
    auto* deepest = new KvGradedFieldGrid;
    ASSERT_EQ(deepest->Create(2, 2, 2, {1.25, 1.25, 1.25}, {1.5, 1.5, 1.5}), 1);
    FillGrid(*deepest, [](const KvVec3&) { return 0.5; });
    g.GetSubGrid()->SetSubGrid(deepest);
    // Scale multiplies both positions and sizes. The deepest box becomes 2.5 to 3 with size 1, so
    // 2.75 is answered there, 3.5 by the middle grid with 2, and 7 by the top grid with 10.
    EXPECT_EQ(g.Scale(2.0), 1);
    KvVec3 lo, hi;
    g.GetBoundingBox(lo, hi);
    EXPECT_EQ(hi, KvVec3(8, 8, 8));
    g.GetSubGrid()->GetBoundingBox(lo, hi);
    EXPECT_EQ(lo, KvVec3(2, 2, 2));
    EXPECT_EQ(hi, KvVec3(4, 4, 4));
    // Points of the old boxes, doubled, are still answered by their grids.
    EXPECT_EQ(g.GetSize(KvVec3(3.5, 3.5, 3.5), nullptr), 2.0);
    EXPECT_EQ(g.GetSize(KvVec3(2.75, 2.75, 2.75), nullptr), 1.0);
    EXPECT_EQ(g.GetSize(KvVec3(7, 7, 7), nullptr), 10.0);
    EXPECT_EQ(g.GetMaxSize(), 10.0);
    EXPECT_EQ(g.GetMinSize(), 1.0);
    // MultiplySize changes sizes alone. The boxes stay, so the same three points are still
    // answered by the same grids, with half the size.
    EXPECT_EQ(g.MultiplySize(0.5), 1);
    EXPECT_EQ(g.GetSize(KvVec3(2.75, 2.75, 2.75), nullptr), 0.5);
    EXPECT_EQ(g.GetSize(KvVec3(3.5, 3.5, 3.5), nullptr), 1.0);
    EXPECT_EQ(g.GetSize(KvVec3(7, 7, 7), nullptr), 5.0);
}

TEST(GradedFieldGrid, SubLatticeTakesThisGridsSizesOnItsBoundary) {
    // Parent 4 x 4 x 4 over the unit cube; the sub-lattice over the nodes
    // (0,0,0)-(2,2,4), the box (0,0,0)-(0.5,0.5,1), gets 3 x 3 x 6 cells.
    KvGradedFieldGrid g;
    ASSERT_EQ(g.Create(4, 4, 4, {0, 0, 0}, {1, 1, 1}), 1);
    FillGrid(g, Linear);
    // An old sub-grid answers for the parent where it covers.
    auto* old = new KvGradedFieldGrid;
    // This sub-grid has to live until the new lattice has read its boundary sizes, since its 42 is
    // expected to turn up there.
    ASSERT_EQ(old->Create(1, 1, 1, {0.4, 0, 0.2}, {0.6, 0.5, 0.5}), 1);
    FillGrid(*old, [](const KvVec3&) { return 42.0; });
    g.SetSubGrid(old);

    testing::internal::CaptureStdout();
    ASSERT_EQ(g.MakeSubLattice(0, 0, 0, 2, 2, 4), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Sub Lattice From (  0.000000   0.000000   0.000000)\n"
              "            To   (  0.500000   0.500000   1.000000)\n");
    const KvGradedFieldGrid* sub = g.GetSubGrid();
    ASSERT_NE(sub, old);
    int nx = 0, ny = 0, nz = 0;
    sub->GetNumCell(nx, ny, nz);
    ASSERT_EQ(nx, 3);
    ASSERT_EQ(ny, 3);
    ASSERT_EQ(nz, 6);

    struct Case {
        int i, j, k;
        const char* why;
        int fixed;
    };
    // A node on a face that runs through the parent is set and marked, while one on the parent's
    // own boundary stays free. Edge nodes of the sub-grid are marked even if they lie on the
    // parent's boundary, as (0, 0, 3) at x = y = 0, but the corner (0, 0, 0) is not.
    const Case cases[] = {
        {3, 1, 2, "boundary node inside the parent", 1},
        {3, 1, 1, "inside the parent and the old sub-grid", 1},
        {3, 0, 2, "edge i = nx, j = 0 of the sub-grid through the parent", 1},
        {0, 0, 3, "edge i = 0, j = 0", 1},
        {1, 3, 6, "edge j = ny, k = nz", 1},
        {0, 3, 2, "edge i = 0, j = ny", 1},
        {1, 1, 0, "face on the parent's boundary", 0},
        {0, 1, 1, "face x = 0 off the sub-grid's edges", 0},
        {0, 0, 0, "corner on the parent's corner", 0},
        {1, 1, 1, "interior node", 0},
        {2, 2, 3, "interior node", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.i << "," << c.j << "," << c.k << ": " << c.why);
        EXPECT_EQ(sub->IsFixedNode(c.i, c.j, c.k), c.fixed);
        KvVec3 p;
        sub->GetNodePosition(p, c.i, c.j, c.k);
        double value = 0;
        sub->GetNodeSize(value, c.i, c.j, c.k);
        const bool inOld = p.x >= 0.4 && p.x <= 0.6 && p.y <= 0.5 && p.z >= 0.2 && p.z <= 0.5;
        // Free nodes keep the starting size 1. The new cells are 1/6 wide, so (3, 1, 2) lies at
        // (0.5, 1/6, 1/3), inside the old box, and expects 42; (3, 1, 1) at z = 1/6 is below 0.2
        // and takes the parent's linear size.
        const double expected = !c.fixed ? 1.0 : (inOld ? 42.0 : Linear(p));
        EXPECT_NEAR(value, expected, 1e-12);
    }
}

// Many threads asking one grid with a sub-grid get the one-thread answers.
struct QueryRecord {
    const KvGradedFieldGrid* grid;
    const std::vector<KvVec3>* points;
    const std::vector<double>* expected;
    // Written by the one worker that holds this record, so it needs no lock; the pointers above
    // are shared and read only.
    int64_t mismatches = 0;
};

void AskAll(QueryRecord* r) {
    for (size_t n = 0; n < r->points->size(); ++n) {
        const double s = r->grid->GetSize((*r->points)[n], nullptr);
        // Compares bits, not values, so even a difference in the last digit counts. Mismatches are
        // counted here and checked after the parallel run.
        if (std::memcmp(&s, &(*r->expected)[n], sizeof s) != 0) ++r->mismatches;
    }
}

TEST(GradedFieldGrid, ConcurrentQueriesGiveTheOneThreadAnswers) {
    KvGradedFieldGrid g;
    ASSERT_EQ(g.Create(20, 20, 20, {0, 0, 0}, {10, 10, 10}), 1);
    FillGrid(g, [](const KvVec3& p) { return 0.5 + std::sin(p.x) * std::cos(p.y) + 0.1 * p.z; });
    testing::internal::CaptureStdout();
    // The result is kept and checked after the capture has ended, because a failing ASSERT in
    // between would leave standard output captured.
    const int made = g.MakeSubLattice(5, 5, 5, 12, 12, 12);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(made, 1);
    KvRandom random;
    std::vector<KvVec3> points(1000000);
    // Coordinates run from -1 to 11, past the box [0, 10] on both sides, so clamped queries, the
    // parent and the sub-grid over [2.5, 6] are all exercised.
    for (KvVec3& p : points) p.Set(-1 + 12 * random.NextUnit(), -1 + 12 * random.NextUnit(), -1 + 12 * random.NextUnit());
    std::vector<double> expected(points.size());
    // The reference answers are computed on this thread before any worker starts.
    for (size_t n = 0; n < points.size(); ++n) expected[n] = g.GetSize(points[n], nullptr);
    std::vector<QueryRecord> records(8, QueryRecord{&g, &points, &expected});
    KvRunInParallel(AskAll, static_cast<int64_t>(records.size()), records.data());
    for (const QueryRecord& r : records) EXPECT_EQ(r.mismatches, 0);
}

}  // namespace

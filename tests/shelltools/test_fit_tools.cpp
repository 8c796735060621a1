// Arc of directions, inside point on a line, bent edges and shape-carrying
// vertices of polygon sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "shelltools/crawl/fit_tools.h"
#include "tests/shelltools/surface_shapes.h"
#include "tests/support/degrees.h"

namespace {

std::vector<KvVec2> PolygonDirections(int count, int of, double scale = 1.0) {
    std::vector<KvVec2> d;
    for (int i = 0; i < count; ++i) {
        const double a = 2.0 * M_PI * (i + 0.5) / of;
        d.push_back(KvVec2(std::cos(a), std::sin(a)) * scale);
    }
    return d;
}

TEST(ArcAngle, FullHalfAndBrokenSets) {
    struct Case {
        std::vector<KvVec2> dir;
        double neighbour;
        int normalised;
        double want;
    };
    const Case cases[] = {
        {PolygonDirections(24, 24), 20 * kvtest::kDeg, 1, 2 * M_PI},
        {PolygonDirections(12, 24), 20 * kvtest::kDeg, 1, 165 * kvtest::kDeg},
        // Long vectors are normalised first unless told they already are.
        {PolygonDirections(12, 24, 3.0), 20 * kvtest::kDeg, 0, 165 * kvtest::kDeg},
        {{KvVec2(1, 0), KvVec2(0, 1)}, 36 * kvtest::kDeg, 1, 0.0},
        {{}, 36 * kvtest::kDeg, 1, 2 * M_PI},
        // Each direction three times, as the normals of three rows of a face.
        {[] {
             auto d = PolygonDirections(12, 24);
             const auto once = d;
             d.insert(d.end(), once.begin(), once.end());
             d.insert(d.end(), once.begin(), once.end());
             return d;
         }(),
         20 * kvtest::kDeg, 1, 165 * kvtest::kDeg},
        // Three quarters of the circle: the arc is measured the long way.
        {PolygonDirections(18, 24), 20 * kvtest::kDeg, 1, 255 * kvtest::kDeg},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(KvComputeArcAngle2(static_cast<int64_t>(c.dir.size()), c.dir.data(), &c.neighbour, c.normalised),
                    c.want, 1e-9)
            << c.dir.size();
}

TEST(InsidePointOnLine, ChordMidpointsAndMisses) {
    const KvVec2 square[4] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    struct Case {
        KvVec2 origin, direction;
        int found;
        KvVec2 want;
    };
    const Case cases[] = {
        {{-1, 1}, {1, 0}, 1, {1, 1}},
        // Through corner (0, 0) and across the edge x = 2.
        {{0, 0}, {1, 0.5}, 1, {1, 0.5}},
        {{-1, 5}, {1, 0}, 0, {}},
    };
    for (const Case& c : cases) {
        KvVec2 p(9, 9);
        ASSERT_EQ(KvFindInsidePointOnLine2(p, 4, square, c.origin, c.direction), c.found);
        if (c.found) {
            EXPECT_NEAR((p - c.want).Length(), 0.0, 1e-12);
        }
    }
    // The same square stood up in the plane x = 3: the point keeps the
    // origin's height over that plane.
    const KvVec3 wall[4] = {{3, 0, 0}, {3, 2, 0}, {3, 2, 2}, {3, 0, 2}};
    KvVec3 p;
    ASSERT_EQ(KvFindInsidePointOnLine3(p, 4, wall, KvVec3(3, -1, 1), KvVec3(0, 1, 0)), 1);
    EXPECT_NEAR((p - KvVec3(3, 1, 1)).Length(), 0.0, 1e-12);
    ASSERT_EQ(KvFindInsidePointOnLine3(p, 4, wall, KvVec3(4, -1, 1), KvVec3(0, 1, 0)), 1);
    EXPECT_NEAR((p - KvVec3(4, 1, 1)).Length(), 0.0, 1e-12);
}

std::vector<KvShellPolygonHandle> AllPolygons(const KvShell& s) {
    std::vector<KvShellPolygonHandle> p;
    for (KvShellPolygonHandle q = s.FindNextPolygon(nullptr); q; q = s.FindNextPolygon(q)) p.push_back(q);
    return p;
}

TEST(IncludedBentEdges, FlatSetHasNoneAndAFoldIsListedOnce) {
    kvtest::Plate plate(3, 3);
    const auto all = AllPolygons(plate.shell);
    KvArray<KvShellVertexHandle, 64> e;
    e.Append(nullptr);
    ASSERT_EQ(KvGetIncludedEdgeWithFlatEdgeFilter(e, plate.shell, static_cast<int64_t>(all.size()), all.data()), 1);
    EXPECT_EQ(e.GetN(), 0);

    // Two quads folded at 90° along x = 1.
    kvtest::TabledShell fold;
    KvShellVertexHandle v[6];
    const KvVec3 p[6] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 1}, {1, 1, 1}};
    for (int i = 0; i < 6; ++i) v[i] = fold.shell.AddVertex(p[i]);
    const KvShellPolygonHandle q[2] = {fold.Quad(v[0], v[1], v[2], v[3]), fold.Quad(v[1], v[4], v[5], v[2])};
    fold.Finish();
    ASSERT_EQ(KvGetIncludedEdgeWithFlatEdgeFilter(e, fold.shell, 2, q), 1);
    ASSERT_EQ(e.GetN(), 2);
    EXPECT_TRUE((e[0] == v[1] && e[1] == v[2]) || (e[0] == v[2] && e[1] == v[1]));
    // One of them alone has no inner edge.
    ASSERT_EQ(KvGetIncludedEdgeWithFlatEdgeFilter(e, fold.shell, 1, q), 1);
    EXPECT_EQ(e.GetN(), 0);

    KvShell bare;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(KvGetIncludedEdgeWithFlatEdgeFilter(e, bare, 0, nullptr), 0);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
}

TEST(ShapeVertices, FlatSetKeepsItsBoundaryCornersAndTubeKeepsItsBends) {
    kvtest::Plate plate(4, 4);
    // The inner 2 × 2 block: corners (1,1), (3,1), (3,3), (1,3).
    std::vector<KvShellPolygonHandle> set;
    for (int j = 1; j < 3; ++j)
        for (int i = 1; i < 3; ++i) set.push_back(plate.F(i, j));
    KvArray<KvShellVertexHandle, 64> v;
    ASSERT_EQ(KvFitPolygonToCylinder(v, plate.shell, static_cast<int64_t>(set.size()), set.data(), 0), 1);
    std::vector<KvShellVertexHandle> got(v.begin(), v.end()), want = {plate.V(1, 1), plate.V(3, 1), plate.V(3, 3),
                                                                       plate.V(1, 3)};
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);

    // A band of a tube one row high: every vertex sits on a bend.
    kvtest::Tube tube(12, 3, 1.0, 0.5);
    std::vector<KvShellPolygonHandle> band;
    for (int i = 0; i < 12; ++i) band.push_back(tube.F(i, 1));
    ASSERT_EQ(KvFitPolygonToCylinder(v, tube.shell, 12, band.data(), 0), 1);
    EXPECT_EQ(v.GetN(), 24);
}

}  // namespace

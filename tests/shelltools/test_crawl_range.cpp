// Directional walks, two-way walks, their stretch-by-stretch reading and the
// curvature fitted to it, on a faceted tube and a flat plate.
#include <gtest/gtest.h>

#include <cmath>

#include "shelltools/constedge/const_edge_container.h"
#include "shelltools/crawl/crawl_curvature.h"
#include "shelltools/crawl/crawl_range.h"
#include "tests/shelltools/surface_shapes.h"
#include "tests/support/degrees.h"

namespace {

// The unit tangent of the tube's circle at the centre of column i.
KvVec3 Tangent(const kvtest::Tube& t, int i) {
    // Column i spans the angles from i to i + 1 steps, so its centre lies at i + 0.5. With 24
    // columns, column 0 is centred at 7.5°.
    const double a = 2.0 * M_PI * (i + 0.5) / t.around;
    return KvVec3(-std::sin(a), std::cos(a), 0.0);
}

KvVec3 Centre(const KvShell& s, KvShellPolygonHandle p) {
    KvVec3 c;
    s.GetCenterOfPolygon(c, p);
    return c;
}

// Holds the outputs of one directional walk and the call that fills them. The rotation starts at
// 99, a value no walk here produces, so a result that was not written would show.
struct OneWay {
    KvCrawlPolygonList polygons;
    KvCrawlPointList points;
    double rotation = 99.0;
    KvVec3 startNormal, planeNormal;
    // The limits are passed on by address. Without a container, which is the default, const edges
    // do not end the walk.
    int Run(const KvShell& s, KvShellPolygonHandle p, const KvVec3& at, const KvVec3& d, double sharp,
            double limit, const KvShellConstEdgeContainer* ce = nullptr) {
        const double twist = 45.0 * kvtest::kDeg;
        return KvCrawlAlongDirection(polygons, points, rotation, startNormal, planeNormal, s, p, at, d, &twist,
                                     &sharp, &limit, ce, 0);
    }
};

TEST(DirectionalCrawl, AroundTubeStopsAfterTheStepReachingTheRotationLimit) {
    kvtest::Tube t(24, 4, 1.0, 0.5);
    OneWay w;
    const KvShellPolygonHandle start = t.F(0, 2);
    // The first step only leaves the start polygon and adds no turn. The next three bring the
    // rotation to 45°, still under the 54° limit, so a fourth is taken and the walk ends at 60°.
    ASSERT_EQ(w.Run(t.shell, start, Centre(t.shell, start), Tangent(t, 0), 45.0 * kvtest::kDeg, 54.0 * kvtest::kDeg), 1);
    // Start, then five edges: the steps after the first turn by 15° each.
    ASSERT_EQ(w.points.GetN(), 6);
    // Only the size is checked, since the sign depends on the sense of turning.
    EXPECT_NEAR(std::fabs(w.rotation), 60.0 * kvtest::kDeg, 1e-9);
    // Rows are 0.5 high, so row 2 runs from 1.0 to 1.5 and its centre is at 1.25. The walk goes
    // straight around and must keep that height.
    for (const KvVec3& p : w.points) EXPECT_NEAR(p.z, 1.25, 1e-12);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(w.polygons[i], t.F(i, 2));
    EXPECT_NEAR(w.planeNormal.Dot(KvVec3(0, 0, 1)), 1.0, 1e-12);
}

TEST(DirectionalCrawl, RefusedDirectionsLeaveEmptyLists) {
    kvtest::Tube t(24, 4, 1.0, 0.5);
    const KvShellPolygonHandle start = t.F(0, 2);
    const KvVec3 at = Centre(t.shell, start);
    const KvVec3 normal = t.shell.GetNormalOfPolygon(start);
    // Neither a zero vector nor one along the polygon's normal has any part within the surface, so
    // there is no heading to follow.
    for (const KvVec3& d : {KvVec3(), normal * 3.0}) {
        OneWay w;
        // The lists are filled beforehand, so the checks below prove that a refused walk empties
        // them instead of leaving old entries.
        w.points.Append(KvVec3(7, 7, 7));
        w.polygons.Append(start);
        EXPECT_EQ(w.Run(t.shell, start, at, d, 45.0 * kvtest::kDeg, 54.0 * kvtest::kDeg), 0);
        EXPECT_EQ(w.points.GetN(), 0);
        EXPECT_EQ(w.polygons.GetN(), 0);
    }
}

TEST(DirectionalCrawl, StopsBeyondAConstEdgeMetByTheFirstStep) {
    kvtest::Tube t(24, 4, 1.0, 0.5);
    KvShellConstEdgeContainer ce;
    // This line along the tube is the border between columns 0 and 1, the first edge the walk
    // meets.
    const KvShellVertexHandle line[5] = {t.V(1, 0), t.V(1, 1), t.V(1, 2), t.V(1, 3), t.V(1, 4)};
    ASSERT_TRUE(ce.ModifyConstEdgeVtList(ce.CreateConstEdge(), t.shell, 5, line));
    OneWay w;
    const KvShellPolygonHandle start = t.F(0, 2);
    ASSERT_EQ(w.Run(t.shell, start, Centre(t.shell, start), Tangent(t, 0), 45.0 * kvtest::kDeg, 54.0 * kvtest::kDeg, &ce), 1);
    // The start and the crossing point. The polygon beyond the const edge is still recorded, and
    // the walk ends there.
    ASSERT_EQ(w.points.GetN(), 2);
    EXPECT_EQ(w.polygons[1], t.F(1, 2));
    // Without the container the walk goes on.
    OneWay free;
    free.Run(t.shell, start, Centre(t.shell, start), Tangent(t, 0), 45.0 * kvtest::kDeg, 54.0 * kvtest::kDeg);
    EXPECT_GT(free.points.GetN(), 2);
}

TEST(DirectionalCrawl, PlateWalksEndAtTheBorderWithoutTurning) {
    kvtest::Plate p(6, 3);
    KvTwoWayCrawlPath path;
    const double twist = 45.0 * kvtest::kDeg, sharp = 45.0 * kvtest::kDeg;
    // This cell covers x from 2 to 3 and y from 1 to 2. The walk is started at x = 2.3, off the
    // middle, so the midpoint 2.5 checked below cannot be mistaken for the point passed in.
    const KvShellPolygonHandle start = p.F(2, 1);
    ASSERT_EQ(KvCrawlTwoWay(path, p.shell, start, KvVec3(2.3, 1.5, 0), KvVec3(1, 0, 0), &twist, &sharp, nullptr, 0),
              1);
    // Forward to x = 6 over four polygons, backward to x = 0 over three.
    ASSERT_EQ(path.pathPoint[0].GetN(), 5);
    ASSERT_EQ(path.pathPoint[1].GetN(), 4);
    EXPECT_NEAR(path.pathPoint[0][4].x, 6.0, 1e-12);
    EXPECT_NEAR(path.pathPoint[1][3].x, 0.0, 1e-12);
    // Exact zeros: the normals on a plate are all alike, so no rounding may add up to a turn.
    EXPECT_EQ(path.rotation[0], 0.0);
    EXPECT_EQ(path.rotation[1], 0.0);
    // Both sides start from the midpoint of the start polygon's chord.
    EXPECT_NEAR((path.pathPoint[0][0] - KvVec3(2.5, 1.5, 0)).Length(), 0.0, 1e-12);
    EXPECT_NEAR((path.pathPoint[1][0] - KvVec3(2.5, 1.5, 0)).Length(), 0.0, 1e-12);
    // The backward walk's plane normal is the one kept.
    EXPECT_NEAR(path.crawlPlaneNormal.Dot(KvVec3(0, -1, 0)), 1.0, 1e-12);

    KvArray<KvVec3, 64> corner;
    KvArray<double, 64> length, angle, tw;
    KvArray<int, 64> index;
    const double step = 5.0 * kvtest::kDeg;
    // The five output lists run in parallel, and the two sides alternate in them: forward at even
    // places, backward at odd ones.
    ASSERT_EQ(KvGetCrawlRangeByAngle(corner, length, angle, tw, index, path, KvVec3(0, 0, 1), &sharp, &step, 0), 1);
    ASSERT_GE(length.GetN(), 2);
    for (double a : angle) EXPECT_EQ(a, 0.0);
    // One straight stretch per side: the last sample reaches both ends.
    const int64_t n = length.GetN();
    // Lengths are measured from the shared start at x = 2.5: forward 6 - 2.5 = 3.5, backward 2.5 -
    // 0 = 2.5.
    EXPECT_NEAR(length[n - 2], 3.5, 1e-12);
    EXPECT_NEAR(length[n - 1], 2.5, 1e-12);
    // The index names the path point where the sample ends, here the last of five points forward
    // and the last of four backward.
    EXPECT_EQ(index[n - 2], 4);
    EXPECT_EQ(index[n - 1], 3);

    KvCrawlCurvature fit;
    // No turn on either side gives a curvature of exactly 0, both as the result and in the fit,
    // while the fitted length still covers the whole forward side.
    EXPECT_EQ(KvEstimateCrawlCurvature(fit, path, KvVec3(0, 0, 1), KvVec3(1, 0, 0), sharp, step, 0), 0.0);
    EXPECT_EQ(fit.K, 0.0);
    EXPECT_NEAR(fit.length[0], 3.5, 1e-12);
}

// Around the tube the fitted curvature is about 1 / radius; the sign follows
// the side the normals point to.
TEST(CrawlCurvature, AroundTubeIsTheInverseRadiusSignedByTheNormals) {
    // With a radius of 2 the curvature is 0.5, so mixing up the radius with its inverse would
    // show.
    const double r = 2.0;
    double k[2] = {0.0, 0.0};
    for (int inward = 0; inward < 2; ++inward) {
        // The second round builds the same tube with its normals turned to the other side; nothing
        // else changes.
        kvtest::Tube t(24, 4, r, 0.5, inward == 1);
        KvTwoWayCrawlPath path;
        const double twist = 45.0 * kvtest::kDeg, sharp = 45.0 * kvtest::kDeg, step = 5.0 * kvtest::kDeg;
        const KvShellPolygonHandle start = t.F(0, 2);
        // Read from the shell and not computed, so the normal follows the side the tube was built
        // with.
        const KvVec3 normal = t.shell.GetNormalOfPolygon(start);
        ASSERT_EQ(KvCrawlTwoWay(path, t.shell, start, Centre(t.shell, start), Tangent(t, 0), &twist, &sharp, nullptr,
                                0),
                  1);
        KvCrawlCurvature fit;
        k[inward] = KvEstimateCrawlCurvature(fit, path, normal, Tangent(t, 0), sharp, step, 0);
        EXPECT_EQ(fit.K, k[inward]);
        // The tube is made of flat facets, so the fit only comes near the circle: 5% is allowed,
        // from 0.475 to 0.525.
        EXPECT_NEAR(std::fabs(k[inward]), 1.0 / r, 0.05 / r);
        EXPECT_NEAR(fit.twist[0], 0.0, 1e-9);
        // The two sides together must turn by more than the 5° step, which shows the fit had a
        // real bend to work on.
        EXPECT_GT(std::fabs(fit.angle[0] + fit.angle[1]), step);
    }
    // A negative product means the two signs differ, whichever of them is the positive one.
    EXPECT_LT(k[0] * k[1], 0.0);
}

TEST(CrawlCurvature, ZeroLengthsGiveNoCurvature) {
    // A path whose points all coincide: no direction on either side.
    KvTwoWayCrawlPath path;
    // Three points on each side make a path that is not empty and yet has length zero, so the
    // estimate must not divide by that length.
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < 3; ++i) path.pathPoint[s].Append(KvVec3(1, 1, 1));
    KvCrawlCurvature fit;
    // Set beforehand, so the zero checked below shows that the estimate overwrites an old value.
    fit.K = 5.0;
    const double sharp = 45.0 * kvtest::kDeg, step = 0.0;
    EXPECT_EQ(KvEstimateCrawlCurvature(fit, path, KvVec3(0, 0, 1), KvVec3(1, 0, 0), sharp, step, 0), 0.0);
    EXPECT_EQ(fit.K, 0.0);
}

TEST(TwoWayCrawlPath, ClearReleasesLargeListsAndCopyTakesEverything) {
    KvTwoWayCrawlPath big;
    // 200 entries are more than the 128 allowed after clearing, so the capacity checks below can
    // only hold if the large storage is given up.
    for (int i = 0; i < 200; ++i) {
        big.pathPoint[0].Append(KvVec3(i, 0, 0));
        big.pathPolygon[1].Append(nullptr);
    }
    big.rotation[0] = 1.0;
    big.startNormal = KvVec3(0, 0, 1);
    big.direction = KvVec3(1, 0, 0);
    big.crawlPlaneNormal = KvVec3(0, 1, 0);
    KvTwoWayCrawlPath copy;
    copy = big;
    EXPECT_EQ(copy.pathPoint[0].GetN(), 200);
    // The copy has storage of its own, so clearing the source later cannot touch it.
    EXPECT_NE(copy.pathPoint[0].GetArray(), big.pathPoint[0].GetArray());
    EXPECT_EQ(copy.rotation[0], 1.0);

    // Clearing empties the lists and resets the rotation and the plane normal, but keeps the start
    // normal and the direction.
    big.Clear();
    EXPECT_EQ(big.pathPoint[0].GetN(), 0);
    EXPECT_LE(big.pathPoint[0].GetCapacity(), 128);
    EXPECT_LE(big.pathPolygon[1].GetCapacity(), 128);
    EXPECT_EQ(big.rotation[0], 0.0);
    EXPECT_EQ(big.crawlPlaneNormal, KvVec3());
    EXPECT_EQ(big.startNormal, KvVec3(0, 0, 1));
    EXPECT_EQ(big.direction, KvVec3(1, 0, 0));

    // The target still holds 200 points here, so copying an empty path must shrink it and not
    // leave the old entries behind.
    copy = big;
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(copy.pathPoint[k].GetN(), 0);
        EXPECT_EQ(copy.pathPolygon[k].GetN(), 0);
    }
}

}  // namespace

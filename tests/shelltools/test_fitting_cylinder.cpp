// Cylinders from polygon sets and crawls, cones, and the arc of a cylinder's
// polygons around its axis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "shelltools/cylinder/fitting_cylinder.h"
#include "tests/shelltools/surface_shapes.h"
#include "tests/support/degrees.h"

namespace {

// Takes the first count facets of each ring, ring by ring. On a tube of 24 facets around, 24 gives
// the whole surface and 12 gives half of it.
std::vector<KvShellPolygonHandle> Rows(const kvtest::Tube& t, int count) {
    std::vector<KvShellPolygonHandle> p;
    for (int j = 0; j < t.rings; ++j)
        for (int i = 0; i < count; ++i) p.push_back(t.F(i, j));
    return p;
}

// Returns 1 when a cylinder is accepted and 0 when it is refused. Only the polygons and the
// smallest arc vary between callers. The other two angles stay fixed, so a changed answer can be
// traced to one of those two. The angles are passed by address and have to live until the call
// returns.
int FitSet(KvFittingCylinder& c, const KvShell& s, const std::vector<KvShellPolygonHandle>& p, double minArc) {
    const double neighbour = 36 * kvtest::kDeg, deviation = 10 * kvtest::kDeg;
    return KvTestPolygonGroupFitCylinder(c, s, static_cast<int64_t>(p.size()), p.data(), &minArc, &neighbour,
                                         &deviation, 0, 0);
}

TEST(CylinderFromPolygons, FullTubeAcceptedHalfTubeNeedsASmallerArc) {
    kvtest::Tube t(24, 3, 2.0, 0.5);
    KvFittingCylinder c;
    ASSERT_EQ(FitSet(c, t.shell, Rows(t, 24), 200 * kvtest::kDeg), 1);
    EXPECT_NEAR(c.arcAngle, 2 * M_PI, 1e-9);
    // The facets turn 15° each, so their midlines lie at 2 cos 7.5°, about 1.983, while the
    // corners lie at 2. A fit anywhere between the two circles is accepted.
    EXPECT_GT(c.radius, 2.0 * std::cos(7.5 * kvtest::kDeg) - 1e-9);
    EXPECT_LT(c.radius, 2.0 + 1e-9);
    // The fitted axis may point either way along z, so only its size is compared.
    EXPECT_NEAR(std::fabs(c.axis.z), 1.0, 1e-9);
    EXPECT_NEAR(std::hypot(c.origin.x, c.origin.y), 0.0, 1e-9);
    // Heights count from the fitted origin, which may lie anywhere along the tube's length. Only
    // the difference is fixed: three rings of 0.5 make 1.5.
    EXPECT_LE(c.zMin, 0.0);
    EXPECT_GE(c.zMax, 0.0);
    EXPECT_NEAR(c.zMax - c.zMin, 1.5, 1e-9);
    EXPECT_EQ(c.polygonList.GetN(), 72);

    const auto half = Rows(t, 12);
    EXPECT_EQ(FitSet(c, t.shell, half, 200 * kvtest::kDeg), 0);
    ASSERT_EQ(FitSet(c, t.shell, half, 150 * kvtest::kDeg), 1);
    // Twelve facets have 11 steps of 15° between them, so the arc is 165° and not 180°. That is
    // why a minimum of 200° refuses the half and 150° accepts it.
    EXPECT_NEAR(c.arcAngle, 165 * kvtest::kDeg, 1e-9);
}

TEST(CylinderFromPolygons, FlatStripIsRejected) {
    kvtest::Plate p(4, 1);
    KvFittingCylinder c;
    EXPECT_EQ(FitSet(c, p.shell, p.f, 10 * kvtest::kDeg), 0);
}

// Walks both ways around the tube from one facet of the middle ring. The path stays a member so
// that a test can read its rotation before fitting to it.
struct AroundCrawl {
    KvTwoWayCrawlPath path;
    AroundCrawl(const kvtest::Tube& t, double sharp) {
        const double twist = 45 * kvtest::kDeg;
        const KvShellPolygonHandle start = t.F(0, 1);
        KvVec3 centre;
        t.shell.GetCenterOfPolygon(centre, start);
        // The middle of facet 0 lies half a facet past angle zero, 7.5° for 24 facets. The
        // direction passed below is the tangent there, so the walk runs level around the axis.
        const double a = M_PI / t.around;
        KvCrawlTwoWay(path, t.shell, start, centre, KvVec3(-std::sin(a), std::cos(a), 0), &twist, &sharp, nullptr, 0);
    }
};

TEST(CylinderFromCrawl, FineTubeFitsAndCollectsTheWalkedPolygons) {
    kvtest::Tube t(24, 3, 1.5, 0.5);
    AroundCrawl crawl(t, 45 * kvtest::kDeg);
    KvFittingCylinder c;
    const double minAngle = 45 * kvtest::kDeg, step = 5 * kvtest::kDeg;
    ASSERT_EQ(KvFitCylinderToCrawl(c, crawl.path, t.shell, &minAngle, &step, 0), 1);
    // The result is the circle through the corners, not the one through the chord midpoints, which
    // would be about 1.487.
    EXPECT_NEAR(c.radius, 1.5, 1e-6);
    EXPECT_NEAR(std::fabs(c.axis.z), 1.0, 1e-9);
    EXPECT_NEAR(std::hypot(c.origin.x, c.origin.y), 0.0, 1e-6);
    EXPECT_GE(c.arcAngle, minAngle);
    EXPECT_GT(c.polygonList.GetN(), 3);
    // The start polygon is collected once, not again by each walk.
    std::vector<KvShellPolygonHandle> sorted(c.polygonList.begin(), c.polygonList.end());
    // Sorting puts equal handles side by side, the only place where adjacent_find sees them.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (KvShellPolygonHandle p : c.polygonList) {
        // The walk is level, so each polygon it collects has to be one of the 24 in the starting
        // ring.
        bool inRow = false;
        for (int i = 0; i < 24; ++i) inRow = inRow || p == t.F(i, 1);
        EXPECT_TRUE(inRow);
    }
    // Axial range of the row's vertices from the origin at the start height.
    EXPECT_NEAR(c.zMin, -0.25, 1e-9);
    EXPECT_NEAR(c.zMax, 0.25, 1e-9);
}

TEST(CylinderFromCrawl, CoarseFacetsFailTheChordMidpointTest) {
    // Seven facets of about 51°: corners lie on the circle, chord midpoints
    // at cos 25.7° of the radius do not.
    kvtest::Tube t(7, 3, 1.0, 0.5);
    AroundCrawl crawl(t, 60 * kvtest::kDeg);
    // Shows that the walks turned further than the minimum angle used below, so the refusal cannot
    // come from an arc that is too short.
    ASSERT_GT(std::fabs(crawl.path.rotation[0] + crawl.path.rotation[1]), 60 * kvtest::kDeg);
    KvFittingCylinder c;
    const double minAngle = 60 * kvtest::kDeg, step = 5 * kvtest::kDeg;
    EXPECT_EQ(KvFitCylinderToCrawl(c, crawl.path, t.shell, &minAngle, &step, 0), 0);
}

TEST(ConeFit, SlopeOfAFrustumAndOfACylinder) {
    struct Case {
        double slope;
        bool inward;
    };
    for (const Case& k : {Case{0.5, false}, Case{0.0, false}, Case{-0.25, true}}) {
        kvtest::Tube t(24, 3, 1.0, 0.5, k.inward, k.slope);
        const auto all = Rows(t, 24);
        KvFittingCylinder c;
        const double maxNormal = 10 * kvtest::kDeg, maxRatio = 0.05;
        // The capture has to end before the ASSERT below, because a failing ASSERT leaves the
        // function at once and stdout would stay captured.
        testing::internal::CaptureStdout();
        const int ok = KvTestPolygonGroupFitConicSurface(c, t.shell, static_cast<int64_t>(all.size()), all.data(), 0,
                                                         &maxNormal, &maxRatio);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(ok, 1) << k.slope;
        // The slope is measured along the axis as fitted.
        EXPECT_NEAR(c.slope * (c.axis.z > 0 ? 1.0 : -1.0), k.slope, 0.02) << k.slope;
        EXPECT_NEAR(std::fabs(c.axis.z), 1.0, 1e-6);
        EXPECT_NEAR(c.zMax - c.zMin, 1.5, 1e-6);
        EXPECT_EQ(c.polygonList.GetN(), 72);
    }
}

TEST(ArcAroundAxis, HalfTubeSpansHalfATurnAndFullTubeStopsPastOne) {
    kvtest::Tube t(24, 2, 1.0, 0.5);
    KvFittingCylinder c;
    c.axis = KvVec3(0, 0, 1);
    for (KvShellPolygonHandle p : Rows(t, 12)) c.polygonList.Append(p);
    c.RecomputeCircumAngle(t.shell);
    // Here the facets count with their full width, 12 times 15°, unlike the 165° that the polygon
    // fit gives for the same half.
    EXPECT_NEAR(c.arcAngle, M_PI, 1e-9);
    // One end of the half: angle 0 or 180°.
    EXPECT_NEAR(std::fabs(c.arcStartDirection.x), 1.0, 1e-9);

    // Empties the list. Otherwise the full tube would be appended to the 24 handles of the half.
    c.polygonList.Set(0, nullptr);
    for (KvShellPolygonHandle p : Rows(t, 24)) c.polygonList.Append(p);
    c.RecomputeCircumAngle(t.shell);
    EXPECT_GT(c.arcAngle, 2 * M_PI);
    // The arc may overlap its own start by at most two facets, which puts the limit at 390°, about
    // 6.81.
    EXPECT_LT(c.arcAngle, 2 * M_PI + 2 * 15 * kvtest::kDeg + 1e-9);

    KvShell bare;
    // A value above the 6.81 allowed before, so it cannot be mistaken for a computed arc. On an
    // empty shell the call has to leave it alone.
    c.arcAngle = 7.0;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    c.RecomputeCircumAngle(bare);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.arcAngle, 7.0);
}

}  // namespace

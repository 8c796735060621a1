// Const edges found from the geometry: creases at once, curvature jumps from
// crawls across the edges, nothing on flat regions or open borders.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "shelltools/cylinder/crawl_extraction.h"
#include "tests/shelltools/surface_shapes.h"
#include "tests/support/degrees.h"

namespace {

struct Angles {
    double step = 5 * kvtest::kDeg, sharp = 45 * kvtest::kDeg, twist = 45 * kvtest::kDeg, min = 120 * kvtest::kDeg, ratio = 2.0;
};

int ByCurvature(KvShellConstEdgeContainer& ce, const KvShell& s, int stop = 0) {
    Angles a;
    testing::internal::CaptureStdout();
    const int r = KvExtractConstEdgeByCurvature(ce, s, &a.step, &a.sharp, &a.twist, &a.ratio, stop);
    testing::internal::GetCapturedStdout();
    return r;
}

// A profile in the xz plane swept along y: polyline points p[0..n-1], rows
// of quads between y = 0 and y = width.
struct Sweep : kvtest::TabledShell {
    std::vector<std::vector<KvShellVertexHandle>> v;  // [row][profile point]
    Sweep(const std::vector<KvVec2>& profile, int rows, double width) {
        for (int j = 0; j <= rows; ++j) {
            v.emplace_back();
            for (const KvVec2& p : profile) v.back().push_back(shell.AddVertex(KvVec3(p.x, width * j / rows, p.y)));
        }
        for (int j = 0; j < rows; ++j)
            for (size_t i = 0; i + 1 < profile.size(); ++i) Quad(v[j][i], v[j][i + 1], v[j + 1][i + 1], v[j + 1][i]);
        Finish();
    }
    // Whether the line of profile point i (along y) is covered by const edges.
    bool LineConstrained(const KvShellConstEdgeContainer& ce, size_t i) const {
        for (size_t j = 0; j + 1 < v.size(); ++j)
            if (!ce.IsEdgePieceConstrained(shell, v[j][i], v[j + 1][i])) return false;
        return true;
    }
};

TEST(CurvatureExtraction, CreaseIsConstrainedAtOnceAndFlatPartsAreNot) {
    // A flat strip folded up by 90° at x = 2.
    Sweep s({{0, 0}, {1, 0}, {2, 0}, {2, -1}, {2, -2}}, 2, 2.0);
    KvShellConstEdgeContainer ce;
    ASSERT_EQ(ByCurvature(ce, s.shell), 1);
    EXPECT_TRUE(s.LineConstrained(ce, 2));
    EXPECT_EQ(ce.GetNumConstEdge(), 2);
    for (KvShellConstEdgeHandle h = ce.FindNextConstEdge(nullptr); h; h = ce.FindNextConstEdge(h))
        EXPECT_EQ(h->payload.curvatureRatio, 1e32);

    kvtest::Plate flat(5, 5);
    KvShellConstEdgeContainer none;
    ASSERT_EQ(ByCurvature(none, flat.shell), 1);
    EXPECT_EQ(none.GetNumConstEdge(), 0);
}

// A flat run into a quarter fillet of radius 1 and up a wall: the curvature
// jumps at both ends of the fillet and nowhere else.
TEST(CurvatureExtraction, FilletEndsAreFound) {
    std::vector<KvVec2> profile = {{-4, 0}, {-3, 0}, {-2, 0}, {-1, 0}, {0, 0}};
    for (int k = 1; k <= 6; ++k) {
        const double t = k * 15 * kvtest::kDeg;
        profile.push_back(KvVec2(std::sin(t), -(1 - std::cos(t))));
    }
    for (int k = 1; k <= 4; ++k) profile.push_back(KvVec2(1, -1 - k));
    Sweep s(profile, 3, 3.0);
    KvShellConstEdgeContainer ce;
    ASSERT_EQ(ByCurvature(ce, s.shell), 1);
    EXPECT_TRUE(s.LineConstrained(ce, 4));   // flat into fillet
    EXPECT_TRUE(s.LineConstrained(ce, 10));  // fillet into wall
    for (size_t i : {1u, 2u, 3u, 6u, 7u, 8u, 12u, 13u}) EXPECT_FALSE(s.LineConstrained(ce, i)) << i;
}

TEST(CurvatureExtraction, OpenBordersAndExistingPiecesAreSkipped) {
    Sweep s({{0, 0}, {1, 0}, {2, 0}, {2, -1}}, 1, 1.0);
    KvShellConstEdgeContainer ce;
    // The crease piece is already there: the stage does not add it again.
    const KvShellConstEdgeHandle h = ce.CreateConstEdge();
    const KvShellVertexHandle piece[2] = {s.v[0][2], s.v[1][2]};
    ce.ModifyConstEdgeVtList(h, s.shell, 2, piece);
    ASSERT_EQ(ByCurvature(ce, s.shell), 1);
    EXPECT_EQ(ce.GetNumConstEdge(), 1);

    KvShell bare;
    Angles a;
    EXPECT_EQ(KvExtractConstEdgeByCurvature(ce, bare, &a.step, &a.sharp, &a.twist, &a.ratio, 0), 0);
    EXPECT_EQ(KvExtractConstEdgeByPolygonCrawling(ce, bare, &a.step, &a.sharp, &a.twist, &a.min, &a.ratio, 1, 1, 1),
              0);
    EXPECT_EQ(ce.GetNumConstEdge(), 1);
}

// The whole extraction on a tube standing on a flange: the rim crease is a
// loop and the tube is cut into six sectors; replace 0 keeps what was there.
TEST(CrawlExtraction, TubeOnAFlange) {
    kvtest::Tube t(24, 3, 1.0, 0.5);
    t.shell.DetachSearchTable();
    std::vector<KvShellVertexHandle> outer;
    for (int i = 0; i < 24; ++i) {
        const double a = 2.0 * M_PI * i / 24;
        outer.push_back(t.shell.AddVertex(KvVec3(2 * std::cos(a), 2 * std::sin(a), 0)));
    }
    for (int i = 0; i < 24; ++i) t.Quad(t.V(i + 1, 0), t.V(i, 0), outer[i], outer[(i + 1) % 24]);
    t.Finish();
    KvShellConstEdgeContainer ce;
    const KvShellVertexHandle far[2] = {outer[3], outer[4]};
    const KvShellConstEdgeHandle kept = ce.CreateConstEdge();
    ce.ModifyConstEdgeVtList(kept, t.shell, 2, far);
    ce.SetConstEdgeId(kept, 7);
    Angles a;
    testing::internal::CaptureStdout();
    ASSERT_EQ(KvExtractConstEdgeByPolygonCrawling(ce, t.shell, &a.step, &a.sharp, &a.twist, &a.min, &a.ratio, 0, 2, 1),
              1);
    testing::internal::GetCapturedStdout();
    for (int i = 0; i < 24; ++i) EXPECT_TRUE(ce.IsEdgePieceConstrained(t.shell, t.V(i, 0), t.V(i + 1, 0))) << i;
    EXPECT_TRUE(ce.IsEdgePieceConstrained(t.shell, outer[3], outer[4]));
    int axial = 0;
    for (int i = 0; i < 24; ++i) axial += ce.IsEdgePieceConstrained(t.shell, t.V(i, 1), t.V(i, 2)) ? 1 : 0;
    EXPECT_EQ(axial, 6);

    KvShellConstEdgeContainer replaced;
    replaced.ModifyConstEdgeVtList(replaced.CreateConstEdge(), t.shell, 2, far);
    testing::internal::CaptureStdout();
    KvExtractConstEdgeByPolygonCrawling(replaced, t.shell, &a.step, &a.sharp, &a.twist, &a.min, &a.ratio, 1, 1, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(replaced.IsEdgePieceConstrained(t.shell, outer[3], outer[4]));
}

}  // namespace

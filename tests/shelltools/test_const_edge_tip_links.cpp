// Free tips joined to the nearest const edge and extended to the best
// candidate, on a flat grid.
#include <gtest/gtest.h>

#include <vector>

#include "shelltools/constedge/const_edge_container.h"
#include "tests/shelltools/surface_shapes.h"
#include "tests/support/degrees.h"

namespace {

KvShellConstEdgeHandle Line(KvShellConstEdgeContainer& ce, const kvtest::Plate& p,
                            const std::vector<std::pair<int, int>>& at) {
    std::vector<KvShellVertexHandle> v;
    for (auto [i, j] : at) v.push_back(p.V(i, j));
    const KvShellConstEdgeHandle h = ce.CreateConstEdge();
    ce.ModifyConstEdgeVtList(h, p.shell, static_cast<int64_t>(v.size()), v.data());
    return h;
}

TEST(ConstEdgeTipLinks, FacingTipsAreJoined) {
    kvtest::Plate p(8, 3);
    KvShellConstEdgeContainer ce;
    Line(ce, p, {{0, 1}, {1, 1}, {2, 1}});
    Line(ce, p, {{5, 1}, {6, 1}, {7, 1}, {8, 1}});
    ASSERT_EQ(ce.ConnectAllTipToNearestConstEdge(p.shell, 30 * kvtest::kDeg, 45 * kvtest::kDeg, 0), 1);
    ce.ReconnectConstEdge(p.shell, 0, 1);
    ce.DeleteAllFrozenConstEdge();
    ASSERT_EQ(ce.GetNumConstEdge(), 1);
    EXPECT_NEAR(ce.GetConstEdgeLength(p.shell, ce.FindNextConstEdge(nullptr)), 8.0, 1e-12);
}

// A tip pointing at the middle of a const edge at right angles: neither of
// that const edge's ends is the way on, so nothing changes.
TEST(ConstEdgeTipLinks, TipAtRightAnglesToAMiddleIsLeftAlone) {
    kvtest::Plate p(8, 4);
    KvShellConstEdgeContainer ce;
    const KvShellConstEdgeHandle a = Line(ce, p, {{0, 2}, {1, 2}, {2, 2}});
    Line(ce, p, {{4, 0}, {4, 1}, {4, 2}, {4, 3}, {4, 4}});
    EXPECT_EQ(ce.ConnectTipToNearestConstEdge(a, p.shell, p.V(2, 2), 30 * kvtest::kDeg, 45 * kvtest::kDeg, 0), 0);
    EXPECT_EQ(ce.GetNumConstEdge(), 2);
    EXPECT_NEAR(ce.GetConstEdgeLength(p.shell, a), 2.0, 1e-12);
}

TEST(ConstEdgeTipLinks, ExtensionToTheBestCandidate) {
    kvtest::Plate p(8, 4);
    KvShellConstEdgeContainer ce;
    const KvShellConstEdgeHandle a = Line(ce, p, {{0, 2}, {1, 2}, {2, 2}});
    Line(ce, p, {{6, 0}, {6, 1}, {6, 2}, {6, 3}, {6, 4}});
    double score[4];
    const KvShellVertexHandle straight[5] = {p.V(2, 2), p.V(3, 2), p.V(4, 2), p.V(5, 2), p.V(6, 2)};
    ASSERT_EQ(ce.ScoreExtensionPath(score, p.shell, a, 5, straight), 1);
    EXPECT_DOUBLE_EQ(score[0], 1.0);  // straight on from the tip
    EXPECT_DOUBLE_EQ(score[2], 1.0);  // no bend
    EXPECT_DOUBLE_EQ(score[1], 0.5);  // meets the other const edge at right angles
    const KvShellVertexHandle back[2] = {p.V(2, 2), p.V(1, 1)};
    EXPECT_EQ(ce.ScoreExtensionPath(score, p.shell, a, 2, back), 1);
    EXPECT_LT(score[0], 0.3);

    ASSERT_EQ(ce.ExtendAllTipByBestCandidate(p.shell, 0), 1);
    EXPECT_TRUE(ce.IsEdgePieceConstrained(p.shell, p.V(5, 2), p.V(6, 2)));

    // Alone on the grid a tip has nowhere to go.
    KvShellConstEdgeContainer alone;
    const KvShellConstEdgeHandle b = Line(alone, p, {{2, 2}, {3, 2}});
    EXPECT_EQ(alone.ExtendTipByBestCandidate(b, p.V(3, 2), p.shell, 0), 0);
    int64_t n = 0;
    const KvShellVertexHandle* v = nullptr;
    alone.GetConstEdge(b, n, v);
    EXPECT_EQ(n, 2);
}

TEST(ConstEdgeTipLinks, EdgeNearConstEdge) {
    kvtest::Plate p(8, 8);
    KvShellConstEdgeContainer ce;
    EXPECT_EQ(ce.IsEdgeNearConstEdge(p.V(4, 4), p.V(4, 5), p.shell, 3, 45 * kvtest::kDeg), 0);
}

}  // namespace

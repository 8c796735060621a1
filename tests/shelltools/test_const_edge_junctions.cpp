// Junction and spike repairs of const edges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shelltools/constedge/const_edge_container.h"
#include "tests/shelltools/surface_shapes.h"
#include "tests/support/degrees.h"

namespace {

KvShellConstEdgeHandle Chain(KvShellConstEdgeContainer& ce, const KvShell& s, std::vector<KvShellVertexHandle> v) {
    const KvShellConstEdgeHandle h = ce.CreateConstEdge();
    ce.ModifyConstEdgeVtList(h, s, static_cast<int64_t>(v.size()), v.data());
    return h;
}

std::vector<KvShellVertexHandle> ListOf(const KvShellConstEdgeContainer& ce, KvShellConstEdgeHandle h) {
    int64_t n = 0;
    const KvShellVertexHandle* v = nullptr;
    ce.GetConstEdge(h, n, v);
    return std::vector<KvShellVertexHandle>(v, v + n);
}

TEST(ConstEdgeJunctions, BranchOfATJunction) {
    kvtest::Plate p(4, 4);
    KvShellConstEdgeContainer ce;
    const KvShellVertexHandle j = p.V(2, 2), left = p.V(1, 2), right = p.V(3, 2), down = p.V(2, 1);
    EXPECT_EQ(ce.FindJunctionBranch(p.shell, j, left, right, down), down);
    EXPECT_EQ(ce.FindJunctionBranch(p.shell, j, down, left, right), down);
    EXPECT_EQ(ce.FindJunctionBranch(p.shell, j, j, left, right), nullptr);
}

TEST(ConstEdgeJunctions, RotationMovesAnEndAndJoinsWhatIsLeft) {
    kvtest::Plate p(4, 4);
    KvShellConstEdgeContainer ce;
    // A T at (2,2): through line left-right, branch down; the branch end moves to (1,2)'s neighbour.
    const KvShellConstEdgeHandle l = Chain(ce, p.shell, {p.V(0, 2), p.V(1, 2), p.V(2, 2)});
    Chain(ce, p.shell, {p.V(2, 2), p.V(3, 2), p.V(4, 2)});
    const KvShellConstEdgeHandle b = Chain(ce, p.shell, {p.V(2, 0), p.V(2, 1), p.V(2, 2)});
    testing::internal::CaptureStdout();
    ASSERT_EQ(ce.ApplyRotation(p.shell, p.V(2, 2), p.V(1, 2), p.V(2, 1)), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ListOf(ce, b).back(), p.V(1, 2));
    // (2,2) kept two const edges, now one.
    EXPECT_EQ(ce.GetNumConstEdge(), 2);
    EXPECT_EQ(ListOf(ce, l).size(), 5u);
    // A piece whose end is not the vertex named.
    EXPECT_EQ(ce.ApplyRotation(p.shell, p.V(1, 2), p.V(1, 3), p.V(0, 2)), 0);
    // A lone piece moved away leaves nothing to join: the pair of lines.
    KvShellConstEdgeContainer lone;
    Chain(lone, p.shell, {p.V(3, 3), p.V(4, 4)});
    testing::internal::CaptureStdout();
    EXPECT_EQ(lone.ApplyRotation(p.shell, p.V(4, 4), p.V(4, 3), p.V(3, 3)), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "KvShellConstEdgeContainer::ApplyRotation()\n  nCe is supposed to be two.\n");
}

// A needle x-r-y (under 2° at r) on a flat fan: cut to x-y.
TEST(ConstEdgeJunctions, SpikeIsCutWhenTheNewCornersAreSmoother) {
    kvtest::TabledShell s;
    const KvShellVertexHandle x = s.shell.AddVertex(KvVec3(0, 0, 0)), y = s.shell.AddVertex(KvVec3(0, 0.2, 0)),
                              r = s.shell.AddVertex(KvVec3(10, 0.1, 0)), s1 = s.shell.AddVertex(KvVec3(5, -3, 0)),
                              s2 = s.shell.AddVertex(KvVec3(5, 3, 0)), p = s.shell.AddVertex(KvVec3(-5, 0, 0)),
                              q = s.shell.AddVertex(KvVec3(-5, 0.2, 0));
    for (auto t : std::vector<std::vector<KvShellVertexHandle>>{
             {x, r, y}, {x, s1, r}, {r, s2, y}, {p, s1, x}, {y, s2, q}, {p, x, y}, {p, y, q}})
        s.shell.AddPolygon(3, t.data());
    s.Finish();
    KvShellConstEdgeContainer ce;
    Chain(ce, s.shell, {p, x, r, y, q});
    testing::internal::CaptureStdout();
    ASSERT_EQ(ce.CutAllSharpCorner(s.shell, 20 * kvtest::kDeg, 2 * kvtest::kDeg), 1);
    testing::internal::GetCapturedStdout();
    ce.DeleteAllFrozenConstEdge();
    ASSERT_EQ(ce.GetNumConstEdge(), 1);
    const std::vector<KvShellVertexHandle> want = {p, x, y, q};
    EXPECT_EQ(ListOf(ce, ce.FindNextConstEdge(nullptr)), want);

    // With the shortcut already a const edge of its own the cut chain does
    // not repeat it: the chain splits in two around it, and the three join
    // again at x and y into one const edge covering the shortcut once.
    KvShellConstEdgeContainer split;
    Chain(split, s.shell, {p, x, r, y, q});
    Chain(split, s.shell, {x, y});
    testing::internal::CaptureStdout();
    ASSERT_EQ(split.CutSharpCorner(s.shell, 20 * kvtest::kDeg, r, x, y), 1);
    testing::internal::GetCapturedStdout();
    split.DeleteAllFrozenConstEdge();
    EXPECT_EQ(split.GetNumConstEdge(), 1);
    int64_t users = 0;
    const KvShellConstEdgeHandle* list = nullptr;
    split.FindConstEdgeFromEdgePiece(s.shell, x, y, users, list);
    EXPECT_EQ(users, 1);
    EXPECT_FALSE(split.IsEdgePieceConstrained(s.shell, x, r));
    EXPECT_EQ(ListOf(split, split.FindNextConstEdge(nullptr)).size(), 4u);
}

}  // namespace

// Free tips of const edges on a flat grid: the nearest const-edge vertex,
// smooth extension walks, tip-to-tip joining and short hairs.
#include <gtest/gtest.h>

#include <vector>

#include "shelltools/constedge/const_edge_container.h"
#include "tests/shelltools/surface_shapes.h"
#include "tests/support/degrees.h"

namespace {

// Builds one const edge through the vertices in order. A negative id, the default, leaves the id
// as the container set it.
KvShellConstEdgeHandle Line(KvShellConstEdgeContainer& ce, const KvShell& s, std::vector<KvShellVertexHandle> v,
                            int id = -1) {
    const KvShellConstEdgeHandle h = ce.CreateConstEdge();
    ce.ModifyConstEdgeVtList(h, s, static_cast<int64_t>(v.size()), v.data());
    if (id >= 0) ce.SetConstEdgeId(h, id);
    return h;
}

TEST(ConstEdgeTips, NearestConstEdgeVertexBySearchType) {
    kvtest::Plate p(8, 5);
    KvShellConstEdgeContainer ce;
    // The search starts at this const edge's own tip (2,1), so unless it is excluded its next
    // vertex (1,1) wins at distance 1.
    const KvShellConstEdgeHandle own = Line(ce, p.shell, {p.V(0, 1), p.V(1, 1), p.V(2, 1)});
    // A junction at (4, 2) of three const edges leading away from the start.
    Line(ce, p.shell, {p.V(4, 2), p.V(5, 2)});
    Line(ce, p.shell, {p.V(4, 2), p.V(4, 3)});
    Line(ce, p.shell, {p.V(4, 2), p.V(5, 3)});
    // One row for each search: whether the const edge of the start is excluded, the search type,
    // and the vertex and distance expected.
    struct Case {
        const char* name;
        bool exclude;
        int type;
        KvShellVertexHandle want;
        double length;
    };
    const Case cases[] = {
        {"own const edge next door", false, 0, p.V(1, 1), 1.0},
        {"own excluded: the junction", true, 0, p.V(4, 2), 3.0},
        {"junctions only", true, 1, p.V(4, 2), 3.0},
    };
    // Distances are counted along grid edges, not straight through: from (2,1) to (4,2) is two
    // columns and one row, so 3 rather than about 2.24. The exclusion list holds a single handle,
    // hence the count of 1 or 0.
    for (const Case& c : cases) {
        KvShellVertexHandle v = nullptr;
        double l = 0.0;
        ASSERT_EQ(ce.FindNearestConstEdgeVertex(v, l, p.shell, p.V(2, 1), c.exclude ? 1 : 0, &own, c.type), 1)
            << c.name;
        EXPECT_EQ(v, c.want) << c.name;
        EXPECT_DOUBLE_EQ(l, c.length) << c.name;
    }
    // Single-const-edge vertices only: the junction is passed over, not through.
    KvShellVertexHandle v = nullptr;
    double l = 0.0;
    ASSERT_EQ(ce.FindNearestConstEdgeVertex(v, l, p.shell, p.V(2, 1), 1, &own, 2), 1);
    // Both vertices are 4 edges away, (5,2) by 3 + 1 and (4,3) by 2 + 2, so either one is a right
    // answer. The third branch ends at (5,3), one edge farther.
    EXPECT_TRUE(v == p.V(5, 2) || v == p.V(4, 3));
    EXPECT_DOUBLE_EQ(l, 4.0);
}

TEST(ConstEdgeTips, CollinearTipsAreJoinedStraight) {
    kvtest::Plate p(8, 3);
    KvShellConstEdgeContainer ce;
    const KvShellConstEdgeHandle a = Line(ce, p.shell, {p.V(0, 1), p.V(1, 1), p.V(2, 1)});
    Line(ce, p.shell, {p.V(5, 1), p.V(6, 1), p.V(7, 1), p.V(8, 1)});
    double minCos = 0.0;
    KvArray<KvShellVertexHandle, 64> path;
    ASSERT_EQ(ce.FindSmoothTipToTipPath(minCos, path, p.shell, a, p.V(2, 1), 30 * kvtest::kDeg, 90 * kvtest::kDeg, 0), 1);
    // The path holds both tips and the two vertices between them: (2,1), (3,1), (4,1), (5,1). With
    // no bend on the way the smallest cosine is exactly 1.
    ASSERT_EQ(path.GetN(), 4);
    EXPECT_EQ(path[3], p.V(5, 1));
    EXPECT_DOUBLE_EQ(minCos, 1.0);

    ASSERT_EQ(ce.ConnectTipToTip(p.shell, 30 * kvtest::kDeg, 90 * kvtest::kDeg, 1, 1, 0), 1);
    // Joining, reconnecting and deleting the frozen const edges go in this order, so that the
    // count below sees just the merged const edge.
    ce.ReconnectConstEdge(p.shell, 0, 1);
    ce.DeleteAllFrozenConstEdge();
    ASSERT_EQ(ce.GetNumConstEdge(), 1);
    // The old pieces give 2 and 3 and the bridge from x = 2 to x = 5 gives 3, which makes 8, the
    // full width of the plate.
    EXPECT_NEAR(ce.GetConstEdgeLength(p.shell, ce.FindNextConstEdge(nullptr)), 8.0, 1e-12);
    // Nothing is left to join.
    EXPECT_EQ(ce.ConnectTipToTip(p.shell, 30 * kvtest::kDeg, 90 * kvtest::kDeg, 1, 0, 0), 0);
}

TEST(ConstEdgeTips, WalksEndWithoutAConstEdgeWithinBudgetOrOnARing) {
    kvtest::Plate p(6, 6);
    KvShellConstEdgeContainer ce;
    // The only const edge sits in the far corner, off both walks below, so neither of them can
    // succeed by reaching it.
    Line(ce, p.shell, {p.V(6, 5), p.V(6, 6)});
    KvArray<KvShellVertexHandle, 64> path;
    // Diagonal heading: every edge turns 45°, more than the 30° budget.
    EXPECT_EQ(ce.MakeSmoothExtensionPath(path, p.shell, p.V(1, 1), KvVec3(1, 1, 0), 30 * kvtest::kDeg), 0);
    // Straight along a row with budget left, but no const edge on it.
    EXPECT_EQ(ce.MakeSmoothExtensionPath(path, p.shell, p.V(0, 2), KvVec3(1, 0, 0), 90 * kvtest::kDeg), 0);
    // The path is filled even though the walk returned 0: from (0,2) it has seven vertices up to
    // the border at (6,2).
    ASSERT_GE(path.GetN(), 7);
    EXPECT_EQ(path[6], p.V(6, 2));

    // Around a tube's rim the walk never turns: it ends when it comes back.
    kvtest::Tube t(12, 2, 1.0, 1.0);
    KvShellConstEdgeContainer none;
    // Twelve columns are 30° each, so the first chord from vertex 0 heads along the tangent at
    // 15°, which is pi / 12.
    const double a = M_PI / 12;
    // A full turn is about 6.28 radians, so a budget of 10 cannot end the walk even if each bend
    // of the tube were counted. Coming back to the start has to end it.
    EXPECT_EQ(none.MakeSmoothExtensionPath(path, t.shell, t.V(0, 1), KvVec3(-std::sin(a), std::cos(a), 0), 10.0), 0);
    // At most the twelve vertices of the ring, plus the start once more.
    EXPECT_LE(path.GetN(), 13);
}

TEST(ConstEdgeTips, ExtensionNeedsSingleOpenEndsAndAFreePath) {
    kvtest::Plate p(8, 3);
    KvShellConstEdgeContainer ce;
    const KvShellConstEdgeHandle a = Line(ce, p.shell, {p.V(0, 1), p.V(1, 1), p.V(2, 1)});
    Line(ce, p.shell, {p.V(6, 1), p.V(7, 1)});
    Line(ce, p.shell, {p.V(4, 0), p.V(4, 1), p.V(4, 2)});  // crosses the way
    // Both ends are open ends of const edges, so the refusal comes from (4,1), an inner vertex of
    // the crossing const edge.
    const KvShellVertexHandle blocked[5] = {p.V(2, 1), p.V(3, 1), p.V(4, 1), p.V(5, 1), p.V(6, 1)};
    EXPECT_EQ(ce.ExtendConstEdgeAlongPath(p.shell, 5, blocked), 0);
    const KvShellVertexHandle free[6] = {p.V(2, 1), p.V(3, 1), p.V(3, 2), p.V(3, 3), p.V(2, 3), p.V(2, 2)};
    EXPECT_EQ(ce.ExtendConstEdgeAlongPath(p.shell, 6, free), 0);  // ends on no const edge's end
    // From the first vertex: the path goes on in front, reversed.
    const KvShellVertexHandle back[3] = {p.V(0, 1), p.V(0, 2), p.V(4, 2)};
    // The target (4,2) is the upper end of the crossing const edge, so this path runs from one
    // open end to another. Its vertices (0,2) and (4,2) are not neighbours on the grid, and the
    // call still accepts them.
    ASSERT_EQ(ce.ExtendConstEdgeAlongPath(p.shell, 3, back), 1);
    int64_t n = 0;
    const KvShellVertexHandle* v = nullptr;
    ce.GetConstEdge(a, n, v);
    const std::vector<KvShellVertexHandle> got(v, v + n);
    // The shared vertex (0,1) appears once, between the reversed path and the rest of the const
    // edge.
    const std::vector<KvShellVertexHandle> want = {p.V(4, 2), p.V(0, 2), p.V(0, 1), p.V(1, 1), p.V(2, 1)};
    EXPECT_EQ(got, want);
}

TEST(ConstEdgeTips, ShortHairsHaveAFreeTip) {
    kvtest::Plate p(6, 6);
    KvShellConstEdgeContainer ce;
    // One edge long, with a free tip at (1,1); its other end (2,1) becomes a junction through the
    // pieces added below.
    const KvShellConstEdgeHandle hair = Line(ce, p.shell, {p.V(1, 1), p.V(2, 1)});
    const KvShellConstEdgeHandle loop = Line(ce, p.shell, {p.V(4, 4), p.V(5, 4), p.V(5, 5), p.V(4, 5)});
    // The flag closes the four vertices into a ring, which has no tip to count as free.
    ce.SetLoopFlag(loop, p.shell, 1);
    // A short piece between two junctions.
    Line(ce, p.shell, {p.V(3, 0), p.V(3, 1)});
    Line(ce, p.shell, {p.V(3, 1), p.V(3, 2)});
    Line(ce, p.shell, {p.V(3, 1), p.V(4, 1)});
    Line(ce, p.shell, {p.V(2, 1), p.V(2, 2)});
    Line(ce, p.shell, {p.V(2, 1), p.V(2, 0)});
    // As short as the hair, but both of its ends are shared with other const edges, so length
    // alone must not select it.
    const KvShellConstEdgeHandle middle = Line(ce, p.shell, {p.V(2, 1), p.V(3, 1)});
    KvArray<KvShellConstEdgeHandle, 16> out;
    ASSERT_EQ(ce.FindShortConstEdgeHair(out, p.shell, 1.5), 1);
    std::vector<KvShellConstEdgeHandle> got(out.begin(), out.end());
    EXPECT_NE(std::find(got.begin(), got.end(), hair), got.end());
    EXPECT_EQ(std::find(got.begin(), got.end(), loop), got.end());
    EXPECT_EQ(std::find(got.begin(), got.end(), middle), got.end());
    // The shortest const edges here are 1 long, so a limit of 0.5 leaves none.
    EXPECT_EQ(ce.FindShortConstEdgeHair(out, p.shell, 0.5), 0);
}

}  // namespace

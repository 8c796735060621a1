// Const edges cut at junctions, by turning and around loops, and the
// structural edits those cuts and the filters use: cutting at a vertex,
// moving a const edge's end, splitting a face group along a polyline.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>
#include <vector>

#include "kernel/const_edge_derivations.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/support/degrees.h"

namespace {

using Vertices = std::vector<KvShellVertexHandle>;

// The shell already holds a 3 x 3 grid of 18 triangles from the base fixture. Circles and
// polylines get vertices of their own that no triangle uses, placed clear of the grid around x =
// 10 and from x = 20 on. Shapes reads the whole shell, so a test that runs several cases has to
// delete its const edges between them.
class ConstEdgeSplitTest : public kvtest::KernelTest {
protected:
    JdShell& S() { return *shell; }
    KvShellConstEdgeHandle Add(const Vertices& v, int loop) {
        return group.AddConstEdge(shell, static_cast<int64_t>(v.size()), v.data(), loop);
    }
    Vertices Points(const std::vector<KvVec3>& at) {
        Vertices v;
        for (const KvVec3& p : at) v.push_back(S().shl.AddVertex(p));
        return v;
    }
    // Vertex counts of the const edges in container order, loops marked negative.
    std::vector<int64_t> Shapes() {
        // A loop of 12 vertices gives -12, an open const edge of 12 gives 12. Two pieces share the
        // vertex they were cut at, so the counts after a cut add up to more than before.
        std::vector<int64_t> out;
        for (KvShellConstEdgeHandle ce = S().FindNextConstEdge(nullptr); ce; ce = S().FindNextConstEdge(ce)) {
            KvArray<KvShellVertexHandle> list;
            int loop = 0;
            S().GetConstEdge(list, loop, ce);
            out.push_back(loop ? -list.GetN() : list.GetN());
        }
        return out;
    }
    std::vector<KvVec3> Circle(int n) {
        std::vector<KvVec3> at;
        // The first point is not repeated at the end; the loop flag passed to Add closes the ring.
        // A loop through these points turns by 360 / n degrees at a vertex, which is 30 for n =
        // 12.
        for (int k = 0; k < n; ++k) at.emplace_back(10 + std::cos(2 * std::numbers::pi * k / n), std::sin(2 * std::numbers::pi * k / n), 0);
        return at;
    }
    // An open polyline of unit pieces turning by `turn` at each of its
    // `inner` inner vertices.
    Vertices Bent(int inner, double turn) {
        std::vector<KvVec3> at{KvVec3(20, 0, 0)};
        double heading = 0;
        // Runs once more than `inner`: 10 inner vertices need 11 pieces and so 12 vertices. The
        // turn added in the last pass reaches no piece.
        for (int i = 0; i <= inner; ++i) {
            at.push_back(at.back() + KvVec3(std::cos(heading), std::sin(heading), 0));
            heading += turn;
        }
        return Points(at);
    }
};

TEST_F(ConstEdgeSplitTest, CircleFallsIntoSixArcs) {
    Add(Points(Circle(12)), 1);
    EXPECT_EQ(JdSplitConstEdgeByTurning(group, shell, 120 * kvtest::kDeg), 1);
    // Six arcs of two pieces account for the circle's 12 pieces, and an arc keeps one inner vertex
    // with a turn of 30 degrees.
    EXPECT_EQ(Shapes(), (std::vector<int64_t>{3, 3, 3, 3, 3, 3}));
    // The cuts are recorded: one step back restores the circle.
    group.UndoToMark(0);
    // Mark 0 lies before the Add as well, so the circle goes back together with its cuts and no
    // const edge is left.
    EXPECT_EQ(Shapes(), (std::vector<int64_t>{}));
}

TEST_F(ConstEdgeSplitTest, OpenConstEdgeIsCutByItsTurning) {
    struct Case {
        const char* name;
        int inner;
        double turn;
        std::vector<int64_t> shapes;
    };
    // The limit is 120 degrees in both cases. Ten inner vertices of 10 degrees turn by 100 and
    // stay below it, ten of 13 turn by 130. The 11 pieces are then shared out as 4 + 3 + 4, giving
    // 5, 4 and 5 vertices.
    const Case cases[] = {
        {"100 degrees stays whole", 10, 10 * kvtest::kDeg, {12}},
        {"130 degrees in three", 10, 13 * kvtest::kDeg, {5, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvShellConstEdgeHandle ce = Add(Bent(c.inner, c.turn), 0);
        JdSplitConstEdgeByTurning(group, shell, 120 * kvtest::kDeg);
        EXPECT_EQ(Shapes(), c.shapes);
        while (KvShellConstEdgeHandle left = S().FindNextConstEdge(nullptr)) group.DeleteConstEdge(shell, left);
        (void)ce;
    }
}

TEST_F(ConstEdgeSplitTest, JunctionCutsTheConstEdgeThrough) {
    const Vertices line = {grid.At(1, 0), grid.At(1, 1), grid.At(1, 2), grid.At(1, 3)};
    Add(line, 0);
    Add({grid.At(0, 1), grid.At(1, 1)}, 0);  // a branch ending at (1,1)
    EXPECT_EQ(JdSplitConstEdgeAtJunction(group, shell), 1);
    // The cut line keeps its place with (1,0) and (1,1), the branch follows, and the rest from
    // (1,1) to (1,3) is appended as a new const edge. The branch itself only ends at the junction
    // and stays whole.
    EXPECT_EQ(Shapes(), (std::vector<int64_t>{2, 2, 3}));
}

TEST_F(ConstEdgeSplitTest, LoopsAreCut) {
    struct Case {
        const char* name;
        int n;
        std::vector<int64_t> shapes;
    };
    // In pieces the results are 4 x 1, 5 x 8 = 40 and 5 x 2 = 10, so the loop's length is covered
    // exactly once.
    const Case cases[] = {
        {"four vertices at every vertex", 4, {2, 2, 2, 2}},
        {"forty vertices in five", 40, {9, 9, 9, 9, 9}},
        {"ten vertices in five by merging the shortest pieces", 10, {3, 3, 3, 3, 3}},
    };
    // Ten unit pieces round a 3 x 2 rectangle: equal lengths, exactly.
    const std::vector<KvVec3> rectangle = {KvVec3(0, 0, 5), KvVec3(1, 0, 5), KvVec3(2, 0, 5), KvVec3(3, 0, 5),
                                           KvVec3(3, 1, 5), KvVec3(3, 2, 5), KvVec3(2, 2, 5), KvVec3(1, 2, 5),
                                           KvVec3(0, 2, 5), KvVec3(0, 1, 5)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Chords computed from cosines and sines can differ in their last bits, which would then
        // decide what counts as shortest; the rectangle avoids that for the merging case.
        Add(Points(c.n == 10 ? rectangle : Circle(c.n)), 1);
        // Taken after the Add, so that undoing to it removes the cuts but leaves the loop.
        const JdShellUndoMark before = group.GetUndoMark();
        EXPECT_EQ(JdSplitConstEdgeLoop(group, shell), 1);
        std::vector<int64_t> shapes = Shapes();
        // Compared as multisets because the order of the pieces in the container is not part of
        // what is tested.
        EXPECT_EQ(std::multiset<int64_t>(shapes.begin(), shapes.end()),
                  std::multiset<int64_t>(c.shapes.begin(), c.shapes.end()));
        group.UndoToMark(before);  // one step takes every cut back
        EXPECT_EQ(Shapes(), (std::vector<int64_t>{-c.n}));
        group.DeleteConstEdge(shell, S().FindNextConstEdge(nullptr));
    }
}

TEST_F(ConstEdgeSplitTest, RingOfTwoConstEdgesIsCutInTheMiddle) {
    const Vertices p = Points(Circle(8));
    Add({p[0], p[1], p[2], p[3], p[4]}, 0);
    Add({p[4], p[5], p[6], p[7], p[0]}, 0);
    JdSplitConstEdgeLoop(group, shell);
    // Both halves have four pieces and are cut at their middle vertices, p[2] and p[6].
    EXPECT_EQ(Shapes(), (std::vector<int64_t>{3, 3, 3, 3}));
    // Beside a two-vertex chord only the other is cut.
    while (KvShellConstEdgeHandle left = S().FindNextConstEdge(nullptr)) group.DeleteConstEdge(shell, left);
    Add({p[0], p[1], p[2], p[3], p[4]}, 0);
    Add({p[4], p[0]}, 0);
    JdSplitConstEdgeLoop(group, shell);
    // The chord has no inner vertex to cut at. It stays between the first half, which keeps its
    // place, and the appended second half.
    EXPECT_EQ(Shapes(), (std::vector<int64_t>{3, 2, 3}));
}

TEST_F(ConstEdgeSplitTest, SplitAtVertexOpensLoopsAndLeavesEnds) {
    KvShellConstEdgeHandle loop = Add({grid.At(0, 0), grid.At(0, 1), grid.At(1, 1)}, 1);
    EXPECT_EQ(group.SplitConstEdgeAtVertex(shell, grid.At(0, 1)), 1);
    KvArray<KvShellVertexHandle> list;
    // Starts as 1 so that the 0 expected below must come from GetConstEdge.
    int isLoop = 1;
    S().GetConstEdge(list, isLoop, loop);
    EXPECT_EQ(isLoop, 0);
    // The same handle now holds an open list that names the cut vertex at both ends: three
    // vertices become four, and the three pieces remain.
    EXPECT_EQ(Vertices(list.begin(), list.end()), (Vertices{grid.At(0, 1), grid.At(1, 1), grid.At(0, 0), grid.At(0, 1)}));
    const JdShellUndoMark before = group.GetUndoMark();
    EXPECT_EQ(group.SplitConstEdgeAtVertex(shell, grid.At(0, 1)), 1);  // an end: nothing to cut
    EXPECT_EQ(group.GetUndoMark(), before);
    // The result tells whether a const edge has the vertex, not whether something was cut: the end
    // above gave 1 without an undo step, while no const edge reaches (3,3).
    EXPECT_EQ(group.SplitConstEdgeAtVertex(shell, grid.At(3, 3)), 0);
}

TEST_F(ConstEdgeSplitTest, MoveConstEdgeEnd) {
    KvShellConstEdgeHandle ce = Add({grid.At(0, 2), grid.At(0, 1)}, 0);
    KvArray<KvShellVertexHandle> added, removed;
    auto list = [&] {
        KvArray<KvShellVertexHandle> l;
        int loop = 0;
        S().GetConstEdge(l, loop, ce);
        return Vertices(l.begin(), l.end());
    };
    // Not an end, and a target across two triangles without insertion.
    EXPECT_EQ(group.MoveConstEdgeEnd(added, removed, shell, ce, grid.At(1, 1), grid.At(1, 0), 1), 0);
    EXPECT_EQ(group.MoveConstEdgeEnd(added, removed, shell, ce, grid.At(0, 2), grid.At(1, 0), 0), 0);
    // Read after the two refused calls, so the difference below belongs to the successful move
    // alone.
    const int64_t polygons = S().shl.GetNumPolygon();
    ASSERT_EQ(group.MoveConstEdgeEnd(added, removed, shell, ce, grid.At(0, 2), grid.At(1, 0), 1), 1);
    ASSERT_EQ(added.GetN(), 3);
    const KvShellVertexHandle m = added[1];
    KvVec3 at;
    S().shl.GetVertexPosition(at, m);
    EXPECT_NEAR((at - KvVec3(0.5, 0.5, 0)).Length(), 0.0, 1e-12);
    // The new end (1,0) and the kept vertex (0,1) are opposite corners of a cell whose diagonal
    // runs from (0,0) to (1,1). The straight way crosses that diagonal at its midpoint, where m is
    // inserted.
    EXPECT_EQ(list(), (Vertices{grid.At(1, 0), m, grid.At(0, 1)}));
    EXPECT_EQ(Vertices(removed.begin(), removed.end()), (Vertices{grid.At(0, 2), grid.At(0, 1)}));
    EXPECT_EQ(S().shl.GetNumPolygon(), polygons + 2);  // four triangles around the midpoint
    EXPECT_EQ(group.GetVertexReferenceCount(shell, m), 4);
    // A target joined to the vertex before the end by an edge.
    ASSERT_EQ(group.MoveConstEdgeEnd(added, removed, shell, ce, grid.At(0, 1), grid.At(1, 1), 1), 1);
    // Inserting m split the diagonal, so m and (1,1) are already joined and no further vertex is
    // needed.
    EXPECT_EQ(list(), (Vertices{grid.At(1, 0), m, grid.At(1, 1)}));
}

TEST_F(ConstEdgeSplitTest, FaceGroupSplitAlongAPolyline) {
    std::vector<KvShellPolygonHandle> all(grid.polygon.begin(), grid.polygon.end());
    JdShellFaceGroupHandle fg = S().AddFaceGroup(18, all.data(), 1);
    const Vertices partial = {grid.At(0, 1), grid.At(1, 1)};
    // This line stops inside the grid and leaves the faces connected around its end, so nothing is
    // split.
    EXPECT_EQ(group.SplitFaceGroupsByPolyline(shell, 2, partial.data()), 0);
    EXPECT_EQ(S().GetNumFaceGroup(), 1);
    const Vertices line = {grid.At(0, 1), grid.At(1, 1), grid.At(2, 1), grid.At(3, 1)};
    EXPECT_EQ(group.SplitFaceGroupsByPolyline(shell, 4, line.data()), 1);
    ASSERT_EQ(S().GetNumFaceGroup(), 2);
    KvArray<KvShellPolygonHandle> kept, moved;
    S().GetFaceGroupLivePolygon(kept, fg);
    S().GetFaceGroupLivePolygon(moved, S().FindNextFaceGroup(fg));
    // The full line leaves one row of cells on one side and two on the other, 6 and 12 triangles.
    // The existing group keeps the 12, and the new group takes the 6, with polygon 0 among them.
    EXPECT_EQ(kept.GetN(), 12);
    EXPECT_EQ(moved.GetN(), 6);
    EXPECT_EQ(S().FindFaceGroupFromPolygon(grid.polygon[0]), S().FindNextFaceGroup(fg));
}

}  // namespace

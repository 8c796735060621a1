// Face-group and const-edge queries on the 3 x 3 grid (vertex At(i, j) at
// x = j, y = i; cell (i, j) holds polygons 2(3i + j) and 2(3i + j) + 1).
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "tests/kernel/kernel_fixtures.h"
#include "tests/kernel/repair_fixtures.h"

namespace {

using kvtest::KernelTest;
using Vertices = std::vector<KvShellVertexHandle>;

// Shorthand for const edges and face groups on the inherited grid. The helpers read shell and grid
// at the time of the call, so a test that replaces one must replace the other too.
class FaceGroupQueryTest : public KernelTest {
protected:
    KvShellConstEdgeHandle Line(const Vertices& v, int loop = 0) {
        return shell->AddConstEdge(static_cast<int64_t>(v.size()), v.data(), loop);
    }
    // Takes cell numbers c = 3i + j and adds both triangles of each: cell 4, the centre, gives
    // polygons 8 and 9. An empty list makes a face group without polygons.
    JdShellFaceGroupHandle Group(const std::vector<int>& cells) {
        std::vector<KvShellPolygonHandle> p;
        for (int c : cells) {
            p.push_back(grid.polygon[2 * c]);
            p.push_back(grid.polygon[2 * c + 1]);
        }
        return shell->AddFaceGroup(static_cast<int64_t>(p.size()), p.data(), -1);
    }
    KvShellVertexHandle At(int i, int j) const { return grid.At(i, j); }
};

TEST_F(FaceGroupQueryTest, BoundaryLoopStartsAtTheLongestConstEdge) {
    // The face group is the square of cells (0,0) (0,1) (1,0) (1,1); grid
    // points are given as (i, j).
    using Points = std::vector<std::pair<int, int>>;
    struct Case {
        const char* name;
        std::vector<Points> lines;       // the const edges, in the order added
        std::vector<int> expectedOrder;  // indices into lines
        Points corners;
    };
    const Case cases[] = {
        {"A (bottom and right) longest, then B (top), C (left)",
         {{{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}}, {{2, 2}, {2, 1}, {2, 0}}, {{2, 0}, {1, 0}, {0, 0}}},
         {0, 1, 2},
         {{0, 0}, {2, 2}, {2, 0}}},
        {"the longest second in chain order",
         {{{0, 0}, {0, 1}, {0, 2}}, {{0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}}, {{2, 0}, {1, 0}, {0, 0}}},
         {1, 2, 0},
         {{0, 2}, {2, 0}, {0, 0}}},
    };
    // Looks the points up in the current grid, so it may be called only after that case's Build.
    auto at = [&](const Points& points) {
        Vertices v;
        for (auto [i, j] : points) v.push_back(At(i, j));
        return v;
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        shell = group.CreateShell(nullptr);  // a fresh grid for each case
        grid = kvtest::GridShell();
        grid.Build(shell->shl, 3);
        std::vector<KvShellConstEdgeHandle> ce;
        for (const Points& line : k.lines) ce.push_back(Line(at(line)));
        const JdShellFaceGroupHandle fg = Group({0, 1, 3, 4});
        KvArray<KvShellConstEdgeHandle> loop;
        KvArray<KvShellVertexHandle> corners;
        ASSERT_EQ(shell->GetFaceGroupBoundaryLoop(loop, corners, fg), 1);
        std::vector<KvShellConstEdgeHandle> expected;
        for (int i : k.expectedOrder) expected.push_back(ce[i]);
        EXPECT_EQ(std::vector<KvShellConstEdgeHandle>(loop.begin(), loop.end()), expected);
        EXPECT_EQ(Vertices(corners.begin(), corners.end()), at(k.corners));
    }
}

// The ring of eight cells has two separate boundaries, the outer square and the one around the
// centre cell, so no single loop describes it. GetConstEdgeAroundFaceGroup has no such limit and
// gives the const edges of both.
TEST_F(FaceGroupQueryTest, NoBoundaryLoopAroundALoopOrAHole) {
    const JdShellFaceGroupHandle ring = Group({0, 1, 2, 3, 5, 6, 7, 8});  // all but the centre cell
    Line({At(0, 0), At(0, 1), At(0, 2), At(0, 3), At(1, 3), At(2, 3), At(3, 3)});
    Line({At(3, 3), At(3, 2), At(3, 1), At(3, 0), At(2, 0), At(1, 0), At(0, 0)});
    Line({At(1, 1), At(1, 2), At(2, 2)});
    KvShellConstEdgeHandle inner = Line({At(2, 2), At(2, 1), At(1, 1)});
    KvArray<KvShellConstEdgeHandle> loop, around;
    KvArray<KvShellVertexHandle> corners;
    EXPECT_EQ(shell->GetFaceGroupBoundaryLoop(loop, corners, ring), 0);  // two rings
    shell->GetConstEdgeAroundFaceGroup(around, ring);
    EXPECT_EQ(around.GetN(), 4);
    // Compares each pair once: a const edge that borders the face group along several polygons
    // must still be listed a single time.
    for (int64_t i = 0; i < around.GetN(); ++i)
        for (int64_t j = 0; j < i; ++j) EXPECT_NE(around[i], around[j]);

    const JdShellFaceGroupHandle centre = Group({4});
    // Without this half, just (1,1)-(1,2)-(2,2) is left of the centre cell's four sides, so the
    // chain can't close.
    group.DeleteConstEdge(shell, inner);
    EXPECT_EQ(shell->GetFaceGroupBoundaryLoop(loop, corners, centre), 0);  // one const edge left open
    Line({At(1, 1), At(1, 2), At(2, 2), At(2, 1)}, 1);
    EXPECT_EQ(shell->GetFaceGroupBoundaryLoop(loop, corners, centre), 0);  // a loop const edge
}

// Row 0 meets rows 1 and 2 along i = 1, so the answer is whichever side was not passed in. It is
// null when the const edge has a polygon on one side only, and when the given face group doesn't
// touch the const edge at all.
TEST_F(FaceGroupQueryTest, OppositeFaceGroupAcrossAConstEdge) {
    const JdShellFaceGroupHandle low = Group({0, 1, 2}), high = Group({3, 4, 5, 6, 7, 8});
    const KvShellConstEdgeHandle middle = Line({At(1, 0), At(1, 1), At(1, 2), At(1, 3)});
    const KvShellConstEdgeHandle open = Line({At(0, 0), At(0, 1)});
    EXPECT_EQ(shell->GetOppositeFaceGroup(low, middle), high);
    EXPECT_EQ(shell->GetOppositeFaceGroup(high, middle), low);
    EXPECT_EQ(shell->GetOppositeFaceGroup(low, open), nullptr);
    const JdShellFaceGroupHandle elsewhere = Group({});
    EXPECT_EQ(shell->GetOppositeFaceGroup(elsewhere, middle), nullptr);
}

TEST_F(FaceGroupQueryTest, LengthsCountsAndDirections) {
    // A loop also counts the piece from its last vertex back to its first, so two vertices give
    // the diagonal twice, 2 * sqrt(2).
    const KvShellConstEdgeHandle twoVertexLoop = Line({At(0, 0), At(1, 1)}, 1);
    EXPECT_DOUBLE_EQ(shell->GetConstEdgeLength(twoVertexLoop), 2 * std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(shell->GetConstEdgeLength(Line({At(0, 0)})), 0.0);
    Line({At(1, 1), At(1, 2)});
    Line({At(1, 1), At(2, 2), At(3, 3)});
    // The two-vertex loop has two pieces at (1,1) but counts as one const edge, beside the two
    // open ones that start there.
    EXPECT_EQ(shell->GetNumConstEdgeAtVertex(At(1, 1)), 3);
    EXPECT_EQ(shell->GetNumConstEdgeAtVertex(At(3, 0)), 0);
    const KvShellConstEdgeContainer& ces = shell->constEdge;
    // From (1,1): towards (1,2) along x; the others lead to (0,0) and (2,2).
    EXPECT_NEAR(shell->GetMaxCosineToOtherConstEdgePiece(At(1, 1), At(1, 2), ces), std::sqrt(0.5), 1e-12);
    // A piece from a vertex to itself has no direction; the expected answer is then 1.0, the
    // largest a cosine can be. A vertex with no other const edge piece gives the same value.
    EXPECT_DOUBLE_EQ(shell->GetMaxCosineToOtherConstEdgePiece(At(1, 1), At(1, 1), ces), 1.0);
    EXPECT_DOUBLE_EQ(shell->GetMaxCosineToOtherConstEdgePiece(At(3, 3), At(2, 2), ces), 1.0);  // no other
}

TEST_F(FaceGroupQueryTest, VertexRingWalksTheFan) {
    KvArray<KvShellVertexHandle> ring;
    // Inside: all six neighbours, each once, in fan order.
    ASSERT_EQ(shell->GetVertexRing(ring, At(1, 1)), 1);
    ASSERT_EQ(ring.GetN(), 6);
    // The step (i + 1) % 6 also tests the last neighbour against the first, so the ring has to
    // close.
    for (int64_t i = 0; i < 6; ++i) {
        KvVec3 p, q, c;
        shell->shl.GetVertexPosition(p, ring[i]);
        shell->shl.GetVertexPosition(q, ring[(i + 1) % 6]);
        shell->shl.GetVertexPosition(c, At(1, 1));
        EXPECT_GE(shell->searchTable.GetNumPolygonUsingEdge(&shell->shl, ring[i], ring[(i + 1) % 6]), 1)
            << "neighbours " << i << " and the next are not joined";
        // The grid lies in the plane z = 0, so a positive z here means each neighbour comes
        // counterclockwise after the one before, seen from above.
        EXPECT_GT((p - c).Cross(q - c).z, 0) << "the fan turns one way";
    }
    // On the open side: from one open edge to just before the other.
    ASSERT_EQ(shell->GetVertexRing(ring, At(0, 1)), 1);
    // Vertex (0,1) has four neighbours, (0,0), (1,1), (1,2) and (0,2); the one at the second open
    // edge is left out.
    EXPECT_EQ(ring.GetN(), 3);
    // The corner of a single triangle.
    JdShellGroup g;
    JdShellHandle s = g.CreateShell(nullptr);
    kvtest::AddMerged(s->shl, {{KvVec3(0, 0, 0), KvVec3(1, 0, 0), KvVec3(0, 1, 0)}});
    ASSERT_EQ(s->GetVertexRing(ring, s->shl.GetVertexHandleFromId(0)), 1);
    // A triangle's corner has two neighbours, and leaving out the last one gives a ring of one.
    EXPECT_EQ(ring.GetN(), 1);
    // No polygon, or a fan through an edge of three polygons.
    EXPECT_EQ(shell->GetVertexRing(ring, shell->shl.AddVertex(KvVec3(9, 9, 9))), 0);
    // A failed walk must also clear what the earlier call left in the list.
    EXPECT_EQ(ring.GetN(), 0);
    // The fin is a third polygon on the edge (1,1)-(1,2), so the fan has no single next polygon
    // there and the walk gives up.
    const KvShellVertexHandle fin[3] = {At(1, 1), At(1, 2), shell->shl.AddVertex(KvVec3(1.5, 1, 1))};
    shell->shl.AddPolygon(3, fin);
    EXPECT_EQ(shell->GetVertexRing(ring, At(1, 1)), 0);
}

}  // namespace

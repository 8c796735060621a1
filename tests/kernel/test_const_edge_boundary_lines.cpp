// Const edges along face-group boundary lines, and const edges put back
// onto shell edges, on the 3 x 3 grid with face groups made of cells.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "kernel/const_edge_derivations.h"
#include "tests/kernel/kernel_fixtures.h"

namespace {

using Vertices = std::vector<KvShellVertexHandle>;

class BoundaryLineTest : public kvtest::KernelTest {
protected:
    JdShell& S() { return *shell; }

    // A face group of the cells (row i, column j) the predicate picks.
    JdShellFaceGroupHandle Cells(int id, const std::function<bool(int, int)>& pick) {
        // Each cell is two polygons stored row by row, so cell (i, j) starts at 2 * (3 * i + j):
        // cell (1, 1) gives polygons 8 and 9.
        std::vector<KvShellPolygonHandle> p;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                if (pick(i, j))
                    for (int k = 0; k < 2; ++k) p.push_back(grid.polygon[static_cast<size_t>(2 * (i * 3 + j) + k)]);
        return S().AddFaceGroup(static_cast<int64_t>(p.size()), p.data(), id);
    }
    void TwoColumns() {
        Cells(1, [](int, int j) { return j == 0; });
        Cells(2, [](int, int j) { return j > 0; });
    }
    // Lists the live const edges in the shell's own order with their loop flag. Most checks
    // compare this exactly, so the order of the const edges and the direction of each list count
    // too.
    std::vector<std::pair<Vertices, int>> ConstEdges() {
        std::vector<std::pair<Vertices, int>> out;
        for (KvShellConstEdgeHandle ce = S().FindNextConstEdge(nullptr); ce; ce = S().FindNextConstEdge(ce)) {
            KvArray<KvShellVertexHandle> list;
            int loop = 0;
            S().GetConstEdge(list, loop, ce);
            out.emplace_back(Vertices(list.begin(), list.end()), loop);
        }
        return out;
    }
    Vertices Column1() const { return {grid.At(0, 1), grid.At(1, 1), grid.At(2, 1), grid.At(3, 1)}; }
};

TEST_F(BoundaryLineTest, OneFaceGroupAddsNothing) {
    Cells(1, [](int, int) { return true; });
    // The call reports 1 although it adds nothing: the grid's outer rim is no line between face
    // groups.
    EXPECT_EQ(JdAddConstEdgeOnFaceGroupBoundary(group, shell), 1);
    EXPECT_EQ(S().GetNumConstEdge(), 0);
}

TEST_F(BoundaryLineTest, LineBetweenTwoFaceGroupsAndItsUndo) {
    TwoColumns();
    const JdShellUndoMark before = group.GetUndoMark();
    JdAddConstEdgeOnFaceGroupBoundary(group, shell);
    EXPECT_EQ(ConstEdges(), (std::vector<std::pair<Vertices, int>>{{Column1(), 0}}));
    group.UndoToMark(before);
    EXPECT_EQ(S().GetNumConstEdge(), 0);
}

TEST_F(BoundaryLineTest, RingAroundAFaceGroupIsOneLoop) {
    Cells(1, [](int i, int j) { return i == 1 && j == 1; });
    Cells(2, [](int i, int j) { return i != 1 || j != 1; });
    JdAddConstEdgeOnFaceGroupBoundary(group, shell);
    const auto edges = ConstEdges();
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0].second, 1);
    // Compared as a set because neither the start vertex nor the direction is fixed; the size
    // check then shows that the first vertex is not repeated at the end.
    EXPECT_EQ(std::set<KvShellVertexHandle>(edges[0].first.begin(), edges[0].first.end()),
              (std::set<KvShellVertexHandle>{grid.At(1, 1), grid.At(1, 2), grid.At(2, 2), grid.At(2, 1)}));
    EXPECT_EQ(edges[0].first.size(), 4u);
}

TEST_F(BoundaryLineTest, JunctionsEndTheLines) {
    // The middle cell, the top row and the rest meet at (2,1) and (2,2).
    Cells(1, [](int i, int j) { return i == 1 && j == 1; });
    Cells(2, [](int i, int) { return i == 2; });
    Cells(3, [](int i, int j) { return i == 0 || (i == 1 && j != 1); });
    JdAddConstEdgeOnFaceGroupBoundary(group, shell);
    const KvShellVertexHandle j1 = grid.At(2, 1), j2 = grid.At(2, 2);
    // Three face groups meet at each of (2,1) and (2,2), so lines stop there. At (1,1) and (1,2)
    // only the middle cell and the rest meet, so the line below the middle cell turns both corners
    // and stays one const edge of four vertices.
    EXPECT_EQ(ConstEdges(), (std::vector<std::pair<Vertices, int>>{
                                {{j1, grid.At(1, 1), grid.At(1, 2), j2}, 0},
                                {{grid.At(2, 0), j1}, 0},
                                {{j1, j2}, 0},
                                {{j2, grid.At(2, 3)}, 0},
                            }));
}

TEST_F(BoundaryLineTest, CoveredPiecesAreLeftOutUnlessNotCounted) {
    TwoColumns();
    const KvShellVertexHandle piece[2] = {grid.At(2, 1), grid.At(3, 1)};
    KvShellConstEdgeHandle ce = group.AddConstEdge(shell, 2, piece, 0);
    JdAddConstEdgeOnFaceGroupBoundary(group, shell);
    auto edges = ConstEdges();
    ASSERT_EQ(edges.size(), 2u);
    // The line would run from (0,1) to (3,1), but its last piece is taken by the given const edge,
    // so the new one ends at (2,1).
    EXPECT_EQ(edges[1].first, (Vertices{grid.At(0, 1), grid.At(1, 1), grid.At(2, 1)}));
    // A const edge with flag bit 0 set does not cover its pieces.
    group.DeleteConstEdge(shell, S().FindNextConstEdge(ce));
    // By now the const edge from the first call has been deleted again, so ce alone lies on the
    // line. Once flagged it no longer covers (2,1) to (3,1), and the second call lays the full
    // line over it.
    S().SetConstEdgeFlag(ce, KV_CONSTEDGE_NOT_CONSTRAINT);
    JdAddConstEdgeOnFaceGroupBoundary(group, shell);
    edges = ConstEdges();
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(edges[1].first, Column1());
}

TEST_F(BoundaryLineTest, ForeignShellIsRefused) {
    JdShellGroup other;
    kvtest::KernelOutput out;
    EXPECT_EQ(JdAddConstEdgeOnFaceGroupBoundary(group, other.CreateShell(nullptr)), 0);
    EXPECT_EQ(out.Take(), kvtest::kForeignShellLines);
}

TEST_F(BoundaryLineTest, ReconnectReplacesTheVertexAfterABreak) {
    TwoColumns();
    const KvShellVertexHandle far = grid.At(2, 3);  // no shell edge to (1,1)
    struct Case {
        const char* name;
        Vertices given;
    };
    // In the first case the step from (1,1) to (2,3) is no shell edge, and the vertex after it
    // becomes (2,1). In the second the list breaks at once, so it is worked from (3,1) back to
    // (1,1) and its first vertex becomes (0,1).
    const Case cases[] = {
        {"break in the middle", {grid.At(0, 1), grid.At(1, 1), far, grid.At(3, 1)}},
        {"break at the first step, mended from the other end", {far, grid.At(1, 1), grid.At(2, 1), grid.At(3, 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvShellConstEdgeHandle ce = group.AddConstEdge(shell, 4, c.given.data(), 0);
        JdReconnectConstEdgeToShellEdge(group, shell);
        EXPECT_EQ(ConstEdges(), (std::vector<std::pair<Vertices, int>>{{Column1(), 0}}));
        // The mended const edge keeps its handle, so it can be deleted through ce; the next case
        // must start without const edges.
        group.DeleteConstEdge(shell, ce);
    }
}

TEST_F(BoundaryLineTest, ReconnectLeavesSoundOrUnsignedConstEdges) {
    const Vertices sound = Column1();
    const Vertices broken = {grid.At(0, 1), grid.At(1, 1), grid.At(2, 3), grid.At(3, 1)};
    group.AddConstEdge(shell, 4, sound.data(), 0);
    // Without face groups the signature of the step before the break is
    // undefined: the broken const edge stays as it is.
    group.AddConstEdge(shell, 4, broken.data(), 0);
    const JdShellUndoMark before = group.GetUndoMark();
    JdReconnectConstEdgeToShellEdge(group, shell);
    // Equal marks show that no undo record was made, not only that the lists look the same.
    EXPECT_EQ(group.GetUndoMark(), before);
    EXPECT_EQ(ConstEdges(), (std::vector<std::pair<Vertices, int>>{{sound, 0}, {broken, 0}}));
}

}  // namespace

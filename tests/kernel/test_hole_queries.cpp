// Hole loops, the small-flat-hole and closable-hole tests, and the outline
// of a polygon group, on grids with cells taken out.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kernel/hole_queries.h"
#include "tests/kernel/kernel_fixtures.h"

namespace {

using kvtest::KernelOutput;
using Vertices = std::vector<KvShellVertexHandle>;

// An n x n grid with the cells listed (row, column) taken out.
struct HoledGrid {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    kvtest::GridShell grid;

    HoledGrid(int n, std::initializer_list<std::pair<int, int>> holes) {
        grid.Build(shell->shl, n);
        // A cell's two triangles sit next to each other in the list, cells row by row, so with n =
        // 3 the cell (1, 1) is polygons 2 * (1 * 3 + 1) = 8 and 9.
        for (auto [i, j] : holes)
            for (int k = 0; k < 2; ++k)
                shell->shl.DeletePolygon(grid.polygon[static_cast<size_t>(2 * (i * n + j) + k)]);
        shell->shl.AutoComputeNormalAll(1, 1);
    }
    // A zero return becomes an empty vector, so a test can check for "no hole here" with empty().
    // The copy into a std::vector also lets a test reverse the loop in place.
    Vertices Loop(KvShellVertexHandle v) {
        KvArray<KvShellVertexHandle> loop;
        if (!JdFindHoleLoopThroughVertex(loop, group, shell, v)) return {};
        return Vertices(loop.begin(), loop.end());
    }
};

std::set<KvShellVertexHandle> AsSet(const Vertices& v) { return {v.begin(), v.end()}; }

TEST(HoleQueriesTest, LoopThroughAVertex) {
    HoledGrid f(3, {{1, 1}});
    const Vertices loop = f.Loop(f.grid.At(1, 1));
    ASSERT_EQ(loop.size(), 4u);
    EXPECT_EQ(loop[0], f.grid.At(1, 1));
    // Comparing sets leaves the direction round the hole open; only the start vertex is pinned, by
    // the check above.
    EXPECT_EQ(AsSet(loop), (std::set<KvShellVertexHandle>{f.grid.At(1, 1), f.grid.At(1, 2), f.grid.At(2, 2),
                                                           f.grid.At(2, 1)}));
    // Consecutive loop vertices are joined by boundary edges.
    for (size_t k = 0; k < loop.size(); ++k)
        EXPECT_EQ(f.shell->searchTable.GetNumPolygonUsingEdge(&f.shell->shl, loop[k], loop[(k + 1) % loop.size()]),
                  1);
    // With no cell taken out, the vertex (1, 1) has polygons all round it and lies on no boundary
    // edge.
    HoledGrid closed(3, {});
    EXPECT_TRUE(closed.Loop(closed.grid.At(1, 1)).empty());
}

TEST(HoleQueriesTest, SmallFlatHole) {
    HoledGrid square(3, {{1, 1}});
    const Vertices loop = square.Loop(square.grid.At(1, 1));
    const KvShell& s = square.shell->shl;
    const KvShellSearchTable& t = square.shell->searchTable;
    const double five = 5 * 3.141592653589793 / 180;
    EXPECT_EQ(JdCheckSmallFlatHole(s, t, 4, loop.data(), 2.0, five), 1);
    EXPECT_EQ(JdCheckSmallFlatHole(s, t, 4, loop.data(), 1.0, five), 0);  // the diagonal is 1.414
    // An edge with two polygons in the loop.
    const Vertices inner = {square.grid.At(0, 0), square.grid.At(0, 1), square.grid.At(1, 1)};
    // The limit 9.0 is far above the triangle's longest side of 1.414, so size cannot be what
    // turns it down.
    EXPECT_EQ(JdCheckSmallFlatHole(s, t, 3, inner.data(), 9.0, five), 0);
    // Three cells in an L: the outline has eight unit edges and turns inwards at (2, 2). It is
    // flat and at most 2.83 across, so neither the angle nor the size limit accounts for the
    // refusal.
    HoledGrid ell(4, {{1, 1}, {1, 2}, {2, 1}});
    const Vertices bent = ell.Loop(ell.grid.At(1, 1));
    ASSERT_EQ(bent.size(), 8u);
    EXPECT_EQ(JdCheckSmallFlatHole(ell.shell->shl, ell.shell->searchTable, 8, bent.data(), 9.0, five), 0);
}

// The same hole is given in both directions, and the loop that comes back must fit the surrounding
// triangles whichever way the input ran.
TEST(HoleQueriesTest, ClosableHoleIsOrientedAgainstItsNeighbours) {
    HoledGrid f(3, {{1, 1}});
    Vertices hole = f.Loop(f.grid.At(1, 1));
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        if (reversed) std::reverse(hole.begin(), hole.end());
        KvArray<KvShellVertexHandle> loop;
        KernelOutput out;
        ASSERT_EQ(JdCheckHoleClosable(loop, 1, f.shell->shl, f.shell->searchTable, 4, hole.data(), 1), 1);
        const std::string text = out.Take();
        // rfind from position 0 can match only at the very start, so this is a prefix test. It
        // stops before the key, whose value is left open.
        EXPECT_EQ(text.rfind("JdCheckHoleClosable nHoleVt=4\nVtKey[0]=", 0), 0u);
        EXPECT_NE(text.find("nVt 4\nTriangulated.\n"), std::string::npos);
        ASSERT_EQ(loop.GetN(), 4);
        // A patch along the loop runs against every neighbour.
        for (int64_t k = 0; k < 4; ++k) {
            const KvShellVertexHandle a = loop[k], b = loop[(k + 1) % 4];
            int64_t n = 0;
            KvShellPolygonView list;
            // An edge of the hole has one polygon left on it, so list[0] is the neighbour across
            // that edge.
            ASSERT_TRUE(f.shell->searchTable.FindPolygonListByEdge(n, list, &f.shell->shl, a, b));
            const KvShellVertexHandle* v = f.shell->shl.GetVertexListOfPolygon(list[0]);
            // Triangles facing the same way run their shared edge in opposite directions. If the
            // neighbour held a followed by b, a patch along the loop would face the other way.
            for (int i = 0; i < 3; ++i) EXPECT_FALSE(v[i] == a && v[(i + 1) % 3] == b);
        }
    }
}

TEST(HoleQueriesTest, SteepNeighbourMakesAHoleUnclosable) {
    HoledGrid f(3, {{1, 1}});
    // This tilts the triangle on the hole's edge (1, 1)-(1, 2): it now drops 3 over a depth of 1,
    // about 71.6 degrees from flat. The hole's own four corners do not move, so the hole itself is
    // still a flat unit square.
    f.shell->shl.ModifyVertexPosition(f.grid.At(0, 1), {1, 0, -3});
    // The constructor computed the normals for the flat grid, so they are computed again after the
    // move.
    f.shell->shl.AutoComputeNormalAll(1, 1);
    const Vertices hole = f.Loop(f.grid.At(1, 1));
    KvArray<KvShellVertexHandle> loop;
    EXPECT_EQ(JdCheckHoleClosable(loop, 1, f.shell->shl, f.shell->searchTable, 4, hole.data(), 0), 0);
    // A first edge inside the surface (two polygons) is no hole at all.
    const Vertices inner = {f.grid.At(0, 0), f.grid.At(1, 1), f.grid.At(1, 0)};
    EXPECT_EQ(JdCheckHoleClosable(loop, 0, f.shell->shl, f.shell->searchTable, 3, inner.data(), 0), 0);
}

TEST(HoleQueriesTest, OuterBoundaryOfPolygonGroups) {
    HoledGrid f(3, {});
    const KvShell& s = f.shell->shl;
    KvArray<KvShellVertexHandle> loop;
    const std::vector<KvShellPolygonHandle>& p = f.grid.polygon;
    // One polygon: its own loop.
    ASSERT_EQ(JdGetOuterBoundaryOfPolygonGroup(loop, s, 1, &p[0]), 1);
    EXPECT_EQ(loop.GetN(), 3);
    // A 2 x 2 block of cells: the square around it, the centre gone.
    const KvShellPolygonHandle block[] = {p[0], p[1], p[2], p[3], p[6], p[7], p[8], p[9]};
    ASSERT_EQ(JdGetOuterBoundaryOfPolygonGroup(loop, s, 8, block), 1);
    // The block is the cells (0, 0), (0, 1), (1, 0) and (1, 1); the second row starts at p[6].
    // Edges shared inside it are no outline, which leaves 4 sides of 2 unit edges.
    EXPECT_EQ(loop.GetN(), 8);
    EXPECT_EQ(std::count(loop.begin(), loop.end(), f.grid.At(1, 1)), 0);
    // Two cells touching at a corner only.
    const KvShellPolygonHandle corner[] = {p[0], p[1], p[8], p[9]};
    // Cells (0, 0) and (1, 1) share just the vertex (1, 1). The outline would pass through it
    // twice, as two squares of four edges, so no simple loop goes round both.
    EXPECT_EQ(JdGetOuterBoundaryOfPolygonGroup(loop, s, 4, corner), 0);
    // Without a search table.
    KvShell plain;
    const KvShellVertexHandle v[] = {plain.AddVertex({0, 0, 0}), plain.AddVertex({1, 0, 0}),
                                     plain.AddVertex({0, 1, 0})};
    const KvShellPolygonHandle lone = plain.AddPolygon(3, v);
    KernelOutput out;
    EXPECT_EQ(JdGetOuterBoundaryOfPolygonGroup(loop, plain, 1, &lone), 0);
    EXPECT_EQ(out.Take(), "JdGetOuterBoundaryOfPolygonGroup()\n  Search table is needed.\n");
}

}  // namespace

// Polygon groups, strips, the quadrilateral of two triangles, vertex paths
// and edge folds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "shell/search_table.h"
#include "shelltools/crawl/polygon_group.h"
#include "tests/shelltools/lattice_fixtures.h"

namespace {

using kvtest::AddPolygon;

// Builds small shells by hand and checks the polygon and vertex queries on them against answers
// worked out on paper. The fixtures hold a shell with its search table; each test that uses them
// adds its polygons first, then calls Finish to compute normals and attach the table, then runs
// the queries. Grid adds row-ordered vertices, so tests can name corners by cell position and
// leave cells out to make holes, boundaries and folds. The last test works on a bare shell to pin
// down what the queries answer without a table.
struct Surface {
    KvShell shell;
    KvShellSearchTable table;
    void Finish() {
        shell.AutoComputeNormalAll(0, 0);
        shell.AttachSearchTable(&table);
    }
    // Runs before the members are destroyed. The table is declared after the shell and so goes
    // first; detaching here keeps the shell from pointing at a table that is gone.
    ~Surface() { shell.DetachSearchTable(); }
    KvShellVertexHandle V(double x, double y, double z = 0) { return shell.AddVertex(KvVec3(x, y, z)); }
};

// A grid of (nx + 1) x (ny + 1) vertices in z = 0.
struct Grid : Surface {
    std::vector<KvShellVertexHandle> v;
    int nx, ny;
    Grid(int x, int y) : nx(x), ny(y) {
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) v.push_back(V(i, j));
    }
    // Rows of nx + 1 vertices follow each other, matching the loops in the constructor: with nx =
    // 4, At(2, 1) is index 1 * 5 + 2 = 7.
    KvShellVertexHandle At(int i, int j) const { return v[static_cast<size_t>(j * (nx + 1) + i)]; }
    KvShellPolygonHandle Quad(int i, int j) {
        return AddPolygon(shell, {At(i, j), At(i + 1, j), At(i + 1, j + 1), At(i, j + 1)});
    }
    // Both triangles share the diagonal from (i, j) to (i + 1, j + 1) and turn counter-clockwise
    // seen from +z. The tests below rely on that diagonal when they name edges and rings.
    void Triangles(int i, int j) {
        AddPolygon(shell, {At(i, j), At(i + 1, j), At(i + 1, j + 1)});
        AddPolygon(shell, {At(i, j), At(i + 1, j + 1), At(i, j + 1)});
    }
};

// Asks the attached table for the polygon across each side of p, so Finish must have run.
bool AreNeighbours(const KvShell& shell, KvShellPolygonHandle p, KvShellPolygonHandle q) {
    for (int64_t i = 0; i < shell.GetNumVertexOfPolygon(p); ++i)
        if (shell.GetSearchTable()->GetNeighborPolygon(&shell, p, i) == q) return true;
    return false;
}

TEST(PolygonStrip, RowRingAndTee) {
    {
        Grid g(4, 1);
        std::vector<KvShellPolygonHandle> row;
        for (int i = 0; i < 4; ++i) row.push_back(g.Quad(i, 0));
        g.Finish();
        // row[2] has a neighbour on both sides and cannot start a strip. The first end in this
        // order is row[0], which comes before the other end, row[3].
        const KvShellPolygonHandle shuffled[4] = {row[2], row[0], row[3], row[1]};
        // Neither valid answer, so the check below proves that the call wrote the flag.
        int isLoop = -1;
        KvArray<KvShellPolygonHandle> strip;
        ASSERT_EQ(KvShellMakePolygonStrip(isLoop, strip, g.shell, 4, shuffled), 1);
        EXPECT_EQ(isLoop, 0);
        ASSERT_EQ(strip.GetN(), 4);
        EXPECT_EQ(strip[0], row[0]);  // the first end met in the given order
        for (int i = 1; i < 4; ++i) EXPECT_TRUE(AreNeighbours(g.shell, strip[i - 1], strip[i]));
        EXPECT_EQ(strip[3], row[3]);
    }
    {
        // Six quads around a hexagonal cylinder.
        Surface s;
        std::vector<KvShellVertexHandle> lo, hi;
        for (int k = 0; k < 6; ++k) {
            const double a = k * M_PI / 3.0;
            lo.push_back(s.V(std::cos(a), std::sin(a), 0));
            hi.push_back(s.V(std::cos(a), std::sin(a), 1));
        }
        std::vector<KvShellPolygonHandle> ring;
        // The remainder closes the ring: for k = 5 the quad takes its second pair of corners from
        // lo[0] and hi[0].
        for (int k = 0; k < 6; ++k)
            ring.push_back(AddPolygon(s.shell, {lo[k], lo[(k + 1) % 6], hi[(k + 1) % 6], hi[k]}));
        s.Finish();
        int isLoop = -1;
        KvArray<KvShellPolygonHandle> strip;
        ASSERT_EQ(KvShellMakePolygonStrip(isLoop, strip, s.shell, 6, ring.data()), 1);
        EXPECT_EQ(isLoop, 1);
        // A ring has no end to start from; the strip is expected to begin with the last polygon
        // given.
        EXPECT_EQ(strip[0], ring[5]);
        std::set<KvShellPolygonHandle> seen(strip.GetArray(), strip.GetArray() + strip.GetN());
        EXPECT_EQ(seen.size(), 6u);
        // Six distinct quads, each next to its successor, with the pair strip[5] and strip[0]
        // included through the remainder.
        for (int i = 0; i < 6; ++i) EXPECT_TRUE(AreNeighbours(s.shell, strip[i], strip[(i + 1) % 6]));
    }
    {
        // A T: three quads in a row and one on the middle one.
        Grid g(3, 2);
        // The middle quad touches the three others, so no order visits all four with each one next
        // to the last. The first quad listed is an end, so here a start is found before the strip
        // fails.
        std::vector<KvShellPolygonHandle> tee = {g.Quad(0, 0), g.Quad(1, 0), g.Quad(2, 0), g.Quad(1, 1)};
        g.Finish();
        int isLoop = -1;
        KvArray<KvShellPolygonHandle> strip;
        EXPECT_EQ(KvShellMakePolygonStrip(isLoop, strip, g.shell, 4, tee.data()), 0);
        EXPECT_EQ(strip.GetN(), 0);
        // The middle quad first: the scan fails before a start and leaves
        // the strip as it was.
        const KvShellPolygonHandle middleFirst[4] = {tee[1], tee[0], tee[2], tee[3]};
        // A marker entry: the count staying at 1 shows that this failure does not clear the strip,
        // unlike the one above.
        strip.Append(tee[0]);
        EXPECT_EQ(KvShellMakePolygonStrip(isLoop, strip, g.shell, 4, middleFirst), 0);
        EXPECT_EQ(strip.GetN(), 1);
        EXPECT_EQ(KvShellMakePolygonStrip(isLoop, strip, g.shell, 0, tee.data()), 0);
    }
}

TEST(QuadForSwapping, TwoTrianglesOnlyOnAnInnerEdge) {
    // Cell 0 is two triangles and cell 1 a single quad, which gives one edge of each kind: between
    // triangles, between triangle and quad, and on the boundary.
    Grid g(2, 1);
    g.Triangles(0, 0);
    g.Quad(1, 0);
    g.Finish();
    KvShellVertexHandle quad[4];
    KvShellPolygonHandle tri[2];
    ASSERT_EQ(KvShellMakeQuadForSwapping(quad, tri, g.shell, g.At(0, 0), g.At(1, 1)), 1);
    // quad[1] and quad[3] are the apexes of the first and second triangle,
    // the old diagonal quad[0]–quad[2] in the first triangle's turn.
    const std::vector<KvShellVertexHandle> t0 = kvtest::Corners(g.shell, tri[0]);
    const std::vector<KvShellVertexHandle> t1 = kvtest::Corners(g.shell, tri[1]);
    EXPECT_NE(std::find(t0.begin(), t0.end(), quad[1]), t0.end());
    EXPECT_NE(std::find(t1.begin(), t1.end(), quad[3]), t1.end());
    // The triangle may list its corners from any start, hence the steps modulo 3. If tri[0] is
    // (0,0)(1,1)(0,1), then quad[0] is (1,1) at position 1, quad[1] is (0,1) and quad[2] wraps
    // round to (0,0).
    const size_t at = std::find(t0.begin(), t0.end(), quad[0]) - t0.begin();
    EXPECT_EQ(t0[(at + 1) % 3], quad[1]);
    EXPECT_EQ(t0[(at + 2) % 3], quad[2]);
    const std::set<KvShellVertexHandle> corners(quad, quad + 4);
    EXPECT_EQ(corners, (std::set<KvShellVertexHandle>{g.At(0, 0), g.At(1, 0), g.At(1, 1), g.At(0, 1)}));
    // Which end of the diagonal comes first depends on which triangle is taken as the first, so
    // both are accepted.
    EXPECT_TRUE((quad[0] == g.At(0, 0) && quad[2] == g.At(1, 1)) || (quad[0] == g.At(1, 1) && quad[2] == g.At(0, 0)));
    EXPECT_EQ(KvShellMakeQuadForSwapping(quad, tri, g.shell, g.At(1, 0), g.At(1, 1)), 0);  // triangle and quad
    EXPECT_EQ(KvShellMakeQuadForSwapping(quad, tri, g.shell, g.At(0, 0), g.At(1, 0)), 0);  // boundary
}

TEST(LoopAroundPolygon, DiscAndNonManifoldVertex) {
    {
        Grid g(4, 4);
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) g.Triangles(i, j);
        g.Finish();
        // The lower triangle of cell (1,1): (1,1)(2,1)(2,2).
        KvShellPolygonHandle p = nullptr;
        // Vector equality also compares the starting corner, so this matches the triangle only as
        // Triangles entered it, beginning at (1,1).
        for (KvShellPolygonHandle q = g.shell.FindNextPolygon(nullptr); q; q = g.shell.FindNextPolygon(q))
            if (kvtest::Corners(g.shell, q) ==
                std::vector<KvShellVertexHandle>{g.At(1, 1), g.At(2, 1), g.At(2, 2)})
                p = q;
        ASSERT_NE(p, nullptr);
        KvArray<KvShellVertexHandle> loop;
        ASSERT_EQ(KvGetLoopAroundShellPolygon(loop, g.shell, p), 1);
        // The union of the triangles at its three corners is bounded by the
        // ring around (1,1)-(2,1)-(2,2) in the grid.
        const std::set<KvShellVertexHandle> got(loop.GetArray(), loop.GetArray() + loop.GetN());
        // No vertex may appear twice in the loop; the set comparison below would hide a repeat.
        EXPECT_EQ(static_cast<size_t>(loop.GetN()), got.size());
        // Each corner has six grid neighbours. Joining the three rings and dropping the corners
        // themselves leaves these nine.
        const std::set<KvShellVertexHandle> want = {g.At(0, 0), g.At(1, 0), g.At(2, 0), g.At(3, 1), g.At(3, 2),
                                                    g.At(3, 3), g.At(2, 3), g.At(1, 2), g.At(0, 1)};
        EXPECT_EQ(got, want);
    }
    {
        // Two fans that meet only at one vertex.
        Surface s;
        const KvShellVertexHandle v = s.V(0, 0);
        const KvShellPolygonHandle p = AddPolygon(s.shell, {v, s.V(1, 0), s.V(1, 1)});
        AddPolygon(s.shell, {v, s.V(-1, 0, 1), s.V(-1, -1, 1)});
        s.Finish();
        KvArray<KvShellVertexHandle> loop;
        // A marker entry, to show that a failed call empties the loop rather than leaving old
        // vertices in it.
        loop.Append(v);
        EXPECT_EQ(KvGetLoopAroundShellPolygon(loop, s.shell, p), 0);
        EXPECT_EQ(loop.GetN(), 0);
    }
}

TEST(PolygonGroups, SubGroupAndConnectedList) {
    Surface s;
    // The boxes are two units apart and share no vertex, so a list grown from one must not reach
    // the other.
    const std::vector<KvShellPolygonHandle> a = kvtest::AddBox(s.shell, KvVec3(0, 0, 0), KvVec3(1, 1, 1));
    const std::vector<KvShellPolygonHandle> b = kvtest::AddBox(s.shell, KvVec3(3, 0, 0), KvVec3(4, 1, 1));
    s.Finish();
    KvArray<KvShellPolygonHandle> list;
    ASSERT_EQ(KvShellMakeConnectedPolygonList(list, s.shell, a[3], 0, 65533), 1);
    EXPECT_EQ(std::set<KvShellPolygonHandle>(list.GetArray(), list.GetArray() + list.GetN()),
              std::set<KvShellPolygonHandle>(a.begin(), a.end()));
    EXPECT_EQ(list[0], a[3]);

    KvArray<KvShellPolygonHandle, 64> group;
    // With no keys allowed, the group is the starting polygon alone, although b[0] itself is not
    // in the store.
    KvKeyStore none(16);
    ASSERT_EQ(KvMakePolygonSubGroup(group, s.shell, b[0], none), 1);
    ASSERT_EQ(group.GetN(), 1);
    EXPECT_EQ(group[0], b[0]);
    // Allowing the rest of the bottom side and the side y = 0 grows the
    // group over those two sides only.
    KvKeyStore some(16);
    for (int i : {1, 4, 5}) some.AddKey(s.shell.GetSearchKey(b[i]));
    ASSERT_EQ(KvMakePolygonSubGroup(group, s.shell, b[0], some), 1);
    EXPECT_EQ(std::set<KvShellPolygonHandle>(group.GetArray(), group.GetArray() + group.GetN()),
              (std::set<KvShellPolygonHandle>{b[0], b[1], b[4], b[5]}));
}

TEST(VertexPaths, StraightRowAndAroundAHole) {
    Grid g(6, 3);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 6; ++i)
            if (!(j == 1 && i >= 2 && i <= 3)) g.Triangles(i, j);  // a hole in the middle row
    g.Finish();
    KvArray<KvShellVertexHandle> path;
    // An edge advances at most 1 in x, so six edges are needed, and any diagonal among them adds
    // length. The bottom row, of length 6 with 7 vertices, is therefore the only shortest path.
    ASSERT_EQ(KvShellFindShortestVertexPath(path, g.shell, g.At(0, 0), g.At(6, 0)), 1);
    ASSERT_EQ(path.GetN(), 7);
    for (int i = 0; i <= 6; ++i) EXPECT_EQ(path[i], g.At(i, 0));
    for (auto find : {KvShellFindGreedyVertexPath, KvShellFindVertexPathAlongLine}) {
        ASSERT_EQ(find(path, g.shell, g.At(0, 0), g.At(6, 0)), 1);
        EXPECT_EQ(path.GetN(), 7);
    }
    // Across the hole: the line-hugging builder finds no neighbour nearer
    // the goal on the hole's edge, the shortest is still found around it.
    EXPECT_EQ(KvShellFindShortestVertexPath(path, g.shell, g.At(2, 1), g.At(4, 2)), 1);
    // Only the ends are checked because two paths tie at length 3: (2,1)(3,1)(4,1)(4,2) below the
    // hole and (2,1)(2,2)(3,2)(4,2) above it.
    EXPECT_EQ(path[0], g.At(2, 1));
    EXPECT_EQ(path[path.GetN() - 1], g.At(4, 2));
    // Start and goal are the same vertex: a success with that one vertex as the path, not a
    // failure.
    ASSERT_EQ(KvShellFindGreedyVertexPath(path, g.shell, g.At(3, 3), g.At(3, 3)), 1);
    EXPECT_EQ(path.GetN(), 1);
}

TEST(PolygonEdges, EdgeByIndexAndNormalCosine) {
    Grid g(2, 1);
    g.Triangles(0, 0);
    // A second cell folded up by 90 degrees along x = 1.
    const KvShellVertexHandle up0 = g.V(1, 0, 1), up1 = g.V(1, 1, 1);
    AddPolygon(g.shell, {g.At(1, 0), up0, up1});
    AddPolygon(g.shell, {g.At(1, 0), up1, g.At(1, 1)});
    g.Finish();
    EXPECT_NEAR(KvShellGetEdgeNormalCosine(g.shell, g.At(0, 0), g.At(1, 1)), 1.0, 1e-12);
    EXPECT_NEAR(KvShellGetEdgeNormalCosine(g.shell, g.At(1, 0), g.At(1, 1)), 0.0, 1e-12);
    EXPECT_EQ(KvShellGetEdgeNormalCosine(g.shell, g.At(0, 0), g.At(1, 0)), -1.0);  // boundary

    const KvShellVertexHandle c[3] = {g.At(0, 0), g.At(1, 0), g.At(1, 1)};
    KvShellVertexHandle edge[2] = {nullptr, nullptr};
    // Edge i runs from corner i to the next one, so the last edge, 2, wraps round from c[2] to
    // c[0]. Index 3 is out of range for three corners and must leave the output alone.
    EXPECT_EQ(KvShellGetPolygonEdge(edge, 3, c, 2), 1);
    EXPECT_EQ(edge[0], c[2]);
    EXPECT_EQ(edge[1], c[0]);
    EXPECT_EQ(KvShellGetPolygonEdge(edge, 3, c, 3), 0);
    EXPECT_EQ(edge[0], c[2]);  // unchanged
}

TEST(PolygonGroups, NeedASearchTable) {
    KvShell shell;
    const KvShellPolygonHandle t = kvtest::AddTriangle(shell, KvVec3(0, 0, 0), KvVec3(1, 0, 0), KvVec3(0, 1, 0));
    KvArray<KvShellVertexHandle> loop;
    KvArray<KvShellPolygonHandle> list;
    KvShellVertexHandle quad[4];
    KvShellPolygonHandle tri[2];
    // Set up before the queries so that the messages they print can be read back below.
    kvtest::StdoutCapture out;
    EXPECT_EQ(KvGetLoopAroundShellPolygon(loop, shell, t), 0);
    EXPECT_EQ(KvShellMakeConnectedPolygonList(list, shell, t, 0, 16), 0);
    // Null vertices are enough here: without a table the answer is the failure value whatever edge
    // is asked for.
    EXPECT_EQ(KvShellMakeQuadForSwapping(quad, tri, shell, nullptr, nullptr), 0);
    EXPECT_EQ(KvShellGetEdgeNormalCosine(shell, nullptr, nullptr), -1.0);
    const std::string text = out.Take();
    EXPECT_NE(text.find("KvGetLoopAroundShellPolygon()\n  This function needs a search table.\n"), std::string::npos);
    EXPECT_NE(text.find("KvShellMakeQuadForSwapping()\n"), std::string::npos);
}

}  // namespace

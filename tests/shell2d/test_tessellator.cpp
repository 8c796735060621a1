/*
 * Runs the tessellator over closed outlines and checks the triangles it cuts from them. SetDomain
 * binds it to a shell that already has a search table, MakeTriangleOnEdge then cuts triangles by
 * removing and adding the shell's edges, and the finished triangles are read back from the
 * tessellator. A region is used up when the shell has no edge left, so the tests look at the edge
 * count, the number of triangles and the sum of their areas together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "foundation/random.h"
#include "planar_fixture.h"
#include "shell2d/tessellator.h"

namespace {

using kvtest::AddLoop;
using kvtest::AddPoints;

// The caller's protocol: passes over the edges with radius 100 until a pass
// cuts nothing or no edge is left.
void Tessellate(KvShell2d& shell, KvShell2dTessellator& tess) {
    while (shell.GetNumEdge() > 0) {
        bool cut = false;
        shell.ResetEdgeCursor();
        // Cuts delete and add edges during the pass. The shell's own cursor copes with this, as it
        // steps on when the edge under it is deleted, whereas a handle kept here could be left
        // pointing at a deleted edge.
        while (KvShell2dEdgeHandle e = shell.NextEdgeCursor())
            if (tess.MakeTriangleOnEdge(e, 100)) cut = true;
        // A pass without a cut left the edges as they were, so another would not get further.
        // Without this exit an outline that cannot be cut, such as a bow tie, would loop forever.
        if (!cut) break;
    }
}

// The pointers lead into the tessellator's own items, so they may be used only while it lives and
// keeps its triangles.
std::vector<const KvShell2dTessellatorTriangle*> Triangles(const KvShell2dTessellator& tess) {
    std::vector<const KvShell2dTessellatorTriangle*> out;
    for (auto t = tess.FindNextTriangle(nullptr); t; t = tess.FindNextTriangle(t)) out.push_back(&t->payload);
    return out;
}

double Area(const KvShell2dTessellatorTriangle& t) {
    return kvtest::TriangleArea(t.vertex[0]->payload.projected, t.vertex[1]->payload.projected,
                                t.vertex[2]->payload.projected);
}

TEST(Shell2dTessellator, RefusesAShellWithoutSearchTable) {
    KvShell2d shell;
    AddLoop(shell, kvtest::kUnitSquare);
    KvShell2dTessellator tess;
    testing::internal::CaptureStdout();
    EXPECT_EQ(tess.SetDomain(&shell, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "KvShell2dTessellator::SetDomain\n  KvShell2d needs search table attached.\n");
    // A refused domain must not stay bound, or later calls would run on a shell without the table
    // they need.
    EXPECT_EQ(tess.GetShell(), nullptr);
}

TEST(Shell2dTessellator, AutomaticCellCountIsAHundredPerEdge) {
    KvShell2d shell;
    KvRandom random(2);
    AddLoop(shell, kvtest::RandomStar(random, 12, true));
    KvShell2dSearchTable table;
    shell.AttachSearchTable(&table);
    KvShell2dTessellator tess;
    ASSERT_EQ(tess.SetDomain(&shell, 0), 1);
    // Twelve edges aim at 1200 cells. The lattice has whole numbers of columns and rows, so their
    // product only comes near that, hence the range.
    const int64_t cells = tess.GetLattice().nx * tess.GetLattice().ny;
    EXPECT_GT(cells, 1100);
    EXPECT_LT(cells, 1400);
}

// One outline with its free inner vertices and the expected triangle count. For n corners and k
// inner vertices that count is n - 2 + 2k: the L shape gives 6 - 2 = 4, and the square with its
// centre gives 4 - 2 + 2 = 4.
struct TessellatorOutlineCase {
    const char* name;
    std::vector<kvtest::Point> outline;
    std::vector<kvtest::Point> inner;
    int triangles;
};

TEST(Shell2dTessellator, SmallOutlinesAreConsumedWhole) {
    const TessellatorOutlineCase cases[] = {
        {"triangle", {{0, 0}, {1, 0}, {0, 1}}, {}, 1},
        {"convex quad", {{0, 0}, {2, 0}, {2.5, 1.5}, {0, 1}}, {}, 2},
        {"square with centre", kvtest::kUnitSquare, {{0.5, 0.5}}, 4},
        {"L shape", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, {}, 4},
    };
    for (const TessellatorOutlineCase& c : cases) {
        KvShell2d shell;
        AddLoop(shell, c.outline);
        auto inner = AddPoints(shell, c.inner);
        KvShell2dSearchTable table;
        shell.AttachSearchTable(&table);
        KvShell2dTessellator tess;
        ASSERT_EQ(tess.SetDomain(&shell, 0), 1);
        Tessellate(shell, tess);
        shell.DetachSearchTable();
        EXPECT_EQ(shell.GetNumEdge(), 0) << c.name;
        auto triangles = Triangles(tess);
        ASSERT_EQ(static_cast<int>(triangles.size()), c.triangles) << c.name;
        double area = 0;
        for (auto t : triangles) {
            EXPECT_GT(Area(*t), 0.0) << c.name;
            area += Area(*t);
            if (!inner.empty()) {
                // The centre must be used, and four triangles can fill the square around it only
                // if each has it as a corner.
                EXPECT_TRUE(t->vertex[0] == inner[0] || t->vertex[1] == inner[0] || t->vertex[2] == inner[0]);
            }
        }
        EXPECT_NEAR(area, kvtest::SignedArea(c.outline), 1e-12) << c.name;
    }
}

TEST(Shell2dTessellator, TriangleOutlineIsCutWithAllThreeSidesPresent) {
    KvShell2d shell;
    auto loop = AddLoop(shell, {{0, 0}, {1, 0}, {0, 1}});
    KvShell2dSearchTable table;
    shell.AttachSearchTable(&table);
    KvShell2dTessellator tess;
    tess.SetDomain(&shell, 0);
    // Edge 1 runs from vertex 1 to vertex 2, which leaves vertex 0 as the third corner. The other
    // two sides exist already, so one cut takes all three edges and adds none.
    ASSERT_EQ(tess.MakeTriangleOnEdge(loop.edges[1], 0), 1);
    EXPECT_EQ(shell.GetNumEdge(), 0);
    auto triangles = Triangles(tess);
    ASSERT_EQ(triangles.size(), 1u);
    EXPECT_EQ(triangles[0]->vertex[0], loop.vertices[1]);  // the edge's ends, then the chosen vertex
    EXPECT_EQ(triangles[0]->vertex[1], loop.vertices[2]);
    EXPECT_EQ(triangles[0]->vertex[2], loop.vertices[0]);
}

TEST(Shell2dTessellator, CrossingEdgesAreLeftAlone) {
    KvShell2d shell;
    auto loop = AddLoop(shell, {{0, 0}, {2, 2}, {2, 0}, {0, 2}});  // a bow tie: edges 0 and 2 cross
    KvShell2dSearchTable table;
    shell.AttachSearchTable(&table);
    KvShell2dTessellator tess;
    tess.SetDomain(&shell, 0);
    EXPECT_EQ(tess.MakeTriangleOnEdge(loop.edges[0], 0), 0);
    EXPECT_EQ(tess.MakeTriangleOnEdge(loop.edges[2], 0), 0);
    // Both attempts must leave the shell untouched, with no edge removed before the refusal.
    EXPECT_EQ(shell.GetNumEdge(), 4);
    EXPECT_EQ(tess.GetNumTriangle(), 0);
}

// Random star-shaped outlines with free vertices well inside: the region is
// consumed and the triangles cover exactly its area, each turning the way
// the outline does.
TEST(Shell2dTessellator, RandomOutlinesAreCoveredExactly) {
    // The fixed seed repeats the same outlines on each run, so the round number in a failure
    // message is enough to find the case again.
    KvRandom random(23);
    for (int round = 0; round < 40; ++round) {
        const int n = 3 + random.Next() % 20;
        auto outline = kvtest::RandomStar(random, n, round % 2 == 0);
        KvShell2d shell;
        AddLoop(shell, outline);
        const int inner = random.Next() % 6;
        AddPoints(shell, kvtest::RandomInnerPoints(random, outline, inner));
        KvShell2dSearchTable table;
        shell.AttachSearchTable(&table);
        KvShell2dTessellator tess;
        ASSERT_EQ(tess.SetDomain(&shell, 0), 1);
        Tessellate(shell, tess);
        shell.DetachSearchTable();
        ASSERT_EQ(shell.GetNumEdge(), 0) << round;
        double area = 0;
        for (auto t : Triangles(tess)) {
            EXPECT_GT(Area(*t), 0.0) << round;
            area += Area(*t);
        }
        // The tolerance scales with the area because the outlines differ in size.
        EXPECT_NEAR(area, kvtest::SignedArea(outline), 1e-9 * kvtest::SignedArea(outline)) << round;
        // Five corners with three inner vertices, for example, must give 5 - 2 + 6 = 9 triangles.
        // A free vertex that was passed over would lower the count by two while the area still
        // matched.
        EXPECT_EQ(tess.GetNumTriangle(), n - 2 + 2 * inner) << round;
    }
}

}  // namespace

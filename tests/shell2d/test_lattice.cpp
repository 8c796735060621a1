/*
 * Checks the inside tests, the lattice of cells laid over a shell, and the ray and edge crossing
 * queries. Most questions are put twice, once to the shell alone and once with a lattice built by
 * SetDomain or SetDomainXY, and both answers have to agree. The lattice is a separate object that
 * takes its cells, edges and states from the shell when its domain is set; several tests then
 * change or query single cells directly. Expected cells can be worked out by hand, since the box
 * is the shell's own, enlarged by one percent on each side.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "foundation/random.h"
#include "planar_fixture.h"
#include "shell2d/lattice.h"

namespace {

using kvtest::AddLoop;
using kvtest::AddPoints;

struct SideCase {
    const char* name;
    double x, y;
    int side;
};

// Both inside tests on the unit square, with and without a transparent edge
// across it (transparent edges lie inside the region and change nothing).
TEST(Shell2dInside, UnitSquareByRayVotingAndByLattice) {
    const SideCase cases[] = {
        {"centre", 0.5, 0.5, KVINSIDE},     {"right of it", 2.0, 0.5, KVOUTSIDE},
        {"on an edge", 1.0, 0.5, KVBOUNDARY}, {"at a corner", 1.0, 1.0, KVBOUNDARY},
        {"near a corner", 0.02, 0.97, KVINSIDE}, {"below", 0.5, -0.3, KVOUTSIDE},
        {"on the diagonal", 0.3, 0.3, KVINSIDE},
    };
    for (bool transparent : {false, true}) {
        KvShell2d shell;
        auto loop = AddLoop(shell, kvtest::kUnitSquare);
        // The edge runs through (0.3, 0.3), so the last case shows that a point lying on a
        // transparent edge counts as inside, not as boundary.
        if (transparent) shell.SetEdgeTransparent(shell.AddEdge(loop.vertices[0], loop.vertices[2]), 1);
        KvShell2dLattice lattice;
        ASSERT_EQ(lattice.SetDomain(&shell, 100), 1);
        for (const SideCase& c : cases) {
            EXPECT_EQ(shell.CheckInsidePolygon(KvVec2(c.x, c.y), 0), c.side) << c.name << " " << transparent;
            EXPECT_EQ(lattice.CheckInsidePolygon(KvVec2(c.x, c.y), 0), c.side) << c.name << " " << transparent;
        }
    }
}

TEST(Shell2dInside, PointOutsideTheBoxNeedsNoRay) {
    KvShell2d shell;
    AddLoop(shell, kvtest::kUnitSquare);
    testing::internal::CaptureStdout();
    // The second argument 1 turns on printing. Silence here shows that the box alone settled the
    // answer, while the centre point below has to print its vote count.
    EXPECT_EQ(shell.CheckInsidePolygon(KvVec2(5, 5), 1), KVOUTSIDE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(shell.CheckInsidePolygon(KvVec2(0.5, 0.5), 1), KVINSIDE);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("CTR=1\n"), std::string::npos);
    KvShell2d empty;
    EXPECT_EQ(empty.CheckInsidePolygon(KvVec2(0, 0), 0), KVOUTSIDE);
}

// Every ray of the vote runs through a vertex: no ray votes, and the test
// owns up to being undecided.
TEST(Shell2dInside, RaysThatAllPassThroughVerticesGiveUndecided) {
    KvShell2d shell;
    double angle = 0.3141592653589793;
    // These directions have to match those of the vote. Steps of 135 degrees visit eight
    // directions 45 degrees apart, and each gets an edge that starts exactly on the ray at a, 1.0
    // to 1.7 from the origin. The edge stands at right angles to its ray and is 0.5 long, so it
    // covers at most about 27 degrees and does not reach the next ray.
    for (int k = 0; k < 8; ++k, angle += 2.356194490192345) {
        const KvVec2 d(std::cos(angle), std::sin(angle));
        const KvVec2 a = d * (1.0 + 0.1 * k), b = a + KvVec2(-d.y, d.x) * 0.5;
        auto v = AddPoints(shell, {{a.x, a.y}, {b.x, b.y}});
        shell.AddEdge(v[0], v[1]);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(shell.CheckInsidePolygon(KvVec2(0, 0), 0), KVUNKNOWNSIDE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "KvShell2d::CheckInsidePolygon\n  Could not determine inside/outside/boundary.\n");
}

// Distance from p to the nearest edge of the shell.
double DistanceToEdges(KvShell2d& shell, const KvVec2& p) {
    double best = 1e300;
    for (KvShell2dEdgeHandle e = shell.FindNextEdge(nullptr); e; e = shell.FindNextEdge(e)) {
        const KvVec2 a = e->payload.vertex[0]->payload.projected, b = e->payload.vertex[1]->payload.projected;
        // The parameter t is where p falls along the edge, clamped to its ends: for the edge
        // (0,0)-(2,0) and p = (3,1), 6 / 4 = 1.5 becomes 1 and the nearest point is (2,0). The
        // edge must have a length, since its square is the divisor.
        const double t = std::clamp((p - a).Dot(b - a) / (b - a).SquareLength(), 0.0, 1.0);
        best = std::min(best, (a + (b - a) * t - p).Length());
    }
    return best;
}

// A polygon with a hole, against a coarse and a fine lattice: the lattice
// answers exactly as ray voting does. Within a few tolerances of an edge the
// two may judge "on the boundary" differently (each measures the distance
// along its own ray), so such points are left out.
TEST(Shell2dInside, LatticeAgreesWithRayVotingOnAPolygonWithAHole) {
    KvShell2d shell;
    KvRandom random(5);
    std::vector<kvtest::Point> outer = kvtest::RandomStar(random, 24, false);
    std::vector<kvtest::Point> hole;
    for (int i = 0; i < 9; ++i) {  // clockwise
        const double a = -2.0 * M_PI * i / 9;
        hole.push_back({0.05 + 0.25 * std::cos(a), -0.03 + 0.2 * std::sin(a)});
    }
    AddLoop(shell, outer);
    AddLoop(shell, hole);
    for (int64_t cells : {30, 400}) {
        KvShell2dLattice lattice;
        ASSERT_EQ(lattice.SetDomain(&shell, cells), 1);
        // Seeded inside the loop, so the coarse and the fine lattice are asked about the same
        // 10000 points.
        KvRandom points(11);
        int inside = 0, compared = 0;
        for (int i = 0; i < 10000; ++i) {
            const KvVec2 p(-1.1 + 2.2 * points.NextUnit(), -1.1 + 2.2 * points.NextUnit());
            if (DistanceToEdges(shell, p) < 4 * KvTolerance) continue;
            const int expected = shell.CheckInsidePolygon(p, 0);
            ASSERT_EQ(lattice.CheckInsidePolygon(p, 0), expected) << cells << " " << p.x << " " << p.y;
            inside += expected == KVINSIDE;
            ++compared;
        }
        // Allows at most nine points to be skipped, so the filter above cannot hollow out the
        // comparison.
        EXPECT_GT(compared, 9990);
        EXPECT_GT(inside, 2000);  // the sample reaches both sides
        EXPECT_LT(inside, 8000);
    }
}

TEST(Shell2dLattice, CellCountsFollowTheBoxEnlargedByTwoPercent) {
    KvShell2d shell;
    AddLoop(shell, {{0, 0}, {2, 0}, {2, 1}, {0, 1}});
    KvShell2dLattice lattice;
    ASSERT_EQ(lattice.SetDomain(&shell, 100), 1);
    // The 100 cells asked for are a guide and not an exact count: 15 × 8 gives 120. SetDomainXY
    // below takes its counts literally and replaces this grid.
    EXPECT_EQ(lattice.nx, 15);
    EXPECT_EQ(lattice.ny, 8);
    EXPECT_NEAR(lattice.min.x, -0.02, 1e-12);
    EXPECT_NEAR(lattice.min.y, -0.01, 1e-12);
    EXPECT_NEAR(lattice.max.x, 2.02, 1e-12);
    EXPECT_NEAR(lattice.max.y, 1.01, 1e-12);
    EXPECT_NEAR(lattice.cellWidth, 2.04 / 15, 1e-12);

    ASSERT_EQ(lattice.SetDomainXY(&shell, 4, 3), 1);
    EXPECT_EQ(lattice.nx, 4);
    EXPECT_EQ(lattice.ny, 3);
    // Every vertex sits in exactly one cell, every cell is decided.
    int vertices = 0;
    for (int64_t i = 0; i < lattice.ny; ++i)
        for (int64_t j = 0; j < lattice.nx; ++j) {
            // GetCell takes the column first and the row second. A vertex stored in two cells
            // would push the sum above 4.
            vertices += static_cast<int>(lattice.GetCell(j, i)->vertices.GetN());
            EXPECT_NE(lattice.GetCell(j, i)->state, KVUNKNOWNSIDE);
        }
    EXPECT_EQ(vertices, 4);
}

// Boxes without width or height (one vertex, collinear vertices) enclose no
// region; they are refused instead of giving cells of size zero.
TEST(Shell2dLattice, DegenerateBoxesAreRefusedCleanly) {
    const std::vector<std::vector<kvtest::Point>> shapes = {
        {{1, 1}}, {{0, 0}, {1, 0}, {3, 0}}, {{0, 0}, {0, 2}}, {{2, 2}, {2, 2}, {2, 2}}};
    for (const auto& points : shapes) {
        KvShell2d shell;
        AddLoop(shell, points);
        KvShell2dLattice lattice;
        EXPECT_EQ(lattice.SetDomain(&shell, 100), 0);
        // A refused domain leaves no cells behind, and the queries below have to cope with that:
        // the side is unknown and the list and vertex calls return 0.
        EXPECT_EQ(lattice.cells, nullptr);
        EXPECT_EQ(lattice.SetDomainXY(&shell, 10, 10), 0);
        EXPECT_EQ(lattice.CheckInsidePolygon(KvVec2(1, 1), 0), KVUNKNOWNSIDE);
        KvShell2dEdgeList edges;
        EXPECT_EQ(lattice.GetEdgeListInRect(edges, KvVec2(0, 0), KvVec2(3, 3)), 0);
        EXPECT_EQ(lattice.AddVertex(shell.FindNextVertex(nullptr)), 0);
    }
    KvShell2d empty;
    KvShell2dLattice lattice;
    EXPECT_EQ(lattice.SetDomain(&empty, 100), 0);
    EXPECT_EQ(lattice.Create(0, 5, KvVec2(0, 0), KvVec2(1, 1)), 0);
    EXPECT_EQ(lattice.Create(5, 5, KvVec2(0, 0), KvVec2(1, 0)), 0);
}

TEST(Shell2dLattice, CellCrossedOnlyByATransparentEdgeIsDecidedByItsCentre) {
    KvShell2d shell;
    auto loop = AddLoop(shell, {{0, 0}, {4, 0}, {4, 4}, {0, 4}});
    auto mid = AddPoints(shell, {{1.5, 0.5}, {1.5, 3.5}});
    KvShell2dEdgeHandle glass = shell.AddEdge(mid[0], mid[1]);
    shell.SetEdgeTransparent(glass, 1);
    KvShell2dLattice lattice;
    ASSERT_EQ(lattice.SetDomainXY(&shell, 4, 4), 1);
    int64_t c, r;
    // Cells are 4.08 / 4 = 1.02 wide and start at -0.04, so x = 1.5 falls into column 1, from 0.98
    // to 2.0. In its middle rows the transparent edge is the only one: it is registered in the
    // cell but does not make it a boundary cell.
    ASSERT_TRUE(lattice.GetCellIndex(KvVec2(1.5, 2.0), c, r));
    EXPECT_EQ(lattice.GetCell(c, r)->state, KVINSIDE);
    EXPECT_EQ(lattice.GetCell(c, r)->edges.GetN(), 1);
    ASSERT_TRUE(lattice.GetCellIndex(KvVec2(0.0, 2.0), c, r));
    EXPECT_EQ(lattice.GetCell(c, r)->state, KVBOUNDARY);
    (void)loop;
}

TEST(Shell2dLattice, DeletingTheLastOpaqueEdgeOfACellGivesItTheNewState) {
    KvShell2d shell;
    // The last three points all lie in cell (1, 1), which spans 0.98 to 2.0 both ways. The two
    // short edges therefore touch that cell alone, and the outline stays clear of it.
    auto v = AddPoints(shell, {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {1.2, 1.2}, {1.8, 1.8}, {1.3, 1.7}});
    for (int i = 0; i < 4; ++i) shell.AddEdge(v[i], v[(i + 1) % 4]);
    KvShell2dEdgeHandle first = shell.AddEdge(v[4], v[5]);
    KvShell2dEdgeHandle second = shell.AddEdge(v[5], v[6]);
    KvShell2dLattice lattice;
    ASSERT_EQ(lattice.SetDomainXY(&shell, 4, 4), 1);
    int64_t c, r;
    ASSERT_TRUE(lattice.GetCellIndex(KvVec2(1.5, 1.5), c, r));
    KvShell2dLatticeCell* cell = lattice.GetCell(c, r);
    ASSERT_EQ(cell->state, KVBOUNDARY);
    ASSERT_EQ(cell->edges.GetN(), 2);

    // The second argument is the state a cell takes when its last opaque edge goes; as long as
    // another one remains, it has no effect. Only the lattice forgets the edge, which stays alive
    // in the shell and can be added again below.
    EXPECT_EQ(lattice.DeleteEdge(first, KVOUTSIDE), 1);
    EXPECT_EQ(cell->state, KVBOUNDARY);  // the second edge is still there
    EXPECT_EQ(lattice.DeleteEdge(second, KVOUTSIDE), 1);
    EXPECT_EQ(cell->state, KVOUTSIDE);

    testing::internal::CaptureStdout();
    // Deleting an edge that is no longer there is reported but still returns 1, and the state
    // passed along is not applied.
    EXPECT_EQ(lattice.DeleteEdge(second, KVINSIDE), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "KvShell2dLattice::DeleteEdge()\n  Edge not found.\n");
    EXPECT_EQ(cell->state, KVOUTSIDE);

    // Registered twice on purpose: one deletion has to remove both entries, report the double, and
    // still see the cell as emptied.
    lattice.AddEdge(first);
    lattice.AddEdge(first);
    testing::internal::CaptureStdout();
    lattice.DeleteEdge(first, KVINSIDE);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("  Doubly registered edge is found..\n"), std::string::npos);
    EXPECT_EQ(cell->edges.GetN(), 0);
    EXPECT_EQ(cell->state, KVINSIDE);
}

TEST(Shell2dLattice, TriangleCutOffMarksInsideCellsUnderItOutside) {
    KvShell2d shell;
    auto loop = AddLoop(shell, {{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    KvShell2dLattice lattice;
    ASSERT_EQ(lattice.SetDomainXY(&shell, 10, 10), 1);
    // The long side of the triangle is the line x + y = 10. The cell of (2,2) lies wholly under it
    // and turns outside; that of (7,7) lies beyond it and stays inside.
    lattice.SetTriangleOutside(&shell, loop.vertices[0], loop.vertices[1], loop.vertices[3]);
    EXPECT_EQ(lattice.CheckInsidePolygon(KvVec2(2, 2), 0), KVOUTSIDE);
    EXPECT_EQ(lattice.CheckInsidePolygon(KvVec2(7, 7), 0), KVINSIDE);
    int64_t c, r;
    lattice.GetCellIndex(KvVec2(0.1, 0.1), c, r);
    EXPECT_EQ(lattice.GetCell(c, r)->state, KVBOUNDARY);  // boundary cells keep their mark
}

TEST(Shell2dLattice, RectangleQueriesGiveEachItemOnce) {
    KvShell2d shell;
    auto loop = AddLoop(shell, {{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    KvShell2dLattice lattice;
    ASSERT_EQ(lattice.SetDomainXY(&shell, 10, 10), 1);
    KvShell2dEdgeList edges;
    // The corners come in mixed order and reach past the box, and both must be accepted. The three
    // edges found each run through several cells but appear once; the top edge at y = 10 is out of
    // reach.
    ASSERT_EQ(lattice.GetEdgeListInRect(edges, KvVec2(11, -1), KvVec2(-1, 3)), 1);
    std::vector<KvShell2dEdgeHandle> got(edges.begin(), edges.end());
    EXPECT_EQ(got, (std::vector<KvShell2dEdgeHandle>{loop.edges[0], loop.edges[1], loop.edges[3]}));
    KvShell2dVertexList vertices;
    ASSERT_EQ(lattice.GetVertexListInRect(vertices, KvVec2(-5, -5), KvVec2(0.5, 20)), 1);
    EXPECT_EQ(vertices.GetN(), 2);
    EXPECT_EQ(lattice.GetEdgeListInRect(edges, KvVec2(20, 0), KvVec2(30, 5)), 0);  // beyond one side
    // Success with an empty list differs from the failure above: this rectangle overlaps the
    // lattice, but its cells hold no edges. The entries of the earlier query must be gone as well.
    EXPECT_EQ(lattice.GetEdgeListInRect(edges, KvVec2(4, 4), KvVec2(6, 6)), 1);
    EXPECT_EQ(edges.GetN(), 0);
}

TEST(Shell2dRay, FiniteRayFindsTheSameCrossingsWithAndWithoutLattice) {
    KvShell2d shell;
    KvRandom random(3);
    auto outline = kvtest::RandomStar(random, 30, false);
    auto loop = AddLoop(shell, outline);
    KvShell2dLattice lattice;
    ASSERT_EQ(lattice.SetDomain(&shell, 200), 1);
    for (int i = 0; i < 200; ++i) {
        const KvVec2 p(-1.5 + 3 * random.NextUnit(), -1.5 + 3 * random.NextUnit());
        const KvVec2 q(-1.5 + 3 * random.NextUnit(), -1.5 + 3 * random.NextUnit());
        KvShell2dPointList plain, fast;
        KvShell2dEdgeList plainEdges, fastEdges;
        ASSERT_EQ(shell.ShootFiniteRay(plain, plainEdges, p, q, nullptr), 1);
        ASSERT_EQ(shell.ShootFiniteRay(fast, fastEdges, p, q, &lattice), 1);
        std::vector<KvShell2dEdgeHandle> a(plainEdges.begin(), plainEdges.end());
        std::vector<KvShell2dEdgeHandle> b(fastEdges.begin(), fastEdges.end());
        // The lattice may meet the edges in a different order, so both lists are sorted by handle
        // before they are compared.
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        ASSERT_EQ(a, b);
        ASSERT_EQ(plain.GetN(), plainEdges.GetN());
    }
    // Edges at an ignored vertex are skipped, transparent ones are not.
    KvShell2dPointList points;
    KvShell2dEdgeList crossed;
    shell.SetEdgeTransparent(loop.edges[5], 1);
    // The ray starts halfway to vertex 5 and runs through it to twice its distance. It therefore
    // touches edges 4 and 5 at their common end, which counts as two crossings, one of them with
    // the transparent edge. Ignoring vertex 5 removes both.
    const KvVec2 from = loop.vertices[5]->payload.projected * 0.5;
    shell.ShootFiniteRay(points, crossed, from, loop.vertices[5]->payload.projected * 2.0, &lattice);
    EXPECT_EQ(crossed.GetN(), 2);
    shell.ShootFiniteRay(points, crossed, from, loop.vertices[5]->payload.projected * 2.0, &lattice,
                         loop.vertices[5]);
    EXPECT_EQ(crossed.GetN(), 0);
}

struct PairCase {
    const char* name;
    kvtest::Point a, b, c, d;
    int expected;
};

TEST(Shell2dRay, TwoEdgesTouchOrCross) {
    // Touching is judged with a tolerance: ends 1e-7 apart count as meeting, parallel edges 1e-3
    // apart do not. Each shell holds just these two edges, so the test for self-intersection has
    // to agree with the pairwise one, whichever edge comes first.
    const PairCase cases[] = {
        {"crossing", {0, 0}, {2, 2}, {0, 2}, {2, 0}, 1},
        {"apart", {0, 0}, {1, 0}, {0, 1}, {1, 1}, 0},
        {"end on the other", {0, 0}, {2, 0}, {1, 0}, {1, 1}, 1},
        {"ends close", {0, 0}, {1, 0}, {1 + 1e-7, 0}, {2, 1}, 1},
        {"collinear overlapping", {0, 0}, {2, 0}, {1, 0}, {3, 0}, 1},
        {"collinear apart", {0, 0}, {1, 0}, {2, 0}, {3, 0}, 0},
        {"parallel", {0, 0}, {2, 0}, {0, 1e-3}, {2, 1e-3}, 0},
        {"lines cross beyond both", {0, 0}, {1, 0}, {3, 1}, {3, 2}, 0},
    };
    for (const PairCase& c : cases) {
        KvShell2d shell;
        auto v = AddPoints(shell, {c.a, c.b, c.c, c.d});
        KvShell2dEdgeHandle e1 = shell.AddEdge(v[0], v[1]);
        KvShell2dEdgeHandle e2 = shell.AddEdge(v[2], v[3]);
        EXPECT_EQ(shell.CheckIntersectionOfTwoEdges(e1, e2), c.expected) << c.name;
        EXPECT_EQ(shell.CheckIntersectionOfTwoEdges(e2, e1), c.expected) << c.name;
        EXPECT_EQ(shell.CheckSelfIntersection(nullptr), c.expected) << c.name;
    }
    KvShell2d shell;
    auto loop = AddLoop(shell, kvtest::kUnitSquare);
    // Edges that share a vertex do not count as crossing; otherwise every closed outline would
    // intersect itself.
    EXPECT_EQ(shell.CheckIntersectionOfTwoEdges(loop.edges[0], loop.edges[1]), 0);  // a shared corner
}

TEST(Shell2dRay, SelfIntersectionOfOutlines) {
    for (bool bowTie : {false, true}) {
        KvShell2d shell;
        // In the bow tie, edges 0 and 2 are the two diagonals of the unit square and cross at
        // (0.5, 0.5).
        AddLoop(shell, bowTie ? std::vector<kvtest::Point>{{0, 0}, {1, 1}, {1, 0}, {0, 1}} : kvtest::kUnitSquare);
        KvShell2dLattice lattice;
        ASSERT_EQ(lattice.SetDomain(&shell, 50), 1);
        EXPECT_EQ(shell.CheckSelfIntersection(nullptr), bowTie ? 1 : 0);
        EXPECT_EQ(shell.CheckSelfIntersection(&lattice), bowTie ? 1 : 0);
    }
}

}  // namespace

// Candidate lists of the shell lattice and the check of a polygon against
// its neighbours' edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "foundation/polygon_collision.h"
#include "shelltools/lattice/shell_lattice.h"
#include "tests/shelltools/lattice_fixtures.h"

namespace {

using kvtest::AddTriangle;
using kvtest::StdoutCapture;

// A set hides order and repeats, so tests that care about either also check GetN or compare
// vectors.
std::set<KvShellPolygonHandle> AsSet(const KvShellPolygonHandleList& list) {
    return std::set<KvShellPolygonHandle>(list.begin(), list.end());
}

// Triangles scattered over [0, 10]^3 in a 10 x 10 x 10 lattice with no
// inside/outside information.
struct Scatter {
    // Members are destroyed in reverse order, so the lattice goes before the shell it was given.
    KvShell shell;
    KvShellLattice lattice{16};
    // Cells have side 1. isolated sits in cell (5, 5, 5), left in (0, 0, 0) and right in (1, 0,
    // 0), while spanning reaches into the cells of both left and right.
    KvShellPolygonHandle isolated, left, right, spanning;
    explicit Scatter(bool table = true) {
        isolated = AddTriangle(shell, KvVec3(5.2, 5.2, 5.5), KvVec3(5.8, 5.2, 5.5), KvVec3(5.2, 5.8, 5.5));
        left = AddTriangle(shell, KvVec3(0.2, 0.2, 0.5), KvVec3(0.8, 0.2, 0.5), KvVec3(0.2, 0.8, 0.5));
        right = AddTriangle(shell, KvVec3(1.2, 0.2, 0.5), KvVec3(1.8, 0.2, 0.5), KvVec3(1.2, 0.8, 0.5));
        // Across cells 0 and 1 of the first row.
        spanning = AddTriangle(shell, KvVec3(0.5, 0.4, 0.3), KvVec3(1.5, 0.4, 0.3), KvVec3(1.0, 0.6, 0.3));
        // Both switches are set before SetDomain, which builds the lattice according to them.
        lattice.DisableInsideOutsideInfo();
        if (!table) lattice.DisablePolygonToCellTable();
        StdoutCapture out;
        // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a constructor.
        EXPECT_EQ(lattice.SetDomain(&shell, KvVec3(0, 0, 0), KvVec3(10, 10, 10), 10, 10, 10), 1);
    }
};

TEST(ShellLatticeCandidates, BoxesAndPointSets) {
    Scatter s;
    KvShellPolygonHandleList list;
    // The box lies wholly within cell (5, 5, 5).
    ASSERT_EQ(s.lattice.MakePossibllyCollidingPolygonList(list, KvVec3(5.1, 5.1, 5.1), KvVec3(5.9, 5.9, 5.9)), 1);
    EXPECT_EQ(AsSet(list), std::set<KvShellPolygonHandle>({s.isolated}));

    // Points: the box of all three, each polygon of its cells once.
    const KvVec3 points[3] = {{0.1, 0.1, 0.1}, {1.9, 0.5, 0.2}, {0.5, 0.9, 0.9}};
    // The points span x from 0.1 to 1.9 and stay below 1 in y and z, giving cells 0 and 1 of the
    // first row. spanning is in both cells but is listed once, and isolated from the previous
    // query is gone, so the list is refilled rather than extended.
    ASSERT_EQ(s.lattice.MakePossibllyCollidingPolygonList(list, 3, points), 1);
    EXPECT_EQ(list.GetN(), 3);
    EXPECT_EQ(AsSet(list), std::set<KvShellPolygonHandle>({s.left, s.right, s.spanning}));

    // The shell's candidate source is the point form.
    const KvShellCandidateSource& source = s.lattice;
    KvShellPolygonHandleList viaShell;
    source.GetCandidatePolygonList(viaShell, 3, points);
    EXPECT_EQ(AsSet(viaShell), AsSet(list));

    // A box far outside answers from the nearest border cells.
    ASSERT_EQ(s.lattice.MakePossibllyCollidingPolygonList(list, KvVec3(-50, -50, 0.2), KvVec3(-40, -40, 0.8)), 1);
    // x and y are pulled to cell 0 and z is already there, so cell (0, 0, 0) answers. right lies
    // in cell 1 and is missing.
    EXPECT_EQ(AsSet(list), std::set<KvShellPolygonHandle>({s.left, s.spanning}));

    // Every vertex of the shell once, over the whole lattice.
    KvShellVertexHandleList vertices;
    // The box sticks out of the domain by 1 on each side and still reaches all cells.
    const KvVec3 corners[2] = {{-1, -1, -1}, {11, 11, 11}};
    ASSERT_EQ(s.lattice.MakePossibllyIncludedVertexList(vertices, 2, corners), 1);
    // The count and the set size below must both equal the shell's 12 vertices, which rules out a
    // missing vertex as well as a repeated one.
    EXPECT_EQ(vertices.GetN(), s.shell.GetNumVertex());
    EXPECT_EQ(std::set<KvShellVertexHandle>(vertices.begin(), vertices.end()).size(),
              static_cast<size_t>(s.shell.GetNumVertex()));
    // Only those in the cells of a small box.
    const KvVec3 near[1] = {{5.5, 5.5, 5.5}};
    ASSERT_EQ(s.lattice.MakePossibllyIncludedVertexList(vertices, 1, near), 1);
    // These are the three corners of isolated.
    EXPECT_EQ(vertices.GetN(), 3);
}

TEST(ShellLatticeCandidates, NeighboursOfAPolygon) {
    Scatter s;
    KvShellPolygonHandleList list;
    // The polygon itself is left out of its own list, so a polygon alone in its cell gets an empty
    // list and still a success.
    ASSERT_EQ(s.lattice.MakePossibllyCollidingPolygonList(list, s.isolated), 1);
    EXPECT_EQ(list.GetN(), 0);
    ASSERT_EQ(s.lattice.MakePossibllyCollidingPolygonList(list, s.spanning), 1);
    EXPECT_EQ(list.GetN(), 2);
    EXPECT_EQ(AsSet(list), std::set<KvShellPolygonHandle>({s.left, s.right}));
    // left and right share no cell, so left sees spanning but not right.
    ASSERT_EQ(s.lattice.MakePossibllyCollidingPolygonList(list, s.left), 1);
    EXPECT_EQ(AsSet(list), std::set<KvShellPolygonHandle>({s.spanning}));

    // Asking by polygon needs the polygon-to-cell table and fails with a message without it;
    // asking by box still works below.
    Scatter untabled(false);
    {
        StdoutCapture out;
        EXPECT_EQ(untabled.lattice.MakePossibllyCollidingPolygonList(list, untabled.spanning), 0);
        EXPECT_EQ(out.Take(),
                  "KvShellLattice::MakePossibllyCollidingPolygonList(plHdList,plHd)\n"
                  "  This function is unavailable because plgToCellTable is disabled.\n");
    }
    ASSERT_EQ(untabled.lattice.MakePossibllyCollidingPolygonList(list, KvVec3(5.1, 5.1, 5.1), KvVec3(5.9, 5.9, 5.9)),
              1);
    EXPECT_EQ(list.GetN(), 1);
}

// A lattice without the table works each polygon's blocks out again: the
// same neighbours, in the same order, as the table gives, whether or not
// the caller's collision object has its projection made.
TEST(ShellLatticeCandidates, NeighboursFromBlocksMatchTheTable) {
    KvShell shell;
    // Over four blocks, with a neighbour in two of them and one apart.
    const KvShellPolygonHandle flat = AddTriangle(shell, KvVec3(1.5, 1.5, 1), KvVec3(3.5, 1.5, 1), KvVec3(1.5, 3.5, 1));
    // flat lies at z = 1, on a boundary between cell layers. standing (z 0.5 to 1.5) and far (0.8
    // to 1.2) both cross that height, so they share cells with flat whichever layer it is counted
    // in.
    const KvShellPolygonHandle standing =
        AddTriangle(shell, KvVec3(1.7, 1.7, 0.5), KvVec3(1.8, 1.7, 1.5), KvVec3(1.7, 1.8, 1.5));
    const KvShellPolygonHandle far =
        AddTriangle(shell, KvVec3(2.9, 1.6, 0.8), KvVec3(3.1, 1.6, 1.2), KvVec3(2.9, 1.8, 1.2));
    const KvShellPolygonHandle apart =
        AddTriangle(shell, KvVec3(7.2, 7.2, 7.5), KvVec3(7.8, 7.2, 7.5), KvVec3(7.2, 7.8, 7.5));
    KvShellLattice tabled(16), untabled(16);
    // The two lattices get the same shell and domain and differ in this switch alone, so a
    // difference in the answers can come from nothing else.
    untabled.DisablePolygonToCellTable();
    for (KvShellLattice* lattice : {&tabled, &untabled}) {
        lattice->DisableInsideOutsideInfo();
        StdoutCapture out;
        ASSERT_EQ(lattice->SetDomain(&shell, KvVec3(0, 0, 0), KvVec3(10, 10, 10), 10, 10, 10), 1);
    }
    for (const KvShellPolygonHandle p : {flat, standing, far, apart}) {
        for (bool projected : {true, false}) {
            SCOPED_TRACE(testing::Message() << "polygon " << shell.GetSearchKey(p)
                                            << (projected ? " projected" : " bare"));
            KvArray<KvVec3, 16> corners;
            ASSERT_TRUE(shell.GetPolygonVertexPositions(corners, p));
            KvCollisionOfPolygon polygon;
            polygon.SetPolygon1(static_cast<int>(corners.GetN()), corners.GetArray());
            // The projection is made in one pass and left out in the other; the neighbours must
            // not depend on it.
            if (projected) polygon.PrecomputeProjectionOfPolygon1();
            const KvCollisionOfPolygon::Polygon& own = polygon.GetPolygon1();
            KvShellPolygonHandleList expected, got;
            // The reference is the box form, given the polygon's own box, so the block form has to
            // match that filtered list and not the plain one.
            ASSERT_EQ(tabled.MakePossibllyCollidingPolygonList(expected, p, own.boxMin, own.boxMax), 1);
            ASSERT_EQ(untabled.MakePossibllyCollidingPolygonListFromBlocks(got, p, polygon), 1);
            // Vectors are compared, not sets, so the order has to agree too.
            EXPECT_EQ(std::vector<KvShellPolygonHandle>(got.begin(), got.end()),
                      std::vector<KvShellPolygonHandle>(expected.begin(), expected.end()));
            // The known answer is pinned here because two lattices that both found nothing would
            // also agree.
            if (p == flat) {
                EXPECT_EQ(AsSet(got), std::set<KvShellPolygonHandle>({standing, far}));
            }
            if (p == apart) {
                EXPECT_EQ(got.GetN(), 0);
            }
        }
    }
}

// The box form keeps the neighbours whose boxes meet the given box, touching
// counting as meeting (the edge test's own box check), in the plain order.
TEST(ShellLatticeCandidates, NeighboursOfAPolygonNearABox) {
    Scatter s;
    struct Case {
        const char* what;
        KvVec3 lo, hi;
        bool left, right;
    };
    // At z = 0.5 left's box covers x 0.2 to 0.8 and right's 1.2 to 1.8. A box from x = 0.9 to 1.1
    // therefore meets neither, one starting at exactly 0.8 touches left and counts, and one ending
    // at z = 0.4 stays below both.
    const Case cases[] = {
        {"over left only", {0.1, 0.1, 0.4}, {0.3, 0.3, 0.6}, true, false},
        {"over right only", {1.7, 0.7, 0.5}, {1.9, 0.9, 0.5}, false, true},
        {"over both", {0.5, 0.3, 0.5}, {1.5, 0.6, 0.5}, true, true},
        {"in the gap between them", {0.9, 0.2, 0.5}, {1.1, 0.8, 0.5}, false, false},
        {"touching left's box", {0.8, 0.2, 0.5}, {1.0, 0.8, 0.5}, true, false},
        {"below both", {0.2, 0.2, 0.0}, {1.8, 0.8, 0.4}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KvShellPolygonHandleList list;
        // The neighbours asked for are those of spanning, whose unfiltered list is left and right;
        // the box can only take entries away.
        ASSERT_EQ(s.lattice.MakePossibllyCollidingPolygonList(list, s.spanning, c.lo, c.hi), 1);
        std::set<KvShellPolygonHandle> expected;
        if (c.left) expected.insert(s.left);
        if (c.right) expected.insert(s.right);
        EXPECT_EQ(AsSet(list), expected);
        EXPECT_EQ(list.GetN(), static_cast<int64_t>(expected.size()));
    }
    KvShellPolygonHandleList plain, boxed;
    ASSERT_EQ(s.lattice.MakePossibllyCollidingPolygonList(plain, s.spanning), 1);
    // This box covers the whole domain and filters nothing out, so the result must equal the plain
    // list in order as well.
    ASSERT_EQ(s.lattice.MakePossibllyCollidingPolygonList(boxed, s.spanning, KvVec3(-1, -1, -1), KvVec3(11, 11, 11)), 1);
    EXPECT_EQ(std::vector<KvShellPolygonHandle>(boxed.begin(), boxed.end()),
              std::vector<KvShellPolygonHandle>(plain.begin(), plain.end()));

    // The box form depends on the table as the plain form does, and returns 0 without it.
    Scatter untabled(false);
    StdoutCapture out;
    KvShellPolygonHandleList list;
    EXPECT_EQ(untabled.lattice.MakePossibllyCollidingPolygonList(list, untabled.spanning, KvVec3(0, 0, 0),
                                                                 KvVec3(2, 2, 2)),
              0);
}

TEST(ShellLatticeCandidates, ShellRaysTakeTheirCandidatesFromTheLattice) {
    KvShell cube;
    kvtest::MakeUnitCube(cube);
    KvShellLattice lattice(16);
    {
        StdoutCapture out;
        ASSERT_EQ(lattice.SetDomain(&cube, 1000), 1);
    }
    struct Case {
        KvVec3 a, b;
        int64_t crossings;
    };
    // The first ray passes through bottom and top, the second stays inside, and the third ends
    // inside. The fourth starts inside and leaves through the top, reaching z = 1 halfway at (0.5,
    // 0.45, 1).
    const Case cases[] = {{{0.3, 0.4, -1}, {0.3, 0.4, 2}, 2}, {{0.3, 0.4, 0.5}, {0.35, 0.45, 0.6}, 0},
                          {{-1, 0.2, 0.7}, {0.5, 0.2, 0.7}, 1}, {{0.1, 0.2, 0.3}, {0.9, 0.7, 1.7}, 1}};
    for (const Case& c : cases) {
        KvArray<KvVec3> all, viaLattice;
        KvArray<KvShellPolygonHandle> hitAll, hitViaLattice;
        // The same ray is shot without and then with the lattice as its candidate source. The
        // lattice may narrow the search but must not lose or add a crossing.
        cube.ShootFiniteRay(all, hitAll, c.a, c.b, nullptr);
        cube.ShootFiniteRay(viaLattice, hitViaLattice, c.a, c.b, &lattice);
        EXPECT_EQ(hitAll.GetN(), c.crossings);
        ASSERT_EQ(hitViaLattice.GetN(), hitAll.GetN());
        // The two runs may report hits in different orders, so membership is tested instead of
        // position.
        for (const KvShellPolygonHandle p : hitViaLattice)
            EXPECT_NE(std::find(hitAll.begin(), hitAll.end(), p), hitAll.end());
    }
}

TEST(ShellLatticeCandidates, EdgePiecesOncePerVertexPair) {
    Scatter s;
    const KvShellVertexHandle a = s.shell.AddVertex(KvVec3(2.5, 2.5, 2.5));
    const KvShellVertexHandle b = s.shell.AddVertex(KvVec3(4.5, 2.5, 2.5));
    const KvShellVertexHandle c = s.shell.AddVertex(KvVec3(4.5, 4.5, 2.5));
    s.lattice.AddEdgePiece(a, b, 11);
    s.lattice.AddEdgePiece(b, a, 12);  // the same pair, another tag
    s.lattice.AddEdgePiece(b, c, 13);
    KvShellVertexHandleList pairs;
    KvArray<int32_t> tags;
    // The edge from b to c leaves this box at y = 3, but its beginning at y = 2.5 lies inside, so
    // it is listed.
    ASSERT_EQ(s.lattice.MakeEdgePieceListByBoundingBox(pairs, tags, KvVec3(2, 2, 2), KvVec3(5, 3, 3)), 1);
    ASSERT_EQ(tags.GetN(), 2);
    ASSERT_EQ(pairs.GetN(), 4);
    // The pair given first keeps its tag and direction; the reversed repeat with tag 12 leaves no
    // trace. Entry k of tags belongs to pairs[2k] and pairs[2k + 1].
    EXPECT_EQ(tags[0], 11);
    EXPECT_EQ(pairs[0], a);
    EXPECT_EQ(pairs[1], b);
    EXPECT_EQ(tags[1], 13);
    // A box without edge pieces is still a success, and it empties the results of the previous
    // query.
    ASSERT_EQ(s.lattice.MakeEdgePieceListByBoundingBox(pairs, tags, KvVec3(7, 7, 7), KvVec3(8, 8, 8)), 1);
    EXPECT_EQ(tags.GetN(), 0);
}

TEST(ShellLatticeCandidates, PolygonPiercedByANeighboursEdge) {
    // The intersection check has to work without the table too, unlike the candidate list asked
    // for by polygon.
    for (bool table : {true, false}) {
        SCOPED_TRACE(table ? "with the table" : "without the table");
        KvShell shell;
        const KvShellPolygonHandle flat =
            AddTriangle(shell, KvVec3(1, 1, 1), KvVec3(3, 1, 1), KvVec3(1, 3, 1));
        // Standing up through the middle of the flat one, sharing no vertex.
        const KvShellPolygonHandle standing =
            AddTriangle(shell, KvVec3(1.5, 1.5, 0.5), KvVec3(1.6, 1.5, 1.5), KvVec3(1.5, 1.6, 1.5));
        // Two triangles sharing an edge and otherwise apart.
        const KvShellVertexHandle v[4] = {shell.AddVertex(KvVec3(6, 6, 6)), shell.AddVertex(KvVec3(8, 6, 6)),
                                          shell.AddVertex(KvVec3(7, 8, 6)), shell.AddVertex(KvVec3(7, 4, 7))};
        // up and down run along the edge v[0]–v[1] in opposite directions, as neighbours in a
        // consistently oriented shell do.
        const KvShellPolygonHandle up = kvtest::AddPolygon(shell, {v[0], v[1], v[2]});
        const KvShellPolygonHandle down = kvtest::AddPolygon(shell, {v[1], v[0], v[3]});
        KvShellLattice lattice(16);
        lattice.DisableInsideOutsideInfo();
        if (!table) lattice.DisablePolygonToCellTable();
        {
            StdoutCapture out;
            ASSERT_EQ(lattice.SetDomain(&shell, KvVec3(0, 0, 0), KvVec3(10, 10, 10), 10, 10, 10), 1);
        }
        // An edge of the standing triangle pierces the flat one; no edge of
        // the flat one passes through the standing one.
        EXPECT_EQ(lattice.CheckPolygonIntersection(flat), 1);
        // The check is one-sided. An edge of standing crosses z = 1 at (1.55, 1.5), well inside
        // flat, whereas flat's edges run along its rim and pass standing by.
        EXPECT_EQ(lattice.CheckPolygonIntersection(standing), 0);
        // Touching along a shared edge does not count as piercing, from either side.
        EXPECT_EQ(lattice.CheckPolygonIntersection(up), 0);
        EXPECT_EQ(lattice.CheckPolygonIntersection(down), 0);
    }
}

}  // namespace

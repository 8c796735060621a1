// Building the shell lattice, its side marks and the inside/outside test,
// and taking polygons out again.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <tuple>

#include "shelltools/lattice/shell_lattice.h"
#include "tests/shelltools/lattice_fixtures.h"
#include "tests/shelltools/query_fixtures.h"

namespace {

using kvtest::StdoutCapture;

// Lets a failed comparison print a word instead of a bare enum number. KVUNKNOWNSIDE falls to the
// default.
const char* SideName(KvSide s) {
    switch (s) {
        case KVINSIDE:
            return "inside";
        case KVOUTSIDE:
            return "outside";
        case KVBOUNDARY:
            return "boundary";
        default:
            return "unknown";
    }
}

// The side a block over [0,1]^3 must get: faces of the cube never lie on
// the cell faces of the lattices used here.
KvSide AnalyticSide(const KvVec3& lo, const KvVec3& hi) {
    // A block is inside only if all three axes are strictly within the cube, but one separated
    // axis is enough to put it outside. With cells of 0.2 from -0.5, block (2, 2, 2) spans -0.1 to
    // 0.1 and is boundary, while (1, 1, 1) spans -0.3 to -0.1 and is outside.
    bool inside = true, apart = false;
    for (int a = 0; a < 3; ++a) {
        inside = inside && lo[a] > 0 && hi[a] < 1;
        apart = apart || hi[a] < 0 || lo[a] > 1;
    }
    return inside ? KVINSIDE : (apart ? KVOUTSIDE : KVBOUNDARY);
}

struct Tolerance {
    // Initialised before the constructor body changes the global, so it holds the old value. The
    // destructor puts that back even when a failed ASSERT leaves the test early, so later tests do
    // not run with this tolerance.
    double saved = KvTolerance;
    explicit Tolerance(double t) { KvTolerance = t; }
    ~Tolerance() { KvTolerance = saved; }
};

TEST(ShellLatticeDomain, CountsFromATotal) {
    struct Case {
        const char* name;
        KvVec3 lo, hi;
        int64_t total;
        bool flatZ;
    };
    const Case cases[] = {
        {"cube, one cell", {0, 0, 0}, {1, 1, 1}, 1, false},
        {"cube", {0, 0, 0}, {1, 1, 1}, 1000, false},
        {"20 mm cube in metres", {0, 0, 0}, {0.02, 0.02, 0.02}, 1000, false},
        {"long bar", {0, 0, 0}, {10, 1, 1}, 1000, false},
        {"sheet in z = 0", {0, 0, 0}, {4, 1, 0}, 400, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvShell shell;
        if (c.flatZ) {
            kvtest::AddTriangle(shell, c.lo, KvVec3(c.hi.x, c.lo.y, 0), c.hi);
            kvtest::AddTriangle(shell, c.lo, c.hi, KvVec3(c.lo.x, c.hi.y, 0));
        } else {
            kvtest::AddBox(shell, c.lo, c.hi);
        }
        KvShellLattice lattice(16);
        {
            // The capture lives only in this inner scope, so printing is back to normal before the
            // checks.
            StdoutCapture out;
            ASSERT_EQ(lattice.SetDomain(&shell, c.total), 1);
        }
        const int64_t cells = lattice.nx * lattice.ny * lattice.nz;
        // About the asked number, never fewer than one per axis.
        EXPECT_GE(lattice.nx, 1);
        EXPECT_GE(lattice.ny, 1);
        EXPECT_GE(lattice.nz, 1);
        // Whole cells rarely multiply to the exact total, so anything from half of it up to the
        // total passes: 500 to 1000 cells for a total of 1000. A total of 1 must give exactly one
        // cell.
        EXPECT_LE(cells, c.total);
        EXPECT_GE(cells * 2, c.total);
        EXPECT_EQ(lattice.allZZero, c.flatZ ? 1 : 0);
        EXPECT_EQ(lattice.allXZero, 0);
        if (c.flatZ) {
            EXPECT_EQ(lattice.nz, 1);
        }
        // A margin of 2 % of the largest extent on every side.
        const double m = 0.02 * (c.hi.x - c.lo.x);
        // In every case x is the longest extent, or ties for it, so it sets the margin for the
        // thin axes too. The long bar gets 0.2 on each side: min.x is -0.2 and max.z is 1.2.
        EXPECT_NEAR(lattice.min.x, c.lo.x - m, 1e-12);
        EXPECT_NEAR(lattice.max.z, c.hi.z + m, 1e-12);
        // A sheet encloses no volume, and a single cell leaves the side test no block of known
        // side to work from, so neither can answer.
        if (!c.flatZ && c.total > 1) {
            EXPECT_EQ(lattice.CheckInsideSolid((c.lo + c.hi) * 0.5), KVINSIDE);
        }
    }
    // A needle: its thin axes get one cell each and the length shares the
    // whole count, never many times the count asked for.
    {
        KvShell needle;
        kvtest::AddBox(needle, KvVec3(0, 0, 0), KvVec3(1e6, 1, 1));
        KvShellLattice lattice(16);
        StdoutCapture out;
        ASSERT_EQ(lattice.SetDomain(&needle, 1000), 1);
        // A margin of 2 % of the length is 20000 per side, far more than the width of 1. One cell
        // across therefore shows that the counts follow the shell's own extents, not the widened
        // box.
        EXPECT_EQ(std::make_tuple(lattice.nx, lattice.ny, lattice.nz), std::make_tuple(1000, 1, 1));
    }
    // A shell of no extent gets one cell.
    KvShell point;
    kvtest::AddTriangle(point, KvVec3(1, 1, 1), KvVec3(1, 1, 1), KvVec3(1, 1, 1));
    KvShellLattice lattice(16);
    // Must come before SetDomain, which works out the sides. Three coincident corners enclose
    // nothing.
    lattice.DisableInsideOutsideInfo();
    StdoutCapture out;
    lattice.SetDomain(&point, 5000);
    EXPECT_EQ(std::make_tuple(lattice.nx, lattice.ny, lattice.nz), std::make_tuple(1, 1, 1));
}

TEST(ShellLatticeDomain, SmallPartInLargeUnitsIsStillDivided) {
    // 0.01 by 0.01 by 0.01 has a volume below the tolerance, yet every axis
    // is far longer than it.
    Tolerance tol(1e-5);
    KvShell shell;
    kvtest::AddBox(shell, KvVec3(0, 0, 0), KvVec3(0.01, 0.01, 0.01));
    KvShellLattice lattice(16);
    StdoutCapture out;
    ASSERT_EQ(lattice.SetDomain(&shell, 1000), 1);
    // The volume is 1e-6 against a tolerance of 1e-5, while each side is 1000 times the tolerance.
    // Judging by volume would leave the cube undivided.
    EXPECT_GT(lattice.nx, 1);
    EXPECT_GT(lattice.ny, 1);
    EXPECT_GT(lattice.nz, 1);
    EXPECT_EQ(lattice.CheckInsideSolid(KvVec3(0.005, 0.005, 0.005)), KVINSIDE);
    // This point is 0.0001 beyond the face but within the margin of 0.0002, so it still lies in
    // the lattice and cannot be dismissed by the lattice box alone.
    EXPECT_EQ(lattice.CheckInsideSolid(KvVec3(0.0101, 0.005, 0.005)), KVOUTSIDE);
}

TEST(ShellLatticeDomain, BoxOfTheShellItselfLosesItsUpperVertices) {
    KvShell cube;
    kvtest::MakeUnitCube(cube);
    {
        KvShellLattice lattice(16);
        StdoutCapture out;
        // The box ends exactly on the cube's upper faces and is half-open. Seven of the eight
        // vertices have a coordinate equal to 1 and so belong to no cell, which makes the call
        // fail.
        EXPECT_EQ(lattice.SetDomain(&cube, KvVec3(0, 0, 0), KvVec3(1, 1, 1), 4, 4, 4), 0);
        EXPECT_NE(out.Take().find("KvShellLattice::SetDomain()\n  Cannot add vertex\nBbx "), std::string::npos);
    }
    // A sub-lattice skips them, also over part of the shell.
    KvShellLattice part(16);
    // Has to be set before SetDomain, which otherwise treats a vertex outside the box as an error.
    part.SetIsSubLattice(1);
    StdoutCapture out;
    ASSERT_EQ(part.SetDomain(&cube, KvVec3(0, 0, 0), KvVec3(0.5, 1, 1), 4, 4, 4), 1);
    int64_t vertices = 0;
    for (int64_t i = 0; i < part.GetNumBlock(); ++i) vertices += part.blocks[i].vtxList.GetN();
    EXPECT_EQ(vertices, 1);  // only (0, 0, 0) lies in the half-open box
    // A full lattice calls points beyond its box outside. A sub-lattice covers only part of the
    // shell, so it cannot know.
    EXPECT_EQ(part.CheckInsideSolid(KvVec3(0.75, 0.5, 0.5)), KVUNKNOWNSIDE) << "beyond a sub-lattice";
}

TEST(ShellLatticeDomain, PlanarShellHasOneCellAcross) {
    KvShell sheet;
    kvtest::AddTriangle(sheet, KvVec3(0, 5, 0), KvVec3(3, 5, 0), KvVec3(3, 5, 2));
    kvtest::AddTriangle(sheet, KvVec3(0, 5, 0), KvVec3(3, 5, 2), KvVec3(0, 5, 2));
    KvShellLattice lattice(16);
    {
        StdoutCapture out;
        ASSERT_EQ(lattice.SetDomainForPlanarShell(&sheet, 600), 1);
    }
    EXPECT_EQ(lattice.ny, 1);
    // A sheet of 3 by 2 shared among 600 square cells gives cells of about 0.1, or roughly 30 by
    // 20. The bounds are loose because the margin and rounding shift these counts.
    EXPECT_GT(lattice.nx, 20);
    EXPECT_GT(lattice.nz, 10);
    // The box needs some thickness around the sheet: in a half-open box of no height no vertex
    // would find a cell.
    EXPECT_LT(lattice.min.y, 5);
    EXPECT_GT(lattice.max.y, 5);
    StdoutCapture out;
    EXPECT_EQ(lattice.CheckInsideSolid(KvVec3(1, 5, 1)), KVUNKNOWNSIDE);
    // The test never turns the side marks off itself, so this shows that the planar setup does.
    EXPECT_EQ(out.Take(), "KvShellLattice::CheckInsideSolid()\n  Inside/Outside information is disabled.\n");
}

TEST(ShellLatticeSides, CubeBlocksMatchTheirBoxes) {
    KvShell cube;
    kvtest::MakeUnitCube(cube);
    KvShellLattice lattice(16);
    {
        StdoutCapture out;
        // Cells are 0.2 wide, so the cube faces at 0 and 1 run through the middle of blocks 2 and
        // 7 on each axis. No face touches a cell wall, and the expected side of each block is
        // clear.
        ASSERT_EQ(lattice.SetDomain(&cube, KvVec3(-0.5, -0.5, -0.5), KvVec3(1.5, 1.5, 1.5), 10, 10, 10), 1);
    }
    // The loops include index 10 because the lattice keeps one extra layer of blocks past its last
    // cell on each axis. Those blocks are marked boundary but list no polygons.
    for (int z = 0; z <= 10; ++z)
        for (int y = 0; y <= 10; ++y)
            for (int x = 0; x <= 10; ++x) {
                KvVec3 lo, hi;
                lattice.GetCellBox(lo, hi, x, y, z);
                const KvSide expected = x == 10 || y == 10 || z == 10 ? KVBOUNDARY : AnalyticSide(lo, hi);
                const KvShellLatticeElem* b = lattice.GetBlock(x, y, z);
                EXPECT_EQ(SideName(b->side), SideName(expected)) << x << " " << y << " " << z;
                EXPECT_EQ(b->plgList.GetN() > 0, x < 10 && y < 10 && z < 10 && expected == KVBOUNDARY);
            }
    EXPECT_EQ(lattice.GetBlock(2, 2, 2)->side, KVBOUNDARY);
    EXPECT_EQ(lattice.GetBlock(1, 1, 1)->side, KVOUTSIDE);

    struct Case {
        const char* name;
        KvVec3 p;
        KvSide side;
    };
    // The points reach the different ways of answering. (2, 2, 2) is beyond the lattice, and -0.3
    // falls in blocks marked outside. 0.03 and -0.03 share block 2, which is boundary, so there
    // the mark cannot decide and the polygons must.
    const Case cases[] = {
        {"centre", {0.5, 0.5, 0.5}, KVINSIDE},
        {"far out", {2, 2, 2}, KVOUTSIDE},
        {"in an outside block", {-0.3, 0.5, 0.5}, KVOUTSIDE},
        {"on a face", {0.5, 0.5, 0}, KVBOUNDARY},
        {"on an edge", {1, 0.35, 0}, KVBOUNDARY},
        {"just inside a face", {0.03, 0.5, 0.5}, KVINSIDE},
        {"just outside a face", {-0.03, 0.5, 0.5}, KVOUTSIDE},
        {"just outside the top", {0.41, 0.37, 1.06}, KVOUTSIDE},
        {"inside by a corner", {0.02, 0.97, 0.01}, KVINSIDE},
        {"outside by a corner", {-0.02, 1.01, 0.01}, KVOUTSIDE},
    };
    for (const Case& c : cases) EXPECT_EQ(SideName(lattice.CheckInsideSolid(c.p)), SideName(c.side)) << c.name;

    // With the usual margin every block of the outer layer holds a face, and
    // points there are told apart by rays into the inside blocks alone.
    KvShellLattice tight(16);
    {
        StdoutCapture out;
        // A margin of 0.02 makes the lattice run from -0.02 to 1.02 in cells of 0.104. Blocks 0
        // and 9 then contain the faces at 0 and 1, and no block is wholly outside.
        ASSERT_EQ(tight.SetDomain(&cube, 10, 10, 10), 1);
    }
    for (int z = 0; z < 10; ++z)
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                const bool outer = x == 0 || y == 0 || z == 0 || x == 9 || y == 9 || z == 9;
                EXPECT_EQ(tight.GetBlock(x, y, z)->side, outer ? KVBOUNDARY : KVINSIDE);
            }
    // The first two points lie in boundary blocks on either side of the same face. The third is
    // past the end of the lattice and needs no ray.
    EXPECT_EQ(tight.CheckInsideSolid(KvVec3(-0.01, 0.5, 0.5)), KVOUTSIDE);
    EXPECT_EQ(tight.CheckInsideSolid(KvVec3(0.01, 0.5, 0.5)), KVINSIDE);
    EXPECT_EQ(tight.CheckInsideSolid(KvVec3(1.2, 0.5, 0.5)), KVOUTSIDE);
}

TEST(ShellLatticeSides, OneCellOfPolygonsReachesADeadEnd) {
    KvShell cube;
    kvtest::MakeUnitCube(cube);
    KvShellLattice lattice(16);
    {
        StdoutCapture out;
        ASSERT_EQ(lattice.SetDomain(&cube, 1, 1, 1), 1);
    }
    StdoutCapture out;
    // The only cell holds every polygon and is marked boundary, so there is no block of known side
    // to send a ray to. The answer must be unknown with a message, not a guess.
    EXPECT_EQ(lattice.CheckInsideSolid(KvVec3(0.5, 0.5, 0.5)), KVUNKNOWNSIDE);
    EXPECT_EQ(out.Take(),
              "KvShellLattice::SophisticatedCheckInsideSolidWhenTheCellIsMarkedAsBoundary()\n  Reached dead end!\n");
}

TEST(ShellLatticeSides, RaysThatGrazeAnEdgeAreSpoiled) {
    // No domain is set: the intersection works from the corners and the two end points it is
    // given.
    KvShellLattice lattice(16);
    int hit = 0;
    KvVec3 x;
    const KvVec3 square[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    struct Case {
        const char* name;
        KvVec3 a, b;
        int result, hit;
    };
    // The result tells whether the ray can be used, and hit whether it crosses the polygon between
    // a and b. They are separate: the ray through the edge reports a hit but returns 0, so a
    // caller must check the result before counting the hit.
    const Case cases[] = {
        {"through the middle", {0.5, 0.5, -1}, {0.5, 0.5, 1}, 1, 1},
        {"beside it", {1.5, 0.5, -1}, {1.5, 0.5, 1}, 1, 0},
        {"stopping short", {0.5, 0.5, -1}, {0.5, 0.5, -0.5}, 1, 0},
        {"behind the start", {0.5, 0.5, -1}, {0.5, 0.5, -3}, 1, 0},
        {"through an edge", {1, 0.5, -1}, {1, 0.5, 1}, 0, 1},
    };
    for (const Case& c : cases) {
        StdoutCapture out;
        EXPECT_EQ(lattice.CalculatePolygonRayIntersection(hit, x, 4, square, c.a, c.b), c.result) << c.name;
        EXPECT_EQ(hit, c.hit) << c.name;
    }
    // A polygon without a plane spoils a ray that passes near one of its edges.
    const KvVec3 sliver[3] = {{0, 0, 0}, {2, 0, 0}, {1, 0, 0}};
    // The three corners lie on one line, so they define no plane. A ray at y = 0 runs through that
    // line and is rejected with a message; one at y = 1 passes well clear, so it stays usable and
    // counts as a miss.
    StdoutCapture out;
    EXPECT_EQ(lattice.CalculatePolygonRayIntersection(hit, x, 3, sliver, KvVec3(1.5, 0, -1), KvVec3(1.5, 0, 1)), 0);
    EXPECT_EQ(out.Take(), "KvShellLattice::CalculatePolygonRayIntersection()\n  The ray hits a bad polygon\n");
    EXPECT_EQ(lattice.CalculatePolygonRayIntersection(hit, x, 3, sliver, KvVec3(1.5, 1, -1), KvVec3(1.5, 1, 1)), 1);
    EXPECT_EQ(hit, 0);
}

// A row of three unit cells with a triangle across all of them.
struct Row {
    // The shell is declared before the lattice built on it, so the lattice is destroyed first.
    KvShell shell;
    KvShellLattice lattice{16};
    KvShellPolygonHandle across = nullptr;
    KvShellPolygonHandle first = nullptr;
    KvShellPolygonHandle second = nullptr;
    explicit Row(bool table = true) {
        // Its x range of 0.2 to 2.8 enters cells 0, 1 and 2. The two small triangles stay within
        // cell 0, so that cell lists three polygons and the others one each.
        across = kvtest::AddTriangle(shell, KvVec3(0.2, 0.3, 0.5), KvVec3(2.8, 0.3, 0.5), KvVec3(1.5, 0.7, 0.5));
        first = kvtest::AddTriangle(shell, KvVec3(0.1, 0.1, 0.1), KvVec3(0.3, 0.1, 0.1), KvVec3(0.1, 0.3, 0.1));
        second = kvtest::AddTriangle(shell, KvVec3(0.1, 0.1, 0.9), KvVec3(0.3, 0.1, 0.9), KvVec3(0.1, 0.3, 0.9));
        // Loose triangles enclose nothing, so there are no sides to find. This switch and the
        // table switch must be set before SetDomain fills the blocks.
        lattice.DisableInsideOutsideInfo();
        if (!table) lattice.DisablePolygonToCellTable();
        StdoutCapture out;
        // EXPECT is used because ASSERT returns from the function, which a constructor does not
        // allow.
        EXPECT_EQ(lattice.SetDomain(&shell, KvVec3(0, 0, 0), KvVec3(3, 1, 1), 3, 1, 1), 1);
    }
};

TEST(ShellLatticeEditing, PolygonsAreEnteredWhereTheyTouch) {
    // A right triangle over a 4 x 4 grid: its box covers every column, its
    // long edge x + y = 4.3 keeps it out of three of them.
    KvShell shell;
    const KvShellPolygonHandle t =
        kvtest::AddTriangle(shell, KvVec3(0.5, 0.5, 0.5), KvVec3(3.8, 0.5, 0.5), KvVec3(0.5, 3.8, 0.5));
    KvShellLattice lattice(16);
    lattice.DisableInsideOutsideInfo();
    {
        StdoutCapture out;
        ASSERT_EQ(lattice.SetDomain(&shell, KvVec3(0, 0, 0), KvVec3(4, 4, 1), 4, 4, 1), 1);
    }
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const KvShellLatticeElem* b = lattice.GetBlock(x, y, 0);
            // The corner of block (x, y) nearest to the right angle is (x, y) itself, so the block
            // can reach the triangle only if x + y is below 4.3. That drops (2, 3), (3, 2) and (3,
            // 3) and leaves 16 - 3 = 13 blocks, the count checked below.
            const bool touched = x + y <= 4;
            EXPECT_EQ(b->plgList.GetN(), touched ? 1 : 0) << x << " " << y;
            // With the side marks turned off, untouched blocks stay unknown, yet blocks that hold
            // a polygon are still marked boundary.
            EXPECT_EQ(b->side, touched ? KVBOUNDARY : KVUNKNOWNSIDE) << x << " " << y;
        }
    KvArray<KvShellLatticeCellRef> cells;
    ASSERT_EQ(lattice.GetCellListOfPolygon(cells, t), 1);
    EXPECT_EQ(cells.GetN(), 13);
    // The vertices are listed in their cells.
    EXPECT_EQ(lattice.GetBlock(0, 0, 0)->vtxList.GetN(), 1);
    EXPECT_EQ(lattice.GetBlock(3, 0, 0)->vtxList.GetN(), 1);
    EXPECT_EQ(lattice.GetBlock(0, 3, 0)->vtxList.GetN(), 1);
}

TEST(ShellLatticeEditing, DeletedPolygonsLeaveEveryBlock) {
    Row row;
    KvArray<KvShellLatticeCellRef> cells;
    ASSERT_EQ(row.lattice.GetCellListOfPolygon(cells, row.across), 1);
    ASSERT_EQ(cells.GetN(), 3);
    EXPECT_EQ(row.lattice.GetBlock(0, 0, 0)->plgList.GetN(), 3);

    // This takes the polygon out of the lattice only. The shell keeps it, so the handle can still
    // be used in the lookups that follow.
    ASSERT_EQ(row.lattice.DeletePolygon(row.across), 1);
    for (int x = 0; x < 3; ++x) {
        const KvShellLatticeElem* b = row.lattice.GetBlock(x, 0, 0);
        for (const KvShellPolygonHandle p : b->plgList) EXPECT_NE(p, row.across);
        EXPECT_EQ(b->side, KVBOUNDARY) << "until the block is fixed";
    }
    // The table entries must go together with the block entries, and a failed lookup must empty
    // the caller's array, which still held three cells.
    EXPECT_EQ(row.lattice.GetCellListOfPolygon(cells, row.across), 0);
    EXPECT_EQ(cells.GetN(), 0);
    // Blocks 1 and 2 held nothing else.
    ASSERT_EQ(row.lattice.emptiedBlockList.GetN(), 2);
    EXPECT_EQ(row.lattice.emptiedBlockList[0].x, 1);
    EXPECT_EQ(row.lattice.emptiedBlockList[1].x, 2);

    {
        StdoutCapture out;
        EXPECT_EQ(row.lattice.DeletePolygon(row.across), 0);
        EXPECT_EQ(out.Take(), "KvShellLattice::DeletePolygon()\n  Tried to delete a polygon that is not listed.\n");
    }
    // The second polygon of block 0 moved forward when the first went; its
    // recorded position is one too far and it is still found.
    ASSERT_EQ(row.lattice.DeletePolygon(row.first), 1);
    ASSERT_EQ(row.lattice.DeletePolygon(row.second), 1);
    EXPECT_EQ(row.lattice.GetBlock(0, 0, 0)->plgList.GetN(), 0);
    // Block 0 joins the list only now that its last polygon is gone. The list keeps growing until
    // the emptied blocks are fixed.
    EXPECT_EQ(row.lattice.emptiedBlockList.GetN(), 3);

    Row untabled(false);
    StdoutCapture out;
    EXPECT_EQ(untabled.lattice.DeletePolygon(untabled.across), 0);
    EXPECT_EQ(out.Take(), "KvShellLattice::DeletePolygon is unavailable because\nplgToCellTable is disabled.\n");
    // Without the table the lattice cannot tell which blocks list the polygon, so the call must
    // refuse before it changes any block.
    EXPECT_EQ(untabled.lattice.GetBlock(1, 0, 0)->plgList.GetN(), 1);
}

// The unit cube with a small closed cavity that fills block (4, 4, 4) of
// its lattice of 10^3 cells.
struct CubeWithCavity {
    // Declared before the lattice that refers to it, so it outlives the lattice.
    KvShell shell;
    std::vector<KvShellPolygonHandle> cavity;
    KvShellLattice lattice{16};
    // The constructor cannot use ASSERT, so it keeps the outcome here and each test checks it
    // before going on.
    bool built = false;
    CubeWithCavity() {
        kvtest::MakeUnitCube(shell);
        // Block 4 spans 0.3 to 0.5 on each axis, so a tetrahedron of size 0.1 from 0.34 fits
        // inside it without touching a cell wall.
        cavity = kvtest::AddTetrahedron(shell, KvVec3(0.34, 0.34, 0.34), 0.1);
        StdoutCapture out;
        built = lattice.SetDomain(&shell, KvVec3(-0.5, -0.5, -0.5), KvVec3(1.5, 1.5, 1.5), 10, 10, 10) == 1;
    }
};

TEST(ShellLatticeEditing, EmptiedBlockTakesItsNeighboursSide) {
    CubeWithCavity c;
    ASSERT_TRUE(c.built);
    KvShell& shell = c.shell;
    KvShellLattice& lattice = c.lattice;
    const auto& cavity = c.cavity;
    ASSERT_EQ(lattice.GetBlock(4, 4, 4)->side, KVBOUNDARY);
    // The neighbour must be known to be inside beforehand, as the emptied block will take its side
    // from such blocks.
    ASSERT_EQ(lattice.GetBlock(5, 4, 4)->side, KVINSIDE);
    EXPECT_EQ(lattice.CheckInsideSolid(KvVec3(0.36, 0.36, 0.36)), KVOUTSIDE) << "in the cavity";
    for (const KvShellPolygonHandle p : cavity) {
        // The lattice has to let go of the polygon while its handle is still valid, so the shell
        // deletes it second. The other order would leave block lists pointing at a deleted
        // polygon.
        ASSERT_EQ(lattice.DeletePolygon(p), 1);
        shell.DeletePolygon(p);
    }
    // All faces of the cavity shared this one block, so it is recorded once, when the last of them
    // goes.
    ASSERT_EQ(lattice.emptiedBlockList.GetN(), 1);
    EXPECT_EQ(lattice.FixIndeterminantCell(), 1);
    EXPECT_EQ(lattice.GetBlock(4, 4, 4)->side, KVINSIDE);
    EXPECT_EQ(lattice.emptiedBlockList.GetN(), 0);
    // The same point was outside while the cavity existed. With the cavity gone and the block
    // fixed, the new mark must give the opposite answer.
    EXPECT_EQ(lattice.CheckInsideSolid(KvVec3(0.36, 0.36, 0.36)), KVINSIDE);
}

// Kept planes are of the shell as it was: a polygon taken out, moved and
// entered again is tested against its new plane.
TEST(ShellLatticeEditing, MovedPolygonsAreNotTestedAgainstKeptPlanes) {
    // The cavity, moved along x inside block (4, 4, 4).
    CubeWithCavity c;
    ASSERT_TRUE(c.built);
    KvShell& shell = c.shell;
    KvShellLattice& lattice = c.lattice;
    const auto& cavity = c.cavity;
    // The planes are stored before anything moves. If taking polygons out or entering them did not
    // drop the old planes, the last two checks would still see the cavity in its first place.
    ASSERT_TRUE(lattice.MakePlaneTable());
    // The points are 0.05 apart along x, the same distance the cavity moves. Afterwards q sits in
    // the cavity exactly where p sat before, so the two answers must swap.
    const KvVec3 p(0.355, 0.36, 0.36), q(0.405, 0.36, 0.36);
    ASSERT_EQ(SideName(lattice.CheckInsideSolid(p)), SideName(KVOUTSIDE)) << "in the cavity";
    ASSERT_EQ(SideName(lattice.CheckInsideSolid(q)), SideName(KVINSIDE)) << "beside the cavity";
    // All faces come out before any corner moves, because the block lists were made for the old
    // positions. They are entered again only once every corner has its new place.
    for (const KvShellPolygonHandle h : cavity) ASSERT_EQ(lattice.DeletePolygon(h), 1);
    // Faces share corners, and a tetrahedron corner belongs to three of them. Without the set each
    // corner would move three times, by 0.15 instead of 0.05.
    std::set<KvShellVertexHandle> corners;
    for (const KvShellPolygonHandle h : cavity)
        for (const KvShellVertexHandle v : h->payload.vertexList) corners.insert(v);
    for (const KvShellVertexHandle v : corners) shell.ModifyVertexPosition(v, v->payload.position + KvVec3(0.05, 0, 0));
    for (const KvShellPolygonHandle h : cavity) ASSERT_EQ(lattice.AddPolygon(h), 1);
    EXPECT_EQ(SideName(lattice.CheckInsideSolid(p)), SideName(KVINSIDE)) << "the cavity moved away";
    EXPECT_EQ(SideName(lattice.CheckInsideSolid(q)), SideName(KVOUTSIDE)) << "in the moved cavity";
}

TEST(ShellLatticeEditing, EdgePiecesFollowTheirSegment) {
    Row row;
    const KvShellVertexHandle a = row.shell.AddVertex(KvVec3(0.5, 0.5, 0.5));
    const KvShellVertexHandle b = row.shell.AddVertex(KvVec3(1.5, 0.5, 0.5));
    // The segment from x = 0.5 to 1.5 crosses the wall at x = 1, so it must be listed in cells 0
    // and 1. The tag has to come back as it was given.
    ASSERT_EQ(row.lattice.AddEdgePiece(a, b, 7), 1);
    EXPECT_EQ(row.lattice.GetBlock(0, 0, 0)->edgePieceList.GetN(), 1);
    EXPECT_EQ(row.lattice.GetBlock(1, 0, 0)->edgePieceList.GetN(), 1);
    EXPECT_EQ(row.lattice.GetBlock(1, 0, 0)->edgePieceList[0].tag, 7);
}

// Threads only find where the polygons go: every block must list the same
// polygons with the same boxes in the same order, and the table must hold
// the same places, as when one thread built it.
struct BuiltWith {
    KvShellLattice lattice{16};
    BuiltWith(KvShell& shell, int threads, int64_t cells, int64_t maxBucket) {
        // Thread count, side marks and table sizing are all read while SetDomain builds, so they
        // have to be set before it.
        lattice.buildThreads = threads;
        lattice.DisableInsideOutsideInfo();
        // A maxBucket of 0 leaves the table to its own sizing.
        if (maxBucket > 0) lattice.EnableAutoResizingPolygonToCellTable(1, maxBucket);
        StdoutCapture out;
        EXPECT_EQ(lattice.SetDomain(&shell, cells), 1);
    }
};

// An ASSERT that fails here ends only this helper, and the calling loop goes on with its next
// thread count.
void ExpectSameLattice(KvShell& shell, const KvShellLattice& a, const KvShellLattice& b) {
    ASSERT_EQ(a.GetNumBlock(), b.GetNumBlock());
    int64_t listed = 0;
    // The bounds are inclusive so that the extra layer of blocks past the last cell is compared as
    // well.
    for (int64_t z = 0; z <= a.nz; ++z)
        for (int64_t y = 0; y <= a.ny; ++y)
            for (int64_t x = 0; x <= a.nx; ++x) {
                const KvShellLatticeElem *p = a.GetBlock(x, y, z), *q = b.GetBlock(x, y, z);
                ASSERT_EQ(p->side, q->side) << x << " " << y << " " << z;
                ASSERT_EQ(p->plgList.GetN(), q->plgList.GetN()) << x << " " << y << " " << z;
                ASSERT_EQ(p->vtxList.GetN(), q->vtxList.GetN());
                for (int32_t i = 0; i < p->plgList.GetN(); ++i) {
                    // Order matters and not just membership, since the table records each
                    // polygon's position in its block list.
                    ASSERT_EQ(p->plgList[i], q->plgList[i]) << x << " " << y << " " << z << " #" << i;
                    // Comparing bytes demands exactly the same numbers, with no tolerance for
                    // rounding that depends on the thread count.
                    ASSERT_EQ(std::memcmp(&p->plgBoxList[i], &q->plgBoxList[i], sizeof(KvShellLatticePolygonBox)), 0);
                }
                listed += p->plgList.GetN();
            }
    // If each polygon lay in one block, the sum would equal the polygon count, and the test would
    // say nothing about polygons entered several times.
    EXPECT_GT(listed, shell.GetNumPolygon());  // some polygons lie in several blocks
    // The table holds one entry for each listing of a polygon in a block, so a lost or doubled
    // entry shows up here.
    EXPECT_EQ(a.plgToCellTable.nElement, listed);
    EXPECT_EQ(b.plgToCellTable.nElement, listed);
    // An equal bucket count shows that a table that grew while filling ended at the same size in
    // both builds.
    EXPECT_EQ(a.plgToCellTable.nBucket, b.plgToCellTable.nBucket);
    KvArray<KvShellLatticeCellRef> ra, rb;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        ASSERT_EQ(a.GetCellListOfPolygon(ra, p), 1);
        ASSERT_EQ(b.GetCellListOfPolygon(rb, p), 1);
        ASSERT_EQ(ra.GetN(), rb.GetN());
        for (int64_t i = 0; i < ra.GetN(); ++i) {
            // The references are compared in the order they are returned, so entries must also
            // have gone into the table in the same order.
            EXPECT_EQ(std::tie(ra[i].x, ra[i].y, ra[i].z, ra[i].plgIdx),
                      std::tie(rb[i].x, rb[i].y, rb[i].z, rb[i].plgIdx));
        }
    }
}

TEST(ShellLatticeBuild, ThreadsBuildTheSameLattice) {
    struct Case {
        const char* name;
        int level;         // icosphere subdivisions
        int64_t cells;     // lattice cells
        int64_t maxBucket; // 0: the table's own sizing
    };
    // Splitting each triangle into four makes 20 * 4^level of them: 81920 at level 6, 320 at level
    // 2 and 20 at level 0. The last is fewer than the 64 threads tried below, so some threads get
    // no polygon.
    const Case cases[] = {
        // More polygons than one batch of the threaded build.
        {"many small polygons", 6, 20000, 0},
        // Large triangles over many blocks each: the table must grow while
        // it fills, which the threads leave to one thread.
        {"table that grows", 2, 30000, 1 << 20},
        {"more threads than polygons", 0, 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvShell shell;
        kvtest::AddIcosphere(shell, c.level);
        // The lattice built by one thread is the reference for all thread counts of the case.
        BuiltWith one(shell, 1, c.cells, c.maxBucket);
        // 7 divides none of the polygon counts evenly, so the threads get unequal shares.
        for (int threads : {2, 7, 64}) {
            SCOPED_TRACE(threads);
            BuiltWith many(shell, threads, c.cells, c.maxBucket);
            ExpectSameLattice(shell, one.lattice, many.lattice);
        }
    }
}

}  // namespace

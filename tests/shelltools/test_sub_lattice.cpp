// The sub-lattice over the region where polygons crowd.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/polygon_collision.h"
#include "shelltools/lattice/shell_lattice.h"
#include "tests/shelltools/lattice_fixtures.h"

namespace {

using kvtest::AddTriangle;
using kvtest::StdoutCapture;

// A closed plate [0,100] x [0,100] x [0,10] whose top carries a patch of
// 2n^2 small triangles over [45,55]^2; the rest of every face is two
// triangles a rectangle.
void AddPlate(KvShell& shell, int n) {
    // Splits a, b, c, d along the diagonal a-c. The corners must run counterclockwise as seen from
    // outside the plate, so that both triangles face outward; every call below keeps to this.
    auto rectangle = [&](const KvVec3& a, const KvVec3& b, const KvVec3& c, const KvVec3& d) {
        AddTriangle(shell, a, b, c);
        AddTriangle(shell, a, c, d);
    };
    auto top = [&](double x0, double y0, double x1, double y1) {
        rectangle(KvVec3(x0, y0, 10), KvVec3(x1, y0, 10), KvVec3(x1, y1, 10), KvVec3(x0, y1, 10));
    };
    // With n = 30 the squares have side 1/3 and the patch holds 1800 triangles, against 18 on the
    // rest of the plate: about 99 % of the polygons over 1 % of the top.
    const double h = 10.0 / n;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) top(45 + i * h, 45 + j * h, 45 + (i + 1) * h, 45 + (j + 1) * h);
    // Four strips frame the patch, two over the full depth and two short ones between them. With
    // the patch they cover the top once; a gap or an overlap would spoil the closed surface the
    // inside test needs.
    top(0, 0, 45, 100);
    top(55, 0, 100, 100);
    top(45, 0, 55, 45);
    top(45, 55, 55, 100);
    rectangle(KvVec3(0, 0, 0), KvVec3(0, 100, 0), KvVec3(100, 100, 0), KvVec3(100, 0, 0));
    rectangle(KvVec3(0, 0, 0), KvVec3(100, 0, 0), KvVec3(100, 0, 10), KvVec3(0, 0, 10));
    rectangle(KvVec3(0, 100, 0), KvVec3(0, 100, 10), KvVec3(100, 100, 10), KvVec3(100, 100, 0));
    rectangle(KvVec3(0, 0, 0), KvVec3(0, 0, 10), KvVec3(0, 100, 10), KvVec3(0, 100, 0));
    rectangle(KvVec3(100, 0, 0), KvVec3(100, 100, 0), KvVec3(100, 100, 10), KvVec3(100, 0, 10));
}

// The plate in two lattices of the same cells, one with a sub-lattice.
struct Plates {
    // Stands before the lattices, which are given its address, so that it is destroyed after them.
    KvShell shell;
    KvShellLattice plain{256};
    KvShellLattice refined{256};
    int made = 0;
    std::string console;
    explicit Plates(bool pierced) {
        AddPlate(shell, 30);
        // The triangle runs from z = 9.5 to 10.5 and so cuts the top at z = 10, within the patch
        // square that starts at (50, 50). It must be added before SetDomain for the lattices to
        // take it in, and it goes in last so that a test can find it from the end of the shell.
        if (pierced)
            AddTriangle(shell, KvVec3(50.05, 50.05, 9.5), KvVec3(50.1, 50.05, 10.5), KvVec3(50.05, 50.1, 10.5));
        StdoutCapture out;
        // EXPECT and not ASSERT, because ASSERT returns from the function and cannot stand in a
        // constructor. The tests assert on made before they go on.
        EXPECT_EQ(plain.SetDomain(&shell, 20000), 1);
        EXPECT_EQ(refined.SetDomain(&shell, 20000), 1);
        made = refined.MakeSubLattice(20000);
        console = out.Take();
    }
};

// Brute-force reference for the candidate lists: tests every polygon of the shell against the box
// lo-hi without using a lattice. Passing nullptr starts the walk, and a null handle ends it.
std::set<KvShellPolygonHandle> Touching(const KvShell& shell, const KvVec3& lo, const KvVec3& hi) {
    std::set<KvShellPolygonHandle> touching;
    KvArray<KvVec3, 16> corners;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        shell.GetPolygonVertexPositions(corners, p);
        KvCollisionOfPolygon c;
        c.SetPolygon1(static_cast<int>(corners.GetN()), corners.GetArray());
        if (c.CheckIntersectionBetweenPolygon1AndBlock(lo, hi)) touching.insert(p);
    }
    return touching;
}

TEST(SubLattice, DensePatchOfAPlateGetsItsOwnLattice) {
    Plates plates(false);
    ASSERT_EQ(plates.made, 1);
    // Only the form of the report is checked, not its percentages, which depend on how the cells
    // fall around the patch.
    EXPECT_THAT(plates.console, ::testing::ContainsRegex(
                                    "\n[0-9]+% of polygons are concentrated in [0-9]+% of the bounding volume\\.\n"));
    const KvShellLattice* sub = plates.refined.subLattice;
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->isSubLattice, 1);
    // About the parent's cell count over a box around the patch.
    EXPECT_GT(sub->nx * sub->ny * sub->nz, 10000);
    // The box must be much narrower than the plate's 100 and still reach over the patch, which
    // spans 45 to 55.
    EXPECT_LT(sub->max.x - sub->min.x, 20);
    EXPECT_LE(sub->min.x, 45);
    EXPECT_GE(sub->max.y, 55);
    KvVec3 lo, hi;
    // The range counts cells of the parent. Turned back into a box it must equal the sub-lattice's
    // box exactly, so the border between the two lies on parent cell faces.
    plates.refined.GetRangeBox(lo, hi, plates.refined.subLatticeRange);
    EXPECT_EQ(lo, sub->min);
    EXPECT_EQ(hi, sub->max);

    // The same sides with and without it.
    std::mt19937 random(7);
    // The fixed seed lets a failing point come up again on the next run.
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 4000; ++i) {
        // Odd i draws from the whole plate with a margin of 2 on each side; even i stays around
        // the patch, half of it above the top, so that many rays start in or near the sub-lattice.
        const KvVec3 p = i % 2 ? KvVec3(-2 + 104 * unit(random), -2 + 104 * unit(random), -2 + 14 * unit(random))
                               : KvVec3(43 + 14 * unit(random), 43 + 14 * unit(random), 8 + 4 * unit(random));
        const bool inPlate = p.x > 0 && p.x < 100 && p.y > 0 && p.y < 100 && p.z > 0 && p.z < 10;
        const KvSide expected = inPlate ? KVINSIDE : KVOUTSIDE;
        ASSERT_EQ(plates.plain.CheckInsideSolid(p), expected) << p.Txt("%g %g %g");
        ASSERT_EQ(plates.refined.CheckInsideSolid(p), expected) << p.Txt("%g %g %g");
    }
    // Lies on the top, within one patch triangle and off its edges.
    EXPECT_EQ(plates.refined.CheckInsideSolid(KvVec3(50.2, 50.3, 10)), KVBOUNDARY);

    // Candidate lists: every polygon that touches the box, from both; fewer
    // others from the finer one.
    for (int i = 0; i < 50; ++i) {
        // The boxes stay over the patch, at most up to 54.3. One meets the top only if c.z is
        // between 9.6 and 10, about one in five; for the others Touching is empty and just the
        // sizes are compared.
        const KvVec3 c(46 + 8 * unit(random), 46 + 8 * unit(random), 9 + 2 * unit(random));
        const KvVec3 corner[2] = {c, c + KvVec3(0.3, 0.2, 0.4)};
        KvShellPolygonHandleList fromPlain, fromRefined;
        ASSERT_EQ(plates.plain.MakePossibllyCollidingPolygonList(fromPlain, 2, corner), 1);
        ASSERT_EQ(plates.refined.MakePossibllyCollidingPolygonList(fromRefined, 2, corner), 1);
        // Sets, so that a polygon listed twice counts once in the sizes compared below.
        const std::set<KvShellPolygonHandle> a(fromPlain.begin(), fromPlain.end());
        const std::set<KvShellPolygonHandle> b(fromRefined.begin(), fromRefined.end());
        for (const KvShellPolygonHandle p : Touching(plates.shell, corner[0], corner[1])) {
            EXPECT_TRUE(a.count(p));
            EXPECT_TRUE(b.count(p));
        }
        EXPECT_LE(b.size(), a.size());
    }
}

TEST(SubLattice, IntersectionAnswersDoNotDependOnIt) {
    Plates plates(true);
    ASSERT_EQ(plates.made, 1);
    std::vector<KvShellPolygonHandle> plain, refined;
    for (KvShellPolygonHandle p = plates.shell.FindNextPolygon(nullptr); p; p = plates.shell.FindNextPolygon(p)) {
        if (plates.plain.CheckPolygonIntersection(p)) plain.push_back(p);
        if (plates.refined.CheckPolygonIntersection(p)) refined.push_back(p);
    }
    // The piercing triangle and the patch triangle it pierces at least.
    EXPECT_GE(plain.size(), 2u);
    // FindPrevPolygon(nullptr) gives the last polygon, here the piercing triangle.
    EXPECT_NE(std::find(plain.begin(), plain.end(), plates.shell.FindPrevPolygon(nullptr)), plain.end());
    // Both lists were filled in one walk through the shell, so equal answers also mean equal
    // order.
    EXPECT_EQ(plain, refined);
}

TEST(SubLattice, NoDenseRegionNoSubLattice) {
    // Polygons spread evenly over the faces of a cube.
    KvShell cube;
    kvtest::AddFineCube(cube, 20);
    for (int64_t cells : {int64_t(1), int64_t(1000)}) {
        SCOPED_TRACE(cells);
        KvShellLattice lattice(16);
        KvLatticeBlockRange range;
        KvVec3 lo, hi;
        // Starting from -1 shows that the zeros expected below are written by FindDenseRegion even
        // when it finds nothing.
        int polygons = -1, volume = -1;
        std::string console;
        {
            StdoutCapture out;
            ASSERT_EQ(lattice.SetDomain(&cube, cells), 1);
            lattice.FindDenseRegion(range, lo, hi, polygons, volume);
            console = out.Take();
        }
        // Also holds if nothing was printed; what must not appear is a region of no volume.
        EXPECT_EQ(console.find("% of polygons are concentrated in 0%"), std::string::npos) << console;
        EXPECT_EQ(lattice.FindDenseRegion(range, lo, hi, polygons, volume), 0);
        EXPECT_EQ(polygons, 0);
        EXPECT_EQ(volume, 0);
        EXPECT_EQ(lattice.MakeSubLattice(cells), 0);
        EXPECT_EQ(lattice.subLattice, nullptr);
    }
}

TEST(SubLattice, DenseTestAtItsThreshold) {
    // Of 100 small triangles, k lie in cell (0, 0) of 25 cells (4 % of the
    // volume) and the others at most four to a cell: 45 % is not enough,
    // 46 % is.
    for (int k : {45, 46}) {
        SCOPED_TRACE(k);
        KvShell shell;
        // Puts triangle i into a unit cell of the 5 x 5 grid, column cell % 5 and row cell / 5.
        // Offsets run from 0.2 to at most 0.34, well within the cell, so no triangle counts for
        // two cells.
        auto tiny = [&](int cell, int i) {
            const KvVec3 at(cell % 5 + 0.2 + 0.01 * (i % 10), cell / 5 + 0.2 + 0.01 * (i / 10), 0.5);
            AddTriangle(shell, at, at + KvVec3(0.05, 0, 0), at + KvVec3(0, 0.05, 0));
        };
        for (int i = 0; i < k; ++i) tiny(0, i);
        // For k = 45 the other 55 give three triangles to each of cells 1 to 7 and two to each of
        // cells 8 to 24. The total stays 100, so k is also the percentage.
        for (int i = 0; i < 100 - k; ++i) tiny(1 + i % 24, i / 24);
        KvShellLattice lattice(16);
        // The loose triangles enclose nothing, so the inside-outside information is switched off
        // before the domain is set.
        lattice.DisableInsideOutsideInfo();
        StdoutCapture out;
        // Box and divisions are given outright, so that the cells are exact unit squares and one
        // of them is 1/25 = 4 % of the volume.
        ASSERT_EQ(lattice.SetDomain(&shell, KvVec3(0, 0, 0), KvVec3(5, 5, 1), 5, 5, 1), 1);
        KvLatticeBlockRange range;
        KvVec3 lo, hi;
        int polygons = 0, volume = 0;
        const int found = lattice.FindDenseRegion(range, lo, hi, polygons, volume);
        const std::string console = out.Take();
        // The report is printed for both k; only the return value tells whether the region is
        // dense enough.
        EXPECT_NE(console.find("Range (0 0 0)-(0 0 0)\n" + std::to_string(k) +
                               "% of polygons are concentrated in 4% of the bounding volume.\n"),
                  std::string::npos)
            << console;
        EXPECT_EQ(found, k == 46 ? 1 : 0);
        if (found) {
            EXPECT_EQ(polygons, 46);
            EXPECT_EQ(volume, 4);
            EXPECT_EQ(lo, KvVec3(0, 0, 0));
            EXPECT_EQ(hi, KvVec3(1, 1, 1));
        }
    }
}

}  // namespace

// The plate with a hole cut through its patch, a triangle whose corners two
// share and a polygon of twelve corners inside: the rays of the inside test
// meet polygons of every kind, in the sub-lattice and out of it.
TEST(SubLattice, KeptPlanesGiveTheSameSides) {
    KvShell shell;
    AddPlate(shell, 30);
    // The first two corners coincide, so the area is zero and the corners define no plane. This
    // one lies just under the patch, the next far from it.
    AddTriangle(shell, KvVec3(50.2, 50.2, 9.8), KvVec3(50.2, 50.2, 9.8), KvVec3(50.6, 50.9, 9.7));
    AddTriangle(shell, KvVec3(30, 30, 5), KvVec3(30, 30, 5), KvVec3(31, 32, 5.5));
    std::vector<KvShellVertexHandle> ring;
    for (int k = 0; k < 12; ++k)
        ring.push_back(shell.AddVertex(KvVec3(70 + 4 * std::cos(k * M_PI / 6), 60 + 4 * std::sin(k * M_PI / 6), 4)));
    shell.AddPolygon(static_cast<int64_t>(ring.size()), ring.data());
    KvShellLattice fitted(256), kept(256);
    {
        StdoutCapture out;
        for (KvShellLattice* l : {&fitted, &kept}) {
            ASSERT_EQ(l->SetDomain(&shell, 20000), 1);
            ASSERT_EQ(l->MakeSubLattice(20000), 1);
        }
    }
    // Made after the sub-lattice, so the table must also reach one that already exists. This call
    // is the only difference between kept and fitted.
    ASSERT_TRUE(kept.MakePlaneTable());
    ASSERT_NE(kept.subLattice, nullptr);
    EXPECT_EQ(kept.subLattice->planeTable, kept.planeTable) << "the sub-lattice reads the same planes";

    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<KvVec3> points;
    for (int i = 0; i < 4000; ++i)
        points.push_back(i % 2 ? KvVec3(-2 + 104 * unit(random), -2 + 104 * unit(random), -2 + 14 * unit(random))
                               : KvVec3(43 + 14 * unit(random), 43 + 14 * unit(random), 8 + 4 * unit(random)));
    std::vector<KvSide> a, b;
    std::string printedA, printedB;
    {
        StdoutCapture out;
        // Both lattices get the same points in the same order, each under its own capture, so the
        // printed texts can be compared as well as the sides.
        for (const KvVec3& p : points) a.push_back(fitted.CheckInsideSolid(p));
        printedA = out.Take();
    }
    {
        StdoutCapture out;
        for (const KvVec3& p : points) b.push_back(kept.CheckInsideSolid(p));
        printedB = out.Take();
    }
    EXPECT_EQ(printedA, printedB);
    int inside = 0, outside = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        ASSERT_EQ(a[i], b[i]) << points[i].Txt("%g %g %g");
        inside += a[i] == KVINSIDE;
        outside += a[i] == KVOUTSIDE;
    }
    // Agreement would mean little if nearly all points had one answer. The mix of points should
    // give roughly 2300 inside and 1700 outside.
    EXPECT_GT(inside, 500);
    EXPECT_GT(outside, 500);
}

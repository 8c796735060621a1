// Orientation repair: seeded by rays on closed shells, or by stored normals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "foundation/random.h"
#include "shell/search_table.h"
#include "shell/shell.h"
#include "shell_fixtures.h"

using kvtest::AddPolygon;
using kvtest::AddVertices;
using kvtest::StdoutCapture;

namespace {

// Icosahedron of circumradius 1 centred at c, faces counter-clockwise from outside.
void MakeIcosahedron(KvShell& shell, const KvVec3& c = KvVec3()) {
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    // Each row below has one 0, one 1 and one t apart from signs, so its length is sqrt(1 + t *
    // t), about 1.902. Scaling by s puts all twelve vertices at distance 1 from c.
    const double s = 1.0 / std::sqrt(1.0 + t * t);
    const double p[12][3] = {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                             {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
    std::vector<KvShellVertexHandle> v;
    for (const auto& q : p) v.push_back(shell.AddVertex(c + KvVec3(q[0] * s, q[1] * s, q[2] * s)));
    const int f[20][3] = {{0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                          {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                          {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    for (const auto& q : f) AddPolygon(shell, {v[q[0]], v[q[1]], v[q[2]]});
}

double IcosahedronVolume() {
    // The edge a is about 1.0515, which gives a volume of about 2.536.
    const double a = 4.0 / std::sqrt(10.0 + 2.0 * std::sqrt(5.0));  // edge for circumradius 1
    return 5.0 / 12.0 * (3.0 + std::sqrt(5.0)) * a * a * a;
}

// Reverses n distinct polygons chosen by the fixed-seed generator; their handles.
std::set<KvShellPolygonHandle> FlipRandomly(KvShell& shell, int n, uint32_t seed) {
    KvRandom random(seed);
    std::set<KvShellPolygonHandle> flipped;
    // n must not exceed the number of polygons, or the loop never ends, because only distinct
    // polygons count.
    while (static_cast<int>(flipped.size()) < n) {
        const auto p = shell.GetPolygonHandleFromId(random.Next() % static_cast<int>(shell.GetNumPolygon()));
        // A polygon drawn a second time is not inserted again and so not inverted again, which
        // would undo the first flip.
        if (flipped.insert(p).second) shell.InvertPolygon(p);
    }
    return flipped;
}

// A set ignores order but also hides duplicates, so some tests check the length of the list as
// well.
std::set<KvShellPolygonHandle> AsSet(const KvArray<KvShellPolygonHandle>& list) {
    return std::set<KvShellPolygonHandle>(list.begin(), list.end());
}

// Every polygon's normal points away from the centre (all lie on a convex solid).
bool NormalsPointOutward(const KvShell& shell, const KvVec3& centre) {
    for (auto p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        KvVec3 c;
        shell.GetCenterOfPolygon(c, p);
        // This reads the stored normal, not the order of the corners, so callers check the volume
        // too. The test is written as a negated comparison so that a zero normal, or one that is
        // not a number, also fails.
        if (!(shell.GetNormalOfPolygon(p).Dot(c - centre) > 0)) return false;
    }
    return true;
}

struct Repair {
    int result;
    KvArray<KvShellPolygonHandle> flipped;
    std::string printed;
};

// The capture spans only the repair call, so printed holds nothing but the repair's own output.
// The handles in flipped belong to the shell passed in.
Repair RunClosed(KvShell& shell) {
    Repair r;
    StdoutCapture cap;
    r.result = shell.RepairPolygonOrientationAssumingClosedShell(r.flipped);
    r.printed = cap.Take();
    return r;
}

// Same as RunClosed, but the stored normals decide the direction instead of rays.
Repair RunByNormal(KvShell& shell) {
    Repair r;
    StdoutCapture cap;
    r.result = shell.RepairPolygonOrientationBasedOnNormal(r.flipped);
    r.printed = cap.Take();
    return r;
}

TEST(OrientationClosedShell, CubeWithFiveReversedTriangles) {
    for (const uint32_t seed : {1u, 7u, 99u}) {
        KvShell cube;
        kvtest::MakeUnitCube(cube);
        KvShellSearchTable table;
        // Both repairs refuse to run without an attached search table.
        cube.AttachSearchTable(&table);
        const auto reversed = FlipRandomly(cube, 5, seed);
        // Scratch words belong to the caller and come back unchanged.
        int k = 0;
        // Each polygon gets a different number, so values swapped between polygons would be
        // noticed as well as values lost.
        for (auto p = cube.FindNextPolygon(nullptr); p; p = cube.FindNextPolygon(p)) p->payload.Scratch() = 100 + k++;

        const Repair r = RunClosed(cube);
        EXPECT_EQ(r.result, 1) << seed;
        // Together with the set comparison below, a length of 5 shows that no polygon is reported
        // twice.
        EXPECT_EQ(r.flipped.GetN(), 5) << seed;
        EXPECT_EQ(AsSet(r.flipped), reversed) << seed;
        // The volume is signed, so a cube turned consistently inwards would fail here, as would
        // one with a single triangle left reversed.
        EXPECT_NEAR(cube.ComputeVolume(), 1.0, 1e-12) << seed;
        EXPECT_TRUE(NormalsPointOutward(cube, KvVec3(0.5, 0.5, 0.5))) << seed;
        k = 0;
        for (auto p = cube.FindNextPolygon(nullptr); p; p = cube.FindNextPolygon(p))
            EXPECT_EQ(p->payload.Scratch(), 100 + k++) << seed;
        EXPECT_NE(r.printed.find("[0 overlap]\n"), std::string::npos);
    }
}

TEST(OrientationClosedShell, IcosahedronWithRandomFlipsHasItsVolume) {
    KvShell shell;
    MakeIcosahedron(shell);
    KvShellSearchTable table;
    shell.AttachSearchTable(&table);
    const auto reversed = FlipRandomly(shell, 9, 3);
    // The first polygon itself reversed: the seed has to be turned as well.
    if (!reversed.count(shell.GetPolygonHandleFromId(0))) shell.InvertPolygon(shell.GetPolygonHandleFromId(0));
    // The flipped list is not compared with reversed, which lacks polygon 0 when the line above
    // had to turn it.
    const Repair r = RunClosed(shell);
    EXPECT_EQ(r.result, 1);
    EXPECT_NEAR(shell.ComputeVolume(), IcosahedronVolume(), 1e-12);
    EXPECT_TRUE(NormalsPointOutward(shell, KvVec3()));
}

TEST(OrientationClosedShell, EachSeparateSolidGetsItsOwnSeed) {
    KvShell shell;
    kvtest::MakeUnitCube(shell);
    // The icosahedron reaches no lower than x = 4 while the cube ends at x = 1. They share no
    // edge, so a direction found on one cannot spread to the other.
    MakeIcosahedron(shell, KvVec3(5, 0, 0));
    KvShellSearchTable table;
    shell.AttachSearchTable(&table);
    FlipRandomly(shell, 12, 5);
    const Repair r = RunClosed(shell);
    EXPECT_EQ(r.result, 1);
    int tries = 0, done = 0;
    const size_t at = r.printed.find("#TST=");
    // The position is used as an offset into the text on the next line, so a missing label has to
    // stop the test first.
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(r.printed.c_str() + at, "#TST=%d #DONE=%d", &tries, &done), 2);
    // Each solid needs at least one seed. More tries are allowed, since a candidate may prove
    // unusable.
    EXPECT_GE(tries, 2);
    // 12 triangles of the cube and 20 of the icosahedron.
    EXPECT_EQ(done, 32);
    EXPECT_NEAR(shell.ComputeVolume(), 1.0 + IcosahedronVolume(), 1e-12);
}

TEST(OrientationClosedShell, CoincidentTrianglesAreLeftAsTheyAre) {
    KvShell shell;
    kvtest::MakeUnitCube(shell);
    KvShellSearchTable table;
    shell.AttachSearchTable(&table);
    const auto first = shell.GetPolygonHandleFromId(0);
    const auto corners = kvtest::Corners(shell, first);
    // The twin uses the same three vertices in the same order, so each of its edges is shared by
    // more than two polygons and neighbours give no clear direction.
    const auto twin = AddPolygon(shell, {corners[0], corners[1], corners[2]});
    // Both normals start out nonzero, so the zero normals expected at the end must come from the
    // repair.
    shell.SetNormalOfPolygon(first, KvVec3(0, 0, -1));
    shell.SetNormalOfPolygon(twin, KvVec3(0, 0, -1));
    // One ordinary triangle is reversed to show that the rest of the shell is still repaired
    // around the overlapping pair.
    shell.InvertPolygon(shell.GetPolygonHandleFromId(7));
    const Repair r = RunClosed(shell);
    EXPECT_NE(r.printed.find("[2 overlap]\n"), std::string::npos);
    // Polygons set aside as overlapping do not count as uncovered, so the repair still reports
    // success.
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(AsSet(r.flipped), std::set<KvShellPolygonHandle>{shell.GetPolygonHandleFromId(7)});
    for (const auto p : {first, twin}) {
        EXPECT_EQ(shell.GetNormalOfPolygon(p), KvVec3());
        EXPECT_EQ(kvtest::Corners(shell, p), corners);
    }
}

TEST(OrientationClosedShell, UncoveredPolygonsAreReported) {
    KvShell shell;
    kvtest::MakeUnitCube(shell);
    // The three vertices are collinear and lie away from the cube, so this polygon has no area and
    // no neighbour to take a direction from.
    auto v = AddVertices(shell, {{3, 0, 0}, {4, 0, 0}, {5, 0, 0}});
    AddPolygon(shell, {v[0], v[1], v[2]});  // no normal can be had
    KvShellSearchTable table;
    shell.AttachSearchTable(&table);
    const Repair r = RunClosed(shell);
    EXPECT_EQ(r.result, 0);
    EXPECT_NE(r.printed.find("KvShell::RepairFlipDirectionAssumingClosedShell()\n"
                             "  One or more polygon could not be covered.\n"
                             "  Maybe because:\n"
                             "    (1)Shell is not closed.\n"
                             "    (2)Distorted polygon(s) exist\n"),
              std::string::npos);
    // The flat polygon adds nothing to the volume, so a value of 1 shows that the cube is still
    // oriented outwards despite the result of 0.
    EXPECT_NEAR(shell.ComputeVolume(), 1.0, 1e-12);
}

TEST(OrientationRepair, SearchTableIsRequired) {
    // Both repairs print these lines after a heading with their own name. The whole output is
    // compared, so any extra text would fail.
    const std::string lines =
        "  Search Table is required for this operation.\n"
        "  Use AttachSearchTable(KvShellSearchTable *search);\n"
        "  to attach a search table.\n";
    KvShell shell;
    kvtest::MakeUnitCube(shell);
    Repair r = RunClosed(shell);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.printed, "KvShell::RepairPolygonOrientationAssumingClosedShell()\n" + lines);
    r = RunByNormal(shell);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.printed, "KvShell::RepairPolygonOrientationBasedOnNormal()\n" + lines);
    StdoutCapture cap;
    KvArray<KvShellPolygonHandle> list;
    // The search for a single seed can also be called directly. It makes its own check for the
    // table, prints a different message and returns 0.
    const int one = shell.FindRepairFlipDirectionOfOneReliablePolygon(list, shell.FindNextPolygon(nullptr));
    EXPECT_EQ(cap.Take(),
              "KvShell::FindRepairFlipDirectionOfOneReliablePolygon()\n  This function needs search table.\n");
    EXPECT_EQ(one, 0);
}

TEST(OrientationByNormal, OrdersFollowTheStoredNormals) {
    KvShell shell;
    MakeIcosahedron(shell);
    for (auto p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        KvVec3 c;
        shell.GetCenterOfPolygon(c, p);
        // The solid is centred at the origin, so the centre of a face divided by its length is the
        // outward unit normal of that face.
        shell.SetNormalOfPolygon(p, c / c.Length());
    }
    // Vertex orders reversed, normals kept.
    std::set<KvShellPolygonHandle> reversed;
    KvRandom random(11);
    for (auto p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p))
        if (random.Next() % 2) {
            // The corner list is reversed directly, which leaves the stored normal alone, so order
            // and normal now disagree for exactly these polygons.
            p->payload.vertexList.Reverse();
            reversed.insert(p);
        }
    KvShellSearchTable table;
    shell.AttachSearchTable(&table);
    const Repair r = RunByNormal(shell);
    EXPECT_EQ(r.result, 1);
    // Only polygons whose order contradicts their normal may be turned. Those that already agree
    // must stay out of the list.
    EXPECT_EQ(AsSet(r.flipped), reversed);
    EXPECT_EQ(r.flipped.GetN(), static_cast<int64_t>(reversed.size()));
    EXPECT_NEAR(shell.ComputeVolume(), IcosahedronVolume(), 1e-12);
    EXPECT_TRUE(NormalsPointOutward(shell, KvVec3()));
}

TEST(OrientationByNormal, PolygonsWithoutNormalsFollowTheirNeighboursOrTheirOwnOrder) {
    // One triangle without a normal and reversed: its neighbours decide.
    KvShell cube;
    kvtest::MakeUnitCube(cube);
    for (auto p = cube.FindNextPolygon(nullptr); p; p = cube.FindNextPolygon(p)) {
        KvVec3 n;
        // The normals are computed while the cube is still correctly oriented, before polygon 6 is
        // turned.
        cube.ComputeNormalOfPolygon(n, p);
        cube.SetNormalOfPolygon(p, n);
    }
    const auto odd = cube.GetPolygonHandleFromId(6);
    cube.InvertPolygon(odd);
    // A zero vector stands for no normal, so polygon 6 offers no direction of its own.
    cube.SetNormalOfPolygon(odd, KvVec3());
    KvShellSearchTable table;
    cube.AttachSearchTable(&table);
    Repair r = RunByNormal(cube);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(AsSet(r.flipped), std::set<KvShellPolygonHandle>{odd});
    EXPECT_NEAR(cube.ComputeVolume(), 1.0, 1e-12);
    // This also shows that polygon 6 has been given a normal, since the zero one set above would
    // fail the check.
    EXPECT_TRUE(NormalsPointOutward(cube, KvVec3(0.5, 0.5, 0.5)));

    // No normal anywhere: the first polygon's own order spreads.
    KvShell bare;
    kvtest::MakeUnitCube(bare);
    KvShellSearchTable bareTable;
    bare.AttachSearchTable(&bareTable);
    const auto reversed = FlipRandomly(bare, 4, 21);
    // The order of polygon 0 is the one that spreads. Had it been among the flipped, the cube
    // would end inside out and the expectations below would not hold, so a new seed must keep this
    // true.
    ASSERT_EQ(reversed.count(bare.GetPolygonHandleFromId(0)), 0u);
    r = RunByNormal(bare);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(AsSet(r.flipped), reversed);
    EXPECT_NEAR(bare.ComputeVolume(), 1.0, 1e-12);
}

TEST(OrientationClosedShell, SharedPartsEndWithPositiveVolume) {
    for (const char* name : {"sphere-surf.stl", "lever.stl", "t13_data.stl", "object.stl"}) {
        const std::string path = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + name;
        KvShell shell;
        {
            // The inner block ends this capture before RunClosed starts its own.
            StdoutCapture cap;
            // A file that fails to load ends the whole test, so the names after it are not tried.
            ASSERT_EQ(shell.LoadStl(path.c_str()), 1) << name;
        }
        // Turned inside out first, so that the repair has to turn every polygon back.
        for (auto p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) shell.InvertPolygon(p);
        KvShellSearchTable table;
        shell.AttachSearchTable(&table);
        const Repair r = RunClosed(shell);
        EXPECT_EQ(r.result, 1) << name;
        // Only the sign is checked, since no exact volume is at hand for these parts. A shell left
        // inside out would give a negative one.
        EXPECT_GT(shell.ComputeVolume(), 0.0) << name;
    }
}

}  // namespace

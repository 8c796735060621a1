/*
 * Tests a Delaunay tetrahedralization that grows by inserting one point after another into a box.
 * The box corners are nodes 0 to 7 and inserted points follow from 8, so the node count is the
 * number of points plus 8. Triangulate sends points through the lattice, which picks the order of
 * insertion, while some tests call InsertNode directly. Collect and ExpectConsistent then read the
 * tet records back, to be judged by exact orientation signs, an empty-sphere check and the output
 * of qhull. Inputs range from random points to coincident, coplanar, cospherical and nearly
 * coplanar ones.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/printf.h"
#include "tests/support/tools.h"
#include "tests/tetmesh/delaunay_check.h"
#include "tests/tetmesh/surface_fixtures.h"
#include "tetmesh/exact_orientation.h"
#include "tetmesh/unconstrained_delaunay.h"

namespace {

using kvtest::Tet4;

// Everything one run leaves behind, so that a test can look at the lattice's failed nodes and
// resolution as well as at the tets. The result starts as KVERR and reads as success only once the
// insertion has reported it.
struct InsertionRun {
    KvUnconstrainedDelaunayTet tri;
    KvUnconstrainedDelaunayNodeLattice lattice;
    KVRESULT result = KVERR;
    std::string console;
};

// Inserts the points with keys 1..n (key 0 marks the box corners).
void Triangulate(InsertionRun& run, const std::vector<KvVec3>& p, int attempt = 0) {
    // All points are handed to the lattice before any is inserted. The key i + 1 leads from a node
    // back to its input point, whatever the order of insertion.
    for (size_t i = 0; i < p.size(); ++i) run.lattice.AddNode(p[i], static_cast<uint32_t>(i + 1));
    // The box starts at the first point, so the input must not be empty.
    KvVec3 lo = p[0], hi = p[0];
    for (const KvVec3& q : p)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], q[a]);
            hi[a] = std::max(hi[a], q[a]);
        }
    const KvVec3 s = hi - lo;
    testing::internal::CaptureStdout();
    // The tolerance grows with the longest side of the points' box: a side of 50 gives 5e-7. It
    // stays above zero for flat input, as long as one side has some length.
    run.result = run.lattice.InsertAllNode(run.tri, attempt, 1e-8 * std::max(s.x, std::max(s.y, s.z)));
    run.console = testing::internal::GetCapturedStdout();
}

// Positions of all triangulation nodes and the live tets, by node index.
void Collect(const KvUnconstrainedDelaunayTet& tri, std::vector<KvVec3>& pos, std::vector<Tet4>& tets) {
    pos.clear();
    tets.clear();
    for (int64_t i = 0; i < tri.GetNumNode(); ++i) pos.push_back(tri.GetNodePosition(i));
    // Record 0 is skipped, as a neighbour number of 0 stands for no neighbour. Deleted tets stay
    // in the array as free records and have to be filtered out.
    for (int64_t t = 1; t < tri.GetNumTetRecord(); ++t) {
        const auto& r = tri.GetTet(t);
        if (!r.IsFree()) tets.push_back({r.node[0], r.node[1], r.node[2], r.node[3]});
    }
}

// Every live tet is positive, every link is mutual and joins the same three
// nodes, and a face without neighbour lies on the box.
void ExpectConsistent(const KvUnconstrainedDelaunayTet& tri) {
    // Faults are counted and asserted once at the end, so a broken mesh gives one failure and not
    // thousands.
    int bad = 0;
    for (int64_t t = 1; t < tri.GetNumTetRecord(); ++t) {
        const auto& r = tri.GetTet(t);
        if (r.IsFree()) continue;
        const KvVec3 &p0 = tri.GetNodePosition(r.node[0]), &p1 = tri.GetNodePosition(r.node[1]),
                     &p2 = tri.GetNodePosition(r.node[2]), &p3 = tri.GetNodePosition(r.node[3]);
        // The sign is exact, so even the thinnest sliver is judged correctly. A flat tet gives 0
        // and counts as a fault, like an inverted one.
        if (KvExactOrientationSign(p3, p0, p2, p1) <= 0) ++bad;
        for (int f = 0; f < 4; ++f) {
            // Face f is the one opposite node f and consists of the other three nodes.
            std::set<uint32_t> mine;
            for (int k = 0; k < 4; ++k)
                if (k != f) mine.insert(r.node[k]);
            const uint32_t n = r.neighbor[f];
            // Without a neighbour the face must lie on the hull, so its three nodes have to be box
            // corners, that is, below 8.
            if (n == 0) {
                for (uint32_t k : mine)
                    if (k >= 8) ++bad;
                continue;
            }
            const auto& o = tri.GetTet(n);
            const int g = r.neighborFace[f];
            // The link must lead back: face g of the neighbour has to name this tet and this face.
            // If it does not, or the neighbour is free, comparing the nodes would only count the
            // same fault again.
            if (o.IsFree() || o.neighbor[g] != static_cast<uint32_t>(t) || o.neighborFace[g] != f) {
                ++bad;
                continue;
            }
            std::set<uint32_t> theirs;
            for (int k = 0; k < 4; ++k)
                if (k != g) theirs.insert(o.node[k]);
            // Compared as sets, because the two tets list their common nodes in different orders.
            if (mine != theirs) ++bad;
        }
    }
    EXPECT_EQ(bad, 0);
}

TEST(UnconstrainedDelaunay, RandomPointsGiveTheDelaunayTetsOfQhull) {
    const std::vector<KvVec3> p = kvtest::RandomPoints(5000, 7);
    InsertionRun run;
    Triangulate(run, p);
    ASSERT_EQ(run.result, KVOK) << run.console;
    EXPECT_EQ(run.lattice.failed.GetN(), 0);
    EXPECT_EQ(run.tri.GetNumNode(), 5008);
    ExpectConsistent(run.tri);

    std::vector<KvVec3> pos;
    std::vector<Tet4> tets;
    Collect(run.tri, pos, tets);
    std::string first;
    // Checks the Delaunay property directly, with the box corners among the nodes, and needs no
    // other program.
    EXPECT_EQ(kvtest::CountNonEmptySpheres(pos, tets, 1e-9, &first), 0) << first;

    KV_REQUIRE_TOOL(kvtest::HaveProgram("qdelaunay"), "qdelaunay (qhull-bin)");
    // The tets away from the box corners are exactly the Delaunay tets of the
    // points whose circumspheres hold no box corner.
    std::set<Tet4> ours;
    for (const Tet4& t : tets) {
        // Qhull is given the points without the box, so a tet with a box corner can have no
        // counterpart in its result.
        if (t[0] < 8 || t[1] < 8 || t[2] < 8 || t[3] < 8) continue;
        // Node numbers follow the order of insertion and qhull's follow the input. The key minus 1
        // is the input index, so key 1 becomes point 0.
        const Tet4 u{run.tri.GetNodeKey(t[0]) - 1, run.tri.GetNodeKey(t[1]) - 1, run.tri.GetNodeKey(t[2]) - 1,
                     run.tri.GetNodeKey(t[3]) - 1};
        ours.insert(kvtest::SortedTet(u));
    }
    const std::set<Tet4> reference = kvtest::QhullDelaunay(p);
    ASSERT_FALSE(reference.empty());
    std::set<Tet4> expected;
    for (const Tet4& t : reference) {
        // A tet of the points alone is also one of ours only if no box corner lies inside its
        // circumsphere, since the corners are nodes here too. The reference is reduced to such
        // tets before the sets are compared.
        long double c[3], r2;
        ASSERT_TRUE(kvtest::Circumsphere(p[t[0]], p[t[1]], p[t[2]], p[t[3]], c, r2));
        bool holdsCorner = false;
        for (int k = 0; k < 8; ++k) {
            long double d2 = 0;
            for (int a = 0; a < 3; ++a) d2 += (pos[k][a] - c[a]) * (pos[k][a] - c[a]);
            if (d2 < r2) holdsCorner = true;
        }
        if (!holdsCorner) expected.insert(t);
    }
    // Keeps the comparison from passing on two sets that are equal only because they are nearly
    // empty.
    EXPECT_GT(expected.size(), 20000u);
    EXPECT_TRUE(ours == expected) << "ours " << ours.size() << " reference " << expected.size();
}

TEST(UnconstrainedDelaunay, EveryAttemptOrderGivesAValidDelaunaySet) {
    const std::vector<KvVec3> p = kvtest::RandomPoints(800, 11, 50.0);
    // The attempt number changes the order of insertion. Whatever the order, the circumspheres
    // must come out empty.
    for (int attempt = 0; attempt < 4; ++attempt) {
        InsertionRun run;
        Triangulate(run, p, attempt);
        ASSERT_EQ(run.result, KVOK) << "attempt " << attempt;
        ExpectConsistent(run.tri);
        std::vector<KvVec3> pos;
        std::vector<Tet4> tets;
        Collect(run.tri, pos, tets);
        EXPECT_EQ(kvtest::CountNonEmptySpheres(pos, tets, 1e-9), 0) << "attempt " << attempt;
    }
}

// With many points on one sphere or in one plane the Delaunay tets are not unique, so these cases
// require a valid mesh holding every point and do not compare spheres or tets.
TEST(UnconstrainedDelaunay, DegenerateInputsStayValid) {
    struct Case {
        const char* name;
        std::vector<KvVec3> p;
    };
    std::vector<Case> cases;
    {
        // The eight corners of every grid cell lie on a common sphere, which leaves the choice of
        // tets within each cell open.
        Case grid{"cospherical grid", {}};
        for (int k = 0; k < 5; ++k)
            for (int j = 0; j < 5; ++j)
                for (int i = 0; i < 5; ++i) grid.p.emplace_back(i, j, k);
        cases.push_back(grid);
    }
    {
        Case plane{"coplanar points", kvtest::RandomPoints(300, 3)};
        // With the same z everywhere, the box around the points has no thickness.
        for (KvVec3& q : plane.p) q.z = 0.5;
        cases.push_back(plane);
    }
    {
        Case sphere{"points on a sphere", {}};
        for (const KvVec3& q : kvtest::RandomPoints(400, 5)) {
            // Measured from (0.5, 0.5, 0.5) and scaled to length 1, which puts all points on the
            // unit sphere around the origin.
            KvVec3 d = q - KvVec3(0.5, 0.5, 0.5);
            d.Normalize();
            sphere.p.push_back(d);
        }
        cases.push_back(sphere);
    }
    // Holds two points half a unit apart along x, so their box has no extent in y or z.
    cases.push_back({"one point", {KvVec3(1, 2, 3), KvVec3(1.5, 2, 3)}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InsertionRun run;
        Triangulate(run, c.p);
        EXPECT_EQ(run.result, KVOK) << run.console;
        EXPECT_EQ(run.tri.GetNumNode(), static_cast<int64_t>(c.p.size()) + 8);
        ExpectConsistent(run.tri);
    }
}

TEST(UnconstrainedDelaunay, CoincidentPointCannotBeInsertedAndLeavesTheTetsAsTheyWere) {
    std::vector<KvVec3> p = kvtest::RandomPoints(100, 9);
    InsertionRun run;
    Triangulate(run, p);
    ASSERT_EQ(run.result, KVOK);
    std::vector<KvVec3> pos;
    std::vector<Tet4> before, after;
    Collect(run.tri, pos, before);
    const int64_t nNode = run.tri.GetNumNode();

    testing::internal::CaptureStdout();
    // Goes past the lattice, straight to the insertion. The point already has a node at exactly
    // this position, so no tet can take it in.
    const KVRESULT r = run.tri.InsertNode(p[42], 1000);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, KVERR);
    EXPECT_NE(out.find("No tet includes the node ("), std::string::npos) << out;
    EXPECT_TRUE(run.tri.LastFailureWasCoincident());
    // A refused point must leave no node behind. The tets are compared in record order, corner by
    // corner, so even a rebuilt but equivalent set would show.
    EXPECT_EQ(run.tri.GetNumNode(), nNode);
    Collect(run.tri, pos, after);
    EXPECT_EQ(before, after);
    ExpectConsistent(run.tri);

    // Through the lattice the duplicate stays failed after the retry.
    p.push_back(p[42]);
    InsertionRun again;
    Triangulate(again, p);
    EXPECT_EQ(again.result, KVERR);
    // Exactly one of the two equal points fails. The test does not ask which, as that depends on
    // the order the lattice chooses.
    ASSERT_EQ(again.lattice.failed.GetN(), 1);
    EXPECT_NE(again.console.find("1 nodes could not be inserted.\n"), std::string::npos);
    // The message that all once-failed nodes went in must be absent, because the retry could not
    // place the duplicate.
    EXPECT_EQ(again.console.find("All once-failed nodes"), std::string::npos);
    ExpectConsistent(again.tri);
}

// Points on one sphere: the plain empty-sphere test of the rescue would take
// in every tet, and a point on a node must be refused before it, as one
// that lies where a node already is.
TEST(UnconstrainedDelaunay, CoincidentPointOnASphereIsRefusedAsCoincident) {
    const std::vector<KvVec3> p = kvtest::Icosphere(3).vertex;
    InsertionRun run;
    Triangulate(run, p);
    ASSERT_EQ(run.result, KVOK);
    std::vector<KvVec3> pos;
    std::vector<Tet4> before, after;
    Collect(run.tri, pos, before);
    // The first, a middle and the last vertex are tried one after another on the same
    // triangulation. Key 5000 can serve for all three because none of them is accepted.
    for (const size_t i : {size_t{0}, size_t{100}, p.size() - 1}) {
        SCOPED_TRACE(i);
        testing::internal::CaptureStdout();
        EXPECT_EQ(run.tri.InsertNode(p[i], 5000), KVERR);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(run.tri.LastFailureWasCoincident()) << out;
    }
    Collect(run.tri, pos, after);
    EXPECT_EQ(before, after);
    ExpectConsistent(run.tri);
}

// Nodes of a gmsh-meshed hole of radius 12 along x that lie in one ring
// (x within 0.004 of 6.944), in the order the lattice of the whole part
// inserted them, the box of the part around them: the tets across the hole
// are slivers, and the last point lies 2.3e-7 outside a face of the tet the
// walk gives for it (inside the walk tolerance), within 1e-12·r² of the
// circumspheres around (inside the insphere margin), and near the planes of
// most faces around (inside the star tolerance). The star test dropped every
// tet of its cavity, the rescue's growth too, and the node failed.
TEST(UnconstrainedDelaunay, PointOnARingOfNearlyCoplanarNodesAcrossAHoleIsInserted) {
    const std::vector<KvVec3> ring = {
        {6.9430562645216769, 38.846822922697022, 36.892366302401022},
        {6.9431694614855779, 37.779004340936751, 35.862872909733213},
        {6.9431921487770616, 37.550622794193643, 35.673259121225492},
        {6.9432148547849213, 37.317621147142823, 35.48935224356994},
        {6.9432375514959599, 37.080141945549713, 35.311264786832723},
        {6.9432601980522781, 36.838330501393003, 35.139105722414513},
        {6.9429655341052721, 39.604474194455058, 37.805969457387121},
        {6.9428976322123246, 40.111424421344047, 38.537872163795647},
        {6.9429202810624391, 39.948493879447618, 38.289748921940912},
        {6.9429429145971238, 39.779475989788658, 38.045731572253843},
        {6.9429881927012369, 39.423595550937449, 37.570609251604012},
        {6.9430335737274742, 39.044653979366757, 37.113667874510668},
        {6.9426709444324608, 41.385911609601898, 41.210406774028023},
        {6.9420627606415257, 41.996245009739972, 45.300176058820483},
        {6.9420853077802924, 41.999999515377127, 45.003410417671347},
        {6.9421077202092443, 41.996411410051238, 44.706549355440472},
        {6.9421314950784598, 41.985485132517979, 44.409960901134198},
        {6.9421568087363852, 41.96722044612639, 44.113639580185122},
        {6.9421874553738423, 41.941640028048809, 43.817953706277812},
        {6.9422290666614499, 41.908743391280296, 43.522897823223524},
        {6.9453219955975758, 18.032778560197151, 45.886347003561788},
        {6.9453446098655638, 18.058363130447429, 46.182078202041879},
        {6.9453672814373837, 18.09125461288842, 46.477086085828681},
        {6.9453899714754366, 18.13143288661977, 46.771190186058291},
        {6.9454125878202664, 18.178873362958829, 47.064210510349078},
        {6.9454351481520202, 18.23354701453183, 47.355967771589228},
        {6.9454575774736496, 18.295420386112738, 47.646283443279422},
        {6.9430108670940456, 39.236950738704458, 37.33979497332173},
    };
    KvUnconstrainedDelaunayTet tri;
    // The box is set up by hand and must enclose the ring, since a point can only be inserted
    // where some tet holds it.
    ASSERT_EQ(tri.MakeInitialTet(0, KvVec3(0, 0, 0), KvVec3(100, 60, 70), 1.0), KVOK);
    // No lattice is involved here, so the test sets both tolerances itself. The value 1e-6 is 1e-8
    // times the longest box side of 100, the same proportion as in Triangulate.
    tri.starTolerance = tri.walkTolerance = 1e-6;
    testing::internal::CaptureStdout();
    int failed = 0;
    // The order of the list is the order of insertion and part of the case; sorting the points
    // would test something else.
    for (size_t i = 0; i < ring.size(); ++i)
        if (!tri.InsertNode(ring[i], static_cast<uint32_t>(i + 1))) ++failed;
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(failed, 0) << console;
    EXPECT_EQ(tri.GetNumNode(), static_cast<int64_t>(ring.size()) + 8);
    ExpectConsistent(tri);
    // The last point is a corner of tets.
    int uses = 0;
    // The last point inserted has the highest node number. Free records are passed over by the
    // condition of the inner loop.
    for (int64_t t = 1; t < tri.GetNumTetRecord(); ++t)
        for (int k = 0; k < 4 && !tri.GetTet(t).IsFree(); ++k)
            if (tri.GetTet(t).node[k] == tri.GetNumNode() - 1) ++uses;
    // A node in the interior of the box is surrounded by at least four tets.
    EXPECT_GE(uses, 4);
}

TEST(UnconstrainedDelaunay, LatticeResolutionFollowsTheNodeCount) {
    struct Case {
        int n;
        const char* line;
    };
    // A box longest along y: fewer than 30 nodes give one cell per axis and
    // two along the longest.
    for (const Case& c : {Case{10, "Lattice resolution=(1,2,1)\n"}, Case{29, "Lattice resolution=(1,2,1)\n"}}) {
        std::vector<KvVec3> p = kvtest::RandomPoints(c.n, 2);
        // Stretching y by 3 makes it the longest axis, the one expected to get the second cell.
        for (KvVec3& q : p) q.y *= 3;
        InsertionRun run;
        Triangulate(run, p);
        EXPECT_NE(run.console.find(c.line), std::string::npos) << run.console;
        EXPECT_EQ(run.result, KVOK);
    }
    std::vector<KvVec3> p = kvtest::RandomPoints(3000, 4);
    InsertionRun run;
    Triangulate(run, p);
    // 3000 nodes give 100 cells, or 30 nodes per cell, which fits the single cell below 30 nodes
    // in the cases above.
    EXPECT_NE(run.console.find("# of Cell on Average (before div in longest axis)=100\n"), std::string::npos);
    int64_t cells = 1;
    for (int a = 0; a < 3; ++a) cells *= run.lattice.resolution[a];
    EXPECT_GE(cells, 100);
    // The bound of 400 allows for doubling the 100 cells along the longest axis, with another
    // factor of two to spare.
    EXPECT_LE(cells, 2 * 100 * 2);
}

TEST(UnconstrainedDelaunay, CircumsphereOfFlatCornersFallsBackToTheCentroid) {
    KvUnconstrainedDelaunayTet tri;
    KvVec3 c;
    double r2;
    // The four corners of a square of side 2 lie in one plane and determine no unique sphere. The
    // centroid (1, 1, 0) is used, and its squared distance to each corner is 1 + 1 = 2; the call
    // still reports KVOK.
    const KvVec3 flat[4] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    EXPECT_EQ(tri.GetCircumSphere(c, r2, flat), KVOK);
    EXPECT_DOUBLE_EQ(c.x, 1.0);
    EXPECT_DOUBLE_EQ(c.y, 1.0);
    EXPECT_DOUBLE_EQ(r2, 2.0);
    // The point (0.5, 0.5, 0.5) is equally far from all four corners, at a squared distance of 3 *
    // 0.25 = 0.75.
    const KvVec3 corner[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    EXPECT_EQ(tri.GetCircumSphere(c, r2, corner), KVOK);
    EXPECT_NEAR(c.x, 0.5, 1e-15);
    EXPECT_NEAR(c.y, 0.5, 1e-15);
    EXPECT_NEAR(c.z, 0.5, 1e-15);
    EXPECT_NEAR(r2, 0.75, 1e-15);
}

}  // namespace

namespace {

TEST(UnconstrainedDelaunay, LongThinBoxKeepsTheCellCountNearTheNodeCount) {
    // 3000 points along a line a million units long.
    std::vector<KvVec3> p;
    // x runs to about 998,667 while y and z stay within a few millionths. Cells shaped after such
    // a box could become extremely numerous along x.
    for (int i = 0; i < 3000; ++i) p.emplace_back(i * 333.0 + (i % 7) * 0.1, (i % 3) * 1e-6, (i % 5) * 1e-6);
    InsertionRun run;
    Triangulate(run, p);
    int64_t cells = 1;
    for (int a = 0; a < 3; ++a) cells *= run.lattice.resolution[a];
    // The limit is 8 cells per node plus a fixed 1024, here 25,024, so the lattice has to follow
    // the number of nodes and not the proportions of the box.
    EXPECT_LE(cells, 8 * 3000 + 1024);
    // All 3000 points became nodes next to the 8 box corners, so keeping the lattice small cost no
    // point.
    EXPECT_EQ(run.tri.GetNumNode(), 3008);
}

}  // namespace

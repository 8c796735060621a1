// Self-intersection removal by local changes: the three changes on small
// fixtures made for each (a tent whose apex pokes through a plate, a ridge
// whose diagonal pierces a fin), the measures they are judged by, and the
// whole run with its undo step.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/polygon_collision.h"
#include "foundation/printf.h"
#include "kernel/facet_repair.h"
#include "kernel/self_intersection.h"
#include "kernel/self_intersection_removal.h"
#include "kernel/shell_group.h"
#include "shelltools/lattice/shell_lattice.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/kernel/repair_fixtures.h"

namespace {

KvVec3 At(const KvShell& shl, KvShellVertexHandle v) {
    KvVec3 p;
    shl.GetVertexPosition(p, v);
    return p;
}

class SelfIntersectionRemovalTest : public testing::Test {
protected:
    void TearDown() override { KvErrorPrintfEnabled = 1; }  // the search silences it for good

    KvShellVertexHandle V(double x, double y, double z) { return shell->shl.AddVertex(KvVec3(x, y, z)); }
    KvShellPolygonHandle T(KvShellVertexHandle a, KvShellVertexHandle b, KvShellVertexHandle c) {
        const KvShellVertexHandle v[3] = {a, b, c};
        return shell->shl.AddPolygon(3, v);
    }

    // A square plate of two triangles at height z (diagonal along y = -x)
    // over a four-sided tent whose apex stands at `apex`.
    void TentUnderPlate(double z, const KvVec3& apex) {
        const KvShellVertexHandle p[4] = {V(-2, -2, z), V(2, -2, z), V(2, 2, z), V(-2, 2, z)};
        plate[0] = T(p[0], p[1], p[3]);
        plate[1] = T(p[1], p[2], p[3]);
        tip = V(apex.x, apex.y, apex.z);
        const KvShellVertexHandle b[4] = {V(-1, -1, 0), V(1, -1, 0), V(1, 1, 0), V(-1, 1, 0)};
        for (int i = 0; i < 4; ++i) T(b[i], b[(i + 1) % 4], tip);
    }

    // A ridge of two triangles on the diagonal a-c (a and c raised) and a
    // vertical fin the diagonal passes through; swapping to b-d clears it.
    void RidgeThroughFin() {
        q[0] = V(-1, 0, 0.5);
        q[1] = V(0, -1, 0);
        q[2] = V(1, 0, 0.5);
        q[3] = V(0, 1, 0);
        ridge = T(q[0], q[1], q[2]);
        T(q[2], q[3], q[0]);
        fin = T(V(0, -0.2, 0.3), V(0, 0.2, 0.3), V(0, 0, 0.7));
    }

    std::unique_ptr<KvShellLattice> Lattice() { return JdMakeSelfIntersectionLattice(shell->shl, 4096, 4096, true); }

    size_t Intersecting() {
        KvArray<KvShellPolygonHandle> found;
        JdShellFindSelfIntersection(found, group, shell, 4096, 4096, 2);
        return static_cast<size_t>(found.GetN());
    }

    kvtest::KernelOutput quiet;
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    KvShellPolygonHandle plate[2] = {nullptr, nullptr};
    KvShellVertexHandle tip = nullptr;
    KvShellVertexHandle q[4] = {};
    KvShellPolygonHandle ridge = nullptr, fin = nullptr;
};

TEST_F(SelfIntersectionRemovalTest, NodeDisplacementPullsTheApexBackUnderThePlate) {
    TentUnderPlate(1.0, KvVec3(0.5, 0.5, 1.2));
    auto lattice = Lattice();
    const std::string before = kvtest::ExportText(*shell);
    const JdShellUndoMark mark = group.GetUndoMark();
    for (int type : {0, 4}) {
        SCOPED_TRACE(type);
        int64_t n0 = 0, n1 = 0;
        double cost = 0.0;
        ASSERT_EQ(JdSelfIntersectionNodeDisplacement(n0, n1, cost, group, shell, tip, *lattice, type,
                                                     JD_SI_EVALUATE),
                  1);
        EXPECT_EQ(n0, 4);  // all four tent edges pierce the plate
        EXPECT_EQ(n1, 0);
        EXPECT_GT(cost, 0.0);
        // Evaluation leaves neither the shell nor its history changed.
        EXPECT_EQ(kvtest::ExportText(*shell), before);
        EXPECT_EQ(group.GetUndoMark(), mark);
        EXPECT_EQ(group.redoHead, nullptr);
    }
    // The tent is no open surface: types 3 and 5 need open edges at the apex.
    int64_t n0 = 0, n1 = 0;
    double cost = 0.0;
    for (int type : {3, 5})
        EXPECT_EQ(JdSelfIntersectionNodeDisplacement(n0, n1, cost, group, shell, tip, *lattice, type, JD_SI_EVALUATE),
                  0);
    ASSERT_EQ(JdSelfIntersectionNodeDisplacement(n0, n1, cost, group, shell, tip, *lattice, 0, JD_SI_APPLY), 1);
    EXPECT_LT(At(shell->shl, tip).z, 1.0);
    EXPECT_EQ(Intersecting(), 0u);
}

TEST_F(SelfIntersectionRemovalTest, NodeDisplacementNeedsAPiercingEdgeAtTheVertex) {
    TentUnderPlate(1.0, KvVec3(0.5, 0.5, 1.2));
    auto lattice = Lattice();
    // A plate corner: its edges pierce nothing, though a mean of its
    // neighbours could be formed.
    const KvShellVertexHandle corner = shell->shl.GetVertexListOfPolygon(plate[0])[0];
    for (int type : {0, 3, 4, 5}) {
        int64_t n0 = -1, n1 = -1;
        double cost = 0.0;
        EXPECT_EQ(JdSelfIntersectionNodeDisplacement(n0, n1, cost, group, shell, corner, *lattice, type, JD_SI_APPLY),
                  0);
        EXPECT_EQ(n0, 0);
    }
}

TEST_F(SelfIntersectionRemovalTest, FaceLiftingLiftsThePlateClearOfTheApex) {
    TentUnderPlate(1.0, KvVec3(0.5, 0.5, 1.2));
    auto lattice = Lattice();
    const std::string before = kvtest::ExportText(*shell);
    const double clearance = 0.1;
    double cost = 0.0;
    ASSERT_EQ(JdSelfIntersectionFaceLifting(cost, group, shell, plate[1], *lattice, &clearance, JD_SI_EVALUATE), 1);
    EXPECT_EQ(kvtest::ExportText(*shell), before);
    EXPECT_GT(cost, 0.0);
    // Down to z = -0.1 would tilt the other plate triangle into the tent;
    // up to z = 1.3 (0.1 above the apex) clears it.
    ASSERT_EQ(JdSelfIntersectionFaceLifting(cost, group, shell, plate[1], *lattice, &clearance, JD_SI_APPLY), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(At(shell->shl, shell->shl.GetVertexListOfPolygon(plate[1])[i]).z, 1.3, 1e-12);
    EXPECT_EQ(Intersecting(), 0u);
}

TEST_F(SelfIntersectionRemovalTest, AutomaticClearanceIsAThirdOfTheMedianGapCappedByTheEdges) {
    // A floor at z = 0 under a triangle at z = 1; nothing above it.
    const KvShellVertexHandle f[4] = {V(-10, -10, 0), V(10, -10, 0), V(10, 10, 0), V(-10, 10, 0)};
    T(f[0], f[1], f[2]);
    T(f[0], f[2], f[3]);
    const KvShellPolygonHandle big = T(V(-3, -3, 1), V(3, -3, 1), V(0, 3, 1));
    const KvShellPolygonHandle small = T(V(0, 0, 2), V(0.3, 0, 2), V(0, 0.3, 2));
    auto lattice = Lattice();
    const KvShell& shl = shell->shl;
    double clearance = 0.0;
    ASSERT_EQ(JdGetAutoFaceLiftingClearance(clearance, shl, shell->searchTable, *lattice, big), 1);
    EXPECT_NEAR(clearance, 1.0 / 3.0, 1e-9);
    // The small one sees the big triangle 1 below, but its edges are short.
    ASSERT_EQ(JdGetAutoFaceLiftingClearance(clearance, shl, shell->searchTable, *lattice, small), 1);
    EXPECT_NEAR(clearance, 0.3 * (0.6 + 0.3 * std::sqrt(2.0)) / 3.0, 1e-9);
    // The floor's corners see nothing along either direction.
    const KvShellPolygonHandle floor = shl.FindNextPolygon(nullptr);
    EXPECT_EQ(JdGetAutoFaceLiftingClearance(clearance, shl, shell->searchTable, *lattice, floor), 0);
}

TEST_F(SelfIntersectionRemovalTest, EdgeSwappingClearsTheFinAndNeverCrossesAConstEdge) {
    RidgeThroughFin();
    auto lattice = Lattice();
    const std::string before = kvtest::ExportText(*shell);
    double cost = 0.0;
    ASSERT_EQ(JdSelfIntersectionEdgeSwapping(cost, group, shell, ridge, *lattice, JD_SI_EVALUATE), 1);
    EXPECT_NEAR(cost, 1.0 / 3.0, 1e-12);  // the tetrahedron of the four corners
    EXPECT_EQ(kvtest::ExportText(*shell), before);
    EXPECT_EQ(JdSelfIntersectionEdgeSwapping(cost, group, shell, fin, *lattice, JD_SI_EVALUATE), 0)
        << "the fin has no neighbour to swap with";

    const KvShellVertexHandle diagonal[2] = {q[0], q[2]};
    shell->AddConstEdge(2, diagonal, 0);
    const std::string constrained = kvtest::ExportText(*shell);
    EXPECT_EQ(JdSelfIntersectionEdgeSwapping(cost, group, shell, ridge, *lattice, JD_SI_APPLY), 0);
    EXPECT_EQ(kvtest::ExportText(*shell), constrained);
}

TEST_F(SelfIntersectionRemovalTest, EdgeSwappingAppliedLeavesNoIntersection) {
    RidgeThroughFin();
    auto lattice = Lattice();
    ASSERT_GT(Intersecting(), 0u);
    double cost = 0.0;
    ASSERT_EQ(JdSelfIntersectionEdgeSwapping(cost, group, shell, ridge, *lattice, JD_SI_APPLY), 1);
    EXPECT_EQ(Intersecting(), 0u);
    int64_t n = 0;
    KvShellPolygonView list;
    EXPECT_TRUE(shell->searchTable.FindPolygonListByEdge(n, list, &shell->shl, q[1], q[3]));
    EXPECT_EQ(n, 2);
}

TEST_F(SelfIntersectionRemovalTest, NodeDisplacementTarget) {
    const KvShellVertexHandle v = V(0, 0, 0), w1 = V(4, 0, 0), w2 = V(0, 4, 0);
    struct Case {
        const char* name;
        std::vector<KvShellVertexHandle> far;
        std::vector<KvVec3> crossing;
        KvVec3 expected;
    };
    const Case cases[] = {
        {"one crossing: halfway to the far vertex", {w1}, {KvVec3(1, 0, 0)}, KvVec3(2.5, 0, 0)},
        {"two crossings: between the nearest two", {w1, w1, w1},
         {KvVec3(3, 0, 0), KvVec3(1, 0, 0), KvVec3(2, 0, 0)}, KvVec3(1.5, 0, 0)},
        {"two far vertices: the mean", {w1, w2}, {KvVec3(1, 0, 0), KvVec3(0, 3, 0)}, KvVec3(1.25, 1.75, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvVec3 target;
        ASSERT_EQ(JdGetNodeDisplacementTarget(target, shell->shl, v, static_cast<int64_t>(c.far.size()),
                                              c.far.data(), c.crossing.data()),
                  1);
        EXPECT_NEAR((target - c.expected).Length(), 0.0, 1e-12);
    }
    KvVec3 target;
    EXPECT_EQ(JdGetNodeDisplacementTarget(target, shell->shl, v, 0, nullptr, nullptr), 0);
}

TEST_F(SelfIntersectionRemovalTest, EdgeContactOfPolygonsSharingAnEdge) {
    const KvShellVertexHandle a = V(0, 0, 0), b = V(1, 0, 0), c = V(0, 1, 0);
    const KvShellVertexHandle folded = V(-0.5, 0.5, 0), apart = V(0.5, -1, 0);
    const KvShellVertexHandle abc[3] = {a, b, c}, abFolded[3] = {b, a, folded}, abApart[3] = {b, a, apart};
    // (b, folded) crosses (a, c); the open neighbour meets only along a-b.
    EXPECT_EQ(JdCheckEdgeContactOfAdjacentPolygon(shell->shl, 3, abc, 3, abFolded), 1);
    EXPECT_EQ(JdCheckEdgeContactOfAdjacentPolygon(shell->shl, 3, abc, 3, abApart), 0);
}

TEST_F(SelfIntersectionRemovalTest, WholeRunClearsTheShellAsOneUndoStep) {
    TentUnderPlate(1.0, KvVec3(0.5, 0.5, 1.2));
    const std::string before = kvtest::ExportText(*shell);
    const JdShellUndoMark mark = group.GetUndoMark();
    ASSERT_GT(Intersecting(), 0u);
    EXPECT_EQ(JdRemoveSelfIntersection(1, group, shell, 4096, 255, 0.0), 1);
    const std::string text = quiet.Take();
    for (const char* line : {"Identifying Self-Intersections.\n", "Cost-Calculation Phase\n", "Implementation Phase\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(Intersecting(), 0u);
    group.UndoToMark(mark);
    EXPECT_EQ(kvtest::ExportText(*shell), before);
}

TEST_F(SelfIntersectionRemovalTest, RunOnACleanShellChangesNothing) {
    kvtest::AddMerged(shell->shl, kvtest::Box(0, 1));
    const std::string before = kvtest::ExportText(*shell);
    EXPECT_EQ(JdRemoveSelfIntersection(2, group, shell, 4096, 255, 0.0), 0);
    const std::string text = quiet.Take();
    EXPECT_NE(text.find("Implementation Phase\n"), std::string::npos);
    EXPECT_EQ(text.find("Node Displacement"), std::string::npos);
    EXPECT_EQ(kvtest::ExportText(*shell), before);
}

TEST_F(SelfIntersectionRemovalTest, FacetRepairRunsItOnlyWhenSwitchedOn) {
    TentUnderPlate(1.0, KvVec3(0.5, 0.5, 1.2));
    KvFixRunRepairParameter r;
    r.TurnOffAll();
    KvFixRunFacetRepair(2, group, shell, r, 1.0);
    EXPECT_GT(Intersecting(), 0u);
    r.resolveSelfIntersection = 1;
    KvFixRunFacetRepair(2, group, shell, r, 1.0);
    EXPECT_EQ(Intersecting(), 0u);
}

}  // namespace

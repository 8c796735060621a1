// The optional facet-repair steps on small shells made in code: dangling
// volumes, hole filling, zero-area triangles and folds.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <string>

#include "foundation/polygon_measure.h"
#include "kernel/facet_repair_steps.h"
#include "kernel/shell_group.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/kernel/repair_fixtures.h"

namespace {

using kvtest::Box;
using kvtest::KernelOutput;

class RepairStepsTest : public testing::Test {
protected:
    void SetUp() override { shell = group.CreateShell(nullptr); }

    int64_t LiveVertices() const {
        int64_t n = 0;
        for (KvShellVertexHandle v = shell->shl.FindNextVertex(nullptr); v; v = shell->shl.FindNextVertex(v)) ++n;
        return n;
    }
    int64_t BoundaryEdges() const {
        int64_t n = 0;
        for (KvShellEdgeHandle e = nullptr; shell->searchTable.FindNextEdge(&shell->shl, e) == KVOK;)
            n += shell->searchTable.GetNumPolygonUsingEdge(e) == 1;
        return n;
    }

    JdShellGroup group;
    JdShellHandle shell = nullptr;
};

TEST_F(RepairStepsTest, DanglingVolumesBelowTheThreshold) {
    kvtest::AddMerged(shell->shl, Box(0, 1));
    kvtest::Triangles tiny = Box(0, 1);
    for (kvtest::Triangle& t : tiny)
        for (KvVec3& p : t) p = KvVec3(5, 5, 5) + p * 1e-3;
    kvtest::AddMerged(shell->shl, tiny);
    ASSERT_EQ(shell->shl.GetNumPolygon(), 24);
    const double none = 0.0, small = 1e-6;
    KernelOutput out;
    EXPECT_EQ(JdShellDeleteDanglingVolume(group, shell, &none, 0), 1);
    EXPECT_EQ(shell->shl.GetNumPolygon(), 24);
    EXPECT_EQ(JdShellDeleteDanglingVolume(group, shell, &small, 0), 1);
    EXPECT_EQ(shell->shl.GetNumPolygon(), 12);  // the tiny box goes with its vertices
    EXPECT_EQ(LiveVertices(), 8);
    // One undo step brings it back.
    group.UndoToMark(0);
    EXPECT_EQ(shell->shl.GetNumPolygon(), 24);
}

// Two boxes side by side whose common side is an internal face group: the
// internal faces do not join the boxes, and they are never deleted.
TEST_F(RepairStepsTest, InternalFacesSetAsideWhilePiecesAreMade) {
    kvtest::Triangles left = Box(0, 1), right = Box(1, 2);
    kvtest::Triangles both;
    for (int k = 0; k < 12; ++k)
        if (k < 10) both.push_back(left[static_cast<size_t>(k)]);  // left without its side at x = 1
    for (int k = 0; k < 12; ++k)
        if (k < 8 || k > 9) both.push_back(right[static_cast<size_t>(k)]);  // right without its side at x = 1
    both.push_back(left[10]);
    both.push_back(left[11]);  // the common side, once
    kvtest::AddMerged(shell->shl, both);
    KvShellPolygonHandle common[2];
    int k = 0;
    for (KvShellPolygonHandle p = shell->shl.FindNextPolygon(nullptr); p; p = shell->shl.FindNextPolygon(p), ++k)
        if (k >= 20) common[k - 20] = p;
    JdShellFaceGroupHandle fg = shell->AddFaceGroup(2, common, 0);
    shell->SetFaceGroupInternalFaceFlag(fg, 1);
    KvArray<KvArray<KvShellPolygonHandle, 16>> pieces;
    KvShellMakeConnectedPolygonGroupList(pieces, shell->shl, shell->searchTable);
    EXPECT_EQ(pieces.GetN(), 3);  // the common side's edges have three polygons
    // Without the internal faces the two boxes are one piece of volume 2.
    const double between = 1.5, huge = 1e9;
    KernelOutput out;
    ASSERT_EQ(JdShellDeleteDanglingVolume(group, shell, &between, 0), 1);
    EXPECT_EQ(shell->shl.GetNumPolygon(), 22);
    ASSERT_EQ(JdShellDeleteDanglingVolume(group, shell, &huge, 0), 1);
    // Both open boxes go; the internal faces stay.
    EXPECT_EQ(shell->shl.GetNumPolygon(), 2);
    EXPECT_EQ(shell->GetNumFaceGroup(), 1);
}

TEST_F(RepairStepsTest, HolesFilledAgainstTheirNeighbours) {
    kvtest::Triangles box = Box(0, 1);
    box.erase(box.begin() + 2, box.begin() + 4);  // the side z = 1: a square hole
    box.erase(box.begin());                        // one triangle of z = 0: a triangular hole
    kvtest::AddMerged(shell->shl, box);
    ASSERT_EQ(BoundaryEdges(), 4 + 3);
    EXPECT_EQ(JdShellAutoFilling(group, shell), 2 + 1);
    EXPECT_EQ(BoundaryEdges(), 0);
    // Closed and consistently oriented: the enclosed volume is the box's.
    EXPECT_NEAR(std::fabs(shell->shl.ComputeVolume()), 1.0, 1e-12);
    KvArray<KvShellPolygonHandle> all;
    for (KvShellPolygonHandle p = shell->shl.FindNextPolygon(nullptr); p; p = shell->shl.FindNextPolygon(p))
        all.Append(p);
    EXPECT_EQ(shell->shl.RepairPolygonOrientationAssumingClosedShell(all), 1);
    EXPECT_EQ(all.GetN(), 0);  // nothing had to be flipped
    EXPECT_EQ(JdShellAutoFilling(group, shell), 0);
}

// A sliver (A, B, M) with M on the edge A-B; above it two triangles, below
// one across the sliver's longest edge.
struct Sliver {
    KvShellVertexHandle a, b, m, c, d;
    KvShellPolygonHandle sliver, below;
    explicit Sliver(KvShell& shl) {
        a = shl.AddVertex(KvVec3(0, 0, 0));
        b = shl.AddVertex(KvVec3(2, 0, 0));
        m = shl.AddVertex(KvVec3(1, 0, 0));
        c = shl.AddVertex(KvVec3(1, 1, 0));
        d = shl.AddVertex(KvVec3(1, -1, 0));
        const KvShellVertexHandle t1[3] = {a, m, c}, t2[3] = {m, b, c}, t3[3] = {a, b, m}, t4[3] = {a, d, b};
        shl.AddPolygon(3, t1);
        shl.AddPolygon(3, t2);
        sliver = shl.AddPolygon(3, t3);
        below = shl.AddPolygon(3, t4);
    }
};

bool HasArea(const KvShell& shl, KvShellPolygonHandle p) {
    KvArray<KvVec3> corners;
    shl.GetPolygonVertexPositions(corners, p);
    KvVec3 n;
    return KvGetLargestTriangleNormal(n, static_cast<int>(corners.GetN()), corners.GetArray()) == KVOK;
}

TEST_F(RepairStepsTest, ZeroAreaTriangleSwapped) {
    Sliver s(shell->shl);
    const KvShellVertexHandle longest[2] = {s.a, s.b};
    struct Case {
        const char* name;
        bool constrained;
        int result;
    };
    for (const Case& k : {Case{"const edge on the longest edge", true, 0}, Case{"free", false, 1}}) {
        SCOPED_TRACE(k.name);
        KvShellConstEdgeHandle ce = k.constrained ? shell->AddConstEdge(2, longest, 0) : nullptr;
        KernelOutput out;
        EXPECT_EQ(JdShellKillZeroAreaTriangleBySwapping(group, shell), k.result);
        if (ce) shell->FreezeConstEdge(ce);
    }
    EXPECT_TRUE(HasArea(shell->shl, s.sliver));
    EXPECT_TRUE(HasArea(shell->shl, s.below));
    EXPECT_EQ(shell->searchTable.GetNumPolygonUsingEdge(&shell->shl, s.d, s.m), 2);
    EXPECT_EQ(shell->searchTable.GetNumPolygonUsingEdge(&shell->shl, s.a, s.b), 0);
    KernelOutput out;
    EXPECT_EQ(JdShellKillZeroAreaTriangleBySwapping(group, shell), 0);  // nothing left to swap
}

// A flat 5 x 5 grid whose inner vertices of the row y = 2 are pushed below
// the row y = 1: the band between the two rows folds over its neighbours.
TEST_F(RepairStepsTest, FoldSmoothing) {
    kvtest::GridShell grid;
    grid.Build(shell->shl, 5);
    for (int x = 1; x <= 4; ++x) shell->shl.ModifyVertexPosition(grid.At(2, x), KvVec3(x, 0.8, 0));
    for (KvShellPolygonHandle p = shell->shl.FindNextPolygon(nullptr); p; p = shell->shl.FindNextPolygon(p)) {
        KvVec3 n;
        shell->shl.ComputeNormalOfPolygon(n, p);
        shell->shl.SetNormalOfPolygon(p, n);
    }
    const double fold = 177 * M_PI / 180, lowFold = 155 * M_PI / 180, lowCorner = 3 * M_PI / 180,
                 agreement = 15 * M_PI / 180;
    int late = -1, kept = 0;
    {
        KernelOutput out;
        late = JdShellKillFoldingBySmoothing(group, shell, &fold, &lowFold, &lowCorner, &agreement,
                                             static_cast<int64_t>(std::time(nullptr)) - 10);
        for (int round = 0; round < 10; ++round) {
            const int n = JdShellKillFoldingBySmoothing(group, shell, &fold, &lowFold, &lowCorner, &agreement, 0);
            kept += n;
            if (n == 0) break;
        }
    }
    EXPECT_EQ(late, 0);  // past the deadline nothing is visited
    EXPECT_GT(kept, 0);
    // Every normal agrees with +z again.
    for (KvShellPolygonHandle p = shell->shl.FindNextPolygon(nullptr); p; p = shell->shl.FindNextPolygon(p))
        EXPECT_GT(shell->shl.GetNormalOfPolygon(p).z, 0.0);
}

}  // namespace

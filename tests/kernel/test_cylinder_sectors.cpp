// Sector const edges on a pair of half-tube face groups: the polygons face
// four directions around the tube's axis, so four lines along the axis
// separate them.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "kernel/cylinder_sectors.h"
#include "tests/kernel/kernel_fixtures.h"

namespace {

TEST(CylinderSectors, HalfTubePairGetsFourSectorLines) {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    KvShell& shl = shell->shl;
    std::vector<KvShellVertexHandle> bottom, top;
    for (int k = 0; k < 8; ++k) {
        const double t = k * std::numbers::pi / 4;
        bottom.push_back(shl.AddVertex(KvVec3(std::cos(t), std::sin(t), 0)));
        top.push_back(shl.AddVertex(KvVec3(std::cos(t), std::sin(t), 1)));
    }
    std::vector<KvShellPolygonHandle> half[2];
    for (int k = 0; k < 8; ++k) {
        const int m = (k + 1) % 8;
        const KvShellVertexHandle t1[3] = {bottom[k], bottom[m], top[m]}, t2[3] = {bottom[k], top[m], top[k]};
        half[k / 4].push_back(shl.AddPolygon(3, t1));
        half[k / 4].push_back(shl.AddPolygon(3, t2));
    }
    shl.AutoComputeNormalAll(1, 1);
    JdShellFaceGroupQuad quad;
    quad.faceGroup[0] = shell->AddFaceGroup(8, half[0].data(), 1);
    quad.faceGroup[1] = shell->AddFaceGroup(8, half[1].data(), 2);
    JdShellEdgeSet pairs(4096);
    pairs.EnableAutoResizing();
    EXPECT_EQ(group.ConstrainFaceGroupPairSector(shell, quad, pairs), 1);
    ASSERT_EQ(shell->GetNumConstEdge(), 4);
    for (KvShellConstEdgeHandle ce = shell->FindNextConstEdge(nullptr); ce; ce = shell->FindNextConstEdge(ce)) {
        KvArray<KvShellVertexHandle> list;
        int loop = 0;
        shell->GetConstEdge(list, loop, ce);
        ASSERT_EQ(list.GetN(), 2);
        KvVec3 a, b;
        shl.GetVertexPosition(a, list[0]);
        shl.GetVertexPosition(b, list[1]);
        EXPECT_NEAR(std::fabs(a.z - b.z), 1.0, 1e-12);  // along the axis
    }
    for (KvShellPolygonHandle p : half[0]) EXPECT_EQ(p->payload.Scratch(), 0);
    // Every pair was looked at: a second run adds nothing.
    EXPECT_EQ(group.ConstrainFaceGroupPairSector(shell, quad, pairs), 1);
    EXPECT_EQ(shell->GetNumConstEdge(), 4);
}

TEST(CylinderSectors, SectorLinesJoinWhereTheyContinue) {
    // A 1 x 3 strip whose cells are marked 1, 1 / 2, 2 / 2, 2 by row: the
    // boundary between row marks runs over three edges and is one const edge.
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    kvtest::GridShell grid;
    grid.Build(shell->shl, 3);
    std::vector<KvShellPolygonHandle> all(grid.polygon.begin(), grid.polygon.end());
    for (size_t i = 0; i < all.size(); ++i) all[i]->payload.Scratch() = i < 6 ? 1 : 2;
    JdShellEdgeSet pairs(16);
    EXPECT_EQ(group.ConstrainSectorBoundary(shell, static_cast<int64_t>(all.size()), all.data(), pairs), 1);
    ASSERT_EQ(shell->GetNumConstEdge(), 1);
    KvArray<KvShellVertexHandle> list;
    int loop = 0;
    shell->GetConstEdge(list, loop, shell->FindNextConstEdge(nullptr));
    EXPECT_EQ(list.GetN(), 4);
}

}  // namespace

// Sector const edges on tubes: a pair of half-tube face groups whose
// polygons face four directions around the axis gets four lines along it;
// a face group that fits a cylinder gets lines between 60-degree sectors.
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

// A tube of quads around the z axis over the given arc (degrees), 12
// segments to the full turn, two rows high, as one face group.
struct QuadTube {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);

    std::vector<KvShellPolygonHandle> all;

    explicit QuadTube(int segments, bool grouped = true) {
        KvShell& shl = shell->shl;
        const bool closed = segments == 12;
        std::vector<KvShellVertexHandle> ring[3];
        for (int z = 0; z < 3; ++z)
            for (int k = 0; k < (closed ? 12 : segments + 1); ++k) {
                const double t = k * std::numbers::pi / 6;
                ring[z].push_back(shl.AddVertex(KvVec3(std::cos(t), std::sin(t), z)));
            }
        for (int z = 0; z < 2; ++z)
            for (int k = 0; k < segments; ++k) {
                const size_t m = (k + 1) % ring[z].size();
                const KvShellVertexHandle q[4] = {ring[z][k], ring[z][m], ring[z + 1][m], ring[z + 1][k]};
                all.push_back(shl.AddPolygon(4, q));
            }
        shl.AutoComputeNormalAll(1, 1);
        if (grouped) shell->AddFaceGroup(static_cast<int64_t>(all.size()), all.data(), 1);
    }
};

TEST(CylinderSectors, FaceGroupCylinderGetsSectorLinesAlongItsAxis) {
    struct Case {
        int segments;  // of 30 degrees each
        int minLines, maxLines;
    };
    for (const Case c : {Case{12, 6, 6}, Case{6, 1, 3}, Case{3, 0, 0}}) {
        QuadTube tube(c.segments);
        const double minArc = 120 * std::numbers::pi / 180;
        {
            kvtest::KernelOutput quiet;
            EXPECT_EQ(tube.group.AddConstEdgeByFaceGroupCylinder(tube.shell, &minArc), 1);
        }
        const int64_t lines = tube.shell->GetNumConstEdge();
        EXPECT_GE(lines, c.minLines) << c.segments;
        EXPECT_LE(lines, c.maxLines) << c.segments;
        for (KvShellConstEdgeHandle ce = tube.shell->FindNextConstEdge(nullptr); ce;
             ce = tube.shell->FindNextConstEdge(ce)) {
            KvArray<KvShellVertexHandle> list;
            int loop = 0;
            tube.shell->GetConstEdge(list, loop, ce);
            ASSERT_EQ(list.GetN(), 3) << c.segments;  // both rows, joined
            KvVec3 a, b;
            tube.shell->shl.GetVertexPosition(a, list[0]);
            tube.shell->shl.GetVertexPosition(b, list[2]);
            EXPECT_NEAR((a - b).Length(), 2.0, 1e-9) << c.segments;
        }
        for (KvShellPolygonHandle p = tube.shell->shl.FindNextPolygon(nullptr); p;
             p = tube.shell->shl.FindNextPolygon(p))
            EXPECT_EQ(p->payload.Scratch(), 0);
    }
}

TEST(CylinderSectors, ShellWithoutFaceGroupsIsLeftAlone) {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    kvtest::GridShell grid;
    grid.Build(shell->shl, 2);
    const double minArc = 120 * std::numbers::pi / 180;
    kvtest::KernelOutput quiet;
    EXPECT_EQ(group.AddConstEdgeByFaceGroupCylinder(shell, &minArc), 1);
    EXPECT_EQ(shell->GetNumConstEdge(), 0);
}

TEST(CylinderSectors, FaceGroupPairFitsWhenTogetherTheyMakeTheTube) {
    // Rows of 12 quads: the first three segments of each row form one face
    // group (90 degrees, too little alone), the other nine another.
    QuadTube tube(12, false);
    std::vector<KvShellPolygonHandle> narrow, wide;
    for (size_t i = 0; i < tube.all.size(); ++i) (i % 12 < 3 ? narrow : wide).push_back(tube.all[i]);
    const JdShellFaceGroupHandle pair[2] = {tube.shell->AddFaceGroup(6, narrow.data(), 1),
                                            tube.shell->AddFaceGroup(18, wide.data(), 2)};
    // A flat square far away does not make a cylinder with the narrow part.
    KvShell& shl = tube.shell->shl;
    std::vector<KvShellVertexHandle> c;
    for (const auto& [x, y] : {std::pair{5.0, 0.0}, {6.0, 0.0}, {6.0, 1.0}, {5.0, 1.0}}) c.push_back(shl.AddVertex(KvVec3(x, y, 0)));
    KvShellPolygonHandle flat = shl.AddPolygon(4, c.data());
    shl.AutoComputeNormalAll(1, 1);
    const JdShellFaceGroupHandle unfit[2] = {pair[0], tube.shell->AddFaceGroup(1, &flat, 3)};
    const double minArc = 120 * std::numbers::pi / 180;
    KvFittingCylinder record;
    kvtest::KernelOutput quiet;
    EXPECT_EQ(tube.group.TestFaceGroupPairCylinder(record, tube.shell, &minArc, pair), 1);
    EXPECT_NEAR(std::fabs(record.axis.z), 1.0, 1e-6);
    EXPECT_EQ(tube.group.TestFaceGroupPairCylinder(record, tube.shell, &minArc, unfit), 0);
}

}  // namespace

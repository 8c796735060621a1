// Repairs inside range boxes and the boundary-loop stitching they use, on
// small flat shells made in code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/boundary_stitch.h"
#include "kernel/range_repairs.h"
#include "kernel/shell_group.h"
#include "tests/kernel/kernel_fixtures.h"

namespace {

using kvtest::KernelOutput;

int64_t EdgesWith(const JdShell& s, int64_t users) {
    int64_t n = 0;
    for (KvShellEdgeHandle e = nullptr; s.searchTable.FindNextEdge(&s.shl, e) == KVOK;)
        n += s.searchTable.GetNumPolygonUsingEdge(e) == users;
    return n;
}

int64_t CrowdedEdges(const JdShell& s) {
    int64_t n = 0;
    for (KvShellEdgeHandle e = nullptr; s.searchTable.FindNextEdge(&s.shl, e) == KVOK;)
        n += s.searchTable.GetNumPolygonUsingEdge(e) > 2;
    return n;
}

// A 3 x 3 grid with a fin standing on the diagonal of its centre cell: that
// diagonal has three polygons, the fin two boundary edges.
class FinGrid : public kvtest::KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        apex = shell->shl.AddVertex(KvVec3(1.5, 1.5, 1.0));
        const KvShellVertexHandle fin[3] = {grid.At(1, 1), grid.At(2, 2), apex};
        finPolygon = shell->shl.AddPolygon(3, fin);
    }
    KvShellVertexHandle apex = nullptr;
    KvShellPolygonHandle finPolygon = nullptr;
    // Boxes round the centre cell and far away.
    const KvVec3 centre[2] = {KvVec3(0.9, 0.9, -1), KvVec3(2.1, 2.1, 2)};
    const KvVec3 away[2] = {KvVec3(10, 10, 10), KvVec3(11, 11, 11)};
};

TEST_F(FinGrid, PartiallyNonManifoldPolygonInRange) {
    KernelOutput out;
    EXPECT_EQ(JdShellDeletePartiallyNonManifoldPolygonInRange(group, shell, 1, away), 0);
    EXPECT_EQ(JdShellDeletePartiallyNonManifoldPolygonInRange(group, shell, 0, centre), 0);
    EXPECT_EQ(shell->shl.GetNumPolygon(), 19);
    // Only the fin has both a boundary edge and the crowded edge; the cell's
    // triangles have the crowded edge but no boundary edge.
    EXPECT_EQ(JdShellDeletePartiallyNonManifoldPolygonInRange(group, shell, 1, centre), 1);
    EXPECT_EQ(shell->shl.GetNumPolygon(), 18);
    EXPECT_TRUE(shell->shl.IsFrozenPolygon(finPolygon));
    const std::string printed = out.Take();
    EXPECT_NE(printed.find("Deleting Partially Non Manifold Polygon\n"), std::string::npos);
    EXPECT_NE(printed.find("1 deleted.\n"), std::string::npos) << printed;
    // One undo step takes the whole repair back.
    group.UndoToMark(0);
    EXPECT_EQ(shell->shl.GetNumPolygon(), 19);
}

TEST_F(FinGrid, DeleteAndFillInRange) {
    KernelOutput out;
    EXPECT_EQ(JdShellDeleteAndFillInRange(group, shell, 1, away), 0);
    EXPECT_EQ(shell->shl.GetNumPolygon(), 19);
    const int filled = JdShellDeleteAndFillInRange(group, shell, 1, centre);
    const std::string printed = out.Take();
    ASSERT_EQ(filled, 1) << printed;
    EXPECT_NE(printed.find("1 filled.\n"), std::string::npos) << printed;
    // The stars of the two diagonal corners and the fin are one patch now.
    EXPECT_EQ(CrowdedEdges(*shell), 0);
    EXPECT_TRUE(shell->shl.IsFrozenPolygon(finPolygon));
    EXPECT_EQ(EdgesWith(*shell, 1), 12);  // the rim only
    EXPECT_EQ(shell->shl.GetNumPolygon(), 18 - 10 + 1);
}

// A 3 x 3 grid with the centre cell taken out: a square hole inside, the
// rim outside.
TEST_F(FinGrid, HoleInRangeIsClosedOnce) {
    group.DeletePolygon(shell, finPolygon);
    group.DeletePolygon(shell, grid.polygon[8]);
    group.DeletePolygon(shell, grid.polygon[9]);
    KernelOutput out;
    // Two overlapping boxes both hold the hole; neither holds the rim.
    const KvVec3 twice[4] = {centre[0], centre[1], KvVec3(0.8, 0.8, -1), KvVec3(2.2, 2.2, 1)};
    ASSERT_EQ(JdShellCloseHoleInRange(group, shell, 2, twice), 1);
    EXPECT_NE(out.Take().find("1 holes closed.\n"), std::string::npos);
    EXPECT_EQ(shell->shl.GetNumPolygon(), 17);
    EXPECT_EQ(EdgesWith(*shell, 1), 12);
}

// A strip of k triangles joined across edges, from x0 on.
void AddStrip(KvShell& shl, int k, double x0) {
    std::vector<KvShellVertexHandle> bottom, top;
    for (int i = 0; i <= k / 2 + 1; ++i) {
        bottom.push_back(shl.AddVertex(KvVec3(x0 + i, 10, 0)));
        top.push_back(shl.AddVertex(KvVec3(x0 + i, 11, 0)));
    }
    for (int j = 0; j < k; ++j) {
        const int h = j / 2;
        const KvShellVertexHandle even[3] = {bottom[h], bottom[h + 1], top[h]};
        const KvShellVertexHandle odd[3] = {bottom[h + 1], top[h + 1], top[h]};
        shl.AddPolygon(3, j % 2 == 0 ? even : odd);
    }
}

TEST_F(FinGrid, SmallPiecesInRange) {
    group.DeletePolygon(shell, finPolygon);
    AddStrip(shell->shl, 10, 100);  // deleted
    AddStrip(shell->shl, 11, 200);  // one too many
    AddStrip(shell->shl, 4, 300);   // straddles the two boxes below
    const KvVec3 boxes[6] = {KvVec3(-1, -1, -1), KvVec3(250, 20, 5),  // the grid and the first two strips
                             KvVec3(299, 9, -1), KvVec3(301.5, 12, 1),  // half of the third
                             KvVec3(301.5, 9, -1), KvVec3(310, 12, 1)};
    const int64_t before = shell->shl.GetNumPolygon();
    KernelOutput out;
    EXPECT_EQ(JdShellDeleteSmallPieceInRange(group, shell, 10, 3, boxes), 1);
    EXPECT_EQ(shell->shl.GetNumPolygon(), before - 10);
    // The grid is a piece of 18: far above the limit.
    EXPECT_EQ(JdShellDeleteSmallPieceInRange(group, shell, 10, 0, boxes), 0);
}

// A 4 x 2 grid cut along y = 1 between x = 1 and x = 3: the middle vertex
// of the cut is doubled, the copy above lifted by a hair.
class SlitGrid : public testing::Test {
protected:
    void SetUp() override {
        shell = group.CreateShell(nullptr);
        KvShell& shl = shell->shl;
        for (int y = 0; y <= 2; ++y)
            for (int x = 0; x <= 4; ++x) v[y][x] = shl.AddVertex(KvVec3(x, y, 0));
        lifted = shl.AddVertex(KvVec3(2, 1.0005, 0));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                auto at = [&](int yy, int xx) { return yy == 1 && xx == 2 && y == 1 ? lifted : v[yy][xx]; };
                const KvShellVertexHandle t1[3] = {at(y, x), at(y, x + 1), at(y + 1, x + 1)};
                const KvShellVertexHandle t2[3] = {at(y, x), at(y + 1, x + 1), at(y + 1, x)};
                shl.AddPolygon(3, t1);
                shl.AddPolygon(3, t2);
            }
    }
    JdShellGroup group;
    JdShellHandle shell = nullptr;
    KvShellVertexHandle v[3][5] = {};
    KvShellVertexHandle lifted = nullptr;
};

TEST_F(SlitGrid, SlitIsZippedPairByPair) {
    ASSERT_EQ(EdgesWith(*shell, 1), 12 + 4);
    const double angle = 3.0 * M_PI / 180.0;
    KvArray<KvShellVertexHandle> open;
    ASSERT_EQ(JdShellStitchBoundaryLoop(open, group, shell, v[1][1], v[1][2], &angle), 1);
    EXPECT_EQ(open.GetN(), 0);
    EXPECT_EQ(EdgesWith(*shell, 1), 12);
    EXPECT_EQ(shell->shl.GetNumVertex(), 15);
    // Not a boundary edge: nothing to stitch.
    EXPECT_EQ(JdShellStitchBoundaryLoop(open, group, shell, v[0][1], v[1][1], &angle), 0);
}

TEST_F(SlitGrid, StitchInRangeTakesOnlyLoopsInsideABox) {
    const double angle = 3.0 * M_PI / 180.0;
    const KvVec3 slit[2] = {KvVec3(0.5, 0.5, -1), KvVec3(3.5, 1.5, 1)};
    const KvVec3 half[2] = {KvVec3(0.5, 0.5, -1), KvVec3(2.5, 1.5, 1)};
    KernelOutput out;
    EXPECT_EQ(JdShellStitchInRange(group, shell, &angle, 1, half), 0);
    EXPECT_EQ(EdgesWith(*shell, 1), 16);
    EXPECT_EQ(JdShellStitchInRange(group, shell, &angle, 1, slit), 1);
    EXPECT_EQ(EdgesWith(*shell, 1), 12);
    const std::string printed = out.Take();
    EXPECT_NE(printed.find("0 stitched.\n"), std::string::npos);
    EXPECT_NE(printed.find("1 stitched.\n"), std::string::npos);
}

TEST_F(SlitGrid, AutoStitchHonoursTheDeadline) {
    const double angle = (180.0 - 4.0) * M_PI / 180.0;
    EXPECT_EQ(JdShellAutoStitch(group, shell, &angle, 1), 0);  // long past
    EXPECT_EQ(EdgesWith(*shell, 1), 16);
}

}  // namespace

namespace {

// The strip fill: the lifted side of the slit goes, the other side stays,
// and const edges along the removed side move onto the kept one.
TEST_F(SlitGrid, DeleteAndFillReplacesOneSide) {
    struct Case {
        const char* name;
        bool along;  // a const edge runs along the removed side
        bool stuck;  // a const edge ends at the removed vertex
        int result;
    };
    const Case cases[] = {
        {"plain", false, false, 1},
        {"const edge moved", true, false, 1},
        {"const edge cannot move", false, true, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        KvArray<KvShellVertexHandle> a, b;
        for (KvShellVertexHandle x : {v[1][1], lifted, v[1][3]}) a.Append(x);
        for (KvShellVertexHandle x : {v[1][1], v[1][2], v[1][3]}) b.Append(x);
        if (k.along) group.AddConstEdge(shell, 3, a.GetArray(), 0);
        const KvShellVertexHandle end[2] = {v[2][2], lifted};
        if (k.stuck) group.AddConstEdge(shell, 2, end, 0);
        const std::string before = kvtest::ExportText(*shell);
        const JdShellUndoMark mark = group.GetUndoMark();
        KernelOutput out;
        EXPECT_EQ(JdShellRepairByDeleteAndFill(group, shell, a, b), k.result);
        const std::string printed = out.Take();
        if (k.result == 0) {
            EXPECT_EQ(kvtest::ExportText(*shell), before);
            EXPECT_EQ(group.GetUndoMark(), mark);
            EXPECT_NE(printed.find("JdShellRepairByDeleteAndFill: Cannot maintain const-edge.  Giving up.\n"
                                   "  First piece of the const edge: "),
                      std::string::npos)
                << printed;
            continue;
        }
        EXPECT_EQ(EdgesWith(*shell, 1), 12);
        EXPECT_EQ(shell->shl.GetNumVertex(), 15);
        if (k.along) {
            KvArray<KvShellVertexHandle> list;
            int loop = 0;
            shell->GetConstEdge(list, loop, shell->FindNextConstEdge(nullptr));
            ASSERT_EQ(list.GetN(), 3);
            EXPECT_EQ(list[1], v[1][2]);
        }
    }
}

}  // namespace

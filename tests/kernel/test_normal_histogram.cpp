// The direction cube map, the classing of polygons by dominant normal, and
// the const edges put between the classes, on a box and a flat grid.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "foundation/key_store.h"
#include "kernel/normal_histogram.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/kernel/repair_fixtures.h"

namespace {

using kvtest::KernelOutput;

TEST(NormalHistogram, DirectionsFallIntoTheirCells) {
    const JdShellNormalHistogram h(15);
    struct Case {
        KvVec3 direction;
        int face, i, j;
    };
    const Case cases[] = {
        {KvVec3(0, -1, 0), 0, 7, 7},   {KvVec3(0, 1, 0), 1, 7, 7},    {KvVec3(0, 0, 1), 2, 7, 7},
        {KvVec3(1, 0, 0), 3, 7, 7},    {KvVec3(0, 0, -1), 4, 7, 7},   {KvVec3(-1, 0, 0), 5, 7, 7},
        {KvVec3(1, 1, 0), 1, 14, 7},   // x does not dominate a tie: y does
        {KvVec3(1, 1, 1), 2, 14, 14},  // all equal: z, clamped to the last cell
        {KvVec3(0.5, -0.2, -1), 4, 11, 6},
        {KvVec3(-1, 0.3, 0.9), 5, 14, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction.Txt("%g %g %g"));
        int face = -1, i = -1, j = -1;
        EXPECT_EQ(h.FindCell(face, i, j, c.direction), 1);
        EXPECT_EQ(face, c.face);
        EXPECT_EQ(i, c.i);
        EXPECT_EQ(j, c.j);
    }
}

TEST(NormalHistogram, CellsCornersAndBorders) {
    JdShellNormalHistogram h(15);
    KvVec3 d;
    ASSERT_EQ(h.GetCellDirection(d, 2, 7, 7), 1);
    EXPECT_NEAR((d - KvVec3(0, 0, 1)).Length(), 0.0, 1e-12);
    EXPECT_EQ(h.GetCellDirection(d, 2, 15, 7), 0);
    JdShellNormalHistogram::Cell* c = h.GetCell(3, 4, 9);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->face * 1000 + c->i * 100 + c->j, 3409);
    // One step off face 2 towards -x is the bordering column of face 5.
    JdShellNormalHistogram::Cell* border = h.GetCell(2, -1, 7);
    ASSERT_NE(border, nullptr);
    EXPECT_EQ(border->face, 5);
    EXPECT_EQ(border->i, 14);
    EXPECT_EQ(border->j, 7);
    EXPECT_EQ(h.GetCell(2, -1, -1), nullptr);
    EXPECT_EQ(h.GetCell(2, 16, 3), nullptr);
    EXPECT_EQ(h.GetCell(6, 0, 0), nullptr);
}

class HistogramShellTest : public testing::Test {
protected:
    void SetUp() override {
        shell = group.CreateShell(nullptr);
        kvtest::AddMerged(shell->shl, kvtest::Box(0, 1));
        shell->shl.AutoComputeNormalAll(1, 1);
    }
    std::string Make(int d) {
        KernelOutput out;
        EXPECT_EQ(group.MakeConstEdgeByNormalHistogram(shell, d), 1);
        return out.Take();
    }
    JdShellGroup group;
    JdShellHandle shell = nullptr;
};

TEST_F(HistogramShellTest, BoxGetsOneClassPerSideAndTwelveEdges) {
    EXPECT_EQ(Make(6), "Total Area=6.000000\n");
    std::set<int> classes;
    KvShell& shl = shell->shl;
    for (KvShellPolygonHandle p = shl.FindNextPolygon(nullptr); p; p = shl.FindNextPolygon(p))
        classes.insert(p->payload.Scratch());
    EXPECT_EQ(classes, (std::set<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(shell->GetNumConstEdge(), 12);
    for (KvShellConstEdgeHandle ce = shell->FindNextConstEdge(nullptr); ce; ce = shell->FindNextConstEdge(ce)) {
        KvArray<KvShellVertexHandle> list;
        int loop = -1;
        shell->GetConstEdge(list, loop, ce);
        EXPECT_EQ(list.GetN(), 2);
        EXPECT_EQ(loop, 0);
        EXPECT_DOUBLE_EQ(shell->GetConstEdgeLength(ce), 1.0);
    }
}

TEST_F(HistogramShellTest, OneDirectionLeavesAClosedShellWithoutConstEdges) {
    // More directions than cells takes every cell: still one class a side.
    Make(5000);
    EXPECT_EQ(shell->GetNumConstEdge(), 12);
    Make(1);
    EXPECT_EQ(shell->GetNumConstEdge(), 0);
    // Both replacements go back: first to twelve, then to none.
    group.UndoToMark(group.undoTail->sequence - 2);
    EXPECT_EQ(shell->GetNumConstEdge(), 12);
    group.UndoToMark(0);
    EXPECT_EQ(shell->GetNumConstEdge(), 0);
}

TEST(NormalHistogramGrid, OpenBorderBecomesOneLoopAndDegeneratePolygonsAreClassed) {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    kvtest::GridShell grid;
    grid.Build(shell->shl, 3);
    // A polygon of three points on a line, apart from the grid: no normal.
    const KvShellVertexHandle flat[3] = {shell->shl.AddVertex(KvVec3(5, 5, 0)), shell->shl.AddVertex(KvVec3(6, 5, 0)),
                                         shell->shl.AddVertex(KvVec3(7, 5, 0))};
    KvShellPolygonHandle degenerate = shell->shl.AddPolygon(3, flat);
    shell->shl.AutoComputeNormalAll(1, 1);
    degenerate->payload.Scratch() = 9;
    {
        KernelOutput out;
        group.MakeConstEdgeByNormalHistogram(shell, 6);
        EXPECT_EQ(out.Take(), "Total Area=9.000000\n");
    }
    EXPECT_EQ(degenerate->payload.Scratch(), 0);
    // The rim (12 pieces) and the degenerate polygon's border are loops
    // without a repeated vertex.
    ASSERT_EQ(shell->GetNumConstEdge(), 2);
    std::multiset<int64_t> sizes;
    for (KvShellConstEdgeHandle ce = shell->FindNextConstEdge(nullptr); ce; ce = shell->FindNextConstEdge(ce)) {
        KvArray<KvShellVertexHandle> list;
        int loop = 0;
        shell->GetConstEdge(list, loop, ce);
        EXPECT_EQ(loop, 1);
        EXPECT_NE(list[0], list[list.GetN() - 1]);
        sizes.insert(list.GetN());
    }
    EXPECT_EQ(sizes, (std::multiset<int64_t>{3, 12}));
}

TEST(NormalHistogramChains, ChainsRunFromBranchToBranch) {
    // Keys: a triangle 1-2-3 with a tail 3-4-5, and a separate ring 7-8-9.
    JdShellEdgeSet set(7);
    const uint32_t pairs[][2] = {{1, 2}, {2, 3}, {3, 1}, {3, 4}, {4, 5}, {7, 8}, {8, 9}, {9, 7}};
    for (const auto& p : pairs) set.AddElement(2, p, 1);
    JdShellVertexNeighborTable neighbors(7);
    JdShell::MakeVertexNeighborTable(neighbors, set);
    KvKeyStore branches;
    JdShell::FindEdgeSetBranchVertex(branches, neighbors);
    EXPECT_EQ(branches.GetN(), 2);  // 3 (three neighbours) and 5 (one)
    EXPECT_EQ(branches.IsIncluded(3), 1);
    EXPECT_EQ(branches.IsIncluded(5), 1);
    KvArray<KvArray<uint32_t>> chains;
    KvArray<int> loops;
    JdShell::ChainEdgeSet(chains, loops, set, neighbors, branches);
    ASSERT_EQ(chains.GetN(), 3);
    std::multiset<std::string> found;
    for (int64_t c = 0; c < chains.GetN(); ++c) {
        std::string text = loops[c] ? "loop" : "open";
        for (uint32_t k : chains[c]) text += " " + std::to_string(k);
        found.insert(text);
    }
    // Each chain comes out in the direction of its first pair in the table.
    EXPECT_EQ(found, (std::multiset<std::string>{"open 3 1 2 3", "open 3 4 5", "loop 7 8 9"}));
}

}  // namespace

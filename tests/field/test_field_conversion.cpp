/*
 * Checks three operations on size grids: turning a field into a tensor grid, scaling sizes along a
 * direction inside a box, and shrinking the nodes of cells that a shell's triangles touch. The
 * tests build small grids with known sizes, apply the operation and then walk the nodes, mostly
 * with exact comparisons, so a node missed or scaled twice shows up as a wrong number. A grid may
 * carry a finer sub-grid, and the operations are followed down into it. Conversion can hand back
 * its own argument, which matters for who frees the result.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "field/graded_field_grid.h"
#include "field/tensor_field_grid.h"
#include "tests/field/field_fixtures.h"
#include "tests/field/tensor_fixtures.h"

namespace {

using kvtest::MakeTensorGrid;

TEST(ConvertToTensorFieldGrid, GradedGridNodeForNodeWithItsSubGrid) {
    KvGradedFieldGrid graded;
    ASSERT_EQ(graded.Create(2, 2, 2, KvVec3(0, 0, 0), KvVec3(2, 2, 2)), 1);
    kvtest::FillGrid(graded, kvtest::Linear);
    ASSERT_EQ(graded.MakeSubLattice(0, 0, 0, 1, 1, 1), 1);
    // The sub-grid gets sizes of its own, 9 + x, so values sampled from the parent would not
    // match.
    kvtest::FillGrid(*graded.subGrid, [](const KvVec3& p) { return 9 + p.x; });
    testing::internal::CaptureStdout();
    // The box with two equal corners and the number 10 have no effect for a graded source: the
    // result keeps the source's counts and box, here 3 × 3 × 3 = 27 nodes.
    std::unique_ptr<KvTensorField> converted(KvConvertToTensorFieldGrid(&graded, KvVec3(), KvVec3(), 10));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "GRD1 -> TFD1\n");
    ASSERT_TRUE(converted);
    auto* grid = static_cast<KvTensorFieldGrid*>(converted.get());
    ASSERT_EQ(grid->GetFieldType(), KV_FIELD_TENSOR_GRID);
    EXPECT_EQ(grid->GetNumNode(), 27);
    for (KvTensorFieldGrid* g = grid; g; g = g->GetSubGrid()) {
        // The chain has two levels, so whatever lies below the top is matched with graded.subGrid.
        // A deeper chain would need this pointer to advance together with g.
        const KvGradedFieldGrid* from = g == grid ? &graded : graded.subGrid;
        ASSERT_TRUE(from);
        EXPECT_EQ(g->nx, from->nx);
        EXPECT_EQ(g->min, from->min);
        EXPECT_EQ(g->max, from->max);
        for (int i = 0; i <= g->nx; ++i)
            for (int j = 0; j <= g->ny; ++j)
                for (int k = 0; k <= g->nz; ++k) {
                    KvTensorGridNode n;
                    ASSERT_EQ(g->GetNode(n, i, j, k), 1);
                    double s = 0;
                    from->GetNodeSize(s, i, j, k);
                    // A graded node holds one size for every direction, so the converted node
                    // repeats it three times and carries the coordinate axes.
                    EXPECT_EQ(n.size1, s);
                    EXPECT_EQ(n.size2, s);
                    EXPECT_EQ(n.size3, s);
                    EXPECT_EQ(n.axis1, KvVec3(1, 0, 0));
                    EXPECT_EQ(n.axis3, KvVec3(0, 0, 1));
                }
    }
    // Without this check the loop would also pass if the conversion had dropped the sub-grid and
    // the top grid alone had been compared.
    EXPECT_TRUE(grid->GetSubGrid());
}

TEST(ConvertToTensorFieldGrid, OtherKindsAreSampledOverTheBoxWithFlatAxesWidened) {
    KvUniformField uniform;
    uniform.SetSize(2.5);
    testing::internal::CaptureStdout();
    // The corners are given unsorted, x falling from 10 to 0 while y rises, and come back as a
    // proper min and max. Both have z = 3, and that flat axis is widened by 0.1 each way, to 2.9
    // and 3.1.
    std::unique_ptr<KvTensorField> converted(
        KvConvertToTensorFieldGrid(&uniform, KvVec3(10, 0, 3), KvVec3(0, 10, 3), 1000));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " -> TFD1\n");
    ASSERT_TRUE(converted);
    auto* grid = static_cast<KvTensorFieldGrid*>(converted.get());
    EXPECT_EQ(grid->min, KvVec3(0, 0, 2.9));
    EXPECT_EQ(grid->max, KvVec3(10, 10, 3.1));
    for (int i = 0; i <= grid->nx; ++i)
        for (int k = 0; k <= grid->nz; ++k) EXPECT_EQ(grid->GetGrid(i, 1, k)->size2, 2.5);
    // The cells are prepared and the flag recomputed before the grid is asked for a size. With 2.5
    // in all three directions at the nodes the flag comes out as 1.
    grid->PrepareAllCells();
    grid->UpdateIsotropicFlag();
    EXPECT_EQ(grid->IsIsotropic(), 1);
    EXPECT_EQ(grid->GetSize(KvVec3(3, 3, 3), nullptr), 2.5);
}

TEST(ConvertToTensorFieldGrid, NullAndTensorGridsAreReturnedAsTheyAre) {
    EXPECT_EQ(KvConvertToTensorFieldGrid(nullptr, KvVec3(), KvVec3(1, 1, 1), 10), nullptr);
    KvTensorFieldGrid grid;
    // The result is the argument itself, here a local object. It is compared as a raw pointer
    // because a unique_ptr, as used in the tests above, would delete it.
    EXPECT_EQ(KvConvertToTensorFieldGrid(&grid, KvVec3(), KvVec3(1, 1, 1), 10), &grid);
}

// Identity nodes with sizes 1 on a 4 × 4 × 4 grid over [0, 4]³.
struct DirectionBoxCase {
    const char* name;
    KvVec3 b0, b1, direction;
    double factor;
    // The changed axis (0 none) and the node range changed per axis.
    int axis;
    // Inclusive at both ends and the same for i, j and k; with axis 0 the range is not looked at.
    int lo, hi;
};

TEST(TensorFieldGrid, DirectionBoxScalesTheAxisClosestToTheDirection) {
    // The box selects cells, and the nodes of those cells change: 1.5 to 2.5 falls in cells 1 and
    // 2, hence nodes 1 to 3. Cell indices are clamped to the grid, so a box from 10 to 20 still
    // reaches the last cell and changes nodes 3 and 4. The sign of the direction does not matter,
    // and the tie between x and y goes to axis 2.
    const DirectionBoxCase cases[] = {
        {"z doubled in cells 1..2", {1.5, 1.5, 1.5}, {2.5, 2.5, 2.5}, {0, 0, 1}, 2.0, 3, 1, 3},
        {"corners swapped", {2.5, 2.5, 2.5}, {1.5, 1.5, 1.5}, {0, 0, -1}, 2.0, 3, 1, 3},
        {"factor 1 changes nothing", {0, 0, 0}, {4, 4, 4}, {0, 0, 1}, 1.0, 0, 0, 0},
        {"diagonal in x and y picks axis 2", {0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}, {1, 1, 0}, 0.5, 2, 0, 1},
        {"x alone picks axis 1", {0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}, {1, 0.2, 0.2}, 3.0, 1, 0, 1},
        // Each node visited once however far the box reaches.
        {"box far beyond the grid", {-1e12, -1e12, -1e12}, {1e12, 1e12, 1e12}, {0, 1, 0}, 2.0, 2, 0, 4},
        {"box wholly above the grid", {10, 10, 10}, {20, 20, 20}, {0, 0, 1}, 2.0, 3, 3, 4},
    };
    for (const DirectionBoxCase& c : cases) {
        SCOPED_TRACE(c.name);
        KvTensorFieldGrid g;
        MakeTensorGrid(g, 4, 4, 4, KvVec3(0, 0, 0), KvVec3(4, 4, 4), 1, 1, 1);
        EXPECT_EQ(g.ApplyDirectionBox(c.b0, c.b1, c.direction, c.factor), 1);
        // No separate call to UpdateIsotropicFlag is needed: ApplyDirectionBox leaves the flag in
        // step with the sizes.
        EXPECT_EQ(g.IsIsotropic(), c.axis == 0 ? 1 : 0);
        for (int i = 0; i <= 4; ++i)
            for (int j = 0; j <= 4; ++j)
                for (int k = 0; k <= 4; ++k) {
                    const KvTensorGridNode* n = g.GetGrid(i, j, k);
                    const bool in = c.axis != 0 && i >= c.lo && i <= c.hi && j >= c.lo && j <= c.hi &&
                                    k >= c.lo && k <= c.hi;
                    const double s[3] = {n->size1, n->size2, n->size3};
                    // Neighbouring cells share nodes. Node 2 belongs to cells 1 and 2, and scaling
                    // it once per cell would give 4 where 2 is expected.
                    for (int a = 1; a <= 3; ++a)
                        ASSERT_EQ(s[a - 1], in && a == c.axis ? c.factor : 1.0) << i << j << k << " axis " << a;
                }
    }
}

TEST(TensorFieldGrid, DirectionBoxFollowsEachNodesOwnAxesAndTheSubGrid) {
    KvTensorFieldGrid g;
    MakeTensorGrid(g, 1, 1, 1, KvVec3(0, 0, 0), KvVec3(1, 1, 1), 1, 1, 1);
    // This node's axis 1 points along z and its axis 3 along -x, so for the direction z its size1
    // must grow, while at the unturned node (0, 0, 0) it is size3. The axis is therefore chosen
    // node by node, not once for the grid.
    KvTensorGridNode* turned = g.GetGrid(1, 1, 1);
    turned->axis1.Set(0, 0, 1);
    turned->axis3.Set(-1, 0, 0);
    auto* sub = new KvTensorFieldGrid;
    MakeTensorGrid(*sub, 1, 1, 1, KvVec3(0, 0, 0), KvVec3(0.5, 0.5, 0.5), 1, 1, 1);
    g.SetSubGrid(sub);
    g.ApplyDirectionBox(KvVec3(0, 0, 0), KvVec3(1, 1, 1), KvVec3(0, 0, 1), 2.0);
    EXPECT_EQ(turned->size1, 2.0);
    EXPECT_EQ(turned->size3, 1.0);
    EXPECT_EQ(g.GetGrid(0, 0, 0)->size3, 2.0);
    EXPECT_EQ(sub->GetGrid(1, 1, 1)->size3, 2.0);
    EXPECT_EQ(sub->IsIsotropic(), 0);
}

// The square [-1, 5]² of the plane z = zc as two triangles: the cells along
// the diagonal are touched by both.
struct PlaneSquare : kvtest::TableShell {
    explicit PlaneSquare(double zc) { Add(zc); }
    void Add(double zc) {
        // The square reaches one unit past a grid over [0, 4] on every side, so it crosses a whole
        // layer of cells. Each call adds its own four vertices, so stacked squares share none.
        const KvShellVertexHandle v[4] = {shell.AddVertex({-1, -1, zc}), shell.AddVertex({5, -1, zc}),
                                          shell.AddVertex({5, 5, zc}), shell.AddVertex({-1, 5, zc})};
        const KvShellVertexHandle a[3] = {v[0], v[1], v[2]}, b[3] = {v[0], v[2], v[3]};
        shell.AddPolygon(3, a);
        shell.AddPolygon(3, b);
    }
};

TEST(GradedFieldGrid, ScaleByIntersectionShrinksTheNodesOfTouchedCellsOnce) {
    KvGradedFieldGrid graded;
    ASSERT_EQ(graded.Create(4, 4, 4, KvVec3(0, 0, 0), KvVec3(4, 4, 4)), 1);
    // Twice over the same cells (z = 1.5): one halving; above the grid on
    // the high side (z = 9): nothing.
    PlaneSquare s(1.5);
    s.Add(1.5);
    s.Add(9);
    // A fixed mark does not protect a node from scaling: this one lies in the touched layer and is
    // expected at 0.5 like its neighbours, with the mark still set afterwards.
    graded.fixed[graded.NodeIndex(0, 0, 1)] = 1;
    EXPECT_EQ(graded.ScaleByIntersection(&s.shell, 0.5), 1);
    for (int i = 0; i <= 4; ++i)
        for (int j = 0; j <= 4; ++j)
            for (int k = 0; k <= 4; ++k) {
                double v = 0;
                graded.GetNodeSize(v, i, j, k);
                // Height 1.5 lies in cell layer 1, whose nodes are k = 1 and k = 2. An inner node
                // there belongs to four touched cells and must still end at 0.5, not at 0.5 to the
                // fourth, 0.0625.
                ASSERT_EQ(v, k == 1 || k == 2 ? 0.5 : 1.0) << i << j << k;
            }
    EXPECT_EQ(graded.IsFixedNode(0, 0, 1), 1);
    EXPECT_EQ(graded.IsFixedNode(0, 0, 2), 0);
}

TEST(GradedFieldGrid, ScaleByIntersectionTreatsTheSubGrid) {
    KvGradedFieldGrid graded;
    ASSERT_EQ(graded.Create(2, 2, 2, KvVec3(0, 0, 0), KvVec3(4, 4, 4)), 1);
    ASSERT_EQ(graded.MakeSubLattice(0, 0, 0, 1, 1, 1), 1);
    // Inside the sub-grid's z range only.
    PlaneSquare s(0.9);
    graded.ScaleByIntersection(&s.shell, 0.25);
    KvGradedFieldGrid* sub = graded.subGrid;
    for (int i = 0; i <= sub->nx; ++i) {
        KvVec3 p;
        sub->GetNodePosition(p, i, 0, 0);
        EXPECT_NEAR(sub->GetSize(p, nullptr), 0.25, 1e-12);
    }
    // The point (3, 3, 1) is outside the sub-grid's box [0, 2]³, so the parent answers. Its cell
    // spans z from 0 to 2 and contains the plane 0.9, so its eight corners are 0.25. The nodes at
    // z = 4 belong to the untouched upper layer and keep 1.
    EXPECT_NEAR(graded.GetSize(KvVec3(3, 3, 1.0), nullptr), 0.25, 1e-12);
    EXPECT_EQ(graded.GetSize(KvVec3(3, 3, 4), nullptr), 1.0);
}

}  // namespace

/*
 * Checks how local size requests reach the nodes of a graded grid and how the remaining nodes are
 * then filled in. Boxes, regions, points, surface meshes and sub-grids write sizes into nodes and
 * mark them as fixed; completion spreads those sizes by smoothing or by grading, under an optional
 * upper size. The last group runs the whole step, which refines a graded grid in place and
 * resamples another kind of field into a new grid. Nodes hold 0.6 times the element size asked
 * for, so a requested 0.5 is expected as 0.3.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <utility>

#include "tests/shell/shell_fixtures.h"
#include "field/builders/local_sizing.h"
#include "field/graded_field_grid.h"
#include "tests/support/scratch_dir.h"

namespace {

// n cells of edge 1 per axis from the origin, every node `value`, none fixed.
void MakeUnitGrid(KvGradedFieldGrid& g, int n, double value = 1.0) {
    // A fatal assertion needs a function returning void, and it leaves this helper only, not the
    // test that called it.
    ASSERT_EQ(g.Create(n, n, n, KvVec3(0, 0, 0), KvVec3(n, n, n)), 1);
    for (double& s : g.size) s = value;
}

// Completion treats a node as known by its mark, not by its value, so both have to be set.
void Fix(KvGradedFieldGrid& g, int i, int j, int k, double value) {
    g.SetNodeSize(i, j, k, value);
    g.SetFixedNode(i, j, k, 1);
}

double Node(const KvGradedFieldGrid& g, int i, int j, int k) {
    double v = 0.0;
    g.GetNodeSize(v, i, j, k);
    return v;
}

KvVec3 Diag(double a) { return KvVec3(a, a, a); }

const double kGrowth12 = 0.2 / 1.1;  // per unit step under a limit of 1.2

// The eight corners of the axis box [lo, hi].
void BoxCorners(KvVec3 c[8], const KvVec3& lo, const KvVec3& hi) {
    // The corners go round the lower face and then round the upper one in the same order: 0 is
    // (lo, lo), 1 (hi, lo), 2 (hi, hi), 3 (lo, hi), and 4 to 7 repeat this at hi.z.
    for (int n = 0; n < 8; ++n) {
        const int x = (n == 1 || n == 2 || n == 5 || n == 6), y = (n == 2 || n == 3 || n == 6 || n == 7);
        c[n] = KvVec3(x ? hi.x : lo.x, y ? hi.y : lo.y, n >= 4 ? hi.z : lo.z);
    }
}

// ---- completion ----

TEST(SizeGridCompletion, WithoutFixedNodesSmoothingGivesTheMeanSize) {
    KvGradedFieldGrid g;
    MakeUnitGrid(g, 3);
    KvTensorFieldSetting setting;
    // With nothing fixed, the nodes take 0.6 times the mean of the two sizes passed in: 0.6 * (1 +
    // 3) / 2 = 1.2. The 1.0 they held before has no influence.
    ASSERT_EQ(g.CompleteSizeGrid(1.0, 3.0, 0.0, setting), 1);
    for (double s : g.size) EXPECT_NEAR(s, 1.2, 1e-12);
}

TEST(SizeGridCompletion, NothingKnownAndNoOverrideLeavesTheGrid) {
    KvGradedFieldGrid g;
    MakeUnitGrid(g, 2, 7.0);
    KvTensorFieldSetting setting;
    // A return of 0 means there was nothing to work from: no fixed node, no size range and no
    // override.
    EXPECT_EQ(g.CompleteSizeGrid(0.0, 0.0, 0.0, setting), 0);
    for (double s : g.size) EXPECT_EQ(s, 7.0);
}

TEST(SizeGridCompletion, OverrideAloneSetsEveryNode) {
    KvGradedFieldGrid g;
    MakeUnitGrid(g, 2);
    Fix(g, 1, 1, 1, 0.1);
    KvTensorFieldSetting setting;
    // Without a grading limit the override wins even over the fixed node: its 0.1 becomes 0.6 * 5
    // = 3.0 like the rest.
    ASSERT_EQ(g.CompleteSizeGrid(0.0, 0.0, 5.0, setting), 1);
    for (double s : g.size) EXPECT_DOUBLE_EQ(s, 3.0);
}

TEST(SizeGridCompletion, GradingGrowsOutwardFromOneFixedNode) {
    KvGradedFieldGrid g;
    MakeUnitGrid(g, 4);
    Fix(g, 0, 0, 0, 0.6);
    KvTensorFieldSetting setting;
    setting.SetGradLimit(1.2);
    ASSERT_EQ(g.CompleteSizeGrid(1.0, 1.0, 0.0, setting), 1);
    // Growth adds up along the axes, not along the diagonal, so the distance that counts is i + j
    // + k. The far corner (4, 4, 4) ends at 0.6 + 12 * 0.2 / 1.1, about 2.78.
    for (int i = 0; i <= 4; ++i)
        for (int j = 0; j <= 4; ++j)
            for (int k = 0; k <= 4; ++k) EXPECT_NEAR(Node(g, i, j, k), 0.6 + kGrowth12 * (i + j + k), 1e-9);
}

TEST(SizeGridCompletion, TheLargerCandidateStartsAndTheGradingLowersIt) {
    KvGradedFieldGrid g;
    ASSERT_EQ(g.Create(2, 1, 1, KvVec3(0, 0, 0), KvVec3(2, 1, 1)), 1);
    for (int j = 0; j <= 1; ++j)
        for (int k = 0; k <= 1; ++k) {
            Fix(g, 0, j, k, 0.6);
            Fix(g, 2, j, k, 2.0);
        }
    // The limiter only lowers sizes, so the start value must not lie below the final one. The
    // middle node is offered 0.6 + 0.18 from one side and 2.0 + 0.18 from the other; it starts
    // from the larger, and the limiter then brings it down to the smaller.
    g.InitialConditionForGradingLimit(1.2, 0, nullptr);
    EXPECT_NEAR(Node(g, 1, 0, 0), 2.0 + kGrowth12, 1e-9);
    KvApplyGradingLimit(&g, 1.2, 0, nullptr);
    EXPECT_NEAR(Node(g, 1, 0, 0), 0.6 + kGrowth12, 1e-9);
}

TEST(SizeGridCompletion, OverrideWithGradingCapsFixedNodesAndGradesAroundSmallOnes) {
    KvGradedFieldGrid g;
    MakeUnitGrid(g, 4);
    Fix(g, 4, 4, 4, 4.0);
    Fix(g, 0, 0, 0, 0.3);
    KvTensorFieldSetting setting;
    setting.SetGradLimit(1.5);
    // With a grading limit the override acts as a cap instead: 0.6 * 5 = 3.0 cuts the fixed 4.0
    // but leaves the fixed 0.3, from which sizes grow by 0.5 / 1.25 = 0.4 per step, to 0.7 at (1,
    // 0, 0) and 1.5 at (1, 1, 1).
    ASSERT_EQ(g.CompleteSizeGrid(0.5, 4.0, 5.0, setting), 1);
    EXPECT_DOUBLE_EQ(Node(g, 4, 4, 4), 3.0);
    EXPECT_DOUBLE_EQ(Node(g, 0, 0, 0), 0.3);
    const double growth = 0.5 / 1.25;
    EXPECT_NEAR(Node(g, 1, 0, 0), 0.3 + growth, 1e-9);
    EXPECT_NEAR(Node(g, 1, 1, 1), 0.3 + 3 * growth, 1e-9);
}

// A limit at or below 1 would lower sizes on every sweep forever.
TEST(SizeGridCompletion, ALimitNotAboveOneCountsAsNone) {
    for (double limit : {1.0, 0.5, -1.0}) {
        KvGradedFieldGrid g;
        MakeUnitGrid(g, 2);
        KvTensorFieldSetting setting;
        setting.SetGradLimit(limit);
        ASSERT_EQ(g.CompleteSizeGrid(1.0, 3.0, 0.0, setting), 1) << limit;
        for (double s : g.size) EXPECT_NEAR(s, 1.2, 1e-12) << limit;
    }
}

TEST(SizeGridCompletion, AFlatGridIsSmoothedOnItsFaces) {
    KvGradedFieldGrid g;
    ASSERT_EQ(g.Create(4, 4, 1, KvVec3(0, 0, 0), KvVec3(4, 4, 1)), 1);
    Fix(g, 0, 0, 0, 0.6);
    Fix(g, 0, 0, 1, 0.6);
    KvTensorFieldSetting setting;
    // The mean of the range would give 0.6 * 2 = 1.2, so a far corner near 0.6 shows that the
    // fixed size travelled across the faces.
    ASSERT_EQ(g.CompleteSizeGrid(1.0, 3.0, 0.0, setting), 1);
    // No node is inside; the face passes still carry the one fixed size out.
    EXPECT_NEAR(Node(g, 4, 4, 1), 0.6, 1e-3);
}

TEST(SizeGridCompletion, FixedMarksOutsideTheGridAreRefused) {
    KvGradedFieldGrid g;
    MakeUnitGrid(g, 2);
    // The first entry names the tuple type and the others convert to it. Two cells per axis have
    // nodes 0 to 2, so 3 is the first index outside.
    for (auto [i, j, k] : {std::tuple{-1, 0, 0}, {3, 0, 0}, {0, -1, 0}, {0, 3, 0}, {0, 0, -1}, {0, 0, 3}})
        EXPECT_EQ(g.SetFixedNode(i, j, k, 1), 0);
    for (uint8_t f : g.fixed) EXPECT_EQ(f, 0);
    EXPECT_EQ(g.SetFixedNode(2, 2, 2, 1), 1);
    EXPECT_EQ(g.IsFixedNode(2, 2, 2), 1);
    EXPECT_EQ(g.SetFixedNode(2, 2, 2, 0), 1);
    EXPECT_EQ(g.IsFixedNode(2, 2, 2), 0);
}

// ---- local sizes ----

TEST(LocalSizes, OverlappingBoxesGiveTheSmallerSizeWhateverTheOrder) {
    for (bool smallFirst : {false, true}) {
        KvGradedFieldGrid g;
        MakeUnitGrid(g, 8);
        KvTensorFieldSetting setting;
        const double sizes[2] = {smallFirst ? 1.0 : 2.0, smallFirst ? 2.0 : 1.0};
        // The larger box (0.5 to 4.5, size 2) and the smaller one (3.5 to 5.5, size 1) swap places
        // between the two passes. A box writes the corners of the cells it reaches, so node 6
        // belongs to the smaller box though it lies beyond 5.5, while node 7 keeps its 1.0. Node 4
        // is in both and takes 0.6 * 1.
        setting.AddSizeBox(Diag(smallFirst ? 3.5 : 0.5), Diag(smallFirst ? 5.5 : 4.5), sizes[0]);
        setting.AddSizeBox(Diag(smallFirst ? 0.5 : 3.5), Diag(smallFirst ? 4.5 : 5.5), sizes[1]);
        g.ApplyBoxAndRegionSizes(setting);
        EXPECT_DOUBLE_EQ(Node(g, 4, 4, 4), 0.6) << smallFirst;
        EXPECT_DOUBLE_EQ(Node(g, 1, 1, 1), 1.2) << smallFirst;
        EXPECT_DOUBLE_EQ(Node(g, 6, 6, 6), 0.6) << smallFirst;
        EXPECT_DOUBLE_EQ(Node(g, 7, 7, 7), 1.0) << smallFirst;
        EXPECT_EQ(g.IsFixedNode(1, 1, 1), 1);
        EXPECT_EQ(g.IsFixedNode(7, 7, 7), 0);
    }
}

TEST(LocalSizes, BoxesOverrideUnfixedNodesButRegionsOnlyLower) {
    KvGradedFieldGrid g;
    MakeUnitGrid(g, 4);
    KvVec3 corner[8];
    BoxCorners(corner, Diag(1.5), Diag(2.5));
    KvTensorFieldRegion region;
    region.Set(corner);
    region.value = 10.0;
    // The region asks for 0.6 * 10 = 6.0, above the 1.0 already there, so it neither writes the
    // node nor marks it. The box below writes the same 6.0 and does mark it.
    g.SetSizeInRegion(region);
    EXPECT_DOUBLE_EQ(Node(g, 2, 2, 2), 1.0);
    EXPECT_EQ(g.IsFixedNode(2, 2, 2), 0);
    g.SetSizeInBox(Diag(1.5), Diag(2.5), 10.0);
    EXPECT_DOUBLE_EQ(Node(g, 2, 2, 2), 6.0);
    EXPECT_EQ(g.IsFixedNode(2, 2, 2), 1);
}

TEST(LocalSizes, HexahedronRegionLowersTheCornersOfTheCellsItMeets) {
    for (int type : {KV_REGION_HEXAHEDRON, KV_REGION_ELLIPSOID}) {
        KvGradedFieldGrid g;
        MakeUnitGrid(g, 8);
        KvVec3 corner[8];
        BoxCorners(corner, Diag(2.5), Diag(5.5));
        KvTensorFieldRegion region;
        region.Set(corner);
        region.type = type;
        region.value = 0.5;
        g.SetSizeInRegion(region);
        EXPECT_DOUBLE_EQ(Node(g, 4, 4, 4), 0.3) << type;
        EXPECT_EQ(g.IsFixedNode(4, 4, 4), 1) << type;
        EXPECT_DOUBLE_EQ(Node(g, 0, 0, 0), 1.0) << type;
        EXPECT_DOUBLE_EQ(Node(g, 8, 4, 4), 1.0) << type;
    }
}

TEST(LocalSizes, PointSizeFixesTheCornersOfItsCell) {
    KvGradedFieldGrid g;
    MakeUnitGrid(g, 6);
    KvTensorFieldSetting setting;
    setting.AddPointSize(KvVec3(2.5, 3.5, 4.5), 0.5);
    g.ApplyPointSizes(setting);
    for (int i = 0; i <= 6; ++i)
        for (int j = 0; j <= 6; ++j)
            for (int k = 0; k <= 6; ++k) {
                // The point lies in cell (2, 3, 4), whose corners span 2 to 3, 3 to 4 and 4 to 5.
                const bool corner = i >= 2 && i <= 3 && j >= 3 && j <= 4 && k >= 4 && k <= 5;
                EXPECT_DOUBLE_EQ(Node(g, i, j, k), corner ? 0.3 : 1.0);
                EXPECT_EQ(g.IsFixedNode(i, j, k), corner ? 1 : 0);
            }
}

// Coordinates from options may lie anywhere: the loops stay on the grid.
TEST(LocalSizes, BoxesFarOutsideTouchOnlyNodesThatExist) {
    KvGradedFieldGrid g;
    MakeUnitGrid(g, 4);
    g.SetSizeInBox(Diag(-1e12), Diag(1e12), 0.5);
    for (double s : g.size) EXPECT_DOUBLE_EQ(s, 0.3);
    KvGradedFieldGrid beyond;
    MakeUnitGrid(beyond, 4);
    // A box wholly past the grid falls on the last cell in x: cell 3, with nodes 3 and 4, is
    // written, and node 2 is not. Values such as 1e15 are far beyond the range of a 32-bit index.
    beyond.SetSizeInBox(KvVec3(100, 0.5, 0.5), KvVec3(1e15, 0.5, 0.5), 0.5);
    EXPECT_DOUBLE_EQ(Node(beyond, 4, 0, 0), 0.3);
    EXPECT_DOUBLE_EQ(Node(beyond, 3, 1, 1), 0.3);
    EXPECT_DOUBLE_EQ(Node(beyond, 2, 0, 0), 1.0);
}

TEST(LocalSizes, SizesNotAboveTheToleranceAreWrittenNowhere) {
    KvGradedFieldGrid g;
    MakeUnitGrid(g, 2);
    KvTensorFieldSetting setting;
    // These shapes cover the whole grid, so it is the zero or negative size alone that keeps the
    // nodes unwritten and unmarked.
    setting.AddSizeBox(Diag(0), Diag(2), 0.0);
    setting.AddPointSize(Diag(1), -1.0);
    KvVec3 corner[8];
    BoxCorners(corner, Diag(0), Diag(2));
    setting.AddSizeRegion(corner, 0.0);
    g.ApplyBoxAndRegionSizes(setting);
    g.ApplyPointSizes(setting);
    for (double s : g.size) EXPECT_EQ(s, 1.0);
    for (uint8_t f : g.fixed) EXPECT_EQ(f, 0);
}

TEST(LocalSizes, SurfaceMeshLowersTheLowestCornerOfTheCellsItTouches) {
    // The triangle's sides are all 1, which gives 0.6 * 1 = 0.6. The minimum is a floor on that
    // product and is not itself multiplied by 0.6, so a minimum of 0.5 leaves 0.6 and one of 0.8
    // yields 0.8.
    for (auto [minSize, expected] : {std::pair{0.5, 0.6}, {0.8, 0.8}}) {
        KvGradedFieldGrid g;
        MakeUnitGrid(g, 4, 2.0);
        KvShell mesh;
        KvShellVertexHandle v[3] = {mesh.AddVertex(KvVec3(1.2, 1.5, 1.5)), mesh.AddVertex(KvVec3(2.2, 1.5, 1.5)),
                                    mesh.AddVertex(KvVec3(1.7, 1.5 + std::sqrt(0.75), 1.5))};
        mesh.AddPolygon(3, v);
        EXPECT_EQ(g.RefineFromSurfaceMesh(mesh, minSize), 1);
        for (auto [i, j, k] : {std::tuple{1, 1, 1}, {2, 1, 1}, {1, 2, 1}})
            EXPECT_NEAR(Node(g, i, j, k), expected, 1e-12) << minSize;
        // (2, 2, 1): the triangle stops short of x = 2 above y = 2.
        for (auto [i, j, k] : {std::tuple{2, 2, 1}, {1, 1, 2}, {3, 1, 1}})
            EXPECT_DOUBLE_EQ(Node(g, i, j, k), 2.0) << minSize;
    }
}

TEST(LocalSizes, ParentNodesOnTheSubGridFacesTakeItsSizes) {
    KvGradedFieldGrid g;
    MakeUnitGrid(g, 4);
    ASSERT_EQ(g.MakeSubLattice(1, 1, 1, 3, 3, 3), 1);
    // The sub-grid spans parent nodes 1 to 3. Its sizes are node values already, so 0.25 goes up
    // without the factor 0.6.
    for (double& s : g.GetSubGrid()->size) s = 0.25;
    g.CopySubGridBoundary();
    EXPECT_DOUBLE_EQ(Node(g, 1, 2, 2), 0.25);
    EXPECT_EQ(g.IsFixedNode(3, 3, 3), 1);
    EXPECT_DOUBLE_EQ(Node(g, 2, 2, 2), 1.0);  // strictly inside
    EXPECT_DOUBLE_EQ(Node(g, 0, 2, 2), 1.0);
}

// ---- the whole step ----

TEST(LocalSizing, AGradedGridIsRefinedInPlaceAnyOtherFieldIsResampled) {
    KvShell shell;
    kvtest::MakeUnitCube(shell);
    KvShlExtInfo ext;
    KvTensorFieldSetting setting;
    setting.AddSizeBox(Diag(0.0), Diag(0.2), 0.1);
    setting.SetMaxSizeOverride(0.5);
    setting.SetGradLimit(1.5);

    KvGradedFieldGrid* grid = new KvGradedFieldGrid;
    MakeUnitGrid(*grid, 4);
    // A graded grid comes back as the same pointer, still owned by the caller. The box gives 0.6 *
    // 0.1 = 0.06 at its corner.
    EXPECT_EQ(KvApplyLocalSizing(grid, 1000, &shell, &ext, setting, 0, 1), grid);
    EXPECT_DOUBLE_EQ(Node(*grid, 0, 0, 0), 0.06);
    delete grid;

    KvUniformField uniform;
    uniform.SetSize(0.3);
    KvTensorField* made = KvApplyLocalSizing(&uniform, 1000, &shell, &ext, setting, 0, 1);
    ASSERT_NE(made, nullptr);
    ASSERT_NE(made, &uniform);
    // static_cast does no check of its own, so the type is asserted before the cast below.
    ASSERT_EQ(made->GetFieldType(), KV_FIELD_GRADED_GRID);
    EXPECT_EQ(uniform.size, 0.3);
    auto* g = static_cast<KvGradedFieldGrid*>(made);
    KvVec3 lo, hi;
    g->GetBoundingBox(lo, hi);
    EXPECT_LT(lo.x, 0.0);
    EXPECT_GT(hi.x, 1.0);
    EXPECT_NEAR(made->GetSize(Diag(0.0), nullptr), 0.06, 1e-9);
    // Away from the box the override holds, graded toward the box.
    EXPECT_NEAR(made->GetSize(hi, nullptr), 0.3, 1e-9);
    EXPECT_LT(made->GetSize(Diag(0.4), nullptr), 0.3);
    delete made;
}

// The nodes hold 0.6 times an element size; completing them must not take
// that factor a second time.
TEST(LocalSizing, AGridAlreadyAtTheBoxSizeKeepsIt) {
    KvShell shell;
    kvtest::MakeUnitCube(shell);
    KvShlExtInfo ext;
    KvTensorFieldSetting setting;
    setting.AddSizeBox(Diag(0.0), Diag(1.0), 1.0);
    KvGradedFieldGrid grid;
    // The nodes already stand at 0.6 * 1.0; taking the factor twice would leave 0.36.
    MakeUnitGrid(grid, 2, 0.6);
    KvApplyLocalSizing(&grid, 1000, &shell, &ext, setting, 0, 1);
    for (double s : grid.size) EXPECT_NEAR(s, 0.6, 1e-12);
}

TEST(LocalSizing, MeshRefinementReadsItsFileAndPassesOverAMissingOne) {
    kvtest::ScratchDir dir;
    const std::string file = dir / "refine.srf";
    KvShell mesh;
    KvShellVertexHandle v[3] = {mesh.AddVertex(KvVec3(0.1, 0.1, 0.5)), mesh.AddVertex(KvVec3(0.2, 0.1, 0.5)),
                                mesh.AddVertex(KvVec3(0.15, 0.2, 0.5))};
    mesh.AddPolygon(3, v);
    ASSERT_EQ(mesh.SaveSrf(file.c_str(), 0, nullptr, 0, nullptr), 1);
    for (bool present : {true, false}) {
        KvShell shell;
        kvtest::MakeUnitCube(shell);
        KvShlExtInfo ext;
        KvTensorFieldSetting setting;
        setting.SetRefineFromMesh(present ? file.c_str() : (dir / "missing.srf").c_str(), 0.01);
        // Without the mesh, the override alone sizes the grid, so a missing file still ends at 0.6
        // * 1.0 in every node. With it, the triangle's sides of about 0.1 bring node (0, 0, 0)
        // below 0.1.
        setting.SetMaxSizeOverride(1.0);
        setting.SetGradLimit(2.0);
        KvGradedFieldGrid grid;
        MakeUnitGrid(grid, 4);
        KvApplyLocalSizing(&grid, 1000, &shell, &ext, setting, 0, 1);
        if (present)
            EXPECT_LT(Node(grid, 0, 0, 0), 0.1);
        else
            for (double s : grid.size) EXPECT_DOUBLE_EQ(s, 0.6);
    }
}

}  // namespace

// Refinement of a graded grid where faces and const edges of a shell come
// close: plates facing each other, const-edge lengths, grids that miss the
// shell, thread counts and the sub-grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "field/builders/local_sizing.h"
#include "field/graded_field_grid.h"
#include "shell/ext_info.h"
#include "shell/search_table.h"
#include "tests/shell/shell_fixtures.h"

namespace {

// Two square plates over [0.1, 0.9]² at z = 0.5 and z = 0.7.
void MakePlates(KvShell& shell) {
    // Both plates are wound the same way, and the 0.2 between them is the distance that the
    // expected sizes build on.
    for (double z : {0.5, 0.7}) {
        auto v = kvtest::AddVertices(shell, {KvVec3(0.1, 0.1, z), KvVec3(0.9, 0.1, z), KvVec3(0.9, 0.9, z),
                                             KvVec3(0.1, 0.9, z)});
        kvtest::AddPolygon(shell, {v[0], v[1], v[2], v[3]});
    }
    shell.AutoComputeNormalAll(1, 1);
}

// Cells of 0.2 over [0, 1]³ unless told otherwise; every node `value`.
void MakeGrid(KvGradedFieldGrid& g, int n = 5, double edge = 1.0, double value = 1.0, double origin = 0.0) {
    // With the defaults the nodes sit at multiples of 0.2, so z = 0.5 and z = 0.7 fall in the
    // middle of a cell layer, where rounding cannot move them to the next one.
    ASSERT_EQ(g.Create(n, n, n, KvVec3(origin, origin, origin), KvVec3(origin + edge, origin + edge, origin + edge)),
              1);
    for (double& s : g.size) s = value;
}

double Node(const KvGradedFieldGrid& g, int i, int j, int k) {
    double v = 0.0;
    g.GetNodeSize(v, i, j, k);
    return v;
}

// Keeps the progress text out of the test log. gtest allows one stdout capture at a time, so a
// caller must have closed its own before calling this.
int Refine(KvGradedFieldGrid& g, KvShell& shell, KvShlExtInfo& ext, double coeff, double minSize, int nThread) {
    testing::internal::CaptureStdout();
    const int r = g.ProximityBasedRefinement(&shell, &ext, coeff, minSize, nThread);
    testing::internal::GetCapturedStdout();
    return r;
}

TEST(ProximityRefinement, FacingPlatesLowerTheNodesAroundBothEnds) {
    struct Case {
        double coeff, minSize, expected;
    };
    // 0.6 × max(minimum, coeff × 0.2)
    for (const Case& c : {Case{1.0, 0.05, 0.12}, Case{0.1, 0.05, 0.03}}) {
        SCOPED_TRACE(c.coeff);
        KvShell shell;
        MakePlates(shell);
        KvShlExtInfo ext;
        KvGradedFieldGrid g;
        MakeGrid(g);
        EXPECT_EQ(Refine(g, shell, ext, c.coeff, c.minSize, 2), 1);
        // The centres (0.5, 0.5, 0.5) and (0.5, 0.5, 0.7) lie in cells (2, 2, 2) and (2, 2, 3).
        for (int k : {2, 3, 4}) {
            // Cell layer 2 has the nodes k = 2 and 3, and layer 3 has 3 and 4. Layer 3 of nodes is
            // shared by both plates.
            EXPECT_NEAR(Node(g, 2, 2, k), c.expected, 1e-12);
            EXPECT_EQ(g.IsFixedNode(2, 2, k), 1);
        }
        // Nothing samples below the lower plate's cell layer, and nothing goes lower than the measure.
        for (int i = 0; i <= 5; ++i)
            for (int j = 0; j <= 5; ++j) {
                EXPECT_EQ(Node(g, i, j, 1), 1.0);
                EXPECT_EQ(g.IsFixedNode(i, j, 1), 0);
            }
        EXPECT_NEAR(g.GetMinSize(), c.expected, 1e-12);
        // The temporary search table is gone again.
        EXPECT_EQ(shell.GetSearchTable(), nullptr);
    }
}

TEST(ProximityRefinement, SmallerSizesStayAndOnlyLoweredNodesAreFixed) {
    KvShell shell;
    MakePlates(shell);
    KvShlExtInfo ext;
    KvGradedFieldGrid g;
    MakeGrid(g);
    // 0.01 is already below the 0.12 that the plates ask for. The fixed mark comes with a
    // lowering, so this node stays unmarked while (3, 3, 3), a corner of the same cell, is
    // lowered.
    g.SetNodeSize(2, 2, 3, 0.01);
    Refine(g, shell, ext, 1.0, 0.05, 1);
    EXPECT_EQ(Node(g, 2, 2, 3), 0.01);
    EXPECT_EQ(g.IsFixedNode(2, 2, 3), 0);
    EXPECT_NEAR(Node(g, 3, 3, 3), 0.12, 1e-12);
}

TEST(ProximityRefinement, AGridAwayFromTheShellIsLeftAlone) {
    KvShell shell;
    MakePlates(shell);
    KvShlExtInfo ext;
    KvGradedFieldGrid g;
    MakeGrid(g, 5, 1.0, 1.0, 5.0);
    // The grid covers [5, 6] per axis and the shell ends at 0.9. Finding nothing to refine still
    // counts as success.
    EXPECT_EQ(Refine(g, shell, ext, 1.0, 0.05, 1), 1);
    for (int64_t n = 0; n < g.GetNumNode(); ++n) {
        EXPECT_EQ(g.size[n], 1.0);
        EXPECT_EQ(g.fixed[n], 0);
    }
}

TEST(ProximityRefinement, ConstEdgeLengthCountsTheClosingPieceOfALoop) {
    struct Case {
        int nVertex, loop;
        double expected;
    };
    // Legs of 1 from a corner at (0.3, 0.3, 0.3); coefficient 0.5, minimum 0.1.
    const Case cases[] = {
        {2, 0, 0.6 * 0.5 * 1.0},
        {3, 0, 0.6 * 0.5 * (1.0 + std::sqrt(2.0))},
        {3, 1, 0.6 * 0.5 * (2.0 + std::sqrt(2.0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nVertex << " vertices, loop " << c.loop);
        KvShell shell;
        // A face far from the edge, which is used by no polygon.
        auto f = kvtest::AddVertices(shell, {KvVec3(1.5, 1.5, 1.9), KvVec3(1.9, 1.5, 1.9), KvVec3(1.7, 1.9, 1.9)});
        kvtest::AddPolygon(shell, {f[0], f[1], f[2]});
        shell.AutoComputeNormalAll(1, 1);
        auto v = kvtest::AddVertices(shell, {KvVec3(0.3, 0.3, 0.3), KvVec3(1.3, 0.3, 0.3), KvVec3(0.3, 1.3, 0.3)});
        KvShlExtInfo ext;
        ext.constEdge.Set(1, nullptr);
        ext.constEdge[0].id = 1;
        ext.constEdge[0].isLoop = c.loop;
        for (int n = 0; n < c.nVertex; ++n) ext.constEdge[0].vertex.Append(v[n]);
        KvGradedFieldGrid g;
        // Ten cells over an edge of 2 keep the cell size at 0.2. The start value 5.0 lies above
        // the largest expected size, so a lowered node stands out.
        MakeGrid(g, 10, 2.0, 5.0);
        Refine(g, shell, ext, 0.5, 0.1, 1);
        // (0.3, 0.3, 0.3) lies in cell (1, 1, 1), (1.3, 0.3, 0.3) in (6, 1, 1).
        EXPECT_NEAR(Node(g, 1, 1, 1), c.expected, 1e-9);
        EXPECT_NEAR(Node(g, 2, 2, 2), c.expected, 1e-9);
        EXPECT_NEAR(Node(g, 7, 2, 2), c.expected, 1e-9);
        // Node (4, 4, 4) sits at 0.8 on each axis, away from the edge's pieces, and must keep its
        // value.
        EXPECT_EQ(Node(g, 4, 4, 4), 5.0);
    }
}

// A shell with faces and const edges on them: the result must not depend
// on how many threads share the passes.
TEST(ProximityRefinement, ThreadCountDoesNotChangeTheGrid) {
    KvShell shell;
    kvtest::MakeUnitCube(shell);
    MakePlates(shell);
    shell.AutoComputeNormalAll(1, 1);
    KvShlExtInfo ext;
    std::vector<KvShellVertexHandle> corner;
    // The const edge below needs the cube's corners, so this relies on the walk meeting them
    // before the plates' vertices; the cube is therefore made first.
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v && corner.size() < 4; v = shell.FindNextVertex(v))
        corner.push_back(v);
    // Cube corners 0-1-3-2 bound its bottom face.
    ext.constEdge.Set(1, nullptr);
    ext.constEdge[0].id = 7;
    ext.constEdge[0].isLoop = 1;
    for (int n : {0, 1, 3, 2}) ext.constEdge[0].vertex.Append(corner[n]);

    std::vector<double> reference;
    // Zero and negative counts must work as well. The single-thread run comes first and becomes
    // the reference for the others.
    for (int nThread : {1, 0, -3, 3, 8}) {
        SCOPED_TRACE(nThread);
        KvGradedFieldGrid g;
        // Eight cells over [-0.1, 1.1] enclose the whole cube with a margin, so its faces lie
        // inside the grid and not on its border.
        MakeGrid(g, 8, 1.2, 2.0, -0.1);
        EXPECT_EQ(Refine(g, shell, ext, 1.0, 0.02, nThread), 1);
        // The vectors are compared with ==, without a tolerance, so a result that varied with the
        // order of the work even in the last bit would fail.
        std::vector<double> sizes(g.size.begin(), g.size.end());
        if (reference.empty())
            reference = sizes;
        else
            EXPECT_EQ(sizes, reference);
    }
    // Equal grids would also come from runs that refined nothing. The plates 0.2 apart ask for at
    // most 0.12 somewhere, which shows that the passes did work.
    EXPECT_LT(*std::min_element(reference.begin(), reference.end()), 0.6 * 0.2 + 1e-12);
}

TEST(ProximityRefinement, ASubGridIsRefinedAndItsBoundaryCopiedUp) {
    KvShell shell;
    MakePlates(shell);
    KvShlExtInfo ext;
    KvGradedFieldGrid g;
    MakeGrid(g);
    testing::internal::CaptureStdout();
    // Nodes 1 to 4 of the parent bound the cube [0.2, 0.8], which both plates cross.
    ASSERT_EQ(g.MakeSubLattice(1, 1, 1, 4, 4, 4), 1);
    testing::internal::GetCapturedStdout();
    Refine(g, shell, ext, 1.0, 0.05, 2);
    ASSERT_NE(g.GetSubGrid(), nullptr);
    const KvGradedFieldGrid& sub = *g.GetSubGrid();
    double lowest = 1e30;
    for (double s : sub.size) lowest = std::min(lowest, s);
    // The same gap of 0.2 gives the same 0.12 on the sub-grid.
    EXPECT_NEAR(lowest, 0.12, 1e-12);
}

TEST(ProximityRefinement, LocalSizingRunsItOnlyWhenSwitchedOn) {
    for (int on : {0, 1}) {
        SCOPED_TRACE(on);
        KvShell shell;
        MakePlates(shell);
        KvShlExtInfo ext;
        KvTensorFieldSetting setting;
        // The override brings every node to 0.6 * 1.0, which is what remains with the switch off.
        // With it on, the gap of 0.2 lowers the nodes between the plates to 0.12.
        setting.SetProximity(on, 1.0, 0.05);
        setting.SetMaxSizeOverride(1.0);
        auto* g = new KvGradedFieldGrid;
        MakeGrid(*g);
        testing::internal::CaptureStdout();
        KvTensorField* result = KvApplyLocalSizing(g, 1000, &shell, &ext, setting, 0, 2);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(result, g);
        if (on)
            EXPECT_NEAR(Node(*g, 2, 2, 3), 0.12, 1e-12);
        else
            EXPECT_GT(Node(*g, 2, 2, 3), 0.5);
        delete g;
    }
}

}  // namespace

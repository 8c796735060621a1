/*
 * Checks how the nodes of a tensor grid get their axes turned to fit a boundary shell and its
 * constrained edges. The tests build a grid and a shell, call
 * AdjustOrientationForBoundaryAlignment() and then read the nodes or compare flattened copies
 * taken with Frames(). They cover the direction of the axes near a face, equal results for
 * different thread counts, the failure without edges, nodes that stay as they were, and two
 * surfaces read from STL files. Edges are passed as a flat array of vertex pairs, so the count
 * given is half the number of handles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "field/tensor_field_grid.h"
#include "tests/field/tensor_fixtures.h"

namespace {

using kvtest::BoxShell;
using kvtest::ExpectOrthonormal;
using kvtest::MakeTensorGrid;

// The frames of every node of the chain, flattened.
std::vector<double> Frames(KvTensorFieldGrid& g) {
    std::vector<double> out;
    // Sub-grids hang off one another as a chain, so a difference in a nested grid shows up as
    // well. The loops run to nx, ny and nz inclusive because a lattice of nx cells has nx + 1
    // nodes along x.
    for (KvTensorFieldGrid* s = &g; s; s = s->GetSubGrid())
        for (int i = 0; i <= s->nx; ++i)
            for (int j = 0; j <= s->ny; ++j)
                for (int k = 0; k <= s->nz; ++k) {
                    const KvTensorGridNode* n = s->GetGrid(i, j, k);
                    for (const KvVec3* a : {&n->axis1, &n->axis2, &n->axis3})
                        for (int c = 0; c < 3; ++c) out.push_back((*a)[c]);
                    // Packs sizes and flag into one number. For sizes 1, 2, 3 and flag 1 it is 1 +
                    // 20 + 300 + 1000 = 1321.
                    out.push_back(n->size1 + 10 * n->size2 + 100 * n->size3 + 1000 * n->flag);
                }
    return out;
}

// A grid over a box around the unit box shell [0, 1]³ with sizes 1, 2, 3.
void GridAroundUnitBox(KvTensorFieldGrid& g) { MakeTensorGrid(g, 7, 6, 5, KvVec3(-0.6, -0.5, -0.4), KvVec3(1.5, 1.4, 1.3), 1, 2, 3); }

// Output is quiet here; the lines themselves are looked at elsewhere.
int Align(KvTensorFieldGrid& g, BoxShell& box, int nSegment, const KvShellVertexHandle* segment, int nThread,
          int isSubLattice = 0) {
    // The capture has to be ended by GetCapturedStdout() even though the text is dropped, since
    // Google Test allows only one capture of stdout at a time.
    testing::internal::CaptureStdout();
    const int r = g.AdjustOrientationForBoundaryAlignment(&box.shell, nSegment, segment, nThread, isSubLattice);
    testing::internal::GetCapturedStdout();
    return r;
}

TEST(TensorGridAlignment, BoxWithConstEdgesGivesNormalAlignedOrthonormalFrames) {
    BoxShell box(KvVec3(0, 0, 0), KvVec3(1, 1, 1));
    // Twelve edges of a box with two vertices each.
    KvShellVertexHandle edges[24];
    box.Edges(edges);
    KvTensorFieldGrid g;
    GridAroundUnitBox(g);
    ASSERT_EQ(Align(g, box, 12, edges, 3), 1);
    int nearFace = 0;
    for (int i = 0; i <= g.nx; ++i)
        for (int j = 0; j <= g.ny; ++j)
            for (int k = 0; k <= g.nz; ++k) {
                const KvTensorGridNode* n = g.GetGrid(i, j, k);
                SCOPED_TRACE(testing::Message() << i << "," << j << "," << k);
                ExpectOrthonormal(n->axis1, n->axis2, n->axis3);
                EXPECT_EQ(n->flag, 1);
                // 1 + 20 + 300: the sizes stay with axis 1, 2 and 3 while the axes themselves are
                // turned.
                EXPECT_EQ(n->size1 + 10 * n->size2 + 100 * n->size3, 321);
                KvVec3 p;
                g.GetNodePosition(p, i, j, k);
                // Just outside the middle of a face: the face is the nearest polygon.
                for (int a = 0; a < 3; ++a) {
                    // With a as the direction across the face, b and c are the two directions in
                    // it. For a = 2 they are 0 and 1.
                    const int b = (a + 1) % 3, c = (a + 2) % 3;
                    const bool middle = p[b] > 0.25 && p[b] < 0.75 && p[c] > 0.25 && p[c] < 0.75;
                    const bool beside = (p[a] < 0 && p[a] > -0.35) || (p[a] > 1 && p[a] < 1.35);
                    if (!middle || !beside) continue;
                    ++nearFace;
                    // The first axis follows the face normal, but its sign is left open, hence the
                    // absolute value.
                    EXPECT_NEAR(std::fabs(n->axis1[a]), 1.0, 1e-12);
                    // The nearest edge at more than 45 degrees to the normal
                    // lies in the face.
                    EXPECT_NEAR(n->axis2[a], 0.0, 1e-12);
                }
            }
    // Without this the checks near the faces could pass simply because no node met the conditions.
    EXPECT_GT(nearFace, 0);
}

// The result must not depend on how the nodes are shared out among threads. The sub-grid round the
// corner (1, 1, 1) makes the comparison cover a chain of two lattices.
TEST(TensorGridAlignment, OneAndEightThreadsGiveTheSameGrid) {
    BoxShell box(KvVec3(0, 0, 0), KvVec3(1, 1, 1));
    KvShellVertexHandle edges[24];
    box.Edges(edges);
    std::vector<double> first;
    // 20 threads: more than the nodes along the split axis.
    for (int threads : {1, 8, 20}) {
        KvTensorFieldGrid g;
        GridAroundUnitBox(g);
        auto* sub = new KvTensorFieldGrid;
        MakeTensorGrid(*sub, 3, 3, 3, KvVec3(0.8, 0.8, 0.8), KvVec3(1.2, 1.2, 1.2), 1, 1, 1);
        g.SetSubGrid(sub);
        ASSERT_EQ(Align(g, box, 12, edges, threads), 1);
        const std::vector<double> frames = Frames(g);
        // The run with one thread is the reference. The others are compared byte by byte, so even
        // a difference in the last bit, such as from adding in another order, fails. All runs
        // build grids of the same shape, so the lengths agree.
        if (first.empty())
            first = frames;
        else
            EXPECT_EQ(std::memcmp(first.data(), frames.data(), first.size() * sizeof(double)), 0) << threads;
    }
}

// With no edge there is nothing to take the second axis from, so the call must return 0 before it
// writes to a node.
TEST(TensorGridAlignment, WithoutConstEdgesFailsAndLeavesTheGridAsItWas) {
    BoxShell box(KvVec3(0, 0, 0), KvVec3(1, 1, 1));
    KvTensorFieldGrid g;
    GridAroundUnitBox(g);
    // One inner node gets a frame set by hand, so the comparison also covers axes that did not
    // come from the grid set-up.
    g.GetGrid(3, 3, 3)->axis1.Set(0, 1, 0);
    g.GetGrid(3, 3, 3)->axis2.Set(1, 0, 0);
    const std::vector<double> before = Frames(g);
    // Called directly and not through Align(), because here the printed text is part of the check.
    testing::internal::CaptureStdout();
    EXPECT_EQ(g.AdjustOrientationForBoundaryAlignment(&box.shell, 0, nullptr, 4, 0), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("KvCreateTensorFieldFromShell3()\n  Cannot find 2nd principle axis.\n"
                       "  No constrained edge is defined.\n"),
              std::string::npos)
        << out;
    // The filling message must be missing, which shows that the call stopped before that stage.
    EXPECT_EQ(out.find("Filling Unfilled Blocks."), std::string::npos);
    EXPECT_EQ(Frames(g), before);
}

TEST(TensorGridAlignment, NodesNoFrontReachesKeepTheirAxes) {
    // The shell lies far from the grid: no node is near it (its vertices
    // outside the lattices are skipped as for a sub-grid).
    BoxShell box(KvVec3(10, 10, 10), KvVec3(11, 11, 11));
    KvShellVertexHandle edges[24];
    box.Edges(edges);
    KvTensorFieldGrid g;
    GridAroundUnitBox(g);
    const std::vector<double> before = Frames(g);
    // Finding no node to align is not an error: the call returns 1, and the frames, sizes and
    // flags all stay the same.
    EXPECT_EQ(Align(g, box, 12, edges, 2, 1), 1);
    EXPECT_EQ(Frames(g), before);
}

}  // namespace

namespace {

// The edges where the normals of the two polygons differ by more than 30
// degrees, as vertex pairs.
std::vector<KvShellVertexHandle> FeatureSegments(const KvShell& shell, const KvShellSearchTable& table) {
    std::vector<KvShellVertexHandle> out;
    KvShellEdgeHandle edge = nullptr;
    // RewindEdgeIterator() yields the first edge and FindNextEdge() each later one; the loop ends
    // when either reports failure.
    for (KVRESULT ok = table.RewindEdgeIterator(&shell, edge); ok; ok = table.FindNextEdge(&shell, edge)) {
        const KvShellPolygonView list = table.FindPolygonListByEdge(&shell, edge);
        // An angle between normals needs exactly two polygons, so open edges and edges shared by
        // three or more are left out.
        if (!list || list->GetN() != 2) continue;
        if (shell.ComputeDihedralAngle((*list)[0], (*list)[1]) < 30.0 * M_PI / 180.0) continue;
        KvShellVertexHandle a = nullptr, b = nullptr;
        table.GetEdge(&shell, a, b, edge);
        // The two ends are stored side by side: segment i sits at 2i and 2i + 1.
        out.push_back(a);
        out.push_back(b);
    }
    return out;
}

// Runs the alignment on surfaces that are not boxes. The field starts with the same size
// everywhere, so only the axes may change.
TEST(TensorGridAlignment, RealPartsKeepUniformSizesWithOrthonormalFrames) {
    for (const char* part : {"lever", "object"}) {
        SCOPED_TRACE(part);
        kvtest::TableShell s;
        ASSERT_TRUE(s.shell.LoadStl((std::string(KV_TEST_DATA_DIR) + "/surfaces/" + part + ".stl").c_str()));
        s.Finish();
        const std::vector<KvShellVertexHandle> segments = FeatureSegments(s.shell, s.table);
        // More than the 24 handles of a plain box, so the part really offers a richer set of
        // edges.
        ASSERT_GT(segments.size(), 24u);
        KvUniformField uniform;
        uniform.SetSize(2.0);
        KvVec3 lo, hi;
        s.shell.GetBoundingBox(lo, hi);
        testing::internal::CaptureStdout();
        // The smart pointer owns the converted field, and g is only a view of it, valid within
        // this pass of the loop.
        std::unique_ptr<KvTensorField> converted(KvConvertToTensorFieldGrid(&uniform, lo, hi, 40000));
        auto* g = static_cast<KvTensorFieldGrid*>(converted.get());
        ASSERT_TRUE(g);
        const int r = g->AdjustOrientationForBoundaryAlignment(&s.shell, static_cast<int64_t>(segments.size() / 2),
                                                               segments.data(), 8, 0);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(r, 1);
        g->PrepareAllCells();
        g->UpdateIsotropicFlag();
        // Three equal sizes at each node make the field isotropic however the axes are turned.
        EXPECT_EQ(g->IsIsotropic(), 1);
        // Bad nodes are counted and checked once at the end, so a broken grid gives one failure
        // and not one for each node.
        int64_t bad = 0, aligned = 0;
        for (int i = 0; i <= g->nx; ++i)
            for (int j = 0; j <= g->ny; ++j)
                for (int k = 0; k <= g->nz; ++k) {
                    const KvTensorGridNode* n = g->GetGrid(i, j, k);
                    aligned += n->flag == 1;
                    const double worst =
                        std::fmax(std::fmax(std::fabs(n->axis1.Dot(n->axis2)), std::fabs(n->axis1.Dot(n->axis3))),
                                  std::fabs(n->axis2.Dot(n->axis3)));
                    const bool unit = std::fabs(n->axis1.Length() - 1) < 1e-12 &&
                                      std::fabs(n->axis2.Length() - 1) < 1e-12 &&
                                      std::fabs(n->axis3.Length() - 1) < 1e-12;
                    // The axes are allowed rounding error, but the sizes are compared exactly
                    // because they should not have been recomputed.
                    if (worst > 1e-12 || !unit || n->size1 != 2.0 || n->size2 != 2.0 || n->size3 != 2.0) ++bad;
                }
        EXPECT_EQ(bad, 0);
        // Unlike the grid far from its shell, here every node must end up with flag 1.
        EXPECT_EQ(aligned, g->GetNumNode());
    }
}

}  // namespace

/*
 * Tests of the steps that clean a tetrahedral mesh: collapsing short edges, collapsing small
 * elements, and keeping only the largest connected piece. Each builds a mesh in memory, runs one
 * step with its printed output captured, then checks counts, messages and validity. Steps are
 * called directly except in the last test, which reaches them through the stage's command words.
 * Random meshes give the short-edge steps many cases; tiny hand-made ones have answers that can be
 * worked out.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/random.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexstage/improvement_steps.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"
#include "tests/hexstage/stage_fixtures.h"
#include "tetmesh/delaunay_tet.h"

namespace {

// The generator restarts from the same seed on every call, so a given n yields the same points
// each time, and the 200-node mesh uses the first 200 points of the 400-node one.
void MakeDelaunayCube(KvHexDominantMesh& m, int n) {
    KvRandom rnd(97);
    for (int i = 0; i < n; ++i) m.AddNode(KvVec3(rnd.NextUnit(), rnd.NextUnit(), rnd.NextUnit()));
    KvDelaunayTet tet;
    kvtest::CapturedOutput([&] { KvDelaunayTet::MakeUnconstrainedDelaunayTet(&m, &tet, nullptr, nullptr, 0); });
}

int CountShortEdges(const KvHexDominantMesh& m, double length) {
    int n = 0;
    for (KvMeshEdgeHandle e = m.FindNextEdge(KvMeshEdgeHandle()); !e.IsNull(); e = m.FindNextEdge(e))
        n += m.GetEdgeLength(e) < length;
    return n;
}

int CountUnusedNodes(const KvHexDominantMesh& m) {
    int n = 0;
    for (KvMeshNodeHandle h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h))
        n += m.GetNode(h)->IsUnused() ? 1 : 0;
    return n;
}

// A collapse can invert a neighbouring tet or leave a node behind with no element. The smallest
// volume catches the first, the unused-node count the second.
void ExpectValid(const KvHexDominantMesh& m) {
    double smallest = 0.0;
    kvtest::TotalVolume(m, &smallest);
    EXPECT_GT(smallest, 0.0);
    EXPECT_EQ(CountUnusedNodes(m), 0);
    EXPECT_TRUE(kvtest::CheckMeshInvariants(m).empty());
}

TEST(ShortEdgeRemoval, ShortEdgesGoAndTheMeshStaysValid) {
    KvHexDominantMesh m;
    MakeDelaunayCube(m, 400);
    const double length = 0.04;
    const int before = CountShortEdges(m, length);
    // Keeps the halving check below meaningful: with 6 short edges before, 6 / 2 = 3, so at most 2
    // may remain.
    ASSERT_GT(before, 5);
    const std::string out = kvtest::CapturedOutput([&] { KvHdomBatchDeleteShortEdge(&m, nullptr, 0, length, 1); });
    EXPECT_LT(CountShortEdges(m, length), before / 2);
    for (const char* line : {"Delete Short Edge by Edge Collapse\n", "Delete Short Edge by Neighbor-Edge Collapse\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    ExpectValid(m);
}

TEST(ShortEdgeRemoval, NeighbourEdgeLiesAtAnEndOfTheShortEdge) {
    KvHexDominantMesh m;
    MakeDelaunayCube(m, 200);
    int found = 0;
    for (KvMeshEdgeHandle e = m.FindNextEdge(KvMeshEdgeHandle()); !e.IsNull(); e = m.FindNextEdge(e)) {
        if (!(m.GetEdgeLength(e) < 0.08)) continue;
        KvMeshEdgeHandle neighbour;
        KvMeshNodeHandle going;
        KvVec3 point;
        // An edge without a suitable neighbour is passed over; the final check on found ensures
        // the loop tested at least one.
        if (!KvHdomBatchFindNeighbourEdgeToCollapse(&m, neighbour, going, point, e, 0.08)) continue;
        ++found;
        EXPECT_NE(neighbour, e);
        EXPECT_FALSE(m.GetSharedNodeOfEdges(neighbour, e).IsNull());
        EXPECT_FALSE(m.GetOtherNodeOfEdge(neighbour, going).IsNull());
        const double h = KvHdomBatchGetShortestEdgeAfterCollapse(&m, neighbour, point);
        EXPECT_GT(h, 0.0);
        EXPECT_LT(h, 1e32);
    }
    EXPECT_GT(found, 0);
}

// The distance to c is sqrt(4.25), about 2.06, and to d sqrt(9.25), about 3.04, so c decides.
// Measuring from a instead would give 2, and counting the collapsed edge itself would give at most
// 1.
TEST(ShortEdgeRemoval, ShortestEdgeAfterCollapseMeasuresFromThePoint) {
    KvHexDominantMesh m;
    const KvMeshNodeHandle a = m.AddNode(KvVec3(0, 0, 0)), b = m.AddNode(KvVec3(1, 0, 0)),
                           c = m.AddNode(KvVec3(0, 2, 0)), d = m.AddNode(KvVec3(0, 0, 3));
    kvtest::AddPositiveTet(m, a, b, c, d);
    // From (0.5, 0, 0) the far nodes of the other edges at a and b are c and d.
    EXPECT_DOUBLE_EQ(KvHdomBatchGetShortestEdgeAfterCollapse(&m, m.FindEdge(a, b), KvVec3(0.5, 0, 0)),
                     std::sqrt(0.25 + 4.0));
    // With no other edge at either end there is nothing to measure, and the result stays at 1e32.
    KvHexDominantMesh lone;
    const KvMeshNodeHandle p = lone.AddNode(KvVec3(0, 0, 0)), q = lone.AddNode(KvVec3(1, 0, 0));
    EXPECT_EQ(KvHdomBatchGetShortestEdgeAfterCollapse(&lone, lone.AddEdge(p, q), KvVec3()), 1e32);
}

TEST(SmallElemRemoval, SliverOnTheBoundaryGoesByItsBoundaryEdge) {
    // The sliver's four nodes lie within 0.02 in z. The two tets below cover its faces at p0-p1,
    // leaving p2-p3 as the one edge that belongs to the sliver alone.
    KvHexDominantMesh m;
    const KvMeshNodeHandle p0 = m.AddNode(KvVec3(0, 0, 0)), p1 = m.AddNode(KvVec3(1, 1, 0)),
                           p2 = m.AddNode(KvVec3(1, 0, 0.02)), p3 = m.AddNode(KvVec3(0, 1, 0.02)),
                           b = m.AddNode(KvVec3(0.5, 0.5, -1));
    // The key is taken before the step so the sliver can be looked up after its deletion.
    const uint32_t key = m.GetElem3dSearchKey(kvtest::AddPositiveTet(m, p0, p1, p2, p3));
    kvtest::AddPositiveTet(m, b, p0, p1, p2);
    kvtest::AddPositiveTet(m, b, p0, p1, p3);
    kvtest::CapturedOutput([&] { KvHdomBatchDeleteSmallElemByEdgeCollapse(&m, 0.01); });
    EXPECT_TRUE(m.FindElem3dFromSearchKey(key).IsNull());
    ExpectValid(m);
}

TEST(SubVolumeRemoval, OnlyTheLargestPieceStays) {
    struct Case {
        const char* name;
        bool second;
        int elements;
        const char* line;
    };
    const Case cases[] = {
        {"one piece loses nothing", false, 48, "0 el3ds have been deleted.\n"},
        {"a separate unit cube goes", true, 48, "5 el3ds have been deleted.\n"},
    };
    for (const Case& c : cases) {
        KvHexDominantMesh m;
        kvtest::AddTetBlock(m, 2);
        // This cube touches the block nowhere, so 48 + 5 elements drop back to 48, and the node
        // count of 27 shows its nodes went too.
        if (c.second) kvtest::AddCubeFiveTets(m, KvVec3(5, 0, 0));
        const std::string out = kvtest::CapturedOutput([&] { KvHdomBatchDeleteSmallSubVolume(&m); });
        EXPECT_EQ(out, c.line) << c.name;
        EXPECT_EQ(m.GetNumElem3d(), c.elements) << c.name;
        EXPECT_EQ(m.GetNumNode(), 27) << c.name;
        ExpectValid(m);
    }
}

TEST(SubVolumeRemoval, StageWordsAreNoLongerRefused) {
    for (const char* word : {"-delshortedge", "-delsmallelem", "-singlevolume"})
        EXPECT_FALSE(kvtest::StageRefuses(word)) << word;
    KvHexDominantMesh mesh;
    kvtest::AddTetBlock(mesh, 2);
    kvtest::AddCubeFiveTets(mesh, KvVec3(5, 0, 0));
    const kvtest::StageRun r = kvtest::RunStage({"-memIOMesh", "-singlevolume", "-delshortedge", "0.1"}, &mesh);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("5 el3ds have been deleted.\n"), std::string::npos);
    // Also shows that the short-edge step took nothing from the remaining block.
    EXPECT_EQ(mesh.GetNumElem3d(), 48);
}

}  // namespace

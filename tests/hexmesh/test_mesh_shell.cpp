/*
 * Checks the shells a hex-dominant mesh builds from element sets and face lists, and its search
 * for the crossing edges of flat tetrahedra. For boundary shells, one helper reads the polygons
 * back as pairs of search keys and checks their vertices against the mesh, while another works out
 * the expected pairs by counting face uses. The two results are compared as ordered vectors, so a
 * change in polygon order fails a test just as a missing face does.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "shell/shell.h"
#include "tests/hexmesh/mesh_fixtures.h"

namespace {

using kvtest::AddNodes;

// (elem2d key, elem3d key) of every polygon, in shell order, checking that
// each polygon's vertices sit on its face's nodes and carry their keys.
std::vector<std::pair<uint32_t, uint32_t>> PolygonTags(const KvHexDominantMesh& m, KvShell& shell) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // The cursor is state held in the shell, so it is rewound before the walk, which ends at the
    // first null handle.
    shell.RewindPolygonCursor();
    for (KvShellPolygonHandle p = shell.StepPolygonCursor(); p; p = shell.StepPolygonCursor()) {
        const KvShellPolygon* rec = shell.GetPolygon(p);
        const uint32_t faceKey = static_cast<uint32_t>(rec->attribute[KvHexDominantMesh::kShellElem2dKeyWord]);
        const uint32_t elemKey = static_cast<uint32_t>(rec->attribute[KvHexDominantMesh::kShellElem3dKeyWord]);
        out.emplace_back(faceKey, elemKey);
        const KvMeshElem2dHandle face = m.FindElem2dFromSearchKey(faceKey);
        const KvMeshElem3dHandle elem = m.FindElem3dFromSearchKey(elemKey);
        const int slot = m.GetElem3d(elem)->FindFaceSlot(face);
        EXPECT_GE(slot, 0);
        int n = 0;
        // Room for a triangle or a quadrilateral face.
        KvMeshNodeHandle c[4];
        m.GetElem3d(elem)->GetFaceNodeList(n, c, slot);
        EXPECT_EQ(shell.GetNumVertexOfPolygon(p), n);
        for (int k = 0; k < n; ++k) {
            // Vertex k is compared with node k, so the polygon must keep the face's node order,
            // not just its set of nodes.
            const KvShellVertex* v = shell.GetVertex(rec->vertexList[k]);
            EXPECT_EQ(v->position, m.GetNodePosition(c[k]));
            EXPECT_EQ(static_cast<uint32_t>(v->attribute[KvHexDominantMesh::kShellNodeKeyWord]),
                      m.GetNode(c[k])->searchKey);
        }
    }
    return out;
}

// The faces used by exactly one listed element, in list and face order.
std::vector<std::pair<uint32_t, uint32_t>> BruteForceBoundary(const KvHexDominantMesh& m,
                                                              const std::vector<KvMeshElem3dHandle>& list) {
    // Neighbouring elements hold the same face handle, so a face between two listed elements
    // counts 2 and a boundary face counts 1.
    std::map<KvMeshElem2dHandle, int> count;
    for (KvMeshElem3dHandle h : list)
        for (int f = 0; f < m.GetElem3d(h)->GetNumFace(); ++f) ++count[m.GetElem3d(h)->face[f]];
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // A second pass over the list gives the output its order; walking the map would give handle
    // order instead.
    for (KvMeshElem3dHandle h : list) {
        const KvMeshElem3d* r = m.GetElem3d(h);
        for (int f = 0; f < r->GetNumFace(); ++f)
            if (count[r->face[f]] == 1) out.emplace_back(m.GetElem2d(r->face[f])->searchKey, r->searchKey);
    }
    return out;
}

TEST(MeshShell, OneTetAndTwoTetsSharingAFace) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}});
    const KvMeshElem3dHandle a = kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[3]);
    const KvMeshElem3dHandle b = kvtest::AddPositiveTet(m, n[1], n[2], n[3], n[4]);
    KvShell shell;
    m.MakeShellFromElem3dSetBoundary(shell, 1, &a);
    EXPECT_EQ(shell.GetNumPolygon(), 4);
    EXPECT_EQ(shell.GetNumVertex(), 12);
    EXPECT_EQ(PolygonTags(m, shell), BruteForceBoundary(m, {a}));
    const KvMeshElem3dHandle both[2] = {a, b};
    m.MakeShellFromElem3dSetBoundary(shell, 2, both);
    // Two tets have 8 faces; the shared one drops out from both sides, leaving 6. Vertices are not
    // shared between boundary polygons, hence 6 * 3 = 18. The shell still held the first result,
    // so these counts also show that it is emptied before refilling.
    EXPECT_EQ(shell.GetNumPolygon(), 6);
    EXPECT_EQ(shell.GetNumVertex(), 18);
    EXPECT_EQ(PolygonTags(m, shell), BruteForceBoundary(m, {a, b}));
}

TEST(MeshShell, LargeSetsGiveTheSameBoundaryAsAFaceCount) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 7);  // 2058 tets
    KvMeshElem3dList all;
    m.GetElem3dList(all);
    for (int count : {11, 1024, 1025, 2000}) {
        SCOPED_TRACE(count);
        // Every other element, so that the set has holes inside.
        std::vector<KvMeshElem3dHandle> list;
        // With a stride of 2, 1025 elements end at index 2048, within the 2058 tets. A count of
        // 2000 would run out after 1029, so it takes consecutive elements.
        for (int64_t i = 0; i < all.GetN() && static_cast<int>(list.size()) < count; i += (count > 1500 ? 1 : 2))
            list.push_back(all[i]);
        KvShell shell;
        m.MakeShellFromElem3dSetBoundary(shell, static_cast<int>(list.size()), list.data());
        const auto want = BruteForceBoundary(m, list);
        EXPECT_EQ(PolygonTags(m, shell), want);
        EXPECT_EQ(shell.GetNumPolygon(), static_cast<int64_t>(want.size()));
    }
}

TEST(MeshShell, TheScratchShellIsMadeOnceAndGoesWithCleanUp) {
    KvHexDominantMesh m;
    kvtest::AddCubeFiveTets(m);
    KvMeshElem3dList all;
    m.GetElem3dList(all);
    EXPECT_EQ(m.scratchShell, nullptr);
    EXPECT_EQ(m.GetBoundaryShellOfElem3dSet(static_cast<int>(all.GetN()), all.GetArray()), 1);
    ASSERT_NE(m.scratchShell, nullptr);
    // Kept only to compare addresses: the mesh owns the shell, and CleanUp releases it.
    const KvShell* first = m.scratchShell.get();
    // Six cube sides of two triangles each. The later call with one tet must leave 4, replacing
    // these in the same shell.
    EXPECT_EQ(m.scratchShell->GetNumPolygon(), 12);
    EXPECT_EQ(m.GetBoundaryShellOfElem3dSet(1, all.GetArray()), 1);
    EXPECT_EQ(m.scratchShell.get(), first);
    EXPECT_EQ(m.scratchShell->GetNumPolygon(), 4);
    m.CleanUp();
    EXPECT_EQ(m.scratchShell, nullptr);
}

TEST(MeshShell, FaceListsShareTheirVertices) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    const KvMeshNodeHandle t1[3] = {n[0], n[1], n[2]};
    const KvMeshNodeHandle t2[3] = {n[0], n[2], n[3]};
    const KvMeshElem2dHandle f[2] = {m.AddElem2d(KVMESH_TRI, t1), m.AddElem2d(KVMESH_TRI, t2)};
    KvShell shell;
    shell.AddVertex(KvVec3(9, 9, 9));  // emptied first
    m.MakeShellFromElem2dList(shell, 2, f);
    EXPECT_EQ(shell.GetNumVertex(), 4);
    EXPECT_EQ(shell.GetNumPolygon(), 2);
    // Passing null yields the first polygon, so the nested call reaches the second, built from t2.
    const KvShellPolygonHandle second = shell.FindNextPolygon(shell.FindNextPolygon(nullptr));
    const KvShellPolygon* p = shell.GetPolygon(second);
    EXPECT_EQ(shell.GetVertex(p->vertexList[1])->position, KvVec3(1, 1, 0));
    // Node 0 is a corner of both triangles, so its single vertex is referenced twice.
    EXPECT_EQ(shell.GetVertexReferenceCount(p->vertexList[0]), 2);
}

TEST(MeshShell, CrossingEdgesOfSlivers) {
    KvHexDominantMesh m;
    auto regular = AddNodes(m, {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}});
    const KvMeshElem3dHandle r = kvtest::AddPositiveTet(m, regular[0], regular[1], regular[2], regular[3]);
    KvMeshEdgeHandle pair[2];
    EXPECT_EQ(m.GetCrossingEdgePairOfSliver(pair, r), 0);

    // A nearly flat square: seen from above, diagonal 0-2 at height 0.01 crosses diagonal 1-3 at
    // height 0, at (5.5, 0.5).
    auto sq = AddNodes(m, {{5, 0, 0.01}, {6, 0, 0}, {6, 1, 0.01}, {5, 1, 0}});
    const KvMeshElem3dHandle s = kvtest::AddPositiveTet(m, sq[0], sq[1], sq[2], sq[3]);
    ASSERT_EQ(m.GetCrossingEdgePairOfSliver(pair, s), 1);
    EXPECT_THAT(std::vector<KvMeshEdgeHandle>(pair, pair + 2),
                testing::UnorderedElementsAre(m.FindEdge(sq[0], sq[2]), m.FindEdge(sq[1], sq[3])));
    // The edge pair is optional output; the result is the same without it.
    EXPECT_EQ(m.GetCrossingEdgePairOfSliver(nullptr, s), 1);

    // Three nodes on one line make this tet flat too, but no two opposite edges cross inside their
    // lengths, so zero volume alone is not enough.
    auto line = AddNodes(m, {{10, 0, 0}, {11, 0, 0}, {12, 0, 0}, {10, 1, 0.5}});
    const KvMeshElem3dHandle c = kvtest::AddPositiveTet(m, line[0], line[1], line[2], line[3]);
    EXPECT_EQ(m.GetCrossingEdgePairOfSliver(pair, c), 0);
    EXPECT_EQ(m.GetCrossingEdgePairOfSliver(pair, KvMeshElem3dHandle()), 0);
}

}  // namespace

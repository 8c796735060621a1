// Uniform tet refinement on small meshes made in code.

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "tests/hexmesh/mesh_fixtures.h"
#include "tetmesh/tet_subdivision.h"

namespace {

// Totals that together show whether a refinement conforms. If the pieces of two neighbouring tets
// did not match along their common face, the unmatched faces would have one user each and push
// exposedArea above the area of the outer surface, even with the volume still right.
struct MeshSummary {
    int nTet = 0;
    int nInverted = 0;
    double volume = 0.0;
    double exposedArea = 0.0;  // faces with one tet user
    int nOverused = 0;         // faces with more than two tet users
};

MeshSummary Summarise(const KvHexDominantMesh& m) {
    MeshSummary s;
    for (KvMeshElem3dHandle h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h)) {
        ++s.nTet;
        double v = 0.0;
        m.GetElem3dVolume(v, h);
        s.volume += v;
        if (m.CheckElem3dOrientation(h)) ++s.nInverted;
    }
    for (KvMeshElem2dHandle h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h)) {
        const KvMeshElem2d* f = m.GetElem2d(h);
        if (f->elem3dList.GetN() > 2) ++s.nOverused;
        if (f->elem3dList.GetN() != 1) continue;
        // There is room for the four corners of a quad, but the area below uses the first three
        // and so is right for triangles only.
        KvMeshNodeHandle p[4];
        f->GetNodeList(p);
        const KvVec3 a = m.GetNodePosition(p[0]);
        s.exposedArea += 0.5 * (m.GetNodePosition(p[1]) - a).Cross(m.GetNodePosition(p[2]) - a).Length();
    }
    return s;
}

// A conforming refinement of the unit cube: n^3 positive tets per tet, the
// same volume, and no face inside the cube used by one tet only.
TEST(TetSubdivision, RefinesConformingly) {
    for (int n : {2, 3}) {
        for (bool block : {false, true}) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " block=" << block);
            KvHexDominantMesh m;
            if (block)
                kvtest::AddTetBlock(m, 2);
            else
                kvtest::AddCubeFiveTets(m);
            // Counted beforehand because the refinement replaces the tets. The cube of five tets
            // must end up with 5 * 8 = 40 of them for n = 2 and 5 * 27 = 135 for n = 3.
            const int before = m.GetNumElem3d();
            const double side = block ? 2.0 : 1.0;
            kvtest::CapturedOutput([&] { EXPECT_EQ(KvMeshSubdivideTetMesh(&m, n), 1); });
            const MeshSummary s = Summarise(m);
            EXPECT_EQ(s.nTet, before * n * n * n);
            EXPECT_EQ(s.nInverted, 0);
            EXPECT_NEAR(s.volume, side * side * side, 1e-9);
            // The outer surface is 6 for the unit cube and 24 for the block of side 2; any gap
            // between pieces inside would add to it.
            EXPECT_NEAR(s.exposedArea, 6.0 * side * side, 1e-9);
            EXPECT_EQ(s.nOverused, 0);
        }
    }
}

// Each diagonal of the inner octahedra gives n^3 positive tets filling the tet.
TEST(TetSubdivision, EveryPatternFillsTheTet) {
    for (int pattern = 0; pattern < 3; ++pattern) {
        SCOPED_TRACE(pattern);
        KvHexDominantMesh m;
        const KvMeshNodeHandle a = m.AddNode(KvVec3(0, 0, 0)), b = m.AddNode(KvVec3(2, 0.1, 0)),
                               c = m.AddNode(KvVec3(0.3, 2, 0)), d = m.AddNode(KvVec3(0.2, 0.4, 2));
        const KvMeshElem3dHandle tet = kvtest::AddPositiveTet(m, a, b, c, d);
        double v0 = 0.0;
        m.GetElem3dVolume(v0, tet);
        const int n = 3;
        // Edges come first, then triangles, then the tet, since each step builds on the nodes that
        // the earlier ones placed.
        KvMeshSubdivideAllEdge(&m, n);
        KvMeshSubdivideAllTriangle(&m, n);
        EXPECT_EQ(KvMeshSubdivideTet(&m, tet, n, pattern), 1);
        const MeshSummary s = Summarise(m);
        // Cutting each edge in three gives 10 small tets placed like the original, 4 octahedra of
        // 4 tets each and 1 small tet upside down: 10 + 16 + 1 = 27.
        EXPECT_EQ(s.nTet, 27);
        EXPECT_EQ(s.nInverted, 0);
        EXPECT_NEAR(s.volume, v0, 1e-9);
        EXPECT_EQ(s.nOverused, 0);
    }
}

TEST(TetSubdivision, PatternOfInteriorTetIsAnnounced) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 3);
    int nAnnounced = 0, nBoundary = 0;
    for (KvMeshElem3dHandle h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h)) {
        int pattern = -1;
        const std::string out = kvtest::CapturedOutput([&] { pattern = KvMeshGetTetSubdivisionPattern(&m, h); });
        const KvMeshElem3d* r = m.GetElem3d(h);
        // Exposed means having a face on the boundary. A tet that touches it by an edge or a
        // corner only does not count as exposed and may still stay silent, which is why an empty
        // output is accepted in the other branch.
        bool exposed = false;
        for (int i = 0; i < 4; ++i) exposed = exposed || m.IsBoundaryElem2d(r->face[i]);
        if (exposed) {
            ++nBoundary;
            EXPECT_EQ(pattern, 0);
            EXPECT_EQ(out, "");
        } else if (!out.empty()) {
            ++nAnnounced;
            EXPECT_EQ(out, "Pattern " + std::to_string(pattern) + " for el3dkey=" + std::to_string(r->searchKey) + ".\n");
        }
    }
    EXPECT_GT(nBoundary, 0);
    EXPECT_GT(nAnnounced, 0);  // the centre cube's tets touch no boundary edge
}

// Face groups and const edges carry over to their pieces, in orientation.
TEST(TetSubdivision, GroupedFacesAndConstEdgesAreSplit) {
    KvHexDominantMesh m;
    const auto node = kvtest::AddCubeFiveTets(m);
    const int n = 3;
    std::map<int32_t, KvVec3> normalOfGroup;
    int32_t group = 0;
    // Each boundary triangle gets a group of its own, so every piece can be traced back to the one
    // triangle it came from and compared with that triangle's normal.
    for (KvMeshElem2dHandle h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h)) {
        if (!m.IsBoundaryElem2d(h)) continue;
        m.SetElem2dFaceGroupId(h, group);
        KvVec3 normal;
        m.GetElem2dNormal(normal, h);
        normalOfGroup[group++] = normal;
    }
    const KvMeshEdgeHandle edge = m.FindEdge(node[0], node[1]);
    m.SetEdgeConstEdgeId(edge, 7);
    kvtest::CapturedOutput([&] { ASSERT_EQ(KvMeshSubdivideTetMesh(&m, n), 1); });

    std::map<int32_t, int> count;
    for (KvMeshElem2dHandle h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h)) {
        const int32_t id = m.GetElem2dFaceGroupId(h);
        // A negative id means no group, as on the faces inside the cube.
        if (id < 0) continue;
        ++count[id];
        KvVec3 normal;
        m.GetElem2dNormal(normal, h);
        // Pieces lie in the plane of their parent, so the product is close to 1; a piece with
        // reversed corner order would give about -1.
        EXPECT_GT(normal.Dot(normalOfGroup[id]), 0.999);
        EXPECT_EQ(m.GetElem2d(h)->elem3dList.GetN(), 1);
    }
    ASSERT_EQ(count.size(), normalOfGroup.size());
    // With n = 3 every triangle falls into 9 pieces.
    for (const auto& [id, c] : count) EXPECT_EQ(c, n * n) << id;
    int nConst = 0;
    double length = 0.0;
    for (KvMeshEdgeHandle e = m.FindNextEdge(KvMeshEdgeHandle()); !e.IsNull(); e = m.FindNextEdge(e))
        if (m.GetEdgeConstEdgeId(e) == 7) {
            ++nConst;
            length += m.GetEdgeLength(e);
        }
    // Three pieces whose lengths add up to 1 cover the original edge once, without a gap or an
    // overlap.
    EXPECT_EQ(nConst, n);
    EXPECT_NEAR(length, 1.0, 1e-12);
}

// Refusals leave every tet as it was.
TEST(TetSubdivision, RefusesWithoutChangingTets) {
    {
        KvHexDominantMesh m;
        auto n = kvtest::AddNodes(m, kvtest::UnitCubeCorners());
        ASSERT_FALSE(m.AddElem3d(KVMESH_HEX, n.data()).IsNull());
        // A single hex makes the whole call fail, and the node count of 8 shows that no mid nodes
        // were added before the refusal.
        EXPECT_EQ(KvMeshSubdivideTetMesh(&m, 2), 0);
        EXPECT_EQ(m.GetNumElem3d(), 1);
        EXPECT_EQ(m.GetNumNode(), 8);
    }
    {
        // An edge that lost its mid nodes would leave a hole beside it.
        KvHexDominantMesh m;
        const auto node = kvtest::AddCubeFiveTets(m);
        KvMeshSubdivideAllEdge(&m, 2);
        KvMeshSubdivideAllTriangle(&m, 2);
        // The mid nodes are taken away after the triangle step, so the tet step is the first to
        // meet the incomplete edge.
        m.GetEdge(m.FindEdge(node[0], node[2]))->DeleteMidNode(&m);
        const auto before = kvtest::TetKeySet(m);
        EXPECT_EQ(KvMeshSubdivideAllTet(&m, 2), 0);
        // The refusal covers the whole mesh: tets that do not use this edge also keep their keys,
        // so none was split before the failure was noticed.
        EXPECT_EQ(kvtest::TetKeySet(m), before);
    }
}

}  // namespace

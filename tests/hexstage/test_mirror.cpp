// Mirror of a half model across its symmetry cut.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hexstage/batch_mirror.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"
#include "tests/hexstage/stage_fixtures.h"

namespace {

using testing::IsEmpty;

KvMeshFaceGroupItem* NamedGroup(KvHexDominantMesh& m, const std::vector<KvMeshElem2dHandle>& faces, int id,
                                const char* name) {
    KvMeshFaceGroupItem* g = m.AddFaceGroup(static_cast<int>(faces.size()), faces.data(), id);
    m.GetFaceGroupProp(g)->name.Set(name);
    return g;
}

// Two unit hexes along +x from the cut at x = 0: the cut face in group 1
// "cut", the top faces in group 2 "top".
void HalfModel(KvHexDominantMesh& m) {
    std::vector<KvMeshElem2dHandle> cut, top;
    for (int i = 0; i < 2; ++i) {
        std::vector<KvVec3> corner = kvtest::UnitCubeCorners();
        for (KvVec3& c : corner) c.x += i;
        std::vector<KvMeshNodeHandle> n;
        for (const KvVec3& c : corner) {
            KvMeshNodeHandle found;
            for (auto h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h))
                if ((m.GetNodePosition(h) - c).Length() == 0.0) found = h;
            n.push_back(found.IsNull() ? m.AddNode(c) : found);
        }
        m.AddElem3d(KVMESH_HEX, n.data());
        const KvMeshNodeHandle t[4] = {n[4], n[5], n[6], n[7]};
        top.push_back(m.FindElem2dFromNodeList(KVMESH_QUAD, t));
        if (i == 0) {
            const KvMeshNodeHandle c[4] = {n[1], n[0], n[4], n[5]};
            cut.push_back(m.FindElem2dFromNodeList(KVMESH_QUAD, c));
        }
    }
    NamedGroup(m, cut, 1, "cut");
    NamedGroup(m, top, 2, "top");
}

int FacesInGroup(const KvHexDominantMesh& m, int id) {
    int n = 0;
    for (auto f = m.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = m.FindNextElem2d(f))
        n += m.GetElem2dFaceGroupId(f) == id;
    return n;
}

TEST(Mirror, HalfModelBecomesTheWholeJoinedAtTheCut) {
    KvHexDominantMesh m;
    HalfModel(m);
    ASSERT_EQ(m.GetNumNode(), 12);
    KvHdomBatchMirror(m, nullptr, "cut");
    EXPECT_EQ(m.GetNumElem3d(), 4);
    EXPECT_EQ(m.GetNumNode(), 20);  // the four nodes on the cut are shared
    double smallest = 0.0;
    EXPECT_NEAR(kvtest::TotalVolume(m, &smallest), 4.0, 1e-12);
    EXPECT_GT(smallest, 0.0);
    EXPECT_THAT(kvtest::CheckMeshInvariants(m), IsEmpty());
    // The cut lies inside now, without a group, and joins the two halves.
    EXPECT_EQ(FacesInGroup(m, 1), 0);
    int inner = 0;
    for (auto f = m.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = m.FindNextElem2d(f))
        inner += m.GetElem2dCenter(f).x == 0.0 && m.GetElem2d(f)->elem3dList.GetN() == 2;
    EXPECT_EQ(inner, 1);
    // The top group has a twin on the reflected faces; every boundary face
    // points out.
    KvMeshFaceGroupItem* twin = m.FindFaceGroupByName("MIRROR-top");
    ASSERT_NE(twin, nullptr);
    KvArray<KvMeshElem2dHandle> faces;
    m.GetFaceGroup(faces, twin);
    ASSERT_EQ(faces.GetN(), 2);
    for (int64_t i = 0; i < faces.GetN(); ++i) {
        EXPECT_LT(m.GetElem2dCenter(faces[i]).x, 0.0);
        KvVec3 n;
        m.GetBoundaryElem2dNormal(n, faces[i]);
        EXPECT_NEAR(n.z, 1.0, 1e-12);
    }
    EXPECT_EQ(FacesInGroup(m, 2), 2);
    EXPECT_EQ(m.FindFaceGroupByName("MIRROR-cut"), nullptr);
}

TEST(Mirror, UnknownNameOrCancellingNormalsLeaveTheMeshAsItWas) {
    {
        KvHexDominantMesh m;
        HalfModel(m);
        KvHdomBatchMirror(m, nullptr, "nothing");
        EXPECT_EQ(m.GetNumElem3d(), 2);
        EXPECT_EQ(FacesInGroup(m, 1), 1);
    }
    {
        // The two opposite x faces of one cube in one group: no plane.
        KvHexDominantMesh m;
        const std::vector<KvMeshNodeHandle> n = kvtest::AddNodes(m, kvtest::UnitCubeCorners());
        m.AddElem3d(KVMESH_HEX, n.data());
        const KvMeshNodeHandle a[4] = {n[1], n[0], n[4], n[5]}, b[4] = {n[2], n[3], n[7], n[6]};
        NamedGroup(m, {m.FindElem2dFromNodeList(KVMESH_QUAD, a), m.FindElem2dFromNodeList(KVMESH_QUAD, b)}, 3, "ends");
        KvHdomBatchMirror(m, nullptr, "ends");
        EXPECT_EQ(m.GetNumElem3d(), 1);
        EXPECT_EQ(m.GetNumNode(), 8);
        EXPECT_EQ(FacesInGroup(m, 3), 2);
    }
}

TEST(Mirror, StageRunsTheMirrorWord) {
    KvHexDominantMesh mesh;
    HalfModel(mesh);
    const kvtest::StageRun r = kvtest::RunStage({"-memIOMesh", "-mirrormesh", "cut"}, &mesh);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(mesh.GetNumHex(), 4);
}

}  // namespace

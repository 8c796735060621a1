// The meshing stage's merges: a mesh handed in, "-mergenode", and the
// self-test of the non-conformal quadrilateral finder.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/data_exchange.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "shell/ext_info.h"
#include "shell/shell.h"
#include "tests/hexmesh/merge_fixtures.h"
#include "tests/hexstage/stage_fixtures.h"

using namespace kvtest;

namespace {

// The number of elements of each face at x = 1.
std::vector<int> UsersOfFacesOnXOne(const KvHexDominantMesh& m) {
    std::vector<int> users;
    for (KvMeshElem2dHandle h : FacesOnXOne(m)) users.push_back(m.GetElem2d(h)->elem3dList.GetN());
    return users;
}

}  // namespace

// The stage meshes the cube shell handed in and merges the meshed cube
// handed beside it at progress 65: one mesh of the 2 x 1 x 1 box, the
// handed-in mesh emptied and its temporary face group cleared.
TEST(StageMerges, MeshHandedInIsMergedIntoTheStagesMesh) {
    ScratchDir dir;
    KvShell shell;
    KvShlExtInfo ext;
    ASSERT_TRUE(shell.LoadSrf((std::string(KV_TEST_DATA_DIR) + "/cube.srf").c_str(), nullptr, nullptr));
    KvHexDominantMesh handed;
    AddCube(handed, KvVec3(1, 0, 0));
    handed.CreateFaceGroup(4)->payload.SetName("@#$TMP");
    for (KvMeshElem2dHandle h = handed.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = handed.FindNextElem2d(h))
        if (handed.IsBoundaryElem2d(h)) handed.SetElem2dFaceGroupId(h, 4);
    KvDataExchange exIn;
    exIn.shell = &shell;
    exIn.shlExtInfo = &ext;
    exIn.mesh = &handed;

    KvHexDominantMesh mesh;
    const StageRun r = RunStage({"-meminShl", "-deltet", "1", "-onas", dir / "m.nas"}, &mesh, nullptr, &exIn);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NEAR(TotalVolume(mesh), 2.0, 1e-9);
    EXPECT_EQ(handed.GetNumNode() + handed.GetNumElem3d(), 0);
    EXPECT_EQ(UsersOfFacesOnXOne(mesh), std::vector<int>({2, 2}));
    for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h)) {
        const KvMeshFaceGroupItem* g = mesh.FindFaceGroup(mesh.GetElem2dFaceGroupId(h));
        EXPECT_TRUE(!g || std::strcmp(g->payload.name.GetText(), "@#$TMP") != 0);
    }
    ExpectFileFillsBox(dir / "m.nas", KvVec3(2, 1, 1));
}

TEST(StageMerges, NodesWithinTheToleranceAreMerged) {
    KvHexDominantMesh mesh;
    AddCube(mesh, KvVec3());
    AddCube(mesh, KvVec3(1, 0, 0));
    const StageRun r = RunStage({"-memIOMesh", "-mergenode", "1e-6"}, &mesh);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(mesh.GetNumNode(), 12);
    EXPECT_EQ(UsersOfFacesOnXOne(mesh), std::vector<int>({2, 2}));
}

// A hexahedron met by tetrahedra (handed in, as the conversion would leave
// it): the self-test passes and the elements stay in the mesh.
TEST(StageMerges, NonConformalQuadFinderSelfTest) {
    KvHexDominantMesh mesh;
    AddHexUnderTets(mesh, nullptr, 0);
    const StageRun r = RunStage({"-memIOMesh", "-verifynonconformalquadfinder", "-nthread", "2"}, &mesh);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Verification passed.\n"), std::string::npos) << r.out;
    EXPECT_EQ(mesh.GetNumElem3d(), 3);
    EXPECT_NEAR(TotalVolume(mesh), 1.0 + 1.0 / 3.0, 1e-12);
}

// The meshing stage's merges: a mesh handed in, "-mergenode", and the
// self-test of the non-conformal quadrilateral finder.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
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

namespace {

// A meshed unit cube at x = 1 written as MS3, with two const edges on its
// inner diagonal edges: one under the temporary label, one named "Keep".
void WriteCubeAtXOne(const std::string& name) {
    KvHexDominantMesh m;
    const std::vector<KvMeshNodeHandle> n = AddCube(m, KvVec3(1, 0, 0));
    const struct {
        int32_t id;
        const char* label;
        int a, b;
    } marks[] = {{0, "$#@TMP", 0, 7}, {1, "Keep", 1, 7}};
    for (const auto& c : marks) {
        m.CreateConstEdge(c.id)->payload.name.Set(c.label);
        KvMeshEdgeHandle e;
        ASSERT_TRUE(m.FindEdgeByNodes(e, n[c.a], n[c.b]));
        m.SetEdgeConstEdgeId(e, c.id);
    }
    ASSERT_TRUE(m.SaveMs3(name.c_str(), nullptr));
}

// The names of the const edges some edge of the mesh still belongs to.
std::set<std::string> LabelsOnEdges(const KvHexDominantMesh& m) {
    std::set<std::string> labels;
    for (KvMeshEdgeHandle h = m.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = m.FindNextEdge(h)) {
        const int32_t id = m.GetEdge(h)->constEdgeId;
        if (id < 0) continue;
        for (auto* c = m.FindNextConstEdge(nullptr); c; c = m.FindNextConstEdge(c))
            if (c->payload.id == id) labels.insert(c->payload.name.GetText());
    }
    return labels;
}

}  // namespace

// "-mergems3" appends the file's mesh after the tetrahedralisation; with
// "-mergenode" the two cubes share their faces. The temporary const-edge
// label is cleared at the end; other const edges stay.
TEST(StageMerges, Ms3FileIsMergedAndItsTemporaryLabelCleared) {
    ScratchDir dir;
    WriteCubeAtXOne(dir / "right.ms3");
    KvHexDominantMesh mesh;
    const StageRun r = RunStage({"-infile", std::string(KV_TEST_DATA_DIR) + "/cube.srf", "-deltet", "1", "-mergems3",
                                 dir / "right.ms3", "-mergenode", "1e-6", "-onas", dir / "m.nas"},
                                &mesh);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NEAR(TotalVolume(mesh), 2.0, 1e-9);
    EXPECT_EQ(UsersOfFacesOnXOne(mesh), std::vector<int>({2, 2}));
    EXPECT_EQ(LabelsOnEdges(mesh), std::set<std::string>({"Keep"}));
    ExpectFileFillsBox(dir / "m.nas", KvVec3(2, 1, 1));
}

// A file that cannot be merged leaves the mesh as it was: the run writes it,
// logs the failure and ends with 35001.
TEST(StageMerges, Ms3FileThatCannotBeMergedIsReported) {
    ScratchDir dir;
    WriteCubeAtXOne(dir / "right.ms3");
    std::string text = ReadFile(dir / "right.ms3");
    WriteFile(dir / "cut.ms3", text.substr(0, text.rfind("\nT ")) + "\nT 1 2 999999 4\n");
    for (const char* name : {"missing.ms3", "cut.ms3"}) {
        SCOPED_TRACE(name);
        KvHexDominantMesh mesh;
        const StageRun r = RunStage({"-infile", std::string(KV_TEST_DATA_DIR) + "/cube.srf", "-deltet", "1",
                                     "-mergems3", dir / name, "-onas", dir / "m.nas", "-newlogfile", dir / "m.log"},
                                    &mesh);
        EXPECT_EQ(r.code, 35001) << r.out;
        EXPECT_NE(r.out.find("Load Error!\n"), std::string::npos);
        EXPECT_NE(ReadFile(dir / "m.log").find("ERROR 35001 \"Could not merge .MS3\"\n"), std::string::npos);
        EXPECT_NEAR(TotalVolume(mesh), 1.0, 1e-9);
        ExpectFileFillsBox(dir / "m.nas", KvVec3(1, 1, 1));
    }
}

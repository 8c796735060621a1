/*
 * Grows one layer on small flat patches and checks the shell that KvPlgHairContainer builds from
 * it as the boundary of what is left to mesh. Face groups are set first, then come normals, hairs
 * and layer elements; MakeFrontShell reads all of them and fills a KvShell with polygons and a
 * KvShlExtInfo with the groups and const edges that refer to those polygons and vertices. Its last
 * argument selects the content: 0 gives the tops of the layer and the faces of zero-layer groups,
 * 1 the boundary faces for an intersection check. Building the front can also change const-edge
 * ids in the mesh itself.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "blayer/hair_container.h"
#include "shell/ext_info.h"
#include "shell/srm.h"
#include "tests/blayer/layer_fixtures.h"
#include "tests/support/scratch_dir.h"

namespace {

using kvtest::FlatPatch;
using kvtest::MakeFlatPatch;
using kvtest::MakeGroup;

// Hairs and one tall element per layered wall face, as the front sees them.
void StandLayer(KvPlgHairContainer& hairs, KvHexDominantMesh& mesh) {
    // The order matters: a layer element needs a hair on the nodes of its wall face, so
    // MakeLayerElem has to come last.
    hairs.MakeWallFaceNormal(mesh);
    hairs.MakeHair(mesh, nullptr, 1);
    hairs.MakeLayerElem(mesh);
}

// Returns the first group with this id, or null if there is none. The pointer leads into
// info.faceGroup, so it must not be used after info is filled again.
const KvShlExtFaceGroup* FindGroup(const KvShlExtInfo& info, int id) {
    for (int64_t i = 0; i < info.faceGroup.GetN(); ++i)
        if (info.faceGroup[i].id == id) return &info.faceGroup[i];
    return nullptr;
}

TEST(FrontShell, TopsOfTheLayerInTemporaryGroups) {
    KvHexDominantMesh mesh;
    FlatPatch p = MakeFlatPatch(mesh, 2, false);
    MakeGroup(mesh, 3, {p.face[0], p.face[1]}, 2);
    MakeGroup(mesh, 7, {p.face[2], p.face[3]}, 2);
    // A group without faces or layers adds no polygon, but its id still counts: the temporary ids
    // begin two above the largest group id, so 9 leads to 11 and 12 below.
    MakeGroup(mesh, 9, {}, 0);
    KvPlgHairContainer hairs;
    StandLayer(hairs, mesh);
    KvShell shell;
    KvShlExtInfo info;
    EXPECT_EQ(hairs.MakeFrontShell(shell, info, mesh, 0), 1);
    // Neighbouring tops share their vertices: 3 x 3 wall nodes give 9 tips, not the 16 corners of
    // four separate quadrilaterals.
    EXPECT_EQ(shell.GetNumVertex(), 9);
    EXPECT_EQ(shell.GetNumPolygon(), 4);
    ASSERT_EQ(info.faceGroup.GetN(), 2);
    for (int id : {11, 12}) {
        const KvShlExtFaceGroup* g = FindGroup(info, id);
        ASSERT_NE(g, nullptr) << id;
        EXPECT_STREQ(g->label.GetText(), "@#$TMP");
        EXPECT_EQ(g->noBubble, 1);
        EXPECT_EQ(g->polygon.GetN(), 2);
        // Facing into the layer, away from what is left to mesh.
        for (int64_t i = 0; i < g->polygon.GetN(); ++i) {
            KvVec3 c[4];
            ASSERT_TRUE(shell.GetVertexListOfPolygon(c, 4, g->polygon[i]));
            // The corner order and the normal reported by the shell are checked separately, since
            // a flipped polygon could still carry the right normal.
            EXPECT_LT((c[1] - c[0]).Cross(c[2] - c[0]).z, 0.0);
            EXPECT_NEAR(shell.GetNormalOfPolygon(g->polygon[i]).z, -1.0, 1e-12);
        }
    }
    // Twelve edges on the tops, each once; ids after the mesh's largest,
    // an edge of two tops with the id of the later one.
    int temporary = 0;
    std::map<int, int> edgesOfId;
    for (int64_t i = 0; i < info.constEdge.GetN(); ++i) {
        const KvShlExtConstEdge& c = info.constEdge[i];
        // The edge label starts with the same three signs as the face group label, but in reverse
        // order; the two must not be mixed up.
        if (std::string(c.label.GetText()) != "$#@TMP") continue;
        ++temporary;
        EXPECT_EQ(c.noBubble, 1);
        EXPECT_EQ(c.vertex.GetN(), 2);
        ++edgesOfId[c.id];
    }
    EXPECT_EQ(temporary, 12);
    ASSERT_EQ(edgesOfId.size(), 4u);
    // The mesh has no const edge here, so numbering starts at 0 and the four tops use the ids 0 to
    // 3.
    EXPECT_EQ(edgesOfId.begin()->first, 0);
    // No later top can take an edge from the last one, so it keeps all four of its sides; earlier
    // tops lose the sides they share with a later one.
    EXPECT_EQ(edgesOfId[3], 4);
}

TEST(FrontShell, AFaceWithoutLayerElementLeavesAHole) {
    KvHexDominantMesh mesh;
    FlatPatch p = MakeFlatPatch(mesh, 2, true);
    MakeGroup(mesh, 1, p.face, 2);
    KvPlgHairContainer hairs;
    hairs.MakeWallFaceNormal(mesh);
    hairs.MakeHair(mesh, nullptr, 1);
    // Without its hair the corner node's faces get no element.
    hairs.hairsByRootNode.DeleteKey(1, &mesh.GetNode(p.At(2, 2))->searchKey);
    hairs.MakeLayerElem(mesh);
    KvShell shell;
    KvShlExtInfo info;
    hairs.MakeFrontShell(shell, info, mesh, 0);
    // The 2 x 2 patch has 8 triangles, and the two that meet at the corner node stay without an
    // element: 8 - 2 = 6, and as many tops.
    EXPECT_EQ(mesh.GetNumElem3d(), 6);
    EXPECT_EQ(shell.GetNumPolygon(), 6);
}

TEST(FrontShell, IntersectionCheckHoldsEveryBoundaryFace) {
    KvHexDominantMesh mesh;
    FlatPatch p = MakeFlatPatch(mesh, 1, false);
    MakeGroup(mesh, 1, p.face, 2);
    KvPlgHairContainer hairs;
    StandLayer(hairs, mesh);
    KvShell shell;
    KvShlExtInfo info;
    hairs.MakeFrontShell(shell, info, mesh, 1);
    // The hexahedron's six faces: the top in its temporary group, the rest in none.
    EXPECT_EQ(shell.GetNumVertex(), 8);
    EXPECT_EQ(shell.GetNumPolygon(), 6);
    ASSERT_NE(FindGroup(info, -1), nullptr);
    // The wall face under the hexahedron is among these five, although its mesh group is 1: 6
    // faces less the top.
    EXPECT_EQ(FindGroup(info, -1)->polygon.GetN(), 5);
    EXPECT_EQ(FindGroup(info, -1)->noBubble, 0);
    ASSERT_NE(FindGroup(info, 3), nullptr);
    EXPECT_EQ(FindGroup(info, 3)->polygon.GetN(), 1);
}

TEST(FrontShell, WithoutGroupsOnlyTheMeshConstEdgesRemain) {
    KvHexDominantMesh mesh;
    FlatPatch p = MakeFlatPatch(mesh, 2, false);
    const KvMeshEdgeHandle chain[2] = {mesh.FindEdge(p.At(0, 0), p.At(1, 0)), mesh.FindEdge(p.At(1, 0), p.At(2, 0))};
    KvMeshConstEdgeItem* c = mesh.AddConstEdge(2, chain, 4);
    c->payload.name.Set("rim");
    KvPlgHairContainer hairs;
    KvShell shell;
    KvShlExtInfo info;
    for (int kind : {0, 1}) {
        // Both rounds fill the same shell and info, so the checks after the loop see the result of
        // kind 1.
        hairs.MakeFrontShell(shell, info, mesh, kind);
        EXPECT_EQ(shell.GetNumPolygon(), 0) << kind;
        EXPECT_EQ(info.faceGroup.GetN(), 0) << kind;
        // Kind 0 has no vertex for them, kind 1 a vertex for every node.
        ASSERT_EQ(info.constEdge.GetN(), kind) << kind;
    }
    EXPECT_EQ(info.constEdge[0].id, 4);
    EXPECT_STREQ(info.constEdge[0].label.GetText(), "rim");
    // Two edges in a row give three vertices, the middle one stored once.
    EXPECT_EQ(info.constEdge[0].vertex.GetN(), 3);
}

TEST(FrontShell, ZeroLayerGroupsWithoutMovableHairsAreFrozen) {
    KvHexDominantMesh mesh;
    FlatPatch p = MakeFlatPatch(mesh, 3, false);
    MakeGroup(mesh, 1, {p.face[0]}, 2);
    // Group 2 borders the layer; group 5 lies apart from it.
    KvMeshFaceGroupItem* near = MakeGroup(mesh, 2, {p.face[1]}, 0);
    // Face 8 is the opposite corner of the 3 x 3 patch and shares no node with face 0, so no hair
    // stands on its border. Face 1 shares an edge with face 0 and therefore has two hair roots.
    KvMeshFaceGroupItem* far = MakeGroup(mesh, 5, {p.face[8]}, 0);
    const KvMeshEdgeHandle farEdge = mesh.FindEdge(p.At(2, 2), p.At(3, 2));
    mesh.SetEdgeConstEdgeId(farEdge, 6);
    KvPlgHairContainer hairs;
    StandLayer(hairs, mesh);
    EXPECT_EQ(hairs.HasMovableHairOnGroupBorder(mesh, near), 1);
    EXPECT_EQ(hairs.HasMovableHairOnGroupBorder(mesh, far), 0);
    KvShell shell;
    KvShlExtInfo info;
    hairs.MakeFrontShell(shell, info, mesh, 0);
    ASSERT_NE(FindGroup(info, 2), nullptr);
    EXPECT_EQ(FindGroup(info, 2)->noBubble, 0);
    ASSERT_NE(FindGroup(info, 5), nullptr);
    // This is a change to the mesh, not only to the shell: the id 6 set above is gone once the
    // front has been made.
    EXPECT_EQ(FindGroup(info, 5)->noBubble, 1);
    // The far group's edges lose their own id and come as frozen front edges.
    EXPECT_EQ(mesh.GetEdge(farEdge)->constEdgeId, -1);
}

TEST(FrontShell, SavedFrontReadsBack) {
    kvtest::ScratchDir dir;
    KvHexDominantMesh mesh;
    FlatPatch p = MakeFlatPatch(mesh, 2, true);
    KvMeshFaceGroupItem* g = MakeGroup(mesh, 1, p.face, 2);
    g->payload.name.Set("wall");
    KvPlgHairContainer hairs;
    StandLayer(hairs, mesh);
    ASSERT_EQ(hairs.SaveFrontShell(mesh, (dir / "front.srm").c_str(), 0), 1);
    KvShell shell;
    KvShlExtInfo info;
    ASSERT_EQ(KvShellLoadSrm(shell, info, (dir / "front.srm").c_str()), 1);
    EXPECT_EQ(shell.GetNumPolygon(), 8);
    ASSERT_EQ(info.faceGroup.GetN(), 1);
    // The group name "wall" does not reach the file; the tops are saved under the temporary label
    // alone.
    EXPECT_STREQ(info.faceGroup[0].label.GetText(), "@#$TMP");
    // A file that cannot be opened, here because its directory does not exist, is reported by the
    // return value 0.
    EXPECT_EQ(hairs.SaveFrontShell(mesh, (dir / "missing/front.srm").c_str(), 0), 0);
}

}  // namespace

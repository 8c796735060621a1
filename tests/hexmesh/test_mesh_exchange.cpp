/*
 * Moves a surface shell with its side information into a hex-dominant mesh and back, checking what
 * survives each way. CubeShell supplies a triangulated cube. LoadFromShell turns its polygons,
 * groups, const edges and other records into mesh data, and SaveSrmtToShell writes a shell and
 * store again, either from the surface elements or from the boundary of the tets added in between.
 * The polygon tests compare corner positions, since handles belong to their own shell.
 * CapturedOutput wraps calls that print, either to check the text or to keep the test log quiet.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "shell/ext_info.h"
#include "shell/shell.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"
#include "tests/support/tools.h"

namespace {

using kvtest::CapturedOutput;
using kvtest::CheckMeshInvariants;
using testing::ElementsAre;
using testing::IsEmpty;

// The unit cube as 12 outward triangles (two per hexahedron face, the caps
// in face group 5 and the sides in group 7), an open const edge along
// v0-v3-v7, and v6 as a constrained vertex.
struct CubeShell {
    // The store refers to vertices and polygons by handles of this shell, so the two are passed to
    // the loader as a pair. The vectors keep insertion order, which lets the tests name a corner
    // by its index in UnitCubeCorners.
    KvShell shell;
    KvShlExtInfo store;
    std::vector<KvShellVertexHandle> v;
    std::vector<KvShellPolygonHandle> p;
    CubeShell() {
        for (const KvVec3& c : kvtest::UnitCubeCorners()) v.push_back(shell.AddVertex(c));
        // Each face cut along its diagonal between corners 0, 2, 5 and 7, as
        // the five-tet cube cuts it.
        const int face[6][4] = {{0, 1, 2, 3}, {7, 6, 5, 4}, {0, 3, 7, 4}, {2, 6, 7, 3}, {2, 1, 5, 6}, {0, 4, 5, 1}};
        KvShlExtFaceGroup caps, sides;
        caps.id = 5;
        caps.label.Set("caps");
        caps.elemSize = 0.25;
        caps.noBubble = 1;
        caps.nLayer = 3;
        caps.firstLayerThickness = 0.01;
        caps.thicknessFuncType = 1;
        caps.thicknessFuncParam = 1.2;
        sides.id = 7;
        sides.label.Set("sides");
        sides.elemSize = 0.5;
        for (int f = 0; f < 6; ++f) {
            for (int t = 0; t < 2; ++t) {
                // Each face is a fan from its first corner: {0, 3, 7, 4} gives 0-3-7 and 0-7-4,
                // cut along 0-7. The first corner of every row must therefore be 0, 2, 5 or 7, or
                // the tets added later would not find their outer faces among these triangles.
                const KvShellVertexHandle tri[3] = {v[static_cast<size_t>(face[f][0])], v[static_cast<size_t>(face[f][1 + t])],
                                                    v[static_cast<size_t>(face[f][2 + t])]};
                p.push_back(shell.AddPolygon(3, tri));
                (f < 2 ? caps : sides).polygon.Append(p.back());
            }
        }
        store.faceGroup.Append(caps);
        store.faceGroup.Append(sides);
        KvShlExtConstEdge edge;
        edge.id = 2;
        edge.label.Set("crease");
        // Three vertices make two mesh edges, 0-3 and 3-7, both expected to carry id 2 after
        // loading.
        for (int i : {0, 3, 7}) edge.vertex.Append(v[static_cast<size_t>(i)]);
        store.constEdge.Append(edge);
        store.constVertex.Append(v[6]);
    }
};

// Lists the corner positions of the polygons in iteration order. Comparing two such lists is
// strict: polygon order, the starting corner and the exact coordinates must all agree.
std::vector<std::vector<KvVec3>> Polygons(const KvShell& shell) {
    std::vector<std::vector<KvVec3>> out;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        std::vector<KvVec3> corners;
        const KvShellVertexHandle* v = shell.GetVertexListOfPolygon(p);
        for (int64_t k = 0; k < shell.GetNumVertexOfPolygon(p); ++k) corners.push_back(shell.GetVertex(v[k])->position);
        out.push_back(corners);
    }
    return out;
}

TEST(MeshExchange, LoadingACubeShellWithGroupsConstEdgeAndFixedVertex) {
    CubeShell c;
    // Five corners are neither a triangle nor a quad. The loader prints a message, drops the
    // polygon and still returns 1, so the counts below stay at the cube's 8 nodes and 12
    // triangles.
    const KvShellVertexHandle five[5] = {c.v[0], c.v[1], c.v[2], c.v[3], c.v[4]};
    c.shell.AddPolygon(5, five);
    KvHexDominantMesh m;
    const std::string out = CapturedOutput([&] { EXPECT_EQ(KvHexDominantMesh::LoadFromShell(m, c.shell, c.store, 0), 1); });
    EXPECT_EQ(out, "An element is neither tri or quad.\n");
    EXPECT_EQ(m.GetNumNode(), 8);
    EXPECT_EQ(m.GetNumElem2d(), 12);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());

    std::vector<KvMeshNodeHandle> node;
    // A null handle starts the walk and a null handle ends it. The checks below use node[i] as
    // shell vertex i, so they also depend on loading keeping the vertex order.
    for (auto h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h)) node.push_back(h);
    int constEdges = 0;
    for (auto h = m.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = m.FindNextEdge(h))
        constEdges += m.GetEdgeConstEdgeId(h) == 2;
    EXPECT_EQ(constEdges, 2);
    EXPECT_EQ(m.GetEdgeConstEdgeId(m.FindEdge(node[0], node[3])), 2);
    EXPECT_EQ(m.GetEdgeConstEdgeId(m.FindEdge(node[3], node[7])), 2);
    EXPECT_STREQ(m.constEdgeIdTable.FindElement(2)->payload.name.GetText(), "crease");
    // The ends of the open const edge (0 and 7) and the constrained vertex 6 get kind 3, while
    // node 3 in the middle of the chain stays at kind 1. Only node 6 carries the const-vertex bit,
    // so an equal kind does not imply an equal state.
    const int kinds[8] = {3, 1, 1, 1, 1, 1, 3, 3};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(m.GetNode(node[static_cast<size_t>(i)])->GetKind(), kinds[i]) << i;
    EXPECT_TRUE(m.GetNode(node[6])->state & KVMESH_NODE_CONST_VERTEX);
    EXPECT_FALSE(m.GetNode(node[0])->state & KVMESH_NODE_CONST_VERTEX);

    const KvMeshFaceGroupProp* caps = m.GetFaceGroupProp(m.FindFaceGroup(5));
    ASSERT_NE(caps, nullptr);
    EXPECT_STREQ(caps->name.GetText(), "caps");
    EXPECT_EQ(caps->nLayer, 3);
    // The group's thicknessFuncParam of 1.2 arrives under another name, as the growth ratio
    // between layers.
    EXPECT_EQ(caps->layerGrowthRatio, 1.2);
    int inCaps = 0;
    for (auto h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h))
        inCaps += m.GetElem2dFaceGroupId(h) == 5;
    // The first two faces, cut into two triangles each, make the four elements of group 5.
    EXPECT_EQ(inCaps, 4);
}

TEST(MeshExchange, LoadThenSaveGivesTheSamePolygonsAndGroups) {
    CubeShell c;
    KvHexDominantMesh m;
    KvHexDominantMesh::LoadFromShell(m, c.shell, c.store, 0);
    KvShell back;
    KvShlExtInfo store;
    const double scale = 1.0;
    // With 0 as the fourth argument the surface elements themselves are written, so no volume
    // elements are needed. A scale of 1.0 lets the positions be compared exactly.
    CapturedOutput([&] { EXPECT_EQ(KvHexDominantMesh::SaveSrmtToShell(m, back, store, 0, &scale), 1); });
    EXPECT_EQ(Polygons(back), Polygons(c.shell));
    for (KvShellPolygonHandle p = back.FindNextPolygon(nullptr); p; p = back.FindNextPolygon(p))
        EXPECT_EQ(back.GetPolygon(p)->normal, KvVec3());  // no volume element behind them
    ASSERT_EQ(store.faceGroup.GetN(), 2);
    for (int64_t i = 0; i < 2; ++i) {
        const KvShlExtFaceGroup& a = c.store.faceGroup[i];
        const KvShlExtFaceGroup& b = store.faceGroup[i];
        EXPECT_EQ(b.id, a.id);
        EXPECT_STREQ(b.label.GetText(), a.label.GetText());
        EXPECT_EQ(b.elemSize, a.elemSize);
        EXPECT_EQ(b.noBubble, a.noBubble);
        EXPECT_EQ(b.nLayer, a.nLayer);
        EXPECT_EQ(b.firstLayerThickness, a.firstLayerThickness);
        EXPECT_EQ(b.thicknessFuncType, a.thicknessFuncType);
        EXPECT_EQ(b.thicknessFuncParam, a.thicknessFuncParam);
        // Only the number of polygons can be compared here, because the two lists hold handles of
        // different shells.
        ASSERT_EQ(b.polygon.GetN(), a.polygon.GetN());
    }
    // The const edge comes back as one open chain between its fixed ends
    // (in either direction).
    ASSERT_EQ(store.constEdge.GetN(), 1);
    EXPECT_EQ(store.constEdge[0].isLoop, 0);
    std::vector<KvVec3> chain;
    for (KvShellVertexHandle v : store.constEdge[0].vertex) chain.push_back(back.GetVertex(v)->position);
    // Saving may walk the chain from either end. Turning it so that it starts at the origin, the
    // position of corner 0, gives one order to compare.
    if (chain.front() != KvVec3()) std::reverse(chain.begin(), chain.end());
    EXPECT_THAT(chain, ElementsAre(KvVec3(0, 0, 0), KvVec3(1, 0, 0), KvVec3(1, 0, 1)));
    std::vector<KvVec3> fixed;
    for (KvShellVertexHandle v : store.constVertex) fixed.push_back(back.GetVertex(v)->position);
    // One fixed vertex went in and three come out: besides corner 6, the chain ends 0 and 7 are
    // exported as constrained too. The set is therefore not the same after a round trip.
    EXPECT_THAT(fixed, testing::UnorderedElementsAre(KvVec3(0, 0, 0), KvVec3(1, 1, 1), KvVec3(1, 0, 1)));
}

TEST(MeshExchange, SavingTheBoundaryOfAVolumeMesh) {
    CubeShell c;
    KvHexDominantMesh m;
    KvHexDominantMesh::LoadFromShell(m, c.shell, c.store, 0);
    std::vector<KvMeshNodeHandle> n;
    for (auto h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h)) n.push_back(h);
    // Four corner tets with three outer faces each reuse the 12 loaded triangles; only the four
    // faces of the middle tet are added.
    kvtest::AddFiveTetsOnCube(m, n);
    EXPECT_EQ(m.GetNumElem2d(), 12 + 4);  // the middle tet's faces are new
    KvShell back;
    KvShlExtInfo store;
    const double scale = 1.0;
    // A fourth argument of 1 writes only the boundary of the volume mesh, so the four inner faces
    // are left out and 12 polygons remain. Here the tets behind the faces give them unit normals,
    // unlike the surface-only export.
    CapturedOutput([&] { KvHexDominantMesh::SaveSrmtToShell(m, back, store, 1, &scale); });
    EXPECT_EQ(back.GetNumPolygon(), 12);
    EXPECT_EQ(back.GetNumVertex(), 8);
    EXPECT_NEAR(back.ComputeVolume(), 1.0, 1e-12);
    for (KvShellPolygonHandle p = back.FindNextPolygon(nullptr); p; p = back.FindNextPolygon(p))
        EXPECT_NEAR(back.GetPolygon(p)->normal.Length(), 1.0, 1e-12);
}

// An independent reading of the exported boundary: Debian's admesh must
// find it closed, consistently oriented and of volume 1.
TEST(MeshExchange, TheExportedBoundaryPassesAdmesh) {
    KV_REQUIRE_TOOL(kvtest::HaveProgram("admesh"), "admesh");
    CubeShell c;
    KvHexDominantMesh m;
    KvHexDominantMesh::LoadFromShell(m, c.shell, c.store, 0);
    std::vector<KvMeshNodeHandle> n;
    for (auto h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h)) n.push_back(h);
    kvtest::AddFiveTetsOnCube(m, n);
    KvShell back;
    KvShlExtInfo store;
    const double scale = 1.0;
    CapturedOutput([&] { KvHexDominantMesh::SaveSrmtToShell(m, back, store, 1, &scale); });
    const std::string path = testing::TempDir() + "kvmesh_exported_cube.stl";
    ASSERT_EQ(back.SaveBinStl(path.c_str(), "cube"), 1);
    const std::string report = kvtest::AdmeshReport(path);
    // The report is already in memory, so the file goes before the checks and a failed expectation
    // leaves nothing behind in the temporary directory.
    std::remove(path.c_str());
    auto number = [&report](const std::string& label) { return kvtest::AdmeshFigure(report, label); };
    EXPECT_EQ(number("Total disconnected facets"), "0") << report;
    EXPECT_EQ(number("Backwards edges"), "0") << report;
    // The figures are compared as text, so the volume must match to the six decimals admesh
    // prints.
    EXPECT_EQ(number("Volume"), "1.000000") << report;
}

TEST(MeshExchange, PolygonsWithARepeatedCornerAreLeftOut) {
    KvShell shell;
    KvShlExtInfo store;
    const KvShellVertexHandle a = shell.AddVertex(KvVec3(0, 0, 0)), b = shell.AddVertex(KvVec3(1, 0, 0)),
                              c = shell.AddVertex(KvVec3(0, 1, 0));
    const KvShellVertexHandle bad[4] = {a, b, a, c};
    const KvShellVertexHandle good[3] = {a, b, c};
    // Four corners pass the triangle-or-quad test, so this polygon is refused for the repeated
    // vertex a instead. It comes before the good one to show that loading carries on after a
    // refusal.
    shell.AddPolygon(4, bad);
    shell.AddPolygon(3, good);
    KvHexDominantMesh m;
    const std::string out = CapturedOutput([&] { KvHexDominantMesh::LoadFromShell(m, shell, store, 0); });
    EXPECT_EQ(out, "An element has the same vertex twice.\n");
    EXPECT_EQ(m.GetNumElem2d(), 1);
    EXPECT_EQ(m.GetNumEdge(), 3);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
}

TEST(MeshExchange, ReloadingKeepsOneConstEdgeRecordPerId) {
    CubeShell c;
    KvHexDominantMesh m;
    KvHexDominantMesh::LoadFromShell(m, c.shell, c.store, 0);
    // With 0 as the last argument a load replaces what the mesh held: there are still 8 nodes and
    // one const edge record, not 16 and two.
    KvHexDominantMesh::LoadFromShell(m, c.shell, c.store, 0);
    EXPECT_EQ(m.constEdgeList.GetN(), 1);
    EXPECT_EQ(m.constEdgeIdTable.nElement, 1);
    EXPECT_EQ(m.GetNumNode(), 8);
    // Appending makes records of its own, as the store asks.
    KvHexDominantMesh::LoadFromShell(m, c.shell, c.store, 1);
    EXPECT_EQ(m.constEdgeList.GetN(), 2);
}

TEST(MeshExchange, YRecordsPairsAndVolumes) {
    CubeShell c;
    // Kinds 1 to 3 are loaded and kind 4 is dropped. The second value survives for kind 2 only:
    // kind 3 goes in with 30 and 300 and comes out as 30 and 0.
    for (int kind : {1, 2, 3, 4}) {
        KvShlExtVertexLink y;
        y.kind = kind;
        y.vertex = c.v[static_cast<size_t>(kind)];
        y.value1 = 10 * kind;
        y.value2 = 100 * kind;
        c.store.vertexLink.Append(y);
    }
    KvShlExtFrontBack fb;
    fb.id = 9;
    fb.front.Append(5);
    fb.front.Append(42);  // no such group
    fb.back.Append(7);
    c.store.frontBack.Append(fb);
    KvShlExtVolume vol;
    vol.id = 3;
    vol.label.Set("fluid");
    vol.faceGroup.Append(42);
    vol.faceGroup.Append(7);
    c.store.volume.Append(vol);

    KvHexDominantMesh m;
    KvHexDominantMesh::LoadFromShell(m, c.shell, c.store, 0);
    std::vector<std::vector<int>> y;
    for (KvMeshYRecordItem* r = m.FindNextYRecord(nullptr); r; r = m.FindNextYRecord(r))
        y.push_back({r->payload.type, r->payload.value1, r->payload.value2});
    EXPECT_THAT(y, ElementsAre(ElementsAre(1, 10, 0), ElementsAre(2, 20, 200), ElementsAre(3, 30, 0)));
    const KvMeshFrontBackPairItem* pair = m.FindNextFrontBackPair(nullptr);
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->payload.label, 9);
    ASSERT_EQ(pair->payload.front.GetN(), 1);
    // The mesh keeps handles of groups where the store had ids, and the unknown id 42 is skipped
    // without losing the rest of the pair. Volumes below drop it likewise, but keep plain ids.
    EXPECT_EQ(pair->payload.front[0], m.FindFaceGroup(5));
    const KvMeshVolumeItem* v = m.FindNextVolume(nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->payload.label, 3);
    EXPECT_STREQ(v->payload.name.GetText(), "fluid");
    EXPECT_THAT(std::vector<int32_t>(v->payload.faceGroupId.begin(), v->payload.faceGroupId.end()), ElementsAre(7));

    KvShell back;
    KvShlExtInfo store;
    const double scale = 1.0;
    CapturedOutput([&] { KvHexDominantMesh::SaveSrmtToShell(m, back, store, 0, &scale); });
    ASSERT_EQ(store.frontBack.GetN(), 1);
    EXPECT_EQ(store.frontBack[0].id, 9);
    ASSERT_EQ(store.volume.GetN(), 1);
    EXPECT_EQ(store.volume[0].id, 3);
    EXPECT_STREQ(store.volume[0].label.GetText(), "fluid");
}

}  // namespace

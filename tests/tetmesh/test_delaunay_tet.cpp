/*
 * Checks the steps around a boundary-constrained tetrahedralisation: copying mesh faces into
 * shells, removing the tets of the enclosing box, and giving const-edge ids back to edges that
 * were cut. The tests start from a cube, loaded as a surface or as bare nodes, and call the
 * KvDelaunayTet steps directly. Node search keys are the link between mesh and shells or
 * const-edge records: shell vertices carry them in attribute[0], and the records hold them for end
 * nodes and created nodes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/hexmesh/mesh_invariants.h"
#include "tests/tetmesh/surface_fixtures.h"
#include "tetmesh/delaunay_tet.h"

namespace {

// Polygons become vectors of node keys in corner order. The set makes the order of polygons
// irrelevant, but a polygon with rotated or reversed corners still compares as different.
std::set<std::vector<uint32_t>> PolygonKeys(const KvShell& shell) {
    std::set<std::vector<uint32_t>> out;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        std::vector<uint32_t> k;
        for (int64_t i = 0; i < p->payload.vertexList.GetN(); ++i)
            k.push_back(static_cast<uint32_t>(p->payload.vertexList[i]->payload.attribute[0]));
        out.insert(k);
    }
    return out;
}

TEST(DelaunayTetBoundary, ShellsCopyTheBoundaryFacesWithTheirKeysAndGroups) {
    KvHexDominantMesh mesh;
    kvtest::Surface s = kvtest::Cube(false, true);
    // The top side as one quad instead of two triangles.
    s.polygon[2] = {4, 5, 7, 6};
    // faceGroup runs parallel to polygon, so the same index has to leave both lists. Two triangles
    // became one quad, which leaves 11 faces.
    s.polygon.erase(s.polygon.begin() + 3);
    s.faceGroup.erase(s.faceGroup.begin() + 3);
    const std::vector<KvMeshNodeHandle> node = kvtest::LoadSurface(mesh, s);

    KvDelaunayTetBoundary b;
    testing::internal::CaptureStdout();
    // The order of the two calls matters. This one copies just the quad and leaves the 11 faces in
    // the mesh, while the later call with flags 1, 0 takes the faces out, so the quad would no
    // longer be there to copy.
    EXPECT_EQ(KvDelaunayTet::MakeBoundaryShell(&b.quadShell, &mesh, 0, 1), KVOK);
    EXPECT_EQ(b.quadShell.GetNumPolygon(), 1);
    EXPECT_EQ(b.quadShell.GetNumVertex(), 4);
    EXPECT_EQ(mesh.GetNumElem2d(), 11);
    EXPECT_EQ(KvDelaunayTet::MakeBoundaryShell(&b.boundaryShell, &mesh, 1, 0), KVOK);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(b.boundaryShell.GetNumPolygon(), 11);
    EXPECT_EQ(b.boundaryShell.GetNumVertex(), 8);
    // The faces are gone from the mesh; their keys, groups and node keys
    // are in the shell, corners in the faces' own order.
    EXPECT_EQ(mesh.GetNumElem2d(), 0);
    std::set<std::vector<uint32_t>> expected;
    for (const auto& p : s.polygon) {
        std::vector<uint32_t> k;
        for (int v : p) k.push_back(mesh.GetNode(node[v])->searchKey);
        expected.insert(k);
    }
    EXPECT_EQ(PolygonKeys(b.boundaryShell), expected);
    // Several faces can share a group, so a multiset is needed to compare how often a group occurs
    // and not merely which groups occur.
    std::multiset<int> groups;
    for (KvShellPolygonHandle p = b.boundaryShell.FindNextPolygon(nullptr); p;
         p = b.boundaryShell.FindNextPolygon(p))
        groups.insert(p->payload.attribute[1]);
    EXPECT_EQ(groups, std::multiset<int>(s.faceGroup.begin(), s.faceGroup.end()));

    KvKeyStore keys;
    EXPECT_EQ(KvDelaunayTet::CollectBoundaryNodeKey(&keys, &b.boundaryShell, &mesh), KVOK);
    EXPECT_EQ(keys.GetN(), 8);
    for (KvMeshNodeHandle n : node) EXPECT_TRUE(keys.IsIncluded(mesh.GetNode(n)->searchKey));
}

TEST(DelaunayTetBoundary, InitialTetsGoWithTheBoxCorners) {
    KvHexDominantMesh mesh;
    for (const KvVec3& p : kvtest::Cube().vertex) mesh.AddNode(p);
    // An interior node besides the eight cube corners, which is why nine nodes must remain once
    // the box corners are gone.
    mesh.AddNode(KvVec3(0.4, 0.5, 0.6));
    KvDelaunayTet tet;
    testing::internal::CaptureStdout();
    ASSERT_EQ(KvDelaunayTet::MakeUnconstrainedDelaunayTet(&mesh, &tet, nullptr, nullptr, 0), 0);
    ASSERT_EQ(tet.initialNode.GetN(), 8);
    EXPECT_EQ(tet.DeleteInitialTet(nullptr), KVOK);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Deleting InitialTets.\nDone.\n"), std::string::npos);
    // What is left fills the cube, the hull of the nodes.
    EXPECT_EQ(mesh.GetNumNode(), 9);
    double volume = 0;
    for (KvMeshElem3dHandle e = mesh.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = mesh.FindNextElem3d(e)) {
        double v;
        mesh.GetElem3dVolume(v, e);
        EXPECT_GT(v, 0);
        volume += v;
    }
    EXPECT_NEAR(volume, 1.0, 1e-12);
    EXPECT_THAT(kvtest::CheckMeshInvariants(mesh), testing::IsEmpty());
}

TEST(DelaunayTetBoundary, ConstEdgeIdsComeBackOnEverySegment) {
    KvHexDominantMesh mesh;
    kvtest::Surface s = kvtest::Cube();
    s.constEdge = {{0, 1}, {2, 3}};
    const std::vector<KvMeshNodeHandle> node = kvtest::LoadSurface(mesh, s);
    KvDelaunayTet tet;
    // The records must be taken while the mesh still has its original edges and ids;
    // RestoreConstEdgeId works from them after the edits below.
    tet.PreserveBoundaryStructure(&mesh);
    ASSERT_EQ(tet.constEdgeList.GetN(), 2);
    auto key = [&](KvMeshNodeHandle n) { return mesh.GetNode(n)->searchKey; };
    // The ends are given as 1, 0 although the edge was listed as 0, 1: the lookup has to work in
    // either direction. Nodes 0 and 2 are not joined by a const edge and give null.
    KvDelaunayTetConstEdge* first = tet.FindConstEdgeRecord(key(node[1]), key(node[0]));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->constEdgeId, 0);
    EXPECT_EQ(tet.FindConstEdgeRecord(key(node[0]), key(node[2])), nullptr);

    // Edge 0-1 is cut by two new nodes recorded on its record, filed from
    // its second end to its first as a piercing in that direction files
    // them; edge 2-3 loses its id and is joined directly.
    KvMeshEdgeHandle e;
    ASSERT_TRUE(mesh.FindEdgeByNodes(e, node[2], node[3]));
    mesh.SetEdgeConstEdgeId(e, -1);
    const KvMeshNodeHandle m1 = mesh.AddNode(KvVec3(0.3, 0, 0)), m2 = mesh.AddNode(KvVec3(0.6, 0, 0));
    // The record may hold its ends in either order, so the filing order follows it. If it runs
    // from node 0 to node 1, the node nearer to node 1 comes first: m2 at x = 0.6, then m1 at 0.3.
    const bool fromZero = first->nodeKey[0] == static_cast<int32_t>(key(node[0]));
    first->newNodeKey.Append(static_cast<int32_t>(key(fromZero ? m2 : m1)));
    first->newNodeKey.Append(static_cast<int32_t>(key(fromZero ? m1 : m2)));
    const KvMeshNodeHandle chain[4] = {node[0], m1, m2, node[1]};
    ASSERT_TRUE(mesh.FindEdgeByNodes(e, node[0], node[1]));
    for (int i = 0; i < 3; ++i) mesh.AddEdge(chain[i], chain[i + 1]);
    // A piece of the chain is already there: the whole edge is gone.
    mesh.SetEdgeConstEdgeId(e, -1);
    // The bottom and front triangles are the two that use edge 0-1. With both deleted the edge
    // disappears, which the ASSERT_FALSE below confirms, so its id can come back only through the
    // chain of pieces.
    const KvMeshNodeHandle bottom[3] = {node[3], node[1], node[0]};
    mesh.DeleteElem2d(mesh.FindElem2dFromNodeList(KVMESH_TRI, bottom));
    const KvMeshNodeHandle front[3] = {node[0], node[1], node[5]};
    mesh.DeleteElem2d(mesh.FindElem2dFromNodeList(KVMESH_TRI, front));
    ASSERT_FALSE(mesh.FindEdgeByNodes(e, node[0], node[1]));

    tet.RestoreConstEdgeId(&mesh);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(mesh.FindEdgeByNodes(e, chain[i], chain[i + 1]));
        EXPECT_EQ(mesh.GetEdge(e)->constEdgeId, 0) << i;
    }
    // Edge 2-3 had its id set to -1 above, so the 1 found here must come from the record and not
    // from the mesh.
    ASSERT_TRUE(mesh.FindEdgeByNodes(e, node[2], node[3]));
    EXPECT_EQ(mesh.GetEdge(e)->constEdgeId, 1);
}

}  // namespace

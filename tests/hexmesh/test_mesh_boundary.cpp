/*
 * Checks the queries a KvHexDominantMesh answers about its boundary: normals, sharp edges, faces
 * across an edge, const edge chains, face group averages and printed locations. Each test builds
 * its own small mesh, mostly a block of hexahedra with axis-parallel faces, so the expected values
 * can be worked out by hand. Queries return 1 or 0 and hand their result back through reference
 * arguments, and the tests also pin what those arguments hold after a 0.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/hexmesh/mesh_fixtures.h"

namespace {

using kvtest::AddNodes;
using kvtest::CapturedOutput;

// In radians: 5 * pi / 180 = 0.0872664626.
constexpr double kFiveDegrees = 0.0872664626;

// Node (i, j, k) of an n-block from kvtest::AddHexBlock.
void ExpectNear(const KvVec3& got, const KvVec3& want) {
    // The tolerance absorbs the rounding of components such as 1 / sqrt(2); zero vectors are
    // compared exactly elsewhere.
    EXPECT_NEAR(got.x, want.x, 1e-12);
    EXPECT_NEAR(got.y, want.y, 1e-12);
    EXPECT_NEAR(got.z, want.z, 1e-12);
}

TEST(MeshBoundaryWalk, NodeAndEdgeNormals) {
    KvHexDominantMesh m;
    auto n = kvtest::AddHexBlock(m, 2);
    KvVec3 normal;
    EXPECT_EQ(m.GetNodeNormal(normal, kvtest::GridNode(n, 2, 1, 1, 2)), 1);  // four flat quads around it
    ExpectNear(normal, KvVec3(0, 0, 1));
    // The centre node of the block touches no boundary face, so the query must also clear the (0,
    // 0, 1) left from the call before.
    EXPECT_EQ(m.GetNodeNormal(normal, kvtest::GridNode(n, 2, 1, 1, 1)), 0);
    EXPECT_EQ(normal, KvVec3());
    // The ridge lies between the faces y = 0 and z = 2: (0, -1, 0) + (0, 0, 1) = (0, -1, 1), which
    // scaled to unit length is (0, -s, s).
    const KvMeshEdgeHandle ridge = m.FindEdge(kvtest::GridNode(n, 2, 0, 0, 2), kvtest::GridNode(n, 2, 1, 0, 2));
    EXPECT_EQ(m.GetEdgeNormal(normal, ridge), 1);
    const double s = 1 / std::sqrt(2.0);
    ExpectNear(normal, KvVec3(0, -s, s));
}

TEST(MeshBoundaryWalk, NormalAtALocationLeansTowardsTheDirection) {
    KvHexDominantMesh m;
    auto n = kvtest::AddHexBlock(m, 1);
    KvMeshLocation at;
    at.kind = KVMESH_LOCATION_EDGE;
    at.edgeHd = m.FindEdge(n[0], n[1]);  // along x, between the faces y = 0 and z = 0
    KvVec3 normal;
    EXPECT_EQ(m.GetNormalAtLocation(normal, at, KvVec3(0, -1, 0)), 1);  // 1 beats the average's 0.707
    ExpectNear(normal, KvVec3(0, -1, 0));
    // Here each face normal scores 1 against the direction, but the average scores 2 / sqrt(2) =
    // 1.414 and wins.
    EXPECT_EQ(m.GetNormalAtLocation(normal, at, KvVec3(0, -1, -1)), 1);
    const double s = 1 / std::sqrt(2.0);
    ExpectNear(normal, KvVec3(0, -s, -s));

    at.kind = KVMESH_LOCATION_ELEM2D;
    at.elem2dHd = m.GetElem3d(m.FindNextElem3d(KvMeshElem3dHandle()))->face[1];
    EXPECT_EQ(m.GetNormalAtLocation(normal, at, KvVec3()), 1);
    ExpectNear(normal, KvVec3(0, 0, 1));
    // The face handle is still set from the step above; the kind alone decides, and a volume
    // element has no normal.
    at.kind = KVMESH_LOCATION_ELEM3D;
    EXPECT_EQ(m.GetNormalAtLocation(normal, at, KvVec3()), 0);
    EXPECT_EQ(normal, KvVec3());
}

TEST(MeshBoundaryWalk, IsolatedSharpEdges) {
    KvHexDominantMesh m;
    // Four cells per side leave ridge pieces, such as i = 1 to 2, with neither end on a block
    // corner.
    auto n = kvtest::AddHexBlock(m, 4);
    const double t = kFiveDegrees;
    // The middle of a block edge: a 90-degree fold between flat faces.
    EXPECT_EQ(m.IsIsolatedSharpEdge(m.FindEdge(kvtest::GridNode(n, 4, 1, 0, 4), kvtest::GridNode(n, 4, 2, 0, 4)), &t), 1);
    // At a block corner the neighbouring faces also fold.
    EXPECT_EQ(m.IsIsolatedSharpEdge(m.FindEdge(kvtest::GridNode(n, 4, 0, 0, 4), kvtest::GridNode(n, 4, 1, 0, 4)), &t), 0);
    // Flat, and inside.
    EXPECT_EQ(m.IsIsolatedSharpEdge(m.FindEdge(kvtest::GridNode(n, 4, 1, 1, 4), kvtest::GridNode(n, 4, 2, 1, 4)), &t), 0);
    EXPECT_EQ(m.IsIsolatedSharpEdge(m.FindEdge(kvtest::GridNode(n, 4, 1, 1, 1), kvtest::GridNode(n, 4, 2, 1, 1)), &t), 0);
}

TEST(MeshBoundaryWalk, NeighbourBoundaryFaceAcrossAnEdge) {
    KvHexDominantMesh m;
    auto n = kvtest::AddHexBlock(m, 1);
    const KvMeshElem3d* hex = m.GetElem3d(m.FindNextElem3d(KvMeshElem3dHandle()));
    const KvMeshElem2dHandle bottom = hex->face[0];
    KvMeshElem2dHandle across;
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(m.GetNeighborBoundaryElem2dAcrossEdge(across, bottom, k), 1);
        EXPECT_NE(across, bottom);
        // Slots 0 and 1 are the bottom and the top, so a neighbour across a bottom edge must sit
        // in slot 2 or higher.
        EXPECT_EQ(m.GetElem3d(m.FindNextElem3d(KvMeshElem3dHandle()))->FindFaceSlot(across) >= 2, true);
    }
    // A loose face on the same edge makes two candidates.
    const KvMeshNodeHandle fin[3] = {n[0], n[1], m.AddNode(KvVec3(-1, 0.5, -1))};
    m.AddElem2d(KVMESH_TRI, fin);
    // The tet takes the fin as one of its faces, which gives the fin exactly one volume element
    // and so makes it boundary.
    m.AddElem3d(KVMESH_TET, std::vector<KvMeshNodeHandle>{n[1], n[0], fin[2], m.AddNode(KvVec3(-1, 0.5, -2))}.data());
    // Which slot of the bottom face holds this edge is not assumed but searched for; the loop ends
    // because the edge is one of its sides.
    int k = 0;
    while (m.GetElem2d(bottom)->edge[k] != m.FindEdge(n[0], n[1])) ++k;
    EXPECT_EQ(m.GetNeighborBoundaryElem2dAcrossEdge(across, bottom, k), 0);
    EXPECT_TRUE(across.IsNull());
}

TEST(MeshBoundaryWalk, ConstEdgeChainsCloseAndStopAtBranches) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 2, 0}});
    std::vector<KvMeshEdgeHandle> ring;
    for (int i = 0; i < 4; ++i) ring.push_back(m.AddEdge(n[static_cast<size_t>(i)], n[static_cast<size_t>((i + 1) % 4)]));
    for (KvMeshEdgeHandle e : ring) m.SetEdgeConstEdgeId(e, 1);
    KvMeshEdgeHandle e = ring[0];
    KvMeshNodeHandle at = n[0];
    std::vector<KvMeshEdgeHandle> walked;
    for (int step = 0; step < 4; ++step) {
        // Both e and at are updated: at is the end the walk comes from, so (ring[0], n[0]) becomes
        // (ring[1], n[1]).
        ASSERT_EQ(m.FindNextConstEdgeOfChain(e, at, 0, 0), 1);
        walked.push_back(e);
    }
    EXPECT_THAT(walked, testing::ElementsAre(ring[1], ring[2], ring[3], ring[0]));

    // A third const edge at node 2 branches the chain.
    m.SetEdgeConstEdgeId(m.AddEdge(n[2], n[4]), 2);
    e = ring[0];
    at = n[0];
    // The first step only reaches node 1. The second arrives at node 2, where the extra edge stops
    // it although its id is 2 and not 1.
    EXPECT_EQ(m.FindNextConstEdgeOfChain(e, at, 0, 0), 1);
    EXPECT_EQ(m.FindNextConstEdgeOfChain(e, at, 0, 0), 0);
    EXPECT_TRUE(e.IsNull());
    EXPECT_EQ(at, n[2]);
    // Demanding volume elements: the plain edges have none, the walk stops at once.
    e = ring[0];
    // The failed walk left e null and at on node 2, so both are set again before the next start.
    at = n[0];
    EXPECT_EQ(m.FindNextConstEdgeOfChain(e, at, 1, 0), 0);
    // A node that is not an end of the edge.
    e = ring[0];
    at = n[2];
    EXPECT_EQ(m.FindNextConstEdgeOfChain(e, at, 0, 0), 0);
    // Unlike at a branch, where at keeps the node reached, a bad start clears both handles.
    EXPECT_TRUE(e.IsNull() && at.IsNull());
}

TEST(MeshBoundaryWalk, FaceGroupAverageNormals) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, kvtest::UnitCubeCorners());
    const KvMeshElem3dHandle hex = m.AddElem3d(KVMESH_HEX, n.data());
    const KvMeshElem3d* r = m.GetElem3d(hex);
    KvMeshFaceGroupItem* both = m.AddFaceGroup(2, std::vector<KvMeshElem2dHandle>{r->face[0], r->face[1]}.data(), 1);
    KvMeshFaceGroupItem* side = m.AddFaceGroup(2, std::vector<KvMeshElem2dHandle>{r->face[2], r->face[5]}.data(), 2);
    // The averages are read from the group items only after this call fills them in.
    m.ComputeFaceGroupAverageNormal();
    EXPECT_EQ(both->payload.averageNormal, KvVec3());  // opposite faces cancel
    const double s = 1 / std::sqrt(2.0);
    // Each face in its own node order: face 2 (0,3,7,4) points -x, face 5 (1,0,4,5) -y.
    ExpectNear(side->payload.averageNormal, KvVec3(-s, -s, 0));
}

TEST(MeshBoundaryWalk, PrintLocationNamesTheItemsKey) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    // Edges count their keys apart from nodes, so this first edge has key 0 although it joins
    // nodes 1 and 2.
    const KvMeshEdgeHandle e = m.AddEdge(n[1], n[2]);
    KvMeshLocation at;
    at.kind = KVMESH_LOCATION_NODE;
    at.nodeHd = n[2];
    EXPECT_EQ(CapturedOutput([&] { m.PrintLocation(at); }), "Node: Key=2\n");
    at.kind = KVMESH_LOCATION_EDGE;
    at.edgeHd = e;
    EXPECT_EQ(CapturedOutput([&] { m.PrintLocation(at); }), "Edge: Key=0\n");
    // A kind that matches no item prints nothing, even though the node and edge handles are still
    // set.
    at.kind = 7;
    EXPECT_EQ(CapturedOutput([&] { m.PrintLocation(at); }), "");
}

}  // namespace

/*
 * Builds small meshes by hand and checks what the mesh answers about boundary, manifoldness, face
 * order, edge rings, face loops, quad splits and node sets. Each test makes its own mesh, adds
 * nodes and then the elements or faces on them, and asks through the handles it got back. Shared
 * set-ups are the unit cube cut into tetrahedra, and a hexahedron whose top quad meets two
 * triangles, so that one contact has no common face record. Edits such as freezing or adding
 * elements are followed by the same questions again, since their answers may change. Where a query
 * can refuse, its return code is checked, and in some tests the printed message too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"

namespace {

using kvtest::AddNodes;
using kvtest::CapturedOutput;
using testing::ElementsAre;
using testing::IsEmpty;

// A null handle starts the walk and a null handle ends it, so a mesh without faces gives an empty
// vector.
std::vector<KvMeshElem2dHandle> BoundaryFaces(const KvHexDominantMesh& m) {
    std::vector<KvMeshElem2dHandle> out;
    for (auto h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h))
        if (m.IsBoundaryElem2d(h)) out.push_back(h);
    return out;
}

// All corners of the face on one plane x, y or z = 0 or 1.
bool OnUnitCubeSurface(const KvHexDominantMesh& m, KvMeshElem2dHandle f) {
    // Four slots hold a triangle or a quadrilateral; n says how many were filled, and the slots
    // past it are not read.
    KvMeshNodeHandle c[4];
    const int n = m.GetElem2d(f)->GetNodeList(c);
    for (int axis = 0; axis < 3; ++axis)
        for (double v : {0.0, 1.0}) {
            // The comparison is exact, so it accepts only coordinates stored as precisely 0 or 1.
            // All corners must agree on the same axis and the same value: a face cutting through
            // the cube has its corners on the surface too, but not on one side.
            bool all = true;
            for (int k = 0; k < n; ++k) all = all && m.GetNodePosition(c[k])[axis] == v;
            if (all) return true;
        }
    return false;
}

// A unit-cube hexahedron whose top face is covered by two tetrahedra split
// along its diagonal 4-6 (a non-conformal contact).
struct HexUnderTwoTets {
    // The handles below mean something only together with this mesh, so tests must ask h.m about
    // them.
    KvHexDominantMesh m;
    std::vector<KvMeshNodeHandle> n;
    KvMeshElem3dHandle hex, t1, t2;
    HexUnderTwoTets() {
        n = AddNodes(m, kvtest::UnitCubeCorners());
        hex = m.AddElem3d(KVMESH_HEX, n.data());
        const KvMeshNodeHandle apex = m.AddNode(KvVec3(0.5, 0.5, 2));
        // The two tetrahedra share the triangle 4-6-apex, which makes it interior. Their triangles
        // 4-5-6 and 4-6-7 lie on the hexahedron's quad 4-5-6-7 but are separate face records from
        // it.
        t1 = kvtest::AddPositiveTet(m, n[4], n[5], n[6], apex);
        t2 = kvtest::AddPositiveTet(m, n[4], n[6], n[7], apex);
    }
};

// ---- Boundary ----------------------------------------------------------------------

TEST(MeshBoundary, TheBoundaryOfACubeOfTetsIsItsTwelveSurfaceTriangles) {
    // Both values go into conformityFlag. These meshes match face to face, so trusting conformity
    // must not change the result.
    for (int fast : {0, 1}) {
        for (int cut : {5, 6}) {
            SCOPED_TRACE(cut);
            KvHexDominantMesh m;
            m.conformityFlag = fast;
            if (cut == 5)
                kvtest::AddCubeFiveTets(m);
            else
                kvtest::AddTetBlock(m, 1);
            const auto faces = BoundaryFaces(m);
            // Six cube sides with two triangles each give 12. For five tetrahedra, 5 * 4 = 20
            // element faces are 12 outer ones plus 4 inner ones counted twice; for six, 24 is 12
            // plus 6 inner ones counted twice.
            EXPECT_EQ(faces.size(), 12u);
            for (KvMeshElem2dHandle f : faces) EXPECT_TRUE(OnUnitCubeSurface(m, f));
        }
    }
}

TEST(MeshBoundary, AQuadHalfCoveredByTetsIsNotBoundaryUnlessConformityIsTrusted) {
    HexUnderTwoTets h;
    // Face 1 of the hexahedron is its top, the one under the tetrahedra; face 0 is the bottom,
    // which nothing touches.
    const KvMeshElem2dHandle top = h.m.GetElem3d(h.hex)->face[1];
    EXPECT_EQ(h.m.IsBoundaryElem2d(top), 0);
    EXPECT_EQ(h.m.IsBoundaryElem2d(h.m.GetElem3d(h.hex)->face[0]), 1);
    int covered = 0;
    for (int i = 0; i < 4; ++i) {
        const KvMeshElem2dHandle f = h.m.GetElem3d(h.t1)->face[i];
        KvMeshNodeHandle c[4];
        h.m.GetElem2d(f)->GetNodeList(c);
        // A triangle's corners are distinct, so each count is 0 or 1 and the sum reaches 3 only
        // for the triangle 4-5-6. Faces of a tetrahedron have three corners, hence c + 3.
        if (std::count(c, c + 3, h.n[4]) + std::count(c, c + 3, h.n[5]) + std::count(c, c + 3, h.n[6]) == 3) {
            EXPECT_EQ(h.m.IsBoundaryElem2d(f), 0);
            ++covered;
        }
    }
    // Without this check the loop could match no face and the test would pass without having asked
    // about the triangle.
    EXPECT_EQ(covered, 1);
    // Nothing in the mesh changes here except the flag. With conformity trusted, the two triangles
    // on the quad no longer count as cover, so the same face turns from 0 to 1.
    h.m.conformityFlag = 1;
    EXPECT_EQ(h.m.IsBoundaryElem2d(top), 1);
}

// A tentative edit freezes elements; a frozen hexahedron no longer covers
// the tetrahedra's triangle on its top, and covers it again once melted.
TEST(MeshBoundary, AFrozenElementStopsCoveringAFaceUntilMelted) {
    HexUnderTwoTets h;
    // Stays null unless the loop finds the triangle 4-5-6 of t1, which the assertion after the
    // loop relies on.
    KvMeshElem2dHandle half;
    for (int i = 0; i < 4; ++i) {
        const KvMeshElem2dHandle f = h.m.GetElem3d(h.t1)->face[i];
        KvMeshNodeHandle c[4];
        h.m.GetElem2d(f)->GetNodeList(c);
        if (std::count(c, c + 3, h.n[4]) + std::count(c, c + 3, h.n[5]) + std::count(c, c + 3, h.n[6]) == 3) half = f;
    }
    ASSERT_FALSE(half.IsNull());
    EXPECT_EQ(h.m.IsBoundaryElem2d(half), 0);
    // The hexahedron keeps its handle while frozen, so the same handle melts it again and the
    // answer goes 0, 1, 0.
    ASSERT_EQ(h.m.FreezeElem3d(h.hex), KVOK);
    EXPECT_EQ(h.m.IsBoundaryElem2d(half), 1);
    ASSERT_EQ(h.m.UnfreezeElem3d(h.hex), KVOK);
    EXPECT_EQ(h.m.IsBoundaryElem2d(half), 0);
}

// A face that no volume element uses is not boundary, and neither are its edges and nodes, even
// though it has no neighbour on either side.
TEST(MeshBoundary, LooseFacesMakeNothingBoundary) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const KvMeshNodeHandle tri[3] = {n[0], n[1], n[2]};
    const KvMeshElem2dHandle f = m.AddElem2d(KVMESH_TRI, tri);
    m.conformityFlag = 1;
    EXPECT_EQ(m.IsBoundaryElem2d(f), 0);
    EXPECT_EQ(m.IsBoundaryEdge(m.GetElem2d(f)->edge[0]), 0);
    EXPECT_EQ(m.IsBoundaryNode(n[0]), 0);
    EXPECT_EQ(m.IsNodeOnElem2dUnusedByElem3d(n[0]), 1);
    KvMeshElem2dList list;
    // The return value is 1 although the list stays empty, so a caller has to look at GetN() to
    // learn whether any boundary face was found.
    EXPECT_EQ(m.GetBoundaryElem2dOfNode(list, n[0]), 1);
    EXPECT_EQ(list.GetN(), 0);
}

// ---- Manifold tests ----------------------------------------------------------------

TEST(MeshManifold, CornersAndInteriorNodesAreManifoldTouchingCubesAreNot) {
    KvHexDominantMesh m;
    auto a = kvtest::AddCubeFiveTets(m);
    EXPECT_EQ(m.IsManifoldNode(a[0]), 1);
    EXPECT_EQ(m.IsManifoldNode(a[6]), 1);

    // The second cube is shifted by (1, 1, 1), so its origin corner falls on a[6]. Reusing that
    // handle joins the cubes; a new node at the same position would leave them unconnected and
    // both manifold.
    std::vector<KvMeshNodeHandle> b;
    for (const KvVec3& c : kvtest::UnitCubeCorners())
        b.push_back(c == KvVec3() ? a[6] : m.AddNode(c + KvVec3(1, 1, 1)));
    kvtest::AddFiveTetsOnCube(m, b);
    EXPECT_EQ(m.IsManifoldNode(a[6]), 0);  // two fans meet at one node
    EXPECT_EQ(m.IsManifoldNode(a[0]), 1);

    KvHexDominantMesh block;
    auto n = kvtest::AddTetBlock(block, 2);
    // Two cells per axis give 3 * 3 * 3 nodes, and 1 + 3 * (1 + 3 * 1) = 13 is the centre of those
    // 27. Having no boundary face at all must count as manifold.
    EXPECT_EQ(block.IsManifoldNode(n[1 + 3 * (1 + 3 * 1)]), 1);  // the middle node has no boundary face
}

// Each tetrahedron brings two boundary faces to the common edge n0-n1, four in all, where a
// manifold edge has two. Both end nodes lie on that edge, while n2 belongs to the first
// tetrahedron alone.
TEST(MeshManifold, TwoTetsMeetingOnlyAlongAnEdgeAreNotManifoldThere) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}});
    kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[3]);
    kvtest::AddPositiveTet(m, n[0], n[1], n[4], n[5]);
    EXPECT_EQ(m.IsManifoldEdgeBetweenNodes(n[0], n[1]), 0);
    EXPECT_EQ(m.IsManifoldEdgeBetweenNodes(n[0], n[2]), 1);
    // A 0 therefore does not prove a bad edge: two nodes without an edge between them give it as
    // well.
    EXPECT_EQ(m.IsManifoldEdgeBetweenNodes(n[2], n[4]), 0);  // no such edge
    EXPECT_EQ(m.IsManifoldNode(n[0]), 0);
    EXPECT_EQ(m.IsManifoldNode(n[2]), 1);
}

// The whole-mesh walks keep each face's answer while they make no edit and
// clear it after one: with the memo, every answer is the mesh's own, also
// on a non-conformal contact and after edits that change them.
TEST(MeshManifold, AMemoAnswersAsTheMeshUntilClearedAfterAnEdit) {
    // Asks every question once with the memo and once without, over all faces, edges and nodes, so
    // the plain answer serves as the reference.
    const auto same = [](const KvHexDominantMesh& m, KvMeshBoundaryFaceMemo& memo) {
        // Twice over: the second round reads kept answers.
        for (int round = 0; round < 2; ++round) {
            for (auto h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h))
                EXPECT_EQ(m.IsBoundaryElem2d(h, &memo), m.IsBoundaryElem2d(h));
            for (auto h = m.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = m.FindNextEdge(h))
                EXPECT_EQ(m.IsManifoldEdge(h, &memo), m.IsManifoldEdge(h));
            for (auto h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h)) {
                EXPECT_EQ(m.IsManifoldNode(h, &memo), m.IsManifoldNode(h));
                KvMeshElem2dList with, without;
                m.GetBoundaryElem2dOfNode(with, h, &memo);
                m.GetBoundaryElem2dOfNode(without, h);
                // Comparing whole vectors also demands the same order of faces, not just the same
                // set.
                EXPECT_EQ(std::vector<KvMeshElem2dHandle>(with.begin(), with.end()),
                          std::vector<KvMeshElem2dHandle>(without.begin(), without.end()));
            }
        }
    };
    {
        SCOPED_TRACE("cubes touching at a corner");
        KvHexDominantMesh m;
        auto a = kvtest::AddCubeFiveTets(m);
        KvMeshBoundaryFaceMemo memo;
        // Run before the edit so that the memo already holds answers when the second cube is
        // added.
        same(m, memo);
        std::vector<KvMeshNodeHandle> b;
        for (const KvVec3& c : kvtest::UnitCubeCorners())
            b.push_back(c == KvVec3() ? a[6] : m.AddNode(c + KvVec3(1, 1, 1)));
        kvtest::AddFiveTetsOnCube(m, b);
        // Clearing has to come after the edit and before the next question, because the memo is a
        // separate object and its kept answers date from the mesh as it was.
        memo.Clear();
        same(m, memo);
        EXPECT_EQ(m.IsManifoldNode(a[6], &memo), 0);
    }
    {
        SCOPED_TRACE("hexahedron under two tetrahedra, frozen and melted");
        HexUnderTwoTets h;
        KvMeshBoundaryFaceMemo memo;
        same(h.m, memo);
        const KvMeshElem2dHandle top = h.m.GetElem3d(h.hex)->face[1];
        EXPECT_EQ(h.m.IsBoundaryElem2d(top, &memo), 0);
        // Freezing t1 takes away half of what covers the top, and melting brings it back. Each of
        // the two edits needs its own Clear().
        ASSERT_EQ(h.m.FreezeElem3d(h.t1), KVOK);
        memo.Clear();
        same(h.m, memo);
        ASSERT_EQ(h.m.UnfreezeElem3d(h.t1), KVOK);
        memo.Clear();
        same(h.m, memo);
        EXPECT_EQ(h.m.IsBoundaryElem2d(top, &memo), 0);
    }
}

// ---- Face node lists and opposite faces -----------------------------------------------

TEST(MeshFaces, OrientedFaceListsAndTheirRefusals) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, kvtest::UnitCubeCorners());
    const KvMeshElem3dHandle hex = m.AddElem3d(KVMESH_HEX, n.data());
    int count = 0;
    KvMeshNodeHandle c[4];
    // The return value tells success, while count and c carry the result. The top comes as 7, 6,
    // 5, 4, the reverse of the order in which the corners were given.
    ASSERT_EQ(m.GetOrientedNodeListOfElem3dFace(count, c, hex, 1), 1);
    EXPECT_THAT(std::vector<KvMeshNodeHandle>(c, c + count), ElementsAre(n[7], n[6], n[5], n[4]));
    // A hexahedron has faces 0 to 5, so 6 is the first index past the end. It is refused with a
    // message, whereas -1 below is refused silently.
    const std::string out = CapturedOutput([&] { EXPECT_EQ(m.GetOrientedNodeListOfElem3dFace(count, c, hex, 6), 0); });
    EXPECT_EQ(out, "KvHexDominantMesh::GetOrientedNodeListOfElem3dFace()\n  Wrong fcId.\n");
    EXPECT_EQ(CapturedOutput([&] { EXPECT_EQ(m.GetOrientedNodeListOfElem3dFace(count, c, hex, -1), 0); }), "");

    // A boundary face comes in its element's direction, a loose one in its own.
    const KvMeshElem2dHandle bottom = m.GetElem3d(hex)->face[0];
    ASSERT_EQ(m.GetOrientedNodeListOfBoundaryElem2d(count, c, bottom), 1);
    EXPECT_THAT(std::vector<KvMeshNodeHandle>(c, c + count), ElementsAre(n[0], n[1], n[2], n[3]));
    auto extra = AddNodes(m, {{5, 0, 0}, {6, 0, 0}, {5, 1, 0}});
    // The corners are given out of creation order, so the expected list can only come from the
    // face's own order and not from sorted handles.
    const KvMeshNodeHandle tri[3] = {extra[2], extra[0], extra[1]};
    const KvMeshElem2dHandle loose = m.AddElem2d(KVMESH_TRI, tri);
    // Here 0 means that no element gave the direction, yet count and c are still filled with the
    // face's own list.
    EXPECT_EQ(m.GetOrientedNodeListOfBoundaryElem2d(count, c, loose), 0);
    EXPECT_THAT(std::vector<KvMeshNodeHandle>(c, c + count), ElementsAre(extra[2], extra[0], extra[1]));
    EXPECT_EQ(m.GetFaceNodeListOfBoundaryElem2d(count, c, loose), 0);
}

TEST(MeshFaces, OpposingFacesByType) {
    KvHexDominantMesh m;
    auto h = AddNodes(m, kvtest::UnitCubeCorners());
    const KvMeshElem3dHandle hex = m.AddElem3d(KVMESH_HEX, h.data());
    const KvMeshElem3d* r = m.GetElem3d(hex);
    // Entry i is the face opposite to face i. The pairs are 0-1, 2-4 and 3-5, so the table is its
    // own inverse: expected[2] is 4 and expected[4] is 2.
    const int expected[6] = {1, 0, 4, 5, 2, 3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(m.GetOpposingFace(hex, r->face[i]), r->face[expected[i]]);

    auto p = AddNodes(m, {{5, 0, 0}, {6, 0, 0}, {5, 1, 0}, {5, 0, 1}, {6, 0, 1}, {5, 1, 1}});
    const KvMeshElem3dHandle prism = m.AddElem3d(KVMESH_PRISM, p.data());
    const KvMeshElem3d* rp = m.GetElem3d(prism);
    // Of the prism's faces, 0 is answered with 1, while face 3 has no opposite and gives a null
    // handle without being an error of the call.
    EXPECT_EQ(m.GetOpposingFace(prism, rp->face[0]), rp->face[1]);
    EXPECT_TRUE(m.GetOpposingFace(prism, rp->face[3]).IsNull());

    auto s = AddNodes(m, {{10, 0, 0}, {10, 1, 0}, {11, 1, 0}, {11, 0, 0}, {10, 0, 1}, {10, 1, 1}, {11, 0.5, 1}});
    const KvMeshElem3dHandle seven = m.AddElem3d(KVMESH_HEX7, s.data());
    const KvMeshElem3d* rs = m.GetElem3d(seven);
    // In this seven-node type the face opposite to face 0 is a triangle, so opposite faces need
    // not have the same number of corners.
    EXPECT_EQ(m.GetOpposingFace(seven, rs->face[0]), rs->face[4]);
    EXPECT_EQ(m.GetElem2d(rs->face[4])->GetType(), KVMESH_TRI);

    std::string out = CapturedOutput([&] { EXPECT_TRUE(m.GetOpposingFaceOfHex(prism, rp->face[0]).IsNull()); });
    EXPECT_EQ(out, "KvHexDominantMesh::GetOpposingFaceOfHex()\n  This works for only HEXes.\n");
    // The call goes to GetOpposingFace, but the message carries the name GetOpposingFaceOfHex,
    // because hexahedra are handed on to that method.
    out = CapturedOutput([&] { EXPECT_TRUE(m.GetOpposingFace(hex, rp->face[0]).IsNull()); });
    EXPECT_EQ(out, "KvHexDominantMesh::GetOpposingFaceOfHex()\n  Given el2dHd doesn't belong to the HEX.\n");
}

// ---- Ring around an edge ----------------------------------------------------------------

TEST(MeshRing, SixTetsAroundACubeDiagonalFormAClosedPositiveRing) {
    KvHexDominantMesh m;
    auto n = kvtest::AddTetBlock(m, 1);
    // Nodes of a block are numbered along the axes, so 7 is the corner opposite 0. In the order of
    // UnitCubeCorners that corner is 6.
    const KvMeshNodeHandle a = n[0], b = n[7];
    KvMeshEdgeHandle diag = m.FindEdge(a, b);
    ASSERT_FALSE(diag.IsNull());
    KvMeshNodeList ring;
    KvMeshEdgeList edges;
    ASSERT_EQ(m.GetOrderedNodeListAroundEdge(ring, edges, diag), 1);
    ASSERT_EQ(ring.GetN(), 6);
    ASSERT_EQ(edges.GetN(), 6);
    // The ends are read back from the edge because the ring's direction follows the edge's stored
    // node order, which need not be a, b.
    const KvMeshNodeHandle ea = m.GetEdge(diag)->node[0], eb = m.GetEdge(diag)->node[1];
    const KvVec3 pa = m.GetNodePosition(ea), pb = m.GetNodePosition(eb);
    for (int k = 0; k < 6; ++k) {
        // The modulo closes the ring: for k = 5 the pair is ring[5] and ring[0].
        const KvMeshNodeHandle r0 = ring[k], r1 = ring[(k + 1) % 6];
        const KvVec3 normal = (m.GetNodePosition(r0) - pa).Cross(m.GetNodePosition(r1) - pa);
        // A negative product for every pair means that the ring runs clockwise when seen from pb
        // towards pa. One positive value would mean that the order turns back somewhere.
        EXPECT_LT(normal.Dot(pb - pa), 0) << "triangle " << k << " faces b";
        // Edge k joins ring nodes k and k + 1. Its stored direction is free, so both orders are
        // accepted.
        const KvMeshEdge* e = m.GetEdge(edges[k]);
        EXPECT_TRUE((e->node[0] == r0 && e->node[1] == r1) || (e->node[0] == r1 && e->node[1] == r0));
    }
}

TEST(MeshRing, OpenOrMixedRingsAreRefused) {
    KvHexDominantMesh m;
    auto n = kvtest::AddTetBlock(m, 1);
    KvMeshNodeList ring;
    KvMeshEdgeList edges;
    EXPECT_EQ(m.GetOrderedNodeListAroundEdge(ring, edges, m.FindEdge(n[0], n[1])), 0);  // on the boundary

    HexUnderTwoTets h;
    // The edge joins corners 4 and 5, a side of the hexahedron's top, so both the hexahedron and
    // t1 use it.
    const KvMeshEdgeHandle e46 = h.m.FindEdge(h.n[4], h.n[5]);
    EXPECT_EQ(h.m.GetOrderedNodeListAroundEdge(ring, edges, e46), 0);  // a hexahedron on it
}

// ---- Loops of a face set ---------------------------------------------------------------

TEST(MeshFaceLoops, PatchAnnulusAndTouchingSquares) {
    KvHexDominantMesh m;
    // A 4 x 4 grid of unit quads in the plane z = 0.
    std::vector<KvMeshNodeHandle> g;
    // Four quads per side need five nodes per side, and node (i, j) is g[i + 5 * j].
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) g.push_back(m.AddNode(KvVec3(i, j, 0)));
    auto quad = [&](int i, int j) {
        // The corners go round the cell: quad(1, 0) takes g[1], g[2], g[7] and g[6].
        const KvMeshNodeHandle q[4] = {g[i + 5 * j], g[i + 1 + 5 * j], g[i + 1 + 5 * (j + 1)], g[i + 5 * (j + 1)]};
        return m.AddElem2d(KVMESH_QUAD, q);
    };
    std::vector<KvMeshElem2dHandle> all(16);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) all[static_cast<size_t>(i + 4 * j)] = quad(i, j);
    auto at = [&](int i, int j) { return all[static_cast<size_t>(i + 4 * j)]; };

    KvArray<KvMeshEdgeList> edgeLoop;
    KvArray<KvMeshNodeList> nodeLoop;
    const KvMeshElem2dHandle patch[4] = {at(0, 0), at(1, 0), at(0, 1), at(1, 1)};
    ASSERT_EQ(m.GetBoundaryOfElem2dGroup(edgeLoop, nodeLoop, 4, patch), 1);
    ASSERT_EQ(edgeLoop.GetN(), 1);
    // Four quads have 16 sides. The 4 inner edges are used twice and drop out, 16 - 8 = 8, and the
    // centre node is in no loop.
    EXPECT_EQ(edgeLoop[0].GetN(), 8);
    EXPECT_EQ(nodeLoop[0].GetN(), 8);

    std::vector<KvMeshElem2dHandle> ring;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            if (i != 1 || j != 1) ring.push_back(at(i, j));
    // The same output arrays are passed again, and two loops are expected rather than three, so a
    // call replaces earlier contents.
    ASSERT_EQ(m.GetBoundaryOfElem2dGroup(edgeLoop, nodeLoop, static_cast<int>(ring.size()), ring.data()), 1);
    ASSERT_EQ(edgeLoop.GetN(), 2);
    // The outer loop of the 3 x 3 ring has 12 edges and the hole has 4. Only the sum is checked,
    // which leaves open which loop comes first.
    EXPECT_EQ(edgeLoop[0].GetN() + edgeLoop[1].GetN(), 12 + 4);

    // These two quads share the single node g[6]. Four outline edges meet there, so the way on is
    // ambiguous and the call refuses.
    const KvMeshElem2dHandle touching[2] = {at(0, 0), at(1, 1)};
    EXPECT_EQ(m.GetBoundaryOfElem2dGroup(edgeLoop, nodeLoop, 2, touching), 0);
}

// ---- Triangles on a quadrilateral --------------------------------------------------------

TEST(MeshQuadSplit, TheNeighboursDiagonalChoosesTheSplit) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, kvtest::UnitCubeCorners());
    const KvMeshElem3dHandle hex = m.AddElem3d(KVMESH_HEX, n.data());
    const KvMeshElem2dHandle top = m.GetElem3d(hex)->face[1];  // (7, 6, 5, 4)
    KvMeshNodeHandle c[4];
    // c follows the face's own order, and the diagonals c0-c2 and c1-c3 below are meant in that
    // order, not in the hexahedron's.
    m.GetElem2d(top)->GetNodeList(c);
    KvMeshNodeHandle tri[6];
    // With nothing on the other side of the quad there is no split to follow, and the result is 0
    // rather than a default diagonal.
    EXPECT_EQ(m.GetTriangulationOfQuad(tri, top), 0);
    EXPECT_EQ(m.FindElem2dUsingNodeSet(top), 0);
    const KvMeshNodeHandle apex = m.AddNode(KvVec3(0.5, 0.5, 2));
    // The two triangles on the top meet along c1-c3, and that is the diagonal the answer has to
    // take.
    kvtest::AddPositiveTet(m, c[1], c[2], c[3], apex);
    kvtest::AddPositiveTet(m, c[1], c[3], c[0], apex);
    ASSERT_EQ(m.GetTriangulationOfQuad(tri, top), 1);
    EXPECT_THAT(std::vector<KvMeshNodeHandle>(tri, tri + 6), ElementsAre(c[1], c[2], c[3], c[1], c[3], c[0]));
    EXPECT_EQ(m.FindElem2dUsingNodeSet(top), 1);
}

TEST(MeshQuadSplit, AnotherQuadOnThreeCornersChoosesTheSplitWithoutTriangles) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, kvtest::UnitCubeCorners());
    const KvMeshElem3dHandle hex = m.AddElem3d(KVMESH_HEX, n.data());
    const KvMeshElem2dHandle top = m.GetElem3d(hex)->face[1];
    KvMeshNodeHandle c[4];
    m.GetElem2d(top)->GetNodeList(c);
    // A pyramid whose base shares c1, c2, c3 with the top and has a corner
    // of its own: no triangle lies on the top, but its split c1-c3 is taken.
    const KvMeshNodeHandle pyramid[5] = {c[1], c[2], c[3], m.AddNode(KvVec3(0.2, 0.2, 1)),
                                         m.AddNode(KvVec3(0.5, 0.5, 2))};
    ASSERT_FALSE(m.AddElem3d(KVMESH_PYRAMID, pyramid).IsNull());
    KvMeshNodeHandle tri[6];
    // The call succeeds although the pyramid's base covers just one half of the split, c1 c2 c3;
    // the other triangle follows from the diagonal.
    ASSERT_EQ(m.GetTriangulationOfQuad(tri, top), 1);
    EXPECT_THAT(std::vector<KvMeshNodeHandle>(tri, tri + 6), ElementsAre(c[1], c[2], c[3], c[1], c[3], c[0]));
}

// A face on three corners of the top picks the split that cuts those three
// off together, whichever of their pairs the face has as sides: a triangle
// has all three, a quadrilateral two, possibly the top's diagonal.
TEST(MeshQuadSplit, AFaceOnThreeCornersChoosesTheSplitThatHoldsThem) {
    struct Case {
        const char* name;
        int corner[3];  // of the top; a quadrilateral adds a node after them
        bool quad;
        int split;  // 0: diagonal c0-c2, 1: diagonal c1-c3
    };
    const Case cases[] = {
        {"triangle c0 c1 c2", {0, 1, 2}, false, 0},
        {"triangle c0 c2 c3", {0, 2, 3}, false, 0},
        {"triangle c1 c2 c3", {1, 2, 3}, false, 1},
        {"triangle c1 c3 c0", {1, 3, 0}, false, 1},
        {"quad with sides c2-c0 c0-c1", {2, 0, 1}, true, 0},
        {"quad with sides c0-c2 c2-c3", {0, 2, 3}, true, 0},
        {"quad with sides c3-c1 c1-c2", {3, 1, 2}, true, 1},
        {"quad with sides c1-c3 c3-c0", {1, 3, 0}, true, 1},
    };
    // Row 0 cuts along c0-c2 and row 1 along c1-c3, each as two triangles of indices into c. The
    // order within a row is checked too.
    static constexpr int kSplit[2][6] = {{0, 1, 2, 0, 2, 3}, {1, 2, 3, 1, 3, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        KvHexDominantMesh m;
        auto n = AddNodes(m, kvtest::UnitCubeCorners());
        const KvMeshElem2dHandle top = m.GetElem3d(m.AddElem3d(KVMESH_HEX, n.data()))->face[1];
        KvMeshNodeHandle c[4];
        m.GetElem2d(top)->GetNodeList(c);
        const KvMeshNodeHandle apex = m.AddNode(KvVec3(0.5, 0.5, 2));
        // The added node closes the base between the third and the first corner. For 3, 1, 2 the
        // sides are c3-c1 and c1-c2, so the pair c2-c3 is no side, and the split must still be 1.
        if (k.quad) {
            const KvMeshNodeHandle pyramid[5] = {c[k.corner[0]], c[k.corner[1]], c[k.corner[2]],
                                                 m.AddNode(KvVec3(0.4, 0.6, 1)), apex};
            ASSERT_FALSE(m.AddElem3d(KVMESH_PYRAMID, pyramid).IsNull());
        } else {
            ASSERT_FALSE(kvtest::AddPositiveTet(m, c[k.corner[0]], c[k.corner[1]], c[k.corner[2]], apex).IsNull());
        }
        KvMeshNodeHandle tri[6];
        ASSERT_EQ(m.GetTriangulationOfQuad(tri, top), 1);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(tri[i], c[kSplit[k.split][i]]) << i;
    }
}

// ---- Constraint contact and node sets --------------------------------------------------

TEST(MeshSets, ConstraintContact) {
    struct Case {
        const char* name;
        void (*mark)(KvHexDominantMesh&, KvMeshElem3dHandle);
        int touching;
    };
    // Each mark sets one constraint on the element's first node, edge or face. The last one uses
    // group 0, so 0 is already a real group and does not mean "none".
    const Case cases[] = {
        {"nothing", [](KvHexDominantMesh&, KvMeshElem3dHandle) {}, 0},
        {"fixed node of this element only",
         [](KvHexDominantMesh& m, KvMeshElem3dHandle t) { m.GetNode(m.GetElem3d(t)->GetNode(0))->SetKind(3); }, 1},
        {"const edge of this element only",
         [](KvHexDominantMesh& m, KvMeshElem3dHandle t) { m.GetEdge(m.GetElem3d(t)->edge[0])->constEdgeId = 2; }, 1},
        {"face of a face group",
         [](KvHexDominantMesh& m, KvMeshElem3dHandle t) { m.GetElem2d(m.GetElem3d(t)->face[0])->faceGroupId = 0; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
        const KvMeshElem3dHandle t = kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[3]);
        c.mark(m, t);
        // The mesh holds one tetrahedron, so whatever was marked belongs to this element alone.
        EXPECT_EQ(m.IsElem3dTouchingConstraint(t), c.touching);
    }
    // A fixed node shared by two elements holds neither alone.
    KvHexDominantMesh m;
    auto n = kvtest::AddCubeFiveTets(m);
    m.GetNode(n[0])->SetKind(3);
    for (auto h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h))
        EXPECT_EQ(m.IsElem3dTouchingConstraint(h), 0);
}

TEST(MeshSets, ConnectedNodesComeSortedByKeyWithoutTheGivenNodes) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}});
    // Edges added so that handle order and key order differ after a reuse.
    m.DeleteNode(n[1]);
    const KvMeshNodeHandle late = m.AddNode(KvVec3(1, 0, 0));  // reuses slot 1, the newest key
    // The edges go in as late, n2, n3 and slots run late, n2, n3 as well, so the expected n2, n3,
    // late can come only from sorting by key.
    for (KvMeshNodeHandle o : {late, n[2], n[3]}) m.AddEdge(n[0], o);
    m.AddEdge(n[4], late);
    KvMeshNodeList list;
    m.FindConnectedNode(list, 1, &n[0]);
    EXPECT_THAT(std::vector<KvMeshNodeHandle>(list.begin(), list.end()), ElementsAre(n[2], n[3], late));
    const KvMeshNodeHandle both[2] = {n[0], late};
    // n0 and late are neighbours of each other but, being given, are left out. n4 comes in through
    // late alone.
    m.FindConnectedNode(list, 2, both);
    EXPECT_THAT(std::vector<KvMeshNodeHandle>(list.begin(), list.end()), ElementsAre(n[2], n[3], n[4]));
}

TEST(MeshSets, ElementsMadeOfANodeSetAreListedOnce) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, kvtest::UnitCubeCorners());
    const KvMeshElem3dHandle hex = m.AddElem3d(KVMESH_HEX, n.data());
    const KvMeshNodeHandle apex = m.AddNode(KvVec3(0.5, 0.5, 2));
    const KvMeshElem3dHandle out = kvtest::AddPositiveTet(m, n[4], n[5], n[6], apex);
    // This tetrahedron lies inside the hexahedron's volume. The search looks only at node
    // membership, so the overlap does not matter.
    const KvMeshElem3dHandle in = kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[4]);
    KvMeshElem3dList list;
    m.FindElem3dMadeOfNodes(list, 8, n.data());
    std::vector<KvMeshElem3dHandle> got(list.begin(), list.end());
    // Sorted because the test makes no claim about the list's order. The hexahedron is reached
    // from all eight nodes, so a missing check for repeats would show here.
    std::sort(got.begin(), got.end());
    EXPECT_THAT(got, ElementsAre(hex, in));
    (void)out;
}

TEST(MeshSets, ElementsMadeOfNodesAreMetOnlyAtTheNodesWalked) {
    // Six tetrahedra around the cube diagonal 0-6: each is first met at node 0.
    KvHexDominantMesh m;
    auto n = AddNodes(m, kvtest::UnitCubeCorners());
    std::vector<KvMeshElem3dHandle> six;
    // The pairs walk the ring 1, 2, 3, 7, 4, 5 and back to 1, so neighbouring tetrahedra share a
    // face.
    for (const auto& ring : {std::array{1, 2}, std::array{2, 3}, std::array{3, 7}, std::array{7, 4}, std::array{4, 5},
                             std::array{5, 1}})
        six.push_back(kvtest::AddPositiveTet(m, n[0], n[ring[0]], n[ring[1]], n[6]));
    // Bit k of walk stands for entry k of the node list and decides whether the elements around
    // that node are looked at.
    auto found = [&](uint32_t walk) {
        KvMeshElem3dList list;
        m.FindElem3dMadeOfNodes(list, 8, n.data(), walk);
        std::vector<KvMeshElem3dHandle> got(list.begin(), list.end());
        std::sort(got.begin(), got.end());
        return got;
    };
    std::vector<KvMeshElem3dHandle> all = six;
    std::sort(all.begin(), all.end());
    EXPECT_EQ(found(~0u), all);
    EXPECT_EQ(found(0x1u), all);
    // 0xFE leaves out bit 0 only. Node 6 is walked and all six elements use it, yet none is
    // reported, because an element counts only at its first node in the list. A mask must
    // therefore include that node.
    EXPECT_TRUE(found(0xFEu).empty());
}

// ---- Small lookups ---------------------------------------------------------------------

TEST(MeshLookups, AroundTetsFacesAndEdges) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}});
    const KvMeshElem3dHandle t1 = kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[3]);
    const KvMeshElem3dHandle t2 = kvtest::AddPositiveTet(m, n[1], n[2], n[3], n[4]);
    // The two tetrahedra share the triangle n1 n2 n3, with n0 on one side and n4 on the other;
    // most answers below follow from that.
    const KvMeshNodeHandle shared[3] = {n[1], n[2], n[3]};
    const KvMeshElem2dHandle f = m.FindElem2dFromNodeList(KVMESH_TRI, shared);
    EXPECT_EQ(m.GetSharedFaceOfElem3d(t1, t2), f);
    EXPECT_EQ(m.GetNeighborElem3dAcrossFace(t1, f), t2);
    EXPECT_EQ(m.GetTetNodeOppositeToFace(t1, f), n[0]);
    EXPECT_EQ(m.GetTetNodeOppositeToFace(t2, f), n[4]);
    int count = 0;
    KvMeshElem2dHandle faces[KVMESH_MAX_FACE];
    EXPECT_EQ(m.GetFaceOfElem3dNotUsingNode(count, faces, t1, n[0]), 1);
    EXPECT_EQ(faces[0], f);

    const KvMeshEdgeHandle e12 = m.FindEdge(n[1], n[2]);
    KvMeshNodeList around;
    // Node n3 belongs to both tetrahedra on this edge but is listed once, and the edge's own ends
    // are left out.
    m.GetNodeAroundEdge(around, e12);
    EXPECT_THAT(std::vector<KvMeshNodeHandle>(around.begin(), around.end()), testing::UnorderedElementsAre(n[0], n[3], n[4]));
    m.GetNodeAroundElem2d(around, f);
    EXPECT_THAT(std::vector<KvMeshNodeHandle>(around.begin(), around.end()), testing::UnorderedElementsAre(n[0], n[4]));
    EXPECT_EQ(m.GetOtherNodeOfEdge(e12, n[1]), n[2]);
    // A node that is not an end of the edge gives a null handle, so callers must test the result.
    EXPECT_TRUE(m.GetOtherNodeOfEdge(e12, n[0]).IsNull());
    EXPECT_EQ(m.GetSharedNodeOfEdges(e12, m.FindEdge(n[2], n[3])), n[2]);
    EXPECT_EQ(m.IsElem3dUsingEdge(t2, e12), 1);
    EXPECT_EQ(m.IsElem3dUsingEdge(t2, m.FindEdge(n[0], n[1])), 0);
    EXPECT_EQ(m.IsEdgeUsedOnlyByTet(e12), 1);
    EXPECT_EQ(m.IsNodeUsedOnlyByTet(n[4]), 1);
    EXPECT_EQ(m.IsEdgeUsedOnlyByElem2d(e12), 0);
    EXPECT_EQ(m.IsElem2dUnusedByElem3d(f), 0);
    EXPECT_EQ(m.IsNodeOnElem2dUnusedByElem3d(n[0]), 0);
    // A null handle is accepted and answered with 0.
    EXPECT_EQ(m.IsNodeOnElem2dUnusedByElem3d(KvMeshNodeHandle()), 0);
}

}  // namespace

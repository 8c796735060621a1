/*
 * Checks what happens to wall faces without layers where they meet a layered wall. First their
 * corners are moved from the hair roots up to the tips, together with their normals, groups and
 * edge ids; then the faces are smoothed or, where a planar group allows it, triangulated anew.
 * Small fixtures build a patch, a fan around one tip or a patch beside a tetrahedron, and the
 * tests compare face handles, corners and node positions before and after. Sets and caches on the
 * hair container decide which groups are treated, so several tests fill them directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "blayer/hair_container.h"
#include "foundation/error.h"
#include "shell/ext_info.h"
#include "shell/search_table.h"
#include "shell/shell.h"
#include "tests/blayer/layer_fixtures.h"

namespace {

using kvtest::AddHair;
using kvtest::FlatPatch;
using kvtest::MakeFlatPatch;
using kvtest::MakeGroup;

const KvVec3 kUp(0, 0, 1);

// Wall nodes are surface nodes; only those the face-set smoothing moves.
void MakeSurfaceNodes(KvHexDominantMesh& mesh, const FlatPatch& p) {
    for (KvMeshNodeHandle n : p.node) mesh.GetNode(n)->SetKind(KVMESH_NODE_SURFACE);
}

// Returns the corners in the element's own order, three for a triangle and four for a
// quadrilateral, so comparing two results also compares orientation and starting corner.
std::vector<KvMeshNodeHandle> Corners(const KvHexDominantMesh& mesh, KvMeshElem2dHandle f) {
    KvMeshNodeHandle c[4];
    const int n = mesh.GetElem2d(f)->GetNodeList(c);
    return std::vector<KvMeshNodeHandle>(c, c + n);
}

// Copies the handles out, so the result stays a snapshot while the mesh is edited; call it again
// to see the group after a change.
std::vector<KvMeshElem2dHandle> FacesOf(const KvHexDominantMesh& mesh, int id) {
    KvArray<KvMeshElem2dHandle> list;
    mesh.GetFaceGroup(list, mesh.FindFaceGroup(id));
    return std::vector<KvMeshElem2dHandle>(list.GetArray(), list.GetArray() + list.GetN());
}

// A 2 x 2 patch of quadrilaterals: the left column layered (group 1), the
// lower right face without layers (group 2), the upper right one in a group
// that asks for no layer handling at all (nLayer -1). Hairs stand on every
// node of the layered faces.
struct Strip {
    KvHexDominantMesh mesh;
    KvPlgHairContainer hairs;
    FlatPatch p;

    // Builds the wall, then the hairs, then the edge ids around the lower right face, and computes
    // the normals last, while each face still stands on its roots. The tests therefore start with
    // one normal record per original face.
    Strip() {
        p = MakeFlatPatch(mesh, 2, false);
        MakeGroup(mesh, 1, {p.face[0], p.face[2]}, 3);
        MakeGroup(mesh, 2, {p.face[1]}, 0);
        MakeGroup(mesh, 3, {p.face[3]}, -1);
        for (int j = 0; j <= 2; ++j)
            for (int i = 0; i <= 1; ++i) AddHair(hairs, mesh, p.At(i, j), KvVec3(0, 0, 0.5));
        mesh.SetEdgeConstEdgeId(mesh.FindEdge(p.At(1, 0), p.At(2, 0)), 7);
        mesh.SetEdgeConstEdgeId(mesh.FindEdge(p.At(2, 0), p.At(2, 1)), 8);
        mesh.SetEdgeConstEdgeId(mesh.FindEdge(p.At(2, 1), p.At(1, 1)), 9);
        mesh.SetEdgeConstEdgeId(mesh.FindEdge(p.At(1, 1), p.At(1, 0)), 5);  // under the layer
        hairs.MakeWallFaceNormal(mesh);
    }
    // Valid only for i = 0 and 1, because the nodes at i = 2 carry no hair.
    KvMeshNodeHandle Tip(int i, int j) const { return hairs.FindHair(mesh, p.At(i, j), 1)->tipNode; }
};

TEST(ZeroLayerFace, ReconnectionPutsTheFaceOnTheTipsAndKeepsItsRecords) {
    Strip s;
    KvVec3 oldNormal;
    ASSERT_EQ(s.hairs.wallFaceNormals.FindElement(s.mesh.GetElem2d(s.p.face[1])->searchKey, &oldNormal), KVOK);
    // The key has to be saved now, because the face and its key are gone once the face has been
    // rebuilt on the tips.
    const uint32_t oldKey = s.mesh.GetElem2d(s.p.face[1])->searchKey;
    s.hairs.ReconnectZeroLayerFaceElem2d(s.mesh);

    const std::vector<KvMeshElem2dHandle> moved = FacesOf(s.mesh, 2);
    ASSERT_EQ(moved.size(), 1u);
    // Only the two corners on the layer border change from root to tip; the order and the starting
    // corner stay as they were.
    const std::vector<KvMeshNodeHandle> want = {s.Tip(1, 0), s.p.At(2, 0), s.p.At(2, 1), s.Tip(1, 1)};
    EXPECT_EQ(Corners(s.mesh, moved[0]), want);
    KvVec3 normal;
    EXPECT_EQ(s.hairs.wallFaceNormals.FindElement(s.mesh.GetElem2d(moved[0])->searchKey, &normal), KVOK);
    // The moved face slopes from height 0.5 down to 0, so a normal computed from its new corners
    // would differ. Exact equality shows that the wall's normal was carried over.
    EXPECT_EQ((normal - oldNormal).Length(), 0.0);
    // The record under the old key must be removed, or it would outlive its face.
    EXPECT_NE(s.hairs.wallFaceNormals.FindElement(oldKey, &normal), KVOK);

    // Edge ids follow the edges; the one under the layer loses its id.
    struct EdgeCase {
        KvMeshNodeHandle a, b;
        int id;
    };
    const EdgeCase edges[] = {{s.Tip(1, 0), s.p.At(2, 0), 7},
                              {s.p.At(2, 0), s.p.At(2, 1), 8},
                              {s.p.At(2, 1), s.Tip(1, 1), 9},
                              {s.Tip(1, 1), s.Tip(1, 0), -1}};
    for (const EdgeCase& e : edges) EXPECT_EQ(s.mesh.GetEdgeConstEdgeId(s.mesh.FindEdge(e.a, e.b)), e.id);

    // The face of the group with a negative request stays on the wall.
    ASSERT_EQ(FacesOf(s.mesh, 3).size(), 1u);
    // The same handle shows that the face was not rebuilt, although two of its corners carry
    // hairs.
    EXPECT_EQ(FacesOf(s.mesh, 3)[0], s.p.face[3]);
}

TEST(ZeroLayerFace, FixedTipsAndCornersWithoutHairsStay) {
    Strip s;
    // These are the only two corners of the face that have hairs. With both tips fixed no corner
    // is left to move, so the face keeps its handle.
    s.hairs.FindHair(s.mesh, s.p.At(1, 0), 1)->fixedTip = 1;
    s.hairs.FindHair(s.mesh, s.p.At(1, 1), 1)->fixedTip = 1;
    s.hairs.ReconnectZeroLayerFaceElem2d(s.mesh);
    ASSERT_EQ(FacesOf(s.mesh, 2).size(), 1u);
    EXPECT_EQ(FacesOf(s.mesh, 2)[0], s.p.face[1]);
}

// Three triangles around a tip node T meet along the edge T-Q.
struct Fan {
    KvHexDominantMesh mesh;
    KvPlgHairContainer hairs;
    KvPlgHair* hair = nullptr;
    KvMeshEdgeHandle tq;

    // Makes the triangles (T, P, Q) in group 2 and (T, Q, R) in group 3, so the edge T-Q has one
    // face of each. They stand on the hair's tip from the start, which puts them in the state
    // after reconnection. Group 2 is always in the neighbour set; the arguments vary only group 3
    // and the id on the edge, where -1 means no id.
    Fan(int group3Layers, int constId, bool group3InSet) {
        const KvMeshNodeHandle root = mesh.AddNode(KvVec3(0, 0, -1));
        hair = AddHair(hairs, mesh, root, KvVec3(0, 0, 1));
        const KvMeshNodeHandle t = hair->tipNode, p = mesh.AddNode(KvVec3(1, 0, 0)),
                               q = mesh.AddNode(KvVec3(0, 1, 0)), r = mesh.AddNode(KvVec3(-1, 0, 0));
        const KvMeshNodeHandle a[3] = {t, p, q}, b[3] = {t, q, r};
        MakeGroup(mesh, 2, {mesh.AddElem2d(KVMESH_TRI, a)}, 0);
        MakeGroup(mesh, 3, {mesh.AddElem2d(KVMESH_TRI, b)}, group3Layers);
        tq = mesh.FindEdge(t, q);
        mesh.SetEdgeConstEdgeId(tq, constId);
        hairs.zeroLayerNeighbourGroups.AddKey(2);
        if (group3InSet) hairs.zeroLayerNeighbourGroups.AddKey(3);
    }
};

TEST(ZeroLayerFace, ConstEdgesAtTheTipAndTheHairsThatTakeThem) {
    struct Case {
        const char* name;
        int group3Layers;
        int constId;
        bool group3InSet;
        int found;
    };
    // The edge is found only if it has an id and both faces on it belong to zero-layer groups of
    // the set. Each later case breaks one of these conditions and leaves the others in place.
    const Case cases[] = {
        {"two zero-layer groups of the set", 0, 4, true, 1},
        {"one group outside the set", 0, 4, false, 0},
        {"a layered face on the edge", 2, 4, true, 0},
        {"no const-edge id", 0, -1, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fan f(c.group3Layers, c.constId, c.group3InSet);
        KvMeshEdgeList list;
        EXPECT_EQ(f.hairs.FindZeroLayerConstEdgeAtTip(list, f.mesh, *f.hair, f.hairs.zeroLayerNeighbourGroups),
                  c.found);
        EXPECT_EQ(list.GetN(), c.found);
        if (c.found) {
            EXPECT_EQ(list[0], f.tq);
        }
        f.hairs.ReconnectZeroLayerFaceElem2d(f.mesh);
        // Reconnection passes the id of the edge it found on to the hair, here 4, and leaves -1
        // when there was none.
        EXPECT_EQ(f.hair->constEdgeId, c.found ? 4 : -1);
    }
}

TEST(ZeroLayerFace, AHairWithoutEdgeAtAZeroLayerConstEdgeEndsTheRunWithAnErrorCode) {
    Fan f(0, 4, true);
    // The fan meets every condition for a const edge at the tip, so the reconnection reaches the
    // point where it needs the hair's own edge and finds a null handle.
    f.hair->hairEdge = KvMeshEdgeHandle();
    testing::internal::CaptureStdout();
    // Stays empty if nothing is thrown, which makes the last check fail instead of passing
    // unnoticed.
    std::string what;
    try {
        f.hairs.ReconnectZeroLayerFaceElem2d(f.mesh);
    } catch (const KvStdException& e) {
        what = e.what();
    }
    // The capture is ended after the catch block, so the text printed before the throw is still
    // collected.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("KvPlgHairContainer::ReconnectZeroLayerFaceElem2d 2543\n"), std::string::npos) << out;
    EXPECT_NE(what.find(std::to_string(KV_ERR_INTERNAL)), std::string::npos) << what;
}

// Two reserved columns of two layers on the edge (a, b): the faces between
// their levels go, the full-height face takes the first level's group.
TEST(ZeroLayerFace, FacesBetweenReservedColumnsAreDeleted) {
    KvHexDominantMesh mesh;
    KvPlgHairContainer hairs;
    const KvMeshNodeHandle a = mesh.AddNode(KvVec3(0, 0, 0)), b = mesh.AddNode(KvVec3(1, 0, 0));
    KvPlgHair* ha = AddHair(hairs, mesh, a, KvVec3(0, 0, 2));
    KvPlgHair* hb = AddHair(hairs, mesh, b, KvVec3(0, 0, 2));
    for (KvPlgHair* h : {ha, hb}) {
        // The fixed tip and the filled middle nodes together make a hair look like a column taken
        // over from elsewhere.
        h->fixedTip = 1;
        h->midNodes.Append(mesh.AddNode(mesh.GetNodePosition(h->rootNode) + KvVec3(0, 0, 1)));
    }
    const KvMeshNodeHandle ma = ha->midNodes[0], mb = hb->midNodes[0], ta = ha->tipNode, tb = hb->tipNode;
    // The low quadrilateral covers height 0 to 1, the full one 0 to 2. The two triangles also have
    // their corners on these columns, one in the upper level and one in the lower, so both count
    // as faces between levels.
    const KvMeshNodeHandle low[4] = {a, ma, mb, b}, full[4] = {a, ta, tb, b}, highTri[3] = {ma, ta, tb},
                           lowTri[3] = {mb, b, a};
    const KvMeshElem2dHandle lowQuad = mesh.AddElem2d(KVMESH_QUAD, low);
    // Only the low face is given a group, so the 6 found on the full face at the end can only have
    // been taken over from it.
    mesh.SetElem2dFaceGroupId(lowQuad, 6);
    const KvMeshElem2dHandle fullQuad = mesh.AddElem2d(KVMESH_QUAD, full);
    mesh.AddElem2d(KVMESH_TRI, highTri);
    mesh.AddElem2d(KVMESH_TRI, lowTri);
    hairs.ReconnectZeroLayerFaceElem2d(mesh);
    EXPECT_EQ(mesh.GetNumElem2d(), 1);
    // The full-height face must survive as the same element, not as a new one on the same nodes.
    EXPECT_EQ(mesh.FindElem2dFromNodeList(KVMESH_QUAD, full), fullQuad);
    EXPECT_EQ(mesh.GetElem2d(fullQuad)->faceGroupId, 6);
}

TEST(ZeroLayerFace, FixedInteriorNodeOnlyWhenAllItsFacesAreListed) {
    struct Case {
        const char* name;
        int fixedI, fixedJ;
        // Only the first nFace faces of the patch are passed, row by row from the bottom, so 3
        // leaves out the upper right face and 2 leaves out the upper row.
        int nFace;
        int want;
    };
    // A node counts as interior when every face around it is in the list, whatever its place in
    // the patch. Node (0, 1) belongs to faces 0 and 2, so a list of faces 0 and 1 misses one and
    // gives 0. The corner (0, 0) belongs to face 0 alone and therefore gives 1.
    const Case cases[] = {
        {"fixed centre, all faces", 1, 1, 4, 1},
        {"fixed centre, one face left out", 1, 1, 3, 0},
        {"fixed node with a face beyond the list", 0, 1, 2, 0},
        {"fixed patch corner, nothing beyond", 0, 0, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh mesh;
        KvPlgHairContainer hairs;
        FlatPatch p = MakeFlatPatch(mesh, 2, false);
        KvMeshFaceGroupItem* g = MakeGroup(mesh, 2, p.face, 0);
        mesh.GetNode(p.At(c.fixedI, c.fixedJ))->state |= KVMESH_NODE_CONST_VERTEX;
        EXPECT_EQ(hairs.HasFixedInteriorNode(mesh, g, c.nFace, p.face.data()), c.want);
    }
}

// Uses the first three corners only, so the result is the full area just for triangles. It is
// positive when they turn counterclockwise seen against n: (0, 0), (1, 0), (0, 1) gives 0.5 for
// the upward normal and -0.5 for the downward one.
double SignedAreaAlong(const KvHexDominantMesh& mesh, KvMeshElem2dHandle f, const KvVec3& n) {
    const std::vector<KvMeshNodeHandle> c = Corners(mesh, f);
    const KvVec3 p0 = mesh.GetNodePosition(c[0]);
    return 0.5 * (mesh.GetNodePosition(c[1]) - p0).Cross(mesh.GetNodePosition(c[2]) - p0).Dot(n);
}

TEST(ZeroLayerFace, PlanarGroupIsRetriangulatedAlongThePlaneNormal) {
    // Both directions are tried on the same patch, so the new triangles have to follow the given
    // normal and not the winding of the old faces.
    for (const KvVec3& normal : {KvVec3(0, 0, 1), KvVec3(0, 0, -1)}) {
        SCOPED_TRACE(normal.z);
        KvHexDominantMesh mesh;
        KvPlgHairContainer hairs;
        FlatPatch p = MakeFlatPatch(mesh, 4, false);
        KvMeshFaceGroupItem* g = MakeGroup(mesh, 2, p.face, 0);
        testing::internal::CaptureStdout();
        const int done = hairs.RetriangulatePlanarFaceGroup(mesh, g, static_cast<int64_t>(p.face.size()),
                                                            p.face.data(), normal);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Retriangulating 2\n"), std::string::npos);
        ASSERT_EQ(done, 1);
        const std::vector<KvMeshElem2dHandle> tris = FacesOf(mesh, 2);
        // Every node is taken: the interior ones lie well inside the lattice.
        EXPECT_EQ(tris.size(), 32u);
        double area = 0.0;
        for (KvMeshElem2dHandle f : tris) {
            EXPECT_EQ(mesh.GetElem2d(f)->GetType(), KVMESH_TRI);
            const double a = SignedAreaAlong(mesh, f, normal);
            EXPECT_GT(a, 0.0);
            area += a;
        }
        // With each triangle positive, a sum equal to the 4 by 4 square rules out both gaps and
        // overlaps.
        EXPECT_NEAR(area, 16.0, 1e-9);
        for (KvMeshElem2dHandle f : p.face) EXPECT_FALSE(mesh.elem2dStore.IsLive(f));
    }
}

// A 3 x 3 patch without layers with one tetrahedron standing on its corner
// face: the volume mesh the zero-layer faces meet. The interior nodes are
// pushed off their places so that smoothing shows.
struct PatchByVolume {
    KvHexDominantMesh mesh;
    KvPlgHairContainer hairs;
    FlatPatch p;

    // The wall nodes are marked as surface nodes before the tetrahedron's top is added, so the top
    // isn't among them. The tetrahedron lists the corners of face 0 in reverse order. The two
    // interior nodes are pushed last and only within z = 0, so the patch stays flat.
    PatchByVolume() {
        p = MakeFlatPatch(mesh, 3, true);
        MakeSurfaceNodes(mesh, p);
        const std::vector<KvMeshNodeHandle> c = Corners(mesh, p.face[0]);
        const KvMeshNodeHandle tet[4] = {c[0], c[2], c[1], mesh.AddNode(KvVec3(0.5, 0.3, 1))};
        mesh.AddElem3d(KVMESH_TET, tet);
        MakeGroup(mesh, 2, p.face, 0);
        mesh.SetNodePosition(p.At(1, 1), KvVec3(1.3, 1.2, 0));
        mesh.SetNodePosition(p.At(2, 2), KvVec3(1.8, 1.7, 0));
    }
};

TEST(ZeroLayerFace, SmoothingRetriangulatesPlanarGroupsAtTheLayerAndSmoothsTheRest) {
    struct Case {
        const char* name;
        bool neighbour;
        bool planar;
        bool fixedInterior;
        const char* said;
        bool triangulatedAnew;
    };
    // Retriangulation needs a group that is at the layer, known as planar and free of fixed
    // interior nodes; each of the other cases takes away one of these and falls back to smoothing
    // the 3 * 3 * 2 = 18 triangles.
    const Case cases[] = {
        {"planar group at the layer", true, true, false, "Retriangulating 2\n", true},
        {"not at the layer", false, true, false, "Smoothing n=18\n", false},
        {"not planar", true, false, false, "Smoothing n=18\n", false},
        {"fixed node inside", true, true, true, "Smoothing n=18\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PatchByVolume s;
        if (c.neighbour) s.hairs.zeroLayerNeighbourGroups.AddKey(2);
        // Planarity is read from this cache. The patch is flat in each case, so it is the absent
        // entry and not the shape that makes a group count as not planar.
        if (c.planar) s.hairs.planarFaceGroupCache.AddElement(2, {2, kUp});
        if (c.fixedInterior) s.mesh.GetNode(s.p.At(2, 1))->state |= KVMESH_NODE_CONST_VERTEX;
        testing::internal::CaptureStdout();
        s.hairs.SmoothZeroLayerFace(s.mesh);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("Smoothing Zero-Layer Face\n"), 0u);
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
        // An old face that is no longer live shows that the group was built anew; smoothing moves
        // nodes but keeps the faces.
        EXPECT_EQ(s.mesh.elem2dStore.IsLive(s.p.face[8]), !c.triangulatedAnew);
        if (!c.triangulatedAnew) {
            // The pushed node moves back toward the middle of its ring.
            const KvVec3 q = s.mesh.GetNodePosition(s.p.At(1, 1));
            EXPECT_LT((q - KvVec3(1, 1, 0)).Length(), (KvVec3(1.3, 1.2, 0) - KvVec3(1, 1, 0)).Length());
        }
    }
}

TEST(ZeroLayerFace, FacesAwayFromTheVolumeAreNotSmoothed) {
    // Seven rings of quadrilaterals beyond the tetrahedron's face: the last
    // ring is out of reach.
    KvHexDominantMesh mesh;
    // The spread goes from face to face across edges, starting at the corner face on the
    // tetrahedron. After six steps it covers the faces whose column and row add up to at most 6,
    // which is 1 + 2 + ... + 7 = 28.
    KvPlgHairContainer hairs;
    FlatPatch p = MakeFlatPatch(mesh, 9, false);
    MakeSurfaceNodes(mesh, p);
    const KvMeshNodeHandle tet[4] = {p.At(0, 0), p.At(0, 1), p.At(1, 0), mesh.AddNode(KvVec3(0.3, 0.3, 1))};
    mesh.AddElem3d(KVMESH_TET, tet);
    MakeGroup(mesh, 2, p.face, 0);
    const KvVec3 far(8.3, 8.2, 0);
    mesh.SetNodePosition(p.At(8, 8), far);
    testing::internal::CaptureStdout();
    hairs.SmoothZeroLayerFace(mesh);
    const std::string out = testing::internal::GetCapturedStdout();
    // Node (8, 8) touches only faces whose column and row add up to 14 or more, far beyond the
    // spread, so it must keep its pushed position exactly.
    EXPECT_EQ((mesh.GetNodePosition(p.At(8, 8)) - far).Length(), 0.0);
    // Seven rows of the volume-touching face and its six rings of spread.
    EXPECT_NE(out.find("Smoothing n=28\n"), std::string::npos) << out;
}

// A 4 x 4 patch without layers, its own plane as the reference; a hair
// stands with its tip on the interior node (1, 1). Two interior nodes are
// pushed off their places.
TEST(ZeroLayerFace, ReferenceSmoothingHoldsTipsAndRetriangulatedNodes) {
    struct Case {
        const char* name;
        bool planarAtLayer;
    };
    const Case cases[] = {{"smoothed group", false}, {"retriangulated group", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh mesh;
        KvPlgHairContainer hairs;
        FlatPatch p = MakeFlatPatch(mesh, 4, false);
        MakeSurfaceNodes(mesh, p);
        MakeGroup(mesh, 2, p.face, 0);
        // The reference is taken while the patch is still undisturbed, so it keeps the plane z = 0
        // as the surface to smooth on. The search table is attached before the shell is filled.
        KvShell reference;
        KvShlExtInfo referenceExt;
        KvShellSearchTable referenceTable;
        referenceTable.EnableAutoResizing();
        reference.AttachSearchTable(&referenceTable);
        KvHexDominantMesh::SaveSrmtToShell(mesh, reference, referenceExt, 0, nullptr);
        reference.AutoComputeNormalAll(0, 0);
        ASSERT_GT(reference.GetNumPolygon(), 0);

        KvPlgHair* h = hairs.CreateHair(mesh, mesh.AddNode(KvVec3(1, 1, -1)));
        // The hair's tip is an existing wall node instead of a new one, so the smoothing meets a
        // node that belongs to both the layer and the surface.
        h->tipNode = p.At(1, 1);
        const KvVec3 tipAt(1.3, 1.2, 0), pushedAt(2.3, 2.2, 0);
        // Both nodes are displaced by the same kind of offset, about 0.36, so the one that stays
        // and the one that moves differ only in the hair.
        mesh.SetNodePosition(p.At(1, 1), tipAt);
        mesh.SetNodePosition(p.At(2, 2), pushedAt);
        if (c.planarAtLayer) {
            hairs.zeroLayerNeighbourGroups.AddKey(2);
            hairs.planarFaceGroupCache.AddElement(2, {2, kUp});
        }
        testing::internal::CaptureStdout();
        hairs.SmoothZeroLayerFaceOnReference(mesh, reference, referenceExt, 20);
        testing::internal::GetCapturedStdout();
        // The table is declared after the shell and is therefore destroyed before it, so the shell
        // must let go of it first.
        reference.DetachSearchTable();

        EXPECT_EQ((mesh.GetNodePosition(p.At(1, 1)) - tipAt).Length(), 0.0);
        const double moved = (mesh.GetNodePosition(p.At(2, 2)) - pushedAt).Length();
        if (c.planarAtLayer) {
            // The nodes of a retriangulated group are held in this pass, so even a node without a
            // hair keeps its pushed place while the old faces are replaced.
            EXPECT_EQ(moved, 0.0);
            EXPECT_FALSE(mesh.elem2dStore.IsLive(p.face[0]));
        } else {
            EXPECT_GT(moved, 0.05);
            // Moving along the surface is allowed, but the node has to end on the reference plane.
            EXPECT_NEAR(mesh.GetNodePosition(p.At(2, 2)).z, 0.0, 1e-9);
        }
    }
}

}  // namespace

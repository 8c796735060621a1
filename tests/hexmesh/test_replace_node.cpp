/*
 * Tests moving mesh items from old nodes to new ones, in bulk through a key map and singly by
 * slot. In the bulk call, the listed items change in place and keep their handles, while unlisted
 * edges and faces they need on a mapped node are copied and returned in the output lists. Items
 * left behind keep the originals. The tests therefore check both sides of each split: corner
 * lists, lookup by nodes, user lists and the mesh invariants.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/node_key_store.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"

namespace {

using testing::IsEmpty;

// Receives the copies made by one bulk call, not the items that were passed in and moved. The call
// empties the edge list first, as the empty-map test shows.
struct Moved {
    KvArray<KvMeshEdgeHandle> edges;
    KvArray<KvMeshElem2dHandle> faces;
};

// The map works on search keys, not handles, so both nodes must already exist in the mesh when the
// pair is entered.
void MapNode(KvHexDominantMesh& m, KvMeshKeyMap& map, KvMeshNodeHandle from, KvMeshNodeHandle to) {
    map.UpdateElement(m.GetNode(from)->searchKey, m.GetNode(to)->searchKey);
}

// The buffer has room for a quad; GetNodeList returns the real corner count, so a triangle yields
// three handles and the unused fourth slot is not copied.
std::vector<KvMeshNodeHandle> Corners(const KvHexDominantMesh& m, KvMeshElem2dHandle f) {
    KvMeshNodeHandle c[4];
    const int n = m.GetElem2d(f)->GetNodeList(c);
    return {c, c + n};
}

std::vector<KvMeshNodeHandle> Corners(const KvHexDominantMesh& m, KvMeshElem3dHandle e) {
    KvMeshNodeHandle c[8];
    const int n = m.GetElem3d(e)->GetNodeList(c);
    return {c, c + n};
}

bool Has(const std::vector<KvMeshNodeHandle>& list, KvMeshNodeHandle h) {
    return std::find(list.begin(), list.end(), h) != list.end();
}

// Two triangles folded along the edge (v, a): the opener's case, where only
// the faces of one side are given.
TEST(ReplaceNodeInItems, FacesOfOneSideMoveToTheNewNodeOnEdgesOfTheirOwn) {
    KvHexDominantMesh m;
    // The last node lies exactly on the first, so the move changes connectivity while every shape
    // stays the same.
    auto n = kvtest::AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}});
    const KvMeshNodeHandle v = n[0], a = n[1], b = n[2], c = n[3], w = n[4];
    const KvMeshNodeHandle t1n[3] = {v, a, b}, t2n[3] = {v, c, a};
    const KvMeshElem2dHandle t1 = m.AddElem2d(KVMESH_TRI, t1n), t2 = m.AddElem2d(KVMESH_TRI, t2n);
    const KvMeshEdgeHandle vb = m.FindEdge(v, b), va = m.FindEdge(v, a);
    KvMeshKeyMap map(&m);
    MapNode(m, map, v, w);
    Moved out;
    EXPECT_EQ(m.ReplaceNodeInItems(out.edges, out.faces, 0, nullptr, 1, &t1, 0, nullptr, map), 1);

    EXPECT_THAT(Corners(m, t1), testing::UnorderedElementsAre(w, a, b));
    EXPECT_THAT(Corners(m, t2), testing::UnorderedElementsAre(v, c, a));
    // No edges were passed in, so the two edges of t1 on v, v-a and v-b, are copied as w-a and
    // w-b. Edge a-b does not touch v and is kept.
    ASSERT_EQ(out.edges.GetN(), 2);
    EXPECT_FALSE(m.FindEdge(w, a).IsNull());
    EXPECT_FALSE(m.FindEdge(w, b).IsNull());
    EXPECT_EQ(out.faces.GetN(), 0);
    // The shared edge stays with the side left behind; the other old edge is
    // left without users for the caller to remove.
    EXPECT_EQ(m.GetEdge(va)->elem2dList.GetN(), 1);
    EXPECT_EQ(m.GetEdge(va)->elem2dList[0], t2);
    EXPECT_TRUE(m.GetEdge(vb)->IsUnused());
    const KvMeshNodeHandle moved[3] = {w, a, b}, old[3] = {v, a, b};
    // The face keeps its handle but must be found under its new corners and no longer under the
    // old ones, so the lookup has to be refiled with the move.
    EXPECT_EQ(m.FindElem2dFromNodeList(KVMESH_TRI, moved), t1);
    EXPECT_TRUE(m.FindElem2dFromNodeList(KVMESH_TRI, old).IsNull());
    EXPECT_THAT(kvtest::CheckMeshInvariants(m), IsEmpty());
}

// Three triangles fanned round v; the first two move. The edge they share
// gets one copy, which both then use.
TEST(ReplaceNodeInItems, EdgeSharedByTwoMovedFacesIsCopiedOnce) {
    KvHexDominantMesh m;
    auto n = kvtest::AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 1, 0}, {0, 0, 0}});
    const KvMeshNodeHandle v = n[0], w = n[5];
    KvMeshElem2dHandle t[3];
    for (int i = 0; i < 3; ++i) {
        // Triangle i takes rim nodes i + 1 and i + 2, so t[0] and t[1] share the edge v-n[2], and
        // t[1] and t[2] share v-n[3].
        const KvMeshNodeHandle c[3] = {v, n[i + 1], n[i + 2]};
        t[i] = m.AddElem2d(KVMESH_TRI, c);
    }
    KvMeshKeyMap map(&m);
    MapNode(m, map, v, w);
    Moved out;
    m.ReplaceNodeInItems(out.edges, out.faces, 0, nullptr, 2, t, 0, nullptr, map);
    // Two moved faces with two edges each on v would give 4 copies; sharing w-n[2] brings it to 3.
    // The old v-n[2] loses both users, while v-n[3] is still held by t[2].
    EXPECT_EQ(out.edges.GetN(), 3);
    const KvMeshEdgeHandle wb = m.FindEdge(w, n[2]);
    ASSERT_FALSE(wb.IsNull());
    EXPECT_EQ(m.GetEdge(wb)->elem2dList.GetN(), 2);
    EXPECT_TRUE(m.GetEdge(m.FindEdge(v, n[2]))->IsUnused());
    EXPECT_THAT(Corners(m, t[2]), testing::UnorderedElementsAre(v, n[3], n[4]));
    EXPECT_EQ(m.GetNode(w)->elem2dList.GetN(), 2);
    EXPECT_EQ(m.GetNode(v)->elem2dList.GetN(), 1);
    EXPECT_THAT(kvtest::CheckMeshInvariants(m), IsEmpty());
}

TEST(ReplaceNodeInItems, EmptyMapChangesNothing) {
    KvHexDominantMesh m;
    auto n = kvtest::AddCubeFiveTets(m);
    const int32_t nEdge = m.GetNumEdge(), nFace = m.GetNumElem2d();
    KvMeshElem3dList all;
    for (KvMeshElem3dHandle h = m.FindNextElem3d({}); !h.IsNull(); h = m.FindNextElem3d(h)) all.Append(h);
    KvMeshKeyMap map(&m);
    Moved out;
    out.edges.Append(KvMeshEdgeHandle());  // emptied by the call
    EXPECT_EQ(m.ReplaceNodeInItems(out.edges, out.faces, 0, nullptr, 0, nullptr, static_cast<int>(all.GetN()),
                                   all.GetArray(), map),
              1);
    EXPECT_EQ(out.edges.GetN(), 0);
    EXPECT_EQ(out.faces.GetN(), 0);
    EXPECT_EQ(m.GetNumEdge(), nEdge);
    EXPECT_EQ(m.GetNumElem2d(), nFace);
    EXPECT_THAT(kvtest::CheckMeshInvariants(m), IsEmpty());
}

// Two tetrahedra on the triangle (a, b, c); the lower one moves off a.
TEST(ReplaceNodeInItems, SharedFaceOfAMovedElementIsDuplicatedAndTheOtherKeepsIt) {
    KvHexDominantMesh m;
    // Node w coincides with a, which is why the volume of the lower element can be compared before
    // and after the move.
    auto n = kvtest::AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3, 0.3, 1}, {0.3, 0.3, -1}, {0, 0, 0}});
    const KvMeshNodeHandle a = n[0], w = n[5];
    const KvMeshElem3dHandle up = kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[3]);
    const KvMeshElem3dHandle down = kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[4]);
    const KvMeshNodeHandle abc[3] = {n[0], n[1], n[2]};
    const KvMeshElem2dHandle shared = m.FindElem2dFromNodeList(KVMESH_TRI, abc);
    ASSERT_FALSE(shared.IsNull());
    double before = 0.0;
    m.GetElem3dVolume(before, down);
    KvMeshKeyMap map(&m);
    MapNode(m, map, a, w);
    Moved out;
    m.ReplaceNodeInItems(out.edges, out.faces, 0, nullptr, 0, nullptr, 1, &down, map);

    EXPECT_TRUE(Has(Corners(m, down), w));
    EXPECT_FALSE(Has(Corners(m, down), a));
    EXPECT_TRUE(Has(Corners(m, up), a));
    EXPECT_FALSE(Has(Corners(m, up), w));
    // Every face of the lower element on a is copied onto w: the shared one
    // and its two side faces; its face opposite a stays.
    EXPECT_EQ(out.faces.GetN(), 3);
    // The original face must drop the lower element from its user list; otherwise it would still
    // count as shared although the two tets now use separate faces.
    ASSERT_EQ(m.GetElem2d(shared)->elem3dList.GetN(), 1);
    EXPECT_EQ(m.GetElem2d(shared)->elem3dList[0], up);
    const KvMeshNodeHandle wbc[3] = {w, n[1], n[2]};
    const KvMeshElem2dHandle copy = m.FindElem2dFromNodeList(KVMESH_TRI, wbc);
    ASSERT_FALSE(copy.IsNull());
    EXPECT_EQ(m.GetElem3d(down)->FindFaceSlot(copy) >= 0, true);
    EXPECT_TRUE(m.GetNode(a)->elem3dList.GetN() == 1 && m.GetNode(w)->elem3dList.GetN() == 1);
    double after = 0.0;
    m.GetElem3dVolume(after, down);
    EXPECT_DOUBLE_EQ(after, before);
    EXPECT_THAT(kvtest::CheckMeshInvariants(m), IsEmpty());
}

// A triangle given with all its edges moves whole, two corners at once: no
// copies, and the face is filed under its final corners.
TEST(ReplaceNodeInItems, FaceGivenWithItsEdgesMovesWholeOnTwoCorners) {
    KvHexDominantMesh m;
    auto n = kvtest::AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}});
    const KvMeshNodeHandle tn[3] = {n[0], n[1], n[2]};
    const KvMeshElem2dHandle t = m.AddElem2d(KVMESH_TRI, tn);
    const KvMeshEdgeHandle e[3] = {m.FindEdge(n[0], n[1]), m.FindEdge(n[1], n[2]), m.FindEdge(n[2], n[0])};
    const int32_t nEdge = m.GetNumEdge();
    KvMeshKeyMap map(&m);
    MapNode(m, map, n[0], n[3]);
    MapNode(m, map, n[1], n[4]);
    Moved out;
    m.ReplaceNodeInItems(out.edges, out.faces, 3, e, 1, &t, 0, nullptr, map);

    // Nothing is copied because every edge of the face was listed too, so all three can be changed
    // in place. The edge count stays the same and the old nodes end up without users.
    EXPECT_EQ(out.edges.GetN(), 0);
    EXPECT_EQ(out.faces.GetN(), 0);
    EXPECT_EQ(m.GetNumEdge(), nEdge);
    EXPECT_THAT(Corners(m, t), testing::UnorderedElementsAre(n[3], n[4], n[2]));
    const KvMeshNodeHandle moved[3] = {n[3], n[4], n[2]};
    // With two corners changing, a lookup entry made halfway, for example under n[3], n[1], n[2],
    // would make this search fail.
    EXPECT_EQ(m.FindElem2dFromNodeList(KVMESH_TRI, moved), t);
    EXPECT_TRUE(m.GetNode(n[0])->IsUnused());
    EXPECT_TRUE(m.GetNode(n[1])->IsUnused());
    EXPECT_THAT(kvtest::CheckMeshInvariants(m), IsEmpty());
}

TEST(ReplaceNodeInItems, SameFaceWithoutItsEdgesMovesOnTwoCornersOverCopiedEdges) {
    KvHexDominantMesh m;
    auto n = kvtest::AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}});
    const KvMeshNodeHandle tn[3] = {n[0], n[1], n[2]};
    const KvMeshElem2dHandle t = m.AddElem2d(KVMESH_TRI, tn);
    KvMeshKeyMap map(&m);
    MapNode(m, map, n[0], n[3]);
    MapNode(m, map, n[1], n[4]);
    Moved out;
    m.ReplaceNodeInItems(out.edges, out.faces, 0, nullptr, 1, &t, 0, nullptr, map);
    // Each edge of the triangle has at least one end on a mapped node: 0-1 has two, 1-2 and 2-0
    // have one. With none of them listed, all three are copied.
    EXPECT_EQ(out.edges.GetN(), 3);
    const KvMeshNodeHandle moved[3] = {n[3], n[4], n[2]};
    EXPECT_EQ(m.FindElem2dFromNodeList(KVMESH_TRI, moved), t);
    EXPECT_THAT(kvtest::CheckMeshInvariants(m), IsEmpty());
}

// The single exchanges refuse what they cannot do and leave the mesh as it was.
TEST(ReplaceItemReference, RefusesDeadItemsBadSlotsAndNonUsers) {
    KvHexDominantMesh m;
    auto n = kvtest::AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}});
    const KvMeshElem3dHandle tet = kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[3]);
    const KvMeshNodeHandle tn[3] = {n[0], n[1], n[4]};
    const KvMeshElem2dHandle loose = m.AddElem2d(KVMESH_TRI, tn);
    const KvMeshEdgeHandle free = m.AddEdge(n[3], n[4]);
    const KvMeshEdgeHandle dead = m.AddEdge(n[2], n[4]);
    m.DeleteEdge(dead);
    // Remembered now because slot 0 is overwritten at the end of the test, and the former face's
    // user list is checked after that.
    const KvMeshElem2dHandle face0 = m.GetElem3d(tet)->face[0];
    const auto quiet = kvtest::CapturedOutput([&] {
        // The bad slots are each one past the end: 2 for the ends of an edge, 3 for a triangle, 6
        // for the edges of a tet, 4 for its faces and corners. The dead edge is refused even with
        // a valid slot.
        EXPECT_EQ(m.ReplaceEdgeNode(free, 2, n[0]), 0);
        EXPECT_EQ(m.ReplaceEdgeNode(dead, 0, n[0]), 0);
        EXPECT_EQ(m.ReplaceElem2dEdge(loose, 3, free), 0);
        EXPECT_EQ(m.ReplaceElem2dEdge(loose, 0, dead), 0);
        EXPECT_EQ(m.ReplaceElem2dNode(loose, 3, n[3]), 0);
        EXPECT_EQ(m.ReplaceElem3dEdge(tet, 6, free), 0);
        EXPECT_EQ(m.ReplaceElem3dFace(tet, 4, loose), 0);
        EXPECT_EQ(m.ReplaceElem3dNode(tet, 4, n[4]), 0);
    });
    (void)quiet;
    // A node exchange leaves the corners to the edges: the second exchange
    // at the same corner finds the element gone from the old node's list.
    EXPECT_EQ(m.ReplaceElem3dNode(tet, 3, n[4]), 1);
    EXPECT_EQ(m.ReplaceElem3dNode(tet, 3, n[4]), 0);
    // The refused repeat must not enter the element a second time in the new node's list.
    EXPECT_EQ(m.GetNode(n[4])->elem3dList.GetN(), 1);
    // A face exchange does not require matching corners: loose contains n[4], which none of the
    // tet's original faces had. It only swaps the slot and both user lists, so loose gains the tet
    // and face0 loses it.
    EXPECT_EQ(m.ReplaceElem3dFace(tet, 0, loose), 1);
    EXPECT_EQ(m.GetElem2d(loose)->elem3dList.GetN(), 1);
    EXPECT_EQ(m.GetElem2d(face0)->elem3dList.GetN(), 0);
}

}  // namespace

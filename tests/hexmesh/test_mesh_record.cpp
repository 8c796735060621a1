/*
 * Checks the queries and bookkeeping of mesh records: counts, serial indices, edge loops, shared
 * items, groups, mid nodes, long user lists, suppression and slot reuse. The tests build a small
 * mesh from fixtures or by hand, keep the returned handles and compare later answers with them.
 * Where elements are removed or replaced, the invariant check often follows, as a wrong link may
 * not show in the counts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"

namespace {

using kvtest::AddNodes;
using kvtest::CheckMeshInvariants;
using testing::ElementsAre;
using testing::IsEmpty;

TEST(MeshCounts, CountsKeysAndSerialIndices) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, kvtest::UnitCubeCorners());
    const KvMeshElem3dHandle hex = m.AddElem3d(KVMESH_HEX, n.data());
    const KvMeshNodeHandle apex = m.AddNode(KvVec3(0.5, 0.5, 2));
    // The pyramid stands on four nodes of the hexahedron, so the two share one quad: 6 + 1 - 1 = 6
    // quads, plus the pyramid's 4 triangles.
    const KvMeshNodeHandle top[5] = {n[4], n[7], n[6], n[5], apex};
    const KvMeshElem3dHandle pyr = m.AddElem3d(KVMESH_PYRAMID, top);
    EXPECT_EQ(m.GetNumPyramid(), 1);
    EXPECT_EQ(m.GetNumTri(), 4);
    EXPECT_EQ(m.GetNumQuad(), 6);
    EXPECT_EQ(m.GetNumTri() + m.GetNumQuad(), m.GetNumElem2d());

    KvArray<uint32_t> keys;
    // The key already in the array must survive, because GetAllElem3dKey appends and does not
    // clear.
    keys.Append(99);
    m.GetAllElem3dKey(keys);
    EXPECT_THAT(std::vector<uint32_t>(keys.begin(), keys.end()),
                ElementsAre(99u, m.GetElem3dSearchKey(hex), m.GetElem3dSearchKey(pyr)));

    m.Encache();
    // The pyramid comes second in the walk, after the hexahedron, and moves up to 0 once that is
    // gone.
    EXPECT_EQ(m.GetElem3dSerialIndex(pyr), 1);
    m.DeleteElem3d(hex);  // the cache goes stale; the index is counted
    EXPECT_EQ(m.GetElem3dSerialIndex(pyr), 0);
}

TEST(MeshRecord, ParallelEdgeLoopsOfHexahedraAndPrisms) {
    KvHexDominantMesh m;
    auto h = AddNodes(m, kvtest::UnitCubeCorners());
    const KvMeshElem3dHandle hex = m.AddElem3d(KVMESH_HEX, h.data());
    auto p = AddNodes(m, {{5, 0, 0}, {5, 1, 0}, {6, 0, 0}, {5, 0, 1}, {5, 1, 1}, {6, 0, 1}});
    const KvMeshElem3dHandle prism = m.AddElem3d(KVMESH_PRISM, p.data());

    int n = 0;
    KvMeshElem2dHandle face[4];
    KvMeshEdgeHandle edge[4];
    const KvMeshElem3d* r = m.GetElem3d(hex);
    // The edge asked for need not come first: edge 8 ends up last here. Face k lies between edges
    // k and k+1, so face 0 joins edges 0 and 2, face 3 joins 2 and 10, face 1 joins 10 and 8, and
    // face 5 closes the ring from 8 back to 0.
    ASSERT_EQ(m.GetParallelEdgeLoop(n, face, edge, hex, r->edge[8]), 1);
    ASSERT_EQ(n, 4);
    EXPECT_THAT(std::vector<KvMeshEdgeHandle>(edge, edge + 4), ElementsAre(r->edge[0], r->edge[2], r->edge[10], r->edge[8]));
    EXPECT_THAT(std::vector<KvMeshElem2dHandle>(face, face + 4), ElementsAre(r->face[0], r->face[3], r->face[1], r->face[5]));

    // Every loop: parallel edges, face k holding edges k and k+1.
    for (KvMeshElem3dHandle elem : {hex, prism}) {
        const KvMeshElem3d* e = m.GetElem3d(elem);
        for (int slot = 0; slot < e->GetNumEdge(); ++slot) {
            SCOPED_TRACE(slot);
            // On a prism the loop exists for slots 3 to 5, the uprights between the two triangles,
            // and has three edges. An edge of a triangle has no opposite edge in it, so a loop
            // through it cannot close.
            const bool expected = e->GetType() == KVMESH_HEX || (slot >= 3 && slot <= 5);
            ASSERT_EQ(m.GetParallelEdgeLoop(n, face, edge, elem, e->edge[slot]), expected ? 1 : 0);
            if (!expected) {
                EXPECT_EQ(n, 0);
                continue;
            }
            // Directions start at each edge's own node[0], so parallel edges may point opposite
            // ways; the test below therefore takes the absolute value of the dot product.
            const KvVec3 d = m.GetEdgeDirectionFromNode(e->edge[slot], m.GetEdge(e->edge[slot])->node[0]);
            for (int k = 0; k < n; ++k) {
                const KvVec3 dk = m.GetEdgeDirectionFromNode(edge[k], m.GetEdge(edge[k])->node[0]);
                EXPECT_NEAR(std::abs(dk.Dot(d)), 1.0, 1e-12);
                const KvMeshElem2d* f = m.GetElem2d(face[k]);
                int held = 0;
                // The count reaches 2 when the face holds both neighbouring edges; the modulo
                // pairs the last face with the first edge again.
                for (int s = 0; s < f->GetNumEdge(); ++s) held += f->edge[s] == edge[k] || f->edge[s] == edge[(k + 1) % n];
                EXPECT_EQ(held, 2);
            }
        }
    }
    // An edge that is not part of the given element yields 0.
    EXPECT_EQ(m.GetParallelEdgeLoop(n, face, edge, prism, m.GetElem3d(hex)->edge[0]), 0);
}

TEST(MeshRecord, SharedItemsAreasAndBoundaryFaceLists) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {0, 2, 0}});
    const KvMeshElem2dHandle square = m.AddElem2d(KVMESH_QUAD, n.data());
    const KvMeshNodeHandle tri[3] = {n[0], n[4], n[5]};
    const KvMeshElem2dHandle big = m.AddElem2d(KVMESH_TRI, tri);
    EXPECT_DOUBLE_EQ(m.GetElem2dArea(square), 1.0);
    EXPECT_DOUBLE_EQ(m.GetElem2dArea(big), 2.0);

    KvMeshNodeHandle node;
    EXPECT_EQ(m.GetSharedNodeOfEdgePair(node, m.FindEdge(n[0], n[1]), m.FindEdge(n[1], n[2])), 1);
    EXPECT_EQ(node, n[1]);
    // Opposite sides of the square have no node in common. The output is reset to null, so n[1]
    // from the call before does not linger.
    EXPECT_EQ(m.GetSharedNodeOfEdgePair(node, m.FindEdge(n[0], n[1]), m.FindEdge(n[2], n[3])), 0);
    EXPECT_TRUE(node.IsNull());
    KvMeshEdgeHandle edge;
    // The square's edge n[0]-n[1] lies along the triangle's edge n[0]-n[4], but they end at
    // different nodes. Sharing goes by the edge record, not by geometry.
    EXPECT_EQ(m.GetSharedEdgeOfElem2ds(edge, square, big), 0);

    KvHexDominantMesh t;
    auto c = AddNodes(t, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    const KvMeshElem3dHandle tet = kvtest::AddPositiveTet(t, c[0], c[1], c[2], c[3]);
    // With a single tet all four faces are boundary faces, and their nodes must come in the order
    // the element itself gives for that face.
    for (int i = 0; i < 4; ++i) {
        const KvMeshElem2dHandle f = t.GetElem3d(tet)->face[i];
        int count = 0;
        KvMeshNodeHandle nodes[4];
        KvMeshEdgeHandle edges[4];
        EXPECT_EQ(t.GetOrientedNodeAndEdgeListOfBoundaryElem2d(count, nodes, edges, f), 1);
        ASSERT_EQ(count, 3);
        KvMeshNodeHandle face[4];
        int nf = 0;
        t.GetElem3d(tet)->GetFaceNodeList(nf, face, i);
        EXPECT_TRUE(std::equal(face, face + 3, nodes));
        for (int k = 0; k < 3; ++k) EXPECT_EQ(edges[k], t.FindEdge(nodes[k], nodes[(k + 1) % 3]));
    }
    int count = 0;
    KvMeshNodeHandle nodes[4];
    KvMeshEdgeHandle edges[4];
    // No element uses the square, so there is no side to orient it by and the result is 0. The
    // lists are filled all the same, with edge k running from node k to node k+1.
    EXPECT_EQ(m.GetOrientedNodeAndEdgeListOfBoundaryElem2d(count, nodes, edges, square), 0);
    EXPECT_EQ(count, 4);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(edges[k], m.FindEdge(nodes[k], nodes[(k + 1) % 4]));
}

TEST(MeshRecord, GroupsByNameAndElementGroups) {
    KvHexDominantMesh m;
    // Passing -1 makes a new group on each call, and names need not be unique: two of the three
    // become "wall".
    KvMeshFaceGroupItem* a = m.CreateFaceGroup(-1);
    KvMeshFaceGroupItem* b = m.CreateFaceGroup(-1);
    KvMeshFaceGroupItem* c = m.CreateFaceGroup(-1);
    a->payload.SetName("wall");
    b->payload.SetName("inlet");
    c->payload.SetName("wall");
    // Among equal names the group made first is found, and case matters.
    EXPECT_EQ(m.FindFaceGroupByName("wall"), a);
    EXPECT_EQ(m.FindFaceGroupByName("Wall"), nullptr);
    KvArray<KvMeshFaceGroupItem*> list;
    EXPECT_EQ(m.FindAllFaceGroupByName(list, "wall"), 1);
    EXPECT_THAT(std::vector<KvMeshFaceGroupItem*>(list.begin(), list.end()), ElementsAre(a, c));
    // The list still holds two groups from the search before; a search without a match must empty
    // it.
    EXPECT_EQ(m.FindAllFaceGroupByName(list, "outlet"), 0);
    EXPECT_EQ(list.GetN(), 0);

    auto n = kvtest::AddCubeFiveTets(m);
    KvMeshElem3dList all;
    m.GetElem3dList(all);
    // Takes the first three of the five tets. Deleting the second later must drop it from the
    // group while the other two keep their order.
    KvMeshElem3dGroupItem* g = m.AddElem3dGroup(3, all.GetArray());
    g->payload.name.Set("solid");
    m.DeleteElem3d(all[1]);
    KvMeshElem3dList got;
    m.GetElem3dGroupElem3dList(got, g);
    EXPECT_THAT(std::vector<KvMeshElem3dHandle>(got.begin(), got.end()), ElementsAre(all[0], all[2]));
    KvString name;
    EXPECT_STREQ(m.GetElem3dGroupName(name, g), "solid");
    EXPECT_EQ(m.GetElem3dGroupName(name, nullptr), nullptr);
}

TEST(MeshRecord, DeletingAllEdgeMidNodesSparesNodesInUse) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const KvMeshNodeHandle tri[3] = {n[0], n[1], n[2]};
    const KvMeshElem2dHandle f = m.AddElem2d(KVMESH_TRI, tri);
    KvArray<KvMeshNodeHandle> created;
    m.CreateMidNodeOnAllEdges(created);
    ASSERT_EQ(created.GetN(), 3);
    // One mid node becomes a corner of a face; it must stay.
    const KvMeshNodeHandle used[3] = {created[0], n[0], n[1]};
    m.AddElem2d(KVMESH_TRI, used);
    const int nodes = m.GetNumNode();
    // Of the three mid nodes two are deleted; the one now used as a corner stays as a node, but
    // the edges still let go of their mid-node lists.
    EXPECT_EQ(m.DeleteAllEdgeMidNode(1), 1);
    EXPECT_EQ(m.GetNumNode(), nodes - 2);
    EXPECT_NE(m.GetNode(created[0]), nullptr);
    EXPECT_EQ(m.edgeMidNodeList.GetN(), 0);
    EXPECT_EQ(m.GetEdge(m.GetElem2d(f)->edge[0])->GetMidNodeList(&m), nullptr);
}

// The corner of a Delaunay box sees a whole planar face of a big part: one
// node used by more tets and faces than a 16-bit count holds. A fan of tets
// from an apex over a flat grid; every user must stay listed, and the node
// must come free when they go.
TEST(MeshRecord, NodeUsedByMoreThan65535ElementsKeepsThemAll) {
    // The smallest grid that passes the 16-bit limit: 183 nodes a side make 182 squares, while 181
    // squares would give 2 * 181 * 181 = 65522 tets, still below 65535.
    constexpr int k = 183;  // 2 * 182 * 182 = 66248 tets on the apex
    KvHexDominantMesh m;
    std::vector<KvMeshNodeHandle> grid;
    for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i) grid.push_back(m.AddNode(KvVec3(i, j, 0)));
    const KvMeshNodeHandle apex = m.AddNode(KvVec3(k / 2, k / 2, -1));
    std::vector<KvMeshElem3dHandle> fan;
    for (int j = 0; j + 1 < k; ++j)
        for (int i = 0; i + 1 < k; ++i) {
            const KvMeshNodeHandle a = grid[j * k + i], b = grid[j * k + i + 1], c = grid[(j + 1) * k + i],
                                   d = grid[(j + 1) * k + i + 1];
            // Both tets of a square use the diagonal a-d, so they share the face (a, d, apex).
            const KvMeshNodeHandle t0[4] = {a, b, d, apex}, t1[4] = {a, d, c, apex};
            fan.push_back(m.AddElem3d(KVMESH_TET, t0));
            fan.push_back(m.AddElem3d(KVMESH_TET, t1));
        }
    const KvMeshNode* top = m.GetNode(apex);
    ASSERT_EQ(top->elem3dList.GetN(), static_cast<int32_t>(fan.size()));
    // One edge runs from the apex to each grid node, 183 * 183 = 33489.
    EXPECT_EQ(top->edgeList.GetN(), k * k);
    // One face stands on each grid edge: 2 * k * (k - 1) along the rows and columns plus (k - 1) *
    // (k - 1) diagonals, which is 99736 and so past 16 bits too.
    EXPECT_EQ(top->elem2dList.GetN(), 3 * (k - 1) * (k - 1) + 2 * (k - 1));
    // Sorted copies are compared because the order of the list is not part of the check; a missing
    // or doubled element still shows.
    std::vector<KvMeshElem3dHandle> listed(top->elem3dList.begin(), top->elem3dList.end());
    std::sort(listed.begin(), listed.end());
    std::vector<KvMeshElem3dHandle> added = fan;
    std::sort(added.begin(), added.end());
    EXPECT_EQ(listed, added);
    for (KvMeshElem3dHandle t : fan) ASSERT_EQ(m.DeleteElem3d(t), 1);
    EXPECT_TRUE(m.GetNode(apex)->IsUnused());
}

// A suppressed element keeps its slot but is no longer counted, walked or
// numbered, and has no corners to read.
TEST(MeshRecord, SuppressedElementsLeaveCountsAndWalksUntilDeleted) {
    KvHexDominantMesh m;
    auto n = kvtest::AddCubeFiveTets(m);
    KvMeshElem3dList all;
    m.GetElem3dList(all);
    const KvMeshElem3dHandle victim = all[2];
    KvMeshNodeHandle corner[8];
    // Corners are read before suppression, since afterwards GetNodeList returns 0 and the nodes to
    // inspect would be unknown.
    const int nc = m.GetElem3d(victim)->GetNodeList(corner);
    EXPECT_EQ(m.SuppressElem3d(victim), 1);
    EXPECT_EQ(m.SuppressElem3d(victim), 0);
    EXPECT_EQ(m.GetNumElem3d(), 4);
    EXPECT_EQ(m.GetNumTet(), 4);
    KvMeshElem3dList walked;
    m.GetElem3dList(walked);
    EXPECT_EQ(walked.GetN(), 4);
    for (KvMeshElem3dHandle h : walked) EXPECT_NE(h, victim);
    for (int i = 0; i < nc; ++i)
        for (KvMeshElem3dHandle h : m.GetNode(corner[i])->elem3dList) EXPECT_NE(h, victim);
    EXPECT_EQ(m.GetElem3d(victim)->GetNodeList(corner), 0);
    m.Encache();
    // The suppressed element is skipped in the numbering: all[0], all[1] and all[3] get 0, 1 and
    // 2, and the victim gets -1.
    EXPECT_EQ(m.elem3dStore.GetSerialIndex(all[3]), 2);
    EXPECT_EQ(m.elem3dStore.GetSerialIndex(victim), -1);
    EXPECT_EQ(m.FreezeElem3d(victim), 0);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());

    EXPECT_EQ(m.DeleteElem3d(victim), 1);
    // Still 4, because the element left the count when it was suppressed; deletion must not
    // subtract it a second time.
    EXPECT_EQ(m.GetNumElem3d(), 4);
    EXPECT_EQ(m.elem3dStore.nSuppressed, 0);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
}

// A slot let go and taken again by an element of another type: the new
// record must read only its own slots (a tetrahedron's in place, another
// type's in a block aside), and a block given back must not be one still in
// use. The faces let go with the element are reused the same way.
TEST(MeshRecord, ReusedSlotsHoldTheirNewElementWhateverTheOldType) {
    enum Release { kDelete, kFreezeThenDelete, kSuppressThenDelete };
    const std::vector<kvtest::TypeCase> types = kvtest::PositiveElements();
    // The corners are taken by value, so the shared type table is not moved along with the copy.
    auto shifted = [](std::vector<KvVec3> p, double dx) {
        for (KvVec3& q : p) q.x += dx;
        return p;
    };
    for (const Release release : {kDelete, kFreezeThenDelete, kSuppressThenDelete}) {
        for (const kvtest::TypeCase& before : types) {
            for (const kvtest::TypeCase& after : types) {
                SCOPED_TRACE(testing::Message() << "release " << release << ", " << before.type << " then "
                                                << after.type);
                KvHexDominantMesh m;
                // An element of each kind that stays, off to the side.
                std::vector<std::vector<KvMeshNodeHandle>> stay;
                std::vector<KvMeshElem3dHandle> stayElem;
                for (size_t t = 0; t < types.size(); ++t) {
                    // Spaced along x from 10, clear of the element under test near the origin and
                    // its successor shifted by 3.
                    stay.push_back(AddNodes(m, shifted(types[t].corner, 10.0 + 2.0 * static_cast<double>(t))));
                    stayElem.push_back(m.AddElem3d(types[t].type, stay.back().data()));
                }
                auto a = AddNodes(m, before.corner);
                const KvMeshElem3dHandle old = m.AddElem3d(before.type, a.data());
                ASSERT_FALSE(old.IsNull());
                switch (release) {
                case kDelete:
                    ASSERT_EQ(m.DeleteElem3d(old), 1);
                    break;
                case kFreezeThenDelete:
                    ASSERT_EQ(m.FreezeElem3d(old), 1);
                    ASSERT_EQ(m.DeleteFrozenElem3d(old), 1);
                    break;
                case kSuppressThenDelete:
                    ASSERT_EQ(m.SuppressElem3d(old), 1);
                    ASSERT_EQ(m.DeleteElem3d(old), 1);
                    break;
                }
                auto b = AddNodes(m, shifted(after.corner, 3.0));
                const KvMeshElem3dHandle reused = m.AddElem3d(after.type, b.data());
                // The slot just let go is the next one taken, so the new element answers to the
                // old handle. Without this the test would not exercise reuse at all.
                ASSERT_EQ(reused, old);
                KvMeshNodeHandle got[KVMESH_MAX_NODE];
                ASSERT_EQ(m.GetElem3d(reused)->GetNodeList(got), static_cast<int>(b.size()));
                EXPECT_TRUE(std::equal(b.begin(), b.end(), got));
                // The bystanders are read again because a block handed out while still in use
                // would have had their corners overwritten by the new element.
                for (size_t t = 0; t < types.size(); ++t) {
                    ASSERT_EQ(m.GetElem3d(stayElem[t])->GetNodeList(got), static_cast<int>(stay[t].size()));
                    EXPECT_TRUE(std::equal(stay[t].begin(), stay[t].end(), got)) << types[t].type;
                }
                EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
            }
        }
    }
}

}  // namespace

/*
 * Checks how elements leave the mesh: deleted outright, frozen so that they drop out of the live
 * counts and lookups while keeping their slot, melted back, or purged once frozen. Several
 * operations are shortcuts for a longer sequence, so those tests build two meshes with the same
 * calls, edit one each way and demand equal results; handles from one then also name the same
 * items in the other. DescribeMesh compares the contents, while the two list helpers compare the
 * order of user lists and free slots, which later edits depend on. CheckMeshInvariants follows
 * most edits, and refused calls must leave the mesh as it was.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"

namespace {

using kvtest::AddNodes;
using kvtest::CapturedOutput;
using kvtest::CheckMeshInvariants;
using kvtest::DescribeMesh;
using testing::HasSubstr;
using testing::IsEmpty;

// A mesh holding one tet, so that its 4 faces and 6 edges have no other user and the counts after
// an edit can be told in advance. Face() reads the live record, so tests take a face handle before
// they freeze or delete the tet.
struct OneTet {
    KvHexDominantMesh m;
    std::vector<KvMeshNodeHandle> n;
    KvMeshElem3dHandle tet;
    OneTet() {
        n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
        tet = kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[3]);
    }
    KvMeshElem2dHandle Face(int i) const { return m.GetElem3d(tet)->face[i]; }
};

// ---- Deleting ----------------------------------------------------------------------

TEST(MeshDelete, DeletingATetTakesItsFacesAndEdgesButNotItsNodes) {
    OneTet t;
    EXPECT_EQ(t.m.DeleteElem3d(t.tet), 1);
    EXPECT_EQ(t.m.GetNumElem3d(), 0);
    EXPECT_EQ(t.m.GetNumElem2d(), 0);
    EXPECT_EQ(t.m.GetNumEdge(), 0);
    EXPECT_EQ(t.m.GetNumNode(), 4);
    EXPECT_THAT(CheckMeshInvariants(t.m), IsEmpty());
    // A node can go once nothing uses it; while the tet exists the same call is refused.
    for (KvMeshNodeHandle h : t.n) EXPECT_EQ(t.m.DeleteNode(h), 1);
    EXPECT_EQ(t.m.GetNumNode(), 0);
    EXPECT_THAT(CheckMeshInvariants(t.m), IsEmpty());
}

TEST(MeshDelete, AProtectedFaceSurvivesWithItsEdges) {
    OneTet t;
    const KvMeshElem2dHandle kept = t.Face(0);
    t.m.GetElem2d(kept)->state |= KVMESH_ELEM2D_PROTECTED;
    EXPECT_EQ(t.m.DeleteElem3d(t.tet), 1);
    EXPECT_EQ(t.m.GetNumElem2d(), 1);
    // The three edges stay because the surviving triangle still uses them; the other three lost
    // their last user.
    EXPECT_EQ(t.m.GetNumEdge(), 3);
    EXPECT_NE(t.m.GetElem2d(kept), nullptr);
    EXPECT_THAT(CheckMeshInvariants(t.m), IsEmpty());
}

TEST(MeshDelete, AutomaticEdgeDeletionSparesProtectedAndPreservedConstEdges) {
    // The switch belongs to the whole mesh, the const edge id and the protection to one edge. An
    // id of -1 means no const edge. The edge survives if it is protected, or if it has an id and
    // the switch is on; neither of those last two is enough alone.
    struct Case {
        const char* name;
        int preserve;
        int32_t constId;
        bool protect;
        bool survives;
    };
    const Case cases[] = {
        {"plain", 0, -1, false, false},
        {"const edge, not preserved", 0, 5, false, false},
        {"const edge, preserved", 1, 5, false, true},
        {"plain edge, preserving switch on", 1, -1, false, false},
        {"protected", 0, -1, true, true},
    };
    for (const Case& c : cases) {
        // Deleted outright, or frozen first and then deleted as the
        // tet-to-hex conversion does.
        for (bool frozen : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (frozen ? ", frozen first" : ""));
            OneTet t;
            t.m.SetPreserveConstEdge(c.preserve);
            // The handle is taken while the tet is live, since its record is the way to the edge.
            const KvMeshEdgeHandle e = t.m.GetElem3d(t.tet)->edge[0];
            t.m.GetEdge(e)->constEdgeId = c.constId;
            if (c.protect) t.m.GetEdge(e)->state |= KVMESH_EDGE_PROTECTED;
            if (frozen) {
                // The purge has to spare the same edges as a direct deletion, although the tet
                // left the user lists earlier, at the freeze.
                t.m.FreezeElem3d(t.tet);
                t.m.DeleteFrozenElem3d(t.tet);
            } else {
                t.m.DeleteElem3d(t.tet);
            }
            // The other five edges are plain and always go, so the count is 1 or 0 according to
            // the marked edge.
            EXPECT_EQ(t.m.GetNumEdge(), c.survives ? 1 : 0);
            EXPECT_THAT(CheckMeshInvariants(t.m), IsEmpty());
        }
    }
}

TEST(MeshDelete, UsedItemsAreRefusedWithTheirMessages) {
    OneTet t;
    // The description is compared again after the three refusals, which must not have changed
    // anything on the way.
    const auto before = DescribeMesh(t.m);
    std::string out = CapturedOutput([&] { EXPECT_EQ(t.m.DeleteEdge(t.m.GetElem3d(t.tet)->edge[0]), 0); });
    EXPECT_EQ(out, "KvHexDominantMesh::DeleteEdge()\n  Attempted to delete an edge in use.\n");
    out = CapturedOutput([&] { EXPECT_EQ(t.m.DeleteElem2d(t.Face(0)), 0); });
    EXPECT_EQ(out, "KvHexDominantMesh::DeleteElem2d()\n  Attempted to delete an 2D element in use.\n");
    // The message names the node by position, so the text expected below carries (1, 0, 0), where
    // the fixture put node 1.
    out = CapturedOutput([&] { EXPECT_EQ(t.m.DeleteNode(t.n[1]), 0); });
    EXPECT_EQ(out, "KvHexDominantMesh::DeleteNode()\n  Attempted to delete a node in use (  1.000000   0.000000   "
                   "0.000000).\n");
    EXPECT_EQ(DescribeMesh(t.m), before);
}

TEST(MeshDelete, LosingTheLastVolumeElementAlongAConstEdgeRaisesTheFlagOnce) {
    OneTet t;
    // Id 0 is a const edge like any other; only -1 stands for none.
    t.m.GetEdge(t.m.GetElem3d(t.tet)->edge[2])->constEdgeId = 0;
    // Taking the flag also clears it. This first take shows that building the tet raised nothing,
    // and the last one that a single loss is reported once.
    EXPECT_EQ(t.m.TakeElemDeletedFlag(), 0);
    t.m.DeleteElem3d(t.tet);
    EXPECT_EQ(t.m.TakeElemDeletedFlag(), 1);
    EXPECT_EQ(t.m.TakeElemDeletedFlag(), 0);
}

// A relation broken by outside damage: the element is still taken out of
// every list that holds it, so its reused slot turns up nowhere it should not.
TEST(MeshDelete, DeletingAnElementWithABrokenRelationLeavesNoStaleHandle) {
    KvHexDominantMesh m;
    kvtest::AddCubeFiveTets(m);
    // Searching on from a null handle gives the first live element.
    const KvMeshElem3dHandle victim = m.FindNextElem3d(KvMeshElem3dHandle());
    KvMeshElem3d* r = m.GetElem3d(victim);
    // Remove it from the user list of its first face behind the mesh's back.
    KvMeshElem2d* f = m.GetElem2d(r->face[0]);
    // Only the face's list is cut; the tet's own record still names the face, so the two sides now
    // disagree.
    for (int i = 0; i < f->elem3dList.GetN(); ++i)
        if (f->elem3dList[i] == victim) f->elem3dList.DeleteBySwapping(i);
    // The break is reported, yet the deletion goes through and returns 1.
    const std::string out = CapturedOutput([&] { EXPECT_EQ(m.DeleteElem3d(victim), 1); });
    EXPECT_EQ(out, "KvHexDominantMesh::DetachElem3d()\n  Elem2d-Elem3d relation is broken.\n");
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());

    // These nodes lie away from the cube, so the new tet shares no face, edge or node with the old
    // ones.
    auto n = AddNodes(m, {{5, 5, 5}, {6, 5, 5}, {5, 6, 5}, {5, 5, 6}});
    const KvMeshElem3dHandle reused = kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[3]);
    // The freed slot is handed out again under an equal handle. An entry for the victim left in
    // some list would therefore now point at this unrelated tet.
    EXPECT_EQ(reused, victim);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
}

// ---- Freezing and melting ------------------------------------------------------------

TEST(MeshFreeze, FreezingAndMeltingEveryTetOfACubeRestoresTheMeshExactly) {
    KvHexDominantMesh m;
    auto n = kvtest::AddCubeFiveTets(m);
    const auto before = DescribeMesh(m);
    KvArray<KvMeshElem3dHandle> tets;
    // The handles are gathered while the tets are live; the loops below freeze and melt by this
    // list, not by a search over the mesh.
    m.GetElem3dList(tets);
    for (KvMeshElem3dHandle h : tets) EXPECT_EQ(m.FreezeElem3d(h), 1);
    EXPECT_EQ(m.GetNumElem3d(), 0);
    EXPECT_EQ(m.elem3dStore.GetNumFrozen(), 5);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
    // The node's user list holds live elements only; frozen ones are kept as a count.
    for (KvMeshNodeHandle h : n) EXPECT_TRUE(m.GetNode(h)->elem3dList.GetN() == 0 && m.GetNode(h)->nFrozenElem3d > 0);

    // The frozen count alone is enough to refuse the deletion, or a melt would bring back a tet
    // with a missing corner.
    const std::string out = CapturedOutput([&] { EXPECT_EQ(m.DeleteNode(n[6]), 0); });
    EXPECT_EQ(out, "KvHexDominantMesh::DeleteNode()\n  Attempted to delete a node in use (  1.000000   1.000000   "
                   "1.000000).\n");

    for (KvMeshElem3dHandle h : tets) EXPECT_EQ(m.UnfreezeElem3d(h), 1);
    EXPECT_EQ(DescribeMesh(m), before);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
}

// Every user list of elements, in its order: the order is what later
// choices read, and a freeze and melt changes it.
std::vector<std::vector<uint32_t>> UserListsInOrder(const KvHexDominantMesh& m) {
    std::vector<std::vector<uint32_t>> out;
    // Each list becomes a vector of its own, even when empty, so two results can be matched list
    // by list.
    auto add = [&](const auto& list) {
        out.emplace_back();
        for (auto h : list) out.back().push_back(h.Get());
    };
    for (auto h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h)) add(m.GetNode(h)->elem3dList);
    for (auto h = m.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = m.FindNextEdge(h)) add(m.GetEdge(h)->elem3dList);
    for (auto h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h))
        add(m.GetElem2d(h)->elem3dList);
    return out;
}

// Corners handed to a freeze or a delete stand in for those read from the
// edges: a mesh edited with them ends as one edited without, lists in the
// same order, at every step of freezing half the tets, melting them and
// deleting the rest (faces shared with a live tet stay, the others go).
TEST(MeshFreeze, HandedCornersLeaveWhatReadCornersLeave) {
    KvHexDominantMesh read, handed;
    kvtest::AddCubeFiveTets(read);
    kvtest::AddCubeFiveTets(handed);
    KvArray<KvMeshElem3dHandle> tets;
    read.GetElem3dList(tets);
    // Contents are compared first, then list order, as two meshes can hold the same elements in
    // lists ordered differently.
    const auto same = [&](const char* step) {
        EXPECT_EQ(DescribeMesh(handed), DescribeMesh(read)) << step;
        EXPECT_EQ(UserListsInOrder(handed), UserListsInOrder(read)) << step;
        EXPECT_THAT(CheckMeshInvariants(handed), IsEmpty()) << step;
    };
    const auto cornersOf = [&](KvMeshElem3dHandle h) {
        // The buffer has room for the largest element type; a tet fills the first four entries.
        std::vector<KvMeshNodeHandle> c(KVMESH_MAX_NODE);
        handed.GetElem3d(h)->GetNodeList(c.data());
        return c;
    };
    // Of the five tets, 0, 2 and 4 are frozen and melted here, while 1 and 3 stay live until the
    // last loop deletes them. The corners are read before the freeze, while the record can still
    // be reached as a live one.
    for (int64_t i = 0; i < tets.GetN(); i += 2) {
        const auto c = cornersOf(tets[i]);
        EXPECT_EQ(read.FreezeElem3d(tets[i]), 1);
        EXPECT_EQ(handed.FreezeElem3d(tets[i], c.data()), 1);
    }
    same("frozen");
    for (int64_t i = 0; i < tets.GetN(); i += 2) {
        EXPECT_EQ(read.UnfreezeElem3d(tets[i]), 1);
        EXPECT_EQ(handed.UnfreezeElem3d(tets[i]), 1);
    }
    same("melted");
    // These deletions work on lists already reordered by the melt, so a difference left by the
    // earlier steps would carry on into them.
    for (int64_t i = 1; i < tets.GetN(); i += 2) {
        const auto c = cornersOf(tets[i]);
        EXPECT_EQ(read.DeleteElem3d(tets[i]), 1);
        EXPECT_EQ(handed.DeleteElem3d(tets[i], c.data()), 1);
    }
    same("deleted");
}

TEST(MeshFreeze, ReorderingAsFrozenAndMeltedLeavesWhatTheFreezeAndMeltLeave) {
    // Sets of tets of a 2 x 2 x 2 block, in the order frozen; one edge at
    // the block's centre is a const edge, so losing all its users raises
    // the flag.
    using Pick = std::function<std::vector<KvMeshElem3dHandle>(const KvHexDominantMesh&, KvMeshNodeHandle centre,
                                                               KvMeshEdgeHandle constEdge)>;
    // Copies the users out, because the freeze that follows edits the very list they were read
    // from.
    auto usersOf = [](const auto& list) { return std::vector<KvMeshElem3dHandle>(list.begin(), list.end()); };
    struct Case {
        const char* name;
        Pick pick;
        // What TakeElemDeletedFlag must return after the edit: 1 when the set holds every tet on
        // the const edge, 0 when one stays live throughout.
        int flag;
    };
    const Case cases[] = {
        {"one tet", [&](const KvHexDominantMesh& m, KvMeshNodeHandle c, KvMeshEdgeHandle) {
             return std::vector<KvMeshElem3dHandle>{m.GetNode(c)->elem3dList[0]};
         }, 0},
        {"two tets across a face", [&](const KvHexDominantMesh& m, KvMeshNodeHandle c, KvMeshEdgeHandle) {
             const KvMeshElem3d* a = m.GetElem3d(m.GetNode(c)->elem3dList[0]);
             // A face with two users lies between two tets; a face on the outside of the block has
             // one and is passed over.
             for (int k = 0; k < 4; ++k) {
                 const auto& across = m.GetElem2d(a->face[k])->elem3dList;
                 if (across.GetN() == 2) return std::vector<KvMeshElem3dHandle>{across[0], across[1]};
             }
             return std::vector<KvMeshElem3dHandle>{};
         }, 0},
        {"every tet at the centre", [&](const KvHexDominantMesh& m, KvMeshNodeHandle c, KvMeshEdgeHandle) {
             // The centre is one end of the const edge, so this set contains every tet on that
             // edge and the flag goes up.
             return usersOf(m.GetNode(c)->elem3dList);
         }, 1},
        {"every tet at the centre, last first", [&](const KvHexDominantMesh& m, KvMeshNodeHandle c, KvMeshEdgeHandle) {
             auto all = usersOf(m.GetNode(c)->elem3dList);
             std::reverse(all.begin(), all.end());
             return all;
         }, 1},
        {"every tet on the const edge, last first",
         [&](const KvHexDominantMesh& m, KvMeshNodeHandle, KvMeshEdgeHandle e) {
             auto all = usersOf(m.GetEdge(e)->elem3dList);
             std::reverse(all.begin(), all.end());
             return all;
         }, 1},
        {"all but one tet on the const edge", [&](const KvHexDominantMesh& m, KvMeshNodeHandle, KvMeshEdgeHandle e) {
             auto all = usersOf(m.GetEdge(e)->elem3dList);
             // The tet left out keeps the const edge in use through the whole freeze, so the flag
             // stays down.
             all.erase(all.begin() + 1);
             return all;
         }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh frozen, reordered;
        std::vector<KvMeshElem3dHandle> set;
        // Both meshes are built by the same calls, so the set picked in the second pass equals the
        // first and serves both.
        for (KvHexDominantMesh* m : {&frozen, &reordered}) {
            const auto n = kvtest::AddTetBlock(*m, 2);
            const KvMeshNodeHandle centre = kvtest::GridNode(n, 2, 1, 1, 1);
            KvMeshEdgeHandle e;  // the diagonal every cube of the block is cut along
            ASSERT_TRUE(m->FindEdgeByNodes(e, centre, kvtest::GridNode(n, 2, 2, 2, 2)));
            m->GetEdge(e)->constEdgeId = 0;
            set = c.pick(*m, centre, e);
            ASSERT_FALSE(set.empty());
            // Clears whatever the setup may have raised, so the flag read later belongs to the
            // edit alone.
            m->TakeElemDeletedFlag();
        }
        const auto before = UserListsInOrder(frozen);
        // The whole set is frozen before the first melt. Freezing and melting one tet at a time
        // would never empty the const edge, and would leave the lists in a different order.
        for (KvMeshElem3dHandle h : set) frozen.FreezeElem3d(h);
        for (KvMeshElem3dHandle h : set) frozen.UnfreezeElem3d(h);
        // Does in one call what the two loops above do to the other mesh, and must leave the same
        // lists and the same flag.
        reordered.ReorderAsFrozenAndMelted(static_cast<int>(set.size()), set.data());

        EXPECT_NE(UserListsInOrder(frozen), before);  // the case shows a reorder
        EXPECT_EQ(UserListsInOrder(reordered), UserListsInOrder(frozen));
        EXPECT_EQ(reordered.TakeElemDeletedFlag(), c.flag);
        EXPECT_EQ(frozen.TakeElemDeletedFlag(), c.flag);
        EXPECT_EQ(DescribeMesh(reordered), DescribeMesh(frozen));
        EXPECT_THAT(CheckMeshInvariants(reordered), IsEmpty());
    }
}

// Every user list in order, and the free slots in the order they will be
// taken again: what later edits see of a deletion.
std::vector<std::vector<uint32_t>> ListsAndFreeSlots(const KvHexDominantMesh& m) {
    std::vector<std::vector<uint32_t>> out;
    auto add = [&](const auto& list) {
        out.emplace_back();
        for (auto h : list) out.back().push_back(h.Get());
    };
    // Edge and face lists are recorded as well as element lists, because deleting tets also takes
    // away edges and faces that lose their last user.
    for (auto h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h)) {
        add(m.GetNode(h)->edgeList);
        add(m.GetNode(h)->elem2dList);
        add(m.GetNode(h)->elem3dList);
    }
    for (auto h = m.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = m.FindNextEdge(h)) {
        add(m.GetEdge(h)->elem2dList);
        add(m.GetEdge(h)->elem3dList);
    }
    for (auto h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h))
        add(m.GetElem2d(h)->elem3dList);
    // The free lists come last. Two meshes that agree here will give the same handles to the next
    // items added. Node slots are left out, since deleting tets keeps the nodes.
    add(m.edgeStore.freeList);
    add(m.elem2dStore.freeList);
    add(m.elem3dStore.freeList);
    return out;
}

TEST(MeshFreeze, GroupDeletionLeavesWhatFreezingThenDeletingTheFrozenLeaves) {
    // Sets of tets of a 2 x 2 x 2 block cut along one diagonal per cube, in
    // the order deleted; the diagonal at the centre is a const edge.
    using Pick = std::function<std::vector<KvMeshElem3dHandle>(const KvHexDominantMesh&, KvMeshNodeHandle centre,
                                                               KvMeshEdgeHandle constEdge, KvMeshEdgeHandle cornerCube)>;
    auto usersOf = [](const auto& list) { return std::vector<KvMeshElem3dHandle>(list.begin(), list.end()); };
    struct Case {
        const char* name;
        Pick pick;
        // True where the group call must return false and change nothing at all.
        bool refused;
    };
    const Case cases[] = {
        {"one tet", [](const KvHexDominantMesh& m, KvMeshNodeHandle c, KvMeshEdgeHandle, KvMeshEdgeHandle) {
             return std::vector<KvMeshElem3dHandle>{m.GetNode(c)->elem3dList[0]};
         }, false},
        {"the six tets of a corner cube", [&](const KvHexDominantMesh& m, KvMeshNodeHandle, KvMeshEdgeHandle,
                                              KvMeshEdgeHandle cube) { return usersOf(m.GetEdge(cube)->elem3dList); },
         false},
        {"the six tets of a corner cube, last first",
         [&](const KvHexDominantMesh& m, KvMeshNodeHandle, KvMeshEdgeHandle, KvMeshEdgeHandle cube) {
             auto all = usersOf(m.GetEdge(cube)->elem3dList);
             std::reverse(all.begin(), all.end());
             return all;
         }, false},
        {"all but one tet on the const edge",
         [&](const KvHexDominantMesh& m, KvMeshNodeHandle, KvMeshEdgeHandle e, KvMeshEdgeHandle) {
             auto all = usersOf(m.GetEdge(e)->elem3dList);
             // One user remains, so the const edge is not emptied and the group call may go ahead.
             all.erase(all.begin() + 1);
             return all;
         }, false},
        {"every tet on the const edge", [&](const KvHexDominantMesh& m, KvMeshNodeHandle, KvMeshEdgeHandle e,
                                            KvMeshEdgeHandle) { return usersOf(m.GetEdge(e)->elem3dList); },
         true},
        {"a tet named twice", [](const KvHexDominantMesh& m, KvMeshNodeHandle c, KvMeshEdgeHandle, KvMeshEdgeHandle) {
             // The same handle twice would ask for one tet to be deleted two times; the call has
             // to notice before it edits anything.
             const KvMeshElem3dHandle h = m.GetNode(c)->elem3dList[0];
             return std::vector<KvMeshElem3dHandle>{h, h};
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh frozen, grouped;
        std::vector<KvMeshElem3dHandle> set;
        for (KvHexDominantMesh* m : {&frozen, &grouped}) {
            const auto n = kvtest::AddTetBlock(*m, 2);
            const KvMeshNodeHandle centre = kvtest::GridNode(n, 2, 1, 1, 1);
            // The const edge e runs from the centre to (2, 2, 2), and cube from (0, 0, 0) to the
            // centre: the diagonals of two opposite corner cubes.
            KvMeshEdgeHandle e, cube;
            ASSERT_TRUE(m->FindEdgeByNodes(e, centre, kvtest::GridNode(n, 2, 2, 2, 2)));
            ASSERT_TRUE(m->FindEdgeByNodes(cube, kvtest::GridNode(n, 2, 0, 0, 0), centre));
            m->GetEdge(e)->constEdgeId = 0;
            set = c.pick(*m, centre, e, cube);
            ASSERT_FALSE(set.empty());
            m->TakeElemDeletedFlag();
        }
        // Both snapshots are needed for the refused cases: one shows that no list or free slot
        // moved, the other that the contents are the same.
        const auto before = ListsAndFreeSlots(grouped);
        const auto described = DescribeMesh(grouped);
        const bool done = grouped.DeleteElem3dGroupAsFrozen(static_cast<int>(set.size()), set.data());
        EXPECT_EQ(done, !c.refused);
        // After a refusal there is nothing to set against the long way, so the case ends here,
        // with the flag still down.
        if (!done) {
            EXPECT_EQ(ListsAndFreeSlots(grouped), before);
            EXPECT_EQ(DescribeMesh(grouped), described);
            EXPECT_EQ(grouped.TakeElemDeletedFlag(), 0);
            continue;
        }
        // The long way: freeze all of the set, then purge in the same order. That order decides
        // how lists are shuffled and in which order slots become free.
        for (KvMeshElem3dHandle h : set) frozen.FreezeElem3d(h);
        // Each accepted set leaves the const edge a live user, so freezing must not have raised
        // the flag.
        ASSERT_EQ(frozen.TakeElemDeletedFlag(), 0);
        for (KvMeshElem3dHandle h : set) frozen.DeleteFrozenElem3d(h);

        EXPECT_EQ(ListsAndFreeSlots(grouped), ListsAndFreeSlots(frozen));
        EXPECT_EQ(DescribeMesh(grouped), DescribeMesh(frozen));
        EXPECT_EQ(grouped.TakeElemDeletedFlag(), frozen.TakeElemDeletedFlag());
        EXPECT_THAT(CheckMeshInvariants(grouped), IsEmpty());
    }
}

TEST(MeshFreeze, AHexahedronHandedItsListsEndsAsOneAppendedBeforeItsTetsWent) {
    // The corner cube of a 2 x 2 x 2 block, its six tets in the order
    // deleted. Appended, then deleting the tets, against held back and
    // written over the first tet on each list; a refused delete must put
    // the held entries in as appended.
    struct Case {
        // Reversing the set changes which tet comes first on each list, and with it every place
        // computed below.
        const char* name;
        bool reversed, refused;
    };
    const Case cases[] = {
        {"tets in list order", false, false},
        {"tets last first", true, false},
        {"refused: a tet named twice", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh appended, handed;
        std::vector<KvMeshElem3dHandle> set;
        // Filled in both passes with equal handles, so the one array describes the hexahedron in
        // either mesh.
        KvMeshNodeHandle hex[8];
        for (KvHexDominantMesh* m : {&appended, &handed}) {
            const auto n = kvtest::AddTetBlock(*m, 2);
            // Four corners around the bottom, then the four above them. Corner 0 is (0, 0, 0) and
            // corner 6 is (1, 1, 1), the ends of the diagonal the six tets share.
            const int at[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                  {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
            for (int i = 0; i < 8; ++i) hex[i] = kvtest::GridNode(n, 2, at[i][0], at[i][1], at[i][2]);
            KvMeshEdgeHandle diagonal;
            ASSERT_TRUE(m->FindEdgeByNodes(diagonal, hex[0], hex[6]));
            const auto& users = m->GetEdge(diagonal)->elem3dList;
            set.assign(users.begin(), users.end());
            ASSERT_EQ(set.size(), 6u);
            if (c.reversed) std::reverse(set.begin(), set.end());
            // The repeated tet makes seven entries, which the group deletion must refuse.
            if (c.refused) set.push_back(set.front());
        }
        const int n = static_cast<int>(set.size());
        std::vector<KvMeshNodeHandle> corner(4 * set.size());
        // Four corners per tet, packed one after another in set order: those of tet k start at 4 *
        // k. They are read before any edit of this mesh.
        for (int k = 0; k < n; ++k) ASSERT_EQ(handed.GetElem3d(set[k])->GetNodeList(&corner[4 * k]), 4);

        // The plain way: the new element joins every list while the tets are still on them, and
        // the tets go afterwards.
        const KvMeshElem3dHandle plain = appended.AddElem3dOnFaces(KVMESH_HEX, hex, nullptr, n, set.data());
        ASSERT_FALSE(plain.IsNull());
        EXPECT_EQ(appended.DeleteElem3dGroupAsFrozen(n, set.data(), corner.data()), !c.refused);

        // Each corner's and each edge's list at the first tet on it.
        std::vector<uint16_t> place(set.size(), 0);
        // Bits 0 to 7 stand for the hexahedron's corners and bits 8 to 19 for its edges. A bit is
        // set once some tet has been chosen to give up its entry in that list.
        uint32_t held = 0;
        // The tets are visited in the order of deletion, so the first one to claim a list is the
        // first to leave it. In the refused case the seventh entry repeats the first tet and
        // claims nothing.
        for (int k = 0; k < n; ++k) {
            const KvMeshElem3d* r = handed.GetElem3d(set[k]);
            for (int j = 0; j < 4; ++j) {
                // The six tets have no corners but the cube's, so p is 0 to 7.
                const int p = static_cast<int>(std::find(hex, hex + 8, corner[4 * k + j]) - hex);
                if (held >> p & 1u) continue;
                held |= 1u << p;
                // In a tet's place, bits 0 to 5 are its edges and bits 6 to 9 its corners. A tet
                // that is first at its corner 2 gets bit 8.
                place[k] = static_cast<uint16_t>(place[k] | 1u << (6 + j));
            }
            for (int j = 0; j < 6; ++j) {
                const KvMeshEdge* x = handed.GetEdge(r->edge[j]);
                // Only cube edges can match. The body diagonal and the diagonals across the cube's
                // sides are tet edges but not edges of the hexahedron, so they get no bit.
                for (int e = 0; e < 12; ++e) {
                    const KvMeshNodeHandle a = hex[KvMeshEdgeTable[KVMESH_HEX][e][0]];
                    const KvMeshNodeHandle b = hex[KvMeshEdgeTable[KVMESH_HEX][e][1]];
                    // The two records may run in opposite directions, so both orders of the end
                    // nodes are tried.
                    const bool on = (x->node[0] == a && x->node[1] == b) || (x->node[0] == b && x->node[1] == a);
                    // The first tet keeps the claim. For example, tet edge 2 lying on hexahedron
                    // edge 3 sets bit 11 of held and bit 2 of place, and later tets on that edge
                    // pass by.
                    if (!on || (held >> (8 + e) & 1u)) continue;
                    held |= 1u << (8 + e);
                    place[k] = static_cast<uint16_t>(place[k] | 1u << j);
                }
            }
        }
        // All 8 + 12 = 20 bits must be set. A missing one would mean a corner or edge of the
        // hexahedron that no tet can hand over.
        ASSERT_EQ(held, (1u << 20) - 1);
        // With held given, the element is made but its entries in those lists wait for the
        // deletion. Both meshes had the same free slots, so the handle must equal the plain one.
        const KvMeshElem3dHandle heir = handed.AddElem3dOnFaces(KVMESH_HEX, hex, nullptr, n, set.data(), nullptr, held);
        ASSERT_EQ(heir, plain);
        const KvMeshHandOver handOver{heir, hex, held, place.data()};
        // Each claimed list gets the new element in the place of the tet that claimed it. If the
        // group is refused, the entries still have to go in, or the new element would be missing
        // from its own corners and edges.
        EXPECT_EQ(handed.DeleteElem3dGroupAsFrozen(n, set.data(), corner.data(), &handOver), !c.refused);

        EXPECT_EQ(ListsAndFreeSlots(handed), ListsAndFreeSlots(appended));
        EXPECT_EQ(DescribeMesh(handed), DescribeMesh(appended));
        EXPECT_THAT(CheckMeshInvariants(handed), IsEmpty());
    }
}

TEST(MeshFreeze, AFrozenTetKeepsItsFacesLiveAndFindable) {
    OneTet t;
    const KvMeshElem2dHandle face = t.Face(1);
    KvMeshNodeHandle c[4];
    // The corners are read before the freeze so that the search afterwards runs on the same node
    // list.
    t.m.GetElem2d(face)->GetNodeList(c);
    EXPECT_EQ(t.m.FreezeElem3d(t.tet), 1);
    EXPECT_EQ(t.m.FindElem2dFromNodeList(KVMESH_TRI, c), face);
    // The face is live but remembers its frozen user as a count, and that count makes the deletion
    // below fail.
    EXPECT_EQ(t.m.GetElem2d(face)->nFrozenElem3d, 1);
    CapturedOutput([&] { EXPECT_EQ(t.m.DeleteElem2d(face), 0); });
    // The key is read straight from the slot, which a frozen tet keeps. Looking the key up finds
    // nothing, because a frozen element is out of the search.
    EXPECT_TRUE(t.m.FindElem3dFromSearchKey(t.m.elem3dStore.Slot(t.tet)->searchKey).IsNull());
    EXPECT_THAT(CheckMeshInvariants(t.m), IsEmpty());
}

TEST(MeshFreeze, FreezingALooseTriangleCountsItAtItsCornersUntilMelted) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const KvMeshNodeHandle tri[3] = {n[0], n[1], n[2]};
    const KvMeshElem2dHandle f = m.AddElem2d(KVMESH_TRI, tri);
    const auto before = DescribeMesh(m);
    EXPECT_EQ(m.FreezeElem2d(f), 1);
    // Here the triangle itself is frozen, so unlike a face of a frozen tet it can no longer be
    // found by its nodes.
    EXPECT_TRUE(m.FindElem2dFromNodeList(KVMESH_TRI, tri).IsNull());
    for (KvMeshNodeHandle h : n) {
        // The count at each corner keeps the node from being deleted, so the triangle can still be
        // melted.
        EXPECT_EQ(m.GetNode(h)->nFrozenElem2d, 1);
        CapturedOutput([&] { EXPECT_EQ(m.DeleteNode(h), 0); });
    }
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
    EXPECT_EQ(m.UnfreezeElem2d(f), 1);
    EXPECT_EQ(DescribeMesh(m), before);
}

TEST(MeshFreeze, AFaceWithAVolumeUserCannotBeFrozen) {
    OneTet t;
    const auto before = DescribeMesh(t.m);
    // The tet using this face is live, so the freeze returns 0 and must not leave a half-made
    // change.
    EXPECT_EQ(t.m.FreezeElem2d(t.Face(0)), 0);
    EXPECT_EQ(DescribeMesh(t.m), before);
}

TEST(MeshFreeze, MeltingAndPurgingRefuseItemsThatAreNotFrozen) {
    OneTet t;
    const auto before = DescribeMesh(t.m);
    // An edge, a tet and a face are tried, all of them live. Each call must return 0, and in
    // particular neither purge may delete a live item.
    EXPECT_EQ(t.m.UnfreezeEdge(t.m.GetElem3d(t.tet)->edge[0]), 0);
    EXPECT_EQ(t.m.UnfreezeElem3d(t.tet), 0);
    EXPECT_EQ(t.m.DeleteFrozenElem3d(t.tet), 0);
    EXPECT_EQ(t.m.DeleteFrozenElem2d(t.Face(0)), 0);
    EXPECT_EQ(DescribeMesh(t.m), before);
}

// ---- Purging frozen items ---------------------------------------------------------------

TEST(MeshFreeze, PurgingAFrozenTetTakesWhatOnlyItUsed) {
    OneTet t;
    t.m.FreezeElem3d(t.tet);
    // Purging takes away the faces and edges that had no user but this tet, as a direct deletion
    // would, and keeps the nodes.
    EXPECT_EQ(t.m.DeleteFrozenElem3d(t.tet), 1);
    EXPECT_EQ(t.m.elem3dStore.GetNumFrozen(), 0);
    EXPECT_EQ(t.m.GetNumElem2d(), 0);
    EXPECT_EQ(t.m.GetNumEdge(), 0);
    EXPECT_THAT(CheckMeshInvariants(t.m), IsEmpty());
    for (KvMeshNodeHandle h : t.n) EXPECT_EQ(t.m.DeleteNode(h), 1);
}

TEST(MeshFreeze, PurgingAFrozenTriangleTakesOnlyTheTriangle) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const KvMeshNodeHandle tri[3] = {n[0], n[1], n[2]};
    const KvMeshElem2dHandle f = m.AddElem2d(KVMESH_TRI, tri);
    m.FreezeElem2d(f);
    EXPECT_EQ(m.DeleteFrozenElem2d(f), 1);
    EXPECT_EQ(m.GetNumElem2d(), 0);
    // Unlike the purge of a tet, this leaves the edges in place although nothing uses them any
    // more.
    EXPECT_EQ(m.GetNumEdge(), 3);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
}

TEST(MeshFreeze, AFrozenFaceOfAFrozenTetIsKeptUntilTheTetIsMelted) {
    OneTet t;
    const auto before = DescribeMesh(t.m);
    // Taken while the tet is live, since Face() reads its record.
    const KvMeshElem2dHandle f = t.Face(0);
    EXPECT_EQ(t.m.FreezeElem3d(t.tet), 1);
    EXPECT_EQ(t.m.FreezeElem2d(f), 1);  // only a frozen element uses it now
    EXPECT_THAT(CheckMeshInvariants(t.m), IsEmpty());
    // The frozen tet still counts as a user of the face. Purging the face now would leave the tet
    // nothing to melt back onto.
    const std::string out = CapturedOutput([&] { EXPECT_EQ(t.m.DeleteFrozenElem2d(f), 0); });
    EXPECT_EQ(out, "KvHexDominantMesh::DeleteFrozenElem2d\n  Tried to delete a frozen elem2d in use.\n");
    // One call restores both: a live tet needs its faces live, so the frozen one is brought back
    // along with it.
    EXPECT_EQ(t.m.UnfreezeElem3d(t.tet), 1);  // melts the face with it
    EXPECT_EQ(DescribeMesh(t.m), before);
}

TEST(MeshFreeze, PurgeAboveAShareOfFrozenElements) {
    struct Case {
        int live, frozen;
        bool purged;
    };
    // Both cases have 100 tets. 3 frozen are exactly 3 percent, which is not above the limit, so
    // they stay; 4 frozen are above it and all go.
    for (const Case c : {Case{97, 3, false}, Case{96, 4, true}}) {
        SCOPED_TRACE(c.frozen);
        KvHexDominantMesh m;
        std::vector<KvMeshElem3dHandle> tets;
        for (int i = 0; i < c.live + c.frozen; ++i) {
            // Each tet starts 2 further along x and is 1 wide, so no two share a node and the
            // counts stay independent.
            auto n = AddNodes(m, {{2.0 * i, 0, 0}, {2.0 * i + 1, 0, 0}, {2.0 * i, 1, 0}, {2.0 * i, 0, 1}});
            tets.push_back(kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[3]));
        }
        for (int i = 0; i < c.frozen; ++i) m.FreezeElem3d(tets[static_cast<size_t>(i)]);
        // Returns 1 whether or not it purged, so the frozen count has to tell the two cases apart.
        EXPECT_EQ(m.DeleteFrozenElem3dAllIfAbovePercent(3), 1);
        EXPECT_EQ(m.elem3dStore.GetNumFrozen(), c.purged ? 0 : c.frozen);
        EXPECT_EQ(m.GetNumElem3d(), c.live);
        EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
    }
}

TEST(MeshFreeze, CleanUpPurgesFrozenElementsAndKeepsConstEdgeRecords) {
    KvHexDominantMesh m;
    kvtest::AddCubeFiveTets(m);
    // Adds a record with id 4 to the table without putting that id on an edge here. The clean-up
    // must not drop the record for want of users.
    m.CreateConstEdge(4);
    m.FreezeElem3d(m.FindNextElem3d(KvMeshElem3dHandle()));
    EXPECT_EQ(m.CleanUp(), 1);
    EXPECT_EQ(m.elem3dStore.GetNumFrozen(), 0);
    EXPECT_NE(m.constEdgeIdTable.FindElement(4), nullptr);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
}

}  // namespace

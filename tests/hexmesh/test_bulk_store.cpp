/*
 * Moves elements between a mesh and a bulk store and checks that none is lost, doubled or altered
 * on the way. Several tests start from the same block of tets, push it out of the mesh, and then
 * pop, pull or move elements back. The nodes stay in the mesh meanwhile, and the bulk records
 * refer to them by search key. Results are compared as sorted sets of keys, so a changed storage
 * order does not matter unless a test checks the order itself.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "hexmesh/bulk_store.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"

namespace {

using kvtest::AddNodes;
using kvtest::CheckMeshInvariants;
using testing::IsEmpty;

// Every live element as (volume id, node keys in element order), sorted.
std::vector<std::vector<uint32_t>> ElementSet(const KvHexDominantMesh& m) {
    std::vector<std::vector<uint32_t>> out;
    for (auto h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h)) {
        const KvMeshElem3d* r = m.GetElem3d(h);
        std::vector<uint32_t> t{static_cast<uint32_t>(r->volumeId)};
        KvMeshNodeHandle c[8];
        const int n = r->GetNodeList(c);
        // Keys are compared because the bulk records name nodes by them. The order inside an
        // element is kept, so a renumbered element would count as different.
        for (int k = 0; k < n; ++k) t.push_back(m.GetNode(c[k])->searchKey);
        out.push_back(t);
    }
    // Elements may come back in another storage order, and sorting takes that out of the
    // comparison.
    std::sort(out.begin(), out.end());
    return out;
}

// A 3 x 3 x 3 block of tets with volume ids, a face group on the bottom and
// a const edge along one bottom edge.
struct MeshedBlock {
    KvHexDominantMesh m;
    std::vector<KvMeshNodeHandle> n;
    MeshedBlock() {
        n = kvtest::AddTetBlock(m, 3);
        int32_t v = 0;
        // Cycling the ids through 0, 1 and 2 makes an id lost or mixed up in a round trip show in
        // ElementSet.
        for (auto h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h))
            m.GetElem3d(h)->volumeId = (v++) % 3;
        std::vector<KvMeshElem2dHandle> bottom;
        for (auto h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h)) {
            KvMeshNodeHandle c[4];
            const int k = m.GetElem2d(h)->GetNodeList(c);
            bool low = true;
            for (int i = 0; i < k; ++i) low = low && m.GetNodePosition(c[i]).z == 0;
            if (low) bottom.push_back(h);
        }
        // The faces are gathered first and grouped in one call, after the walk over them has
        // ended.
        m.AddFaceGroup(static_cast<int>(bottom.size()), bottom.data(), 1);
        // Id 0 is a real constraint here; an edge without one reads -1.
        m.SetEdgeConstEdgeId(m.FindEdge(n[0], n[1]), 0);
    }
};

TEST(BulkStore, PushingEverythingOutAndMovingItBack) {
    MeshedBlock b;
    const auto before = ElementSet(b.m);
    // The bottom has 3 x 3 squares of two triangles each, which makes 18 faces.
    const int faces = 18, tets = b.m.GetNumElem3d();
    KvBulkElem3dStore bulk;
    bulk.PushToBulk(b.m, 0, nullptr);
    EXPECT_EQ(b.m.GetNumElem3d(), 0);
    EXPECT_EQ(bulk.GetNumTet(), tets);
    EXPECT_EQ(b.m.GetNumElem2d(), faces);  // the face group's faces stay
    // No tet uses this edge any more, but it is a const edge and must outlive them.
    EXPECT_FALSE(b.m.FindEdge(b.n[0], b.n[1]).IsNull());
    // The push must not leave a protection bit behind on the faces that stay. The next test covers
    // a bit that was set beforehand.
    for (auto h = b.m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = b.m.FindNextElem2d(h))
        EXPECT_FALSE(b.m.GetElem2d(h)->IsProtected());
    EXPECT_THAT(CheckMeshInvariants(b.m), IsEmpty());

    bulk.MoveAllElem3dToMesh(b.m);
    EXPECT_TRUE(bulk.IsEmpty());
    // The array itself must be released, not just emptied.
    EXPECT_FALSE(bulk.tet.data.HasStorage());
    EXPECT_EQ(ElementSet(b.m), before);
    EXPECT_THAT(CheckMeshInvariants(b.m), IsEmpty());
}

TEST(BulkStore, PushingAroundConstraintsAndProtectedItems) {
    MeshedBlock b;
    // A face protected before the push keeps its bit.
    const KvMeshElem2dHandle kept = b.m.FindNextElem2d(KvMeshElem2dHandle());
    b.m.GetElem2d(kept)->state |= KVMESH_ELEM2D_PROTECTED;
    KvBulkElem3dStore bulk;
    // With 1, elements touching a constraint stay in the mesh; with 0, as in the second push
    // below, they go too.
    bulk.PushToBulk(b.m, 1, nullptr);
    for (auto h = b.m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = b.m.FindNextElem3d(h))
        EXPECT_EQ(b.m.IsElem3dTouchingConstraint(h), 1);
    // Both sides must hold something, or the loop above could pass without checking an element.
    EXPECT_GT(b.m.GetNumElem3d(), 0);
    EXPECT_GT(bulk.GetNumTet(), 0);
    bulk.PushToBulk(b.m, 0, nullptr);
    EXPECT_EQ(b.m.GetNumElem3d(), 0);
    EXPECT_TRUE(b.m.GetElem2d(kept)->IsProtected());
    EXPECT_THAT(CheckMeshInvariants(b.m), IsEmpty());

    // Elements whose keys are in the keep set stay.
    bulk.MoveAllElem3dToMesh(b.m);
    KvMeshNodeKeyStore keep(&b.m);
    const KvMeshElem3dHandle first = b.m.FindNextElem3d(KvMeshElem3dHandle());
    // The keep set is filled with an element key here, so one entry holds back exactly one tet,
    // whatever constraints the others touch.
    keep.AddKey(b.m.GetElem3dSearchKey(first));
    bulk.PushToBulk(b.m, 0, &keep);
    EXPECT_EQ(b.m.GetNumElem3d(), 1);
}

TEST(BulkStore, ThreadedPopMovesTheSameElementsInTheSameOrderForAnyThreadCount) {
    std::vector<std::vector<uint32_t>> reference;
    std::vector<uint32_t> referenceOrder;
    // The first pass, with one thread, sets the reference. The values 0 and 1000 try the ends of
    // the range and must change nothing.
    for (int threads : {1, 4, 8, 0, 1000}) {
        SCOPED_TRACE(threads);
        MeshedBlock b;
        KvBulkElem3dStore bulk;
        bulk.PushToBulk(b.m, 0, nullptr);
        // Nodes of the lower half: ring growth as the region transfer does it.
        KvKeyStore set(16);
        for (KvMeshNodeHandle h : b.n)
            if (b.m.GetNodePosition(h).z <= 1) set.AddKey(b.m.GetNode(h)->searchKey);
        KvMeshElem3dList list;
        // A tet qualifies once at least 3 of its nodes are in the set.
        bulk.PopFromBulkAndDeleteFromNodeKeyStore_NShare(&list, b.m, set, 3, threads, KVBULK_ALL);
        EXPECT_THAT(CheckMeshInvariants(b.m), IsEmpty());
        std::vector<uint32_t> order;
        // Each pass builds its own mesh, so the order is recorded as search keys and not as
        // handles.
        for (KvMeshElem3dHandle h : list) order.push_back(b.m.GetElem3dSearchKey(h));
        if (reference.empty()) {
            reference = ElementSet(b.m);
            referenceOrder = order;
            // An empty reference would send each later pass into this branch too, and nothing
            // would be compared.
            EXPECT_GT(reference.size(), 0u);
        } else {
            EXPECT_EQ(ElementSet(b.m), reference);
            EXPECT_EQ(order, referenceOrder);
        }
        // Checks that the pop stopped only when nothing more qualified: a tet left behind shares
        // at most 2 nodes with the set as it now stands.
        for (int64_t i = 0; i < bulk.GetNumTet(); ++i) {
            uint32_t key[4];
            ASSERT_EQ(bulk.GetTetNodeKey(key, i), 1);
            int shared = 0;
            for (uint32_t k : key) shared += set.IsIncluded(k);
            EXPECT_LT(shared, 3);
        }
    }
}

TEST(BulkStore, RecordsByGlobalIndex) {
    KvHexDominantMesh m;
    auto t = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    auto p = AddNodes(m, kvtest::PositiveElements()[2].corner);
    KvBulkElem3dStore bulk;
    EXPECT_TRUE(bulk.IsEmpty());
    int type = -1;
    KvMeshNodeHandle node[8];
    // On an empty store index 0 is already out of range: the call returns 0 and resets type from
    // -1 to 0.
    EXPECT_EQ(bulk.GetElem3d(type, node, m, 0), 0);
    EXPECT_EQ(type, 0);

    int64_t index = -1;
    EXPECT_EQ(bulk.AddElem3d(m, KVMESH_TET, t.data(), 4, index), 1);
    EXPECT_EQ(index, 0);
    // The same four nodes under another key make a second record; the store does not merge
    // duplicates.
    EXPECT_EQ(bulk.AddElem3d(m, KVMESH_TET, t.data(), 5), 1);
    EXPECT_EQ(bulk.AddElem3d(m, KVMESH_PRISM, p.data(), 6), 1);
    // Seven-node and flat types are refused with 0, so the count below stays at 3.
    EXPECT_EQ(bulk.AddElem3d(m, KVMESH_HEX7, p.data(), 6), 0);
    EXPECT_EQ(bulk.AddElem3d(m, KVMESH_QUAD, p.data(), 6), 0);
    EXPECT_EQ(bulk.GetNumElem3d(), 3);

    // Global indices run through the tets first and then the prisms, so 0 and 1 are tets and 2 is
    // prism 0.
    ASSERT_EQ(bulk.GetElem3d(type, node, m, 2), 1);  // the first prism
    EXPECT_EQ(type, KVMESH_PRISM);
    EXPECT_TRUE(std::equal(p.begin(), p.end(), node));
    EXPECT_EQ(bulk.GetElem3dKey(2), 6);
    EXPECT_EQ(bulk.GetElem3dKey(3), -1);
    EXPECT_EQ(bulk.GetElem3dKey(-1), -1);
    EXPECT_EQ(bulk.SetElem3dKey(1, 9), 1);
    EXPECT_EQ(bulk.GetTetKey(1), 9);
    EXPECT_EQ(bulk.SetElem3dKeyByType(KVMESH_PRISM, 0, 8), 1);
    EXPECT_EQ(bulk.GetPrismKey(0), 8);

    // Clearing empties the record in place, so the indices of the others do not shift.
    EXPECT_EQ(bulk.ClearElem3d(0), 1);
    EXPECT_EQ(bulk.ClearElem3d(3), 0);
    EXPECT_EQ(bulk.GetElem3dKey(0), -1);  // emptied, though slot 0 still holds 4
    EXPECT_EQ(bulk.GetTetRecord(0)[0], 4);
    EXPECT_EQ(bulk.SetElem3dKey(0, 1), 0);
    EXPECT_EQ(bulk.GetElem3dRecord(type, 0), nullptr);
    KvKeyStore all(16), live(16);
    bulk.MakeNodeKeyStore(all);
    bulk.AddNodeKeyToStore(live);
    // MakeNodeKeyStore takes in the null keys of the cleared record, while AddNodeKeyToStore skips
    // them.
    EXPECT_EQ(all.IsIncluded(KVMESH_NULL_HANDLE), 1);
    EXPECT_EQ(live.IsIncluded(KVMESH_NULL_HANDLE), 0);

    bulk.DeleteTet(0);  // the last tet moves into its place
    EXPECT_EQ(bulk.GetNumTet(), 1);
    EXPECT_EQ(bulk.GetTetKey(0), 9);
    bulk.DeleteTet(5);  // out of range: nothing
    bulk.DeleteTet(0);
    EXPECT_EQ(bulk.GetNumTet(), 0);
    EXPECT_EQ(bulk.GetElem3dKey(0), 8);  // the prism is now global index 0
}

TEST(BulkStore, ASevenNodeElementStaysInTheMesh) {
    KvHexDominantMesh m;
    auto s = AddNodes(m, kvtest::PositiveElements()[4].corner);
    const KvMeshElem3dHandle h = m.AddElem3d(KVMESH_HEX7, s.data());
    KvBulkElem3dStore bulk;
    // Refusal must leave both sides as they were: the element still in the mesh, the store still
    // empty.
    EXPECT_EQ(bulk.MoveElem3dToBulk(m, h), 0);
    EXPECT_NE(m.GetElem3d(h), nullptr);
    EXPECT_TRUE(bulk.IsEmpty());
}

TEST(BulkStore, PullingRangesRemappingAndMarking) {
    MeshedBlock b;
    KvBulkElem3dStore bulk;
    bulk.PushToBulk(b.m, 0, nullptr);
    const int total = bulk.GetNumElem3d();

    // The bottom layer of nodes, widened by one key on each side.
    std::vector<uint32_t> keys;
    for (KvMeshNodeHandle h : b.n) keys.push_back(b.m.GetNode(h)->searchKey);
    KvArray<uint32_t> edgeKey;
    KvMeshElem3dList list;
    // The range is index 1 alone; one more on each side gives keys 0 to 2, the same three
    // collected in range below.
    bulk.PullNodeRangeFromBulk(&list, edgeKey, b.m, static_cast<int64_t>(keys.size()), keys.data(), 1, 1);
    // Each tet must be in the list or in the bulk, never in both or neither.
    EXPECT_EQ(static_cast<int>(list.GetN()) + bulk.GetNumElem3d(), total);
    EXPECT_GT(list.GetN(), 0);
    KvKeyStore range(16);
    for (int i = 0; i <= 2; ++i) range.AddKey(keys[static_cast<size_t>(i)]);
    for (KvMeshElem3dHandle h : list) {
        KvMeshNodeHandle c[4];
        b.m.GetElem3d(h)->GetNodeList(c);
        bool touches = false;
        for (KvMeshNodeHandle x : c) touches = touches || range.IsIncluded(b.m.GetNode(x)->searchKey);
        EXPECT_TRUE(touches);
    }
    // Every free edge outside the range got an id of its own.
    std::vector<int32_t> ids;
    for (uint32_t k : edgeKey) ids.push_back(b.m.GetEdgeConstEdgeId(b.m.FindEdgeFromSearchKey(k)));
    std::sort(ids.begin(), ids.end());
    // After sorting, equal ids would be neighbours, so finding none proves them distinct. They
    // start at 1 because the block's const edge already has 0.
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_GE(ids.front(), 1);
    bulk.PushBackToBulk(edgeKey, b.m);
    for (uint32_t k : edgeKey) {
        const KvMeshEdgeHandle e = b.m.FindEdgeFromSearchKey(k);
        // An edge may vanish along with its tets; one that remains must have lost its temporary
        // id.
        if (!e.IsNull()) {
            EXPECT_EQ(b.m.GetEdgeConstEdgeId(e), -1);
        }
    }

    // Remapping node keys, then marking by edge length and volume.
    bulk.MoveAllElem3dToMesh(b.m);
    bulk.PushToBulk(b.m, 0, nullptr);
    KvMeshNodeKeyStore marked(&b.m);
    // The shortest edges measure exactly 1 and the comparison is strict, so 1.0 marks nothing,
    // while 1.01 marks the 4 x 4 x 4 = 64 nodes.
    bulk.MarkNodeOfShortEdgeElem3d(marked, b.m, 1.0);
    EXPECT_EQ(marked.GetN(), 0);
    bulk.MarkNodeOfShortEdgeElem3d(marked, b.m, 1.01);
    EXPECT_EQ(marked.GetN(), 64);
    KvMeshNodeKeyStore small(&b.m);
    // The limit sits just below the 1/6 volume of each tet, so none counts as small.
    bulk.MarkNodeOfSmallVolumeElem3d(small, b.m, 1.0 / 6 - 1e-9);
    EXPECT_EQ(small.GetN(), 0);
    KvMeshKeyMap map(&b.m);
    const uint32_t from = b.m.GetNode(b.n[0])->searchKey, to = b.m.GetNode(b.n[63])->searchKey;
    // One map entry is enough: records naming the first node must afterwards name the last one
    // instead.
    map.UpdateElement(from, to);
    bulk.RemapNodeKey(map);
    KvKeyStore used(16);
    bulk.AddNodeKeyToStore(used);
    EXPECT_EQ(used.IsIncluded(from), 0);
    EXPECT_EQ(used.IsIncluded(to), 1);
}

TEST(BulkStore, RemovingSmallElementsIntoTheMeshOrAway) {
    for (int discard : {0, 1}) {
        MeshedBlock b;
        KvBulkElem3dStore bulk;
        bulk.PushToBulk(b.m, 0, nullptr);
        const int total = bulk.GetNumElem3d();
        // With discard 0 the removed tets return to the mesh; with 1 they are dropped. The bulk
        // ends up empty in both cases.
        bulk.RemoveSmallVolumeElem3d(b.m, 1.0, discard);  // every tet has volume 1/6
        EXPECT_TRUE(bulk.IsEmpty());
        EXPECT_EQ(b.m.GetNumElem3d(), discard == 1 ? 0 : total);
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hexmesh/hex_dominant_mesh.h"

namespace {

// Records made straight in the stores, without the add operations, so that
// the accessors can be tried on hand-made states.
template <typename T>
typename T::Handle Raw(KvMeshItemStore<T>& store) {
    typename T::Handle h;
    T* r = nullptr;
    EXPECT_TRUE(store.Create(h, r));
    r->state = 0;
    return h;
}

KvMeshEdgeHandle RawEdge(KvHexDominantMesh& m, KvMeshNodeHandle a, KvMeshNodeHandle b) {
    const KvMeshEdgeHandle h = Raw(m.edgeStore);
    m.edgeStore.Slot(h)->node[0] = a;
    m.edgeStore.Slot(h)->node[1] = b;
    return h;
}

std::string Captured(const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// One row per item kind: how to read a slot (plain or frozen-accepting
// accessor), and how to freeze and delete it in the store.
struct AccessKind {
    const char* name;    // in the heading
    const char* detail;  // in the deleted-or-frozen line
    std::function<bool(uint32_t, bool)> get;
    std::function<void(uint32_t)> freeze, unfreeze, kill;
};

template <typename T, typename Plain, typename Maybe>
AccessKind MakeKind(const char* name, const char* detail, KvMeshItemStore<T>& store, Plain plain, Maybe maybe,
                    bool freezable) {
    using H = typename T::Handle;
    AccessKind k{name, detail, [=](uint32_t h, bool f) { return (f ? maybe(H(h)) : plain(H(h))) != nullptr; },
                 nullptr, nullptr, [&store](uint32_t h) { store.Delete(H(h)); }};
    if (freezable) {
        k.freeze = [&store](uint32_t h) { store.Freeze(H(h)); };
        k.unfreeze = [&store](uint32_t h) { store.Unfreeze(H(h)); };
    }
    return k;
}

TEST(MeshAccess, AccessorsReportNullUnknownDeletedAndFrozenHandles) {
    KvHexDominantMesh m;
    Raw(m.nodeStore);
    Raw(m.edgeStore);
    Raw(m.elem2dStore);
    Raw(m.elem3dStore);
    const std::vector<AccessKind> kinds = {
        MakeKind("Node", "node", m.nodeStore, [&](auto h) { return m.GetNode(h); },
                 [&](auto h) { return m.GetNodeMaybeFrozen(h); }, false),
        MakeKind("Edge", "edge", m.edgeStore, [&](auto h) { return m.GetEdge(h); },
                 [&](auto h) { return m.GetEdgeMaybeFrozen(h); }, true),
        MakeKind("Elem2d", "elem2d", m.elem2dStore, [&](auto h) { return m.GetElem2d(h); },
                 [&](auto h) { return m.GetElem2dMaybeFrozen(h); }, true),
        MakeKind("Elem3d", "Elem3d", m.elem3dStore, [&](auto h) { return m.GetElem3d(h); },
                 [&](auto h) { return m.GetElem3dMaybeFrozen(h); }, true),
    };
    for (const AccessKind& k : kinds) {
        SCOPED_TRACE(k.name);
        const std::string plain = std::string("KvHexDominantMesh::Get") + k.name + "()\n";
        const std::string maybe = std::string("KvHexDominantMesh::Get") + k.name + "MaybeFrozen()\n";
        const std::string gone = std::string("  Tried to access a ") + k.detail + " that is already deleted or frozen.\n";
        bool got = false;
        EXPECT_EQ(Captured([&] { got = k.get(0, false) && k.get(0, true); }), "");
        EXPECT_TRUE(got);
        EXPECT_EQ(Captured([&] { got = k.get(KVMESH_NULL_HANDLE, false); }), plain + "  NULL pointer is given.\n");
        EXPECT_FALSE(got);
        EXPECT_EQ(Captured([&] { got = k.get(KVMESH_NULL_HANDLE, true); }), maybe + "  NULL pointer is given.\n");
        EXPECT_EQ(Captured([&] { got = k.get(1, false); }), plain + gone);  // the slot count
        EXPECT_EQ(Captured([&] { got = k.get(1, true); }), maybe + gone);
        EXPECT_FALSE(got);
        if (k.freeze) {
            k.freeze(0);
            EXPECT_EQ(Captured([&] { got = k.get(0, false); }), plain + gone);
            EXPECT_FALSE(got);
            EXPECT_EQ(Captured([&] { got = k.get(0, true); }), "");
            EXPECT_TRUE(got);
            k.unfreeze(0);
        }
        k.kill(0);
        EXPECT_EQ(Captured([&] { got = k.get(0, false); }), plain + gone);
        EXPECT_EQ(Captured([&] { got = k.get(0, true); }), maybe + gone);
        EXPECT_FALSE(got);
    }
}

TEST(MeshAccess, CornersComeFromEdgesWhateverTheirDirection) {
    KvHexDominantMesh m;
    KvMeshNodeHandle n[4];
    for (auto& h : n) h = Raw(m.nodeStore);
    // Quadrilateral n0 n1 n2 n3 whose edges were made in mixed directions.
    const KvMeshEdgeHandle e[4] = {RawEdge(m, n[1], n[0]), RawEdge(m, n[1], n[2]), RawEdge(m, n[3], n[2]),
                                   RawEdge(m, n[3], n[0])};
    const KvMeshElem2dHandle q = Raw(m.elem2dStore);
    KvMeshElem2d* r = m.elem2dStore.Slot(q);
    r->meshId = m.meshId;
    ASSERT_TRUE(m.elem2dStore.aside.SetType(*r, KVMESH_QUAD));  // a quadrilateral's edges sit aside
    for (int i = 0; i < 4; ++i) r->edge[i] = e[i];
    m.edgeStore.Freeze(e[2]);  // a frozen edge is still read
    KvMeshNodeHandle got[8];
    ASSERT_EQ(r->GetNodeList(got), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i], n[i]) << i;
        EXPECT_EQ(r->GetNode(i), n[i]) << i;
    }
    // A cleared type has no corners: nothing is read or written.
    const KvMeshElem3dHandle c = Raw(m.elem3dStore);
    KvMeshElem3d* cr = m.elem3dStore.Slot(c);
    cr->meshId = m.meshId;
    got[0] = KvMeshNodeHandle(77);
    EXPECT_EQ(Captured([&] { EXPECT_EQ(cr->GetNodeList(got), 0); }), "");
    EXPECT_EQ(got[0].value, 77u);
    EXPECT_TRUE(cr->GetNode(0).IsNull());
}

// Records find their mesh through the id the mesh lends them; the id of a
// mesh gone is lent again, so that a run may make any number of meshes.
TEST(MeshAccess, MeshIdsAreLentAndGivenBack) {
    auto first = std::make_unique<KvHexDominantMesh>();
    KvHexDominantMesh second;
    EXPECT_NE(first->meshId, second.meshId);
    EXPECT_EQ(kvdetail::MeshOfId(second.meshId), &second);
    const uint16_t id = first->meshId;
    first.reset();
    EXPECT_EQ(kvdetail::MeshOfId(id), nullptr);
    KvHexDominantMesh third;
    EXPECT_EQ(third.meshId, id);
    EXPECT_EQ(kvdetail::MeshOfId(id), &third);
}

TEST(MeshAccess, CountsAndListsSkipFrozenElements) {
    KvHexDominantMesh m;
    const int types[] = {KVMESH_TET, KVMESH_HEX, KVMESH_PRISM, KVMESH_HEX, KVMESH_TET, KVMESH_HEX, KVMESH_HEX};
    for (int t : types) m.elem3dStore.Slot(Raw(m.elem3dStore))->state = static_cast<uint32_t>(t);
    ASSERT_TRUE(m.elem3dStore.Freeze(KvMeshElem3dHandle(3)));
    EXPECT_EQ(m.GetNumElem3d(), 6);
    EXPECT_EQ(m.GetNumTet(), 2);
    EXPECT_EQ(m.GetNumPrism(), 1);
    EXPECT_EQ(m.GetNumHex(), 3);
    EXPECT_EQ(m.IsElem3dFrozen(KvMeshElem3dHandle(3)), 1);
    EXPECT_EQ(m.IsElem3dFrozen(KvMeshElem3dHandle(99)), 0);
    KvArray<KvMeshElem3dHandle> list;
    m.GetElem3dList(list);
    std::vector<uint32_t> got;
    for (auto h : list) got.push_back(h.value);
    EXPECT_EQ(got, (std::vector<uint32_t>{0, 1, 2, 4, 5, 6}));
    // The hand-made records have no edges: nothing for the clean-up's purge
    // of frozen elements to walk.
    m.elem3dStore.Unfreeze(KvMeshElem3dHandle(3));
}

TEST(MeshAccess, EmptyMeshHasNothingToWalk) {
    KvHexDominantMesh m;
    EXPECT_TRUE(m.FindNextNode(KvMeshNodeHandle()).IsNull());
    EXPECT_EQ(m.GetNumNode(), 0);
    m.ResetElem3dCursor();
    EXPECT_TRUE(m.NextElem3dCursor().IsNull());
}

TEST(MeshAccess, EncacheMakesSerialIndicesDenseAndMarksCachesValid) {
    KvHexDominantMesh m;
    for (int i = 0; i < 4; ++i) Raw(m.nodeStore);
    m.nodeStore.Delete(KvMeshNodeHandle(0));
    m.Encache();
    EXPECT_EQ(m.nodeSerialCacheValid, 1);
    EXPECT_EQ(m.elem3dSerialCacheValid, 1);
    EXPECT_EQ(m.GetNodeSerialIndex(KvMeshNodeHandle(1)), 0);
    EXPECT_EQ(m.GetNodeSerialIndex(KvMeshNodeHandle(3)), 2);
    // A valid flag means the cache is not rebuilt.
    Raw(m.nodeStore);  // reuses slot 0
    m.Encache();
    EXPECT_EQ(m.GetNodeSerialIndex(KvMeshNodeHandle(0)), -1);
}

TEST(MeshAccess, NodePositionOfAnyHandle) {
    KvHexDominantMesh m;
    const KvMeshNodeHandle n = m.AddNode(KvVec3(1, 2, 3));
    EXPECT_EQ(m.GetNodePosition(n), KvVec3(1, 2, 3));
    EXPECT_TRUE(m.SetNodePosition(n, KvVec3(4, 5, 6)));
    EXPECT_EQ(m.GetNodePosition(n), KvVec3(4, 5, 6));
    EXPECT_EQ(Captured([&] { EXPECT_EQ(m.GetNodePosition(KvMeshNodeHandle()), KvVec3(0, 0, 0)); }), "");
    // A dead handle is reported and reads or writes nothing.
    const KvMeshNodeHandle dead(5);
    EXPECT_NE(Captured([&] { EXPECT_EQ(m.GetNodePosition(dead), KvVec3(0, 0, 0)); }), "");
    EXPECT_NE(Captured([&] { EXPECT_FALSE(m.SetNodePosition(dead, KvVec3(7, 7, 7))); }), "");
}

TEST(MeshAccess, RecordFlagsAndUseTests) {
    KvMeshNode node;
    node.state = KVMESH_NODE_CONST_VERTEX | KVMESH_NODE_FIXED;
    node.SetKind(KVMESH_NODE_EDGE);
    EXPECT_EQ(node.GetKind(), KVMESH_NODE_EDGE);
    EXPECT_EQ(node.state & KVMESH_NODE_CONST_VERTEX, KVMESH_NODE_CONST_VERTEX);

    KvMeshEdge edge;
    EXPECT_EQ(edge.IsUnused(), 1);
    edge.nFrozenElem2d = 1;  // only frozen faces use it: still in use
    EXPECT_EQ(edge.IsUnused(), 0);
    KvMeshElem2d face;
    face.nFrozenElem3d = 1;
    EXPECT_EQ(face.IsUnused(), 0);
    EXPECT_EQ(node.IsUnused(), 1);
    node.nFrozenEdge = 1;
    EXPECT_EQ(node.IsUnused(), 0);
}

}  // namespace

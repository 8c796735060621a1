/*
 * Checks two small containers that work on search keys instead of handles. The map sends one key
 * to another and then looks up the mesh item that has the second key; the set tells whether an
 * element's key was added.
 */
#include <gtest/gtest.h>

#include "hexmesh/node_key_store.h"
#include "tests/hexmesh/mesh_fixtures.h"

namespace {

TEST(MeshKeyMap, FindsTheItemThatStandsForAnother) {
    KvHexDominantMesh m;
    auto n = kvtest::AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    const KvMeshEdgeHandle e01 = m.AddEdge(n[0], n[1]);
    const KvMeshEdgeHandle e23 = m.AddEdge(n[2], n[3]);
    auto key = [&](KvMeshNodeHandle h) { return m.GetNode(h)->searchKey; };
    KvMeshKeyMap map(&m);
    map.UpdateElement(key(n[0]), key(n[0]));
    map.UpdateElement(key(n[1]), key(n[0]));
    map.UpdateElement(key(n[1]), key(n[2]));  // replaces the first entry
    map.UpdateElement(key(n[3]), key(n[3]) + 100);
    EXPECT_EQ(map.FindNode(n[0]), n[0]);
    EXPECT_EQ(map.FindNode(n[1]), n[2]);
    EXPECT_TRUE(map.FindNode(n[2]).IsNull());  // no entry
    EXPECT_TRUE(map.FindNode(n[3]).IsNull());  // mapped key names no node

    KvMeshKeyMap edges(&m);
    edges.UpdateElement(m.GetEdge(e01)->searchKey, m.GetEdge(e23)->searchKey);
    EXPECT_EQ(edges.FindEdge(e01), e23);
    // The entry stays in the map, but its key is looked up in the mesh at the time of asking, so a
    // deleted edge gives null.
    m.DeleteEdge(e23);
    EXPECT_TRUE(edges.FindEdge(e01).IsNull());
}

TEST(MeshNodeKeyStore, TellsWhetherAnElementKeyIsInTheSetAndGrows) {
    KvHexDominantMesh m;
    auto n = kvtest::AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    const KvMeshElem3dHandle t = kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[3]);
    KvMeshNodeKeyStore set(&m);
    EXPECT_EQ(set.IsElem3dIncluded(t), 0);
    set.AddKey(m.GetElem3d(t)->searchKey);
    EXPECT_EQ(set.IsElem3dIncluded(t), 1);
    // A hundred more keys force the set past 16 buckets, and the element's key must still be found
    // afterwards.
    for (uint32_t k = 1000; k < 1100; ++k) set.AddKey(k);
    EXPECT_GT(set.nBucket, 16);
    EXPECT_EQ(set.IsElem3dIncluded(t), 1);
}

}  // namespace

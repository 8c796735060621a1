/*
 * Exercises the records a mesh keeps beside its nodes and elements: face groups, const edges, node
 * and element groups, volumes, loadings and mid nodes. Items come from the mesh's own create or
 * add calls, are then changed or deleted, and are read back through lookups by id, handle or
 * pointer. Meshes are built fresh inside the tests, so ids and counters can be expected as exact
 * numbers. Calls that print run inside CapturedOutput, which hands back the text for comparison.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "foundation/pooled_list.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"

namespace {

using kvtest::AddNodes;
using kvtest::CapturedOutput;

TEST(MeshGroups, ExplicitIdsStayAndAutomaticIdsFollowTheLargest) {
    KvHexDominantMesh m;
    struct Step {
        int32_t asked, got, counter;
    };
    // A request of -1 takes the counter as the id. An explicit id lifts the counter to one above
    // itself, as 10 gives 11, but does not lower it: asking for 3 while the counter is 12 leaves
    // 12.
    const Step steps[] = {{-1, 0, 1}, {10, 10, 11}, {-1, 11, 12}, {3, 3, 12}};
    for (const Step& s : steps) {
        KvMeshFaceGroupItem* g = m.CreateFaceGroup(s.asked);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(m.GetFaceGroupId(g), s.got);
        EXPECT_EQ(m.faceGroupIdCounter, s.counter);
        EXPECT_EQ(m.FindFaceGroup(s.got), g);
    }
    // Const edges count on their own.
    EXPECT_EQ(m.CreateConstEdge(-1)->payload.id, 0);
    // The jump to 7 moves this counter to 8, although face groups have already reached 12.
    EXPECT_EQ(m.CreateConstEdge(7)->payload.id, 7);
    EXPECT_EQ(m.CreateConstEdge(-1)->payload.id, 8);
    EXPECT_EQ(m.GetFaceGroupId(nullptr), -1);
}

TEST(MeshGroups, IdWithNoSuccessorIsRefused) {
    KvHexDominantMesh m;
    // The unary plus turns both lambdas into plain function pointers of one type; without it the
    // braced list would hold two different closure types and auto could not be deduced.
    for (auto create : {+[](KvHexDominantMesh& x) { return x.CreateFaceGroup(INT_MAX) != nullptr; },
                        +[](KvHexDominantMesh& x) { return x.CreateConstEdge(INT_MAX) != nullptr; }}) {
        bool made = true;
        const std::string out = CapturedOutput([&] { made = create(m); });
        EXPECT_FALSE(made);
        EXPECT_THAT(out, testing::EndsWith("  The id is out of range.\n"));
    }
    // A refused id must leave no half-made item in the list and must not move the counter.
    EXPECT_EQ(m.faceGroupList.GetN(), 0);
    EXPECT_EQ(m.constEdgeIdCounter, 0);
    // The largest usable id leaves the counter at INT_MAX: the next automatic id is refused too.
    ASSERT_NE(m.CreateFaceGroup(INT_MAX - 1), nullptr);
    // The capture only keeps the message out of the test log here; its text is not compared.
    CapturedOutput([&] { EXPECT_EQ(m.CreateFaceGroup(-1), nullptr); });
}

TEST(MeshGroups, NewFaceGroupDefaults) {
    KvHexDominantMesh m;
    const KvMeshFaceGroupProp* p = m.GetFaceGroupProp(m.CreateFaceGroup(-1));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->ms3Value[0], 1.0);
    EXPECT_EQ(p->ms3Value[1], 0.0);
    EXPECT_EQ(p->ms3Value[2], 0.0);
    EXPECT_EQ(p->assemblyFlag, 1);
    // Six fields share one sum, so a failure tells that some field is not zero but not which one.
    EXPECT_EQ(p->noBubbleFlag + p->internalFlag + p->noMeshFlag + p->nLayer + p->layerGrowthType + p->shellElemFlag, 0);
    EXPECT_EQ(p->elemSize + p->firstLayerThickness + p->layerGrowthRatio, 0.0);
    EXPECT_EQ(p->point, KvVec3(0, 0, 0));
    EXPECT_EQ(p->name.GetLength(), 0);
}

TEST(MeshGroups, ReusedListItemsStartFromDefaults) {
    KvHexDominantMesh m;
    KvMeshFaceGroupItem* g = nullptr;
    // The count has to match the block size. With fewer groups the pool would still hold other
    // free items, and the next creation need not return the one deleted below.
    for (int i = 0; i < 256; ++i) g = m.CreateFaceGroup(-1);  // one full block
    // Leave values behind that differ from the defaults, so that a reused item that was not reset
    // would show them.
    g->payload.SetName("wall");
    g->payload.nLayer = 4;
    ASSERT_TRUE(m.DeleteFaceGroup(g, 0));
    KvMeshFaceGroupItem* h = m.CreateFaceGroup(-1);
    ASSERT_EQ(h, g);  // the only free item of the pool
    EXPECT_EQ(h->payload.nLayer, 0);
    EXPECT_EQ(h->payload.name.GetLength(), 0);
}

TEST(MeshGroups, AddingToAGroupTwiceUsesOneGroup) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
    // The two triangles split the unit square along the diagonal from n[1] to n[2] and share that
    // edge.
    const KvMeshNodeHandle t1[3] = {n[0], n[1], n[2]}, t2[3] = {n[1], n[3], n[2]};
    const KvMeshElem2dHandle f[2] = {m.AddElem2d(KVMESH_TRI, t1), m.AddElem2d(KVMESH_TRI, t2)};
    KvMeshFaceGroupItem* a = m.AddFaceGroup(2, f, 7);
    // Id 7 already has a group, so the second call finds that one instead of creating another.
    KvMeshFaceGroupItem* b = m.AddFaceGroup(2, f, 7);
    EXPECT_EQ(a, b);
    EXPECT_EQ(m.faceGroupList.GetN(), 1);
    for (auto h : f) EXPECT_EQ(m.GetElem2dFaceGroupId(h), 7);

    // The edges were made by AddElem2d: one side of the first triangle, and the diagonal.
    const KvMeshEdgeHandle e[2] = {m.FindEdge(n[0], n[1]), m.FindEdge(n[1], n[2])};
    KvMeshConstEdgeItem* c = m.AddConstEdge(2, e, -1);
    EXPECT_EQ(m.GetEdgeConstEdgeId(e[0]), c->payload.id);
    // Passing the id of an existing const edge returns its item, so the highest id in use, and
    // with it the next unused one, stays as it was.
    EXPECT_EQ(m.AddConstEdge(1, e, c->payload.id), c);
    EXPECT_EQ(m.GetUnusedConstEdgeId(), c->payload.id + 1);

    KvArray<KvMeshElem2dHandle> listed;
    // Listing the faces of a group prints a notice about its cost, so the call is captured and the
    // exact text is part of the expectation.
    EXPECT_EQ(CapturedOutput([&] { m.GetFaceGroup(listed, a); }),
              "KvHexDominantMesh::GetFaceGroup : potentially a slow operation.\n");
    ASSERT_EQ(listed.GetN(), 2);
    EXPECT_EQ(listed[0], f[0]);
    EXPECT_EQ(listed[1], f[1]);
}

// The answer is one above the largest id found on an edge, with 1 as the floor for an empty mesh
// or for edges without an id. After ids 4 and 2 are set in that order it is 5, so neither the last
// id set nor the free 3 decides it.
TEST(MeshGroups, UnusedConstEdgeIdIsAtLeastOne) {
    KvHexDominantMesh m;
    EXPECT_EQ(m.GetUnusedConstEdgeId(), 1);
    auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    m.AddElem2d(KVMESH_TRI, n.data());
    EXPECT_EQ(m.GetUnusedConstEdgeId(), 1);
    m.SetEdgeConstEdgeId(m.FindEdge(n[0], n[2]), 4);
    m.SetEdgeConstEdgeId(m.FindEdge(n[0], n[1]), 2);
    EXPECT_EQ(m.GetUnusedConstEdgeId(), 5);
}

// The second argument of DeleteFaceGroup chooses what happens to the faces. With 0 they keep the
// id 3 although no group of that id can be found any more; with 1 they are set back to -1, and a
// notice about the cost is printed.
TEST(MeshGroups, DeletingAFaceGroupClearsOrKeepsTheFaceIds) {
    for (int clear : {0, 1}) {
        KvHexDominantMesh m;
        auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
        const KvMeshElem2dHandle f = m.AddElem2d(KVMESH_TRI, n.data());
        KvMeshFaceGroupItem* g = m.AddFaceGroup(1, &f, 3);
        const std::string out = CapturedOutput([&] { EXPECT_EQ(m.DeleteFaceGroup(g, clear), 1); });
        EXPECT_EQ(out, clear ? "KvHexDominantMesh::DeleteFaceGroup : potentially slow.\n" : "");
        EXPECT_EQ(m.FindFaceGroup(3), nullptr);
        EXPECT_EQ(m.GetElem2dFaceGroupId(f), clear ? -1 : 3);
    }
}

// CreateFaceGroup does not merge equal ids, so two items with id 4 exist side by side. Whichever
// is deleted, the lookup must lead to the survivor and the id table must keep exactly one entry.
TEST(MeshGroups, DeletingOneOfTwoGroupsOfTheSameIdKeepsTheOtherFindable) {
    for (bool deleteFirst : {true, false}) {
        KvHexDominantMesh x;
        KvMeshFaceGroupItem* a = x.CreateFaceGroup(4);
        KvMeshFaceGroupItem* b = x.CreateFaceGroup(4);
        ASSERT_TRUE(x.DeleteFaceGroup(deleteFirst ? a : b, 0));
        EXPECT_EQ(x.FindFaceGroup(4), deleteFirst ? b : a);
        EXPECT_EQ(x.faceGroupIdTable.nElement, 1);
    }
}

TEST(MeshGroups, LayerThicknessAndRelativeHeights) {
    struct Case {
        int n, type;
        double t, r, total;
        std::vector<double> height;
    };
    // With type 1 a layer is the previous one times the ratio: 1 + 2 + 4 = 7, so the tops lie at
    // 1/7, 3/7 and 1. With type 0 the ratio is ignored and three layers of 1 give 3. A ratio of -1
    // gives 1 - 1 + 1 - 1 = 0, which falls back to equal steps of 0.25.
    const Case cases[] = {
        {3, 1, 1.0, 2.0, 7.0, {1.0 / 7, 3.0 / 7, 1.0}},
        {3, 0, 1.0, 2.0, 3.0, {1.0 / 3, 2.0 / 3, 1.0}},
        {0, 1, 1.0, 2.0, 0.0, {}},
        // No positive total to divide by: equal layers, not NaN.
        {2, 1, 0.0, 1.2, 0.0, {0.5, 1.0}},
        {4, 1, 1.0, -1.0, 0.0, {0.25, 0.5, 0.75, 1.0}},
    };
    for (const Case& c : cases) {
        KvMeshFaceGroupProp p;
        p.nLayer = c.n;
        p.layerGrowthType = c.type;
        p.firstLayerThickness = c.t;
        p.layerGrowthRatio = c.r;
        EXPECT_DOUBLE_EQ(p.GetTotalLayerThickness(), c.total);
        KvArray<double> h;
        // Success is also expected with no layers, where the result is an empty list.
        ASSERT_TRUE(p.GetRelativeLayerHeight(h));
        ASSERT_EQ(h.GetN(), static_cast<int64_t>(c.height.size()));
        for (size_t i = 0; i < c.height.size(); ++i) EXPECT_DOUBLE_EQ(h[static_cast<int64_t>(i)], c.height[i]) << i;
    }
}

TEST(MeshGroups, NodeAndElementGroupsHoldKeys) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}});
    KvMeshNodeGroupItem* g = m.CreateNodeGroup();
    EXPECT_EQ(g->payload.id, 0);
    EXPECT_EQ(m.CreateNodeGroup()->payload.id, 1);
    for (int32_t key : {2, 999, 0}) g->payload.nodeKey.Append(key);  // 999: no such node
    // Keys are turned into handles in the order they were appended, and a key without a node is
    // skipped: 2, 999, 0 yields n[2], n[0].
    KvArray<KvMeshNodeHandle> nodes;
    m.GetNodeGroupNodeList(nodes, g);
    ASSERT_EQ(nodes.GetN(), 2);
    EXPECT_EQ(nodes[0], n[2]);
    EXPECT_EQ(nodes[1], n[0]);

    const KvMeshElem3dHandle t = m.AddElem3d(KVMESH_TET, n.data());
    // The same tetrahedron three times must be stored once, as its search key and not as its
    // handle.
    const KvMeshElem3dHandle twice[3] = {t, t, t};
    KvMeshElem3dGroupItem* e = m.AddElem3dGroup(3, twice);
    ASSERT_EQ(e->payload.elemKey.GetN(), 1);
    EXPECT_EQ(static_cast<uint32_t>(e->payload.elemKey[0]), m.GetElem3d(t)->searchKey);
    EXPECT_EQ(static_cast<uint32_t>(e->payload.id), m.GetElem3d(t)->searchKey + 1);
}

TEST(MeshGroups, VolumesListFaceGroupIds) {
    KvHexDominantMesh m;
    // The null entry is not dropped from the volume. It keeps its place in the id list as -1, so
    // positions still match the array passed in.
    KvMeshFaceGroupItem* g[3] = {m.CreateFaceGroup(5), nullptr, m.CreateFaceGroup(2)};
    KvMeshVolumeItem* v = m.AddVolume(3, g, 12);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->payload.id, 0);
    EXPECT_EQ(v->payload.label, 12);
    EXPECT_EQ(std::vector<int32_t>(v->payload.faceGroupId.begin(), v->payload.faceGroupId.end()),
              (std::vector<int32_t>{5, -1, 2}));
    m.SetVolumeName(v, "fluid");
    // A null volume is accepted and changes nothing, so the name set just before must remain.
    m.SetVolumeName(nullptr, "ignored");
    EXPECT_STREQ(v->payload.name.GetText(), "fluid");
    EXPECT_EQ(m.CreateVolume()->payload.label, -1);
    EXPECT_EQ(m.CreateFrontBackPair()->payload.id, 0);
    EXPECT_EQ(m.CreateFrontBackPair()->payload.id, 1);
    KvString name;
    g[0]->payload.SetName("inlet");
    EXPECT_STREQ(m.GetFaceGroupName(name, g[0]), "inlet");
    EXPECT_EQ(m.GetFaceGroupName(name, nullptr), nullptr);
}

TEST(MeshGroups, LoadingsOnePerNodeAndMergedByFlags) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}});
    KvMeshLoadingItem* l = m.CreateLoading(n[0], 1, KvVec3(1, 2, 3), KvVec3(4, 5, 6));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(m.loadingSerialCacheValid, 0);
    // A node carries at most one loading: creating a second one is refused, and changes go through
    // SetLoading.
    EXPECT_EQ(m.CreateLoading(n[0], 1, KvVec3(), KvVec3()), nullptr);
    KvMeshNodeHandle node = n[0];
    // The flags are combined, 1 | 2 = 3, and only the component chosen by the new flag is
    // replaced. Flag 2 selects the second component of the first vector, so (1, 2, 3) becomes (1,
    // 8, 3) while 7 and 9 are ignored.
    ASSERT_TRUE(m.SetLoading(node, 2, KvVec3(7, 8, 9), KvVec3(0, 0, 0)));
    EXPECT_EQ(node, n[0]);
    int flags = 0;
    KvVec3 lf, ld;
    KvMeshNodeHandle got;
    ASSERT_TRUE(m.GetLoading(l, got, flags, lf, ld));
    EXPECT_EQ(got, n[0]);
    EXPECT_EQ(flags, 3);
    EXPECT_EQ(lf, KvVec3(1, 8, 3));
    EXPECT_EQ(ld, KvVec3(4, 5, 6));
    // Creating a loading marked the serial cache as invalid; Encache rebuilds it before the list
    // position of the item is asked for.
    m.Encache();
    EXPECT_EQ(m.loadingSerialCacheValid, 1);
    EXPECT_EQ(m.loadingList.GetId(l), 0);
    // A node without a loading gets one.
    KvMeshNodeHandle other = n[1];
    EXPECT_TRUE(m.SetLoading(other, 8, KvVec3(), KvVec3(1, 1, 1)));
    EXPECT_EQ(m.loadingList.GetN(), 2);
    // A loading of another mesh is not read.
    KvHexDominantMesh x;
    EXPECT_FALSE(x.GetLoading(l, got, flags, lf, ld));
    // The handle still held n[0] from the earlier read, so null here shows that a refused read
    // resets it.
    EXPECT_TRUE(got.IsNull());
}

TEST(MeshGroups, MidNodeRecords) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    const KvMeshElem2dHandle q = m.AddElem2d(KVMESH_QUAD, n.data());
    const KvMeshEdge* e = m.GetEdge(m.FindEdge(n[0], n[1]));
    EXPECT_EQ(e->GetNumMidNode(&m), 0);
    EXPECT_TRUE(e->GetMidNode(&m, 0).IsNull());
    e->AddMidNode(&m, n[2]);
    e->AddMidNode(&m, n[3]);
    EXPECT_EQ(e->GetNumMidNode(&m), 2);
    // Setting replaces the whole list, so the two nodes added before shrink to this one.
    e->SetMidNode(&m, n[3]);
    EXPECT_EQ(e->GetNumMidNode(&m), 1);
    EXPECT_EQ(e->GetMidNode(&m, 0), n[3]);
    EXPECT_TRUE(e->GetMidNode(&m, 1).IsNull());
    // Deleting must remove both the list record and its table entry; a table entry left alone
    // would point at a record that is gone.
    e->DeleteMidNode(&m);
    EXPECT_EQ(e->GetNumMidNode(&m), 0);
    EXPECT_EQ(m.edgeMidNodeList.GetN(), 0);
    EXPECT_EQ(m.edgeMidNodeTable.nElement, 0);

    const KvMeshNodeHandle centre = m.CreateMidNodeOnElem2d(q, 1);
    EXPECT_EQ(m.GetNode(centre)->pos, KvVec3(0.5, 0.5, 0));
    EXPECT_EQ(m.GetElem2d(q)->GetMidNode(&m, 0), centre);

    const KvMeshNodeHandle mid = m.CreateMidNodeOnEdge(m.FindEdge(n[1], n[2]), 1);
    EXPECT_EQ(m.GetNode(mid)->pos, KvVec3(1, 0.5, 0));
    KvArray<KvMeshNodeHandle> created;
    created.Append(KvMeshNodeHandle(123));  // not emptied first
    // The quad has four edges and one already has its mid node, so three nodes are created. They
    // are appended after the handle already in the array, which makes four entries.
    ASSERT_TRUE(m.CreateMidNodeOnAllEdges(created));
    EXPECT_EQ(created.GetN(), 4);  // three edges had no mid node yet
    // Four corners, the centre and first mid node, then the three just created: nine nodes.
    EXPECT_EQ(m.GetNumNode(), 4 + 2 + 3);
    for (auto h : m.GetEdgeList()) EXPECT_EQ(m.GetEdge(h)->GetNumMidNode(&m), 1);

    const KvMeshNodeHandle list[2] = {n[0], n[1]};
    // This route finds the edge by its search key and replaces its single mid node with the two
    // given.
    m.SetEdgeMidNodeList(e->searchKey, 2, list);
    EXPECT_EQ(e->GetNumMidNode(&m), 2);
}

TEST(MeshGroups, MidNodeCountsOtherThanOneAreRefused) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const KvMeshElem2dHandle t = m.AddElem2d(KVMESH_TRI, n.data());
    KvMeshNodeHandle got;
    EXPECT_EQ(CapturedOutput([&] { got = m.CreateMidNodeOnEdge(m.FindEdge(n[0], n[1]), 2); }),
              "KvHexDominantMesh::CreateMidNodeOnEdge()\n  Currently nMidNode must be 1.\n");
    EXPECT_TRUE(got.IsNull());
    EXPECT_EQ(CapturedOutput([&] { got = m.CreateMidNodeOnElem2d(t, 0); }),
              "KvHexDominantMesh::CreateMidNodeOnElem2d()\n  Currently nMidNode is limited to 1.\n");
    EXPECT_TRUE(got.IsNull());
    // Both refusals must come before a node is created, so only the corners remain.
    EXPECT_EQ(m.GetNumNode(), 3);
}

TEST(MeshGroups, CleanUpAndCollectGarbageGiveTheBlocksBack) {
    // The block count is shared by the whole process, so it is compared with its value at the
    // start and not with zero.
    const int32_t before = KvNPreAllocListItem;
    {
        KvHexDominantMesh m;
        for (int i = 0; i < 300; ++i) m.CreateFaceGroup(-1);
        m.CreateVolume();
        m.CreateConstEdge(-1);
        // A block holds 256 items, so 300 face groups take two, and the volume and the const edge
        // take one each.
        EXPECT_EQ(KvNPreAllocListItem, before + 4);
        m.CleanUp();
        EXPECT_EQ(KvNPreAllocListItem, before + 1);  // the const edges survive
    }
    // The mesh has left its scope, and its destructor has given back the last block.
    EXPECT_EQ(KvNPreAllocListItem, before);
}

}  // namespace

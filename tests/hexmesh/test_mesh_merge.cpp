// Merging one volume mesh into another, and merging coincident nodes.

#include <gtest/gtest.h>

#include <string>

#include "hexmesh/mesh_merge.h"
#include "hexmesh/region_transfer.h"
#include "tests/hexmesh/merge_fixtures.h"

using namespace kvtest;

namespace {

double VolumeWithStore(KvHexDominantMesh& m, KvBulkElem3dStore* bulk) {
    if (bulk) bulk->MoveAllElem3dToMesh(m);
    return TotalVolume(m);
}

int Merge(KvHexDominantMesh& target, KvBulkElem3dStore* targetBulk, KvHexDominantMesh& source,
          KvBulkElem3dStore* sourceBulk, double tolerance) {
    int r = 0;
    CapturedOutput([&] { r = KvMeshMerge(target, targetBulk, source, sourceBulk, tolerance, 2); });
    return r;
}

}  // namespace

// Two unit cubes meshed apart whose meshes match on the shared face become
// one conforming mesh, whether the elements travel in the mesh or as
// records of the stores.
TEST(MeshMerge, TwoCubesMeshedApartBecomeOneMesh) {
    struct Case {
        const char* what;
        bool targetStore;
        bool sourceStore;
    };
    for (const Case& c : {Case{"meshes only", false, false}, Case{"source store", false, true},
                          Case{"both stores", true, true}, Case{"target store", true, false}}) {
        SCOPED_TRACE(c.what);
        KvHexDominantMesh target, source;
        KvBulkElem3dStore targetBulk, sourceBulk;
        AddCube(target, KvVec3());
        AddCube(source, KvVec3(1, 0, 0));
        if (c.targetStore) KvMeshPushAllToBulk(target, &targetBulk);
        if (c.sourceStore) KvMeshPushAllToBulk(source, &sourceBulk);
        KvBulkElem3dStore* tb = c.targetStore ? &targetBulk : nullptr;
        const int exteriorBefore =
            static_cast<int>(FindExteriorKeys(target, tb, 1).size() + FindExteriorKeys(source, &sourceBulk, 1).size());
        EXPECT_EQ(Merge(target, tb, source, c.sourceStore ? &sourceBulk : nullptr, 1e-6), 1);

        EXPECT_EQ(target.GetNumNode(), 12);
        EXPECT_EQ(static_cast<int>(FindExteriorKeys(target, tb, 2).size()), exteriorBefore - 2 * 2);
        EXPECT_EQ(source.GetNumNode() + source.GetNumEdge() + source.GetNumElem2d() + source.GetNumElem3d(), 0);
        EXPECT_TRUE(sourceBulk.IsEmpty());
        EXPECT_NEAR(VolumeWithStore(target, tb), 2.0, 1e-12);
        const std::vector<KvMeshElem2dHandle> shared = FacesOnXOne(target);
        ASSERT_EQ(shared.size(), 2u);
        for (KvMeshElem2dHandle h : shared) EXPECT_EQ(target.GetElem2d(h)->elem3dList.GetN(), 2);
        if (!c.targetStore && !c.sourceStore) ExpectMeshFillsBox(target, KvVec3(2, 1, 1));
    }
}

// The matching box reaches the tolerance below a source node but not above:
// a target node exactly the tolerance below matches, one above does not.
TEST(MeshMerge, MatchingBoxIsHalfOpen) {
    const double tol = 0.25;
    for (double shift : {tol, -tol, 0.5 * tol}) {
        KvHexDominantMesh target, source;
        AddCube(target, KvVec3());
        AddCube(source, KvVec3(1 + shift, 0, 0));
        Merge(target, nullptr, source, nullptr, tol);
        EXPECT_EQ(target.GetNumNode(), shift < 0 ? 16 : 12) << shift;
    }
}

// Pairs are taken nearest first. With the source cube at x = 0.55 and a
// tolerance of 0.6, its face at 0.55 lies within reach of both target faces
// (0 and 1) and takes the nearer, x = 1; its face at 1.55 then finds x = 1
// taken and stays apart. Pairing in the order found would join 0.55 to 0
// and 1.55 to 1.
TEST(MeshMerge, PairsAreTakenNearestFirst) {
    KvHexDominantMesh target, source;
    AddCube(target, KvVec3());
    AddCube(source, KvVec3(0.55, 0, 0));
    Merge(target, nullptr, source, nullptr, 0.6);
    EXPECT_EQ(target.GetNumNode(), 12);
    int atZero = 0, atOne = 0;
    for (KvMeshNodeHandle n = target.FindNextNode(KvMeshNodeHandle()); !n.IsNull(); n = target.FindNextNode(n)) {
        const double x = target.GetNodePosition(n).x;
        atZero += x == 0.0;
        atOne += x == 1.0;
    }
    EXPECT_EQ(atZero, 4);
    EXPECT_EQ(atOne, 4);
}

// Every element and record of the source arrives in an empty target, with
// its volume id; face groups take the target's next ids.
TEST(MeshMerge, EverythingArrivesInAnEmptyTarget) {
    for (bool targetStore : {false, true}) {
        SCOPED_TRACE(targetStore ? "target store" : "target mesh");
        KvHexDominantMesh target, source;
        KvBulkElem3dStore targetBulk, sourceBulk;
        AddTetBlock(source, 2);
        for (KvMeshElem3dHandle h = source.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = source.FindNextElem3d(h))
            source.GetElem3d(h)->volumeId = 3;
        KvMeshFaceGroupItem* bottom = source.CreateFaceGroup(7);
        bottom->payload.SetName("bottom");
        for (KvMeshElem2dHandle h = source.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = source.FindNextElem2d(h))
            if (source.GetElem2dCenter(h).z == 0.0) source.SetElem2dFaceGroupId(h, 7);
        // Half of the elements go into the store first; the grouped faces stay.
        KvArray<KvMeshEdgeHandle> protectedEdge;
        KvArray<KvMeshElem2dHandle> protectedFace;
        KvMeshProtectBoundary(protectedEdge, protectedFace, source);
        KvMeshElem3dHandle h = source.FindNextElem3d(KvMeshElem3dHandle());
        for (int i = 0; i < 24; ++i) {
            const KvMeshElem3dHandle next = source.FindNextElem3d(h);
            sourceBulk.MoveElem3dToBulk(source, h);
            h = next;
        }
        KvBulkElem3dStore* tb = targetStore ? &targetBulk : nullptr;
        Merge(target, tb, source, &sourceBulk, 1e-6);

        EXPECT_EQ(target.GetNumNode(), 27);
        EXPECT_EQ(target.GetNumElem3d() + targetBulk.GetNumElem3d(), 48);
        for (int64_t g = 0; g < targetBulk.GetNumElem3d(); ++g) EXPECT_EQ(targetBulk.GetElem3dKey(g), 3);
        for (KvMeshElem3dHandle e = target.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = target.FindNextElem3d(e))
            EXPECT_EQ(target.GetElem3d(e)->volumeId, 3);
        const KvMeshFaceGroupItem* g = target.FindFaceGroupByName("bottom");
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->payload.id, 0);
        int grouped = 0;
        for (KvMeshElem2dHandle f = target.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = target.FindNextElem2d(f))
            grouped += target.GetElem2dFaceGroupId(f) == 0;
        EXPECT_EQ(grouped, 8);
        // The exterior faces came along as elem2ds.
        KvMeshExteriorFaceFinder f;
        CapturedOutput([&] { f.Make(target, tb, 1); });
        KvMeshElem2dList made;
        f.MakeExteriorElem2d(made, target);
        EXPECT_EQ(made.GetN(), 0);
        EXPECT_NEAR(VolumeWithStore(target, tb), 8.0, 1e-12);
    }
}

// Face groups and const edges are matched by id. A group both meshes have
// keeps the target's record; a source-only group arrives with its name and
// layer settings under the target's next id; the shared face ends in the
// source's group. The source's const edges get ids above the target's
// largest, each with a record named as the source's.
TEST(MeshMerge, GroupsAndConstEdgesAreMatchedById) {
    KvHexDominantMesh target, source;
    AddCube(target, KvVec3());
    AddCube(source, KvVec3(1, 0, 0));
    target.CreateFaceGroup(0)->payload.SetName("tface");
    source.CreateFaceGroup(0)->payload.SetName("sface");
    KvMeshFaceGroupProp& only = source.CreateFaceGroup(5)->payload;
    only.SetName("only");
    only.shellElemFlag = 1;
    only.nLayer = 3;
    only.elemSize = 9.0;
    for (KvMeshElem2dHandle h : FacesOnXOne(target)) target.SetElem2dFaceGroupId(h, 0);
    for (KvMeshElem2dHandle h : FacesOnXOne(source)) source.SetElem2dFaceGroupId(h, 5);
    KvMeshElem2dHandle sourceZero;
    for (KvMeshElem2dHandle h = source.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull() && sourceZero.IsNull();
         h = source.FindNextElem2d(h))
        if (source.GetElem2dCenter(h).x == 2.0) sourceZero = h;
    source.SetElem2dFaceGroupId(sourceZero, 0);
    const KvVec3 sourceZeroCenter = source.GetElem2dCenter(sourceZero);

    target.CreateConstEdge(2)->payload.name.Set("tce");
    source.CreateConstEdge(2)->payload.name.Set("sce");
    source.CreateConstEdge(4)->payload.name.Set("s4");
    const KvMeshEdgeHandle targetEdge = target.FindNextEdge(KvMeshEdgeHandle());
    target.SetEdgeConstEdgeId(targetEdge, 2);
    const KvVec3 targetEdgeCenter = target.GetEdgeCenter(targetEdge);
    KvVec3 sourceEdgeCenter[2];
    KvMeshEdgeHandle e = source.FindNextEdge(KvMeshEdgeHandle());
    for (int i = 0; i < 2; ++i, e = source.FindNextEdge(e)) {
        while (source.GetEdgeCenter(e).x == 1.0) e = source.FindNextEdge(e);
        source.SetEdgeConstEdgeId(e, i == 0 ? 2 : 4);
        sourceEdgeCenter[i] = source.GetEdgeCenter(e);
    }

    Merge(target, nullptr, source, nullptr, 1e-6);
    auto faceNear = [&](const KvVec3& p) {
        for (KvMeshElem2dHandle h = target.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = target.FindNextElem2d(h))
            if ((target.GetElem2dCenter(h) - p).Length() < 1e-12) return h;
        return KvMeshElem2dHandle();
    };
    auto edgeNear = [&](const KvVec3& p) {
        for (KvMeshEdgeHandle h = target.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = target.FindNextEdge(h))
            if ((target.GetEdgeCenter(h) - p).Length() < 1e-12) return h;
        return KvMeshEdgeHandle();
    };
    auto constEdgeName = [&](int32_t id) {
        const KvMeshConstEdgeItem* r = target.constEdgeIdTable.FindElement(static_cast<uint32_t>(id));
        return r ? std::string(r->payload.name.GetText()) : std::string("(none)");
    };

    EXPECT_EQ(target.GetNumFaceGroup(), 2);
    EXPECT_STREQ(target.FindFaceGroup(0)->payload.name.GetText(), "tface");
    const KvMeshFaceGroupProp* made = target.GetFaceGroupProp(target.FindFaceGroupByName("only"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->id, 1);
    EXPECT_EQ(made->shellElemFlag, 1);
    EXPECT_EQ(made->nLayer, 3);
    EXPECT_EQ(made->elemSize, 0.0);
    for (KvMeshElem2dHandle h : FacesOnXOne(target)) EXPECT_EQ(target.GetElem2dFaceGroupId(h), 1);
    EXPECT_EQ(target.GetElem2dFaceGroupId(faceNear(sourceZeroCenter)), 0);

    EXPECT_EQ(target.GetEdgeConstEdgeId(edgeNear(targetEdgeCenter)), 2);
    EXPECT_EQ(constEdgeName(2), "tce");
    const int32_t id2 = target.GetEdgeConstEdgeId(edgeNear(sourceEdgeCenter[0]));
    const int32_t id4 = target.GetEdgeConstEdgeId(edgeNear(sourceEdgeCenter[1]));
    EXPECT_GT(id2, 2);
    EXPECT_GT(id4, 2);
    EXPECT_NE(id2, id4);
    EXPECT_EQ(constEdgeName(id2), "sce");
    EXPECT_EQ(constEdgeName(id4), "s4");
    // The source's const-edge records stay with it.
    EXPECT_NE(source.constEdgeIdTable.FindElement(2), nullptr);
}

// Mid nodes of source edges arrive on the target's edge mapped to target
// nodes (a matched node is the target's own, a null stays null), replacing
// what the target edge had.
TEST(MeshMerge, EdgeMidNodesArriveMapped) {
    KvHexDominantMesh target, source;
    const std::vector<KvMeshNodeHandle> t = AddCube(target, KvVec3());
    const std::vector<KvMeshNodeHandle> s = AddCube(source, KvVec3(1, 0, 0));
    auto at = [](const std::vector<KvMeshNodeHandle>& n, int i, int j, int k) { return n[i + 2 * (j + 2 * k)]; };
    const KvMeshEdge* targetShared = target.GetEdge(target.FindEdge(at(t, 1, 0, 0), at(t, 1, 1, 0)));
    ASSERT_NE(targetShared, nullptr);
    targetShared->AddMidNode(&target, at(t, 0, 0, 0));
    const KvMeshEdge* sourceShared = source.GetEdge(source.FindEdge(at(s, 0, 0, 0), at(s, 0, 1, 0)));
    const KvMeshEdge* sourceFar = source.GetEdge(source.FindEdge(at(s, 1, 0, 0), at(s, 1, 1, 0)));
    ASSERT_NE(sourceShared, nullptr);
    ASSERT_NE(sourceFar, nullptr);
    sourceShared->AddMidNode(&source, at(s, 1, 0, 1));
    sourceShared->AddMidNode(&source, KvMeshNodeHandle());
    sourceFar->AddMidNode(&source, at(s, 0, 0, 1));

    Merge(target, nullptr, source, nullptr, 1e-6);
    auto nodeAt = [&](const KvVec3& p) {
        for (KvMeshNodeHandle h = target.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = target.FindNextNode(h))
            if ((target.GetNodePosition(h) - p).Length() < 1e-12) return h;
        return KvMeshNodeHandle();
    };
    const KvMeshEdge* shared = target.GetEdge(target.FindEdge(at(t, 1, 0, 0), at(t, 1, 1, 0)));
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(shared->GetNumMidNode(&target), 2);
    EXPECT_EQ(shared->GetMidNode(&target, 0), nodeAt(KvVec3(2, 0, 1)));
    EXPECT_FALSE(shared->GetMidNode(&target, 0).IsNull());
    EXPECT_TRUE(shared->GetMidNode(&target, 1).IsNull());
    const KvMeshEdge* far = target.GetEdge(target.FindEdge(nodeAt(KvVec3(2, 0, 0)), nodeAt(KvVec3(2, 1, 0))));
    ASSERT_NE(far, nullptr);
    ASSERT_EQ(far->GetNumMidNode(&target), 1);
    EXPECT_EQ(far->GetMidNode(&target, 0), at(t, 1, 0, 1));
}

// ---- Merging coincident nodes ---------------------------------------------------------

namespace {

int MergeNodes(KvHexDominantMesh& m, double t, KvBulkElem3dStore* bulk, std::string* out = nullptr) {
    int r = -1;
    const std::string printed = CapturedOutput([&] { r = m.MergeNodeWithinTolerance(&t, bulk); });
    if (out) *out = printed;
    return r;
}

}  // namespace

// Two nodes: in a box of the tolerance around each, upper bounds excluded;
// the node with the smaller key survives.
TEST(MergeNodeWithinTolerance, PairsOfNodes) {
    struct Case {
        const char* what;
        double gap;        // in tolerances, along x
        double tolerance;
        bool smallerKeyFirst;  // the node at x = 0 has the smaller key
        int result;
    };
    const Case cases[] = {
        {"half a tolerance apart", 0.5, 1.0, true, 1},
        {"exactly the tolerance, smaller key below", 1.0, 1.0, true, 1},
        {"exactly the tolerance, smaller key above", 1.0, 1.0, false, 0},
        {"beyond the tolerance", 1.5, 1.0, true, 0},
        {"tolerance 0", 0.0, 0.0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KvHexDominantMesh m;
        const KvVec3 low(0, 0, 0), high(c.gap * c.tolerance, 0, 0);
        const KvMeshNodeHandle first = m.AddNode(c.smallerKeyFirst ? low : high);
        m.AddNode(c.smallerKeyFirst ? high : low);
        EXPECT_EQ(MergeNodes(m, c.tolerance, nullptr), c.result);
        EXPECT_EQ(m.GetNumNode(), 2 - c.result);
        EXPECT_TRUE(m.nodeStore.IsLive(first));
    }
}

// Keys 5, 4 and 3 on a line, visited in that order, 0.9 t apart: 5 goes to
// 4, then 4 to 3; every element and the store's record ends on key 3.
TEST(MergeNodeWithinTolerance, ChainsEndOnTheSmallestKey) {
    KvHexDominantMesh m;
    // Slots freed in order 0, 1, 2 are taken again from the last: the nodes
    // made next (keys 3, 4, 5) sit in slots 2, 1, 0.
    KvMeshNodeHandle filler[3];
    for (KvMeshNodeHandle& h : filler) h = m.AddNode(KvVec3(-100, 0, 0));
    for (KvMeshNodeHandle h : filler) m.DeleteNode(h);
    const double t = 1.0;
    KvMeshNodeHandle line[3];
    for (int i = 0; i < 3; ++i) line[i] = m.AddNode(KvVec3(0.9 * t * (2 - i), 0, 0));
    ASSERT_EQ(NodeKey(m, line[0]), 3u);
    ASSERT_EQ(NodeKey(m, line[2]), 5u);
    ASSERT_LT(line[2], line[0]);
    KvBulkElem3dStore bulk;
    for (int i = 0; i < 3; ++i) {
        const double x = 10.0 + 20.0 * i;
        const auto far = AddNodes(m, {{x, 0, 0}, {x, 10, 0}, {x, 0, 10}});
        PlacePositiveTet(m, i == 2 ? &bulk : nullptr, line[i], far[0], far[1], far[2]);
    }
    EXPECT_EQ(MergeNodes(m, t, &bulk), 1);
    EXPECT_EQ(m.GetNumNode(), 1 + 9);
    EXPECT_NE(m.GetNode(line[0]), nullptr);
    for (KvMeshElem3dHandle h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h)) {
        KvMeshNodeHandle c[4];
        m.GetElem3d(h)->GetNodeList(c);
        EXPECT_NE(std::find(c, c + 4, line[0]), c + 4);
    }
    EXPECT_EQ(m.GetNumElem3d(), 2);
    uint32_t key[4];
    ASSERT_TRUE(bulk.GetTetNodeKey(key, 0));
    EXPECT_NE(std::find(key, key + 4, 3u), key + 4);
}

// Two tet blocks touching along a face with duplicated nodes become one
// conforming mesh: the touching triangles are one face with two elements,
// carrying the face group written last.
TEST(MergeNodeWithinTolerance, TouchingBlocksBecomeOneMesh) {
    KvHexDominantMesh m;
    AddCube(m, KvVec3());
    const int32_t firstFaces = m.GetNumElem2d();
    AddCube(m, KvVec3(1, 0, 0));
    int index = 0;
    for (KvMeshElem2dHandle h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h), ++index)
        if (m.IsBoundaryElem2d(h)) m.SetElem2dFaceGroupId(h, index < firstFaces ? 0 : 1);
    const int nodes = m.GetNumNode(), edges = m.GetNumEdge(), faces = m.GetNumElem2d();

    EXPECT_EQ(MergeNodes(m, 1e-6, nullptr), 1);
    EXPECT_EQ(m.GetNumNode(), nodes - 4);
    EXPECT_EQ(m.GetNumEdge(), edges - 5);
    EXPECT_EQ(m.GetNumElem2d(), faces - 2);
    EXPECT_EQ(m.GetNumElem3d(), 12);
    const std::vector<KvMeshElem2dHandle> shared = FacesOnXOne(m);
    ASSERT_EQ(shared.size(), 2u);
    for (KvMeshElem2dHandle h : shared) {
        EXPECT_EQ(m.GetElem2d(h)->elem3dList.GetN(), 2);
        EXPECT_EQ(m.GetElem2dFaceGroupId(h), 1);
    }
    EXPECT_NEAR(TotalVolume(m), 2.0, 1e-12);
    ExpectMeshFillsBox(m, KvVec3(2, 1, 1));
}

// An element whose nodes merge into each other is not rebuilt: it and the
// faces and edge it alone used go, with one counted message.
TEST(MergeNodeWithinTolerance, CollapsedItemsAreSkipped) {
    KvHexDominantMesh m;
    const auto n = AddNodes(m, {{0, 0, 0}, {0.1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}});
    AddPositiveTet(m, n[0], n[1], n[2], n[3]);
    AddPositiveTet(m, n[0], n[2], n[3], n[4]);
    std::string out;
    EXPECT_EQ(MergeNodes(m, 0.2, nullptr, &out), 1);
    EXPECT_EQ(out, "  4 collapsed items skipped.\n");
    EXPECT_EQ(m.GetNumElem3d(), 1);
    EXPECT_EQ(m.GetNumElem2d(), 4);
    EXPECT_EQ(m.GetNumEdge(), 6);
    EXPECT_EQ(m.GetNumNode(), 4);
    EXPECT_FALSE(m.nodeStore.IsLive(n[1]));
}

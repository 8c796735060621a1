#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "hexmesh/node_stamps.h"
#include "meshopt/local_transformation.h"
#include "meshopt/save_list.h"
#include "tests/hexmesh/mesh_invariants.h"
#include "tests/meshopt/smoothing_fixtures.h"

namespace {

using Tuple = std::vector<uint32_t>;

using kvtest::ElementSet;

// Const-edge ids by edge ends and face-group ids by face corners.
std::map<Tuple, int32_t> Ids(const KvHexDominantMesh& m) {
    std::map<Tuple, int32_t> out;
    for (KvMeshEdgeHandle h = m.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = m.FindNextEdge(h)) {
        const KvMeshEdge* e = m.GetEdge(h);
        Tuple t = {m.GetNode(e->node[0])->searchKey, m.GetNode(e->node[1])->searchKey};
        std::sort(t.begin(), t.end());
        out[t] = e->constEdgeId;
    }
    for (KvMeshElem2dHandle h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h)) {
        KvMeshNodeHandle c[4];
        const int n = m.GetElem2d(h)->GetNodeList(c);
        Tuple t;
        for (int k = 0; k < n; ++k) t.push_back(m.GetNode(c[k])->searchKey);
        std::sort(t.begin(), t.end());
        t.push_back(0xffffffffu);  // faces apart from edges
        out[t] = m.GetElem2d(h)->faceGroupId;
    }
    return out;
}

// A square in z = 0 cut along e0-e1, with three tets fanning over the edge
// from wing w0 to wing w1 through two nodes above.
struct QuadFan {
    KvMeshNodeHandle e0, e1, w0, w1, a, b;
    KvMeshEdgeHandle edge;
};

QuadFan AddQuadFan(KvHexDominantMesh& m) {
    QuadFan f;
    f.e0 = m.AddNode(KvVec3(0, 0, 0));
    f.w0 = m.AddNode(KvVec3(1, 0, 0));
    f.e1 = m.AddNode(KvVec3(1, 1, 0));
    f.w1 = m.AddNode(KvVec3(0, 1, 0));
    f.a = m.AddNode(KvVec3(0.8, 0.3, 0.7));
    f.b = m.AddNode(KvVec3(0.3, 0.8, 0.7));
    EXPECT_FALSE(kvtest::AddPositiveTet(m, f.e0, f.e1, f.w0, f.a).IsNull());
    EXPECT_FALSE(kvtest::AddPositiveTet(m, f.e0, f.e1, f.a, f.b).IsNull());
    EXPECT_FALSE(kvtest::AddPositiveTet(m, f.e0, f.e1, f.b, f.w1).IsNull());
    m.FindEdgeByNodes(f.edge, f.e0, f.e1);
    return f;
}

TEST(BoundaryEdgeSwap, PlanarQuadWithThreeTetsSwapsToTheOtherDiagonal) {
    KvHexDominantMesh m;
    const QuadFan f = AddQuadFan(m);
    const double volume = kvtest::TotalTetVolume(m);
    const int nodes = m.GetNumNode();
    KvMeshLocalTransformation ltfm;
    KvMeshElem2dHandle newTri[2], oldTri[2];
    KvMeshElem3dList newTet, oldTet;
    ASSERT_EQ(ltfm.TetAdvancedSwapBoundaryEdge(&m, newTri, oldTri, newTet, oldTet, f.edge, 0.001, KVMESH_RADIUSRATIO,
                                               1e30, nullptr, 0),
              1);
    EXPECT_EQ(oldTet.GetN(), 3);
    for (KvMeshElem3dHandle t : oldTet) EXPECT_TRUE(m.IsElem3dFrozen(t));
    for (KvMeshElem3dHandle t : newTet) EXPECT_FALSE(m.IsElem3dFrozen(t));
    for (KvMeshElem3dHandle t : oldTet) m.DeleteFrozenElem3d(t);
    KvMeshEdgeHandle g;
    EXPECT_FALSE(m.FindEdgeByNodes(g, f.e0, f.e1));
    ASSERT_TRUE(m.FindEdgeByNodes(g, f.w0, f.w1));
    EXPECT_EQ(m.IsBoundaryEdge(g), 1);
    EXPECT_FALSE(newTri[0].IsNull());
    EXPECT_FALSE(newTri[1].IsNull());
    EXPECT_NEAR(kvtest::TotalTetVolume(m), volume, 1e-12);
    EXPECT_GT(kvtest::MinTetVolume(m), 0.0);
    EXPECT_EQ(m.GetNumNode(), nodes);  // the split node did not stay behind
    EXPECT_TRUE(kvtest::CheckMeshInvariants(m).empty());
}

TEST(BoundaryEdgeSwap, RefusalsLeaveTheMeshAsItWas) {
    struct Case {
        const char* name;
        std::function<void(KvHexDominantMesh&, QuadFan&)> setUp;
        int measure;
        double threshold;
        const char* message;
    };
    const Case cases[] = {
        {"const edge", [](KvHexDominantMesh& m, QuadFan& f) { m.SetEdgeConstEdgeId(f.edge, 4); },
         KVMESH_RADIUSRATIO, 1e30, "Const-edge loss\n"},
        {"exterior-edge measure", [](KvHexDominantMesh&, QuadFan&) {}, KVMESH_NUMEXTEDGE, 1e30, ""},
        {"no wing passes the quality test", [](KvHexDominantMesh&, QuadFan&) {}, KVMESH_RADIUSRATIO, 1.0,
         "Quality Check\n"},
    };
    for (const Case& c : cases) {
        KvHexDominantMesh m;
        QuadFan f = AddQuadFan(m);
        c.setUp(m, f);
        const auto elements = ElementSet(m);
        const auto ids = Ids(m);
        const int nodes = m.GetNumNode();
        KvMeshLocalTransformation ltfm;
        KvMeshElem2dHandle newTri[2], oldTri[2];
        KvMeshElem3dList newTet, oldTet;
        const std::string out = kvtest::CapturedOutput([&] {
            EXPECT_EQ(ltfm.TetAdvancedSwapBoundaryEdge(&m, newTri, oldTri, newTet, oldTet, f.edge, 0.001, c.measure,
                                                       c.threshold, nullptr, 1),
                      0)
                << c.name;
        });
        EXPECT_NE(out.find(c.message), std::string::npos) << c.name << ": " << out;
        EXPECT_EQ(ElementSet(m), elements) << c.name;
        EXPECT_EQ(Ids(m), ids) << c.name;
        EXPECT_EQ(m.GetNumNode(), nodes) << c.name;
        EXPECT_TRUE(kvtest::CheckMeshInvariants(m).empty()) << c.name;
    }
}

// A swap that moves the surface beyond the volume tolerance is refused
// however it reshapes the boundary triangles; an unbounded tolerance lets it
// through.
TEST(BoundaryEdgeSwap, VolumeRuleKeepsTheSurface) {
    // Lift the first wing: the swap changes the enclosed volume.
    for (double c : {0.0, 1e32}) {
        SCOPED_TRACE(c);
        KvHexDominantMesh m;
        const QuadFan f = AddQuadFan(m);
        m.SetNodePosition(f.w0, KvVec3(1, 0, -0.3));
        KvMeshLocalTransformation ltfm;
        KvMeshElem2dHandle newTri[2], oldTri[2];
        KvMeshElem3dList newTet, oldTet;
        const auto elements = ElementSet(m);
        const auto ids = Ids(m);
        int r = -1;
        const std::string out = kvtest::CapturedOutput([&] {
            r = ltfm.TetAdvancedSwapBoundaryEdge(&m, newTri, oldTri, newTet, oldTet, f.edge, c, KVMESH_RADIUSRATIO,
                                                 1e30, nullptr, 1);
        });
        if (c > 1.0) {
            EXPECT_EQ(r, 1);
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_NE(out.find("Excess volume change"), std::string::npos) << out;
            EXPECT_EQ(ElementSet(m), elements);
            EXPECT_EQ(Ids(m), ids);
        }
        EXPECT_TRUE(kvtest::CheckMeshInvariants(m).empty());
    }
}

// While the passes' stamps are live, a swap refused by its quality test is
// not worked out again for the next target while nothing near the edge has
// changed. A move of a wing or of an end, or a target asking less of the
// new tets, must have it tried again, as it is without the record: the
// result and the items made (a split tried and undone takes keys) match.
TEST(BoundaryEdgeSwap, KeptRefusalIsTriedAgainAfterAnEditNearTheEdge) {
    struct EditCase {
        const char* name;
        std::function<void(KvHexDominantMesh&, const QuadFan&)> edit;
        double threshold;  // of the second target
    };
    // A wing on the edge's centre, or an end moved so that the centre lies
    // on a wing: that wing's merge is then taken as it is.
    const EditCase cases[] = {
        {"wing moved onto the centre", [](auto& m, const QuadFan& f) { m.SetNodePosition(f.w0, KvVec3(0.5, 0.5, 0)); },
         1.0},
        {"end moved", [](auto& m, const QuadFan& f) { m.SetNodePosition(f.e0, KvVec3(1, -1, 0)); }, 1.0},
        {"threshold above the refusing ratio", [](auto&, const QuadFan&) {}, 1e30},
    };
    struct Outcome {
        int first, again, afterEdit;
        uint32_t keys[4];
    };
    auto run = [](const EditCase& c, bool stamped) {
        KvHexDominantMesh m;
        const QuadFan f = AddQuadFan(m);
        KvMeshNodeStamps stamps(&m);
        if (stamped) kvMeshNodeStamps = &stamps;
        KvMeshLocalTransformation ltfm;
        KvMeshElem3dList newTet, oldTet;
        KvMeshImproveArgs a;
        a.mesh = &m;
        a.newTet = &newTet;
        a.oldTet = &oldTet;
        a.measure = KVMESH_RADIUSRATIO;
        a.cb = 0.001;
        a.t = 1.0;
        Outcome out{};
        out.first = ltfm.AdvancedSwapBoundaryEdgeOfTarget(a, f.edge);
        out.again = ltfm.AdvancedSwapBoundaryEdgeOfTarget(a, f.edge);
        c.edit(m, f);
        a.t = c.threshold;
        out.afterEdit = ltfm.AdvancedSwapBoundaryEdgeOfTarget(a, f.edge);
        const uint32_t keys[4] = {m.nodeKeyCounter, m.edgeKeyCounter, m.elem2dKeyCounter, m.elem3dKeyCounter};
        std::copy(keys, keys + 4, out.keys);
        kvMeshNodeStamps = nullptr;
        return out;
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome fresh = run(c, false), kept = run(c, true);
        EXPECT_EQ(fresh.first, 0);
        EXPECT_EQ(kept.first, 0);
        EXPECT_EQ(kept.again, 0);
        EXPECT_EQ(kept.afterEdit, fresh.afterEdit);
        EXPECT_TRUE(std::equal(kept.keys, kept.keys + 4, fresh.keys));
        // The edit must matter: the swap goes past its quality test.
        const Outcome unedited = run({"", [](auto&, const QuadFan&) {}, 1.0}, false);
        EXPECT_FALSE(std::equal(fresh.keys, fresh.keys + 4, unedited.keys)) << "the edit changed nothing";
    }
}

TEST(NodeMergeVolumeChange, RelativeChangeAndFlatNeighbourhoods) {
    KvHexDominantMesh m;
    const QuadFan f = AddQuadFan(m);
    KvMeshLocalTransformation ltfm;
    int removed = -1;
    KvMeshEdgeHandle ea;
    ASSERT_TRUE(m.FindEdgeByNodes(ea, f.a, f.b));
    const KvVec3 pa = m.GetNodePosition(f.a);
    // Merging a into b: the tets on edge a-b vanish, the rest keeps its volume
    // only when b lies where a was; here it does not.
    const double g = ltfm.GetNodeMergeVolumeChange(&m, removed, ea, f.a);
    EXPECT_GT(g, 0.0);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(kvtest::BitsOf(m.GetNodePosition(f.a)), kvtest::BitsOf(m.GetNodePosition(f.b)));
    m.SetNodePosition(f.a, pa);
    // Not an end of the edge: 1 and nothing moves.
    EXPECT_EQ(ltfm.GetNodeMergeVolumeChange(&m, removed, ea, f.e0), 1.0);
}

TEST(CollapseEdgeToNode, PrismOnTheEdgeIsRefusedWithTheMeshUnchanged) {
    KvHexDominantMesh m;
    const KvMeshNodeHandle n[7] = {m.AddNode(KvVec3(0, 0, 0)), m.AddNode(KvVec3(1, 0, 0)), m.AddNode(KvVec3(0, 1, 0)),
                                   m.AddNode(KvVec3(0, 0, 1)), m.AddNode(KvVec3(1, 0, 1)), m.AddNode(KvVec3(0, 1, 1)),
                                   m.AddNode(KvVec3(0.3, 0.3, -1))};
    ASSERT_FALSE(m.AddElem3d(KVMESH_PRISM, n).IsNull());
    ASSERT_FALSE(kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[6]).IsNull());
    KvMeshEdgeHandle e;
    ASSERT_TRUE(m.FindEdgeByNodes(e, n[0], n[1]));
    const auto elements = ElementSet(m);
    const auto ids = Ids(m);
    KvMeshLocalTransformation ltfm;
    KvMeshElem3dList newTet, oldTet;
    KvMeshEdgeIdSaveList edgeSave;
    KvMeshFaceIdSaveList faceSave;
    EXPECT_EQ(ltfm.CollapseEdgeToNode(&m, newTet, oldTet, edgeSave, faceSave, e, n[0]), 0);
    EXPECT_EQ(newTet.GetN(), 0);
    EXPECT_EQ(oldTet.GetN(), 0);
    EXPECT_EQ(ElementSet(m), elements);
    EXPECT_EQ(Ids(m), ids);
    EXPECT_TRUE(kvtest::CheckMeshInvariants(m).empty());
    // The node must be an end of the edge.
    EXPECT_EQ(ltfm.CollapseEdgeToNode(&m, newTet, oldTet, edgeSave, faceSave, e, n[6]), 0);
}

TEST(CollapseEdgeToNode, CarriesIdsAndRollsBackWithTheSaveLists) {
    KvHexDominantMesh m;
    const auto node = kvtest::AddTetBlock(m, 2);
    auto at = [&](int i, int j, int k) { return node[static_cast<size_t>(i + 3 * (j + 3 * k))]; };
    // The node going away sits on the bottom face, on a const-edge chain
    // along y = 1, amid face groups.
    const KvMeshNodeHandle going = at(1, 1, 0), staying = at(2, 1, 0);
    for (KvMeshElem2dHandle f : m.GetNode(going)->elem2dList)
        if (m.GetElem2d(f)->elem3dList.GetN() == 1) m.SetElem2dFaceGroupId(f, m.GetElem2d(f)->searchKey % 3);
    KvMeshEdgeHandle g;
    ASSERT_TRUE(m.FindEdgeByNodes(g, at(0, 1, 0), going));
    m.SetEdgeConstEdgeId(g, 7);
    KvMeshEdgeHandle e;
    ASSERT_TRUE(m.FindEdgeByNodes(e, going, staying));
    m.SetEdgeConstEdgeId(e, 7);

    const auto elements = ElementSet(m);
    const auto ids = Ids(m);
    KvMeshLocalTransformation ltfm;
    KvMeshElem3dList newTet, oldTet;
    KvMeshEdgeIdSaveList edgeSave;
    KvMeshFaceIdSaveList faceSave;
    ASSERT_EQ(ltfm.CollapseEdgeToNode(&m, newTet, oldTet, edgeSave, faceSave, e, going), 1);
    EXPECT_TRUE(m.GetNode(going)->elem3dList.GetN() == 0);
    // The const edge now runs from (0, 1, 0) to the staying node.
    KvMeshEdgeHandle carried;
    ASSERT_TRUE(m.FindEdgeByNodes(carried, at(0, 1, 0), staying));
    EXPECT_EQ(m.GetEdge(carried)->constEdgeId, 7);
    EXPECT_GT(edgeSave.GetN() + faceSave.GetN(), 0);

    KvMeshRestoreSavedId(&m, edgeSave.GetN(), edgeSave.GetArray(), faceSave.GetN(), faceSave.GetArray());
    KvMeshUndoTetReplacement(&m, newTet.GetN(), newTet.GetArray(), oldTet.GetN(), oldTet.GetArray());
    EXPECT_EQ(ElementSet(m), elements);
    EXPECT_EQ(Ids(m), ids);
    EXPECT_TRUE(kvtest::CheckMeshInvariants(m).empty());
}

}  // namespace

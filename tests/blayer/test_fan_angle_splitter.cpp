#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "blayer/fan_angle_splitter.h"

namespace {

const double kOpposing = 2.617993877991494;  // 150 degrees
const double kFan = 2.9670597283903604;      // 170 degrees

KvVec3 Deg(double d) { return KvVec3(std::cos(d * M_PI / 180.0), std::sin(d * M_PI / 180.0), 0); }

// A fan of face elements round the node n at the origin that folds back on
// itself: face P (normal +z) and face D (normal -z) share only n, and the
// two fans between them each sweep a half turn, one over the top (+z), one
// underneath. Groups: fan over the top 1, fan underneath 2, P 3, D 4.
struct FoldedFan {
    KvHexDominantMesh mesh;
    KvMeshNodeHandle n;
    FoldedFan() {
        n = mesh.AddNode(KvVec3());
        const KvVec3 a = Deg(20), x(1, 0, 0), z(0, 0, 1);
        std::vector<KvMeshNodeHandle> over, under;
        for (int k = 0; k <= 6; ++k) {
            const double psi = k * M_PI / 6.0;
            over.push_back(mesh.AddNode(a * std::cos(psi) + z * std::sin(psi)));
            under.push_back(k == 6 ? KvMeshNodeHandle() : mesh.AddNode(-x * std::cos(psi) - z * std::sin(psi)));
        }
        const KvMeshNodeHandle p0 = mesh.AddNode(x);
        under[6] = p0;
        auto tri = [&](KvMeshNodeHandle b, KvMeshNodeHandle c, int32_t group) {
            const KvMeshNodeHandle t[3] = {n, b, c};
            const KvMeshElem2dHandle f = mesh.AddElem2d(KVMESH_TRI, t);
            EXPECT_FALSE(f.IsNull());
            mesh.SetElem2dFaceGroupId(f, group);
        };
        tri(p0, over[0], 3);
        for (int k = 0; k < 6; ++k) tri(over[k], over[k + 1], 1);
        tri(over[6], under[0], 4);
        for (int k = 0; k < 6; ++k) tri(under[k], under[k + 1], 2);
    }
};

// The mesh as sets: faces by sorted corner keys with their groups, edges by
// their keys with const-edge ids, node positions and states.
struct Snapshot {
    std::set<std::tuple<std::vector<uint32_t>, int32_t>> faces;
    std::set<std::tuple<uint32_t, uint32_t, int32_t>> edges;
    std::set<std::tuple<uint32_t, double, double, double, int>> nodes;
    explicit Snapshot(const KvHexDominantMesh& m) {
        for (KvMeshElem2dHandle f = m.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = m.FindNextElem2d(f)) {
            KvMeshNodeHandle c[4];
            const int k = m.GetElem2d(f)->GetNodeList(c);
            std::vector<uint32_t> key;
            for (int i = 0; i < k; ++i) key.push_back(m.GetNode(c[i])->searchKey);
            std::sort(key.begin(), key.end());
            faces.insert({key, m.GetElem2dFaceGroupId(f)});
        }
        for (KvMeshEdgeHandle e = m.FindNextEdge(KvMeshEdgeHandle()); !e.IsNull(); e = m.FindNextEdge(e)) {
            const KvMeshEdge* r = m.GetEdge(e);
            const uint32_t a = m.GetNode(r->node[0])->searchKey, b = m.GetNode(r->node[1])->searchKey;
            edges.insert({std::min(a, b), std::max(a, b), r->constEdgeId});
        }
        for (KvMeshNodeHandle h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h)) {
            const KvMeshNode* r = m.GetNode(h);
            nodes.insert({r->searchKey, r->pos.x, r->pos.y, r->pos.z, r->state});
        }
    }
    bool operator==(const Snapshot& o) const { return faces == o.faces && edges == o.edges && nodes == o.nodes; }
};

TEST(EdgeSegmentChain, OpenChainsStartAtTheirSmallestEnd) {
    const KvMeshNodeHandle n[5] = {KvMeshNodeHandle(1), KvMeshNodeHandle(2), KvMeshNodeHandle(3), KvMeshNodeHandle(4),
                                   KvMeshNodeHandle(5)};
    auto seg = [](KvMeshNodeHandle a, KvMeshNodeHandle b) { return KvEdgeSegment{{a, b}, KvMeshEdgeHandle()}; };
    struct Case {
        std::vector<KvEdgeSegment> segs;
        bool ok;
        std::vector<KvMeshNodeHandle> order;
    };
    const Case cases[] = {
        {{seg(n[2], n[3]), seg(n[1], n[2]), seg(n[4], n[3])}, true, {n[1], n[2], n[3], n[4]}},
        {{seg(n[0], n[1]), seg(n[1], n[2]), seg(n[2], n[0])}, false, {}},                   // closed
        {{seg(n[0], n[1]), seg(n[1], n[2]), seg(n[1], n[3])}, false, {}},                   // branching
        {{seg(n[0], n[1]), seg(n[3], n[4])}, false, {}},                                   // two pieces
    };
    for (const Case& c : cases) {
        KvEdgeSegmentChain chain;
        EXPECT_EQ(chain.Make(static_cast<int>(c.segs.size()), c.segs.data()) == KVOK, c.ok);
        if (!c.ok) continue;
        ASSERT_EQ(chain.node.GetN(), static_cast<int64_t>(c.order.size()));
        for (size_t i = 0; i < c.order.size(); ++i) EXPECT_EQ(chain.node[static_cast<int64_t>(i)], c.order[i]);
    }
}

TEST(FanAngleSplitter, FoldedFanIsACornerAndPlainFoldsAreNot) {
    FoldedFan fan;
    KvFanAngleNodeSplitter splitter;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(splitter.IsFanAngleCorner(fan.mesh, fan.n, kOpposing, kFan));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Detected Impossible Case!\n"), std::string::npos);
    EXPECT_NE(out.find("Opposing angle: 180.0"), std::string::npos);
    // Sweeps of 180 degrees are not enough for a threshold above them.
    EXPECT_FALSE(splitter.IsFanAngleCorner(fan.mesh, fan.n, kOpposing, 3.2));
    EXPECT_DOUBLE_EQ(splitter.GetMinWallNormalCos(fan.mesh, fan.n), -1.0);

    // Two faces folded sharply over a shared edge are no corner.
    KvHexDominantMesh fold;
    const KvMeshNodeHandle e0 = fold.AddNode(KvVec3(0, 0, 0)), e1 = fold.AddNode(KvVec3(0, 1, 0));
    const KvMeshNodeHandle a = fold.AddNode(KvVec3(-1, 0.5, 0)), b = fold.AddNode(KvVec3(-1, 0.5, 0.05));
    const KvMeshNodeHandle ta[3] = {e0, e1, a}, tb[3] = {e1, e0, b};
    fold.AddElem2d(KVMESH_TRI, ta);
    fold.AddElem2d(KVMESH_TRI, tb);
    EXPECT_FALSE(splitter.IsFanAngleCorner(fold, e0, kOpposing, kFan));
}

TEST(FanAngleSplitter, KeptSplitFixesBothNodesJoinsThemByANewConstEdgeAndFillsTheCrack) {
    FoldedFan fan;
    const int nNode = fan.mesh.GetNumNode(), nFace = fan.mesh.GetNumElem2d();
    KvFanAngleNodeSplitter splitter;
    testing::internal::CaptureStdout();
    EXPECT_EQ(splitter.SplitFanAngleNodeAll(fan.mesh, kOpposing, kFan), 1);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(fan.mesh.GetNumNode(), nNode + 1);
    EXPECT_EQ(fan.mesh.GetNumElem2d(), nFace + 2);
    const KvMeshNodeHandle c = splitter.newNode;
    ASSERT_FALSE(c.IsNull());
    EXPECT_TRUE(fan.mesh.GetNode(fan.n)->state & KVMESH_NODE_CONST_VERTEX);
    EXPECT_TRUE(fan.mesh.GetNode(c)->state & KVMESH_NODE_CONST_VERTEX);
    const KvMeshEdgeHandle joint = fan.mesh.FindEdge(fan.n, c);
    ASSERT_FALSE(joint.IsNull());
    EXPECT_GE(fan.mesh.GetEdgeConstEdgeId(joint), 0);
    // Each node now sees one side only: no two of its faces oppose.
    EXPECT_GT(splitter.GetMinWallNormalCos(fan.mesh, fan.n), -1.0 + 1e-6);
    EXPECT_GT(splitter.GetMinWallNormalCos(fan.mesh, c), -1.0 + 1e-6);
    EXPECT_GT((fan.mesh.GetNodePosition(c) - fan.mesh.GetNodePosition(fan.n)).Length(), 0.1);
    // Both gap triangles belong to a group of the fan.
    for (int k = 0; k < 2; ++k) {
        const KvMeshElem2dHandle t = splitter.newFaces[splitter.newFaces.GetN() - 1 - k];
        EXPECT_EQ(fan.mesh.GetElem2d(t)->GetType(), KVMESH_TRI);
        EXPECT_GE(fan.mesh.GetElem2dFaceGroupId(t), 1);
    }
}

// A trial split undone leaves the mesh as it was, also when the mesh keeps
// const edges that lose their faces (the joint between the two nodes).
TEST(FanAngleSplitter, UndoRestoresTheMeshExactly) {
    for (const int preserve : {0, 1}) {
        for (const int assignment : {0, 1}) {
            FoldedFan fan;
            fan.mesh.SetPreserveConstEdge(preserve);
            const Snapshot before(fan.mesh);
            KvFanAngleNodeSplitter splitter;
            bool into = false;
            testing::internal::CaptureStdout();
            const KvMeshNodeHandle c = splitter.SplitNodeBySide(fan.mesh, fan.n, assignment, into);
            testing::internal::GetCapturedStdout();
            ASSERT_FALSE(c.IsNull());
            EXPECT_FALSE(Snapshot(fan.mesh) == before);
            splitter.Undo(fan.mesh);
            SCOPED_TRACE(preserve * 10 + assignment);
            EXPECT_TRUE(Snapshot(fan.mesh) == before);
        }
    }
}

}  // namespace

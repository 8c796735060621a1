// The pre-remesh: a face group's polygons rebuilt from the adjacency of its
// bubbles.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "bubble/store.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

using kvtest::BubbleTest;

class RegionRemeshTest : public BubbleTest {
protected:
    // The square [0, 4]^2 of two triangles in group 7, node bubbles on its
    // corners joined round the rim, and face bubbles given by position.
    void SetUp() override {
        BubbleTest::SetUp();
        for (const auto& [x, y] : {std::pair{0, 0}, {4, 0}, {4, 4}, {0, 4}})
            corner.push_back(store.shell.AddVertex(KvVec3(x, y, 0)));
        kvtest::AddPolygon(store.shell, {corner[0], corner[1], corner[2]});
        kvtest::AddPolygon(store.shell, {corner[0], corner[2], corner[3]});
        for (KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr); p; p = store.shell.FindNextPolygon(p))
            store.shell.GetPolygon(p)->faceGroupId = 7;
        for (KvShellVertexHandle v : corner) node.push_back(kvtest::AddNodeBubbleAt(store, v));
        for (int i = 0; i < 4; ++i) Join(node[i], node[(i + 1) % 4]);
    }
    KvBubble* AddFaceBubble(const KvVec3& p) {
        KvBubble* b = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
        b->SetKind(KV_BUBBLE_FACE);
        b->position = p;
        const KvShellPolygonHandle first = store.shell.FindNextPolygon(nullptr);
        b->boundaryLink = store.shell.GetPolygon(p.x >= p.y ? first : store.shell.FindNextPolygon(first));
        return b;
    }
    static void Join(KvBubble* a, KvBubble* b) {
        a->adjacency.Append(b);
        b->adjacency.Append(a);
    }
    std::map<std::pair<KvShellVertexHandle, KvShellVertexHandle>, int> EdgeUses() const {
        std::map<std::pair<KvShellVertexHandle, KvShellVertexHandle>, int> uses;
        for (KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr); p; p = store.shell.FindNextPolygon(p)) {
            const int64_t n = store.shell.GetNumVertexOfPolygon(p);
            const KvShellVertexHandle* c = store.shell.GetVertexListOfPolygon(p);
            for (int64_t i = 0; i < n; ++i) ++uses[std::minmax(c[i], c[(i + 1) % n])];
        }
        return uses;
    }

    KvBubbleStore store;
    std::vector<KvShellVertexHandle> corner;
    std::vector<KvBubble*> node;
};

TEST_F(RegionRemeshTest, FaceBubblesBecomeNodesOfTheirAdjacencyTriangles) {
    // Two face bubbles joined to each other and to the corners beside them:
    // the triangles of the adjacency graph, each made once.
    KvBubble* a = AddFaceBubble(KvVec3(1.5, 2, 0));
    KvBubble* b = AddFaceBubble(KvVec3(2.5, 2, 0));
    Join(a, b);
    for (int i : {0, 3}) Join(a, node[i]);
    for (int i : {1, 2}) Join(b, node[i]);
    Join(a, node[1]);
    Join(b, node[3]);
    EXPECT_EQ(store.RemeshBoundaryByFaceGroup(), KVOK);

    EXPECT_EQ(store.shell.GetNumPolygon(), 6);
    EXPECT_EQ(store.shell.GetNumVertex(), 6);
    for (KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr); p; p = store.shell.FindNextPolygon(p)) {
        EXPECT_EQ(store.shell.GetNumVertexOfPolygon(p), 3);
        EXPECT_EQ(store.shell.GetPolygon(p)->faceGroupId, 7);
    }
    int rim = 0;
    for (const auto& [edge, uses] : EdgeUses()) {
        EXPECT_LE(uses, 2);
        rim += uses == 1 ? 1 : 0;
    }
    EXPECT_EQ(rim, 4);
    for (KvBubble* f : {a, b}) {
        ASSERT_EQ(f->GetKind(), KV_BUBBLE_NODE);
        const KvBubbleVertex* vertex = f->GetNodeVertex();
        ASSERT_NE(vertex, nullptr);
        EXPECT_EQ(vertex->nodeBubble, f);
        EXPECT_EQ(vertex->handle->payload.position, f->position);
    }
}

TEST_F(RegionRemeshTest, EveryPatchOfAGroupIsRemeshedAndOnesWithoutBubblesAreKept) {
    // Two more squares of group 7 beside the first, touching nothing: one
    // with a face bubble of its own, one without any.
    auto square = [&](double x0) {
        std::vector<KvShellVertexHandle> c;
        for (const auto& [x, y] : {std::pair{0, 0}, {4, 0}, {4, 4}, {0, 4}})
            c.push_back(store.shell.AddVertex(KvVec3(x0 + x, y, 0)));
        KvShellPolygonHandle first = kvtest::AddPolygon(store.shell, {c[0], c[1], c[2]});
        kvtest::AddPolygon(store.shell, {c[0], c[2], c[3]});
        for (KvShellPolygonHandle p = first; p; p = store.shell.FindNextPolygon(p))
            store.shell.GetPolygon(p)->faceGroupId = 7;
        return first;
    };
    const KvShellPolygonHandle second = square(10);
    square(20);
    KvBubble* f = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
    f->SetKind(KV_BUBBLE_FACE);
    f->position = KvVec3(13, 1, 0);
    f->boundaryLink = store.shell.GetPolygon(second);
    store.RemeshBoundaryByFaceGroup();
    // The first square has no face bubble either: both bubble-less squares
    // keep their two triangles; the second gave way to its bubble.
    EXPECT_EQ(store.shell.GetNumPolygon(), 4);
    EXPECT_EQ(f->GetKind(), KV_BUBBLE_NODE);
}

TEST_F(RegionRemeshTest, ABubbleWithoutTwoCommonNeighboursMakesNoTriangle) {
    // Joined only to free bubbles: no triangle, the old polygons go, the
    // bubble still becomes a node on a new vertex; the rim's vertices stay.
    KvBubble* f = AddFaceBubble(KvVec3(2, 1, 0));
    KvBubble* free = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
    Join(f, free);
    store.RemeshBoundaryByFaceGroup();
    EXPECT_EQ(store.shell.GetNumPolygon(), 0);
    EXPECT_EQ(store.shell.GetNumVertex(), 5);
    EXPECT_EQ(f->GetKind(), KV_BUBBLE_NODE);
    EXPECT_EQ(free->GetKind(), KV_BUBBLE_FREE);
}

}  // namespace

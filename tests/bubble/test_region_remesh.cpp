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
        return std::pair{first, c};
    };
    const auto [second, rim] = square(10);
    square(20);
    KvBubble* f = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
    f->SetKind(KV_BUBBLE_FACE);
    f->position = KvVec3(13, 1, 0);
    f->boundaryLink = store.shell.GetPolygon(second);
    // Node bubbles round the second square, joined round its rim and to f.
    std::vector<KvBubble*> around;
    for (KvShellVertexHandle v : rim) around.push_back(kvtest::AddNodeBubbleAt(store, v));
    for (size_t i = 0; i < around.size(); ++i) {
        Join(around[i], around[(i + 1) % around.size()]);
        Join(f, around[i]);
    }
    store.RemeshBoundaryByFaceGroup();
    // The first square has no face bubble either: both bubble-less squares
    // keep their two triangles; the second became the fan round its bubble.
    EXPECT_EQ(store.shell.GetNumPolygon(), 2 + 4 + 2);
    EXPECT_EQ(f->GetKind(), KV_BUBBLE_NODE);
}

TEST_F(RegionRemeshTest, ARegionWhoseReplacementDoesNotCloseKeepsItsPolygons) {
    // Joined only to a free bubble: the bubble gives no triangle, so the
    // square would be left open; its two triangles come back instead, with
    // the face bubble on one of them and no vertex added.
    KvBubble* f = AddFaceBubble(KvVec3(2, 1, 0));
    KvBubble* free = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
    Join(f, free);
    store.RemeshBoundaryByFaceGroup();
    EXPECT_EQ(store.shell.GetNumPolygon(), 2);
    EXPECT_EQ(store.shell.GetNumVertex(), 4);
    for (const auto& [edge, uses] : EdgeUses()) EXPECT_LE(uses, 2);
    ASSERT_EQ(f->GetKind(), KV_BUBBLE_FACE);
    const KvBubbleFace* face = f->GetFace();
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->faceGroupId, 7);
    const KvBubbleFaceBubbleList& listed = store.shell.FaceBubbles(face);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), f), 1);
    EXPECT_EQ(free->GetKind(), KV_BUBBLE_FREE);
}

TEST_F(RegionRemeshTest, UnlinkedFaceBubblesAreLinkedIntoAClosedTriangulation) {
    // The square as a fan from its centre over an outline split every unit,
    // a node bubble on each outline point, and a slightly jittered 3 x 3
    // lattice of face bubbles inside. The packing left each face bubble
    // joined to a free bubble only. Relinked, the square is rebuilt from the
    // bubbles alone and closes against its outline.
    for (KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr); p;) {
        const KvShellPolygonHandle next = store.shell.FindNextPolygon(p);
        store.shell.DeletePolygon(p);
        p = next;
    }
    std::vector<KvShellVertexHandle> outline;
    const int order[][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1}, {4, 2}, {4, 3},
                            {4, 4}, {3, 4}, {2, 4}, {1, 4}, {0, 4}, {0, 3}, {0, 2}, {0, 1}};
    for (const auto& [x, y] : order) {
        KvShellVertexHandle v = nullptr;
        for (KvShellVertexHandle c : corner)
            if (c->payload.position == KvVec3(x, y, 0)) v = c;
        if (!v) {
            v = store.shell.AddVertex(KvVec3(x, y, 0));
            kvtest::AddNodeBubbleAt(store, v);
        }
        outline.push_back(v);
    }
    const KvShellVertexHandle centre = store.shell.AddVertex(KvVec3(2, 2, 0));
    KvShellPolygonHandle first = nullptr;
    for (size_t i = 0; i < outline.size(); ++i) {
        const KvShellPolygonHandle p =
            kvtest::AddPolygon(store.shell, {centre, outline[i], outline[(i + 1) % outline.size()]});
        store.shell.GetPolygon(p)->faceGroupId = 7;
        if (!first) first = p;
    }
    KvBubble* free = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
    std::vector<KvBubble*> faces;
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) {
            KvBubble* f = AddFaceBubble(KvVec3(i + 0.03 * ((i * j) % 3), j - 0.02 * ((i + j) % 2), 0));
            f->boundaryLink = store.shell.GetPolygon(first);
            f->SetSize(0.5);
            Join(f, free);
            faces.push_back(f);
        }
    for (KvBubble* n : node) n->SetSize(0.5);

    ASSERT_EQ(store.PrepareRemeshFromBubble(), KVOK);
    for (KvBubble* f : faces) {
        EXPECT_GE(f->adjacency.GetN(), 4);
        EXPECT_EQ(std::count(f->adjacency.begin(), f->adjacency.end(), free), 0);
    }
    EXPECT_EQ(free->adjacency.GetN(), 0);
    store.CutLongerDiagonalConnection();
    store.RemeshBoundaryByFaceGroup();

    for (KvBubble* f : faces) EXPECT_EQ(f->GetKind(), KV_BUBBLE_NODE);
    int rim = 0;
    for (const auto& [edge, uses] : EdgeUses()) {
        EXPECT_LE(uses, 2);
        rim += uses == 1 ? 1 : 0;
    }
    EXPECT_EQ(rim, 16);
    double area = 0;
    for (KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr); p; p = store.shell.FindNextPolygon(p))
        area += store.shell.GetAreaOfPolygon(p);
    EXPECT_NEAR(area, 16.0, 1e-9);
    // The fan's centre was inside the region: gone.
    EXPECT_EQ(store.shell.GetNumVertex(), 16 + 9);
}

}  // namespace

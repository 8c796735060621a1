// Per-edge and per-polygon bubble lists, fixed marks, the search table and
// the boundary normals of the bubbles.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bubble/store.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

using kvtest::BubbleTest;

// Two triangles meeting at right angles along the y axis: the first in the
// plane z = 0 with normal +z, the second in x = 0 with normal +x.
class BubbleListTest : public BubbleTest {
protected:
    void SetUp() override {
        BubbleTest::SetUp();
        // The corner orders agree with the normals set below: (1, 0, 0) x (0, 1, 0) points along
        // +z for the floor, and (0, 1, 0) x (0, 0, 1) along +x for the wall.
        v = kvtest::AddVertices(store.shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
        floor = kvtest::AddPolygon(store.shell, {v[0], v[1], v[2]});
        wall = kvtest::AddPolygon(store.shell, {v[0], v[2], v[3]});
        store.shell.SetNormalOfPolygon(floor, KvVec3(0, 0, 1));
        store.shell.SetNormalOfPolygon(wall, KvVec3(1, 0, 0));
        // Both polygons use the side v[0]-v[2], so a normal recorded for this edge has to combine
        // the floor's and the wall's.
        edge = store.CreateNewEdgeInfo(v[0], v[2]);
    }

    // Sets kind and link by hand. The link is an untyped pointer, so the caller must match it to
    // the kind: a KvBubbleEdge for an edge bubble, a KvBubbleFace for a face bubble, null for a
    // free one. The fixed mark gives UnfixNonNodeBubble something to clear.
    KvBubble* Make(uint32_t kind, void* link) {
        KvBubble* b = store.CreateBubble(1);
        b->SetKind(kind);
        b->boundaryLink = link;
        b->SetFixed(true);
        return b;
    }

    KvBubbleStore store;
    std::vector<KvShellVertexHandle> v;
    KvShellPolygonHandle floor = nullptr, wall = nullptr;
    KvBubbleEdge* edge = nullptr;
};

TEST_F(BubbleListTest, ListsHoldEachEdgeAndFaceBubbleOnceAndNothingElse) {
    KvBubbleFace* floorFace = store.shell.GetPolygon(floor);
    KvBubble* e1 = Make(KV_BUBBLE_EDGE, edge);
    KvBubble* f1 = Make(KV_BUBBLE_FACE, floorFace);
    Make(KV_BUBBLE_FREE, nullptr);
    store.AddNodeBubble(v[0], 1, nullptr);
    KvBubble* e2 = Make(KV_BUBBLE_EDGE, edge);
    // Enough on the floor for its list to grow twice.
    std::vector<KvBubble*> onFloor = {f1};
    for (int i = 0; i < 4; ++i) onFloor.push_back(Make(KV_BUBBLE_FACE, floorFace));
    // The second pass must give the same lists as the first, so a build has to replace the old
    // entries and not append to them.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(store.MakeEdgeBubbleList(), KVOK);
        EXPECT_EQ(store.MakeFaceBubbleList(), KVOK);
    }
    // The order counts too: bubbles are listed as they were created, although face, free and node
    // bubbles were made between e1 and e2.
    EXPECT_EQ(std::vector<KvBubble*>(edge->edgeBubbleList.begin(), edge->edgeBubbleList.end()),
              (std::vector<KvBubble*>{e1, e2}));
    const KvBubbleFaceBubbleList& listed = store.shell.FaceBubbles(floorFace);
    EXPECT_EQ(std::vector<KvBubble*>(listed.begin(), listed.end()), onFloor);
    EXPECT_EQ(store.shell.FaceBubbles(store.shell.GetPolygon(wall)).GetN(), 0);
    store.ClearFaceBubbleList();
    EXPECT_EQ(store.shell.FaceBubbles(floorFace).GetN(), 0);
}

TEST_F(BubbleListTest, UnfixingSparesOnlyNodeBubbles) {
    store.AddNodeBubble(v[1], 1, nullptr);
    KvBubble* node = store.shell.GetVertex(v[1])->nodeBubble;
    // Make fixes these three, so the cleared marks checked below can only come from the call.
    const std::vector<KvBubble*> others = {Make(KV_BUBBLE_EDGE, edge),
                                           Make(KV_BUBBLE_FACE, store.shell.GetPolygon(wall)),
                                           Make(KV_BUBBLE_FREE, nullptr)};
    store.UnfixNonNodeBubble();
    EXPECT_TRUE(node->IsFixed());
    for (const KvBubble* b : others) EXPECT_FALSE(b->IsFixed());
}

TEST_F(BubbleListTest, BoundaryNormalsAreRecordedOncePerBubble) {
    store.AddNodeBubble(v[0], 1, nullptr);
    const KvBubble* node = store.shell.GetVertex(v[0])->nodeBubble;
    const KvBubble* onEdge = Make(KV_BUBBLE_EDGE, edge);
    const KvBubble* onWall = Make(KV_BUBBLE_FACE, store.shell.GetPolygon(wall));
    const KvBubble* free = Make(KV_BUBBLE_FREE, nullptr);
    store.RecordBoundaryBubbleNormal();
    // Floor (0, 0, 1) and wall (1, 0, 0) add up to (1, 0, 1), which at unit length is (h, 0, h)
    // with h = 0.7071. The corner v[0] and the edge touch both polygons; the bubble on the wall
    // gets the wall's normal alone.
    const double h = std::sqrt(0.5);
    struct Case {
        const KvBubble* bubble;
        bool recorded;
        KvVec3 normal;
    };
    for (const Case& c : {Case{node, true, {h, 0, h}}, Case{onEdge, true, {h, 0, h}},
                          Case{onWall, true, {1, 0, 0}}, Case{free, false, {}}}) {
        KvVec3 n;
        // For the free bubble the lookup fails and must leave n as constructed, which equals the
        // {} in its case, so the distance check holds there as well.
        ASSERT_EQ(store.boundaryNormalTable.FindElement(c.bubble->key, &n), c.recorded ? KVOK : KVERR);
        EXPECT_NEAR((n - c.normal).Length(), 0.0, 1e-12);
    }
    EXPECT_EQ(store.boundaryNormalTable.nElement, 3);

    // This bubble comes after the recording. The second call prints its message and returns with
    // the table unchanged, so the newcomer gets no entry and the count stays at 3.
    Make(KV_BUBBLE_FACE, store.shell.GetPolygon(floor));
    kvtest::StdoutCapture capture;
    store.RecordBoundaryBubbleNormal();
    EXPECT_EQ(capture.Take(), "KvBubbleStore::RecordBoundaryBubbleNormal 16165\n  Already recorded.\n");
    EXPECT_EQ(store.boundaryNormalTable.nElement, 3);
}

TEST_F(BubbleListTest, NormalsThatCancelAreKeptAsTheirSum) {
    // At v[2] the floor's (0, 0, 1) and this (0, 0, -1) sum to zero, a vector that has no unit
    // length.
    store.shell.SetNormalOfPolygon(wall, KvVec3(0, 0, -1));
    store.AddNodeBubble(v[2], 1, nullptr);
    store.RecordBoundaryBubbleNormal();
    // Starting from nines shows that the zero vector was really written by the lookup and is not
    // just a leftover.
    KvVec3 n(9, 9, 9);
    ASSERT_EQ(store.boundaryNormalTable.FindElement(store.shell.GetVertex(v[2])->nodeBubble->key, &n), KVOK);
    EXPECT_EQ(n, KvVec3(0, 0, 0));
}

TEST_F(BubbleListTest, ARebuiltSearchTableAnswersForTheWholeShell) {
    KvShellVertexHandle extra = store.shell.AddVertex(KvVec3(1, 1, 0));
    // The new triangle shares the side v[1]-v[2] with the floor, which makes the two uses expected
    // from the table.
    kvtest::AddPolygon(store.shell, {v[1], extra, v[2]});
    ASSERT_EQ(store.RebuildShellSearchTable(), KVOK);
    ASSERT_NE(store.searchTable, nullptr);
    EXPECT_EQ(store.shell.GetSearchTable(), store.searchTable);
    EXPECT_EQ(store.searchTable->GetNumPolygonUsingEdge(&store.shell, v[1], v[2]), 2);
    EXPECT_EQ(store.searchTable->vertexTable.minBucket, 1024);
    EXPECT_GT(store.searchTable->vertexTable.maxBucket, 65536);
}

// The rebuild before the vertex decimation moves the polygons into fewer
// pool blocks: each face record, and the bubble on it, follows its polygon
// and the new table finds them. A lattice names polygons too: under one
// nothing moves.
TEST(BubbleSearchTableRebuild, CompactingMovesPolygonsWithTheirFaceRecordsUnlessALatticeHoldsThem) {
    for (bool lattice : {false, true}) {
        SCOPED_TRACE(lattice ? "lattice" : "no lattice");
        KvBubbleStore store;
        kvtest::MakeGrid(store.shell, 17);  // 512 triangles, 4 pool blocks
        std::vector<KvShellPolygonHandle> all;
        for (auto p = store.shell.FindNextPolygon(nullptr); p; p = store.shell.FindNextPolygon(p)) all.push_back(p);
        // The number travels in the face record, so it can identify a polygon after its handle has
        // changed.
        for (size_t i = 0; i < all.size(); ++i) store.shell.GetPolygon(all[i])->faceGroupId = static_cast<int32_t>(i);
        for (size_t i = 0; i < all.size(); ++i) {
            if (i % 4 != 0) {
                ASSERT_TRUE(store.shell.DeletePolygon(all[i]));
            }
        }
        KvBubble* onFace = store.CreateBubble(1);
        onFace->SetKind(KV_BUBBLE_FACE);
        // all[8] survives the deletion as the third polygon left (0, 4, 8), which is why now[2]
        // stands for it below.
        onFace->boundaryLink = store.shell.GetPolygon(all[8]);
        if (lattice) {
            ASSERT_EQ(store.PrepareShellLattice(0), KVOK);
        }
        ASSERT_EQ(store.RebuildShellSearchTable(KvBubbleStore::SearchTableScope::kNoKeys, true), KVOK);
        std::vector<KvShellPolygonHandle> now;
        for (auto p = store.shell.FindNextPolygon(nullptr); p; p = store.shell.FindNextPolygon(p)) {
            const KvBubbleFace* face = store.shell.GetPolygon(p);
            ASSERT_NE(face, nullptr);
            EXPECT_EQ(face->handle, p);
            // now.size() is read before the push, so the expected numbers run 0, 4, 8 and so on:
            // the move must keep the polygons' order.
            EXPECT_EQ(face->faceGroupId, static_cast<int32_t>(4 * now.size()));
            now.push_back(p);
        }
        ASSERT_EQ(now.size(), 128u);
        // Without a lattice all[8] is an outdated handle here. It may be compared but not
        // followed.
        EXPECT_EQ(now[2] == all[8], lattice);
        int blocks = 0;
        for (auto* b = store.shell.polygonAllocator.firstBlock; b; b = b->next) ++blocks;
        // 512 / 4 = 128 polygons remain, as many as one block holds.
        EXPECT_EQ(blocks, lattice ? 4 : 1);
        EXPECT_EQ(onFace->GetFace()->handle, now[2]);
        const auto& corners = now[2]->payload.vertexList;
        EXPECT_EQ(store.searchTable->GetNumPolygonUsingEdge(&store.shell, corners[0], corners[1]), 1);
    }
}

}  // namespace

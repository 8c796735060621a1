// Tracking records carried over a remesh, node bubbles relinked after edge
// placement, and the boundary bubbles dropped when no remesh runs.
#include <gtest/gtest.h>

#include <vector>

#include "bubble/store.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

// Follows one bubble of each kind through the store operations around a remesh. Tracking is built
// from the live bubbles, saved to an array outside the store and restored from it, where bubbles
// deleted in between drop out. The other two tests call RelinkNodeBubble, which mends the links
// between vertices and node bubbles, and DeleteEdgeAndFaceBubble, which clears the boundary. SetUp
// creates node, edge, face and free bubbles in that order, and the expected keys follow it.
class BubbleTrackingTest : public kvtest::FoldedSquareTest {
protected:
    void SetUp() override {
        FoldedSquareTest::SetUp();
        store.AddNodeBubble(v[0], KV_BUBBLE_JERRYBEAN, nullptr);
        node = store.shell.GetVertex(v[0])->nodeBubble;
        onEdge = kvtest::AddEdgeBubble(store, &fold->edgeChain[0]->payload, KvVec3(1, 0.5, 0));
        onWall = Make(KV_BUBBLE_FACE, store.shell.GetPolygon(wall));
        free = Make(KV_BUBBLE_FREE, nullptr);
    }
    KvBubble* Make(uint32_t kind, void* link) {
        KvBubble* b = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
        b->SetKind(kind);
        b->boundaryLink = link;
        return b;
    }
    // Returns the keys in list order and checks on the way that the table leads to the very record
    // in the list, not to a copy.
    std::vector<uint32_t> TrackedKeys() const {
        std::vector<uint32_t> keys;
        for (const auto* it = store.vertexTrackingList.first; it; it = it->next) {
            keys.push_back(it->payload.bubbleKey);
            EXPECT_EQ(store.vertexTrackingTable.FindElement(it->payload.bubbleKey), &it->payload);
        }
        return keys;
    }
    KvBubble* node = nullptr;
    KvBubble* onEdge = nullptr;
    KvBubble* onWall = nullptr;
    KvBubble* free = nullptr;
};

TEST_F(BubbleTrackingTest, RestoredRecordsAreThoseOfLiveBubblesInSavedOrder) {
    ASSERT_EQ(store.BuildVertexTrackingTable(0), KVOK);
    // The free bubble has no record, since it lies on no boundary item.
    const std::vector<uint32_t> all = {node->key, onEdge->key, onWall->key};
    ASSERT_EQ(TrackedKeys(), all);
    KvArray<KvBubbleVertexTracking> saved;
    ASSERT_EQ(store.SaveBubbleTracking(saved), KVOK);
    // What the remesh does to the store's own records does not matter.
    store.vertexTrackingList.CleanUp();
    store.vertexTrackingTable.CleanUp();
    store.DeleteBubble(onEdge);
    ASSERT_EQ(store.RestoreBubbleTracking(saved), KVOK);
    EXPECT_EQ(TrackedKeys(), (std::vector<uint32_t>{node->key, onWall->key}));
    // A second pass saves what the first restored.
    ASSERT_EQ(store.SaveBubbleTracking(saved), KVOK);
    // Two and not five: saving replaces the three records that the array held before.
    EXPECT_EQ(saved.GetN(), 2);
    EXPECT_EQ(saved[1].kind, 3);
}

TEST_F(BubbleTrackingTest, RelinkingRepairsNodeLinksAndListsEdgeBubbles) {
    store.shell.GetVertex(v[0])->nodeBubble = nullptr;  // a link lost
    // Two bubbles now claim v[0], and the vertex names neither. The one created first is kept and
    // linked again, the other is deleted.
    KvBubble* second = Make(KV_BUBBLE_NODE, store.shell.GetVertex(v[0]));
    // A marked vertex without a bubble must be given one.
    store.shell.GetVertex(v[3])->SetNodeMark(true);
    ASSERT_EQ(store.RelinkNodeBubble(KV_BUBBLE_JERRYBEAN, nullptr), KVOK);
    EXPECT_EQ(store.shell.GetVertex(v[0])->nodeBubble, node);
    EXPECT_FALSE(second->IsAlive());
    const KvBubble* added = store.shell.GetVertex(v[3])->nodeBubble;
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->GetNodeVertex(), store.shell.GetVertex(v[3]));
    const auto& listed = fold->edgeChain[0]->payload.edgeBubbleList;
    ASSERT_EQ(listed.GetN(), 1);
    EXPECT_EQ(listed[0], onEdge);
    EXPECT_EQ(store.GetNumNodeBubble(), 2);
}

TEST_F(BubbleTrackingTest, WithoutRemeshOnlyNodeAndFreeBubblesStay) {
    // Fills the edge's list first, so that the last check shows it being emptied and not left with
    // deleted bubbles.
    store.MakeEdgeBubbleList();
    ASSERT_EQ(store.DeleteEdgeAndFaceBubble(), KVOK);
    EXPECT_TRUE(node->IsAlive());
    EXPECT_TRUE(free->IsAlive());
    EXPECT_FALSE(onEdge->IsAlive());
    EXPECT_FALSE(onWall->IsAlive());
    EXPECT_EQ(store.GetNumBubble(), 2);
    EXPECT_EQ(store.shell.GetVertex(v[0])->nodeBubble, node);
    EXPECT_EQ(fold->edgeChain[0]->payload.edgeBubbleList.GetN(), 0);
}

}  // namespace

// The store-wide steps of the population-control cycle: deletion states,
// detaching marked neighbours, the deletion walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bubble/store.h"
#include "tests/bubble/adjacency_fixtures.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

using State = KvBubbleDeletionState;

// Fixture with one store per test; the tests set deletion states and dirty flags by hand, then
// call the store-wide steps directly.
class CycleTest : public kvtest::BubbleTest {
protected:
    // Bubble i sits at x = i, so an index in the returned vector also tells the place.
    std::vector<KvBubble*> Make(int n) {
        std::vector<KvBubble*> out;
        for (int i = 0; i < n; ++i) out.push_back(kvtest::AddFree(store, KvVec3(i, 0, 0), 1.0));
        return out;
    }
    KvBubbleStore store;
};

TEST_F(CycleTest, ResetLeavesNoneAndKeptAndSparesTheDeleted) {
    const std::vector<KvBubble*> b = Make(5);
    // A fixed bubble ends the reset as Kept even when it was Marked before; the unfixed ones, Kept
    // or Marked, fall back to None.
    b[0]->SetFixed(true);
    b[0]->SetDeletionState(State::Marked);
    b[1]->SetDeletionState(State::Marked);
    b[2]->SetDeletionState(State::Kept);
    b[3]->tofuBias[0] = 1.5f;
    b[3]->tofuBias[1] = -2.0f;  // b[3] stays New until the reset
    b[4]->SetDeletionState(State::TooClose);
    // The pointer is still read after the deletion: the reset must leave the state TooClose and
    // the dirty flag of a deleted bubble alone.
    store.DeleteBubble(b[4]);
    // Cleared on all five, so that a flag found set later can only come from the steps under test.
    for (KvBubble* x : b) x->SetAdjacencyDirty(false);
    // The mask covers bits 8 to 11, which hold the deletion state; of the other bits, only the
    // dirty one may differ afterwards.
    const uint32_t otherBits = b[1]->flags & ~0xF00u;

    store.ResetDeletionState();
    store.RequestAdjacencyUpdateAll();
    store.ClearTofuBias();
    EXPECT_EQ(b[0]->GetDeletionState(), State::Kept);
    for (int i : {1, 2, 3}) EXPECT_EQ(b[i]->GetDeletionState(), State::None) << i;
    EXPECT_EQ(b[4]->GetDeletionState(), State::TooClose);
    EXPECT_EQ(b[1]->flags & ~0xF00u, otherBits | KV_BUBBLE_ADJACENCY_DIRTY);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(b[i]->IsAdjacencyDirty()) << i;
    EXPECT_FALSE(b[4]->IsAdjacencyDirty());
    EXPECT_EQ(b[3]->tofuBias[0], 0.0f);
    EXPECT_EQ(b[3]->tofuBias[1], 0.0f);
}

TEST_F(CycleTest, NothingMarkedNothingDeleted) {
    const std::vector<KvBubble*> b = Make(4);
    kvtest::LinkAll(b);
    store.ResetDeletionState();
    // With the flags cleared after the reset, a dirty bubble at the end would show that detaching
    // or deleting touched a list needlessly.
    for (KvBubble* x : b) x->SetAdjacencyDirty(false);
    const kvtest::KeyLists before = kvtest::AdjacencyKeys(store);
    kvtest::StdoutCapture out;
    store.DetachMarkedNeighbour();
    EXPECT_EQ(store.DeleteMarkedBubble(), KVOK);
    EXPECT_EQ(out.Take(), "0 bubbles have been deleted.\n");
    EXPECT_EQ(store.GetNumBubble(), 4);
    EXPECT_EQ(kvtest::AdjacencyKeys(store), before);
    for (const KvBubble* x : b) EXPECT_FALSE(x->IsAdjacencyDirty());
}

// Two of six fully linked bubbles marked, one too close, and a bubble
// linked to none of them.
TEST_F(CycleTest, MarkedBubblesLeaveEveryListAndThePopulation) {
    std::vector<KvBubble*> b = Make(7);
    kvtest::LinkAll({b[0], b[1], b[2], b[3], b[4], b[5]});
    // b[5] belongs to both groups, so b[6] has a single neighbour, and that one survives.
    kvtest::LinkAll({b[5], b[6]});
    store.ResetDeletionState();
    for (KvBubble* x : b) x->SetAdjacencyDirty(false);
    // The states are set after the reset, which would wipe them. Marked and TooClose both lead to
    // deletion, Kept and New do not: 2 + 1 of the 7 go and 4 stay.
    b[1]->SetDeletionState(State::Marked);
    b[3]->SetDeletionState(State::Marked);
    b[4]->SetDeletionState(State::TooClose);
    b[2]->SetDeletionState(State::Kept);
    b[0]->SetDeletionState(State::New);

    kvtest::StdoutCapture out;
    // Detaching runs while the doomed bubbles still exist. b[0] starts with b[1] to b[5], loses 1,
    // 3 and 4, and becomes dirty because its list changed.
    store.DetachMarkedNeighbour();
    std::vector<uint32_t> keys0;
    for (const KvBubble* n : b[0]->adjacency) keys0.push_back(n->key);
    // Sorted, so that the order detaching leaves in the list does not matter.
    std::sort(keys0.begin(), keys0.end());
    EXPECT_EQ(keys0, (std::vector<uint32_t>{b[2]->key, b[5]->key}));
    EXPECT_TRUE(b[0]->IsAdjacencyDirty());
    EXPECT_EQ(b[6]->adjacency.GetN(), 1);
    EXPECT_FALSE(b[6]->IsAdjacencyDirty());

    EXPECT_EQ(store.DeleteMarkedBubble(), KVOK);
    EXPECT_EQ(out.Take(), "3 bubbles have been deleted.\n");
    EXPECT_EQ(store.GetNumBubble(), 4);
    for (int i : {1, 3, 4}) EXPECT_FALSE(b[i]->IsAlive()) << i;
    for (const auto* it = store.bubbleList.first; it; it = it->next)
        for (const KvBubble* n : it->payload.adjacency) EXPECT_TRUE(n->IsAlive());
    kvtest::ExpectCleanSymmetricLists(store);
}

}  // namespace

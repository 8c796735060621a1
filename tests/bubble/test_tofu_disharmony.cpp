// Rows of Tofu bubbles through a thin wall: the alignment chains stored for
// the alignment force, and the disharmony deletion that makes the rows
// equally long and removes bubbles squeezed between them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bubble/store.h"
#include "tests/bubble/tofu_slab.h"

namespace {

using kvtest::Link;
using kvtest::SlabTest;

using kvtest::kCone;
using kvtest::kParallel;

using State = KvBubbleDeletionState;

// ---- alignment chains ----

struct ChainCopy {
    // The direction is stored once per chain, not per link; the slab test expects it along the
    // outward normal of the wall the chain starts on.
    KvVec3 direction;
    // Keys are in walking order, so the first one is the wall bubble that starts the chain.
    std::vector<int32_t> keys;
};

// Copies by value, because the next call of MakeTofuAlignmentChainList builds the list anew and
// the tests still need the earlier result to compare with.
std::vector<ChainCopy> Chains(KvBubbleStore& store) {
    std::vector<ChainCopy> out;
    for (auto* it = store.tofuChainList.first; it; it = it->next)
        out.push_back({it->payload.direction,
                       std::vector<int32_t>(it->payload.bubbleKeys.begin(), it->payload.bubbleKeys.end())});
    return out;
}

TEST_F(SlabTest, EveryWallBubbleStartsOneChainAcrossTheSlab) {
    Build();
    ASSERT_EQ(store.MakeTofuAlignmentChainList(kCone, kParallel, 0.05, 1), KVOK);
    const std::vector<ChainCopy> one = Chains(store);
    // The count covers both directions: a column of the slab is walked once from its bottom bubble
    // and once from its top one.
    ASSERT_EQ(one.size(), 18u);  // nine from each wall
    for (const ChainCopy& c : one) {
        ASSERT_EQ(c.keys.size(), 4u);
        KvBubble* start = nullptr;
        // The chain holds signed keys while the key table is searched with unsigned ones, hence
        // the cast. The lookup also proves that the stored key still belongs to a bubble of the
        // store.
        ASSERT_TRUE(store.bubbleKeyTable.FindElement(static_cast<uint32_t>(c.keys[0]), &start));
        // Along the outward normal of the start's wall.
        const double outward = start->position.z < 1.5 ? -1.0 : 1.0;
        EXPECT_NEAR(c.direction.z, outward, 1e-12);
    }
    // A rebuild starts over, and any thread count gives the same list.
    ASSERT_EQ(store.MakeTofuAlignmentChainList(kCone, kParallel, 0.05, 3), KVOK);
    const std::vector<ChainCopy> three = Chains(store);
    ASSERT_EQ(three.size(), one.size());
    for (size_t i = 0; i < one.size(); ++i) {
        // Compared index by index, so the order of the chains must not depend on the thread count
        // either, not just their content.
        EXPECT_EQ(three[i].keys, one[i].keys);
        // Exactly zero, without a tolerance: the direction has to come out of the same arithmetic
        // whichever thread computes it.
        EXPECT_EQ((three[i].direction - one[i].direction).Length(), 0.0);
    }
    // With 18 chains the ids run from 0 to 17. If the second build had added to the first, id 17
    // would sit in the middle of the list and not be its last item.
    EXPECT_EQ(store.tofuChainList.idTable[17], store.tofuChainList.last);
}

TEST_F(SlabTest, NoChainAcrossWallsLessThanTheParallelAngleApart) {
    Build();
    const double t = 15.0 * 3.14159265358979323846 / 180.0;
    // The tilted normal is about (0.259, 0, 0.966), which leaves the two walls 165 degrees apart
    // instead of 180.
    store.shell.SetNormalOfPolygon(top, KvVec3(std::sin(t), 0, std::cos(t)));
    ASSERT_EQ(store.MakeTofuAlignmentChainList(kCone, kParallel, 0.05, 2), KVOK);
    // Zero means that neither side starts a chain: the angle between the walls counts the same
    // from the bottom as from the top.
    EXPECT_EQ(store.tofuChainList.GetN(), 0);
}

// ---- shortening and lengthening a row ----

// A straight row of free bubbles along x, ends at 0 and length.
std::vector<KvBubble*> Row(KvBubbleStore& store, int n, double length = 3.0) {
    // Needs n of at least 2, since the spacing divides by n - 1. Five bubbles over length 3 lie
    // 0.75 apart. The store owns the bubbles and the row only points at them, so the store has to
    // outlive it.
    std::vector<KvBubble*> row;
    for (int i = 0; i < n; ++i) {
        KvBubble* b = store.CreateBubble(KV_BUBBLE_TOFU);
        b->SetKind(KV_BUBBLE_FREE);
        // State and dirty flag are cleared here so that whatever a test finds set later was set by
        // the call under test.
        b->SetDeletionState(State::None);
        b->SetAdjacencyDirty(false);
        b->position = KvVec3(length * i / (n - 1), 0, 0);
        // Consecutive bubbles are linked, which makes the row a path in the adjacency; the
        // lengthening test relies on this when it looks for the replaced link.
        if (i > 0) Link(row.back(), b);
        row.push_back(b);
    }
    return row;
}

TEST(TofuChainRow, ShorteningMarksTheSecondToLastAndRespacesTheRest) {
    KvBubbleStore store;
    KvTofuChainRow row = Row(store, 5);  // x = 0, 0.75, 1.5, 2.25, 3
    store.DeleteBubbleFromTofuChain(row);
    EXPECT_EQ(row[3]->GetDeletionState(), State::Marked);
    // Three gaps remain over length 3, so the inner bubbles go from 0.75 to 1 and from 1.5 to 2.
    // Having moved, they must ask for a new adjacency.
    for (int k : {1, 2}) {
        EXPECT_NEAR(row[k]->position.x, k * 1.0, 1e-12);
        EXPECT_TRUE(row[k]->IsAdjacencyDirty());
    }
    // The ends are compared exactly because respacing must not touch them: they hold the row to
    // its walls.
    EXPECT_EQ(row[0]->position.x, 0.0);
    EXPECT_EQ(row[4]->position.x, 3.0);

    // With three bubbles the one that goes is the only inner one. Nothing is left to respace, so
    // it keeps its place and its adjacency stays clean.
    KvTofuChainRow three = Row(store, 3);
    store.DeleteBubbleFromTofuChain(three);
    EXPECT_EQ(three[1]->GetDeletionState(), State::Marked);
    EXPECT_EQ(three[1]->position.x, 1.5);
    EXPECT_FALSE(three[1]->IsAdjacencyDirty());
}

TEST(TofuChainRow, RowsThatCannotLoseABubbleStayAsTheyAre) {
    struct Case {
        std::string name;
        int n;
        int nodeAt;  // -1: none
    };
    // In a row of two, the second to last is an end. In the row of five the candidate is row[3], a
    // free bubble, yet the node bubble at row[1] blocks the change, because respacing would have
    // to move it.
    for (const Case& c : std::vector<Case>{{"two bubbles", 2, -1}, {"node bubble inside", 5, 1}}) {
        SCOPED_TRACE(c.name);
        KvBubbleStore store;
        KvTofuChainRow row = Row(store, c.n);
        if (c.nodeAt >= 0) row[c.nodeAt]->SetKind(KV_BUBBLE_NODE);
        std::vector<KvVec3> before;
        for (const KvBubble* b : row) before.push_back(b->position);
        store.DeleteBubbleFromTofuChain(row);
        for (size_t i = 0; i < row.size(); ++i) {
            EXPECT_EQ(row[i]->GetDeletionState(), State::None);
            EXPECT_EQ((row[i]->position - before[i]).Length(), 0.0);
        }
    }
}

TEST(TofuChainRow, LengtheningPutsANewBubbleBeforeTheLast) {
    KvBubbleStore store;
    KvTofuChainRow row = Row(store, 4);  // x = 0, 1, 2, 3
    const int64_t before = store.GetNumBubble();
    store.AddBubbleToTofuChain(row);
    ASSERT_EQ(store.GetNumBubble(), before + 1);
    // A created bubble goes to the end of the store's list, which is how the test gets hold of it;
    // the row array itself is not extended.
    KvBubble* v = &store.bubbleList.last->payload;
    EXPECT_EQ(v->GetKind(), KV_BUBBLE_FREE);
    EXPECT_EQ(v->GetPopulationMark(), 2u);
    EXPECT_EQ(v->GetDeletionState(), State::New);
    // Five bubbles over length 3 need gaps of 0.75, so the old inner ones move from 1 to 0.75 and
    // from 2 to 1.5, and the new one takes 2.25.
    EXPECT_NEAR(row[1]->position.x, 0.75, 1e-12);
    EXPECT_NEAR(row[2]->position.x, 1.5, 1e-12);
    EXPECT_NEAR(v->position.x, 2.25, 1e-12);
    EXPECT_EQ(row[3]->position.x, 3.0);
    // v sits between the old last two in the adjacency.
    auto has = [](const KvBubble* a, const KvBubble* b) {
        for (const KvBubble* x : a->adjacency)
            if (x == b) return true;
        return false;
    };
    // The direct link has to go in both directions, or the old last two would still act as
    // neighbours across the new bubble.
    EXPECT_FALSE(has(row[2], row[3]));
    EXPECT_FALSE(has(row[3], row[2]));
    EXPECT_TRUE(has(row[2], v) && has(v, row[2]) && has(row[3], v) && has(v, row[3]));

    // Inner bubbles of mixed kinds: nothing is added.
    KvTofuChainRow mixed = Row(store, 4);
    // Now row[1] is free and row[2] is a face bubble, so the inner bubbles give no single kind for
    // a new one.
    mixed[2]->SetKind(KV_BUBBLE_FACE);
    const int64_t n = store.GetNumBubble();
    store.AddBubbleToTofuChain(mixed);
    EXPECT_EQ(store.GetNumBubble(), n);
}

// ---- equal lengths over a set ----

TEST(TofuChainSetLengths, OnlyADominantOrNeighbouringLengthIsEnforced) {
    struct Case {
        std::string name;
        std::vector<int> lengths;
        KVRESULT result;
        std::vector<int> after;  // unmarked bubbles per row
    };
    // In the tie, 3 and 4 have two rows each and differ by one, so both rows of 4 lose a bubble.
    // In the second case five of seven rows have length 4: the row of 5 loses one and the row of 3
    // gains one. Lengths 3 and 5 tie as well but are two apart, so the call fails and no row is
    // changed.
    const std::vector<Case> cases = {
        {"tie goes to the shorter", {3, 3, 4, 4}, KVOK, {3, 3, 3, 3}},
        {"dominant length", {4, 4, 4, 4, 4, 5, 3}, KVOK, {4, 4, 4, 4, 4, 4, 4}},
        {"no dominant length, spread 2", {3, 3, 5, 5}, KVERR, {3, 3, 5, 5}},
        {"spread 5", {2, 7}, KVERR, {2, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvBubbleStore store;
        KvTofuChainSet set;
        // The rows all lie on the same stretch of the x axis; they differ in their bubbles and in
        // how many there are, which is what the length rule looks at.
        for (int n : c.lengths) set.chains.push_back(Row(store, n));
        EXPECT_EQ(store.EqualizeTofuChainLength(set), c.result);
        for (size_t i = 0; i < set.chains.size(); ++i) {
            int unmarked = 0;
            // A shortened row keeps its marked bubble in the array, so its loss shows here and not
            // in the array's size: a row of 4 cut to 3 still has four entries.
            for (const KvBubble* b : set.chains[i]) unmarked += b->GetDeletionState() != State::Marked;
            // An added bubble is not in the row array: count it by the row's length change.
            if (c.lengths[i] < c.after[i]) unmarked += 1;
            EXPECT_EQ(unmarked, c.after[i]) << "row " << i;
        }
    }
}

TEST(TofuChainSetLengths, ARowSharingABubbleIsLeftAlone) {
    KvBubbleStore store;
    KvTofuChainSet set;
    for (int n : {4, 4, 4, 5}) set.chains.push_back(Row(store, n));
    // Without this the fourth row would lose a bubble, as 4 is the length of the other three.
    // Shortening it would respace a row that is tied to the first one, so it is skipped, and that
    // does not count as a failure.
    set.chains[3][0] = set.chains[0][0];
    EXPECT_EQ(store.EqualizeTofuChainLength(set), KVOK);
    for (const KvBubble* b : set.chains[3]) EXPECT_EQ(b->GetDeletionState(), State::None);
}

TEST(TofuChainSetEnclosure, ABubbleWhoseNeighboursAreAllOnRowsIsMarked) {
    KvBubbleStore store;
    KvTofuChainSet set;
    set.chains.push_back(Row(store, 3));
    set.chains.push_back(Row(store, 3));
    KvBubble* squeezed = store.CreateBubble(KV_BUBBLE_TOFU);
    KvBubble* loose = store.CreateBubble(KV_BUBBLE_TOFU);
    KvBubble* outside = store.CreateBubble(KV_BUBBLE_TOFU);
    for (KvBubble* b : {squeezed, loose, outside}) b->SetDeletionState(State::None);
    // Both neighbours of this bubble are on rows. The next one has a neighbour on a row and one
    // that is on none, and that single outsider is enough to keep it.
    Link(squeezed, set.chains[0][1]);
    Link(squeezed, set.chains[1][1]);
    Link(loose, set.chains[0][2]);
    Link(loose, outside);
    EXPECT_EQ(store.MarkTofuEnclosedByChain(set), KVOK);
    EXPECT_EQ(squeezed->GetDeletionState(), State::Marked);
    EXPECT_EQ(loose->GetDeletionState(), State::None);
    // The end of a row also has nothing but row bubbles around it, here just the middle one, so
    // the rule must leave out the rows' own members.
    for (const KvTofuChainRow& c : set.chains)
        for (const KvBubble* b : c) EXPECT_EQ(b->GetDeletionState(), State::None);
}

// ---- the whole deletion over a slab ----

TEST_F(SlabTest, ThroughThicknessSetHoldsEveryRowOfTheWall) {
    Build();
    KvTofuChainSet set;
    ASSERT_EQ(store.MakeThroughThicknessTofuChainSet(set, At(0, 0, 0), kCone, kParallel), KVOK);
    EXPECT_EQ(set.GetN(), 9);
    for (const KvTofuChainRow& c : set.chains) {
        EXPECT_EQ(c.size(), 4u);
        // Rows start on the wall of the given bubble and have to end on the opposite one; a row
        // that stopped inside the slab would have a last bubble without this face.
        EXPECT_EQ(c.back()->GetFace()->handle, top);
    }
    // A free bubble starts no set.
    EXPECT_EQ(store.MakeThroughThicknessTofuChainSet(set, At(0, 0, 1), kCone, kParallel), KVERR);
}

TEST_F(SlabTest, NoThroughThicknessSetForTiltedOrSameGroupWalls) {
    struct Case {
        std::string name;
        KvVec3 topNormal;
        int32_t topGroup;
    };
    const double t = 15.0 * 3.14159265358979323846 / 180.0;
    // The first case changes the angle and leaves the groups different. The second keeps the walls
    // parallel and changes the group alone, so each condition is shown to refuse by itself.
    const std::vector<Case> cases = {
        {"walls 165 degrees apart", KvVec3(std::sin(t), 0, std::cos(t)), 2},
        {"a channel of one face group", KvVec3(0, 0, 1), 1},
    };
    Build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One slab serves both cases, so normal and group are both set each time; otherwise the
        // tilt of the first case would carry over into the second.
        store.shell.SetNormalOfPolygon(top, c.topNormal);
        store.shell.GetPolygon(top)->faceGroupId = c.topGroup;
        KvTofuChainSet set;
        EXPECT_EQ(store.MakeThroughThicknessTofuChainSet(set, At(1, 1, 0), kCone, kParallel), KVERR);
    }
}

TEST_F(SlabTest, DisharmonyShortensTheOneLongRow) {
    Build(5);  // the centre column at z = 0, 0.75, 1.5, 2.25, 3
    At(0, 0, 1)->SetDeletionState(State::Marked);  // reset before the walk
    ASSERT_EQ(store.DeleteDisharmony(0, &kCone, &kParallel, nullptr), KVOK);
    // Five bubbles in the centre column against four in the others: the second to last is marked,
    // and the two left inside move to thirds of the thickness, z = 1 and 2.
    EXPECT_EQ(At(1, 1, 3)->GetDeletionState(), State::Marked);
    EXPECT_NEAR(At(1, 1, 1)->position.z, 1.0, 1e-12);
    EXPECT_NEAR(At(1, 1, 2)->position.z, 2.0, 1e-12);
    int marked = 0;
    for (KvBubble* b = store.FindNextBubble(nullptr); b; b = store.FindNextBubble(b))
        marked += b->GetDeletionState() == State::Marked;
    // Counts over the whole store. A result of 2 would mean that the mark set by hand before the
    // call had survived.
    EXPECT_EQ(marked, 1);
}

TEST_F(SlabTest, DisharmonyLengthensTheOneShortRow) {
    Build(3);  // the centre column at z = 0, 1.5, 3
    // Owners are handed out before the call, so the new bubble cannot get its owner from this
    // line; the deletion itself has to give it one.
    store.AssignBubbleToThread(2);
    const int64_t before = store.GetNumBubble();
    ASSERT_EQ(store.DeleteDisharmony(0, &kCone, &kParallel, nullptr), KVOK);
    ASSERT_EQ(store.GetNumBubble(), before + 1);
    KvBubble* v = &store.bubbleList.last->payload;
    // The old middle bubble moves from 1.5 down to 1 and the new one goes in above it at 2, in the
    // same column.
    EXPECT_NEAR(At(1, 1, 1)->position.z, 1.0, 1e-12);
    EXPECT_NEAR(v->position.z, 2.0, 1e-12);
    EXPECT_NEAR(v->position.x, 1.0, 1e-12);
    // The new bubble has an owner, so the next adjacency update and force
    // pass take it in.
    EXPECT_GE(v->ownerThread, 0);
}

}  // namespace

namespace {

// Edge bubbles on the fold (x = 1, y from 0 to 1): a row along a const edge
// gives up its bubble only when both its row neighbours hold it there.
class EdgeRowTest : public kvtest::FoldedSquareTest {
protected:
    KvBubble* EdgeBubble(double y) {
        KvBubble* b = store.CreateBubble(KV_BUBBLE_TOFU);
        b->SetKind(KV_BUBBLE_EDGE);
        b->SetDeletionState(State::None);
        // The bubbles made here share one edge record, which is how the row can tell that they sit
        // on the same const edge. They are not linked: row neighbours are simply neighbours in the
        // array.
        b->boundaryLink = &fold->edgeChain[0]->payload;
        b->position = KvVec3(1, y, 0);
        return b;
    }
};

TEST_F(EdgeRowTest, AnEdgeBubbleLeavesOnlyBetweenBubblesOfItsConstEdge) {
    // The spacing is uneven on purpose. Once row[2] is gone, row[1] has to move from 0.2 to the
    // middle at 0.5, which shows that respacing took place.
    KvTofuChainRow row = {EdgeBubble(0.0), EdgeBubble(0.2), EdgeBubble(0.6), EdgeBubble(1.0)};
    store.DeleteBubbleFromTofuChain(row);
    EXPECT_EQ(row[2]->GetDeletionState(), State::Marked);
    EXPECT_NEAR(row[1]->position.y, 0.5, 1e-12);
    // The moved bubble must still point at its edge record, or later steps would no longer treat
    // it as bound to the fold.
    EXPECT_EQ(row[1]->GetEdge(), &fold->edgeChain[0]->payload);

    KvTofuChainRow mixed = {EdgeBubble(0.0), EdgeBubble(0.2), EdgeBubble(0.6), EdgeBubble(1.0)};
    // Kind and link are changed together, since the link of a face bubble has to be a polygon. The
    // candidate mixed[2] now has a const edge neighbour on one side only.
    mixed[1]->SetKind(KV_BUBBLE_FACE);
    mixed[1]->boundaryLink = store.shell.GetPolygon(low);
    store.DeleteBubbleFromTofuChain(mixed);
    // A refused deletion leaves the whole row alone: nothing is marked, and mixed[1] is not
    // respaced either.
    EXPECT_EQ(mixed[2]->GetDeletionState(), State::None);
    EXPECT_EQ(mixed[1]->position.y, 0.2);
}

}  // namespace

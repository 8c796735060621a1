// Bubble records: creation, deletion, keys, iteration and the bubble metric.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "bubble/store.h"
#include "foundation/rotation.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

using kvtest::BubbleTest;

// Takes bubbles through creation, deletion, pool reuse and copying, and compares their records
// with the store's key table, lists and counts. Deletion has two stages: DeleteBubble moves a
// bubble from the live list to the deleted list, where its record can still be read, and
// CleanUpDeletedBubble then returns the item to the pool for CreateBubble to use again. Keys keep
// rising through all of this and are not handed out twice. Axes are held in slots outside the
// record and counted across stores, so the slot tests compare the count with its value at the
// start and not with zero.
class BubbleRecordTest : public BubbleTest {};

int64_t CountDeleted(const KvBubbleStore& store) { return store.deletedBubbleList.GetN(); }

TEST_F(BubbleRecordTest, FirstBubbleOfANewStoreHasTheInitialRecord) {
    KvBubbleStore store;
    KvBubble* b = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->key, 0u);
    EXPECT_EQ(b->GetKind(), KV_BUBBLE_FREE);
    EXPECT_EQ(b->GetDeletionState(), KvBubbleDeletionState::New);
    // 0xA400 is 0x400 for the state New plus the two bits of 0xA000, with nothing set in the kind,
    // mark and fixed fields.
    EXPECT_EQ(b->flags, 0xA400u);
    EXPECT_TRUE(b->IsAlive());
    EXPECT_TRUE(b->IsAdjacencyDirty());
    EXPECT_FALSE(b->IsFixed());
    EXPECT_EQ(b->ownerThread, -1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(b->size[i], 1.0);
        for (int j = 0; j < 3; ++j) EXPECT_EQ(b->GetAxes().v(i + 1, j + 1), i == j ? 1.0 : 0.0);
    }
    EXPECT_EQ(store.nextBubbleKey, 1u);
    // Key 0 is an ordinary key, so it can't serve as a sign for "no bubble"; KV_BUBBLE_NO_KEY does
    // that.
    EXPECT_EQ(store.bubbleKeyTable.FindElement(0), b);
    // The type is kept by the store and not by the bubble: the value passed last replaces the
    // JerryBean given before.
    store.CreateBubble(KV_BUBBLE_TOFU);
    EXPECT_EQ(store.bubbleType, KV_BUBBLE_TOFU);
}

// Keys from files (pack records, chains) may be any number: only a key a
// live bubble holds finds one, and a key is never held twice.
TEST_F(BubbleRecordTest, KeyTableFindsOnlyTheKeysOfLiveBubbles) {
    KvBubbleStore store;
    KvBubble* b[3];
    for (KvBubble*& p : b) p = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
    // The deleted bubble leaves a gap at key 1, between two keys that must still be found.
    store.DeleteBubble(b[1]);
    const struct {
        uint32_t key;
        KvBubble* found;
    } cases[] = {{0, b[0]}, {1, nullptr}, {2, b[2]}, {3, nullptr}, {1u << 30, nullptr}, {KV_BUBBLE_NO_KEY, nullptr}};
    for (const auto& c : cases) {
        EXPECT_EQ(store.bubbleKeyTable.FindElement(c.key), c.found) << c.key;
        // On a failed lookup the output must stay untouched. Starting it at b[0] makes a stray
        // write visible; the case for key 2 shows that a success does write.
        KvBubble* out = b[0];
        EXPECT_EQ(store.bubbleKeyTable.FindElement(c.key, &out), c.found ? KVOK : KVERR) << c.key;
        EXPECT_EQ(out, c.found ? c.found : b[0]) << c.key;
    }
    EXPECT_EQ(store.bubbleKeyTable.nElement, 2);
    // b[2] holds key 2. The refusal must also leave the old entry in place, which the lookup two
    // lines below checks.
    EXPECT_EQ(store.bubbleKeyTable.AddElement(2, b[1]), KVERR);
    EXPECT_EQ(store.bubbleKeyTable.AddElement(KV_BUBBLE_NO_KEY, b[1]), KVERR);
    EXPECT_EQ(store.bubbleKeyTable.FindElement(2), b[2]);
    {
        kvtest::StdoutCapture capture;
        // Deleting a key that is not held fails with a printed message, and the element count must
        // not drop.
        EXPECT_EQ(store.bubbleKeyTable.DeleteElement(1), KVERR);
        EXPECT_NE(capture.Take(), "");
    }
    EXPECT_EQ(store.bubbleKeyTable.nElement, 2);
}

// One run through the life of bubbles and keys, a row per step.
TEST_F(BubbleRecordTest, KeysCountsAndDeletedListFollowEachStep) {
    // The steps share this store and the pointers first and node, which the lambdas capture by
    // reference. Each step builds on the one before, so rows can't be reordered or dropped on
    // their own.
    KvBubbleStore store;
    KvShellVertexHandle v = store.shell.AddVertex(KvVec3(1, 2, 3));
    KvBubbleVertex* attribute = store.shell.GetVertex(v);
    KvBubble* first = nullptr;
    KvBubble* node = nullptr;
    struct Step {
        const char* what;
        std::function<void()> action;
        // Expected counts after the action. A deleted bubble leaves the live, node and free counts
        // at once but stays in the deleted count until the purge.
        int64_t live, nodes, frees, deleted;
        // Grows by one for each bubble created and doesn't fall on deletion, purge or CleanUp:
        // after keys 0, 1 and 2 it stays at 3, and the next bubble gets 3.
        uint32_t nextKey;
        std::function<void()> check;
    };
    const std::vector<Step> steps = {
        {"two free bubbles",
         [&] {
             first = store.CreateBubble(1);
             store.CreateBubble(1);
         },
         2, 0, 2, 0, 2, [] {}},
        {"a node bubble on the vertex",
         [&] { ASSERT_EQ(store.AddNodeBubble(v, 1, nullptr), KVOK); },
         3, 1, 2, 0, 3,
         [&] {
             node = attribute->nodeBubble;
             ASSERT_NE(node, nullptr);
             EXPECT_EQ(node->key, 2u);
             EXPECT_TRUE(node->IsFixed());
             EXPECT_EQ(node->position, KvVec3(1, 2, 3));
         }},
        {"the node bubble deleted", [&] { store.DeleteBubble(node); }, 2, 0, 2, 1, 3,
         [&] {
             // The vertex must drop its link together with the bubble, or it would point at an
             // item that the purge gives back to the pool.
             EXPECT_EQ(attribute->nodeBubble, nullptr);
             EXPECT_FALSE(node->IsAlive());
             // The record keeps its key while it waits in the deleted list; only the table entry
             // is gone.
             EXPECT_EQ(node->key, 2u);
             EXPECT_EQ(store.bubbleKeyTable.FindElement(2), nullptr);
             // The address is the same as before: deleting relinks the item into the other list
             // and doesn't copy it.
             EXPECT_EQ(&store.deletedBubbleList.first->payload, node);
         }},
        {"deleted list purged", [&] { store.CleanUpDeletedBubble(); }, 2, 0, 2, 0, 3, [] {}},
        {"store cleaned up", [&] { store.CleanUp(); }, 0, 0, 0, 0, 3,
         [&] { EXPECT_EQ(store.bubbleKeyTable.nElement, 0); }},
        {"the next bubble continues the keys", [&] { first = store.CreateBubble(1); }, 1, 0, 1, 0, 4,
         [&] { EXPECT_EQ(first->key, 3u); }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.action();
        EXPECT_EQ(store.GetNumBubble(), s.live);
        EXPECT_EQ(store.GetNumNodeBubble(), s.nodes);
        EXPECT_EQ(store.GetNumFreeBubble(), s.frees);
        EXPECT_EQ(CountDeleted(store), s.deleted);
        EXPECT_EQ(store.nextBubbleKey, s.nextKey);
        s.check();
    }
}

TEST_F(BubbleRecordTest, IterationWalksTheLiveListAndAnEmptyStoreHasNone) {
    KvBubbleStore store;
    EXPECT_EQ(store.FindNextBubble(nullptr), nullptr);
    std::vector<KvBubble*> made;
    for (int i = 0; i < 4; ++i) made.push_back(store.CreateBubble(1));
    store.DeleteBubble(made[1]);
    std::vector<KvBubble*> seen;
    // The step to the next bubble follows the list that the current one is in. A loop that deletes
    // as it goes must therefore fetch the next bubble first.
    for (KvBubble* b = store.FindNextBubble(nullptr); b; b = store.FindNextBubble(b)) seen.push_back(b);
    EXPECT_EQ(seen, (std::vector<KvBubble*>{made[0], made[2], made[3]}));
    // From a deleted bubble the walk goes on in the deleted list.
    EXPECT_EQ(store.FindNextBubble(made[1]), nullptr);
}

TEST_F(BubbleRecordTest, KindCountsSkipBubblesThatAreNotAlive) {
    KvBubbleStore store;
    const uint32_t kinds[] = {KV_BUBBLE_FREE, KV_BUBBLE_NODE, KV_BUBBLE_EDGE, KV_BUBBLE_EDGE, KV_BUBBLE_FACE};
    for (uint32_t k : kinds) store.CreateBubble(1)->SetKind(k);
    // A live-list bubble whose bit was cleared by hand counts for no kind.
    KvBubble* odd = store.CreateBubble(1);
    // The bubble stays linked in the live list. GetNumBubble counts list items and so gives 6,
    // while the kind counts look at this bit, so the free count is 1 and not 2.
    odd->flags &= ~KV_BUBBLE_ALIVE;
    EXPECT_EQ(store.GetNumBubble(), 6);
    EXPECT_EQ(store.GetNumFreeBubble(), 1);
    EXPECT_EQ(store.GetNumNodeBubble(), 1);
    EXPECT_EQ(store.GetNumEdgeBubble(), 2);
    EXPECT_EQ(store.GetNumFaceBubble(), 1);
}

TEST_F(BubbleRecordTest, AReusedPoolItemKeepsItsNeighbourStorage) {
    KvBubbleStore store;
    // A full block, so that the one item given back is the only free one.
    std::vector<KvBubble*> made;
    for (int i = 0; i < 128; ++i) made.push_back(store.CreateBubble(1));
    // A bubble from the middle of the block, so that the item's reuse and its new place at the end
    // of the live list can be told apart.
    KvBubble* b = made[40];
    // The entries themselves don't matter; ten of them make the array allocate storage whose
    // capacity can be compared after reuse.
    for (int i = 0; i < 10; ++i) b->adjacency.Append(b);
    const int32_t capacity = b->adjacency.GetCapacity();
    store.MotionOf(*b).velocity = KvVec3(1, 1, 1);
    KvMatrix3x3 turned;
    turned.LoadIdentity();
    turned.Rotate(KvAttitude3(0.2, 0.3, 0.4));
    b->SetAxes(turned);
    b->SetKind(KV_BUBBLE_FACE);
    // Velocity, axes and kind now differ from a new record, so each reset checked below has
    // something to undo.
    store.DeleteBubble(b);
    store.CleanUpDeletedBubble();
    KvBubble* again = store.CreateBubble(1);
    ASSERT_EQ(again, b);
    EXPECT_EQ(again->adjacency.GetN(), 0);
    // The neighbours are emptied but their storage is kept, so a reused bubble needn't allocate it
    // again.
    EXPECT_EQ(again->adjacency.GetCapacity(), capacity);
    EXPECT_EQ(store.MotionOf(*again).velocity, KvVec3());
    // The comparison is by bytes because the identity is told by its bits: a -0.0 left in the
    // frame would count as a different one.
    EXPECT_EQ(std::memcmp(again->GetAxes().m, kvdetail::kBubbleIdentityAxes.m, sizeof turned.m), 0);
    EXPECT_EQ(again->flags, 0xA400u);
    // The 128 bubbles took keys 0 to 127. The item is reused, its old key 40 is not.
    EXPECT_EQ(again->key, 128u);
    // List order is creation order, not pool order: the reused item comes after made[127].
    EXPECT_EQ(store.FindNextBubble(made[127]), again);
}

TEST_F(BubbleRecordTest, FlagFieldsReplaceOnlyTheirOwnBits) {
    KvBubble b;
    b.SetKind(KV_BUBBLE_FACE);
    b.SetPopulationMark(2);
    b.SetDeletionState(KvBubbleDeletionState::Marked);
    b.SetFixed(true);
    // Kind takes the low bits (face 0x3), the population mark of 2 gives 0x20, Marked gives 0x300
    // and the fixed mark 0x1000: together with 0xA000 that is 0xB323.
    EXPECT_EQ(b.flags, 0xA000u | 0x1000u | 0x300u | 0x20u | 0x3u);
    // Going from 0x300 to 0x200, and from kind 3 to kind 1, means clearing bits. A setter that
    // only ORs its value in would leave the old state and kind standing.
    b.SetDeletionState(KvBubbleDeletionState::Kept);
    b.SetKind(KV_BUBBLE_NODE);
    EXPECT_EQ(b.GetDeletionState(), KvBubbleDeletionState::Kept);
    EXPECT_EQ(b.GetPopulationMark(), 2u);
    EXPECT_EQ(b.GetKind(), KV_BUBBLE_NODE);
    EXPECT_TRUE(b.IsFixed());
    b.SetFixed(false);
    EXPECT_EQ(b.flags, 0xA000u | 0x200u | 0x20u | 0x1u);
}

// Axes of a frame turned about a skew axis, with radii 1, 2, 3.
KvBubble RotatedEllipsoid(KvMatrix3x3& axes) {
    KvBubble b;
    b.position = KvVec3(0.5, -1.0, 2.0);
    axes.LoadIdentity();
    axes.Rotate(KvAttitude3(0.7, -0.4, 1.1));
    b.SetAxesAndSize(axes, 1.0, 2.0, 3.0);
    return b;
}

TEST_F(BubbleRecordTest, NormalizedDistanceIsOneOnTheSurfaceOfARotatedEllipsoid) {
    KvMatrix3x3 axes;
    const KvBubble b = RotatedEllipsoid(axes);
    // Column k of the axes matrix is the k-th axis of the ellipsoid in world coordinates; v(row,
    // column) counts from 1.
    const KvVec3 column[3] = {{axes.v(1, 1), axes.v(2, 1), axes.v(3, 1)},
                              {axes.v(1, 2), axes.v(2, 2), axes.v(3, 2)},
                              {axes.v(1, 3), axes.v(2, 3), axes.v(3, 3)}};
    for (int k = 0; k < 24; ++k) {
        // s runs from 0.11 to 3.10, nearly from pole to pole, while t goes more than once around,
        // so the points spread over the whole surface.
        const double t = 0.37 * k, s = 0.11 + 0.13 * k;
        const double e[3] = {std::sin(s) * std::cos(t), std::sin(s) * std::sin(t), std::cos(s)};
        // e is a unit vector. Scaling its parts by the radii 1, 2 and 3 along the axes puts p on
        // the surface, and dividing by the radii again gives e, whose squared length is 1.
        const KvVec3 p = b.position + column[0] * e[0] + column[1] * (2.0 * e[1]) + column[2] * (3.0 * e[2]);
        for (int type : {KV_BUBBLE_JERRYBEAN, KV_BUBBLE_TOFU}) {
            EXPECT_NEAR(b.GetNormalizedDistanceSquared(p, type, 0), 1.0, 1e-12);
        }
        // A Tofu bubble keeps its own metric in an isotropic run too.
        EXPECT_NEAR(b.GetNormalizedDistanceSquared(p, KV_BUBBLE_TOFU, 1), 1.0, 1e-12);
    }
    // Isotropic JerryBean: the plain distance over the first radius.
    const KvVec3 q = b.position + KvVec3(0.0, 3.0, 4.0);
    // The offset (0, 3, 4) has length 5 and the first radius is 1, so the result is 25. The
    // rotation and the radii 2 and 3 play no part.
    EXPECT_NEAR(b.GetNormalizedDistanceSquared(q, KV_BUBBLE_JERRYBEAN, 1), 25.0, 1e-12);
}

TEST_F(BubbleRecordTest, ScaledAxesMultiplyEachColumnByItsSize) {
    KvMatrix3x3 axes, scaled;
    const KvBubble b = RotatedEllipsoid(axes);
    b.GetScaledAxes(scaled);
    // The sizes are 1, 2 and 3, so the factor for column c is c itself.
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) EXPECT_DOUBLE_EQ(scaled.v(r, c), axes.v(r, c) * c);
}

// ---- axes held apart from the record ----

// A frame told apart from every other by its number.
KvMatrix3x3 NumberedAxes(int i) {
    KvMatrix3x3 m;
    m.LoadIdentity();
    // The result is no rotation, which is fine because only its bits are compared. Number 0 gives
    // the identity.
    m.m[1] = static_cast<double>(i);
    return m;
}

// Unlike ==, a byte comparison tells -0.0 from 0.0.
bool SameBits(const KvMatrix3x3& a, const KvMatrix3x3& b) { return std::memcmp(a.m, b.m, sizeof a.m) == 0; }

TEST_F(BubbleRecordTest, AxesStayWithTheirBubbleThroughCopiesAndReusedSlots) {
    const int64_t held = KvBubbleAxes::GetNumHeld();
    {
        // More than one chunk of slots, so that slots of several chunks and
        // slots given back and taken again are read.
        constexpr int n = 40000;
        std::vector<std::unique_ptr<KvBubble>> bubbles;
        for (int i = 0; i < n; ++i) {
            bubbles.push_back(std::make_unique<KvBubble>());
            bubbles.back()->SetAxes(NumberedAxes(i));
        }
        // Frees every second slot. The bubbles that refill them get numbers from n on, so a frame
        // left over from a former owner would show: bubble 0 must now hold 40000 while bubble 1
        // still holds 1.
        for (int i = 0; i < n; i += 2) bubbles[i].reset();
        for (int i = 0; i < n; i += 2) {
            bubbles[i] = std::make_unique<KvBubble>();
            bubbles[i]->SetAxes(NumberedAxes(n + i));
        }
        for (int i = 0; i < n; ++i) ASSERT_TRUE(SameBits(bubbles[i]->GetAxes(), NumberedAxes(i % 2 ? i : n + i))) << i;

        // The copy must own its frame: neither a change of the source nor its destruction may
        // reach it.
        KvBubble copy(*bubbles[1]);
        bubbles[1]->SetAxes(NumberedAxes(-1));
        EXPECT_TRUE(SameBits(copy.GetAxes(), NumberedAxes(1)));
        bubbles[1].reset();
        EXPECT_TRUE(SameBits(copy.GetAxes(), NumberedAxes(1)));
        // Assignment goes over a frame the copy already holds; if that slot were lost, the count
        // at the end would be too high.
        copy = *bubbles[3];
        EXPECT_TRUE(SameBits(copy.GetAxes(), NumberedAxes(3)));
        KvBubble moved(std::move(copy));
        EXPECT_TRUE(SameBits(moved.GetAxes(), NumberedAxes(3)));
    }
    // Every bubble made in the block is gone by now, including the moved-from one, so no slot may
    // be left over or given back twice.
    EXPECT_EQ(KvBubbleAxes::GetNumHeld(), held);
}

TEST_F(BubbleRecordTest, OnlyAxesThatDifferFromTheIdentityInABitTakeASlot) {
    KvMatrix3x3 negativeZero = kvdetail::kBubbleIdentityAxes;
    // Equal to the identity by value but not by bits. Treating it as the identity would give back
    // 0.0 and change the frame.
    negativeZero.m[5] = -0.0;
    KvMatrix3x3 loaded;
    loaded.LoadIdentity();
    const KvMatrix3x3 quarterTurn{{0.0, -1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0}};
    const struct Case {
        const char* what;
        KvMatrix3x3 axes;
        bool slot;
    } cases[] = {
        {"the identity", loaded, false},
        {"an identity with a -0.0", negativeZero, true},
        {"a quarter turn", quarterTurn, true},
    };
    for (const Case& c : cases) {
        KvBubble b;
        b.SetAxes(c.axes);
        EXPECT_EQ(b.axes.HoldsSlot(), c.slot) << c.what;
        EXPECT_TRUE(SameBits(b.GetAxes(), c.axes)) << c.what;
        // A copy follows the same rule as its source: an identity frame costs it no slot either.
        EXPECT_EQ(KvBubble(b).axes.HoldsSlot(), c.slot) << c.what;
    }
}

// The size field's identity frame reaches every bubble of a run whose field
// is uniform; none of them may pay for a frame.
TEST_F(BubbleRecordTest, AUniformFieldGivesNoBubbleASlot) {
    for (int isotropic : {1, 0}) {
        KvBubbleStore store;
        store.SetIsotropic(isotropic);
        for (int i = 0; i < 300; ++i) store.CreateBubble(KV_BUBBLE_JERRYBEAN)->position = KvVec3(0.01 * i, 0, 0);
        KvUniformField field;
        field.SetSize(0.5);
        // Taken after the bubbles are made, so the difference shows what applying the field costs.
        const int64_t held = KvBubbleAxes::GetNumHeld();
        ASSERT_EQ(store.ApplyTensorFieldAll(&field, nullptr, 1, 1, 2), KVOK);
        EXPECT_EQ(KvBubbleAxes::GetNumHeld(), held) << isotropic;
        // Shows that the field did reach the bubbles; otherwise a call that did nothing would pass
        // as well.
        EXPECT_EQ(store.FindNextBubble(nullptr)->size[2], 0.5) << isotropic;
    }
}

TEST_F(BubbleRecordTest, BoundaryLinkNamesTheItemOfTheBubblesKind) {
    KvBubbleStore store;
    auto v = kvtest::AddVertices(store.shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    KvShellPolygonHandle p = kvtest::AddPolygon(store.shell, {v[0], v[1], v[2]});
    KvBubbleEdge* edge = store.CreateNewEdgeInfo(v[0], v[1]);
    struct Case {
        uint32_t kind;
        void* link;
        int32_t expectedKind;
        void* first;
        void* second;
    };
    // The kind decides how the untyped link is read. Attribute records come back as shell handles:
    // the vertex of a node, both ends of an edge, the polygon of a face. A free bubble gives kind
    // 0 even with a link set, and so does a node bubble whose link is null.
    const Case cases[] = {
        {KV_BUBBLE_NODE, store.shell.GetVertex(v[2]), 1, v[2], nullptr},
        {KV_BUBBLE_EDGE, edge, 2, v[0], v[1]},
        {KV_BUBBLE_FACE, store.shell.GetPolygon(p), 3, p, nullptr},
        {KV_BUBBLE_FREE, edge, 0, nullptr, nullptr},
        {KV_BUBBLE_NODE, nullptr, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        KvBubble b;
        b.SetKind(c.kind);
        b.boundaryLink = c.link;
        KvBubbleBoundaryItem item;
        b.GetBoundaryLink(item);
        EXPECT_EQ(item.kind, c.expectedKind);
        EXPECT_EQ(item.item1, c.first);
        EXPECT_EQ(item.item2, c.second);
    }
}

}  // namespace

// Owner threads of the bubbles and the size field applied to them on
// several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bubble/store.h"
#include "field/graded_field_grid.h"
#include "foundation/random.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

using kvtest::FunctionField;

// Fixture shared by the thread tests. Each test fills the store member with a shell and bubbles,
// then runs either the thread assignment or the field application on it and reads the result from
// the bubbles themselves.
class ThreadTest : public kvtest::BubbleTest {
protected:
    // The store keeps ownership of the bubble, so the returned pointer holds only until that
    // bubble is deleted or the store is cleaned up. The kind is left as created; tests that depend
    // on it set it afterwards.
    KvBubble* Add(const KvVec3& p, bool fixed = false) {
        KvBubble* b = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
        b->position = p;
        b->SetFixed(fixed);
        return b;
    }
    std::vector<int> Owners(const std::vector<KvBubble*>& bubbles) const {
        std::vector<int> out;
        for (const KvBubble* b : bubbles) out.push_back(b->ownerThread);
        return out;
    }
    // The thread lists hold exactly the bubbles that name them as owner.
    void ExpectListsMatchOwners() const {
        // The inner check only sees bubbles that are in some list, so the total is compared with
        // the store's count as well: a bubble left out of the lists lowers it.
        int64_t listed = 0;
        for (int t = 0; t < store.threadBubbleList.GetN(); ++t)
            for (const KvBubble* b : store.threadBubbleList[t]) {
                EXPECT_EQ(b->ownerThread, t);
                ++listed;
            }
        EXPECT_EQ(listed, store.GetNumBubble());
    }

    KvBubbleStore store;
};

// n runs of k equal owners: 0 ... 0, 1 ... 1, ...
std::vector<int> Runs(int n, int k) {
    // Integer division makes the runs: with n = 4 and k = 10, indices 0 to 9 give 0 and indices 30
    // to 39 give 3.
    std::vector<int> out;
    for (int i = 0; i < n * k; ++i) out.push_back(i / k);
    return out;
}

// A strip 10 long along x: x is the longest side of the boundary's box.
TEST_F(ThreadTest, MovableBubblesFallIntoRunsAlongTheLongestSide) {
    struct Case {
        const char* what;
        std::vector<double> x;    // positions along x, in creation order
        std::vector<bool> fixed;  // empty: none fixed
        std::vector<int> owners;  // in creation order
    };
    // The expected owners match i * 4 / 10, rounded down, for the i-th of ten movable bubbles in x
    // order: i = 2 gives 0, i = 3 gives 1, i = 7 gives 2 and i = 8 gives 3, so the shares are 3,
    // 2, 3, 2. The fixed bubble at 2.5 takes no share; it goes with the next movable one, at 3, to
    // thread 1. With no movable bubble at all, thread 0 takes everything.
    const Case cases[] = {
        {"ten movable, created backwards", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {}, {3, 3, 2, 2, 2, 1, 1, 0, 0, 0}},
        // Equal coordinates go by key, which is creation order.
        {"forty at one place", std::vector<double>(40, 4.0), {}, Runs(4, 10)},
        {"a fixed bubble joins the run it lies in",
         {0, 1, 2, 2.5, 3, 4, 5, 6, 7, 8, 9},
         {false, false, false, true, false, false, false, false, false, false, false},
         {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3}},
        {"every bubble fixed", {3, 1, 2}, {true, true, true}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The store is shared by the cases, so bubbles of an earlier case would otherwise count in
        // the shares of the next one.
        store.CleanUp();
        kvtest::MakeStrip(store.shell, {0, 10});
        std::vector<KvBubble*> bubbles;
        for (size_t i = 0; i < c.x.size(); ++i)
            bubbles.push_back(Add(KvVec3(c.x[i], 0.5, 0.0), !c.fixed.empty() && c.fixed[i]));
        ASSERT_EQ(store.AssignBubbleToThread(4), KVOK);
        EXPECT_EQ(Owners(bubbles), c.owners);
        // The number of lists follows the thread count, not the bubbles: with every bubble fixed
        // there are still four lists, three of them empty.
        ASSERT_EQ(store.threadBubbleList.GetN(), 4);
        ExpectListsMatchOwners();
    }
}

// Enough bubbles for the sort to be split over the threads and merged in
// pieces, with many equal coordinates, for thread counts that leave a run
// without a partner: the lists, one after the other, are the bubbles in
// (coordinate, key) order, and the movable ones are shared out evenly.
TEST_F(ThreadTest, ManyBubblesOnThreadsKeepTheOrderAndTheShares) {
    kvtest::MakeStrip(store.shell, {0, 10});
    KvRandom random(11);
    std::vector<KvBubble*> bubbles;
    // The remainder by 1000 leaves far fewer coordinates than bubbles, so ties are frequent. Every
    // seventh bubble is fixed, which makes 21429 fixed and 128571 movable ones.
    for (int i = 0; i < 150000; ++i)
        bubbles.push_back(Add(KvVec3(0.01 * (random.Next() % 1000), 0.5, 0.0), i % 7 == 0));
    std::vector<KvBubble*> sorted = bubbles;
    // Stability matters here: bubbles with equal x stay in creation order, which is the key order
    // that the assignment uses for ties. A plain sort could order them differently and fail the
    // comparison below.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const KvBubble* a, const KvBubble* b) { return a->position.x < b->position.x; });
    for (int n : {3, 6, 8}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(store.AssignBubbleToThread(n), KVOK);
        ASSERT_EQ(store.threadBubbleList.GetN(), n);
        ExpectListsMatchOwners();
        // Joining the lists in thread order checks two things at once: each list is sorted, and no
        // bubble of a later thread comes before one of an earlier thread.
        std::vector<KvBubble*> joined;
        std::vector<int64_t> movable;
        for (int t = 0; t < n; ++t) {
            movable.push_back(0);
            for (KvBubble* b : store.threadBubbleList[t]) {
                joined.push_back(b);
                movable.back() += b->IsFixed() ? 0 : 1;
            }
        }
        ASSERT_EQ(joined, sorted);
        const auto [least, most] = std::minmax_element(movable.begin(), movable.end());
        // The 128571 movable bubbles divide evenly by 3, into 42857 each, but not by 6 or 8, where
        // shares such as 16071 and 16072 must differ by one. Fixed bubbles are not counted, as
        // they may pile up in any run.
        EXPECT_LE(*most - *least, 1);
    }
}

TEST_F(ThreadTest, LongestSideDecidesTheAxis) {
    // A box 1 × 3 × 2: y is the longest side; the bubbles run backwards in y.
    kvtest::MakeBox(store.shell, 1.0);
    for (KvShellVertexHandle h : kvtest::AllVertices(store.shell)) {
        const KvVec3 p = h->payload.position;
        store.shell.ModifyVertexPosition(h, KvVec3(p.x, 3 * p.y, 2 * p.z));
    }
    std::vector<KvBubble*> bubbles;
    // The y coordinates are 3, 2, 1, 0 while x and z rise. Sorting along y puts the last two
    // bubbles on thread 0; sorting along x or z would give the reverse, 0, 0, 1, 1.
    for (int i = 0; i < 4; ++i) bubbles.push_back(Add(KvVec3(i, 3 - i, i)));
    store.AssignBubbleToThread(2);
    EXPECT_EQ(Owners(bubbles), (std::vector<int>{1, 1, 0, 0}));
}

TEST_F(ThreadTest, OneThreadHoldsEveryBubbleInListOrder) {
    kvtest::MakeStrip(store.shell, {0, 10});
    std::vector<KvBubble*> bubbles = {Add(KvVec3(5, 0, 0)), Add(KvVec3(1, 0, 0), true), Add(KvVec3(3, 0, 0))};
    // Start from a four-thread assignment and then delete a bubble, so that the later calls must
    // replace lists built for another thread count and another set of bubbles.
    store.AssignBubbleToThread(4);
    store.DeleteBubble(bubbles[2]);
    bubbles.pop_back();
    // Zero and negative counts are treated as one thread. The list then keeps creation order, 5
    // before 1, where a sort along x would have turned the two round; the fixed bubble keeps its
    // place too.
    for (int n : {1, 0, -3}) {
        store.AssignBubbleToThread(n);
        ASSERT_EQ(store.threadBubbleList.GetN(), 1) << n;
        ASSERT_EQ(store.threadBubbleList[0].GetN(), 2) << n;
        EXPECT_EQ(store.threadBubbleList[0][0], bubbles[0]);
        EXPECT_EQ(store.threadBubbleList[0][1], bubbles[1]);
        EXPECT_EQ(Owners(bubbles), (std::vector<int>{0, 0})) << n;
    }
}

// ---- field application ----

struct Snapshot {
    KvMatrix3x3 axes;
    double size[3];
    bool operator==(const Snapshot& o) const {
        return std::memcmp(axes.m, o.axes.m, sizeof axes.m) == 0 && std::memcmp(size, o.size, sizeof size) == 0;
    }
};

// Snapshots follow the store's bubble list, so the same index in two of them means the same bubble
// as long as none is added or deleted in between.
std::vector<Snapshot> Take(const KvBubbleStore& store) {
    std::vector<Snapshot> out;
    for (const auto* it = store.bubbleList.first; it; it = it->next)
        out.push_back({it->payload.GetAxes(), {it->payload.size[0], it->payload.size[1], it->payload.size[2]}});
    return out;
}

// The size -1 marks a bubble that the field has not reached, since the fields in these tests give
// positive sizes. Without this step, results of the previous run would hide a bubble that was
// skipped.
void Reset(KvBubbleStore& store) {
    for (auto* it = store.bubbleList.first; it; it = it->next) {
        it->payload.SetAxes(kvdetail::kBubbleIdentityAxes);
        it->payload.SetSize(-1.0);
    }
}

// A frame turned about z by an angle that changes with the position, and
// three sizes that do too.
void TurningTensor(KvMatrix3x3& axes, double size[3], const KvVec3& p) {
    const double a = 0.3 * p.x + 0.7 * p.y;
    const double c = std::cos(a), s = std::sin(a);
    // The matrix is stored row by row, so the axes are its columns: the first one is (c, s, 0).
    const double m[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    std::memcpy(axes.m, m, sizeof m);
    size[0] = 1.0 + 0.1 * p.z;
    size[1] = 0.5 + 0.01 * p.x;
    size[2] = 0.25;
}

TEST_F(ThreadTest, EightThreadsGiveTheBubblesOfOneThread) {
    KvGradedFieldGrid graded;
    ASSERT_EQ(graded.Create(8, 8, 8, KvVec3(0, 0, 0), KvVec3(10, 10, 10)), 1);
    // Eight cells a side have nine nodes, hence the inclusive bounds. The sizes run from 0.1 at
    // the origin to 0.1 + 0.4 + 0.64 = 1.14 at the far corner.
    for (int k = 0; k <= 8; ++k)
        for (int j = 0; j <= 8; ++j)
            for (int i = 0; i <= 8; ++i) graded.SetNodeSize(i, j, k, 0.1 + 0.05 * i + 0.01 * j * k);
    FunctionField turning(TurningTensor);
    KvRandom random(7);
    for (int i = 0; i < 100000; ++i) {
        KvBubble* b = Add(KvVec3(10 * random.NextUnit(), 10 * random.NextUnit(), 10 * random.NextUnit()), i % 5 == 0);
        b->SetKind(KV_BUBBLE_FREE);
    }
    struct Case {
        const char* what;
        const KvTensorField* field;
        int isotropic;
    } cases[] = {
        {"graded sizes", &graded, 1},
        {"turning tensors", &turning, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store.SetIsotropic(c.isotropic);
        Reset(store);
        ASSERT_EQ(store.ApplyTensorFieldAll(c.field, nullptr, 1, 1, 1), KVOK);
        const std::vector<Snapshot> one = Take(store);
        Reset(store);
        ASSERT_EQ(store.ApplyTensorFieldAll(c.field, nullptr, 1, 1, 8), KVOK);
        const std::vector<Snapshot> eight = Take(store);
        ASSERT_EQ(one.size(), eight.size());
        // Equality alone would also hold if both runs left a bubble untouched, so the one-thread
        // result is searched for the -1 mark as well. Counting keeps a failure to one message
        // instead of one for each of the 100000 bubbles.
        int64_t differing = 0, unset = 0;
        for (size_t i = 0; i < one.size(); ++i) {
            differing += !(one[i] == eight[i]);
            unset += one[i].size[0] < 0.0;
        }
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(unset, 0);
    }
}

TEST_F(ThreadTest, OnlyTheSelectedBubblesTakeTheField) {
    FunctionField field(FunctionField::Constant(2, 3, 4));
    store.SetIsotropic(0);
    KvBubble* movable = Add(KvVec3(1, 0, 0));
    KvBubble* fixed = Add(KvVec3(2, 0, 0), true);
    struct Case {
        int applyToMovable, applyToFixed, nThread;
        bool movableSet, fixedSet;
    } cases[] = {
        {1, 1, 4, true, true}, {1, 0, 4, true, false}, {0, 1, 4, false, true},
        {2, 0, 4, false, false},  // only 1 selects
        {1, 1, 0, true, true},    // no thread count still runs one worker
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.applyToMovable << c.applyToFixed << " on " << c.nThread);
        Reset(store);
        ASSERT_EQ(store.ApplyTensorFieldAll(&field, nullptr, c.applyToMovable, c.applyToFixed, c.nThread), KVOK);
        // The third size tells whether the field was applied: 4 comes from the constant field, -1
        // from the reset.
        EXPECT_EQ(movable->size[2], c.movableSet ? 4.0 : -1.0);
        EXPECT_EQ(fixed->size[2], c.fixedSet ? 4.0 : -1.0);
    }
}

TEST_F(ThreadTest, SizeFactorsComeFromTheConstEdges) {
    // Along the bottom of a strip: const edge 7 (0-1-2), one without a
    // factor (3-4) made before 9 (2-3), so that vertex 3 meets it first.
    const auto bottom = kvtest::MakeStrip(store.shell, {0, 1, 2, 3, 4});
    KvBubbleEdgeGroup* seven = kvtest::MakeConstEdge(store, 0, {bottom[0], bottom[1], bottom[2]});
    KvBubbleEdgeGroup* bare = kvtest::MakeConstEdge(store, 0, {bottom[3], bottom[4]});
    KvBubbleEdgeGroup* nine = kvtest::MakeConstEdge(store, 0, {bottom[2], bottom[3]});
    ASSERT_TRUE(seven && nine && bare);
    seven->id = 7;
    nine->id = 9;
    bare->id = 11;
    KvBubbleSizeFactorTable factors;
    factors.AddElement(7, 2.0);
    factors.AddElement(9, 3.0);
    KvUniformField field;
    field.SetSize(0.5);
    store.SetIsotropic(1);

    auto nodeAt = [&](int i) {
        store.AddNodeBubble(bottom[i], KV_BUBBLE_JERRYBEAN, nullptr);
        return store.shell.GetVertex(bottom[i])->nodeBubble;
    };
    // Here i is the segment within the const edge's chain: segment 1 of edge 7 runs from vertex 1
    // to vertex 2, so its bubble is placed at x = 1.5.
    auto edgeOf = [&](KvBubbleEdgeGroup* g, int i, double x) {
        return kvtest::AddEdgeBubble(store, store.GetEdge(g->edgeChain[i]), KvVec3(x, 0, 0));
    };
    struct Case {
        const char* what;
        KvBubble* bubble;
        double size;
    } cases[] = {
        {"edge bubble of 7", edgeOf(seven, 1, 1.5), 1.0},
        {"edge bubble of 9", edgeOf(nine, 0, 2.5), 1.5},
        {"edge bubble without a factor", edgeOf(bare, 0, 3.5), 0.5},
        {"node inside 7", nodeAt(1), 1.0},
        // The walk goes on while the const edges have factors: the last wins.
        {"node between 7 and 9", nodeAt(2), 1.5},
        // A const edge without a factor stops the walk at 1.
        {"node meeting the bare one before 9", nodeAt(3), 0.5},
        {"free bubble", Add(KvVec3(3, 0.5, 0)), 0.5},
    };
    ASSERT_EQ(store.ApplyTensorFieldAll(&field, &factors, 1, 1, 2), KVOK);
    // The expected size is the field's 0.5 times the factor: 1.0 for factor 2, 1.5 for factor 3.
    // These values are exact in binary, so no tolerance is needed.
    for (const Case& c : cases) EXPECT_EQ(c.bubble->size[0], c.size) << c.what;
    // Without a table every bubble takes the field's size.
    ASSERT_EQ(store.ApplyTensorFieldAll(&field, nullptr, 1, 1, 2), KVOK);
    for (const Case& c : cases) EXPECT_EQ(c.bubble->size[0], 0.5) << c.what;
}

TEST_F(ThreadTest, TofuOnAFaceTakesTheFaceNormalAsItsFirstAxis) {
    kvtest::MakeStrip(store.shell, {0, 1});
    {
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(store.ConstructBoundaryStructureFromShell(1), KVOK);
    }
    KvShellPolygonHandle polygon = store.shell.FindNextPolygon(nullptr);
    // The normal is set by hand so that the expected frame is known exactly.
    store.shell.SetNormalOfPolygon(polygon, KvVec3(0, 0, 1));
    KvBubble* face = store.CreateBubble(KV_BUBBLE_TOFU);
    face->SetKind(KV_BUBBLE_FACE);
    face->boundaryLink = store.shell.GetPolygon(polygon);
    face->position = KvVec3(0.7, 0.2, 0);
    KvBubble* free = store.CreateBubble(KV_BUBBLE_TOFU);
    free->position = KvVec3(0.5, 0.5, 3);
    KvUniformField field;
    field.SetSize(0.25);
    store.SetIsotropic(1);
    ASSERT_EQ(store.ApplyTensorFieldAll(&field, nullptr, 1, 1, 1), KVOK);
    // The storage is by rows, so each axis is read downwards: entries 0, 3 and 6 form the first
    // column, the normal (0,0,1). The other two axes complete a right-handed frame, as z × x = y.
    const double expected[9] = {0, 1, 0, 0, 0, 1, 1, 0, 0};  // columns (0,0,1), (1,0,0), (0,1,0)
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(face->GetAxes().m[i], expected[i], 1e-15) << i;
    EXPECT_EQ(face->size[1], 0.25);
    // Off the boundary the field's frame stays.
    KvMatrix3x3 identity;
    identity.LoadIdentity();
    for (int i = 0; i < 9; ++i) EXPECT_EQ(free->GetAxes().m[i], identity.m[i]) << i;
}

TEST_F(ThreadTest, AligningKeepsTheFrameWhereThereIsNoNormal) {
    kvtest::MakeStrip(store.shell, {0, 1});
    KvShellPolygonHandle polygon = store.shell.FindNextPolygon(nullptr);
    store.shell.SetNormalOfPolygon(polygon, KvVec3(0, 0, 0));
    KvBubble* face = store.CreateBubble(KV_BUBBLE_TOFU);
    face->SetKind(KV_BUBBLE_FACE);
    face->boundaryLink = store.shell.GetPolygon(polygon);
    KvBubble* free = store.CreateBubble(KV_BUBBLE_TOFU);
    KvMatrix3x3 turned, frame;
    // The first column of this frame is (0,1,0), so neither a reset to the identity nor an
    // alignment to the z axis could pass for an unchanged frame.
    const double m[9] = {0, 0, 1, 1, 0, 0, 0, 1, 0};
    std::memcpy(turned.m, m, sizeof m);
    for (const KvBubble* b : {face, free}) {
        // AlignFrameToFace works on the frame in place, so each bubble starts from a new copy. The
        // face bubble has a polygon with a zero normal, the free one has no polygon at all; both
        // must leave the frame as it was.
        frame = turned;
        store.AlignFrameToFace(frame, b);
        EXPECT_EQ(std::memcmp(frame.m, turned.m, sizeof m), 0);
    }
}

}  // namespace

// Edge bubbles laid along const edges by the two-walker walk, its shrink
// trials, the edge-bubble estimate and the node limit of the walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "bubble/store.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

using kvtest::FunctionField;

struct Placed {
    KvVec3 position;
    KvBubbleEdge* edge;
};

// Keeps the order in which the store hands out its bubbles. Tests that compare by index rely on
// this being the order of placement.
std::vector<Placed> EdgeBubbles(KvBubbleStore& store) {
    std::vector<Placed> out;
    for (KvBubble* b = store.FindNextBubble(nullptr); b; b = store.FindNextBubble(b))
        if (b->GetKind() == KV_BUBBLE_EDGE) out.push_back({b->position, b->GetEdge()});
    return out;
}

// The record holds the point: the point lies on the segment of its vertices.
bool RecordHolds(const KvBubbleStore& store, const KvBubbleEdge* e, const KvVec3& p) {
    // The distances from the point to both ends add up to the segment length only on the segment
    // itself. With ends 2.5 and 5, the point 4 gives 1.5 + 1 - 2.5 = 0, while 6 gives 3.5 + 1 -
    // 2.5 = 2.
    KvVec3 a, b;
    store.shell.GetVertexPosition(a, e->vertex0);
    store.shell.GetVertexPosition(b, e->vertex1);
    return std::fabs((p - a).Length() + (b - p).Length() - (b - a).Length()) < 1e-9;
}

class EdgePlacementTest : public kvtest::BubbleTest {
protected:
    // An open const edge along the bottom of a strip.
    KvBubbleEdgeGroup* Strip(const std::vector<double>& xs) {
        const auto bottom = kvtest::MakeStrip(store.shell, xs);
        return kvtest::MakeConstEdge(store, 0, bottom);
    }
    // A square loop of the given side around two triangles.
    KvBubbleEdgeGroup* SquareLoop(double side) {
        const auto v = kvtest::AddVertices(
            store.shell, {KvVec3(0, 0, 0), KvVec3(side, 0, 0), KvVec3(side, side, 0), KvVec3(0, side, 0)});
        kvtest::AddPolygon(store.shell, {v[0], v[1], v[2]});
        kvtest::AddPolygon(store.shell, {v[0], v[2], v[3]});
        return kvtest::MakeConstEdge(store, 1, v);
    }

    KvBubbleStore store;
    // Used at its default size, which gives a step of 2 without shrink.
    KvUniformField unit;
};

TEST_F(EdgePlacementTest, ShrinkTrialsOnALengthSevenEdgeChooseTheOverlapNearestATenth) {
    store.SetIsotropic(1);
    // Unequal segments: the walk must not depend on where the vertices are.
    KvBubbleEdgeGroup* edge = Strip({0.0, 1.5, 3.0, 3.2, 5.0, 7.0});
    ASSERT_NE(edge, nullptr);
    // The step is 2 * (1 - shrink), and bubbles are placed while at least one step of length
    // remains. The overlap is 1 minus the leftover divided by the unshrunk step 2. At shrink 0.12
    // the step is 1.76, three bubbles use 5.28, 1.72 remains and the overlap is 1 - 0.86 = 0.14.
    // At 0.16 the step is 1.68, a fourth bubble fits, 0.28 remains and the overlap jumps to 0.86.
    const double expected[6] = {0.5, 0.38, 0.26, 0.14, 0.86, 0.7};
    for (int k = 0; k < 6; ++k) {
        int64_t count = -1;
        double overlap = -1.0;
        // The last argument 1 makes this a trial that measures without creating bubbles, so the
        // same edge can be tried six times.
        ASSERT_EQ(store.AddEdgeBubbleOnConstEdge(count, overlap, 0.04 * k, edge, &unit, KV_BUBBLE_JERRYBEAN, 1),
                  KVOK);
        EXPECT_NEAR(overlap, expected[k], 1e-9) << "shrink " << 0.04 * k;
    }
    EXPECT_EQ(store.GetNumBubble(), 0);

    // Of the six trials 0.14 is nearest to 0.1, so the step is 1.76: the forward walker stands at
    // 1.76 and 3.52, the backward one at 7 - 1.76 = 5.24.
    ASSERT_EQ(store.AddEdgeBubble(&unit, KV_BUBBLE_JERRYBEAN, 0.0), KVOK);
    std::vector<Placed> placed = EdgeBubbles(store);
    ASSERT_EQ(placed.size(), 3u);
    std::vector<double> xs;
    for (const Placed& p : placed) {
        xs.push_back(p.position.x);
        EXPECT_TRUE(RecordHolds(store, p.edge, p.position)) << p.position.x;
        EXPECT_EQ(p.edge->edgeGroup, edge);
    }
    std::sort(xs.begin(), xs.end());
    EXPECT_NEAR(xs[0], 1.76, 1e-9);
    EXPECT_NEAR(xs[1], 3.52, 1e-9);
    EXPECT_NEAR(xs[2], 7.0 - 1.76, 1e-9);
}

TEST_F(EdgePlacementTest, WalksMeetExactlyWhenTheLengthRunsOut) {
    store.SetIsotropic(1);
    KvBubbleEdgeGroup* edge = Strip({0.0, 2.5, 5.0, 7.5, 10.0});
    int64_t count = 0;
    double overlap = 0.0;
    ASSERT_EQ(store.AddEdgeBubbleOnConstEdge(count, overlap, 0.0, edge, &unit, KV_BUBBLE_JERRYBEAN, 0), KVOK);
    EXPECT_EQ(count, 5);
    EXPECT_NEAR(overlap, 1.0, 1e-12);
    // The walkers take turns: 2 from the left, 8 from the right, then 4 and 6. Exactly one step of
    // length is left, which still admits a fifth bubble, so the forward walker also lands on 6.
    const std::vector<double> expected = {2.0, 8.0, 4.0, 6.0, 6.0};
    const std::vector<Placed> placed = EdgeBubbles(store);
    ASSERT_EQ(placed.size(), expected.size());
    for (size_t i = 0; i < placed.size(); ++i) {
        EXPECT_NEAR(placed[i].position.x, expected[i], 1e-12) << i;
        EXPECT_TRUE(RecordHolds(store, placed[i].edge, placed[i].position)) << i;
    }
}

TEST_F(EdgePlacementTest, LoopWalkersGoRoundInOppositeSensesOnTheirOwnRecords) {
    store.SetIsotropic(1);
    // A side of 2.5 makes the loop 10 long, so five steps of 2 fit, and the bubble on the first
    // vertex makes six. The third forward step reaches 6: two sides use 5, and 1 more along the
    // top gives (1.5, 2.5), where the backward walker already stands.
    KvBubbleEdgeGroup* loop = SquareLoop(2.5);
    ASSERT_NE(loop, nullptr);
    int64_t count = 0;
    double overlap = 0.0;
    ASSERT_EQ(store.AddEdgeBubbleOnConstEdge(count, overlap, 0.0, loop, &unit, KV_BUBBLE_JERRYBEAN, 0), KVOK);
    // The first vertex, then alternately forward and backward round the square.
    const std::vector<KvVec3> expected = {KvVec3(0, 0, 0),     KvVec3(2, 0, 0),     KvVec3(0, 2, 0),
                                          KvVec3(2.5, 1.5, 0), KvVec3(1.5, 2.5, 0), KvVec3(1.5, 2.5, 0)};
    const std::vector<Placed> placed = EdgeBubbles(store);
    ASSERT_EQ(placed.size(), expected.size());
    EXPECT_EQ(count, 6);
    EXPECT_NEAR(overlap, 1.0, 1e-12);
    for (size_t i = 0; i < placed.size(); ++i) {
        EXPECT_NEAR((placed[i].position - expected[i]).Length(), 0.0, 1e-12) << i;
        EXPECT_TRUE(RecordHolds(store, placed[i].edge, placed[i].position)) << i;
    }
    // The first vertex lies on two segments, so the position check cannot tell them apart. The
    // record must be the first in the chain.
    EXPECT_EQ(placed[0].edge, &loop->edgeChain[0]->payload);
}

TEST_F(EdgePlacementTest, ShortEdges) {
    store.SetIsotropic(1);
    // A loop shorter than one step still gets its bubble at the first vertex.
    KvBubbleEdgeGroup* loop = SquareLoop(0.3);
    // An open edge shorter than one step gets none.
    const auto bottom = kvtest::MakeStrip(store.shell, {10.0, 11.0});
    KvBubbleEdgeGroup* open = kvtest::MakeConstEdge(store, 0, bottom);
    int64_t count = -1;
    double overlap = -1.0;
    ASSERT_EQ(store.AddEdgeBubbleOnConstEdge(count, overlap, 0.0, open, &unit, KV_BUBBLE_JERRYBEAN, 0), KVOK);
    EXPECT_EQ(count, 0);
    // With no bubble placed the overlap is 0, not the 1 - 1/2 that the unused length of 1 would
    // give.
    EXPECT_EQ(overlap, 0.0);
    ASSERT_EQ(store.AddEdgeBubble(&unit, KV_BUBBLE_JERRYBEAN, 0.0), KVOK);
    const std::vector<Placed> placed = EdgeBubbles(store);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].position, KvVec3(0, 0, 0));
    EXPECT_EQ(placed[0].edge, &loop->edgeChain[0]->payload);
}

TEST_F(EdgePlacementTest, GivenEdgesAreLeftAloneButCounted) {
    store.SetIsotropic(1);
    KvBubbleEdgeGroup* given = Strip({0.0, 10.0});
    // Five steps of 1.8 use 9 of the length 10, so the estimate is 5 although this edge takes no
    // new bubbles.
    given->edgeBubblesGiven = 1;
    // Trial count with shrink 0.1 over length 10: steps of 1.8.
    EXPECT_EQ(store.EstimateNumEdgeBubble(&unit, KV_BUBBLE_JERRYBEAN), 5);
    ASSERT_EQ(store.AddEdgeBubble(&unit, KV_BUBBLE_JERRYBEAN, 0.0), KVOK);
    EXPECT_EQ(store.GetNumBubble(), 0);
}

// The step is the bubble's diameter along the edge in the field's metric.
TEST_F(EdgePlacementTest, StepFollowsTheMetricOfTheBubbleType) {
    const double r = std::sqrt(0.5);
    struct Case {
        const char* name;
        int type;
        int isotropic;
        FunctionField::Tensor tensor;
        double step;
    } cases[] = {
        {"isotropic size", KV_BUBBLE_JERRYBEAN, 1, FunctionField::Constant(1.5, 1.5, 1.5), 3.0},
        {"long axis along the edge", KV_BUBBLE_JERRYBEAN, 0, FunctionField::Constant(2.0, 1.0, 1.0), 4.0},
        {"long axis across the edge", KV_BUBBLE_JERRYBEAN, 0, FunctionField::Constant(1.0, 2.0, 1.0), 2.0},
        {"tofu along its axis", KV_BUBBLE_TOFU, 0, FunctionField::Constant(1.0, 1.0, 1.0), 2.0},
        // A cube turned by 45 degrees reaches its corner along the edge.
        {"tofu turned", KV_BUBBLE_TOFU, 0,
         [r](KvMatrix3x3& axes, double size[3], const KvVec3&) {
             // The identity supplies the third axis, and the four entries then turn the other two
             // by 45 degrees about z. A cube of half side 1 reaches sqrt(2) to its corner, so the
             // step is twice that.
             axes.LoadIdentity();
             axes.v(1, 1) = r;
             axes.v(2, 1) = r;
             axes.v(1, 2) = -r;
             axes.v(2, 2) = r;
             size[0] = size[1] = size[2] = 1.0;
         },
         2.0 * std::sqrt(2.0)},
        {"no extent", KV_BUBBLE_JERRYBEAN, 0, FunctionField::Constant(0.0, 0.0, 0.0), 0.0},
    };
    for (const Case& c : cases) {
        // With a new store for each case, the first bubble found is the first one placed, one step
        // from the start of the edge. The length 20 leaves room for the longest step, 4.
        KvBubbleStore s;
        s.SetIsotropic(c.isotropic);
        KvBubbleEdgeGroup* edge = kvtest::MakeConstEdge(s, 0, kvtest::MakeStrip(s.shell, {0.0, 20.0}));
        FunctionField field(c.tensor);
        int64_t count = 0;
        double overlap = 0.0;
        ASSERT_EQ(s.AddEdgeBubbleOnConstEdge(count, overlap, 0.0, edge, &field, c.type, 0), KVOK) << c.name;
        KvBubble* first = s.FindNextBubble(nullptr);
        // A step of 0 would never use up the length, so the call must return KVOK without placing
        // a bubble.
        if (c.step == 0.0) {
            EXPECT_EQ(first, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(first, nullptr) << c.name;
        EXPECT_NEAR(first->position.x, c.step, 1e-9) << c.name;
        EXPECT_EQ(first->GetKind(), KV_BUBBLE_EDGE) << c.name;
    }
}

TEST_F(EdgePlacementTest, WalksStopTheRunAtTheNodeLimit) {
    store.SetIsotropic(1);
    Strip({0.0, 10.0});
    store.nodeLimit = 3;
    struct Case {
        const char* name;
        std::function<void()> run;
    } cases[] = {
        {"placement", [&] { store.AddEdgeBubble(&unit, KV_BUBBLE_JERRYBEAN, 0.0); }},
        {"estimate", [&] { store.EstimateNumEdgeBubble(&unit, KV_BUBBLE_JERRYBEAN); }},
    };
    for (const Case& c : cases) {
        // Exceeding the limit ends the process, so each run goes to a child whose exit status and
        // output are checked. Steps of at most 2 on a length of 10 need at least 5 bubbles, more
        // than the limit of 3.
        const kvtest::ChildResult r = kvtest::RunFatalInChild(c.run);
        ASSERT_TRUE(r.exited) << c.name;
        EXPECT_EQ(r.status, KvExitStatusOf(35103)) << c.name;
        EXPECT_NE(r.out.find("@@@Error Code 35103"), std::string::npos) << c.name << r.out;
        EXPECT_NE(r.out.find("Exceeded 3 nodes."), std::string::npos) << c.name << r.out;
    }
    // Under the limit nothing stops.
    store.nodeLimit = 5;
    // Reaching the limit is allowed: 5 bubbles pass with a limit of 5.
    EXPECT_EQ(store.EstimateNumEdgeBubble(&unit, KV_BUBBLE_JERRYBEAN), 5);
}

}  // namespace

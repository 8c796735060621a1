// Forces of one packing iteration: the pair law, which bubble of a pair is
// pushed, damping, the Tofu corner pushes, the alignment pull, and the
// same bits for any thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "bubble/store.h"
#include "foundation/inside.h"
#include "foundation/random.h"
#include "tests/bubble/adjacency_fixtures.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

using kvtest::AddFree;

std::vector<KvVec3> Forces(const KvBubbleStore& store) {
    std::vector<KvVec3> out;
    for (const auto* it = store.bubbleList.first; it; it = it->next) out.push_back(store.MotionOf(it->payload).force);
    return out;
}

bool SameBits(const std::vector<KvVec3>& a, const std::vector<KvVec3>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(KvVec3)) == 0;
}

// One force pass as the packing iteration runs it.
void RunForces(KvBubbleStore& store, int type, int nThread, double coefficient = 15.0, double sub = 0.5) {
    store.AssignBubbleToThread(nThread);
    store.ClearForce();
    store.CalculateForce(type, coefficient, 6.0, sub, 6.0, nThread);
}

// Free bubbles at random in a box, close enough to push one another, their
// sizes growing with x and stretched along z.
void FillCrowded(KvBubbleStore& store, int n) {
    kvtest::MakeBox(store.shell, 10.0);
    KvRandom random(11);
    for (int i = 0; i < n; ++i) {
        const KvVec3 p(10.0 * random.NextUnit(), 10.0 * random.NextUnit(), 10.0 * random.NextUnit());
        KvBubble* b = AddFree(store, p, 0.3 + 0.01 * p.x);
        b->size[2] *= 1.2;
    }
}

class ForceTest : public kvtest::BubbleTest {
protected:
    void SetUp() override {
        BubbleTest::SetUp();
        Reset();
    }
    void Reset() {
        store = std::make_unique<KvBubbleStore>();
        store->SetIsotropic(1);
    }
    std::unique_ptr<KvBubbleStore> store;
};

// Two equal bubbles of radius 1, coefficient 15, the second on the x axis.
TEST_F(ForceTest, PairLawOfTwoEqualBubbles) {
    struct Case {
        double distance;
        double push;  // x force on the second bubble: > 0 apart, < 0 together
    } cases[] = {
        {1.0, 20.625},   // overlapping: 30 phi(0.5)
        {2.0, 0.0},      // touching
        {2.4, -4.05},    // 30 phi(1.2)
        {3.0, 0.0},      // at the cut-off
        {3.5, 0.0},      // beyond
        {4e-6, 0.0},     // closer than the tolerance
    };
    for (const Case& c : cases) {
        Reset();
        KvBubble* a = AddFree(*store, KvVec3(0, 0, 0), 1.0);
        KvBubble* b = AddFree(*store, KvVec3(c.distance, 0, 0), 1.0);
        kvtest::LinkAll({a, b});
        RunForces(*store, KV_BUBBLE_JERRYBEAN, 1);
        EXPECT_NEAR(store->MotionOf(*b).force.x, c.push, 1e-12) << c.distance;
        EXPECT_EQ(store->MotionOf(*b).force.y, 0.0);
        EXPECT_EQ(store->MotionOf(*a).force.x, -store->MotionOf(*b).force.x) << c.distance;
    }
}

TEST_F(ForceTest, DampingReachesLoneBubblesButNotDeletedOnes) {
    KvBubble* lone = AddFree(*store, KvVec3(0, 0, 0), 1.0);
    store->MotionOf(*lone).velocity = KvVec3(1, -2, 3);
    KvBubble* gone = AddFree(*store, KvVec3(5, 0, 0), 1.0);
    store->MotionOf(*gone).velocity = KvVec3(1, 1, 1);
    store->AssignBubbleToThread(1);
    store->ClearForce();
    store->DeleteBubble(gone);  // still in its thread's list
    store->MotionOf(*gone).force = KvVec3(7, 7, 7);
    store->CalculateForce(KV_BUBBLE_JERRYBEAN, 15.0, 6.0, 0.0, 0.0, 1);
    EXPECT_EQ(store->MotionOf(*lone).force, KvVec3(-6, 12, -18));
    EXPECT_EQ(store->MotionOf(*gone).force, KvVec3(7, 7, 7));
}

// A 4 by 4 grid in z = 0; const edges along y = 0 and x = 0 meet at the
// origin; the polygons with x < 1 form face group 1, the others 2.
struct KindGrid {
    KvBubbleStore& store;
    std::vector<KvShellVertexHandle> v;
    KvBubbleEdgeGroup* bottom = nullptr;
    KvBubbleEdgeGroup* left = nullptr;

    explicit KindGrid(KvBubbleStore& s) : store(s), v(kvtest::MakeGrid(s.shell, 4)) {
        bottom = kvtest::MakeConstEdge(s, 0, kvtest::Pick(v, {0, 1, 2, 3}));
        left = kvtest::MakeConstEdge(s, 0, kvtest::Pick(v, {0, 4, 8, 12}));
        for (KvShellPolygonHandle h = s.shell.FindNextPolygon(nullptr); h; h = s.shell.FindNextPolygon(h)) {
            KvArray<KvVec3, 4> corner;
            s.shell.GetPolygonVertexPositions(corner, h);
            const double x = (corner[0].x + corner[1].x + corner[2].x) / 3.0;
            s.shell.GetPolygon(h)->faceGroupId = x < 1.0 ? 1 : 2;
        }
    }
    KvBubble* Free(const KvVec3& p) { return AddFree(store, p, 1.0); }
    KvBubble* Face(const KvVec3& p) {
        KvBubble* b = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
        b->SetKind(KV_BUBBLE_FACE);
        b->position = p;
        for (KvShellPolygonHandle h = store.shell.FindNextPolygon(nullptr); h; h = store.shell.FindNextPolygon(h)) {
            KvArray<KvVec3, 4> c;
            store.shell.GetPolygonVertexPositions(c, h);
            if (KvCheckInsideTriangle3(p, c[0], c[1], c[2]) == KVINSIDE) b->boundaryLink = store.shell.GetPolygon(h);
        }
        return b;
    }
    KvBubble* Node(int vertex) {
        store.AddNodeBubble(v[vertex], KV_BUBBLE_JERRYBEAN, nullptr);
        return store.shell.GetVertex(v[vertex])->nodeBubble;
    }
    KvBubble* Edge(KvBubbleEdgeGroup* g, const KvVec3& p) {
        return kvtest::AddEdgeBubble(store, store.GetEdge(g->edgeChain[0]), p);
    }
};

// Which bubbles of a close pair are pushed, by kind, const edge and face
// group.
TEST_F(ForceTest, OnlyTheBubbleOfHigherDimensionIsPushed) {
    struct Made {
        KvBubble* a;
        KvBubble* b;
    };
    struct Case {
        const char* name;
        std::function<Made(KindGrid&)> make;
        bool aPushed, bPushed;
    } cases[] = {
        {"free beside face", [](KindGrid& g) { return Made{g.Free({1.7, 1.3, 0.8}), g.Face({1.7, 1.3, 0})}; }, true,
         false},
        {"edge beside node", [](KindGrid& g) { return Made{g.Edge(g.bottom, {0.6, 0, 0}), g.Node(0)}; }, true, false},
        {"two faces", [](KindGrid& g) { return Made{g.Face({1.7, 1.3, 0}), g.Face({2.3, 1.6, 0})}; }, true, true},
        {"two edges of one const edge",
         [](KindGrid& g) { return Made{g.Edge(g.bottom, {0.3, 0, 0}), g.Edge(g.bottom, {0.8, 0, 0})}; }, true, true},
        {"edges of two const edges at a corner",
         [](KindGrid& g) { return Made{g.Edge(g.bottom, {0.3, 0, 0}), g.Edge(g.left, {0, 0.3, 0})}; }, false, false},
        {"face beside a node off its face group", [](KindGrid& g) { return Made{g.Face({0.6, 1.3, 0}), g.Node(6)}; },
         false, false},
    };
    for (const Case& c : cases) {
        Reset();
        KindGrid grid(*store);
        const Made m = c.make(grid);
        ASSERT_TRUE(m.a && m.b) << c.name;
        m.a->SetSize(1.0);
        m.b->SetSize(1.0);
        kvtest::LinkAll({m.a, m.b});
        RunForces(*store, KV_BUBBLE_JERRYBEAN, 1);
        EXPECT_EQ(store->MotionOf(*m.a).force.Length() > 1.0, c.aPushed) << c.name;
        EXPECT_EQ(store->MotionOf(*m.b).force.Length() > 1.0, c.bPushed) << c.name;
        // A push is along the line from the other bubble, away from it.
        if (c.aPushed) {
            EXPECT_GT(store->MotionOf(*m.a).force.Dot(m.a->position - m.b->position), 0.0) << c.name;
        }
        if (c.aPushed && c.bPushed) {
            EXPECT_EQ(store->MotionOf(*m.a).force, -store->MotionOf(*m.b).force) << c.name;
        }
    }
}

// Free bubbles only: every pair's pushes cancel, so the forces sum to
// nothing; a pair counted twice or from one side only would not.
TEST_F(ForceTest, PairPushesCancelAndBitsDoNotDependOnThreads) {
    for (int isotropic : {1, 0}) {
        Reset();
        FillCrowded(*store, 3000);
        store->SetIsotropic(isotropic);
        {
            kvtest::StdoutCapture quiet;
            ASSERT_EQ(store->BuildAdjacency(0, KV_BUBBLE_JERRYBEAN, 0, 4), KVOK);
        }
        RunForces(*store, KV_BUBBLE_JERRYBEAN, 1);
        const std::vector<KvVec3> one = Forces(*store);
        KvVec3 sum;
        double scale = 0.0;
        for (const KvVec3& f : one) {
            sum += f;
            scale += f.Length();
        }
        ASSERT_GT(scale, 1.0) << isotropic;
        EXPECT_LT(sum.Length(), 1e-12 * scale) << isotropic;
        for (int nThread : {3, 8, 8}) {
            RunForces(*store, KV_BUBBLE_JERRYBEAN, nThread);
            EXPECT_TRUE(SameBits(Forces(*store), one)) << isotropic << " " << nThread;
        }
    }
}

// Right after an adjacency build the pass walks the build's layout order
// rather than the thread lists: no bit may change. Once the thread lists
// are made anew that order is stale, and a bubble added since the build
// must still get its force.
TEST_F(ForceTest, WalkOrderOfTheLastBuildChangesNoBitAndGoesStale) {
    FillCrowded(*store, 3000);
    {
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(store->BuildAdjacency(0, KV_BUBBLE_JERRYBEAN, 0, 4), KVOK);
    }
    store->ClearForce();
    ASSERT_EQ(store->CalculateForce(KV_BUBBLE_JERRYBEAN, 15.0, 6.0, 0.5, 6.0, 4), KVOK);
    const std::vector<KvVec3> afterBuild = Forces(*store);
    RunForces(*store, KV_BUBBLE_JERRYBEAN, 4);
    EXPECT_TRUE(SameBits(Forces(*store), afterBuild));

    KvBubble* first = &store->bubbleList.first->payload;
    KvBubble* late = AddFree(*store, first->position + KvVec3(0.3 * first->size[0], 0.0, 0.0), first->size[0]);
    ASSERT_TRUE(late);
    late->adjacency.Append(first);
    RunForces(*store, KV_BUBBLE_JERRYBEAN, 4);
    EXPECT_GT(store->MotionOf(*late).force.Length(), 0.0);
}

// Two Tofu bubbles that just touch: no main force, but the corner
// sub-bubbles of each push the other; JerryBean packing has no corners.
TEST_F(ForceTest, CornerPushesOnlyForTofu) {
    for (int isotropic : {1, 0}) {
        Reset();
        store->SetIsotropic(isotropic);
        KvBubble* a = AddFree(*store, KvVec3(0, 0, 0), 1.0, KV_BUBBLE_TOFU);
        KvBubble* b = AddFree(*store, KvVec3(2.0, 0.3, 0.1), 1.0, KV_BUBBLE_TOFU);
        kvtest::LinkAll({a, b});
        RunForces(*store, KV_BUBBLE_JERRYBEAN, 1, 0.0);
        EXPECT_EQ(store->MotionOf(*b).force, KvVec3()) << isotropic;
        RunForces(*store, KV_BUBBLE_TOFU, 1, 0.0);
        EXPECT_GT(store->MotionOf(*b).force.x, 0.0) << isotropic;
        EXPECT_LT(store->MotionOf(*a).force.x, 0.0) << isotropic;
        const std::vector<KvVec3> one = Forces(*store);
        RunForces(*store, KV_BUBBLE_TOFU, 2, 0.0);
        EXPECT_TRUE(SameBits(Forces(*store), one)) << isotropic;
    }
}

class AlignmentTest : public ForceTest {
protected:
    KvTofuChain& AddChain(const std::vector<KvBubble*>& bubbles, const KvVec3& direction) {
        KvTofuChain& chain = store->tofuChainList.Create()->payload;
        chain.direction = direction;
        for (const KvBubble* b : bubbles) chain.bubbleKeys.Append(static_cast<int32_t>(b->key));
        return chain;
    }
};

TEST_F(AlignmentTest, BubblesArePulledOntoTheLineOfTheirChain) {
    KvBubble* first = AddFree(*store, KvVec3(0, 0.2, 0), 1.0, KV_BUBBLE_TOFU);
    KvBubble* middle = AddFree(*store, KvVec3(1, 0.5, 0), 0.5, KV_BUBBLE_TOFU);
    KvBubble* last = AddFree(*store, KvVec3(2, -0.2, 0), 1.0, KV_BUBBLE_TOFU);
    AddChain({first, middle, last}, KvVec3(1, 0, 0));
    store->AssignBubbleToThread(1);
    store->ClearForce();
    ASSERT_EQ(store->AddAlignmentForce(4.0, 1), KVOK);
    // 3 x coefficient x distance / size, towards the line through the
    // middle of the two ends.
    EXPECT_NEAR((store->MotionOf(*first).force - KvVec3(0, -2.4, 0)).Length(), 0.0, 1e-12);
    EXPECT_NEAR((store->MotionOf(*middle).force - KvVec3(0, -12.0, 0)).Length(), 0.0, 1e-12);
    EXPECT_NEAR((store->MotionOf(*last).force - KvVec3(0, 2.4, 0)).Length(), 0.0, 1e-12);

    store->DeleteBubble(middle);
    store->ClearForce();
    ASSERT_EQ(store->AddAlignmentForce(4.0, 1), KVOK);
    EXPECT_EQ(store->MotionOf(*first).force, KvVec3());
    EXPECT_EQ(store->MotionOf(*last).force, KvVec3());
}

// Bubbles on many chains add their pulls in chain order however the
// chains are split between threads.
TEST_F(AlignmentTest, PullsDoNotDependOnThreads) {
    kvtest::MakeBox(store->shell, 20.0);
    std::vector<KvBubble*> b;
    for (int i = 0; i < 40; ++i)
        b.push_back(AddFree(*store, KvVec3(0.37 * i, std::sin(1.3 * i), std::cos(0.7 * i)), 0.3 + 0.01 * i,
                            KV_BUBBLE_TOFU));
    for (int c = 0; c < 30; ++c)
        AddChain({b[c % 40], b[(3 * c + 1) % 40], b[(7 * c + 5) % 40]},
                 KvVec3(1.0, 0.1 * c, -0.05 * c));
    std::vector<KvVec3> reference;
    for (int nThread : {1, 2, 7, 8}) {
        store->AssignBubbleToThread(nThread);
        store->ClearForce();
        store->AddAlignmentForce(4.0, nThread);
        if (reference.empty()) reference = Forces(*store);
        EXPECT_TRUE(SameBits(Forces(*store), reference)) << nThread;
    }
    EXPECT_GT(reference[0].Length(), 0.0);
}

}  // namespace

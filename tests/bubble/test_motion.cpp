// One time step of the bubbles: free, fixed and node bubbles, edge bubbles
// on their line and past an open end, face bubbles on their plane, and the
// sweep of free bubbles that left the volume.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "bubble/store.h"
#include "field/tensor_field.h"
#include "foundation/inside.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

class MoveTest : public kvtest::BubbleTest {
protected:
    void Build() {
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(store.ConstructBoundaryStructureFromShell(1), KVOK);
    }
    KvBubble* Free(const KvVec3& p, const KvVec3& force) {
        KvBubble* b = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
        b->position = p;
        store.MotionOf(*b).force = force;
        return b;
    }
    KvBubbleStore store;
};

TEST_F(MoveTest, OneStepOfAFreeBubble) {
    struct Case {
        const char* name;
        KvVec3 force, velocity;
        bool fixed;
        KvVec3 velocityAfter, displacement;
    } cases[] = {
        {"from rest", {10, -20, 30}, {}, false, {1, -2, 3}, {0.01, -0.02, 0.03}},
        {"moving, no force", {}, {1, 0, -2}, false, {1, 0, -2}, {0.01, 0, -0.02}},
        {"at rest, no force", {}, {}, false, {}, {}},
        {"fixed", {10, -20, 30}, {1, 1, 1}, true, {1, 1, 1}, {}},
    };
    for (const Case& c : cases) {
        const KvVec3 start(1.25, -3.5, 7.0);
        KvBubble* b = Free(start, c.force);
        store.MotionOf(*b).velocity = c.velocity;
        b->SetFixed(c.fixed);
        EXPECT_EQ(b->MoveByForce(store.MotionOf(*b), 0.01, store.shell), KVOK) << c.name;
        EXPECT_NEAR((store.MotionOf(*b).velocity - c.velocityAfter).Length(), 0.0, 1e-12) << c.name;
        EXPECT_NEAR((b->position - start - c.displacement).Length(), 0.0, 1e-12) << c.name;
        if (c.displacement == KvVec3()) {
            EXPECT_EQ(b->position, start) << c.name;
        }
    }
}

// Every movable bubble steps, fixed ones and node bubbles stay, and the
// result is the same for any thread count.
TEST_F(MoveTest, MoveStepsEveryMovableBubble) {
    const std::vector<KvShellVertexHandle> v = kvtest::MakeGrid(store.shell, 3);
    Build();
    store.AddNodeBubble(v[4], KV_BUBBLE_JERRYBEAN, nullptr);
    KvBubble* node = store.shell.GetVertex(v[4])->nodeBubble;
    ASSERT_NE(node, nullptr);
    store.MotionOf(*node).force = KvVec3(100, 100, 100);
    std::vector<KvBubble*> free;
    for (int i = 0; i < 100; ++i) free.push_back(Free(KvVec3(i, 0.5 * i, 3), KvVec3(i % 7, -i, 0.25 * i)));
    free[10]->SetFixed(true);
    for (int nThread : {1, 4}) {
        std::vector<KvVec3> before;
        for (const KvBubble* b : free) before.push_back(b->position);
        ASSERT_EQ(store.Move(0.01, nThread), KVOK);
        EXPECT_EQ(node->position, KvVec3(1, 1, 0));
        for (size_t i = 0; i < free.size(); ++i) {
            if (i == 10) {
                EXPECT_EQ(free[i]->position, before[i]);
                continue;
            }
            // The velocity grows by 0.1 F each step and moves the bubble.
            const KvVec3 step = store.MotionOf(*free[i]).velocity * 0.01;
            EXPECT_NEAR((free[i]->position - before[i] - step).Length(), 0.0, 1e-12) << i;
        }
    }
    const double steps = 2.0;
    const KvBubbleMotion& fifth = store.MotionOf(*free[5]);
    EXPECT_NEAR((fifth.velocity - fifth.force * (0.1 * steps)).Length(), 0.0, 1e-12);
}

// A tilted triangle: a step whose end stays over the triangle leaves the
// bubble on the triangle's plane, with the in-plane part of the step.
TEST_F(MoveTest, FaceBubbleLandsOnItsPlane) {
    KvShellVertexHandle a = store.shell.AddVertex(KvVec3(0, 0, 0));
    KvShellVertexHandle b = store.shell.AddVertex(KvVec3(4, 0, 1));
    KvShellVertexHandle c = store.shell.AddVertex(KvVec3(0, 4, 2));
    kvtest::AddPolygon(store.shell, {a, b, c});
    Build();
    KvShellPolygonHandle polygon = store.shell.FindNextPolygon(nullptr);
    const KvVec3 n = store.shell.GetNormalOfPolygon(polygon);
    KvBubble* bubble = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
    bubble->SetKind(KV_BUBBLE_FACE);
    bubble->boundaryLink = store.shell.GetPolygon(polygon);
    const KvVec3 start = KvVec3(4, 0, 1) * 0.25 + KvVec3(0, 4, 2) * 0.25;
    bubble->position = start;
    store.MotionOf(*bubble).force = n * 300.0 + KvVec3(100, 0, 25);  // 0.3 off the plane, 0.1 along it
    ASSERT_EQ(store.Move(0.01, 1), KVOK);
    ASSERT_TRUE(bubble->IsAlive());
    EXPECT_NEAR(n.Dot(bubble->position - start), 0.0, 1e-12);
    EXPECT_NEAR((bubble->position - start - KvVec3(0.1, 0, 0.025)).Length(), 0.0, 1e-12);
    EXPECT_EQ(bubble->boundaryLink, store.shell.GetPolygon(polygon));
    // The velocity keeps its part across the plane.
    EXPECT_NEAR(store.MotionOf(*bubble).velocity.Dot(n), 30.0, 1e-9);
}

// A straight const edge from x = 0 to 3: a bubble stays on the line, is
// carried over an inner vertex, and is deleted past the open end.
TEST_F(MoveTest, EdgeBubbleStaysOnItsConstEdge) {
    const std::vector<KvShellVertexHandle> bottom = kvtest::MakeStrip(store.shell, {0, 1, 2, 3});
    KvBubbleEdgeGroup* edge = kvtest::MakeConstEdge(store, 0, bottom);
    ASSERT_NE(edge, nullptr);
    Build();
    struct Case {
        const char* name;
        int record;
        double x;
        KvVec3 force;
        bool alive;
        double xAfter;
        int recordAfter;
    } cases[] = {
        {"along its record", 1, 1.5, {20, 50, -50}, true, 1.52, 1},
        {"over an inner vertex", 1, 1.95, {100, 0, 0}, true, 2.05, 2},
        {"past the open end", 2, 2.95, {100, 0, 0}, false, 0.0, 2},
    };
    for (const Case& c : cases) {
        KvBubble* b = kvtest::AddEdgeBubble(store, store.GetEdge(edge->edgeChain[c.record]), KvVec3(c.x, 0, 0));
        store.MotionOf(*b).force = c.force;
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(store.Move(0.01, 2), KVOK);
        EXPECT_EQ(b->IsAlive(), c.alive) << c.name;
        if (!c.alive) continue;
        EXPECT_NEAR((b->position - KvVec3(c.xAfter, 0, 0)).Length(), 0.0, 1e-12) << c.name;
        EXPECT_EQ(b->boundaryLink, store.GetEdge(edge->edgeChain[c.recordAfter])) << c.name;
        store.DeleteBubble(b);
    }
}

TEST_F(MoveTest, RunawayFreeBubblesAreDeleted) {
    for (bool lattice : {false, true}) {
        KvBubbleStore s;
        kvtest::MakeBox(s.shell, 10.0);
        {
            kvtest::StdoutCapture quiet;
            ASSERT_EQ(s.ConstructBoundaryStructureFromShell(1), KVOK);
            if (lattice) {
                ASSERT_EQ(s.PrepareShellLattice(0), KVOK);
            }
        }
        auto add = [&](const KvVec3& p, bool fixed) {
            KvBubble* b = s.CreateBubble(KV_BUBBLE_JERRYBEAN);
            b->position = p;
            b->SetFixed(fixed);
            return b;
        };
        std::vector<KvBubble*> inside;
        for (int i = 0; i < 40; ++i) inside.push_back(add(KvVec3(0.5 + 0.2 * i, 5, 5), false));
        KvBubble* onWall = add(KvVec3(5, 5, 10), false);
        KvBubble* outside = add(KvVec3(5, 12, 5), false);
        KvBubble* fixedOutside = add(KvVec3(5, 5, -3), true);
        kvtest::StdoutCapture out;
        const int64_t deleted = s.EliminateRunawayBubble(0);  // no thread asked: one runs
        const int64_t again = s.EliminateRunawayBubble(4);
        const std::string text = out.Take();
        EXPECT_EQ(deleted, 2) << lattice;
        EXPECT_EQ(again, 0) << lattice;
        EXPECT_EQ(text.find("Eliminate Runaway Bubbles\n"), 0u) << text;
        EXPECT_FALSE(onWall->IsAlive()) << lattice;
        EXPECT_FALSE(outside->IsAlive()) << lattice;
        EXPECT_TRUE(fixedOutside->IsAlive()) << lattice;
        for (const KvBubble* b : inside) EXPECT_TRUE(b->IsAlive()) << lattice;
    }
}

// Force and velocity are kept by key apart from the records: a bubble made
// after a pass starts at rest while the others keep their speed, and once
// the store lets them go every bubble moves on from rest.
TEST_F(MoveTest, VelocitiesLastUntilReleased) {
    KvBubble* early = Free(KvVec3(0, 0, 0), KvVec3(10, 0, 0));
    ASSERT_EQ(store.Move(0.01, 1), KVOK);
    EXPECT_NEAR((store.MotionOf(*early).velocity - KvVec3(1, 0, 0)).Length(), 0.0, 1e-15);
    KvBubble* gone = Free(KvVec3(5, 0, 0), KvVec3(0, 10, 0));
    ASSERT_EQ(store.Move(0.01, 1), KVOK);
    ASSERT_EQ(store.DeleteBubble(gone), KVOK);
    KvBubble* late = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
    EXPECT_EQ(store.MotionOf(*late).velocity, KvVec3());
    EXPECT_EQ(store.MotionOf(*late).force, KvVec3());
    EXPECT_NEAR((store.MotionOf(*early).velocity - KvVec3(2, 0, 0)).Length(), 0.0, 1e-15);

    store.ReleaseBubbleMotion();
    EXPECT_TRUE(store.bubbleMotion.empty());
    EXPECT_EQ(std::as_const(store).MotionOf(*early).velocity, KvVec3());
    const KvVec3 at = early->position;
    store.MotionOf(*early).force = KvVec3(0, 0, 10);
    ASSERT_EQ(store.Move(0.01, 1), KVOK);
    EXPECT_NEAR((early->position - at - KvVec3(0, 0, 0.01)).Length(), 0.0, 1e-15);
}

TEST_F(MoveTest, ClearVelocityStopsEveryBubble) {
    for (int i = 0; i < 5; ++i) store.MotionOf(*Free(KvVec3(i, 0, 0), KvVec3())).velocity = KvVec3(i, 1, 2);
    EXPECT_EQ(store.ClearVelocity(), KVOK);
    for (auto* it = store.bubbleList.first; it; it = it->next)
        EXPECT_EQ(store.MotionOf(it->payload).velocity, KvVec3());
}

// The store-wide passes deal out the pool's blocks, which also hold deleted
// bubbles not yet freed and freed records reused by new ones: each pass must
// touch every live bubble once and nothing else, on any thread count.
TEST_F(MoveTest, StoreWidePassesTouchEveryLiveBubbleOnceAndNoDeletedOne) {
    std::vector<KvBubble*> all;
    for (int i = 0; i < 300; ++i) all.push_back(Free(KvVec3(i, 0, 0), KvVec3()));
    for (int i = 0; i < 300; i += 6) store.DeleteBubble(all[i]);
    store.CleanUpDeletedBubble();
    std::vector<KvBubble*> live, held;
    for (int i = 0; i < 300; ++i)
        if (i % 6 != 0) (i % 5 == 0 ? held : live).push_back(all[i]);
    for (KvBubble* b : held) store.DeleteBubble(b);
    for (int i = 0; i < 20; ++i) live.push_back(Free(KvVec3(-i, 1, 0), KvVec3()));
    ASSERT_EQ(store.GetNumBubble(), static_cast<int64_t>(live.size()));

    const KvVec3 push(1, 2, 3);
    for (int nThread : {1, 3}) {
        SCOPED_TRACE(nThread);
        store.AssignBubbleToThread(nThread);
        for (KvBubble* b : live) store.MotionOf(*b).force = push;
        for (KvBubble* b : held) {
            store.MotionOf(*b).force = push;
            store.MotionOf(*b).velocity = KvVec3();
            b->size[0] = 7.0;
        }
        std::vector<KvVec3> before;
        for (const KvBubble* b : live) before.push_back(b->position + store.MotionOf(*b).velocity * 0.01);
        const std::vector<KvVec3> heldAt = [&] {
            std::vector<KvVec3> p;
            for (const KvBubble* b : held) p.push_back(b->position);
            return p;
        }();

        ASSERT_EQ(store.Move(0.01, nThread), KVOK);
        for (size_t i = 0; i < live.size(); ++i)
            EXPECT_NEAR((live[i]->position - before[i] - push * 0.001).Length(), 0.0, 1e-12) << i;

        KvUniformField field;
        field.SetSize(0.25);
        ASSERT_EQ(store.ApplyTensorFieldAll(&field, nullptr, 1, 1, nThread), KVOK);
        for (const KvBubble* b : live) EXPECT_EQ(b->size[0], 0.25);

        ASSERT_EQ(store.ClearForce(), KVOK);
        for (const KvBubble* b : live) EXPECT_EQ(store.MotionOf(*b).force, KvVec3());

        for (size_t i = 0; i < held.size(); ++i) {
            EXPECT_EQ(held[i]->position, heldAt[i]) << i;
            EXPECT_EQ(held[i]->size[0], 7.0) << i;
            EXPECT_EQ(store.MotionOf(*held[i]).force, push) << i;
        }
    }
}

}  // namespace

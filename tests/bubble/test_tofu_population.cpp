// Tofu population control: the orientation and distance tests, the edge
// rule, the face and free rules with the acceptance of what they propose,
// and the whole pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bubble/tofu_population.h"
#include "foundation/kd_tree.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

using State = KvBubbleDeletionState;

constexpr double kPi = 3.14159265358979323846;

KvBubble* MakeTofu(KvBubbleStore& s, uint32_t kind, void* link, const KvVec3& p) {
    KvBubble* b = s.CreateBubble(KV_BUBBLE_TOFU);
    b->SetKind(kind);
    b->boundaryLink = link;
    b->position = p;
    b->SetDeletionState(State::None);
    return b;
}

void Link(KvBubble* a, KvBubble* b) {
    a->adjacency.Append(b);
    b->adjacency.Append(a);
}

std::vector<KvBubble*> BubblesIn(KvBubbleStore& s, State state) {
    std::vector<KvBubble*> out;
    for (auto* it = s.bubbleList.first; it; it = it->next)
        if (it->payload.GetDeletionState() == state) out.push_back(&it->payload);
    return out;
}

KvMatrix3x3 Frame(const KvVec3& a0, const KvVec3& a1, const KvVec3& a2) {
    KvMatrix3x3 m;
    const KvVec3 c[3] = {a0, a1, a2};
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row) m.m[row * 3 + col] = c[col][row];
    return m;
}

KvMatrix3x3 TurnAboutZ(double degrees) {
    const double t = degrees * kPi / 180.0;
    return Frame(KvVec3(std::cos(t), std::sin(t), 0), KvVec3(-std::sin(t), std::cos(t), 0), KvVec3(0, 0, 1));
}

TEST(TofuOrientationTest, TwoAxesWithinFiveDegreesOfTwoOthersCount) {
    KvMatrix3x3 identity;
    identity.LoadIdentity();
    const double t = 45.0 * kPi / 180.0;
    struct Case {
        const char* name;
        KvMatrix3x3 other;
        KVBOOL expected;
    };
    const Case cases[] = {
        {"same frame", identity, 1},
        {"axes permuted by a quarter turn", TurnAboutZ(90.0), 1},
        {"axes reversed", Frame(KvVec3(-1, 0, 0), KvVec3(0, 0, -1), KvVec3(0, -1, 0)), 1},
        {"turned 4 degrees", TurnAboutZ(4.0), 1},
        {"turned 10 degrees: only the turning axis matches", TurnAboutZ(10.0), 0},
        {"turned 45 degrees about x", Frame(KvVec3(1, 0, 0), KvVec3(0, std::cos(t), std::sin(t)),
                                             KvVec3(0, -std::sin(t), std::cos(t))),
         0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KvBubbleStore::IsSmallOrientationChange(identity, c.other, kvtofu::kSmallOrientationCosine),
                  c.expected)
            << c.name;
        EXPECT_EQ(KvBubbleStore::IsSmallOrientationChange(c.other, identity, kvtofu::kSmallOrientationCosine),
                  c.expected)
            << c.name << " (the other way round)";
    }
}

// ---- distances to the boundary and to const edges ----

// A box of side 10 with a const edge along its x axis and the lattice.
class TofuDistanceTest : public kvtest::BubbleTest {
protected:
    void SetUp() override {
        kvtest::BubbleTest::SetUp();
        kvtest::StdoutCapture quiet;
        const std::vector<KvShellVertexHandle> v = kvtest::MakeBox(store.shell, 10.0);
        ASSERT_NE(kvtest::MakeConstEdge(store, 0, {v[0], v[1]}), nullptr);
        ASSERT_EQ(store.ConstructBoundaryStructureFromShell(1), KVOK);
        ASSERT_EQ(store.PrepareShellLattice(0), KVOK);
        field.SetSize(1.0);
    }

    KvBubbleStore store;
    KvUniformField field;
};

TEST_F(TofuDistanceTest, NearBoundaryAndConstEdgeOnlyWithAnIsotropicField) {
    struct Case {
        const char* name;
        KvVec3 p;
        int isotropic;
        KVBOOL boundary;
        KVBOOL constEdge;
    };
    const Case cases[] = {
        {"half a size from a wall and the edge", {5, 0.5, 0.5}, 1, 1, 1},
        {"half a size from a wall only", {5, 5, 0.5}, 1, 1, 0},
        {"deep inside", {5, 5, 5}, 1, 0, 0},
        {"anisotropic field near both", {5, 0.5, 0.5}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        store.SetIsotropic(c.isotropic);
        KvBubble* b = MakeTofu(store, KV_BUBBLE_FREE, nullptr, c.p);
        EXPECT_EQ(store.IsTooCloseToBoundary(c.p, &field, 1.0), c.boundary) << c.name;
        EXPECT_EQ(store.IsTooCloseToConstEdge(b, 1.0), c.constEdge) << c.name;
        store.DeleteBubble(b);
    }
}

// ---- the edge rule ----

// Const edge A along the bottom of a strip from x = 0 to 10, a vertex at
// every unit, and const edge B along its top (y = 1); bubbles of size 1
// with the world axes, the centre C on A at x = 5.
struct EdgeStrip {
    KvBubbleStore store;
    KvUniformField field;
    std::vector<KvShellVertexHandle> bottom, top;
    KvBubbleEdgeGroup* a = nullptr;
    KvBubbleEdgeGroup* b = nullptr;
    KvBubble* centre = nullptr;

    EdgeStrip() {
        std::vector<double> xs;
        for (int i = 0; i <= 10; ++i) xs.push_back(i);
        bottom = kvtest::MakeStrip(store.shell, xs);
        for (KvShellVertexHandle v : kvtest::AllVertices(store.shell))
            if (v->payload.position.y > 0.5) top.push_back(v);
        std::sort(top.begin(), top.end(), [](KvShellVertexHandle p, KvShellVertexHandle q) {
            return p->payload.position.x < q->payload.position.x;
        });
        a = kvtest::MakeConstEdge(store, 0, bottom);
        b = kvtest::MakeConstEdge(store, 0, top);
        field.SetSize(1.0);
        store.SetIsotropic(1);
        centre = OnA(KvVec3(5, 0, 0));
    }
    // An edge bubble of A at p; its record is the one under p's x.
    KvBubble* OnA(const KvVec3& p) {
        const int segment = std::clamp(static_cast<int>(std::floor(p.x)), 0, 9);
        return MakeTofu(store, KV_BUBBLE_EDGE, store.GetEdge(a->edgeChain[segment]), p);
    }
    void Run(int addition, int relocation) {
        KvBubbleNeighbourList list;
        store.MakeLocalNeighbourList(list, centre);
        KvBubbleTree tree;
        store.PopulationControlForEdgeTofu(centre, addition, relocation, list, tree, &field, 0.0, nullptr);
    }
    std::vector<double> NewX() {
        std::vector<double> x;
        for (KvBubble* n : BubblesIn(store, State::New)) x.push_back(n->position.x);
        std::sort(x.begin(), x.end());
        return x;
    }
};

class TofuEdgeRuleTest : public kvtest::BubbleTest {};

TEST_F(TofuEdgeRuleTest, SlotsDecideDeletionSplitAndFill) {
    struct Neighbour {
        KvVec3 local;
        bool marked = false;
    };
    struct Case {
        const char* name;
        std::vector<Neighbour> neighbours;
        int addition;
        int relocation;
        State state;
        std::vector<double> added;  // x of the new bubbles
        double firstX;              // of the first neighbour afterwards
    };
    const double third = 2.2 / 3.0;
    const Case cases[] = {
        {"g 0 off the axis fills the slot ahead", {{{0, 1.5, 0}}}, 1, 1, State::Kept, {3.0}, 5.0},
        {"g -2.5 fills the slot behind", {{{-2.5, 0, 1.1}}}, 1, 1, State::Kept, {7.0}, 2.5},
        {"g 2.5 fills no slot", {{{2.5, 0, 1.1}}}, 1, 1, State::Kept, {3.0, 7.0}, 7.5},
        {"g 2.49 fills the slot ahead", {{{2.49, 0, 1.1}}}, 1, 1, State::Kept, {3.0}, 7.49},
        // Without the bend the gaps 0 and 1.9 would be squeezed.
        {"a bent slot measures whole distances", {{{0, 1.5, 0}}, {{-1.9, 0, 0}}}, 1, 1, State::None, {}, 5.0},
        {"squeezed at 1.5: deleted, the neighbour ahead moves halfway",
         {{{1.5, 0, 0}}, {{-1.5, 0, 0}}}, 1, 1, State::Marked, {}, 5.75},
        {"squeezed without relocation", {{{1.5, 0, 0}}, {{-1.5, 0, 0}}}, 1, 0, State::Marked, {}, 6.5},
        {"squeezed beside a marked neighbour", {{{1.5, 0, 0}, true}, {{-1.5, 0, 0}}}, 1, 1, State::None, {}, 6.5},
        {"loose at 2.2: split a third of the way to each", {{{2.2, 0, 0}}, {{-2.2, 0, 0}}}, 1, 1, State::Marked,
         {5.0 - third, 5.0 + third}, 7.2},
        {"loose at 2.2 without additions", {{{2.2, 0, 0}}, {{-2.2, 0, 0}}}, 0, 0, State::None, {}, 7.2},
        {"2.05 each way is inside the band", {{{2.05, 0, 0}}, {{-2.05, 0, 0}}}, 1, 1, State::None, {}, 7.05},
        {"a neighbour inside the box", {{{0.5, 0, 0}}}, 1, 1, State::Marked, {}, 5.5},
    };
    for (const Case& c : cases) {
        EdgeStrip strip;
        std::vector<KvBubble*> n;
        for (const Neighbour& m : c.neighbours) {
            n.push_back(strip.OnA(strip.centre->position + m.local));
            if (m.marked) n.back()->SetDeletionState(State::Marked);
            Link(strip.centre, n.back());
        }
        strip.Run(c.addition, c.relocation);
        EXPECT_EQ(strip.centre->GetDeletionState(), c.state) << c.name;
        const std::vector<double> added = strip.NewX();
        ASSERT_EQ(added.size(), c.added.size()) << c.name;
        for (size_t i = 0; i < added.size(); ++i) EXPECT_NEAR(added[i], c.added[i], 1e-9) << c.name;
        EXPECT_NEAR(n[0]->position.x, c.firstX, 1e-9) << c.name;
        EXPECT_NEAR(n[0]->position.y, c.neighbours[0].local.y, 1e-9) << c.name;
    }
}

// A node bubble on another const edge is no neighbour along this one; one
// at a vertex of its own const edge fills a slot.
TEST_F(TofuEdgeRuleTest, OnlyNodeBubblesOfTheOwnConstEdgeFillSlots) {
    for (bool own : {false, true}) {
        EdgeStrip strip;
        KvShellVertexHandle v = own ? strip.bottom[6] : strip.top[6];
        KvBubble* node = MakeTofu(strip.store, KV_BUBBLE_NODE, strip.store.shell.GetVertex(v), v->payload.position);
        Link(strip.centre, node);
        strip.Run(1, 1);
        EXPECT_EQ(strip.centre->GetDeletionState(), State::Kept);
        const std::vector<double> expected = own ? std::vector<double>{3.0} : std::vector<double>{3.0, 7.0};
        EXPECT_EQ(strip.NewX(), expected) << own;
    }
}

TEST_F(TofuEdgeRuleTest, AnEdgeBubbleWithoutLinkIsReported) {
    EdgeStrip strip;
    strip.centre->boundaryLink = nullptr;
    KvBubbleNeighbourList list;
    KvBubbleTree tree;
    kvtest::StdoutCapture out;
    EXPECT_EQ(strip.store.PopulationControlForEdgeTofu(strip.centre, 1, 1, list, tree, &strip.field, 0.0, nullptr),
              KVERR);
}

}  // namespace

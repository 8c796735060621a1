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

// The link is untyped and has to fit the kind: an edge record, a polygon or a vertex, and null for
// a free bubble. State None stands for a bubble that no rule has decided on yet.
KvBubble* MakeTofu(KvBubbleStore& s, uint32_t kind, void* link, const KvVec3& p) {
    KvBubble* b = s.CreateBubble(KV_BUBBLE_TOFU);
    b->SetKind(kind);
    b->boundaryLink = link;
    b->position = p;
    b->SetDeletionState(State::None);
    return b;
}

// Appends on both sides to keep the adjacency symmetric. The tests link by hand and do not rebuild
// the adjacency, so a rule sees just the neighbours linked here, however close other bubbles may
// be.
void Link(KvBubble* a, KvBubble* b) {
    a->adjacency.Append(b);
    b->adjacency.Append(a);
}

// Returns pointers into the store's list, in list order. They stay usable only as long as the
// bubbles are not deleted.
std::vector<KvBubble*> BubblesIn(KvBubbleStore& s, State state) {
    std::vector<KvBubble*> out;
    for (auto* it = s.bubbleList.first; it; it = it->next)
        if (it->payload.GetDeletionState() == state) out.push_back(&it->payload);
    return out;
}

KvMatrix3x3 Frame(const KvVec3& a0, const KvVec3& a1, const KvVec3& a2) {
    KvMatrix3x3 m;
    const KvVec3 c[3] = {a0, a1, a2};
    // The axes become the columns of a matrix stored row by row: the second axis goes to elements
    // 1, 4 and 7.
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row) m.m[row * 3 + col] = c[col][row];
    return m;
}

KvMatrix3x3 TurnAboutZ(double degrees) {
    const double t = degrees * kPi / 180.0;
    // Turns the first two axes counterclockwise and keeps the third. At 90 degrees they become
    // (0,1,0) and (-1,0,0), the same lines as before in another order.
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
    // An axis matches when its cosine with some axis of the other frame is large enough, whatever
    // its sign or place. At 4 degrees the cosine is 0.9976, above cos 5 = 0.9962, so all three
    // match. At 10 degrees it is 0.9848, and only the z axis is left, one match too few.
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
        // The test must not depend on which frame comes first, so each pair is also asked in
        // reverse.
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
        // The base fixture is set up first. The capture then keeps what building the shell prints
        // out of the test log until this function ends.
        kvtest::BubbleTest::SetUp();
        kvtest::StdoutCapture quiet;
        const std::vector<KvShellVertexHandle> v = kvtest::MakeBox(store.shell, 10.0);
        // The edge joins the first two corners and so runs along the x axis. A failed assertion
        // here also keeps the test bodies from running on a half-built box.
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
    // The first point is 0.5 from two walls and about 0.71 from the edge, both less than the size
    // of 1. The second is as close to a wall but about 5 from the edge. The last repeats the first
    // with the isotropic setting off, and then both answers are no.
    const Case cases[] = {
        {"half a size from a wall and the edge", {5, 0.5, 0.5}, 1, 1, 1},
        {"half a size from a wall only", {5, 5, 0.5}, 1, 1, 0},
        {"deep inside", {5, 5, 5}, 1, 0, 0},
        {"anisotropic field near both", {5, 0.5, 0.5}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The store is shared by the cases, so the setting is made anew for each one.
        store.SetIsotropic(c.isotropic);
        KvBubble* b = MakeTofu(store, KV_BUBBLE_FREE, nullptr, c.p);
        EXPECT_EQ(store.IsTooCloseToBoundary(c.p, &field, 1.0), c.boundary) << c.name;
        EXPECT_EQ(store.IsTooCloseToConstEdge(b, 1.0), c.constEdge) << c.name;
        // Removes the bubble again so that the next case starts from a store without bubbles.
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
        // The strip's vertices lie at y = 0 and y = 1, so 0.5 separates the rows. Those of the top
        // are then sorted by x, because a const edge is made from its vertices in order along it.
        for (KvShellVertexHandle v : kvtest::AllVertices(store.shell))
            if (v->payload.position.y > 0.5) top.push_back(v);
        std::sort(top.begin(), top.end(), [](KvShellVertexHandle p, KvShellVertexHandle q) {
            return p->payload.position.x < q->payload.position.x;
        });
        // Both edges have to exist before the centre is made, as OnA looks up its record in the
        // chain of A.
        a = kvtest::MakeConstEdge(store, 0, bottom);
        b = kvtest::MakeConstEdge(store, 0, top);
        field.SetSize(1.0);
        store.SetIsotropic(1);
        centre = OnA(KvVec3(5, 0, 0));
    }
    // An edge bubble of A at p; its record is the one under p's x.
    KvBubble* OnA(const KvVec3& p) {
        // Segment i covers x from i to i + 1, so 7.49 gives 7. The clamp puts x = 10, the end of
        // the last segment, into segment 9. Only x counts, which lets a test place a bubble of A
        // off the axis.
        const int segment = std::clamp(static_cast<int>(std::floor(p.x)), 0, 9);
        return MakeTofu(store, KV_BUBBLE_EDGE, store.GetEdge(a->edgeChain[segment]), p);
    }
    void Run(int addition, int relocation) {
        KvBubbleNeighbourList list;
        // The list is built at the moment of the call, so neighbours have to be linked and marked
        // before Run. The edge rule is called directly here, without the pass around it.
        store.MakeLocalNeighbourList(list, centre);
        KvBubbleTree tree;
        store.PopulationControlForEdgeTofu(centre, addition, relocation, list, tree, &field, 0.0, nullptr);
    }
    std::vector<double> NewX() {
        std::vector<double> x;
        for (KvBubble* n : BubblesIn(store, State::New)) x.push_back(n->position.x);
        // Sorted, so that the expected values can be written in ascending order whatever order the
        // rule creates the bubbles in.
        std::sort(x.begin(), x.end());
        return x;
    }
};

class TofuEdgeRuleTest : public kvtest::BubbleTest {};

TEST_F(TofuEdgeRuleTest, SlotsDecideDeletionSplitAndFill) {
    struct Neighbour {
        // Offset from the centre. With size 1 and the world axes, local units equal world units,
        // so it can be added to the position directly.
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
    // A neighbour at 2.2 on either side puts the two halves of a split at 5 - 0.733 and 5 + 0.733,
    // about 4.267 and 5.733.
    const double third = 2.2 / 3.0;
    // Empty slots are filled two units away, at x = 3 behind and 7 ahead. Offsets 0 and 2.49 count
    // as ahead, -2.5 as behind and 2.5 as neither, so the lower end of the range belongs to it and
    // the upper does not. Pair sums of 3.0 are squeezed, 3.4 and 4.1 are left alone and 4.4 is
    // split.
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
        // A fresh strip per case, because a run can mark, move and add bubbles.
        EdgeStrip strip;
        std::vector<KvBubble*> n;
        for (const Neighbour& m : c.neighbours) {
            // The neighbour is an edge bubble of A even when its offset takes it off the line, so
            // it passes as a neighbour along the same edge and the slot arithmetic alone decides.
            n.push_back(strip.OnA(strip.centre->position + m.local));
            if (m.marked) n.back()->SetDeletionState(State::Marked);
            Link(strip.centre, n.back());
        }
        strip.Run(c.addition, c.relocation);
        EXPECT_EQ(strip.centre->GetDeletionState(), c.state) << c.name;
        const std::vector<double> added = strip.NewX();
        // Stops the test on a wrong count, since the loop below reads both arrays by the same
        // index.
        ASSERT_EQ(added.size(), c.added.size()) << c.name;
        for (size_t i = 0; i < added.size(); ++i) EXPECT_NEAR(added[i], c.added[i], 1e-9) << c.name;
        // When the squeezed centre is deleted with relocation on, the neighbour ahead goes from
        // 6.5 to 5.75, halfway to where the centre was. In the other cases it has to stay where it
        // was put.
        EXPECT_NEAR(n[0]->position.x, c.firstX, 1e-9) << c.name;
        EXPECT_NEAR(n[0]->position.y, c.neighbours[0].local.y, 1e-9) << c.name;
    }
}

// A node bubble on another const edge is no neighbour along this one; one
// at a vertex of its own const edge fills a slot.
TEST_F(TofuEdgeRuleTest, OnlyNodeBubblesOfTheOwnConstEdgeFillSlots) {
    for (bool own : {false, true}) {
        EdgeStrip strip;
        // Both vertices are at x = 6, one unit ahead of the centre. They differ in the const edge
        // they belong to, not in their place along it.
        KvShellVertexHandle v = own ? strip.bottom[6] : strip.top[6];
        KvBubble* node = MakeTofu(strip.store, KV_BUBBLE_NODE, strip.store.shell.GetVertex(v), v->payload.position);
        Link(strip.centre, node);
        strip.Run(1, 1);
        EXPECT_EQ(strip.centre->GetDeletionState(), State::Kept);
        // The node of the own edge takes the slot ahead and leaves just the one behind, at 3. The
        // node of the other edge takes none, so both slots are filled although it is linked as a
        // neighbour.
        const std::vector<double> expected = own ? std::vector<double>{3.0} : std::vector<double>{3.0, 7.0};
        EXPECT_EQ(strip.NewX(), expected) << own;
    }
}

TEST_F(TofuEdgeRuleTest, AnEdgeBubbleWithoutLinkIsReported) {
    EdgeStrip strip;
    // An edge bubble without a record has no const edge to move or fill along, so the rule has to
    // return an error and not follow the null link.
    strip.centre->boundaryLink = nullptr;
    KvBubbleNeighbourList list;
    KvBubbleTree tree;
    kvtest::StdoutCapture out;
    EXPECT_EQ(strip.store.PopulationControlForEdgeTofu(strip.centre, 1, 1, list, tree, &strip.field, 0.0, nullptr),
              KVERR);
}

// ---- the face and free rules, through the pass ----

// Runs the pass with both switches at the value and returns its output.
std::string RunPass(KvBubbleStore& store, const KvTensorField& field, int switches, int nThread) {
    // Owners are assigned with the same count that the pass gets, since the pass divides its work
    // by owner.
    store.AssignBubbleToThread(nThread);
    kvtest::StdoutCapture out;
    // A plain expectation and not an assertion, because an assertion cannot return from a function
    // that has a result.
    EXPECT_EQ(store.PopulationControlForTofu(switches, switches, &field, 0.0, nThread, nullptr), KVOK);
    return out.Take();
}

// One square polygon [-5, 5]^2 in z = 0, face group 1; face bubbles of
// size 1 with their frames turned to the face, so that axes 1 and 2 are
// the slot axes. Neighbours are fixed, so that only the centre is examined.
struct FacePlane {
    KvBubbleStore store;
    KvUniformField field;
    KvShellPolygonHandle polygon = nullptr;

    FacePlane() {
        const std::vector<KvShellVertexHandle> v =
            kvtest::AddVertices(store.shell, {{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}});
        polygon = kvtest::AddPolygon(store.shell, {v[0], v[1], v[2], v[3]});
        kvtest::StdoutCapture quiet;
        store.ConstructBoundaryStructureFromShell(1);
        // Set once the boundary structure has been constructed, and before any bubble is placed on
        // the polygon.
        store.shell.GetPolygon(polygon)->faceGroupId = 1;
        store.SetIsotropic(1);
        field.SetSize(1.0);
    }
    KvBubble* Face(const KvVec3& p, bool fixed) {
        KvBubble* b = MakeTofu(store, KV_BUBBLE_FACE, store.shell.GetPolygon(polygon), p);
        // Comes after the polygon and the position are set, because the frame is turned to fit the
        // face the bubble lies on.
        store.ApplyTensorField(b, &field, 1, 1);
        b->SetFixed(fixed);
        // A fixed neighbour counts as already decided. It still fills slots and can still be
        // moved, as the squeezed cases show.
        if (fixed) b->SetDeletionState(State::Kept);
        return b;
    }
    // The point at (j, k) along the slot axes of the bubble.
    static KvVec3 At(const KvBubble* b, double j, double k) {
        // Built from the bubble's own axes, so the tests need not know how the frame is turned
        // within the plane.
        return b->position + kvtofu::Axis(b->GetAxes(), 1) * j + kvtofu::Axis(b->GetAxes(), 2) * k;
    }
};

bool HasBubbleNear(KvBubbleStore& s, const KvVec3& p) {
    // Looks at new bubbles alone; a neighbour that was placed by hand at the same point would not
    // count.
    for (KvBubble* b : BubblesIn(s, State::New))
        if ((b->position - p).Length() < 1e-6) return true;
    return false;
}

class TofuFaceRuleTest : public kvtest::BubbleTest {};

TEST_F(TofuFaceRuleTest, SlotsInTheFacePlaneDecideDeletionSplitAndFill) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> neighbours;  // along the slot axes
        State state;
        std::vector<std::pair<double, double>> added;
        std::pair<double, double> firstAfter;  // where the first neighbour ends
        const char* line;
    };
    const double t = 2.3 / 3.0;
    // The loose pair sums to 4.6 and puts new bubbles at 0.767 each way. In the third case 1.3 and
    // 1.8 sum to 3.1, which is squeezed, and the nearer neighbour moves from -1.3 to -0.65. Face
    // slots are filled at 1.6, not at 2 as along an edge.
    const Case cases[] = {
        {"a loose pair splits a third of the way to each; the empty slots stay empty",
         {{2.3, 0}, {-2.3, 0}}, State::Marked, {{t, 0}, {-t, 0}}, {2.3, 0}, "2 face Tofus added."},
        {"a squeezed pair deletes it and the first slot's neighbour moves halfway",
         {{1.5, 0}, {-1.5, 0}}, State::Marked, {}, {0.75, 0}, "0 face Tofus added."},
        {"the nearest slot neighbour is the one that moves", {{0, -1.3}, {0, 1.8}, {2.0, 0}}, State::Marked, {},
         {0, -0.65}, "0 face Tofus added."},
        {"a lone bubble gets its four slots at 1.6", {}, State::Kept,
         {{1.6, 0}, {0, 1.6}, {-1.6, 0}, {0, -1.6}}, {0, 0}, "4 face Tofus added."},
        {"a neighbour inside the box congests it", {{0.5, 0.5}}, State::Marked, {}, {0.5, 0.5},
         "0 face Tofus added."},
    };
    for (const Case& c : cases) {
        FacePlane plane;
        // Off the middle of the square, so that a result given from the origin and not from the
        // centre would show up.
        KvBubble* centre = plane.Face(KvVec3(0.5, 0.25, 0), false);
        std::vector<KvBubble*> n;
        for (const auto& [j, k] : c.neighbours) {
            n.push_back(plane.Face(FacePlane::At(centre, j, k), true));
            Link(centre, n.back());
        }
        const std::string out = RunPass(plane.store, plane.field, 1, 2);
        EXPECT_EQ(centre->GetDeletionState(), c.state) << c.name;
        // The count and the check of each place belong together: with the right number and all
        // places found, there is no extra bubble somewhere else.
        EXPECT_EQ(BubblesIn(plane.store, State::New).size(), c.added.size()) << c.name;
        for (const auto& [j, k] : c.added) EXPECT_TRUE(HasBubbleNear(plane.store, FacePlane::At(centre, j, k))) << c.name;
        // The lone bubble has no first neighbour to look at, so its entry in the table is just a
        // filler.
        if (!n.empty()) {
            EXPECT_NEAR((n[0]->position - FacePlane::At(centre, c.firstAfter.first, c.firstAfter.second)).Length(),
                        0.0, 1e-9)
                << c.name;
        }
        EXPECT_NE(out.find(c.line), std::string::npos) << c.name << "\n" << out;
    }
}

// Two centres on different threads propose the same spot between them:
// the first accepted takes it, the second finds it taken.
TEST_F(TofuFaceRuleTest, OneSpotProposedTwiceIsFilledOnce) {
    for (int nThread : {1, 2}) {
        FacePlane plane;
        KvBubble* a = plane.Face(KvVec3(-1.6, 0, 0), false);
        const KvVec3 spot = FacePlane::At(a, 1.6, 0);
        // The centres are 3.2 apart and each fills at 1.6, so one slot of each falls on the same
        // spot. They are not linked, so neither rule knows of the other; the clash can be found
        // only when the proposals are accepted.
        plane.Face(FacePlane::At(a, 3.2, 0), false);
        RunPass(plane.store, plane.field, 1, nThread);
        int atSpot = 0;
        for (KvBubble* b : BubblesIn(plane.store, State::New)) atSpot += (b->position - spot).Length() < 1e-6;
        EXPECT_EQ(atSpot, 1) << nThread;
        // Two times four slots, less the shared one, gives 7. A check of the spot alone would miss
        // other slots that were lost.
        EXPECT_EQ(BubblesIn(plane.store, State::New).size(), 7u) << nThread;
    }
}

class TofuFreeRuleTest : public kvtest::BubbleTest {};

// Free bubbles of size 1 with the world axes around a centre at the
// origin; the neighbours are fixed, so that only the centre is examined.
TEST_F(TofuFreeRuleTest, SlotsAlongTheAxesDecideDeletionSplitAndFill) {
    struct Case {
        const char* name;
        std::vector<KvVec3> neighbours;
        State state;
        std::vector<KvVec3> added;
    };
    // A third of the way to a neighbour at 2.3, which is about 0.767.
    const double t = 2.3 / 3.0;
    // The pair sums of the first case are 4.0, 4.6 and 4.4, so axes 1 and 2 are both loose; just
    // one split is made, along the larger sum. In the last case the bubble at (0.5, 1, 2) is (0.5,
    // 1, 0.4) away from the slot at z = 1.6 and keeps it empty, while the slot below is filled.
    const Case cases[] = {
        {"loose along axes 1 and 2 splits along the larger sum, axis 1",
         {{2, 0, 0}, {-2, 0, 0}, {0, 2.3, 0}, {0, -2.3, 0}, {0, 0, 2.2}, {0, 0, -2.2}}, State::Marked,
         {{0, t, 0}, {0, -t, 0}}},
        {"squeezed along axis 2", {{0, 0, 1.5}, {0, 0, -1.5}}, State::Marked, {}},
        {"a lone bubble gets its six slots at 1.6", {}, State::Kept,
         {{1.6, 0, 0}, {0, 1.6, 0}, {0, 0, 1.6}, {-1.6, 0, 0}, {0, -1.6, 0}, {0, 0, -1.6}}},
        {"a slot inside a neighbour's box stays empty", {{2.0, 0, 0}, {-2.0, 0, 0}, {0, 2.0, 0}, {0, -2.0, 0},
                                                          {0, -2.0, 0}, {0.5, 1.0, 2.0}},
         State::Kept, {{0, 0, -1.6}}},
    };
    for (const Case& c : cases) {
        // No shell is needed: free bubbles have no boundary link, and these lie around the origin
        // in open space.
        KvBubbleStore store;
        store.SetIsotropic(1);
        KvUniformField field;
        field.SetSize(1.0);
        KvBubble* centre = MakeTofu(store, KV_BUBBLE_FREE, nullptr, KvVec3());
        for (const KvVec3& p : c.neighbours) {
            KvBubble* n = MakeTofu(store, KV_BUBBLE_FREE, nullptr, p);
            n->SetFixed(true);
            // Already decided and fixed, so a neighbour cannot propose slots of its own and spoil
            // the count of new bubbles.
            n->SetDeletionState(State::Kept);
            Link(centre, n);
        }
        RunPass(store, field, 1, 2);
        EXPECT_EQ(centre->GetDeletionState(), c.state) << c.name;
        EXPECT_EQ(BubblesIn(store, State::New).size(), c.added.size()) << c.name;
        for (const KvVec3& p : c.added) EXPECT_TRUE(HasBubbleNear(store, p)) << c.name;
    }
}

// A neighbour inside the box marks the centre when it is a boundary
// bubble, whatever else is marked; a free one only while none is.
TEST_F(TofuFreeRuleTest, MarkedNeighboursHoldBackOnlyFreeCongestion) {
    struct Case {
        uint32_t kind;
        bool otherMarked;
        State state;
    };
    // The last two rows differ only in the other mark. It holds back a free neighbour's
    // congestion, since the coming deletion may already make room, but a bubble on the boundary
    // displaces the centre in any case.
    const Case cases[] = {
        {KV_BUBBLE_EDGE, true, State::Marked},
        {KV_BUBBLE_FACE, true, State::Marked},
        {KV_BUBBLE_FREE, true, State::None},
        {KV_BUBBLE_FREE, false, State::Marked},
    };
    for (const Case& c : cases) {
        KvBubbleStore store;
        store.SetIsotropic(1);
        KvBubble* centre = MakeTofu(store, KV_BUBBLE_FREE, nullptr, KvVec3());
        // Half a unit away is inside the box for each of the kinds. The link stays null even for
        // edge and face, as only the kind matters to this rule.
        Link(centre, MakeTofu(store, c.kind, nullptr, KvVec3(0.5, 0, 0)));
        // Three units away, so it does not congest the centre itself. It matters only through its
        // mark.
        KvBubble* other = MakeTofu(store, KV_BUBBLE_FREE, nullptr, KvVec3(0, 3, 0));
        if (c.otherMarked) other->SetDeletionState(State::Marked);
        Link(centre, other);
        KvBubbleMarkSnapshot marks;
        // The rule gets the marks from this snapshot, so it has to be taken after the mark is set
        // and before the rule runs.
        marks.Take(store);
        KvBubbleNeighbourList list;
        store.MakeLocalNeighbourList(list, centre);
        KvBubbleStore::TofuRuleOutcome out;
        KvBubbleStore::FreeTofuCandidateList candidates;
        // With additions and relocation both off, no field is passed. The decision comes back in
        // the outcome, which is why the test reads that and not the state of the centre.
        store.PopulationControlForFreeTofu(centre, 0, 0, list, nullptr, marks, out, candidates);
        EXPECT_EQ(out.state, c.state) << c.kind << " " << c.otherMarked;
        EXPECT_EQ(candidates.GetN(), 0);
    }
}

// Two overlapping free bubbles: one thread walking the list marks the
// first, and the second then sees a marked neighbour and stays. Every
// thread count must give that, although each rule alone would mark.
TEST_F(TofuFreeRuleTest, TheFirstOfTwoOverlappingBubblesIsMarkedForAnyThreadCount) {
    // Eight threads for two bubbles also covers threads that have nothing to do.
    for (int nThread : {1, 2, 8}) {
        KvBubbleStore store;
        store.SetIsotropic(1);
        KvUniformField field;
        field.SetSize(1.0);
        // Created first and therefore first in the list, which is what settles the conflict.
        // Swapping these two lines would swap the expected states.
        KvBubble* a = MakeTofu(store, KV_BUBBLE_FREE, nullptr, KvVec3(0, 0, 0));
        KvBubble* b = MakeTofu(store, KV_BUBBLE_FREE, nullptr, KvVec3(0.5, 0.1, 0.2));
        Link(a, b);
        RunPass(store, field, 1, nThread);
        EXPECT_EQ(a->GetDeletionState(), State::Marked) << nThread;
        // The second is decided with the first already marked, so it ends as Kept. Marking both
        // would leave a hole where one bubble belongs.
        EXPECT_EQ(b->GetDeletionState(), State::Kept) << nThread;
    }
}

TEST_F(TofuFreeRuleTest, SwitchesOffOnlyMark) {
    KvBubbleStore store;
    store.SetIsotropic(1);
    KvUniformField field;
    field.SetSize(1.0);
    KvBubble* a = MakeTofu(store, KV_BUBBLE_FREE, nullptr, KvVec3(0, 0, 0));
    KvBubble* b = MakeTofu(store, KV_BUBBLE_FREE, nullptr, KvVec3(0.5, 0.1, 0.2));
    Link(a, b);
    // Far away and without neighbours. With additions on it would get its six slots, so it proves
    // that the switch stops them.
    MakeTofu(store, KV_BUBBLE_FREE, nullptr, KvVec3(10, 0, 0));
    const std::string out = RunPass(store, field, 0, 2);
    EXPECT_EQ(store.GetNumBubble(), 3);
    EXPECT_EQ(a->GetDeletionState(), State::Marked);
    // The neighbour of a marked bubble stays at 0.5, so relocation is off as well; marking is the
    // one thing that still happens.
    EXPECT_EQ(b->position.x, 0.5);
    EXPECT_TRUE(BubblesIn(store, State::New).empty());
    // Both counts are printed even when they are zero, so their lines can be searched for in any
    // run of the pass.
    EXPECT_NE(out.find("0 face Tofus added.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("0 free Tofus added.\n"), std::string::npos) << out;
}

}  // namespace

// Face bubbles grown over the face groups: spacing and coverage over a
// sphere, groups that take none, the step and distance rules of the two
// fillers, and the order in which seeds start their fronts.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "bubble/store.h"
#include "foundation/kd_tree.h"
#include "foundation/random.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

using kvtest::FunctionField;

using kvtest::MakeIcosphere;

std::vector<const KvBubble*> Bubbles(const KvBubbleStore& store, uint32_t kind) {
    std::vector<const KvBubble*> out;
    for (const KvBubble* b = store.FindNextBubble(nullptr); b; b = store.FindNextBubble(b))
        if (b->GetKind() == kind) out.push_back(b);
    return out;
}

double NearestDistance(const std::vector<const KvBubble*>& bubbles, const KvVec3& p, const KvBubble* skip = nullptr) {
    double best = 1e300;
    for (const KvBubble* b : bubbles)
        if (b != skip) best = std::min(best, (b->position - p).Length());
    return best;
}

class FacePlacementTest : public kvtest::BubbleTest {
protected:
    void Build() {
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(store.ConstructBoundaryStructureFromShell(1), KVOK);
    }
    KvBubbleVertex* Vertex(KvShellVertexHandle v) { return store.shell.GetVertex(v); }
    // A node bubble of the vertex, placed where asked.
    KvBubble* NodeBubble(KvShellVertexHandle v, const KvVec3& at) {
        KvBubble* b = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
        b->SetKind(KV_BUBBLE_NODE);
        b->boundaryLink = Vertex(v);
        b->position = at;
        return b;
    }
    KvShellPolygonHandle PolygonHolding(const KvVec3& p) {
        for (KvShellPolygonHandle h = store.shell.FindNextPolygon(nullptr); h; h = store.shell.FindNextPolygon(h))
            if (store.shell.GetPolygon(h)->CheckInside(store.shell, p) == KVINSIDE) return h;
        return nullptr;
    }
    bool HasBubbleAt(const KvVec3& p) {
        for (const KvBubble* b : Bubbles(store, KV_BUBBLE_FACE))
            if ((b->position - p).Length() < 1e-6) return true;
        return false;
    }

    KvBubbleStore store;
    KvUniformField unit;
};

// The upper half of a finely divided sphere is one face group, the lower
// half another that takes no bubbles; the upper half is seeded by one
// face bubble, spaced by the 1.44 rule and covered without holes.
TEST_F(FacePlacementTest, SphereHalfIsFilledEvenlyAndTheNoBubbleHalfStaysEmpty) {
    MakeIcosphere(store.shell, 5);
    ASSERT_EQ(store.shell.GetNumPolygon(), 20480);
    Build();
    for (KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr); p; p = store.shell.FindNextPolygon(p)) {
        KvArray<KvVec3, 4> c;
        store.shell.GetPolygonVertexPositions(c, p);
        store.shell.GetPolygon(p)->faceGroupId = (c[0].z + c[1].z + c[2].z > 0.0) ? 0 : 1;
    }
    store.FindOrCreateFaceGroupProp(1)->noBubble = 1;
    store.SetIsotropic(1);
    unit.SetSize(0.1);
    {
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(store.AddFaceBubble(&unit, KV_BUBBLE_JERRYBEAN, 0.0, nullptr), KVOK);
    }
    const std::vector<const KvBubble*> face = Bubbles(store, KV_BUBBLE_FACE);
    ASSERT_GT(face.size(), 100u);
    EXPECT_EQ(store.GetNumBubble(), static_cast<int64_t>(face.size()));
    for (const KvBubble* b : face) {
        EXPECT_EQ(b->GetFace()->faceGroupId, 0);
        EXPECT_LT(std::fabs(b->position.Length() - 1.0), 1e-3);
        EXPECT_GE(NearestDistance(face, b->position, b), 1.44 * 0.1 - 1e-12);
    }
    // Random points of the upper half, away from the group's border.
    KvRandom random(3);
    int tested = 0;
    while (tested < 1000) {
        KvVec3 p(2.0 * random.NextUnit() - 1.0, 2.0 * random.NextUnit() - 1.0, random.NextUnit());
        if (!p.Normalize() || p.z < 0.25) continue;
        ++tested;
        ASSERT_LT(NearestDistance(face, p), 2.5 * 0.1) << p.x << " " << p.y << " " << p.z;
    }
}

// A flat sheet of 12 by 12 unit squares; the seed is the node bubble of
// its middle vertex, whose first candidate lies straight down in -y.
class FaceFillerTest : public FacePlacementTest {
protected:
    void SetUp() override {
        FacePlacementTest::SetUp();
        grid = kvtest::MakeGrid(store.shell, 13);
        Build();
        middle = grid[6 + 13 * 6];
        seed = NodeBubble(middle, KvVec3(6, 6, 0));
        tree.Add(seed->position, seed);
    }
    // A free bubble in the tree only: something in the way.
    void Block(const KvVec3& at) {
        KvBubble* b = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
        b->position = at;
        tree.Add(at, b);
    }

    std::vector<KvShellVertexHandle> grid;
    KvShellVertexHandle middle = nullptr;
    KvBubble* seed = nullptr;
    KvBubbleTree tree;
};

TEST_F(FaceFillerTest, CandidatesAreRefusedWithinTheirTypesDistance) {
    FunctionField identity(FunctionField::Constant(1.0, 1.0, 1.0));
    struct Case {
        const char* name;
        int type;
        double step;
        KvVec3 blockFromCandidate;
        bool kept;
    } cases[] = {
        // JerryBean: 0.8 step factors of the mean radius.
        {"bean 1.8, blocker at 1.43", KV_BUBBLE_JERRYBEAN, 1.8, {0, -1.43, 0}, false},
        {"bean 1.8, blocker at 1.45", KV_BUBBLE_JERRYBEAN, 1.8, {0, -1.45, 0}, true},
        {"bean 2.0, blocker at 1.59", KV_BUBBLE_JERRYBEAN, 2.0, {0, -1.59, 0}, false},
        {"bean 2.0, blocker at 1.61", KV_BUBBLE_JERRYBEAN, 2.0, {0, -1.61, 0}, true},
        // Tofu: the box of half-width 1.5, whatever the step.
        {"tofu 3.0, blocker in the box's corner", KV_BUBBLE_TOFU, 3.0, {1.45, 1.45, 0}, false},
        {"tofu 3.0, blocker past the box", KV_BUBBLE_TOFU, 3.0, {1.55, 0, 0}, true},
        {"tofu 1.0, blocker in the box", KV_BUBBLE_TOFU, 1.0, {1.45, -0.5, 0}, false},
        {"tofu 1.0, blocker past the box", KV_BUBBLE_TOFU, 1.0, {0.5, 1.55, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.bubbleList.CleanUp();
        tree.CleanUp();
        // Inside a polygon, so that no candidate runs along a polygon side.
        seed = NodeBubble(middle, KvVec3(6.5, 6.25, 0));
        tree.Add(seed->position, seed);
        // The JerryBean's first direction is -y, the Tofu's +x.
        const KvVec3 candidate =
            seed->position + (c.type == KV_BUBBLE_TOFU ? KvVec3(c.step, 0, 0) : KvVec3(0, -c.step, 0));
        Block(candidate + c.blockFromCandidate);
        double ratio = 1.0;
        const KvShellPolygonHandle start = PolygonHolding(seed->position);
        ASSERT_NE(start, nullptr);
        const int32_t group = store.shell.GetPolygon(start)->faceGroupId;
        const int64_t made =
            c.type == KV_BUBBLE_TOFU
                ? store.AddFaceTofu2(ratio, seed, seed->position, start, group, &identity, tree, c.step, nullptr)
                : store.AddFaceBubble2(ratio, seed, seed->position, 0, start, group, &identity, tree, c.step, nullptr);
        EXPECT_GT(made, 0);
        EXPECT_EQ(HasBubbleAt(candidate), c.kept);
        EXPECT_EQ(ratio, 1.0);
    }
}

// With no overlap correction the fill first steps 1.8 radii; where that
// fits nothing (a ring of bubbles 0.38 around the seed) it steps 2 radii.
TEST_F(FaceFillerTest, DriverTriesTheShortStepFirst) {
    store.SetIsotropic(1);
    struct Case {
        const char* name;
        bool ring;
        double nearest;
    } cases[] = {{"open sheet", false, 1.8}, {"ringed seed", true, 2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.bubbleList.CleanUp();
        seed = NodeBubble(middle, KvVec3(6, 6, 0));
        if (c.ring)
            for (int k = 0; k < 6; ++k) {
                const double a = -M_PI / 2 + k * M_PI / 3;
                NodeBubble(middle, seed->position + KvVec3(std::cos(a), std::sin(a), 0) * 0.38);
            }
        {
            kvtest::StdoutCapture quiet;
            ASSERT_EQ(store.AddFaceBubble(&unit, KV_BUBBLE_JERRYBEAN, 0.0, nullptr), KVOK);
        }
        const std::vector<const KvBubble*> face = Bubbles(store, KV_BUBBLE_FACE);
        ASSERT_FALSE(face.empty());
        EXPECT_NEAR(NearestDistance(face, seed->position), c.nearest, 1e-6);
    }
}

// Two const edges bound the sheet: a bent one along the top and the right
// side, listed first, and a straight one along the bottom. The straight
// edge's seeds start first, so the first face bubble lies by the bottom.
TEST_F(FacePlacementTest, SeedsOnStraighterConstEdgesStartFirst) {
    const auto v = kvtest::MakeGrid(store.shell, 7);
    KvBubbleEdgeGroup* bent = kvtest::MakeConstEdge(store, 0, kvtest::Pick(v, {42, 43, 44, 45, 46, 47, 48, 41, 34}));
    KvBubbleEdgeGroup* straight = kvtest::MakeConstEdge(store, 0, kvtest::Pick(v, {0, 1, 2, 3, 4, 5}));
    Build();
    ASSERT_GT(bent->bendAngle, straight->bendAngle);
    store.SetIsotropic(1);
    // A node bubble first, then the edges' bubbles in the middle of each record.
    NodeBubble(v[24], KvVec3(3, 3, 0));
    for (KvBubbleEdgeGroup* group : {bent, straight})
        for (auto* item : group->edgeChain) {
            KvBubbleEdge* e = store.GetEdge(item);
            kvtest::AddEdgeBubble(store, e, (e->vertex0->payload.position + e->vertex1->payload.position) * 0.5);
        }
    {
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(store.AddFaceBubble(&unit, KV_BUBBLE_JERRYBEAN, 0.0, nullptr), KVOK);
    }
    const std::vector<const KvBubble*> face = Bubbles(store, KV_BUBBLE_FACE);
    ASSERT_FALSE(face.empty());
    EXPECT_LT(face.front()->position.y, 2.0);
}

TEST_F(FacePlacementTest, OtherBubbleTypesPlaceNothing) {
    kvtest::MakeGrid(store.shell, 4);
    Build();
    kvtest::StdoutCapture quiet;
    EXPECT_EQ(store.AddFaceBubble(&unit, 3, 0.0, nullptr), KVERR);
    EXPECT_EQ(store.GetNumBubble(), 0);
}

}  // namespace

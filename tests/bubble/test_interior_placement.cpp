// Free bubbles filled through the volume from the boundary bubbles: the
// candidate pattern, spacing and coverage in a box, the same fill for any
// thread count, the stops of the fill and whole placement on the test parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bubble/store.h"
#include "foundation/error.h"
#include "foundation/interrupt.h"
#include "foundation/random.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

using kvtest::FunctionField;

std::vector<const KvBubble*> FreeBubbles(const KvBubbleStore& store) {
    std::vector<const KvBubble*> out;
    for (const KvBubble* b = store.FindNextBubble(nullptr); b; b = store.FindNextBubble(b))
        if (b->GetKind() == KV_BUBBLE_FREE) out.push_back(b);
    return out;
}

class InteriorPlacementTest : public kvtest::BubbleTest {
protected:
    // The box [0, e]^3 with its faces covered by face bubbles of size 1.
    void BoxWithFaceBubbles(KvBubbleStore& s, double e) {
        kvtest::MakeBox(s.shell, e);
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(s.ConstructBoundaryStructureFromShell(1), KVOK);
        s.SetIsotropic(1);
        ASSERT_EQ(s.AddFaceBubble(&unit, KV_BUBBLE_JERRYBEAN, 0.0, nullptr), KVOK);
        ASSERT_GT(s.GetNumFaceBubble(), 0);
        s.FixFaceBubble();
    }
    std::vector<KvVec3> Fill(int nThread) {
        KvBubbleStore s;
        BoxWithFaceBubbles(s, 10.0);
        KvSrand(1);
        kvtest::StdoutCapture quiet;
        EXPECT_EQ(s.AddInteriorBubble(&unit, KV_BUBBLE_JERRYBEAN, nThread, nullptr), KVOK);
        std::vector<KvVec3> out;
        for (const KvBubble* b : FreeBubbles(s)) out.push_back(b->position);
        return out;
    }
    // A box of side 20 whose only boundary bubble is a node bubble in the
    // middle: its candidates are the first free bubbles.
    KvBubble* LoneFrontBubble() {
        kvtest::MakeBox(store.shell, 20.0);
        KvBubble* b = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
        b->SetKind(KV_BUBBLE_NODE);
        b->boundaryLink = store.shell.GetVertex(store.shell.FindNextVertex(nullptr));
        b->position = KvVec3(10, 10, 10);
        return b;
    }

    KvBubbleStore store;
    KvUniformField unit;
};

TEST_F(InteriorPlacementTest, BoxIsFilledInsideWithoutNearPairsOrHoles) {
    BoxWithFaceBubbles(store, 10.0);
    {
        KvSrand(1);
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(store.AddInteriorBubble(&unit, KV_BUBBLE_JERRYBEAN, 1, nullptr), KVOK);
    }
    const std::vector<const KvBubble*> free = FreeBubbles(store);
    ASSERT_GT(free.size(), 50u);
    std::vector<const KvBubble*> all;
    for (const KvBubble* b = store.FindNextBubble(nullptr); b; b = store.FindNextBubble(b)) all.push_back(b);
    for (const KvBubble* b : free) {
        EXPECT_EQ(store.shell.IsInsideSolid(b->position, nullptr, nullptr, 0), KVINSIDE);
        for (const KvBubble* o : all)
            if (o != b) {
                ASSERT_GE((o->position - b->position).Length(), 1.6) << b->key << " " << o->key;
            }
    }
    KvRandom random(5);
    for (int i = 0; i < 1000; ++i) {
        const KvVec3 p(2 + 6 * random.NextUnit(), 2 + 6 * random.NextUnit(), 2 + 6 * random.NextUnit());
        double best = 1e300;
        for (const KvBubble* b : all) best = std::min(best, (b->position - p).Length());
        ASSERT_LT(best, 2.5) << p.x << " " << p.y << " " << p.z;
    }
}

TEST_F(InteriorPlacementTest, AnyThreadCountGivesTheSameFill) {
    const std::vector<KvVec3> one = Fill(1);
    ASSERT_GT(one.size(), 50u);
    for (int n : {8, 8, 3}) {
        const std::vector<KvVec3> many = Fill(n);
        ASSERT_EQ(many.size(), one.size()) << n;
        for (size_t i = 0; i < one.size(); ++i) ASSERT_TRUE(many[i] == one[i]) << n << " threads, bubble " << i;
    }
}

// Several threads evaluate many rounds against the tree as a batch found it
// and re-test at commit: graded and stretched fields and Tofu's box test
// must still give the one-thread fill, bubble for bubble.
TEST_F(InteriorPlacementTest, ThreadedFillMatchesOneThreadInGradedAndStretchedFields) {
    struct Case {
        const char* name;
        int type;
        int isotropic;
        FunctionField::Tensor tensor;
    } cases[] = {
        {"graded JerryBean", KV_BUBBLE_JERRYBEAN, 1,
         [](KvMatrix3x3& axes, double size[3], const KvVec3& p) {
             axes.LoadIdentity();
             size[0] = size[1] = size[2] = 0.7 + 0.04 * p.x;
         }},
        {"stretched JerryBean", KV_BUBBLE_JERRYBEAN, 0, FunctionField::Constant(0.8, 1.2, 1.0)},
        {"graded Tofu", KV_BUBBLE_TOFU, 0,
         [](KvMatrix3x3& axes, double size[3], const KvVec3& p) {
             axes.LoadIdentity();
             size[0] = 0.8 + 0.03 * p.y;
             size[1] = 1.0;
             size[2] = 0.9;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FunctionField field(c.tensor);
        auto fill = [&](int nThread) {
            KvBubbleStore s;
            kvtest::MakeBox(s.shell, 18.0);
            kvtest::StdoutCapture quiet;
            EXPECT_EQ(s.ConstructBoundaryStructureFromShell(1), KVOK);
            s.SetIsotropic(c.isotropic);
            EXPECT_EQ(s.AddFaceBubble(&field, c.type, 0.0, nullptr), KVOK);
            s.FixFaceBubble();
            KvSrand(1);
            EXPECT_EQ(s.AddInteriorBubble(&field, c.type, nThread, nullptr), KVOK);
            std::vector<KvVec3> out;
            for (const KvBubble* b : FreeBubbles(s)) out.push_back(b->position);
            return out;
        };
        const std::vector<KvVec3> one = fill(1);
        ASSERT_GT(one.size(), 300u);
        for (int n : {8, 3}) {
            const std::vector<KvVec3> many = fill(n);
            ASSERT_EQ(many.size(), one.size()) << n;
            for (size_t i = 0; i < one.size(); ++i) ASSERT_TRUE(many[i] == one[i]) << n << " threads, bubble " << i;
        }
    }
}

// The candidates of one front bubble in table order: a hexagon of 1.8 in
// the plane of the first and third axes with three above and three below
// it, or 1.8 box half-widths along each axis for Tofu, which measures in
// the tensor even where the store is isotropic.
TEST_F(InteriorPlacementTest, CandidatesFollowTheDirectionTables) {
    const double h = std::sqrt(5.0 / 6.0), t = std::sqrt(3.0) / 6.0, r = std::sqrt(3.0) / 2.0;
    struct Case {
        const char* name;
        int type;
        double size[3];
        std::vector<KvVec3> offsets;
    } cases[] = {
        {"JerryBean",
         KV_BUBBLE_JERRYBEAN,
         {1, 1, 1},
         {{0.5, h, t}, {-0.5, h, t}, {0, h, -2 * t}, {0.5, -h, -t}, {-0.5, -h, -t}, {0, -h, 2 * t}, {1, 0, 0},
          {0.5, 0, -r}, {-0.5, 0, -r}, {-1, 0, 0}, {0.5, 0, r}, {-0.5, 0, r}}},
        {"Tofu", KV_BUBBLE_TOFU, {1, 1.5, 2}, {{1, 0, 0}, {-1, 0, 0}, {0, 1.5, 0}, {0, -1.5, 0}, {0, 0, 2}, {0, 0, -2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.CleanUp();
        const KvBubble* centre = LoneFrontBubble();
        store.SetIsotropic(1);
        FunctionField field(FunctionField::Constant(c.size[0], c.size[1], c.size[2]));
        {
            kvtest::StdoutCapture quiet;
            ASSERT_EQ(store.AddInteriorBubble(&field, c.type, 2, nullptr), KVOK);
        }
        const std::vector<const KvBubble*> free = FreeBubbles(store);
        ASSERT_GE(free.size(), c.offsets.size());
        for (size_t i = 0; i < c.offsets.size(); ++i) {
            const KvVec3 d = free[i]->position - centre->position;
            EXPECT_NEAR((d - c.offsets[i] * 1.8).Length(), 0.0, 1e-12) << i;
            EXPECT_EQ(free[i]->GetKind(), KV_BUBBLE_FREE);
        }
        if (c.type == KV_BUBBLE_JERRYBEAN) {
            EXPECT_NEAR((free[0]->position - centre->position).Length(), 1.8 * std::sqrt(7.0 / 6.0), 1e-12);
            EXPECT_NEAR((free[11]->position - centre->position).Length(), 1.8, 1e-12);
        }
    }
}

TEST_F(InteriorPlacementTest, NothingIsPlacedForAnOtherTypeOrWithoutBoundaryBubbles) {
    kvtest::MakeBox(store.shell, 10.0);
    kvtest::StdoutCapture quiet;
    EXPECT_EQ(store.AddInteriorBubble(&unit, KV_BUBBLE_JERRYBEAN, 4, nullptr), KVOK);
    EXPECT_EQ(store.GetNumBubble(), 0);
    // A free bubble starts no front.
    store.CreateBubble(KV_BUBBLE_JERRYBEAN)->position = KvVec3(5, 5, 5);
    EXPECT_EQ(store.AddInteriorBubble(&unit, KV_BUBBLE_JERRYBEAN, 4, nullptr), KVOK);
    EXPECT_EQ(store.GetNumBubble(), 1);
    LoneFrontBubble();
    EXPECT_EQ(store.AddInteriorBubble(&unit, 3, 4, nullptr), KVERR);
    EXPECT_EQ(store.GetNumBubble(), 2);
}

class StopAtOnce : public KvBubbleInterruptNoProgressReport {
public:
    int IsInterrupted() override { return 1; }
};

// The fill stops on the node limit and on the user's interruption, ending
// the run after the threads have joined.
TEST_F(InteriorPlacementTest, FillStopsOnTheNodeLimitAndOnInterruption) {
    struct Case {
        const char* name;
        int64_t nodeLimit;
        bool interrupt;
        int code;
        const char* detail;
    } cases[] = {
        {"node limit", 10031, false, 35103, "Exceeded 10031 nodes."},
        {"interrupted", KvBubbleStore::kDefaultNodeLimit, true, 35008, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kvtest::ChildResult r = kvtest::RunFatalInChild([&] {
            KvBubbleStore s;
            kvtest::MakeBox(s.shell, 60.0);
            // Far outside the box: fronts whose candidates are all refused,
            // there only to bring the count next to 10000.
            for (int i = 0; i < 9990; ++i) {
                KvBubble* b = s.CreateBubble(KV_BUBBLE_JERRYBEAN);
                b->SetKind(KV_BUBBLE_NODE);
                b->position = KvVec3(-100 - 3 * (i % 100), -100 - 3 * (i / 100), -100);
            }
            KvBubble* b = s.CreateBubble(KV_BUBBLE_JERRYBEAN);
            b->SetKind(KV_BUBBLE_NODE);
            b->position = KvVec3(30, 30, 30);
            s.nodeLimit = c.nodeLimit;
            StopAtOnce stop;
            s.AddInteriorBubble(&unit, KV_BUBBLE_JERRYBEAN, 4, c.interrupt ? &stop : nullptr);
            std::printf("not stopped\n");
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, KvExitStatusOf(c.code));
        EXPECT_NE(r.out.find("@@@Error Code " + std::to_string(c.code)), std::string::npos) << r.out;
        if (c.detail) {
            EXPECT_NE(r.out.find(c.detail), std::string::npos) << r.out;
        }
        EXPECT_EQ(r.out.find("not stopped"), std::string::npos);
    }
}

}  // namespace

namespace {

// Edge, face and interior placement over each test part with a tenth of its
// box's smallest side as the size: every free bubble lies inside the part,
// the face bubbles come near their estimate, and the whole count stays
// within the estimate that guards the node limit. (The free-bubble estimate
// takes the whole volume at the lattice's density; fronts from many boundary
// bubbles meet out of step and leave a layer along the walls, so the free
// bubbles come out fewer, and none fit where the part is thinner than the
// two walls' layers.)
struct RealPart {
    const char* name;
    bool roomForFree;
};

class RealPartPlacementTest : public kvtest::BubbleTest, public testing::WithParamInterface<RealPart> {};

TEST_P(RealPartPlacementTest, PlacementStaysInsideAndWithinTheEstimate) {
    const std::string path = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + GetParam().name + ".srf";
    KvBubbleStore store;
    int64_t estimate = 0, faceEstimate = 0;
    KVRESULT placed[4] = {};
    {
        kvtest::StdoutCapture quiet;
        placed[0] = store.shell.LoadSrf(path.c_str(), nullptr, nullptr) && store.ConstructBoundaryStructureFromShell(1);
        KvVec3 lo, hi;
        store.shell.GetBoundingBox(lo, hi);
        const KvVec3 side = hi - lo;
        KvUniformField field;
        field.SetSize(0.1 * std::min({side.x, side.y, side.z}));
        store.SetIsotropic(1);
        faceEstimate = store.EstimateNumFaceBubble(&field);
        estimate = store.EstimateNumEdgeBubble(&field, KV_BUBBLE_JERRYBEAN) + faceEstimate +
                   store.EstimateNumFreeBubble(&field, 0);
        placed[1] = store.AddEdgeBubble(&field, KV_BUBBLE_JERRYBEAN, 0.0);
        store.FixEdgeBubble();
        placed[2] = store.AddFaceBubble(&field, KV_BUBBLE_JERRYBEAN, 0.0, nullptr);
        store.FixFaceBubble();
        placed[3] = store.AddInteriorBubble(&field, KV_BUBBLE_JERRYBEAN, 4, nullptr);
    }
    for (KVRESULT r : placed) ASSERT_EQ(r, KVOK);
    ASSERT_NE(store.GetShellLattice(), nullptr);
    const std::vector<const KvBubble*> free = FreeBubbles(store);
    EXPECT_EQ(free.empty(), !GetParam().roomForFree);
    for (const KvBubble* b : free) ASSERT_EQ(store.shell.IsInsideSolid(b->position, nullptr, nullptr, 0), KVINSIDE);
    const double face = static_cast<double>(store.GetNumFaceBubble());
    EXPECT_NEAR(face / static_cast<double>(faceEstimate), 1.0, 0.15) << face << " of " << faceEstimate;
    EXPECT_LE(static_cast<double>(store.GetNumBubble()), 1.15 * static_cast<double>(estimate));
}

INSTANTIATE_TEST_SUITE_P(Surfaces, RealPartPlacementTest,
                         testing::Values(RealPart{"lever", true}, RealPart{"object", true},
                                         RealPart{"sphere-surf", true}, RealPart{"t13_data", false}),
                         [](const testing::TestParamInfo<RealPart>& info) {
                             std::string n = info.param.name;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

}  // namespace

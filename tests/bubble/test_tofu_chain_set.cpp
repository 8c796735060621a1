// Rows of Tofu bubbles across a slab: inward walks, the chain sets around a
// face bubble, their tests, and the bias they give the rows.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "bubble/store.h"
#include "tests/bubble/bubble_fixtures.h"
#include "tests/bubble/tofu_slab.h"

namespace {

using kvtest::Link;
using kvtest::SlabTest;

using kvtest::kCone;
using kvtest::kParallel;

TEST_F(SlabTest, InwardWalkCrossesToTheOppositeWall) {
    Build();
    KvTofuChainRow chain;
    ASSERT_EQ(store.WalkTofuChainInward(chain, At(1, 1, 0), kCone, KvBubbleFaceGroupIdList()), KVOK);
    EXPECT_EQ(chain, (KvTofuChainRow{At(1, 1, 0), At(1, 1, 1), At(1, 1, 2), At(1, 1, 3)}));
    // A free bubble has no boundary normal.
    EXPECT_EQ(store.WalkTofuChainInward(chain, At(1, 1, 1), kCone, KvBubbleFaceGroupIdList()), KVERR);
    // A step outside the cone ends the walk at the start.
    At(1, 1, 1)->position = KvVec3(1.7, 1, 0.9);
    ASSERT_EQ(store.WalkTofuChainInward(chain, At(1, 1, 0), kCone, KvBubbleFaceGroupIdList()), KVOK);
    EXPECT_EQ(chain.size(), 1u);
}

TEST_F(SlabTest, RowsAcrossTheWallAreALayeredThinWall) {
    Build();
    KvTofuChainSet set;
    ASSERT_EQ(store.MakeInwardTofuChainSet(set, At(1, 1, 0), kCone, 0, 1), KVOK);
    ASSERT_EQ(set.GetN(), 5);  // its own row and one from each wall neighbour
    for (const KvTofuChainRow& c : set.chains) EXPECT_EQ(c.size(), 4u);
    KvTofuKeyCounter counter;
    const KvTofuChainIndependence ind = store.ClassifyTofuChainSetIndependence(counter, set);
    EXPECT_EQ(ind.allIndependent, 1);
    const KvTofuChainSetShape wall = store.VoteThinWallTofuChainSet(set, kParallel, 0.05);
    EXPECT_EQ(wall.parallel, 1);
    EXPECT_EQ(wall.layered, 1);
    EXPECT_NEAR((wall.reference0 - KvVec3(0, 0, -1)).Length(), 0.0, 1e-12);
    EXPECT_EQ(store.IsTofuChainSetExclusive(set, nullptr), 1);
    // A set of one chain has no crossing chain.
    KvTofuChainSet one;
    one.chains.push_back(set.chains[0]);
    EXPECT_EQ(store.FindTofuChainCrossingChain0(one), nullptr);

    store.CalculatePopulationControlBiasFaceTofu(At(1, 1, 0), kCone, kParallel, 0.05);
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(At(1, 1, k)->tofuBias[0], 0.4f);
        EXPECT_FLOAT_EQ(At(0, 1, k)->tofuBias[0], 0.2f);
    }
    // A bubble of another structure's chain 0 keeps its 0.4.
    store.CalculatePopulationControlBiasFaceTofu(At(0, 1, 0), kCone, kParallel, 0.05);
    EXPECT_FLOAT_EQ(At(1, 1, 2)->tofuBias[0], 0.4f);
    EXPECT_FLOAT_EQ(At(0, 1, 2)->tofuBias[0], 0.4f);
}

TEST_F(SlabTest, ARowOneBubbleShortIsShiftedDown) {
    Build(3);
    store.CalculatePopulationControlBiasFaceTofu(At(1, 1, 0), kCone, kParallel, 0.05);
    EXPECT_FLOAT_EQ(At(1, 1, 1)->tofuBias[0], 0.0f);
    EXPECT_FLOAT_EQ(At(1, 1, 1)->tofuBias[1], -0.4f);
    for (int k : {0, 2}) EXPECT_FLOAT_EQ(At(1, 1, k)->tofuBias[1], 0.0f);
}

TEST_F(SlabTest, WallsLessThanTheParallelAngleApartVoteAgainst) {
    Build();
    // The top wall tilted by 15 degrees: its normal and the bottom's are
    // 165 degrees apart.
    const double t = 15.0 * 3.14159265358979323846 / 180.0;
    store.shell.SetNormalOfPolygon(top, KvVec3(std::sin(t), 0, std::cos(t)));
    KvTofuChainSet set;
    ASSERT_EQ(store.MakeInwardTofuChainSet(set, At(1, 1, 0), kCone, 0, 0), KVOK);
    EXPECT_EQ(store.VoteThinWallTofuChainSet(set, kParallel, 0.05).parallel, 0);
    store.CalculatePopulationControlBiasFaceTofu(At(1, 1, 0), kCone, kParallel, 0.05);
    EXPECT_FLOAT_EQ(At(1, 1, 1)->tofuBias[0], 0.0f);
}

TEST_F(SlabTest, LengthsAndSharedBubblesBreakTheStructure) {
    Build();
    KvTofuChainSet set;
    ASSERT_EQ(store.MakeInwardTofuChainSet(set, At(1, 1, 0), kCone, 0, 0), KVOK);
    // One row stretched by more than 5 percent votes against; one of five
    // does not outvote the rest.
    set.chains[1].back()->position.z = 3.3;
    EXPECT_EQ(store.VoteThinWallTofuChainSet(set, kParallel, 0.05).parallel, 1);
    for (int k = 2; k < 4; ++k) set.chains[k].back()->position.z = 3.3;
    EXPECT_EQ(store.VoteThinWallTofuChainSet(set, kParallel, 0.05).parallel, 0);
    // A row that shares chain 0's bubble at one place crosses it.
    set.chains[2][2] = set.chains[0][2];
    KvTofuKeyCounter counter;
    EXPECT_EQ(store.ClassifyTofuChainSetIndependence(counter, set).allIndependent, 0);
    EXPECT_EQ(store.FindTofuChainCrossingChain0(set), set.chains[2][0]);
    // With a neighbour of chain 0 outside the set the set is not exclusive.
    Link(At(1, 1, 1), store.CreateBubble(KV_BUBBLE_TOFU));
    EXPECT_EQ(store.IsTofuChainSetExclusive(set, nullptr), 0);
}

// Rows over the folded square: the walk along the surface and the test
// that keeps rows from starting along a const edge.
class SurfaceRowTest : public kvtest::FoldedSquareTest {
protected:
    KvBubble* Bubble(uint32_t kind, void* link, const KvVec3& p) {
        KvBubble* b = store.CreateBubble(KV_BUBBLE_TOFU);
        b->SetKind(kind);
        b->boundaryLink = link;
        b->position = p;
        return b;
    }
    KvBubble* Node(int i) {
        store.AddNodeBubble(v[i], KV_BUBBLE_TOFU, nullptr);
        return store.shell.GetVertex(v[i])->nodeBubble;
    }
};

TEST_F(SurfaceRowTest, AConstEdgeAlongTheWalkStartsNoRow) {
    KvBubble* onFold = Bubble(KV_BUBBLE_EDGE, store.GetEdge(fold->edgeChain[0]), {1, 0.5, 0});  // along +y
    KvBubble* face = Bubble(KV_BUBBLE_FACE, store.shell.GetPolygon(low), {0.6, 0.2, 0});
    const double c40 = std::cos(40.0 * 3.14159265358979323846 / 180.0);
    struct Case {
        const char* what;
        KvBubble* bubble;
        KvVec3 d;
        KVBOOL crosses;
    } cases[] = {
        {"along the const edge", onFold, {0, 1, 0}, 0},
        {"across it", onFold, {1, 0, 0}, 1},
        {"40 degrees off it", onFold, {std::sqrt(1 - c40 * c40), c40, 0}, 1},
        {"not an edge bubble", face, {0, 1, 0}, 1},
    };
    for (const Case& k : cases) EXPECT_EQ(store.CrossesEdgeBubble(k.bubble, k.d, kCone), k.crosses) << k.what;
    // A const edge of one segment has no neighbours to bend with.
    KvVec3 b;
    EXPECT_EQ(store.GetConstEdgeBinormal(b, onFold), KVERR);
}

TEST_F(SurfaceRowTest, SurfaceWalkFollowsTheDirectionWithinTheCone) {
    KvBubble* n0 = Node(0);
    KvBubble* n1 = Node(1);
    KvBubble* n4 = Node(4);
    KvBubble* face = Bubble(KV_BUBBLE_FACE, store.shell.GetPolygon(low), {0.6, 0.2, 0});
    Link(n0, n1);
    Link(n1, n4);
    Link(n0, face);
    KvTofuChainRow chain;
    // From v0 along +x to v1; v4 above v1 is outside the cone.
    ASSERT_EQ(store.WalkTofuChainOverSurface(chain, n0, kCone, KvVec3(1, 0, 0)), KVOK);
    EXPECT_EQ(chain, (KvTofuChainRow{n0, n1}));
    // No neighbour within the cone: a chain of one bubble, and no set.
    EXPECT_EQ(store.WalkTofuChainOverSurface(chain, n0, kCone, KvVec3(0, 0, 1)), KVERR);
    KvTofuChainSet set;
    EXPECT_EQ(store.MakeSurfaceTofuChainSet(set, n0, kCone, KvVec3(0, 0, 1), 0), KVERR);
    // Only node and edge bubbles walk over the surface.
    EXPECT_EQ(store.WalkTofuChainOverSurface(chain, face, kCone, KvVec3(1, 0, 0)), KVERR);
    KvTofuDirectionList directions;
    EXPECT_EQ(store.GetTofuChainCandidateDirection(directions, face), KVERR);
}

TEST(TofuChainSet, CommonFaceGroupIsTheFirstOfTheFirstList) {
    auto list = [](std::initializer_list<int32_t> ids) {
        KvBubbleFaceGroupIdList l;
        for (int32_t id : ids) l.Append(id);
        return l;
    };
    EXPECT_EQ(KvBubbleStore::FindCommonFaceGroup(list({4, 2, 7}), list({7, 2})), 2);
    EXPECT_EQ(KvBubbleStore::FindCommonFaceGroup(list({4}), list({7, 2})), -1);
    EXPECT_EQ(KvBubbleStore::FindCommonFaceGroup(list({}), list({7})), -1);
}

}  // namespace

// Trimming of adjacency: the diametral, circle and sphere tests in the
// bubble's own metric, walls between face bubbles, links that leave the
// volume, and clean, symmetric lists at the end.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bubble/store.h"
#include "tests/bubble/adjacency_fixtures.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

using kvtest::AddFree;
using kvtest::Linked;

void Refine(KvBubbleStore& store, double factor, int edgeMode, int nThread = 1) {
    kvtest::StdoutCapture quiet;
    ASSERT_EQ(store.RefineAdjacency(factor, edgeMode, 0, nThread), KVOK);
}

class TrimTest : public kvtest::BubbleTest {};

// q at the origin and k at (2, 0, 0), both linked to every other bubble:
// does the link q-k survive?
TEST_F(TrimTest, SphereTestsOnTheLinkBetweenTwoBubbles) {
    struct Case {
        const char* what;
        std::vector<KvVec3> others;
        double factor;
        bool kept;
    } cases[] = {
        {"alone", {}, 0.99, true},
        {"a third midway on the line", {{1, 0, 0}}, 0.99, false},
        {"a third exactly on the diametral sphere", {{1, 1, 0}}, 1.0, true},
        {"a third within the shrink factor", {{1, 0.995, 0}}, 0.99, true},
        {"a third inside, its circle empty", {{1, 0.5, 0}}, 0.99, true},
        {"a fourth inside the circle, in its plane", {{1, 0.5, 0}, {1, -0.6, 0}}, 0.99, false},
        {"a fourth inside the circle, its sphere empty", {{1, 0.5, 0}, {1, -0.6, 0.3}}, 0.99, true},
        {"a fifth inside that sphere", {{1, 0.5, 0}, {1, -0.6, 0.3}, {1, -0.75, -1}}, 0.99, false},
        // Beyond a factor of one the spheres take in the bubbles they are
        // drawn through; those never count against the link.
        {"alone, the spheres grown", {}, 1.5, true},
        {"a third inside, its grown circle holding only the three", {{1, 0.5, 0}}, 1.2, true},
    };
    for (const Case& c : cases) {
        KvBubbleStore store;
        store.SetIsotropic(1);
        std::vector<KvBubble*> all = {AddFree(store, KvVec3(), 1.0), AddFree(store, KvVec3(2, 0, 0), 1.0)};
        for (const KvVec3& p : c.others) all.push_back(AddFree(store, p, 1.0));
        kvtest::LinkAll(all);
        Refine(store, c.factor, 0);
        EXPECT_EQ(Linked(all[0], all[1]), c.kept) << c.what;
        EXPECT_EQ(Linked(all[1], all[0]), c.kept) << c.what;
        kvtest::ExpectCleanSymmetricLists(store);
    }
}

TEST_F(TrimTest, CollinearBubblesKeepOnlyTheShortLinks) {
    KvBubbleStore store;
    store.SetIsotropic(1);
    KvBubble* a = AddFree(store, KvVec3(0, 0, 0), 1.0);
    KvBubble* b = AddFree(store, KvVec3(1, 0, 0), 1.0);
    KvBubble* c = AddFree(store, KvVec3(2, 0, 0), 1.0);
    kvtest::LinkAll({a, b, c});
    Refine(store, 0.99, 0);
    EXPECT_FALSE(Linked(a, c) || Linked(c, a));
    EXPECT_TRUE(Linked(a, b) && Linked(b, a) && Linked(b, c) && Linked(c, b));
}

// The Tofu metric is the box norm: a neighbour at (1, 1, 0) lies at
// distance 1 and falls inside the diametral sphere of the link to (2, 0, 0),
// which a fourth bubble in the plane then decides against. In the Euclidean
// metric it lies on the sphere and the link stays.
TEST_F(TrimTest, TofuMeasuresInTheBoxNorm) {
    for (int type : {KV_BUBBLE_JERRYBEAN, KV_BUBBLE_TOFU}) {
        KvBubbleStore store;
        store.SetIsotropic(1);
        std::vector<KvBubble*> all;
        for (const KvVec3& p : {KvVec3(0, 0, 0), KvVec3(2, 0, 0), KvVec3(1, 1, 0), KvVec3(1, -1.2, 0)})
            all.push_back(AddFree(store, p, 1.0, type));
        kvtest::LinkAll(all);
        Refine(store, 0.99, 0);
        EXPECT_EQ(Linked(all[0], all[1]), type == KV_BUBBLE_JERRYBEAN) << type;
    }
}

// Two face bubbles of one face group on the two sides of a thin plate.
TEST_F(TrimTest, FaceBubblesAcrossAThinWallAreUnlinked) {
    for (int geodesic : {0, 1}) {
        KvBubbleStore store;
        store.SetIsotropic(1);
        store.useGeodesic = geodesic;
        const std::vector<KvShellVertexHandle> v = kvtest::AddVertices(
            store.shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0.1}, {1, 0, 0.1}, {0, 1, 0.1}});
        KvShellPolygonHandle bottom = kvtest::AddPolygon(store.shell, {v[0], v[2], v[1]});
        KvShellPolygonHandle top = kvtest::AddPolygon(store.shell, {v[3], v[4], v[5]});
        store.shell.SetNormalOfPolygon(bottom, KvVec3(0, 0, -1));
        store.shell.SetNormalOfPolygon(top, KvVec3(0, 0, 1));
        std::vector<KvBubble*> b;
        for (auto [polygon, p] : {std::pair{bottom, KvVec3(0.3, 0.3, 0)}, std::pair{top, KvVec3(0.3, 0.3, 0.1)},
                                  std::pair{top, KvVec3(0.6, 0.3, 0.1)}}) {
            store.shell.GetPolygon(polygon)->faceGroupId = 1;
            KvBubble* x = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
            x->SetKind(KV_BUBBLE_FACE);
            x->boundaryLink = store.shell.GetPolygon(polygon);
            x->position = p;
            b.push_back(x);
        }
        kvtest::LinkAll(b);
        Refine(store, 0.99, 0);
        EXPECT_EQ(Linked(b[0], b[1]), geodesic == 1) << geodesic;
        EXPECT_EQ(Linked(b[0], b[2]), geodesic == 1) << geodesic;
        EXPECT_TRUE(Linked(b[1], b[2])) << geodesic;
        kvtest::ExpectCleanSymmetricLists(store);
    }
}

// Two face bubbles of one face group on faces meeting at a right angle:
// whatever sign rounding leaves on the product of the normals, they are not
// on two sides of a wall and stay linked; past a right angle by a real
// amount they are cut.
TEST_F(TrimTest, FaceBubblesAcrossARightAngleStayLinked) {
    struct Case {
        const char* what;
        KvVec3 sideNormal;
        bool kept;
    } cases[] = {
        {"exact", {-1, 0, 0}, true},
        {"rounding noise below zero", {-1, 0, -3.4596e-17}, true},
        {"rounding noise above zero", {-1, 0, 3.4596e-17}, true},
        {"one degree past", {-std::cos(1.0 * M_PI / 180), 0, -std::sin(1.0 * M_PI / 180)}, false},
    };
    for (const Case& c : cases) {
        KvBubbleStore store;
        store.SetIsotropic(1);
        const std::vector<KvShellVertexHandle> v =
            kvtest::AddVertices(store.shell, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}});
        KvShellPolygonHandle floor = kvtest::AddPolygon(store.shell, {v[0], v[1], v[2]});
        KvShellPolygonHandle wall = kvtest::AddPolygon(store.shell, {v[0], v[3], v[1]});
        store.shell.SetNormalOfPolygon(floor, KvVec3(0, 0, 1));
        store.shell.SetNormalOfPolygon(wall, c.sideNormal);
        std::vector<KvBubble*> b;
        for (auto [polygon, p] : {std::pair{floor, KvVec3(0.01, 0.3, 0)}, std::pair{wall, KvVec3(0, 0.3, 0.01)}}) {
            store.shell.GetPolygon(polygon)->faceGroupId = 1;
            KvBubble* x = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
            x->SetKind(KV_BUBBLE_FACE);
            x->boundaryLink = store.shell.GetPolygon(polygon);
            x->position = p;
            b.push_back(x);
        }
        kvtest::LinkAll(b);
        Refine(store, 0.99, 0);
        EXPECT_EQ(Linked(b[0], b[1]), c.kept) << c.what;
        kvtest::ExpectCleanSymmetricLists(store);
    }
}

// An L-shaped prism along y: a lower block [0, 2] x [0, 1] in x and z and
// an upper one [0, 1] x [1, 2]; every planar side its own face group. The
// edge x = 1, z = 1 is concave, the edge x = 1, z = 2 convex.
class LBlockTest : public kvtest::BubbleTest {
protected:
    void SetUp() override {
        kvtest::BubbleTest::SetUp();
        store.SetIsotropic(1);
        const double profile[6][2] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
        std::vector<KvShellVertexHandle> back, front;
        for (const auto& p : profile) {
            back.push_back(store.shell.AddVertex(KvVec3(p[0], 0, p[1])));
            front.push_back(store.shell.AddVertex(KvVec3(p[0], 1, p[1])));
        }
        for (int i = 0; i < 6; ++i) {
            const int j = (i + 1) % 6;
            side[i] = kvtest::AddPolygon(store.shell, {back[i], front[i], front[j], back[j]});
            store.shell.GetPolygon(side[i])->faceGroupId = i;
        }
        for (int i = 1; i < 5; ++i) {
            KvShellPolygonHandle b = kvtest::AddPolygon(store.shell, {back[0], back[i], back[i + 1]});
            KvShellPolygonHandle f = kvtest::AddPolygon(store.shell, {front[0], front[i + 1], front[i]});
            store.shell.GetPolygon(b)->faceGroupId = 6;
            store.shell.GetPolygon(f)->faceGroupId = 7;
        }
        {
            kvtest::StdoutCapture quiet;
            ASSERT_EQ(store.ConstructBoundaryStructureFromShell(0), KVOK);
        }
        convexTop = kvtest::MakeConstEdge(store, 0, {back[4], front[4]});
        ASSERT_TRUE(convexTop);
    }
    KvBubble* Bubble(uint32_t kind, void* link, const KvVec3& p) {
        KvBubble* b = store.CreateBubble(KV_BUBBLE_TOFU);
        b->SetKind(kind);
        b->boundaryLink = link;
        b->position = p;
        return b;
    }
    KvBubble* Face(int i, const KvVec3& p) { return Bubble(KV_BUBBLE_FACE, store.shell.GetPolygon(side[i]), p); }

    KvBubbleStore store;
    KvShellPolygonHandle side[6] = {};
    KvBubbleEdgeGroup* convexTop = nullptr;
};

TEST_F(LBlockTest, TofuLinksThroughTheOutsideAreCut) {
    // Side 2 is the lower block's top (z = 1, x > 1), side 3 the upper
    // block's wall x = 1, side 4 the upper block's top.
    KvBubble* lowTop = Face(2, {1.3, 0.5, 1});
    KvBubble* wall = Face(3, {1, 0.5, 1.3});
    KvBubble* highTop = Face(4, {0.8, 0.5, 2});
    KvBubble* wallHigh = Face(3, {1, 0.5, 1.8});
    KvBubble* onEdge = Bubble(KV_BUBBLE_EDGE, store.GetEdge(convexTop->edgeChain[0]), {1, 0.5, 2});
    KvBubble* loose = Bubble(KV_BUBBLE_FREE, nullptr, {0.5, 0.5, 1.5});
    kvtest::LinkAll({lowTop, wall, highTop, wallHigh, onEdge, loose});
    {
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(store.PrepareShellLattice(0), KVOK);
        ASSERT_EQ(store.CutOutOfVolumeConnection(3), KVOK);
    }
    struct Case {
        const char* what;
        KvBubble* a;
        KvBubble* b;
        bool kept;
    } cases[] = {
        {"faces across the concave edge", lowTop, wall, false},
        {"faces across the convex edge", highTop, wallHigh, true},
        {"convex edge to the face beyond the concave one", onEdge, lowTop, false},
        {"convex edge to a face of its own", onEdge, highTop, true},
        {"convex edge to a free bubble inside", onEdge, loose, true},
        {"one face group", wall, wallHigh, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Linked(c.a, c.b), c.kept) << c.what;
        EXPECT_EQ(Linked(c.b, c.a), c.kept) << c.what;
    }
    kvtest::ExpectCleanSymmetricLists(store);
}

TEST_F(LBlockTest, RefineCutsOnlyForTofuWithALattice) {
    struct Case {
        const char* what;
        int edgeMode;
        bool lattice;
        bool kept;
    } cases[] = {
        {"Tofu with a lattice", 1, true, false},
        {"Tofu without a lattice", 1, false, true},
        {"edge mode 0", 0, true, true},
    };
    for (const Case& c : cases) {
        KvBubble* lowTop = Face(2, {1.3, 0.5, 1});
        KvBubble* wall = Face(3, {1, 0.5, 1.3});
        kvtest::LinkAll({lowTop, wall});
        {
            kvtest::StdoutCapture quiet;
            if (c.lattice)
                ASSERT_EQ(store.PrepareShellLattice(0), KVOK);
            else
                store.DeleteShellLattice();
        }
        Refine(store, 0.99, c.edgeMode, 2);
        EXPECT_EQ(Linked(lowTop, wall), c.kept) << c.what;
        store.DeleteBubble(lowTop);
        store.DeleteBubble(wall);
    }
}

// Three edge bubbles along the convex edge, the outer two linked to each
// other only: the sphere tests keep that link, the edge links then join
// the middle one to both, and every list must still end in key order.
TEST_F(LBlockTest, EdgeLinksAddedAfterTheSphereTestsEndInKeyOrder) {
    KvBubbleEdge* edge = store.GetEdge(convexTop->edgeChain[0]);
    KvBubble* a = Bubble(KV_BUBBLE_EDGE, edge, {1, 0.2, 2});
    KvBubble* b = Bubble(KV_BUBBLE_EDGE, edge, {1, 0.5, 2});
    KvBubble* c = Bubble(KV_BUBBLE_EDGE, edge, {1, 0.8, 2});
    for (KvBubble* x : {a, b, c}) x->SetSize(0.2);
    kvtest::LinkAll({a, c});
    Refine(store, 0.99, 1);
    const auto keysOf = [](const KvBubble* x) {
        std::vector<uint32_t> keys;
        for (const KvBubble* n : x->adjacency) keys.push_back(n->key);
        return keys;
    };
    EXPECT_EQ(keysOf(a), (std::vector<uint32_t>{b->key, c->key}));
    EXPECT_EQ(keysOf(b), (std::vector<uint32_t>{a->key, c->key}));
    EXPECT_EQ(keysOf(c), (std::vector<uint32_t>{a->key, b->key}));
}

TEST_F(TrimTest, ANeighbourListOfAnotherLengthIsReported) {
    KvBubbleStore store;
    store.SetIsotropic(1);
    KvBubble* a = AddFree(store, KvVec3(), 1.0);
    KvBubble* b = AddFree(store, KvVec3(1, 0, 0), 1.0);
    kvtest::LinkAll({a, b});
    {
        kvtest::StdoutCapture out;
        ASSERT_EQ(store.TrimAdjacencyStep1(0.99, 0, 1), KVOK);
        EXPECT_EQ(out.Take().find("wrong"), std::string::npos);
    }
    KvBubbleNeighbourList list;
    ASSERT_EQ(store.MakeLocalNeighbourList(list, a), KVOK);
    ASSERT_EQ(list.GetN(), 1);
    list.Append(list[0]);
    kvtest::StdoutCapture out;
    EXPECT_EQ(store.TrimAdjacencyOfBubble(a, list, 0.99), KVERR);
    EXPECT_EQ(out.Take(), "KvBubbleStore::TrimAdjacency()\n  There's something wrong with adjacency.\n");
    EXPECT_TRUE(Linked(a, b) && Linked(b, a));
}

// The neighbour list in the bubble's own frame.
TEST_F(TrimTest, LocalCoordinatesOfTheNeighbours) {
    const double c = std::sqrt(0.5);
    KvMatrix3x3 turned;  // axis 0 along (1, 1, 0), axis 1 along (-1, 1, 0)
    const double m[9] = {c, -c, 0, c, c, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) turned.m[i] = m[i];
    struct Case {
        const char* what;
        int isotropic;
        int type;
        double size[3];
        KvVec3 expected;  // of the neighbour at (2, 2, 0)
    } cases[] = {
        {"ellipsoid", 0, KV_BUBBLE_JERRYBEAN, {2, 1, 1}, {std::sqrt(8.0) / 2, 0, 0}},
        {"isotropic Tofu along its axes", 1, KV_BUBBLE_TOFU, {2, 2, 2}, {std::sqrt(8.0) / 2, 0, 0}},
        {"isotropic JerryBean in world axes", 1, KV_BUBBLE_JERRYBEAN, {2, 2, 2}, {1, 1, 0}},
    };
    for (const Case& k : cases) {
        KvBubbleStore store;
        store.SetIsotropic(k.isotropic);
        KvBubble* a = AddFree(store, KvVec3(1, 1, 1), 1.0, k.type);
        a->SetAxesAndSize(turned, k.size[0], k.size[1], k.size[2]);
        KvBubble* b = AddFree(store, KvVec3(3, 3, 1), 1.0, k.type);
        KvBubble* dead = AddFree(store, KvVec3(0, 0, 0), 1.0, k.type);
        kvtest::LinkAll({a, dead, b});
        store.DeleteBubble(dead);
        KvBubbleNeighbourList list;
        ASSERT_EQ(store.MakeLocalNeighbourList(list, a), KVOK);
        ASSERT_EQ(list.GetN(), 1) << k.what;
        EXPECT_EQ(list[0].bubble, b);
        EXPECT_NEAR((list[0].localPosition - k.expected).Length(), 0.0, 1e-12) << k.what;
    }
}

// A dirty-only trim judges no clean list, yet every list still ends in
// key order and free of repeats; one already in order stays as it is.
TEST_F(TrimTest, CleanListsEndInKeyOrderWithoutRepeats) {
    struct Case {
        const char* what;
        std::vector<uint32_t> list;  // neighbours of the first bubble, by index
        std::vector<uint32_t> expected;
    } cases[] = {
        {"in key order", {1, 2, 3}, {1, 2, 3}},
        {"a repeat beside itself", {1, 1, 2}, {1, 2}},
        {"a repeat at the end", {1, 2, 3, 3}, {1, 2, 3}},
        {"out of order", {3, 1, 2}, {1, 2, 3}},
        {"out of order with a repeat", {2, 1, 2}, {1, 2}},
    };
    for (const Case& c : cases) {
        KvBubbleStore store;
        store.SetIsotropic(1);
        std::vector<KvBubble*> all;
        for (int i = 0; i < 4; ++i) all.push_back(AddFree(store, KvVec3(10.0 * i, 0, 0), 1.0));
        for (KvBubble* b : all) b->SetAdjacencyDirty(false);
        for (uint32_t i : c.list) all[0]->adjacency.Append(all[i]);
        {
            kvtest::StdoutCapture quiet;
            ASSERT_EQ(store.RefineAdjacency(0.99, 0, 1, 1), KVOK);
        }
        std::vector<uint32_t> got;
        for (const KvBubble* n : all[0]->adjacency) got.push_back(n->key - all[0]->key);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

class TrimThreadTest : public kvtest::BubbleTest {};

// Built, then bubbles deleted, duplicates and nulls slipped in; built and
// trimmed on 1, 2, 3 and 8 threads (8 twice): the lists must not depend on
// the thread count, nor on the run.
TEST_F(TrimThreadTest, ManyBubblesEndCleanAndAlikeForAnyThreadCount) {
    kvtest::KeyLists first;
    const int threads[] = {1, 2, 3, 8, 8};
    for (int nThread : threads) {
        SCOPED_TRACE(nThread);
        KvBubbleStore store;
        kvtest::FillRandomFree(store, 50000);
        {
            kvtest::StdoutCapture quiet;
            ASSERT_EQ(store.BuildAdjacency(0, KV_BUBBLE_JERRYBEAN, 0, nThread), KVOK);
        }
        int64_t before = 0;
        int i = 0;
        for (auto* it = store.bubbleList.first; it; ++i) {
            KvBubble* b = &it->payload;
            it = it->next;
            before += b->adjacency.GetN();
            if (i % 97 == 0) store.DeleteBubble(b);
            if (i % 89 == 0 && b->adjacency.GetN() > 0) {
                KvBubble* n = b->adjacency[0];
                b->adjacency.Append(n);
                n->adjacency.Append(b);
            }
            if (i % 83 == 0) b->adjacency.Append(nullptr);
        }
        Refine(store, 0.99, 0, nThread);
        kvtest::ExpectCleanSymmetricLists(store);
        int64_t after = 0, unsorted = 0;
        for (auto* it = store.bubbleList.first; it; it = it->next) {
            const auto& list = it->payload.adjacency;
            after += list.GetN();
            for (int32_t k = 1; k < list.GetN(); ++k)
                if (!(list[k - 1]->key < list[k]->key)) ++unsorted;
        }
        EXPECT_EQ(unsorted, 0);
        EXPECT_LT(after, before);
        EXPECT_GT(after, 0);
        const kvtest::KeyLists keys = kvtest::AdjacencyKeys(store);
        if (first.empty())
            first = keys;
        else
            EXPECT_TRUE(keys == first);
    }
}

}  // namespace

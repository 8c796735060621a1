// Packing iterations from end to end: a box of free bubbles relaxes to
// touching neighbours and stays inside, boundary bubbles of a test part
// stay on their polygons and const edges, and runs repeat exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bubble/store.h"
#include "foundation/inside.h"
#include "foundation/random.h"
#include "tests/bubble/bubble_fixtures.h"
#include "tests/bubble/packing_loop.h"
#include "tests/bubble/placed_part.h"
#include "tests/shelltools/query_fixtures.h"

namespace {

std::vector<KvVec3> Positions(const KvBubbleStore& store) {
    std::vector<KvVec3> out;
    for (const auto* it = store.bubbleList.first; it; it = it->next) out.push_back(it->payload.position);
    return out;
}

std::vector<KvVec3> Forces(const KvBubbleStore& store) {
    std::vector<KvVec3> out;
    for (const auto* it = store.bubbleList.first; it; it = it->next) out.push_back(store.MotionOf(it->payload).force);
    return out;
}

bool SameBits(const std::vector<KvVec3>& a, const std::vector<KvVec3>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(KvVec3)) == 0;
}

class PackingRunTest : public kvtest::BubbleTest {};

// 1000 free bubbles of radius 0.5 on a jittered grid of spacing 1 fill a
// box of side 10; no population control.
TEST_F(PackingRunTest, FreeBubblesInABoxRelaxToTouching) {
    KvBubbleStore store;
    kvtest::MakeBox(store.shell, 10.0);
    store.SetIsotropic(1);
    KvUniformField field;
    field.SetSize(0.5);
    KvRandom random(5);
    for (int k = 0; k < 10; ++k)
        for (int j = 0; j < 10; ++j)
            for (int i = 0; i < 10; ++i) {
                KvBubble* b = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
                b->position = KvVec3(i + 0.5, j + 0.5, k + 0.5) +
                              KvVec3(random.NextUnit(), random.NextUnit(), random.NextUnit()) * 0.2 -
                              KvVec3(0.1, 0.1, 0.1);
            }
    {
        kvtest::StdoutCapture quiet;
        kvtest::PreparePacking(store, field, KV_BUBBLE_JERRYBEAN, 4);
        kvtest::RunPacking(store, field, KV_BUBBLE_JERRYBEAN, 4, 1, 200);
    }
    ASSERT_EQ(store.GetNumFreeBubble(), 1000);
    const double mean = kvtest::MeanNormalisedDistance(store);
    // Natural neighbours reach past the nearest ones: the same law on an
    // ideal lattice gives 2.07.
    EXPECT_GE(mean, 1.9);
    EXPECT_LE(mean, 2.15);
    for (const auto* it = store.bubbleList.first; it; it = it->next)
        EXPECT_EQ(store.shell.IsInsideSolid(it->payload.position, nullptr, nullptr, 0), KVINSIDE);
}

using kvtest::PlacedPart;

double DistanceFromSegment(const KvVec3& p, const KvVec3& a, const KvVec3& b) {
    const KvVec3 ab = b - a;
    double t = (p - a).Dot(ab) / ab.SquareLength();
    t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    return (p - (a + ab * t)).Length();
}

TEST_F(PackingRunTest, BoundaryBubblesOfARealPartStayOnTheirItems) {
    KvUniformField field;
    std::vector<KvVec3> first;
    for (int run = 0; run < 2; ++run) {
        std::unique_ptr<KvBubbleStore> store = PlacedPart("object", field, 0.1);
        ASSERT_NE(store, nullptr);
        KvBubbleStore& s = *store;
        ASSERT_GT(s.GetNumEdgeBubble(), 0);
        ASSERT_GT(s.GetNumFaceBubble(), 0);
        {
            kvtest::StdoutCapture quiet;
            kvtest::PreparePacking(s, field, KV_BUBBLE_JERRYBEAN, 8);
            kvtest::RunPacking(s, field, KV_BUBBLE_JERRYBEAN, 8, 1, 100);
        }
        for (const auto* it = s.bubbleList.first; it; it = it->next) {
            const KvBubble& b = it->payload;
            if (const KvBubbleFace* face = b.GetFace()) {
                KvArray<KvVec3, 4> corner;
                s.shell.GetPolygonVertexPositions(corner, face->handle);
                KvVec3 lo = corner[0], hi = corner[0];
                for (const KvVec3& c : corner)
                    for (int k = 0; k < 3; ++k) {
                        lo[k] = std::min(lo[k], c[k]);
                        hi[k] = std::max(hi[k], c[k]);
                    }
                const KvVec3 pad(1e-6, 1e-6, 1e-6);
                EXPECT_LE(std::fabs(face->GetNormal(s.shell).Dot(b.position - corner[0])), 1e-6) << b.key;
                EXPECT_TRUE(KvCheckInsideBoundingBox3(b.position, lo - pad, hi + pad)) << b.key;
            } else if (const KvBubbleEdge* edge = b.GetEdge()) {
                ASSERT_NE(edge->edgeGroup, nullptr);
                EXPECT_LE(DistanceFromSegment(b.position, edge->vertex0->payload.position,
                                              edge->vertex1->payload.position),
                          1e-6)
                    << b.key;
            }
        }
        if (run == 0)
            first = Positions(s);
        else
            EXPECT_TRUE(SameBits(Positions(s), first));
    }
}

// Forces over a placed population: one thread, eight, and eight again give
// the same bits; the Tofu corner pass changes them.
TEST_F(PackingRunTest, ForcesOfAPlacedPopulationDoNotDependOnThreads) {
    KvUniformField field;
    std::unique_ptr<KvBubbleStore> store = PlacedPart("sphere-surf", field, 0.02);
    ASSERT_NE(store, nullptr);
    KvBubbleStore& s = *store;
    {
        kvtest::StdoutCapture quiet;
        kvtest::PreparePacking(s, field, KV_BUBBLE_JERRYBEAN, 8);
    }
    // Off their placed spots, so that every pair is pushed.
    KvRandom random(3);
    for (auto* it = s.bubbleList.first; it; it = it->next) {
        KvBubble& b = it->payload;
        b.position += KvVec3(random.NextUnit() - 0.5, random.NextUnit() - 0.5, random.NextUnit() - 0.5) * b.size[0];
        store->MotionOf(b).velocity = KvVec3(random.NextUnit(), 0.0, 0.0);
    }
    for (int isotropic : {1, 0}) {
        s.SetIsotropic(isotropic);
        std::vector<KvVec3> jerryBean;
        for (int type : {KV_BUBBLE_JERRYBEAN, KV_BUBBLE_TOFU}) {
            std::vector<KvVec3> reference;
            for (int nThread : {1, 8, 8}) {
                s.AssignBubbleToThread(nThread);
                s.ClearForce();
                s.CalculateForce(type, 15.0, 6.0, 0.5, 6.0, nThread);
                if (reference.empty()) reference = Forces(s);
                EXPECT_TRUE(SameBits(Forces(s), reference)) << isotropic << " " << type << " " << nThread;
            }
            if (type == KV_BUBBLE_JERRYBEAN)
                jerryBean = reference;
            else
                EXPECT_FALSE(SameBits(reference, jerryBean)) << isotropic;
        }
    }
    EXPECT_GT(s.GetNumBubble(), 10000);
}

// JerryBean packing of the unit sphere of 20,480 triangles at size 0.1 with
// the population-control rules: the face-bubble count settles and the
// neighbours end at about touching distance. Four cycles; the benchmark
// runs the ten of 400 iterations.
TEST_F(PackingRunTest, JerryBeanRulesSettleASphere) {
    KvSrand(1);
    KvBubbleStore s;
    kvtest::AddIcosphere(s.shell, 5);
    ASSERT_EQ(s.shell.GetNumPolygon(), 20480);
    KvUniformField field;
    field.SetSize(0.1);
    std::vector<int64_t> faceCount;
    {
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(s.ConstructBoundaryStructureFromShell(1), KVOK);
        s.SetIsotropic(1);
        ASSERT_EQ(s.PrepareShellLattice(0), KVOK);
        ASSERT_EQ(s.AddFaceBubble(&field, KV_BUBBLE_JERRYBEAN, 0.0, nullptr), KVOK);
        s.FixFaceBubble();
        ASSERT_EQ(s.AddInteriorBubble(&field, KV_BUBBLE_JERRYBEAN, 4, nullptr), KVOK);
        s.UnfixNonNodeBubble();
        kvtest::PreparePacking(s, field, KV_BUBBLE_JERRYBEAN, 2);
        for (int i = 1; i <= 160; ++i) {
            if (kvtest::IsCycleIteration(i)) {
                kvtest::RunPopulationCycle(s, field, KV_BUBBLE_JERRYBEAN, 2, true, kvtest::AllowsPopulationChange(i));
                faceCount.push_back(s.GetNumFaceBubble());
            }
            kvtest::RunPackingStep(s, field, KV_BUBBLE_JERRYBEAN, 2);
        }
    }
    ASSERT_EQ(faceCount.size(), 4u);
    const double before = static_cast<double>(faceCount[1]), after = static_cast<double>(faceCount.back());
    EXPECT_GT(after, 300.0);
    EXPECT_LT(std::fabs(after - before) / before, 0.02) << before << " -> " << after;
    const double mean = kvtest::MeanNormalisedDistance(s);
    EXPECT_GE(mean, 1.8);
    EXPECT_LE(mean, 2.2);
}

// n^3 free bubbles on a jittered grid in a box of side 10 and face
// bubbles on jittered grids over its sides, so that some are squeezed and
// some have gaps; the adjacency built.
std::unique_ptr<KvBubbleStore> JitteredBox(const KvUniformField& field, int n) {
    auto store = std::make_unique<KvBubbleStore>();
    KvBubbleStore& s = *store;
    kvtest::MakeBox(s.shell, 10.0);
    kvtest::StdoutCapture quiet;
    s.ConstructBoundaryStructureFromShell(1);
    s.SetIsotropic(1);
    KvRandom random(11);
    const double h = 10.0 / n;
    auto jitter = [&](double k) { return (k + 0.5 + 0.6 * (random.NextUnit() - 0.5)) * h; };
    std::vector<KvShellPolygonHandle> polygons;
    for (KvShellPolygonHandle p = s.shell.FindNextPolygon(nullptr); p; p = s.shell.FindNextPolygon(p))
        polygons.push_back(p);
    for (int axis = 0; axis < 3; ++axis)
        for (double side : {0.0, 10.0})
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    KvVec3 p;
                    p[axis] = side;
                    p[(axis + 1) % 3] = jitter(i);
                    p[(axis + 2) % 3] = jitter(j);
                    for (KvShellPolygonHandle h : polygons) {
                        if (s.shell.GetPolygon(h)->CheckInside(s.shell, p) != KVINSIDE) continue;
                        KvBubble* b = s.CreateBubble(KV_BUBBLE_JERRYBEAN);
                        b->SetKind(KV_BUBBLE_FACE);
                        b->boundaryLink = s.shell.GetPolygon(h);
                        b->position = p;
                        break;
                    }
                }
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) s.CreateBubble(KV_BUBBLE_JERRYBEAN)->position = KvVec3(jitter(i), jitter(j), jitter(k));
    kvtest::PreparePacking(s, field, KV_BUBBLE_JERRYBEAN, 8);
    return store;
}

struct BubbleState {
    uint32_t key;
    uint32_t flags;
    KvVec3 position;
    bool operator==(const BubbleState& o) const {
        return key == o.key && flags == o.flags && std::memcmp(&position, &o.position, sizeof position) == 0;
    }
};

std::vector<BubbleState> States(const KvBubbleStore& s) {
    std::vector<BubbleState> out;
    for (const KvBubble* b = s.FindNextBubble(nullptr); b; b = s.FindNextBubble(b))
        out.push_back({b->key, b->LoadFlags(), b->position});
    return out;
}

// The rules of one cycle mark the same bubbles and add the same ones,
// bit for bit, on one thread and on eight. About 4·10^4 bubbles here; the
// benchmark compares 10^5 and 10^6.
TEST_F(PackingRunTest, JerryBeanRulesDoNotDependOnThreads) {
    KvUniformField field;
    field.SetSize(10.0 / 32 * 0.5);
    std::vector<BubbleState> reference;
    for (int nThread : {1, 8}) {
        std::unique_ptr<KvBubbleStore> store = JitteredBox(field, 32);
        KvBubbleStore& s = *store;
        ASSERT_GT(s.GetNumBubble(), 38000);
        s.ResetDeletionState();
        s.AssignBubbleToThread(nThread);
        ASSERT_EQ(s.PopulationControlForJerryBean(1, 1, &field, 0.0, nThread), KVOK);
        const std::vector<BubbleState> got = States(s);
        if (reference.empty()) {
            reference = got;
            int64_t marked = 0, added = 0;
            for (const BubbleState& b : got) {
                marked += ((b.flags >> 8) & 0xF) == 3;
                added += ((b.flags >> 8) & 0xF) == 4;
            }
            EXPECT_GT(marked, 100);
            EXPECT_GT(added, 100);
        } else {
            EXPECT_TRUE(got == reference);
        }
    }
}

// A cycle without rules builds the adjacency once, at its end: the lists
// a build before the sweep would give are read by nobody. Free bubbles in
// a box, a few of them outside it for the sweep to remove, relaxed for 39
// iterations so that the lists are stale when the cycle starts; the cycle
// with the extra build first and the cycle without end the same, bit for
// bit, in positions, flags and lists.
TEST_F(PackingRunTest, CycleWithoutRulesEndsAsWithTheRulesAdjacency) {
    struct Outcome {
        std::vector<BubbleState> states;
        std::vector<std::vector<uint32_t>> lists;
        int64_t count = 0;
    };
    auto run = [](bool buildFirst) {
        KvBubbleStore store;
        kvtest::MakeBox(store.shell, 10.0);
        store.SetIsotropic(1);
        KvUniformField field;
        field.SetSize(0.5);
        KvRandom random(7);
        for (int k = 0; k < 10; ++k)
            for (int j = 0; j < 10; ++j)
                for (int i = 0; i < 10; ++i)
                    store.CreateBubble(KV_BUBBLE_JERRYBEAN)->position =
                        KvVec3(i + 0.4, j + 0.4, k + 0.4) +
                        KvVec3(random.NextUnit(), random.NextUnit(), random.NextUnit()) * 0.2;
        for (const KvVec3& p : {KvVec3(-0.5, 5.0, 5.0), KvVec3(5.0, 10.3, 5.0), KvVec3(5.0, 5.0, 10.0)})
            store.CreateBubble(KV_BUBBLE_JERRYBEAN)->position = p;
        Outcome out;
        {
            kvtest::StdoutCapture quiet;
            kvtest::PreparePacking(store, field, KV_BUBBLE_JERRYBEAN, 4);
            kvtest::RunPacking(store, field, KV_BUBBLE_JERRYBEAN, 4, 1, 39);
            if (buildFirst) kvtest::RebuildAdjacency(store, KV_BUBBLE_JERRYBEAN, 4);
            kvtest::RunPopulationCycle(store, field, KV_BUBBLE_JERRYBEAN, 4);
        }
        out.count = store.GetNumBubble();
        out.states = States(store);
        for (const KvBubble* b = store.FindNextBubble(nullptr); b; b = store.FindNextBubble(b)) {
            out.lists.emplace_back();
            for (const KvBubble* m : b->adjacency) out.lists.back().push_back(m->key);
        }
        return out;
    };
    const Outcome with = run(true), without = run(false);
    EXPECT_LT(without.count, 1003);  // the sweep removed some
    EXPECT_EQ(without.count, with.count);
    EXPECT_TRUE(without.states == with.states);
    EXPECT_EQ(without.lists, with.lists);
}

}  // namespace

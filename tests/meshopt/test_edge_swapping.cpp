/*
 * Exercises the local transformations that replace a bad tet by better ones: the order in which a
 * sliver's edge pairs are tried, single flips, chains of swaps, a dry run of the steps, and the
 * improvement around a node. A successful search adds the new tets and leaves the replaced ones
 * frozen in the mesh, listed in oldTet. The caller then commits by deleting those, and the checks
 * of volume and mesh invariants come after that. Quality is the radius ratio, where a larger value
 * means a worse tet. The last test runs the whole cycle of marking, replacing and committing on a
 * Delaunay mesh of random points.
 */
#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/intersection.h"
#include "foundation/random.h"
#include "meshopt/local_transformation.h"
#include "meshopt/mesh_quality.h"
#include "meshopt/quality_pass.h"
#include "tests/hexmesh/mesh_invariants.h"
#include "tests/meshopt/smoothing_fixtures.h"
#include "tetmesh/delaunay_tet.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

using kvtest::ElementSet;

// A larger result is a worse tet, so an improvement shows as a smaller value throughout these
// tests.
double RadiusRatio(const KvHexDominantMesh& m, KvMeshElem3dHandle e) {
    KvMeshQuality q;
    return q.GetElem3dQualityMeasure(&m, e, nullptr, KVMESH_RADIUSRATIO);
}

// A sliver whose opposite edges p0-p1 and p2-p3 nearly cross, closed by
// two tets above (apex A) and two below (apex B).
struct Sliver {
    KvMeshElem3dHandle tet;
    KvMeshNodeHandle p[4];
};

// The edges p0-p1 and p2-p3 are the diagonals of a unit square, one at z = 0 and the other at z =
// lift, so they pass each other at (0.5, 0.5) at a distance of lift. The sliver's volume is lift /
// 3, about 0.0067 for 0.02. Lift must not be 0, or the four nodes are coplanar. Each diagonal ends
// up with exactly three tets around it, which is what a 3-2 flip needs.
Sliver AddSliverInDoublePyramid(KvHexDominantMesh& m, double lift) {
    Sliver s;
    s.p[0] = m.AddNode(KvVec3(0, 0, 0));
    s.p[1] = m.AddNode(KvVec3(1, 1, 0));
    s.p[2] = m.AddNode(KvVec3(1, 0, lift));
    s.p[3] = m.AddNode(KvVec3(0, 1, lift));
    const KvMeshNodeHandle a = m.AddNode(KvVec3(0.5, 0.5, 1)), b = m.AddNode(KvVec3(0.5, 0.5, -1));
    s.tet = kvtest::AddPositiveTet(m, s.p[0], s.p[1], s.p[2], s.p[3]);
    kvtest::AddPositiveTet(m, a, s.p[2], s.p[3], s.p[0]);
    kvtest::AddPositiveTet(m, a, s.p[2], s.p[3], s.p[1]);
    kvtest::AddPositiveTet(m, b, s.p[0], s.p[1], s.p[2]);
    kvtest::AddPositiveTet(m, b, s.p[0], s.p[1], s.p[3]);
    return s;
}

TEST(SliverEdgeCandidate, NearlyCrossingPairComesFirst) {
    KvHexDominantMesh m;
    const Sliver s = AddSliverInDoublePyramid(m, 0.02);
    KvMeshLocalTransformation ltfm;
    KvMeshEdgeHandle pair[3][2];
    ASSERT_EQ(ltfm.GetSortedSliverEdgeCandidate(&m, pair, s.tet), 1);
    std::set<KvMeshNodeHandle> first;
    for (KvMeshEdgeHandle e : pair[0]) {
        first.insert(m.GetEdge(e)->node[0]);
        first.insert(m.GetEdge(e)->node[1]);
    }
    // Two opposite edges of a tet share no node, so together they must give all four.
    EXPECT_EQ(first.size(), 4u);
    KvMeshEdgeHandle e01;
    ASSERT_TRUE(m.FindEdgeByNodes(e01, s.p[0], s.p[1]));
    // The position within the pair is left open, because it follows from the tet's own edge
    // numbering.
    EXPECT_TRUE(pair[0][0] == e01 || pair[0][1] == e01);

    // A well-shaped tet keeps the table order (0, 5), (1, 3), (2, 4).
    KvHexDominantMesh r;
    const kvtest::Star star = kvtest::AddOctahedronStar(r, 1.0);
    // Any tet at the centre will do, so the first is taken.
    const KvMeshElem3dHandle t = r.GetNode(star.centre)->elem3dList[0];
    ASSERT_EQ(ltfm.GetSortedSliverEdgeCandidate(&r, pair, t), 1);
    const KvMeshElem3d* el = r.GetElem3d(t);
    const int slot[3][2] = {{0, 5}, {1, 3}, {2, 4}};
    for (int p = 0; p < 3; ++p)
        for (int k = 0; k < 2; ++k) EXPECT_EQ(pair[p][k], el->edge[slot[p][k]]);
}

// The whole order on tets of every shape: the pairs whose nearest points
// lie within both edges by their distance (ties in table order), then the
// others in table order. The passes start their flips from this order, so
// any change in it (a distance taken for the wrong pair, a tie broken the
// other way, a pair left out) changes their decisions.
TEST(SliverEdgeCandidate, PairsFollowTheirCrossingDistances) {
    const int slot[3][2] = {{0, 5}, {1, 3}, {2, 4}};
    KvMeshLocalTransformation ltfm;
    // A fixed seed, so that the counts at the end are the same in every run.
    KvRandom rnd(3);
    int reordered = 0, withoutCrossing = 0;
    // Three families take turns by i % 3, 100 tets each: plain random points for 0, and the two
    // special placements below for 1 and 2.
    for (int i = 0; i < 300; ++i) {
        KvHexDominantMesh m;
        KvVec3 p[4];
        for (KvVec3& v : p) v = KvVec3(rnd.NextUnit(), rnd.NextUnit(), rnd.NextUnit());
        if (i % 3 == 1) p[3] = (p[0] + p[1]) * 0.5 + KvVec3(0, 0, 0.01);  // two nearly crossing pairs
        if (i % 3 == 2) p[3] = p[2] + (p[2] - p[0]) * 0.5;                 // a square-ish pair, equal distances
        KvMeshNodeHandle n[4];
        for (int k = 0; k < 4; ++k) n[k] = m.AddNode(p[k]);
        const KvMeshElem3dHandle t = kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[3]);
        ASSERT_FALSE(t.IsNull());
        const KvMeshElem3d* el = m.GetElem3d(t);
        // Reference: distances of the crossing pairs, stably sorted.
        std::vector<std::pair<double, int>> crossing;
        std::vector<int> rest;
        // An independent computation of the order from the positions alone. A pair counts as
        // crossing when the nearest points exist and both lie within their edges; otherwise its
        // distance is ignored and it goes to the rest. Squared lengths serve, as they sort like
        // the lengths.
        for (int q = 0; q < 3; ++q) {
            const KvMeshEdge* a = m.GetEdge(el->edge[slot[q][0]]);
            const KvMeshEdge* b = m.GetEdge(el->edge[slot[q][1]]);
            const KvVec3 a0 = m.GetNodePosition(a->node[0]), a1 = m.GetNodePosition(a->node[1]);
            const KvVec3 b0 = m.GetNodePosition(b->node[0]), b1 = m.GetNodePosition(b->node[1]);
            KvVec3 pa, pb;
            if (KvGetNearestPointOfTwoLines(pa, pb, a0, a1, b0, b1) && KvCheckInBetween3(pa, a0, a1) &&
                KvCheckInBetween3(pb, b0, b1))
                crossing.emplace_back((pa - pb).SquareLength(), q);
            else
                rest.push_back(q);
        }
        // The pairs were pushed in table order, so a stable sort settles ties that way. If pairs 0
        // and 2 cross at 0.5 and 0.1 and pair 1 does not cross, the order becomes 2, 0, 1.
        std::stable_sort(crossing.begin(), crossing.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        std::vector<int> order;
        for (const auto& c : crossing) order.push_back(c.second);
        order.insert(order.end(), rest.begin(), rest.end());
        KvMeshEdgeHandle pair[3][2];
        ASSERT_EQ(ltfm.GetSortedSliverEdgeCandidate(&m, pair, t), 1);
        for (int q = 0; q < 3; ++q)
            for (int k = 0; k < 2; ++k) ASSERT_EQ(pair[q][k], el->edge[slot[order[q]][k]]) << i << " pair " << q;
        reordered += order != std::vector<int>{0, 1, 2};
        // Counts the tets with at least one pair that does not cross, even if others do.
        withoutCrossing += !rest.empty();
    }
    // These two limits guard the test itself: if the random tets hardly ever left the table order
    // or had all pairs crossing, the comparison above would prove little.
    EXPECT_GT(reordered, 50);
    EXPECT_GT(withoutCrossing, 50);
}

TEST(ImproveTet, SliverIsReplacedByBetterTets) {
    KvHexDominantMesh m;
    const Sliver s = AddSliverInDoublePyramid(m, 0.02);
    const double sliver = RadiusRatio(m, s.tet);
    const double volume = kvtest::TotalTetVolume(m);
    KvMeshLocalTransformation ltfm;
    KvMeshElem3dList newTet, oldTet;
    // The target's own ratio has to be beaten, so the new tets are compared with the value taken
    // before the call.
    ASSERT_EQ(ltfm.ImproveTetByLocalTransformation(&m, newTet, oldTet, KVMESH_RADIUSRATIO, 0.001, 0.05, s.tet,
                                                   nullptr, 3),
              1);
    // Killing one of the crossing edges (3-2) comes before any face flip.
    EXPECT_EQ(newTet.GetN(), 2);
    EXPECT_EQ(oldTet.GetN(), 3);
    for (KvMeshElem3dHandle t : newTet) EXPECT_LT(RadiusRatio(m, t), sliver);
    bool sliverReplaced = false;
    for (KvMeshElem3dHandle t : oldTet) {
        EXPECT_TRUE(m.IsElem3dFrozen(t));
        sliverReplaced = sliverReplaced || t == s.tet;
    }
    EXPECT_TRUE(sliverReplaced);
    // Until this commit the old and new tets fill the same space, so the total volume would count
    // that part twice.
    for (KvMeshElem3dHandle t : oldTet) m.DeleteFrozenElem3d(t);
    EXPECT_NEAR(kvtest::TotalTetVolume(m), volume, 1e-12);
    EXPECT_TRUE(kvtest::CheckMeshInvariants(m).empty());
}

TEST(ImproveTet, NothingBetterThanARegularTetLeavesListsEmptyAndMeshUnchanged) {
    KvHexDominantMesh m;
    const auto corner = kvtest::AddCubeFiveTets(m);
    KvMeshElem3dList found;
    KvMeshNodeHandle mid[4] = {corner[0], corner[2], corner[5], corner[7]};
    // Looks up the middle tet of the cube by its four corners, as AddCubeFiveTets returns nodes
    // and not tets.
    ASSERT_TRUE(m.FindElem3dMadeOfNodes(found, 4, mid));
    ASSERT_EQ(found.GetN(), 1);
    const auto before = ElementSet(m);
    KvMeshLocalTransformation ltfm;
    KvMeshElem3dList newTet, oldTet;
    // A leftover entry, to show that a failed call clears the lists instead of leaving what the
    // caller had in them.
    newTet.Append(found[0]);  // emptied by the call
    for (int depth : {0, 3})
        EXPECT_EQ(ltfm.ImproveTetByLocalTransformation(&m, newTet, oldTet, KVMESH_RADIUSRATIO, 0.001, 0.05, found[0],
                                                       nullptr, depth),
                  0);
    EXPECT_EQ(newTet.GetN(), 0);
    EXPECT_EQ(oldTet.GetN(), 0);
    EXPECT_EQ(ElementSet(m), before);
    EXPECT_TRUE(kvtest::CheckMeshInvariants(m).empty());
}

// Tets fanning around the edge (0,0,-1)-(0,0,1) through ring nodes on the
// unit circle at the given angles (degrees, increasing); closed when the
// last gap comes back to the first node.
struct Fan {
    KvMeshNodeHandle e0, e1;
    std::vector<KvMeshNodeHandle> ring;
    KvMeshEdgeHandle edge;
    std::vector<KvMeshElem3dHandle> tet;
};

// Builds one tet for each gap between neighbouring ring nodes: n for a closed ring, where the last
// one wraps back to node 0, and n - 1 for an open fan. Each gap must stay below 180 degrees, or
// the tet would be flat or lie on the wrong side of the axis. A tet over a gap g has volume sin(g)
// / 3, so a gap of 179 degrees gives about 0.0058 against 0.17 for 30 degrees.
Fan AddFan(KvHexDominantMesh& m, const std::vector<double>& degrees, bool closed) {
    Fan f;
    f.e0 = m.AddNode(KvVec3(0, 0, -1));
    f.e1 = m.AddNode(KvVec3(0, 0, 1));
    for (double d : degrees) f.ring.push_back(m.AddNode(KvVec3(std::cos(d * kPi / 180), std::sin(d * kPi / 180), 0)));
    const size_t n = f.ring.size();
    for (size_t i = 0; i + 1 < n + (closed ? 1 : 0); ++i)
        f.tet.push_back(kvtest::AddPositiveTet(m, f.e0, f.e1, f.ring[i], f.ring[(i + 1) % n]));
    m.FindEdgeByNodes(f.edge, f.e0, f.e1);
    return f;
}

TEST(MultiStepSwapping, DepthDecidesWhetherAChainIsTried) {
    struct Case {
        const char* name;
        std::vector<double> degrees;
        bool closed;
        double firstRadius;
        int depth;
        int expected;
    };
    // The target is the first tet of the fan: a sliver spanning 179 degrees
    // around an interior edge (closed ring of 7), or a needle whose first
    // ring node nearly touches a boundary edge (open fan of 5 in a flat
    // boundary).
    const std::vector<double> ring7 = {0, 179, 209, 239, 269, 299, 329};
    // Six nodes and five equal gaps over a half circle. The first and last node lie in the plane y
    // = 0 together with the axis, which makes the axis a boundary edge.
    const std::vector<double> fan5 = {0, 36, 72, 108, 144, 180};
    const Case cases[] = {
        {"ring of 7, depth 2", ring7, true, 1.0, 2, 0},
        {"ring of 7, depth 3", ring7, true, 1.0, 3, 1},
        {"boundary edge with 5 tets, depth 2", fan5, false, 0.01, 2, 0},
        {"boundary edge with 5 tets, depth 3", fan5, false, 0.01, 3, 1},
    };
    for (const Case& c : cases) {
        KvHexDominantMesh m;
        const Fan f = AddFan(m, c.degrees, c.closed);
        // Done after the fan is built, so the connections stay the same. A factor of 0.01 puts the
        // first node at (0.01, 0, 0), almost on the axis, while 1.0 changes nothing.
        m.SetNodePosition(f.ring[0], m.GetNodePosition(f.ring[0]) * c.firstRadius);
        // Also confirms that AddFan found the axis edge, whose lookup result it does not check.
        ASSERT_EQ(m.GetEdge(f.edge)->elem3dList.GetN(), static_cast<int64_t>(f.tet.size())) << c.name;
        const auto before = ElementSet(m);
        const double volume = kvtest::TotalTetVolume(m);
        KvMeshLocalTransformation ltfm;
        KvMeshElem3dList newTet, oldTet;
        KvMeshImproveArgs a;
        a.mesh = &m;
        a.newTet = &newTet;
        a.oldTet = &oldTet;
        a.measure = KVMESH_RADIUSRATIO;
        a.c = 0.001;
        a.cb = 0.05;
        // The limit to beat is the target's own ratio, so each new tet has to be better than the
        // tet it helps to replace.
        a.t = RadiusRatio(m, f.tet[0]);
        int r = 0;
        kvtest::CapturedOutput([&] { r = ltfm.ImproveTetByMultiStepSwapping(a, f.tet[0], c.depth); });
        EXPECT_EQ(r, c.expected) << c.name;
        if (r) {
            for (KvMeshElem3dHandle t : newTet) EXPECT_LT(RadiusRatio(m, t), a.t) << c.name;
            // Committed before the checks, since the replaced tets still use the axis edge and
            // still count towards the volume.
            for (KvMeshElem3dHandle t : oldTet) m.DeleteFrozenElem3d(t);
            KvMeshEdgeHandle gone;
            EXPECT_FALSE(m.FindEdgeByNodes(gone, f.e0, f.e1)) << c.name;
            EXPECT_NEAR(kvtest::TotalTetVolume(m), volume, 1e-9 * volume) << c.name;
        } else {
            // A failed chain may have tried flips on the way, but none of them may remain.
            EXPECT_EQ(ElementSet(m), before) << c.name;
        }
        EXPECT_GT(kvtest::MinTetVolume(m), 0.0) << c.name;
        EXPECT_TRUE(kvtest::CheckMeshInvariants(m).empty()) << c.name;
    }
}

// The steps at some of the target's edges, run so that they never edit:
// false whenever one of them would change the mesh, which is left as it
// was in every case.
TEST(ImproveTet, StepsAtChosenEdgesTellWithoutEditing) {
    struct Case {
        const char* name;
        bool fan;  // else the sliver of the double pyramid
        int depth;
        bool onlyTheFanEdge;  // else all six edges, or none with noEdge
        bool noEdge;
        bool fail;
    };
    const Case cases[] = {
        {"sliver, every edge (a 3-2 flip would do)", false, 3, false, false, false},
        {"sliver, no edge", false, 3, false, true, true},
        {"ring of 7, depth 2 (nothing helps)", true, 2, false, false, true},
        {"ring of 7, depth 3, the ring's edge (a chain would do)", true, 3, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        KvMeshElem3dHandle target;
        KvMeshEdgeHandle ringEdge;
        if (c.fan) {
            const Fan f = AddFan(m, {0, 179, 209, 239, 269, 299, 329}, true);
            target = f.tet[0];
            ringEdge = f.edge;
        } else {
            target = AddSliverInDoublePyramid(m, 0.02).tet;
        }
        // One bit for each of the tet's six edges, with bit k standing for edge[k]. 0x3f selects
        // them all and 0 selects none.
        uint32_t slots = c.noEdge ? 0u : 0x3fu;
        if (c.onlyTheFanEdge) {
            slots = 0;
            // The slot of the axis within the target depends on how the tet was numbered when it
            // was added, so it is searched for. The check after the loop keeps an empty mask from
            // passing as a real case.
            for (int k = 0; k < 6; ++k)
                if (m.GetElem3d(target)->edge[k] == ringEdge) slots |= 1u << k;
            ASSERT_NE(slots, 0u);
        }
        const auto before = ElementSet(m);
        // The key counters reveal edits that were undone. An element added and removed again would
        // leave the element set equal but could still use up a key.
        const uint32_t keys[4] = {m.nodeKeyCounter, m.edgeKeyCounter, m.elem2dKeyCounter, m.elem3dKeyCounter};
        KvMeshLocalTransformation ltfm;
        bool fail = false;
        kvtest::CapturedOutput([&] {
            fail = ltfm.StepsAtEdgesFail(&m, KVMESH_RADIUSRATIO, 0.001, 0.05, target, nullptr, c.depth, slots, true);
        });
        EXPECT_EQ(fail, c.fail);
        EXPECT_EQ(ElementSet(m), before);
        const uint32_t after[4] = {m.nodeKeyCounter, m.edgeKeyCounter, m.elem2dKeyCounter, m.elem3dKeyCounter};
        EXPECT_TRUE(std::equal(keys, keys + 4, after));
        // The search itself still finds what the steps saw.
        KvMeshElem3dList newTet, oldTet;
        int improved = 0;
        kvtest::CapturedOutput([&] {
            // Runs last because this call may really edit the mesh, which would spoil the
            // comparisons above.
            improved = ltfm.ImproveTetByLocalTransformation(&m, newTet, oldTet, KVMESH_RADIUSRATIO, 0.001, 0.05,
                                                            target, nullptr, c.depth);
        });
        // With no edges given, the steps fail whatever the mesh offers, while the search is free
        // to use all of them and does improve the sliver. The two answers can therefore be
        // compared in the other cases alone.
        if (!c.noEdge) {
            EXPECT_EQ(improved != 0, !c.fail);
        }
    }
}

TEST(ImproveTetAroundNode, TreatsTheWorstFirstAndSkipsReplacedTets) {
    KvHexDominantMesh m;
    const Sliver s = AddSliverInDoublePyramid(m, 0.02);
    KvMeshLocalTransformation ltfm;
    KvMeshElem3dList newTet, oldTet;
    // The limit of 20 decides which tets at the node need treatment, and the tets made for them
    // must end up below it.
    EXPECT_EQ(ltfm.ImproveTetAroundNode(&m, newTet, oldTet, s.p[0], KVMESH_RADIUSRATIO, 20.0, 0.001, 0.05, 2), 1);
    for (KvMeshElem3dHandle t : newTet) {
        // A tet made early in the call may itself be replaced later. It must then not stay listed
        // as new, so nothing in newTet may be frozen.
        EXPECT_FALSE(m.IsElem3dFrozen(t));
        EXPECT_LT(RadiusRatio(m, t), 20.0);
    }
    for (KvMeshElem3dHandle t : oldTet) EXPECT_TRUE(m.IsElem3dFrozen(t));
    for (KvMeshElem3dHandle t : oldTet) m.DeleteFrozenElem3d(t);
    EXPECT_TRUE(kvtest::CheckMeshInvariants(m).empty());
}

// The meshing stage's plain improvement loop: mark the tets whose radius
// ratio is above 6, replace each that still exists, commit.
int CountAbove(const KvHexDominantMesh& m, double limit) {
    int n = 0;
    for (KvMeshElem3dHandle e = m.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = m.FindNextElem3d(e))
        n += RadiusRatio(m, e) > limit;
    return n;
}

TEST(ImproveTet, LoopOverBadTetsOfADelaunayMeshKeepsVolumeAndValidity) {
    KvHexDominantMesh m;
    KvRandom rnd(12345);
    for (int i = 0; i < 10000; ++i) m.AddNode(KvVec3(rnd.NextUnit(), rnd.NextUnit(), rnd.NextUnit()));
    KvDelaunayTet tet;
    kvtest::CapturedOutput([&] { KvDelaunayTet::MakeUnconstrainedDelaunayTet(&m, &tet, nullptr, nullptr, 0); });
    const double volume = kvtest::TotalTetVolume(m);
    const int before = CountAbove(m, 6.0);
    // Makes sure that there is real work to do, as a handful of bad tets would make the decrease
    // below say little.
    ASSERT_GT(before, 100);
    KvMeshLocalTransformation ltfm;
    kvtest::CapturedOutput([&] {
        // The second round marks afresh, so it also sees bad tets created by the first one.
        for (int round = 0; round < 2; ++round) {
            KvArray<int32_t> bad;
            KvMeshMarkBadTet(bad, &m, KVMESH_RADIUSRATIO, 6.0, 0.0, nullptr, 4);
            // The list holds search keys and not handles, because replacing one tet can remove
            // others that were marked with it. Their keys then find nothing and are skipped.
            for (int32_t key : bad) {
                const KvMeshElem3dHandle e = m.FindElem3dFromSearchKey(static_cast<uint32_t>(key));
                if (e.IsNull()) continue;
                KvMeshElem3dList newTet, oldTet;
                if (ltfm.ImproveTetByLocalTransformation(&m, newTet, oldTet, KVMESH_RADIUSRATIO, 0.001, 0.05, e,
                                                         nullptr, 2))
                    for (KvMeshElem3dHandle t : oldTet) m.DeleteFrozenElem3d(t);
            }
        }
    });
    // Fewer bad tets is all that is asked, since some may have no better replacement within this
    // depth.
    EXPECT_LT(CountAbove(m, 6.0), before);
    EXPECT_GT(kvtest::MinTetVolume(m), 0.0);
    // The tolerance is relative to the volume, as rounding adds up over the many tets of this
    // mesh.
    EXPECT_NEAR(kvtest::TotalTetVolume(m), volume, 1e-9 * volume);
    EXPECT_TRUE(kvtest::CheckMeshInvariants(m).empty());
}

}  // namespace

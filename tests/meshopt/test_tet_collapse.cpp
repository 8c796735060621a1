/*
 * Builds small or random tet meshes, collapses badly shaped tets in them and checks the outcome.
 * At the low level, MakeTetCollapseCandidate lists the ways to collapse one tet and TetCollapse
 * carries one out; the caller must then delete the frozen old tets and, after them, the merged
 * nodes. TetCollapseByQuality and TetCollapseByVolume do all of this for a list of element search
 * keys and leave no clean-up to the caller. A refused collapse must leave the output of
 * DescribeMesh as it was, and an accepted one must leave a mesh that passes the invariants and has
 * no unused node.
 */
#include <cmath>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "meshopt/local_transformation.h"
#include "meshopt/mesh_quality.h"
#include "tests/hexmesh/mesh_invariants.h"
#include "tests/meshopt/smoothing_fixtures.h"
#include "tetmesh/delaunay_tet.h"

namespace {

// A sliver whose opposite edges p0-p1 and p2-p3 nearly cross (gap `lift`),
// closed below by two tets on apex B and, when `closed`, above by two on
// apex A. Closed, both edges are interior; open, p2-p3 lies on the boundary.
struct Sliver {
    KvHexDominantMesh m;
    KvMeshElem3dHandle tet;
    KvMeshNodeHandle p[4];
    KvMeshNodeHandle a, b;

    // The volume of the tet is lift / 3, so 0.02 gives about 0.0067, while each tet on the lower
    // apex has 1/6. `shift` moves only p2 and p3, which slides one of the crossing edges away from
    // the other.
    Sliver(double lift, bool closed, const KvVec3& shift = KvVec3()) {
        p[0] = m.AddNode(KvVec3(0, 0, 0));
        p[1] = m.AddNode(KvVec3(1, 1, 0));
        p[2] = m.AddNode(KvVec3(1, 0, lift) + shift);
        p[3] = m.AddNode(KvVec3(0, 1, lift) + shift);
        b = m.AddNode(KvVec3(0.5, 0.5, -1));
        tet = kvtest::AddPositiveTet(m, p[0], p[1], p[2], p[3]);
        kvtest::AddPositiveTet(m, b, p[0], p[1], p[2]);
        kvtest::AddPositiveTet(m, b, p[0], p[1], p[3]);
        // Open, the mesh has three tets and `a` stays a null handle. Closed, it has five, and each
        // face of the sliver is shared with a neighbour, yet p0 to p3 still lie on the boundary.
        if (!closed) return;
        a = m.AddNode(KvVec3(0.5, 0.5, 1));
        kvtest::AddPositiveTet(m, a, p[2], p[3], p[0]);
        kvtest::AddPositiveTet(m, a, p[2], p[3], p[1]);
    }
    KvMeshEdgeHandle Edge(int i, int j) const { return m.FindEdge(p[i], p[j]); }
    // Take the key before a collapse: afterwards it is the way to ask the mesh whether the tet
    // still exists, which the tests do with FindElem3dFromSearchKey.
    uint32_t Key() const { return m.GetElem3dSearchKey(tet); }
};

std::vector<KvTetCollapseCandidate> Candidates(KvHexDominantMesh& m, KvMeshElem3dHandle tet) {
    KvMeshLocalTransformation ltfm;
    KvTetCollapseCandidate c[KVTETCOLLAPSE_MAX_CANDIDATE];
    // Starts at -1 so that a call that never writes the count can't pass for an empty list.
    int n = -1;
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so compile only
    // in void functions.
    EXPECT_EQ(ltfm.MakeTetCollapseCandidate(&m, n, c, tet), 1);
    return std::vector<KvTetCollapseCandidate>(c, c + n);
}

// The two edges may be stored in either order, so both are tried. The result points into `list`,
// which has to outlive it; null means there is no such candidate.
const KvTetCollapseCandidate* FindEdgeEdge(const std::vector<KvTetCollapseCandidate>& list, KvMeshEdgeHandle e1,
                                           KvMeshEdgeHandle e2) {
    for (const KvTetCollapseCandidate& c : list)
        if (c.type == TETCOLLAPSE_EDGEEDGE && ((c.edge == e1 && c.edge2 == e2) || (c.edge == e2 && c.edge2 == e1)))
            return &c;
    return nullptr;
}

// Walks the nodes from the null handle, which starts the search. After a full clean-up the count
// has to be 0, so a merged node that was not deleted shows up here.
int CountUnusedNodes(const KvHexDominantMesh& m) {
    int n = 0;
    for (KvMeshNodeHandle h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h))
        n += m.GetNode(h)->IsUnused() ? 1 : 0;
    return n;
}

// Both edges are nearest at their midpoints, (0.5, 0.5, 0) and (0.5, 0.5, 0.02). Closed, the
// target is halfway, at 0.01 from each, and the key is 0.01 squared, 0.0001. Open, the target
// stays on p2-p3, at 0.02 from p0-p1, and the key is 0.0004. In the shifted case the lines of the
// edges cross in plan at (1.5, 1.5), past p1 at (1, 1).
TEST(TetCollapseCandidate, EdgeEdgeTargetFollowsTheBoundary) {
    const double lift = 0.02;
    struct Case {
        const char* name;
        bool closed;
        KvVec3 shift;
        bool expected;
        KvVec3 target;
        double key;
    };
    const Case cases[] = {
        {"both edges interior: midpoint of the nearest points", true, KvVec3(), true, KvVec3(0.5, 0.5, lift / 2),
         lift * lift / 4},
        {"the second edge on the boundary: the target lies on it", false, KvVec3(), true, KvVec3(0.5, 0.5, lift),
         lift * lift},
        {"the nearest point lies beyond an end: no candidate", true, KvVec3(1, 1, 0), false, KvVec3(), 0.0},
    };
    for (const Case& c : cases) {
        Sliver s(lift, c.closed, c.shift);
        // Held in a named variable because `ee` below points into it.
        const auto list = Candidates(s.m, s.tet);
        EXPECT_LE(list.size(), size_t{KVTETCOLLAPSE_MAX_CANDIDATE}) << c.name;
        const KvTetCollapseCandidate* ee = FindEdgeEdge(list, s.Edge(0, 1), s.Edge(2, 3));
        // Stops the test on a mismatch, so that a missing candidate is never dereferenced below.
        ASSERT_EQ(ee != nullptr, c.expected) << c.name;
        if (!ee) continue;
        EXPECT_NEAR((ee->target - c.target).Length(), 0.0, 1e-12) << c.name;
        EXPECT_NEAR(ee->key, c.key, 1e-12) << c.name;
    }
}

TEST(TetCollapseCandidate, NoCandidateForOtherElementsAndSortingOrdersByKey) {
    Sliver s(0.02, true);
    KvMeshLocalTransformation ltfm;
    KvTetCollapseCandidate c[KVTETCOLLAPSE_MAX_CANDIDATE];
    int n = -1;
    // A null element gives 0 and must also set the count to 0, which the -1 from before makes
    // visible.
    EXPECT_EQ(ltfm.MakeTetCollapseCandidate(&s.m, n, c, KvMeshElem3dHandle()), 0);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(ltfm.MakeTetCollapseCandidate(&s.m, n, c, s.tet), 1);
    // At least three candidates are needed for the order check to mean much.
    ASSERT_GT(n, 2);
    ltfm.SortTetCollapseCandidate(n, c);
    for (int i = 1; i < n; ++i) EXPECT_LE(c[i - 1].key, c[i].key);
    // The nearly crossing pair is the cheapest collapse of a sliver.
    EXPECT_EQ(c[0].type, TETCOLLAPSE_EDGEEDGE);
}

// The list is made while the nodes are free and checked again after their kind has changed. The
// second answers differ, so movability is read from the mesh at the time of the call and not
// stored in the candidate. With all four nodes fixed only the edge-edge kind still passes.
TEST(TetCollapseCandidate, VertexNodesAreNotMovable) {
    Sliver s(0.02, true);
    const std::vector<KvTetCollapseCandidate> list = Candidates(s.m, s.tet);
    KvMeshLocalTransformation ltfm;
    for (const KvTetCollapseCandidate& c : list) EXPECT_EQ(ltfm.IsTetCollapseCandidateMovable(&s.m, c), 1);
    for (KvMeshNodeHandle n : s.p) s.m.GetNode(n)->SetKind(3);
    for (const KvTetCollapseCandidate& c : list)
        EXPECT_EQ(ltfm.IsTetCollapseCandidateMovable(&s.m, c), c.type == TETCOLLAPSE_EDGEEDGE ? 1 : 0) << c.type;
}

TEST(TetCollapseCandidate, FaceWithOneVertexNodeTargetsIt) {
    Sliver s(0.02, false);
    // Set before the candidates are made, because the target depends on the node kinds at that
    // moment.
    s.m.GetNode(s.p[2])->SetKind(3);
    bool seen = false;
    for (const KvTetCollapseCandidate& c : Candidates(s.m, s.tet)) {
        if (c.type != TETCOLLAPSE_FACE) continue;
        KvMeshNodeHandle n[4];
        s.m.GetElem2d(c.face)->GetNodeList(n);
        // Faces without p2 have no fixed corner and are passed over. The array has room for a
        // quadrilateral, but the faces of a tet fill only three places.
        if (n[0] != s.p[2] && n[1] != s.p[2] && n[2] != s.p[2]) continue;
        seen = true;
        // Compared bit for bit: the target has to be the very position of the node, not a computed
        // point close to it.
        EXPECT_EQ(kvtest::BitsOf(c.target), kvtest::BitsOf(s.m.GetNodePosition(s.p[2])));
        // Even with its target on the fixed node, the face candidate does not count as movable.
        EXPECT_EQ(KvMeshLocalTransformation().IsTetCollapseCandidateMovable(&s.m, c), 0);
    }
    // Without this the test would pass if no face candidate touched p2 at all.
    EXPECT_TRUE(seen);
}

// Every candidate kind, made and committed, leaves a valid mesh without
// left-over nodes or the collapsed tet.
TEST(TetCollapse, EveryKindCommitsToAValidMesh) {
    std::set<int> committed;
    for (bool closed : {true, false}) {
        // Used only to count the candidates. A collapse changes the mesh, so each candidate gets a
        // new sliver; index i means the same candidate there because both slivers are built in the
        // same way.
        Sliver probe(0.02, closed);
        const size_t count = Candidates(probe.m, probe.tet).size();
        for (size_t i = 0; i < count; ++i) {
            Sliver s(0.02, closed);
            const KvTetCollapseCandidate c = Candidates(s.m, s.tet)[i];
            KvMeshLocalTransformation ltfm;
            KvMeshNodeList newNode, merged;
            KvMeshElem3dList newTet, oldTet;
            KvMeshEdgeIdSaveList edgeSave;
            KvMeshFaceIdSaveList faceSave;
            const auto before = kvtest::DescribeMesh(s.m);
            int ok = 0;
            kvtest::CapturedOutput(
                [&] { ok = ltfm.TetCollapse(&s.m, newNode, merged, newTet, oldTet, edgeSave, faceSave, c); });
            // Refusal is a normal outcome here, since not every candidate fits so small a mesh,
            // but it must undo whatever was tried.
            if (!ok) {
                EXPECT_EQ(kvtest::DescribeMesh(s.m), before) << "kind " << c.type;
                continue;
            }
            ASSERT_EQ(newNode.GetN(), 1);
            committed.insert(c.type);
            // After a successful call the old tet is still in the mesh, only frozen. The caller
            // ends the collapse with the two loops below.
            EXPECT_TRUE(s.m.IsElem3dFrozen(s.tet));
            // Tets go before nodes, since the old tets still refer to the merged nodes.
            for (KvMeshElem3dHandle t : oldTet) s.m.DeleteFrozenElem3d(t);
            for (KvMeshNodeHandle n : merged) s.m.DeleteNode(n);
            // The new node must be held by the new tets alone now that the old ones are gone.
            EXPECT_FALSE(s.m.GetNode(newNode[0])->IsUnused());
            EXPECT_EQ(CountUnusedNodes(s.m), 0) << "kind " << c.type;
            EXPECT_TRUE(kvtest::CheckMeshInvariants(s.m).empty()) << "kind " << c.type;
        }
    }
    // The face kinds need more tets around than these few.
    EXPECT_EQ(committed, (std::set<int>{TETCOLLAPSE_EDGEEDGE, TETCOLLAPSE_NODEEDGE, TETCOLLAPSE_EDGE}));
}

// With the sliver's nodes fixed only the edge-edge collapse may run, and its
// new node lies inside.
// Random points in the unit cube, tetrahedralised: slivers of every kind.
void MakeDelaunayCube(KvHexDominantMesh& m, int n) {
    // The fixed seed makes runs repeatable, which the tests need because they expect certain kinds
    // and numbers of bad tets.
    KvRandom rnd(4321);
    for (int i = 0; i < n; ++i) m.AddNode(KvVec3(rnd.NextUnit(), rnd.NextUnit(), rnd.NextUnit()));
    KvDelaunayTet tet;
    kvtest::CapturedOutput([&] { KvDelaunayTet::MakeUnconstrainedDelaunayTet(&m, &tet, nullptr, nullptr, 0); });
}

// A larger measure means a worse tet, so those above `limit` are returned. Keys and not handles
// are collected, so that a caller can collapse tets while it goes through the list and look up
// each one when its turn comes.
std::vector<uint32_t> BadTetKeys(const KvHexDominantMesh& m, double limit) {
    KvMeshQuality q;
    std::vector<uint32_t> keys;
    for (KvMeshElem3dHandle e = m.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = m.FindNextElem3d(e))
        if (q.GetElem3dQualityMeasure(&m, e, nullptr, KVMESH_RADIUSRATIO) > limit) keys.push_back(m.GetElem3dSearchKey(e));
    return keys;
}

TEST(TetCollapse, EveryKindCommitsInsideALargerMesh) {
    KvHexDominantMesh m;
    MakeDelaunayCube(m, 300);
    std::set<int> committed;
    KvMeshLocalTransformation ltfm;
    kvtest::CapturedOutput([&] {
        for (uint32_t key : BadTetKeys(m, 3.0)) {
            const KvMeshElem3dHandle tet = m.FindElem3dFromSearchKey(key);
            // An earlier collapse may have removed this tet along with its neighbours.
            if (tet.IsNull()) continue;
            const std::vector<KvTetCollapseCandidate> list = Candidates(m, tet);
            for (const KvTetCollapseCandidate& c : list) {
                // One commit for each kind is enough, so the remaining tets are searched only for
                // kinds not seen yet.
                if (committed.count(c.type)) continue;
                KvMeshNodeList newNode, merged;
                KvMeshElem3dList newTet, oldTet;
                KvMeshEdgeIdSaveList edgeSave;
                KvMeshFaceIdSaveList faceSave;
                const auto before = kvtest::DescribeMesh(m);
                if (!ltfm.TetCollapse(&m, newNode, merged, newTet, oldTet, edgeSave, faceSave, c)) {
                    // The rest of `list` is tried on the same mesh, so a refused attempt has to
                    // leave it as it was.
                    EXPECT_EQ(kvtest::DescribeMesh(m), before) << "kind " << c.type;
                    continue;
                }
                committed.insert(c.type);
                for (KvMeshElem3dHandle t : oldTet) m.DeleteFrozenElem3d(t);
                for (KvMeshNodeHandle n : merged) m.DeleteNode(n);
                EXPECT_EQ(CountUnusedNodes(m), 0) << "kind " << c.type;
                EXPECT_TRUE(kvtest::CheckMeshInvariants(m).empty()) << "kind " << c.type;
                // The tet is gone now, and the other candidates in `list` were made for it.
                break;
            }
        }
    });
    // Two kinds more than the lone sliver can commit.
    EXPECT_EQ(committed.size(), 5u);
}

TEST(TetCollapseByQuality, InteriorNewNodeIsRefusedUnlessAllowed) {
    Sliver s(0.02, true);
    // With the four nodes fixed only the edge-edge collapse is left, and its new node would be at
    // (0.5, 0.5, 0.01), inside the closed mesh.
    for (KvMeshNodeHandle n : s.p) s.m.GetNode(n)->SetKind(3);
    s.m.SetEdgeConstEdgeId(s.Edge(0, 1), 4);
    // Numbers the eight outer faces. The sliver's own four are shared with neighbours and get no
    // group.
    for (KvMeshElem2dHandle f = s.m.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = s.m.FindNextElem2d(f))
        if (s.m.IsBoundaryElem2d(f)) s.m.SetElem2dFaceGroupId(f, 7);
    const auto before = kvtest::DescribeMesh(s.m);
    const double volume = kvtest::TotalTetVolume(s.m);
    const uint32_t key = s.Key();
    KvMeshQuality q;
    const double q0 = q.GetElem3dQualityMeasure(&s.m, s.tet, nullptr, KVMESH_RADIUSRATIO);
    KvMeshLocalTransformation ltfm;
    KvArray<uint32_t> keys, out;
    keys.Append(key);
    const double threshold = 5.0;
    int r = -1;
    // The last argument is 0, so an inner new node is not allowed: the call reports no collapse,
    // returns no keys and leaves the mesh alone.
    kvtest::CapturedOutput([&] { r = ltfm.TetCollapseByQuality(&s.m, out, keys, KVMESH_RADIUSRATIO, &threshold, 0); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out.GetN(), 0);
    EXPECT_EQ(kvtest::DescribeMesh(s.m), before);

    // Same keys and threshold, only the last argument differs, so it alone decides the outcome.
    kvtest::CapturedOutput([&] { r = ltfm.TetCollapseByQuality(&s.m, out, keys, KVMESH_RADIUSRATIO, &threshold, 1); });
    ASSERT_EQ(r, 1);
    EXPECT_TRUE(s.m.FindElem3dFromSearchKey(key).IsNull());
    for (uint32_t k : out) {
        const KvMeshElem3dHandle t = s.m.FindElem3dFromSearchKey(k);
        ASSERT_FALSE(t.IsNull());
        // Each new tet has to be better than the sliver it replaces, not merely under the
        // threshold.
        EXPECT_LT(q.GetElem3dQualityMeasure(&s.m, t, nullptr, KVMESH_RADIUSRATIO), q0);
    }
    // The new node is inside and the outer faces stay where they are, so the total must not
    // change.
    EXPECT_NEAR(kvtest::TotalTetVolume(s.m), volume, 1e-12);
    EXPECT_EQ(CountUnusedNodes(s.m), 0);
    EXPECT_TRUE(kvtest::CheckMeshInvariants(s.m).empty());
}

TEST(TetCollapseByQuality, AcceptedCollapseWithoutBoundaryOnlyKeepsTheNewNodeOnTheBoundary) {
    Sliver s(0.02, true);
    // Target of the edge-edge collapse, halfway up the gap of 0.02.
    const KvVec3 inner(0.5, 0.5, 0.01);
    KvMeshLocalTransformation ltfm;
    KvArray<uint32_t> keys, out;
    keys.Append(s.Key());
    const double threshold = 5.0;
    int r = -1;
    // The nodes are free this time, so other kinds can run and the call succeeds although an inner
    // node is still not allowed. No node may end up at `inner`.
    kvtest::CapturedOutput([&] { r = ltfm.TetCollapseByQuality(&s.m, out, keys, KVMESH_RADIUSRATIO, &threshold, 0); });
    ASSERT_EQ(r, 1);
    for (KvMeshNodeHandle n = s.m.FindNextNode(KvMeshNodeHandle()); !n.IsNull(); n = s.m.FindNextNode(n)) {
        EXPECT_GT((s.m.GetNodePosition(n) - inner).Length(), 1e-9);
        EXPECT_TRUE(s.m.IsBoundaryNode(n));
    }
    EXPECT_EQ(CountUnusedNodes(s.m), 0);
    EXPECT_TRUE(kvtest::CheckMeshInvariants(s.m).empty());
}

TEST(TetCollapseByQuality, BoundarySliverGoesAndRepeatedKeysAreSkipped) {
    Sliver s(0.02, false);
    const uint32_t key = s.Key();
    KvMeshLocalTransformation ltfm;
    KvArray<uint32_t> keys, out;
    keys.Append(key);
    // The first entry removes the tet, so the second names nothing by the time it is reached and
    // must be skipped without an error.
    keys.Append(key);
    const double threshold = 5.0;
    int r = -1;
    kvtest::CapturedOutput([&] { r = ltfm.TetCollapseByQuality(&s.m, out, keys, KVMESH_RADIUSRATIO, &threshold, 0); });
    ASSERT_EQ(r, 1);
    EXPECT_GT(out.GetN(), 0);
    EXPECT_TRUE(s.m.FindElem3dFromSearchKey(key).IsNull());
    EXPECT_GT(kvtest::MinTetVolume(s.m), 0.0);
    EXPECT_EQ(CountUnusedNodes(s.m), 0);
    EXPECT_TRUE(kvtest::CheckMeshInvariants(s.m).empty());
}

TEST(TetCollapseByVolume, SmallTetGoesWhenEveryNewTetIsLarger) {
    for (int allVertex = 0; allVertex < 2; ++allVertex) {
        Sliver s(0.02, false);
        const uint32_t key = s.Key();
        // Vertex nodes hold the quality driver back, not the volume driver.
        if (allVertex)
            for (KvMeshNodeHandle n : s.p) s.m.GetNode(n)->SetKind(3);
        KvMeshLocalTransformation ltfm;
        KvArray<uint32_t> keys, out;
        // All the tets are offered, not only the sliver. The two lower ones have a volume of 1/6
        // each, far above the threshold of 0.01; only the sliver, at about 0.0067, is below it.
        for (KvMeshElem3dHandle t = s.m.FindNextElem3d(KvMeshElem3dHandle()); !t.IsNull(); t = s.m.FindNextElem3d(t))
            keys.Append(s.m.GetElem3dSearchKey(t));
        const double threshold = 0.01;
        int r = -1;
        kvtest::CapturedOutput([&] { r = ltfm.TetCollapseByVolume(&s.m, out, keys, &threshold, 0); });
        ASSERT_EQ(r, 1) << allVertex;
        EXPECT_TRUE(s.m.FindElem3dFromSearchKey(key).IsNull());
        double v0 = 0.0;
        for (uint32_t k : out) {
            // The call also fails if a returned key names no usable tet, so this checks the keys
            // as well as the volumes.
            ASSERT_TRUE(s.m.GetElem3dVolume(v0, s.m.FindElem3dFromSearchKey(k)));
            EXPECT_GT(v0, 0.02 / 6);
        }
        EXPECT_EQ(CountUnusedNodes(s.m), 0);
        EXPECT_TRUE(kvtest::CheckMeshInvariants(s.m).empty());
    }
}

TEST(TetCollapseByVolume, NothingBelowTheThresholdChangesNothing) {
    Sliver s(0.02, true);
    const auto before = kvtest::DescribeMesh(s.m);
    KvMeshLocalTransformation ltfm;
    KvArray<uint32_t> keys, out;
    keys.Append(s.Key());
    keys.Append(12345);  // no such element
    const double threshold = 1e-9;
    // Inner nodes are allowed here, so only the threshold keeps the sliver, whose volume is about
    // 0.0067, from being collapsed.
    EXPECT_EQ(ltfm.TetCollapseByVolume(&s.m, out, keys, &threshold, 1), 0);
    EXPECT_EQ(kvtest::DescribeMesh(s.m), before);
}

}  // namespace

namespace {

TEST(TetCollapseByQuality, PassesOverADelaunayMeshKeepItValid) {
    KvHexDominantMesh m;
    MakeDelaunayCube(m, 300);
    const size_t before = BadTetKeys(m, 30.0).size();
    // Makes sure the mesh has enough bad tets for the comparison at the end to tell something.
    ASSERT_GT(before, 10u);
    KvMeshLocalTransformation ltfm;
    KvArray<uint32_t> keys, out;
    for (KvMeshElem3dHandle e = m.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = m.FindNextElem3d(e))
        keys.Append(m.GetElem3dSearchKey(e));
    const double threshold = 30.0;
    int passes = 0;
    kvtest::CapturedOutput([&] {
        // Ends when a pass collapses nothing; the limit of 20 keeps a driver that never settles
        // from hanging the test.
        while (passes < 20 && ltfm.TetCollapseByQuality(&m, out, keys, KVMESH_RADIUSRATIO, &threshold, 1)) {
            ++passes;
            // Later passes start from the tets the last one returned, then expand that list,
            // instead of going through the whole mesh again.
            keys = out;
            m.ExpandElem3dKeyList(keys);
        }
    });
    EXPECT_GT(passes, 0);
    EXPECT_LT(BadTetKeys(m, 30.0).size(), before);
    EXPECT_GT(kvtest::MinTetVolume(m), 0.0);
    EXPECT_EQ(CountUnusedNodes(m), 0);
    EXPECT_TRUE(kvtest::CheckMeshInvariants(m).empty());
}

}  // namespace

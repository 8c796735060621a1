/*
 * Stresses the local flips by applying thousands of them at random to one Delaunay mesh. Each
 * round picks a flip kind and a random face or edge slot, then lets KvMeshLocalTransformation
 * accept or refuse the flip. Sampled refusals are compared with a snapshot taken beforehand, and
 * the total volume and mesh invariants are checked at the end. Frozen elements are cleared along
 * the way and once more before those final checks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "foundation/random.h"
#include "meshopt/local_transformation.h"
#include "tests/hexmesh/mesh_invariants.h"
#include "tests/tetmesh/delaunay_check.h"
#include "tetmesh/delaunay_tet.h"
#include "tests/hexmesh/mesh_fixtures.h"

namespace {

using kvtest::TetKeySet;

using kvtest::TotalVolume;

// Random 2-3, 3-2 and 4-4 flips on the tets of 2000 random points: volumes
// stay positive, the total stays, and a refused flip changes nothing.
TEST(FlipStress, RandomFlipsOnADelaunayMesh) {
    KvHexDominantMesh mesh;
    for (const KvVec3& p : kvtest::RandomPoints(2000, 31)) mesh.AddNode(p);
    KvDelaunayTet tet;
    testing::internal::CaptureStdout();
    ASSERT_EQ(KvDelaunayTet::MakeUnconstrainedDelaunayTet(&mesh, &tet, nullptr, nullptr, 0), 0);
    testing::internal::GetCapturedStdout();
    double smallest;
    const double volume = TotalVolume(mesh, &smallest);
    const KvMeshLocalTransformation lt;
    // The fixed seed makes the sequence of flips repeatable, so the lower bounds on the counts
    // below are stable.
    KvRandom rnd(23);
    int done = 0, refused = 0, checked = 0;
    for (int i = 0; i < 10000; ++i) {
        const int kind = rnd.Next() % 3;
        // Snapshots walk the whole mesh, so one is taken every 200th round, at most 50 in 10000.
        const bool check = i % 200 == 0;
        std::set<std::vector<uint32_t>> before;
        if (check) before = TetKeySet(mesh);
        int ok = 0;
        if (kind == 0) {
            // The index can hit a slot that holds no live face. Such a round is skipped and counts
            // neither as done nor as refused.
            const KvMeshElem2dHandle f(static_cast<uint32_t>((rnd.Next() * 32768 + rnd.Next()) % mesh.elem2dStore.nSlot));
            if (!mesh.elem2dStore.IsLive(f)) continue;
            KvMeshElem3dHandle fresh[3], old[2];
            KvMeshNodeHandle edge[2];
            ok = lt.TetMakeEdgeKillLoop(&mesh, fresh, old, edge, f, 1e-9, KVMESH_ZERO, 0, nullptr);
        } else {
            const KvMeshEdgeHandle e(static_cast<uint32_t>((rnd.Next() * 32768 + rnd.Next()) % mesh.edgeStore.nSlot));
            if (!mesh.edgeStore.IsLive(e)) continue;
            if (kind == 1) {
                // The reverse of the case above: three tets around an edge become two that share
                // the triangle of loop nodes.
                KvMeshElem3dHandle two[2], three[3];
                KvMeshNodeHandle loop[3];
                ok = lt.TetMakeLoopKillEdge(&mesh, two, three, loop, e, 1e-9, KVMESH_ZERO, 0, nullptr);
            } else {
                KvMeshNodeList ring;
                KvMeshEdgeList ringEdge;
                // The 4-4 flip needs a ring of exactly four nodes, matching the four old and four
                // new tets; other edges are skipped.
                if (!mesh.GetOrderedNodeListAroundEdge(ring, ringEdge, e) || ring.GetN() != 4) continue;
                KvMeshElem3dHandle fresh[4], old[4];
                KvMeshNodeHandle edge[2];
                ok = lt.SwapEdge(&mesh, fresh, old, edge, e, ring[rnd.Next() % 4], 1e-9, KVMESH_ZERO, 0, nullptr);
            }
        }
        ok ? ++done : ++refused;
        if (check && !ok) {
            ++checked;
            EXPECT_EQ(TetKeySet(mesh), before);
            if (checked <= 3) {
                EXPECT_THAT(kvtest::CheckMeshInvariants(mesh), testing::IsEmpty());
            }
        }
        mesh.DeleteFrozenElem3dAllIfAbovePercent(3);
    }
    mesh.DeleteFrozenElem3dAll();
    EXPECT_GT(done, 1000);
    EXPECT_GT(refused, 100);
    EXPECT_GT(checked, 5);
    // The tolerance is relative to the starting volume, since flips retile the same region and may
    // differ just by rounding.
    EXPECT_NEAR(TotalVolume(mesh, &smallest), volume, 1e-9 * volume);
    EXPECT_GT(smallest, 0.0);
    EXPECT_THAT(kvtest::CheckMeshInvariants(mesh), testing::IsEmpty());
}

}  // namespace

#include <vector>

#include <gtest/gtest.h>

#include "meshopt/mesh_quality.h"
#include "meshopt/smoother.h"
#include "tests/hexmesh/mesh_invariants.h"
#include "tests/meshopt/smoothing_fixtures.h"

namespace {

using kvtest::BitsOf;

// ---- Laplacian smoothing --------------------------------------------------

TEST(LaplacianSmoothing, MovesOnlyFreeNodesAndCheckKeepsQuality) {
    for (int check : {0, 1}) {
        KvHexDominantMesh m;
        const auto node = kvtest::AddTetBlock(m, 3);
        kvtest::PerturbInteriorNodes(m, 3, 0.25, 11);
        // A fixed interior node stays too.
        const KvMeshNodeHandle fixedNode = node[1 + 4 * (1 + 4 * 2)];
        m.GetNode(fixedNode)->state |= KVMESH_NODE_CONST_VERTEX;
        auto pinned = kvtest::PinnedPositions(m);
        pinned[fixedNode] = BitsOf(m.GetNodePosition(fixedNode));
        const auto before = kvtest::AllPositionBits(m);
        KvMeshSmoother smoother;
        EXPECT_EQ(smoother.LaplacianSmoothingAll(&m, check), 1);
        EXPECT_EQ(kvtest::CountMoved(m, pinned), 0);
        EXPECT_NE(kvtest::AllPositionBits(m), before);
        EXPECT_GT(kvtest::MinTetVolume(m), 0.0);
    }
}

TEST(LaplacianSmoothing, CheckRefusesAMoveOutOfADentedStar) {
    // The top node sits low and the ring nodes high: the centroid of the
    // neighbours lies above the top faces of the star.
    for (int check : {0, 1}) {
        KvHexDominantMesh m;
        const kvtest::Star s = kvtest::AddOctahedronStar(m, 1.0);
        for (int k = 0; k < 4; ++k) {
            KvVec3 p = m.GetNodePosition(s.outer[k]);
            p.z = 0.5;
            m.SetNodePosition(s.outer[k], p);
        }
        m.SetNodePosition(s.outer[4], KvVec3(0, 0, 0.1));
        ASSERT_GT(kvtest::MinTetVolume(m), 0.0);
        // The centre is the only node that is not on the boundary.
        KvMeshSmoother smoother;
        smoother.LaplacianSmoothingAll(&m, check);
        if (check)
            EXPECT_EQ(BitsOf(m.GetNodePosition(s.centre)), BitsOf(KvVec3(0, 0, 0)));
        else
            EXPECT_LT(kvtest::MinTetVolume(m), 0.0);
    }
}

}  // namespace

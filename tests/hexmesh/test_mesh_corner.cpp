/*
 * Checks what a KvHexDominantMesh answers about the surroundings of one node: the oriented corner
 * an element has there, the triangles that guard it, how far the node may move, and whether it
 * lies on a ridge, a flat or a corner of the boundary. A last test asks which tets count as
 * exposed slivers. Every test builds its own mesh from the fixtures, so none depends on another,
 * and the expected numbers follow from the geometry of a cube, a block or a few explicit points.
 * Node handles are kept in the order their positions were added, and that order is how a test
 * names a corner.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "foundation/key_store.h"
#include "tests/hexmesh/mesh_fixtures.h"

namespace {

using kvtest::AddNodes;
using kvtest::CapturedOutput;

// Turns degrees into radians for the angle arguments: 30 * kDeg is about 0.5236.
constexpr double kDeg = M_PI / 180.0;

// ---- Convex corners and guard triangles ---------------------------------------------

TEST(MeshCorner, ConvexCornersAndGuardTrianglesFaceTheirCorner) {
    for (const kvtest::TypeCase& c : kvtest::PositiveElements()) {
        // The seven-node type has no answer from either query, so it is checked by itself after
        // the loop.
        if (c.type == KVMESH_HEX7) continue;
        SCOPED_TRACE(c.type);
        KvHexDominantMesh m;
        auto n = AddNodes(m, c.corner);
        const KvMeshElem3dHandle h = m.AddElem3d(c.type, n.data());
        for (size_t corner = 0; corner < n.size(); ++corner) {
            const KvVec3 pc = m.GetNodePosition(n[corner]);
            // Four edges meet at a pyramid's apex, so three neighbours cannot describe it. The
            // corner query must return 0 and print there, and return 1 at the other corners.
            const bool apex = c.type == KVMESH_PYRAMID && corner == 4;
            KvMeshNodeHandle t[3];
            const std::string out = CapturedOutput([&] { EXPECT_EQ(m.GetOrientedConvexCornerAtNode(t, h, n[corner]), apex ? 0 : 1); });
            if (apex) {
                EXPECT_EQ(out, "KvHexDominantMesh::GetConvexCorner()\n  Not available for peak node of pyramid.\n");
            } else {
                // The neighbours must come in the order that makes this triple product negative.
                // With unit edges x, y, z leaving a cube corner, the order x, z, y gives (x cross
                // z) dot y = -1 and passes, while x, y, z gives +1 and fails. Negative here is the
                // same as the triangle's normal pointing at the corner.
                const KvVec3 a = m.GetNodePosition(t[0]) - pc, b = m.GetNodePosition(t[1]) - pc,
                             d = m.GetNodePosition(t[2]) - pc;
                EXPECT_LT(a.Cross(b).Dot(d), 0) << "corner " << corner;
            }
            int nTri = 0;
            KvMeshNodeHandle tri[4][3];
            ASSERT_EQ(m.GetCornerGuardTriangle(nTri, tri, h, n[corner]), 1);
            // A tet corner is guarded by its opposite face alone. A pyramid gives 3 at a base
            // corner and 4 at the apex, and the remaining types give 4.
            const int want = c.type == KVMESH_TET ? 1 : (c.type == KVMESH_PYRAMID ? (apex ? 4 : 3) : 4);
            EXPECT_EQ(nTri, want);
            for (int k = 0; k < nTri; ++k) {
                const KvVec3 p0 = m.GetNodePosition(tri[k][0]);
                // The normal follows the node order of the triangle, so swapping two nodes would
                // turn it away from the corner and fail the test below.
                const KvVec3 normal = (m.GetNodePosition(tri[k][1]) - p0).Cross(m.GetNodePosition(tri[k][2]) - p0);
                EXPECT_GT(normal.Dot(pc - p0), 0) << "corner " << corner << " triangle " << k;
                // The first guard triangle is the oriented corner itself, same nodes in the same
                // order. At the apex t was not filled, so there is nothing to compare.
                if (k == 0 && !apex) {
                    EXPECT_TRUE(std::equal(t, t + 3, tri[0]));
                }
            }
        }
    }
    KvHexDominantMesh m;
    auto s = AddNodes(m, kvtest::PositiveElements()[4].corner);
    const KvMeshElem3dHandle seven = m.AddElem3d(KVMESH_HEX7, s.data());
    KvMeshNodeHandle t[3];
    EXPECT_EQ(CapturedOutput([&] { EXPECT_EQ(m.GetOrientedConvexCornerAtNode(t, seven, s[0]), 0); }),
              "KvHexDominantMesh::GetOrientedConvexCorner()\n  The node is not included in the el3d, or unknown error.\n");
    // Starts at 5 so that the 0 expected below has to be written by the refusing call.
    int nTri = 5;
    KvMeshNodeHandle tri[4][3];
    EXPECT_EQ(m.GetCornerGuardTriangle(nTri, tri, seven, s[0]), 0);
    EXPECT_EQ(nTri, 0);
}

// ---- Movement ------------------------------------------------------------------------------

TEST(MeshCorner, MovableDistanceAndMovementLimitFromACubeCorner) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, kvtest::UnitCubeCorners());
    const KvMeshElem3dHandle hex = m.AddElem3d(KVMESH_HEX, n.data());
    const KvVec3 inward = KvVec3(1, 1, 1) / std::sqrt(3.0);
    // The three neighbours of the origin corner span the plane x + y + z = 1. The diagonal meets
    // it at (1/3, 1/3, 1/3), which is 1 / sqrt(3), about 0.577, away.
    EXPECT_NEAR(m.GetMovableDistanceOfNode(n[0], inward), 1 / std::sqrt(3.0), 1e-12);
    EXPECT_EQ(m.GetMovableDistanceOfNode(n[0], -inward), 0.0);

    KvMeshElem3dHandle limiter;
    // Starts at -1, a value neither outcome below uses, so a call that left the flag alone would
    // show.
    int flag = -1;
    KvVec3 point;
    m.FindNodeMovementLimit(limiter, flag, point, n[0], inward, 0.0, nullptr);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(limiter, hex);
    EXPECT_NEAR(point.x, 1 / 3.0, 1e-12);
    EXPECT_NEAR((point - KvVec3()).Length(), 1 / std::sqrt(3.0), 1e-12);
    m.FindNodeMovementLimit(limiter, flag, point, n[0], inward, 0.1, nullptr);
    EXPECT_NEAR(point.Length(), 1 / std::sqrt(3.0) - 0.1, 1e-12);  // stops short by the offset

    // Outward no element limits the node: the flag is 1, the limiter is null and the point is the
    // node's own position.
    m.FindNodeMovementLimit(limiter, flag, point, n[0], -inward, 0.0, nullptr);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(point, KvVec3());
    EXPECT_TRUE(limiter.IsNull());
    // Elements whose search keys are in the store are passed over. With the only hex skipped,
    // nothing limits even the inward move.
    KvKeyStore skip;
    skip.AddKey(m.GetElem3dSearchKey(hex));
    m.FindNodeMovementLimit(limiter, flag, point, n[0], inward, 0.0, &skip);
    EXPECT_EQ(flag, 1);
}

TEST(MeshCorner, APyramidApexCannotMove) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, kvtest::PositiveElements()[1].corner);
    m.AddElem3d(KVMESH_PYRAMID, n.data());
    // Starts at 1 so that the 0 must come from the query; the base corner afterwards shows that
    // the same pyramid still lets other nodes move.
    double d = 1;
    CapturedOutput([&] { d = m.GetMovableDistanceOfNode(n[4], KvVec3(0, 0, -1)); });
    EXPECT_EQ(d, 0.0);
    EXPECT_GT(m.GetMovableDistanceOfNode(n[0], KvVec3(1, 1, 1) / std::sqrt(3.0)), 0.0);
}

// ---- Ridges and node classes ------------------------------------------------------------

TEST(MeshCorner, RidgesRunAlongBoxEdgesNotThroughCorners) {
    KvHexDominantMesh m;
    auto n = kvtest::AddHexBlock(m, 2);
    const KvMeshNodeHandle onEdge = kvtest::GridNode(n, 2, 1, 0, 2);
    KvMeshEdgeHandle edge[2];
    KvVec3 dir[2];
    // The two box sides meeting at this node fold by 90 degrees, well over the 30 asked for, so
    // its two edges along x are the ridge.
    ASSERT_EQ(m.GetRidgeDirectionAtNode(edge, dir, onEdge, 30 * kDeg), 1);
    EXPECT_THAT(std::vector<KvMeshEdgeHandle>(edge, edge + 2),
                testing::UnorderedElementsAre(m.FindEdge(onEdge, kvtest::GridNode(n, 2, 0, 0, 2)), m.FindEdge(onEdge, kvtest::GridNode(n, 2, 2, 0, 2))));
    // Which of the two edges comes first is left open, so only the axis and the opposite sense of
    // the directions are checked.
    EXPECT_NEAR(std::abs(dir[0].x), 1.0, 1e-12);
    EXPECT_NEAR(dir[0].Dot(dir[1]), -1.0, 1e-12);
    // A single ridge line needs two ridge edges at the node. Three meet at a box corner, and none
    // at the centre of a side or of the block.
    EXPECT_EQ(m.GetRidgeDirectionAtNode(edge, dir, kvtest::GridNode(n, 2, 0, 0, 2), 30 * kDeg), 0);  // corner
    EXPECT_EQ(m.GetRidgeDirectionAtNode(edge, dir, kvtest::GridNode(n, 2, 1, 1, 2), 30 * kDeg), 0);  // flat
    EXPECT_EQ(m.GetRidgeDirectionAtNode(edge, dir, kvtest::GridNode(n, 2, 1, 1, 1), 30 * kDeg), 0);  // inside
}

TEST(MeshCorner, ClassifyingBoundaryNodes) {
    KvHexDominantMesh m;
    auto n = kvtest::AddTetBlock(m, 2);
    struct Case {
        const char* name;
        KvMeshNodeHandle node;
        // The kinds are 0 interior, 1 corner, 2 ridge and 3 flat. Among these cases only the
        // corner makes the call return 0.
        int kind, result;
    };
    const Case cases[] = {
        {"interior", kvtest::GridNode(n, 2, 1, 1, 1), 0, 1},
        {"flat", kvtest::GridNode(n, 2, 1, 1, 2), 3, 1},
        {"box edge", kvtest::GridNode(n, 2, 1, 0, 2), 2, 1},
        {"box corner", kvtest::GridNode(n, 2, 0, 0, 2), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvMeshBoundaryNodeClass cls;
        EXPECT_EQ(m.ClassifyBoundaryNode(cls, c.node, 45 * kDeg, 10 * kDeg, 10.0, 0.0), c.result);
        EXPECT_EQ(cls.kind, c.kind);
        // The ridge edges are compared only for kind 2, the one kind here for which the test
        // expects them.
        if (c.kind == 2) {
            EXPECT_THAT(std::vector<KvMeshEdgeHandle>(cls.ridgeEdge, cls.ridgeEdge + 2),
                        testing::UnorderedElementsAre(m.FindEdge(c.node, kvtest::GridNode(n, 2, 0, 0, 2)),
                                                      m.FindEdge(c.node, kvtest::GridNode(n, 2, 2, 0, 2))));
        }
    }
    // A flat node on a chain of two const edges: a ridge when the const
    // edges count as folded by at least the smooth angle.
    const KvMeshNodeHandle flat = kvtest::GridNode(n, 2, 1, 1, 2);
    const KvMeshEdgeHandle a = m.FindEdge(flat, kvtest::GridNode(n, 2, 0, 1, 2)), b = m.FindEdge(flat, kvtest::GridNode(n, 2, 2, 1, 2));
    m.SetEdgeConstEdgeId(a, 0);
    m.SetEdgeConstEdgeId(b, 0);
    KvMeshBoundaryNodeClass cls;
    // 20 degrees is above the smooth angle of 10, so the const edges make a ridge of a node that
    // is geometrically flat. The 5 degrees of the later call stay below 10 and the node is flat
    // again.
    EXPECT_EQ(m.ClassifyBoundaryNode(cls, flat, 45 * kDeg, 10 * kDeg, 10.0, 20 * kDeg), 1);
    EXPECT_EQ(cls.kind, 2);
    EXPECT_THAT(std::vector<KvMeshEdgeHandle>(cls.ridgeEdge, cls.ridgeEdge + 2), testing::UnorderedElementsAre(a, b));
    EXPECT_EQ(m.ClassifyBoundaryNode(cls, flat, 45 * kDeg, 10 * kDeg, 10.0, 5 * kDeg), 1);
    EXPECT_EQ(cls.kind, 3);
}

TEST(MeshCorner, FlatBoundaryAtANode) {
    KvHexDominantMesh m;
    auto n = kvtest::AddTetBlock(m, 2);
    KvVec3 normal;
    EXPECT_EQ(m.GetFlatBoundaryNodeNormal(normal, kvtest::GridNode(n, 2, 1, 1, 2), 5 * kDeg), 1);
    EXPECT_NEAR(normal.z, 1.0, 1e-12);
    // Sides at 90 degrees have no common normal within 30 degrees, and the centre node of the next
    // check has no boundary faces at all.
    EXPECT_EQ(m.GetFlatBoundaryNodeNormal(normal, kvtest::GridNode(n, 2, 1, 0, 2), 30 * kDeg), 0);
    EXPECT_EQ(m.GetFlatBoundaryNodeNormal(normal, kvtest::GridNode(n, 2, 1, 1, 1), 30 * kDeg), 0);
}

// ---- Exposed slivers ------------------------------------------------------------------------

TEST(MeshCorner, ExposedSlivers) {
    KvHexDominantMesh m;
    // A square lifted along its diagonal 0-2: the two faces on that diagonal
    // are on top and exposed, the two below are shared with supporting tets.
    auto p = AddNodes(m, {{0, 0, 0.05}, {1, 0, 0}, {1, 1, 0.05}, {0, 1, 0}, {0.3, 0.3, -1}, {0.7, 0.7, -1}});
    const KvMeshElem3dHandle sliver = kvtest::AddPositiveTet(m, p[0], p[1], p[2], p[3]);
    kvtest::AddPositiveTet(m, p[0], p[1], p[3], p[4]);
    kvtest::AddPositiveTet(m, p[1], p[2], p[3], p[5]);
    // The two upper faces have normals (0.05, -0.05, 1) and (-0.05, 0.05, 1). Their cosine is
    // 0.995 / 1.005, about 0.990, while faces at a right angle give 0.
    EXPECT_EQ(m.IsExposedSliverTet(sliver, 0.9, 0), 1);
    EXPECT_EQ(m.IsExposedSliverTet(sliver, 0.9, 1), 0);  // its exposed faces have no face group
    for (int i = 0; i < 4; ++i) {
        KvMeshElem2d* f = m.GetElem2d(m.GetElem3d(sliver)->face[i]);
        // A face with one volume user is exposed. Both such faces get the same group, after which
        // the stricter form of the query accepts the tet too.
        if (f->elem3dList.GetN() == 1) f->faceGroupId = 6;
    }
    EXPECT_EQ(m.IsExposedSliverTet(sliver, 0.9, 1), 1);

    KvHexDominantMesh block;
    kvtest::AddTetBlock(block, 2);
    int checked = 0;
    for (auto h = block.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = block.FindNextElem3d(h)) {
        int exposed = 0;
        for (int i = 0; i < 4; ++i) exposed += block.GetElem2d(block.GetElem3d(h)->face[i])->elem3dList.GetN() == 1;
        // Tets with three or more exposed faces are left out, as the expectation covers only one
        // or two.
        if (exposed > 2) continue;
        EXPECT_EQ(block.IsExposedSliverTet(h, 0.9, 0), 0);  // one exposed face, or two at a right angle
        ++checked;
    }
    // Without this the loop could skip every tet and still pass.
    EXPECT_GT(checked, 0);
    auto h = AddNodes(m, kvtest::UnitCubeCorners());
    EXPECT_EQ(m.IsExposedSliverTet(m.AddElem3d(KVMESH_HEX, h.data()), 0.9, 0), 0);
}

}  // namespace

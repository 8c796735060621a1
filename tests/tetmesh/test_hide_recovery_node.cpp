/*
 * Checks that a node which boundary recovery created on a quad's diagonal or on a const edge can
 * be pushed into the interior, so that the boundary shows its original triangles again.
 * BuildRecoveredCube supplies a meshed cube whose bottom quad q may be split at its centre node c.
 * The tests go through the quad pass, the const-edge pass and the lower-level
 * GetCoverConfiguration and CoverNode. Results are judged by return values, console text, boundary
 * faces, face groups and mesh invariants.
 */
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/shell.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"
#include "tetmesh/delaunay_tet.h"
#include "tests/tetmesh/recovered_cube.h"

namespace {

using kvtest::BuildRecoveredCube;
using kvtest::RecoveredCube;
using kvtest::Triangle;

TEST(HideNodeCreatedOnQuad, QuadSplitAtItsCentreShowsWholeAgain) {
    // Hiding changes the mesh, so each thread count gets a fresh fixture and must reach the same
    // outcome.
    for (int nThread : {1, 8}) {
        RecoveredCube f;
        BuildRecoveredCube(f, true);
        ASSERT_EQ(KvDelaunayTet::FindApexNodeOfQuad(&f.tet, f.q), f.c);
        int result = -1;
        const std::string out =
            kvtest::CapturedOutput([&] { result = KvDelaunayTet::HideNodeCreatedOnQuad(&f.tet, &f.shell, nThread); });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(out,
                  "KvDelaunayTet::HideNodeCreatedOnQuad 3347\nKvDelaunayTet::HideNodeCreatedOnQuad 3377\n"
                  "1 nodes created on diagonal of a quad have been covered.\n");
        // The quad is its two triangles along q0-q2 again, both on the
        // boundary and in the quad's face group; the node is inside.
        for (const auto& t : {Triangle(f.m, f.q[0], f.q[1], f.q[2]), Triangle(f.m, f.q[0], f.q[2], f.q[3])}) {
            ASSERT_FALSE(t.IsNull());
            EXPECT_EQ(f.m.IsBoundaryElem2d(t), 1);
            EXPECT_EQ(f.m.GetElem2d(t)->faceGroupId, 5);
        }
        EXPECT_EQ(f.m.IsBoundaryNode(f.c), 0);
        for (int i = 0; i < 4; ++i) {
            // The four triangles between the quad's sides and c stay in the mesh, but as interior
            // faces, so they must have lost the quad's face group.
            const KvMeshElem2dHandle fan = Triangle(f.m, f.q[i], f.q[(i + 1) % 4], f.c);
            ASSERT_FALSE(fan.IsNull());
            EXPECT_EQ(f.m.GetElem2d(fan)->faceGroupId, -1);
        }
        // The quad lies in the plane z = 0, so a positive height shows that c was moved off it
        // into the cube.
        EXPECT_GT(f.m.GetNodePosition(f.c).z, 0.0);
        EXPECT_TRUE(kvtest::CheckMeshInvariants(f.m).empty());
    }
}

TEST(HideNodeCreatedOnQuad, NothingToHide) {
    struct Case {
        const char* name;
        bool apex;
        bool quadInShell;
    };
    // Both conditions for hiding are broken in turn: first c splits the quad but the shell has no
    // such quad, then the shell has the quad but no node splits it. The element count must stay as
    // it was.
    for (const Case& c : {Case{"no quad in the boundary shell", true, false},
                          Case{"both triangles of the quad already in the mesh", false, true}}) {
        RecoveredCube f;
        BuildRecoveredCube(f, c.apex, c.quadInShell);
        const int elements = f.m.GetNumElem3d();
        int result = -1;
        const std::string out =
            kvtest::CapturedOutput([&] { result = KvDelaunayTet::HideNodeCreatedOnQuad(&f.tet, &f.shell, 2); });
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_EQ(out,
                  "KvDelaunayTet::HideNodeCreatedOnQuad 3347\nKvDelaunayTet::HideNodeCreatedOnQuad 3377\n"
                  "0 nodes created on diagonal of a quad have been covered.\n")
            << c.name;
        EXPECT_EQ(f.m.GetNumElem3d(), elements) << c.name;
    }
}

TEST(CoverNode, OnlyANodeWithFourBoundaryTrianglesCanBeHidden) {
    RecoveredCube f;
    BuildRecoveredCube(f, true);
    KvDelaunayTetCoverConfig cfg;
    // A cube corner has triangles on three sides, not a fan of four.
    EXPECT_EQ(KvDelaunayTet::GetCoverConfiguration(&f.tet, cfg, f.q[1], f.q[3], f.q[0]), 0);
    ASSERT_EQ(KvDelaunayTet::GetCoverConfiguration(&f.tet, cfg, f.q[0], f.q[2], f.c), 1);
    EXPECT_EQ(cfg.node, f.c);
    EXPECT_TRUE(cfg.savedPosition == KvVec3(0.5, 0.5, 0));
    // Half of the way up to the interior node.
    EXPECT_NEAR(cfg.displacement.z, 0.25, 1e-12);
    // Both triangles that will replace the fan are to take face group 5, the group of the quad.
    EXPECT_EQ(cfg.newTriangleFaceGroup[0], 5);
    EXPECT_EQ(cfg.newTriangleFaceGroup[1], 5);
    // A corner c is not on the segment: refused and nothing changed.
    const int elements = f.m.GetNumElem3d();
    // top[0] is a cube corner away from the diagonal q0-q2, so it does not qualify as a node to
    // hide there.
    EXPECT_EQ(KvDelaunayTet::CoverNode(&f.tet, f.q[0], f.q[2], f.top[0], nullptr), 0);
    EXPECT_EQ(f.m.GetNumElem3d(), elements);
}

TEST(CoverNodeCreatedOnConstEdge, SingleCreatedNodeIsHiddenAndForgotten) {
    RecoveredCube f;
    BuildRecoveredCube(f, true, false);
    // The diagonal q0-q2 as a const-edge segment with c created on it.
    KvDelaunayTetConstEdgeItem* item = f.tet.constEdgeList.Create();
    item->payload.constEdgeId = 3;
    item->payload.nodeKey[0] = static_cast<int32_t>(f.m.GetNode(f.q[0])->searchKey);
    item->payload.nodeKey[1] = static_cast<int32_t>(f.m.GetNode(f.q[2])->searchKey);
    // A record with exactly one created node is what this pass can hide. The keys tie the record
    // to the mesh nodes, so they are read from the nodes themselves.
    item->payload.newNodeKey.Append(static_cast<int32_t>(f.m.GetNode(f.c)->searchKey));
    // A second record on the same ends without a created node has to be passed over, which keeps
    // the count at 1.
    KvDelaunayTetConstEdgeItem* empty = f.tet.constEdgeList.Create();
    empty->payload.nodeKey[0] = item->payload.nodeKey[0];
    empty->payload.nodeKey[1] = item->payload.nodeKey[1];
    int result = -1;
    const std::string out = kvtest::CapturedOutput([&] { result = KvDelaunayTet::CoverNodeCreatedOnConstEdge(&f.tet); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "1 nodes created on const-edge have been covered.\n");
    // The hidden node must also leave the record, or the record would still describe the edge as
    // cut at c.
    EXPECT_EQ(item->payload.newNodeKey.GetN(), 0);
    EXPECT_FALSE(Triangle(f.m, f.q[0], f.q[1], f.q[2]).IsNull());
    EXPECT_TRUE(kvtest::CheckMeshInvariants(f.m).empty());
}

}  // namespace

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/shell.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"
#include "tetmesh/delaunay_tet.h"

namespace {

// The unit cube as the state after boundary recovery split its bottom quad
// along the diagonal q0-q2 at its centre c: the bottom is a fan of four
// triangles around c (face group 5), the other sides are split into two
// triangles each (face group 6), and every boundary triangle is joined to
// an interior node M by one tet. The boundary shell holds the bottom quad as
// it was before recovery (or, with split, its two triangles).
struct RecoveredCube {
    KvHexDominantMesh m;
    KvDelaunayTet tet;
    KvShell shell;
    KvMeshNodeHandle q[4], top[4], c, centre;
};

KvShellVertexHandle ShellVertex(RecoveredCube& f, KvMeshNodeHandle n) {
    const KvShellVertexHandle v = f.shell.AddVertex(f.m.GetNodePosition(n));
    v->payload.attribute[0] = static_cast<int32_t>(f.m.GetNode(n)->searchKey);
    return v;
}

void BuildRecoveredCube(RecoveredCube& f, bool withApex, bool quadInShell = true) {
    const KvVec3 base[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (int i = 0; i < 4; ++i) {
        f.q[i] = f.m.AddNode(base[i]);
        f.top[i] = f.m.AddNode(base[i] + KvVec3(0, 0, 1));
    }
    f.centre = f.m.AddNode(KvVec3(0.5, 0.5, 0.5));
    std::vector<std::array<KvMeshNodeHandle, 3>> bottom, sides;
    if (withApex) {
        f.c = f.m.AddNode(KvVec3(0.5, 0.5, 0));
        for (int i = 0; i < 4; ++i) bottom.push_back({f.q[i], f.q[(i + 1) % 4], f.c});
    } else {
        bottom.push_back({f.q[0], f.q[1], f.q[2]});
        bottom.push_back({f.q[0], f.q[2], f.q[3]});
    }
    sides.push_back({f.top[0], f.top[1], f.top[2]});
    sides.push_back({f.top[0], f.top[2], f.top[3]});
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        sides.push_back({f.q[i], f.q[j], f.top[j]});
        sides.push_back({f.q[i], f.top[j], f.top[i]});
    }
    for (const auto& t : bottom) kvtest::AddPositiveTet(f.m, t[0], t[1], t[2], f.centre);
    for (const auto& t : sides) kvtest::AddPositiveTet(f.m, t[0], t[1], t[2], f.centre);
    for (KvMeshElem2dHandle h = f.m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = f.m.FindNextElem2d(h)) {
        if (f.m.GetElem2d(h)->elem3dList.GetN() != 1) continue;
        KvMeshNodeHandle n[3];
        f.m.GetElem2d(h)->GetNodeList(n);
        const bool low = f.m.GetNodePosition(n[0]).z == 0 && f.m.GetNodePosition(n[1]).z == 0 &&
                         f.m.GetNodePosition(n[2]).z == 0;
        f.m.SetElem2dFaceGroupId(h, low ? 5 : 6);
    }
    f.tet.SetMesh(&f.m);
    KvShellVertexHandle v[4];
    for (int i = 0; i < 4; ++i) v[i] = ShellVertex(f, f.q[i]);
    if (quadInShell) {
        f.shell.AddPolygon(4, v)->payload.attribute[1] = 5;
    } else {
        const KvShellVertexHandle t0[3] = {v[0], v[1], v[2]}, t1[3] = {v[0], v[2], v[3]};
        f.shell.AddPolygon(3, t0);
        f.shell.AddPolygon(3, t1);
    }
}

KvMeshElem2dHandle Triangle(const KvHexDominantMesh& m, KvMeshNodeHandle a, KvMeshNodeHandle b, KvMeshNodeHandle c) {
    const KvMeshNodeHandle t[3] = {a, b, c};
    return m.FindElem2dFromNodeList(KVMESH_TRI, t);
}

TEST(HideNodeCreatedOnQuad, QuadSplitAtItsCentreShowsWholeAgain) {
    for (int nThread : {1, 4}) {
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
            const KvMeshElem2dHandle fan = Triangle(f.m, f.q[i], f.q[(i + 1) % 4], f.c);
            ASSERT_FALSE(fan.IsNull());
            EXPECT_EQ(f.m.GetElem2d(fan)->faceGroupId, -1);
        }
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
    EXPECT_EQ(cfg.newTriangleFaceGroup[0], 5);
    EXPECT_EQ(cfg.newTriangleFaceGroup[1], 5);
    // A corner c is not on the segment: refused and nothing changed.
    const int elements = f.m.GetNumElem3d();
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
    item->payload.newNodeKey.Append(static_cast<int32_t>(f.m.GetNode(f.c)->searchKey));
    KvDelaunayTetConstEdgeItem* empty = f.tet.constEdgeList.Create();
    empty->payload.nodeKey[0] = item->payload.nodeKey[0];
    empty->payload.nodeKey[1] = item->payload.nodeKey[1];
    int result = -1;
    const std::string out = kvtest::CapturedOutput([&] { result = KvDelaunayTet::CoverNodeCreatedOnConstEdge(&f.tet); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "1 nodes created on const-edge have been covered.\n");
    EXPECT_EQ(item->payload.newNodeKey.GetN(), 0);
    EXPECT_FALSE(Triangle(f.m, f.q[0], f.q[1], f.q[2]).IsNull());
    EXPECT_TRUE(kvtest::CheckMeshInvariants(f.m).empty());
}

}  // namespace

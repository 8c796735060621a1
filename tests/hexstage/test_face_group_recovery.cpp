/*
 * Tests how boundary faces are sorted into face groups again, with chosen edges acting as fences
 * between regions. Most tests build a tet block, give its faces group ids, call
 * KvHdomBatchRecoverFaceGroup with or without a fence and compare the ids found afterwards. One
 * test checks that KvHdomBatchClearTemporaryConstEdge removes a labelled const edge unless it
 * separates two different groups. The last one goes through the whole stage, where the fences come
 * from const edge ids stored on the mesh instead of an edge list.
 */
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hexmesh/hex_dominant_mesh.h"
#include "hexstage/improvement_steps.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexstage/stage_fixtures.h"

namespace {

// A 2x2x2 block of tets: 48 boundary triangles of area 0.5.
struct Block {
    // The mesh is filled by the constructor and changed in place by the tests. Boundary, CubeEdges
    // and Groups read it anew at each call, so their results reflect the ids of that moment.
    KvHexDominantMesh m;
    std::vector<KvMeshNodeHandle> node;
    Block() { node = kvtest::AddTetBlock(m, 2); }

    std::vector<KvMeshElem2dHandle> Boundary() const {
        std::vector<KvMeshElem2dHandle> out;
        // The walk starts from a null handle and ends when the mesh returns one. The tests index
        // the resulting list, so its order decides which faces receive which group.
        for (KvMeshElem2dHandle f = m.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = m.FindNextElem2d(f))
            if (m.IsBoundaryElem2d(f)) out.push_back(f);
        return out;
    }
    // Which side of the cube a boundary face lies on: 0..5 for x=0, x=2,
    // y=0, y=2, z=0, z=2.
    int Side(KvMeshElem2dHandle f) const {
        // The centre of a triangle on one side lies strictly inside that side, so just one
        // coordinate is at 0 or 2. A centre of (2, 0.3, 0.7) gives side 1. The result is -1 for a
        // face that lies on no side.
        const KvVec3 c = m.GetElem2dCenter(f);
        const double v[3] = {c.x, c.y, c.z};
        for (int a = 0; a < 3; ++a) {
            if (v[a] < 1e-9) return 2 * a;
            if (v[a] > 2 - 1e-9) return 2 * a + 1;
        }
        return -1;
    }
    // The twelve cube edges, split into unit edges.
    std::vector<KvMeshEdgeHandle> CubeEdges() const {
        std::vector<KvMeshEdgeHandle> out;
        for (KvMeshEdgeHandle e = m.FindNextEdge(KvMeshEdgeHandle()); !e.IsNull(); e = m.FindNextEdge(e)) {
            const KvVec3 c = m.GetEdgeCenter(e);
            int onFace = 0;
            // Counts the side planes the edge centre lies on. An edge centred at (0.5, 0, 0) lies
            // on y=0 and z=0 and counts 2, so it belongs to a cube edge. A diagonal centred at
            // (0.5, 0.5, 0) counts 1 and is left out.
            for (double v : {c.x, c.y, c.z}) onFace += v < 1e-9 || v > 2 - 1e-9;
            if (onFace >= 2) out.push_back(e);
        }
        return out;
    }
    std::set<int32_t> Groups(const std::vector<KvMeshElem2dHandle>& faces) const {
        std::set<int32_t> g;
        for (KvMeshElem2dHandle f : faces) g.insert(m.GetElem2dFaceGroupId(f));
        return g;
    }
};

TEST(FaceGroupRecovery, RegionTakesTheGroupOfLargestArea) {
    Block b;
    const auto faces = b.Boundary();
    ASSERT_EQ(faces.size(), 48u);
    for (size_t i = 0; i < 4; ++i) b.m.SetElem2dFaceGroupId(faces[i], 3);    // 2.0 units
    for (size_t i = 4; i < 14; ++i) b.m.SetElem2dFaceGroupId(faces[i], 5);   // 5.0 units
    // The 34 faces not assigned above cover 17.0 units, more than group 5, yet the region takes 5:
    // area without a group does not compete. With no fence the whole surface is one region.
    b.m.CreateFaceGroup(3);
    b.m.CreateFaceGroup(5);
    kvtest::CapturedOutput([&] { EXPECT_EQ(KvHdomBatchRecoverFaceGroup(&b.m, 0, nullptr), 1); });
    EXPECT_EQ(b.Groups(faces), std::set<int32_t>{5});
}

TEST(FaceGroupRecovery, RegionWithoutGroupGetsOneNewGroup) {
    Block b;
    const int32_t before = b.m.GetNumFaceGroup();
    kvtest::CapturedOutput([&] { KvHdomBatchRecoverFaceGroup(&b.m, 0, nullptr); });
    const std::set<int32_t> g = b.Groups(b.Boundary());
    ASSERT_EQ(g.size(), 1u);
    EXPECT_GE(*g.begin(), 0);
    // The region's 48 faces must share a single new group, so the count rises by exactly one.
    EXPECT_EQ(b.m.GetNumFaceGroup(), before + 1);
    KvString name;
    EXPECT_STREQ(b.m.GetFaceGroupName(name, b.m.FindFaceGroup(*g.begin())), "");
}

TEST(FaceGroupRecovery, GroupRunningOverAFenceIsSplitAndSeparateOnesStay) {
    Block b;
    const auto faces = b.Boundary();
    // Top and bottom in group 5 (they do not touch), the four sides in 7.
    for (KvMeshElem2dHandle f : faces) b.m.SetElem2dFaceGroupId(f, b.Side(f) >= 4 ? 5 : 7);
    b.m.CreateFaceGroup(5);
    b.m.CreateFaceGroup(7);
    const auto fence = b.CubeEdges();
    kvtest::CapturedOutput(
        [&] { KvHdomBatchRecoverFaceGroup(&b.m, static_cast<int>(fence.size()), fence.data()); });
    // Collecting ids per side shows both kinds of error: a side with two ids was split inside, and
    // a repeated id across the four sides means the fence did not separate them.
    std::map<int, std::set<int32_t>> bySide;
    for (KvMeshElem2dHandle f : faces) bySide[b.Side(f)].insert(b.m.GetElem2dFaceGroupId(f));
    EXPECT_EQ(bySide[4], std::set<int32_t>{5});
    EXPECT_EQ(bySide[5], std::set<int32_t>{5});
    // The side region found first keeps 7; each other side gets its own.
    std::set<int32_t> sideGroups;
    for (int s = 0; s < 4; ++s) {
        ASSERT_EQ(bySide[s].size(), 1u) << s;
        sideGroups.insert(*bySide[s].begin());
    }
    // Four different ids with 7 among them mean that one side kept the old group and three
    // received others. Which side keeps it is left open, because that depends on the search order.
    EXPECT_EQ(sideGroups.size(), 4u);
    EXPECT_EQ(sideGroups.count(7), 1u);
}

TEST(FaceGroupRecovery, FreeFacesNeverJoinBoundaryRegions) {
    Block b;
    // A loose triangle on a bottom edge of the block.
    const KvMeshNodeHandle far = b.m.AddNode(KvVec3(0.5, -1, 0));
    // The triangle shares the edge node[0]-node[1] with the block and no fence is passed, so only
    // the difference between free and boundary faces can keep the two regions apart.
    const KvMeshNodeHandle t[3] = {b.node[0], b.node[1], far};
    const KvMeshElem2dHandle loose = b.m.AddElem2d(KVMESH_TRI, t);
    ASSERT_FALSE(loose.IsNull());
    kvtest::CapturedOutput([&] { KvHdomBatchRecoverFaceGroup(&b.m, 0, nullptr); });
    const std::set<int32_t> g = b.Groups(b.Boundary());
    ASSERT_EQ(g.size(), 1u);
    EXPECT_GE(b.m.GetElem2dFaceGroupId(loose), 0);
    EXPECT_NE(b.m.GetElem2dFaceGroupId(loose), *g.begin());
}

TEST(TemporaryLabels, ConstEdgeStaysOnlyBetweenTwoDifferentGroups) {
    // A strip of loose triangles T0..T4 over nodes p0..p6; edge (p_i+1, p_i+2)
    // lies between T_i and T_i+1.
    KvHexDominantMesh m;
    std::vector<KvMeshNodeHandle> p;
    // Integer division makes a zigzag: (0,0), (0,1), (1,0), (1,1), (2,0) and so on, so three
    // consecutive nodes form a triangle that is not flat.
    for (int i = 0; i < 7; ++i) p.push_back(m.AddNode(KvVec3(i / 2, i % 2, 0)));
    std::vector<KvMeshElem2dHandle> tri;
    for (int i = 0; i < 5; ++i) {
        const KvMeshNodeHandle c[3] = {p[i], p[i + 1], p[i + 2]};
        tri.push_back(m.AddElem2d(KVMESH_TRI, c));
    }
    const int32_t group[5] = {3, 3, 5, -1, 3};
    for (int i = 0; i < 5; ++i) m.SetElem2dFaceGroupId(tri[i], group[i]);
    const char* names[2] = {"$#@TMP", "$#@TMP2"};
    // Const edge 1 has a name that merely starts with the label. It must survive even between two
    // faces of group 3, which proves that the whole name is compared.
    for (int id = 0; id < 2; ++id) m.CreateConstEdge(id)->payload.name.Set(names[id]);
    struct Case {
        const char* what;
        int between;  // the edge between T_between and T_between+1
        int32_t constEdge;
        int32_t expected;
    };
    const Case cases[] = {
        {"groups 3 and 3", 0, 0, -1},
        {"groups 3 and 5", 1, 0, 0},
        {"group 5 and none", 2, 0, -1},
        {"none and group 3", 3, 0, -1},
        {"a name that only begins with the label", 0, 1, 1},
    };
    for (const Case& c : cases) {
        const KvMeshEdgeHandle e = m.FindEdge(p[c.between + 1], p[c.between + 2]);
        ASSERT_FALSE(e.IsNull()) << c.what;
        // Each case marks its edge just before the clearing call. The last case can use edge 0
        // again because the first one left it at -1.
        m.SetEdgeConstEdgeId(e, c.constEdge);
        KvHdomBatchClearTemporaryConstEdge(&m, "$#@TMP");
        EXPECT_EQ(m.GetEdgeConstEdgeId(e), c.expected) << c.what;
    }
}

TEST(FaceGroupRecovery, StageRegroupsWithTheConstEdgesAsFences) {
    EXPECT_FALSE(kvtest::StageRefuses("-refacegroup"));
    Block b;
    // Const edge id 0 on the 24 unit edges of the cube takes the place of the fence list passed
    // directly in the tests above.
    for (KvMeshEdgeHandle e : b.CubeEdges()) b.m.SetEdgeConstEdgeId(e, 0);
    b.m.CreateConstEdge(0);
    const kvtest::StageRun r = kvtest::RunStage({"-memIOMesh", "-refacegroup"}, &b.m);
    ASSERT_EQ(r.code, 0) << r.out;
    std::set<int32_t> all;
    for (int s = 0; s < 6; ++s) {
        std::vector<KvMeshElem2dHandle> side;
        for (KvMeshElem2dHandle f : b.Boundary())
            if (b.Side(f) == s) side.push_back(f);
        const std::set<int32_t> g = b.Groups(side);
        ASSERT_EQ(g.size(), 1u) << s;
        EXPECT_GE(*g.begin(), 0);
        all.insert(*g.begin());
    }
    // Each side has one id and the six ids differ, so no region crossed a cube edge.
    EXPECT_EQ(all.size(), 6u);
}

}  // namespace

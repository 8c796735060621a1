/*
 * Exercises the tests KvHexDominantMesh runs before tets are merged into hexahedra and prisms,
 * each on a small mesh built by hand. Builder functions put nodes and elements into an empty mesh
 * and return corner nodes in hexahedron or prism order, and the tests pass those corners to the
 * mesh and compare its return value, its filled-in findings and its printed text. Table-driven
 * tests make a new mesh for each case, so nothing carries over between cases. The last two tests
 * share one set of tet meshes and try the corners of its cells in many orders. They hold the
 * faster routines from candidate_face_tests.h, which work with a node neighbour table, to the same
 * answers as the mesh's own methods.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "hexmesh/candidate_face_tests.h"
#include "hexmesh/node_neighbour_table.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"

namespace {

using kvtest::AddNodes;
using kvtest::AddPositiveTet;
using kvtest::CapturedOutput;
using testing::IsEmpty;
using Nodes = std::vector<KvMeshNodeHandle>;

// The corners of the 6-tet cube of AddTetBlock(m, 1) in hexahedron order.
Nodes SixTetCube(KvHexDominantMesh& m) {
    // The first four picks, 0, 2, 3, 1, go round one face, and the last four are the same picks
    // plus 4, so corner k + 4 stands over corner k. Callers rely on this, for instance when they
    // take corners 0 to 3 as the bottom quad.
    const Nodes n = kvtest::AddTetBlock(m, 1);
    return {n[0], n[2], n[3], n[1], n[4], n[6], n[7], n[5]};
}

Nodes FiveTetCube(KvHexDominantMesh& m) { return kvtest::AddCubeFiveTets(m); }

// The cube as a pyramid on its top face with its apex at corner 0, and four
// tets filling the rest: the top face is a quad already.
Nodes PyramidCube(KvHexDominantMesh& m) {
    // The three cube faces that do not touch corner 0 are the top and the sides (2, 3, 7, 6) and
    // (1, 2, 6, 5). The pyramid stands on the top, and each side is cut into two triangles that
    // form a tet with corner 0, which makes four tets.
    const Nodes h = AddNodes(m, kvtest::UnitCubeCorners());
    const KvMeshNodeHandle pyramid[5] = {h[7], h[6], h[5], h[4], h[0]};
    EXPECT_FALSE(m.AddElem3d(KVMESH_PYRAMID, pyramid).IsNull());
    AddPositiveTet(m, h[3], h[2], h[6], h[0]);
    AddPositiveTet(m, h[3], h[6], h[7], h[0]);
    AddPositiveTet(m, h[2], h[1], h[5], h[0]);
    AddPositiveTet(m, h[2], h[5], h[6], h[0]);
    return h;
}

// Nodes 0 to 2 are the bottom triangle and 3 to 5 lie over them in the same order. Each tet drops
// the lowest node of the one before and takes the next one, so neighbours share the inside
// triangles (1, 2, 3) and (2, 3, 4), and the side faces are cut along 1-3, 2-3 and 2-4.
Nodes ThreeTetPrism(KvHexDominantMesh& m) {
    const Nodes p = AddNodes(m, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}});
    AddPositiveTet(m, p[0], p[1], p[2], p[3]);
    AddPositiveTet(m, p[1], p[2], p[3], p[4]);
    AddPositiveTet(m, p[2], p[3], p[4], p[5]);
    return p;
}

TEST(HexPattern, AssemblableWhenTheInsideElementsFillTheCandidateWithTriangles) {
    struct Case {
        const char* name;
        std::function<Nodes(KvHexDominantMesh&)> build;
        int type;
        // The expected answer of IsHexPrismAssemblable only. The conformity test has to accept
        // every case, the pyramid cube included, so the two questions are shown to be separate.
        KVBOOL assemblable;
    };
    const Case cases[] = {
        {"hex of five tets", FiveTetCube, KVMESH_HEX, 1},
        {"hex of six tets", SixTetCube, KVMESH_HEX, 1},
        {"hex with a pyramid on its top face", PyramidCube, KVMESH_HEX, 0},
        {"prism of three tets", ThreeTetPrism, KVMESH_PRISM, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        const Nodes n = c.build(m);
        // The pyramid cube is the one case refused here, because its top face is held by a quad
        // and not by two triangles.
        EXPECT_EQ(m.IsHexPrismAssemblable(c.type, n.data()), c.assemblable);
        EXPECT_EQ(m.IsHexPrismConformed(c.type, n.data()), 1);
    }
}

TEST(HexPattern, AssemblyRefusesGroupedInsideFacesAndTrianglesAcrossTheCandidate) {
    KvHexDominantMesh m;
    const Nodes n = SixTetCube(m);
    // The inside triangles all hold the body diagonal 0-6.
    KvArray<KvMeshElem2dHandle, 128> inside;
    const KvMeshNodeHandle diagonal[2] = {n[0], n[6]};
    m.FindElem2dIncludingNodes(inside, 2, diagonal);
    // Six tets stand round the diagonal, and each neighbouring pair shares one triangle that
    // contains it, hence six. The assertion also guards the access to inside[0] below.
    ASSERT_EQ(inside.GetN(), 6);
    // A group id on a single inside triangle is enough to make the candidate refused, since
    // merging the tets would remove that face.
    m.SetElem2dFaceGroupId(inside[0], 3);
    EXPECT_EQ(m.IsHexPrismAssemblable(KVMESH_HEX, n.data()), 0);
    // Putting back -1 takes the triangle out of the group again, so the next refusal can come only
    // from the twisted corner order.
    m.SetElem2dFaceGroupId(inside[0], -1);
    // The same eight nodes with the top turned a quarter: the same tets and
    // twelve outer triangles, but the side faces cut across them.
    const KvMeshNodeHandle twisted[8] = {n[0], n[1], n[2], n[3], n[5], n[6], n[7], n[4]};
    EXPECT_EQ(m.IsHexPrismAssemblable(KVMESH_HEX, twisted), 0);
    // With the group gone and the corners in their proper order the same mesh is accepted again,
    // which shows that the two refusals came from the group id and the corner order.
    EXPECT_EQ(m.IsHexPrismAssemblable(KVMESH_HEX, n.data()), 1);
}

TEST(HexPattern, OtherTypesAreRefusedWithTheirTwoMessages) {
    KvHexDominantMesh m;
    const Nodes n = SixTetCube(m);
    // The two messages differ in word order, "only works" against "works only", and are compared
    // to the letter. The inner expectation runs inside the captured call, so result and text come
    // from the same call.
    for (int type : {KVMESH_TET, KVMESH_HEX7}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(CapturedOutput([&] { EXPECT_EQ(m.IsHexPrismAssemblable(type, n.data()), 0); }),
                  "KvHexDominantMesh::IsHexPrismAssemblable()\n  This function only works for HEX and PRISM.\n");
        EXPECT_EQ(CapturedOutput([&] { EXPECT_EQ(m.IsHexPrismConformed(type, n.data()), 0); }),
                  "KvHexDominantMesh::IsHexPrismConformed()\n  This function works only for HEX and PRISM.\n");
    }
}

TEST(HexPattern, PrismTriangleFacesMayNotLieOnQuadsOrHexes) {
    KvHexDominantMesh m;
    const Nodes p = ThreeTetPrism(m);
    // A hexahedron below the prism's bottom triangle (0, 1, 2).
    const Nodes below = AddNodes(m, {{1, 1, 0}, {0, 0, -1}, {0, 1, -1}, {1, 1, -1}, {1, 0, -1}});
    // below[0] completes the square at z = 0, so the hexahedron's top quad is (p0, p1, below[0],
    // p2). The prism's bottom triangle (p0, p1, p2) is one half of that quad, and a triangle face
    // of a new prism cannot match a quad.
    const KvMeshNodeHandle hex[8] = {below[1], below[2], below[3], below[4], p[0], p[1], below[0], p[2]};
    ASSERT_FALSE(m.AddElem3d(KVMESH_HEX, hex).IsNull());
    EXPECT_EQ(m.IsHexPrismConformed(KVMESH_PRISM, p.data()), 0);
}

// ---- Quad findings ------------------------------------------------------------------

struct QuadCase {
    const char* name;
    // Builds the mesh and returns the tested quad.
    std::function<std::array<KvMeshNodeHandle, 4>(KvHexDominantMesh&, Nodes&)> build;
    // The expected return value, 1 when the quad may become a face of the new element and 0 when
    // it clashes with what is there.
    KVBOOL result;
    // The expected info.problem. A 0 does not mean that the quad is accepted: halves in two
    // different groups give result 0 and problem 0 as well.
    int problem;
    // Expected node fields as indices into the nodes the builder returns.
    std::vector<int> common, quad, other;
    std::string message = "";
};

// A unit cube hexahedron (corners 0-7) and two free nodes 8, 9; the cube's
// face at x = 1 is the quad (3, 2, 6, 7).
std::array<KvMeshNodeHandle, 4> WithHex(KvHexDominantMesh& m, Nodes& n, std::array<int, 4> q) {
    n = AddNodes(m, kvtest::UnitCubeCorners());
    EXPECT_FALSE(m.AddElem3d(KVMESH_HEX, n.data()).IsNull());
    // Both free nodes lie in the plane x = 1, so quads that mix them with corners 2, 3, 6 and 7
    // are coplanar with the cube's face and differ from it only in their nodes.
    n.push_back(m.AddNode(KvVec3(1, -1, 0.5)));
    n.push_back(m.AddNode(KvVec3(1, 0.5, 2)));
    return {n[q[0]], n[q[1]], n[q[2]], n[q[3]]};
}

// Tets on the nodes 0 (0,0,0), 1 (1,0,0), 2 (0,1,0), 3, 4 and 5; the tested
// quad is (0, 1, 2, 3) unless given.
std::array<KvMeshNodeHandle, 4> WithTets(KvHexDominantMesh& m, Nodes& n, std::vector<std::array<int, 4>> tets) {
    // Nodes 0 to 3 go round the unit square at z = 0, node 4 lies above its centre and node 5
    // below. A tet on three of the square's nodes therefore uses one half triangle of the tested
    // quad from above or from below.
    n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}, {0.5, 0.5, -1}});
    for (const auto& t : tets) EXPECT_FALSE(AddPositiveTet(m, n[t[0]], n[t[1]], n[t[2]], n[t[3]]).IsNull());
    return {n[0], n[1], n[2], n[3]};
}

// Cuts the cube's bottom along 0-2 and puts half (0, 1, 2) in group 4 and half (0, 2, 3) in
// secondGroup. Passing 4 gives one common group, any other value gives two.
std::array<KvMeshNodeHandle, 4> BottomOfGroupedCube(KvHexDominantMesh& m, Nodes& n, int32_t secondGroup) {
    n = SixTetCube(m);
    KvArray<KvMeshElem2dHandle, 128> half;
    const KvMeshNodeHandle t1[3] = {n[0], n[1], n[2]}, t2[3] = {n[0], n[2], n[3]};
    m.FindElem2dIncludingNodes(half, 3, t1);
    m.SetElem2dFaceGroupId(half[0], 4);
    // The array is used a second time, so half[0] is the second triangle only if the search fills
    // the list from the start again.
    m.FindElem2dIncludingNodes(half, 3, t2);
    m.SetElem2dFaceGroupId(half[0], secondGroup);
    return {n[0], n[1], n[2], n[3]};
}

TEST(HexPattern, TestQuadOfPotentialHexReportsWhatTheFaceClashesWith) {
    using I = KvPotentialHexQuadInfo;
    const QuadCase cases[] = {
        {"already a quad of a neighbour",
         [](auto& m, auto& n) {
             // These are the corners of the cube's own face at x = 1, started at another corner
             // and listed the other way round, so the match may not depend on the order in which
             // the corners are given.
             return WithHex(m, n, {7, 6, 2, 3});
         },
         1,
         0,
         {},
         {},
         {}},
        {"shares three nodes",
         [](auto& m, auto& n) {
             // Corners 3, 2 and 6 belong to the face (3, 2, 6, 7) too. Node 8 is left over on the
             // tested quad and node 7 on the existing one.
             return WithHex(m, n, {3, 2, 6, 8});
         },
         0,
         I::SHARETHREENODES,
         {6, 2, 3},
         {8},
         {7}},
        {"shares a diagonal",
         [](auto& m, auto& n) {
             // Nodes 3 and 6 are opposite corners in both quads, so the two share a diagonal while
             // their other corners differ.
             return WithHex(m, n, {3, 8, 6, 9});
         },
         0,
         I::SHAREDIAGONAL,
         {6, 3},
         {8, 9},
         {2, 7}},
        {"a side becomes a diagonal",
         [](auto& m, auto& n) {
             // Here 3 and 6 are neighbours in the tested quad but opposite corners of the existing
             // face, so a side of one is a diagonal of the other. The node lists are the same as
             // for a shared diagonal, and only the problem code tells the two apart.
             return WithHex(m, n, {3, 6, 8, 9});
         },
         0,
         I::EDGEBECOMESDIAGONAL,
         {6, 3},
         {8, 9},
         {2, 7}},
        {"one half triangle used",
         [](auto& m, auto& n) {
             // Half (0, 1, 2) is used by one tet and half (2, 3, 0) by none. The finding names the
             // used half as common and corner 3 as the node it lacks.
             return WithTets(m, n, {{0, 1, 2, 4}});
         },
         0,
         I::HALFEXPOSURE,
         {0, 1, 2},
         {3},
         {}},
        {"half triangles used twice and once",
         [](auto& m, auto& n) {
             // Half (0, 1, 2) has a tet above and one below, half (2, 3, 0) only one above. The
             // counts 2 and 1 differ, so it is a half exposure although both halves exist.
             return WithTets(m, n, {{0, 1, 2, 4}, {0, 1, 2, 5}, {2, 3, 0, 4}});
         },
         0,
         I::HALFEXPOSURE,
         {0, 1, 2},
         {3},
         {}},
        {"both halves used alike",
         [](auto& m, auto& n) {
             // Each half is used by one tet on the same side, so the counts 1 and 1 agree and the
             // quad is accepted.
             return WithTets(m, n, {{0, 1, 2, 4}, {2, 3, 0, 4}});
         },
         1,
         0,
         {},
         {},
         {}},
        {"boundary halves in one group",
         [](auto& m, auto& n) { return BottomOfGroupedCube(m, n, 4); },
         1,
         0,
         {},
         {},
         {}},
        {"boundary halves in two groups",
         [](auto& m, auto& n) { return BottomOfGroupedCube(m, n, 5); },
         0,
         0,
         {},
         {},
         {}},
        {"a half triangle twice",
         [](auto& m, auto& n) {
             const auto q = WithTets(m, n, {{0, 1, 2, 4}});
             // A second tet on (0, 1, 2) that does not find the first's face.
             uint32_t key[3] = {m.GetNode(n[0])->searchKey, m.GetNode(n[1])->searchKey, m.GetNode(n[2])->searchKey};
             // This takes the triangle out of the lookup but not out of the mesh. The tet on node
             // 5 then makes a second triangle on the same three nodes, which cannot be had by
             // adding tets in the ordinary way.
             m.triangleTable.DeleteKey(3, key);
             AddPositiveTet(m, n[0], n[1], n[2], n[5]);
             // The key was deleted by hand, so the tables are built again from the mesh's elements
             // before the quad is tested.
             m.RebuildSearchTables();
             return q;
         },
         0,
         I::UNKNOWNCONFIG,
         {},
         {},
         {},
         "KvHexDominantMesh::TestQuadOfPotentialHexOrPrism()\n  Base tet mesh is not conformal (?)\n"},
    };
    for (const QuadCase& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        Nodes n;
        const std::array<KvMeshNodeHandle, 4> q = c.build(m, n);
        KvPotentialHexQuadInfo info;
        std::string out =
            CapturedOutput([&] { EXPECT_EQ(m.TestQuadOfPotentialHexOrPrism(&info, q.data(), {}), c.result); });
        EXPECT_EQ(out, c.message);
        EXPECT_EQ(info.problem, c.problem);
        EXPECT_EQ(info.reserved, -1);
        // The findings are optional. A null info must change neither the result nor the printed
        // text.
        out = CapturedOutput([&] { EXPECT_EQ(m.TestQuadOfPotentialHexOrPrism(nullptr, q.data(), {}), c.result); });
        EXPECT_EQ(out, c.message);
        // The count is checked before the nodes are read. An ASSERT inside the lambda leaves only
        // the lambda, so the lists after it are still compared. Without ordered, the nodes are
        // compared as multisets, which still notices a node that is listed twice.
        auto expect = [&](int32_t count, const KvMeshNodeHandle* got, const std::vector<int>& want, bool ordered) {
            ASSERT_EQ(count, static_cast<int32_t>(want.size()));
            std::multiset<uint32_t> a, b;
            for (size_t k = 0; k < want.size(); ++k) {
                if (ordered) {
                    EXPECT_EQ(got[k], n[static_cast<size_t>(want[k])]) << k;
                }
                a.insert(got[k].value);
                b.insert(n[static_cast<size_t>(want[k])].value);
            }
            EXPECT_EQ(a, b);
        };
        // For these cases only the result, the problem and the text are fixed, and the node lists
        // are left open.
        if (c.common.empty()) continue;
        // Common nodes follow the tested quad backwards; a half triangle
        // gives its own node order.
        const bool half = c.problem == I::HALFEXPOSURE;
        // For the tested quad (3, 2, 6, 8), read backwards as 8, 6, 2, 3, the common nodes come
        // out as 6, 2, 3. The quad's own remaining nodes keep its forward order, so (3, 8, 6, 9)
        // gives 8, 9.
        expect(info.nCommonNode, info.commonNode, c.common, !half);
        expect(info.nQuadNode, info.quadNode, c.quad, true);
        if (!half) expect(info.nOtherNode, info.otherNode, c.other, false);
    }
}

TEST(HexPattern, AnIgnoredElem2dIsNotSeen) {
    KvHexDominantMesh m;
    Nodes n;
    // The same quad is refused as sharing three nodes in the table above. Here the face it clashes
    // with is handed over as the element to ignore, and the answer turns to 1.
    const auto q = WithHex(m, n, {3, 2, 6, 8});
    const KvMeshNodeHandle face[4] = {n[3], n[2], n[6], n[7]};
    const KvMeshElem2dHandle quad = m.FindElem2dFromNodeList(KVMESH_QUAD, face);
    ASSERT_FALSE(quad.IsNull());
    EXPECT_EQ(m.TestQuadOfPotentialHexOrPrism(nullptr, q.data(), quad), 1);
}

TEST(HexPattern, SeparateCommonNodesKeepsTheRestInOrder) {
    KvMeshNodeHandle a[4] = {KvMeshNodeHandle(1), KvMeshNodeHandle(2), KvMeshNodeHandle(3), KvMeshNodeHandle(4)};
    KvMeshNodeHandle b[4] = {KvMeshNodeHandle(9), KvMeshNodeHandle(3), KvMeshNodeHandle(8), KvMeshNodeHandle(1)};
    KvMeshNodeHandle c[4];
    int32_t nA = 4, nB = 4, nC = 0;
    // The three counts are changed along with the arrays. Common nodes leave both inputs and are
    // listed in the order of b, so 3 comes before 1 although a holds 1 first.
    KvHexDominantMesh::SeparateCommonNodes(nC, c, nA, a, nB, b);
    ASSERT_EQ(nC, 2);
    EXPECT_EQ(c[0].value, 3u);
    EXPECT_EQ(c[1].value, 1u);
    ASSERT_EQ(nA, 2);
    EXPECT_EQ(a[0].value, 2u);
    EXPECT_EQ(a[1].value, 4u);
    ASSERT_EQ(nB, 2);
    EXPECT_EQ(b[0].value, 9u);
    EXPECT_EQ(b[1].value, 8u);
}

// ---- Small face tests ----------------------------------------------------------------

TEST(HexPattern, HalfExposureDiagonalsAndTrianglesInQuads) {
    KvHexDominantMesh m;
    Nodes n;
    const auto q = WithTets(m, n, {{0, 1, 2, 4}});
    const KvMeshNodeHandle e = q[3];
    EXPECT_EQ(m.IsHalfExposedQuad(q.data()), 0);  // no elem2d on the other half at all
    // Once the quad itself is in the mesh there is an element on the second half, and only half
    // (0, 1, 2) is used by a tet, so the same question now gives 1.
    const KvMeshElem2dHandle quad = m.AddElem2d(KVMESH_QUAD, q.data());
    EXPECT_EQ(m.IsHalfExposedQuad(q.data()), 1);
    EXPECT_EQ(m.IsHalfExposedQuad(quad), 1);
    // This tet stands on the other half (2, 3, 0), so both halves are used and the exposure ends.
    AddPositiveTet(m, n[2], e, n[0], n[4]);
    EXPECT_EQ(m.IsHalfExposedQuad(quad), 0);

    // The two nodes may be given in either order. 1-3 and 2-0 join opposite corners, while 0-1 is
    // a side.
    EXPECT_EQ(KvHexDominantMesh::IsDiagonalOfQuad(q[1], q[3], q.data()), 1);
    EXPECT_EQ(KvHexDominantMesh::IsDiagonalOfQuad(q[2], q[0], q.data()), 1);
    EXPECT_EQ(KvHexDominantMesh::IsDiagonalOfQuad(q[0], q[1], q.data()), 0);

    const KvMeshNodeHandle t[3] = {n[0], n[1], n[2]};
    const KvMeshElem2dHandle tri = m.FindElem2dFromNodeList(KVMESH_TRI, t);
    // This triangle shares the side 0-1 with the quad but has its third node at the tet's apex, so
    // two common nodes are not enough.
    const KvMeshNodeHandle t2[3] = {n[0], n[1], n[4]};
    EXPECT_EQ(m.TriIsIncludedInQuad(tri, quad), 1);
    EXPECT_EQ(m.TriIsIncludedInQuad(m.FindElem2dFromNodeList(KVMESH_TRI, t2), quad), 0);
    // With the arguments swapped the types do not fit, and the call reports this and answers 0.
    EXPECT_EQ(CapturedOutput([&] { EXPECT_EQ(m.TriIsIncludedInQuad(quad, tri), 0); }),
              "KvHexDominantMesh::TriIsIncludedInQuad()\n  Incorrect parameter.\n");
    EXPECT_THAT(kvtest::CheckMeshInvariants(m), IsEmpty());
}

TEST(HexPattern, TraceHexWalksAColumnToItsEnd) {
    KvHexDominantMesh m;
    const Nodes n = AddNodes(m, {{0, 0, 0},
                                 {0, 1, 0},
                                 {1, 1, 0},
                                 {1, 0, 0},
                                 {0, 0, 1},
                                 {0, 1, 1},
                                 {1, 1, 1},
                                 {1, 0, 1},
                                 {0, 0, 2},
                                 {0, 1, 2},
                                 {1, 1, 2},
                                 {1, 0, 2}});
    const KvMeshElem3dHandle low = m.AddElem3d(KVMESH_HEX, n.data());
    // Starting four nodes further on makes nodes 4 to 7 the top of the lower hexahedron and the
    // bottom of the upper one, so the two share a face.
    const KvMeshElem3dHandle high = m.AddElem3d(KVMESH_HEX, n.data() + 4);
    KvMeshElem3dHandle hex = low;
    KvMeshElem2dHandle face = m.GetElem3d(low)->face[0];
    // Both arguments are read and overwritten. The walk enters low through its bottom, face[0],
    // leaves by the opposite face[1], and hex becomes the element beyond that face.
    ASSERT_EQ(m.TraceHex(hex, face), KVOK);
    EXPECT_EQ(hex, high);
    EXPECT_EQ(face, m.GetElem3d(low)->face[1]);
    // Leaving the last hexahedron still succeeds: face is the end face of the column and hex is
    // null. A caller can therefore stop on the null handle and keep the end face.
    ASSERT_EQ(m.TraceHex(hex, face), KVOK);
    EXPECT_TRUE(hex.IsNull());
    EXPECT_EQ(face, m.GetElem3d(high)->face[1]);
    // A further step from the null hexahedron is the error, and it clears face as well.
    EXPECT_EQ(m.TraceHex(hex, face), KVERR);
    EXPECT_TRUE(face.IsNull());

    // The node across is the other end of the edge that leaves the given face at that node. From
    // the bottom of low, n[2] leads up to n[6], and from the top of high, n[10] leads down to
    // n[6]. A node that is not on the hexahedron gives a null handle.
    EXPECT_EQ(m.GetHexNodeAcrossFromFace(low, m.GetElem3d(low)->face[0], n[2]), n[6]);
    EXPECT_EQ(m.GetHexNodeAcrossFromFace(high, m.GetElem3d(high)->face[1], n[10]), n[6]);
    EXPECT_TRUE(m.GetHexNodeAcrossFromFace(low, m.GetElem3d(low)->face[0], n[10]).IsNull());
}

TEST(HexPattern, CheckConformityLooksForTrianglesInsideUsedQuads) {
    struct Case {
        const char* name;
        std::function<void(KvHexDominantMesh&)> build;
        const char* printed;
    };
    const Case cases[] = {
        {"empty", [](KvHexDominantMesh&) {}, ""},
        {"tets only", [](KvHexDominantMesh& m) { kvtest::AddTetBlock(m, 1); }, "Conformal.\n"},
        {"hexes only", [](KvHexDominantMesh& m) { kvtest::AddHexBlock(m, 2); }, "Conformal.\n"},
        {"two tets on a hex face",
         [](KvHexDominantMesh& m) {
             const Nodes n = AddNodes(m, kvtest::UnitCubeCorners());
             m.AddElem3d(KVMESH_HEX, n.data());
             const KvMeshNodeHandle apex = m.AddNode(KvVec3(0.5, 0.5, 2));
             // The two tets cut the hexahedron's top quad (4, 5, 6, 7) along 4-6. Their triangles
             // lie inside a quad that is in use, which is what makes the mesh non-conformal.
             AddPositiveTet(m, n[4], n[5], n[6], apex);
             AddPositiveTet(m, n[4], n[6], n[7], apex);
         },
         "Non-conformal.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        c.build(m);
        // The flag starts at a value that is neither answer, so the comparison below passes only
        // if CheckConformity has set it.
        m.conformityFlag = -1;
        EXPECT_EQ(CapturedOutput([&] { m.CheckConformity(); }), c.printed);
        EXPECT_EQ(m.conformityFlag, std::string(c.printed) == "Non-conformal.\n" ? 0 : 1);
    }
}


// ---- Conformity among tetrahedra ------------------------------------------------------

// The corners of cell (i, j, k) of a grid with nx x ny cells a layer, in
// hexahedron order.
Nodes GridCell(const Nodes& node, int nx, int ny, int i, int j, int k) {
    // Nodes are numbered along x first, then y, then z, with one more node than cells in each
    // direction. In a grid of 2 x 2 cells a layer has 9 nodes, so cell (0, 0, 0) has the corners
    // 0, 1, 4, 3, 9, 10, 13, 12.
    auto at = [&](int a, int b, int c) { return node[static_cast<size_t>(a + (nx + 1) * (b + (ny + 1) * c))]; };
    return {at(i, j, k),         at(i + 1, j, k),         at(i + 1, j + 1, k),     at(i, j + 1, k),
            at(i, j, k + 1),     at(i + 1, j, k + 1),     at(i + 1, j + 1, k + 1), at(i, j + 1, k + 1)};
}

// The 24 turns of a hexahedron's corners, and each with its top turned a
// quarter, whose sides cut across the cell's faces.
std::vector<Nodes> Orderings(const Nodes& h) {
    static constexpr int kTurn[3][8] = {
        {4, 5, 1, 0, 7, 6, 2, 3}, {3, 0, 1, 2, 7, 4, 5, 6}, {0, 3, 7, 4, 1, 2, 6, 5}};
    std::vector<Nodes> all{h};
    // The list grows while it is walked: every new order is itself turned three ways until no
    // unseen one appears. The loop goes by index because push_back may move the storage. Corners
    // have to be distinct, or different turns would compare equal and be dropped.
    for (size_t k = 0; k < all.size(); ++k)
        for (const auto& turn : kTurn) {
            Nodes t(8);
            for (int i = 0; i < 8; ++i) t[static_cast<size_t>(i)] = all[k][static_cast<size_t>(turn[i])];
            if (std::find(all.begin(), all.end(), t) == all.end()) all.push_back(t);
        }
    // The length is fixed before the twisted orders are added, otherwise the loop would run on
    // over its own results. The 24 turns end up followed by 24 twisted orders.
    const size_t turns = all.size();
    for (size_t k = 0; k < turns; ++k) {
        const Nodes& t = all[k];
        all.push_back({t[0], t[1], t[2], t[3], t[5], t[6], t[7], t[4]});
    }
    return all;
}

struct CellCase {
    const char* name;
    // Builds the mesh and returns the cells whose corners are tried.
    std::function<std::vector<Nodes>(KvHexDominantMesh&)> build;
    // Cleared for the mesh with a hexahedron and a pyramid, for which the tet search over the
    // neighbour table is not tried.
    bool tetsOnly = true;
};

// Tet meshes whose cells' faces are cut along the same diagonal as their
// neighbours' or not, covered on one half, grouped, or with a triangle
// twice; and one with other elements on single corners.
std::vector<CellCase> CellCases() {
    // Three cells in a row: six tets, five tets, five tets turned, so that
    // their shared faces are cut along the same or the other diagonal.
    auto row = [](KvHexDominantMesh& m) {
        Nodes node;
        for (int k = 0; k <= 1; ++k)
            for (int j = 0; j <= 1; ++j)
                for (int i = 0; i <= 3; ++i) node.push_back(m.AddNode(KvVec3(i, j, k)));
        std::vector<Nodes> cell;
        for (int i = 0; i < 3; ++i) cell.push_back(GridCell(node, 3, 1, i, 0, 0));
        const Nodes& c = cell[0];
        // All six tets hold the diagonal 0-6, and their other two corners go round it as 1, 2, 3,
        // 7, 4, 5 and back to 1. The face towards the next cell, (1, 2, 6, 5), is thereby cut
        // along 1-6.
        const KvMeshNodeHandle six[6][4] = {{c[0], c[1], c[2], c[6]}, {c[0], c[2], c[3], c[6]},
                                            {c[0], c[3], c[7], c[6]}, {c[0], c[7], c[4], c[6]},
                                            {c[0], c[4], c[5], c[6]}, {c[0], c[5], c[1], c[6]}};
        for (const auto& t : six) EXPECT_FALSE(AddPositiveTet(m, t[0], t[1], t[2], t[3]).IsNull());
        kvtest::AddFiveTetsOnCube(m, cell[1]);
        const Nodes& d = cell[2];
        // Five tets cut each face along one of its two diagonals. Starting the corner list a
        // quarter further on swaps the diagonals, so this cell is not simply a shifted copy of the
        // one before.
        kvtest::AddFiveTetsOnCube(m, {d[1], d[2], d[3], d[0], d[5], d[6], d[7], d[4]});
        return cell;
    };
    return {
        {"a grid with grouped boundary halves",
         [](KvHexDominantMesh& m) {
             const Nodes node = kvtest::AddTetGrid(m, 2, 2, 1, [](int i, int j, int k) { return KvVec3(i, j, k); });
             std::vector<Nodes> cell;
             for (int j = 0; j < 2; ++j)
                 for (int i = 0; i < 2; ++i) cell.push_back(GridCell(node, 2, 2, i, j, 0));
             // The bottoms of cells 0 and 1: halves in two groups, in one.
             for (int c = 0; c < 2; ++c) {
                 const Nodes& b = cell[static_cast<size_t>(c)];
                 const KvMeshNodeHandle t1[3] = {b[0], b[1], b[2]}, t2[3] = {b[0], b[2], b[3]};
                 KvArray<KvMeshElem2dHandle, 128> half;
                 m.FindElem2dIncludingNodes(half, 3, t1);
                 m.SetElem2dFaceGroupId(half[0], 4);
                 m.FindElem2dIncludingNodes(half, 3, t2);
                 // The second group is 4 + c, so the bottom of cell 0 has both halves in group 4
                 // and that of cell 1 has groups 4 and 5.
                 m.SetElem2dFaceGroupId(half[0], 4 + c);
             }
             // A box over two cells, whose faces hold no triangle.
             cell.push_back({node[0], node[2], node[5], node[3], node[9], node[11], node[14], node[12]});
             return cell;
         }},
        {"cells cut along the same or the other diagonal", row},
        {"a tet on one half of a face",
         [row](KvHexDominantMesh& m) {
             // The row builder is captured by copy, because this runs after CellCases has returned
             // and its local variables are gone.
             const std::vector<Nodes> cell = row(m);
             const Nodes& c = cell[0];
             // The new tet uses the bottom half (0, 1, 2) from below, so that half has two tets
             // while (0, 2, 3) keeps one.
             AddPositiveTet(m, c[0], c[1], c[2], m.AddNode(KvVec3(0.5, 0.5, -1)));
             return cell;
         }},
        {"a half triangle twice",
         [](KvHexDominantMesh& m) {
             const Nodes n = SixTetCube(m);
             // A tet below the bottom half (0, 1, 2) that does not find its face.
             uint32_t key[3] = {m.GetNode(n[0])->searchKey, m.GetNode(n[1])->searchKey, m.GetNode(n[2])->searchKey};
             m.triangleTable.DeleteKey(3, key);
             AddPositiveTet(m, n[0], n[1], n[2], m.AddNode(KvVec3(0.5, 0.5, -1)));
             m.RebuildSearchTables();
             return std::vector<Nodes>{n};
         }},
        {"a hexahedron and a pyramid on one corner each",
         [](KvHexDominantMesh& m) {
             const Nodes n = FiveTetCube(m);
             const Nodes h = AddNodes(m, {{1, 1, 1}, {2, 1, 1}, {2, 2, 1}, {1, 2, 1}, {1, 1, 2}, {2, 1, 2}, {2, 2, 2}, {1, 2, 2}});
             Nodes hex = h;
             // Corner 0 of the new hexahedron is replaced by the cube's corner 6, so the two
             // elements share exactly this node and no edge or face. h[0] remains in the mesh as a
             // node without an element.
             hex[0] = n[6];
             EXPECT_FALSE(m.AddElem3d(KVMESH_HEX, hex.data()).IsNull());
             const Nodes p = AddNodes(m, {{-1, -1, -1}, {0, -1, -1}, {-1, 0, -1}, {-0.5, -0.5, -2}});
             const KvMeshNodeHandle pyramid[5] = {p[0], p[2], n[0], p[1], p[3]};
             EXPECT_FALSE(m.AddElem3d(KVMESH_PYRAMID, pyramid).IsNull());
             return std::vector<Nodes>{n};
         },
         false},
    };
}

TEST(HexPattern, ConformityAmongTetsDecidesAndReportsAsTheGeneralTest) {
    int verdicts[2] = {};
    int reports = 0;
    for (const CellCase& c : CellCases()) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        const std::vector<Nodes> cells = c.build(m);
        KvMeshNodeNeighbourTable table;
        // The table describes the mesh as it was when Build ran, so it is built only after the
        // case has added its last element.
        ASSERT_TRUE(table.Build(m, 1));
        for (const Nodes& cell : cells)
            for (const Nodes& h : Orderings(cell)) {
                KVBOOL general = -1, amongTets = -1;
                const std::string said = CapturedOutput([&] { general = m.IsHexPrismConformed(KVMESH_HEX, h.data()); });
                EXPECT_EQ(CapturedOutput([&] { amongTets = KvMeshIsHexConformedAmongTets(m, h.data()); }), said);
                EXPECT_EQ(amongTets, general);
                // Counts refusals at index 0 and acceptances at index 1, so that the checks after
                // the loops can show that the cases did not all go one way.
                ++verdicts[general == 1];
                reports += said.empty() ? 0 : 1;
                // Told which corners are joined, it looks up fewer triangles
                // and still decides and reports the same.
                KvMeshElem3dList inside;
                uint8_t joined[8];
                // joined may be read only when the search has succeeded, so the call comes last in
                // the condition and the shortened test stands inside.
                if (c.tetsOnly && KvMeshFindTetsMadeOfNodes(m, table, h.data(), inside, joined)) {
                    EXPECT_EQ(CapturedOutput([&] { amongTets = KvMeshIsHexConformedAmongTets(m, h.data(), joined); }),
                              said);
                    EXPECT_EQ(amongTets, general);
                }
            }
    }
    // The cases reach both verdicts and the report.
    EXPECT_GT(verdicts[0], 0);
    EXPECT_GT(verdicts[1], 0);
    EXPECT_GT(reports, 0);
}


TEST(HexPattern, TetsMadeOfTheCornersAreFoundAsTheWalkAroundTheNodesListsThem) {
    for (const CellCase& c : CellCases()) {
        if (!c.tetsOnly) continue;
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        const std::vector<Nodes> cells = c.build(m);
        KvMeshNodeNeighbourTable table;
        ASSERT_TRUE(table.Build(m, 1));
        for (const Nodes& cell : cells)
            for (const Nodes& h : Orderings(cell)) {
                KvMeshElem3dList walked, found;
                m.FindElem3dMadeOfNodes(walked, 8, h.data());
                uint8_t joined[8];
                ASSERT_TRUE(KvMeshFindTetsMadeOfNodes(m, table, h.data(), found, joined));
                // The vectors are compared element by element, so the search has to list the tets
                // in the same order as the walk, not merely find the same set.
                EXPECT_EQ(std::vector<KvMeshElem3dHandle>(found.begin(), found.end()),
                          std::vector<KvMeshElem3dHandle>(walked.begin(), walked.end()));
                // The corners joined, as bits of the earlier corner.
                for (int i = 0; i < 8; ++i)
                    for (int k = 0; k < 8; ++k) {
                        const KvMeshNodeNeighbourTable::Span s = table.Of(h[i].Get());
                        const bool edge = std::find(s.begin(), s.end(), h[k].Get()) != s.end();
                        // Each pair is stored once. If corners 0 and 6 share an edge, bit 6 of
                        // joined[0] is set, giving 64, and bit 0 of joined[6] stays clear.
                        // joined[7] is therefore 0.
                        EXPECT_EQ((joined[i] >> k & 1u) != 0, i < k && edge) << i << " " << k;
                    }
            }
        // A repeated corner is left to the walk.
        Nodes twice = cells[0];
        // Corner 7 now repeats corner 0, which leaves seven distinct nodes. The search has to
        // return false here and not a list, so a caller must check the result before using what
        // was found.
        twice[7] = twice[0];
        KvMeshElem3dList found;
        EXPECT_FALSE(KvMeshFindTetsMadeOfNodes(m, table, twice.data(), found));
    }
}

}  // namespace

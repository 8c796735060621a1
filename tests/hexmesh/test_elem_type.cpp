/*
 * Checks the static tables and functions that describe element types: counts, edge lists, face
 * lists, corner-to-edge links and inversion. The tables are tested against one another, so that
 * edges rebuild corners and face sides match edges, and against geometry, by computing face
 * normals on reference elements. A change to the corner order of one table therefore has to be
 * carried through the others. The last test covers types outside a function's range, which must
 * return 0 and leave the caller's arrays alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "foundation/vector.h"
#include "hexmesh/hex_dominant_mesh.h"

namespace {

using M = KvHexDominantMesh;

// A positively oriented reference element of every 3-D type: every face
// normal must point away from the element's centre.
std::vector<KvVec3> ReferenceCorners(int type) {
    // The base is listed so that its right-hand normal points down. For the tet, (0,1,0) x (1,0,0)
    // = (0,0,-1), away from the fourth corner at z = 1.
    switch (type) {
    case KVMESH_TET:
        return {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}};
    case KVMESH_PYRAMID:
        return {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0.5, 0.5, 1}};
    case KVMESH_PRISM:
        return {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}};
    case KVMESH_HEX:
        return {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}};
    case KVMESH_HEX7:  // the hex above with its top edge 6-7 collapsed
        // Corner 6 sits at the midpoint of the collapsed edge, between (1, 1, 1) and (1, 0, 1).
        return {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0.5, 1}};
    }
    return {};
}

// Newell normal of a polygon (exact right-hand normal for planar faces).
KvVec3 Normal(const std::vector<KvVec3>& p) {
    // The sum has twice the polygon's area as its length: the unit square in the xy plane, listed
    // counter-clockwise, gives (0, 0, 2). Callers use the sign of a dot product, so it is not
    // normalised.
    KvVec3 n;
    for (size_t i = 0; i < p.size(); ++i) {
        const KvVec3& a = p[i];
        const KvVec3& b = p[(i + 1) % p.size()];
        n += KvVec3((a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y));
    }
    return n;
}

KvVec3 Centre(const std::vector<KvVec3>& p) {
    KvVec3 c;
    for (const KvVec3& q : p) c += q;
    return c / static_cast<double>(p.size());
}

// For every face: +1 when its normal points out of the element, -1 inward.
std::vector<int> FaceSides(int type, const std::vector<KvVec3>& corner) {
    // With the identity as node list, the faces come back as corner indices, which can then look
    // up positions in corner.
    int idx[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    int nFace = 0, size[6];
    int face[6][4];
    EXPECT_TRUE(M::MakeFaceListFromNodeList(nFace, size, face, type, idx));
    const KvVec3 c = Centre(corner);
    std::vector<int> sides;
    for (int f = 0; f < nFace; ++f) {
        std::vector<KvVec3> p;
        for (int k = 0; k < size[f]; ++k) p.push_back(corner[face[f][k]]);
        // The vector from the element's centre to the face's centre points outward on these convex
        // shapes, so its dot product with the normal tells the side. A zero product would count as
        // inward.
        sides.push_back(Normal(p).Dot(Centre(p) - c) > 0 ? 1 : -1);
    }
    return sides;
}

const int kTypes3d[] = {KVMESH_TET, KVMESH_PYRAMID, KVMESH_PRISM, KVMESH_HEX, KVMESH_HEX7};

TEST(ElemTypeTables, CountsOfEveryType) {
    const int nodes[] = {3, 4, 4, 5, 6, 8, 7};
    // The seven-node type has 11 edges, one fewer than the hexahedron's 12, because one top edge
    // is collapsed.
    const int edges[] = {3, 4, 6, 8, 9, 12, 11};
    for (int t = 1; t <= 7; ++t) {
        EXPECT_EQ(M::GetNumNodeFromElemType(t), nodes[t - 1]) << t;
        EXPECT_EQ(M::GetNumEdgeFromElemType(t), edges[t - 1]) << t;
    }
}

TEST(ElemTypeTables, CornersRebuiltFromTheEdgeListGiveBackTheNodeList) {
    for (int t = 1; t <= 7; ++t) {
        const int n = KvMeshNumNodeTable[t];
        uint32_t node[8];
        // Labels start at 10, so a corner index of 0 to 7 returned in place of a node value cannot
        // pass for one.
        for (int i = 0; i < n; ++i) node[i] = 10u + static_cast<uint32_t>(i);
        uint32_t pair[12][2];
        int nEdge = KvMeshNumEdgeTable[t];
        if (KvMeshIsElem3dType(t)) {
            ASSERT_TRUE(M::MakeEdgeListFromNodeList(nEdge, pair, t, node));
        } else {
            for (int e = 0; e < nEdge; ++e) {  // 2-D rule: edge i runs from corner i to i+1
                pair[e][0] = node[e];
                pair[e][1] = node[(e + 1) % n];
                EXPECT_EQ(KvMeshEdgeTable[t][e][0], e);
                EXPECT_EQ(KvMeshEdgeTable[t][e][1], (e + 1) % n);
            }
        }
        for (int i = 0; i < n; ++i) {
            const auto& a = pair[KvMeshCornerEdgeTable[t][i][0]];
            // Edges (10, 11) and (12, 10), for example, give 10. If a[0] is not on b, a[1] is
            // taken without a look at b, so edges that do not meet would show up as a wrong corner
            // below.
            const auto& b = pair[KvMeshCornerEdgeTable[t][i][1]];
            // The common end of the two edges, by the record rule.
            const uint32_t corner = (a[0] == b[0] || a[0] == b[1]) ? a[0] : a[1];
            EXPECT_EQ(corner, node[i]) << "type " << t << " corner " << i;
            // ... and the other end of a must not also lie on b.
            const uint32_t other = corner == a[0] ? a[1] : a[0];
            EXPECT_TRUE(other != b[0] && other != b[1]) << "type " << t << " corner " << i;
        }
    }
}

TEST(ElemTypeTables, SevenNodeEdgeListNamesTheCollapsedCorner) {
    const uint32_t node[7] = {10, 11, 12, 13, 14, 15, 16};
    uint32_t pair[12][2];
    int n = 0;
    ASSERT_TRUE(M::MakeEdgeListFromNodeList(n, pair, KVMESH_HEX7, node));
    EXPECT_EQ(n, 11);
    // On the full hexahedron these two edges run 3-7 and 7-4. Corner 7 has merged into corner 6,
    // so they become 3-6 and 6-4, that is 13-16 and 16-14.
    EXPECT_EQ(pair[7][0], 13u);
    EXPECT_EQ(pair[7][1], 16u);
    EXPECT_EQ(pair[10][0], 16u);
    EXPECT_EQ(pair[10][1], 14u);
}

TEST(ElemTypeTables, EveryEdgeLiesOnTwoFacesRunningOppositeWays) {
    for (int t : kTypes3d) {
        // Directed sides of every face, against the edge table.
        std::vector<int> forward(KvMeshNumEdgeTable[t]), backward(KvMeshNumEdgeTable[t]);
        for (int f = 0; f < KvMeshNumFaceTable[t]; ++f) {
            const int s = KvMeshFaceSizeTable[t][f];
            for (int k = 0; k < s; ++k) {
                const int a = KvMeshFaceTable[t][f][k], b = KvMeshFaceTable[t][f][(k + 1) % s];
                // Zero hits would mean that the face has a side missing from the edge table, and
                // two hits that the table lists the same edge twice.
                int hits = 0;
                for (int e = 0; e < KvMeshNumEdgeTable[t]; ++e) {
                    if (KvMeshEdgeTable[t][e][0] == a && KvMeshEdgeTable[t][e][1] == b) ++forward[e], ++hits;
                    if (KvMeshEdgeTable[t][e][0] == b && KvMeshEdgeTable[t][e][1] == a) ++backward[e], ++hits;
                }
                EXPECT_EQ(hits, 1) << "type " << t << " face " << f << " side " << k << " is no edge";
            }
        }
        // One pass each way means that the faces close up into a surface with one consistent
        // orientation, so their normals agree on which side is out.
        for (int e = 0; e < KvMeshNumEdgeTable[t]; ++e) {
            EXPECT_EQ(forward[e], 1) << "type " << t << " edge " << e;
            EXPECT_EQ(backward[e], 1) << "type " << t << " edge " << e;
        }
    }
}

TEST(ElemTypeTables, FaceHintAndEdgeSourceTablesFollowFromTheFaceTable) {
    auto hasSide = [](int t, int f, int a, int b) {
        const int s = KvMeshFaceSizeTable[t][f];
        for (int k = 0; k < s; ++k) {
            const int p = KvMeshFaceTable[t][f][k], q = KvMeshFaceTable[t][f][(k + 1) % s];
            if ((p == a && q == b) || (p == b && q == a)) return true;
        }
        return false;
    };
    for (int t : kTypes3d) {
        for (int f = 0; f < KvMeshNumFaceTable[t]; ++f) {
            const int s = KvMeshFaceSizeTable[t][f];
            for (int k = 0; k < s; ++k) {
                const int a = KvMeshFaceTable[t][f][k], b = KvMeshFaceTable[t][f][(k + 1) % s];
                const int h = KvMeshFaceHintTable[t][f][k];
                EXPECT_NE(h, f);
                // The range test has to come before hasSide, which uses h as a table index. As an
                // edge lies on two faces, a face other than f with this side must be the neighbour
                // across it.
                EXPECT_TRUE(h >= 0 && h < KvMeshNumFaceTable[t] && hasSide(t, h, a, b))
                    << "type " << t << " face " << f << " side " << k;
            }
        }
        for (int e = 0; e < KvMeshNumEdgeTable[t]; ++e) {
            EXPECT_TRUE(hasSide(t, KvMeshEdgeSourceTable[t][e], KvMeshEdgeTable[t][e][0], KvMeshEdgeTable[t][e][1]))
                << "type " << t << " edge " << e;
        }
    }
}

TEST(ElemTypeTables, FaceNormalsOfAPositiveElementPointOutAndInversionTurnsThemIn) {
    for (int t : kTypes3d) {
        const std::vector<KvVec3> corner = ReferenceCorners(t);
        const std::vector<int> out(static_cast<size_t>(KvMeshNumFaceTable[t]), 1);
        EXPECT_EQ(FaceSides(t, corner), out) << "type " << t;

        std::vector<KvVec3> inverted = corner;
        // The corners keep their positions and change places in the list, so the centre stays put
        // while the face normals flip.
        ASSERT_TRUE(M::InvertElem3dNode(t, inverted.data()));
        const std::vector<int> in(static_cast<size_t>(KvMeshNumFaceTable[t]), -1);
        EXPECT_EQ(FaceSides(t, inverted), in) << "type " << t;

        ASSERT_TRUE(M::InvertElem3dNode(t, inverted.data()));
        EXPECT_EQ(inverted, corner) << "inverting twice is the identity, type " << t;
    }
}

TEST(ElemTypeTables, UnitCubeHexFaceZeroFacesDown) {
    const std::vector<KvVec3> c = ReferenceCorners(KVMESH_HEX);
    const KvVec3 n = (c[1] - c[0]).Cross(c[2] - c[0]);
    EXPECT_EQ(n, KvVec3(0, 0, -1));
}

TEST(ElemTypeTables, TetFacesAndPyramidFaceSizes) {
    const char node[4] = {'a', 'b', 'c', 'd'};
    int n = 0, size[6];
    char face[6][4];
    ASSERT_TRUE(M::MakeFaceListFromNodeList(n, size, face, KVMESH_TET, node));
    ASSERT_EQ(n, 4);
    std::vector<std::string> got;
    // The face rows hold no terminating zero, so the length has to come from size. In the expected
    // strings, face f leaves out corner f: "bdc" has no a.
    for (int f = 0; f < n; ++f) got.emplace_back(face[f], static_cast<size_t>(size[f]));
    EXPECT_EQ(got, (std::vector<std::string>{"bdc", "acd", "adb", "abc"}));

    const int pyr[5] = {0, 1, 2, 3, 4};
    int pface[6][4];
    ASSERT_TRUE(M::MakeFaceListFromNodeList(n, size, pface, KVMESH_PYRAMID, pyr));
    EXPECT_EQ(std::vector<int>(size, size + n), (std::vector<int>{4, 3, 3, 3, 3}));
}

TEST(ElemTypeTables, UnknownTypesAreRefused) {
    // Types 1 and 2 have node and edge counts but are two-dimensional, so the list makers refuse
    // them just like 0 and 8, and without printing a message.
    for (int t : {0, 1, 2, 8}) {
        // The value -7 marks the outputs so that a write by a refused call shows. These
        // initialisers set just the first entry, which is the one checked below.
        int n = -7, size[6] = {-7};
        int pair[12][2] = {{-7, -7}};
        int face[6][4] = {{-7}};
        const int node[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        testing::internal::CaptureStdout();
        EXPECT_EQ(M::MakeEdgeListFromNodeList(n, pair, t, node), 0);
        EXPECT_EQ(M::MakeFaceListFromNodeList(n, size, face, t, node), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(n, -7);
        EXPECT_EQ(pair[0][0], -7);
        EXPECT_EQ(size[0], -7);
        EXPECT_EQ(face[0][0], -7);
    }
    // The count functions accept 1 to 7, so the refused values lie on both sides of that range.
    // Unlike the list makers they print a message, captured here in call order.
    for (int t : {0, 8, -1}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(M::GetNumNodeFromElemType(t), 0);
        EXPECT_EQ(M::GetNumEdgeFromElemType(t), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "KvHexDominantMesh::GetNumNodeFromElemType()\n  Unknown element type.\n"
                  "KvHexDominantMesh::GetNumEdgeFromElemType()\n  Unknown element type.\n");
    }
    int node[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    testing::internal::CaptureStdout();
    // Inversion is for three-dimensional types, so a quad is refused with a message and its first
    // and last corners must be unchanged.
    EXPECT_EQ(M::InvertElem3dNode(KVMESH_QUAD, node), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "KvHexDominantMesh::InvertElem3dNode()\n  Unknown Element Type\n");
    EXPECT_EQ(node[0], 0);
    EXPECT_EQ(node[3], 3);
}

}  // namespace

/*
 * Checks the geometric queries of the hex-dominant mesh on small elements whose answers can be
 * worked out by hand: signed volumes and orientation, corner vectors, boundary normals, quad warp,
 * boxes and lengths. The last tests cover AutoScale, which moves and scales the nodes and fills
 * key, position, scale and offset outputs, and UndoAutoScale, which needs those same four values
 * to go back. Many cases probe the fallback answers for degenerate, empty or refused input, since
 * callers see these as ordinary return values.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"

namespace {

using kvtest::AddNodes;
using kvtest::CapturedOutput;
using kvtest::CheckMeshInvariants;
using testing::IsEmpty;

using kvtest::PositiveElements;
using kvtest::TypeCase;

// Compares each component with an absolute tolerance of 1e-12, which fits the coordinates and unit
// vectors of order one used here.
void ExpectNear(const KvVec3& got, const KvVec3& want) {
    EXPECT_NEAR(got.x, want.x, 1e-12);
    EXPECT_NEAR(got.y, want.y, 1e-12);
    EXPECT_NEAR(got.z, want.z, 1e-12);
}

// ---- Volumes, orientation and reversal ---------------------------------------------------

TEST(MeshGeometry, EveryTypeIsPositiveAndFlipsSignWhenInverted) {
    for (const TypeCase& c : PositiveElements()) {
        SCOPED_TRACE(c.type);
        KvHexDominantMesh m;
        auto n = AddNodes(m, c.corner);
        const KvMeshElem3dHandle h = m.AddElem3d(c.type, n.data());
        // Copied out: a record's slots may sit aside, shared by a copy of it.
        const KvMeshElem3d* r = m.GetElem3d(h);
        // Reversing an element rearranges its edge and face slots as well as its nodes. These
        // copies let the end of the loop check that a second reversal puts every slot back.
        const std::vector<KvMeshEdgeHandle> edgeBefore(r->edge + 0, r->edge + r->GetNumEdge());
        const std::vector<KvMeshElem2dHandle> faceBefore(r->face + 0, r->face + r->GetNumFace());
        double v = 0;
        m.GetElem3dVolume(v, h);
        EXPECT_GT(v, 0);
        // The orientation check answers 0 for a positive element and 1 for an inverted one, so 1
        // here means bad, unlike the success value 1 of InvertElem3d.
        std::string out = CapturedOutput([&] { EXPECT_EQ(m.CheckElem3dOrientation(h), 0); });
        EXPECT_EQ(out, "");

        EXPECT_EQ(m.InvertElem3d(h), 1);
        EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
        double w = 0;
        m.GetElem3dVolume(w, h);
        EXPECT_NEAR(w, -v, 1e-12);
        out = CapturedOutput([&] { EXPECT_EQ(m.CheckElem3dOrientation(h), 1); });
        EXPECT_EQ(out, "");
        // The node order after reversal is the one of InvertElem3dNode.
        KvMeshNodeHandle got[8], want[8];
        // The arrays have room for the eight nodes of a hexahedron; smaller types fill only the
        // first n.size() entries, and only those are compared.
        m.GetElem3d(h)->GetNodeList(got);
        std::copy(n.begin(), n.end(), want);
        KvHexDominantMesh::InvertElem3dNode(c.type, want);
        EXPECT_TRUE(std::equal(want, want + n.size(), got));

        m.InvertElem3d(h);
        const KvMeshElem3d* after = m.GetElem3d(h);
        EXPECT_TRUE(std::equal(edgeBefore.begin(), edgeBefore.end(), after->edge + 0));
        EXPECT_TRUE(std::equal(faceBefore.begin(), faceBefore.end(), after->face + 0));
    }
}

TEST(MeshGeometry, UnitCubeVolumesAndDegenerateElements) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, kvtest::UnitCubeCorners());
    const KvMeshElem3dHandle hex = m.AddElem3d(KVMESH_HEX, n.data());
    double v = 0;
    m.GetElem3dVolume(v, hex);
    EXPECT_DOUBLE_EQ(v, 1.0);

    // Corner 6 pushed through the opposite face.
    m.SetNodePosition(n[6], KvVec3(0.2, 0.2, 0.2));
    EXPECT_EQ(m.CheckElem3dOrientation(hex), 1);

    auto flat = AddNodes(m, {{5, 0, 0}, {6, 0, 0}, {5, 1, 0}, {6, 1, 0}});
    // All four points lie in the plane z = 0, so the volume is zero. The check reports 1 for that
    // as well as for a negative volume, and it works on a node list before any element exists.
    EXPECT_EQ(m.CheckOrientationOfNodeList(KVMESH_TET, flat.data()), 1);

    for (int cut : {5, 6}) {
        KvHexDominantMesh c;
        if (cut == 5)
            kvtest::AddCubeFiveTets(c);
        else
            kvtest::AddTetBlock(c, 1);
        double sum = 0;
        for (auto h = c.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = c.FindNextElem3d(h)) {
            double t = 0;
            c.GetElem3dVolume(t, h);
            EXPECT_GT(t, 0);
            sum += t;
        }
        // The sum catches gaps and overlaps that the sign test on each tet would miss. The value
        // of cut only picks the fixture and labels a failure.
        EXPECT_NEAR(sum, 1.0, 1e-12) << cut;
    }
}

TEST(MeshGeometry, APyramidBaseFollowsTheNeighboursDiagonal) {
    KvHexDominantMesh m;
    // A warped base (corner 2 lifted), so that the two splits differ.
    auto n = AddNodes(m, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0.3}, {1, 0, 0}, {0.5, 0.5, 1}});
    const KvMeshElem3dHandle pyr = m.AddElem3d(KVMESH_PYRAMID, n.data());
    auto p = [&](int i) { return m.GetNodePosition(n[static_cast<size_t>(i)]); };
    auto tet = [&](int a, int b, int c, int d) { return kvtest::TetVolume6(p(a), p(b), p(c), p(d)) / 6; };
    double v = 0;
    m.GetElem3dVolume(v, pyr);
    // With no neighbour to follow, the base is split along 0-2. The two tets have six times their
    // volume equal to 0.85 each, together 1.7/6 or about 0.283.
    EXPECT_NEAR(v, tet(0, 1, 2, 4) + tet(0, 2, 3, 4), 1e-12);

    const KvMeshNodeHandle below = m.AddNode(KvVec3(0.5, 0.5, -1));
    kvtest::AddPositiveTet(m, n[1], n[3], n[0], below);  // brings the edge 1-3 with a volume user
    m.GetElem3dVolume(v, pyr);
    // The same pyramid now measures 2/6, about 0.333, because edge 1-3 exists and the base is
    // split along it. An element's volume can thus change when a neighbour is added, with none of
    // its own nodes moved.
    EXPECT_NEAR(v, tet(1, 2, 3, 4) + tet(3, 0, 1, 4), 1e-12);
}

TEST(MeshGeometry, CornerVectorsSpanPositiveCornersOfEveryType) {
    for (const TypeCase& c : PositiveElements()) {
        SCOPED_TRACE(c.type);
        const int n = static_cast<int>(c.corner.size());
        for (int corner = 0; corner < n; ++corner) {
            KvVec3 v[3];
            // These two corners are refused with 0 and without a message. Four edges meet at a
            // pyramid's apex, so no single set of three vectors describes it. The vectors are not
            // examined in these cases.
            const bool apex = (c.type == KVMESH_PYRAMID && corner == 4) || (c.type == KVMESH_HEX7 && corner == 6);
            std::string out = CapturedOutput([&] {
                EXPECT_EQ(KvHexDominantMesh::ComputeEdgeVectorAtCorner(v, c.type, c.corner.data(), corner), apex ? 0 : 1);
            });
            EXPECT_EQ(out, "");
            if (!apex) {
                EXPECT_GT(v[0].Cross(v[1]).Dot(v[2]), 0) << "neighbour vectors at corner " << corner;
            }
            // The axis variant does not take the seven-node type at all; its refusal is checked
            // after the loop.
            if (c.type == KVMESH_HEX7) continue;
            out = CapturedOutput([&] {
                EXPECT_EQ(KvHexDominantMesh::ComputeAxisEdgeVectorAtCorner(v, c.type, c.corner.data(), corner), apex ? 0 : 1);
            });
            EXPECT_EQ(out, "");
            if (!apex) {
                EXPECT_GT(v[0].Cross(v[1]).Dot(v[2]), 0) << "axis vectors at corner " << corner;
            }
        }
    }
    KvVec3 v[3];
    // Index 4 has to stay the seven-corner case of PositiveElements, as the first refused call
    // passes these corners with that type.
    const std::vector<KvVec3> seven = PositiveElements()[4].corner;
    const std::string refusal = "KvHexDominantMesh::ComputeEdgeVectorAtCorner()\n  Currently available for only Hex elements.\n";
    EXPECT_EQ(CapturedOutput([&] { KvHexDominantMesh::ComputeAxisEdgeVectorAtCorner(v, KVMESH_HEX7, seven.data(), 0); }),
              refusal);
    EXPECT_EQ(CapturedOutput([&] { KvHexDominantMesh::ComputeEdgeVectorAtCorner(v, KVMESH_QUAD, seven.data(), 0); }),
              refusal);
}

// ---- Normals and warp ---------------------------------------------------------------------

TEST(MeshGeometry, BoundaryNormalsOfACubeOfTets) {
    KvHexDominantMesh m;
    auto n = kvtest::AddCubeFiveTets(m);
    const double s = 1 / std::sqrt(3.0);
    // Three faces meet at each corner. Corner 0 touches two triangles on each of them and corner 1
    // touches one on each, so the faces weigh equally and the normal points along the cube's
    // diagonal.
    const KvVec3 want[8] = {{-s, -s, -s}, {-s, s, -s}, {s, s, -s}, {s, -s, -s}, {-s, -s, s}, {-s, s, s}, {s, s, s}, {s, -s, s}};
    for (int i = 0; i < 8; ++i) {
        KvVec3 normal;
        EXPECT_EQ(m.GetBoundaryNormalOfNode(normal, n[static_cast<size_t>(i)]), 1);
        ExpectNear(normal, want[i]);
    }
    // Folds: 90 degrees along a cube edge, flat across a face diagonal.
    EXPECT_NEAR(m.GetBoundaryEdgeNormalCos(m.FindEdge(n[0], n[1])), 0.0, 1e-12);
    EXPECT_NEAR(m.GetBoundaryEdgeNormalCos(m.FindEdge(n[0], n[2])), 1.0, 1e-12);

    KvHexDominantMesh block;
    auto b = kvtest::AddTetBlock(block, 2);
    KvVec3 normal(9, 9, 9);
    // Two cells a side give a 3 by 3 by 3 grid of nodes, and 13 = 1 + 3 + 9 is its middle one. An
    // inner node has no boundary faces: the call returns 0 and clears the vector, overwriting the
    // 9s set above.
    EXPECT_EQ(block.GetBoundaryNormalOfNode(normal, b[13]), 0);
    EXPECT_EQ(normal, KvVec3());
}

TEST(MeshGeometry, AFoldedBackSurfaceHasCosineMinusOne) {
    KvHexDominantMesh m;
    // Two thin tets on either side of the plane y = 0 sharing only the edge
    // (0,0,0)-(1,0,0); their boundary faces on that edge fold back.
    auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, 1, 0.01}, {0.5, -1, 0.01}, {0.5, -1, 0}});
    kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[3]);
    const KvMeshEdgeHandle e = m.FindEdge(n[0], n[1]);
    EXPECT_NEAR(m.GetBoundaryEdgeNormalCos(e), -1.0, 1e-3);
    // The result must not slip below -1 through rounding, or it would be outside the range of an
    // arc cosine.
    EXPECT_GE(m.GetBoundaryEdgeNormalCos(e), -1.0);
    kvtest::AddPositiveTet(m, n[0], n[1], n[4], n[5]);  // now four boundary faces on it
    // With four boundary faces there is no single pair of normals to compare, and the answer is
    // exactly 1.0. A caller cannot tell this from a flat edge by the value alone.
    EXPECT_EQ(m.GetBoundaryEdgeNormalCos(e), 1.0);
}

TEST(MeshGeometry, QuadWarpAndNormal) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    const KvMeshElem2dHandle q = m.AddElem2d(KVMESH_QUAD, n.data());
    EXPECT_DOUBLE_EQ(m.GetQuadWarpCos(q), 1.0);
    KvVec3 normal;
    EXPECT_EQ(m.GetElem2dNormal(normal, q), 1);
    ExpectNear(normal, KvVec3(0, 0, 1));
    m.SetNodePosition(n[2], KvVec3(1, 1, 0.5));
    // Lifting corner 2 by 0.5 bends the quad along either diagonal: the triangle normals have
    // cosine 0.8 when split along 0-2 and about 0.816 along 1-3.
    EXPECT_LT(m.GetQuadWarpCos(q), 1.0);
    // Three collinear corners: one split has a zero-length normal and gives
    // the plain dot product 0.
    m.SetNodePosition(n[2], KvVec3(2, 0, 0));
    // The split along 1-3 is still flat with cosine 1, so the degenerate split decides the result.
    EXPECT_EQ(m.GetQuadWarpCos(q), 0.0);
}

// ---- Boxes and lengths --------------------------------------------------------------------

TEST(MeshGeometry, BoxesAxesAndLengths) {
    KvHexDominantMesh empty;
    KvVec3 lo(1, 1, 1), hi(1, 1, 1);
    empty.GetBoundingBox(lo, hi);
    EXPECT_EQ(lo, KvVec3());
    EXPECT_EQ(hi, KvVec3());
    // The zero box of an empty mesh is only an answer and is not kept as a valid cache.
    EXPECT_EQ(empty.bboxCacheValid, 0);

    KvHexDominantMesh m;
    auto n = AddNodes(m, kvtest::UnitCubeCorners());
    // All three extents are 1 here, and a tie goes to the higher axis. The same rule picks y over
    // x below, where both are 2.
    EXPECT_EQ(m.GetLongestAxis(), 2);
    m.AddNode(KvVec3(2, 2, 0.5));
    EXPECT_EQ(m.GetLongestAxis(), 1);  // dx = dy > dz
    m.SetNodePosition(n[0], KvVec3(-5, 0, 0));
    // A box computed afresh would run from -5 to 2 in x and make axis 0 the longest.
    EXPECT_EQ(m.GetLongestAxis(), 1);  // a moved node leaves the cached box as it was

    const KvMeshEdgeHandle e = m.AddEdge(n[1], n[2]);
    // Node 3 is not an end of this edge, which gives a zero vector. From an end, the direction
    // points to the other end.
    EXPECT_EQ(m.GetEdgeDirectionFromNode(e, n[3]), KvVec3());
    EXPECT_EQ(m.GetEdgeDirectionFromNode(e, n[2]), KvVec3(-1, 0, 0));

    auto t = AddNodes(m, {{0, 0, 0}, {3, 0, 0}, {0, 4, 0}});
    // The 3-4-5 triangle has area 6, and its least height stands on the longest side: 2 * 6 / 5 =
    // 2.4. Fewer than three corners give 1e32, which cannot win a search for the smallest height.
    EXPECT_DOUBLE_EQ(m.GetLeastHeightOfPolygon(3, t.data()), 2.4);
    EXPECT_EQ(m.GetLeastHeightOfPolygon(2, t.data()), 1e32);
}

// ---- Auto-scaling ---------------------------------------------------------------------------

TEST(MeshAutoScale, ScaleFollowsTheShortestEdge) {
    struct Case {
        double shortest;
        double scale;
    };
    // The scale brings the shortest edge to length 1, within limits: 0.001 gives 1000, 5 stays at
    // 1 rather than shrinking, and 1e-7 stops at 1e6 instead of 1e7.
    for (const Case c : {Case{0.001, 1000}, Case{5, 1}, Case{1e-7, 1e6}}) {
        KvHexDominantMesh m;
        auto n = AddNodes(m, {{0, 0, 0}, {c.shortest, 0, 0}, {0, 10, 0}});
        // Only edges present in the mesh count, so they are added by hand; the nodes alone would
        // give no length to scale by.
        m.AddEdge(n[0], n[1]);
        m.AddEdge(n[0], n[2]);
        KvArray<uint32_t> key;
        KvArray<KvVec3> pos;
        double scale = 0;
        KvVec3 offset;
        const std::string out = CapturedOutput([&] { m.AutoScale(key, pos, scale, offset); });
        EXPECT_DOUBLE_EQ(scale, c.scale);
        EXPECT_EQ(key.GetN(), 3);
        if (c.shortest == 0.001) {
            // The offset is the negated centre of the box, (0.0005, 5, 0); negating the zero is
            // what prints as -0.000000.
            EXPECT_EQ(out, "AutoScale -> Scale=1000.00, Offset= -0.000500  -5.000000  -0.000000\n");
        }
    }
    KvHexDominantMesh empty;
    KvArray<uint32_t> key;
    KvArray<KvVec3> pos;
    double scale = 0;
    KvVec3 offset(7, 7, 7);
    CapturedOutput([&] { empty.AutoScale(key, pos, scale, offset); });
    EXPECT_EQ(scale, 1.0);
    EXPECT_EQ(offset, KvVec3());
    EXPECT_EQ(key.GetN(), 0);
}

TEST(MeshAutoScale, UndoRestoresEveryOldCoordinateBitForBit) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0.1, 0.7, 1e-3}, {0.3, 0.2000001, 5.5}, {1.0 / 3, 2.0 / 7, 9.0 / 11}});
    m.AddEdge(n[0], n[1]);
    m.AddEdge(n[1], n[2]);
    std::vector<KvVec3> old;
    for (KvMeshNodeHandle h : n) old.push_back(m.GetNodePosition(h));
    KvArray<uint32_t> key;
    KvArray<KvVec3> pos;
    double scale = 0;
    KvVec3 offset;
    CapturedOutput([&] { m.AutoScale(key, pos, scale, offset); });
    // Added after the scaling, this node is in scaled coordinates and has no entry in the saved
    // keys and positions.
    const KvMeshNodeHandle added = m.AddNode(KvVec3(1, 1, 1));
    CapturedOutput([&] { m.UndoAutoScale(key, pos, scale, offset); });
    for (size_t i = 0; i < n.size(); ++i) {
        const KvVec3 p = m.GetNodePosition(n[i]);
        // Bytes are compared because undoing by arithmetic could round; the nodes listed in key
        // must get back their saved positions themselves.
        EXPECT_EQ(std::memcmp(&p, &old[i], sizeof p), 0) << i;
    }
    // A node without a saved position is converted back by formula, the inverse of shifting by the
    // offset and then multiplying by the scale, so it is exact only up to rounding.
    ExpectNear(m.GetNodePosition(added), KvVec3(1, 1, 1) / scale - offset);
}

}  // namespace

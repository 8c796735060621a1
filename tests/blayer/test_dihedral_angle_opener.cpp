#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "blayer/dihedral_angle_opener.h"
#include "tests/hexmesh/mesh_invariants.h"

namespace {

constexpr double kFoldAngle = 1.9198621771937625;  // 110 degrees

void SetGroup(KvHexDominantMesh& mesh, const std::vector<KvMeshElem2dHandle>& faces, int32_t id, int nLayer) {
    KvMeshFaceGroupItem* g = mesh.AddFaceGroup(static_cast<int>(faces.size()), faces.data(), id);
    ASSERT_NE(g, nullptr);
    g->payload.nLayer = nLayer;
    g->payload.assemblyFlag = 0;
}

// Two strips of unit quadrilaterals, face elements only, meeting along the
// fold line x = z = 0 (nodes e0..e3): strip A lies in z = 0 towards -x,
// strip B leaves the fold towards (-cos t, 0, sin t), so that the faces'
// normals differ by 180 - t degrees. A is group 1, B group 2.
struct Wedge {
    KvHexDominantMesh mesh;
    std::vector<KvMeshNodeHandle> e, a, b;
    std::vector<KvMeshElem2dHandle> faceA, faceB;
    Wedge(double tDegrees, int layersA, int layersB) {
        const double t = tDegrees * M_PI / 180.0;
        const KvVec3 away(-std::cos(t), 0, std::sin(t));
        for (int j = 0; j < 4; ++j) {
            e.push_back(mesh.AddNode(KvVec3(0, j, 0)));
            a.push_back(mesh.AddNode(KvVec3(-1, j, 0)));
            b.push_back(mesh.AddNode(away + KvVec3(0, j, 0)));
        }
        for (int j = 0; j < 3; ++j) {
            const KvMeshNodeHandle qa[4] = {a[j], e[j], e[j + 1], a[j + 1]};
            faceA.push_back(mesh.AddElem2d(KVMESH_QUAD, qa));
        }
        for (int j = 0; j < 3; ++j) {
            const KvMeshNodeHandle qb[4] = {e[j + 1], e[j], b[j], b[j + 1]};
            faceB.push_back(mesh.AddElem2d(KVMESH_QUAD, qb));
        }
        SetGroup(mesh, faceA, 1, layersA);
        SetGroup(mesh, faceB, 2, layersB);
    }
    KvMeshEdgeHandle Fold(int j) const { return mesh.FindEdge(e[j], e[j + 1]); }
};

const KvHighDihedralAngleOpener::NodeToOpen* RecordOf(const KvHighDihedralAngleOpener& o, KvMeshNodeHandle n) {
    for (const auto& r : o.nodeToOpen)
        if (r.nodeHd == n) return &r;
    return nullptr;
}

TEST(DihedralAngleOpener, FoldEdgesNeedTwoLayeredFacesBeyondTheAngle) {
    struct Case {
        double t;
        int layersA, layersB;
        bool thirdFace;  // a third face on the middle fold edge
        int expected;
    };
    const Case cases[] = {
        {30, 2, 2, false, 3},  // normals 150 degrees apart
        {75, 2, 2, false, 0},  // 105 degrees: not beyond 110
        {30, 2, 0, false, 0},  // one side grows no layers
        {30, 2, 2, true, 2},   // the non-manifold edge is never a fold
    };
    for (const Case& c : cases) {
        Wedge w(c.t, c.layersA, c.layersB);
        if (c.thirdFace) {
            const KvMeshNodeHandle u0 = w.mesh.AddNode(KvVec3(0.5, 1, -1)), u1 = w.mesh.AddNode(KvVec3(0.5, 2, -1));
            const KvMeshNodeHandle q[4] = {w.e[1], w.e[2], u1, u0};
            ASSERT_FALSE(w.mesh.AddElem2d(KVMESH_QUAD, q).IsNull());
        }
        KvHighDihedralAngleOpener opener(w.mesh);
        opener.CleanUp();
        SCOPED_TRACE(c.t);
        EXPECT_EQ(opener.FindHighDihedralAngleEdge(kFoldAngle), c.expected);
        EXPECT_EQ(opener.edgeToOpen.GetN(), c.expected);
    }
}

TEST(DihedralAngleOpener, FoldNodesAreSplitIntoTwoSidesAndClassified) {
    Wedge w(30, 2, 3);
    KvHighDihedralAngleOpener opener(w.mesh);
    ASSERT_EQ(opener.FindHighDihedralAngleEdge(kFoldAngle), 3);
    ASSERT_EQ(opener.nodeToOpen.GetN(), 4);
    for (const auto& e : opener.edgeToOpen) EXPECT_EQ(e.faceGroupId, 1);

    const auto* r = RecordOf(opener, w.e[1]);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->foldType, 1);  // the layers grow round the outside of the wedge
    EXPECT_DOUBLE_EQ(r->edgeLength, 1.0);
    KvHighDihedralAngleOpener::SideList sides[2];
    ASSERT_EQ(opener.SplitElem2dAroundNode(sides, w.e[1]), 1);
    ASSERT_EQ(sides[0].GetN(), 2);
    ASSERT_EQ(sides[1].GetN(), 2);
    // Each side holds the faces of one strip; its normal is that strip's
    // layer normal (the face normal reversed on a mesh of faces only).
    const bool aFirst = sides[0][0] == w.faceA[0] || sides[0][0] == w.faceA[1];
    const KvVec3 layerA(0, 0, -1);
    const KvVec3 nA = aFirst ? r->sideNormal[0] : r->sideNormal[1];
    EXPECT_NEAR((nA - layerA).Length(), 0.0, 1e-12);

    // The positions in front of their own sides are accepted as they are,
    // and exchanged when given the wrong way round.
    const KvVec3 p = w.mesh.GetNodePosition(w.e[1]);
    KvVec3 pos[2] = {p + r->sideNormal[0] * 0.075, p + r->sideNormal[1] * 0.075};
    KvVec3 reversed[2] = {pos[1], pos[0]};
    EXPECT_EQ(opener.CheckOpenPositionBySide(reversed, sides, *r), 1);
    EXPECT_NEAR((reversed[0] - pos[0]).Length(), 0.0, 1e-12);
    EXPECT_EQ(opener.CheckOpenFanIntersection(pos, sides, *r), 1);
    // A copy pushed right through the other strip makes the fans cross.
    KvVec3 through[2] = {p + r->sideNormal[1] * 3.0, pos[1]};
    EXPECT_EQ(opener.CheckOpenFanIntersection(through, sides, *r), 0);
}

TEST(DihedralAngleOpener, ChainEndIsExtendedByTheEdgeThatHalvesTheAngle) {
    // A flat 2 x 2 patch; one edge to open ends at the middle node.
    KvHexDominantMesh mesh;
    std::vector<KvMeshNodeHandle> n;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) n.push_back(mesh.AddNode(KvVec3(i, j, 0)));
    auto at = [&](int i, int j) { return n[static_cast<size_t>(i + 3 * j)]; };
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            const KvMeshNodeHandle q[4] = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
            ASSERT_FALSE(mesh.AddElem2d(KVMESH_QUAD, q).IsNull());
        }
    KvHighDihedralAngleOpener opener(mesh);
    const KvMeshEdgeHandle start = mesh.FindEdge(at(0, 1), at(1, 1));
    opener.RegisterEdgeToOpen(1, &start);
    opener.ExtendEdgeToOpen();
    ASSERT_EQ(opener.edgeToOpen.GetN(), 2);
    EXPECT_EQ(opener.edgeToOpen[1].edgeHd, mesh.FindEdge(at(1, 1), at(2, 1)));
    // The border end cannot be walked round: no further edge.
    opener.ExtendEdgeToOpen();
    EXPECT_EQ(opener.edgeToOpen.GetN(), 2);
}

TEST(DihedralAngleOpener, NodesOnAssemblyConstraintGroupsOrSharpTurnsStayWhole) {
    Wedge w(30, 2, 2);
    w.mesh.FindFaceGroup(2)->payload.assemblyFlag = 1;
    KvHighDihedralAngleOpener opener(w.mesh);
    ASSERT_EQ(opener.FindHighDihedralAngleEdge(kFoldAngle), 3);
    const int nNode = w.mesh.GetNumNode(), nFace = w.mesh.GetNumElem2d();
    opener.OpenAllNodes(0.075);
    opener.FillOpenGap();
    EXPECT_EQ(w.mesh.GetNumNode(), nNode);
    EXPECT_EQ(w.mesh.GetNumElem2d(), nFace);
    for (const auto& r : opener.nodeToOpen) EXPECT_TRUE(r.newNodeHd.IsNull());
}

TEST(DihedralAngleOpener, GapOfAnOpenedNodeIsClosedWithTrianglesOfTheEdgeGroup) {
    Wedge w(30, 2, 3);
    KvHighDihedralAngleOpener opener(w.mesh);
    ASSERT_EQ(opener.FindHighDihedralAngleEdge(kFoldAngle), 3);
    // The copy of e1 as an opening would leave it.
    const KvMeshNodeHandle copy = w.mesh.AddNode(KvVec3(0.05, 1, 0.05));
    for (auto& r : opener.nodeToOpen)
        if (r.nodeHd == w.e[1]) r.newNodeHd = copy;
    const int nFace = w.mesh.GetNumElem2d();
    opener.FillOpenGap();
    ASSERT_EQ(w.mesh.GetNumElem2d(), nFace + 2);
    const KvMeshNodeHandle t0[3] = {w.e[1], w.e[0], copy};
    const KvMeshNodeHandle t1[3] = {w.e[2], w.e[1], copy};
    for (const auto* t : {t0, t1}) {
        const KvMeshElem2dHandle f = w.mesh.FindElem2dFromNodeList(KVMESH_TRI, t);
        ASSERT_FALSE(f.IsNull());
        EXPECT_EQ(w.mesh.GetElem2dFaceGroupId(f), 1);
    }
}

bool FaceUsesNode(const KvHexDominantMesh& mesh, KvMeshElem2dHandle f, KvMeshNodeHandle n) {
    KvMeshNodeHandle c[4];
    const int m = mesh.GetElem2d(f)->GetNodeList(c);
    for (int i = 0; i < m; ++i)
        if (c[i] == n) return true;
    return false;
}

TEST(DihedralAngleOpener, OpenedFoldNodeHandsOneStripToItsCopyAndTheGapIsClosed) {
    Wedge w(30, 2, 3);
    KvHighDihedralAngleOpener opener(w.mesh);
    ASSERT_EQ(opener.FindHighDihedralAngleEdge(kFoldAngle), 3);
    const int nFace = w.mesh.GetNumElem2d();
    opener.OpenAllNodes(0.075);
    int nOpened = 0;
    for (const auto& r : opener.nodeToOpen) {
        if (r.newNodeHd.IsNull()) continue;
        ++nOpened;
        const KvMeshNodeHandle v = r.nodeHd, copy = r.newNodeHd;
        EXPECT_GT(w.mesh.GetDistanceBetweenNodes(v, copy), 0.05);
        // Each strip's faces use exactly one of the two nodes, never both.
        for (const auto* strip : {&w.faceA, &w.faceB}) {
            int onV = 0, onCopy = 0;
            for (KvMeshElem2dHandle f : *strip) {
                EXPECT_FALSE(FaceUsesNode(w.mesh, f, v) && FaceUsesNode(w.mesh, f, copy));
                onV += FaceUsesNode(w.mesh, f, v) ? 1 : 0;
                onCopy += FaceUsesNode(w.mesh, f, copy) ? 1 : 0;
            }
            EXPECT_TRUE(onV == 0 || onCopy == 0);
        }
        EXPECT_GT(w.mesh.GetNode(copy)->elem2dList.GetN(), 0);
    }
    ASSERT_GT(nOpened, 0);
    // Along an opened stretch no face joins the strips any more: the fold
    // edge keeps one strip's face only.
    int nSplitFold = 0;
    for (int j = 0; j < 3; ++j) {
        const KvMeshEdge* e = w.mesh.GetEdge(w.Fold(j));
        if (e && e->elem2dList.GetN() == 1) ++nSplitFold;
    }
    EXPECT_GT(nSplitFold, 0);
    opener.FillOpenGap();
    EXPECT_GT(w.mesh.GetNumElem2d(), nFace);
    EXPECT_TRUE(kvtest::CheckMeshInvariants(w.mesh).empty());
}

TEST(DihedralAngleOpener, OnAVolumeMeshOnlyBoundaryFacesCountAndFoldsStayUndecided) {
    // A thin wedge-shaped prism: its two long faces meet at 30 degrees.
    KvHexDominantMesh mesh;
    const double t = 30.0 * M_PI / 180.0;
    const KvMeshNodeHandle p[6] = {mesh.AddNode(KvVec3(0, 0, 0)), mesh.AddNode(KvVec3(-1, 0, 0)),
                                   mesh.AddNode(KvVec3(-std::cos(t), 0, std::sin(t))),
                                   mesh.AddNode(KvVec3(0, 1, 0)), mesh.AddNode(KvVec3(-1, 1, 0)),
                                   mesh.AddNode(KvVec3(-std::cos(t), 1, std::sin(t)))};
    KvMeshNodeHandle prism[6] = {p[0], p[1], p[2], p[3], p[4], p[5]};
    if (mesh.CheckOrientationOfNodeList(KVMESH_PRISM, prism)) KvHexDominantMesh::InvertElem3dNode(KVMESH_PRISM, prism);
    ASSERT_FALSE(mesh.AddElem3d(KVMESH_PRISM, prism).IsNull());
    std::vector<KvMeshElem2dHandle> all;
    for (KvMeshElem2dHandle f = mesh.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = mesh.FindNextElem2d(f))
        all.push_back(f);
    SetGroup(mesh, all, 1, 1);
    KvHighDihedralAngleOpener opener(mesh);
    // The sharp edge along y, and the short edges of the end triangles where
    // they meet the long faces at 90 degrees or less do not count.
    EXPECT_EQ(opener.FindHighDihedralAngleEdge(kFoldAngle), 1);
    EXPECT_EQ(opener.edgeToOpen[0].edgeHd, mesh.FindEdge(p[0], p[3]));
    for (const auto& r : opener.nodeToOpen) EXPECT_EQ(r.foldType, 2);
}

}  // namespace

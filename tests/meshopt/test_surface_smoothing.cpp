// Smoothing of boundary nodes on the reference surface: the boundary shell
// is built from the mesh and mapped onto the reference, rounds of smoothing
// keep every boundary node on the reference triangles without turning an
// element over, fixed nodes stay put, and a goal that would invert an
// element or flatten the node's flattest tet is taken at a smaller step or
// not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hexmesh/hex_dominant_mesh.h"
#include "meshopt/smoother.h"
#include "shell/ext_info.h"
#include "shell/search_table.h"
#include "shell/shell.h"
#include "shell/srm.h"
#include "shelltools/refmap/srm_smoother.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tetmesh/delaunay_tet.h"

namespace {

double TriangleDistance(const KvVec3& p, const KvVec3& a, const KvVec3& b, const KvVec3& c) {
    auto segment = [&](const KvVec3& u, const KvVec3& v) {
        const KvVec3 d = v - u;
        const double t = std::clamp((p - u).Dot(d) / d.SquareLength(), 0.0, 1.0);
        return (u + d * t - p).Length();
    };
    const KvVec3 n = (b - a).Cross(c - a);
    const double n2 = n.SquareLength();
    if (n2 > 0) {
        const double h = (p - a).Dot(n) / n2;
        const KvVec3 q = p - n * h;
        if ((b - a).Cross(q - a).Dot(n) >= 0 && (c - b).Cross(q - b).Dot(n) >= 0 && (a - c).Cross(q - c).Dot(n) >= 0)
            return std::fabs(h) * std::sqrt(n2);
    }
    return std::min({segment(a, b), segment(b, c), segment(c, a)});
}

double SurfaceDistance(const KvShell& shell, const KvVec3& p) {
    double best = 1e300;
    for (KvShellPolygonHandle h = shell.FindNextPolygon(nullptr); h; h = shell.FindNextPolygon(h)) {
        KvArray<KvVec3, 16> c;
        shell.GetPolygonVertexPositions(c, h);
        for (int64_t k = 1; k + 1 < c.GetN(); ++k) best = std::min(best, TriangleDistance(p, c[0], c[k], c[k + 1]));
    }
    return best;
}

bool SameBits(const KvVec3& a, const KvVec3& b) { return std::memcmp(&a, &b, sizeof(KvVec3)) == 0; }

int CountInverted(const KvHexDominantMesh& mesh) {
    int n = 0;
    for (KvMeshElem3dHandle e = mesh.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = mesh.FindNextElem3d(e))
        n += mesh.CheckElem3dOrientation(e) ? 1 : 0;
    return n;
}

// A shell with its extension and an attached search table.
struct LinkedShell {
    KvShell shell;
    KvShlExtInfo ext;
    KvShellSearchTable table;
    LinkedShell() {
        table.EnableAutoResizing();
        shell.AttachSearchTable(&table);
    }
    ~LinkedShell() { shell.DetachSearchTable(); }
};

TEST(SurfaceSmoothing, SphereBoundaryStaysOnTheReference) {
    const std::string part = std::string(KV_TEST_DATA_DIR) + "/surfaces/sphere-surf.srf";
    LinkedShell reference, target;
    KvHexDominantMesh mesh;
    testing::internal::CaptureStdout();
    {
        KvShell surface;
        KvShlExtInfo surfaceExt;
        ASSERT_EQ(KvShellLoadSrm(surface, surfaceExt, part.c_str()), KVOK);
        KvHexDominantMesh::LoadFromShell(mesh, surface, surfaceExt, 0);
        KvDelaunayTet tet;
        KvDelaunayTetBoundary boundary;
        ASSERT_EQ(KvDelaunayTet::MakeConstrainedDelaunayTet(&boundary, &mesh, nullptr, 0, nullptr, &tet, nullptr, 0,
                                                            0, 0, 2),
                  0);
    }
    ASSERT_EQ(KvShellLoadSrm(reference.shell, reference.ext, part.c_str()), KVOK);
    reference.shell.AutoComputeNormalAll(0, 0);
    KvVec3 lo, hi;
    mesh.GetBoundingBox(lo, hi);
    const double diagonal = (hi - lo).Length();

    // Every seventh boundary node carries the fixed mark.
    std::vector<KvMeshNodeHandle> boundary, fixed;
    for (KvMeshNodeHandle h = mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh.FindNextNode(h)) {
        if (!mesh.IsBoundaryNode(h)) continue;
        if (boundary.size() % 7 == 0) {
            mesh.GetNode(h)->state |= KVMESH_NODE_CONST_VERTEX;
            fixed.push_back(h);
        }
        boundary.push_back(h);
    }
    ASSERT_GT(boundary.size(), 300u);

    KvMeshSmoother smoother;
    KvShellSrmSmoother srm;
    ASSERT_EQ(smoother.PrepareSurfaceSmoothing(&mesh, &srm, &target.shell, &target.ext, &reference.shell,
                                               &reference.ext, 1, 0),
              1);
    EXPECT_EQ(target.shell.GetNumVertex(), mesh.GetNumNode());
    EXPECT_EQ(CountInverted(mesh), 0);
    std::vector<KvVec3> fixedAt, before;
    for (KvMeshNodeHandle h : fixed) fixedAt.push_back(mesh.GetNodePosition(h));
    for (KvMeshNodeHandle h : boundary) before.push_back(mesh.GetNodePosition(h));
    for (int round = 0; round < 10; ++round) smoother.SurfaceSmoothingAll(&mesh, &srm, &target.shell, 1, 0);
    testing::internal::GetCapturedStdout();

    size_t moved = 0;
    double worst = 0.0;
    for (size_t i = 0; i < boundary.size(); ++i) {
        const KvVec3 x = mesh.GetNodePosition(boundary[i]);
        worst = std::max(worst, SurfaceDistance(reference.shell, x));
        moved += (x - before[i]).Length() > 1e-6 * diagonal ? 1 : 0;
        // Node and vertex hold the same position between calls.
        EXPECT_TRUE(SameBits(x, KvSrmVertexPosition(target.shell, smoother.GetBoundaryShellVertex(&mesh, boundary[i]))));
    }
    EXPECT_LT(worst, 1e-6 * diagonal);
    EXPECT_GT(moved, boundary.size() / 4);
    for (size_t i = 0; i < fixed.size(); ++i) EXPECT_TRUE(SameBits(mesh.GetNodePosition(fixed[i]), fixedAt[i]));
    EXPECT_EQ(CountInverted(mesh), 0);
    srm.CleanUp();
}

// Four tets around a boundary node c at the origin, under a flat top of
// four triangles (rim at distance 1 in z = 0) and over an apex at z = -1;
// the reference is the mesh's own boundary.
struct PyramidFan {
    KvHexDominantMesh mesh;
    KvMeshNodeHandle centre;
    LinkedShell reference, target;
    KvMeshSmoother smoother;
    KvShellSrmSmoother srm;

    PyramidFan() {
        centre = mesh.AddNode(KvVec3(0, 0, 0));
        const KvMeshNodeHandle apex = mesh.AddNode(KvVec3(0, 0, -1));
        KvMeshNodeHandle rim[4];
        const KvVec3 at[4] = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
        for (int i = 0; i < 4; ++i) rim[i] = mesh.AddNode(at[i]);
        for (int i = 0; i < 4; ++i) kvtest::AddPositiveTet(mesh, centre, rim[i], rim[(i + 1) % 4], apex);
        KvHexDominantMesh::SaveSrmtToShell(mesh, reference.shell, reference.ext, 0, nullptr);
        reference.shell.AutoComputeNormalAll(0, 0);
    }
    ~PyramidFan() { srm.CleanUp(); }
};

// Face groups reach the boundary shell in the order first met, each with the
// polygons of its boundary faces in face order; a group of interior faces
// only keeps its record, empty, and is logged with all its faces.
TEST(SurfaceSmoothing, FaceGroupsTakeThePolygonsOfTheirBoundaryFaces) {
    PyramidFan f;
    std::map<int32_t, std::vector<std::vector<KvMeshNodeHandle>>> expected;
    std::vector<int32_t> order;
    int boundary = 0, interior = 0;
    for (KvMeshElem2dHandle h = f.mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull();
         h = f.mesh.FindNextElem2d(h)) {
        KvMeshElem2d* face = f.mesh.GetElem2d(h);
        const bool onBoundary = f.mesh.IsBoundaryElem2d(h);
        face->faceGroupId = !onBoundary ? 2 : boundary++ % 2 == 0 ? 5 : 9;
        interior += onBoundary ? 0 : 1;
        if (std::find(order.begin(), order.end(), face->faceGroupId) == order.end()) order.push_back(face->faceGroupId);
        KvMeshNodeHandle c[4];
        const int k = face->GetNodeList(c);
        if (onBoundary) expected[face->faceGroupId].emplace_back(c, c + k);
    }
    ASSERT_EQ(boundary, 8);
    ASSERT_EQ(interior, 4);
    testing::internal::CaptureStdout();
    ASSERT_EQ(f.smoother.PrepareSurfaceSmoothing(&f.mesh, &f.srm, &f.target.shell, &f.target.ext, &f.reference.shell,
                                                 &f.reference.ext, 1, 0),
              1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Facd Group Id=2 (4 el2ds)"), std::string::npos) << out;
    const auto& groups = f.target.ext.faceGroup;
    ASSERT_EQ(groups.GetN(), static_cast<int64_t>(order.size()));
    for (int64_t g = 0; g < groups.GetN(); ++g) {
        SCOPED_TRACE(groups[g].id);
        EXPECT_EQ(groups[g].id, order[static_cast<size_t>(g)]);
        const auto& faces = expected[groups[g].id];
        ASSERT_EQ(groups[g].polygon.GetN(), static_cast<int64_t>(faces.size()));
        for (size_t i = 0; i < faces.size(); ++i) {
            std::vector<KvShellVertexHandle> want, got;
            for (KvMeshNodeHandle n : faces[i]) want.push_back(f.smoother.GetBoundaryShellVertex(&f.mesh, n));
            for (KvShellVertexHandle v : groups[g].polygon[static_cast<int64_t>(i)]->payload.vertexList)
                got.push_back(v);
            EXPECT_EQ(got, want);
        }
    }
}

TEST(SurfaceSmoothing, GoalThatInvertsIsTakenAtASmallerStepOrNotAtAll) {
    // Goals along +x; the tet across from the centre turns over at x = 1
    // and the checks want a scaled Jacobian of 0.2, reached well before.
    struct Case {
        double goal;
        double step;  // 0: not moved
    } cases[] = {{0.1, 1.0},      {0.6, 0.5},      {1.2, 0.25},    {2.4, 0.125},
                 {4.8, 0.0625},   {9.6, 0.03125},  {19.2, 0.015625}, {38.4, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.goal);
        PyramidFan f;
        testing::internal::CaptureStdout();
        ASSERT_EQ(f.smoother.PrepareSurfaceSmoothing(&f.mesh, &f.srm, &f.target.shell, &f.target.ext,
                                                     &f.reference.shell, &f.reference.ext, 1, 0),
                  1);
        KvShellVertexHandle v = f.smoother.GetBoundaryShellVertex(&f.mesh, f.centre);
        ASSERT_NE(v, nullptr);
        KvSrmMappingRecord recordBefore;
        f.srm.SaveTargetVertex(recordBefore, v);
        const int kept =
            f.smoother.MoveBoundaryNodeOnSurface(&f.mesh, f.centre, KvVec3(c.goal, 0, 0), &f.srm, &f.target.shell, 0);
        testing::internal::GetCapturedStdout();
        const KvVec3 x = f.mesh.GetNodePosition(f.centre);
        EXPECT_EQ(kept, c.step > 0 ? 1 : 0);
        EXPECT_NEAR(x.x, c.goal * c.step, 1e-12);
        EXPECT_NEAR(x.y, 0.0, 1e-12);
        EXPECT_NEAR(x.z, 0.0, 1e-12);
        EXPECT_TRUE(SameBits(x, KvSrmVertexPosition(f.target.shell, v)));
        EXPECT_EQ(CountInverted(f.mesh), 0);
        if (c.step == 0) {
            KvSrmMappingRecord recordAfter;
            f.srm.SaveTargetVertex(recordAfter, v);
            EXPECT_EQ(recordAfter.referencePolygon, recordBefore.referencePolygon);
            EXPECT_TRUE(SameBits(recordAfter.position, recordBefore.position));
        }
    }
}

// A boundary node c on a flat top of five triangles over two inner nodes.
// Toward the goal the ring's smallest scaled Jacobian rises at every step
// (0.0242 before; 0.0246, 0.0525, 0.0386 at the full, half and quarter
// step) while its smallest dihedral angle (7.92 degrees before) drops to
// 4.66 and 7.52 degrees at the first two: only the quarter step keeps the
// ring's flattest tet no flatter than before.
TEST(SurfaceSmoothing, MoveThatFlattensTheRingIsTakenAtAStepThatDoesNot) {
    KvHexDominantMesh mesh;
    const KvMeshNodeHandle c = mesh.AddNode(KvVec3(0, 0, 0));
    const KvVec3 rimAt[5] = {{2.78, 0.96, 0}, {0.43, 2.81, 0}, {-0.36, 0.21, 0}, {-1.24, -1.11, 0}, {-0.87, -1.87, 0}};
    KvMeshNodeHandle rim[5];
    for (int i = 0; i < 5; ++i) rim[i] = mesh.AddNode(rimAt[i]);
    const KvMeshNodeHandle a1 = mesh.AddNode(KvVec3(-1.24, 0.51, -0.49));
    const KvMeshNodeHandle a2 = mesh.AddNode(KvVec3(-1.15, -1.92, -1.33));
    for (int i = 0; i < 4; ++i) kvtest::AddPositiveTet(mesh, c, rim[i], rim[i + 1], a1);
    kvtest::AddPositiveTet(mesh, c, rim[4], rim[0], a2);
    kvtest::AddPositiveTet(mesh, c, rim[4], a2, a1);
    kvtest::AddPositiveTet(mesh, c, rim[0], a1, a2);
    LinkedShell reference, target;
    KvHexDominantMesh::SaveSrmtToShell(mesh, reference.shell, reference.ext, 0, nullptr);
    reference.shell.AutoComputeNormalAll(0, 0);
    KvMeshSmoother smoother;
    KvShellSrmSmoother srm;
    testing::internal::CaptureStdout();
    ASSERT_EQ(smoother.PrepareSurfaceSmoothing(&mesh, &srm, &target.shell, &target.ext, &reference.shell,
                                               &reference.ext, 1, 0),
              1);
    const KvVec3 goal(0.97, -0.19, 0);
    EXPECT_EQ(smoother.MoveBoundaryNodeOnSurface(&mesh, c, goal, &srm, &target.shell, 0), 1);
    testing::internal::GetCapturedStdout();
    const KvVec3 x = mesh.GetNodePosition(c);
    EXPECT_NEAR((x - goal * 0.25).Length(), 0.0, 1e-12);
    EXPECT_TRUE(SameBits(x, KvSrmVertexPosition(target.shell, smoother.GetBoundaryShellVertex(&mesh, c))));
    srm.CleanUp();
}

// Reference normals: two nodes on the same flat face agree (cosine 1), two
// nodes on faces that meet at a right angle give 0; a node that has no
// vertex gives 1.
TEST(SurfaceSmoothing, ReferenceNormalCosineBetweenNodes) {
    PyramidFan f;
    testing::internal::CaptureStdout();
    ASSERT_EQ(f.smoother.PrepareSurfaceSmoothing(&f.mesh, &f.srm, &f.target.shell, &f.target.ext,
                                                 &f.reference.shell, &f.reference.ext, 1, 0),
              1);
    testing::internal::GetCapturedStdout();
    KvMeshNodeHandle apex;
    for (KvMeshNodeHandle h = f.mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = f.mesh.FindNextNode(h))
        if (f.mesh.GetNodePosition(h).z < -0.5) apex = h;
    EXPECT_DOUBLE_EQ(f.smoother.GetReferenceNormalCosBetweenNodes(&f.mesh, f.centre, f.centre, &f.srm), 1.0);
    const double cosTopBottom = f.smoother.GetReferenceNormalCosBetweenNodes(&f.mesh, f.centre, apex, &f.srm);
    EXPECT_LT(cosTopBottom, 0.99);
    KvMeshSmoother unprepared;
    EXPECT_EQ(unprepared.GetReferenceNormalCosBetweenNodes(&f.mesh, f.centre, apex, &f.srm), 1.0);
}

}  // namespace

// The reference-shell smoother on a real mesh: the boundary of the volume
// mesh the program makes from the sphere part, shaken along the surface,
// is put back onto the sphere's triangles and smoothed there; the mesh with
// the moved nodes written back still checks.
//
// Two things belong to the volume mesh, not to the smoother: only boundary
// nodes move, so the write-back takes back a node whose move would turn one
// of its tetrahedra over (as the mesh smoother does); and the mesh boundary
// is the reference's own triangulation, so nodes slid off its vertices lie
// on its facets, inside the sphere the vertices lie on, and the volume drops
// by about the facets' mean depth (~1 % here): the volume is judged at 2 %.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "foundation/random.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "shell/ext_info.h"
#include "shell/search_table.h"
#include "shelltools/refmap/srm_smoother.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tools.h"

namespace {

// Distance from p to the triangle abc (nearest of the face and its edges).
double TriangleDistance(const KvVec3& p, const KvVec3& a, const KvVec3& b, const KvVec3& c) {
    auto segment = [&](const KvVec3& u, const KvVec3& v) {
        const KvVec3 d = v - u;
        double t = (p - u).Dot(d) / d.SquareLength();
        t = std::clamp(t, 0.0, 1.0);
        return (u + d * t - p).Length();
    };
    const KvVec3 n = (b - a).Cross(c - a);
    const double n2 = n.SquareLength();
    if (n2 > 0) {
        const double h = (p - a).Dot(n) / n2;
        const KvVec3 q = p - n * h;
        const bool in = (b - a).Cross(q - a).Dot(n) >= 0 && (c - b).Cross(q - b).Dot(n) >= 0 &&
                        (a - c).Cross(q - c).Dot(n) >= 0;
        if (in) return std::fabs(h) * std::sqrt(n2);
    }
    return std::min({segment(a, b), segment(b, c), segment(c, a)});
}

double TetVolume(const KvHexDominantMesh& mesh, KvMeshElem3dHandle h) {
    KvMeshNodeHandle c[8];
    mesh.GetElem3d(h)->GetNodeList(c);
    const KvVec3 a = mesh.GetNodePosition(c[0]);
    return (mesh.GetNodePosition(c[1]) - a).Cross(mesh.GetNodePosition(c[2]) - a).Dot(mesh.GetNodePosition(c[3]) - a);
}

// Moves the node unless one of its tetrahedra would turn over; 1 when moved.
int MoveNodeKeepingTetrahedra(KvHexDominantMesh& mesh, KvMeshNodeHandle node, const KvVec3& x) {
    const KvVec3 old = mesh.GetNodePosition(node);
    const auto& users = mesh.GetNode(node)->elem3dList;
    std::vector<double> before;
    for (int32_t i = 0; i < users.GetN(); ++i) before.push_back(TetVolume(mesh, users[i]));
    mesh.SetNodePosition(node, x);
    for (int32_t i = 0; i < users.GetN(); ++i)
        if (TetVolume(mesh, users[i]) * before[static_cast<size_t>(i)] <= 0) {
            mesh.SetNodePosition(node, old);
            return 0;
        }
    return 1;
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

TEST(SrmSmootherOnAPart, SphereMeshBoundaryStaysOnTheSphere) {
    const std::string check = kvtest::MeshCheckCommand();
    KV_REQUIRE_TOOL(!check.empty(), "python3-meshio");
    kvtest::ScratchDir dir;
    const std::string parts = std::string(KV_TEST_DATA_DIR) + "/surfaces/";
    const std::string nas = dir / "sphere.nas", moved = dir / "moved.nas";
    std::string out;
    ASSERT_EQ(kvtest::RunCommand(std::string(KV_KVMESH_PATH) + " --HDM --PHDM -infile " + parts +
                                     "sphere-surf.srf -deltet 3 -onas " + nas,
                                 &out),
              0)
        << out;

    KvHexDominantMesh mesh;
    ASSERT_EQ(mesh.LoadNastran(nas.c_str()), KVOK);
    KvShell reference, target;
    KvShellSearchTable referenceTable, targetTable;
    KvShlExtInfo referenceExt, targetExt;
    ASSERT_EQ(reference.LoadStl((parts + "sphere-surf.stl").c_str()), KVOK);
    reference.AutoComputeNormalAll(0, 0);
    reference.AttachSearchTable(&referenceTable);

    // The boundary faces as the target shell, one vertex per node.
    std::map<uint32_t, KvShellVertexHandle> vertexOf;
    std::vector<std::pair<KvMeshNodeHandle, KvShellVertexHandle>> nodes;
    for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h)) {
        const KvMeshElem2d* f = mesh.GetElem2d(h);
        if (f->elem3dList.GetN() != 1) continue;
        KvMeshNodeHandle c[4];
        const int m = f->GetNodeList(c);
        KvShellVertexHandle v[4];
        for (int k = 0; k < m; ++k) {
            const uint32_t key = mesh.GetNode(c[k])->searchKey;
            auto it = vertexOf.find(key);
            if (it == vertexOf.end()) {
                it = vertexOf.emplace(key, target.AddVertex(mesh.GetNodePosition(c[k]))).first;
                nodes.emplace_back(c[k], it->second);
            }
            v[k] = it->second;
        }
        target.AddPolygon(m, v);
    }
    ASSERT_GT(nodes.size(), 100u);
    double radius = 0;
    for (auto& [node, v] : nodes) radius = std::max(radius, mesh.GetNodePosition(node).Length());

    // Every boundary vertex 1 % of the radius along a random tangent.
    KvRandom rng(11);
    for (auto& [node, v] : nodes) {
        KvVec3 x;
        target.GetVertexPosition(x, v);
        const KvVec3 r = x / x.Length();
        KvVec3 t(rng.NextUnit() - 0.5, rng.NextUnit() - 0.5, rng.NextUnit() - 0.5);
        t -= r * r.Dot(t);
        t.Normalize();
        target.ModifyVertexPosition(v, x + t * (0.01 * radius));
    }
    target.AttachSearchTable(&targetTable);
    {
        KvShellSrmSmoother s;
        testing::internal::CaptureStdout();
        s.MapTargetToReference(target, targetExt, reference, referenceExt, nullptr);
        s.ProjectConstEdgeVertex();
        s.ProjectAllFaceVertex(nullptr);
        s.MapFreeVertexByLattice();
        s.SlideAllVertexOnTargetShell();
        for (int pass = 0; pass < 3; ++pass) s.SmoothAllVertex();
        testing::internal::GetCapturedStdout();
    }
    double worst = 0;
    size_t kept = 0;
    for (auto& [node, v] : nodes) {
        KvVec3 x;
        target.GetVertexPosition(x, v);
        worst = std::max(worst, SurfaceDistance(reference, x));
        if (!MoveNodeKeepingTetrahedra(mesh, node, x)) ++kept;
    }
    EXPECT_LT(worst, 1e-6 * radius);
    EXPECT_LE(kept * 100, nodes.size());  // the original node lies on the reference as well
    target.DetachSearchTable();
    reference.DetachSearchTable();

    ASSERT_EQ(mesh.SaveNastran(moved.c_str(), 0), KVOK);
    std::string verdict;
    kvtest::RunCommand(check + " " + moved + " --vol-tol 0.02 --surface " + parts + "sphere-surf.stl", &verdict);
    EXPECT_NE(verdict.find("PASS"), std::string::npos) << verdict;
}

}  // namespace

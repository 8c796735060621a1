// The stage's surface smoothing of tet meshes ("-srfsmth",
// "-smthsrfanglebase"): each test part meshes with its own surface as the
// reference, passes the independent check and keeps a smallest dihedral
// angle no smaller than without the smoothing (both are printed); a
// reference the boundary cannot be mapped onto is reported and the run
// still succeeds.
//
// The reference is the parts' own coarse triangulation: a node slid off one
// of its vertices lies on a facet, inside a curved part, so the volume drops
// by up to ~1.5 % (object); the check judges the volume at 2 %.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "hexmesh/hex_dominant_mesh.h"
#include "tests/hexstage/stage_fixtures.h"

namespace {

using kvtest::RunStage;
using kvtest::ScratchDir;

// The smallest dihedral angle of the mesh's tets, in degrees.
double MinDihedralDegrees(const KvHexDominantMesh& mesh) {
    static const int kPairs[6][4] = {{0, 1, 2, 3}, {0, 2, 1, 3}, {0, 3, 1, 2}, {1, 2, 0, 3}, {1, 3, 0, 2}, {2, 3, 0, 1}};
    double worst = 180.0;
    for (KvMeshElem3dHandle h = mesh.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh.FindNextElem3d(h)) {
        const KvMeshElem3d* e = mesh.GetElem3d(h);
        if (e->GetType() != KVMESH_TET) continue;
        KvMeshNodeHandle c[4];
        e->GetNodeList(c);
        KvVec3 p[4];
        for (int k = 0; k < 4; ++k) p[k] = mesh.GetNodePosition(c[k]);
        for (const auto& q : kPairs) {
            // The angle along edge (q0, q1) between the faces through q2 and q3.
            const KvVec3 axis = p[q[1]] - p[q[0]];
            KvVec3 u = p[q[2]] - p[q[0]], v = p[q[3]] - p[q[0]];
            u -= axis * (u.Dot(axis) / axis.SquareLength());
            v -= axis * (v.Dot(axis) / axis.SquareLength());
            const double cosine = std::clamp(u.Dot(v) / std::sqrt(u.SquareLength() * v.SquareLength()), -1.0, 1.0);
            worst = std::min(worst, std::acos(cosine) * 180.0 / std::numbers::pi);
        }
    }
    return worst;
}

TEST(SurfaceSmoothingStep, TestPartsSmoothOnTheirOwnSurface) {
    const std::string check = kvtest::MeshCheckCommand();
    KV_REQUIRE_TOOL(!check.empty(), "python3-meshio");
    ScratchDir dir;
    for (const char* part : {"lever", "object", "sphere-surf", "t13_data"}) {
        SCOPED_TRACE(part);
        const std::string base = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + part;
        // An SRF file is an SRM file without extension records.
        const std::string nas = dir / (std::string(part) + ".nas");
        KvHexDominantMesh plain, smoothed;
        const kvtest::StageRun a = RunStage({"-infile", base + ".srf", "-deltet", "1"}, &plain);
        ASSERT_EQ(a.code, 0) << a.out;
        const kvtest::StageRun b =
            RunStage({"-infile", base + ".srf", "-deltet", "1", "-refshl", base + ".srf", "-srfsmth", "-onas", nas},
                     &smoothed);
        ASSERT_EQ(b.code, 0) << b.out;
        EXPECT_EQ(b.out.find("No surface smoothing has been performed."), std::string::npos);
        const std::string verdict =
            kvtest::CheckerVerdict(check + " " + nas + " --vol-tol 0.02 --surface " + base + ".stl");
        EXPECT_NE(verdict.find("PASS"), std::string::npos) << verdict;
        const double before = MinDihedralDegrees(plain), after = MinDihedralDegrees(smoothed);
        std::printf("%s: smallest dihedral angle %.3f without, %.3f with surface smoothing\n", part, before, after);
        EXPECT_GE(after, before);
    }
}

TEST(SurfaceSmoothingStep, UnmappableReferenceIsReportedAndSkipped) {
    ScratchDir dir;
    kvtest::WriteFile(dir / "empty.srm", "SURF\n");
    const std::string sphere = std::string(KV_TEST_DATA_DIR) + "/surfaces/sphere-surf.srf";
    KvHexDominantMesh mesh;
    const kvtest::StageRun r = RunStage({"-infile", sphere, "-deltet", "1", "-refshl", dir / "empty.srm",
                                         "-smthsrfanglebase", "3", "-newlogfile", dir / "run.log"},
                                        &mesh);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Failed initialize surface smoothing for tet.\nNo surface smoothing has been performed.\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(kvtest::ReadFile(dir / "run.log").find("SRFSMOOTHERR\n"), std::string::npos);
}

}  // namespace

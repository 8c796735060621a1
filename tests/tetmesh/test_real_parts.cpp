#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "shell/ext_info.h"
#include "shell/shell.h"
#include "tetmesh/delaunay_tet.h"
#include "tests/support/tools.h"
#include "tests/tetmesh/vtk_export.h"

namespace {

// The test parts, read by the STL reader (corners merged),
// tetrahedralised, and checked by the independent mesh checker against the
// STL surface: no inverted element, conforming, closed boundary, volume.
TEST(RealParts, TetrahedraliseAndPassTheIndependentCheck) {
    const std::string checker = kvtest::MeshCheckCommand();
    const bool haveChecker = !checker.empty();
    for (const char* part : {"lever", "object", "sphere-surf", "t13_data"}) {
        SCOPED_TRACE(part);
        const std::string stl = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + part + ".stl";
        KvShell shell;
        testing::internal::CaptureStdout();
        ASSERT_EQ(shell.LoadStl(stl.c_str()), KVOK);
        KvHexDominantMesh mesh;
        KvHexDominantMesh::LoadFromShell(mesh, shell, KvShlExtInfo(), 0);
        const double enclosed = shell.ComputeVolume();
        KvDelaunayTet tet;
        KvDelaunayTetBoundary boundary;
        const int result =
            KvDelaunayTet::MakeConstrainedDelaunayTet(&boundary, &mesh, nullptr, 0, nullptr, &tet, nullptr, 0, 0, 0, 4);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, 0);
        // Every vertex of the part is a node of the volume mesh, where it was.
        std::set<std::array<double, 3>> nodes;
        for (KvMeshNodeHandle n = mesh.FindNextNode(KvMeshNodeHandle()); !n.IsNull(); n = mesh.FindNextNode(n)) {
            const KvVec3& p = mesh.GetNodePosition(n);
            nodes.insert({p.x, p.y, p.z});
        }
        for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) {
            const KvVec3& p = v->payload.position;
            EXPECT_EQ(nodes.count({p.x, p.y, p.z}), 1u);
        }
        double volume = 0;
        for (KvMeshElem3dHandle e = mesh.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull();
             e = mesh.FindNextElem3d(e)) {
            double v;
            mesh.GetElem3dVolume(v, e);
            EXPECT_GT(v, 0.0);
            volume += v;
        }
        // The suppression of recovery nodes collapses nodes within a volume
        // change of 0.001 per collapse, which may bend the boundary a little.
        EXPECT_NEAR(volume, enclosed, 2e-3 * std::fabs(enclosed));
        if (!haveChecker) continue;
        char name[] = "/tmp/kv_part_XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        const std::string vtk = std::string(name) + ".vtk";
        ASSERT_TRUE(kvtest::WriteVtkTets(mesh, vtk));
        const std::string out = std::string(name) + ".out";
        const std::string cmd =
            checker + " " + vtk + " --surface " + stl + " --vol-tol 2e-3 > " + out + " 2>&1";
        const int status = std::system(cmd.c_str());
        std::FILE* f = std::fopen(out.c_str(), "r");
        std::string report;
        char line[512];
        while (f && std::fgets(line, sizeof line, f)) report += line;
        if (f) std::fclose(f);
        EXPECT_EQ(status, 0) << report;
        EXPECT_NE(report.find("PASS"), std::string::npos) << report;
        std::remove(name);
        std::remove(vtk.c_str());
        std::remove(out.c_str());
    }
    KV_REQUIRE_TOOL(haveChecker, "python3-meshio");
}

}  // namespace

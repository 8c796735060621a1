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

// A part read by the STL reader (corners merged), tetrahedralised, and
// checked by the independent mesh checker against the STL surface (when the
// checker can run): no inverted element, conforming, closed boundary, volume.
void TetrahedraliseAndCheck(const std::string& stl, const std::string& checker) {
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
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0) << console.substr(console.size() > 2000 ? console.size() - 2000 : 0);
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
    for (KvMeshElem3dHandle e = mesh.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = mesh.FindNextElem3d(e)) {
        double v;
        mesh.GetElem3dVolume(v, e);
        EXPECT_GT(v, 0.0);
        volume += v;
    }
    // The suppression of recovery nodes collapses nodes within a volume
    // change of 0.001 per collapse, which may bend the boundary a little.
    EXPECT_NEAR(volume, enclosed, 2e-3 * std::fabs(enclosed));
    if (checker.empty()) return;
    char name[] = "/tmp/kv_part_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string vtk = std::string(name) + ".vtk";
    ASSERT_TRUE(kvtest::WriteVtkTets(mesh, vtk));
    std::string report;
    const int status = kvtest::RunCommand(checker + " " + vtk + " --surface " + stl + " --vol-tol 2e-3", &report);
    EXPECT_EQ(status, 0) << report;
    EXPECT_NE(report.find("PASS"), std::string::npos) << report;
    std::remove(name);
    std::remove(vtk.c_str());
}

TEST(RealParts, TetrahedraliseAndPassTheIndependentCheck) {
    const std::string checker = kvtest::MeshCheckCommand();
    for (const char* part : {"lever", "object", "sphere-surf", "t13_data"}) {
        SCOPED_TRACE(part);
        TetrahedraliseAndCheck(std::string(KV_TEST_DATA_DIR) + "/surfaces/" + part + ".stl", checker);
    }
    KV_REQUIRE_TOOL(!checker.empty(), "python3-meshio");
}

// A block tessellated as CAD exporters do (fans on the caps, flat faces
// zipped between their loops, fillets and bores as strips of slivers with
// aspect ratios over 100): each edge of a fan crosses the splits made for
// the one beside it, and recovery needs several nodes per polygon. It must
// mesh, not stop at the recovery allowance. At scale 2 the long zip edges
// from the fillet corners to the boss run into slivers whose far face passes
// within the tolerance of the walk's node.
TEST(RealParts, ACadTessellatedBlockMeshes) {
    KV_REQUIRE_TOOL(access("/usr/bin/python3", X_OK) == 0, "python3");
    for (const char* scale : {"1", "2"}) {
        SCOPED_TRACE(std::string("scale ") + scale);
        char dir[] = "/tmp/kv_cad_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string srf = std::string(dir) + "/block.srf", stl = std::string(dir) + "/block.stl";
        ASSERT_EQ(kvtest::RunCommand("/usr/bin/python3 " + std::string(KV_SOURCE_DIR) + "/scripts/make_cad_part.py " +
                                     srf + " " + scale),
                  0);
        TetrahedraliseAndCheck(stl, kvtest::MeshCheckCommand());
        std::remove(srf.c_str());
        std::remove(stl.c_str());
        rmdir(dir);
    }
}

}  // namespace

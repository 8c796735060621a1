#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "shell/ext_info.h"
#include "shell/shell.h"
#include "tests/tetmesh/delaunay_check.h"
#include "tests/tetmesh/recovery_pipeline.h"
#include "tests/tetmesh/vtk_export.h"

namespace {

// The parts of the shared data, read by the STL reader (corners merged),
// tetrahedralised, and checked by the independent mesh checker against the
// STL surface: no inverted element, conforming, closed boundary, volume.
TEST(RealParts, TetrahedraliseAndPassTheIndependentCheck) {
    const std::string checker = std::string(KV_SHARED_DIR) + "/tools/meshcheck.py";
    const bool haveChecker = access("/usr/bin/python3", X_OK) == 0 && access(checker.c_str(), R_OK) == 0 &&
                             std::system("/usr/bin/python3 -c 'import meshio' >/dev/null 2>&1") == 0;
    for (const char* part : {"lever", "object", "sphere-surf", "t13_data"}) {
        SCOPED_TRACE(part);
        const std::string stl = std::string(KV_SHARED_DIR) + "/data/surfaces/" + part + ".stl";
        KvShell shell;
        testing::internal::CaptureStdout();
        ASSERT_EQ(shell.LoadStl(stl.c_str()), KVOK);
        KvHexDominantMesh loaded;
        KvHexDominantMesh::LoadFromShell(loaded, shell, KvShlExtInfo(), 0);
        testing::internal::GetCapturedStdout();
        // The surface as the pipeline takes it: the loaded mesh's faces.
        kvtest::Surface s;
        std::map<uint32_t, int> id;
        for (KvMeshNodeHandle n = loaded.FindNextNode(KvMeshNodeHandle()); !n.IsNull(); n = loaded.FindNextNode(n)) {
            id[n.value] = static_cast<int>(s.vertex.size());
            s.vertex.push_back(loaded.GetNodePosition(n));
        }
        for (KvMeshElem2dHandle f = loaded.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull();
             f = loaded.FindNextElem2d(f)) {
            KvMeshNodeHandle n[4];
            const int m = loaded.GetElem2d(f)->GetNodeList(n);
            std::vector<int> p;
            for (int k = 0; k < m; ++k) p.push_back(id[n[k].value]);
            s.Add(p, loaded.GetElem2dFaceGroupId(f));
        }
        kvtest::RecoveryPipeline run(s);
        EXPECT_EQ(run.edgeFailure, 0);
        EXPECT_EQ(run.faceFailure, 0);
        EXPECT_GT(run.mesh.GetNumElem3d(), static_cast<int32_t>(s.vertex.size()));
        double volume = 0;
        for (KvMeshElem3dHandle e = run.mesh.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull();
             e = run.mesh.FindNextElem3d(e)) {
            double v;
            run.mesh.GetElem3dVolume(v, e);
            EXPECT_GT(v, 0.0);
            volume += v;
        }
        EXPECT_NEAR(volume, s.Volume(), 1e-6 * s.Volume());
        if (!haveChecker) continue;
        char name[] = "/tmp/kv_part_XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        const std::string vtk = std::string(name) + ".vtk";
        ASSERT_TRUE(kvtest::WriteVtkTets(run.mesh, vtk));
        const std::string out = std::string(name) + ".out";
        const std::string cmd =
            "/usr/bin/python3 " + checker + " " + vtk + " --surface " + stl + " > " + out + " 2>&1";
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
    if (!haveChecker) GTEST_SKIP() << "independent check skipped: needs /usr/bin/python3 with Debian's python3-meshio";
}

}  // namespace

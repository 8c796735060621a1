// The test parts meshed by the stage and written by its solver and surface
// writers, each file judged by an outside reader.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "hexmesh/hex_dominant_mesh.h"
#include "shell/ext_info.h"
#include "shell/shell.h"
#include "shell/srm.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexstage/stage_fixtures.h"
#include "tests/meshio/foam_case.h"

namespace {

const char* const kParts[] = {"lever", "object", "sphere-surf", "t13_data"};

std::string PartPath(const std::string& part, const char* extension) {
    return std::string(KV_TEST_DATA_DIR) + "/surfaces/" + part + extension;
}

double SurfaceVolume(const std::string& part) {
    KvShell shell;
    EXPECT_EQ(shell.LoadSrf(PartPath(part, ".srf").c_str(), nullptr, nullptr), KVOK);
    return shell.ComputeVolume();
}

// checkMesh's complaints other than the shape of tet slivers (their
// skewness and aspect ratio), which the writers cannot change.
std::vector<std::string> ComplaintsBeyondSlivers(const kvtest::FoamCheck& c) {
    std::vector<std::string> other;
    std::istringstream s(c.output);
    for (std::string line; std::getline(s, line);)
        if (line.find("***") != std::string::npos && line.find("skewness") == std::string::npos &&
            line.find("aspect ratio") == std::string::npos)
            other.push_back(line);
    return other;
}

class StageWriters : public testing::Test {
protected:
    kvtest::ScratchDir dir;
};

}  // namespace

TEST_F(StageWriters, TestPartsAsFluentAndSrm) {
    const bool foam = kvtest::HaveOpenFoam();
    const bool admesh = kvtest::HaveProgram("admesh");
    for (const std::string part : kParts) {
        SCOPED_TRACE(part);
        kvtest::FoamCase foamCase(dir / part);
        const std::string msh = foamCase.Dir() + "/" + part + ".msh";
        const std::string srm = dir / (part + ".srm");
        KvHexDominantMesh mesh;
        const kvtest::StageRun r =
            kvtest::RunStage({"-infile", PartPath(part, ".srf"), "-deltet", "3", "-ofluent", msh, "-osrm", srm}, &mesh);
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.out.find("Left or Right"), std::string::npos);
        const double volume = kvtest::TotalVolume(mesh);
        EXPECT_NEAR(volume, SurfaceVolume(part), 1e-6 * volume);

        KvShell shell;
        KvShlExtInfo store;
        ASSERT_EQ(KvShellLoadSrm(shell, store, srm.c_str()), KVOK);
        EXPECT_NEAR(shell.ComputeVolume(), volume, 1e-6 * volume);
        if (admesh) {
            const std::string stl = dir / (part + ".stl");
            ASSERT_EQ(shell.SaveAsciiStl(stl.c_str(), part.c_str()), KVOK);
            const std::string report = kvtest::AdmeshReport(stl);
            EXPECT_EQ(kvtest::AdmeshFigure(report, "Total disconnected facets"), "0") << report;
            EXPECT_EQ(kvtest::AdmeshFigure(report, "Backwards edges"), "0") << report;
        }

        if (!foam) continue;
        std::string out;
        ASSERT_EQ(foamCase.Run("fluent3DMeshToFoam " + part + ".msh", &out), 0) << out;
        const kvtest::FoamCheck check = foamCase.CheckMesh();
        EXPECT_TRUE(check.ok || ComplaintsBeyondSlivers(check).empty()) << check.output;
        EXPECT_EQ(check.cells, mesh.GetNumElem3d());
        EXPECT_NEAR(check.volume, volume, 1e-6 * volume) << check.output;
        if (!check.ok) std::printf("%s: checkMesh complains of tet slivers only\n", part.c_str());
    }
    KV_REQUIRE_TOOL(foam, "openfoam");
    KV_REQUIRE_TOOL(admesh, "admesh");
}

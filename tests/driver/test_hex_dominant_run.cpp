// The hex-dominant work types run as the user runs them: the program on an
// STL part with its default words, judged by the repository's mesh checker
// and by the programs that read the Nastran file after us (python3-meshio,
// gmsh, CalculiX). The runs use a coarse size so that each stays short;
// bench/hexdominant_report.sh runs the whole parts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/scratch_dir.h"
#include "../support/tools.h"

namespace {

const std::string kPart = std::string(KV_TEST_DATA_DIR) + "/surfaces/sphere-surf.stl";

struct KvmeshRun {
    int status = -1;
    std::string out;
};

// kvmesh with a work type on the test part, Nastran out with pyramids as
// CPYRAM cards, on a coarse packing size.
KvmeshRun RunKvmesh(const std::string& workType, const std::vector<std::string>& outputs) {
    std::string command = std::string(KV_KVMESH_PATH) + " " + workType + " --IN '" + kPart + "'";
    for (const std::string& o : outputs) command += " --OUT '" + o + "'";
    command += " --APHDM -nastrancpyram --PSIZE -autotfdv 2000 --APBUB -nthread 1 </dev/null";
    KvmeshRun r;
    r.status = kvtest::RunCommand(command, &r.out);
    return r;
}

// What every hex-dominant run must give, pyramids or not: success, every
// element of positive volume, no face shared by three, a closed boundary
// and the volume of the part within 2%.
void ExpectSoundMesh(const KvmeshRun& run, const std::string& report) {
    EXPECT_EQ(run.status, 0) << run.out.substr(run.out.size() > 2000 ? run.out.size() - 2000 : 0);
    EXPECT_NE(run.out.find("\n@@@Success\n"), std::string::npos);
    EXPECT_EQ(kvtest::ReportFigure(report, "inverted_or_flat_elements"), 0.0) << report;
    for (const char* kind : {"pyramid", "hexahedron", "wedge"})
        EXPECT_LE(kvtest::ReportFigure(report, std::string("corners_against_orientation_") + kind), 0.0) << report;
    EXPECT_EQ(report.find("shared by more than two"), std::string::npos) << report;
    EXPECT_EQ(kvtest::ReportFigure(report, "boundary_edges_not_shared_by_two_faces"), 0.0) << report;
    EXPECT_GE(kvtest::ReportFigure(report, "volume_rel_error"), 0.0) << report;
    EXPECT_LE(kvtest::ReportFigure(report, "volume_rel_error"), 0.02) << report;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string CheckMesh(const std::string& check, const std::string& mesh) {
    std::string report;
    kvtest::RunCommand(check + " '" + mesh + "' --surface '" + kPart + "' --vol-tol 0.02", &report);
    return report;
}

}  // namespace

// --MKHDR: a conforming mesh of hexahedra, prisms, pyramids and tetrahedra
// that the programs after us read and solve on.
TEST(HexDominantRun, PyramidsMakeAConformingMeshOtherProgramsRead) {
    kvtest::ScratchDir dir;
    const std::string nas = dir / "p.nas";
    const KvmeshRun run = RunKvmesh("--MKHDR", {nas, dir / "p.ms3"});
    EXPECT_TRUE(std::filesystem::exists(dir / "p.ms3"));
    const std::string check = kvtest::MeshCheckCommand();
    KV_REQUIRE_TOOL(!check.empty(), "python3-meshio");
    const std::string report = CheckMesh(check, nas);
    ExpectSoundMesh(run, report);
    EXPECT_EQ(kvtest::ReportVerdict(report), "PASS") << report;
    EXPECT_EQ(kvtest::ReportFigure(report, "quads_facing_two_triangles"), 0.0) << report;

    std::string error;
    auto count = kvtest::MeshioCellCounts(nas, &error);
    for (const char* kind : {"hexahedron", "wedge", "pyramid", "tetra"}) EXPECT_GT(count[kind], 0) << kind << error;

    const bool gmsh = kvtest::HaveProgram("gmsh");
    if (gmsh) {
        std::string log;
        const int rc = kvtest::RunCommand("gmsh -0 -format msh2 -o '" + dir / "p.msh" + "' '" + nas + "'", &log);
        EXPECT_EQ(rc, 0) << log;
        EXPECT_EQ(log.find("Error"), std::string::npos) << log;
        EXPECT_TRUE(std::filesystem::exists(dir / "p.msh")) << log;
    }
    const bool ccx = kvtest::HaveProgram("ccx");
    if (ccx) {
        std::string log;
        ASSERT_EQ(kvtest::RunCommand("/usr/bin/python3 " KV_TEST_TOOLS_DIR "/nastran_to_ccx.py '" + nas + "' '" +
                                         dir / "deck.inp" + "'",
                                     &log),
                  0)
            << log;
        const int rc = kvtest::RunCommand("cd '" + dir.path() + "' && ccx deck", &log);
        EXPECT_EQ(rc, 0) << log;
        EXPECT_EQ(log.find("*ERROR"), std::string::npos) << log;
        EXPECT_EQ(log.find("negative jacobian"), std::string::npos) << log;
        EXPECT_NE(log.find("Job finished"), std::string::npos) << log;
        EXPECT_NE(ReadFile(dir / "deck.dat").find("displacements"), std::string::npos);
    }
    KV_REQUIRE_TOOL(gmsh, "gmsh");
    KV_REQUIRE_TOOL(ccx, "calculix-ccx");
}

// Without pyramids a hexahedron or prism face may meet two tetrahedron
// triangles; that is the only non-conformity the checker may find.
struct NoPyramidCase {
    const char* workType;
    bool prisms;
};

void PrintTo(const NoPyramidCase& c, std::ostream* os) { *os << c.workType; }

class HexDominantWithoutPyramids : public testing::TestWithParam<NoPyramidCase> {};

TEST_P(HexDominantWithoutPyramids, OnlyQuadsAgainstTwoTrianglesAreLeft) {
    const NoPyramidCase& c = GetParam();
    kvtest::ScratchDir dir;
    const std::string nas = dir / "p.nas";
    const KvmeshRun run = RunKvmesh(c.workType, {nas});
    const std::string check = kvtest::MeshCheckCommand();
    KV_REQUIRE_TOOL(!check.empty(), "python3-meshio");
    const std::string report = CheckMesh(check, nas);
    ExpectSoundMesh(run, report);
    const std::string verdict = kvtest::ReportVerdict(report);
    if (verdict != "PASS") {
        // The only reason the checker may give.
        EXPECT_EQ(verdict.find(';'), std::string::npos) << report;
        EXPECT_NE(verdict.find("quads face two triangles"), std::string::npos) << report;
    }
    EXPECT_GT(kvtest::ReportFigure(report, "hexahedron"), 0.0) << report;
    EXPECT_EQ(kvtest::ReportFigure(report, "pyramid"), -1.0) << report;
    EXPECT_EQ(kvtest::ReportFigure(report, "wedge") > 0.0, c.prisms) << report;
}

INSTANTIATE_TEST_SUITE_P(WorkTypes, HexDominantWithoutPyramids,
                         testing::Values(NoPyramidCase{"--MKHDM", false}, NoPyramidCase{"--MKHDP", true}),
                         [](const testing::TestParamInfo<NoPyramidCase>& info) {
                             return std::string(info.param.workType + 2);
                         });

// The meshing stage's OpenFOAM output.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>

#include "hexmesh/hex_dominant_mesh.h"
#include "shell/shell.h"
#include "tests/hexmesh/merge_fixtures.h"
#include "tests/hexstage/stage_fixtures.h"
#include "tests/support/foam_case.h"

using namespace kvtest;

namespace {

bool HasFile(const std::string& path) { return std::filesystem::is_regular_file(path); }

// The figure checkMesh prints after the label ("Total volume = ").
double FigureAfter(const std::string& text, const std::string& label) {
    const size_t at = text.find(label);
    return at == std::string::npos ? -1.0 : std::strtod(text.c_str() + at + label.size(), nullptr);
}

}  // namespace

// A writer after the OpenFOAM one sees the mesh the export found: the same
// Abaqus file with and without "-oopenfoam" before it, for a mesh handed in
// without face groups and for a meshed part with its named groups.
TEST(StageOpenFoam, LaterWritersSeeTheSameMesh) {
    const std::string lever = std::string(KV_TEST_DATA_DIR) + "/surfaces/lever.srf";
    struct Case {
        const char* what;
        std::vector<std::string> input;
    };
    for (const Case& c : {Case{"tet block", {"-memIOMesh"}}, Case{"lever", {"-infile", lever, "-deltet", "3"}}}) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        KvHexDominantMesh alone, both;
        if (c.input[0] == "-memIOMesh") {
            AddTetBlock(alone, 2);
            AddTetBlock(both, 2);
        }
        std::vector<std::string> words = c.input;
        words.insert(words.end(), {"-oabaqus2", dir / "alone.inp"});
        ASSERT_EQ(RunStage(words, &alone).code, 0);
        words = c.input;
        words.insert(words.end(), {"-oopenfoam", dir / "d", "-oabaqus2", dir / "both.inp"});
        const StageRun r = RunStage(words, &both);
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(ReadFile(dir / "both.inp"), ReadFile(dir / "alone.inp"));
        for (const char* f : {"points", "faces", "owner", "neighbour", "boundary", "pointZones", "faceZones",
                              "cellZones"})
            EXPECT_TRUE(HasFile(dir / (std::string("d/") + f))) << f;
    }
}

// "-out" with a name ending in .ofm names the directory too; an existing
// directory is written into.
TEST(StageOpenFoam, OutNamesAnOpenFoamDirectory) {
    ScratchDir dir;
    std::filesystem::create_directories(dir / "case.ofm");
    KvHexDominantMesh mesh;
    AddCube(mesh, KvVec3());
    const StageRun r = RunStage({"-memIOMesh", "-out", dir / "case.ofm"}, &mesh);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(HasFile(dir / "case.ofm/faces"));
}

// A directory that cannot be made or written into (a file, or below one):
// the stage's write error, and no file left.
TEST(StageOpenFoam, DirectoryThatCannotBeMadeIsAWriteError) {
    for (const char* target : {"file", "file/polyMesh"}) {
        SCOPED_TRACE(target);
        ScratchDir dir;
        WriteFile(dir / "file", "x");
        KvHexDominantMesh mesh;
        AddCube(mesh, KvVec3());
        const StageRun r =
            RunStage({"-memIOMesh", "-newlogfile", dir / "run.log", "-oopenfoam", dir / target}, &mesh);
        EXPECT_EQ(r.code, 35003);
        EXPECT_NE(r.out.find("Save Error (OpenFOAM)!\n"), std::string::npos) << r.out;
        EXPECT_NE(ReadFile(dir / "run.log").find("ERROR 35003 \"File Write Error\"\n"), std::string::npos);
        EXPECT_EQ(ReadFile(dir / "file"), "x");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);  // file and run.log
    }
}

// The test parts meshed into polyMesh directories: checkMesh finds the
// ordering, the closed boundary, positive cells and pyramids, and the
// surface's volume.
TEST(StageOpenFoam, TestPartsPassCheckMesh) {
    KV_REQUIRE_CHECKMESH();
    for (const char* part : {"lever", "object", "sphere-surf", "t13_data"}) {
        SCOPED_TRACE(part);
        ScratchDir dir;
        const std::string surface = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + part + ".srf";
        MakeFoamCase(dir / "case");
        KvHexDominantMesh mesh;
        const StageRun r = RunStage({"-infile", surface, "-deltet", "3", "-oopenfoam", dir / "case/constant/polyMesh"},
                                    &mesh);
        ASSERT_EQ(r.code, 0) << r.out;
        const std::string verdict = CheckMesh(dir / "case");
        for (const char* line : {"Upper triangular ordering OK.", "Boundary openness", "Cell volumes OK.",
                                 "Face pyramids OK."})
            EXPECT_NE(verdict.find(line), std::string::npos) << line << "\n" << verdict;
        KvShell shell;
        ASSERT_TRUE(shell.LoadSrf(surface.c_str(), nullptr, nullptr));
        const double expected = shell.ComputeVolume();
        EXPECT_NEAR(FigureAfter(verdict, "Total volume = "), expected, 1e-6 * std::fabs(expected)) << verdict;
        // Without interior nodes the tets include slivers: the only checks
        // allowed to fail are their shape (aspect ratio, skewness).
        std::istringstream lines(verdict);
        int failed = 0;
        std::string complaints;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("***") == std::string::npos) continue;
            ++failed;
            complaints += line + "\n";
            EXPECT_TRUE(line.find("***High aspect ratio cells") != std::string::npos ||
                        line.find("***Max skewness") != std::string::npos)
                << line;
        }
        if (failed == 0)
            EXPECT_NE(verdict.find("\nMesh OK.\n"), std::string::npos) << verdict;
        else
            EXPECT_NE(verdict.find("Failed " + std::to_string(failed) + " mesh checks."), std::string::npos) << verdict;
        std::printf("%s: %s", part, failed ? complaints.c_str() : "Mesh OK.\n");
    }
}

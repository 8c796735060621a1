// The test parts meshed by the stage and written by its solver and surface
// writers, each file judged by an outside reader.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "hexmesh/hex_dominant_mesh.h"
#include "shell/ext_info.h"
#include "shell/shell.h"
#include "shell/srm.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexstage/stage_fixtures.h"
#include "tests/support/foam_case.h"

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

// The fields of the CSV line after the line that starts with the head.
std::vector<std::string> CsvLineAfter(const std::string& text, const std::string& head) {
    std::istringstream s(text);
    std::vector<std::string> fields;
    for (std::string line; std::getline(s, line);) {
        if (line.rfind(head, 0) != 0) continue;
        std::getline(s, line);
        std::stringstream l(line);
        for (std::string f; std::getline(l, f, ',');) fields.push_back(f);
        break;
    }
    return fields;
}

// Equal up to the CSV's six decimals (and a relative 1e-9).
void ExpectSameFigure(double csv, double recomputed, const char* what) {
    EXPECT_NEAR(csv, recomputed, 5e-7 + 1e-9 * std::fabs(recomputed)) << what;
}

class StageWriters : public testing::Test {
protected:
    kvtest::ScratchDir dir;
};

}  // namespace

// Each test part meshed once and written by every solver and surface
// writer; each file judged by an outside reader: openfoam's converter and
// checkMesh for Fluent, the shell reader and admesh for SRM, a numpy script
// on the Nastran file for the quality statistics, gmsh for the universal
// file.
TEST_F(StageWriters, TestPartsThroughTheWriters) {
    const bool foam = kvtest::HaveOpenFoam();
    const bool admesh = kvtest::HaveProgram("admesh");
    const bool numpy = kvtest::HavePythonMeshio();
    const bool gmsh = kvtest::HaveProgram("gmsh");
    for (const std::string part : kParts) {
        SCOPED_TRACE(part);
        kvtest::FoamCase foamCase(dir / part);
        const std::string msh = foamCase.Dir() + "/" + part + ".msh";
        const std::string srm = dir / (part + ".srm"), nas = dir / (part + ".nas"), csv = dir / (part + ".csv"),
                          unv = dir / (part + ".unv"), inp = dir / (part + ".inp"), hgc = dir / (part + ".hgc");
        KvHexDominantMesh mesh;
        const kvtest::StageRun r =
            kvtest::RunStage({"-infile", PartPath(part, ".srf"), "-deltet", "3", "-ofluent", msh, "-osrm", srm, "-onas",
                              nas, "-savetsnqualstat", csv, "-unv3", unv, "-ostarcd", inp, "-ohgc", hgc},
                             &mesh);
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

        const std::string statistics = kvtest::ReadFile(csv);
        const auto counts = CsvLineAfter(statistics, "MS,");
        ASSERT_EQ(counts.size(), 15u) << statistics;
        EXPECT_EQ(std::stoi(counts[5]), mesh.GetNumElem3d());
        // The statistics recomputed from the nodes of the Nastran file and of
        // the universal file as gmsh reads it (all digits of the
        // coordinates: the radius ratio of a sliver is sensitive to them).
        if (numpy && gmsh) {
            std::string out;
            const std::string back = dir / (part + "_unv.msh");
            ASSERT_EQ(kvtest::RunCommand("gmsh -0 " + unv + " -o " + back, &out), 0) << out;
            auto cells = kvtest::MeshioCellCounts(back);
            EXPECT_EQ(cells["points"], mesh.GetNumNode());
            EXPECT_EQ(cells["tetra"], mesh.GetNumElem3d());
            const auto rr = CsvLineAfter(statistics, "QM,Tet Radius Ratio,");
            ASSERT_GE(rr.size(), 8u);
            for (const std::string& file : {nas, back}) {
                SCOPED_TRACE(file);
                ASSERT_EQ(kvtest::RunCommand("/usr/bin/python3 " KV_TEST_TOOLS_DIR "/mesh_statistics.py " + file, &out), 0)
                    << out;
                const auto figure = kvtest::NamedFigures(out);
                EXPECT_EQ(figure.at("elements"), std::stod(counts[5]));
                EXPECT_EQ(figure.at("tets"), std::stod(rr[4]));
                ExpectSameFigure(std::stod(counts[10]), figure.at("volume"), "total volume");
                if (file == nas) continue;
                ExpectSameFigure(std::stod(rr[5]), figure.at("rr_min"), "radius ratio minimum");
                ExpectSameFigure(std::stod(rr[6]), figure.at("rr_max"), "radius ratio maximum");
                ExpectSameFigure(std::stod(rr[7]), figure.at("rr_mean"), "radius ratio mean");
            }
        }

        // STAR-CD and HGC read back by a script of their own: every cell
        // positive, together the mesh's volume (STAR-CD coordinates carry
        // six decimals, HGC twelve digits).
        if (numpy) {
            struct Pair {
                const char* option;
                std::string file;
                double tolerance;
            };
            for (const Pair& p : {Pair{"--starcd", inp, 1e-7}, Pair{"--hgc", hgc, 1e-9}}) {
                SCOPED_TRACE(p.option);
                std::string out;
                ASSERT_EQ(kvtest::RunCommand("/usr/bin/python3 " KV_TEST_TOOLS_DIR "/cell_volumes.py " +
                                                 std::string(p.option) + " " + p.file,
                                             &out),
                          0)
                    << out;
                const auto figure = kvtest::NamedFigures(out);
                EXPECT_EQ(figure.at("elements"), mesh.GetNumElem3d());
                if (figure.count("declared")) {
                    EXPECT_EQ(figure.at("declared"), mesh.GetNumElem3d());
                }
                EXPECT_EQ(figure.at("nonpositive"), 0);
                EXPECT_NEAR(figure.at("volume"), volume, p.tolerance * volume);
            }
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
    KV_REQUIRE_TOOL(numpy, "python3-meshio");
    KV_REQUIRE_TOOL(gmsh, "gmsh");
}

// The test parts converted to hexahedra with pyramids, written by the
// solver writers that take every element kind: openfoam converts the Fluent
// file and checks it and the polyMesh export, a script of our own sums the
// STAR-CD and HGC cells. Every cell is positive and together they fill the
// part.
TEST_F(StageWriters, HexDominantPartsThroughTheSolverWriters) {
    const bool foam = kvtest::HaveOpenFoam();
    const bool numpy = kvtest::HavePythonMeshio();
    for (const std::string part : kParts) {
        SCOPED_TRACE(part);
        kvtest::FoamCase fluentCase(dir / ("fluent_" + part)), polyCase(dir / ("poly_" + part));
        const std::string msh = fluentCase.Dir() + "/" + part + ".msh";
        const std::string inp = dir / (part + ".inp"), hgc = dir / (part + ".hgc");
        KvHexDominantMesh mesh;
        const kvtest::StageRun r = kvtest::RunStage(
            {"-infile", PartPath(part, ".srf"), "-deltet", "3", "-hdom", "-usepyramid", "-ofluent", msh,
             "-ostarcd", inp, "-ohgc", hgc, "-oopenfoam", polyCase.Dir() + "/constant/polyMesh"},
            &mesh);
        ASSERT_EQ(r.code, 0) << r.out;
        // A quad face stands for two surface triangles that need not lie in
        // one plane, so the volume follows the surface only to the
        // conversion's warp allowance, and a warped element's volume depends
        // on how it is cut; the files, cut alike by their readers, agree
        // with each other to their digits.
        const double volume = kvtest::TotalVolume(mesh);
        EXPECT_NEAR(volume, SurfaceVolume(part), 1e-3 * volume);
        double hgcVolume = 0.0;
        std::printf("%s: %d hexahedra, %d pyramids, %d elements\n", part.c_str(), mesh.GetNumHex(),
                    mesh.GetNumPyramid(), mesh.GetNumElem3d());
        if (numpy) {
            for (const auto& [option, file, tolerance] :
                 {std::tuple{"--hgc", hgc, 1e-9}, std::tuple{"--starcd", inp, 1e-7}}) {
                SCOPED_TRACE(option);
                std::string out;
                ASSERT_EQ(kvtest::RunCommand("/usr/bin/python3 " KV_TEST_TOOLS_DIR "/cell_volumes.py " +
                                                 std::string(option) + " " + file,
                                             &out),
                          0)
                    << out;
                const auto figure = kvtest::NamedFigures(out);
                EXPECT_EQ(figure.at("elements"), mesh.GetNumElem3d());
                EXPECT_EQ(figure.at("nonpositive"), 0);
                EXPECT_NEAR(figure.at("volume"), volume, 1e-3 * volume);
                if (hgcVolume == 0.0) hgcVolume = figure.at("volume");
                EXPECT_NEAR(figure.at("volume"), hgcVolume, tolerance * volume);
            }
        }
        if (!foam) continue;
        std::string out;
        ASSERT_EQ(fluentCase.Run("fluent3DMeshToFoam " + part + ".msh", &out), 0) << out;
        for (const kvtest::FoamCase* c : {&fluentCase, &polyCase}) {
            SCOPED_TRACE(c->Dir());
            const kvtest::FoamCheck check = c->CheckMesh();
            EXPECT_TRUE(ComplaintsBeyondSlivers(check).empty()) << check.output;
            EXPECT_EQ(check.cells, mesh.GetNumElem3d());
            EXPECT_NEAR(check.volume, volume, 1e-3 * volume) << check.output;
            if (hgcVolume != 0.0) {
                EXPECT_NEAR(check.volume, hgcVolume, 1e-6 * volume) << check.output;
            }
        }
    }
    KV_REQUIRE_TOOL(foam, "openfoam");
    KV_REQUIRE_TOOL(numpy, "python3-meshio");
}

// Converted without pyramids, quads of hexahedra lie against two triangles
// of tets: the quad finder's self-test passes on them, the polyMesh export
// splits them, and checkMesh finds the cells closed, positive and filling
// the part.
TEST_F(StageWriters, HexDominantPartsWithoutPyramidsAsPolyMesh) {
    KV_REQUIRE_TOOL(kvtest::HaveOpenFoam(), "openfoam");
    for (const std::string part : kParts) {
        SCOPED_TRACE(part);
        kvtest::FoamCase polyCase(dir / part);
        KvHexDominantMesh mesh;
        const kvtest::StageRun r = kvtest::RunStage(
            {"-infile", PartPath(part, ".srf"), "-deltet", "3", "-hdom", "-verifynonconformalquadfinder", "-oopenfoam",
             polyCase.Dir() + "/constant/polyMesh"},
            &mesh);
        ASSERT_EQ(r.code, 0) << r.out;
        // The quad finder's self-test on the quads the conversion left
        // against pairs of triangles.
        EXPECT_NE(r.out.find("Verification passed."), std::string::npos) << r.out;
        const double volume = kvtest::TotalVolume(mesh);
        const kvtest::FoamCheck check = polyCase.CheckMesh();
        EXPECT_TRUE(ComplaintsBeyondSlivers(check).empty()) << check.output;
        for (const char* line :
             {"Upper triangular ordering OK.", "Boundary openness", "Cell volumes OK.", "Face pyramids OK."})
            EXPECT_NE(check.output.find(line), std::string::npos) << line << "\n" << check.output;
        EXPECT_EQ(check.cells, mesh.GetNumElem3d());
        EXPECT_NEAR(check.volume, SurfaceVolume(part), 1e-3 * volume) << check.output;
    }
}

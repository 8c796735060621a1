// The CFD work types run as the user runs them: the program on a part whose
// wall face group asks for boundary layers, with the work type's default
// words, judged by the repository's mesh checker and by which elements own
// the boundary faces. The sphere is packed coarsely so that each run stays
// short; the coarse packing cuts the chords of the sphere, hence the loose
// volume tolerance.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "../support/scratch_dir.h"
#include "../support/tools.h"

namespace {

const std::string kSurface = std::string(KV_TEST_DATA_DIR) + "/surfaces/sphere-surf";

// The sphere as SRM: every polygon in face group 1, which asks for three
// layers with a first thickness of 2 % of the radius.
std::string WriteLayeredSphere(const kvtest::ScratchDir& dir) {
    std::ifstream in(kSurface + ".srf");
    std::ostringstream text;
    text << in.rdbuf();
    const std::string srf = text.str();
    int polygons = 0;
    for (size_t at = srf.find("\nF\n"); at != std::string::npos; at = srf.find("\nF\n", at + 1)) ++polygons;
    const std::string path = dir / "wall.srm";
    std::ofstream out(path);
    out << srf << "SURF\nGF 1";
    for (int i = 0; i < polygons; ++i) out << ' ' << i;
    out << "\nZFFL 1 3\nZFFF 1 0.02\n";
    return path;
}

double CfdFigure(const std::string& report, const std::string& name) {
    const std::string text = "\n" + report;
    const size_t at = text.find("\n" + name + ": ");
    return at == std::string::npos ? 0.0 : std::atof(text.c_str() + at + name.size() + 3);
}

struct CfdCase {
    const char* workType;
    bool pyramids;  // the merge closes the layer's quads against the tetrahedra
    const char* layerKind;  // what the wall's layer is made of
};

void PrintTo(const CfdCase& c, std::ostream* os) { *os << c.workType; }

class CfdRun : public testing::TestWithParam<CfdCase> {};

TEST_P(CfdRun, WallCarriesLayersAndTheMeshIsSound) {
    const CfdCase& c = GetParam();
    const std::string check = kvtest::MeshCheckCommand();
    KV_REQUIRE_TOOL(!check.empty(), "python3-meshio");
    kvtest::ScratchDir dir;
    const std::string nas = dir / "p.nas";
    std::string out;
    const int status = kvtest::RunCommand(std::string(KV_KVMESH_PATH) + " " + c.workType + " --IN '" +
                                              WriteLayeredSphere(dir) + "' --OUT '" + nas +
                                              "' --PSIZE -autotfdv 2000 --APBUB -nthread 1"
                                              " --APBUBC -e 30 -f 30 -i 30 -nthread 1 --APHDMCM -nastrancpyram"
                                              " </dev/null",
                                          &out);
    ASSERT_EQ(status, 0) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    EXPECT_NE(out.find("\n@@@Success\n"), std::string::npos);

    std::string report;
    kvtest::RunCommand(check + " '" + nas + "' --surface '" + kSurface + ".stl' --vol-tol 0.08", &report);
    EXPECT_EQ(CfdFigure(report, "inverted_or_flat_elements"), 0.0) << report;
    EXPECT_EQ(report.find("shared by more than two"), std::string::npos) << report;
    EXPECT_EQ(CfdFigure(report, "boundary_edges_not_shared_by_two_faces"), 0.0) << report;
    for (const char* kind : {"pyramid", "hexahedron", "wedge"})
        EXPECT_EQ(CfdFigure(report, std::string("corners_against_orientation_") + kind), 0.0) << report;
    const double hanging = CfdFigure(report, "quads_facing_two_triangles");
    if (c.pyramids) {
        EXPECT_EQ(kvtest::ReportVerdict(report), "PASS") << report;
    } else {
        // Without pyramids a layer quad may face two interior triangles;
        // that is the only fault the checker may find.
        const std::string verdict = kvtest::ReportVerdict(report);
        if (verdict != "PASS") {
            EXPECT_EQ(verdict.find(';'), std::string::npos) << report;
            EXPECT_NE(verdict.find("quads face two triangles"), std::string::npos) << report;
        }
    }

    // Faces owned by one element: the wall, plus both sides of each quad
    // that faces two triangles. No tetrahedron or pyramid touches the wall.
    std::string wallText;
    ASSERT_EQ(kvtest::RunCommand("/usr/bin/python3 " KV_TEST_TOOLS_DIR "/wall_cells.py '" + nas + "'", &wallText), 0)
        << wallText;
    const std::map<std::string, double> wall = kvtest::NamedFigures(wallText);
    auto count = [&](const char* kind) { return wall.count(kind) ? wall.at(kind) : 0.0; };
    EXPECT_EQ(count("tetra"), 2 * hanging) << wallText << report;
    EXPECT_EQ(count("pyramid"), 0.0) << wallText;
    EXPECT_GT(count(c.layerKind) - (std::string(c.layerKind) == "hexahedron" ? hanging : 0.0), 0.0)
        << wallText << report;
}

INSTANTIATE_TEST_SUITE_P(WorkTypes, CfdRun,
                         testing::Values(CfdCase{"--MKCFD", true, "wedge"},
                                         CfdCase{"--MKCFDHDR", true, "hexahedron"},
                                         CfdCase{"--MKALLHEXBOUNDARY", false, "hexahedron"},
                                         CfdCase{"--MKCFXHDR", true, "hexahedron"},
                                         CfdCase{"--MKCFDSOLIDOFREVOLUTION", false, "hexahedron"},
                                         // The 2-D work types run as --MKCFD, --MKCFDHDOM and --MKCFXHDM.
                                         CfdCase{"--MKCFD2DTRI", true, "wedge"},
                                         CfdCase{"--MKCFD2DQDOM", false, "hexahedron"},
                                         CfdCase{"--MKCFD2DQUAD", false, "hexahedron"}),
                         [](const testing::TestParamInfo<CfdCase>& info) {
                             return std::string(info.param.workType + 2);
                         });

}  // namespace

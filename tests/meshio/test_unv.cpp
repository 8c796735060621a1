/*
 * Checks the universal-file writers for volume meshes, shells, aspect ratios and element volumes.
 * Small parsers cut a saved file into datasets and those into element or result records, which the
 * tests compare with the mesh and across files. Element labels tie the files together, as a result
 * value finds its element only through the label used in the volume file. The last two tests hand
 * the files to gmsh and OpenFOAM, so that outside readers confirm the format.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/foam_case.h"
#include "tests/meshio/meshio_fixtures.h"
#include "tests/meshio/writer_fixtures.h"
#include "tests/support/scratch_dir.h"

namespace {

using kvtest::TempPath;

// The records of one dataset of a universal file, as lines.
std::vector<std::string> Dataset(const std::string& text, int number) {
    // A dataset is opened and closed by a line holding -1 in six columns, and its number follows
    // the opening one in the same width, as in "  2412". The first dataset with that number is
    // returned without these lines; if there is none the result is empty.
    const std::vector<std::string> lines = kvtest::Lines(text);
    char head[16];
    std::snprintf(head, sizeof head, "%6d", number);
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i - 1] != "    -1" || lines[i] != head) continue;
        std::vector<std::string> body;
        for (size_t j = i + 1; j < lines.size() && lines[j] != "    -1"; ++j) body.push_back(lines[j]);
        return body;
    }
    return {};
}

// Stops at the first word that does not start as an integer, so a line of text gives an empty
// vector.
std::vector<long> Numbers(const std::string& line) {
    std::istringstream s(line);
    std::vector<long> v;
    for (long x; s >> x;) v.push_back(x);
    return v;
}

struct Element {
    long label, descriptor, table;
    std::vector<long> node;
};

// The element records of dataset 2412.
std::vector<Element> Elements(const std::string& text) {
    const auto body = Dataset(text, 2412);
    std::vector<Element> out;
    // Two lines per element: a header and its nodes. The header's sixth field is the node count,
    // and at() throws on a shorter header instead of reading past it. Only one node line is read,
    // so elements whose nodes take more lines would not fit.
    for (size_t i = 0; i + 1 < body.size(); i += 2) {
        const auto head = Numbers(body[i]);
        out.push_back({head.at(0), head.at(1), head.at(2), Numbers(body[i + 1])});
        EXPECT_EQ(static_cast<long>(out.back().node.size()), head.at(5));
    }
    return out;
}

// Labels and values of a result dataset (55 or 56).
std::map<long, std::string> Results(const std::string& text, int dataset) {
    // Values stay as text, so the tests can compare the printed format exactly and look for "inf"
    // or "nan".
    const auto body = Dataset(text, dataset);
    std::map<long, std::string> out;
    // Title, three NONE, load case and three header records come first.
    for (size_t i = 8; i + 1 < body.size(); i += 2) out[Numbers(body[i]).at(0)] = body[i + 1];
    return out;
}

// Takes the writer as a callable so that one helper serves the four save methods. A failed save is
// recorded, but the test goes on with whatever the file holds.
std::string Save(const std::function<KVRESULT(const char*)>& save, const TempPath& file) {
    EXPECT_EQ(save(file.c_str()), KVOK);
    return kvtest::ReadFile(file.str());
}

struct UnvFixture {
    const char* name;
    std::function<void(KvHexDominantMesh&)> build;
};

const UnvFixture kUnvFixtures[] = {
    {"tet block", [](KvHexDominantMesh& m) { kvtest::AddTetBlock(m, 2); }},
    {"hex block", [](KvHexDominantMesh& m) { kvtest::AddHexBlock(m, 2); }},
    {"all four kinds", [](KvHexDominantMesh& m) { kvtest::BuildMixedMesh(m); }},
};

}  // namespace

TEST(UnvFiles, HeadersAndRecordForms) {
    KvHexDominantMesh m;
    kvtest::BuildMixedMesh(m);
    TempPath file(".unv");
    const std::string text = Save([&](const char* p) { return m.SaveUnvVolume(p); }, file);
    const std::vector<std::string> lines = kvtest::Lines(text);
    // Guards the fixed line indices used below, the highest of which is 158.
    ASSERT_GT(lines.size(), 160u);
    EXPECT_EQ(lines[2], "         8 GM: mm (kilogram f)         2");
    EXPECT_EQ(lines[7], "  1710");
    EXPECT_EQ(lines[8], std::string(80, '='));
    EXPECT_EQ(lines[22], "MODULUS OF ELASTICITY");
    EXPECT_EQ(lines[26], "PRESSURE                                KILOGRAM FORCE/MM^2                     ");
    EXPECT_EQ(lines[22 + 8 * 10], "ALLOWABLE STRESS IN COMPRESSION X-DIR ");
    EXPECT_EQ(lines[135 + 10], "ALLOWABLE STRESS IN COMPRESSION X-DIR   VERSION :          1");
    EXPECT_EQ(lines[152], "FEM                                     ISOTROPIC MATERIALS");
    // One dataset ends and the next begins, so two delimiter lines stand together before the
    // number 2411.
    EXPECT_EQ(lines[154], "    -1");
    EXPECT_EQ(lines[155], "    -1");
    EXPECT_EQ(lines[156], "  2411");
    // Node 1 at the origin, node 2 at (1, 0, 0) in the fixture's half units.
    EXPECT_EQ(lines[157], "         1         1         1         7");
    EXPECT_EQ(lines[158], "  0.0000000000000000E+000  0.0000000000000000E+000  0.0000000000000000E+000");
    EXPECT_NE(text.find("\n    -1\n   789\n         1       110         8\nSolid Props No. 1\n"), std::string::npos);
    EXPECT_NE(text.find("Mold Wall Props No. 1\n  1.000000E+000  8.000000E+000  6.000000E-001  2.300000E+001  0.000000E+000\n"),
              std::string::npos);

    // Corner orders and the bricks standing for pyramids.
    std::map<long, int> byDescriptor;
    // A brick with only five distinct nodes stands for a pyramid: four base corners, then the apex
    // repeated in the upper places.
    for (const Element& e : Elements(text)) {
        ++byDescriptor[e.descriptor];
        EXPECT_EQ(e.table, 1);
        const std::set<long> distinct(e.node.begin(), e.node.end());
        if (e.descriptor == 115 && distinct.size() == 5) {
            EXPECT_EQ(e.node[4], e.node[5]);
            EXPECT_EQ(e.node[4], e.node[7]);
        }
    }
    // Descriptors 111, 112 and 115 are the linear tetrahedron, wedge and brick. The 7 bricks count
    // hexahedra and pyramids together.
    EXPECT_EQ(byDescriptor, (std::map<long, int>{{111, 6}, {112, 2}, {115, 7}}));
}

TEST(UnvFiles, LabelsOfTheMeshAndResultFiles) {
    KvHexDominantMesh m;
    // The block's six tetrahedra take labels 1 to 6, so the regular one added next is 7 and the
    // flat one 8.
    kvtest::AddTetBlock(m, 1);
    // A regular tetrahedron and a flat one (all corners in a plane, no
    // degenerate corner triangle) away from the block.
    const auto r = kvtest::AddNodes(m, {{10, 10, 10}, {11, 11, 10}, {11, 10, 11}, {10, 11, 11}});
    kvtest::AddPositiveTet(m, r[0], r[1], r[2], r[3]);
    const auto f = kvtest::AddNodes(m, {{20, 0, 0}, {21, 0, 0}, {21, 1, 0}, {20, 1, 0}});
    const KvMeshNodeHandle flat[4] = {f[0], f[1], f[2], f[3]};
    // Added directly, since a tetrahedron of zero volume has no corner order that makes it
    // positive.
    ASSERT_FALSE(m.AddElem3d(KVMESH_TET, flat).IsNull());

    TempPath vol(".unv"), aspect(".unv"), shell(".unv"), volume(".unv");
    const std::string v = Save([&](const char* p) { return m.SaveUnvVolume(p); }, vol);
    const std::string a = Save([&](const char* p) { return m.SaveUnvAspectRatio(p); }, aspect);
    const std::string s = Save([&](const char* p) { return m.SaveUnvShell(p); }, shell);
    const std::string w = Save([&](const char* p) { return m.SaveUnvElementVolume(p); }, volume);

    // The flat element must keep its label in both files; dropping it from one would leave values
    // without an element or shift them to another.
    std::set<long> volumeLabels, aspectLabels;
    for (const Element& e : Elements(v)) volumeLabels.insert(e.label);
    const auto ratio = Results(a, 56);
    for (const auto& [label, value] : ratio) aspectLabels.insert(label);
    EXPECT_EQ(volumeLabels, aspectLabels);
    EXPECT_EQ(ratio.at(7), "  1.0000E+000");
    // The flat element gets a large finite number, as an infinite ratio would print text that a
    // reader of numbers cannot take.
    EXPECT_EQ(ratio.at(8), "  1.0000E+032");
    for (const auto& [label, value] : ratio) {
        EXPECT_EQ(value.find("inf"), std::string::npos);
        EXPECT_EQ(value.find("nan"), std::string::npos);
    }
    EXPECT_EQ(Results(w, 56).size(), 8u);
    // The regular tetrahedron joins four alternate corners of a unit cube and fills a third of it.
    EXPECT_EQ(Results(w, 56).at(7), "  3.3333E-001");
    EXPECT_NE(a.find("    -1\n    56\nElement Aspect Ratio\nNONE\nNONE\nNONE\nLOAD CASE NUMBER:         1\n"),
              std::string::npos);

    // The shell file labels every face, inner ones included; only boundary
    // faces have records, with their own node labels.
    std::set<long> shellLabels;
    // Tracks the highest node label used by a face, to be compared with the number of node
    // records.
    long largest = 0;
    for (const Element& e : Elements(s)) {
        shellLabels.insert(e.label);
        // Descriptor 91 is the linear triangle shell; a tetrahedral mesh has no other faces.
        EXPECT_EQ(e.descriptor, 91);
        EXPECT_EQ(e.table, 2);
        for (long n : e.node) largest = std::max(largest, n);
    }
    EXPECT_EQ(shellLabels.size(), kvtest::BoundaryFaces(m).size());
    // The highest label exceeds the number of records because inner faces use up labels without
    // being written.
    EXPECT_GT(*shellLabels.rbegin(), static_cast<long>(shellLabels.size()));
    // A node takes two lines in dataset 2411, so half its size is the number of nodes in the file.
    EXPECT_EQ(largest, static_cast<long>(Dataset(s, 2411).size() / 2));
}

TEST(UnvFiles, UnwritablePathsFail) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 1);
    EXPECT_EQ(m.SaveUnvVolume("/nonexistent/x.unv"), KVERR);
    EXPECT_EQ(m.SaveUnvShell("/nonexistent/x.unv"), KVERR);
    EXPECT_EQ(m.SaveUnvElementVolume("/nonexistent/x.unv"), KVERR);
    EXPECT_EQ(m.SaveUnvAspectRatio("/nonexistent/x.unv"), KVERR);
}

// gmsh reads the volume and shell files of each fixture; meshio, reading
// what gmsh wrote, finds every node and one cell per element or boundary
// face (pyramids as bricks).
TEST(UnvFiles, GmshReadsTheVolumeAndShellFiles) {
    // Both tools are needed for every check here, so they are asked for before any work is done.
    KV_REQUIRE_TOOL(kvtest::HaveProgram("gmsh"), "gmsh");
    KV_REQUIRE_TOOL(kvtest::HavePythonMeshio(), "python3-meshio");
    kvtest::ScratchDir dir;
    for (const UnvFixture& fx : kUnvFixtures) {
        SCOPED_TRACE(fx.name);
        KvHexDominantMesh m;
        fx.build(m);
        // The names are the same for each fixture, so a later one overwrites the files of the one
        // before.
        const std::string vol = dir / "vol.unv", shell = dir / "shell.unv";
        ASSERT_EQ(m.SaveUnvVolume(vol.c_str()), KVOK);
        ASSERT_EQ(m.SaveUnvShell(shell.c_str()), KVOK);
        std::string out;
        // With -0 gmsh writes out the model it has read and exits without meshing it.
        ASSERT_EQ(kvtest::RunCommand("gmsh -0 " + vol + " -o " + (dir / "vol.msh"), &out), 0) << out;
        ASSERT_EQ(kvtest::RunCommand("gmsh -0 " + shell + " -o " + (dir / "shell.msh"), &out), 0) << out;
        auto cells = kvtest::MeshioCellCounts(dir / "vol.msh");
        EXPECT_EQ(cells["points"], m.GetNumNode());
        EXPECT_EQ(cells["tetra"] + cells["wedge"] + cells["hexahedron"], m.GetNumElem3d());
        // Indexing the map gives 0 for a kind the fixture lacks, so the tet block expects 0 + 0
        // hexahedra.
        std::map<int, int> kinds = kvtest::CountByType(m);
        EXPECT_EQ(cells["hexahedron"], kinds[KVMESH_HEX] + kinds[KVMESH_PYRAMID]);
        auto faces = kvtest::MeshioCellCounts(dir / "shell.msh");
        EXPECT_EQ(faces["triangle"] + faces["quad"], static_cast<int>(kvtest::BoundaryFaces(m).size()));
    }
}

// Debian's openfoam converts the tet block's volume file; checkMesh finds
// it sound.
TEST(UnvFiles, OpenFoamConvertsTheTetBlock) {
    KV_REQUIRE_TOOL(kvtest::HaveOpenFoam(), "openfoam");
    kvtest::ScratchDir dir;
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 2);
    kvtest::FoamCase foam(dir / "case");
    // Saved inside the case directory because the converter is given the bare name vol.unv.
    ASSERT_EQ(m.SaveUnvVolume((foam.Dir() + "/vol.unv").c_str()), KVOK);
    std::string out;
    ASSERT_EQ(foam.Run("ideasUnvToFoam vol.unv", &out), 0) << out;
    const kvtest::FoamCheck check = foam.CheckMesh();
    EXPECT_TRUE(check.ok) << out << check.output;
    EXPECT_EQ(check.cells, m.GetNumElem3d());
    // The files declare millimetres; the converter works in metres.
    EXPECT_NEAR(check.volume, 8e-9, 1e-18);
}

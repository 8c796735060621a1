#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "meshio/mesh_file.h"
#include "tests/meshio/meshio_fixtures.h"
#include "tests/meshio/writer_fixtures.h"
#include "tests/support/scratch_dir.h"

namespace {

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& head) {
    std::vector<std::string> out;
    for (const std::string& line : kvtest::Lines(text))
        if (line.rfind(head, 0) == 0) out.push_back(line);
    return out;
}

}  // namespace

// One element of each kind on nodes 1, 2, ... in corner order: the cell
// line lists its corners as a collapsed hexahedron.
TEST(StarCd, CellLinesOfEachKind) {
    const std::map<int, std::string> expected = {
        {KVMESH_TET, "C, 1, 3, 2, 2, 4, 4, 4, 4"},
        {KVMESH_PYRAMID, "C, 1, 4, 3, 2, 5, 5, 5, 5"},
        {KVMESH_PRISM, "C, 1, 3, 2, 2, 4, 6, 5, 5"},
        {KVMESH_HEX, "C, 1, 4, 3, 2, 5, 8, 7, 6"},
        {KVMESH_HEX7, "C, 1, 4, 3, 2, 5, 7, 7, 6"},
    };
    kvtest::ScratchDir dir;
    for (const kvtest::TypeCase& c : kvtest::PositiveElements()) {
        SCOPED_TRACE(c.type);
        KvHexDominantMesh m;
        const auto node = kvtest::AddNodes(m, c.corner);
        ASSERT_FALSE(m.AddElem3d(c.type, node.data()).IsNull());
        const std::string path = dir / "mesh.inp";
        ASSERT_EQ(m.SaveStarCd(path.c_str()), KVOK);
        const std::string text = kvtest::ReadFile(path);
        const auto cells = LinesStartingWith(text, "C,");
        ASSERT_EQ(cells.size(), 1u);
        EXPECT_EQ(cells[0], expected.at(c.type));
        EXPECT_EQ(LinesStartingWith(text, "V, 1, ")[0], "V, 1, 0.000000, 0.000000, 0.000000");
        EXPECT_EQ(LinesStartingWith(text, "V,").size(), c.corner.size());
        // No face groups: an empty boundary file.
        EXPECT_TRUE(kvtest::FileExists(dir / "mesh.bnd"));
        EXPECT_EQ(kvtest::ReadFile(dir / "mesh.bnd"), "");
    }
}

TEST(StarCd, BoundaryLinesAndCompanionNames) {
    kvtest::ScratchDir dir;
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 1);
    kvtest::AddPlaneGroups(m, {{2, 0.0, 0, "inlet"}, {2, 1.0, 6, "a very long outlet name"}});
    m.Encache();
    // The lines as the fixed fields give them: a triangle repeats its third
    // vertex, the region is the group id + 1, a name fills ten columns at
    // least and is written whole when longer (blanks become underscores).
    std::vector<std::string> expected;
    for (KvMeshElem2dHandle h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h)) {
        const int32_t g = m.GetElem2dFaceGroupId(h);
        if (g < 0) continue;
        KvMeshNodeHandle node[3];
        m.GetElem2d(h)->GetNodeList(node);
        const auto v = [&](int k) { return m.GetNodeSerialIndex(node[k]) + 1; };
        char line[160];
        std::snprintf(line, sizeof line, "%7d%13d%7d%7d%7d%7d%7d%10s", static_cast<int>(expected.size()) + 1, v(0), v(1),
                      v(2), v(2), g + 1, 0, g == 0 ? "inlet" : "a_very_long_outlet_name");
        expected.push_back(line);
    }
    ASSERT_EQ(expected.size(), 4u);
    std::filesystem::create_directories(dir / "out.dir");
    struct Case {
        std::string path, boundary;
    };
    const Case cases[] = {{dir / "mesh.inp", dir / "mesh.bnd"}, {dir / "out.dir/mesh", dir / "out.dir/mesh.bnd"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(m.SaveStarCd(c.path.c_str()), KVOK);
        EXPECT_EQ(kvtest::Lines(kvtest::ReadFile(c.boundary)), expected);
    }
}

TEST(StarCd, BothFilesOrNeither) {
    kvtest::ScratchDir dir;
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 1);
    std::filesystem::create_directories(dir / "x.bnd");
    EXPECT_EQ(m.SaveStarCd((dir / "x.inp").c_str()), KVERR);
    EXPECT_FALSE(kvtest::FileExists(dir / "x.inp"));
    EXPECT_EQ(m.SaveStarCd("/nonexistent/x.inp"), KVERR);
}

// An independent reading of the files: every collapsed cell, the
// seven-node element's included, has a positive volume and together they
// fill the mesh.
TEST(StarCd, CellsHavePositiveVolumesThatFillTheMesh) {
    KV_REQUIRE_TOOL(kvtest::HavePythonMeshio(), "python3-meshio");
    kvtest::ScratchDir dir;
    KvHexDominantMesh m;
    kvtest::BuildMixedMesh(m);
    kvtest::AddSevenNodeElementApart(m, KvVec3(10, 0, 0));
    ASSERT_EQ(m.SaveStarCd((dir / "mixed.inp").c_str()), KVOK);
    std::string out;
    ASSERT_EQ(kvtest::RunCommand("/usr/bin/python3 " KV_TEST_TOOLS_DIR "/cell_volumes.py --starcd " + (dir / "mixed.inp"),
                                 &out),
              0)
        << out;
    const auto figure = kvtest::NamedFigures(out);
    EXPECT_EQ(figure.at("elements"), 16);
    EXPECT_EQ(figure.at("nonpositive"), 0);
    EXPECT_NEAR(figure.at("volume"), kvtest::TotalVolume(m), 1e-12);
}

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/meshio/meshio_fixtures.h"
#include "tests/meshio/writer_fixtures.h"
#include "tests/support/scratch_dir.h"

namespace {

// The lines of a file after the line that starts with the head.
std::vector<std::string> LinesAfter(const std::string& text, const std::string& head) {
    const auto lines = kvtest::Lines(text);
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(head, 0) == 0) return std::vector<std::string>(lines.begin() + static_cast<long>(i) + 1, lines.end());
    return {};
}

}  // namespace

// One element of each kind on nodes 1, 2, ... in corner order, the
// seven-node element as a hexahedron with its collapsed corner repeated.
TEST(HgcHbs, NodeAndElementLines) {
    const std::map<int, std::string> element = {
        {KVMESH_TET, "       1     311       0       1       3       2       4"},
        {KVMESH_PYRAMID, "       1     341       0       1       4       3       2       5"},
        {KVMESH_PRISM, "       1     321       0       1       3       2       4       6       5"},
        {KVMESH_HEX, "       1     331       0       1       4       3       2       5       8       7       6"},
        {KVMESH_HEX7, "       1     331       0       1       4       3       2       5       7       7       6"},
    };
    kvtest::ScratchDir dir;
    for (const kvtest::TypeCase& c : kvtest::PositiveElements()) {
        SCOPED_TRACE(c.type);
        KvHexDominantMesh m;
        const auto node = kvtest::AddNodes(m, c.corner);
        ASSERT_FALSE(m.AddElem3d(c.type, node.data()).IsNull());
        ASSERT_EQ(m.SaveHgcHbs((dir / "out").c_str()), KVOK);
        const auto lines = kvtest::Lines(kvtest::ReadFile(dir / "out"));
        ASSERT_GE(lines.size(), 8u + c.corner.size());
        EXPECT_EQ(lines[0], ".HGC File Created by Hex-Dominant Mesher");
        EXPECT_EQ(lines[1], "NUMNP   NUMEL");
        char counts[32];
        std::snprintf(counts, sizeof counts, "%8d%8d", static_cast<int>(c.corner.size()), 1);
        EXPECT_EQ(lines[2], counts);
        EXPECT_EQ(lines[4], " 0.000E+00   0.000E+00   0.000E+00   0.000E+00   0.000E+00   0.000E+00");
        EXPECT_EQ(lines[6], "       1   0.00000000000E+00   0.00000000000E+00   0.00000000000E+00");
        EXPECT_EQ(lines[7], "       2   0.00000000000E+00   1.00000000000E+00   0.00000000000E+00");
        const auto elements = LinesAfter(kvtest::ReadFile(dir / "out"), "ELEMENT TYPE");
        ASSERT_EQ(elements.size(), 1u);
        EXPECT_EQ(elements[0], element.at(c.type));
        // Without face groups the companion file has empty lists.
        EXPECT_EQ(kvtest::ReadFile(dir / "out.hbs"),
                  ".HBS File Created by TESSARIN Hex-Dominant Mesher\nNUMBR\n       0\nNUMSF     NAME\n"
                  "GRP NUM G1      G2      G3      ELEMENT\n");
    }
}

TEST(HgcHbs, FaceGroupsAndTheirFaces) {
    kvtest::ScratchDir dir;
    KvHexDominantMesh m;
    kvtest::AddHexBlock(m, 1);
    kvtest::AddPlaneGroups(m, {{2, 0.0, 4, "Inlet"}, {2, 1.0, 9, ""}, {0, 5.0, 2, "empty"}});
    // A face that no element uses.
    const auto extra = kvtest::AddNodes(m, {{5, 5, 5}, {6, 5, 5}, {5, 6, 5}});
    const KvMeshElem2dHandle loose = m.AddElem2d(KVMESH_TRI, extra.data());
    ASSERT_FALSE(loose.IsNull());
    m.SetElem2dFaceGroupId(loose, 9);
    ASSERT_EQ(m.SaveHgcHbs((dir / "mesh.hgc").c_str()), KVOK);
    const auto lines = kvtest::Lines(kvtest::ReadFile(dir / "mesh.hbs"));
    ASSERT_EQ(lines.size(), 10u);
    // Three groups counted, the one without faces listed nowhere.
    EXPECT_EQ(lines[2], "       3");
    EXPECT_EQ(lines[4], "       1  Inlet");
    EXPECT_EQ(lines[5], "       2  UNNAMED001");
    // Group 4's quadrilateral, then group 9's quadrilateral and the loose
    // triangle (no element: -1); quadrilaterals list four nodes.
    EXPECT_EQ(lines[7].substr(0, 8), "   1   4");
    EXPECT_EQ(lines[7].size(), 8u + 5u * 8u);
    EXPECT_EQ(lines[7].substr(40), "       1");
    EXPECT_EQ(lines[8].substr(0, 8), "   2   4");
    EXPECT_EQ(lines[9], "   2   3       9      10      11      -1");
}

TEST(HgcHbs, BothFilesOrNeither) {
    kvtest::ScratchDir dir;
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 1);
    std::filesystem::create_directories(dir / "x.hbs");
    EXPECT_EQ(m.SaveHgcHbs((dir / "x.hgc").c_str()), KVERR);
    EXPECT_FALSE(kvtest::FileExists(dir / "x.hgc"));
    EXPECT_EQ(m.SaveHgcHbs("/nonexistent/x.hgc"), KVERR);
}

// An independent reading: NUMEL counts the element lines, and every
// element has a positive volume, together filling the mesh.
TEST(HgcHbs, ElementsHavePositiveVolumesThatFillTheMesh) {
    KV_REQUIRE_TOOL(kvtest::HavePythonMeshio(), "python3-meshio");
    kvtest::ScratchDir dir;
    KvHexDominantMesh m;
    kvtest::BuildMixedMesh(m);
    kvtest::AddSevenNodeElementApart(m, KvVec3(10, 0, 0));
    ASSERT_EQ(m.SaveHgcHbs((dir / "mixed.hgc").c_str()), KVOK);
    std::string out;
    ASSERT_EQ(
        kvtest::RunCommand("/usr/bin/python3 " KV_TEST_TOOLS_DIR "/cell_volumes.py --hgc " + (dir / "mixed.hgc"), &out), 0)
        << out;
    const auto figure = kvtest::NamedFigures(out);
    EXPECT_EQ(figure.at("elements"), 16);
    EXPECT_EQ(figure.at("declared"), 16);
    EXPECT_EQ(figure.at("nonpositive"), 0);
    EXPECT_NEAR(figure.at("volume"), kvtest::TotalVolume(m), 1e-12);
}

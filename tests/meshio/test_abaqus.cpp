#include <gtest/gtest.h>

#include <string>

#include "tests/meshio/meshio_fixtures.h"

namespace {

using kvtest::TempPath;

KVRESULT LoadInp(KvHexDominantMesh& m, const std::string& text, std::string* out = nullptr) {
    TempPath file(".inp");
    kvtest::WriteFile(file.str(), text);
    testing::internal::CaptureStdout();
    KVRESULT r = m.LoadAbaqusInp(file.c_str());
    std::string printed = testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return r;
}

using Corners = std::vector<std::array<double, 3>>;

}  // namespace

TEST(AbaqusReader, BlocksCommentsAndElementKinds) {
    const std::string text =
        "*Heading\n"
        "*Node, nset=ALL\n"
        "1, 0., 0., 0.\n"
        "** a comment does not end the block\n"
        "2, 1., 0., 0.\n"
        "3, 0., 1., 0.\n"
        "4, 0., 0., 1.\n"
        "5, 1., 1., 1.\n"
        "5, 9., 9., 9.\n"
        "6, 0., 0., nan\n"
        "*ELEMENT, ELSET=E, type=c3d10\n"
        "1, 1, 2, 3, 4, 11, 12, 13, 14, 15, 16\n"
        "2, 1, 2, 3, 99, 11, 12, 13, 14, 15, 16\n"
        "*Element, type=C3D4\n"
        "3, 2, 3, 4, 5\n"
        "4, 1, 2, 3\n"
        "*Element, type=S3R\n"
        "5, 1, 2, 3, 4\n"
        "*element, type=C3D20R\n"
        "6, 1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 1, 2, 3, 4, 5,\n"
        "   1, 2, 3, 4, 5\n"
        "*NODE\n"
        "7, 2., 2., 2.\n";
    KvHexDominantMesh m;
    std::string out;
    ASSERT_EQ(LoadInp(m, text, &out), KVOK);
    // Node 5 is kept once, node 6 (not finite) refused, node 7 after the
    // second *NODE line read.
    EXPECT_EQ(m.GetNumNode(), 6);
    EXPECT_NE(out.find("given twice"), std::string::npos);
    ASSERT_EQ(m.GetNumElem3d(), 2);
    auto solids = kvtest::Solids(m);
    // C3D10 read from its first four nodes as (A1, A2, A4, A3).
    EXPECT_EQ(solids[0].second, (Corners{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}}));
    EXPECT_EQ(solids[1].second, (Corners{{1, 0, 0}, {0, 1, 0}, {1, 1, 1}, {0, 0, 1}}));
}

TEST(AbaqusReader, SecondOrderLinesOverTwoLinesGiveOneElement) {
    // Twenty nodes after the element number do not fit one line in many
    // files: the second line continues the first.
    std::string text = "*NODE\n";
    const double c[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    for (int i = 0; i < 8; ++i)
        text += std::to_string(i + 1) + ", " + std::to_string(c[i][0]) + ", " + std::to_string(c[i][1]) + ", " +
                std::to_string(c[i][2]) + "\n";
    for (int i = 9; i <= 20; ++i) text += std::to_string(i) + ", 5., 5., 5.\n";
    text += "*ELEMENT, TYPE=C3D20\n1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,\n16, 17, 18, 19, 20\n";
    KvHexDominantMesh m;
    ASSERT_EQ(LoadInp(m, text), KVOK);
    EXPECT_EQ(kvtest::CountByType(m), (std::map<int, int>{{KVMESH_HEX, 1}}));
    EXPECT_EQ(kvtest::CountNonPositive(m), 0);
}

TEST(AbaqusReader, FileThatCannotBeOpenedEmptiesTheMesh) {
    KvHexDominantMesh m;
    m.AddNode(KvVec3());
    EXPECT_EQ(m.LoadAbaqusInp("/nonexistent-dir/a.inp"), KVERR);
    EXPECT_EQ(m.GetNumNode(), 0);
}

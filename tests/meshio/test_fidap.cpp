#include <gtest/gtest.h>

#include <string>

#include "tests/meshio/meshio_fixtures.h"

namespace {

using kvtest::TempPath;

KVRESULT LoadNeutral(KvHexDominantMesh& m, const std::string& text, std::string* out = nullptr) {
    TempPath file(".fdneut");
    kvtest::WriteFile(file.str(), text);
    testing::internal::CaptureStdout();
    KVRESULT r = m.LoadFidapNeutral(file.c_str());
    std::string printed = testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return r;
}

std::string Group(int number, int nElem, int nNode, int geometry, int type, const char* name) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "GROUP:%9d ELEMENTS:%10d NODES:%13d GEOMETRY:%5d TYPE:%4d\nENTITY NAME:   %s\n",
                  number, nElem, nNode, geometry, type, name);
    return buf;
}

const char* kNodes =
    "NODAL COORDINATES\n"
    "         1  0.0000000000E+000  0.0000000000E+000  0.0000000000E+000\n"
    "         2  1.0000000000E+000  0.0000000000E+000  0.0000000000E+000\n"
    "         3  0.0000000000E+000  1.0000000000E+000  0.0000000000E+000\n"
    "         4  0.0000000000E+000  0.0000000000E+000  1.0000000000E+000\n"
    "         5  1.0000000000E+000  1.0000000000E+000  1.0000000000E+000\n"
    "         6  5.0000000000E-001  0.0000000000E+000  0.0000000000E+000\n"
    "BOUNDARY CONDITIONS\n"
    "         0         0         0  0.0000000000E+000\n"
    "ELEMENT GROUPS\n";

using Corners = std::vector<std::array<double, 3>>;

}  // namespace

TEST(FidapReader, GroupsBecomeNamedGroups) {
    const std::string text = std::string(kNodes) + Group(1, 2, 4, 5, 5, "EL3D_GRP01_TET") +
                             "       1       3       2       1       4\n"
                             "       2       2       3       4       5\n" +
                             Group(2, 1, 3, 2, 2, "wall_EL2D_GRP02_TRI") + "       3       3       2       1\n" +
                             Group(3, 1, 7, 7, 1, "SEVEN") + "       4       1       2       3       4\n" +
                             "       5       1       2       3       4\n";
    KvHexDominantMesh m;
    std::string out;
    ASSERT_EQ(LoadNeutral(m, text, &out), KVOK);
    EXPECT_EQ(m.GetNumNode(), 6);
    ASSERT_EQ(m.GetNumElem3d(), 2);
    auto solids = kvtest::Solids(m);
    // A tetrahedron line (F1..F4) = (3, 2, 1, 4) is the element (F3, F2, F1, F4).
    EXPECT_EQ(solids[0].second, (Corners{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
    // The group of an element kind that is not read is refused, not read as
    // the kind before it.
    EXPECT_NE(out.find("not read"), std::string::npos);
    ASSERT_EQ(m.elem3dGroupList.GetN(), 1);
    EXPECT_STREQ(m.FindNextElem3dGroup(nullptr)->payload.name.GetText(), "EL3D_GRP01_TET");
    EXPECT_EQ(m.FindNextElem3dGroup(nullptr)->payload.elemKey.GetN(), 2);
    ASSERT_EQ(m.faceGroupList.GetN(), 1);
    EXPECT_STREQ(m.FindNextFaceGroup(nullptr)->payload.name.GetText(), "wall_EL2D_GRP02_TRI");
}

TEST(FidapReader, SecondOrderGroupsGiveTheirCorners) {
    // A 10-node tetrahedron on two lines, as second-order files carry it:
    // M0, mid, M2, mid, mid, M1, mid, mid, mid, M3.
    const std::string text = std::string(kNodes) + Group(1, 1, 10, 5, 5, "EL3D_GRP01_TET") +
                             "       1       1       6       3       6       6       2       6       6       6\n"
                             "               4\n" +
                             Group(2, 1, 6, 2, 17, "EL2D_GRP02_TRI") +
                             "       2       1       6       3       6       2       6\n";
    KvHexDominantMesh m;
    ASSERT_EQ(LoadNeutral(m, text), KVOK);
    auto solids = kvtest::Solids(m);
    ASSERT_EQ(solids.size(), 1u);
    EXPECT_EQ(solids[0].second, (Corners{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
    EXPECT_EQ(m.faceGroupList.GetN(), 1);
}

TEST(FidapReader, MalformedLinesAreSkipped) {
    const std::string text = std::string(kNodes) + "       9       1       2       3       4\n" +  // before any group
                             "GROUP: 1 ELEMENTS: 1\n" + "       8       3       2       1       4\n" +
                             Group(2, 2, 4, 5, 5, "T") + "       1       3       2       1\n" +  // short
                             "       2       3       2       1      77\n" +                      // unknown node
                             "       3       3       2       x       4\n" +
                             "ENTITY NAME:\n";
    KvHexDominantMesh m;
    std::string out;
    ASSERT_EQ(LoadNeutral(m, text, &out), KVOK);
    EXPECT_EQ(m.GetNumElem3d(), 0);
    EXPECT_NE(out.find("without NODES and GEOMETRY"), std::string::npos);
    EXPECT_NE(out.find("no number"), std::string::npos);
}

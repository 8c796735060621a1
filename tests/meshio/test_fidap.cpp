/*
 * Tests reading and writing of FIDAP neutral files through KvHexDominantMesh. The reader tests
 * build a file as text, from one fixed node block plus group headers and element lines, then check
 * the solids, the groups and the printed messages. The writer tests save a mesh, count the lines
 * of the text with a small parser of their own, and load the text into a second mesh whose solids
 * must match by corner coordinates. The load and save helpers capture standard output while they
 * run, so neither may be called inside another capture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/meshio/meshio_fixtures.h"

namespace {

using kvtest::TempPath;

// Passes the text through a temporary file and hands the printed messages to out if it is given.
// The capture is ended even when out is null, because GoogleTest allows one stdout capture at a
// time and the next helper call would abort.
KVRESULT LoadNeutral(KvHexDominantMesh& m, const std::string& text, std::string* out = nullptr) {
    TempPath file(".fdneut");
    kvtest::WriteFile(file.str(), text);
    testing::internal::CaptureStdout();
    KVRESULT r = m.LoadFidapNeutral(file.c_str());
    std::string printed = testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return r;
}

// Gives the two header lines of an element group. NODES is the node count of one element, and
// nElem is merely the declared number of elements: the tests append the element lines themselves
// and may append more than declared.
std::string Group(int number, int nElem, int nNode, int geometry, int type, const char* name) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "GROUP:%9d ELEMENTS:%10d NODES:%13d GEOMETRY:%5d TYPE:%4d\nENTITY NAME:   %s\n",
                  number, nElem, nNode, geometry, type, name);
    return buf;
}

// Nodes 1 to 4 are the corners of a unit tetrahedron, node 5 makes a second one on the face 2-3-4,
// and node 6 is the midpoint of 1 and 2, used wherever a mid node is needed. The block ends with
// ELEMENT GROUPS, so group headers and element lines can be appended directly.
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
    // Both solids come from group 1. If the two four-node lines under the seven-node header were
    // taken as tetrahedra, the count would be 4.
    ASSERT_EQ(m.GetNumElem3d(), 2);
    auto solids = kvtest::Solids(m);
    // A tetrahedron line (F1..F4) = (3, 2, 1, 4) is the element (F3, F2, F1, F4).
    EXPECT_EQ(solids[0].second, (Corners{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
    // The group of an element kind that is not read is refused, not read as
    // the kind before it.
    EXPECT_NE(out.find("not read"), std::string::npos);
    // The refused group must not leave an empty record behind, so one solid group and one face
    // group remain.
    ASSERT_EQ(m.elem3dGroupList.GetN(), 1);
    EXPECT_STREQ(m.FindNextElem3dGroup(nullptr)->payload.name.GetText(), "EL3D_GRP01_TET");
    EXPECT_EQ(m.FindNextElem3dGroup(nullptr)->payload.elemKey.GetN(), 2);
    ASSERT_EQ(m.faceGroupList.GetN(), 1);
    EXPECT_STREQ(m.FindNextFaceGroup(nullptr)->payload.name.GetText(), "wall_EL2D_GRP02_TRI");
}

// Node 6 fills every mid position, so a mid node taken for a corner shows up in the coordinates.
// The ten numbers 1 6 3 6 6 2 6 6 6 4 must give the corners 1, 2, 3, 4, and the last of them is
// found only if the continuation line is joined to the first.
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
    // Each bad line fails in its own way: no group yet, a header lacking NODES and GEOMETRY, three
    // nodes instead of four, node 77 that does not exist, and an x in place of a number. An entity
    // name with nothing after it closes the text.
    const std::string text = std::string(kNodes) + "       9       1       2       3       4\n" +  // before any group
                             "GROUP: 1 ELEMENTS: 1\n" + "       8       3       2       1       4\n" +
                             Group(2, 2, 4, 5, 5, "T") + "       1       3       2       1\n" +  // short
                             "       2       3       2       1      77\n" +                      // unknown node
                             "       3       3       2       x       4\n" +
                             "ENTITY NAME:\n";
    KvHexDominantMesh m;
    std::string out;
    // Bad lines cost their elements but not the load, which still returns KVOK.
    ASSERT_EQ(LoadNeutral(m, text, &out), KVOK);
    EXPECT_EQ(m.GetNumElem3d(), 0);
    EXPECT_NE(out.find("without NODES and GEOMETRY"), std::string::npos);
    EXPECT_NE(out.find("no number"), std::string::npos);
}

// ---- Writer -------------------------------------------------------------------

namespace {

// Sorting makes two meshes comparable when their elements are stored in different orders, as after
// a save that writes solids group by group.
std::vector<kvtest::Solid> InOrderSolids(const KvHexDominantMesh& m) {
    auto s = kvtest::Solids(m);
    std::sort(s.begin(), s.end());
    return s;
}

// The five header numbers and the group lines of a written file.
struct Header {
    // Starting at -1 keeps a header that was not found apart from one that declares zero.
    long nodes = -1, elements = -1, groups = -1;
    long groupLines = 0, elementsInGroups = 0;
    long nodeLines = 0;
};

// Collects the declared counts and, separately, what the file really holds, so that the tests can
// compare the two.
Header ParseHeader(const std::string& text) {
    Header h;
    auto lines = kvtest::Lines(text);
    bool inNodes = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        // The numbers stand on the line below their titles, hence the check that a next line
        // exists.
        if (l.find("NO. OF NODES") != std::string::npos && i + 1 < lines.size())
            std::sscanf(lines[i + 1].c_str(), "%ld %ld %ld", &h.nodes, &h.elements, &h.groups);
        if (l == "NODAL COORDINATES") inNodes = true;
        else if (l == "BOUNDARY CONDITIONS") inNodes = false;
        else if (inNodes) ++h.nodeLines;
        // Adds up the ELEMENTS figure of each group line; 9 is the length of "ELEMENTS:", so the
        // scan starts right behind the colon.
        if (l.rfind("GROUP:", 0) == 0) {
            ++h.groupLines;
            long n = 0;
            std::sscanf(l.c_str() + l.find("ELEMENTS:") + 9, "%ld", &n);
            h.elementsInGroups += n;
        }
    }
    return h;
}

// Saves with the given order and returns the text. When a failure is expected, it also checks that
// no file, not even a partial one, is left at the path.
std::string SaveNeutral(KvHexDominantMesh& m, int order, KVRESULT expect = KVOK) {
    TempPath file(".fdneut");
    testing::internal::CaptureStdout();
    EXPECT_EQ(m.SaveFidapNeutral(file.c_str(), order), expect);
    testing::internal::GetCapturedStdout();
    if (expect != KVOK) {
        EXPECT_FALSE(kvtest::FileExists(file.str()));
    }
    return kvtest::ReadFile(file.str());
}

}  // namespace

TEST(FidapWriter, FirstOrderReadsBackTheSameSolidsAndGroups) {
    KvHexDominantMesh mesh;
    kvtest::BuildMixedMesh(mesh, false);
    auto faces = kvtest::BoundaryFaces(mesh);
    // All boundary faces go into one group although they are of two shapes; the writer has to
    // split it, since a FIDAP group holds elements of one node count.
    KvMeshFaceGroupItem* wall = mesh.AddFaceGroup(static_cast<int>(faces.size()), faces.data(), 3);
    wall->payload.SetName("outer wall");
    std::vector<KvMeshElem3dHandle> two;
    // The loop has no test for the end of the mesh, so it needs a mesh of at least two solids.
    for (KvMeshElem3dHandle h = mesh.FindNextElem3d(KvMeshElem3dHandle()); two.size() < 2; h = mesh.FindNextElem3d(h))
        two.push_back(h);
    mesh.AddElem3dGroup(2, two.data())->payload.name.Set("core");
    const std::string text = SaveNeutral(mesh, 1);
    EXPECT_EQ(text, SaveNeutral(mesh, 1));  // nothing depends on the clock

    Header h = ParseHeader(text);
    EXPECT_EQ(h.nodes, mesh.GetNumNode());
    EXPECT_EQ(h.nodeLines, h.nodes);
    EXPECT_EQ(h.elements, h.elementsInGroups);
    EXPECT_EQ(h.groups, h.groupLines);
    // Grouped faces are written as elements too, so the total is solids plus boundary faces.
    EXPECT_EQ(h.elements, mesh.GetNumElem3d() + static_cast<long>(faces.size()));
    // The blank in "outer wall" is written as an underscore, and a suffix for the kind of element
    // follows the name.
    EXPECT_NE(text.find("ENTITY NAME:   outer_wall_EL2D_GRP"), std::string::npos);
    EXPECT_NE(text.find("ENTITY NAME:   core_EL3D_GRP"), std::string::npos);

    KvHexDominantMesh back;
    ASSERT_EQ(LoadNeutral(back, text), KVOK);
    EXPECT_EQ(InOrderSolids(back), InOrderSolids(mesh));
    EXPECT_EQ(back.faceGroupList.GetN(), 2);  // the wall's quadrilaterals and its triangles
    // Boundary faces come back facing out: each is its element's face.
    for (KvMeshElem2dHandle f : kvtest::BoundaryFaces(back)) EXPECT_TRUE(back.GetElem2d(f)->faceGroupId >= 0);
}

TEST(FidapWriter, SecondOrderKeepsTheMeshAsItWas) {
    struct Case {
        const char* name;
        bool hexOnly;
        // Text lines that one second-order solid takes, its continuation lines included; the ten
        // nodes of a tetrahedron need two.
        int linesPerSolid;
    } cases[] = {{"tetrahedra", false, 2}, {"hexahedra", true, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh mesh;
        if (c.hexOnly) {
            std::vector<KvMeshNodeHandle> n;
            for (const KvVec3& p : std::vector<KvVec3>{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 1},
                                                       {1, 1, 1}, {1, 0, 1}})
                n.push_back(mesh.AddNode(p));
            mesh.AddElem3d(KVMESH_HEX, n.data());
        } else {
            KvMeshNodeHandle n[5] = {mesh.AddNode(KvVec3(0, 0, 0)), mesh.AddNode(KvVec3(1, 0, 0)),
                                     mesh.AddNode(KvVec3(0, 1, 0)), mesh.AddNode(KvVec3(0, 0, 1)),
                                     mesh.AddNode(KvVec3(1, 1, 1))};
            kvtest::AddPositive(mesh, KVMESH_TET, {n[0], n[1], n[2], n[3]});
            kvtest::AddPositive(mesh, KVMESH_TET, {n[1], n[2], n[3], n[4]});
        }
        auto faces = kvtest::BoundaryFaces(mesh);
        mesh.AddFaceGroup(static_cast<int>(faces.size()), faces.data(), 0);
        const int nNode = mesh.GetNumNode();
        const std::string text = SaveNeutral(mesh, 2);
        // Second order needs mid nodes in the file, but the mesh must come out of the save with
        // its node count unchanged and no mid node left on an edge.
        EXPECT_EQ(mesh.GetNumNode(), nNode);
        for (KvMeshEdgeHandle e = mesh.FindNextEdge(KvMeshEdgeHandle()); !e.IsNull(); e = mesh.FindNextEdge(e))
            EXPECT_EQ(mesh.GetEdge(e)->GetNumMidNode(&mesh), 0);
        Header h = ParseHeader(text);
        EXPECT_EQ(h.nodes, h.nodeLines);
        EXPECT_EQ(h.elements, h.elementsInGroups);
        // Solid element lines: the first line and its continuations.
        auto lines = kvtest::Lines(text);
        // Without solid groups, the solids of this single-kind mesh fill the first group, so its
        // lines run from the first ENTITY NAME to the next GROUP line.
        size_t first = 0;
        while (first < lines.size() && lines[first].rfind("ENTITY NAME", 0) != 0) ++first;
        size_t count = 0;
        for (size_t i = first + 1; i < lines.size() && lines[i].rfind("GROUP:", 0) != 0; ++i) ++count;
        EXPECT_EQ(count, static_cast<size_t>(c.linesPerSolid * mesh.GetNumElem3d()));

        KvHexDominantMesh back;
        ASSERT_EQ(LoadNeutral(back, text), KVOK);
        // The reader keeps just the corners, so the second-order text gives back the first-order
        // solids.
        EXPECT_EQ(InOrderSolids(back), InOrderSolids(mesh));
        EXPECT_EQ(kvtest::CountNonPositive(back), 0);
    }
}

TEST(FidapWriter, KindsWithoutAGroupAreRefused) {
    KvHexDominantMesh pyramids;
    kvtest::BuildMixedMesh(pyramids);
    // The default mixed mesh is refused even at first order, whereas the one built with false
    // saves at first order, as the round trip above shows, and fails at second.
    SaveNeutral(pyramids, 1, KVERR);
    KvHexDominantMesh prisms;
    kvtest::BuildMixedMesh(prisms, false);
    const int nNode = prisms.GetNumNode();
    SaveNeutral(prisms, 2, KVERR);
    // A refused save must not leave added mid nodes in the mesh either.
    EXPECT_EQ(prisms.GetNumNode(), nNode);
    SaveNeutral(prisms, 3, KVERR);
    // This mesh can be written at order 1, so the missing directory is the one reason for the
    // error.
    EXPECT_EQ(prisms.SaveFidapNeutral("/nonexistent-dir/x.fdneut", 1), KVERR);
}

/*
 * Checks how KvHexDominantMesh reads and writes Abaqus input decks. The reader tests mostly pass
 * deck text through LoadInp, which goes by way of a temporary file and catches what the reader
 * prints. The writer tests save a small mesh and judge the file from outside: ParseDeck collects
 * nodes, elements and materials without the mesh's own reader, and other tests load the file back,
 * hand it to Python's meshio or let CalculiX solve it. AddGroupsForLoads must run before a save
 * whose shells or load sets are examined.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tests/meshio/meshio_fixtures.h"

namespace {

using kvtest::TempPath;

// The temporary file is gone when this returns. GoogleTest allows one stdout capture at a time, so
// a caller must not have its own capture open.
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
    // Elements 1 and 3 are the two that survive. Element 1 names mid nodes 11 to 16, which are not
    // defined, but its first four nodes suffice. Element 2 needs the undefined node 99, 4 has
    // three nodes for a tetrahedron, 5 is a shell, and 6 repeats five nodes over its twenty
    // places.
    const std::string text =
        "*Heading\n"
        "*Node, nset=ALL\n"
        "1, 0., 0., 0.\n"
        "** a comment does not end the block\n"
        "2, 1., 0., 0.\n"
        "3, 0., 1., 0.\n"
        "4, 0., 0., 1.\n"
        "5, 1., 1., 1.\n"
        "5, 1., 1., 1.\n"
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
    // The twelve mid nodes share one point far outside the cube, so the element is well formed
    // only if it is built from the first eight nodes.
    for (int i = 9; i <= 20; ++i) text += std::to_string(i) + ", 5., 5., 5.\n";
    // The first line carries the element number and 15 nodes, 16 entries in all, and ends in a
    // comma; five nodes follow. Taken as a new element, the second line would lose its 16 as an
    // element number.
    text += "*ELEMENT, TYPE=C3D20\n1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,\n16, 17, 18, 19, 20\n";
    KvHexDominantMesh m;
    ASSERT_EQ(LoadInp(m, text), KVOK);
    EXPECT_EQ(kvtest::CountByType(m), (std::map<int, int>{{KVMESH_HEX, 1}}));
    EXPECT_EQ(kvtest::CountNonPositive(m), 0);
}

TEST(AbaqusReader, FileThatCannotBeOpenedEmptiesTheMesh) {
    KvHexDominantMesh m;
    // A node goes in first, so that the count of 0 below shows clearing and not a mesh that was
    // empty anyway.
    m.AddNode(KvVec3());
    EXPECT_EQ(m.LoadAbaqusInp("/nonexistent-dir/a.inp"), KVERR);
    EXPECT_EQ(m.GetNumNode(), 0);
}

// ---- Writer -------------------------------------------------------------------

namespace {

// What a written deck defines and uses, parsed the simple way: keyword lines,
// node numbers of the *Node block and of element lines (continuations
// included), materials defined and referenced.
struct Deck {
    std::set<long> nodes;
    std::set<long> usedNodes;
    std::map<std::string, int> elementsByType;
    // Names are in lower case, as Param returns them, so a difference in case cannot part a
    // definition from its use.
    std::set<std::string> materials;
    std::set<std::string> referenced;
    size_t maxEntriesPerLine = 0;
};

std::string Lower(std::string s) {
    // The cast is needed because std::tolower is undefined for negative char values other than
    // EOF.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Gives the value after "key=" in lower case, up to the next comma and without trailing spaces, or
// an empty string if the key is absent. The key itself must be in lower case: "*Solid Section,
// Material=Steel" with "material" gives "steel".
std::string Param(const std::string& line, const std::string& key) {
    const std::string l = Lower(line);
    size_t at = l.find(key + "=");
    if (at == std::string::npos) return "";
    at += key.size() + 1;
    size_t end = l.find(',', at);
    std::string v = l.substr(at, end == std::string::npos ? std::string::npos : end - at);
    while (!v.empty() && v.back() == ' ') v.pop_back();
    return v;
}

Deck ParseDeck(const std::string& text) {
    Deck d;
    std::string block, type;
    bool continued = false;
    for (const std::string& line : kvtest::Lines(text)) {
        if (line.rfind("**", 0) == 0) continue;
        if (!line.empty() && line[0] == '*') {
            const std::string kw = Lower(line.substr(0, line.find(',')));
            block = kw;
            type = kw == "*element" ? Param(line, "type") : "";
            if (kw == "*material") d.materials.insert(Param(line, "name"));
            // A line such as "*Material, Name=Steel" does not contain "material=", so a definition
            // does not count as a reference to itself.
            if (!Param(line, "material").empty()) d.referenced.insert(Param(line, "material"));
            continued = false;
            continue;
        }
        std::vector<long> numbers;
        std::stringstream s(line);
        std::string item;
        while (std::getline(s, item, ',')) {
            // atol would turn a blank entry into 0, which would then enter the sets as a node
            // number.
            if (item.find_first_not_of(' ') == std::string::npos) continue;
            numbers.push_back(std::atol(item.c_str()));
        }
        d.maxEntriesPerLine = std::max(d.maxEntriesPerLine, numbers.size());
        if (block == "*node" && !numbers.empty()) d.nodes.insert(numbers[0]);
        if (block == "*element") {
            // On an element's first line entry 0 is its own number; on a continuation it is
            // already a node. With "1, 1, ..., 15," followed by "16, ..., 20" the 16 must be kept.
            for (size_t i = continued ? 0 : 1; i < numbers.size(); ++i) d.usedNodes.insert(numbers[i]);
            if (!continued) ++d.elementsByType[type];
            continued = !line.empty() && line.back() == ',';
        }
    }
    return d;
}

void AddGroupsForLoads(KvHexDominantMesh& m) {
    // Face group 10: the faces at z = 0 (to be fixed); 20: the faces at z = 1
    // of the tetrahedra's cube top (to carry a load).
    std::vector<KvMeshElem2dHandle> bottom, top;
    for (KvMeshElem2dHandle h : kvtest::BoundaryFaces(m)) {
        KvMeshNodeHandle n[4];
        const int k = m.GetElem2d(h)->GetNodeList(n);
        double zmin = 9, zmax = -9;
        for (int i = 0; i < k; ++i) {
            zmin = std::min(zmin, m.GetNodePosition(n[i]).z);
            zmax = std::max(zmax, m.GetNodePosition(n[i]).z);
        }
        // The exact comparison works because BuildMixedMesh places nodes at multiples of 0.5,
        // which doubles hold exactly. No z is below 0, so a zmax of 0 puts the whole face in that
        // plane.
        if (zmax == 0.0) bottom.push_back(h);
        // At z = 1 the boundary has the two triangles under the cube of tetrahedra and, if
        // pyramids were built, the square base of one pyramid beside them.
        if (zmin == 1.0 && zmax == 1.0) top.push_back(h);
    }
    ASSERT_FALSE(bottom.empty());
    ASSERT_FALSE(top.empty());
    m.AddFaceGroup(static_cast<int>(bottom.size()), bottom.data(), 10);
    m.AddFaceGroup(static_cast<int>(top.size()), top.data(), 20);
}

}  // namespace

TEST(AbaqusWriter, SecondOrderDeckUsesEveryNodeAndDefinesItsMaterials) {
    KvHexDominantMesh mesh;
    kvtest::MixedMesh built = kvtest::BuildMixedMesh(mesh);
    AddGroupsForLoads(mesh);
    // Has the faces of group 20 written as shell elements; the S3R or S8R count and the "wall"
    // material below depend on it.
    mesh.FindFaceGroup(20)->payload.shellElemFlag = 1;
    const int nNode = mesh.GetNumNode();
    TempPath file(".inp");
    ASSERT_EQ(mesh.SaveAbaqusInp(file.c_str(), 2, 2, 2, 2, 2), KVOK);
    EXPECT_EQ(mesh.GetNumNode(), nNode);  // mid nodes are the file's, not the mesh's
    Deck d = ParseDeck(kvtest::ReadFile(file.str()));
    // Equality works both ways: no element names an undefined node, and no node is written that no
    // element uses.
    EXPECT_EQ(d.nodes, d.usedNodes);
    EXPECT_EQ(d.elementsByType["c3d20"], built.count[KVMESH_HEX]);
    EXPECT_EQ(d.elementsByType["c3d10"], built.count[KVMESH_TET]);
    EXPECT_EQ(d.elementsByType["c3d15"], built.count[KVMESH_PRISM]);
    EXPECT_EQ(d.elementsByType["c3d13"], built.count[KVMESH_PYRAMID]);
    EXPECT_GT(d.elementsByType["s3r"] + d.elementsByType["s8r"], 0);
    // An Abaqus data line holds at most 16 entries, while a C3D20 element needs 21 numbers and so
    // must be split.
    EXPECT_LE(d.maxEntriesPerLine, 16u);
    for (const std::string& m : d.referenced) EXPECT_EQ(d.materials.count(m), 1u) << m;
    EXPECT_EQ(d.referenced, (std::set<std::string>{"steel", "wall"}));

    // Read back: the same solids, pyramids included, all positive.
    KvHexDominantMesh back;
    testing::internal::CaptureStdout();
    ASSERT_EQ(back.LoadAbaqusInp(file.c_str()), KVOK);
    testing::internal::GetCapturedStdout();
    // Coordinates can be compared exactly because multiples of 0.5 survive the decimal text
    // unchanged.
    EXPECT_EQ(kvtest::SortedSolids(back), kvtest::SortedSolids(mesh));
    EXPECT_EQ(kvtest::CountNonPositive(back), 0);
}

TEST(AbaqusWriter, FirstOrderAddsNoNodes) {
    KvHexDominantMesh mesh;
    kvtest::BuildMixedMesh(mesh);
    TempPath file(".inp");
    ASSERT_EQ(mesh.SaveAbaqusInp(file.c_str(), 1, 1, 1, 1, 1), KVOK);
    Deck d = ParseDeck(kvtest::ReadFile(file.str()));
    EXPECT_EQ(d.nodes.size(), static_cast<size_t>(mesh.GetNumNode()));
    EXPECT_EQ(d.nodes, d.usedNodes);
    EXPECT_EQ(d.elementsByType["c3d8"], 1);
    EXPECT_EQ(d.elementsByType["c3d5"], 6);
    // Without a face group there is no shell section, hence no "wall".
    EXPECT_EQ(d.referenced, std::set<std::string>{"steel"});
    for (KvMeshEdgeHandle h = mesh.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh.FindNextEdge(h))
        EXPECT_EQ(mesh.GetEdge(h)->GetNumMidNode(&mesh), 0);
}

TEST(AbaqusWriter, RefusalsLeaveNoFile) {
    struct Case {
        const char* name;
        int order[5];
        bool hex7;
        bool looseFace;
        const char* message;
    } cases[] = {
        {"order 3", {2, 2, 3, 2, 2}, false, false, "Order must be 1 or 2\n"},
        {"order 0", {0, 2, 2, 2, 2}, false, false, "Order must be 1 or 2\n"},
        {"seven-node element", {2, 2, 2, 2, 2}, true, false, "Seven-node elements cannot be written"},
        {"face without a shell number", {2, 2, 2, 2, 2}, false, true, "ID not found for el2d key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh mesh;
        kvtest::BuildMixedMesh(mesh, false);
        if (c.hex7) {
            KvMeshNodeHandle n[7];
            // For i from 0 to 6 this gives seven corners of a unit cube at (10, 10, 10), apart
            // from the mixed mesh; i = 7 would be the missing corner (11, 11, 11).
            for (int i = 0; i < 7; ++i) n[i] = mesh.AddNode(KvVec3(10 + i % 2, 10 + (i / 2) % 2, 10 + i / 4));
            mesh.AddElem3d(KVMESH_HEX7, n);
        }
        if (c.looseFace) {
            KvMeshNodeHandle n[3] = {mesh.AddNode(KvVec3(5, 5, 5)), mesh.AddNode(KvVec3(6, 5, 5)),
                                     mesh.AddNode(KvVec3(5, 6, 5))};
            KvMeshElem2dHandle f = mesh.AddElem2d(KVMESH_TRI, n);
            mesh.AddFaceGroup(1, &f, 4);  // SE 0: no shell element for it
        }
        // TempPath with a suffix leaves no file at its path, so one found after the refusal could
        // only come from the writer.
        TempPath file(".inp");
        testing::internal::CaptureStdout();
        EXPECT_EQ(mesh.SaveAbaqusInp(file.c_str(), c.order[0], c.order[1], c.order[2], c.order[3], c.order[4]), KVERR);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_FALSE(kvtest::FileExists(file.str()));
    }
}

TEST(AbaqusWriter, PythonMeshioReadsTheSecondOrderCells) {
    KV_REQUIRE_TOOL(kvtest::HavePythonMeshio(), "python3-meshio");
    KvHexDominantMesh mesh;
    // meshio's Abaqus reader has no C3D13: the pyramids are left out here
    // (our reader reads them back in the test above).
    kvtest::MixedMesh built = kvtest::BuildMixedMesh(mesh, false);
    TempPath file(".inp");
    ASSERT_EQ(mesh.SaveAbaqusInp(file.c_str(), 2, 2, 2, 2, 2), KVOK);
    std::string error;
    auto count = kvtest::MeshioCellCounts(file.str(), &error);
    EXPECT_EQ(count["hexahedron20"], built.count[KVMESH_HEX]) << error;
    EXPECT_EQ(count["tetra10"], built.count[KVMESH_TET]) << error;
    EXPECT_EQ(count["wedge15"], built.count[KVMESH_PRISM]) << error;
}

TEST(AbaqusWriter, CalculixSolvesALinearStaticDeckAroundTheMesh) {
    KV_REQUIRE_TOOL(kvtest::HaveProgram("ccx"), "calculix-ccx");
    KvHexDominantMesh mesh;
    kvtest::BuildMixedMesh(mesh, false);  // the solver has no pyramid element
    AddGroupsForLoads(mesh);
    // Reserves a unique name in /tmp from which the files of the run are named. Its destructor
    // does not remove those, hence the loop below.
    TempPath dir;
    const std::string base = dir.str() + "_deck";
    const std::string mesh_file = base + "_mesh.inp";
    ASSERT_EQ(mesh.SaveAbaqusInp(mesh_file.c_str(), 2, 2, 2, 2, 2), KVOK);
    // The deck: the mesh as written, a fixed face, a load on another face
    // and a material of the test's own for a second solid section.
    const std::string deck = kvtest::ReadFile(mesh_file) +
                             "*Material, Name=TestMaterial\n*Elastic\n70000, 0.33\n"
                             "*Step\n*Static\n*Boundary\nNodeForFaceGroup001, 1, 3\n"
                             "*Cload\nNodeForFaceGroup002, 3, -10.0\n"
                             "*Node print, nset=NodeForFaceGroup002\nU\n*End Step\n";
    kvtest::WriteFile(base + ".inp", deck);
    std::string log;
    // CalculiX takes the job name without .inp. Running it in /tmp puts spooles.out there, where
    // it is removed below.
    const int rc = kvtest::RunCommand("cd /tmp && /usr/bin/ccx " + base, &log);
    const std::string dat = kvtest::ReadFile(base + ".dat");
    for (const char* ext : {".inp", ".dat", ".frd", ".sta", ".cvg", "_mesh.inp", ".12d"})
        std::remove((base + ext).c_str());
    std::remove("/tmp/spooles.out");
    EXPECT_EQ(rc, 0) << log;
    EXPECT_EQ(log.find("*ERROR"), std::string::npos) << log;
    // CalculiX reports a nonpositive jacobian for elements that are badly distorted or inside out.
    EXPECT_EQ(Lower(log).find("jacobian"), std::string::npos) << log;
    EXPECT_NE(log.find("Job finished"), std::string::npos) << log;
    EXPECT_NE(dat.find("displacements"), std::string::npos) << dat;
}

TEST(AbaqusWriter, CoordinatesKeepTheirPrecisionInTwentyCharacters) {
    KvHexDominantMesh mesh;
    // The tightest value is the negative one with a three-digit exponent: of 20 characters the
    // sign takes 1 and "e-300" takes 5, which leaves 14 for the point and at most 13 digits. That
    // still suits the relative tolerance of 1e-12 below.
    const KvVec3 p[4] = {{1.234567e-7, -1.5e9, 0.0}, {1.0, -2.5e-300, -3.0}, {-0.5, 1e15, 7.25}, {0.1, 0.2, 0.3}};
    KvMeshNodeHandle node[4];
    for (int i = 0; i < 4; ++i) node[i] = mesh.AddNode(p[i]);
    mesh.AddElem3d(KVMESH_TET, node);
    TempPath file(".inp");
    ASSERT_EQ(mesh.SaveAbaqusInp(file.c_str(), 1, 1, 1, 1, 1), KVOK);
    bool inNodes = false;
    for (const std::string& line : kvtest::Lines(kvtest::ReadFile(file.str()))) {
        if (!line.empty() && line[0] == '*') inNodes = Lower(line) == "*node";
        if (!inNodes || line[0] == '*') continue;
        std::stringstream s(line);
        std::string field;
        while (std::getline(s, field, ',')) EXPECT_LE(field.size(), 20u) << line;
    }
    KvHexDominantMesh back;
    ASSERT_EQ(LoadInp(back, kvtest::ReadFile(file.str())), KVOK);
    int i = 0;
    for (KvMeshNodeHandle h = back.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = back.FindNextNode(h), ++i) {
        const KvVec3& q = back.GetNodePosition(h);
        const double want[3] = {p[i].x, p[i].y, p[i].z}, got[3] = {q.x, q.y, q.z};
        // The tolerance scales with the value, so -2.5e-300 is really tested and 0.0 must come
        // back exactly.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], std::fabs(want[k]) * 1e-12) << i << " " << k;
    }
    // Without this count the loop above would also pass on an empty mesh.
    EXPECT_EQ(i, 4);
}

// The mesh as an OpenFOAM polyMesh directory.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "meshio/polyhedral_exporter.h"
#include "tests/hexmesh/merge_fixtures.h"
#include "tests/support/foam_case.h"

using namespace kvtest;

namespace {

// The entries of one polyMesh list file (the lines between the count's
// "(" and the closing ")"), or the whole body for the dictionaries.
struct FoamFile {
    std::string text;
    std::vector<std::string> entry;
};

FoamFile ReadFoamFile(const std::string& path) {
    FoamFile f;
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    f.text = s.str();
    std::istringstream lines(f.text);
    std::string line;
    while (std::getline(lines, line) && line != "}") {
    }
    std::getline(lines, line);  // the empty line after the header
    std::getline(lines, line);  // the count
    std::getline(lines, line);  // "("
    while (std::getline(lines, line) && line != ")") f.entry.push_back(line);
    return f;
}

struct PolyMesh {
    FoamFile points, faces, owner, neighbour, boundary, cellZones;
};

// Saves the mesh into a polyMesh directory of a case; the output printed.
std::string Save(KvHexDominantMesh& m, KvBulkElem3dStore* bulk, const std::string& caseDir, int* result = nullptr) {
    MakeFoamCase(caseDir);
    const std::string dir = caseDir + "/constant/polyMesh";
    std::filesystem::create_directories(dir);
    int r = 0;
    const std::string out = CapturedOutput([&] {
        m.PrepareSaveOpenFOAM(bulk);
        r = m.SaveOpenFOAM(dir.c_str(), bulk, 2);
    });
    if (result) *result = r;
    return out;
}

PolyMesh ReadPolyMesh(const std::string& caseDir) {
    const std::string dir = caseDir + "/constant/polyMesh/";
    return {ReadFoamFile(dir + "points"),    ReadFoamFile(dir + "faces"),    ReadFoamFile(dir + "owner"),
            ReadFoamFile(dir + "neighbour"), ReadFoamFile(dir + "boundary"), ReadFoamFile(dir + "cellZones")};
}

int Count(const std::vector<std::string>& v, const std::string& value) {
    return static_cast<int>(std::count(v.begin(), v.end(), value));
}

// Every face of the hexahedron into the groups of faceGroup[slot].
void GroupHexFaces(KvHexDominantMesh& m, KvMeshElem3dHandle hex, const std::vector<int32_t>& faceGroup) {
    for (int s = 0; s < 6; ++s) m.SetElem2dFaceGroupId(m.GetElem3d(hex)->face[s], faceGroup[static_cast<size_t>(s)]);
}

}  // namespace

TEST(OpenFoamExport, OneHexAndTwoHexes) {
    ScratchDir dir;
    KvHexDominantMesh one;
    AddHexBlock(one, 1);
    Save(one, nullptr, dir / "one");
    const PolyMesh a = ReadPolyMesh(dir / "one");
    EXPECT_EQ(a.points.entry.size(), 8u);
    EXPECT_EQ(a.faces.entry.size(), 6u);
    EXPECT_EQ(Count(a.neighbour.entry, "-1"), 6);
    EXPECT_NE(a.boundary.text.find("        startFace       0;\n"), std::string::npos) << a.boundary.text;
    EXPECT_NE(a.points.text.find("(0.0000000000000000e+000 0.0000000000000000e+000 0.0000000000000000e+000)\n"),
              std::string::npos)
        << a.points.text;

    KvHexDominantMesh two;
    std::vector<KvMeshNodeHandle> n = AddNodes(two, UnitCubeCorners());
    for (const KvVec3& c : UnitCubeCorners())
        if (c.z > 0) n.push_back(two.AddNode(c + KvVec3(0, 0, 1)));
    const KvMeshNodeHandle upper[8] = {n[4], n[5], n[6], n[7], n[8], n[9], n[10], n[11]};
    two.AddElem3d(KVMESH_HEX, n.data());
    two.AddElem3d(KVMESH_HEX, upper);
    Save(two, nullptr, dir / "two");
    const PolyMesh b = ReadPolyMesh(dir / "two");
    ASSERT_EQ(b.faces.entry.size(), 11u);
    EXPECT_EQ(b.owner.entry[0], "0");
    EXPECT_EQ(b.neighbour.entry[0], "1");
    EXPECT_EQ(Count(b.neighbour.entry, "-1"), 10);
    EXPECT_NE(b.boundary.text.find("        startFace       1;\n"), std::string::npos) << b.boundary.text;
}

// Interior faces come first, each owner's neighbours ascending, and every
// owner below its neighbour.
TEST(OpenFoamExport, InteriorFacesAreUpperTriangular) {
    ScratchDir dir;
    KvHexDominantMesh m;
    AddTetBlock(m, 2);
    Save(m, nullptr, dir / "c");
    const PolyMesh p = ReadPolyMesh(dir / "c");
    ASSERT_EQ(p.owner.entry.size(), p.neighbour.entry.size());
    std::pair<int, int> last(-1, -1);
    bool boundary = false;
    int interior = 0;
    for (size_t i = 0; i < p.owner.entry.size(); ++i) {
        const int o = std::stoi(p.owner.entry[i]), nb = std::stoi(p.neighbour.entry[i]);
        if (nb < 0) {
            boundary = true;
            continue;
        }
        EXPECT_FALSE(boundary) << "interior face " << i << " after a boundary face";
        EXPECT_LT(o, nb);
        EXPECT_LT(last, std::make_pair(o, nb));
        last = {o, nb};
        ++interior;
    }
    EXPECT_EQ(interior, (48 * 4 - 6 * 4 * 2) / 2);
}

// Patch names carry the group's place and are legal words; zones are named
// by their volume.
TEST(OpenFoamExport, PatchAndZoneNames) {
    ScratchDir dir;
    KvHexDominantMesh m;
    const std::vector<KvMeshNodeHandle> n = AddNodes(m, UnitCubeCorners());
    const KvMeshElem3dHandle hex = m.AddElem3d(KVMESH_HEX, n.data());
    const char* names[3] = {"first", "in let/a", "x;y(z)\""};
    for (int i = 0; i < 3; ++i) m.CreateFaceGroup(i)->payload.SetName(names[i]);
    GroupHexFaces(m, hex, {0, 0, 1, 1, 2, 2});
    const auto top = AddNodes(m, {{0.5, 0.5, 2}});
    const KvMeshNodeHandle* q = n.data() + 4;
    const KvMeshNodeHandle apexed[5] = {q[0], q[1], q[2], q[3], top[0]};
    const KvMeshElem3dHandle pyramid = m.AddElem3d(KVMESH_PYRAMID, apexed);
    ASSERT_FALSE(pyramid.IsNull());
    m.GetElem3d(hex)->volumeId = 5;
    m.GetElem3d(pyramid)->volumeId = 2;
    m.AddVolume(0, nullptr, 2)->payload.name.Set("fluid");
    const int32_t groups = m.GetNumFaceGroup();

    Save(m, nullptr, dir / "c");
    const PolyMesh p = ReadPolyMesh(dir / "c");
    for (const char* patch : {"    a00000000_first\n", "    a00000001_in_let_a\n", "    a00000002_x_y_z__\n"})
        EXPECT_NE(p.boundary.text.find(patch), std::string::npos) << patch << p.boundary.text;
    EXPECT_NE(p.cellZones.text.find("\nafluid\n{\n    type cellZone;\ncellLabels      List<label>\n1\n(\n1\n)\n;\n}\n"),
              std::string::npos)
        << p.cellZones.text;
    EXPECT_NE(p.cellZones.text.find("\nVolume005\n"), std::string::npos) << p.cellZones.text;
    // The mesh is as it was: the pyramid's faces had a group for the export
    // only.
    EXPECT_EQ(m.GetNumFaceGroup(), groups);
    EXPECT_STREQ(m.FindFaceGroup(1)->payload.name.GetText(), "in let/a");
    EXPECT_EQ(m.GetElem2dFaceGroupId(m.GetElem3d(pyramid)->face[1]), -1);
}

TEST(OpenFoamExport, NamesAndPaths) {
    struct Case {
        const char* text;
        const char* name;
    };
    for (const Case& c : {Case{"00000001_in let/a", "a00000001_in_let_a"}, Case{"x;y(z)", "ax_y_z_"},
                          Case{"a\\b{c}\"d\"", "aa_b_c__d_"}, Case{"ok-1.2_x", "aok-1.2_x"}, Case{"", "a"}}) {
        std::string s = c.text;
        KvPolyhedralMeshExporter::MakeFoamName(s);
        EXPECT_EQ(s, c.name);
    }
    EXPECT_EQ(KvMakeFullPathName("case/d", "points"), "case/d/points");
    EXPECT_EQ(KvMakeFullPathName("case/d/", "points"), "case/d/points");
    EXPECT_EQ(KvMakeFullPathName("case/d/", "/points"), "case/d/points");
}

// Node keys far apart (many unused nodes made first) send the quad finder
// and the exporter from their key-ordered lists to their hash tables: the
// files are the same either way, split quads, held in the mesh or the store.
TEST(OpenFoamExport, SameFilesWhetherNodeKeysAreDenseOrSpread) {
    ScratchDir dir;
    for (bool tetsInStore : {false, true}) {
        SCOPED_TRACE(tetsInStore ? "store" : "mesh");
        std::string text[2][4];
        int triangles = 0;
        for (int spread : {0, 1}) {
            KvHexDominantMesh m;
            KvBulkElem3dStore bulk;
            for (int i = 0; spread && i < 70000; ++i) m.AddNode(KvVec3(-1, -1, -1 - i));
            for (int split : {0, 1, 0}) AddHexUnderTets(m, tetsInStore ? &bulk : nullptr, split);
            const std::string caseDir = dir / ("c" + std::to_string(spread) + (tetsInStore ? "s" : "m"));
            Save(m, tetsInStore ? &bulk : nullptr, caseDir);
            const PolyMesh p = ReadPolyMesh(caseDir);
            const FoamFile* file[4] = {&p.points, &p.faces, &p.owner, &p.neighbour};
            for (int k = 0; k < 4; ++k) text[spread][k] = file[k]->text;
            for (const std::string& f : p.faces.entry) triangles += f.rfind("3(", 0) == 0;
        }
        EXPECT_GT(triangles, 0);  // the split quads are there to be compared
        for (int k = 0; k < 4; ++k) EXPECT_EQ(text[0][k], text[1][k]) << "file " << k;
    }
}

// An exterior patch closed off by const edges, and a mesh without groups,
// get orphan groups numbered above every id; the completion spreads a
// neighbour's group across plain edges.
TEST(OpenFoamExport, FaceGroupCompletion) {
    ScratchDir dir;
    KvHexDominantMesh m;
    const std::vector<KvMeshNodeHandle> n = AddNodes(m, UnitCubeCorners());
    const KvMeshElem3dHandle hex = m.AddElem3d(KVMESH_HEX, n.data());
    m.CreateFaceGroup(7);
    GroupHexFaces(m, hex, {7, -1, -1, -1, -1, -1});
    // The top face alone behind const edges.
    const KvMeshElem2d* top = m.GetElem2d(m.GetElem3d(hex)->face[1]);
    for (int k = 0; k < 4; ++k) m.SetEdgeConstEdgeId(top->edge[k], 0);
    const std::string out = Save(m, nullptr, dir / "c");
    EXPECT_NE(out.find("orphan=1\n"), std::string::npos) << out;
    const PolyMesh p = ReadPolyMesh(dir / "c");
    EXPECT_NE(p.boundary.text.find("    a00000000_\n    {\n        type            wall;\n        nFaces          5;\n"),
              std::string::npos)
        << p.boundary.text;
    EXPECT_NE(p.boundary.text.find("    aZoner_Orphan_00000008\n    {\n        type            wall;\n        nFaces          1;\n"),
              std::string::npos)
        << p.boundary.text;

    KvHexDominantMesh bare;
    AddHexBlock(bare, 1);
    Save(bare, nullptr, dir / "b");
    EXPECT_NE(ReadPolyMesh(dir / "b").boundary.text.find("aZoner_Orphan_00000001\n"), std::string::npos);
}

// A directory that cannot hold the files: nothing is left and the save fails.
TEST(OpenFoamExport, FailedSaveLeavesNoFiles) {
    ScratchDir dir;
    KvHexDominantMesh m;
    AddHexBlock(m, 1);
    std::filesystem::create_directories(dir / "d/cellZones");  // the last file cannot be opened
    int result = 1;
    CapturedOutput([&] { result = m.SaveOpenFOAM((dir / "d").c_str(), nullptr, 1); });
    EXPECT_EQ(result, 0);
    for (const auto& e : std::filesystem::directory_iterator(dir / "d")) EXPECT_EQ(e.path().filename(), "cellZones");
    CapturedOutput([&] { result = m.SaveOpenFOAM((dir / "missing").c_str(), nullptr, 1); });
    EXPECT_EQ(result, 0);
}

// checkMesh finds each small mesh sound: conforming hexahedra, a hexahedron
// met by tetrahedra (its quad written as the two triangles they meet), a
// pyramid between a hexahedron and a tetrahedron, and the elements held in
// the store.
TEST(OpenFoamExport, CheckMeshPassesSmallMeshes) {
    KV_REQUIRE_CHECKMESH();
    struct Case {
        const char* what;
        std::function<void(KvHexDominantMesh&, KvBulkElem3dStore&)> build;
        bool useStore;
    };
    const Case cases[] = {
        {"one hex", [](KvHexDominantMesh& m, KvBulkElem3dStore&) { AddHexBlock(m, 1); }, false},
        {"eight hexes", [](KvHexDominantMesh& m, KvBulkElem3dStore&) { AddHexBlock(m, 2); }, false},
        {"hex beside tets", [](KvHexDominantMesh& m, KvBulkElem3dStore&) { AddHexUnderTets(m, nullptr, 0); }, false},
        {"hex beside stored tets", [](KvHexDominantMesh& m, KvBulkElem3dStore& b) { AddHexUnderTets(m, &b, 1); }, true},
        {"hex and tets all stored",
         [](KvHexDominantMesh& m, KvBulkElem3dStore& b) {
             const HexUnderTets f = AddHexUnderTets(m, &b, 0);
             EXPECT_TRUE(b.MoveElem3dToBulk(m, f.hex));
         },
         true},
        {"pyramid between hex and tet",
         [](KvHexDominantMesh& m, KvBulkElem3dStore&) {
             const std::vector<KvMeshNodeHandle> n = AddNodes(m, UnitCubeCorners());
             m.AddElem3d(KVMESH_HEX, n.data());
             const auto extra = AddNodes(m, {{0.5, 0.5, 1.5}, {0.5, -0.5, 1.5}});
             const KvMeshNodeHandle* q = n.data() + 4;
             const KvMeshNodeHandle pyramid[5] = {q[0], q[1], q[2], q[3], extra[0]};
             EXPECT_FALSE(m.AddElem3d(KVMESH_PYRAMID, pyramid).IsNull());
             AddPositiveTet(m, q[0], q[3], extra[0], extra[1]);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        KvHexDominantMesh m;
        KvBulkElem3dStore bulk;
        c.build(m, bulk);
        int result = 0;
        Save(m, c.useStore ? &bulk : nullptr, dir / "c", &result);
        ASSERT_EQ(result, 1);
        const std::string verdict = CheckMesh(dir / "c");
        EXPECT_NE(verdict.find("\nMesh OK.\n"), std::string::npos) << verdict;
    }
}

// A quadrilateral the finder reports twice, the second time on its other
// diagonal: the split follows the first record, whether the exporter lists
// the quadrilaterals by key (dense keys) or hashes them (spread keys).
TEST(OpenFoamExport, RepeatedQuadSplitsOnItsFirstDiagonal) {
    for (int spread : {0, 1}) {
        SCOPED_TRACE(spread ? "spread" : "dense");
        KvHexDominantMesh m;
        for (int i = 0; spread && i < 70000; ++i) m.AddNode(KvVec3(-1, -1, -1 - i));
        const HexUnderTets f = AddHexUnderTets(m, nullptr, 0);
        KvMeshNonConformalQuadFinder finder;
        finder.Make(m, nullptr, 1);
        ASSERT_EQ(finder.GetNumNonConformalQuad(), 1);
        const KvMeshNonConformalQuadFinder::Found first = finder.result[0];
        KvMeshNonConformalQuadFinder::Found turned;
        for (int k = 0; k < 4; ++k) {
            turned.node[k] = first.node[(k + 1) % 4];
            turned.key[k] = first.key[(k + 1) % 4];
        }
        finder.result.Append(turned);
        KvPolyhedralMeshExporter exporter;
        exporter.MakeNonConformalQuadTable(finder, m);
        EXPECT_EQ(exporter.quadStart.empty(), spread == 1);
        KvMeshNodeHandle tri[2][3];
        ASSERT_TRUE(exporter.SplitNonConformalQuad(tri, f.quad, m));
        const std::set<uint32_t> diagonal = {tri[0][0].Get(), tri[0][2].Get()};
        EXPECT_EQ(diagonal, (std::set<uint32_t>{first.node[0].Get(), first.node[2].Get()}));
        if (!spread) {
            EXPECT_EQ(exporter.listedQuad.size(), 1U);
        }
    }
}

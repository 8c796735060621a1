/*
 * Tests the Fluent mesh writer of KvHexDominantMesh. Most tests build a small block, save it and
 * read the file back with a line parser that shares no code with the writer, then check the
 * counts, zones, face orientation and the Cortex lists of surfaces. Exact text is compared where
 * number form or layout matters. Cells are matched to elements by order: cell 1 is the first
 * element the mesh iterates. The last test gives the files to OpenFOAM's converter and compares
 * cells, volume and patches.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "meshio/mesh_file.h"
#include "tests/support/foam_case.h"
#include "tests/meshio/meshio_fixtures.h"
#include "tests/meshio/writer_fixtures.h"
#include "tests/support/scratch_dir.h"

namespace {

using kvtest::TempPath;

// What a Fluent file says, read back without the writer's help.
struct FluentFile {
    // One face line: c0 is the cell that the right-hand normal points into, c1 the cell behind it,
    // or 0 on the boundary. Both are 1-based, like the nodes.
    struct Face {
        int zone;
        std::vector<long> node;  // 1-based
        long c0, c1;
    };
    // A face zone and the 1-based, inclusive range of faces that it covers.
    struct Zone {
        int id, type;
        long first, last;
    };
    std::vector<std::array<double, 3>> node;
    std::vector<int> cellType;
    std::vector<Zone> zones;
    std::vector<Face> faces;
    std::string cortex;
};

// Goes through the file line by line, with section saying how a bare data line is to be read. It
// depends on the writer's layout, one face or node to a line, and is no general parser for the
// format.
FluentFile ReadFluent(const std::string& path) {
    FluentFile f;
    std::istringstream in(kvtest::ReadFile(path));
    std::string line;
    enum { kNone, kCells, kFaces, kNodes } section = kNone;
    while (std::getline(in, line)) {
        // Cortex lines are taken out first, so they cannot be mistaken for the data of an open
        // section.
        if (line.rfind("(38 ", 0) == 0 || line.rfind("(surfaces", 0) == 0 || line.rfind("(cx-", 0) == 0) {
            f.cortex += line + "\n";
            continue;
        }
        // Zone 0 headers such as "(12 (0 1 30 0))" only declare totals, so just the headers of
        // real zones open a section.
        if (line.rfind("(12 (1 ", 0) == 0) {
            section = kCells;
        } else if (line.rfind("(13 (", 0) == 0 && line.rfind("(13 (0 ", 0) != 0) {
            FluentFile::Zone z;
            // Skips the five characters of "(13 (" and reads the rest in hexadecimal: "11" gives
            // zone 17 and a type of "e" gives 14.
            std::istringstream w(line.substr(5));
            w >> std::hex >> z.id >> z.first >> z.last >> z.type;
            f.zones.push_back(z);
            section = kFaces;
        } else if (line.rfind("(10 (1 ", 0) == 0) {
            section = kNodes;
        } else if (line == "(" || line.empty()) {
        } else if (line.rfind("))", 0) == 0) {
            section = kNone;
        } else if (section == kCells) {
            std::istringstream w(line);
            // The closing brackets may follow the last code directly; atoi turns "4))" into 4. The
            // section then stays open until the next header replaces it.
            for (std::string code; w >> code;) f.cellType.push_back(std::atoi(code.c_str()));
        } else if (section == kFaces) {
            std::istringstream w(line);
            int n = 0;
            w >> n;
            FluentFile::Face face{f.zones.back().id, std::vector<long>(static_cast<size_t>(n)), 0, 0};
            // The node and cell numbers are hexadecimal. The count before them is read as decimal,
            // which makes no difference for 3 or 4.
            for (long& v : face.node) w >> std::hex >> v;
            w >> std::hex >> face.c0 >> face.c1;
            f.faces.push_back(face);
        } else if (section == kNodes) {
            std::istringstream w(line);
            std::array<double, 3> p{};
            w >> p[0] >> p[1] >> p[2];
            f.node.push_back(p);
        }
    }
    return f;
}

std::array<double, 3> Sub(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// Per cell of the file, the centre of its element (cells number the
// elements in mesh order).
std::vector<std::array<double, 3>> CellCentres(const KvHexDominantMesh& m) {
    std::vector<std::array<double, 3>> c;
    for (KvMeshElem3dHandle h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h)) {
        const KvVec3 p = m.GetElem3dCenter(h);
        c.push_back({p.x, p.y, p.z});
    }
    return c;
}

// Every face's right-hand normal points into its c0 cell and out of its c1
// cell, c0 is never 0, and every cell is bounded by its faces.
void ExpectFacesPointIntoC0(const FluentFile& f, const KvHexDominantMesh& m) {
    const auto centre = CellCentres(m);
    for (const FluentFile::Face& face : f.faces) {
        // These are ASSERTs because c0 is used as an index below; they end this helper but not the
        // test that called it.
        ASSERT_GE(face.c0, 1);
        ASSERT_LE(face.c0, static_cast<long>(centre.size()));
        const auto& p0 = f.node[static_cast<size_t>(face.node[0] - 1)];
        std::array<double, 3> normal{0, 0, 0}, mid{0, 0, 0};
        const size_t n = face.node.size();
        // Sums the cross products of a fan of triangles around the first node, which gives the
        // normal at twice the face's area and works for triangles and quadrilaterals alike. For
        // (0,0,0), (1,0,0), (0,1,0) only k = 1 counts and gives (0,0,1), so c0 must lie on the
        // side of positive z. The terms with p0 itself are zero.
        for (size_t k = 0; k < n; ++k) {
            const auto a = Sub(f.node[static_cast<size_t>(face.node[k] - 1)], p0);
            const auto b = Sub(f.node[static_cast<size_t>(face.node[(k + 1) % n] - 1)], p0);
            normal = {normal[0] + a[1] * b[2] - a[2] * b[1], normal[1] + a[2] * b[0] - a[0] * b[2],
                      normal[2] + a[0] * b[1] - a[1] * b[0]};
            for (int d = 0; d < 3; ++d) mid[d] += f.node[static_cast<size_t>(face.node[k] - 1)][d] / n;
        }
        // Positive if the cell's centre lies on the side the normal points to, negative if it lies
        // behind the face.
        auto side = [&](long cell) {
            const auto d = Sub(centre[static_cast<size_t>(cell - 1)], mid);
            return normal[0] * d[0] + normal[1] * d[1] + normal[2] * d[2];
        };
        EXPECT_GT(side(face.c0), 0.0);
        if (face.c1 != 0) {
            EXPECT_LT(side(face.c1), 0.0);
        }
    }
}

// Saves the mesh, fails if the writer printed a "Left or Right" message, and returns the raw text
// for the exact comparisons.
std::string Save(KvHexDominantMesh& m, const TempPath& file) {
    std::string out = kvtest::CapturedOutput([&] { EXPECT_EQ(m.SaveFluent(file.c_str()), KVOK); });
    EXPECT_EQ(out.find("Left or Right"), std::string::npos) << out;
    return kvtest::ReadFile(file.str());
}

// On a block from 0 to 2 (1 in y and z for the pyramid fixture): three
// groups on sides and a fan on the inner plane x = 1.
const std::vector<kvtest::PlaneGroup> kFourGroups = {
    {0, 0.0, 3, "wall"}, {0, 2.0, 10, "velocity-inlet"}, {0, 1.0, 14, "fan"}, {1, 0.0, 24, "interface"}};

// A named mesh builder, so that one test can run over several kinds of mesh and name the failing
// one.
struct FluentFixture {
    const char* name;
    std::function<void(KvHexDominantMesh&)> build;
};

const FluentFixture kFluentFixtures[] = {
    {"tet block", [](KvHexDominantMesh& m) { kvtest::AddTetBlock(m, 2); }},
    {"hex block", [](KvHexDominantMesh& m) { kvtest::AddHexBlock(m, 2); }},
    {"hex, pyramid and tets", [](KvHexDominantMesh& m) { kvtest::AddHexPyramidTets(m); }},
};

}  // namespace

TEST(Fluent, ZoneTypeFollowsTheLabelThenTheFirstFace) {
    struct Case {
        const char* label;
        bool boundaryFace;
        int type;
    };
    // The label is matched in parts and without regard to case, and some words win over others:
    // "Outlet_Wall" and "wall_inlet" are both walls, and "velocity-inlet" gives 10, not the 4 of a
    // plain inlet. A label without a known word leaves the choice to the face: 3 on the boundary,
    // 2 between two cells.
    const Case cases[] = {
        {"wall", true, 3},           {"velocity-inlet", false, 10}, {"Inlet-Main", true, 4},
        {"Outlet_Wall", true, 3},    {"wall_inlet", true, 3},       {"FAN", true, 14},
        {"my-interface-1", true, 24}, {"outflow", true, 36},        {"symm_x", true, 7},
        {"", true, 3},               {"", false, 2},                {"nothing", false, 2},
    };
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 1);
    // One face of each sort is enough; a boundary face has one element in its list, an inner face
    // two.
    KvMeshElem2dHandle boundary, inner;
    for (KvMeshElem2dHandle h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h))
        (m.GetElem2d(h)->elem3dList.GetN() == 1 ? boundary : inner) = h;
    int32_t id = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets a fresh group id, so no label is left over from the case before.
        m.CreateFaceGroup(id)->payload.SetName(c.label);
        EXPECT_EQ(m.GetFluentZoneType(id, c.boundaryFace ? boundary : inner), c.type);
        ++id;
    }
    // Id -1 gives the interior type even with a boundary face, unlike the unknown id 999 below.
    EXPECT_EQ(m.GetFluentZoneType(-1, boundary), 2);
    // A group without a record: the first face decides.
    EXPECT_EQ(m.GetFluentZoneType(999, boundary), 3);
}

TEST(Fluent, SectionsCountsAndNumberForms) {
    // The block has 2 x 2 x 2 cubes of six tetrahedra, hence 48 cells and 3 x 3 x 3 = 27 nodes.
    // Its surface has 6 x 4 x 2 = 48 triangles, so there are (48 x 4 + 48) / 2 = 120 faces.
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 2);
    kvtest::AddPlaneGroups(m, kFourGroups);
    TempPath file(".msh");
    const std::string text = Save(m, file);
    const FluentFile f = ReadFluent(file.str());

    // 48 cells, 120 faces and 27 nodes, in hexadecimal.
    EXPECT_EQ(text.rfind("(0 \"Cortex variables:\")\n(38 ((\n(surfaces/groups (", 0), 0u);
    EXPECT_NE(text.find("(0 \"Dimensions:\")\n(2 3)\n\n(0 \"Grid:\")\n(12 (0 1 30 0))\n(13 (0 1 78 0))\n"
                        "(10 (0 1 1b 0 3))\n"),
              std::string::npos)
        << text.substr(0, 2000);
    EXPECT_NE(text.find("(12 (1 1 30 1 0)\n(\n2 2 2"), std::string::npos);
    EXPECT_NE(text.find("\n(10 (1 1 1b 1 3)\n(\n0.0000000000000000e+000 0.0000000000000000e+000 0.0000000000000000e+000\n"
                        "1.0000000000000000e+000 0.0000000000000000e+000"),
              std::string::npos);
    EXPECT_EQ(f.cellType, std::vector<int>(48, 2));
    EXPECT_EQ(f.node.size(), 27u);

    // Zone ids and types in hexadecimal: 3 -> 6, 10 -> 0xd, 14 -> 0x11 with
    // type 0xe, 24 -> 0x1b with type 0x18; the ungrouped faces split into
    // the interior zone 2 and a wall zone after the last (0x1c).
    std::map<int, int> typeOf;
    for (const auto& z : f.zones) typeOf[z.id] = z.type;
    // The zone id of a group is its id plus 3, which keeps it clear of the cell zone 1 and the
    // interior zone 2.
    const std::map<int, int> expected = {{2, 2}, {6, 3}, {0xd, 10}, {0x11, 14}, {0x1b, 24}, {0x1c, 3}};
    EXPECT_EQ(typeOf, expected);
    // The fan zone 17 must appear as 11; in decimal the file would name another zone.
    EXPECT_NE(text.find("(13 (11 "), std::string::npos);
    EXPECT_NE(text.find(" e 0) \n"), std::string::npos);
    EXPECT_NE(text.find(" 18 0) \n"), std::string::npos);

    // Zones cover the faces in order without gaps; only the interior zone
    // and the fan on the inner plane have faces between two cells.
    long next = 1;
    for (const auto& z : f.zones) {
        EXPECT_EQ(z.first, next);
        next = z.last + 1;
    }
    EXPECT_EQ(next - 1, static_cast<long>(f.faces.size()));
    // A face has a second cell exactly if it is in the interior zone or in the fan.
    for (const auto& face : f.faces) EXPECT_EQ(face.c1 != 0, face.zone == 2 || face.zone == 0x11) << face.zone;
    ExpectFacesPointIntoC0(f, m);

    // Cortex: names and zone ids of the four groups, surface ids counted
    // down from 4200 by the largest group id.
    EXPECT_NE(f.cortex.find("(surfaces/groups ((interface (24)) (fan (14)) (velocity-inlet (10)) (wall (3))))"),
              std::string::npos)
        << f.cortex;
    // The largest group id, 24, gets surface 4200 and the others lie below it by the difference of
    // the ids: 14 gives 4200 - 10 = 4190 and 3 gives 4200 - 21 = 4179.
    EXPECT_NE(f.cortex.find("(cx-virtual-id-list (4179 4186 4190 4200))"), std::string::npos);
    EXPECT_NE(f.cortex.find("(cx-surface-id-map ((24 4200) (14 4190) (10 4186) (3 4179)))"), std::string::npos);
    EXPECT_NE(f.cortex.find("(4200 () (zone-surface 4200 27) #f)"), std::string::npos);
    // Zone 27 is group 24 again, this time in decimal. The plane y = 0 of the block has 8
    // triangles on 9 nodes, the last two numbers of facet-info.
    EXPECT_NE(f.cortex.find("(24 ((zid 27) (type zone-surf) (name interface) (status active) (facet-info (0 0 8 9))))"),
              std::string::npos);
    // Every zone named with its kind.
    for (const char* zone : {"(45 (1 fluid fluid)())", "(45 (2 interior interior)())", "(45 (6 wall wall)())",
                             "(45 (13 velocity-inlet velocity-inlet)())", "(45 (17 fan fan)())",
                             "(45 (27 interface interface)())", "(45 (28 wall default-wall)())"})
        EXPECT_NE(text.find(zone), std::string::npos) << zone;
}

// A row of n unit hexahedra along x.
void AddHexRow(KvHexDominantMesh& m, int n) {
    // Four nodes for each of the n + 1 cross sections, going round the unit square; neighbouring
    // hexahedra share a section, so the faces between them are inner faces.
    std::vector<KvMeshNodeHandle> node;
    for (int i = 0; i <= n; ++i)
        for (int c = 0; c < 4; ++c) node.push_back(m.AddNode(KvVec3(i, c == 1 || c == 2, c >= 2)));
    auto at = [&](int i, int c) { return node[static_cast<size_t>(4 * i + c)]; };
    for (int i = 0; i < n; ++i)
        kvtest::AddPositive(m, KVMESH_HEX, {at(i, 0), at(i, 1), at(i, 2), at(i, 3), at(i + 1, 0), at(i + 1, 1),
                                            at(i + 1, 2), at(i + 1, 3)});
}

TEST(Fluent, CellTypeLinesHold32Codes) {
    struct Case {
        int nHex;
        std::vector<std::string> lines;
    };
    const std::string row32 = [] {
        std::string s = "4";
        for (int i = 1; i < 32; ++i) s += " 4";
        return s;
    }();
    // 33 cells spill one code onto a second line, 32 fill the line exactly and push the closing
    // brackets onto a line of their own, and 2 close on the line they started.
    const Case cases[] = {{33, {row32, "4))"}}, {32, {row32, "))"}}, {2, {"4 4))"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nHex);
        KvHexDominantMesh m;
        AddHexRow(m, c.nHex);
        TempPath file(".msh");
        const std::string text = Save(m, file);
        const size_t at = text.find("(12 (1 ");
        ASSERT_NE(at, std::string::npos);
        // Starts behind the opening bracket of the cell section, at the first line of codes.
        std::istringstream s(text.substr(text.find("(\n", at) + 2));
        std::vector<std::string> lines;
        for (std::string line; lines.size() < c.lines.size() && std::getline(s, line);) lines.push_back(line);
        EXPECT_EQ(lines, c.lines);
        // Every face of a hexahedral mesh is a quadrilateral.
        const FluentFile f = ReadFluent(file.str());
        EXPECT_EQ(f.cellType, std::vector<int>(static_cast<size_t>(c.nHex), 4));
        for (const auto& face : f.faces) EXPECT_EQ(face.node.size(), 4u);
        ExpectFacesPointIntoC0(f, m);
    }
}

TEST(Fluent, WithoutFaceGroupsOneInteriorAndOneWallZone) {
    KvHexDominantMesh m;
    kvtest::AddHexPyramidTets(m);
    TempPath file(".msh");
    const std::string text = Save(m, file);
    const FluentFile f = ReadFluent(file.str());
    ASSERT_EQ(f.zones.size(), 2u);
    EXPECT_EQ(f.zones[0].id, 2);
    EXPECT_EQ(f.zones[0].type, 2);
    EXPECT_EQ(f.zones[1].id, 3);
    EXPECT_EQ(f.zones[1].type, 3);
    for (const auto& face : f.faces) EXPECT_EQ(face.c1 != 0, face.zone == 2);
    // The codes follow the order of the elements: one hexahedron (4), one pyramid (5) and ten
    // tetrahedra (2).
    EXPECT_EQ(f.cellType, (std::vector<int>{4, 5, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}));
    ExpectFacesPointIntoC0(f, m);
    // With no groups the surface list still has its 128 places, each of them #f.
    std::string noSurfaces = "(cx-surface-list #(";
    for (int i = 0; i < 128; ++i) noSurfaces += " #f";
    EXPECT_NE(text.find("(surfaces/groups ())\n(cx-virtual-id-list ())\n"), std::string::npos);
    EXPECT_NE(text.find(noSurfaces + "))\n)))\n"), std::string::npos);
}

TEST(Fluent, LabelsAndEmptyLabelsInTheCortexList) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 1);
    // Blanks and round brackets become underscores and double quotes become single ones, because
    // they would break up the list that holds the name. The empty label is replaced by one made
    // from the group id, 7 giving Face0007.
    kvtest::AddPlaneGroups(m, {{2, 0.0, 7, ""}, {2, 1.0, 8, "top (x\"y\")"}});
    TempPath file(".msh");
    Save(m, file);
    const FluentFile f = ReadFluent(file.str());
    EXPECT_NE(f.cortex.find("(surfaces/groups ((top__x'y'_ (8)) (Face0007 (7))))"), std::string::npos) << f.cortex;
}

TEST(Fluent, NothingToWriteOrNowhereToWriteIt) {
    KvHexDominantMesh empty;
    TempPath file(".msh");
    // An empty mesh is refused before a file appears. The second mesh below is writable, so there
    // the path alone causes the error.
    EXPECT_EQ(empty.SaveFluent(file.c_str()), KVERR);
    EXPECT_FALSE(kvtest::FileExists(file.str()));

    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 1);
    EXPECT_EQ(m.SaveFluent("/nonexistent/x.msh"), KVERR);
}

// A face that no element uses has no cell to name; it is left out and the
// counts say so.
TEST(Fluent, FacesWithoutElementsAreLeftOut) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 1);
    // The loose triangle has nodes of its own, away from the block. If it were written, the count
    // would be 19, or 13 in hexadecimal.
    const auto extra = kvtest::AddNodes(m, {{5, 5, 5}, {6, 5, 5}, {5, 6, 5}});
    ASSERT_FALSE(m.AddElem2d(KVMESH_TRI, extra.data()).IsNull());
    TempPath file(".msh");
    const std::string text = Save(m, file);
    // 12 boundary and 6 inner faces of the six tetrahedra: 0x12.
    EXPECT_NE(text.find("(13 (0 1 12 0))"), std::string::npos);
    EXPECT_EQ(ReadFluent(file.str()).faces.size(), 18u);
}

// The files as the converter of Debian's openfoam package reads them: every
// fixture converts, checkMesh finds it sound, and the patches carry the
// face groups' names and kinds. That converter makes every fan zone a
// cyclic patch of its own, which checkMesh cannot read without a partner:
// the file with the fan is only converted, its zones listed with their kinds.
TEST(Fluent, OpenFoamConvertsAndChecksTheFixtures) {
    KV_REQUIRE_TOOL(kvtest::HaveOpenFoam(), "openfoam");
    // One set of face groups with the patches expected from it. If check is false, the patches are
    // not compared, only the converter's printed list of zones.
    struct Variant {
        const char* name;
        std::vector<kvtest::PlaneGroup> groups;
        std::map<std::string, std::string> patches;
        bool check;
    };
    const std::vector<kvtest::PlaneGroup> sides(kFourGroups.begin(), kFourGroups.begin() + 2);
    // Takes the groups at 0, 1 and 3 and so leaves out the fan at index 2, which checkMesh could
    // not handle.
    std::vector<kvtest::PlaneGroup> sidesAndInterface = sides;
    sidesAndInterface.push_back(kFourGroups[3]);
    const Variant variants[] = {
        {"without groups", {}, {{"default-wall", "wall"}}, true},
        {"with groups",
         sidesAndInterface,
         {{"wall", "wall"}, {"velocity-inlet", "patch"}, {"interface", "patch"}, {"default-wall", "wall"}},
         true},
        {"with a fan", kFourGroups, {}, false},
    };
    kvtest::ScratchDir dir;
    // Gives each conversion a case directory of its own, so nothing from an earlier mesh is picked
    // up.
    int run = 0;
    for (const Variant& v : variants)
        for (const FluentFixture& fx : kFluentFixtures) {
            SCOPED_TRACE(std::string(fx.name) + " " + v.name);
            KvHexDominantMesh m;
            fx.build(m);
            kvtest::AddPlaneGroups(m, v.groups);
            kvtest::FoamCase foam(dir / ("case" + std::to_string(run++)));
            const std::string msh = foam.Dir() + "/mesh.msh";
            ASSERT_EQ(m.SaveFluent(msh.c_str()), KVOK);
            std::string out;
            ASSERT_EQ(foam.Run("fluent3DMeshToFoam mesh.msh", &out), 0) << out;
            if (!v.check) {
                for (const char* zone : {"name: wall type: wall", "name: velocity-inlet type: velocity-inlet",
                                         "name: fan type: fan", "name: interface type: interface"})
                    EXPECT_NE(out.find(zone), std::string::npos) << zone << "\n" << out;
                continue;
            }
            const kvtest::FoamCheck check = foam.CheckMesh();
            EXPECT_TRUE(check.ok) << out << check.output;
            // Equal cell count and equal total volume show that the converter neither dropped nor
            // distorted a cell.
            EXPECT_EQ(check.cells, m.GetNumElem3d());
            EXPECT_NEAR(check.volume, kvtest::TotalVolume(m), 1e-9);
            std::map<std::string, std::string> patches;
            for (const kvtest::FoamPatch& p : foam.Patches()) patches[p.name] = p.type;
            // The whole map is compared, so an unexpected extra patch fails as well as a missing
            // one. The interior zone must not appear among the patches.
            EXPECT_EQ(patches, v.patches);
        }
}

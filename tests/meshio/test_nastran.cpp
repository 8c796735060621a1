/*
 * Saves meshes of mixed solids through each Nastran writer and checks the result by loading it
 * back, by reading its cards one by one, and by handing it to outside programs. Most tests loop
 * over one table of writers, so a new writer added there is picked up by those loops, while the
 * property test picks its rows by index. A hand-written deck covers input that the writers need
 * not produce, and unopenable paths cover the error returns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "meshio/mesh_file.h"
#include "meshio/nastran_card.h"
#include "tests/meshio/meshio_fixtures.h"

namespace {

using kvtest::TempPath;

// What a test needs to know about one writer. With pyramidCard false, pyramids are written as
// CHEXA cards with a repeated apex and must still load as pyramids; alternate marks the writer
// whose lines are all 80 characters long.
struct Dialect {
    const char* name;
    std::function<KVRESULT(KvHexDominantMesh&, const char*)> save;
    bool pyramidCard;
    bool alternate;
};

// The order matters: the property test takes entries 0 and 2 by index.
const Dialect kDialects[] = {
    {"first", [](KvHexDominantMesh& m, const char* p) { return m.SaveNastran(p, 0); }, false, false},
    {"first-cpyram", [](KvHexDominantMesh& m, const char* p) { return m.SaveNastran(p, 1); }, true, false},
    {"alternate", [](KvHexDominantMesh& m, const char* p) { return m.SaveNastranAlternateDialect(p); }, false, true},
};

// The null check does not end the test, so an unopenable file yields an empty list here instead of
// a read through a null pointer.
std::vector<KvNastranCard> Cards(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    EXPECT_NE(f, nullptr);
    std::vector<KvNastranCard> cards;
    if (!f) return cards;
    KvMeshLineReader lines(f);
    KvNastranCardReader reader(lines);
    KvNastranCard card;
    while (reader.Next(card)) cards.push_back(card);
    std::fclose(f);
    return cards;
}

// Face groups 7 and 3 on boundary faces, met in that order in face order.
void AddFaceGroups(KvHexDominantMesh& m) {
    auto faces = kvtest::BoundaryFaces(m);
    // The assertion leaves only this helper, not the test that called it; it guards the reads of
    // faces[0] to faces[3] below.
    ASSERT_GE(faces.size(), 4u);
    m.AddFaceGroup(2, faces.data(), 7);
    m.AddFaceGroup(2, faces.data() + 2, 3);
}

}  // namespace

TEST(Nastran, EveryDialectReadsBackTheSameSolids) {
    for (const Dialect& d : kDialects) {
        SCOPED_TRACE(d.name);
        KvHexDominantMesh mesh;
        kvtest::MixedMesh built = kvtest::BuildMixedMesh(mesh);
        AddFaceGroups(mesh);
        TempPath file(".nas");
        ASSERT_EQ(d.save(mesh, file.c_str()), KVOK);

        KvHexDominantMesh back;
        ASSERT_EQ(back.LoadNastran(file.c_str()), KVOK);
        EXPECT_EQ(kvtest::CountByType(back), built.count);
        EXPECT_EQ(back.GetNumNode(), mesh.GetNumNode());
        EXPECT_EQ(kvtest::CountNonPositive(back), 0);
        // This comparison covers the tetrahedra too, whose corner order is not required to
        // survive; the loop below is stricter for the other types.
        EXPECT_EQ(kvtest::SortedSolids(back), kvtest::SortedSolids(mesh));
        // Pyramids, prisms and hexahedra keep their corner order.
        auto a = kvtest::Solids(mesh), b = kvtest::Solids(back);
        // Elements may come back in another order, so both lists are sorted before being compared
        // index by index.
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            if (a[i].first != KVMESH_TET) {
                EXPECT_EQ(a[i], b[i]);
            }

        std::string text = kvtest::ReadFile(file.str());
        // Compares presence with the flag, so a stray CPYRAM fails just as a lacking one does.
        EXPECT_EQ(text.find("CPYRAM") != std::string::npos, d.pyramidCard);
        if (d.alternate) {
            for (const std::string& line : kvtest::Lines(text)) EXPECT_EQ(line.size(), 80u) << line;
        }
    }
}

TEST(Nastran, CoordinatesKeepTheirPrecisionInSixteenColumns) {
    for (const Dialect& d : kDialects) {
        SCOPED_TRACE(d.name);
        KvHexDominantMesh mesh;
        // The values strain a 16-column field in different ways: a three-digit exponent
        // (2.5e-300), large magnitudes with and without a sign, and exact zeros.
        const KvVec3 p[4] = {{1.234567e-7, -1.5e9, 0.0}, {1.0, 2.5e-300, -3.0}, {-0.5, 1e15, 7.25}, {0.0, 0.0, 1.0}};
        KvMeshNodeHandle node[4];
        for (int i = 0; i < 4; ++i) node[i] = mesh.AddNode(p[i]);
        mesh.AddElem3d(KVMESH_TET, node);
        TempPath file(".nas");
        ASSERT_EQ(d.save(mesh, file.c_str()), KVOK);

        // Large-field GRID lines: every 16-column field holds a number by itself.
        for (const std::string& line : kvtest::Lines(kvtest::ReadFile(file.str()))) {
            if (line.rfind("GRID*", 0) != 0) continue;
            ASSERT_GE(line.size(), 72u);
            // Counting from 0, the name takes columns 0-7, the id 8-23 and the coordinate system
            // 24-39, so x starts at 40 and y at 56. The y field ends at 72, hence the length
            // check; z is on the continuation line.
            for (size_t col : {40u, 56u}) {
                double v;
                EXPECT_TRUE(KvNastranParseReal(line.substr(col, 16), v)) << line;
            }
        }
        KvHexDominantMesh back;
        ASSERT_EQ(back.LoadNastran(file.c_str()), KVOK);
        ASSERT_EQ(back.GetNumNode(), 4);
        int i = 0;
        // Nodes are matched to p by position, so this also requires loading to keep the order in
        // which they were added. The count check above keeps i within p.
        for (KvMeshNodeHandle h = back.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = back.FindNextNode(h), ++i) {
            const KvVec3& q = back.GetNodePosition(h);
            const double want[3] = {p[i].x, p[i].y, p[i].z};
            const double got[3] = {q.x, q.y, q.z};
            for (int k = 0; k < 3; ++k) {
                // Zero must come back exactly, as a relative error would divide by it. The
                // relative test is needed for 2.5e-300, which any ordinary absolute tolerance
                // would accept even if it were read as 0.
                if (want[k] == 0.0)
                    EXPECT_EQ(got[k], 0.0);
                else
                    EXPECT_LE(std::fabs(got[k] - want[k]) / std::fabs(want[k]), 1e-9) << i << " " << k;
            }
        }
    }
}

TEST(Nastran, PropertiesAndMaterialsAreAllDefined) {
    // Expected property ids. Entry 0 numbers the face groups first (1, 2) and the solids last (3);
    // the alternate writer gives the solids 1 and the groups 2 and 3. In both, group 7 gets the
    // lower id because it is met first, not because of its number.
    struct Case {
        const Dialect* dialect;
        int solidProperty;
        int groupSeven;
        int groupThree;
    } cases[] = {{&kDialects[0], 3, 1, 2}, {&kDialects[2], 1, 2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialect->name);
        KvHexDominantMesh mesh;
        kvtest::BuildMixedMesh(mesh);
        AddFaceGroups(mesh);
        TempPath file(".nas");
        ASSERT_EQ(c.dialect->save(mesh, file.c_str()), KVOK);
        std::map<int, std::string> property;  // id -> card
        std::set<int> material, shellPid, solidPid;
        for (const KvNastranCard& card : Cards(file.str())) {
            int32_t id = 0, mid = 0;
            // Field numbers count the card name as field 1, so field 2 is the property id and
            // field 3 its material.
            if (card.name == "PSHELL" || card.name == "PSOLID") {
                ASSERT_TRUE(KvNastranParseInt(card.Field(2), id));
                ASSERT_TRUE(KvNastranParseInt(card.Field(3), mid));
                // Shell and solid properties share one id space, so a PSHELL and a PSOLID with the
                // same id would clash.
                EXPECT_EQ(property.count(id), 0u);
                property[id] = card.name;
                EXPECT_EQ(mid, id);
            } else if (card.name == "MAT1") {
                ASSERT_TRUE(KvNastranParseInt(card.Field(2), id));
                material.insert(id);
                double nu;
                ASSERT_TRUE(KvNastranParseReal(card.Field(5), nu));
                // An isotropic elastic material is stable only with a Poisson ratio between -1 and
                // 0.5, both ends excluded.
                EXPECT_GT(nu, -1.0);
                EXPECT_LT(nu, 0.5);
            } else if (card.name == "CQUAD4" || card.name == "CTRIA3") {
                ASSERT_TRUE(KvNastranParseInt(card.Field(3), id));
                shellPid.insert(id);
            } else if (card.name == "CTETRA" || card.name == "CHEXA" || card.name == "CPENTA") {
                ASSERT_TRUE(KvNastranParseInt(card.Field(3), id));
                solidPid.insert(id);
            } else if (card.name == "GRID") {
                // Blank coordinate system fields mean the basic system, so the coordinates are
                // taken as written.
                EXPECT_EQ(card.Field(3), "");  // CP
                EXPECT_EQ(card.Field(7), "");  // CD
            }
        }
        EXPECT_EQ(solidPid, std::set<int>{c.solidProperty});
        // Indexing the map with an undefined id gives an empty name, so a lacking definition fails
        // the comparison here.
        EXPECT_EQ(property[c.solidProperty], "PSOLID");
        EXPECT_EQ(shellPid, (std::set<int>{c.groupSeven, c.groupThree}));
        for (int pid : shellPid) EXPECT_EQ(property[pid], "PSHELL") << pid;
        for (const auto& [pid, name] : property) EXPECT_EQ(material.count(pid), 1u) << pid;
    }
}

// A fixed-column card line: the name in field 1, then fields of 8 (or 16
// for large-field cards) columns, right-justified.
std::string Fixed(const std::string& name, const std::vector<std::string>& fields, int width = 8) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%-8s", name.c_str());
    std::string line = buf;
    for (const std::string& f : fields) {
        // The width pads but never cuts: a field text longer than width would push the later
        // columns out of place. With width 8, "1" becomes seven blanks and a 1.
        std::snprintf(buf, sizeof buf, "%*s", width, f.c_str());
        line += buf;
    }
    return line + "\n";
}

TEST(Nastran, ReaderTakesEveryFieldFormAndSkipsWhatItCannotUse) {
    TempPath file(".nas");
    // Grids 1 to 4 form a unit square at z = 0, with 6 below it and 7 and 8 above. "1.0-0" is 1.0
    // with exponent -0. The CHEXA repeats grid 6 for its four top corners, so it collapses to a
    // pyramid; its base runs 4 3 2 1 because the apex lies below.
    const std::string text =
        "$ hand-written deck\n"
        "CEND\n"
        "BEGIN BULK\n" +
        Fixed("GRID", {"1", "0", "0.", "0.", "0."}) + "GRID,2,,1.,0.,0.\n" +
        Fixed("GRID*", {"3", "", "1.0-0", "1.0+0"}, 16) + Fixed("*", {"0.0"}, 16) +
        Fixed("GRID", {"4", "", "0.", "1.+0", "0."}) + Fixed("GRID", {"4", "", "0.", "1.", "0."}) +
        Fixed("GRID", {"5", "", "0.", "nan", "0."}) + Fixed("GRID", {"6", "", "0.", "0.", "-1."}) +
        Fixed("GRID", {"7", "", "0.", "0.", "1."}) + Fixed("GRID", {"8", "", ".5", ".5", "1."}) +
        Fixed("CTETRA", {"1", "1", "1", "2", "3", "7"}) + Fixed("CTETRA", {"2", "1", "1", "2", "3", "99"}) +
        Fixed("CTETRA", {"3", "1", "1", "2", "3", "5"}) + Fixed("CPYRAM", {"4", "1", "1", "2", "3", "4", "8"}) +
        Fixed("CHEXA", {"5", "1", "4", "3", "2", "1", "6", "6"}) + Fixed("+", {"6", "6"}) +
        Fixed("CBAR", {"9", "1", "1", "2"}) + "ENDDATA\n";
    kvtest::WriteFile(file.str(), text);
    KvHexDominantMesh mesh;
    // The loader reports what it skips on standard output, so capturing has to start before the
    // load.
    testing::internal::CaptureStdout();
    ASSERT_EQ(mesh.LoadNastran(file.c_str()), KVOK);
    const std::string out = testing::internal::GetCapturedStdout();
    // The second GRID 4 (the same point again) is dropped, and GRID 5 (not
    // finite) refused.
    EXPECT_EQ(mesh.GetNumNode(), 7);
    auto count = kvtest::CountByType(mesh);
    EXPECT_EQ(count[KVMESH_TET], 1);      // 2 names grid 99, 3 the refused grid 5
    EXPECT_EQ(count[KVMESH_PYRAMID], 2);  // the CPYRAM and the degenerate CHEXA
    EXPECT_EQ(kvtest::CountNonPositive(mesh), 0) << out;
    // Unknown cards are reported but do not stop the load, not even CEND ahead of the bulk data.
    EXPECT_NE(out.find("Unknown : CEND"), std::string::npos);
    EXPECT_NE(out.find("Unknown : CBAR"), std::string::npos);
    EXPECT_NE(out.find("given twice"), std::string::npos);
    EXPECT_NE(out.find("unreadable coordinate"), std::string::npos);
}

TEST(Nastran, FilesThatCannotBeOpened) {
    KvHexDominantMesh mesh;
    kvtest::BuildMixedMesh(mesh);
    // The saves come first, while the mesh still has content, because the failing load empties it.
    EXPECT_EQ(mesh.SaveNastran("/nonexistent-dir/x.nas", 0), KVERR);
    EXPECT_EQ(mesh.SaveNastranAlternateDialect("/nonexistent-dir/x.nas"), KVERR);
    EXPECT_EQ(mesh.LoadNastran("/nonexistent-dir/x.nas"), KVERR);
    EXPECT_EQ(mesh.GetNumNode(), 0);  // emptied before the open
}

TEST(Nastran, PythonMeshioReadsTheSameCells) {
    KV_REQUIRE_TOOL(kvtest::HavePythonMeshio(), "python3-meshio");
    for (const Dialect& d : kDialects) {
        SCOPED_TRACE(d.name);
        KvHexDominantMesh mesh;
        kvtest::MixedMesh built = kvtest::BuildMixedMesh(mesh);
        TempPath file(".nas");
        ASSERT_EQ(d.save(mesh, file.c_str()), KVOK);
        std::string error;
        auto count = kvtest::MeshioCellCounts(file.str(), &error);
        EXPECT_EQ(count["tetra"], built.count[KVMESH_TET]) << error;
        EXPECT_EQ(count["wedge"], built.count[KVMESH_PRISM]) << error;
        // Without CPYRAM cards an outside reader sees each pyramid as a hexahedron, so the
        // pyramids move to this count.
        EXPECT_EQ(count["hexahedron"], built.count[KVMESH_HEX] + (d.pyramidCard ? 0 : built.count[KVMESH_PYRAMID]))
            << error;
        EXPECT_EQ(count["pyramid"], d.pyramidCard ? built.count[KVMESH_PYRAMID] : 0) << error;
        EXPECT_EQ(count["points"], mesh.GetNumNode()) << error;
        // With CPYRAM cards every element is a proper solid: the independent
        // check confirms positive volumes and a closed, conforming mesh.
        if (d.pyramidCard) {
            std::string log;
            EXPECT_EQ(kvtest::RunCommand(kvtest::MeshCheckCommand() + " " + file.str(), &log),
                      0)
                << log;
        }
    }
}

TEST(Nastran, GmshOpensTheFile) {
    KV_REQUIRE_TOOL(kvtest::HaveProgram("gmsh"), "gmsh");
    for (const Dialect& d : kDialects) {
        SCOPED_TRACE(d.name);
        KvHexDominantMesh mesh;
        kvtest::BuildMixedMesh(mesh);
        TempPath file(".bdf");
        TempPath out(".msh");
        ASSERT_EQ(d.save(mesh, file.c_str()), KVOK);
        std::string log;
        int rc = kvtest::RunCommand("/usr/bin/gmsh -0 -format msh2 -o " + out.str() + " " + file.str(), &log);
        EXPECT_EQ(rc, 0) << log;
        // The exit code alone is not relied on; the log must also be free of error messages.
        EXPECT_EQ(log.find("Error"), std::string::npos) << log;
        // Every solid arrives as an element of the gmsh file.
        std::string msh = kvtest::ReadFile(out.str());
        size_t at = msh.find("$Elements\n");
        ASSERT_NE(at, std::string::npos) << log;
        // "$Elements\n" is 10 characters long, so the element total starts right after it. No face
        // groups are added in this test, as shell elements would raise that total above the number
        // of solids.
        EXPECT_EQ(std::atoi(msh.c_str() + at + 10), mesh.GetNumElem3d()) << log;
    }
}

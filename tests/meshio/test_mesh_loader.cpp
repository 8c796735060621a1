/*
 * Checks the mesh file readers, through LoadGeneral, which chooses a reader by the file's
 * extension, and through direct calls for .msh and .fgrid. The tests write a small text to a
 * temporary file, load it into a new mesh and compare element counts, node order and face groups,
 * or expect an error. What the readers print is captured and is part of the checks, since the
 * first message shows which reader ran. The same tetrahedron is written in several formats, so
 * that the results can be compared across them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/meshio/meshio_fixtures.h"

namespace {

using kvtest::TempPath;

// A directory in /tmp with the files a test puts there, removed afterwards.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/kv_meshio_dir_XXXXXX";
        // mkdtemp fills in the name inside the array and returns a pointer to it; the string takes
        // a copy before the array goes out of scope.
        path_ = mkdtemp(name);
    }
    ~TempDir() {
        // Backwards, because a directory can be removed only when it is empty, and Add records a
        // directory before the file inside it.
        for (auto it = files_.rbegin(); it != files_.rend(); ++it) std::remove(it->c_str());
        std::remove(path_.c_str());
    }
    // Creates at most one folder level, cut at the first slash: for "run.1/mesh" the folder
    // "run.1" is made and recorded, then the file. Returns the full path for the loader.
    std::string Add(const std::string& name, const std::string& text) {
        std::string full = path_ + "/" + name;
        const size_t slash = name.find('/');
        if (slash != std::string::npos) {
            std::string dir = path_ + "/" + name.substr(0, slash);
            mkdir(dir.c_str(), 0700);
            files_.push_back(dir);
        }
        kvtest::WriteFile(full, text);
        files_.push_back(full);
        return full;
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// Runs f and returns what it printed. GoogleTest allows one stdout capture at a time, so f must
// not start another. A failing ASSERT inside a lambda leaves just that lambda, so the capture is
// still ended here.
std::string Captured(const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// Node numbers on the T line count the V lines from 0.
const char* kTetMs3 = "V 0 0 0\nV 1 0 0\nV 0 1 0\nV 0 0 1\nT 0 1 2 3\n";

// The surface of a tetrahedron with two faces in face group 4.
const char* kTetSurface =
    "Surf\nV 0 0 0\nV 1 0 0\nV 0 1 0\nV 0 0 1\n"
    "F\nV 0 2 1\nE\nF\nV 0 1 3\nE\nF\nV 1 2 3\nE\nF\nV 0 3 2\nE\n"
    "GF 4 0 1\nLF 4 \"bottom\"\n";

}  // namespace

// Letter case in the extension does not matter, and only the part after the last dot of the file
// name counts. So "mesh.ms3.bak" is unknown, and the dot in the folder "run.1" does not give
// "mesh" an extension. A .dat file goes to the MS3 reader.
TEST(MeshLoader, ReaderIsChosenByTheExtension) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string text;
        const char* message;  // printed first; null for an unknown type
        int nElem3d;
    } cases[] = {
        {"MESH.MS3", kTetMs3, "Loading .MS3\n", 1},
        {"mesh.Ms3", kTetMs3, "Loading .MS3\n", 1},
        {"mesh.dat", kTetMs3, "Loading .MS3\n", 1},
        {"mesh.msh", "nod 1 0 0 0\nnod 2 1 0 0\nnod 3 0 1 0\nnod 4 0 0 1\nel3 1 4 1 2 3 4\n", "Loading .MSH\n", 1},
        {"mesh.INP", "*NODE\n1,0,0,0\n2,1,0,0\n3,0,1,0\n4,0,0,1\n*ELEMENT, TYPE=C3D4\n1,1,2,3,4\n",
         "Loading Abaqus INP\n", 1},
        {"mesh.nas", "GRID,1,,0.,0.,0.\nGRID,2,,1.,0.,0.\nGRID,3,,0.,1.,0.\nGRID,4,,0.,0.,1.\nCTETRA,1,1,1,2,3,4\n",
         "Loading Nastran\n", 1},
        {"mesh.fgrid", "4 0 1\n0 1 0 0\n0 0 1 0\n0 0 0 1\n1 2 3 4\n", "Loading FGRID\n", 1},
        {"mesh.fdneut", "NODAL COORDINATES\n1 0 0 0\n", "Loading FIDAP FDNEUT\n", 0},
        {"surface.SRM", kTetSurface, "Loading .SRF/.SRM\n", 0},
        {"surface.srf", kTetSurface, "Loading .SRF/.SRM\n", 0},
        {"mesh.ms3.bak", kTetMs3, nullptr, 0},
        {"run.1/mesh", kTetMs3, nullptr, 0},
        {"noextension", kTetMs3, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Add(c.name, c.text);
        KvHexDominantMesh m;
        KVRESULT r = KVERR;
        const std::string out = Captured([&] { r = m.LoadGeneral(path.c_str(), nullptr); });
        if (c.message) {
            EXPECT_EQ(r, KVOK);
            // Searching backwards from position 0 can match only at the start, so the message has
            // to be the first thing printed.
            EXPECT_EQ(out.rfind(c.message, 0), 0u) << out;
            EXPECT_EQ(m.GetNumElem3d(), c.nElem3d);
            EXPECT_STREQ(m.fileName.GetText(), path.c_str());
        } else {
            EXPECT_EQ(r, KVERR);
            EXPECT_EQ(out, "KvHexDominantMesh::LoadGeneral\n  Unknown file type.\n");
            // A refused file must not leave its name in the mesh; the name is set with a
            // successful load.
            EXPECT_EQ(m.fileName.GetLength(), 0);
        }
    }
    KvHexDominantMesh m;
    // A known extension on a missing file passes the choice of reader, so here the chosen reader
    // has to report the error. The .srm call below does the same for the surface reader.
    std::string out = Captured([&] { EXPECT_EQ(m.LoadGeneral("/nonexistent-dir/a.ms3", nullptr), KVERR); });
    EXPECT_EQ(m.fileName.GetLength(), 0);
    out = Captured([&] { EXPECT_EQ(m.LoadGeneral("/nonexistent-dir/a.srm", nullptr), KVERR); });
}

TEST(MeshLoader, SurfaceFilesBringTheirFaceGroups) {
    TempPath file(".srm");
    kvtest::WriteFile(file.str(), kTetSurface);
    KvHexDominantMesh m;
    // Must be gone after the load; if it stayed, the node count would be 5.
    m.AddNode(KvVec3(7, 7, 7));
    Captured([&] { ASSERT_EQ(m.LoadGeneral(file.c_str(), nullptr), KVOK); });
    EXPECT_EQ(m.GetNumNode(), 4);  // emptied first
    EXPECT_EQ(m.GetNumElem2d(), 4);
    KvMeshFaceGroupItem* g = m.FindFaceGroup(4);
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->payload.name.GetText(), "bottom");
    KvArray<KvMeshElem2dHandle> members;
    // Faces 0 and 1 of the four are named on the GF line, so two members are expected.
    Captured([&] { m.GetFaceGroup(members, g); });
    EXPECT_EQ(members.GetN(), 2);
}

// Node numbers are free labels in this format, and the second number of an element line is its
// node count. Faulty elements and nodes are dropped while the load as a whole succeeds.
TEST(MeshLoader, MshElementsTakeTheModelOrder) {
    TempPath file(".msh");
    kvtest::WriteFile(file.str(),
                      "nod 10 0 0 0\nNOD 11 1 0 0\nnod 12 0 1 0\nnod 13 0 0 1\n"
                      "nod 20 0 0 2\nnod 21 1 0 2\nnod 22 0 1 2\n"
                      "EL3 1 4 10 11 12 13\n"
                      "el3 2 7 10 11 12 13 20 21 22\n"
                      "el3 3 6 13 21 22 10 11 12\n"
                      "el3 4 4 10 11 12 99\n"
                      "el3 5 4 10 11\n"
                      "nod 30 1 2\n"
                      "Nod 31 1 2 3\n");
    KvHexDominantMesh m;
    const std::string out = Captured([&] { ASSERT_EQ(m.LoadMsh(file.c_str()), KVOK); });
    EXPECT_NE(out.find("Ignored unknown element type. 7\n"), std::string::npos);
    // The last two lines add no node: one lacks a coordinate, the other spells its keyword in
    // mixed case, while all-lower and all-upper forms are taken.
    EXPECT_EQ(m.GetNumNode(), 7);
    // Two of five remain: the seven-node element has no known type, one names the missing node 99,
    // and one lists two nodes where four are announced.
    ASSERT_EQ(m.GetNumElem3d(), 2);
    auto solids = kvtest::Solids(m);
    // EL3 ... 10 11 12 13: the tetrahedron (11, 10, 12, 13).
    EXPECT_EQ(solids[0].second, (std::vector<std::array<double, 3>>{{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
    EXPECT_EQ(solids[1].first, KVMESH_PRISM);
    // The file lists 13 21 22 10 11 12 as F1 to F6. F3 is therefore node 22 at (0, 1, 2), and F6
    // is node 12 at (0, 1, 0).
    EXPECT_EQ(solids[1].second[0], (std::array<double, 3>{0, 1, 2}));  // F3 first
    EXPECT_EQ(solids[1].second[3], (std::array<double, 3>{0, 1, 0}));  // F6
    EXPECT_EQ(m.LoadMsh("/nonexistent-dir/a.msh"), KVERR);
}

TEST(MeshLoader, FgridBlocksSpanLinesAndBuildGroups) {
    const std::string tail =
        "1 2 3\n1 2 4\n1 3 4\n"  // triangles
        "3 1 3\n"                // boundary ids
        "1 2 3 4\n";             // one tetrahedron
    // The header gives 4 nodes, 3 triangles and 1 tetrahedron. Coordinates come as all x, then all
    // y, then all z, so node 2 is the second number of each block: (1, 0, 0).
    const std::string oneLine = "4 3 1\n0 1 0 0\n0 0 1 0\n0 0 0 1\n" + tail;
    // The same numbers over several lines; numbers beyond a block on its last
    // line are not used.
    const std::string spread = "4, 3, 1\n0 1\n0\n0\n0 0 1\n0 7 7\n0\n0\n0\n1\n" + tail;
    std::vector<kvtest::Solid> first;
    for (const std::string& text : {oneLine, spread}) {
        TempPath file(".fgrid");
        kvtest::WriteFile(file.str(), text);
        KvHexDominantMesh m;
        ASSERT_EQ(m.LoadFgrid(file.c_str()), KVOK) << text;
        EXPECT_EQ(m.GetNumNode(), 4);
        auto solids = kvtest::Solids(m);
        ASSERT_EQ(solids.size(), 1u);
        // '1 2 3 4' is the tetrahedron on nodes 0, 1, 3, 2.
        EXPECT_EQ(solids[0].second, (std::vector<std::array<double, 3>>{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}}));
        if (first.empty())
            first = solids;
        else
            EXPECT_EQ(solids, first);
        KvArray<KvMeshElem2dHandle> members;
        ASSERT_NE(m.FindFaceGroup(1), nullptr);
        ASSERT_NE(m.FindFaceGroup(3), nullptr);
        // Started after the fatal checks on purpose: an ASSERT that failed during a capture would
        // leave it open for the next test. The groups follow the boundary ids 3 1 3, one per
        // triangle, which gives one member for id 1 and two for id 3.
        testing::internal::CaptureStdout();
        m.GetFaceGroup(members, m.FindFaceGroup(1));
        EXPECT_EQ(members.GetN(), 1);
        m.GetFaceGroup(members, m.FindFaceGroup(3));
        EXPECT_EQ(members.GetN(), 2);
        testing::internal::GetCapturedStdout();
    }
}

// Unlike the .msh reader, this one gives up at the first fault, since its numbers have meaning
// only by their position. The huge counts announce billions of entries with two numbers behind
// them, and this too must end in an ordinary error. Node numbers start at 1, so both 0 and 5 are
// out of range with four nodes.
TEST(MeshLoader, FgridFaultsEndTheRead) {
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {
        {"empty", ""},
        {"short header", "4 3\n"},
        {"negative count", "-4 0 0\n"},
        {"huge counts", "2000000000 2000000000 2000000000\n0 1\n"},
        {"coordinates cut short", "4 0 0\n0 1 0 0\n0 0 1 0\n"},
        {"node number out of range", "4 1 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n1 2 5\n1\n"},
        {"tetra node zero", "4 0 1\n0 1 0 0\n0 0 1 0\n0 0 0 1\n0 1 2 3\n"},
        {"word that is no number", "4 0 0\n0 1 x 0\n0 0 1 0\n0 0 0 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempPath file(".fgrid");
        kvtest::WriteFile(file.str(), c.text);
        KvHexDominantMesh m;
        testing::internal::CaptureStdout();
        EXPECT_EQ(m.LoadFgrid(file.c_str()), KVERR);
        testing::internal::GetCapturedStdout();
    }
}

namespace {

// One tetrahedron whose node 4 is given twice: at its own place and, as
// `again`, at the z given. The formats' own number words lead every line.
std::string TetWithNodeFourTwice(const std::string& ext, const char* first, const char* again) {
    // The nodes are (0, 0, 0), (1, 0, 0), (0, 1, 0) and (0, 0, first). The repeated node 4 also
    // has x = y = 0, so z alone decides whether both places agree.
    const char* z[4] = {"0", "0", "0", first};
    std::string text;
    if (ext == ".nas") {
        text = "BEGIN BULK\n";
        for (int i = 0; i < 4; ++i)
            text += "GRID," + std::to_string(i + 1) + ",," + (i == 1 ? "1." : "0.") + "," + (i == 2 ? "1." : "0.") +
                    "," + z[i] + "\n";
        return text + "GRID,4,,0.,0.," + again + "\nCTETRA,1,1,1,2,3,4\nENDDATA\n";
    }
    if (ext == ".inp") {
        text = "*NODE\n";
        for (int i = 0; i < 4; ++i)
            text += std::to_string(i + 1) + ", " + (i == 1 ? "1" : "0") + ", " + (i == 2 ? "1" : "0") + ", " + z[i] + "\n";
        return text + "4, 0, 0, " + again + "\n*ELEMENT, TYPE=C3D4\n1, 1, 2, 3, 4\n";
    }
    if (ext == ".msh") {
        for (int i = 0; i < 4; ++i)
            text += "nod " + std::to_string(i + 1) + " " + (i == 1 ? "1" : "0") + " " + (i == 2 ? "1" : "0") + " " + z[i] +
                    "\n";
        return text + "nod 4 0 0 " + again + "\nel3 1 4 1 2 3 4\n";
    }
    // The remaining case is the .fdneut text; any extension not handled above ends here.
    text = "NODAL COORDINATES\n";
    for (int i = 0; i < 4; ++i)
        text += std::to_string(i + 1) + " " + (i == 1 ? "1" : "0") + " " + (i == 2 ? "1" : "0") + " " + z[i] + "\n";
    return text + "4 0 0 " + again +
           "\nELEMENT GROUPS\nGROUP: 1 ELEMENTS: 1 NODES: 4 GEOMETRY: 5 TYPE: 5\nENTITY NAME: TET\n1 1 2 3 4\n";
}

}  // namespace

// A node number given twice at two places: whichever came first, elements
// built on a guess overlap or stand in the wrong place, so every reader
// refuses the file; the same point given twice is only reported.
TEST(MeshLoader, ANodeNumberAtTwoPlacesRefusesTheFile) {
    for (const std::string& ext : {std::string(".nas"), std::string(".inp"), std::string(".msh"), std::string(".fdneut")}) {
        struct Case {
            const char* first;
            const char* again;
            KVRESULT result;
        };
        // The two different places are given in both orders, so that neither keeping the first nor
        // keeping the last can pass unnoticed.
        for (const Case& c : {Case{"1", "5", KVERR}, Case{"5", "1", KVERR}, Case{"1", "1", KVOK}}) {
            TempPath file(ext.c_str());
            kvtest::WriteFile(file.str(), TetWithNodeFourTwice(ext, c.first, c.again));
            KvHexDominantMesh mesh;
            testing::internal::CaptureStdout();
            EXPECT_EQ(mesh.LoadGeneral(file.c_str(), nullptr), c.result) << ext << " " << c.first << c.again;
            const std::string out = testing::internal::GetCapturedStdout();
            // The choice of message relies on KVOK being nonzero and KVERR being zero.
            EXPECT_NE(out.find(c.result ? "given twice; the first one is kept" : "given twice at two places"),
                      std::string::npos)
                << ext << "\n" << out;
            if (c.result) {
                EXPECT_EQ(mesh.GetNumElem3d(), 1) << ext;
            }
        }
    }
}


// STL files: telling the forms apart, merging corners, what the readers
// refuse and report, and what the writers produce (checked by an independent
// reader where one is installed).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shell/search_table.h"
#include "shell/shell.h"
#include "shell_fixtures.h"

using kvtest::AddPolygon;
using kvtest::AddVertices;
using kvtest::StdoutCapture;
using kvtest::TempFile;

namespace {

// Checks how KvShell reads and writes STL by building small files in memory, storing them in
// temporary files and comparing the resulting shell or bytes with worked-out values. Facet records
// pass through BinaryStl and text facets through AsciiFacet; both reach the shell through Load,
// which also hands back what the reader printed, since the messages are part of what is checked.
// The write tests go the other way: they save a shell, then inspect the file or load it into a
// second shell, and the cube is also measured by a separate program.
struct Facet {
    float n[3];
    float v[3][3];
};

void PutU32(std::string& s, uint32_t u) {
    // Shifting by 0, 8, 16 and 24 bits and keeping the low byte writes little-endian order on any
    // host, so a count of 2 becomes 02 00 00 00.
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(u >> (8 * i)));
}

void PutF32(std::string& s, float f) {
    uint32_t u;
    // Copying the bytes keeps the exact bit pattern, NaN and infinity included, where a cast would
    // convert the value. 1.0f is 0x3F800000 and goes out as 00 00 80 3F.
    std::memcpy(&u, &f, sizeof u);
    PutU32(s, u);
}

// A binary file with the given header text, declared count and facets.
std::string BinaryStl(const std::string& header, uint32_t count, const std::vector<Facet>& facets) {
    std::string s = header;
    // The header is exactly 80 bytes: shorter text is padded with spaces and longer text is cut,
    // so the count lands at offset 80 and the first facet at 84.
    s.resize(80, ' ');
    PutU32(s, count);
    // The declared count is not compared with the number of facets, which lets a test write a
    // header that disagrees with its contents.
    for (const Facet& f : facets) {
        for (float c : f.n) PutF32(s, c);
        for (const auto& v : f.v)
            for (float c : v) PutF32(s, c);
        // Two attribute bytes close each record: 12 floats of 4 bytes plus 2 make 50 bytes per
        // facet. The string is built by length because a literal of zero bytes would be taken as
        // an empty C string.
        s += std::string(2, '\0');
    }
    return s;
}

Facet Tri(float x0, float y0, float z0, float x1, float y1, float z1, float x2, float y2, float z2) {
    // The normal is fixed at +z whatever the corners are, so a test that needs another normal must
    // set it on the returned facet.
    return Facet{{0, 0, 1}, {{x0, y0, z0}, {x1, y1, z1}, {x2, y2, z2}}};
}

// n triangles of a strip in the plane z = 0, each sharing an edge with the next.
std::vector<Facet> Strip(int n) {
    std::vector<Facet> f;
    for (int i = 0; i < n; ++i) {
        // Integer division gives two triangles to each unit square: i = 2 and i = 3 both start at
        // x = 1. Neighbours share two corners, so n triangles have n + 2 distinct corners, and all
        // of them run counter-clockwise seen from +z.
        const float x = static_cast<float>(i / 2);
        if (i % 2 == 0)
            f.push_back(Tri(x, 0, 0, x + 1, 0, 0, x, 1, 0));
        else
            f.push_back(Tri(x + 1, 0, 0, x + 1, 1, 0, x, 1, 0));
    }
    return f;
}

std::string AsciiFacet(const std::string& normalLine, const std::vector<std::string>& vertices) {
    // An empty normalLine drops the whole facet line, not just the numbers, which gives a loop
    // that no facet line introduces.
    std::string s = normalLine.empty() ? "" : normalLine + "\n";
    s += "  outer loop\n";
    for (const std::string& v : vertices) s += "    vertex " + v + "\n";
    return s + "  endloop\nendfacet\n";
}

// Every edge of the shell used by exactly two polygons.
bool IsClosed(KvShell& shell) {
    KvShellSearchTable table;
    shell.AttachSearchTable(&table);
    // A shell without edges counts as not closed; otherwise the loop below would have nothing to
    // disprove and an empty shell would pass.
    bool closed = table.GetNumEdge() > 0;
    KvShellEdgeHandle e = nullptr;
    // FindNextEdge moves e forward itself, starting from null. Two polygons per edge rules out
    // both holes, where an edge has one, and edges where three or more meet.
    while (table.FindNextEdge(&shell, e)) {
        KvShellVertexHandle a, b;
        table.GetEdge(&shell, a, b, e);
        closed = closed && table.GetNumPolygonUsingEdge(&shell, a, b) == 2;
    }
    // The table is a local object, so it has to be detached before it goes out of scope while the
    // shell lives on.
    shell.DetachSearchTable();
    return closed;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Reads with what the reader prints captured (and out of the test's output).
KVRESULT Load(KvShell& shell, const std::string& path, std::string* printed = nullptr, bool merge = false) {
    StdoutCapture cap;
    // The two calls differ in what happens to existing content: LoadStl starts from an empty
    // shell, while MergeStl adds to what is there.
    const KVRESULT r = merge ? shell.MergeStl(path.c_str()) : shell.LoadStl(path.c_str());
    const std::string out = cap.Take();
    if (printed) *printed = out;
    return r;
}

TEST(StlRead, SharedPartsLoadClosedWithMergedCorners) {
    struct Part {
        const char* file;
        int64_t vertices;
        int64_t polygons;
        const char* form;
    };
    // The vertex counts hold only if equal corners are merged: the 648 triangles of the first part
    // have 1944 corners in the file but 326 distinct ones. They also fit a closed surface, as 648
    // * 3 / 2 = 972 edges and 326 - 972 + 648 = 2, the value for a sphere.
    const Part parts[] = {
        {"sphere-surf.stl", 326, 648, "It looks like an ASCII stl.\n"},
        {"lever.stl", 377, 774, "It looks like a binary stl.\n"},
        {"t13_data.stl", 788, 1580, "It looks like an ASCII stl.\n"},
        {"object.stl", 357, 710, "It looks like an ASCII stl.\n"},
    };
    for (const Part& part : parts) {
        const std::string path = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + part.file;
        KvShell shell;
        std::string out;
        ASSERT_EQ(Load(shell, path, &out), 1) << part.file;
        EXPECT_TRUE(Contains(out, part.form)) << part.file;
        EXPECT_EQ(shell.GetNumVertex(), part.vertices) << part.file;
        EXPECT_EQ(shell.GetNumPolygon(), part.polygons) << part.file;
        EXPECT_TRUE(IsClosed(shell)) << part.file;
    }
}

TEST(StlRead, FormIsToldFromTheFirstBytesAndTheSize) {
    const std::string cubeFacet = AsciiFacet("facet normal 0 0 1", {"0 0 0", "1 0 0", "0 1 0"});
    // Two facets make 84 + 2 * 50 = 184 bytes, which agrees with the declared count. The word
    // written next goes to offset 96, just past the first facet's normal, and so replaces the x of
    // its first corner.
    std::string binaryInWords = BinaryStl("solid but binary", 2, Strip(2));
    // Float bytes that happen to spell a keyword do not matter when the size fits the count.
    std::memcpy(&binaryInWords[84 + 12], "loop", 4);
    struct Case {
        const char* name;
        std::string file;
        KVRESULT result;
        int64_t polygons;
        const char* printed;
    };
    // The first word alone does not decide: the three-facet file starts with "solid" but is 84 + 3
    // * 50 = 234 bytes long, as its count says, and is read as binary. An ASCII solid without
    // facets is a valid empty result, whereas a facet without a loop or vertices is refused with
    // 0.
    const std::vector<Case> cases = {
        {"binary with a solid header", BinaryStl("solid binary from somewhere", 3, Strip(3)), 1, 3,
         "It looks like a binary stl.\n"},
        {"binary whose facets spell a keyword", binaryInWords, 1, 2, "It looks like a binary stl.\n"},
        {"empty ascii solid", "solid x\nendsolid x\n", 1, 0, "It looks like an ASCII stl.\n"},
        {"ascii in capitals",
         "SOLID PART\nFACET NORMAL 0 0 1\n OUTER LOOP\n"
         "VERTEX 0 0 0\nVERTEX 1 0 0\nVERTEX 0 1 0\nENDLOOP\nENDFACET\nENDSOLID\n",
         1, 1, "It looks like an ASCII stl.\n"},
        {"ascii with CR LF", "solid a\r\n" + cubeFacet + "endsolid a\r\n", 1, 1, "It looks like an ASCII stl.\n"},
        {"some keywords only", "solid x\nfacet normal 0 0 1\nendfacet\n", 0, 0,
         "Cannot identify the STL file (binary or ascii).\n"},
        {"empty file", "", 0, 0, "Cannot identify the STL file (binary or ascii).\n"},
        {"too short for a binary header", "abc", 0, 0, "Cannot identify the STL file (binary or ascii).\n"},
    };
    for (const Case& c : cases) {
        TempFile file(c.file);
        KvShell shell;
        std::string out;
        EXPECT_EQ(Load(shell, file.Path(), &out), c.result) << c.name;
        EXPECT_TRUE(Contains(out, c.printed)) << c.name;
        EXPECT_EQ(shell.GetNumPolygon(), c.polygons) << c.name;
    }
    KvShell shell;
    // A path that cannot be opened gives the same 0 as a file of unknown form.
    EXPECT_EQ(shell.LoadStl("/nonexistent/dir/x.stl"), 0);
}

TEST(StlRead, BinaryCountInTheHeaderDoesNotLimitTheReading) {
    struct Case {
        const char* name;
        uint32_t declared;
        std::string extra;  // bytes after the whole facets
        int64_t polygons;
        std::string lines;
    };
    // Both files hold 12 whole facets, or 684 bytes. The first declares 10, yet all 12 are read;
    // the second declares 14 but has only 30 bytes after the twelfth facet, less than the 50 of a
    // record, so that remainder makes no polygon.
    const std::vector<Case> cases = {
        {"more facets than declared", 10, "", 12, "nPlg in the file 10\nActual           12\n"},
        {"truncated last facet", 14, std::string(30, '\x01'), 12, "nPlg in the file 14\nActual           12\n"},
    };
    for (const Case& c : cases) {
        TempFile file(BinaryStl("binstl", c.declared, Strip(12)) + c.extra);
        KvShell shell;
        std::string out;
        ASSERT_EQ(Load(shell, file.Path(), &out), 1) << c.name;
        EXPECT_TRUE(Contains(out, std::to_string(c.declared) + " Polygons\n")) << c.name;
        EXPECT_TRUE(Contains(out, c.lines)) << c.name << out;
        EXPECT_EQ(shell.GetNumPolygon(), c.polygons) << c.name;
        // Twelve strip triangles have 12 + 2 = 14 distinct corners, so the two facets beyond a
        // declared count of 10 are merged with the others as well.
        EXPECT_EQ(shell.GetNumVertex(), 14) << c.name;
    }
}

TEST(StlRead, CornersMergeWithinTheToleranceOnEveryAxis) {
    const float t = static_cast<float>(KvTolerance);
    struct Case {
        const char* name;
        float dx, dy, dz;  // offset of the second triangle's copy of the shared corner (1, 0, 0)
        int64_t vertices;
    };
    // The two triangles have six corners, and (0, 1, 0) is common to both in every case. If the
    // moved copy of (1, 0, 0) merges too, 4 vertices remain; if it stays apart there are 5. The
    // middle case mixes signs so that the distance has to work in both directions.
    const Case cases[] = {
        {"same point", 0, 0, 0, 4},
        {"within the tolerance on every axis", 0.5f * t, -0.5f * t, 0.5f * t, 4},
        {"beyond the tolerance on one axis", 0, 0, 3 * t, 5},
    };
    for (const Case& c : cases) {
        TempFile file(
            BinaryStl("binstl", 2, {Tri(0, 0, 0, 1, 0, 0, 0, 1, 0), Tri(1 + c.dx, c.dy, c.dz, 1, 1, 0, 0, 1, 0)}));
        KvShell shell;
        ASSERT_EQ(Load(shell, file.Path()), 1) << c.name;
        EXPECT_EQ(shell.GetNumVertex(), c.vertices) << c.name;
    }
}

TEST(StlRead, MergingLeavesTheShellsEarlierVerticesAlone) {
    TempFile file(BinaryStl("binstl", 1, {Tri(0, 0, 0, 1, 0, 0, 0, 1, 0)}));
    KvShell shell;
    AddVertices(shell, {{0, 0, 0}, {1, 0, 0}});
    ASSERT_EQ(Load(shell, file.Path(), nullptr, true), 1);
    ASSERT_EQ(Load(shell, file.Path(), nullptr, true), 1);
    // The shell starts with 2 vertices lying exactly on corners of the file, and each merge adds
    // its own 3: 2 + 3 + 3 = 8. Corners are joined only with corners from the same reading,
    // neither with earlier vertices nor with an earlier merge.
    EXPECT_EQ(shell.GetNumVertex(), 8);
    EXPECT_EQ(shell.GetNumPolygon(), 2);
    KvColor white, c;
    white.SetIntRGBA(255, 255, 255, 255);
    // A polygon read from a file without colours is opaque white and carries the normal stored in
    // its facet.
    shell.GetColorOfPolygon(c, shell.FindNextPolygon(nullptr));
    EXPECT_EQ(c, white);
    EXPECT_EQ(shell.GetNormalOfPolygon(shell.FindNextPolygon(nullptr)), KvVec3(0, 0, 1));
    // Loading starts from an empty shell.
    ASSERT_EQ(Load(shell, file.Path()), 1);
    EXPECT_EQ(shell.GetNumVertex(), 3);
}

TEST(StlRead, AsciiLoopsAndNormals) {
    const std::string warning = "Warning! Non-triangular polygon exists.\n";
    struct Case {
        const char* name;
        std::string facets;
        std::vector<int64_t> corners;  // per polygon made
        std::vector<KvVec3> normals;
        int64_t vertices;
        std::string printed;  // expected within the output ("" checks no warning)
    };
    // In the case without a normal line, the second polygon must get a default vector, not the
    // normal of the facet before it. In the case of longer words, taking "vertexes" for a vertex
    // would add a corner at (5, 5, 5), and taking "endloops" for the end would close the loop
    // early.
    const std::vector<Case> cases = {
        {"loop of four vertices", AsciiFacet("facet normal 0 0 1", {"0 0 0", "1 0 0", "1 1 0", "0 1 0"}), {4},
         {KvVec3(0, 0, 1)}, 4, warning},
        {"loop without vertices makes nothing",
         AsciiFacet("facet normal 0 0 1", {}) + AsciiFacet("facet normal 0 0 -1", {"0 0 0", "0 1 0", "1 0 0"}), {3},
         {KvVec3(0, 0, -1)}, 3, warning},
        {"facet without a normal line",
         AsciiFacet("facet normal 0 0 1", {"0 0 0", "1 0 0", "0 1 0"}) + AsciiFacet("", {"1 0 0", "1 1 0", "0 1 0"}),
         {3, 3}, {KvVec3(0, 0, 1), KvVec3()}, 4, ""},
        {"longer words are not keywords",
         "facet normal 0 0 1\nouter loop\nvertexes 5 5 5\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloops\n"
         "endloop\n",
         {3}, {KvVec3(0, 0, 1)}, 3, ""},
        {"words that are no numbers read as 0", AsciiFacet("facet normal x 0 1", {"0 0 0", "1 a 0", "0 1 0"}), {3},
         {KvVec3(0, 0, 1)}, 3, ""},
        // The corners of a facet left out leave no vertex behind.
        {"two corners in one place", AsciiFacet("facet normal 0 0 1", {"0 0 0", "1 0 0", "1 0 0"}), {}, {}, 0,
         "1 facets with fewer than 3 distinct corners were skipped.\n"},
        {"non-finite corner",
         AsciiFacet("facet normal 0 0 1", {"5 5 5", "nan 0 0", "0 1 0"}) +
             AsciiFacet("facet normal 0 0 1", {"0 0 0", "1 0 0", "0 1 0"}),
         {3}, {KvVec3(0, 0, 1)}, 3, "1 facets with non-finite coordinates were skipped.\n"},
        {"non-finite normal", AsciiFacet("facet normal 0 inf 1", {"0 0 0", "1 0 0", "0 1 0"}), {}, {}, 0,
         "1 facets with non-finite coordinates were skipped.\n"},
    };
    for (const Case& c : cases) {
        // The solid and endsolid lines are supplied here, so the case strings hold facets only.
        TempFile file("solid t\n" + c.facets + "endsolid t\n");
        KvShell shell;
        std::string out;
        ASSERT_EQ(Load(shell, file.Path(), &out), 1) << c.name;
        if (c.printed.empty())
            EXPECT_FALSE(Contains(out, warning)) << c.name;
        else
            EXPECT_TRUE(Contains(out, c.printed)) << c.name << out;
        EXPECT_EQ(shell.GetNumVertex(), c.vertices) << c.name;
        // This must stop the test on a mismatch, because the loop below steps through polygons and
        // expected values together and would otherwise run on with a null handle.
        ASSERT_EQ(shell.GetNumPolygon(), static_cast<int64_t>(c.corners.size())) << c.name;
        auto p = shell.FindNextPolygon(nullptr);
        for (size_t i = 0; i < c.corners.size(); ++i, p = shell.FindNextPolygon(p)) {
            EXPECT_EQ(shell.GetNumVertexOfPolygon(p), c.corners[i]) << c.name;
            EXPECT_EQ(shell.GetNormalOfPolygon(p), c.normals[i]) << c.name;
        }
    }
}

TEST(StlRead, BinaryFacetsThatMakeNoPolygonAreSkipped) {
    std::vector<Facet> facets = Strip(3);
    // Of the four facets, the second has a NaN corner, the third an infinite normal, and the added
    // one only two distinct corners. Just the first is left, with its 3 vertices, so the corners
    // of skipped facets leave nothing behind.
    facets[1].v[2][1] = std::nanf("");
    facets[2].n[0] = INFINITY;
    facets.push_back(Tri(9, 9, 9, 9, 9, 9, 8, 8, 8));
    TempFile file(BinaryStl("binstl", 4, facets));
    KvShell shell;
    std::string out;
    ASSERT_EQ(Load(shell, file.Path(), &out), 1);
    EXPECT_TRUE(Contains(out, "2 facets with non-finite coordinates were skipped.\n"));
    EXPECT_TRUE(Contains(out, "1 facets with fewer than 3 distinct corners were skipped.\n"));
    EXPECT_EQ(shell.GetNumPolygon(), 1);
    EXPECT_EQ(shell.GetNumVertex(), 3);
}

// ---------------------------------------------------------------------------
// writing

bool IndependentReaderInstalled() { return std::system("/usr/bin/python3 -c 'import meshio' >/dev/null 2>&1") == 0; }

// Facet count and enclosed volume of an STL file as an independent reader
// (python3-meshio) sees them.
std::string ReadByIndependentReader(const char* path) {
    // Each triangle adds the determinant of its corners divided by 6, the signed volume of the
    // tetrahedron it spans with the origin. Over a closed surface the parts outside cancel, and
    // the sum is positive only if the triangles face outward, so reversed facets would show as a
    // negative volume.
    const char* script =
        "import sys, meshio\n"
        "m = meshio.read(sys.argv[1], file_format='stl')\n"
        "p = m.points\n"
        "t = [c for b in m.cells if b.type == 'triangle' for c in b.data]\n"
        "v = 0.0\n"
        "for a, b, c in t:\n"
        "    x, y, z = p[a], p[b], p[c]\n"
        "    v += (x[0]*(y[1]*z[2]-y[2]*z[1]) - x[1]*(y[0]*z[2]-y[2]*z[0]) + x[2]*(y[0]*z[1]-y[1]*z[0])) / 6\n"
        "print(len(t), '%.6f' % v)\n";
    // The script file has to outlive the pipe, as the interpreter opens it only once the command
    // runs.
    TempFile program(script);
    const std::string command = std::string("/usr/bin/python3 ") + program.Path() + " " + path;
    FILE* pipe = popen(command.c_str(), "r");
    // A command that cannot be started gives an empty string, as does a script that fails before
    // printing, so either shows up as a mismatch in the caller.
    if (!pipe) return "";
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    pclose(pipe);
    return out;
}

TEST(StlWrite, CubeReadsBackHereAndElsewhere) {
    KvShell cube;
    kvtest::MakeUnitCube(cube);
    for (const bool binary : {true, false}) {
        TempFile file;
        ASSERT_EQ(binary ? cube.SaveBinStl(file.Path(), nullptr) : cube.SaveAsciiStl(file.Path(), nullptr), 1);
        KvShell back;
        ASSERT_EQ(Load(back, file.Path()), 1) << binary;
        // The file repeats corners for each facet, 12 * 3 = 36 in all, and reading has to bring
        // them back to the cube's 8.
        EXPECT_EQ(back.GetNumVertex(), 8) << binary;
        EXPECT_EQ(back.GetNumPolygon(), 12) << binary;
        EXPECT_NEAR(back.ComputeVolume(), 1.0, 1e-9) << binary;
        if (!IndependentReaderInstalled()) {
            std::printf("python3-meshio is not installed: the independent check is skipped\n");
            // Only the outside check is left out when the library is absent; the checks above
            // still run for both forms.
            continue;
        }
        EXPECT_EQ(ReadByIndependentReader(file.Path()), "12 1.000000\n") << binary;
    }
}

TEST(StlWrite, BinaryLayout) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}});
    AddPolygon(shell, {v[0], v[1], v[2], v[3]});  // stored normal zero
    TempFile file;
    ASSERT_EQ(shell.SaveBinStl(file.Path(), nullptr), 1);
    const std::string s = file.Read();
    ASSERT_EQ(s.size(), 84u + 2 * 50u);
    // The 6 characters of "binstl" and the 22 of the default title leave 52 spaces to fill the 80
    // bytes.
    EXPECT_EQ(s.substr(0, 80), "binstlSTL Created by DOROROV" + std::string(52, ' '));
    EXPECT_EQ(static_cast<unsigned char>(s[80]), 2);
    float n[3];
    // With a zero normal stored in the polygon, the expected (0, 0, 1) can only come from the
    // corners, which run counter-clockwise seen from +z.
    std::memcpy(n, s.data() + 84, sizeof n);
    EXPECT_EQ(n[0], 0.0f);
    EXPECT_EQ(n[1], 0.0f);
    EXPECT_EQ(n[2], 1.0f);
    // Offset 132 is 84 + 48, the attribute bytes of the first facet.
    EXPECT_EQ(s.substr(132, 2), std::string(2, '\0'));

    // A long title is cut at the end of the header; a title says nothing of the facets.
    TempFile titled;
    ASSERT_EQ(shell.SaveBinStl(titled.Path(), std::string(300, 'x').c_str()), 1);
    EXPECT_EQ(titled.Read().substr(0, 80), "binstl" + std::string(74, 'x'));
}

TEST(StlWrite, AsciiLayout) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    AddPolygon(shell, {v[0], v[1], v[2]});
    TempFile file;
    ASSERT_EQ(shell.SaveAsciiStl(file.Path(), "part \"A\"\nB"), 1);
    // The title must stay on one line inside one pair of quotes, so its own double quotes become
    // single ones and the line break becomes a space. The default title, checked below, is written
    // without quotes.
    EXPECT_EQ(file.Read(),
              "solid \"part 'A' B\"\n"
              "facet normal 0.000000 0.000000 1.000000\n"
              "outer loop\n"
              "vertex 0.000000 0.000000 0.000000\n"
              "vertex 1.000000 0.000000 0.000000\n"
              "vertex 0.000000 1.000000 0.000000\n"
              "endloop\n"
              "endfacet\n"
              "endsolid\n");
    ASSERT_EQ(shell.SaveAsciiStl(file.Path(), nullptr), 1);
    EXPECT_EQ(file.Read().substr(0, 29), "solid STL created by DOROROV\n");
}

TEST(StlWrite, QuadrilateralsAreDividedAndUndividablePolygonsReported) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}});
    auto quad = AddPolygon(shell, {v[0], v[1], v[2], v[3]});
    shell.SetNormalOfPolygon(quad, KvVec3(0, 0, 1));
    AddPolygon(shell, {v[0], v[1]});                                        // cannot be divided
    AddPolygon(shell, {v[0], v[1], v[4], v[0]});                            // all corners on one line
    shell.AddPolygon(0, static_cast<const KvShellVertexHandle*>(nullptr));  // nothing to write
    // The two-corner polygon and the one on a line are counted, but the polygon without vertices
    // is not, so the notice says 2 rather than 3.
    const std::string notice = "2 polygons were not written in STL because they are not triangular.\n";
    for (const bool binary : {true, false}) {
        TempFile file;
        StdoutCapture cap;
        const KVRESULT saved =
            binary ? shell.SaveBinStl(file.Path(), nullptr) : shell.SaveAsciiStl(file.Path(), nullptr);
        EXPECT_EQ(cap.Take(), notice) << binary;
        ASSERT_EQ(saved, 1) << binary;
        KvShell back;
        ASSERT_EQ(Load(back, file.Path()), 1) << binary;
        // The quadrilateral alone reaches the file, as two triangles over 4 corners. The vertex at
        // (2, 0, 0) belongs only to a polygon that was left out and does not come back.
        EXPECT_EQ(back.GetNumPolygon(), 2) << binary;
        EXPECT_EQ(back.GetNumVertex(), 4) << binary;
        EXPECT_NEAR(back.GetNormalOfPolygon(back.FindNextPolygon(nullptr)).z, 1.0, 1e-12) << binary;
    }
}

TEST(StlWrite, FailedWritesAreReported) {
    KvShell shell;
    kvtest::MakeUnitCube(shell);
    // On Linux /dev/full opens normally and fails on writing with "no space left". The cube is
    // small enough to sit in a stream buffer, so the error may appear only at the final flush or
    // close, and the result has to cover that step too. The paths below fail already on opening.
    EXPECT_EQ(shell.SaveBinStl("/dev/full", nullptr), 0);
    EXPECT_EQ(shell.SaveAsciiStl("/dev/full", nullptr), 0);
    EXPECT_EQ(shell.SaveBinStl("/nonexistent/dir/x.stl", nullptr), 0);
    EXPECT_EQ(shell.SaveAsciiStl("/nonexistent/dir/x.stl", nullptr), 0);
}

}  // namespace

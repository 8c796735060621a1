// The kernel's other shell files: bulk-data surfaces, part files with their
// settings, faceted shells, assemblies, and the HGC/HBS and universal
// writers.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/dnm_node.h"
#include "kernel/shell_group.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/support/scratch_dir.h"

namespace {

using kvtest::KernelOutput;

// Binary mode keeps each "\n" a single byte. The temporary stream is closed at the end of the
// statement, so the text is on disk before the next call opens the file.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A file that cannot be opened gives an empty string here, so the caller's comparison or line
// count is what fails.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A closing newline adds no empty last entry: "a\nb\n" gives two lines. The exact line counts
// checked in the writer tests depend on this.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A large-field card line: the name in 8 columns, then 16-column fields.
std::string Large(const char* name, std::vector<std::string> fields) {
    // resize() both pads and cuts, so a field longer than 16 characters would lose its tail. An
    // empty field becomes 16 blanks; four fields after the name make a line of 72 columns.
    std::string line = name;
    line.resize(8, ' ');
    for (std::string& f : fields) {
        f.resize(16, ' ');
        line += f;
    }
    return line + "\n";
}

// Positions come in list order, which the tests use as an index: p[2] is the third vertex kept by
// a reader, whatever number the file gave it. Passing null starts the walk and getting null ends
// it.
std::vector<KvVec3> Positions(const JdShell& s) {
    std::vector<KvVec3> out;
    for (KvShellVertexHandle v = s.shl.FindNextVertex(nullptr); v; v = s.shl.FindNextVertex(v))
        out.push_back(v->payload.GetPosition());
    return out;
}

// Corner positions of every polygon, in list order.
std::vector<std::vector<KvVec3>> Polygons(const JdShell& s) {
    std::vector<std::vector<KvVec3>> out;
    for (KvShellPolygonHandle p = s.shl.FindNextPolygon(nullptr); p; p = s.shl.FindNextPolygon(p)) {
        KvArray<KvVec3> corners;
        s.shl.GetPolygonVertexPositions(corners, p);
        out.emplace_back(corners.begin(), corners.end());
    }
    return out;
}

// The tolerance is absolute and applies to each component by itself, so a caller comparing large
// coordinates has to scale it.
void ExpectNear(const KvVec3& a, const KvVec3& b, double tol = 1e-9) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// Each test gets a fresh folder and a fresh group. The group is declared after the folder and is
// therefore destroyed before it.
class ShellFilesTest : public testing::Test {
protected:
    kvtest::ScratchDir dir;
    JdShellGroup group;

    // Loads through the type word of the name, as the driver does.
    JdShell* Load(const std::string& name, const std::string& text, std::string* printed = nullptr) {
        // The file is written first, then the capture is set up before the load so that messages
        // printed while reading land in it. The returned pointer refers to a shell held by the
        // fixture's group; a refused file gives null, which the tests assert on before using it.
        WriteText(dir / name, text);
        KernelOutput out;
        JdShellHandle shell = group.LoadGeneral((dir / name).c_str());
        const std::string lines = out.Take();
        if (printed) *printed = lines;
        return shell ? group.GetShell(shell) : nullptr;
    }
};

// ---------------------------------------------------------------------------
// bulk data

TEST_F(ShellFilesTest, BulkDataGridFormsAndElements) {
    std::string printed;
    JdShell* s = Load("part.nas",
                      "$ a comment\n" + Large("GRID*", {"1", "", "1.5", "2.5"}) + Large("*", {"3.5"}) +
                          Large("GRID*", {"2", "", "4.0"}) + "*\n" +
                          "GRID    7               1.0     2.0     3.0\n"
                      "GRID    8       0       1.0     2.0     -3.5-1\n"
                      "GRID,9,,5.,6.,7.\n"
                      "GRID    -3              9.0     9.0     9.0\n"
                      "GRID    10      5       0.0     0.0     1.0\n"
                      "CTRIA3  1       1       1       2       7\n"
                      "CQUAD4  2       1       1       2       8       9\n"
                      "CTRIA3  3       1       1       2       99\n"
                      "CTRIA3  4       1       1\n"
                      "CHEXA   5       1       1       2       7       8       9       10\n",
                      &printed);
    ASSERT_NE(s, nullptr);
    const std::vector<KvVec3> p = Positions(*s);
    // Seven GRID cards give six vertices in file order: grids 1, 2, 7, 8, 9 and 10. Grid 10 names
    // coordinate system 5 and is still kept, with a message. The assertion is fatal because the
    // lines below index into the list.
    ASSERT_EQ(p.size(), 6u) << printed;  // the negative grid number is skipped
    ExpectNear(p[0], KvVec3(1.5, 2.5, 3.5));
    ExpectNear(p[1], KvVec3(4, 0, 0));  // blank continuation: z = 0
    ExpectNear(p[2], KvVec3(1, 2, 3));
    ExpectNear(p[3], KvVec3(1, 2, -0.35));  // explicit basic system, short exponent
    ExpectNear(p[4], KvVec3(5, 6, 7));
    // Of the CTRIA3 and CQUAD4 cards, element 1 (grids 1, 2, 7) and element 2 (grids 1, 2, 8, 9)
    // remain.
    EXPECT_EQ(s->shl.GetNumPolygon(), 2);  // undefined grid 99 and the short card dropped
    EXPECT_NE(printed.find("Unknown : CHEXA\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("coordinate system 5"), std::string::npos) << printed;
    EXPECT_NE(printed.find("fewer grid points"), std::string::npos) << printed;
    const std::vector<std::vector<KvVec3>> polygons = Polygons(*s);
    // The fourth corner of the quadrilateral is grid 9, the comma-separated card, so element cards
    // find grids by number and not by position in the file.
    ExpectNear(polygons[1][3], KvVec3(5, 6, 7));
    KvColor c;
    s->shl.GetColorOfPolygon(c, s->shl.FindNextPolygon(nullptr));
    EXPECT_EQ(c, KvColor(1.0, 1.0, 1.0));
    EXPECT_EQ(group.GetUndoMark(), 0);  // nothing to undo after this reader
}

TEST_F(ShellFilesTest, BulkDataWriterRoundTripAndSplitsLargePolygons) {
    JdShellHandle shell = group.CreateShell(nullptr);
    KvShell& shl = shell->shl;
    // A hexagon, a triangle with coordinates a fixed six-decimal form would
    // lose, and a quadrilateral far from the origin.
    KvShellVertexHandle hex[6];
    // Corners lie 60 degrees apart on the unit circle, starting at (1, 0, 0). They are added first
    // and so become grids 1 to 6 in the written file.
    for (int k = 0; k < 6; ++k)
        hex[k] = shl.AddVertex(KvVec3(std::cos(k * M_PI / 3), std::sin(k * M_PI / 3), 0));
    shl.AddPolygon(6, hex);
    // Braced initialisers are evaluated from left to right, so these calls add the vertices in the
    // order written. The expected card with grids 7, 8, 9 relies on that, as does the one with 10
    // to 13 for the quadrilateral.
    const KvShellVertexHandle tri[3] = {shl.AddVertex(KvVec3(1e-7, 0, 0)), shl.AddVertex(KvVec3(0, 2e-7, 0)),
                                        shl.AddVertex(KvVec3(0, 0, 3e-7))};
    shl.AddPolygon(3, tri);
    const KvShellVertexHandle quad[4] = {shl.AddVertex(KvVec3(1.25e9, 0, 0)), shl.AddVertex(KvVec3(1.25e9, 1, 0)),
                                         shl.AddVertex(KvVec3(1.25e9, 1, 1)), shl.AddVertex(KvVec3(1.25e9, 0, 1))};
    shl.AddPolygon(4, quad);
    ASSERT_EQ(shell->SaveNastran((dir / "o.nas").c_str()), 1);
    const std::vector<std::string> lines = Lines(ReadText(dir / "o.nas"));
    // There are 6 + 3 + 4 = 13 grids, each on two lines, then 6 elements: four triangles from the
    // hexagon, the triangle and the quadrilateral. Element cards therefore start at index 26.
    ASSERT_EQ(lines.size(), 13u * 2 + 6);
    EXPECT_EQ(lines[0].substr(0, 24), "GRID*   1               ");
    // Only the card name and element number are compared, which leaves open along which diagonals
    // the hexagon is split.
    for (int e = 0; e < 4; ++e) EXPECT_EQ(lines[26 + e].substr(0, 16), "CTRIA3  " + std::to_string(e + 1) + "       ");
    EXPECT_EQ(lines[30], "CTRIA3  5       1       7       8       9       ");
    EXPECT_EQ(lines[31], "CQUAD4  6       1       10      11      12      13      ");

    // The type is passed explicitly here, and the file is read into the same group as a second
    // shell, so both shells can be compared.
    JdShell* back = group.GetShell(group.LoadFile((dir / "o.nas").c_str(), "NAS"));
    ASSERT_NE(back, nullptr);
    const std::vector<KvVec3> before = Positions(*shell), after = Positions(*back);
    ASSERT_EQ(after.size(), before.size());
    // The tolerance grows with the distance from the origin because a 16-column field holds a
    // limited number of digits. Near the origin it is about 1e-7, so a coordinate of 2e-7 written
    // as zero would fail.
    for (size_t i = 0; i < before.size(); ++i) ExpectNear(after[i], before[i], 1e-7 * (1 + before[i].Length()));
    // Three polygons went out and six come back: the hexagon returns as its four triangles and is
    // not joined again.
    EXPECT_EQ(back->shl.GetNumPolygon(), 6);
}

// ---------------------------------------------------------------------------
// part files

const char* const kParBlocks =
    "part file\n"
    "left\n"
    "\n"
    "3\n"
    "0.5\n"
    "2 0.3\n"
    "1.25\n"
    "SOLID in the header is no solid\n"
    "solid left\n"
    "facet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  vertex 1 0 0\n  vertex 1 1 0\n endloop\nendfacet\n"
    "facet\n outer loop\n  vertex 0 0 0\n  vertex 1 1 0\n  vertex 0 1 0\n endloop\nendfacet\n"
    "facet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  vertex 0 0 0\n  vertex 1 0 0\n endloop\nendfacet\n"
    "ENDSOLID left\n"
    "right\n1\n0.1\n2\n2.5\n"
    "solid right\n"
    "facet normal 0 0 -1\n outer loop\n  vertex 1 0 0\n  vertex 2 0 0\n  vertex 1 1 1e-12\n endloop\nendfacet\n"
    "facet normal 0 0 -1\n outer loop\n  vertex 2 0 0\n  vertex 2 1 0\n  vertex 1 1 0\n  vertex\n endloop\nendfacet\n"
    "end solid\n";

TEST_F(ShellFilesTest, PartFileFaceGroupsSettingsAndBorder) {
    std::string printed;
    JdShell* s = Load("part.par", kParBlocks, &printed);
    ASSERT_NE(s, nullptr);
    // Each side uses four distinct points and two of them are common, so 4 + 4 - 2 = 6. The corner
    // (1, 1, 1e-12) on the right has to merge with (1, 1, 0) on the left for this to hold.
    EXPECT_EQ(s->shl.GetNumVertex(), 6);  // the border points are shared
    EXPECT_EQ(s->shl.GetNumPolygon(), 4);  // the facet of two distinct corners is dropped
    EXPECT_NE(printed.find("FaceGroupName: left\nNumLayer     : 3\n1st Layer    : 0.500000\n"
                           "Thick Func   : 2 0.300000\nElem Size    : 1.250000\n"),
              std::string::npos)
        << printed;
    // Fatal on a mismatch, because the loop below uses k as an index into an array of two entries.
    ASSERT_EQ(s->GetNumFaceGroup(), 2);
    struct Expected {
        int32_t id;
        const char* label;
        int layers;
        double first;
        int type;
        double parameter;
        double size;
        int64_t polygons;
    };
    // Ids follow the order of the blocks. The left block's "2 0.3" gives function type 2 with
    // parameter 0.3; the right block has "2" alone, and without a parameter the type falls back to
    // 0.
    const Expected expected[2] = {{0, "left", 3, 0.5, 2, 0.3, 1.25, 2}, {1, "right", 1, 0.1, 0, 0.0, 2.5, 2}};
    int k = 0;
    for (JdShellFaceGroupHandle fg = s->FindNextFaceGroup(nullptr); fg; fg = s->FindNextFaceGroup(fg), ++k) {
        const Expected& e = expected[k];
        EXPECT_EQ(s->GetFaceGroupId(fg), e.id);
        EXPECT_STREQ(s->GetFaceGroupLabel(fg), e.label);
        EXPECT_EQ(s->GetFaceGroupFluidNumLayer(fg), e.layers);
        EXPECT_DOUBLE_EQ(s->GetFaceGroupFluidFirstLayerThickness(fg), e.first);
        EXPECT_EQ(s->GetFaceGroupFluidThicknessFuncType(fg), e.type);
        EXPECT_DOUBLE_EQ(s->GetFaceGroupFluidThickFuncParam(fg), e.parameter);
        EXPECT_DOUBLE_EQ(s->GetFaceGroupElemSize(fg), e.size);
        EXPECT_EQ(fg->payload.polygonKeys.GetN(), e.polygons);
    }
    // One const edge along the shared border from (1, 0) to (1, 1).
    ASSERT_EQ(s->GetNumConstEdge(), 1);
    EXPECT_NEAR(s->GetConstEdgeLength(s->FindNextConstEdge(nullptr)), 1.0, 1e-9);
    // The facet line without a normal keeps the one before it.
    ExpectNear(s->shl.GetNormalOfPolygon(s->shl.FindNextPolygon(s->shl.FindNextPolygon(nullptr))), KvVec3(0, 0, 1));
    // The bare "vertex" line in the last facet is reported and skipped. Its three complete corners
    // still make a polygon, which is one of the four counted above.
    EXPECT_NE(printed.find("a vertex needs three finite coordinates"), std::string::npos);
    EXPECT_EQ(group.GetUndoMark(), 0);
}

TEST_F(ShellFilesTest, PlanarPartFileOutlines) {
    std::string printed;
    JdShell* s = Load("plan.pa2",
                      "plan\n"
                      "square\n2\n0.25\n3\n0.5\nunused\nunused\n"
                      "5\n0 0\n1 0\n1 1\n0 1\n0 1e-13\n"
                      "empty\n0\n0\n0\n0\nx\nx\n"
                      "0\n"
                      "open\n0\n0\n0 0\n0\nx\nx\n"
                      "3\n5 5\none\n6 5\n6 6\n"
                      // Two open outlines that close one loop together.
                      "half\n0\n0\n0\n0\nx\nx\n3\n10 0\n11 0\n10 1\n"
                      "other half\n0\n0\n0\n0\nx\nx\n2\n10 1\n10 0\n",
                      &printed);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(printed.find("ConstEdgeName: square\n"), std::string::npos);
    // The empty outline ends its block: the next block is read as written.
    EXPECT_NE(printed.find("ConstEdgeName: open\n"), std::string::npos) << printed;
    // The five named blocks with points or without give four const edges: square, open, half and
    // other half. The block with a count of 0 makes none.
    ASSERT_EQ(s->GetNumConstEdge(), 4);
    KvShellConstEdgeHandle square = s->FindNextConstEdge(nullptr);
    KvArray<KvShellVertexHandle> list;
    int loop = 0;
    s->GetConstEdge(list, loop, square);
    // Five points were read, but the last, (0, 1e-13), falls together with the first. It closes
    // the loop and is not stored as a fifth vertex.
    EXPECT_EQ(list.GetN(), 4);
    EXPECT_EQ(loop, 1);
    EXPECT_STREQ(s->GetConstEdgeLabel(square), "square");
    EXPECT_EQ(s->GetConstEdgeNumFluidLayer(square), 2);
    EXPECT_DOUBLE_EQ(s->GetConstEdgeElemSize(square), 0.5);
    // Starting from -1 makes a call that leaves the type untouched fail the check, where a start
    // value of 0 would have passed unnoticed.
    int32_t type = -1;
    double parameter = -1;
    s->GetConstEdgeFluidThicknessFuncType(square, type, parameter);
    EXPECT_EQ(type, 0);  // "3" alone: no parameter, so type 0
    KvShellConstEdgeHandle open = s->FindNextConstEdge(square);
    s->GetConstEdge(list, loop, open);
    // The unreadable line "one" between the points does not use up the count of 3: (5, 5), (6, 5)
    // and (6, 6) are all read.
    EXPECT_EQ(list.GetN(), 3);
    EXPECT_EQ(loop, 0);
    // The closed outlines are filled once each, facing +z; the open one is not.
    ASSERT_EQ(s->shl.GetNumPolygon(), 2);
    ExpectNear(s->shl.GetNormalOfPolygon(s->shl.FindNextPolygon(nullptr)), KvVec3(0, 0, 1));
    // Polygon order follows the outlines: first the square with four corners, then the triangle
    // (10, 0), (11, 0), (10, 1) closed by the two halves. The halves share both end points, so it
    // has three corners and not five.
    EXPECT_EQ(s->shl.GetNumVertexOfPolygon(s->shl.FindNextPolygon(nullptr)), 4);
    EXPECT_EQ(s->shl.GetNumVertexOfPolygon(s->shl.FindNextPolygon(s->shl.FindNextPolygon(nullptr))), 3);
}

// ---------------------------------------------------------------------------
// faceted shells

TEST_F(ShellFilesTest, FacetedShellRecords) {
    std::string printed;
    JdShell* s = Load("part.tshl",
                      "# vertices\n"
                      "nofvtx 2000000000\n"
                      "vtx 10 0 0 0\nVTX 11 1 0 0\nvtx 12 0 1 0\nvtx 13 1 1 0\nvtx 14\n"
                      "edg 1 10 11\nedg 2 11 12\nedg 3 10 12\nedg 4 11 13\nedg 5 13 12\nedg 6 10 99\n"
                      "osdlop 5 3 1 2 -3\n"
                      "osdlop 6 3 4 5 \\\n   -2\n"
                      "isdlop 6 3 1 2 3\n"
                      "osdlop 7 3 1 7 3\n"
                      "osdlop 8 1000000 1 2 3\n"
                      "facgrp 3 1 5\nfacgrp 3 1 6\nfacgrp 4 2 5 7\n"
                      "eof\n"
                      "vtx 20 5 5 5\n",
                      &printed);
    ASSERT_NE(s, nullptr);
    // The count of 2000000000 in the nofvtx record does not decide how many vertices are made; the
    // complete vtx records before eof do.
    EXPECT_EQ(s->shl.GetNumVertex(), 4);  // the short vertex record and the one after eof are not read
    // Faces 5 and 6 are made. Face 7 uses edge 7, which is not defined, and face 8 announces
    // 1000000 edges but lists three, so both are dropped with a message. The isdlop record adds no
    // polygon of its own.
    ASSERT_EQ(s->shl.GetNumPolygon(), 2);
    const std::vector<std::vector<KvVec3>> p = Polygons(*s);
    ASSERT_EQ(p[0].size(), 3u);
    ExpectNear(p[0][0], KvVec3(0, 0, 0));
    ExpectNear(p[0][1], KvVec3(1, 0, 0));
    ExpectNear(p[0][2], KvVec3(0, 1, 0));  // edge 3 run backwards
    // Face 6 runs edge 4 (11 to 13), edge 5 (13 to 12) and edge 2 backwards (12 to 11), so its
    // corners are vertices 11, 13, 12. Without the joined line the -2 would be lost.
    ExpectNear(p[1][1], KvVec3(1, 1, 0));  // the continued record
    ExpectNear(p[1][2], KvVec3(0, 1, 0));
    EXPECT_NE(printed.find("edId=7\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("the count does not match"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Imposing Constraints.\n"), std::string::npos);
    // Face group 4 names the dropped face 7 and is not made; the second id 3
    // takes the smallest free id.
    ASSERT_EQ(s->GetNumFaceGroup(), 2);
    JdShellFaceGroupHandle a = s->FindNextFaceGroup(nullptr);
    EXPECT_EQ(s->GetFaceGroupId(a), 3);
    EXPECT_EQ(s->GetFaceGroupId(s->FindNextFaceGroup(a)), 0);
    EXPECT_EQ(s->GetNumConstEdge(), 1);  // the shared edge 11-12
    EXPECT_EQ(s->fileName, dir / "part.tshl");
}

// ---------------------------------------------------------------------------
// writers

// Two triangles and a quadrilateral over a pentagon's neighbour, const
// edges of several kinds.
struct WriterShell {
    JdShellHandle shell;
    KvShellVertexHandle v[8];
    KvShellPolygonHandle tri1, quad, penta, tri2;

    // The shell belongs to the group passed in, so the group has to outlive this struct and the
    // handles it stores.
    explicit WriterShell(JdShellGroup& group) : shell(group.CreateShell(nullptr)) {
        KvShell& shl = shell->shl;
        const KvVec3 p[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}, {3, 0.5, 0}, {5, 5, 5}};
        // The writers number nodes from 1 in this order, so v[k] appears in the expected files as
        // node k + 1.
        for (int k = 0; k < 8; ++k) v[k] = shl.AddVertex(p[k]);
        // The pentagon runs along three sides of the quadrilateral in the same direction, among
        // them v[1] to v[4]. That side therefore has two candidate polygons when a writer looks
        // for the element next to a const edge.
        const KvShellVertexHandle a[3] = {v[0], v[1], v[2]}, b[4] = {v[1], v[4], v[5], v[2]},
                                  c[5] = {v[4], v[6], v[5], v[2], v[1]}, d[3] = {v[0], v[2], v[3]};
        // The order of these calls fixes the element numbers in the expected files, so adding a
        // polygon or swapping two of them changes the texts in several tests.
        tri1 = shl.AddPolygon(3, a);
        quad = shl.AddPolygon(4, b);
        penta = shl.AddPolygon(5, c);
        tri2 = shl.AddPolygon(3, d);
    }
};

TEST_F(ShellFilesTest, HgcNodesElementsAndBoundaryGroups) {
    WriterShell w(group);
    JdShell& s = *w.shell;
    const KvShellVertexHandle square[4] = {w.v[0], w.v[1], w.v[2], w.v[3]};
    const KvShellVertexHandle single[1] = {w.v[4]};
    const KvShellVertexHandle away[2] = {w.v[3], w.v[7]};
    s.SetConstEdgeLabel(s.AddConstEdge(2, away, 0), "away");
    // The loop flag of 1 adds the closing side, so four vertices give four segments, the last from
    // node 4 back to node 1. The open const edges get one segment fewer than they have vertices.
    s.AddConstEdge(4, square, 1);
    s.AddConstEdge(1, single, 0);
    const KvShellVertexHandle side[2] = {w.v[1], w.v[4]};
    s.AddConstEdge(2, side, 0);
    s.shl.ModifyVertexPosition(w.v[7], KvVec3(0.99999999999999, -0.25, 12.5));
    ASSERT_EQ(s.SaveHgc((dir / "o.hgc").c_str()), 1);
    const std::vector<std::string> hgc = Lines(ReadText(dir / "o.hgc"));
    // The pentagon goes as three triangles: 1 + 1 + 3 + 1 elements.
    EXPECT_EQ(hgc[2], "       8       6");
    EXPECT_EQ(hgc[4], " 0.000E+00   0.000E+00   0.000E+00   0.000E+00   0.000E+00   0.000E+00");
    // The x value is cut to eleven decimals and not rounded; rounding would carry it up to
    // 1.00000000000E+00.
    EXPECT_EQ(hgc[13], "       8   9.99999999999E-01  -2.50000000000E-01   1.25000000000E+01");
    EXPECT_EQ(hgc[15], "       1     211       0       1       2       3");
    EXPECT_EQ(hgc[16], "       2     221       0       2       5       6       3");
    // Nodes 1 to 8 take indexes 6 to 13 and the six elements 15 to 20, so a total of 21 also shows
    // that nothing follows the last element.
    EXPECT_EQ(hgc.size(), 21u);
    // One SaveHgc call writes two files; the boundary groups go beside the mesh under the same
    // name with the ending .hbs.
    const std::vector<std::string> hbs = Lines(ReadText(dir / "o.hbs"));
    // Each segment line ends with the element that has that side. Nodes 3-4 and 4-1 belong to the
    // last triangle, which is element 6 because the pentagon's pieces took 3 to 5. Side 2-5 goes
    // to the quadrilateral, element 2, and not to a piece of the pentagon. No polygon has side
    // 4-8, hence -1.
    const std::vector<std::string> expected = {
        ".HBS File Created by TESSARIN Facetwork",
        "NUMBR",
        "       4",  // the const edge of one vertex has a group but no segment
        "NUMSF     NAME",
        "       1  away",
        "       4  UNNAMED001",
        "       0  UNNAMED002",
        "       1  UNNAMED003",
        "GRP NUM G1      G2      ELEMENT",
        "   1   2       4       8      -1",
        "   2   2       1       2       1",
        "   2   2       2       3       1",
        "   2   2       3       4       6",
        "   2   2       4       1       6",
        "   4   2       2       5       2",
    };
    EXPECT_EQ(hbs, expected);
}

TEST_F(ShellFilesTest, UniversalMeshAndFaceGroupFiles) {
    WriterShell w(group);
    JdShell& s = *w.shell;
    const KvShellPolygonHandle first[2] = {w.tri2, w.quad};
    const KvShellPolygonHandle second[1] = {w.tri1};
    s.AddFaceGroup(2, first, 7);
    s.AddFaceGroup(1, second, 3);
    ASSERT_EQ(s.SaveUnv((dir / "o.unv").c_str()), 1);
    const std::string unv = ReadText(dir / "o.unv");
    const std::vector<std::string> lines = Lines(unv);
    EXPECT_EQ(lines[0], "    -1");
    EXPECT_EQ(lines[1], "   164");
    // The leading newline ties the match to the start of a line, and the position found lets the
    // node search below skip the earlier blocks.
    const size_t nodes = unv.find("\n    -1\n  2411\n");
    ASSERT_NE(nodes, std::string::npos);
    EXPECT_NE(unv.find("         1         1         1         7\n  0.0000000000000000E+000  0.0000000000000000E+000"
                       "  0.0000000000000000E+000\n",
                       nodes),
              std::string::npos);
    EXPECT_NE(unv.find("    -1\n    -1\n   789\n         1        90        12\nMold Wall Props No. 1\n"),
              std::string::npos);
    const size_t elements = unv.find("    -1\n  2412\n");
    ASSERT_NE(elements, std::string::npos);
    // The two header lines are 7 characters each, so +14 lands on the first element. The rest of
    // the file is compared whole, which also shows that the element block is the last one.
    EXPECT_EQ(unv.substr(elements + 14),
              "         1        91         1         1        15         3\n         1         2         3\n"
              "         2        94         1         1        15         4\n         2         5         6         3\n"
              "         4        91         1         1        15         3\n         1         3         4\n"
              "    -1\n");  // the pentagon is left out but keeps number 3

    ASSERT_EQ(s.SaveUnvFaceGroup((dir / "o.fg").c_str()), 1);
    // The value of an element is the position of its face group in the shell's list, not the
    // group's id: the group with id 7 comes first and gives 0 for elements 2 and 4, the one with
    // id 3 gives 1 for element 1. The pentagon has its entry here under number 3, though the mesh
    // file leaves it out.
    EXPECT_EQ(ReadText(dir / "o.fg"),
              "    -1\n    56\nFIXRUN Face Group\nNONE\nNONE\nNONE\nLOAD CASE NUMBER:         1\n"
              "         1         1         1         0         2         1\n         1         1         1\n"
              "  0.0000E+000\n"
              "         1         1\n  1.0000E+000\n"
              "         2         1\n  0.0000E+000\n"
              "         3         1\n -1.0000E+000\n"  // no face group
              "         4         1\n  0.0000E+000\n"
              "    -1\n");
}

TEST_F(ShellFilesTest, WritersLeaveNoFileWhenTheFolderIsMissing) {
    WriterShell w(group);
    // Opening a file below a folder that does not exist fails, and each writer has to report that
    // by returning 0.
    const std::string bad = "/nonexistent/folder/o";
    EXPECT_EQ(w.shell->SaveNastran((bad + ".nas").c_str()), 0);
    EXPECT_EQ(w.shell->SaveHgc((bad + ".hgc").c_str()), 0);
    EXPECT_EQ(w.shell->SaveUnv((bad + ".unv").c_str()), 0);
    EXPECT_EQ(w.shell->SaveUnvFaceGroup((bad + ".fg").c_str()), 0);
}

// ---------------------------------------------------------------------------
// assemblies

const char* const kPart = "surf\nV 0 0 0\nV 1 0 0\nV 0 1 0\nF\nV 0 1 2\nE\n";

TEST_F(ShellFilesTest, AssemblyTreeByVersion) {
    WriteText(dir / "a.srf", kPart);
    // The same two nodes are read under both versions. With DNMVER 1 a node that no CLD line names
    // is a root of its own, so "second" becomes a sibling; without the header it becomes a child
    // of "first".
    const std::string nodes = "SRF first\nFIL a.srf\nEND\nSRF second\nFIL a.srf\nPOS 1 2 3 16384 0 0\nEND\n";
    {
        JdShellGroup g;
        WriteText(dir / "v1.dnm", "DYNAMODEL\nDNMVER 1\n" + nodes);
        ASSERT_EQ(g.LoadDnm((dir / "v1.dnm").c_str()), 1);
        JdShellHandle a = g.GetShellTree();
        ASSERT_NE(a, nullptr);
        ASSERT_NE(a->nextSibling, nullptr);
        EXPECT_EQ(a->children, nullptr);
        EXPECT_EQ(g.fileName, dir / "v1.dnm");
        // In the POS line the first three numbers are the position and the next three the angles.
        // 16384 stands for 90 degrees, so a full turn is 65536.
        const JdShellDynamicModel& m = a->nextSibling->dynamicModel;
        EXPECT_EQ(m.name, "second");
        ExpectNear(m.point[0], KvVec3(1, 2, 3));
        ExpectNear(m.point[1], KvVec3(-1, 0, 0), 1e-12);  // heading 90 degrees turns forward (0, 0, 1)
        ExpectNear(m.point[2], KvVec3(0, 1, 0), 1e-12);
        EXPECT_EQ(a->nextSibling->shl.GetNumPolygon(), 1);
        // The shell keeps the name as the FIL line wrote it, while the group keeps the full path.
        // The part was found in the folder of the assembly file.
        EXPECT_EQ(a->fileName, "a.srf");
    }
    JdShellGroup g;
    WriteText(dir / "v0.dnm", nodes);
    ASSERT_EQ(g.LoadDnm((dir / "v0.dnm").c_str()), 1);
    JdShellHandle root = g.GetShellTree();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->nextSibling, nullptr);
    ASSERT_NE(root->children, nullptr);
    EXPECT_EQ(root->children->dynamicModel.name, "second");
}

TEST_F(ShellFilesTest, AssemblyGeometriesAndStates) {
    std::string states;
    // One state more than the 64 that are kept, with values alternating 0, 1, so the last is
    // dropped with a message and entries 1 and 2 can be told apart.
    for (int i = 0; i < 65; ++i) states += "STA 0 0 0 0 0 0 " + std::to_string(i % 2) + "\n";
    std::string printed;
    // The number after the PCK name counts the lines that belong to the packed part: seven here,
    // from "surf" to "E". The FIL line of the body then refers to that name instead of a file on
    // disk.
    JdShell* root = Load("set.dnm",
                         "DNMVER 1\n"
                         "PCK packed 7\nsurf\nV 0 0 0\nV 2 0 0\nV 0 2 0\nF\n"
                         "V 0 1 2\nE\n"
                         "SRF body\nFIL packed\nCLA 4\nCLD beam\nCLD plate\n" +
                             states +
                             "END\n"
                             "LIN beam\nVTX 0 0 0 25 0 0\nEND\n"
                             "PLG plate\nNVT 4\n0 0 0 0\n1 1 0 0\nbad line\n3 0 1 0\nCOL 31\nEND\n"
                             "END\n"
                             "SRF never\nFIL missing.srf\n",
                         &printed);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->dynamicModel.first, 4);
    EXPECT_EQ(root->dynamicModel.nEntry, 64);
    EXPECT_EQ(root->dynamicModel.entry[1].value, 1);
    EXPECT_EQ(root->dynamicModel.entry[2].value, 0);
    EXPECT_NE(printed.find("Excessive number of state\n"), std::string::npos);
    EXPECT_EQ(root->shl.GetNumPolygon(), 1);  // the packed part, copied
    ExpectNear(Positions(*root)[1], KvVec3(2, 0, 0));
    JdShellHandle beam = root->children;
    ASSERT_NE(beam, nullptr);
    EXPECT_EQ(beam->shl.GetNumVertex(), 8);
    EXPECT_EQ(beam->shl.GetNumPolygon(), 6);
    // Only the absolute values of y and z are compared, so the check does not depend on the order
    // in which the eight corners are made.
    for (const KvVec3& p : Positions(*beam)) {
        EXPECT_NEAR(std::fabs(p.y), 1.0, 1e-12);  // a square beam of side 2 around the x axis
        EXPECT_NEAR(std::fabs(p.z), 1.0, 1e-12);
    }
    JdShellHandle plate = beam->nextSibling;
    ASSERT_NE(plate, nullptr);
    // The block's line without a point gives no vertex: a triangle of the three read.
    EXPECT_EQ(plate->shl.GetNumVertex(), 3);
    ASSERT_EQ(plate->shl.GetNumPolygon(), 1);
    KvColor c;
    plate->shl.GetColorOfPolygon(c, plate->shl.FindNextPolygon(nullptr));
    // COL 31 comes out as blue 255 and red 0, so the number is converted to the 0 to 255 range and
    // not copied.
    EXPECT_EQ(c.b, 255);
    EXPECT_EQ(c.r, 0);
    // Had reading gone on past the lone END, the node "never" would have been reached, and its
    // file does not exist, which makes an assembly load fail.
    EXPECT_EQ(group.GetShellTree()->nextSibling, nullptr);  // reading stopped at the lone END
}

TEST_F(ShellFilesTest, AssemblyRefusals) {
    WriteText(dir / "a.srf", kPart);
    std::filesystem::create_directories(dir / "sub");
    WriteText(dir / "sub/b.srf", kPart);
    struct Case {
        const char* name;
        std::string text;
        const char* printed;  // null: accepted
    };
    // The printed texts are searched as substrings, so "cycle" and "POS" only have to occur
    // somewhere in the message. File names may lead into a folder below the assembly file, as the
    // last case does, but not upwards and not from the root.
    const Case cases[] = {
        {"two parents", "DNMVER 1\nSRF a\nCLD c\nEND\nSRF b\nCLD c\nEND\nSRF c\nEND\n",
         "A node has more than one parent.\n"},
        {"unknown child", "SRF a\nCLD zz\nEND\n", "Couldn't construct the dnm tree structure.\n  Unfound=zz\n"},
        {"missing file", "SRF a\nFIL none.srf\nEND\n", "*Cannot read "},
        {"climbing out", "SRF a\nFIL ../a.srf\nEND\n", "*Cannot read ../a.srf"},
        {"absolute", "SRF a\nFIL /etc/passwd\nEND\n", "*Cannot read /etc/passwd"},
        {"short polygon block", "PLG p\nNVT 3\n0 0 0 0\n", "Error during reading polygon node.\n"},
        {"cycle", "DNMVER 1\nSRF a\nCLD b\nEND\nSRF b\nCLD a\nEND\n", "cycle"},
        {"POS without angles", "SRF a\nPOS 1 2 3\nEND\n", "POS"},
        {"folder below", "SRF a\nFIL sub/b.srf\nEND\n", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new group for each case keeps the tree of one case from showing up in the check of the
        // next.
        JdShellGroup g;
        WriteText(dir / "x.dnm", k.text);
        KernelOutput out;
        const int read = g.LoadDnm((dir / "x.dnm").c_str());
        const std::string printed = out.Take();
        if (!k.printed) {
            EXPECT_EQ(read, 1) << printed;
            continue;
        }
        EXPECT_EQ(read, 0);
        // A refused assembly has to leave no nodes behind, even when several were read before the
        // error was noticed.
        EXPECT_EQ(g.GetShellTree(), nullptr);
        EXPECT_NE(printed.find(k.printed), std::string::npos) << printed;
    }
}

TEST(ShellFilesAxesTest, AttitudeTurnsTheAxes) {
    struct Case {
        double h, p, b;
        KvVec3 forward, up;
    };
    const double q = M_PI / 2;
    // One angle is turned at a time by a quarter turn, which shows its direction: heading takes
    // forward from +z to -x, pitch takes forward to +y and up to -z, bank takes up from +y to -x.
    const Case cases[] = {
        {0, 0, 0, {0, 0, 1}, {0, 1, 0}},
        {q, 0, 0, {-1, 0, 0}, {0, 1, 0}},
        {0, q, 0, {0, 1, 0}, {0, 0, -1}},
        {0, 0, q, {0, 0, 1}, {-1, 0, 0}},
    };
    for (const Case& k : cases) {
        KvVec3 f, u;
        JdRotateAxesByAttitude(f, u, k.h, k.p, k.b);
        ExpectNear(f, k.forward, 1e-12);
        ExpectNear(u, k.up, 1e-12);
    }
}

// A failed assembly load leaves the group's earlier shells alone and gives
// no shell; a good one gives the shell it made, not an earlier one.
TEST_F(ShellFilesTest, AssemblyThroughTheLoaderGivesItsOwnShell) {
    WriteText(dir / "a.srf", kPart);
    JdShellHandle before = group.LoadGeneral((dir / "a.srf").c_str());
    ASSERT_NE(before, nullptr);
    WriteText(dir / "bad.dnm", "SRF a\nCLD zz\n");
    EXPECT_EQ(group.LoadGeneral((dir / "bad.dnm").c_str()), nullptr);
    // The shell loaded earlier is still the first in the tree, and the next check shows that no
    // partly built node was hung behind it.
    EXPECT_EQ(group.GetShellTree(), before);
    EXPECT_EQ(before->nextSibling, nullptr);
    WriteText(dir / "ok.dnm", "SRF mine\nFIL a.srf\nEND\n");
    JdShellHandle loaded = group.LoadGeneral((dir / "ok.dnm").c_str());
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(loaded, before);
    EXPECT_EQ(loaded->dynamicModel.name, "mine");
}

}  // namespace

namespace {

// What the universal mesh output does to the shell before writing: larger
// polygons become triangles of their face group, and the face groups are
// rebuilt from the polygon marks; each step is taken back by the history.
TEST(ShellFilesEditsTest, TriangulationAndFaceGroupsFromMarks) {
    JdShellGroup group;
    WriterShell w(group);
    JdShell& s = *w.shell;
    const KvShellPolygonHandle grouped[2] = {w.quad, w.penta};
    JdShellFaceGroupHandle fg = s.AddFaceGroup(2, grouped, 5);
    const std::string before = kvtest::ExportText(s);
    // The mark is taken after the shell and its face group are set up, so undoing to it removes
    // the edits below but keeps the setup.
    const JdShellUndoMark start = group.GetUndoMark();

    EXPECT_EQ(group.TriangulatePolygon(w.shell, w.tri1), 0);  // a triangle stays
    ASSERT_EQ(group.TriangulatePolygon(w.shell, w.penta), 1);
    // A pentagon splits into 5 - 2 = 3 triangles, which join the three polygons left untouched.
    EXPECT_EQ(s.shl.GetNumPolygon(), 3 + 3);
    KvArray<KvShellPolygonHandle> members;
    s.GetFaceGroupLivePolygon(members, fg);
    // The new triangles take the pentagon's place in its face group, beside the quadrilateral.
    EXPECT_EQ(members.GetN(), 1 + 3);
    group.UndoToMark(start);
    EXPECT_EQ(kvtest::ExportText(s), before);

    // A result of 0 means that not every polygon could be split, not that nothing happened: the
    // two triangles stay, the quadrilateral gives 2 and the pentagon 3.
    EXPECT_EQ(group.TriangulateAllPolygons(w.shell), 0);  // the triangles cannot be split
    EXPECT_EQ(s.shl.GetNumPolygon(), 2 + 2 + 3);
    group.UndoToMark(start);
    EXPECT_EQ(kvtest::ExportText(s), before);

    // Marks 2, 0, 2, 4: face groups of marks 2 and 4, none for the rest.
    const int marks[4] = {2, 0, 2, 4};
    // The marks are matched by list order: triangle, quadrilateral, pentagon, triangle. This needs
    // the undo above to have restored that order, and the handles in w to be valid again for
    // polygons that had been replaced.
    int k = 0;
    for (KvShellPolygonHandle p = s.shl.FindNextPolygon(nullptr); p; p = s.shl.FindNextPolygon(p))
        group.SetPolygonScratch(w.shell, p, marks[k++]);
    group.MakeFaceGroupFromPolygonScratch(w.shell);
    // The earlier face group of the quadrilateral and the pentagon is gone, not added to: the
    // pentagon now shares a group with the first triangle, and the quadrilateral, marked 0, has
    // none.
    ASSERT_EQ(s.GetNumFaceGroup(), 2);
    EXPECT_EQ(s.FindFaceGroupFromPolygon(w.tri1), s.FindFaceGroupFromPolygon(w.penta));
    EXPECT_EQ(s.FindFaceGroupFromPolygon(w.quad), nullptr);
    EXPECT_NE(s.FindFaceGroupFromPolygon(w.tri2), nullptr);
    group.UndoToMark(start);
    EXPECT_EQ(kvtest::ExportText(s), before);
}

}  // namespace

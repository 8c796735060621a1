// SRF files: what the reader accepts, refuses and reports, and what the
// writer produces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/shell.h"
#include "shell_fixtures.h"

using kvtest::AddPolygon;
using kvtest::AddVertices;
using kvtest::StdoutCapture;
using kvtest::TempFile;

namespace {

const std::string kQuadVertices = "SURF\nV 0 0 0\nV 1 0 0\nV 1 1 0\nV 0 1 0\n";

std::string Face(const std::string& body) { return kQuadVertices + "F\nV 0 1 2 3\n" + body + "E\nE\n"; }

struct ReadCase {
    const char* name;
    std::string file;
    KVRESULT result;
    int64_t vertices;
    int64_t polygons;
    KvColor color;  // of the first polygon, when there is one
    KvVec3 normal;
    std::string printed;
};

KvColor Rgba(int r, int g, int b, int a) {
    KvColor c;
    c.SetIntRGBA(r, g, b, a);
    return c;
}

std::string BadCornerMessage(long long i) {
    return "Vertex " + std::to_string(i) + " referred from a polygon doesn't exist.\n\n";
}

TEST(SrfRead, LinesOfTheFormat) {
    const KvColor grey = Rgba(128, 128, 128, 255);
    std::string twelveBad;
    for (int i = 0; i < 10; ++i) twelveBad += BadCornerMessage(100 + i);
    twelveBad += "Error count reaches 10.  No more errors will be printed.\n";
    const std::vector<ReadCase> cases = {
        {"one quadrilateral", Face(""), 1, 4, 1, grey, KvVec3(), ""},
        {"normal of three words", Face("N 0 0 1\n"), 1, 4, 1, grey, KvVec3(0, 0, 1), ""},
        {"normal with centre", Face("N 0.5 0.5 0 0 0 1\n"), 1, 4, 1, grey, KvVec3(0, 0, 1), ""},
        {"normal of five words is ignored", Face("N 1 0 0 1\n"), 1, 4, 1, grey, KvVec3(), ""},
        {"15-bit blue", Face("C 31\n"), 1, 4, 1, Rgba(0, 0, 255, 255), KvVec3(), ""},
        {"15-bit green with a second word", Face("C 1024 7\n"), 1, 4, 1, Rgba(0, 8, 0, 255), KvVec3(), ""},
        {"three components", Face("C 255 0 0\n"), 1, 4, 1, Rgba(255, 0, 0, 255), KvVec3(), ""},
        {"four components clamped", Face("C 300 -5 0 10\n"), 1, 4, 1, Rgba(255, 0, 0, 10), KvVec3(), ""},
        {"colour line without a value is skipped", Face("C\n"), 1, 4, 1, grey, KvVec3(), ""},
        {"lower-case keywords", "surf\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf\nv 0 1 2\nn 0 0 -1\ne\n", 1, 3, 1, grey,
         KvVec3(0, 0, -1), ""},
        {"comments, blank lines and tabs", "# head\nSURF\n\n   \nV\t0 0 0\nV 1 0 0\nV 0 1 0\nF\nV 0\t1 2\nE\n", 1, 3,
         1, grey, KvVec3(), ""},
        {"corners over several lines", kQuadVertices + "F\nV 0 1\nV 2\nV 3\nE\n", 1, 4, 1, grey, KvVec3(), ""},
        {"two corners make no polygon, the next face is the first",
         kQuadVertices + "F\nV 0 1\nE\nF\nV 1 2 3\nC 31\nE\n", 1, 4, 1, Rgba(0, 0, 255, 255), KvVec3(), ""},
        {"corner beyond the vertices", "SURF\nV 0 0 0\nV 1 0 0\nV 0 1 0\nF\nV 0 1 7\nE\n", 1, 3, 0, grey, KvVec3(),
         BadCornerMessage(7)},
        {"negative and huge corners", kQuadVertices + "F\nV -1 0 99999999999 1 2\nE\n", 1, 4, 1, grey, KvVec3(),
         BadCornerMessage(-1) + BadCornerMessage(99999999999)},
        {"corner read before its vertex", "SURF\nV 0 0 0\nF\nV 0 1 2\nE\nV 1 0 0\nV 0 1 0\n", 1, 3, 0, grey, KvVec3(),
         BadCornerMessage(1) + BadCornerMessage(2)},
        {"twelve bad corners", kQuadVertices + "F\nV 100 101 102 103 104 105 106 107 108 109 110 111\nE\n", 1, 4, 0,
         grey, KvVec3(), twelveBad},
        {"vertex line beginning with a blank", "SURF\nV 0 0 0\n V 1 0 0\nV 0 1 0\n", 0, 1, 0, grey, KvVec3(), ""},
        {"comment beginning with a blank", "SURF\n # note\nV 0 0 0\n", 0, 0, 0, grey, KvVec3(), ""},
        {"extension lines are skipped", kQuadVertices + "F\nV 0 1 2\nE\nGF 0 0\nZA 0 1\nYN 0 1\nM \"m\"\n", 1, 4, 1,
         grey, KvVec3(), ""},
        {"unknown line ends the read", kQuadVertices + "Q 1\nF\nV 0 1 2\nE\n", 0, 4, 0, grey, KvVec3(), ""},
        {"face opened inside a face", kQuadVertices + "F\nV 0 1 2\nF\nE\n", 0, 4, 0, grey, KvVec3(), ""},
        {"vertex with two coordinates is refused", "SURF\nV 0 0 0\nV 1 2\nV 0 1 0\n", 0, 1, 0, grey, KvVec3(), ""},
        {"non-finite coordinate is refused", "SURF\nV 0 0 0\nV nan 0 0\n", 0, 1, 0, grey, KvVec3(), ""},
        {"overflowing coordinate is refused", "SURF\nV 0 0 1e999\n", 0, 0, 0, grey, KvVec3(), ""},
        {"word that is no number reads as 0", "SURF\nV a 0 0\nV 1 0 0\nV 0 1 0\nF\nV 0 1 x 2\nE\n", 1, 3, 1, grey,
         KvVec3(), ""},
        {"carriage returns", "SURF\r\nV 0 0 0\r\nV 1 0 0\r\nV 0 1 0\r\nF\r\nV 0 1 2\r\nE\r\n", 1, 3, 1, grey, KvVec3(),
         ""},
    };
    for (const ReadCase& c : cases) {
        TempFile file(c.file);
        KvShell shell;
        StdoutCapture cap;
        EXPECT_EQ(shell.LoadSrf(file.Path(), nullptr, nullptr), c.result) << c.name;
        EXPECT_EQ(cap.Take(), c.printed) << c.name;
        EXPECT_EQ(shell.GetNumVertex(), c.vertices) << c.name;
        EXPECT_EQ(shell.GetNumPolygon(), c.polygons) << c.name;
        EXPECT_EQ(shell.srfState, nullptr) << c.name;
        if (c.polygons == 0) continue;
        auto p = shell.FindNextPolygon(nullptr);
        KvColor color;
        shell.GetColorOfPolygon(color, p);
        EXPECT_EQ(color, c.color) << c.name;
        EXPECT_EQ(shell.GetNormalOfPolygon(p), c.normal) << c.name;
    }
}

TEST(SrfRead, MarkedPolygonsAndRoundVertices) {
    TempFile file("SURF\nV 0 0 0 R\nV 1 0 0 X\nV 0 1 0 r\nV 1 1 0\nF\nV 0 1 2\nE\nF\nB\nV 1 3 2\nE\n");
    KvShell shell;
    KvShellPolygonList marked;
    KvShellVertexList round;
    marked.Append(nullptr);  // emptied by the reader
    ASSERT_EQ(shell.LoadSrf(file.Path(), &marked, &round), 1);
    ASSERT_EQ(round.GetN(), 2);
    EXPECT_EQ(round[0], shell.GetVertexHandleFromId(0));
    EXPECT_EQ(round[1], shell.GetVertexHandleFromId(2));
    ASSERT_EQ(marked.GetN(), 1);
    EXPECT_EQ(marked[0], shell.GetPolygonHandleFromId(1));
}

TEST(SrfRead, ReadingReplacesLiveItemsAndKeepsFrozenOnes) {
    KvShell shell;
    auto v = AddVertices(shell, {{5, 5, 5}, {6, 5, 5}, {5, 6, 5}});
    auto old = AddPolygon(shell, {v[0], v[1], v[2]});
    shell.FreezePolygon(old);
    TempFile file(Face(""));
    ASSERT_EQ(shell.LoadSrf(file.Path(), nullptr, nullptr), 1);
    EXPECT_EQ(shell.GetNumVertex(), 4);
    EXPECT_EQ(shell.GetSearchKey(shell.FindNextVertex(nullptr)), 1u);
    EXPECT_TRUE(shell.IsFrozenPolygon(old));
    EXPECT_EQ(shell.LoadSrf("/nonexistent/dir/x.srf", nullptr, nullptr), 0);
    EXPECT_EQ(shell.GetNumVertex(), 4);
}

TEST(SrfRead, OneLineParserNeedsAReadingState) {
    KvShell shell;
    EXPECT_EQ(shell.ReadSrfOneLine("V 0 0 0", nullptr, nullptr), 0);
    EXPECT_EQ(shell.EndReadSrf(), 0);
    ASSERT_EQ(shell.BegimMergeSrf(), 1);
    EXPECT_EQ(shell.ReadSrfOneLine("V 0 0 0", nullptr, nullptr), 1);
    EXPECT_EQ(shell.GetNumVertex(), 1);
    EXPECT_EQ(shell.EndReadSrf(), 1);
}

TEST(SrfWrite, WritesTheShellLineByLine) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.5, 2, -1e-7}});
    auto t = AddPolygon(shell, {v[0], v[1], v[2]});
    auto q = AddPolygon(shell, {v[0], v[2], v[1], v[3]});
    shell.SetNormalOfPolygon(q, KvVec3(0, 0, -1));
    KvColor red;
    red.SetIntRGB(255, 0, 0);
    shell.SetColorOfPolygon(q, red);
    KvShellPolygonHandle marked[1] = {q};
    KvShellVertexHandle round[1] = {v[1]};
    TempFile file;
    ASSERT_EQ(shell.SaveSrf(file.Path(), 1, marked, 1, round), 1);
    EXPECT_EQ(file.Read(),
              "SURF\n"
              "V 0.000000 0.000000 0.000000\n"
              "V 1.000000 0.000000 0.000000 R\n"
              "V 1.000000 1.000000 0.000000\n"
              "V 0.500000 2.000000 -0.000000\n"
              "F\nV 0 1 2\nC 16912\n"
              "N 0.666667 0.333333 0.000000 0.000000 0.000000 0.000000\nE\n"
              "F\nB\nV 0 2 1 3\nC 992\n"
              "N 0.625000 0.750000 -0.000000 0.000000 0.000000 -1.000000\nE\n"
              "E\n");
    // Grey comes back from the 15-bit code as the nearest representable level.
    KvShell back;
    ASSERT_EQ(back.LoadSrf(file.Path(), nullptr, nullptr), 1);
    KvColor c;
    back.GetColorOfPolygon(c, back.FindNextPolygon(nullptr));
    EXPECT_EQ(c, Rgba(131, 131, 131, 255));
    (void)t;
}

TEST(SrfWrite, LongPolygonsTakeEightCornersALine) {
    KvShell shell;
    std::vector<KvShellVertexHandle> v;
    for (int i = 0; i < 9; ++i) v.push_back(shell.AddVertex(KvVec3(std::cos(i), std::sin(i), 0)));
    shell.AddPolygon(9, v.data());
    shell.AddPolygon(0, static_cast<const KvShellVertexHandle*>(nullptr));
    TempFile file;
    ASSERT_EQ(shell.SaveSrf(file.Path(), 0, nullptr, 0, nullptr), 1);
    const std::string text = file.Read();
    EXPECT_NE(text.find("F\nV 0 1 2 3 4 5 6 7\nV 8\nC "), std::string::npos);
    // A polygon without corners writes no corner line and the origin as its centre.
    EXPECT_NE(text.find("F\nC 16912\nN 0.000000 0.000000 0.000000 "), std::string::npos);
}

TEST(SrfWrite, FailedWritesAreReported) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    AddPolygon(shell, {v[0], v[1], v[2]});
    EXPECT_EQ(shell.SaveSrf("/dev/full", 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(shell.SaveSrf("/nonexistent/dir/x.srf", 0, nullptr, 0, nullptr), 0);
}

TEST(SrfWrite, WrittenShellReadsBackWithTheWrittenPrecision) {
    KvShell shell;
    kvtest::MakeUnitCube(shell);
    shell.ModifyVertexPosition(shell.GetVertexHandleFromId(7), KvVec3(1.23456789, 1.0000004, 0.9999996));
    for (auto p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        KvVec3 n;
        shell.ComputeNormalOfPolygon(n, p);
        shell.SetNormalOfPolygon(p, n);
    }
    TempFile file;
    ASSERT_EQ(shell.SaveSrf(file.Path(), 0, nullptr, 0, nullptr), 1);
    KvShell back;
    ASSERT_EQ(back.LoadSrf(file.Path(), nullptr, nullptr), 1);
    ASSERT_EQ(back.GetNumVertex(), shell.GetNumVertex());
    ASSERT_EQ(back.GetNumPolygon(), shell.GetNumPolygon());
    for (int32_t i = 0; i < 8; ++i) {
        KvVec3 a, b;
        shell.GetVertexPosition(a, shell.GetVertexHandleFromId(i));
        back.GetVertexPosition(b, back.GetVertexHandleFromId(i));
        EXPECT_NEAR((a - b).Length(), 0.0, 1e-6);
    }
    for (int32_t i = 0; i < 12; ++i) {
        auto p = shell.GetPolygonHandleFromId(i), q = back.GetPolygonHandleFromId(i);
        EXPECT_NEAR((shell.GetNormalOfPolygon(p) - back.GetNormalOfPolygon(q)).Length(), 0.0, 1e-6);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(shell.GetVertexIdFromHandle(p->payload.vertexList[k]),
                      back.GetVertexIdFromHandle(q->payload.vertexList[k]));
    }
    // Writing what was read gives the same text.
    TempFile again;
    ASSERT_EQ(back.SaveSrf(again.Path(), 0, nullptr, 0, nullptr), 1);
    EXPECT_EQ(again.Read(), file.Read());
}

}  // namespace

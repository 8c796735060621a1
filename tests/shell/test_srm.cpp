// SRM files: extension lines read into the store, the writer, and round trips.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/ext_info.h"
#include "shell/shell.h"
#include "shell/srm.h"
#include "shell_fixtures.h"
#include "tests/support/child.h"

using kvtest::AddPolygon;
using kvtest::AddVertices;
using kvtest::StdoutCapture;
using kvtest::TempFile;

namespace {

const std::string kFixture = std::string(KV_TEST_DATA_DIR) + "/shell/every_keyword.srm";

// Ten vertices and five triangles, then the given extension lines.
std::string SmallFile(const std::string& extension) {
    std::string s = "Surf\n";
    for (int i = 0; i < 10; ++i) s += "V " + std::to_string(i) + " " + std::to_string(i % 2) + " 0\n";
    for (int i = 0; i < 5; ++i)
        s += "F\nV " + std::to_string(i) + " " + std::to_string(i + 1) + " " + std::to_string(i + 2) + "\nE\n";
    return s + extension;
}

struct Loaded {
    KvShell shell;
    KvShlExtInfo store;
    KVRESULT result = 0;
    explicit Loaded(const std::string& text) {
        TempFile file(text);
        result = KvShellLoadSrm(shell, store, file.Path());
    }
    int Vid(KvShellVertexHandle v) { return shell.GetVertexIdFromHandle(v); }
    int Pid(KvShellPolygonHandle p) { return shell.GetPolygonIdFromHandle(p); }
    std::vector<int> EdgeVertices(int64_t k) {
        std::vector<int> ids;
        for (auto v : store.constEdge[k].vertex) ids.push_back(Vid(v));
        return ids;
    }
    std::string Written() {
        TempFile out;
        EXPECT_EQ(KvShellSaveSrm(out.Path(), shell, store), 1);
        return out.Read();
    }
};

std::string ExtensionPart(const std::string& text) {
    const size_t end = text.rfind("E\n");
    return end == std::string::npos ? text : text.substr(end + 2);
}

TEST(SrmRead, ExtensionLines) {
    struct Case {
        const char* name;
        std::string lines;
        std::function<void(Loaded&)> check;
    };
    const std::vector<Case> cases = {
        {"lower-case keyword", "gl 3 0 1 2\n",
         [](Loaded& l) {
             ASSERT_EQ(l.store.constEdge.GetN(), 1);
             EXPECT_EQ(l.store.constEdge[0].id, 3);
             EXPECT_EQ(l.store.constEdge[0].isLoop, 1);
             EXPECT_EQ(l.EdgeVertices(0), (std::vector<int>{0, 1, 2}));
         }},
        {"a missing vertex ignores the whole line", "GE 5 0 1 99\nGE 6 0 -1\n",
         [](Loaded& l) { EXPECT_EQ(l.store.constEdge.GetN(), 0); }},
        {"settings before the vertices", "ZE 7 0.5\nGE 7 0 1\n",
         [](Loaded& l) {
             ASSERT_EQ(l.store.constEdge.GetN(), 1);
             EXPECT_EQ(l.store.constEdge[0].elemSize, 0.5);
             EXPECT_EQ(l.EdgeVertices(0), (std::vector<int>{0, 1}));
         }},
        {"lines of one id add up", "GE 1 0 1\nGE 1 2 3\nGL 1\n",
         [](Loaded& l) {
             ASSERT_EQ(l.store.constEdge.GetN(), 1);
             EXPECT_EQ(l.EdgeVertices(0), (std::vector<int>{0, 1, 2, 3}));
             EXPECT_EQ(l.store.constEdge[0].isLoop, 1);
         }},
        {"quoted label leaves the edge open", "GE 2 0 1\nLL 2 \"top\"\n",
         [](Loaded& l) {
             EXPECT_STREQ(l.store.constEdge[0].label.GetText(), "top");
             EXPECT_EQ(l.store.constEdge[0].isLoop, 0);
         }},
        {"thickness pairs", "ZT 0 1.5 3\n",
         [](Loaded& l) {
             ASSERT_EQ(l.store.vertexInfo.GetN(), 1);
             EXPECT_EQ(l.Vid(l.store.vertexInfo[0].vertex), 0);
             EXPECT_EQ(l.store.vertexInfo[0].thickness, 1.5);
         }},
        {"thickness with a missing vertex ignores the line", "ZT 0 1.5 10 2\n",
         [](Loaded& l) { EXPECT_EQ(l.store.vertexInfo.GetN(), 0); }},
        {"low byte of a polygon value", "ZA 4 300\n",
         [](Loaded& l) {
             ASSERT_EQ(l.store.polygonInfo.GetN(), 1);
             EXPECT_EQ(l.store.polygonInfo[0].GetZA(), 44);
             EXPECT_EQ(l.Pid(l.store.polygonInfo[0].polygon), 4);
         }},
        {"short point-triple line", "ZPC 2 0 0\n",
         [](Loaded& l) {
             EXPECT_EQ(l.store.pointTriple.GetN(), 1);
             EXPECT_EQ(l.store.polygonInfo.GetN(), 0);
         }},
        {"point triple of a polygon", "ZPC 2 1 2 3\nZPC 2 4 5 6 7 8 9 1 2 3 0.5 0.25\n",
         [](Loaded& l) {
             ASSERT_EQ(l.store.polygonInfo.GetN(), 1);
             EXPECT_EQ(l.store.polygonInfo[0].pointTripleIndex, 1);
             const KvPointTriple* t = l.store.pointTriple.Get(1);
             EXPECT_EQ(t->point[2], KvVec3(1, 2, 3));
             EXPECT_EQ(t->value[1], 0.25);
         }},
        {"non-finite point refuses the line", "ZPC 2 1 nan 3\n",
         [](Loaded& l) { EXPECT_EQ(l.store.pointTriple.GetN(), 0); }},
        {"front and back sets", "ZFB F3 10 11\nZFB B3 12\nZFB X4 1\n",
         [](Loaded& l) {
             ASSERT_EQ(l.store.frontBack.GetN(), 2);
             EXPECT_EQ(l.store.frontBack[0].id, 3);
             EXPECT_EQ(l.store.frontBack[0].front.GetN(), 2);
             EXPECT_EQ(l.store.frontBack[0].front[1], 11);
             EXPECT_EQ(l.store.frontBack[0].back.GetN(), 1);
             EXPECT_EQ(l.store.frontBack[1].id, 4);
         }},
        {"vertex links", "YN 1 4\nYE 2 5 6\nYF 3 7\nYE 4 5\nYN 10 1\n",
         [](Loaded& l) {
             ASSERT_EQ(l.store.vertexLink.GetN(), 3);
             EXPECT_EQ(l.store.vertexLink[1].kind, KVSRM_MAP_EDGE);
             EXPECT_EQ(l.store.vertexLink[1].value2, 6);
             EXPECT_EQ(l.Vid(l.store.vertexLink[2].vertex), 3);
         }},
        {"constrained vertices all or nothing", "CV 1 2\nCV 3 77\n",
         [](Loaded& l) { EXPECT_EQ(l.store.constVertex.GetN(), 2); }},
        {"face-group flags and pairs", "GF 3 0 4\nZFI 3 5\nZFGT 3 1.5 5\nZFFT 5 1\n",
         [](Loaded& l) {
             ASSERT_EQ(l.store.faceGroup.GetN(), 2);
             EXPECT_EQ(l.store.faceGroup[0].internalFace, 1);
             EXPECT_EQ(l.store.faceGroup[0].valueZFGT, 1.5);
             EXPECT_EQ(l.store.faceGroup[0].polygon.GetN(), 2);
             EXPECT_EQ(l.store.faceGroup[1].id, 5);
             EXPECT_EQ(l.store.faceGroup[1].thicknessFuncType, 0);
         }},
        {"id beyond 32 bits is ignored", "GE 99999999999 0 1\nGV 99999999999 1 2\n",
         [](Loaded& l) {
             EXPECT_EQ(l.store.constEdge.GetN(), 0);
             EXPECT_EQ(l.store.volume.GetN(), 0);
         }},
        {"blank, comment and unknown lines", "   \n# GE 1 0 1\nQQ 1 2\nGEX 1 0 1\n",
         [](Loaded& l) {
             EXPECT_EQ(l.store.constEdge.GetN(), 0);
             EXPECT_EQ(l.shell.GetNumPolygon(), 5);
         }},
        {"leading blanks and control characters", " \t\x01GE 1 0 1\n",
         [](Loaded& l) { EXPECT_EQ(l.store.constEdge.GetN(), 1); }},
        {"volumes and model name", "GV 2 7 8\nLV 2 \"fluid\"\nM \"car body\"\n",
         [](Loaded& l) {
             ASSERT_EQ(l.store.volume.GetN(), 1);
             EXPECT_EQ(l.store.volume[0].faceGroup[1], 8);
             EXPECT_STREQ(l.store.volume[0].label.GetText(), "fluid");
             EXPECT_STREQ(l.store.modelName.GetText(), "car body");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdoutCapture cap;
        Loaded l(SmallFile(c.lines));
        EXPECT_EQ(l.result, 1);
        EXPECT_EQ(l.shell.GetNumVertex(), 10);
        c.check(l);
        EXPECT_EQ(cap.Take(), "");
    }
}

TEST(SrmRead, ScratchWordsHoldRecordPositions) {
    Loaded l(SmallFile("ZT 3 1\nZT 1 2\nZA 2 1\n"));
    EXPECT_EQ(l.shell.GetVertexHandleFromId(3)->payload.Scratch(), 0);
    EXPECT_EQ(l.shell.GetVertexHandleFromId(1)->payload.Scratch(), 1);
    EXPECT_EQ(l.shell.GetVertexHandleFromId(0)->payload.Scratch(), -1);
    EXPECT_EQ(l.shell.GetPolygonHandleFromId(2)->payload.Scratch(), 0);
    EXPECT_EQ(l.shell.GetPolygonHandleFromId(0)->payload.Scratch(), -1);
}

// A vertex line the shell cannot take fails the load and is named: skipped,
// it would shift every later vertex number and join the wrong corners.
TEST(SrmRead, AVertexWithoutThreeFiniteCoordinatesFailsTheLoad) {
    const char* lines[] = {"V nan 0 0", "V inf -inf 1e400", "V 1 2", "v 0 0 nan R"};
    for (const char* bad : lines) {
        const std::string text = "Surf\nV 0 0 0\n" + std::string(bad) + "\nV 1 0 0\nV 0 1 0\nF\nV 0 1 2\nE\n";
        StdoutCapture capture;
        Loaded l(text);
        const std::string out = capture.Take();
        EXPECT_EQ(l.result, 0) << bad;
        EXPECT_NE(out.find("Line 3: a vertex needs three finite coordinates."), std::string::npos) << bad << out;
    }
    Loaded good("Surf\nV 0 0 0\nV 1 0 0 R\nV 0 1 0\nF\nV 0 1 2\nE\n");
    EXPECT_EQ(good.result, 1);
    EXPECT_EQ(good.shell.GetNumPolygon(), 1);
}

// Reading a line costs memory in proportion to the line with a small factor:
// a line of millions of short words once took fifty times its size.
TEST(SrmRead, ALongLineCostsLittleMoreThanItself) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "skipped: the address sanitizer's own memory hides the figure";
#endif
    const std::string head = SmallFile("");
    const std::string face = "Surf\nV 0 0 0\nV 1 0 0\nV 0 1 0\nF\nV";
    std::string words;
    for (int i = 0; i < 2500000; ++i) words += " 1";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"polygon corners", face + words + "\nE\nE\n"},
        {"face-group members", head + "GF 1" + words + "\n"},
        {"unknown record", head + "QQ" + words + "\n"},
    };
    constexpr double kLineBytes = 5e6;
    for (const auto& c : cases) {
        TempFile file(c.text);
        const kvtest::ChildResult r = kvtest::RunInChild([&] {
            struct rusage before, after;
            getrusage(RUSAGE_SELF, &before);
            KvShell shell;
            KvShlExtInfo store;
            KvShellLoadSrm(shell, store, file.Path());
            getrusage(RUSAGE_SELF, &after);
            std::printf("%ld\n", after.ru_maxrss - before.ru_maxrss);
        });
        ASSERT_TRUE(r.exited) << c.what;
        const double grown = std::stod(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1)) * 1024.0;
        EXPECT_LT(grown, 20 * kLineBytes) << c.what;
    }
}

TEST(SrmRead, UnopenableFileChangesNothing) {
    KvShell shell;
    KvShlExtInfo store;
    AddVertices(shell, {{0, 0, 0}});
    store.modelName.Set("kept");
    EXPECT_EQ(KvShellLoadSrm(shell, store, "/nonexistent/dir/a.srm"), 0);
    EXPECT_EQ(shell.GetNumVertex(), 1);
    EXPECT_STREQ(store.modelName.GetText(), "kept");
}

TEST(SrmRoundTrip, EveryKeywordSurvivesASecondRoundTripByteForByte) {
    KvShell shell;
    KvShlExtInfo store;
    ASSERT_EQ(KvShellLoadSrm(shell, store, kFixture.c_str()), 1);
    // A few things read from the fixture.
    ASSERT_EQ(store.constEdge.GetN(), 3);
    EXPECT_EQ(store.constEdge[0].vertex.GetN(), 20);
    EXPECT_STREQ(store.constEdge[0].label.GetText(), "feature line one");
    EXPECT_EQ(store.constEdge[0].flagZEFLG, 1);
    EXPECT_EQ(store.constEdge[2].id, -1);
    EXPECT_EQ(store.faceGroup[1].polygon.GetN(), 3);
    EXPECT_EQ(store.roundVertex.GetN(), 1);
    EXPECT_EQ(store.markedPolygon.GetN(), 1);
    EXPECT_EQ(store.frontBack.GetN(), 1);
    EXPECT_STREQ(store.modelName.GetText(), "model name");

    TempFile second, third;
    ASSERT_EQ(KvShellSaveSrm(second.Path(), shell, store), 1);
    KvShell shell2;
    KvShlExtInfo store2;
    ASSERT_EQ(KvShellLoadSrm(shell2, store2, second.Path()), 1);
    ASSERT_EQ(KvShellSaveSrm(third.Path(), shell2, store2), 1);
    EXPECT_EQ(second.Read(), third.Read());

    const std::string ext = ExtensionPart(second.Read());
    // 20 vertices: a line of 16 and a line of 4; the missing id takes 0.
    EXPECT_EQ(ext.substr(0, ext.find("LE 7")),
              "GE 7 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\nGE 7 16 17 18 19\n");
    EXPECT_NE(ext.find("GE 0 5 6\n"), std::string::npos);
    EXPECT_NE(ext.find("ZP 0 0.500000\nZPT 0 0.250000\n"), std::string::npos);
    EXPECT_NE(ext.find("ZT 7 -1.000000\n"), std::string::npos);
    EXPECT_EQ(ext.find("ZEFLG"), std::string::npos);
    EXPECT_EQ(ext.find("ZFB"), std::string::npos);
    EXPECT_EQ(store2.constEdge[0].flagZEFLG, 0);
    EXPECT_EQ(store2.frontBack.GetN(), 0);
}

TEST(SrmWrite, EmptyStoreWritesNoExtensionLine) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    AddPolygon(shell, {v[0], v[1], v[2]});
    KvShlExtInfo store;
    TempFile out;
    ASSERT_EQ(KvShellSaveSrm(out.Path(), shell, store), 1);
    EXPECT_EQ(out.Read(),
              "Surf\nV 0.000000 0.000000 0.000000\nV 1.000000 0.000000 0.000000\nV 0.000000 1.000000 0.000000\n"
              "F\nV 0 1 2\nC 128 128 128\nN 0 0 0 0.000000 0.000000 0.000000\nE\n");
}

TEST(SrmWrite, RecordsWrittenAsTheirLines) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    auto p = AddPolygon(shell, {v[0], v[1], v[2]});
    KvShlExtInfo store;
    KvShlExtConstEdge e;
    e.vertex.Append(v[0]);
    e.vertex.Append(v[2]);
    e.elemSize = KvTolerance / 2;  // not above the tolerance
    store.constEdge.Append(e);
    KvShlExtFaceGroup g;
    g.id = 0;
    g.polygon.Append(p);
    store.faceGroup.Append(g);
    KvShlExtFaceGroup g2;
    store.faceGroup.Append(g2);
    KvShlExtVertex t;
    t.vertex = v[1];
    store.vertexInfo.Append(t);
    KvShlExtPolygon r;
    r.polygon = p;
    r.valueZP = 0.5;
    r.valueZPT = 0.25;
    r.SetZU(1);
    r.pointTripleIndex = 3;  // beyond the triples: none
    store.polygonInfo.Append(r);
    KvShlExtVertexLink link;
    link.kind = 9;  // unknown kinds are not written
    link.vertex = v[0];
    store.vertexLink.Append(link);
    TempFile out;
    ASSERT_EQ(KvShellSaveSrm(out.Path(), shell, store), 1);
    EXPECT_EQ(ExtensionPart(out.Read()), "GE 0 0 2\nGF 0 0\nZT 1 -1.000000\nZP 0 0.500000\nZPT 0 0.250000\nZU 0\n");
    EXPECT_EQ(store.constEdge[0].id, 0);
    EXPECT_EQ(store.faceGroup[1].id, 1);
}

TEST(SrmWrite, LabelsAreWrittenSoThatTheyReadBackAsWritten) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    AddPolygon(shell, {v[0], v[1], v[2]});
    KvShlExtInfo store;
    KvShlExtConstEdge e;
    e.id = 1;
    e.vertex.Append(v[0]);
    e.vertex.Append(v[1]);
    e.label.Set("a \"b\"\nGE 9 0 1\r\tc\xe9");
    store.constEdge.Append(e);
    store.modelName.Set("x\"\ny");
    TempFile out;
    ASSERT_EQ(KvShellSaveSrm(out.Path(), shell, store), 1);
    const std::string ext = ExtensionPart(out.Read());
    EXPECT_EQ(ext, "GE 1 0 1\nLE 1 \"a 'b' GE 9 0 1  c?\"\nM \"x' y\"\n");
    KvShell back;
    KvShlExtInfo backStore;
    ASSERT_EQ(KvShellLoadSrm(back, backStore, out.Path()), 1);
    ASSERT_EQ(backStore.constEdge.GetN(), 1);
    EXPECT_STREQ(backStore.constEdge[0].label.GetText(), "a 'b' GE 9 0 1  c?");
    EXPECT_STREQ(backStore.modelName.GetText(), "x' y");
}

TEST(SrmWrite, FailedWritesAreReported) {
    KvShell shell;
    KvShlExtInfo store;
    ASSERT_EQ(KvShellLoadSrm(shell, store, kFixture.c_str()), 1);
    EXPECT_EQ(KvShellSaveSrm("/dev/full", shell, store), 0);
    EXPECT_EQ(KvShellSaveSrm("/nonexistent/dir/a.srm", shell, store), 0);
}

}  // namespace

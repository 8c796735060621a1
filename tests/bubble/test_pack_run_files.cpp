// The packing stage's input by extension, the .msh reader, and the bubble
// files: EBI across a shared border, BPP pre-placement, BIF and normals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "bubble/pack_run_files.h"
#include "bubble/pack_run_main.h"
#include "bubble/store.h"
#include "foundation/error.h"
#include "foundation/log_file.h"
#include "shell/ext_info.h"
#include "shell/srm.h"
#include "tests/bubble/bubble_fixtures.h"
#include "tests/support/tools.h"
#include "tests/support/scratch_dir.h"

namespace {

// Runs the packing stage in this process with lists of command words, and also calls the store's
// loaders directly, on small text files written to the temporary directory and on the test data. A
// run goes through RunStage, which gives back the exit code and the captured standard output; what
// else it did is read from the log and from the files it wrote. The loader tests look into a
// KvBubbleStore after a load and compare what was accepted with what was reported. The last
// fixture packs whole parts and checks that the written surface is closed and hardly depends on
// the input format.
std::string Temp(const std::string& name) {
    // The process number keeps test programs that run at the same time apart. Within one process a
    // name gives the same path each time, so a later write replaces the earlier file.
    return testing::TempDir() + std::to_string(getpid()) + "_files_" + name;
}

std::string WriteTemp(const std::string& name, const std::string& text) {
    const std::string path = Temp(name);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a loader opens the path.
    std::ofstream(path) << text;
    return path;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A newline at the end of the text adds no empty entry, but an empty line inside it does:
    // "a\n\nb\n" gives three entries. The counts of lines in the tests rest on this.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& head) {
    std::vector<std::string> out;
    for (const std::string& line : Lines(text))
        if (line.rfind(head, 0) == 0) out.push_back(line);
    return out;
}

std::string Plate(const char* half) { return std::string(KV_TEST_DATA_DIR) + "/plate_halves/" + half + ".srm"; }

// The code stays -1 until the stage has returned one.
struct StageRun {
    int code = -1;
    std::string out;
};

// All three pointers are null, so the stage gets no data exchange, and surfaces come and go
// through the files named in the words. The words are borrowed pointers, so the caller's strings
// must live until this returns.
StageRun RunStage(std::vector<const char*> words) {
    testing::internal::CaptureStdout();
    StageRun r;
    r.code = KvPackRunWithNewStore(static_cast<int>(words.size()), words.data(), nullptr, nullptr, nullptr);
    r.out = testing::internal::GetCapturedStdout();
    // The log is closed before the result goes back, because callers read the file given by
    // -newlogfile right after the run.
    KvGetBubbleLogFile().Close();
    return r;
}

// A plate half packed from its file: edge and face bubbles, no interior.
StageRun PackPlate(const std::string& in, const std::string& out, std::vector<const char*> extra) {
    std::vector<const char*> words = {"-in", in.c_str(), "-out", out.c_str(), "-e", "20", "-f", "20",
                                      "-autotfdu", "8", "-nthread", "2"};
    // The extra words go behind the common ones, so an option and its value must stand next to
    // each other in the list passed in.
    words.insert(words.end(), extra.begin(), extra.end());
    return RunStage(words);
}

class PackFilesTest : public kvtest::BubbleTest {};

// ---- input by extension ----

TEST_F(PackFilesTest, InputIsChosenByExtensionAndFailuresGiveTheirCodes) {
    KvShell cube;
    kvtest::MakeUnitCube(cube);
    KvShlExtInfo none;
    // The upper-case .SRM here and .MSH below show that the letter case of an extension does not
    // matter.
    const std::string srm = Temp("cube.SRM"), stl = Temp("cube.stl"), log = Temp("load.log");
    ASSERT_EQ(KvShellSaveSrm(srm.c_str(), cube, none), KVOK);
    ASSERT_EQ(cube.SaveBinStl(stl.c_str(), "cube"), KVOK);
    // A tetrahedron with four nodes and four triangles, hence the 4 and 4 expected in the log.
    // Each element line gives its number, its node count and then the nodes.
    const std::string msh = WriteTemp("cube.MSH",
                                      "nofnod 4\nnod 1 0 0 0\nnod 2 1 0 0\nnod 3 0 1 0\nnod 4 0 0 1\nnofel2 4\n"
                                      "el2 1 3 1 3 2\nel2 2 3 1 2 4\nel2 3 3 1 4 3\nel2 4 3 2 3 4\n");
    // The text begins like a surface file, yet the load must fail: the extension decides, not the
    // contents.
    const std::string unknown = WriteTemp("x.sr", "SURF\n");
    struct Case {
        std::string name;
        int code;
        std::vector<std::string> printed;
        std::vector<std::string> logged;
    };
    // The cube has 12 triangles, so its STL file holds 36 separate corners; INPUTNVTX 8 shows that
    // the reader joins equal ones. An unknown extension and a missing file both print "Cannot open
    // the file." and differ in their code and log line.
    const std::vector<Case> cases = {
        {srm, 0, {}, {"INPUTNVTX 8\n", "INPUTNPLG 12\n"}},
        {stl, 0, {}, {"INPUTNVTX 8\n"}},
        {msh, 0, {}, {"INPUTNVTX 4\n", "INPUTNPLG 4\n"}},
        {unknown,
         KV_ERR_INPUT,
         {"KvBubbleStore::LoadGeneral\n  Unknown file type.\n", "Cannot open the file.\n"},
         {"ERROR 35002 \"Error in Data File.\"\n"}},
        {Temp("missing.srf"), KV_ERR_FILE_NOT_FOUND, {"Cannot open the file.\n"}, {"ERROR 35001 \"File Not Found.\"\n"}},
        {"NULL", 0, {}, {"FREADENDTIME"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a line logged by the case before could satisfy the search of this one.
        std::remove(log.c_str());
        // With no bubbles asked for and no output named, the run does little more than load, which
        // is the part tested here.
        const StageRun r = RunStage({"-in", c.name.c_str(), "-e", "0", "-f", "0", "-i", "0", "-autotfdu", "2",
                                     "-newlogfile", log.c_str()});
        EXPECT_EQ(r.code, c.code) << r.out;
        for (const std::string& p : c.printed) EXPECT_NE(r.out.find(p), std::string::npos) << p;
        const std::string logged = kvtest::ReadWholeFile(log);
        for (const std::string& l : c.logged) EXPECT_NE(logged.find(l), std::string::npos) << l << logged;
    }
    // "NULL" packs nothing.
    EXPECT_EQ(RunStage({"-in", "NULL", "-f", "1", "-newlogfile", log.c_str()}).code, 0);
    EXPECT_EQ(kvtest::ReadWholeFile(log).find("INPUTNVTX"), std::string::npos);
}

// The store is used twice on purpose: the second load fails, and nothing of the plate from the
// first may stay behind, neither vertices nor const edges.
TEST_F(PackFilesTest, LoaderKeepsTheNameAndEmptiesTheStoreOnFailure) {
    KvBubbleStore store;
    testing::internal::CaptureStdout();
    ASSERT_EQ(store.LoadGeneral(Plate("left").c_str(), 1, 0), KVOK);
    EXPECT_EQ(store.GetInputShellFileName(), Plate("left"));
    EXPECT_EQ(store.constEdgeList.GetN(), 4);
    // The header is right and the extension known, so the failure comes from the coordinate that
    // is not a number, after reading has begun.
    const std::string bad = WriteTemp("bad.srm", "SURF\nV 0 0 nan\n");
    EXPECT_EQ(store.LoadGeneral(bad.c_str(), 1, 0), KVERR);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(store.shell.GetNumVertex(), 0);
    EXPECT_EQ(store.constEdgeList.GetN(), 0);
}

// ---- .msh ----

std::string ManyNodeElement(int n) {
    std::string text = "nofnod " + std::to_string(n) + "\n";
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * M_PI * i / n;
        text += "nod " + std::to_string(i + 1) + " " + std::to_string(std::cos(a)) + " " +
                std::to_string(std::sin(a)) + " 0\n";
    }
    // For n = 2000 this one element line grows to about 8,900 characters, so a reader with a short
    // fixed line buffer would cut it.
    text += "nofel2 1\nel2 1 " + std::to_string(n);
    for (int i = 1; i <= n; ++i) text += " " + std::to_string(i);
    return text + "\n";
}

TEST_F(PackFilesTest, MshReaderTakesValidRecordsAndReportsBadLines) {
    const std::string nodes = "nofnod 3\nnod 7 0 0 0\nnod 9 1 0 0\nnod 4 0 1 0\nnofel2 1\n";
    struct Case {
        const char* name;
        std::string text;
        int64_t vertices;
        std::vector<int64_t> polygonSizes;
        std::vector<std::string> bad;
    };
    const std::vector<Case> cases = {
        {"six lines", nodes + "el2 1 3 1 2 3\n", 3, {3}, {}},
        {"repeated node", nodes + "el2 5 4 1 2 2 3\n", 3, {4}, {"Bad element around line 6"}},
        {"node past the last", nodes + "el2 3 1 2 99\nel2 4 3 1 2 99\nel2 5 3 0 1 2\n", 3, {},
         {"Bad element around line 6", "Bad element around line 7", "Bad element around line 8"}},
        {"more nodes than words", nodes + "el2 1 4 1 2 3\nel2 2 x 1 2 3\n", 3, {},
         {"Bad element around line 6", "Bad element around line 7"}},
        {"upper case and comments", "# made by hand\nnofnod 3\nNOD 1 5 5 5\nnod 1 0 0 0\nheader text\nnod 2 1 0 0\n"
                                    "nod 3 0 1 0\n\nnofel2 1\nEL2 1 3 1 2 3\nel2 1 3 3 2 1\n",
         3, {3}, {}},
        {"element before nofel2", "nod 1 0 0 0\nnod 2 1 0 0\nnod 3 0 1 0\nel2 1 3 1 2 3\n", 3, {},
         {"Bad element around line 4"}},
        {"refused nodes take no number",
         "nod 1 0 0 0\nnod 2 1 0\nnod 3 nan 0 0\nnod 4 1 0 0\nnod 5 0 1e999 0\nnod 6 0 1 0\nnofel2 1\nel2 1 3 1 2 3\n",
         3, {3}, {"Bad node around line 2", "Bad node around line 3", "Bad node around line 5"}},
        {"a 2000-node line", ManyNodeElement(2000), 2000, {2000}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case, since the reader adds to the shell it is given and the counts
        // would otherwise pile up.
        KvBubbleStore store;
        const std::string path = WriteTemp("case.msh", c.text);
        testing::internal::CaptureStdout();
        // Bad lines do not fail the load: they are printed and skipped or kept as the table says,
        // and the result is still KVOK.
        EXPECT_EQ(store.LoadMsh(path.c_str()), KVOK);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(store.shell.GetNumVertex(), c.vertices);
        std::vector<int64_t> sizes;
        // The search starts from a null handle and ends when it gives null, so the sizes come in
        // the shell's own polygon order.
        for (KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr); p; p = store.shell.FindNextPolygon(p))
            sizes.push_back(store.shell.GetNumVertexOfPolygon(p));
        EXPECT_EQ(sizes, c.polygonSizes);
        EXPECT_EQ(LinesStartingWith(printed, "Bad "), c.bad);
    }
}

TEST_F(PackFilesTest, MshNodesAreNumberedByTheirLinesAndAddToTheShell) {
    KvBubbleStore store;
    // This vertex is there before the load. If element numbers counted from the start of the
    // shell, node 1 would be this one and the first corner below would be (9, 9, 9).
    store.shell.AddVertex(KvVec3(9, 9, 9));
    const std::string path =
        WriteTemp("ids.msh", "nofnod 3\nnod 7 0 0 0\nnod 9 1 0 0\nnod 4 0 1 0\nnofel2 1\nel2 1 3 1 2 3\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(store.LoadMsh(path.c_str()), KVOK);
    EXPECT_EQ(store.LoadMsh(Temp("none.msh").c_str()), KVERR);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(store.shell.GetNumPolygon(), 1);
    // One vertex from before and three from the file. The count is taken after the load of a
    // missing file, so it also shows that this failure leaves the shell as it was.
    EXPECT_EQ(store.shell.GetNumVertex(), 4);
    const KvShellVertexHandle* c = store.shell.GetVertexListOfPolygon(store.shell.FindNextPolygon(nullptr));
    EXPECT_EQ(c[0]->payload.position, KvVec3(0, 0, 0));
    EXPECT_EQ(c[1]->payload.position, KvVec3(1, 0, 0));
    EXPECT_EQ(c[2]->payload.position, KvVec3(0, 1, 0));
}

// ---- EBI ----

// A store over the left plate half: its border x = 1 is const edge 2.
class PlateStoreTest : public kvtest::BubbleTest {
protected:
    void SetUp() override {
        BubbleTest::SetUp();
        testing::internal::CaptureStdout();
        ASSERT_EQ(store.LoadGeneral(Plate("left").c_str(), 1, 0), KVOK);
        testing::internal::GetCapturedStdout();
    }
    // The bubbles come in the order the store walks them, and the tests below match bubbles[0],
    // bubbles[1] and so on to the accepted lines of the file from top to bottom. The pointers
    // belong to the store.
    std::vector<KvBubble*> Bubbles() {
        std::vector<KvBubble*> all;
        for (KvBubble* b = store.FindNextBubble(nullptr); b; b = store.FindNextBubble(b)) all.push_back(b);
        return all;
    }
    KvBubbleStore store;
};

TEST_F(PlateStoreTest, EbiLinesPlaceFixedBubblesOnOpenBorderEdgesOnly) {
    // An E line gives the bubble's position and then the two ends of the boundary edge it lies on,
    // found by position; an N line gives only a vertex position. Of the eight lines just the first
    // E and the first N can be placed.
    const std::string ebi = WriteTemp("in.ebi",
                                      "E 1 0.1 0  1 0 0  1 0.25 0\n"           // on the border
                                      "E 0.5 0.1 0  0.5 0 0  0.5 0.25 0\n"     // no such vertex
                                      "E 0.6 0.6 0  0.5 0.5 0  0.75 0.5 0\n"   // an inner edge
                                      "E 1 0.2 0  1 0 0  1 nan 0\n"            // not a number
                                      "E 1 0.2 0  1 0 0\n"                     // too short
                                      "N 1,0.5,0\n"                            // commas separate too
                                      "N 1 0.5 0\n"                            // the vertex has one now
                                      "X 0 0 0\n");
    // Refused lines do not change the result, which is 1 once the file could be read; a file that
    // is missing gives 0, as checked at the end.
    EXPECT_EQ(KvPackRunLoadEbi(store, ebi.c_str(), 1), 1);
    const std::vector<KvBubble*> bubbles = Bubbles();
    ASSERT_EQ(bubbles.size(), 2u);
    const KvBubbleEdge* edge = bubbles[0]->GetEdge();
    ASSERT_TRUE(edge);
    EXPECT_TRUE(bubbles[0]->IsFixed());
    EXPECT_EQ(bubbles[0]->position, KvVec3(1, 0.1, 0));
    EXPECT_EQ(edge->edgeGroup->id, 2);
    // The const edge counts the bubbles given to it from outside, so after one accepted E line it
    // stands at 1.
    EXPECT_EQ(edge->edgeGroup->edgeBubblesGiven, 1);
    const KvBubbleVertex* vertex = bubbles[1]->GetNodeVertex();
    ASSERT_TRUE(vertex);
    // The link must hold in both directions: the bubble knows its vertex, and the vertex knows the
    // bubble, which is what makes the second N line for the same place fail.
    EXPECT_EQ(vertex->nodeBubble, bubbles[1]);
    EXPECT_EQ(vertex->handle->payload.position, KvVec3(1, 0.5, 0));
    EXPECT_TRUE(bubbles[1]->IsFixed());
    EXPECT_EQ(KvPackRunLoadEbi(store, Temp("none.ebi").c_str(), 1), 0);
}

TEST_F(PackFilesTest, NeighbourRunPlacesTheSameBorderBubbles) {
    const std::string ebi = Temp("left.ebi"), left = Temp("left_out.srm"), right = Temp("right_out.srm");
    // A file left by an earlier run under the same name could otherwise feed the second run even
    // if the first wrote nothing.
    std::remove(ebi.c_str());
    const StageRun first = PackPlate(Plate("left"), left, {"-outebifile", ebi.c_str()});
    // KV_PACKRUN_VERTEX_REMAINS is accepted next to 0 here, because the output is still written
    // and can be compared.
    ASSERT_TRUE(first.code == 0 || first.code == KV_PACKRUN_VERTEX_REMAINS) << first.code;
    const StageRun second = PackPlate(Plate("right"), right, {"-inebifile", ebi.c_str()});
    ASSERT_TRUE(second.code == 0 || second.code == KV_PACKRUN_VERTEX_REMAINS) << second.code;

    // The border bubbles of the first run, as its EBI file gives them.
    std::vector<double> written;
    for (const std::string& line : LinesStartingWith(kvtest::ReadWholeFile(ebi), "E ")) {
        std::istringstream s(line.substr(2));
        // Numbers 0 to 2 are the bubble, 3 to 5 and 6 to 8 the ends of its edge. An edge with both
        // ends at x = 1 lies on the shared border, and there y alone, p[1], tells the bubbles
        // apart.
        double p[9];
        for (double& x : p) s >> x;
        if (std::fabs(p[3] - 1) < 1e-9 && std::fabs(p[6] - 1) < 1e-9) written.push_back(p[1]);
    }
    // With no border bubble written, the last loop would have nothing to compare and would pass
    // without proof.
    ASSERT_GT(written.size(), 0u);
    auto borderY = [](const std::string& path) {
        KvShell shell;
        KvShlExtInfo ext;
        EXPECT_EQ(KvShellLoadSrm(shell, ext, path.c_str()), KVOK);
        std::vector<double> y;
        for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v))
            if (std::fabs(v->payload.position.x - 1) < 1e-6) y.push_back(v->payload.position.y);
        // The two halves list their vertices in different orders; sorted by y, the border vertices
        // can be compared one by one.
        std::sort(y.begin(), y.end());
        return y;
    };
    const std::vector<double> a = borderY(left), b = borderY(right);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-6) << i;
    // Equal borders alone could come about without the file, so each bubble written by the first
    // run must also turn up in the second run's output.
    for (double y : written)
        EXPECT_TRUE(std::any_of(b.begin(), b.end(), [y](double v) { return std::fabs(v - y) < 1e-6; })) << y;
}

// ---- BPP ----

TEST_F(PlateStoreTest, BppLinesPlaceFixedBubblesOrSayWhyNot) {
    const std::string bpp = WriteTemp("in.bpp",
                                      "I 0 1 2 3\n"
                                      "F 5 1 2 3\n"
                                      "F 0 0.5 0.4 1\n"
                                      "E 2 1.2 0.3 0\n"
                                      "E 9 1 2 3\n"
                                      "I 0 1 2\n"
                                      "I 0 x 2 3\n"
                                      "Q 0 1 2 3\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(KvPackRunLoadBpp(store, bpp.c_str(), 1), 1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Face Bubble Failed (fgId=5 pos=  1.000000   2.000000   3.000000)\n"), std::string::npos);
    EXPECT_NE(printed.find("Edge Bubble Failed (ceId=9 pos=  1.000000   2.000000   3.000000)\n"), std::string::npos);
    const std::vector<KvBubble*> bubbles = Bubbles();
    ASSERT_EQ(bubbles.size(), 3u);
    for (const KvBubble* b : bubbles) EXPECT_TRUE(b->IsFixed());
    EXPECT_EQ(bubbles[0]->GetKind(), KV_BUBBLE_FREE);
    EXPECT_EQ(bubbles[0]->position, KvVec3(1, 2, 3));
    ASSERT_TRUE(bubbles[1]->GetFace());
    // F and E bubbles are moved onto their geometry: (0.5, 0.4, 1) drops to the plate at z = 0,
    // and (1.2, 0.3, 0) below goes to the border at x = 1.
    EXPECT_NEAR((bubbles[1]->position - KvVec3(0.5, 0.4, 0)).Length(), 0.0, 1e-12);
    const KvBubbleEdge* edge = bubbles[2]->GetEdge();
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->edgeGroup->id, 2);
    EXPECT_NEAR((bubbles[2]->position - KvVec3(1, 0.3, 0)).Length(), 0.0, 1e-12);
    EXPECT_EQ(KvPackRunLoadBpp(store, Temp("none.bpp").c_str(), 1), 0);
}

// ---- BIF and normals ----

TEST_F(PackFilesTest, BifAndNormalsDescribeTheRunsBubblesAndVertices) {
    const std::string bif = Temp("run.bif"), nom = Temp("run.nom"), out = Temp("run_out.srm");
    const StageRun r = PackPlate(Plate("left"), out, {"-biffile", bif.c_str(), "-nomfile", nom.c_str()});
    ASSERT_TRUE(r.code == 0 || r.code == KV_PACKRUN_VERTEX_REMAINS) << r.code;
    int tracked[3] = {0, 0, 0};
    const std::vector<std::string> lines = Lines(kvtest::ReadWholeFile(bif));
    ASSERT_GT(lines.size(), 4u);
    for (const std::string& line : lines) {
        std::istringstream s(line);
        std::string head, kind;
        double v[4];
        s >> head >> v[0] >> v[1] >> v[2] >> v[3] >> kind;
        EXPECT_EQ(head, "IB") << line;
        EXPECT_GT(v[3], 0.0) << line;
        // The place of a letter in this string is its counter: N counts in tracked[0], E in
        // tracked[1], F in tracked[2]. Another letter fails the test, as the run packs no interior
        // bubbles.
        const std::string kinds = "NEF";
        ASSERT_EQ(kind.size(), 1u) << line;
        ASSERT_NE(kinds.find(kind[0]), std::string::npos) << line;
        ++tracked[kinds.find(kind[0])];
    }
    EXPECT_GE(tracked[0], 4);  // the corners
    EXPECT_GT(tracked[1], 0);
    EXPECT_GT(tracked[2], 0);

    KvShell shell;
    KvShlExtInfo ext;
    ASSERT_EQ(KvShellLoadSrm(shell, ext, out.c_str()), KVOK);
    const std::vector<std::string> normals = Lines(kvtest::ReadWholeFile(nom));
    // The normals file has one line for each vertex of the written surface, so the two can be read
    // side by side.
    EXPECT_EQ(static_cast<int64_t>(normals.size()), shell.GetNumVertex());
    for (const std::string& line : normals) {
        std::istringstream s(line);
        double n[3];
        s >> n[0] >> n[1] >> n[2];
        ASSERT_FALSE(s.fail()) << line;
        // The plate is flat in z, so a unit normal has 1 or -1 there; the absolute value accepts
        // either side.
        EXPECT_NEAR(std::fabs(n[2]), 1.0, 1e-6) << line;
    }
}

TEST_F(PackFilesTest, AFileThatCannotBeWrittenFailsTheRun) {
    // The directory does not exist, so opening fails whatever rights the test runs with, while the
    // surface file itself can be written. The failure must therefore come from the option under
    // test.
    for (const char* option : {"-biffile", "-nomfile", "-outebifile"}) {
        SCOPED_TRACE(option);
        const StageRun r = PackPlate(Plate("left"), Temp("fail_out.srm"), {option, "/nonexistent/dir/file.txt"});
        EXPECT_EQ(r.code, KV_ERR_WRITE);
        EXPECT_NE(r.out.find("Cannot write /nonexistent/dir/file.txt.\n"), std::string::npos);
    }
}

// The parts read from their files as the packing stage alone does, with
// the tetrahedral pipeline's packing words: a closed triangle surface comes
// back, and the STL and SRF forms of a part give about the same one
// (their surface vertex counts within 3%). The two forms number the
// vertices differently and round some coordinates a float step apart; the
// remesh's vertex decimation is greedy in vertex order, and on the lever
// renumbering the SRF's vertices alone spreads the count by nearly 2%.
class PackFilesRealPartTest : public kvtest::BubbleTest, public testing::WithParamInterface<const char*> {
protected:
    // The number of vertices the polygons of the written surface use (the
    // interior nodes, which vary more with the input's number precision, are
    // not counted); -1 when the run failed.
    int64_t PackFile(const std::string& in, const std::string& out) {
        const std::vector<const char*> words = {
            "-in",     in.c_str(),      "-out",           out.c_str(),      "-ntfdcell", "320000", "-e",
            "100",     "-f",            "250",            "-i",             "250",       "-testnewfunction",
            "-remeshqualitymode",       "-srmext",        "-isotropic",     "-usesublattice",      "-remeshretry",
            "5",       "-autotfdv",     "5000",           "-nthread",       "2"};
        const StageRun r = RunStage(words);
        EXPECT_TRUE(r.code == 0 || r.code == KV_PACKRUN_VERTEX_REMAINS) << r.code;
        KvShell shell;
        KvShlExtInfo ext;
        if (KvShellLoadSrm(shell, ext, out.c_str()) != KVOK) return -1;
        // Counts how many polygon sides run along each edge. The pair is ordered by std::minmax,
        // so an edge walked from a to b by one polygon and from b to a by its neighbour falls
        // under one key.
        std::map<std::pair<KvShellVertexHandle, KvShellVertexHandle>, int> uses;
        for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
            const int64_t n = shell.GetNumVertexOfPolygon(p);
            const KvShellVertexHandle* c = shell.GetVertexListOfPolygon(p);
            // The remainder closes the loop: in a triangle, i = 2 pairs corner 2 with corner 0.
            for (int64_t i = 0; i < n; ++i) ++uses[std::minmax(c[i], c[(i + 1) % n])];
        }
        EXPECT_GT(uses.size(), 0u);
        // A closed surface uses each edge exactly twice. A count of 1 is the rim of a hole, and 3
        // or more means that sheets meet along the edge.
        EXPECT_EQ(std::count_if(uses.begin(), uses.end(), [](const auto& e) { return e.second != 2; }), 0);
        // The count above is blind to direction, so two neighbours facing opposite ways would pass
        // it; admesh finds these as backwards edges. Where the program is not installed this part
        // is left out.
        if (kvtest::HaveProgram("admesh")) {
            const std::string stl = out + ".stl";
            EXPECT_EQ(shell.SaveBinStl(stl.c_str(), "twin"), KVOK);
            const std::string report = kvtest::AdmeshReport(stl);
            EXPECT_EQ(kvtest::AdmeshFigure(report, "Backwards edges"), "0") << report;
        }
        std::set<KvShellVertexHandle> used;
        for (const auto& [edge, count] : uses) used.insert({edge.first, edge.second});
        return static_cast<int64_t>(used.size());
    }
};

TEST_P(PackFilesRealPartTest, StlAndSrfInputsGiveTheSameClosedSurface) {
    const std::string base = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + GetParam();
    const int64_t fromStl = PackFile(base + ".stl", Temp(std::string(GetParam()) + "_stl.srm"));
    const int64_t fromSrf = PackFile(base + ".srf", Temp(std::string(GetParam()) + "_srf.srm"));
    ASSERT_GT(fromStl, 0);
    ASSERT_GT(fromSrf, 0);
    // The division is between integers and rounds down: with 1250 vertices from the SRF a
    // difference of 37 passes and 38 fails. The failure value -1 is caught by the two checks
    // before.
    EXPECT_LE(std::abs(fromStl - fromSrf), 3 * fromSrf / 100) << fromStl << " " << fromSrf;
}

// Given the STL's own coordinates and vertex numbering, the SRF form packs
// to the very surface the STL gives: the two readers add no difference of
// their own, only the files' rounding and numbering do.
TEST_P(PackFilesRealPartTest, SrfWithTheStlsNumbersGivesTheStlsSurface) {
    const std::string stl = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + GetParam() + ".stl";
    KvShell read;
    ASSERT_EQ(read.LoadStl(stl.c_str()), KVOK);
    std::string text = "SURF\n";
    std::map<KvShellVertexHandle, int64_t> index;
    char line[128];
    for (KvShellVertexHandle v = read.FindNextVertex(nullptr); v; v = read.FindNextVertex(v)) {
        KvVec3 x;
        read.GetVertexPosition(x, v);
        // Seventeen significant digits bring a double back exactly when read again; with fewer the
        // two inputs would differ by rounding and the surfaces could part. Three such numbers take
        // at most about 80 characters of the 128.
        std::snprintf(line, sizeof line, "V %.17g %.17g %.17g\n", x.x, x.y, x.z);
        text += line;
        // The size is taken before the entry goes in, so the first vertex gets 0, the next 1,
        // matching the order of the V lines just written.
        index.emplace(v, static_cast<int64_t>(index.size()));
    }
    for (KvShellPolygonHandle p = read.FindNextPolygon(nullptr); p; p = read.FindNextPolygon(p)) {
        text += "F\nV";
        const KvShellVertexHandle* c = read.GetVertexListOfPolygon(p);
        for (int64_t i = 0; i < read.GetNumVertexOfPolygon(p); ++i) text += " " + std::to_string(index.at(c[i]));
        text += "\nE\n";
    }
    const std::string srf = WriteTemp(std::string(GetParam()) + "_stl_numbers.srf", text + "E\n");
    const std::string fromStl = Temp(std::string(GetParam()) + "_twin_stl.srm");
    const std::string fromSrf = Temp(std::string(GetParam()) + "_twin_srf.srm");
    EXPECT_EQ(PackFile(stl, fromStl), PackFile(srf, fromSrf));
    // The polygons' corners, position by position (the file's numbering
    // also counts the interior nodes, which are not compared here).
    auto surface = [](const std::string& path) {
        KvShell shell;
        KvShlExtInfo ext;
        EXPECT_EQ(KvShellLoadSrm(shell, ext, path.c_str()), KVOK);
        std::vector<std::vector<double>> corners;
        for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
            corners.emplace_back();
            const KvShellVertexHandle* c = shell.GetVertexListOfPolygon(p);
            for (int64_t i = 0; i < shell.GetNumVertexOfPolygon(p); ++i) {
                KvVec3 x;
                shell.GetVertexPosition(x, c[i]);
                // Each polygon becomes one flat row of coordinates, 9 numbers for a triangle, so
                // that vertex handles and numbering play no part in the comparison.
                corners.back().insert(corners.back().end(), {x.x, x.y, x.z});
            }
        }
        return corners;
    };
    const auto a = surface(fromStl), b = surface(fromSrf);
    EXPECT_GT(a.size(), 0u);
    // The comparison is exact and includes the order of the polygons and of their corners. It
    // holds only if a run with two threads gives the same result each time.
    EXPECT_TRUE(a == b) << a.size() << " polygons against " << b.size();
}

// Each name needs both an .stl and an .srf file among the test surfaces, and goes through both
// tests above.
INSTANTIATE_TEST_SUITE_P(Parts, PackFilesRealPartTest, testing::Values("lever", "object", "sphere-surf", "t13_data"));

}  // namespace

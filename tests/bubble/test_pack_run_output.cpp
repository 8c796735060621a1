// The packing stage's files: the MS3 records (nodes, elements, const-edge
// and face-group lines), the universal files, and what outside readers make
// of the STL and universal mesh written by a real run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bubble/pack_run_main.h"
#include "bubble/pack_run_steps.h"
#include "foundation/error.h"
#include "foundation/file_name.h"
#include "foundation/log_file.h"
#include "shell/ext_info.h"
#include "shell/srm.h"
#include "tests/bubble/bubble_fixtures.h"
#include "tests/support/tools.h"
#include "tests/support/scratch_dir.h"

namespace {

// Saves shells through the packing stage and checks the text that lands on disk. The Ms3Test cases
// call the writers directly on a store built by hand, so exact node and element numbers can be
// expected. The PackRunFileTest cases pass command-line words to KvPackRunMain and then examine
// the results as plain text, through the shell loader or with outside programs. Records are picked
// out by their leading text, so a prefix carries its trailing blank wherever a longer tag could
// begin alike.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

// Each number brings its own leading blank, so the result can be appended straight to a record
// head: "GF 7" + Numbers(16, 19) gives "GF 7 16 17 18 19". If from is greater than to, the string
// is empty.
std::string Numbers(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += " " + std::to_string(i);
    return s;
}

// Makes no check that the vertices belong to the store's shell, which the unmapped-vertex test
// relies on. The returned pointer refers into the store's own list, so it must not outlive the
// store. For a loop, pass each vertex once; the MS3 writer repeats the first one to close it.
KvBubbleEdgeGroup* RawConstEdge(KvBubbleStore& store, int loop, const std::vector<KvShellVertexHandle>& v) {
    KvBubbleEdgeGroup* group = &store.constEdgeList.Create()->payload;
    group->Initialize();
    group->isLoop = loop;
    group->vertexList.Set(static_cast<int64_t>(v.size()), v.data());
    return group;
}

// A pentagon first, then a strip of 78 triangles over 40 bottom vertices
// (node numbers 0 to 39): an open const edge along the bottom, a loop over
// bottom vertices 4, 5, 6, and the first 20 triangles in face group 7.
class Ms3Test : public kvtest::BubbleTest {
protected:
    // The order of creation matters: the pentagon takes the first polygon place and vertices 0 to
    // 4, and the numbers expected in the tests count on that shift.
    void SetUp() override {
        BubbleTest::SetUp();
        std::vector<double> xs;
        for (int i = 0; i < 40; ++i) xs.push_back(i);
        const std::vector<KvShellVertexHandle> pentagon = kvtest::AddVertices(
            store.shell, {{0, -3, 0}, {1, -3, 0}, {1.5, -2, 0}, {0.5, -1.5, 0}, {-0.5, -2, 0}});
        kvtest::AddPolygon(store.shell, {pentagon[0], pentagon[1], pentagon[2], pentagon[3], pentagon[4]});
        // 40 x values make 39 cells of two triangles each, hence 78 triangles, and 80 vertices.
        // Only the bottom row is kept.
        bottom = kvtest::MakeStrip(store.shell, xs);
        std::vector<KvShellPolygonHandle> strip;
        // Walks the polygons in the shell's own order and tells the strip from the pentagon by
        // corner count, so strip[0] is the first triangle in that order.
        for (KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr); p; p = store.shell.FindNextPolygon(p))
            if (store.shell.GetNumVertexOfPolygon(p) == 3) strip.push_back(p);
        // 20 is more than the 16 elements put on one GF line, so the group has to spill onto a
        // second line. The 40 bottom vertices do the same for the 32 of a GE line.
        for (size_t i = 0; i < 20; ++i) store.shell.GetPolygon(strip[i])->faceGroupId = 7;
        RawConstEdge(store, 0, bottom);
        RawConstEdge(store, 1, {bottom[4], bottom[5], bottom[6]});
        KvBubbleFaceGroupProp* prop = store.FindOrCreateFaceGroupProp(7);
        // Double quotes and a line break would both damage a quoted one-line record, so the label
        // holds one of each kind of trouble.
        prop->label.Set("wall \"a\"\nb");
        prop->layer.layerCount = 3;
        // 0.5 here and 1.25 below are exact in binary, so the ten decimals expected in the file
        // are exact as well.
        prop->layer.firstValue = 0.5;
        prop->layer.type = 2;
        prop->layer.secondValue = 1.25;
    }
    // Holds the shell that the handles in bottom belong to, so they are good only as long as this
    // store.
    KvBubbleStore store;
    std::vector<KvShellVertexHandle> bottom;
};

TEST_F(Ms3Test, ConstEdgeAndFaceGroupLinesAreSplitAndElementsNumberedConsecutively) {
    const std::string name = kvtest::ProcessTempPath("records.ms3");
    testing::internal::CaptureStdout();
    ASSERT_EQ(KvPackRunSaveMs3(store, name.c_str()), 1);
    testing::internal::GetCapturedStdout();
    const std::string text = kvtest::ReadWholeFile(name);
    // Node numbers: the strip's bottom vertices were added after the
    // pentagon's five, alternating with the top ones.
    std::vector<std::string> v = LinesStartingWith(text, "V ");
    // 5 pentagon vertices plus 2 * 40 strip vertices. The pentagon gets no element record, but its
    // nodes are still written.
    EXPECT_EQ(v.size(), 85u);
    EXPECT_EQ(LinesStartingWith(text, "D ").size(), 78u);
    EXPECT_TRUE(LinesStartingWith(text, "Q ").empty());
    // Bottom vertex 0 is node 5, vertex 31 is node 67 and vertex 39 is node 83.
    auto node = [](int i) { return 5 + 2 * i; };
    // The second line opens with node 67 again, the last node of the first line. Without this
    // overlap the segment between vertices 31 and 32 would belong to neither line.
    std::string first = "GE 0", second = "GE 0 " + std::to_string(node(31));
    for (int i = 0; i < 32; ++i) first += " " + std::to_string(node(i));
    for (int i = 32; i < 40; ++i) second += " " + std::to_string(node(i));
    // Gives "GE 1 13 15 17 13": the group stores three vertices and the writer adds the closing
    // one.
    const std::string loop = "GE 1 " + std::to_string(node(4)) + " " + std::to_string(node(5)) + " " +
                             std::to_string(node(6)) + " " + std::to_string(node(4));
    EXPECT_EQ(LinesStartingWith(text, "GE "), (std::vector<std::string>{first, second, loop}));
    // The pentagon is skipped: the strip's triangles are elements 0 to 77.
    EXPECT_EQ(LinesStartingWith(text, "GF "), (std::vector<std::string>{"GF 7" + Numbers(0, 15), "GF 7" + Numbers(16, 19)}));
    // Inner double quotes become single ones and the line break becomes a blank, which keeps the
    // record on one line.
    EXPECT_EQ(LinesStartingWith(text, "FI "), std::vector<std::string>{"FI 7 \"wall 'a' b\""});
    // The prefix has no trailing blank, so FFL, FFF and FFT are caught together and an unexpected
    // further FF record would fail the comparison.
    EXPECT_EQ(LinesStartingWith(text, "FF"),
              (std::vector<std::string>{"FFL 7 3", "FFF 7 0.5000000000", "FFT 7 2 1.2500000000"}));
}

// Numbering differs from the MS3 file: elements count from 1 and the pentagon uses up a number.
// The strip's first triangle is element 0 there and element 2 here.
TEST_F(Ms3Test, UniversalFilesCountEveryPolygonButWriteOnlyTrianglesAndQuads) {
    const std::string mesh = kvtest::ProcessTempPath("records.unv"), groups = kvtest::ProcessTempPath("groups.unv"), sizes = kvtest::ProcessTempPath("sizes.unv");
    ASSERT_EQ(KvPackRunSaveUnvMesh(store, mesh.c_str()), 1);
    ASSERT_EQ(KvPackRunSaveUnvFaceGroup(store, groups.c_str()), 1);
    ASSERT_EQ(KvPackRunSaveUnvDiameter(store, sizes.c_str()), 1);
    const std::string text = kvtest::ReadWholeFile(mesh);
    std::istringstream lines(text);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    // Guards the fixed indexes below, which reach up to 156.
    ASSERT_GT(all.size(), 160u);
    EXPECT_EQ(all[0], "    -1");
    // The same -1 line opens and closes a block, so two in a row are the end of one block and the
    // start of the next.
    EXPECT_EQ(all[154], "    -1");
    EXPECT_EQ(all[155], "    -1");
    EXPECT_EQ(all[156], "  2411");
    // Element 1 is the pentagon: the first written record is element 2.
    EXPECT_EQ(LinesStartingWith(text, "         2        91         1         1        15         3").size(), 1u);
    // Element 1 must be absent under both type numbers, so the pentagon leaves a gap and is not
    // passed off as another shape.
    EXPECT_TRUE(LinesStartingWith(text, "         1        91").empty());
    EXPECT_TRUE(LinesStartingWith(text, "         1        94").empty());
    const std::string g = kvtest::ReadWholeFile(groups);
    // Group 7 holds strip triangles 0 to 19, which are elements 2 to 21 in this numbering; 22 is
    // the first one outside it.
    EXPECT_EQ(LinesStartingWith(g, "         2         1").size(), 1u);
    EXPECT_EQ(LinesStartingWith(g, "        21         1").size(), 1u);
    EXPECT_TRUE(LinesStartingWith(g, "        22         1").empty());
    EXPECT_NE(g.find("PACKER1L Face Group\n"), std::string::npos);
    EXPECT_NE(g.find("  7.0000E+000\n"), std::string::npos);
    // Comparing with position 0 demands that the file begins with this text, not merely that it
    // contains it.
    EXPECT_EQ(kvtest::ReadWholeFile(sizes).find("    -1\n    55\nBubble Diameter\n"), 0u);
}

TEST_F(Ms3Test, AnUnmappedVertexRemovesTheHalfWrittenFile) {
    // A const edge naming a vertex of no shell cannot be numbered.
    KvShell other;
    // The handle is good in its own shell, so what fails is the lookup of its node number. The
    // other shell has to stay alive until the save returns.
    const KvShellVertexHandle stranger = other.AddVertex(KvVec3(9, 9, 9));
    RawConstEdge(store, 0, {bottom[0], stranger});
    const std::string name = kvtest::ProcessTempPath("broken.ms3");
    testing::internal::CaptureStdout();
    EXPECT_EQ(KvPackRunSaveMs3(store, name.c_str()), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Internal Error.  Vertex to SrmVtId Mapping is not found (2).\n"), std::string::npos);
    // The return value alone is not enough: no partial file may remain under the requested name.
    EXPECT_FALSE(KvFileExist(name.c_str()));
    // A file that cannot even be opened gives the same 0 as one abandoned halfway.
    EXPECT_EQ(KvPackRunSaveMs3(store, "/nonexistent/dir/x.ms3"), 0);
}

// Whole runs on a small box, written to files.
class PackRunFileTest : public kvtest::BubbleTest {
protected:
    // The log file is reached through a free function and is not part of the fixture, so it is
    // closed here and not left open for the next test.
    void TearDown() override {
        KvGetBubbleLogFile().Close();
        BubbleTest::TearDown();
    }
    // Runs the stage in this process on the box file with short default settings and returns its
    // exit code. The text of both streams is handed back when out or err is given, replacing what
    // the string held.
    int Run(std::vector<const char*> words, std::string* out = nullptr, std::string* err = nullptr) {
        box_ = kvtest::ProcessTempPath("box.srf");
        // Written on first use and then reused, so that several runs in one test start from the
        // same input.
        if (!KvFileExist(box_.c_str())) {
            KvShell shell;
            kvtest::MakeBox(shell, 4.0);
            // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
            // returns a value.
            EXPECT_EQ(shell.SaveSrf(box_.c_str(), 0, nullptr, 0, nullptr), KVOK);
        }
        // The defaults go in front so that a test's own words come later and override them, as
        // with -nthread 3. The pointer to the box name stays good because box_ is a member.
        words.insert(words.begin(), {"-in", box_.c_str(), "-e", "20", "-f", "20", "-autotfdu", "2", "-nthread", "2"});
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int code = KvPackRunMain(static_cast<int>(words.size()), words.data(), nullptr, nullptr, nullptr);
        // googletest allows one capture per stream at a time, so both must be ended before another
        // Run can start.
        const std::string o = testing::internal::GetCapturedStdout(), e = testing::internal::GetCapturedStderr();
        if (out) *out = o;
        if (err) *err = e;
        return code;
    }
    std::string box_;
};

// Keeps the order of the polygons and of their corners, so comparing two results with == also
// demands the same starting corner, not just the same set of points.
std::vector<std::vector<KvVec3>> PolygonCorners(const KvShell& shell) {
    std::vector<std::vector<KvVec3>> all;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        std::vector<KvVec3> corners;
        for (int64_t i = 0; i < shell.GetNumVertexOfPolygon(p); ++i)
            corners.push_back(shell.GetVertexListOfPolygon(p)[i]->payload.position);
        all.push_back(corners);
    }
    return all;
}

TEST_F(PackRunFileTest, StlOfARunIsReadByOutsideTools) {
    KV_REQUIRE_TOOL(kvtest::HaveProgram("admesh"), "admesh");
    const std::string stl = kvtest::ProcessTempPath("run.stl");
    const int code = Run({"-out", stl.c_str()});
    // Vertices left over are accepted, since this test is about the STL file; any other nonzero
    // code fails.
    EXPECT_TRUE(code == 0 || code == KV_PACKRUN_VERTEX_REMAINS) << code;
    const std::string report = kvtest::AdmeshReport(stl);
    // admesh repairs a mesh as it reads it and reports how much it did, so zeros mean there was
    // nothing of that kind to mend.
    EXPECT_EQ(kvtest::AdmeshFigure(report, "Backwards edges"), "0") << report;
    EXPECT_EQ(kvtest::AdmeshFigure(report, "Edges fixed"), "0") << report;
    // meshio is an extra: without it the admesh checks above still count.
    if (!kvtest::HavePythonMeshio()) return;
    std::string error;
    EXPECT_GT(kvtest::MeshioCellCounts(stl, &error)["triangle"], 0) << error;
}

// gmsh keeps the nodes its elements use; the universal file holds them all.
TEST_F(PackRunFileTest, UniversalMeshMatchesTheMs3Counts) {
    KV_REQUIRE_TOOL(kvtest::HaveProgram("gmsh"), "gmsh");
    const std::string ms3 = kvtest::ProcessTempPath("run.ms3"), unv = kvtest::ProcessTempPath("run.unv");
    EXPECT_EQ(Run({"-out", ms3.c_str(), "-unvm", unv.c_str()}), 0);
    const std::string text = kvtest::ReadWholeFile(ms3);
    const std::vector<std::string> triangles = LinesStartingWith(text, "D ");
    ASSERT_GT(triangles.size(), 0u);
    std::set<int> used;
    for (const std::string& t : triangles) {
        // Skips the tag "D " and reads the rest as node numbers; the set keeps a node shared by
        // several triangles once.
        std::istringstream s(t.substr(2));
        for (int n; s >> n;) used.insert(n);
    }
    size_t unvNodes = 0;
    {
        std::istringstream s(kvtest::ReadWholeFile(unv));
        // A node head is a ten-character label followed by thirty fixed characters. The length is
        // tested first because substr(10) throws on a shorter line, such as the six characters of
        // "    -1".
        for (std::string line; std::getline(s, line);)
            if (line.size() == 40 && line.substr(10) == "         1         1         7") ++unvNodes;
    }
    EXPECT_EQ(unvNodes, LinesStartingWith(text, "V ").size());
    const std::string msh = kvtest::ProcessTempPath("run.msh");
    std::string log;
    // With -0 gmsh writes the model out and exits, and msh22 fixes the text layout that is parsed
    // below.
    ASSERT_EQ(kvtest::RunCommand("gmsh -0 '" + unv + "' -format msh22 -o '" + msh + "' 2>&1", &log), 0) << log;
    const std::string m = kvtest::ReadWholeFile(msh);
    // The first word after the cut is the $Nodes mark itself, read only to get to the count behind
    // it.
    std::istringstream in(m.substr(m.find("$Nodes")));
    std::string tag;
    size_t n = 0;
    in >> tag >> n;
    EXPECT_EQ(n, used.size());
    std::istringstream el(m.substr(m.find("$Elements")));
    size_t count = 0, triangleCount = 0;
    el >> tag >> count;
    for (size_t i = 0; i < count; ++i) {
        std::string line;
        int id = 0, type = 0;
        // An element line holds an id, a type, then tags and nodes. Only the type matters, so the
        // rest of the line is dropped; type 2 is the three-node triangle, and other types are
        // passed over.
        el >> id >> type;
        std::getline(el, line);
        if (type == 2) ++triangleCount;
    }
    EXPECT_EQ(triangleCount, triangles.size());
}

TEST_F(PackRunFileTest, AnOutputThatCannotBeWrittenFailsTheRunAndLeavesNothing) {
    for (const char* name : {"/nonexistent/x.srm", "/nonexistent/x.ms3", "/nonexistent/x.stl"}) {
        SCOPED_TRACE(name);
        std::string err, out;
        EXPECT_EQ(Run({"-out", name}, &out, &err), KV_ERR_WRITE);
        // The streams are joined, so the message may arrive on either one.
        EXPECT_NE((out + err).find(std::string("Cannot write ") + name + ".\n"), std::string::npos);
        EXPECT_FALSE(KvFileExist(name));
    }
    const std::string ok = kvtest::ProcessTempPath("kept.srm");
    // Only the additional file fails here. The run still reports the write error, but the SRM file
    // already written is kept.
    EXPECT_EQ(Run({"-out", ok.c_str(), "-unvb", "/nonexistent/x.unv"}), KV_ERR_WRITE);
    EXPECT_TRUE(KvFileExist(ok.c_str()));
}

TEST_F(PackRunFileTest, FilesAreTheSameForEveryRunAndThreadCount) {
    const std::string a = kvtest::ProcessTempPath("same_a.ms3"), b = kvtest::ProcessTempPath("same_b.ms3"), c = kvtest::ProcessTempPath("same_c.ms3");
    ASSERT_EQ(Run({"-out", a.c_str(), "-nthread", "1"}), 0);
    // Repeats the first thread count, which separates differences between runs from differences
    // caused by threading.
    ASSERT_EQ(Run({"-out", b.c_str(), "-nthread", "1"}), 0);
    ASSERT_EQ(Run({"-out", c.c_str(), "-nthread", "3"}), 0);
    const std::string first = kvtest::ReadWholeFile(a);
    // Three empty files would also compare equal, so the content is checked first.
    EXPECT_GT(first.size(), 0u);
    EXPECT_EQ(kvtest::ReadWholeFile(b), first);
    EXPECT_EQ(kvtest::ReadWholeFile(c), first);
}

TEST_F(PackRunFileTest, WithoutRemeshTheInputPolygonsAreKept) {
    const std::string srm = kvtest::ProcessTempPath("kept_polygons.srm");
    // The exit code is not looked at; the load of the output below fails if nothing was written.
    Run({"-out", srm.c_str(), "-noremesh"});
    KvShell in, back;
    KvShlExtInfo inExt, backExt;
    ASSERT_EQ(KvShellLoadSrm(in, inExt, box_.c_str()), KVOK);
    ASSERT_EQ(KvShellLoadSrm(back, backExt, srm.c_str()), KVOK);
    EXPECT_EQ(PolygonCorners(back), PolygonCorners(in));
}

TEST_F(PackRunFileTest, RemeshRetriesAndModeLines) {
    std::string out;
    Run({"-remeshretry", "3"}, &out);
    size_t passes = 0;
    // Searching on from one character past each hit counts every occurrence once.
    for (size_t at = out.find("Overall process took "); at != std::string::npos;
         at = out.find("Overall process took ", at + 1))
        ++passes;
    EXPECT_EQ(passes, 3u);
    // The captured text replaces that of the first run. With zero edge iterations the edge phase
    // still announces itself exactly once.
    Run({"-e", "0", "-f", "10"}, &out);
    EXPECT_EQ(LinesStartingWith(out, "Mode 1:Edge Bubbles (1/0)").size(), 1u);
}

}  // namespace

// The repair stage's main run: in memory, on defective STL fixtures judged
// by admesh, on the test parts, and with bad input and outputs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/data_exchange.h"
#include "foundation/error.h"
#include "foundation/printf.h"
#include "kernel/fixrun_main.h"
#include "kernel/fixrun_settings.h"
#include "shell/ext_info.h"
#include "shell/srm.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/kernel/repair_fixtures.h"
#include "tests/support/scratch_dir.h"

namespace {

using kvtest::Box;
using kvtest::KernelOutput;
using kvtest::Triangles;
using Words = std::vector<std::string>;

// Holds both things a run can be judged by: the code the stage returned and the text it printed
// meanwhile. The tests look at either or both.
struct StageRun {
    int result = -1;
    std::string out;
};

// Runs the stage inside the test process instead of as a program. The words are first copied into
// KvString objects, because KvFixRunMain takes an array of those and a count. The in and out
// records stay null for runs that work on files only. With no words at all the count passed is 0.
StageRun RunStage(const Words& words, KvDataExchange* in = nullptr, KvDataExchange* out = nullptr) {
    std::vector<KvString> strings;
    for (const std::string& w : words) strings.emplace_back(w.c_str());
    StageRun run;
    // Set up before the call and emptied right after it, so the text in run.out belongs to this
    // one run.
    KernelOutput capture;
    run.result = KvFixRunMain(static_cast<int>(strings.size()), strings.data(), in, out, nullptr);
    run.out = capture.Take();
    return run;
}

// Asks only whether the path is there, not whether it can be read. A path in a folder that does
// not exist also gives false, so the tests can use it on "/nonexistent/...".
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class FixRunTest : public testing::Test {
protected:
    void TearDown() override { KvErrorPrintfEnabled = 1; }  // "-silent" is for the whole process
    kvtest::ScratchDir dir;
};

// Hands a cube over in memory and gets the result back the same way, with no file involved. The
// soup stores three vertices of its own for each of the 12 triangles, hence 36; once equal corners
// are joined, 8 vertices and still 12 polygons remain. The records only point to the shells and
// extra information declared here, so those must live until the run is over.
TEST_F(FixRunTest, InMemorySoupComesBackMerged) {
    KvShell soup, result;
    KvShlExtInfo soupExt, resultExt;
    kvtest::AddSoup(soup, Box(0, 1));
    ASSERT_EQ(soup.GetNumVertex(), 36);
    KvDataExchange in, out;
    in.shell = &soup;
    in.shlExtInfo = &soupExt;
    out.shell = &result;
    out.shlExtInfo = &resultExt;
    const StageRun run = RunStage({"-silent", "-memin", "-memout"}, &in, &out);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(result.GetNumVertex(), 8);
    EXPECT_EQ(result.GetNumPolygon(), 12);
    EXPECT_EQ(soup.GetNumVertex(), 36);  // the input is only read
    // The stage's own lines, in order.
    std::vector<std::string> expected = {">>> -silent\n", "@@@Module Start KRN\n"};
    // The progress figures in the order the stage must print them. The facet repair heading goes
    // in just before 20, since it has to appear between the lines for 8 and 20.
    for (int p : {0, 2, 5, 8, 20, 30, 50, 52, 65, 67, 72, 75, 77, 90, 98, 100}) {
        if (p == 20) expected.push_back("Facet Repair (Closed and Single Volume only)\n");
        expected.push_back("@@@Module Progress " + std::to_string(p) + "\n");
    }
    // Each search starts behind the previous match, so the expected lines must come in this order,
    // while other output may stand between them. The newline at the end of each expected line
    // matters: without it "Progress 5" would also match "Progress 50" or "Progress 52".
    size_t at = 0;
    for (const std::string& line : expected) {
        const size_t found = run.out.find(line, at);
        // Has to stop the test here, because going on with npos would make the sum below wrap
        // round and the next search start at a meaningless place.
        ASSERT_NE(found, std::string::npos) << line << run.out;
        at = found + line.size();
    }
}

// Each way of giving the stage nothing usable has its own return code, and none of them may leave
// an output file behind. Asking for help alone counts as a parameter error, just like an empty
// command line.
TEST_F(FixRunTest, MissingInputsAndOutputs) {
    kvtest::WriteStl(dir / "cube.stl", Box(0, 1));
    const char noise[] = "\x13\x37 random bytes \x01\x00\x03\x04 not a surface";
    // The length is passed explicitly because the noise contains a zero byte. Built from the
    // pointer alone, the string would end at that byte and the rest would be missing from the
    // file. The minus one drops the terminator the compiler adds to the literal.
    std::ofstream(dir / "x.stl") << std::string(noise, sizeof noise - 1);
    KvShell empty;
    KvShlExtInfo emptyExt;
    KvDataExchange nullShell;
    // This record brings extra information but no shell, so "-memin" is given and there is still
    // nothing to repair. The stage answers as it does for a missing file.
    nullShell.shlExtInfo = &emptyExt;
    struct Case {
        const char* name;
        Words words;
        KvDataExchange* in;
        int result;
    };
    const Case cases[] = {
        {"no words", {}, nullptr, KV_ERR_PARAMETER},
        {"help alone", {"-h"}, nullptr, KV_ERR_PARAMETER},
        {"handed-in record without a shell", {"-memin", "-memout"}, &nullShell, KV_ERR_FILE_NOT_FOUND},
        {"missing file", {"-infile", dir / "none.stl", "-ostl", dir / "o.stl"}, nullptr, KV_ERR_FILE_NOT_FOUND},
        {"unreadable file", {"-infile", dir / "x.stl", "-ostl", dir / "o.stl"}, nullptr, KV_ERR_INPUT},
        {"output folder missing", {"-infile", dir / "cube.stl", "-ostl", "/nonexistent/o.stl"}, nullptr, KV_ERR_WRITE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const StageRun run = RunStage(k.words, k.in);
        EXPECT_EQ(run.result, k.result) << run.out;
        // Checked after each case, though only the missing and the unreadable input name this
        // path. It shows that the output is not created before the input has been read
        // successfully.
        EXPECT_FALSE(Exists(dir / "o.stl"));
        EXPECT_FALSE(Exists("/nonexistent/o.stl"));
    }
}

// A write that fails half-way (here: past a file-size limit, as on a full
// disk) is an error and leaves no truncated file behind.
TEST_F(FixRunTest, OutputsCutShortLeaveNoFile) {
    kvtest::WriteStl(dir / "cube.stl", Box(0, 1));
    // Covers both the STL writer and the SRF writer. The output name has to follow the option,
    // since "-out" chooses its format by extension.
    for (const char* kind : {"-ostl", "-out"}) {
        SCOPED_TRACE(kind);
        const std::string out = dir / (std::string(kind) == "-out" ? "o.srf" : "o.stl");
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise
        // the soft one again afterwards without special rights.
        small.rlim_cur = 100;  // the cube needs several hundred bytes either way
        // By default this signal ends the process when a write passes the limit, which would take
        // the whole test program down. With the signal ignored the write call fails instead, and
        // that failure is what the stage has to notice and report.
        const sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const StageRun run = RunStage({"-silent", "-infile", dir / "cube.stl", kind, out});
        // The limit and the signal handler are put back before the results are checked, so neither
        // the second run below nor a log written by the test program is cut short.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(run.result, KV_ERR_WRITE);
        EXPECT_FALSE(Exists(out));
        // The same words succeed once the limit is gone, which shows that the limit alone caused
        // the failure and that the failed run left nothing that blocks a later one.
        EXPECT_EQ(RunStage({"-silent", "-infile", dir / "cube.stl", kind, out}).result, 0);
        EXPECT_TRUE(Exists(out));
    }
}

// Runs the same command twice, first with no file at the given path and then with one already
// there. The first run must clean up after itself; the second must neither delete nor overwrite
// what it found.
TEST_F(FixRunTest, ProcessInformationFileIsOursOnlyWhenWeMadeIt) {
    kvtest::WriteStl(dir / "cube.stl", Box(0, 1));
    const std::string mine = dir / "info.txt";
    EXPECT_EQ(RunStage({"-infile", dir / "cube.stl", "-ostl", dir / "o.stl", "-procinfofile", mine}).result, 0);
    EXPECT_FALSE(Exists(mine));  // made and removed by the run
    // The temporary stream is destroyed at the end of this statement, so the text is on disk
    // before the run below starts.
    std::ofstream(mine) << "the user's file\n";
    EXPECT_EQ(RunStage({"-infile", dir / "cube.stl", "-ostl", dir / "o.stl", "-procinfofile", mine}).result, 0);
    std::ifstream kept(mine);
    std::stringstream text;
    text << kept.rdbuf();
    EXPECT_EQ(text.str(), "the user's file\n");
}

// The run gets a log file and is not silenced, so the printed text and the log can both be
// checked.
TEST_F(FixRunTest, LogFileHoldsTheRun) {
    kvtest::WriteStl(dir / "cube.stl", Box(0, 1));
    const std::string log = dir / "run.log";
    const StageRun run = RunStage({"-infile", dir / "cube.stl", "-ostl", dir / "o.stl", "-newlogfile", log});
    EXPECT_EQ(run.result, 0);
    EXPECT_NE(run.out.find("Overall "), std::string::npos);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    // The count covers just the words handed over, with no program name in front. Six words give
    // "ARGC 6" and indexes 0 to 5, so "ARGV[5]" is the log file's own path. The order of the lines
    // is not tested, as each search starts at the top of the text.
    for (const char* line : {"ARGC 6\n", "ARGV[5] ", "EXECOMPILED ", "STARTTIME ", "REPAIRSTARTTIME ",
                             "REPAIRELAPSEDTIME ", "ENDTIME ", "ELAPSEDTIME "})
        EXPECT_NE(text.str().find(line), std::string::npos) << line;
}

// Defective closed surfaces through "-infile f.stl -ostl o.stl", judged by
// admesh.
TEST_F(FixRunTest, DefectiveSurfacesJudgedByAdmesh) {
    KV_REQUIRE_TOOL(kvtest::HaveProgram("admesh"), "admesh");
    // Takes the surface by value, so a case changes its own copy and the cube used by the other
    // cases stays whole.
    auto with = [](Triangles t, const std::function<void(Triangles&)>& change) {
        change(t);
        return t;
    };
    const Triangles cube = Box(0, 1);
    struct Case {
        const char* name;
        Triangles surface;
        Words options;
        // The count that must come out after the repair, which can differ from the number of
        // triangles that went in.
        double facets;
        double volume;  // 0: not judged
        bool clean;     // admesh fixes nothing
    };
    // Cases marked true must come out as one closed part that admesh leaves alone. The hole, the
    // fin and the crossing cubes show the opposite: without an option asking for more, the run
    // succeeds and keeps the surface as it is, with 12 - 1 = 11, 12 + 1 = 13 and 12 + 12 = 24
    // facets.
    const Case cases[] = {
        {"soup cube", cube, {}, 12, 1.0, true},
        {"a facet twice", with(cube, [](Triangles& t) { t.push_back(t[3]); }), {}, 12, 1.0, true},
        {"two cubes sharing a face",
         with(cube, [](Triangles& t) {
             // The second cube touches the first at x = 1, where each has two triangles. Those
             // four lie on one another and must vanish: 12 + 12 - 4 = 20 facets, and the two unit
             // volumes add up to 2.
             for (const auto& f : Box(1, 2)) t.push_back(f);
         }),
         {}, 20, 2.0, true},
        {"a facet (a, b, a)", with(cube, [](Triangles& t) { t.push_back({t[0][0], t[0][1], t[0][0]}); }), {}, 12, 1.0,
         true},
        {"flipped facets",
         with(cube,
              [](Triangles& t) {
                  // Swapping two corners reverses the winding, so these three triangles face
                  // inwards. "-reorient" has to turn them back, or admesh would report reversed
                  // facets.
                  for (size_t i : {2u, 5u, 7u}) std::swap(t[i][1], t[i][2]);
              }),
         {"-reorient"}, 12, 1.0, true},
        {"a seam 1e-4 apart",
         with(cube,
              [](Triangles& t) {
                  // Shifts the last two triangles away from their neighbours by 1e-4. The joining
                  // distance given in the options is 1e-3, ten times the gap, so the seam must
                  // close. The volume is not compared, because the shift is far larger than the
                  // tolerance of 1e-6 used below.
                  for (size_t i : {10u, 11u})
                      for (KvVec3& p : t[i]) p.x += 1e-4;
              }),
         {"-drv", "1e-3"}, 12, 0.0, true},
        {"a hole", with(cube, [](Triangles& t) { t.pop_back(); }), {}, 11, 0.0, false},
        {"a fin on an edge",
         with(cube, [](Triangles& t) { t.push_back({KvVec3(0, 0, 0), KvVec3(1, 0, 0), KvVec3(0.5, -1, 0)}); }), {},
         13, 0.0, false},
        {"two cubes through each other",
         with(cube,
              [](Triangles& t) {
                  // Copied rather than referenced, since the corners are moved before the triangle
                  // is added. After the shift this cube spans 0.5 to 1.5 on all three axes and so
                  // overlaps one corner of the unit cube.
                  for (auto f : Box(0.5, 1.5)) {
                      for (KvVec3& p : f) p += KvVec3(0, 0.5, 0.5);
                      t.push_back(f);
                  }
              }),
         {}, 24, 0.0, false},
        {"a sliver",
         with(cube,
              [](Triangles& t) {
                  // The top side fanned round a point 1e-6 inside its edge at x = 1.
                  const KvVec3 p(1 - 1e-6, 0.5, 1);
                  // Two triangles of the top are replaced and two more added, so 12 - 2 + 4 = 14
                  // facets. The one along x = 1 has a base of 1 and a height of 1e-6. The point
                  // lies in the plane of the top, so the volume remains 1, and the expected count
                  // says that the sliver has to survive.
                  t[2] = {KvVec3(0, 0, 1), KvVec3(1, 0, 1), p};
                  t[3] = {KvVec3(1, 0, 1), KvVec3(1, 1, 1), p};
                  t.push_back({KvVec3(1, 1, 1), KvVec3(0, 1, 1), p});
                  t.push_back({KvVec3(0, 1, 1), KvVec3(0, 0, 1), p});
              }),
         {}, 14, 1.0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string in = dir / "in.stl", out = dir / "out.stl";
        kvtest::WriteStl(in, k.surface);
        Words words = {"-silent", "-infile", in, "-ostl", out};
        words.insert(words.end(), k.options.begin(), k.options.end());
        const StageRun run = RunStage(words);
        // An assertion rather than an expectation: in.stl and out.stl are reused by all cases, so
        // after a failed run the figures could come from the output of the case before.
        ASSERT_EQ(run.result, 0) << run.out;
        auto figures = kvtest::Admesh(out);
        EXPECT_EQ(figures["Number of facets"], k.facets);
        if (k.volume > 0) {
            EXPECT_NEAR(figures["Volume"], k.volume, 1e-6);
        }
        // Open and self-crossing surfaces are judged by their facet count alone, since admesh has
        // something to mend in them.
        if (!k.clean) continue;
        EXPECT_EQ(figures["Number of parts"], 1);
        EXPECT_EQ(figures["Edges fixed"], 0);
        EXPECT_EQ(figures["Facets added"], 0);
        EXPECT_EQ(figures["Facets reversed"], 0);
        EXPECT_EQ(figures["Backwards edges"], 0);
    }
}

// The test parts keep their volume through STL, and their counts through SRF.
TEST_F(FixRunTest, TestPartsComeThroughUnchanged) {
    // The tool is optional in this test. Without it only the volume and edge checks are left out,
    // and the comparison of the SRF files still runs.
    const bool admesh = kvtest::HaveProgram("admesh");
    for (const std::string part : {"lever", "object", "sphere-surf", "t13_data"}) {
        SCOPED_TRACE(part);
        const std::string stl = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + part + ".stl";
        const std::string srf = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + part + ".srf";
        ASSERT_EQ(RunStage({"-silent", "-infile", stl, "-ostl", dir / "o.stl"}).result, 0);
        if (admesh) {
            auto before = kvtest::Admesh(stl), after = kvtest::Admesh(dir / "o.stl");
            EXPECT_EQ(after["Backwards edges"], 0);
            // The tolerance is relative, so large and small parts are held to the same standard; a
            // volume of 500, say, may differ by 5e-4. The absolute value keeps the tolerance
            // positive if a part has a negative volume.
            EXPECT_NEAR(after["Volume"], before["Volume"], 1e-6 * std::fabs(before["Volume"]));
        }
        ASSERT_EQ(RunStage({"-silent", "-infile", srf, "-out", dir / "o.srf"}).result, 0);
        KvShell original, back;
        KvShlExtInfo originalExt, backExt;
        // The original is read straight from the test data by the loader, not through the stage,
        // so the comparison shows what the run itself did to the counts. The loader returns 1 on
        // success.
        ASSERT_EQ(KvShellLoadSrm(original, originalExt, srf.c_str()), 1);
        ASSERT_EQ(KvShellLoadSrm(back, backExt, (dir / "o.srf").c_str()), 1);
        EXPECT_EQ(back.GetNumVertex(), original.GetNumVertex());
        EXPECT_EQ(back.GetNumPolygon(), original.GetNumPolygon());
        EXPECT_EQ(backExt.faceGroup.GetN(), originalExt.faceGroup.GetN());
        EXPECT_EQ(backExt.constEdge.GetN(), originalExt.constEdge.GetN());
    }
}

// A plain run keeps no table of joined vertices; one with any other option
// (here one that changes nothing) keeps it. The two write the same files.
TEST_F(FixRunTest, PlainRunsWriteWhatRunsWithTheFullTableWrite) {
    // Reads in binary mode so that the comparison is byte for byte. A file that cannot be opened
    // gives an empty string.
    auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    for (const std::string part : {"lever", "object", "sphere-surf", "t13_data"})
        for (const std::string kind : {".stl", ".srf"}) {
            SCOPED_TRACE(part + kind);
            KvErrorPrintfEnabled = 1;  // the other run's "-silent" holds for the process
            const std::string input = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + part + kind;
            // Given nothing but its input and output, so that it takes the plain road. The printed
            // text is needed as well, because it must not speak of anything dropped.
            const StageRun plain = RunStage({"-infile", input, "-out", dir / "plain.srf"});
            ASSERT_EQ(plain.result, 0);
            EXPECT_EQ(plain.out.find("dropped"), std::string::npos);
            ASSERT_EQ(RunStage({"-silent", "-infile", input, "-out", dir / "full.srf", "-noinvert"}).result, 0);
            const std::string written = bytes(dir / "plain.srf");
            // Guards the comparison below: if neither file had been written, two empty strings
            // would count as equal.
            EXPECT_FALSE(written.empty());
            EXPECT_EQ(written, bytes(dir / "full.srf"));
        }
}

TEST_F(FixRunTest, FaceGroupsAndConstEdgesComeThroughSrf) {
    // A unit square of two triangles sharing the edge 1-2. A GF line gives a face group's id and
    // then a polygon index, an LF line its label, and a GE line a const edge's id followed by its
    // vertices. The const edge 0-1-3 runs along polygon edges and must keep its three vertices.
    const std::string srf =
        "surf\nV 0 0 0\nV 1 0 0\nV 0 1 0\nV 1 1 0\nF\nV 0 1 2\nE\nF\nV 1 3 2\nE\nGF 4 0\nGF 9 1\nLF 9 \"top\"\n"
        "GE 3 0 1 3\n";
    std::ofstream(dir / "in.srf") << srf;
    ASSERT_EQ(RunStage({"-silent", "-infile", dir / "in.srf", "-out", dir / "o.srf"}).result, 0);
    KvShell back;
    KvShlExtInfo ext;
    ASSERT_EQ(KvShellLoadSrm(back, ext, (dir / "o.srf").c_str()), 1);
    ASSERT_EQ(ext.faceGroup.GetN(), 2);
    EXPECT_EQ(ext.faceGroup[1].id, 9);
    EXPECT_STREQ(ext.faceGroup[1].label.GetText(), "top");
    ASSERT_EQ(ext.constEdge.GetN(), 1);
    EXPECT_EQ(ext.constEdge[0].vertex.GetN(), 3);
    // Face groups and no const edges: the driver adds "-cefromfg".
    const std::string grouped = "surf\nV 0 0 0\nV 1 0 0\nV 0 1 0\nV 1 1 0\nF\nV 0 1 2\nE\nF\nV 1 3 2\nE\nGF 4 0\nGF 9 1\n";
    std::ofstream(dir / "g.srf") << grouped;
    // Polygon 0 belongs to group 4 and polygon 1 to group 9, so the one edge between different
    // groups is 1-2. It has to come out as a const edge although the input has none.
    ASSERT_EQ(RunStage({"-silent", "-infile", dir / "g.srf", "-out", dir / "o.srf", "-cefromfg"}).result, 0);
    KvShell back2;
    KvShlExtInfo ext2;
    ASSERT_EQ(KvShellLoadSrm(back2, ext2, (dir / "o.srf").c_str()), 1);
    ASSERT_EQ(ext2.constEdge.GetN(), 1);
    EXPECT_EQ(ext2.constEdge[0].vertex.GetN(), 2);  // the diagonal between the two face groups
}

// The analysis-file outputs: a pentagon goes as triangles everywhere, and
// the universal face-group file numbers the mesh file's elements.
TEST_F(FixRunTest, AnalysisFileOutputs) {
    // A triangle and a pentagon joined along the edge 1-2. The pentagon is cut into three
    // triangles, so each output must show 1 + 3 = 4 elements on the 6 original vertices; no vertex
    // is added.
    std::ofstream(dir / "in.srf") << "surf\nV 0 0 0\nV 1 0 0\nV 0 1 0\nV 2 0 0\nV 2 1 0\nV 1 2 0\n"
                                     "F\nV 0 1 2\nE\nF\nV 1 3 4 5 2\nE\nGF 4 0\nGF 9 1\n";
    const std::string in = dir / "in.srf";
    ASSERT_EQ(RunStage({"-silent", "-infile", in, "-cefromfg", "-onas", dir / "o.nas", "-ohgc", dir / "o.hgc", "-unvm",
                        dir / "o.unv", "-unvg", dir / "o.fg"})
                  .result,
              0);
    // Moves on by one character after each match, so matches that overlap would be counted too.
    // The fixed-width words used here do not overlap.
    auto count = [](const std::string& text, const std::string& word) {
        size_t n = 0;
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
        return n;
    };
    auto read = [](const std::string& path) {
        std::ifstream f(path);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(count(read(dir / "o.nas"), "CTRIA3  "), 4u);
    EXPECT_EQ(count(read(dir / "o.nas"), "GRID*   "), 6u);
    // The line with the totals: 6 vertices, then 4 triangles.
    EXPECT_NE(read(dir / "o.hgc").find("       6       4\n"), std::string::npos);
    // This second file is not named on the command line; it appears beside o.hgc under the same
    // base name.
    EXPECT_NE(read(dir / "o.hbs").find("       1  UNNAMED001\n"), std::string::npos);  // the face-group border
    EXPECT_EQ(count(read(dir / "o.unv"), "        91         1         1        15         3\n"), 4u);
    // Pairs each element number with a value. Element 1 is the triangle and has 0, elements 2 to 4
    // come from the pentagon and have 1. So the pieces take over the group of the polygon they
    // were cut from, and the values count the groups from 0 instead of repeating their ids 4 and
    // 9.
    const std::string fg = read(dir / "o.fg");
    EXPECT_NE(fg.find("         1         1\n  0.0000E+000\n         2         1\n  1.0000E+000\n"
                      "         3         1\n  1.0000E+000\n         4         1\n  1.0000E+000\n    -1\n"),
              std::string::npos)
        << fg;
    // The output type by extension, and an output that cannot be written.
    ASSERT_EQ(RunStage({"-silent", "-infile", in, "-out", dir / "p.nas"}).result, 0);
    // The first run also had "-cefromfg" and this one has not. Equal text shows that the extension
    // picks the same writer as "-onas" and that the const edges leave no trace in this format.
    EXPECT_EQ(read(dir / "p.nas"), read(dir / "o.nas"));
    for (const char* word : {"-onas", "-ohgc", "-unvm", "-unvg"}) {
        SCOPED_TRACE(word);
        EXPECT_EQ(RunStage({"-silent", "-infile", in, word, "/nonexistent/o"}).result, KV_ERR_WRITE);
    }
}

// "-repairrange": the range file's boxes confine the repairs; a hole in a
// box is closed, the rim outside every box stays open.
TEST_F(FixRunTest, RepairInsideRanges) {
    // Builds a flat grid of 4 by 4 vertices and 3 by 3 cells with the middle cell left out. It has
    // two open borders, the hole's rim at 1 to 2 and the outer rim at 0 to 3 in both directions.
    std::string srf = "surf\n";
    for (int y = 0; y <= 3; ++y)
        for (int x = 0; x <= 3; ++x) srf += "V " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            if (x == 1 && y == 1) continue;  // the hole
            // Vertices are numbered row by row, four to a row. The cell at x = 2, y = 1 gets a =
            // 6, b = 7, c = 11 and d = 10, going round counter-clockwise, and is split along a-c.
            const int a = y * 4 + x, b = a + 1, c = a + 5, d = a + 4;
            srf += "F\nV " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\nE\n";
            srf += "F\nV " + std::to_string(a) + " " + std::to_string(c) + " " + std::to_string(d) + "\nE\n";
        }
    std::ofstream(dir / "hole.srf") << srf;
    // The limits 0.9 and 2.1 take in the hole's rim with a little to spare. As RangeFileLines
    // shows, each THR line makes a box of its own: the first is limited in x only, the second in y
    // as well. The outer rim reaches x = 0 and x = 3, so neither box holds it whole.
    std::ofstream(dir / "r.txt") << "AXS 0\nTHR x 0.9 2.1\nAXS 1\nTHR y 0.9 2.1\n";
    const StageRun run =
        RunStage({"-infile", dir / "hole.srf", "-repairrange", dir / "r.txt", "-out", dir / "o.srf"});
    ASSERT_EQ(run.result, 0) << run.out;
    EXPECT_NE(run.out.find("1 holes closed.\n"), std::string::npos) << run.out;
    KvShell back;
    KvShlExtInfo ext;
    ASSERT_EQ(KvShellLoadSrm(back, ext, (dir / "o.srf").c_str()), 1);
    // Eight cells of two triangles make 16, and the hole is closed with a single polygon, which
    // gives 17. Had the outer rim been closed too, there would be more.
    EXPECT_EQ(back.GetNumPolygon(), 17);
}

// "-autostitch": facet repair zips a slit whose sides fold back at its ends.
TEST_F(FixRunTest, AutoStitchClosesASlit) {
    // Builds a flat grid of 5 by 3 vertices, numbered 0 to 14, with a slit along y = 1 from x = 1
    // to x = 3.
    std::string srf = "surf\n";
    for (int y = 0; y <= 2; ++y)
        for (int x = 0; x <= 4; ++x) srf += "V " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
    srf += "V 2 1.0005 0\n";  // vertex 15: the middle of the slit seen from above
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            // The upper row of cells uses vertex 15 where the lower row uses vertex 7, at the same
            // x but 0.0005 further up. All other vertices are shared, so the two rows part only
            // between vertices 6 and 8. The test on y tells the rows apart, as both ask for row 1
            // of the grid.
            auto at = [&](int yy, int xx) { return yy == 1 && xx == 2 && y == 1 ? 15 : yy * 5 + xx; };
            const int a = at(y, x), b = at(y, x + 1), c = at(y + 1, x + 1), d = at(y + 1, x);
            srf += "F\nV " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\nE\n";
            srf += "F\nV " + std::to_string(a) + " " + std::to_string(c) + " " + std::to_string(d) + "\nE\n";
        }
    std::ofstream(dir / "slit.srf") << srf;
    // The first round shows that the slit stays open without the option, so its closing in the
    // second can be put down to "-autostitch".
    for (const bool stitch : {false, true}) {
        SCOPED_TRACE(stitch);
        Words words = {"-silent", "-infile", dir / "slit.srf", "-out", dir / "o.srf"};
        if (stitch) words.insert(words.end(), {"-autostitch", "4"});
        ASSERT_EQ(RunStage(words).result, 0);
        KvShell back;
        KvShlExtInfo ext;
        ASSERT_EQ(KvShellLoadSrm(back, ext, (dir / "o.srf").c_str()), 1);
        // Counts the vertices that polygons use and not the vertices in the file, since a vertex
        // that lost its last polygon may still be written out. Stitching turns vertices 7 and 15
        // into one, so 16 become 15.
        int used = 0;
        for (KvShellVertexHandle v = back.FindNextVertex(nullptr); v; v = back.FindNextVertex(v))
            used += back.GetVertexReferenceCount(v) > 0;
        EXPECT_EQ(used, stitch ? 15 : 16);
    }
}

// Vertices 4 and 5 belong to no polygon but are the ends of const edge 2. Const edge 1 lies on a
// polygon edge, and const edge 3 joins two corners that no polygon edge joins.
TEST_F(FixRunTest, UnusedConstEdgesAndVerticesGoAtTheEnd) {
    const std::string srf =
        "surf\nV 0 0 0\nV 1 0 0\nV 0 1 0\nV 1 1 0\nV 5 5 5\nV 6 6 6\nF\nV 0 1 2\nE\nF\nV 1 3 2\nE\n"
        "GE 1 0 1\nGE 2 4 5\nGE 3 0 3\n";
    std::ofstream(dir / "in.srf") << srf;
    struct Case {
        Words options;
        int64_t vertices, constEdges;
    };
    // Shows how the two clean-ups depend on each other. Vertices go only when no const edge holds
    // them, so "-duv" alone removes nothing, and "-delunusedce" alone drops const edges 2 and 3
    // but leaves all 6 vertices. "-finalcleanup" does both: with const edge 2 gone, vertices 4 and
    // 5 are free and 4 remain.
    const Case cases[] = {
        {{}, 6, 3},
        {{"-delunusedce"}, 6, 1},  // 0-3 runs across the quad: no polygon edge
        {{"-finalcleanup"}, 4, 1},
        {{"-duv"}, 6, 3},          // the loose vertices lie on const edges
    };
    for (const Case& k : cases) {
        Words words = {"-silent", "-infile", dir / "in.srf", "-out", dir / "o.srf"};
        words.insert(words.end(), k.options.begin(), k.options.end());
        ASSERT_EQ(RunStage(words).result, 0);
        KvShell back;
        KvShlExtInfo ext;
        ASSERT_EQ(KvShellLoadSrm(back, ext, (dir / "o.srf").c_str()), 1);
        EXPECT_EQ(back.GetNumVertex(), k.vertices);
        EXPECT_EQ(ext.constEdge.GetN(), k.constEdges);
    }
}

TEST_F(FixRunTest, RangeFileLines) {
    std::ofstream(dir / "r.dat") << "AXS 2\nTHR x 5 1\n\nFOO 1\nAXS 7\nAXS\nTHR 1 2\nAXS 1\nTHR y 0.5 abc\nTHR y -1 1\n";
    KvArray<KvVec3> corners;
    KernelOutput out;
    EXPECT_EQ(KvFixRunReadRangeFile(corners, (dir / "r.dat").c_str(), KvVec3(0, 0, 0), KvVec3(10, 20, 30)), 1);
    const std::string printed = out.Take();
    // Two corners for each box, the lowest first. Limits given the wrong way round are put in
    // order, so "5 1" becomes 1 to 5, and directions without a limit take the bounds passed in.
    ASSERT_EQ(corners.GetN(), 4);
    EXPECT_EQ(corners[0], KvVec3(0, 0, 1));
    EXPECT_EQ(corners[1], KvVec3(10, 20, 5));
    EXPECT_EQ(corners[2], KvVec3(0, -1, 1));  // the box carries on from the line before
    // The lower limit of this box is -1 although the bounds passed in start at 0, so a range is
    // not cut down to them.
    EXPECT_EQ(corners[3], KvVec3(10, 1, 5));
    EXPECT_NE(printed.find("Axis 2\n"), std::string::npos);
    EXPECT_NE(printed.find("Range   0.000000   0.000000   1.000000  10.000000  20.000000   5.000000\n"),
              std::string::npos)
        << printed;
    for (const char* line : {"line 5:", "line 6:", "line 7:", "line 9:"})
        EXPECT_NE(printed.find(line), std::string::npos) << line;
    EXPECT_EQ(printed.find("line 4:"), std::string::npos);  // other words are skipped silently
    // A file that cannot be opened is told apart from one with bad lines, which still returns 1.
    EXPECT_EQ(KvFixRunReadRangeFile(corners, (dir / "none.dat").c_str(), KvVec3(), KvVec3()), 0);
}

}  // namespace

namespace {

// The clean-up of const-edge vertices is on every pipeline's road: the test
// parts pass through it and the kernel's SRF writer unchanged.
TEST_F(FixRunTest, TestPartsThroughUnusedVertexCleanUpAndSrf) {
    const bool admesh = kvtest::HaveProgram("admesh");
    for (const std::string part : {"lever", "object", "sphere-surf", "t13_data"}) {
        SCOPED_TRACE(part);
        const std::string stl = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + part + ".stl";
        // An STL file brings no const edges, so the step has nothing to fix and must say so. The
        // message is captured even though "-silent" is given.
        const StageRun run = RunStage({"-silent", "-infile", stl, "-cefixunused", "-out", dir / "x.srf"});
        ASSERT_EQ(run.result, 0);
        EXPECT_NE(run.out.find("0 const edges have been fixed.\n"), std::string::npos);
        JdShellGroup group;
        // Loads the STL directly, without the stage, to get the counts to compare with. The return
        // value is checked first because the shell is reached through it.
        JdShellHandle loaded = group.LoadGeneral(stl.c_str());
        ASSERT_NE(loaded, nullptr);
        KvShell back;
        KvShlExtInfo ext;
        ASSERT_EQ(KvShellLoadSrm(back, ext, (dir / "x.srf").c_str()), 1);
        EXPECT_EQ(back.GetNumVertex(), loaded->shl.GetNumVertex());
        EXPECT_EQ(back.GetNumPolygon(), loaded->shl.GetNumPolygon());
        // Feeds the SRF file just written back in, so the part has gone from STL to SRF and back
        // to STL before admesh compares it with the original.
        ASSERT_EQ(RunStage({"-silent", "-infile", dir / "x.srf", "-ostl", dir / "o.stl"}).result, 0);
        if (!admesh) continue;
        auto before = kvtest::Admesh(stl), after = kvtest::Admesh(dir / "o.stl");
        EXPECT_EQ(after["Number of facets"], before["Number of facets"]);
        EXPECT_NEAR(after["Volume"], before["Volume"], 1e-5 * std::fabs(before["Volume"]));
    }
}

TEST_F(FixRunTest, SrfOutputThatCannotBeWritten) {
    kvtest::WriteStl(dir / "cube.stl", Box(0, 1));
    // Two different ways to fail. The first path cannot even be opened, as its folder is missing.
    // "/dev/full" opens normally but refuses the data with a "no space" error, so the writer must
    // notice failed writes as well.
    for (const auto& [option, target] : {std::pair{"-out", "/nonexistent/x.srf"}, std::pair{"-osrm", "/dev/full"}}) {
        SCOPED_TRACE(target);
        const StageRun run = RunStage({"-silent", "-infile", dir / "cube.stl", option, target});
        EXPECT_EQ(run.result, KV_ERR_WRITE);
    }
    EXPECT_FALSE(Exists("/nonexistent/x.srf"));
}

// The const-edge steps of the run, through an SRF file with a folded and a
// split feature line.
TEST_F(FixRunTest, ConstEdgeStepsOfTheRun) {
    const std::string srf =
        "surf\nV 0 0 0\nV 1 0 0\nV 0 1 0\nV 1 1 0\nV 2 0 0\nV 2 1 0\nF\nV 0 1 2\nE\nF\nV 1 3 2\nE\nF\nV 1 4 3\nE\n"
        "F\nV 4 5 3\nE\nGE 1 1 3 1 0\nLE 2 \"k\"\nGE 2 0 1\nLE 3 \"k\"\nGE 3 1 4\n";
    std::ofstream(dir / "in.srf") << srf;
    struct Case {
        Words options;
        const char* printed;
        int64_t constEdges;
    };
    // The printed line proves that the option's step really ran; the count alone could not, as it
    // is 3 in each case.
    const Case cases[] = {
        {{"-cereconsider"}, "Fixed wrap-around\n", 3},
        {{"-ceregroup_name"}, "Re-grouping const-edge by name.\n", 3},
        {{"-ceangthr", "30"}, "Fixed wrap-around\n", 3},
        {{"-cefixunused"}, "0 const edges have been fixed.\n", 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options[0]);
        Words words = {"-infile", dir / "in.srf", "-out", dir / "o.srf"};
        words.insert(words.end(), k.options.begin(), k.options.end());
        const StageRun run = RunStage(words);
        ASSERT_EQ(run.result, 0) << run.out;
        EXPECT_NE(run.out.find(k.printed), std::string::npos) << run.out;
        KvShell back;
        KvShlExtInfo ext;
        ASSERT_EQ(KvShellLoadSrm(back, ext, (dir / "o.srf").c_str()), 1);
        EXPECT_EQ(ext.constEdge.GetN(), k.constEdges);
    }
}

}  // namespace

namespace {

// A polygon's corners as one text, whatever their order.
std::string CornerText(const KvVec3* corners, int64_t n) {
    std::vector<std::string> text;
    // Six decimals hide differences below the precision of the text, so corners read from a file
    // compare equal to those computed in the test.
    for (int64_t i = 0; i < n; ++i) text.emplace_back(corners[i].Txt("%.6f %.6f %.6f"));
    // Sorting makes the text independent of the corner a polygon starts with, and also of its
    // winding, so a reversed polygon would count as the same.
    std::sort(text.begin(), text.end());
    std::string joined;
    for (const std::string& t : text) joined += t + ";";
    return joined;
}

// The corners of every polygon of an SRF file, each polygon as one sorted
// text: two files hold the same polygons when their sets are equal.
std::multiset<std::string> PolygonsOfSrf(const std::string& path, int64_t* constEdges) {
    KvShell shell;
    KvShlExtInfo ext;
    // An expectation and not an assertion, because gtest's fatal checks can be used only in
    // functions that return nothing.
    EXPECT_EQ(KvShellLoadSrm(shell, ext, path.c_str()), 1);
    if (constEdges) *constEdges = ext.constEdge.GetN();
    // A multiset, so that a polygon written twice differs from one written once.
    std::multiset<std::string> polygons;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        KvArray<KvVec3, 16> corners;
        shell.GetPolygonVertexPositions(corners, p);
        polygons.insert(CornerText(corners.GetArray(), corners.GetN()));
    }
    return polygons;
}

// Returns the whole file unchanged for comparing bytes. The empty braces stand for the
// end-of-stream iterator, and a file that cannot be opened gives an empty text.
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// With "-testselfitsc" the stage repairs nothing: it looks for polygons that cross, writes just
// those to the named file and tells by its return code whether it found any.
TEST_F(FixRunTest, SelfIntersectionTestKeepsTheCrossingPolygons) {
    Triangles cubes = Box(0, 1);
    for (const auto& t : kvtest::Moved(Box(0.5, 1.5), KvVec3(0, 0.5, 0.5))) cubes.push_back(t);
    kvtest::WriteStl(dir / "twocubes.stl", cubes);
    kvtest::WriteStl(dir / "cube.stl", Box(0, 1));
    // A const edge in the input is dropped from the output.
    std::ofstream(dir / "with_ce.srf") << "surf\nV 0 0 0\nV 1 0 0\nV 0 1 0\nV 0.2 0.2 -1\nV 0.2 0.2 1\nV 0.3 0.3 1\n"
                                          "F\nV 0 1 2\nE\nF\nV 3 4 5\nE\nGE 2 0 1\n";

    std::multiset<std::string> crossing;
    // The expected polygons are worked out by the test helper from the same triangles, not by the
    // stage, so the two results check each other.
    for (size_t i : kvtest::CrossingTriangles(cubes)) crossing.insert(CornerText(cubes[i].data(), 3));
    // Without a crossing here, an empty output file would pass the comparison below.
    ASSERT_FALSE(crossing.empty());

    const StageRun run = RunStage({"-infile", dir / "twocubes.stl", "-testselfitsc", dir / "si.srf", "-nthread", "1"});
    EXPECT_EQ(run.result, KV_FIXRUN_SELF_INTERSECTION_FOUND);
    // A full run prints progress 30, as the first test shows, so its absence means that the later
    // steps were not entered.
    EXPECT_EQ(run.out.find("@@@Module Progress 30"), std::string::npos) << "the run ends at the test";
    // Starts at a value no count can have, so the 0 expected below must really have been read from
    // the file.
    int64_t constEdges = -1;
    EXPECT_EQ(PolygonsOfSrf(dir / "si.srf", &constEdges), crossing);
    EXPECT_EQ(constEdges, 0);
    // The same search with eight threads must give the same file byte for byte, so the order of
    // the polygons may not depend on which thread finishes first.
    ASSERT_EQ(RunStage({"-infile", dir / "twocubes.stl", "-testselfitsc", dir / "si8.srf", "-nthread", "8"}).result,
              KV_FIXRUN_SELF_INTERSECTION_FOUND);
    EXPECT_EQ(FileText(dir / "si.srf"), FileText(dir / "si8.srf"));

    ASSERT_EQ(RunStage({"-infile", dir / "with_ce.srf", "-testselfitsc", dir / "ce.srf"}).result,
              KV_FIXRUN_SELF_INTERSECTION_FOUND);
    // The second triangle has an edge that passes through the first at (0.2, 0.2, 0), so both
    // polygons are reported. The const edge 0-1 lies on one of them and is left out all the same.
    EXPECT_EQ(PolygonsOfSrf(dir / "ce.srf", &constEdges).size(), 2u);
    EXPECT_EQ(constEdges, 0);

    struct Case {
        const char* name;
        Words words;
        int result;
        // A file that must not exist after the run; null where there is none to look for.
        const char* absent;
    };
    // A clean surface gives 0 and no file. When crossings are found but the file cannot be
    // written, the write error is returned in place of the usual code.
    const Case cases[] = {
        {"a single cube", {"-infile", dir / "cube.stl", "-testselfitsc", dir / "none.srf"}, 0, "none.srf"},
        {"no name: nothing written", {"-infile", dir / "twocubes.stl", "-testselfitsc", ""},
         KV_FIXRUN_SELF_INTERSECTION_FOUND, nullptr},
        {"an unwritable name", {"-infile", dir / "twocubes.stl", "-testselfitsc", dir / "no/such/folder.srf"},
         KV_ERR_WRITE, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(RunStage(k.words).result, k.result);
        if (k.absent) {
            EXPECT_FALSE(Exists(dir / k.absent));
        }
    }
}

TEST_F(FixRunTest, ConstEdgeExistenceTest) {
    // A strip of ten triangles.
    std::string strip = "surf\n";
    // Vertex 2i lies at (i, 0) and vertex 2i + 1 above it at (i, 1), so neighbouring squares share
    // a pair of vertices.
    for (int i = 0; i <= 5; ++i) strip += "V " + std::to_string(i) + " 0 0\nV " + std::to_string(i) + " 1 0\n";
    for (int i = 0; i < 5; ++i) {
        // For i = 0 this gives 0, 1, 2 and 3, and the triangles 0-2-3 and 0-3-1. Five squares make
        // the ten polygons.
        const int a = 2 * i, b = a + 1, c = a + 2, d = a + 3;
        strip += "F\nV " + std::to_string(a) + " " + std::to_string(c) + " " + std::to_string(d) + "\nE\n";
        strip += "F\nV " + std::to_string(a) + " " + std::to_string(d) + " " + std::to_string(b) + "\nE\n";
    }
    // Puts the first n polygons into face groups 0 and 1 in turn. With n = 9 the last polygon
    // stays outside any group.
    auto grouped = [](int n) {
        std::string text;
        for (int p = 0; p < n; ++p) text += "GF " + std::to_string(p % 2) + " " + std::to_string(p) + "\n";
        return text;
    };
    struct Case {
        const char* name;
        std::string extra;
        int result;
    };
    // The return code tells what the file holds: 1 for a const edge, 2 when all polygons are in
    // face groups, 0 otherwise. One polygon without a group is enough for 0, and a const edge
    // takes precedence over complete groups.
    const Case cases[] = {
        {"nothing", "", 0},
        {"nine of ten polygons in face groups", grouped(9), 0},
        {"all ten in face groups", grouped(10), 2},
        {"a const edge", "GE 1 0 2\n", 1},
        {"a const edge and all in face groups", grouped(10) + "GE 1 0 2\n", 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::ofstream(dir / "strip.srf") << strip << k.extra;
        const StageRun run = RunStage({"-infile", dir / "strip.srf", "-testconstedgeexist"});
        EXPECT_EQ(run.result, k.result);
        EXPECT_EQ(run.out.find("@@@Module Progress 8"), std::string::npos) << "the run ends at the test";
        // The classifying function must give the same answer on its own as the whole run does.
        EXPECT_EQ(KvFixRunClassifyInput((dir / "strip.srf").c_str()), k.result);
    }
    // A missing file also gives 0, so this function alone cannot tell it from a file without const
    // edges.
    EXPECT_EQ(KvFixRunClassifyInput((dir / "missing.srf").c_str()), 0);
}

// The sizes and layers the file brings can be dropped, then per-name
// settings apply after loading and the all-face-group layers at the end.
TEST_F(FixRunTest, PerNameSettingsReachTheOutput) {
    std::ofstream(dir / "quad.srf") << "surf\nV 0 0 0\nV 1 0 0\nV 1 1 0\nV 0 1 0\n"
                                    << "F\nV 0 1 2\nE\nF\nV 0 2 3\nE\n"
                                    << "GF 1 0\nGF 2 1\nLF 1 \"wall\"\nLF 2 \"top\"\n"
                                    << "ZF 1 4.000000\nZF 2 5.000000\nZFFL 2 2\nZFFF 2 0.5\nZFFT 2 0 1.0\n";
    const std::string out = dir / "quad_out.srf";
    struct Case {
        const char* name;
        Words words;
        Words lines;
    };
    // Group 1 is "wall" and has a size only; group 2 is "top" and has a size and two layers.
    // Dropping the sizes and setting "wall" leaves one ZF line, as group 2 gets nothing new. The
    // layers for every face group fill gaps only: group 2 keeps its 2 layers in the last case and
    // takes 3 only once the file's own are dropped.
    const Case cases[] = {
        {"the file's settings kept", {}, {"ZF 1 4.000000", "ZF 2 5.000000", "ZFFL 2 2"}},
        {"sizes dropped, one by label",
         {"-dontusesizeinsrf", "-fgnameelemsize", "wall", "2.5"},
         {"ZF 1 2.500000", "ZFFL 2 2"}},
        {"layers dropped, then layers for every face group",
         {"-dontuseblayerinsrf", "-allfgblayer", "3", "0.1", "1", "1.2"},
         {"ZF 1 4.000000", "ZFFL 1 3", "ZF 2 5.000000", "ZFFL 2 3"}},
        {"layers for the face groups without any", {"-allfgblayer", "3", "0.1", "1", "1.2"},
         {"ZF 1 4.000000", "ZFFL 1 3", "ZF 2 5.000000", "ZFFL 2 2"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Repairs are switched off so that just the handling of the settings is tested.
        Words words = {"-silent", "-absolutelynorepair", "-infile", dir / "quad.srf", "-osrm", out};
        words.insert(words.end(), k.words.begin(), k.words.end());
        ASSERT_EQ(RunStage(words).result, 0);
        std::ifstream in(out);
        Words lines;
        // Keeps the size and layer count lines and passes over the rest. The space in "ZF "
        // matters, because without it the ZFFL, ZFFF and ZFFT lines would match too. The kept
        // lines are compared in order.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("ZF ", 0) == 0 || line.rfind("ZFFL ", 0) == 0) lines.push_back(line);
        EXPECT_EQ(lines, k.lines);
    }
}

namespace {

// "-ocvi": one "P1" line per polygon of the repaired shell (a cube's faces
// are flat, so every curvature is 0); a file that cannot be written fails
// the run.
TEST_F(FixRunTest, CurvatureInformationFile) {
    kvtest::WriteStl(dir / "cube.stl", Box(0, 1));
    const std::string cvi = dir / "cube.cvi";
    // The information file is the only output asked for, so the run must succeed without writing
    // any surface.
    ASSERT_EQ(RunStage({"-silent", "-infile", dir / "cube.stl", "-ocvi", cvi}).result, 0);
    std::ifstream in(cvi);
    std::string tag;
    int index = 0, count = 0;
    // Both values start at 1, so the checks for 0 cannot pass on numbers that were never read.
    double k = 1, minK = 1, d[3], p[3];
    // Reads ten fields per line and stops at the first that does not fit. A malformed or short
    // file therefore ends the loop early and is caught by the count of 12 after it.
    while (in >> tag >> index >> k >> minK >> d[0] >> d[1] >> d[2] >> p[0] >> p[1] >> p[2]) {
        EXPECT_EQ(tag, "P1");
        // The polygons are numbered from 0 without gaps, in the order of the lines.
        EXPECT_EQ(index, count++);
        EXPECT_EQ(k, 0.0);
        EXPECT_EQ(minK, 0.0);
    }
    EXPECT_EQ(count, 12);
    EXPECT_EQ(RunStage({"-silent", "-infile", dir / "cube.stl", "-ocvi", "/nonexistent/x.cvi"}).result, KV_ERR_WRITE);
}

}  // namespace

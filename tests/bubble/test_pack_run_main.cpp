// The packing stage run as a program: inputs, results, outputs, progress,
// the memory estimate with its stops, and the process-information file.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bubble/pack_run_main.h"
#include "bubble/store.h"
#include "driver/data_exchange.h"
#include "field/tensor_field.h"
#include "foundation/error.h"
#include "foundation/file_name.h"
#include "foundation/interrupt.h"
#include "foundation/log_file.h"
#include "shell/ext_info.h"
#include "shell/srm.h"
#include "tests/bubble/bubble_fixtures.h"
#include "tests/support/scratch_dir.h"

namespace {

using kvtest::BubbleTest;

// Runs the whole packing stage as a program would, handing a cube in through a data exchange and
// taking the result from a second one, with options given as command words. Run captures both
// output streams and returns them with the exit code, and the tests compare these with the output
// shell, the written files and the log. Runs that are expected to end the process go into a child
// process instead, where a printed RESULT line shows whether the stage came back. The memory tests
// first tune a uniform field so that the estimate is known beforehand.
struct RunResult {
    int code = -1;
    std::string out;
    std::string err;
};

class PackRunTest : public BubbleTest {
protected:
    void SetUp() override {
        BubbleTest::SetUp();
        kvtest::MakeUnitCube(shell);
        // The exchanges only point at the fixture's members. A test can therefore put another
        // shell or a null in for one run, and reads the result directly from outShell.
        in.shell = &shell;
        in.shlExtInfo = &ext;
        out.shell = &outShell;
        out.shlExtInfo = &outExt;
    }
    void TearDown() override {
        KvGetBubbleLogFile().Close();
        BubbleTest::TearDown();
    }

    RunResult Run(const std::vector<const char*>& words, KvBubbleInterrupt* interrupt = nullptr) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        RunResult r;
        // The same two exchanges serve each run of a test, so a test that makes several runs and
        // looks at outShell must think of what the run before left there.
        r.code = KvPackRunMain(static_cast<int>(words.size()), words.data(), &in, &out, interrupt);
        r.out = testing::internal::GetCapturedStdout();
        r.err = testing::internal::GetCapturedStderr();
        return r;
    }

    KvShell shell;
    KvShlExtInfo ext;
    KvShell outShell;
    KvShlExtInfo outExt;
    KvDataExchange in;
    KvDataExchange out;
};

TEST_F(PackRunTest, EachSurfaceIsConvertedAndNothingPackedWithoutOutput) {
    for (const char* part : {"lever", "object", "sphere-surf", "t13_data"}) {
        SCOPED_TRACE(part);
        // One shell takes the four parts in turn and starts out holding the cube, so it is emptied
        // before each load.
        shell.CleanUp();
        ext.CleanUp();
        ASSERT_EQ(KvShellLoadSrm(shell, ext, (std::string(KV_TEST_DATA_DIR) + "/surfaces/" + part + ".srf").c_str()),
                  KVOK);
        // Without -memout or -out no output is asked for, so three zero counts are allowed and the
        // output shell stays empty. The next test gives the same zeros with -memout and gets an
        // error.
        const RunResult r = Run({"-memin", "-e", "0", "-f", "0", "-i", "0", "-autotfdu", "20", "-nthread", "2"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(outShell.GetNumVertex(), 0);
    }
}

TEST_F(PackRunTest, NothingToPackIsAnErrorWhenAnOutputIsAsked) {
    const RunResult r = Run({"-memin", "-memout", "-e", "0", "-f", "0", "-i", "0", "-autotfdu", "10"});
    EXPECT_EQ(r.code, KV_ERR_PARAMETER);
    EXPECT_NE(r.out.find("Nothing to pack: -e, -f and -i are all 0.\n"), std::string::npos);
    EXPECT_EQ(outShell.GetNumVertex(), 0);
}

TEST_F(PackRunTest, AnEmptyBoundaryEndsWithoutField) {
    KvShell empty;
    in.shell = &empty;
    EXPECT_EQ(Run({"-memin", "-f", "3"}).code, 0);
    EXPECT_EQ(Run({"-memin", "-memout", "-f", "3"}).code, 0);
    EXPECT_EQ(outShell.GetNumVertex(), 0);
    // An exchange without a shell is an error of the memory interface, unlike a shell that is
    // there but empty, which ends the run with code 0.
    in.shell = nullptr;
    EXPECT_EQ(Run({"-memin", "-f", "3"}).code, KV_ERR_MEMORY_INTERFACE);
}

TEST_F(PackRunTest, InputFilesAndOptionErrorsGiveTheirCodes) {
    const std::string bad = kvtest::ProcessTempPath("pack_run_bad.xyz");
    std::ofstream(bad) << "this is no surface\n";
    struct Case {
        std::vector<const char*> words;
        int code;
    };
    // The second file exists, so it fails as bad input and not as missing. "NULL" stands for no
    // input and succeeds even though an output is asked for.
    const std::vector<Case> cases = {
        {{"-in", "/nonexistent/part.srf", "-f", "1"}, KV_ERR_FILE_NOT_FOUND},
        {{"-in", bad.c_str(), "-f", "1"}, KV_ERR_INPUT},
        {{"-in", "NULL", "-f", "1", "-memout"}, 0},
        {{"-f", "-1"}, KV_ERR_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[1]);
        const RunResult r = Run(c.words);
        EXPECT_EQ(r.code, c.code);
        // Only the rejected option writes this line to standard error; the input failures are told
        // apart by their code alone.
        if (c.code == KV_ERR_PARAMETER) {
            EXPECT_NE(r.err.find("Error in command parameter.\n"), std::string::npos);
        }
    }
}

// The box has no const edges: its corners carry no bubble and are
// decimated away, so every vertex handed back is a bubble's.
TEST_F(PackRunTest, RunHandsBackOneVertexPerBubbleThroughTheExchange) {
    const RunResult r = Run({"-memin", "-memout", "-f", "2", "-autotfdu", "4", "-nthread", "2"});
    EXPECT_EQ(r.code, 0);
    // The uniform field is isotropic: the mode lines carry no "Aniso".
    EXPECT_NE(r.out.find("Mode 1:Edge Bubbles (1/0) \n"), std::string::npos);
    EXPECT_NE(r.out.find("Mode 2:Face Bubbles (2/2) \n"), std::string::npos);
    EXPECT_EQ(r.out.find("!!!Warning!  Some vertices remain undeleted!!!!!\n"), std::string::npos);
    // The cube itself has 8 vertices, so a larger number shows that bubbles were added and not
    // just the input handed back.
    EXPECT_GT(outShell.GetNumVertex(), 8);
    for (KvShellPolygonHandle p = outShell.FindNextPolygon(nullptr); p; p = outShell.FindNextPolygon(p))
        EXPECT_EQ(outShell.GetNumVertexOfPolygon(p), 3);
}

// Names of any letter case are written; the vertex check they select has
// nothing left to report once the remesh has run.
TEST_F(PackRunTest, OutputNamesOfAnyCaseAreWritten) {
    struct Case {
        const char* name;
        int code;
    };
    for (const Case& c : {Case{"a.srm", 0}, Case{"b.Stl", 0},
                          Case{"c.srf", 0}, Case{"d.sRm", 0}}) {
        SCOPED_TRACE(c.name);
        const std::string name = kvtest::ProcessTempPath(c.name);
        // With the old file gone, its presence after the run proves that this run wrote it.
        std::remove(name.c_str());
        const RunResult r = Run({"-memin", "-f", "1", "-autotfdu", "4", "-nthread", "2", "-out", name.c_str()});
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(KvFileExist(name.c_str()));
    }
    KvShell back;
    KvShlExtInfo backExt;
    ASSERT_EQ(KvShellLoadSrm(back, backExt, kvtest::ProcessTempPath("a.srm").c_str()), KVOK);
    EXPECT_GT(back.GetNumVertex(), 8);
    EXPECT_GT(back.GetNumPolygon(), 0);
}

// The last deletion of interior bubbles near the boundary runs while the
// boundary lattice exists, and the normals file written after it has one
// line per vertex of the surface file, in every remesh mode.
TEST_F(PackRunTest, InteriorBubblesAreTrimmedBeforeTheNormalsAndTheSurfaceAreWritten) {
    for (const char* mode : {"-noremesh", "-remeshquickmode", "-remeshqualitymode"}) {
        SCOPED_TRACE(mode);
        const std::string srm = kvtest::ProcessTempPath("interior.srm"), nom = kvtest::ProcessTempPath("interior.nom");
        const RunResult r = Run({"-memin", mode, "-e", "20", "-f", "20", "-i", "20", "-autotfdu", "6", "-nthread",
                                 "2", "-out", srm.c_str(), "-nomfile", nom.c_str()});
        EXPECT_TRUE(r.code == 0 || r.code == KV_PACKRUN_VERTEX_REMAINS) << r.code;
        // The message would mean that the trimming ran after the boundary lattice was taken down.
        // It is looked for in both streams.
        EXPECT_EQ((r.out + r.err).find("Boundary Lattice is not prepared."), std::string::npos);
        KvShell back;
        KvShlExtInfo backExt;
        ASSERT_EQ(KvShellLoadSrm(back, backExt, srm.c_str()), KVOK);
        // Interior nodes belong to no polygon. A vertex count above the number of vertices used by
        // polygons therefore means that some interior bubbles survived the trimming; if none did,
        // the test would show nothing about them.
        std::set<KvShellVertexHandle> used;
        for (KvShellPolygonHandle p = back.FindNextPolygon(nullptr); p; p = back.FindNextPolygon(p))
            for (KvShellVertexHandle v : p->payload.vertexList) used.insert(v);
        EXPECT_GT(back.GetNumVertex(), static_cast<int64_t>(used.size())) << "no interior vertex";
        std::ifstream lines(nom);
        int64_t n = 0;
        for (std::string line; std::getline(lines, line);) ++n;
        EXPECT_EQ(n, back.GetNumVertex());
    }
}

// Every field modifier replaces or changes the run's own field; the one
// handed out through the exchange belongs to the caller afterwards.
TEST_F(PackRunTest, FieldModifiersLeaveOneFieldOwnedOnce) {
    const std::string cut = kvtest::ProcessTempPath("pack_run_cut.srf");
    {
        KvShell plane;
        // A triangle at z = 0.5 that reaches beyond the cube and cuts through its middle, for the
        // -scalebyitsc case.
        const std::vector<KvShellVertexHandle> pv = kvtest::AddVertices(plane, {{-1, -1, 0.5}, {2, -1, 0.5}, {2, 2, 0.5}});
        kvtest::AddPolygon(plane, {pv[0], pv[1], pv[2]});
        ASSERT_EQ(plane.SaveSrf(cut.c_str(), 0, nullptr, 0, nullptr), KVOK);
    }
    const std::vector<std::vector<const char*>> cases = {
        {"-adjtfd"},
        {"-tfdudainbox", "0", "0", "0", "1", "1", "1", "0", "0", "1", "2"},
        {"-scaletfd", "2"},
        {"-scalebyitsc", cut.c_str(), "0.5"},
        {"-adjtfd", "-memouttfd"},
    };
    for (const auto& extra : cases) {
        SCOPED_TRACE(extra[0]);
        KvTensorField* handed = nullptr;
        // The slot starts out null for each case, so a field found there afterwards was put there
        // by this run.
        out.tensorFieldSlot = &handed;
        std::vector<const char*> words = {"-memin", "-memout", "-f",       "1",        "-autotfdu",
                                          "4",      "-ntfdcell", "1000", "-nthread", "2"};
        words.insert(words.end(), extra.begin(), extra.end());
        EXPECT_EQ(Run(words).code, 0);
        // Only the last case asks for the field with -memouttfd; in the others the slot must still
        // be null.
        EXPECT_EQ(handed != nullptr, extra.back() == std::string("-memouttfd"));
        // The field is now the caller's to delete. If the run had freed it too, this would be a
        // second delete; for the cases without a field, deleting null does nothing.
        delete handed;
    }
}

std::vector<std::string> ProgressLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream s(out);
    for (std::string line; std::getline(s, line);)
        if (line.rfind("@@@Module Progress", 0) == 0) lines.push_back(line.substr(19));
    return lines;
}

TEST_F(PackRunTest, PackingProgressAdvancesEvery32Rounds) {
    struct Case {
        const char* count;
        std::vector<std::string> lines;
    };
    // With 10 of each kind there are 30 bubbles, fewer than 32, and nothing is reported between 10
    // and 70. With 20 of each there are 60, and the one step at 32 gives 10 + 60 * 32 / 60 = 42.
    const std::vector<Case> cases = {
        {"10", {"0", "1", "4", "6", "8", "10", "10", "70", "75", "80", "100"}},
        {"20", {"0", "1", "4", "6", "8", "10", "10", "42", "70", "75", "80", "100"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const RunResult r =
            Run({"-memin", "-e", c.count, "-f", c.count, "-i", c.count, "-autotfdu", "4", "-noremesh", "-nthread", "2"});
        EXPECT_EQ(ProgressLines(r.out), c.lines);
    }
}

// Reads the process-information file at the first progress report.
class ProcInfoWatcher : public KvBubbleInterruptNoProgressReport {
public:
    std::string name;
    std::string seen;
    void ShowProgress(const char*, int) override {
        // The added bar makes the text non-empty even when the file is missing or empty, so later
        // reports do not read again and the first state is the one kept.
        if (seen.empty()) seen = kvtest::ReadWholeFile(name) + "|";
    }
};

TEST_F(PackRunTest, ProcessInformationFileLivesOnlyThroughTheRun) {
    ProcInfoWatcher watcher;
    watcher.name = kvtest::ProcessTempPath("pack_run_procinfo.txt");
    std::remove(watcher.name.c_str());
    Run({"-memin", "-f", "1", "-autotfdu", "4", "-procinfofile", watcher.name.c_str()}, &watcher);
    std::vector<std::string> lines;
    std::istringstream s(watcher.seen);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u);  // three lines and the marker
    EXPECT_EQ(lines[2].back(), '#');
    // The third line holds the process number followed by '#'; std::stol stops at the first
    // character that is no digit, so the mark need not be cut off.
    EXPECT_EQ(std::stol(lines[2]), static_cast<long>(getpid()));
    EXPECT_FALSE(KvFileExist(watcher.name.c_str()));

    // A file that was there before the run is left alone: neither overwritten at the start nor
    // removed at the end.
    std::ofstream(watcher.name) << "keep\n";
    watcher.seen.clear();
    Run({"-memin", "-f", "1", "-autotfdu", "4", "-procinfofile", watcher.name.c_str()}, &watcher);
    EXPECT_EQ(kvtest::ReadWholeFile(watcher.name), "keep\n");
    std::remove(watcher.name.c_str());
}

// A cube whose face-bubble estimate is exactly 1000 for a uniform field.
class PackMemoryTest : public PackRunTest {
protected:
    void SetUp() override {
        PackRunTest::SetUp();
        KvBubbleStore probe;
        kvtest::MakeUnitCube(probe.shell);
        probe.ConstructBoundaryStructureFromShell(0);
        field.SetSize(0.001);
        // The estimate grows with one over the size squared, so estimate times size squared is a
        // constant for the cube, here with 0.001 * 0.001 = 1e-6. The tiny size gives a large
        // count, in which the loss from rounding to a whole number hardly matters.
        const double perArea = static_cast<double>(probe.EstimateNumFaceBubble(&field)) * 1e-6;
        // Solves the same relation for a size that gives 1000.5, which is cut to 1000. The half
        // keeps the value clear of the next whole number on both sides.
        field.SetSize(std::sqrt(perArea / 1000.5));
        ASSERT_EQ(probe.EstimateNumFaceBubble(&field), 1000);
        // The slot points at a member of the fixture, not at memory from new, so a run that
        // deleted the field given to it would break the test.
        slot = &field;
        in.tensorFieldSlot = &slot;
        log = kvtest::ProcessTempPath("pack_run_memory.log");
    }

    // The child is needed because a forced stop ends the process. RESULT is printed only if the
    // stage returns, so its absence shows that the run ended inside; the log is closed first so
    // that the parent can read it.
    kvtest::ChildResult RunChild(std::vector<const char*> extra) {
        std::vector<const char*> words = {"-memin", "-memintfd", "-f", "1", "-newlogfile", log.c_str()};
        words.insert(words.end(), extra.begin(), extra.end());
        return kvtest::RunFatalInChild([&] {
            const int code = KvPackRunWithNewStore(static_cast<int>(words.size()), words.data(), &in, &out, nullptr);
            KvGetBubbleLogFile().Close();
            std::printf("RESULT %d\n", code);
        });
    }

    KvUniformField field;
    KvTensorField* slot = nullptr;
    std::string log;
};

TEST_F(PackMemoryTest, FirstEstimateStopsAboveTheLimit) {
    // The estimate is 47 MB: a limit of 47 lets the run go on and 46 stops it, so the stop needs
    // an estimate above the limit, not equal to it.
    kvtest::ChildResult goes = RunChild({"-memstop", "47"});
    EXPECT_NE(goes.out.find("RESULT 0\n"), std::string::npos);
    EXPECT_NE(kvtest::ReadWholeFile(log).find("ESTMEM 47     // Estimated memory usage (MB).\n"), std::string::npos);

    kvtest::ChildResult stops = RunChild({"-memstop", "46"});
    EXPECT_TRUE(stops.exited);
    EXPECT_EQ(stops.status, KvExitStatusOf(KV_ERR_MEMORY));
    const size_t a = stops.out.find("* Forced termination - first memory estimation.\n");
    const size_t b = stops.out.find("ERROR 35004 \"Out of Memory.\"\n");
    const size_t c = stops.out.find("\n@@@Error Out of Memory\n");
    ASSERT_NE(a, std::string::npos);
    // The order matters: the reason, then the numbered error, then the line for the calling
    // program. A text not found has the largest possible position, which would pass as the last
    // one, hence the separate check of c.
    EXPECT_TRUE(a < b && b < c && c != std::string::npos) << stops.out;
    EXPECT_EQ(stops.out.find("RESULT"), std::string::npos);
    EXPECT_NE(kvtest::ReadWholeFile(log).find("* Forced termination.\n"), std::string::npos);
}

TEST_F(PackMemoryTest, TheCallersAnswerDecides) {
    for (const char* answer : {"0\n", "1\n"}) {
        SCOPED_TRACE(answer);
        int fds[2];
        // The run gets one end by its descriptor number after -msghwnd, and the test keeps the
        // other to send the answers and read the questions.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // Answers for both estimates wait in the socket before the run asks.
        const std::string replies = std::string(answer) + answer;
        ASSERT_EQ(write(fds[1], replies.data(), replies.size()), static_cast<ssize_t>(replies.size()));
        const std::string descriptor = std::to_string(fds[0]);
        kvtest::ChildResult r = RunChild({"-msghwnd", descriptor.c_str()});
        char asked[64] = {};
        // Read once the child is done; the question has waited in the socket. One byte is held
        // back so that the zero-filled buffer stays a terminated string.
        const ssize_t n = read(fds[1], asked, sizeof asked - 1);
        close(fds[0]);
        close(fds[1]);
        ASSERT_GT(n, 0);
        // Five characters are compared and no more, because the question of the second estimate
        // may arrive in the same read.
        EXPECT_EQ(std::string(asked).substr(0, 5), "0 47\n");
        // The answer 0 lets the run go on, and 1 stops it with the same code and message as the
        // limit does.
        if (answer[0] == '0') {
            EXPECT_NE(r.out.find("RESULT 0\n"), std::string::npos);
        } else {
            EXPECT_EQ(r.status, KvExitStatusOf(KV_ERR_MEMORY));
            EXPECT_NE(r.out.find("\n@@@Error Out of Memory\n"), std::string::npos);
        }
    }
}

TEST_F(PackMemoryTest, TheExchangesFieldOutlivesTheRun) {
    EXPECT_EQ(Run({"-memin", "-memintfd", "-memout", "-f", "1"}).code, KV_PACKRUN_VERTEX_REMAINS);
    // The run takes place in this process, so the field can be looked at afterwards: the slot
    // still names it, and it still answers with its own type.
    EXPECT_EQ(slot, &field);
    EXPECT_EQ(field.GetFieldType(), KV_FIELD_UNIFORM);
}

TEST_F(PackRunTest, DebugStopEndsTheRun) {
    kvtest::ChildResult r = kvtest::RunFatalInChild([&] {
        const char* words[] = {"-memin", "-e", "1", "-autotfdu", "4", "-debugstop1"};
        // The 6 is the number of words above and must change with them. Coming back from this call
        // would print RESULT, which the test rules out.
        KvPackRunMain(6, words, &in, &out, nullptr);
        std::printf("RESULT\n");
    });
    EXPECT_EQ(r.status, KvExitStatusOf(KV_PACKRUN_DEBUG_STOP));
    EXPECT_EQ(r.out.find("RESULT"), std::string::npos);
}

}  // namespace

namespace {

// Mean distance of the top face's vertices from the line y = 0.5 across it.
double SpreadAroundTheMiddleOfTheTop(const KvShell& s) {
    double sum = 0.0;
    int n = 0;
    for (KvShellVertexHandle v = s.FindNextVertex(nullptr); v; v = s.FindNextVertex(v)) {
        const KvVec3& p = v->payload.position;
        // Nodes on the rim of the top are left out, as those on the cube's edges cannot move
        // freely towards the line. Two inner nodes at y = 0.3 and 0.6 give (0.2 + 0.1) / 2 = 0.15.
        if (std::fabs(p.z - 1.0) > 1e-9 || p.x < 1e-9 || p.x > 1 - 1e-9 || p.y < 1e-9 || p.y > 1 - 1e-9) continue;
        sum += std::fabs(p.y - 0.5);
        ++n;
    }
    // A mean distance cannot be negative, so -1 says that no inner node was found on the top.
    return n > 0 ? sum / n : -1.0;
}

TEST_F(PackRunTest, AnAttractorLineDrawsTheSurfaceNodesTowardsIt) {
    // A line across the cube's top; its own shell is one triangle.
    const kvtest::TempFile lines(
        "SURF\nV 0 0.5 1\nV 1 0.5 1\nV 0.5 0.6 1\nF\nV 0 1 2\nE\nGE 1 0 1\n");
    auto spread = [&](const char* geodesic, bool attract) {
        std::vector<const char*> w = {"-memin", "-memout", "-f", "5", "-autotfdu", "4", "-nthread", "2", geodesic};
        if (attract) w.insert(w.end(), {"-attractorsrf", lines.Path()});
        // Both output parts are emptied before the run, since nodes left from the run before would
        // enter the mean.
        outShell.CleanUp();
        outExt.CleanUp();
        EXPECT_EQ(Run(w).code, 0);
        return SpreadAroundTheMiddleOfTheTop(outShell);
    };
    for (const char* geodesic : {"-dontusegeodesic", "-usegeodesic"}) {
        SCOPED_TRACE(geodesic);
        const double plain = spread(geodesic, false);
        // Rules out the -1 of an empty top and gives the second run something to improve on. The
        // two runs differ only in the attractor words.
        ASSERT_GT(plain, 0.0);
        EXPECT_LT(spread(geodesic, true), plain);
    }
}

}  // namespace

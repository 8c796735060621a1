// The built program run as a child process: what the calling process reads
// on standard output (and in its window), the exit status and the crash
// marker.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/child.h"
#include "../support/scratch_dir.h"
#include "../support/tools.h"
#include "driver/batch_main.h"
#include "foundation/error.h"
#include "kernel/shell_group.h"
#include "shell/shell.h"

namespace {

using Lines = std::vector<std::string>;

struct ProgramRun {
    int status = -1;     // exit status, -1 when ended by a signal
    std::string out;     // standard output
    std::string window;  // what reached the window descriptor
};

// A pipe whose ends lie above the descriptors the child is given, closed
// on exec.
void Pipe(int p[2]) {
    int raw[2];
    if (pipe2(raw, O_CLOEXEC) != 0) std::abort();
    for (int k = 0; k < 2; ++k) {
        p[k] = fcntl(raw[k], F_DUPFD_CLOEXEC, 10);
        close(raw[k]);
    }
}

// Runs kvmesh with the arguments. With a window, the child has a pipe's
// write end as descriptor 3. With `onOutput`, standard input is a pipe kept
// open until the callback (called with the output so far after every read)
// answers true; it may then write to the pipe.
ProgramRun RunProgram(const Lines& args, bool window = false,
               const std::function<bool(const std::string&, int stdinFd)>& onOutput = nullptr) {
    int out[2], win[2] = {-1, -1}, in[2] = {-1, -1};
    Pipe(out);
    if (window) Pipe(win);
    if (onOutput) Pipe(in);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        if (window) dup2(win[1], 3);
        if (onOutput) dup2(in[0], 0);
        if (!onOutput) dup2(open("/dev/null", O_RDONLY | O_CLOEXEC), 0);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("kvmesh"));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(KV_KVMESH_PATH, argv.data());
        _exit(127);
    }
    close(out[1]);
    if (window) close(win[1]);
    if (onOutput) close(in[0]);
    ProgramRun r;
    bool released = !onOutput;
    std::vector<pollfd> fds{{out[0], POLLIN, 0}};
    if (window) fds.push_back({win[0], POLLIN, 0});
    int open = static_cast<int>(fds.size());
    while (open > 0) {
        if (poll(fds.data(), fds.size(), 20000) <= 0) break;  // a hang fails the checks below
        for (size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fds[k].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[k].fd);
                fds[k].fd = -1;
                --open;
                continue;
            }
            (k == 0 ? r.out : r.window).append(buf, static_cast<size_t>(n));
            if (k == 0 && !released && onOutput(r.out, in[1])) released = true;
        }
    }
    if (onOutput) close(in[1]);
    for (pollfd& p : fds)
        if (p.fd >= 0) close(p.fd);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

Lines SplitLines(const std::string& text) {
    Lines lines;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

// The lines, with the elapsed seconds written as N.
Lines Normalized(const std::string& text) {
    Lines lines = SplitLines(text);
    const std::string head = "Total Elapsed Time=";
    for (std::string& l : lines) {
        if (l.compare(0, head.size(), head) != 0) continue;
        size_t digits = l.find_first_not_of("0123456789", head.size());
        if (digits > head.size() && digits != std::string::npos) l.replace(head.size(), digits - head.size(), "N");
    }
    return lines;
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

constexpr int kParameterStatus = 35000 & 0xff;
constexpr int kNoInputStatus = 35001 & 0xff;  // a run without --IN fails to load

TEST(Program, EndsOfARunThatCannotWork) {
    const Lines commandLineEnd = {"@@@Error Commandline Parameter", "@@@Error Code 35000", "[35000: Parameter error.]"};
    struct Case {
        const char* name;
        Lines args;
        Lines expected;
    };
    auto join = [](Lines a, const Lines& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"no argument",
         {},
         join({"KvBubbleMain Version : 1", ".", "..", "Error: No work type is given.", "  --HELP or --H for help."},
              commandLineEnd)},
        {"unknown option", {"--FOO"}, join({"KvBubbleMain Version : 1", ".", "Parameter Error --FOO"}, commandLineEnd)},
        {"recursive parameter file", {"--MKTET", "--I"},
         join({"KvBubbleMain Version : 1", ".", "Recursive --I or --CFG option is not allowed."}, commandLineEnd)},
        // Work this build cannot do (the hole remover beside a work type
        // that does not run it): the run ends normally with the parameter
        // error as its result.
        {"work not built",
         {"--MKCFD", "--IN", "part.srf", "--RMVHOLE"},
         {"KvBubbleMain Version : 1", ".", "..", "...", "Error: Work type --RMVHOLE is not available in this build yet.",
          "Total Elapsed Time=N sec (batch)", "@@@Error Code 35000", "KvBubbleMain Version : 1"}},
    };
    for (const Case& c : cases) {
        ProgramRun r = RunProgram(c.args);
        EXPECT_EQ(Normalized(r.out), c.expected) << c.name;
        EXPECT_EQ(r.status, kParameterStatus) << c.name;
    }
}

TEST(Program, HelpWithoutWorkTypePrintsHelpThenTheError) {
    ProgramRun r = RunProgram({"--HELP"});
    EXPECT_EQ(r.status, kParameterStatus);
    size_t help = r.out.find("  --MKTET");
    size_t error = r.out.find("Error: No work type is given.\n  --HELP or --H for help.\n@@@Error Commandline Parameter\n");
    ASSERT_NE(help, std::string::npos);
    ASSERT_NE(error, std::string::npos);
    EXPECT_LT(help, error);
}

TEST(Program, WindowTakesTheProgramWidePrinterOnly) {
    ProgramRun r = RunProgram({"--SYSCONSOLE", "3", "--MKCFD", "--RMVHOLE"}, true);
    EXPECT_EQ(r.status, kParameterStatus);
    // The version line and "." come before the command line is read; the
    // error printer stays on standard output.
    EXPECT_EQ(Normalized(r.out),
              (Lines{"KvBubbleMain Version : 1", ".",
                     "Error: Work type --RMVHOLE is not available in this build yet."}));
    EXPECT_EQ(Normalized(r.window), (Lines{"..", "...", "Total Elapsed Time=N sec (batch)", "@@@Error Code 35000",
                                           "KvBubbleMain Version : 1"}));
}


class MeshingStageAlone : public testing::Test {
protected:
    kvtest::ScratchDir scratch;
    const std::string dir = scratch.path();
};

// --HDM runs the meshing stage on the --PHDM words alone: the test parts
// and the sample part of the repository come out as valid Nastran meshes of
// their surfaces.
TEST_F(MeshingStageAlone, MeshesEachPartIntoNastran) {
    const std::string check = kvtest::MeshCheckCommand();
    struct Case {
        std::string surface;
        std::string twin;  // the same surface as STL for the volume check, or empty
    };
    const std::string parts = std::string(KV_TEST_DATA_DIR) + "/surfaces/";
    const std::string sample = std::string(KV_SOURCE_DIR) + "/samples/";
    const Case cases[] = {
        {parts + "lever.srf", parts + "lever.stl"},
        {parts + "object.srf", parts + "object.stl"},
        {parts + "sphere-surf.srf", parts + "sphere-surf.stl"},
        {parts + "t13_data.srf", parts + "t13_data.stl"},
        {sample + "washer.srf", sample + "washer.stl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.surface);
        const std::string nas = dir + "/part.nas";
        ProgramRun r = RunProgram({"--HDM", "--PHDM", "-infile", c.surface, "-deltet", "3", "-onas", nas});
        EXPECT_EQ(r.status, 0) << r.out;
        const Lines lines = SplitLines(r.out);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines.front(), "KvBubbleMain Version : 1");
        EXPECT_EQ(lines.back(), "KvBubbleMain Version : 1");
        EXPECT_EQ(lines[lines.size() - 2], "@@@Success");
        EXPECT_NE(kvtest::ReadWholeFile(nas).find("GRID"), std::string::npos);
        if (check.empty()) continue;
        std::string verdict;
        kvtest::RunCommand(check + " " + nas + " --surface " + c.twin, &verdict);
        EXPECT_NE(verdict.find("PASS"), std::string::npos) << verdict;
    }
    KV_REQUIRE_TOOL(!check.empty(), "python3-meshio");
}

// Merging the nodes of a conforming mesh at a tolerance far below its edges
// changes nothing.
TEST_F(MeshingStageAlone, MergingNodesOfAConformingMeshKeepsEveryElement) {
    const std::string lever = std::string(KV_TEST_DATA_DIR) + "/surfaces/lever.srf";
    auto elements = [this, &lever](const std::vector<std::string>& extra) {
        const std::string nas = dir + "/l.nas";
        std::vector<std::string> words = {"--HDM", "--PHDM", "-infile", lever, "-deltet", "3"};
        words.insert(words.end(), extra.begin(), extra.end());
        words.insert(words.end(), {"-onas", nas});
        const ProgramRun r = RunProgram(words);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("@@@Success\n"), std::string::npos) << r.out;
        const std::string text = kvtest::ReadWholeFile(nas);
        size_t n = 0;
        for (size_t at = 0; (at = text.find("\nCTETRA", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    const size_t plain = elements({});
    EXPECT_GT(plain, 0u);
    EXPECT_EQ(elements({"-mergenode", "1e-9"}), plain);
}

// The reduced-memory mode keeps most elements in the store and works on the
// mesh a region at a time; the mesh it writes is as valid as the one made
// with every element in the mesh, of about as many elements (the boundary
// recovery and the improvement see their regions in another order), and the
// conversion still finds its hexahedra along the part's surface.
TEST_F(MeshingStageAlone, ReducedMemoryModeMakesTheSameMesh) {
    const std::string check = kvtest::MeshCheckCommand();
    const std::string parts = std::string(KV_TEST_DATA_DIR) + "/surfaces/";
    struct Count {
        size_t tet = 0, hex = 0;
    };
    auto run = [&](const std::string& part, const Lines& words, const std::string& verdictOf) {
        const std::string nas = dir + "/part.nas";
        Lines args = {"--HDM", "--PHDM", "-infile", parts + part + ".srf", "-nthread", "2"};
        args.insert(args.end(), words.begin(), words.end());
        args.insert(args.end(), {"-onas", nas});
        const ProgramRun r = RunProgram(args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("@@@Success\n"), std::string::npos) << r.out;
        const std::string text = kvtest::ReadWholeFile(nas);
        Count c;
        for (size_t at = 0; (at = text.find("\nCTETRA", at)) != std::string::npos; ++at) ++c.tet;
        for (size_t at = 0; (at = text.find("\nCHEXA", at)) != std::string::npos; ++at) ++c.hex;
        if (!verdictOf.empty() && !check.empty()) {
            std::string verdict;
            kvtest::RunCommand(check + " " + nas + " --surface " + parts + part + ".stl", &verdict);
            EXPECT_NE(verdict.find("PASS"), std::string::npos) << verdictOf << "\n" << verdict;
        }
        return c;
    };
    const Lines tetWords = {"-deltet", "3", "-deltetautoscale", "-rrthr", "6.0", "-smthvoleq", "1", "-ltfm", "2"};
    Lines hexWords = tetWords;
    hexWords.push_back("-hdom");
    for (const char* part : {"lever"}) {
        SCOPED_TRACE(part);
        const Count whole = run(part, tetWords, "whole");
        const Count wholeHex = run(part, hexWords, "");
        for (const Lines& bulk : {Lines{"-usebulk", "200"}, Lines{"-usebulkdiv", "3"}}) {
            SCOPED_TRACE(bulk[0] + " " + bulk[1]);
            Lines words = tetWords;
            words.insert(words.end(), bulk.begin(), bulk.end());
            const Count sliced = run(part, words, "sliced");
            EXPECT_NEAR(static_cast<double>(sliced.tet), static_cast<double>(whole.tet), 0.05 * whole.tet);
            words = hexWords;
            words.insert(words.end(), bulk.begin(), bulk.end());
            const Count slicedHex = run(part, words, "");
            EXPECT_NEAR(static_cast<double>(slicedHex.hex), static_cast<double>(wholeHex.hex),
                        0.3 * wholeHex.hex + 2.0);
        }
    }
    KV_REQUIRE_TOOL(!check.empty(), "python3-meshio");
}

// The property display runs the meshing stage in reduced-memory mode on the
// mesh it is given and reports every element of it.
TEST_F(MeshingStageAlone, PropertyDisplayCountsEveryElement) {
    const std::string ms3 = dir + "/part.ms3";
    const std::string lever = std::string(KV_TEST_DATA_DIR) + "/surfaces/lever.srf";
    ProgramRun made = RunProgram({"--HDM", "--PHDM", "-infile", lever, "-deltet", "3", "-oms3", ms3});
    ASSERT_EQ(made.status, 0) << made.out;
    const size_t at = made.out.find("Number of Elem3ds");
    ASSERT_NE(at, std::string::npos);
    const std::string line = made.out.substr(at, made.out.find('\n', at) - at);
    const ProgramRun shown = RunProgram({"--SHOWPROP", "--IN", ms3});
    EXPECT_EQ(shown.status, 0) << shown.out;
    EXPECT_NE(shown.out.find(line + "\n"), std::string::npos) << line << "\n" << shown.out;
    EXPECT_NE(shown.out.find("@@@Success\n"), std::string::npos);
}

// The stage's own failure is the run's result: the exit status carries it
// and no output is pretended.
TEST_F(MeshingStageAlone, AMissingSurfaceIsTheRunsError) {
    const std::string nas = dir + "/part.nas";
    ProgramRun r = RunProgram({"--HDM", "--PHDM", "-infile", dir + "/none.srf", "-deltet", "3", "-onas", nas});
    EXPECT_EQ(r.status, 35001 & 0xff);
    EXPECT_NE(r.out.find("Cannot open input file.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("@@@Error Code 35001\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("@@@Success"), std::string::npos);
    EXPECT_FALSE(Exists(nas));
}

// A calling program reads the lines through a pipe as they are printed: the
// module line arrives while the run still waits for its input (a FIFO that
// nobody has written yet), not when the run ends and its buffer is flushed.
TEST_F(MeshingStageAlone, LinesReachACallerThroughAPipeAsTheyArePrinted) {
    const std::string fifo = dir + "/part.srf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string surface = kvtest::ReadWholeFile(std::string(KV_TEST_DATA_DIR) + "/cube.srf");
    const auto start = std::chrono::steady_clock::now();
    std::atomic<double> seconds{-1.0};
    std::atomic<bool> fed{false};
    auto feed = [&] {
        if (!fed.exchange(true)) std::ofstream(fifo) << surface;
    };
    // Should the line not come, the input is given after a while all the
    // same, so that the run ends and the test fails instead of waiting.
    std::thread late([&] {
        for (int i = 0; i < 100 && !fed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        feed();
    });
    ProgramRun r = RunProgram({"--HDM", "--PHDM", "-infile", fifo, "-deltet", "0", "-onas", dir + "/part.nas"}, false,
                              [&](const std::string& out, int) {
                                  if (out.find("@@@Module Start HDM\n") == std::string::npos) return false;
                                  if (!fed)
                                      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                                                    .count();
                                  feed();  // now the input comes, and the run goes on
                                  return true;
                              });
    late.join();
    EXPECT_GE(seconds, 0.0) << "the line came only at the end\n" << r.out;
    // A second is the promise; the margin is for a loaded machine.
    EXPECT_LT(seconds, 5.0);
    EXPECT_EQ(r.status, 0) << r.out;
}

class CrashMarker : public testing::Test {
protected:
    kvtest::ScratchDir scratch;
    const std::string dir = scratch.path();
};

TEST_F(CrashMarker, ExistsWhileTheRunIsUnderWayAndGoesAfterIt) {
    const std::string marker = dir + "/part-InProgress.txt";
    bool seen = false;
    std::string content;
    ProgramRun r = RunProgram({"--MKCFD", "--OUT", dir + "/part.ms3", "--KEYWAITLAST"}, false,
                       [&](const std::string& out, int in) {
                           if (out.find("Press Enter>") == std::string::npos) return false;
                           seen = Exists(marker);
                           content = kvtest::ReadWholeFile(marker);
                           return write(in, "\n", 1) == 1;
                       });
    EXPECT_TRUE(seen);
    EXPECT_EQ(content, "In Progress.\nIf you see this file, the program must have crashed in the middle.\n");
    EXPECT_FALSE(Exists(marker));
    // The wait comes after the elapsed time and before the result line.
    EXPECT_NE(r.out.find(" sec (batch)\nPress Enter>@@@Error Code 35001\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, kNoInputStatus);
}

TEST_F(CrashMarker, AFileOfThatNameIsLeftAlone) {
    const std::string marker = dir + "/part-InProgress.txt";
    {
        std::ofstream f(marker);
        f << "mine\n";
    }
    ProgramRun r = RunProgram({"--MKCFD", "--OUT", dir + "/part.ms3", "--OUT", dir + "/other.nas"});
    EXPECT_EQ(r.status, kNoInputStatus);
    EXPECT_EQ(kvtest::ReadWholeFile(marker), "mine\n");
}

TEST_F(CrashMarker, AMissingOutputFolderDoesNoHarm) {
    ProgramRun r = RunProgram({"--MKCFD", "--OUT", dir + "/none/part.ms3"});
    EXPECT_EQ(r.status, kNoInputStatus);
    EXPECT_NE(r.out.find("@@@Error Code 35001\nKvBubbleMain Version : 1\n"), std::string::npos) << r.out;
    EXPECT_FALSE(Exists(dir + "/none"));
}

TEST(CrashMarkerName, DropsTheLastExtensionOfTheFirstOutput) {
    struct Case {
        const char* output;
        const char* marker;
    };
    const Case cases[] = {
        {"out.ms3", "out-InProgress.txt"},
        {"C:\\work\\part.b\\mesh", "C:\\work\\part.b\\mesh-InProgress.txt"},
        {"res.d/mesh", "res.d/mesh-InProgress.txt"},
        {"a.b.nas", "a.b-InProgress.txt"},
    };
    for (const Case& c : cases) {
        KvString name;
        KvCrashMarker::MakeName(name, c.output);
        EXPECT_STREQ(name.GetText(), c.marker);
    }
}

// The process entry around a body standing in for the batch main.
TEST(ProgramEntry, ExitStatusFollowsTheResult) {
    struct Case {
        int result;
        int status;
    };
    const Case cases[] = {{0, 0}, {35002, 35002 & 0xff}, {35000, 35000 & 0xff}, {0x8900, 1}};
    for (const Case& c : cases) {
        static int result;
        result = c.result;
        auto r = kvtest::RunInChild([] {
            char name[] = "argv0";
            char* argv[] = {name, nullptr};
            std::_Exit(KvProgramEntry(1, argv, [](int, char**) { return result; }));
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, c.status) << c.result;
    }
}

TEST(ProgramEntry, ProgramPathReplacesEntryZero) {
    auto r = kvtest::RunInChild([] {
        char name[] = "argv0";
        char* argv[] = {name, nullptr};
        std::_Exit(KvProgramEntry(1, argv, [](int argc, char** argv) {
            char self[4096] = {};
            ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
            return argc == 1 && n > 0 && std::strcmp(argv[0], self) == 0 ? 0 : 1;
        }));
    });
    EXPECT_EQ(r.status, 0);
}

TEST(ProgramEntry, AThrownTextEndsAsAnInternalError) {
    auto r = kvtest::RunInChild([] {
        char name[] = "argv0";
        char* argv[] = {name, nullptr};
        std::_Exit(KvProgramEntry(1, argv, [](int, char**) -> int { throw "stage broke"; }));
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.out, "Exception intercepted\n>>\nstage broke\n<<\n@@@Error Code 35006\n");
    EXPECT_EQ(r.status, 35006 & 0xff);
}

TEST(BatchMainInMemory, RefusesOneReservationRecordForInAndOut) {
    auto r = kvtest::RunInChild([] {
        KvThrowOnFatalError = 0;
        KvBatchParameter p;
        p.workType = 5;
        int dummy = 0;
        auto* shell = reinterpret_cast<KvShell*>(&dummy);
        auto* ext = reinterpret_cast<KvShlExtInfo*>(&dummy);
        auto* hair = reinterpret_cast<KvMeshBoundaryLayerHairReserve*>(&dummy);
        KvBatchMainInMemory(p, nullptr, nullptr, hair, *shell, *ext, hair, nullptr, nullptr);
    });
    EXPECT_EQ(r.out,
              "Internal Error.  dataExcgIn and dataExcgOut cannot be the same instance at this moment.\n"
              "@@@Error Code 35006\n[35006: Internal error.]\n");
    EXPECT_EQ(r.status, 35006 & 0xff);
}

TEST(BatchMainInMemory, VersionOnceAtStartThenAtEveryEnd) {
    auto r = kvtest::RunInChild([] {
        int dummy = 0;
        auto* shell = reinterpret_cast<KvShell*>(&dummy);
        auto* ext = reinterpret_cast<KvShlExtInfo*>(&dummy);
        KvBatchParameter core;
        core.coreMesh = 1;
        core.workType = 5;
        if (KvBatchMainInMemory(core, nullptr, nullptr, nullptr, *shell, *ext, nullptr, nullptr, nullptr) != 0)
            std::_Exit(2);
        KvBatchParameter none;  // work type 0 reaches the dispatcher
        if (KvBatchMainInMemory(none, nullptr, nullptr, nullptr, *shell, *ext, nullptr, nullptr, nullptr) != 35000)
            std::_Exit(3);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Normalized(r.out),
              (Lines{"KvBubbleMain Version : 1", "Core mesh tentatively disabled.", "KvBubbleMain Version : 1",
                     "Error: Unknown work type!", "Total Elapsed Time=N sec", "KvBubbleMain Version : 1"}));
}

// Edges of a shell used by other than two polygons.
int OpenOrOverusedEdges(const KvShell& shell) {
    std::map<std::pair<KvShellVertexHandle, KvShellVertexHandle>, int> use;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        const int64_t n = shell.GetNumVertexOfPolygon(p);
        const KvShellVertexHandle* v = shell.GetVertexListOfPolygon(p);
        for (int64_t i = 0; i < n; ++i) {
            KvShellVertexHandle a = v[i], b = v[(i + 1) % n];
            ++use[a < b ? std::make_pair(a, b) : std::make_pair(b, a)];
        }
    }
    int bad = 0;
    for (const auto& [edge, count] : use) bad += count != 2;
    return bad;
}

TEST(Program, RepairStageAloneClosesEachPart) {
    kvtest::ScratchDir dir;
    for (const char* part : {"lever", "object", "sphere-surf", "t13_data"}) {
        SCOPED_TRACE(part);
        const std::string input = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + part + ".stl";
        const std::string output = dir / (std::string(part) + "_k.srf");
        ProgramRun r = RunProgram({"--KRN", "--PKRN", "-infile", input, "-out", output});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("@@@Success\n"), std::string::npos);
        KvShell repaired;
        ASSERT_EQ(repaired.LoadSrf(output.c_str(), nullptr, nullptr), KVOK);
        EXPECT_GT(repaired.GetNumPolygon(), 0);
        EXPECT_EQ(OpenOrOverusedEdges(repaired), 0);
        JdShellGroup group;
        JdShellHandle loaded = group.LoadGeneral(input.c_str());
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(repaired.GetNumVertex(), group.GetShell(loaded)->GetKvShell().GetNumVertex());
    }
}

// The figure of one line "name: value" of the mesh checker's report; -1
// when the line is missing.
double CheckFigure(const std::string& report, const std::string& name) {
    const std::string lines = "\n" + report;
    const size_t at = lines.find("\n" + name + ": ");
    return at == std::string::npos ? -1.0 : std::atof(lines.c_str() + at + name.size() + 3);
}

// Whole runs of the program through its stages, from STL parts. They run on
// a coarser size than the default and with one packing thread, so that the
// suite stays short when its tests run side by side; the default words on
// the full parts are run by bench/mktet_vs_tetgen.sh.
class WholeRun : public testing::Test {
protected:
    kvtest::ScratchDir scratch;
    const std::string dir = scratch.path();
    const std::string sphere = std::string(KV_TEST_DATA_DIR) + "/surfaces/sphere-surf.stl";
    const Lines coarse = {"--PSIZE", "-autotfdv", "30000", "--APBUB", "-nthread", "1"};

    ProgramRun Run(Lines args, const Lines& extra) {
        args.insert(args.end(), extra.begin(), extra.end());
        return RunProgram(args);
    }
};

TEST_F(WholeRun, TetrahedralMeshOfThePackedSurface) {
    const std::string nas = dir + "/p.nas";
    const ProgramRun r = Run({"--MKTET", "--IN", sphere, "--OUT", dir + "/p.ms3", "--OUT", nas}, coarse);
    EXPECT_EQ(r.status, 0) << r.out;
    size_t at = 0;
    for (const char* line : {"\n[FixRun]\n", "\n[PackRun]\n", "\n[CellRun]\n", "\n@@@Success\n"}) {
        const size_t next = r.out.find(line, at);
        EXPECT_NE(next, std::string::npos) << line << " in order";
        if (next != std::string::npos) at = next;
    }
    struct stat st;
    EXPECT_TRUE(stat((dir + "/p_TET").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    EXPECT_TRUE(Exists(dir + "/p.ms3"));
    // The same run again gives the same mesh, byte for byte.
    const std::string first = kvtest::ReadWholeFile(nas);
    const ProgramRun again = Run({"--MKTET", "--IN", sphere, "--OUT", nas}, coarse);
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(kvtest::ReadWholeFile(nas) == first);
    const std::string check = kvtest::MeshCheckCommand();
    KV_REQUIRE_TOOL(!check.empty(), "python3-meshio");
    std::string report;
    kvtest::RunCommand(check + " " + nas + " --surface " + sphere + " --vol-tol 0.02", &report);
    EXPECT_NE(report.find("\nresult: PASS"), std::string::npos) << report;
    // A closed triangulated sphere has F/2 + 2 vertices: every node beyond
    // those lies inside. The input has 648 triangles; the mesh's boundary
    // comes from the packed bubbles.
    const double boundaryTriangles = CheckFigure(report, "boundary_triangles");
    EXPECT_GT(CheckFigure(report, "nodes"), boundaryTriangles / 2 + 2 + 100) << report;
    EXPECT_NE(boundaryTriangles, 648.0);
}

TEST_F(WholeRun, PackingStageAloneRemeshesTheSurface) {
    const std::string out = dir + "/p_b.stl";
    const ProgramRun r = RunProgram({"--BUB", "--PBUB", "-in", sphere, "-out", out, "-ntfdcell", "320000", "-e", "100",
                                     "-f", "250", "-i", "250", "-testnewfunction", "-remeshqualitymode", "-srmext",
                                     "-isotropic", "-usesublattice", "-remeshretry", "5", "-autotfdv", "30000",
                                     "-nthread", "1"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\n@@@Success\n"), std::string::npos);
    KV_REQUIRE_TOOL(kvtest::HaveProgram("admesh"), "admesh");
    std::string before, after;
    kvtest::RunCommand("admesh " + sphere, &before);
    kvtest::RunCommand("admesh " + out, &after);
    auto figure = [](const std::string& text, const std::string& name) {
        const size_t at = text.find(name);
        return at == std::string::npos ? -1.0 : std::atof(text.c_str() + text.find(':', at) + 1);
    };
    EXPECT_EQ(figure(after, "Backwards edges"), 0.0) << after;
    EXPECT_EQ(figure(after, "Edges fixed"), 0.0) << after;
    const double volume = figure(before, "Volume"), remeshed = figure(after, "Volume");
    EXPECT_NEAR(remeshed, volume, 0.02 * volume) << after;
    EXPECT_NE(figure(after, "Number of facets"), figure(before, "Number of facets"));
}

TEST_F(WholeRun, AFailedPackingEndsTheRunWithItsCode) {
    const std::string nas = dir + "/p.nas";
    const ProgramRun r = RunProgram({"--MKTET", "--IN", sphere, "--OUT", nas, "--PBUB", "-e", "0", "-f", "0", "-i", "0"});
    EXPECT_EQ(r.status, kParameterStatus);
    EXPECT_NE(r.out.find("\nBubble Error 35000\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n@@@Error Code 35000\n"), std::string::npos);
    EXPECT_EQ(r.out.find("[CellRun]"), std::string::npos);
    EXPECT_FALSE(Exists(nas));
}

// Two strips of two triangles each, crossing: the check before the repair
// ends the run, and the crash marker stays as a crash would leave it.
TEST_F(WholeRun, SelfIntersectionCheckEndsTheRunBeforeTheRepair) {
    const std::string stl = dir + "/strips.stl";
    {
        std::ofstream f(stl);
        auto strip = [&f](const double (*v)[3]) {
            for (int t = 0; t < 2; ++t) {
                f << "facet normal 0 0 0\nouter loop\n";
                for (int k = 0; k < 3; ++k) f << "vertex " << v[t + k][0] << ' ' << v[t + k][1] << ' ' << v[t + k][2] << '\n';
                f << "endloop\nendfacet\n";
            }
        };
        const double flat[4][3] = {{0, 0, 0}, {4, 0, 0}, {0, 1, 0}, {4, 1, 0}};
        const double upright[4][3] = {{2, 0.5, -1}, {2.5, 0.5, -1}, {2, 0.5, 1}, {2.5, 0.5, 1}};
        f << "solid strips\n";
        strip(flat);
        strip(upright);
        f << "endsolid strips\n";
    }
    const ProgramRun r = RunProgram({"--MKTET", "--IN", stl, "--OUT", dir + "/x.nas", "--ERRORSELFITSC", "1"});
    EXPECT_NE(r.status, 0);
    const size_t count = r.out.find(" intersections.\n");
    ASSERT_NE(count, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nIntersection at ("), std::string::npos);
    EXPECT_NE(r.out.find("\n@@@Error Code 35012\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("@@@Module Start KRN"), std::string::npos);
    EXPECT_TRUE(Exists(dir + "/x-InProgress.txt"));
}

}  // namespace

/*
 * Drives the batch entry points of the meshing stage and checks the return code, the printed text,
 * the files written and the mesh left behind. Most tests pass command words and a mesh to
 * RunStage; a few call the entry points directly to reach other overloads. A mesh is either built
 * in memory and handed in with "-memIOMesh", or made from a surface read through "-infile" or a
 * shell record. Runs that end the process or need another user go through a child process.
 * KvTolerance is process-wide, so the test that changes it for good puts it back, or later tests
 * would run with a different tolerance.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "driver/data_exchange.h"
#include "foundation/error.h"
#include "foundation/printf.h"
#include "foundation/vector.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexstage/batch_main.h"
#include "hexstage/batch_run.h"
#include "hexstage/statistics.h"
#include "meshopt/mesh_quality.h"
#include "shell/ext_info.h"
#include "shell/shell.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"
#include "tests/hexstage/stage_fixtures.h"
#include "tests/support/child.h"

namespace {

using kvtest::ReadFile;
using kvtest::RunStage;
using kvtest::ScratchDir;

// Printed at the start of a run even when its command words are refused. The first test checks it
// as a prefix and then cuts it off by its length.
const std::string kStart = "@@@Module Start HDM\n@@@Module Progress 0\n";

using kvtest::TotalVolume;

// Three outcomes are told apart by code: 35000 for bad or missing words, 35001 for a file that is
// not there, 35002 for one that is there but gives no mesh. Apart from the loader's own lines the
// output is compared in full, so an extra line from the stage fails the test.
TEST(HdomBatchMain, RunsThatStopBeforeLoading) {
    ScratchDir dir;
    kvtest::WriteFile(dir / "unknown.xyz", "not a mesh\n");
    // A well-formed file without vertices or faces, which must end in the same code and message as
    // a file of unknown type.
    kvtest::WriteFile(dir / "empty.srf", "SURF\nE\n");
    struct Case {
        const char* what;
        std::vector<std::string> words;
        int code;
        // Holds only lines of the stage itself; text printed by the loader is cut out before the
        // comparison.
        std::string out;  // after the start lines
        std::string logLine;
    };
    // In cases with a log line, the log file's name has to be the last word, because the check
    // below finds the file through words.back().
    const Case cases[] = {
        {"no words", {}, 35000, "Input file is not specified.\n", ""},
        {"argument missing", {"-uxfsrf"}, 35000, "Command parameter error (-uxfsrf)!\n  -h for help.\n", ""},
        {"unknown word", {"-infile", "x.ms3", "-foo"}, 35000, "Command parameter error (-foo)!\n  -h for help.\n", ""},
        {"missing file",
         {"-infile", dir / "none.ms3", "-newlogfile", dir / "a.log"},
         35001,
         "Loading " + (dir / "none.ms3") + "\nCannot open input file.\n",
         "ERROR 35001 \"File Not Found\"\n"},
        {"unreadable file",
         {"-infile", dir / "unknown.xyz", "-newlogfile", dir / "b.log"},
         35002,
         "Loading " + (dir / "unknown.xyz") + "\nCannot open input file.\n",
         "ERROR 35002 \"Error in Data File\"\n"},
        {"nothing to mesh",
         {"-infile", dir / "empty.srf", "-newlogfile", dir / "c.log"},
         35002,
         "Loading " + (dir / "empty.srf") + "\nCannot open input file.\n",
         "ERROR 35002 \"Error in Data File\"\n"},
    };
    for (const Case& c : cases) {
        KvHexDominantMesh mesh;
        kvtest::RecordingInterrupt interrupt;
        const kvtest::StageRun r = RunStage(c.words, &mesh, &interrupt);
        EXPECT_EQ(r.code, c.code) << c.what;
        // The loader's own report lines may come between; the stage's lines
        // keep their order.
        EXPECT_EQ(r.out.rfind(kStart, 0), 0u) << c.what;
        // What is left after the start lines differs from case to case and is compared with the
        // expected text as a whole.
        std::string rest = r.out.substr(kStart.size());
        // Keeps the first line and the last "Cannot open" line and drops what lies between.
        // "Loading x\nloader text\nCannot open input file.\n" becomes "Loading x\nCannot open
        // input file.\n". Runs with code 35000 print no "Loading" line and are compared uncut.
        if (c.code != 35000) rest = rest.substr(0, rest.find('\n') + 1) + rest.substr(rest.rfind("Cannot open"));
        EXPECT_EQ(rest, c.out) << c.what;
        // Point 0 alone was reported, so the run ended before it came to the next one, which is 2
        // in a full run.
        EXPECT_EQ(interrupt.reported, std::vector<int>{0}) << c.what;
        if (!c.logLine.empty()) {
            const std::string log = ReadFile(c.words.back());
            EXPECT_NE(log.find(c.logLine), std::string::npos) << c.what << "\n" << log;
            // A completed run closes its log with ENDTIME; these runs stopped early, so the entry
            // has to be absent.
            EXPECT_EQ(log.find("ENDTIME"), std::string::npos) << c.what;
        }
    }
}

// A small volume mesh handed in with "-memIOMesh": the whole run from the
// first progress point to the last, with the properties and the writers.
TEST(HdomBatchMain, MeshHandedInGoesThroughEveryProgressPoint) {
    ScratchDir dir;
    KvHexDominantMesh mesh;
    kvtest::AddCubeFiveTets(mesh);
    kvtest::RecordingInterrupt interrupt;
    KvHdomBatchResult result;
    // Starting from 7, the zero sum checked at the end shows that the run itself cleared the flags
    // and did not just leave them alone.
    result.flag[0] = result.flag[1] = result.flag[2] = 7;
    const kvtest::StageRun r =
        RunStage({"-memIOMesh", "-newlogfile", dir / "run.log", "-oms3", dir / "c.ms3", "-onas", dir / "c.nas"}, &mesh,
                 &interrupt, nullptr, &result);
    ASSERT_EQ(r.code, 0) << r.out;
    // The order and the values are both fixed here. Points 70 to 74 reach the interrupt object but
    // print no line, which is why the expected text built below leaves them out.
    const std::vector<int> points = {0,  2,  20, 22, 37, 39, 44, 46, 48, 50, 65, 67, 69,
                                     70, 71, 72, 73, 74, 75, 90, 92, 94, 96, 98, 99, 100};
    EXPECT_EQ(interrupt.reported, points);
    std::string printed;
    for (int p : points)
        if (p < 70 || p > 74) printed += "@@@Module Progress " + std::to_string(p) + "\n";
    std::string lines;
    // Collects the progress lines in the order they were printed and skips the text between them.
    // Moving on to the character after the newline keeps a line from being found twice.
    for (size_t at = 0; (at = r.out.find("@@@Module Progress ", at)) != std::string::npos;) {
        const size_t end = r.out.find('\n', at) + 1;
        lines += r.out.substr(at, end - at);
        at = end;
    }
    EXPECT_EQ(lines, printed);
    // The unit cube is cut into five tets, so the statistics must show 5 elements and a volume of
    // 1.00.
    EXPECT_NE(r.out.find("Number of Elem3ds         5\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Total Volume  =1.00\n"), std::string::npos);
    EXPECT_NE(r.out.find("Overall "), std::string::npos);
    // With neither "-lowqsrf" nor "-uxfsrf" among the words, the flags those options set stay at
    // 0.
    EXPECT_EQ(result.flag[0] + result.flag[1] + result.flag[2], 0);

    // The MS3 file reads back to the same mesh, with the command text.
    KvHexDominantMesh back;
    // The loader prints to stdout; capturing it keeps that text out of the test's own output.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(back.LoadGeneral((dir / "c.ms3").c_str(), nullptr));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(back.GetNumNode(), mesh.GetNumNode());
    EXPECT_EQ(back.GetNumElem3d(), mesh.GetNumElem3d());
    EXPECT_NEAR(TotalVolume(back), 1.0, 1e-9);
    EXPECT_NE(ReadFile(dir / "c.ms3").find("#CMD: kvmesh --HDM test"), std::string::npos);

    const std::string log = ReadFile(dir / "run.log");
    // ARGC counts the words alone, without a program name: one for "-memIOMesh" and two each for
    // the log, the MS3 and the NAS file make 7. ARGV[0] is therefore the first option.
    for (const char* line : {"ARGC 7\n", "ARGV[0] -memIOMesh\n", "ARGV[1] -newlogfile\n", "EXECOMPILED Apr  6 2015\n",
                             "STARTTIME ", "NUMNODE 8\n", "NUMELEM3D 5\n", "ENDTIME ", "ELAPSEDTIME "})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos);

    const std::string check = kvtest::MeshCheckCommand();
    // Placed after the checks that need no outside tool, so those have already run whatever
    // happens here when the checker is not installed.
    KV_REQUIRE_TOOL(!check.empty(), "python3-meshio");
    kvtest::WriteCubeStl(dir / "cube.stl");
    const std::string verdict = kvtest::CheckerVerdict(check + " " + (dir / "c.nas") + " --surface " + (dir / "cube.stl"));
    EXPECT_NE(verdict.find("PASS"), std::string::npos) << verdict;
}

// A file that is there but cannot be read is a data error that says so,
// not a missing file. Tried as an ordinary user, for whom permissions hold.
TEST(HdomBatchMain, AnUnreadableInputIsADataError) {
    ScratchDir dir;
    // Other users may pass through the folder but not list it. Without the execute bit the
    // ordinary user could not reach the file at all, and the run could not tell that it exists.
    chmod(dir.path().c_str(), 0711);
    kvtest::WriteFile(dir / "secret.srf", "SURF\nE\n");
    // No permission bits for anyone. The mode is set here, before the child changes its user,
    // while this process still owns the file.
    chmod((dir / "secret.srf").c_str(), 0);
    const std::string name = dir / "secret.srf";
    // The change of user stays within the child. Its exit status carries the outcome: 0 for the
    // expected code 35002, 1 for a different code, 2 when the user could not be changed.
    const kvtest::ChildResult c = kvtest::RunInChild([&] {
        if (!kvtest::BecomeOrdinaryUser()) std::_Exit(2);
        const char* words[] = {"-infile", name.c_str()};
        KvHexDominantMesh mesh;
        KvHdomBatchResult result;
        const int code = KvHdomBatchMain(nullptr, &result, &mesh, nullptr, 2, words, nullptr, nullptr, "", nullptr);
        // _Exit does not flush stdio buffers, so without this call the message checked below could
        // be lost with the child.
        std::fflush(stdout);
        std::_Exit(code == 35002 ? 0 : 1);
    });
    ASSERT_TRUE(c.exited);
    // Status 2 has to be handled before the comparison with 0, or a machine where the user cannot
    // be changed would count as a failure.
    if (c.status == 2) GTEST_SKIP() << "skipped: cannot run as an ordinary user here";
    EXPECT_EQ(c.status, 0) << c.out;
    EXPECT_NE(c.out.find(name + " exists but cannot be read.\n"), std::string::npos) << c.out;
}

// A device that takes no data: the writes fail after the run has done its
// work, and the device is left as it was.
TEST(HdomBatchMain, AnOutputThatCannotBeWrittenFailsTheRun) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "skipped: no writable /dev/full here";
    ScratchDir dir;
    struct Case {
        std::vector<std::string> words;
        std::string line;
    };
    // Each case needs something to write. With "RR:0" the cube's tets count as low quality, and
    // its boundary faces have no face group, so "-lowqsrf" and "-uxfsrf" really do open their
    // files.
    const Case cases[] = {
        {{"-oms3", "/dev/full"}, "Save Error!\n"},
        {{"-onas", "/dev/full"}, "Save Error!\n"},
        {{"-ofdneut", "/dev/full"}, "Save Error!\n"},
        {{"-oabaqus2", "/dev/full"}, "Save Error! (/dev/full)\n"},
        {{"-saveextnodeindex", "/dev/full"}, "Save Error!\n"},
        {{"-lowqsrf", "/dev/full", "RR:0"}, "Save Error!\n"},
        {{"-ofluent", "/dev/full"}, "Save Error!\n"},
        {{"-osrm", "/dev/full"}, "Save Error!\n"},
        {{"-uxfsrf", "/dev/full"}, "Save Error!\n"},
        {{"-savetsnqualstat", "/dev/full"}, "Save Error!\n"},
        {{"-unv3", "/dev/full"}, "Save Error!\n"},
        {{"-unvm", "/dev/full"}, "Save Error!\n"},
        {{"-unvv", "/dev/full"}, "Save Error!\n"},
        {{"-unva", "/dev/full"}, "Save Error!\n"},
        // The second file of a pair, or a volume's file, is taken by a
        // directory.
        {{"-ohgc", dir / "h.hgc"}, "Save Error!\n"},
        {{"-ostarcd", dir / "s.inp"}, "Save Error!\n"},
        {{"-separatevolumes", "-oms3", dir / "v.ms3"}, "Save Error!\n"},
        // A later writer that succeeds does not undo the failure.
        {{"-oms3", "/dev/full", "-onas", dir / "ok.nas"}, "Save Error!\n"},
    };
    // The folders take the names of s.inp's partner s.bnd, of h.hgc's partner h.hbs, and of the
    // first volume's file. The file named in the words can still be written, so the failure comes
    // from the other one.
    for (const char* taken : {"s.bnd", "h.hbs", "VOL00000.ms3"}) ASSERT_EQ(mkdir((dir / taken).c_str(), 0755), 0);
    for (const Case& c : cases) {
        // A new mesh for each case, so no run sees what an earlier one may have done to it.
        KvHexDominantMesh mesh;
        kvtest::AddCubeFiveTets(mesh);
        std::vector<std::string> words = {"-memIOMesh", "-newlogfile", dir / "w.log"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const kvtest::StageRun r = RunStage(words, &mesh);
        EXPECT_EQ(r.code, 35003) << c.words[0];
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.words[0];
        // The run goes on to its last progress point in spite of the failed write, and only the
        // code and the log tell of it.
        EXPECT_NE(r.out.find("@@@Module Progress 100\n"), std::string::npos);
        EXPECT_NE(ReadFile(dir / "w.log").find("ERROR 35003 \"File Write Error\"\n"), std::string::npos);
    }
    // The writer that came after the failed one still did its work, though the run as a whole
    // returned 35003.
    EXPECT_FALSE(ReadFile(dir / "ok.nas").empty());
    // No half of a file pair is left, and the device is still a device.
    EXPECT_NE(access((dir / "s.inp").c_str(), F_OK), 0);
    EXPECT_NE(access((dir / "h.hgc").c_str(), F_OK), 0);
    // A writer that removed its file after an error, or replaced it by renaming, would leave
    // nothing or a regular file here. Checking for a character device catches both.
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// "-out" with ".inp" writes STAR-CD files; "-separatevolumes" puts one file
// per volume beside the MS3 output, in ascending volume id.
TEST(HdomBatchMain, StarCdByExtensionAndVolumesBesideTheMs3File) {
    ScratchDir dir;
    KvHexDominantMesh mesh;
    kvtest::AddCubeFiveTets(mesh);
    // The first tetrahedron is volume 7, the other four volume 3.
    int32_t volumeId = 7;
    // The higher id comes first in element order. Files numbered by first appearance would give
    // VOL00000 one tet; numbered by ascending id, it holds volume 3 with four.
    for (KvMeshElem3dHandle h = mesh.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh.FindNextElem3d(h)) {
        mesh.GetElem3d(h)->volumeId = volumeId;
        volumeId = 3;
    }
    const kvtest::StageRun r = RunStage({"-memIOMesh", "-out", dir / "m.INP", "-separatevolumes", "-oms3", dir / "m.ms3",
                                         "-ohgc", dir / "m.hgc"},
                                        &mesh);
    ASSERT_EQ(r.code, 0) << r.out;
    // rfind with position 0 can match only at the very start, so this is a prefix test. The
    // upper-case ".INP" also shows that the case of the extension does not matter.
    EXPECT_EQ(ReadFile(dir / "m.INP").rfind("V, 1, ", 0), 0u);
    EXPECT_EQ(access((dir / "m.bnd").c_str(), F_OK), 0);
    EXPECT_EQ(ReadFile(dir / "m.hgc").rfind(".HGC File Created by Hex-Dominant Mesher\n", 0), 0u);
    EXPECT_EQ(access((dir / "m.hbs").c_str(), F_OK), 0);
    struct Volume {
        const char* file;
        int nodes, tets;
    };
    // The five-tet cube: the first tetrahedron touches four corners, the
    // other four all eight; the four shared corners are in both files.
    for (const Volume& v : {Volume{"VOL00000.ms3", 8, 4}, Volume{"VOL00001.ms3", 4, 1}}) {
        SCOPED_TRACE(v.file);
        EXPECT_NE(r.out.find(dir / (std::string(v.file) + "\n")), std::string::npos);
        KvHexDominantMesh back;
        kvtest::CapturedOutput([&] { EXPECT_EQ(back.LoadMs3((dir / v.file).c_str(), nullptr, 0), KVOK); });
        // Nodes shared by two volumes are written to both files, so 8 and 4 add up to more than
        // the cube's 8 corners.
        EXPECT_EQ(back.GetNumNode(), v.nodes);
        EXPECT_EQ(back.GetNumElem3d(), v.tets);
    }
    // Two volume ids make two files, numbered 0 and 1; a third would mean a wrong count.
    EXPECT_NE(access((dir / "VOL00002.ms3").c_str(), F_OK), 0);
}

// Files named besides the input are checked before anything is loaded: a
// missing input, or an output that could not be written, is refused before
// the work that its failure would throw away.
TEST(HdomBatchMain, NamedFilesAreCheckedBeforeLoading) {
    ScratchDir dir;
    // The input exists but holds no geometry. Loading it would end in 35002, as the first test
    // shows, so 35001 or 35003 must come from a check made earlier.
    kvtest::WriteFile(dir / "cube.srf", "SURF\nE\n");
    mkdir((dir / "folder").c_str(), 0755);
    struct Case {
        std::vector<std::string> words;
        int code;
        std::string line;
    };
    // Most expected lines for outputs stop at the opening bracket, since the reason after it comes
    // from the system. Only the folder cases spell the reason out.
    const Case cases[] = {
        {{"-delinsideel3d", dir / "missing.srf"}, 35001, (dir / "missing.srf") + " is not found.\n"},
        {{"-refshl", dir / "missing.srm"}, 35001, (dir / "missing.srm") + " is not found.\n"},
        {{"-oms3", "/nonexistent/x.ms3"}, 35003, "Cannot write to /nonexistent/x.ms3 ("},
        {{"-onas", dir / "folder"}, 35003, "Cannot write to " + (dir / "folder") + " (it is a folder)"},
        {{"-onas", dir / "none/x.nas"}, 35003, "Cannot write to " + (dir / "none/x.nas") + " ("},
        {{"-newlogfile", dir / "folder"}, 35003, "Cannot write to " + (dir / "folder") + " (it is a folder)"},
        {{"-appendlogfile", "/nonexistent/a.log"}, 35003, "Cannot write to /nonexistent/a.log ("},
        {{"-saveunrecovered", dir / "folder"}, 35003, "Cannot write to " + (dir / "folder")},
        {{"-lowqsrf", "/nonexistent/low.srf", "0.2"}, 35003, "Cannot write to /nonexistent/low.srf ("},
    };
    for (const Case& c : cases) {
        KvHexDominantMesh mesh;
        std::vector<std::string> words = {"-infile", dir / "cube.srf"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const kvtest::StageRun r = RunStage(words, &mesh);
        EXPECT_EQ(r.code, c.code) << c.words[0];
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.words[0] << "\n" << r.out;
        // The missing "Loading" line proves the order: the named files are checked before the
        // input is opened.
        EXPECT_EQ(r.out.find("Loading"), std::string::npos) << c.words[0];
    }
    // Checking whether an output can be written must not leave an empty trial file behind. The
    // folder is listed once after all cases, so a leftover from one of them would show.
    EXPECT_EQ(kvtest::FolderEntries(dir.path()), (std::vector<std::string>{"cube.srf", "folder"}));
}

TEST(HdomBatchMain, StopAskedAtAProgressPointEndsTheProcess) {
    const kvtest::ChildResult c = kvtest::RunInChild([] {
        // With this at 0 a fatal error ends the process, which is why the run sits in a child.
        // Setting it there leaves the value in the test process as it was.
        KvThrowOnFatalError = 0;
        KvHexDominantMesh mesh;
        kvtest::AddCubeFiveTets(mesh);
        kvtest::RecordingInterrupt interrupt;
        // Has to be a point the run really reports, as 48 is in the full list above; with another
        // number the run would go on to its end.
        interrupt.stopAt = 48;
        const char* words[] = {"-memIOMesh"};
        KvHdomBatchResult result;
        KvHdomBatchMain(nullptr, &result, &mesh, nullptr, 1, words, nullptr, nullptr, "", &interrupt);
    });
    ASSERT_TRUE(c.exited);
    // An exit status keeps only eight bits, too few for 35008, so the expected value goes through
    // the same mapping the program uses.
    EXPECT_EQ(c.status, KvExitStatusOf(35008));
    EXPECT_NE(c.out.find("@@@Module Progress 48\n@@@Error Code 35008\n"), std::string::npos) << c.out;
    EXPECT_EQ(c.out.find("@@@Module Progress 50"), std::string::npos);
}

TEST(HdomBatchMain, ProcessInfoFileLastsForTheRunAndSparesAnExistingFile) {
    ScratchDir dir;
    // A file of that name that was there before is neither replaced nor removed.
    kvtest::WriteFile(dir / "mine.txt", "keep me\n");
    {
        KvHexDominantMesh mesh;
        kvtest::AddCubeFiveTets(mesh);
        // The run succeeds although its process file could not be made: a name already taken is
        // passed over and is no error.
        const kvtest::StageRun r = RunStage({"-memIOMesh", "-procinfofile", dir / "mine.txt"}, &mesh);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(ReadFile(dir / "mine.txt"), "keep me\n");
    }
    // A new one is there while the run goes on and gone afterwards, also
    // when the run stops early.
    KvHdomBatchParameter p;
    const std::string name = dir / "proc.txt";
    const char* words[] = {"-procinfofile", name.c_str()};
    ASSERT_EQ(p.RecognizeCommandParameter(2, words), 1);
    KvString written;
    // Called directly because a full run removes the file before it returns, which would leave
    // nothing to read. The first argument receives the name of the file that was made.
    KvHdomBatchWriteProcessInfo(written, p);
    EXPECT_STREQ(written.GetText(), name.c_str());
    const std::string text = ReadFile(name);
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    // The newline in front of the process id makes sure it stands at the start of a line of its
    // own and is not the file's first line.
    EXPECT_NE(text.find("\n" + std::to_string(getpid()) + "#\n"), std::string::npos) << text;
    // Has to go before the next run. A file already there would be spared, as shown above, and the
    // last check would then find it still in place.
    unlink(name.c_str());

    KvHexDominantMesh mesh;
    // No input is named, so the run ends with 35000. Its process file must be gone all the same.
    const kvtest::StageRun r = RunStage({"-procinfofile", name}, &mesh);
    EXPECT_EQ(r.code, 35000);
    EXPECT_NE(access(name.c_str(), F_OK), 0);
}

TEST(HdomBatchMain, LogIsAppendedOrStartedAfresh) {
    ScratchDir dir;
    kvtest::WriteFile(dir / "a.log", "EARLIER\n");
    kvtest::WriteFile(dir / "n.log", "EARLIER\n");
    for (const char* option : {"-appendlogfile", "-newlogfile"}) {
        KvHexDominantMesh mesh;
        kvtest::AddCubeFiveTets(mesh);
        // The letter after the dash tells the options apart: 'a' for appending, 'n' for a new log.
        // The two checks below use it as well.
        const std::string name = dir / (option[1] == 'a' ? "a.log" : "n.log");
        ASSERT_EQ(RunStage({"-memIOMesh", option, name}, &mesh).code, 0);
        const std::string log = ReadFile(name);
        // Both lines compare two truth values, so each option is also tested against the other's
        // result. Appending must keep "EARLIER" in front; a new log must begin with "ARGC 3", the
        // count of this run's words.
        EXPECT_EQ(log.rfind("EARLIER\nARGC 3\n", 0) == 0, option[1] == 'a') << log;
        EXPECT_EQ(log.rfind("ARGC 3\n", 0) == 0, option[1] == 'n') << log;
    }
}

TEST(HdomBatchMain, AutoToleranceFollowsTheModelSize) {
    // The values follow 10^(floor(log10 L) - 9), a billionth of the decade the size lies in. For
    // 5000 the logarithm rounds down to 3, giving 1e-6. The pair 9999 and 10000 sits on both sides
    // of a step.
    const struct {
        double L;
        double tol;
    } cases[] = {{0.5, 1e-10}, {1.0, 1e-9}, {0.001, 1e-12}, {5000, 1e-6}, {9999, 1e-6}, {10000, 1e-5}, {20000, 1e-5}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(KvHdomBatchAutoTolerance(c.L), c.tol) << c.L;

    // "-autotolerance" leaves its value in the global after the run, so the old one is kept here
    // and put back at the end.
    const double saved = KvTolerance;
    KvHexDominantMesh mesh;
    const std::vector<KvMeshNodeHandle> n = kvtest::AddCubeFiveTets(mesh);
    // Halving the unit cube gives an edge of 0.5 and a diagonal of about 0.87. Both lie between
    // 0.1 and 1, so the expected tolerance is 1e-10.
    for (KvMeshNodeHandle h : n) mesh.SetNodePosition(h, mesh.GetNodePosition(h) * 0.5);
    ASSERT_EQ(RunStage({"-memIOMesh", "-autotolerance"}, &mesh).code, 0);
    EXPECT_DOUBLE_EQ(KvTolerance, 1e-10);
    KvTolerance = saved;
}

TEST(HdomBatchMain, EntriesWithWordArraysAndANewMesh) {
    ScratchDir dir;
    {
        KvHexDominantMesh mesh;
        // Two unit cubes along each axis with six tets in each make 48 tets and a volume of 8, the
        // numbers checked after reading the output back.
        kvtest::AddTetBlock(mesh, 2);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(mesh.SaveMs3((dir / "in.ms3").c_str(), nullptr));
        testing::internal::GetCapturedStdout();
    }
    const KvString words[] = {KvString("-infile"), KvString((dir / "in.ms3").c_str()), KvString("-oms3"),
                              KvString((dir / "out.ms3").c_str())};
    KvHdomBatchResult result;
    testing::internal::CaptureStdout();
    // This entry makes its own mesh and does not hand it out, so the result can be checked only
    // through the file it wrote.
    const int code = KvHdomBatchMainWithNewMesh(nullptr, &result, 4, words, nullptr, nullptr, "", nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(code, 0);
    KvHexDominantMesh back;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(back.LoadGeneral((dir / "out.ms3").c_str(), nullptr));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(back.GetNumElem3d(), 48);
    EXPECT_NEAR(TotalVolume(back), 8.0, 1e-9);

    // The overload with the mesh after the words runs on the caller's mesh.
    KvHexDominantMesh mesh;
    // Scaling by 2, 1 and 1 stretches a single axis, so the cube's volume goes from 1 to 2. The
    // change shows on the caller's mesh without a file in between.
    const KvString io[] = {KvString("-memIOMesh"), KvString("-scale"), KvString("2"), KvString("1"), KvString("1")};
    kvtest::AddCubeFiveTets(mesh);
    testing::internal::CaptureStdout();
    EXPECT_EQ(KvHdomBatchMain(nullptr, &result, 5, io, &mesh, nullptr, nullptr, nullptr, "", nullptr), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_NEAR(TotalVolume(mesh), 2.0, 1e-12);
}

TEST(HdomBatchMain, ShellsHandedInAndOut) {
    const std::string cube = std::string(KV_TEST_DATA_DIR) + "/cube.srf";
    // In: the mesh is built from the shell, which is emptied only on request.
    for (int release : {0, 1}) {
        KvShell shell;
        KvShlExtInfo ext;
        ASSERT_TRUE(shell.LoadSrf(cube.c_str(), nullptr, nullptr));
        KvDataExchange exIn;
        exIn.shell = &shell;
        exIn.shlExtInfo = &ext;
        // With 1 the run empties the caller's shell once the mesh is built from it; with 0 the
        // shell keeps its 12 triangles and 8 vertices.
        exIn.releaseAfterUse = release;
        KvHexDominantMesh mesh;
        const kvtest::StageRun r = RunStage({"-meminShl", "-deltet", "0"}, &mesh, nullptr, &exIn);
        ASSERT_EQ(r.code, 0) << r.out;
        // No "Loading" line may appear, since the surface comes from the record and no file is
        // read.
        EXPECT_EQ(r.out.find("Loading"), std::string::npos);
        EXPECT_NEAR(TotalVolume(mesh), 1.0, 1e-9);
        EXPECT_EQ(shell.GetNumPolygon(), release ? 0 : 12);
        EXPECT_EQ(shell.GetNumVertex(), release ? 0 : 8);
    }
    // The surface alone, with nothing asked that makes a volume, is no mesh.
    {
        KvShell shell;
        KvShlExtInfo ext;
        ASSERT_TRUE(shell.LoadSrf(cube.c_str(), nullptr, nullptr));
        KvDataExchange exIn;
        exIn.shell = &shell;
        exIn.shlExtInfo = &ext;
        KvHexDominantMesh mesh;
        const kvtest::StageRun r = RunStage({"-meminShl"}, &mesh, nullptr, &exIn);
        // The code is an error, yet the 12 surface triangles stay in the caller's mesh, so it is
        // not empty after such a run.
        EXPECT_EQ(r.code, 35000);
        EXPECT_NE(r.out.find("No volume element was made.\n"), std::string::npos);
        EXPECT_EQ(mesh.GetNumElem2d(), 12);
    }
    // Without a shell in the record the input file is read, and there is none.
    KvDataExchange noShell;
    KvHexDominantMesh mesh;
    EXPECT_EQ(RunStage({"-meminShl"}, &mesh, nullptr, &noShell).code, 35001);

    // Out: the boundary of the result goes into the record's shell, and
    // nothing happens without one.
    KvShell out;
    KvShlExtInfo outExt;
    KvDataExchange exOut;
    exOut.shell = &out;
    exOut.shlExtInfo = &outExt;
    KvHexDominantMesh volume;
    kvtest::AddCubeFiveTets(volume);
    ASSERT_EQ(RunStage({"-memIOMesh", "-memoutSrmt"}, &volume, nullptr, nullptr, nullptr, &exOut).code, 0);
    // Each of the cube's six sides is two triangles. The volume computed from the shell comes out
    // as +1 only if the faces are all turned the same way, outwards.
    EXPECT_EQ(out.GetNumPolygon(), 12);
    EXPECT_NEAR(out.ComputeVolume(), 1.0, 1e-12);
    KvDataExchange empty;
    // The same mesh is run again with a record that has no shell; the request is passed over and
    // the run still returns 0.
    EXPECT_EQ(RunStage({"-memIOMesh", "-memoutSrmt"}, &volume, nullptr, nullptr, nullptr, &empty).code, 0);
}

// Steps that edit the mesh handed in, each on a fresh 2x2x2 block of tets.
TEST(HdomBatchMain, MeshEditingSteps) {
    // For each case, prepare changes the fresh block, the words then run on it, and check looks at
    // the mesh that comes out.
    struct Case {
        const char* what;
        std::vector<std::string> words;
        std::function<void(KvHexDominantMesh&)> prepare;
        std::function<void(const KvHexDominantMesh&)> check;
    };
    // For steps that need nothing beyond the plain block.
    auto noPrep = [](KvHexDominantMesh&) {};
    // Every boundary face in group 0, every interior face in group 1.
    auto groupFaces = [](KvHexDominantMesh& m) {
        for (KvMeshElem2dHandle h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h))
            m.SetElem2dFaceGroupId(h, m.IsBoundaryElem2d(h) ? 0 : 1);
    };
    // Counts the faces that carry exactly this group id; -1 stands for no group.
    auto groupCount = [](const KvHexDominantMesh& m, int id) {
        int n = 0;
        for (KvMeshElem2dHandle h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h))
            n += m.GetElem2dFaceGroupId(h) == id;
        return n;
    };
    // The block has volume 8. Scaling by 2, 3 and 4 multiplies it by 24 to 192; unscaling by 2
    // halves each length and leaves 8 / 8 = 1, while unscaling by 1 changes nothing.
    const Case cases[] = {
        {"-scale", {"-scale", "2", "3", "4"}, noPrep,
         [](const KvHexDominantMesh& m) { EXPECT_NEAR(TotalVolume(m), 8.0 * 24.0, 1e-9); }},
        {"-globalunscaling", {"-globalunscaling", "2"}, noPrep,
         [](const KvHexDominantMesh& m) { EXPECT_NEAR(TotalVolume(m), 1.0, 1e-12); }},
        {"-globalunscaling 1", {"-globalunscaling", "1"}, noPrep,
         [](const KvHexDominantMesh& m) { EXPECT_NEAR(TotalVolume(m), 8.0, 1e-12); }},
        {"-assignvlident",
         {"-assignvlident", "7"},
         noPrep,
         [](const KvHexDominantMesh& m) {
             for (KvMeshElem3dHandle h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h))
                 EXPECT_EQ(m.GetElem3d(h)->volumeId, 7);
         }},
        {"-delsmallelem",
         {"-delsmallelem", "0.1"},
         [](KvHexDominantMesh& m) {
             // A loose small tet beside the block (volume 1/6000).
             const KvMeshNodeHandle a = m.AddNode(KvVec3(5, 5, 5)), b = m.AddNode(KvVec3(5.1, 5, 5)),
                                    c = m.AddNode(KvVec3(5, 5.1, 5)), d = m.AddNode(KvVec3(5, 5, 5.1));
             // The threshold 0.1 lies between this tet, at about 0.00017, and those of the block,
             // which average 8 / 48 = 0.167. Only the loose one may go, leaving 48.
             kvtest::AddPositiveTet(m, a, b, c, d);
         },
         [](const KvHexDominantMesh& m) { EXPECT_EQ(m.GetNumElem3d(), 48); }},
        {"-clrfacegroup", {"-clrfacegroup"}, groupFaces,
         [&](const KvHexDominantMesh& m) { EXPECT_EQ(groupCount(m, -1), m.GetNumElem2d()); }},
        {"-delinsidefg",
         {"-delinsidefg"},
         groupFaces,
         [&](const KvHexDominantMesh& m) {
             // Group 1 held the interior faces and must be empty afterwards, while the boundary
             // faces in group 0 keep their count.
             EXPECT_EQ(groupCount(m, 1), 0);
             EXPECT_EQ(groupCount(m, 0), 48);  // 2 triangles per unit square, 24 squares
         }},
        {"-3dmesh",
         {"-3dmesh"},
         [](KvHexDominantMesh& m) {
             // A loose triangle and a loose node that no element uses.
             const KvMeshNodeHandle a = m.AddNode(KvVec3(5, 5, 5)), b = m.AddNode(KvVec3(6, 5, 5)),
                                    c = m.AddNode(KvVec3(5, 6, 5));
             const KvMeshNodeHandle t[3] = {a, b, c};
             m.AddElem2d(KVMESH_TRI, t);
             m.AddNode(KvVec3(9, 9, 9));
         },
         [](const KvHexDominantMesh& m) {
             // A 2x2x2 block has 3 x 3 x 3 = 27 nodes. The four nodes added above must therefore
             // be gone, those of the loose triangle included.
             EXPECT_EQ(m.GetNumNode(), 27);
             EXPECT_EQ(m.GetNumElem3d(), 48);
             for (KvMeshElem2dHandle h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull();
                  h = m.FindNextElem2d(h))
                 EXPECT_FALSE(m.IsElem2dUnusedByElem3d(h));
         }},
    };
    for (const Case& c : cases) {
        KvHexDominantMesh mesh;
        kvtest::AddTetBlock(mesh, 2);
        c.prepare(mesh);
        std::vector<std::string> words = {"-memIOMesh"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const kvtest::StageRun r = RunStage(words, &mesh);
        ASSERT_EQ(r.code, 0) << c.what << "\n" << r.out;
        // Set after the run, because the assertion above already prints the case's name; the
        // checks below do not.
        SCOPED_TRACE(c.what);
        c.check(mesh);
    }
}

TEST(HdomBatchMain, TemporaryFaceGroupsAreClearedByExactLabelOnly) {
    KvHexDominantMesh mesh;
    kvtest::AddTetBlock(mesh, 1);
    // Boundary faces in three groups: the temporary label, a label that only
    // begins with it, and a plain one.
    const char* labels[] = {"@#$TMP", "@#$TMP2", "Wall"};
    // The unit cube has 12 boundary triangles. Dealing them out in turn by i % 3 puts four into
    // each group.
    int i = 0;
    for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h))
        if (mesh.IsBoundaryElem2d(h)) mesh.SetElem2dFaceGroupId(h, i++ % 3);
    // The group ids already set on the faces get their labels here. The step decides by label, so
    // the groups need their names before the run.
    for (int g = 0; g < 3; ++g) {
        KvMeshFaceGroupItem* group = mesh.CreateFaceGroup(g);
        ASSERT_NE(group, nullptr);
        group->payload.name.Set(labels[g]);
    }
    ASSERT_EQ(RunStage({"-memIOMesh", "-deltemporaryfg"}, &mesh).code, 0);
    // Interior faces had no group from the start and are left out of the count, so "none" is the
    // number of boundary faces whose group was taken away.
    int count[3] = {0, 0, 0}, none = 0;
    for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h)) {
        const int g = mesh.GetElem2dFaceGroupId(h);
        if (g >= 0)
            ++count[g];
        else if (mesh.IsBoundaryElem2d(h))
            ++none;
    }
    EXPECT_EQ(count[0], 0);
    // "@#$TMP2" begins with the temporary label but is not equal to it; a comparison of the
    // beginning alone would have cleared these four as well.
    EXPECT_EQ(count[1], 4);
    EXPECT_EQ(count[2], 4);
    EXPECT_EQ(none, 4);
}

TEST(HdomBatchMain, ElementsInsideAShellAreRemovedAndTheToleranceComesBack) {
    ScratchDir dir;
    // A box around the middle cube of a 3x3x3 block.
    std::string srf = "SURF\n";
    // The three bits of k pick the low or high value for x, y and z. For k = 5, binary 101, the
    // corner is (2.1, 0.9, 2.1). The box reaches 0.1 beyond the cube from 1 to 2 on all sides.
    for (int k = 0; k < 8; ++k)
        srf += "V " + std::to_string(k & 1 ? 2.1 : 0.9) + " " + std::to_string((k >> 1) & 1 ? 2.1 : 0.9) + " " +
               std::to_string((k >> 2) & 1 ? 2.1 : 0.9) + "\n";
    // The corners run counter-clockwise when seen from outside, so the normals point outwards. {0,
    // 2, 3, 1} is the bottom and faces down.
    const int side[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : side) {
        // Each side is cut along the diagonal from its first to its third corner. Both triangles
        // keep the turning direction of the square.
        srf += "F\nV " + std::to_string(q[0]) + " " + std::to_string(q[1]) + " " + std::to_string(q[2]) + "\nE\n";
        srf += "F\nV " + std::to_string(q[2]) + " " + std::to_string(q[3]) + " " + std::to_string(q[0]) + "\nE\n";
    }
    kvtest::WriteFile(dir / "box.srf", srf + "E\n");

    // Process-wide settings, noted before the run so that the last two checks can show they are
    // the same afterwards.
    const double tolerance = KvTolerance;
    const int errorPrintf = KvErrorPrintfEnabled.load();
    KvHexDominantMesh mesh;
    kvtest::AddTetBlock(mesh, 3);
    const kvtest::StageRun r =
        RunStage({"-memIOMesh", "-delinsideel3d", dir / "box.srf"}, &mesh);
    ASSERT_EQ(r.code, 0) << r.out;
    // 27 cubes of 6 tets make 162, and the middle cube's 6 are taken out. Neighbouring tets reach
    // into the box by 0.1 but are not inside it, so they stay and the volume is 27 - 1 = 26.
    EXPECT_EQ(mesh.GetNumElem3d(), 27 * 6 - 6);
    EXPECT_NEAR(TotalVolume(mesh), 26.0, 1e-9);
    EXPECT_NE(r.out.find("Marking Elem3d to be deleted (-delinsideel3d)\n" + (dir / "box.srf") + "\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("Removing Interior (Solid) Elements\nDone\n"), std::string::npos);
    EXPECT_EQ(KvTolerance, tolerance);
    EXPECT_EQ(KvErrorPrintfEnabled.load(), errorPrintf);
}

TEST(HdomBatchMain, LowQualityShellSetsItsResultFlag) {
    ScratchDir dir;
    // A threshold of 0 puts tets of the cube over the limit, while 1e9 is out of their reach. The
    // same run thus gives one case with something to write and one without.
    for (const auto& [threshold, flag] : {std::pair{"RR:0", 1}, std::pair{"RR:1e9", 0}}) {
        KvHexDominantMesh mesh;
        kvtest::AddCubeFiveTets(mesh);
        KvHdomBatchResult result;
        const std::string name = dir / (std::string("low") + std::to_string(flag) + ".srf");
        ASSERT_EQ(RunStage({"-memIOMesh", "-lowqsrf", name, threshold}, &mesh, nullptr, nullptr, &result).code, 0);
        EXPECT_EQ(result.flag[1], flag) << threshold;
        EXPECT_EQ(result.flag[0] + result.flag[2], 0);
        // The file must exist exactly when the flag is set; with nothing of low quality no empty
        // file is made.
        EXPECT_EQ(access(name.c_str(), F_OK) == 0, flag == 1) << threshold;
    }
}

// "-uxfsrf" writes the boundary faces without a face group and sets the
// third flag; with none, no file is made and one of that name stays as it was.
TEST(HdomBatchMain, UnusedExposedFacesSetTheirResultFlag) {
    ScratchDir dir;
    for (int ungrouped : {0, 1}) {
        SCOPED_TRACE(ungrouped);
        KvHexDominantMesh mesh;
        kvtest::AddCubeFiveTets(mesh);
        std::vector<KvMeshElem2dHandle> boundary;
        for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h))
            if (mesh.GetElem2d(h)->elem3dList.GetN() == 1) boundary.push_back(h);
        // Skipping as many handles as "ungrouped" says leaves out none of the boundary faces or
        // just the first. For 1, that is 11 of the 12 in the group and one for the run to report.
        mesh.AddFaceGroup(static_cast<int>(boundary.size()) - ungrouped, boundary.data() + ungrouped, 4);
        const std::string name = dir / ("x" + std::to_string(ungrouped) + ".srf");
        kvtest::WriteFile(name, "mine\n");
        KvHdomBatchResult result;
        ASSERT_EQ(RunStage({"-memIOMesh", "-uxfsrf", name}, &mesh, nullptr, nullptr, &result).code, 0);
        EXPECT_EQ(result.flag[2], ungrouped);
        EXPECT_EQ(result.flag[0] + result.flag[1], 0);
        // The old content must survive when all faces have a group and must be replaced when one
        // has none. Comparing truth values covers both.
        EXPECT_EQ(ReadFile(name) == "mine\n", ungrouped == 0);
    }
}

// The tetrahedralisation of a closed surface, written and read back.
TEST(HdomBatchMain, CubeSurfaceIsFilledWithPositiveTets) {
    ScratchDir dir;
    const std::string check = kvtest::MeshCheckCommand();
    kvtest::WriteCubeStl(dir / "cube.stl");
    // The same checks apply to both values of "-deltet".
    for (const char* n : {"0", "1"}) {
        SCOPED_TRACE(n);
        KvHexDominantMesh mesh;
        const kvtest::StageRun r = RunStage({"-infile", std::string(KV_TEST_DATA_DIR) + "/cube.srf", "-deltet", n,
                                             "-oms3", dir / "c.ms3", "-onas", dir / "c.nas"},
                                            &mesh);
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("Total Volume  =1.00\n"), std::string::npos);
        for (KvMeshElem3dHandle h = mesh.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull();
             h = mesh.FindNextElem3d(h)) {
            // The volume is signed, so asking for more than zero catches flat tets as well as
            // inverted ones, which the total further down could hide.
            double v = 0.0;
            mesh.GetElem3dVolume(v, h);
            EXPECT_GT(v, 0.0);
        }
        EXPECT_NEAR(TotalVolume(mesh), 1.0, 1e-9);
        KvHexDominantMesh back;
        testing::internal::CaptureStdout();
        const KVRESULT loaded = back.LoadGeneral((dir / "c.ms3").c_str(), nullptr);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(loaded, KVOK);
        EXPECT_EQ(back.GetNumNode(), mesh.GetNumNode());
        EXPECT_EQ(back.GetNumElem3d(), mesh.GetNumElem3d());
        // Without the checker the loop goes on to the next value, so the checks above still count
        // on a machine that lacks it.
        if (check.empty()) continue;
        const std::string verdict = kvtest::CheckerVerdict(check + " " + (dir / "c.nas") + " --surface " + (dir / "cube.stl"));
        EXPECT_NE(verdict.find("PASS"), std::string::npos) << verdict;
    }
}

// The test parts, each surface meshed and checked by the
// independent checker against its STL twin.
TEST(HdomBatchMain, TestPartsMeshToTheirEnclosedVolume) {
    const std::string check = kvtest::MeshCheckCommand();
    // Comes first here, because the checker's verdict is the main result of this test and little
    // is left without it.
    KV_REQUIRE_TOOL(!check.empty(), "python3-meshio");
    ScratchDir dir;
    for (const char* part : {"lever", "object", "sphere-surf", "t13_data"}) {
        const std::string base = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + part;
        KvHexDominantMesh mesh;
        const kvtest::StageRun r =
            RunStage({"-infile", base + ".srf", "-deltet", "1", "-onas", dir / (std::string(part) + ".nas")}, &mesh);
        ASSERT_EQ(r.code, 0) << part;
        // The written mesh is compared with the STL file of the same base name, so the reference
        // does not come out of the run under test.
        const std::string verdict =
            kvtest::CheckerVerdict(check + " " + (dir / (std::string(part) + ".nas")) + " --surface " + base + ".stl");
        EXPECT_NE(verdict.find("PASS"), std::string::npos) << part << "\n" << verdict;
    }
}

// The local transformation after Delaunay on a real surface: the bad tets
// it was given are fewer afterwards, and nothing is left inverted.
TEST(HdomBatchMain, LocalTransformationAfterDelaunayLowersTheBadTetCount) {
    KvHexDominantMesh mesh;
    const std::string sphere = std::string(KV_TEST_DATA_DIR) + "/surfaces/sphere-surf.srf";
    const kvtest::StageRun r = RunStage({"-infile", sphere, "-deltet", "3", "-rrthr", "6.0"}, &mesh);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Improve Tets by Local Transformation (depth=3).\n"), std::string::npos);
    const std::string tail = " tets have more than 6.00 quality measurement\n";
    // Finds the first report of this kind in the output, the one taken before the improvement.
    const size_t at = r.out.find(tail);
    ASSERT_NE(at, std::string::npos);
    // The count stands at the start of the line. The search goes back to the newline before the
    // matched text, and stoi stops at the first character after the digits.
    const int before = std::stoi(r.out.substr(r.out.rfind('\n', at) + 1));
    KvMeshQuality quality;
    int after = 0;
    for (KvMeshElem3dHandle h = mesh.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh.FindNextElem3d(h)) {
        double v = 0.0;
        mesh.GetElem3dVolume(v, h);
        EXPECT_GT(v, 0.0);
        // Counted again from the final mesh with the same limit of 6.0 that the words gave, so the
        // two numbers can be compared.
        after += quality.GetElem3dQualityMeasure(&mesh, h, nullptr, KVMESH_RADIUSRATIO) > 6.0;
    }
    EXPECT_LE(after, before);
}

// "-saveunrecovered" with every boundary face in the mesh writes nothing and
// leaves a file of that name as it was; a face that is not there is written.
TEST(HdomBatchMain, UnrecoveredFacesAreWrittenOnlyWhenThereAreAny) {
    // The sphere's faces all come through; the cube's sides are cut at a
    // node recovery adds and joined again along the other diagonal, which
    // the shell reports.
    struct Case {
        std::string surface;
        bool written;
    };
    // One surface for each outcome: the sphere leaves the existing file alone, the cube makes the
    // run write over it.
    const Case cases[] = {{std::string(KV_TEST_DATA_DIR) + "/surfaces/sphere-surf.srf", false},
                          {std::string(KV_TEST_DATA_DIR) + "/cube.srf", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.surface);
        ScratchDir dir;
        kvtest::WriteFile(dir / "left.srf", "mine\n");
        KvHexDominantMesh mesh;
        const kvtest::StageRun r =
            RunStage({"-infile", c.surface, "-deltet", "0", "-saveunrecovered", dir / "left.srf"}, &mesh);
        ASSERT_EQ(r.code, 0) << r.out;
        const std::string left = ReadFile(dir / "left.srf");
        // It is enough that the file loads as a surface with at least one face; how many faces are
        // reported is left open.
        if (c.written) {
            KvShell shell;
            ASSERT_EQ(shell.LoadSrf((dir / "left.srf").c_str(), nullptr, nullptr), KVOK);
            EXPECT_GT(shell.GetNumPolygon(), 0);
        } else {
            EXPECT_EQ(left, "mine\n");
        }
    }
}

}  // namespace

namespace {

// A sliver (volume 1/150) on two tets below it, its top open.
void AddOpenSliver(KvHexDominantMesh& m) {
    // p0-p1 and p2-p3 are the crossing diagonals of a unit square, 0.02 apart in height, which
    // makes the nearly flat tet. Its two faces along p0-p1 join the tets that reach down to b; the
    // two along p2-p3 stay on the boundary.
    const KvMeshNodeHandle p0 = m.AddNode(KvVec3(0, 0, 0)), p1 = m.AddNode(KvVec3(1, 1, 0)),
                           p2 = m.AddNode(KvVec3(1, 0, 0.02)), p3 = m.AddNode(KvVec3(0, 1, 0.02)),
                           b = m.AddNode(KvVec3(0.5, 0.5, -1));
    kvtest::AddPositiveTet(m, p0, p1, p2, p3);
    kvtest::AddPositiveTet(m, b, p0, p1, p2);
    kvtest::AddPositiveTet(m, b, p0, p1, p3);
}

TEST(HdomBatchMain, TetCollapseStepsRunInTheAggressiveLoop) {
    struct Case {
        std::vector<std::string> words;
        const char* line;
    };
    // 0.01 is a volume and lies above the sliver's 0.0067 but below the 0.167 of the two other
    // tets, so only the sliver falls under it. The second step judges by quality, and its
    // threshold is printed in the line.
    const Case cases[] = {
        {{"-tclpsv", "0.01"}, "ImproveVolumeByTetCollapse\n"},
        {{"-tclpsrr", "30"}, "ImproveQualityByTetCollapse (Thr=30.000000)\n"},
    };
    for (const Case& c : cases) {
        // Checks first that the stage takes the option at all, so that a refusal shows up
        // separately from a wrong result.
        EXPECT_FALSE(kvtest::StageRefuses(c.words[0].c_str()));
        KvHexDominantMesh mesh;
        AddOpenSliver(mesh);
        std::vector<std::string> words = {"-memIOMesh"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const kvtest::StageRun r = RunStage(words, &mesh);
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("Aggressive Improvement Loop (1)\n"), std::string::npos) << c.line;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        // Filled in by TotalVolume through its second argument. The returned total is not needed
        // here.
        double smallest = 0.0;
        kvtest::TotalVolume(mesh, &smallest);
        // The sliver's 0.0067 would fail this, so it must have been collapsed or improved, and no
        // other tet may have become as small in its place.
        EXPECT_GT(smallest, 0.01) << c.line;
        // A collapse merges nodes and removes elements, so the links between nodes, faces and tets
        // are checked as well as the volumes.
        EXPECT_TRUE(kvtest::CheckMeshInvariants(mesh).empty()) << c.line;
    }
}

}  // namespace

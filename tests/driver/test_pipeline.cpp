// The simple pipeline and the single-stage work types with stand-ins for
// the stages: which words each stage gets, which records it is handed, and
// where the run stops.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "../support/child.h"
#include "../support/printer_switches.h"
#include "../support/scratch_dir.h"
#include "driver/batch_runner.h"
#include "driver/cfd_pipeline.h"
#include "driver/data_exchange.h"
#include "foundation/error.h"
#include "kernel/shell_group.h"
#include "shell/ext_info.h"
#include "shell/shell.h"
#include "tests/driver/option_words.h"

namespace {

using Words = std::vector<std::string>;

// Joins the lists in the order given, so the expected word lists below can be put together from
// shared pieces. Order counts, since the tests compare word lists position by position. An empty
// part adds nothing.
Words Join(std::initializer_list<Words> parts) {
    Words all;
    for (const Words& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The records are the runner's locals: the call keeps copies of them, and
// whether both were one record.
struct StageCall {
    std::string stage;
    Words words;
    KvDataExchange* in = nullptr;  // null when none was handed in, else &inRecord
    KvDataExchange* out = nullptr;
    // Worked out from the runner's own pointers at call time. It cannot be recovered later,
    // because inRecord and outRecord are two objects with different addresses even when the runner
    // handed in one record for both.
    bool sameRecord = false;
    KvDataExchange inRecord, outRecord;

    // Runs while the runner's records are still alive. The records are copied by assignment and in
    // and out are then aimed at the copies, so a test can read in->shell after the run has
    // returned. The tests mostly compare such pointers with each other; a surface reached through
    // one may be gone by then. A null record stays a null pointer, and sameRecord is false when no
    // input record was given.
    StageCall(const char* name, Words w, const KvDataExchange* i, const KvDataExchange* o)
        : stage(name), words(std::move(w)), sameRecord(i && i == o) {
        if (i) inRecord = *i;
        if (o) outRecord = *o;
        in = i ? &inRecord : nullptr;
        out = o ? &outRecord : nullptr;
    }
    // Needed because in and out point into the object itself. The calls vector copies its elements
    // when it grows, and a memberwise copy would leave the new element pointing into the old,
    // freed one. Declaring this also suppresses the implicit move, so growth goes through here.
    StageCall(const StageCall& other) { *this = other; }
    // Copies the records by value and then aims in and out at this object's own copies, taking
    // from the other object just whether each was null. A new field must be added here by hand, or
    // it is lost when the vector grows.
    StageCall& operator=(const StageCall& other) {
        stage = other.stage;
        words = other.words;
        sameRecord = other.sameRecord;
        inRecord = other.inRecord;
        outRecord = other.outRecord;
        in = other.in ? &inRecord : nullptr;
        out = other.out ? &outRecord : nullptr;
        return *this;
    }
};

// What the stand-ins saw and what they answer.
struct StageDoubles {
    // The calls in the order they came, across the different stages. Tests use the position as the
    // identity of a call, since one stage name can occur several times in a run.
    std::vector<StageCall> calls;
    int repairResult = 0;
    int packingResult = 0;
    int meshingResult = 0;
    bool repairEmptiesShell = false;
    int holeResult = 0;
    KvShell* holeShell = nullptr;  // what the hole remover was handed
    KvShlExtInfo* holeExt = nullptr;
    // The call of this index (any stage, from 0) answers failResult instead.
    int failAt = -1;
    int failResult = 0;
    // Above 0: the packing writes the surface handed in, scaled by this
    // about the origin, as the packed surface.
    double packedScale = 0.0;

    int Answer(int normal) const {
        return static_cast<int>(calls.size()) - 1 == failAt ? failResult : normal;
    }
};

StageDoubles* g_doubles = nullptr;

Words WordsOf(int argc, const KvString* argv) {
    Words w;
    for (int i = 0; i < argc; ++i) w.push_back(argv[i].GetText());
    return w;
}

// Serves each repair call: the first repair, the check after packing, and the repair of a layer
// front. The call is recorded first so that Answer sees its index. Emptying the output surface
// imitates a repair that leaves nothing, while the returned code still says whatever repairResult
// holds.
int RepairDouble(int argc, const KvString* argv, KvDataExchange* in, KvDataExchange* out, KvBubbleInterrupt*) {
    g_doubles->calls.emplace_back("repair", WordsOf(argc, argv), in, out);
    if (g_doubles->repairEmptiesShell && out && out->shell) out->shell->CleanUp();
    return g_doubles->Answer(g_doubles->repairResult);
}

// With packedScale at its default 0 the output surface is left as the runner made it, and the
// words and records are what the test looks at. With a positive scale the volume ratio is its
// cube: 0.5 gives 0.5 * 0.5 * 0.5 = 0.125 of the input's volume.
int PackingDouble(int argc, const KvString* argv, KvDataExchange* in, KvDataExchange* out, KvBubbleInterrupt*) {
    g_doubles->calls.emplace_back("packing", WordsOf(argc, argv), in, out);
    if (g_doubles->packedScale > 0.0 && in && in->shell && out && out->shell) {
        *out->shell = *in->shell;
        // Walks the copy's own vertices, so the input surface, which later steps still use as a
        // reference, keeps its positions.
        for (KvShellVertexHandle v = out->shell->FindNextVertex(nullptr); v; v = out->shell->FindNextVertex(v)) {
            KvVec3 p;
            out->shell->GetVertexPosition(p, v);
            out->shell->ModifyVertexPosition(v, p * g_doubles->packedScale);
        }
    }
    return g_doubles->Answer(g_doubles->packingResult);
}

// Recorded under the same name as PackingDouble, so a list of stages does not tell which of the
// two entries was called. It writes no surface, and packedScale has no effect here.
int PackingWithStoreDouble(KvBubbleStore*, int argc, const KvString* argv, KvDataExchange* in, KvDataExchange* out,
                           KvBubbleInterrupt*) {
    g_doubles->calls.emplace_back("packing", WordsOf(argc, argv), in, out);
    return g_doubles->Answer(g_doubles->packingResult);
}

int MeshingDouble(KvHdomBatchResult*, KvHexDominantMesh*, KvBulkElem3dStore*, int argc, const KvString* argv,
                  KvDataExchange* in, KvDataExchange* out, const char*, KvBubbleInterrupt*) {
    g_doubles->calls.emplace_back("meshing", WordsOf(argc, argv), in, out);
    return g_doubles->Answer(g_doubles->meshingResult);
}

// This entry takes the surface and its attributes directly instead of exchange records, so they
// are kept in holeShell and holeExt and the recorded call has null records. It returns holeResult
// without asking Answer: failAt cannot make it fail, though the call still counts in the indices.
int HoleRemoverDouble(int argc, const char* const argv[], KvShell* shell, KvShlExtInfo* ext) {
    Words w(argv, argv + argc);
    g_doubles->calls.emplace_back("holes", w, nullptr, nullptr);
    g_doubles->holeShell = shell;
    g_doubles->holeExt = ext;
    return g_doubles->holeResult;
}

// A runner whose stages are the stand-ins, quiet about progress.
class DoubledRun {
public:
    StageDoubles doubles;
    KvStageEntries entries;
    KvBatchRunner runner;
    KvBubbleInterruptNoProgressReport quiet;

    // The runner keeps pointers to the entries and quiet members. A test can therefore exchange a
    // single entry after construction and the runner will use it, but a DoubledRun must stay where
    // it was built, since a copy's runner would still point into the first object.
    DoubledRun() {
        g_doubles = &doubles;
        entries.fixRun = RepairDouble;
        entries.packRun = PackingDouble;
        entries.packRunWithStore = PackingWithStoreDouble;
        entries.cellRun = MeshingDouble;
        entries.holeRemover = HoleRemoverDouble;
        runner.stages = &entries;
        runner.interrupt = &quiet;
    }
    ~DoubledRun() { g_doubles = nullptr; }

    Words Stages() const {
        Words s;
        for (const StageCall& c : doubles.calls) s.push_back(c.stage);
        return s;
    }
    // Gives null past the last call. Tests that dereference the result first assert the list of
    // stages, so a run that stopped early fails there instead of reading through null.
    const StageCall* Call(size_t i) const { return i < doubles.calls.size() ? &doubles.calls[i] : nullptr; }
};

// Puts a program name in front, as in a real argument list, so the first word of args lands at
// index 1. The pointers borrow the strings in args and are good for the length of the call.
// Results other than 1 count as a failed read.
bool ReadCommandLine(KvBatchParameter& p, const Words& args) {
    std::vector<const char*> argv{"kvmesh"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return p.ReadCommandLine(static_cast<int>(argv.size()), argv.data()) == 1;
}

// A closed tetrahedron.
void MakeTetrahedron(KvShell& shell) {
    const KvVec3 p[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    KvShellVertexHandle v[4];
    for (int i = 0; i < 4; ++i) v[i] = shell.AddVertex(p[i]);
    // The corners of each face run counter-clockwise seen from outside. Face 0 2 1 gives (0,1,0) x
    // (1,0,0) = (0,0,-1), pointing down and out of the solid. The enclosed volume is 1/6, and a
    // volume comparison depends on this consistent winding.
    const int faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
    for (const auto& f : faces) {
        KvShellVertexHandle tri[3] = {v[f[0]], v[f[1]], v[f[2]]};
        shell.AddPolygon(3, tri);
    }
}

// Writes the same tetrahedron as MakeTetrahedron, with the same winding. The facet normals are
// written as zero, so the orientation is carried by the vertex order alone. The stream closes on
// return, which completes the file before a run reads it.
void WriteTetrahedronStl(const std::string& path) {
    std::ofstream f(path);
    f << "solid t\n";
    const char* const facets[] = {"0 0 0  0 1 0  1 0 0", "0 0 0  1 0 0  0 0 1", "1 0 0  0 1 0  0 0 1",
                                  "0 0 0  0 0 1  0 1 0"};
    for (const char* facet : facets) {
        std::istringstream s(facet);
        f << " facet normal 0 0 0\n  outer loop\n";
        for (int k = 0; k < 3; ++k) {
            double x, y, z;
            s >> x >> y >> z;
            f << "   vertex " << x << " " << y << " " << z << "\n";
        }
        f << "  endloop\n endfacet\n";
    }
    f << "endsolid t\n";
}

// A path that does not exist gives false, the same as a path to a plain file, so the tests can
// also use this to show that no work folder was made.
bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const Words kRepairDefault = kvtest::SplitWords("-silent -memin -memout -cefixunused");
const Words kPackingType5 = kvtest::SplitWords(
    "-ntfdcell 320000 -e 250 -f 250 -i 250 -testnewfunction -remeshqualitymode -srmext -isotropic "
    "-usesublattice -remeshretry 5 -hdom -adjtfd");
// Expected for the tetrahedral work type, where kPackingType5 is expected for the hex-dominant
// one. The two differ in the number after -e, 100 against 250, and in the closing -hdom -adjtfd,
// which this list lacks.
const Words kPackingType4 = kvtest::SplitWords(
    "-ntfdcell 320000 -e 100 -f 250 -i 250 -testnewfunction -remeshqualitymode -srmext -isotropic "
    "-usesublattice -remeshretry 5");
// These words come from the pipeline and not from a default list: they are expected even when the
// user's own list replaces the defaults, as in the case with -p1 and -p2 below.
const Words kPackingMemory = kvtest::SplitWords("-memin -memout -memouttfd");
const Words kSizeDefault = kvtest::SplitWords("-autotfdv 100000");
const Words kMeshing16Words = kvtest::SplitWords(
    "-deltet 3 -smthexhselective 10 -ltfmtimelimit 180 -deltetautoscale -rrthr 6.0 -extbdryenforce -smthvoleq 1 "
    "-delexpsliver 0.5 -brknmc 1");

// A simple run on a tetrahedron file in a scratch folder, its first output
// "b.ms3" there.
class SimpleRun : public ::testing::Test {
protected:
    // Must stay above input and output, whose initialisers ask it for paths; members are
    // initialised in the order they are declared.
    kvtest::ScratchDir dir;
    std::string input = dir / "a.stl";
    std::string output = dir / "b.ms3";
    DoubledRun run;
    KvBatchParameter parameter;
    std::string printed;
    // Starts at a value that is no success code, so a test whose run never took place cannot pass
    // a check for 0.
    int result = -1;

    void SetUp() override { WriteTetrahedronStl(input); }

    // The work-type word first, then --IN and --OUT, then the rest.
    void Run(const std::string& workType, const Words& more = {}) {
        // A failed ASSERT leaves this helper but not the test that called it. The callers assert
        // the list of stages next, and that list is empty when the command line was not accepted.
        ASSERT_TRUE(ReadCommandLine(parameter, Join({{workType, "--IN", input, "--OUT", output}, more})));
        RunParsed();
    }
    // Separate from Run for tests that need another word order, or an input held in memory without
    // --IN. Standard output is captured around the run and kept in printed for later checks.
    void RunParsed() {
        ::testing::internal::CaptureStdout();
        result = run.runner.RunSimpleVolumeMesh(parameter);
        printed = ::testing::internal::GetCapturedStdout();
    }
    // Counts down nth on calls of the asked stage alone, because the && skips the decrement for
    // other names. With nth 1 and the calls repair, packing, repair, meshing, the first repair
    // lowers nth to 0 and the third call is returned. A missing call gives a marker word, so the
    // comparison fails and shows why.
    Words StageWords(const std::string& stage, int nth = 0) const {
        for (const StageCall& c : run.doubles.calls)
            if (c.stage == stage && nth-- == 0) return c.words;
        return {"<not called>"};
    }
};

// Compares complete word lists, so an added, lost or moved word fails. The rows pin down who gets
// what: a log file name reaches packing and meshing but not repair, a thread count reaches repair
// alone, and a second --OUT adds its own format word and path after the first.
TEST_F(SimpleRun, DefaultWordsReachEachStageInOrder) {
    struct Case {
        const char* name;
        std::string workType;
        Words more;
        Words repair, packing, meshing;
    };
    const std::string out = output;
    const Case cases[] = {
        {"hex-dominant defaults", "--MKHDM", {}, kRepairDefault, Join({kPackingType5, kPackingMemory, kSizeDefault}),
         Join({kMeshing16Words, kvtest::SplitWords("-ltfm 2 -hdom -meminShl -oms3"), {out}, {"-meminRefShl"}})},
        {"log only for packing and meshing", "--MKHDM", {"--LOGFILE", "run.log"}, kRepairDefault,
         Join({kPackingType5, kPackingMemory, kSizeDefault, kvtest::SplitWords("-appendlogfile run.log")}),
         Join({kMeshing16Words, kvtest::SplitWords("-ltfm 2 -hdom -meminShl -oms3"), {out},
               kvtest::SplitWords("-appendlogfile run.log -meminRefShl")})},
        {"thread count only for repair", "--MKHDM", {"--NTHREAD", "6"},
         kvtest::SplitWords("-silent -memin -memout -nthread 6 -cefixunused"),
         Join({kPackingType5, kPackingMemory, kSizeDefault}),
         Join({kMeshing16Words, kvtest::SplitWords("-ltfm 2 -hdom -meminShl -oms3"), {out}, {"-meminRefShl"}})},
        {"user lists replace defaults, additions follow", "--MKTET",
         kvtest::SplitWords("--PKRN -k1 --APKRN -k2 --PBUB -p1 --APBUB -p2 --PSIZE -s1 --PHDM -m1 --APHDM -m2 --APHDMPOST -m3"),
         kvtest::SplitWords("-k1 -k2 -memin -memout -cefixunused"), kvtest::SplitWords("-p1 -p2 -memin -memout -memouttfd -s1"),
         Join({kvtest::SplitWords("-m1 -m2 -m3 -meminShl -oms3"), {out}, {"-meminRefShl"}})},
        {"tetrahedral defaults, outputs in order", "--MKTET", {"--OUT", dir / "c.nas"}, kRepairDefault,
         Join({kPackingType4, kPackingMemory, kSizeDefault}),
         Join({kMeshing16Words, kvtest::SplitWords("-ltfm 2 -meminShl -oms3"), {out}, {"-onas", dir / "c.nas", "-meminRefShl"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own runner and parameter object. The recorded calls pile up in the
        // doubles, and a parameter object that was already read holds the words of the case
        // before.
        DoubledRun fresh;
        KvBatchParameter p;
        ASSERT_TRUE(ReadCommandLine(p, Join({{c.workType, "--IN", input, "--OUT", output}, c.more})));
        ::testing::internal::CaptureStdout();
        const int r = fresh.runner.RunSimpleVolumeMesh(p);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, 0);
        ASSERT_EQ(fresh.Stages(), kvtest::SplitWords("repair packing meshing"));
        EXPECT_EQ(fresh.Call(0)->words, c.repair);
        EXPECT_EQ(fresh.Call(1)->words, c.packing);
        EXPECT_EQ(fresh.Call(2)->words, c.meshing);
    }
}

TEST_F(SimpleRun, StagesShareTheWorkingAndPackedSurfaces) {
    Run("--MKTET");
    ASSERT_EQ(run.Stages(), kvtest::SplitWords("repair packing meshing"));
    const StageCall& repair = *run.Call(0);
    const StageCall& packing = *run.Call(1);
    const StageCall& meshing = *run.Call(2);
    // The file's surface is repaired in place and packed into a second one.
    EXPECT_FALSE(repair.sameRecord);
    EXPECT_EQ(repair.in->shell, repair.out->shell);
    EXPECT_EQ(packing.in->shell, repair.out->shell);
    EXPECT_NE(packing.out->shell, packing.in->shell);
    // The field's slot travels in the output record of packing. In this pipeline the input record
    // carries none, unlike the CFD pipeline, where both records must hold the same slot.
    EXPECT_NE(packing.out->tensorFieldSlot, nullptr);
    EXPECT_EQ(packing.in->tensorFieldSlot, nullptr);
    // The meshing stage gets the packed surface, the repaired one as its
    // reference, and no exchange-out.
    EXPECT_EQ(meshing.in->shell, packing.out->shell);
    EXPECT_EQ(meshing.in->refShell, repair.out->shell);
    EXPECT_EQ(meshing.in->releaseAfterUse, 1);
    EXPECT_EQ(meshing.out, nullptr);
    EXPECT_EQ(result, 0);
    // The folder is named from the stem of the first output, b.ms3, and a suffix for the work
    // type, and it lies beside that output. The surface written for this run, b.srm, goes inside
    // it.
    EXPECT_TRUE(IsDirectory(dir / "b_TET"));
    for (const char* line : {"Setting up defaults\n", "[FixRun]\n", "SRF without constraints.\n", "[PackRun]\n",
                             "[CellRun]\n", "KvShellVtxToEdgTableElem::nAlloc="})
        EXPECT_NE(printed.find(line), std::string::npos) << line;
    EXPECT_NE(printed.find("SRM File=" + dir.path() + "/b_TET/b.srm\n"), std::string::npos);
}

// The remover sits between repair and packing and changes the repaired surface in place, so
// packing must be handed that same surface. Its code 35003 must not become the result of the run,
// which stays 0.
TEST_F(SimpleRun, HoleRemoverWorksOnTheRepairedSurfaceAndItsResultIsIgnored) {
    run.doubles.holeResult = 35003;
    ASSERT_TRUE(ReadCommandLine(parameter, Join({kvtest::SplitWords("--RMVHOLE -diameter 3 --MKTET"), {"--IN", input, "--OUT", output}})));
    RunParsed();
    EXPECT_EQ(result, 0);
    ASSERT_EQ(run.Stages(), (Words{"repair", "holes", "packing", "meshing"}));
    EXPECT_EQ(run.Call(1)->words, kvtest::SplitWords("-diameter 3"));
    EXPECT_EQ(run.doubles.holeShell, run.Call(0)->out->shell);
    EXPECT_EQ(run.doubles.holeExt, run.Call(0)->out->shlExtInfo);
    EXPECT_EQ(run.Call(2)->in->shell, run.doubles.holeShell);
}

// Without the --PPOSTKRN list there is no second repair call. With it, the check gets the user's
// words first and then the pipeline's own, with one record serving as input and output, so that
// the packed surface is checked in place before meshing.
TEST_F(SimpleRun, PostPackingCheckRunsOnlyWithItsList) {
    Run("--MKTET", kvtest::SplitWords("--PPOSTKRN -chk --NTHREAD 2"));
    ASSERT_EQ(run.Stages(), kvtest::SplitWords("repair packing repair meshing"));
    EXPECT_EQ(StageWords("repair", 1), kvtest::SplitWords("-chk -memin -memout -nthread 2 -nofinalcleanup"));
    const StageCall& check = *run.Call(2);
    EXPECT_TRUE(check.sameRecord);
    EXPECT_EQ(check.in->shell, run.Call(1)->out->shell);
}

// A failing stage ends the run with its own code, with two exceptions: packing's 35100 is printed
// and the run goes on to meshing, and a failing check after packing leaves the result at 0. The
// list of stages shows where each run stopped.
TEST_F(SimpleRun, StageFailuresStopOrAreTolerated) {
    struct Case {
        const char* name;
        int repair, packing, meshing, postCheck;
        Words stages;
        int result;
        const char* line;
    };
    const Case cases[] = {
        {"repair failure ends the run", 35002, 0, 0, 0, kvtest::SplitWords("repair"), 35002, "FixRun Error 35002\n"},
        {"packing failure ends the run", 0, 35000, 0, 0, kvtest::SplitWords("repair packing"), 35000, "Bubble Error 35000\n"},
        {"bubbles missing on vertices still meshes", 0, 35100, 0, 0, kvtest::SplitWords("repair packing meshing"), 0,
         "Bubble Error 35100\n"},
        {"meshing failure is the result", 0, 0, 35200, 0, kvtest::SplitWords("repair packing meshing"), 35200,
         "Hdom Error 35200\n"},
        {"post-packing check failure is tolerated", 0, 0, 0, 1, kvtest::SplitWords("repair packing repair meshing"), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoubledRun fresh;
        fresh.doubles.repairResult = c.repair;
        fresh.doubles.packingResult = c.packing;
        fresh.doubles.meshingResult = c.meshing;
        KvBatchParameter p;
        Words args{"--MKTET", "--IN", input, "--OUT", output};
        if (c.postCheck) {
            // Only the check fails: the first repair call succeeds.
            args = Join({args, kvtest::SplitWords("--PPOSTKRN -chk")});
        }
        ASSERT_TRUE(ReadCommandLine(p, args));
        ::testing::internal::CaptureStdout();
        int r;
        if (c.postCheck) {
            KvStageEntries failingCheck = fresh.entries;
            // Both repair calls come through this one entry, so the count of calls tells them
            // apart. After recording, the first repair sees 1 call and succeeds; the check is the
            // third call, sees 3 and returns 35300. The entry cannot capture fresh, so the count
            // is read through g_doubles.
            failingCheck.fixRun = [](int argc, const KvString* argv, KvDataExchange* in, KvDataExchange* out,
                                     KvBubbleInterrupt* it) {
                RepairDouble(argc, argv, in, out, it);
                return g_doubles->calls.size() > 1 ? 35300 : 0;
            };
            // The runner holds a pointer to this local copy of the entries, so the run has to be
            // made inside this block.
            fresh.runner.stages = &failingCheck;
            r = fresh.runner.RunSimpleVolumeMesh(p);
        } else {
            r = fresh.runner.RunSimpleVolumeMesh(p);
        }
        const std::string text = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(fresh.Stages(), c.stages);
        // An empty line in the table asks for nothing, since searching for an empty text succeeds
        // at position 0.
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }
}

// A packed surface that lost (or gained) much of the part's volume is not
// meshed, whatever the packing stage said; the thickness estimation's
// surface is measured against the repaired input too.
TEST_F(SimpleRun, PackedSurfaceThatLostVolumeEndsTheRun) {
    struct Case {
        const char* name;
        const char* workType;
        double scale;  // of the packed surface against the input
        int packing;
        Words stages;
        int result;
    };
    const Words layered = kvtest::SplitWords("repair packing repair meshing meshing packing");
    // The volume goes with the cube of the scale. 0.97 keeps about 91.3 % and is accepted, 1.1
    // gives 133.1 % and is refused, and 0.5 gives 12.5 %. A refused surface yields 35006, unless
    // packing itself had already answered 35100, which is then kept as the result.
    const Case cases[] = {
        {"same volume is meshed", "--MKTET", 1.0, 0, kvtest::SplitWords("repair packing meshing"), 0},
        {"within the tolerance is meshed", "--MKTET", 0.97, 35100, kvtest::SplitWords("repair packing meshing"), 0},
        {"an eighth of it ends the run", "--MKTET", 0.5, 0, kvtest::SplitWords("repair packing"), 35006},
        {"the packing's own code is kept", "--MKTET", 0.5, 35100, kvtest::SplitWords("repair packing"), 35100},
        {"a grown surface ends the run", "--MKTET", 1.1, 0, kvtest::SplitWords("repair packing"), 35006},
        {"after the thickness estimation", "--MKLRTET", 0.5, 0, layered, 35006},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoubledRun fresh;
        fresh.doubles.packedScale = c.scale;
        fresh.doubles.packingResult = c.packing;
        KvBatchParameter p;
        Words args{c.workType};
        // This work type word is followed by a number of layers; without it the reader would meet
        // --IN in that place.
        if (std::string(c.workType) == "--MKLRTET") args.push_back("1");
        ASSERT_TRUE(ReadCommandLine(p, Join({args, {"--IN", input, "--OUT", output}})));
        ::testing::internal::CaptureStdout();
        const int r = fresh.runner.RunSimpleVolumeMesh(p);
        const std::string text = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.result) << text;
        EXPECT_EQ(fresh.Stages(), c.stages);
        // An equality of two truth values: the line must be there when the scale is 0.5 and must
        // be absent otherwise. The grown surface is refused too, but its share is 133.1 %, so this
        // exact text does not occur for it.
        EXPECT_EQ(text.find("The packed surface encloses 12.5% of the input's volume.\n") != std::string::npos,
                  c.scale == 0.5)
            << text;
    }
}

TEST_F(SimpleRun, BadOutputsAndInputsAreRefusedBeforeAnyStage) {
    struct Case {
        const char* name;
        Words args;
        int result;
        const char* line;
    };
    const Case cases[] = {
        {"surface output", {"--MKTET", "--IN", input, "--OUT", dir / "b.srf"}, 35000,
         "Unsupported output file type.\n"},
        {"output type 15", {"--MKTET", "--IN", input, "--OUT", output, "--OUTFTYPE", "ABAQUSINP"}, 35000,
         "Unsupported output file type.\n"},
        {"unknown extension", {"--MKTET", "--IN", input, "--OUT", dir / "b.xyz"}, 35000,
         "Cannot identify output file type.\n"},
        {"no input", {"--MKTET", "--OUT", output}, 35001, ""},
        {"missing input file", {"--MKTET", "--IN", dir / "none.stl", "--OUT", output}, 35001, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoubledRun fresh;
        KvBatchParameter p;
        ASSERT_TRUE(ReadCommandLine(p, c.args));
        ::testing::internal::CaptureStdout();
        const int r = fresh.runner.RunSimpleVolumeMesh(p);
        const std::string text = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.result);
        EXPECT_TRUE(fresh.doubles.calls.empty());
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        // The cases share one scratch folder, so this also shows that no earlier case left a work
        // folder behind. A refused run must not touch the disk beside the output.
        EXPECT_FALSE(IsDirectory(dir / "b_TET"));
    }
}

TEST_F(SimpleRun, EmptySurfaceAfterRepairEndsTheRun) {
    ASSERT_TRUE(ReadCommandLine(parameter, {"--MKTET", "--IN", input, "--OUT", output}));
    // The expected end is an exit of the whole process, which would take the test program with it,
    // so the run is made in a child. The switch is set to 0 inside the child, where the fatal
    // error must exit instead of throwing.
    const kvtest::ChildResult child = kvtest::RunInChild([&] {
        KvThrowOnFatalError.store(0);
        run.doubles.repairEmptiesShell = true;
        run.runner.RunSimpleVolumeMesh(parameter);
    });
    ASSERT_TRUE(child.exited);
    // A POSIX exit status keeps eight bits and cannot hold 35009. The status is therefore compared
    // through KvExitStatusOf, and the full code is looked for in the printed line.
    EXPECT_EQ(child.status, KvExitStatusOf(KV_ERR_EMPTY_INPUT));
    EXPECT_NE(child.out.find("@@@Error Code 35009\n"), std::string::npos) << child.out;
    EXPECT_EQ(child.out.find("[PackRun]"), std::string::npos);
}

// Attributes of a tetrahedron built in memory: face groups (id, polygon
// indices) and volumes (id, face-group ids).
struct MemoryInput {
    KvShell shell;
    KvShlExtInfo ext;

    // Face-group members are positions in the order FindNextPolygon gives the faces, written as
    // words; they must lie in 0 to 3, as the lookup is not checked. Volumes name face groups by
    // id, not by position. The attributes hold handles into shell, so the two members belong
    // together and must outlive a run that is given their addresses.
    MemoryInput(std::initializer_list<std::pair<int, Words>> faceGroups,
                std::initializer_list<std::pair<int, std::vector<int>>> volumes, bool constEdge = false) {
        MakeTetrahedron(shell);
        std::vector<KvShellPolygonHandle> polygons;
        for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p))
            polygons.push_back(p);
        for (const auto& [id, members] : faceGroups) {
            KvShlExtFaceGroup fg;
            fg.id = id;
            for (const std::string& m : members) fg.polygon.Append(polygons[std::stoul(m)]);
            ext.faceGroup.Append(fg);
        }
        for (const auto& [id, groups] : volumes) {
            KvShlExtVolume v;
            v.id = id;
            for (int g : groups) v.faceGroup.Append(g);
            ext.volume.Append(v);
        }
        if (constEdge) {
            KvShlExtConstEdge ce;
            ce.id = 1;
            // Takes the first two vertices in the surface's own order. Whichever they are, they
            // are joined by an edge, because in a tetrahedron each pair of corners is.
            KvShellVertexHandle first = shell.FindNextVertex(nullptr);
            ce.vertex.Append(first);
            ce.vertex.Append(shell.FindNextVertex(first));
            ext.constEdge.Append(ce);
        }
    }
};

TEST_F(SimpleRun, InputInMemoryChoosesRepairWordsAndVolumeId) {
    struct Case {
        const char* name;
        MemoryInput* input;
        const char* kind;
        Words repair;
        Words meshingTail;
    };
    MemoryInput faceGroupsOnly({{3, kvtest::SplitWords("0 1 2 3")}}, {{7, {3}}});
    MemoryInput withConstEdges({{3, kvtest::SplitWords("0 1 2 3")}}, {{7, {3}}}, true);
    // Volume 9 comes first but its face group 4 holds no polygons, so the id handed to meshing is
    // expected to be that of volume 8, the first one with faces.
    MemoryInput emptyVolume({{3, kvtest::SplitWords("0 1 2 3")}, {4, {}}}, {{9, {4}}, {8, {3}}});
    MemoryInput plain({}, {});
    const Case cases[] = {
        {"face groups without const edges", &faceGroupsOnly, "SRF with face groups but no const-edges.\n",
         kvtest::SplitWords("-silent -memin -memout -cefromfg -cefixunused"), kvtest::SplitWords("-meminRefShl -assignvlident 7")},
        {"face groups and const edges", &withConstEdges, "SRF with constraints.\n", kRepairDefault,
         kvtest::SplitWords("-meminRefShl -assignvlident 7")},
        {"a volume of empty face groups has no id", &emptyVolume, "SRF with face groups but no const-edges.\n",
         kvtest::SplitWords("-silent -memin -memout -cefromfg -cefixunused"), kvtest::SplitWords("-meminRefShl -assignvlident 8")},
        {"no attributes", &plain, "SRF without constraints.\n", kRepairDefault, kvtest::SplitWords("-oms3 OUT -meminRefShl")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoubledRun fresh;
        fresh.runner.inputShell = &c.input->shell;
        fresh.runner.inputShlExtInfo = &c.input->ext;
        KvBatchParameter p;
        ASSERT_TRUE(ReadCommandLine(p, {"--MKTET", "--OUT", output}));
        ::testing::internal::CaptureStdout();
        const int r = fresh.runner.RunSimpleVolumeMesh(p);
        const std::string text = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, 0);
        ASSERT_EQ(fresh.Stages(), kvtest::SplitWords("repair packing meshing"));
        EXPECT_NE(text.find(c.kind), std::string::npos) << text;
        EXPECT_EQ(fresh.Call(0)->words, c.repair);
        // The repair stage reads the caller's surface itself.
        EXPECT_EQ(fresh.Call(0)->in->shell, &c.input->shell);
        Words tail = c.meshingTail;
        // OUT stands for the output path, which is known when the test runs and not when the row's
        // words are split.
        for (std::string& w : tail)
            if (w == "OUT") w = output;
        const Words& meshing = fresh.Call(2)->words;
        // Guards the iterator arithmetic below: a list shorter than the tail would otherwise start
        // before its beginning. Just the tail is compared, as the words before it are covered by
        // the test of the defaults.
        ASSERT_GE(meshing.size(), tail.size());
        EXPECT_EQ(Words(meshing.end() - static_cast<long>(tail.size()), meshing.end()), tail);
    }
}

TEST_F(SimpleRun, TwoVolumeGroupsRunVolumeByVolume) {
    MemoryInput twoVolumes({{3, kvtest::SplitWords("0 1")}, {4, kvtest::SplitWords("2 3")}}, {{1, {3}}, {2, {4}}});
    run.runner.inputShell = &twoVolumes.shell;
    run.runner.inputShlExtInfo = &twoVolumes.ext;
    ASSERT_TRUE(ReadCommandLine(parameter, {"--MKTET", "--OUT", output}));
    RunParsed();
    EXPECT_NE(printed.find("2 disconnected volume groups.\n[0] 1\n[1] 2\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Volume Chunk [0]\n"), std::string::npos);
    EXPECT_NE(printed.find("Volume Chunk [1]\n"), std::string::npos);
    // Each chunk is repaired on its own; the merged mesh is written once.
    const Words stages = run.Stages();
    EXPECT_EQ(std::count(stages.begin(), stages.end(), "repair"), 2);
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.back(), "meshing");
    // The last call is the one that writes the merged mesh. It works from the mesh in memory and
    // must name the user's output, which the five leading words show.
    const Words& last = run.doubles.calls.back().words;
    EXPECT_EQ(Words(last.begin(), last.begin() + 5), Words({"-memIOMesh", "-usebulkdiv", "20", "-oms3", output}));
}

TEST(MultiVolumeRun, StageWeightsPerGroupAndVolume) {
    KvArray<KvArray<int32_t>> groups;
    KvArray<int32_t> a, b;
    a.Append(4);
    a.Append(7);
    b.Append(9);
    groups.Append(a);
    groups.Append(b);
    KvArray<double> weights;
    // Gives one weight of 1 for a group, followed by a weight of 5 for each of its volumes. Groups
    // {4, 7} and {9} thus give 1, 5, 5, 1, 5: two groups and three volumes make five entries. The
    // volume ids themselves do not enter.
    KvMakeMultiVolumeStageWeights(weights, groups);
    ASSERT_EQ(weights.GetN(), 5);
    const double expected[] = {1.0, 5.0, 5.0, 1.0, 5.0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(weights[i], expected[i]) << i;
}

// The single-stage work types pass the user's list alone.
// The layered work type's thickness estimation: four stage calls on the
// surface handed in, each with its words and records.
class ThicknessEstimationRun : public SimpleRun {
protected:
    const Words kThicknessPacking = kvtest::SplitWords(
        "-e 200 -f 250 -testnewfunction -remeshqualitymode -srmext -isotropic -usesublattice -remeshretry 5");
    const Words kThicknessMeshing =
        kvtest::SplitWords("-deltet 1 -ltfmtimelimit 180 -deltetautoscale -rrthr 40.0 -refacegroup -brknmc 1");
    KvShell shell;
    KvShlExtInfo ext;

    int Estimate(DoubledRun& r) {
        KvBatchParameter p;
        EXPECT_TRUE(ReadCommandLine(p, kvtest::SplitWords("--MKLRTET 3 --APBUBT -ab --APHDMT -am --APHDME -ae --PSIZE -s1")));
        p.MakeDefaultThicknessList();
        r.runner.logName.Set("run.log");
        ::testing::internal::CaptureStdout();
        const int estimated = r.runner.EstimateLayerThickness(shell, ext, p);
        printed = ::testing::internal::GetCapturedStdout();
        return estimated;
    }
};

TEST_F(ThicknessEstimationRun, FourStagesOnTheSurfaceHandedIn) {
    ASSERT_EQ(Estimate(run), 0);
    ASSERT_EQ(run.Stages(), kvtest::SplitWords("packing repair meshing meshing"));
    const StageCall& packing = *run.Call(0);
    const StageCall& repair = *run.Call(1);
    const StageCall& mesh = *run.Call(2);
    const StageCall& thickness = *run.Call(3);
    EXPECT_EQ(packing.words, Join({kThicknessPacking, kvtest::SplitWords("-ab -memin -memout -s1 -appendlogfile run.log")}));
    EXPECT_EQ(repair.words, kvtest::SplitWords("-memin -memout -rsi"));
    EXPECT_EQ(mesh.words, Join({kThicknessMeshing, kvtest::SplitWords("-am -meminShl -appendlogfile run.log -meminRefShl")}));
    // The fourth call is also a meshing call but has no input record: it works on the mesh in
    // memory, and its words hold the --APHDME list and no --APHDMT words or log name.
    EXPECT_EQ(thickness.words, kvtest::SplitWords("-memIOMesh -memoutSrmt -ae"));
    // Packed into a surface of its own, repaired there in place, meshed
    // against the surface handed in, whose place the thickness surface takes.
    EXPECT_EQ(packing.in->shell, &shell);
    EXPECT_NE(packing.out->shell, &shell);
    EXPECT_TRUE(repair.sameRecord);
    EXPECT_EQ(repair.in->shell, packing.out->shell);
    EXPECT_EQ(mesh.in->shell, packing.out->shell);
    EXPECT_EQ(mesh.in->refShell, &shell);
    EXPECT_EQ(mesh.out, nullptr);
    EXPECT_EQ(thickness.in, nullptr);
    EXPECT_EQ(thickness.out->shell, &shell);
    EXPECT_EQ(thickness.out->shlExtInfo, &ext);
}

// Both meshing calls would answer meshingResult, so the list ending after the first of them shows
// that a failed mesh is never measured. As in the simple pipeline, 35100 from packing is printed
// and passed over.
TEST_F(ThicknessEstimationRun, AFailedStepEndsTheEstimation) {
    struct Case {
        const char* name;
        int repair, packing, meshing;
        Words stages;
        int result;
        const char* line;
    };
    const Case cases[] = {
        {"packing failure", 0, 35000, 0, kvtest::SplitWords("packing"), 35000, "Bubble Error 35000\n"},
        {"bubbles missing on vertices go on", 0, 35100, 0, kvtest::SplitWords("packing repair meshing meshing"), 0,
         "Bubble Error 35100\n"},
        {"self-intersection removal failure", 35000, 0, 0, kvtest::SplitWords("packing repair"), 35000, "FixRun Error 35000\n"},
        {"meshing failure", 0, 0, 35200, kvtest::SplitWords("packing repair meshing"), 35200, "Hdom Error 35200\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoubledRun fresh;
        fresh.doubles.repairResult = c.repair;
        fresh.doubles.packingResult = c.packing;
        fresh.doubles.meshingResult = c.meshing;
        EXPECT_EQ(Estimate(fresh), c.result);
        EXPECT_EQ(fresh.Stages(), c.stages);
        EXPECT_NE(printed.find(c.line), std::string::npos);
    }
}

// In the simple pipeline the estimation runs between repair and packing,
// and its failure ends the run.
TEST_F(SimpleRun, LayeredWorkTypeEstimatesThicknessBeforePacking) {
    ASSERT_TRUE(ReadCommandLine(parameter, {"--MKLRTET", "3", "--IN", input, "--OUT", output}));
    RunParsed();
    EXPECT_EQ(result, 0);
    // Calls 1 to 4 are the estimation, and calls 5 and 6 are the main packing and meshing. The
    // thickness surface takes the place of the repaired one, so call 4 must write the surface that
    // call 5 reads.
    EXPECT_EQ(run.Stages(), kvtest::SplitWords("repair packing repair meshing meshing packing meshing"));
    EXPECT_EQ(run.Call(1)->in->shell, run.Call(0)->out->shell);
    EXPECT_EQ(run.Call(4)->out->shell, run.Call(5)->in->shell);

    DoubledRun failing;
    failing.doubles.meshingResult = 35200;
    KvBatchParameter p;
    ASSERT_TRUE(ReadCommandLine(p, {"--MKLRTET", "3", "--IN", input, "--OUT", output}));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(failing.runner.RunSimpleVolumeMesh(p), 35200);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(failing.Stages(), kvtest::SplitWords("repair packing repair meshing"));
}

TEST(SingleStageRun, OnlyTheStageListReachesTheStage) {
    struct Case {
        const char* name;
        Words args;
        // A plain function pointer, which the lambdas below convert to because they capture
        // nothing. It lets a row choose between the general dispatch and a direct call of one
        // runner method.
        int (*run)(KvBatchRunner&, KvBatchParameter&);
        const char* stage;
        Words words;
    };
    auto dispatch = [](KvBatchRunner& r, KvBatchParameter& p) { return r.Run(p); };
    auto packOnly = [](KvBatchRunner& r, KvBatchParameter& p) { return r.RunPackRunOnly(p); };
    auto showProperty = [](KvBatchRunner& r, KvBatchParameter& p) { return r.ShowProperty(p); };
    const Case cases[] = {
        {"repair alone", kvtest::SplitWords("--KRN --PKRN -infile a.stl -out b.srf --APKRN -x --NTHREAD 6 --LOGFILE l.txt"),
         dispatch, "repair", kvtest::SplitWords("-infile a.stl -out b.srf")},
        {"meshing alone", kvtest::SplitWords("--HDM --PHDM -infile a.srf -oms3 b.ms3 --APHDM -x --OUT c.ms3"), dispatch,
         "meshing", kvtest::SplitWords("-infile a.srf -oms3 b.ms3")},
        {"packing alone", kvtest::SplitWords("--BUB --PBUB -in a.stl -out b.stl --APBUB -x --PSIZE -y"), packOnly, "packing",
         kvtest::SplitWords("-in a.stl -out b.stl")},
        {"property display", kvtest::SplitWords("--SHOWPROP --IN a.srf"), showProperty, "meshing",
         kvtest::SplitWords("-infile a.srf -usebulk 80000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoubledRun fresh;
        // The three stages share one failure code, so whichever is called, the result must come
        // back unchanged. The check of the stage list then shows that it was the right one and
        // that it ran once.
        fresh.doubles.repairResult = fresh.doubles.meshingResult = fresh.doubles.packingResult = 35002;
        KvBatchParameter p;
        ASSERT_TRUE(ReadCommandLine(p, c.args));
        ::testing::internal::CaptureStdout();
        const int r = c.run(fresh.runner, p);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, 35002);
        ASSERT_EQ(fresh.Stages(), Words{c.stage});
        EXPECT_EQ(fresh.Call(0)->words, c.words);
        EXPECT_EQ(fresh.Call(0)->in, nullptr);
        EXPECT_EQ(fresh.Call(0)->out, nullptr);
    }
}

// Alone, the remover is told its files by its words and gets no surface, whereas inside the
// pipeline it is handed the repaired surface with its attributes.
TEST(SingleStageRun, HoleRemoverAloneGetsItsWordsAndNoSurface) {
    DoubledRun fresh;
    fresh.doubles.holeResult = 35001;
    KvBatchParameter p;
    ASSERT_TRUE(ReadCommandLine(p, kvtest::SplitWords("--RMVHOLE -in a.srf -out b.srf -diameter 2.5")));
    EXPECT_EQ(fresh.runner.Run(p), 35001);
    ASSERT_EQ(fresh.Stages(), Words{"holes"});
    EXPECT_EQ(fresh.Call(0)->words, kvtest::SplitWords("-in a.srf -out b.srf -diameter 2.5"));
    EXPECT_EQ(fresh.doubles.holeShell, nullptr);
    EXPECT_EQ(fresh.doubles.holeExt, nullptr);
}

TEST(SingleStageRun, TheBuiltHoleRemoverRunsAlone) {
    KvBatchRunner runner;  // the stages of this build
    KvBatchParameter p;
    ASSERT_TRUE(ReadCommandLine(p, kvtest::SplitWords("--RMVHOLE -in no_such_part.srf -out b.srf")));
    EXPECT_EQ(runner.Run(p), KV_ERR_FILE_NOT_FOUND);
}

TEST(SingleStageRun, WorkThisBuildCannotDoIsRefused) {
    struct Case {
        Words args;
        const char* keyword;
    };
    const Case cases[] = {
        {kvtest::SplitWords("--HDM --PHDM -x --RMVHOLE -in a.srf"), "--RMVHOLE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyword);
        KvBatchRunner runner;  // the stages of this build
        KvBatchParameter p;
        ASSERT_TRUE(ReadCommandLine(p, c.args));
        ::testing::internal::CaptureStdout();
        const int r = runner.Run(p);
        const std::string text = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, 35000);
        // Compares the whole output, so nothing else may be printed: the combination has to be
        // refused before a stage starts.
        EXPECT_EQ(text, std::string("Error: Work type ") + c.keyword + " is not available in this build yet.\n");
    }
}

// The CFD pipeline with stand-ins: seven stage calls (eight with a check
// list) and the words each step adds by work type.
const Words kCfdStages = kvtest::SplitWords("repair packing meshing repair packing meshing meshing");

TEST_F(SimpleRun, CfdStepsTakeTheirWorkTypesWords) {
    struct Case {
        const char* name;
        Words args;
        Words packingTail, layer, frontRepair, mergeTail;
    };
    // The packing stage reads its size from the surface written in the work folder, so the
    // expected path follows the folder's name. The pyramid case below names b_CFDHDM instead, as
    // its work type uses another suffix.
    const std::string srm = dir / "b_CFD/b.srm";
    const Case cases[] = {
        {"fluid: size from the repaired surface, the check pair twice",
         {"--MKCFD"},
         {"-memouttfd", "-memin", "-memout", "-sizefromsrm", srm},
         {"-meminShl", "-memIOMesh", "-meminRefShl", "-fluidlayer", "", "-fluiditsc", "", "-fluiditsc", ""},
         kvtest::SplitWords("-memin -memout -triangulate -reorient -ceaddfgboundary"),
         kvtest::SplitWords("-3dmesh")},
        {"fluid with a size list",
         {"--MKCFD", "--PSIZE", "-s1"},
         kvtest::SplitWords("-memouttfd -memin -memout -s1"),
         {"-meminShl", "-memIOMesh", "-meminRefShl", "-fluidlayer", "", "-fluiditsc", "", "-fluiditsc", ""},
         kvtest::SplitWords("-memin -memout -triangulate -reorient -ceaddfgboundary"),
         kvtest::SplitWords("-3dmesh")},
        {"all-hex boundary: shell extrusion, reference surface in the merge",
         {"--MKALLHEXBOUNDARY"},
         Join({kvtest::SplitWords("-memouttfd -memin -memout"), kSizeDefault}),
         {"-meminShl", "-memIOMesh", "-meminRefShl", "-shellextlayer", "", "-allhexsubdivlayer", "-fluiditsc", ""},
         kvtest::SplitWords("-memin -memout -reorient -ceaddfgboundary"),
         kvtest::SplitWords("-3dmesh -meminRefShl -srfsmth")},
        {"all-hex fluid layers with pyramids",
         {"--MKCFXHDR", "--APHDML", "-l1", "--APHDMCM", "-c1", "--APHDMPOST", "-q1"},
         {"-memouttfd", "-memin", "-memout", "-sizefromsrm", dir / "b_CFDHDM/b.srm"},
         {"-meminShl", "-memIOMesh", "-meminRefShl", "-fluidlayer", "", "-fluiditsc", "", "-allhexsubdivlayer",
          "-fluiditsc", "", "-l1"},
         kvtest::SplitWords("-memin -memout -triangulate -reorient -ceaddfgboundary"),
         kvtest::SplitWords("-3dmesh -c1 -q1 -usepyramid")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoubledRun fresh;
        KvBatchParameter p;
        ASSERT_TRUE(ReadCommandLine(p, Join({c.args, {"--IN", input, "--OUT", output}})));
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(fresh.runner.RunCfdVolumeMesh(p), 0);
        ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(fresh.Stages(), kCfdStages);
        // The smaller of the two lengths is taken so that a list shorter than expected is returned
        // whole and fails the comparison, instead of stepping back past its beginning. Packing and
        // merging are compared by their tails; the layer and front-repair words are compared
        // whole.
        auto tail = [](const Words& w, size_t n) { return Words(w.end() - std::min(n, w.size()), w.end()); };
        EXPECT_EQ(tail(fresh.Call(1)->words, c.packingTail.size()), c.packingTail);
        EXPECT_EQ(fresh.Call(2)->words, c.layer);
        EXPECT_EQ(fresh.Call(3)->words, c.frontRepair);
        EXPECT_EQ(tail(fresh.Call(6)->words, c.mergeTail.size()), c.mergeTail);
    }
}

TEST_F(SimpleRun, CfdStepsHandTheSurfacesOn) {
    ASSERT_TRUE(ReadCommandLine(parameter, {"--MKCFD", "--IN", input, "--OUT", output}));
    ::testing::internal::CaptureStdout();
    result = run.runner.RunCfdVolumeMesh(parameter);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(result, 0);
    ASSERT_EQ(run.Stages(), kCfdStages);
    const StageCall& repair = *run.Call(0);
    const StageCall& packing = *run.Call(1);
    const StageCall& layers = *run.Call(2);
    const StageCall& front = *run.Call(3);
    const StageCall& interior = *run.Call(4);
    const StageCall& elements = *run.Call(5);
    const StageCall& merge = *run.Call(6);
    // The surface is packed from the repaired one and its field kept.
    EXPECT_EQ(packing.in->shell, repair.out->shell);
    EXPECT_NE(packing.out->shell, packing.in->shell);
    // Both packing records carry the one slot here, because the field made on the surface is read
    // again when the interior is packed, as the check on the interior call below shows.
    EXPECT_EQ(packing.in->tensorFieldSlot, packing.out->tensorFieldSlot);
    // Layers grow on it against the repaired surface and leave a front,
    // which is repaired in place and filled with interior nodes.
    EXPECT_EQ(layers.in->shell, packing.out->shell);
    EXPECT_EQ(layers.in->refShell, repair.out->shell);
    EXPECT_EQ(layers.in->releaseAfterUse, 1);
    ASSERT_NE(layers.out, nullptr);
    // The layer step returns a new surface in its output record. The three checks that follow
    // trace this one pointer through the front repair, done in place, to the input of the interior
    // packing.
    EXPECT_NE(layers.out->layerFrontShell, nullptr);
    EXPECT_TRUE(front.sameRecord);
    EXPECT_EQ(front.in->shell, layers.out->layerFrontShell);
    EXPECT_EQ(interior.in->shell, layers.out->layerFrontShell);
    EXPECT_EQ(interior.in->tensorFieldSlot, packing.out->tensorFieldSlot);
    EXPECT_EQ(interior.words, kvtest::SplitWords("-memin -memout -memintfd -nltccell 320000 -usesublattice -constfgboundary "
                                    "-remeshqualitymode -srmext -isotropic -remeshretry 5 -e 150 -f 150 -i 150"));
    // The interior elements are made from the interior nodes, then merged
    // into the layer mesh.
    EXPECT_EQ(elements.in->shell, interior.out->shell);
    EXPECT_EQ(elements.out, nullptr);
    EXPECT_NE(merge.in->mesh, nullptr);
    EXPECT_EQ(merge.in->bulkStore, nullptr);  // the interior store holds nothing
    EXPECT_EQ(merge.out, nullptr);
    // The words for the mesh in memory come first, then the output's format and path, then the
    // words of the merge, whose tails the previous test compares.
    EXPECT_EQ(merge.words[0], "-memIOMesh");
    EXPECT_EQ(Words(merge.words.begin() + 1, merge.words.begin() + 3), (Words{"-oms3", output}));
    EXPECT_TRUE(IsDirectory(dir / "b_CFD"));
}

TEST_F(SimpleRun, CfdStageFailuresEndTheRun) {
    struct Case {
        const char* name;
        Words more;
        // Failures are placed by call index because repair, packing and meshing each occur more
        // than once in this pipeline, so a result set per stage would already strike at the first
        // occurrence.
        int failAt, failResult;
        size_t calls;
        int result;
        const char* line;
    };
    // Where the failure ends the run, the number of calls is failAt + 1: index 4 gives 5 calls. In
    // the last row the extra check takes index 2 and moves the layers to 3, so a run that
    // tolerates it makes 8 calls instead of 7.
    const Case cases[] = {
        {"repair", {}, 0, 35002, 1, 35002, "FixRun Error 35002\n"},
        {"surface packing", {}, 1, 35000, 2, 35000, "Bubble Error 35000\n"},
        {"surface packing leaving vertices without bubbles goes on", {}, 1, 35100, 7, 0, "Bubble Error 35100\n"},
        {"boundary layers", {}, 2, 35200, 3, 35200, "Hdom Error 35200\n"},
        {"front repair", {}, 3, 35002, 4, 35002, "FixRun Error 35002\n"},
        {"interior packing", {}, 4, 35007, 5, 35007, "Bubble Error 35007\n"},
        {"interior elements", {}, 5, 35200, 6, 35200, "Hdom Error 35200\n"},
        {"merge", {}, 6, 35200, 7, 35200, "Hdom Error 35200\n"},
        {"surface check is tolerated", {"--PPOSTKRN", "-chk"}, 2, 35002, 8, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoubledRun fresh;
        fresh.doubles.failAt = c.failAt;
        fresh.doubles.failResult = c.failResult;
        KvBatchParameter p;
        ASSERT_TRUE(ReadCommandLine(p, Join({{"--MKCFD", "--IN", input, "--OUT", output}, c.more})));
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(fresh.runner.RunCfdVolumeMesh(p), c.result);
        const std::string text = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(fresh.doubles.calls.size(), c.calls);
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }
}

// A 2-D CFD work type runs as its volume type (names and defaults of 19)
// and shows its own number again afterwards.
TEST_F(SimpleRun, TwoDimensionalCfdRunsAsItsVolumeTypeAndKeepsItsNumber) {
    ASSERT_TRUE(ReadCommandLine(parameter, {"--MKCFD2DQUAD", "--IN", input, "--OUT", output}));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run.runner.RunCfdVolume2d(parameter), 0);
    ::testing::internal::GetCapturedStdout();
    // The number is changed for the length of the run, so the object must be seen again with the
    // value the command line gave it.
    EXPECT_EQ(parameter.workType, 25);
    EXPECT_TRUE(IsDirectory(dir / "b_CFDHDM"));
    ASSERT_EQ(run.Stages(), kCfdStages);
    const Words& layer = run.Call(2)->words;
    EXPECT_NE(std::find(layer.begin(), layer.end(), "-allhexsubdivlayer"), layer.end());
}

// A roof of two quads meeting along a const edge (id 5) on the x axis, the
// eaves d below the ridge: a ridge for d > 0, a valley for d < 0.
TEST(ConstEdgeConvexity, SharpEdgesAreReportedByTheirSide) {
    // The angle between the two normals is 2 * atan(|d|): 90 degrees for d = 1 and about 11.4
    // degrees for d = 0.1, which lies under the limit of 20 and is not reported. Layers matter by
    // pairs: both sides with layers or both without are reported, one of each is not.
    struct Case {
        const char* name;
        double d;
        int leftLayers, rightLayers;
        const char* report;
    };
    const Case cases[] = {
        {"ridge", 1.0, 0, 0, "Const Edge 5 is convex.\n"},
        {"valley", -1.0, 0, 0, "Const Edge 5 is concave.\n"},
        {"ridge between layered face groups", 1.0, 2, 3, "Const Edge 5 is convex.\n"},
        {"a ridge under 20 degrees is not sharp", 0.1, 0, 0, ""},
        {"between a layered and a bare face group", 1.0, 2, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvShell shell;
        KvShlExtInfo ext;
        const KvVec3 p[] = {{0, 0, 0}, {1, 0, 0}, {0, -1, -c.d}, {1, -1, -c.d}, {0, 1, -c.d}, {1, 1, -c.d}};
        KvShellVertexHandle v[6];
        for (int i = 0; i < 6; ++i) v[i] = shell.AddVertex(p[i]);
        const KvShellVertexHandle left[4] = {v[2], v[3], v[1], v[0]};
        const KvShellVertexHandle right[4] = {v[0], v[1], v[5], v[4]};
        const KvShellPolygonHandle sides[2] = {shell.AddPolygon(4, left), shell.AddPolygon(4, right)};
        // These match the winding of the quads: for the left one (1,0,0) x (0,1,d) = (0,-d,1), for
        // the right one (0,d,1). Both point up, and their length is the root of 1 + d * d, which
        // the loop divides out.
        const KvVec3 normals[2] = {KvVec3(0, -c.d, 1), KvVec3(0, c.d, 1)};
        const int layers[2] = {c.leftLayers, c.rightLayers};
        for (int k = 0; k < 2; ++k) {
            shell.SetNormalOfPolygon(sides[k], normals[k] * (1.0 / std::sqrt(1.0 + c.d * c.d)));
            ext.faceGroup.Append(KvShlExtFaceGroup());
            ext.faceGroup[k].id = k + 1;
            ext.faceGroup[k].nLayer = layers[k];
            ext.faceGroup[k].polygon.Append(sides[k]);
        }
        ext.constEdge.Append(KvShlExtConstEdge());
        ext.constEdge[0].id = 5;
        ext.constEdge[0].vertex.Append(v[0]);
        ext.constEdge[0].vertex.Append(v[1]);
        // The test of the side alone knows no angle limit: the flat ridge with d = 0.1 is still
        // convex here, although the report below leaves it out.
        EXPECT_EQ(KvIsConvexEdge(shell, sides[0], sides[1]), c.d > 0 ? 1 : 0);
        ::testing::internal::CaptureStdout();
        KvReportConstEdgeConvexity(shell, ext);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.report);
        // The report must leave the caller's surface without a search table, as it was before the
        // call.
        EXPECT_EQ(shell.GetSearchTable(), nullptr);
    }
}

// The packing stage's place taken by a copy of its input surface: the real
// repair and meshing stages take the default words and hand the surfaces on.
int CopyingPackingDouble(int argc, const KvString* argv, KvDataExchange* in, KvDataExchange* out,
                         KvBubbleInterrupt*) {
    g_doubles->calls.emplace_back("packing", WordsOf(argc, argv), in, out);
    JdShellGroup group;
    // Goes through a shell group and not through a plain copy, since the attributes hold handles
    // into their own surface and have to be carried over together with it. Both records must bring
    // a surface and attributes, as they are not tested for null. It answers by its own success, so
    // packingResult and failAt have no effect.
    JdShellHandle copy = group.CreateShellFromKvShell(*in->shell, *in->shlExtInfo);
    return copy && group.GetShell(copy)->ExportToKvShell(*out->shell, *out->shlExtInfo) ? 0 : 35007;
}

TEST(SimpleRunWithStages, RepairAndMeshingTakeTheDefaultWords) {
    kvtest::PrinterSwitchesGuard switches;  // the repair stage's default "-silent"
    kvtest::ScratchDir dir;
    const std::string part = std::string(KV_TEST_DATA_DIR) + "/cube.srf";
    const std::string nas = dir / "cube.nas";
    DoubledRun run;
    // Exchanges the entries after construction; the runner sees it because it holds a pointer to
    // them. The real stages record nothing, which is why the list of stages below holds packing
    // alone.
    run.entries.fixRun = KvDefaultStageEntries().fixRun;
    run.entries.cellRun = KvDefaultStageEntries().cellRun;
    run.entries.packRun = CopyingPackingDouble;
    KvBatchParameter p;
    ASSERT_TRUE(ReadCommandLine(p, {"--MKTET", "--IN", part, "--OUT", nas, "--OUT", dir / "cube.ms3"}));
    ::testing::internal::CaptureStdout();
    const int result = run.runner.RunSimpleVolumeMesh(p);
    const std::string text = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(result, 0) << text;
    EXPECT_EQ(run.Stages(), kvtest::SplitWords("packing"));
    for (const char* line : {"[FixRun]\n", "@@@Module Start KRN\n", "[PackRun]\n", "[CellRun]\n",
                             "@@@Module Start HDM\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    std::ifstream mesh(nas);
    const std::string written((std::istreambuf_iterator<char>(mesh)), std::istreambuf_iterator<char>());
    EXPECT_NE(written.find("CTETRA"), std::string::npos);
    EXPECT_TRUE(std::ifstream(dir / "cube.ms3").good());
}

TEST(SimpleRunWithStages, AnEmptyInputEndsAfterTheRepairStage) {
    kvtest::ScratchDir dir;
    const std::string part = dir / "empty.stl";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // run reads it. It is a well-formed STL without facets: the input can be read, and the
    // emptiness is met after the repair stage has started.
    std::ofstream(part) << "solid x\nendsolid x\n";
    DoubledRun run;
    run.entries.fixRun = KvDefaultStageEntries().fixRun;
    KvBatchParameter p;
    ASSERT_TRUE(ReadCommandLine(p, {"--MKTET", "--IN", part, "--OUT", dir / "empty.ms3"}));
    const kvtest::ChildResult child = kvtest::RunInChild([&] {
        KvThrowOnFatalError.store(0);
        run.runner.RunSimpleVolumeMesh(p);
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.status, KvExitStatusOf(KV_ERR_EMPTY_INPUT));
    EXPECT_NE(child.out.find("@@@Module Start KRN\n"), std::string::npos);
    EXPECT_NE(child.out.find("@@@Error Code 35009\n"), std::string::npos) << child.out;
}

// Surface checks in the pipeline: level 1 before the repair stage, 2 after
// it, 3 never. The input is one open pair of crossing triangles.
TEST(SimpleRunChecks, EachCheckLevelRunsAtItsStep) {
    struct Case {
        Words args;
        int code;  // 0: the run goes on to the meshing stage
        bool afterRepair;
    };
    const Case cases[] = {
        {kvtest::SplitWords("--ERRORSELFITSC 1"), 35012, false},
        {kvtest::SplitWords("--ERRORSELFITSC 2"), 35012, true},
        {kvtest::SplitWords("--ERRORNONMANIFOLD 1"), 35013, false},
        {kvtest::SplitWords("--ERRORNONMANIFOLD 2"), 35013, true},
        {kvtest::SplitWords("--ERRORNONMANIFOLD 3 --ERRORSELFITSC 3"), 0, true},
    };
    kvtest::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        KvShell crossing;
        KvShlExtInfo ext;
        // The second triangle stands upright in the plane y = 0.2 and cuts the first, which lies
        // in z = 0, from x = 0.2 to x = 0.4, well inside it. They share no vertex, so each edge
        // has one polygon. One surface thus trips both the crossing check and the manifold check.
        const KvVec3 corners[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.1, 0.2, -0.5}, {0.5, 0.2, -0.5}, {0.3, 0.2, 0.5}};
        KvShellVertexHandle v[6];
        for (int i = 0; i < 6; ++i) v[i] = crossing.AddVertex(corners[i]);
        crossing.AddPolygon(3, v);
        crossing.AddPolygon(3, v + 3);
        DoubledRun run;
        run.runner.inputShell = &crossing;
        run.runner.inputShlExtInfo = &ext;
        KvBatchParameter p;
        ASSERT_TRUE(ReadCommandLine(p, Join({{"--MKTET", "--OUT", dir / "x.ms3"}, c.args})));
        const kvtest::ChildResult child = kvtest::RunInChild([&] {
            KvThrowOnFatalError.store(0);
            // The result is printed because the child's memory is not seen by the test; the check
            // below reads it from the captured output.
            std::printf("result %d\n", run.runner.RunSimpleVolumeMesh(p));
        });
        ASSERT_TRUE(child.exited);
        // The line about the constraints is the mark that the run got past the first check. A
        // check at level 1 must end the run before it appears, and one at level 2 after it.
        EXPECT_EQ(child.out.find("SRF without constraints.\n") != std::string::npos, c.afterRepair) << child.out;
        if (c.code == 0) {
            EXPECT_NE(child.out.find("[CellRun]\n"), std::string::npos);
            EXPECT_NE(child.out.find("\nresult 0\n"), std::string::npos) << child.out;
            continue;
        }
        EXPECT_EQ(child.status, KvExitStatusOf(c.code));
        EXPECT_NE(child.out.find("@@@Error Code " + std::to_string(c.code) + "\n"), std::string::npos);
    }
}

}  // namespace

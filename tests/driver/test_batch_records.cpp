/*
 * Checks, mostly through tables of inputs and expected values, how the batch parameters and the
 * batch runner derive tolerances, file names, file types and option words. Each test builds its
 * own records, so no state passes between tests and they can run in any order. Within the name
 * tests the order of calls matters, because one result feeds the next: types settle default names,
 * and folder and base settle the temporary directory from which the runner's file names are built.
 * Option lists are turned into plain strings first, so that a failed comparison prints readable
 * words.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "driver/batch_parameter.h"
#include "driver/batch_runner.h"
#include "driver/data_exchange.h"
#include "tests/driver/option_words.h"

namespace {

using W = std::vector<std::string>;

TEST(BatchTolerance, FollowsTheLargestSideOfTheBox) {
    struct Case {
        double side;
        double tolerance;
    };
    // Apart from side 0, the expected value is 1e-9 times the power of ten at or below the side,
    // capped at 1e-5: 5000 gives 1000 * 1e-9 = 1e-6, and 1e6 would give 1e-3 but stays at 1e-5.
    // The pair 9999 and 10000 pins the step between two powers.
    const Case cases[] = {
        {0, 1e-5}, {1, 1e-9}, {0.001, 1e-12}, {5000, 1e-6}, {9999, 1e-6}, {10000, 1e-5}, {1e6, 1e-5},
    };
    for (const Case& c : cases) {
        // The largest side decides, whatever the axis and the box's place.
        EXPECT_DOUBLE_EQ(KvBatchRunner::EstimateTolerance(KvVec3(-3, 7, 1), KvVec3(-3 + c.side / 2, 7 + c.side, 1)),
                         c.tolerance)
            << c.side;
        // The larger corner comes first here, the reverse of the call above, so the extent must
        // count by its size and not by its sign.
        EXPECT_DOUBLE_EQ(KvBatchRunner::EstimateTolerance(KvVec3(0, 0, c.side), KvVec3(0, 0, 0)), c.tolerance)
            << c.side;
    }
    // A box that is no box leaves the default rather than looping.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Ordered comparisons with NaN are false and infinity stays infinite however often it is
    // divided by ten, so neither can be scaled into a range.
    EXPECT_DOUBLE_EQ(KvBatchRunner::EstimateTolerance(KvVec3(0, 0, 0), KvVec3(nan, nan, nan)), 1e-5);
    EXPECT_DOUBLE_EQ(KvBatchRunner::EstimateTolerance(KvVec3(0, 0, 0), KvVec3(inf, 1, 1)), 1e-5);
}

TEST(BatchRecords, FreshRecordsHoldTheirDefaults) {
    KvBatchParameter p;
    EXPECT_EQ(kvtest::OptionWords(p.sizeList), (W{"-autotfdv", "100000"}));
    EXPECT_STREQ(p.latticeCells.GetText(), "320000");
    EXPECT_EQ(p.workType, 0);
    EXPECT_EQ(p.packingList.GetN(), 0);
    EXPECT_EQ(p.meshingList.GetN(), 0);
    EXPECT_EQ(p.repairList.GetN(), 0);
    EXPECT_EQ(p.outputNames.GetN(), 0);

    KvBatchRunner r;
    EXPECT_EQ(r.inputShell, nullptr);
    EXPECT_EQ(r.mesh, nullptr);
    // The pointer refers into the runner itself, so a memberwise copy would still point at the
    // source's member.
    EXPECT_EQ(r.interrupt, &r.ownInterrupt);
}

TEST(BatchRecords, ResetKeepsOnlyTheCommandLineText) {
    KvBatchParameter p;
    p.commandLineText.Set("kvmesh --MKHDM ");
    // The fields are moved off their defaults first; otherwise the checks after Reset would also
    // pass if it did nothing.
    p.sizeList.Set(0, nullptr);
    p.latticeCells.Set("1");
    p.workType = 5;
    KvString out("a.ms3");
    for (int i = 0; i < 5; ++i) {
        p.outputNames.Append(out);
        p.outputTypes.Append(8);
    }
    p.Reset();
    EXPECT_STREQ(p.commandLineText.GetText(), "kvmesh --MKHDM ");
    EXPECT_EQ(kvtest::OptionWords(p.sizeList), (W{"-autotfdv", "100000"}));
    EXPECT_STREQ(p.latticeCells.GetText(), "320000");
    EXPECT_EQ(p.workType, 0);
    EXPECT_EQ(p.outputNames.GetN(), 0);
    EXPECT_EQ(p.outputTypes.GetN(), 0);
}

TEST(BatchRecords, ExchangeCountsAsGivenOnlyWithShellAndAttributes) {
    KvDataExchange e;
    EXPECT_FALSE(e.IsGiven());
    // The addresses only stand for non-null pointers and no such objects exist behind them.
    // IsGiven and Clear must therefore neither follow nor free them, even with releaseAfterUse at
    // 1.
    e.shell = reinterpret_cast<KvShell*>(&e);
    EXPECT_FALSE(e.IsGiven());
    e.shlExtInfo = reinterpret_cast<KvShlExtInfo*>(&e);
    EXPECT_TRUE(e.IsGiven());
    e.releaseAfterUse = 1;
    e.tensorField = reinterpret_cast<KvTensorField*>(&e);
    e.Clear();
    EXPECT_FALSE(e.IsGiven());
    EXPECT_EQ(e.releaseAfterUse, 0);
    EXPECT_EQ(e.tensorField, nullptr);
}

TEST(BatchNames, CutExtension) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Only the last dot after the last separator, slash or backslash, starts an extension, so dots
    // in folder names stay. A name that is all extension becomes empty.
    const Case cases[] = {
        {"out.ms3", "out"},
        {"a.b.nas", "a.b"},
        {"C:\\work\\part.b\\mesh", "C:\\work\\part.b\\mesh"},
        {"dir.d/mesh", "dir.d/mesh"},
        {"mesh", "mesh"},
        {"", ""},
        {".ms3", ""},
    };
    for (const Case& c : cases) {
        KvString s(c.in);
        KvCutExtension(s);
        EXPECT_STREQ(s.GetText(), c.out) << c.in;
    }
}

TEST(BatchNames, OutputFolderBaseAndTemporaryDirectory) {
    struct Case {
        std::vector<const char*> outputs;
        int workType;
        const char* folder;
        const char* base;
        const char* temporary;
    };
    // The base keeps its extension; the temporary name drops the last one and adds a suffix chosen
    // by the work type. So "out/part.ms3" with type 5 becomes "out/" + "part" + "_HDM" + "/",
    // while type 26 adds no suffix. A name without a folder gets "./".
    const Case cases[] = {
        {{"out/part.ms3", "x.nas"}, 5, "out/", "part.ms3", "out/part_HDM/"},
        {{"part.ms3"}, 4, "./", "part.ms3", "./part_TET/"},
        {{"part"}, 14, "./", "part", "./part_ALLHEXBOUNDARY/"},
        {{""}, 10, "./", "", "./_CFD/"},
        {{"part.v2.ms3"}, 26, "./", "part.v2.ms3", "./part.v2/"},
    };
    for (const Case& c : cases) {
        KvBatchParameter p;
        p.workType = c.workType;
        for (const char* o : c.outputs) {
            KvString s(o);
            p.outputNames.Append(s);
        }
        KvString folder, base, temporary;
        // In the first case, which has two names, the result comes from "out/part.ms3" and not
        // from "x.nas".
        EXPECT_EQ(p.GetOutputFolderAndBase(folder, base, 0), 1);
        EXPECT_STREQ(folder.GetText(), c.folder);
        EXPECT_STREQ(base.GetText(), c.base);
        p.MakeTemporaryDirectoryName(temporary, folder, base);
        EXPECT_STREQ(temporary.GetText(), c.temporary);
    }
}

TEST(BatchNames, MakeNamesFillsAndPrintsTheRunnerNames) {
    KvBatchParameter p;
    p.workType = 7;
    for (const char* o : {"res/part.v1.ms3", "res/part.nas"}) {
        KvString s(o);
        p.outputNames.Append(s);
    }
    p.logName.Set("given.log");
    KvBatchRunner r;
    testing::internal::CaptureStdout();
    r.MakeNames(p);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(r.temporaryDirectory.GetText(), "res/part.v1_HDM/");
    EXPECT_STREQ(r.holeRemovalFile.GetText(), "res/part.v1_HDM/part.v1_rmh.srm");
    EXPECT_STREQ(r.logName.GetText(), "given.log");
    EXPECT_EQ(out,
              "Output File Name=res/part.v1.ms3\nOutput File Name=res/part.nas\n"
              "Temporary Path=res/part.v1_HDM/\n");

    // With this set, the log name in the temporary directory replaces even the name given
    // explicitly, which the first call kept.
    p.logInTemporaryDirectory = 1;
    testing::internal::CaptureStdout();
    r.MakeNames(p);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(r.logName.GetText(), "res/part.v1_HDM/logfile.txt");
}

TEST(BatchNames, OutputTypesAndDefaultNames) {
    struct Case {
        const char* name;
        KvFileType given;
        KvFileType type;  // after the check
        const char* defaultName;
    };
    // The input is "in/part.stl".
    const Case cases[] = {
        {"a.ms3", 0, 8, "a.ms3"},
        {"b.NAS", 0, 14, "b.NAS"},
        {"c", 14, 14, "c"},
        {"", 0, 8, "in/part.ms3"},
        {"", 15, 15, "in/part.inp"},
        {"", 18, 18, "in/part.hgc"},
        {"", 19, 19, "in/part."},
    };
    KvBatchParameter p;
    p.inputName.Set("in/part.stl");
    for (const Case& c : cases) {
        KvString s(c.name);
        p.outputNames.Append(s);
        p.outputTypes.Append(c.given);
    }
    // This must run before the default names are made, since the type selects the extension: an
    // empty name with type 0 first becomes type 8 and only then "in/part.ms3".
    EXPECT_EQ(p.CheckOutputType(), 1);
    p.MakeDefaultOutputName();
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(p.outputTypes[int64_t(i)], cases[i].type) << i;
        EXPECT_STREQ(p.outputNames[int64_t(i)].GetText(), cases[i].defaultName) << i;
    }

    // A name whose extension gives no type fails the check but keeps going.
    KvBatchParameter q;
    // "a.inp" stays at type 0 although type 15 produces ".inp" as a default name: the two mappings
    // are not inverses. The entries after it must still get their types.
    for (const char* o : {"a.inp", "", "b.srf"}) {
        KvString s(o);
        q.outputNames.Append(s);
        q.outputTypes.Append(0);
    }
    EXPECT_EQ(q.CheckOutputType(), 0);
    EXPECT_EQ(q.outputTypes[0], 0);
    EXPECT_EQ(q.outputTypes[1], 8);
    EXPECT_EQ(q.outputTypes[2], 1);
}

TEST(BatchOptionWords, RemoveOptionWordsUpToTheNextDoubleDash) {
    struct Case {
        W in;
        const char* word;
        W out;
    };
    // Every occurrence is removed along with its arguments. In the first case "-a 1 -b" goes, as a
    // single dash does not stop the removal, "--X" stays, and the second "-a" takes "2" with it.
    const Case cases[] = {
        {{"-a", "1", "-b", "--X", "-a", "2"}, "-a", {"--X"}},
        {{"--IN", "a", "--OUT", "b", "--IN", "c"}, "--IN", {"--OUT", "b"}},
        {{"-x", "-y"}, "-z", {"-x", "-y"}},
        {{}, "-a", {}},
    };
    for (const Case& c : cases) {
        KvOptionList list;
        for (const std::string& w : c.in) {
            KvString s(w.c_str());
            list.Append(s);
        }
        KvRemoveOptionWords(list, c.word);
        EXPECT_EQ(kvtest::OptionWords(list), c.out) << c.word;
    }
}

TEST(BatchOptionWords, AppendSizeOptionAddsTheSizeListInOrder) {
    KvBatchParameter p;
    KvOptionList words;
    KvString first("-memin");
    words.Append(first);
    // The parameters are still at their defaults, so the words added behind "-memin" are those of
    // a fresh size list.
    KvBatchRunner::AppendSizeOption(words, p);
    EXPECT_EQ(kvtest::OptionWords(words), (W{"-memin", "-autotfdv", "100000"}));
}

}  // namespace

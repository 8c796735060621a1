// The repair options whose steps are in place run through the stage on a
// closed cube and leave it closed; the fold stitching still waits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/data_exchange.h"
#include "foundation/error.h"
#include "kernel/fixrun_main.h"
#include "shell/ext_info.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/kernel/repair_fixtures.h"
#include "tests/support/printer_switches.h"

namespace {

// Sends a small closed cube through the repair stage in memory, one option set at a time, and
// checks that it comes back whole. The test hands each set to RunOnCube, which connects the cube
// and an empty result shell to the stage through two exchange structs and captures what it prints.
// Exit code, text and shell come back in a StageRun, made new for each case so that nothing
// carries over.
struct StageRun {
    int result = -1;
    std::string out;
    KvShell shell;
};

void RunOnCube(StageRun& run, const std::vector<const char*>& options) {
    KvShell cube;
    KvShlExtInfo ext, resultExt;
    kvtest::AddMerged(cube, kvtest::Box(0, 1));
    KvDataExchange in, out;
    in.shell = &cube;
    in.shlExtInfo = &ext;
    out.shell = &run.shell;
    out.shlExtInfo = &resultExt;
    std::vector<const char*> words = {"-memin", "-memout"};
    words.insert(words.end(), options.begin(), options.end());
    kvtest::PrinterSwitchesGuard switches;  // the stage may switch the error printer off for good
    kvtest::KernelOutput capture;
    // The stage writes its shell straight into run.shell through out, so the result outlives the
    // local cube and exchange structs.
    run.result = KvFixRunMain(static_cast<int>(words.size()), words.data(), &in, &out, nullptr);
    run.out = capture.Take();
}

TEST(RepairOptionsTest, BuiltStepsRunAndKeepACubeWhole) {
    const std::vector<std::vector<const char*>> cases = {
        {"-cft", "10", "30"}, {"-bpdse", "0.001"},  {"-knt", "0.5"},         {"-kft", "0.5"},
        {"-kscsmth", "0.5"},  {"-kscsmthmidproc", "0.5"}, {"-closesfphole", "2", "5"},
        {"-cedelmutuallynarrow", "0.2"}, {"-kfoldautostitch"}, {"-cefilterb", "0.5"},
        {"-collapsehalfcolumn", "0.5"}, {"-expandblayer"}, {"-rsi", "-rsiflc", "0.05"},
        {"-filletslayer", "0"}, {"-mkfillet", "-filletslayer2", "1000"},
    };
    for (const auto& options : cases) {
        SCOPED_TRACE(options[0]);
        StageRun run;
        RunOnCube(run, options);
        EXPECT_EQ(run.result, 0) << run.out;
        EXPECT_EQ(run.shell.GetNumVertex(), 8);
        EXPECT_EQ(run.shell.GetNumPolygon(), 12);
        // The counts alone would miss a vertex that was moved; the volume of the unit cube shows
        // it.
        EXPECT_NEAR(run.shell.ComputeVolume(), 1.0, 1e-12);
    }
}

}  // namespace

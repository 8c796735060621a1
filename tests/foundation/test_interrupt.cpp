/*
 * Checks how progress is reported and how a run is stopped. A stage percentage is placed first
 * within the current weighted item, then within the module range, and the printed line is compared
 * as exact text. Further tests cover the forced exit, run in a child process, and the per-thread
 * counters that pass ticks to a shared counter in batches. Some tests change process-wide settings
 * and must put them back before they end.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/error.h"
#include "foundation/interrupt.h"
#include "tests/support/child.h"

namespace {

std::string Shown(KvBubbleInterrupt& in, const char* tag, int percent) {
    testing::internal::CaptureStdout();
    in.ShowProgress(tag, percent);
    return testing::internal::GetCapturedStdout();
}

TEST(KvBubbleInterrupt, StagePercentIsPlacedInTheModuleRangeAndSubItem) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas cannot capture; that is why the weight arrays
        // are declared inside them.
        void (*setup)(KvBubbleInterrupt&);
        int percent;
        const char* line;
    };
    const Case cases[] = {
        {"fresh", [](KvBubbleInterrupt&) {}, 50, "Module  50.00, Overall  50.00, [HDM]\n"},
        {"range", [](KvBubbleInterrupt& i) { i.SetModuleRange(0, 10); }, 50, "Module  50.00, Overall   5.00, [HDM]\n"},
        {"advanced, start", [](KvBubbleInterrupt& i) { i.SetModuleRange(0, 10), i.AdvanceModuleRange(37); }, 0,
         "Module   0.00, Overall  10.00, [HDM]\n"},
        {"advanced, end", [](KvBubbleInterrupt& i) { i.SetModuleRange(0, 10), i.AdvanceModuleRange(37); }, 100,
         "Module 100.00, Overall  37.00, [HDM]\n"},
        {"weights, item 1",
         [](KvBubbleInterrupt& i) {
             // The weights sum to 12, so item 1 spans 100/12 = 8.33 to 600/12 = 50, and half of it
             // is 29.17. The array is gone once the setup returns, so SetStageWeights must take
             // what it needs during the call.
             const double w[] = {1, 5, 1, 5};
             i.SetStageWeights(4, w);
             i.ResetStage();
             i.NextStage();
         },
         50, "Module  50.00, Overall  29.17, [HDM]\n"},
        {"past the last item",
         [](KvBubbleInterrupt& i) {
             const double w[] = {1, 5, 1, 5};
             i.SetStageWeights(4, w);
             // Ten steps over four items must stop at the last one, whose start is 700/12 = 58.33.
             for (int k = 0; k < 10; ++k) i.NextStage();
         },
         0, "Module   0.00, Overall  58.33, [HDM]\n"},
        {"no weights", [](KvBubbleInterrupt& i) { i.SetStageWeights(0, nullptr); }, 40,
         "Module  40.00, Overall  40.00, [HDM]\n"},
        {"zero weights",
         [](KvBubbleInterrupt& i) {
             // Weights that sum to zero leave the overall figure at 0, whereas the row without
             // weights passes the stage percentage straight through.
             const double w[] = {0, 0};
             i.SetStageWeights(2, w);
         },
         40, "Module  40.00, Overall   0.00, [HDM]\n"},
    };
    for (const Case& c : cases) {
        KvBubbleInterrupt in;
        c.setup(in);
        EXPECT_EQ(Shown(in, "HDM", c.percent), c.line) << c.what;
    }
}

TEST(KvBubbleInterrupt, WeightsGiveTheBreakpoints) {
    KvBubbleInterrupt in;
    const double w[] = {1, 5, 1, 5};
    in.SetStageWeights(4, w);
    ASSERT_EQ(in.breakpoints.GetN(), 5);
    // Four items need five breakpoints, the running sums 0, 1, 6, 7 and 12 scaled to 100.
    const double expect[] = {0, 100.0 / 12, 50, 700.0 / 12, 100};
    for (int k = 0; k < 5; ++k) EXPECT_DOUBLE_EQ(in.breakpoints[k], expect[k]);
    EXPECT_EQ(in.currentItem, 0);
}

TEST(KvBubbleInterrupt, TaskNameReplacesTheTagWhileSet) {
    KvBubbleInterrupt in;
    // The label is chosen in this order: the task name if set, else the tag, else "?". Setting a
    // null name makes the tag visible again.
    in.SetTaskName("Volume 3");
    EXPECT_EQ(Shown(in, "BUB", 0), "Module   0.00, Overall   0.00, [Volume 3]\n");
    in.SetTaskName(nullptr);
    EXPECT_EQ(Shown(in, "BUB", 0), "Module   0.00, Overall   0.00, [BUB]\n");
    EXPECT_EQ(Shown(in, nullptr, 0), "Module   0.00, Overall   0.00, [?]\n");
    in.SetTaskName("%s%n");  // printed as text
    EXPECT_EQ(Shown(in, nullptr, 0), "Module   0.00, Overall   0.00, [%s%n]\n");
}

TEST(KvBubbleInterrupt, ProgressLinesBypassTheRedirect) {
    struct Sink : KvPrintf {
        int calls = 0;
        void Output(char*) override { ++calls; }
    } sink;
    KvPrintf::SetRedirect(&sink);
    KvBubbleInterrupt in;
    std::string out = Shown(in, "JD", 10);
    // The sink is a local object, so the redirect is removed before it goes out of scope.
    KvPrintf::SetRedirect(nullptr);
    EXPECT_EQ(out, "Module  10.00, Overall  10.00, [JD]\n");
    EXPECT_EQ(sink.calls, 0);
}

TEST(KvBubbleInterrupt, QuietObjectPrintsNothingAndNeitherClassStops) {
    KvBubbleInterruptNoProgressReport quiet;
    EXPECT_EQ(Shown(quiet, "JD", 50), "");
    KvBubbleInterrupt plain;
    EXPECT_EQ(KvExitIfInterrupted(&plain), 0);
    EXPECT_EQ(KvExitIfInterrupted(&quiet), 0);
}

TEST(KvBubbleInterrupt, AnObjectThatAsksForAStopEndsTheRunWith35008) {
    struct Stopping : KvBubbleInterrupt {
        int IsInterrupted() override { return 1; }
    };
    // The stop ends the process, so it runs in a child. Output without "not reached" shows that
    // KvExitIfInterrupted did not return.
    auto r = kvtest::RunInChild([] {
        KvThrowOnFatalError = 0;
        Stopping s;
        KvExitIfInterrupted(&s);
        KvPrintf("not reached\n");
    });
    ASSERT_TRUE(r.exited);
    // A POSIX exit status keeps only eight bits, too few for 35008, so the expected value goes
    // through KvExitStatusOf.
    EXPECT_EQ(r.status, KvExitStatusOf(35008));
    EXPECT_EQ(r.out, "@@@Error Code 35008\n[35008: Undefined exception.(Terminated by the user)]\n");
}

TEST(KvThreadProgressCounter, ForwardsBatchesOf101UnderTheMutex) {
    KvProgressCounter shared;
    shared.Begin(0);
    std::mutex m;
    KvThreadProgressCounter worker;
    for (int i = 0; i < 250; ++i) worker.Increment();  // unbound: counts only
    EXPECT_EQ(shared.current, 0);
    worker.Begin(&shared, &m);
    EXPECT_EQ(worker.ticks, 0);
    for (int i = 0; i < 250; ++i) worker.Increment();
    // 250 = 2 · 101 + 48: two full batches reach the shared counter and 48 ticks stay in the
    // worker. The ticks counted before Begin are dropped.
    EXPECT_EQ(shared.current, 202);
    EXPECT_EQ(worker.ticks, 48);
}

TEST(KvThreadProgressCounter, WorkersShareOneCounter) {
    KvProgressSilent = 1;
    KvProgressCounter shared;
    shared.Begin(8000);
    std::mutex m;
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([&] {
            KvThreadProgressCounter mine;
            mine.Begin(&shared, &m);
            for (int i = 0; i < 1000; ++i) mine.Increment();
        });
    // Joining first makes the unlocked read of shared.current below free of races.
    for (auto& w : workers) w.join();
    KvProgressSilent = 0;
    EXPECT_EQ(shared.current, 8 * 909);  // nine batches of 101 each, 91 left over
}

TEST(ThreadCount, DefaultAndClamp) {
    EXPECT_EQ(KvGetDefaultNumberOfThreads(), 8);
    // The input is 64 bits wide: 1LL << 40 cut to 32 bits would be 0 and clamp to 1 instead of
    // 256.
    const std::pair<int64_t, int> cases[] = {{-5, 1}, {0, 1}, {1, 1}, {8, 8}, {256, 256}, {257, 256}, {1LL << 40, 256}};
    for (auto [in, out] : cases) EXPECT_EQ(KvClampThreadCount(in), out) << in;
}

}  // namespace

/*
 * Checks formatted printing by capturing stdout, by recording what a redirect printer receives, or
 * by reading back a pipe. Behaviour that could end the process or switch printing off for good
 * runs in a child, and the parent judges its exit and output. The progress tests replace the
 * process clock with a settable number, so that time moves only when a test assigns it. Redirect,
 * clock and silent mode are process-wide state, so guard objects set them up and put them back
 * when a test leaves early.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/error_hold.h"
#include "foundation/printf.h"
#include "tests/support/recording_printer.h"
#include "tests/support/child.h"

namespace {

using kvtest::RecordingPrinter;
using kvtest::RedirectGuard;

TEST(Printer, WritesToStdoutWithoutRedirect) {
    testing::internal::CaptureStdout();
    KvPrintf("%d/%d\n", 3, 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "3/4\n");
}

TEST(Printer, RedirectGetsTextOnceAndStdoutNothing) {
    RecordingPrinter rec;
    RedirectGuard guard(&rec);
    testing::internal::CaptureStdout();
    KvPrintf("%d/%d\n", 3, 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(rec.texts.size(), 1u);
    EXPECT_EQ(rec.texts[0], "3/4\n");
}

// A leading integer argument of 1 forces the text past the disabled printer, while a plain print
// is dropped and PrintTo reports 0 characters.
TEST(Printer, DisabledRedirectSwallowsButForcedPrintGoesThrough) {
    RecordingPrinter rec;
    rec.enabled = 0;
    RedirectGuard guard(&rec);
    KvPrintf("dropped\n");
    KvPrintf(1, "heading\n");
    ASSERT_EQ(rec.texts.size(), 1u);
    EXPECT_EQ(rec.texts[0], "heading\n");
    EXPECT_EQ(KvPrintf::PrintTo(&rec, "x"), 0);
}

TEST(Printer, ErrorPrinterIgnoresRedirect) {
    RecordingPrinter rec;
    RedirectGuard guard(&rec);
    testing::internal::CaptureStdout();
    int n = KvErrorPrintf("E%d\n", 7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "E7\n");
    // The return value counts characters written: E, 7 and the line feed make 3.
    EXPECT_EQ(n, 3);
    EXPECT_TRUE(rec.texts.empty());
}

// Held error prints are counted, on the holding thread only, and printing
// comes back when the hold ends; a hold inside another counts for itself.
TEST(Printer, HeldErrorPrintsAreCountedNotPrinted) {
    testing::internal::CaptureStdout();
    {
        const KvErrorHold outer;
        KvErrorPrintf("a\n");
        {
            const KvErrorHold inner;
            KvErrorPrintf("b\n");
            KvErrorPrintf("c\n");
            EXPECT_EQ(inner.Count(), 2);
        }
        // Joining at once fixes the place of this line in the captured text and shows that the
        // hold does not reach other threads.
        std::thread([] { KvErrorPrintf("other thread\n"); }).join();
        KvErrorPrintf("d\n");
        // Only a and d count here; b and c went to the inner hold, and the other thread's line was
        // really printed.
        EXPECT_EQ(outer.Count(), 2);
    }
    KvErrorPrintf("after\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "other thread\nafter\n");
}

TEST(Printer, ErrorPrinterStaysOffOnceDisabled) {
    // The switch never comes back on, so it is tried in a child process.
    auto r = kvtest::RunInChild([] {
        KvDisableErrorPrintf();
        int n = KvErrorPrintf("hidden %d\n", 1);
        // The ordinary printer still works after the switch, so it can carry the error printer's
        // return value to the parent.
        KvPrintf("returned %d\n", n);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.out, "returned 0\n");
}

TEST(Printer, PercentInStringArgumentIsNotReformatted) {
    testing::internal::CaptureStdout();
    // The argument holds a conversion of its own; formatting the finished text a second time would
    // look for an argument that was never passed.
    KvPrintf("%s", "100%d");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "100%d");
}

TEST(Printer, LongTextIsCutNotOverrun) {
    std::string big(10000, 'x');
    testing::internal::CaptureStdout();
    int n = KvPrintf::PrintTo(nullptr, "%s", big.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    // One byte of the buffer goes to the terminating null, and the returned length is that of the
    // cut text, not 10000.
    EXPECT_EQ(out.size(), size_t(KV_PRINT_BUFFER_SIZE - 1));
    EXPECT_EQ(n, KV_PRINT_BUFFER_SIZE - 1);
}

TEST(Printer, WindowPrinterTurnsCarriageReturnsIntoLineFeeds) {
    // A pipe stands in for the window, as the printer writes to a plain file descriptor.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    KvWndPrintf wnd;
    wnd.window = fds[1];
    KvPrintf::PrintTo(&wnd, "a\rb");
    // With the write end closed, a printer that wrote nothing gives end of file at the read below
    // instead of blocking the test.
    close(fds[1]);
    char buf[16] = {};
    ASSERT_EQ(read(fds[0], buf, sizeof buf), 3);
    close(fds[0]);
    EXPECT_STREQ(buf, "a\nb");
}

TEST(Printer, WindowThatWentAwayDoesNotEndTheRun) {
    auto r = kvtest::RunInChild([] {
        int fds[2];
        if (pipe(fds) != 0) return;
        // Writing to a pipe with no reader raises SIGPIPE, which by default kills the process;
        // hence the child.
        close(fds[0]);
        KvWndPrintf wnd;
        wnd.window = fds[1];
        KvPrintf::PrintTo(&wnd, "lost\r");
        KvPrintf::PrintTo(nullptr, "alive\n");
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "alive\n");
}

uint32_t g_fake_now = 0;
uint32_t FakeClock() { return g_fake_now; }

// Must be constructed before Begin, so that the counter takes its start time from the fake clock
// at 0.
struct FakeClockGuard {
    FakeClockGuard() {
        g_fake_now = 0;
        KvSetProcessClock(&FakeClock);
    }
    ~FakeClockGuard() {
        KvSetProcessClock(nullptr);
        // Cleared here rather than in the silent test, so a failed assertion cannot leave later
        // tests silent.
        KvProgressSilent = 0;
    }
};

TEST(ProgressCounter, PrintsAtMostTwiceASecond) {
    FakeClockGuard clock;
    RecordingPrinter rec;
    KvProgressCounter pc;
    pc.printer = &rec;
    pc.Begin(1000);
    std::vector<uint32_t> printed_at;
    for (int ms = 1; ms <= 2000; ++ms) {
        g_fake_now = static_cast<uint32_t>(ms);
        size_t before = rec.texts.size();
        pc.Show(ms / 2);
        if (rec.texts.size() != before) printed_at.push_back(g_fake_now);
    }
    // With a print only after more than 500 ms, times such as 501, 1002 and 1503 make three; the
    // next, 2004, lies past the loop.
    ASSERT_EQ(rec.texts.size(), 3u);
    EXPECT_GT(printed_at[0], 500u);
    EXPECT_EQ(rec.texts[0], std::to_string(printed_at[0] / 2) + "/1000\r");
    for (const auto& t : rec.texts) EXPECT_EQ(t.back(), '\r');
}

TEST(ProgressCounter, NoTotalPrintsCountOnlyAndEndOnlyDone) {
    FakeClockGuard clock;
    RecordingPrinter rec;
    KvProgressCounter pc;
    pc.printer = &rec;
    pc.Begin(0);
    g_fake_now = 600;
    pc.Show(42);
    pc.End();
    ASSERT_EQ(rec.texts.size(), 2u);
    EXPECT_EQ(rec.texts[0], "42\r");
    EXPECT_EQ(rec.texts[1], "Done!\n");
}

TEST(ProgressCounter, SilentModePrintsOnlyTheEndLines) {
    FakeClockGuard clock;
    RecordingPrinter rec;
    KvProgressCounter pc;
    pc.printer = &rec;
    KvProgressSilent = 1;
    pc.Begin(10);
    // Makes 300 increments against a total of 10, yet the end line must still read 10/10.
    for (int ms = 1; ms <= 3000; ms += 10) {
        g_fake_now = static_cast<uint32_t>(ms);
        pc.Increment();
    }
    pc.End();
    ASSERT_EQ(rec.texts.size(), 2u);
    EXPECT_EQ(rec.texts[0], "10/10\n");
    EXPECT_EQ(rec.texts[1], "Done!\n");
}

TEST(ProgressCounter, ClockGoingBackResetsWithoutPrinting) {
    FakeClockGuard clock;
    RecordingPrinter rec;
    KvProgressCounter pc;
    pc.printer = &rec;
    g_fake_now = 1000;
    pc.Begin(5);
    // In unsigned arithmetic 10 - 1000 wraps to 4294966306, which would pass for a very long wait
    // and cause a print.
    g_fake_now = 10;
    pc.Show(1);
    EXPECT_TRUE(rec.texts.empty());
    EXPECT_EQ(pc.lastTime, 10u);
}

}  // namespace

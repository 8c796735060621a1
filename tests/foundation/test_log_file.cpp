/*
 * Checks the log files' life cycle against real files on disk: opening in append or replace mode,
 * printing through KvPrintf, closing, reopening and exiting on a fatal error. Each test that
 * writes a log reads the file back and compares its text, then removes it. The return values of
 * Open and Close tell whether a file was actually opened or closed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/error.h"
#include "foundation/log_file.h"
#include "tests/support/child.h"
#include "tests/support/scratch_dir.h"

namespace {

// The process id keeps test processes running at the same time from sharing a file.
std::string TempPath(const std::string& name) {
    return testing::TempDir() + "kv_log_" + std::to_string(getpid()) + "_" + name;
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(LogFile, LinesWithoutAnOpenFileAreDropped) {
    KvBubbleLogFile log;
    testing::internal::CaptureStdout();
    // The result is still the formatted length, 7 characters for "TIME 5" and its newline, though
    // nothing is written anywhere.
    EXPECT_EQ(KvPrintf::PrintTo(&log, "TIME %d\n", 5), 7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(log.Close(), 0);
}

TEST(LogFile, ModeOneAppendsAnyOtherModeStartsEmpty) {
    struct Case {
        int mode;
        const char* expect;
    };
    const Case cases[] = {{1, "old\nnew\n"}, {0, "new\n"}, {2, "new\n"}, {-1, "new\n"}};
    for (const Case& c : cases) {
        std::string path = TempPath("mode");
        // Rewritten for every case, so each mode starts from the same old content.
        WriteFile(path, "old\n");
        JdLogFile log;
        ASSERT_EQ(log.Open(path.c_str(), c.mode), 1);
        KvPrintf::PrintTo(&log, "new\n");
        EXPECT_EQ(log.Close(), 1);
        EXPECT_EQ(log.Close(), 0);
        EXPECT_EQ(kvtest::ReadWholeFile(path), c.expect) << "mode " << c.mode;
        std::remove(path.c_str());
    }
}

// A new log replaces an earlier file of its name only when it is closed:
// until then, and when it cannot be opened, the earlier file is intact.
TEST(LogFile, ANewLogReplacesTheEarlierFileOnlyWhenClosed) {
    std::string path = TempPath("replace");
    WriteFile(path, "earlier run\n");
    KvBubbleLogFile log;
    ASSERT_EQ(log.Open(path.c_str(), 0), 1);
    KvPrintf::PrintTo(&log, "this run\n");
    // Pushes buffered text out of the stream first. Otherwise the old content could still be seen
    // merely because the new line had not been written yet.
    std::fflush(log.file);
    EXPECT_EQ(kvtest::ReadWholeFile(path), "earlier run\n");
    EXPECT_EQ(log.Close(), 1);
    EXPECT_EQ(kvtest::ReadWholeFile(path), "this run\n");
    std::remove(path.c_str());
}

TEST(LogFile, ReopeningClosesTheFirstFileEvenWhenTheSecondFails) {
    std::string first = TempPath("first");
    KvBubbleLogFile log;
    ASSERT_EQ(log.Open(first.c_str(), 0), 1);
    KvPrintf::PrintTo(&log, "one\n");
    EXPECT_EQ(log.Open((TempPath("no_such_dir") + "/x.log").c_str(), 1), 0);
    EXPECT_EQ(log.file, nullptr);
    KvPrintf::PrintTo(&log, "dropped\n");
    // No Close has been called, so finding the line here shows that the failed Open had already
    // finished the first log.
    EXPECT_EQ(kvtest::ReadWholeFile(first), "one\n");
    std::remove(first.c_str());
}

TEST(LogFile, FormattedTextIsWrittenUnchanged) {
    std::string path = TempPath("percent");
    KvBubbleLogFile log;
    ASSERT_EQ(log.Open(path.c_str(), 0), 1);
    // The argument itself contains %d, which would be altered if the finished text were used as a
    // format string again.
    KvPrintf::PrintTo(&log, "FILE %s\n", "part%d.srf");
    log.Close();
    EXPECT_EQ(kvtest::ReadWholeFile(path), "FILE part%d.srf\n");
    std::remove(path.c_str());
}

TEST(LogFile, FatalExitLeavesTheOpenLogComplete) {
    std::string path = TempPath("fatal");
    // The fatal exit ends its process, so it runs in a child and the parent inspects the file
    // afterwards. The child never closes the log itself.
    auto r = kvtest::RunInChild([&] {
        KvThrowOnFatalError = 0;
        KvGetBubbleLogFile().Open(path.c_str(), 0);
        for (int i = 0; i < 1000; ++i) KvPrintf::PrintTo(&KvGetBubbleLogFile(), "LINE %d\n", i);
        KvExitWithErrorCode(35002, "");
    });
    ASSERT_TRUE(r.exited);
    // A POSIX exit status keeps only 8 bits, so 35002 cannot come back unchanged and is compared
    // in its mapped form.
    EXPECT_EQ(r.status, KvExitStatusOf(35002));
    std::string log = kvtest::ReadWholeFile(path);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1000);
    // The last 9 characters are the whole final line, newline included, so a truncated tail would
    // show.
    EXPECT_EQ(log.substr(log.size() - 9), "LINE 999\n");
    std::remove(path.c_str());
}

}  // namespace

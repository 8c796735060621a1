/*
 * Checks what follows when a container cannot get memory. With the bubble handler registered, the
 * failure is printed, logged if a log is attached, and turned into fatal error 35004, which exits
 * or throws as KvThrowOnFatalError says. Failures are made to order by setting
 * KvFailNextAllocations to the number of coming allocations that shall fail. Tests that end the
 * process run in a child, and those that register a handler in the test process do it through a
 * scoped object, so that none is left for the next test. When threads fail together, one report
 * must come out whole.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/array.h"
#include "foundation/error.h"
#include "foundation/exception.h"
#include "foundation/log_file.h"
#include "tests/support/child.h"
#include "tests/support/scratch_dir.h"

namespace {

// The search moves on by one character after a match, so overlapping matches count as well: "aa"
// is found twice in "aaa".
size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The output that must follow the container's name. Tests compare it by equality, so anything
// printed afterwards, such as "not reached", fails them.
const char* const kOutOfMemoryTail =
    "  Out of memory.  Cannot continue.  Terminating the program.\n"
    "@@@Error Out of Memory\n"
    "@@@Error Code 35004\n"
    "[35004: Out of memory.]\n";

TEST(OutOfMemory, FailedGrowthEndsTheRunWithTheFullSequenceAndLogLine) {
    // The process id keeps runs that share the temporary directory from using the same log.
    std::string path = testing::TempDir() + "kv_oom_" + std::to_string(getpid()) + ".log";
    auto r = kvtest::RunInChild([&] {
        KvThrowOnFatalError = 0;
        KvBubbleLogFile& log = KvGetBubbleLogFile();
        log.Open(path.c_str(), 0);
        KvPrintf::PrintTo(&log, "START\n");
        KvBubbleExceptionHandler handler;
        handler.log = &log;
        KvExceptionHandler::SetHandler(&handler);
        KvArray<double, 4> a;
        for (int i = 0; i < 4; ++i) a.Append(i);
        // Set only after the four appends have succeeded, so that the growth for the fifth value
        // is what fails. Set any earlier, the count could be used up by another allocation.
        KvFailNextAllocations = 1;
        a.Append(4.0);
        KvPrintf("not reached\n");
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, KvExitStatusOf(35004));
    EXPECT_EQ(r.out, std::string("KvArray::Alloc()\n") + kOutOfMemoryTail);
    // The child ended with its log still open, so the handler's line must have reached the file by
    // then.
    EXPECT_EQ(kvtest::ReadWholeFile(path), "START\nERROR 35004 \"Out of Memory.\"\n");
    std::remove(path.c_str());
}

TEST(OutOfMemory, WorkersFailingTogetherReportOnce) {
    auto r = kvtest::RunInChild([] {
        KvThrowOnFatalError = 0;
        KvBubbleExceptionHandler handler;
        KvExceptionHandler::SetHandler(&handler);
        std::atomic<int> ready{0};
        KvFailNextAllocations = 8;
        std::vector<std::thread> workers;
        for (int t = 0; t < 8; ++t)
            workers.emplace_back([&] {
                ++ready;
                // The workers wait here until all eight have started, which makes their first
                // appends fail as close together as possible. The count of 8 allows one failure
                // for each.
                while (ready.load() < 8) {
                }
                KvTightArray<int> a;
                a.Append(1);
            });
        for (auto& w : workers) w.join();
        KvPrintf("not reached\n");
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, KvExitStatusOf(35004));
    EXPECT_EQ(CountOf(r.out, "KvTightArray::Alloc()\n"), 1u) << r.out;
    EXPECT_EQ(CountOf(r.out, "@@@Error Out of Memory\n"), 1u);
    EXPECT_EQ(r.out, std::string("KvTightArray::Alloc()\n") + kOutOfMemoryTail);
}

// Even workers run out of memory while odd ones exit with 35006. Either kind may win, so the
// status decides which text is expected, and that report must stand alone in the output. The
// outcome depends on thread timing, hence the repeated attempts.
TEST(OutOfMemory, RacingAFatalExitOnAnotherThreadNeitherHangsNorMixesLines) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto r = kvtest::RunInChild([] {
            alarm(20);  // a deadlock ends the child by a signal
            KvThrowOnFatalError = 0;
            KvBubbleExceptionHandler handler;
            KvExceptionHandler::SetHandler(&handler);
            std::atomic<int> ready{0};
            // Far more than the four allocating workers need, so none of them succeeds because the
            // count has run out.
            KvFailNextAllocations = 1000;
            std::vector<std::thread> workers;
            for (int t = 0; t < 8; ++t)
                workers.emplace_back([&, t] {
                    ++ready;
                    while (ready.load() < 8) {
                    }
                    if (t % 2) KvExitWithErrorCode(35006, "");
                    KvTightArray<int> a;
                    a.Append(1);
                });
            for (auto& w : workers) w.join();
        });
        ASSERT_TRUE(r.exited) << "attempt " << attempt;
        if (r.status == KvExitStatusOf(35004)) {
            EXPECT_EQ(r.out, std::string("KvTightArray::Alloc()\n") + kOutOfMemoryTail);
        } else {
            ASSERT_EQ(r.status, KvExitStatusOf(35006));
            EXPECT_EQ(r.out, "@@@Error Code 35006\n[35006: Internal error.]\n");
        }
    }
}

// Ending the run is the handler's work. Without one, Append returns 0 and the caller goes on, so
// callers must look at the result.
TEST(OutOfMemory, WithoutAHandlerOnlyTheContainerWarns) {
    KvScopedExceptionHandler none(nullptr);
    KvArray<int, 0> a;
    KvFailNextAllocations = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(a.Append(1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "KvArray::Alloc()\n  Out of memory!!!\n");
}

// Codes 0 and 2 are passed straight to the handler, which must neither print nor end the run; an
// allocation failure is notified as code 1.
TEST(OutOfMemory, OtherCodesAreIgnored) {
    KvBubbleExceptionHandler handler;
    testing::internal::CaptureStdout();
    handler.Handle(2, "KvArray::Alloc()");
    handler.Handle(0, "x");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(OutOfMemory, ThrowingFormLeavesTheProcessRunning) {
    KvBubbleExceptionHandler handler;
    KvScopedExceptionHandler scope(&handler);
    KvThrowOnFatalError = 1;
    testing::internal::CaptureStdout();
    // Whatever keeps several threads from reporting at once must be released when the exception
    // leaves the handler, or the next call would be silent or hang.
    EXPECT_THROW(KvExceptionHandler::Notify(1, "KvListAllocator::Create()"), KvStdException);
    // A second failure on the same thread is reported again, not swallowed.
    EXPECT_THROW(KvExceptionHandler::Notify(1, "KvListAllocator::Create()"), KvStdException);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(CountOf(out, "@@@Error Out of Memory\n"), 2u);
}

TEST(OutOfMemory, ScopedRegistrationRestoresThePreviousHandler) {
    KvBubbleExceptionHandler outer, inner;
    EXPECT_EQ(KvExceptionHandler::GetHandler(), nullptr);
    {
        KvScopedExceptionHandler a(&outer);
        try {
            KvScopedExceptionHandler b(&inner);
            EXPECT_EQ(KvExceptionHandler::GetHandler(), &inner);
            // Leaving by an exception still runs the destructor of b, which puts back the handler
            // that was registered when b was made. The registrations nest, so the innermost has to
            // end first.
            throw 1;
        } catch (int) {
        }
        EXPECT_EQ(KvExceptionHandler::GetHandler(), &outer);
    }
    EXPECT_EQ(KvExceptionHandler::GetHandler(), nullptr);
}

}  // namespace

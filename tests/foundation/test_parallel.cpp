#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <latch>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/array.h"
#include "foundation/error.h"
#include "foundation/live_count.h"
#include "foundation/parallel.h"
#include "foundation/random.h"
#include "tests/support/child.h"

#include <unistd.h>

namespace {

struct Record {
    int index = 0;
    int delay_ms = 0;
    std::thread::id ran_on;
    int runs = 0;
    int64_t result = 0;
};

void Work(Record* r) {
    if (r->delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(r->delay_ms));
    r->ran_on = std::this_thread::get_id();
    ++r->runs;
    for (int i = 1; i <= 1000; ++i) r->result += i * (r->index + 1);
}

std::vector<Record> Records(int n) {
    std::vector<Record> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)].index = i;
    return v;
}

TEST(KvRunInParallel, LastRecordOnTheCallerOthersOnWorkerThreads) {
    for (int n : {1, 4, 9}) {
        auto recs = Records(n);
        KvRunInParallel(&Work, n, recs.data());
        const auto me = std::this_thread::get_id();
        std::set<std::thread::id> others;
        for (int i = 0; i < n; ++i) {
            const Record& r = recs[static_cast<size_t>(i)];
            EXPECT_EQ(r.runs, 1);
            EXPECT_EQ(r.result, 500500LL * (i + 1));
            if (i == n - 1)
                EXPECT_EQ(r.ran_on, me);
            else
                others.insert(r.ran_on);
        }
        EXPECT_EQ(others.size(), static_cast<size_t>(n - 1));
        EXPECT_EQ(others.count(me), 0u);
    }
}

TEST(KvRunInParallel, ReturnsOnlyWhenEveryRecordIsDone) {
    struct Case {
        int caller_delay, others_delay;
    };
    for (Case c : {Case{60, 0}, Case{0, 60}}) {
        auto recs = Records(5);
        for (auto& r : recs) r.delay_ms = c.others_delay;
        recs.back().delay_ms = c.caller_delay;
        KvRunInParallel(&Work, 5, recs.data());
        for (auto& r : recs) EXPECT_EQ(r.runs, 1);
    }
}

TEST(KvRunInParallel, NothingToRunTouchesNothing) {
    KvRunInParallel<Record>(&Work, 0, nullptr);
    auto recs = Records(2);
    KvRunInParallel(&Work, -3, recs.data());
    EXPECT_EQ(recs[0].runs + recs[1].runs, 0);
}

TEST(KvRunInParallel, ManyRecordsUseAtMost256ThreadsAndRunEachOnce) {
    auto recs = Records(600);
    KvRunInParallel(&Work, 600, recs.data());
    std::set<std::thread::id> threads;
    for (auto& r : recs) {
        EXPECT_EQ(r.runs, 1);
        threads.insert(r.ran_on);
    }
    EXPECT_LE(threads.size(), 256u);
    EXPECT_GT(threads.size(), 1u);
}

TEST(KvRunInParallel, LanesThatGetNoWorkerRunOnTheCaller) {
    // Idle workers are there from the warm-up: a failed start must still
    // put the lane on the caller, not on one of them.
    auto warm = Records(4);
    KvRunInParallel(&Work, 4, warm.data());
    struct Case {
        int fail, on_caller;
    };
    for (Case c : {Case{0, 1}, Case{2, 3}, Case{3, 4}, Case{9, 4}}) {
        auto recs = Records(4);
        KvFailNextThreadStarts = c.fail;
        KvRunInParallel(&Work, 4, recs.data());
        int on_caller = 0;
        for (auto& r : recs) {
            EXPECT_EQ(r.runs, 1);
            EXPECT_EQ(r.result, 500500LL * (r.index + 1));
            on_caller += r.ran_on == std::this_thread::get_id();
        }
        EXPECT_EQ(on_caller, c.on_caller) << "fail " << c.fail;
        KvFailNextThreadStarts = 0;
    }
}

TEST(KvRunInParallel, CallsInARowReuseTheWorkers) {
    auto recs = Records(8);
    KvRunInParallel(&Work, 8, recs.data());
    const int64_t started = KvWorkerThreadsStarted();
    std::set<std::thread::id> threads;
    for (int call = 0; call < 200; ++call) {
        recs = Records(8);
        KvRunInParallel(&Work, 8, recs.data());
        for (auto& r : recs) {
            ASSERT_EQ(r.runs, 1);
            threads.insert(r.ran_on);
        }
    }
    EXPECT_EQ(KvWorkerThreadsStarted(), started);
}

// Each record of one level runs a call of the next level from inside its lane:
// every worker of the pool may be busy in an enclosing lane at once.
struct Nested {
    int depth = 0;
    std::atomic<int>* leaves = nullptr;
};

void NestedWork(Nested* r) {
    if (r->depth == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++*r->leaves;
        return;
    }
    std::vector<Nested> inner(4, Nested{r->depth - 1, r->leaves});
    KvRunInParallel(&NestedWork, 4, inner.data());
}

TEST(KvRunInParallel, NestedCallsFromLanesAllFinish) {
    for (int depth : {1, 2, 3}) {
        std::atomic<int> leaves{0};
        std::vector<Nested> top(4, Nested{depth, &leaves});
        KvRunInParallel(&NestedWork, 4, top.data());
        int expected = 4;
        for (int d = 0; d < depth; ++d) expected *= 4;
        EXPECT_EQ(leaves.load(), expected) << "depth " << depth;
    }
}

// A worker keeps its thread between calls, but a lane's random numbers must
// start from the seed as they would on a new thread.
struct Draw {
    int values[3] = {0, 0, 0};
};

void DrawWork(Draw* d) {
    for (int& v : d->values) v = KvRand();
}

TEST(KvRunInParallel, ALaneOnAReusedWorkerDrawsTheSameNumbers) {
    KvRandom fresh(1);
    int expected[3];
    for (int& v : expected) v = fresh.Next();
    for (int call = 0; call < 3; ++call) {
        std::vector<Draw> draws(6);
        KvRunInParallel(&DrawWork, 6, draws.data());
        for (size_t i = 0; i + 1 < draws.size(); ++i)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(draws[i].values[k], expected[k]) << "call " << call << " lane " << i;
    }
}

TEST(KvRunInParallel, AThrowingWorkerReachesTheCallerAfterTheJoin) {
    struct Job {
        int index;
        std::atomic<int>* done;
    };
    std::atomic<int> done{0};
    std::vector<Job> jobs;
    for (int i = 0; i < 6; ++i) jobs.push_back({i, &done});
    auto work = [](Job* j) {
        if (j->index == 2) throw std::runtime_error("worker failed");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++*j->done;
    };
    // Twice: the workers whose call threw are back in the pool and serve
    // the next call in the same way.
    for (int round = 1; round <= 2; ++round) {
        EXPECT_THROW(KvRunInParallel<Job>(+work, 6, jobs.data()), std::runtime_error);
        EXPECT_EQ(done.load(), 5 * round);
    }
    const int64_t started = KvWorkerThreadsStarted();
    EXPECT_THROW(KvRunInParallel<Job>(+work, 6, jobs.data()), std::runtime_error);
    EXPECT_EQ(KvWorkerThreadsStarted(), started);
}

// A forked child has none of the parent's idle workers: its calls must start
// their own instead of handing lanes to threads that are not there.
TEST(KvRunInParallel, AForkedChildRunsItsOwnCalls) {
    auto warm = Records(6);
    KvRunInParallel(&Work, 6, warm.data());
    auto r = kvtest::RunInChild([] {
        alarm(30);  // a lane lost to a missing worker would hang the child
        auto recs = Records(6);
        KvRunInParallel(&Work, 6, recs.data());
        for (auto& rec : recs)
            if (rec.runs != 1 || rec.result != 500500LL * (rec.index + 1)) std::_Exit(3);
        std::_Exit(0);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
}

// One worker hits the fatal exit while seven others keep allocating and
// printing: the process must end with the code and its lines, every time.
struct ExitJob {
    int index;
};

void ExitWork(ExitJob* j) {
    if (j->index == 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        KvExitWithErrorCode(35006, "worker");
    }
    for (int round = 0;; ++round) {
        KvArray<double, 4> a;
        for (int i = 0; i < 100; ++i) a.Append(i);
        if (round % 50 == 0) KvPrintf::PrintTo(nullptr, "w%d\n", j->index);
    }
}

TEST(KvRunInParallel, FatalExitFromOneWorkerEndsTheRunCleanly) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto r = kvtest::RunInChild([] {
            KvThrowOnFatalError = 0;
            ExitJob jobs[8];
            for (int i = 0; i < 8; ++i) jobs[i].index = i;
            KvRunInParallel(&ExitWork, 8, jobs);
        });
        ASSERT_TRUE(r.exited) << "attempt " << attempt;
        ASSERT_EQ(r.status, KvExitStatusOf(35006)) << "attempt " << attempt;
        // The result lines come together and last, whatever the others print.
        const std::string tail = "@@@Error Code 35006\n[35006: Internal error.(worker)]\n";
        ASSERT_GE(r.out.size(), tail.size());
        ASSERT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << "attempt " << attempt;
        ASSERT_EQ(r.out.find("@@@Error Code"), r.out.size() - tail.size());
    }
}

}  // namespace

namespace {

// Threads that count at once, more of them than there are shares, and
// threads made one after another that reuse the numbers of ended ones:
// every add must show in the sum.
TEST(LiveCount, SumsWhatEveryThreadCountedWhenTheyAreDone) {
    struct Case {
        const char* name;
        int threads;  // counting at the same time
        int rounds;   // of threads, one set after another
    };
    for (const Case c : {Case{"a few at once", 4, 1}, Case{"more than the shares at once", 100, 1},
                         Case{"ended threads replaced", 3, 40}}) {
        static KvLiveCount count;
        const int32_t before = count;
        int64_t expected = 0;
        for (int round = 0; round < c.rounds; ++round) {
            std::latch start(c.threads);
            std::vector<std::thread> workers;
            for (int t = 0; t < c.threads; ++t) {
                expected += 1000 - 3 * (t % 5);
                workers.emplace_back([&, t] {
                    start.arrive_and_wait();
                    for (int i = 0; i < 1000; ++i) count.fetch_add(1);
                    count.fetch_sub(3 * (t % 5));
                });
            }
            for (std::thread& w : workers) w.join();
        }
        EXPECT_EQ(count.load() - before, expected) << c.name;
        EXPECT_EQ(static_cast<int32_t>(count) - before, expected) << c.name;
    }
}

// A thread-local object made before the thread's first count is destroyed
// after the thread has given its share back: what it counts then must still
// be kept.
TEST(LiveCount, CountsFromThreadLocalDestructorsAreKept) {
    static KvLiveCount count;
    struct Holder {
        bool made = false;
        ~Holder() {
            if (made) count.fetch_sub(5);
        }
    };
    std::thread([] {
        thread_local Holder holder;
        holder.made = true;
        count.fetch_add(7);
    }).join();
    EXPECT_EQ(count.load(), 2);
    // The share the ended thread gave back is taken again and keeps its value.
    std::thread([] { count.fetch_add(1); }).join();
    EXPECT_EQ(count.load(), 3);
}

}  // namespace

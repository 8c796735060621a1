#pragma once
// The one way the system starts threads: run a function on each of n work
// records at once, the last record on the calling thread, and return when
// all are done. The other lanes run on pooled worker threads that outlive
// the call, since starting a thread per lane per call cost more kernel time
// than the work itself on short calls.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

// Most threads one call runs at once (the caller's own included); more
// records than that are dealt out to the threads in turn.
inline constexpr int64_t KV_MAX_PARALLEL_THREADS = 256;

// Number of upcoming lanes that are to get no worker thread, as if no thread
// could be started (tests only).
extern std::atomic<int> KvFailNextThreadStarts;

// Worker threads started so far in this process (tests and measurements).
int64_t KvWorkerThreadsStarted();

namespace kvdetail {

inline bool ThreadStartShouldFail() {
    int n = KvFailNextThreadStarts.load(std::memory_order_relaxed);
    while (n > 0)
        if (KvFailNextThreadStarts.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
    return false;
}

// The lanes of one call that run on workers. A worker that ends its lane
// waits here for the call's end before it is given back, so every lane of a
// call has a thread of its own, as when each lane started one.
class LaneGroup {
public:
    // Room for every lane is made here, so that an ending worker never has
    // to allocate.
    explicit LaneGroup(int64_t lanes) { ended_.reserve(static_cast<size_t>(lanes)); }
    void Add();
    void Done(void* worker);
    // Returns when every lane has ended, and gives the workers back.
    void Wait();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int64_t running_ = 0;
    std::vector<void*> ended_;
};

// Runs run(arg) on an idle worker, or on a new one when none is idle, and
// calls group->Done() after. False when no thread could be had; run is then
// not called.
bool RunOnWorker(void (*run)(void*), void* arg, LaneGroup* group);

// Runs the records of one lane (records lane, lane + lanes, ...) and keeps the
// first exception thrown, so that an embedding caller can catch a thrown
// fatal error after the join instead of the process terminating.
template <typename T>
void RunLane(void (*function)(T*), T* records, int64_t n, int64_t lane, int64_t lanes, std::exception_ptr* failure,
             std::mutex* failure_mutex) {
    try {
        for (int64_t i = lane; i < n; i += lanes) function(&records[i]);
    } catch (...) {
        std::lock_guard<std::mutex> lock(*failure_mutex);
        if (!*failure) *failure = std::current_exception();
    }
}

template <typename T>
struct LaneArgs {
    void (*function)(T*);
    T* records;
    int64_t n, lane, lanes;
    std::exception_ptr* failure;
    std::mutex* failure_mutex;
};

template <typename T>
void RunLaneArgs(void* p) {
    const LaneArgs<T>* a = static_cast<const LaneArgs<T>*>(p);
    RunLane<T>(a->function, a->records, a->n, a->lane, a->lanes, a->failure, a->failure_mutex);
}

}  // namespace kvdetail

template <typename T>
void KvRunInParallel(void (*function)(T*), int64_t n, T* records) {
    if (n < 1 || !function || !records) return;
    const int64_t lanes = n < KV_MAX_PARALLEL_THREADS ? n : KV_MAX_PARALLEL_THREADS;
    std::exception_ptr failure;
    std::mutex failure_mutex;
    // Sized once: workers hold pointers into it until the group is done.
    std::vector<kvdetail::LaneArgs<T>> args(static_cast<size_t>(lanes - 1));
    std::vector<int64_t> not_started;
    kvdetail::LaneGroup group(lanes);
    for (int64_t lane = 0; lane + 1 < lanes; ++lane) {
        kvdetail::LaneArgs<T>& a = args[static_cast<size_t>(lane)];
        a = {function, records, n, lane, lanes, &failure, &failure_mutex};
        // No worker to be had: the caller runs this lane itself.
        if (kvdetail::ThreadStartShouldFail() || !kvdetail::RunOnWorker(&kvdetail::RunLaneArgs<T>, &a, &group))
            not_started.push_back(lane);
    }
    kvdetail::RunLane<T>(function, records, n, lanes - 1, lanes, &failure, &failure_mutex);
    for (int64_t lane : not_started) kvdetail::RunLane<T>(function, records, n, lane, lanes, &failure, &failure_mutex);
    group.Wait();
    if (failure) std::rethrow_exception(failure);
}

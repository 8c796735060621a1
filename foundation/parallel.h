#pragma once
// The one way the system starts threads: run a function on each of n work
// records at once, the last record on the calling thread, and return when
// all are done.

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// Most threads one call runs at once (the caller's own included); more
// records than that are dealt out to the threads in turn.
inline constexpr int64_t KV_MAX_PARALLEL_THREADS = 256;

// Number of upcoming thread starts that are to fail (tests only).
extern std::atomic<int> KvFailNextThreadStarts;

namespace kvdetail {

inline bool ThreadStartShouldFail() {
    int n = KvFailNextThreadStarts.load(std::memory_order_relaxed);
    while (n > 0)
        if (KvFailNextThreadStarts.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
    return false;
}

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

}  // namespace kvdetail

template <typename T>
void KvRunInParallel(void (*function)(T*), int64_t n, T* records) {
    if (n < 1 || !function || !records) return;
    const int64_t lanes = n < KV_MAX_PARALLEL_THREADS ? n : KV_MAX_PARALLEL_THREADS;
    std::exception_ptr failure;
    std::mutex failure_mutex;
    std::vector<std::thread> started;
    std::vector<int64_t> not_started;
    started.reserve(static_cast<size_t>(lanes - 1));
    for (int64_t lane = 0; lane + 1 < lanes; ++lane) {
        try {
            if (kvdetail::ThreadStartShouldFail()) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            started.emplace_back(kvdetail::RunLane<T>, function, records, n, lane, lanes, &failure, &failure_mutex);
        } catch (const std::system_error&) {
            // No thread to be had: the caller runs this lane itself.
            not_started.push_back(lane);
        }
    }
    kvdetail::RunLane<T>(function, records, n, lanes - 1, lanes, &failure, &failure_mutex);
    for (int64_t lane : not_started) kvdetail::RunLane<T>(function, records, n, lane, lanes, &failure, &failure_mutex);
    for (std::thread& t : started) t.join();
    if (failure) std::rethrow_exception(failure);
}

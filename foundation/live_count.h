#pragma once
// A count of live records (table entries and the like) that edits on any
// thread change all the time and that is only read to report or check it.
// An add to a std::atomic is a locked instruction, which also waits for the
// edit's pending stores to reach the cache; here each thread adds to a share
// of its own with plain stores, and a read sums the shares. A read is exact
// when no thread is counting at the time.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kvdetail {

// The share a thread counts in. A thread's number goes back when the thread
// ends, so that pools that make threads again and again reuse numbers (the
// shares keep what was counted in them); threads past the last share count
// in a shared atomic.
class KvLiveCountThread {
public:
    static constexpr int kShares = 64;

    static int Number() {
        if (number_ < 0) [[unlikely]]
            number_ = Take();
        return number_;
    }

private:
    struct Pool {
        std::mutex mutex;
        std::vector<int> free;
        int next = 0;
    };
    static Pool& Numbers() {
        static Pool pool;
        return pool;
    }
    // Gives the number back at the thread's end; what the thread counts
    // after that (in the destructors of other thread-local objects) goes to
    // the shared atomic.
    struct Release {
        ~Release() {
            if (number_ >= 0 && number_ < kShares) {
                Pool& p = Numbers();
                std::lock_guard<std::mutex> lock(p.mutex);
                p.free.push_back(number_);
            }
            number_ = kShares;
        }
    };
    // Out of line, so that the count's add stays small enough to inline.
    [[gnu::noinline]] static int Take() {
        Pool& p = Numbers();
        int n = kShares;
        {
            std::lock_guard<std::mutex> lock(p.mutex);
            if (!p.free.empty()) {
                n = p.free.back();
                p.free.pop_back();
            } else if (p.next < kShares) {
                n = p.next++;
            }
        }
        if (n < kShares) {
            thread_local Release release;
            (void)release;
        }
        return n;
    }

    static inline thread_local int number_ = -1;
};

}  // namespace kvdetail

class KvLiveCount {
public:
    constexpr KvLiveCount() = default;
    KvLiveCount(const KvLiveCount&) = delete;
    KvLiveCount& operator=(const KvLiveCount&) = delete;

    // Inline: an edit counts several times and a call costs what the add saves.
    [[gnu::always_inline]] void Add(int64_t n) {
        const int t = kvdetail::KvLiveCountThread::Number();
        if (t < kShares) {
            std::atomic<int64_t>& v = share_[t].value;
            v.store(v.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
        } else {
            overflow_.fetch_add(n, std::memory_order_relaxed);
        }
    }
    // The names of std::atomic, so that the count stands in for one; nothing
    // is handed back.
    void fetch_add(int64_t n, std::memory_order = std::memory_order_relaxed) { Add(n); }
    void fetch_sub(int64_t n, std::memory_order = std::memory_order_relaxed) { Add(-n); }

    int32_t load() const {
        int64_t sum = overflow_.load(std::memory_order_relaxed);
        for (const Share& s : share_) sum += s.value.load(std::memory_order_relaxed);
        return static_cast<int32_t>(sum);
    }
    operator int32_t() const { return load(); }

private:
    static constexpr int kShares = kvdetail::KvLiveCountThread::kShares;
    // A cache line each, so that threads counting at once do not pass one
    // line between them.
    struct alignas(64) Share {
        std::atomic<int64_t> value{0};
    };
    Share share_[kShares];
    std::atomic<int64_t> overflow_{0};
};

#include "foundation/parallel.h"

#include <memory>
#include <new>
#include <pthread.h>
#include <system_error>
#include <thread>

#include "foundation/random.h"

std::atomic<int> KvFailNextThreadStarts{0};

namespace {

struct Worker {
    std::mutex mutex;
    std::condition_variable cv;
    void (*run)(void*) = nullptr;
    void* arg = nullptr;
    kvdetail::LaneGroup* group = nullptr;
    std::thread thread;
};

// Workers are never ended: at process exit idle ones sit blocked on their own
// condition, and one may be the thread calling exit, so joining could hang.
// The pool is never freed, so everything stays reachable for leak checks.
struct Pool {
    std::mutex mutex;
    std::vector<std::unique_ptr<Worker>> all;
    std::vector<Worker*> idle;
    std::atomic<int64_t> started{0};
};

Pool* g_pool = nullptr;

// A forked child has none of the parent's workers: held across the fork so
// that no list is half-changed, then the child forgets its idle ones (they
// stay in `all`, unused and reachable).
void LockBeforeFork() { g_pool->mutex.lock(); }
void UnlockInParent() { g_pool->mutex.unlock(); }
void ForgetInChild() {
    g_pool->idle.clear();
    g_pool->mutex.unlock();
}

Pool& ThePool() {
    static Pool* pool = [] {
        g_pool = new Pool;
        pthread_atfork(LockBeforeFork, UnlockInParent, ForgetInChild);
        return g_pool;
    }();
    return *pool;
}

void GiveBack(const std::vector<void*>& workers) {
    if (workers.empty()) return;
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    for (void* w : workers) pool.idle.push_back(static_cast<Worker*>(w));
}

void WorkerLoop(Worker* w) {
    for (;;) {
        void (*run)(void*);
        void* arg;
        kvdetail::LaneGroup* group;
        {
            std::unique_lock<std::mutex> lock(w->mutex);
            w->cv.wait(lock, [w] { return w->run != nullptr; });
            run = w->run;
            arg = w->arg;
            group = w->group;
        }
        // A lane's random numbers start from the seed, as on a new thread,
        // so that results do not depend on which worker ran it before.
        KvThreadRandom().Seed(1);
        run(arg);  // the lane keeps its own exceptions
        {
            std::lock_guard<std::mutex> lock(w->mutex);
            w->run = nullptr;
        }
        group->Done(w);  // the group may be gone after this
    }
}

void Hand(Worker* w, void (*run)(void*), void* arg, kvdetail::LaneGroup* group) {
    std::lock_guard<std::mutex> lock(w->mutex);
    w->run = run;
    w->arg = arg;
    w->group = group;
    w->cv.notify_one();
}

}  // namespace

int64_t KvWorkerThreadsStarted() { return ThePool().started.load(); }

namespace kvdetail {

void LaneGroup::Add() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++running_;
}

void LaneGroup::Done(void* worker) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (worker) ended_.push_back(worker);
    // Told under the lock: the waiter may free the group once it sees zero.
    if (--running_ == 0) cv_.notify_all();
}

void LaneGroup::Wait() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return running_ == 0; });
    }
    // Given back outside the group's lock: starting a lane takes the pool's
    // lock and then the group's, so the other order could deadlock. No lane
    // touches `ended_` once none is running.
    GiveBack(ended_);
    ended_.clear();
}

bool RunOnWorker(void (*run)(void*), void* arg, LaneGroup* group) {
    Pool& pool = ThePool();
    Worker* w = nullptr;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (!pool.idle.empty()) {
            w = pool.idle.back();
            pool.idle.pop_back();
        }
    }
    if (!w) {
        // None idle (all busy, perhaps in the lanes of an enclosing call):
        // start one rather than wait, so nested calls cannot deadlock.
        try {
            // Held while the thread starts: the lists are reserved first so
            // that nothing after the start, nor a later give-back, can throw.
            std::lock_guard<std::mutex> lock(pool.mutex);
            pool.all.reserve(pool.all.size() + 1);
            pool.idle.reserve(pool.all.size() + 1);
            auto fresh = std::make_unique<Worker>();
            // Handed its lane before it starts, so it never sits idle unused.
            fresh->run = run;
            fresh->arg = arg;
            fresh->group = group;
            group->Add();
            try {
                fresh->thread = std::thread(WorkerLoop, fresh.get());
            } catch (const std::system_error&) {
                group->Done(nullptr);
                return false;
            }
            pool.started.fetch_add(1);
            pool.all.push_back(std::move(fresh));
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    group->Add();
    Hand(w, run, arg, group);
    return true;
}

}  // namespace kvdetail

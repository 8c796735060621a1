// Free bubbles through the volume: every boundary bubble starts a front, and
// around each front bubble a fixed pattern of candidates is laid out in the
// field's frame; a candidate strictly inside the boundary with no bubble too
// close becomes a free bubble and a front bubble in turn.
//
// The fill runs in rounds so that the result does not depend on the thread
// count: in a round every task evaluates the candidates of its next front
// bubble against the tree as it stands (nothing writes meanwhile), then the
// calling thread commits the accepted candidates in task and candidate order,
// testing each again against those committed earlier in the round.
#include <atomic>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "bubble/placement_metric.h"
#include "bubble/store.h"
#include "field/tensor_field.h"
#include "foundation/error.h"
#include "foundation/interrupt.h"
#include "foundation/kd_tree.h"
#include "foundation/parallel.h"
#include "foundation/printf.h"
#include "foundation/random.h"
#include "shelltools/lattice/shell_lattice.h"

namespace {

// Twice the default thread count; fixed, so that the dealing of the front
// and hence the fill are the same for any thread count.
constexpr int kTaskCount = 16;

// The tree is rebuilt compact once it has grown by 1/kCompactShare.
constexpr int64_t kCompactShare = 4;

constexpr double kStep = 1.8;
// 1.6 squared as the double product gives it.
constexpr double kTooCloseSquared = 1.6 * 1.6;
constexpr double kTooCloseBox = 1.6;
// The search box needs only to hold the 1.6 ellipsoid (or box) of the test;
// a hair wider so that rounding cannot drop a bubble the test would count.
constexpr double kSearchReach = 1.6 * (1.0 + 1e-9);

// h = √(5/6), t = √3/6: three candidates above and three below a hexagon.
const double kH = std::sqrt(5.0 / 6.0);
const double kT = std::sqrt(3.0) / 6.0;
const double kHalfRoot3 = std::sqrt(3.0) / 2.0;
const KvVec3 kJerryBeanDirections[12] = {
    KvVec3(0.5, kH, kT),          KvVec3(-0.5, kH, kT),         KvVec3(0.0, kH, -2.0 * kT),
    KvVec3(0.5, -kH, -kT),        KvVec3(-0.5, -kH, -kT),       KvVec3(0.0, -kH, 2.0 * kT),
    KvVec3(1.0, 0.0, 0.0),        KvVec3(0.5, 0.0, -kHalfRoot3), KvVec3(-0.5, 0.0, -kHalfRoot3),
    KvVec3(-1.0, 0.0, 0.0),       KvVec3(0.5, 0.0, kHalfRoot3),  KvVec3(-0.5, 0.0, kHalfRoot3)};
const KvVec3 kTofuDirections[6] = {KvVec3(1, 0, 0),  KvVec3(-1, 0, 0), KvVec3(0, 1, 0),
                                   KvVec3(0, -1, 0), KvVec3(0, 0, 1),  KvVec3(0, 0, -1)};

// Whether a bubble d away from a candidate lies too close to it, in the
// candidate's metric; also where the metric cannot measure.
bool TooClose(const KvPlacementMetric& metric, const KvVec3& d, int type) {
    KvVec3 x;
    if (!metric.Local(x, d)) return true;
    if (type == KV_BUBBLE_TOFU) return KvPlacementBoxNorm(x) < kTooCloseBox;
    return x.SquareLength() < kTooCloseSquared;
}

// A front shuffled with the project's generator: one draw for a short
// front, four combined in unsigned arithmetic for a long one.
void Shuffle(KvArray<KvBubble*>& a) {
    const uint64_t m = static_cast<uint64_t>(a.GetN());
    for (uint64_t i = 0; i < m; ++i) {
        uint64_t r = static_cast<uint64_t>(KvRand());
        if (m > static_cast<uint64_t>(KV_RAND_MAX)) {
            for (int k = 0; k < 3; ++k) r = (r << 15) | static_cast<uint64_t>(KvRand());
        }
        std::swap(a[static_cast<int64_t>(i)], a[static_cast<int64_t>(r % m)]);
    }
}

}  // namespace

struct KvBubbleStore::BubbleInitialPosTask {
    struct Candidate {
        KvVec3 position;
        KvVec3 boxMin, boxMax;     // what the tree search asked
        KvPlacementMetric metric;  // the field's at the position
    };

    const KvBubbleStore* store = nullptr;
    KvArray<KvBubble*> front;  // grows at its end as bubbles are committed
    int64_t cursor = 0;        // the next front bubble
    int32_t index = 0;
    const KvTensorField* field = nullptr;
    const KvBubbleTree* tree = nullptr;
    int type = KV_BUBBLE_JERRYBEAN;
    int nDirection = 0;
    const KvVec3* direction = nullptr;

    int64_t Remaining() const { return front.GetN() - cursor; }
};

// What one front bubble's candidates gave against the tree: those with no
// bubble too close and inside, in direction order.
struct KvBubbleStore::BubbleInitialPosSlot {
    int n = 0;
    BubbleInitialPosTask::Candidate accepted[12];
};

void KvBubbleStore::RunBubbleInitialPosTask(const BubbleInitialPosTask& task, const KvBubble* centre,
                                            BubbleInitialPosSlot& out) const {
    out.n = 0;
    const KvVec3 c = centre->position;
    KvPlacementMetric here;
    here.isotropic = isotropic == 1 && task.type == KV_BUBBLE_JERRYBEAN;
    here.Query(*task.field, c, nullptr);
    const int n = task.nDirection < 12 ? task.nDirection : 12;
    for (int i = 0; i < n; ++i) {
        BubbleInitialPosTask::Candidate& cand = out.accepted[out.n];
        cand.position = c + here.Map(task.direction[i] * kStep);
        cand.metric.isotropic = here.isotropic;
        cand.metric.Query(*task.field, cand.position, nullptr);
        // Each candidate asks the tree only whether any bubble is too close:
        // a refused candidate (most are) is answered by its first near bubble.
        cand.metric.SearchBox(cand.boxMin, cand.boxMax, cand.position, kSearchReach);
        const bool taken = task.tree->AnyInBox(cand.boxMin, cand.boxMax, [&](const KvVec3& q, KvBubble* b) {
            return b != centre && TooClose(cand.metric, q - cand.position, task.type);
        });
        if (taken) continue;
        const KvSide side = shellLattice ? shellLattice->CheckInsideSolid(cand.position)
                                         : shell.IsInsideSolid(cand.position, nullptr, nullptr, 0);
        if (side == KVINSIDE) ++out.n;
    }
}

namespace {

// The rounds of one interior fill, shared by the threads. Several rounds
// make a batch: their front bubbles are all evaluated against the tree as
// the batch found it, which can only accept more than the tree of their
// own round would; the commit then tests each accepted candidate against
// the bubbles committed earlier in the batch as the tree would have (box,
// then metric) and against those of its own round as a round does, so a
// batch commits exactly what its rounds one by one would. A task's front
// bubbles of one batch must all exist when it starts, so a batch has no
// more rounds than the shortest remaining front.
class KvInteriorFill {
public:
    using Task = KvBubbleStore::BubbleInitialPosTask;
    using Slot = KvBubbleStore::BubbleInitialPosSlot;

    KvInteriorFill(KvBubbleStore& store, KvBubbleTree& tree, Task* tasks, int type, KvBubbleInterrupt* interrupt,
                   int lanes)
        : store_(store),
          tree_(tree),
          tasks_(tasks),
          type_(type),
          interrupt_(interrupt),
          lanes_(lanes),
          count_(store.GetNumBubble()) {
        // One thread gains nothing from batches and would pay their extra
        // candidates; several need batches long enough to hide the hand-off.
        batchRounds_ = lanes > 1 ? kBatchRounds : 1;
        if (!slots_.Alloc(int64_t(kTaskCount) * batchRounds_, 0)) {
            batchRounds_ = 1;
            if (!slots_.Alloc(kTaskCount, 0)) outOfMemory = stop = true;
        }
        progress_.Begin(0);
        KeepTreeCompact();
    }

    bool stop = false;
    bool interrupted = false;
    bool outOfMemory = false;

    // The calling thread: starts each batch, takes its share of the front
    // bubbles, waits for the others and commits.
    void Lead() {
        while (!stop && StartBatch()) {
            Work();
            WaitForBatch();
            Commit();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            over_.store(true, std::memory_order_release);
        }
        wake_.notify_all();
    }

    // A helper thread: takes front bubbles whenever a batch starts.
    void Help() {
        uint64_t seen = 0;
        for (;;) {
            uint64_t state = state_.load(std::memory_order_acquire);
            for (int spin = 0; Epoch(state) == seen && spin < kHelpSpins; ++spin) {
                if (over_.load(std::memory_order_acquire)) return;
                KvPause();
                state = state_.load(std::memory_order_acquire);
            }
            if (Epoch(state) == seen) {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] {
                    return over_.load(std::memory_order_relaxed) ||
                           Epoch(state_.load(std::memory_order_relaxed)) != seen;
                });
                if (over_.load(std::memory_order_relaxed)) return;
                state = state_.load(std::memory_order_acquire);
            }
            seen = Epoch(state);
            Work();
        }
    }

private:
    // Rounds per batch on several threads: long enough that the hand-off
    // costs little, short enough that the re-tests at commit stay cheap.
    static constexpr int kBatchRounds = 16;
    // Pauses a waiting thread spins through before it blocks: the calling
    // thread waits only for the last few front bubbles of a batch, a helper
    // for a whole commit, far longer than a wake-up costs.
    static constexpr int kLeadSpins = 4000;
    static constexpr int kHelpSpins = 256;

    KvBubbleStore& store_;
    KvBubbleTree& tree_;
    Task* tasks_;
    int type_;
    KvBubbleInterrupt* interrupt_;
    int lanes_;
    int64_t compactedAt_ = 0;  // tree size at the last rebuild
    int64_t count_;
    KvProgressCounter progress_;
    int batchRounds_ = 1;
    KvArray<Slot> slots_;  // task t's round j of a batch at t * batchRounds_ + j
    KvArray<KvVec3> committed_;  // this batch's, in commit order

    // The batch, written by the calling thread before it is published.
    int active_[kTaskCount] = {};  // the tasks with a front, in task order
    int nActive_ = 0;
    int rounds_ = 0;

    // Epoch (32 bits), item count and next item (16 bits each) of the
    // batch in one word, so that a thread late from the last batch can
    // neither take an item of the next one twice nor read a half-written
    // count.
    std::atomic<uint64_t> state_{0};
    std::atomic<int> done_{0};
    std::atomic<bool> over_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;

    static uint64_t Epoch(uint64_t s) { return s >> 32; }
    static int Items(uint64_t s) { return static_cast<int>((s >> 16) & 0xffff); }
    static int Next(uint64_t s) { return static_cast<int>(s & 0xffff); }

    static void KvPause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    bool StartBatch() {
        nActive_ = 0;
        int64_t rounds = batchRounds_;
        for (int t = 0; t < kTaskCount; ++t) {
            const int64_t left = tasks_[t].Remaining();
            if (left <= 0) continue;
            active_[nActive_++] = t;
            if (left < rounds) rounds = left;
        }
        // A task whose front ran out gets no bubble back: it commits only
        // what its own front bubbles accept.
        if (nActive_ == 0) return false;
        rounds_ = static_cast<int>(rounds);
        done_.store(0, std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const uint64_t epoch = Epoch(state_.load(std::memory_order_relaxed)) + 1;
            state_.store((epoch << 32) | (uint64_t(nActive_ * rounds_) << 16), std::memory_order_release);
        }
        wake_.notify_all();
        return true;
    }

    void Work() {
        uint64_t s = state_.load(std::memory_order_acquire);
        while (Next(s) < Items(s)) {
            if (!state_.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel, std::memory_order_acquire))
                continue;
            const int item = Next(s);
            const int t = active_[item % nActive_];
            const int j = item / nActive_;
            const Task& task = tasks_[t];
            store_.RunBubbleInitialPosTask(task, task.front[task.cursor + j], slots_[int64_t(t) * batchRounds_ + j]);
            if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == Items(s)) {
                std::lock_guard<std::mutex> lock(mutex_);
                finished_.notify_one();
            }
            s = state_.load(std::memory_order_acquire);
        }
    }

    void WaitForBatch() {
        const int items = nActive_ * rounds_;
        for (int spin = 0; spin < kLeadSpins; ++spin) {
            if (done_.load(std::memory_order_acquire) == items) return;
            KvPause();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [&] { return done_.load(std::memory_order_acquire) == items; });
    }

    void Commit() {
        committed_.Set(0, nullptr);
        for (int j = 0; j < rounds_ && !stop; ++j) {
            const int64_t roundStart = committed_.GetN();
            for (int a = 0; a < nActive_ && !stop; ++a) {
                Task& task = tasks_[active_[a]];
                const Slot& slot = slots_[int64_t(active_[a]) * batchRounds_ + j];
                for (int i = 0; i < slot.n; ++i)
                    if (CommitOne(task, slot.accepted[i], roundStart) && stop) break;
            }
        }
        for (int a = 0; a < nActive_; ++a) tasks_[active_[a]].cursor += rounds_;
        // Link the new bubbles into the tree now, so that the next batch's
        // searches only read it.
        tree_.LinkPendingOnThreads(lanes_);
        KeepTreeCompact();
    }

    // The searches of a batch cost little when the nodes near the front lie
    // close in memory: the tree is rebuilt in one block, each subtree in one
    // stretch, each time it has grown by a share of its size since the last
    // rebuild; the batches in between add into the block's spare room, which
    // grows by half when it runs short. The tree's shape changes no result:
    // a search only asks whether any bubble is near.
    void KeepTreeCompact() {
        const int64_t mostPerBatch = int64_t(kTaskCount) * 12 * batchRounds_;
        const int64_t n = tree_.GetN();
        const bool full = tree_.GetSpareNodes() < mostPerBatch;
        if (!full && n - compactedAt_ < compactedAt_ / kCompactShare + mostPerBatch) return;
        tree_.Compact(lanes_, full ? n + n / 2 + 4 * mostPerBatch : 0);
        compactedAt_ = n;
    }

    // Bubbles committed in earlier rounds of the batch are tested as the
    // tree search would have found them (none is the centre: centres exist
    // when the batch starts); those of the candidate's own round by the
    // metric alone, as a round's commit does.
    bool CommitOne(Task& task, const Task::Candidate& candidate, int64_t roundStart) {
        const KvVec3& p = candidate.position;
        const KvVec3& lo = candidate.boxMin;
        const KvVec3& hi = candidate.boxMax;
        const int64_t n = committed_.GetN();
        for (int64_t i = 0; i < roundStart; ++i) {
            const KvVec3& q = committed_[i];
            if (lo.x <= q.x && q.x < hi.x && lo.y <= q.y && q.y < hi.y && lo.z <= q.z && q.z < hi.z &&
                TooClose(candidate.metric, q - p, type_))
                return false;
        }
        for (int64_t i = roundStart; i < n; ++i)
            if (TooClose(candidate.metric, committed_[i] - p, type_)) return false;
        KvBubble* bubble = store_.CreateBubble(type_);
        if (!bubble) {
            outOfMemory = stop = true;
            return true;
        }
        bubble->SetPosition(p);
        progress_.Increment();
        ++count_;
        if (store_.nodeLimit < count_) stop = true;
        if (count_ % 10000 == 0 && interrupt_ && interrupt_->IsInterrupted() == 1) interrupted = stop = true;
        tree_.Add(p, bubble);
        task.front.Append(bubble);
        committed_.Append(p);
        return true;
    }
};

struct InteriorLane_ThreadInfo {
    KvBubbleStore* store = nullptr;
    KvInteriorFill* fill = nullptr;
    int lead = 0;
};

void RunInteriorLane(InteriorLane_ThreadInfo* info) {
    if (info->lead)
        info->fill->Lead();
    else
        info->fill->Help();
}

}  // namespace

KVRESULT KvBubbleStore::FixFaceBubble() {
    for (KvBubble* b = FindNextBubble(nullptr); b; b = FindNextBubble(b))
        if (b->GetKind() == KV_BUBBLE_FACE) b->SetFixed(true);
    return KVOK;
}

KVRESULT KvBubbleStore::GenerateInteriorBubble(const KvArray<KvBubble*>& front, KvTensorField* field,
                                               KvBubbleTree& tree, int type, int nDirection,
                                               const KvVec3* direction, int nThread, KvBubbleInterrupt* interrupt) {
    KvPrintf("Shuffling...\n");
    KvArray<KvBubble*> shuffled;
    for (KvBubble* b : front) shuffled.Append(b);
    Shuffle(shuffled);
    KvPrintf("done.\n");

    BubbleInitialPosTask tasks[kTaskCount];
    for (int t = 0; t < kTaskCount; ++t) {
        BubbleInitialPosTask& task = tasks[t];
        task.store = this;
        task.index = t;
        task.field = field;
        task.tree = &tree;
        task.type = type;
        task.nDirection = nDirection;
        task.direction = direction;
    }
    for (int64_t i = 0; i < shuffled.GetN(); ++i) tasks[i % kTaskCount].front.Append(shuffled[i]);

    KvPrintf("Generating interior bubbles...\n");
    // Searches during a round must find every bubble already placed.
    tree.MakeItemList(nullptr, nullptr, nullptr, KvVec3(1, 1, 1), KvVec3(0, 0, 0));
    const int lanes = nThread < 1 ? 1 : (nThread > kTaskCount ? kTaskCount : nThread);
    KvInteriorFill fill(*this, tree, tasks, type, interrupt, lanes);
    InteriorLane_ThreadInfo info[kTaskCount];
    for (int i = 0; i < lanes; ++i) info[i] = InteriorLane_ThreadInfo{this, &fill, i == lanes - 1 ? 1 : 0};
    // The last record runs on the calling thread: it leads and commits.
    KvRunInParallel(RunInteriorLane, lanes, info);

    if (fill.interrupted) KvExitWithErrorCode(KV_ERR_TERMINATED, "");
    if (fill.outOfMemory) {
        KvErrorPrintf("KvBubbleStore::GenerateInteriorBubble()\n");
        KvErrorPrintf("  Out of memory.\n");
        return KVERR;
    }
    if (fill.stop) {
        char detail[128];
        std::snprintf(detail, sizeof detail, "Exceeded %lld nodes.", static_cast<long long>(nodeLimit));
        KvExitWithErrorCode(KV_BUBBLE_ERR_TOO_MANY_NODES, detail);
    }
    return KVOK;
}

KVRESULT KvBubbleStore::AddInteriorBubble(KvTensorField* field, int type, int nThread,
                                          KvBubbleInterrupt* interrupt) {
    if ((type != KV_BUBBLE_JERRYBEAN && type != KV_BUBBLE_TOFU) || !field) return KVERR;
    KvArray<KvBubble*> front;
    KvArray<KvBubble*> all;
    for (KvBubble* b = FindNextBubble(nullptr); b; b = FindNextBubble(b)) {
        if (b->GetKind() != KV_BUBBLE_FREE) front.Append(b);
        all.Append(b);
    }
    // A strided permutation keeps the tree shallower than store order would.
    const int64_t n = all.GetN();
    for (int64_t i = 0, e = 0; i < n; ++i) {
        e = (e + 11) % n;
        std::swap(all[i], all[e]);
    }
    KvBubbleTree tree;
    tree.PreAllocateNode(n);
    for (KvBubble* b : all) tree.Add(b->position, b);
    if (type == KV_BUBBLE_JERRYBEAN)
        return GenerateInteriorBubble(front, field, tree, type, 12, kJerryBeanDirections, nThread, interrupt);
    return GenerateInteriorBubble(front, field, tree, type, 6, kTofuDirections, nThread, interrupt);
}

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
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cmath>
#include <cstdint>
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
// Refusing bubbles a front bubble's candidates try before the tree.
constexpr int kRefusers = 4;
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
    // The bubbles that refused this centre's earlier candidates: neighbouring
    // candidates are often refused by the same one, found here without a
    // walk down the tree. Asked the same way, they give the same answer.
    KvVec3 refuserAt[kRefusers];
    int nRefuser = 0;
    for (int i = 0; i < n; ++i) {
        BubbleInitialPosTask::Candidate& cand = out.accepted[out.n];
        cand.position = c + here.Map(task.direction[i] * kStep);
        cand.metric.isotropic = here.isotropic;
        cand.metric.Query(*task.field, cand.position, nullptr);
        // Each candidate asks the tree only whether any bubble is too close:
        // a refused candidate (most are) is answered by its first near bubble.
        cand.metric.SearchBox(cand.boxMin, cand.boxMax, cand.position, kSearchReach);
        const KvVec3& lo = cand.boxMin;
        const KvVec3& hi = cand.boxMax;
        const auto refuses = [&](const KvVec3& q) {
            return lo.x <= q.x && q.x < hi.x && lo.y <= q.y && q.y < hi.y && lo.z <= q.z && q.z < hi.z &&
                   TooClose(cand.metric, q - cand.position, task.type);
        };
        bool taken = false;
        for (int r = 0; r < nRefuser && !taken; ++r) taken = refuses(refuserAt[r]);
        if (!taken) {
            taken = task.tree->AnyInBox(lo, hi, [&](const KvVec3& q, KvBubble* b) {
                if (b == centre || !TooClose(cand.metric, q - cand.position, task.type)) return false;
                refuserAt[nRefuser < kRefusers ? nRefuser++ : i % kRefusers] = q;
                return true;
            });
        }
        if (taken) continue;
        const KvSide side = shellLattice ? shellLattice->CheckInsideSolid(cand.position)
                                         : shell.IsInsideSolid(cand.position, nullptr, nullptr, 0);
        if (side == KVINSIDE) ++out.n;
    }
}

namespace {

// The bubbles committed since a batch's tree, bucketed by cubic cell, so
// that a candidate's re-test reads only those near its search box rather
// than every one of them: the bubbles of a batch lie all over the part. The
// cell side is that of the first box asked; a box spanning many cells, a
// position no cell can hold or a full table leave the answer to the plain
// scan.
class KvRecentGrid {
public:
    // Forgets every entry; the entries added next are numbered from 0.
    void Clear() {
        for (int64_t i = 0; i < used_.GetN(); ++i) slots_[used_[i]].head = -1;
        used_.Set(0, nullptr);
        next_.Set(0, nullptr);
        usable_ = side_ > 0.0;
    }

    // Sizes the cells by the first box; false when it cannot.
    bool Size(const KvVec3& lo, const KvVec3& hi) {
        if (side_ > 0.0 || !usable_) return usable_;
        side_ = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
        if (!(side_ > 0.0) || !std::isfinite(side_) || next_.GetN() > 0 || !slots_.Alloc(kSlots, 0)) {
            side_ = 0.0;
            return usable_ = false;
        }
        for (int64_t k = 0; k < kSlots; ++k) slots_[k].head = -1;
        return true;
    }

    // The next entry, at q.
    void Add(const KvVec3& q) {
        const int64_t i = next_.GetN();
        if (!next_.Append(-1)) usable_ = false;
        int32_t c[3];
        if (!usable_ || !Cell(q, c) || 2 * used_.GetN() >= kSlots || i >= INT32_MAX) {
            usable_ = false;
            return;
        }
        Slot& slot = Find(c);
        if (slot.head < 0) {
            slot.key[0] = c[0], slot.key[1] = c[1], slot.key[2] = c[2];
            if (!used_.Append(&slot - slots_.GetArray())) {
                usable_ = false;
                return;
            }
        }
        next_[i] = slot.head;
        slot.head = static_cast<int32_t>(i);
    }

    // Calls test(i) for the entries i in [from, to) whose cells meet the box
    // [lo, hi] until one returns true, and says in `found` whether one did;
    // false (nothing called) when the grid cannot answer.
    template <typename Test>
    bool Visit(const KvVec3& lo, const KvVec3& hi, int64_t from, int64_t to, bool& found, const Test& test) const {
        found = false;
        int32_t a[3], b[3];
        if (!usable_ || !Cell(lo, a) || !Cell(hi, b)) return false;
        if ((int64_t(b[0]) - a[0] + 1) * (int64_t(b[1]) - a[1] + 1) * (int64_t(b[2]) - a[2] + 1) > kMostCells)
            return false;
        int32_t c[3];
        for (c[0] = a[0]; c[0] <= b[0]; ++c[0])
            for (c[1] = a[1]; c[1] <= b[1]; ++c[1])
                for (c[2] = a[2]; c[2] <= b[2]; ++c[2]) {
                    // Newest first: a chain runs down to its oldest entry.
                    for (int64_t i = Find(c).head; i >= from; i = next_[i])
                        if (i < to && test(i)) return found = true;
                }
        return true;
    }

private:
    // Small, so that the table stays in cache: every re-test looks up
    // several cells at random places in it.
    struct Slot {
        int32_t key[3] = {0, 0, 0};
        int32_t head = -1;
    };
    // Twice the cells two batches' bubbles usually take; more leave the
    // answers to the plain scan until the grid is next cleared.
    static constexpr int64_t kSlots = 1 << 13;
    static constexpr int64_t kMostCells = 27;

    double side_ = 0.0;
    bool usable_ = true;
    KvArray<Slot> slots_;
    KvArray<int64_t> used_;  // slots holding entries
    KvArray<int32_t> next_;  // entry i's older neighbour in its cell

    bool Cell(const KvVec3& q, int32_t c[3]) const {
        if (!(side_ > 0.0)) return false;
        for (int k = 0; k < 3; ++k) {
            const double x = std::floor(q[k] / side_);
            if (!(std::fabs(x) < 1e9)) return false;
            c[k] = static_cast<int32_t>(x);
        }
        return true;
    }

    Slot& Find(const int32_t c[3]) const {
        const uint64_t h = static_cast<uint64_t>(c[0]) * 0x9E3779B97F4A7C15ull ^
                           static_cast<uint64_t>(c[1]) * 0xC2B2AE3D27D4EB4Full ^
                           static_cast<uint64_t>(c[2]) * 0x165667B19E3779F9ull;
        for (int64_t k = static_cast<int64_t>((h >> 24) & (kSlots - 1));; k = (k + 1) & (kSlots - 1)) {
            Slot& slot = const_cast<Slot&>(slots_[k]);
            if (slot.head < 0 || (slot.key[0] == c[0] && slot.key[1] == c[1] && slot.key[2] == c[2])) return slot;
        }
    }
};

// The rounds of one interior fill, shared by the threads. Several rounds
// make a batch: their front bubbles are all evaluated against the tree as
// the batch found it, which can only accept more than the tree of their
// own round would; the commit then tests each accepted candidate against
// the bubbles committed since that tree (box, then metric, as the tree
// search would) and against those of its own round as a round does, so a
// batch commits exactly what its rounds one by one would. A task's front
// bubbles of one batch must all be in the tree when it starts, so a batch
// has no more rounds than the shortest remaining front.
//
// On several threads the calling thread commits a batch while the helpers
// evaluate the next one against the tree without it; the tree takes the
// new bubbles only between the two, when nobody searches.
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
        overlap_ = lanes > 1;
        batchRounds_ = lanes > 1 ? kBatchRounds : 1;
        if (!AllocBatches(batchRounds_)) {
            overlap_ = false;
            batchRounds_ = 1;
            if (!AllocBatches(1)) outOfMemory = stop = true;
        }
        progress_.Begin(0);
        KeepTreeCompact();
    }

    bool stop = false;
    bool interrupted = false;
    bool outOfMemory = false;

    // The calling thread: starts each batch, takes its share of the front
    // bubbles, waits for the others and commits, the last batch while the
    // next is being evaluated.
    void Lead() {
        Batch* ready = nullptr;  // evaluated, not yet committed
        for (;;) {
            Batch* next = &batches_[ready == &batches_[0] ? 1 : 0];
            const Start started = overlap_ && ready && !stop ? StartBatch(*next, ready) : kNone;
            if (ready) Commit(*ready);
            if (started == kStarted) Evaluate();
            LinkCommitted(started == kStarted ? next : nullptr);
            if (started != kStarted) {
                // The first batch, one thread, or a front that the commit
                // may have given more: the batch starts after the commit.
                if (stop || StartBatch(*next, nullptr) != kStarted) break;
                Evaluate();
            }
            ready = next;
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
                // Counted before the state is read again: a batch started
                // in between either is seen here or sees this sleeper.
                sleepers_.fetch_add(1, std::memory_order_seq_cst);
                wake_.wait(lock, [&] {
                    return over_.load(std::memory_order_relaxed) ||
                           Epoch(state_.load(std::memory_order_seq_cst)) != seen;
                });
                sleepers_.fetch_sub(1, std::memory_order_relaxed);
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
    // How far ahead the commit fetches the slots it will read.
    static constexpr int kSlotsAhead = 2;

    // One batch, written by the calling thread before it is published.
    struct Batch {
        int active[kTaskCount] = {};  // the tasks with a front, in task order
        int nActive = 0;
        int rounds = 0;
        // Commits linked into the tree when the batch started: those after
        // it are re-tested by box and metric.
        int64_t treeMark = 0;
        // Task t's round j at t * batchRounds_ + j: its centre (copied, as
        // the fronts grow while the batch is evaluated) and what it gave.
        KvArray<const KvBubble*> centres;
        KvArray<Slot> slots;
    };

    enum Start { kNone, kStarted, kAfterCommit };

    KvBubbleStore& store_;
    KvBubbleTree& tree_;
    Task* tasks_;
    int type_;
    KvBubbleInterrupt* interrupt_;
    int lanes_;
    int64_t compactedAt_ = 0;  // tree size at the last rebuild
    int64_t count_;
    int64_t committedCount_ = 0;  // this fill's
    KvProgressCounter progress_;
    bool overlap_ = false;
    int batchRounds_ = 1;
    Batch batches_[2];
    // Positions of commits from number recentBase_ on, in commit order; the
    // bubbles still to be added to the tree are the last of them.
    KvArray<KvVec3> recent_;
    KvArray<KvBubble*> unlinked_;
    KvRecentGrid grid_;  // recent_'s entries
    int64_t recentBase_ = 0;
    int64_t linkedCount_ = 0;  // commits in the tree

    // Epoch (32 bits), item count and next item (16 bits each) of the
    // batch in one word, so that a thread late from the last batch can
    // neither take an item of the next one twice nor read a half-written
    // count. An epoch's batch is batches_[epoch & 1].
    std::atomic<uint64_t> state_{0};
    std::atomic<int> done_{0};
    std::atomic<bool> over_{false};
    std::atomic<int> sleepers_{0};  // helpers waiting on wake_
    std::atomic<bool> leadAsleep_{false};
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

    bool AllocBatches(int rounds) {
        const int64_t n = int64_t(kTaskCount) * rounds;
        for (Batch& b : batches_)
            if (!b.slots.Alloc(n, 0) || !b.centres.Alloc(n, 0)) return false;
        return true;
    }

    // Starts the next batch from the fronts past those of `pending` (a
    // batch evaluated but not committed). A task whose front ran out gets
    // no bubble back: it commits only what its own front bubbles accept;
    // but one with a pending batch may, so then nothing starts before that
    // commit (kAfterCommit).
    Start StartBatch(Batch& batch, const Batch* pending) {
        batch.nActive = 0;
        int64_t rounds = batchRounds_;
        bool waiting = false;
        for (int t = 0; t < kTaskCount; ++t) {
            const int64_t left = tasks_[t].Remaining();
            if (left <= 0) {
                if (pending)
                    for (int a = 0; a < pending->nActive; ++a) waiting = waiting || pending->active[a] == t;
                continue;
            }
            batch.active[batch.nActive++] = t;
            if (left < rounds) rounds = left;
        }
        if (waiting) return kAfterCommit;
        if (batch.nActive == 0) return kNone;
        batch.rounds = static_cast<int>(rounds);
        batch.treeMark = linkedCount_;
        for (int a = 0; a < batch.nActive; ++a) {
            Task& task = tasks_[batch.active[a]];
            for (int j = 0; j < batch.rounds; ++j)
                batch.centres[int64_t(batch.active[a]) * batchRounds_ + j] = task.front[task.cursor + j];
            task.cursor += batch.rounds;
        }
        done_.store(0, std::memory_order_relaxed);
        uint64_t epoch = Epoch(state_.load(std::memory_order_relaxed)) + 1;
        if (&batches_[epoch & 1] != &batch) ++epoch;
        state_.store((epoch << 32) | (uint64_t(batch.nActive * batch.rounds) << 16), std::memory_order_seq_cst);
        // A wake-up costs a system call and, on a busy machine, often the
        // calling thread's processor: only for helpers that went to sleep.
        if (sleepers_.load(std::memory_order_seq_cst) > 0) {
            { std::lock_guard<std::mutex> lock(mutex_); }
            wake_.notify_all();
        }
        return kStarted;
    }

    // The calling thread's share of the batch just started, then the wait
    // for the rest.
    void Evaluate() {
        Work();
        const uint64_t s = state_.load(std::memory_order_relaxed);
        const int items = Items(s);
        for (int spin = 0; spin < kLeadSpins; ++spin) {
            if (done_.load(std::memory_order_acquire) == items) return;
            KvPause();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        leadAsleep_.store(true, std::memory_order_seq_cst);
        finished_.wait(lock, [&] { return done_.load(std::memory_order_seq_cst) == items; });
        leadAsleep_.store(false, std::memory_order_relaxed);
    }

    void Work() {
        uint64_t s = state_.load(std::memory_order_acquire);
        while (Next(s) < Items(s)) {
            if (!state_.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel, std::memory_order_acquire))
                continue;
            Batch& batch = batches_[Epoch(s) & 1];
            const int item = Next(s);
            const int t = batch.active[item % batch.nActive];
            const int64_t at = int64_t(t) * batchRounds_ + item / batch.nActive;
            store_.RunBubbleInitialPosTask(tasks_[t], batch.centres[at], batch.slots[at]);
            if (done_.fetch_add(1, std::memory_order_seq_cst) + 1 == Items(s) &&
                leadAsleep_.load(std::memory_order_seq_cst)) {
                { std::lock_guard<std::mutex> lock(mutex_); }
                finished_.notify_one();
            }
            s = state_.load(std::memory_order_acquire);
        }
    }

    // Commits in round, task and candidate order. The tree is not touched:
    // the helpers may be searching it.
    void Commit(const Batch& batch) {
        const int64_t from = batch.treeMark - recentBase_;
        for (int j = 0; j < batch.rounds && !stop; ++j) {
            const int64_t roundStart = recent_.GetN();
            for (int a = 0; a < batch.nActive && !stop; ++a) {
                // The slots were written on other processors: their lines
                // are fetched a few slots ahead.
                const int k = j * batch.nActive + a + kSlotsAhead;
                if (k < batch.rounds * batch.nActive) {
                    const char* ahead = reinterpret_cast<const char*>(
                        &batch.slots[int64_t(batch.active[k % batch.nActive]) * batchRounds_ + k / batch.nActive]);
                    __builtin_prefetch(ahead);
                    __builtin_prefetch(ahead + 64);
                }
                Task& task = tasks_[batch.active[a]];
                const Slot& slot = batch.slots[int64_t(batch.active[a]) * batchRounds_ + j];
                for (int i = 0; i < slot.n; ++i)
                    if (CommitOne(task, slot.accepted[i], from, roundStart) && stop) break;
            }
        }
        progress_.Show(committedCount_);
    }

    // Adds the committed bubbles to the tree, so that the next batch's
    // searches only read it; keeps the positions the batch `next` (started
    // before them) must still re-test.
    void LinkCommitted(const Batch* next) {
        for (int64_t i = 0; i < unlinked_.GetN(); ++i)
            tree_.Add(recent_[recent_.GetN() - unlinked_.GetN() + i], unlinked_[i]);
        unlinked_.Set(0, nullptr);
        tree_.LinkPendingOnThreads(lanes_);
        linkedCount_ = recentBase_ + recent_.GetN();
        const int64_t keepFrom = next ? next->treeMark : linkedCount_;
        const int64_t drop = keepFrom - recentBase_;
        if (drop > 0) {
            const int64_t n = recent_.GetN() - drop;
            for (int64_t i = 0; i < n; ++i) recent_[i] = recent_[drop + i];
            recent_.Alloc(n, 1);
            recentBase_ = keepFrom;
            grid_.Clear();
            for (int64_t i = 0; i < n; ++i) grid_.Add(recent_[i]);
        }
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

    // Bubbles committed since the candidate's tree and before its round
    // are tested as the tree search would have found them (none is the
    // centre: centres are in the tree when the batch starts); those of the
    // candidate's own round by the metric alone, as a round's commit does.
    bool CommitOne(Task& task, const Task::Candidate& candidate, int64_t from, int64_t roundStart) {
        const KvVec3& p = candidate.position;
        const KvVec3& lo = candidate.boxMin;
        const KvVec3& hi = candidate.boxMax;
        const int64_t n = recent_.GetN();
        const auto near = [&](int64_t i) {
            const KvVec3& q = recent_[i];
            return lo.x <= q.x && q.x < hi.x && lo.y <= q.y && q.y < hi.y && lo.z <= q.z && q.z < hi.z &&
                   TooClose(candidate.metric, q - p, type_);
        };
        bool found = false;
        const bool sized = grid_.Size(lo, hi);  // by the fill's first candidate, before any entry
        if (from < roundStart && (!sized || !grid_.Visit(lo, hi, from, roundStart, found, near))) {
            for (int64_t i = from; i < roundStart && !found; ++i) found = near(i);
        }
        if (found) return false;
        for (int64_t i = roundStart; i < n; ++i)
            if (TooClose(candidate.metric, recent_[i] - p, type_)) return false;
        KvBubble* bubble = store_.CreateBubble(type_);
        if (!bubble || !recent_.Append(p) || !unlinked_.Append(bubble)) {
            if (bubble && recent_.GetN() > n) recent_.Alloc(n, 1);
            if (bubble) store_.DeleteBubble(bubble);
            outOfMemory = stop = true;
            return true;
        }
        bubble->SetPosition(p);
        grid_.Add(p);
        ++committedCount_;
        ++count_;
        if (store_.nodeLimit < count_) stop = true;
        if (count_ % 10000 == 0 && interrupt_ && interrupt_->IsInterrupted() == 1) interrupted = stop = true;
        task.front.Append(bubble);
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

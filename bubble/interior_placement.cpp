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
    KvArray<Candidate> accepted;  // this round's, in direction order

    bool HasWork() const { return cursor < front.GetN(); }
};

void KvBubbleStore::RunBubbleInitialPosTask(BubbleInitialPosTask& task) const {
    task.accepted.Set(0, nullptr);
    if (!task.HasWork()) return;
    const KvBubble* centre = task.front[task.cursor++];
    const KvVec3 c = centre->position;
    KvPlacementMetric here;
    here.isotropic = isotropic == 1 && task.type == KV_BUBBLE_JERRYBEAN;
    here.Query(*task.field, c, nullptr);
    BubbleInitialPosTask::Candidate candidate[12];
    const int n = task.nDirection < 12 ? task.nDirection : 12;
    for (int i = 0; i < n; ++i) {
        candidate[i].position = c + here.Map(task.direction[i] * kStep);
        candidate[i].metric.isotropic = here.isotropic;
        candidate[i].metric.Query(*task.field, candidate[i].position, nullptr);
    }
    for (int i = 0; i < n; ++i) {
        // Each candidate asks the tree only whether any bubble is too close:
        // a refused candidate (most are) is answered by its first near bubble.
        const BubbleInitialPosTask::Candidate& cand = candidate[i];
        KvVec3 lo, hi;
        cand.metric.SearchBox(lo, hi, cand.position, kSearchReach);
        const bool taken = task.tree->AnyInBox(lo, hi, [&](const KvVec3& q, KvBubble* b) {
            return b != centre && TooClose(cand.metric, q - cand.position, task.type);
        });
        if (taken) continue;
        const KvSide side = shellLattice ? shellLattice->CheckInsideSolid(candidate[i].position)
                                         : shell.IsInsideSolid(candidate[i].position, nullptr, nullptr, 0);
        if (side == KVINSIDE) task.accepted.Append(candidate[i]);
    }
}

namespace {

// The rounds of one interior fill, shared by the threads.
class KvInteriorFill {
public:
    KvInteriorFill(KvBubbleStore& store, KvBubbleTree& tree, KvBubbleStore::BubbleInitialPosTask* tasks, int type,
                   KvBubbleInterrupt* interrupt, int lanes)
        : store_(store),
          tree_(tree),
          tasks_(tasks),
          type_(type),
          interrupt_(interrupt),
          lanes_(lanes),
          count_(store.GetNumBubble()) {
        progress_.Begin(0);
        KeepTreeCompact();
    }

    bool stop = false;
    bool interrupted = false;
    bool outOfMemory = false;

    // The calling thread: starts each round, takes its share of the tasks,
    // waits for the others and commits.
    void Lead() {
        while (!stop && AnyWork()) {
            done_.store(0, std::memory_order_relaxed);
            next_.store(0, std::memory_order_release);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++round_;
            }
            wake_.notify_all();
            Work();
            {
                std::unique_lock<std::mutex> lock(mutex_);
                finished_.wait(lock, [&] { return done_.load(std::memory_order_acquire) == kTaskCount; });
            }
            Commit();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            over_ = true;
        }
        wake_.notify_all();
    }

    // A helper thread: takes tasks whenever a round starts.
    void Help() {
        int64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return over_ || round_ != seen; });
                if (over_) return;
                seen = round_;
            }
            Work();
        }
    }

private:
    KvBubbleStore& store_;
    KvBubbleTree& tree_;
    KvBubbleStore::BubbleInitialPosTask* tasks_;
    int type_;
    KvBubbleInterrupt* interrupt_;
    int lanes_;
    int64_t compactedAt_ = 0;  // tree size at the last rebuild
    int64_t count_;
    KvProgressCounter progress_;
    KvArray<KvVec3> placedThisRound_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    int64_t round_ = 0;  // under mutex_
    bool over_ = false;  // under mutex_
    std::atomic<int> next_{kTaskCount};
    std::atomic<int> done_{0};

    bool AnyWork() const {
        for (int t = 0; t < kTaskCount; ++t)
            if (tasks_[t].HasWork()) return true;
        return false;
    }

    void Work() {
        for (int t = next_.fetch_add(1, std::memory_order_acq_rel); t < kTaskCount;
             t = next_.fetch_add(1, std::memory_order_acq_rel)) {
            store_.RunBubbleInitialPosTask(tasks_[t]);
            if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == kTaskCount) {
                std::lock_guard<std::mutex> lock(mutex_);
                finished_.notify_one();
            }
        }
    }

    void Commit() {
        placedThisRound_.Set(0, nullptr);
        for (int t = 0; t < kTaskCount && !stop; ++t) {
            for (const auto& candidate : tasks_[t].accepted) {
                if (CommitOne(tasks_[t], candidate) && stop) break;
            }
        }
        // Link the new bubbles into the tree now, so that the next round's
        // searches only read it.
        tree_.MakeItemList(nullptr, nullptr, nullptr, KvVec3(1, 1, 1), KvVec3(0, 0, 0));
        KeepTreeCompact();
    }

    // The searches of a round cost little when the nodes near the front lie
    // close in memory: the tree is rebuilt in one block, each subtree in one
    // stretch, each time it has grown by a share of its size since the last
    // rebuild; the rounds in between add into the block's spare room, which
    // grows by half when it runs short. The tree's shape changes no result:
    // a search only asks whether any bubble is near.
    void KeepTreeCompact() {
        constexpr int64_t kMostPerRound = int64_t(kTaskCount) * 12;
        const int64_t n = tree_.GetN();
        const bool full = tree_.GetSpareNodes() < kMostPerRound;
        if (!full && n - compactedAt_ < compactedAt_ / kCompactShare + kMostPerRound) return;
        tree_.Compact(lanes_, full ? n + n / 2 + 4 * kMostPerRound : 0);
        compactedAt_ = n;
    }

    bool CommitOne(KvBubbleStore::BubbleInitialPosTask& task,
                   const KvBubbleStore::BubbleInitialPosTask::Candidate& candidate) {
        for (const KvVec3& q : placedThisRound_)
            if (TooClose(candidate.metric, q - candidate.position, type_)) return false;
        KvBubble* bubble = store_.CreateBubble(type_);
        if (!bubble) {
            outOfMemory = stop = true;
            return true;
        }
        bubble->SetPosition(candidate.position);
        progress_.Increment();
        ++count_;
        if (store_.nodeLimit < count_) stop = true;
        if (count_ % 10000 == 0 && interrupt_ && interrupt_->IsInterrupted() == 1) interrupted = stop = true;
        tree_.Add(candidate.position, bubble);
        task.front.Append(bubble);
        placedThisRound_.Append(candidate.position);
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

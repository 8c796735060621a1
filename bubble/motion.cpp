// One time step of the bubbles through the volume and over the boundary,
// the sweep that removes free bubbles that have left the volume, and the
// reset of the velocities.
#include <algorithm>
#include <mutex>
#include <vector>

#include "bubble/bubble_cursor.h"
#include "bubble/store.h"
#include "foundation/intersection.h"
#include "foundation/parallel.h"
#include "shelltools/lattice/shell_lattice.h"

namespace {

constexpr double kMass = 0.1;

// A request of 0 or less still gives one worker. The result also sizes the per-worker info arrays,
// so both must use the same clamped count.
int ClampedThreads(int nThread) { return std::clamp(nThread, 1, static_cast<int>(KV_MAX_PARALLEL_THREADS)); }

// Deletion after the join goes by key, so that the lists left behind do
// not depend on which worker met which bubble.
template <typename Info, typename ListOf>
int64_t DeleteInKeyOrder(KvBubbleStore& store, const std::vector<Info>& info, ListOf listOf) {
    // All pointers are gathered before the first deletion. Duplicates are not removed, so a bubble
    // must be listed by one worker only.
    std::vector<KvBubble*> doomed;
    for (const Info& r : info)
        for (KvBubble* b : listOf(r)) doomed.push_back(b);
    std::sort(doomed.begin(), doomed.end(), [](const KvBubble* a, const KvBubble* b) { return a->key < b->key; });
    for (KvBubble* b : doomed) store.DeleteBubble(b);
    return static_cast<int64_t>(doomed.size());
}

void MoveStub(KvBubbleStore::Move_ThreadInfo* info) { info->store->MoveWorker(*info); }

void RunawayStub(KvBubbleStore::EliminateRunawayBubble_ThreadInfo* info) {
    info->store->EliminateRunawayBubbleWorker(*info);
}

}  // namespace

// A key at or beyond nextBubbleKey gets a per-thread scratch record, reset on each such call, so
// what is written there is not kept. Otherwise the array grows to cover every key; with 1000 keys
// and too little capacity it reserves 1125. Growing may move the array, so references taken
// earlier must not be used afterwards.
KvBubbleMotion& KvBubbleStore::GrowBubbleMotion(uint32_t key) {
    if (key >= nextBubbleKey) {
        thread_local KvBubbleMotion scratch;
        scratch = KvBubbleMotion();
        return scratch;
    }
    // A little room over the keys: population control adds a few each cycle.
    if (bubbleMotion.capacity() < nextBubbleKey) bubbleMotion.reserve(nextBubbleKey + nextBubbleKey / 8);
    bubbleMotion.resize(nextBubbleKey);
    return bubbleMotion[key];
}

KVRESULT KvBubble::MoveByForce(KvBubbleMotion& motion, double step, const KvShell& shell) {
    if (IsFixed()) return KVOK;
    motion.velocity += motion.force * step / kMass;
    position += motion.velocity * step;
    if (const KvBubbleEdge* edge = GetEdge()) {
        const KvVec3& a = edge->vertex0->payload.position;
        const KvVec3& c = edge->vertex1->payload.position;
        KvVec3 foot;
        // The foot lies on the endless line through the edge's ends. A foot past either end is
        // still stored as the position, and KVERR reports that the bubble has left its edge.
        KvGetNearestPointOnLine3(foot, a, c, position);
        position = foot;
        return KvCheckInBetween3(foot, a, c) ? KVOK : KVERR;
    }
    if (const KvBubbleFace* face = GetFace()) {
        position = face->ProjectPoint(shell, position);
        const KvSide side = face->CheckInside(shell, position);
        return side == KVINSIDE || side == KVBOUNDARY ? KVOK : KVERR;
    }
    return KVOK;
}

// Workers share the dealer but collect failures in their own info, so the bubbles that could not
// be carried on are deleted only after all workers have finished.
KVRESULT KvBubbleStore::Move(double step, int nThread) {
    const int n = ClampedThreads(nThread);
    UseBubbleMotion();
    kvbubble::KvBubbleBlockDealer dealer(*this);
    std::vector<Move_ThreadInfo> info(static_cast<size_t>(n));
    for (Move_ThreadInfo& r : info) {
        r.store = this;
        r.step = step;
        r.dealer = &dealer;
    }
    KvRunInParallel(MoveStub, n, info.data());
    DeleteInKeyOrder(*this, info, [](const Move_ThreadInfo& r) -> const KvArray<KvBubble*, 1>& { return r.failed; });
    return KVOK;
}

void KvBubbleStore::MoveWorker(Move_ThreadInfo& info) {
    const auto move = [&](KvBubble& bubble) {
        if (bubble.IsFixed()) return;
        KvBubble* b = &bubble;
        const KvVec3 before = b->position;
        // KVOK counts as true here. What remains are edge and face bubbles that ran off their edge
        // or face; a free bubble always succeeds, even outside the volume, and is left to
        // EliminateRunawayBubble.
        if (b->MoveByForce(MotionOf(*b), info.step, shell)) return;
        KVRESULT carried = KVERR;
        if (b->GetKind() == KV_BUBBLE_EDGE)
            carried = MoveEdgeBubbleAcrossBoundary(b, before);
        else if (b->GetKind() == KV_BUBBLE_FACE)
            carried = MoveFaceBubbleOverEdge(b, before);
        // Only noted, not deleted, because other workers are still walking the store's blocks.
        if (carried != KVOK) info.failed.Append(b);
    };
    while (info.dealer->VisitNextBlock(move)) {
    }
}

int64_t KvBubbleStore::EliminateRunawayBubble(int nThread) {
    KvPrintf("Eliminate Runaway Bubbles\n");
    KvProgressCounter progress;
    progress.Begin(GetNumBubble());
    const int n = ClampedThreads(nThread);
    // The pool's blocks, not the list under a lock: the list walk was the
    // sweep's one thread.
    kvbubble::KvBubbleBlockDealer dealer(*this);
    std::mutex progressMutex;
    std::vector<EliminateRunawayBubble_ThreadInfo> info(static_cast<size_t>(n));
    for (EliminateRunawayBubble_ThreadInfo& r : info) {
        r.store = this;
        r.shell = &shell;
        r.lattice = shellLattice;
        r.progress = &progress;
        r.progressMutex = &progressMutex;
        r.dealer = &dealer;
    }
    KvRunInParallel(RunawayStub, n, info.data());
    const int64_t deleted = DeleteInKeyOrder(
        *this, info, [](const EliminateRunawayBubble_ThreadInfo& r) -> const KvArray<KvBubble*, 1>& { return r.runaway; });
    progress.End();
    return deleted;
}

void KvBubbleStore::EliminateRunawayBubbleWorker(EliminateRunawayBubble_ThreadInfo& info) {
    KvThreadProgressCounter progress;
    progress.Begin(info.progress, info.progressMutex);
    const auto check = [&](KvBubble& bubble) {
        progress.Increment();
        // Only free, unfixed bubbles are tested; those on a vertex, edge or face belong on the
        // boundary and would fail the test below.
        if (bubble.GetKind() != KV_BUBBLE_FREE || bubble.IsFixed()) return;
        // On the boundary or undecided counts as gone: such a bubble
        // would put a node on or beyond the wall.
        const KvSide side = info.lattice ? info.lattice->CheckInsideSolid(bubble.position)
                                         : info.shell->IsInsideSolid(bubble.position, nullptr, nullptr, 0);
        if (side != KVINSIDE) info.runaway.Append(&bubble);
    };
    while (info.dealer->VisitNextBlock(check)) {
    }
}

// Only the velocity is zeroed; the force in the same motion record stays as it was.
KVRESULT KvBubbleStore::ClearVelocity() {
    UseBubbleMotion();
    kvbubble::VisitLiveBubbleOnThreads(*this, threadBubbleList.GetN(),
                                       [this](KvBubble& b) { MotionOf(b).velocity = KvVec3(); });
    return KVOK;
}

#pragma once
// Moving a list of nodes one by one, in list order, on several threads with
// the same result to the bit. A node's move reads the positions of the nodes
// it shares an element, face or edge with and writes its own position only.
// Each moving node gets a wave: one past the latest wave of an earlier moving
// node that shares an element, face or edge with it. The nodes of one wave
// then never see each other, and every node sees exactly the positions the
// one-by-one order shows it. Waves come from the node's own lists alone,
// with no corner read, so finding them costs little beside the moves.
//
// The threads take nodes in wave order from one counter, and a node waits
// only for the last earlier mover on each of its elements, faces and edges
// (not for a whole wave: a thread the system holds back then stalls only
// the nodes around its own). All of those come earlier in the order, so
// some running thread has already taken them: lanes that run one after
// another, because no worker thread could be had, still end.

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "foundation/huge_pages.h"
#include "foundation/parallel.h"
#include "hexmesh/hex_dominant_mesh.h"

class KvNodeWaves;

namespace kvwaves {

template <class Run>
struct WaveLane {
    Run* run = nullptr;
    int lane = 0;
};

// One past the largest handle in a list.
template <class List>
size_t ListReach(const List& list, size_t size) {
    for (auto h : list)
        if (!h.IsNull() && h.value >= size) size = static_cast<size_t>(h.value) + 1;
    return size;
}

// Which nodes of the list move and their records, the list cut into one
// stretch per lane; each lane also finds how far the handles in its moving
// nodes' lists reach, which sizes the tables of the walk after.
template <class Moves>
struct MovingScan {
    const KvHexDominantMesh* mesh = nullptr;
    const KvMeshNodeHandle* order = nullptr;
    int64_t n = 0;
    int lanes = 1;
    Moves* moves = nullptr;
    std::vector<uint8_t> moving;        // per node of `order`
    std::vector<const KvMeshNode*> rec;  // per node of `order`, null where it does not move
    // Per lane: the reach of elements, faces and edges.
    std::vector<std::array<size_t, 3>> reach;

    int64_t StretchBegin(int lane) const { return n * lane / lanes; }
};

template <class Run>
void FindMoving(WaveLane<Run>* l) {
    Run& r = *l->run;
    const int64_t end = r.StretchBegin(l->lane + 1);
    std::array<size_t, 3> reach = {0, 0, 0};
    for (int64_t i = r.StretchBegin(l->lane); i < end; ++i) {
        r.moving[i] = !r.order[i].IsNull() && (*r.moves)(r.order[i]) ? 1 : 0;
        if (!r.moving[i]) continue;
        const KvMeshNode* p = r.mesh->GetNode(r.order[i]);
        r.rec[i] = p;
        if (!p) continue;
        reach[0] = ListReach(p->elem3dList, reach[0]);
        reach[1] = ListReach(p->elem2dList, reach[1]);
        reach[2] = ListReach(p->edgeList, reach[2]);
    }
    r.reach[l->lane] = reach;
}

// One walk over planned waves.
template <class Visit>
struct VisitRun {
    const KvNodeWaves* plan = nullptr;
    Visit* visit = nullptr;
    // Per node of the list: 0 before it has moved, 2 while someone waits for
    // it, 1 once it has. Ints, so that waiting on one is a plain futex wait.
    std::unique_ptr<std::atomic<int>[]> moved;
    std::atomic<int64_t> next{0};
    std::atomic<bool> failed{false};
};

template <class Run>
void VisitInWaves(WaveLane<Run>* l);

// Per item slot (elements, faces or edges): the latest moving node that has
// the item in its list, -1 for none yet. The item's wave, one past that of
// every earlier mover on it, is one past the latest's: a node's wave is never
// below that of any item in its list. The table spans the store's slots and
// is read here and there: it is allocated once, at its size, on huge pages
// (fresh small pages, faulted in one by one, cost more than the walk).
template <class H>
struct ItemWaves {
    std::unique_ptr<int32_t[], KvHugePageBlockDelete> last;
    size_t size = 0;
    void Reach(size_t reach) { size = std::max(size, reach); }
    void Allocate() {
        last.reset(static_cast<int32_t*>(KvNewHugePageBlock(std::max<size_t>(size, 1) * sizeof(int32_t))));
        if (!last) throw std::bad_alloc();
        std::fill(last.get(), last.get() + size, -1);
    }
    // The node's wave so far, and the earlier movers it waits for, each once.
    template <class List>
    int32_t Latest(const List& list, int32_t w, int32_t self, const std::vector<int32_t>& wave,
                   std::vector<int32_t>& seen, std::vector<int32_t>& waitFor) const {
        for (H h : list) {
            if (h.IsNull()) continue;
            const int32_t j = last[h.value];
            if (j < 0) continue;
            w = std::max(w, wave[j] + 1);
            if (seen[j] == self) continue;
            seen[j] = self;
            waitFor.push_back(j);
        }
        return w;
    }
    template <class List>
    void Prefetch(const List& list) const {
        for (H h : list)
            if (!h.IsNull()) __builtin_prefetch(&last[h.value]);
    }
    template <class List>
    void Mark(const List& list, int32_t self) {
        for (H h : list)
            if (!h.IsNull()) last[h.value] = self;
    }
};

}  // namespace kvwaves

// The waves of one node list, worked out once for passes that repeat over
// the list while the mesh keeps its topology: they follow from the nodes'
// lists alone, and finding them reads tables as long as the mesh's item
// stores, which a short list would pay again on every pass.
class KvNodeWaves {
public:
    // The waves of the nodes of order[0, n) for which moves(node) holds, for
    // up to `lanes` threads. moves() must not depend on positions and may run
    // on any thread. The list must outlive the visits. False when the list
    // is too long.
    template <class Moves>
    bool Plan(const KvHexDominantMesh* mesh, int64_t n, const KvMeshNodeHandle* order, int lanes, Moves moves);

    // visit(node) for every moving node of the planned list, with the
    // positions visiting them one by one in order would give. visit() may
    // run on any thread, must read the positions of no nodes but those that
    // share an element, face or edge with its node, and write only its
    // node's position; the mesh must have the topology it had for Plan.
    template <class F>
    void Visit(F visit) const;

private:
    template <class Run>
    friend void kvwaves::VisitInWaves(kvwaves::WaveLane<Run>* l);

    const KvMeshNodeHandle* order_ = nullptr;
    int64_t n_ = 0;
    int lanes_ = 1;
    // The moving nodes by wave (their places in the list), and per node of
    // the list the places of the nodes it waits for.
    std::vector<int32_t> byWave_;
    std::vector<int64_t> waitStart_;
    std::vector<int32_t> waitFor_;
};

template <class Run>
void kvwaves::VisitInWaves(WaveLane<Run>* l) {
    Run& r = *l->run;
    const KvNodeWaves& p = *r.plan;
    const int64_t total = static_cast<int64_t>(p.byWave_.size());
    // A wake is a system call: only for a node someone sleeps on.
    const auto finish = [&r](int32_t i) {
        if (r.moved[i].exchange(1, std::memory_order_acq_rel) == 2) r.moved[i].notify_all();
    };
    for (;;) {
        const int64_t k = r.next.fetch_add(1, std::memory_order_relaxed);
        if (k >= total) return;
        const int32_t i = p.byWave_[k];
        for (int64_t j = p.waitStart_[i]; j < p.waitStart_[i + 1]; ++j) {
            std::atomic<int>& m = r.moved[p.waitFor_[j]];
            for (int v = m.load(std::memory_order_acquire); v != 1; v = m.load(std::memory_order_acquire)) {
                // Whoever waits for this node must not wait for ever.
                if (r.failed.load(std::memory_order_relaxed)) return finish(i);
                if (v == 0 && !m.compare_exchange_weak(v, 2, std::memory_order_acq_rel)) continue;
                m.wait(2, std::memory_order_acquire);
            }
        }
        if (r.failed.load(std::memory_order_relaxed)) return finish(i);
        try {
            (*r.visit)(p.order_[i]);
        } catch (...) {
            r.failed.store(true, std::memory_order_relaxed);
            finish(i);
            throw;
        }
        finish(i);
    }
}

// How many nodes ahead of the wave walk their lists are asked for.
constexpr int64_t kPlanAhead = 8;

template <class Moves>
bool KvNodeWaves::Plan(const KvHexDominantMesh* mesh, int64_t n, const KvMeshNodeHandle* order, int lanes,
                       Moves moves) {
    using Scan = kvwaves::MovingScan<Moves>;
    order_ = order;
    n_ = 0;
    byWave_.clear();
    waitStart_.clear();
    waitFor_.clear();
    if (n <= 0) return true;
    if (n >= INT32_MAX) return false;
    n_ = n;
    lanes_ = static_cast<int>(std::clamp<int64_t>(lanes, 1, std::min<int64_t>(n, KV_MAX_PARALLEL_THREADS)));
    Scan scan;
    scan.mesh = mesh;
    scan.order = order;
    scan.n = n;
    scan.lanes = lanes_;
    scan.moves = &moves;
    scan.moving.assign(static_cast<size_t>(n), 0);
    scan.rec.assign(static_cast<size_t>(n), nullptr);
    scan.reach.assign(static_cast<size_t>(lanes_), {0, 0, 0});
    std::vector<kvwaves::WaveLane<Scan>> lane(static_cast<size_t>(lanes_));
    for (int k = 0; k < lanes_; ++k) lane[k] = {&scan, k};
    KvRunInParallel(kvwaves::FindMoving<Scan>, lanes_, lane.data());

    kvwaves::ItemWaves<KvMeshElem3dHandle> elem3d;
    kvwaves::ItemWaves<KvMeshElem2dHandle> elem2d;
    kvwaves::ItemWaves<KvMeshEdgeHandle> edge;
    for (const auto& r : scan.reach) {
        elem3d.Reach(r[0]);
        elem2d.Reach(r[1]);
        edge.Reach(r[2]);
    }
    const std::vector<const KvMeshNode*>& rec = scan.rec;
    elem3d.Allocate();
    elem2d.Allocate();
    edge.Allocate();
    std::vector<int32_t> wave(static_cast<size_t>(n), -1), seen(static_cast<size_t>(n), -1);
    std::vector<int32_t> count;
    waitStart_.assign(static_cast<size_t>(n) + 1, 0);
    for (int64_t i = 0; i < n; ++i) {
        // The walk waits on each node's lists, then on the table entries
        // they name, all misses on a large mesh: asked for some nodes
        // ahead, in those steps, they come in while the nodes before go.
        if (i + 3 * kPlanAhead < n && rec[i + 3 * kPlanAhead]) __builtin_prefetch(rec[i + 3 * kPlanAhead]);
        if (i + 2 * kPlanAhead < n)
            if (const KvMeshNode* q = rec[i + 2 * kPlanAhead]) {
                __builtin_prefetch(q->elem3dList.GetArray());
                __builtin_prefetch(q->elem2dList.GetArray());
                __builtin_prefetch(q->edgeList.GetArray());
            }
        if (i + kPlanAhead < n)
            if (const KvMeshNode* q = rec[i + kPlanAhead]) {
                elem3d.Prefetch(q->elem3dList);
                elem2d.Prefetch(q->elem2dList);
                edge.Prefetch(q->edgeList);
            }
        const KvMeshNode* p = rec[i];
        const int32_t self = static_cast<int32_t>(i);
        waitStart_[i] = static_cast<int64_t>(waitFor_.size());
        if (!p) continue;
        int32_t w = elem3d.Latest(p->elem3dList, 0, self, wave, seen, waitFor_);
        w = elem2d.Latest(p->elem2dList, w, self, wave, seen, waitFor_);
        w = edge.Latest(p->edgeList, w, self, wave, seen, waitFor_);
        wave[i] = w;
        elem3d.Mark(p->elem3dList, self);
        elem2d.Mark(p->elem2dList, self);
        edge.Mark(p->edgeList, self);
        if (static_cast<int64_t>(count.size()) <= w) count.resize(static_cast<size_t>(w) + 1, 0);
        ++count[w];
    }
    waitStart_[n] = static_cast<int64_t>(waitFor_.size());
    std::vector<int32_t> fill(count.size(), 0);
    for (size_t w = 1; w < count.size(); ++w) fill[w] = fill[w - 1] + count[w - 1];
    byWave_.resize(count.empty() ? 0 : static_cast<size_t>(fill.back() + count.back()));
    for (int64_t i = 0; i < n; ++i)
        if (wave[i] >= 0) byWave_[fill[wave[i]]++] = static_cast<int32_t>(i);
    return true;
}

template <class F>
void KvNodeWaves::Visit(F visit) const {
    using Run = kvwaves::VisitRun<F>;
    if (n_ <= 0) return;
    Run r;
    r.plan = this;
    r.visit = &visit;
    r.moved.reset(new std::atomic<int>[static_cast<size_t>(n_)]());
    std::vector<kvwaves::WaveLane<Run>> lane(static_cast<size_t>(lanes_));
    for (int k = 0; k < lanes_; ++k) lane[k] = {&r, k};
    KvRunInParallel(kvwaves::VisitInWaves<Run>, lanes_, lane.data());
}

// visit(node) for every node of order[0, n) for which moves(node) holds, on
// up to `lanes` threads, with the positions visiting them one by one in
// order would give. moves() must not depend on positions and, like visit(),
// may run on any thread; visit() must read the positions of no nodes but
// those that share an element, face or edge with its node, and write only
// its node's position. False, with nothing visited, when the list is too
// long.
template <class Moves, class Visit>
bool KvVisitNodesInWaves(const KvHexDominantMesh* mesh, int64_t n, const KvMeshNodeHandle* order, int lanes,
                         Moves moves, Visit visit) {
    KvNodeWaves waves;
    if (!waves.Plan(mesh, n, order, lanes, moves)) return false;
    waves.Visit(visit);
    return true;
}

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
// The threads take nodes in wave order from one counter. A node runs once
// the last earlier mover on each of its elements, faces and edges has run
// (not once a whole wave has: a thread the system holds back then stalls
// only the nodes around its own), on whichever thread comes last to it:
// the one that took it, or the one that ran the last of those movers. No
// thread holds a node that cannot run yet, so none sleeps while another
// node could run, and lanes that run one after another, because no worker
// thread could be had, still end: the first one runs everything.
//
// Passes that repeat over the list run as one walk of the list repeated:
// a node's first move on an item of its lists waits for the item's latest
// mover of the pass before, and each node for its own move there.

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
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

// Which nodes of the list move, the list cut into one stretch per lane.
template <class Moves>
struct MovingScan {
    const KvMeshNodeHandle* order = nullptr;
    int64_t n = 0;
    int lanes = 1;
    Moves* moves = nullptr;
    std::vector<uint8_t> moving;  // per node of `order`

    int64_t StretchBegin(int lane) const { return n * lane / lanes; }
};

template <class Run>
void FindMoving(WaveLane<Run>* l) {
    Run& r = *l->run;
    const int64_t end = r.StretchBegin(l->lane + 1);
    for (int64_t i = r.StretchBegin(l->lane); i < end; ++i)
        r.moving[i] = !r.order[i].IsNull() && (*r.moves)(r.order[i]) ? 1 : 0;
}

// One walk over planned waves.
template <class Visit>
struct VisitRun {
    const KvNodeWaves* plan = nullptr;
    Visit* visit = nullptr;
    // Per pass and node of the list (pass * n + place): one for being taken
    // from the counter and one per earlier mover it waits for; the thread
    // that counts it down to zero runs it.
    std::unique_ptr<std::atomic<int32_t>[]> pending;
    std::atomic<int64_t> next{0};
    // Moving nodes not yet run.
    std::atomic<int64_t> left{0};
    std::atomic<bool> failed{false};
    // Nodes that may run, beyond the one a thread keeps for itself after a
    // move. Taken before the counter: the walk has reached them, and what
    // the counter gives next may well wait for them.
    std::mutex readyMutex;
    std::vector<int64_t> ready;
    std::atomic<int64_t> nReady{0};
    // Threads with nothing to run sleep on `news` until a node is put on
    // `ready`, the last node has run, or a move failed.
    std::atomic<int> news{0};
    std::atomic<int> sleepers{0};

    void Tell() {
        news.fetch_add(1);
        if (sleepers.load() > 0) news.notify_all();
    }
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
    template <class List>
    void Reach(const List& list) {
        for (H h : list)
            if (!h.IsNull() && h.value >= size) size = static_cast<size_t>(h.value) + 1;
    }
    void Allocate() {
        last.reset(static_cast<int32_t*>(KvNewHugePageBlock(std::max<size_t>(size, 1) * sizeof(int32_t))));
        if (!last) throw std::bad_alloc();
        std::fill(last.get(), last.get() + size, -1);
    }
    // The items a node is the first mover on, in list order, when passes
    // repeat: the pass before leaves them to their latest movers.
    std::vector<std::pair<int32_t, uint32_t>> first;
    // The node's wave so far, and the earlier movers it waits for, each once.
    template <class List>
    int32_t Latest(const List& list, int32_t w, int32_t self, const std::vector<int32_t>& wave,
                   std::vector<int32_t>& seen, std::vector<int32_t>& waitFor, bool repeats) {
        for (H h : list) {
            if (h.IsNull()) continue;
            const int32_t j = last[h.value];
            if (j < 0 && repeats) first.push_back({self, h.value});
            if (j < 0) continue;
            w = std::max(w, wave[j] + 1);
            if (seen[j] == self) continue;
            seen[j] = self;
            waitFor.push_back(j);
        }
        return w;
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
    // up to `lanes` threads, over `passes` walks of the list one after
    // another. moves() must not depend on positions and may run on any
    // thread. The list must outlive the visits. False when the list is too
    // long.
    template <class Moves>
    bool Plan(const KvHexDominantMesh* mesh, int64_t n, const KvMeshNodeHandle* order, int lanes, Moves moves,
              int passes = 1);

    // visit(node) for every moving node of the planned list, pass after
    // pass, with the positions visiting them one by one in order would
    // give: a pass does not wait for the whole pass before, only for the
    // nodes around. visit() may run on any thread, must read the positions
    // of no nodes but those that share an element, face or edge with its
    // node, and write only its node's position; the mesh must have the
    // topology it had for Plan. A visit that throws ends the walk, and the
    // exception comes out here.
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
    // Per node of the list, the later movers that wait for it.
    std::vector<int64_t> nextStart_;
    std::vector<int32_t> next_;
    // With passes that repeat: per node of the list, the nodes it waits for
    // in the pass before, and per node the nodes of the next pass that wait
    // for it.
    int passes_ = 1;
    std::vector<int64_t> crossStart_;
    std::vector<int32_t> cross_;
    std::vector<int64_t> crossNextStart_;
    std::vector<int32_t> crossNext_;
};

template <class Run>
void kvwaves::VisitInWaves(WaveLane<Run>* l) {
    Run& r = *l->run;
    const KvNodeWaves& p = *r.plan;
    const int64_t perPass = static_cast<int64_t>(p.byWave_.size());
    const int64_t total = perPass * p.passes_;
    int64_t mine = -1;
    for (;;) {
        if (r.failed.load(std::memory_order_relaxed)) return;
        int64_t i = mine;
        mine = -1;
        if (i < 0 && r.nReady.load(std::memory_order_relaxed) > 0) {
            std::lock_guard<std::mutex> lock(r.readyMutex);
            if (!r.ready.empty()) {
                i = r.ready.back();
                r.ready.pop_back();
                r.nReady.store(static_cast<int64_t>(r.ready.size()), std::memory_order_relaxed);
            }
        }
        if (i < 0) {
            const int64_t k = r.next.load(std::memory_order_relaxed) < total
                                  ? r.next.fetch_add(1, std::memory_order_relaxed)
                                  : total;
            if (k < total) {
                i = k / perPass * p.n_ + p.byWave_[k % perPass];
                // Not the last to come to it: a mover it waits for runs it.
                if (r.pending[i].fetch_sub(1, std::memory_order_acq_rel) != 1) continue;
            } else {
                // Nothing to take: wait for news unless everything has run.
                r.sleepers.fetch_add(1);
                const int seen = r.news.load();
                if (r.left.load() == 0 || r.failed.load()) {
                    r.sleepers.fetch_sub(1);
                    return;
                }
                if (r.nReady.load() == 0) r.news.wait(seen);
                r.sleepers.fetch_sub(1);
                continue;
            }
        }
        const int64_t pass = i / p.n_, at = i % p.n_;
        try {
            (*r.visit)(p.order_[at]);
        } catch (...) {
            r.failed.store(true);
            r.Tell();
            throw;
        }
        bool told = false;
        const auto free = [&](const std::vector<int64_t>& start, const std::vector<int32_t>& list, int64_t base) {
            for (int64_t j = start[at]; j < start[at + 1]; ++j) {
                const int64_t s = base + list[j];
                if (r.pending[s].fetch_sub(1, std::memory_order_acq_rel) != 1) continue;
                if (mine < 0) {
                    mine = s;
                    continue;
                }
                {
                    std::lock_guard<std::mutex> lock(r.readyMutex);
                    r.ready.push_back(s);
                    r.nReady.store(static_cast<int64_t>(r.ready.size()));
                }
                told = true;
            }
        };
        free(p.nextStart_, p.next_, pass * p.n_);
        if (pass + 1 < p.passes_) free(p.crossNextStart_, p.crossNext_, (pass + 1) * p.n_);
        if (r.left.fetch_sub(1) == 1 || told) r.Tell();
    }
}

template <class Moves>
bool KvNodeWaves::Plan(const KvHexDominantMesh* mesh, int64_t n, const KvMeshNodeHandle* order, int lanes,
                       Moves moves, int passes) {
    using Scan = kvwaves::MovingScan<Moves>;
    order_ = order;
    n_ = 0;
    byWave_.clear();
    waitStart_.clear();
    waitFor_.clear();
    nextStart_.clear();
    next_.clear();
    crossStart_.clear();
    cross_.clear();
    crossNextStart_.clear();
    crossNext_.clear();
    passes_ = std::max(passes, 1);
    if (n <= 0) return true;
    if (n >= INT32_MAX || n > INT64_MAX / passes_) return false;
    n_ = n;
    lanes_ = static_cast<int>(std::clamp<int64_t>(lanes, 1, std::min<int64_t>(n, KV_MAX_PARALLEL_THREADS)));
    Scan scan;
    scan.order = order;
    scan.n = n;
    scan.lanes = lanes_;
    scan.moves = &moves;
    scan.moving.assign(static_cast<size_t>(n), 0);
    std::vector<kvwaves::WaveLane<Scan>> lane(static_cast<size_t>(lanes_));
    for (int k = 0; k < lanes_; ++k) lane[k] = {&scan, k};
    KvRunInParallel(kvwaves::FindMoving<Scan>, lanes_, lane.data());

    kvwaves::ItemWaves<KvMeshElem3dHandle> elem3d;
    kvwaves::ItemWaves<KvMeshElem2dHandle> elem2d;
    kvwaves::ItemWaves<KvMeshEdgeHandle> edge;
    std::vector<const KvMeshNode*> rec(static_cast<size_t>(n), nullptr);
    for (int64_t i = 0; i < n; ++i) {
        if (scan.moving[i]) rec[i] = mesh->GetNode(order[i]);
        if (!rec[i]) continue;
        elem3d.Reach(rec[i]->elem3dList);
        elem2d.Reach(rec[i]->elem2dList);
        edge.Reach(rec[i]->edgeList);
    }
    elem3d.Allocate();
    elem2d.Allocate();
    edge.Allocate();
    std::vector<int32_t> wave(static_cast<size_t>(n), -1), seen(static_cast<size_t>(n), -1);
    std::vector<int32_t> count;
    waitStart_.assign(static_cast<size_t>(n) + 1, 0);
    for (int64_t i = 0; i < n; ++i) {
        const KvMeshNode* p = rec[i];
        const int32_t self = static_cast<int32_t>(i);
        waitStart_[i] = static_cast<int64_t>(waitFor_.size());
        if (!p) continue;
        const bool repeats = passes_ > 1;
        int32_t w = elem3d.Latest(p->elem3dList, 0, self, wave, seen, waitFor_, repeats);
        w = elem2d.Latest(p->elem2dList, w, self, wave, seen, waitFor_, repeats);
        w = edge.Latest(p->edgeList, w, self, wave, seen, waitFor_, repeats);
        wave[i] = w;
        elem3d.Mark(p->elem3dList, self);
        elem2d.Mark(p->elem2dList, self);
        edge.Mark(p->edgeList, self);
        if (static_cast<int64_t>(count.size()) <= w) count.resize(static_cast<size_t>(w) + 1, 0);
        ++count[w];
    }
    waitStart_[n] = static_cast<int64_t>(waitFor_.size());
    // Who waits for each node: the movers its run may free.
    const auto invert = [n](const std::vector<int64_t>& start, const std::vector<int32_t>& list,
                            std::vector<int64_t>& outStart, std::vector<int32_t>& out) {
        outStart.assign(static_cast<size_t>(n) + 1, 0);
        for (int32_t j : list) ++outStart[static_cast<size_t>(j) + 1];
        for (int64_t i = 0; i < n; ++i) outStart[i + 1] += outStart[i];
        out.resize(list.size());
        std::vector<int64_t> at(outStart.begin(), outStart.end() - 1);
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = start[i]; j < start[i + 1]; ++j) out[at[list[j]]++] = static_cast<int32_t>(i);
    };
    invert(waitStart_, waitFor_, nextStart_, next_);
    if (passes_ > 1) {
        // A node's first move on an item waits for the item's latest mover
        // of the pass before, each such node once.
        crossStart_.assign(static_cast<size_t>(n) + 1, 0);
        std::fill(seen.begin(), seen.end(), -1);
        size_t at3 = 0, at2 = 0, atEdge = 0;
        const auto take = [&](const auto& items, size_t& at, int32_t self) {
            for (; at < items.first.size() && items.first[at].first == self; ++at) {
                const int32_t j = items.last[items.first[at].second];
                if (seen[j] == self) continue;
                seen[j] = self;
                cross_.push_back(j);
            }
        };
        for (int64_t i = 0; i < n; ++i) {
            const int32_t self = static_cast<int32_t>(i);
            crossStart_[i] = static_cast<int64_t>(cross_.size());
            if (wave[i] < 0) continue;
            // Its own move of the pass before, even without items to show it.
            seen[i] = self;
            cross_.push_back(self);
            take(elem3d, at3, self);
            take(elem2d, at2, self);
            take(edge, atEdge, self);
        }
        crossStart_[n] = static_cast<int64_t>(cross_.size());
        invert(crossStart_, cross_, crossNextStart_, crossNext_);
    }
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
    if (lanes_ == 1) {
        // Wave order keeps every node after the nodes it waits for.
        for (int pass = 0; pass < passes_; ++pass)
            for (int32_t i : byWave_) visit(order_[i]);
        return;
    }
    Run r;
    r.plan = this;
    r.visit = &visit;
    r.pending.reset(new std::atomic<int32_t>[static_cast<size_t>(n_ * passes_)]);
    for (int pass = 0; pass < passes_; ++pass)
        for (int32_t i : byWave_) {
            int64_t wait = waitStart_[i + 1] - waitStart_[i] + 1;
            if (pass > 0) wait += crossStart_[i + 1] - crossStart_[i];
            r.pending[pass * n_ + i].store(static_cast<int32_t>(wait), std::memory_order_relaxed);
        }
    r.left.store(static_cast<int64_t>(byWave_.size()) * passes_, std::memory_order_relaxed);
    // Room for every node at once: a lane that could not hand a node on
    // would leave the others waiting for it.
    r.ready.reserve(byWave_.size() * static_cast<size_t>(passes_));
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

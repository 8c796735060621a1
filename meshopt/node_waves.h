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
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/parallel.h"
#include "hexmesh/hex_dominant_mesh.h"

namespace kvwaves {

template <class Moves, class Visit>
struct WaveRun {
    const KvHexDominantMesh* mesh = nullptr;
    const KvMeshNodeHandle* order = nullptr;
    int64_t n = 0;
    int lanes = 1;
    Moves* moves = nullptr;
    Visit* visit = nullptr;
    std::vector<uint8_t> moving;  // per node of `order`
    // The moving nodes by wave (their places in `order`), and per node of
    // `order` the places of the nodes it waits for.
    std::vector<int32_t> byWave;
    std::vector<int64_t> waitStart;
    std::vector<int32_t> waitFor;
    // Per node of `order`, set when it has moved. Ints, so that waiting on
    // one is a plain futex wait.
    std::unique_ptr<std::atomic<int>[]> moved;
    std::atomic<int64_t> next{0};
    std::atomic<bool> failed{false};

    int64_t StretchBegin(int lane) const { return n * lane / lanes; }
};

template <class Run>
struct WaveLane {
    Run* run = nullptr;
    int lane = 0;
};

template <class Run>
void FindMoving(WaveLane<Run>* l) {
    Run& r = *l->run;
    const int64_t end = r.StretchBegin(l->lane + 1);
    for (int64_t i = r.StretchBegin(l->lane); i < end; ++i)
        r.moving[i] = !r.order[i].IsNull() && (*r.moves)(r.order[i]) ? 1 : 0;
}

template <class Run>
void VisitInWaves(WaveLane<Run>* l) {
    Run& r = *l->run;
    const int64_t total = static_cast<int64_t>(r.byWave.size());
    const auto finish = [&r](int32_t i) {
        r.moved[i].store(1, std::memory_order_release);
        r.moved[i].notify_all();
    };
    for (;;) {
        const int64_t k = r.next.fetch_add(1, std::memory_order_relaxed);
        if (k >= total) return;
        const int32_t i = r.byWave[k];
        for (int64_t j = r.waitStart[i]; j < r.waitStart[i + 1]; ++j) {
            std::atomic<int>& m = r.moved[r.waitFor[j]];
            while (m.load(std::memory_order_acquire) == 0) {
                // Whoever waits for this node must not wait for ever.
                if (r.failed.load(std::memory_order_relaxed)) return finish(i);
                m.wait(0, std::memory_order_acquire);
            }
        }
        if (r.failed.load(std::memory_order_relaxed)) return finish(i);
        try {
            (*r.visit)(r.order[i]);
        } catch (...) {
            r.failed.store(true, std::memory_order_relaxed);
            finish(i);
            throw;
        }
        finish(i);
    }
}

// Per item slot (elements, faces or edges): one past the latest wave of a
// moving node that has the item in its list (0 for none yet), and that node.
template <class H>
struct ItemWaves {
    std::vector<int32_t> wave, last;
    template <class List>
    void Size(const List& list) {
        for (H h : list)
            if (!h.IsNull() && h.value >= wave.size()) {
                wave.resize(static_cast<size_t>(h.value) + 1, 0);
                last.resize(wave.size(), -1);
            }
    }
    // The node's wave so far, and the earlier movers it waits for, each once.
    template <class List>
    int32_t Latest(const List& list, int32_t w, int32_t self, std::vector<int32_t>& seen,
                   std::vector<int32_t>& waitFor) const {
        for (H h : list) {
            if (h.IsNull() || last[h.value] < 0) continue;
            w = std::max(w, wave[h.value]);
            const int32_t j = last[h.value];
            if (seen[j] == self) continue;
            seen[j] = self;
            waitFor.push_back(j);
        }
        return w;
    }
    template <class List>
    void Mark(const List& list, int32_t w, int32_t self) {
        for (H h : list)
            if (!h.IsNull()) {
                wave[h.value] = std::max(wave[h.value], w);
                last[h.value] = self;
            }
    }
};

}  // namespace kvwaves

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
    using Run = kvwaves::WaveRun<Moves, Visit>;
    using Lane = kvwaves::WaveLane<Run>;
    if (n <= 0) return true;
    if (n >= INT32_MAX) return false;
    lanes = static_cast<int>(std::clamp<int64_t>(lanes, 1, std::min<int64_t>(n, KV_MAX_PARALLEL_THREADS)));
    Run r;
    r.mesh = mesh;
    r.order = order;
    r.n = n;
    r.lanes = lanes;
    r.moves = &moves;
    r.visit = &visit;
    r.moving.assign(static_cast<size_t>(n), 0);
    std::vector<Lane> lane(static_cast<size_t>(lanes));
    for (int k = 0; k < lanes; ++k) lane[k] = {&r, k};
    KvRunInParallel(kvwaves::FindMoving<Run>, lanes, lane.data());

    kvwaves::ItemWaves<KvMeshElem3dHandle> elem3d;
    kvwaves::ItemWaves<KvMeshElem2dHandle> elem2d;
    kvwaves::ItemWaves<KvMeshEdgeHandle> edge;
    std::vector<const KvMeshNode*> rec(static_cast<size_t>(n), nullptr);
    for (int64_t i = 0; i < n; ++i) {
        if (r.moving[i]) rec[i] = mesh->GetNode(order[i]);
        if (!rec[i]) continue;
        elem3d.Size(rec[i]->elem3dList);
        elem2d.Size(rec[i]->elem2dList);
        edge.Size(rec[i]->edgeList);
    }
    std::vector<int32_t> wave(static_cast<size_t>(n), -1), seen(static_cast<size_t>(n), -1);
    std::vector<int32_t> count;
    r.waitStart.assign(static_cast<size_t>(n) + 1, 0);
    for (int64_t i = 0; i < n; ++i) {
        const KvMeshNode* p = rec[i];
        const int32_t self = static_cast<int32_t>(i);
        r.waitStart[i] = static_cast<int64_t>(r.waitFor.size());
        if (!p) continue;
        int32_t w = elem3d.Latest(p->elem3dList, 0, self, seen, r.waitFor);
        w = elem2d.Latest(p->elem2dList, w, self, seen, r.waitFor);
        w = edge.Latest(p->edgeList, w, self, seen, r.waitFor);
        wave[i] = w;
        elem3d.Mark(p->elem3dList, w + 1, self);
        elem2d.Mark(p->elem2dList, w + 1, self);
        edge.Mark(p->edgeList, w + 1, self);
        if (static_cast<int64_t>(count.size()) <= w) count.resize(static_cast<size_t>(w) + 1, 0);
        ++count[w];
    }
    r.waitStart[n] = static_cast<int64_t>(r.waitFor.size());
    std::vector<int32_t> fill(count.size(), 0);
    for (size_t w = 1; w < count.size(); ++w) fill[w] = fill[w - 1] + count[w - 1];
    r.byWave.resize(count.empty() ? 0 : static_cast<size_t>(fill.back() + count.back()));
    for (int64_t i = 0; i < n; ++i)
        if (wave[i] >= 0) r.byWave[fill[wave[i]]++] = static_cast<int32_t>(i);
    r.moved.reset(new std::atomic<int>[static_cast<size_t>(n)]());
    KvRunInParallel(kvwaves::VisitInWaves<Run>, lanes, lane.data());
    return true;
}

// Owner threads of the bubbles and the size field applied to them.
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "bubble/bubble_cursor.h"
#include "bubble/store.h"
#include "foundation/memory.h"
#include "foundation/parallel.h"

namespace {

int ClampThreadCount(int nThread) {
    return nThread < 1 ? 1 : (nThread > KV_MAX_PARALLEL_THREADS ? static_cast<int>(KV_MAX_PARALLEL_THREADS) : nThread);
}

// Index of the box's longest side; a tie goes to the later axis.
int LongestAxis(const KvVec3& extent) {
    if (extent.x > extent.y && extent.x > extent.z) return 0;
    return extent.y > extent.z ? 1 : 2;
}

struct AxisEntry {
    double coordinate;
    uint32_t key;
    uint32_t fixed;  // in the padding: the deal reads no record
    KvBubble* bubble;
};

void ApplyTensorFieldStub(KvBubbleStore::ApplyTensorFieldAll_ThreadInfo* info) {
    info->store->ApplyTensorFieldWorker(*info);
}

bool AxisLess(const AxisEntry& a, const AxisEntry& b) {
    return a.coordinate < b.coordinate || (a.coordinate == b.coordinate && a.key < b.key);
}

struct SortShare {
    AxisEntry* begin;
    AxisEntry* end;
};
void SortShareStub(SortShare* s) { std::sort(s->begin, s->end, AxisLess); }

// Entries of a taken among the first k of the merge of sorted a and b (a's
// first on ties, as std::merge takes them).
size_t CoRank(const AxisEntry* a, size_t na, const AxisEntry* b, size_t nb, size_t k) {
    size_t lo = k > nb ? k - nb : 0, hi = std::min(k, na);
    while (lo < hi) {
        const size_t i = lo + (hi - lo) / 2;
        if (!AxisLess(b[k - i - 1], a[i]))
            lo = i + 1;
        else
            hi = i;
    }
    return lo;
}

// One lane's stretch [k0, k1) of the merge of two runs into out.
struct MergePiece {
    const AxisEntry* a;
    size_t na;
    const AxisEntry* b;
    size_t nb;
    AxisEntry* out;
    size_t k0, k1;
};
void MergePieceStub(MergePiece* p) {
    const size_t i0 = CoRank(p->a, p->na, p->b, p->nb, p->k0), i1 = CoRank(p->a, p->na, p->b, p->nb, p->k1);
    std::merge(p->a + i0, p->a + i1, p->b + (p->k0 - i0), p->b + (p->k1 - i1), p->out + p->k0, AxisLess);
}

// Sorted shares, then merged pairwise from one buffer into the other, each
// merge cut into pieces so that every round keeps all threads busy: the
// last merges alone held the others up. Returns whichever buffer holds the
// result.
AxisEntry* SortOnThreads(AxisEntry* v, AxisEntry* spare, size_t n, int nThread) {
    if (nThread < 2 || n < 65536 || !spare) {
        std::sort(v, v + n, AxisLess);
        return v;
    }
    std::vector<size_t> bounds;
    for (int t = 0; t <= nThread; ++t) bounds.push_back(n * static_cast<size_t>(t) / static_cast<size_t>(nThread));
    std::vector<SortShare> shares;
    for (int t = 0; t < nThread; ++t) shares.push_back({v + bounds[t], v + bounds[t + 1]});
    KvRunInParallel(SortShareStub, static_cast<int64_t>(shares.size()), shares.data());
    AxisEntry* from = v;
    AxisEntry* to = spare;
    while (bounds.size() > 2) {
        std::vector<size_t> next;
        std::vector<MergePiece> pieces;
        const size_t runs = bounds.size() - 1, pairs = runs / 2;
        const size_t lanesPerPair = std::max<size_t>(1, static_cast<size_t>(nThread) / std::max<size_t>(pairs, 1));
        for (size_t i = 0; i + 1 < bounds.size(); i += 2) {
            next.push_back(bounds[i]);
            if (i + 2 < bounds.size()) {
                const size_t na = bounds[i + 1] - bounds[i], nb = bounds[i + 2] - bounds[i + 1];
                for (size_t l = 0; l < lanesPerPair; ++l)
                    pieces.push_back({from + bounds[i], na, from + bounds[i + 1], nb, to + bounds[i],
                                      l * (na + nb) / lanesPerPair, (l + 1) * (na + nb) / lanesPerPair});
            } else {
                // A run without a partner is carried over as it is.
                pieces.push_back({from + bounds[i], bounds[i + 1] - bounds[i], from + bounds[i + 1], 0,
                                  to + bounds[i], 0, bounds[i + 1] - bounds[i]});
            }
        }
        next.push_back(bounds.back());
        KvRunInParallel(MergePieceStub, static_cast<int64_t>(pieces.size()), pieces.data());
        bounds.swap(next);
        std::swap(from, to);
    }
    return from;
}

// The live bubbles of a contiguous run of the pool's blocks, counted, then
// written from `out` on: lanes in order give block order for any count.
struct GatherLane {
    const std::vector<KvListPreallocItem<KvBubble>*>* blocks;
    const KvListContainer<KvBubble>* live;
    size_t begin, end;
    int axis;
    AxisEntry* out;  // null: count only
    int64_t count, movable;
};

void GatherLaneStub(GatherLane* lane) {
    lane->count = lane->movable = 0;
    for (size_t i = lane->begin; i < lane->end; ++i) {
        const KvListPreallocItem<KvBubble>* block = (*lane->blocks)[i];
        for (int32_t k = 0; k < block->count; ++k) {
            KvListItem<KvBubble>& item = block->items[k];
            if (item.container != lane->live) continue;
            if (lane->out) {
                KvBubble& b = item.payload;
                const uint32_t fixed = b.IsFixed() ? 1u : 0u;
                lane->out[lane->count] = {b.position[lane->axis], b.key, fixed, &b};
                lane->movable += fixed ? 0 : 1;
            }
            ++lane->count;
        }
    }
}

struct DealLane {
    const AxisEntry* begin;
    const AxisEntry* end;
    KvArray<KvBubble*, 1>* list;
    int16_t owner;
};

void DealLaneStub(DealLane* lane) {
    KvArray<KvBubble*, 1>& list = *lane->list;
    const int64_t n = lane->end - lane->begin;
    // Exactly n: a doubling growth held up to twice the bytes for the
    // whole packing.
    if (!list.SetCapacity(n) || !list.Alloc(n, 0)) {
        for (const AxisEntry* e = lane->begin; e != lane->end; ++e) {
            e->bubble->ownerThread = lane->owner;
            list.Append(e->bubble);
        }
        return;
    }
    KvBubble** out = list.GetArray();
    for (int64_t i = 0; i < n; ++i) {
        KvBubble* b = lane->begin[i].bubble;
        b->ownerThread = lane->owner;
        out[i] = b;
    }
}

}  // namespace

KVRESULT KvBubbleStore::AssignBubbleToThread(int nThread) {
    nThread = ClampThreadCount(nThread);
    threadLayoutOrder.clear();
    threadBubbleList.Alloc(nThread, 0);
    for (auto& list : threadBubbleList) list.Set(0, nullptr);
    if (nThread == 1) {
        threadBubbleList[0].SetCapacity(bubbleList.GetN());
        for (auto* it = bubbleList.first; it; it = it->next) {
            it->payload.ownerThread = 0;
            threadBubbleList[0].Append(&it->payload);
        }
        return KVOK;
    }

    // The sort's two buffers would come on top of what the step before
    // (the population rules) freed but left resident.
    KvReturnFreedMemory();
    KvVec3 lo, hi;
    shell.GetBoundingBox(lo, hi);
    const int axis = LongestAxis(hi - lo);
    // The records are read on the threads, a run of the pool's blocks
    // each: walking the list of a million of them held the others up.
    std::vector<KvListPreallocItem<KvBubble>*> blocks;
    for (KvListPreallocItem<KvBubble>* b = bubbleAllocator.firstBlock; b; b = b->next)
        if (b->live > 0) blocks.push_back(b);
    std::vector<GatherLane> lanes(static_cast<size_t>(nThread));
    for (size_t t = 0; t < lanes.size(); ++t)
        lanes[t] = {&blocks, &bubbleList, t * blocks.size() / lanes.size(), (t + 1) * blocks.size() / lanes.size(),
                    axis, nullptr, 0, 0};
    KvRunInParallel(GatherLaneStub, static_cast<int64_t>(lanes.size()), lanes.data());
    size_t total = 0;
    for (GatherLane& lane : lanes) total += static_cast<size_t>(lane.count);
    int64_t m = 0;
    std::unique_ptr<AxisEntry[]> sorted;
    if (total == static_cast<size_t>(bubbleList.GetN())) {
        sorted.reset(new AxisEntry[total]);
        for (size_t t = 0, at = 0; t < lanes.size(); at += static_cast<size_t>(lanes[t].count), ++t)
            lanes[t].out = sorted.get() + at;
        KvRunInParallel(GatherLaneStub, static_cast<int64_t>(lanes.size()), lanes.data());
        for (const GatherLane& lane : lanes) m += lane.movable;
    } else {
        // Not every live bubble sits in the pool's blocks: the list it is.
        total = static_cast<size_t>(bubbleList.GetN());
        sorted.reset(new AxisEntry[total]);
        size_t i = 0;
        for (auto* it = bubbleList.first; it && i < total; it = it->next) {
            KvBubble& b = it->payload;
            sorted[i++] = {b.position[axis], b.key, b.IsFixed() ? 1u : 0u, &b};
            m += b.IsFixed() ? 0 : 1;
        }
        total = i;
    }
    if (m == 0) m = 1;
    // The key settles equal coordinates, so that owners (and the force sums
    // that follow them) are the same in every run; the order being total,
    // sorting shares on the threads and merging them gives the same.
    std::unique_ptr<AxisEntry[]> spare(new (std::nothrow) AxisEntry[total]);
    const AxisEntry* order = SortOnThreads(sorted.get(), spare.get(), total, nThread);
    // Owners rise along the sorted entries, a step per m / nThread movable
    // ones: each owner's run is found here and dealt on the threads.
    std::vector<size_t> start(static_cast<size_t>(nThread) + 1, total);
    start[0] = 0;
    int64_t j = 0;
    int owner = 0;
    for (size_t i = 0; i < total; ++i) {
        const int o = static_cast<int>(j * nThread / m);
        while (owner < o) start[static_cast<size_t>(++owner)] = i;
        if (!order[i].fixed && j < m - 1) ++j;
    }
    std::vector<DealLane> deal(static_cast<size_t>(nThread));
    for (int t = 0; t < nThread; ++t)
        deal[static_cast<size_t>(t)] = {order + start[static_cast<size_t>(t)], order + start[static_cast<size_t>(t) + 1],
                                        &threadBubbleList[t],
                                        static_cast<int16_t>(t)};
    KvRunInParallel(DealLaneStub, static_cast<int64_t>(nThread), deal.data());
    return KVOK;
}

KVRESULT KvBubbleStore::ApplyTensorFieldAll(const KvTensorField* field, const KvBubbleSizeFactorTable* sizeFactor,
                                            int applyToMovable, int applyToFixed, int nThread) {
    if (!field) return KVOK;
    const int n = ClampThreadCount(nThread);
    kvbubble::KvBubbleBlockDealer dealer(*this);
    std::vector<ApplyTensorFieldAll_ThreadInfo> info(static_cast<size_t>(n));
    for (ApplyTensorFieldAll_ThreadInfo& r : info)
        r = {this, field, sizeFactor, applyToMovable, applyToFixed, &dealer};
    KvRunInParallel(ApplyTensorFieldStub, n, info.data());
    return KVOK;
}

void KvBubbleStore::ApplyTensorFieldWorker(ApplyTensorFieldAll_ThreadInfo& info) {
    const auto apply = [&](KvBubble& b) {
        if (b.IsFixed() ? info.applyToFixed == 1 : info.applyToMovable == 1)
            ApplyTensorField(b, *info.field, info.sizeFactor);
    };
    while (info.dealer->VisitNextBlock(apply)) {
    }
}

double KvBubbleStore::SizeFactorOf(const KvBubble& bubble, const KvBubbleSizeFactorTable& table) const {
    double f = 1.0;
    if (const KvBubbleEdge* edge = bubble.GetEdge()) {
        if (edge->edgeGroup && !table.FindElement(static_cast<uint32_t>(edge->edgeGroup->id), &f)) f = 1.0;
    } else if (const KvBubbleVertex* vertex = bubble.GetNodeVertex()) {
        for (int64_t i = 0; i < vertex->GetNumEdge(); ++i) {
            const KvBubbleEdge* edge = vertex->GetEdge(i);
            if (!edge || !edge->edgeGroup) continue;
            if (!table.FindElement(static_cast<uint32_t>(edge->edgeGroup->id), &f)) return 1.0;
        }
    }
    return f;
}

void KvBubbleStore::ApplyTensorField(KvBubble& bubble, const KvTensorField& field,
                                     const KvBubbleSizeFactorTable* table) const {
    KvBubbleBoundaryItem item;
    bubble.GetBoundaryLink(item);
    const double f = table ? SizeFactorOf(bubble, *table) : 1.0;
    if (isotropic != 1) {
        KvMatrix3x3 frame;
        double s0 = 1.0, s1 = 1.0, s2 = 1.0;
        field.GetTensor(frame, s0, s1, s2, bubble.position, &item);
        bubble.SetAxesAndSize(frame, f * s0, f * s1, f * s2);
    } else if (bubbleType == KV_BUBBLE_TOFU) {
        KvMatrix3x3 frame;
        double s = 1.0;
        field.GetTensorIsotropic(frame, s, bubble.position, &item);
        if (bubble.GetKind() == KV_BUBBLE_FACE) AlignFrameToFace(frame, &bubble);
        bubble.SetAxesAndSize(frame, f * s, f * s, f * s);
    } else {
        bubble.SetSize(f * field.GetSize(bubble.position, &item));
    }
}

void KvBubbleStore::AlignFrameToFace(KvMatrix3x3& frame, const KvBubble* bubble) const {
    KvVec3 n;
    if (!bubble || !GetBubbleNormal(n, bubble)) return;
    int best = 0;
    double bestDot = 0.0;
    for (int c = 0; c < 3; ++c) {
        const KvVec3 column(frame.m[c], frame.m[3 + c], frame.m[6 + c]);
        const double d = std::fabs(column.Dot(n));
        if (c == 0 || d < bestDot) {
            best = c;
            bestDot = d;
        }
    }
    KvVec3 a = n.Cross(KvVec3(frame.m[best], frame.m[3 + best], frame.m[6 + best]));
    if (!a.Normalize()) return;
    const KvVec3 columns[3] = {n, a.Cross(n), a};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) frame.m[r * 3 + c] = columns[c][r];
}

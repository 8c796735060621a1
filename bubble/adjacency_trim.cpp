// Thins the lists built by reach to the neighbours a bubble really faces:
// seen in its own scaled frame, a link survives when the slightly shrunk
// sphere on it as diameter is empty, or when the circles and spheres
// through the neighbours inside are. Also drops links to deleted bubbles,
// duplicates, links across a thin wall, and (Tofu) links that leave the
// volume.
//
// Every bubble is judged on the lists as they stand before any is trimmed,
// and the links are cut afterwards in list order, so that the result is the
// same for any thread count.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "bubble/store.h"
#include "foundation/interrupt.h"
#include "foundation/memory.h"
#include "foundation/parallel.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "foundation/sort.h"

struct KvBubbleStore::CutOutOfVolumeConnection_ThreadInfo {
    KvBubbleStore* store = nullptr;
    std::mutex* progressMutex = nullptr;
    KvProgressCounter* progress = nullptr;
    KvArray<KvBubble*, 1> bubbleList;
    KvArray<KvBubble*, 1> cut;  // pairs this worker would unlink, two entries a pair
    int facePhase = 0;
};

struct KvBubbleStore::TrimAdjacency_Step1_ThreadInfo {
    const KvBubbleStore* store = nullptr;
    double factor = 0.0;
    KvBubble* const* bubbles = nullptr;
    size_t nBubble = 0;
    // Links to drop, two entries a link. In blocks rather than one array:
    // at a million bubbles a doubling array and its copy were the peak of
    // the whole packing.
    std::deque<KvBubble*> cut;
    // When not null, one word per bubble: 1 when its list, judged, is in
    // strictly ascending key order.
    int32_t* ordered = nullptr;
    KVRESULT result = KVOK;
};

struct KvBubbleStore::TrimAdjacency_Step2_ThreadInfo {
    KvBubbleStore* store;
    KvArray<KvBubble*, 1> bubbleList;
    // When set, the lists worked instead of bubbleList's.
    KvBubble* const* bubbles = nullptr;
    size_t nBubble = 0;
};

namespace {

using TrimStep1Info = KvBubbleStore::TrimAdjacency_Step1_ThreadInfo;
using TrimStep2Info = KvBubbleStore::TrimAdjacency_Step2_ThreadInfo;

bool IsBoundary(const KvBubble* b) { return b->GetKind() != KV_BUBBLE_FREE; }
bool IsNodeOrEdge(const KvBubble* b) { return b->GetKind() == KV_BUBBLE_NODE || b->GetKind() == KV_BUBBLE_EDGE; }

// Removes the first entry naming b from a's list, the last entry taking
// its place.
void RemoveEntry(KvBubble* a, const KvBubble* b) {
    KvTightArray<KvBubble*, int32_t>& list = a->adjacency;
    for (int32_t i = 0; i < list.GetN(); ++i)
        if (list[i] == b) {
            list.DeleteBySwapping(i);
            return;
        }
}

// The same, the entries after it moving up one place.
void RemoveEntryKeepingOrder(KvBubble* a, const KvBubble* b) {
    KvTightArray<KvBubble*, int32_t>& list = a->adjacency;
    for (int32_t i = 0; i < list.GetN(); ++i)
        if (list[i] == b) {
            list.Delete(i);
            return;
        }
}

bool IsInStrictKeyOrder(const KvTightArray<KvBubble*, int32_t>& list) {
    for (int32_t k = 1; k < list.GetN(); ++k)
        if (!(list[k - 1]->key < list[k]->key)) return false;
    return true;
}

void Unlink(KvBubble* a, KvBubble* b) {
    RemoveEntry(a, b);
    RemoveEntry(b, a);
}

// Drops the entries no reader may follow: nulls and deleted bubbles.
void DropDeadEntries(KvBubble* q) {
    KvTightArray<KvBubble*, int32_t>& list = q->adjacency;
    for (int32_t i = list.GetN() - 1; i >= 0; --i)
        if (!list[i] || !list[i]->IsAlive()) list.DeleteBySwapping(i);
}

// Sorts a list by key and drops repeated neighbours, keeping the order.
void SortAndDeduplicate(KvTightArray<KvBubble*, int32_t>& list, KvArray<uint32_t, 64>& keys) {
    const int32_t n = list.GetN();
    if (n < 2) return;
    // After a dirty-only trim most lists are as the last trim left them;
    // a strictly ascending list is its own sorted, repeat-free form.
    int32_t run = 1;
    while (run < n && list[run - 1]->key < list[run]->key) ++run;
    if (run == n) return;
    keys.Alloc(n, 0);
    for (int32_t k = 0; k < n; ++k) keys[k] = list[k]->key;
    KvQuickSortAny<uint32_t, KvBubble*>(n, keys.GetArray(), list.GetArray(), 0);
    int32_t m = 1;
    for (int32_t k = 1; k < n; ++k)
        if (list[k] != list[m - 1]) list[m++] = list[k];
    list.Alloc(m, 1);
}

// Neighbour records are scattered, and the trimming waits on them more
// than it computes: a list's storage is asked for two bubbles ahead of its
// neighbours, and those one bubble ahead of their use.
constexpr size_t kListLead = 8, kNeighbourLead = 4;

void PrefetchList(const KvBubble* b) { __builtin_prefetch(b->adjacency.GetArray()); }

// The flags and the key, and with the position (which may straddle two
// lines) when asked.
void PrefetchNeighbours(const KvBubble* b, bool position = true) {
    for (const KvBubble* n : b->adjacency) {
        __builtin_prefetch(n);
        if (position) __builtin_prefetch(&n->position.z);
    }
}

void TrimStep1Stub(TrimStep1Info* info) {
    KvBubbleNeighbourList list;
    KvArray<KvBubble*, 1> cut;  // one bubble's, storage kept
    KvBubble* const* bubbles = info->bubbles;
    const size_t n = info->nBubble;
    for (size_t i = 0; i < n && i < kListLead; ++i) PrefetchList(bubbles[i]);
    for (size_t i = 0; i < n && i < kNeighbourLead; ++i) PrefetchNeighbours(bubbles[i]);
    for (size_t i = 0; i < n && info->result; ++i) {
        if (i + kListLead < n) PrefetchList(bubbles[i + kListLead]);
        if (i + kNeighbourLead < n) PrefetchNeighbours(bubbles[i + kNeighbourLead]);
        KvBubble* q = bubbles[i];
        // Only q's own list changes, and no worker reads another's list.
        DropDeadEntries(q);
        info->store->MakeLocalNeighbourList(list, q);
        cut.Alloc(0, 0);
        info->result = info->store->FindTrimmedLinks(q, list, info->factor, cut);
        info->cut.insert(info->cut.end(), cut.begin(), cut.end());
        // The keys are at hand now; the last step would fetch them again.
        if (info->ordered) {
            info->ordered[i] = IsInStrictKeyOrder(q->adjacency) ? 1 : 0;
            // Cuts that keep the order give the same list in any order,
            // and no other worker reads q's: its own side goes now, while
            // it is in cache, and the cut lanes see to the other side only.
            for (int64_t c = 0; c + 1 < cut.GetN(); c += 2) RemoveEntryKeepingOrder(q, cut[c + 1]);
        }
    }
}

void CutLinks(const KvArray<KvBubble*, 1>& cut) {
    for (int64_t i = 0; i + 1 < cut.GetN(); i += 2) Unlink(cut[i], cut[i + 1]);
}

// Each list is cut by one lane only, in the order of the whole stream of
// pairs, so that every list ends as the serial cut leaves it. Bubbles of
// one page go to one lane: few lines are written by two lanes.
// A product and shifts, no division: every lane asks this of every entry of
// the whole stream.
size_t OwnerLane(const KvBubble* b, size_t lanes) {
    const uint64_t page = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(b) >> 12);
    return static_cast<size_t>((((page * 0x9E3779B97F4A7C15ull) >> 32) * lanes) >> 32);
}

template <typename Cut>
struct CutLane {
    const std::vector<const Cut*>* cuts = nullptr;
    size_t lane = 0, lanes = 1;
    bool keepOrder = false;
    bool secondOnly = false;  // the first of each pair was cut already
};

template <typename Cut>
void CutLaneStub(CutLane<Cut>* lane) {
    const size_t me = lane->lane, lanes = lane->lanes;
    // The lists are cold: a record is asked for well ahead, the storage it
    // points at a little less. Read straight from the stream: a copy of
    // this lane's share would add to the trimming's peak.
    constexpr int64_t kRecordLead = 16, kStorageLead = 8;
    // Whether each side of the pairs ahead is this lane's, asked once.
    constexpr int64_t kRing = 32;
    bool mine[kRing][2] = {};
    for (const Cut* cut : *lane->cuts) {
        const auto pairs = cut->begin();
        const int64_t n = static_cast<int64_t>(cut->end() - pairs) / 2;
        const int64_t first = lane->secondOnly ? 1 : 0;
        for (int64_t p = 0; p < n && p < kRecordLead; ++p)
            for (int64_t s = 0; s < 2; ++s)
                mine[p % kRing][s] = s >= first && OwnerLane(pairs[2 * p + s], lanes) == me;
        for (int64_t p = 0; p < n; ++p) {
            for (int64_t s = first; s < 2; ++s) {
                if (p + kRecordLead < n) {
                    const KvBubble* x = pairs[2 * (p + kRecordLead) + s];
                    bool& own = mine[(p + kRecordLead) % kRing][s];
                    own = OwnerLane(x, lanes) == me;
                    if (own) __builtin_prefetch(&x->adjacency);
                }
                if (p + kStorageLead < n && mine[(p + kStorageLead) % kRing][s])
                    __builtin_prefetch(pairs[2 * (p + kStorageLead) + s]->adjacency.GetArray());
            }
            KvBubble* a = pairs[2 * p];
            KvBubble* b = pairs[2 * p + 1];
            const bool* own = mine[p % kRing];
            for (auto [list, entry, take] : {std::tuple{a, b, own[0]}, std::tuple{b, a, own[1]}}) {
                if (!take) continue;
                if (lane->keepOrder)
                    RemoveEntryKeepingOrder(list, entry);
                else
                    RemoveEntry(list, entry);
            }
        }
    }
}

// Unlinks the pairs of the streams, taken in order, on nThread lanes; an
// entry leaves its list by the last one moving in, or, keeping the order,
// by those after it moving up.
template <typename Cut>
void CutLinks(const std::vector<const Cut*>& cuts, int nThread, bool keepOrder = false, bool secondOnly = false) {
    const size_t lanes = static_cast<size_t>(std::clamp<int64_t>(nThread, 1, KV_MAX_PARALLEL_THREADS));
    std::vector<CutLane<Cut>> info(lanes);
    for (size_t t = 0; t < lanes; ++t) info[t] = {&cuts, t, lanes, keepOrder, secondOnly};
    KvRunInParallel(CutLaneStub<Cut>, static_cast<int64_t>(lanes), info.data());
}

void TrimStep2Stub(TrimStep2Info* info) {
    KvArray<uint32_t, 64> keys;
    KvBubble* const* bubbles = info->bubbles ? info->bubbles : info->bubbleList.GetArray();
    const size_t n = info->bubbles ? info->nBubble : static_cast<size_t>(info->bubbleList.GetN());
    for (size_t i = 0; i < n && i < kListLead; ++i) PrefetchList(bubbles[i]);
    for (size_t i = 0; i < n && i < kNeighbourLead; ++i) PrefetchNeighbours(bubbles[i], false);
    for (size_t i = 0; i < n; ++i) {
        if (i + kListLead < n) PrefetchList(bubbles[i + kListLead]);
        if (i + kNeighbourLead < n) PrefetchNeighbours(bubbles[i + kNeighbourLead], false);
        KvBubble* b = bubbles[i];
        DropDeadEntries(b);  // also those of bubbles a dirty-only trim skipped
        SortAndDeduplicate(b->adjacency, keys);
    }
}

double Square(double x) { return x * x; }

}  // namespace

// ---------------------------------------------------------------------------
// the whole trimming

namespace {

// What the sphere tests leave for the last step: the bubbles judged, in
// list or block order, and for each the length of its list after the cuts
// (0 when nothing is added between the steps) when that list was in
// strict key order and free of dead entries (else -1). Such a list stays
// so under cuts that keep the order, and the last step can pass it by
// unless something was added since.
struct TrimPass {
    std::vector<KvBubble*> chosen;
    std::vector<int32_t> orderedLength;
    // When gathered from the pool's blocks (else empty): lane t's run of
    // blocks, from blockStart[t], gave chosen from chosenStart[t] on, and
    // the last step walks the same runs.
    std::vector<KvListPreallocItem<KvBubble>*> blocks;
    std::vector<size_t> blockStart, chosenStart;
    // Nothing is added between the steps: a list kept in order needs no
    // length to tell it was not added to.
    bool addsBetween = true;
};

// The live bubbles of lane t's run of blocks that `take` accepts, in
// block order.
template <typename Take>
void GatherFromBlocks(const TrimPass& pass, const KvListContainer<KvBubble>* live, size_t t, const Take& take) {
    for (size_t i = pass.blockStart[t]; i < pass.blockStart[t + 1]; ++i) {
        KvListPreallocItem<KvBubble>* block = pass.blocks[i];
        for (int32_t k = 0; k < block->count; ++k) {
            KvListItem<KvBubble>& item = block->items[k];
            if (item.container == live) take(&item.payload);
        }
    }
}

KVRESULT TrimStep1(KvBubbleStore& store, double factor, int dirtyOnly, int nThread, TrimPass* pass);
KVRESULT TrimStep2(KvBubbleStore& store, int nThread, const TrimPass* pass);

}  // namespace

KVRESULT KvBubbleStore::RefineAdjacency(double factor, int edgeMode, int dirtyOnly, int nThread) {
    if (edgeMode == 1 && shellLattice) CutOutOfVolumeConnection(nThread);
    {
        TrimPass pass;
        pass.addsBetween = edgeMode == 1;
        TrimStep1(*this, factor, dirtyOnly, nThread, &pass);
        if (edgeMode == 1) BuildEdgeEdgeAdjacency();
        TrimStep2(*this, nThread, &pass);
    }
    // The pass's pairs were taken on the worker threads, whose freed pages
    // would otherwise stay resident into the iterations.
    KvReturnFreedMemory();
    return KVOK;
}

// ---------------------------------------------------------------------------
// links that leave the volume (Tofu)

namespace {

// Edge bubble r: a neighbour off r's face groups that lies on the outer
// side of one of them is reached through the outside.
void CutFromEdgeBubble(KvBubbleStore& s, KvBubble* r, KvArray<KvBubble*, 1>& cut) {
    KvBubbleFaceGroupIdList groups;
    s.GetFaceGroupOfBubble(groups, r);
    KvArray<KvVec3, 8> normals;
    for (int32_t g : groups) {
        KvVec3 n;
        s.GetBubbleNormalOfFaceGroup(n, r, g);
        normals.Append(n);
    }
    const KvTightArray<KvBubble*, int32_t>& list = r->adjacency;
    for (int32_t i = list.GetN() - 1; i >= 0; --i) {
        KvBubble* p = list[i];
        if (!p || s.IsBubbleOnAnyFaceGroup(p, groups.GetN(), groups.GetArray())) continue;
        const KvVec3 d = p->position - r->position;
        for (const KvVec3& n : normals)
            if (d.Dot(n) > 0.0) {
                cut.Append(r);
                cut.Append(p);
                break;
            }
    }
}

// Face bubble p: a face neighbour of another face group in front of
// p's polygon.
void CutFromFaceBubble(KvBubbleStore& s, KvBubble* p, KvArray<KvBubble*, 1>& cut) {
    KvVec3 n;
    s.GetBubbleNormal(n, p);
    const int32_t group = p->GetFace()->faceGroupId;
    const KvTightArray<KvBubble*, int32_t>& list = p->adjacency;
    for (int32_t i = list.GetN() - 1; i >= 0; --i) {
        KvBubble* q = list[i];
        if (!q || q->GetKind() != KV_BUBBLE_FACE || q->GetFace()->faceGroupId == group) continue;
        if (n.Dot(q->position - p->position) > 0.0) {
            cut.Append(p);
            cut.Append(q);
        }
    }
}

void CutStub(KvBubbleStore::CutOutOfVolumeConnection_ThreadInfo* info) {
    KvThreadProgressCounter progress;
    progress.Begin(info->progress, info->progressMutex);
    for (KvBubble* b : info->bubbleList) {
        progress.Increment();
        if (info->facePhase)
            CutFromFaceBubble(*info->store, b, info->cut);
        else
            CutFromEdgeBubble(*info->store, b, info->cut);
    }
}
}  // namespace

KVRESULT KvBubbleStore::CutOutOfVolumeConnection(int nThread) {
    KvPrintf("Cutting out-of-volume connection\n");
    const int n = std::clamp(nThread, 1, static_cast<int>(KV_MAX_PARALLEL_THREADS));
    std::vector<KvBubble*> edge, face;
    for (auto* it = bubbleList.first; it; it = it->next) {
        KvBubble* b = &it->payload;
        if (!b->IsAlive()) continue;
        if (b->GetKind() == KV_BUBBLE_EDGE) edge.push_back(b);
        if (b->GetKind() == KV_BUBBLE_FACE) face.push_back(b);
    }
    std::mutex progressMutex;
    KvProgressCounter progress;
    progress.Begin(static_cast<int64_t>(edge.size() + face.size()));
    // Workers only read; the cuts are made here, in thread order, so that
    // no list changes while another thread walks it.
    for (int phase = 0; phase < 2; ++phase) {
        const std::vector<KvBubble*>& bubbles = phase == 0 ? edge : face;
        std::vector<CutOutOfVolumeConnection_ThreadInfo> info(static_cast<size_t>(n));
        // Contiguous shares, cut in thread order: the cuts land in list order
        // for any thread count, and the trimming that follows sees the same
        // lists.
        for (size_t i = 0; i < bubbles.size(); ++i) info[i * n / bubbles.size()].bubbleList.Append(bubbles[i]);
        for (CutOutOfVolumeConnection_ThreadInfo& r : info) {
            r.store = this;
            r.progressMutex = &progressMutex;
            r.progress = &progress;
            r.facePhase = phase;
        }
        KvRunInParallel(CutStub, n, info.data());
        std::vector<const KvArray<KvBubble*, 1>*> cuts;
        for (const CutOutOfVolumeConnection_ThreadInfo& r : info) cuts.push_back(&r.cut);
        CutLinks(cuts, n);
    }
    progress.End();
    return KVOK;
}

// ---------------------------------------------------------------------------
// step 1: the sphere tests

namespace {

// The bubbles `take` accepts, lane by lane over runs of the pool's
// blocks, into pass; false (pass without blocks) when the blocks do not
// hold every live bubble.
template <typename Take>
bool GatherOnThreads(const KvBubbleStore& store, size_t lanes, const Take& take, TrimPass& pass) {
    pass.blocks.clear();
    for (KvListPreallocItem<KvBubble>* b = store.bubbleAllocator.firstBlock; b; b = b->next)
        if (b->live > 0) pass.blocks.push_back(b);
    pass.blockStart.resize(lanes + 1);
    for (size_t t = 0; t <= lanes; ++t) pass.blockStart[t] = t * pass.blocks.size() / lanes;
    struct Lane {
        const KvBubbleStore* store;
        const TrimPass* pass;
        const Take* take;
        size_t t;
        std::vector<KvBubble*> chosen;
        int64_t live;
    };
    std::vector<Lane> info(lanes);
    for (size_t t = 0; t < lanes; ++t) info[t] = {&store, &pass, &take, t, {}, 0};
    KvRunInParallel(+[](Lane* lane) {
        GatherFromBlocks(*lane->pass, &lane->store->bubbleList, lane->t, [lane](KvBubble* q) {
            ++lane->live;
            if ((*lane->take)(q)) lane->chosen.push_back(q);
        });
    },
                    static_cast<int64_t>(lanes), info.data());
    int64_t live = 0;
    size_t total = 0;
    for (const Lane& lane : info) live += lane.live, total += lane.chosen.size();
    if (live != store.bubbleList.GetN()) {
        pass.blocks.clear();
        return false;
    }
    pass.chosen.clear();
    pass.chosen.reserve(total);
    pass.chosenStart.resize(lanes + 1);
    for (size_t t = 0; t < lanes; ++t) {
        pass.chosenStart[t] = pass.chosen.size();
        pass.chosen.insert(pass.chosen.end(), info[t].chosen.begin(), info[t].chosen.end());
        std::vector<KvBubble*>().swap(info[t].chosen);
    }
    pass.chosenStart[lanes] = pass.chosen.size();
    return true;
}

KVRESULT TrimStep1(KvBubbleStore& store, double factor, int dirtyOnly, int nThread, TrimPass* pass) {
    KvPrintf("Trimming Adjacencies Step 1.\n");
    TrimPass local;
    std::vector<KvBubble*>& chosen = pass ? pass->chosen : local.chosen;
    const size_t n = static_cast<size_t>(std::clamp(nThread, 1, static_cast<int>(KV_MAX_PARALLEL_THREADS)));
    const auto judged = [dirtyOnly](const KvBubble* q) {
        return q->IsAlive() && (dirtyOnly != 1 || q->IsAdjacencyDirty());
    };
    // With the last step to follow, lists end in key order whatever order
    // they are judged and cut in: the pool's blocks are read on the threads
    // instead of the list on one.
    if (!(pass && n > 1 && GatherOnThreads(store, n, judged, *pass)))
        for (auto* it = store.bubbleList.first; it; it = it->next)
            if (judged(&it->payload)) chosen.push_back(&it->payload);
    if (pass) pass->orderedLength.assign(chosen.size(), 0);
    std::vector<TrimStep1Info> info(n);
    for (size_t t = 0; t < n; ++t) {
        const size_t begin = t * chosen.size() / n, end = (t + 1) * chosen.size() / n;
        info[t].store = &store;
        info[t].factor = factor;
        info[t].bubbles = chosen.data() + begin;
        info[t].nBubble = end - begin;
        if (pass) info[t].ordered = pass->orderedLength.data() + begin;
    }
    KvRunInParallel(TrimStep1Stub, static_cast<int64_t>(n), info.data());
    for (const TrimStep1Info& r : info)
        if (!r.result) {
            if (pass) pass->chosen.clear();  // nothing known for the last step
            return KVERR;
        }
    std::vector<const std::deque<KvBubble*>*> cuts;
    for (const TrimStep1Info& r : info) cuts.push_back(&r.cut);
    CutLinks(cuts, static_cast<int>(n), pass != nullptr, pass != nullptr);
    if (pass && pass->addsBetween)
        for (size_t i = 0; i < chosen.size(); ++i)
            pass->orderedLength[i] = pass->orderedLength[i] ? chosen[i]->adjacency.GetN() : -1;
    else if (pass)
        for (int32_t& ordered : pass->orderedLength) ordered = ordered ? 0 : -1;
    return KVOK;
}

}  // namespace

KVRESULT KvBubbleStore::TrimAdjacencyStep1(double factor, int dirtyOnly, int nThread) {
    return TrimStep1(*this, factor, dirtyOnly, nThread, nullptr);
}

KVRESULT KvBubbleStore::TrimAdjacencyOfBubble(KvBubble* q, KvBubbleNeighbourList& list, double factor) {
    KvArray<KvBubble*, 1> cut;
    if (!FindTrimmedLinks(q, list, factor, cut)) return KVERR;
    CutLinks(cut);
    DropDeadEntries(q);
    return KVOK;
}

namespace {

// A bubble's neighbour positions, coordinates apart, so that most spheres
// are seen to be empty two points at a time; a dropped neighbour gets NaN
// coordinates, which no test counts as inside.
class TrimFrame {
public:
    explicit TrimFrame(const KvBubbleNeighbourList& list) : n_(list.GetN()) {
        // An even length, the padding NaN: the pairs need no tail.
        const int64_t padded = n_ + (n_ & 1);
        x_.Alloc(padded, 0);
        y_.Alloc(padded, 0);
        z_.Alloc(padded, 0);
        for (int64_t k = 0; k < n_; ++k) {
            const KvVec3& v = list[k].localPosition;
            x_[k] = v.x;
            y_[k] = v.y;
            z_[k] = v.z;
        }
        if (padded > n_) Drop(n_);
    }

    void Drop(int64_t k) { x_[k] = y_[k] = z_[k] = std::numeric_limits<double>::quiet_NaN(); }

    // Calls hit(k) for every live entry k but the excluded ones strictly
    // inside the sphere (centre c, squared limit), as far as hit returns
    // true; false when one returned false.
    template <typename Hit>
    bool ForEachInside(const KvVec3& c, double limit, int64_t skip0, int64_t skip1, int64_t skip2, Hit&& hit) const {
        if (!AnyNear(c, limit)) return true;
        for (int64_t k = 0; k < n_; ++k) {
            const double dx = x_[k] - c.x, dy = y_[k] - c.y, dz = z_[k] - c.z;
            if (!(limit > dx * dx + dy * dy + dz * dz)) continue;
            if (k == skip0 || k == skip1 || k == skip2) continue;
            if (!hit(k)) return false;
        }
        return true;
    }

private:
    using Pair = double __attribute__((vector_size(16)));
    using PairMask = int64_t __attribute__((vector_size(16)));

    // Whether any entry, the excluded ones too, may lie inside: a sieve
    // for the exact walk, so its limit is widened past any rounding by
    // which two forms of the sum could differ.
    bool AnyNear(const KvVec3& c, double limit) const {
        const double wide = limit * (1.0 + 1e-12) + 1e-300;
        const Pair cx = {c.x, c.x}, cy = {c.y, c.y}, cz = {c.z, c.z}, lim = {wide, wide};
        PairMask any = {0, 0};
        for (int64_t k = 0; k < n_; k += 2) {
            Pair px, py, pz;
            std::memcpy(&px, &x_[k], sizeof px);
            std::memcpy(&py, &y_[k], sizeof py);
            std::memcpy(&pz, &z_[k], sizeof pz);
            const Pair dx = px - cx, dy = py - cy, dz = pz - cz;
            any |= lim > dx * dx + dy * dy + dz * dz;
        }
        return (any[0] | any[1]) != 0;
    }

    int64_t n_;
    KvArray<double, 64> x_, y_, z_;
};

bool IsEmptyCircumSphere4(const KvBubbleNeighbourList& list, const TrimFrame& frame, int64_t k, int64_t i, int64_t j,
                          double factor) {
    KvVec3 c;
    double rho = 0.0;
    if (!KvGetCircumSphere(c, rho, KvVec3(), list[k].localPosition, list[i].localPosition, list[j].localPosition))
        return false;
    const double limit = Square(factor * rho);
    return frame.ForEachInside(c, limit, k, i, j, [](int64_t) { return false; });
}

bool IsEmptyCircumSphere3(const KvBubble* q, const KvBubbleNeighbourList& list, const TrimFrame& frame, int64_t k,
                          int64_t i, double factor) {
    const double tol2 = KvTolerance * KvTolerance;
    KvVec3 vk = list[k].localPosition, vi = list[i].localPosition;
    if (vk.SquareLength() <= tol2 || vi.SquareLength() <= tol2) return false;
    KvVec3 uk = vk, ui = vi;
    uk.Normalize();
    ui.Normalize();
    if (std::fabs(uk.Dot(ui) - 1.0) <= KvTolerance) return false;
    KvVec3 c;
    double rho = 0.0;
    if (!KvGetCircumCircle3(c, rho, KvVec3(), vk, vi)) return false;
    const double limit = Square(factor * rho);
    const bool boundary = IsBoundary(q);
    return frame.ForEachInside(c, limit, k, i, -1, [&](int64_t j) {
        if (boundary && IsBoundary(list[j].bubble)) return false;
        return IsEmptyCircumSphere4(list, frame, k, i, j, factor);
    });
}

// The slightly shrunk sphere on q-k as diameter holds no neighbour, or
// the circles and spheres through those it holds are empty.
bool IsEmptyDiametralSphere(const KvBubble* q, const KvBubbleNeighbourList& list, const TrimFrame& frame, int64_t k,
                            double factor) {
    const KvVec3 m = list[k].localPosition * 0.5;
    const double r2 = (list[k].localPosition - m).SquareLength();
    const double f2 = factor * factor;
    const bool nodeOrEdge = IsNodeOrEdge(q);
    return frame.ForEachInside(m, f2 * r2, k, -1, -1, [&](int64_t i) {
        if (nodeOrEdge && IsNodeOrEdge(list[i].bubble)) return false;
        return IsEmptyCircumSphere3(q, list, frame, k, i, factor);
    });
}

}  // namespace

KVRESULT KvBubbleStore::FindTrimmedLinks(KvBubble* q, KvBubbleNeighbourList& list, double factor,
                                         KvArray<KvBubble*, 1>& cut) const {
    if (list.GetN() != q->adjacency.GetN()) {
        KvErrorPrintf("KvBubbleStore::TrimAdjacency()\n");
        KvErrorPrintf("  There's something wrong with adjacency.\n");
        return KVERR;
    }
    if (bubbleType == KV_BUBBLE_TOFU) {
        // Distances in the box norm: each position keeps its direction and
        // takes its largest component as its length.
        for (KvBubbleLocalNeighbour& e : list) {
            KvVec3& v = e.localPosition;
            const double len = v.Length();
            if (len <= KvTolerance) continue;
            const double box = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
            v = v * (box / len);
        }
    }
    // A neighbour found wanting no longer counts against the later ones.
    TrimFrame frame(list);
    KvArray<int64_t, 64> dropped;
    for (int64_t k = list.GetN() - 1; k >= 0; --k) {
        if (IsEmptyDiametralSphere(q, list, frame, k, factor) && TestOppositeFaceNormal(q, list, k)) continue;
        cut.Append(q);
        cut.Append(list[k].bubble);
        frame.Drop(k);
        dropped.Append(k);
    }
    // Each cut entry leaves the list from its own place, the last entry
    // moving in; the places below it are still as they were.
    for (int64_t k : dropped) list.DeleteBySwapping(k);
    return KVOK;
}

KVBOOL KvBubbleStore::TestOppositeFaceNormal(const KvBubble* q, const KvBubbleNeighbourList& list, int64_t k) const {
    if (useGeodesic == 1) return 1;
    const KvBubbleFace* a = q->GetFace();
    const KvBubbleFace* b = list[k].bubble->GetFace();
    if (!a || !b || !a->handle || !b->handle || a->faceGroupId != b->faceGroupId) return 1;
    const KvVec3 na = a->GetNormal(shell), nb = b->GetNormal(shell);
    if (na.Length() < KvTolerance || nb.Length() < KvTolerance) return 1;
    // Two faces at an exact right angle give a product of rounding noise
    // (-3e-17 on a real part, by which corner the plane fit starts at), and
    // their bubbles must not lose each other by its sign: such a pair is
    // left unpushed and unthinned and ends as a sliver's short edge.
    constexpr double kRoundingNoise = 1e-9;
    return na.Dot(nb) < -kRoundingNoise ? 0 : 1;
}

// ---------------------------------------------------------------------------
// step 2: key order, no repeats

namespace {

KVRESULT TrimStep2(KvBubbleStore& store, int nThread, const TrimPass* pass) {
    const int n = std::clamp(nThread, 1, static_cast<int>(KV_MAX_PARALLEL_THREADS));
    std::vector<TrimStep2Info> info(static_cast<size_t>(n));
    if (pass && !pass->blocks.empty() && pass->blockStart.size() == info.size() + 1) {
        // Each lane finds its lists in the run of blocks step 1 read for it.
        struct Lane {
            KvBubbleStore* store;
            const TrimPass* pass;
            TrimStep2Info* info;
            size_t t;
        };
        std::vector<Lane> lanes(info.size());
        for (size_t t = 0; t < lanes.size(); ++t) lanes[t] = {&store, pass, &info[t], t};
        KvPrintf("Trimming Adjacencies Step 2.\n");
        KvRunInParallel(+[](Lane* lane) {
            const TrimPass& p = *lane->pass;
            size_t judged = p.chosenStart[lane->t];
            const size_t end = p.chosenStart[lane->t + 1];
            lane->info->store = lane->store;
            GatherFromBlocks(p, &lane->store->bubbleList, lane->t, [&](KvBubble* b) {
                if (!b->IsAlive()) return;
                if (judged < end && p.chosen[judged] == b) {
                    const int32_t length = p.orderedLength[judged++];
                    if (length >= 0 && (!p.addsBetween || b->adjacency.GetN() == length)) return;
                }
                lane->info->bubbleList.Append(b);
            });
        },
                        static_cast<int64_t>(lanes.size()), lanes.data());
        // Worked in even shares: the runs of blocks hold very different
        // numbers of lists to sort (the last ones, of new bubbles, few).
        std::vector<KvBubble*> all;
        size_t total = 0;
        for (const TrimStep2Info& r : info) total += static_cast<size_t>(r.bubbleList.GetN());
        all.reserve(total);
        for (TrimStep2Info& r : info) {
            all.insert(all.end(), r.bubbleList.begin(), r.bubbleList.end());
            r.bubbleList.Set(0, nullptr);
        }
        for (size_t t = 0; t < info.size(); ++t) {
            const size_t begin = t * total / info.size(), end = (t + 1) * total / info.size();
            info[t].bubbles = all.data() + begin;
            info[t].nBubble = end - begin;
        }
        KvRunInParallel(TrimStep2Stub, static_cast<int64_t>(info.size()), info.data());
        return KVOK;
    }
    const int64_t total = store.bubbleList.GetN();
    int64_t i = 0;
    size_t judged = 0;  // the judged bubbles come in the same order
    for (auto* it = store.bubbleList.first; it; it = it->next, ++i) {
        KvBubble* b = &it->payload;
        if (!b->IsAlive()) continue;
        if (pass && judged < pass->chosen.size() && pass->chosen[judged] == b) {
            const int32_t length = pass->orderedLength[judged++];
            if (length >= 0 && (!pass->addsBetween || b->adjacency.GetN() == length)) continue;
        }
        info[static_cast<size_t>(i * n / std::max<int64_t>(total, 1))].bubbleList.Append(b);
    }
    for (TrimStep2Info& r : info) r.store = &store;
    KvPrintf("Trimming Adjacencies Step 2.\n");
    KvRunInParallel(TrimStep2Stub, n, info.data());
    return KVOK;
}

}  // namespace

KVRESULT KvBubbleStore::TrimAdjacencyStep2(int nThread) { return TrimStep2(*this, nThread, nullptr); }

// ---------------------------------------------------------------------------
// boundary questions of the trimming

KVBOOL KvBubbleStore::IsBubbleOnAnyFaceGroup(const KvBubble* bubble, int64_t n, const int32_t* faceGroupIds) const {
    if (!bubble || bubble->GetKind() == KV_BUBBLE_FREE) return 0;
    KvBubbleFaceGroupIdList groups;
    GetFaceGroupOfBubble(groups, bubble);
    for (int32_t g : groups)
        for (int64_t i = 0; i < n; ++i)
            if (g == faceGroupIds[i]) return 1;
    return 0;
}

KVRESULT KvBubbleStore::SumPolygonNormalsAroundBubble(KvVec3& normal, const KvBubble* bubble,
                                                     const std::function<bool(const KvBubbleFace*)>& keep) const {
    normal = KvVec3();
    if (!bubble) return KVERR;
    if (const KvBubbleFace* face = bubble->GetFace()) {
        normal = shell.GetNormalOfPolygon(face->handle);
        return KVOK;
    }
    const KvShellSearchTable* table = shell.GetSearchTable();
    int64_t n = 0;
    KvShellPolygonView polygons;
    bool found = false;
    if (const KvBubbleVertex* vertex = bubble->GetNodeVertex())
        found = table && table->FindPolygonListByVertex(n, polygons, &shell, vertex->handle);
    else if (const KvBubbleEdge* edge = bubble->GetEdge())
        found = table && table->FindPolygonListByEdge(n, polygons, &shell, edge->vertex0, edge->vertex1);
    if (!found || n == 0) return KVERR;
    bool any = false;
    for (int64_t i = 0; i < n; ++i) {
        if (!keep(shell.GetPolygon(polygons[i]))) continue;
        normal += shell.GetNormalOfPolygon(polygons[i]);
        any = true;
    }
    if (!any) return KVERR;
    return normal.Normalize();
}

KVRESULT KvBubbleStore::GetBubbleNormalOfFaceGroup(KvVec3& normal, const KvBubble* bubble, int32_t faceGroupId) const {
    return SumPolygonNormalsAroundBubble(normal, bubble, [faceGroupId](const KvBubbleFace* face) {
        return faceGroupId < 0 || (face && face->faceGroupId == faceGroupId);
    });
}

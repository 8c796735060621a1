// Every bubble's list of the bubbles it interacts with: a kd-tree search
// links the pairs within reach on the owner threads, pairs across two
// threads are tested there and linked on the calling thread, and a sort by
// key makes the lists independent of how the work was split.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "bubble/store.h"
#include "foundation/kd_tree.h"
#include "foundation/memory.h"
#include "foundation/parallel.h"
#include "foundation/printf.h"
#include "foundation/sort.h"

using KvBubbleCandidateList = KvArray<KvBubble*, 128>;

// Held by the store, but between builds it holds storage only where no copy
// could be made: the tree's nodes go before the searches, which read the
// copy alone, and the copy after them, so that neither is held beside the
// growing lists nor through the population rules (the packing's peak).
class KvBubbleKdTreeToBuildAdjacency : public Kv3dTree<KvBubble*> {
public:
    // The searches' copy of the tree; empty when the tree is too small to
    // be built in one go.
    Kv3dFlatTree<KvBubble*> flat;
    // What the pair screen reads of each bubble, by the copy's index, none
    // of which a build changes: beside the copy's positions, so that a
    // candidate out of reach costs no miss on its record. The flag word's
    // upper half is unused, so 16 bytes hold it all: the array sits beside
    // the growing lists at the cycle's peak.
    struct Seen {
        double size;
        uint32_t key;
        uint16_t flags;
        int16_t ownerThread;
    };
    static_assert(sizeof(Seen) == 16);
    // Left unset for the threads that fill it to touch first.
    std::unique_ptr<Seen[]> seen;
};

struct KvBubbleStore::BuildAdjacencyThreadInfo {
    KvBubbleStore* store = nullptr;
    int64_t nBubble = 0;
    KvBubble* const* bubbles = nullptr;
    std::atomic<int>* movableEdgeFound = nullptr;
    int edgeMode = 0;
    int type = 0;
    int searchMode = 0;
    const KvBubbleKdTreeToBuildAdjacency* tree = nullptr;
    KvArray<KvBubble*, 1> deferred;  // two entries a pair
    // The thread's live bubbles in the tree's layout order.
    std::vector<KvBubble*> order;
    // Search mode 1: the clean bubbles whose lists this thread's links grew.
    std::vector<KvBubble*> touched;
    // By key, whether a bubble is on its owner's `touched` already (only
    // the owner's thread, then the calling thread, writes its entry).
    uint8_t* listed = nullptr;
    size_t nListed = 0;
    int32_t thread = 0;
};

struct KvBubbleStore::AfterBuildAdjacencyThreadInfo {
    KvBubbleStore* store = nullptr;
    const std::vector<KvBubble*>* order = nullptr;
    const std::vector<KvBubble*>* touched = nullptr;
    int searchMode = 0;
    int64_t nBubble = 0;
    KvBubble* const* bubbles = nullptr;
};

namespace {

constexpr double kReach2 = 1.5 * 1.5;
// Room a list gets with its first link: a bubble in a packing has about
// seventeen neighbours in reach. With an odd count the block and the
// allocator's 8-byte header fill whole 16-byte granules.
constexpr int32_t kListReserve = 17;
constexpr double kTofuSubRadius = 1.7320508 - 1.0;

// Once per bubble: listed at every link, a packing's incremental build
// held four million entries for 0.8 million bubbles at its peak.
void AddTouchedOnce(std::vector<KvBubble*>& touched, uint8_t* listed, size_t nListed, KvBubble* c) {
    if (c->key < nListed) {
        if (listed[c->key]) return;
        listed[c->key] = 1;
    }
    touched.push_back(c);
}

void BuildAdjacencyStub(KvBubbleStore::BuildAdjacencyThreadInfo* info) { info->store->BuildAdjacencyOfThread(*info); }
void AfterBuildAdjacencyStub(KvBubbleStore::AfterBuildAdjacencyThreadInfo* info) {
    info->store->AfterBuildAdjacency(*info);
}

bool Lists(const KvBubble* a, const KvBubble* b) {
    for (const KvBubble* n : a->adjacency)
        if (n == b) return true;
    return false;
}

// A full list grows by two entries, not to twice its size: lists end
// close to their size, which sets the build's peak. The blocks a growth
// gives back are the size the next list to grow or to start asks for, so
// they are taken again at once while the build goes on.
constexpr int32_t kListStep = 2;

void AppendLink(KvTightArray<KvBubble*, int32_t>& list, KvBubble* b) {
    const int32_t n = list.GetN();
    if (n == list.GetCapacity()) {
        KvTightArray<KvBubble*, int32_t> grown;
        if (grown.AllocExact(n == 0 ? kListReserve : n + kListStep)) {
            KvBubble** to = grown.begin();
            KvBubble* const* from = list.begin();
            for (int32_t i = 0; i < n; ++i) to[i] = from[i];
            grown.Alloc(n, 1);
            list = std::move(grown);
        }
    }
    list.Append(b);
}

// Both directions of a new link, b's list first.
void Link(KvBubble* a, KvBubble* b) {
    AppendLink(b->adjacency, a);
    AppendLink(a->adjacency, b);
}

void LinkIfAbsent(KvBubble* a, KvBubble* b) {
    if (!Lists(a, b)) AppendLink(a->adjacency, b);
    if (!Lists(b, a)) AppendLink(b->adjacency, a);
}

KvVec3 Column(const KvMatrix3x3& m, int c) { return KvVec3(m.m[c], m.m[3 + c], m.m[6 + c]); }

void CornerOffsetOf(KvVec3 corner[8], const KvMatrix3x3& axes, const double size[3]) {
    KvBubbleMakeCornerOffset(corner, Column(axes, 0) * size[0], Column(axes, 1) * size[1], Column(axes, 2) * size[2]);
}

// Keys are unique to a bubble, so any sort gives the same list. Lists are
// short: an insertion sort takes a fraction of the quicksort's time there.
void SortByKey(KvTightArray<KvBubble*, int32_t>& list, KvArray<uint32_t, 64>& keys) {
    constexpr int32_t kShort = 48;
    const int32_t n = list.GetN();
    if (n < 2) return;
    keys.Alloc(n, 0);
    uint32_t* k = keys.GetArray();
    KvBubble** b = list.GetArray();
    for (int32_t i = 0; i < n; ++i) k[i] = b[i]->key;
    if (n > kShort) {
        KvQuickSortFindingRange<uint32_t, KvBubble*>(n, k, b);
        return;
    }
    for (int32_t i = 1; i < n; ++i) {
        const uint32_t key = k[i];
        KvBubble* const item = b[i];
        int32_t j = i;
        for (; j > 0 && k[j - 1] > key; --j) {
            k[j] = k[j - 1];
            b[j] = b[j - 1];
        }
        k[j] = key;
        b[j] = item;
    }
}

bool IsEdgeOrNodeOf(const KvBubbleEdge* edge, const KvBubbleVertex* vertex) {
    if (!edge || !vertex) return false;
    if (edge->HasVertex(vertex->handle)) return true;
    if (!edge->edgeGroup) return false;
    for (KvShellVertexHandle v : edge->edgeGroup->vertexList)
        if (v == vertex->handle) return true;
    return false;
}

// The pair test is symmetric for round JerryBean bubbles off the geodesic
// rule (Tofu corners and geodesic positions are b's own): when c's search
// box holds b too, c tests the pair, and b leaves it to the one of the two
// with the lower key. Without this every such pair was tested twice, and
// across threads deferred twice. c is given by its key, first size, flags
// and position.
bool MeetsFromItsOwnSearch(const KvBubbleStore& store, const KvBubble* b, uint32_t key, double size, uint32_t flags,
                           const KvVec3& position, double f, const KvBubbleStore::BuildAdjacencyThreadInfo& info) {
    if (store.isotropic != 1 || info.type == KV_BUBBLE_TOFU || store.useGeodesic == 1 || key > b->key) return false;
    if (info.searchMode == 1 && !(flags & KV_BUBBLE_ADJACENCY_DIRTY)) return false;
    // c's box exactly as c's own search forms it, and the tree's half-open
    // test.
    const KvVec3 h(f * size, f * size, f * size);
    const KvVec3 lo = position - h, hi = position + h;
    const KvVec3& p = b->position;
    return lo.x <= p.x && p.x < hi.x && lo.y <= p.y && p.y < hi.y && lo.z <= p.z && p.z < hi.z;
}

// False only where IsBubblePairClose is false for the round bubble a and
// the candidate at position with the given size and flags, off the
// geodesic rule: the same reach, worked out the same way, from the copy's
// values instead of the candidate's record. Most candidates in the search
// box are out of reach.
bool MayReach(const KvBubble* a, const KvVec3& position, double size, uint32_t flags, const KvVec3* corner,
              int32_t bubbleType) {
    const KvVec3 d = a->position - position;
    const double s = a->size[0] + size;
    if (s * s * kReach2 >= d.SquareLength()) return true;
    if (bubbleType != KV_BUBBLE_TOFU || !corner) return false;
    // A face bubble meets an edge bubble with the corners of another frame.
    if (a->GetKind() == KV_BUBBLE_FACE && (flags & 0xFu) == KV_BUBBLE_EDGE) return true;
    const double r = kTofuSubRadius * a->size[0] + size;
    const double limit = r * r * kReach2;
    const KvVec3 ab = position - a->position;
    for (int k = 0; k < 8; ++k)
        if (limit >= (corner[k] - ab).SquareLength()) return true;
    return false;
}

struct SeenShare {
    KvBubbleKdTreeToBuildAdjacency* tree;
    int64_t begin, end;
};

// A thread's own bubbles in the tree's layout order, read from the copy:
// every thread walks the whole order and keeps its own.
void TakeOrderStub(KvBubbleStore::BuildAdjacencyThreadInfo* info) {
    const KvBubbleKdTreeToBuildAdjacency& tree = *info->tree;
    const int32_t me = info->thread;
    std::vector<KvBubble*>& order = info->order;
    tree.flat.ForEachInTreeOrder([&](int64_t k) {
        if (tree.seen[k].ownerThread == me) order.push_back(tree.flat.GetPayload(k));
    });
}

struct DeferredLane {
    std::vector<KvBubbleStore::BuildAdjacencyThreadInfo>* info;
    int32_t owner;
};

void ConnectDeferredLaneStub(DeferredLane* lane) {
    const int32_t me = lane->owner;
    for (const KvBubbleStore::BuildAdjacencyThreadInfo& r : *lane->info) {
        KvBubble* const* pairs = r.deferred.GetArray();
        const int64_t n = r.deferred.GetN() / 2;
        for (int64_t i = 0; i < n; ++i) {
            KvBubble* a = pairs[2 * i];
            KvBubble* b = pairs[2 * i + 1];
            // b's list first, as Link grows them.
            if (b->ownerThread == me && !Lists(b, a)) AppendLink(b->adjacency, a);
            if (a->ownerThread == me && !Lists(a, b)) AppendLink(a->adjacency, b);
        }
    }
}

void TakeSeenStub(SeenShare* share) {
    for (int64_t i = share->begin; i < share->end; ++i) {
        const KvBubble* b = share->tree->flat.GetPayload(i);
        share->tree->seen[i] = {b->size[0], b->key, static_cast<uint16_t>(b->LoadFlags()), b->ownerThread};
    }
}

}  // namespace

KVBOOL KvBubbleIsWithinReach(const KvVec3& positionA, const KvMatrix3x3& axesA, const double sizeA[3],
                             const KvVec3& positionB, const KvMatrix3x3& axesB, const double sizeB[3]) {
    const KvVec3 d = positionA - positionB;
    const double d2 = d.SquareLength();
    if (d2 <= KvTolerance * KvTolerance) return 1;
    // An ellipsoid's radius lies between its smallest and largest size:
    // most pairs are settled without solving for the radii.
    const double far = 1.5 * (std::max({sizeA[0], sizeA[1], sizeA[2]}) + std::max({sizeB[0], sizeB[1], sizeB[2]}));
    if (d2 > far * far) return 0;
    const double near = 1.5 * (std::min({sizeA[0], sizeA[1], sizeA[2]}) + std::min({sizeB[0], sizeB[1], sizeB[2]}));
    if (near > 0.0 && d2 <= near * near) return 1;
    double ra = 0.0, rb = 0.0;
    if (!KvGetEllipsoidRadius(ra, axesA, sizeA, d) || !KvGetEllipsoidRadius(rb, axesB, sizeB, d)) return 0;
    const double r = 1.5 * (ra + rb);
    return d2 <= r * r ? 1 : 0;
}

KVRESULT KvBubbleStore::BuildAdjacency(int edgeMode, int type, int searchMode, int nThread) {
    CleanUpDeletedBubble();
    // The shell's list positions are not read here: cached, they would sit
    // under the packing's peak.
    bubbleList.Encache();
    edgeList.Encache();
    AssignBubbleToThread(nThread);
    // What the steps before left freed (the population rules, the deal's
    // sort) would otherwise stay resident under the build's peak.
    KvReturnFreedMemory();
    int movableEdgeFound = 0;
    BuildAdjacencyByKdTree(movableEdgeFound, edgeMode, type, searchMode, nThread);
    if (movableEdgeFound && edgeMode != 1) {
        BuildEdgeEdgeAdjacency();
        // Only boundary bubbles gained links; keep every list in key order.
        KvArray<uint32_t, 64> keys;
        for (auto* it = bubbleList.first; it; it = it->next)
            if (it->payload.GetKind() == KV_BUBBLE_EDGE || it->payload.GetKind() == KV_BUBBLE_NODE)
                SortByKey(it->payload.adjacency, keys);
    }
    return KVOK;
}

KVRESULT KvBubbleStore::BuildAdjacencyByKdTree(int& movableEdgeFound, int edgeMode, int type, int searchMode,
                                               int nThread) {
    std::atomic<int> found{0};
    std::vector<KvBubble*> live;
    live.reserve(static_cast<size_t>(bubbleList.GetN()));
    for (auto* it = bubbleList.first; it; it = it->next) {
        KvBubble& b = it->payload;
        if (searchMode == 0) b.adjacency.Set(0, nullptr);
        if (b.IsAlive()) live.push_back(&b);
    }
    // The tree balances itself, so the insertion order needs no shuffle.
    KvPrintf("Shuffling...\n");
    KvPrintf("done.\n");

    if (!adjacencyTree) adjacencyTree = std::make_shared<KvBubbleKdTreeToBuildAdjacency>();
    KvBubbleKdTreeToBuildAdjacency& tree = *adjacencyTree;
    // Built here on all threads; the first search would build it alone
    // while the other threads wait.
    const auto get = [&live](int64_t i, KvVec3& position, KvBubble*& payload) {
        payload = live[static_cast<size_t>(i)];
        position = payload->position;
    };
    if (!tree.BuildFrom(static_cast<int64_t>(live.size()), get, nThread)) {
        for (KvBubble* b : live) tree.Add(b->position, b);
        tree.LinkPendingOnThreads(nThread);
    }
    std::vector<KvBubble*>().swap(live);
    if (tree.flat.CopyFrom(tree, nThread)) {
        const int64_t m = tree.flat.GetN();
        tree.seen.reset(new (std::nothrow) KvBubbleKdTreeToBuildAdjacency::Seen[static_cast<size_t>(m)]);
        if (!tree.seen) tree.flat.Release();  // the searches go to the tree
    }
    // The copy walks in the tree's order by itself: the nodes go before
    // the values, the orders and the lists take pages of their own.
    if (tree.flat.GetN() > 0) tree.CleanUp();
    if (tree.flat.GetN() > 0) {
        const int64_t m = tree.flat.GetN();
        const int64_t lanes = m < (1 << 16) ? 1 : std::clamp<int64_t>(nThread, 1, KV_MAX_PARALLEL_THREADS);
        std::vector<SeenShare> shares(static_cast<size_t>(lanes));
        for (int64_t l = 0; l < lanes; ++l) shares[static_cast<size_t>(l)] = {&tree, l * m / lanes, (l + 1) * m / lanes};
        KvRunInParallel(TakeSeenStub, lanes, shares.data());
    }

    const int64_t n = threadBubbleList.GetN();
    std::vector<BuildAdjacencyThreadInfo> info(static_cast<size_t>(n));
    // Each thread works through its bubbles in the tree's layout order, so
    // that one search walks the nodes and meets the bubbles the last one
    // did. In the thread lists' order (along one axis) every search went to
    // another part of the tree, and eight threads took longer than one.
    for (int64_t t = 0; t < n; ++t) {
        info[static_cast<size_t>(t)].order.reserve(threadBubbleList[t].GetN());
        info[static_cast<size_t>(t)].thread = static_cast<int32_t>(t);
        info[static_cast<size_t>(t)].tree = &tree;
    }
    KVRESULT walked = KVOK;
    if (tree.flat.GetN() > 0)
        KvRunInParallel(TakeOrderStub, n, info.data());
    else
        walked = tree.ForEachItem([&info](const KvVec3&, KvBubble* const& b) {
            info[static_cast<size_t>(b->ownerThread)].order.push_back(b);
        });
    if (!walked)
        for (int64_t t = 0; t < n; ++t) {
            std::vector<KvBubble*>& order = info[static_cast<size_t>(t)].order;
            order.clear();
            for (KvBubble* b : threadBubbleList[t])
                if (b->IsAlive()) order.push_back(b);
        }
    std::vector<uint8_t> listed(searchMode == 1 ? nextBubbleKey : 0, 0);
    for (int64_t t = 0; t < n; ++t) {
        BuildAdjacencyThreadInfo& r = info[static_cast<size_t>(t)];
        r.listed = listed.data();
        r.nListed = listed.size();
        r.store = this;
        r.nBubble = threadBubbleList[t].GetN();
        r.bubbles = threadBubbleList[t].GetArray();
        r.movableEdgeFound = &found;
        r.edgeMode = edgeMode;
        r.type = type;
        r.searchMode = searchMode;
        r.tree = &tree;
    }
    KvRunInParallel(BuildAdjacencyStub, n, info.data());
    tree.flat.Release();
    tree.seen.reset();
    // The copy's pages would otherwise stay resident through the
    // refinement and the iterations that follow, on top of the new lists.
    KvReturnFreedMemory();
    if (searchMode == 0 && n > 1) {
        // Each list is grown by its owner's lane, in the pairs' order. A
        // full build's lists are symmetric throughout, so each side's own
        // test decides as the pair's test on one thread did.
        std::vector<DeferredLane> lanes(static_cast<size_t>(n));
        for (int64_t t = 0; t < n; ++t) lanes[static_cast<size_t>(t)] = {&info, static_cast<int32_t>(t)};
        KvRunInParallel(ConnectDeferredLaneStub, n, lanes.data());
    }
    for (BuildAdjacencyThreadInfo& r : info) {
        if (searchMode == 0 && n > 1) break;
        ConnectDeferredPair(r.deferred.GetN() / 2, r.deferred.GetArray());
        if (searchMode != 1) continue;
        for (int64_t i = 1; i < r.deferred.GetN(); i += 2) {
            KvBubble* c = r.deferred[i];
            if (!c->IsAdjacencyDirty())
                AddTouchedOnce(info[static_cast<size_t>(c->ownerThread)].touched, r.listed, r.nListed, c);
        }
    }

    std::vector<AfterBuildAdjacencyThreadInfo> after(static_cast<size_t>(n));
    for (int64_t t = 0; t < n; ++t)
        after[static_cast<size_t>(t)] = {this,
                                         &info[static_cast<size_t>(t)].order,
                                         &info[static_cast<size_t>(t)].touched,
                                         searchMode,
                                         threadBubbleList[t].GetN(),
                                         threadBubbleList[t].GetArray()};
    KvRunInParallel(AfterBuildAdjacencyStub, n, after.data());
    threadLayoutOrder.resize(static_cast<size_t>(n));
    for (int64_t t = 0; t < n; ++t) threadLayoutOrder[static_cast<size_t>(t)].swap(info[static_cast<size_t>(t)].order);
    movableEdgeFound = found.load(std::memory_order_relaxed);
    return KVOK;
}

void KvBubbleStore::BuildAdjacencyOfThread(BuildAdjacencyThreadInfo& info) {
    KvBubbleCandidateList candidates;
    // Beside each candidate whether its owner is this thread.
    KvArray<uint8_t, 128> own;
    KvArray<int64_t, 128> found;
    const KvBubbleKdTreeToBuildAdjacency& tree = *info.tree;
    const bool flat = tree.flat.GetN() > 0;
    const bool screen = flat && isotropic == 1 && useGeodesic != 1;
    const double f = bubbleType == KV_BUBBLE_TOFU ? 3.6 : 3.2;
    KvVec3 corner[8];
    for (int64_t i = 0; i < info.nBubble; ++i) {
        KvBubble* b = info.bubbles[i];
        if (info.searchMode != 0 && !b->IsAdjacencyDirty()) continue;
        if (b->GetKind() == KV_BUBBLE_EDGE && !b->IsFixed()) info.movableEdgeFound->store(1, std::memory_order_relaxed);
    }
    for (KvBubble* b : info.order) {
        if (info.searchMode == 1 && !b->IsAdjacencyDirty()) continue;

        KvVec3 lo, hi;
        if (isotropic == 1) {
            const KvVec3 h(f * b->size[0], f * b->size[0], f * b->size[0]);
            lo = b->position - h;
            hi = b->position + h;
        } else {
            KvVec3 box[8];
            const double scaled[3] = {f * b->size[0], f * b->size[1], f * b->size[2]};
            CornerOffsetOf(box, b->GetAxes(), scaled);
            lo = hi = b->position + box[0];
            for (const KvVec3& o : box)
                for (int c = 0; c < 3; ++c) {
                    lo[c] = std::fmin(lo[c], b->position[c] + o[c]);
                    hi[c] = std::fmax(hi[c], b->position[c] + o[c]);
                }
        }
        candidates.Set(0, nullptr);  // gives back heap storage beyond 256
        own.Set(0, nullptr);
        found.Set(0, nullptr);
        // Straight onto the list: a virtual call per item found cost more
        // than the append itself.
        if (flat)
            tree.flat.SearchIndex(lo, hi, found);
        else
            tree.MakeItemList(nullptr, &candidates, nullptr, lo, hi);
        if (info.searchMode == 0) b->SetAdjacencyDirty(false);

        const KvVec3* offsets = nullptr;
        if (info.type == KV_BUBBLE_TOFU) {
            CornerOffsetOf(corner, b->GetAxes(), b->size);
            offsets = corner;
        }
        for (const int64_t k : found) {
            const KvBubbleKdTreeToBuildAdjacency::Seen& seen = tree.seen[k];
            const KvVec3 position = tree.flat.GetPosition(k);
            if (MeetsFromItsOwnSearch(*this, b, seen.key, seen.size, seen.flags, position, f, info)) continue;
            if (screen && !MayReach(b, position, seen.size, seen.flags, offsets, bubbleType)) continue;
            candidates.Append(tree.flat.GetPayload(k));
            own.Append(seen.ownerThread == b->ownerThread ? 1 : 0);
        }
        if (!flat) {
            own.Set(0, nullptr);
            for (KvBubble* c : candidates) own.Append(c->ownerThread == b->ownerThread ? 1 : 0);
        }
        for (int64_t i = 0; i < candidates.GetN(); ++i) {
            KvBubble* c = candidates[i];
            if (!flat && MeetsFromItsOwnSearch(*this, b, c->key, c->size[0], c->LoadFlags(), c->position, f, info))
                continue;
            if (own[i]) {
                // Only an incremental build asks whether c's list grew.
                const int32_t had = info.searchMode == 1 ? c->adjacency.GetN() : 0;
                ConnectBubblePairIfClose(b, c, info.edgeMode, info.tree, offsets);
                if (info.searchMode == 1 && c->adjacency.GetN() != had && !c->IsAdjacencyDirty())
                    AddTouchedOnce(info.touched, info.listed, info.nListed, c);
            } else if (IsBubblePairClose(b, c, info.edgeMode, offsets)) {
                // The test reads no list, so it runs here; only the link
                // waits for the calling thread. Testing every pair there
                // left a third of the build on one thread.
                info.deferred.Append(b);
                info.deferred.Append(c);
            }
        }
    }
}

void KvBubbleStore::ConnectDeferredPair(int64_t nPair, KvBubble* const* pairs) {
    for (int64_t i = 0; i < nPair; ++i) {
        KvBubble* a = pairs[2 * i];
        KvBubble* b = pairs[2 * i + 1];
        if (!Lists(a, b)) Link(a, b);
    }
}

void KvBubbleStore::ConnectBubblePairIfClose(KvBubble* a, KvBubble* b, int edgeMode,
                                             const KvBubbleKdTreeToBuildAdjacency* tree, const KvVec3* corner) {
    (void)tree;
    // The test for an existing link walks a's list, so it waits until the
    // pair is found in reach.
    if (IsBubblePairClose(a, b, edgeMode, corner) && !Lists(a, b)) Link(a, b);
}

bool KvBubbleStore::IsBubblePairClose(const KvBubble* a, const KvBubble* b, int edgeMode,
                                      const KvVec3* corner) const {
    if (a == b) return false;
    if (a->GetKind() == KV_BUBBLE_EDGE && b->GetKind() == KV_BUBBLE_EDGE && edgeMode != 1) return false;
    if (a->IsFixed() && b->IsFixed()) return false;
    if (!IsAdjacencyAllowed(a, b, edgeMode) && !IsAdjacencyAllowed(b, a, edgeMode)) return false;

    KvVec3 pb = b->position;
    if (useGeodesic == 1) {
        KvVec3 geodesic, end;
        if (GetGeodesicNeighbourPosition(geodesic, end, a, b)) pb = geodesic;
    }
    const KvVec3 d = a->position - pb;
    bool reach;
    if (isotropic == 1) {
        const double s = a->size[0] + b->size[0];
        reach = s * s * kReach2 >= d.SquareLength();
    } else {
        reach = KvBubbleIsWithinReach(a->position, a->GetAxes(), a->size, pb, b->GetAxes(), b->size) == 1;
    }
    if (reach) return true;
    if (bubbleType != KV_BUBBLE_TOFU || !corner) return false;

    // The corners of a Tofu box reach further than its sphere.
    const double sub[3] = {kTofuSubRadius * a->size[0], kTofuSubRadius * a->size[1], kTofuSubRadius * a->size[2]};
    KvMatrix3x3 frame = a->GetAxes();
    KvVec3 edgeCorner[8];
    if (a->GetKind() == KV_BUBBLE_FACE && b->GetKind() == KV_BUBBLE_EDGE && GetEdgeFaceFrame(frame, a, b)) {
        CornerOffsetOf(edgeCorner, frame, a->size);
        corner = edgeCorner;
    }
    const KvVec3 ab = pb - a->position;
    if (isotropic == 1) {
        // One reach for every corner: worked out once, the loop only
        // measures.
        const double r = sub[0] + b->size[0];
        const double limit = r * r * kReach2;
        for (int k = 0; k < 8; ++k)
            if (limit >= (corner[k] - ab).SquareLength()) return true;
        return false;
    }
    for (int k = 0; k < 8; ++k) {
        const KvVec3 v = corner[k] - ab;
        const double v2 = v.SquareLength();
        double r = 0.0;  // 0 when the corner sits on b's centre
        if (v2 > KvTolerance * KvTolerance) {
            double rs = 0.0, rb = 0.0;
            if (!KvGetEllipsoidRadius(rs, frame, sub, v) || !KvGetEllipsoidRadius(rb, b->GetAxes(), b->size, v)) continue;
            r = rs + rb;
        }
        if (r * r * kReach2 >= v2) return true;
    }
    return false;
}

KVBOOL KvBubbleStore::IsAdjacencyAllowed(const KvBubble* a, const KvBubble* b, int edgeMode) const {
    if (a->IsFixed() && b->IsFixed()) return 0;
    const uint32_t kindB = b->GetKind();
    switch (a->GetKind()) {
        case KV_BUBBLE_FREE:
            return 1;
        case KV_BUBBLE_NODE:
            return 0;
        case KV_BUBBLE_EDGE: {
            const KvBubbleEdge* edge = a->GetEdge();
            if (kindB == KV_BUBBLE_FACE) return IsBubbleOnFaceGroup(a, b->GetFace()->faceGroupId);
            if (kindB == KV_BUBBLE_EDGE) {
                const KvBubbleEdge* other = b->GetEdge();
                if (edge == other) return 1;
                if (bubbleType == KV_BUBBLE_TOFU && edgeMode == 1) return 1;
                if (bubbleType == KV_BUBBLE_JERRYBEAN || bubbleType == KV_BUBBLE_TOFU)
                    return edge && other && edge->edgeGroup && edge->edgeGroup == other->edgeGroup ? 1 : 0;
                return 1;
            }
            if (kindB == KV_BUBBLE_NODE) return IsEdgeOrNodeOf(edge, b->GetNodeVertex()) ? 1 : 0;
            return 0;
        }
        case KV_BUBBLE_FACE: {
            if (bubbleType == KV_BUBBLE_TOFU && edgeMode == 1) return 1;
            if (bubbleType != KV_BUBBLE_JERRYBEAN && bubbleType != KV_BUBBLE_TOFU) return 0;
            const int32_t group = a->GetFace()->faceGroupId;
            if (kindB == KV_BUBBLE_FACE) return b->GetFace()->faceGroupId == group ? 1 : 0;
            if (kindB == KV_BUBBLE_EDGE || kindB == KV_BUBBLE_NODE) return IsBubbleOnFaceGroup(b, group);
            return 0;
        }
        default:
            return 0;
    }
}

KVRESULT KvBubbleStore::BuildEdgeEdgeAdjacency() {
    KvPrintf("Build Adjacency (Edge-Edge)\n");
    KvProgressCounter progress;
    progress.Begin(constEdgeList.GetN());
    MakeEdgeBubbleList();
    KvBubbleOrderedList order;
    for (auto* it = constEdgeList.first; it; it = it->next) {
        progress.Increment();
        KvBubbleEdgeGroup* constEdge = &it->payload;
        if (!OrderBubbleOnConstrainedEdge(order, constEdge)) continue;
        const int64_t n = order.GetN();
        for (int64_t i = 0; i + 1 < n; ++i)
            if (order[i] != order[i + 1]) LinkIfAbsent(order[i], order[i + 1]);
        if (constEdge->isLoop && n > 1 && order[n - 1] != order[0]) LinkIfAbsent(order[0], order[n - 1]);
    }
    ClearEdgeBubbleList();
    progress.End();
    return KVOK;
}

namespace {

// The sort waits on the neighbours' records for their keys, and on each
// list's storage: records are asked for well ahead, the storage and the
// neighbours nearer.
constexpr size_t kSortRecordLead = 16, kSortListLead = 8, kSortKeyLead = 4;

template <typename Take>
void SortListsByKey(KvBubble* const* bubbles, size_t n, KvArray<uint32_t, 64>& keys, const Take& take) {
    for (size_t i = 0; i < n; ++i) {
        if (i + kSortRecordLead < n) __builtin_prefetch(&bubbles[i + kSortRecordLead]->adjacency);
        if (i + kSortListLead < n && take(bubbles[i + kSortListLead]))
            __builtin_prefetch(bubbles[i + kSortListLead]->adjacency.GetArray());
        if (i + kSortKeyLead < n && take(bubbles[i + kSortKeyLead]))
            for (const KvBubble* m : bubbles[i + kSortKeyLead]->adjacency) __builtin_prefetch(m);
        KvBubble* b = bubbles[i];
        if (take(b)) SortByKey(b->adjacency, keys);
    }
}

}  // namespace

void KvBubbleStore::AfterBuildAdjacency(AfterBuildAdjacencyThreadInfo& info) {
    KvArray<uint32_t, 64> keys;
    const std::vector<KvBubble*>& order = *info.order;
    const std::vector<KvBubble*>& touched = *info.touched;
    const auto all = [](const KvBubble*) { return true; };
    // An incremental build only appends to the lists of dirty bubbles and
    // of those it linked them to; the others keep the order the last
    // trimming left, and reading every neighbour's key again cost as much
    // as the search.
    if (info.searchMode == 1) {
        SortListsByKey(order.data(), order.size(), keys, [](const KvBubble* b) { return b->IsAdjacencyDirty(); });
        SortListsByKey(touched.data(), touched.size(), keys, all);
    } else {
        // In layout order the neighbours' keys are mostly still in cache.
        SortListsByKey(order.data(), order.size(), keys, all);
    }
    for (int64_t i = 0; i < info.nBubble; ++i)
        if (!info.bubbles[i]->IsAlive()) SortByKey(info.bubbles[i]->adjacency, keys);
}

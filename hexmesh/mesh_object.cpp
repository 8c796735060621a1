#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <type_traits>
#include <vector>

#include "foundation/error.h"
#include "foundation/parallel.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/mesh_corners.h"
#include "hexmesh/mesh_internal.h"
#include "hexmesh/node_stamps.h"
#include "shell/shell.h"

KvHexDominantMesh::KvHexDominantMesh() : meshId(kvdetail::TakeMeshId(this)) {
    loadingTable.name = "Loading";
    nodeKeyTable.name = "Node";
    edgeKeyTable.name = "Edge";
    elem2dKeyTable.name = "Elem2d";
    elem3dKeyTable.name = "Elem3d";
    constEdgeIdTable.name = "Edge Grp";
    faceGroupIdTable.name = "Face Grp";
    nodeGroupIdTable.name = "Node Grp";
    elem3dGroupIdTable.name = "Elem3d Grp";
    triangleTable.name = "Triangle";
    quadTable.name = "Quad";
}

KvHexDominantMesh::~KvHexDominantMesh() {
    CleanUp();
    kvdetail::ReleaseMeshId(meshId);
    // The members release the rest (lists before their pools, by declaration order).
}

namespace {

template <typename Table>
void Recreate(Table& table, int64_t nBucket) {
    table.CleanUp();
    table.Resize(nBucket);
}

}  // namespace

KVRESULT KvHexDominantMesh::CleanUp() {
    if (KvMeshNodeStamps* s = KvMeshStampsFor(this)) s->TouchAll();
    // Frozen elements go through their own purges first, so that what they
    // held (mid-node records of faces and edges left unused) is released too.
    DeleteFrozenElem3dAll();
    DeleteFrozenElem2dAll();
    edgeStore.DeleteFrozenAll();
    nodeStore.DeleteFrozenAll();

    Recreate(nodeKeyTable, 1024);
    Recreate(edgeKeyTable, 1024);
    Recreate(elem2dKeyTable, 1024);
    Recreate(elem3dKeyTable, 1024);
    Recreate(faceGroupIdTable, 1024);
    Recreate(nodeGroupIdTable, 1024);
    Recreate(elem3dGroupIdTable, 1024);
    Recreate(triangleTable, 1024);
    Recreate(quadTable, 1024);
    Recreate(loadingTable, 1024);

    nodeStore.CleanUp();
    edgeStore.CleanUp();
    elem2dStore.CleanUp();
    elem3dStore.CleanUp();

    loadingList.CleanUp();
    faceGroupList.CleanUp();
    nodeGroupList.CleanUp();
    elem3dGroupList.CleanUp();
    yRecordList.CleanUp();
    frontBackPairList.CleanUp();
    volumeList.CleanUp();
    edgeMidNodeList.CleanUp();
    edgeMidNodeTable.CleanUp();
    el2dMidNodeList.CleanUp();
    el2dMidNodeTable.CleanUp();

    CollectGarbage();
    scratchShell.reset();
    commandLine.Set("");
    markers.Clear();
    fileName.Set("");
    return KVOK;
}

KVRESULT KvHexDominantMesh::CollectGarbage() {
    constEdgeAllocator.ReleaseUnusedBlocks();
    faceGroupAllocator.ReleaseUnusedBlocks();
    nodeGroupAllocator.ReleaseUnusedBlocks();
    elem3dGroupAllocator.ReleaseUnusedBlocks();
    yRecordAllocator.ReleaseUnusedBlocks();
    frontBackPairAllocator.ReleaseUnusedBlocks();
    volumeAllocator.ReleaseUnusedBlocks();
    loadingAllocator.ReleaseUnusedBlocks();
    edgeMidNodeAllocator.ReleaseUnusedBlocks();
    el2dMidNodeAllocator.ReleaseUnusedBlocks();
    return KVOK;
}

namespace {

// A face's corner keys as its table takes them, sorted.
template <int N>
struct FaceKeys {
    uint32_t sorted[N];
    KvMeshElem2dHandle h;
};

// What a run of face slots gives, in store order: the corner keys of the
// faces of each table, and the faces entered the way of one face (a corner
// not live, or neither three nor four corners), which enter nothing and
// only report.
struct SlotRun {
    int64_t begin = 0, end = 0;
    std::vector<FaceKeys<3>> triangle;
    std::vector<FaceKeys<4>> quad;
    std::vector<KvMeshElem2dHandle> odd;
};

// A few runs per thread over the n face slots.
std::vector<SlotRun> SplitSlots(int64_t nSlot, int nThread) {
    const int64_t size = std::max<int64_t>(64, (nSlot + 8 * nThread - 1) / (8 * nThread));
    std::vector<SlotRun> runs(static_cast<size_t>((nSlot + size - 1) / size));
    for (size_t r = 0; r < runs.size(); ++r) {
        runs[r].begin = static_cast<int64_t>(r) * size;
        runs[r].end = std::min(nSlot, runs[r].begin + size);
    }
    return runs;
}

// The live nodes' search keys are copied in store order, each with this
// bit: the node records lie as far apart as the faces' corners, the copy a
// few times closer.
constexpr uint64_t kLiveKey = uint64_t(1) << 32;

// Faces in store order lie anywhere in the mesh (made ones take freed
// slots): a quad's edges held aside, each face's edge records and corners
// are a miss apiece, taken one after the other. Each is fetched some faces
// ahead instead, from what the step before brought in.
void GatherFaceKeys(const KvHexDominantMesh& m, const std::vector<uint64_t>& keyOf, SlotRun& run) {
    constexpr int64_t kRing = 32, kAsideAt = 20, kEdgesAt = 14, kCornersAt = 7;
    struct Ahead {
        KvMeshElem2dHandle h;
        int n = 0;
        KvMeshNodeHandle corner[4];
    } ring[kRing];
    const auto& faces = m.elem2dStore;
    const auto& edges = m.edgeStore;
    const auto firstFrom = [&m](int64_t s) {
        return s == 0 ? m.FindNextElem2d(KvMeshElem2dHandle())
                      : m.FindNextElem2d(KvMeshElem2dHandle(static_cast<uint32_t>(s - 1)));
    };
    KvMeshElem2dHandle next = firstFrom(run.begin);
    if (!next.IsNull() && next.Get() >= run.end) next = KvMeshElem2dHandle();
    // j: the last face taken from the store; the one kAsideAt before it
    // is read. Past the last face the ring fills with null handles.
    for (int64_t j = 0;; ++j) {
        Ahead& taken = ring[j % kRing];
        taken.h = next;
        taken.n = 0;
        if (!next.IsNull()) {
            __builtin_prefetch(static_cast<const KvMeshEdgeHandle*>(faces.Slot(next)->edge));
            next = m.FindNextElem2d(next);
            if (!next.IsNull() && next.Get() >= run.end) next = KvMeshElem2dHandle();
        } else if (j >= kAsideAt && ring[(j - kAsideAt) % kRing].h.IsNull()) {
            break;
        }
        const auto ahead = [&](int64_t at) -> Ahead* {
            Ahead* a = j >= kAsideAt - at ? &ring[(j - (kAsideAt - at)) % kRing] : nullptr;
            return a && !a->h.IsNull() ? a : nullptr;
        };
        if (const Ahead* a = ahead(kEdgesAt)) {
            const KvMeshElem2d* f = faces.Slot(a->h);
            const KvMeshEdgeHandle* edge = f->edge;
            for (int k = 0; k < f->GetNumEdge(); ++k)
                if (edges.InRange(edge[k])) __builtin_prefetch(edges.Slot(edge[k]));
        }
        if (Ahead* a = ahead(kCornersAt)) {
            a->n = faces.Slot(a->h)->GetNodeList(a->corner);
            for (int k = 0; k < a->n; ++k)
                if (a->corner[k].Get() < keyOf.size()) __builtin_prefetch(&keyOf[a->corner[k].Get()]);
        }
        const Ahead* a = ahead(0);
        if (!a) continue;
        // As NodeKeys gives them, short of a corner that is not live.
        uint32_t key[4];
        bool live = a->n == 3 || a->n == 4;
        for (int k = 0; live && k < a->n; ++k) {
            const uint64_t v = a->corner[k].Get() < keyOf.size() ? keyOf[a->corner[k].Get()] : 0;
            live = (v & kLiveKey) != 0;
            key[k] = static_cast<uint32_t>(v);
        }
        if (!live) {
            run.odd.push_back(a->h);
        } else if (a->n == 3) {
            FaceKeys<3>& f = run.triangle.emplace_back();
            KvFixedKeyPrepare<3>("", 3, key, f.sorted);
            f.h = a->h;
        } else {
            FaceKeys<4>& f = run.quad.emplace_back();
            KvFixedKeyPrepare<4>("", 4, key, f.sorted);
            f.h = a->h;
        }
    }
}

// The faces of the runs in their order into a table emptied before, as one
// by one. The corners met so far: a face on corners not met is entered
// without the search of its bucket's chain, a miss per entry.
template <int N, typename Table>
void EnterFaceKeys(Table& table, const std::vector<SlotRun>& runs, int64_t nFace) {
    constexpr size_t kBucketAt = 8;
    KvMeshKeyBits met;
    met.Make(nFace);
    for (const SlotRun& run : runs) {
        const auto& face = [&run]() -> const std::vector<FaceKeys<N>>& {
            if constexpr (N == 3)
                return run.triangle;
            else
                return run.quad;
        }();
        for (size_t i = 0; i < face.size(); ++i) {
            if (i + kBucketAt < face.size()) {
                table.PrefetchBucket(face[i + kBucketAt].sorted);
                met.Prefetch<N>(face[i + kBucketAt].sorted);
            }
            const FaceKeys<N>& f = face[i];
            const bool fresh = !met.MayHave<N>(f.sorted);
            met.Add<N>(f.sorted);
            fresh ? table.AddNewSorted(f.sorted, f.h) : table.AddElement(N, f.sorted, f.h);
        }
    }
}

// The search keys of a store's live items in store order into a table
// emptied before; each bucket's place and then its row are fetched some
// items ahead.
template <typename Table, typename Store>
void EnterSearchKeys(Table& table, const Store& store) {
    using H = typename Store::Handle;
    constexpr int kRing = 16, kRowAt = 8;
    H ring[kRing];
    H next = store.FindNext(H());
    // j: the last item taken; the one kRing - 1 before it goes in.
    for (int64_t j = 0;; ++j) {
        ring[j % kRing] = next;
        if (!next.IsNull()) {
            table.PrefetchBucket(store.Slot(next)->searchKey);
            next = store.FindNext(next);
        } else if (j >= kRing - 1 && ring[(j - (kRing - 1)) % kRing].IsNull()) {
            break;
        }
        if (j >= kRowAt) {
            const H row = ring[(j - kRowAt) % kRing];
            if (!row.IsNull()) table.PrefetchRow(store.Slot(row)->searchKey);
        }
        if (j < kRing - 1) continue;
        const H h = ring[(j - (kRing - 1)) % kRing];
        if (!h.IsNull()) table.AddElement(store.Slot(h)->searchKey, h);
    }
}

}  // namespace

void KvHexDominantMesh::RebuildSearchTables(int nThread) {
    nThread = std::max(nThread, 1);
    faceGroupIdTable.Resize(faceGroupList.GetN() / 4 + 1);

    // The faces' corner keys are gathered in runs of slots on the threads,
    // then entered from the runs in store order, as one by one: each table
    // gets the calls it got from a walk over the store.
    std::vector<uint64_t> keyOf;
    std::vector<SlotRun> runs;
    if (!staleSearchTables) {
        keyOf.assign(static_cast<size_t>(std::max<int64_t>(nodeStore.nSlot, 0)), 0);
        for (size_t i = 0; i < keyOf.size(); ++i)
            if (const KvMeshNode* r = LiveSlot(nodeStore, KvMeshNodeHandle(static_cast<uint32_t>(i))))
                keyOf[i] = kLiveKey | r->searchKey;
        runs = SplitSlots(elem2dStore.nSlot, nThread);
    }
    // Work in the order it is taken: the key tables, each emptied and
    // filled alone from its store, beside the runs; then the face tables,
    // each alone, once every run is in. An empty table is made afresh on
    // its bucket count.
    constexpr int kKeyTables = 4;
    const int64_t nRun = static_cast<int64_t>(runs.size());
    const int64_t nWork = kKeyTables + nRun + 2;
    std::atomic<int64_t> nextWork{0}, runsIn{0};
    const auto work = [&](int64_t w) {
        const auto remake = [](auto& table, const auto& store) {
            Recreate(table, store.GetN() / 4 + 1);
            EnterSearchKeys(table, store);
        };
        if (w < kKeyTables) {
            switch (w) {
            case 0: remake(elem2dKeyTable, elem2dStore); break;
            case 1: remake(edgeKeyTable, edgeStore); break;
            case 2: remake(elem3dKeyTable, elem3dStore); break;
            default: remake(nodeKeyTable, nodeStore); break;
            }
            return;
        }
        if (w < kKeyTables + nRun) {
            // Counted however it ends, so that no face table waits for ever.
            struct In {
                std::atomic<int64_t>& n;
                ~In() { n.fetch_add(1, std::memory_order_release); }
            } in{runsIn};
            GatherFaceKeys(*this, keyOf, runs[static_cast<size_t>(w - kKeyTables)]);
            return;
        }
        const bool quads = w == kKeyTables + nRun;
        quads ? Recreate(quadTable, GetNumElem2d() / 4 + 1) : Recreate(triangleTable, GetNumElem2d() / 4 + 1);
        while (runsIn.load(std::memory_order_acquire) < nRun) std::this_thread::yield();
        int64_t n = 0;
        if (quads) {
            for (const SlotRun& run : runs) n += static_cast<int64_t>(run.quad.size());
            EnterFaceKeys<4>(quadTable, runs, n);
        } else {
            for (const SlotRun& run : runs) n += static_cast<int64_t>(run.triangle.size());
            EnterFaceKeys<3>(triangleTable, runs, n);
        }
    };
    struct Lane {
        const decltype(work)* run;
        std::atomic<int64_t>* next;
        int64_t n;
    };
    std::vector<Lane> lane(static_cast<size_t>(std::min<int64_t>(nThread, nWork)), Lane{&work, &nextWork, nWork});
    KvRunInParallel(
        +[](Lane* l) {
            for (int64_t w; (w = l->next->fetch_add(1, std::memory_order_relaxed)) < l->n;) (*l->run)(w);
        },
        static_cast<int64_t>(lane.size()), lane.data());
    std::vector<uint64_t>().swap(keyOf);
    // They enter nothing; what they report comes in store order.
    for (const SlotRun& run : runs)
        for (KvMeshElem2dHandle h : run.odd) {
            KvMeshNodeHandle corner[4];
            EnterElem2dTable(elem2dStore.Slot(h)->GetNodeList(corner), corner, h, false);
        }
    std::vector<SlotRun>().swap(runs);
    edgeMidNodeTable.Resize(GetNumEdge() / 4 + 1);
    el2dMidNodeTable.Resize(GetNumElem2d() / 4 + 1);

    for (auto h = FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = FindNextNode(h)) {
        KvMeshNode* n = nodeStore.Slot(h);
        kvmesh::ShrinkToFit(n->edgeList);
        kvmesh::ShrinkToFit(n->elem2dList);
        kvmesh::ShrinkToFit(n->elem3dList);
    }
    for (auto h = FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = FindNextEdge(h)) {
        KvMeshEdge* e = edgeStore.Slot(h);
        kvmesh::ShrinkToFit(e->elem2dList);
        kvmesh::ShrinkToFit(e->elem3dList);
    }
    for (auto h = FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = FindNextElem2d(h))
        kvmesh::ShrinkToFit(elem2dStore.Slot(h)->elem3dList);
}

KVRESULT KvHexDominantMesh::CompactSearchTables() {
    RebuildSearchTables();
    nodeKeyTable.Resize(nodeKeyTable.nBucket);
    edgeKeyTable.Resize(edgeKeyTable.nBucket);
    elem2dKeyTable.Resize(elem2dKeyTable.nBucket);
    elem3dKeyTable.Resize(elem3dKeyTable.nBucket);
    faceGroupIdTable.Resize(faceGroupIdTable.nBucket);
    triangleTable.Resize(triangleTable.nBucket);
    quadTable.Resize(quadTable.nBucket);
    edgeMidNodeTable.Resize(edgeMidNodeTable.nBucket);
    el2dMidNodeTable.Resize(el2dMidNodeTable.nBucket);
    return KVOK;
}

KVBOOL KvHexDominantMesh::FindEdgeByNodes(KvMeshEdgeHandle& edge, KvMeshNodeHandle a, KvMeshNodeHandle b) const {
    const KvMeshNode* na = GetNode(a);
    if (!na) return 0;
    // The edge is in both nodes' lists; a corner of the Delaunay box or a
    // node on a long feature has thousands of edges, so walk the shorter.
    const KvMeshNode* nb = GetNode(b);
    if (nb && nb->edgeList.GetN() < na->edgeList.GetN()) na = nb;
    for (KvMeshEdgeHandle h : na->edgeList) {
        const KvMeshEdge* e = edgeStore.Slot(h);
        if ((e->node[0] == a && e->node[1] == b) || (e->node[0] == b && e->node[1] == a)) {
            edge = h;
            return 1;
        }
    }
    return 0;
}

KvMeshEdgeHandle KvHexDominantMesh::FindEdge(KvMeshNodeHandle a, KvMeshNodeHandle b) const {
    KvMeshEdgeHandle e;
    FindEdgeByNodes(e, a, b);
    return e;
}

// A face holding three or four distinct nodes has two pairs of them as
// sides: of three, a quadrilateral holds at most one pair as its diagonal; of
// four, its two diagonals share no node. So a-b or b-c is a side of each,
// and the faces on those two edges are all of them: a few records read
// rather than every face around a. False, with nothing found, when the
// nodes do not allow it.
bool KvHexDominantMesh::FindElem2dOnSides(KvArray<KvMeshElem2dHandle, 128>& list, int n,
                                          const KvMeshNodeHandle node[]) const {
    for (int i = 0; i < n; ++i) {
        if (!nodeStore.IsLive(node[i])) return false;
        for (int j = 0; j < i; ++j)
            if (node[i] == node[j]) return false;
    }
    KvArray<KvMeshElem2dHandle, 8> found;
    for (int k = 0; k < 2; ++k) {
        KvMeshEdgeHandle e;
        if (!FindEdgeByNodes(e, node[k], node[k + 1])) continue;
        const KvMeshNodeHandle third = node[k == 0 ? 2 : 0];
        for (KvMeshElem2dHandle h : edgeStore.Slot(e)->elem2dList) {
            const KvMeshElem2d* f = elem2dStore.Slot(h);
            bool holds = false;
            if (f->GetType() == KVMESH_TRI) {
                // A triangle's other sides each end at its third corner.
                const KvMeshEdge* side = edgeStore.Slot(f->edge[0] != e ? f->edge[0] : f->edge[1]);
                holds = n == 3 && (side->node[0] == third || side->node[1] == third);
            } else if (const KvMeshEdge* far = kvdetail::QuadSideFacing(this, *f, e)) {
                // The quad's other corners are the ends of its side facing e.
                holds = true;
                for (int i = 0; i < n && holds; ++i)
                    if (i != k && i != k + 1) holds = far->node[0] == node[i] || far->node[1] == node[i];
            } else {
                KvMeshNodeHandle corner[4];
                const int c = f->GetNodeList(corner);
                holds = true;
                for (int i = 0; i < n && holds; ++i) holds = std::find(corner, corner + c, node[i]) != corner + c;
            }
            if (holds && std::find(found.begin(), found.end(), h) == found.end()) found.Append(h);
        }
    }
    // In the order of node[0]'s list, as the walk around it gives them.
    if (found.GetN() == 1)
        list.Append(found[0]);
    else if (found.GetN() > 1)
        // A face is listed once at each corner: the walk ends with the last one.
        for (KvMeshElem2dHandle h : nodeStore.Slot(node[0])->elem2dList)
            if (std::find(found.begin(), found.end(), h) != found.end()) {
                list.Append(h);
                if (list.GetN() == found.GetN()) break;
            }
    return true;
}

KVBOOL KvHexDominantMesh::FindElem2dIncludingNodes(KvArray<KvMeshElem2dHandle, 128>& list, int n,
                                                   const KvMeshNodeHandle node[]) const {
    list.Set(0, nullptr);
    list.Shrink();
    if (n < 1) return 0;
    const KvMeshNode* n0 = GetNode(node[0]);
    if (!n0) return 0;
    const auto holds = [&](KvMeshElem2dHandle h, int from) {
        KvMeshNodeHandle corner[4];
        const int c = elem2dStore.Slot(h)->GetNodeList(corner);
        bool all = true;
        for (int i = from; i < n && all; ++i) {
            bool found = false;
            for (int k = 0; k < c && !found; ++k) found = corner[k] == node[i];
            all = found;
        }
        return all;
    };
    if ((n == 3 || n == 4) && FindElem2dOnSides(list, n, node)) return list.GetN() > 0;
    // A face is listed at each of its corners. When another node has a much
    // shorter list (node[0] on a wide fan of boundary faces), the faces are
    // found there and then reported in node[0]'s list order, as always.
    const KvMeshNode* shortest = n0;
    for (int i = 1; i < n; ++i) {
        if (!nodeStore.IsLive(node[i])) continue;
        const KvMeshNode* r = nodeStore.Slot(node[i]);
        if (r->elem2dList.GetN() < shortest->elem2dList.GetN()) shortest = r;
    }
    if (shortest->elem2dList.GetN() * 4 > n0->elem2dList.GetN()) {
        for (KvMeshElem2dHandle h : n0->elem2dList)
            if (holds(h, 1)) list.Append(h);
        return list.GetN() > 0;
    }
    KvArray<KvMeshElem2dHandle, 8> found;
    for (KvMeshElem2dHandle h : shortest->elem2dList)
        if (holds(h, 0)) found.Append(h);
    if (found.GetN() == 0) return 0;
    for (KvMeshElem2dHandle h : n0->elem2dList)
        if (std::find(found.begin(), found.end(), h) != found.end()) list.Append(h);
    return list.GetN() > 0;
}

// An element holds a node exactly when the node lists it, so for distinct
// live nodes the shortest list is checked against the others with no
// element's corners read. False, with nothing found, for other nodes.
bool KvHexDominantMesh::FindElem3dInNodeLists(KvArray<KvMeshElem3dHandle, 128>& list, int n,
                                              const KvMeshNodeHandle node[]) const {
    const KvMeshNode* r[4];
    int s = 0;
    for (int i = 0; i < n; ++i) {
        if (!nodeStore.IsLive(node[i])) return false;
        for (int j = 0; j < i; ++j)
            if (node[i] == node[j]) return false;
        r[i] = nodeStore.Slot(node[i]);
        if (r[i]->elem3dList.GetN() < r[s]->elem3dList.GetN()) s = i;
    }
    const auto listed = [](const KvMeshNode* v, KvMeshElem3dHandle h) {
        return std::find(v->elem3dList.begin(), v->elem3dList.end(), h) != v->elem3dList.end();
    };
    // One bit per handle value modulo 64, set by every other list: most
    // elements are ruled out without a scan.
    const auto bit = [](KvMeshElem3dHandle h) { return uint64_t{1} << (h.Get() & 63u); };
    uint64_t inAll = ~uint64_t{0};
    for (int i = 0; i < n; ++i) {
        if (i == s) continue;
        uint64_t in = 0;
        for (KvMeshElem3dHandle h : r[i]->elem3dList) in |= bit(h);
        inAll &= in;
    }
    KvArray<KvMeshElem3dHandle, 8> found;
    for (KvMeshElem3dHandle h : r[s]->elem3dList) {
        if ((inAll & bit(h)) == 0) continue;
        bool all = true;
        for (int i = 0; i < n && all; ++i) all = i == s || listed(r[i], h);
        if (all) found.Append(h);
    }
    // In the order of node[0]'s list, as the walk around it gives them.
    if (found.GetN() == 1)
        list.Append(found[0]);
    else if (found.GetN() > 1)
        for (KvMeshElem3dHandle h : r[0]->elem3dList)
            if (std::find(found.begin(), found.end(), h) != found.end()) list.Append(h);
    return true;
}

KVBOOL KvHexDominantMesh::FindElem3dIncludingNodes(KvArray<KvMeshElem3dHandle, 128>& list, int n,
                                                   const KvMeshNodeHandle node[]) const {
    list.Set(0, nullptr);
    list.Shrink();
    if (n < 1) return 0;
    if (n >= 2 && n <= 4 && FindElem3dInNodeLists(list, n, node)) return list.GetN() > 0;
    const KvMeshNode* n0 = GetNode(node[0]);
    if (!n0) return 0;
    for (KvMeshElem3dHandle h : n0->elem3dList) {
        KvMeshNodeHandle corner[KVMESH_MAX_NODE];
        int c = elem3dStore.Slot(h)->GetNodeList(corner);
        bool all = true;
        // Each of node[1..] uses up the corner it matches; node[0] uses none.
        for (int i = 1; i < n && all; ++i) {
            int k = 0;
            while (k < c && corner[k] != node[i]) ++k;
            if (k == c) {
                all = false;
            } else {
                corner[k] = corner[--c];
            }
        }
        if (all) list.Append(h);
    }
    return list.GetN() > 0;
}

KvMeshElem2dHandle KvHexDominantMesh::FindElem2dFromNodeList(int type, const KvMeshNodeHandle node[]) const {
    uint32_t key[4];
    if (type == KVMESH_TRI) {
        if (!NodeKeys(3, node, key)) return KvMeshElem2dHandle();
        const auto found = triangleTable.FindElement(3, key);
        return found && found->GetN() > 0 ? (*found)[0] : KvMeshElem2dHandle();
    }
    if (type != KVMESH_QUAD || !NodeKeys(4, node, key)) return KvMeshElem2dHandle();
    const auto found = quadTable.FindElement(4, key);
    if (!found) return KvMeshElem2dHandle();
    for (KvMeshElem2dHandle q : *found) {
        KvMeshNodeHandle corner[4];
        if (elem2dStore.Slot(q)->GetNodeList(corner) != 4) continue;
        for (int k = 0; k < 4; ++k)
            if (corner[k] == node[0] && corner[(k + 2) % 4] == node[2]) return q;
    }
    return KvMeshElem2dHandle();
}

KvArray<KvMeshEdgeHandle> KvHexDominantMesh::GetEdgeList() const {
    KvArray<KvMeshEdgeHandle> list;
    if (!list.Set(GetNumEdge(), nullptr)) return list;
    int64_t i = 0;
    for (KvMeshEdgeHandle h = FindNextEdge(KvMeshEdgeHandle()); !h.IsNull() && i < list.GetN(); h = FindNextEdge(h))
        list[i++] = h;
    return list;
}

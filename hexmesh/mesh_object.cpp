#include <algorithm>
#include <cstdint>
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

void KvHexDominantMesh::RebuildSearchTables(int nThread) {
    auto rebuild = [](auto& table, const auto& store) {
        table.CleanUp();
        table.Resize(store.GetN() / 4 + 1);
        using H = typename std::decay_t<decltype(store)>::Handle;
        for (H h = store.FindNext(H()); !h.IsNull(); h = store.FindNext(h))
            table.AddElement(store.Slot(h)->searchKey, h);
    };
    // The key tables and the face tables share nothing but the records they
    // read: on a second thread the key tables are made beside the face
    // tables, each table in the order it has alone.
    const auto part = [&](int k) {
        if (k == 0) {
            Recreate(triangleTable, GetNumElem2d() / 4 + 1);
            Recreate(quadTable, GetNumElem2d() / 4 + 1);
            EnterElem2dTableAll();
            return;
        }
        rebuild(nodeKeyTable, nodeStore);
        rebuild(edgeKeyTable, edgeStore);
        rebuild(elem2dKeyTable, elem2dStore);
        rebuild(elem3dKeyTable, elem3dStore);
    };
    faceGroupIdTable.Resize(faceGroupList.GetN() / 4 + 1);
    if (nThread > 1) {
        struct Lane {
            const decltype(part)* run;
            int k;
        } lane[2] = {{&part, 1}, {&part, 0}};
        KvRunInParallel(+[](Lane* l) { (*l->run)(l->k); }, 2, lane);
    } else {
        part(1);
        part(0);
    }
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

void KvHexDominantMesh::EnterElem2dTableAll() {
    if (staleSearchTables) return;
    // Faces in store order lie anywhere in the mesh (made ones take freed
    // slots): a quad's edges held aside, each face's edge records, corners
    // and table bucket are a miss apiece, taken one after the other. Each is
    // fetched some faces ahead instead, from what the step before brought
    // in; the faces go in in store order.
    constexpr int64_t kRing = 32, kAsideAt = 20, kEdgesAt = 14, kCornersAt = 7, kBucketAt = 3;
    struct Ahead {
        KvMeshElem2dHandle h;
        int n = 0;
        KvMeshNodeHandle corner[4];
    } ring[kRing];
    // The live nodes' search keys, copied in store order: the node records
    // lie as far apart as the faces' corners, the copy a few times closer.
    constexpr uint64_t kLive = uint64_t(1) << 32;
    std::vector<uint64_t> keyOf(static_cast<size_t>(std::max<int64_t>(nodeStore.nSlot, 0)), 0);
    for (size_t i = 0; i < keyOf.size(); ++i)
        if (const KvMeshNode* r = LiveSlot(nodeStore, KvMeshNodeHandle(static_cast<uint32_t>(i))))
            keyOf[i] = kLive | r->searchKey;
    // As NodeKeys gives them, short of a corner that is not live.
    const auto keysOf = [&keyOf](const Ahead& a, uint32_t key[4]) {
        for (int k = 0; k < a.n; ++k) {
            const uint64_t v = a.corner[k].Get() < keyOf.size() ? keyOf[a.corner[k].Get()] : 0;
            if (!(v & kLive)) return false;
            key[k] = static_cast<uint32_t>(v);
        }
        return true;
    };
    const auto sortedKeys = [&keysOf](const Ahead& a, uint32_t sorted[4]) {
        uint32_t key[4];
        if ((a.n != 3 && a.n != 4) || !keysOf(a, key)) return false;
        return a.n == 3 ? KvFixedKeyPrepare<3>("", 3, key, sorted) : KvFixedKeyPrepare<4>("", 4, key, sorted);
    };
    // The corners met so far: a face on corners not met is entered without
    // the search of its bucket's chain, a miss per entry.
    KvMeshKeyBits met;
    met.Make(GetNumElem2d());
    KvMeshElem2dHandle next = FindNextElem2d(KvMeshElem2dHandle());
    // j: the last face taken from the store; the one kAsideAt before it
    // goes in. Past the last face the ring fills with null handles.
    for (int64_t j = 0;; ++j) {
        Ahead& taken = ring[j % kRing];
        taken.h = next;
        taken.n = 0;
        if (!next.IsNull()) {
            __builtin_prefetch(static_cast<const KvMeshEdgeHandle*>(elem2dStore.Slot(next)->edge));
            next = FindNextElem2d(next);
        } else if (j >= kAsideAt && ring[(j - kAsideAt) % kRing].h.IsNull()) {
            break;
        }
        const auto ahead = [&](int64_t at) -> Ahead* {
            Ahead* a = j >= kAsideAt - at ? &ring[(j - (kAsideAt - at)) % kRing] : nullptr;
            return a && !a->h.IsNull() ? a : nullptr;
        };
        if (const Ahead* a = ahead(kEdgesAt)) {
            const KvMeshElem2d* f = elem2dStore.Slot(a->h);
            const KvMeshEdgeHandle* edge = f->edge;
            for (int k = 0; k < f->GetNumEdge(); ++k)
                if (edgeStore.InRange(edge[k])) __builtin_prefetch(edgeStore.Slot(edge[k]));
        }
        if (Ahead* a = ahead(kCornersAt)) {
            a->n = elem2dStore.Slot(a->h)->GetNodeList(a->corner);
            for (int k = 0; k < a->n; ++k)
                if (a->corner[k].Get() < keyOf.size()) __builtin_prefetch(&keyOf[a->corner[k].Get()]);
        }
        uint32_t sorted[4];
        if (const Ahead* a = ahead(kBucketAt); a && sortedKeys(*a, sorted)) {
            if (a->n == 3) {
                triangleTable.PrefetchBucket(sorted);
                met.Prefetch<3>(sorted);
            } else {
                quadTable.PrefetchBucket(sorted);
                met.Prefetch<4>(sorted);
            }
        }
        const Ahead* a = ahead(0);
        if (!a) continue;
        uint32_t key[4];
        // A corner not live goes the way of one face, which reports it.
        if ((a->n != 3 && a->n != 4) || !keysOf(*a, key)) {
            EnterElem2dTable(a->n, a->corner, a->h, false);
            continue;
        }
        bool fresh;
        if (a->n == 3) {
            KvFixedKeyPrepare<3>("", 3, key, sorted);
            fresh = !met.MayHave<3>(sorted);
            met.Add<3>(sorted);
        } else {
            KvFixedKeyPrepare<4>("", 4, key, sorted);
            fresh = !met.MayHave<4>(sorted);
            met.Add<4>(sorted);
        }
        EnterElem2dKeys(a->n, key, a->h, fresh);
    }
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

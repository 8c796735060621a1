/*
 * Pulls and pushes work in two steps: a walk over the mesh picks nodes or elements, then the bulk
 * store is given the key set or the element to move. The functions keep no state of their own;
 * what one leaves for the next lies in the mesh, the store, the caller's node set and the output
 * arrays. Marks put on the mesh, protected bits and const edge ids, are listed in those arrays so
 * that a caller can take back just these. Walks that delete or move what they visit fetch the next
 * handle first.
 */
#include "hexmesh/region_transfer.h"

#include <algorithm>

#include "foundation/sort.h"

// The set grows after the last layer too, and also with a null bulk, when the rings are made of
// elements already in the mesh. The growth counts all mesh elements around the set's nodes, not
// just those pulled in by this call.
void KvMeshPullFromBulkAroundNode(KvMeshElem3dList* list, KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk,
                                  KvMeshNodeKeyStore& set, int nLayer, int nExcluded, const KvMeshNodeHandle excluded[],
                                  const KvKeyStore* limit, int nThread, int mask) {
    for (int layer = 0; layer < nLayer; ++layer) {
        if (bulk) {
            KvMeshElem3dList added;
            bulk->PopFromBulkAndDeleteFromNodeKeyStore_NShare(&added, mesh, set, layer == 0 ? 1 : 3, nThread, mask);
            if (list)
                for (KvMeshElem3dHandle h : added) list->Append(h);
        }
        // Keys, nodes and elements are looked up in the mesh the set is bound to, so the excluded
        // handles are compared with handles of that mesh.
        const KvHexDominantMesh& bound = *set.mesh;
        KvArray<uint32_t> noted;
        KvKeyCursor cursor;
        while (set.FindNext(cursor)) {
            const KvMeshNodeHandle node = bound.FindNodeFromSearchKey(set.GetKey(cursor));
            // A key may have no node in that mesh at the moment; it stays in the set and adds
            // nothing to this ring.
            if (node.IsNull()) continue;
            for (KvMeshElem3dHandle h : bound.nodeStore.Slot(node)->elem3dList) {
                KvMeshNodeHandle c[KVMESH_MAX_NODE];
                const int n = bound.elem3dStore.Slot(h)->GetNodeList(c);
                for (int k = 0; k < n; ++k) {
                    const uint32_t key = bound.nodeStore.Slot(c[k])->searchKey;
                    // With set {5}, limit {5, 6, 7} and a tetrahedron on keys 5, 6, 7, 8, the keys
                    // 5, 6 and 7 are noted and 8 stays out. A node shared by several elements is
                    // noted once for each.
                    if (limit && !limit->IsIncluded(key)) continue;
                    if (std::find(excluded, excluded + nExcluded, c[k]) != excluded + nExcluded) continue;
                    noted.Append(key);
                }
            }
        }
        // Added after the walk: the set is not changed under its own cursor.
        for (uint32_t key : noted) set.AddKey(key);
    }
}

// The set is the corners of all faces with a face group, so the three nodes that qualify an
// element may come from different faces. Without a store there is nothing to do, and the mesh is
// not walked.
void KvMeshPullBoundaryElem3dFromBulk(KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk, int nThread) {
    if (!bulk) return;
    KvKeyStore set(16);
    for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h)) {
        const KvMeshElem2d* f = mesh.elem2dStore.Slot(h);
        if (f->faceGroupId < 0) continue;
        KvMeshNodeHandle c[4];
        const int n = f->GetNodeList(c);
        for (int k = 0; k < n; ++k) set.AddKey(mesh.nodeStore.Slot(c[k])->searchKey);
    }
    bulk->PopFromBulkAndDeleteFromNodeKeyStore_ThreeShare(nullptr, mesh, set, nThread, KVBULK_ALL);
}

void KvMeshPushToBulk(KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk) {
    if (bulk) bulk->PushToBulk(mesh, 1, nullptr);
}

void KvMeshPushAllToBulk(KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk) {
    if (!bulk) return;
    KvMeshElem3dHandle next = mesh.FindNextElem3d(KvMeshElem3dHandle());
    while (!next.IsNull()) {
        const KvMeshElem3dHandle h = next;
        // Fetched while h is still in the mesh, since the walk cannot count on continuing from an
        // element that has been moved out.
        next = mesh.FindNextElem3d(h);
        bulk->MoveElem3dToBulk(mesh, h);
    }
}

void KvMeshProtectBoundary(KvArray<KvMeshEdgeHandle>& edge, KvArray<KvMeshElem2dHandle>& elem2d, KvHexDominantMesh& mesh) {
    edge.Set(0, nullptr);
    elem2d.Set(0, nullptr);
    for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h)) {
        KvMeshElem2d* f = mesh.elem2dStore.Slot(h);
        // A face protected before the call stays off the list, so clearing the listed ones later
        // does not strip a protection somebody else set. The edges below follow the same rule.
        if (f->faceGroupId < 0 || f->IsProtected()) continue;
        f->state |= KVMESH_ELEM2D_PROTECTED;
        elem2d.Append(h);
    }
    for (KvMeshEdgeHandle h = mesh.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh.FindNextEdge(h)) {
        KvMeshEdge* e = mesh.edgeStore.Slot(h);
        if (e->constEdgeId < 0 || e->IsProtected()) continue;
        e->state |= KVMESH_EDGE_PROTECTED;
        edge.Append(h);
    }
}

// Two passes, first the edges leaving the region, then those of the boundary faces. Both skip an
// edge that has an id, so a real const edge keeps its own and no edge is listed twice. The keys
// are appended without emptying the list first.
void KvMeshCollectEdgeInRegion(KvArray<uint32_t>& edgeKey, KvHexDominantMesh& mesh, const KvMeshNodeKeyStore& set,
                               int n, const KvMeshElem3dHandle elem[], const KvBulkElem3dStore* bulk) {
    const int32_t id = mesh.GetUnusedConstEdgeId() + 1;
    KvKeyStore stored(16);
    if (bulk) bulk->MakeNodeKeyStore(stored);
    // Corners are read through the edges, so a triangle makes up to six lookups for its three
    // nodes. One node unknown to the store rejects the face; without a store every face counts.
    auto faceTowardStore = [&](const KvMeshElem2d* face) {
        if (!bulk) return true;
        for (int k = 0; k < face->GetNumEdge(); ++k) {
            const KvMeshEdge* e = mesh.edgeStore.Slot(face->edge[k]);
            for (KvMeshNodeHandle h : e->node)
                if (!stored.IsIncluded(mesh.GetNode(h)->searchKey)) return false;
        }
        return true;
    };
    const KvHexDominantMesh& bound = *set.mesh;
    for (KvMeshEdgeHandle h = mesh.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh.FindNextEdge(h)) {
        KvMeshEdge* e = mesh.edgeStore.Slot(h);
        if (e->constEdgeId >= 0) continue;
        const KvMeshNode* a = bound.GetNode(e->node[0]);
        const KvMeshNode* b = bound.GetNode(e->node[1]);
        // An end that the set's mesh does not know counts as outside. With set {1, 2, 3}, edge 1-2
        // is skipped while edge 3-4 is marked.
        if (a && b && set.IsIncluded(a->searchKey) && set.IsIncluded(b->searchKey)) continue;
        e->constEdgeId = id;
        edgeKey.Append(e->searchKey);
    }
    for (int i = 0; i < n; ++i) {
        const KvMeshElem3d* r = mesh.GetElem3d(elem[i]);
        if (!r) continue;
        for (int f = 0; f < r->GetNumFace(); ++f) {
            if (!mesh.IsBoundaryElem2d(r->face[f])) continue;
            const KvMeshElem2d* face = mesh.elem2dStore.Slot(r->face[f]);
            if (!faceTowardStore(face)) continue;
            for (int k = 0; k < face->GetNumEdge(); ++k) {
                KvMeshEdge* e = mesh.edgeStore.Slot(face->edge[k]);
                // Passes over edges marked by the first pass or by a neighbouring face that shares
                // them.
                if (e->constEdgeId >= 0) continue;
                e->constEdgeId = id;
                edgeKey.Append(e->searchKey);
            }
        }
    }
}

// An edge that still lists a face is kept even when that face has no element, so unused faces have
// to go before their edges can. A nonzero frozen count keeps an edge whose lists are both empty.
void KvMeshDeleteUnusedEdge(KvHexDominantMesh& mesh) {
    KvMeshEdgeHandle next = mesh.FindNextEdge(KvMeshEdgeHandle());
    while (!next.IsNull()) {
        const KvMeshEdgeHandle h = next;
        next = mesh.FindNextEdge(h);
        const KvMeshEdge* e = mesh.edgeStore.Slot(h);
        if (e->elem2dList.GetN() == 0 && e->elem3dList.GetN() == 0 && e->nFrozenElem3d == 0) mesh.DeleteEdge(h);
    }
}

void KvMeshDeleteUnusedElem2d(KvHexDominantMesh& mesh) {
    KvMeshElem2dHandle next = mesh.FindNextElem2d(KvMeshElem2dHandle());
    while (!next.IsNull()) {
        const KvMeshElem2dHandle h = next;
        next = mesh.FindNextElem2d(h);
        const KvMeshElem2d* f = mesh.elem2dStore.Slot(h);
        if (f->elem3dList.GetN() == 0 && f->nFrozenElem3d == 0) mesh.DeleteElem2d(h);
    }
}

void KvMeshMakeNodeKeyListSortedByAxis(KvArray<uint32_t>& key, KvArray<double>& coordinate,
                                       const KvHexDominantMesh& mesh, int axis) {
    const int64_t n = mesh.GetNumNode();
    if (n == 0) {
        key.Set(0, nullptr);
        coordinate.Set(0, nullptr);
        return;
    }
    key.Set(n, nullptr);
    coordinate.Set(n, nullptr);
    // The length both arrays really have; the walk stops there, so a short array is not written
    // past its end.
    const int64_t room = std::min(key.GetN(), coordinate.GetN());
    int64_t i = 0;
    double lo = 0, hi = 0;
    for (KvMeshNodeHandle h = mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull() && i < room; h = mesh.FindNextNode(h), ++i) {
        const KvMeshNode* r = mesh.nodeStore.Slot(h);
        key[i] = r->searchKey;
        coordinate[i] = r->pos[axis];
        // The first node seeds both bounds, because 0 may lie outside the coordinates: 5, 3, 8
        // must give 3 and 8, not 0 and 8. The sort below takes them as the range of its values.
        if (i == 0 || coordinate[i] < lo) lo = coordinate[i];
        if (i == 0 || coordinate[i] > hi) hi = coordinate[i];
    }
    // The keys are passed along so that key[i] still belongs to coordinate[i] afterwards.
    if (i >= 2) KvQuickSortRange<double, uint32_t>(i, coordinate.GetArray(), key.GetArray(), lo, hi);
}

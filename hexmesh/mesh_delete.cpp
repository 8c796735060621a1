// Taking items out of the mesh: detaching in delete or freeze mode, deleting,
// freezing and melting, the purges of frozen items and node deletion.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "foundation/printf.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/mesh_corners.h"
#include "hexmesh/mesh_internal.h"
#include "hexmesh/node_stamps.h"

namespace {

constexpr int kFreeze = 1;

// Corner keys of a face, for its multi-node table; false when a corner is
// not a node any more.
bool CornerKeys(const KvHexDominantMesh& m, int n, const KvMeshNodeHandle corner[], uint32_t key[]) {
    for (int i = 0; i < n; ++i) {
        if (!m.nodeStore.InRange(corner[i])) return false;
        const KvMeshNode* r = m.nodeStore.Slot(corner[i]);
        if (r->state & KVMESH_STATE_DELETED) return false;
        key[i] = r->searchKey;
    }
    return true;
}

// The record of a live item, read in place; any other handle goes to the
// accessor, which reports it. The detaches and melts read every list owner
// of an element this way.
template <typename T>
T* LiveRecord(const KvMeshItemStore<T>& store, typename T::Handle h,
              T* (KvHexDominantMesh::*get)(typename T::Handle) const, const KvHexDominantMesh& m) {
    return store.IsLive(h) ? store.Slot(h) : (m.*get)(h);
}

// GetNodeList of a tet or a triangle, its corners worked out here from its
// edge records: every detach and melt asks, and the general reader finds
// the mesh and the type's tables first. Other types, and any edge that
// cannot be read, go to GetNodeList (which reports the latter).
template <int Type, typename R>
int CornersOf(const KvHexDominantMesh& m, const R* r, KvMeshNodeHandle corner[]) {
    if (r->GetType() != Type || !kvdetail::CornersFromEdges<Type>(&m, r->edge, corner))
        return r->GetNodeList(corner);
    return KvMeshNumNodeTable[Type];
}

// The corners of the tets this thread froze last, by handle, for their
// melting: a refused or undone flip melts the tets it froze a moment
// before, and the corners would be read again from six edge records. A
// frozen record and its edges stay as they are until it melts, and every
// freeze of a tet writes its entry, so an entry that names the mesh, the
// slot and the key holds the corners the edges give. An entry serves one
// melt. Direct-mapped by slot: a later freeze replaces it.
using FrozenTetCorners = KvMeshTetCornerSlots<struct FrozenTetCornersTag>;

// Removes h from a list the heir was held back from: the heir is written
// over h, as appending it and then removing h leaves the list; where h is
// not found the heir goes in as appended. 1 when h was there.
template <typename A>
int HandOver(A& list, KvMeshElem3dHandle h, KvMeshElem3dHandle heir) {
    const int64_t i = kvmesh::LastIndexOf(list.GetArray(), list.GetN(), h.Get());
    if (i < 0) {
        list.Append(heir);
        return 0;
    }
    list[i] = heir;
    return 1;
}

}  // namespace

inline bool KvHexDominantMesh::MayAutoDeleteEdge(const KvMeshEdge* e) const {
    return autoDelete == 1 && !e->IsProtected() && e->elem2dList.GetN() == 0 && e->elem3dList.GetN() == 0 &&
           e->nFrozenElem3d == 0 && e->nFrozenElem2d == 0 && (e->constEdgeId < 0 || preserveConstEdge != 1);
}

// ---- Detaching ----------------------------------------------------------------

KVRESULT KvHexDominantMesh::DetachEdge(KvMeshEdgeHandle edge, int mode) {
    KvMeshEdge* e = GetEdge(edge);
    if (!e) return KVERR;
    const bool freeze = mode == kFreeze;
    if (e->elem2dList.GetN() > 0 || e->elem3dList.GetN() > 0 ||
        (!freeze && (e->nFrozenElem3d > 0 || e->nFrozenElem2d > 0))) {
        KvErrorPrintf("KvHexDominantMesh::DeleteEdge()\n");
        KvErrorPrintf("  Attempted to delete an edge in use.\n");
        return KVERR;
    }
    if (KvMeshNodeStamps* s = KvMeshStampsFor(this)) s->Touch(e->node[0]), s->Touch(e->node[1]);
    int nRemove = 0;
    for (KvMeshNodeHandle end : e->node) {
        if (KvMeshNode* n = LiveRecord(nodeStore, end, &KvHexDominantMesh::GetNode, *this))
            nRemove += kvmesh::RemoveFromList(n->edgeList, edge);
    }
    if (nRemove != 2) {
        KvErrorPrintf("KvHexDominantMesh::DeleteEdge()\n");
        KvErrorPrintf("  Node-Edge relation is broken. (nRemove=%d.  Should be 2.)\n", nRemove);
    }
    if (freeze) {
        for (KvMeshNodeHandle end : e->node)
            if (KvMeshNode* n = GetNode(end)) ++n->nFrozenEdge;
    } else {
        DeleteEdgeMidNode(e->searchKey);
        e->ReleaseLists();
    }
    if (!staleSearchTables) edgeKeyTable.DeleteElement(e->searchKey);
    edgeSerialCacheValid = 0;
    return KVOK;
}

KVRESULT KvHexDominantMesh::DetachElem2d(KvMeshElem2dHandle elem, int mode) {
    const char* heading = "KvHexDominantMesh::DeleteElem2d()\n";
    KvMeshElem2d* f = GetElem2d(elem);
    if (!f) return KVERR;
    const bool freeze = mode == kFreeze;
    // The corners are taken now: an edge deleted below no longer leads to them.
    KvMeshNodeHandle corner[4];
    const int nCorner = CornersOf<KVMESH_TRI>(*this, f, corner);
    if (KvMeshNodeStamps* s = KvMeshStampsFor(this))
        for (int i = 0; i < nCorner; ++i) s->Touch(corner[i]);
    if (f->elem3dList.GetN() > 0 || (!freeze && f->nFrozenElem3d != 0)) {
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  Attempted to delete an 2D element in use.\n");
        return KVERR;
    }
    int nRemove = 0;
    for (int i = 0; i < nCorner; ++i) {
        KvMeshNode* n = GetNode(corner[i]);
        if (!n) continue;
        nRemove += kvmesh::RemoveFromList(n->elem2dList, elem);
        if (freeze) ++n->nFrozenElem2d;
    }
    if (nRemove != nCorner) {
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  Node-Elem2d relation is broken\n");
        return KVERR;
    }
    const int nEdge = f->GetNumEdge();
    int nFound = 0;
    for (int i = 0; i < nEdge; ++i) {
        KvMeshEdge* e = GetEdge(f->edge[i]);
        if (!e || !kvmesh::RemoveFromList(e->elem2dList, elem)) continue;
        ++nFound;
        if (IsConstrainedEdge(e) && e->elem3dList.GetN() == 0) constrainedEdgeFlag = 1;
        if (freeze)
            ++e->nFrozenElem2d;
        else if (MayAutoDeleteEdge(e))
            DeleteEdge(f->edge[i]);
    }
    if (nFound != nEdge) {
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  Edge-Elem2d relation is broken\n");
        return KVERR;
    }
    if (!freeze) f->ReleaseLists();
    uint32_t key[4];
    if (CornerKeys(*this, nCorner, corner, key)) {
        if (nCorner == 3) {
            if (!staleSearchTables) triangleTable.DeleteElement(3, key, elem);
        } else if (nCorner == 4) {
            if (!staleSearchTables) quadTable.DeleteElement(4, key, elem);
        }
    }
    if (!freeze) DeleteEl2dMidNode(f->searchKey);
    if (!staleSearchTables) elem2dKeyTable.DeleteElement(f->searchKey);
    elem2dSerialCacheValid = 0;
    return KVOK;
}

// A broken relation does not stop the detach: the element is still taken out
// of every list that holds it (with the message), so that no stale handle is
// left behind when its slot is freed or frozen anyway.
KVRESULT KvHexDominantMesh::DetachElem3d(KvMeshElem3dHandle elem, int mode, const KvMeshNodeHandle* known,
                                         KvMeshElem3dHandle heir, uint32_t place) {
    const char* heading = "KvHexDominantMesh::DetachElem3d()\n";
    KvMeshElem3d* r = GetElem3d(elem);
    if (!r) return KVERR;
    const bool freeze = mode == kFreeze;
    KvMeshNodeHandle corner[KVMESH_MAX_NODE];
    int nCorner = 4;
    if (known && r->GetType() == KVMESH_TET)
        std::copy(known, known + 4, corner);
    else
        nCorner = CornersOf<KVMESH_TET>(*this, r, corner);
#ifdef KVMESH_CHECK_FROZEN_CORNERS
    if (known && r->GetType() == KVMESH_TET) {
        KvMeshNodeHandle read[KVMESH_MAX_NODE];
        if (CornersOf<KVMESH_TET>(*this, r, read) != 4 || !std::equal(corner, corner + 4, read)) {
            std::fprintf(stderr, "corners handed for tet %u differ from its edges'\n", elem.Get());
            std::abort();
        }
    }
#endif
    if (KvMeshNodeStamps* s = KvMeshStampsFor(this))
        for (int i = 0; i < nCorner; ++i) s->Touch(corner[i]);
    KVRESULT result = KVOK;

    // A live triangle of a tet left without elements goes as DeleteElem2d
    // takes it, with the corners it has as the tet's face: the tet's corners
    // other than the one across, stamped just above. The general delete
    // would look the face up twice and read its corners again from its edges
    // (every flip undone or replaced takes a few faces this way). The
    // corners only name the node lists and the table's sorted keys, so their
    // order does not matter.
    const bool tetCorners = r->GetType() == KVMESH_TET && nCorner == 4;
    if (freeze && tetCorners)
        FrozenTetCorners::Keep(this, elem, r->searchKey, corner);
    else if (freeze)
        FrozenTetCorners::Drop(elem);
    const auto deleteFace = [&](int i, KvMeshElem2d* f) {
        const KvMeshElem2dHandle h = r->face[i];
        if (!tetCorners || f->GetType() != KVMESH_TRI || !elem2dStore.IsLive(h)) {
            DeleteElem2d(h);
            return;
        }
        const char* faceHeading = "KvHexDominantMesh::DeleteElem2d()\n";
        const auto& row = KvMeshFaceTable[KVMESH_TET][i];
        const KvMeshNodeHandle fc[3] = {corner[row[0]], corner[row[1]], corner[row[2]]};
        int nRemove = 0;
        for (const KvMeshNodeHandle c : fc)
            if (KvMeshNode* n = LiveRecord(nodeStore, c, &KvHexDominantMesh::GetNode, *this))
                nRemove += kvmesh::RemoveFromList(n->elem2dList, h);
        if (nRemove != 3) {
            KvErrorPrintf("%s", faceHeading);
            KvErrorPrintf("  Node-Elem2d relation is broken\n");
            return;
        }
        int nSide = 0;
        for (int k = 0; k < 3; ++k) {
            KvMeshEdge* e = LiveRecord(edgeStore, f->edge[k], &KvHexDominantMesh::GetEdge, *this);
            if (!e || !kvmesh::RemoveFromList(e->elem2dList, h)) continue;
            ++nSide;
            if (IsConstrainedEdge(e) && e->elem3dList.GetN() == 0) constrainedEdgeFlag = 1;
            if (MayAutoDeleteEdge(e)) DeleteEdge(f->edge[k]);
        }
        if (nSide != 3) {
            KvErrorPrintf("%s", faceHeading);
            KvErrorPrintf("  Edge-Elem2d relation is broken\n");
            return;
        }
        f->ReleaseLists();
        uint32_t key[3];
        if (!staleSearchTables && CornerKeys(*this, 3, fc, key)) triangleTable.DeleteElement(3, key, h);
        DeleteEl2dMidNode(f->searchKey);
        if (!staleSearchTables) elem2dKeyTable.DeleteElement(f->searchKey);
        elem2dSerialCacheValid = 0;
        elem2dStore.Delete(h);
    };

    const int nFace = r->GetNumFace();
    int nFound = 0;
    for (int i = 0; i < nFace; ++i) {
        KvMeshElem2d* f = LiveRecord(elem2dStore, r->face[i], &KvHexDominantMesh::GetElem2d, *this);
        if (!f || !kvmesh::RemoveFromList(f->elem3dList, elem)) continue;
        ++nFound;
        if (freeze)
            ++f->nFrozenElem3d;
        else if (autoDelete == 1 && !f->IsProtected() && f->elem3dList.GetN() == 0 && f->nFrozenElem3d == 0)
            deleteFace(i, f);
    }
    if (nFound != nFace) {
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  Elem2d-Elem3d relation is broken.\n");
        result = KVERR;
    }

    const int nEdge = r->GetNumEdge();
    nFound = 0;
    for (int i = 0; i < nEdge; ++i) {
        KvMeshEdge* e = LiveRecord(edgeStore, r->edge[i], &KvHexDominantMesh::GetEdge, *this);
        if (!e || !(place >> i & 1u ? HandOver(e->elem3dList, elem, heir) : kvmesh::RemoveFromList(e->elem3dList, elem)))
            continue;
        ++nFound;
        if (IsConstrainedEdge(e) && e->elem3dList.GetN() == 0) constrainedEdgeFlag = 1;
        if (freeze)
            ++e->nFrozenElem3d;
        else if (MayAutoDeleteEdge(e))
            DeleteEdge(r->edge[i]);
    }
    if (nFound != nEdge) {
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  Elem3d-Edge relation is broken.\n");
        result = KVERR;
    }

    nFound = 0;
    for (int i = 0; i < nCorner; ++i) {
        KvMeshNode* n = LiveRecord(nodeStore, corner[i], &KvHexDominantMesh::GetNode, *this);
        if (!n || !(place >> (6 + i) & 1u ? HandOver(n->elem3dList, elem, heir)
                                          : kvmesh::RemoveFromList(n->elem3dList, elem)))
            continue;
        ++nFound;
        if (freeze) ++n->nFrozenElem3d;
    }
    if (nFound != nCorner) {
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  Elem3d-Node relation is broken.\n");
        result = KVERR;
    }

    if (!staleSearchTables) elem3dKeyTable.DeleteElement(r->searchKey);
    elem3dSerialCacheValid = 0;
    return result;
}

// ---- Deleting and freezing ----------------------------------------------------------

KVRESULT KvHexDominantMesh::DeleteEdge(KvMeshEdgeHandle edge) {
    if (!GetEdge(edge) || !DetachEdge(edge, 0)) return KVERR;
    edgeStore.Delete(edge);
    return KVOK;
}

KVRESULT KvHexDominantMesh::DeleteElem2d(KvMeshElem2dHandle elem) {
    if (!GetElem2d(elem) || !DetachElem2d(elem, 0)) return KVERR;
    elem2dStore.Delete(elem);
    return KVOK;
}

KVRESULT KvHexDominantMesh::DeleteElem3d(KvMeshElem3dHandle elem, const KvMeshNodeHandle* corner) {
    const KvMeshElem3d* r = GetElem3d(elem);
    if (!r) return KVERR;
    // A suppressed element has no relations (nor a key entry) left.
    if (r->GetType() != KVMESH_NULLELEM && !r->IsSuppressed()) DetachElem3d(elem, 0, corner);
    elem3dStore.Delete(elem);
    return KVOK;
}

KVRESULT KvHexDominantMesh::FreezeEdge(KvMeshEdgeHandle edge) {
    if (!GetEdge(edge) || !DetachEdge(edge, kFreeze)) return KVERR;
    edgeStore.Freeze(edge);
    return KVOK;
}

KVRESULT KvHexDominantMesh::FreezeElem2d(KvMeshElem2dHandle elem) {
    const KvMeshElem2d* f = GetElem2d(elem);
    if (!f || f->elem3dList.GetN() > 0 || !DetachElem2d(elem, kFreeze)) return KVERR;
    elem2dStore.Freeze(elem);
    return KVOK;
}

KVRESULT KvHexDominantMesh::FreezeElem3d(KvMeshElem3dHandle elem, const KvMeshNodeHandle* corner) {
    const KvMeshElem3d* r = GetElem3d(elem);
    if (!r) return KVERR;
    // A suppressed element has nothing to restore by melting.
    if (r->IsSuppressed()) return KVERR;
    DetachElem3d(elem, kFreeze, corner);
    elem3dStore.Freeze(elem);
    return KVOK;
}

// ---- Melting --------------------------------------------------------------------------

KVRESULT KvHexDominantMesh::UnfreezeEdge(KvMeshEdgeHandle edge) {
    if (!edgeStore.Unfreeze(edge)) return KVERR;
    KvMeshEdge* e = edgeStore.Slot(edge);
    if (KvMeshNodeStamps* s = KvMeshStampsFor(this)) s->Touch(e->node[0]), s->Touch(e->node[1]);
    for (KvMeshNodeHandle end : e->node) {
        if (KvMeshNode* n = GetNode(end)) {
            n->edgeList.Append(edge);
            --n->nFrozenEdge;
        }
    }
    if (!staleSearchTables) edgeKeyTable.AddElement(e->searchKey, edge);
    return KVOK;
}

KVRESULT KvHexDominantMesh::UnfreezeElem2d(KvMeshElem2dHandle elem) {
    if (!elem2dStore.Unfreeze(elem)) return KVERR;
    KvMeshElem2d* f = elem2dStore.Slot(elem);
    const int nEdge = f->GetNumEdge();
    for (int i = 0; i < nEdge; ++i)
        if (edgeStore.IsFrozen(f->edge[i])) UnfreezeEdge(f->edge[i]);
    KvMeshNodeHandle corner[4];
    const int nCorner = f->GetNodeList(corner);
    if (KvMeshNodeStamps* s = KvMeshStampsFor(this))
        for (int i = 0; i < nCorner; ++i) s->Touch(corner[i]);
    for (int i = 0; i < nCorner; ++i) {
        if (KvMeshNode* n = GetNode(corner[i])) {
            n->elem2dList.Append(elem);
            --n->nFrozenElem2d;
        }
    }
    for (int i = 0; i < nEdge; ++i) {
        if (KvMeshEdge* e = GetEdge(f->edge[i])) {
            e->elem2dList.Append(elem);
            --e->nFrozenElem2d;
        }
    }
    EnterElem2dTable(f, elem);
    if (!staleSearchTables) elem2dKeyTable.AddElement(f->searchKey, elem);
    return KVOK;
}

KVRESULT KvHexDominantMesh::UnfreezeElem3d(KvMeshElem3dHandle elem) {
    if (!elem3dStore.Unfreeze(elem)) return KVERR;
    KvMeshElem3d* r = elem3dStore.Slot(elem);
    const int nFace = r->GetNumFace();
    for (int i = 0; i < nFace; ++i)
        if (elem2dStore.IsFrozen(r->face[i])) UnfreezeElem2d(r->face[i]);
    KvMeshNodeHandle corner[KVMESH_MAX_NODE];
    int nCorner = 4;
    if (r->GetType() != KVMESH_TET || !FrozenTetCorners::Take(this, elem, r->searchKey, corner))
        nCorner = CornersOf<KVMESH_TET>(*this, r, corner);
#ifdef KVMESH_CHECK_FROZEN_CORNERS
    {
        KvMeshNodeHandle read[KVMESH_MAX_NODE];
        if (CornersOf<KVMESH_TET>(*this, r, read) != nCorner || !std::equal(corner, corner + nCorner, read)) {
            std::fprintf(stderr, "kept corners of frozen tet %u differ from its edges'\n", elem.Get());
            std::abort();
        }
    }
#endif
    if (KvMeshNodeStamps* s = KvMeshStampsFor(this))
        for (int i = 0; i < nCorner; ++i) s->Touch(corner[i]);
    for (int i = 0; i < nCorner; ++i) {
        if (KvMeshNode* n = LiveRecord(nodeStore, corner[i], &KvHexDominantMesh::GetNode, *this)) {
            n->elem3dList.Append(elem);
            --n->nFrozenElem3d;
        }
    }
    for (int i = 0; i < r->GetNumEdge(); ++i) {
        if (KvMeshEdge* e = LiveRecord(edgeStore, r->edge[i], &KvHexDominantMesh::GetEdge, *this)) {
            e->elem3dList.Append(elem);
            --e->nFrozenElem3d;
        }
    }
    for (int i = 0; i < nFace; ++i) {
        if (KvMeshElem2d* f = LiveRecord(elem2dStore, r->face[i], &KvHexDominantMesh::GetElem2d, *this)) {
            f->elem3dList.Append(elem);
            --f->nFrozenElem3d;
        }
    }
    if (!staleSearchTables) elem3dKeyTable.AddElement(r->searchKey, elem);
    return KVOK;
}

namespace {

// The user lists met by ReorderAsFrozenAndMelted: each is cut down to the
// values the removals keep, and the removed values go back behind them. The
// counts end as they began, so the values stay where they are stored.
class UserListCuts {
public:
    // For up to nList lists.
    explicit UserListCuts(int64_t nList) {
        int64_t size = 64;
        while (size < 2 * nList) size *= 2;
        indexBlock_.Alloc(size, 0);
        std::fill(indexBlock_.begin(), indexBlock_.end(), -1);
        index_ = indexBlock_.begin();
        wrap_ = static_cast<uint64_t>(size - 1);
        // Each list is cut once and each value of it removed once at most:
        // room for all is taken now and filled through plain pointers.
        cutBlock_.Alloc(nList, 0);
        logBlock_.Alloc(nList, 0);
        cut_ = cutBlock_.begin();
        log_ = logBlock_.begin();
    }
    UserListCuts(const UserListCuts&) = delete;
    UserListCuts& operator=(const UserListCuts&) = delete;
    // Removes the value from the list's kept values as a removal by
    // swapping does; false when it is not there.
    template <typename List>
    bool Remove(List& list, KvMeshElem3dHandle h, bool* emptied = nullptr) {
        const int64_t c = CutOf(list.GetArray(), list.GetN());
        Cut& u = cut_[c];
        for (int32_t i = u.kept - 1; i >= 0; --i) {
            if (u.item[i] != h) continue;
            u.item[i] = u.item[u.kept - 1];
            --u.kept;
            if (emptied) *emptied = u.kept == 0;
            log_[nLog_++] = {static_cast<int32_t>(c), h.Get()};
            return true;
        }
        return false;
    }
    // The removed values back, in the order removed.
    void PutBack() {
        for (int64_t k = 0; k < nLog_; ++k) {
            Cut& u = cut_[log_[k].cut];
            u.item[u.kept++] = KvMeshElem3dHandle(log_[k].value);
        }
    }

private:
    struct Cut {
        KvMeshElem3dHandle* item;
        int32_t kept;
    };
    struct Removed {
        int32_t cut;
        uint32_t value;
    };
    // The lists are told apart by where their values are stored.
    int64_t CutOf(KvMeshElem3dHandle* item, int32_t n) {
        uint64_t i = (reinterpret_cast<uintptr_t>(item) >> 2) * 0x9E3779B97F4A7C15ull >> 40 & wrap_;
        while (index_[i] >= 0) {
            if (cut_[index_[i]].item == item) return index_[i];
            i = (i + 1) & wrap_;
        }
        index_[i] = static_cast<int32_t>(nCut_);
        cut_[nCut_] = {item, n};
        return nCut_++;
    }
    KvArray<int32_t, 256> indexBlock_;
    KvArray<Cut, 64> cutBlock_;
    KvArray<Removed, 64> logBlock_;
    int32_t* index_ = nullptr;
    uint64_t wrap_ = 0;
    Cut* cut_ = nullptr;
    Removed* log_ = nullptr;
    int64_t nCut_ = 0, nLog_ = 0;
};

}  // namespace

void KvHexDominantMesh::ReorderAsFrozenAndMelted(int n, const KvMeshElem3dHandle elem[]) {
    // Every list sees the removals of the detaches, in their order, then
    // the appends of the melts in the same order: the removed values end
    // behind the kept ones, in the order removed.
    int64_t nList = 0;
    for (int k = 0; k < n; ++k)
        if (const KvMeshElem3d* r = elem3dStore.IsLive(elem[k]) ? elem3dStore.Slot(elem[k]) : nullptr)
            nList += r->GetNumFace() + r->GetNumEdge() + KvMeshNumNodeTable[r->GetType()];
    UserListCuts cuts(nList);
    for (int k = 0; k < n; ++k) {
        const KvMeshElem3dHandle h = elem[k];
        const KvMeshElem3d* r = LiveRecord(elem3dStore, h, &KvHexDominantMesh::GetElem3d, *this);
        if (!r) continue;
        for (int i = 0; i < r->GetNumFace(); ++i) {
            const KvMeshElem2dHandle g = r->face[i];
            if (KvMeshElem2d* f = LiveRecord(elem2dStore, g, &KvHexDominantMesh::GetElem2d, *this))
                cuts.Remove(f->elem3dList, h);
        }
        for (int i = 0; i < r->GetNumEdge(); ++i) {
            const KvMeshEdgeHandle g = r->edge[i];
            KvMeshEdge* e = LiveRecord(edgeStore, g, &KvHexDominantMesh::GetEdge, *this);
            bool emptied = false;
            if (e && cuts.Remove(e->elem3dList, h, &emptied) && emptied && IsConstrainedEdge(e))
                constrainedEdgeFlag = 1;
        }
        KvMeshNodeHandle corner[KVMESH_MAX_NODE];
        const int nCorner = r->GetNodeList(corner);
        if (KvMeshNodeStamps* s = KvMeshStampsFor(this))
            for (int i = 0; i < nCorner; ++i) s->Touch(corner[i]);
        for (int i = 0; i < nCorner; ++i) {
            const KvMeshNodeHandle g = corner[i];
            if (KvMeshNode* c = LiveRecord(nodeStore, g, &KvHexDominantMesh::GetNode, *this))
                cuts.Remove(c->elem3dList, h);
        }
    }
    cuts.PutBack();
}

// ---- Deleting frozen items ----------------------------------------------------------

KVRESULT KvHexDominantMesh::DeleteFrozenEdge(KvMeshEdgeHandle edge) {
    if (!edgeStore.IsFrozen(edge)) return KVERR;
    KvMeshEdge* e = edgeStore.Slot(edge);
    if (e->nFrozenElem2d != 0 || e->nFrozenElem3d != 0) {
        KvPrintf("KvHexDominantMesh::DeleteFrozenEdgeAll\n");
        KvPrintf("  Tried to delete a frozen edge used by a frozen el2d or el3d\n");
        return KVERR;
    }
    if (KvMeshNodeStamps* s = KvMeshStampsFor(this)) s->Touch(e->node[0]), s->Touch(e->node[1]);
    for (KvMeshNodeHandle end : e->node)
        if (KvMeshNode* n = GetNodeMaybeFrozen(end)) --n->nFrozenEdge;
    e->ReleaseLists();
    edgeStore.DeleteFrozen(edge);
    return KVOK;
}

KVRESULT KvHexDominantMesh::DeleteFrozenElem2d(KvMeshElem2dHandle elem) {
    if (!elem2dStore.IsFrozen(elem)) return KVERR;
    KvMeshElem2d* f = elem2dStore.Slot(elem);
    if (f->nFrozenElem3d != 0) {
        KvPrintf("KvHexDominantMesh::DeleteFrozenElem2d\n");
        KvPrintf("  Tried to delete a frozen elem2d in use.\n");
        return KVERR;
    }
    KvMeshNodeHandle corner[4];
    const int nCorner = f->GetNodeList(corner);
    if (KvMeshNodeStamps* s = KvMeshStampsFor(this))
        for (int i = 0; i < nCorner; ++i) s->Touch(corner[i]);
    for (int i = 0; i < f->GetNumEdge(); ++i)
        if (KvMeshEdge* e = GetEdgeMaybeFrozen(f->edge[i])) --e->nFrozenElem2d;
    for (int i = 0; i < nCorner; ++i)
        if (KvMeshNode* n = GetNodeMaybeFrozen(corner[i])) --n->nFrozenElem2d;
    f->ReleaseLists();
    elem2dStore.DeleteFrozen(elem);
    return KVOK;
}

KVRESULT KvHexDominantMesh::DeleteFrozenElem3d(KvMeshElem3dHandle elem) {
    if (!elem3dStore.IsFrozen(elem)) return KVERR;
    KvMeshElem3d* r = elem3dStore.Slot(elem);
    KvMeshNodeHandle corner[KVMESH_MAX_NODE];
    const int nCorner = CornersOf<KVMESH_TET>(*this, r, corner);
    if (KvMeshNodeStamps* s = KvMeshStampsFor(this))
        for (int i = 0; i < nCorner; ++i) s->Touch(corner[i]);
    for (int i = 0; i < r->GetNumFace(); ++i) {
        KvMeshElem2d* f = GetElem2dMaybeFrozen(r->face[i]);
        if (!f) continue;
        --f->nFrozenElem3d;
        if (autoDelete == 1 && !f->IsProtected() && f->elem3dList.GetN() == 0 && f->nFrozenElem3d == 0) {
            if (elem2dStore.IsFrozen(r->face[i]))
                DeleteFrozenElem2d(r->face[i]);
            else
                DeleteElem2d(r->face[i]);
        }
    }
    for (int i = 0; i < r->GetNumEdge(); ++i) {
        KvMeshEdge* e = GetEdgeMaybeFrozen(r->edge[i]);
        if (!e) continue;
        --e->nFrozenElem3d;
        if (MayAutoDeleteEdge(e)) {
            if (edgeStore.IsFrozen(r->edge[i]))
                DeleteFrozenEdge(r->edge[i]);
            else
                DeleteEdge(r->edge[i]);
        }
    }
    for (int i = 0; i < nCorner; ++i)
        if (KvMeshNode* n = GetNodeMaybeFrozen(corner[i])) --n->nFrozenElem3d;
    elem3dStore.DeleteFrozen(elem);
    return KVOK;
}

#ifdef KVMESH_CHECK_HAND_OVER
// The check build works the hand-over out again from the records: each held
// list, none a constrained edge's, at the first element on it and only
// there; it stops on a difference.
void KvHexDominantMesh::CheckHandOver(int n, const KvMeshElem3dHandle elem[], const KvMeshNodeHandle* corner,
                                      const KvMeshHandOver& handOver) const {
    const KvMeshElem3d* heir = elem3dStore.Slot(handOver.heir);
    uint32_t found = 0;
    bool same = handOver.place != nullptr;
    for (int k = 0; same && k < n; ++k) {
        const KvMeshElem3d* r = elem3dStore.Slot(elem[k]);
        KvMeshNodeHandle c[KVMESH_MAX_NODE];
        if (corner && r->GetType() == KVMESH_TET)
            std::copy(corner + 4 * k, corner + 4 * k + 4, c);
        else
            CornersOf<KVMESH_TET>(*this, r, c);
        uint32_t want = 0;
        for (int j = 0; j < 4; ++j)
            for (int p = 0; p < KVMESH_MAX_NODE; ++p)
                if ((handOver.held >> p & 1u) && !(found >> p & 1u) && handOver.node[p] == c[j]) {
                    found |= 1u << p;
                    want |= 1u << (6 + j);
                }
        for (int j = 0; j < r->GetNumEdge(); ++j)
            for (int e = 0; e < heir->GetNumEdge(); ++e) {
                const int bit = KVMESH_MAX_NODE + e;
                if ((handOver.held >> bit & 1u) && !(found >> bit & 1u) && heir->edge[e] == r->edge[j]) {
                    found |= 1u << bit;
                    want |= 1u << j;
                    same = same && !IsConstrainedEdge(edgeStore.Slot(r->edge[j]));
                }
            }
        same = same && want == handOver.place[k];
    }
    if (same && found == handOver.held) return;
    std::fprintf(stderr, "the hand-over of element %u to its heir differs from what the records give\n",
                 handOver.heir.Get());
    std::abort();
}
#endif

bool KvHexDominantMesh::DeleteElem3dGroupAsFrozen(int n, const KvMeshElem3dHandle elem[],
                                                  const KvMeshNodeHandle* corner, const KvMeshHandOver* handOver) {
    // Refused: the held entries go in as appended, for the freeze path.
    const auto refuse = [this, handOver] {
        if (!handOver || handOver->held == 0) return false;
        const KvMeshElem3d* r = elem3dStore.Slot(handOver->heir);
        for (int i = 0; i < KVMESH_MAX_NODE; ++i)
            if (handOver->held >> i & 1u) nodeStore.Slot(handOver->node[i])->elem3dList.Append(handOver->heir);
        for (int e = 0; e < r->GetNumEdge(); ++e)
            if (handOver->held >> (KVMESH_MAX_NODE + e) & 1u)
                edgeStore.Slot(r->edge[e])->elem3dList.Append(handOver->heir);
        return false;
    };
    // Frozen and deleted in turn, each element's faces and edges go when
    // its last user among the elements goes, in both ways alike: a face or
    // edge keeps a user while a later element still holds it (on its list
    // here, by the frozen count there), and the faces' edges are the
    // element's own, so no face deletion reaches an edge first. What the
    // freeze would report, a constrained edge left bare, is decided first.
    constexpr int kMostElems = 64;
    if (n < 0 || n > kMostElems) return refuse();
    for (int k = 0; k < n; ++k) {
        if (!elem3dStore.IsLive(elem[k])) return refuse();
        const KvMeshElem3d* r = elem3dStore.Slot(elem[k]);
        if (r->IsSuppressed() || r->GetType() == KVMESH_NULLELEM) return refuse();
        for (int j = 0; j < k; ++j)
            if (elem[j] == elem[k]) return refuse();
        for (int i = 0; i < r->GetNumFace(); ++i)
            if (!elem2dStore.IsLive(r->face[i])) return refuse();
        for (int i = 0; i < r->GetNumEdge(); ++i) {
            if (!edgeStore.IsLive(r->edge[i])) return refuse();
            const KvMeshEdge* e = edgeStore.Slot(r->edge[i]);
            if (!IsConstrainedEdge(e)) continue;
            bool kept = false;
            for (KvMeshElem3dHandle u : e->elem3dList)
                if (std::find(elem, elem + n, u) == elem + n) {
                    kept = true;
                    break;
                }
            if (!kept) return refuse();
        }
    }
#ifdef KVMESH_CHECK_HAND_OVER
    if (handOver && handOver->held != 0) CheckHandOver(n, elem, corner, *handOver);
#endif
    for (int k = 0; k < n; ++k) {
        DetachElem3d(elem[k], 0, corner ? corner + 4 * k : nullptr, handOver ? handOver->heir : KvMeshElem3dHandle(),
                     handOver && handOver->place ? handOver->place[k] : 0u);
        // Through the frozen state, as the store would have it: no serial
        // cache trimmed that the freeze path leaves alone.
        elem3dStore.Freeze(elem[k]);
        elem3dStore.DeleteFrozen(elem[k]);
    }
    return true;
}

KVRESULT KvHexDominantMesh::DeleteFrozenElem2dAll() {
    const KvArray<KvMeshElem2dHandle> frozen = elem2dStore.GetFrozenList();
    for (KvMeshElem2dHandle h : frozen) DeleteFrozenElem2d(h);
    return KVOK;
}

KVRESULT KvHexDominantMesh::DeleteFrozenElem3dAll() {
    const KvArray<KvMeshElem3dHandle> frozen = elem3dStore.GetFrozenList();
    for (KvMeshElem3dHandle h : frozen) DeleteFrozenElem3d(h);
    return KVOK;
}

KVRESULT KvHexDominantMesh::DeleteFrozenElem3dAllIfAbovePercent(int percent) {
    const int64_t frozen = elem3dStore.GetNumFrozen();
    const int64_t all = static_cast<int64_t>(GetNumElem3d()) + frozen;
    if (static_cast<int64_t>(percent) * all / 100 < frozen) DeleteFrozenElem3dAll();
    return KVOK;
}

// ---- Nodes ----------------------------------------------------------------------------

KVRESULT KvHexDominantMesh::DeleteNode(KvMeshNodeHandle node) {
    KvMeshNode* n = GetNode(node);
    if (!n) return KVERR;
    if (!n->IsUnused()) {
        KvErrorPrintf("KvHexDominantMesh::DeleteNode()\n");
        KvErrorPrintf("  Attempted to delete a node in use (%s).\n", n->pos.Txt("%10.6lf %10.6lf %10.6lf"));
        return KVERR;
    }
    if (KvMeshNodeStamps* s = KvMeshStampsFor(this)) s->Touch(node);
    nodeKeyTable.DeleteElement(n->searchKey);
    nodeStore.Delete(node);
    nodeSerialCacheValid = 0;
    bboxCacheValid = 0;
    return KVOK;
}

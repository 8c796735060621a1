// Counts, keys and serial numbers, small local lookups, group and mid-node
// access, and the suppression of an element, for the readers, writers and
// the meshing stage.

#include <cmath>
#include <cstring>

#include "hexmesh/hex_dominant_mesh.h"

namespace {

// Slots inside an element of the edges that run parallel to each other and of the faces listed
// with them; -1 fills the fourth place when a loop has three.
struct ParallelLoop {
    int8_t edge[4];
    int8_t face[4];
};

// Compares handles, so two different edges between the same nodes do not match. Returns -1 when e
// is not among the first n.
int SlotOf(const KvMeshEdgeHandle* edge, int n, KvMeshEdgeHandle e) {
    for (int i = 0; i < n; ++i)
        if (edge[i] == e) return i;
    return -1;
}

}  // namespace

// Walks all listed faces on each call and caches nothing, so keep it out of inner loops.
int32_t KvHexDominantMesh::GetNumTri() const {
    int32_t n = 0;
    for (KvMeshElem2dHandle h = FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = FindNextElem2d(h))
        if (elem2dStore.Slot(h)->GetType() == KVMESH_TRI) ++n;
    return n;
}

int32_t KvHexDominantMesh::GetNumQuad() const {
    int32_t n = 0;
    for (KvMeshElem2dHandle h = FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = FindNextElem2d(h))
        if (elem2dStore.Slot(h)->GetType() == KVMESH_QUAD) ++n;
    return n;
}

// A handle without a record gives KVMESH_NULL_HANDLE, which callers have to test before using the
// result as a key.
uint32_t KvHexDominantMesh::GetElem3dSearchKey(KvMeshElem3dHandle elem) const {
    const KvMeshElem3d* r = GetElem3d(elem);
    return r ? r->searchKey : KVMESH_NULL_HANDLE;
}

// Keys are appended behind whatever the array already holds. If an append fails, the keys gathered
// so far stay in it.
KVRESULT KvHexDominantMesh::GetAllElem3dKey(KvArray<uint32_t>& key) const {
    for (KvMeshElem3dHandle h = FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = FindNextElem3d(h))
        if (!key.Append(elem3dStore.Slot(h)->searchKey)) return KVERR;
    return KVOK;
}

// With a valid cache this is a lookup; otherwise it costs a walk over the elements, so calling it
// for each element in turn becomes quadratic.
int32_t KvHexDominantMesh::GetElem3dSerialIndex(KvMeshElem3dHandle elem) const {
    if (elem3dSerialCacheValid == 1) return elem3dStore.GetSerialIndex(elem);
    // Stale cache: count the listed elements below the handle.
    int32_t n = 0;
    // Stopping at the first handle not below elem relies on the walk going in ascending order.
    // With handles 2, 5 and 9 listed, 9 gives index 2, and so does an unlisted 6.
    for (KvMeshElem3dHandle h = FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull() && h < elem; h = FindNextElem3d(h))
        ++n;
    return n;
}

// The first match in the slot order of a is returned. On failure edge is null, since it is reset
// before any check.
KVRESULT KvHexDominantMesh::GetSharedEdgeOfElem2ds(KvMeshEdgeHandle& edge, KvMeshElem2dHandle a,
                                                   KvMeshElem2dHandle b) const {
    edge = KvMeshEdgeHandle();
    const KvMeshElem2d* fa = GetElem2d(a);
    const KvMeshElem2d* fb = GetElem2d(b);
    if (!fa || !fb) return KVERR;
    for (int i = 0; i < fa->GetNumEdge(); ++i) {
        if (SlotOf(fb->edge, fb->GetNumEdge(), fa->edge[i]) >= 0) {
            edge = fa->edge[i];
            return KVOK;
        }
    }
    return KVERR;
}

// If the edges share both ends, the first end of a is the answer.
KVRESULT KvHexDominantMesh::GetSharedNodeOfEdgePair(KvMeshNodeHandle& node, KvMeshEdgeHandle a,
                                                    KvMeshEdgeHandle b) const {
    node = KvMeshNodeHandle();
    const KvMeshEdge* ea = GetEdge(a);
    const KvMeshEdge* eb = GetEdge(b);
    if (!ea || !eb) return KVERR;
    for (KvMeshNodeHandle n : ea->node) {
        if (n == eb->node[0] || n == eb->node[1]) {
            node = n;
            return KVOK;
        }
    }
    return KVERR;
}

// Finds the slot of e in the element, picks the table row holding that slot and copies out that
// row's edges and faces. The output follows the order of the row, so it need not start with e. On
// failure n is 0 and the two arrays are left unwritten.
KVRESULT KvHexDominantMesh::GetParallelEdgeLoop(int& n, KvMeshElem2dHandle face[4], KvMeshEdgeHandle edge[4],
                                                KvMeshElem3dHandle elem, KvMeshEdgeHandle e) const {
    static constexpr ParallelLoop kPrism = {{3, 5, 4, -1}, {2, 3, 4, -1}};
    // The three rows together hold each of the slots 0 to 11 once, so a hexahedron edge belongs to
    // exactly one loop. Slot 10, for example, picks the second row: edges 0, 2, 10, 8 and faces 0,
    // 3, 1, 5.
    static constexpr ParallelLoop kHex[3] = {
        {{4, 5, 6, 7}, {5, 4, 3, 2}}, {{0, 2, 10, 8}, {0, 3, 1, 5}}, {{1, 3, 11, 9}, {0, 2, 1, 4}}};
    n = 0;
    if (elem.IsNull()) return KVERR;
    const KvMeshElem3d* r = GetElem3d(elem);
    if (!r) return KVERR;
    const int slot = SlotOf(r->edge, r->GetNumEdge(), e);
    const ParallelLoop* loop = nullptr;
    int count = 0;
    // Only slots 3 to 5 of a prism form a loop; its other edges, and elements of other types, end
    // in KVERR.
    if (r->GetType() == KVMESH_PRISM && slot >= 3 && slot <= 5) {
        loop = &kPrism;
        count = 3;
    } else if (r->GetType() == KVMESH_HEX && slot >= 0) {
        for (const ParallelLoop& l : kHex)
            for (int k = 0; k < 4; ++k)
                if (l.edge[k] == slot) loop = &l;
        count = 4;
    }
    if (!loop) return KVERR;
    for (int k = 0; k < count; ++k) {
        edge[k] = r->edge[loop->edge[k]];
        face[k] = r->face[loop->face[k]];
    }
    n = count;
    return KVOK;
}

// A result of 0 may mean a missing face as well as a degenerate one.
double KvHexDominantMesh::GetElem2dArea(KvMeshElem2dHandle elem) const {
    const KvMeshElem2d* f = GetElem2d(elem);
    if (!f) return 0.0;
    KvMeshNodeHandle c[4];
    const int n = f->GetNodeList(c);
    KvVec3 p[4];
    for (int i = 0; i < n; ++i) p[i] = GetNodePosition(c[i]);
    if (n == 3) return 0.5 * (p[1] - p[0]).Cross(p[2] - p[0]).Length();
    // The quadrilateral is split along the diagonal from corner 1 to corner 3, and the two
    // triangle areas are added, which also works when it is not flat. A unit square gives 0.5 * (1
    // + 1) = 1.
    if (n == 4) return 0.5 * ((p[1] - p[0]).Cross(p[3] - p[0]).Length() + (p[3] - p[2]).Cross(p[1] - p[2]).Length());
    return 0.0;
}

// The orientation is taken from the one element that owns the face. With no owner or with two, the
// lists are still filled, but in the face's stored order and with KVERR, so that return value does
// not mean empty output; only a missing face leaves n at 0.
KVRESULT KvHexDominantMesh::GetOrientedNodeAndEdgeListOfBoundaryElem2d(int& n, KvMeshNodeHandle node[4],
                                                                       KvMeshEdgeHandle edge[4],
                                                                       KvMeshElem2dHandle elem) const {
    n = 0;
    const KvMeshElem2d* f = GetElem2d(elem);
    if (!f) return KVERR;
    if (f->elem3dList.GetN() == 1) {
        const KvMeshElem3d* r = GetElem3d(f->elem3dList[0]);
        const int slot = r ? r->FindFaceSlot(elem) : -1;
        int count = 0;
        if (slot >= 0 && GetOrientedNodeListOfElem3dFace(count, node, f->elem3dList[0], slot)) {
            n = count;
            // Edge i joins node i to the next one, and the modulo closes the loop: in a
            // quadrilateral, edge 3 joins nodes 3 and 0.
            for (int i = 0; i < n; ++i) edge[i] = FindEdgeOfElem(f, node[i], node[(i + 1) % n]);
            return KVOK;
        }
    }
    n = f->GetNodeList(node);
    for (int i = 0; i < f->GetNumEdge(); ++i) edge[i] = f->edge[i];
    return KVERR;
}

// The comparison is exact, including case, and the first group in walking order wins. The name
// must not be null, as strcmp reads it directly.
KvMeshFaceGroupItem* KvHexDominantMesh::FindFaceGroupByName(const char* name) const {
    for (KvMeshFaceGroupItem* g = FindNextFaceGroup(nullptr); g; g = FindNextFaceGroup(g))
        if (std::strcmp(g->payload.name.GetText(), name) == 0) return g;
    return nullptr;
}

// Old contents of the list are dropped first. KVERR here means that no group has the name.
KVRESULT KvHexDominantMesh::FindAllFaceGroupByName(KvArray<KvMeshFaceGroupItem*>& list, const char* name) const {
    list.Set(0, nullptr);
    for (KvMeshFaceGroupItem* g = FindNextFaceGroup(nullptr); g; g = FindNextFaceGroup(g))
        if (std::strcmp(g->payload.name.GetText(), name) == 0) list.Append(g);
    return list.GetN() > 0 ? KVOK : KVERR;
}

// A group stores element keys, not handles. Keys that no longer lead to an element are passed
// over, so the list can be shorter than the group, even empty, with KVOK.
KVRESULT KvHexDominantMesh::GetElem3dGroupElem3dList(KvMeshElem3dList& list, const KvMeshElem3dGroupItem* group) const {
    list.Set(0, nullptr);
    if (!group) return KVERR;
    for (int32_t key : group->payload.elemKey) {
        KvMeshElem3dHandle h;
        if (elem3dKeyTable.FindElement(static_cast<uint32_t>(key), &h)) list.Append(h);
    }
    return KVOK;
}

// The returned pointer comes from the caller's text, so it is good only while that string lives
// unchanged.
const char* KvHexDominantMesh::GetElem3dGroupName(KvString& text, const KvMeshElem3dGroupItem* group) const {
    if (!group) return nullptr;
    text = group->payload.name;
    return text.GetText();
}

// Only the value 1 also deletes the nodes; with other values the edges lose their mid-node entries
// and the nodes stay.
KVRESULT KvHexDominantMesh::DeleteAllEdgeMidNode(int deleteNodes) {
    for (KvMeshEdgeHandle h = FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = FindNextEdge(h)) {
        const KvMeshEdge* e = edgeStore.Slot(h);
        if (deleteNodes == 1) {
            if (const KvArray<KvMeshNodeHandle, 2>* mid = e->GetMidNodeList(this)) {
                // A copy is walked because deleting a node may change the stored list.
                const KvArray<KvMeshNodeHandle, 2> copy = *mid;
                for (KvMeshNodeHandle node : copy) {
                    if (!nodeStore.IsLive(node)) continue;
                    const KvMeshNode* n = nodeStore.Slot(node);
                    // A mid node that also serves an edge, a face, an element or a frozen element
                    // is kept.
                    if (n->edgeList.GetN() == 0 && n->elem2dList.GetN() == 0 && n->elem3dList.GetN() == 0 &&
                        n->nFrozenElem3d == 0)
                        DeleteNode(node);
                }
            }
        }
        DeleteEdgeMidNode(e->searchKey);
    }
    return KVOK;
}

// The edge record holds no mid nodes itself; the mesh keeps them under the edge's search key.
const KvArray<KvMeshNodeHandle, 2>* KvMeshEdge::GetMidNodeList(const KvHexDominantMesh* mesh) const {
    return mesh->GetEdgeMidNodeListFromKey(searchKey);
}

// A second call on the same element is refused with KVERR, so the element is detached only once.
KVRESULT KvHexDominantMesh::SuppressElem3d(KvMeshElem3dHandle elem) {
    if (!elem3dStore.IsLive(elem)) return KVERR;
    KvMeshElem3d* r = elem3dStore.Slot(elem);
    if (r->IsSuppressed()) return KVERR;
    // Detaching comes first, while the state still carries the type bits that are cleared next.
    // The remaining bits of the state are preserved.
    DetachElem3d(elem, 0);
    r->state = (r->state & ~KVMESH_ELEM_TYPE_MASK) | KVMESH_ELEM3D_SUPPRESSED;
    elem3dStore.Suppress(elem);
    return KVOK;
}

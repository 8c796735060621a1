#pragma once

#include <algorithm>
#include <cstdint>

#include "hexmesh/hex_dominant_mesh.h"

// Corners of an element read straight from its edge records: the most
// frequent read of the mesh, shared by the general reader and the detaches.
namespace kvdetail {

// The edge record when it can be read (frozen included), without a message.
inline const KvMeshEdge* PeekEdge(const KvHexDominantMesh* mesh, KvMeshEdgeHandle h) {
    if (h.IsNull() || !mesh->edgeStore.InRange(h)) return nullptr;
    const KvMeshEdge* e = mesh->edgeStore.Slot(h);
    return (e->state & KVMESH_STATE_DELETED) == 0 ? e : nullptr;
}

// The side of a quad across from its side e (sides i and i + 2 share no
// corner): its ends are the quad's other two corners. Null when f is no
// quad, e is not a side of it or that side cannot be read.
inline const KvMeshEdge* QuadSideFacing(const KvHexDominantMesh* mesh, const KvMeshElem2d& f, KvMeshEdgeHandle e) {
    if (f.GetType() != KVMESH_QUAD) return nullptr;
    for (int j = 0; j < 4; ++j)
        if (f.edge[j] == e) return PeekEdge(mesh, f.edge[j ^ 2]);
    return nullptr;
}

// The corners of an element of the type from its edge records, each edge
// read once; false, with nothing written, where an edge cannot be read. The
// counts are constants here, so the loops unroll: this is the most frequent
// read of the mesh.
template <int Type>
bool CornersFromEdges(const KvHexDominantMesh* mesh, const KvMeshEdgeHandle* slot, KvMeshNodeHandle node[]) {
    constexpr int nEdge = KvMeshNumEdgeTable[Type];
    constexpr int nNode = KvMeshNumNodeTable[Type];
    const KvMeshEdge* edge[nEdge];
    for (int k = 0; k < nEdge; ++k)
        if (!(edge[k] = PeekEdge(mesh, slot[k]))) return false;
    for (int i = 0; i < nNode; ++i) {
        const KvMeshEdge* ea = edge[KvMeshCornerEdgeTable[Type][i][0]];
        const KvMeshEdge* eb = edge[KvMeshCornerEdgeTable[Type][i][1]];
        const KvMeshNodeHandle c = ea->node[0];
        node[i] = (c == eb->node[0] || c == eb->node[1]) ? c : ea->node[1];
    }
    return true;
}

}  // namespace kvdetail

// The corners of tets this thread handled a moment ago, direct-mapped by
// slot, so that the edit that comes back to them need not read six edge
// records again. An entry names the mesh, the slot and the search key of
// its tet: a search key names one tet of a slot, so a match holds the
// corners the edges give as long as the user knows the record unchanged in
// between. Tag keeps the tables of different users apart.
template <class Tag>
class KvMeshTetCornerSlots {
public:
    static void Keep(const KvHexDominantMesh* m, KvMeshElem3dHandle h, uint32_t key, const KvMeshNodeHandle c[4]) {
        Entry& e = entry_[h.Get() & (kSize - 1)];
        e.mesh = m;
        e.slot = h.Get();
        e.key = key;
        std::copy(c, c + 4, e.corner);
    }
    static void Drop(KvMeshElem3dHandle h) { entry_[h.Get() & (kSize - 1)].mesh = nullptr; }
    // The corners kept for the tet; null without them.
    static const KvMeshNodeHandle* Find(const KvHexDominantMesh* m, KvMeshElem3dHandle h, uint32_t key) {
        const Entry& e = entry_[h.Get() & (kSize - 1)];
        return e.mesh == m && e.slot == h.Get() && e.key == key ? e.corner : nullptr;
    }
    // The corners kept for the tet, taken out; false without them.
    static bool Take(const KvHexDominantMesh* m, KvMeshElem3dHandle h, uint32_t key, KvMeshNodeHandle c[4]) {
        Entry& e = entry_[h.Get() & (kSize - 1)];
        if (e.mesh != m || e.slot != h.Get() || e.key != key) return false;
        std::copy(e.corner, e.corner + 4, c);
        e.mesh = nullptr;
        return true;
    }

private:
    struct Entry {
        const KvHexDominantMesh* mesh = nullptr;
        uint32_t slot = 0;
        uint32_t key = 0;
        KvMeshNodeHandle corner[4];
    };
    static constexpr uint32_t kSize = 64;
    static inline thread_local Entry entry_[kSize];
};

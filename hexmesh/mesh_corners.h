#pragma once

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

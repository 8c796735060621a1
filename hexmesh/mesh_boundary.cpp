// Queries of the steps that move over the boundary: node and edge normals,
// normals at a crawler's location, sharp creases, neighbouring boundary
// faces, const-edge chains, and the average normal of each face group.

#include <cmath>
#include <span>

#include "hexmesh/hex_dominant_mesh.h"

namespace {

// Adds up the normals of the boundary faces in a node's or an edge's list; interior faces and
// faces whose normal query fails add nothing. No weight by area or angle is applied here, so
// normalizing the sum gives a plain average direction: (0,0,1) and (1,0,0) lead to about
// (0.71,0,0.71).
template <typename List>
KvVec3 SumOfOutwardNormals(const KvHexDominantMesh& m, const List& faces) {
    KvVec3 sum;
    for (KvMeshElem2dHandle f : faces) {
        if (!m.IsBoundaryElem2d(f)) continue;
        KvVec3 n;
        if (m.GetBoundaryElem2dNormal(n, f)) sum += n;
    }
    return sum;
}

}  // namespace

// A node without boundary faces sums to zero, and the status is then whatever Normalize reports
// for that vector, so callers test it before they use the normal.
KVRESULT KvHexDominantMesh::GetNodeNormal(KvVec3& normal, KvMeshNodeHandle node) const {
    normal = KvVec3();
    const KvMeshNode* n = GetNode(node);
    if (!n) return KVERR;
    normal = SumOfOutwardNormals(*this, n->elem2dList);
    return normal.Normalize();
}

KVRESULT KvHexDominantMesh::GetEdgeNormal(KvVec3& normal, KvMeshEdgeHandle edge) const {
    normal = KvVec3();
    const KvMeshEdge* e = GetEdge(edge);
    if (!e) return KVERR;
    normal = SumOfOutwardNormals(*this, e->elem2dList);
    return normal.Normalize();
}

// Picks the normal that best faces the direction. On a node or edge the average is the first
// candidate, and a boundary face replaces it only with a strictly larger dot product, so ties keep
// the average. With face normals (0,0,1) and (1,0,0) and direction (1,0,0), the average scores
// 0.71 and the second face wins with 1. On a face the direction plays no part.
KVRESULT KvHexDominantMesh::GetNormalAtLocation(KvVec3& normal, const KvMeshLocation& location,
                                                const KvVec3& direction) const {
    normal = KvVec3();
    std::span<const KvMeshElem2dHandle> faces;
    KvVec3 best;
    switch (location.kind) {
    case KVMESH_LOCATION_ELEM2D:
        return GetBoundaryElem2dNormal(normal, location.elem2dHd);
    case KVMESH_LOCATION_NODE: {
        if (!GetNodeNormal(best, location.nodeHd)) return KVERR;
        // GetNode needs no null check because GetNodeNormal has just succeeded on the same handle.
        // The span views the record's own list, so it outlives this block.
        const auto& list = GetNode(location.nodeHd)->elem2dList;
        faces = {list.begin(), list.end()};
        break;
    }
    case KVMESH_LOCATION_EDGE: {
        if (!GetEdgeNormal(best, location.edgeHd)) return KVERR;
        const auto& list = GetEdge(location.edgeHd)->elem2dList;
        faces = {list.begin(), list.end()};
        break;
    }
    default:
        return KVERR;
    }
    for (KvMeshElem2dHandle f : faces) {
        if (!IsBoundaryElem2d(f)) continue;
        KvVec3 offered;
        GetBoundaryElem2dNormal(offered, f);
        if (offered.Dot(direction) > best.Dot(direction)) best = offered;
    }
    normal = best;
    return KVOK;
}

// Answers 1 when the edge folds by more than *angle radians and the other edges of its boundary
// faces fold by at most a tenth of that. A fold of 60 degrees sets the limit to cos 6 degrees,
// about 0.995, so a neighbouring edge folded by 10 degrees (0.985) gives 0.
KVBOOL KvHexDominantMesh::IsIsolatedSharpEdge(KvMeshEdgeHandle edge, const double* angle) const {
    if (!IsBoundaryEdge(edge)) return 0;
    const double fold = std::acos(GetBoundaryEdgeNormalCos(edge));
    // The negated test also refuses a NaN, which acos returns for a cosine outside [-1, 1].
    if (!(fold > *angle)) return 0;
    const double limit = std::cos(fold / 10.0);
    for (KvMeshElem2dHandle f : GetEdge(edge)->elem2dList) {
        if (!IsBoundaryElem2d(f)) continue;
        const KvMeshElem2d* r = elem2dStore.Slot(f);
        for (int k = 0; k < r->GetNumEdge(); ++k)
            if (r->edge[k] != edge && GetBoundaryEdgeNormalCos(r->edge[k]) < limit) return 0;
    }
    return 1;
}

KVRESULT KvHexDominantMesh::GetNeighborBoundaryElem2dAcrossEdge(KvMeshElem2dHandle& neighbor, KvMeshElem2dHandle elem,
                                                                int k) const {
    neighbor = KvMeshElem2dHandle();
    const KvMeshElem2d* f = GetElem2d(elem);
    if (!f || k < 0 || k >= f->GetNumEdge()) return KVERR;
    const KvMeshEdge* e = GetEdge(f->edge[k]);
    if (!e) return KVERR;
    int found = 0;
    for (KvMeshElem2dHandle g : e->elem2dList) {
        if (g == elem || !IsBoundaryElem2d(g)) continue;
        neighbor = g;
        ++found;
    }
    // The neighbour must be unique: with no other boundary face, or several where the surface
    // branches, the handle is cleared again.
    if (found == 1) return KVOK;
    neighbor = KvMeshElem2dHandle();
    return KVERR;
}

// Steps from n along e to the far node and looks there for exactly one other const edge. On
// success e is that edge and n the node shared with it, so the same pair can be passed in again.
// At an end or a branch e becomes null but n still moves to the far node. A closed chain never
// ends by itself; the caller has to notice the starting edge.
KVRESULT KvHexDominantMesh::FindNextConstEdgeOfChain(KvMeshEdgeHandle& e, KvMeshNodeHandle& n, int needElements,
                                                     int needBoundary) const {
    if (e.IsNull() || n.IsNull()) return KVERR;
    const KvMeshEdge* r = GetEdge(e);
    if (!r) return KVERR;
    if (r->node[0] != n && r->node[1] != n) {
        e = KvMeshEdgeHandle();
        n = KvMeshNodeHandle();
        return KVERR;
    }
    const KvMeshNodeHandle far = r->node[0] == n ? r->node[1] : r->node[0];
    const KvMeshNode* m = GetNode(far);
    KvMeshEdgeHandle candidate;
    int found = 0;
    for (KvMeshEdgeHandle g : m->edgeList) {
        if (g == e) continue;
        const KvMeshEdge* ge = edgeStore.Slot(g);
        // Both filters run before the count, so a const edge they drop does not make the node a
        // branch.
        if (needBoundary == 1 && !IsBoundaryEdge(g)) continue;
        if (needElements == 1 && ge->elem3dList.GetN() == 0) continue;
        if (ge->constEdgeId >= 0) {
            candidate = g;
            ++found;
        }
    }
    n = far;
    if (found == 1) {
        e = candidate;
        return KVOK;
    }
    e = KvMeshEdgeHandle();
    return KVERR;
}

void KvHexDominantMesh::PrintLocation(const KvMeshLocation& location) const {
    switch (location.kind) {
    case KVMESH_LOCATION_NODE:
        if (const KvMeshNode* n = GetNode(location.nodeHd)) KvPrintf("Node: Key=%d\n", static_cast<int>(n->searchKey));
        break;
    case KVMESH_LOCATION_EDGE:
        if (const KvMeshEdge* e = GetEdge(location.edgeHd)) KvPrintf("Edge: Key=%d\n", static_cast<int>(e->searchKey));
        break;
    case KVMESH_LOCATION_ELEM2D:
        if (const KvMeshElem2d* f = GetElem2d(location.elem2dHd))
            KvPrintf("Elem2d: Key=%d\n", static_cast<int>(f->searchKey));
        break;
    case KVMESH_LOCATION_ELEM3D:
        if (const KvMeshElem3d* r = GetElem3d(location.elem3dHd))
            KvPrintf("Elem3d: Key=%d\n", static_cast<int>(r->searchKey));
        break;
    default:
        break;
    }
}

void KvHexDominantMesh::ComputeFaceGroupAverageNormal() {
    // Clearing every group first keeps a repeated call from adding to the previous result.
    for (KvMeshFaceGroupItem* g = FindNextFaceGroup(nullptr); g; g = FindNextFaceGroup(g))
        g->payload.averageNormal = KvVec3();
    for (KvMeshElem2dHandle h = FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = FindNextElem2d(h)) {
        KvMeshFaceGroupItem* g = FindFaceGroup(elem2dStore.Slot(h)->faceGroupId);
        if (!g) continue;
        // A degenerate face adds its short raw vector, as its normal query leaves it.
        KvVec3 n;
        GetElem2dNormal(n, h);
        g->payload.averageNormal += n;
    }
    for (KvMeshFaceGroupItem* g = FindNextFaceGroup(nullptr); g; g = FindNextFaceGroup(g))
        g->payload.averageNormal.Normalize();
}

// Boundary edges far from the reference shell split at their midpoints, and
// a node moved onto the shell along a direction.

#include "foundation/array.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "shelltools/lattice/shell_lattice.h"

namespace {

// A handle whose edge is gone counts as having no mid node, so loops over saved edge handles can
// ask without a check of their own.
bool HasMidNode(const KvHexDominantMesh& m, KvMeshEdgeHandle e) {
    const KvMeshEdge* r = m.edgeStore.IsLive(e) ? m.edgeStore.Slot(e) : nullptr;
    return r && r->GetNumMidNode(&m) > 0;
}

// Call this only after HasMidNode was true for the same edge: the slot is read without a live
// check.
KvMeshNodeHandle MidNode(const KvHexDominantMesh& m, KvMeshEdgeHandle e) {
    return m.edgeStore.Slot(e)->GetMidNode(&m, 0);
}

}  // namespace

// Tests only the midpoint: for an edge from x = 0 to x = 4 the point at x = 2 decides, so an edge
// whose ends lie on the shell can still be chosen. No element changes here; SubdivideBoundary
// splits them later from the recorded mid nodes.
void KvHexDominantMesh::MarkFarBoundaryEdges(KvArray<KvMeshNodeHandle>& created, const KvShellLattice* lattice,
                                             double threshold) {
    for (KvMeshEdgeHandle e = FindNextEdge(KvMeshEdgeHandle()); !e.IsNull(); e = FindNextEdge(e)) {
        const KvMeshEdge* r = GetEdge(e);
        bool boundary = false;
        for (const KvMeshElem2dHandle f : r->elem2dList)
            if (IsBoundaryElem2d(f)) {
                boundary = true;
                break;
            }
        if (!boundary) continue;
        const KvVec3 mid = (GetNodePosition(r->node[0]) + GetNodePosition(r->node[1])) * 0.5;
        double d = 0.0;
        KvVec3 nearest;
        // The distance counts only if the search succeeded. The negated test also skips a distance
        // equal to the threshold or one that is not a number.
        if (!lattice->FindNearestPolygon(d, nearest, mid, 0, 0) || !(d > threshold)) continue;
        const KvMeshNodeHandle node = AddNode(mid);
        if (node.IsNull()) continue;
        created.Append(node);
        if (KvMeshEdgeMidNodeItem* item = FindOrCreateEdgeMidNode(GetEdge(e)->searchKey)) item->payload.node.Append(node);
    }
}

void KvHexDominantMesh::SplitBoundaryTriangleInFour(KvMeshElem3dHandle elem) {
    const KvMeshElem3d* x = GetElem3d(elem);
    if (!x) return;
    int nMarked = 0;
    for (int i = 0; i < x->GetNumEdge(); ++i) nMarked += HasMidNode(*this, x->edge[i]);
    // Only three marked edges that also bound one triangle give the four-way split; other elements
    // are left to the edge-by-edge insertion in SubdivideBoundary.
    if (nMarked != 3) return;
    int f = 0;
    const KvMeshElem2d* face = nullptr;
    for (; f < x->GetNumFace(); ++f) {
        const KvMeshElem2d* r = GetElem2d(x->face[f]);
        if (r && r->GetType() == KVMESH_TRI && HasMidNode(*this, r->edge[0]) && HasMidNode(*this, r->edge[1]) &&
            HasMidNode(*this, r->edge[2])) {
            face = r;
            break;
        }
    }
    if (!face) return;
    // In a tetrahedron face f lies opposite node f, so v becomes the shared fourth node of the new
    // ones, and face 3 of each is a piece of the old face.
    const KvMeshNodeHandle v = x->GetNode(f);
    KvMeshNodeHandle c[4];
    face->GetNodeList(c);
    const KvMeshNodeHandle ma = MidNode(*this, face->edge[0]), mb = MidNode(*this, face->edge[1]),
                           mc = MidNode(*this, face->edge[2]);
    const int32_t group = face->faceGroupId;
    int n = 0;
    KvMeshNodeHandle oriented[4];
    bool reversed = false;
    // The face's own node order may run against the element's. If the element gives c0, c2, c1,
    // the node after c0 is not c1 and the order is reversed; c1, c2, c0 wraps round to c1 and is
    // not.
    if (GetOrientedNodeListOfElem3dFace(n, oriented, elem, f))
        for (int j = 0; j < n; ++j)
            if (oriented[j] == c[0]) {
                reversed = oriented[(j + 1) % n] != c[1];
                break;
            }
    const KvMeshNodeHandle a = c[0], b = c[1], cc = c[2];
    // Three corner triangles and the middle one, each joined to v. The second row swaps the first
    // two nodes of each tetrahedron, which turns its orientation round for a reversed face.
    const KvMeshNodeHandle tets[2][4][4] = {
        {{a, ma, mc, v}, {ma, b, mb, v}, {mc, ma, mb, v}, {mc, mb, cc, v}},
        {{ma, a, mc, v}, {b, ma, mb, v}, {ma, mc, mb, v}, {mb, mc, cc, v}},
    };
    for (const auto& t : tets[reversed ? 1 : 0]) {
        const KvMeshElem3dHandle h = AddElem3d(KVMESH_TET, t);
        if (const KvMeshElem3d* r = h.IsNull() ? nullptr : GetElem3d(h)) SetElem2dFaceGroupId(r->face[3], group);
    }
    DeleteElem3d(elem);
}

void KvHexDominantMesh::SubdivideBoundary(KvArray<KvMeshNodeHandle>& created, const KvShellLattice* lattice,
                                          const double* threshold) {
    created.Set(0, nullptr);
    for (KvMeshEdgeHandle e = FindNextEdge(KvMeshEdgeHandle()); !e.IsNull(); e = FindNextEdge(e))
        DeleteEdgeMidNode(GetEdge(e)->searchKey);
    for (KvMeshElem2dHandle f = FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = FindNextElem2d(f))
        DeleteEl2dMidNode(GetElem2d(f)->searchKey);
    MarkFarBoundaryEdges(created, lattice, *threshold);

    KvArray<KvMeshElem3dHandle> snapshot;
    // The splits add and delete elements, so they run over a list taken beforehand, and each
    // handle is checked again before use.
    GetElem3dList(snapshot);
    for (int64_t i = 0; i < snapshot.GetN(); ++i)
        if (elem3dStore.IsLive(snapshot[i])) SplitBoundaryTriangleInFour(snapshot[i]);

    // Listed after the four-way splits, so edges made by them are included; those that no element
    // uses any more are passed over.
    const KvArray<KvMeshEdgeHandle> edges = GetEdgeList();
    for (int64_t i = 0; i < edges.GetN(); ++i) {
        const KvMeshEdgeHandle e = edges[i];
        if (!edgeStore.IsLive(e) || edgeStore.Slot(e)->elem3dList.GetN() == 0 || !HasMidNode(*this, e)) continue;
        KvMeshElem3dList oldElem, newElem;
        InsertNodeOnEdge(oldElem, newElem, MidNode(*this, e), e);
    }
    DeleteFrozenElem3dAll();
}

int KvHexDominantMesh::ProjectNodeOntoShell(KvMeshNodeHandle node, const KvShell* shell, const KvShellLattice* lattice,
                                            const KvVec3& direction) {
    if (!nodeStore.IsLive(node)) return 0;
    const KvVec3 p = GetNodePosition(node);
    struct Hit {
        KvShellPolygonHandle polygon = nullptr;
        KvVec3 point;
        double alignment = 0.0;
    } hit[2];
    for (int k = 0; k < 2; ++k) {
        const KvVec3 d = k == 0 ? direction : direction * -1.0;
        if (!lattice->FindFirstIntersection(hit[k].polygon, hit[k].point, p, d, nullptr)) hit[k].polygon = nullptr;
        if (hit[k].polygon) hit[k].alignment = direction.Dot(shell->GetNormalOfPolygon(hit[k].polygon));
    }
    // Both alignments are measured against direction itself, also for the hit found backwards.
    // With 0.3 ahead and 0.9 behind, the hit behind wins; distance plays no part, and a tie goes
    // to the one behind.
    const bool forward = hit[0].polygon && hit[0].alignment >= 0.0, backward = hit[1].polygon && hit[1].alignment >= 0.0;
    if (!forward && !backward) return 0;
    const Hit& chosen = forward && backward ? (hit[0].alignment > hit[1].alignment ? hit[0] : hit[1])
                                            : (forward ? hit[0] : hit[1]);
    SetNodePosition(node, chosen.point);
    return 1;
}

// Pieces of the mesh as polygon shells (a face list, or the boundary of an
// element set with every polygon tagged by the items it came from), and
// the crossing edges of a flat tetrahedron.

#include <algorithm>
#include <new>

#include "foundation/hash_table.h"
#include "foundation/inside.h"
#include "foundation/intersection.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "shell/shell.h"

// Copies parts of the mesh into polygon shells and, separately, finds the edges that cross in a
// nearly flat tetrahedron. A shell built from a face list shares one vertex per mesh node, while a
// boundary shell gets fresh vertices for every face and carries the search keys of node, face and
// element, so results can be traced back to the mesh. The boundary builder selects the faces and
// hands them one by one to the method that adds and tags a polygon. Target shells are emptied
// first, and items without a record are skipped.
KVRESULT KvHexDominantMesh::MakeShellFromElem2dList(KvShell& shell, int n, const KvMeshElem2dHandle elem[]) const {
    // Leads from a node's search key to its shell vertex. Two triangles with a common edge
    // therefore give 4 vertices and 2 polygons.
    KvHashTable<KvShellVertexHandle> vertexOf(n + 1);
    shell.CleanUp();
    for (int i = 0; i < n; ++i) {
        const KvMeshElem2d* f = GetElem2d(elem[i]);
        if (!f) continue;
        KvMeshNodeHandle c[4];
        const int m = f->GetNodeList(c);
        for (int k = 0; k < m; ++k) {
            const KvMeshNode* node = GetNode(c[k]);
            if (!node || vertexOf.FindElement(node->searchKey)) continue;
            vertexOf.AddElement(node->searchKey, shell.AddVertex(node->pos));
        }
    }
    for (int i = 0; i < n; ++i) {
        const KvMeshElem2d* f = GetElem2d(elem[i]);
        if (!f) continue;
        KvMeshNodeHandle c[4];
        KvShellVertexHandle v[4];
        const int m = f->GetNodeList(c);
        for (int k = 0; k < m; ++k) v[k] = vertexOf.FindElement(nodeStore.Slot(c[k])->searchKey);
        shell.AddPolygon(m, v);
    }
    return KVOK;
}

// Vertices are not shared between calls: the 6 faces of a lone hexahedron make 24. Matching
// corners can be recognised by the node key stored in their attributes.
void KvHexDominantMesh::AddElem3dFaceToShell(KvShell& shell, KvMeshElem3dHandle elem, int fcId) const {
    const KvMeshElem3d* r = GetElem3d(elem);
    if (!r) return;
    int m = 0;
    KvMeshNodeHandle c[4];
    if (!r->GetFaceNodeList(m, c, fcId)) return;
    KvShellVertexHandle v[4];
    for (int k = 0; k < m; ++k) {
        const KvMeshNode* node = nodeStore.Slot(c[k]);
        v[k] = shell.AddVertex(node->pos);
        if (KvShellVertex* rec = shell.GetVertex(v[k])) rec->attribute[kShellNodeKeyWord] = static_cast<int32_t>(node->searchKey);
    }
    const KvShellPolygonHandle p = shell.AddPolygon(m, v);
    if (KvShellPolygon* rec = shell.GetPolygon(p)) {
        rec->attribute[kShellElem2dKeyWord] = static_cast<int32_t>(elem2dStore.Slot(r->face[fcId])->searchKey);
        rec->attribute[kShellElem3dKeyWord] = static_cast<int32_t>(r->searchKey);
    }
}

// A face belongs to the boundary if exactly one listed element uses it. Each element should be
// listed once, since a repeat would count its faces twice in the branch for large sets.
KVRESULT KvHexDominantMesh::MakeShellFromElem3dSetBoundary(KvShell& shell, int n, const KvMeshElem3dHandle elem[]) const {
    shell.CleanUp();
    // The way of telling shared faces apart keeps the cost near linear:
    // a plain search for a few elements, bisection of a sorted copy for a
    // thousand, a count per face key above.
    if (n <= 1024) {
        KvArray<KvMeshElem3dHandle, 16> sorted;
        if (n > 10) {
            sorted.Set(n, elem);
            std::sort(sorted.begin(), sorted.end());
        }
        auto listed = [&](KvMeshElem3dHandle h) {
            // A null neighbour means that the mesh ends at this face, which makes it a boundary
            // face.
            if (h.IsNull()) return false;
            if (n <= 10) return std::find(elem, elem + n, h) != elem + n;
            return std::binary_search(sorted.begin(), sorted.end(), h);
        };
        for (int i = 0; i < n; ++i) {
            const KvMeshElem3d* r = GetElem3d(elem[i]);
            if (!r) continue;
            for (int f = 0; f < r->GetNumFace(); ++f)
                if (!listed(GetNeighborElem3dAcrossFace(elem[i], r->face[f]))) AddElem3dFaceToShell(shell, elem[i], f);
        }
        return KVOK;
    }
    KvHashTable<int> count(16);
    for (int i = 0; i < n; ++i) {
        const KvMeshElem3d* r = GetElem3d(elem[i]);
        if (!r) continue;
        for (int f = 0; f < r->GetNumFace(); ++f) {
            const uint32_t key = elem2dStore.Slot(r->face[f])->searchKey;
            // Relies on a missing key reading as 0, so the first use stores 1 and a second element
            // on the same face makes it 2.
            count.UpdateElement(key, count.FindElement(key) + 1);
        }
    }
    // A second pass is needed because a count is final only after all elements have been seen.
    for (int i = 0; i < n; ++i) {
        const KvMeshElem3d* r = GetElem3d(elem[i]);
        if (!r) continue;
        for (int f = 0; f < r->GetNumFace(); ++f)
            if (count.FindElement(elem2dStore.Slot(r->face[f])->searchKey) == 1) AddElem3dFaceToShell(shell, elem[i], f);
    }
    return KVOK;
}

// The shell is created at the first call and then reused, so each result replaces the one before.
KVRESULT KvHexDominantMesh::GetBoundaryShellOfElem3dSet(int n, const KvMeshElem3dHandle elem[]) {
    if (!scratchShell) {
        scratchShell.reset(new (std::nothrow) KvShell);
        if (!scratchShell) return KVERR;
    }
    return MakeShellFromElem3dSetBoundary(*scratchShell, n, elem);
}

// First tests the shape, then picks the closest of the three pairs of opposite edges. Once the
// element is accepted as a tetrahedron the pair is set to null, and it stays so on a later
// failure.
KVRESULT KvHexDominantMesh::GetCrossingEdgePairOfSliver(KvMeshEdgeHandle pair[2], KvMeshElem3dHandle tet) const {
    if (tet.IsNull()) return KVERR;
    const KvMeshElem3d* r = GetElem3d(tet);
    if (!r || r->GetType() != KVMESH_TET) return KVERR;
    KvMeshEdgeHandle local[2];
    // Callers who only want the yes or no answer may pass null.
    if (!pair) pair = local;
    pair[0] = pair[1] = KvMeshEdgeHandle();
    const double tol2 = KvTolerance * KvTolerance;
    KvMeshNodeHandle c[4];
    r->GetNodeList(c);
    KvVec3 x[4];
    for (int k = 0; k < 4; ++k) x[k] = GetNodePosition(c[k]);
    // Every node must lie outside the triangle of the other three.
    for (int k = 0; k < 4; ++k) {
        int m = 0;
        KvMeshNodeHandle f[4];
        r->GetFaceNodeList(m, f, k);
        const KvVec3 v[3] = {GetNodePosition(f[0]), GetNodePosition(f[1]), GetNodePosition(f[2])};
        KvVec3 n = (v[1] - v[0]).Cross(v[2] - v[0]);
        // The length of this normal is twice the triangle's area. Writing the test as a negated
        // comparison also turns away a value that is not a number.
        if (!(n.SquareLength() > tol2)) return KVERR;
        n.Normalize();
        // Drops the node along the normal onto the triangle's plane: with v[0] at the origin and n
        // = (0, 0, 1), the point (1, 1, 5) lands on (1, 1, 0).
        const KvVec3 p = x[k] - n * (x[k] - v[0]).Dot(n);
        if (KvCheckInsidePolygon3(p, 3, v, n) != KVOUTSIDE) return KVERR;
    }
    static constexpr int kOpposite[3][2] = {{0, 5}, {1, 3}, {2, 4}};
    // Negative means that no pair has been found yet, as a squared distance cannot be below 0.
    double best = -1.0;
    for (const auto& op : kOpposite) {
        const KvMeshEdge* a = GetEdge(r->edge[op[0]]);
        const KvMeshEdge* b = GetEdge(r->edge[op[1]]);
        if (!a || !b) continue;
        const KvVec3 a0 = GetNodePosition(a->node[0]), a1 = GetNodePosition(a->node[1]);
        const KvVec3 b0 = GetNodePosition(b->node[0]), b1 = GetNodePosition(b->node[1]);
        KvVec3 na, nb;
        if (!KvGetNearestPointOfTwoLines(na, nb, a0, a1, b0, b1)) continue;
        // The nearest points are those of the unbounded lines; the edges cross only if both points
        // fall within their own segments.
        if (!KvCheckInBetween3(na, a0, a1) || !KvCheckInBetween3(nb, b0, b1)) continue;
        const double d2 = (nb - na).SquareLength();
        // Squared distances are enough for comparing: 0.01 replaces 0.04, and a tie keeps the
        // earlier pair.
        if (best < 0 || d2 < best) {
            best = d2;
            pair[0] = r->edge[op[0]];
            pair[1] = r->edge[op[1]];
        }
    }
    return best < 0 ? KVERR : KVOK;
}

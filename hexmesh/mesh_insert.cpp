// Putting an existing node into an edge or a triangle of a tetrahedral
// region: the tetrahedra around it are re-cut, the old ones frozen so that
// the caller can commit or undo.

#include "hexmesh/hex_dominant_mesh.h"

namespace {

// Copies n handles with every occurrence of from swapped for to; the others keep their positions,
// so a corner list stays in the same corner order.
void Replace(KvMeshNodeHandle out[], const KvMeshNodeHandle in[], int n, KvMeshNodeHandle from, KvMeshNodeHandle to) {
    for (int i = 0; i < n; ++i) out[i] = in[i] == from ? to : in[i];
}

}  // namespace

// Splits each tetrahedron around the edge in two by putting p in the place of one edge end at a
// time: corners (a, b, x, y) give (p, b, x, y) and (a, p, x, y). An edge with no live elements
// returns KVOK with both lists empty.
KVRESULT KvHexDominantMesh::InsertNodeOnEdge(KvMeshElem3dList& oldElem, KvMeshElem3dList& newElem, KvMeshNodeHandle p,
                                             KvMeshEdgeHandle edge) {
    oldElem.Set(0, nullptr);
    newElem.Set(0, nullptr);
    const KvMeshEdge* e = GetEdge(edge);
    if (!e || !GetNode(p)) return KVERR;
    // Cutting any other element type by its first four corners would make
    // wrong tetrahedra: refuse before anything changes.
    for (KvMeshElem3dHandle h : e->elem3dList)
        if (elem3dStore.Slot(h)->GetType() != KVMESH_TET) return KVERR;
    const KvMeshNodeHandle a = e->node[0], b = e->node[1];
    const int32_t constId = e->constEdgeId;
    // A copy is needed because an edge lists only live users, so the freezing below changes the
    // edge's own list.
    oldElem.Set(e->elem3dList.GetN(), e->elem3dList.GetArray());

    struct GroupedTri {
        KvMeshNodeHandle node[3];
        int32_t group;
    };
    KvArray<GroupedTri, 8> grouped;
    // Groups are noted by corner nodes, since the half faces come into being only with the new
    // tetrahedra. A face (a, b, x) of group 5 leaves (p, b, x) and (a, p, x), both for group 5.
    for (KvMeshElem2dHandle f : e->elem2dList) {
        const KvMeshElem2d* r = elem2dStore.Slot(f);
        if (r->faceGroupId < 0 || r->GetType() != KVMESH_TRI) continue;
        KvMeshNodeHandle c[4];
        r->GetNodeList(c);
        GroupedTri half;
        half.group = r->faceGroupId;
        Replace(half.node, c, 3, a, p);
        grouped.Append(half);
        Replace(half.node, c, 3, b, p);
        grouped.Append(half);
    }

    KvArray<KvMeshNodeHandle, 64> lists;
    for (KvMeshElem3dHandle h : oldElem) {
        KvMeshNodeHandle c[KVMESH_MAX_NODE], t[4];
        elem3dStore.Slot(h)->GetNodeList(c);
        Replace(t, c, 4, a, p);
        for (KvMeshNodeHandle x : t) lists.Append(x);
        Replace(t, c, 4, b, p);
        for (KvMeshNodeHandle x : t) lists.Append(x);
    }
    for (int64_t i = 0; i + 4 <= lists.GetN(); i += 4) newElem.Append(AddElem3d(KVMESH_TET, &lists[i]));
    for (KvMeshElem3dHandle h : oldElem) FreezeElem3d(h);

    // Both halves inherit the constraint id; a negative id means the edge had none.
    if (constId >= 0) {
        KvMeshEdgeHandle half;
        if (FindEdgeByNodes(half, a, p)) edgeStore.Slot(half)->constEdgeId = constId;
        if (FindEdgeByNodes(half, b, p)) edgeStore.Slot(half)->constEdgeId = constId;
    }
    for (const GroupedTri& t : grouped) {
        const KvMeshElem2dHandle f = FindElem2dFromNodeList(KVMESH_TRI, t.node);
        if (!f.IsNull()) elem2dStore.Slot(f)->faceGroupId = t.group;
    }
    return KVOK;
}

// Splits the one or two tetrahedra on the triangle in three each, p replacing one triangle corner
// at a time: (c0, c1, c2, d) gives (p, c1, c2, d), (c0, p, c2, d) and (c0, c1, p, d).
KVRESULT KvHexDominantMesh::InsertNodeOnTriangle(KvMeshElem3dList& oldElem, KvMeshElem3dList& newElem,
                                                 KvMeshNodeHandle p, KvMeshElem2dHandle tri) {
    oldElem.Set(0, nullptr);
    newElem.Set(0, nullptr);
    const KvMeshElem2d* t = GetElem2d(tri);
    if (!t || !GetNode(p) || t->GetType() != KVMESH_TRI || t->elem3dList.GetN() > 2) return KVERR;
    KvMeshNodeHandle c[4];
    t->GetNodeList(c);
    const int32_t group = t->faceGroupId;
    const KvMeshNodeHandle sub[3][3] = {{c[0], c[1], p}, {c[1], c[2], p}, {c[2], c[0], p}};

    // Two tetrahedra times three pieces times four corners is 24 handles at most.
    KvArray<KvMeshNodeHandle, 24> lists;
    for (KvMeshElem3dHandle h : t->elem3dList) {
        const KvMeshElem3d* r = elem3dStore.Slot(h);
        if (r->GetType() != KVMESH_TET) {
            // The first element may already be listed when the second is refused; the mesh itself
            // is still unchanged here.
            oldElem.Set(0, nullptr);
            return KVERR;
        }
        oldElem.Append(h);
        KvMeshNodeHandle n[KVMESH_MAX_NODE], q[4];
        r->GetNodeList(n);
        for (int k = 0; k < 3; ++k) {
            Replace(q, n, 4, c[k], p);
            for (KvMeshNodeHandle x : q) lists.Append(x);
        }
    }
    for (KvMeshElem3dHandle h : oldElem) FreezeElem3d(h);
    for (int64_t i = 0; i + 4 <= lists.GetN(); i += 4) newElem.Append(AddElem3d(KVMESH_TET, &lists[i]));
    if (group >= 0) {
        for (const auto& s : sub) {
            const KvMeshElem2dHandle f = FindElem2dFromNodeList(KVMESH_TRI, s);
            if (!f.IsNull()) elem2dStore.Slot(f)->faceGroupId = group;
        }
    }
    return KVOK;
}

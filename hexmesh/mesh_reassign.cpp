// Node reassignment: one node takes the place of another in every edge and
// element, which collapses the edge between them.

#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/node_stamps.h"
#include "hexmesh/mesh_internal.h"

namespace {

bool HasEnd(const KvMeshEdge* e, KvMeshNodeHandle n) { return e->node[0] == n || e->node[1] == n; }

// Callers check HasEnd first: when n is not an end of e, this still returns node[0].
KvMeshNodeHandle OtherEnd(const KvMeshEdge* e, KvMeshNodeHandle n) { return e->node[0] == n ? e->node[1] : e->node[0]; }

}  // namespace

// Works through live neighbour lists in a fixed order: the joining edge first, then elements,
// faces and last the edges. Corners are read through edges, so no edge may get n as its end before
// the elements and faces have been sorted out with o still readable. On KVOK the three lists of o
// are released, but o itself is not deleted here and n keeps its position. KVERR comes back for a
// node without a record, for o equal to n, or for an unsuitable item at the joining edge.
KVRESULT KvHexDominantMesh::ReassignNode(KvMeshNodeHandle o, KvMeshNodeHandle n) {
    KvMeshNode* on = GetNode(o);
    KvMeshNode* nn = GetNode(n);
    if (!on || !nn || o == n) return KVERR;
    // Every list and item the merge changes is at o or at a node sharing an
    // edge, face or element with o, or at n; nothing beyond is read or
    // written, so a failed flip search elsewhere stays settled.
    if (KvMeshNodeStamps* s = KvMeshStampsFor(this)) {
        // Touching comes before the first change, so a call that is refused in phase 1 has marked
        // these nodes as well.
        s->Touch(o);
        s->Touch(n);
        for (KvMeshEdgeHandle h : on->edgeList) {
            const KvMeshEdge* e = edgeStore.Slot(h);
            s->Touch(e->node[0]);
            s->Touch(e->node[1]);
        }
        KvMeshNodeHandle corner[KVMESH_MAX_NODE];
        for (KvMeshElem2dHandle h : on->elem2dList) {
            const int nc = elem2dStore.Slot(h)->GetNodeList(corner);
            for (int i = 0; i < nc; ++i) s->Touch(corner[i]);
        }
        for (KvMeshElem3dHandle h : on->elem3dList) {
            const int nc = elem3dStore.Slot(h)->GetNodeList(corner);
            for (int i = 0; i < nc; ++i) s->Touch(corner[i]);
        }
    }

    // Phase 1: the joining edge and everything around it goes; faces and
    // edges on either side stay for the phases below to merge.
    KvMeshEdgeHandle joining;
    // Without an edge between o and n the phase is skipped, and the merge goes on with nothing to
    // collapse.
    if (FindEdgeByNodes(joining, o, n)) {
        const int savedAutoDelete = autoDelete;
        // Switched off while this phase detaches and deletes items itself. Both early returns and
        // the normal end put the saved value back, and so must any exit added here.
        autoDelete = 0;
        KvMeshEdge* e = edgeStore.Slot(joining);
        // Both type checks finish before the first detach, so a refusal leaves the connectivity as
        // it was. Only tetrahedra and triangles may surround the collapsing edge.
        for (KvMeshElem3dHandle h : e->elem3dList) {
            if (elem3dStore.Slot(h)->GetType() != KVMESH_TET) {
                autoDelete = savedAutoDelete;
                return KVERR;
            }
        }
        for (KvMeshElem2dHandle h : e->elem2dList) {
            if (elem2dStore.Slot(h)->GetType() != KVMESH_TRI) {
                autoDelete = savedAutoDelete;
                return KVERR;
            }
        }
        // The handles are copied because detaching and deleting may shrink the edge's own list
        // during the walk.
        KvMeshElem3dList users3;
        users3.Set(e->elem3dList.GetN(), e->elem3dList.GetArray());
        for (int64_t i = users3.GetN() - 1; i >= 0; --i) {
            if (elem3dStore.Slot(users3[i])->GetType() != KVMESH_NULLELEM) DetachElem3d(users3[i], 0);
            elem3dStore.Delete(users3[i]);
        }
        KvMeshElem2dList users2;
        users2.Set(e->elem2dList.GetN(), e->elem2dList.GetArray());
        for (int64_t i = users2.GetN() - 1; i >= 0; --i) {
            const KvMeshElem2d* f = elem2dStore.Slot(users2[i]);
            // Elements went first, so the list length now tells whether a live element still needs
            // this face. A face that frozen elements count on has to stay in the store: it is
            // frozen instead of deleted, and only when no live element lists it.
            if (f->nFrozenElem3d != 0) {
                if (f->elem3dList.GetN() == 0 && DetachElem2d(users2[i], 1)) elem2dStore.Freeze(users2[i]);
            } else if (DetachElem2d(users2[i], 0)) {
                elem2dStore.Delete(users2[i]);
            }
        }
        // The edge follows the same rule as its faces: a non-zero frozen count means freeze,
        // otherwise delete. It comes last, as the loops above start from its lists.
        if (e->nFrozenElem3d > 0 || e->nFrozenElem2d > 0) {
            if (DetachEdge(joining, 1)) edgeStore.Freeze(joining);
        } else if (DetachEdge(joining, 0)) {
            edgeStore.Delete(joining);
        }
        autoDelete = savedAutoDelete;
    }

    // Phase 2: elements of o move to the edges and faces that n already has.
    for (KvMeshElem3dHandle t : on->elem3dList) {
        KvMeshElem3d* r = elem3dStore.Slot(t);
        KvMeshNodeHandle corner[KVMESH_MAX_NODE];
        const int nc = r->GetNodeList(corner);
        // One entry is added for each corner equal to o. The list of o is left alone, because the
        // outer loop is walking it.
        for (int i = 0; i < nc; ++i)
            if (corner[i] == o) nn->elem3dList.Append(t);
        for (int i = 0; i < r->GetNumEdge(); ++i) {
            KvMeshEdge* old = edgeStore.Slot(r->edge[i]);
            if (!HasEnd(old, o)) continue;
            KvMeshEdgeHandle found;
            // Take o = 5, n = 9 and an edge 5-7. If 9-7 exists, the element switches to it here;
            // if not, it keeps 5-7, which phase 4 turns into 9-7.
            if (!FindEdgeByNodes(found, OtherEnd(old, o), n)) continue;
            kvmesh::RemoveAllFromList(old->elem3dList, t);
            edgeStore.Slot(found)->elem3dList.Append(t);
            r->edge[i] = found;
        }
        for (int i = 0; i < r->GetNumFace(); ++i) {
            KvMeshElem2d* old = elem2dStore.Slot(r->face[i]);
            KvMeshNodeHandle c[4];
            // A face reads its corners through its own edges, which phase 2 does not alter, so o
            // still shows up here even after the edges of r were switched.
            const int m = old->GetNodeList(c);
            bool uses = false;
            for (int k = 0; k < m; ++k) {
                if (c[k] == o) {
                    c[k] = n;
                    uses = true;
                }
            }
            if (!uses) continue;
            const KvMeshElem2dHandle found = FindElem2dFromNodeList(old->GetType(), c);
            // No face with n in place of o exists yet: the element keeps this one, and phase 3
            // files it under its new keys.
            if (found.IsNull()) continue;
            kvmesh::RemoveAllFromList(old->elem3dList, t);
            elem2dStore.Slot(found)->elem3dList.Append(t);
            r->face[i] = found;
        }
    }
    kvdetail::ReleaseList(on->elem3dList);

    // Phase 3: faces of o take n, or go when such a face exists already.
    const uint32_t oKey = on->searchKey, nKey = nn->searchKey;
    for (KvMeshElem2dHandle fh : on->elem2dList) {
        KvMeshElem2d* f = elem2dStore.Slot(fh);
        KvMeshNodeHandle c[4];
        const int m = f->GetNodeList(c);
        // The tables are keyed by the search keys of the corners, not by handles. With o at key 5
        // and n at key 9, a face filed under 5, 2, 7 is removed under those keys and looked up
        // under 9, 2, 7.
        uint32_t oldKey[4], newKey[4];
        bool uses = false;
        for (int k = 0; k < m; ++k) {
            oldKey[k] = nodeStore.Slot(c[k])->searchKey;
            newKey[k] = oldKey[k] == oKey ? nKey : oldKey[k];
            if (c[k] == o) {
                nn->elem2dList.Append(fh);
                uses = true;
            }
        }
        if (!uses) continue;
        for (int i = 0; i < f->GetNumEdge(); ++i) {
            KvMeshEdge* old = edgeStore.Slot(f->edge[i]);
            if (!HasEnd(old, o)) continue;
            KvMeshEdgeHandle found;
            if (!FindEdgeByNodes(found, OtherEnd(old, o), n)) continue;
            kvmesh::RemoveAllFromList(old->elem2dList, fh);
            edgeStore.Slot(found)->elem2dList.Append(fh);
            f->edge[i] = found;
        }
        bool duplicate;
        if (m == 3) {
            triangleTable.DeleteElement(3, oldKey, fh);
            duplicate = triangleTable.FindElement(3, newKey) != nullptr;
            if (!duplicate) triangleTable.AddElement(3, newKey, fh);
        } else if (m == 4) {
            quadTable.DeleteElement(4, oldKey, fh);
            duplicate = quadTable.FindElement(4, newKey) != nullptr;
            if (!duplicate) quadTable.AddElement(4, newKey, fh);
        } else {
            continue;
        }
        if (!duplicate) continue;
        // The corners are read again because the edge loop above may have switched edges, so n can
        // now stand where o stood. That also takes back the entry just appended to the list of n.
        KvMeshNodeHandle now[4];
        f->GetNodeList(now);
        // The list of o is skipped since the outer loop is walking it; it is released as a whole
        // after the loop.
        for (int k = 0; k < m; ++k)
            if (now[k] != o) kvmesh::RemoveAllFromList(nodeStore.Slot(now[k])->elem2dList, fh);
        for (int i = 0; i < f->GetNumEdge(); ++i) kvmesh::RemoveAllFromList(edgeStore.Slot(f->edge[i])->elem2dList, fh);
        elem2dKeyTable.DeleteElement(f->searchKey);
        elem2dSerialCacheValid = 0;
        if (f->nFrozenElem3d == 0) {
            DeleteEl2dMidNode(f->searchKey);
            elem2dStore.Delete(fh);
        } else {
            // A frozen face adds itself to the frozen counts of its corners and edges. Phase 4
            // reads the edge count to choose between freezing and deleting, so this has to happen
            // before it.
            for (int k = 0; k < m; ++k) ++nodeStore.Slot(now[k])->nFrozenElem2d;
            for (int i = 0; i < f->GetNumEdge(); ++i) ++edgeStore.Slot(f->edge[i])->nFrozenElem2d;
            elem2dStore.Freeze(fh);
        }
    }
    kvdetail::ReleaseList(on->elem2dList);

    // Phase 4: edges of o end at n, or go when such an edge exists already.
    for (KvMeshEdgeHandle gh : on->edgeList) {
        KvMeshEdge* g = edgeStore.Slot(gh);
        if (!HasEnd(g, o)) {
            KvErrorPrintf("KvHexDominantMesh::ReassignNode()\n");
            KvErrorPrintf("  Node -> Edge table is broken.\n");
            continue;
        }
        const KvMeshNodeHandle other = OtherEnd(g, o);
        KvMeshEdgeHandle h;
        // With no edge from other to n, g itself is kept and only its end changes. Elements and
        // faces that still refer to g see n as their corner from then on.
        if (!FindEdgeByNodes(h, other, n)) {
            (g->node[0] == o ? g->node[0] : g->node[1]) = n;
            nn->edgeList.Append(gh);
            continue;
        }
        KvMeshEdge* survivor = edgeStore.Slot(h);
        // A negative id means none. A survivor with -1 takes over id 4 from g, while a survivor
        // with id 2 keeps it.
        if (survivor->constEdgeId < 0 && g->constEdgeId >= 0) survivor->constEdgeId = g->constEdgeId;
        kvmesh::RemoveAllFromList(nodeStore.Slot(other)->edgeList, gh);
        edgeKeyTable.DeleteElement(g->searchKey);
        edgeSerialCacheValid = 0;
        if (g->nFrozenElem2d == 0 && g->nFrozenElem3d == 0) {
            // The mid-node entry is found by the edge's key, so it is dropped while the record can
            // still be read.
            DeleteEdgeMidNode(g->searchKey);
            edgeStore.Delete(gh);
        } else {
            edgeStore.Freeze(gh);
            ++on->nFrozenEdge;
            ++nodeStore.Slot(other)->nFrozenEdge;
        }
    }
    kvdetail::ReleaseList(on->edgeList);
    return KVOK;
}

/*
 * Rolls back a local edit of the mesh and clears up after it. Undoing a tet replacement deletes
 * the replacing tets before it unfreezes the replaced ones, and the saved edge and face ids are
 * written back separately from lists the caller filled during the edit. A last function removes a
 * node together with its unused edges.
 */
#include "meshopt/save_list.h"

#include "hexmesh/node_stamps.h"
#include "meshopt/local_transformation.h"

void KvMeshUndoTetReplacement(KvHexDominantMesh* mesh, int64_t nNew, const KvMeshElem3dHandle newTet[], int64_t nOld,
                              const KvMeshElem3dHandle oldTet[], bool keptCorners) {
    const auto& tets = mesh->elem3dStore;
    for (int64_t i = 0; i < nNew; ++i) {
        if (newTet[i].IsNull()) continue;
        // Read without the accessor: a handle it would report is reported by the delete.
        const KvMeshNodeHandle* kept = keptCorners && tets.IsLive(newTet[i])
                                           ? KvMeshMadeTetCorners::Find(mesh, newTet[i], tets.Slot(newTet[i])->searchKey)
                                           : nullptr;
        mesh->DeleteElem3d(newTet[i], kept);
    }
    for (int64_t i = 0; i < nOld; ++i)
        if (!oldTet[i].IsNull()) mesh->UnfreezeElem3d(oldTet[i]);
}

void KvMeshRestoreSavedId(KvHexDominantMesh* mesh, int64_t nEdge, const KvMeshEdgeIdSave edge[], int64_t nFace,
                          const KvMeshFaceIdSave face[]) {
    // An item may be frozen by now (a caller restores before it melts).
    KvMeshNodeStamps* const s = KvMeshStampsFor(mesh);
    // Backwards, so that the oldest save wins when an edge was saved twice: with (e, 5) saved
    // before (e, 7), 7 is written first and 5 last.
    for (int64_t i = nEdge - 1; i >= 0; --i)
        if (KvMeshEdge* e = mesh->GetEdgeMaybeFrozen(edge[i].edge)) {
            e->constEdgeId = edge[i].id;
            if (s) s->Touch(e->node[0]), s->Touch(e->node[1]);
        }
    for (int64_t i = nFace - 1; i >= 0; --i)
        if (KvMeshElem2d* f = mesh->GetElem2dMaybeFrozen(face[i].elem)) {
            f->faceGroupId = face[i].id;
            if (s) {
                KvMeshNodeHandle c[4];
                const int nc = f->GetNodeList(c);
                for (int k = 0; k < nc; ++k) s->Touch(c[k]);
            }
        }
}

int KvMeshDeleteNodeAndUnusedEdges(KvHexDominantMesh* mesh, KvMeshNodeHandle node) {
    const KvMeshNode* r = mesh->GetNode(node);
    if (!r) return 0;
    KvMeshEdgeList edges;
    // A copy, so that the loop does not walk the node's own edgeList while DeleteEdge is taking
    // edges away.
    edges.Set(r->edgeList.GetN(), r->edgeList.GetArray());
    for (KvMeshEdgeHandle e : edges) {
        const KvMeshEdge* er = mesh->GetEdge(e);
        if (er && er->IsUnused()) mesh->DeleteEdge(e);
    }
    // Fetched again because the deletions may have changed the node's record.
    r = mesh->GetNode(node);
    if (!r || !r->IsUnused()) return 0;
    return mesh->DeleteNode(node) == KVOK ? 1 : 0;
}

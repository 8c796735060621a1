// Committing and undoing the change records of hex forcing.

#include "hexgen/hex_forcing.h"

int KvHdomHexForcing::CommitElemChange(KvHexDominantMesh* mesh, const KvHdomForcingElemChange& change) const {
    for (KvMeshElem3dHandle h : change.frozen) {
        mesh->UnfreezeElem3d(h);
        mesh->DeleteElem3d(h);
    }
    return 1;
}

int KvHdomHexForcing::UndoElemChange(KvHexDominantMesh* mesh, const KvHdomForcingElemChange& change) const {
    for (KvMeshElem3dHandle h : change.frozen) mesh->UnfreezeElem3d(h);
    for (KvMeshElem3dHandle h : change.created) mesh->DeleteElem3d(h);
    return 1;
}

int KvHdomHexForcing::UndoCollapse(KvHexDominantMesh* mesh, const KvHdomForcingCollapseRecord& record) const {
    for (int64_t i = record.oldConstEdgeId.GetN() - 1; i >= 0; --i)
        mesh->SetEdgeConstEdgeId(record.oldConstEdgeId[i].handle, record.oldConstEdgeId[i].value);
    for (int64_t i = record.oldFaceGroupId.GetN() - 1; i >= 0; --i)
        mesh->SetElem2dFaceGroupId(record.oldFaceGroupId[i].handle, record.oldFaceGroupId[i].value);
    const KvHdomForcingElemChange& change = record.elemChange;
    for (int64_t i = change.frozen.GetN() - 1; i >= 0; --i) mesh->UnfreezeElem3d(change.frozen[i]);
    for (int64_t i = change.created.GetN() - 1; i >= 0; --i) mesh->DeleteElem3d(change.created[i]);
    for (int64_t i = record.movedNode.GetN() - 1; i >= 0; --i)
        mesh->SetNodePosition(record.movedNode[i], record.oldPosition[i]);
    return 1;
}

int KvHdomForcingNodeMoveRecord::Undo(KvHexDominantMesh* mesh) const {
    for (KvMeshElem3dHandle h : frozen) mesh->UnfreezeElem3d(h);
    for (int64_t i = oldFaceGroupId.GetN() - 1; i >= 0; --i)
        mesh->SetElem2dFaceGroupId(oldFaceGroupId[i].handle, oldFaceGroupId[i].value);
    if (KvMeshNode* n = mesh->GetNode(node)) {
        mesh->SetNodePosition(node, position);
        n->SetKind(nodeClass);
    }
    return 1;
}

/*
 * Turns handles into search keys through the bound mesh's records before asking the set or map; a
 * handle without a record gives 0, a null handle or no change.
 */
#include "hexmesh/node_key_store.h"

#include "hexmesh/hex_dominant_mesh.h"

KVBOOL KvMeshNodeKeyStore::IsElem3dIncluded(KvMeshElem3dHandle elem) const {
    const KvMeshElem3d* r = mesh->GetElem3d(elem);
    return r ? IsIncluded(r->searchKey) : 0;
}

void KvMeshNodeKeyStore::DeleteElem2dKey(KvMeshElem2dHandle elem) {
    // The key is read from the record, so call this before the face leaves the mesh.
    if (const KvMeshElem2d* r = mesh->GetElem2d(elem)) DeleteKey(r->searchKey);
}

KvMeshNodeHandle KvMeshKeyMap::FindNode(KvMeshNodeHandle node) const {
    const KvMeshNode* r = mesh->GetNode(node);
    uint32_t to;
    // The order matters: r is tested before its key is read, and to is used only once found.
    if (!r || !FindElement(r->searchKey, &to)) return KvMeshNodeHandle();
    return mesh->FindNodeFromSearchKey(to);
}

KvMeshEdgeHandle KvMeshKeyMap::FindEdge(KvMeshEdgeHandle edge) const {
    const KvMeshEdge* r = mesh->GetEdge(edge);
    uint32_t to;
    if (!r || !FindElement(r->searchKey, &to)) return KvMeshEdgeHandle();
    return mesh->FindEdgeFromSearchKey(to);
}

KvMeshElem2dHandle KvMeshKeyMap::FindElem2d(KvMeshElem2dHandle elem) const {
    const KvMeshElem2d* r = mesh->GetElem2d(elem);
    uint32_t to;
    if (!r || !FindElement(r->searchKey, &to)) return KvMeshElem2dHandle();
    // The map stores a key, so the current handle is looked up on each call.
    return mesh->FindElem2dFromSearchKey(to);
}

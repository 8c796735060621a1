// Merging nodes that lie within a tolerance of each other, and rebuilding
// every face, edge and element that used them on the surviving nodes.

#include <algorithm>

#include "foundation/kd_tree.h"
#include "foundation/printf.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/node_key_store.h"

namespace {

// The final representative of a node key: the map followed to its end.
uint32_t FinalKey(const KvMeshKeyMap& map, uint32_t key) {
    // The walk ends because each entry leads to a smaller key than its own. With 9 to 5 and 5 to 2
    // in the map, 9 gives 2, and a key without an entry gives itself.
    uint32_t to;
    while (map.FindElement(key, &to)) key = to;
    return key;
}

bool RepeatsNode(int n, const KvMeshNodeHandle node[]) {
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (node[i] == node[j]) return true;
    return false;
}

// Replaces the nodes by their representatives; true when one changed.
bool MapNodes(const KvHexDominantMesh& mesh, const KvMeshKeyMap& map, int n, KvMeshNodeHandle node[]) {
    bool changed = false;
    for (int k = 0; k < n; ++k) {
        uint32_t to;
        // A key without an entry belongs to a node that stays, so its handle is kept.
        if (!map.FindElement(mesh.nodeStore.Slot(node[k])->searchKey, &to)) continue;
        node[k] = mesh.FindNodeFromSearchKey(to);
        changed = true;
    }
    return changed;
}

// In a cluster of nodes closer than t the one with the smallest key stays;
// chains lead a node to the survivor of the cluster it joined.
void ChooseRepresentatives(KvMeshKeyMap& map, KvArray<KvMeshNodeHandle>& merged, const KvHexDominantMesh& mesh,
                           double t) {
    Kv3dTree<KvMeshNodeHandle> tree;
    for (KvMeshNodeHandle h = mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh.FindNextNode(h))
        tree.Add(mesh.nodeStore.Slot(h)->pos, h);
    const KvVec3 half(t, t, t);
    KvArray<KvMeshNodeHandle, 16> found;
    for (KvMeshNodeHandle g = mesh.FindNextNode(KvMeshNodeHandle()); !g.IsNull(); g = mesh.FindNextNode(g)) {
        const KvMeshNode* node = mesh.nodeStore.Slot(g);
        uint32_t to;
        if (map.FindElement(node->searchKey, &to)) continue;
        found.Set(0, nullptr);
        // A box with half edge t rather than a ball: with t = 1 a node offset by 0.9 on each axis
        // is about 1.56 away and still found.
        tree.MakeItemList(nullptr, &found, nullptr, node->pos - half, node->pos + half);
        if (found.GetN() < 2) continue;
        uint32_t smallest = node->searchKey;
        for (KvMeshNodeHandle s : found) smallest = std::min(smallest, mesh.nodeStore.Slot(s)->searchKey);
        // A node with the smallest key in its own box gets no entry and so survives.
        if (smallest == node->searchKey) continue;
        // Going to the end of the chain can join nodes that are not neighbours. With keys 1, 2, 3
        // at x = 0, 1, 2 and t = 1.5, node 3 finds 2, which already leads to 1, so all three end
        // on node 1.
        map.UpdateElement(node->searchKey, FinalKey(map, smallest));
        merged.Append(g);
    }
    // Every entry straight to its survivor, so that one replacement lands there.
    for (KvMeshNodeHandle g : merged) {
        // Needed when a representative was itself merged later: had 3 been visited before 2, it
        // would still lead to 2 here and is now set to 1.
        const uint32_t key = mesh.nodeStore.Slot(g)->searchKey;
        map.UpdateElement(key, FinalKey(map, key));
    }
}

}  // namespace

int KvHexDominantMesh::MergeNodeWithinTolerance(const double* tolerance, KvBulkElem3dStore* bulk) {
    KvMeshKeyMap map(this);
    KvArray<KvMeshNodeHandle> merged;
    ChooseRepresentatives(map, merged, *this, tolerance ? *tolerance : 0.0);
    if (merged.GetN() == 0) return 0;
    if (bulk) bulk->RemapNodeKey(map);

    // Items that would repeat a node after the merge, or that the mesh
    // refuses, are not rebuilt; their old items go only when unused.
    int skipped = 0;
    // Search keys, not handles: items may go while the elements are rebuilt, and a freed slot can
    // be taken by a new item, whereas a key no longer present just gives a null handle.
    KvArray<uint32_t> oldFace, collapsedFace, collapsedEdge;
    for (KvMeshElem2dHandle h = FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = FindNextElem2d(h)) {
        const KvMeshElem2d* f = elem2dStore.Slot(h);
        KvMeshNodeHandle c[4];
        const int n = f->GetNodeList(c);
        // Faces added during this walk are left alone if they are met, as their corners are
        // survivors and have no entry in the map.
        if (!MapNodes(*this, map, n, c)) continue;
        // A triangle 1, 2, 3 with 3 merged into 2 would become 1, 2, 2, so it is neither looked up
        // nor added.
        KvMeshElem2dHandle to = RepeatsNode(n, c) ? KvMeshElem2dHandle() : FindElem2dFromNodeList(f->GetType(), c);
        if (to.IsNull() && !RepeatsNode(n, c)) to = AddElem2d(f->GetType(), c);
        if (to.IsNull()) {
            ++skipped;
            collapsedFace.Append(f->searchKey);
            continue;
        }
        elem2dStore.Slot(to)->faceGroupId = f->faceGroupId;
        oldFace.Append(f->searchKey);
    }
    for (KvMeshEdgeHandle h = FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = FindNextEdge(h)) {
        const KvMeshEdge* e = edgeStore.Slot(h);
        KvMeshNodeHandle c[2] = {e->node[0], e->node[1]};
        if (!MapNodes(*this, map, 2, c)) continue;
        KvMeshEdgeHandle to;
        if (c[0] != c[1] && !FindEdgeByNodes(to, c[0], c[1])) to = AddEdge(c[0], c[1]);
        if (to.IsNull()) {
            ++skipped;
            collapsedEdge.Append(e->searchKey);
            continue;
        }
        edgeStore.Slot(to)->constEdgeId = e->constEdgeId;
    }
    for (KvMeshElem3dHandle h = FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = FindNextElem3d(h)) {
        const KvMeshElem3d* e = elem3dStore.Slot(h);
        KvMeshNodeHandle c[KVMESH_MAX_NODE];
        const int n = e->GetNodeList(c);
        if (!MapNodes(*this, map, n, c)) continue;
        const int type = e->GetType();
        const int32_t volumeId = e->volumeId;
        // Read off before the delete, which may take faces and edges with it. The new element has
        // the same type and corner order, so entry j still means the same local face.
        int32_t faceGroup[KVMESH_MAX_FACE], constEdge[KVMESH_MAX_EDGE];
        for (int j = 0; j < e->GetNumFace(); ++j) faceGroup[j] = elem2dStore.Slot(e->face[j])->faceGroupId;
        for (int k = 0; k < e->GetNumEdge(); ++k) constEdge[k] = edgeStore.Slot(e->edge[k])->constEdgeId;
        DeleteElem3d(h);
        const KvMeshElem3dHandle to = RepeatsNode(n, c) ? KvMeshElem3dHandle() : AddElem3d(type, c);
        if (to.IsNull()) {
            ++skipped;
            continue;
        }
        KvMeshElem3d* r = elem3dStore.Slot(to);
        for (int j = 0; j < r->GetNumFace(); ++j) elem2dStore.Slot(r->face[j])->faceGroupId = faceGroup[j];
        for (int k = 0; k < r->GetNumEdge(); ++k) edgeStore.Slot(r->edge[k])->constEdgeId = constEdge[k];
        r->volumeId = volumeId;
    }

    // The old items go after the elements have been rebuilt, and in the order faces, edges, nodes,
    // so that an item is tested for being unused once its former users have gone.
    for (uint32_t key : oldFace) {
        const KvMeshElem2dHandle h = FindElem2dFromSearchKey(key);
        if (!h.IsNull()) DeleteElem2d(h);
    }
    for (uint32_t key : collapsedFace) {
        const KvMeshElem2dHandle h = FindElem2dFromSearchKey(key);
        if (!h.IsNull() && elem2dStore.Slot(h)->IsUnused()) DeleteElem2d(h);
    }
    for (uint32_t key : collapsedEdge) {
        const KvMeshEdgeHandle h = FindEdgeFromSearchKey(key);
        if (!h.IsNull() && edgeStore.Slot(h)->IsUnused()) DeleteEdge(h);
    }
    for (KvMeshNodeHandle h : merged)
        if (nodeStore.Slot(h)->IsUnused()) DeleteNode(h);
    if (skipped > 0) KvPrintf("  %d collapsed items skipped.\n", skipped);
    // Also returned when items were skipped; 0 is for a mesh in which no node was merged.
    return 1;
}

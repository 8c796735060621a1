// Moving chosen edges, faces and elements from some nodes to others, with
// the items they share with the rest duplicated so both sides stay whole.

#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/node_stamps.h"
#include "hexmesh/mesh_internal.h"

using kvmesh::RemoveFromList;

namespace {

// The node's image under the map, or null when the map leaves it alone
// (no entry, or an entry onto itself).
KvMeshNodeHandle MappedNode(const KvMeshKeyMap& map, KvMeshNodeHandle node) {
    const KvMeshNodeHandle to = map.FindNode(node);
    return to == node ? KvMeshNodeHandle() : to;
}

// For callers that need a usable node either way, such as both ends of an edge of which only one
// moves.
KvMeshNodeHandle MappedOrSame(const KvMeshKeyMap& map, KvMeshNodeHandle node) {
    const KvMeshNodeHandle to = MappedNode(map, node);
    return to.IsNull() ? node : to;
}

bool HasEntry(const KvMeshKeyMap& map, uint32_t key) {
    uint32_t to;
    return map.FindElement(key, &to) != 0;
}

// This pair of overloads lets AllUsersIn take element lists and face lists alike.
const KvMeshElem3d* Record(const KvHexDominantMesh& mesh, KvMeshElem3dHandle h) { return mesh.GetElem3d(h); }
const KvMeshElem2d* Record(const KvHexDominantMesh& mesh, KvMeshElem2dHandle h) { return mesh.GetElem2d(h); }

// True for an empty list, so an item without users counts as fully covered. A user without a
// record makes the answer false.
template <typename List>
bool AllUsersIn(const KvHexDominantMesh& mesh, const List& users, const KvMeshNodeKeyStore& set) {
    for (auto u : users) {
        const auto* r = Record(mesh, u);
        if (!r || !set.IsIncluded(r->searchKey)) return false;
    }
    return true;
}

}  // namespace

// Moves one end of an edge and updates the edge lists of both nodes. It does not look for an
// existing edge between the resulting ends, and faces using the edge change corners without being
// filed again, so the caller has to deal with both.
int KvHexDominantMesh::ReplaceEdgeNode(KvMeshEdgeHandle edge, int k, KvMeshNodeHandle node) {
    KvMeshEdge* e = GetEdge(edge);
    KvMeshNode* to = GetNode(node);
    if (!e || !to || k < 0 || k > 1) return 0;
    if (KvMeshNodeStamps* s = KvMeshStampsFor(this)) s->TouchAll();
    KvMeshNode* from = GetNode(e->node[k]);
    // The removal doubles as a check that edge and node agree; if it fails, neither the edge nor a
    // list has changed.
    if (!from || !RemoveFromList(from->edgeList, edge)) return 0;
    e->node[k] = node;
    to->edgeList.Append(edge);
    return 1;
}

// Corners are read through edges, so this can change the face's corners. Its entry in the triangle
// or quadrilateral table is not adjusted here.
int KvHexDominantMesh::ReplaceElem2dEdge(KvMeshElem2dHandle elem, int slot, KvMeshEdgeHandle edge) {
    KvMeshElem2d* f = GetElem2d(elem);
    KvMeshEdge* to = GetEdge(edge);
    if (!f || !to || slot < 0 || slot >= f->GetNumEdge()) return 0;
    KvMeshEdge* from = GetEdge(f->edge[slot]);
    if (!from || !RemoveFromList(from->elem2dList, elem)) return 0;
    f->edge[slot] = edge;
    to->elem2dList.Append(elem);
    return 1;
}

// Only the users' lists of the two nodes change; the corner itself follows when the face's edges
// do. Since index is resolved through the current edges, call this before switching them.
int KvHexDominantMesh::MoveElem2dNodeUser(KvMeshElem2d* f, KvMeshElem2dHandle elem, int index,
                                          KvMeshNodeHandle node) {
    KvMeshNode* to = GetNode(node);
    if (!to || index < 0 || index >= f->GetNumNode()) return 0;
    KvMeshNode* from = GetNode(f->GetNode(index));
    if (!from || !RemoveFromList(from->elem2dList, elem)) return 0;
    to->elem2dList.Append(elem);
    return 1;
}

// Changes one corner's user lists and the table entry, leaving the edges for ReplaceElem2dEdge.
int KvHexDominantMesh::ReplaceElem2dNode(KvMeshElem2dHandle elem, int index, KvMeshNodeHandle node) {
    KvMeshElem2d* f = GetElem2d(elem);
    if (!f) return 0;
    KvMeshNodeHandle corner[4];
    uint32_t key[4];
    const int n = f->GetNodeList(corner);
    if (!MoveElem2dNodeUser(f, elem, index, node)) return 0;
    // The face's corners still come from its old edges: its table entry is
    // moved by hand to the keys with the new node at that corner.
    if ((n == 3 || n == 4) && NodeKeys(n, corner, key)) {
        if (n == 3)
            triangleTable.DeleteElement(3, key, elem);
        else
            quadTable.DeleteElement(4, key, elem);
        // Only the key at index differs between the two entries: with keys 4, 8, 6, index 1 and a
        // new node of key 12, the entry 4, 8, 6 goes and 4, 12, 6 comes.
        key[index] = GetNode(node)->searchKey;
        if (n == 3)
            triangleTable.AddElement(3, key, elem);
        else
            quadTable.AddElement(4, key, elem);
    }
    return 1;
}

// Keeps both directions in step: the element's slot names the new edge, and the element moves from
// the old edge's list to the new one's. Zero means nothing was changed.
int KvHexDominantMesh::ReplaceElem3dEdge(KvMeshElem3dHandle elem, int slot, KvMeshEdgeHandle edge) {
    KvMeshElem3d* c = GetElem3d(elem);
    KvMeshEdge* to = GetEdge(edge);
    if (!c || !to || slot < 0 || slot >= c->GetNumEdge()) return 0;
    KvMeshEdge* from = GetEdge(c->edge[slot]);
    if (!from || !RemoveFromList(from->elem3dList, elem)) return 0;
    c->edge[slot] = edge;
    to->elem3dList.Append(elem);
    return 1;
}

int KvHexDominantMesh::ReplaceElem3dFace(KvMeshElem3dHandle elem, int slot, KvMeshElem2dHandle face) {
    KvMeshElem3d* c = GetElem3d(elem);
    KvMeshElem2d* to = GetElem2d(face);
    if (!c || !to || slot < 0 || slot >= c->GetNumFace()) return 0;
    KvMeshElem2d* from = GetElem2d(c->face[slot]);
    if (!from || !RemoveFromList(from->elem3dList, elem)) return 0;
    c->face[slot] = face;
    to->elem3dList.Append(elem);
    return 1;
}

// The element stores no corner to overwrite, so only the node lists are changed. Run it before
// ReplaceElem3dEdge, which alters what GetNode returns for an index.
int KvHexDominantMesh::ReplaceElem3dNode(KvMeshElem3dHandle elem, int index, KvMeshNodeHandle node) {
    KvMeshElem3d* c = GetElem3d(elem);
    KvMeshNode* to = GetNode(node);
    if (!c || !to || index < 0 || index >= c->GetNumNode()) return 0;
    KvMeshNode* from = GetNode(c->GetNode(index));
    if (!from || !RemoveFromList(from->elem3dList, elem)) return 0;
    to->elem3dList.Append(elem);
    return 1;
}

void KvHexDominantMesh::SubstituteEdge(KvArray<KvMeshEdgeHandle>& newEdges, KvMeshKeyMap& substitute,
                                       const KvMeshNodeKeyStore& elem3dSet, const KvMeshNodeKeyStore& elem2dSet,
                                       const KvMeshNodeKeyStore& edgeSet, const KvMeshKeyMap& nodeMap,
                                       KvMeshEdgeHandle edge) {
    const KvMeshEdge* e = GetEdge(edge);
    if (!e || HasEntry(substitute, e->searchKey)) return;
    // With a map of 5 to 9, the edge 5-7 asks for 9-7.
    const KvMeshNodeHandle a = MappedOrSame(nodeMap, e->node[0]), b = MappedOrSame(nodeMap, e->node[1]);
    if (a == e->node[0] && b == e->node[1]) return;
    if (edgeSet.IsIncluded(e->searchKey) && AllUsersIn(*this, e->elem3dList, elem3dSet) &&
        AllUsersIn(*this, e->elem2dList, elem2dSet))
        return;
    KvMeshEdgeHandle to;
    // An edge already present between the mapped ends is reused and not reported; newEdges
    // receives only edges created here.
    if (!FindEdgeByNodes(to, a, b)) {
        to = AddEdge(a, b);
        if (to.IsNull()) return;
        newEdges.Append(to);
    }
    // Both records are fetched again, since AddEdge may have moved the one e points to.
    substitute.UpdateElement(GetEdge(edge)->searchKey, GetEdge(to)->searchKey);
}

void KvHexDominantMesh::SubstituteElem2d(KvArray<KvMeshElem2dHandle>& newFaces, KvMeshKeyMap& substitute,
                                         const KvMeshNodeKeyStore& elem3dSet, const KvMeshNodeKeyStore& elem2dSet,
                                         const KvMeshNodeKeyStore&, const KvMeshKeyMap& nodeMap,
                                         KvMeshElem2dHandle elem) {
    const KvMeshElem2d* f = GetElem2d(elem);
    if (!f || HasEntry(substitute, f->searchKey)) return;
    KvMeshNodeHandle node[4];
    const int n = f->GetNodeList(node);
    bool moved = false;
    for (int i = 0; i < n; ++i) {
        const KvMeshNodeHandle to = MappedNode(nodeMap, node[i]);
        if (!to.IsNull()) {
            node[i] = to;
            moved = true;
        }
    }
    if (!moved) return;
    if (elem2dSet.IsIncluded(f->searchKey) && AllUsersIn(*this, f->elem3dList, elem3dSet)) return;
    // Type and key are taken out before AddElem2d, after which f may no longer point to the
    // record.
    const int type = f->GetType();
    const uint32_t key = f->searchKey;
    KvMeshElem2dHandle to = FindElem2dFromNodeList(type, node);
    if (to.IsNull()) {
        to = AddElem2d(type, node);
        if (to.IsNull()) return;
        newFaces.Append(to);
    }
    substitute.UpdateElement(key, GetElem2d(to)->searchKey);
}

int KvHexDominantMesh::ReplaceNodeInItems(KvArray<KvMeshEdgeHandle>& newEdges, KvArray<KvMeshElem2dHandle>& newFaces,
                                          int nEdge, const KvMeshEdgeHandle edge[], int nElem2d,
                                          const KvMeshElem2dHandle elem2d[], int nElem3d,
                                          const KvMeshElem3dHandle elem3d[], const KvMeshKeyMap& nodeMap) {
    newEdges.Set(0, nullptr);
    newFaces.Set(0, nullptr);
    // The selection is held by search key, which lets AllUsersIn test any user's record against
    // it.
    KvMeshNodeKeyStore elem3dSet(this), elem2dSet(this), edgeSet(this);
    if (KvMeshNodeStamps* s = KvMeshStampsFor(this)) s->TouchAll();
    for (int i = 0; i < nElem3d; ++i)
        if (const KvMeshElem3d* c = GetElem3d(elem3d[i])) elem3dSet.AddKey(c->searchKey);
    for (int i = 0; i < nElem2d; ++i)
        if (const KvMeshElem2d* f = GetElem2d(elem2d[i])) elem2dSet.AddKey(f->searchKey);
    for (int i = 0; i < nEdge; ++i)
        if (const KvMeshEdge* e = GetEdge(edge[i])) edgeSet.AddKey(e->searchKey);
    KvMeshKeyMap edgeSub(this), faceSub(this);

    auto subEdge = [&](KvMeshEdgeHandle e) { SubstituteEdge(newEdges, edgeSub, elem3dSet, elem2dSet, edgeSet, nodeMap, e); };
    auto subFace = [&](KvMeshElem2dHandle f) {
        SubstituteElem2d(newFaces, faceSub, elem3dSet, elem2dSet, edgeSet, nodeMap, f);
    };
    // Dead handles are skipped throughout; the records are read afresh after
    // every step that may add items (stores may grow).
    for (int i = 0; i < nEdge; ++i)
        if (GetEdge(edge[i])) subEdge(edge[i]);
    for (int i = 0; i < nElem2d; ++i)
        if (const KvMeshElem2d* f = GetElem2d(elem2d[i]))
            for (int k = 0; k < f->GetNumEdge(); ++k) subEdge(GetElem2d(elem2d[i])->edge[k]);
    // Edges of listed elements count even when not listed themselves, because the element has to
    // leave them if an end moves.
    for (int i = 0; i < nElem3d; ++i)
        if (const KvMeshElem3d* c = GetElem3d(elem3d[i]))
            for (int k = 0; k < c->GetNumEdge(); ++k) subEdge(GetElem3d(elem3d[i])->edge[k]);
    for (int i = 0; i < nElem2d; ++i)
        if (GetElem2d(elem2d[i])) subFace(elem2d[i]);
    for (int i = 0; i < nElem3d; ++i)
        if (const KvMeshElem3d* c = GetElem3d(elem3d[i]))
            for (int k = 0; k < c->GetNumFace(); ++k) subFace(GetElem3d(elem3d[i])->face[k]);

    // Elements: nodes first, as a corner is read through the current edges.
    for (int i = 0; i < nElem3d; ++i) {
        const KvMeshElem3d* c = GetElem3d(elem3d[i]);
        if (!c) continue;
        // Until the edge loop below runs, GetNode still returns the old corners, and these are
        // what the map is asked about.
        for (int j = 0; j < c->GetNumNode(); ++j) {
            const KvMeshNodeHandle to = MappedNode(nodeMap, c->GetNode(j));
            if (!to.IsNull()) ReplaceElem3dNode(elem3d[i], j, to);
        }
        // An edge without an entry stays in its slot: either no end of it moves, or the last edge
        // loop changes its ends in place and the element follows.
        for (int k = 0; k < c->GetNumEdge(); ++k) {
            const KvMeshEdgeHandle to = edgeSub.FindEdge(c->edge[k]);
            if (!to.IsNull()) ReplaceElem3dEdge(elem3d[i], k, to);
        }
        for (int k = 0; k < c->GetNumFace(); ++k) {
            const KvMeshElem2dHandle to = faceSub.FindElem2d(c->face[k]);
            if (!to.IsNull()) ReplaceElem3dFace(elem3d[i], k, to);
        }
    }

    // Faces that move themselves. A face with two moved corners, or with an
    // edge that moves whole below, would have its table entry looked up
    // under keys it is no longer filed under: it leaves the tables here and
    // is filed again once all its edges hold their final nodes.
    KvArray<KvMeshElem2dHandle, 16> refile;
    for (int i = 0; i < nElem2d; ++i) {
        KvMeshElem2d* f = GetElem2d(elem2d[i]);
        if (!f || HasEntry(faceSub, f->searchKey)) continue;
        KvMeshNodeHandle corner[4];
        const int n = f->GetNodeList(corner);
        bool removed = false;
        for (int j = 0; j < n; ++j) {
            const KvMeshNodeHandle to = MappedNode(nodeMap, corner[j]);
            if (to.IsNull()) continue;
            if (!removed) {
                // Done before an edge is switched, while the face's corners still match the keys
                // it is filed under. The flag makes sure that a face with several moved corners is
                // removed and queued once.
                RemoveElem2dTable(f, elem2d[i]);
                refile.Append(elem2d[i]);
                removed = true;
            }
            MoveElem2dNodeUser(f, elem2d[i], j, to);
        }
        // The node lists are finished by now, so switching edges can no longer disturb the corner
        // lookup in MoveElem2dNodeUser.
        for (int k = 0; k < f->GetNumEdge(); ++k) {
            const KvMeshEdgeHandle to = edgeSub.FindEdge(f->edge[k]);
            if (!to.IsNull()) ReplaceElem2dEdge(elem2d[i], k, to);
        }
    }

    // Edges that move themselves.
    for (int i = 0; i < nEdge; ++i) {
        const KvMeshEdge* e = GetEdge(edge[i]);
        if (!e || HasEntry(edgeSub, e->searchKey)) continue;
        // Both ends may move: with 5 to 9 and 7 to 3 in the map, the edge 5-7 becomes 9-3.
        for (int k = 0; k < 2; ++k) {
            const KvMeshNodeHandle to = MappedNode(nodeMap, e->node[k]);
            if (!to.IsNull()) ReplaceEdgeNode(edge[i], k, to);
        }
    }
    for (const KvMeshElem2dHandle h : refile) EnterElem2dTable(GetElem2d(h), h);
    return 1;
}

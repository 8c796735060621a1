/*
 * Turns handles into record pointers, works out the corners of elements from their edges, and
 * hands out the ids under which live meshes are registered. A corner query goes from the record to
 * its owning mesh and reads the edges there; if that fails, it is repeated through the checked
 * accessors, which print an error and return null for a dead handle. The id pool is shared by all
 * meshes and guarded by a mutex. Moving a node also stamps the nodes around it, and the serial
 * caches are rebuilt only where their flag says they are stale.
 */
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "foundation/constants.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/node_stamps.h"
#include "hexmesh/mesh_corners.h"

// Indexed by mesh id. Ids start at 1, so the table has one entry more than kMaxMeshId and entry 0
// stays null.
std::atomic<KvHexDominantMesh*> kvdetail::meshById[kvdetail::kMaxMeshId + 1];

namespace {

// Guards freeMeshIds and nextMeshId, and is also held while a table entry is changed.
std::mutex meshIdMutex;
std::vector<uint16_t> freeMeshIds;  // given back, reused last-first
int nextMeshId = 1;

// The accessor check shared by all eight accessors.
template <typename T>
T* Access(const KvMeshItemStore<T>& store, typename T::Handle h, bool maybeFrozen, const char* heading,
          const char* detail) {
    // A null handle gets its own message. The range test must precede Slot, which does no checking
    // of its own.
    if (h.IsNull()) {
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  NULL pointer is given.\n");
        return nullptr;
    }
    if (store.InRange(h)) {
        T* r = store.Slot(h);
        // A frozen record has state 0x40: against the mask 0x20 it passes, against 0x60 it is
        // refused. Suppressed records are not filtered here.
        const uint32_t dead = maybeFrozen ? KVMESH_STATE_DELETED : (KVMESH_STATE_DELETED | KVMESH_STATE_FROZEN);
        if ((r->state & dead) == 0) return r;
    }
    KvErrorPrintf("%s", heading);
    KvErrorPrintf("%s", detail);
    return nullptr;
}

const char kNodeDetail[] = "  Tried to access a node that is already deleted or frozen.\n";
const char kEdgeDetail[] = "  Tried to access a edge that is already deleted or frozen.\n";
const char kElem2dDetail[] = "  Tried to access a elem2d that is already deleted or frozen.\n";
const char kElem3dDetail[] = "  Tried to access a Elem3d that is already deleted or frozen.\n";

// Corner i of an element: the end that edge slots a and b have in common.
KvMeshNodeHandle CornerOf(const KvHexDominantMesh* mesh, const KvMeshEdgeHandle* edge, int a, int b) {
    // Edges (7,9) and (9,4) give 9: node 7 is no end of the second edge, so the other end is taken
    // without a further test. The two edges must therefore really meet. Frozen edges are accepted,
    // so that frozen elements can still list their corners.
    const KvMeshEdge* ea = mesh->GetEdgeMaybeFrozen(edge[a]);
    const KvMeshEdge* eb = mesh->GetEdgeMaybeFrozen(edge[b]);
    if (!ea || !eb) return KvMeshNodeHandle();
    const KvMeshNodeHandle n = ea->node[0];
    return (n == eb->node[0] || n == eb->node[1]) ? n : ea->node[1];
}

template <typename R>
int NodeListOf(const R& r, KvMeshNodeHandle node[]) {
    // The caller's array needs room for as many handles as the table gives for this type. If an
    // edge cannot be read, the corners that depend on it become null handles while the others are
    // still filled, and the count returned stays the same.
    const int type = r.GetType();
    const int n = KvMeshNumNodeTable[type];
    const KvHexDominantMesh* mesh = r.Owner();
    const KvMeshEdgeHandle* slot = r.edge;  // in the record or aside: found once
    bool readable = false;
    switch (type) {
        case KVMESH_TRI: readable = kvdetail::CornersFromEdges<KVMESH_TRI>(mesh, slot, node); break;
        case KVMESH_QUAD: readable = kvdetail::CornersFromEdges<KVMESH_QUAD>(mesh, slot, node); break;
        case KVMESH_TET: readable = kvdetail::CornersFromEdges<KVMESH_TET>(mesh, slot, node); break;
        case KVMESH_PYRAMID: readable = kvdetail::CornersFromEdges<KVMESH_PYRAMID>(mesh, slot, node); break;
        case KVMESH_PRISM: readable = kvdetail::CornersFromEdges<KVMESH_PRISM>(mesh, slot, node); break;
        case KVMESH_HEX: readable = kvdetail::CornersFromEdges<KVMESH_HEX>(mesh, slot, node); break;
        case KVMESH_HEX7: readable = kvdetail::CornersFromEdges<KVMESH_HEX7>(mesh, slot, node); break;
        // A type without a case leaves the caller's array untouched.
        default: readable = true; break;
    }
    // An unreadable edge takes the corner-by-corner way, which reports it.
    if (!readable)
        for (int i = 0; i < n; ++i)
            node[i] = CornerOf(mesh, slot, KvMeshCornerEdgeTable[type][i][0], KvMeshCornerEdgeTable[type][i][1]);
    return n;
}

// Reads just the two edges that meet at corner i. An index out of range gives a null handle
// without a message.
template <typename R>
KvMeshNodeHandle NodeOf(const R& r, int i) {
    const int type = r.GetType();
    if (i < 0 || i >= KvMeshNumNodeTable[type]) return KvMeshNodeHandle();
    return CornerOf(r.Owner(), r.edge, KvMeshCornerEdgeTable[type][i][0], KvMeshCornerEdgeTable[type][i][1]);
}

}  // namespace

uint16_t kvdetail::TakeMeshId(KvHexDominantMesh* mesh) {
    std::lock_guard<std::mutex> lock(meshIdMutex);
    uint16_t id;
    // Returned ids go first, so nextMeshId grows only when more meshes are alive at once than ever
    // before.
    if (!freeMeshIds.empty()) {
        id = freeMeshIds.back();
        freeMeshIds.pop_back();
    } else if (nextMeshId <= kMaxMeshId) {
        id = static_cast<uint16_t>(nextMeshId++);
    } else {
        // Records could not find their mesh: no way on.
        KvErrorPrintf("KvHexDominantMesh::KvHexDominantMesh()\n");
        KvErrorPrintf("  More than %d meshes at once.\n", kMaxMeshId);
        // abort need not flush buffered output, so the message could be lost without this.
        std::fflush(stdout);
        std::abort();
    }
    // Relaxed order makes only the pointer itself atomic; it does not publish the mesh's contents
    // to other threads.
    meshById[id].store(mesh, std::memory_order_relaxed);
    return id;
}

void kvdetail::ReleaseMeshId(uint16_t id) {
    if (id == 0) return;
    std::lock_guard<std::mutex> lock(meshIdMutex);
    // Cleared under the same lock that gives the id back, so this null cannot overwrite the entry
    // of the id's next holder.
    meshById[id].store(nullptr, std::memory_order_relaxed);
    freeMeshIds.push_back(id);
}

int KvMeshElem2d::GetNodeList(KvMeshNodeHandle node[]) const { return NodeListOf(*this, node); }
KvMeshNodeHandle KvMeshElem2d::GetNode(int i) const { return NodeOf(*this, i); }
int KvMeshElem3d::GetNodeList(KvMeshNodeHandle node[]) const { return NodeListOf(*this, node); }
KvMeshNodeHandle KvMeshElem3d::GetNode(int i) const { return NodeOf(*this, i); }

KvMeshNode* KvHexDominantMesh::GetNodeChecked(KvMeshNodeHandle h) const {
    return Access(nodeStore, h, false, "KvHexDominantMesh::GetNode()\n", kNodeDetail);
}
KvMeshEdge* KvHexDominantMesh::GetEdgeChecked(KvMeshEdgeHandle h) const {
    return Access(edgeStore, h, false, "KvHexDominantMesh::GetEdge()\n", kEdgeDetail);
}
KvMeshElem2d* KvHexDominantMesh::GetElem2dChecked(KvMeshElem2dHandle h) const {
    return Access(elem2dStore, h, false, "KvHexDominantMesh::GetElem2d()\n", kElem2dDetail);
}
KvMeshElem3d* KvHexDominantMesh::GetElem3dChecked(KvMeshElem3dHandle h) const {
    return Access(elem3dStore, h, false, "KvHexDominantMesh::GetElem3d()\n", kElem3dDetail);
}
// The four MaybeFrozen accessors pass true, so here the shared message appears only for deleted
// slots or slots out of range.
KvMeshNode* KvHexDominantMesh::GetNodeMaybeFrozen(KvMeshNodeHandle h) const {
    return Access(nodeStore, h, true, "KvHexDominantMesh::GetNodeMaybeFrozen()\n", kNodeDetail);
}
KvMeshEdge* KvHexDominantMesh::GetEdgeMaybeFrozen(KvMeshEdgeHandle h) const {
    return Access(edgeStore, h, true, "KvHexDominantMesh::GetEdgeMaybeFrozen()\n", kEdgeDetail);
}
KvMeshElem2d* KvHexDominantMesh::GetElem2dMaybeFrozen(KvMeshElem2dHandle h) const {
    return Access(elem2dStore, h, true, "KvHexDominantMesh::GetElem2dMaybeFrozen()\n", kElem2dDetail);
}
KvMeshElem3d* KvHexDominantMesh::GetElem3dMaybeFrozen(KvMeshElem3dHandle h) const {
    return Access(elem3dStore, h, true, "KvHexDominantMesh::GetElem3dMaybeFrozen()\n", kElem3dDetail);
}

int32_t KvHexDominantMesh::CountElem3dOfType(int type) const {
    int32_t n = 0;
    for (KvMeshElem3dHandle h = FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = FindNextElem3d(h))
        if (elem3dStore.Slot(h)->GetType() == type) ++n;
    return n;
}

// The origin stands in for a node that cannot be had, so callers cannot tell it from a node lying
// there. Otherwise the reference points into the record and follows later moves.
const KvVec3& KvHexDominantMesh::GetNodePositionChecked(KvMeshNodeHandle h) const {
    if (h.IsNull()) return KvOrigin();
    const KvMeshNode* n = GetNode(h);
    return n ? n->pos : KvOrigin();
}

KVRESULT KvHexDominantMesh::SetNodePosition(KvMeshNodeHandle h, const KvVec3& pos) {
    KvMeshNode* n = GetNode(h);
    if (!n) return KVERR;
    n->pos = pos;
    // The node's place is read by every test of the elements around it.
    KvMeshNodeStamps* s = KvMeshStampsFor(this, true);
    // The position is already stored at this point; without stamps, or when moves are compared,
    // nothing more is done. A nonzero kvMeshMovesPutBack holds back only NoteMove, not the
    // touches.
    if (s && !s->MovesCompared()) {
        if (kvMeshMovesPutBack == 0) s->NoteMove();
        s->Touch(h);
        // Every corner of each adjacent element is touched, repeats included: an inner node of a
        // hex grid has 8 hexes around it, giving 64 touches on 27 nodes. The separate touch of h
        // covers a node without elements.
        for (KvMeshElem3dHandle t : n->elem3dList)
            if (const KvMeshElem3d* r = GetElem3d(t)) {
                KvMeshNodeHandle c[KVMESH_MAX_NODE];
                const int nc = r->GetNodeList(c);
                for (int i = 0; i < nc; ++i) s->Touch(c[i]);
            }
    }
    return KVOK;
}

// A store's flag is set even if its Encache ran out of memory; GetSerialIndex then counts slots
// instead, slower but with the same result.
void KvHexDominantMesh::Encache() {
    if (nodeSerialCacheValid != 1) {
        nodeStore.Encache();
        nodeSerialCacheValid = 1;
    }
    if (edgeSerialCacheValid != 1) {
        edgeStore.Encache();
        edgeSerialCacheValid = 1;
    }
    if (elem2dSerialCacheValid != 1) {
        elem2dStore.Encache();
        elem2dSerialCacheValid = 1;
    }
    if (elem3dSerialCacheValid != 1) {
        elem3dStore.Encache();
        elem3dSerialCacheValid = 1;
    }
    if (loadingSerialCacheValid != 1) {
        loadingList.Encache();
        loadingSerialCacheValid = 1;
    }
    // These two lists have no flag here and are re-encached at each call.
    faceGroupList.Encache();
    constEdgeList.Encache();
}

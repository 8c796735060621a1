// Breaking the places where a tetrahedral mesh touches itself: a node or an
// edge shared by groups of tetrahedra that meet nowhere else. The node is
// copied once per group (fan) connected through faces around it, the copies
// optionally shifted into their own fans, and what stays non-manifold is cut
// out.

#include <cmath>

#include "foundation/vector.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexstage/improvement_steps.h"

namespace {

constexpr double kNoClearance = 1e32;

using Fan = KvArray<KvMeshElem3dHandle, 16>;

// The fans of tetrahedra around the node, in the order of the node's element
// list; false when an element there is not a tetrahedron.
bool CollectFans(KvArray<Fan, 1>& fans, KvHexDominantMesh* mesh, KvMeshNodeHandle node) {
    const KvMeshNode* n = mesh->GetNode(node);
    if (!n) return false;
    for (KvMeshElem3dHandle h : n->elem3dList) {
        KvMeshElem3d* e = mesh->GetElem3d(h);
        if (!e || e->GetType() != KVMESH_TET) return false;
        e->scratch = 0;
    }
    for (KvMeshElem3dHandle seed : n->elem3dList) {
        KvMeshElem3d* s = mesh->GetElem3d(seed);
        if (s->scratch) continue;
        s->scratch = 1;
        Fan fan;
        fan.Append(seed);
        for (int64_t i = 0; i < fan.GetN(); ++i) {
            const KvMeshElem3d* e = mesh->GetElem3d(fan[i]);
            for (int f = 0; f < e->GetNumFace(); ++f) {
                const KvMeshElem2d* face = mesh->GetElem2d(e->face[f]);
                if (!face || face->elem3dList.GetN() != 2) continue;
                for (KvMeshElem3dHandle o : face->elem3dList) {
                    if (o == fan[i]) continue;
                    KvMeshElem3d* other = mesh->GetElem3d(o);
                    if (!other || other->scratch) continue;
                    KvMeshNodeHandle corner[KVMESH_MAX_NODE];
                    const int nc = other->GetNodeList(corner);
                    bool hasNode = false;
                    for (int c = 0; c < nc; ++c) hasNode = hasNode || corner[c] == node;
                    if (!hasNode) continue;
                    if (other->GetType() != KVMESH_TET) return false;
                    other->scratch = 1;
                    fan.Append(o);
                }
            }
        }
        fans.Append(fan);
    }
    return true;
}

// Face-group ids of faces and const-edge ids of edges, by corner nodes, so
// that an element deleted and made again on other nodes keeps them.
struct KeptIds {
    struct Face {
        KvMeshNodeHandle node[3];
        int32_t id;
    };
    struct Edge {
        KvMeshNodeHandle node[2];
        int32_t id;
    };
    KvArray<Face, 8> face;
    KvArray<Edge, 8> edge;

    void Keep(const KvHexDominantMesh* mesh, const KvMeshElem3d* e, KvMeshNodeHandle from, KvMeshNodeHandle to) {
        auto map = [&](KvMeshNodeHandle n) { return n == from ? to : n; };
        for (int f = 0; f < e->GetNumFace(); ++f) {
            const KvMeshElem2d* r = mesh->GetElem2d(e->face[f]);
            if (!r || r->faceGroupId < 0 || r->GetType() != KVMESH_TRI) continue;
            KvMeshNodeHandle c[4];
            r->GetNodeList(c);
            face.Append(Face{{map(c[0]), map(c[1]), map(c[2])}, r->faceGroupId});
        }
        for (int k = 0; k < e->GetNumEdge(); ++k) {
            const KvMeshEdge* r = mesh->GetEdge(e->edge[k]);
            if (!r || r->constEdgeId < 0) continue;
            edge.Append(Edge{{map(r->node[0]), map(r->node[1])}, r->constEdgeId});
        }
    }

    void Restore(KvHexDominantMesh* mesh) const {
        for (const Face& f : face) {
            const KvMeshElem2dHandle h = mesh->FindElem2dFromNodeList(KVMESH_TRI, f.node);
            if (!h.IsNull()) mesh->SetElem2dFaceGroupId(h, f.id);
        }
        for (const Edge& e : edge) {
            const KvMeshEdgeHandle h = mesh->FindEdge(e.node[0], e.node[1]);
            if (!h.IsNull()) mesh->SetEdgeConstEdgeId(h, e.id);
        }
    }
};

// Moves every tetrahedron of the fan from the node to the copy.
void MoveFan(KvHexDominantMesh* mesh, const Fan& fan, KvMeshNodeHandle node, KvMeshNodeHandle copy) {
    KeptIds kept;
    for (KvMeshElem3dHandle h : fan) {
        const KvMeshElem3d* e = mesh->GetElem3d(h);
        if (!e) continue;
        kept.Keep(mesh, e, node, copy);
        KvMeshNodeHandle corner[KVMESH_MAX_NODE];
        e->GetNodeList(corner);
        for (int c = 0; c < 4; ++c)
            if (corner[c] == node) corner[c] = copy;
        const int32_t volumeId = e->volumeId;
        mesh->DeleteElem3d(h);
        const KvMeshElem3dHandle made = mesh->AddElem3d(KVMESH_TET, corner);
        if (KvMeshElem3d* m = mesh->GetElem3d(made)) m->volumeId = volumeId;
    }
    kept.Restore(mesh);
}

void ShiftNode(KvHexDominantMesh* mesh, KvMeshNodeHandle node) {
    KvVec3 u;
    double clearance = 0.0;
    if (!KvHdomBatchGetNodeShiftDirection(mesh, u, clearance, node)) return;
    mesh->SetNodePosition(node, mesh->GetNodePosition(node) + u * (0.5 * clearance));
}

// The faces and edges at the node that nothing uses any more, then the node.
bool DeleteNodeAndUnusedItems(KvHexDominantMesh* mesh, KvMeshNodeHandle node) {
    const KvMeshNode* n = mesh->GetNode(node);
    if (!n) return false;
    KvMeshElem2dList faces;
    faces.Set(n->elem2dList.GetN(), n->elem2dList.GetArray());
    for (KvMeshElem2dHandle f : faces)
        if (mesh->GetElem2d(f) && mesh->IsElem2dUnusedByElem3d(f)) mesh->DeleteElem2d(f);
    n = mesh->GetNode(node);
    KvMeshEdgeList edges;
    edges.Set(n->edgeList.GetN(), n->edgeList.GetArray());
    for (KvMeshEdgeHandle e : edges)
        if (const KvMeshEdge* r = mesh->GetEdge(e); r && r->IsUnused()) mesh->DeleteEdge(e);
    n = mesh->GetNode(node);
    if (!n || !n->IsUnused()) return false;
    return mesh->DeleteNode(node) == KVOK;
}

// Splits the edge at its mid-point; the halves replace the elements around
// it at once. The new node, or null when the edge could not be split.
KvMeshNodeHandle SplitAtMidPoint(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge) {
    const KvMeshNodeHandle mid = mesh->AddNode(mesh->GetEdgeCenter(edge));
    KvMeshElem3dList oldElem, newElem;
    if (!mesh->InsertNodeOnEdge(oldElem, newElem, mid, edge)) {
        mesh->DeleteNode(mid);
        return KvMeshNodeHandle();
    }
    // The halved elements are dropped now: left frozen they would keep the
    // old faces and edges alive for the passes that follow.
    for (KvMeshElem3dHandle h : oldElem) mesh->DeleteFrozenElem3d(h);
    return mid;
}

KvArray<KvMeshNodeHandle> LiveNodes(const KvHexDominantMesh* mesh) {
    KvArray<KvMeshNodeHandle> list;
    for (KvMeshNodeHandle h = mesh->FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh->FindNextNode(h))
        list.Append(h);
    return list;
}

}  // namespace

int KvHdomBatchGetClearance(KvHexDominantMesh* mesh, double& clearance, KvMeshNodeHandle node,
                            const KvVec3& direction) {
    clearance = kNoClearance;
    const KvMeshNode* n = mesh->GetNode(node);
    if (!n) return 0;
    const KvVec3 p = n->pos;
    const double length = direction.Length();
    for (KvMeshElem3dHandle h : n->elem3dList) {
        KvVec3 corner[3];
        if (!mesh->GetOrientedConvexCornerPosition(corner, h, node)) return 0;
        if (!(length > 0.0)) continue;
        const KvVec3 u = direction * (1.0 / length);
        const KvVec3 normal = (corner[1] - corner[0]).Cross(corner[2] - corner[0]);
        const double side = normal.Dot(p - corner[0]);
        const double approach = normal.Dot(u);
        // Only a plane the ray runs into from the node's side limits it.
        if (!(side * approach < 0.0)) continue;
        const double t = -side / approach;
        if (t < clearance) clearance = t;
    }
    return 1;
}

int KvHdomBatchGetNodeShiftDirection(KvHexDominantMesh* mesh, KvVec3& direction, double& clearance,
                                     KvMeshNodeHandle node) {
    const KvMeshNode* n = mesh->GetNode(node);
    if (!n) return 0;
    const KvVec3 p = n->pos;
    double best = kNoClearance;
    KvVec3 bestDirection;
    KvMeshElem3dList elems;
    elems.Set(n->elem3dList.GetN(), n->elem3dList.GetArray());
    for (KvMeshElem3dHandle h : elems) {
        KvVec3 corner[3];
        if (!mesh->GetOrientedConvexCornerPosition(corner, h, node)) return 0;
        const KvVec3 d = (corner[0] - p) + (corner[1] - p) + (corner[2] - p);
        double c = kNoClearance;
        if (!KvHdomBatchGetClearance(mesh, c, node, d)) return 0;
        if (c < best) {
            best = c;
            bestDirection = d;
        }
    }
    if (!(best < kNoClearance) || !(best > 0.0)) return 0;
    const double length = bestDirection.Length();
    if (!(length > 0.0)) return 0;
    direction = bestDirection * (1.0 / length);
    clearance = best;
    return 1;
}

int KvHdomBatchSeparateFan(KvHexDominantMesh* mesh, KvMeshNodeHandle node, int move) {
    KvArray<Fan, 1> fans;
    if (!CollectFans(fans, mesh, node)) return 0;
    if (fans.GetN() < 2) return 1;
    const KvVec3 p = mesh->GetNodePosition(node);
    for (int64_t i = 1; i < fans.GetN(); ++i) {
        const KvMeshNodeHandle copy = mesh->AddNode(p);
        if (copy.IsNull()) return 1;
        MoveFan(mesh, fans[i], node, copy);
        if (move) ShiftNode(mesh, copy);
    }
    if (move) ShiftNode(mesh, node);
    return 1;
}

int KvHdomBatchSeparateNonManifoldJunction(KvHexDominantMesh* mesh, int move, int* nonManifoldEdges,
                                           KvMeshBoundaryFaceMemo* memo) {
    for (KvMeshNodeHandle h = mesh->FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh->FindNextNode(h))
        mesh->GetNode(h)->scratch = 0;
    if (nonManifoldEdges) *nonManifoldEdges = 0;
    // Nothing is edited while the edges are asked.
    KvMeshBoundaryFaceMemo own;
    KvMeshBoundaryFaceMemo& boundary = memo ? *memo : own;
    for (KvMeshEdgeHandle h = mesh->FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh->FindNextEdge(h)) {
        if (mesh->IsManifoldEdge(h, &boundary)) continue;
        if (nonManifoldEdges) ++*nonManifoldEdges;
        const KvMeshEdge* e = mesh->GetEdge(h);
        for (KvMeshNodeHandle n : e->node)
            if (KvMeshNode* r = mesh->GetNode(n)) ++r->scratch;
    }
    KvArray<KvMeshNodeHandle> junction;
    for (KvMeshNodeHandle h : LiveNodes(mesh))
        if (mesh->GetNode(h)->scratch > 1) junction.Append(h);
    int count = 0;
    for (KvMeshNodeHandle h : junction) {
        KvHdomBatchSeparateFan(mesh, h, move);
        ++count;
    }
    if (count > 0) boundary.Clear();
    return count;
}

int KvHdomBatchSplitEdgeAndSeparate(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, int move) {
    const KvMeshNodeHandle mid = SplitAtMidPoint(mesh, edge);
    if (mid.IsNull()) return 0;
    return KvHdomBatchSeparateFan(mesh, mid, move);
}

int KvHdomBatchSplitNonManifoldEdge(KvHexDominantMesh* mesh, int move, KvMeshBoundaryFaceMemo* memo) {
    int count = 0;
    KvMeshBoundaryFaceMemo own;
    KvMeshBoundaryFaceMemo& boundary = memo ? *memo : own;
    for (KvMeshEdgeHandle h = mesh->FindNextEdge(KvMeshEdgeHandle()), next; !h.IsNull(); h = next) {
        next = mesh->FindNextEdge(h);
        if (mesh->IsManifoldEdge(h, &boundary)) continue;
        // The split deletes this edge and may reuse its slot: the walk goes
        // on from the one fetched before.
        KvHdomBatchSplitEdgeAndSeparate(mesh, h, move);
        boundary.Clear();
        ++count;
    }
    return count;
}

int KvHdomBatchSeparateNonManifoldNode(KvHexDominantMesh* mesh, int move, KvMeshBoundaryFaceMemo* memo) {
    int count = 0;
    KvMeshBoundaryFaceMemo own;
    KvMeshBoundaryFaceMemo& boundary = memo ? *memo : own;
    for (KvMeshNodeHandle h : LiveNodes(mesh)) {
        if (mesh->IsManifoldNode(h, &boundary)) continue;
        KvHdomBatchSeparateFan(mesh, h, move);
        boundary.Clear();
        ++count;
    }
    return count;
}

int KvHdomBatchDeleteNodeWithElements(KvHexDominantMesh* mesh, KvMeshNodeHandle node) {
    const KvMeshNode* n = mesh->GetNode(node);
    if (!n) return 0;
    KvMeshEdgeList edges;
    edges.Set(n->edgeList.GetN(), n->edgeList.GetArray());
    for (KvMeshEdgeHandle e : edges)
        if (mesh->GetEdge(e)) SplitAtMidPoint(mesh, e);
    n = mesh->GetNode(node);
    KvMeshElem3dList elems;
    elems.Set(n->elem3dList.GetN(), n->elem3dList.GetArray());
    // An element that could not be cut (not a tet) goes whole; its other
    // corners may be left with nothing to hold them.
    KvArray<KvMeshNodeHandle, 16> corners;
    for (KvMeshElem3dHandle h : elems) {
        KvMeshNodeHandle c[KVMESH_MAX_NODE];
        const int nc = mesh->GetElem3d(h)->GetNodeList(c);
        for (int k = 0; k < nc; ++k)
            if (c[k] != node) corners.Append(c[k]);
        mesh->DeleteElem3d(h);
    }
    const bool deleted = DeleteNodeAndUnusedItems(mesh, node);
    for (KvMeshNodeHandle c : corners)
        if (const KvMeshNode* r = mesh->GetNode(c); r && r->IsUnused()) mesh->DeleteNode(c);
    return deleted ? 1 : 0;
}

int KvHdomBatchDeleteNonManifoldNode(KvHexDominantMesh* mesh) {
    // Only the nodes there when the pass begins: each deletion splits the
    // node's edges, and the mid nodes it makes around the hole may be
    // non-manifold in turn; visiting them too never ends. A node deleted on
    // the way is skipped by its search key, as its slot may hold a new node.
    KvArray<uint32_t> keys;
    for (KvMeshNodeHandle h : LiveNodes(mesh)) keys.Append(mesh->GetNode(h)->searchKey);
    int count = 0;
    KvMeshBoundaryFaceMemo boundary;
    for (uint32_t key : keys) {
        const KvMeshNodeHandle h = mesh->FindNodeFromSearchKey(key);
        if (h.IsNull() || mesh->IsManifoldNode(h, &boundary)) continue;
        count += KvHdomBatchDeleteNodeWithElements(mesh, h);
        boundary.Clear();
    }
    return count;
}

// The half-exposed face fix: a candidate face half on the boundary and half
// under a boundary tetrahedron (the cap) gets the cap peeled off, with the
// face's inner node moved onto the boundary plane the cap exposed.

#include <algorithm>
#include <vector>

#include "foundation/plane.h"
#include "hexgen/hex_forcing.h"
#include "hexgen/hex_forcing_internal.h"

using kvforcing::IndexOf;

namespace {

using Elem3dScratch = KvArray<KvMeshElem3dHandle, 128>;
using TetList = KvArray<KvMeshElem3dHandle, 32>;

// Whether the face on the edge also holds the node: for a triangle, whether
// another of its sides ends there (one edge read, not a corner list).
bool HoldsNode(const KvHexDominantMesh* mesh, KvMeshElem2dHandle face, KvMeshEdgeHandle edge, KvMeshNodeHandle node) {
    const KvMeshElem2d* f = mesh->elem2dStore.Slot(face);
    if (f->GetType() == KVMESH_TRI) {
        const KvMeshEdgeHandle side = f->edge[0] != edge ? f->edge[0] : f->edge[1];
        const KvMeshEdge* s = mesh->edgeStore.Slot(side);
        return s->node[0] == node || s->node[1] == node;
    }
    KvMeshNodeHandle c[4];
    const int n = f->GetNodeList(c);
    return IndexOf(n, c, node) >= 0;
}

// The single triangle on the nodes, when it has `users` volume elements.
// A face holding the three nodes has two of the node pairs as its edges (a
// quadrilateral has at most one of them as its diagonal), so the faces on
// the edges a-b and b-c (side[0] and side[1], null when missing) are all
// the faces holding them.
bool IsOnlyTriangleWithUsers(const KvHexDominantMesh* mesh, const KvMeshNodeHandle tri[3],
                             const KvMeshEdgeHandle side[2], int users) {
    KvMeshElem2dHandle only;
    for (int k = 0; k < 2; ++k) {
        const KvMeshEdgeHandle e = side[k];
        if (e.IsNull()) continue;
        const KvMeshNodeHandle third = tri[k == 0 ? 2 : 0];
        for (KvMeshElem2dHandle g : mesh->GetEdge(e)->elem2dList) {
            if (g == only || !HoldsNode(mesh, g, e, third)) continue;
            if (!only.IsNull()) return false;
            only = g;
        }
    }
    if (only.IsNull()) return false;
    const KvMeshElem2d* f = mesh->GetElem2d(only);
    return f->GetType() == KVMESH_TRI && f->elem3dList.GetN() == users;
}

// Whether the elements holding the three nodes are exactly two
// tetrahedra (pair in the order of t[0]'s list, as FindElem3dIncludingNodes
// gives them); -1 when this way cannot tell. With no other element type
// around a node, every element on the three is a tetrahedron with the edge
// t[0]-t[1] (an edge is never listed twice): its user list and t[2]'s list
// hold them all, a few handles rather than every element around the nodes.
int IsTetPairOnNodes(const KvHexDominantMesh* mesh, KvMeshElem3dHandle pair[2], const KvMeshNodeHandle t[3]) {
    const KvMeshNode* r[3];
    int s = 0;
    for (int k = 0; k < 3; ++k) {
        if (!mesh->nodeStore.IsLive(t[k])) return -1;
        for (int j = 0; j < k; ++j)
            if (t[j] == t[k]) return -1;
        r[k] = mesh->nodeStore.Slot(t[k]);
        if (r[k]->elem3dList.GetN() < r[s]->elem3dList.GetN()) s = k;
    }
    for (KvMeshElem3dHandle h : r[s]->elem3dList)
        if (mesh->elem3dStore.Slot(h)->GetType() != KVMESH_TET) return -1;
    KvMeshEdgeHandle e;
    if (!mesh->FindEdgeByNodes(e, t[0], t[1]) || e.IsNull()) return 0;
    int n = 0;
    for (KvMeshElem3dHandle h : mesh->edgeStore.Slot(e)->elem3dList) {
        if (std::find(r[2]->elem3dList.begin(), r[2]->elem3dList.end(), h) == r[2]->elem3dList.end()) continue;
        if (n == 2) return 0;
        pair[n++] = h;
    }
    if (n != 2) return 0;
    for (KvMeshElem3dHandle h : r[0]->elem3dList) {
        if (h == pair[0]) break;
        if (h == pair[1]) {
            std::swap(pair[0], pair[1]);
            break;
        }
    }
    return 1;
}

bool IsSameCycle(const KvMeshNodeHandle a[3], const KvMeshNodeHandle b[3]) {
    for (int s = 0; s < 3; ++s)
        if (a[0] == b[s] && a[1] == b[(s + 1) % 3] && a[2] == b[(s + 2) % 3]) return true;
    return false;
}

// The tetrahedron on the inner triangle that lies against it from the cap's
// side and whose face opposite n is on the boundary; b gets that face.
int FindCapIndex(const KvHexDominantMesh* mesh, KvMeshElem2dHandle& b, const KvMeshElem3dHandle pair[2],
                 const KvMeshNodeHandle t[3], KvMeshNodeHandle n, int from = 0) {
    const KvMeshNodeHandle reversed[3] = {t[2], t[1], t[0]};
    for (int p = from; p < 2; ++p) {
        const KvMeshElem3dHandle x = pair[p];
        const KvMeshElem3d* r = mesh->GetElem3d(x);
        KvMeshNodeHandle node[4];
        kvforcing::GetNodeList(mesh, x, *r, node);
        bool facing = false;
        for (int k = 0; k < 4; ++k) {
            // The faces' corners from the one corner list read above.
            const KvMeshNodeHandle face[3] = {node[KvMeshFaceTable[KVMESH_TET][k][0]],
                                              node[KvMeshFaceTable[KVMESH_TET][k][1]],
                                              node[KvMeshFaceTable[KVMESH_TET][k][2]]};
            facing = facing || IsSameCycle(face, reversed);
        }
        const int opposite = IndexOf(4, node, n);
        if (facing && opposite >= 0 && mesh->IsBoundaryElem2d(r->face[opposite]) == 1) {
            b = r->face[opposite];
            return p;
        }
    }
    return -1;
}

// A set of handle values, open addressed and at most half full: the walk
// below meets every tetrahedron of a boundary layer, often thousands.
class HandleSet {
public:
    // False when the value was already in the set.
    bool Insert(uint32_t value) {
        if (2 * (n_ + 1) > slot_.GetN()) Grow();
        uint32_t* at = Find(value);
        if (*at == value) return false;
        *at = value;
        ++n_;
        return true;
    }
    bool Contains(uint32_t value) const { return slot_.GetN() > 0 && *Find(value) == value; }

private:
    static constexpr uint32_t kEmpty = KVMESH_NULL_HANDLE;
    uint32_t* Find(uint32_t value) const {
        const uint64_t mask = static_cast<uint64_t>(slot_.GetN() - 1);
        uint64_t i = (value * 2654435761u) & mask;
        while (slot_[static_cast<int64_t>(i)] != kEmpty && slot_[static_cast<int64_t>(i)] != value)
            i = (i + 1) & mask;
        return const_cast<uint32_t*>(&slot_[static_cast<int64_t>(i)]);
    }
    // Most walks stay within the slots held in place.
    void Grow() {
        const std::vector<uint32_t> old(slot_.begin(), slot_.end());
        slot_.Alloc(std::max<int64_t>(64, 2 * slot_.GetN()), 0);
        std::fill(slot_.begin(), slot_.end(), kEmpty);
        for (uint32_t v : old)
            if (v != kEmpty) *Find(v) = v;
    }
    KvArray<uint32_t, 64> slot_;
    int64_t n_ = 0;
};

// What the walk from the cap finds: the boundary layer, the faces that were
// interior faces of the tetrahedra met (each once, in the order met), and
// the face group of the boundary faces met (-1 none). False when two face
// groups are met.
struct Layer {
    TetList layer;
    KvArray<KvMeshElem2dHandle, 32> exposed;
    int32_t group = -1;
    // No face met has more than two users: the walk's order then follows
    // the elements' face slots alone, never a user list's order.
    bool slotOrdered = true;
};

bool GatherLayer(const KvHexDominantMesh* mesh, Layer& out, KvMeshElem3dHandle cap) {
    HandleSet visited, exposed;
    TetList work;
    work.Append(cap);
    // The elements and faces met are live: they are read in place.
    const auto& elem3d = mesh->elem3dStore;
    const auto& elem2d = mesh->elem2dStore;
    while (work.GetN() > 0) {
        const KvMeshElem3dHandle x = work[0];
        visited.Insert(x.value);
        const KvMeshElem3d* rx = elem3d.Slot(x);
        for (int k = 0; k < rx->GetNumFace(); ++k) {
            const auto& users = elem2d.Slot(rx->face[k])->elem3dList;
            if (users.GetN() > 2) out.slotOrdered = false;
            for (KvMeshElem3dHandle y : users) {
                if (visited.Contains(y.value)) continue;
                const KvMeshElem3d* ry = elem3d.Slot(y);
                if (ry->GetType() != KVMESH_TET) continue;
                visited.Insert(y.value);
                int nBoundary = 0;
                for (int j = 0; j < 4; ++j) {
                    const KvMeshElem2dHandle f = ry->face[j];
                    // A face between two elements is never on the boundary.
                    if (elem2d.Slot(f)->elem3dList.GetN() != 1 || mesh->IsBoundaryElem2d(f) != 1) {
                        if (exposed.Insert(f.value)) out.exposed.Append(f);
                        continue;
                    }
                    ++nBoundary;
                    const int32_t id = mesh->GetElem2dFaceGroupId(f);
                    if (id < 0) continue;
                    if (out.group >= 0 && id != out.group) return false;
                    out.group = id;
                }
                if (nBoundary == 1) {
                    work.Append(y);
                    out.layer.Append(y);
                }
            }
        }
        work[0] = work[work.GetN() - 1];
        work.Alloc(work.GetN() - 1, 1);
    }
    return true;
}

// Calls visit(G) for every live elem2d that holds the three corners of the
// triangle, each once; stops at the first false. Such a face has two of the
// three corner pairs as its edges (a quadrilateral has at most one of them
// as its diagonal), so the faces on two of the triangle's edges hold them
// all: far fewer than the faces around a corner.
template <class Visit>
bool ForEachFaceOnTriangle(const KvHexDominantMesh* mesh, KvMeshElem2dHandle tri, Visit&& visit) {
    const KvMeshElem2d* t = mesh->GetElem2dMaybeFrozen(tri);
    if (!t || t->GetType() != KVMESH_TRI) return true;
    KvMeshNodeHandle corner[4];
    t->GetNodeList(corner);
    KvArray<KvMeshElem2dHandle, 8> seen;
    for (int k = 0; k < 2; ++k) {
        if (!mesh->edgeStore.IsLive(t->edge[k])) continue;  // no live face on those two corners
        const KvMeshEdge* e = mesh->edgeStore.Slot(t->edge[k]);
        KvMeshNodeHandle third;
        for (int c = 0; c < 3; ++c)
            if (corner[c] != e->node[0] && corner[c] != e->node[1]) third = corner[c];
        for (KvMeshElem2dHandle g : e->elem2dList) {
            if (std::find(seen.begin(), seen.end(), g) != seen.end()) continue;
            if (g != tri && !HoldsNode(mesh, g, t->edge[k], third)) continue;
            seen.Append(g);
            if (!visit(g)) return false;
        }
    }
    return true;
}

// Logs the faces on the triangles that the peel leaves with one volume
// element, the faces that are to take the layer's face group; a half
// covered quadrilateral among them makes the fix fail. Faces that stay
// between two elements keep their face group (an internal interface).
bool LogExposedFaces(const KvHexDominantMesh* mesh, KvHdomForcingNodeMoveRecord& record,
                     const KvArray<KvMeshElem2dHandle, 32>& exposed, int32_t group) {
    HandleSet logged;
    for (KvMeshElem2dHandle t : exposed) {
        const bool ok = ForEachFaceOnTriangle(mesh, t, [&](KvMeshElem2dHandle g) {
            if (mesh->IsHalfExposedQuad(g)) return false;
            const KvMeshElem2d* f = mesh->GetElem2d(g);
            if (f->elem3dList.GetN() != 1 || f->faceGroupId == group) return true;
            if (logged.Insert(g.value)) record.oldFaceGroupId.Append({g, f->faceGroupId});
            return true;
        });
        if (!ok) return false;
    }
    return true;
}

void SetNodePlace(KvHexDominantMesh* mesh, KvMeshNodeHandle node, const KvVec3& position, int nodeClass) {
    mesh->SetNodePosition(node, position);
    mesh->GetNode(node)->SetKind(nodeClass);
}

}  // namespace

int KvHdomHexForcing::FixHalfExposedFace(KvHexDominantMesh* mesh, KvHdomForcingNodeMoveRecord& record,
                                         const KvMeshNodeHandle face[4], const KvHdomCandidateThreshold* threshold,
                                         int cap) const {
    if (cap != KvMeshHexFaceHints::kUnknown)
        return cap < 0 ? 0 : PeelBoundaryTetAtNode(mesh, record, face[(cap + 1) % 4], face, threshold);
    // Each side and diagonal is looked up once, not at every turn.
    KvMeshEdgeHandle side[4], diagonal[2];
    kvforcing::FindFaceSides(mesh, face, side);
    for (int d = 0; d < 2; ++d) {
        KvMeshEdgeHandle e;
        if (mesh->FindEdgeByNodes(e, face[d], face[d + 2])) diagonal[d] = e;
    }
    for (int t = 0; t < 4; ++t) {
        const KvMeshNodeHandle inner[3] = {face[t], face[(t + 1) % 4], face[(t + 2) % 4]};
        const KvMeshNodeHandle outer[3] = {face[t], face[(t + 2) % 4], face[(t + 3) % 4]};
        const KvMeshEdgeHandle innerSide[2] = {side[t], side[(t + 1) % 4]};
        const KvMeshEdgeHandle outerSide[2] = {diagonal[t % 2], side[(t + 2) % 4]};
        if (IsOnlyTriangleWithUsers(mesh, inner, innerSide, 2) && IsOnlyTriangleWithUsers(mesh, outer, outerSide, 1))
            return PeelBoundaryTetAtNode(mesh, record, inner[1], face, threshold);
    }
    return 0;
}

int KvHdomHexForcing::PeelBoundaryTetAtNode(KvHexDominantMesh* mesh, KvHdomForcingNodeMoveRecord& record,
                                            KvMeshNodeHandle node, const KvMeshNodeHandle face[4],
                                            const KvHdomCandidateThreshold* threshold) const {
    const KvMeshQuality quality;
    record.CleanUp();
    const int i = node.IsNull() ? -1 : IndexOf(4, face, node);
    if (i < 0) return 0;
    const KvMeshNodeHandle t[3] = {node, face[(i + 1) % 4], face[(i + 3) % 4]};
    {
        KvMeshElem3dHandle gone[kvforcing::kMaxRememberedGone];
        int nGone = 0;
        if (kvforcing::RecallFailedPeel(mesh, t, threshold, nGone, gone)) {
            mesh->TakeElemDeletedFlag();
            mesh->ReorderAsFrozenAndMelted(nGone, gone);
            return 0;
        }
    }
    KvMeshElem3dHandle pair[2];
    const int quick = IsTetPairOnNodes(mesh, pair, t);
    if (quick == 0) return 0;
    if (quick < 0) {
        Elem3dScratch found;
        if (!mesh->FindElem3dIncludingNodes(found, 3, t) || found.GetN() != 2) return 0;
        for (KvMeshElem3dHandle x : found)
            if (kvforcing::GetType(mesh, x) != KVMESH_TET) return 0;
        pair[0] = found[0], pair[1] = found[1];
    }
    KvMeshElem2dHandle b;
    const int capIndex = FindCapIndex(mesh, b, pair, t, node);
    if (capIndex < 0) return 0;
    const KvMeshElem3dHandle cap = pair[capIndex];

    Layer layer;
    if (!GatherLayer(mesh, layer, cap)) {
        record.CleanUp();
        return 0;
    }
    record.node = node;
    record.position = mesh->GetNodePosition(node);
    record.nodeClass = kvforcing::GetNodeClass(mesh, node);
    KvMeshNodeHandle bNode[4];
    mesh->GetElem2d(b)->GetNodeList(bNode);
    KvPlane plane;
    KvVec3 onPlane;
    if (!plane.MakePlaneFromTriangle(mesh->GetNodePosition(bNode[0]), mesh->GetNodePosition(bNode[1]),
                                     mesh->GetNodePosition(bNode[2])) ||
        !plane.GetNearestPoint(onPlane, record.position)) {
        record.CleanUp();
        return 0;
    }
    SetNodePlace(mesh, node, onPlane, KVMESH_NODE_SURFACE);

    // What goes: the cap and the layer's tetrahedra that fail with the node
    // moved. Freezing moves no node, so they are known before any freezes.
    TetList gone;
    gone.Append(cap);
    KvMeshNodeHandle removed[4];
    kvforcing::GetNodeList(mesh, cap, removed);
    for (KvMeshElem3dHandle x : layer.layer) {
        if (kvforcing::PassesQuality(mesh, quality, x, threshold)) continue;
        kvforcing::GetNodeList(mesh, x, removed);
        gone.Append(x);
    }
    auto isGone = [&](KvMeshElem3dHandle h) { return std::find(gone.begin(), gone.end(), h) != gone.end(); };
    // A const-edge end or edge node that loses its last element hands its
    // place and class to the moved node.
    for (KvMeshNodeHandle v : removed) {
        const KvMeshNode* rv = mesh->GetNode(v);
        if (std::all_of(rv->elem3dList.begin(), rv->elem3dList.end(), isGone)) {
            const int c = rv->GetKind();
            if (c != KVMESH_NODE_FIXED && c != KVMESH_NODE_EDGE) continue;
            SetNodePlace(mesh, node, rv->pos, c);
            if (c == KVMESH_NODE_FIXED) break;
        }
    }
    // Most tries end at the quality test of the elements left around the
    // node, which reads positions only: a failing try leaves the lists as
    // its freezing and undoing would, without either.
    for (KvMeshElem3dHandle x : mesh->GetNode(node)->elem3dList) {
        if (isGone(x) || kvforcing::PassesQuality(mesh, quality, x, threshold)) continue;
        mesh->TakeElemDeletedFlag();
        mesh->ReorderAsFrozenAndMelted(static_cast<int>(gone.GetN()), gone.begin());
        SetNodePlace(mesh, node, record.position, record.nodeClass);
        // Remembered only when no list order chose the cap or the layer's order.
        KvMeshElem2dHandle other;
        if (layer.slotOrdered && (capIndex == 1 || FindCapIndex(mesh, other, pair, t, node, 1) < 0))
            kvforcing::RememberFailedPeel(mesh, t, threshold, static_cast<int>(gone.GetN()), gone.begin());
        record.CleanUp();
        return 0;
    }

    kvforcing::EditBegins(mesh);
    mesh->TakeElemDeletedFlag();
    for (KvMeshElem3dHandle x : gone) {
        mesh->FreezeElem3d(x);
        record.frozen.Append(x);
    }
    auto fail = [&] {
        record.Undo(mesh);
        record.CleanUp();
        return 0;
    };
    if (!LogExposedFaces(mesh, record, layer.exposed, layer.group)) return fail();
    if (mesh->TakeElemDeletedFlag()) return fail();
    for (const auto& saved : record.oldFaceGroupId) mesh->SetElem2dFaceGroupId(saved.handle, layer.group);
    return 1;
}

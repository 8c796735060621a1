// Read-only topological queries: boundary and manifold tests, face node
// lists, opposite faces, rings around edges, loops of face sets and the small
// lookups between items. They keep their scratch lists on the caller's stack
// (the threaded callers run them at once), apart from
// GetBoundaryOfElem2dGroup, which writes the edges' scratch integers.

#include <algorithm>
#include <cstdint>

#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/mesh_corners.h"
#include "hexmesh/mesh_internal.h"

namespace {

template <typename List, typename H>
bool Contains(const List& list, H h) {
    for (const auto& x : list)
        if (x == h) return true;
    return false;
}

int IndexOf(const KvMeshNodeHandle* node, int n, KvMeshNodeHandle h) {
    for (int i = 0; i < n; ++i)
        if (node[i] == h) return i;
    return -1;
}

// The live elem2ds holding the three nodes, counted up to `limit`
// (triangles only when asked). Such a face has two of the three node pairs
// as sides (a quadrilateral at most one of them as its diagonal), a
// triangle all three, so the faces on the edges a-b and b-c are all of
// them: two short edge lists rather than a node's whole fan of faces.
//
// Asked for the corner triples of one quadrilateral, which share their
// node pairs: each pair is looked up once (or taken from the
// quadrilateral's sides), and the quadrilateral itself, met on each of its
// sides, holds every corner without a read.
class QuadCornerFaces {
public:
    QuadCornerFaces(const KvHexDominantMesh& m, KvMeshElem2dHandle quad, const KvMeshNodeHandle c[4])
        : m_(m), quad_(quad), c_(c) {}

    // t: three corner slots of the quadrilateral.
    int Count(const int t[3], bool trianglesOnly, int limit) {
        Tally tally;
        for (int k = 0; k < (trianglesOnly ? 1 : 2); ++k) {
            KvMeshEdgeHandle e;
            if (Edge(t[k], t[k + 1], e) && tally.Add(*this, e, c_[t[k == 0 ? 2 : 0]], trianglesOnly, limit)) break;
        }
        return tally.n;
    }

    // Side k of the quadrilateral (edge slot k, corners k and k+1) read
    // once for every corner triple that has it: the faces on it that hold
    // corner k+2 ("next") and those that hold corner k+3 ("prev"), two of
    // each kept, which is all a count up to two needs. Every face on three
    // corners has two of their three pairs as sides, so the two sides of
    // the quadrilateral among them find all the faces a lookup of node
    // pairs finds, without a look through a node's edges (a diagonal,
    // mostly absent, is a look through all of them).
    struct Side {
        bool read = false;
        bool triangleNext = false;  // a triangle holds corner k+2
        int nNext = 0, nPrev = 0;
        KvMeshElem2dHandle next[2], prev[2];
    };

    const Side& ReadSide(int k, KvMeshEdgeHandle e) {
        Side& s = side_[k];
        if (s.read) return s;
        s.read = true;
        const KvMeshNodeHandle next = c_[(k + 2) & 3], prev = c_[(k + 3) & 3];
        for (KvMeshElem2dHandle g : m_.edgeStore.Slot(e)->elem2dList) {
            const KvMeshElem2d* f = m_.elem2dStore.Slot(g);
            bool holdsNext, holdsPrev;
            if (f->GetType() == KVMESH_TRI) {
                // The triangle's other sides end at its third corner.
                const KvMeshEdge* other = m_.edgeStore.Slot(f->edge[0] != e ? f->edge[0] : f->edge[1]);
                holdsNext = other->node[0] == next || other->node[1] == next;
                holdsPrev = other->node[0] == prev || other->node[1] == prev;
                s.triangleNext = s.triangleNext || holdsNext;
            } else if (g == quad_) {
                holdsNext = holdsPrev = true;
            } else if (const KvMeshEdge* far = kvdetail::QuadSideFacing(&m_, *f, e)) {
                // The quad's other corners are the ends of its side facing e.
                holdsNext = far->node[0] == next || far->node[1] == next;
                holdsPrev = far->node[0] == prev || far->node[1] == prev;
            } else {
                KvMeshNodeHandle corner[4];
                const int n = Corners(*f, corner);
                holdsNext = IndexOf(corner, n, next) >= 0;
                holdsPrev = IndexOf(corner, n, prev) >= 0;
            }
            if (holdsNext && s.nNext < 2 && std::find(s.next, s.next + s.nNext, g) == s.next + s.nNext)
                s.next[s.nNext++] = g;
            if (holdsPrev && s.nPrev < 2 && std::find(s.prev, s.prev + s.nPrev, g) == s.prev + s.nPrev)
                s.prev[s.nPrev++] = g;
        }
        return s;
    }

    // Corners j, j+1 and j+2 of the quadrilateral whose edge slots are
    // `side`: whether a triangle holds them, and the distinct faces that
    // do, counted up to two.
    bool TriangleOnTriple(const KvMeshEdgeHandle side[4], int j) { return ReadSide(j, side[j]).triangleNext; }
    int FacesOnTriple(const KvMeshEdgeHandle side[4], int j) {
        const Side& a = ReadSide(j, side[j]);
        const Side& b = ReadSide((j + 1) & 3, side[(j + 1) & 3]);
        int n = a.nNext;
        for (int i = 0; i < b.nPrev && n < 2; ++i)
            if (std::find(a.next, a.next + a.nNext, b.prev[i]) == a.next + a.nNext) ++n;
        return std::min(n, 2);
    }

private:
    // The distinct faces on one edge after another that hold both its ends
    // and `third`, up to a limit.
    struct Tally {
        KvMeshElem2dHandle seen[2];
        int n = 0;

        // True once the limit is reached.
        bool Add(const QuadCornerFaces& q, KvMeshEdgeHandle e, KvMeshNodeHandle third, bool trianglesOnly,
                 int limit) {
            for (KvMeshElem2dHandle g : q.m_.edgeStore.Slot(e)->elem2dList) {
                const KvMeshElem2d* f = q.m_.elem2dStore.Slot(g);
                if (trianglesOnly && f->GetType() != KVMESH_TRI) continue;
                if (std::find(seen, seen + n, g) != seen + n) continue;
                bool holds = false;
                if (f->GetType() == KVMESH_TRI) {
                    // The triangle's other sides end at its third corner.
                    const KvMeshEdge* side = q.m_.edgeStore.Slot(f->edge[0] != e ? f->edge[0] : f->edge[1]);
                    holds = side->node[0] == third || side->node[1] == third;
                } else {
                    holds = g == q.quad_ || q.HasCorner(*f, third);
                }
                if (!holds) continue;
                seen[n++] = g;
                if (n >= limit) return true;
            }
            return false;
        }
    };

    // The edge of corners i and j, found as FindEdgeByNodes(c[i], c[j]) finds
    // it the first time the pair is asked.
    bool Edge(int i, int j, KvMeshEdgeHandle& e) {
        const int pair = i < j ? i * 4 + j : j * 4 + i;
        if (!(asked_ & (1u << pair))) {
            asked_ |= 1u << pair;
            KvMeshEdgeHandle h;
            if (m_.FindEdgeByNodes(h, c_[i], c_[j]) && !h.IsNull()) {
                found_ |= 1u << pair;
                edge_[pair] = h;
            }
        }
        e = edge_[pair];
        return (found_ >> pair) & 1u;
    }

    // The face's corners as GetNodeList gives them.
    int Corners(const KvMeshElem2d& f, KvMeshNodeHandle c[4]) const {
        if (f.GetType() == KVMESH_QUAD && kvdetail::CornersFromEdges<KVMESH_QUAD>(&m_, f.edge, c)) return 4;
        return f.GetNodeList(c);
    }

    // Whether the node is among the face's corners as GetNodeList gives
    // them, worked out from the edges in place where all four can be read.
    bool HasCorner(const KvMeshElem2d& f, KvMeshNodeHandle node) const {
        KvMeshNodeHandle c[4];
        if (f.GetType() != KVMESH_QUAD) return IndexOf(c, f.GetNodeList(c), node) >= 0;
        const KvMeshEdgeHandle* slot = f.edge;
        const KvMeshEdge* edge[4];
        for (int k = 0; k < 4; ++k) {
            const KvMeshEdgeHandle h = slot[k];
            if (h.IsNull() || !m_.edgeStore.InRange(h) ||
                (edge[k] = m_.edgeStore.Slot(h))->state & KVMESH_STATE_DELETED)
                return IndexOf(c, f.GetNodeList(c), node) >= 0;
        }
        for (int i = 0; i < 4; ++i) {
            const KvMeshEdge* ea = edge[KvMeshCornerEdgeTable[KVMESH_QUAD][i][0]];
            const KvMeshEdge* eb = edge[KvMeshCornerEdgeTable[KVMESH_QUAD][i][1]];
            const KvMeshNodeHandle a = ea->node[0];
            if (((a == eb->node[0] || a == eb->node[1]) ? a : ea->node[1]) == node) return true;
        }
        return false;
    }

    const KvHexDominantMesh& m_;
    KvMeshElem2dHandle quad_;
    const KvMeshNodeHandle* c_;
    uint32_t asked_ = 0, found_ = 0;
    KvMeshEdgeHandle edge_[16];
    Side side_[4];
};

}  // namespace

KVRESULT KvMeshElem3d::GetFaceNodeList(int& n, KvMeshNodeHandle node[], int fcId) const {
    const int type = GetType();
    if (!KvMeshIsElem3dType(type) || fcId < 0 || fcId >= KvMeshNumFaceTable[type]) return KVERR;
    KvMeshNodeHandle corner[KVMESH_MAX_NODE];
    GetNodeList(corner);
    n = KvMeshFaceSizeTable[type][fcId];
    for (int k = 0; k < n; ++k) node[k] = corner[KvMeshFaceTable[type][fcId][k]];
    return KVOK;
}

// ---- Boundary ----------------------------------------------------------------------

KVBOOL KvHexDominantMesh::IsBoundaryElem2d(KvMeshElem2dHandle elem) const {
    const KvMeshElem2d* f = GetElem2d(elem);
    if (!f || f->elem3dList.GetN() != 1) return 0;
    if (conformityFlag == 1) return 1;
    KvMeshNodeHandle c[4];
    // Whether two elements or more hold the three nodes. Asked for every
    // face of every tetrahedron that the forcing passes walk: an element
    // holds a node exactly when the node lists it, so the shortest of the
    // three lists is checked against the other two, with no element's
    // corners read, and the walk stops at the second element.
    auto covered = [&](KvMeshNodeHandle a, KvMeshNodeHandle b, KvMeshNodeHandle d) {
        const KvMeshNodeHandle tri[3] = {a, b, d};
        const auto peek = [&](KvMeshNodeHandle h) { return nodeStore.IsLive(h) ? nodeStore.Slot(h) : nullptr; };
        const KvMeshNode* r[3] = {peek(a), peek(b), peek(d)};
        // Dead or repeated nodes take the general search and its messages.
        if (!r[0] || !r[1] || !r[2] || a == b || b == d || a == d) {
            // Only here: its inline slots are set up at every construction.
            KvArray<KvMeshElem3dHandle, 128> found;
            FindElem3dIncludingNodes(found, 3, tri);
            return found.GetN() > 1;
        }
        int s = 0;
        for (int k = 1; k < 3; ++k)
            if (r[k]->elem3dList.GetN() < r[s]->elem3dList.GetN()) s = k;
        const auto& x = r[(s + 1) % 3]->elem3dList;
        const auto& y = r[(s + 2) % 3]->elem3dList;
        // One bit per handle value modulo 64 rules most elements out of the
        // other two lists without a scan.
        auto bit = [](KvMeshElem3dHandle h) { return uint64_t{1} << (h.Get() & 63u); };
        uint64_t inX = 0, inY = 0;
        for (KvMeshElem3dHandle h : x) inX |= bit(h);
        for (KvMeshElem3dHandle h : y) inY |= bit(h);
        int n = 0;
        for (KvMeshElem3dHandle h : r[s]->elem3dList)
            if ((inX & inY & bit(h)) != 0 && Contains(x, h) && Contains(y, h) && ++n > 1) return true;
        return false;
    };
    switch (f->GetType()) {
    case KVMESH_TRI:
        f->GetNodeList(c);
        return covered(c[0], c[1], c[2]) ? 0 : 1;
    case KVMESH_QUAD:
        f->GetNodeList(c);
        if (covered(c[0], c[1], c[2]) || covered(c[0], c[2], c[3]) || covered(c[1], c[2], c[3]) ||
            covered(c[3], c[0], c[1]))
            return 0;
        return 1;
    default:
        return 1;
    }
}

KVBOOL KvHexDominantMesh::IsBoundaryEdge(KvMeshEdgeHandle edge) const {
    const KvMeshEdge* e = GetEdge(edge);
    if (!e) return 0;
    // Most faces along an edge hold two elements: those are ruled out in
    // place, without the call; the flips ask for every edge of their targets.
    for (KvMeshElem2dHandle f : e->elem2dList) {
        if (elem2dStore.IsLive(f) && elem2dStore.Slot(f)->elem3dList.GetN() != 1) continue;
        if (IsBoundaryElem2d(f)) return 1;
    }
    return 0;
}

KVBOOL KvHexDominantMesh::IsBoundaryElem2d(KvMeshElem2dHandle elem, KvMeshBoundaryFaceMemo* memo) const {
    const bool live = elem2dStore.IsLive(elem);
    // Faces between two elements, most of them, are answered in place.
    if (live && elem2dStore.Slot(elem)->elem3dList.GetN() != 1) return 0;
    if (!memo) return IsBoundaryElem2d(elem);
    return memo->Get(live, elem, [&] { return IsBoundaryElem2d(elem); });
}

KVBOOL KvHexDominantMesh::IsBoundaryNode(KvMeshNodeHandle node) const {
    const KvMeshNode* n = GetNode(node);
    if (!n) return 0;
    for (KvMeshElem2dHandle f : n->elem2dList)
        if (IsBoundaryElem2d(f)) return 1;
    return 0;
}

KVRESULT KvHexDominantMesh::GetBoundaryElem2dOfNode(KvMeshElem2dList& list, KvMeshNodeHandle node,
                                                    KvMeshBoundaryFaceMemo* memo) const {
    list.Set(0, nullptr);
    const KvMeshNode* n = GetNode(node);
    if (!n) return KVERR;
    for (KvMeshElem2dHandle f : n->elem2dList)
        if (IsBoundaryElem2d(f, memo)) list.Append(f);
    return KVOK;
}

// ---- Manifold tests ----------------------------------------------------------------

KVBOOL KvHexDominantMesh::IsManifoldEdge(KvMeshEdgeHandle edge, KvMeshBoundaryFaceMemo* memo) const {
    const KvMeshEdge* e = GetEdge(edge);
    if (!e) return 0;
    int nBoundary = 0;
    for (KvMeshElem2dHandle f : e->elem2dList) nBoundary += IsBoundaryElem2d(f, memo);
    return nBoundary == 0 || nBoundary == 2 ? 1 : 0;
}

KVBOOL KvHexDominantMesh::IsManifoldEdgeBetweenNodes(KvMeshNodeHandle a, KvMeshNodeHandle b) const {
    KvMeshEdgeHandle e;
    if (!FindEdgeByNodes(e, a, b)) return 0;
    return IsManifoldEdge(e);
}

KVBOOL KvHexDominantMesh::IsManifoldNode(KvMeshNodeHandle node, KvMeshBoundaryFaceMemo* memo) const {
    KvMeshElem2dList fan;
    if (!GetBoundaryElem2dOfNode(fan, node, memo)) return 0;
    if (fan.GetN() == 0) return 1;
    const KvMeshElem2dHandle first = fan[0];
    KvMeshElem2dHandle previous, current = first;
    // A walk that has not come back after visiting every face of the fan is
    // caught in another fan.
    for (int64_t steps = 1; steps <= fan.GetN(); ++steps) {
        const KvMeshElem2d* f = GetElem2d(current);
        KvMeshElem2dHandle next;
        for (int k = 0; k < f->GetNumEdge() && next.IsNull(); ++k) {
            const KvMeshEdge* e = GetEdge(f->edge[k]);
            if (!e || (e->node[0] != node && e->node[1] != node)) continue;
            KvMeshElem2dHandle candidate;
            for (KvMeshElem2dHandle u : e->elem2dList) {
                if (u == previous) break;
                if (u == current || !IsBoundaryElem2d(u, memo)) continue;
                if (!candidate.IsNull()) return 0;
                candidate = u;
            }
            next = candidate;
        }
        if (next.IsNull()) return 0;
        if (next == first) return steps == fan.GetN() ? 1 : 0;
        previous = current;
        current = next;
    }
    return 0;
}

// ---- Face node lists ----------------------------------------------------------------

KVRESULT KvHexDominantMesh::GetOrientedNodeListOfElem3dFace(int& n, KvMeshNodeHandle node[], KvMeshElem3dHandle elem,
                                                            int fcId) const {
    const KvMeshElem3d* r = GetElem3d(elem);
    if (!r) return KVERR;
    if (fcId >= r->GetNumFace()) {
        KvErrorPrintf("KvHexDominantMesh::GetOrientedNodeListOfElem3dFace()\n");
        KvErrorPrintf("  Wrong fcId.\n");
        return KVERR;
    }
    return r->GetFaceNodeList(n, node, fcId);
}

KVRESULT KvHexDominantMesh::GetFaceNodeListOfBoundaryElem2d(int& n, KvMeshNodeHandle node[],
                                                            KvMeshElem2dHandle elem) const {
    const KvMeshElem2d* f = GetElem2d(elem);
    if (!f || f->elem3dList.GetN() != 1) return KVERR;
    const KvMeshElem3d* r = GetElem3d(f->elem3dList[0]);
    if (!r) return KVERR;
    const int slot = r->FindFaceSlot(elem);
    if (slot < 0) return KVERR;
    return r->GetFaceNodeList(n, node, slot);
}

KVRESULT KvHexDominantMesh::GetOrientedNodeListOfBoundaryElem2d(int& n, KvMeshNodeHandle node[],
                                                                KvMeshElem2dHandle elem) const {
    const KvMeshElem2d* f = GetElem2d(elem);
    if (!f) return KVERR;
    if (f->elem3dList.GetN() == 1) {
        const KvMeshElem3dHandle user = f->elem3dList[0];
        const KvMeshElem3d* r = GetElem3d(user);
        const int slot = r ? r->FindFaceSlot(elem) : -1;
        if (slot >= 0 && GetOrientedNodeListOfElem3dFace(n, node, user, slot)) return KVOK;
    }
    n = f->GetNodeList(node);
    return KVERR;
}

// ---- Opposite faces ------------------------------------------------------------------

KvMeshElem2dHandle KvHexDominantMesh::GetOpposingFaceOfHex(KvMeshElem3dHandle elem, KvMeshElem2dHandle face) const {
    const char* heading = "KvHexDominantMesh::GetOpposingFaceOfHex()\n";
    const KvMeshElem3d* r = GetElem3d(elem);
    if (!r) return KvMeshElem2dHandle();
    if (r->GetType() != KVMESH_HEX) {
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  This works for only HEXes.\n");
        return KvMeshElem2dHandle();
    }
    static constexpr int kOpposite[6] = {1, 0, 4, 5, 2, 3};
    const int slot = r->FindFaceSlot(face);
    if (slot < 0) {
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  Given el2dHd doesn't belong to the HEX.\n");
        return KvMeshElem2dHandle();
    }
    return r->face[kOpposite[slot]];
}

KvMeshElem2dHandle KvHexDominantMesh::GetOpposingFace(KvMeshElem3dHandle elem, KvMeshElem2dHandle face) const {
    const KvMeshElem3d* r = GetElem3d(elem);
    if (!r) return KvMeshElem2dHandle();
    const int slot = r->FindFaceSlot(face);
    switch (r->GetType()) {
    case KVMESH_HEX:
        return GetOpposingFaceOfHex(elem, face);
    case KVMESH_PRISM:
        if (slot == 0 || slot == 1) return r->face[1 - slot];
        return KvMeshElem2dHandle();
    case KVMESH_HEX7: {
        static constexpr int kOpposite[6] = {4, 5, 3, 2, 0, 1};
        return slot >= 0 ? r->face[kOpposite[slot]] : KvMeshElem2dHandle();
    }
    default:
        return KvMeshElem2dHandle();
    }
}

// ---- Ring around an edge ------------------------------------------------------------

KVRESULT KvHexDominantMesh::GetOrderedNodeListAroundEdge(KvMeshNodeList& ringNode, KvMeshEdgeList& ringEdge,
                                                         KvMeshEdgeHandle edge) const {
    ringNode.Set(0, nullptr);
    ringEdge.Set(0, nullptr);
    const KvMeshEdge* e = GetEdge(edge);
    if (!e || e->elem3dList.GetN() == 0) return KVERR;
    const KvMeshNodeHandle a = e->node[0], b = e->node[1];
    KvMeshElem3dHandle current = e->elem3dList[0];
    KvMeshNodeHandle expected;
    // Each step takes one element of the edge; more steps than elements
    // would mean a walk that never closes.
    for (int64_t step = 0; step <= e->elem3dList.GetN(); ++step) {
        if (!expected.IsNull() && Contains(ringNode, expected)) return KVOK;
        const KvMeshElem3d* r = GetElem3d(current);
        if (!r || r->GetType() != KVMESH_TET) return KVERR;
        KvMeshNodeHandle c[4];
        r->GetNodeList(c);
        // Face k of a tetrahedron lies opposite corner k.
        const int ib = IndexOf(c, 4, b);
        if (ib < 0 || IndexOf(c, 4, a) < 0) return KVERR;
        KvMeshNodeHandle face[4];
        int nFace = 0;
        r->GetFaceNodeList(nFace, face, ib);
        const int ia = IndexOf(face, 3, a);
        const KvMeshNodeHandle f = face[(ia + 1) % 3], g = face[(ia + 2) % 3];
        if (!expected.IsNull() && expected != f) {
            KvErrorPrintf("KvHexDominantMesh::GetOrderedNodeListAroundEdge()\n");
            KvErrorPrintf("  Entry node and next node mismatch.\n");
            return KVERR;
        }
        ringNode.Append(f);
        for (int k = 0; k < r->GetNumEdge(); ++k) {
            const KvMeshEdge* o = GetEdgeMaybeFrozen(r->edge[k]);
            if (o && o->node[0] != a && o->node[0] != b && o->node[1] != a && o->node[1] != b) {
                ringEdge.Append(r->edge[k]);
                break;
            }
        }
        expected = g;
        const KvMeshElem2d* across = GetElem2d(r->face[IndexOf(c, 4, f)]);
        if (!across || across->elem3dList.GetN() != 2) return KVERR;
        current = across->elem3dList[0] == current ? across->elem3dList[1] : across->elem3dList[0];
    }
    return KVERR;
}

// ---- Loops of a face set ------------------------------------------------------------

KVRESULT KvHexDominantMesh::GetBoundaryOfElem2dGroup(KvArray<KvMeshEdgeList>& edgeLoop,
                                                     KvArray<KvMeshNodeList>& nodeLoop, int n,
                                                     const KvMeshElem2dHandle elem[]) {
    for (int i = 0; i < n; ++i) {
        const KvMeshElem2d* f = GetElem2d(elem[i]);
        if (!f) continue;
        KvMeshNodeHandle c[4];
        const int nc = f->GetNodeList(c);
        for (int k = 0; k < nc; ++k)
            if (const KvMeshNode* node = GetNode(c[k]))
                for (KvMeshEdgeHandle e : node->edgeList) edgeStore.Slot(e)->scratch = 0;
    }
    for (int i = 0; i < n; ++i) {
        const KvMeshElem2d* f = GetElem2d(elem[i]);
        if (!f) continue;
        for (int k = 0; k < f->GetNumEdge(); ++k)
            if (KvMeshEdge* e = GetEdge(f->edge[k])) ++e->scratch;
    }
    edgeLoop.Set(0, nullptr);
    nodeLoop.Set(0, nullptr);
    for (int i = 0; i < n; ++i) {
        const KvMeshElem2d* f = GetElem2d(elem[i]);
        if (!f) continue;
        for (int k = 0; k < f->GetNumEdge(); ++k) {
            KvMeshEdge* start = GetEdge(f->edge[k]);
            if (!start || start->scratch != 1) continue;
            start->scratch = 0;
            KvMeshEdgeList edges;
            KvMeshNodeList nodes;
            const KvMeshNodeHandle s = start->node[0];
            KvMeshNodeHandle node = s;
            KvMeshEdgeHandle edge = f->edge[k];
            for (;;) {
                edges.Append(edge);
                nodes.Append(node);
                const KvMeshEdge* e = edgeStore.Slot(edge);
                node = e->node[0] == node ? e->node[1] : e->node[0];
                if (node == s) break;
                KvMeshEdgeHandle next;
                int found = 0;
                for (KvMeshEdgeHandle g : GetNode(node)->edgeList) {
                    if (edgeStore.Slot(g)->scratch == 1) {
                        next = g;
                        ++found;
                    }
                }
                if (found != 1) return KVERR;  // an open chain, or two loops touch here
                edge = next;
                edgeStore.Slot(edge)->scratch = 0;
            }
            edgeLoop.Append(edges);
            nodeLoop.Append(nodes);
        }
    }
    return KVOK;
}

// ---- Triangles on a quadrilateral ----------------------------------------------------

KVRESULT KvHexDominantMesh::GetTriangulationOfQuad(KvMeshNodeHandle tri[6], KvMeshElem2dHandle quad) const {
    const KvMeshElem2d* q = GetElem2d(quad);
    if (!q || q->GetType() != KVMESH_QUAD) return KVERR;
    KvMeshNodeHandle c[4];
    q->GetNodeList(c);
    static constexpr int kSplit[2][6] = {{0, 1, 2, 0, 2, 3}, {1, 2, 3, 1, 3, 0}};
    auto take = [&](int s) {
        for (int k = 0; k < 6; ++k) tri[k] = c[kSplit[s][k]];
        return KVOK;
    };
    QuadCornerFaces faces(*this, quad, c);
    // Split s cuts the triples of corners from s and from s+2.
    KvMeshEdgeHandle side[4];
    bool readable = true;
    for (int k = 0; k < 4 && readable; ++k) readable = kvdetail::PeekEdge(this, side[k] = q->edge[k]) != nullptr;
    if (readable) {
        for (int s = 0; s < 2; ++s)
            for (int t = 0; t < 2; ++t)
                if (faces.TriangleOnTriple(side, s + 2 * t)) return take(s);
        for (int s = 0; s < 2; ++s)
            for (int t = 0; t < 2; ++t)
                if (faces.FacesOnTriple(side, s + 2 * t) > 1) return take(s);
        take(1);
        return KVERR;
    }
    for (int s = 0; s < 2; ++s)
        for (int t = 0; t < 2; ++t)
            if (faces.Count(&kSplit[s][3 * t], true, 1) > 0) return take(s);
    for (int s = 0; s < 2; ++s)
        for (int t = 0; t < 2; ++t)
            if (faces.Count(&kSplit[s][3 * t], false, 2) > 1) return take(s);
    take(1);
    return KVERR;
}

namespace {

// The first `bytes` of a record, which may straddle two cache lines.
template <typename T>
void PrefetchRecord(const T* r, size_t bytes = sizeof(T)) {
    __builtin_prefetch(r);
    __builtin_prefetch(reinterpret_cast<const char*>(r) + bytes - 1);
}

}  // namespace

// The reads of GetTriangulationOfQuad, level by level: a quad's edge
// handles sit in a block aside, a long face list in a block of its own.
void KvHexDominantMesh::PrefetchTriangulationOfQuad(KvMeshElem2dHandle quad, int stage) const {
    if (!elem2dStore.InRange(quad)) return;
    const KvMeshElem2d* q = elem2dStore.Slot(quad);
    if (!elem2dStore.IsListed(q) || q->GetType() != KVMESH_QUAD) return;
    const KvMeshEdgeHandle* side = q->edge;
    if (stage == 0) {
        __builtin_prefetch(side);
        return;
    }
    for (int k = 0; k < 4; ++k) {
        const KvMeshEdgeHandle h = side[k];
        if (h.IsNull() || !edgeStore.InRange(h)) continue;
        const KvMeshEdge* e = edgeStore.Slot(h);
        if (stage == 1) {
            PrefetchRecord(e);
            continue;
        }
        const auto& list = e->elem2dList;
        const int64_t n = list.GetN();
        if (stage == 2) {
            if (!list.IsInPlace() && n > 0) {
                __builtin_prefetch(list.GetArray());
                __builtin_prefetch(list.GetArray() + n - 1);
            }
            continue;
        }
        for (KvMeshElem2dHandle g : list) {
            if (g == quad || !elem2dStore.InRange(g)) continue;
            const KvMeshElem2d* f = elem2dStore.Slot(g);
            if (stage == 3) {
                // The state and the edges in place (or the block's address).
                PrefetchRecord(f, sizeof(uint64_t) + sizeof(f->edge));
                continue;
            }
            const KvMeshEdgeHandle* edge = f->edge;
            if (f->GetType() == KVMESH_TRI) {
                // Of its side other than h (its edges in its record) only
                // the ends are read.
                const KvMeshEdgeHandle far = edge[0] != h ? edge[0] : edge[1];
                if (stage == 4 && !far.IsNull() && edgeStore.InRange(far))
                    __builtin_prefetch(edgeStore.Slot(far)->node);
            } else if (f->GetType() == KVMESH_QUAD) {
                // Its edges' block, then its side facing h.
                if (stage == 4) {
                    __builtin_prefetch(edge);
                    continue;
                }
                for (int j = 0; j < 4; ++j) {
                    const KvMeshEdgeHandle far = edge[j ^ 2];
                    if (edge[j] == h && !far.IsNull() && edgeStore.InRange(far))
                        PrefetchRecord(edgeStore.Slot(far));
                }
            }
        }
    }
}

KVBOOL KvHexDominantMesh::FindElem2dUsingNodeSet(KvMeshElem2dHandle quad) const {
    const KvMeshElem2d* q = GetElem2d(quad);
    if (!q || q->GetType() != KVMESH_QUAD || q->elem3dList.GetN() == 0) return 0;
    KvMeshNodeHandle c[4];
    q->GetNodeList(c);
    KvArray<KvMeshElem2dHandle, 128> found;
    for (int omit = 0; omit < 4; ++omit) {
        const KvMeshNodeHandle tri[3] = {c[(omit + 1) % 4], c[(omit + 2) % 4], c[(omit + 3) % 4]};
        FindElem2dIncludingNodes(found, 3, tri);
        for (KvMeshElem2dHandle h : found) {
            const KvMeshElem2d* f = elem2dStore.Slot(h);
            if (f->GetType() == KVMESH_TRI && f->elem3dList.GetN() > 0) return 1;
        }
    }
    return 0;
}

KVBOOL KvHexDominantMesh::IsElem3dTouchingConstraint(KvMeshElem3dHandle elem) const {
    const KvMeshElem3d* r = GetElem3d(elem);
    if (!r) return 0;
    KvMeshNodeHandle c[KVMESH_MAX_NODE];
    const int n = r->GetNodeList(c);
    for (int i = 0; i < n; ++i) {
        const KvMeshNode* node = GetNode(c[i]);
        if (node && node->GetKind() != KVMESH_NODE_NONE && node->elem3dList.GetN() == 1) return 1;
    }
    for (int i = 0; i < r->GetNumEdge(); ++i) {
        const KvMeshEdge* e = GetEdge(r->edge[i]);
        if (e && e->constEdgeId >= 0 && e->elem3dList.GetN() == 1) return 1;
    }
    for (int i = 0; i < r->GetNumFace(); ++i) {
        const KvMeshElem2d* f = GetElem2d(r->face[i]);
        if (f && f->faceGroupId >= 0) return 1;
    }
    return 0;
}

// ---- Node and element sets ----------------------------------------------------------

KVRESULT KvHexDominantMesh::FindConnectedNode(KvMeshNodeList& list, int n, const KvMeshNodeHandle node[]) const {
    list.Set(0, nullptr);
    for (int i = 0; i < n; ++i) {
        const KvMeshNode* r = GetNode(node[i]);
        if (!r) continue;
        for (KvMeshEdgeHandle e : r->edgeList) {
            const KvMeshEdge* edge = edgeStore.Slot(e);
            list.Append(edge->node[0] == node[i] ? edge->node[1] : edge->node[0]);
        }
    }
    std::sort(list.begin(), list.end());
    list.Alloc(std::unique(list.begin(), list.end()) - list.begin(), 1);
    for (int64_t k = list.GetN() - 1; k >= 0; --k)
        if (IndexOf(node, n, list[k]) >= 0) list.DeleteBySwapping(k);
    // The order of the result follows search keys, never handle values.
    std::sort(list.begin(), list.end(), [this](KvMeshNodeHandle x, KvMeshNodeHandle y) {
        return nodeStore.Slot(x)->searchKey < nodeStore.Slot(y)->searchKey;
    });
    return KVOK;
}

KVRESULT KvHexDominantMesh::FindElem3dMadeOfNodes(KvMeshElem3dList& list, int n, const KvMeshNodeHandle node[],
                                                  uint32_t walk) const {
    list.Set(0, nullptr);
    // An element has four corners or more, so it is met at a node with three
    // more after it: the last three nodes' elements need no look.
    for (int i = 0; i + 4 <= n; ++i) {
        if (i < 32 && ((walk >> i) & 1u) == 0) continue;
        const KvMeshNode* r = GetNode(node[i]);
        if (!r) continue;
        // A bit per handle value modulo 64 rules most ends out before a scan.
        uint64_t mask = 0;
        for (int j = i; j < n; ++j) mask |= uint64_t{1} << (node[j].Get() & 63u);
        auto among = [&](KvMeshNodeHandle h) {
            return ((mask >> (h.Get() & 63u)) & 1u) != 0 && IndexOf(node + i, n - i, h) >= 0;
        };
        // The tests below wait on one record at a time: fetch a run of them
        // first, then the first edge of each, which rules most of them out.
        // The records' places are worked out once per run.
        constexpr int64_t kRun = 64;
        const KvMeshElem3dHandle* around = r->elem3dList.begin();
        const int64_t nAround = r->elem3dList.GetN();
        for (int64_t from = 0; from < nAround; from += kRun) {
            const int64_t nRun = std::min(kRun, nAround - from);
            const KvMeshElem3d* rec[kRun];
            for (int64_t k = 0; k < nRun; ++k) __builtin_prefetch(rec[k] = elem3dStore.Slot(around[from + k]));
            for (int64_t k = 0; k < nRun; ++k) __builtin_prefetch(edgeStore.Slot(rec[k]->edge[0]));
            for (int64_t k = 0; k < nRun; ++k) {
                // Every corner is an end of an edge and every end a corner, so
                // the ends are tested edge by edge: one record read per edge,
                // and most elements around the node are ruled out by their
                // first edges.
                const KvMeshElem3d* e3 = rec[k];
                const int ne = e3->GetNumEdge();
                bool all = true;
                for (int j = 0; j < ne && all; ++j) {
                    const KvMeshEdge* e = edgeStore.Slot(e3->edge[j]);
                    all = among(e->node[0]) && among(e->node[1]);
                }
                if (all) list.Append(around[from + k]);
            }
        }
    }
    return KVOK;
}

// ---- Small lookups --------------------------------------------------------------------

KvMeshNodeHandle KvHexDominantMesh::GetOtherNodeOfEdge(KvMeshEdgeHandle edge, KvMeshNodeHandle node) const {
    const KvMeshEdge* e = GetEdge(edge);
    if (!e) return KvMeshNodeHandle();
    if (e->node[0] == node) return e->node[1];
    if (e->node[1] == node) return e->node[0];
    return KvMeshNodeHandle();
}

KvMeshNodeHandle KvHexDominantMesh::GetSharedNodeOfEdges(KvMeshEdgeHandle a, KvMeshEdgeHandle b) const {
    const KvMeshEdge* ea = GetEdgeMaybeFrozen(a);
    const KvMeshEdge* eb = GetEdgeMaybeFrozen(b);
    if (!ea || !eb) return KvMeshNodeHandle();
    return ea->node[0] == eb->node[0] || ea->node[0] == eb->node[1] ? ea->node[0] : ea->node[1];
}

KVBOOL KvHexDominantMesh::IsElem3dUsingEdge(KvMeshElem3dHandle elem, KvMeshEdgeHandle edge) const {
    const KvMeshElem3d* r = GetElem3d(elem);
    if (!r) return 0;
    for (int i = 0; i < r->GetNumEdge(); ++i)
        if (r->edge[i] == edge) return 1;
    return 0;
}

KVBOOL KvHexDominantMesh::IsEdgeUsedOnlyByElem2d(KvMeshEdgeHandle edge) const {
    if (!edgeStore.IsLive(edge)) return 0;
    const KvMeshEdge* e = edgeStore.Slot(edge);
    return e->elem3dList.GetN() == 0 && e->elem2dList.GetN() > 0 ? 1 : 0;
}

KVBOOL KvHexDominantMesh::IsElem2dUnusedByElem3d(KvMeshElem2dHandle elem) const {
    if (!elem2dStore.IsLive(elem)) return 0;
    return elem2dStore.Slot(elem)->elem3dList.GetN() == 0 ? 1 : 0;
}

KVBOOL KvHexDominantMesh::IsNodeOnElem2dUnusedByElem3d(KvMeshNodeHandle node) const {
    if (node.IsNull()) return 0;
    const KvMeshNode* n = GetNode(node);
    if (!n) return 0;
    for (KvMeshElem2dHandle f : n->elem2dList)
        if (elem2dStore.Slot(f)->elem3dList.GetN() == 0) return 1;
    return 0;
}

KVBOOL KvHexDominantMesh::IsEdgeUsedOnlyByTet(KvMeshEdgeHandle edge) const {
    const KvMeshEdge* e = GetEdge(edge);
    if (!e) return 0;
    for (KvMeshElem3dHandle h : e->elem3dList)
        if (elem3dStore.Slot(h)->GetType() != KVMESH_TET) return 0;
    return 1;
}

KVBOOL KvHexDominantMesh::IsNodeUsedOnlyByTet(KvMeshNodeHandle node) const {
    const KvMeshNode* n = GetNode(node);
    if (!n) return 0;
    for (KvMeshElem3dHandle h : n->elem3dList)
        if (elem3dStore.Slot(h)->GetType() != KVMESH_TET) return 0;
    return 1;
}

KVRESULT KvHexDominantMesh::GetElem2dOfNode(KvMeshElem2dList& list, KvMeshNodeHandle node) const {
    list.Set(0, nullptr);
    const KvMeshNode* n = GetNode(node);
    if (!n) return KVERR;
    return list.Set(n->elem2dList.GetN(), n->elem2dList.GetArray());
}

KVRESULT KvHexDominantMesh::GetElem3dOfNode(KvMeshElem3dList& list, KvMeshNodeHandle node) const {
    list.Set(0, nullptr);
    const KvMeshNode* n = GetNode(node);
    if (!n) return KVERR;
    return list.Set(n->elem3dList.GetN(), n->elem3dList.GetArray());
}

KvMeshElem3dHandle KvHexDominantMesh::GetNeighborElem3dAcrossFace(KvMeshElem3dHandle elem,
                                                                  KvMeshElem2dHandle face) const {
    const KvMeshElem3d* r = GetElem3d(elem);
    if (!r || r->FindFaceSlot(face) < 0) return KvMeshElem3dHandle();
    const KvMeshElem2d* f = GetElem2d(face);
    if (!f || f->elem3dList.GetN() != 2) return KvMeshElem3dHandle();
    return f->elem3dList[0] == elem ? f->elem3dList[1] : f->elem3dList[0];
}

KvMeshElem2dHandle KvHexDominantMesh::GetSharedFaceOfElem3d(KvMeshElem3dHandle a, KvMeshElem3dHandle b) const {
    const KvMeshElem3d* ra = GetElem3d(a);
    const KvMeshElem3d* rb = GetElem3d(b);
    if (!ra || !rb) return KvMeshElem2dHandle();
    for (int i = 0; i < ra->GetNumFace(); ++i)
        if (rb->FindFaceSlot(ra->face[i]) >= 0) return ra->face[i];
    return KvMeshElem2dHandle();
}

KvMeshNodeHandle KvHexDominantMesh::GetTetNodeOppositeToFace(KvMeshElem3dHandle tet, KvMeshElem2dHandle face) const {
    const KvMeshElem3d* r = GetElem3d(tet);
    if (!r || r->GetType() != KVMESH_TET) return KvMeshNodeHandle();
    const int slot = r->FindFaceSlot(face);
    return slot >= 0 ? r->GetNode(slot) : KvMeshNodeHandle();
}

int KvHexDominantMesh::GetFaceOfElem3dNotUsingNode(int& n, KvMeshElem2dHandle face[KVMESH_MAX_FACE],
                                                   KvMeshElem3dHandle elem, KvMeshNodeHandle node) const {
    n = 0;
    const KvMeshElem3d* r = GetElem3d(elem);
    if (!r) return 0;
    for (int i = 0; i < r->GetNumFace(); ++i) {
        KvMeshNodeHandle c[4];
        int nc = 0;
        r->GetFaceNodeList(nc, c, i);
        if (IndexOf(c, nc, node) < 0) face[n++] = r->face[i];
    }
    return n;
}

KVRESULT KvHexDominantMesh::GetNodeAroundEdge(KvMeshNodeList& list, KvMeshEdgeHandle edge) const {
    list.Set(0, nullptr);
    const KvMeshEdge* e = GetEdge(edge);
    if (!e) return KVERR;
    for (KvMeshElem3dHandle h : e->elem3dList) {
        KvMeshNodeHandle c[KVMESH_MAX_NODE];
        const int nc = elem3dStore.Slot(h)->GetNodeList(c);
        for (int k = 0; k < nc; ++k)
            if (c[k] != e->node[0] && c[k] != e->node[1] && !Contains(list, c[k])) list.Append(c[k]);
    }
    return KVOK;
}

KVRESULT KvHexDominantMesh::GetNodeAroundElem2d(KvMeshNodeList& list, KvMeshElem2dHandle elem) const {
    list.Set(0, nullptr);
    const KvMeshElem2d* f = GetElem2d(elem);
    if (!f) return KVERR;
    KvMeshNodeHandle own[4];
    const int no = f->GetNodeList(own);
    for (KvMeshElem3dHandle h : f->elem3dList) {
        KvMeshNodeHandle c[KVMESH_MAX_NODE];
        const int nc = elem3dStore.Slot(h)->GetNodeList(c);
        for (int k = 0; k < nc; ++k)
            if (IndexOf(own, no, c[k]) < 0) list.Append(c[k]);
    }
    return KVOK;
}

const KvArray<KvMeshNodeHandle, 2>* KvHexDominantMesh::GetEdgeMidNodeListFromKey(uint32_t edgeKey) const {
    const KvMeshEdgeMidNodeItem* item = edgeMidNodeTable.FindElement(edgeKey);
    return item ? &item->payload.node : nullptr;
}

int KvHexDominantMesh::GetNumEdgeMidNodeFromKey(uint32_t edgeKey) const {
    const KvMeshEdgeMidNodeItem* item = edgeMidNodeTable.FindElement(edgeKey);
    return item ? static_cast<int>(item->payload.node.GetN()) : 0;
}

// Removing one bad tet by reconnecting the tets around it: single flips of
// its faces and edges, boundary-edge swaps, and multi-step swapping that
// peels tets off the ring of one of its edges by chains of flips.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "foundation/intersection.h"
#include "foundation/printf.h"
#include "foundation/sort.h"
#include "hexmesh/node_stamps.h"
#include "meshopt/local_transformation.h"
#include "meshopt/mesh_quality.h"
#include "meshopt/save_list.h"

namespace {

// Opposite edge of each tet edge slot, and the two faces that hold it.
constexpr int kOppositeEdge[6] = {5, 3, 4, 1, 2, 0};
constexpr int kFacePair[6][2] = {{0, 1}, {1, 2}, {0, 2}, {0, 3}, {1, 3}, {2, 3}};
// The edge slots of each face slot: the edges off the face's opposite corner.
constexpr std::array<std::array<int, 3>, 4> MakeFaceEdges() {
    std::array<std::array<int, 3>, 4> out{};
    for (int f = 0; f < 4; ++f) {
        int n = 0;
        for (int k = 0; k < 6; ++k)
            if (KvMeshEdgeTable[KVMESH_TET][k][0] != f && KvMeshEdgeTable[KVMESH_TET][k][1] != f) out[f][n++] = k;
    }
    return out;
}
constexpr auto kFaceEdges = MakeFaceEdges();

void SetLists(KvMeshElem3dList& newList, KvMeshElem3dList& oldList, int nNew, const KvMeshElem3dHandle* fn, int nOld,
              const KvMeshElem3dHandle* fo) {
    newList.Set(nNew, fn);
    oldList.Set(nOld, fo);
}

void AppendLists(KvMeshElem3dList& newList, KvMeshElem3dList& oldList, int nNew, const KvMeshElem3dHandle* fn, int nOld,
                 const KvMeshElem3dHandle* fo) {
    for (int i = 0; i < nNew; ++i) newList.Append(fn[i]);
    for (int i = 0; i < nOld; ++i) oldList.Append(fo[i]);
}

int IndexAmong(const KvMeshNodeHandle* list, int n, KvMeshNodeHandle x) {
    for (int i = 0; i < n; ++i)
        if (list[i] == x) return i;
    return -1;
}

// The target's edge pairs, from the improvement's arguments when they hold
// them for this target.
int SliverPairs(const KvMeshLocalTransformation& ltfm, const KvMeshImproveArgs& a, KvMeshEdgeHandle pair[3][2],
                KvMeshElem3dHandle target) {
    if (target.IsNull() || a.sliverTarget != target) return ltfm.GetSortedSliverEdgeCandidate(a.mesh, pair, target);
    for (int p = 0; p < 3; ++p)
        for (int k = 0; k < 2; ++k) pair[p][k] = a.sliverPair[p][k];
    return 1;
}

// The target's corners as GetNodeList gives them, read from its edges: the
// searches ask for them at every start.
void TargetCorners(const KvHexDominantMesh* mesh, const KvMeshElem3d* t, KvMeshNodeHandle node[4]) {
    if (t->GetType() == KVMESH_TET)
        KvMeshTetCorners(mesh, t, node);
    else
        t->GetNodeList(node);
}

// The target's corners, from the improvement's arguments when they hold
// them for this target.
void CornersOfTarget(const KvMeshImproveArgs& a, const KvMeshElem3d* t, KvMeshElem3dHandle target,
                     KvMeshNodeHandle node[4]) {
    if (target.IsNull() || a.cornerTarget != target) {
        TargetCorners(a.mesh, t, node);
        return;
    }
    for (int i = 0; i < 4; ++i) node[i] = a.corner[i];
#ifdef KVMESH_CHECK_RING_CACHE
    KvMeshNodeHandle read[4];
    TargetCorners(a.mesh, t, read);
    if (!std::equal(read, read + 4, node)) {
        std::fprintf(stderr, "kept corners of tet %u differ from its record\n", target.Get());
        std::abort();
    }
#endif
}

// GetElem3dFaceNormalFromElem2d of the target's face, from the tet's
// corners c as KvMeshTetCorners gives them: the gates of the multi-step
// search ask for two face normals for every edge of every tet tried, and the
// general accessor reads the corners through the element's own checks each
// time.
// In line: its two calls share the record and corners the caller holds.
[[gnu::always_inline]] inline void TargetFaceNormal(const KvHexDominantMesh* mesh, KvVec3& normal,
                                                    KvMeshElem3dHandle target, const KvMeshElem3d* t,
                                                    KvMeshElem2dHandle face, const KvMeshNodeHandle c[4]) {
    if (t->GetType() != KVMESH_TET) {
        mesh->GetElem3dFaceNormalFromElem2d(normal, target, face);
        return;
    }
    normal = KvVec3();
    const int slot = t->FindFaceSlot(face);
    if (slot < 0) return;
    const auto& f = KvMeshFaceTable[KVMESH_TET][slot];
    const KvVec3& p0 = mesh->GetNodePosition(c[f[0]]);
    const KvVec3& p1 = mesh->GetNodePosition(c[f[1]]);
    const KvVec3& p2 = mesh->GetNodePosition(c[f[2]]);
    normal = (p1 - p0).Cross(p2 - p0);
    normal.Normalize();
}

// The corners of a triangle on the edge with ends x and y, as a set: x, y
// and the far corner, read from one other side of the triangle rather than
// from all three. A record whose sides do not fit gives its node list.
int TriangleCornersOnEdge(const KvHexDominantMesh* mesh, const KvMeshElem2d* r, KvMeshEdgeHandle edge,
                          KvMeshNodeHandle x, KvMeshNodeHandle y, KvMeshNodeHandle c[4]) {
    const KvMeshEdgeHandle other = r->edge[0] != edge ? r->edge[0] : r->edge[1];
    const auto& edges = mesh->edgeStore;
    if (other != edge && edges.IsLive(other)) {
        const KvMeshEdge* s = edges.Slot(other);
        const KvMeshNodeHandle p = s->node[0], q = s->node[1];
        const bool pEnd = p == x || p == y, qEnd = q == x || q == y;
        if (pEnd != qEnd) {
            c[0] = x;
            c[1] = y;
            c[2] = pEnd ? q : p;
            return 3;
        }
    }
    return r->GetNodeList(c);
}

// Where the walk around edge a-b goes on from a tet whose corners c hold b
// at index ib and a at index ia: the ring node f it adds and the node g it
// expects next are corners[ib][ia] = {index of f, index of g}. Face k of a
// tetrahedron lies opposite corner k; f and g follow a around that face.
struct RingStep {
    int8_t f = -1, g = -1;
};
constexpr std::array<std::array<RingStep, 4>, 4> MakeRingSteps() {
    std::array<std::array<RingStep, 4>, 4> step{};
    for (int ib = 0; ib < 4; ++ib)
        for (int j = 0; j < 3; ++j) {
            const auto& face = KvMeshFaceTable[KVMESH_TET][ib];
            step[ib][face[j]] = {face[(j + 1) % 3], face[(j + 2) % 3]};
        }
    return step;
}
constexpr auto kRingStep = MakeRingSteps();

// A tet the walk enters through its face slot p (the face opposite the
// corner h it adds next): for each side q of that face, the side's edge
// slot, its two corners i and j, the face's third corner g and the edge
// slot from i to h. The side that holds the walk's edge tells the corners
// of a, b and g without reading them; one edge record, i to h, tells which
// of i and j is a and which node h is.
struct RingEntry {
    int8_t edge, i, j, g, toH;
};
constexpr int TetEdgeSlot(int x, int y) {
    for (int k = 0; k < 6; ++k) {
        const auto& c = KvMeshEdgeTable[KVMESH_TET][k];
        if ((c[0] == x && c[1] == y) || (c[0] == y && c[1] == x)) return k;
    }
    return -1;
}
constexpr std::array<std::array<RingEntry, 3>, 4> MakeRingEntries() {
    std::array<std::array<RingEntry, 3>, 4> entry{};
    for (int p = 0; p < 4; ++p)
        for (int q = 0; q < 3; ++q) {
            const auto& face = KvMeshFaceTable[KVMESH_TET][p];
            const int i = face[q], j = face[(q + 1) % 3], g = face[(q + 2) % 3];
            entry[p][q] = {static_cast<int8_t>(TetEdgeSlot(i, j)), static_cast<int8_t>(i), static_cast<int8_t>(j),
                           static_cast<int8_t>(g), static_cast<int8_t>(TetEdgeSlot(i, p))};
        }
    return entry;
}
constexpr auto kRingEntry = MakeRingEntries();

// The ring's edges, which no step of the chains reads, and a second corner
// lookup per tet are left out: the walk runs at every level of the chains.
// The nodes are written in place (one per step at most) rather than
// appended one by one. Past the first tet a step reads one edge record
// rather than the three of the tet's corners (kRingEntry); the first tet,
// and any that does not fit that reading, takes the corners with their
// checks and messages. ByCorners takes the corners at every step (checks
// compare the two). Flattened: the corner read is too large for the
// compiler to take in on its own, and its call costs as much as the
// step's other work.
template <bool ByCorners = false>
[[gnu::flatten, gnu::noinline]] bool WalkRing(const KvHexDominantMesh* mesh, KvMeshNodeList& ring,
                                              KvMeshEdgeHandle edge) {
    ring.Set(0, nullptr);
    const KvMeshEdge* e = mesh->GetEdge(edge);
    if (!e || e->elem3dList.GetN() == 0) return false;
    const KvMeshNodeHandle a = e->node[0], b = e->node[1];
    const int64_t nTet = e->elem3dList.GetN();
    if (!ring.Alloc(nTet + 1, 0)) return false;
    KvMeshNodeHandle* out = ring.GetArray();
    int64_t n = 0;
    const auto fail = [&ring] {
        ring.Set(0, nullptr);
        return false;
    };
    const auto& edges = mesh->edgeStore;
    const auto& elems = mesh->elem3dStore;
    const auto& faces = mesh->elem2dStore;
    // On a mesh past the caches each step waits on a tet, an edge and a
    // face in turn: the ring's tets are the edge's, so all are asked for at
    // once, and the face a step leaves by is asked for before the edge
    // that confirms it is read.
    const bool far = mesh->IsPastCaches();
    if (far)
        for (const KvMeshElem3dHandle x : e->elem3dList)
            if (elems.InRange(x)) __builtin_prefetch(elems.Slot(x));
    KvMeshElem3dHandle current = e->elem3dList[0];
    KvMeshElem2dHandle entered;
    KvMeshNodeHandle expected;
    // One bit per node handle's low six bits: a node whose bit is clear is
    // not in the ring yet, without the scan.
    uint64_t seen = 0;
    for (int64_t step = 0; step <= nTet; ++step) {
        if (!expected.IsNull() && ((seen >> (expected.Get() & 63)) & 1) != 0 &&
            IndexAmong(out, static_cast<int>(n), expected) >= 0) {
            ring.Alloc(n, 1);
            return true;
        }
        const KvMeshElem3d* r = mesh->GetElem3d(current);
        if (!r || r->GetType() != KVMESH_TET) return fail();
        const KvMeshElem2dHandle* face = r->face;
        KvMeshNodeHandle f, next;
        int leave = -1;
        if (!ByCorners && !entered.IsNull()) {
            // Entered through face p, which holds a, b and the node expected.
            const KvMeshEdgeHandle* slot = r->edge;
            int p = 0;
            while (p < 4 && face[p] != entered) ++p;
            if (p < 4) {
                const auto& side = kRingEntry[p];
                const int q = slot[side[0].edge] == edge ? 0 : slot[side[1].edge] == edge ? 1 : 2;
                const RingEntry& t = side[q];
                const KvMeshEdgeHandle toH = slot[t.toH];
                if (far && faces.InRange(face[t.g])) __builtin_prefetch(faces.Slot(face[t.g]));
                if (slot[t.edge] == edge && edges.InRange(toH)) {
                    const KvMeshEdge* x = edges.Slot(toH);
                    const KvMeshNodeHandle u = x->node[0], v = x->node[1];
                    // Which of a and b sits at corner i, and h the edge's other end.
                    const bool atA = u == a || v == a, atB = u == b || v == b;
                    const KvMeshNodeHandle h = u == a || u == b ? v : u;
                    const RingStep s = atA ? kRingStep[t.j][t.i] : kRingStep[t.i][t.j];
                    // Else the corners' walk finds the mismatch and says so.
                    if ((x->state & KVMESH_STATE_DELETED) == 0 && atA != atB && h != a && h != b && s.f == t.g) {
                        f = expected;
                        next = h;
                        leave = t.g;
                    }
                }
            }
        }
        if (leave < 0) {
            KvMeshNodeHandle c[4];
            KvMeshTetCorners(mesh, r, c);
            const int ib = IndexAmong(c, 4, b);
            const int ia = IndexAmong(c, 4, a);
            if (ib < 0 || ia < 0 || ia == ib) return fail();
            const RingStep s = kRingStep[ib][ia];
            f = c[s.f];
            if (!expected.IsNull() && expected != f) {
                KvErrorPrintf("KvHexDominantMesh::GetOrderedNodeListAroundEdge()\n");
                KvErrorPrintf("  Entry node and next node mismatch.\n");
                return fail();
            }
            next = c[s.g];
            leave = s.f;
        }
        out[n++] = f;
        seen |= uint64_t{1} << (f.Get() & 63);
        expected = next;
        entered = face[leave];
        const KvMeshElem2d* across = mesh->GetElem2d(entered);
        if (!across || across->elem3dList.GetN() != 2) return fail();
        current = across->elem3dList[0] == current ? across->elem3dList[1] : across->elem3dList[0];
    }
    return fail();
}

// Rings walked during the flip passes, by edge, for the next walk of the
// same edge: a search walks the rings of the target's edges, and the
// chains and later passes come back to them unchanged. A ring is read from
// the lists of the edge, its tets and the faces between them, all items at
// both ends, so while neither end has a newer stamp the walk would find the
// same nodes in the same order. Walks outside the passes (or while their
// stamps are kept between passes, and edits elsewhere go unseen) are not
// kept. Direct-mapped by edge; longer rings are walked each time.
class RingMemo {
public:
    static constexpr int kMaxNode = 24;
    struct alignas(64) Entry {
        uint32_t edge = KvMeshEdgeHandle().Get();
        KvMeshNodeHandle a, b;
        int32_t n = 0;
        uint64_t session = 0;
        uint64_t at = 0;
        KvMeshNodeHandle node[kMaxNode];
    };
    static Entry& Slot(KvMeshEdgeHandle edge) {
        Entry* table = table_;
        if (!table) [[unlikely]]
            table = Make();
        return table[Index(edge)];
    }
    // Starts loading the edge's entry, for a walk a little later.
    static void Prefetch(KvMeshEdgeHandle edge) {
        if (const Entry* table = table_) {
            const Entry* e = table + Index(edge);
            __builtin_prefetch(e);
            __builtin_prefetch(reinterpret_cast<const char*>(e) + 64);
        }
    }

private:
    static constexpr int kBits = 14;
    static uint64_t Index(KvMeshEdgeHandle edge) { return (edge.Get() * 0x9e3779b97f4a7c15ull) >> (64 - kBits); }
    [[gnu::noinline]] static Entry* Make() {
        thread_local std::unique_ptr<Entry[]> owner;
        owner.reset(new Entry[size_t{1} << kBits]);
        return table_ = owner.get();
    }
    static inline thread_local Entry* table_ = nullptr;
};

// A target's threshold and edge pairs, by search key, for its next search
// within one refusal scope: both are worked out from its corners' places
// alone, which stay while it lives and no node moves. Direct-mapped.
class TargetMemo {
public:
    struct Entry {
        uint64_t scope = 0;
        uint32_t key = 0;
        int32_t measure = -1;
        double t = 0.0;
        KvMeshEdgeHandle pair[3][2];
    };
    static Entry& Slot(uint32_t key) {
        Entry* table = table_;
        if (!table) [[unlikely]]
            table = Make();
        return table[(uint64_t{key} * 0x9e3779b97f4a7c15ull) >> (64 - kBits)];
    }

private:
    static constexpr int kBits = 14;
    [[gnu::noinline]] static Entry* Make() {
        thread_local std::unique_ptr<Entry[]> owner;
        owner.reset(new Entry[size_t{1} << kBits]);
        return table_ = owner.get();
    }
    static inline thread_local Entry* table_ = nullptr;
};

}  // namespace

namespace {
// The walk; in checks, compared with the walk by corners, stopping on a
// difference.
[[gnu::always_inline]] inline bool Walk(const KvHexDominantMesh* mesh, KvMeshNodeList& ring, KvMeshEdgeHandle edge) {
#ifdef KVMESH_CHECK_RING_CACHE
    const bool walked = WalkRing(mesh, ring, edge);
    KvMeshNodeList byCorners;
    if (WalkRing<true>(mesh, byCorners, edge) != walked || byCorners.GetN() != ring.GetN() ||
        !std::equal(ring.begin(), ring.end(), byCorners.begin())) {
        std::fprintf(stderr, "ring of edge %u differs from its walk by corners\n", edge.Get());
        std::abort();
    }
    return walked;
#else
    return WalkRing(mesh, ring, edge);
#endif
}

// Whether the memo's entry holds a ring of the edge that a walk would find
// now, with the stamps of the mesh at hand.
bool RingKept(const KvMeshNodeStamps& stamps, const RingMemo::Entry& m, KvMeshEdgeHandle edge) {
    return m.edge == edge.Get() && m.session == stamps.Session() && stamps.Unchanged(m.a, m.at) &&
           stamps.Unchanged(m.b, m.at);
}

// No boundary edge, told by a kept ring that goes round all of the edge's
// tets: every face of a tet on the edge that holds the edge then lies
// between two of them. False says nothing.
bool InteriorByKeptRing(const KvHexDominantMesh* mesh, const KvMeshEdge* e, KvMeshEdgeHandle edge) {
    const KvMeshNodeStamps* const stamps = kvMeshNodeStamps;
    if (!stamps || stamps->Mesh() != mesh || stamps->MovesCompared()) return false;
    const RingMemo::Entry& m = RingMemo::Slot(edge);
    if (!RingKept(*stamps, m, edge) || m.n != e->elem3dList.GetN()) return false;
#ifdef KVMESH_CHECK_RING_CACHE
    if (mesh->IsBoundaryEdge(edge)) {
        std::fprintf(stderr, "boundary edge %u has a kept ring round all its tets\n", edge.Get());
        std::abort();
    }
#endif
    return true;
}
}  // namespace

bool KvMeshRingNodesAroundEdge(const KvHexDominantMesh* mesh, KvMeshNodeList& ring, KvMeshEdgeHandle edge) {
    KvMeshNodeStamps* const stamps = kvMeshNodeStamps;
    if (!stamps || stamps->Mesh() != mesh || stamps->MovesCompared()) return Walk(mesh, ring, edge);
    RingMemo::Entry& m = RingMemo::Slot(edge);
    if (RingKept(*stamps, m, edge)) {
        ring.Set(m.n, m.node);
#ifdef KVMESH_CHECK_RING_CACHE
        KvMeshNodeList walked;
        if (!WalkRing(mesh, walked, edge) || walked.GetN() != m.n ||
            !std::equal(walked.begin(), walked.end(), m.node)) {
            std::fprintf(stderr, "kept ring of edge %u differs from its walk\n", edge.Get());
            std::abort();
        }
#endif
        return true;
    }
    if (!Walk(mesh, ring, edge)) return false;
    if (ring.GetN() <= RingMemo::kMaxNode) {
        const KvMeshEdge* e = mesh->GetEdge(edge);
        m.edge = edge.Get();
        m.a = e->node[0];
        m.b = e->node[1];
        m.n = static_cast<int32_t>(ring.GetN());
        std::copy(ring.begin(), ring.end(), m.node);
        m.session = stamps->Session();
        // Edits from here on are later than the entry.
        m.at = stamps->Now();
        stamps->Tick();
    }
    return true;
}

// After a flip of a chain: keep it when the rest of the chain succeeded
// (tets a later flip replaced are deleted), else undo it.
int KvMeshLocalTransformation::FinishChainStep(const KvMeshImproveArgs& a, int rest, int nNew,
                                               const KvMeshElem3dHandle* fn, int nOld,
                                               const KvMeshElem3dHandle* fo) const {
    if (!rest) {
#ifdef KVMESH_CHECK_FLIP_REPLAY
        KvMeshTraceFlipUndo(a.mesh, nNew, fn, nOld, fo);
#endif
        KvMeshUndoTetReplacement(a.mesh, nNew, fn, nOld, fo, true);
        return 0;
    }
    for (int i = 0; i < nNew; ++i) {
        if (a.mesh->IsElem3dFrozen(fn[i])) {
            a.mesh->DeleteFrozenElem3d(fn[i]);
            for (int64_t j = 0; j < a.oldTet->GetN(); ++j)
                if ((*a.oldTet)[j] == fn[i]) {
                    a.oldTet->DeleteBySwapping(j);
                    break;
                }
        } else {
            a.newTet->Append(fn[i]);
        }
    }
    for (int i = 0; i < nOld; ++i) a.oldTet->Append(fo[i]);
    return 1;
}

int KvMeshLocalTransformation::GetSortedSliverEdgeCandidate(KvHexDominantMesh* mesh, KvMeshEdgeHandle pair[3][2],
                                                            KvMeshElem3dHandle tet) const {
    const KvMeshElem3d* t = mesh->GetElem3d(tet);
    if (!t || t->GetType() != KVMESH_TET) return 0;
    const int slot[3][2] = {{0, 5}, {1, 3}, {2, 4}};
    bool taken[3] = {false, false, false};
    int nWritten = 0;
    // With all six edges live each pair's distance is worked out once and
    // the passes pick from those: the geometry is the same on every pass,
    // and every target of the flip passes asks for its pairs.
    const auto& edges = mesh->edgeStore;
    bool allLive = true;
    for (int k = 0; k < 6; ++k) allLive = allLive && edges.IsLive(t->edge[k]);
    if (allLive) {
        bool crossing[3];
        double dist[3];
        for (int p = 0; p < 3; ++p) {
            const KvMeshEdge* ea = edges.Slot(t->edge[slot[p][0]]);
            const KvMeshEdge* eb = edges.Slot(t->edge[slot[p][1]]);
            // Read in place: nothing here moves a node.
            const KvVec3& a0 = mesh->GetNodePosition(ea->node[0]);
            const KvVec3& a1 = mesh->GetNodePosition(ea->node[1]);
            const KvVec3& b0 = mesh->GetNodePosition(eb->node[0]);
            const KvVec3& b1 = mesh->GetNodePosition(eb->node[1]);
            KvVec3 pa, pb;
            crossing[p] = KvGetNearestPointOfTwoLines(pa, pb, a0, a1, b0, b1) && KvCheckInBetween3(pa, a0, a1) &&
                          KvCheckInBetween3(pb, b0, b1);
            dist[p] = crossing[p] ? (pa - pb).SquareLength() : 0.0;
        }
        for (int pass = 0; pass < 3; ++pass) {
            int best = -1;
            for (int p = 0; p < 3; ++p)
                if (!taken[p] && crossing[p] && (best < 0 || dist[p] < dist[best])) best = p;
            if (best < 0) break;
            taken[best] = true;
            pair[nWritten][0] = t->edge[slot[best][0]];
            pair[nWritten][1] = t->edge[slot[best][1]];
            ++nWritten;
        }
    }
    for (int pass = 0; pass < 3 && !allLive; ++pass) {
        int best = -1;
        double bestDist = 0.0;
        for (int p = 0; p < 3; ++p) {
            if (taken[p]) continue;
            const KvMeshEdge* ea = mesh->GetEdge(t->edge[slot[p][0]]);
            const KvMeshEdge* eb = mesh->GetEdge(t->edge[slot[p][1]]);
            if (!ea || !eb) continue;
            const KvVec3 a0 = mesh->GetNodePosition(ea->node[0]), a1 = mesh->GetNodePosition(ea->node[1]);
            const KvVec3 b0 = mesh->GetNodePosition(eb->node[0]), b1 = mesh->GetNodePosition(eb->node[1]);
            KvVec3 pa, pb;
            if (!KvGetNearestPointOfTwoLines(pa, pb, a0, a1, b0, b1)) continue;
            if (!KvCheckInBetween3(pa, a0, a1) || !KvCheckInBetween3(pb, b0, b1)) continue;
            const double d = (pa - pb).SquareLength();
            if (best < 0 || d < bestDist) {
                best = p;
                bestDist = d;
            }
        }
        if (best < 0) break;
        taken[best] = true;
        pair[nWritten][0] = t->edge[slot[best][0]];
        pair[nWritten][1] = t->edge[slot[best][1]];
        ++nWritten;
    }
    for (int p = 0; p < 3; ++p)
        if (!taken[p]) {
            pair[nWritten][0] = t->edge[slot[p][0]];
            pair[nWritten][1] = t->edge[slot[p][1]];
            ++nWritten;
        }
    if (nWritten != 3) {
        KvErrorPrintf("KvMeshLocalTransformation::GetSortedSliverEdgeCandidate()\n");
        KvErrorPrintf("  Internal Error!!\n");
        return 0;
    }
    return 1;
}

int KvMeshLocalTransformation::ImproveTetByLocalTransformation(KvHexDominantMesh* mesh, KvMeshElem3dList& newTet,
                                                               KvMeshElem3dList& oldTet, int measure, double c,
                                                               double cb, KvMeshElem3dHandle target,
                                                               const KvTensorField* field, int depth) const {
    KvMeshImproveArgs a;
    return ImproveTetWithin(mesh, newTet, oldTet, measure, c, cb, target, field, depth, a);
}

bool KvMeshLocalTransformation::StepsAtEdgesFail(KvHexDominantMesh* mesh, int measure, double c, double cb,
                                                 KvMeshElem3dHandle target, const KvTensorField* field, int depth,
                                                 uint32_t slots, bool boundaryFace) const {
    const KvMeshElem3d* t = mesh->GetElem3d(target);
    if (!t || t->GetType() != KVMESH_TET) return false;
    KvMeshImproveArgs a;
    a.nOnly = 0;
    for (int k = 0; k < 6; ++k)
        if ((slots >> k) & 1u) a.only[a.nOnly++] = t->edge[k];
    a.boundaryBefore = boundaryFace;
    const uint64_t wide = kvMeshFlipWideReads;
    kvMeshFlipDry = true;
    kvMeshFlipDryHit = false;
    KvMeshElem3dList newTet, oldTet;
    const int improved = ImproveTetWithin(mesh, newTet, oldTet, measure, c, cb, target, field, depth, a);
    kvMeshFlipDry = false;
    return !improved && !kvMeshFlipDryHit && wide == kvMeshFlipWideReads;
}

int KvMeshLocalTransformation::ImproveTetWithin(KvHexDominantMesh* mesh, KvMeshElem3dList& newTet,
                                                KvMeshElem3dList& oldTet, int measure, double c, double cb,
                                                KvMeshElem3dHandle target, const KvTensorField* field, int depth,
                                                KvMeshImproveArgs& a) const {
    newTet.Set(0, nullptr);
    oldTet.Set(0, nullptr);
    const KvMeshElem3d* t = mesh->GetElem3d(target);
    if (!t || t->GetType() != KVMESH_TET) return 0;
    // Moves in the steps below are put back or move nodes they made.
    struct MovesPutBack {
        MovesPutBack() { ++kvMeshMovesPutBack; }
        ~MovesPutBack() { --kvMeshMovesPutBack; }
    } movesPutBack;
    KvMeshNodeHandle corner[4];
    TargetCorners(mesh, t, corner);
    KvMatrix3x3 m;
    const KvMatrix3x3* metric = KvGetSizeFieldMetricOfTet(m, field, mesh, corner);
    KvMeshQuality quality;
    a.mesh = mesh;
    a.newTet = &newTet;
    a.oldTet = &oldTet;
    a.measure = measure;
    a.c = c;
    a.cb = cb;
    a.field = field;
    for (int i = 0; i < 4; ++i) a.corner[i] = corner[i];
    a.cornerTarget = target;
    const uint64_t scope = measure == KVMESH_RADIUSRATIO ? KvMeshFlipRefusalScope::Current() : 0;
    TargetMemo::Entry* kept = scope != 0 ? &TargetMemo::Slot(t->searchKey) : nullptr;
    if (kept && kept->scope == scope && kept->key == t->searchKey && kept->measure == measure) {
        a.t = kept->t;
        for (int p = 0; p < 3; ++p)
            for (int k = 0; k < 2; ++k) a.sliverPair[p][k] = kept->pair[p][k];
        a.sliverTarget = target;
#ifdef KVMESH_CHECK_FLIP_REFUSALS
        KvMeshEdgeHandle pair[3][2];
        const double again = quality.GetElem3dQualityMeasure(mesh, target, metric, measure);
        if (!GetSortedSliverEdgeCandidate(mesh, pair, target) || !(again == a.t) ||
            !std::equal(&pair[0][0], &pair[0][0] + 6, &a.sliverPair[0][0])) {
            std::fprintf(stderr, "kept threshold or edge pairs of tet %u differ\n", t->searchKey);
            std::abort();
        }
#endif
    } else {
        a.t = quality.GetElem3dQualityMeasure(mesh, target, metric, measure);
        const bool paired = GetSortedSliverEdgeCandidate(mesh, a.sliverPair, target);
        if (paired) a.sliverTarget = target;
        if (kept && paired) {
            kept->scope = scope;
            kept->key = t->searchKey;
            kept->measure = measure;
            kept->t = a.t;
            for (int p = 0; p < 3; ++p)
                for (int k = 0; k < 2; ++k) kept->pair[p][k] = a.sliverPair[p][k];
        }
    }
    // Made on a thread's first call: a thread-local table is zeroed in every
    // thread the process starts, and most of them never come here. The
    // single steps share it: the flips among them come first, and the
    // boundary swap after them moves only nodes it makes, or others for a
    // while and back to the same place.
    thread_local std::unique_ptr<KvMeshFlipRefusals> refusals;
    if (measure == KVMESH_RADIUSRATIO) {
        if (!refusals) kvMeshThreadFlipRefusals = (refusals = std::make_unique<KvMeshFlipRefusals>()).get();
        refusals->BeginSearch(KvMeshFlipRefusalScope::Current());
        a.refusals = refusals.get();
    }
    if (ImproveTetBySingleStep(a, target)) return 1;
    if (ImproveTetByMultiStepSwapping(a, target, depth)) return 1;
    newTet.Set(0, nullptr);
    oldTet.Set(0, nullptr);
    return 0;
}

int KvMeshLocalTransformation::ImproveTetBySingleStep(const KvMeshImproveArgs& a, KvMeshElem3dHandle target) const {
    return ImproveTetByKillingEdge(a, target) || ImproveTetByKillingFace(a, target) ||
           ImproveTetBySwappingEdge(a, target) || ImproveTetBySwappingBoundaryEdge(a, target) ||
           ImproveTetByAdvancedSwapBoundaryEdge(a, target);
}

int KvMeshLocalTransformation::ImproveTetByKillingEdge(const KvMeshImproveArgs& a, KvMeshElem3dHandle target) const {
    KvMeshEdgeHandle pair[3][2];
    if (!SliverPairs(*this, a, pair, target)) return 0;
    const auto& edges = a.mesh->edgeStore;
    for (const auto& p : pair)
        for (KvMeshEdgeHandle e : p) {
            // The flip turns away a live edge with other than three tets
            // first thing; most edges are asked here, in place.
            if (edges.IsLive(e) && edges.Slot(e)->elem3dList.GetN() != 3) continue;
            if (!a.Runs(e)) continue;
            KvMeshElem3dHandle fn[2], fo[3];
            KvMeshNodeHandle loop[3];
            if (TetMakeLoopKillEdge(a.mesh, fn, fo, loop, e, a.c, a.measure, a.t, a.field, a.refusals)) {
                SetLists(*a.newTet, *a.oldTet, 2, fn, 3, fo);
                return 1;
            }
        }
    return 0;
}

int KvMeshLocalTransformation::ImproveTetByKillingFace(const KvMeshImproveArgs& a, KvMeshElem3dHandle target) const {
    const KvMeshElem3d* t = a.mesh->GetElem3d(target);
    if (!t || t->GetType() != KVMESH_TET) return 0;
    const KvMeshElem2dHandle face[4] = {t->face[0], t->face[1], t->face[2], t->face[3]};
    for (int i = 0; i < 4; ++i) {
        const KvMeshElem2dHandle f = face[i];
        // A face's tets are on each of its edges: its flip reads nothing
        // new unless all three run.
        if (a.nOnly >= 0 && !(a.Runs(t->edge[kFaceEdges[i][0]]) && a.Runs(t->edge[kFaceEdges[i][1]]) &&
                              a.Runs(t->edge[kFaceEdges[i][2]])))
            continue;
        KvMeshElem3dHandle fn[3], fo[2];
        KvMeshNodeHandle edge[2];
        if (TetMakeEdgeKillLoop(a.mesh, fn, fo, edge, f, a.c, a.measure, a.t, a.field, a.refusals)) {
            SetLists(*a.newTet, *a.oldTet, 3, fn, 2, fo);
            return 1;
        }
    }
    return 0;
}

int KvMeshLocalTransformation::ImproveTetBySwappingEdge(const KvMeshImproveArgs& a, KvMeshElem3dHandle target) const {
    const KvMeshElem3d* t = a.mesh->GetElem3d(target);
    if (!t || t->GetType() != KVMESH_TET) return 0;
    KvMeshEdgeHandle pair[3][2];
    if (!SliverPairs(*this, a, pair, target)) return 0;
    KvMeshNodeHandle node[4];
    CornersOfTarget(a, t, target, node);
    for (const auto& p : pair)
        for (KvMeshEdgeHandle e : p) {
            const KvMeshEdge* ed = a.mesh->GetEdge(e);
            if (!ed || ed->elem3dList.GetN() != 4 || !a.Runs(e)) continue;
            // The thread's, emptied: a fresh one sets a hundred handles.
            thread_local KvMeshSwapEdgeReads reads;
            reads.valid = false;
            for (KvMeshNodeHandle n : node) {
                if (n == ed->node[0] || n == ed->node[1]) continue;
                KvMeshElem3dHandle fn[4], fo[4];
                KvMeshNodeHandle newEdge[2];
                if (SwapEdge(a.mesh, fn, fo, newEdge, e, n, a.c, a.measure, a.t, a.field, a.refusals, &reads)) {
                    SetLists(*a.newTet, *a.oldTet, 4, fn, 4, fo);
                    return 1;
                }
            }
        }
    return 0;
}

int KvMeshLocalTransformation::ImproveTetBySwappingBoundaryEdge(const KvMeshImproveArgs& a,
                                                                KvMeshElem3dHandle target) const {
    const KvMeshElem3d* t = a.mesh->GetElem3d(target);
    if (!t || t->GetType() != KVMESH_TET) return 0;
    KvMeshEdgeHandle edge[6];
    for (int k = 0; k < 6; ++k) edge[k] = t->edge[k];
    for (KvMeshEdgeHandle e : edge) {
        const KvMeshEdge* ed = a.mesh->GetEdge(e);
        if (!ed || ed->elem3dList.GetN() != 2 || !a.Runs(e)) continue;
        KvMeshElem3dHandle fn[2], fo[2];
        KvMeshNodeHandle newEdge[2];
        if (TetSwapBoundaryEdge(a.mesh, fn, fo, newEdge, e, a.cb, a.measure, a.t, a.field)) {
            SetLists(*a.newTet, *a.oldTet, 2, fn, 2, fo);
            return 1;
        }
    }
    return 0;
}

int KvMeshLocalTransformation::ImproveTetByAdvancedSwapBoundaryEdge(const KvMeshImproveArgs& a,
                                                                    KvMeshElem3dHandle target) const {
    const KvMeshElem3d* t = a.mesh->GetElem3d(target);
    if (!t || t->GetType() != KVMESH_TET) return 0;
    bool boundaryFace = false;
    // A live face with other than one element is no boundary face: asked in
    // place before the mesh's test, for every target of the pass.
    const auto& faces = a.mesh->elem2dStore;
    for (int k = 0; k < 4 && !boundaryFace; ++k) {
        const KvMeshElem2dHandle f = t->face[k];
        if (faces.IsLive(f) && faces.Slot(f)->elem3dList.GetN() != 1) continue;
        boundaryFace = a.mesh->IsBoundaryElem2d(f) != 0;
    }
    if (!boundaryFace) return 0;
    // The swaps at the other edges did not run when they last failed.
    if (a.nOnly >= 0 && !a.boundaryBefore) {
        kvMeshFlipDryHit = true;
        return 0;
    }
    KvMeshEdgeHandle edge[6];
    for (int k = 0; k < 6; ++k) edge[k] = t->edge[k];
    for (KvMeshEdgeHandle e : edge) {
        if (!a.Runs(e)) continue;
#ifdef KVMESH_CHECK_FLIP_REPLAY
        const int swapped = AdvancedSwapBoundaryEdgeOfTarget(a, e);
        if (KvMeshFlipTrace* const tr = kvMeshFlipTrace) {
            tr->Event(KvMeshFlipTrace::kBoundary);
            tr->words.push_back(static_cast<uint64_t>(swapped));
            tr->Counters(a.mesh);
        }
        if (swapped) return 1;
#else
        if (AdvancedSwapBoundaryEdgeOfTarget(a, e)) return 1;
#endif
    }
    return 0;
}

int KvMeshLocalTransformation::ImproveTetByMultiStepSwapping(const KvMeshImproveArgs& a, KvMeshElem3dHandle target,
                                                             int depth) const {
    KvMeshEdgeHandle pair[3][2];
    if (!SliverPairs(*this, a, pair, target)) return 0;
    // Each start walks its edge's ring, kept in a table far larger than the
    // caches: the six entries load together rather than one per start.
    for (const auto& p : pair)
        for (KvMeshEdgeHandle e : p) RingMemo::Prefetch(e);
    const double tol = KvTolerance;
    for (const auto& p : pair)
        for (KvMeshEdgeHandle e : p) {
            const KvMeshEdge* ed = a.mesh->GetEdge(e);
            if (!ed || !a.Runs(e)) continue;
            if (InteriorByKeptRing(a.mesh, ed, e)) {
                if (ImproveTetByMultiStepSwapping_Start(a, e, target, depth)) return 1;
            } else if (a.mesh->IsBoundaryEdge(e)) {
                if (allowBoundaryChange != 1 || ed->elem3dList.GetN() < 3 || !(a.cb > tol)) continue;
                if (ImproveTetByMultiStepBoundarySwapping(a, e, target, depth)) return 1;
            } else if (ImproveTetByMultiStepSwapping_Start(a, e, target, depth)) {
                return 1;
            }
        }
    return 0;
}

int KvMeshLocalTransformation::ImproveTetByMultiStepSwapping_Start(const KvMeshImproveArgs& a, KvMeshEdgeHandle edge,
                                                                   KvMeshElem3dHandle target, int depth) const {
    const KvMeshElem3d* t = a.mesh->GetElem3d(target);
    const KvMeshEdge* e = a.mesh->GetEdge(edge);
    if (!t || !e) return 0;
    KvMeshNodeList ring;
    if (!KvMeshRingNodesAroundEdge(a.mesh, ring, edge)) return 0;
    if (ring.GetN() - depth > 4) return 0;
    // The target's corners, read once for both gates and the arc.
    KvMeshNodeHandle node[4];
    CornersOfTarget(a, t, target, node);
    // Neither gate changes anything, so their order only sets the cost: the
    // quality gate turns away nine searches in ten, the position gate one
    // in twenty-five.
    if (a.measure != KVMESH_NUMEXTEDGE &&
        !ImproveTetByMultiStepSwapping_CheckQuality(a.mesh, edge, target, ring, a.measure, a.t, a.field, node))
        return 0;
    if (!ImproveTetByMultiStepSwapping_CheckPosition(a.mesh, target, edge, ring, node)) return 0;
    for (int k = 0; k < 6; ++k)
        if (t->edge[k] == edge) kvMeshFlipArcStarts |= 1u << k;

    KvMeshNodeHandle uv[2];
    int n = 0;
    for (KvMeshNodeHandle h : node)
        if (h != e->node[0] && h != e->node[1]) {
            if (n < 2) uv[n] = h;
            ++n;
        }
    if (n != 2) {
        KvErrorPrintf("KvMeshLocalTransformation::ImproveTetByMultiStepSwapping_Start()\n");
        KvErrorPrintf("  Target tet no longer exists. May have overlap\n");
        return 0;
    }
    int64_t at = -1;
    for (int64_t i = 0; i < ring.GetN() && at < 0; ++i)
        if (ring[i] == uv[0]) at = i;
    if (at < 0) {
        KvErrorPrintf("KvMeshLocalTransformation::ImproveTetByMultiStepSwapping_Start()\n");
        KvErrorPrintf("  One of the end point is not included in a surrounding vertex of the problem edge.\n");
        return 0;
    }
    KvMeshNodeList arc;
    for (int64_t i = 0; i < ring.GetN(); ++i) arc.Append(ring[(at + i) % ring.GetN()]);
    if (arc.GetN() > 1 && arc[1] == uv[1]) {
        const KvMeshNodeHandle u = arc[0];
        arc.Delete(0);
        arc.Append(u);
        arc.Reverse();
    }
    return ImproveTetByMultiStepSwapping_ReduceArc(a, arc, edge, target, depth);
}

int KvMeshLocalTransformation::ImproveTetByMultiStepSwapping_CheckPosition(KvHexDominantMesh* mesh,
                                                                           KvMeshElem3dHandle target,
                                                                           KvMeshEdgeHandle edge,
                                                                           const KvMeshNodeList& ring,
                                                                           const KvMeshNodeHandle corner[4]) const {
    const KvMeshElem3d* t = mesh->GetElem3d(target);
    if (!t) return 0;
    int k = -1;
    for (int i = 0; i < 6 && k < 0; ++i)
        if (t->edge[i] == edge) k = i;
    if (k < 0) return 0;
    const KvMeshEdge* o = mesh->GetEdge(t->edge[kOppositeEdge[k]]);
    if (!o) return 0;
    KvVec3 n1, n2;
    TargetFaceNormal(mesh, n1, target, t, t->face[kFacePair[k][0]], corner);
    TargetFaceNormal(mesh, n2, target, t, t->face[kFacePair[k][1]], corner);
    // GetEdgeCenter of o, read from the record at hand.
    const KvVec3 p = (mesh->GetNodePosition(o->node[0]) + mesh->GetNodePosition(o->node[1])) * 0.5;
    for (KvMeshNodeHandle x : ring) {
        if (x == o->node[0] || x == o->node[1]) continue;
        const KvVec3 d = mesh->GetNodePosition(x) - p;
        if (n1.Dot(d) < 0.0 && n2.Dot(d) < 0.0) return 1;
    }
    return 0;
}

int KvMeshLocalTransformation::ImproveTetByMultiStepSwapping_CheckQuality(KvHexDominantMesh* mesh,
                                                                          KvMeshEdgeHandle edge,
                                                                          KvMeshElem3dHandle target,
                                                                          const KvMeshNodeList& ring, int measure,
                                                                          double t, const KvTensorField* field,
                                                                          const KvMeshNodeHandle corner[4]) const {
    const KvMeshElem3d* el = mesh->GetElem3d(target);
    if (!el) return 0;
    int k = -1;
    for (int i = 0; i < 6 && k < 0; ++i)
        if (el->edge[i] == edge) k = i;
    if (k < 0) return 0;
    const KvMeshEdge* o = mesh->GetEdge(el->edge[kOppositeEdge[k]]);
    if (!o) return 0;
    KvMeshNodeHandle f1[4], f2[4];
    if (el->GetType() == KVMESH_TET) {
        for (int j = 0; j < 3; ++j) {
            f1[j] = corner[KvMeshFaceTable[KVMESH_TET][kFacePair[k][0]][j]];
            f2[j] = corner[KvMeshFaceTable[KVMESH_TET][kFacePair[k][1]][j]];
        }
    } else {
        int n1 = 0, n2 = 0;
        if (!mesh->GetOrientedNodeListOfElem3dFace(n1, f1, target, kFacePair[k][0]) ||
            !mesh->GetOrientedNodeListOfElem3dFace(n2, f2, target, kFacePair[k][1]))
            return 0;
    }
    // By the radius ratio without a field, the faces' corners are read once
    // for all ring nodes rather than once per candidate tet.
    const auto& nodes = mesh->nodeStore;
    const KvVec3* p1[4] = {};
    const KvVec3* p2[4] = {};
    bool inPlace = measure == KVMESH_RADIUSRATIO && !field;
    for (int j = 0; j < 3 && inPlace; ++j) {
        inPlace = nodes.IsLive(f1[j]) && nodes.IsLive(f2[j]);
        if (inPlace) p1[j] = &nodes.Slot(f1[j])->pos, p2[j] = &nodes.Slot(f2[j])->pos;
    }
    // Each candidate stands on one of the two faces: what a face fixes of
    // the ratio is worked out once. Few of these tets come back soon enough
    // for the ratio table to pay. Most candidates fail on the first face, so
    // the second is worked out when one passes.
    const KvVec3 none;
    const KvTetRadiusRatioOnFace face1(inPlace ? *p1[0] : none, inPlace ? *p1[1] : none, inPlace ? *p1[2] : none);
    const KvTetRadiusRatioOnFace::Bound bound1 = face1.MakeBound(t);
    // Not std::optional: that zeroes the face's storage on every call.
    union Second {
        char none;
        KvTetRadiusRatioOnFace face;
        Second() : none() {}
    } second;
    KvTetRadiusRatioOnFace::Bound bound2{0.0, false};
    bool made = false;
    for (KvMeshNodeHandle x : ring) {
        if (x == o->node[0] || x == o->node[1]) continue;
        if (inPlace && nodes.IsLive(x)) {
            const KvVec3& at = nodes.Slot(x)->pos;
            if (!face1.Below(at, t, bound1)) continue;
            if (!made) {
                new (&second.face) KvTetRadiusRatioOnFace(*p2[0], *p2[1], *p2[2]);
                bound2 = second.face.MakeBound(t);
                made = true;
            }
            if (second.face.Below(at, t, bound2)) return 1;
            continue;
        }
        const KvMeshNodeHandle tet1[4] = {f1[0], f1[1], f1[2], x}, tet2[4] = {f2[0], f2[1], f2[2], x};
        if (CheckOneNewTetQuality(mesh, tet1, measure, t, field) &&
            CheckOneNewTetQuality(mesh, tet2, measure, t, field))
            return 1;
    }
    return 0;
}

int KvMeshLocalTransformation::ImproveTetByMultiStepSwapping_ReduceArc(const KvMeshImproveArgs& a,
                                                                       const KvMeshNodeList& arc, KvMeshEdgeHandle edge,
                                                                       KvMeshElem3dHandle target, int depth) const {
    if (arc.GetN() < 3) return 0;
    for (int64_t i = 0; i + 3 <= arc.GetN(); ++i)
        if (ImproveTetByMultiStepSwapping_ReduceArcAtNode(a, arc, i, edge, target, depth)) return 1;
    return 0;
}

// The recursion of the arc steps: every position of the shortened arc.
int KvMeshLocalTransformation::ReduceShorterArc(const KvMeshImproveArgs& a, const KvMeshNodeList& arc, int64_t i,
                                                KvMeshEdgeHandle edge, KvMeshElem3dHandle target, int depth) const {
    KvMeshNodeList shorter(arc);
    shorter.Delete(i + 1);
    for (int64_t j = 0; j + 3 <= shorter.GetN(); ++j)
        if (ImproveTetByMultiStepSwapping_ReduceArcAtNode(a, shorter, j, edge, target, depth - 1)) return 1;
    return 0;
}

int KvMeshLocalTransformation::ImproveTetByMultiStepSwapping_ReduceArcAtNode(const KvMeshImproveArgs& a,
                                                                             const KvMeshNodeList& arc, int64_t i,
                                                                             KvMeshEdgeHandle edge,
                                                                             KvMeshElem3dHandle target,
                                                                             int depth) const {
    if (i < 0 || i + 1 >= arc.GetN()) return 0;
    if (arc.GetN() <= 4 && ImproveTetByMultiStepSwapping_Final(a, target, edge)) return 1;
    if (depth <= 0) return 0;
    const KvMeshEdge* e = a.mesh->GetEdge(edge);
    if (!e) return 0;
    const KvMeshNodeHandle e0 = e->node[0], e1 = e->node[1];
    const KvMeshNodeHandle an = arc[i], b = arc[i + 1];

    // Face removal: the triangle of the edge through b.
    KvMeshElem2dHandle face;
    // The triangle's other sides, e0-b and e1-b, for the side-edge swaps
    // below: two records just read rather than a walk round a node's edges.
    // The flips tried in between take back what they did, edges included.
    KvMeshEdgeHandle faceSide[2];
    for (KvMeshElem2dHandle f : e->elem2dList) {
        const KvMeshElem2d* r = a.mesh->GetElem2d(f);
        if (!r || r->GetType() != KVMESH_TRI || r->elem3dList.GetN() != 2) continue;
        KvMeshNodeHandle c[4];
        TriangleCornersOnEdge(a.mesh, r, edge, e0, e1, c);
        if (c[0] == b || c[1] == b || c[2] == b) {
            face = f;
            for (int k = 0; k < 3; ++k) {
                const KvMeshEdgeHandle h = r->edge[k];
                if (h == edge || !a.mesh->edgeStore.IsLive(h)) continue;
                const KvMeshEdge* s = a.mesh->edgeStore.Slot(h);
                const KvMeshNodeHandle p = s->node[0], q = s->node[1];
                for (int j = 0; j < 2; ++j) {
                    const KvMeshNodeHandle x = j == 0 ? e0 : e1;
                    if ((p == x && q == b) || (p == b && q == x)) faceSide[j] = h;
                }
            }
            break;
        }
    }
    if (!face.IsNull()) {
        KvMeshElem3dHandle fn[3], fo[2];
        KvMeshNodeHandle newEdge[2];
        if (TetMakeEdgeKillLoop(a.mesh, fn, fo, newEdge, face, a.c, a.measure, a.t, a.field, a.refusals) &&
            FinishChainStep(a, ReduceShorterArc(a, arc, i, edge, target, depth), 3, fn, 2, fo))
            return 1;
    }

    // Side-edge swaps. The side edges found here serve the side-edge steps
    // below while no flip has been made since (no new search key).
    KvMeshEdgeHandle sides[2];
    uint32_t keys2d[2], keys3d[2];
    for (int j = 0; j < 2; ++j) {
        const KvMeshNodeHandle x = j == 0 ? e0 : e1;
        KvMeshEdgeHandle& side = sides[j];
#ifdef KVMESH_CHECK_KNOWN_EDGES
        KvMeshEdgeHandle looked;
        if (!a.mesh->FindEdgeByNodes(looked, x, b)) looked = KvMeshEdgeHandle();
        if (!faceSide[j].IsNull() && faceSide[j] != looked) {
            std::fprintf(stderr, "a triangle's side %u where the nodes have %u\n", faceSide[j].Get(), looked.Get());
            std::abort();
        }
#endif
        const bool found = !faceSide[j].IsNull() ? (side = faceSide[j], true) : a.mesh->FindEdgeByNodes(side, x, b);
        if (!found) side = KvMeshEdgeHandle();
        keys2d[j] = a.mesh->elem2dKeyCounter;
        keys3d[j] = a.mesh->elem3dKeyCounter;
        if (!found) continue;
        {
            KvMeshElem3dHandle fn[4], fo[4];
            KvMeshNodeHandle newEdge[2];
            if (SwapEdge(a.mesh, fn, fo, newEdge, side, an, a.c, a.measure, a.t, a.field, a.refusals) &&
                FinishChainStep(a, ReduceShorterArc(a, arc, i, edge, target, depth), 4, fn, 4, fo))
                return 1;
        }
        const KvMeshEdge* s = a.mesh->GetEdge(side);
        if (s && s->elem3dList.GetN() == 2) {
            KvMeshElem3dHandle fn[2], fo[2];
            KvMeshNodeHandle newEdge[2];
            if (TetSwapBoundaryEdge(a.mesh, fn, fo, newEdge, side, a.cb, a.measure, a.t, a.field) &&
                FinishChainStep(a, ReduceShorterArc(a, arc, i, edge, target, depth), 2, fn, 2, fo))
                return 1;
        }
    }

    const auto unchanged = [&](int j) {
        return keys2d[j] == a.mesh->elem2dKeyCounter && keys3d[j] == a.mesh->elem3dKeyCounter ? &sides[j] : nullptr;
    };
    if (ImproveTetByMultiStepSwapping_ReduceArcBySideEdge(a, arc, i, e0, b, e1, edge, target, depth, unchanged(0)))
        return 1;
    return ImproveTetByMultiStepSwapping_ReduceArcBySideEdge(a, arc, i, e1, b, e0, edge, target, depth, unchanged(1));
}

int KvMeshLocalTransformation::ImproveTetByMultiStepSwapping_ReduceArcBySideEdge(
    const KvMeshImproveArgs& a, const KvMeshNodeList& arc, int64_t i, KvMeshNodeHandle x, KvMeshNodeHandle b,
    KvMeshNodeHandle y, KvMeshEdgeHandle edge, KvMeshElem3dHandle target, int depth,
    const KvMeshEdgeHandle* found) const {
    if (i < 0 || i + 1 >= arc.GetN() || arc[i + 1] != b) {
        KvErrorPrintf("KvTetMesh::ImproveTetByMultiStepSwapping_ReduceArcBySideEdge()\n");
        KvErrorPrintf("  Implementation Error!\n");
        return 0;
    }
    if (depth <= 0) return 0;
    KvMeshEdgeHandle side;
    if (found) {
        if (found->IsNull()) return 0;
        side = *found;
    } else if (!a.mesh->FindEdgeByNodes(side, x, b)) {
        return 0;
    }
    KvMeshNodeList ring;
    if (!KvMeshRingNodesAroundEdge(a.mesh, ring, side)) return 0;

    if (ring.GetN() == 3) {
        KvMeshElem3dHandle fn[2], fo[3];
        KvMeshNodeHandle loop[3];
        if (!TetMakeLoopKillEdge(a.mesh, fn, fo, loop, side, a.c, a.measure, a.t, a.field, a.refusals)) return 0;
        return FinishChainStep(a, ReduceShorterArc(a, arc, i, edge, target, depth), 2, fn, 3, fo);
    }
    if (ring.GetN() == 4) {
        KvMeshElem3dHandle fn[4], fo[4];
        KvMeshNodeHandle newEdge[2];
        if (SwapEdge(a.mesh, fn, fo, newEdge, side, arc[i], a.c, a.measure, a.t, a.field, a.refusals) &&
            FinishChainStep(a, ReduceShorterArc(a, arc, i, edge, target, depth), 4, fn, 4, fo))
            return 1;
    }
    // The triangles on the side edge, read once for all ring nodes instead
    // of once per ring node: corners come from edge records, and the scan
    // ran for every node. Only a flip changes the edge's faces or their
    // order, and every flip issues a search key, so unchanged counters
    // mean an unchanged list.
    // Most triangles come as x, b and the far corner (plain): a ring node
    // is then matched by one comparison rather than a scan of the corners.
    struct SideFace {
        KvMeshElem2dHandle face;
        KvMeshNodeHandle c[4];
        int nc;
        bool plain;
    };
    KvArray<SideFace, 16> sideFace;
    uint32_t seen2d = 0, seen3d = 0;
    bool read = false;
    for (KvMeshNodeHandle xr : ring) {
        const KvMeshEdge* s = a.mesh->GetEdge(side);
        if (!s) return 0;
        if (!read || seen2d != a.mesh->elem2dKeyCounter || seen3d != a.mesh->elem3dKeyCounter) {
            sideFace.Set(0, nullptr);
            for (KvMeshElem2dHandle f : s->elem2dList) {
                const KvMeshElem2d* r = a.mesh->GetElem2d(f);
                if (!r || r->GetType() != KVMESH_TRI) continue;
                SideFace sf;
                sf.face = f;
                sf.nc = TriangleCornersOnEdge(a.mesh, r, side, x, b, sf.c);
                sf.plain = sf.nc == 3 && sf.c[0] == x && sf.c[1] == b;
                sideFace.Append(sf);
            }
            seen2d = a.mesh->elem2dKeyCounter;
            seen3d = a.mesh->elem3dKeyCounter;
            read = true;
        }
        KvMeshElem2dHandle face;
        const bool atEnd = xr == x || xr == b;
        for (const SideFace& sf : sideFace) {
            bool has = sf.plain && (atEnd || sf.c[2] == xr);
            for (int k = 0; k < sf.nc && !sf.plain; ++k) has = has || sf.c[k] == xr;
            if (has) {
                face = sf.face;
                break;
            }
        }
        if (face.IsNull()) continue;
        KvMeshElem3dHandle fn[3], fo[2];
        KvMeshNodeHandle newEdge[2];
        if (!TetMakeEdgeKillLoop(a.mesh, fn, fo, newEdge, face, a.c, a.measure, a.t, a.field, a.refusals)) continue;
        if (newEdge[0] == y || newEdge[1] == y) {
#ifdef KVMESH_CHECK_FLIP_REPLAY
            KvMeshTraceFlipUndo(a.mesh, 3, fn, 2, fo);
#endif
            KvMeshUndoTetReplacement(a.mesh, 3, fn, 2, fo);
            continue;
        }
        if (FinishChainStep(a,
                            ImproveTetByMultiStepSwapping_ReduceArcBySideEdge(a, arc, i, x, b, y, edge, target,
                                                                              depth - 1),
                            3, fn, 2, fo))
            return 1;
    }
    return 0;
}

int KvMeshLocalTransformation::ImproveTetByMultiStepSwapping_Final(const KvMeshImproveArgs& a,
                                                                   KvMeshElem3dHandle target,
                                                                   KvMeshEdgeHandle edge) const {
    {
        KvMeshElem3dHandle fn[2], fo[3];
        KvMeshNodeHandle loop[3];
        if (TetMakeLoopKillEdge(a.mesh, fn, fo, loop, edge, a.c, a.measure, a.t, a.field, a.refusals)) {
            AppendLists(*a.newTet, *a.oldTet, 2, fn, 3, fo);
            return 1;
        }
    }
    const KvMeshEdge* e = a.mesh->GetEdge(edge);
    const KvMeshElem3d* t = a.mesh->GetElem3d(target);
    if (!e || !t || e->elem3dList.GetN() != 4) return 0;
    const KvMeshNodeHandle e0 = e->node[0], e1 = e->node[1];
    KvMeshNodeHandle node[4];
    CornersOfTarget(a, t, target, node);
    // The thread's, emptied: a fresh one sets a hundred handles.
    thread_local KvMeshSwapEdgeReads reads;
    reads.valid = false;
    for (KvMeshNodeHandle n : node) {
        if (n == e0 || n == e1) continue;
        KvMeshElem3dHandle fn[4], fo[4];
        KvMeshNodeHandle newEdge[2];
        if (SwapEdge(a.mesh, fn, fo, newEdge, edge, n, a.c, a.measure, a.t, a.field, a.refusals, &reads)) {
            AppendLists(*a.newTet, *a.oldTet, 4, fn, 4, fo);
            return 1;
        }
    }
    return 0;
}

int KvMeshLocalTransformation::ImproveTetByMultiStepBoundarySwapping(const KvMeshImproveArgs& a,
                                                                     KvMeshEdgeHandle edge,
                                                                     KvMeshElem3dHandle target, int depth) const {
    (void)target;
    const KvMeshEdge* e = a.mesh->GetEdge(edge);
    if (!e || depth < e->elem3dList.GetN() - 2) return 0;
    KvMeshElem2dList interior;
    interior.Set(e->elem2dList.GetN(), e->elem2dList.GetArray());
    int removed = 0;
    for (int64_t i = interior.GetN() - 1; i >= 0; --i)
        if (a.mesh->IsBoundaryElem2d(interior[i])) {
            interior.DeleteBySwapping(i);
            ++removed;
        }
    if (removed != 2) return 0;
    return ImproveTetByMultiStepBoundarySwapping_KeepFace(a, edge, interior, 0);
}

int KvMeshLocalTransformation::ImproveTetByMultiStepBoundarySwapping_KeepFace(const KvMeshImproveArgs& a,
                                                                              KvMeshEdgeHandle edge,
                                                                              const KvMeshElem2dList& face,
                                                                              int64_t k) const {
    if (ImproveTetByMultiStepBoundarySwapping_FlipFrom(a, edge, face, k + 1)) return 1;
    if (k + 1 >= face.GetN()) return 0;
    KvMeshElem3dHandle fn[3], fo[2];
    KvMeshNodeHandle newEdge[2];
    if (!TetMakeEdgeKillLoop(a.mesh, fn, fo, newEdge, face[k], a.cb, a.measure, a.t, a.field, a.refusals)) return 0;
    return FinishChainStep(a, ImproveTetByMultiStepBoundarySwapping_KeepFace(a, edge, face, k + 1), 3, fn, 2, fo);
}

int KvMeshLocalTransformation::ImproveTetByMultiStepBoundarySwapping_FlipFrom(const KvMeshImproveArgs& a,
                                                                              KvMeshEdgeHandle edge,
                                                                              const KvMeshElem2dList& face,
                                                                              int64_t k) const {
    const KvMeshEdge* e = a.mesh->GetEdge(edge);
    if (!e) return 0;
    if (e->elem3dList.GetN() == 2) {
        KvMeshElem3dHandle fn[2], fo[2];
        KvMeshNodeHandle newEdge[2];
        if (!TetSwapBoundaryEdge(a.mesh, fn, fo, newEdge, edge, a.cb, a.measure, a.t, a.field)) return 0;
        AppendLists(*a.newTet, *a.oldTet, 2, fn, 2, fo);
        return 1;
    }
    if (k >= face.GetN()) {
        printf("Not supposed to come here...\n");
        return 0;
    }
    KvMeshElem3dHandle fn[3], fo[2];
    KvMeshNodeHandle newEdge[2];
    if (!TetMakeEdgeKillLoop(a.mesh, fn, fo, newEdge, face[k], a.cb, a.measure, a.t, a.field, a.refusals)) return 0;
    return FinishChainStep(a, ImproveTetByMultiStepBoundarySwapping_FlipFrom(a, edge, face, k + 1), 3, fn, 2, fo);
}

int KvMeshLocalTransformation::ImproveTetAroundNode(KvHexDominantMesh* mesh, KvMeshElem3dList& newTet,
                                                    KvMeshElem3dList& oldTet, KvMeshNodeHandle node, int measure,
                                                    double threshold, double c, double cb, int depth) const {
    newTet.Set(0, nullptr);
    oldTet.Set(0, nullptr);
    const KvMeshNode* rec = mesh->GetNode(node);
    if (!rec) return 0;
    KvMeshQuality quality;
    KvArray<double, 64> ratio;
    KvArray<uint32_t, 64> key;
    for (KvMeshElem3dHandle x : rec->elem3dList) {
        const KvMeshElem3d* el = mesh->GetElem3d(x);
        if (!el || el->GetType() != KVMESH_TET) continue;
        ratio.Append(quality.GetElem3dQualityMeasure(mesh, x, nullptr, KVMESH_RADIUSRATIO));
        key.Append(el->searchKey);
    }
    if (ratio.GetN() > 1) {
        double lo = ratio[0], hi = ratio[0];
        for (double r : ratio) {
            if (r < lo) lo = r;
            if (r > hi) hi = r;
        }
        KvQuickSortRange(ratio.GetN(), ratio.GetArray(), key.GetArray(), lo, hi);
        key.Reverse();
    }
    int improved = 0;
    for (uint32_t k : key) {
        const KvMeshElem3dHandle x = mesh->FindElem3dFromSearchKey(k);
        if (x.IsNull()) continue;
        const KvMeshElem3d* el = mesh->GetElem3d(x);
        if (!el || el->GetType() != KVMESH_TET) continue;
        KvMeshNodeHandle n[4];
        el->GetNodeList(n);
        if (quality.IsBetterThan(mesh, KVMESH_TET, n, nullptr, measure, threshold)) continue;
        KvMeshElem3dList scratchNew, scratchOld;
        if (!ImproveTetByLocalTransformation(mesh, scratchNew, scratchOld, measure, c, cb, x, nullptr, depth))
            continue;
        for (int64_t i = newTet.GetN() - 1; i >= 0; --i) {
            const KvMeshElem3dHandle h = newTet[i];
            if (!mesh->IsElem3dFrozen(h)) continue;
            for (int64_t j = 0; j < scratchOld.GetN(); ++j)
                if (scratchOld[j] == h) {
                    scratchOld.DeleteBySwapping(j);
                    break;
                }
            mesh->DeleteFrozenElem3d(h);
            newTet.DeleteBySwapping(i);
        }
        for (KvMeshElem3dHandle h : scratchNew) newTet.Append(h);
        for (KvMeshElem3dHandle h : scratchOld) oldTet.Append(h);
        improved = 1;
    }
    return improved;
}

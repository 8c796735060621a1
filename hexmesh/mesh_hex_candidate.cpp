// Hexahedra that a tetrahedron and its neighbourhood could be merged into,
// proposed from the topology alone, and the geometric face checks that rate
// such candidates. Everything here only reads the mesh, with its scratch on
// the caller's stack: the conversion's search threads call it at once.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "foundation/matrix.h"
#include "foundation/parallel.h"
#include "foundation/printf.h"
#include "hexmesh/face_candidate_search.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/mesh_corners.h"
#include "hexmesh/node_neighbour_table.h"

namespace {


void Append(KvMeshHexNodeList& list, std::initializer_list<KvMeshNodeHandle> node) {
    const int64_t n = list.GetN();
    if (!list.Alloc(n + static_cast<int64_t>(node.size()), 1)) {
        // Out of memory: item by item, each failure reported.
        for (KvMeshNodeHandle h : node) list.Append(h);
        return;
    }
    std::copy(node.begin(), node.end(), list.begin() + n);
}

// Quadrilateral faces of the checks, in their order.
constexpr int kHexQuad[6][4] = {{0, 1, 2, 3}, {7, 6, 5, 4}, {1, 0, 4, 5}, {2, 1, 5, 6}, {3, 2, 6, 7}, {0, 3, 7, 4}};
constexpr int kPrismQuad[3][4] = {{1, 0, 3, 4}, {2, 1, 4, 5}, {0, 2, 5, 3}};
// The same hexahedron faces for the warp check, which fails on any one: the
// candidate searches' rejects mostly fail on faces 0, 2 and 3, seldom on
// the others, so those go last.
constexpr int kHexWarpQuad[6][4] = {{0, 1, 2, 3}, {1, 0, 4, 5}, {2, 1, 5, 6}, {7, 6, 5, 4}, {3, 2, 6, 7}, {0, 3, 7, 4}};

int QuadFacesOf(int type, const int (*&face)[4]) {
    if (type == KVMESH_HEX) {
        face = kHexQuad;
        return 6;
    }
    if (type == KVMESH_PRISM) {
        face = kPrismQuad;
        return 3;
    }
    return 0;
}

void Solve(KvVec3& v, const KvMatrix3x3* metric) {
    if (!metric) return;
    KvVec3 x;
    if (KvSolveLinearSystem3Relative(x, *metric, v)) v = x;
}

// The dot product of two unit vectors, kept in [-1, 1] so that the limits of
// the angle tests (0 and 180 degrees) hold exactly.
double UnitDot(const KvVec3& a, const KvVec3& b) { return std::clamp(a.Dot(b), -1.0, 1.0); }

// Corner normals at opposite corners (b, d) and (c, a) of the face a b c d
// point the same way to within the angle.
bool CornerNormalsAgree(const KvVec3& a, const KvVec3& b, const KvVec3& c, const KvVec3& d, double cosLimit) {
    const KvVec3 ab = b - a, bc = c - b, cd = d - c, da = a - d;
    const KvVec3 pairs[2][2] = {{ab.Cross(bc), cd.Cross(da)}, {bc.Cross(cd), da.Cross(ab)}};
    for (const auto& p : pairs) {
        KvVec3 n0 = p[0], n1 = p[1];
        if (!n0.Normalize() || !n1.Normalize() || UnitDot(n0, n1) < cosLimit) return false;
    }
    return true;
}

}  // namespace

// ---- Node lookups ----------------------------------------------------------------------------

namespace {

// The nodes joined to a node by an edge, in the order of its edge list,
// each stored as `as` gives it.
template <typename List, typename As>
void NeighboursAs(const KvHexDominantMesh& m, List& list, KvMeshNodeHandle node, As as) {
    const KvMeshNode* r = m.GetNode(node);
    if (!r || !list.Alloc(r->edgeList.GetN(), 0)) {
        list.Set(0, nullptr);
        return;
    }
    int64_t i = 0;
    for (KvMeshEdgeHandle h : r->edgeList) {
        const KvMeshEdge* e = m.edgeStore.Slot(h);
        list[i++] = as(e->node[0] == node ? e->node[1] : e->node[0]);
    }
}

void Neighbours(const KvHexDominantMesh& m, KvMeshHexNodeList& list, KvMeshNodeHandle node) {
    NeighboursAs(m, list, node, [](KvMeshNodeHandle g) { return g; });
}

// One bit per handle value modulo 64: a clear bit rules a node out of a list
// without scanning it.
uint64_t BitOf(KvMeshNodeHandle h) { return uint64_t{1} << (h.Get() & 63u); }

uint64_t MaskOf(const KvMeshHexNodeList& list) {
    uint64_t mask = 0;
    for (KvMeshNodeHandle g : list) mask |= BitOf(g);
    return mask;
}

bool InList(const KvMeshHexNodeList& list, uint64_t mask, KvMeshNodeHandle g) {
    return (mask & BitOf(g)) != 0 && KvHasNode(list.GetArray(), static_cast<int>(list.GetN()), g);
}

// The entries of `from` other than b that are in `to`, in the order of `from`.
void Common(KvMeshHexNodeList& list, const KvMeshHexNodeList& from, const KvMeshHexNodeList& to, KvMeshNodeHandle b,
            uint64_t toMask) {
    list.Set(0, nullptr);
    for (KvMeshNodeHandle g : from)
        if (g != b && InList(to, toMask, g)) list.Append(g);
}

void Common(KvMeshHexNodeList& list, const KvMeshHexNodeList& from, const KvMeshHexNodeList& to, KvMeshNodeHandle b) {
    Common(list, from, to, b, MaskOf(to));
}

using kvdetail::RawNodeList;

// Where the face search reads neighbour lists: through the records, or from
// a table built beforehand (kvdetail::TableNeighbours).
struct RecordNeighbours {
    const KvHexDominantMesh& m;
    using At = const KvMeshNode*;
    // Whether every value listed is below n.
    static bool ListsBelow(int64_t) { return false; }
    At Find(uint32_t node) const { return m.GetNode(KvMeshNodeHandle(node)); }
    static int64_t Count(At r) { return r ? r->edgeList.GetN() : 0; }
    template <typename F>
    void ForEach(At r, uint32_t node, F f) const {
        if (!r) return;
        for (KvMeshEdgeHandle h : r->edgeList) {
            const KvMeshEdge* e = m.edgeStore.Slot(h);
            f(e->node[0].Get() == node ? e->node[1].Get() : e->node[0].Get());
        }
    }
    void Fill(RawNodeList& list, uint32_t node) const {
        NeighboursAs(m, list, KvMeshNodeHandle(node), [](KvMeshNodeHandle g) { return g.Get(); });
    }
    static void Corners(KvMeshElem3dHandle, const KvMeshElem3d* r, KvMeshNodeHandle node[4]) { r->GetNodeList(node); }
    // No bound known beforehand.
    static int64_t Most() { return -1; }
    // The node's neighbours, filled into buf where they have no place to be read.
    KvMeshNodeNeighbourTable::Span List(RawNodeList& buf, uint32_t node) const {
        Fill(buf, node);
        return {buf.begin(), buf.end()};
    }
};

}  // namespace

namespace {

struct NeighbourFill {
    const KvHexDominantMesh* mesh = nullptr;
    const int64_t* start = nullptr;
    uint32_t* neighbour = nullptr;
    int64_t from = 0, to = 0;
};

void FillNeighbours(NeighbourFill* f) {
    const KvHexDominantMesh& m = *f->mesh;
    for (int64_t h = f->from; h < f->to; ++h) {
        if (f->start[h + 1] == f->start[h]) continue;
        uint32_t* out = f->neighbour + f->start[h];
        const uint32_t node = static_cast<uint32_t>(h);
        for (KvMeshEdgeHandle e : m.nodeStore.Slot(node)->edgeList) {
            const KvMeshEdge* edge = m.edgeStore.Slot(e);
            *out++ = edge->node[0].Get() == node ? edge->node[1].Get() : edge->node[0].Get();
        }
    }
}

}  // namespace

bool KvMeshNodeNeighbourTable::Build(const KvHexDominantMesh& mesh, int nThread) {
    static std::atomic<uint64_t> lastSerial{0};
    serial_ = ++lastSerial;
    const int64_t n = mesh.nodeStore.nSlot;
    try {
        start_.assign(static_cast<size_t>(n + 1), 0);
        int64_t total = 0;
        for (int64_t h = 0; h < n; ++h) {
            start_[h] = total;
            const KvMeshNode* r = mesh.nodeStore.Slot(static_cast<uint32_t>(h));
            if (KvMeshItemStore<KvMeshNode>::IsLiveState(r->state)) total += r->edgeList.GetN();
        }
        start_[n] = total;
        most_ = 0;
        for (int64_t h = 0; h < n; ++h) most_ = std::max(most_, start_[h + 1] - start_[h]);
        neighbour_.resize(static_cast<size_t>(total));
    } catch (const std::bad_alloc&) {
        start_ = {};
        neighbour_ = {};
        bound_ = 0;
        most_ = 0;
        return false;
    }
    // One run of nodes per thread (each record is a thread of its own).
    const int64_t nPart = std::max<int64_t>(1, std::min<int64_t>(nThread, n / 4096));
    std::unique_ptr<NeighbourFill[]> part(new NeighbourFill[nPart]);
    for (int64_t p = 0; p < nPart; ++p)
        part[p] = {&mesh, start_.data(), neighbour_.data(), n * p / nPart, n * (p + 1) / nPart};
    KvRunInParallel(FillNeighbours, nPart, part.get());
    bound_ = 0;
    for (uint32_t g : neighbour_) bound_ = std::max(bound_, g + 1);
    return true;
}

KVRESULT KvHexDominantMesh::FindCommonNeighbourNode(KvMeshHexNodeList& list, KvMeshNodeHandle a,
                                                    KvMeshNodeHandle b) const {
    KvMeshHexNodeList na, nb;
    Neighbours(*this, na, a);
    Neighbours(*this, nb, b);
    Common(list, na, nb, b);
    return KVOK;
}

// ---- Candidates ------------------------------------------------------------------------------

KVBOOL KvHexDominantMesh::GetPotentialHexNodeAroundTet(KvMeshHexNodeList& list, KvMeshElem3dHandle tet) const {
    list.Set(0, nullptr);
    const KvMeshElem3d* r = GetElem3d(tet);
    if (!r || r->GetType() != KVMESH_TET) return 0;
    KvMeshNodeHandle t[4];
    r->GetNodeList(t);
    // Per row: the two tet edges that become the hexahedron's diagonals, the
    // tet nodes Y, A, G, T and the faces J, I, S, L.
    static constexpr int kRow[3][10] = {
        {3, 1, 1, 0, 3, 2, 2, 1, 3, 0},
        {2, 4, 1, 2, 0, 3, 3, 1, 0, 2},
        {0, 5, 0, 2, 3, 1, 1, 0, 3, 2},
    };
    KvMeshNodeHandle apex[4];
    bool apexDone = false, apexOk = true;
    for (const auto& row : kRow) {
        const KvMeshEdge* e0 = GetEdge(r->edge[row[0]]);
        const KvMeshEdge* e1 = GetEdge(r->edge[row[1]]);
        if (!e0 || !e1 || e0->elem3dList.GetN() != 4 || e1->elem3dList.GetN() != 4) continue;
        if (!apexDone) {
            for (int f = 0; f < 4; ++f) {
                const KvMeshElem3dHandle across = GetNeighborElem3dAcrossFace(tet, r->face[f]);
                apex[f] = across.IsNull() ? KvMeshNodeHandle() : GetTetNodeOppositeToFace(across, r->face[f]);
                apexOk = apexOk && !apex[f].IsNull();
            }
            apexDone = true;
        }
        if (!apexOk) continue;
        const KvMeshNodeHandle Y = t[row[2]], A = t[row[3]], G = t[row[4]], T = t[row[5]];
        const KvMeshNodeHandle J = apex[row[6]], I = apex[row[7]], S = apex[row[8]], L = apex[row[9]];
        Append(list, {Y, S, A, J, G, L, T, I});
        Append(list, {Y, J, G, L, A, I, T, S});
    }
    return list.GetN() > 0 ? 1 : 0;
}

KVRESULT KvHexDominantMesh::GetPotentialHexNodeAroundTetFace(KvMeshHexNodeList& list, KvMeshElem3dHandle tet,
                                                             int k) const {
    return kvdetail::FaceCandidates(*this, RecordNeighbours{*this}, list, tet, k, static_cast<KvMeshHexGroupTest*>(nullptr));
}

KVRESULT KvMeshGetPotentialHexNodeAroundTetFace(const KvHexDominantMesh& mesh, const KvMeshNodeNeighbourTable& table,
                                                KvMeshHexNodeList& list, KvMeshElem3dHandle tet, int k,
                                                KvMeshHexGroupTest* test) {
    return kvdetail::FaceCandidates(mesh, kvdetail::TableNeighbours{table}, list, tet, k, test);
}

namespace {

// How the edge search reads a tet's corners.
struct RecordCorners {
    void operator()(KvMeshElem3dHandle, const KvMeshElem3d* r, KvMeshNodeHandle node[4]) const { r->GetNodeList(node); }
};

// The rings of six tets around edges, as walked from one of them, kept on
// each thread for the life of one neighbour table (one search of a mesh
// that does not change): each tet of a ring walks it again. A ring is kept
// only when its walk came back to the tet it began at, so that a walk from
// any of its tets goes the same way round.
class EdgeRings {
public:
    struct Ring {
        uint32_t a, b;  // the edge's ends as the walk's tets have them
        uint32_t node[6];  // node[i] and node[i + 1] with a and b: tet[i]
        uint32_t tet[6];
    };
    // The ring of the edge, when kept with the same ends.
    const Ring* Find(uint64_t serial, KvMeshEdgeHandle edge, KvMeshNodeHandle a, KvMeshNodeHandle b) {
        if (serial != serial_) Reset(serial);
        const Entry& e = entry_[edge.Get() & (kSize - 1)];
        return e.tag == edge.Get() + uint64_t{1} && e.ring.a == a.Get() && e.ring.b == b.Get() ? &e.ring : nullptr;
    }
    void Keep(KvMeshEdgeHandle edge, const Ring& ring) {
        Entry& e = entry_[edge.Get() & (kSize - 1)];
        e.tag = edge.Get() + uint64_t{1};
        e.ring = ring;
    }

private:
    static constexpr uint32_t kSize = 2048;
    struct Entry {
        uint64_t tag = 0;  // handle + 1; 0: empty
        Ring ring;
    };
    void Reset(uint64_t serial) {
        serial_ = serial;
        for (Entry& e : entry_) e.tag = 0;
    }
    uint64_t serial_ = 0;
    Entry entry_[kSize];
};
thread_local std::unique_ptr<EdgeRings> t_edgeRings;

struct CachedCorners {
    uint64_t serial;
    void operator()(KvMeshElem3dHandle h, const KvMeshElem3d* r, KvMeshNodeHandle node[4]) const {
        kvdetail::t_tetCorners.Read(serial, h, r, node);
    }
};

template <typename Corners>
KVRESULT EdgeCandidates(const KvHexDominantMesh& m, const Corners& corners, KvMeshHexNodeList& list,
                        KvMeshElem3dHandle tet, int edgeIndex) {
    list.Set(0, nullptr);
    const KvMeshElem3d* r = m.GetElem3d(tet);
    if (!r || r->GetType() != KVMESH_TET || edgeIndex < 0 || edgeIndex > 5) return KVOK;
    const KvMeshEdgeHandle edge = r->edge[edgeIndex];
    const KvMeshEdge* e = m.GetEdge(edge);
    if (!e || e->elem3dList.GetN() != 6 || m.IsBoundaryEdge(edge)) return KVOK;
    KvMeshNodeHandle t[4];
    corners(tet, r, t);
    // By the nodes the edge joins: the diagonal's ends A, B and the first
    // ring node.
    static constexpr int kCase[6][3] = {{1, 3, 0}, {2, 3, 1}, {0, 3, 2}, {0, 1, 3}, {1, 2, 3}, {0, 2, 1}};
    const int* c = nullptr;
    for (const auto& row : kCase) {
        const KvMeshNodeHandle p = t[row[0]], q = t[row[1]];
        if ((e->node[0] == p && e->node[1] == q) || (e->node[0] == q && e->node[1] == p)) {
            c = row;
            break;
        }
    }
    if (!c) return KVOK;
    const KvMeshNodeHandle A = t[c[0]], B = t[c[1]], R0 = t[c[2]];
    KvMeshNodeHandle R[6];
    EdgeRings* rings = nullptr;
    const EdgeRings::Ring* ring = nullptr;
    if constexpr (std::is_same_v<Corners, CachedCorners>) {
        if (!t_edgeRings) t_edgeRings.reset(new (std::nothrow) EdgeRings());
        rings = t_edgeRings.get();
        if (rings) ring = rings->Find(corners.serial, edge, A, B);
    }
    // A ring kept holds the walk from this tet when the tet is one of its own
    // with R0 where the walk would begin.
    if (ring) {
        int at = 0;
        while (at < 6 && ring->tet[at] != tet.Get()) ++at;
        if (at < 6 && ring->node[at] == R0.Get()) {
            for (int i = 0; i < 6; ++i) R[i] = KvMeshNodeHandle(ring->node[(at + i) % 6]);
            Append(list, {R[0], R[5], A, R[1], B, R[4], R[3], R[2]});
            Append(list, {R[1], R[0], A, R[2], B, R[5], R[4], R[3]});
            return KVOK;
        }
    }
    EdgeRings::Ring walked{A.Get(), B.Get(), {}, {}};
    // Kept only when no read of the walk gave a message: the walks it
    // spares would give them again.
    bool quiet = rings != nullptr;
    KvMeshNodeHandle D = R0;
    KvMeshElem3dHandle current = tet;
    for (int i = 0; i < 6; ++i) {
        walked.tet[i] = current.Get();
        quiet = quiet && m.elem3dStore.IsLive(current);
        const KvMeshElem3d* cur = m.GetElem3d(current);
        if (!cur || cur->GetType() != KVMESH_TET) return KVOK;
        KvMeshNodeHandle n[4];
        corners(current, cur, n);
        if constexpr (std::is_same_v<Corners, CachedCorners>)
            quiet = quiet && kvdetail::t_tetCorners.Holds(corners.serial, current);
        int at = -1;
        for (int k = 0; k < 4; ++k)
            if (n[k] == D) at = k;
        if (at < 0) return KVOK;
        R[i] = D;
        quiet = quiet && m.elem2dStore.IsLive(cur->face[at]);
        const KvMeshElem2d* across = m.GetElem2d(cur->face[at]);
        if (!across || across->elem3dList.GetN() != 2) return KVOK;
        if (across->elem3dList[0] == current)
            current = across->elem3dList[1];
        else if (across->elem3dList[1] == current)
            current = across->elem3dList[0];
        else
            return KVOK;
        KvMeshNodeHandle next;
        for (int k = 0; k < 4; ++k)
            if (n[k] != D && n[k] != A && n[k] != B) next = n[k];
        D = next;
    }
    if (D != R0) {
        KvErrorPrintf("KvHexDominantMesh::GetPotentialHexNodeAroundTetEdge()\n");
        KvErrorPrintf("  Error in topology table?\n");
        return KVERR;
    }
    if (quiet && current == tet) {
        for (int i = 0; i < 6; ++i) walked.node[i] = R[i].Get();
        rings->Keep(edge, walked);
    }
    Append(list, {R[0], R[5], A, R[1], B, R[4], R[3], R[2]});
    Append(list, {R[1], R[0], A, R[2], B, R[5], R[4], R[3]});
    return KVOK;
}

}  // namespace

KVRESULT KvHexDominantMesh::GetPotentialHexNodeAroundTetEdge(KvMeshHexNodeList& list, KvMeshElem3dHandle tet,
                                                             int edgeIndex) const {
    return EdgeCandidates(*this, RecordCorners{}, list, tet, edgeIndex);
}

KVRESULT KvMeshGetPotentialHexNodeAroundTetEdge(const KvHexDominantMesh& mesh, const KvMeshNodeNeighbourTable& table,
                                                KvMeshHexNodeList& list, KvMeshElem3dHandle tet, int edgeIndex) {
    return EdgeCandidates(mesh, CachedCorners{table.Serial()}, list, tet, edgeIndex);
}

// ---- Geometric face checks -------------------------------------------------------------------

namespace {

// The candidate searches ask with the same few angles millions of times,
// each face check of a candidate with its own in turn: a few are kept.
double CosOf(double angle) {
    struct Kept {
        double angle = 0.0, cos = 1.0;
    };
    thread_local Kept kept[4];
    thread_local unsigned next = 0;
    for (const Kept& k : kept)
        if (k.angle == angle) return k.cos;
    Kept& k = kept[next++ % 4];
    k = {angle, std::cos(angle)};
    return k.cos;
}

// Whether Normalize would refuse a vector of this square length.
bool TooShort(double sq) { return !(sq > KvTolerance * KvTolerance); }

// Where the absolute cosine between two vectors lies against a limit, told
// from their dot product and square lengths without the square roots and
// divisions of the unit vectors. The rounding of either way is some 1e-15
// on the cosine; within a far wider margin of the limit the unit vectors
// decide, as they did before, so every verdict is theirs.
class CosineBound {
public:
    enum Side { kBelow, kAbove, kNear };
    explicit CosineBound(double cosLimit) {
        constexpr double kMargin = 1e-9;
        usable_ = cosLimit - kMargin > 0.0 && cosLimit + kMargin < 1.0;
        below_ = (cosLimit - kMargin) * (cosLimit - kMargin);
        above_ = (cosLimit + kMargin) * (cosLimit + kMargin);
    }
    // sq1, sq2: square lengths that Normalize accepts.
    Side Of(double dot, double sq1, double sq2) const {
        const double q = sq1 * sq2;
        // Far from underflow and overflow, where the relative bounds hold.
        if (!usable_ || !(q < 1e280) || !(q > 1e-280)) return kNear;
        const double d2 = dot * dot;
        if (d2 < below_ * q) return kBelow;
        if (d2 > above_ * q) return kAbove;
        return kNear;
    }

private:
    bool usable_;
    double below_, above_;
};

// Whether the two triangles on either side of the diagonal a c of the face
// a b c e lie within the angle of one plane.
[[gnu::always_inline]] inline bool DiagonalFlat(const KvVec3& a, const KvVec3& b, const KvVec3& c, const KvVec3& e,
                                                double cosLimit, const CosineBound& bound) {
    KvVec3 n1 = (b - a).Cross(c - a), n2 = (e - c).Cross(a - c);
    const double sq1 = n1.SquareLength(), sq2 = n2.SquareLength();
    if (TooShort(sq1) || TooShort(sq2)) return false;
    const CosineBound::Side side = bound.Of(n1.Dot(n2), sq1, sq2);
    if (side == CosineBound::kBelow) return false;
    if (side == CosineBound::kAbove) return true;
    return n1.Normalize() && n2.Normalize() && !(std::fabs(UnitDot(n1, n2)) < cosLimit);
}

// A hexahedron's diagonals as the warp check reads them (a b c e, each
// face's first then its second), faces in kHexWarpQuad's order, except
// that the first diagonals of its first three faces come before their
// second ones: the searches' rejects fail there several times as often.
constexpr auto kHexWarpDiagonals = [] {
    struct {
        int8_t at[12][4] = {};
    } t;
    constexpr int kOrder[12][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1},
                                   {3, 0}, {3, 1}, {4, 0}, {4, 1}, {5, 0}, {5, 1}};
    for (int i = 0; i < 12; ++i) {
        const int* q = kHexWarpQuad[kOrder[i][0]];
        const int d = kOrder[i][1];
        t.at[i][0] = static_cast<int8_t>(q[d]);
        t.at[i][1] = static_cast<int8_t>(q[d + 1]);
        t.at[i][2] = static_cast<int8_t>(q[(d + 2) % 4]);
        t.at[i][3] = static_cast<int8_t>(q[(d + 3) % 4]);
    }
    return t;
}();

// Both diagonals of the face p0 p1 p2 p3, as the hexahedron's table has them.
bool QuadFlat(const KvVec3 p[4], double cosLimit, const CosineBound& bound) {
    for (int d = 0; d < 2; ++d)
        if (!DiagonalFlat(p[d], p[d + 1], p[(d + 2) % 4], p[(d + 3) % 4], cosLimit, bound)) return false;
    return true;
}

}  // namespace

KVBOOL KvHexDominantMesh::CheckQuadWarp(const KvVec3 pos[4], double angle) {
    return CheckQuadWarpAtCos(pos, CosOf(angle));
}

KVBOOL KvHexDominantMesh::CheckQuadWarpAtCos(const KvVec3 pos[4], double cosAngle) {
    return QuadFlat(pos, cosAngle, CosineBound(cosAngle)) ? 1 : 0;
}

KVBOOL KvHexDominantMesh::CheckFaceWarp(int type, const KvVec3 pos[], double angle, const KvMatrix3x3* metric) {
    const double cosLimit = CosOf(angle);
    const CosineBound bound(cosLimit);
    // Every diagonal must pass: their order changes nothing but the cost.
    if (type == KVMESH_HEX && !metric) {
        for (const auto& at : kHexWarpDiagonals.at)
            if (!DiagonalFlat(pos[at[0]], pos[at[1]], pos[at[2]], pos[at[3]], cosLimit, bound)) return 0;
        return 1;
    }
    const int(*face)[4] = nullptr;
    const int nFace = QuadFacesOf(type, face);
    if (type == KVMESH_HEX) face = kHexWarpQuad;
    for (int f = 0; f < nFace; ++f) {
        const int* q = face[f];
        KvVec3 p[4] = {pos[q[0]], pos[q[1]], pos[q[2]], pos[q[3]]};
        if (metric)
            for (KvVec3& v : p) Solve(v, metric);
        if (!QuadFlat(p, cosLimit, bound)) return 0;
    }
    return 1;
}

namespace {

// A hexahedron's twelve edges, each by its ends as first met walking the
// sides of kHexQuad, and each side's edges in its order. A side walked the
// other way is its edge negated, to the bit: products and square lengths
// come out the same up to sign.
constexpr auto kHexEdges = [] {
    struct {
        int8_t end[12][2] = {};
        int8_t side[6][4] = {};
    } t;
    int n = 0;
    for (int f = 0; f < 6; ++f)
        for (int k = 0; k < 4; ++k) {
            const int a = kHexQuad[f][k], b = kHexQuad[f][(k + 1) % 4];
            int e = 0;
            while (e < n && !((t.end[e][0] == a && t.end[e][1] == b) || (t.end[e][0] == b && t.end[e][1] == a))) ++e;
            if (e == n) {
                t.end[n][0] = static_cast<int8_t>(a);
                t.end[n++][1] = static_cast<int8_t>(b);
            }
            t.side[f][k] = static_cast<int8_t>(e);
        }
    return t;
}();

}  // namespace

KVBOOL KvHexDominantMesh::CheckHexFaceCornerAngle(const KvVec3 pos[8], double angle, const KvMatrix3x3* metric) {
    const double cosLimit = CosOf(angle);
    if (!metric) {
        // Each of the twelve edges bounds four face corners: normalised
        // once.
        KvVec3 edge[12];
        double sq[12];
        for (int e = 0; e < 12; ++e) {
            edge[e] = pos[kHexEdges.end[e][1]] - pos[kHexEdges.end[e][0]];
            sq[e] = edge[e].SquareLength();
            if (TooShort(sq[e])) return 0;
        }
        const CosineBound bound(cosLimit);
        for (const auto& side : kHexEdges.side)
            for (int k = 0; k < 4; ++k) {
                const int i = side[k], j = side[(k + 1) % 4];
                const CosineBound::Side at = bound.Of(edge[i].Dot(edge[j]), sq[i], sq[j]);
                if (at == CosineBound::kAbove) return 0;
                if (at == CosineBound::kBelow) continue;
                KvVec3 u = edge[i], v = edge[j];
                u.Normalize();
                v.Normalize();
                if (std::fabs(UnitDot(u, v)) > cosLimit) return 0;
            }
        return 1;
    }
    for (const auto& f : kHexQuad) {
        for (int k = 0; k < 4; ++k) {
            KvVec3 u = pos[f[(k + 1) % 4]] - pos[f[k]], v = pos[f[(k + 2) % 4]] - pos[f[(k + 1) % 4]];
            Solve(u, metric);
            Solve(v, metric);
            if (!u.Normalize() || !v.Normalize() || std::fabs(UnitDot(u, v)) > cosLimit) return 0;
        }
    }
    return 1;
}

KVBOOL KvHexDominantMesh::CheckFaceCornerNormal(int type, const KvVec3 pos[], double angle, const KvMatrix3x3* metric) {
    const int(*face)[4] = nullptr;
    const int nFace = QuadFacesOf(type, face);
    const double cosLimit = CosOf(angle);
    // At the default half turn no clamped cosine is under the limit: only
    // a normal too short to normalise fails.
    const bool lengthsOnly = cosLimit <= -1.0;
    if (lengthsOnly && !metric && type == KVMESH_HEX) {
        // The corner normals from the twelve edges, each worked out once.
        KvVec3 edge[12];
        for (int e = 0; e < 12; ++e) edge[e] = pos[kHexEdges.end[e][1]] - pos[kHexEdges.end[e][0]];
        for (const auto& side : kHexEdges.side)
            for (int k = 0; k < 4; ++k)
                if (TooShort(edge[side[k]].Cross(edge[side[(k + 1) % 4]]).SquareLength())) return 0;
        return 1;
    }
    for (int f = 0; f < nFace; ++f) {
        KvVec3 p[4];
        for (int k = 0; k < 4; ++k) {
            p[k] = pos[face[f][k]];
            Solve(p[k], metric);
        }
        if (lengthsOnly) {
            const KvVec3 ab = p[1] - p[0], bc = p[2] - p[1], cd = p[3] - p[2], da = p[0] - p[3];
            if (TooShort(ab.Cross(bc).SquareLength()) || TooShort(cd.Cross(da).SquareLength()) ||
                TooShort(bc.Cross(cd).SquareLength()) || TooShort(da.Cross(ab).SquareLength()))
                return 0;
            continue;
        }
        if (!CornerNormalsAgree(p[0], p[1], p[2], p[3], cosLimit)) return 0;
    }
    return 1;
}

KVBOOL KvHexDominantMesh::CheckFaceCornerNormalOfNodeList(int type, const KvMeshNodeHandle node[], double angle,
                                                          const KvMatrix3x3* metric) const {
    int nFace = 0, size[KVMESH_MAX_FACE];
    KvMeshNodeHandle face[KVMESH_MAX_FACE][4];
    if (!MakeFaceListFromNodeList(nFace, size, face, type, node)) return 1;
    const double cosLimit = std::cos(angle);
    for (int f = 0; f < nFace; ++f) {
        if (size[f] != 4) continue;
        KvVec3 p[4];
        for (int k = 0; k < 4; ++k) {
            p[k] = GetNodePosition(face[f][k]);
            Solve(p[k], metric);
        }
        if (!CornerNormalsAgree(p[0], p[1], p[2], p[3], cosLimit)) return 0;
    }
    return 1;
}

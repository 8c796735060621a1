#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <type_traits>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/array.h"
#include "foundation/huge_pages.h"
#include "foundation/parallel.h"
#include "foundation/run_beside.h"
#include "meshopt/exact_root.h"
#include "meshopt/mesh_quality.h"
#include "meshopt/node_grouping.h"
#include "meshopt/node_waves.h"
#include "meshopt/smoother.h"

namespace {

// One scaled triple product of a corner: vector k is fixed (normalised once
// here, as every measure would normalise it again to the same bits) or runs
// between the node's trial position x and a fixed end.
struct CornerTriple {
    KvVec3 v[3];
    uint8_t moving = 0;    // bit k: vector k follows the node
    uint8_t fromNode = 0;  // bit k: x is the head (x - v[k]), otherwise the tail (v[k] - x)
    // False when a fixed vector is too short to normalise: the estimate
    // below would not bound the measure then.
    bool bounded = true;
    // With one moving vector k (else -1), the estimate's product taken in
    // the cyclic order that starts at k: the other two crossed, once, and
    // negated where vector k is v[k] - x, so that it dots with x - v[k].
    int8_t single = -1;
    KvVec3 fixedCross;
};

// One corner whose scaled Jacobian enters the single-measure node quality
// (KvMeshQuality::GetMinJacobianDeterminantAroundNode): the node's own corner
// in each of its elements, and the far end of each of its edges in each
// element on that edge.
struct CornerRef {
    int type = 0;
    int corner = -1;
    // Its triples in the node's triple list; none for a corner that cannot
    // be measured, which then goes the plain way below.
    int firstTriple = 0;
    int nTriple = 0;
    // Its element among those read around the node. Corner positions are
    // read once: while the node tries its candidates only its own position
    // changes (no other thread moves a neighbour), so only the slots in
    // `moving` differ at a measure.
    int elem = -1;
    uint32_t moving = 0;
    // What PrepareTrials needs of the triples that do not depend on the
    // trials' spread, taken with the triples: the smallest reach over the
    // triples with a moving vector (0 where one cannot bound its turn), and
    // the shortest of their moving vectors at the node's position.
    double reach = 0.0;
    double shortest = std::numeric_limits<double>::infinity();
    // Its value at the node's position less twice the estimate's slack, set
    // by PrepareTrials: what a trial bounds it from.
    double base = 0.0;
    // Its estimate at the position the triples were built at, taken with
    // them where startOk (EstimateAt would give the same bits).
    double start = 0.0;
    bool startOk = false;
};
using CornerRefs = KvArray<CornerRef, 128>;
using CornerTriples = KvArray<CornerTriple, 160>;

// How far the estimate may lie from the measure. Both are within some tens
// of roundings (~1e-14) of the exact scaled product, which lies in [-1, 1];
// the margin keeps four orders of magnitude on that.
constexpr double kEstimateSlack = 1e-10;

// sq > tol2 && sq > 1e-280 as one comparison, for any tol2 (one that is
// not a number gives one, and no sq is above it): the range tests of the
// estimates below, whose tol2 is the same for a node's every corner.
inline double LowerSquare(double tol2) { return std::max(tol2, 1e-280); }

// KvVec3::Normalize to the bit, without the call.
inline bool NormalizeInline(KvVec3& v, double tol2) {
    const double sq = v.SquareLength();
    if (!(sq > tol2)) return false;
    const double len = std::sqrt(sq);
    v.x /= len;
    v.y /= len;
    v.z /= len;
    return true;
}

KvVec3 TrialVector(const CornerTriple& t, int k, const KvVec3& x) {
    return (t.fromNode >> k) & 1u ? x - t.v[k] : t.v[k] - x;
}

// The same product from one square root and one division instead of three
// of each; false where it does not stay within kEstimateSlack of TripleAt
// (a vector the measure leaves unnormalised, or a range where the product
// of squared lengths could leave the doubles).
[[gnu::always_inline]] inline bool EstimateTripleAt(const CornerTriple& t, const KvVec3& x, double tol2,
                                                    double& value) {
    if (!t.bounded) return false;
    if (t.single >= 0) {
        const KvVec3 e = x - t.v[t.single];
        const double sq = e.SquareLength();
        if (!(sq > LowerSquare(tol2) && sq < 1e280)) return false;
        value = e.Dot(t.fixedCross) / std::sqrt(sq);
        return true;
    }
    // The node's own corner, every vector v[k] - x: the loop below without
    // its bit tests (1.0 times the first square is that square).
    if (t.moving == 7 && t.fromNode == 0) {
        const KvVec3 e0 = t.v[0] - x, e1 = t.v[1] - x, e2 = t.v[2] - x;
        const double s0 = e0.SquareLength(), s1 = e1.SquareLength(), s2 = e2.SquareLength();
        if (!(s0 > tol2) || !(s1 > tol2) || !(s2 > tol2)) return false;
        const double sq = s0 * s1 * s2;
        if (!(sq > 1e-280 && sq < 1e280)) return false;
        value = e2.Dot(e0.Cross(e1)) / std::sqrt(sq);
        return true;
    }
    KvVec3 e[3];
    double sq = 1.0;
    for (int k = 0; k < 3; ++k) {
        if (!((t.moving >> k) & 1u)) {
            e[k] = t.v[k];
            continue;
        }
        e[k] = TrialVector(t, k, x);
        const double s = e[k].SquareLength();
        if (!(s > tol2)) return false;
        sq *= s;
    }
    if (!(sq > 1e-280 && sq < 1e280)) return false;
    value = e[2].Dot(e[0].Cross(e[1])) / std::sqrt(sq);
    return true;
}

// The triples of one corner into t[0, r.nTriple), whose room is sized; x:
// the node's position, at which PrepareTrials bounds the corner.
[[gnu::always_inline]] inline void FillTriples(CornerTriple* t, CornerRef& r, const int8_t (*end)[3][2],
                                               const KvVec3 pos[], const KvVec3& x, double tol2) {
    // The reach of PrepareTrials without its spread test, which the smallest
    // shortest vector decides for all triples at once.
    double reach = KVMESH_QUALITY_NONE;
    for (int i = 0; i < r.nTriple; ++i, ++t) {
        // Every field a measure reads is set below (fixedCross only with a
        // single moving vector).
        t->moving = 0;
        t->fromNode = 0;
        t->bounded = true;
        t->single = -1;
        double shortest = KVMESH_QUALITY_NONE;
        int moving = 0;
        for (int k = 0; k < 3; ++k) {
            const int head = end[i][k][0], tail = end[i][k][1];
            const bool headMoves = (r.moving >> head) & 1u, tailMoves = (r.moving >> tail) & 1u;
            if (headMoves != tailMoves) {
                t->moving |= static_cast<uint8_t>(1u << k);
                if (headMoves) t->fromNode |= static_cast<uint8_t>(1u << k);
                t->v[k] = headMoves ? pos[tail] : pos[head];
                // TrialVector(t, k, x), as the trials take it.
                const KvVec3 d = headMoves ? x - t->v[k] : t->v[k] - x;
                ++moving;
                shortest = std::min(shortest, d.SquareLength());
                continue;
            }
            // x - x is zero wherever x is.
            t->v[k] = headMoves ? KvVec3() : pos[head] - pos[tail];
            if (!NormalizeInline(t->v[k], tol2)) t->bounded = false;
        }
        if (t->moving == 1 || t->moving == 2 || t->moving == 4) {
            t->single = static_cast<int8_t>(t->moving == 1 ? 0 : t->moving == 2 ? 1 : 2);
            t->fixedCross = t->v[(t->single + 1) % 3].Cross(t->v[(t->single + 2) % 3]);
            if (!t->fromNode) t->fixedCross = -t->fixedCross;
        }
        if (moving == 0) continue;
        // Once 0 the reach stays 0, whatever follows.
        if (!t->bounded || !(shortest > 4.5 * tol2 && shortest < 1e250)) {
            reach = 0.0;
            continue;
        }
        r.shortest = std::min(r.shortest, shortest);
        const double scale = 1.05 * moving;
        reach = std::min(reach, shortest / (scale * scale));
    }
    r.reach = reach;
}

// How a corner with a single triple takes its vectors when the node is the
// element's corner m alone, the usual case: found once per type, corner and
// m instead of from the corner bits at every triple. Kind 1: the node's own
// corner, every vector runs from a neighbour's end to the node; kind 2 + s:
// the node is neighbour s, whose vector alone moves. Kind 0: FillTriples.
struct CornerPlan {
    int8_t kind = 0;
    int8_t nb[3] = {};
    // The corner, the node's corner and the element type the entry is for:
    // a layout records a planned corner by them, and the far fill reads the
    // corner from here.
    int8_t corner = 0;
    int8_t m = 0;
    int8_t type = 0;
    int8_t unused = 0;
};

// One table, so that a replayed corner finds its entry from one index.
struct CornerPlans {
    static constexpr int Index(int type, int corner, int m) {
        return (type * KVMESH_MAX_NODE + corner) * KVMESH_MAX_NODE + m;
    }
    CornerPlan p[(KVMESH_HEX7 + 1) * KVMESH_MAX_NODE * KVMESH_MAX_NODE];
    CornerPlan& At(int type, int corner, int m) { return p[Index(type, corner, m)]; }
    const CornerPlan& At(int type, int corner, int m) const { return p[Index(type, corner, m)]; }
};

void BuildCornerPlans(CornerPlans& plans) {
    const KvMeshQuality::CornerTripleRows& rows = KvMeshQuality::GetCornerTripleRows();
    for (int type = KVMESH_TET; type <= KVMESH_HEX7; ++type)
        for (int c = 0; c < KvMeshNumNodeTable[type]; ++c) {
            if (rows.n[type][c] != 1) continue;
            const int8_t(*end)[2] = rows.end[type][c][0];
            if (end[0][1] != c || end[1][1] != c || end[2][1] != c) continue;
            for (int m = 0; m < KvMeshNumNodeTable[type]; ++m) {
                CornerPlan& plan = plans.At(type, c, m);
                plan.corner = static_cast<int8_t>(c);
                plan.m = static_cast<int8_t>(m);
                plan.type = static_cast<int8_t>(type);
                for (int k = 0; k < 3; ++k) plan.nb[k] = end[k][0];
                int at = -1, hits = 0;
                for (int k = 0; k < 3; ++k)
                    if (end[k][0] == m) {
                        at = k;
                        ++hits;
                    }
                if (m == c && hits == 0) plan.kind = 1;
                if (m != c && hits == 1) plan.kind = static_cast<int8_t>(2 + at);
            }
        }
}

const CornerPlans& GetCornerPlans() {
    static CornerPlans plans;
    static const bool built = (BuildCornerPlans(plans), true);
    (void)built;
    return plans;
}

// The plan of a corner, or null where it has none and FillTriples takes it.
const CornerPlan* FindCornerPlan(const CornerPlans& plans, const CornerRef& r) {
    const bool known = static_cast<unsigned>(r.type) <= static_cast<unsigned>(KVMESH_HEX7) &&
                       static_cast<unsigned>(r.corner) < static_cast<unsigned>(KVMESH_MAX_NODE);
    const uint32_t m = r.moving;
    if (!known || m == 0 || (m & (m - 1)) != 0 || m >= (1u << KVMESH_MAX_NODE)) return nullptr;
    const CornerPlan& plan = plans.At(r.type, r.corner, __builtin_ctz(m));
    return plan.kind != 0 ? &plan : nullptr;
}

// The triple of a kind 1 corner at `corner`, as FillTriples makes it, and
// the corner's estimate at x (EstimateAt's operations on the same vectors in
// the same order) from the differences found on the way. nb: the positions
// of the plan's neighbours, in its order.
[[gnu::always_inline]] inline void FillOwnCornerFrom(CornerTriple* t, CornerRef& r, const KvVec3* const nb[3],
                                                     const KvVec3& x, double tol2) {
    t->moving = 7;
    t->fromNode = 0;
    t->bounded = true;
    t->single = -1;
    KvVec3 d[3];
    double sq[3];
    double shortest = KVMESH_QUALITY_NONE;
    // In locals: the stores into the triple may alias them.
    const KvVec3 at = x;
    for (int k = 0; k < 3; ++k) {
        const KvVec3 v = *nb[k];
        t->v[k] = v;
        d[k] = v - at;
        sq[k] = d[k].SquareLength();
        shortest = std::min(shortest, sq[k]);
    }
    double product = 1.0;
    for (int k = 0; k < 3; ++k) product *= sq[k];
    r.startOk = sq[0] > tol2 && sq[1] > tol2 && sq[2] > tol2 && product > 1e-280 && product < 1e280;
    if (r.startOk) r.start = std::min(KVMESH_QUALITY_NONE, d[2].Dot(d[0].Cross(d[1])) / KvRootOf(product));
    // Both set on every path: a replayed corner's are not set before. The
    // shortest is never a number's absence here, so the least with the
    // infinity they start from is itself.
    if (!(shortest > 4.5 * tol2 && shortest < 1e250)) {
        r.reach = 0.0;
        r.shortest = std::numeric_limits<double>::infinity();
        return;
    }
    r.shortest = shortest;
    constexpr double scale = 1.05 * 3;
    r.reach = std::min(KVMESH_QUALITY_NONE, shortest / (scale * scale));
}

[[gnu::always_inline]] inline void FillOwnCorner(CornerTriple* t, CornerRef& r, const CornerPlan& plan,
                                                 const KvVec3 pos[], const KvVec3& x, double tol2) {
    const KvVec3* const nb[3] = {&pos[plan.nb[0]], &pos[plan.nb[1]], &pos[plan.nb[2]]};
    FillOwnCornerFrom(t, r, nb, x, tol2);
}

// What a far corner's triple and estimate take from the edge between the
// node and the corner alone: the corners of one edge follow each other in a
// node's list, and share it.
struct FarEdge {
    // The corner's node (its handle, or its place among a replayed node's
    // distinct neighbours): the same key is the same position.
    uint32_t far = 0;
    bool set = false;
    KvVec3 d;
    double root = 0.0;
    bool startOk = false;
    bool reachOk = false;
    double shortest = 0.0;
    double reach = 0.0;

    // Its fields for the node at x and the corner's node h at `at`, unless
    // they are those already held.
    [[gnu::always_inline]] void Take(uint32_t h, const KvVec3& at, const KvVec3& x, double tol2) {
        if (set && h == far) return;
        set = true;
        far = h;
        d = x - at;
        const double sq = d.SquareLength();
        startOk = sq > LowerSquare(tol2) && sq < 1e280;
        if (startOk) root = KvRootOf(sq);
        // Not a number or above the cap gives the cap, as in the rows' fill.
        shortest = std::min(KVMESH_QUALITY_NONE, sq);
        reachOk = shortest > 4.5 * tol2 && shortest < 1e250;
        constexpr double scale = 1.05 * 1;
        if (reachOk) reach = std::min(KVMESH_QUALITY_NONE, shortest / (scale * scale));
    }
};

// The same for a kind 2 corner whose neighbour S is the node. Its fixed
// vectors a = pa - at and b = pb - at are normalised as NormalizeInline does
// it, and crossed as KvVec3::Cross does it, one vector per lane: the same
// operations in the same order (a product's two factors swapped gives the
// same bits).
// at: the corner's position; pa, pb: those of the plan's neighbours k1 and
// k2, read before the stores into the triple, which may alias them.
template <int S>
[[gnu::always_inline]] inline void FillFarCornerFrom(CornerTriple* t, CornerRef& r, const KvVec3 at, const KvVec3 pa,
                                                     const KvVec3 pb, const FarEdge& edge, double tol2) {
    constexpr int k1 = (S + 1) % 3, k2 = (S + 2) % 3;
    KvVec3 cross;
    bool bounded = false;
#if defined(__SSE2__)
    const __m128d vx = _mm_sub_pd(_mm_set_pd(pb.x, pa.x), _mm_set1_pd(at.x));
    const __m128d vy = _mm_sub_pd(_mm_set_pd(pb.y, pa.y), _mm_set1_pd(at.y));
    const __m128d vz = _mm_sub_pd(_mm_set_pd(pb.z, pa.z), _mm_set1_pd(at.z));
    const __m128d sq2 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(vx, vx), _mm_mul_pd(vy, vy)), _mm_mul_pd(vz, vz));
    if (_mm_movemask_pd(_mm_cmpgt_pd(sq2, _mm_set1_pd(tol2))) == 3) {
        const __m128d len = _mm_sqrt_pd(sq2);
        const __m128d nx = _mm_div_pd(vx, len), ny = _mm_div_pd(vy, len), nz = _mm_div_pd(vz, len);
        // [a.y b.z, b.y a.z], [a.z b.x, b.z a.x], [a.x b.y, b.x a.y]
        const __m128d cx = _mm_mul_pd(ny, _mm_shuffle_pd(nz, nz, 1));
        const __m128d cy = _mm_mul_pd(nz, _mm_shuffle_pd(nx, nx, 1));
        const __m128d cz = _mm_mul_pd(nx, _mm_shuffle_pd(ny, ny, 1));
        const __m128d cxy = _mm_sub_pd(_mm_unpacklo_pd(cx, cy), _mm_unpackhi_pd(cx, cy));
        cross.x = _mm_cvtsd_f64(cxy);
        cross.y = _mm_cvtsd_f64(_mm_unpackhi_pd(cxy, cxy));
        cross.z = _mm_cvtsd_f64(_mm_sub_sd(cz, _mm_unpackhi_pd(cz, cz)));
        _mm_storel_pd(&t->v[k1].x, nx);
        _mm_storel_pd(&t->v[k1].y, ny);
        _mm_storel_pd(&t->v[k1].z, nz);
        _mm_storeh_pd(&t->v[k2].x, nx);
        _mm_storeh_pd(&t->v[k2].y, ny);
        _mm_storeh_pd(&t->v[k2].z, nz);
        bounded = true;
    }
#endif
    if (!bounded) {
        KvVec3 a = pa - at, b = pb - at;
        const bool b1 = NormalizeInline(a, tol2);
        const bool b2 = NormalizeInline(b, tol2);
        bounded = b1 && b2;
        cross = a.Cross(b);
        t->v[k1] = a;
        t->v[k2] = b;
    }
    t->moving = 1u << S;
    t->fromNode = 1u << S;
    t->single = S;
    t->v[S] = at;
    t->bounded = bounded;
    t->fixedCross = cross;
    r.startOk = bounded && edge.startOk;
    if (r.startOk) r.start = std::min(KVMESH_QUALITY_NONE, edge.d.Dot(cross) / edge.root);
    // As for the node's own corner.
    if (!bounded || !edge.reachOk) {
        r.reach = 0.0;
        r.shortest = std::numeric_limits<double>::infinity();
        return;
    }
    r.shortest = edge.shortest;
    r.reach = edge.reach;
}

template <int S>
[[gnu::always_inline]] inline void FillFarCorner(CornerTriple* t, CornerRef& r, const CornerPlan& plan,
                                                 const KvVec3 pos[], const FarEdge& edge, double tol2) {
    FillFarCornerFrom<S>(t, r, pos[plan.corner], pos[plan.nb[(S + 1) % 3]], pos[plan.nb[(S + 2) % 3]], edge, tol2);
}

// One element around the node, read once: its corners appear in the walk
// once for the node and once per edge of the node in it.
struct ElemAround {
    KvMeshElem3dHandle handle;
    int type = 0;
    int nNode = 0;
    KvMeshNodeHandle node[KVMESH_MAX_NODE];
    KvVec3 pos[KVMESH_MAX_NODE];
    // Where a layout keeps it, the slots of the node's convex corner in this
    // element: 1 | slot k << (2 + 3 k); else 0, and the corner is found from
    // the node list.
    uint32_t convex = 0;
};

using ElemsAround = KvArray<ElemAround, 48>;

// The most triples a corner has.
constexpr int kMostTriples = 4;

// The most distinct nodes a layout names: its indices are bytes.
constexpr int kMostLocalNodes = 255;

// Per element slot, its type and node list as the first visit that reads
// the element found them from its edges: every node of an element reads it
// on the first pass otherwise. Visits of nodes that share an element never
// run at once (the grouping and the waves order them), so an entry is
// written before any other visit reads it.
struct ElemNodes {
    KvMeshNodeHandle node[KVMESH_MAX_NODE];
    int8_t type = 0;
    int8_t nNode = 0;
    uint8_t kept = 0;
};

struct ElemNodeTable {
    ElemNodes* entry = nullptr;
    size_t n = 0;
    ElemNodes* Find(KvMeshElem3dHandle h) const { return entry && h.value < n ? &entry[h.value] : nullptr; }
};

bool ReadElem(ElemAround& a, const KvHexDominantMesh* mesh, KvMeshElem3dHandle h, const ElemNodeTable& table) {
    ElemNodes* kept = table.Find(h);
    if (kept && kept->kept) {
        a.handle = h;
        a.type = kept->type;
        a.nNode = kept->nNode;
        a.convex = 0;
        std::copy_n(kept->node, a.nNode, a.node);
        KvMeshQuality::GetPositions(mesh, a.type, a.node, a.pos);
        return true;
    }
    const KvMeshElem3d* e = mesh->GetElem3d(h);
    if (!e) return false;
    a.handle = h;
    a.type = e->GetType();
    a.nNode = e->GetNumNode();
    a.convex = 0;
    const int nList = e->GetNodeList(a.node);
    KvMeshQuality::GetPositions(mesh, a.type, a.node, a.pos);
    if (kept && nList == a.nNode && a.nNode >= 0 && a.nNode <= KVMESH_MAX_NODE && a.type >= 0 && a.type <= 127) {
        std::copy_n(a.node, a.nNode, kept->node);
        kept->type = static_cast<int8_t>(a.type);
        kept->nNode = static_cast<int8_t>(a.nNode);
        kept->kept = 1;
    }
    return true;
}

// The node's elements in list order; false when one cannot be read.
bool ReadElemsAround(ElemsAround& around, const KvHexDominantMesh* mesh, const KvMeshNode* n,
                     const ElemNodeTable& table) {
    if (!around.Set(n->elem3dList.GetN(), nullptr)) return false;
    int64_t i = 0;
    for (KvMeshElem3dHandle h : n->elem3dList)
        if (!ReadElem(around[i++], mesh, h, table)) return false;
    return true;
}

// A corner without a plan: its triples from the rows, and its estimate at x
// from them. Returns the number of triples.
int FillUnplanned(CornerTriple* t, CornerRef& r, bool known, const ElemsAround& around, const KvVec3& x,
                  double tol2) {
    static const KvMeshQuality::CornerTripleRows& rows = KvMeshQuality::GetCornerTripleRows();
    r.nTriple = known ? rows.n[r.type][r.corner] : 0;
    r.startOk = false;
    if (r.nTriple == 0) return 0;
    FillTriples(t, r, rows.end[r.type][r.corner], around[r.elem].pos, x, tol2);
    r.start = KVMESH_QUALITY_NONE;
    r.startOk = true;
    for (int k = 0; k < r.nTriple && r.startOk; ++k) {
        double v = 0.0;
        r.startOk = EstimateTripleAt(t[k], x, tol2, v);
        if (r.startOk) r.start = std::min(r.start, v);
    }
    return r.nTriple;
}

// The triples of refs[0, nRef), appended in ref order, from the positions
// read around the node. One call per node, not per corner: the call and the
// room per corner cost as much as a corner's triples. `prepare(i, r)` is
// called first on each ref, in the same pass that counts the triples.
template <typename Prepare>
bool AddTriples(CornerTriples& triples, CornerRef* refs, int64_t nRef, const ElemsAround& around, const KvVec3& x,
                Prepare&& prepare) {
    static const CornerPlans& plans = GetCornerPlans();
    const int64_t base = triples.GetN();
    // Room for the most a corner can have, cut to those filled at the end:
    // a pass of its own to count them cost as much as a corner's plan.
    if (nRef > 0 && !triples.Alloc(base + kMostTriples * nRef, 1)) return false;
    const double tol2 = KvTolerance * KvTolerance;
    CornerTriple* t = triples.GetArray();
    int64_t total = base;
    FarEdge edge;
    for (int64_t i = 0; i < nRef; ++i) {
        CornerRef& r = refs[i];
        prepare(i, r);
        r.firstTriple = static_cast<int>(total);
        r.reach = 0.0;
        r.shortest = std::numeric_limits<double>::infinity();
        const bool known = static_cast<unsigned>(r.type) <= static_cast<unsigned>(KVMESH_HEX7) &&
                           static_cast<unsigned>(r.corner) < static_cast<unsigned>(KVMESH_MAX_NODE);
        const uint32_t m = r.moving;
        // A planned corner has one triple.
        const int kind = known && m != 0 && (m & (m - 1)) == 0 && m < (1u << KVMESH_MAX_NODE)
                             ? plans.At(r.type, r.corner, __builtin_ctz(m)).kind
                             : 0;
        if (kind != 0) {
            const CornerPlan& plan = plans.At(r.type, r.corner, __builtin_ctz(m));
            const KvVec3* pos = around[r.elem].pos;
            r.nTriple = 1;
            if (kind != 1) edge.Take(around[r.elem].node[plan.corner].value, pos[plan.corner], x, tol2);
            switch (kind) {
                case 1: FillOwnCorner(t + total, r, plan, pos, x, tol2); break;
                case 2: FillFarCorner<0>(t + total, r, plan, pos, edge, tol2); break;
                case 3: FillFarCorner<1>(t + total, r, plan, pos, edge, tol2); break;
                default: FillFarCorner<2>(t + total, r, plan, pos, edge, tol2); break;
            }
            ++total;
            continue;
        }
        total += FillUnplanned(t + total, r, known, around, x, tol2);
    }
    return triples.Alloc(total, 1);
}

// A replayed node's corners come as runs of one kind, each a word (kind |
// corners << 8) and a word per corner: the kind is found once per run, not
// once per corner. An unplanned corner's word is element | corner << 8 |
// moving << 16. A planned corner's word names the nodes its triple reads by
// their places among the node's distinct neighbours (a byte each), which hold
// the positions its element would read: the node's own corner its plan's
// three neighbours in plan order; a far corner the corner, then its plan's
// neighbours S + 1 and S + 2 (mod 3), then S, the neighbour that is the node.
// The layout is first written with a planned corner's element | plan index
// << 8, and these found from it once the places are known.
enum CornerRun : uint32_t { kRunUnplanned = 0, kRunOwn = 1, kRunFar = 2 };

CornerRun RunOf(const CornerPlan* plan) {
    return !plan ? kRunUnplanned : plan->kind == 1 ? kRunOwn : kRunFar;
}

// A planned corner's word (see CornerRun) from its plan and `place`, its
// element's nodes' places among the distinct nodes of the layout.
uint32_t PlannedWord(const CornerPlan& plan, const uint8_t* place) {
    if (plan.kind == 1)
        return static_cast<uint32_t>(place[plan.nb[0]]) | static_cast<uint32_t>(place[plan.nb[1]]) << 8 |
               static_cast<uint32_t>(place[plan.nb[2]]) << 16;
    const int s = plan.kind - 2;
    return static_cast<uint32_t>(place[plan.corner]) | static_cast<uint32_t>(place[plan.nb[(s + 1) % 3]]) << 8 |
           static_cast<uint32_t>(place[plan.nb[(s + 2) % 3]]) << 16 | static_cast<uint32_t>(s) << 24;
}

// A planned corner's fields. Its element, type, corner and moving bits stay
// unset: only FillTriples and the plain measure read them, and neither sees
// a corner with a plan. Its reach and shortest are the fill's.
[[gnu::always_inline]] inline void StartPlanned(CornerRef& r, int64_t firstTriple) {
    r.firstTriple = static_cast<int>(firstTriple);
    r.nTriple = 1;
}

// The corners of a replayed node and their triples, as AddTriples makes them
// from the refs the corner walk found; false where the words are not runs
// of nRef corners or there is no room. local: the positions of the node's
// distinct neighbours.
bool ReplayTriples(CornerTriples& triples, CornerRefs& refs, int64_t nRef, const uint32_t* word,
                   const ElemsAround& around, const KvVec3* local, const KvVec3& x) {
    if (!refs.Alloc(nRef, 0)) return false;
    const int64_t base = triples.GetN();
    if (nRef > 0 && !triples.Alloc(base + kMostTriples * nRef, 1)) return false;
    const double tol2 = KvTolerance * KvTolerance;
    CornerTriple* t = triples.GetArray();
    int64_t total = base;
    CornerRef* r = refs.GetArray();
    CornerRef* const end = r + nRef;
    FarEdge edge;
    while (r < end) {
        const uint32_t head = *word++;
        CornerRef* const stop = r + (head >> 8);
        if (stop > end) return false;
        switch (head & 0xffu) {
            case kRunOwn:
                for (; r < stop; ++r, ++total) {
                    const uint32_t w = *word++;
                    StartPlanned(*r, total);
                    const KvVec3* const nb[3] = {&local[w & 0xffu], &local[(w >> 8) & 0xffu],
                                                 &local[(w >> 16) & 0xffu]};
                    FillOwnCornerFrom(t + total, *r, nb, x, tol2);
                }
                break;
            case kRunFar:
                for (; r < stop; ++r, ++total) {
                    const uint32_t w = *word++;
                    StartPlanned(*r, total);
                    const uint32_t u = w & 0xffu;
                    edge.Take(u, local[u], x, tol2);
                    const KvVec3 &pa = local[(w >> 8) & 0xffu], &pb = local[(w >> 16) & 0xffu];
                    switch (w >> 24) {
                        case 0: FillFarCornerFrom<0>(t + total, *r, local[u], pa, pb, edge, tol2); break;
                        case 1: FillFarCornerFrom<1>(t + total, *r, local[u], pa, pb, edge, tol2); break;
                        default: FillFarCornerFrom<2>(t + total, *r, local[u], pa, pb, edge, tol2); break;
                    }
                }
                break;
            default:
                for (; r < stop; ++r) {
                    const uint32_t w = *word++;
                    r->elem = static_cast<int>(w & 0xffu);
                    r->corner = static_cast<int>((w >> 8) & 0xffu);
                    r->moving = w >> 16;
                    r->type = around[r->elem].type;
                    r->firstTriple = static_cast<int>(total);
                    r->reach = 0.0;
                    r->shortest = std::numeric_limits<double>::infinity();
                    const bool known = static_cast<unsigned>(r->type) <= static_cast<unsigned>(KVMESH_HEX7) &&
                                       static_cast<unsigned>(r->corner) < static_cast<unsigned>(KVMESH_MAX_NODE);
                    total += FillUnplanned(t + total, *r, known, around, x, tol2);
                }
                break;
        }
    }
    return triples.Alloc(total, 1);
}

// The walk from the node through its edges to those corners does not change
// while the node tries its candidates, only positions do: it is done once
// per node instead of once per candidate. False where the walk fails; the
// caller then measures the plain way. Kept out of line: inlined, it took the
// corner fill out of line instead, which cost more.
[[gnu::noinline]] bool CollectCorners(CornerRefs& refs, CornerTriples& triples, const KvHexDominantMesh* mesh,
                                      KvMeshNodeHandle node, const KvVec3& x, ElemsAround& around,
                                      const ElemNodeTable& table) {
    const KvMeshNode* n = mesh->GetNode(node);
    if (!n) return false;
    // The node's slots in each of the first elements, found with its own
    // corner and read again for each of its edges there.
    constexpr int64_t kKept = 48;
    uint32_t movingOf[kKept];
    const int64_t nOwn = around.GetN();
    const int64_t nKept = std::min(nOwn, kKept);
    const auto add = [&](int64_t i, KvMeshNodeHandle at) {
        const ElemAround& a = around[i];
        CornerRef r;
        r.type = a.type;
        r.elem = static_cast<int>(i);
        if (at != node && i < nKept) {
            for (int c = 0; c < a.nNode; ++c)
                if (a.node[c] == at) r.corner = c;
            r.moving = movingOf[i];
        } else {
            for (int c = 0; c < a.nNode; ++c) {
                if (a.node[c] == at) r.corner = c;
                if (a.node[c] == node) r.moving |= 1u << c;
            }
        }
        return r.corner >= 0 && refs.Append(r);
    };
    const int64_t first = refs.GetN();
    if (nOwn != n->elem3dList.GetN()) return false;
    const KvMeshElem3dHandle* own = n->elem3dList.GetArray();
    for (int64_t i = 0; i < nOwn; ++i) {
        if (!add(i, node)) return false;
        if (i < nKept) movingOf[i] = refs[refs.GetN() - 1].moving;
    }
    for (KvMeshEdgeHandle edge : n->edgeList) {
        const KvMeshNodeHandle far = mesh->GetOtherNodeOfEdge(edge, node);
        const KvMeshEdge* e = mesh->GetEdge(edge);
        if (!e || far.IsNull()) continue;
        for (KvMeshElem3dHandle h : e->elem3dList) {
            // The node's list holds the handles of around[0, nOwn), packed.
            int64_t i = std::find(own, own + nOwn, h) - own;
            // An element on the edge is one of the node's own; read it
            // afresh where the lists disagree.
            if (i == nOwn) {
                ElemAround a;
                if (!ReadElem(a, mesh, h, table) || !around.Append(a)) return false;
                i = around.GetN() - 1;
            }
            if (!add(i, far)) return false;
        }
    }
    return AddTriples(triples, refs.GetArray() + first, refs.GetN() - first, around, x, [](int64_t, CornerRef&) {});
}

// The scaled product with the node at x, to the bit as
// KvMeshQuality::ComputeJacobianDeterminantAtCorner takes it.
double TripleAt(const CornerTriple& t, const KvVec3& x) {
    KvVec3 e[3];
    for (int k = 0; k < 3; ++k) {
        e[k] = t.v[k];
        if ((t.moving >> k) & 1u) {
            e[k] = TrialVector(t, k, x);
            e[k].Normalize();
        }
    }
    return e[2].Dot(e[0].Cross(e[1]));
}

// A corner's scaled Jacobian with the node at x, as the plain measure;
// false where that measure fails.
KVRESULT MeasureAt(const KvMeshQuality& quality, const CornerTriples& triples, const ElemsAround& around,
                   const CornerRef& r, const KvVec3& x, double& j) {
    if (r.nTriple == 0) {
        KvVec3 pos[KVMESH_MAX_NODE];
        std::copy_n(around[r.elem].pos, KVMESH_MAX_NODE, pos);
        for (uint32_t m = r.moving; m != 0; m &= m - 1) pos[__builtin_ctz(m)] = x;
        return quality.ComputeJacobianDeterminantAtCorner(j, r.type, pos, r.corner, 1, nullptr);
    }
    const CornerTriple* t = &triples[r.firstTriple];
    if (r.nTriple == 1) {
        j = TripleAt(*t, x);
        return KVOK;
    }
    j = KVMESH_QUALITY_NONE;
    for (int i = 0; i < r.nTriple; ++i) j = std::min(j, TripleAt(t[i], x));
    return KVOK;
}

// Inlined into the trial walk: most corners are one triple, and the call
// cost as much as the estimate.
[[gnu::always_inline]] inline bool EstimateAt(const CornerTriples& triples, const CornerRef& r, const KvVec3& x,
                                              double tol2, double& j) {
    if (r.nTriple == 0) return false;
    const CornerTriple* t = &triples[r.firstTriple];
    if (r.nTriple == 1) {
        double v;
        if (!EstimateTripleAt(*t, x, tol2, v)) return false;
        j = std::min(KVMESH_QUALITY_NONE, v);
        return true;
    }
    j = KVMESH_QUALITY_NONE;
    for (int i = 0; i < r.nTriple; ++i) {
        double v;
        if (!EstimateTripleAt(t[i], x, tol2, v)) return false;
        j = std::min(j, v);
    }
    return true;
}

// The corners of one node and what a trial measures with them.
struct NodeCorners {
    CornerRefs refs;
    CornerTriples triples;
    const ElemsAround* around = nullptr;
    // Per corner of a trial: its measure, or its estimate while the measure
    // has not been taken.
    KvArray<double, 128> value;
    KvArray<uint8_t, 128> estimated;
    // The walk order of the corners.
    // A trial walks the first nActive; the others are `passive`.
    KvArray<int32_t, 128> order;
    // A bounded walk's corners that may be the smallest, in walk order: a
    // corner whose estimate lies above the least value so far (which only
    // falls) cannot be, and a kept trial then measures these alone instead
    // of going over every corner again.
    struct Near {
        int32_t k;
        bool estimated;
        double value;
    };
    KvArray<Near, 128> near;
    int64_t nActive = 0;
    // The corners a trial's walk leaves out (see PrepareTrials), with per
    // corner the value its measure surely stays above at every trial.
    KvArray<int32_t, 128> passive;
    KvArray<double, 128> above;
    // The least `above` over the passive corners (none is not a number): a
    // bound below it leaves every one of them passive without a look.
    double passiveFloor = std::numeric_limits<double>::infinity();
    // PrepareTrials set each corner's base and the position x the trials
    // move from.
    bool bounded = false;
    KvVec3 origin;
    // The squared distance of the farthest trial from x, set before the
    // initial walk, which takes each corner's base and `above` from it.
    double spread = 0.0;

    // True when the corner's measure surely stays above `bound` at every trial.
    bool StaysAbove(int32_t k, double bound) const { return bound < above[k]; }
};

// What one node's trials work in, kept per thread: zeroing it afresh for
// every node cost more than the measures of a rejected trial.
struct TrialScratch {
    KvArray<KvVec3, 64> candidate;
    std::vector<uint32_t> words, localWords, elemAt;
    std::vector<uint8_t> localIndex;
    // The positions of a replayed node's distinct neighbours.
    KvVec3 local[kMostLocalNodes];
    ElemsAround around;
    NodeCorners corners;
    // This thread's arena for the layouts it records, and the layouts
    // (by their number) it belongs to.
    uint64_t arenaOf = 0;
    KvHugePageArena* arena = nullptr;

    void Reset() {
        around.Alloc(0, 0);
        corners.refs.Alloc(0, 0);
        corners.triples.Alloc(0, 0);
        corners.value.Alloc(0, 0);
        corners.estimated.Alloc(0, 0);
        corners.order.Alloc(0, 0);
        corners.nActive = 0;
        corners.passive.Alloc(0, 0);
        corners.passiveFloor = std::numeric_limits<double>::infinity();
        corners.bounded = false;
    }
};

// Puts the corners with the smallest values first, smallest first, the
// others after them in corner order: a trial that fails usually fails at one
// of the node's worst corners. Fed the corners in corner order, in the pass
// that takes their values' least (a pass of its own cost as much).
struct ValueFront {
    static constexpr int kFront = 5;
    int32_t* order;
    const double* value;
    int front = 0;
    // Once the front is full: most corners are not below its last one.
    double last = 0.0;

    [[gnu::always_inline]] void Add(int32_t k, double v) {
        if (front < kFront) {
            int at = front++;
            for (; at > 0 && v < value[order[at - 1]]; --at) order[at] = order[at - 1];
            order[at] = k;
            if (front == kFront) last = value[order[kFront - 1]];
            return;
        }
        if (!(v < last)) return;
        int at = kFront - 1;
        for (; at > 0 && v < value[order[at - 1]]; --at) order[at] = order[at - 1];
        order[at] = k;
        last = value[order[kFront - 1]];
    }

    // The rest in corner order: the runs between the front's corners, taken
    // in ascending order, without a flag per corner.
    void Finish(int64_t n) {
        int32_t skip[kFront];
        for (int i = 0; i < front; ++i) {
            int at = i;
            for (; at > 0 && order[i] < skip[at - 1]; --at) skip[at] = skip[at - 1];
            skip[at] = order[i];
        }
        int64_t next = front;
        int32_t k2 = 0;
        for (int i = 0; i < front; ++i) {
            for (; k2 < skip[i]; ++k2) order[next++] = k2;
            ++k2;
        }
        for (; k2 < n; ++k2) order[next++] = k2;
    }
};

// The node's single-measure quality with the node at x (0 where a corner
// cannot be measured, as the plain way). With a positive bound only the
// comparison with it matters for a value below it: the walk stops at the
// first corner below it (the full minimum, or the 0 of an unmeasurable
// corner, would be below it too), so a rejected trial usually costs a corner
// or two. Which corner stops it does not matter, so the walk goes in the
// node's `order`: the worst corners of the `initial` trial first, and the
// corner that stopped a trial moved to the front.
//
// A corner is first estimated; only where the estimate cannot settle the
// comparison, or the corner may be the smallest, is it measured. The
// minimum over the measured corners is the plain one: the others are surely
// above it, and only the order among equal values could change a bit of it.
//
// `first[0, nFirst)` are the estimates of the first corners of the walk,
// which the caller has just taken.
//
// Made once with a bound (kAgainst) and once without, and apart for the
// `initial` walk, at the position the triples were built at, which reads
// the corners' estimates taken with them: the loop over the corners then
// holds no test of which it is.
template <bool kAgainst, bool kInitial>
double WalkCorners(const KvMeshQuality& quality, NodeCorners& nc, const KvVec3& x, double bound,
                   const double* first, int nFirst) {
    const double tol2 = KvTolerance * KvTolerance;
    const int64_t n = nc.refs.GetN();
    int32_t* order = nc.order.GetArray();
    if (kInitial) {
        std::iota(order, order + n, 0);
        nc.nActive = n;
        nc.passive.Alloc(0, 0);
    }
    // Without a bound every corner counts.
    if (!kAgainst) {
        for (int32_t k : nc.passive) order[nc.nActive++] = k;
        nc.passive.Alloc(0, 0);
    }
    if (nc.passive.GetN() == 0) nc.passiveFloor = std::numeric_limits<double>::infinity();
    const int64_t nActive = nc.nActive;
    // Held in locals: a store of a flag may alias anything, and the arrays'
    // fields were read again after every one.
    CornerRef* refs = nc.refs.GetArray();
    const CornerTriples& triples = nc.triples;
    const ElemsAround& around = *nc.around;
    double* value = nc.value.GetArray();
    uint8_t* estimated = nc.estimated.GetArray();
    const KvVec3 at = x;
    const double below = bound - kEstimateSlack, above = bound + kEstimateSlack;
    // The corner at walk position i stopped the trial: it goes first.
    const auto stop = [order](int64_t i, double j) {
        const int32_t k = order[i];
        std::copy_backward(order, order + i, order + i + 1);
        order[0] = k;
        return j;
    };
    // This trial's own distance bounds its corners more tightly than the
    // spread of all trials: a corner whose bound lies above the least value
    // so far (which only falls, and stays at or above `bound`) can neither
    // stop the trial nor be its smallest. Not a number where no bound holds.
    const double d2 = kAgainst && nc.bounded ? (at - nc.origin).SquareLength()
                                             : std::numeric_limits<double>::quiet_NaN();
    const double reach2 = 4.0 * d2;
    double upper = KVMESH_QUALITY_NONE;
    if constexpr (kInitial) {
        // The order is the corner order here: the two passes below go
        // straight along the corners, as the general ones would in it.
        // The measure's result apart from the loops' values: its address
        // held them on the stack.
        for (int64_t k = 0; k < n; ++k) {
            const CornerRef& r = refs[k];
            if (r.startOk) {
                const double v = r.start;
                value[k] = v;
                estimated[k] = 1;
                upper = std::min(upper, v + kEstimateSlack);
                continue;
            }
            double j = r.start;
            if (!MeasureAt(quality, triples, around, r, at, j)) return 0.0;
            value[k] = j;
            estimated[k] = 0;
            upper = std::min(upper, j);
        }
        double least = KVMESH_QUALITY_NONE;
        ValueFront front{order, value};
        // What PrepareTrials bounds each corner by, in this pass over the
        // corners' final values rather than in a pass of its own.
        double* aboveOf = nc.above.GetArray();
        const double spread = nc.spread, reachLeast = 4.0 * spread;
        for (int64_t k = 0; k < n; ++k) {
            const double v = value[k];
            front.Add(static_cast<int32_t>(k), v);
            {
                CornerRef& r = refs[k];
                // Every moving vector as long as the spread test asks, or
                // none. It stays above its initial value (less twice the
                // estimate's slack) less sqrt(spread / reach); a reach of 0
                // gives -infinity or not a number, which no bound is below.
                const double reach = r.shortest >= reachLeast ? r.reach : 0.0;
                r.base = v - 2.0 * kEstimateSlack;
                aboveOf[k] = r.base - KvRootOf(spread / reach);
            }
            if (!estimated[k]) {
                least = std::min(least, v);
                continue;
            }
            if (v - kEstimateSlack > upper) continue;
            double j = v;
            MeasureAt(quality, triples, around, refs[k], at, j);
            least = std::min(least, j);
        }
        front.Finish(n);
        return least;
    }
    NodeCorners::Near* const near = nc.near.GetArray();
    NodeCorners::Near* nearEnd = near;
    for (int64_t i = 0; i < nActive; ++i) {
        const int32_t k = order[i];
        const CornerRef& r = refs[k];
        double j;
        // Left out of the near list: it cannot be the smallest.
        if (kAgainst && r.shortest >= reach2 && r.base - KvRootOf(d2 / r.reach) > upper) continue;
        const bool known = i < nFirst ? (j = first[i], true) : EstimateAt(triples, r, at, tol2, j);
        if (known) {
            if (kAgainst && j < below) return stop(i, j);
            if (!kAgainst || j > above) {
                if (kAgainst) {
                    if (!(j - kEstimateSlack > upper)) *nearEnd++ = {k, true, j};
                } else {
                    value[k] = j;
                    estimated[k] = 1;
                }
                upper = std::min(upper, j + kEstimateSlack);
                continue;
            }
        }
        if (!MeasureAt(quality, triples, around, r, at, j)) return 0.0;
        if (kAgainst && j < bound) return stop(i, j);
        if (kAgainst) {
            *nearEnd++ = {k, false, j};
        } else {
            value[k] = j;
            estimated[k] = 0;
        }
        upper = std::min(upper, j);
    }
    // A passive corner may still be the smallest unless it surely stays
    // above the others. The upper bound only falls, so a corner left out
    // here stays out.
    if (kAgainst && !(upper < nc.passiveFloor)) {
        for (int32_t k : nc.passive) {
            if (nc.StaysAbove(k, upper)) continue;
            const CornerRef& r = refs[k];
            if (r.shortest >= reach2 && r.base - KvRootOf(d2 / r.reach) > upper) continue;
            double j;
            if (EstimateAt(triples, refs[k], at, tol2, j)) {
                if (!(j - kEstimateSlack > upper)) *nearEnd++ = {k, true, j};
                upper = std::min(upper, j + kEstimateSlack);
                continue;
            }
            if (!MeasureAt(quality, triples, around, refs[k], at, j)) return 0.0;
            *nearEnd++ = {k, false, j};
            upper = std::min(upper, j);
        }
    }
    double least = KVMESH_QUALITY_NONE;
    if (kAgainst) {
        for (const NodeCorners::Near* c = near; c < nearEnd; ++c) {
            double j = c->value;
            if (c->estimated) {
                if (j - kEstimateSlack > upper) continue;
                MeasureAt(quality, triples, around, refs[c->k], at, j);
            }
            least = std::min(least, j);
        }
    }
    for (int64_t i = 0; !kAgainst && i < nActive; ++i) {
        const int32_t k = order[i];
        double j = value[k];
        if (estimated[k]) {
            if (j - kEstimateSlack > upper) continue;
            MeasureAt(quality, triples, around, refs[k], at, j);
        }
        least = std::min(least, j);
    }
    // No corner came below the bound, so the trial stays and its value is the
    // next bound: the passive corners that could come below that join the
    // walk.
    if (kAgainst && nc.passive.GetN() > 0 && !(least < nc.passiveFloor)) {
        int64_t still = 0;
        double floor = std::numeric_limits<double>::infinity();
        for (int32_t k : nc.passive) {
            if (nc.StaysAbove(k, least)) {
                nc.passive[still++] = k;
                floor = std::min(floor, nc.above[k]);
            } else {
                order[nc.nActive++] = k;
            }
        }
        nc.passive.Alloc(still, 1);
        nc.passiveFloor = floor;
    }
    return least;
}

double MinScaledJacobian(const KvMeshQuality& quality, NodeCorners& nc, const KvVec3& x, double bound,
                         bool initial, const double* first = nullptr, int nFirst = 0) {
    const bool against = bound > 0.0;
    const int64_t n = nc.refs.GetN();
    if (nc.value.GetN() < n && (!nc.value.Set(n, nullptr) || !nc.estimated.Set(n, nullptr) ||
                                !nc.order.Set(n, nullptr) ||
                                !nc.near.Set(n, nullptr) || !nc.above.Set(n, nullptr))) {
        // No scratch: measure every corner.
        double value = KVMESH_QUALITY_NONE;
        for (int64_t k = 0; k < n; ++k) {
            double j;
            if (!MeasureAt(quality, nc.triples, *nc.around, nc.refs[k], x, j)) return 0.0;
            if (against && j < bound) return j;
            value = std::min(value, j);
        }
        return value;
    }
    // The initial measure is taken without a bound.
    if (initial) return WalkCorners<false, true>(quality, nc, x, bound, first, 0);
    return against ? WalkCorners<true, false>(quality, nc, x, bound, first, nFirst)
                   : WalkCorners<false, false>(quality, nc, x, bound, first, nFirst);
}

// Leaves out of the trials' walk the corners that cannot come down to
// `bound` at any trial within squared distance `spread` of x, the position of
// the `initial` measure (whose values the corners still hold). A vector of
// length U >= 2d that moves by d turns by less than 1.0353 d / U (a chord of
// at most arcsin(d / U) <= 30 degrees), and a scaled product of unit vectors
// changes by at most the sum of its vectors' turns: below 1.05 n d / Umin
// for n moving vectors of which Umin is the shortest. The factor and twice
// the estimate's slack leave the roundings of these sums far behind. A corner
// whose measure may leave a vector unnormalised stays in the walk.
void PrepareTrials(NodeCorners& nc, const KvVec3& x, double bound, double spread) {
    const int64_t n = nc.refs.GetN();
    // The passive list has room for every corner: appending one by one cost
    // a call per corner.
    if (!(bound > 0.0 && spread >= 0.0 && spread < 1e250) || nc.nActive != n || nc.value.GetN() < n ||
        nc.above.GetN() < n || spread != nc.spread || !nc.passive.Alloc(n, 0))
        return;
    nc.bounded = true;
    nc.origin = x;
    // One pass in walk order: each corner's bound is its own.
    const double* aboveOf = nc.above.GetArray();
    int32_t* order = nc.order.GetArray();
    int32_t* passive = nc.passive.GetArray();
    int64_t active = 0, nPassive = 0;
    double floor = std::numeric_limits<double>::infinity();
    for (int64_t i = 0; i < n; ++i) {
        const int32_t k = order[i];
        // Taken by the initial walk (see WalkCorners).
        const double above = aboveOf[k];
        if (bound < above) {
            passive[nPassive++] = k;
            floor = std::min(floor, above);
        } else {
            order[active++] = k;
        }
    }
    nc.passive.Alloc(nPassive, 1);
    nc.passiveFloor = floor;
    nc.nActive = active;
}

// An element as its layout keeps it: its node handles and today's positions
// come from the node's distinct neighbours, read once per visit. Returns the
// words after it; `index` moves past its node indices.
[[gnu::always_inline]] inline const uint32_t* ReplayLocalElem(ElemAround& a, const uint32_t* word,
                                                              const uint8_t*& index, const uint32_t* handle,
                                                              const KvVec3* pos) {
    a.handle = KvMeshElem3dHandle(word[0]);
    a.type = static_cast<int>(word[1] & 0xffu);
    a.nNode = static_cast<int>((word[1] >> 8) & 0xffu);
    a.convex = word[1] >> 16;
    for (int k = 0; k < a.nNode; ++k) {
        const uint8_t u = index[k];
        a.node[k] = KvMeshNodeHandle(handle[u]);
        a.pos[k] = pos[u];
    }
    index += a.nNode;
    return word + 2;
}

// The same where the element is not needed: the words after it.
inline const uint32_t* SkipLocalElem(const uint32_t* word, const uint8_t*& index) {
    index += (word[1] >> 8) & 0xffu;
    return word + 2;
}

// A recorded node's words (edge ends, face neighbours, elements with their
// nodes, corner runs) as the distinct nodes they name, then the elements
// without their nodes, then the corner runs; `index` gets the place among
// the distinct nodes of every edge end, face neighbour and element node, in
// that order. A node's edges, faces and elements name each neighbour many
// times over. False where a handle is null or there are too many.
bool LocaliseLayout(const std::vector<uint32_t>& words, int nEdge, int nFace, int64_t nAround,
                    std::vector<uint32_t>& out, std::vector<uint8_t>& index, int& nUnique) {
    uint32_t unique[kMostLocalNodes];
    nUnique = 0;
    index.clear();
    out.clear();
    // Each handle's place, found by open addressing: a scan of the places
    // so far cost as much as the rest of the first pass's reads.
    constexpr uint32_t kSlots = 512;
    int16_t at[kSlots];
    std::fill(at, at + kSlots, static_cast<int16_t>(-1));
    const auto place = [&](uint32_t h) {
        if (KvMeshNodeHandle(h).IsNull()) return false;
        uint32_t k = (h * 2654435761u) >> 23;
        while (at[k] >= 0 && unique[at[k]] != h) k = (k + 1) & (kSlots - 1);
        if (at[k] < 0) {
            if (nUnique == kMostLocalNodes) return false;
            at[k] = static_cast<int16_t>(nUnique);
            unique[nUnique++] = h;
        }
        index.push_back(static_cast<uint8_t>(at[k]));
        return true;
    };
    size_t w = 0;
    for (int i = 0; i < nEdge + 2 * nFace; ++i)
        if (w >= words.size() || !place(words[w++])) return false;
    // The elements go to `out` as met and the distinct nodes in front of
    // them after: `out` keeps its room from node to node, a list of its own
    // took an allocation per node.
    for (int64_t i = 0; i < nAround; ++i) {
        if (w + 2 > words.size()) return false;
        const int nNode = static_cast<int>((words[w + 1] >> 8) & 0xffu);
        out.push_back(words[w]);
        out.push_back(words[w + 1]);
        w += 2;
        for (int k = 0; k < nNode; ++k)
            if (w >= words.size() || !place(words[w++])) return false;
    }
    out.insert(out.begin(), unique, unique + nUnique);
    out.insert(out.end(), words.begin() + static_cast<std::ptrdiff_t>(w), words.end());
    return true;
}

// Where the room sized for a node's candidates is short or could not be had:
// appended one by one from there on.
[[gnu::noinline]] void AppendCandidate(KvArray<KvVec3, 64>& candidate, KvVec3*& slot, int64_t nCandidate,
                                       const KvVec3& c) {
    if (slot) candidate.Alloc(nCandidate, 1);
    slot = nullptr;
    candidate.Append(c);
}

// Frees a block from KvNewHugePageChunk; its records need no destruction.
struct HugePageChunkFree {
    template <class T>
    void operator()(T* p) const {
        static_assert(std::is_trivially_destructible_v<T>);
        KvFreeHugePageChunk(p);
    }
};

// Zeroed records: on Linux a huge-page chunk is a fresh mapping, whose
// first touches then fault in on the threads that fill the records, not on
// the caller up front.
template <class T>
std::unique_ptr<T[], HugePageChunkFree> NewZeroedChunk(size_t n) {
    static_assert(std::is_trivially_destructible_v<T>);
    const size_t bytes = std::max<size_t>(n, 1) * sizeof(T);
    void* chunk = KvNewHugePageChunk(bytes);
#if !defined(__linux__)
    // Elsewhere a chunk holds what the heap left.
    if (chunk) std::memset(chunk, 0, bytes);
#endif
    return std::unique_ptr<T[], HugePageChunkFree>(static_cast<T*>(chunk));
}

std::atomic<uint64_t> gLayoutsCount{0};

TrialScratch& ThreadScratch() {
    // Made on a thread's first call: a thread-local object is zeroed in every
    // thread the process starts, and most of them never come here.
    thread_local std::unique_ptr<TrialScratch> scratch;
    if (!scratch) scratch = std::make_unique<TrialScratch>();
    return *scratch;
}

}  // namespace

// A node's layout is one run of words: the far ends of its edges, the two
// neighbours of each of its faces, its elements (handle, type | nodes << 8 |
// convex corner << 16, node handles), then its corners in runs (see
// ReplayTriples).
struct KvMeshSmoother::ExhaustiveLayouts {
    struct Node {
        // 0: not read yet; 1: read; 2: a read failed, every visit reads afresh.
        uint8_t state = 0;
        // The corner walk succeeded: the corners follow the elements.
        uint8_t cornersOk = 0;
        // Every corner has a plan: its triple reads the distinct nodes'
        // positions, and a visit reads the elements only where their
        // candidates need more than the convex corner's slots.
        uint8_t allPlanned = 0;
        // 0: not asked yet; 1: the node may move; 2: boundary, pinned or
        // without faces. The passes keep the topology, so it is asked once.
        uint8_t movable = 0;
        uint16_t nEdge = 0;
        uint16_t nFace = 0;
        uint16_t nOwn = 0;
        uint16_t nAround = 0;
        uint16_t nRef = 0;
        uint8_t nUnique = 0;
        // Both cut from the arena of the thread that recorded the node.
        uint32_t* word = nullptr;
        // Per edge end, face neighbour and element node, its place among the
        // distinct nodes the words start with.
        uint8_t* index = nullptr;
    };
    // Both tables span their stores and are filled here and there: on huge
    // pages, whose first touches are few, where fresh small pages would
    // each fault in on its own. All zeros is a record not read yet, so a
    // fresh mapping needs no setting up.
    std::unique_ptr<Node[], HugePageChunkFree> node;
    size_t nNodeSlot = 0;
    // The node lists of the elements the first pass has read.
    std::unique_ptr<ElemNodes[], HugePageChunkFree> elemNodes;
    size_t nElemSlot = 0;
    // The nodes' words, one arena per thread that records: they all go at
    // once with the layouts, not node by node.
    const uint64_t number = ++gLayoutsCount;
    std::mutex arenaLock;
    std::vector<std::unique_ptr<KvHugePageArena>> arenas;
    // The waves of the nodes left between the groups, the same for every
    // pass: found on the first.
    KvNodeWaves waves;
    bool planned = false;
    bool plannable = false;

    Node* Find(KvMeshNodeHandle h) { return h.value < nNodeSlot ? &node[h.value] : nullptr; }
    // Null where storage runs out.
    KvHugePageArena* ArenaOf(TrialScratch& scratch) {
        if (scratch.arenaOf == number) return scratch.arena;
        std::lock_guard<std::mutex> hold(arenaLock);
        try {
            arenas.push_back(std::make_unique<KvHugePageArena>());
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        scratch.arenaOf = number;
        scratch.arena = arenas.back().get();
        return scratch.arena;
    }
};

int KvMeshSmoother::ExhaustiveOptimization(KvHexDominantMesh* mesh, KvMeshNodeHandle node, const double* ratio,
                                           int trace) const {
    return ExhaustiveOptimization(mesh, node, ratio, trace, nullptr);
}

int KvMeshSmoother::ExhaustiveOptimization(KvHexDominantMesh* mesh, KvMeshNodeHandle node, const double* ratio,
                                           int trace, ExhaustiveLayouts* layouts) const {
    const KvMeshNode* rec = mesh->GetNode(node);
    if (!rec || !ratio) return 0;
    const double r = *ratio;
    const KvVec3 x = rec->pos;
    const int mode = useMultipleMeasure == 1 ? 1 : 0;

    // The layout serves the single-measure walk only; the others read afresh.
    ExhaustiveLayouts::Node* layout = layouts && mode == 0 && trace != 1 ? layouts->Find(node) : nullptr;
    if (layout && layout->state == 2) layout = nullptr;
    const bool replay = layout && layout->state == 1;
    const bool record = layout && layout->state == 0;

    ElemNodeTable elemTable;
    if (layouts && layouts->elemNodes) {
        elemTable.entry = layouts->elemNodes.get();
        elemTable.n = layouts->nElemSlot;
    }
    TrialScratch& scratch = ThreadScratch();
    scratch.Reset();
    std::vector<uint32_t>& words = scratch.words;
    words.clear();
    const uint32_t* word = replay ? layout->word : nullptr;
    // Every candidate comes from the position on entry.
    KvArray<KvVec3, 64>& candidate = scratch.candidate;
    // Written in place: an append's checks cost as much as the candidate.
    const int64_t room = rec->edgeList.GetN() + rec->elem2dList.GetN() + rec->elem3dList.GetN();
    KvVec3* slot = candidate.Alloc(room, 0) ? candidate.GetArray() : nullptr;
    if (!slot) candidate.Set(0, nullptr);
    int64_t nCandidate = 0;
    const auto addCandidate = [&](const KvVec3& c) __attribute__((always_inline)) {
        if (slot && nCandidate < room) [[likely]] {
            slot[nCandidate++] = c;
            return;
        }
        AppendCandidate(candidate, slot, nCandidate, c);
    };
    // The candidate of one element around the node.
    const auto elemCandidate = [&](ElemAround& a) __attribute__((always_inline)) {
        // The positions read with the element are those of its nodes.
        if (const uint32_t v = a.convex) {
            const KvVec3 s = a.pos[(v >> 2) & 7u] + a.pos[(v >> 5) & 7u] + a.pos[(v >> 8) & 7u];
            addCandidate(x + (s - x * 3.0) * r);
            return;
        }
        if (a.type == KVMESH_PYRAMID && a.node[4] == node) {
            KvVec3 sum;
            for (int k = 0; k < 4; ++k) sum += mesh->GetNodePosition(a.node[k]) - x;
            addCandidate(x + sum * r);
            return;
        }
        int corner = -1;
        for (int k = 0; k < a.nNode && corner < 0; ++k)
            if (a.node[k] == node) corner = k;
        KvMeshNodeHandle c[3];
        if (corner < 0 || !KvHexDominantMesh::GetOrientedConvexCorner(c, a.type, a.node, corner)) return;
        const KvVec3 s = mesh->GetNodePosition(c[0]) + mesh->GetNodePosition(c[1]) + mesh->GetNodePosition(c[2]);
        addCandidate(x + (s - x * 3.0) * r);
        // Kept for the later visits where each is a node of the element
        // (a null one reads otherwise from the element's positions).
        if (record && layout) {
            uint32_t v = 1;
            for (int k = 0; k < 3 && v; ++k) {
                int slot = 0;
                while (slot < a.nNode && a.node[slot] != c[k]) ++slot;
                v = slot < a.nNode && !c[k].IsNull() ? v | static_cast<uint32_t>(slot) << (2 + 3 * k) : 0;
            }
            a.convex = v;
        }
    };
    ElemsAround& around = scratch.around;
    bool read = true;
    // A replayed node whose corners all have plans: its elements are not read.
    const bool lazy = replay && layout->cornersOk && layout->allPlanned;
    const uint32_t* localHandle = nullptr;
    const uint8_t* index = nullptr;
    KvVec3* const local = scratch.local;
    if (replay) {
        // Each distinct neighbour's position once, as the element reads take
        // them (GetPositions).
        localHandle = word;
        for (int u = 0; u < layout->nUnique; ++u) {
            const KvMeshNodeHandle h(*word++);
            local[u] = mesh->nodeStore.IsLive(h) ? mesh->nodeStore.Slot(h)->pos : mesh->GetNodePosition(h);
        }
        index = layout->index;
        for (int i = 0; i < layout->nEdge; ++i) addCandidate(x * (1.0 - r) + local[*index++] * r);
        for (int i = 0; i < layout->nFace; ++i, index += 2) {
            const KvVec3 a = local[index[0]];
            const KvVec3 b = local[index[1]];
            addCandidate(x + (a + b - x * 2.0) * r);
        }
        if (lazy) {
            // The convex corner's positions are among the distinct nodes'.
            for (int i = 0; i < layout->nOwn; ++i) {
                const uint32_t v = word[1] >> 16;
                if (v) {
                    const KvVec3 s =
                        local[index[(v >> 2) & 7u]] + local[index[(v >> 5) & 7u]] + local[index[(v >> 8) & 7u]];
                    addCandidate(x + (s - x * 3.0) * r);
                    word = SkipLocalElem(word, index);
                    continue;
                }
                ElemAround a;
                word = ReplayLocalElem(a, word, index, localHandle, local);
                elemCandidate(a);
            }
        } else {
            read = around.Set(layout->nOwn, nullptr);
            for (int i = 0; read && i < layout->nOwn; ++i)
                word = ReplayLocalElem(around[i], word, index, localHandle, local);
        }
    } else {
        for (KvMeshEdgeHandle e : rec->edgeList) {
            const KvMeshEdge* ed = mesh->GetEdge(e);
            if (!ed) continue;
            const KvMeshNodeHandle other = ed->node[0] == node ? ed->node[1] : ed->node[0];
            if (record) words.push_back(other.value);
            addCandidate(x * (1.0 - r) + mesh->GetNodePosition(other) * r);
        }
        const size_t nEdge = words.size();
        for (KvMeshElem2dHandle f : rec->elem2dList) {
            const KvMeshElem2d* face = mesh->GetElem2d(f);
            if (!face) continue;
            KvMeshNodeHandle corner[4];
            const int k = face->GetNodeList(corner);
            for (int i = 0; i < k; ++i) {
                if (corner[i] != node) continue;
                const KvVec3 a = mesh->GetNodePosition(corner[(i + 1) % k]);
                const KvVec3 b = mesh->GetNodePosition(corner[(i - 1 + k) % k]);
                if (record) {
                    words.push_back(corner[(i + 1) % k].value);
                    words.push_back(corner[(i - 1 + k) % k].value);
                }
                addCandidate(x + (a + b - x * 2.0) * r);
                break;
            }
        }
        read = ReadElemsAround(around, mesh, rec, elemTable);
        if (record) {
            const size_t nFace = (words.size() - nEdge) / 2;
            if (!read || nEdge > UINT16_MAX || nFace > UINT16_MAX || around.GetN() > UINT16_MAX) {
                layout->state = 2;
                layout = nullptr;
            } else {
                layout->nEdge = static_cast<uint16_t>(nEdge);
                layout->nFace = static_cast<uint16_t>(nFace);
                layout->nOwn = static_cast<uint16_t>(around.GetN());
            }
        }
    }
    const int64_t nOwn = around.GetN();
    for (int64_t i = 0; read && i < around.GetN(); ++i) elemCandidate(around[i]);
    for (KvMeshElem3dHandle e : rec->elem3dList) {
        if (read) break;
        const KvMeshElem3d* el = mesh->GetElem3d(e);
        if (!el) continue;
        if (el->GetType() == KVMESH_PYRAMID && el->GetNode(4) == node) {
            KvVec3 sum;
            for (int i = 0; i < 4; ++i) sum += mesh->GetNodePosition(el->GetNode(i)) - x;
            addCandidate(x + sum * r);
            continue;
        }
        KvMeshNodeHandle c[3];
        if (!mesh->GetOrientedConvexCornerAtNode(c, e, node)) continue;
        const KvVec3 s = mesh->GetNodePosition(c[0]) + mesh->GetNodePosition(c[1]) + mesh->GetNodePosition(c[2]);
        addCandidate(x + (s - x * 3.0) * r);
    }
    if (slot) candidate.Alloc(nCandidate, 1);

    KvMeshQuality quality;
    NodeCorners& corners = scratch.corners;
    corners.around = &around;
    bool collected = false;
    if (mode == 0 && trace != 1 && read) {
        if (replay && layout->cornersOk) {
            collected = true;
            for (int i = layout->nOwn; collected && i < layout->nAround; ++i) {
                if (lazy) {
                    word = SkipLocalElem(word, index);
                    continue;
                }
                ElemAround a;
                word = ReplayLocalElem(a, word, index, localHandle, local);
                collected = around.Append(a);
            }
            collected =
                collected && ReplayTriples(corners.triples, corners.refs, layout->nRef, word, around, local, x);
        } else if (!replay) {
            collected = CollectCorners(corners.refs, corners.triples, mesh, node, x, around, elemTable);
        }
    }
    if (record && layout) {
        // The elements the corner walk added follow the node's own.
        const int64_t nAround = collected ? around.GetN() : nOwn;
        const int64_t nRef = collected ? corners.refs.GetN() : 0;
        bool fits = nAround <= UINT16_MAX && nRef <= UINT16_MAX;
        for (int64_t i = 0; fits && i < nAround; ++i) {
            const ElemAround& a = around[i];
            fits = a.type >= 0 && a.type <= 0xff && a.nNode >= 0 && a.nNode <= KVMESH_MAX_NODE;
            words.push_back(a.handle.value);
            words.push_back(static_cast<uint32_t>(a.type) | static_cast<uint32_t>(a.nNode) << 8 | a.convex << 16);
            for (int k = 0; k < a.nNode && fits; ++k) words.push_back(a.node[k].value);
        }
        const CornerPlans& plans = GetCornerPlans();
        size_t head = 0;
        CornerRun run = kRunUnplanned;
        for (int64_t i = 0; fits && i < nRef; ++i) {
            const CornerRef& c = corners.refs[i];
            const CornerPlan* plan = FindCornerPlan(plans, c);
            if (i == 0 || RunOf(plan) != run) {
                run = RunOf(plan);
                head = words.size();
                words.push_back(run);
            }
            words[head] += 1u << 8;
            fits = c.elem >= 0 && c.elem <= 0xff && c.corner >= 0 && c.corner <= 0xff && c.moving <= 0xffff;
            if (plan)
                words.push_back(static_cast<uint32_t>(c.elem) |
                                static_cast<uint32_t>(CornerPlans::Index(plan->type, plan->corner, plan->m)) << 8);
            else
                words.push_back(static_cast<uint32_t>(c.elem) | static_cast<uint32_t>(c.corner) << 8 | c.moving << 16);
        }
        int nUnique = 0;
        bool allPlanned = false;
        std::vector<uint32_t>& localWords = scratch.localWords;
        std::vector<uint8_t>& localIndex = scratch.localIndex;
        fits = fits && LocaliseLayout(words, layout->nEdge, layout->nFace, nAround, localWords, localIndex, nUnique);
        if (fits) {
            // The planned corners' words from their elements' places, which
            // follow those of the edge ends and face neighbours in the index.
            std::vector<uint32_t>& elemAt = scratch.elemAt;
            elemAt.clear();
            size_t at = static_cast<size_t>(layout->nEdge) + 2u * layout->nFace;
            for (int64_t i = 0; i < nAround; ++i) {
                elemAt.push_back(static_cast<uint32_t>(at));
                at += static_cast<size_t>(around[i].nNode);
            }
            fits = at == localIndex.size();
            size_t w = static_cast<size_t>(nUnique) + 2u * static_cast<size_t>(nAround);
            allPlanned = true;
            while (fits && w < localWords.size()) {
                const uint32_t runHead = localWords[w++];
                const size_t n = runHead >> 8;
                if ((runHead & 0xffu) == kRunUnplanned) allPlanned = false;
                fits = w + n <= localWords.size();
                for (size_t i = 0; fits && i < n && (runHead & 0xffu) != kRunUnplanned; ++i) {
                    const uint32_t c = localWords[w + i];
                    fits = (c & 0xffu) < nAround;
                    if (fits)
                        localWords[w + i] =
                            PlannedWord(plans.p[(c >> 8) % std::size(plans.p)], &localIndex[elemAt[c & 0xffu]]);
                }
                w += n;
            }
        }
        KvHugePageArena* arena = fits ? layouts->ArenaOf(scratch) : nullptr;
        const size_t wordBytes = localWords.size() * sizeof(uint32_t);
        void* block = arena ? arena->Allocate(wordBytes + localIndex.size() + 1) : nullptr;
        if (block) {
            layout->word = static_cast<uint32_t*>(block);
            layout->index = static_cast<uint8_t*>(block) + wordBytes;
            std::copy(localWords.begin(), localWords.end(), layout->word);
            std::copy(localIndex.begin(), localIndex.end(), layout->index);
            layout->nUnique = static_cast<uint8_t>(nUnique);
            layout->cornersOk = collected ? 1 : 0;
            layout->allPlanned = collected && allPlanned ? 1 : 0;
            layout->nAround = static_cast<uint16_t>(nAround);
            layout->nRef = static_cast<uint16_t>(nRef);
            layout->state = 1;
        } else {
            layout->state = 2;
        }
    }
    if (collected) {
        // The same judgement as below: a candidate stays when the smallest
        // scaled Jacobian around the node does not drop.
        // The trials measure from the corners alone: the node takes the last
        // candidate kept once they are done.
        double spread = 0.0;
        for (const KvVec3& c : candidate) {
            const double d2 = (c - x).SquareLength();
            if (!(d2 <= spread)) spread = d2;
            if (!(spread >= 0.0)) break;
        }
        corners.spread = spread;
        double best = MinScaledJacobian(quality, corners, x, 0.0, true);
        PrepareTrials(corners, x, best, spread);
        const KvVec3* kept = nullptr;
        const double tol2 = KvTolerance * KvTolerance, lowerSquare = LowerSquare(tol2);
        // Where the walk's first corner has a single triple with one moving
        // vector, that vector's fixed end and the fixed cross product held
        // here: its estimate is then EstimateTripleAt's few operations on
        // them. The same for the second corner, where most trials that get
        // past the first end. Taken again after every walk, which may put
        // other corners first or raise the bound.
        bool leadSingle = false, nextSingle = false;
        KvVec3 leadEnd, leadCross, nextEnd, nextCross;
        const auto single = [&](int64_t i, KvVec3& end, KvVec3& cross) {
            const CornerRef& r = corners.refs[corners.order[i]];
            if (r.nTriple != 1) return false;
            const CornerTriple& t = corners.triples[r.firstTriple];
            if (!t.bounded || t.single < 0) return false;
            end = t.v[t.single];
            cross = t.fixedCross;
            return true;
        };
        // The corners the lead was taken for: a walk mostly leaves the first
        // two where they were, and the lead then stays as it is.
        int32_t leadOf[2] = {-2, -2};
        const auto takeLead = [&] {
            if (!(best > 0.0 && corners.nActive > 0 && corners.value.GetN() >= corners.refs.GetN())) {
                leadSingle = nextSingle = false;
                leadOf[0] = -2;
                return;
            }
            const int32_t k0 = corners.order[0], k1 = corners.nActive > 1 ? corners.order[1] : -1;
            if (k0 == leadOf[0] && k1 == leadOf[1]) return;
            leadOf[0] = k0;
            leadOf[1] = k1;
            leadSingle = single(0, leadEnd, leadCross);
            nextSingle = leadSingle && corners.nActive > 1 && single(1, nextEnd, nextCross);
        };
        // The walk's check of the second corner against the trial's distance
        // (see WalkCorners), with the first corner's estimate as the least
        // value so far: a corner it passes over does not end the trial.
        const auto passesOver = [&](const KvVec3& c, double first) {
            const CornerRef& r = corners.refs[corners.order[1]];
            const double d2 =
                corners.bounded ? (c - corners.origin).SquareLength() : std::numeric_limits<double>::quiet_NaN();
            const double upper = std::min(KVMESH_QUALITY_NONE, first + kEstimateSlack);
            return r.shortest >= 4.0 * d2 && r.base - KvRootOf(d2 / r.reach) > upper;
        };
        takeLead();
        for (const KvVec3& c : candidate) {
            // The walk's first steps without the call: most trials end at the
            // corner that ended the last one, which stays first, or at the
            // second.
            double first[2];
            int nFirst = 0;
            if (leadSingle) {
                const KvVec3 e = c - leadEnd;
                const double sq = e.SquareLength();
                if (sq > lowerSquare && sq < 1e280) {
                    first[0] = std::min(KVMESH_QUALITY_NONE, e.Dot(leadCross) / KvRootOf(sq));
                    if (first[0] < best - kEstimateSlack) continue;
                    nFirst = 1;
                }
                // The walk goes on to the second corner only past a first
                // it need not measure.
                if (nFirst == 1 && nextSingle && first[0] > best + kEstimateSlack) {
                    const KvVec3 e2 = c - nextEnd;
                    const double sq2 = e2.SquareLength();
                    if (sq2 > lowerSquare && sq2 < 1e280) {
                        first[1] = std::min(KVMESH_QUALITY_NONE, e2.Dot(nextCross) / KvRootOf(sq2));
                        nFirst = 2;
                        if (first[1] < best - kEstimateSlack && !passesOver(c, first[0])) {
                            // As the walk's stop: the second corner goes first.
                            std::swap(corners.order[0], corners.order[1]);
                            std::swap(leadOf[0], leadOf[1]);
                            std::swap(leadEnd, nextEnd);
                            std::swap(leadCross, nextCross);
                            continue;
                        }
                    }
                }
            } else if (best > 0.0 && corners.nActive > 0 && corners.value.GetN() >= corners.refs.GetN()) {
                if (EstimateAt(corners.triples, corners.refs[corners.order[0]], c, tol2, first[0])) {
                    if (first[0] < best - kEstimateSlack) continue;
                    nFirst = 1;
                }
            }
            const double now = MinScaledJacobian(quality, corners, c, best, false, first, nFirst);
            if (!(now < best)) {
                best = now;
                kept = &c;
            }
            takeLead();
        }
        if (!kept) return 0;
        mesh->SetNodePosition(node, *kept);
        return 1;
    }
    KvMeshNodeQuality best;
    quality.MeasureNodeQuality(best, mesh, node, mode);
    if (trace == 1) quality.PrintNodeQuality(mesh, node);

    int moved = 0;
    for (const KvVec3& c : candidate) {
        const KvVec3 s = mesh->GetNodePosition(node);
        mesh->SetNodePosition(node, c);
        if (trace == 1) {
            KvPrintf("Testing=%s\n", c.Txt("%10.6lf %10.6lf %10.6lf"));
            quality.PrintNodeQuality(mesh, node);
        }
        KvMeshNodeQuality now = best;
        if (quality.CheckNodeQualityViolation(now, best, mesh, node, mode, 0)) {
            if (trace == 1) KvPrintf("Improvement!\n");
            best = now;
            moved = 1;
        } else {
            mesh->SetNodePosition(node, s);
        }
    }
    return moved;
}

int KvMeshSmoother::TryExhaustiveOptimization(KvHexDominantMesh* mesh, KvMeshNodeHandle node, const double* ratio,
                                              int trace) const {
    return TryExhaustiveOptimization(mesh, node, ratio, trace, nullptr);
}

int KvMeshSmoother::TryExhaustiveOptimization(KvHexDominantMesh* mesh, KvMeshNodeHandle node, const double* ratio,
                                              int trace, ExhaustiveLayouts* layouts) const {
    const KvMeshNode* rec = mesh->GetNode(node);
    if (trace == 1 && rec) KvPrintf("Watch: NdKey=%d\n", static_cast<int>(rec->searchKey));
    if (!rec || rec->elem2dList.GetN() == 0) return 0;
    ExhaustiveLayouts::Node* layout = layouts ? layouts->Find(node) : nullptr;
    if (!layout || layout->movable == 0) {
        // Face-group and fixed nodes hold internal interfaces in place, as
        // the boundary holds the outer surface.
        const bool movable = !mesh->IsBoundaryNode(node) && !IsPinnedNode(mesh, node);
        if (layout) layout->movable = movable ? 1 : 2;
        if (!movable) return 0;
    } else if (layout->movable == 2) {
        return 0;
    }
    if (trace == 1) KvPrintf("Go for exhaustive.\n");
    return ExhaustiveOptimization(mesh, node, ratio, trace, layouts);
}

void KvMeshSmoother::ExhaustiveOptimizationAll_Thread(ExhaustiveOptimizationAll_ThreadInfo* info) {
    for (int64_t i = 0; i < info->nNode; ++i) {
        info->ticker.Increment();
        const KvMeshNodeHandle h = info->node[i];
        info->smoother->TryExhaustiveOptimization(info->mesh, h, &info->ratio, h == info->watchNode ? 1 : 0,
                                                  info->layouts);
    }
}

int KvMeshSmoother::ExhaustiveOptimizationAll(KvHexDominantMesh* mesh, const double* ratio, KvMeshQuality* quality,
                                              const KvMeshNodeGrouping& grouping,
                                              const KvMeshNodeHandle* watchNode) const {
    return ExhaustiveOptimizationAll(mesh, ratio, quality, grouping, watchNode, nullptr);
}

int KvMeshSmoother::ExhaustiveOptimizationPasses(KvHexDominantMesh* mesh, const double* ratio, KvMeshQuality* quality,
                                                 const KvMeshNodeGrouping& grouping,
                                                 const KvMeshNodeHandle* watchNode, int nPass) const {
    ExhaustiveLayouts layouts;
    const size_t nNode = static_cast<size_t>(std::max<int64_t>(mesh->nodeStore.nSlot, 0));
    layouts.node = NewZeroedChunk<ExhaustiveLayouts::Node>(nNode);
    layouts.nNodeSlot = layouts.node ? nNode : 0;
    const size_t nElem = static_cast<size_t>(std::max<int64_t>(mesh->elem3dStore.nSlot, 0));
    layouts.elemNodes = NewZeroedChunk<ElemNodes>(nElem);
    layouts.nElemSlot = layouts.elemNodes ? nElem : 0;
    for (int pass = 0; pass < nPass; ++pass)
        ExhaustiveOptimizationAll(mesh, ratio, quality, grouping, watchNode, &layouts);
    return 1;
}

int KvMeshSmoother::ExhaustiveOptimizationAll(KvHexDominantMesh* mesh, const double* ratio, KvMeshQuality* quality,
                                              const KvMeshNodeGrouping& grouping, const KvMeshNodeHandle* watchNode,
                                              ExhaustiveLayouts* layouts) const {
    KvProgressCounter progress;
    progress.Begin(mesh->GetNumNode());
    std::mutex tickerMutex;
    const KvMeshNodeHandle watch = watchNode ? *watchNode : KvMeshNodeHandle();
    const double r = ratio ? *ratio : 0.0;

    int64_t nRest = 0;
    const KvMeshNodeHandle* rest = nullptr;
    grouping.GetRemainingBatch(nRest, rest);
    // The watched node prints its trials: it keeps them in the one-by-one order.
    const bool watched = !watch.IsNull() && std::find(rest, rest + nRest, watch) != rest + nRest;
    const auto moves = [&](KvMeshNodeHandle h) {
        const KvMeshNode* rec = mesh->GetNode(h);
        return rec && rec->elem2dList.GetN() > 0 && !mesh->IsBoundaryNode(h) && !IsPinnedNode(mesh, h);
    };
    const int n = grouping.GetNumFirstLevelBatch();
    const int lanes = waveThreads > 0 ? waveThreads : n;
    const bool waving = lanes > 1 && !watched;

    KvArray<ExhaustiveOptimizationAll_ThreadInfo, 1> info;
    const auto firstLevel = [&] {
        if (n > 0 && info.Set(n, nullptr)) {
            for (int i = 0; i < n; ++i) {
                ExhaustiveOptimizationAll_ThreadInfo& t = info[i];
                t.smoother = this;
                t.mesh = mesh;
                t.ratio = r;
                t.quality = quality;
                grouping.GetFirstLevelBatch(t.nNode, t.node, i);
                t.watchNode = watch;
                t.ticker = KvThreadProgressCounter();
                t.ticker.Begin(&progress, &tickerMutex);
                t.layouts = layouts;
            }
            KvRunInParallel(ExhaustiveOptimizationAll_Thread, info.GetN(), info.GetArray());
        }
    };
    if (waving && layouts && !layouts->planned) {
        // The plan reads the topology alone, which the batches leave as it
        // is: it is made while they move their nodes.
        KvRunBeside(firstLevel, [&] { layouts->plannable = layouts->waves.Plan(mesh, nRest, rest, lanes, moves); });
        layouts->planned = true;
    } else {
        firstLevel();
    }

    const auto visit = [&](KvMeshNodeHandle h) { ExhaustiveOptimization(mesh, h, &r, 0, layouts); };
    bool waved = false;
    if (waving) {
        if (!layouts) {
            waved = KvVisitNodesInWaves(mesh, nRest, rest, lanes, moves, visit);
        } else {
            if (layouts->plannable) layouts->waves.Visit(visit);
            waved = layouts->plannable;
        }
    }
    if (waved) {
        for (int64_t i = 0; i < nRest; ++i) progress.Increment();
    } else {
        for (int64_t i = 0; i < nRest; ++i) {
            progress.Increment();
            TryExhaustiveOptimization(mesh, rest[i], &r, rest[i] == watch ? 1 : 0, layouts);
        }
    }
    progress.End();
    return 1;
}

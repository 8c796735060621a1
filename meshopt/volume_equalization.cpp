#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "foundation/array.h"
#include "foundation/matrix.h"
#include "foundation/parallel.h"
#include "meshopt/exact_root.h"
#include "meshopt/mesh_quality.h"
#include "meshopt/node_grouping.h"
#include "meshopt/node_waves.h"
#include "meshopt/smoother.h"

namespace {

constexpr double kQuarterPi = 0.7853981633974483;

struct CornerTriangle {
    KvVec3 q0, q1, q2;
};

// A pyramid's corner at the node as its guard triangles (none when it has
// no such corner).
void AppendGuardTriangles(const KvHexDominantMesh* mesh, KvMeshElem3dHandle e, KvMeshNodeHandle node,
                          KvArray<CornerTriangle, 32>& out) {
    int nTri = 0;
    KvMeshNodeHandle tri[4][3];
    if (!mesh->GetCornerGuardTriangle(nTri, tri, e, node)) return;
    for (int t = 0; t < nTri; ++t)
        out.Append({mesh->GetNodePosition(tri[t][0]), mesh->GetNodePosition(tri[t][1]),
                    mesh->GetNodePosition(tri[t][2])});
}

// The triangles whose tetrahedra with the node fill its elements: every
// triangle facing the apex of a pyramid (both splits of the base), the three
// at a pyramid base corner, the oriented convex corner of every other element.
void CollectCornerTriangles(const KvHexDominantMesh* mesh, KvMeshNodeHandle node, KvArray<CornerTriangle, 32>& out) {
    out.Set(0, nullptr);
    const KvMeshNode* rec = mesh->GetNode(node);
    if (!rec) return;
    for (KvMeshElem3dHandle e : rec->elem3dList) {
        const KvMeshElem3d* el = mesh->GetElem3d(e);
        if (!el) continue;
        if (el->GetType() == KVMESH_PYRAMID) {
            AppendGuardTriangles(mesh, e, node, out);
            continue;
        }
        KvMeshNodeHandle c[3];
        if (!mesh->GetOrientedConvexCornerAtNode(c, e, node)) continue;
        out.Append({mesh->GetNodePosition(c[0]), mesh->GetNodePosition(c[1]), mesh->GetNodePosition(c[2])});
    }
}

// The oriented convex corners only (no pyramid apex), for the line and plane
// moves.
void CollectConvexCorners(const KvHexDominantMesh* mesh, KvMeshNodeHandle node, KvArray<CornerTriangle, 32>& out) {
    out.Set(0, nullptr);
    const KvMeshNode* rec = mesh->GetNode(node);
    if (!rec) return;
    for (KvMeshElem3dHandle e : rec->elem3dList) {
        KvMeshNodeHandle c[3];
        if (!mesh->GetOrientedConvexCornerAtNode(c, e, node)) continue;
        out.Append({mesh->GetNodePosition(c[0]), mesh->GetNodePosition(c[1]), mesh->GetNodePosition(c[2])});
    }
}

KvVec3 RawNormal(const CornerTriangle& t) { return (t.q1 - t.q0).Cross(t.q2 - t.q0); }

// The worst value of the measure over the node's elements.
double WorstAroundNode(const KvHexDominantMesh* mesh, const KvMeshNode* rec, int measure) {
    KvMeshQuality quality;
    double w = 0.0;
    bool first = true;
    for (KvMeshElem3dHandle e : rec->elem3dList) {
        const double v = quality.GetElem3dQualityMeasure(mesh, e, nullptr, measure);
        if (first || !KvMeshQuality::IsBetterValue(measure, v, w)) w = v;
        first = false;
    }
    return w;
}

// What a single checked move needs of the smallest scaled Jacobian around
// the node (KvMeshQuality::GetMinJacobianDeterminantAroundNode): its value
// before the move, the minimum over every scaled product of the corners it
// takes, and whether any product after the move comes below it. Most moves
// are refused, usually at one of the first products after: the products are
// kept from the pass that takes the value before, and the pass after stops
// at the first one below it.

struct MovedElem {
    int type = 0;
    int nNode = 0;
    KvMeshNodeHandle node[KVMESH_MAX_NODE];
    KvVec3 pos[KVMESH_MAX_NODE];
};

bool ReadMovedElem(MovedElem& a, const KvHexDominantMesh* mesh, KvMeshElem3dHandle h) {
    const KvMeshElem3d* e = mesh->GetElem3d(h);
    if (!e) return false;
    a.type = e->GetType();
    a.nNode = e->GetNumNode();
    e->GetNodeList(a.node);
    KvMeshQuality::GetPositions(mesh, a.type, a.node, a.pos);
    return true;
}


// KvVec3::Normalize to the bit, without the call.
[[gnu::always_inline]] inline void NormalizeInPlace(KvVec3& v, double tol2) {
    const double sq = v.SquareLength();
    if (!(sq > tol2)) return;
    const double len = KvRootOf(sq);
    v.x /= len;
    v.y /= len;
    v.z /= len;
}

// One scaled product: a vector between two fixed ends comes normalised in
// v, one from or to the node has its fixed end there.
struct MovedTriple {
    KvVec3 v[3];
    unsigned moving = 0;
    unsigned fromNode = 0;
    // With the node where it is.
    double before = 0.0;
};

// How far above the minimum before the move a product counts as near it.
constexpr double kNearMinimum = 0.05;

// The product with the node at x, to the bit as
// KvMeshQuality::ComputeJacobianDeterminantAtCorner takes it.
[[gnu::always_inline]] inline double MovedTripleAt(const MovedTriple& t, const KvVec3& x, double tol2) {
    KvVec3 e[3] = {t.v[0], t.v[1], t.v[2]};
    for (int k = 0; k < 3; ++k) {
        if (!((t.moving >> k) & 1u)) continue;
        e[k] = (t.fromNode >> k) & 1u ? x - t.v[k] : t.v[k] - x;
        NormalizeInPlace(e[k], tol2);
    }
    return e[2].Dot(e[0].Cross(e[1]));
}

// Sized up only: a triple's zeroing on every append cost as much as its
// bit tests.
struct MovedTriples {
    std::vector<MovedTriple> room;
    size_t n = 0;
    const MovedTriple* begin() const { return room.data(); }
    const MovedTriple* end() const { return room.data() + n; }
};

// How a corner with one product takes its vectors when the node is the
// element's corner m alone, the usual case: found once per type, corner and
// m instead of from the corner bits at every product. Kind 1: the node's
// own corner, every vector runs from a neighbour to the node; kind 2 + s:
// the node is neighbour s, whose vector alone moves. Kind 0: the bits.
struct CornerKinds {
    int8_t k[KVMESH_HEX7 + 1][KVMESH_MAX_NODE][KVMESH_MAX_NODE] = {};
};

const CornerKinds& GetCornerKinds() {
    static const CornerKinds kinds = [] {
        CornerKinds c;
        const KvMeshQuality::CornerTripleRows& rows = KvMeshQuality::GetCornerTripleRows();
        for (int type = 0; type <= KVMESH_HEX7; ++type)
            for (int corner = 0; corner < KVMESH_MAX_NODE; ++corner) {
                if (rows.n[type][corner] != 1) continue;
                const int8_t(*end)[2] = rows.end[type][corner][0];
                if (end[0][1] != corner || end[1][1] != corner || end[2][1] != corner) continue;
                for (int m = 0; m < KVMESH_MAX_NODE; ++m) {
                    int at = -1, hits = 0;
                    for (int k = 0; k < 3; ++k)
                        if (end[k][0] == m) {
                            at = k;
                            ++hits;
                        }
                    if (m == corner && hits == 0) c.k[type][corner][m] = 1;
                    if (m != corner && hits == 1) c.k[type][corner][m] = static_cast<int8_t>(2 + at);
                }
            }
        return c;
    }();
    return kinds;
}

// The most products a corner has.
constexpr int kMostCornerTriples = 4;

// Appends the products of the element's corner `corner`, whose slots in
// `moving` hold the node, and folds their values with the node at x0 into
// `before`; false for a corner without products (the measure of such a
// corner may fail, and the plain way then decides). std::min keeps the
// minimum where a product is not a number, as the plain measure does.
// The triples go to `next`, which has room for kMostCornerTriples and moves
// past them. Inlined into the one caller: the call cost as much as a plan.
[[gnu::always_inline]] inline bool AddCornerTriples(const KvMeshQuality::CornerTripleRows& table,
                                                    const CornerKinds& kinds, const MovedElem& a, int corner,
                                                    unsigned movingCorners, const KvVec3& x0, double& before,
                                                    MovedTriple*& next) {
    if (corner < 0 || a.type < 0 || a.type > KVMESH_HEX7 || corner >= KVMESH_MAX_NODE) return false;
    const int n = table.n[a.type][corner];
    if (n == 0) return false;
    const int8_t(*end)[3][2] = table.end[a.type][corner];
    const double tol2 = KvTolerance * KvTolerance;
    MovedTriple* t = next;
    next += n;
    const unsigned m = movingCorners;
    const int kind = m != 0 && (m & (m - 1)) == 0 && m < (1u << KVMESH_MAX_NODE)
                         ? kinds.k[a.type][corner][__builtin_ctz(m)]
                         : 0;
    if (kind == 1) {
        // The loops below on these bits: every vector from a fixed end to
        // the node.
        t->moving = 7;
        t->fromNode = 0;
        KvVec3 e[3];
        for (int k = 0; k < 3; ++k) {
            t->v[k] = a.pos[end[0][k][0]];
            e[k] = t->v[k] - x0;
            NormalizeInPlace(e[k], tol2);
        }
        t->before = e[2].Dot(e[0].Cross(e[1]));
        before = std::min(before, t->before);
        return true;
    }
    if (kind >= 2) {
        // Vector s alone runs from the corner to the node; the others are
        // fixed.
        const int s = kind - 2;
        t->moving = 1u << s;
        t->fromNode = 1u << s;
        KvVec3 e[3];
        for (int k = 0; k < 3; ++k) {
            if (k == s) {
                t->v[k] = a.pos[corner];
                e[k] = x0 - t->v[k];
                NormalizeInPlace(e[k], tol2);
                continue;
            }
            t->v[k] = a.pos[end[0][k][0]] - a.pos[corner];
            NormalizeInPlace(t->v[k], tol2);
            e[k] = t->v[k];
        }
        t->before = e[2].Dot(e[0].Cross(e[1]));
        before = std::min(before, t->before);
        return true;
    }
    for (int i = 0; i < n; ++i, ++t) {
        t->moving = 0;
        t->fromNode = 0;
        for (int k = 0; k < 3; ++k) {
            const int head = end[i][k][0], tail = end[i][k][1];
            const bool headMoves = (movingCorners >> head) & 1u, tailMoves = (movingCorners >> tail) & 1u;
            if (headMoves != tailMoves) {
                t->moving |= 1u << k;
                if (headMoves) t->fromNode |= 1u << k;
                t->v[k] = headMoves ? a.pos[tail] : a.pos[head];
                continue;
            }
            // x - x is zero wherever x is; a fixed vector too short to
            // normalise stays as it is, as in the measure.
            t->v[k] = headMoves ? KvVec3() : a.pos[head] - a.pos[tail];
            NormalizeInPlace(t->v[k], tol2);
        }
        t->before = MovedTripleAt(*t, x0, tol2);
        before = std::min(before, t->before);
    }
    return true;
}

// The slots of the element that hold the node.
unsigned SlotsOf(const MovedElem& a, KvMeshNodeHandle node) {
    unsigned slots = 0;
    for (int c = 0; c < a.nNode; ++c)
        if (a.node[c] == node) slots |= 1u << c;
    return slots;
}

// The last slot of the element that holds the node, or -1.
int LastSlotOf(const MovedElem& a, KvMeshNodeHandle node) {
    for (int c = a.nNode - 1; c >= 0; --c)
        if (a.node[c] == node) return c;
    return -1;
}

// The products of GetMinJacobianDeterminantAroundNode (the node's own corner
// in each of its elements, and the far end of each of its edges in each
// element on that edge) into `out`, and their minimum with the node where it
// is into `before`. False where a corner cannot be taken this way.
// Where a checked move reads the node's own elements, in list order: the
// corner triangles and the products then read them once.
std::vector<MovedElem>& OwnElems() {
    thread_local std::vector<MovedElem> own;
    return own;
}

// The node's elements into OwnElems(); false when one cannot be read. With
// a cache entry the node lists come from it once kept, with today's
// positions.
bool ReadOwnElems(const KvHexDominantMesh* mesh, const KvMeshNode* rec,
                  KvMeshSmoother::NodeTopologyCache::Node* cached = nullptr) {
    std::vector<MovedElem>& own = OwnElems();
    const int64_t nOwn = rec->elem3dList.GetN();
    if (static_cast<int64_t>(own.size()) < nOwn) own.resize(static_cast<size_t>(nOwn));
    if (cached && cached->state == 1 && cached->n == nOwn) {
        const uint32_t* w = cached->word.get();
        for (int64_t i = 0; i < nOwn; ++i) {
            MovedElem& a = own[i];
            a.type = static_cast<int>(w[0] & 0xffu);
            a.nNode = static_cast<int>(w[0] >> 8);
            for (int k = 0; k < a.nNode; ++k) a.node[k] = KvMeshNodeHandle(w[1 + k]);
            KvMeshQuality::GetPositions(mesh, a.type, a.node, a.pos);
            w += 1 + a.nNode;
        }
        return true;
    }
    const KvMeshElem3dHandle* ownHandle = rec->elem3dList.GetArray();
    for (int64_t i = 0; i < nOwn; ++i)
        if (!ReadMovedElem(own[i], mesh, ownHandle[i])) {
            if (cached) cached->state = 2;
            return false;
        }
    if (cached && cached->state == 0) {
        // Kept only where the node list is as long as the element's count.
        bool fits = nOwn <= INT32_MAX;
        size_t nWord = 0;
        for (int64_t i = 0; fits && i < nOwn; ++i) {
            fits = own[i].type >= 0 && own[i].type <= 0xff && own[i].nNode >= 0 &&
                   own[i].nNode == KvHexDominantMesh::GetNumNodeFromElemType(own[i].type);
            nWord += 1 + static_cast<size_t>(own[i].nNode);
        }
        if (fits) cached->word.reset(new (std::nothrow) uint32_t[nWord]);
        if (fits && cached->word) {
            uint32_t* w = cached->word.get();
            for (int64_t i = 0; i < nOwn; ++i) {
                *w++ = static_cast<uint32_t>(own[i].type) | static_cast<uint32_t>(own[i].nNode) << 8;
                for (int k = 0; k < own[i].nNode; ++k) *w++ = own[i].node[k].value;
            }
            cached->n = static_cast<int32_t>(nOwn);
            cached->state = 1;
        } else {
            cached->state = 2;
        }
    }
    return true;
}

// CollectCornerTriangles from the elements ReadOwnElems read.
void CollectCornerTrianglesOfOwn(const KvHexDominantMesh* mesh, KvMeshNodeHandle node, const KvMeshNode* rec,
                                 KvArray<CornerTriangle, 32>& out) {
    out.Set(0, nullptr);
    const std::vector<MovedElem>& own = OwnElems();
    int64_t i = 0;
    for (KvMeshElem3dHandle e : rec->elem3dList) {
        const MovedElem& a = own[i++];
        if (a.type == KVMESH_PYRAMID) {
            AppendGuardTriangles(mesh, e, node, out);
            continue;
        }
        // The first slot holding the node, as GetOrientedConvexCornerAtNode.
        int corner = 0;
        while (corner < a.nNode && a.node[corner] != node) ++corner;
        KvMeshNodeHandle c[3];
        if (corner == a.nNode || !KvHexDominantMesh::GetOrientedConvexCorner(c, a.type, a.node, corner)) continue;
        out.Append({mesh->GetNodePosition(c[0]), mesh->GetNodePosition(c[1]), mesh->GetNodePosition(c[2])});
    }
}

// The places of handles in the node's element list, the first one kept, as
// std::find finds them: every element on the node's edges is asked for, and
// a walk of the list per element cost more than the products it feeds.
class OwnPlaces {
public:
    void Build(const KvMeshElem3dHandle* handle, int64_t n) {
        handle_ = handle;
        n_ = n;
        size_t size = 16;
        while (size < 2 * static_cast<size_t>(n)) size *= 2;
        if (stamp_.size() < size) {
            stamp_.assign(size, 0u);
            place_.assign(size, 0);
            now_ = 0;
        }
        if (++now_ == 0) {
            std::fill(stamp_.begin(), stamp_.end(), 0u);
            now_ = 1;
        }
        mask_ = stamp_.size() - 1;
        for (int64_t i = 0; i < n; ++i)
            for (size_t k = Start(handle[i]);; k = (k + 1) & mask_) {
                if (stamp_[k] != now_) {
                    stamp_[k] = now_;
                    place_[k] = i;
                    break;
                }
                if (handle[place_[k]] == handle[i]) break;
            }
    }
    // n where the handle is not in the list.
    int64_t Find(KvMeshElem3dHandle h) const {
        for (size_t k = Start(h);; k = (k + 1) & mask_) {
            if (stamp_[k] != now_) return n_;
            if (handle_[place_[k]] == h) return place_[k];
        }
    }

private:
    size_t Start(KvMeshElem3dHandle h) const { return static_cast<size_t>(h.value * 2654435761u) & mask_; }
    const KvMeshElem3dHandle* handle_ = nullptr;
    int64_t n_ = 0;
    std::vector<uint32_t> stamp_;
    std::vector<int64_t> place_;
    uint32_t now_ = 0;
    size_t mask_ = 0;
};

// ownRead: ReadOwnElems has read the node's elements with the positions of
// now.
bool ScaledJacobianTriples(const KvHexDominantMesh* mesh, const KvMeshNode* rec, KvMeshNodeHandle node,
                           bool ownRead, double& before, MovedTriples& out) {
    std::vector<MovedElem>& own = OwnElems();
    thread_local std::vector<unsigned> ownSlots;
    const int64_t nOwn = rec->elem3dList.GetN();
    if (static_cast<int64_t>(own.size()) < nOwn) own.resize(static_cast<size_t>(nOwn));
    if (static_cast<int64_t>(ownSlots.size()) < nOwn) ownSlots.resize(static_cast<size_t>(nOwn));
    static const KvMeshQuality::CornerTripleRows& table = KvMeshQuality::GetCornerTripleRows();
    static const CornerKinds& kinds = GetCornerKinds();
    const KvMeshElem3dHandle* ownHandle = rec->elem3dList.GetArray();
    const KvVec3 x0 = rec->pos;
    before = KVMESH_QUALITY_NONE;
    out.n = 0;
    for (int64_t i = 0; i < nOwn && !ownRead; ++i)
        if (!ReadMovedElem(own[i], mesh, ownHandle[i])) return false;
    // Room for the most triples nCorner more corners can have.
    MovedTriple* next = out.room.data();
    const auto room = [&](int64_t nCorner) {
        const size_t used = static_cast<size_t>(next - out.room.data());
        const size_t need = used + static_cast<size_t>(nCorner) * kMostCornerTriples;
        if (out.room.size() < need) {
            out.room.resize(std::max(need, 2 * out.room.size()));
            next = out.room.data() + used;
        }
    };
    // The count of triples so far, also where a corner fails.
    const auto done = [&](bool ok) {
        out.n = static_cast<size_t>(next - out.room.data());
        return ok;
    };
    room(nOwn);
    thread_local OwnPlaces places;
    places.Build(ownHandle, nOwn);
    for (int64_t i = 0; i < nOwn; ++i) {
        const unsigned slots = SlotsOf(own[i], node);
        ownSlots[i] = slots;
        const int corner = slots ? 31 - __builtin_clz(slots) : -1;
        if (!AddCornerTriples(table, kinds, own[i], corner, slots, x0, before, next)) return done(false);
    }
    for (KvMeshEdgeHandle edge : rec->edgeList) {
        const KvMeshNodeHandle far = mesh->GetOtherNodeOfEdge(edge, node);
        const KvMeshEdge* e = mesh->GetEdge(edge);
        if (!e || far.IsNull()) continue;
        room(e->elem3dList.GetN());
        for (KvMeshElem3dHandle h : e->elem3dList) {
            const int64_t i = places.Find(h);
            if (i < nOwn) {
                if (!AddCornerTriples(table, kinds, own[i], LastSlotOf(own[i], far), ownSlots[i], x0, before, next))
                    return done(false);
                continue;
            }
            // Not in the node's list: read afresh.
            MovedElem a;
            if (!ReadMovedElem(a, mesh, h) ||
                !AddCornerTriples(table, kinds, a, LastSlotOf(a, far), SlotsOf(a, node), x0, before, next))
                return done(false);
        }
    }
    return done(true);
}

// KvMeshSmoother::MoveUnlessScaledJacobianDrops; ownRead as for
// ScaledJacobianTriples.
int MoveUnlessDrops(KvHexDominantMesh* mesh, KvMeshNodeHandle node, const KvVec3& x, bool ownRead) {
    const KvMeshNode* rec = mesh->GetNode(node);
    if (!rec) return 0;
    thread_local MovedTriples triples;
    double before = KVMESH_QUALITY_NONE;
    if (!ScaledJacobianTriples(mesh, rec, node, ownRead, before, triples)) {
        const KvVec3 x0 = rec->pos;
        KvMeshQuality quality;
        double after = 1e32;
        before = 1e32;
        quality.GetMinJacobianDeterminantAroundNode(mesh, before, node, 1, nullptr);
        mesh->SetNodePosition(node, x);
        quality.GetMinJacobianDeterminantAroundNode(mesh, after, node, 1, nullptr);
        if (!(before > after)) return 1;
        mesh->SetNodePosition(node, x0);
        return 0;
    }
    // The minimum after the move is below the one before exactly where one
    // of its products is (one that is not a number never is). A refused
    // move nearly always fails at a product near the minimum before: those
    // go first.
    const double tol2 = KvTolerance * KvTolerance;
    const double near = before + kNearMinimum;
    for (const MovedTriple& t : triples)
        if (t.before < near && MovedTripleAt(t, x, tol2) < before) return 0;
    for (const MovedTriple& t : triples)
        if (!(t.before < near) && MovedTripleAt(t, x, tol2) < before) return 0;
    mesh->SetNodePosition(node, x);
    return 1;
}

}  // namespace

int KvMeshSmoother::VolumeEqualization(KvHexDominantMesh* mesh, KvMeshNodeHandle node, int check,
                                       int mixedMeasure) const {
    return VolumeEqualization(mesh, node, check, mixedMeasure, nullptr);
}

int KvMeshSmoother::VolumeEqualization(KvHexDominantMesh* mesh, KvMeshNodeHandle node, int check,
                                       int mixedMeasure, NodeTopologyCache* cache) const {
    KvArray<CornerTriangle, 32> tri;
    // The checked move by the products reads the node's elements again.
    const KvMeshNode* own = check == 1 && mixedMeasure != 1 ? mesh->GetNode(node) : nullptr;
    NodeTopologyCache::Node* cached = own && cache ? cache->Find(node) : nullptr;
    if (cached && cached->state == 2) cached = nullptr;
    const bool ownRead = own && ReadOwnElems(mesh, own, cached);
    if (ownRead)
        CollectCornerTrianglesOfOwn(mesh, node, own, tri);
    else
        CollectCornerTriangles(mesh, node, tri);
    KvMatrix3x3 a;
    KvVec3 b;
    for (const CornerTriangle& t : tri) {
        const KvVec3 n = RawNormal(t);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) a.v(r + 1, c + 1) += n[r] * n[c];
        b += n * n.Dot(t.q0);
    }
    // The entries scale with the fourth power of the element size: a pivot
    // test against a fixed length would call every small star singular.
    if (!a.InvertRelative()) return 1;
    KvVec3 x;
    for (int r = 0; r < 3; ++r) x[r] = a.v(r + 1, 1) * b.x + a.v(r + 1, 2) * b.y + a.v(r + 1, 3) * b.z;

    if (check != 1) {
        mesh->SetNodePosition(node, x);
        return 1;
    }
    const KvMeshNode* rec = mesh->GetNode(node);
    if (!rec) return 1;
    const KvVec3 x0 = rec->pos;
    bool allTet = true;
    if (ownRead) {
        // The types were read with the node's elements.
        const std::vector<MovedElem>& ownElems = OwnElems();
        for (int64_t i = 0; i < rec->elem3dList.GetN(); ++i)
            if (ownElems[i].type != KVMESH_TET) allTet = false;
    } else {
        for (KvMeshElem3dHandle e : rec->elem3dList) {
            const KvMeshElem3d* el = mesh->GetElem3d(e);
            if (el && el->GetType() != KVMESH_TET) allTet = false;
        }
    }
    KvMeshQuality quality;
    if (allTet || mixedMeasure == 1) {
        KvMeshNodeQuality before, after;
        quality.GetNodeSJacoRrAndInvertedTet(mesh, before.SJaco, before.Rr, before.NInvTet, node, nullptr);
        mesh->SetNodePosition(node, x);
        quality.GetNodeSJacoRrAndInvertedTet(mesh, after.SJaco, after.Rr, after.NInvTet, node, nullptr);
        bool undo = after.Rr > before.Rr || after.NInvTet > before.NInvTet;
        if (!allTet && after.SJaco < before.SJaco) undo = true;
        if (undo) mesh->SetNodePosition(node, x0);
    } else {
        MoveUnlessDrops(mesh, node, x, ownRead);
    }
    return 1;
}

int KvMeshSmoother::MoveUnlessScaledJacobianDrops(KvHexDominantMesh* mesh, KvMeshNodeHandle node,
                                                  const KvVec3& x) const {
    return MoveUnlessDrops(mesh, node, x, false);
}

KVBOOL KvMeshSmoother::IsFreeForVolumeEqualization(const KvHexDominantMesh* mesh, KvMeshNodeHandle node) const {
    // Boundary nodes are pinned too: the least-squares point is not on the
    // surface (they move only along ridges and flat patches).
    return IsPinnedNode(mesh, node) ? 0 : 1;
}

void KvMeshSmoother::VolumeEqualizationAll_Thread(VolumeEqualizationAll_ThreadInfo* info) {
    for (int64_t i = 0; i < info->nNode; ++i) {
        info->ticker.Increment();
        const KvMeshNodeHandle h = info->node[i];
        if (info->smoother->IsFreeForVolumeEqualization(info->mesh, h))
            info->smoother->VolumeEqualization(info->mesh, h, info->check, info->mixedMeasure);
    }
}

int KvMeshSmoother::VolumeEqualizationAll(KvHexDominantMesh* mesh, int check, int mixedMeasure,
                                          const KvMeshNodeGrouping& grouping) const {
    KvProgressCounter progress;
    progress.Begin(mesh->GetNumNode());
    std::mutex tickerMutex;
    const int n = grouping.GetNumFirstLevelBatch();
    KvArray<VolumeEqualizationAll_ThreadInfo, 1> info;
    if (n > 0 && info.Set(n, nullptr)) {
        for (int i = 0; i < n; ++i) {
            VolumeEqualizationAll_ThreadInfo& t = info[i];
            t.smoother = this;
            t.mesh = mesh;
            grouping.GetFirstLevelBatch(t.nNode, t.node, i);
            t.ticker = KvThreadProgressCounter();
            t.ticker.Begin(&progress, &tickerMutex);
            t.check = check;
            t.mixedMeasure = mixedMeasure;
        }
        KvRunInParallel(VolumeEqualizationAll_Thread, info.GetN(), info.GetArray());
    }
    int64_t nRest = 0;
    const KvMeshNodeHandle* rest = nullptr;
    grouping.GetRemainingBatch(nRest, rest);
    const auto free = [&](KvMeshNodeHandle h) { return IsFreeForVolumeEqualization(mesh, h) == 1; };
    const auto visit = [&](KvMeshNodeHandle h) { VolumeEqualization(mesh, h, check, mixedMeasure); };
    const int lanes = waveThreads > 0 ? waveThreads : n;
    if (lanes > 1 && KvVisitNodesInWaves(mesh, nRest, rest, lanes, free, visit)) {
        for (int64_t i = 0; i < nRest; ++i) progress.Increment();
    } else {
        for (int64_t i = 0; i < nRest; ++i) {
            progress.Increment();
            if (free(rest[i])) visit(rest[i]);
        }
    }
    progress.End();
    return 1;
}

int KvMeshSmoother::VolumeEqualizationIncludingBoundary(KvHexDominantMesh* mesh, KvMeshNodeHandle node,
                                                        const double* flatAngle) const {
    const KvMeshNode* rec = mesh->GetNode(node);
    if (!rec || (rec->state & KVMESH_NODE_CONST_VERTEX)) return 0;
    if (!mesh->IsBoundaryNode(node)) {
        // An interior node on an internal face group would leave its surface.
        if (IsPinnedNode(mesh, node)) return 0;
        return VolumeEqualization(mesh, node, 1, 0);
    }
    const KvVec3 x0 = rec->pos;
    KvMeshEdgeHandle ridge[2];
    KvVec3 dir[2];
    if (mesh->GetRidgeDirectionAtNode(ridge, dir, node, kQuarterPi)) {
        for (int k = 0; k < 2; ++k) {
            if (VolumeEqualizationAlongLine(mesh, node, dir[k], 4) &&
                dir[k].Dot(mesh->GetNodePosition(node) - x0) > 0.0)
                return 1;
        }
        mesh->SetNodePosition(node, x0);
    }
    KvVec3 normal;
    if (flatAngle && mesh->GetFlatBoundaryNodeNormal(normal, node, *flatAngle))
        return VolumeEqualizationOnPlane(mesh, node, normal, 4);
    return 0;
}

int KvMeshSmoother::KeepIfBetter(KvHexDominantMesh* mesh, KvMeshNodeHandle node, const KvVec3& x0, int measure,
                                 double worst) const {
    if (measure == 0) return 1;
    const KvMeshNode* rec = mesh->GetNode(node);
    if (!rec) return 0;
    KvMeshQuality quality;
    for (KvMeshElem3dHandle e : rec->elem3dList) {
        const double sj = quality.GetElem3dQualityMeasure(mesh, e, nullptr, 4);
        const double v = quality.GetElem3dQualityMeasure(mesh, e, nullptr, measure);
        if (!(sj > 0.0) || !KvMeshQuality::IsBetterValue(measure, v, worst)) {
            mesh->SetNodePosition(node, x0);
            return 0;
        }
    }
    return 1;
}

int KvMeshSmoother::VolumeEqualizationAlongLine(KvHexDominantMesh* mesh, KvMeshNodeHandle node, const KvVec3& u,
                                                int measure) const {
    const KvMeshNode* rec = mesh->GetNode(node);
    if (!rec || rec->elem3dList.GetN() == 0) return 0;
    const KvVec3 x0 = rec->pos;
    const double worst = measure != 0 ? WorstAroundNode(mesh, rec, measure) : 0.0;

    KvArray<CornerTriangle, 32> tri;
    CollectConvexCorners(mesh, node, tri);
    double g = 0.0, s = 0.0, scale = 0.0;
    for (const CornerTriangle& t : tri) {
        const KvVec3 n = RawNormal(t);
        const double h = n.Dot(u);
        g += h * h;
        s += n.Dot(x0 - t.q0) * h;
        scale += n.SquareLength() * u.SquareLength();
    }
    // Singular when the line runs along every corner plane; judged against
    // the size of the terms, not against a length.
    if (!(g > KV_DEFAULT_RELATIVE_PIVOT * scale)) return 0;
    mesh->SetNodePosition(node, x0 - u * (s / g));
    return KeepIfBetter(mesh, node, x0, measure, worst);
}

int KvMeshSmoother::VolumeEqualizationOnPlane(KvHexDominantMesh* mesh, KvMeshNodeHandle node, const KvVec3& normal,
                                              int measure) const {
    const KvVec3 t1 = normal.GetArbitraryPerpendicularVector();
    const KvVec3 t2 = normal.Cross(t1);
    const KvMeshNode* rec = mesh->GetNode(node);
    if (!rec || rec->elem3dList.GetN() == 0) return 0;
    const KvVec3 x0 = rec->pos;
    const double worst = measure != 0 ? WorstAroundNode(mesh, rec, measure) : 0.0;

    KvArray<CornerTriangle, 32> tri;
    CollectConvexCorners(mesh, node, tri);
    double aa = 0.0, ac = 0.0, cc = 0.0, ea = 0.0, ec = 0.0;
    for (const CornerTriangle& t : tri) {
        const KvVec3 n = RawNormal(t);
        const double a = n.Dot(t1), c = n.Dot(t2), e = n.Dot(x0 - t.q0);
        aa += a * a;
        ac += a * c;
        cc += c * c;
        ea += e * a;
        ec += e * c;
    }
    // The same system scaled to unit size, so that the solver's pivot test
    // is relative.
    double big = std::fabs(aa);
    if (std::fabs(ac) > big) big = std::fabs(ac);
    if (std::fabs(cc) > big) big = std::fabs(cc);
    if (!(big > 0.0)) return 0;
    double alpha = 0.0, beta = 0.0;
    if (!KvSolveTwoByTwoLinearEquation(alpha, beta, aa / big, ac / big, ea / big, ac / big, cc / big, ec / big))
        return 0;
    mesh->SetNodePosition(node, x0 + t1 * alpha + t2 * beta);
    return KeepIfBetter(mesh, node, x0, measure, worst);
}

/*
 * Walks the polygons of a shell and dissolves those with a needle-like corner into a neighbour.
 * The entry function lists the polygon keys, then hands each polygon still present to one reused
 * object, which finds the sharpest corner, measures the two neighbours beside it into member
 * fields and picks a side. The side choosers and the merge call read those fields, so they depend
 * on the measuring done for the current polygon.
 */
#include "kernel/flat_triangle_merge.h"

#include <cmath>
#include <ctime>
#include <numbers>

#include "foundation/polygon_measure.h"
#include "kernel/polygon_merge.h"

namespace {

double Cos(double degrees) { return std::cos(degrees * std::numbers::pi / 180.0); }

// A is the neighbour across the edge from the sharp corner to the next corner, B the one across
// the edge from the previous corner.
enum class Side { kNone, kA, kB };

class SliverMerge {
public:
    SliverMerge(JdShellGroup& group, JdShellHandle shell, double angle)
        : group_(group), shell_(shell), s_(*shell), shl_(shell->shl), cornerLimit_(std::cos(angle)) {}

    int Treat(KvShellPolygonHandle p);

private:
    bool Merge(Side side) {
        if (side == Side::kNone) return false;
        return side == Side::kA ? JdMergePolygonAlongEdge(group_, shell_, v_, next_, nA_) == 1
                                : JdMergePolygonAlongEdge(group_, shell_, v_, prev_, nB_) == 1;
    }
    // A must be strictly longer, so equal lengths go to B, as does a longer A edge that is
    // constrained.
    Side ByLength() const {
        if (usableA_ && lenA_ > lenB_) return Side::kA;
        return usableB_ ? Side::kB : Side::kNone;
    }
    Side ByAgreement() const {
        if (usableA_ && okA_) return Side::kA;
        return usableB_ && okB_ ? Side::kB : Side::kNone;
    }

    JdShellGroup& group_;
    JdShellHandle shell_;
    JdShell& s_;
    KvShell& shl_;
    double cornerLimit_;
    KvShellVertexHandle v_ = nullptr, next_ = nullptr, prev_ = nullptr;
    KvVec3 nA_, nB_;
    double lenA_ = 0, lenB_ = 0;
    bool usableA_ = false, usableB_ = false, okA_ = true, okB_ = true;
};

int SliverMerge::Treat(KvShellPolygonHandle p) {
    KvArray<KvVec3, 16> at;
    shl_.GetPolygonVertexPositions(at, p);
    const int64_t n = at.GetN();
    if (n < 3) return 0;
    const KvShellVertexHandle* v = shl_.GetVertexListOfPolygon(p);
    int64_t sharp = -1;
    double best = -1.0;
    // Running from 1 to n keeps i - 1 from going negative: in a triangle, i = 3 looks at corner 0
    // between corners 2 and 1.
    for (int64_t i = 1; i <= n; ++i) {
        const KvVec3& c = at[i % n];
        KvVec3 u = at[i - 1] - c, w = at[(i + 1) % n] - c;
        if (u.Length() <= KvTolerance || w.Length() <= KvTolerance) continue;
        u.Normalize();
        w.Normalize();
        const double cosine = u.Dot(w);
        if (sharp < 0 || cosine >= best) {
            best = cosine;
            sharp = i % n;
        }
    }
    // A larger cosine is a narrower corner, so a corner exactly at the limit is left alone; the
    // negated test also stops a NaN.
    if (sharp < 0 || !(best > cornerLimit_)) return 0;
    v_ = v[sharp];
    next_ = v[(sharp + 1) % n];
    prev_ = v[(sharp + n - 1) % n];
    // Edge i runs from corner i to i + 1, so the edge arriving at the sharp corner is sharp - 1,
    // wrapped: corner 0 of a triangle gives 2.
    const KvShellPolygonHandle a = s_.GetNeighborPolygon(p, sharp), b = s_.GetNeighborPolygon(p, (sharp + n - 1) % n);
    if (!a || !b) return 0;
    nA_ = shl_.GetNormalOfPolygon(a);
    nB_ = shl_.GetNormalOfPolygon(b);
    lenA_ = (at[(sharp + 1) % n] - at[sharp]).SquareLength();
    lenB_ = (at[(sharp + n - 1) % n] - at[sharp]).SquareLength();
    KvVec3 own;
    const bool degenerate = !KvGetLargestTriangleNormal(own, static_cast<int>(n), at.GetArray());
    if (n == 3) {
        if (own.Dot(shl_.GetNormalOfPolygon(p)) < 0) own = -own;
        // A triangle lying within 30 degrees of both neighbours does no harm to the surface and
        // stays, however thin.
        if (own.Dot(nA_) > Cos(30) && own.Dot(nB_) > Cos(30)) return 0;
    }
    // The object serves many polygons, so the verdicts of the previous one must be cleared.
    okA_ = okB_ = true;
    bool hasOthers = false;
    for (int64_t i = 0; i < n; ++i) {
        const KvShellPolygonHandle other = s_.GetNeighborPolygon(p, i);
        if (!other || other == a || other == b) continue;
        hasOthers = true;
        const KvVec3 normal = shl_.GetNormalOfPolygon(other);
        okA_ = okA_ && normal.Dot(nA_) >= Cos(3);
        okB_ = okB_ && normal.Dot(nB_) >= Cos(3);
    }
    usableA_ = !s_.IsEdgePieceConstrained(v_, next_);
    usableB_ = !s_.IsEdgePieceConstrained(v_, prev_);
    if (hasOthers) {
        if (okA_ && okB_ && (Merge(ByLength()) || Merge(ByAgreement()))) return 1;
    } else if (nA_.Dot(nB_) > Cos(3) && Merge(ByLength())) {
        return 1;
    }
    // Without a normal of its own the polygon may merge by edge length even when the neighbours
    // disagree.
    return degenerate && Merge(ByLength()) ? 1 : 0;
}

}  // namespace

int JdShellKillFlatTriangleByMerging(JdShellGroup& group, JdShellHandle shell, const double* angle,
                                     int64_t deadline) {
    JdShell* s = group.GetShell(shell);
    if (!s || !angle) return 0;
    // Keys are gathered before the first merge because merging changes the set of polygons; a key
    // that no longer finds one is skipped.
    KvArray<uint32_t> keys;
    for (KvShellPolygonHandle p = s->shl.FindNextPolygon(nullptr); p; p = s->shl.FindNextPolygon(p))
        keys.Append(s->shl.GetSearchKey(p));
    SliverMerge merge(group, shell, *angle);
    int32_t savedStep = 0;
    group.BeginUndoGroup(savedStep);
    int merged = 0;
    for (uint32_t key : keys) {
        if (deadline != 0 && std::time(nullptr) > deadline) break;
        const KvShellPolygonHandle p = s->searchTable.FindPolygon(&s->shl, key);
        if (p) merged += merge.Treat(p);
    }
    group.EndUndoGroup(savedStep);
    return merged;
}

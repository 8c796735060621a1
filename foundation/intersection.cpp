/*
 * Computes projections, crossings and distances of lines and segments, and orders points by
 * distance. Templates hold the code that the plane and space versions share. A segment relation is
 * settled in steps: shared ends, separated extents, the crossing of the infinite lines, then where
 * that crossing lies on each segment. Some functions write a fallback point along with KVERR while
 * others leave the output untouched, so the return value has to be checked before the point is
 * used.
 */
#include "foundation/intersection.h"

#include <cmath>
#include <initializer_list>
#include <numbers>
#include <utility>

#include "foundation/matrix.h"

namespace {

// The two dot products tell whether p projects at or after a and at or before b. With a at 0 and b
// at 10 on an axis, p at 4 gives 40 and 60, while p at 12 gives 120 and −20 and fails. The
// coincidence test comes first so that a point just past an end, within the tolerance, still
// counts.
template <typename V>
KVBOOL InBetween(const V& p, const V& a, const V& b) {
    if (KvCoincide(p, a) || KvCoincide(p, b)) return 1;
    return ((b - a).Dot(p - a) >= 0.0 && (a - b).Dot(p - b) >= 0.0) ? 1 : 0;
}

template <typename V>
KVRESULT NearestOnLine(V& x, const V& a, const V& b, const V& p) {
    V d = b - a;
    double l2 = d.SquareLength();
    if (l2 <= KvSquaredTolerance()) {
        x = a;
        return KVERR;
    }
    // The factor is not clamped, so x may lie beyond a or b. For a = (0, 0), b = (4, 0), p = (1,
    // 3) it is 4 / 16 and x = (1, 0).
    x = a + d * ((p - a).Dot(d) / l2);
    return KVOK;
}

template <typename V>
double LineDistance(const V& a, const V& b, const V& p) {
    V foot;
    if (!NearestOnLine(foot, a, b, p)) return 0.0;
    return (p - foot).Length();
}

// Step 2 of the segment relation: both b ends strictly beyond one side of the
// a segment's extent, on some axis.
template <typename V, int D>
bool BoxesApart(const V& a1, const V& a2, const V& b1, const V& b2) {
    const double tol = KvTolerance;
    for (int i = 0; i < D; ++i) {
        // Widening the extent by tol leaves segments that barely touch to the finer tests. A false
        // result proves no contact, only that no axis separates the two.
        double lo = std::fmin(a1[i], a2[i]) - tol;
        double hi = std::fmax(a1[i], a2[i]) + tol;
        if (b1[i] < lo && b2[i] < lo) return true;
        if (b1[i] > hi && b2[i] > hi) return true;
    }
    return false;
}

// x is the crossing as a point of line a, y as a point of line b; in the plane both are the same
// point. The end tests must precede the final one, because in the plane a crossing at an end also
// passes InBetween on both segments and would be reported as 0 instead of 2.
template <typename V>
int RelationFromCrossing(const V& x, const V& y, const V& a1, const V& a2, const V& b1, const V& b2) {
    bool xOnA = InBetween(x, a1, a2);
    bool yOnB = InBetween(y, b1, b2);
    if (xOnA && (KvCoincide(x, b1) || KvCoincide(x, b2))) return 2;
    if (yOnB && (KvCoincide(y, a1) || KvCoincide(y, a2))) return 2;
    return (xOnA && yOnB) ? 0 : 4;
}

}  // namespace

KVBOOL KvCheckInBetween2(const KvVec2& p, const KvVec2& a, const KvVec2& b) { return InBetween(p, a, b); }

KVBOOL KvCheckInBetween3(const KvVec3& p, const KvVec3& a, const KvVec3& b) { return InBetween(p, a, b); }

KVRESULT KvGetLineIntersection2(KvVec2& x, const KvVec2& p1, const KvVec2& p2, const KvVec2& q1, const KvVec2& q2) {
    KvVec2 dp = p2 - p1;
    KvVec2 dq = q2 - q1;
    // Solves p1 + dp·s = q1 + dq·t, so the matrix columns are dp and −dq and the right side is q1
    // − p1. When there is no inverse, x is left unwritten.
    double m[4] = {dp.x, -dq.x, dp.y, -dq.y};
    double inv[4];
    if (!KvInvertMatrix2x2(inv, m)) return KVERR;
    KvVec2 r = q1 - p1;
    double s = inv[0] * r.x + inv[1] * r.y;
    double t = inv[2] * r.x + inv[3] * r.y;
    if (std::fabs(s) > std::fabs(t))
        x = p1 + dp * s;
    else
        x = q1 + dq * t;
    return KVOK;
}

KVRESULT KvGetNearestPointOnLine2(KvVec2& x, const KvVec2& a, const KvVec2& b, const KvVec2& p) {
    return NearestOnLine(x, a, b, p);
}

KVRESULT KvGetNearestPointOnLine3(KvVec3& x, const KvVec3& a, const KvVec3& b, const KvVec3& p) {
    return NearestOnLine(x, a, b, p);
}

KVRESULT KvGetNearestPointOfTwoLines(KvVec3& x, KvVec3& y, const KvVec3& a1, const KvVec3& a2, const KvVec3& b1,
                                     const KvVec3& b2) {
    KvVec3 u = a2 - a1;
    KvVec3 w = b2 - b1;
    KvVec3 d = a1 - b1;
    double uu = u.Dot(u), uw = u.Dot(w), ww = w.Dot(w);
    double s = 0.0, t = 0.0;
    // The joining vector d + u·s − w·t must be perpendicular to both lines, which gives s·uu −
    // t·uw + d·u = 0 and s·uw − t·ww + d·w = 0.
    if (!KvSolveTwoByTwoLinearEquation(s, t, uu, -uw, d.Dot(u), uw, -ww, d.Dot(w))) {
        KvVec3 foot;
        // The return value can be ignored: when b1 and b2 are too close to give a direction, foot
        // is set to b1.
        KvGetNearestPointOnLine3(foot, b1, b2, a1);
        x = a1;
        y = foot;
        return KVERR;
    }
    x = a1 + u * s;
    y = b1 + w * t;
    return KVOK;
}

KVRESULT KvGetNearestPointOfLines(KvVec3& x, int64_t n, const KvVec3* points, const KvVec3* directions) {
    KvMatrix3x3 s;
    KvVec3 r;
    for (int64_t i = 0; i < n; ++i) {
        KvVec3 u = directions[i];
        double l2 = u.SquareLength();
        // The negated comparison also skips a direction whose length is NaN.
        if (!(l2 > KvSquaredTolerance())) continue;
        u /= std::sqrt(l2);
        // Projector across the line: I − u·uᵀ.
        double p[9] = {1 - u.x * u.x, -u.x * u.y, -u.x * u.z, -u.y * u.x, 1 - u.y * u.y,
                       -u.y * u.z,    -u.z * u.x, -u.z * u.y, 1 - u.z * u.z};
        const KvVec3& q = points[i];
        // Minimising the summed squared distances gives (ΣP)·x = Σ(P·q), where P is the projector
        // of each line; s gathers the left side and r the right.
        for (int k = 0; k < 9; ++k) s.m[k] += p[k];
        r += KvVec3(p[0] * q.x + p[1] * q.y + p[2] * q.z, p[3] * q.x + p[4] * q.y + p[5] * q.z,
                    p[6] * q.x + p[7] * q.y + p[8] * q.z);
    }
    KvScaleRowsOfLinearSystem3(s, r);
    // A single line, or lines that are all parallel, leave the position along them open, so the
    // sum has no inverse.
    if (!s.Invert()) return KVERR;
    x = s * r;
    return KVOK;
}

KVBOOL KvCheckSameLine2(const KvVec2& p, const KvVec2& dir1, const KvVec2& q, const KvVec2& dir2) {
    KvVec2 d = dir1, e = dir2;
    if (d.SquareLength() <= KvSquaredTolerance() || e.SquareLength() <= KvSquaredTolerance()) return 0;
    d /= d.Length();
    e /= e.Length();
    if (KvCoincide(p, q)) return 1;
    KvVec2 f = q - p;
    if (f.SquareLength() <= KvSquaredTolerance())
        f = KvVec2();
    else
        f /= f.Length();
    // With unit vectors both cross products are sines, so offset is judged relative to the
    // distance between p and q: 0.001 sideways over a distance of 1000 counts as 0.000001. The
    // absolute values let opposite directions match.
    return (std::fabs(d.Cross(e)) < KvTolerance && std::fabs(f.Cross(e)) < KvTolerance) ? 1 : 0;
}

KVBOOL KvCheckSameLine3(const KvVec3& p, const KvVec3& dir1, const KvVec3& q, const KvVec3& dir2) {
    KvVec3 d = dir1, e = dir2;
    if (d.SquareLength() <= KvSquaredTolerance() || e.SquareLength() <= KvSquaredTolerance()) return 0;
    d /= d.Length();
    e /= e.Length();
    if (KvCoincide(p, q)) return 1;
    if (!(d.Cross(e).SquareLength() < KvSquaredTolerance())) return 0;
    KvVec3 f = q - p;
    if (f.SquareLength() <= KvSquaredTolerance())
        f = KvVec3();
    else
        f /= f.Length();
    return f.Cross(e).SquareLength() < KvSquaredTolerance() ? 1 : 0;
}

// The order of the tests matters. Shared ends answer 3 even for parallel segments, and the extent
// test must run before the parallel case for 1 to mean overlap: on one axis, 0 to 1 and 3 to 4
// leave here with 4.
int KvGetSegmentRelation2(const KvVec2& a1, const KvVec2& a2, const KvVec2& b1, const KvVec2& b2) {
    if (KvCoincide(a1, b1) || KvCoincide(a1, b2) || KvCoincide(a2, b1) || KvCoincide(a2, b2)) return 3;
    if (BoxesApart<KvVec2, 2>(a1, a2, b1, b2)) return 4;
    KvVec2 x;
    if (!KvGetLineIntersection2(x, a1, a2, b1, b2)) return KvCheckSameLine2(a1, a2 - a1, b1, b2 - b1) ? 1 : 4;
    return RelationFromCrossing(x, x, a1, a2, b1, b2);
}

int KvGetSegmentRelation3(const KvVec3& a1, const KvVec3& a2, const KvVec3& b1, const KvVec3& b2) {
    if (KvCoincide(a1, b1) || KvCoincide(a1, b2) || KvCoincide(a2, b1) || KvCoincide(a2, b2)) return 3;
    if (BoxesApart<KvVec3, 3>(a1, a2, b1, b2)) return 4;
    KvVec3 x, y;
    if (!KvGetNearestPointOfTwoLines(x, y, a1, a2, b1, b2)) return KvCheckSameLine3(a1, a2 - a1, b1, b2 - b1) ? 1 : 4;
    return RelationFromCrossing(x, y, a1, a2, b1, b2);
}

KVBOOL KvCheckReliableIntersection2(const KvVec2& a, const KvVec2& b, const KvVec2& c, const KvVec2& d) {
    double l1 = (b - a).SquareLength();
    double l2 = (d - c).SquareLength();
    if (l1 <= KvSquaredTolerance() || l2 <= KvSquaredTolerance()) return 0;
    KvVec2 u = (b - a) / std::sqrt(l1);
    KvVec2 w = (d - c) / std::sqrt(l2);
    if (std::fabs(u.Dot(w)) <= 0.999848) return 1;
    KvVec2 foot;
    for (const KvVec2* p : {&c, &d}) {
        // Squared distance is held against squared length, so the limit is a hundredth of the
        // segment's length: 0.05 for a length of 5. The second loop repeats this with the roles
        // swapped, since its limit depends on the other length.
        if (KvGetNearestPointOnLine2(foot, a, b, *p) && (foot - *p).SquareLength() < l1 / 10000.0) return 0;
    }
    for (const KvVec2* p : {&a, &b}) {
        if (KvGetNearestPointOnLine2(foot, c, d, *p) && (foot - *p).SquareLength() < l2 / 10000.0) return 0;
    }
    return 1;
}

double KvGetPointLineDistance2(const KvVec2& a, const KvVec2& b, const KvVec2& p) { return LineDistance(a, b, p); }

double KvGetPointLineDistance3(const KvVec3& a, const KvVec3& b, const KvVec3& p) { return LineDistance(a, b, p); }

double KvGetPointSegmentDistance3(const KvVec3& a, const KvVec3& b, const KvVec3& p) {
    KvVec3 foot;
    // When a equals b, every finite p passes the in-between test; the failing projection then
    // sends the case to the end distances below.
    if (KvCheckInBetween3(p, a, b) && KvGetNearestPointOnLine3(foot, a, b, p)) return (p - foot).Length();
    return std::sqrt(std::fmin((p - a).SquareLength(), (p - b).SquareLength()));
}

KVRESULT KvGetNearestPointOnPolyline(KvVec3& x, int& index, int& vertexFlag, int n, const KvVec3* points,
                                     const KvVec3& p) {
    if (n < 1) {
        x = KvVec3();
        index = -1;
        vertexFlag = 0;
        return KVERR;
    }
    int bestVertex = 0;
    double vertexDist = (points[0] - p).SquareLength();
    for (int i = 1; i < n; ++i) {
        double d = (points[i] - p).SquareLength();
        if (d < vertexDist) {
            vertexDist = d;
            bestVertex = i;
        }
    }
    int bestEdge = -1;
    double edgeDist = 0.0;
    KvVec3 edgePoint;
    for (int j = 0; j + 1 < n; ++j) {
        KvVec3 foot;
        if (!KvGetNearestPointOnLine3(foot, points[j], points[j + 1], p)) continue;
        // A foot outside its edge is dropped, as the vertex search already covers the ends.
        if (!KvCheckInBetween3(foot, points[j], points[j + 1])) continue;
        double d = (foot - p).SquareLength();
        if (bestEdge < 0 || d < edgeDist) {
            bestEdge = j;
            edgeDist = d;
            edgePoint = foot;
        }
    }
    // A tie goes to the vertex. For points (0, 0, 0) and (10, 0, 0) with p = (4, 3, 0), 9 beats 25
    // and the result is edge 0 with flag 0.
    if (bestEdge >= 0 && edgeDist < vertexDist) {
        x = edgePoint;
        index = bestEdge;
        vertexFlag = 0;
    } else {
        x = points[bestVertex];
        index = bestVertex;
        vertexFlag = 1;
    }
    return KVOK;
}

KVRESULT KvScaleLineSegment(KvVec3& aOut, KvVec3& bOut, const KvVec3& a, const KvVec3& b, double f) {
    KvVec3 m = (a + b) * 0.5;
    KvVec3 na = m + (a - m) * f;
    KvVec3 nb = m + (b - m) * f;
    // Both results are computed before either is written, so the outputs may be the same objects
    // as the inputs.
    aOut = na;
    bOut = nb;
    return KVOK;
}

KVRESULT KvGetPolylineTangent(KvVec3& t, int i, int n, const KvVec3* points) {
    if (i < 0 || i >= n) {
        t = KvVec3();
        return KVERR;
    }
    const KvVec3& here = points[i];
    // Starting from the vertex itself makes the tangent one-sided at the ends. If every point
    // coincides with it, the zero vector reaches Normalize.
    KvVec3 before = here, after = here;
    for (int k = i - 1; k >= 0; --k)
        if (!KvCoincide(points[k], here)) {
            before = points[k];
            break;
        }
    for (int k = i + 1; k < n; ++k)
        if (!KvCoincide(points[k], here)) {
            after = points[k];
            break;
        }
    t = after - before;
    return t.Normalize();
}

double KvGetAngleAroundAxis(const KvVec3& v, const KvVec3& u, const KvVec3& axis) {
    KvVec3 up = u - axis * u.Dot(axis);
    KvVec3 vp = v - axis * v.Dot(axis);
    up = KvUnitVector(up);
    vp = KvUnitVector(vp);
    double c = up.Dot(vp);
    // Rounding can push the cosine slightly past ±1, where acos would give NaN.
    if (c > 1.0) c = 1.0;
    if (c < -1.0) c = -1.0;
    double a = std::acos(c);
    // acos cannot tell the turning sense, so the cross product decides: about z, from u = x to v =
    // −y, it points against the axis and π/2 becomes 3π/2.
    if (axis.Dot(up.Cross(vp)) >= 0.0) return a;
    return 2.0 * std::numbers::pi - a;
}

namespace {

// Sorts by halving the range of squared distances rather than by comparing points. Those at or
// below the midpoint g move to the front and are sorted by recursion, while the loop goes on with
// the rest. Squared distances 1, 9, 4 in the range 0 to 9 split at 4.5 into 1, 4 and 9. Tags are
// swapped along with their points.
void SortByDistanceRange(KvVec3* points, int* tags, int64_t m, const KvVec3& r, double lo, double hi) {
    while (m > 1) {
        double g = (lo + hi) / 2.0;
        // The bounds can no longer be split (equal doubles, overflow, NaN
        // distances): stop rather than loop.
        if (!(g > lo && g < hi)) return;
        double first = (points[0] - r).SquareLength();
        bool allEqual = true;
        int64_t k = 0;
        for (int64_t i = 0; i < m; ++i) {
            double d = (points[i] - r).SquareLength();
            if (!(std::fabs(d - first) <= KvTolerance)) allEqual = false;
            if (d <= g) {
                if (i != k) {
                    std::swap(points[i], points[k]);
                    if (tags) std::swap(tags[i], tags[k]);
                }
                ++k;
            }
        }
        if (allEqual) return;
        SortByDistanceRange(points, tags, k, r, lo, g);
        points += k;
        if (tags) tags += k;
        m -= k;
        lo = g;
    }
}

}  // namespace

KVRESULT KvSortPointsByDistance(int64_t n, KvVec3* points, int* tags, const KvVec3& r) {
    if (n <= 1) return KVOK;
    double hi = 0.0;
    // The largest squared distance bounds the starting range; fmax passes over NaN distances.
    for (int64_t i = 0; i < n; ++i) hi = std::fmax(hi, (points[i] - r).SquareLength());
    SortByDistanceRange(points, tags, n, r, 0.0, hi);
    return KVOK;
}

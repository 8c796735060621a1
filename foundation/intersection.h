#pragma once
// Points, lines and segments in the plane and in space: in-between tests,
// crossings, nearest points, distances and how two segments touch. Every
// coincidence test is strict against KvTolerance (squared distances against
// tol²). A line is given by two points, a segment by its two ends.

#include <cstdint>

#include "foundation/types.h"
#include "foundation/vector.h"

// tol², the squared distance below which two points coincide.
inline double KvSquaredTolerance() { return KvTolerance * KvTolerance; }

template <typename V>
bool KvCoincide(const V& a, const V& b) {
    return (a - b).SquareLength() < KvSquaredTolerance();
}

// 1 when p coincides with a or b, or projects onto the closed segment; the
// distance of p from the line is not examined.
KVBOOL KvCheckInBetween2(const KvVec2& p, const KvVec2& a, const KvVec2& b);
KVBOOL KvCheckInBetween3(const KvVec3& p, const KvVec3& a, const KvVec3& b);

// Crossing of the infinite lines (p1, p2) and (q1, q2); 0 when parallel.
KVRESULT KvGetLineIntersection2(KvVec2& x, const KvVec2& p1, const KvVec2& p2, const KvVec2& q1, const KvVec2& q2);

// Projection of p on the line (a, b); when |b − a|² ≤ tol², x := a and 0.
KVRESULT KvGetNearestPointOnLine2(KvVec2& x, const KvVec2& a, const KvVec2& b, const KvVec2& p);
KVRESULT KvGetNearestPointOnLine3(KvVec3& x, const KvVec3& a, const KvVec3& b, const KvVec3& p);

// Mutually nearest points x on line (a1, a2) and y on line (b1, b2). Parallel
// lines: x := a1, y := the projection of a1 on line 2, and 0.
KVRESULT KvGetNearestPointOfTwoLines(KvVec3& x, KvVec3& y, const KvVec3& a1, const KvVec3& a2, const KvVec3& b1,
                                     const KvVec3& b2);

// The point with the least sum of squared distances to n lines given by a
// point and a direction; lines with directions not longer than tol are
// skipped. 0 when the system is singular.
KVRESULT KvGetNearestPointOfLines(KvVec3& x, int64_t n, const KvVec3* points, const KvVec3* directions);

// 1 when the line through p along d and the line through q along e are the
// same line within the tolerance; 0 also when d or e is shorter than tol.
KVBOOL KvCheckSameLine2(const KvVec2& p, const KvVec2& d, const KvVec2& q, const KvVec2& e);
KVBOOL KvCheckSameLine3(const KvVec3& p, const KvVec3& d, const KvVec3& q, const KvVec3& e);

// How segment (a1, a2) meets segment (b1, b2):
//   0 they cross at a point inside both
//   1 on one line within the tolerance, boxes overlapping
//   2 the crossing lies on one segment and within tol of an end of the other
//   3 an end of one coincides with an end of the other
//   4 no contact
// In space the distance between the two lines is not examined (callers use it
// for segments of one plane).
int KvGetSegmentRelation2(const KvVec2& a1, const KvVec2& a2, const KvVec2& b1, const KvVec2& b2);
int KvGetSegmentRelation3(const KvVec3& a1, const KvVec3& a2, const KvVec3& b1, const KvVec3& b2);

// 0 when crossing the lines of segments (a, b) and (c, d) is badly
// conditioned (a segment too short, or nearly parallel and close), else 1.
KVBOOL KvCheckReliableIntersection2(const KvVec2& a, const KvVec2& b, const KvVec2& c, const KvVec2& d);

// Distance from p to the infinite line (a, b); 0.0 when |b − a|² ≤ tol².
double KvGetPointLineDistance2(const KvVec2& a, const KvVec2& b, const KvVec2& p);
double KvGetPointLineDistance3(const KvVec3& a, const KvVec3& b, const KvVec3& p);

// Distance from p to the closed segment (a, b).
double KvGetPointSegmentDistance3(const KvVec3& a, const KvVec3& b, const KvVec3& p);

// Nearest point of the open polyline to p: index is a vertex index (flag 1)
// or the first vertex of the nearest edge (flag 0). n < 1: the origin, index
// −1, flag 0, and 0.
KVRESULT KvGetNearestPointOnPolyline(KvVec3& x, int& index, int& vertexFlag, int n, const KvVec3* points,
                                     const KvVec3& p);

// Both ends moved from their midpoint by the factor f.
KVRESULT KvScaleLineSegment(KvVec3& aOut, KvVec3& bOut, const KvVec3& a, const KvVec3& b, double f);

// Unit direction from the nearest vertex before i that does not coincide with
// vertex i to the nearest such vertex after it (vertex i itself where there is
// none); the result of the normalisation. i outside 0..n−1: the origin and 0.
KVRESULT KvGetPolylineTangent(KvVec3& t, int i, int n, const KvVec3* points);

// Angle from u to v counterclockwise about the unit axis, in [0, 2π).
double KvGetAngleAroundAxis(const KvVec3& v, const KvVec3& u, const KvVec3& axis);

// Reorders the points (and the tags alike, when given) by increasing distance
// from r. Points at equal distance within the tolerance keep no defined order.
KVRESULT KvSortPointsByDistance(int64_t n, KvVec3* points, int* tags, const KvVec3& r);

#pragma once
// Whether a point lies inside a box, triangle or polygon, in the plane and in
// space, and the polygon predicates built on that (convexity, inside
// diagonals, directions into a corner). A point on the boundary within the
// tolerance is an answer of its own, and a test that cannot decide says so.
// Polygons are a count and corners in order, the first not repeated at the
// end; in space they need only be roughly planar.

#include "foundation/types.h"
#include "foundation/vector.h"

enum KvSide : int {
    KVINSIDE = 0,       // strictly inside
    KVOUTSIDE = 1,      // outside
    KVBOUNDARY = 2,     // on the boundary within the tolerance
    KVUNKNOWNSIDE = 3,  // undecided (degenerate input, or no reliable ray found)
};

// Inside or on the boundary.
inline bool KvSideTouches(KvSide s) { return s == KVINSIDE || s == KVBOUNDARY; }

// 1 when min − tol ≤ p ≤ max + tol on every axis.
KVBOOL KvCheckInsideBoundingBox2(const KvVec2& p, const KvVec2& min, const KvVec2& max);
KVBOOL KvCheckInsideBoundingBox3(const KvVec3& p, const KvVec3& min, const KvVec3& max);
// 1 when on every axis min2 − tol ≤ max1 and min1 − tol ≤ max2.
KVBOOL KvCheckBoundingBoxOverlap3(const KvVec3& min1, const KvVec3& max1, const KvVec3& min2, const KvVec3& max2);

KvSide KvCheckInsideTriangle2(const KvVec2& p, const KvVec2& t0, const KvVec2& t1, const KvVec2& t2);
// For a point near the triangle's plane: the distance from the plane is not
// examined (the answer is for the infinite prism over the triangle).
KvSide KvCheckInsideTriangle3(const KvVec3& p, const KvVec3& t0, const KvVec3& t1, const KvVec3& t2);

// Side of p against a planar polygon by ray parity; three corners go to the
// triangle test. Prints a warning and answers KVUNKNOWNSIDE when no reliable
// ray is found.
KvSide KvCheckInsidePolyg2(const KvVec2& p, int n, const KvVec2* corners);

// Side of p against a polygon in space, after turning both into the
// polygon's plane. The second form takes the unit normal (a normal within
// the tolerance of zero falls back to the first form).
KvSide KvCheckInsidePolygon3(const KvVec3& p, int n, const KvVec3* corners);
KvSide KvCheckInsidePolygon3(const KvVec3& p, int n, const KvVec3* corners, const KvVec3& normal);

// Where segment p1-p2 crosses the polygon's plane inside the polygon, edges
// and corners included; false when it does not or the polygon has no area.
bool KvGetSegmentPolygonCrossing3(KvVec3& out, int n, const KvVec3* corners, const KvVec3& p1, const KvVec3& p2);

// 1 when no corner turns against the first clearly turning corner; 1 for
// n ≤ 3 and for polygons with no clear turn.
KVBOOL KvCheckPolygonTurnsOneWay2(int n, const KvVec2* corners);
KVBOOL KvCheckPolygonTurnsOneWay3(int n, const KvVec3* corners);

// strict other than 1: KvCheckPolygonTurnsOneWay3. strict 1: also every
// diagonal between two clearly turning, non-adjacent corners lies inside
// (rejects polygons that wind around more than once).
KVBOOL KvCheckConvexPolygon3(int n, const KvVec3* corners, int strict);

// 1 when the segment from corner i to corner j is a diagonal inside the polygon.
KVBOOL KvCheckDiagonalInsidePolygon2(int n, const KvVec2* corners, int i, int j);
KVBOOL KvCheckDiagonalInsidePolygon3(int n, const KvVec3* corners, int i, int j);

// Whether direction d, leaving corner a, points into the polygon: 1 in, 0
// out, 2 undecided (along the first edge, or along a ray through corners).
int KvCheckDirectionIntoPolygon2(int n, const KvVec2* corners, int a, const KvVec2& d);

// The same for a polygon in space with the given normal: corners and
// direction are turned into the normal's plane first. 2 when the normal is
// too short to use.
int KvCheckDirectionIntoPolygonCorner(int n, const KvVec3* corners, const KvVec3& normal, int a, const KvVec3& d);

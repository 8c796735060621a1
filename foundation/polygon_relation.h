#pragma once
// A point surely inside a (possibly non-convex, slightly bent) face, and
// whether two faces intersect, touch or stay apart.

#include "foundation/plane.h"
#include "foundation/types.h"
#include "foundation/vector.h"

// The average of the corners when the polygon is convex (strict as in
// KvCheckConvexPolygon3), else the midpoint of the first inside diagonal
// (1 in both cases); else the centre of the largest triangle and 0.
KVRESULT KvGetInsidePointOfPolygon3(KvVec3& point, int n, const KvVec3* corners, int strict);

// 0 when the polygons intersect, 2 when they touch, 4 when they are apart.
int KvGetPolygonPolygonRelation(int nA, const KvVec3* a, int nB, const KvVec3* b);

// 0 as soon as an edge of b passes through the inside of a (whose plane is
// planeA); otherwise 4, with touchCount the number of edges of b touching a.
int KvGetPolygonEdgeRelation(int& touchCount, int nA, const KvVec3* a, const KvPlane& planeA, int nB,
                             const KvVec3* b);

// 1 when a piece of the line along which a crosses b's plane lies inside both.
KVBOOL KvCheckCutSegmentInsideBoth(int nA, const KvVec3* a, int nB, const KvVec3* b, const KvPlane& planeB);

// 1 when some edge of a and some edge of b have mutually nearest points lying
// within both edges (meant for coplanar polygons; the distance between the
// points is not examined).
KVBOOL KvCheckPolygonEdgesMeet(int nA, const KvVec3* a, int nB, const KvVec3* b);

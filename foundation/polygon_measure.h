#pragma once
// Normals and measures of triangles, polygons and tetrahedra. Polygons in
// space are often slightly bent or degenerate, so the constructions here are
// tried in a fixed order and fail only when none works.

#include <cstdint>

#include "foundation/matrix.h"
#include "foundation/plane.h"
#include "foundation/types.h"
#include "foundation/vector.h"

// Unit normal of orientation (p1 − p0) × (p2 − p0), tried at the corners p1,
// p2, p0 in turn; 0 when every corner is degenerate.
KVRESULT KvGetTriangleNormal(KvVec3& normal, const KvVec3& p0, const KvVec3& p1, const KvVec3& p2);

// Least-squares plane a·x + b·y + c·z + d = 0 with (a, b, c) of unit length:
// the best of the z-, y- and x-fits by their largest residual.
KVRESULT KvGetLeastSquarePlaneCoefficients(double& a, double& b, double& c, double& d, int64_t n,
                                           const KvVec3* points);
// The fitted plane as the centroid projected onto it and the unit normal.
KVRESULT KvGetLeastSquarePlane(KvVec3& point, KvVec3& normal, int64_t n, const KvVec3* points);
// The fitted plane's unit normal; the zero vector and 0 on failure.
KVRESULT KvGetLeastSquareNormal(KvVec3& normal, int64_t n, const KvVec3* points);

// The three corners spanning the largest triangle (cubic in n; meant for the
// small polygons of shells). n = 3 gives the points; 0 for n < 3.
KVRESULT KvGetLargestTriangle(const KvVec3*& t0, const KvVec3*& t1, const KvVec3*& t2, int n,
                              const KvVec3* points);
KVRESULT KvGetLargestTriangleCorners(KvVec3& t0, KvVec3& t1, KvVec3& t2, int n, const KvVec3* points);
KVRESULT KvGetLargestTriangleNormal(KvVec3& normal, int n, const KvVec3* points);
// The same normal as a value (left as the zero vector on failure).
KvVec3 KvGetLargestTriangleNormal(int n, const KvVec3* points);
KVRESULT KvGetLargestTriangleCenter(KvVec3& center, int n, const KvVec3* points);

// The transform laying the polygon into the xy plane: its largest triangle's
// centroid to the origin and its normal onto −z. 0 for n < 3 or when the
// largest triangle has no usable normal.
KVRESULT KvGetPolygonProjectionMatrix(KvMatrix4x4& m, int n, const KvVec3* points);

KVRESULT KvGetCircumCircle2(KvVec2& center, double& radius, const KvVec2& p0, const KvVec2& p1, const KvVec2& p2);
KVRESULT KvGetCircumCircle3(KvVec3& center, double& radius, const KvVec3& p0, const KvVec3& p1, const KvVec3& p2);
// 0 only when the points are exactly coplanar.
KVRESULT KvGetCircumSphere(KvVec3& center, double& radius, const KvVec3 points[4]);
KVRESULT KvGetCircumSphere(KvVec3& center, double& radius, const KvVec3& p0, const KvVec3& p1, const KvVec3& p2,
                           const KvVec3& p3);
KVRESULT KvGetInscribedCircle2(KvVec2& center, double& radius, const KvVec2& p0, const KvVec2& p1,
                               const KvVec2& p2);
// 0 only when the sum of the face areas is exactly 0.
KVRESULT KvGetInscribedSphere(KvVec3& center, double& radius, const KvVec3 points[4]);
KVRESULT KvGetInscribedSphere(KvVec3& center, double& radius, const KvVec3& p0, const KvVec3& p1, const KvVec3& p2,
                              const KvVec3& p3);
KVRESULT KvGetInscribedSphereRadius(double& radius, const KvVec3 points[4]);
KVRESULT KvGetInscribedSphereRadius(double& radius, const KvVec3& p0, const KvVec3& p1, const KvVec3& p2,
                                    const KvVec3& p3);

double KvGetTriangleArea3(const KvVec3& p0, const KvVec3& p1, const KvVec3& p2);

// The smaller cosine between the normals of the two triangles of either
// diagonal; 1 for a planar convex quadrilateral, lower as it folds.
double KvGetQuadMinimumNormalCosine(const KvVec3& q0, const KvVec3& q1, const KvVec3& q2, const KvVec3& q3);

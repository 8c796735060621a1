#pragma once
// Small tools of the cylinder, cone and curvature fits: the arc covered by a
// set of 2-D directions, a point inside a polygon on a line, the bent edges
// inside a polygon set and the vertices of a set that carry shape.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/vector.h"
#include "shell/shell.h"

// Arc angle in radians covered by the directions: 2π for a full circle (or
// no directions), 0 when they do not form one connected arc. normalised 1
// takes the directions as they are.
double KvComputeArcAngle2(int64_t n, const KvVec2* dir, const double* neighbourAngle, int normalised);

// A point inside the polygon on the line through origin along direction: the
// midpoint of the first inside stretch between two outline crossings.
int KvFindInsidePointOnLine2(KvVec2& point, int64_t n, const KvVec2* polygon, const KvVec2& origin,
                             const KvVec2& direction);
// The same in the polygon's plane; the point lies in the plane through the
// origin parallel to the polygon.
int KvFindInsidePointOnLine3(KvVec3& point, int64_t n, const KvVec3* polygon, const KvVec3& origin,
                             const KvVec3& direction);

// Every edge between two polygons of the set across which the surface bends,
// once, as two consecutive handles. 0 without a search table.
int KvGetIncludedEdgeWithFlatEdgeFilter(KvArray<KvShellVertexHandle, 64>& edgeVertex, const KvShell& shell,
                                        int64_t n, const KvShellPolygonHandle* polygon);

// The vertices of the set on bends of the surface and at corners of its
// boundary (all of them without a search table). Writes the scratch words of
// the vertices and polygons involved. Always 1.
int KvFitPolygonToCylinder(KvArray<KvShellVertexHandle, 64>& vertex, KvShell& shell, int64_t n,
                           const KvShellPolygonHandle* polygon, int verbose);

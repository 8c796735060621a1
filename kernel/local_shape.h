#pragma once
// Small shape tests and edits the repairs share: corner and triangle-shape
// tests, the convex-ridge test, the quad of two triangles around an edge
// with its two triangulations, and Laplacian smoothing of a vertex list
// blended back towards the starting positions (the only one that edits, as
// one undo group).

#include <cstdint>

#include "foundation/array.h"
#include "foundation/vector.h"
#include "kernel/shell_group.h"

// Q0..Q3 around the two triangles on the edge (Q0, Q2), in the orientation
// of the first; Q1 and Q3 are the corners opposite the edge.
struct JdSwapQuad {
    KvShellVertexHandle q[4] = {nullptr, nullptr, nullptr, nullptr};
};

// The cosine of the sharpest corner of the closed polygon (the largest
// corner cosine); corners with an edge that cannot be normalised are skipped;
// -1 when none counts.
double JdGetSharpestCornerCosine(int64_t n, const KvVec3* points);

// The sharpest corner R (lower index on ties) and the kind: 1 a needle (the
// sides at R within 2 % of each other), 2 the shorter side at R within a
// factor of ten of the opposite side, else 0.
int JdClassifyFlatTriangle(int& sharpest, const KvVec3 points[3]);

// 1 when the triangle has no normal, an edge not longer than the tolerance,
// or a corner whose cosine is at least the limit.
int JdHasSharpCorner(const KvVec3 points[3], double cosineLimit);

// 1 when the edge's two polygons form a convex ridge with respect to their
// stored normals.
int JdIsConvexEdge(const KvShell& shell, const KvShellSearchTable& table, KvShellVertexHandle p,
                   KvShellVertexHandle q);

// 1 when the edge lies between two triangles with four distinct corners.
int JdMakeQuadForSwapping(JdSwapQuad& quad, KvShellPolygonHandle triangles[2], const KvShell& shell,
                          KvShellVertexHandle p, KvShellVertexHandle q);

// present: (Q0,Q1,Q2), (Q2,Q3,Q0); swapped: (Q1,Q2,Q3), (Q3,Q0,Q1). 1.
int JdSplitQuadBothWays(KvShellVertexHandle present[2][3], KvShellVertexHandle swapped[2][3],
                        const JdSwapQuad& quad);

// Moves each listed vertex to the average of its neighbours, the given
// number of sweeps (skipped with skip 1), then blends it back: factor F
// below 1 leaves it at F x smoothed + (1 - F) x start. 1 when the sweeps ran.
int JdSmoothVertices(JdShellGroup& group, JdShellHandle shell, int64_t n, const KvShellVertexHandle* vertices,
                     int skip, int iterations, double factor);

// 1 when the planar polygon divides into triangles only (a polygon of three
// points passes as it is).
int JdCheckDividesIntoTriangles(int64_t n, const KvVec3* points);

// The positions of the polygon's corners, the vertex given placed at `moved`.
void JdGetPolygonPositionsWithMove(KvArray<KvVec3, 16>& out, const KvShell& shell, KvShellPolygonHandle polygon,
                                   KvShellVertexHandle vertex, const KvVec3& moved);

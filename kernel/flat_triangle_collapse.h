#pragma once
// Collapse of sliver triangles along their shortest edge, with the checks
// other repairs share: whether a vertex may move (the normals around it turn
// no further than a limit and its polygons still divide into triangles),
// the link check of an edge collapse, the three-way collapse itself and the
// normal refresh around a vertex. Limits are cosines.

#include <cstdint>

#include "foundation/vector.h"
#include "kernel/shell_group.h"

// The longest edge over the distance of the opposite corner from its line;
// 1e32 and 0 when the longest edge is not longer than the tolerance.
int JdCalculateTriangleAspect(double& aspect, const KvVec3& a, const KvVec3& b, const KvVec3& c);
int JdGetTriangleAspect(double& aspect, const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b,
                        KvShellVertexHandle c);

// Rounds of collapses of the triangles whose aspect exceeds the threshold
// (or cannot be measured), worst first; `angle` in radians. 1 when any
// collapse was kept.
KVBOOL JdCollapseFlatTriangles(int& count, JdShellGroup& group, JdShellHandle shell, double aspectThreshold,
                               double angle);

// Collapses the edge (p, q): both ends to the midpoint (choice 0, q
// survives), p onto q (1) or q onto p (2), whichever turns the normals
// least; one undo group. 1 when a collapse was kept.
int JdTryCollapseEdge(JdShellGroup& group, JdShellHandle shell, KvShellVertexHandle& survivor, double& score,
                      int& choice, KvShellVertexHandle p, KvShellVertexHandle q, double normalLimit);

// 0 when a common neighbour of p and q would end on a doubled edge.
int JdCheckEdgeCollapseLink(JdShellGroup& group, JdShellHandle shell, KvShellVertexHandle p, KvShellVertexHandle q);

// 1 when the vertex may move to the position: every polygon around it but
// the excluded ones keeps its normal within the limit (score: the smallest
// dot product, 1 when none turned) and still divides into triangles.
int JdCheckVertexMove(double& score, const KvShell& shell, const KvShellSearchTable& table, KvShellVertexHandle vertex,
                      const KvVec3& position, double normalLimit, int64_t nExcluded,
                      const KvShellPolygonHandle* excluded);

// Fresh largest-triangle normals on the polygons around the vertex, turned
// to the side of the stored ones; one undo group. 1.
int JdRecomputeNormalAroundVertex(JdShellGroup& group, JdShellHandle shell, KvShellVertexHandle vertex);

#pragma once
// Removing self-intersections by small local changes: a vertex pulled back
// out of the polygons its edges pierce (node displacement), a polygon lifted
// clear of the edges crossing it (face lifting), or the diagonal of two
// triangles swapped (edge swapping). Every change that helps is first
// evaluated and rolled back, the candidates are ordered by the volume they
// sweep, then applied cheapest first, each only when it still helps.
//
// The run's lattice is kept consistent with the shell throughout: polygons
// are taken out of it before they move and put back afterwards, also after
// a roll-back.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/vector.h"
#include "kernel/shell_group.h"

class KvCollisionOfPolygon;
class KvShellLattice;

enum JdSelfIntersectionMode {
    JD_SI_EVALUATE = 0,  // make, judge and always roll back
    JD_SI_APPLY = 1,     // make, judge and keep when it helped
};

// The quadrilateral flatness a moved polygon must keep (cos 40 degrees).
constexpr double kJdSelfIntersectionQuadFlatness = 0.766044443119;

// The whole removal as one undo group over a lattice of about nCell cells
// (polygon table min(P / 4 + 1, tableLimit) buckets, grown with its content).
// A clearance not above the tolerance asks for the automatic one. Past the
// deadline (seconds since the epoch, 0 none) no new item is taken. 1 when at
// least one change was applied.
int JdRemoveSelfIntersection(int nThread, JdShellGroup& group, JdShellHandle shell, int64_t nCell,
                             int64_t tableLimit, double clearance, int64_t deadline = 0);

// The phases over a lattice already holding the shell's polygons; the
// counter receives the number of changes applied. 1 when it is above 0.
int JdRemoveSelfIntersectionByLocalChange(int& counter, JdShellGroup& group, JdShellHandle shell,
                                          KvShellLattice& lattice, const double* clearance, int nThread,
                                          int64_t deadline = 0);

// The polygons at the listed vertices that take part in an intersection
// with a polygon near them, together with those partners. Always 1.
int JdFindSelfIntersectingPairListAroundVertexList(KvArray<KvShellPolygonHandle>& out, JdShellGroup& group,
                                                   JdShellHandle shell, int64_t n,
                                                   const KvShellVertexHandle* vertices,
                                                   const KvShellLattice& lattice);

// The same around one vertex, pairs sharing a vertex left out. Always 1.
int JdFindSelfIntersectingPairListAroundVertex(KvArray<KvShellPolygonHandle>& out, JdShellGroup& group,
                                               JdShellHandle shell, KvShellVertexHandle vertex,
                                               const KvShellLattice& lattice);

// 1 when an edge of the first loop and an edge of the second loop with four
// distinct vertices meet (within the tolerance).
int JdCheckEdgeContactOfAdjacentPolygon(const KvShell& shell, int64_t n1, const KvShellVertexHandle* loop1,
                                        int64_t n2, const KvShellVertexHandle* loop2);

// The edges at the vertex that pierce a polygon not using either of their
// ends: one crossing point and the edge's far vertex per pierced polygon,
// and the vertex's connected vertices. 1 (0 for a foreign shell).
int JdFindPiercingEdgeAtVertex(KvArray<KvVec3>& crossings, KvArray<KvShellVertexHandle>& farVertices,
                               KvArray<KvShellVertexHandle>& connected, JdShellGroup& group, JdShellHandle shell,
                               KvShellVertexHandle vertex, const KvShellLattice& lattice);

// The edges that cross the polygon (polygon 1 of the collision object) and
// touch none of its vertices, as vertex pairs, each edge once. 1 (0 for a
// foreign shell or a refused lattice query).
int JdFindEdgeCrossingPolygon(KvArray<KvShellVertexHandle>& pairs, JdShellGroup& group, JdShellHandle shell,
                              KvShellPolygonHandle polygon, const KvCollisionOfPolygon& collision,
                              const KvShellLattice& lattice);

// Moves the vertex to a target of the type (0 pull back out of the pierced
// polygons, 3 the same along the bisector of its two open edges, 4 the mean
// of its neighbours, 5 the mean of its open-edge neighbours). The piercing
// counts before and after and the swept volume come out. 1 when it helped.
int JdSelfIntersectionNodeDisplacement(int64_t& before, int64_t& after, double& cost, JdShellGroup& group,
                                       JdShellHandle shell, KvShellVertexHandle vertex, KvShellLattice& lattice,
                                       int type, int mode);

// Moves the polygon along its normal clear of the edges crossing it, down or
// up by the clearance beyond them. 1 when a lift helped.
int JdSelfIntersectionFaceLifting(double& cost, JdShellGroup& group, JdShellHandle shell,
                                  KvShellPolygonHandle polygon, KvShellLattice& lattice, const double* clearance,
                                  int mode);

// Swaps the diagonal between the triangle and a neighbouring triangle (never
// across a const-edge piece). 1 when a swap helped.
int JdSelfIntersectionEdgeSwapping(double& cost, JdShellGroup& group, JdShellHandle shell,
                                   KvShellPolygonHandle triangle, KvShellLattice& lattice, int mode);

// For each distinct far vertex, the midpoint of the crossing nearest to the
// vertex and what follows it along the edge; the mean of those. 1 when made.
int JdGetNodeDisplacementTarget(KvVec3& target, const KvShell& shell, KvShellVertexHandle vertex, int64_t n,
                                const KvShellVertexHandle* farVertices, const KvVec3* crossings);

// A third of the median distance from the polygon's vertices to the nearest
// surface along its normal, at most 0.3 of its mean edge length. 1 when made.
int JdGetAutoFaceLiftingClearance(double& clearance, const KvShell& shell, const KvShellSearchTable& table,
                                  const KvShellLattice& lattice, KvShellPolygonHandle polygon);

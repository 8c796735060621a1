#pragma once
// Small topological tools over a shell and its search table: the loop around
// a polygon, groups of connected polygons, strips, the quadrilateral of two
// triangles, short vertex paths along edges and the fold of an edge. None
// of them edits the shell. Results are caller-owned arrays, emptied first;
// every int result is 1 for success and 0 for failure.

#include "foundation/array.h"
#include "foundation/key_store.h"
#include "shell/shell.h"

// The outer boundary loop of p and the polygons sharing a vertex with it; 0
// and an empty loop when that union is not a disc.
int KvGetLoopAroundShellPolygon(KvArray<KvShellVertexHandle>& loop, const KvShell& shell, KvShellPolygonHandle p);

// The seed and the polygons reachable from it across two-polygon edges
// through polygons whose keys are allowed.
int KvMakePolygonSubGroup(KvArray<KvShellPolygonHandle, 64>& group, const KvShell& shell, KvShellPolygonHandle seed,
                          const KvKeyStore& allowed);

// Every polygon connected to the seed through edges (two-polygon edges only
// unless takeNonManifold is 1); hashSize buckets to start the visited set.
int KvShellMakeConnectedPolygonList(KvArray<KvShellPolygonHandle>& list, const KvShell& shell,
                                    KvShellPolygonHandle seed, int takeNonManifold, int hashSize);

// The polygons ordered into a chain of edge neighbours, end to end (isLoop
// 0) or around a ring (isLoop 1); 0 when they do not form one.
int KvShellMakePolygonStrip(int& isLoop, KvArray<KvShellPolygonHandle>& strip, const KvShell& shell, int n,
                            const KvShellPolygonHandle polygons[]);

// The quadrilateral of the two triangles of edge (a, b): old diagonal
// quad[0]–quad[2], swapped one quad[1]–quad[3], in the first triangle's turn.
int KvShellMakeQuadForSwapping(KvShellVertexHandle quad[4], KvShellPolygonHandle triangles[2], const KvShell& shell,
                               KvShellVertexHandle a, KvShellVertexHandle b);

// Edge paths from `from` to `to`: the shortest of the greedy ones both ways
// and the line-hugging one; greedy: the unvisited neighbour nearest the
// goal; along the line: the neighbour nearer the goal closest to the line.
int KvShellFindShortestVertexPath(KvArray<KvShellVertexHandle>& path, const KvShell& shell, KvShellVertexHandle from,
                                  KvShellVertexHandle to);
int KvShellFindGreedyVertexPath(KvArray<KvShellVertexHandle>& path, const KvShell& shell, KvShellVertexHandle from,
                                KvShellVertexHandle to);
int KvShellFindVertexPathAlongLine(KvArray<KvShellVertexHandle>& path, const KvShell& shell,
                                   KvShellVertexHandle from, KvShellVertexHandle to);

// Edge i of the vertex list c[0..k−1]; 0 for i outside 0..k−1.
int KvShellGetPolygonEdge(KvShellVertexHandle edge[2], int k, const KvShellVertexHandle c[], int i);

// The dot product of the normals of the two polygons of edge (a, b); −1
// when the edge does not have exactly two (or there is no search table).
double KvShellGetEdgeNormalCosine(const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b);

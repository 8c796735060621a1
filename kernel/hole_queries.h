#pragma once
// Queries the hole-filling repairs make before they add polygons: the
// boundary loop of a hole through a vertex, whether a hole is small, flat
// and convex, whether a hole may be closed by a flat patch (and the loop
// oriented for it), and the outline of a group of polygons. None changes
// the shell.

#include <cstdint>

#include "foundation/array.h"
#include "kernel/shell_group.h"

// The loop (first vertex not repeated) of boundary edges through the vertex:
// a traced boundary chain that closes, else two open chains from the vertex
// that end at one vertex. 1 when one was found.
int JdFindHoleLoopThroughVertex(KvArray<KvShellVertexHandle>& loop, JdShellGroup& group, JdShellHandle shell,
                                KvShellVertexHandle vertex);

// 1 when every loop edge has one polygon whose normal lies within the angle
// (radians) of the normal of the polygon on (L[0], L[n-1]), the loop is
// convex and no two of its points are farther apart than the diameter.
int JdCheckSmallFlatHole(const KvShell& shell, const KvShellSearchTable& table, int64_t n,
                         const KvShellVertexHandle* loop, double diameter, double flatness);

// 1 when the hole may be closed by a flat patch: its first edge has fewer
// than two polygons (exactly one when strict), the loop triangulates, and
// every boundary polygon along it is within 45 degrees of the patch. The
// loop comes out oriented against its neighbours, without a repeated first
// vertex.
int JdCheckHoleClosable(KvArray<KvShellVertexHandle>& loop, int strict, const KvShell& shell,
                        const KvShellSearchTable& table, int64_t n, const KvShellVertexHandle* hole, int verbose);

// 1 when the polygons join along shared edges into one outline of at least
// three vertices.
int JdGetOuterBoundaryOfPolygonGroup(KvArray<KvShellVertexHandle>& loop, const KvShell& shell, int64_t n,
                                     const KvShellPolygonHandle* polygons);

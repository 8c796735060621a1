#pragma once
// The polygons lining a const edge on each of its sides, and a walk across
// the surface from a const-edge segment, at right angles to it, to the first
// const edge on the other side of a narrow strip. Neither changes the shell.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/vector.h"
#include "kernel/shell_group.h"

class KvShellCrawler;

// One polygon list per polygon on the const edge's first piece, each grown
// around the const edge's inner vertices on its side; no polygon is in two
// lists. 0 when the const edge has too few vertices.
int JdShellGetPolygonFansAlongConstEdge(KvArray<KvArray<KvShellPolygonHandle, 1>>& sides, const JdShell& shell,
                                        KvShellConstEdgeHandle ce);

// Walks from the start point (on the segment a-b) into the start polygon,
// across the segment's direction, for at most the distance; `found` is the
// first const edge met that is not excluded. 1 when one was found. The
// crawler keeps where the walk stopped.
int JdShellCrawlToConstEdge(KvShellConstEdgeHandle& found, KvShellCrawler& crawler, const JdShell& shell,
                            KvShellVertexHandle a, KvShellVertexHandle b, const KvVec3& start,
                            KvShellPolygonHandle startPolygon, double distance, int64_t nExcluded,
                            const KvShellConstEdgeHandle* excluded);
int JdShellCrawlToConstEdge(KvShellConstEdgeHandle& found, KvShellCrawler& crawler, const JdShell& shell,
                            const KvShellVertexHandle edge[2], const KvVec3& start, KvShellPolygonHandle startPolygon,
                            double distance, int64_t nExcluded, const KvShellConstEdgeHandle* excluded);

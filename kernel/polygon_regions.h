#pragma once
// Connected parts of a polygon shell, gathered without changing geometry:
// flood fills over the polygons' scratch word (the region mark), the network
// of non-manifold edges around an edge, and the split of a polygon set into
// connected groups. Membership sets grow with their content and the fills
// walk an index-driven work list, so large regions need no deep stack.
//
// A crossable edge is used by exactly two polygons; with a const-edge
// container, an edge it constrains is not crossable.

#include <cstdint>

#include "foundation/array.h"
#include "shell/search_table.h"
#include "shell/shell.h"
#include "shelltools/constedge/const_edge_container.h"

// Gives the new mark to every polygon with the seed's mark reachable across
// crossable edges (const edges with flag bit 0 clear are barriers). 0 when
// the seed already has the new mark.
int JdSpreadPolygonMark(KvShell& shell, const KvShellSearchTable& table, KvShellPolygonHandle seed, int newMark,
                        const KvShellConstEdgeContainer* container);

// The same, listing the reached polygons, seed first, breadth first.
int JdCollectAndMarkPolygonRegion(KvArray<KvShellPolygonHandle>& out, KvShell& shell,
                                  const KvShellSearchTable& table, KvShellPolygonHandle seed, int newMark,
                                  const KvShellConstEdgeContainer* container);

// The polygons with the seed's mark reachable from it, changing no mark;
// only const edges with flag bits 0 and 1 clear are barriers here.
int JdCollectPolygonRegion(KvArray<KvShellPolygonHandle>& out, const KvShell& shell, const KvShellSearchTable& table,
                           KvShellPolygonHandle seed, const KvShellConstEdgeContainer* container);

// The seed edge and every edge not used by exactly two polygons that hangs
// together with it through shared vertices, as vertex pairs.
int JdCollectConnectedNonManifoldEdges(KvArray<KvShellVertexHandle>& out, const KvShell& shell,
                                       const KvShellSearchTable& table, KvShellVertexHandle a, KvShellVertexHandle b);

// Splits the given polygons into groups joined across edges that two
// polygons use and that are not among the separating edges (vertex pairs).
// Polygons outside the set never join groups.
int JdGroupConnectedPolygons(KvArray<KvArray<KvShellPolygonHandle>>& out, const KvShell& shell,
                             const KvShellSearchTable& table, int64_t nPolygon, const KvShellPolygonHandle* polygons,
                             int64_t nEdge, const KvShellVertexHandle* edges);

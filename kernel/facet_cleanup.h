#pragma once
// Topology clean-ups of the repair stage: polygons through one vertex twice,
// stacked copies of polygons and repeated vertices; and the merge of two
// polygon loops along their shared edge. Each clean-up is one undo group.

#include "kernel/shell_group.h"

// Splits every polygon (those made on the way too) at its repeated vertices. 1.
int JdShellSplitPolygonAtRepeatedVertex(JdShellGroup& group, JdShellHandle shell);
// 1 when the polygon was split at least once.
int JdSplitPolygonAtRepeatedVertex(JdShellGroup& group, JdShellHandle shell, KvShellPolygonHandle polygon);

// Polygons on one vertex set are twins. When every twin of a set runs the
// way the first (in list order) does, the others go and the first stays, so
// that a repeated facet does not open a closed surface; when their
// directions differ (a double wall) the whole set goes, and the vertices
// left unused leave their const edges. The number of polygons deleted.
int JdShellDeleteDoubledPolygon(JdShellGroup& group, JdShellHandle shell);
// Keeps the first polygon of every set of twins. The number deleted.
int JdShellDeleteOverlappingPolygon(JdShellGroup& group, JdShellHandle shell);
// Removes consecutive repeats from polygons and const edges and deletes what
// they leave degenerate. 1.
int JdShellDeleteRepeatedVertex(JdShellGroup& group, JdShellHandle shell);

// The loop of the union of two polygon loops that share the edge (e0, e1)
// (found when either is null), in the first loop's direction, rid of spikes
// and repeats; `buffer` has room for p + q - 2 entries. 0 when no loop of at
// least three vertices comes out.
int JdMergeVertexLoopAlongEdge(int64_t& n, KvShellVertexHandle* buffer, int64_t p, const KvShellVertexHandle* loop1,
                               int64_t q, const KvShellVertexHandle* loop2, KvShellVertexHandle e0,
                               KvShellVertexHandle e1);

#pragma once
// Merging the two polygons on an edge into one polygon of their joint
// outline: const edges along the vanished common boundary are rerouted
// along the outline (the shorter way round), and vertices left without
// polygons are deleted. A merge that would delete a node-constrained vertex
// is taken back whole. No undo group of its own.

#include "foundation/vector.h"
#include "kernel/shell_group.h"

// 1 when the two polygons of the edge (a, b) became one, held by the larger
// and given the normal (unless it is shorter than the tolerance).
int JdMergePolygonAlongEdge(JdShellGroup& group, JdShellHandle shell, KvShellVertexHandle a, KvShellVertexHandle b,
                            const KvVec3& normal);

#pragma once
// Geometric utilities the fold, stitching and dangling-volume repairs share:
// the folding-edge test, the volume a polygon set encloses, deleting
// polygons with the vertices they leave unused, and the sharp turns of a
// closed vertex loop. Limits are cosines.

#include <cstdint>

#include "foundation/array.h"
#include "kernel/shell_group.h"

// 1 when the edge (a, b) is used by exactly two polygons whose normals
// satisfy N1·N2 < fold limit and at least one of them has a corner at an end
// of the edge sharper than the corner limit (dot of the unit side vectors >
// limit); the qualifying polygons go to list (room for two).
int JdCheckFoldingEdge(int& count, KvShellPolygonHandle* list, const KvShell& shell, const KvShellSearchTable& table,
                       KvShellVertexHandle a, KvShellVertexHandle b, const double* foldLimit,
                       const double* cornerLimit);

// The volume the polygons enclose: each edge-connected piece is oriented
// from its first polygon and measured on its own, and the absolute volumes
// are summed. 0 for an empty list.
int JdGetVolumeOfPolygonList(double& volume, const KvShell& shell, const KvShellSearchTable& table, int64_t n,
                             const KvShellPolygonHandle* polygons);

// Deletes each polygon, then every one of its vertices no polygon uses any
// more (taken out of const edges first).
int JdShellDeletePolygonAndUnusedVertex(JdShellGroup& group, JdShellHandle shell, int64_t n,
                                        const KvShellPolygonHandle* polygons);

// The indices i of the closed loop where the unit direction turns from
// (p[i-1], p[i]) to (p[i], p[i+1]) with a dot product below the limit.
int JdFindTurningCornerOfLoop(KvArray<int, 16>& out, const KvShell& shell, int64_t n,
                              const KvShellVertexHandle* loop, const double* limit);

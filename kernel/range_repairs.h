#pragma once
// Local repairs that touch only geometry inside range boxes: n boxes given
// as 2n corners (minimum, maximum). A polygon, piece, loop or chain is
// inside when all its vertices lie in one box (enlarged by the tolerance).
// Each repair is one undo group.

#include <cstdint>

#include "foundation/vector.h"
#include "kernel/shell_group.h"

// Polygons inside a box that touch both a boundary edge and an edge of more
// than two polygons. 1 when one was deleted.
int JdShellDeletePartiallyNonManifoldPolygonInRange(JdShellGroup& group, JdShellHandle shell, int n,
                                                    const KvVec3* corners);
// Edge-connected pieces of at most `limit` polygons that lie inside a box.
// 1 when one was deleted.
int JdShellDeleteSmallPieceInRange(JdShellGroup& group, JdShellHandle shell, int limit, int n, const KvVec3* corners);
// Closed boundary loops inside a box that a flat patch can close. 1 when one
// was closed.
int JdShellCloseHoleInRange(JdShellGroup& group, JdShellHandle shell, int n, const KvVec3* corners);
// Chains of edges not used by two polygons inside a box: their polygons are
// replaced by one patch. 1 when one was filled.
int JdShellDeleteAndFillInRange(JdShellGroup& group, JdShellHandle shell, int n, const KvVec3* corners);
// Closed boundary loops inside a box, stitched. 1 when one was stitched.
int JdShellStitchInRange(JdShellGroup& group, JdShellHandle shell, const double* stitchAngle, int n,
                         const KvVec3* corners);
// Replaces the polygons around the chain (2m vertices, two per edge) by one
// patch over their outline; 1 when filled, else nothing changes.
int JdShellDeleteAndFillEdgeChain(JdShellGroup& group, JdShellHandle shell, int64_t m,
                                  const KvShellVertexHandle* chain);

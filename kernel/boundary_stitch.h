#pragma once
// Closing narrow gaps and slits by zipping the two sides of a boundary loop
// together (vertices merged, moved onto the opposite edge, or the gap
// replaced by a triangulated strip), and the strip fill between two
// boundary chains with common ends.

#include <cstdint>

#include "foundation/array.h"
#include "kernel/shell_group.h"

// Deletes the polygons along chain a (and a's inner vertices) and fills the
// region up to chain b with triangles of their face group; const edges along
// a move onto b. 1 when filled; otherwise the shell and its history are as
// they were.
int JdShellRepairByDeleteAndFill(JdShellGroup& group, JdShellHandle shell, const KvArray<KvShellVertexHandle>& a,
                                 const KvArray<KvShellVertexHandle>& b);

// Stitches the boundary loop through the boundary edge (a, b) once; the
// edges of the loop still open afterwards come out as vertex pairs. 1 when
// the shell changed. Opens no undo group of its own.
int JdShellStitchBoundaryLoop(KvArray<KvShellVertexHandle>& openEdges, JdShellGroup& group, JdShellHandle shell,
                              KvShellVertexHandle a, KvShellVertexHandle b, const double* stitchAngle);

// Stitches the loop through (a, b) again and again until none of its edges
// is open; 0 as soon as one stitch fails (earlier stitches stay).
int JdShellStitchFromEdge(JdShellGroup& group, JdShellHandle shell, KvShellVertexHandle a, KvShellVertexHandle b,
                          const double* stitchAngle);

// Every boundary edge of the shell as a seed, in one undo group; stops past
// the deadline (seconds since the epoch, 0: none). 1 when a stitch changed
// the shell.
int JdShellAutoStitch(JdShellGroup& group, JdShellHandle shell, const double* stitchAngle, int64_t deadline);

#pragma once
// Optional facet-repair steps: dangling small volumes, hole filling,
// zero-area triangles swapped away, and folds smoothed out.

#include <cstdint>

#include "foundation/array.h"
#include "kernel/shell_group.h"

// Deletes the closed pieces (joined through two-polygon edges, internal
// faces set aside) whose volume is below the threshold; one undo group. 1.
int JdShellDeleteDanglingVolume(JdShellGroup& group, JdShellHandle shell, const double* threshold, int64_t deadline);
// Deletes the face groups flagged as internal faces with their polygons.
void JdShellDeleteInternalFaceGroup(JdShellGroup& group, JdShellHandle shell);
// One polygon list per piece joined through two-polygon edges, in shell
// order. 1.
int KvShellMakeConnectedPolygonGroupList(KvArray<KvArray<KvShellPolygonHandle, 16>>& pieces, const KvShell& shell,
                                         const KvShellSearchTable& table);

// Every hole triangulated and filled, in one undo group; the number of
// triangles inserted.
int JdShellAutoFilling(JdShellGroup& group, JdShellHandle shell);
// The hole through the boundary edge (a, b); the number of triangles
// inserted (0: nothing changed).
int JdShellFillHoleFromEdge(JdShellGroup& group, JdShellHandle shell, KvShellVertexHandle a, KvShellVertexHandle b);

// Triangles without area swapped across their longest edge. 1 when one was.
int JdShellKillZeroAreaTriangleBySwapping(JdShellGroup& group, JdShellHandle shell);
int JdShellSwapZeroAreaTriangle(JdShellGroup& group, JdShellHandle shell, KvShellPolygonHandle triangle);

// Folds smoothed along their fold lines; the number of vertices whose
// smoothing was kept. Angles in radians; deadline in seconds (0: none).
int JdShellKillFoldingBySmoothing(JdShellGroup& group, JdShellHandle shell, const double* foldAngle,
                                  const double* lowFoldAngle, const double* lowCornerAngle,
                                  const double* agreementAngle, int64_t deadline);
// Smooths the vertices and keeps it only when the polygons around them stay
// valid and their normals agree within the cosine. 1 when kept.
int JdShellSmoothVertexListWithCheck(JdShellGroup& group, JdShellHandle shell, int64_t n,
                                     const KvShellVertexHandle* vertices, const double* agreementCosine);

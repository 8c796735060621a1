#pragma once
// Widening of sliver corners by moving one of the corner's two neighbour
// vertices a quarter of the way towards a smoothed position (the centroid of
// its neighbours, or the bisector of the corner's other edges), taking the
// move that turns the surrounding normals least. No polygon is made or
// deleted. One undo group per call.

#include <cstdint>

#include "kernel/shell_group.h"

// The number of corners smoothed. Mode 1 leaves corners in flat areas alone,
// mode 0 moves regardless. `smoothingLimit` (cosine) is the agreement the
// normals around a moved vertex need first; `normalLimit` bounds how far a
// move may turn them. Past the deadline (0: none) no polygon is taken.
int JdShellKillSharpCornerBySmoothing(JdShellGroup& group, JdShellHandle shell, const double* angle,
                                      double smoothingLimit, const double* normalLimit, int mode, int64_t deadline);

// 1 when one of the corner's neighbours (`ends`: previous and next) moved.
int JdSmoothSharpCorner(JdShellGroup& group, JdShellHandle shell, KvShellPolygonHandle polygon,
                        KvShellVertexHandle corner, const KvShellVertexHandle ends[2], const double* smoothingLimit,
                        const double* normalLimit, int mode);

// The blended target of `vertex` (kind 0: centroid of its neighbours; kind
// 1: on the bisector of the corner's other two edges); 1 when it turns no
// normal below the limit, makes no corner next to it sharper than the
// corner's cosine `s`, and keeps every polygon divisible into triangles.
int JdGetSharpCornerSmoothingPosition(double& value, KvVec3& position, const KvShell& shell,
                                      const KvShellSearchTable& table, KvShellVertexHandle vertex,
                                      KvShellVertexHandle corner, int kind, const double* blend,
                                      const double* normalLimit, const double* s);

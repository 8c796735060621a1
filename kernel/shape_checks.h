#pragma once
// Read-only checks repairs make before keeping a local change: whether the
// quadrilaterals of a polygon list are flat enough, and whether the stored
// normals around a vertex agree.

#include <cstdint>

#include "shell/search_table.h"
#include "shell/shell.h"

// 0 when some listed polygon of four vertices is folded beyond the limit
// (the smaller normal cosine over its two diagonals is below it), else 1.
int JdCheckQuadrilateralFlatness(const KvShell& shell, int64_t n, const KvShellPolygonHandle* polygons,
                                 double limit);

// 0 when two polygons around the vertex have stored normals whose dot
// product is below the limit (missing normals are passed over), else 1.
int JdCheckNormalAgreementAroundVertex(const KvShell& shell, const KvShellSearchTable& table,
                                       KvShellVertexHandle vertex, const double* limit);

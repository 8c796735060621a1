#pragma once
// Removal of thin quad columns that start at short boundary edges of an open
// surface laid out along stream lines: every rung of a column collapses to
// its midpoint.

#include "kernel/shell_group.h"
#include "shell/search_table.h"

// 1 when the edge (a, b) is used by exactly one polygon, a quadrilateral
// whose depth away from the edge over its width along it exceeds the ratio.
int JdIsElongatedBoundaryQuad(const KvShell& shell, const KvShellSearchTable& table, KvShellVertexHandle a,
                              KvShellVertexHandle b, double ratio);

// 1 when the edge may be collapsed: a boundary edge, or an edge of two
// polygons that does not join two boundary vertices.
int JdIsCollapsibleColumnEdge(const KvShell& shell, const KvShellSearchTable& table, KvShellVertexHandle a,
                              KvShellVertexHandle b);

// Sweeps with a column limit falling from 16 to 0 until a sweep collapses
// nothing; one undo group. Returns 1.
int JdCollapseHalfColumn(JdShellGroup& group, JdShellHandle shell, double edgeLength);

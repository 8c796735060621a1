#pragma once
// The convex/concave report of the sharp const edges that the CFD pipeline
// prints before it packs the surface.

#include "shell/shell.h"

class KvShlExtInfo;

// 1 when the edge between the two polygons is convex: the midpoint of their
// centres lies strictly behind both polygons' planes.
int KvIsConvexEdge(const KvShell& shell, KvShellPolygonHandle first, KvShellPolygonHandle second);

// "Const Edge %d is convex." or "... concave." for every const edge with a
// sharp pair of polygons (normals more than about 20 degrees apart) on one
// side only; a const edge between a layered and a bare face group is left
// out.
void KvReportConstEdgeConvexity(KvShell& shell, const KvShlExtInfo& ext);

#pragma once
// Feature lines found from the geometry alone: sharp creases, and edges where
// the curvature measured by crawls across them jumps (a fillet running into
// a face, two radii meeting); then tip repairs, cylinder sectors and chaining.

#include "shell/shell.h"
#include "shelltools/constedge/const_edge_container.h"

// replace 1 empties the container first. 0 without a search table.
int KvExtractConstEdgeByPolygonCrawling(KvShellConstEdgeContainer& constEdges, KvShell& shell,
                                        const double* stepAngle, const double* sharpAngle, const double* twistAngle,
                                        const double* minAngle, const double* ratioThreshold, int replace,
                                        int nThread, int repairTips);

// Every inner edge once: a two-vertex const edge, with its curvature ratio,
// where the edge is a sharp crease or the curvature jumps across it. The
// crawls stop at the container's const edges only with stopAtConstEdges 1.
int KvExtractConstEdgeByCurvature(KvShellConstEdgeContainer& constEdges, const KvShell& shell,
                                  const double* stepAngle, const double* sharpAngle, const double* twistAngle,
                                  const double* ratioThreshold, int stopAtConstEdges);

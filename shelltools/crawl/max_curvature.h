#pragma once
// The direction in a polygon's plane along which a straight two-way walk
// over the surface turns fastest, found by sampling half a turn and bisecting
// around the best sample.

#include "shelltools/constedge/const_edge_container.h"
#include "shelltools/crawl/crawl_curvature.h"
#include "shelltools/crawl/crawl_range.h"

// The walk and fit of largest |K| from the polygon's centre, and the signed
// curvature of smallest magnitude met (1e32 when no walk succeeded). 1 when
// at least one trial walk succeeded.
int KvFindMaxCurvatureCrawl(KvTwoWayCrawlPath& path, KvCrawlCurvature& curvature, double& minCurvature,
                            const KvShell& shell, KvShellPolygonHandle polygon, const double* twistAngle,
                            const double* sharpAngle, const double* stepAngle,
                            const KvShellConstEdgeContainer* constEdges, int verbose);

// The same over the directions cos θ·u + sin θ·v, θ in [lo, hi].
int KvSearchMaxCurvatureDirection(double& bestAngle, double& minCurvature, KvTwoWayCrawlPath& path,
                                  KvCrawlCurvature& curvature, const KvShell& shell, KvShellPolygonHandle polygon,
                                  const double* twistAngle, const double* sharpAngle, const double* stepAngle,
                                  const KvVec3& u, const KvVec3& v, double lo, double hi,
                                  const KvShellConstEdgeContainer* constEdges, int verbose);

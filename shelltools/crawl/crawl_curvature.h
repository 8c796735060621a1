#pragma once
// One curvature value from a two-way walk: the least-squares slope of the
// angle turned against the length walked, both sides added.

#include <cstdint>

#include "foundation/vector.h"
#include "shelltools/crawl/crawl_range.h"

struct KvCrawlCurvature {
    double K = 0.0;  // radians per unit length, signed as the turning
    KvVec3 direction;
    double angle[2] = {0.0, 0.0};
    double twist[2] = {0.0, 0.0};
    int32_t index[2] = {0, 0};
    double length[2] = {0.0, 0.0};
};

// Fills the fit and answers K. K is 0 when the whole range turns less than
// one step angle (then the fit's last angles, twists, indices and lengths are
// still filled) or when no length was walked. Thresholds in radians.
double KvEstimateCrawlCurvature(KvCrawlCurvature& fit, const KvTwoWayCrawlPath& path, const KvVec3& referenceNormal,
                                const KvVec3& direction, const double& sharpAngle, const double& stepAngle,
                                int verbose);

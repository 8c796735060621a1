/*
 * Samples a two-way walk with KvGetCrawlRangeByAngle and fits a straight line through the origin
 * to angle against length. The samples come in pairs, one entry per side, which are added before
 * the fit.
 */
#include "shelltools/crawl/crawl_curvature.h"

#include <cmath>

#include "foundation/printf.h"

double KvEstimateCrawlCurvature(KvCrawlCurvature& fit, const KvTwoWayCrawlPath& path, const KvVec3& referenceNormal,
                                const KvVec3& direction, const double& sharpAngle, const double& stepAngle,
                                int verbose) {
    fit.direction = direction;
    KvArray<KvVec3, 64> corner;
    KvArray<double, 64> length, angle, twist;
    KvArray<int, 64> index;
    KvGetCrawlRangeByAngle(corner, length, angle, twist, index, path, referenceNormal, &sharpAngle, &stepAngle,
                           verbose);
    const int64_t n = length.GetN();
    // The last pair is the outermost sample. It exists because the range reader appends one pair
    // before its loop.
    for (int k = 0; k < 2; ++k) {
        fit.angle[k] = angle[n - 2 + k];
        fit.twist[k] = twist[n - 2 + k];
        fit.index[k] = index[n - 2 + k];
        fit.length[k] = length[n - 2 + k];
    }
    if (stepAngle > std::fabs(angle[n - 2] + angle[n - 1])) {
        fit.K = 0.0;
        return 0.0;
    }
    double sxy = 0.0, sxx = 0.0;
    for (int64_t i = 0; i + 1 < n; i += 2) {
        const double x = length[i] + length[i + 1];
        const double y = angle[i] + angle[i + 1];
        if (verbose == 1)
            KvPrintf("X=%+lf  Y=%+lf (%+lf degree) (Y/X=%lf)\n", x, y, y * 180.0 / M_PI, y / x);
        sxy += x * y;
        sxx += x * x;
    }
    // Samples (1, 0.1) and (2, 0.2) give 0.5 / 5 = 0.1. Without any length walked the division is
    // avoided.
    fit.K = sxx > KvTolerance ? sxy / sxx : 0.0;
    return fit.K;
}

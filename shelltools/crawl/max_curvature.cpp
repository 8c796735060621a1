/*
 * Finds the heading in a polygon's plane along which a two-way walk over the shell shows the
 * strongest curvature. KvFindMaxCurvatureCrawl sets up two perpendicular axes in the plane and
 * passes half a turn to KvSearchMaxCurvatureDirection, which tries nine evenly spaced headings and
 * then narrows one interval beside the best. Each heading goes through Trial, which walks, fits
 * and writes the running best straight into the caller's outputs. Those outputs are therefore the
 * state of the search, and the curvatures must be reset before the first trial.
 */
#include "shelltools/crawl/max_curvature.h"

#include <cmath>

#include "foundation/printf.h"

namespace {

// The trials of one search and the best of them so far.
struct CurvatureSearch {
    const KvShell& shell;
    KvShellPolygonHandle polygon;
    const double* twist;
    const double* sharp;
    const double* step;
    const KvShellConstEdgeContainer* constEdges;
    int verbose;
    KvVec3 u, v, normal, centre;
    double& bestAngle;
    double& minCurvature;
    KvTwoWayCrawlPath& best;
    KvCrawlCurvature& curvature;
    // Reused by every trial, so a winning walk has to be copied out before the next one.
    KvTwoWayCrawlPath trialPath;
    // Lets the first successful walk win even with a curvature of 0, which a strict comparison
    // with the starting 0 would reject.
    bool selected = false;

    // |K| at θ (0 for a failed walk); selects the trial when it beats the best.
    double Trial(double theta) {
        const KvVec3 d = u * std::cos(theta) + v * std::sin(theta);
        if (KvCrawlTwoWay(trialPath, shell, polygon, centre, d, twist, sharp, constEdges, verbose) != 1) return 0.0;
        KvCrawlCurvature fit;
        const double k = KvEstimateCrawlCurvature(fit, trialPath, normal, d, *sharp, *step, verbose);
        // Sizes are compared but the sign is kept: after 0.5, a k of -0.2 takes its place. A
        // failed walk has returned by now and does not count as a minimum of 0.
        if (std::fabs(minCurvature) > std::fabs(k)) minCurvature = k;
        if (!selected || std::fabs(k) > std::fabs(curvature.K)) {
            selected = true;
            bestAngle = theta;
            best = trialPath;
            curvature = fit;
        }
        return std::fabs(k);
    }
};

}  // namespace

// The axes u and v should be perpendicular unit vectors in the polygon's plane, or the angles lose
// their meaning. As Trial keeps the best of all headings, narrowing can only improve on the nine
// samples.
int KvSearchMaxCurvatureDirection(double& bestAngle, double& minCurvature, KvTwoWayCrawlPath& path,
                                  KvCrawlCurvature& curvature, const KvShell& shell, KvShellPolygonHandle polygon,
                                  const double* twistAngle, const double* sharpAngle, const double* stepAngle,
                                  const KvVec3& u, const KvVec3& v, double lo, double hi,
                                  const KvShellConstEdgeContainer* constEdges, int verbose) {
    curvature.K = 0.0;
    minCurvature = 1e32;
    CurvatureSearch s{shell, polygon, twistAngle, sharpAngle, stepAngle, constEdges, verbose, u, v, {}, {},
                      bestAngle, minCurvature, path, curvature, {}};
    s.normal = shell.GetNormalOfPolygon(polygon);
    shell.GetCenterOfPolygon(s.centre, polygon);

    double theta[9], k[9];
    int b = 0;
    for (int i = 0; i <= 8; ++i) {
        // From 0 to π the samples lie 22.5° apart.
        theta[i] = lo + i * (hi - lo) / 8.0;
        const bool before = s.selected;
        // Has to be read before the trial, which may overwrite curvature through its reference.
        const double previousBest = std::fabs(curvature.K);
        k[i] = s.Trial(theta[i]);
        if (s.selected && (!before || k[i] > previousBest)) b = i;
    }
    if (s.selected && k[b] >= KvTolerance) {
        // Takes the interval on the side of the stronger neighbour; the end samples have only one
        // side. With b = 4, k[3] = 0.2 and k[5] = 0.3, it runs from theta[4] to theta[5].
        int left = b == 0 ? 0 : (b == 8 ? 7 : (k[b - 1] > k[b + 1] ? b - 1 : b));
        double tl = theta[left], tr = theta[left + 1], kl = k[left], kr = k[left + 1];
        // Starting at 22.5°, five halvings bring the width to about 0.7°, under the limit of 1°.
        while (tr - tl >= M_PI / 180.0) {
            const double m = (tl + tr) / 2.0;
            const double km = s.Trial(m);
            // The end with the smaller curvature moves to the midpoint; on a tie it is the lower
            // end.
            if (kl > kr) {
                tr = m;
                kr = km;
            } else {
                tl = m;
                kl = km;
            }
        }
    }
    // Reached when every walk failed; minCurvature then stays at 1e32.
    if (!s.selected) {
        bestAngle = 0.0;
        path.Clear();
        curvature = KvCrawlCurvature();
        return 0;
    }
    if (verbose == 1) {
        KvPrintf("rKMin=%lf\n", bestAngle * 180.0 / M_PI);
        KvPrintf("Minimum K found=%lf\n", minCurvature);
    }
    return 1;
}

namespace {

// The longest edge of positive length other than `skip` (-1: none), the
// first on ties; -1 when there is none.
int64_t LongestEdge(const KvShell& shell, KvShellPolygonHandle p, int64_t skip) {
    const int64_t n = shell.GetNumVertexOfPolygon(p);
    const KvShellVertexHandle* v = shell.GetVertexListOfPolygon(p);
    int64_t best = -1;
    double bestLength = 0.0;
    for (int64_t j = 0; j < n; ++j) {
        if (j == skip) continue;
        KvVec3 a, b;
        shell.GetVertexPosition(a, v[j]);
        shell.GetVertexPosition(b, v[(j + 1) % n]);
        // Squared lengths rank the edges just as lengths do, without a root.
        const double l = (b - a).SquareLength();
        if (l > 0.0 && l > bestLength) {
            best = j;
            bestLength = l;
        }
    }
    return best;
}

}  // namespace

int KvFindMaxCurvatureCrawl(KvTwoWayCrawlPath& path, KvCrawlCurvature& curvature, double& minCurvature,
                            const KvShell& shell, KvShellPolygonHandle polygon, const double* twistAngle,
                            const double* sharpAngle, const double* stepAngle,
                            const KvShellConstEdgeContainer* constEdges, int verbose) {
    const KvVec3 normal = shell.GetNormalOfPolygon(polygon);
    const int64_t longest = LongestEdge(shell, polygon, -1);
    // In a triangle with sides 3, 4 and 5 the first call finds 5 and this one 4, so u runs along
    // the side of length 4.
    const int64_t second = longest < 0 ? -1 : LongestEdge(shell, polygon, longest);
    KvVec3 u;
    if (second >= 0) {
        const int64_t n = shell.GetNumVertexOfPolygon(polygon);
        const KvShellVertexHandle* v = shell.GetVertexListOfPolygon(polygon);
        KvVec3 a, b;
        shell.GetVertexPosition(a, v[second]);
        shell.GetVertexPosition(b, v[(second + 1) % n]);
        u = b - a;
    } else {
        // Fewer than two edges have any length, so an arbitrary direction in the plane serves as
        // angle 0.
        u = normal.GetArbitraryPerpendicularVector();
    }
    u.Normalize();
    KvVec3 v = normal.Cross(u);
    v.Normalize();
    double bestAngle = 0.0;
    // Headings θ and θ + π lie on one line, which a two-way walk covers in both directions, so
    // half a turn is enough.
    return KvSearchMaxCurvatureDirection(bestAngle, minCurvature, path, curvature, shell, polygon, twistAngle,
                                         sharpAngle, stepAngle, u, v, 0.0, M_PI, constEdges, verbose);
}

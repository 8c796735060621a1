/*
 * Measures how wide a set of allowed polygons is at one polygon, and finds the tangent direction
 * in which it is narrowest. A direction is turned into a cutting plane through the start point,
 * the plane is crawled both ways, and the two path lengths add up to the width. Both crawls of one
 * cut share a visited set, so a cut that closes into a ring is not walked twice.
 */
#include "foundation/printf.h"
#include "shelltools/holes/hole_remover.h"
#include "shelltools/holes/hole_tools.h"

using namespace kvhole;

namespace {

// The cosine of one degree.
constexpr double kCosOneDegree = 0.999847695156;

}  // namespace

// Returns 1 to stop. With no allowed set every polygon stops the crawl.
int _KvShellCrawlPolygonRestriction::StopAtPolygon(const KvShell& shell, KvShellPolygonHandle p) {
    const uint32_t key = shell.GetSearchKey(p);
    return !allowed || allowed->IsIncluded(key) != 1 || visited.IsIncluded(key) == 1 ? 1 : 0;
}

int KvShellCrawlSectionBothWays(KvShellCrawler crawler[2], const KvShell& shell, KvShellPolygonHandle polygon,
                                const KvVec3& start, const KvPlane& plane, const KvKeyStore& allowed) {
    // The cross product lies both in the polygon and in the cutting plane, so it is the line of
    // the cut. It vanishes when the two are parallel, and then there is no direction to start in.
    KvVec3 w = PolygonNormal(shell, polygon).Cross(plane.normal);
    if (!NormalizeStrictly(w)) return 0;
    _KvShellCrawlPolygonRestriction restriction;
    restriction.allowed = &allowed;
    PrepareVisitedSet(restriction.visited, shell.GetNumPolygon() / 4 + 1);
    // The start polygon counts as visited, so a crawl around a closed ring ends when it comes back
    // here.
    restriction.visited.AddKey(shell.GetSearchKey(polygon));
    for (int k = 0; k < 2; ++k) {
        crawler[k].mode = KVCRAWL_ALONGPLANE;
        crawler[k].cuttingPlane = plane;
        crawler[k].stopper = &restriction;
    }
    for (int k = 0; k < 2; ++k) {
        // A side that cannot start is passed over, and the function still returns 1.
        if (crawler[k].Start(shell, start, k == 0 ? w : -w, polygon) != 1) continue;
        while (StepOnce(crawler[k], shell)) restriction.visited.AddKey(shell.GetSearchKey(crawler[k].currentPolygon));
    }
    // The restriction is a local object, so the crawlers must let go of it before they go back to
    // the caller.
    crawler[0].stopper = crawler[1].stopper = nullptr;
    return 1;
}

int KvShellCrawlSectionAlongDirection(KvShellCrawler crawler[2], const KvShell& shell, KvShellPolygonHandle polygon,
                                      const KvVec3& start, const KvVec3& direction, const KvKeyStore& allowed) {
    // The plane holds both the direction and the polygon normal. With normal (0,0,1) and direction
    // (1,0,0) its normal is (0,1,0), and crawler[0] then sets out along (-1,0,0), against the
    // direction.
    KvVec3 m = PolygonNormal(shell, polygon).Cross(direction);
    if (!NormalizeStrictly(m)) return 0;
    KvPlane plane;
    plane.origin = start;
    plane.normal = m;
    return KvShellCrawlSectionBothWays(crawler, shell, polygon, start, plane, allowed);
}

namespace {

// The length of the section along d; false when the crawl cannot be set up.
bool SectionLength(double& length, KvShellCrawler crawler[2], const KvShell& shell, KvShellPolygonHandle polygon,
                   const KvVec3& start, const KvVec3& d, const KvKeyStore& allowed) {
    if (KvShellCrawlSectionAlongDirection(crawler, shell, polygon, start, d, allowed) != 1) return false;
    length = crawler[0].GetPathLength() + crawler[1].GetPathLength();
    return true;
}

KvVec3 Unit(KvVec3 v) {
    v.Normalize();
    return v;
}

}  // namespace

int KvShellFindNarrowestDirection(KvShellCrawler crawler[2], KvVec3& direction, double& length,
                                  const KvShell& shell, KvShellPolygonHandle polygon, const KvVec3& start,
                                  const KvKeyStore& allowed, int verbose) {
    const KvVec3 n = PolygonNormal(shell, polygon);
    const KvVec3 q = n.GetArbitraryPerpendicularVector();
    const KvVec3 v = n.Cross(q);
    if (!(q.Length() > KvTolerance) || !(v.Length() > KvTolerance)) return 0;
    const KvVec3 u1 = Unit(q), u2 = Unit(v);
    KvVec3 d[8] = {u1, Unit(u1 + u2), u2, Unit(u2 - u1)};
    // The eight directions stand 45 degrees apart in circular order. Opposite ones share a cut, so
    // four measurements fill all eight lengths.
    for (int i = 0; i < 4; ++i) d[i + 4] = -d[i];
    if (verbose == 1) KvPrintf("*1\n");
    double L[8];
    for (int i = 0; i < 4; ++i) {
        if (!SectionLength(L[i], crawler, shell, polygon, start, d[i], allowed)) return 0;
        L[i + 4] = L[i];
    }
    int best = 0;
    for (int j = 1; j < 8; ++j) {
        if (verbose == 1) KvPrintf("%d %lf\n", j, L[j]);
        if (L[best] > L[j]) best = j;
    }
    // Indices wrap around the circle: for best 0 the neighbours are 7 and 1.
    const int lower = (best + 7) % 8, upper = (best + 1) % 8;
    KvVec3 dc = d[best], dOther = d[lower];
    double lc = L[best], lOther = L[lower];
    if (L[lower] > L[upper]) {
        dOther = d[upper];
        lOther = L[upper];
    }
    // Halves the angle between the two directions, replacing the longer one by the middle, until
    // they are within one degree: 45, 22.5, 11.25 and so on, six rounds in all.
    while (dOther.Dot(dc) < kCosOneDegree) {
        KvVec3 dm = (dOther + dc) * 0.5;
        if (dm.Length() > KvTolerance) dm.Normalize();
        double lm = 0.0;
        if (!SectionLength(lm, crawler, shell, polygon, start, dm, allowed)) return 0;
        if (lc > lOther) {
            dc = dm;
            lc = lm;
        } else {
            dOther = dm;
            lOther = lm;
        }
    }
    if (lOther > lc) {
        direction = dc;
        length = lc;
    } else {
        direction = dOther;
        length = lOther;
    }
    return 1;
}

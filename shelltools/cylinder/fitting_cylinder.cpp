// Cylinder fits from polygon sets and crawls, the cone fit, and the arc of a
// cylinder's polygons around its axis.
#include "shelltools/cylinder/fitting_cylinder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "foundation/circle_fit.h"
#include "foundation/fixed_key_hash_table.h"
#include "foundation/intersection.h"
#include "foundation/matrix.h"
#include "foundation/plane.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "foundation/rotation.h"
#include "shell/search_table.h"
#include "shelltools/crawl/fit_tools.h"

namespace {

// Turns polygons or crawl paths into an axis, an origin, a radius and an extent along the axis.
// The cylinder fits share one scheme: estimate the axis from the polygon normals, flatten points
// into the plane across it, fit a circle there and reject it if distances leave a fixed band
// around the radius. The crawl fit runs this twice to improve the axis, and the cone fit repeats a
// cross-section and a slope estimate while the error falls. The arc is measured separately, by
// walking the edges of the collected polygons and adding up signed angles.
constexpr double kFitLow = 0.92388;  // cos 22.5°
// The band is symmetric, 1 ± 0.07612. The middle of a chord lies at cos(half its angle) of the
// radius, so a chord of 45° between points on the circle just reaches the lower limit.
constexpr double kFitHigh = 1.07612;
constexpr double kDegree = 180.0 / M_PI;

// A radius of 0 gives an infinite or undefined ratio, which fails the comparisons and so counts as
// not fitting.
bool RatioFits(double ratio) { return ratio >= kFitLow && ratio <= kFitHigh; }

// The frame of an axis: in-plane coordinates first, the axis third.
struct AxisFrame {
    KvAttitude3 attitude;
    KvMatrix3x3 toWorld;
    KvVec3 base;
    AxisFrame(const KvVec3& axis, const KvVec3& base_) : base(base_) {
        attitude.SetForwardVector(axis);
        // A fixed bank settles the rotation about the axis, which the forward vector alone leaves
        // open.
        attitude.SetBank(0.0);
        attitude.GetMatrix(toWorld);
    }
    // The in-plane coordinates of x − base.
    KvVec2 Flat(const KvVec3& x) const { return FlatVector(x - base); }
    // For directions such as normals: the base is not subtracted and the part along the axis is
    // dropped.
    KvVec2 FlatVector(const KvVec3& v) const {
        const double* m = toWorld.m;  // the transpose carries world into frame
        return KvVec2(m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z);
    }
    // Undoes Flat up to the height along the axis; the result lies in the plane through base.
    KvVec3 World(const KvVec2& p) const {
        KvVec3 w;
        attitude.Mul(w, KvVec3(p.x, p.y, 0.0));
        return base + w;
    }
};

std::vector<KvVec3> Normals(const KvShell& shell, int64_t n, const KvShellPolygonHandle* polygon) {
    std::vector<KvVec3> normals;
    for (int64_t i = 0; i < n; ++i) normals.push_back(shell.GetNormalOfPolygon(polygon[i]));
    return normals;
}

// Measures to the endless line, not to the stretch between zMin and zMax.
double DistanceFromAxis(const KvVec3& x, const KvVec3& origin, const KvVec3& axis) {
    KvVec3 foot;
    KvGetNearestPointOnLine3(foot, origin, origin + axis, x);
    return (x - foot).Length();
}

// Signed angle between the directions of u and v seen along the axis; 0
// when either is shorter than tol.
double SignedAngleAbout(const KvVec3& u, const KvVec3& v, const KvVec3& axis) {
    KvVec3 a = u, b = v;
    if (!a.Normalize() || !b.Normalize()) return 0.0;
    const double phi = std::acos(std::clamp(a.Dot(b), -1.0, 1.0));
    // The result lies between −π and π, so the callers add up short steps instead of measuring a
    // long arc at once.
    return a.Cross(b).Dot(axis) < 0.0 ? -phi : phi;
}

// startAtZero decides whether the level of the origin is forced into the range. Vertices at
// heights 2 to 5 give 0 to 5 with it and 2 to 5 without.
void AxisRangeOfPolygons(KvFittingCylinder& cyl, const KvShell& shell, bool startAtZero) {
    bool first = !startAtZero;
    if (startAtZero) cyl.zMin = cyl.zMax = 0.0;
    for (KvShellPolygonHandle p : cyl.polygonList)
        for (int64_t j = 0; j < shell.GetNumVertexOfPolygon(p); ++j) {
            KvVec3 x;
            shell.GetVertexPosition(x, shell.GetVertexListOfPolygon(p)[j]);
            const double z = (x - cyl.origin).Dot(cyl.axis);
            if (first || z < cyl.zMin) cyl.zMin = z;
            if (first || z > cyl.zMax) cyl.zMax = z;
            first = false;
        }
}

}  // namespace

// The fits call this before anything can fail, so a rejected cylinder does not keep polygons or
// links from earlier use. arcAngle and visited are not touched.
void KvFittingCylinder::Initialize() {
    axis = origin = arcStartDirection = KvVec3();
    radius = slope = zMin = zMax = 0.0;
    polygonList.Set(0, nullptr);
    groupMember.Set(0, nullptr);
    groupHead = nullptr;
}

void KvGetAxisRange(double& zMin, double& zMax, const KvShell& shell, int64_t n, const KvShellVertexHandle* vertex,
                    const KvVec3& origin, const KvVec3& axis) {
    // An empty vertex list yields the range 0 to 0.
    zMin = zMax = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        KvVec3 x;
        shell.GetVertexPosition(x, vertex[i]);
        // The height is a true distance only when axis has unit length.
        const double z = (x - origin).Dot(axis);
        if (i == 0 || z < zMin) zMin = z;
        if (i == 0 || z > zMax) zMax = z;
    }
}

// Moves the origin to the middle of the range without moving the ends: from 2 to 10 gives h = 4,
// shifts the origin by 6 and leaves −4 to 4.
void KvCenterAxisRange(double& zMin, double& zMax, KvVec3& origin, const KvVec3& axis) {
    const double h = (zMax - zMin) / 2.0;
    origin += axis * (zMin + h);
    zMin = -h;
    zMax = h;
}

// ---- cylinder from a polygon set ----

int KvTestPolygonGroupFitCylinder(KvFittingCylinder& cyl, const KvShell& shell, int64_t n,
                                  const KvShellPolygonHandle* polygon, const double* minArcAngle,
                                  const double* neighbourAngle, const double* normalDeviation, int skipChecks,
                                  int verbose) {
    cyl.Initialize();
    const std::vector<KvVec3> normals = Normals(shell, n, polygon);
    KvVec3 a;
    // The axis is the direction most nearly perpendicular to the normals, as they point straight
    // away from the axis of a cylinder.
    if (!KvGetLeastSquareNormal(a, n, normals.data())) return 0;
    // A normal leaning d out of the cross-section has a dot product of sin d with the axis, so a
    // limit of 20° allows about 0.342.
    const double m = std::sin(*normalDeviation);
    if (skipChecks != 1)
        for (const KvVec3& nv : normals)
            if (std::fabs(nv.Dot(a)) > m) {
                if (verbose == 1) KvErrorPrintf("Normal deviation check failed.\n");
                return 0;
            }
    // The base is zero because just directions pass through this frame.
    const AxisFrame frame(a, KvVec3());
    std::vector<KvVec2> dirs;
    for (const KvVec3& nv : normals) dirs.push_back(frame.FlatVector(nv));
    // The arc comes from the spread of the normals, not from positions, and is known before the
    // costlier circle fit.
    const double arc = KvComputeArcAngle2(n, dirs.data(), neighbourAngle, 1);
    if (arc < *minArcAngle) return 0;

    std::vector<KvVec3> points;
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < shell.GetNumVertexOfPolygon(polygon[i]); ++j) {
            KvVec3 x;
            shell.GetVertexPosition(x, shell.GetVertexListOfPolygon(polygon[i])[j]);
            points.push_back(x);
        }
        // The centre lies inside the polygon and so nearer the axis than the corners of a wide
        // facet. It takes part in the circle fit and in the ratio check, where coarse facets show
        // up.
        KvVec3 c;
        shell.GetCenterOfPolygon(c, polygon[i]);
        points.push_back(c);
    }
    KvVec3 g;
    // Flattening about the mean point keeps the coordinates small when the shell lies far from the
    // world origin.
    for (const KvVec3& p : points) g += p;
    if (!points.empty()) g /= static_cast<double>(points.size());
    const AxisFrame local(a, g);
    std::vector<KvVec2> flat;
    for (const KvVec3& p : points) flat.push_back(local.Flat(p));
    KvVec2 c;
    double r = 0.0;
    if (!KvFitCircleToPoints2(c, r, static_cast<int64_t>(flat.size()), flat.data(), verbose == 1 ? 1 : 0)) return 0;
    if (verbose == 1) KvPrintf("Center %s Radius=%lf\n", c.Txt("%10.6lf %10.6lf"), r);
    // With the checks skipped, a poor circle is accepted as long as one can be computed.
    if (skipChecks != 1)
        for (size_t k = 0; k < flat.size(); ++k) {
            const double ratio = (flat[k] - c).Length() / r;
            if (!RatioFits(ratio)) {
                if (verbose == 1) KvPrintf("Not fit.(1) %d %lf\n", static_cast<int>(k), ratio);
                return 0;
            }
        }
    // c is relative to the mean point, so it has to go back through local and not through the
    // first frame.
    cyl.origin = local.World(c);
    cyl.axis = a;
    cyl.radius = r;
    cyl.arcAngle = arc;
    if (verbose == 1) {
        printf("Axis %s\n", a.Txt(KV_VEC3_PRINT_FORMAT));
        printf("Rad %lf\n", r);
        printf("Angle %lf deg\n", arc * kDegree);
    }
    cyl.polygonList.Set(n, polygon);
    // Heights count from the plane through the mean point, and 0 is kept within the range.
    AxisRangeOfPolygons(cyl, shell, true);
    return 1;
}

// ---- cylinder from a crawl ----

namespace {

// The corners of both sides as one polyline, side 1 reversed first; a side
// repeats its corner in the samples where it did not move.
std::vector<KvVec3> CornerPolyline(const KvArray<KvVec3, 64>& corner) {
    // Even entries belong to side 0 and odd ones to side 1. Three samples without repeats come out
    // in the order 5, 3, 1, 0, 2, 4, which runs from one far end through the start to the other.
    std::vector<KvVec3> q;
    const int64_t samples = corner.GetN() / 2;
    for (int64_t s = samples - 1; s >= 0; --s)
        if (s == samples - 1 || (corner[2 * s + 1] - corner[2 * (s + 1) + 1]).Length() >= KvTolerance)
            q.push_back(corner[2 * s + 1]);
    for (int64_t s = 0; s < samples; ++s)
        if (s == 0 || (corner[2 * s] - corner[2 * (s - 1)]).Length() >= KvTolerance) q.push_back(corner[2 * s]);
    return q;
}

// Corners alone could sit on a circle while the segment between them cuts deep inside it, so the
// middles are tested too. Between two corners on the circle a 45° segment just passes, and a 60°
// one, at 0.866, fails.
bool PolylineOnCircle(const std::vector<KvVec2>& q, const KvVec2& c, double r, int verbose) {
    for (size_t k = 0; k < q.size(); ++k) {
        const double ratio = (q[k] - c).Length() / r;
        if (!RatioFits(ratio)) {
            if (verbose == 1) KvPrintf("Not fit.(1) %d %lf\n", static_cast<int>(k), ratio);
            return false;
        }
        // The last corner has no segment after it.
        if (k + 1 < q.size()) {
            const double mid = ((q[k] + q[k + 1]) / 2.0 - c).Length() / r;
            if (!RatioFits(mid)) {
                if (verbose == 1) KvPrintf("Not fit.(2) %d %lf\n", static_cast<int>(k), mid);
                return false;
            }
        }
    }
    return true;
}

// Collects the polygons both walks pass while they stay on the circle and
// answers the arc they span.
double GrowAlongWalks(KvFittingCylinder& cyl, const KvTwoWayCrawlPath& path) {
    // Signed turns about the axis; the two sides normally turn opposite ways and so get opposite
    // signs.
    double turned[2] = {0.0, 0.0};
    int64_t j[2] = {1, 1};
    bool active[2] = {true, true};
    for (int k = 0; k < 2; ++k) {
        const KvCrawlPointList& p = path.pathPoint[k];
        // The first step, within the start polygon, is counted here because the caller has already
        // listed that polygon and the loop starts at point 1.
        if (p.GetN() >= 2) turned[k] = SignedAngleAbout(p[0] - cyl.origin, p[1] - cyl.origin, cyl.axis);
        else active[k] = false;
    }
    auto onCircle = [&](const KvVec3& x) {
        return RatioFits(DistanceFromAxis(x, cyl.origin, cyl.axis) / cyl.radius);
    };
    while (active[0] || active[1]) {
        // The sides advance in turn, one step each, so that they can meet on a closed ring.
        for (int k = 0; k < 2; ++k) {
            if (!active[k]) continue;
            const int64_t m = j[k] + 1;
            const KvCrawlPointList& p = path.pathPoint[k];
            // A side ends with its path, or where the next point or the middle of the step leaves
            // the band. The other side may go on.
            if (m >= path.pathPolygon[k].GetN() || !onCircle(p[m]) || !onCircle((p[j[k]] + p[m]) / 2.0)) {
                active[k] = false;
                continue;
            }
            cyl.polygonList.Append(path.pathPolygon[k][j[k]]);
            turned[k] += SignedAngleAbout(p[j[k]] - cyl.origin, p[m] - cyl.origin, cyl.axis);
            // Both sides have reached the same polygon, so the ring is closed. The test runs
            // before j[k] moves on, while the other side has not yet collected that polygon, which
            // keeps it from being listed twice.
            if (path.pathPolygon[0][j[0]] == path.pathPolygon[1][j[1]]) active[0] = active[1] = false;
            j[k] = m;
        }
    }
    // Turns of +120° and −90° give 210°.
    return std::fabs(turned[1] - turned[0]);
}

}  // namespace

int KvFitCylinderToCrawl(KvFittingCylinder& cyl, const KvTwoWayCrawlPath& path, const KvShell& shell,
                         const double* minAngle, const double* stepAngle, int verbose) {
    // Success is reported from the second pass alone; a rejection in either pass rejects the
    // crawl.
    cyl.Initialize();
    // A cheap early exit: walks that turned too little in total cannot reach the minimum arc.
    if (*minAngle > std::fabs(path.rotation[0] + path.rotation[1])) return 0;
    if (path.pathPoint[0].GetN() < 1 || path.pathPolygon[0].GetN() < 1) return 0;
    KvArray<KvVec3, 64> corner;
    KvArray<double, 64> length, angle, twist;
    KvArray<int, 64> index;
    KvGetCrawlRangeByAngle(corner, length, angle, twist, index, path, path.startNormal, minAngle, stepAngle, verbose);
    const int64_t n = angle.GetN();
    // The last two entries are the final angles of the two sides, so this repeats the test on the
    // sampled range.
    if (*minAngle > std::fabs(angle[n - 2] + angle[n - 1])) return 0;
    const std::vector<KvVec3> q3 = CornerPolyline(corner);
    // The first pass looks along the normal of the crawl plane, the second along the axis derived
    // from the normals of the polygons the first pass collected.
    KvVec3 guess = path.crawlPlaneNormal;
    for (int pass = 0; pass < 2; ++pass) {
        const KvVec3 s = path.pathPoint[0][0];
        const AxisFrame frame(guess, s);
        if (verbose == 1) KvPrintf("CrawlPlnNom (%s)\n", path.crawlPlaneNormal.Txt(KV_VEC3_PRINT_FORMAT));
        std::vector<KvVec2> q;
        for (const KvVec3& x : q3) q.push_back(frame.Flat(x));
        if (verbose == 1) KvPrintf("%d corners.\n", static_cast<int>(q.size()));
        KvVec2 c;
        double r = 0.0;
        if (!KvFitCircleToPoints2(c, r, static_cast<int64_t>(q.size()), q.data(), verbose == 1 ? 1 : 0)) return 0;
        if (verbose == 1) KvPrintf("Center=(%s) Radius=%lf\n", c.Txt("%10.6lf %10.6lf"), r);
        if (!PolylineOnCircle(q, c, r, verbose)) return 0;
        cyl.axis = path.crawlPlaneNormal;
        cyl.origin = frame.World(c);
        cyl.radius = r;
        // Emptied in both passes, otherwise the second would list the polygons of the first again.
        // The start polygon goes in here because the growth begins beyond it.
        cyl.polygonList.Set(0, nullptr);
        cyl.polygonList.Append(path.pathPolygon[0][0]);
        cyl.arcAngle = GrowAlongWalks(cyl, path);
        // The arc that stays on the circle may be shorter than what the walks turned, so the
        // minimum is tested again.
        if (cyl.arcAngle < *minAngle) return 0;
        AxisRangeOfPolygons(cyl, shell, false);
        const std::vector<KvVec3> normals =
            Normals(shell, cyl.polygonList.GetN(), cyl.polygonList.GetArray());
        KvVec3 a;
        const bool haveAxis = KvGetLeastSquareNormal(a, static_cast<int64_t>(normals.size()), normals.data()) == 1;
        // A least-squares axis has no preferred sign; matching the crawl plane normal keeps the
        // sense of rotation.
        if (haveAxis && a.Dot(cyl.axis) < 0.0) a = -a;
        if (pass == 1) {
            // Without an axis from the normals the first pass still goes on with the old guess,
            // but the second cannot finish.
            if (!haveAxis) return 0;
            cyl.axis = a;
            return 1;
        }
        if (haveAxis) guess = a;
    }
    return 0;
}

// ---- cone ----

namespace {

// One candidate of the cone fit. The radius holds at the origin and changes by slope per unit of
// height: radius 10 with slope 0.5 means 8 at height −4. correction is what the caller adds to the
// axis for the next try.
struct ConeStep {
    KvVec3 axis, origin;
    double radius = 0.0, slope = 0.0, zMin = 0.0, zMax = 0.0, maxErr = 0.0;
    KvVec3 correction;
};

// The section of the vertices and bent edges by the plane through o normal
// to a, as 2-D points in (e1, e2).
std::vector<KvVec2> Section(const KvShell& shell, const KvArray<KvShellVertexHandle, 64>& v,
                            const KvArray<KvShellVertexHandle, 64>& e, const KvVec3& o, const KvVec3& a,
                            const KvVec3& e1, const KvVec3& e2) {
    const KvPlane plane(o, a);
    std::vector<KvVec2> pts;
    // Coordinates are relative to o, so a fitted centre comes out as an offset from o.
    auto add = [&](const KvVec3& x) { pts.push_back(KvVec2((x - o).Dot(e1), (x - o).Dot(e2))); };
    // The edge array holds vertex pairs, two entries to an edge.
    for (int64_t i = 0; i + 1 < e.GetN(); i += 2) {
        KvVec3 p, q, x;
        shell.GetVertexPosition(p, e[i]);
        shell.GetVertexPosition(q, e[i + 1]);
        if (plane.GetPenetration(x, p, q)) add(x);
    }
    for (KvShellVertexHandle h : v) {
        KvVec3 x;
        shell.GetVertexPosition(x, h);
        if (plane.CheckOnPlane(x)) add(x);
    }
    return pts;
}

// One iteration of the cone fit on axis a through o; false when the section
// gives no circle.
bool ConeIteration(ConeStep& out, const KvShell& shell, const KvArray<KvShellVertexHandle, 64>& v,
                   const KvArray<KvShellVertexHandle, 64>& e, KvVec3 o, KvVec3 a, int verbose) {
    double zMin = 0.0, zMax = 0.0;
    // Centring the range first puts the section plane halfway along the vertices. The old origin
    // may lie anywhere along the axis.
    KvGetAxisRange(zMin, zMax, shell, v.GetN(), v.GetArray(), o, a);
    const double h = zMax - zMin;
    KvCenterAxisRange(zMin, zMax, o, a);
    const double sq = a.SquareLength();
    // Compares squared lengths and normalizes only when the axis is outside the tolerance.
    if (sq < (1.0 - KvTolerance) * (1.0 - KvTolerance) || sq > (1.0 + KvTolerance) * (1.0 + KvTolerance))
        a.Normalize();
    KvVec3 e1 = a.GetArbitraryPerpendicularVector();
    e1.Normalize();
    const KvVec3 e2 = a.Cross(e1);
    const std::vector<KvVec2> pts = Section(shell, v, e, o, a, e1, e2);
    KvVec2 c;
    double unused = 0.0;
    if (!KvFitCircleToPoints2(c, unused, static_cast<int64_t>(pts.size()), pts.data(), 0)) return false;
    // The radius is taken midway between the nearest and the farthest section point, which
    // balances the two extremes: 9.8 and 10.4 give 10.1, with both off by 0.3.
    double dMin = 0.0, dMax = 0.0;
    for (size_t i = 0; i < pts.size(); ++i) {
        const double d = (pts[i] - c).Length();
        if (i == 0 || d < dMin) dMin = d;
        if (i == 0 || d > dMax) dMax = d;
    }
    const double r0 = (dMin + dMax) / 2.0;
    // The shift is across the axis, so heights and the range computed above remain valid.
    o = o + e1 * c.x + e2 * c.y;
    double slopeSum = 0.0;
    int slopeCount = 0;
    for (KvShellVertexHandle hv : v) {
        KvVec3 x;
        shell.GetVertexPosition(x, hv);
        const double z = (x - o).Dot(a);
        // Close to the middle a small radius error divided by a tiny height would swamp the
        // average. With h = 20, vertices within 2 of the middle are left out; one at height 8 and
        // distance 12 with r0 = 10 contributes 0.25.
        if (std::fabs(z) > h / 10.0) {
            slopeSum += (DistanceFromAxis(x, o, a) - r0) / z;
            ++slopeCount;
        }
    }
    // Without usable vertices the slope is 0, which describes a plain cylinder.
    const double slope = slopeCount > 0 ? slopeSum / slopeCount : 0.0;
    if (verbose == 1) {
        KvPrintf("axs %s\n", a.Txt(KV_VEC3_PRINT_FORMAT));
        KvPrintf("cen %s\n", o.Txt(KV_VEC3_PRINT_FORMAT));
        KvPrintf("Rad0 %lf Slope %lf\n", r0, slope);
    }
    double maxErr = 0.0;
    KvVec3 p;
    for (KvShellVertexHandle hv : v) {
        KvVec3 x;
        shell.GetVertexPosition(x, hv);
        const double z = (x - o).Dot(a);
        // The error is divided by the height below, so vertices in the middle plane count neither
        // for maxErr nor for the correction.
        if (std::fabs(z) <= KvTolerance) continue;
        const KvVec3 f = o + a * z;
        const double rho = (x - f).Length();
        const double err = z * slope + r0 - rho;
        maxErr = std::max(maxErr, std::fabs(err));
        if (rho > KvTolerance) p += (x - f) / rho * (err / z);
    }
    if (v.GetN() > 0) p /= static_cast<double>(v.GetN());
    out = ConeStep{a, o, r0, slope, zMin, zMax, maxErr, p};
    return true;
}

}  // namespace

// Fits axis, radius and slope but leaves polygonList empty and arcAngle unset; the caller that
// accepts the cone stores the polygons. radiusErrorRatio is written on success alone.
int KvFitConicSurface(KvFittingCylinder& cyl, double& radiusErrorRatio, KvShell& shell, int64_t n,
                      const KvShellPolygonHandle* polygon, int verbose) {
    cyl.Initialize();
    const std::vector<KvVec3> normals = Normals(shell, n, polygon);
    if (verbose == 1) {
        double widest = 0.0;
        for (size_t i = 0; i < normals.size(); ++i) {
            KvPrintf("nom[%d] %s\n", static_cast<int>(i), normals[i].Txt(KV_VEC3_PRINT_FORMAT));
            for (size_t j = i + 1; j < normals.size(); ++j)
                widest = std::max(widest, std::acos(std::clamp(normals[i].Dot(normals[j]), -1.0, 1.0)));
        }
        KvPrintf("Max Angle=%lf\n", widest * kDegree);
    }
    KvVec3 a;
    if (!KvGetLeastSquareNormal(a, n, normals.data())) return 0;
    const KvVec3 initialAxis = a;
    KvArray<KvShellVertexHandle, 64> v, e;
    KvFitPolygonToCylinder(v, shell, n, polygon, verbose);
    if (v.GetN() == 0) return 0;
    // The sections are cut from these edges, so the fit gives up when none are left.
    if (!KvGetIncludedEdgeWithFlatEdgeFilter(e, shell, n, polygon) || e.GetN() == 0) return 0;
    KvVec3 o;
    shell.GetCenterOfVertexGroup(o, v.GetN(), v.GetArray());
    if (verbose == 1) {
        KvPrintf("Initial Guess\n");
        KvPrintf("Cen %s Axs %s\n", o.Txt(KV_VEC3_PRINT_FORMAT), a.Txt(KV_VEC3_PRINT_FORMAT));
    }
    bool first = true;
    double best = 1e32;
    // Each accepted iteration lowers the largest radius error; the cap only
    // guards against an endless crawl of ever smaller improvements.
    for (int iteration = 0; iteration < 1000; ++iteration) {
        // The candidate reaches cyl after it has passed the comparison, so a worse last try leaves
        // the best result in place.
        ConeStep s;
        if (!ConeIteration(s, shell, v, e, o, a, verbose)) break;
        if (verbose == 1) KvPrintf("err %lf maxErr %lf\n", s.maxErr, best);
        // The first candidate is taken whatever its error. Written as a negated less-than, the
        // test also stops on an error that is not a number.
        if (!first && !(s.maxErr < best)) break;
        first = false;
        best = s.maxErr;
        cyl.axis = s.axis;
        cyl.origin = s.origin;
        cyl.radius = s.radius;
        cyl.slope = s.slope;
        cyl.zMin = s.zMin;
        cyl.zMax = s.zMax;
        o = s.origin;
        // An unchanged axis would give the same candidate again, so the search has settled.
        if (s.correction.SquareLength() < KvTolerance * KvTolerance) {
            KvPrintf("Zero purturbation.\n");
            break;
        }
        if (verbose == 1) KvPrintf("Purturbation %s\n", s.correction.Txt(KV_VEC3_PRINT_FORMAT));
        // Starts from the accepted, normalized axis; the sum is no longer of unit length.
        a = s.axis + s.correction;
        a.Normalize();
    }
    // Not even one iteration produced a circle.
    if (first) return 0;
    if (verbose == 1)
        KvPrintf("Axis Changed %lf\n",
                 std::acos(std::clamp(KvUnitVector(initialAxis).Dot(cyl.axis), -1.0, 1.0)) * kDegree);
    // Relates the error to the size: 0.2 on a radius of 10 is 0.02. A vanishing radius gets a huge
    // ratio instead of a division by zero, which an ordinary threshold then rejects.
    radiusErrorRatio = cyl.radius > KvTolerance ? best / cyl.radius : 1e32;
    return 1;
}

// Accepts the cone after two tests: the radius error relative to the radius, and the worst angle
// between a polygon's normal and the cone's normal at its centre.
int KvTestPolygonGroupFitConicSurface(KvFittingCylinder& cyl, KvShell& shell, int64_t n,
                                      const KvShellPolygonHandle* polygon, int verbose, const double* maxNormalAngle,
                                      const double* maxRadiusErrorRatio) {
    double ratio = 0.0;
    if (!KvFitConicSurface(cyl, ratio, shell, n, polygon, verbose)) return 0;
    if (verbose == 1) {
        KvPrintf("KvTestPolygonGroupFitConicSurface\n");
        KvPrintf("Radius Error Ratio %lf  Threshold %lf\n", ratio, *maxRadiusErrorRatio);
        KvPrintf("Org %s Axs %s\n", cyl.origin.Txt(KV_VEC3_PRINT_FORMAT), cyl.axis.Txt(KV_VEC3_PRINT_FORMAT));
        KvPrintf("Z-Min %lf Z-Max %lf\n", cyl.zMin, cyl.zMax);
    }
    if (ratio > *maxRadiusErrorRatio) return 0;
    double worst = 1.0;
    for (int64_t i = 0; i < n; ++i) {
        KvVec3 x;
        shell.GetCenterOfPolygon(x, polygon[i]);
        KvVec3 foot;
        KvGetNearestPointOnLine3(foot, cyl.origin, cyl.origin + cyl.axis, x);
        KvVec3 radial = x - foot;
        // A centre on the axis has no outward direction to compare with, so it does not influence
        // the result.
        if (!radial.Normalize()) continue;
        // Perpendicular to the cone's side, which runs along axis + radial · slope. With slope 1
        // the normal leans back by 45°.
        KvVec3 coneNormal = radial - cyl.axis * cyl.slope;
        coneNormal.Normalize();
        // The absolute value accepts polygons facing inwards as well as outwards. The smallest
        // cosine belongs to the largest deviation.
        worst = std::min(worst, std::fabs(shell.GetNormalOfPolygon(polygon[i]).Dot(coneNormal)));
    }
    const double limit = std::cos(*maxNormalAngle);
    if (verbose == 1) KvPrintf("Worst Normal Error (Cosine)=%lf Threshold=%lf\n", worst, limit);
    // Cosines fall as angles grow, so a limit of 10° means the worst value must reach about 0.985.
    if (worst < limit) return 0;
    cyl.polygonList.Set(n, polygon);
    return 1;
}

// ---- arc around the axis ----

namespace {

// Geometry helpers for the walk below. It holds references and must not outlive the shell or the
// cylinder.
struct ArcWalker {
    const KvShell& shell;
    const KvFittingCylinder& cyl;
    bool OnAxis(const KvVec3& x) const { return DistanceFromAxis(x, cyl.origin, cyl.axis) < KvTolerance; }
    KvVec3 Radial(const KvVec3& x) const {
        const KvVec3 d = x - cyl.origin;
        // Removing the part along the axis leaves the outward direction, which exists only for
        // points off the axis; OnAxis is therefore asked first inside the walk.
        return KvUnitVector(d - cyl.axis * d.Dot(cyl.axis));
    }
    KvVec3 At(KvShellVertexHandle v) const {
        KvVec3 x;
        shell.GetVertexPosition(x, v);
        return x;
    }
};

// Sorting the keys makes an edge the same from both polygons that share it.
void EdgeKeys(uint32_t key[2], const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b) {
    key[0] = std::min(shell.GetSearchKey(a), shell.GetSearchKey(b));
    key[1] = std::max(shell.GetSearchKey(a), shell.GetSearchKey(b));
}

}  // namespace

// Walks from vertex to vertex along the cylinder's edges and carries an unwrapped angle, so arcs
// beyond 180° come out right. Without a search table, or without polygons, the previous arc stays.
void KvFittingCylinder::RecomputeCircumAngle(const KvShell& shell) {
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) {
        KvErrorPrintf("KvFittingCylinder::RecomputeCircumAngle()\n");
        KvErrorPrintf("  Need Shell Search Table.\n");
        return;
    }
    if (polygonList.GetN() == 0 || shell.GetNumVertexOfPolygon(polygonList[0]) == 0) return;
    // Holds the edges still to be walked. An edge shared by two of the polygons is entered once
    // for each.
    KvFixedLengthToMultiHashTable<int, 2, 2> edges(polygonList.GetN() + 1);
    for (KvShellPolygonHandle p : polygonList) {
        const int64_t m = shell.GetNumVertexOfPolygon(p);
        const KvShellVertexHandle* v = shell.GetVertexListOfPolygon(p);
        for (int64_t j = 0; j < m; ++j) {
            uint32_t key[2];
            EdgeKeys(key, shell, v[j], v[(j + 1) % m]);
            edges.AddElement(2, key, 1);
        }
    }
    const ArcWalker walk{shell, *this};
    struct Item {
        KvShellVertexHandle v;
        // The angle from the first vertex, added up along the path and not wrapped: seven steps of
        // 30° give 210°, where a direct comparison of directions would give 150°.
        double theta;
    };
    std::vector<Item> work;
    const KvShellVertexHandle s = shell.GetVertexListOfPolygon(polygonList[0])[0];
    work.push_back({s, 0.0});
    double lo = 0.0, hi = 0.0;
    KvVec3 start = walk.Radial(walk.At(s));
    KvArray<KvShellVertexHandle, 16> joined;
    // Stops once the span exceeds a full turn, as going round a closed ring again would only
    // increase it. The final value is not clamped to 2π.
    while (!work.empty() && hi - lo <= 2.0 * M_PI + KvTolerance) {
        const Item item = work.front();
        work.front() = work.back();
        work.pop_back();
        const KvVec3 xv = walk.At(item.v);
        // A vertex on the axis has no angle, and walking through it would join directions that are
        // not neighbours on the surface.
        if (walk.OnAxis(xv)) continue;
        const KvVec3 rv = walk.Radial(xv);
        table->GetConnectedVertexList(joined, &shell, item.v);
        for (KvShellVertexHandle w : joined) {
            uint32_t key[2];
            EdgeKeys(key, shell, item.v, w);
            const auto* left = edges.FindElement(2, key);
            // Edges that do not belong to the cylinder's polygons, or whose entries are used up,
            // are not followed. This keeps the walk on the surface and makes it end.
            if (!left || left->GetN() == 0) continue;
            const KvVec3 xw = walk.At(w);
            if (walk.OnAxis(xw)) continue;
            const KvVec3 rw = walk.Radial(xw);
            const double phi = std::acos(std::clamp(rv.Dot(rw), -1.0, 1.0));
            // The sign follows the direction of the axis, so flipping the axis would swap the two
            // ends of the arc.
            const double theta = rv.Cross(rw).Dot(axis) >= 0.0 ? item.theta + phi : item.theta - phi;
            if (theta < lo) {
                // The start direction moves along with the lower bound, so the arc runs from it in
                // the positive sense about the axis.
                lo = theta;
                start = rw;
            } else if (theta > hi) {
                hi = theta;
            }
            // Uses up the entry for this edge; without it the walk would go back and forth along
            // the same edge.
            edges.DeleteElement(2, key, 1);
            work.push_back({w, theta});
        }
    }
    arcStartDirection = start;
    arcAngle = hi - lo;
}

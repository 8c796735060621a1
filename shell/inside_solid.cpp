// Whether a point lies inside the solid bounded by a closed shell, by the
// parity of the crossings of rays from it.
#include <cmath>

#include "foundation/printf.h"
#include "shell/shell.h"
#include "shell/shell_store.h"

namespace {

constexpr int kMaxRays = 256;
constexpr const char* kPointFormat = "%10.6lf %10.6lf %10.6lf";

// A null store sets no limit, and a polygon in both stores is left out.
bool TakesPart(KvShellPolygonHandle p, const KvShellPolygonStore* include, const KvShellPolygonStore* exclude) {
    if (include && !include->IsIncluded(p)) return false;
    if (exclude && exclude->IsIncluded(p)) return false;
    return true;
}

bool InsideOrOn(KvSide side) { return side == KVINSIDE || side == KVBOUNDARY; }

}  // namespace

// Each crossing switches between inside and outside, so an odd count means that the ray began
// inside. From the middle of a cube it leaves through one face, count 1; from outside it crosses
// two faces or none. On KVBOUNDARY or KVUNKNOWNSIDE the loop stops early and count is only
// partial.
KvSide KvShell::CountRayIntersection(int& count, const KvVec3& point, const KvVec3& direction,
                                     const KvShellPolygonStore* include, const KvShellPolygonStore* exclude,
                                     int debug) const {
    count = 0;
    const double tol = KvTolerance;
    KvArray<KvVec3, 16> corners;
    for (auto* it = polygonList.first; it; it = it->next) {
        if (!TakesPart(it, include, exclude)) continue;
        KvPlane plane;
        const bool fitted =
            GetPolygonVertexPositions(corners, it) && plane.MakeBestFitPlane(corners.GetN(), corners.GetArray());
        if (!fitted) {
            if (debug) KvErrorPrintf("KvShell::CountRayIntersection\n  Skipping Bad polygon\n");
            continue;
        }
        const int n = static_cast<int>(corners.GetN());
        KvVec3 x;
        if (!plane.GetIntersection(x, point, direction)) {
            // The ray runs along the polygon's plane.
            if (plane.CheckOnPlane(point) &&
                InsideOrOn(KvCheckInsidePolygon3(point, n, corners.GetArray(), plane.normal)))
                return KVBOUNDARY;
            continue;
        }
        // The point lies on this plane, so it is either on the polygon itself or beside it, where
        // there is no crossing. This comes before the direction test because the sign of so short
        // a vector would be mostly rounding.
        if ((x - point).Length() < tol) {
            if (InsideOrOn(KvCheckInsidePolygon3(x, n, corners.GetArray(), plane.normal))) return KVBOUNDARY;
            continue;
        }
        // The plane is met by the whole line, so hits behind the starting point are dropped.
        if ((x - point).Dot(direction) < 0.0) continue;
        const KvSide side = KvCheckInsidePolygon3(x, n, corners.GetArray(), plane.normal);
        // A ray that grazes an edge or a corner says nothing reliable.
        if (side == KVBOUNDARY || side == KVUNKNOWNSIDE) return KVUNKNOWNSIDE;
        if (side != KVINSIDE) continue;
        ++count;
        if (debug) {
            KvPrintf("Intersect Key=%d,Id=%d,(%s)\n", static_cast<int>(it->payload.searchKey),
                     GetPolygonIdFromHandle(it), x.Txt(kPointFormat));
            KvPrintf("nVtx=%d\n", n);
            for (const KvVec3& c : corners) KvPrintf("(%s)\n", c.Txt(kPointFormat));
        }
    }
    if (debug) KvPrintf("Counter=%d\n", count);
    return count % 2 == 1 ? KVINSIDE : KVOUTSIDE;
}

// Leaves out the polygon from which the ray starts, which would otherwise answer KVBOUNDARY at
// once. A null handle leaves out nothing.
KvSide KvShell::CountRayIntersection(int& count, const KvVec3& point, const KvVec3& direction,
                                     KvShellPolygonHandle skipped, int debug) const {
    KvShellPolygonStore exclude(this);
    if (skipped) exclude.AddPolygon(skipped);
    return CountRayIntersection(count, point, direction, nullptr, &exclude, debug);
}

// Tries one direction after another until a ray gives a clear answer; a grazed edge or corner only
// costs another try. KVBOUNDARY is an answer too and ends the search.
KvSide KvShell::IsInsideSolid(const KvVec3& point, const KvShellPolygonStore* include,
                              const KvShellPolygonStore* exclude, int debug) const {
    const double step = M_PI / 180.0;
    double azimuth = 0.0;
    double elevation = -90.0 * step;
    for (int i = 0; i < kMaxRays; ++i) {
        // A unit vector with y as the vertical axis. The first ray points along -y; the second, at
        // azimuth 95 and elevation -60 degrees, is about (-0.04, -0.87, 0.50).
        const KvVec3 d(std::cos(elevation) * std::cos(azimuth), std::sin(elevation),
                       std::cos(elevation) * std::sin(azimuth));
        if (debug) {
            const KvVec3 end = point + d;
            KvPrintf("(%s)-(%s) %s\n", point.Txt(kPointFormat), end.Txt(kPointFormat), d.Txt(kPointFormat));
        }
        int count = 0;
        const KvSide side = CountRayIntersection(count, point, d, include, exclude, debug);
        if (side != KVUNKNOWNSIDE) return side;
        // Both angles change, so that an edge hit by one ray is unlikely to be hit by the next.
        // Elevation needs no limit: past 90 degrees its cosine turns negative and the ray leans to
        // the other side.
        azimuth += 95.0 * step;
        elevation += 30.0 * step;
    }
    KvErrorPrintf("KvShell::IsInsideSolid\n  Could not determine inside/outside/boundary.\n");
    return KVUNKNOWNSIDE;
}

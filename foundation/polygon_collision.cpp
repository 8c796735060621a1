/*
 * Tests planar polygons against each other and against points, segments and boxes. SetPolygon1 and
 * SetPolygon2 come first and store the corner pointer, bounding box and plane that the queries
 * read. Most queries reject by bounding box, then look for plane crossings and ask whether the
 * crossing lies inside the polygon. PrecomputeProjectionOfPolygon1 is an optional step after
 * SetPolygon1 that moves the inside test for polygon 1 into 2-D.
 */
#include "foundation/polygon_collision.h"

#include <cmath>
#include <initializer_list>

#include "foundation/bounding_box.h"
#include "foundation/intersection.h"
#include "foundation/polygon_measure.h"
#include "foundation/polygon_relation.h"
#include "foundation/printf.h"
#include "foundation/rotation.h"

// Reads points[0] without a check, so callers must have refused n < 1 and a null array already.
void KvCollisionOfPolygon::SetPolygon(Polygon& polygon, int n, const KvVec3* points, const KvVec3& normal) {
    polygon.count = n;
    polygon.points = points;
    KvBoundingBoxMaker3 box;
    box.Make(n, points);
    box.Get(polygon.boxMin, polygon.boxMax);
    polygon.plane.origin = points[0];
    KvVec3 nv = normal;
    const double tol = KvTolerance;
    // A normal no longer than the tolerance is stored as given, since it has no usable direction;
    // PrecomputeProjectionOfPolygon1 later refuses one shorter than that.
    if (!KvIsUnitLength(nv) && nv.SquareLength() > tol * tol) {
        nv.Normalize();
        if (!KvIsUnitLength(nv)) nv.Normalize();
    }
    polygon.plane.normal = nv;
}

void KvCollisionOfPolygon::SetPolygon1(int n, const KvVec3* points) {
    // Checked here as well as in the overload, because the corners go into the normal computation
    // before the overload runs.
    if (n < 1 || !points) return;
    SetPolygon1(n, points, KvGetLargestTriangleNormal(n, points));
}

void KvCollisionOfPolygon::SetPolygon1(int n, const KvVec3* points, const KvVec3& normal) {
    if (n < 1 || !points) return;
    SetPolygon(polygon1_, n, points, normal);
    // Drops the projection of the previous polygon. Otherwise CheckInsidePolygon1 would go on
    // testing against the old corners; while the array is empty it uses the 3-D test.
    polygon1_.projectedCorners.Set(0, nullptr);
}

void KvCollisionOfPolygon::SetPolygon2(int n, const KvVec3* points) {
    if (n < 1 || !points) return;
    SetPolygon2(n, points, KvGetLargestTriangleNormal(n, points));
}

void KvCollisionOfPolygon::SetPolygon2(int n, const KvVec3* points, const KvVec3& normal) {
    if (n < 1 || !points) return;
    SetPolygon(polygon2_, n, points, normal);
}

KVRESULT KvCollisionOfPolygon::PrecomputeProjectionOfPolygon1() {
    Polygon& p = polygon1_;
    if (p.count < 1 || !p.points) {
        KvErrorPrintf("KvCollisionOfPolygon::PrecomputeProjectionOfPolygon1()\n");
        KvErrorPrintf("  This function must be called after SetPolygon1()\n");
        return KVERR;
    }
    const double tol = KvTolerance;
    if (p.plane.normal.SquareLength() < tol * tol) {
        KvErrorPrintf("KvCollisionOfPolygon::PrecomputeProjectionOfPolygon1()\n");
        KvErrorPrintf("  Normal of polygon1 is not set.\n");
        return KVERR;
    }
    KvAttitude3 attitude;
    attitude.SetForwardVector(p.plane.normal);
    KvMatrix4x4 m;
    m.LoadIdentity();
    m.RotateByAttitude(attitude);
    if (!m.Invert()) return KVERR;
    // Translation R⁻¹·(−o), R⁻¹ being the rotation part now.
    KvVec3 t;
    // Weight 0 applies the rotation alone, while the corners below use weight 1 and so get the
    // translation too. The first corner o therefore lands on the 2-D origin: R⁻¹·o + R⁻¹·(−o) = 0.
    m.MulAffine(t, -p.plane.origin, 0.0);
    m.v(1, 4) = t.x;
    m.v(2, 4) = t.y;
    m.v(3, 4) = t.z;
    p.projection = m;

    if (!p.projectedCorners.Set(p.count, nullptr)) {
        // Left empty, the array sends CheckInsidePolygon1 back to the 3-D test, so the matrix
        // already stored is not used.
        p.projectedCorners.Set(0, nullptr);
        return KVERR;
    }
    KvBoundingBoxMaker2 box;
    for (int64_t i = 0; i < p.count; ++i) {
        KvVec3 q;
        m.MulAffine(q, p.points[i], 1.0);
        p.projectedCorners[i] = KvVec2(q.x, q.y);
        box.Add(p.projectedCorners[i]);
    }
    box.Get(p.projectedMin, p.projectedMax);
    return KVOK;
}

KvSide KvCollisionOfPolygon::InsideOf(const Polygon& polygon, const KvVec3& p) {
    return KvCheckInsidePolygon3(p, static_cast<int>(polygon.count), polygon.points);
}

KvSide KvCollisionOfPolygon::CheckInsidePolygon1(const KvVec3& p) const {
    const Polygon& poly = polygon1_;
    if (poly.projectedCorners.GetN() > 0) {
        KvVec3 q;
        poly.projection.MulAffine(q, p, 1.0);
        // Dropping q.z judges a point by its foot on the plane. This path does not notice a point
        // off the plane, so callers test that first, as the methods here do with a crossing or a
        // side or distance test.
        return KvCheckInsidePolyg2(KvVec2(q.x, q.y), static_cast<int>(poly.projectedCorners.GetN()),
                                   poly.projectedCorners.GetArray());
    }
    return InsideOf(poly, p);
}

KvSide KvCollisionOfPolygon::CheckInsidePolygon2(const KvVec3& p) const { return InsideOf(polygon2_, p); }

KVBOOL KvCollisionOfPolygon::CheckIntersectionBetweenPolygon1AndEdge(const KvVec3& a, const KvVec3& b,
                                                                     KvVec3& crossing) const {
    const Polygon& poly = polygon1_;
    KvBoundingBoxMaker3 box;
    box.Begin(a);
    box.Add(b);
    if (!KvCheckBoundingBoxOverlap3(box.min, box.max, poly.boxMin, poly.boxMax)) return 0;
    KvVec3 x;
    if (!poly.plane.GetPenetration(x, a, b)) return 0;
    // Written before the inside test, so when the result is 0 it may hold a point on the plane but
    // outside the polygon.
    crossing = x;
    return KvSideTouches(CheckInsidePolygon1(x)) ? 1 : 0;
}

KVBOOL KvCollisionOfPolygon::CheckIntersectionBetweenPolygon1AndEdge(const KvVec3& a, const KvVec3& b) const {
    KvVec3 unused;
    return CheckIntersectionBetweenPolygon1AndEdge(a, b, unused);
}

KVBOOL KvCollisionOfPolygon::CheckIntersectionBetweenPolygon1AndBlock(const KvVec3& c1, const KvVec3& c2) const {
    const Polygon& poly = polygon1_;
    KvBoundingBoxMaker3 box;
    box.Begin(c1);
    box.Add(c2);
    const KvVec3 lo = box.min, hi = box.max;
    if (!KvCheckBoundingBoxOverlap3(lo, hi, poly.boxMin, poly.boxMax)) return 0;

    const KvVec3 corner[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                              {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
    int above = 0, below = 0;
    for (const KvVec3& c : corner) {
        int side = poly.plane.GetSideOfPlane(c);
        // A corner on the plane counts as neither above nor below, so a box that touches the plane
        // there is not dismissed by the count of 8 and goes on to the later tests.
        if (side == 0 && KvSideTouches(CheckInsidePolygon1(c))) return 1;
        if (side > 0) ++above;
        if (side < 0) ++below;
    }
    if (above == 8 || below == 8) return 0;

    // Finds a polygon lying wholly within the box, which crosses no face and is pierced by no box
    // edge.
    for (int64_t i = 0; i < poly.count; ++i)
        if (KvCheckInsideBoundingBox3(poly.points[i], lo, hi)) return 1;

    static const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                     {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    // Finds a polygon so large that its corners and edges all pass outside the box while box edges
    // pierce its interior.
    for (const auto& e : edges)
        if (CheckIntersectionBetweenPolygon1AndEdge(corner[e[0]], corner[e[1]])) return 1;

    // Finds a polygon edge that runs through the box with both ends outside. Each face is tested
    // in the two other axes: for axis 1, u is 2 and w is 0, so limits and crossing are both taken
    // as (z, x).
    for (int axis = 0; axis < 3; ++axis) {
        const int u = (axis + 1) % 3, w = (axis + 2) % 3;
        KvVec2 faceMin, faceMax;
        faceMin[0] = lo[u];
        faceMin[1] = lo[w];
        faceMax[0] = hi[u];
        faceMax[1] = hi[w];
        KvVec3 normal;
        normal[axis] = 1.0;
        for (double level : {lo[axis], hi[axis]}) {
            KvVec3 origin;
            origin[axis] = level;
            KvPlane face(origin, normal);
            for (int64_t i = 0; i < poly.count; ++i) {
                KvVec3 x;
                if (!face.GetPenetration(x, poly.points[i], poly.points[(i + 1) % poly.count])) continue;
                if (KvCheckInsideBoundingBox2(KvVec2(x[u], x[w]), faceMin, faceMax)) return 1;
            }
        }
    }
    return 0;
}

bool KvCollisionOfPolygon::EdgesOfFirstMeetSecond(const Polygon& first, const Polygon& second,
                                                  bool secondIsPolygon1, KvVec3& point) const {
    auto inside = [&](const KvVec3& p) {
        return KvSideTouches(secondIsPolygon1 ? CheckInsidePolygon1(p) : CheckInsidePolygon2(p));
    };
    // GetPenetration ignores an edge that only touches the plane with an end, so the start corner
    // is tested separately. Each corner starts one edge, the last one wrapping to the first, so
    // testing a alone covers them all. The flag must match `second`, as it selects the inside
    // test.
    for (int64_t i = 0; i < first.count; ++i) {
        const KvVec3& a = first.points[i];
        const KvVec3& b = first.points[(i + 1) % first.count];
        KvVec3 x;
        if (second.plane.GetPenetration(x, a, b) && inside(x)) {
            point = x;
            return true;
        }
        if (second.plane.CheckOnPlane(a) && inside(a)) {
            point = a;
            return true;
        }
    }
    return false;
}

KVBOOL KvCollisionOfPolygon::FindIntersectionPoint(KvVec3& point) const {
    const Polygon& p1 = polygon1_;
    const Polygon& p2 = polygon2_;
    if (!KvCheckBoundingBoxOverlap3(p1.boxMin, p1.boxMax, p2.boxMin, p2.boxMax)) return 0;
    // The counts decide which direction is worth trying for degenerate polygons. A point against a
    // segment (1 and 2) skips this call and runs the next; a segment against a point does the
    // reverse; two single points go straight to the edge loop.
    if ((p1.count >= 2 || p2.count >= 3) && EdgesOfFirstMeetSecond(p1, p2, false, point)) return 1;
    if ((p1.count >= 3 || p2.count >= 2) && EdgesOfFirstMeetSecond(p2, p1, true, point)) return 1;
    const double tol2 = KvTolerance * KvTolerance;
    // Needed for polygons in one plane, whose edges never penetrate the other's plane. Two bars
    // forming a cross, 6 by 2 and 2 by 6 about the same centre, have no corner inside each other
    // and are found only by edges meeting, as at (1,1).
    for (int64_t i = 0; i < p1.count; ++i) {
        const KvVec3& a1 = p1.points[i];
        const KvVec3& a2 = p1.points[(i + 1) % p1.count];
        for (int64_t j = 0; j < p2.count; ++j) {
            const KvVec3& b1 = p2.points[j];
            const KvVec3& b2 = p2.points[(j + 1) % p2.count];
            KvVec3 x, y;
            // x lies on the first line and y on the second. Both must fall within their edges,
            // since the infinite lines may meet beyond the ends.
            if (KvGetNearestPointOfTwoLines(x, y, a1, a2, b1, b2) && KvCheckInBetween3(x, a1, a2) &&
                KvCheckInBetween3(y, b1, b2) && (x - y).SquareLength() < tol2) {
                point = x;
                return 1;
            }
        }
    }
    return 0;
}

KVBOOL KvCollisionOfPolygon::CheckIntersection() const {
    KvVec3 unused;
    return FindIntersectionPoint(unused);
}

// Here 0 means intersecting, the reverse of CheckIntersection, so the result must not be used as a
// truth value.
int KvCollisionOfPolygon::CheckCollision() const {
    const Polygon& p1 = polygon1_;
    const Polygon& p2 = polygon2_;
    if (!KvCheckBoundingBoxOverlap3(p1.boxMin, p1.boxMax, p2.boxMin, p2.boxMax)) return 4;
    return KvGetPolygonPolygonRelation(static_cast<int>(p1.count), p1.points, static_cast<int>(p2.count),
                                       p2.points);
}

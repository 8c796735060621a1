/*
 * Projects points onto a plane, finds where lines and segments cross it, and builds one from a
 * triangle. CheckOnPlane rests on GetNearestPoint, and GetPenetration on GetSignedDistance and
 * GetIntersection. A method that returns KVERR leaves its output point unwritten, so the result
 * must be tested before the point is used.
 */
#include "foundation/plane.h"

#include <cmath>

#include "foundation/printf.h"

void KvPlane::Set(const KvVec3& origin_, const KvVec3& normal_) {
    origin = origin_;
    normal = normal_;
    if (!KvIsUnitLength(normal)) normal.Normalize();
}

KVRESULT KvPlane::GetNearestPoint(KvVec3& out, const KvVec3& p) const {
    if (!KvIsUnitLength(normal)) {
        KvErrorPrintf("KvPlane::GetNearestPoint()\n  Normal is not set (or zero vector is given)!\n");
        return KVERR;
    }
    out = p - normal * (p - origin).Dot(normal);
    return KVOK;
}

KVRESULT KvPlane::GetNearestPointHighPrecision(KvVec3& out, const KvVec3& p) const {
    if (!KvIsUnitLength(normal)) {
        KvErrorPrintf("KvPlane::GetNearestPointHighPrecision()\n  Normal is not set (or zero vector is given)!\n");
        return KVERR;
    }
    KvVec3 x = p;
    double s = 0.0;
    // A normal only nearly of unit length leaves a residual after one projection, so each round
    // adds what is left to s. Taking x afresh from p keeps rounding from piling up.
    for (int step = 0; step < 10; ++step) {
        double l = (x - origin).Dot(normal);
        s += l;
        x = p - normal * s;
        if (std::fabs(l) < KvTolerance / 2.0) break;
    }
    out = x;
    return KVOK;
}

KVBOOL KvPlane::CheckOnPlane(const KvVec3& p) const {
    KvVec3 foot;
    if (!GetNearestPoint(foot, p)) return 0;
    return (p - foot).SquareLength() < KvTolerance * KvTolerance ? 1 : 0;
}

int KvPlane::GetSideOfPlane(const KvVec3& p) const {
    // Deliberately an angle test, not a distance test: the offset is
    // normalised, so a far point slightly off the plane counts as on it. The
    // shell and mesh callers rely on this; do not turn it into a distance.
    KvVec3 v = p - origin;
    // A shorter offset stays as it is: it has no reliable direction, and its small dot product
    // lets a point at the origin count as on the plane.
    if (v.SquareLength() > KvTolerance * KvTolerance) v.Normalize();
    double h = v.Dot(normal);
    if (std::fabs(h) < KvTolerance) return 0;
    return h > 0.0 ? 1 : -1;
}

KVRESULT KvPlane::GetIntersection(KvVec3& out, const KvVec3& p, const KvVec3& d) const {
    double c = d.Dot(normal);
    if (std::fabs(c) < KvTolerance) return KVERR;
    // s counts in lengths of d and may be negative. With the plane z = 0, p = (0,0,2) and d =
    // (0,0,-4), c is -4, s is 0.5 and the crossing is (0,0,0).
    double s = -(p - origin).Dot(normal) / c;
    out = p + d * s;
    return KVOK;
}

KVRESULT KvPlane::GetIntersectionHighPrecision(KvVec3& out, const KvVec3& p, const KvVec3& dir) const {
    KvVec3 d = dir;
    if (d.SquareLength() <= KvTolerance * KvTolerance) return KVERR;
    d /= d.Length();
    double c = d.Dot(normal);
    // With d of unit length c is a cosine, and only an exact zero is refused, so shallow lines
    // that GetIntersection rejects are still solved here.
    if (c == 0.0) return KVERR;
    KvVec3 x = p;
    double s = 0.0;
    for (int step = 0; step < 10; ++step) {
        double m = (x - origin).Dot(normal) / c;
        s -= m;
        x = p + d * s;
        if (std::fabs(m) < KvTolerance / 2.0) break;
    }
    out = x;
    return KVOK;
}

KVRESULT KvPlane::GetPenetration(KvVec3& out, const KvVec3& p1, const KvVec3& p2) const {
    double d1 = GetSignedDistance(p1);
    double d2 = GetSignedDistance(p2);
    if (!(d1 * d2 < KvTolerance)) return KVERR;
    KvVec3 x;
    if (!GetIntersection(x, p1, p2 - p1)) return KVERR;
    // The vectors to the two ends oppose each other only when x lies strictly between them; an end
    // exactly on the plane gives 0 and is refused.
    if (!((p1 - x).Dot(p2 - x) < 0.0)) return KVERR;
    out = x;
    return KVOK;
}

KVRESULT KvPlane::MakePlaneFromTriangle(const KvVec3& p1, const KvVec3& p2, const KvVec3& p3) {
    origin = p1;
    // Every corner's pair of edges gives the orientation of (p2 − p1) × (p3 − p1).
    const KvVec3 edges[3][2] = {{p2 - p1, p3 - p1}, {p3 - p2, p1 - p2}, {p1 - p3, p2 - p3}};
    const double tol2 = KvTolerance * KvTolerance;
    // With unit edges the cross product's length is the sine of the corner's angle, so the
    // flatness test does not depend on the triangle's size. If no corner serves, the old normal
    // stays although the origin has already moved to p1.
    for (const auto& corner : edges) {
        KvVec3 e1 = corner[0];
        KvVec3 e2 = corner[1];
        if (e1.SquareLength() <= tol2 || e2.SquareLength() <= tol2) continue;
        e1 /= e1.Length();
        e2 /= e2.Length();
        KvVec3 n = e1.Cross(e2);
        if (n.SquareLength() <= tol2) continue;
        n /= n.Length();
        if (!KvIsUnitLength(n)) n /= n.Length();
        normal = n;
        return KVOK;
    }
    return KVERR;
}

/*
 * Derives normals, fitted planes, circumscribed and inscribed circles and spheres, and a
 * flattening matrix from a few points. The search for the largest triangle feeds the polygon
 * normal, centre and projection routines, while plane fitting switches to least squares once there
 * are ten points. Circle centres are solutions of 3×3 linear systems, and sphere centres come from
 * closed vector formulas. Results return through reference parameters, so callers must test the
 * KVRESULT: a failing call may leave them untouched or partly written.
 */
#include "foundation/polygon_measure.h"

#include <cmath>

#include "foundation/printf.h"

namespace {

// Squared, so that it can be compared with SquareLength without taking a root.
inline double Tol2() { return KvTolerance * KvTolerance; }

// Solves the balanced normal equations of one fit; false when the inversion fails.
bool SolveFit(KvVec3& x, KvMatrix3x3 a, KvVec3 b) {
    // Matrix and right side are scaled together, which leaves the solution unchanged. Both are
    // by-value copies, so the caller's system survives the scaling and the in-place inversion.
    KvScaleRowsOfLinearSystem3(a, b);
    if (!a.Invert()) return false;
    x = a * b;
    return true;
}

}  // namespace

KVRESULT KvGetTriangleNormal(KvVec3& normal, const KvVec3& p0, const KvVec3& p1, const KvVec3& p2) {
    // Each pair is two successive edges of the loop p0, p1, p2, so all three cross products have
    // the same orientation and it does not matter which corner succeeds. For (0,0,0), (1,0,0),
    // (0,1,0) the first pair gives (1,0,0) × (−1,1,0), hence the normal (0,0,1).
    const KvVec3 edges[3][2] = {{p1 - p0, p2 - p1}, {p2 - p1, p0 - p2}, {p0 - p2, p1 - p0}};
    for (const auto& corner : edges) {
        KvVec3 e1 = corner[0], e2 = corner[1];
        // Keeps the divisions below away from zero lengths. One short edge spoils two of the pairs
        // and leaves the third to be tried.
        if (e1.SquareLength() <= Tol2() || e2.SquareLength() <= Tol2()) continue;
        normal = (e1 / e1.Length()).Cross(e2 / e2.Length());
        if (normal.Normalize()) return KVOK;
    }
    return KVERR;
}

KVRESULT KvGetLeastSquarePlaneCoefficients(double& a, double& b, double& c, double& d, int64_t n,
                                           const KvVec3* points) {
    if (n < 1) return KVERR;
    double sx = 0, sy = 0, sz = 0, sxx = 0, syy = 0, szz = 0, sxy = 0, sxz = 0, syz = 0;
    for (int64_t i = 0; i < n; ++i) {
        const KvVec3& p = points[i];
        sx += p.x;
        sy += p.y;
        sz += p.z;
        sxx += p.x * p.x;
        syy += p.y * p.y;
        szz += p.z * p.z;
        sxy += p.x * p.y;
        sxz += p.x * p.z;
        syz += p.y * p.z;
    }
    const double cnt = static_cast<double>(n);
    // Each fit fixes one coefficient at 1, which cannot describe a plane parallel to that axis, so
    // three are needed. Points in the plane y = 0 give the z- and x-fits a row of zeros with no
    // inverse, and only the y-fit answers, with (0, 1, 0, 0).
    struct Candidate {
        bool ok;
        double v[4];
    } cand[3];
    KvVec3 x;
    {  // z-fit: A·x + B·y + C = −z
        KvMatrix3x3 m;
        double r[9] = {sxx, sxy, sx, sxy, syy, sy, sx, sy, cnt};
        for (int i = 0; i < 9; ++i) m.m[i] = r[i];
        cand[0].ok = SolveFit(x, m, KvVec3(-sxz, -syz, -sz));
        // The unknowns are put back in the order a, b, c, d; the third one is the constant term in
        // every fit.
        cand[0].v[0] = x.x, cand[0].v[1] = x.y, cand[0].v[2] = 1.0, cand[0].v[3] = x.z;
    }
    {  // y-fit: A·x + C·z + D = −y
        KvMatrix3x3 m;
        double r[9] = {sxx, sxz, sx, sxz, szz, sz, sx, sz, cnt};
        for (int i = 0; i < 9; ++i) m.m[i] = r[i];
        cand[1].ok = SolveFit(x, m, KvVec3(-sxy, -syz, -sy));
        cand[1].v[0] = x.x, cand[1].v[1] = 1.0, cand[1].v[2] = x.y, cand[1].v[3] = x.z;
    }
    {  // x-fit: B·y + C·z + D = −x
        KvMatrix3x3 m;
        double r[9] = {syy, syz, sy, syz, szz, sz, sy, sz, cnt};
        for (int i = 0; i < 9; ++i) m.m[i] = r[i];
        cand[2].ok = SolveFit(x, m, KvVec3(-sxy, -sxz, -sx));
        cand[2].v[0] = 1.0, cand[2].v[1] = x.x, cand[2].v[2] = x.y, cand[2].v[3] = x.z;
    }
    double best = 1e32;
    int chosen = -1;
    double out[4] = {0, 0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        if (!cand[k].ok) continue;
        double* v = cand[k].v;
        double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // Written as a negation so that a NaN length is rejected too.
        if (!(len >= KvTolerance)) continue;
        // The constant term is divided as well. The residuals then are true distances, and
        // candidates scaled along different axes can be compared.
        for (int i = 0; i < 4; ++i) v[i] /= len;
        double worst = 0.0;
        for (int64_t i = 0; i < n; ++i) {
            const KvVec3& p = points[i];
            double res = v[0] * p.x + v[1] * p.y + v[2] * p.z + v[3];
            worst = std::fmax(worst, res * res);
        }
        // The strict comparison lets the earlier fit win a tie, in the order z, y, x.
        if (worst < best) {
            best = worst;
            chosen = k;
            for (int i = 0; i < 4; ++i) out[i] = v[i];
        }
    }
    if (chosen < 0) return KVERR;
    a = out[0];
    b = out[1];
    c = out[2];
    d = out[3];
    return KVOK;
}

KVRESULT KvGetLeastSquarePlane(KvVec3& point, KvVec3& normal, int64_t n, const KvVec3* points) {
    double a, b, c, d;
    if (!KvGetLeastSquarePlaneCoefficients(a, b, c, d, n, points)) return KVERR;
    KvVec3 nv(a, b, c);
    KvVec3 m;
    for (int64_t i = 0; i < n; ++i) m += points[i];
    m /= static_cast<double>(n);
    double l2 = nv.SquareLength();
    if (!(l2 > KvTolerance)) return KVERR;
    // Signed step along the normal from the centroid to the plane. With the plane z = 2 (normal
    // (0,0,1), d = −2) and the centroid (1, 1, 2.5), h is −0.5 and the point becomes (1, 1, 2).
    double h = (-m.Dot(nv) - d) / l2;
    point = m + nv * h;
    normal = nv;
    return normal.Normalize();
}

KVRESULT KvGetLeastSquareNormal(KvVec3& normal, int64_t n, const KvVec3* points) {
    double a, b, c, d;
    if (!KvGetLeastSquarePlaneCoefficients(a, b, c, d, n, points)) {
        normal = KvVec3();
        return KVERR;
    }
    normal = KvVec3(a, b, c);
    return KVOK;
}

// The results point into the caller's array and are valid only as long as it is. Success does not
// promise an area: if every corner lies on one line, the first three are returned, so callers
// needing a normal must check for it themselves.
KVRESULT KvGetLargestTriangle(const KvVec3*& t0, const KvVec3*& t1, const KvVec3*& t2, int n,
                              const KvVec3* points) {
    if (n < 3) return KVERR;
    int bi = 0, bj = 1, bk = 2;
    // A triangle is its own largest, whatever its area (the search below
    // keeps the first corners when none is larger than nothing).
    if (n == 3) {
        t0 = &points[0];
        t1 = &points[1];
        t2 = &points[2];
        return KVOK;
    }
    double best = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            KvVec3 eij = points[j] - points[i];
            for (int k = j + 1; k < n; ++k) {
                // Four times the squared area, which ranks triangles as the area does. With i < j
                // < k the chosen corners stay in polygon order, and a tie keeps the earlier
                // triple: a unit square gives corners 0, 1, 2.
                double a2 = eij.Cross(points[k] - points[i]).SquareLength();
                if (a2 > best) {
                    best = a2;
                    bi = i;
                    bj = j;
                    bk = k;
                }
            }
        }
    t0 = &points[bi];
    t1 = &points[bj];
    t2 = &points[bk];
    return KVOK;
}

KVRESULT KvGetLargestTriangleCorners(KvVec3& t0, KvVec3& t1, KvVec3& t2, int n, const KvVec3* points) {
    const KvVec3 *a, *b, *c;
    if (!KvGetLargestTriangle(a, b, c, n, points)) return KVERR;
    t0 = *a;
    t1 = *b;
    t2 = *c;
    return KVOK;
}

KVRESULT KvGetLargestTriangleNormal(KvVec3& normal, int n, const KvVec3* points) {
    const KvVec3 *a, *b, *c;
    if (!KvGetLargestTriangle(a, b, c, n, points)) return KVERR;
    // The edge pairs meeting at a, b and c in turn, with equal orientation. A later corner is
    // tried when an edge or the cross product cannot be normalized; the output is written only on
    // success.
    const KvVec3 edges[3][2] = {{*a - *c, *b - *a}, {*b - *a, *c - *b}, {*c - *b, *a - *c}};
    for (const auto& corner : edges) {
        KvVec3 e1 = corner[0], e2 = corner[1];
        if (!e1.Normalize() || !e2.Normalize()) continue;
        KvVec3 nv = e1.Cross(e2);
        if (nv.Normalize()) {
            normal = nv;
            return KVOK;
        }
    }
    return KVERR;
}

KvVec3 KvGetLargestTriangleNormal(int n, const KvVec3* points) {
    KvVec3 normal;
    KvGetLargestTriangleNormal(normal, n, points);
    return normal;
}

KVRESULT KvGetLargestTriangleCenter(KvVec3& center, int n, const KvVec3* points) {
    const KvVec3 *a, *b, *c;
    if (!KvGetLargestTriangle(a, b, c, n, points)) return KVERR;
    center = (*a + *b + *c) / 3.0;
    return KVOK;
}

KVRESULT KvPlane::MakeBestFitPlane(int64_t n, const KvVec3* points) {
    KvVec3 nv;
    // The triangle search is cubic, so it serves small polygons only; nine corners mean 84
    // triples. From ten points on, the least-squares fit takes over, with a cost that grows
    // linearly.
    if (n < 10) {
        if (n < 3 || !KvGetLargestTriangleNormal(nv, static_cast<int>(n), points)) return KVERR;
        if (nv.SquareLength() < Tol2()) {
            KvErrorPrintf("KvPlane::MakeBestFitPlane\nDetected Bad Polygon (largest tri)\n");
            return KVERR;
        }
    } else if (!KvGetLeastSquareNormal(nv, n, points)) {
        KvErrorPrintf("KvPlane::MakeBestFitPlane\nDetected Bad Polygon (least square)\n");
        return KVERR;
    }
    // The plane is anchored at the first point, not at the centroid, even when the fitted plane
    // passes beside that point. A failed call returns earlier and leaves the previous origin and
    // normal in place.
    origin = points[0];
    normal = nv;
    return KVOK;
}

KVRESULT KvGetPolygonProjectionMatrix(KvMatrix4x4& m, int n, const KvVec3* points) {
    KvVec3 t0, t1, t2;
    if (!KvGetLargestTriangleCorners(t0, t1, t2, n, points)) return KVERR;
    KvVec3 nv = (t1 - t0).Cross(t2 - t1);
    // Without a normal the rotation is meaningless; polygon division relies
    // on the refusal.
    if (!nv.Normalize()) return KVERR;
    KvVec3 c = (t0 + t1 + t2) / 3.0;
    // Rounding can push a unit component slightly past 1, where asin would return NaN.
    double ny = nv.y > 1.0 ? 1.0 : (nv.y < -1.0 ? -1.0 : nv.y);
    m.LoadIdentity();
    m.RotateZTowardY(std::asin(ny));
    m.RotateXTowardZ(-std::atan2(nv.x, -nv.z));
    // The translation is −R·c, so the centroid lands on the origin. It reads the finished rotation
    // rows and therefore has to follow both rotations.
    for (int r = 0; r < 3; ++r) m.m[r * 4 + 3] = -(m.m[r * 4] * c.x + m.m[r * 4 + 1] * c.y + m.m[r * 4 + 2] * c.z);
    return KVOK;
}

KVRESULT KvGetCircumCircle2(KvVec2& center, double& radius, const KvVec2& p0, const KvVec2& p1, const KvVec2& p2) {
    KvMatrix3x3 a;
    const KvVec2* p[3] = {&p0, &p1, &p2};
    KvVec3 rhs;
    // Each point gives 2·x·cx + 2·y·cy + s = x² + y², where s stands for r² − |center|²; this
    // makes the circle equation linear. The points (1,0), (−1,0), (0,1) give the center (0,0) and
    // s = 1, hence radius 1.
    for (int i = 0; i < 3; ++i) {
        a.m[i * 3] = 2.0 * p[i]->x;
        a.m[i * 3 + 1] = 2.0 * p[i]->y;
        a.m[i * 3 + 2] = 1.0;
        rhs[i] = p[i]->SquareLength();
    }
    if (!a.Invert()) return KVERR;
    KvVec3 s = a * rhs;
    center = KvVec2(s.x, s.y);
    double r2 = s.x * s.x + s.y * s.y + s.z;
    // On this failure the center is already set and radius holds the negative square, not a
    // length.
    if (r2 < 0.0) {
        radius = r2;
        return KVERR;
    }
    radius = std::sqrt(r2);
    return KVOK;
}

KVRESULT KvGetCircumCircle3(KvVec3& center, double& radius, const KvVec3& p0, const KvVec3& p1, const KvVec3& p2) {
    KvVec3 nv;
    if (!KvGetTriangleNormal(nv, p0, p1, p2)) return KVERR;
    KvVec3 e1 = p1 - p0, e2 = p2 - p0;
    KvMatrix3x3 a;
    // The center is where three planes meet: the triangle's own plane and the perpendicular
    // bisectors of the two edges at p0. For (0,0,0), (2,0,0), (0,2,0) the right side is (0, 2, 2)
    // and the center (1, 1, 0).
    double r[9] = {nv.x, nv.y, nv.z, e1.x, e1.y, e1.z, e2.x, e2.y, e2.z};
    for (int i = 0; i < 9; ++i) a.m[i] = r[i];
    KvVec3 rhs(nv.Dot(p0), ((p1 + p0) * 0.5).Dot(e1), ((p2 + p0) * 0.5).Dot(e2));
    if (!a.Invert()) return KVERR;
    center = a * rhs;
    radius = (p0 - center).Length();
    return KVOK;
}

KVRESULT KvGetCircumSphere(KvVec3& center, double& radius, const KvVec3& p0, const KvVec3& p1, const KvVec3& p2,
                           const KvVec3& p3) {
    KvVec3 a = p1 - p0, b = p2 - p0, c = p3 - p0;
    KvVec3 bc = b.Cross(c);
    double t = 2.0 * a.Dot(bc);
    // t is twelve times the signed volume. The test is exact, so nearly flat points pass and yield
    // a very large radius.
    if (t == 0.0) return KVERR;
    center = p0 + (bc * a.SquareLength() + c.Cross(a) * b.SquareLength() + a.Cross(b) * c.SquareLength()) / t;
    radius = (p0 - center).Length();
    return KVOK;
}

KVRESULT KvGetCircumSphere(KvVec3& center, double& radius, const KvVec3 points[4]) {
    return KvGetCircumSphere(center, radius, points[0], points[1], points[2], points[3]);
}

KVRESULT KvGetInscribedCircle2(KvVec2& center, double& radius, const KvVec2& p0, const KvVec2& p1,
                               const KvVec2& p2) {
    // The edges follow one direction round the triangle, so their left normals point all inward or
    // all outward. Each row says that the center lies at the same signed distance from its edge.
    // For (0,0), (3,0), (0,4) this gives the center (1,1) and radius 1.
    const KvVec2 dirs[3] = {p1 - p0, p0 - p2, p2 - p1};
    const KvVec2* on[3] = {&p0, &p0, &p1};
    KvMatrix3x3 a;
    KvVec3 rhs;
    for (int i = 0; i < 3; ++i) {
        KvVec2 nv(-dirs[i].y, dirs[i].x);
        if (nv.SquareLength() > Tol2()) nv /= nv.Length();
        a.m[i * 3] = nv.x;
        a.m[i * 3 + 1] = nv.y;
        a.m[i * 3 + 2] = -1.0;
        rhs[i] = nv.Dot(*on[i]);
    }
    if (!a.Invert()) return KVERR;
    KvVec3 s = a * rhs;
    center = KvVec2(s.x, s.y);
    // The distance comes out negative for clockwise corners.
    radius = std::fabs(s.z);
    return KVOK;
}

namespace {

// f1, f2 and f3 are twice the areas of the faces opposite p1, p2 and p3, total is twice the whole
// surface, and volume6 is six times the volume.
struct Insphere {
    double f1, f2, f3, total, volume6;
};

Insphere FaceWeights(const KvVec3& p0, const KvVec3& p1, const KvVec3& p2, const KvVec3& p3) {
    KvVec3 a = p1 - p0, b = p2 - p0, c = p3 - p0;
    KvVec3 c1 = b.Cross(c), c2 = c.Cross(a), c3 = a.Cross(b);
    Insphere w;
    w.f1 = c1.Length();
    w.f2 = c2.Length();
    w.f3 = c3.Length();
    // The sum of the three cross products equals (b − a) × (c − a), the fourth face's vector.
    w.total = (c1 + c2 + c3).Length() + w.f1 + w.f2 + w.f3;
    w.volume6 = std::fabs(a.Dot(c1));
    return w;
}

}  // namespace

KVRESULT KvGetInscribedSphere(KvVec3& center, double& radius, const KvVec3& p0, const KvVec3& p1, const KvVec3& p2,
                              const KvVec3& p3) {
    Insphere w = FaceWeights(p0, p1, p2, p3);
    if (w.total == 0.0) return KVERR;
    // The radius is 3·volume / surface, and the factors in the two fields cancel. The tetrahedron
    // of the origin and the three unit points has 1 / (3 + √3), about 0.211.
    radius = w.volume6 / w.total;
    // Each corner is weighted by its opposite face; the share of p0 is implied because the offsets
    // start there.
    center = p0 + ((p1 - p0) * w.f1 + (p2 - p0) * w.f2 + (p3 - p0) * w.f3) / w.total;
    return KVOK;
}

KVRESULT KvGetInscribedSphere(KvVec3& center, double& radius, const KvVec3 points[4]) {
    return KvGetInscribedSphere(center, radius, points[0], points[1], points[2], points[3]);
}

KVRESULT KvGetInscribedSphereRadius(double& radius, const KvVec3& p0, const KvVec3& p1, const KvVec3& p2,
                                    const KvVec3& p3) {
    Insphere w = FaceWeights(p0, p1, p2, p3);
    if (w.total == 0.0) return KVERR;
    radius = w.volume6 / w.total;
    return KVOK;
}

KVRESULT KvGetInscribedSphereRadius(double& radius, const KvVec3 points[4]) {
    return KvGetInscribedSphereRadius(radius, points[0], points[1], points[2], points[3]);
}

double KvGetTriangleArea3(const KvVec3& p0, const KvVec3& p1, const KvVec3& p2) {
    return (p1 - p0).Cross(p2 - p0).Length() / 2.0;
}

double KvGetQuadMinimumNormalCosine(const KvVec3& q0, const KvVec3& q1, const KvVec3& q2, const KvVec3& q3) {
    // The second row starts one corner later, so that b becomes the other diagonal. A planar
    // quadrilateral with a reflex corner gives −1, because the triangles on its outer diagonal
    // face opposite ways.
    const KvVec3* corners[2][4] = {{&q0, &q1, &q2, &q3}, {&q1, &q2, &q3, &q0}};
    double result = 1.0;
    for (const auto& c : corners) {
        KvVec3 a = *c[1] - *c[0], b = *c[2] - *c[0], d = *c[3] - *c[0];
        a.Normalize();
        b.Normalize();
        d.Normalize();
        KvVec3 n1 = a.Cross(b), n2 = b.Cross(d);
        n1.Normalize();
        n2.Normalize();
        result = std::fmin(result, n1.Dot(n2));
    }
    return result;
}

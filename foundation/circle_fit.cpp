/*
 * Both fits reduce to one 3×3 linear system. The planar version sums the normal equations of the
 * linearised circle equation, inverts the matrix and recovers the radius from the third unknown.
 * The spatial version finds the plane normal and centroid, builds a matrix that views and scales
 * the points into that plane, calls the planar version, then maps the centre back and divides the
 * radius by the scale.
 */
#include "foundation/circle_fit.h"

#include <cmath>

#include "foundation/array.h"
#include "foundation/bounding_box.h"
#include "foundation/matrix.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"

KVRESULT KvFitCircleToPoints2(KvVec2& center, double& radius, int64_t n, const KvVec2* points, int verbose) {
    // (x − cx)² + (y − cy)² = r² as 2x·cx + 2y·cy + k = x² + y², k = r² − cx² − cy².
    KvMatrix3x3 m;
    KvVec3 g;
    for (int64_t i = 0; i < n; ++i) {
        const KvVec2& p = points[i];
        // Points (1,0), (0,1), (−1,0), (0,−1) sum to the diagonal matrix 8, 8, 4 and g = (0, 0,
        // 4), so s = (0, 0, 1): centre at the origin, radius 1.
        double row[3] = {2.0 * p.x, 2.0 * p.y, 1.0};
        double rhs = p.SquareLength();
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) m.m[r * 3 + c] += row[r] * row[c];
            g[r] += rhs * row[r];
        }
    }
    if (verbose == 1) {
        KvPrintf("Circle Fitting.\n");
        for (int r = 0; r < 3; ++r) KvPrintf(" %10.3lf  %10.3lf  %10.3lf \n", m.m[r * 3], m.m[r * 3 + 1], m.m[r * 3 + 2]);
    }
    // Points on one line, or fewer than three distinct ones, leave the matrix singular.
    if (!m.Invert()) {
        if (verbose == 1) {
            KvPrintf("Cannot Invert the Matrix!\n");
            for (int64_t i = 0; i < n; ++i) KvPrintf("(%s)\n", points[i].Txt("%10.6lf %10.6lf"));
        }
        center = KvVec2();
        radius = 0.0;
        return KVERR;
    }
    KvVec3 s = m * g;
    center = KvVec2(s.x, s.y);
    // The least-squares k makes this the mean squared distance; rounding must
    // not take the root of a negative.
    radius = std::sqrt(std::fmax(0.0, s.x * s.x + s.y * s.y + s.z));
    return KVOK;
}

KVRESULT KvFitCircleToPoints(KvVec3& center, KvVec3& normal, double& radius, int64_t n, const KvVec3* points,
                             int verbose) {
    KvVec3 nv;
    if (n < 1 || !KvGetLeastSquareNormal(nv, n, points)) return KVERR;
    KvVec3 c;
    for (int64_t i = 0; i < n; ++i) c += points[i];
    c /= static_cast<double>(n);
    KvBoundingBoxMaker3 box;
    box.Make(n, points);
    double diagonal = (box.max - box.min).Length();
    // Written as a negated comparison so that a NaN extent fails too; the division below needs a
    // positive diagonal.
    if (!(diagonal > KvTolerance)) return KVERR;

    double s = 100.0 / diagonal;
    if (verbose == 1) KvPrintf("Scale %lf\n", s);
    KvMatrix4x4 view;
    view.SetViewFromPositionAndForward(c, nv);
    KvMatrix4x4 t;
    t.LoadIdentity();
    for (int i = 0; i < 3; ++i) t.m[i * 4 + i] = s;
    // The view acts first and the scale second, so the centroid lands on the origin and the
    // dropped z is only the distance off the plane.
    t *= view;

    KvArray<KvVec2, 16> planar;
    if (!planar.Set(n, nullptr)) return KVERR;
    for (int64_t i = 0; i < n; ++i) {
        KvVec3 q;
        t.MulAffine(q, points[i], 1.0);
        planar[i] = KvVec2(q.x, q.y);
    }
    KvVec2 pc;
    double pr = 0.0;
    if (!KvFitCircleToPoints2(pc, pr, n, planar.GetArray(), 0)) return KVERR;
    KvVec3 back;
    if (!t.MulInverse(back, KvVec3(pc.x, pc.y, 0.0), 1.0)) return KVERR;
    // The outputs are written only here, so a failure leaves the caller's values untouched,
    // whereas the planar fit zeroes them.
    center = back;
    normal = nv;
    radius = pr / s;
    return KVOK;
}

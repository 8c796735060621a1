/*
 * Blends the eight corners with products of u, v, w and their complements, differentiates that
 * blend along each parameter, and inverts it by iteration. The inversion drives the rest: each
 * pass evaluates the point and its three derivatives at the current parameters and turns the
 * remaining error into corrections. All four weight lists follow the same corner order and must
 * change together.
 */
#include "shelltools/cylinder/trilinear_hexahedron.h"

#include <cmath>

namespace {

// Sum of weight[k] · corner[k].
KvVec3 Blend(const KvVec3* corner, const double weight[8]) {
    KvVec3 r;
    for (int k = 0; k < 8; ++k) r += corner[k] * weight[k];
    return r;
}

// One parameter's correction: the residual projected on its derivative.
double Correction(const KvVec3& r, const KvVec3& d) {
    const double d2 = d.SquareLength();
    // The negated comparison also catches a NaN length, so the division below never sees a zero or
    // undefined divisor.
    if (!(d2 > KvTolerance * KvTolerance)) return 0.0;
    return r.Dot(d) / d2;
}

}  // namespace

KvVec3 KvTrilinearHexahedron::GetPoint(double u, double v, double w) const {
    const double a = 1.0 - u, b = 1.0 - v, c = 1.0 - w;
    const double weight[8] = {a * b * c, a * v * c, u * v * c, u * b * c, a * b * w, a * v * w, u * v * w, u * b * w};
    return Blend(corner, weight);
}

KvVec3 KvTrilinearHexahedron::GetDerivativeU(double, double v, double w) const {
    const double b = 1.0 - v, c = 1.0 - w;
    const double weight[8] = {-b * c, -v * c, v * c, b * c, -b * w, -v * w, v * w, b * w};
    return Blend(corner, weight);
}

KvVec3 KvTrilinearHexahedron::GetDerivativeV(double u, double, double w) const {
    const double a = 1.0 - u, c = 1.0 - w;
    const double weight[8] = {-a * c, a * c, u * c, -u * c, -a * w, a * w, u * w, -u * w};
    return Blend(corner, weight);
}

KvVec3 KvTrilinearHexahedron::GetDerivativeW(double u, double v, double) const {
    const double a = 1.0 - u, b = 1.0 - v;
    const double weight[8] = {-a * b, -a * v, -u * v, -u * b, a * b, a * v, u * v, u * b};
    return Blend(corner, weight);
}

KvVec3 KvTrilinearHexahedron::GetParameter(const KvVec3& p, double tol) const {
    double u = 0.5, v = 0.5, w = 0.5;
    for (int pass = 0; pass < 10; ++pass) {
        const KvVec3 r = p - GetPoint(u, v, w);
        // All three corrections come from the same residual and parameters, before any is updated.
        // For a rectangular box one pass is exact: 2 long in u, with p 0.5 past the centre, du =
        // 0.5 · 2 / 4 = 0.25 and u = 0.75.
        const double du = Correction(r, GetDerivativeU(u, v, w));
        const double dv = Correction(r, GetDerivativeV(u, v, w));
        const double dw = Correction(r, GetDerivativeW(u, v, w));
        u += du;
        v += dv;
        w += dw;
        if (tol > std::fmax(std::fabs(du), std::fmax(std::fabs(dv), std::fabs(dw)))) break;
    }
    return {u, v, w};
}

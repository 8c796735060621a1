/*
 * Checks the map from parameters (u, v, w) to points of a hexahedron given by eight corners, its
 * derivatives, and the inverse that GetParameter finds. The box gives answers that can be worked
 * out by hand, while the skewed shape is checked against the map itself. A flattened one tests the
 * inverse where it has no unique answer.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "shelltools/cylinder/trilinear_hexahedron.h"

namespace {

// The box 2 x 1 x 4 in element corner order.
KvTrilinearHexahedron Box() {
    // Corners go around the w = 0 face and then, in the same order, around w = 1. Here u runs
    // along x, v along y and w along z.
    const KvVec3 c[8] = {{0, 0, 0}, {0, 1, 0}, {2, 1, 0}, {2, 0, 0}, {0, 0, 4}, {0, 1, 4}, {2, 1, 4}, {2, 0, 4}};
    return KvTrilinearHexahedron(c);
}

// A hexahedron with no two parallel edges, so that a mixed-up weight shows.
KvTrilinearHexahedron Skewed() {
    const KvVec3 c[8] = {{0, 0, 0},       {0.1, 1.2, 0.05}, {1.3, 1.1, -0.1}, {1.1, -0.2, 0.1},
                         {0.05, 0.1, 1.1}, {-0.1, 1.0, 0.9}, {1.2, 1.3, 1.2},  {0.9, 0.1, 1.0}};
    return KvTrilinearHexahedron(c);
}

void ExpectNear(const KvVec3& a, const KvVec3& b, double eps) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

TEST(TrilinearHexahedron, ParameterCornersMapToTheCornersInElementOrder) {
    const KvTrilinearHexahedron h = Skewed();
    const double uvw[8][3] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}};
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        // Exact equality, since at a corner one weight is 1 and the others are 0.
        EXPECT_EQ(h.GetPoint(uvw[k][0], uvw[k][1], uvw[k][2]), h.corner[k]);
    }
    ExpectNear(Box().GetPoint(0.5, 0.5, 0.5), KvVec3(1, 0.5, 2), 1e-15);
}

TEST(TrilinearHexahedron, DerivativesMatchDifferencesOfTheMap) {
    const KvTrilinearHexahedron h = Skewed();
    // The map is linear in each single parameter, so a central difference has only rounding error,
    // about 1e-10 for this step. The third point below lies outside the hexahedron.
    const double e = 1e-6;
    for (const KvVec3& p : {KvVec3(0.2, 0.7, 0.4), KvVec3(0.9, 0.1, 0.6), KvVec3(-0.3, 1.4, 0.5)}) {
        SCOPED_TRACE(p.Txt("%g %g %g"));
        const double u = p.x, v = p.y, w = p.z;
        ExpectNear(h.GetDerivativeU(u, v, w), (h.GetPoint(u + e, v, w) - h.GetPoint(u - e, v, w)) / (2 * e), 1e-8);
        ExpectNear(h.GetDerivativeV(u, v, w), (h.GetPoint(u, v + e, w) - h.GetPoint(u, v - e, w)) / (2 * e), 1e-8);
        ExpectNear(h.GetDerivativeW(u, v, w), (h.GetPoint(u, v, w + e) - h.GetPoint(u, v, w - e)) / (2 * e), 1e-8);
    }
}

TEST(TrilinearHexahedron, ParametersOfPointsOfABox) {
    struct Case {
        KvVec3 p, uvw;
    };
    // Inside, and outside (parameters beyond 1).
    const Case cases[] = {{{1.5, 0.25, 1}, {0.75, 0.25, 0.25}}, {{3, 0.5, 2}, {1.5, 0.5, 0.5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p.Txt("%g %g %g"));
        // Each coordinate is divided by its edge length: (1.5, 0.25, 1) over (2, 1, 4) gives
        // (0.75, 0.25, 0.25).
        EXPECT_EQ(Box().GetParameter(c.p, 0.005), c.uvw);
    }
}

TEST(TrilinearHexahedron, ParametersOfAPointOfASkewedHexahedronMapBackToIt) {
    const KvTrilinearHexahedron h = Skewed();
    const KvVec3 p = h.GetPoint(0.3, 0.6, 0.45);
    const KvVec3 uvw = h.GetParameter(p, 1e-9);
    // Compares points and not parameters, as the tolerance allows for a small error in them.
    ExpectNear(h.GetPoint(uvw.x, uvw.y, uvw.z), p, 1e-3);
}

TEST(TrilinearHexahedron, CollapsedHexahedronGivesFiniteParameters) {
    // Top face on the bottom one: w has no direction.
    const KvVec3 c[8] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
    const KvVec3 uvw = KvTrilinearHexahedron(c).GetParameter(KvVec3(0.25, 0.75, 0.5), 0.005);
    EXPECT_TRUE(std::isfinite(uvw.x) && std::isfinite(uvw.y) && std::isfinite(uvw.z));
    // Only u and v are fixed by the flat shape; every w maps to the same point, so w just has to
    // be finite.
    EXPECT_DOUBLE_EQ(uvw.x, 0.25);
    EXPECT_DOUBLE_EQ(uvw.y, 0.75);
}

}  // namespace

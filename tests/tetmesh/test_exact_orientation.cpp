#include <gtest/gtest.h>

#include <cmath>

#include "tetmesh/exact_orientation.h"

namespace {

// The plain product of (p − a)·((b − a) × (c − a)).
double Rounded(const KvVec3& p, const KvVec3& a, const KvVec3& b, const KvVec3& c) {
    return (p - a).Dot((b - a).Cross(c - a));
}

int Sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// p = (½ + i·u, ½ + j·u, 0) with u = 2⁻⁵³ against the plane through a, b and
// c: the exact value is 12·(i − j)·u, but p − a rounds i and j away (the
// spacing of doubles near 11.5 is 16u) and the rounded product answers 0
// or the wrong sign for most of the grid.
TEST(ExactOrientation, GridOfPointsOneUlpApartAroundALine) {
    const double u = std::ldexp(1.0, -53);
    const KvVec3 a(12, 12, 0), b(24, 24, 0), c(0, 0, 1);
    int roundedWrong = 0;
    for (int i = 0; i < 24; ++i)
        for (int j = 0; j < 24; ++j) {
            const KvVec3 p(0.5 + i * u, 0.5 + j * u, 0);
            const int expected = Sign(i - j);
            ASSERT_EQ(KvExactOrientationSign(p, a, b, c), expected) << i << " " << j;
            // The sign flips with the order of the plane's points.
            ASSERT_EQ(KvExactOrientationSign(p, a, c, b), -expected) << i << " " << j;
            ASSERT_EQ(KvExactOrientationSign(p, c, a, b), expected) << i << " " << j;
            if (Sign(Rounded(p, a, b, c)) != expected) ++roundedWrong;
        }
    // The grid does reach past what rounding decides.
    EXPECT_GT(roundedWrong, 100);
}

TEST(ExactOrientation, ClearCasesAndExactlyCoplanarPoints) {
    struct Case {
        const char* name;
        KvVec3 p, a, b, c;
        int sign;
    };
    const KvVec3 o(0, 0, 0), x(1, 0, 0), y(0, 1, 0);
    // 0.1 and its multiples are not exact, but q, 2q and 4q lie exactly on
    // one line through the origin, and 3q − q rounds off that line.
    const KvVec3 q(0.1, 0.7, 0.3);
    const Case cases[] = {
        {"above", {0.2, 0.3, 2}, o, x, y, 1},
        {"below", {0.2, 0.3, -2}, o, x, y, -1},
        {"on the plane", {5, -7, 0}, o, x, y, 0},
        {"a corner of the plane", x, o, x, y, 0},
        {"tiny height over a far plane", {1e8, 1e8, 1e-9}, o, {1e8, 0, 0}, {0, 1e8, 0}, 1},
        {"collinear corners", {3, 1, 4}, q, q * 2.0, q * 4.0, 0},
        {"collinear with the point", q * 2.0, q, q * 4.0, {1, 5, 9}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(KvExactOrientationSign(c.p, c.a, c.b, c.c), c.sign) << c.name;
}

}  // namespace

/*
 * Checks the least-squares circle fits for points in the plane and in space. Points with a known
 * circle go in and the centre, radius and normal are compared with it; collinear, coincident or
 * missing points must be refused with 0. Some tests turn on the verbose argument and compare the
 * printed text as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/circle_fit.h"
#include "foundation/random.h"
#include "geometry_support.h"

namespace {

using kvtest::Near;

TEST(FitCircle2, ThreePointsOfTheUnitCircleAndCollinearPoints) {
    // The third point is on the unit circle too, as 0.36 + 0.64 = 1, so the exact answer is the
    // origin and radius 1.
    std::vector<KvVec2> pts = {{1, 0}, {0, 1}, {-0.6, -0.8}};
    KvVec2 c(9, 9);
    double r = 9;
    ASSERT_EQ(KvFitCircleToPoints2(c, r, 3, pts.data(), 0), 1);
    EXPECT_TRUE(Near(c, KvVec2(0, 0), 1e-12));
    EXPECT_NEAR(r, 1.0, 1e-12);

    std::vector<KvVec2> line = {{0, 0}, {1, 1}, {2, 2}};
    EXPECT_EQ(KvFitCircleToPoints2(c, r, 3, line.data(), 0), 0);
    // On failure the planar fit sets centre and radius to zero, so the result of the earlier call
    // does not linger.
    EXPECT_EQ(c, KvVec2(0, 0));
    EXPECT_EQ(r, 0.0);
}

TEST(FitCircle2, VerboseTexts) {
    std::vector<KvVec2> pts = {{1, 0}, {0, 1}, {-1, 0}};
    KvVec2 c;
    double r;
    testing::internal::CaptureStdout();
    ASSERT_EQ(KvFitCircleToPoints2(c, r, 3, pts.data(), 1), 1);
    std::string text = testing::internal::GetCapturedStdout();
    // The matrix belongs to the equations 2x·a + 2y·b + k = x² + y². For these points the sum of
    // 4x² is 4 + 0 + 4 = 8, of 4y² is 4, of 2y is 2, and the last entry is the number of points,
    // 3.
    EXPECT_EQ(text,
              "Circle Fitting.\n"
              "      8.000       0.000       0.000 \n"
              "      0.000       4.000       2.000 \n"
              "      0.000       2.000       3.000 \n");

    // Two points do not fix a circle, so the matrix is singular. The message then lists the
    // points, and only that part of the text is compared.
    std::vector<KvVec2> line = {{0, 0}, {1, 0}};
    testing::internal::CaptureStdout();
    EXPECT_EQ(KvFitCircleToPoints2(c, r, 2, line.data(), 1), 0);
    text = testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("Cannot Invert the Matrix!\n(  0.000000   0.000000)\n(  1.000000   0.000000)\n"),
              std::string::npos);
}

// Points on a circle of the given radius about c in the plane with normal n.
std::vector<KvVec3> CirclePoints(const KvVec3& c, double radius, KvVec3 n, int count, double noise) {
    // A fixed seed gives the same points on each run. With noise 0 the random numbers have no
    // effect.
    KvRandom rng(17);
    n.Normalize();
    KvVec3 u = n.GetArbitraryPerpendicularVector();
    u.Normalize();
    // The normal and u are perpendicular unit vectors, so w has unit length without being
    // normalised.
    KvVec3 w = n.Cross(u);
    std::vector<KvVec3> pts;
    for (int i = 0; i < count; ++i) {
        double t = 0.3 + 1.7 * i;  // spread round the circle, not evenly
        double rr = radius * (1 + noise * (rng.NextUnit() - 0.5));
        pts.push_back(c + u * (rr * std::cos(t)) + w * (rr * std::sin(t)));
    }
    return pts;
}

TEST(FitCircle, CircleInATiltedPlaneAndItsScaledCopy) {
    const KvVec3 centre(1, 2, 3);
    const KvVec3 axis(1, 1, 1);
    std::vector<KvVec3> pts = CirclePoints(centre, 5, axis, 12, 0);
    KvVec3 c, n;
    double r = 0;
    ASSERT_EQ(KvFitCircleToPoints(c, n, r, 12, pts.data(), 0), 1);
    EXPECT_TRUE(Near(c, centre, 1e-9));
    EXPECT_NEAR(r, 5.0, 1e-9);
    // The fit may return either of the two opposite normals, so the sign is ignored.
    EXPECT_NEAR(std::fabs(n.Dot(axis / axis.Length())), 1.0, 1e-12);

    std::vector<KvVec3> big;
    for (const KvVec3& p : pts) big.push_back(p * 1000.0);
    KvVec3 cb, nb;
    double rb = 0;
    ASSERT_EQ(KvFitCircleToPoints(cb, nb, rb, 12, big.data(), 0), 1);
    // The tolerance grows with the points, which asks for the same relative accuracy at both
    // scales.
    EXPECT_TRUE(Near(cb, c * 1000.0, 1e-9 * 1000));
    EXPECT_NEAR(rb / r, 1000.0, 1e-9);
    EXPECT_NEAR(std::fabs(nb.Dot(n)), 1.0, 1e-12);

    // Three points only, and noisy points: still the circle, roughly.
    ASSERT_EQ(KvFitCircleToPoints(c, n, r, 3, pts.data(), 0), 1);
    EXPECT_TRUE(Near(c, centre, 1e-9));
    std::vector<KvVec3> noisy = CirclePoints(centre, 5, axis, 40, 0.01);
    ASSERT_EQ(KvFitCircleToPoints(c, n, r, 40, noisy.data(), 0), 1);
    EXPECT_TRUE(Near(c, centre, 0.05));
    EXPECT_NEAR(r, 5.0, 0.05);
}

TEST(FitCircle, DegenerateSetsAndVerboseScale) {
    std::vector<KvVec3> same(5, KvVec3(2, 2, 2));
    KvVec3 c(7, 7, 7), n;
    double r = 7;
    EXPECT_EQ(KvFitCircleToPoints(c, n, r, 5, same.data(), 0), 0);
    // Unlike the planar fit on a line, the fit in space leaves the centre alone when all points
    // coincide.
    EXPECT_EQ(c, KvVec3(7, 7, 7));
    std::vector<KvVec3> line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    EXPECT_EQ(KvFitCircleToPoints(c, n, r, 4, line.data(), 0), 0);
    EXPECT_EQ(KvFitCircleToPoints(c, n, r, 0, line.data(), 0), 0);

    // The box of these points has a diagonal of 100·√2.
    std::vector<KvVec3> square = {{50, 0, 0}, {0, 50, 0}, {-50, 0, 0}, {0, -50, 0}};
    testing::internal::CaptureStdout();
    ASSERT_EQ(KvFitCircleToPoints(c, n, r, 4, square.data(), 1), 1);
    std::string text = testing::internal::GetCapturedStdout();
    // The printed factor equals 100 / (100·√2) = 0.707107. The text holds nothing else, so the
    // matrix of the planar fit is not printed here.
    EXPECT_EQ(text, "Scale 0.707107\n");
    // The radius comes back in the units of the input, so the scaling has been undone.
    EXPECT_NEAR(r, 50.0, 1e-9);
}

}  // namespace

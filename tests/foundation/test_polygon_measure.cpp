/*
 * Checks normals, fitted planes, projections, circles, spheres and areas against values worked out
 * by hand for simple shapes. The functions under test mostly return 1 and write through reference
 * arguments, or return 0 for input that has no answer, such as points on one line. The tests share
 * no state beyond the Square helper, and random points come from fixed seeds, so a run can be
 * repeated. Tilted shapes are built from a unit normal n and two perpendicular directions u and w,
 * so that the right answer is known before the call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/polygon_measure.h"
#include "foundation/random.h"
#include "geometry_support.h"

namespace {

using kvtest::Near;

TEST(TriangleNormal, TriesCornersAndKeepsOrientation) {
    struct Case {
        KvVec3 p0, p1, p2;
        // Where ok is 0 the normal is not compared, and the empty value beside it is only a
        // filler.
        KVRESULT ok;
        KvVec3 normal;
    } cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, {0, 0, 1}},
        {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, 1, {0, 0, -1}},
        {{0, 0, 0}, {1, 1, 1}, {3, 3, 3}, 0, {}},
        {{0, 0, 0}, {0, 0, 0}, {0, 1, 0}, 0, {}},  // p0 = p1
        // An angle of 1e-6 at p1: decided at p2, same orientation.
        {{0, 0, 0}, {1e6, 0.5, 0}, {0, 1, 0}, 1, {0, 0, 1}},
        {{0, 0, 0}, {1e6, 0.5, 0}, {0, -1, 0}, 1, {0, 0, -1}},
    };
    for (const auto& c : cases) {
        KvVec3 n;
        EXPECT_EQ(KvGetTriangleNormal(n, c.p0, c.p1, c.p2), c.ok);
        if (c.ok) {
            EXPECT_TRUE(Near(n, c.normal, 1e-12));
        }
    }
}

// The corners run from u toward v, so the square is counterclockwise around u x v. Callers choose
// the two vectors to set the orientation.
std::vector<KvVec3> Square(const KvVec3& origin, const KvVec3& u, const KvVec3& v) {
    return {origin, origin + u, origin + u + v, origin + v};
}

TEST(LeastSquarePlane, AxisPlanesAreFittedExactly) {
    struct Case {
        std::vector<KvVec3> pts;
        // The plane is a*x + b*y + c*z + d = 0, so d is minus the offset along the normal: the
        // square at z = 2 has d = -2 and the one at y = -3 has d = 3.
        double a, b, c, d;
    } cases[] = {
        {Square({0, 0, 2}, {1, 0, 0}, {0, 1, 0}), 0, 0, 1, -2},
        {Square({1, 0, 0}, {0, 1, 0}, {0, 0, 1}), 1, 0, 0, -1},
        {Square({0, -3, 0}, {1, 0, 0}, {0, 0, 1}), 0, 1, 0, 3},
    };
    for (const auto& c : cases) {
        double a, b, cc, d;
        ASSERT_EQ(KvGetLeastSquarePlaneCoefficients(a, b, cc, d, 4, c.pts.data()), 1);
        // The plane is unique only up to sign; the fits pick the positive axis.
        EXPECT_NEAR(a, c.a, 1e-12);
        EXPECT_NEAR(b, c.b, 1e-12);
        EXPECT_NEAR(cc, c.c, 1e-12);
        EXPECT_NEAR(d, c.d, 1e-12);
    }
}

TEST(LeastSquarePlane, NoisyTiltedPointsAndDegenerateSets) {
    KvRandom rng(4);
    KvVec3 n(1, -2, 2);
    n.Normalize();
    KvVec3 u = n.GetArbitraryPerpendicularVector();
    u.Normalize();
    KvVec3 w = n.Cross(u);
    KvVec3 centre(10, 20, -5);
    std::vector<KvVec3> pts;
    KvVec3 mean;
    for (int i = 0; i < 200; ++i) {
        // For draws from 0 to 1 the points spread up to 4 either way along u and w but only 0.0005
        // along n, which leaves the fit one clearly thinnest direction.
        KvVec3 p = centre + u * (rng.NextUnit() * 8 - 4) + w * (rng.NextUnit() * 8 - 4) +
                   n * ((rng.NextUnit() - 0.5) * 1e-3);
        pts.push_back(p);
        mean += p;
    }
    mean /= 200.0;
    KvVec3 point, normal;
    ASSERT_EQ(KvGetLeastSquarePlane(point, normal, 200, pts.data()), 1);
    // The fitted normal may point to either side, so only the size of the cosine is checked.
    EXPECT_NEAR(std::fabs(normal.Dot(n)), 1.0, 1e-6);
    EXPECT_NEAR(normal.Length(), 1.0, 1e-12);
    // The two products add up to (point - centre).Dot(normal), the distance from the true plane's
    // centre measured along the fitted normal. The tolerance of 1e-3 is twice the largest noise
    // offset.
    EXPECT_NEAR((point - mean).Dot(normal) + (mean - centre).Dot(normal), 0.0, 1e-3);  // on the plane
    // A zero cross product means that point - mean is parallel to the normal, or zero.
    EXPECT_TRUE(Near((point - mean).Cross(normal), KvVec3(), 1e-9));                   // above the centroid

    std::vector<KvVec3> same(5, KvVec3(1, 2, 3));
    // Starts from a value that cannot be the answer, so the check below shows that a failed call
    // clears the vector instead of leaving it alone.
    KvVec3 got(7, 7, 7);
    EXPECT_EQ(KvGetLeastSquareNormal(got, 5, same.data()), 0);
    EXPECT_EQ(got, KvVec3());
    // Countless planes pass through one line, so there is no single best fit to return.
    std::vector<KvVec3> line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {5, 0, 0}};
    EXPECT_EQ(KvGetLeastSquarePlane(point, normal, 4, line.data()), 0);
}

TEST(LargestTriangle, FirstLargestTripleWinsAndNormalFollowsItsOrientation) {
    std::vector<KvVec3> square = Square({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    // The results are pointers into the caller's array, not copies. They are compared by address,
    // and the vector must outlive them.
    const KvVec3 *a, *b, *c;
    ASSERT_EQ(KvGetLargestTriangle(a, b, c, 4, square.data()), 1);
    EXPECT_EQ(a, &square[0]);  // later triples are equal, not larger
    EXPECT_EQ(b, &square[1]);
    EXPECT_EQ(c, &square[2]);

    // A pentagon with a tiny notch corner: the notch is never part of the best.
    std::vector<KvVec3> pent = {{0, 0, 0}, {0.01, 0.001, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0}};
    ASSERT_EQ(KvGetLargestTriangle(a, b, c, 5, pent.data()), 1);
    // Corners 0, 2, 3 are (0, 0), (4, 0), (4, 3) with area 6. The best triple with the notch is 1,
    // 3, 4, base 4 and height 2.999, which gives 5.998.
    EXPECT_EQ(a, &pent[0]);
    EXPECT_EQ(b, &pent[2]);
    EXPECT_EQ(c, &pent[3]);
    KvVec3 normal;
    ASSERT_EQ(KvGetLargestTriangleNormal(normal, 5, pent.data()), 1);
    EXPECT_TRUE(Near(normal, KvVec3(0, 0, 1), 1e-12));
    // Walking the same corners backwards must flip the normal.
    std::vector<KvVec3> reversed(pent.rbegin(), pent.rend());
    EXPECT_TRUE(Near(KvGetLargestTriangleNormal(5, reversed.data()), KvVec3(0, 0, -1), 1e-12));
    KvVec3 centre;
    ASSERT_EQ(KvGetLargestTriangleCenter(centre, 5, pent.data()), 1);
    // The centre is the mean of the three chosen corners, not of the whole pentagon: (0 + 4 + 4) /
    // 3 = 8/3 and (0 + 0 + 3) / 3 = 1.
    EXPECT_TRUE(Near(centre, KvVec3(8.0 / 3, 1, 0), 1e-12));

    EXPECT_EQ(KvGetLargestTriangle(a, b, c, 2, pent.data()), 0);
    std::vector<KvVec3> line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    // Three corners are the triangle, in their order, with area or without.
    for (const std::vector<KvVec3>* tri : {&line, &pent}) {
        // The count is 3 for both lists, so only the first three corners of pent are seen, the
        // notch among them.
        ASSERT_EQ(KvGetLargestTriangle(a, b, c, 3, tri->data()), 1);
        EXPECT_EQ(a, &(*tri)[0]);
        EXPECT_EQ(b, &(*tri)[1]);
        EXPECT_EQ(c, &(*tri)[2]);
    }
    // Picking a triangle succeeds on these three points, but it has no area and so no normal. A
    // caller must not take success of the first for success of the second.
    EXPECT_EQ(KvGetLargestTriangleNormal(normal, 3, line.data()), 0);
    // The overload that returns the vector has no result code; a zero vector is its sign of
    // failure.
    EXPECT_EQ(KvGetLargestTriangleNormal(3, line.data()), KvVec3());
}

TEST(BestFitPlane, NineCornersUseTheLargestTriangleAndTenTheLeastSquares) {
    KvRandom rng(8);
    std::vector<KvVec3> pts;
    for (int i = 0; i < 10; ++i) {
        double t = 2 * M_PI * i / 10;
        // A flat ring would give both methods the same normal. The height noise pulls them apart,
        // so that the test can tell which one was used.
        pts.push_back(KvVec3(std::cos(t), std::sin(t), (rng.NextUnit() - 0.5) * 0.3));
    }
    for (int n : {9, 10}) {
        KvVec3 lt, ls;
        ASSERT_EQ(KvGetLargestTriangleNormal(lt, n, pts.data()), 1);
        ASSERT_EQ(KvGetLeastSquareNormal(ls, n, pts.data()), 1);
        // Guards the test itself: with equal normals the check on plane.normal would pass
        // whichever method was chosen.
        ASSERT_GT((lt - ls).Length(), 1e-3);
        KvPlane plane;
        ASSERT_EQ(plane.MakeBestFitPlane(n, pts.data()), 1);
        // The plane passes through the first corner, not through the centroid, even when the
        // normal comes from least squares.
        EXPECT_EQ(plane.origin, pts[0]);
        // Compared exactly, because the plane should take over the chosen method's normal without
        // further rounding. The switch lies between 9 and 10 corners.
        EXPECT_EQ(plane.normal, n < 10 ? lt : ls);
    }

    // A known starting plane, so that the last check can show that failed fits leave the origin as
    // it was.
    KvPlane plane(KvVec3(1, 1, 1), KvVec3(0, 1, 0));
    testing::internal::CaptureStdout();
    EXPECT_EQ(plane.MakeBestFitPlane(2, pts.data()), 0);
    std::vector<KvVec3> line;
    // Twelve points are enough to reach the least squares branch, which then fails because they
    // lie on one line.
    for (int i = 0; i < 12; ++i) line.push_back(KvVec3(i, 2 * i, 0));
    EXPECT_EQ(plane.MakeBestFitPlane(12, line.data()), 0);
    std::string text = testing::internal::GetCapturedStdout();
    // The capture spans both failed calls, yet the least square message appears just once.
    EXPECT_EQ(text, "KvPlane::MakeBestFitPlane\nDetected Bad Polygon (least square)\n");
    EXPECT_EQ(plane.origin, KvVec3(1, 1, 1));
}

TEST(PolygonProjection, LaysThePolygonIntoXyWithNormalTowardMinusZ) {
    std::vector<KvVec3> ccw = Square({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    KvMatrix4x4 m;
    ASSERT_EQ(KvGetPolygonProjectionMatrix(m, 4, ccw.data()), 1);
    std::vector<KvVec3> flat(4);
    for (int i = 0; i < 4; ++i) {
        // The last argument 1 treats the vector as a point, so the matrix's translation applies;
        // the 0 used further down treats it as a direction.
        m.MulAffine(flat[i], ccw[i], 1);
        EXPECT_NEAR(flat[i].z, 0.0, 1e-12);
    }
    // Seen from +z the image runs clockwise.
    double area2 = 0;
    // This is twice the signed area. The unit square would give +2 counterclockwise, so -2 says
    // both that the size is kept and that the order is reversed.
    for (int i = 0; i < 4; ++i) area2 += flat[i].x * flat[(i + 1) % 4].y - flat[(i + 1) % 4].x * flat[i].y;
    EXPECT_NEAR(area2, -2.0, 1e-12);
    EXPECT_EQ((flat[0] - flat[2]).Length(), (ccw[0] - ccw[2]).Length());

    // A tilted hexagon: every corner lands in z = 0, distances kept, normal to −z.
    KvVec3 n(2, 1, -1);
    n.Normalize();
    KvVec3 u = n.GetArbitraryPerpendicularVector();
    u.Normalize();
    // As u x w equals n, the hexagon built below runs counterclockwise around n, and n is the
    // normal that must map to minus z.
    KvVec3 w = n.Cross(u);
    std::vector<KvVec3> hex;
    for (int i = 0; i < 6; ++i) {
        double t = M_PI * i / 3;
        hex.push_back(KvVec3(5, -2, 7) + u * (3 * std::cos(t)) + w * (3 * std::sin(t)));
    }
    ASSERT_EQ(KvGetPolygonProjectionMatrix(m, 6, hex.data()), 1);
    KvVec3 image;
    for (const KvVec3& p : hex) {
        m.MulAffine(image, p, 1);
        EXPECT_NEAR(image.z, 0.0, 1e-9);
    }
    KvVec3 dir;
    m.MulAffine(dir, n, 0);
    EXPECT_TRUE(Near(dir, KvVec3(0, 0, -1), 1e-12));

    std::vector<KvVec3> line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    // Points on one line give no normal to turn toward minus z, and two corners are too few for a
    // polygon.
    EXPECT_EQ(KvGetPolygonProjectionMatrix(m, 4, line.data()), 0);
    EXPECT_EQ(KvGetPolygonProjectionMatrix(m, 2, line.data()), 0);
}

TEST(Circles, CircumAndInscribedCirclesInThePlane) {
    KvVec2 c;
    double r = 0;
    ASSERT_EQ(KvGetCircumCircle2(c, r, KvVec2(0, 0), KvVec2(2, 0), KvVec2(0, 2)), 1);
    // In a right triangle the circumcentre is the midpoint of the longest side, here from (2, 0)
    // to (0, 2), so (1, 1) at distance sqrt(2).
    EXPECT_TRUE(Near(c, KvVec2(1, 1), 1e-12));
    EXPECT_NEAR(r, std::sqrt(2.0), 1e-12);
    EXPECT_EQ(KvGetCircumCircle2(c, r, KvVec2(0, 0), KvVec2(1, 1), KvVec2(2, 2)), 0);

    // In a right triangle the inscribed radius is (leg + leg - hypotenuse) / 2, here (2 - sqrt(2))
    // / 2. The circle touches both axes, so its centre is (r, r).
    const double want = 1 - std::sqrt(2.0) / 2;
    ASSERT_EQ(KvGetInscribedCircle2(c, r, KvVec2(0, 0), KvVec2(1, 0), KvVec2(0, 1)), 1);
    EXPECT_NEAR(r, want, 1e-12);
    EXPECT_TRUE(Near(c, KvVec2(want, want), 1e-12));
    // The same triangle listed clockwise: a signed area used without care would turn the radius
    // negative.
    ASSERT_EQ(KvGetInscribedCircle2(c, r, KvVec2(0, 0), KvVec2(0, 1), KvVec2(1, 0)), 1);
    EXPECT_NEAR(r, want, 1e-12);
    EXPECT_TRUE(Near(c, KvVec2(want, want), 1e-12));
    EXPECT_EQ(KvGetInscribedCircle2(c, r, KvVec2(0, 0), KvVec2(1, 0), KvVec2(2, 0)), 0);
}

TEST(Circles, CircumCircleInSpace) {
    KvVec3 n(1, 1, 1);
    n.Normalize();
    KvVec3 u = n.GetArbitraryPerpendicularVector();
    u.Normalize();
    KvVec3 w = n.Cross(u);
    KvVec3 centre(1, 2, 3);
    // Gives the point at angle t on a circle of radius 5 in the tilted plane, so the centre and
    // radius to be found are known in advance.
    auto on = [&](double t) { return centre + u * (5 * std::cos(t)) + w * (5 * std::sin(t)); };
    KvVec3 c;
    double r = 0;
    ASSERT_EQ(KvGetCircumCircle3(c, r, on(0.1), on(2.0), on(4.0)), 1);
    EXPECT_TRUE(Near(c, centre, 1e-9));
    EXPECT_NEAR(r, 5.0, 1e-9);
    EXPECT_EQ(KvGetCircumCircle3(c, r, KvVec3(0, 0, 0), KvVec3(1, 1, 1), KvVec3(2, 2, 2)), 0);
}

TEST(Spheres, CircumAndInscribedSpheresOfTetrahedra) {
    KvVec3 tet[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    KvVec3 c;
    double r = 0;
    ASSERT_EQ(KvGetCircumSphere(c, r, tet), 1);
    // The point (0.5, 0.5, 0.5) is equally far from all four corners, at sqrt(3 * 0.25) = sqrt(3)
    // / 2.
    EXPECT_TRUE(Near(c, KvVec3(0.5, 0.5, 0.5), 1e-12));
    EXPECT_NEAR(r, std::sqrt(3.0) / 2, 1e-12);
    // The overload with separate corners, given in another order, must find the same sphere.
    ASSERT_EQ(KvGetCircumSphere(c, r, tet[3], tet[1], tet[2], tet[0]), 1);
    EXPECT_TRUE(Near(c, KvVec3(0.5, 0.5, 0.5), 1e-12));
    KvVec3 face[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // Four corners in one plane do not fix a sphere, even though these lie on a common circle.
    EXPECT_EQ(KvGetCircumSphere(c, r, face), 0);

    // The radius is 3 * volume / surface. The volume is 1/6 and the surface 3 * 1/2 + sqrt(3) / 2,
    // which gives 1 / (3 + sqrt(3)). The sphere touches the three coordinate planes, so its centre
    // is (r, r, r).
    const double want = 1 / (3 + std::sqrt(3.0));
    ASSERT_EQ(KvGetInscribedSphere(c, r, tet), 1);
    EXPECT_NEAR(r, want, 1e-12);
    EXPECT_TRUE(Near(c, KvVec3(want, want, want), 1e-12));
    // Orientation does not matter.
    ASSERT_EQ(KvGetInscribedSphere(c, r, tet[1], tet[0], tet[2], tet[3]), 1);
    EXPECT_TRUE(Near(c, KvVec3(want, want, want), 1e-12));
    double r2 = 0;
    ASSERT_EQ(KvGetInscribedSphereRadius(r2, tet), 1);
    EXPECT_NEAR(r2, want, 1e-12);
    // With all corners in one point the surface is 0 and the quotient has no value. The flat face
    // below differs: its volume is 0 but its surface is not, so 0 is a proper answer.
    KvVec3 point[4] = {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}};
    EXPECT_EQ(KvGetInscribedSphere(c, r, point), 0);
    EXPECT_EQ(KvGetInscribedSphereRadius(r2, point[0], point[1], point[2], point[3]), 0);
    ASSERT_EQ(KvGetInscribedSphereRadius(r2, face), 1);  // flat but with area: radius 0
    EXPECT_EQ(r2, 0.0);
}

TEST(Measures, TriangleAreaAndQuadrilateralFlatness) {
    EXPECT_DOUBLE_EQ(KvGetTriangleArea3(KvVec3(0, 0, 0), KvVec3(4, 0, 0), KvVec3(1, 3, 0)), 6.0);
    EXPECT_DOUBLE_EQ(KvGetQuadMinimumNormalCosine(KvVec3(0, 0, 0), KvVec3(1, 0, 0), KvVec3(1, 1, 0),
                                                  KvVec3(0, 1, 0)),
                     1.0);
    double lifted =
        KvGetQuadMinimumNormalCosine(KvVec3(0, 0, 0), KvVec3(1, 0, 0), KvVec3(1, 1, 1), KvVec3(0, 1, 0));
    // Cut along 0-2, the triangles have normals (0, -1, 1) and (-1, 0, 1), cosine 0.5; cut along
    // 1-3 the cosine is about 0.577. The smaller one counts, and both are below 0.6.
    EXPECT_LT(lifted, 0.6);
    // A concave (dart) quadrilateral in the plane folds over one diagonal.
    double dart = KvGetQuadMinimumNormalCosine(KvVec3(0, 0, 0), KvVec3(2, 1, 0), KvVec3(0, 2, 0),
                                               KvVec3(0.5, 1, 0));
    // Corner 3 lies inside the triangle of the other three. Cut along 0-2, the triangles turn
    // opposite ways, so their normals are opposed and the cosine is -1.
    EXPECT_NEAR(dart, -1.0, 1e-12);
}

}  // namespace

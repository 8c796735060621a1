/*
 * Checks vectors, planes, rotations and attitude angles, mainly at the edges of KvTolerance.
 * Inputs are placed at half, one or two times the tolerance to pin down which side of each limit
 * is accepted, and failing calls are checked for leaving their output untouched. Further tests
 * cover the shared storage behind the formatted Txt strings, and compare the attitude code with a
 * separately written rotation under both forward-axis conventions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <latch>
#include <string>
#include <thread>

#include "foundation/plane.h"
#include "foundation/random.h"
#include "foundation/rotation.h"
#include "foundation/vector.h"
#include "geometry_support.h"

namespace {

using kvtest::Near;

// At a length of exactly the tolerance Normalize refuses and leaves the vector alone, while
// KvUnitVector still scales it. Below the tolerance KvUnitVector returns its input unchanged.
TEST(KvVec3, NormalizeIsStrictButUnitVectorIsNot) {
    const double tol = KvTolerance;
    KvVec3 exact(tol, 0, 0);
    KvVec3 v = exact;
    EXPECT_EQ(v.Normalize(), 0);
    EXPECT_EQ(v, exact);
    EXPECT_TRUE(Near(KvUnitVector(exact), KvVec3(1, 0, 0), 1e-12));

    KvVec3 w(0, 2 * tol, 0);
    EXPECT_EQ(w.Normalize(), 1);
    EXPECT_TRUE(Near(w, KvVec3(0, 1, 0), 1e-12));
    EXPECT_EQ(KvUnitVector(KvVec3(0, 0.5 * tol, 0)), KvVec3(0, 0.5 * tol, 0));

    KvVec2 u(3, 4);
    EXPECT_EQ(u.Normalize(), 1);
    EXPECT_TRUE(Near(u, KvVec2(0.6, 0.8), 1e-12));
    KvVec2 tiny(0.5 * tol, 0);
    EXPECT_EQ(tiny.Normalize(), 0);
    EXPECT_EQ(tiny, KvVec2(0.5 * tol, 0));
}

// When |y| < |x| the result is (-z, 0, x), otherwise (0, -z, y). For (3, 1, 2) that is (-2, 0, 3),
// with a dot product of -6 + 6 = 0; the result is not scaled to unit length.
TEST(KvVec3, ArbitraryPerpendicularIsPerpendicular) {
    struct Case {
        KvVec3 v, expect;
    } cases[] = {
        {{3, 1, 2}, {-2, 0, 3}},   // |y| < |x|
        {{1, 3, 2}, {0, -2, 3}},   // otherwise
        {{1, 1, 5}, {0, -5, 1}},   // tie goes to the second form
        {{0, 0, 0}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        KvVec3 p = c.v.GetArbitraryPerpendicularVector();
        EXPECT_EQ(p, c.expect);
        EXPECT_EQ(p.Dot(c.v), 0.0);
    }
}

// The two ends give a sphere of radius 1 around the origin, so the first two points lie just
// inside and just outside the tolerance.
TEST(KvVec3, InsideSphereOfDiameterAllowsTheTolerance) {
    KvVec3 a(-1, 0, 0), b(1, 0, 0);
    const double tol = KvTolerance;
    EXPECT_EQ(KvVec3(0, 1 + 0.5 * tol, 0).CheckInsideSphereOfDiameter(a, b), 1);
    EXPECT_EQ(KvVec3(0, 1 + 2 * tol, 0).CheckInsideSphereOfDiameter(a, b), 0);
    EXPECT_EQ(KvVec3(0.3, 0.3, 0.3).CheckInsideSphereOfDiameter(a, b), 1);
}

TEST(KvVec3, TextConstructorReadsNumbersAndTreatsJunkAsZero) {
    KvVec3 v("1.5", "abc", "-2e3");
    EXPECT_EQ(v, KvVec3(1.5, 0, -2000));
    KvAttitude3 a("0.25", "", "3");
    EXPECT_EQ(a.heading, 0.25);
    EXPECT_EQ(a.pitch, 0.0);
    EXPECT_EQ(a.bank, 3.0);
}

TEST(KvVec3Txt, FormatsAndRotatesThroughTheBuffer) {
    KvVec3 v(1, 2, 3);
    const char* first = v.Txt("%4.1lf %4.1lf %4.1lf");
    // The first pointer must stay valid after this call, since successive texts go to different
    // places in the buffer.
    const char* second = KvVec2(7, 8).Txt("%.0lf/%.0lf");
    EXPECT_STREQ(first, " 1.0  2.0  3.0");
    EXPECT_STREQ(second, "7/8");

    // About 4096 characters later the ring starts over at its beginning.
    const char* again = nullptr;
    // Each text has 3 * 10 + 2 = 32 characters, so 400 calls go well past 4096. An address at or
    // before the first one shows that the ring has started over.
    for (int i = 0; i < 400; ++i) {
        again = v.Txt("%10.6lf %10.6lf %10.6lf");
        if (again <= first) break;
    }
    ASSERT_NE(again, nullptr);
    EXPECT_LE(again, first);
    EXPECT_STREQ(again, "  1.000000   2.000000   3.000000");
}

TEST(KvVec3Txt, TextOf1023CharactersPrintsAnd1024Overflows) {
    KvVec3 v(1, 2, 3);
    // Three numbers of width w plus two separators.
    std::string fmt1023 = "%339.0lf %339.0lf %343.0lf";
    // 339 + 339 + 344 + 2 separators = 1024 characters, one more than the longest text that fits.
    // The caller then gets a message in place of the numbers.
    std::string fmt1024 = "%339.0lf %339.0lf %344.0lf";
    const char* ok = v.Txt(fmt1023.c_str());
    EXPECT_EQ(std::strlen(ok), 1023u);
    EXPECT_STREQ(v.Txt(fmt1024.c_str()), "Cannot print KvVec3.  Buffer Overflow.\n");
    EXPECT_STREQ(KvVec2(1, 2).Txt("%1100.0lf %lf"), "Cannot print KvVec2.  Buffer Overflow.\n");
}

TEST(KvVec3Txt, OtherThreadsDoNotOverwriteThisThreadsTexts) {
    // The latches fix the order: the worker formats its text, this thread floods its own buffer
    // many times over, and only then does the worker look at its text again.
    std::latch printed(1), flooded(1);
    std::string seen;
    std::thread worker([&] {
        const char* mine = KvVec3(4, 5, 6).Txt("%.0lf %.0lf %.0lf");
        printed.count_down();
        flooded.wait();
        // Copied while the worker is still running, so the check does not depend on its buffer
        // outliving the thread.
        seen = mine;
    });
    printed.wait();
    for (int i = 0; i < 2000; ++i) KvVec3(9, 9, 9).Txt("%10.6lf %10.6lf %10.6lf");
    flooded.count_down();
    worker.join();
    EXPECT_EQ(seen, "4 5 6");
}

// The point is judged by the cosine between the normal and its direction from the origin of the
// plane. A point closer to that origin than the tolerance counts as on the plane, even straight
// above it.
TEST(KvPlane, SideIsJudgedByAngle) {
    const double tol = KvTolerance;
    KvPlane plane(KvVec3(0, 0, 0), KvVec3(0, 0, 1));
    struct Case {
        KvVec3 p;
        int side;
    } cases[] = {
        {{0, 0, 0}, 0},
        {{0, 0, 2 * tol}, 1},
        {{0, 0, -2 * tol}, -1},
        {{0, 0, 0.5 * tol}, 0},
        {{1e6, 0, 1}, 0},  // one unit above, but at a cosine of 1e-6
        {{1, 0, 1}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(plane.GetSideOfPlane(c.p), c.side) << c.p.x << " " << c.p.z;
}

TEST(KvPlane, SetNormalisesOnlyNormalsOffUnitLength) {
    KvPlane p(KvVec3(1, 2, 3), KvVec3(0, 0, 5));
    EXPECT_EQ(p.normal, KvVec3(0, 0, 1));
    // A length within the tolerance of 1 is accepted as it is, so the normal must come back bit
    // for bit, not rescaled.
    KvVec3 almost(0, 0, 1 + 0.5 * KvTolerance);
    p.Set(KvVec3(), almost);
    EXPECT_EQ(p.normal, almost);
    p.Set(KvVec3(), KvVec3(0, 0, 0));
    EXPECT_EQ(p.normal, KvVec3(0, 0, 0));
}

TEST(KvPlane, ProjectionsNeedAUnitNormal) {
    KvPlane plane(KvVec3(0, 0, 1), KvVec3(0, 0, 1));
    KvVec3 out;
    ASSERT_EQ(plane.GetNearestPoint(out, KvVec3(3, 4, 7)), 1);
    EXPECT_EQ(out, KvVec3(3, 4, 1));
    ASSERT_EQ(plane.GetNearestPointHighPrecision(out, KvVec3(1e7, -3e7, 2e6)), 1);
    EXPECT_NEAR(out.z, 1.0, 1e-9);
    EXPECT_EQ(plane.CheckOnPlane(KvVec3(5, 5, 1 + 0.5 * KvTolerance)), 1);
    EXPECT_EQ(plane.CheckOnPlane(KvVec3(5, 5, 1 + 2 * KvTolerance)), 0);

    // A plane without a normal must report failure, print its message and leave the output alone.
    // Standard output is captured so that the exact wording can be compared.
    KvPlane unset;
    KvVec3 keep(9, 9, 9);
    testing::internal::CaptureStdout();
    EXPECT_EQ(unset.GetNearestPoint(keep, KvVec3(1, 1, 1)), 0);
    EXPECT_EQ(unset.GetNearestPointHighPrecision(keep, KvVec3(1, 1, 1)), 0);
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text,
              "KvPlane::GetNearestPoint()\n  Normal is not set (or zero vector is given)!\n"
              "KvPlane::GetNearestPointHighPrecision()\n  Normal is not set (or zero vector is given)!\n");
    EXPECT_EQ(keep, KvVec3(9, 9, 9));
}

TEST(KvPlane, LineCrossings) {
    const double tol = KvTolerance;
    KvPlane plane(KvVec3(0, 0, 0), KvVec3(0, 0, 1));
    KvVec3 out;
    // The plain crossing tests the unnormalised direction against tol.
    EXPECT_EQ(plane.GetIntersection(out, KvVec3(1, 2, 3), KvVec3(0, 0, 0.5 * tol)), 0);
    ASSERT_EQ(plane.GetIntersection(out, KvVec3(1, 2, 3), KvVec3(0, 0, 1)), 1);
    EXPECT_EQ(out, KvVec3(1, 2, 0));

    EXPECT_EQ(plane.GetIntersectionHighPrecision(out, KvVec3(1, 2, 3), KvVec3(1, 1, 0)), 0);
    EXPECT_EQ(plane.GetIntersectionHighPrecision(out, KvVec3(1, 2, 3), KvVec3(0, 0, 0.5 * tol)), 0);
    ASSERT_EQ(plane.GetIntersectionHighPrecision(out, KvVec3(1, 2, 3), KvVec3(0, 0, 2 * tol)), 1);
    EXPECT_TRUE(Near(out, KvVec3(1, 2, 0), 1e-12));
    // Five steps of (1, 0, -1) bring the height from 5 to 0 and x to 5.
    ASSERT_EQ(plane.GetIntersectionHighPrecision(out, KvVec3(0, 0, 5), KvVec3(1, 0, -1)), 1);
    EXPECT_TRUE(Near(out, KvVec3(5, 0, 0), 1e-9));
}

// The ends must lie on opposite sides. From height -1 to 1 the crossing is the midpoint, (2, 1,
// 0); an end on the plane does not count.
TEST(KvPlane, PenetrationOnlyStrictlyBetweenTheEnds) {
    KvPlane plane(KvVec3(0, 0, 0), KvVec3(0, 0, 1));
    KvVec3 out(7, 7, 7);
    ASSERT_EQ(plane.GetPenetration(out, KvVec3(1, 1, -1), KvVec3(3, 1, 1)), 1);
    EXPECT_TRUE(Near(out, KvVec3(2, 1, 0), 1e-12));
    out = KvVec3(7, 7, 7);
    EXPECT_EQ(plane.GetPenetration(out, KvVec3(1, 1, 0), KvVec3(1, 1, 1)), 0);  // end on the plane
    EXPECT_EQ(plane.GetPenetration(out, KvVec3(1, 1, 1), KvVec3(1, 1, 2)), 0);  // same side
    EXPECT_EQ(out, KvVec3(7, 7, 7));
}

// The order of the corners sets the sign of the normal, and this must hold when the angle at p1 is
// too small to use. In the slivers the corner at p2 is a right angle and gives a reliable
// direction.
TEST(KvPlane, PlaneFromTriangleKeepsOrientationOfSlivers) {
    struct Case {
        KvVec3 p1, p2, p3;
        KVRESULT ok;
        KvVec3 normal;
    } cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, {0, 0, 1}},
        {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, 1, {0, 0, -1}},
        // Angle 1e-6 at p1: decided at p2, same orientation.
        {{0, 0, 0}, {1e6, 0, 0}, {1e6, 1, 0}, 1, {0, 0, 1}},
        {{0, 0, 0}, {1e6, 0, 0}, {1e6, -1, 0}, 1, {0, 0, -1}},
        // p1 = p2: decided at p3.
        {{0, 0, 0}, {0, 0, 0}, {0, 1, 0}, 0, {}},
        {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, 0, {}},
    };
    for (const auto& c : cases) {
        KvPlane plane;
        EXPECT_EQ(plane.MakePlaneFromTriangle(c.p1, c.p2, c.p3), c.ok);
        // The origin is set to p1 even when no normal can be found.
        EXPECT_EQ(plane.origin, c.p1);
        if (c.ok) {
            EXPECT_TRUE(Near(plane.normal, c.normal, 1e-12));
        }
    }
}

TEST(KvRotation, TurnsRightHandedAndKeepsTheAxisPart) {
    // The axis has length 2 and must be scaled. A quarter turn about z takes x to y, while the
    // part along the axis, 5, stays.
    KvRotation r(KvVec3(0, 0, 2), M_PI / 2);
    EXPECT_EQ(r.axis, KvVec3(0, 0, 1));
    KvVec3 v(1, 0, 5), out;
    r.Rotate(out, v);
    EXPECT_TRUE(Near(out, KvVec3(0, 1, 5), 1e-12));
    r.RotateNegative(out, v);
    EXPECT_TRUE(Near(out, KvVec3(0, -1, 5), 1e-12));
    // Input and output are the same vector, so no component may be overwritten while it is still
    // needed.
    r.Rotate(v, v);  // in place
    EXPECT_TRUE(Near(v, KvVec3(0, 1, 5), 1e-12));
}

// R = Ry(−h) · Rx(−p) · Rz(b) applied to v, written out independently.
KvVec3 ApplyAttitude(const KvAttitude3& a, const KvVec3& v) {
    double cb = std::cos(a.bank), sb = std::sin(a.bank);
    // The rightmost factor acts first: bank, then pitch, then heading. The intermediate vectors
    // are named after the axis of the turn that produced them.
    KvVec3 z(cb * v.x - sb * v.y, sb * v.x + cb * v.y, v.z);
    double cp = std::cos(-a.pitch), sp = std::sin(-a.pitch);
    KvVec3 x(z.x, cp * z.y - sp * z.z, sp * z.y + cp * z.z);
    double ch = std::cos(-a.heading), sh = std::sin(-a.heading);
    return {ch * x.x + sh * x.z, x.y, -sh * x.x + ch * x.z};
}

TEST(KvAttitude3, ForwardVectorTable) {
    struct Case {
        int convention;
        KvVec3 dir;
        double heading, pitch;
    } cases[] = {
        {0, {0, 0, 1}, 0, 0},
        {1, {0, 0, 1}, M_PI, 0},
        {0, {0, 2, 0}, 0, M_PI / 2},  // not unit: normalised first
        {1, {0, 0, -1}, 0, 0},
        {0, {-1, 0, 0}, M_PI / 2, 0},
    };
    for (const auto& c : cases) {
        kvtest::ConventionGuard guard(c.convention);
        // Non-zero start angles, the bank above all, show that the call overwrites all three.
        KvAttitude3 a(0.1, 0.2, 0.3);
        EXPECT_EQ(a.SetForwardVector(c.dir), 1);
        // Half a turn may come out as plus or minus pi, so only the size is compared; the next
        // test also settles the sign.
        EXPECT_NEAR(std::fabs(a.heading), c.heading, 1e-12);
        EXPECT_NEAR(a.pitch, c.pitch, 1e-12);
        EXPECT_EQ(a.bank, 0.0);
    }
}

TEST(KvAttitude3, ForwardAxisOfEitherConventionMapsOntoTheDirection) {
    KvRandom rng(7);
    for (int convention = 0; convention <= 1; ++convention) {
        kvtest::ConventionGuard guard(convention);
        KvVec3 forward(0, 0, convention == 1 ? -1 : 1);
        for (int i = 0; i < 200; ++i) {
            KvVec3 d(rng.NextUnit() - 0.5, rng.NextUnit() - 0.5, rng.NextUnit() - 0.5);
            // A random vector too short to normalise has no direction to test.
            if (!d.Normalize()) continue;
            KvAttitude3 a;
            // Scaled by 3 so that the call has to normalise, while the result is still compared
            // with the unit vector.
            a.SetForwardVector(d * 3.0);
            EXPECT_TRUE(Near(ApplyAttitude(a, forward), d, 1e-12));
        }
    }
}

}  // namespace

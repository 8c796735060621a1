/*
 * Checks three geometry helpers on small shapes whose answers can be worked out by hand: boxes
 * gathered from points, a polygon tested against points, segments, blocks and a second polygon,
 * and travel along a polyline by arc length. The collision object needs polygon 1 first and can
 * then have its projection precomputed, which must not change an answer. It holds the caller's
 * pointer to the corners, so the arrays here have to outlive its use of them. The polyline object
 * is set up once and then moved, a walk starting from wherever the last call left it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/arc_length_polyline.h"
#include "foundation/bounding_box.h"
#include "foundation/polygon_collision.h"
#include "foundation/random.h"
#include "geometry_support.h"

namespace {

using kvtest::Near;
using Poly = std::vector<KvVec3>;

// Add widens the box, while Make starts afresh from its array: after Make with two points the
// earlier high corner (5, 9, 7) is gone and (1, 2, 1) takes its place. The empty Make is the
// exception and leaves the box as it was.
TEST(BoundingBoxMaker, BeginAddMakeGet) {
    KvBoundingBoxMaker3 box;
    EXPECT_STREQ(box.GetClassName(), "KvBoundingBoxMaker3");
    box.Begin();
    box.Add(KvVec3(5, 6, 7));  // replaces the origin corners
    KvVec3 lo, hi;
    box.Get(lo, hi);
    EXPECT_EQ(lo, KvVec3(5, 6, 7));
    EXPECT_EQ(hi, KvVec3(5, 6, 7));
    box.Add(KvVec3(-1, 9, 7));
    box.Get(lo, hi);
    EXPECT_EQ(lo, KvVec3(-1, 6, 7));
    EXPECT_EQ(hi, KvVec3(5, 9, 7));
    box.Make(0, nullptr);  // nothing changes
    box.Get(lo, hi);
    EXPECT_EQ(lo, KvVec3(-1, 6, 7));
    Poly pts = {{1, 1, 1}, {0, 2, -3}};
    box.Make(2, pts.data());
    box.Get(lo, hi);
    EXPECT_EQ(lo, KvVec3(0, 1, -3));
    EXPECT_EQ(hi, KvVec3(1, 2, 1));

    KvBoundingBoxMaker2 flat;
    std::vector<KvVec2> p2 = {{3, -1}, {-2, 4}, {0, 0}};
    flat.Make(3, p2.data());
    KvVec2 lo2, hi2;
    flat.Get(lo2, hi2);
    EXPECT_EQ(lo2, KvVec2(-2, -1));
    EXPECT_EQ(hi2, KvVec2(3, 4));
    // The name is asked for through the base class, so this holds only if GetClassName is virtual
    // and overridden.
    const KvWizard& w = flat;
    EXPECT_STREQ(w.GetClassName(), "KvBoundingBoxMaker2");
}

// A NaN coordinate never widens or poisons a box, whichever side it comes
// from (the rule of fmin/fmax, which boxes of stray points rely on).
TEST(BoundingBoxMaker, NaNCoordinatesLoseToNumbers) {
    const double nan = std::nan("");
    KvBoundingBoxMaker3 box;
    // Each axis has its NaN in a different point, so it arrives first in x, second in y and last
    // in z. The first is the hardest case: if the box were seeded with it, plain comparisons such
    // as 2 < NaN would be false and it would stay.
    Poly pts = {{nan, 1, 1}, {2, nan, 0}, {-1, 3, nan}};
    box.Make(3, pts.data());
    KvVec3 lo, hi;
    box.Get(lo, hi);
    EXPECT_EQ(lo, KvVec3(-1, 1, 0));
    EXPECT_EQ(hi, KvVec3(2, 3, 1));
}

// A right triangle in the plane z = 0. Its slanted side is x + y = 2, the line that settles
// several of the expected answers below.
const Poly kTriangle = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};

// Touching counts as a hit. The block starting at (1.5, 1.5) lies within the triangle's bounding
// box, but 1.5 + 1.5 = 3 is beyond the slanted side, so a comparison of boxes is not enough. The
// sliver has its corners at x = -10 and 10, outside the block, and no block edge meets it; only
// its own long edge passing through the faces x = 0 and x = 1 reveals the hit.
TEST(Collision, PolygonAgainstBlocks) {
    const double w = 1e-3;
    Poly sliver = {{-10, 0.5, 0}, {10, 0.5, 0}, {10, 0.5 + w, 0}};
    struct Case {
        const char* name;
        const Poly& poly;
        KvVec3 c1, c2;
        KVBOOL hit;
    } cases[] = {
        {"wholly above the plane", kTriangle, {0.2, 0.2, 0.1}, {0.5, 0.5, 1}, 0},
        {"holds a corner", kTriangle, {1.5, -0.5, -0.5}, {2.5, 0.5, 0.5}, 1},
        {"box edges cross the inside", kTriangle, {0.2, 0.2, -1}, {0.4, 0.4, 1}, 1},
        {"corner on the plane inside", kTriangle, {0.5, 0.5, 0}, {0.8, 0.8, 1}, 1},
        {"in the empty corner of the box", kTriangle, {1.5, 1.5, -1}, {2, 2, 1}, 0},
        {"boxes apart", kTriangle, {5, 5, -1}, {6, 6, 1}, 0},
        {"polygon edge through two faces", sliver, {0, 0, -0.5}, {1, 1, 0.5}, 1},
        {"beside the sliver", sliver, {0, 0.6, -0.5}, {1, 1, 0.5}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row runs without and then with the projection, since both ways must agree.
        for (int prepared = 0; prepared <= 1; ++prepared) {
            KvCollisionOfPolygon col;
            col.SetPolygon1(static_cast<int>(c.poly.size()), c.poly.data());
            if (prepared) {
                ASSERT_EQ(col.PrecomputeProjectionOfPolygon1(), 1);
            }
            EXPECT_EQ(col.CheckIntersectionBetweenPolygon1AndBlock(c.c1, c.c2), c.hit);
            EXPECT_EQ(col.CheckIntersectionBetweenPolygon1AndBlock(c.c2, c.c1), c.hit);  // corners in any order
        }
    }
}

// The L shape is not convex: points near (1.5, 1.5) lie in its notch, outside the polygon but
// within its bounding box. The loop has no table of right answers; it asks that the prepared and
// the plain object agree on 300 points of the polygon's plane. Local coordinates run from -0.2 to
// 2.2, so some points fall just beyond the outline.
TEST(Collision, ProjectionGivesTheSameInsideAnswersInEitherConvention) {
    KvRandom rng(13);
    Poly ell = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
    // Tilt the polygon in space.
    KvMatrix4x4 tilt;
    tilt.LoadIdentity();
    tilt.RotateByAttitude(KvAttitude3(0.4, 1.1, -0.3));
    tilt.v(1, 4) = 3;
    // Source and destination are the same vector, so MulAffine has to read its input before it
    // overwrites it. The query points go through this same matrix, which keeps them in the
    // polygon's plane up to rounding.
    for (KvVec3& p : ell) tilt.MulAffine(p, p, 1);
    for (int convention = 0; convention <= 1; ++convention) {
        // The guard lives for one turn of the loop, and both objects are set up and queried within
        // that time.
        kvtest::ConventionGuard guard(convention);
        KvCollisionOfPolygon plain, prepared;
        plain.SetPolygon1(6, ell.data());
        prepared.SetPolygon1(6, ell.data());
        ASSERT_EQ(prepared.PrecomputeProjectionOfPolygon1(), 1);
        EXPECT_EQ(prepared.GetPolygon1().projectedCorners.GetN(), 6);
        for (int i = 0; i < 300; ++i) {
            KvVec3 local(rng.NextUnit() * 2.4 - 0.2, rng.NextUnit() * 2.4 - 0.2, 0);
            KvVec3 p;
            tilt.MulAffine(p, local, 1);
            EXPECT_EQ(prepared.CheckInsidePolygon1(p), plain.CheckInsidePolygon1(p));
        }
        KvVec3 corner;
        tilt.MulAffine(corner, KvVec3(1, 1, 0), 1);
        // The notch corner has been rounded by the tilt, so it is reported as boundary only if the
        // check allows a tolerance.
        EXPECT_EQ(prepared.CheckInsidePolygon1(corner), KVBOUNDARY);
    }
}

// The projection can fail in two ways, each with its own message: no polygon has been set, or the
// polygon has no normal. Three corners on one line span no plane and give the second. Both calls
// share one capture, so the order of the messages is checked too.
TEST(Collision, ProjectionNeedsAPolygonWithANormal) {
    KvCollisionOfPolygon col;
    EXPECT_STREQ(col.GetClassName(), "KvCollisionOfPolygon");
    testing::internal::CaptureStdout();
    EXPECT_EQ(col.PrecomputeProjectionOfPolygon1(), 0);
    Poly line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    col.SetPolygon1(3, line.data());
    EXPECT_EQ(col.PrecomputeProjectionOfPolygon1(), 0);
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text,
              "KvCollisionOfPolygon::PrecomputeProjectionOfPolygon1()\n"
              "  This function must be called after SetPolygon1()\n"
              "KvCollisionOfPolygon::PrecomputeProjectionOfPolygon1()\n"
              "  Normal of polygon1 is not set.\n");

    // A given normal off unit length is normalised; setting polygon 1 again
    // drops the old projection.
    col.SetPolygon1(3, kTriangle.data(), KvVec3(0, 0, 4));
    EXPECT_EQ(col.GetPolygon1().plane.normal, KvVec3(0, 0, 1));
    ASSERT_EQ(col.PrecomputeProjectionOfPolygon1(), 1);
    col.SetPolygon1(3, kTriangle.data());
    EXPECT_EQ(col.GetPolygon1().projectedCorners.GetN(), 0);
    // A polygon without corners is refused and the former one stays. The comparison is by address,
    // which shows that the corners are not copied.
    col.SetPolygon1(0, line.data());  // ignored
    EXPECT_EQ(col.GetPolygon1().points, kTriangle.data());
}

TEST(Collision, SegmentsAgainstPolygon1) {
    KvCollisionOfPolygon col;
    col.SetPolygon1(3, kTriangle.data());
    KvVec3 x;
    // The segment climbs from z = -1 to 3 and meets the plane a quarter of the way along, at (0.5,
    // 0.5, 0). The assertion stops the test before x is read if no crossing was found.
    ASSERT_EQ(col.CheckIntersectionBetweenPolygon1AndEdge(KvVec3(0.5, 0.5, -1), KvVec3(0.5, 0.5, 3), x), 1);
    EXPECT_TRUE(Near(x, KvVec3(0.5, 0.5, 0), 1e-12));
    EXPECT_EQ(col.CheckIntersectionBetweenPolygon1AndEdge(KvVec3(1, 1, -1), KvVec3(1, 1, 1)), 1);  // on an edge
    // The two misses differ: here the plane is crossed, but at x + y = 3, beyond the slanted side;
    // the next segment is over the inside but starts at z = 0.1 and never reaches the plane.
    EXPECT_EQ(col.CheckIntersectionBetweenPolygon1AndEdge(KvVec3(1.5, 1.5, -1), KvVec3(1.5, 1.5, 1)), 0);
    EXPECT_EQ(col.CheckIntersectionBetweenPolygon1AndEdge(KvVec3(0.5, 0.5, 0.1), KvVec3(0.5, 0.5, 1)), 0);
}

// CheckCollision separates the cases, with 0 for piercing, 2 for a shared edge and 4 for polygons
// that do not meet, whereas CheckIntersection answers yes or no and counts a shared edge as yes. A
// result of 0 from CheckCollision therefore does not mean that the polygons are apart.
TEST(Collision, TwoPolygons) {
    Poly square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    Poly piercing = {{0.5, 0.2, -0.5}, {0.5, 0.8, -0.5}, {0.5, 0.8, 0.5}, {0.5, 0.2, 0.5}};
    Poly beside = {{1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}};
    Poly far = {{5, 5, 5}, {6, 5, 5}, {6, 6, 5}};
    Poly above = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    struct Case {
        const char* name;
        const Poly& other;
        int collision;
        KVBOOL intersect;
    } cases[] = {
        {"piercing", piercing, 0, 1},
        {"sharing an edge", beside, 2, 1},
        {"boxes apart", far, 4, 0},
        {"parallel above", above, 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KvCollisionOfPolygon col;
        col.SetPolygon1(4, square.data());
        col.SetPolygon2(static_cast<int>(c.other.size()), c.other.data());
        EXPECT_EQ(col.CheckCollision(), c.collision);
        EXPECT_EQ(col.CheckIntersection(), c.intersect);
        KvVec3 p;
        // The search may come back without a point. When it finds one, any point in or on both
        // polygons will do, since polygons that share an edge have many.
        if (c.intersect && col.FindIntersectionPoint(p)) {
            EXPECT_NE(col.CheckInsidePolygon1(p), KVOUTSIDE);
            EXPECT_NE(col.CheckInsidePolygon2(p), KVOUTSIDE);
        }
    }
}

// The parameter is a fraction of the whole length and wraps round on a closed line. With a length
// of 4, 0.375 means 1.5 along, which is (1, 0.5, 0); -0.25 wraps to 0.75 and 2.5 to 0.5.
TEST(ArcLengthPolyline, ClosedSquareParameters) {
    Poly square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    KvArcLengthPolyline line;
    ASSERT_EQ(line.SetPolyline(4, square.data(), 1), 1);
    EXPECT_DOUBLE_EQ(line.GetTotalLength(), 4.0);
    struct Case {
        double t;
        KvVec3 at;
    } cases[] = {
        {0, {0, 0, 0}},     {0.25, {1, 0, 0}},  {1.25, {1, 0, 0}}, {-0.25, {0, 1, 0}},
        {0.375, {1, 0.5, 0}}, {1, {0, 0, 0}},   {2.5, {1, 1, 0}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(line.SetParameter(c.t), 1);
        EXPECT_TRUE(Near(line.GetPosition(), c.at, 1e-12)) << c.t;
    }
}

TEST(ArcLengthPolyline, WalksStopAtOpenEndsAndWrapOnClosedOnes) {
    Poly two = {{0, 0, 0}, {10, 0, 0}};
    KvArcLengthPolyline open;
    ASSERT_EQ(open.SetPolyline(2, two.data(), 0), 1);
    ASSERT_EQ(open.MoveByDistance(15), 1);
    EXPECT_EQ(open.GetPosition(), KvVec3(10, 0, 0));
    EXPECT_EQ(open.GetLocalParameter(), 1.0);
    // The 5 units left over at the open end are dropped, not owed: going back 3 from there gives
    // 7, not 12.
    ASSERT_EQ(open.MoveByDistance(-3), 1);
    EXPECT_TRUE(Near(open.GetPosition(), KvVec3(7, 0, 0), 1e-12));
    ASSERT_EQ(open.MoveByDistance(-30), 1);
    EXPECT_EQ(open.GetPosition(), KvVec3(0, 0, 0));
    EXPECT_EQ(open.GetLocalParameter(), 0.0);

    Poly square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    KvArcLengthPolyline loop;
    ASSERT_EQ(loop.SetPolyline(4, square.data(), 1), 1);
    // The steps add up from the start of the loop. The distances from the first corner are 1, 3.5,
    // 4.5 wrapped to 0.5, then 3.5 and 3 on the way back. The last step is still exact as a
    // double, since the spacing at 2^50 is 0.25. Its whole rounds must be taken off by arithmetic,
    // as walking 2^48 rounds one by one would take far too long.
    struct Step {
        double d;
        KvVec3 at;
        int segment;
    } steps[] = {
        {1.0, {1, 0, 0}, 1},     // ends on a corner: the start of the next segment
        {2.5, {0, 0.5, 0}, 3},
        {1.0, {0.5, 0, 0}, 0},   // past the closing corner
        {-1.0, {0, 0.5, 0}, 3},  // back round the start
        {-0.5, {0, 1, 0}, 2},
        {std::ldexp(1.0, 50) + 0.5, {0, 0.5, 0}, 3},  // 2^48 whole rounds, then half a side
    };
    for (const auto& s : steps) {
        ASSERT_EQ(loop.MoveByDistance(s.d), 1);
        EXPECT_TRUE(Near(loop.GetPosition(), s.at, 1e-9)) << s.d;
        EXPECT_EQ(loop.GetSegmentIndex(), s.segment) << s.d;
    }
}

// Three equal points have no length, so there is nothing to measure a parameter against: the
// polyline is refused, the object stays empty, and the later calls return 0.
TEST(ArcLengthPolyline, DegenerateInput) {
    Poly same = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    KvArcLengthPolyline line;
    EXPECT_EQ(line.SetPolyline(3, same.data(), 0), 0);
    EXPECT_EQ(line.GetNumPoint(), 0);
    EXPECT_EQ(line.SetParameter(0.5), 0);
    EXPECT_EQ(line.MoveByDistance(1), 0);
    EXPECT_EQ(line.Prepare(), 0);

    // A zero-length first segment: the start is a point, not NaN.
    Poly lead = {{0, 0, 0}, {0, 0, 0}, {2, 0, 0}};
    // The object that refused the last polyline is used again, so a refusal must leave it able to
    // take a new one. The length is 2, and 0.25 of it is x = 0.5.
    ASSERT_EQ(line.SetPolyline(3, lead.data(), 0), 1);
    ASSERT_EQ(line.SetParameter(0), 1);
    EXPECT_EQ(line.GetPosition(), KvVec3(0, 0, 0));
    ASSERT_EQ(line.SetParameter(0.25), 1);
    EXPECT_TRUE(Near(line.GetPosition(), KvVec3(0.5, 0, 0), 1e-12));
    ASSERT_EQ(line.MoveByDistance(-5), 1);
    EXPECT_EQ(line.GetPosition(), KvVec3(0, 0, 0));
    ASSERT_EQ(line.MoveByDistance(1), 1);
    EXPECT_TRUE(Near(line.GetPosition(), KvVec3(1, 0, 0), 1e-12));
}

}  // namespace

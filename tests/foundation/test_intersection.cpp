/*
 * Checks the line, segment, polyline and angle queries and the distance sort on inputs whose
 * answers can be worked out by hand. Where a planar and a spatial version exist, they are mostly
 * fed the same table and must agree. Several tests load the outputs with marker values first, to
 * tell a result that was written or cleared from one left alone. Return codes are checked together
 * with the outputs, since some calls still fill their outputs when they report 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "foundation/intersection.h"
#include "foundation/random.h"
#include "geometry_support.h"

namespace {

using kvtest::Near;
constexpr double kPi = std::numbers::pi;

TEST(InBetween, ProjectsOntoTheClosedSegmentWithTolerantEnds) {
    const double tol = KvTolerance;
    KvVec2 a(0, 0), b(1, 0);
    struct Case {
        KvVec2 p;
        KVBOOL in;
    } cases[] = {
        {{0.5, 100}, 1},          // far off the line, between the perpendiculars
        {{1 + 0.5 * tol, 0}, 1},  // beyond an end but within tol of it
        {{1 + 2 * tol, 0}, 0},
        {{-2 * tol, 0}, 0},
        {{0, -3}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KvCheckInBetween2(c.p, a, b), c.in) << c.p.x << " " << c.p.y;
        // The offset from the line goes into z here, so the 3-D version also has to ignore
        // distance perpendicular to the segment.
        EXPECT_EQ(KvCheckInBetween3(KvVec3(c.p.x, 0, c.p.y), KvVec3(0, 0, 0), KvVec3(1, 0, 0)), c.in);
    }
}

TEST(LineIntersection, CrossingAndParallelLines) {
    KvVec2 x(9, 9);
    EXPECT_EQ(KvGetLineIntersection2(x, KvVec2(0, 0), KvVec2(1, 0), KvVec2(0, 1), KvVec2(3, 1)), 0);
    // Parallel lines must leave the output untouched, hence the marker (9, 9).
    EXPECT_EQ(x, KvVec2(9, 9));
    // The lines are infinite: (5, 0) lies well beyond the end (1, 0) of the first pair.
    ASSERT_EQ(KvGetLineIntersection2(x, KvVec2(0, 0), KvVec2(1, 0), KvVec2(5, -1), KvVec2(5, 7)), 1);
    EXPECT_TRUE(Near(x, KvVec2(5, 0), 1e-12));
    ASSERT_EQ(KvGetLineIntersection2(x, KvVec2(0, 0), KvVec2(2, 2), KvVec2(0, 4), KvVec2(4, 0)), 1);
    EXPECT_TRUE(Near(x, KvVec2(2, 2), 1e-12));
}

TEST(SegmentRelation, TableInThePlaneAndInSpace) {
    struct Case {
        KvVec2 a1, a2, b1, b2;
        // 0 is a proper crossing, 1 a collinear overlap, 2 an end of one segment touching the
        // other, 3 a shared end and 4 no contact.
        int code;
    } cases[] = {
        {{0, 0}, {2, 0}, {1, -1}, {1, 1}, 0},  // crossing
        {{0, 0}, {2, 0}, {1, 0}, {1, 1}, 2},   // touching: end of b on a
        {{1, 0}, {1, 1}, {0, 0}, {2, 0}, 2},   // the same, roles exchanged
        {{0, 0}, {2, 0}, {2, 0}, {3, 5}, 3},   // shared end
        {{0, 0}, {2, 0}, {3, 1}, {0, 0}, 3},
        {{0, 0}, {1, 0}, {2, 0}, {3, 0}, 4},   // apart by the box test
        {{0, 0}, {2, 0}, {1, 0}, {3, 0}, 1},   // collinear overlap
        {{0, 0}, {2, 0}, {0, 1}, {2, 1.5}, 4}, // lines cross outside the segments
        {{0, 0}, {2, 0}, {1, 0.5}, {3, 0.5}, 4},  // parallel, not one line
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.b1.x << "," << c.b1.y << " " << c.b2.x << "," << c.b2.y);
        EXPECT_EQ(KvGetSegmentRelation2(c.a1, c.a2, c.b1, c.b2), c.code);
        // The same segments in a tilted plane in space.
        auto lift = [](const KvVec2& p) { return KvVec3(p.x, p.y * 0.6, p.y * 0.8); };
        // The lift sends y to (0.6y, 0.8y), and 0.36 + 0.64 = 1, so lengths and therefore
        // tolerances stay the same.
        EXPECT_EQ(KvGetSegmentRelation3(lift(c.a1), lift(c.a2), lift(c.b1), lift(c.b2)), c.code);
    }
}

TEST(NearestPoints, OfTwoLinesAndOfManyLines) {
    KvVec3 x, y;
    // Each line is given by two points, not by a point and a direction.
    ASSERT_EQ(KvGetNearestPointOfTwoLines(x, y, KvVec3(0, 0, 0), KvVec3(1, 0, 0), KvVec3(2, 5, 1), KvVec3(2, 7, 1)),
              1);
    EXPECT_TRUE(Near(x, KvVec3(2, 0, 0), 1e-12));
    EXPECT_TRUE(Near(y, KvVec3(2, 0, 1), 1e-12));
    // For parallel lines the return is 0, yet the outputs are set: the first point of the first
    // line and its foot on the second, here (0, 2, 0).
    EXPECT_EQ(KvGetNearestPointOfTwoLines(x, y, KvVec3(0, 0, 0), KvVec3(1, 0, 0), KvVec3(3, 2, 0), KvVec3(5, 2, 0)),
              0);
    EXPECT_EQ(x, KvVec3(0, 0, 0));
    EXPECT_TRUE(Near(y, KvVec3(0, 2, 0), 1e-12));

    KvVec3 c(1, 2, 3);
    KvVec3 dirs[4] = {{1, 0, 0}, {0, 3, 0}, {1, 1, 1}, {0, 0, 0}};
    // Each of the first three points is c moved along its own direction, so those lines meet
    // exactly at c. The fourth would pull the result toward (100, 100, 100) if its zero direction
    // were not skipped.
    KvVec3 pts[4] = {c + dirs[0] * 5, c - dirs[1], c + dirs[2] * 2, {100, 100, 100}};
    ASSERT_EQ(KvGetNearestPointOfLines(x, 4, pts, dirs), 1);  // the zero direction is skipped
    EXPECT_TRUE(Near(x, c, 1e-9));
    // Antiparallel directions of different length: a whole line of points is equally near to both,
    // so there is no single answer and the call returns 0.
    KvVec3 par[2] = {{0, 0, 1}, {0, 0, -2}};
    KvVec3 ppts[2] = {{0, 0, 0}, {1, 0, 0}};
    EXPECT_EQ(KvGetNearestPointOfLines(x, 2, ppts, par), 0);
    EXPECT_EQ(KvGetNearestPointOfLines(x, 0, ppts, par), 0);
}

TEST(SameLine, Table) {
    const double tol = KvTolerance;
    struct Case {
        // Each line is a point and a direction, p with d and q with e. The table keeps z at 0
        // throughout so that the 2-D call can use the same rows.
        KvVec3 p, d, q, e;
        KVBOOL same;
    } cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {5, 0, 0}, {-3, 0, 0}, 1},
        {{0, 0, 0}, {1, 0, 0}, {5, 0.5 * tol, 0}, {1, 0, 0}, 1},
        {{0, 0, 0}, {1, 0, 0}, {5, 1, 0}, {1, 0, 0}, 0},        // parallel, offset
        {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}, 1},        // same point decides
        {{0, 0, 0}, {1, 0, 0}, {5, 0, 0}, {1, 1, 0}, 0},        // crossing
        {{0, 0, 0}, {0.5 * tol, 0, 0}, {5, 0, 0}, {1, 0, 0}, 0},  // direction too short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KvCheckSameLine3(c.p, c.d, c.q, c.e), c.same);
        EXPECT_EQ(KvCheckSameLine2(KvVec2(c.p.x, c.p.y), KvVec2(c.d.x, c.d.y), KvVec2(c.q.x, c.q.y),
                                   KvVec2(c.e.x, c.e.y)),
                  c.same);
    }
}

TEST(ReliableIntersection, RefusesShortOrNearlyParallelCloseSegments) {
    const double tol = KvTolerance;
    // Slightly more than one degree, so that rounding does not decide the first row.
    double oneDegree = kPi / 180 * 1.001;
    KvVec2 far(std::cos(oneDegree), std::sin(oneDegree));
    struct Case {
        KvVec2 a, b, c, d;
        KVBOOL ok;
    } cases[] = {
        {{0, 0}, {1, 0}, {0, 1e-9}, far, 1},           // a degree apart, however close
        {{0, 0}, {1, 0}, {0, 1e-3}, {1, 2e-3}, 0},     // nearly parallel and close
        {{0, 0}, {1, 0}, {0, 5}, {1, 5.001}, 1},       // nearly parallel, far apart
        {{0, 0}, {1, 0}, {0.5, -1}, {0.5, 1}, 1},
        {{0, 0}, {0.5 * tol, 0}, {0.5, -1}, {0.5, 1}, 0},
    };
    // Rows two and three differ in direction by about 0.057 degrees each; only the gap, about
    // 0.001 against 5, separates refusal from acceptance. The last row is refused because its
    // first segment is shorter than the tolerance.
    for (const auto& c : cases) EXPECT_EQ(KvCheckReliableIntersection2(c.a, c.b, c.c, c.d), c.ok);
}

TEST(Distances, PointToLineAndSegment) {
    // When the two points defining the line coincide, the distance is 0 by convention, not the
    // distance to that point.
    EXPECT_EQ(KvGetPointLineDistance3(KvVec3(1, 1, 1), KvVec3(1, 1, 1), KvVec3(50, 0, 0)), 0.0);
    EXPECT_EQ(KvGetPointLineDistance2(KvVec2(1, 1), KvVec2(1, 1), KvVec2(50, 0)), 0.0);
    EXPECT_DOUBLE_EQ(KvGetPointLineDistance3(KvVec3(0, 0, 0), KvVec3(2, 0, 0), KvVec3(7, 3, 4)), 5.0);
    EXPECT_DOUBLE_EQ(KvGetPointLineDistance2(KvVec2(0, 0), KvVec2(0, 2), KvVec2(-3, 9)), 3.0);

    KvVec3 a(0, 0, 0), b(4, 0, 0);
    EXPECT_DOUBLE_EQ(KvGetPointSegmentDistance3(a, b, KvVec3(2, 3, 0)), 3.0);
    // Past either end the distance runs to the end point: from (7, 4, 0) to b the offsets are 3
    // and 4, hence 5. The next check does the same beyond a.
    EXPECT_DOUBLE_EQ(KvGetPointSegmentDistance3(a, b, KvVec3(7, 4, 0)), 5.0);
    EXPECT_DOUBLE_EQ(KvGetPointSegmentDistance3(a, b, KvVec3(-3, 0, 4)), 5.0);
}

TEST(Polyline, NearestPoint) {
    KvVec3 pts[3] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}};
    KvVec3 x;
    // Flag 1 means the nearest point is a vertex and index names that vertex; flag 0 means it lies
    // inside a segment and index names the segment's first vertex. The marker 7 is neither a valid
    // flag nor a valid index here.
    int index = 7, flag = 7;
    ASSERT_EQ(KvGetNearestPointOnPolyline(x, index, flag, 1, pts, KvVec3(5, 5, 5)), 1);
    EXPECT_EQ(x, pts[0]);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(KvGetNearestPointOnPolyline(x, index, flag, 3, pts, KvVec3(2, 5, 0)), 1);  // beyond the last vertex
    EXPECT_EQ(x, pts[2]);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(flag, 1);
    // (3, 1.5, 1) projects into the second segment at (2, 1.5, 0), so the index is 1 and the flag
    // 0.
    ASSERT_EQ(KvGetNearestPointOnPolyline(x, index, flag, 3, pts, KvVec3(3, 1.5, 1)), 1);
    EXPECT_TRUE(Near(x, KvVec3(2, 1.5, 0), 1e-12));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(flag, 0);
    // An empty polyline fails but still resets the outputs: zero point, index -1, flag 0.
    EXPECT_EQ(KvGetNearestPointOnPolyline(x, index, flag, 0, pts, KvVec3(3, 1.5, 1)), 0);
    EXPECT_EQ(x, KvVec3(0, 0, 0));
    EXPECT_EQ(index, -1);
    EXPECT_EQ(flag, 0);
}

TEST(Polyline, TangentSkipsCoincidentNeighbours) {
    KvVec3 pts[5] = {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 0}};
    KvVec3 t;
    ASSERT_EQ(KvGetPolylineTangent(t, 0, 5, pts), 1);  // the vertex itself stands before it
    EXPECT_TRUE(Near(t, KvVec3(1, 0, 0), 1e-12));
    ASSERT_EQ(KvGetPolylineTangent(t, 1, 5, pts), 1);
    EXPECT_TRUE(Near(t, KvVec3(1, 0, 0), 1e-12));
    // The segments on both sides have equal length and run along x and y, so the tangent bisects
    // them.
    ASSERT_EQ(KvGetPolylineTangent(t, 2, 5, pts), 1);
    EXPECT_TRUE(Near(t, KvVec3(1, 1, 0) / std::sqrt(2.0), 1e-12));
    // The last vertex repeats the one before it, so the direction comes from the nearest distinct
    // vertex, (1, 0, 0).
    ASSERT_EQ(KvGetPolylineTangent(t, 4, 5, pts), 1);
    EXPECT_TRUE(Near(t, KvVec3(0, 1, 0), 1e-12));
    KvVec3 same[2] = {{3, 3, 3}, {3, 3, 3}};
    EXPECT_EQ(KvGetPolylineTangent(t, 0, 2, same), 0);
    // An index equal to the vertex count is out of range; the marker shows that the output is
    // cleared to zero and not left as it was.
    t = KvVec3(5, 5, 5);
    EXPECT_EQ(KvGetPolylineTangent(t, 5, 5, pts), 0);
    EXPECT_EQ(t, KvVec3(0, 0, 0));
}

TEST(AngleAroundAxis, CountsCounterclockwiseAboutTheAxis) {
    struct Case {
        // The angle is measured from u to v and counted from 0 up through a full turn, so
        // reversing the axis turns π/2 into 3π/2, not -π/2.
        KvVec3 v, u, n;
        double angle;
    } cases[] = {
        {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, kPi / 2},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}, 3 * kPi / 2},
        {{0, 5, 7}, {3, 0, -2}, {0, 0, 1}, kPi / 2},  // axis parts removed, lengths ignored
        {{1, 0, 0}, {1, 0, 0}, {0, 0, 1}, 0},
        {{-1, 0, 0}, {1, 0, 0}, {0, 0, 1}, kPi},
    };
    for (const auto& c : cases) EXPECT_NEAR(KvGetAngleAroundAxis(c.v, c.u, c.n), c.angle, 1e-12);
}

TEST(ScaleLineSegment, MovesBothEndsFromTheMidpoint) {
    KvVec3 a(0, 0, 0), b(2, 4, 0);
    // Input and output are the same variables, so both ends must be read before either is written.
    // The midpoint is (1, 2, 0) and the half vector (1, 2, 0) is doubled; overwriting a first
    // would shift the midpoint to (0.5, 1, 0).
    ASSERT_EQ(KvScaleLineSegment(a, b, a, b, 2.0), 1);
    EXPECT_EQ(a, KvVec3(-1, -2, 0));
    EXPECT_EQ(b, KvVec3(3, 6, 0));
}

TEST(SortPointsByDistance, OrdersPointsAndKeepsTagsWithThem) {
    KvRandom rng(9);
    const KvVec3 r(0.5, -1, 2);
    // The shapes are random points, only seven different distances among 2000 points, and
    // distances falling from 1000 to 0 and then rising to 999. The last two strain a sort through
    // equal keys and pre-ordered runs.
    for (int shape = 0; shape < 3; ++shape) {
        const int n = 2000;
        std::vector<KvVec3> pts(n);
        std::vector<int> tags(n);
        for (int i = 0; i < n; ++i) {
            KvVec3 p;
            if (shape == 0) p = KvVec3(rng.NextUnit(), rng.NextUnit(), rng.NextUnit()) * 100.0;
            if (shape == 1) p = r + KvVec3(i % 7, 0, 0);  // many equal distances
            if (shape == 2) p = r + KvVec3(0, 0, 1000.0 - i);  // reversed, then growing again
            pts[i] = p;
            tags[i] = i;
        }
        std::vector<KvVec3> orig = pts;
        ASSERT_EQ(KvSortPointsByDistance(static_cast<int64_t>(pts.size()), pts.data(), tags.data(), r), 1);
        std::vector<int> seen(n, 0);
        for (int i = 0; i < n; ++i) {
            // tags[i] holds the original index of the point now at i, so this shows that tags and
            // points moved together.
            EXPECT_EQ(pts[i], orig[tags[i]]);
            ++seen[tags[i]];
            if (i > 0) {
                // Squared distances are compared, with KvTolerance of slack in those squared
                // units.
                EXPECT_LE((pts[i - 1] - r).SquareLength(), (pts[i] - r).SquareLength() + KvTolerance);
            }
        }
        // Each tag seen exactly once means the result is a permutation, with no point lost or
        // copied.
        for (int s : seen) EXPECT_EQ(s, 1);
    }
    KvVec3 one(1, 1, 1);
    // The tag array is optional, and with a count of zero the point array may be null as well.
    EXPECT_EQ(KvSortPointsByDistance(1, &one, nullptr, r), 1);
    EXPECT_EQ(KvSortPointsByDistance(0, nullptr, nullptr, r), 1);
    KvVec3 two[2] = {{5, 0, 0}, {1, 0, 0}};
    EXPECT_EQ(KvSortPointsByDistance(2, two, nullptr, KvVec3()), 1);
    EXPECT_EQ(two[0], KvVec3(1, 0, 0));
}

}  // namespace

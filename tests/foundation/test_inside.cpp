/*
 * Checks point-in-box, point-in-polygon and triangle predicates, then convexity, diagonal and
 * corner-direction predicates, mostly against small tables of expected answers. Planar fixtures
 * pass through TiltedPlane, so one table serves both the 2-D function and its 3-D counterpart. For
 * a random star polygon the expected side comes instead from Winding, with DistanceToBoundary
 * first discarding points too close to an edge for a plain inside-or-outside answer. Tolerance
 * cases sit at half and at twice KvTolerance, so rounding in the lift does not decide them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "foundation/inside.h"
#include "foundation/intersection.h"
#include "foundation/random.h"
#include "geometry_support.h"

namespace {

// Both fixtures run counterclockwise, so the interior lies to the left of each edge. The diagonal
// and direction tables name corners by index, so reordering the points changes the meaning of
// those rows.
const std::vector<KvVec2> kSquare = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
// L-shaped hexagon; corner 3 is the notch.
const std::vector<KvVec2> kEll = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};

// A plane in space, tilted against every axis, to carry planar fixtures into 3-D.
struct TiltedPlane {
    KvVec3 origin{3, -1, 2}, u, w, n{1, 2, -2};
    // Builds an orthonormal frame. n and u are perpendicular unit vectors, so w needs no
    // normalizing, and u × w = n keeps a counterclockwise planar polygon counterclockwise about n.
    TiltedPlane() {
        n.Normalize();
        u = n.GetArbitraryPerpendicularVector();
        u.Normalize();
        w = n.Cross(u);
    }
    // Because u and w are perpendicular and of unit length, lifting preserves distances: an offset
    // of 0.5·tol in the plane is still 0.5·tol in space. A nonzero height moves the point off the
    // plane along the unit normal by that distance.
    KvVec3 Lift(const KvVec2& p, double height = 0) const { return origin + u * p.x + w * p.y + n * height; }
    std::vector<KvVec3> Lift(const std::vector<KvVec2>& ps) const {
        std::vector<KvVec3> out;
        for (const KvVec2& p : ps) out.push_back(Lift(p));
        return out;
    }
};

TEST(BoundingBox, InsideAndOverlapAllowTheTolerance) {
    const double tol = KvTolerance;
    EXPECT_EQ(KvCheckInsideBoundingBox2(KvVec2(1 + 0.5 * tol, 0), KvVec2(0, 0), KvVec2(1, 1)), 1);
    EXPECT_EQ(KvCheckInsideBoundingBox2(KvVec2(1 + 2 * tol, 0), KvVec2(0, 0), KvVec2(1, 1)), 0);
    EXPECT_EQ(KvCheckInsideBoundingBox3(KvVec3(0.5, -0.5 * tol, 1), KvVec3(0, 0, 0), KvVec3(1, 1, 1)), 1);
    EXPECT_EQ(KvCheckInsideBoundingBox3(KvVec3(0.5, 0.5, 1 + 2 * tol), KvVec3(0, 0, 0), KvVec3(1, 1, 1)), 0);
    KvVec3 a0(0, 0, 0), a1(1, 1, 1);
    EXPECT_EQ(KvCheckBoundingBoxOverlap3(a0, a1, KvVec3(1 + 0.5 * tol, 0, 0), KvVec3(2, 1, 1)), 1);
    EXPECT_EQ(KvCheckBoundingBoxOverlap3(a0, a1, KvVec3(1 + 2 * tol, 0, 0), KvVec3(2, 1, 1)), 0);
    // The boxes overlap fully in x and y and miss only in z, by 2·tol, so one separated axis must
    // be enough to reject.
    EXPECT_EQ(KvCheckBoundingBoxOverlap3(a0, a1, KvVec3(0.2, 0.2, -3), KvVec3(0.3, 0.3, -2 * tol)), 0);
}

TEST(InsideTest, UnitSquareTableInThePlaneAndInSpace) {
    const double tol = KvTolerance;
    struct Case {
        KvVec2 p;
        KvSide side;
    } cases[] = {
        {{0.5, 0.5}, KVINSIDE},
        {{2, 0.5}, KVOUTSIDE},
        {{0.5, 0}, KVBOUNDARY},
        {{1, 0.3}, KVBOUNDARY},
        {{0, 0}, KVBOUNDARY},
        {{1 + 0.5 * tol, 1}, KVBOUNDARY},  // within tol of a corner
        {{0.5, -2 * tol}, KVOUTSIDE},      // 2·tol outside an edge midpoint
        {{0.5, 2 * tol}, KVINSIDE},
        {{0.999, 0.999}, KVINSIDE},
    };
    TiltedPlane plane;
    std::vector<KvVec3> square3 = plane.Lift(kSquare);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.x << ", " << c.p.y);
        EXPECT_EQ(KvCheckInsidePolyg2(c.p, 4, kSquare.data()), c.side);
        EXPECT_EQ(KvCheckInsidePolygon3(plane.Lift(c.p), 4, square3.data()), c.side);
        // The normal may be left out, given, or passed as a default-constructed vector; the answer
        // must be the same in the three forms.
        EXPECT_EQ(KvCheckInsidePolygon3(plane.Lift(c.p), 4, square3.data(), plane.n), c.side);
        EXPECT_EQ(KvCheckInsidePolygon3(plane.Lift(c.p), 4, square3.data(), KvVec3()), c.side);
    }
}

TEST(InsideTest, RayAlongAnEdgeLineFailsAndALaterRayDecides) {
    // The longest edge (5,−3)–(5,5) has its midpoint on the line y = 1 of the
    // edge (2,1)–(1,1): from (0.5, 1) the first ray runs along that edge, the
    // trial fails, and the ray toward the next longest edge decides.
    std::vector<KvVec2> notch = {{0, 0}, {5, -3}, {5, 5}, {2, 1}, {1, 1}, {0, 2}};
    // (3, 1) also lies on y = 1, but right of the edge (2,1)–(1,1), so a ray toward x = 5 does not
    // meet that edge. (1.5, 1) lies on the edge itself and must come back as boundary, not as a
    // failed trial.
    struct Case {
        KvVec2 p;
        KvSide side;
    } cases[] = {
        {{0.5, 1}, KVINSIDE},   {{3, 1}, KVINSIDE},    {{1.5, 1.5}, KVOUTSIDE},
        {{0.2, 1.5}, KVINSIDE}, {{1.5, 1}, KVBOUNDARY}, {{4, 4.5}, KVOUTSIDE},
    };
    for (const auto& c : cases) EXPECT_EQ(KvCheckInsidePolyg2(c.p, 6, notch.data()), c.side) << c.p.x << ", " << c.p.y;
}

TEST(InsideTest, ZeroAreaPolygons) {
    std::vector<KvVec2> line = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
    EXPECT_EQ(KvCheckInsidePolyg2(KvVec2(1.5, 0), 4, line.data()), KVBOUNDARY);
    std::vector<KvVec3> line3 = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    // Collinear corners define no plane normal, so in space even a point on an edge is of unknown
    // side, while the 2-D call above answers boundary. The last two checks show that a corner hit
    // and a far point are still decided without a normal.
    EXPECT_EQ(KvCheckInsidePolygon3(KvVec3(1.5, 0, 0), 4, line3.data()), KVUNKNOWNSIDE);
    std::vector<KvVec3> tri3 = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    EXPECT_EQ(KvCheckInsidePolygon3(KvVec3(1.5, 0, 0), 3, tri3.data()), KVUNKNOWNSIDE);
    EXPECT_EQ(KvCheckInsidePolygon3(KvVec3(0, 0, 0), 3, tri3.data()), KVBOUNDARY);  // at a corner
    EXPECT_EQ(KvCheckInsidePolygon3(KvVec3(9, 9, 9), 4, line3.data()), KVOUTSIDE);  // far away
}

TEST(InsideTest, NoReliableRayGivesWarningAndUnknownSide) {
    // A tiny square around the point with a long spike out and back along one
    // line: every ray crosses a wall far shorter than the average edge, or
    // passes close to a corner, so no trial can count.
    const double w = 0.005;
    // The four walls are 0.01 long and the two spike edges about 316 each, so the average edge is
    // about 105. The repeated corner (-w, -w) is where the spike leaves the square and returns to
    // it.
    std::vector<KvVec2> shrunk = {{-w, -w}, {w, -w}, {w, w}, {-w, w}, {-w, -w}, {-300, -100}};
    testing::internal::CaptureStdout();
    // The captured text is fetched before the first expectation, because a failure message printed
    // during the capture would end up in the text and not in the test output.
    KvSide side = KvCheckInsidePolyg2(KvVec2(0, 0), 6, shrunk.data());
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(side, KVUNKNOWNSIDE);
    EXPECT_EQ(text, "KvCheckInsidePolyg2\nWarning (Probably shrunk polygon)\n");
}

// Winding number of a closed polygon around p (exact enough away from the boundary).
int Winding(const KvVec2& p, const std::vector<KvVec2>& poly) {
    // Sums signed crossings of the horizontal ray running right from p: +1 for an edge going up
    // with p on its left, -1 for one going down with p on its right.
    int w = 0;
    size_t n = poly.size();
    for (size_t i = 0; i < n; ++i) {
        const KvVec2& a = poly[i];
        const KvVec2& b = poly[(i + 1) % n];
        double side = (b - a).Cross(p - a);
        // The lower end of an edge is included and the upper end excluded, so a vertex exactly at
        // p's height is not counted twice and horizontal edges do not count. For kSquare and (0.5,
        // 0.5), the edge (1,0)–(1,1) has side = 0.5 and adds 1; the edge (0,1)–(0,0) goes down
        // with side = 0.5 and adds nothing, giving 1.
        if (a.y <= p.y) {
            if (b.y > p.y && side > 0) ++w;
        } else if (b.y <= p.y && side < 0) {
            --w;
        }
    }
    return w;
}

// Takes the minimum over the edges, the closing one included through the modulo, using the 3-D
// segment distance with z = 0. An empty polygon yields the start value 1e300.
double DistanceToBoundary(const KvVec2& p, const std::vector<KvVec2>& poly) {
    double best = 1e300;
    size_t n = poly.size();
    for (size_t i = 0; i < n; ++i) {
        KvVec3 a(poly[i].x, poly[i].y, 0), b(poly[(i + 1) % n].x, poly[(i + 1) % n].y, 0);
        best = std::min(best, KvGetPointSegmentDistance3(a, b, KvVec3(p.x, p.y, 0)));
    }
    return best;
}

TEST(InsideTest, RandomStarPolygonAgreesWithWindingNumber) {
    KvRandom rng(21);
    const int n = 37;
    std::vector<KvVec2> star;
    for (int i = 0; i < n; ++i) {
        // Corner i stays in the first 0.8 of its own 1/37 of a turn, so the angles increase
        // strictly and neighbours are less than half a turn apart. The outline therefore cannot
        // cross itself, whatever radii are drawn.
        double t = 2 * M_PI * (i + 0.8 * rng.NextUnit()) / n;
        double r = 0.3 + 2.0 * rng.NextUnit();
        star.push_back(KvVec2(r * std::cos(t), r * std::sin(t)));
    }
    TiltedPlane plane;
    std::vector<KvVec3> star3 = plane.Lift(star);
    int checked = 0, inside = 0;
    for (int i = 0; i < 10000; ++i) {
        KvVec2 p(rng.NextUnit() * 5 - 2.5, rng.NextUnit() * 5 - 2.5);
        // Close to an edge the predicate may rightly answer KVBOUNDARY, which a winding number
        // cannot express.
        if (DistanceToBoundary(p, star) < 1e-4) continue;
        KvSide want = Winding(p, star) != 0 ? KVINSIDE : KVOUTSIDE;
        ASSERT_EQ(KvCheckInsidePolyg2(p, n, star.data()), want) << p.x << ", " << p.y;
        if (i % 10 == 0) {
            ASSERT_EQ(KvCheckInsidePolygon3(plane.Lift(p), n, star3.data()), want) << p.x << ", " << p.y;
        }
        ++checked;
        if (want == KVINSIDE) ++inside;
    }
    // Guards against a hollow pass: the distance filter must not discard too many samples, and the
    // inside case must really occur.
    EXPECT_GT(checked, 9000);
    EXPECT_GT(inside, 1000);
}

TEST(InsideTriangle, PlaneAndSpaceTables) {
    const double tol = KvTolerance;
    KvVec2 t0(0, 0), t1(4, 0), t2(0, 4);
    struct Case {
        KvVec2 p;
        KvSide side;
    } cases[] = {
        {{1, 1}, KVINSIDE},
        {{3, 3}, KVOUTSIDE},
        {{2, 0.5 * tol}, KVBOUNDARY},  // 0.5·tol from an edge line, between its ends
        {{2, -0.5 * tol}, KVBOUNDARY},
        {{2, -2 * tol}, KVOUTSIDE},
        {{0, 0}, KVBOUNDARY},
        {{2, 2}, KVBOUNDARY},
        {{-1, 0}, KVOUTSIDE},  // on an edge's line, beyond its end
    };
    TiltedPlane plane;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.x << ", " << c.p.y);
        EXPECT_EQ(KvCheckInsideTriangle2(c.p, t0, t1, t2), c.side);
        // Exchanging two corners reverses the orientation, which must not change the side.
        EXPECT_EQ(KvCheckInsideTriangle2(c.p, t0, t2, t1), c.side);
        EXPECT_EQ(KvCheckInsideTriangle3(plane.Lift(c.p), plane.Lift(t0), plane.Lift(t1), plane.Lift(t2)), c.side);
    }
    // The distance from the plane is not examined.
    EXPECT_EQ(KvCheckInsideTriangle3(plane.Lift(KvVec2(1, 1), 1.0), plane.Lift(t0), plane.Lift(t1), plane.Lift(t2)),
              KVINSIDE);
    // Coincident corners: every point between the ends of the remaining edge is on it.
    EXPECT_EQ(KvCheckInsideTriangle2(KvVec2(1, 5), KvVec2(0, 0), KvVec2(0, 0), KvVec2(2, 0)), KVBOUNDARY);
}

TEST(PolygonPredicates, TurningOneWayAndConvexity) {
    std::vector<KvVec2> pentagon, pentagram;
    for (int i = 0; i < 5; ++i) {
        double t = 2 * M_PI * i / 5;
        pentagon.push_back(KvVec2(std::cos(t), std::sin(t)));
    }
    // Stepping by two visits corners 0, 2, 4, 1, 3. Each turn goes the same way, but the path
    // winds twice around the centre, which is why the table expects one-way turning without strict
    // convexity.
    for (int i = 0; i < 5; ++i) pentagram.push_back(pentagon[(2 * i) % 5]);
    std::vector<KvVec2> repeated = pentagon;
    // Gives the order 0, 1, 2, 2, 3, 4, hence one edge of zero length that must not count as a
    // turn. std::vector::insert permits an argument that refers to its own element.
    repeated.insert(repeated.begin() + 2, repeated[2]);
    // Here the zero-length edges also touch the wrap-around: the last and first entries are equal,
    // so the closing edge has no length either.
    std::vector<KvVec2> repeatedAtEnds = {pentagon[0], pentagon[0], pentagon[1], pentagon[2],
                                          pentagon[3], pentagon[4], pentagon[4], pentagon[0]};
    std::vector<KvVec2> collinear = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
    std::vector<KvVec2> bowtie = {{0, 0}, {1, 1}, {1, 0}, {0, 1}};
    struct Case {
        const char* name;
        // Held by reference, so the vectors must outlive the table.
        const std::vector<KvVec2>& poly;
        KVBOOL oneWay, strictConvex;
    } cases[] = {
        {"square", kSquare, 1, 1},     {"L", kEll, 0, 0},
        {"pentagon", pentagon, 1, 1},  {"repeated corner", repeated, 1, 1},
        {"repeated ends", repeatedAtEnds, 1, 1},
        {"pentagram", pentagram, 1, 0}, {"collinear", collinear, 1, 1},
        {"bowtie", bowtie, 0, 0},
    };
    TiltedPlane plane;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int n = static_cast<int>(c.poly.size());
        std::vector<KvVec3> p3 = plane.Lift(c.poly);
        EXPECT_EQ(KvCheckPolygonTurnsOneWay2(n, c.poly.data()), c.oneWay);
        EXPECT_EQ(KvCheckPolygonTurnsOneWay3(n, p3.data()), c.oneWay);
        // The last argument selects the strictness: with 0 turning one way suffices, with 1 the
        // outline must also go round only once, as the pentagram row shows.
        EXPECT_EQ(KvCheckConvexPolygon3(n, p3.data(), 0), c.oneWay);
        EXPECT_EQ(KvCheckConvexPolygon3(n, p3.data(), 1), c.strictConvex);
    }
    std::vector<KvVec3> tri = {{0, 0, 0}, {1, 0, 0}, {5, 5, 5}};
    EXPECT_EQ(KvCheckConvexPolygon3(3, tri.data(), 1), 1);
}

TEST(PolygonPredicates, DiagonalsInsideAndOutside) {
    struct Case {
        int i, j;
        KVBOOL inside;
    } cases[] = {
        {0, 3, 1},   // from the far corner to the notch
        {3, 0, 1},
        {2, 4, 0},   // cuts across the notch
        {1, 5, 0},   // crosses the notch's edges
        {0, 1, 0},   // neighbours
        {5, 0, 0},
        {2, 2, 0},
        {0, 6, 0},   // out of range
        {1, 3, 1},
    };
    TiltedPlane plane;
    std::vector<KvVec3> ell3 = plane.Lift(kEll);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.i << "-" << c.j);
        // Swapped indices must agree, as in 0-3 and 3-0. The segment 1-5 runs from (2, 0) to (0,
        // 2) and passes exactly through corner 3 at (1, 1), which is enough to refuse it.
        EXPECT_EQ(KvCheckDiagonalInsidePolygon2(6, kEll.data(), c.i, c.j), c.inside);
        EXPECT_EQ(KvCheckDiagonalInsidePolygon3(6, ell3.data(), c.i, c.j), c.inside);
    }
    // With only three corners, 0 and 2 are neighbours through the closing edge, so they span no
    // diagonal.
    EXPECT_EQ(KvCheckDiagonalInsidePolygon2(3, kEll.data(), 0, 2), 0);
}

TEST(PolygonPredicates, DirectionIntoACorner) {
    struct Case {
        const std::vector<KvVec2>& poly;
        int corner;
        KvVec2 d;
        // 1 means into the polygon, 0 out of it, and 2 along an adjacent edge or not decidable.
        int answer;
    } cases[] = {
        {kSquare, 0, {1, 1}, 1},     // along the bisector, into the square
        {kSquare, 0, {-1, -1}, 0},   // away
        {kSquare, 0, {5, 0}, 2},     // along the first edge
        {kSquare, 0, {0, 1}, 2},     // along the last edge
        {kSquare, 2, {-1, -0.2}, 1},
        {kSquare, 2, {1, 0.5}, 0},
        {kEll, 3, {-1, -1}, 1},      // concave corner: the square part
        {kEll, 3, {1, 1}, 0},        // into the notch
        {kEll, 3, {-1, 0.2}, 1},
        {kEll, 0, {1, 2}, 1},        // toward corner 4 through the inside
        {kEll, 0, {2, 3}, 1},
    };
    TiltedPlane plane;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.corner << ": " << c.d.x << ", " << c.d.y);
        int n = static_cast<int>(c.poly.size());
        EXPECT_EQ(KvCheckDirectionIntoPolygon2(n, c.poly.data(), c.corner, c.d), c.answer);
        std::vector<KvVec3> p3 = plane.Lift(c.poly);
        // A direction is lifted without the origin. The normal is passed at three times unit
        // length to check that its length does not matter.
        KvVec3 d3 = plane.u * c.d.x + plane.w * c.d.y;
        EXPECT_EQ(KvCheckDirectionIntoPolygonCorner(n, p3.data(), plane.n * 3.0, c.corner, d3), c.answer);
    }
    std::vector<KvVec2> point = {{1, 1}, {1, 1}, {1, 1}};
    // No edge has a direction when the corners coincide, and index 4 is out of range for four
    // corners; both give 2.
    EXPECT_EQ(KvCheckDirectionIntoPolygon2(3, point.data(), 0, KvVec2(1, 0)), 2);
    EXPECT_EQ(KvCheckDirectionIntoPolygon2(4, kSquare.data(), 4, KvVec2(1, 1)), 2);
}

}  // namespace

/*
 * Checks how two polygons in space lie to each other, and how a point inside a polygon is found.
 * The full relation is tested first, as a table, followed by edge tests and cut segment tests of
 * the same kind on smaller questions. Most cases shift one of two shared squares, a flat one and
 * an upright one that pierces it, so the expected answer can be read from the shift. Some tests
 * also capture the printed output, because the messages, or their absence, are part of what is
 * checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/polygon_relation.h"
#include "geometry_support.h"

namespace {

using kvtest::Near;
using Poly = std::vector<KvVec3>;

// Returns a shifted copy and leaves its input alone, which matters because the shared squares are
// const and serve many cases.
Poly Translated(const Poly& p, const KvVec3& by) {
    Poly out;
    for (const KvVec3& v : p) out.push_back(v + by);
    return out;
}

const Poly kUnitSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
// Vertical square in x = 0.5 through the unit square's centre.
const Poly kPiercing = {{0.5, 0.2, -0.5}, {0.5, 0.8, -0.5}, {0.5, 0.8, 0.5}, {0.5, 0.2, 0.5}};

TEST(PolygonRelation, Table) {
    Poly wide = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    Poly crossing = {{1, -1, -1}, {1, 3, -1}, {1, 3, 1}, {1, -1, 1}};  // edges pierce, corners outside
    Poly tilted = {{0.2, 0.2, 0}, {0.8, 0.2, 0}, {0.8, 0.8, 0.5}, {0.2, 0.8, 0.5}};  // one edge lies on A
    struct Case {
        const char* name;
        Poly a, b;
        // In these cases 0 means that one polygon passes through the other, 2 that they touch
        // without piercing, and 4 that they are apart. Overlapping in a common plane counts as 2,
        // not 0.
        int code;
    } cases[] = {
        {"parallel apart", kUnitSquare, Translated(kUnitSquare, {0, 0, 1}), 4},
        {"piercing", kUnitSquare, kPiercing, 0},
        {"resting on it", kUnitSquare, Translated(kPiercing, {0, 0, 0.5}), 2},
        {"hanging below", kUnitSquare, Translated(kPiercing, {0, 0, -0.5}), 2},
        {"coplanar, shared edge", kUnitSquare, Translated(kUnitSquare, {1, 0, 0}), 2},
        {"coplanar, gap", kUnitSquare, Translated(kUnitSquare, {1.5, 0, 0}), 4},
        {"coplanar, overlapping", kUnitSquare, Translated(kUnitSquare, {0.5, 0.5, 0}), 2},
        {"edges cross the other's inside", wide, crossing, 0},
        {"tilted, one edge on it", kUnitSquare, tilted, 2},
        {"far apart in plane", kUnitSquare, Translated(kUnitSquare, {5, 5, 0}), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int na = static_cast<int>(c.a.size()), nb = static_cast<int>(c.b.size());
        EXPECT_EQ(KvGetPolygonPolygonRelation(na, c.a.data(), nb, c.b.data()), c.code);
        // The relation must not depend on which polygon comes first, so each case is run both ways
        // with the same expected code.
        EXPECT_EQ(KvGetPolygonPolygonRelation(nb, c.b.data(), na, c.a.data()), c.code);
    }
}

TEST(PolygonRelation, EdgeRelationCountsTouches) {
    KvPlane plane(KvVec3(), KvVec3(0, 0, 1));
    // Starts at a count that cannot occur, so a call that failed to write it would show.
    int touches = -1;
    EXPECT_EQ(KvGetPolygonEdgeRelation(touches, 4, kUnitSquare.data(), plane, 4, kPiercing.data()), 0);
    Poly resting = Translated(kPiercing, {0, 0, 0.5});
    // The return value tells only whether an edge goes through A's inside, so mere contact still
    // gives 4 and shows up in the count alone. The full relation reports 2 for this same pair.
    EXPECT_EQ(KvGetPolygonEdgeRelation(touches, 4, kUnitSquare.data(), plane, 4, resting.data()), 4);
    EXPECT_EQ(touches, 3);  // the bottom edge and the two edges rising from it
    Poly above = Translated(kUnitSquare, {0, 0, 1});
    EXPECT_EQ(KvGetPolygonEdgeRelation(touches, 4, kUnitSquare.data(), plane, 4, above.data()), 4);
    EXPECT_EQ(touches, 0);
    // An edge crossing the plane exactly on A's boundary touches.
    Poly throughEdge = {{1, 0.5, -1}, {1, 0.5, 1}, {3, 0.5, 1}};
    // The first edge meets z = 0 at (1, 0.5), on the square's side. The closing edge from (3, 0.5,
    // 1) back to the start meets it at (2, 0.5), which is outside and adds nothing.
    EXPECT_EQ(KvGetPolygonEdgeRelation(touches, 4, kUnitSquare.data(), plane, 3, throughEdge.data()), 4);
    EXPECT_EQ(touches, 1);
}

TEST(PolygonRelation, EdgeRelationReportsPointsItCannotPlace) {
    // A has no normal, so every side answer is undecided.
    Poly line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    // The plane is passed separately, so the edges can still be tested against z = 0 although A
    // itself has no usable normal.
    KvPlane plane(KvVec3(), KvVec3(0, 0, 1));
    Poly onPlane = {{0.5, 0.1, 0}, {1.5, -0.1, 0}, {1.2, 0.3, 2}};
    int touches = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(KvGetPolygonEdgeRelation(touches, 4, line.data(), plane, 3, onPlane.data()), 4);
    std::string text = testing::internal::GetCapturedStdout();
    // Points that cannot be placed are reported in the output but not counted as touches.
    EXPECT_EQ(touches, 0);
    // Searches for each message instead of comparing the whole text, so their order and number do
    // not matter here.
    EXPECT_NE(text.find("KvGetPolygonEdgeRelation\n  Seems bad polygon(1)\n"), std::string::npos);
    EXPECT_NE(text.find("KvGetPolygonEdgeRelation\n  Seems bad polygon(2)\n"), std::string::npos);
    EXPECT_NE(text.find("KvGetPolygonEdgeRelation\n  Seems bad polygon(3)\n"), std::string::npos);
}

TEST(PolygonRelation, CutSegmentAndEdgesMeet) {
    // This is the plane of B, the upright square at x = 0.5; A is cut by it and the cut is then
    // compared with B.
    KvPlane pb(KvVec3(0.5, 0, 0), KvVec3(1, 0, 0));
    // The unit square crosses x = 0.5 along y in [0, 1]; B spans y 0.2..0.8 there.
    EXPECT_EQ(KvCheckCutSegmentInsideBoth(4, kUnitSquare.data(), 4, kPiercing.data(), pb), 1);
    // Shifted up by 2, B spans z from 1.5 to 2.5, while the cut through A stays at z = 0.
    Poly lifted = Translated(kPiercing, {0, 0, 2});
    EXPECT_EQ(KvCheckCutSegmentInsideBoth(4, kUnitSquare.data(), 4, lifted.data(), pb), 0);
    // A does not reach B's plane: nothing is collected and the answer is 0.
    KvPlane far(KvVec3(7, 0, 0), KvVec3(1, 0, 0));
    testing::internal::CaptureStdout();
    EXPECT_EQ(KvCheckCutSegmentInsideBoth(4, kUnitSquare.data(), 4, kPiercing.data(), far), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // A shift of 1 puts the two squares side by side with a common edge at x = 1; a shift of 1.5
    // leaves a gap of 0.5.
    EXPECT_EQ(KvCheckPolygonEdgesMeet(4, kUnitSquare.data(), 4, Translated(kUnitSquare, {1, 0, 0}).data()), 1);
    EXPECT_EQ(KvCheckPolygonEdgesMeet(4, kUnitSquare.data(), 4, Translated(kUnitSquare, {1.5, 0, 0}).data()), 0);
}

TEST(InsidePoint, ConvexAverageThenFirstInsideDiagonalThenLargestTriangle) {
    Poly quad = {{0, 0, 0}, {4, 0, 0}, {5, 3, 0}, {0, 2, 0}};
    KvVec3 p;
    ASSERT_EQ(KvGetInsidePointOfPolygon3(p, 4, quad.data(), 1), 1);
    // With the last argument 1 the answer is the mean of the corners: (0 + 4 + 5 + 0) / 4 = 2.25
    // and (0 + 0 + 3 + 2) / 4 = 1.25.
    EXPECT_TRUE(Near(p, KvVec3(2.25, 1.25, 0), 1e-12));

    Poly ell = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
    // The mean would not do for this shape: it is (1, 1), the notch corner itself, on the outline
    // and not inside. The midpoint of diagonal 0-2 is (1, 0.5).
    ASSERT_EQ(KvGetInsidePointOfPolygon3(p, 6, ell.data(), 0), 1);
    EXPECT_TRUE(Near(p, KvVec3(1, 0.5, 0), 1e-12));  // diagonal 0–2

    // A bowtie turns both ways and neither diagonal's midpoint is inside.
    Poly bowtie = {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}};
    // The midpoints are (0.5, 0), outside, and (0.5, 0.5), where the edges cross. The call returns
    // 0 but still writes a fallback point, the mean of corners 0, 1 and 2, so a caller must look
    // at the result code before relying on p being inside.
    EXPECT_EQ(KvGetInsidePointOfPolygon3(p, 4, bowtie.data(), 0), 0);
    EXPECT_TRUE(Near(p, KvVec3(2.0 / 3, 1.0 / 3, 0), 1e-12));  // centroid of the first largest triple
}

}  // namespace

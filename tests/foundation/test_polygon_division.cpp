/*
 * Cuts polygons into triangles with KvSword and checks the pieces against hand-worked lists,
 * counts and areas. The order of calls matters: SetInitialPolygon loads the corners and optional
 * ids, Triangulate cuts, and the getters then read the pieces by index. Where ids are given they
 * are the corners' own positions, so an id in a piece leads straight back to the input corner. The
 * random test draws from a fixed seed, and the last test covers refused input, bad indices and a
 * failed allocation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/memory.h"
#include "foundation/polygon_division.h"
#include "foundation/polygon_measure.h"
#include "foundation/random.h"
#include "geometry_support.h"

namespace {

using Poly = std::vector<KvVec3>;

std::vector<int32_t> Ids(int n) {
    std::vector<int32_t> ids(n);
    for (int i = 0; i < n; ++i) ids[i] = i;
    return ids;
}

// Copies the id lists out of the sword into plain vectors, so that a whole result can be compared
// with == and no pointer into the sword is held.
std::vector<std::vector<int32_t>> PieceIds(const KvSword& sword) {
    std::vector<std::vector<int32_t>> out;
    for (int32_t k = 0; k < sword.GetNumPolygon(); ++k) {
        const KvArray<int32_t, 2>* ids = sword.GetVertexIdList(k);
        out.emplace_back(ids->begin(), ids->end());
    }
    return out;
}

TEST(KvSword, TableOfSmallPolygons) {
    using Pieces = std::vector<std::vector<int32_t>>;
    struct Case {
        const char* name;
        Poly corners;
        // Both the order of the pieces and the order of ids within a piece count, since the
        // vectors are compared with ==. The lobes show why ids are used: corners 2 and 5 are the
        // same point, and only the id tells which of them went into which triangle.
        Pieces pieces;
    } cases[] = {
        {"triangle stays whole", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}},
        {"unit square: (0, 2) first", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 2, 3}, {0, 1, 2}}},
        {"two lobes touching at a repeated corner",
         {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {2, 2, 0}, {0, 2, 0}, {1, 1, 0}},
         {{0, 1, 5}, {2, 3, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int n = static_cast<int>(c.corners.size());
        std::vector<int32_t> ids = Ids(n);
        KvSword sword;
        ASSERT_EQ(sword.SetInitialPolygon(n, c.corners.data(), ids.data()), 1);
        EXPECT_EQ(sword.Triangulate(0), 1);
        EXPECT_EQ(PieceIds(sword), c.pieces);
        for (int32_t k = 0; k < sword.GetNumPolygon(); ++k) {
            const KvArray<KvVec3, 1>* corners = sword.GetPolygon(k);
            const KvArray<int32_t, 2>* pieceIds = sword.GetVertexIdList(k);
            ASSERT_EQ(corners->GetN(), pieceIds->GetN());
            // The comparison is exact on purpose: cutting must hand back the input corners
            // unchanged, with the id list running parallel to the corner list.
            for (int64_t i = 0; i < corners->GetN(); ++i) EXPECT_EQ((*corners)[i], c.corners[(*pieceIds)[i]]);
        }
    }
}

TEST(KvSword, DegeneratePiecesAreDropped) {
    // A quadrilateral with a repeated corner is pinched there: a triangle and
    // a two-corner sliver, which is dropped.
    Poly quad = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    std::vector<int32_t> ids = Ids(4);
    KvSword sword;
    ASSERT_EQ(sword.SetInitialPolygon(4, quad.data(), ids.data()), 1);
    sword.Triangulate(0);
    // Four corners would normally give 4 - 2 = 2 triangles; with the sliver gone only one piece is
    // left.
    ASSERT_EQ(sword.GetNumPolygon(), 1);
    EXPECT_EQ(sword.GetPolygon(0)->GetN(), 3);
}

TEST(KvSword, LShapeIsCutOnlyAlongInsideDiagonals) {
    Poly ell = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
    std::vector<int32_t> ids = Ids(6);
    KvSword sword;
    ASSERT_EQ(sword.SetInitialPolygon(6, ell.data(), ids.data()), 1);
    sword.Triangulate(0);
    // Six corners and no repeated ones, so 6 - 2 = 4 triangles.
    ASSERT_EQ(sword.GetNumPolygon(), 4);
    double area = 0;
    for (const auto& piece : PieceIds(sword)) {
        ASSERT_EQ(piece.size(), 3u);
        // Corners 2 and 4 are (2, 1) and (1, 2), and their midpoint (1.5, 1.5) lies outside the L.
        // A triangle holding both ids must have that segment as a side, so finding the pair in one
        // piece is enough to show a bad cut.
        bool hasTwo = std::find(piece.begin(), piece.end(), 2) != piece.end();
        bool hasFour = std::find(piece.begin(), piece.end(), 4) != piece.end();
        EXPECT_FALSE(hasTwo && hasFour) << "the notch diagonal 2-4 was used";
        area += KvGetTriangleArea3(ell[piece[0]], ell[piece[1]], ell[piece[2]]);
    }
    // The L is a 2 by 1 bar plus a unit square, area 3. A cut across the notch would add area
    // outside the shape.
    EXPECT_NEAR(area, 3.0, 1e-12);
}

TEST(KvSword, RandomStarPolygonsGiveNMinusTwoTrianglesOfTheRightArea) {
    KvRandom rng(31);
    KvVec3 n(0.3, -0.5, 0.8);
    n.Normalize();
    KvVec3 u = n.GetArbitraryPerpendicularVector();
    u.Normalize();
    // With w = n x u, the product u x w is n again, so a polygon that runs counterclockwise in (u,
    // w) also does so around n. The orientation check below rests on this.
    KvVec3 w = n.Cross(u);
    for (int trial = 0; trial < 10; ++trial) {
        const int count = 50;
        std::vector<KvVec2> flat;
        for (int i = 0; i < count; ++i) {
            // Each corner gets its own fiftieth of the turn and, for draws from 0 to 1, moves by
            // at most 0.9 of it. The angles therefore rise strictly, and the outline cannot cross
            // itself however the radius jumps between 1 and 5.
            double t = 2 * M_PI * (i + 0.9 * rng.NextUnit()) / count;
            double r = 1 + 4 * rng.NextUnit();
            flat.push_back(KvVec2(r * std::cos(t), r * std::sin(t)));
        }
        double area = 0;
        // Half the sum of cross products of neighbouring corners gives the signed area, positive
        // here because the angles rise. The modulo joins the last corner to the first.
        for (int i = 0; i < count; ++i) area += flat[i].Cross(flat[(i + 1) % count]) / 2;
        Poly corners;
        for (const KvVec2& p : flat) corners.push_back(KvVec3(7, -3, 2) + u * p.x + w * p.y);
        std::vector<int32_t> ids = Ids(count);

        KvSword sword;
        ASSERT_EQ(sword.SetInitialPolygon(count, corners.data(), ids.data()), 1);
        sword.Triangulate(0);
        ASSERT_EQ(sword.GetNumPolygon(), count - 2);
        double sum = 0;
        for (int32_t k = 0; k < sword.GetNumPolygon(); ++k) {
            KvVec3 tri[3];
            ASSERT_EQ(sword.GetPolygon(tri, 3, k), 1);
            // Same orientation as the polygon.
            EXPECT_GT((tri[1] - tri[0]).Cross(tri[2] - tri[0]).Dot(n), 0.0);
            // The triangle areas carry no sign, so the sum alone would miss a flipped piece; the
            // orientation check before it covers that.
            sum += KvGetTriangleArea3(tri[0], tri[1], tri[2]);
        }
        EXPECT_NEAR(sum, area, 1e-9);
    }
}

TEST(KvSword, GettersAndFailures) {
    Poly square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    KvSword sword;
    EXPECT_STREQ(sword.GetClassName(), "KvSword");
    ASSERT_EQ(sword.SetInitialPolygon(4, square.data(), nullptr), 1);
    sword.Triangulate(0);
    ASSERT_EQ(sword.GetNumPolygon(), 2);
    EXPECT_EQ(sword.GetVertexIdList(0)->GetN(), 0);  // no ids were given
    // Two pieces have indices 0 and 1, so 2 is the first index past the end.
    EXPECT_EQ(sword.GetPolygon(2), nullptr);
    EXPECT_EQ(sword.GetVertexIdList(2), nullptr);
    EXPECT_EQ(sword.GetPolygon(-1), nullptr);
    KvVec3 two[2];
    EXPECT_EQ(sword.GetPolygon(two, 2, 0), 0);  // three corners do not fit
    // A return of 0 does not mean an untouched buffer: the first piece is 0, 2, 3, and the two
    // corners that fit were written, so slot 1 holds corner 2.
    EXPECT_EQ(two[1], square[2]);
    EXPECT_EQ(sword.GetPolygon(two, 2, 5), 0);

    // A new polygon replaces the old pieces, also when it is refused.
    Poly line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    // Four corners on one line enclose no area, so the polygon is refused although the count is
    // fine.
    EXPECT_EQ(sword.SetInitialPolygon(4, line.data(), nullptr), 0);
    EXPECT_EQ(sword.GetNumPolygon(), 0);
    EXPECT_EQ(sword.SetInitialPolygon(2, square.data(), nullptr), 0);
    Poly pinched = {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}};  // a triangle with two coincident corners
    EXPECT_EQ(sword.SetInitialPolygon(3, pinched.data(), nullptr), 0);
    EXPECT_EQ(sword.GetNumPolygon(), 0);
    // With no pieces left there is nothing to cut, and that counts as success.
    EXPECT_EQ(sword.Triangulate(0), 1);

    // Makes the next allocation fail, to show that running out of memory is reported as 0 and
    // leaves no half-built piece behind.
    KvFailNextAllocations = 1;
    EXPECT_EQ(sword.SetInitialPolygon(4, square.data(), nullptr), 0);
    // The counter is shared with other code, so it is cleared before anything else can run into a
    // failure that was not used up.
    KvFailNextAllocations = 0;
    EXPECT_EQ(sword.GetNumPolygon(), 0);
}

}  // namespace

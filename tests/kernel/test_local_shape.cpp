// Shared shape tests of the repairs: sharpest corner, flat-triangle kinds,
// sharp corners, convex ridges, the swap quad and vertex smoothing.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "kernel/local_shape.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/support/degrees.h"

namespace {


// The sharpest corner is the one with the largest cosine, so a higher result means a sharper
// polygon. Four right angles give 0.
TEST(LocalShapeTest, SharpestCornerCosine) {
    const KvVec3 square[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    EXPECT_NEAR(JdGetSharpestCornerCosine(4, square), 0.0, 1e-12);
    const KvVec3 same[] = {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}};
    // Coinciding points have no side to measure an angle from. The result is then the lowest
    // possible cosine, which reads as "not sharp".
    EXPECT_EQ(JdGetSharpestCornerCosine(3, same), -1.0);
    const KvVec3 needle[] = {{0, 0, 0}, {10, 0.1, 0}, {10, -0.1, 0}};
    // Each long side leaves the x axis by atan(0.1 / 10), so the tip at the origin is twice that,
    // about 1.15 degrees, with a cosine near 0.9998.
    EXPECT_NEAR(JdGetSharpestCornerCosine(3, needle), kvtest::CosOfDegrees(2 * std::atan(0.01) * 180 / std::numbers::pi), 1e-12);
}

// Kind 1 is a needle with two equal long sides, kind 2 a cap with one corner almost on the
// opposite side, and 0 is neither. The index of the sharpest corner is expected for all three
// kinds.
TEST(LocalShapeTest, FlatTriangleKinds) {
    struct Case {
        const char* name;
        KvVec3 p[3];
        int kind;
        int sharpest;
    };
    // In the cap both end corners measure about 0.57 degrees, and the first is expected. In the
    // third case the sides from corner 0 are 10 and about 10.5 long, too unequal for a needle,
    // though that corner is only about 0.05 degrees. Coinciding corners leave sides of 5, 5 and 0,
    // which still count as a needle.
    const Case cases[] = {
        {"isosceles needle, tip at 1", {{10, 0.1, 0}, {0, 0, 0}, {10, -0.1, 0}}, 1, 1},
        {"cap: corner near the long side", {{0, 0, 0}, {10, 0, 0}, {5, 0.05, 0}}, 2, 0},
        {"long sides differ, opposite side tiny", {{0, 0, 0}, {10, 0, 0}, {10.5, 0.01, 0}}, 0, 0},
        {"two corners coincide", {{0, 0, 0}, {5, 0, 0}, {5, 0, 0}}, 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Starting from -1, an index that was not written cannot pass for a valid corner.
        int sharpest = -1;
        EXPECT_EQ(JdClassifyFlatTriangle(sharpest, k.p), k.kind);
        EXPECT_EQ(sharpest, k.sharpest);
    }
}

TEST(LocalShapeTest, SharpCornerByLimit) {
    // The limit is passed as a cosine, so a corner counts as sharp when its cosine lies above it,
    // that is, when its angle is below 0.5 degrees.
    const double half = kvtest::CosOfDegrees(0.5);
    const double t = std::tan(0.2 * std::numbers::pi / 180);
    const KvVec3 sharp[] = {{0, 0, 0}, {1, -t, 0}, {1, t, 0}};            // 0.4 degrees at the origin
    const KvVec3 wide[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const KvVec3 degenerate[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    EXPECT_EQ(JdHasSharpCorner(sharp, half), 1);
    EXPECT_EQ(JdHasSharpCorner(wide, half), 0);
    // The points are collinear, so both end corners are 0 degrees with cosine 1, above even the
    // limit -1.0, the cosine of 180 degrees.
    EXPECT_EQ(JdHasSharpCorner(degenerate, -1.0), 1);
}

// Two triangles on the edge (0,0,0)-(0,1,0) bent by the given height; the
// normals point up when `outward`.
struct Hinge {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    KvShellVertexHandle p, q, a, b;

    // The outer corners go to z = -height, so a positive height makes a ridge along p-q and a
    // negative one a valley. Both triangles are ordered so that their computed normals have z > 0,
    // and they run the edge p-q in opposite directions.
    Hinge(double height, bool outward) {
        KvShell& s = shell->shl;
        p = s.AddVertex({0, 0, 0});
        q = s.AddVertex({0, 1, 0});
        a = s.AddVertex({1, 0.5, -height});
        b = s.AddVertex({-1, 0.5, -height});
        const KvShellVertexHandle t1[] = {p, a, q}, t2[] = {q, b, p};
        s.AddPolygon(3, t1);
        s.AddPolygon(3, t2);
        s.AutoComputeNormalAll(1, 1);
        // Only the stored normals are turned round; the vertex order stays as it was.
        if (!outward)
            for (KvShellPolygonHandle x = s.FindNextPolygon(nullptr); x; x = s.FindNextPolygon(x))
                s.SetNormalOfPolygon(x, -s.GetNormalOfPolygon(x));
    }
};

TEST(LocalShapeTest, ConvexEdge) {
    Hinge roof(0.5, true), valley(-0.5, true), boundary(0.5, true), inward(0.5, false);
    EXPECT_EQ(JdIsConvexEdge(roof.shell->shl, roof.shell->searchTable, roof.p, roof.q), 1);
    EXPECT_EQ(JdIsConvexEdge(valley.shell->shl, valley.shell->searchTable, valley.p, valley.q), 0);
    EXPECT_EQ(JdIsConvexEdge(boundary.shell->shl, boundary.shell->searchTable, boundary.p, boundary.a), 0);
    // This hinge has the same points and vertex order as the roof and differs only in its stored
    // normals, so the answer must depend on those.
    EXPECT_EQ(JdIsConvexEdge(inward.shell->shl, inward.shell->searchTable, inward.p, inward.q), 0);
}

TEST(LocalShapeTest, SwapQuadAndBothSplits) {
    Hinge h(0, true);
    const KvShell& s = h.shell->shl;
    JdSwapQuad quad;
    KvShellPolygonHandle t[2] = {nullptr, nullptr};
    ASSERT_EQ(JdMakeQuadForSwapping(quad, t, s, h.q, h.p), 1);
    // The first triangle (p, a, q) holds the edge as (q, p): Q0 = p.
    EXPECT_EQ(quad.q[0], h.p);
    EXPECT_EQ(quad.q[1], h.a);
    EXPECT_EQ(quad.q[2], h.q);
    EXPECT_EQ(quad.q[3], h.b);
    KvShellVertexHandle present[2][3], swapped[2][3];
    JdSplitQuadBothWays(present, swapped, quad);
    // The present split cuts the quad along Q0-Q2, the edge p-q. The swapped one cuts it along
    // Q1-Q3, so both of its triangles hold a and b.
    EXPECT_EQ(present[1][1], h.b);
    EXPECT_EQ(swapped[0][0], h.a);
    EXPECT_EQ(swapped[1][0], h.b);
    EXPECT_EQ(swapped[1][2], h.a);
    // Not two triangles on the edge: a boundary edge.
    EXPECT_EQ(JdMakeQuadForSwapping(quad, t, s, h.p, h.a), 0);
}

TEST(LocalShapeTest, SwapQuadRefusesQuadNeighbourAndRepeatedOppositeCorner) {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    KvShell& s = shell->shl;
    const KvShellVertexHandle p = s.AddVertex({0, 0, 0}), q = s.AddVertex({1, 0, 0}), a = s.AddVertex({0.5, 1, 0}),
                              b = s.AddVertex({0, -1, 0}), c = s.AddVertex({1, -1, 0});
    const KvShellVertexHandle tri[] = {p, q, a}, quad4[] = {q, p, b, c}, twin[] = {q, p, a};
    s.AddPolygon(3, tri);
    KvShellPolygonHandle quadPolygon = s.AddPolygon(4, quad4);
    JdSwapQuad quad;
    KvShellPolygonHandle t[2];
    EXPECT_EQ(JdMakeQuadForSwapping(quad, t, s, p, q), 0);
    // The quad must go before the twin is added, or three polygons would share the edge p-q and
    // the refusal would prove nothing about the repeated corner.
    s.DeletePolygon(quadPolygon);
    s.AddPolygon(3, twin);
    // Both triangles have a as the corner opposite the edge, so Q1 and Q3 would be the same vertex
    // and the swapped edge would have no length.
    EXPECT_EQ(JdMakeQuadForSwapping(quad, t, s, p, q), 0);
}

TEST(LocalShapeTest, SmoothingBlendsBackTowardsTheStart) {
    struct Case {
        double factor;
        double expectedZ;  // of the raised centre of a flat grid
    };
    for (const Case& k : {Case{1.0, 0.0}, Case{0.25, 0.75}}) {
        SCOPED_TRACE(k.factor);
        JdShellGroup group;
        JdShellHandle shell = group.CreateShell(nullptr);
        kvtest::GridShell grid;
        grid.Build(shell->shl, 2);
        const KvShellVertexHandle centre = grid.At(1, 1);
        shell->shl.ModifyVertexPosition(centre, {1, 1, 1});
        // This vertex belongs to no polygon, so it has no neighbours to be smoothed towards and
        // must keep its exact position.
        const KvShellVertexHandle lonely = shell->shl.AddVertex({5, 5, 5});
        const KvShellVertexHandle list[] = {centre, lonely};
        EXPECT_EQ(JdSmoothVertices(group, shell, 2, list, 0, 3, k.factor), 1);
        KvVec3 at;
        shell->shl.GetVertexPosition(at, centre);
        // Full smoothing brings the centre from z = 1 down to its flat surroundings at 0. With
        // factor 0.25 it goes a quarter of the way: 1 + 0.25 * (0 - 1) = 0.75.
        EXPECT_NEAR(at.z, k.expectedZ, 1e-12);
        // The neighbours lie symmetrically round the centre, so smoothing must not shift it
        // sideways.
        EXPECT_NEAR(at.x, 1.0, 1e-12);
        shell->shl.GetVertexPosition(at, lonely);
        EXPECT_EQ(at, KvVec3(5, 5, 5));
        // One undo step.
        group.UndoToMark(0);
        // The centre was raised directly on the shell, not through the group, so undo takes back
        // the smoothing but leaves the raise: z is 1 again, not 0.
        shell->shl.GetVertexPosition(at, centre);
        EXPECT_EQ(at, KvVec3(1, 1, 1));
    }
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    const KvShellVertexHandle v = shell->shl.AddVertex({0, 0, 0});
    EXPECT_EQ(JdSmoothVertices(group, shell, 1, &v, 1, 3, 0.5), 0);
}

}  // namespace

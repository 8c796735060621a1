/*
 * Checks a shell that starts as an octahedron and is cut by planes through its centre, so that
 * what remains describes the directions lying on the positive side of every cut. Cutting changes
 * the polygons and vertices in place, and the average direction is then taken from what is left.
 * Rebuilding the octahedron clears the cuts so that one shell can serve again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "blayer/octahedron_shell.h"

namespace {

TEST(OctahedronShell, CutsLeaveTheConeOfDirections) {
    const double r2 = 1.0 / std::sqrt(2.0), r3 = 1.0 / std::sqrt(3.0);
    struct Case {
        const char* name;
        std::vector<KvVec3> cuts;
        int found;
        KvVec3 direction;
        int polygons;
    };
    const Case cases[] = {
        {"no cut", {}, 0, KvVec3(), 8},
        {"upper half", {KvVec3(0, 0, 1)}, 1, KvVec3(0, 0, 1), 4},
        {"one octant", {KvVec3(1, 0, 0), KvVec3(0, 1, 0), KvVec3(0, 0, 1)}, 1, KvVec3(r3, r3, r3), 1},
        {"opposite half spaces", {KvVec3(0, 0, 1), KvVec3(0, 0, -1)}, 0, KvVec3(), 0},
        // Two triangles removed, four cut down, two kept whole.
        {"diagonal", {KvVec3(1, 1, 0)}, 1, KvVec3(r2, r2, 0), 6},
        {"too short to cut", {KvVec3(1e-9, 0, 0)}, 0, KvVec3(), 8},
        {"scaled normal", {KvVec3(0, 0, 7)}, 1, KvVec3(0, 0, 1), 4},
    };
    for (const Case& c : cases) {
        KvOctahedronShell shell;
        for (const KvVec3& n : c.cuts) shell.CutByPlane(n);
        // Starts from a value that no case expects, so a direction that was reported but not
        // written would be noticed.
        KvVec3 d(9, 9, 9);
        EXPECT_EQ(shell.GetAverageDirection(d), c.found) << c.name;
        EXPECT_EQ(shell.GetNumPolygon(), c.polygons) << c.name;
        // Without a found direction the output has no agreed value, so it isn't compared.
        if (c.found) {
            EXPECT_NEAR((d - c.direction).Length(), 0.0, 1e-9) << c.name;
        }
    }
}

TEST(OctahedronShell, DiagonalCutSplitsTheCrossedEdgesAtTheirMidpoints) {
    KvOctahedronShell shell;
    shell.CutByPlane(KvVec3(1, 1, 0));
    EXPECT_EQ(shell.nCut, 1);
    // The cut runs through the midpoints of the edges 1-2 and 0-3; the
    // vertex (-1, 0, 0) and (0, -1, 0) are gone.
    int midpoints = 0;
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) {
        const KvVec3 p = shell.GetVertex(v)->position;
        // No vertex may remain on the negative side of the plane; those on the plane itself pass
        // within rounding.
        EXPECT_GE(p.x + p.y, -1e-12);
        if ((p - KvVec3(-0.5, 0.5, 0)).Length() < 1e-12 || (p - KvVec3(0.5, -0.5, 0)).Length() < 1e-12) ++midpoints;
    }
    EXPECT_EQ(midpoints, 2);
    // The plane x + y = 0 passes through both poles, so it cuts a triangle from a corner to the
    // middle of the opposite edge and leaves a triangle, not a quadrilateral.
    for (KvShellPolygonHandle pl = shell.FindNextPolygon(nullptr); pl; pl = shell.FindNextPolygon(pl))
        EXPECT_EQ(shell.GetNumVertexOfPolygon(pl), 3);
}

TEST(OctahedronShell, RebuildingForgetsEveryCut) {
    KvOctahedronShell shell;
    shell.CutByPlane(KvVec3(0, 0, 1));
    shell.CutByPlane(KvVec3(0, 0, -1));
    KvVec3 d;
    // Two opposite cuts leave no polygon, so there is nothing to average.
    EXPECT_EQ(shell.GetAverageDirection(d), 0);
    // A cut of an empty shell changes nothing.
    shell.CutByPlane(KvVec3(1, 0, 0));
    EXPECT_EQ(shell.GetNumPolygon(), 0);
    shell.MakeOctahedron();
    EXPECT_EQ(shell.nCut, 0);
    EXPECT_EQ(shell.GetNumVertex(), 6);
    EXPECT_EQ(shell.GetNumPolygon(), 8);
    shell.CutByPlane(KvVec3(0, 1, 0));
    ASSERT_EQ(shell.GetAverageDirection(d), 1);
    EXPECT_NEAR((d - KvVec3(0, 1, 0)).Length(), 0.0, 1e-12);
}

}  // namespace

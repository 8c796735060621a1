// Distances over the boundary surface: straight answers on one plane, the
// direction sweep across a fold, walks through a vertex, and the walks that
// must give up.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "bubble/store.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

class GeodesicTest : public kvtest::BubbleTest {
protected:
    void Build() {
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(store.ConstructBoundaryStructureFromShell(1), KVOK);
    }
    KvBubble* FaceBubble(const KvVec3& p, double size = 1.0) {
        KvBubble* b = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
        b->SetKind(KV_BUBBLE_FACE);
        b->position = p;
        b->size[0] = b->size[1] = b->size[2] = size;
        b->boundaryLink = store.shell.GetPolygon(kvtest::PolygonAt(store, p));
        EXPECT_NE(b->boundaryLink, nullptr);
        return b;
    }
    KvShellPolygonHandle At(const KvVec3& p) { return kvtest::PolygonAt(store, p); }

    KvBubbleStore store;
};

TEST_F(GeodesicTest, PointsInOnePlaneGetTheChord) {
    kvtest::MakeUnitCube(store.shell);
    Build();
    struct Case {
        const char* what;
        KvVec3 a, b;
    } cases[] = {
        {"one triangle", {0.7, 0.2, 0}, {0.8, 0.1, 0}},
        {"two coplanar triangles", {0.7, 0.2, 0}, {0.2, 0.7, 0}},
    };
    for (const Case& c : cases) {
        KvVec3 u;
        double g = 0.0;
        KvBubbleSurfacePath path;
        ASSERT_EQ(store.FindGeodesicDistance(u, g, &path, FaceBubble(c.a), FaceBubble(c.b), nullptr), KVOK) << c.what;
        EXPECT_NEAR(g, (c.b - c.a).Length(), 1e-9) << c.what;
        EXPECT_NEAR((u - (c.b - c.a) / (c.b - c.a).Length()).Length(), 0.0, 1e-9) << c.what;
    }
}

TEST_F(GeodesicTest, AcrossAFoldThePathGoesOverTheEdge) {
    kvtest::MakeUnitCube(store.shell);
    Build();
    // b lies beyond the side's diagonal: the walk crosses one polygon on the way.
    const KvVec3 a(0.7, 0.4, 0), b(1, 0.4, 0.6);
    KvBubble* A = FaceBubble(a);
    KvBubble* B = FaceBubble(b);
    KvVec3 u;
    double g = 0.0;
    KvBubbleSurfacePath path;
    ASSERT_EQ(store.FindGeodesicDistance(u, g, &path, A, B, nullptr), KVOK);
    // Over the edge: 0.3 along the bottom and 0.6 up the side, never the
    // chord of 0.67 through the cube; the sweep's sixteenth-turn steps
    // leave it a little long.
    EXPECT_GE(g, 0.9 - 1e-9);
    EXPECT_LE(g, 0.9 * 1.05);
    EXPECT_NEAR(u.Length(), 1.0, 1e-9);
    EXPECT_NEAR(u.z, 0.0, 1e-9);
    ASSERT_EQ(path.GetN(), 1);
    EXPECT_NEAR(path[0].x, 1.0, 1e-9);
    EXPECT_NEAR(path[0].y, path[0].z, 1e-9);

    // The neighbour unfolded into A's plane lies at the path's length.
    KvVec3 unfolded, end;
    ASSERT_EQ(store.GetGeodesicNeighbourPosition(unfolded, end, A, B), KVOK);
    EXPECT_NEAR((unfolded - a).Length(), g, 1e-9);
    EXPECT_NEAR(unfolded.z, 0.0, 1e-9);
    EXPECT_GT(unfolded.x, 1.2);
    EXPECT_NEAR((end - path[path.GetN() - 1]).Length(), 0.0, 1e-9);

    // Too far for the walk's limit: no path.
    g = 0.0;
    EXPECT_EQ(store.FindGeodesicDistance(u, g, &path, At(a), a, At(b), b, 0.5, 0), KVERR);
    EXPECT_EQ(g, 1e32);
    // The bubble form's limit is five of A's sizes.
    A->size[0] = 0.1;
    EXPECT_EQ(store.FindGeodesicDistance(u, g, &path, A, B, nullptr), KVERR);
}

TEST_F(GeodesicTest, AWalkThroughAVertexGoesOnBeyondIt) {
    kvtest::MakeGrid(store.shell, 3);
    Build();
    // The line from a to b passes exactly through the grid point (1, 1).
    const KvVec3 a(0.2, 0.6, 0), b(1.8, 1.4, 0);
    double g = 0.0;
    ASSERT_EQ(store.CalculateDistanceOverBoundarySurface(g, nullptr, At(a), a, At(b), b, b - a, 10.0, 0), KVOK);
    EXPECT_NEAR(g, (b - a).Length(), 1e-9);
}

TEST_F(GeodesicTest, ANonManifoldEdgeStopsTheWalk) {
    const auto v = kvtest::MakeGrid(store.shell, 3);
    // A fin on the edge from (1, 0) to (1, 1), which the walk must cross.
    kvtest::AddPolygon(store.shell, {v[1], v[4], store.shell.AddVertex(KvVec3(1, 0.5, 1))});
    Build();
    const KvVec3 a(0.6, 0.3, 0), b(1.6, 0.3, 0);
    KvVec3 u;
    double g = 0.0;
    EXPECT_EQ(store.FindGeodesicDistance(u, g, nullptr, At(a), a, At(b), b, 10.0, 0), KVERR);
}

TEST_F(GeodesicTest, RefusalsAreReported) {
    kvtest::MakeUnitCube(store.shell);
    Build();
    const KvVec3 a(0.7, 0.4, 0), b(1, 0.4, 0.3);
    KvBubble* face = FaceBubble(a);
    KvBubble* free = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
    free->SetKind(KV_BUBBLE_FREE);
    KvVec3 u, p, end;
    double g = 0.0;
    {
        kvtest::StdoutCapture out;
        EXPECT_EQ(store.FindGeodesicDistance(u, g, nullptr, face, free, nullptr), KVERR);
        EXPECT_NE(out.Take().find("  This function is currently limited to face bubble to face bubble.\n"),
                  std::string::npos);
    }
    // The neighbour position falls back to the neighbour itself.
    EXPECT_EQ(store.GetGeodesicNeighbourPosition(p, end, face, free), KVERR);
    EXPECT_NEAR((p - free->position).Length(), 0.0, 0.0);

    store.shell.DetachSearchTable();
    {
        kvtest::StdoutCapture out;
        EXPECT_EQ(store.FindGeodesicDistance(u, g, nullptr, At(a), a, At(b), b, 10.0, 0), KVERR);
        EXPECT_NE(out.Take().find("KvBubbleStore::FindGeodesicDistance 2\n  This function requires shell search "
                                  "table.\n  (Must call PrepareBoundaryShellSearch() before this function)\n"),
                  std::string::npos);
    }
    store.shell.AttachSearchTable(store.searchTable);
}

}  // namespace

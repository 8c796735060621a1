// Triangles paired into quads, and every polygon split into quads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bubble/store.h"
#include "tests/bubble/shallow_region_fixtures.h"
#include "tests/bubble/surface_checks.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tools.h"

namespace {

using kvtest::AddPolygon;
using kvtest::AddVertices;
using kvtest::AllPolygons;
using kvtest::Corners;
using kvtest::CountBySize;

constexpr double kDegree = 3.14159265358979323846 / 180.0;

using QuadTest = kvtest::BubbleTest;

// Pairs the store's triangles; the pair table is built empty unless the
// store has const edges.
KVRESULT MakeQuadDominant(KvBubbleStore& store) {
    kvtest::StdoutCapture quiet;
    store.MakeConstEdgeHashTable(16, 0);
    return store.CreateQuadDominantMeshOutOfTriangularMesh();
}

// Two triangles (a, b, c) and (a, c, d) of the quadrilateral a, b, c, d.
KvBubbleStore* TwoTriangles(KvBubbleStore& store, std::vector<KvVec3> corners) {
    auto v = AddVertices(store.shell, corners);
    store.shell.GetPolygon(AddPolygon(store.shell, {v[0], v[1], v[2]}))->faceGroupId = 5;
    store.shell.GetPolygon(AddPolygon(store.shell, {v[0], v[2], v[3]}))->faceGroupId = 7;
    return &store;
}

std::vector<KvVec3> Rhombus(double degrees) {
    const double c = std::cos(degrees * kDegree), s = std::sin(degrees * kDegree);
    return {{0, 0, 0}, {1, 0, 0}, {1 + c, s, 0}, {c, s, 0}};
}

TEST_F(QuadTest, PairsOfTrianglesByShape) {
    struct Case {
        const char* name;
        std::vector<KvVec3> corners;
        int64_t quads;
    };
    const std::vector<Case> cases = {
        {"square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 1},
        {"rhombus 40/140", Rhombus(40), 1},
        {"rhombus 30/150", Rhombus(30), 0},
        // Reflex at c: the other diagonal runs outside.
        {"dart", {{0, 0, 0}, {4, 1, 0}, {1.5, 1.5, 0}, {1, 4, 0}}, 0},
        // Two of the corners a hundredth apart in a unit square.
        {"sliver", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1.01, 0}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvBubbleStore store;
        ASSERT_EQ(MakeQuadDominant(*TwoTriangles(store, c.corners)), KVOK);
        EXPECT_EQ(CountBySize(store.shell)[4], c.quads);
        EXPECT_EQ(CountBySize(store.shell)[3], 2 - 2 * c.quads);
    }
}

TEST_F(QuadTest, TheQuadTakesTheFirstTriangleAndItsTurn) {
    KvBubbleStore store;
    TwoTriangles(store, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    store.shell.GetPolygon(store.shell.FindNextPolygon(nullptr))->SetFaceFlags(2);
    ASSERT_EQ(MakeQuadDominant(store), KVOK);
    ASSERT_EQ(store.shell.GetNumPolygon(), 1);
    const KvShellPolygonHandle quad = store.shell.FindNextPolygon(nullptr);
    EXPECT_EQ(store.shell.GetPolygon(quad)->faceGroupId, 5);
    EXPECT_EQ(store.shell.GetPolygon(quad)->GetFaceFlags(), 2);
    EXPECT_EQ(store.shell.GetNumFaceAttribute(), 1);
    const auto c = Corners(store.shell, quad);
    const KvVec3 n = (c[1]->payload.position - c[0]->payload.position)
                         .Cross(c[2]->payload.position - c[1]->payload.position);
    EXPECT_GT(n.z, 0.0);
}

TEST_F(QuadTest, ConstEdgeDiagonalIsNeverPaired) {
    KvBubbleStore store;
    TwoTriangles(store, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    const auto v = kvtest::AllVertices(store.shell);
    ASSERT_TRUE(kvtest::MakeConstEdge(store, 0, {v[0], v[2]}));
    ASSERT_EQ(MakeQuadDominant(store), KVOK);
    EXPECT_EQ(CountBySize(store.shell)[3], 2);
}

TEST_F(QuadTest, WithoutThePairTableNothingIsPaired) {
    KvBubbleStore store;
    TwoTriangles(store, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    kvtest::StdoutCapture capture;
    EXPECT_EQ(store.CreateQuadDominantMeshOutOfTriangularMesh(), KVERR);
    EXPECT_EQ(capture.Take(),
              "KvBubbleStore::CreateQuadDominantMeshOutOfTriangularMesh()\n"
              "  This function works only after surface remeshing.\n");
    EXPECT_EQ(store.shell.GetNumPolygon(), 2);
}

// A square (a, b, c), (a, c, d) and a third triangle (d, c, e) that makes
// a fair but not rectangular quad with (a, c, d): the square wins, whichever
// order the triangles were made in.
TEST_F(QuadTest, BestScoredPairsWin) {
    const std::vector<KvVec3> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.634, 1.634, 0}};
    const int triangles[3][3] = {{0, 1, 2}, {0, 2, 3}, {3, 2, 4}};
    for (int reversed = 0; reversed < 2; ++reversed) {
        SCOPED_TRACE(reversed);
        KvBubbleStore store;
        auto v = AddVertices(store.shell, p);
        for (int i = 0; i < 3; ++i) {
            const int* t = triangles[reversed ? 2 - i : i];
            AddPolygon(store.shell, {v[t[0]], v[t[1]], v[t[2]]});
        }
        ASSERT_EQ(MakeQuadDominant(store), KVOK);
        ASSERT_EQ(CountBySize(store.shell)[4], 1);
        for (KvShellPolygonHandle q : AllPolygons(store.shell)) {
            if (store.shell.GetNumVertexOfPolygon(q) != 4) continue;
            const auto c = Corners(store.shell, q);
            EXPECT_EQ(std::set<KvShellVertexHandle>(c.begin(), c.end()),
                      std::set<KvShellVertexHandle>({v[0], v[1], v[2], v[3]}));
        }
    }
    // Alone, the second pair makes its quad.
    KvBubbleStore store;
    auto v = AddVertices(store.shell, p);
    AddPolygon(store.shell, {v[0], v[2], v[3]});
    AddPolygon(store.shell, {v[3], v[2], v[4]});
    ASSERT_EQ(MakeQuadDominant(store), KVOK);
    EXPECT_EQ(CountBySize(store.shell)[4], 1);
}

TEST_F(QuadTest, FanTrianglesJoinOneQuadEach) {
    KvBubbleStore store;
    kvtest::MakeFan(store.shell, 6);
    ASSERT_EQ(MakeQuadDominant(store), KVOK);
    auto count = CountBySize(store.shell);
    EXPECT_GE(count[4], 2);
    EXPECT_EQ(2 * count[4] + count[3], 6);
}

// The quad q0..q3 hinged along q1–q3: its corner normals at q0 and q2 are
// the given angle apart.
std::vector<KvVec3> Hinged(double degrees, double scale) {
    const double c = std::cos(degrees * kDegree / 2), s = std::sin(degrees * kDegree / 2);
    return {KvVec3(0, -c, s) * scale, KvVec3(-1, 0, 0) * scale, KvVec3(0, c, s) * scale, KvVec3(1, 0, 0) * scale};
}

TEST_F(QuadTest, ShapeTest) {
    struct Case {
        const char* name;
        std::vector<KvVec3> corners;
        KVBOOL shape;
    };
    const std::vector<Case> cases = {
        {"flat", Hinged(0, 1), 1},
        {"folded 79 degrees", Hinged(79, 1), 1},
        {"folded 81 degrees", Hinged(81, 1), 0},
        // Small quads are scaled up before the planar tests see them.
        {"side 1e-3", Hinged(0, 1e-3), 1},
        {"side 1e-3 folded 81 degrees", Hinged(81, 1e-3), 0},
        {"two corners within the tolerance", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1 + 1e-7, 0}}, 0},
        // q1–q3 runs outside the dart.
        {"dart", {{1.5, 1.5, 0}, {1, 4, 0}, {0, 0, 0}, {4, 1, 0}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvBubbleStore store;
        const auto v = AddVertices(store.shell, c.corners);
        const KvShellVertexHandle quad[4] = {v[0], v[1], v[2], v[3]};
        EXPECT_EQ(store.CheckQuadShape(quad), c.shape);
    }
}

TEST_F(QuadTest, ConvexityTest) {
    KvBubbleStore store;
    const auto v = AddVertices(store.shell, {{0, 0, 0}, {4, 1, 0}, {1.5, 1.5, 0}, {1, 4, 0}, {3, 3, 0}});
    const KvShellVertexHandle dart[4] = {v[0], v[1], v[2], v[3]};
    const KvShellVertexHandle kite[4] = {v[0], v[1], v[4], v[3]};
    const KvShellVertexHandle backwards[4] = {v[0], v[3], v[4], v[1]};
    EXPECT_EQ(store.CheckQuadConvexity(dart), 0);
    EXPECT_EQ(store.CheckQuadConvexity(kite), 1);
    EXPECT_EQ(store.CheckQuadConvexity(backwards), 1);
}

// Polygons split into quads: new vertices are the midpoints (shared by
// neighbours) and one centre per polygon.
TEST_F(QuadTest, AllQuadSplitsEveryPolygon) {
    struct Case {
        const char* name;
        std::vector<KvVec3> corners;
        int64_t newVertices;
        double area;
    };
    const std::vector<Case> cases = {
        {"triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 4, 0.5},
        {"quad", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 5, 1.0},
        {"pentagon", {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0}}, 6, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvBubbleStore store;
        std::vector<KvShellVertexHandle> v = AddVertices(store.shell, c.corners);
        const KvShellPolygonHandle p = store.shell.AddPolygon(static_cast<int64_t>(v.size()), v.data());
        store.shell.GetPolygon(p)->faceGroupId = 9;
        ASSERT_EQ(store.ConvertQuadDominantToAllQuad(), KVOK);
        const int64_t n = static_cast<int64_t>(c.corners.size());
        EXPECT_EQ(store.shell.GetNumVertex(), n + c.newVertices);
        EXPECT_EQ(CountBySize(store.shell), (std::map<int64_t, int64_t>{{4, n}}));
        for (KvShellPolygonHandle q : AllPolygons(store.shell))
            EXPECT_EQ(store.shell.GetPolygon(q)->faceGroupId, 9);
        EXPECT_NEAR(kvtest::SurfaceArea(store.shell), c.area, 1e-12);
    }
}

// A triangle beside a pentagon: both split, the shared side once.
TEST_F(QuadTest, NeighboursShareTheirMidpoints) {
    KvBubbleStore store;
    auto v = AddVertices(store.shell, {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0}, {3, 0.5, 0}});
    AddPolygon(store.shell, {v[0], v[1], v[2], v[3], v[4]});
    AddPolygon(store.shell, {v[1], v[5], v[2]});
    ASSERT_EQ(store.ConvertQuadDominantToAllQuad(), KVOK);
    // 6 corners, 7 sides, 2 centres.
    EXPECT_EQ(store.shell.GetNumVertex(), 6 + 7 + 2);
    EXPECT_EQ(CountBySize(store.shell), (std::map<int64_t, int64_t>{{4, 8}}));
    int64_t inner = 0;
    for (const auto& [edge, count] : kvtest::EdgeUse(store.shell)) {
        EXPECT_LE(count, 2);
        inner += count == 2;
    }
    EXPECT_EQ(inner, 5 + 3 + 2);  // spokes of both, and the shared side's two halves
}

TEST_F(QuadTest, ConstEdgesTakeTheMidpoints) {
    KvBubbleStore store;
    auto v = AddVertices(store.shell, {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0}});
    AddPolygon(store.shell, {v[0], v[1], v[2], v[3], v[4]});
    KvBubbleEdgeGroup* loop = kvtest::MakeConstEdge(store, 1, {v[0], v[1], v[2], v[3], v[4]});
    KvBubbleEdgeGroup* open = kvtest::MakeConstEdge(store, 0, {v[1], v[2], v[3]});
    ASSERT_TRUE(loop && open);
    ASSERT_EQ(store.ConvertQuadDominantToAllQuad(), KVOK);
    ASSERT_EQ(loop->vertexList.GetN(), 10);
    EXPECT_EQ(loop->edgeChain.GetN(), 10);
    ASSERT_EQ(open->vertexList.GetN(), 5);
    EXPECT_EQ(open->edgeChain.GetN(), 4);
    // Every second vertex is the midpoint of its neighbours.
    for (int64_t i = 1; i < 10; i += 2) {
        const KvVec3 mid = (loop->vertexList[i - 1]->payload.position + loop->vertexList[(i + 1) % 10]->payload.position) * 0.5;
        EXPECT_NEAR((loop->vertexList[i]->payload.position - mid).Length(), 0.0, 1e-12) << i;
    }
    EXPECT_EQ(open->vertexList[1], loop->vertexList[3]);
}

int64_t EulerCharacteristic(const KvShell& shell) {
    return shell.GetNumVertex() - static_cast<int64_t>(kvtest::EdgeUse(shell).size()) + shell.GetNumPolygon();
}

// Quads only, no vertex on one polygon alone, every edge used twice, and
// the surface's Euler characteristic kept.
void ExpectClosedQuadSurface(const KvShell& shell, int64_t euler) {
    EXPECT_EQ(CountBySize(shell).size(), 1u);
    EXPECT_EQ(CountBySize(shell).begin()->first, 4);
    std::map<KvShellVertexHandle, int> use;
    for (KvShellPolygonHandle p : AllPolygons(shell))
        for (KvShellVertexHandle v : Corners(shell, p)) ++use[v];
    EXPECT_EQ(static_cast<int64_t>(use.size()), shell.GetNumVertex());
    for (const auto& [v, n] : use) EXPECT_GE(n, 2);
    const auto edges = kvtest::EdgeUse(shell);
    for (const auto& [edge, count] : edges) EXPECT_EQ(count, 2);
    EXPECT_EQ(EulerCharacteristic(shell), euler);
}

class QuadRealPartTest : public kvtest::BubbleTest, public testing::WithParamInterface<const char*> {};

// The parts as triangulated: quads are convex with fair corners, no
// triangle is used twice, the surface stays closed; the all-quad surface
// of the quad-dominant one is closed too.
TEST_P(QuadRealPartTest, QuadDominantThenAllQuad) {
    const std::string path = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + GetParam() + ".srf";
    KvBubbleStore store;
    {
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(store.shell.LoadSrf(path.c_str(), nullptr, nullptr), KVOK);
    }
    const int64_t nTriangle = CountBySize(store.shell)[3];
    const int64_t euler = EulerCharacteristic(store.shell);
    // The sphere is one.
    if (std::string(GetParam()) == "sphere-surf") {
        EXPECT_EQ(euler, 2);
    }
    ASSERT_EQ(nTriangle, store.shell.GetNumPolygon());
    ASSERT_EQ(MakeQuadDominant(store), KVOK);
    kvtest::ExpectFairQuadDominantSurface(store, nTriangle);

    ASSERT_EQ(store.ConvertQuadDominantToAllQuad(), KVOK);
    ExpectClosedQuadSurface(store.shell, euler);
}

INSTANTIATE_TEST_SUITE_P(Surfaces, QuadRealPartTest, testing::Values("lever", "object", "sphere-surf", "t13_data"));

}  // namespace

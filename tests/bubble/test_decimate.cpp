// Decimation of the boundary vertices without bubbles: single vertices,
// polygon patches and const-edge vertices, each replaced whole or not at all.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bubble/store.h"
#include "tests/bubble/shallow_region_fixtures.h"

namespace {

using kvtest::AddPolygon;
using kvtest::AddVertices;
using kvtest::AllPolygons;
using kvtest::Corners;

void Anchor(KvBubbleStore& store, KvShellVertexHandle v) { kvtest::AddNodeBubbleAt(store, v); }

// Looks the handle up among the live ones without reading through it, since a deleted vertex must
// not be dereferenced.
bool IsLive(const KvShell& shell, KvShellVertexHandle v) {
    for (KvShellVertexHandle u : kvtest::AllVertices(shell))
        if (u == v) return true;
    return false;
}

// The shell as text with its polygons sorted: a rolled-back removal melts
// its polygons back at the end of the list.
std::string SortedDescription(const KvShell& shell) {
    // Splits the description into lines and sorts them, so two shells with the same content
    // compare equal whatever the order of their polygons.
    std::istringstream in(kvtest::DescribeShell(shell));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

// Sides on the border are used once, inner ones twice; three or more would mean that sheets of the
// surface meet there.
void ExpectManifold(const KvShell& shell) {
    for (const auto& [edge, count] : kvtest::EdgeUse(shell)) EXPECT_LE(count, 2);
}

class DecimateTest : public kvtest::BubbleTest {
protected:
    // The n by n grid with every border vertex anchored: (n - 2)² free.
    std::vector<KvShellVertexHandle> AnchoredGrid(int n) {
        // For n = 6 this leaves 20 anchored border vertices and 16 free ones. The polygons get
        // face group 3, which the tests look for later.
        std::vector<KvShellVertexHandle> v = kvtest::MakeGrid(store.shell, n);
        kvtest::FinishGroups(store, 3);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                if (x == 0 || y == 0 || x == n - 1 || y == n - 1) Anchor(store, v[x + n * y]);
        // This resets the scratch marks of all vertices, so a test that marks one by hand has to
        // do so afterwards.
        store.MarkConstrainedVertex();
        return v;
    }
    std::string Run(const std::function<void()>& body) {
        kvtest::StdoutCapture capture;
        body();
        return capture.Take();
    }

    KvBubbleStore store;
};

TEST_F(DecimateTest, AVertexOfNoPolygonIsDeletedAndCounted) {
    const KvShellVertexHandle v = store.shell.AddVertex(KvVec3(1, 2, 3));
    int deleted = 0;
    EXPECT_EQ(store.DecimateVertexOneByOne(nullptr, deleted, v), 1);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(store.shell.GetNumVertex(), 0);
}

TEST_F(DecimateTest, AFanWhoseOutlineIsANewTriangleBecomesThatTriangle) {
    const std::vector<KvShellVertexHandle> v = kvtest::MakeFan(store.shell, 3);
    kvtest::FinishGroups(store, 5);
    store.shell.GetPolygon(AllPolygons(store.shell)[1])->faceGroupId = 6;  // a border through the fan
    int deleted = 0;
    ASSERT_EQ(store.DecimateVertexOneByOne(nullptr, deleted, v[3]), 1);
    EXPECT_EQ(deleted, 1);
    EXPECT_FALSE(IsLive(store.shell, v[3]));
    ASSERT_EQ(store.shell.GetNumPolygon(), 1);
    const KvShellPolygonHandle t = AllPolygons(store.shell)[0];
    // The polygons carried 5, 6 and 5; the new one takes 5, so a group border through the fan does
    // not block the removal.
    EXPECT_EQ(store.shell.GetPolygon(t)->faceGroupId, 5);
    KvVec3 n;
    ASSERT_EQ(store.shell.ComputeNormalOfPolygon(n, t), KVOK);
    EXPECT_GT(n.z, 0.0);  // the fan's turn
}

TEST_F(DecimateTest, AFanWhoseOutlineTriangleExistsStays) {
    // The apex of a tetrahedron: its outline is the base, already a polygon.
    const std::vector<KvShellVertexHandle> v =
        AddVertices(store.shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3, 0.3, 1}});
    AddPolygon(store.shell, {v[0], v[2], v[1]});
    AddPolygon(store.shell, {v[0], v[1], v[3]});
    AddPolygon(store.shell, {v[1], v[2], v[3]});
    AddPolygon(store.shell, {v[2], v[0], v[3]});
    // The unsorted text is compared here, so a refusal must leave even the order of the polygons
    // unchanged.
    const std::string before = kvtest::DescribeShell(store.shell);
    int deleted = 0;
    // Filling the hole would need the triangle 0, 1, 2, which the base already is, and the two
    // would lie on each other. The method returns 0 and leaves the vertex.
    const std::string out = Run([&] { EXPECT_EQ(store.DecimateVertexOneByOne(nullptr, deleted, v[3]), 0); });
    EXPECT_NE(out.find("KvBubbleStore::DecimateVertexOneByOne()\n  About to create an overlapping polygon.\n"
                       "  Skipping this vertex.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(kvtest::DescribeShell(store.shell), before);
}

TEST_F(DecimateTest, VertexPassesRemoveEveryFreeVertexOfAGrid) {
    AnchoredGrid(6);
    const double area = kvtest::SurfaceArea(store.shell);
    int deleted = 0;
    // A limit of 0 means none, and the call returns 0 because no limit ended the run.
    Run([&] { EXPECT_EQ(store.DecimateVertexAll(nullptr, deleted, 0), 0); });
    EXPECT_EQ(deleted, 16);
    // 36 - 16 = 20, the border alone. The grid is flat, so the area below stays the same unless
    // the new polygons overlap or leave a gap.
    EXPECT_EQ(store.shell.GetNumVertex(), 20);
    EXPECT_EQ(store.CheckNodeBubbleOnEveryVertex(), KVOK);
    EXPECT_NEAR(kvtest::SurfaceArea(store.shell), area, 1e-9);
    ExpectManifold(store.shell);
    for (KvShellPolygonHandle p : AllPolygons(store.shell)) EXPECT_EQ(store.shell.GetPolygon(p)->faceGroupId, 3);
}

TEST_F(DecimateTest, AVertexThatCannotGoDoesNotEndThePassesNorShortenTheCount) {
    AnchoredGrid(6);
    // Beside the grid, the apex of a tetrahedron on an anchored base.
    const std::vector<KvShellVertexHandle> t =
        AddVertices(store.shell, {{10, 0, 0}, {11, 0, 0}, {10, 1, 0}, {10.3, 0.3, 1}});
    AddPolygon(store.shell, {t[0], t[2], t[1]});
    AddPolygon(store.shell, {t[0], t[1], t[3]});
    AddPolygon(store.shell, {t[1], t[2], t[3]});
    AddPolygon(store.shell, {t[2], t[0], t[3]});
    // The base is anchored but the apex stays free, and since its outline is the base triangle it
    // cannot be removed: a free vertex that the passes meet in vain.
    for (int i = 0; i < 3; ++i) Anchor(store, t[i]);
    int deleted = 0;
    const std::string out = Run([&] { store.DecimateVertexAll(nullptr, deleted, 0); });
    EXPECT_EQ(deleted, 16);
    EXPECT_NE(out.find("Pass 1\n"), std::string::npos) << out;
    EXPECT_TRUE(IsLive(store.shell, t[3]));
}

TEST_F(DecimateTest, ALimitStopsRightAfterItsRemovalWithinThePass) {
    AnchoredGrid(6);
    int deleted = 0;
    // Here 1 says that the limit ended the run. The third removal is in the first pass, leaving 36
    // - 3 = 33 vertices, and no further pass may start.
    const std::string out = Run([&] { EXPECT_EQ(store.DecimateVertexAll(nullptr, deleted, 3), 1); });
    EXPECT_EQ(deleted, 3);
    EXPECT_EQ(store.shell.GetNumVertex(), 33);
    EXPECT_NE(out.find("Pass 0\n"), std::string::npos);
    EXPECT_EQ(out.find("Pass 1\n"), std::string::npos) << out;
}

TEST_F(DecimateTest, PolygonPatchesWithFreeVerticesGoWhole) {
    AnchoredGrid(7);
    const double area = kvtest::SurfaceArea(store.shell);
    const int64_t before = store.shell.GetNumVertex();
    int deleted = 0;
    Run([&] {
        // One sweep can leave free vertices for the next, so sweeps run until one deletes nothing,
        // with 10 as a bound against an endless loop. n starts at 0 each time and counts a single
        // sweep.
        for (int sweep = 0; sweep < 10; ++sweep) {
            int n = 0;
            EXPECT_EQ(store.DecimatePolygonAll(nullptr, n), 1);
            deleted += n;
            if (n == 0) break;
        }
    });
    EXPECT_GT(deleted, 0);
    EXPECT_LT(store.shell.GetNumVertex(), before);
    // Vertices inside a replaced patch must be gone from the shell, not merely unused by its
    // polygons.
    for (KvShellVertexHandle u : kvtest::AllVertices(store.shell)) EXPECT_GT(store.shell.GetVertexReferenceCount(u), 0);
    EXPECT_NEAR(kvtest::SurfaceArea(store.shell), area, 1e-9);
    ExpectManifold(store.shell);
}

TEST_F(DecimateTest, APolygonWithAnAnchoredOrConstrainedVertexIsLeftSilently) {
    const std::vector<KvShellVertexHandle> v = AnchoredGrid(5);
    const std::string before = kvtest::DescribeShell(store.shell);
    // The square at the grid's corner touches anchors; the middle one's
    // patch reaches them as inner vertices only through the border.
    const KvShellPolygonHandle corner = AllPolygons(store.shell)[0];
    v[12]->payload.Scratch() = 1;  // constrained centre
    // With two triangles to a square and four squares to a row, index 2 · (1 + 4 · 1) = 10 is the
    // first triangle of square (1, 1), whose corners are 6, 7, 11 and 12.
    const KvShellPolygonHandle middle = AllPolygons(store.shell)[2 * (1 + 4 * 1)];
    int deleted = 0;
    const std::string out = Run([&] {
        EXPECT_EQ(store.DecimatePolygon(corner, nullptr, deleted), 0);
        EXPECT_EQ(store.DecimatePolygon(middle, nullptr, deleted), 0);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(kvtest::DescribeShell(store.shell), before);
}

// Corner (-8.865, -21.375, -148.941) of a machined part where a floor meets
// two walls, with the ring of polygons around its fan, as the remesh had
// them when the corner's removal flattened the floor over itself. Every
// vertex but the corner carries a bubble.
struct FoldFixture {
    // Positions are referred to by index: 1 is the corner, 0 and 2 to 21 are its neighbours, 22 to
    // 39 belong to the outer ring.
    std::vector<KvVec3> at{
        {-13.091022, -19.583359, -148.941}, {-8.865, -21.375, -148.941}, {-11.530168, -20.65542, -148.941},
        {-12.698418, -19.363838, -149.893654}, {-8.044717, -24.821833, -148.941}, {-8.928257, -21.987211, -148.941},
        {-10.271407, -21.575114, -148.941}, {-3.013, -22.818, -148.941}, {-4.799248, -22.996778, -148.941},
        {-8.239181, -23.488495, -148.941}, {-7.561161, -22.312209, -148.941}, {-14.202, -18.575, -156.941},
        {-11.346745, -20.072979, -152.498951}, {-11.450956, -20.018306, -150.04511},
        {-11.400365, -20.044848, -151.24752}, {-8.865, -21.375, -156.941}, {-10.04077, -20.758145, -153.650962},
        {-10.133803, -20.709336, -150.908182}, {-10.096901, -20.728696, -152.299211},
        {-6.101156, -22.056515, -149.231507}, {-7.44444, -21.725285, -149.607014},
        {-8.829103, -21.383852, -149.849647}, {-12.899678, -20.807507, -148.941},
        {-13.985102, -18.688793, -149.573754}, {-11.64284, -22.005237, -148.941}, {-9.303116, -23.382069, -148.941},
        {-7.110953, -27.633281, -148.941}, {-3.559568, -24.503635, -148.941}, {-4.70148, -22.401651, -150.407451},
        {-6.12366, -23.384023, -148.941}, {-7.160724, -23.503742, -148.941}, {-12.516684, -19.459183, -153.842161},
        {-14.017294, -18.671904, -156.688865}, {-12.567791, -19.43237, -152.486788},
        {-12.630268, -19.399592, -151.154019}, {-10.120316, -20.716412, -154.971969},
        {-8.804836, -21.389835, -151.083641}, {-11.284183, -20.105802, -153.796466},
        {-6.044146, -22.070573, -150.517353}, {-7.410147, -21.733741, -150.863458},
    };
    // The first 21 triangles share index 1 and form the fan; the rest surround it and supply the
    // neighbours a folded polygon is compared with.
    std::vector<std::vector<int>> polygons{
        {0, 1, 2}, {3, 1, 0}, {1, 4, 5}, {2, 1, 6}, {1, 5, 6}, {1, 7, 8}, {9, 1, 10}, {1, 8, 10}, {11, 1, 12},
        {1, 13, 14}, {12, 1, 14}, {13, 1, 3}, {15, 1, 16}, {1, 11, 17}, {16, 1, 18}, {1, 17, 18}, {7, 1, 19},
        {19, 1, 20}, {20, 1, 21}, {1, 15, 21}, {4, 1, 9},
        {22, 0, 2}, {23, 3, 0}, {24, 2, 6}, {5, 4, 25}, {9, 26, 4}, {6, 5, 25}, {7, 27, 8}, {7, 19, 28},
        {10, 8, 29}, {9, 10, 30}, {11, 12, 31}, {17, 11, 32}, {12, 14, 33}, {14, 13, 34}, {13, 3, 34}, {15, 16, 35},
        {15, 36, 21}, {16, 18, 37}, {18, 17, 37}, {19, 20, 38}, {20, 21, 39},
    };
    int corner = 1;
};

// The sharpest turn between two polygons sharing a side: -1 for a polygon
// folded flat onto its neighbour.
double SharpestTurn(const KvShell& shell) {
    // Keyed by the two search keys, smaller one first, so that the polygons on both sides of an
    // edge, which run along it in opposite directions, meet in one entry.
    std::map<std::pair<uint32_t, uint32_t>, std::vector<KvVec3>> sides;
    for (KvShellPolygonHandle p : AllPolygons(shell)) {
        const std::vector<KvShellVertexHandle> c = Corners(shell, p);
        KvVec3 n;
        // Summing the cross products of the triangles fanned out from corner 0 gives a normal for
        // a polygon of more than three sides too, concave ones included.
        for (size_t i = 1; i + 1 < c.size(); ++i)
            n = n + (c[i]->payload.position - c[0]->payload.position)
                        .Cross(c[i + 1]->payload.position - c[0]->payload.position);
        n.Normalize();
        for (size_t i = 0; i < c.size(); ++i) {
            const uint32_t a = shell.GetSearchKey(c[i]), b = shell.GetSearchKey(c[(i + 1) % c.size()]);
            sides[{std::min(a, b), std::max(a, b)}].push_back(n);
        }
    }
    // Neighbours in one plane give 1, at a right angle 0, folded back -1. The minimum starts at 1,
    // which is also the answer when no two polygons share a side.
    double sharpest = 1.0;
    // Sides used by one polygon, or by more than two, are left out.
    for (const auto& [side, normals] : sides)
        if (normals.size() == 2) sharpest = std::min(sharpest, normals[0].Dot(normals[1]));
    return sharpest;
}

TEST_F(DecimateTest, ACornerWhoseRemovalWouldFoldTheSurfaceStays) {
    const FoldFixture f;
    std::vector<KvShellVertexHandle> v;
    for (const KvVec3& p : f.at) v.push_back(store.shell.AddVertex(p));
    for (const std::vector<int>& ids : f.polygons) {
        std::vector<KvShellVertexHandle> c;
        for (int i : ids) c.push_back(v[i]);
        store.shell.AddPolygon(static_cast<int64_t>(c.size()), c.data());
    }
    kvtest::FinishGroups(store, 2);
    for (int i = 0; i < static_cast<int>(v.size()); ++i)
        if (i != f.corner) Anchor(store, v[i]);
    store.MarkConstrainedVertex();
    // A dot product of -0.5 is a turn of 120 degrees between normals. The part's own edges are
    // gentler than that, so a sharper turn afterwards comes from the removal.
    ASSERT_GT(SharpestTurn(store.shell), -0.5);
    const std::string before = SortedDescription(store.shell);
    int deleted = 0;
    // The result is not checked: removing the corner with another fill is acceptable, provided
    // nothing folds. If it stays, the shell must match the earlier one up to polygon order.
    Run([&] { store.DecimateVertexOneByOne(nullptr, deleted, v[f.corner]); });
    EXPECT_GT(SharpestTurn(store.shell), -0.5);
    ExpectManifold(store.shell);
    if (IsLive(store.shell, v[f.corner])) {
        EXPECT_EQ(SortedDescription(store.shell), before);
    }
}

// ---------------------------------------------------------------------------
// const edges

class DecimateConstEdgeTest : public DecimateTest {
protected:
    // The 5 by 5 grid, its borders anchored, a const edge along row y = 2.
    void SetUp() override {
        DecimateTest::SetUp();
        v = AnchoredGrid(5);
    }
    // Vertex 10 is on the border and anchored already; 11, 12 and 13 are inner vertices and stay
    // free unless a test anchors them.
    KvBubbleEdgeGroup* Edge(std::initializer_list<int> ids) {
        KvBubbleEdgeGroup* g = kvtest::MakeConstEdge(store, 0, kvtest::Pick(v, ids));
        EXPECT_NE(g, nullptr);
        return g;
    }
    std::vector<KvShellVertexHandle> v;
};

TEST_F(DecimateConstEdgeTest, FreeVerticesBetweenAnchorsGoAndTheListKeepsTheAnchors) {
    KvBubbleEdgeGroup* g = Edge({10, 11, 12, 13});
    Anchor(store, v[13]);
    const double area = kvtest::SurfaceArea(store.shell);
    int deleted = 0;
    EXPECT_EQ(store.DecimateConstEdgeVertexAll(deleted, 0), 1);
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(kvtest::ConstEdgeVertices(*g), kvtest::Pick(v, {10, 13}));
    EXPECT_FALSE(IsLive(store.shell, v[11]));
    EXPECT_FALSE(IsLive(store.shell, v[12]));
    // The new edge must have a polygon on both sides, otherwise the removal would have torn the
    // surface along the const edge.
    EXPECT_EQ(store.searchTable->GetNumPolygonUsingEdge(&store.shell, v[10], v[13]), 2);
    EXPECT_NEAR(kvtest::SurfaceArea(store.shell), area, 1e-9);
    ExpectManifold(store.shell);
    // Each side keeps its face group and flags.
    for (KvShellPolygonHandle p : AllPolygons(store.shell)) EXPECT_EQ(store.shell.GetPolygon(p)->faceGroupId, 3);
}

TEST_F(DecimateConstEdgeTest, TheRunOutToAFreeEndGoesAndTheEndMergesIntoTheLastAnchor) {
    // Anchor 10, then 11 and the free end 12 of a short edge without a
    // bubble at its end.
    KvBubbleEdgeGroup* g = Edge({10, 11, 12});
    int deleted = 0;
    EXPECT_EQ(store.DecimateConstEdgeVertex(g, deleted, 0), 1);
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(kvtest::ConstEdgeVertices(*g), kvtest::Pick(v, {10}));
    EXPECT_FALSE(IsLive(store.shell, v[11]));
    EXPECT_FALSE(IsLive(store.shell, v[12]));
    // Merging two corners of a triangle leaves it with two distinct ones; such polygons have to
    // vanish, so that triangles are what remains.
    for (KvShellPolygonHandle p : AllPolygons(store.shell)) EXPECT_EQ(store.shell.GetNumVertexOfPolygon(p), 3);
    ExpectManifold(store.shell);
}

TEST_F(DecimateConstEdgeTest, TheJoinIsRefusedWhenTheNewEdgeWouldHaveMoreThanTwoPolygons) {
    // A fin already on the edge 11-13 gives it two polygons.
    const std::vector<KvShellVertexHandle> fin = AddVertices(store.shell, {{2, 2, 1}, {2, 2, -1}});
    // The grid has no edge 11-13, since 12 lies between them. With the fins on it, joining the
    // ends would add one polygon per side and make four.
    AddPolygon(store.shell, {v[11], v[13], fin[0]});
    AddPolygon(store.shell, {v[13], v[11], fin[1]});
    const std::string before = SortedDescription(store.shell);
    int deleted = 0;
    EXPECT_EQ(store.DeleteVertexConnectEdge(v[12], v[11], v[13], deleted), 0);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(SortedDescription(store.shell), before);
}

TEST_F(DecimateConstEdgeTest, AFoldedEdgeMergesTheVertexIntoItsNeighbour) {
    // 12 between 11 and 11: 12 is merged into 11 and its two polygons on
    // the edge 11-12 vanish.
    const int64_t polygons = store.shell.GetNumPolygon();
    int deleted = 0;
    // The arguments are the vertex to delete and the two to connect. With both equal there is no
    // edge to make, so the call becomes a merge.
    EXPECT_EQ(store.DeleteVertexConnectEdge(v[12], v[11], v[11], deleted), KVOK);
    EXPECT_EQ(deleted, 1);
    EXPECT_FALSE(IsLive(store.shell, v[12]));
    // Triangles on the edge 11-12 would hold 11 twice and go; the others around 12 stay and take
    // 11 in its place.
    EXPECT_EQ(store.shell.GetNumPolygon(), polygons - 2);
    for (KvShellPolygonHandle p : AllPolygons(store.shell)) EXPECT_EQ(store.shell.GetNumVertexOfPolygon(p), 3);
    ExpectManifold(store.shell);
}

}  // namespace

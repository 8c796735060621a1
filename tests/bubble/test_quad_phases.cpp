// The quad-raising rewrites on small flat fixtures: what each one turns a
// configuration into, what it must leave alone, and that it keeps the
// polygons turned the way their neighbours are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bubble/store.h"
#include "bubble/surface_quad.h"
#include "shell/srm.h"
#include "tests/bubble/bubble_fixtures.h"
#include "tests/bubble/shallow_region_fixtures.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tools.h"

namespace {

using kvtest::AddPolygon;
using kvtest::AllPolygons;
using kvtest::Corners;
using QuadPhaseTest = kvtest::BubbleTest;

std::map<int64_t, int64_t> CountBySize(const KvShell& shell) {
    std::map<int64_t, int64_t> count;
    for (KvShellPolygonHandle p : AllPolygons(shell)) ++count[shell.GetNumVertexOfPolygon(p)];
    return count;
}

// Every polygon turns counter-clockwise seen from +z, and no directed edge
// is used twice (neighbours agree on the turn).
void ExpectFlatAndTurnedUp(const KvShell& shell) {
    std::map<std::pair<KvShellVertexHandle, KvShellVertexHandle>, int> directed;
    for (KvShellPolygonHandle p : AllPolygons(shell)) {
        const auto c = Corners(shell, p);
        double area = 0.0;
        for (size_t i = 0; i < c.size(); ++i) {
            const KvVec3& a = c[i]->payload.position;
            const KvVec3& b = c[(i + 1) % c.size()]->payload.position;
            area += a.x * b.y - b.x * a.y;
            ++directed[{c[i], c[(i + 1) % c.size()]}];
        }
        EXPECT_GT(area, 1e-9);
    }
    for (const auto& [edge, count] : directed) EXPECT_EQ(count, 1);
}

std::vector<KvShellVertexHandle> Points(KvShell& shell, const std::vector<KvVec3>& p) {
    std::vector<KvShellVertexHandle> v;
    for (const KvVec3& x : p) v.push_back(shell.AddVertex(x));
    return v;
}

TEST_F(QuadPhaseTest, QuadCheck) {
    KvBubbleStore store;
    struct Case {
        const char* name;
        std::vector<KvVec3> p;
        int ok;
        int acceptable;
    };
    const double c30 = std::cos(30.0 * 3.14159265358979323846 / 180.0), s30 = 0.5;
    const std::vector<Case> cases = {
        {"square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 1, 1},
        {"rhombus of 30 degrees", {{0, 0, 0}, {1, 0, 0}, {1 + c30, s30, 0}, {c30, s30, 0}}, 1, 0},
        {"bow tie", {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}}, 0, 0},
        {"reflex corner", {{0, 0, 0}, {2, 0, 0}, {0.5, 0.5, 0}, {0, 2, 0}}, 0, 0},
        {"side of no length", {{0, 0, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double worst = -1.0;
        EXPECT_EQ(store.CheckQuad(c.p.data(), worst), c.ok);
        EXPECT_EQ(store.IsAcceptableQuad(c.p.data()), c.acceptable);
    }
}

// A unit square with triangles on the sides listed; their far corners lie
// half a unit out.
struct SquareFixture {
    std::vector<KvShellVertexHandle> w;
    KvShellPolygonHandle square = nullptr;
    std::vector<KvShellPolygonHandle> triangles;

    SquareFixture(KvBubbleStore& store, const std::vector<int>& sides) {
        w = Points(store.shell, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
        square = AddPolygon(store.shell, {w[0], w[1], w[2], w[3]});
        const KvVec3 out[4] = {{0.5, -0.5, 0}, {1.5, 0.5, 0}, {0.5, 1.5, 0}, {-0.5, 0.5, 0}};
        for (int s : sides) {
            const KvShellVertexHandle far = store.shell.AddVertex(out[s]);
            triangles.push_back(AddPolygon(store.shell, {w[(s + 1) % 4], w[s], far}));
        }
        store.shell.GetPolygon(square)->faceGroupId = 3;
        for (KvShellPolygonHandle t : triangles) store.shell.GetPolygon(t)->faceGroupId = 3;
    }
};

TEST_F(QuadPhaseTest, TrianglesAroundAQuadAreAbsorbed) {
    struct Case {
        const char* name;
        std::vector<int> sides;
        bool constSide0;
        bool otherGroup0;
        KVBOOL changed;
        int64_t quads, triangles;
    };
    const std::vector<Case> cases = {
        {"all four sides", {0, 1, 2, 3}, false, false, 1, 4, 0},
        {"three sides", {0, 1, 2}, false, false, 1, 3, 1},
        {"neighbouring sides", {0, 1}, false, false, 1, 2, 2},
        {"opposite sides", {0, 2}, false, false, 0, 1, 2},
        // Side 0's triangle may not join: two usable on opposite sides.
        {"const edge on a side", {0, 1, 3}, true, false, 0, 1, 3},
        {"other face group on a side", {0, 1, 3}, false, true, 0, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvBubbleStore store;
        SquareFixture f(store, c.sides);
        if (c.constSide0) kvtest::MakeConstEdge(store, 0, {f.w[0], f.w[1]});
        if (c.otherGroup0) store.shell.GetPolygon(f.triangles[0])->faceGroupId = 4;
        store.MakeConstEdgeHashTable(16, 0);
        EXPECT_EQ(store.AbsorbTrianglesIntoQuad(), c.changed);
        auto count = CountBySize(store.shell);
        EXPECT_EQ(count[4], c.quads);
        EXPECT_EQ(count[3], c.triangles);
        ExpectFlatAndTurnedUp(store.shell);
        for (KvShellPolygonHandle p : AllPolygons(store.shell))
            EXPECT_EQ(store.shell.GetPolygon(p)->faceGroupId, c.otherGroup0 && p == f.triangles[0] ? 4 : 3);
        // Nothing left to change.
        EXPECT_EQ(store.AbsorbTrianglesIntoQuad(), 0);
    }
}

// Two triangles joined through a chain V0–V1 of quads: rails 0 and 3 along
// y = 0 and y = 3, the chain on y = 1.5.
struct BandFixture {
    std::vector<KvShellVertexHandle> v;
    KvShellVertexHandle v0 = nullptr, v1 = nullptr;

    explicit BandFixture(KvBubbleStore& store) {
        v = Points(store.shell, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0},   // 0-3 rail 0
                                 {0, 3, 0}, {1, 3, 0}, {2, 3, 0}, {3, 3, 0},   // 4-7 rail 3
                                 {0, 1, 0}, {3, 1, 0}, {0, 2, 0}, {3, 2, 0},   // 8 a, 9 c, 10 b, 11 d
                                 {1, 1.5, 0}, {2, 1.5, 0}});                   // 12 V0, 13 V1
        v0 = v[12];
        v1 = v[13];
        const std::vector<std::vector<int>> polygons = {
            {8, 12, 10},     {0, 1, 12, 8}, {1, 2, 13, 12}, {2, 3, 9, 13}, {13, 9, 11},
            {10, 12, 5, 4}, {12, 13, 6, 5}, {13, 11, 7, 6}};
        for (const auto& p : polygons) {
            std::vector<KvShellVertexHandle> c;
            for (int i : p) c.push_back(v[i]);
            store.shell.GetPolygon(store.shell.AddPolygon(static_cast<int64_t>(c.size()), c.data()))->faceGroupId = 2;
        }
        store.MakeConstEdgeHashTable(16, 0);
    }
};

TEST_F(QuadPhaseTest, ChainedTrianglePairBecomesQuads) {
    KvBubbleStore store;
    BandFixture f(store);
    KvBubble* bubble = kvtest::AddNodeBubbleAt(store, f.v1);
    ASSERT_EQ(store.EliminateTrianglePairByChain(f.v0), 1);
    auto count = CountBySize(store.shell);
    EXPECT_EQ(count[4], 9);
    EXPECT_EQ(count[3], 0);
    EXPECT_EQ(store.shell.GetNumVertex(), 16);
    EXPECT_FALSE(bubble->IsAlive());
    ExpectFlatAndTurnedUp(store.shell);
    for (KvShellPolygonHandle p : AllPolygons(store.shell)) {
        KvVec3 x[4];
        const auto c = Corners(store.shell, p);
        ASSERT_EQ(c.size(), 4u);
        for (int i = 0; i < 4; ++i) x[i] = c[i]->payload.position;
        EXPECT_EQ(store.IsAcceptableQuad(x), 1);
        EXPECT_EQ(store.shell.GetPolygon(p)->faceGroupId, 2);
    }
}

TEST_F(QuadPhaseTest, ChainThroughAHeldVertexStays) {
    for (int hold : {0, 1}) {
        SCOPED_TRACE(hold == 0 ? "constrained vertex" : "const edge at a chain vertex");
        KvBubbleStore store;
        BandFixture f(store);
        if (hold == 0) store.shell.GetVertex(f.v1)->SetNodeMark(true);
        else {
            delete store.constEdgePairTable;
            store.constEdgePairTable = nullptr;
            kvtest::MakeConstEdge(store, 0, {f.v[2], f.v1, f.v[6]});
            store.MakeConstEdgeHashTable(16, 0);
        }
        EXPECT_EQ(store.EliminateTrianglePairByChainAll(), 0);
        EXPECT_EQ(CountBySize(store.shell)[3], 2);
        EXPECT_EQ(store.shell.GetNumVertex(), 14);
    }
}

// A triangle two quads away from the elimination spot: moved along the
// strip it lands where it pairs up; a strip without such a spot leaves
// every polygon with its former corners.
TEST_F(QuadPhaseTest, MoveAlongAStripUndoesAFailedElimination) {
    KvBubbleStore store;
    auto v = Points(store.shell, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0},
                                  {3, 1, 0}, {-0.4, 0.5, 0}});
    std::vector<std::vector<KvShellVertexHandle>> lists = {
        {v[8], v[0], v[4]}, {v[0], v[1], v[5], v[4]}, {v[1], v[2], v[6], v[5]}, {v[2], v[3], v[7], v[6]}};
    for (const auto& l : lists) store.shell.AddPolygon(static_cast<int64_t>(l.size()), l.data());
    store.MakeConstEdgeHashTable(16, 0);
    std::map<KvShellPolygonHandle, std::vector<KvShellVertexHandle>> before;
    for (KvShellPolygonHandle p : AllPolygons(store.shell)) before[p] = Corners(store.shell, p);

    KvBubbleQuadStrip strip;
    EXPECT_EQ(store.FindQuadStrip(strip, AllPolygons(store.shell)[0], v[8]), 1);
    EXPECT_EQ(strip.quad.GetN(), 3);
    EXPECT_EQ(store.MoveTriangleAlongQuadStrip(), 0);
    for (KvShellPolygonHandle p : AllPolygons(store.shell)) EXPECT_EQ(Corners(store.shell, p), before[p]);
}

TEST_F(QuadPhaseTest, HexagonStarSplitsIntoQuads) {
    KvBubbleStore store;
    std::vector<KvVec3> ring;
    for (int i = 0; i < 6; ++i) {
        const double a = i * 3.14159265358979323846 / 3.0;
        ring.push_back({std::cos(a), std::sin(a), 0});
    }
    auto l = Points(store.shell, ring);
    const KvShellVertexHandle centre = store.shell.AddVertex({0, 0, 0});
    AddPolygon(store.shell, {centre, l[0], l[1], l[2]});
    AddPolygon(store.shell, {centre, l[2], l[3]});
    AddPolygon(store.shell, {centre, l[3], l[4], l[5]});
    AddPolygon(store.shell, {centre, l[5], l[0]});
    store.MakeConstEdgeHashTable(16, 0);
    kvtest::StdoutCapture printed;
    EXPECT_EQ(store.SplitHexagonStarAll(), 1);
    auto count = CountBySize(store.shell);
    EXPECT_EQ(count[3], 0);
    EXPECT_GT(count[4], 0);
    ExpectFlatAndTurnedUp(store.shell);
    EXPECT_NE(printed.Take().find("Take Pattern "), std::string::npos);
    for (KvShellVertexHandle v = store.shell.FindNextVertex(nullptr); v; v = store.shell.FindNextVertex(v))
        EXPECT_NE(v, centre);

    // A held centre stays.
    KvBubbleStore held;
    auto m = Points(held.shell, ring);
    const KvShellVertexHandle c = held.shell.AddVertex({0, 0, 0});
    AddPolygon(held.shell, {c, m[0], m[1], m[2]});
    AddPolygon(held.shell, {c, m[2], m[3]});
    AddPolygon(held.shell, {c, m[3], m[4], m[5]});
    AddPolygon(held.shell, {c, m[5], m[0]});
    held.shell.GetVertex(c)->SetNodeMark(true);
    EXPECT_EQ(held.SplitHexagonStarAll(), 0);
}

// A 2 x 1 hexagon star splits best into two squares along the diagonal
// L1-L4. When a fin already stands on that diagonal (as where the star
// wraps round a crease), the split must not give the edge a third polygon.
TEST_F(QuadPhaseTest, HexagonSplitKeepsOffAnEdgeAlreadyBetweenItsCorners) {
    for (bool fin : {false, true}) {
        SCOPED_TRACE(fin ? "fin on the diagonal" : "open diagonal");
        KvBubbleStore store;
        auto l = Points(store.shell, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {0, 1, 0}});
        const KvShellVertexHandle centre = store.shell.AddVertex({1, 0.5, 0});
        AddPolygon(store.shell, {centre, l[5], l[0], l[1]});
        AddPolygon(store.shell, {centre, l[1], l[2]});
        AddPolygon(store.shell, {centre, l[2], l[3], l[4]});
        AddPolygon(store.shell, {centre, l[4], l[5]});
        if (fin) AddPolygon(store.shell, {l[4], l[1], store.shell.AddVertex({1, 0.5, 1})});
        store.MakeConstEdgeHashTable(16, 0);
        kvtest::StdoutCapture printed;
        EXPECT_EQ(store.SplitHexagonStarAll(), 1);
        const std::string said = printed.Take();
        if (!fin) {
            EXPECT_NE(said.find("Take Pattern 1 "), std::string::npos) << said;
        }
        std::map<std::pair<KvShellVertexHandle, KvShellVertexHandle>, int> users;
        for (KvShellPolygonHandle p : AllPolygons(store.shell)) {
            const auto c = Corners(store.shell, p);
            for (size_t i = 0; i < c.size(); ++i) ++users[std::minmax(c[i], c[(i + 1) % c.size()])];
        }
        for (const auto& [edge, count] : users) EXPECT_LE(count, 2);
        EXPECT_EQ(users[std::minmax(l[1], l[4])], fin ? 1 : 2);
    }
}

// The fitting borrows the attribute slots of the bubble records: whatever
// it does, the boundary keeps its vertices, polygons and records, and a
// missing input file changes nothing.
TEST_F(QuadPhaseTest, FittingKeepsTheBoundaryAndItsRecords) {
    kvtest::ScratchDir dir;
    const std::string file = dir / "sphere.srf";
    {
        KvShell reference;
        kvtest::MakeIcosphere(reference, 2);
        ASSERT_EQ(reference.SaveSrf(file.c_str(), 0, nullptr, 0, nullptr), KVOK);
    }
    KvBubbleStore store;
    kvtest::MakeIcosphere(store.shell, 2);
    std::vector<void*> slots;
    for (KvShellVertexHandle v = store.shell.FindNextVertex(nullptr); v; v = store.shell.FindNextVertex(v)) {
        store.shell.ModifyVertexPosition(v, v->payload.position * 1.05);
        slots.push_back(store.shell.GetSpecialAttributeOfVertex(v));
    }
    std::vector<void*> faces;
    for (KvShellPolygonHandle p : AllPolygons(store.shell)) faces.push_back(store.shell.GetSpecialAttributeOfPolygon(p));
    KvBubble* bubble = kvtest::AddNodeBubbleAt(store, store.shell.FindNextVertex(nullptr));
    const int64_t nPolygon = store.shell.GetNumPolygon();

    EXPECT_EQ(store.FitBoundaryToInputFile((dir / "missing.srf").c_str()), 0);
    EXPECT_NEAR(store.shell.FindNextVertex(nullptr)->payload.position.Length(), 1.05, 1e-9);

    int fitted = 0;
    {
        kvtest::StdoutCapture quiet;
        fitted = store.FitBoundaryToInputFile(file.c_str());
    }
    EXPECT_TRUE(fitted == 0 || fitted == 1);
    store.MoveNodeBubbleToVertex();
    EXPECT_EQ(store.shell.GetNumPolygon(), nPolygon);
    size_t i = 0;
    for (KvShellVertexHandle v = store.shell.FindNextVertex(nullptr); v; v = store.shell.FindNextVertex(v), ++i) {
        EXPECT_EQ(store.shell.GetSpecialAttributeOfVertex(v), slots[i]);
    }
    EXPECT_EQ(i, slots.size());
    i = 0;
    for (KvShellPolygonHandle p : AllPolygons(store.shell)) EXPECT_EQ(store.shell.GetSpecialAttributeOfPolygon(p), faces[i++]);
    const KvVec3& first = store.shell.FindNextVertex(nullptr)->payload.position;
    EXPECT_DOUBLE_EQ((bubble->position - first).Length(), 0.0);
}

// A sheet of 4 by 4 squares, x from 0 to 4 and y from -2 to 2, each square
// split by a diagonal, at the height the surface gives; vertex x + 5·(y + 2).
std::vector<KvShellVertexHandle> MakeSheet(KvShell& shell, double (*height)(double y)) {
    std::vector<KvShellVertexHandle> v;
    for (int y = -2; y <= 2; ++y)
        for (int x = 0; x <= 4; ++x) v.push_back(shell.AddVertex(KvVec3(x, y, height(y))));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const int a = x + 5 * y;
            AddPolygon(shell, {v[a], v[a + 1], v[a + 6]});
            AddPolygon(shell, {v[a], v[a + 6], v[a + 5]});
        }
    return v;
}

double Flat(double) { return 0.0; }
double Roof(double y) { return -std::fabs(y); }  // a 90-degree ridge along y = 0

// The input as the stage reads it back: no polygon normals and no face
// groups. The converted sheet's border is tied to the input's vertices;
// its inner vertices sit above the surface and off their places. The fit
// must bring every one onto the surface, keep those it put on the ridge on
// it through both smoothing rounds, and slide none across the ridge.
TEST_F(QuadPhaseTest, FittingPutsTheSheetOnTheInputAndKeepsTheRidge) {
    struct Case {
        const char* name;
        double (*height)(double y);
    };
    for (const Case& c : {Case{"flat", Flat}, Case{"roof", Roof}}) {
        SCOPED_TRACE(c.name);
        kvtest::ScratchDir dir;
        const std::string file = dir / "sheet.srf";
        {
            KvShell reference;
            MakeSheet(reference, c.height);
            ASSERT_EQ(reference.SaveSrf(file.c_str(), 0, nullptr, 0, nullptr), KVOK);
        }
        KvBubbleStore store;
        const std::vector<KvShellVertexHandle> v = MakeSheet(store.shell, c.height);
        KvArray<KvBubbleVertexTracking> links;
        for (int i = 0; i < 25; ++i) {
            const int x = i % 5, y = i / 5 - 2;
            if (x == 0 || x == 4 || y == -2 || y == 2) {
                KvBubbleVertexTracking link;
                link.bubbleKey = kvtest::AddNodeBubbleAt(store, v[i])->key;
                link.kind = 1;
                link.id0 = i;
                links.Append(link);
                continue;
            }
            // Ridge vertices only rise; the others also move along both axes.
            const double dx = y == 0 ? 0.0 : 0.2 * std::sin(i), dy = y == 0 ? 0.0 : 0.15 * std::cos(i);
            store.shell.ModifyVertexPosition(v[i], v[i]->payload.position + KvVec3(dx, dy, 0.3));
        }
        ASSERT_EQ(store.RestoreBubbleTracking(links), KVOK);

        int fitted = 0;
        {
            kvtest::StdoutCapture quiet;
            fitted = store.FitBoundaryToInputFile(file.c_str());
        }
        EXPECT_EQ(fitted, 1);
        for (int i = 0; i < 25; ++i) {
            const KvVec3& p = v[i]->payload.position;
            const int y = i / 5 - 2;
            EXPECT_NEAR(p.z, c.height(p.y), 1e-9) << "vertex " << i;
            if (c.height != Roof) continue;
            if (y == 0) {
                EXPECT_NEAR(p.y, 0.0, 1e-9) << "vertex " << i;
            } else {
                EXPECT_GT(p.y * y, 0.0) << "vertex " << i;
            }
        }
        for (KvShellPolygonHandle p : AllPolygons(store.shell)) {
            KvVec3 n;
            ASSERT_EQ(store.shell.ComputeNormalOfPolygon(n, p), KVOK);
            EXPECT_GT(n.z, 0.0);
        }
    }
}

}  // namespace

// Diagonal swapping over the boundary shell: which edges swap, what a swap
// leaves behind, and whole shells swapped until nothing changes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bubble/store.h"
#include "bubble/surface_quad.h"
#include "tests/bubble/shallow_region_fixtures.h"
#include "tests/bubble/surface_checks.h"
#include "tests/bubble/twisted_sphere.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tools.h"

namespace {

using kvtest::AddPolygon;
using kvtest::AddVertices;
using kvtest::AllPolygons;
using kvtest::Corners;
using kvtest::EdgesStillToSwap;
using kvtest::EndsWithNoNewTriangle;
using kvtest::ExpectClosedAndOriented;

// Two triangles over the diagonal a–b of the quadrilateral a, c, b, d
// (a = (0,0), b = (2,0), c above, d below), in groups 3 and 4.
struct TwoTriangles {
    explicit TwoTriangles(double cy, double dy) {
        v = AddVertices(store.shell, {{0, 0, 0}, {1, cy, 0}, {2, 0, 0}, {1, -dy, 0}});
        first = AddPolygon(store.shell, {v[0], v[2], v[1]});
        second = AddPolygon(store.shell, {v[2], v[0], v[3]});
        store.shell.GetPolygon(first)->faceGroupId = 3;
        store.shell.GetPolygon(first)->SetFaceFlags(2);
        store.shell.GetPolygon(second)->faceGroupId = 4;
    }
    KVRESULT Swap(KvShellVertexHandle a, KvShellVertexHandle b, const KvTensorField* field = nullptr) {
        kvtest::StdoutCapture quiet;
        return store.SwapSurfaceEdge(pair, a, b, field);
    }
    int64_t Use(KvShellVertexHandle a, KvShellVertexHandle b) {
        return store.shell.GetSearchTable()->GetNumPolygonUsingEdge(&store.shell, a, b);
    }

    KvBubbleStore store;
    std::vector<KvShellVertexHandle> v;
    KvShellPolygonHandle first = nullptr, second = nullptr;
    KvShellPolygonHandle pair[2] = {nullptr, nullptr};
};

using SurfaceSwapTest = kvtest::BubbleTest;

TEST_F(SurfaceSwapTest, SwapRecordFollowsTheFirstTriangle) {
    TwoTriangles t(0.3, 0.3);
    KvTriangleSwapInfo info;
    ASSERT_EQ(t.store.MakeTriangleSwapInfo(info, t.v[2], t.v[0]), KVOK);
    // First triangle (a, b, c) read from its pairs (t0, t2), (t2, t1), (t1, t0).
    EXPECT_EQ(info.oldTriangle[0], t.first);
    const KvShellVertexHandle quad[4] = {t.v[2], t.v[1], t.v[0], t.v[3]};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(info.quad[i], quad[i]) << i;
    EXPECT_EQ(info.newDiagonal[0], t.v[1]);
    EXPECT_EQ(info.newDiagonal[1], t.v[3]);
    const KvShellVertexHandle newFirst[3] = {t.v[2], t.v[1], t.v[3]};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(info.newTriangleVertex[0][i], newFirst[i]);

    // Two triangles over the same three vertices have no fourth corner.
    KvBubbleStore twin;
    auto w = AddVertices(twin.shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    AddPolygon(twin.shell, {w[0], w[1], w[2]});
    AddPolygon(twin.shell, {w[1], w[0], w[2]});
    kvtest::StdoutCapture capture;
    EXPECT_EQ(twin.MakeTriangleSwapInfo(info, w[0], w[1]), KVERR);
    EXPECT_EQ(capture.Take(), "KvBubbleStore::MakeTriangleSwapInfo()\n  Quad edge is not correctly extracted.\n");
}

TEST_F(SurfaceSwapTest, ThinPairSwapsAndTheNewPairInheritsTheExaminedTriangle) {
    TwoTriangles t(0.3, 0.3);
    KvShellPolygonHandle made[2] = {nullptr, nullptr};
    {
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(t.store.ImproveSurfaceMeshByEdgeSwapping(made, t.first, nullptr), KVOK);
    }
    ASSERT_TRUE(made[0] && made[1]);
    EXPECT_EQ(t.store.shell.GetNumPolygon(), 2);
    EXPECT_EQ(t.store.shell.GetNumFaceAttribute(), 2);
    EXPECT_EQ(t.Use(t.v[0], t.v[2]), 0);
    EXPECT_EQ(t.Use(t.v[1], t.v[3]), 2);
    for (KvShellPolygonHandle p : made) {
        EXPECT_EQ(t.store.shell.GetPolygon(p)->faceGroupId, 3);
        EXPECT_EQ(t.store.shell.GetPolygon(p)->GetFaceFlags(), 2);
        // Both keep the fixture's turn (counter-clockwise seen from +z).
        const auto c = Corners(t.store.shell, p);
        const KvVec3 n = (c[1]->payload.position - c[0]->payload.position)
                             .Cross(c[2]->payload.position - c[0]->payload.position);
        EXPECT_GT(n.z, 0.0);
    }
}

TEST_F(SurfaceSwapTest, EdgesThatMustNotSwap) {
    struct Case {
        const char* name;
        double cy;
        std::function<void(TwoTriangles&)> change;
        KVRESULT result;
        int64_t otherDiagonalUse;
    };
    const std::vector<Case> cases = {
        // The angle sums are equal: the tolerance is not exceeded.
        {"square split on a diagonal", 1.0, [](TwoTriangles&) {}, KVOK, 0},
        {"const edge", 0.3,
         [](TwoTriangles& t) {
             ASSERT_TRUE(kvtest::MakeConstEdge(t.store, 0, {t.v[0], t.v[2]}));
             t.store.MakeConstEdgeHashTable(16, 0);
         },
         KVOK, 0},
        {"edge of one polygon", 0.3, [](TwoTriangles& t) { t.store.shell.DeletePolygon(t.second); }, KVOK, 0},
        {"edge of three polygons", 0.3,
         [](TwoTriangles& t) { AddPolygon(t.store.shell, {t.v[0], t.v[2], t.store.shell.AddVertex({1, 0, 1})}); },
         KVOK, 0},
        // Adding the pair would give the new diagonal a third polygon.
        {"new diagonal exists elsewhere", 0.3,
         [](TwoTriangles& t) { AddPolygon(t.store.shell, {t.v[1], t.v[3], t.store.shell.AddVertex({1, 0, 1})}); },
         KVERR, 1},
        // d lifted onto c: the criterion holds, the quad check refuses.
        {"d on c", 0.3, [](TwoTriangles& t) { t.store.shell.ModifyVertexPosition(t.v[3], {1, 0.3, 1e-7}); },
         KVOK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoTriangles t(c.cy, c.cy);
        c.change(t);
        const int64_t before = t.store.shell.GetNumPolygon();
        EXPECT_EQ(t.Swap(t.v[0], t.v[2]), c.result);
        EXPECT_EQ(t.pair[0], nullptr);
        EXPECT_EQ(t.store.shell.GetNumPolygon(), before);
        EXPECT_GT(t.Use(t.v[0], t.v[2]), 0);
        EXPECT_EQ(t.Use(t.v[1], t.v[3]), c.otherDiagonalUse);
    }
}

TEST_F(SurfaceSwapTest, TheFieldDecidesUnlessTheStoreIsIsotropic) {
    // In plain space the corners at c and d are obtuse: swap. With sizes
    // 1, 0.25, 1 the quadrilateral is four times as tall in the metric and
    // its present diagonal is the short one.
    kvtest::FunctionField plain(kvtest::FunctionField::Constant(1, 1, 1));
    kvtest::FunctionField flat(kvtest::FunctionField::Constant(1, 0.25, 1));
    TwoTriangles t(0.8, 0.8);
    const auto& v = t.v;
    const KvShellVertexHandle quad[4] = {v[0], v[1], v[2], v[3]};
    EXPECT_EQ(t.store.IsDiagonalSwapBetter(quad, v[0], nullptr), 1);
    EXPECT_EQ(t.store.IsDiagonalSwapBetter(quad, v[0], &plain), 1);
    EXPECT_EQ(t.store.IsDiagonalSwapBetter(quad, v[0], &flat), 0);
    // Named from c, the present diagonal is c–d: a–b is the better one.
    EXPECT_EQ(t.store.IsDiagonalSwapBetter(quad, v[1], &flat), 1);
    const KvShellVertexHandle turned[4] = {v[1], v[2], v[3], v[0]};
    EXPECT_EQ(t.store.IsDiagonalSwapBetter(turned, v[0], &flat), 0);

    EXPECT_EQ(t.Swap(v[0], v[2], &flat), KVOK);
    EXPECT_EQ(t.pair[0], nullptr);
    t.store.SetIsotropic(1);
    EXPECT_EQ(t.Swap(v[0], v[2], &flat), KVOK);
    EXPECT_NE(t.pair[0], nullptr);
}

TEST_F(SurfaceSwapTest, NonTriangleIsReportedAndThePassesGoOn) {
    TwoTriangles t(0.3, 0.3);
    auto w = AddVertices(t.store.shell, {{5, 0, 0}, {6, 0, 0}, {6, 1, 0}, {5, 1, 0}});
    AddPolygon(t.store.shell, {w[0], w[1], w[2], w[3]});
    kvtest::StdoutCapture capture;
    EXPECT_EQ(t.store.ImproveSurfaceMeshByEdgeSwappingAll(nullptr), KVERR);
    const std::string out = capture.Take();
    EXPECT_NE(out.find("KvBubbleStore::ImproveSurfaceMeshByEdgeSwapping()\n"
                       "  Non-triangular polygon(s) is included in the boundary shell.\n  4\n"),
              std::string::npos)
        << out;
    // The pair was swapped in the first pass; the second found nothing.
    EXPECT_NE(out.find("2 new triangles.\nGo to next iteration.\n"), std::string::npos) << out;
    EXPECT_TRUE(EndsWithNoNewTriangle(out)) << out;
    EXPECT_EQ(t.Use(t.v[1], t.v[3]), 2);
}

TEST_F(SurfaceSwapTest, TwistedSphereEndsWithNoEdgeToSwap) {
    kvtest::FunctionField isotropic(kvtest::FunctionField::Constant(0.2, 0.2, 0.2));
    kvtest::FunctionField stretched(kvtest::FunctionField::Constant(0.2, 0.2, 0.05));
    // The isotropic run last: it ends with the admesh check, which skips
    // the test when admesh is missing.
    for (const KvTensorField* field : {static_cast<const KvTensorField*>(&stretched),
                                       static_cast<const KvTensorField*>(&isotropic)}) {
        KvBubbleStore sphere;
        kvtest::MakeTwistedSphere(sphere.shell, 12, 24);
        const int64_t nPolygon = sphere.shell.GetNumPolygon();
        const int64_t nVertex = sphere.shell.GetNumVertex();
        ASSERT_GT(EdgesStillToSwap(sphere, field), 0);
        std::string out;
        {
            kvtest::StdoutCapture capture;
            ASSERT_EQ(sphere.ImproveSurfaceMeshByEdgeSwappingAll(field), KVOK);
            out = capture.Take();
        }
        EXPECT_NE(out.find("Go to next iteration.\n"), std::string::npos);
        EXPECT_TRUE(EndsWithNoNewTriangle(out)) << out;
        EXPECT_EQ(EdgesStillToSwap(sphere, field), 0);
        EXPECT_EQ(sphere.shell.GetNumPolygon(), nPolygon);
        EXPECT_EQ(sphere.shell.GetNumVertex(), nVertex);
        EXPECT_EQ(sphere.shell.GetNumFaceAttribute(), nPolygon);
        ExpectClosedAndOriented(sphere.shell);
        if (field != &isotropic) continue;

        KV_REQUIRE_TOOL(kvtest::HaveProgram("admesh"), "admesh");
        kvtest::ScratchDir dir;
        const std::string stl = dir / "sphere.stl";
        ASSERT_EQ(sphere.shell.SaveBinStl(stl.c_str(), "sphere"), KVOK);
        const std::string report = kvtest::AdmeshReport(stl);
        EXPECT_EQ(kvtest::AdmeshFigure(report, "Edges fixed"), "0") << report;
        EXPECT_EQ(kvtest::AdmeshFigure(report, "Backwards edges"), "0") << report;
    }
}

// The box [1,3] x [1,4] x [1,5] (volume 24), its polygons turned as the
// pattern says (bit i for polygon i), in face group 0 except the two
// triangles of the side x = 3, in group 1.
void MakeOffsetBox(KvBubbleStore& store, int turned) {
    kvtest::MakeUnitCube(store.shell);
    for (KvShellVertexHandle h : kvtest::AllVertices(store.shell)) {
        const KvVec3 p = h->payload.position;
        store.shell.ModifyVertexPosition(h, KvVec3(1 + 2 * p.x, 1 + 3 * p.y, 1 + 4 * p.z));
    }
    int i = 0;
    for (KvShellPolygonHandle p : AllPolygons(store.shell)) {
        KvVec3 centre;
        store.shell.GetCenterOfPolygon(centre, p);
        store.shell.GetPolygon(p)->faceGroupId = std::fabs(centre.x - 3) < 1e-9 ? 1 : 0;
        if (turned >> i++ & 1) store.shell.InvertPolygon(p);
    }
}

TEST_F(SurfaceSwapTest, EnclosedVolumeOfAllButTheUnmeshedGroups) {
    struct Case {
        const char* name;
        int turned;
        int records;  // 0 none, 1 both groups meshed, 2 group 1 not meshed
        double volume;
    };
    const std::vector<Case> cases = {
        {"no records", 0, 0, 24},
        {"no records, all turned", 0xFFF, 0, 24},
        {"no records, mixed turns", 0x5A3, 0, 24},
        {"meshed records", 0x0F0, 1, 24},
        // The open rest: the side x = 3 held x · 12 / 3 of the volume.
        {"side x = 3 not meshed", 0, 2, 12},
        {"side x = 3 not meshed, all turned", 0xFFF, 2, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvBubbleStore store;
        MakeOffsetBox(store, c.turned);
        if (c.records > 0) {
            store.FindOrCreateFaceGroupProp(0);
            store.FindOrCreateFaceGroupProp(1)->flagI = c.records == 2 ? 1 : 0;
        }
        kvtest::StdoutCapture quiet;
        EXPECT_NEAR(store.GetEnclosedVolume(), c.volume, 1e-9);
    }
}

class SurfaceSwapRealPartTest : public kvtest::BubbleTest, public testing::WithParamInterface<const char*> {};

// The parts as triangulated, without const edges: every pass ends, the
// shell stays closed and no swap the criterion asks for is left undone.
TEST_P(SurfaceSwapRealPartTest, SwappingEndsOnAClosedShell) {
    const std::string path = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + GetParam() + ".srf";
    KvBubbleStore store;
    std::string out;
    {
        kvtest::StdoutCapture capture;
        ASSERT_EQ(store.shell.LoadSrf(path.c_str(), nullptr, nullptr), KVOK);
        store.SetIsotropic(1);
        ASSERT_EQ(store.ImproveSurfaceMeshByEdgeSwappingAll(nullptr), KVOK);
        out = capture.Take();
    }
    EXPECT_TRUE(EndsWithNoNewTriangle(out)) << out;
    for (const auto& [edge, count] : kvtest::EdgeUse(store.shell)) ASSERT_EQ(count, 2);
    ExpectClosedAndOriented(store.shell);
    EXPECT_EQ(EdgesStillToSwap(store, nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(Surfaces, SurfaceSwapRealPartTest,
                         testing::Values("lever", "object", "sphere-surf", "t13_data"));

}  // namespace

// Nearly flat regions of a face group replaced by a triangulation through
// their bubbles.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bubble/store.h"
#include "shell/shell_store.h"
#include "tests/bubble/shallow_region_fixtures.h"

namespace {

using kvtest::AllPolygons;

// Each test builds a small shell in the store, gives it face groups with FinishGroups, places
// bubbles or a const edge on it where the case needs them, and runs the decimation through
// Decimate. The outcome is read in two independent ways: from the text the passes print, where a
// replaced region shows as "Worked", and from the flag that replacement triangles carry, which
// CountDecimated counts. Two tests go another way: one calls the collecting and meshing steps by
// themselves, and one compares whole runs on separate stores with different thread counts.
class ShallowRegionTest : public kvtest::BubbleTest {
protected:
    // A null field stands for the fixture's own. The result is checked with EXPECT, since gtest's
    // ASSERT macros return without a value and cannot be used in a function that returns a string.
    std::string Decimate(int nThread, const KvTensorField* field = nullptr) {
        kvtest::StdoutCapture capture;
        EXPECT_EQ(store.DecimateShallowCurvedRegion(field ? field : &unit, nThread), KVOK);
        return capture.Take();
    }
    // When this equals GetNumPolygon, no triangle of the old shell is left.
    int CountDecimated() {
        int n = 0;
        for (KvShellPolygonHandle p : AllPolygons(store.shell))
            if (store.shell.GetPolygon(p)->GetFaceFlags() & KV_BUBBLE_FACE_FROM_DECIMATION) ++n;
        return n;
    }

    KvBubbleStore store;
    KvUniformField unit;
};

// 10 by 10 squares, 200 triangles, 30 face bubbles: the 81 inner vertices
// go, the 40 border vertices stay and the bubbles become vertices.
TEST_F(ShallowRegionTest, FlatGroupIsRebuiltFromItsBorderAndFaceBubbles) {
    // Eleven vertices a side make 121 in all: 4 * 10 = 40 on the border and 9 * 9 = 81 inside.
    kvtest::MakeGrid(store.shell, 11);
    kvtest::FinishGroups(store);
    std::vector<KvBubble*> bubbles;
    const std::vector<KvShellPolygonHandle> polygons = AllPolygons(store.shell);
    ASSERT_EQ(polygons.size(), 200u);
    // The loop ends on the number of bubbles, not on the list: the last index used is 3 + 29 * 6 =
    // 177, which is still below 200.
    for (size_t i = 3; bubbles.size() < 30; i += 6)
        bubbles.push_back(kvtest::AddFaceBubble(store, polygons[i], kvtest::Centroid(store.shell, polygons[i])));
    store.MakeConstEdgeHashTable(256, 65536);

    const std::string out = Decimate(1);
    EXPECT_NE(out.find("T0 Worked fgId=0          \n"), std::string::npos) << out;
    EXPECT_EQ(store.shell.GetNumVertex(), 40 + 30);
    // Every triangle must carry the flag, so a region replaced only in part fails here.
    EXPECT_EQ(CountDecimated(), store.shell.GetNumPolygon());
    for (KvShellPolygonHandle p : AllPolygons(store.shell)) {
        EXPECT_EQ(store.shell.GetPolygon(p)->faceGroupId, 0);
        EXPECT_EQ(p->payload.Scratch(), -1);
        // A triangle wound the wrong way round would have a normal near z = -1.
        EXPECT_GT(store.shell.GetNormalOfPolygon(p).z, 0.99);  // the sheet's side kept
    }
    // In a flat sheet a gap lowers the summed area and an overlap raises it, so 10 * 10 = 100 must
    // come out almost exactly.
    EXPECT_NEAR(kvtest::SurfaceArea(store.shell), 100.0, 1e-9);
    for (KvBubble* b : bubbles) {
        // A used bubble changes from face bubble to fixed node bubble. Bubble and vertex must then
        // point at each other, and the vertex must sit exactly at the bubble's position.
        EXPECT_EQ(b->GetKind(), KV_BUBBLE_NODE);
        EXPECT_TRUE(b->IsFixed());
        const KvBubbleVertex* vertex = b->GetNodeVertex();
        ASSERT_NE(vertex, nullptr);
        EXPECT_EQ(vertex->nodeBubble, b);
        EXPECT_EQ(vertex->handle->payload.position, b->position);
        // A vertex that was added but taken by no triangle would have a count of zero.
        EXPECT_GT(store.shell.GetVertexReferenceCount(vertex->handle), 0);
    }
    // The new triangles are not taken again.
    const std::string again = Decimate(1);
    EXPECT_EQ(again.find("Worked"), std::string::npos);
}

// Which regions are replaced and which are left.
TEST_F(ShallowRegionTest, OnlyRegionsSmallAndFlatEnoughAreReplaced) {
    // Two triangles on the edge (0,0,0)-(1,0,0), the second turned up by
    // the angle whose cosine and sine are given.
    auto fold = [](double c, double s) {
        // The angle is captured by value, because the inner function runs long after the call to
        // fold has returned.
        return [=](KvBubbleStore& store) {
            KvShell& shell = store.shell;
            KvShellVertexHandle a = shell.AddVertex(KvVec3(0, 0, 0)), b = shell.AddVertex(KvVec3(1, 0, 0));
            KvShellVertexHandle d = shell.AddVertex(KvVec3(0, 1, 0)), e = shell.AddVertex(KvVec3(0.5, -c, s));
            kvtest::AddPolygon(shell, {a, b, d});
            // Starting with b, a makes the shared edge run opposite ways in the two triangles. The
            // first normal is (0, 0, 1) and the second (0, s, c). Both areas are 0.5, so the mean
            // normal halves the fold: a fold of 90 degrees puts each triangle 45 degrees off the
            // mean, one of 60 degrees puts it 30 off.
            kvtest::AddPolygon(shell, {b, a, e});
            kvtest::FinishGroups(store);
        };
    };
    // A strip of n triangles along x, sheared so that no four corners lie
    // on one circle.
    auto strip = [](int n) {
        return [=](KvBubbleStore& store) {
            std::vector<KvShellVertexHandle> v;
            // The integer division i / 2 moves x on at every second vertex: (0, 0), (0.3, 1), (1,
            // 0), (1.3, 1). A strip of n triangles needs n + 2 vertices.
            for (int i = 0; i < n + 2; ++i) v.push_back(store.shell.AddVertex(KvVec3(i / 2 + 0.3 * (i % 2), i % 2, 0)));
            // Even and odd triangles list their corners in different orders so that all of them
            // face up z.
            for (int i = 0; i < n; ++i)
                if (i % 2 == 0)
                    kvtest::AddPolygon(store.shell, {v[i], v[i + 2], v[i + 1]});
                else
                    kvtest::AddPolygon(store.shell, {v[i], v[i + 1], v[i + 2]});
            kvtest::FinishGroups(store);
        };
    };
    struct Case {
        const char* name;
        std::function<void(KvBubbleStore&)> build;
        int nThread;
        bool replaced;
    };
    // The cases come close to the limits from both sides: 999 polygons are replaced and 1000 are
    // not, 30 degrees off the mean is accepted and 45 is not. In the last case the sheet is flat
    // and small, so the group number -1 is the only thing that can keep it from being replaced.
    const Case cases[] = {
        {"999 polygons", strip(999), 1, true},
        {"1000 polygons", strip(1000), 1, false},
        {"a polygon at exactly 45 degrees", fold(0.0, 1.0), 1, false},
        {"polygons 30 degrees off the mean", fold(0.5, std::sqrt(3.0) / 2.0), 1, true},
        {"no thread asked for", fold(1.0, 0.0), 0, true},
        {"no face group", [&](KvBubbleStore& s) { fold(1.0, 0.0)(s), kvtest::FinishGroups(s, -1); }, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the fixture's store. Triangles left from the case before would add to
        // the polygon count that the first two cases depend on.
        store.CleanUp();
        c.build(store);
        const int64_t nPolygon = store.shell.GetNumPolygon();
        const std::string out = Decimate(c.nThread);
        EXPECT_EQ(CountDecimated() > 0, c.replaced) << out;
        EXPECT_EQ(out.find("Worked") != std::string::npos, c.replaced);
        // The polygon count is compared only for regions that are left. A replaced one may well
        // keep its count: the strip of 999 triangles has 1001 corners, all on its border, and
        // triangulating those gives 1001 - 2 = 999 again.
        if (!c.replaced) {
            EXPECT_EQ(store.shell.GetNumPolygon(), nPolygon);
        }
    }
}

// A const edge across the sheet stays an edge of the new triangles.
TEST_F(ShallowRegionTest, ConstEdgePieceInsideTheRegionStaysAnEdge) {
    const std::vector<KvShellVertexHandle> v = kvtest::MakeGrid(store.shell, 11);
    kvtest::FinishGroups(store);
    // Vertices 55 to 65 are the sixth of the eleven rows, so the const edge crosses the middle of
    // the sheet in ten pieces.
    std::vector<KvShellVertexHandle> row(v.begin() + 55, v.begin() + 66);
    kvtest::MakeConstEdge(store, 0, row);
    const std::vector<KvShellPolygonHandle> polygons = AllPolygons(store.shell);
    for (size_t i = 1; i < polygons.size(); i += 7)
        kvtest::AddFaceBubble(store, polygons[i], kvtest::Centroid(store.shell, polygons[i]));
    store.MakeConstEdgeHashTable(256, 65536);

    const std::string out = Decimate(1);
    ASSERT_NE(out.find("Worked"), std::string::npos) << out;
    EXPECT_EQ(CountDecimated(), store.shell.GetNumPolygon());
    // Two polygons on a piece mean one on either side. Zero would mean that the new triangles run
    // across it, one that a side was left open.
    for (size_t i = 0; i + 1 < row.size(); ++i)
        EXPECT_EQ(store.searchTable->GetNumPolygonUsingEdge(&store.shell, row[i], row[i + 1]), 2) << i;
    EXPECT_NEAR(kvtest::SurfaceArea(store.shell), 100.0, 1e-9);
}

// A dart around a free vertex can only be closed by the diagonal A-C,
// which a triangle of another group already has: the new pair would give
// that edge a third polygon, so the region is left.
TEST_F(ShallowRegionTest, CommitThatWouldGiveAnEdgeAThirdPolygonIsRefused) {
    // The dart A, B, C, D has its inward corner at C, so the diagonal B-D runs outside it.
    // Triangles A-B-C and A-C-D would both use A-C, which together with the one from the other
    // group makes three.
    KvShell& shell = store.shell;
    KvShellVertexHandle a = shell.AddVertex(KvVec3(0, 0, 0)), b = shell.AddVertex(KvVec3(2, -1, 0));
    KvShellVertexHandle c = shell.AddVertex(KvVec3(1, 0, 0)), d = shell.AddVertex(KvVec3(2, 1, 0));
    KvShellVertexHandle e = shell.AddVertex(KvVec3(0.7, 0, 0)), x = shell.AddVertex(KvVec3(0.5, 0, 1));
    for (auto [p, q] : {std::pair{a, b}, {b, c}, {c, d}, {d, a}}) kvtest::AddPolygon(shell, {p, q, e});
    kvtest::FinishGroups(store);
    // This triangle is added after FinishGroups and so gets its group by hand. It stands upright
    // on A-C, outside the region of group 0.
    store.shell.GetPolygon(kvtest::AddPolygon(shell, {c, a, x}))->faceGroupId = 1;
    store.shell.AutoComputeNormalAll(1, 1);

    const std::string out = Decimate(1);
    EXPECT_NE(out.find("T0 1 Hit non-manifold check 0.\n"), std::string::npos) << out;
    // The refusal must leave the shell as it was: A-C is used by the upright triangle alone, and
    // all four triangles around E are still there.
    EXPECT_EQ(store.searchTable->GetNumPolygonUsingEdge(&shell, a, c), 1);
    EXPECT_EQ(store.shell.GetVertexReferenceCount(e), 4);
    for (const auto& [edge, count] : kvtest::EdgeUse(shell)) EXPECT_LE(count, 2);
}

// The mesher measures in the field's metric unless the store is isotropic.
TEST_F(ShallowRegionTest, IsotropicStoreMeshesInThePlane) {
    kvtest::MakeGrid(store.shell, 3);
    kvtest::FinishGroups(store);
    KvShellEdgeStore border(&store.shell), open(&store.shell);
    store.CollectBorderAndOpenEdge(border, open);
    KvBubbleRegion region;
    store.CollectShallowRegion(region, store.shell.FindNextPolygon(nullptr), 0, border);
    // Three by three vertices make four squares, so the region grown from the first polygon takes
    // in the whole sheet of eight triangles.
    ASSERT_EQ(region.GetN(), 8);
    for (int iso : {0, 1}) {
        store.SetIsotropic(iso);
        // The mesher and the arrays are made anew in each round, so the counts below belong to one
        // call.
        KvBubble2dAdvancingFront mesher(64);
        KvArray<KvShellVertexHandle> vertices;
        KvArray<KvShell2dVertexHandle> bubbleVertices;
        KvArray<KvBubble*> bubbles;
        int64_t n = 0;
        ASSERT_EQ(store.MakeRegionPlanarShell(n, mesher, vertices, bubbleVertices, bubbles, region, KvVec3(0, 0, 1),
                                              &unit, 0, border, open),
                  KVOK);
        EXPECT_EQ(mesher.sizeField, iso ? nullptr : &unit);
        // The list of the region's vertices still has the middle one; only the mesher goes without
        // it.
        EXPECT_EQ(vertices.GetN(), 9);
        EXPECT_EQ(mesher.GetNumVertex(), 8);  // the free middle vertex is left out
        EXPECT_EQ(n, 3);
    }
}

// Twelve face groups meshed on one and on eight threads.
TEST_F(ShallowRegionTest, ThreadCountDoesNotChangeTheShell) {
    std::string shell[3], printed[3];
    // One thread against eight shows whether the split of the work matters, and eight against
    // eight whether the timing does.
    const int threads[3] = {1, 8, 8};
    for (int r = 0; r < 3; ++r) {
        KvBubbleStore box;
        kvtest::MakeGroupedBox(box, 6);
        box.MakeConstEdgeHashTable(256, 65536);
        const double volume = box.shell.ComputeVolume();
        kvtest::StdoutCapture capture;
        box.DecimateShallowCurvedRegion(&unit, threads[r]);
        printed[r] = capture.Take();
        shell[r] = kvtest::DescribeShell(box.shell);
        EXPECT_NEAR(box.shell.ComputeVolume(), volume, 1e-9);
        for (const auto& [edge, count] : kvtest::EdgeUse(box.shell)) ASSERT_EQ(count, 2);
        int decimated = 0;
        for (KvShellPolygonHandle p : AllPolygons(box.shell))
            decimated += box.shell.GetPolygon(p)->GetFaceFlags() & KV_BUBBLE_FACE_FROM_DECIMATION ? 1 : 0;
        EXPECT_EQ(decimated, box.shell.GetNumPolygon());
    }
    EXPECT_EQ(shell[0], shell[1]);
    EXPECT_EQ(shell[1], shell[2]);
    // Only the two runs on eight threads have their text compared, since the printed lines name
    // the thread that did the work.
    EXPECT_EQ(printed[1], printed[2]);
    size_t worked = 0;
    // Each search starts one past the last hit. The twelve hits expected are one for each face
    // group.
    for (size_t at = printed[1].find("Worked"); at != std::string::npos; at = printed[1].find("Worked", at + 1)) ++worked;
    EXPECT_EQ(worked, 12u);
}

}  // namespace

// Polygon fans along a const edge, the walk to the facing const edge, and
// the mutually-narrow const-edge search ("-cedelmutuallynarrow").
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "driver/data_exchange.h"
#include "kernel/const_edge_crawl.h"
#include "kernel/fixrun_main.h"
#include "kernel/narrow_const_edges.h"
#include "shell/ext_info.h"
#include "shelltools/crawl/crawler.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/support/printer_switches.h"

namespace {

// A 4 x 3 grid whose rows lie at y = 0, 1, 1.1 and 2.1: a narrow band
// between the const edges along y = 1 and y = 1.1, one face group per band.
struct Strip {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    kvtest::GridShell grid;
    KvShellConstEdgeHandle lower = nullptr, upper = nullptr;

    Strip() {
        KvShell& s = shell->shl;
        grid.Build(s, 4);
        const double rows[] = {0, 1, 1.1, 2.1, 3.1};
        for (int i = 0; i <= 4; ++i)
            for (int j = 0; j <= 4; ++j) s.ModifyVertexPosition(grid.At(i, j), {double(j), rows[i], 0});
        s.AutoComputeNormalAll(1, 1);
        for (int band = 0; band < 4; ++band) {
            std::vector<KvShellPolygonHandle> p(grid.polygon.begin() + band * 8, grid.polygon.begin() + band * 8 + 8);
            shell->AddFaceGroup(8, p.data(), band + 1);
        }
        lower = AddRow(1);
        upper = AddRow(2);
    }
    KvShellConstEdgeHandle AddRow(int i) {
        std::vector<KvShellVertexHandle> v;
        for (int j = 0; j <= 4; ++j) v.push_back(grid.At(i, j));
        return group.AddConstEdge(shell, 5, v.data(), 0);
    }
};

TEST(ConstEdgeFansTest, OneListPerPolygonOnTheFirstPiece) {
    Strip f;
    KvArray<KvArray<KvShellPolygonHandle, 1>> sides;
    ASSERT_EQ(JdShellGetPolygonFansAlongConstEdge(sides, *f.shell, f.lower), 1);
    ASSERT_EQ(sides.GetN(), 2);
    // Each side lines the const edge on its own band; no polygon twice.
    std::set<KvShellPolygonHandle> seen;
    for (int k = 0; k < 2; ++k) {
        const JdShellFaceGroupHandle band = f.shell->FindFaceGroupFromPolygon(sides[k][0]);
        EXPECT_GE(sides[k].GetN(), 5);
        for (KvShellPolygonHandle p : sides[k]) {
            EXPECT_EQ(f.shell->FindFaceGroupFromPolygon(p), band);
            EXPECT_TRUE(seen.insert(p).second);
        }
    }
    // A one-piece const edge: just the polygons on it; on the boundary: one side.
    const KvShellVertexHandle piece[] = {f.grid.At(3, 1), f.grid.At(3, 2)}, rim[] = {f.grid.At(0, 0), f.grid.At(0, 1)};
    const KvShellConstEdgeHandle inner = f.group.AddConstEdge(f.shell, 2, piece, 0);
    const KvShellConstEdgeHandle border = f.group.AddConstEdge(f.shell, 2, rim, 0);
    ASSERT_EQ(JdShellGetPolygonFansAlongConstEdge(sides, *f.shell, inner), 1);
    EXPECT_EQ(sides.GetN(), 2);
    EXPECT_EQ(sides[0].GetN(), 1);
    ASSERT_EQ(JdShellGetPolygonFansAlongConstEdge(sides, *f.shell, border), 1);
    EXPECT_EQ(sides.GetN(), 1);
}

TEST(ConstEdgeCrawlTest, WalkFindsTheFacingConstEdgeOrRunsOut) {
    Strip f;
    const KvShell& s = f.shell->shl;
    const KvShellVertexHandle seg[2] = {f.grid.At(1, 1), f.grid.At(1, 2)};
    int64_t n = 0;
    KvShellPolygonView polygons;
    f.shell->searchTable.FindPolygonListByEdge(n, polygons, &s, seg[0], seg[1]);
    ASSERT_EQ(n, 2);
    const KvShellPolygonHandle inBand =
        f.shell->FindFaceGroupFromPolygon(polygons[0]) == f.shell->FindFaceGroupFromPolygon(f.grid.polygon[8])
            ? polygons[0]
            : polygons[1];
    KvShellCrawler crawler;
    KvShellConstEdgeHandle found = nullptr;
    const KvVec3 start(1.5, 1, 0);
    EXPECT_EQ(JdShellCrawlToConstEdge(found, crawler, *f.shell, seg, start, inBand, 0.2, 1, &f.lower), 1);
    EXPECT_EQ(found, f.upper);
    // Everything met is excluded: the walk runs out.
    const KvShellConstEdgeHandle both[] = {f.lower, f.upper};
    EXPECT_EQ(JdShellCrawlToConstEdge(found, crawler, *f.shell, seg, start, inBand, 0.2, 2, both), 0);
    EXPECT_EQ(found, nullptr);
    // Too short to reach it; a segment of no length.
    EXPECT_EQ(JdShellCrawlToConstEdge(found, crawler, *f.shell, seg, start, inBand, 0.05, 1, &f.lower), 0);
    EXPECT_EQ(JdShellCrawlToConstEdge(found, crawler, *f.shell, seg[0], seg[0], start, inBand, 0.2, 1, &f.lower), 0);
}

TEST(MutuallyNarrowConstEdgeTest, OneOfEachNarrowPairIsListed) {
    struct Case {
        double thr;
        size_t listed;
    };
    for (const Case& k : {Case{0.2, 1}, Case{0.05, 0}}) {
        SCOPED_TRACE(k.thr);
        Strip f;
        JdMutuallyNarrowConstEdgeFinder finder;
        finder.Build(3, k.thr, f.group, f.shell);
        finder.MarkMutualSide(f.group, f.shell);
        KvArray<KvShellConstEdgeHandle> doomed;
        finder.GetConstEdgeToDelete(doomed, f.group, f.shell);
        ASSERT_EQ(static_cast<size_t>(doomed.GetN()), k.listed);
        if (k.listed == 0) continue;
        const KvShellConstEdgeHandle smaller =
            f.shell->GetConstEdgeKey(f.lower) < f.shell->GetConstEdgeKey(f.upper) ? f.lower : f.upper;
        EXPECT_EQ(doomed[0], smaller);
        // Each record has the one narrow side, partnered with the other edge.
        ASSERT_EQ(finder.records.GetN(), 2);
        for (int64_t i = 0; i < 2; ++i) {
            ASSERT_EQ(finder.records[i].sides.GetN(), 1);
            EXPECT_EQ(finder.records[i].sides[0].state, 1);
        }
        finder.CleanUp();
        EXPECT_EQ(finder.records.GetN(), 0);
    }
}

TEST(MutuallyNarrowConstEdgeTest, StageDeletesOneEdgeAndMergesItsFaceGroups) {
    Strip f;
    KvShell plain, result;
    KvShlExtInfo ext, resultExt;
    f.shell->ExportToKvShell(plain, ext);
    KvDataExchange in, out;
    in.shell = &plain;
    in.shlExtInfo = &ext;
    out.shell = &result;
    out.shlExtInfo = &resultExt;
    const char* const words[] = {"-memin", "-memout", "-cedelmutuallynarrow", "0.2"};
    {
        kvtest::PrinterSwitchesGuard switches;  // the stage may switch the error printer off for good
        kvtest::KernelOutput quiet;
        ASSERT_EQ(KvFixRunMain(4, words, &in, &out, nullptr), 0);
    }
    JdShellGroup group;
    JdShellHandle back = group.CreateShellFromKvShell(result, resultExt);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetNumConstEdge(), 1);
    EXPECT_EQ(back->GetNumFaceGroup(), 3);
}

}  // namespace

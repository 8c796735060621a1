// Fillets: the removable-fillet test and region vote, the fillet pair
// search and both slayers, on a thin rib with a rounded top (two fillets of
// radius 0.5 either side of a flat strip, over walls 6 high and 2 apart).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "foundation/pooled_list.h"
#include "foundation/printf.h"
#include "kernel/fillet_local.h"
#include "kernel/fillets.h"
#include "kernel/shell_group.h"
#include "shelltools/crawl/crawl_curvature.h"
#include "shelltools/crawl/crawl_range.h"
#include "shelltools/lattice/shell_lattice.h"
#include "tests/kernel/kernel_fixtures.h"

namespace {

constexpr int kArc = 4;  // segments per fillet

enum Part { kWallRight, kFilletB, kTop, kFilletA, kWallLeft, kBottom, kCaps, kParts };

class FilletTest : public testing::Test {
protected:
    // The rib's profile in (x, z), counter-clockwise, extruded along y over
    // [0, 4] in four strips; each profile segment's part is kept.
    void BuildRib(double halfWidth = 1.0, double height = 6.0) {
        const double w = halfWidth, r = 0.5, h = height;
        std::vector<std::pair<double, double>> profile;
        std::vector<Part> part;
        auto add = [&](double x, double z, Part p) {
            profile.emplace_back(x, z);
            part.push_back(p);
        };
        add(w, 0, kWallRight);
        for (int i = 0; i < kArc; ++i) {
            const double a = std::numbers::pi / 2 * i / kArc;
            add(w - r + r * std::cos(a), h + r * std::sin(a), kFilletB);
        }
        add(w - r, h + r, kTop);
        add(0, h + r, kTop);
        for (int i = 0; i < kArc; ++i) {
            const double a = std::numbers::pi / 2 * (1 + static_cast<double>(i) / kArc);
            add(-w + r + r * std::cos(a), h + r * std::sin(a), kFilletA);
        }
        add(-w, h, kWallLeft);
        add(-w, 0, kBottom);
        KvShell& shl = shell->shl;
        const int n = static_cast<int>(profile.size()), ny = 4;
        std::vector<std::vector<KvShellVertexHandle>> at(ny + 1);
        for (int j = 0; j <= ny; ++j)
            for (const auto& [x, z] : profile) at[j].push_back(shl.AddVertex(KvVec3(x, j, z)));
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < n; ++i) {
                const int k = (i + 1) % n;
                const KvShellVertexHandle q[4] = {at[j][i], at[j + 1][i], at[j + 1][k], at[j][k]};
                parts[part[i]].push_back(shl.AddPolygon(4, q));
            }
        std::vector<KvShellVertexHandle> cap(at[0]);
        parts[kCaps].push_back(shl.AddPolygon(n, cap.data()));
        cap.assign(at[ny].rbegin(), at[ny].rend());
        parts[kCaps].push_back(shl.AddPolygon(n, cap.data()));
        shl.AutoComputeNormalAll(1, 1);
        for (int p = 0; p < kParts; ++p)
            if (p != kCaps) shell->AddFaceGroup(static_cast<int64_t>(parts[p].size()), parts[p].data(), p);
        for (size_t c = 0; c < 2; ++c) shell->AddFaceGroup(1, &parts[kCaps][c], kParts + static_cast<int>(c));
        shell->MakeConstEdgeFromFaceGroup();
    }

    void Flag(Part p, int on = 1) {
        for (KvShellPolygonHandle q : parts[p]) shell->SetPolygonZIFlag(q, on);
    }

    std::unique_ptr<KvShellLattice> Lattice() {
        auto lattice = std::make_unique<KvShellLattice>(1);
        lattice->DisablePolygonToCellTable();
        lattice->SetDomain(&shell->shl, 20, 20, 40);
        return lattice;
    }

    // Whether a const edge runs along y at the profile point (x, z).
    bool ConstEdgeAt(double x, double z) {
        KvShellConstEdgeContainer& ce = shell->GetConstEdgeContainer();
        for (KvShellConstEdgeHandle e = ce.FindNextConstEdge(nullptr); e; e = ce.FindNextConstEdge(e)) {
            int64_t n = 0;
            const KvShellVertexHandle* v = nullptr;
            ce.GetConstEdge(e, n, v);
            for (int64_t i = 0; i + 1 < n; ++i) {
                KvVec3 a, b;
                shell->shl.GetVertexPosition(a, v[i]);
                shell->shl.GetVertexPosition(b, v[i + 1]);
                if (std::fabs(a.x - x) < 1e-9 && std::fabs(b.x - x) < 1e-9 && std::fabs(a.z - z) < 1e-9 &&
                    std::fabs(b.z - z) < 1e-9 && std::fabs(a.y - b.y) > 0.5)
                    return true;
            }
        }
        return false;
    }

    void SlayAndCheck(int type);
    void CrawlPair(JdFilletPair& pair);

    kvtest::KernelOutput quiet;
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    std::vector<KvShellPolygonHandle> parts[kParts];
    KvListAllocator<JdFilletPair> pool{128};
    JdFilletPairList pairs{&pool};
};

TEST_F(FilletTest, FlatPolygonsAreNeverRemovableFillets) {
    BuildRib();
    auto lattice = Lattice();
    KvTwoWayCrawlPath section;
    KvCrawlCurvature arc;
    for (Part p : {kTop, kWallLeft, kBottom})
        EXPECT_EQ(JdIsRemovableFillet(section, arc, shell->shl, parts[p][1], *lattice), 0) << p;
}

TEST_F(FilletTest, MarkingTakesTheFlagOffFlatPolygons) {
    BuildRib();
    auto lattice = Lattice();
    Flag(kTop);  // flagged in the input, but flat
    ASSERT_EQ(JdMarkRemovableFillet(group, shell, *lattice), 1);
    for (KvShellPolygonHandle p : parts[kTop]) EXPECT_EQ(shell->GetPolygonZIFlag(p), 0);
}

TEST_F(FilletTest, RegionVoteByArea) {
    BuildRib();
    // The top region has 8 equal quads: 4 flagged is exactly half (loses),
    // 5 is more than half (all gain).
    for (int flagged : {4, 5}) {
        SCOPED_TRACE(flagged);
        for (size_t i = 0; i < parts[kTop].size(); ++i)
            shell->SetPolygonZIFlag(parts[kTop][i], static_cast<int>(i) < flagged ? 1 : 0);
        ASSERT_EQ(JdUnifyFilletFlagByRegion(group, shell), 1);
        for (KvShellPolygonHandle q : parts[kTop]) EXPECT_EQ(shell->GetPolygonZIFlag(q), flagged == 5 ? 1 : 0);
    }
    JdShellGroup other;
    EXPECT_EQ(JdUnifyFilletFlagByRegion(group, other.CreateShell(nullptr)), 0);
    EXPECT_EQ(JdUnifyFilletFlagByRegion(group, nullptr), 0);
}

TEST_F(FilletTest, PairSearchNeedsFlaggedPolygons) {
    BuildRib();
    auto lattice = Lattice();
    ASSERT_EQ(JdFindFilletPairs(pairs, shell->shl, *lattice), 1);
    EXPECT_EQ(pairs.GetN(), 0);
}

// The record the search makes for a seed in fillet A of the second strip,
// crossing towards the strip: made here by the search's own crawls, with
// the direction across the fillet given instead of estimated.
void FilletTest::CrawlPair(JdFilletPair& pair) {
    const KvShell& shl = shell->shl;
    const KvShellPolygonHandle seed = parts[kFilletA][kArc + 1];
    KvArray<KvVec3, 16> at;
    shl.GetPolygonVertexPositions(at, seed);
    KvVec3 p(0, 0, 0);
    for (const KvVec3& x : at) p += x * 0.25;
    const double a = std::numbers::pi / 2 * (1 + 1.5 / kArc);  // the seed's middle angle
    const KvVec3 d(std::sin(a), 0, -std::cos(a));             // along the arc towards the strip
    KvVec3 dirs[2];
    KvShellPolygonHandle unused[2];
    pair.CleanUp();
    pair.seed = seed;
    ASSERT_EQ(JdCrawlAcrossFillet(pair.pathA, pair.polygonsA, dirs, pair.outerA, unused, shl, p, d, seed), 1);
    pair.dirA0 = dirs[0];
    pair.dirA1 = dirs[1];
    KvVec3 entry, entryDirection;
    KvShellPolygonHandle entered = nullptr;
    ASSERT_EQ(JdCrawlToNextFillet(entry, entryDirection, entered, pair, shl, p, d, seed), 1);
    ASSERT_EQ(JdCrawlAcrossFillet(pair.pathB, pair.polygonsB, dirs, unused, pair.outerB, shl, entry,
                                  entryDirection, entered),
              1);
    pair.dirB0 = dirs[0];
    pair.dirB1 = dirs[1];
}

TEST_F(FilletTest, CrawlsCrossTheFilletsAndTheStrip) {
    BuildRib();
    Flag(kFilletA);
    Flag(kFilletB);
    JdFilletPair pair;
    CrawlPair(pair);
    auto in = [&](Part part, KvShellPolygonHandle p) {
        return std::find(parts[part].begin(), parts[part].end(), p) != parts[part].end();
    };
    // Every fillet polygon of the strip is crossed, in order from the wall.
    std::vector<KvShellPolygonHandle> expectedA;
    for (int i = kArc - 1; i >= 0; --i) expectedA.push_back(parts[kFilletA][kArc + i]);
    std::vector<KvShellPolygonHandle> crossedA;
    for (KvShellPolygonHandle p : pair.polygonsA)
        if (in(kFilletA, p) && (crossedA.empty() || crossedA.back() != p)) crossedA.push_back(p);
    EXPECT_EQ(crossedA, expectedA);
    EXPECT_TRUE(in(kWallLeft, pair.outerA[0]));
    EXPECT_TRUE(in(kFilletA, pair.outerA[1]));
    // From the wall's top edge (z = 6) to the strip's edge (z = 6.5).
    EXPECT_NEAR(pair.pathA[0].z, 6.0, 1e-6);
    EXPECT_NEAR(pair.pathA[pair.pathA.GetN() - 1].z, 6.5, 1e-6);
    EXPECT_GT(pair.dirA0.z, 0.99) << "up from the wall into fillet A";
    ASSERT_GT(pair.middlePolygons.GetN(), 0);
    for (KvShellPolygonHandle p : pair.middlePolygons) EXPECT_TRUE(in(kTop, p));
    for (KvShellPolygonHandle p : pair.polygonsB) EXPECT_TRUE(in(kFilletB, p) || in(kTop, p) || in(kWallRight, p));
    EXPECT_TRUE(in(kWallRight, pair.outerB[0]));
    EXPECT_LT(pair.dirB1.z, -0.99) << "down out of fillet B onto the wall";
}

// Type 1 removes the const edges around the middle strip (the fillets and
// the strip become one region); type 2 those on the fillets' outer edges.
void FilletTest::SlayAndCheck(int type) {
    BuildRib();
    Flag(kFilletA);
    Flag(kFilletB);
    JdFilletPair record;
    CrawlPair(record);
    pairs.Create()->payload = record;
    // Profile corners: walls to fillets at x = ±1, z = 6; fillets to the
    // strip at x = ±0.5, z = 6.5.
    for (double x : {-1.0, 1.0}) ASSERT_TRUE(ConstEdgeAt(x, 6.0));
    for (double x : {-0.5, 0.5}) ASSERT_TRUE(ConstEdgeAt(x, 6.5));
    const int result = type == 1 ? JdSlayFillet(group, shell, pairs) : JdSlayFillet2(group, shell, pairs);
    EXPECT_EQ(result, 1);
    for (double x : {-1.0, 1.0}) EXPECT_EQ(ConstEdgeAt(x, 6.0), type == 1);
    for (double x : {-0.5, 0.5}) EXPECT_EQ(ConstEdgeAt(x, 6.5), type == 2);
    // A second pass finds nothing left to remove.
    EXPECT_EQ(type == 1 ? JdSlayFillet(group, shell, pairs) : JdSlayFillet2(group, shell, pairs), 0);
}

TEST_F(FilletTest, SlayerTypeOneMergesTheStrip) { SlayAndCheck(1); }

TEST_F(FilletTest, SlayerTypeTwoCutsTheOuterEdges) { SlayAndCheck(2); }

// The cross section of every fillet facet measures the fillet's own radius
// (0.5), not flat and not diluted by the wall below or the strip beside it.
TEST_F(FilletTest, CrossSectionMeasuresTheFilletRadius) {
    BuildRib();
    KvTwoWayCrawlPath section;
    KvCrawlCurvature arc;
    for (Part part : {kFilletA, kFilletB})
        for (int i = 0; i < kArc; ++i) {
            SCOPED_TRACE(testing::Message() << part << " facet " << i);
            ASSERT_EQ(jdfillet::CrossSection(section, arc, shell->shl, parts[part][kArc + i]), 1);
            EXPECT_NEAR(arc.K, 2.0, 0.2);
            EXPECT_LT(std::fabs(arc.direction.y), 1e-6) << "across the fillet, not along it";
        }
}

// From marking to a slain strip: the fillets are marked, the search pairs
// the two fillets of the rib over the strip, and the slayer merges them.
TEST_F(FilletTest, PairFoundAndSlain) {
    BuildRib();
    auto lattice = Lattice();
    ASSERT_EQ(JdMarkRemovableFillet(group, shell, *lattice), 1);
    for (Part part : {kFilletA, kFilletB})
        for (KvShellPolygonHandle q : parts[part]) ASSERT_EQ(shell->GetPolygonZIFlag(q), 1) << part;
    ASSERT_EQ(JdFindFilletPairs(pairs, shell->shl, *lattice), 1);
    ASSERT_GT(pairs.GetN(), 0);
    for (double x : {-0.5, 0.5}) ASSERT_TRUE(ConstEdgeAt(x, 6.5));
    EXPECT_EQ(JdSlayFillet(group, shell, pairs), 1);
    // The strip and both fillets become one region; the walls stay apart.
    for (double x : {-0.5, 0.5}) EXPECT_FALSE(ConstEdgeAt(x, 6.5));
    for (double x : {-1.0, 1.0}) EXPECT_TRUE(ConstEdgeAt(x, 6.0));
}

TEST_F(FilletTest, SlayersRefuseForeignShells) {
    JdShellGroup other;
    EXPECT_EQ(JdSlayFillet(group, other.CreateShell(nullptr), pairs), 0);
    EXPECT_EQ(JdSlayFillet2(group, nullptr, pairs), 0);
    EXPECT_EQ(JdMarkRemovableFillet(group, nullptr, *Lattice()), 0);
}

}  // namespace


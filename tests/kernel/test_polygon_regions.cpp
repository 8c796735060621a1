// Flood fills over the polygon marks, the non-manifold edge network and the
// split of a polygon set into connected groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "kernel/polygon_regions.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/kernel/repair_fixtures.h"

namespace {

using kvtest::KernelTest;

std::set<KvShellPolygonHandle> AsSet(const KvArray<KvShellPolygonHandle>& list) {
    return std::set<KvShellPolygonHandle>(list.begin(), list.end());
}

// On the 3 x 3 grid: a const edge along the grid line y = 1 from x = 0 to
// x = 3 splits the six lower triangles from the twelve upper ones.
class RegionTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        shell->shl.SetPolygonScratchAll(7);
        const KvShellVertexHandle line[4] = {grid.At(1, 0), grid.At(1, 1), grid.At(1, 2), grid.At(1, 3)};
        barrier = shell->AddConstEdge(4, line, 0);
    }
    std::set<KvShellPolygonHandle> Lower() const { return {grid.polygon.begin(), grid.polygon.begin() + 6}; }
    std::set<KvShellPolygonHandle> All() const { return {grid.polygon.begin(), grid.polygon.end()}; }
    KvShellConstEdgeHandle barrier = nullptr;
};

TEST_F(RegionTest, FillsStopAtConstEdgesByTheirFlags) {
    KvShell& shl = shell->shl;
    const KvShellConstEdgeContainer* ces = &shell->constEdge;
    struct Case {
        const char* name;
        uint32_t flag;
        bool markStops, collectStops;
    };
    const Case cases[] = {
        {"a plain const edge stops both", 0, true, true},
        {"flag bit 1 (crawl through) stops only the marking fill", KV_CONSTEDGE_CRAWL_THROUGH, true, false},
        {"flag bit 0 (not a constraint) stops neither", KV_CONSTEDGE_NOT_CONSTRAINT, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        shell->SetConstEdgeFlag(barrier, k.flag);
        shl.SetPolygonScratchAll(7);
        KvArray<KvShellPolygonHandle> region;
        ASSERT_EQ(JdCollectPolygonRegion(region, shl, shell->searchTable, grid.polygon[0], ces), 1);
        EXPECT_EQ(AsSet(region), k.collectStops ? Lower() : All());
        EXPECT_EQ(region[0], grid.polygon[0]);
        ASSERT_EQ(JdCollectAndMarkPolygonRegion(region, shl, shell->searchTable, grid.polygon[0], 3, ces), 1);
        EXPECT_EQ(AsSet(region), k.markStops ? Lower() : All());
        EXPECT_EQ(region.GetN(), static_cast<int64_t>(AsSet(region).size()));
        for (KvShellPolygonHandle p : grid.polygon)
            EXPECT_EQ(p->payload.Scratch(), AsSet(region).count(p) ? 3 : 7);
        // Spreading from the far corner takes what carries its mark.
        ASSERT_EQ(JdSpreadPolygonMark(shl, shell->searchTable, grid.polygon[17], 5, ces), 1);
        for (KvShellPolygonHandle p : grid.polygon)
            EXPECT_EQ(p->payload.Scratch(), k.markStops && AsSet(region).count(p) ? 3 : 5);
    }
}

TEST_F(RegionTest, SeedWithTheNewMarkChangesNothingAndMarksBoundRegions) {
    KvShell& shl = shell->shl;
    grid.polygon[4]->payload.Scratch() = 9;  // an island of another mark
    KvArray<KvShellPolygonHandle> region;
    region.Append(nullptr);
    EXPECT_EQ(JdCollectAndMarkPolygonRegion(region, shl, shell->searchTable, grid.polygon[0], 7, nullptr), 0);
    EXPECT_EQ(region.GetN(), 0);
    EXPECT_EQ(JdSpreadPolygonMark(shl, shell->searchTable, grid.polygon[0], 7, nullptr), 0);
    ASSERT_EQ(JdCollectPolygonRegion(region, shl, shell->searchTable, grid.polygon[0], nullptr), 1);
    EXPECT_EQ(region.GetN(), 17);  // without a container the const edge is no barrier; the island stays out
    EXPECT_EQ(AsSet(region).count(grid.polygon[4]), 0u);
}

TEST(RegionEdgeTest, RegionsNeverCrossEdgesOfOneOrThreePolygons) {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    KvShell& shl = shell->shl;
    // Three triangles on the edge (0,0,0)-(1,0,0), a fourth beside the first.
    const kvtest::Triangles t = {{KvVec3(0, 0, 0), KvVec3(1, 0, 0), KvVec3(0.5, 1, 0)},
                                 {KvVec3(1, 0, 0), KvVec3(0, 0, 0), KvVec3(0.5, -1, 0)},
                                 {KvVec3(0, 0, 0), KvVec3(1, 0, 0), KvVec3(0.5, 0, 1)},
                                 {KvVec3(1, 0, 0), KvVec3(1.5, 1, 0), KvVec3(0.5, 1, 0)}};
    kvtest::AddMerged(shl, t);
    std::vector<KvShellPolygonHandle> p;
    for (KvShellPolygonHandle q = shl.FindNextPolygon(nullptr); q; q = shl.FindNextPolygon(q)) p.push_back(q);
    shl.SetPolygonScratchAll(0);
    KvArray<KvShellPolygonHandle> region;
    JdCollectAndMarkPolygonRegion(region, shl, shell->searchTable, p[0], 1, nullptr);
    EXPECT_EQ(AsSet(region), (std::set<KvShellPolygonHandle>{p[0], p[3]}));

    // The network from the fan's edge: the three-polygon edge and every open
    // edge that hangs on it, but not the one inner edge (p0, p3).
    KvArray<KvShellVertexHandle> network;
    const KvShellVertexHandle a = shl.GetVertexHandleFromId(0), b = shl.GetVertexHandleFromId(1);
    ASSERT_EQ(JdCollectConnectedNonManifoldEdges(network, shl, shell->searchTable, a, b), 1);
    EXPECT_EQ(network.GetN(), 2 * 8);
    EXPECT_EQ(network[0], a);
    EXPECT_EQ(network[1], b);
    std::set<std::pair<KvShellVertexHandle, KvShellVertexHandle>> edges;
    for (int64_t i = 0; i < network.GetN(); i += 2)
        edges.insert(std::minmax(network[i], network[i + 1]));
    EXPECT_EQ(edges.size(), 8u);
}

TEST(RegionEdgeTest, NetworkFromAnEdgeOfAClosedSurfaceIsThatEdge) {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    kvtest::AddMerged(shell->shl, kvtest::Box(0, 1));
    KvArray<KvShellVertexHandle> network;
    const KvShellVertexHandle a = shell->shl.GetVertexHandleFromId(0), b = shell->shl.GetVertexHandleFromId(1);
    ASSERT_EQ(JdCollectConnectedNonManifoldEdges(network, shell->shl, shell->searchTable, a, b), 1);
    EXPECT_EQ(network.GetN(), 2);
}

TEST_F(KernelTest, GroupingFollowsTheSetAndItsSeparatingEdges) {
    KvShell& shl = shell->shl;
    const KvShellSearchTable& table = shell->searchTable;
    auto groups = [&](const std::vector<KvShellPolygonHandle>& set, const std::vector<KvShellVertexHandle>& cut) {
        KvArray<KvArray<KvShellPolygonHandle>> out;
        EXPECT_EQ(JdGroupConnectedPolygons(out, shl, table, static_cast<int64_t>(set.size()), set.data(),
                                           static_cast<int64_t>(cut.size() / 2), cut.data()),
                  1);
        std::vector<std::set<KvShellPolygonHandle>> result;
        for (const auto& g : out) result.push_back(AsSet(g));
        return result;
    };
    const auto& P = grid.polygon;
    using Groups = std::vector<std::set<KvShellPolygonHandle>>;
    // Cells (0,0) and (1,1) touch only at a vertex.
    EXPECT_EQ(groups({P[0], P[1], P[8], P[9]}, {}), (Groups{{P[0], P[1]}, {P[8], P[9]}}));
    // Cells (0,0) and (0,1) are joined along x = 1; cutting that line parts them.
    EXPECT_EQ(groups({P[0], P[1], P[2], P[3]}, {}), (Groups{{P[0], P[1], P[2], P[3]}}));
    EXPECT_EQ(groups({P[0], P[1], P[2], P[3]}, {grid.At(1, 1), grid.At(0, 1)}),
              (Groups{{P[0], P[1]}, {P[2], P[3]}}));
    // Cells (0,0) and (0,2) are joined only through (0,1), which is not in the set.
    EXPECT_EQ(groups({P[0], P[1], P[4], P[5]}, {}), (Groups{{P[0], P[1]}, {P[4], P[5]}}));
    EXPECT_TRUE(groups({}, {}).empty());
}

}  // namespace

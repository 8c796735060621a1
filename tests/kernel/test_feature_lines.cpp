// Feature lines traced under each criterion, closed loops, and polygon
// regions grown from a seed, on a flat grid, a box and a capped octagonal
// tube whose cap rim is the only sharp ring.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "kernel/feature_lines.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/kernel/repair_fixtures.h"
#include "tests/support/degrees.h"

namespace {

using Vertices = std::vector<KvShellVertexHandle>;

Vertices Of(const KvArray<KvShellVertexHandle>& a) { return Vertices(a.begin(), a.end()); }

class FeatureLineTest : public kvtest::KernelTest {
protected:
    JdShell& S() { return *shell; }
    JdShellFeatureEdgeCriterion Mode(int mode, double angle1 = 0.0) {
        JdShellFeatureEdgeCriterion c;
        c.mode = mode;
        c.angle1 = angle1;
        return c;
    }
    // The grid's rim from (0,0) counter-clockwise.
    Vertices Rim() const {
        Vertices rim;
        for (int j = 0; j < 3; ++j) rim.push_back(grid.At(0, j));
        for (int i = 0; i < 3; ++i) rim.push_back(grid.At(i, 3));
        for (int j = 3; j > 0; --j) rim.push_back(grid.At(3, j));
        for (int i = 3; i > 0; --i) rim.push_back(grid.At(i, 0));
        return rim;
    }
};

TEST_F(FeatureLineTest, ClosedRimIsTracedAndLooped) {
    const Vertices rim = Rim();
    // The same rim as a boundary line and as a counted const edge.
    group.AddConstEdge(shell, static_cast<int64_t>(rim.size()), rim.data(), 1);
    for (int mode : {0, 5}) {
        SCOPED_TRACE(mode);
        KvArray<KvShellVertexHandle> line, loop;
        ASSERT_EQ(S().TestFeatureEdge(line, rim[0], rim[1], Mode(mode)), 1);
        Vertices expected = rim;
        expected.push_back(rim[0]);
        EXPECT_EQ(Of(line), expected);
        ASSERT_EQ(S().FindFeatureLoop(loop, rim[0], rim[1], Mode(mode)), 1);
        EXPECT_EQ(Of(loop), rim);
    }
    // An inner edge is no boundary edge: the array stays as it was.
    KvArray<KvShellVertexHandle> untouched;
    untouched.Append(rim[0]);
    EXPECT_EQ(S().TestFeatureEdge(untouched, grid.At(1, 1), grid.At(1, 2), Mode(0)), 0);
    EXPECT_EQ(untouched.GetN(), 1);
}

TEST_F(FeatureLineTest, SharpLineStopsAtABranch) {
    JdShellGroup g;
    JdShellHandle box = g.CreateShell(nullptr);
    kvtest::AddMerged(box->shl, kvtest::Box(0, 1));
    box->shl.AutoComputeNormalAll(1, 1);
    KvShellVertexHandle a = box->shl.FindNextVertex(nullptr);  // (0,0,0)
    KvShellVertexHandle b = box->shl.FindNextVertex(a);        // (0,1,0)
    KvArray<KvShellVertexHandle> line;
    ASSERT_EQ(box->TestFeatureEdge(line, a, b, Mode(1, 45 * kvtest::kDeg)), 1);
    EXPECT_EQ(Of(line), (Vertices{a, b}));
    EXPECT_EQ(box->FindFeatureLoop(line, a, b, Mode(1, 45 * kvtest::kDeg)), 0);
    EXPECT_EQ(line.GetN(), 0);
    // Every box edge is sharp at 45 degrees, none at 100.
    EXPECT_EQ(box->TestFeatureEdge(line, a, b, Mode(1, 100 * kvtest::kDeg)), 0);
    EXPECT_EQ(box->TestFeatureEdge(line, a, b, Mode(2)), 0);
}

TEST_F(FeatureLineTest, CapRimOfATubeIsOneSharpRing) {
    JdShellGroup g;
    JdShellHandle tube = g.CreateShell(nullptr);
    KvShell& shl = tube->shl;
    Vertices bottom, top;
    for (int k = 0; k < 8; ++k) {
        const double t = k * std::numbers::pi / 4;
        bottom.push_back(shl.AddVertex(KvVec3(std::cos(t), std::sin(t), 0)));
        top.push_back(shl.AddVertex(KvVec3(std::cos(t), std::sin(t), 1)));
    }
    const KvShellVertexHandle centre = shl.AddVertex(KvVec3(0, 0, 1));
    std::vector<KvShellPolygonHandle> cap;
    for (int k = 0; k < 8; ++k) {
        const int m = (k + 1) % 8;
        const KvShellVertexHandle s1[3] = {bottom[k], bottom[m], top[m]}, s2[3] = {bottom[k], top[m], top[k]};
        const KvShellVertexHandle c[3] = {top[k], top[m], centre};
        shl.AddPolygon(3, s1);
        shl.AddPolygon(3, s2);
        cap.push_back(shl.AddPolygon(3, c));
    }
    shl.AutoComputeNormalAll(1, 1);
    KvArray<KvShellVertexHandle> line;
    // The sides turn by 45 degrees from one another, the cap by 90.
    ASSERT_EQ(tube->TestFeatureEdge(line, top[0], top[1], Mode(1, 60 * kvtest::kDeg)), 1);
    Vertices ring = top;
    ring.push_back(top[0]);
    EXPECT_EQ(Of(line), ring);
    EXPECT_EQ(tube->TestFeatureEdge(line, bottom[0], top[0], Mode(1, 60 * kvtest::kDeg)), 0);
    EXPECT_EQ(tube->TestFeatureEdge(line, bottom[0], top[0], Mode(3, 60 * kvtest::kDeg)), 0);
    EXPECT_EQ(tube->TestFeatureEdge(line, bottom[0], top[0], Mode(1, 30 * kvtest::kDeg)), 1);

    // The cap by its normal: every cap triangle, nothing of the sides.
    JdShellRegionGrowCriterion facing;
    facing.mode = 4;
    facing.direction = KvVec3(0, 0, 1);
    facing.angle2 = 10 * kvtest::kDeg;
    KvArray<KvShellPolygonHandle> region;
    ASSERT_EQ(tube->GrowPolygonRegion(region, cap[3], facing), 1);
    EXPECT_EQ(region.GetN(), 8);
    facing.direction = KvVec3(0, 0, -1);
    EXPECT_EQ(tube->GrowPolygonRegion(region, cap[3], facing), 0);
    EXPECT_EQ(region.GetN(), 0);
}

TEST_F(FeatureLineTest, LoopIsClosedThroughASecondLineFromTheStart) {
    // Square A-B-E-D with a spur at E: the trace from A-B stops at the
    // branch E and the line back from A through D reaches it too.
    const KvShellVertexHandle a = grid.At(1, 1), b = grid.At(1, 2), e = grid.At(2, 2), d = grid.At(2, 1);
    const KvShellVertexHandle spur = grid.At(3, 3);
    JdShellEdgeSet set;
    auto add = [&](KvShellVertexHandle x, KvShellVertexHandle y) {
        const uint32_t keys[2] = {S().shl.GetSearchKey(x), S().shl.GetSearchKey(y)};
        set.AddElement(2, keys, 1);
    };
    add(a, b), add(b, e), add(e, d), add(e, spur);
    JdShellFeatureEdgeCriterion c = Mode(4);
    c.edgeSet = &set;
    KvArray<KvShellVertexHandle> loop;
    EXPECT_EQ(S().FindFeatureLoop(loop, a, b, c), 0);  // no line back from A yet
    EXPECT_EQ(loop.GetN(), 0);
    add(d, a);
    ASSERT_EQ(S().FindFeatureLoop(loop, a, b, c), 1);
    EXPECT_EQ(Of(loop), (Vertices{a, b, e, d}));
}

TEST_F(FeatureLineTest, FaceGroupBoundaryOffConstEdges) {
    std::vector<KvShellPolygonHandle> left;
    for (size_t i = 0; i < 3; ++i) {
        left.push_back(grid.polygon[6 * i]);
        left.push_back(grid.polygon[6 * i + 1]);
    }
    S().AddFaceGroup(static_cast<int64_t>(left.size()), left.data(), 1);
    KvArray<KvShellVertexHandle> line;
    ASSERT_EQ(S().TestFeatureEdge(line, grid.At(0, 1), grid.At(1, 1), Mode(6)), 1);
    EXPECT_EQ(Of(line), (Vertices{grid.At(0, 1), grid.At(1, 1), grid.At(2, 1), grid.At(3, 1)}));
    // A counted const edge on a piece takes it out of the line.
    const KvShellVertexHandle piece[2] = {grid.At(2, 1), grid.At(3, 1)};
    group.AddConstEdge(shell, 2, piece, 0);
    ASSERT_EQ(S().TestFeatureEdge(line, grid.At(0, 1), grid.At(1, 1), Mode(6)), 1);
    EXPECT_EQ(Of(line), (Vertices{grid.At(0, 1), grid.At(1, 1), grid.At(2, 1)}));
}

TEST_F(FeatureLineTest, RegionByScratchAndCount) {
    for (KvShellPolygonHandle p : grid.polygon) p->payload.Scratch() = 0;
    // Columns 0 and 2 carry 5; they touch nowhere.
    for (int i = 0; i < 3; ++i)
        for (int j : {0, 2})
            for (int k = 0; k < 2; ++k) grid.polygon[static_cast<size_t>(2 * (i * 3 + j) + k)]->payload.Scratch() = 5;
    JdShellRegionGrowCriterion same;
    same.mode = 1;
    same.value = 5;
    KvArray<KvShellPolygonHandle> region;
    for (int neighborMode : {0, 1}) {
        same.neighborMode = neighborMode;
        ASSERT_EQ(S().GrowPolygonRegion(region, grid.polygon[0], same), 1);
        EXPECT_EQ(region.GetN(), 6);
        for (KvShellPolygonHandle p : region) EXPECT_EQ(p->payload.Scratch(), 5);
    }
    same.maxCount = 1;
    ASSERT_EQ(S().GrowPolygonRegion(region, grid.polygon[0], same), 1);
    EXPECT_EQ(region.GetN(), 1);
    EXPECT_EQ(region[0], grid.polygon[0]);
    same.mode = 2;  // the seed carries 5 itself
    EXPECT_EQ(S().GrowPolygonRegion(region, grid.polygon[0], same), 0);
}

}  // namespace

// Boundary-layer settings spreading across edges and around vertices.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "kernel/blayer_expansion.h"
#include "kernel/local_shape.h"
#include "tests/kernel/kernel_fixtures.h"

namespace {

// One face group's settings in the argument order of SetFgFluidLayerInfo. The tests check all
// four, so a copy that drops a field shows up.
struct Layers {
    int count;
    double thickness;
    int type;
    double parameter;
};

void Set(JdShellGroup& g, JdShellHandle s, JdShellFaceGroupHandle fg, const Layers& l) {
    g.SetFgFluidLayerInfo(s, fg, l.count, &l.thickness, l.type, &l.parameter);
}

// The doubles are compared with EXPECT_EQ and no tolerance, so the expansion has to carry the
// source's values over unchanged.
void ExpectLayers(const JdShell& s, JdShellFaceGroupHandle fg, const Layers& l) {
    EXPECT_EQ(s.GetFaceGroupFluidNumLayer(fg), l.count);
    EXPECT_EQ(s.GetFaceGroupFluidFirstLayerThickness(fg), l.thickness);
    EXPECT_EQ(s.GetFaceGroupFluidThicknessFuncType(fg), l.type);
    EXPECT_EQ(s.GetFaceGroupFluidThickFuncParam(fg), l.parameter);
}

// A count of 0 is what the tests treat as unlayered. kThree and kFive differ in all four fields,
// so a result mixed from both would match neither.
const Layers kNone{0, 0.0, 0, 0.0};
const Layers kThree{3, 0.01, 2, 1.2};
const Layers kFive{5, 0.02, 1, 1.1};

// Quad A in z = 0 (normal +z) and quad B hinged on A's edge along the x
// axis, turned up (towards A's normal) or down by the angle.
struct Hinge {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    KvShellVertexHandle o, x;
    JdShellFaceGroupHandle fa, fb;

    // A runs from x to o along the hinge and B from o to x, so the two windings agree. At 0
    // degrees B lies flat with normal +z; at 90 its far corners are at z = 1 and its normal is -y,
    // leaning over A.
    explicit Hinge(double degrees) {
        KvShell& s = shell->shl;
        const double t = degrees * std::numbers::pi / 180.0;
        o = s.AddVertex({0, 0, 0});
        x = s.AddVertex({1, 0, 0});
        const KvShellVertexHandle a[4] = {s.AddVertex({0, -1, 0}), s.AddVertex({1, -1, 0}), x, o};
        const KvShellVertexHandle b[4] = {o, x, s.AddVertex({1, std::cos(t), std::sin(t)}),
                                          s.AddVertex({0, std::cos(t), std::sin(t)})};
        KvShellPolygonHandle pa = s.AddPolygon(4, a), pb = s.AddPolygon(4, b);
        s.AutoComputeNormalAll(1, 1);
        fa = shell->AddFaceGroup(1, &pa, 1);
        fb = shell->AddFaceGroup(1, &pb, 2);
    }
};

TEST(ExpandAcrossEdgeTest, OnlyFromLayeredToUnlayered) {
    struct Case {
        const char* name;
        Layers a, b;
        int changed;
        Layers aAfter, bAfter;
    };
    const Case cases[] = {
        {"A to B", kThree, kNone, 1, kThree, kThree},
        {"B to A", kNone, kFive, 1, kFive, kFive},
        {"both layered, settings differ", kThree, kFive, 0, kThree, kFive},
        {"neither layered", kNone, kNone, 0, kNone, kNone},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Hinge h(0);
        Set(h.group, h.shell, h.fa, k.a);
        Set(h.group, h.shell, h.fb, k.b);
        // With no blocking tree and a flat hinge, neither reserved positions nor the angle can
        // stop the spread; only the two settings decide. A group that already has layers keeps its
        // own, even beside a different set.
        EXPECT_EQ(JdExpandBoundaryLayerAcrossEdge(h.group, h.shell, nullptr), k.changed);
        ExpectLayers(*h.shell, h.fa, k.aAfter);
        ExpectLayers(*h.shell, h.fb, k.bAfter);
    }
}

TEST(ExpandAcrossEdgeTest, SharpConvexEdgesStopIt) {
    struct Case {
        double degrees;  // > 0: B turns towards A's normal (a valley)
        int through;
    };
    // The limit on the convex side lies between 4 and 6 degrees: -4 lets the layers through
    // although JdIsConvexEdge already calls that edge convex, and -6 stops them. Valleys pass at
    // each angle tried, up to 150.
    const Case cases[] = {{0, 1}, {-4, 1}, {-6, 0}, {-60, 0}, {6, 1}, {90, 1}, {150, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.degrees);
        Hinge h(k.degrees);
        ASSERT_EQ(JdIsConvexEdge(h.shell->shl, h.shell->searchTable, h.o, h.x), k.degrees < 0 ? 1 : 0);
        Set(h.group, h.shell, h.fa, kThree);
        EXPECT_EQ(JdExpandBoundaryLayerAcrossEdge(h.group, h.shell, nullptr), k.through);
        EXPECT_EQ(h.shell->GetFaceGroupFluidNumLayer(h.fb), k.through ? 3 : 0);
    }
}

TEST(ExpandAcrossEdgeTest, ReservedPositionAtAnEndBlocks) {
    struct Case {
        const char* name;
        KvVec3 reserved;
        int through;
    };
    const Case cases[] = {
        {"at the first end", {0, 0, 0}, 0},
        {"at the second end", {1, 0, 0}, 0},
        {"on the edge between its ends", {0.5, 0, 0}, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Thirty degrees is a valley, which lets layers through by itself, so a 0 below can come
        // only from the tree. The edge runs from (0, 0, 0) to (1, 0, 0): its ends block, its
        // midpoint does not.
        Hinge h(30);
        Set(h.group, h.shell, h.fa, kThree);
        JdBlayerBlockingTree tree;
        tree.Add(k.reserved, 0);
        EXPECT_EQ(JdExpandBoundaryLayerAcrossEdge(h.group, h.shell, &tree), k.through);
    }
}

// Four unit quads around V = origin in z = 0: two layered ones above the x
// axis (the first with three layers, the second with five), two of one
// unlayered face group below it, split by the edge from V to (0, -1).
struct Crossing {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    KvShellVertexHandle v, down;
    JdShellFaceGroupHandle first, second, below;

    Crossing() {
        KvShell& s = shell->shl;
        auto at = [&](double x, double y) { return s.AddVertex({x, y, 0}); };
        v = at(0, 0);
        down = at(0, -1);
        const KvShellVertexHandle e = at(1, 0), n = at(0, 1), w = at(-1, 0);
        const KvShellVertexHandle ne = at(1, 1), nw = at(-1, 1), sw = at(-1, -1), se = at(1, -1);
        // Each quad starts at v and runs counter-clockwise seen from +z, and the quads follow each
        // other counter-clockwise from the +x axis. That gives all four the normal +z.
        const KvShellVertexHandle q[4][4] = {{v, e, ne, n}, {v, n, nw, w}, {v, w, sw, down}, {v, down, se, e}};
        KvShellPolygonHandle p[4];
        for (int i = 0; i < 4; ++i) p[i] = s.AddPolygon(4, q[i]);
        s.AutoComputeNormalAll(1, 1);
        first = shell->AddFaceGroup(1, &p[0], 1);
        second = shell->AddFaceGroup(1, &p[1], 2);
        // p[2] and p[3] are taken together, so the edge from v to down lies inside this face group
        // and separates no settings.
        below = shell->AddFaceGroup(2, &p[2], 3);
        Set(group, shell, first, kThree);
        Set(group, shell, second, kFive);
    }
};

TEST(ExpandAcrossVertexTest, FirstLayeredGroupAroundTheVertexIsCopied) {
    Crossing c;
    const KvShellVertexHandle piece[2] = {c.v, c.down};
    ASSERT_TRUE(c.group.AddConstEdge(c.shell, 2, piece, 0));
    // Both first and second touch v with layers, yet only one can be copied: below gets count 3
    // from first, not 5 from second. The return value counts the one group that changed.
    EXPECT_EQ(JdExpandBoundaryLayerAcrossVertex(c.group, c.shell, nullptr), 1);
    ExpectLayers(*c.shell, c.below, kThree);
    ExpectLayers(*c.shell, c.second, kFive);
    // Nothing is left to expand.
    EXPECT_EQ(JdExpandBoundaryLayerAcrossVertex(c.group, c.shell, nullptr), 0);
}

TEST(ExpandAcrossVertexTest, NeedsAConstEdgeIntoTheUnlayeredSideAndNoReserve) {
    {
        SCOPED_TRACE("no const edge");
        Crossing c;
        EXPECT_EQ(JdExpandBoundaryLayerAcrossVertex(c.group, c.shell, nullptr), 0);
        ExpectLayers(*c.shell, c.below, kNone);
    }
    {
        SCOPED_TRACE("reserved position at the vertex");
        Crossing c;
        const KvShellVertexHandle piece[2] = {c.v, c.down};
        // The const edge is in place here, so the layers would spread but for the reserved
        // position.
        ASSERT_TRUE(c.group.AddConstEdge(c.shell, 2, piece, 0));
        JdBlayerBlockingTree tree;
        tree.Add({0, 0, 0}, 0);
        EXPECT_EQ(JdExpandBoundaryLayerAcrossVertex(c.group, c.shell, &tree), 0);
        ExpectLayers(*c.shell, c.below, kNone);
    }
}

TEST(ExpandBoundaryLayerTest, EdgePassesRepeatUntilNothingChanges) {
    // A strip of three flat quads in three face groups: the layers reach the
    // far one in the second edge pass at the latest.
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    KvShell& s = shell->shl;
    KvShellVertexHandle lo[4], hi[4];
    for (int i = 0; i < 4; ++i) {
        lo[i] = s.AddVertex({static_cast<double>(i), 0, 0});
        hi[i] = s.AddVertex({static_cast<double>(i), 1, 0});
    }
    JdShellFaceGroupHandle fg[3];
    // Built from the far end, so the layered fg[0] is the newest group. A walk in creation order
    // would meet the border of fg[1] and fg[2] while fg[1] is still bare, which is why one pass
    // may not be enough.
    for (int i = 2; i >= 0; --i) {
        const KvShellVertexHandle q[4] = {lo[i], lo[i + 1], hi[i + 1], hi[i]};
        KvShellPolygonHandle p = s.AddPolygon(4, q);
        fg[i] = shell->AddFaceGroup(1, &p, i + 1);
    }
    s.AutoComputeNormalAll(1, 1);
    Set(group, shell, fg[0], kFive);
    kvtest::KernelOutput out;
    JdExpandBoundaryLayer(group, shell, nullptr);
    const std::string text = out.Take();
    for (JdShellFaceGroupHandle f : fg) ExpectLayers(*shell, f, kFive);
    EXPECT_NE(text.find("Expand boundary-layer across edge.\n"), std::string::npos);
    // Edge passes alone reach all three groups, so nothing is left for the vertex step and its
    // line must be missing.
    EXPECT_EQ(text.find("Expand boundary-layer across vertex.\n"), std::string::npos);
}

}  // namespace

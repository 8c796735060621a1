// Merging the two polygons on an edge: who keeps the outline, inner vertices
// of a shared chain, node-constrained vertices, and const edges rerouted
// along the new outline.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/polygon_merge.h"
#include "tests/kernel/kernel_fixtures.h"

namespace {

using kvtest::KernelOutput;
using Vertices = std::vector<KvShellVertexHandle>;

Vertices Corners(const KvShell& s, KvShellPolygonHandle p) {
    int64_t n = 0;
    const KvShellVertexHandle* list = nullptr;
    s.GetVertexListOfPolygon(n, list, p);
    return Vertices(list, list + n);
}

// The same cycle, from any start.
bool SameCycle(Vertices a, const Vertices& b) {
    // The copy is turned by one place per try until each start has been compared. Direction
    // counts: (a, c, b, d) matches (b, d, a, c) but not the reversed (d, b, c, a).
    for (size_t k = 0; k < a.size(); ++k) {
        if (a == b) return true;
        std::rotate(a.begin(), a.begin() + 1, a.end());
    }
    return false;
}

TEST(PolygonMergeTest, TwoTrianglesBecomeAQuadHeldByTheLarger) {
    for (double dy : {0.5, 1.0}) {  // H smaller, then as large as G
        SCOPED_TRACE(dy);
        JdShellGroup group;
        JdShellHandle shell = group.CreateShell(nullptr);
        KvShell& s = shell->shl;
        const KvShellVertexHandle a = s.AddVertex({0, 0, 0}), b = s.AddVertex({1, 0, 0}),
                                  c = s.AddVertex({0.5, -1, 0}), d = s.AddVertex({0.5, dy, 0});
        const KvShellVertexHandle tg[] = {a, c, b}, th[] = {a, b, d};
        const KvShellPolygonHandle g = s.AddPolygon(3, tg), h = s.AddPolygon(3, th);
        ASSERT_EQ(JdMergePolygonAlongEdge(group, shell, a, b, KvVec3(0, 0, 1)), 1);
        // G has area 0.5 and H has dy / 2, so H measures 0.25 in the first round and 0.5 in the
        // second. On the tie H keeps the outline.
        const KvShellPolygonHandle kept = dy < 1 ? g : h;
        EXPECT_EQ(s.GetNumPolygon(), 1);
        EXPECT_FALSE(s.IsFrozenPolygon(kept));
        EXPECT_TRUE(SameCycle(Corners(s, kept), {a, c, b, d}));
        EXPECT_EQ(s.GetNormalOfPolygon(kept), KvVec3(0, 0, 1));
        EXPECT_EQ(s.GetNumVertex(), 4);
    }
}

TEST(PolygonMergeTest, RefusesWithoutTwoPolygonsOrWithAnOutlineThatDoesNotDivide) {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    KvShell& s = shell->shl;
    const KvShellVertexHandle a = s.AddVertex({0, 0, 0}), b = s.AddVertex({1, 0, 0}), c = s.AddVertex({0.5, -1, 0});
    const KvShellVertexHandle t[] = {a, c, b};
    s.AddPolygon(3, t);
    // Just one triangle uses a-b. The triangle was added directly to the shell's geometry, so an
    // undo mark still at 0 shows that the refused merge recorded nothing.
    EXPECT_EQ(JdMergePolygonAlongEdge(group, shell, a, b, KvVec3()), 0);
    EXPECT_EQ(group.GetUndoMark(), 0);
}

// G = (a, c, b, m) below and H = (a, m, b, d) above share the chain a-m-b.
struct Chain {
    // Must stay declared before shell, whose initialiser calls CreateShell on it.
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    KvShellVertexHandle a, b, c, d, m;
    KvShellPolygonHandle g, h;

    Chain() {
        KvShell& s = shell->shl;
        a = s.AddVertex({0, 0, 0});
        b = s.AddVertex({2, 0, 0});
        c = s.AddVertex({1, -0.5, 0});
        d = s.AddVertex({1, 1, 0});
        m = s.AddVertex({1, 0.1, 0});
        // Both run counterclockwise and pass the chain in opposite directions, G as b-m-a and H as
        // a-m-b. Their areas are 0.6 and 0.9, so H is the one to keep the merged outline.
        const KvShellVertexHandle pg[] = {a, c, b, m}, ph[] = {a, m, b, d};
        g = s.AddPolygon(4, pg);
        h = s.AddPolygon(4, ph);
    }
    Vertices ConstEdgeOf(KvShellConstEdgeHandle ce, int& loop) {
        KvArray<KvShellVertexHandle> list;
        shell->GetConstEdge(list, loop, ce);
        return Vertices(list.begin(), list.end());
    }
};

TEST(PolygonMergeTest, InnerVertexOfASharedChainIsDeletedUnlessNodeConstrained) {
    {
        Chain f;
        // Naming a-m is enough to remove the whole chain. No polygon uses m afterwards, so the
        // five vertices become four.
        ASSERT_EQ(JdMergePolygonAlongEdge(f.group, f.shell, f.a, f.m, KvVec3()), 1);
        EXPECT_EQ(f.shell->shl.GetNumPolygon(), 1);
        EXPECT_EQ(f.shell->shl.GetNumVertex(), 4);
        EXPECT_TRUE(SameCycle(Corners(f.shell->shl, f.h), {f.a, f.c, f.b, f.d}));  // H is larger
    }
    {
        Chain f;
        f.group.SetVertexNodeConst(f.shell, f.m, 1);
        // Drops the record of the constraint just set, so the null redoHead below speaks for the
        // merge alone: a refusal leaves no step to redo.
        f.group.ClearUndoHistory();
        const std::string before = kvtest::ExportText(*f.shell);
        EXPECT_EQ(JdMergePolygonAlongEdge(f.group, f.shell, f.a, f.m, KvVec3()), 0);
        EXPECT_EQ(kvtest::ExportText(*f.shell), before);
        EXPECT_EQ(f.group.redoHead, nullptr);
    }
}

TEST(PolygonMergeTest, ConstEdgesFollowTheShorterWayAroundTheOutline) {
    struct Case {
        const char* name;
        std::vector<int> vertices;  // indices into a, b, c, d, m
        int loop;
        std::vector<int> expected;  // empty: deleted
        int expectedLoop;
    };
    // The outline is (a, c, b, d); a-c-b (2.24) is shorter than a-d-b (2.83).
    const Case cases[] = {
        {"open, along the chain to its end", {3, 0, 4, 1}, 0, {3, 0, 2, 1}, 0},
        {"open, from the inner vertex", {4, 1}, 0, {}, 0},
        {"loop starting inside the chain", {4, 1, 3, 0}, 1, {1, 3, 0, 2}, 1},
    };
    // In the first case c replaces m, so d-a-m-b becomes d-a-c-b. In the second, losing m leaves b
    // alone, too short for a const edge, so it is deleted. In the third, the loop closes from a
    // back to m, and the stretch a-m-b, which spans the list's start, becomes a-c-b.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Chain f;
        const KvShellVertexHandle all[] = {f.a, f.b, f.c, f.d, f.m};
        Vertices list;
        for (int i : k.vertices) list.push_back(all[i]);
        KvShellConstEdgeHandle ce = f.group.AddConstEdge(f.shell, static_cast<int64_t>(list.size()), list.data(), k.loop);
        // Created after AddConstEdge so that it captures the merge's own output. The warning is
        // expected in each case, as each const edge passes through m.
        KernelOutput out;
        ASSERT_EQ(JdMergePolygonAlongEdge(f.group, f.shell, f.a, f.m, KvVec3()), 1);
        const std::string text = out.Take();
        EXPECT_NE(text.find("  Warning: A const-edge is using at least one non-surviving vertex.\n"),
                  std::string::npos);
        if (k.expected.empty()) {
            EXPECT_EQ(f.shell->GetNumConstEdge(), 0);
            continue;
        }
        ASSERT_TRUE(f.shell->IsLiveConstEdge(ce));
        Vertices expected;
        for (int i : k.expected) expected.push_back(all[i]);
        int loop = -1;
        const Vertices got = f.ConstEdgeOf(ce, loop);
        EXPECT_EQ(loop, k.expectedLoop);
        // A rerouted loop may come back from any start, so its cyclic order is compared; an open
        // const edge has fixed ends and must match vertex for vertex.
        if (k.expectedLoop == 1)
            EXPECT_TRUE(SameCycle(got, expected));
        else
            EXPECT_EQ(got, expected);
    }
}

}  // namespace

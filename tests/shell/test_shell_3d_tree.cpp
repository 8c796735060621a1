// The shell's vertex kd-tree and coincident-vertex merging.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/random.h"
#include "shell/shell.h"
#include "shell/shell_3d_tree.h"
#include "shell/shell_store.h"
#include "shell_fixtures.h"

using kvtest::AddVertices;
using kvtest::StdoutCapture;

namespace {

KVRESULT BuildTable(KvShell& shell, double t) {
    StdoutCapture cap;
    return shell.BuildVertexRepresentativeTable(&t);
}

std::set<KvShellVertexHandle> AsSet(const KvShellVertexBoxList& list) {
    return std::set<KvShellVertexHandle>(list.begin(), list.end());
}

TEST(VertexRepresentative, CoincidentVerticesMapToTheFirstInListOrder) {
    KvShell shell;
    auto v = AddVertices(shell, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {5, 5, 5}});
    // The first-made vertex moves to the end of the list: order b, c, lone, a.
    shell.FreezeVertex(v[0]);
    shell.MeltVertex(v[0]);
    ASSERT_EQ(BuildTable(shell, KvTolerance), KVOK);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v[i]->payload.GetRepresentative(shell), v[1]) << i;
    EXPECT_EQ(v[3]->payload.GetRepresentative(shell), v[3]);
    auto later = shell.AddVertex(KvVec3(1, 1, 1));
    EXPECT_EQ(later->payload.GetRepresentative(shell), nullptr);
    shell.CleanUp();
    EXPECT_EQ(shell.representativeTable.FindElement(1), nullptr);
}

TEST(VertexRepresentative, TheSearchBoxIsHalfOpen) {
    struct Case {
        const char* name;
        double gap;
        bool merged;
    };
    const Case cases[] = {
        {"half the box apart: found from the second", 0.5, true},
        {"within the box", 0.3, true},
        {"beyond the box", 0.75, false},
    };
    for (const Case& c : cases) {
        KvShell shell;
        auto v = AddVertices(shell, {{0, 0, 0}, {c.gap, 0, 0}});
        ASSERT_EQ(BuildTable(shell, 0.5), KVOK) << c.name;
        EXPECT_EQ(v[0]->payload.GetRepresentative(shell), v[0]) << c.name;
        EXPECT_EQ(v[1]->payload.GetRepresentative(shell), c.merged ? v[0] : v[1]) << c.name;
    }
}

TEST(VertexRepresentative, ChainsEndAtAVertexThatRepresentsItself) {
    // A cloud where boxes overlap in chains: every representative stands for
    // itself and comes no later in the list than what it represents.
    KvShell shell;
    KvRandom random(5);
    for (int i = 0; i < 400; ++i)
        shell.AddVertex(KvVec3(random.NextUnit() * 4, random.NextUnit() * 4, random.NextUnit() * 0.5));
    ASSERT_EQ(BuildTable(shell, 0.3), KVOK);
    shell.Encache();
    int merged = 0;
    for (auto v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) {
        const KvShellVertexHandle r = v->payload.GetRepresentative(shell);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->payload.GetRepresentative(shell), r);
        EXPECT_LE(shell.GetVertexIdFromHandle(r), shell.GetVertexIdFromHandle(v));
        merged += r != v;
    }
    EXPECT_GT(merged, 100);
}

TEST(Shell3dTree, StoresChooseTheVerticesAndCornersMayComeInAnyOrder) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}, {2, 2, 2}});
    KvShellVertexStore pair(&shell);
    pair.AddVertex(v[1]);
    pair.AddVertex(v[3]);
    struct Case {
        const char* name;
        const KvShellVertexStore* include;
        const KvShellVertexStore* exclude;
        std::set<KvShellVertexHandle> inUnitBox;  // [0, 1.5)^3
        int64_t held;
    };
    const Case cases[] = {
        {"all", nullptr, nullptr, {v[0], v[1], v[2], v[3]}, 5},
        {"only the pair", &pair, nullptr, {v[1], v[3]}, 2},
        {"all but the pair", nullptr, &pair, {v[0], v[2]}, 3},
    };
    for (const Case& c : cases) {
        KvShell3dTree tree;
        std::string printed;
        {
            StdoutCapture cap;
            EXPECT_EQ(tree.Build(shell, c.include, c.exclude), KVOK) << c.name;
            printed = cap.Take();
        }
        EXPECT_EQ(printed.find("Building KDTree\n  Shuffling\n"), 0u) << c.name;
        EXPECT_NE(printed.find("  Adding Node Points\n"), std::string::npos) << c.name;
        EXPECT_EQ(tree.GetN(), c.held) << c.name;
        KvShellVertexBoxList found;
        found.Append(v[4]);  // emptied first
        ASSERT_EQ(tree.MakeVertexList(found, KvVec3(0, 0, 0), KvVec3(1.5, 1.5, 1.5)), KVOK);
        EXPECT_EQ(AsSet(found), c.inUnitBox) << c.name;
        ASSERT_EQ(tree.MakeVertexList(found, KvVec3(1.5, 1.5, 1.5), KvVec3(0, 0, 0)), KVOK);
        EXPECT_EQ(AsSet(found), c.inUnitBox) << c.name;
        EXPECT_EQ(found.GetN(), static_cast<int64_t>(c.inUnitBox.size())) << c.name;
    }
}

}  // namespace

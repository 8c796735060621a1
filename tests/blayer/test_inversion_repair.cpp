/*
 * Checks how a hair container repairs layer elements that have turned inside out, and how it evens
 * out hair lengths and edge chains. Each test builds a small mesh, puts hairs on its nodes,
 * disturbs a tip, a length or a chain, runs one repair step and compares lengths or positions with
 * hand-computed values. Shortening reports a count on standard output in each pass, so the tests
 * capture that text and use it to count the passes.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blayer/hair_container.h"
#include "foundation/printf.h"
#include "layer_fixtures.h"

namespace {

using kvtest::AddHair;
using kvtest::AddHairEverywhere;
using kvtest::MakeFlatPatch;
using kvtest::MakeGroup;

// Restarts the search one character after each hit, so it counts occurrences of a substring rather
// than whole lines, and overlapping hits count too.
int CountLines(const std::string& text, const std::string& line) {
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

TEST(InversionRepair, LayerWithoutInversionsIsLeftAlone) {
    KvHexDominantMesh mesh;
    KvPlgHairContainer hairs;
    const kvtest::FlatPatch p = MakeFlatPatch(mesh, 2, false);
    MakeGroup(mesh, 1, p.face, 1);
    AddHairEverywhere(hairs, mesh, p, KvVec3(0, 0, 1));
    testing::internal::CaptureStdout();
    EXPECT_EQ(hairs.UntangleInvertedLayerElem(mesh, 1, 1), 1);
    hairs.ShortenHairsOfInvertedLayerElem(mesh);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("0 inverted before.\n0 inverted after.\n"), std::string::npos);
    // A single count means the shortening loop ended after its first pass, because it found
    // nothing inverted. The untangling messages don't add to it, as they write "inverted" in lower
    // case without the leading N.
    EXPECT_EQ(CountLines(out, "NInverted"), 1);
    EXPECT_NE(out.find("NInverted 0\n"), std::string::npos);
    for (KvMeshNodeHandle n : p.node) EXPECT_DOUBLE_EQ(hairs.FindHair(mesh, n, 1)->GetLength(mesh), 1.0);
}

// One hair pointing into the wall inverts the only layer element for good:
// every hair of it loses 10 percent in each of the 21 passes.
TEST(InversionRepair, HairsOfAnElementThatStaysInvertedShrinkFor21Passes) {
    KvHexDominantMesh mesh;
    KvPlgHairContainer hairs;
    const kvtest::FlatPatch p = MakeFlatPatch(mesh, 1, false);
    MakeGroup(mesh, 1, p.face, 1);
    AddHairEverywhere(hairs, mesh, p, KvVec3(0, 0, 1));
    KvPlgHair* down = hairs.FindHair(mesh, p.At(0, 0), 1);
    // The tip goes from one unit above the wall to one unit below it, so this hair still has
    // length 1 and shrinks by the same factor as the free hairs.
    mesh.SetNodePosition(down->tipNode, KvVec3(0, 0, -1));
    // The shrink count below means something only if the element starts out inverted, so the test
    // stops here if it doesn't.
    ASSERT_EQ(hairs.CountInvertedLayerElem(mesh, KvMeshNodeHandle()), 1);
    KvPlgHair* fixed = hairs.FindHair(mesh, p.At(1, 1), 1);
    fixed->fixedTip = 1;
    testing::internal::CaptureStdout();
    hairs.ShortenHairsOfInvertedLayerElem(mesh);
    const std::string out = testing::internal::GetCapturedStdout();
    // The newline in the search text keeps a longer number such as 12 from being counted as 1.
    EXPECT_EQ(CountLines(out, "NInverted 1\n"), 21);
    for (KvMeshNodeHandle n : p.node) {
        const KvPlgHair* h = hairs.FindHair(mesh, n, 1);
        // A free hair ends at 0.9 to the power 21, about 0.109, while the one with the fixed tip
        // keeps 1.0 although it belongs to the same inverted element.
        EXPECT_NEAR(h->GetLength(mesh), h == fixed ? 1.0 : std::pow(0.9, 21), 1e-12);
    }
}

TEST(InversionRepair, HammeringCapsEachHairAtItsNeighbourPlusASlope) {
    struct Case {
        const char* what;
        std::vector<double> length;  // hairs on nodes 0, 1, 2 of a line of unit edges
        // Index of the hair that gets the flag; -1 gives it to none.
        int fixedAt, borderAt;
        std::vector<double> expected;
    };
    // With unit edges the slope adds s per edge and the tolerance t once per edge. In the first
    // case node 1 drops from 5 to 1 + s + t, and node 2 is then capped from that new length, not
    // from the old 5. In the border case node 1 may rise by 1 over its neighbour instead of s,
    // which gives 2 + t, and node 2 beside it is held to the ordinary slope again.
    const double s = 0.36397, t = KvTolerance;
    const Case cases[] = {
        {"the longer is cut, the shorter never grows", {1, 5, 5}, -1, -1, {1, 1 + s + t, 1 + 2 * s + 2 * t}},
        {"a fixed tip keeps its length and still caps", {1, 5, 9}, 1, -1, {1, 5, 5 + s + t}},
        {"a border hair next to an interior one may stand out", {1, 5, 5}, -1, 1, {1, 2 + t, 2 + s + 2 * t}},
    };
    for (const Case& c : cases) {
        KvHexDominantMesh mesh;
        KvPlgHairContainer hairs;
        std::vector<KvPlgHair*> h;
        for (int i = 0; i < 3; ++i) {
            const KvMeshNodeHandle n = mesh.AddNode(KvVec3(i, 0, 0));
            // The pointers collected here are used after more hairs have been added, so they must
            // stay valid while the container grows.
            h.push_back(AddHair(hairs, mesh, n, KvVec3(0, 0, c.length[static_cast<size_t>(i)])));
            // This mesh has no faces, so the edges between the roots are what makes two hairs
            // neighbours.
            if (i > 0) mesh.AddEdge(h[static_cast<size_t>(i - 1)]->rootNode, n);
        }
        if (c.fixedAt >= 0) h[static_cast<size_t>(c.fixedAt)]->fixedTip = 1;
        if (c.borderAt >= 0) h[static_cast<size_t>(c.borderAt)]->atLayerBorder = 1;
        testing::internal::CaptureStdout();
        hairs.HammerBumps(mesh, s, 1.0);
        testing::internal::GetCapturedStdout();
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(h[static_cast<size_t>(i)]->GetLength(mesh), c.expected[static_cast<size_t>(i)], 1e-9);
    }
}

// A const-edge chain from a hair tip: tip, A, B, C, D, E. Straightening
// spreads the inner nodes evenly from the tip to the first node past the
// layer top with a single continuation, unless the chain branches first.
TEST(InversionRepair, ConstEdgeChainFromTheTipIsStraightenedPastTheLayerTop) {
    for (const bool branch : {false, true}) {
        KvHexDominantMesh mesh;
        KvPlgHairContainer hairs;
        const KvMeshNodeHandle root = mesh.AddNode(KvVec3(0, 0, 0));
        KvPlgHair* h = AddHair(hairs, mesh, root, KvVec3(0, 0, 1));
        const KvVec3 pos[5] = {{0.5, 0, 0.7}, {1, 0, 0.9}, {1.5, 0, 1.4}, {2, 0, 1.6}, {2.5, 0, 2}};
        std::vector<KvMeshNodeHandle> chain = {h->tipNode};
        for (const KvVec3& q : pos) chain.push_back(mesh.AddNode(q));
        std::vector<KvMeshEdgeHandle> edges;
        for (size_t i = 0; i + 1 < chain.size(); ++i) {
            edges.push_back(mesh.AddEdge(chain[i], chain[i + 1]));
            mesh.SetEdgeConstEdgeId(edges.back(), 4);
        }
        // The extra edge leaves from B and carries another id than the chain, yet it still counts
        // as a branch, so the walk gives up and no node may move.
        if (branch) mesh.SetEdgeConstEdgeId(mesh.AddEdge(chain[2], mesh.AddNode(KvVec3(1, 1, 1))), 5);
        const KvVec3 before = mesh.GetNodePosition(chain[1]);
        hairs.StraightenZeroLayerConstEdge(mesh, edges[0], *h);
        if (branch) {
            EXPECT_EQ(mesh.GetNodePosition(chain[1]), before);
            continue;
        }
        // The straight run ends at D, the fourth node after the tip, so A, B and C lie at quarters
        // of the way. Each step is (0.5, 0, 0.15), which takes A from height 0.7 to 1.15, B to 1.3
        // and C to 1.45.
        const KvVec3 tip(0, 0, 1), d(2, 0, 1.6);
        for (int i = 1; i <= 3; ++i) {
            const KvVec3 want = tip + (d - tip) * (i / 4.0);
            EXPECT_NEAR((mesh.GetNodePosition(chain[static_cast<size_t>(i)]) - want).Length(), 0.0, 1e-12);
            EXPECT_EQ(mesh.GetNode(chain[static_cast<size_t>(i)])->GetKind(), KVMESH_NODE_EDGE);
        }
        // D is the far anchor of the run and must keep its place exactly.
        EXPECT_EQ(mesh.GetNodePosition(chain[4]), KvVec3(2, 0, 1.6));
    }
}

}  // namespace

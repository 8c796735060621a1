#pragma once
// Checks of a finished boundary surface shared by the swapping, quad and
// remesh tests: the swapping passes ended, no swap the criterion wants is
// left, the surface is closed and oriented, and a quad-dominant surface
// has fair, convex quads that gmsh reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bubble/store.h"
#include "bubble/surface_quad.h"
#include "tests/bubble/shallow_region_fixtures.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tools.h"

namespace kvtest {

// Whole-shell passes end with a pass that made nothing.
inline bool EndsWithNoNewTriangle(const std::string& out) {
    const std::string last = "\n0 new triangles.\n";
    return out.size() >= last.size() && out.compare(out.size() - last.size(), last.size(), last) == 0;
}

// Every edge used twice, each way once.
inline void ExpectClosedAndOriented(const KvShell& shell) {
    std::map<std::pair<KvShellVertexHandle, KvShellVertexHandle>, int> directed;
    for (KvShellPolygonHandle p : AllPolygons(shell)) {
        const auto c = Corners(shell, p);
        for (size_t i = 0; i < c.size(); ++i) ++directed[{c[i], c[(i + 1) % c.size()]}];
    }
    int64_t bad = 0;
    for (const auto& [edge, count] : directed)
        if (count != 1 || directed.count({edge.second, edge.first}) == 0) ++bad;
    EXPECT_EQ(bad, 0);
}

// Edges whose swap the criterion (in the field's metric) still asks for,
// among those the quad check lets swap to a diagonal not yet there; const
// edges never swap.
inline int64_t EdgesStillToSwap(KvBubbleStore& store, const KvTensorField* field) {
    int64_t left = 0;
    for (const auto& [keys, count] : EdgeUse(store.shell)) {
        const KvShellSearchTable* table = store.shell.GetSearchTable();
        KvShellVertexHandle a = table->FindVertex(&store.shell, keys.first);
        KvShellVertexHandle b = table->FindVertex(&store.shell, keys.second);
        if (store.IsConstEdgePiece(a, b)) continue;
        KvTriangleSwapInfo info;
        if (!store.MakeTriangleSwapInfo(info, a, b) || !store.CheckQuadShape(info.quad)) continue;
        // A diagonal already used elsewhere cannot be made.
        if (table->GetNumPolygonUsingEdge(&store.shell, info.newDiagonal[0], info.newDiagonal[1]) > 0) continue;
        if (store.IsDiagonalSwapBetter(info.quad, a, field)) ++left;
    }
    return left;
}

inline std::map<int64_t, int64_t> CountBySize(const KvShell& shell) {
    std::map<int64_t, int64_t> count;
    for (KvShellPolygonHandle p : AllPolygons(shell)) ++count[shell.GetNumVertexOfPolygon(p)];
    return count;
}

// The largest |cos| of a polygon's corners.
inline double MaxCornerCosine(const KvShell& shell, const std::vector<KvShellVertexHandle>& c) {
    double most = 0.0;
    for (size_t i = 0; i < c.size(); ++i) {
        KvVec3 a, b, o;
        shell.GetVertexPosition(a, c[(i + c.size() - 1) % c.size()]);
        shell.GetVertexPosition(o, c[i]);
        shell.GetVertexPosition(b, c[(i + 1) % c.size()]);
        most = std::max(most, std::fabs((a - o).Dot(b - o)) / ((a - o).Length() * (b - o).Length()));
    }
    return most;
}

// The quad-dominant surface made from `nTriangle` triangles: each triangle
// in at most one quad, every quad convex with corner |cos| ≤ 0.8, every
// edge used twice, and gmsh reads it with every quad split on a diagonal.
inline void ExpectFairQuadDominantSurface(KvBubbleStore& store, int64_t nTriangle) {
    auto count = CountBySize(store.shell);
    EXPECT_GT(count[4], nTriangle / 4);
    EXPECT_EQ(2 * count[4] + count[3], nTriangle);
    EXPECT_EQ(count[3] + count[4], store.shell.GetNumPolygon());
    for (KvShellPolygonHandle p : AllPolygons(store.shell)) {
        if (store.shell.GetNumVertexOfPolygon(p) != 4) continue;
        const auto c = Corners(store.shell, p);
        const KvShellVertexHandle quad[4] = {c[0], c[1], c[2], c[3]};
        EXPECT_EQ(store.CheckQuadConvexity(quad), 1);
        EXPECT_LE(MaxCornerCosine(store.shell, c), 0.8 + 1e-12);
    }
    for (const auto& [edge, n] : EdgeUse(store.shell)) ASSERT_EQ(n, 2);

    if (!HaveProgram("gmsh")) return;
    KvShell split;
    std::map<KvShellVertexHandle, KvShellVertexHandle> copy;
    for (KvShellVertexHandle v = store.shell.FindNextVertex(nullptr); v; v = store.shell.FindNextVertex(v))
        copy[v] = split.AddVertex(v->payload.position);
    for (KvShellPolygonHandle p : AllPolygons(store.shell)) {
        const auto c = Corners(store.shell, p);
        for (size_t i = 1; i + 1 < c.size(); ++i) AddPolygon(split, {copy[c[0]], copy[c[i]], copy[c[i + 1]]});
    }
    ScratchDir dir;
    const std::string stl = dir / "quads.stl", msh = dir / "quads.msh";
    ASSERT_EQ(split.SaveAsciiStl(stl.c_str(), "quads"), KVOK);
    std::string log;
    EXPECT_EQ(RunCommand("gmsh -0 -format msh2 -o '" + msh + "' '" + stl + "'", &log), 0) << log;
    EXPECT_TRUE(std::filesystem::exists(msh)) << log;
}

}  // namespace kvtest

// The folding-edge test, enclosed volume, deleting polygons with their
// unused vertices, and the turning corners of a loop.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "kernel/polygon_list_utilities.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/kernel/repair_fixtures.h"
#include "tests/support/degrees.h"

namespace {

using kvtest::Box;
using kvtest::KernelTest;
using kvtest::Triangles;


// The angle is in degrees, measured from +x in the plane z = 0; Polar(0.5, 1) is about (0.49992,
// 0.00873, 0).
KvVec3 Polar(double length, double degrees) {
    return KvVec3(length * kvtest::CosOfDegrees(degrees), length * std::sin(degrees * std::numbers::pi / 180.0), 0);
}

// The folding test indexes this list with triangle numbers, so it relies on the walk returning
// polygons in the order they were added.
std::vector<KvShellPolygonHandle> PolygonsOf(const KvShell& shl) {
    std::vector<KvShellPolygonHandle> p;
    for (KvShellPolygonHandle q = shl.FindNextPolygon(nullptr); q; q = shl.FindNextPolygon(q)) p.push_back(q);
    return p;
}

TEST(FoldingEdgeTest, FoldsNeedTwoPolygonsTurnedBackAndASliverCorner) {
    const KvVec3 a(0, 0, 0), b(1, 0, 0);
    const Triangles sliver = {{a, b, Polar(0.5, 1)}};               // 1 degree at a, normal +z
    const Triangles foldedBack = {{b, a, KvVec3(0.5, 0.5, 0)}};      // on top of it, normal -z, 45 degrees
    const Triangles foldedSliver = {{b, a, Polar(0.5, 2)}};          // on top, 2 degrees at a
    // Its corner at a is about 0.11 degrees, well under the 3 degree limit, so this pair is turned
    // down for its normals alone: they agree instead of opposing each other.
    const Triangles thinCoplanar = {{b, a, KvVec3(0.5, -0.001, 0)}};  // beside it, normal +z
    const Triangles third = {{a, b, KvVec3(0.5, 0, 1)}};
    // Joins the parts in the order given, which fixes the polygon indices in the cases: the sliver
    // is 0 and the triangle folded onto it is 1.
    auto join = [](std::initializer_list<Triangles> parts) {
        Triangles all;
        for (const Triangles& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Case {
        const char* name;
        Triangles triangles;
        int count;
        std::vector<int> qualifying;  // indices of the polygons listed
    };
    const Case cases[] = {
        {"folded back, one sliver corner", join({sliver, foldedBack}), 1, {0}},
        {"folded back, both with a sliver corner", join({sliver, foldedSliver}), 2, {0, 1}},
        {"coplanar thin triangles", join({sliver, thinCoplanar}), 0, {}},
        {"one polygon on the edge", sliver, 0, {}},
        {"three polygons on the edge", join({sliver, foldedBack, third}), 0, {}},
    };
    // Both limits are cosines. Normals folded back give -1, below cos 155 (about -0.906); a 1
    // degree corner gives 0.9998, above cos 3 (about 0.9986), while 45 degrees gives 0.707 and
    // does not qualify.
    const double fold = kvtest::CosOfDegrees(155), corner = kvtest::CosOfDegrees(3);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        JdShellGroup group;
        JdShellHandle shell = group.CreateShell(nullptr);
        kvtest::AddMerged(shell->shl, k.triangles);
        shell->shl.AutoComputeNormalAll(1, 1);
        const std::vector<KvShellPolygonHandle> p = PolygonsOf(shell->shl);
        int count = -1;
        KvShellPolygonHandle list[2] = {nullptr, nullptr};
        // The sliver leads each case and begins with a, b, so those two points hold the vertex ids
        // 0 and 1.
        const KvShellVertexHandle va = shell->shl.GetVertexHandleFromId(0), vb = shell->shl.GetVertexHandleFromId(1);
        EXPECT_EQ(JdCheckFoldingEdge(count, list, shell->shl, shell->searchTable, va, vb, &fold, &corner),
                  k.count > 0 ? 1 : 0);
        ASSERT_EQ(count, k.count);
        for (int i = 0; i < count; ++i) EXPECT_EQ(list[i], p[k.qualifying[i]]);
    }
}

// The unit cube's triangles, every other one reversed when mixed.
Triangles Cube(double x0, bool mixed) {
    // Swapping two corners turns a triangle's normal round but leaves its shape and place alone,
    // so the enclosed volume stays 1 while neighbours disagree on orientation.
    Triangles t = Box(x0, x0 + 1);
    if (mixed)
        for (size_t i = 0; i < t.size(); i += 2) std::swap(t[i][1], t[i][2]);
    return t;
}

TEST(PolygonListVolumeTest, ClosedPiecesMeasureTheirVolume) {
    struct Case {
        const char* name;
        Triangles triangles;
        double volume;
    };
    // The second cube shares no vertex with the first, so an orientation cannot be carried over
    // from one piece to the other, yet their volumes must add up to 2.
    Triangles two = Cube(0, false);
    for (const auto& t : kvtest::Moved(Cube(0, true), KvVec3(5, 5, 5))) two.push_back(t);
    // With each triangle reversed, a plain signed sum would give -1; expecting 1.0 asks for a
    // volume that does not depend on which way the surface faces.
    Triangles inverted = Cube(0, false);
    for (auto& t : inverted) std::swap(t[1], t[2]);
    const Case cases[] = {
        {"unit cube", Cube(0, false), 1.0},
        {"unit cube, inside out", inverted, 1.0},
        {"unit cube, mixed orientation", Cube(0, true), 1.0},
        {"unit cube far from the origin", kvtest::Moved(Cube(0, true), KvVec3(100, -40, 7)), 1.0},
        {"two disjoint cubes", two, 2.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        JdShellGroup group;
        JdShellHandle shell = group.CreateShell(nullptr);
        kvtest::AddMerged(shell->shl, k.triangles);
        std::vector<KvShellPolygonHandle> p = PolygonsOf(shell->shl);
        double volume = -1;
        ASSERT_EQ(JdGetVolumeOfPolygonList(volume, shell->shl, shell->searchTable, static_cast<int64_t>(p.size()),
                                           p.data()),
                  1);
        EXPECT_NEAR(volume, k.volume, 1e-12);
        // Any polygon may start the list.
        std::rotate(p.begin(), p.begin() + 5, p.end());
        JdGetVolumeOfPolygonList(volume, shell->shl, shell->searchTable, static_cast<int64_t>(p.size()), p.data());
        EXPECT_NEAR(volume, k.volume, 1e-12);
    }
}

TEST_F(KernelTest, DeletingPolygonsTakesTheVerticesTheyLeaveUnused) {
    KvShell& shl = shell->shl;
    const KvShellVertexHandle corner = grid.At(0, 0), side = grid.At(0, 1);
    const KvShellVertexHandle line[3] = {corner, side, grid.At(0, 2)};
    // The const edge starts at the vertex about to go. It has to survive under the same handle
    // with that end cut off: two of its three vertices remain.
    KvShellConstEdgeHandle ce = shell->AddConstEdge(3, line, 0);
    const int64_t nVertex = shl.GetNumVertex();
    // Cell (0,0): only its corner (0,0) is used by no other polygon.
    const KvShellPolygonHandle cell[2] = {grid.polygon[0], grid.polygon[1]};
    ASSERT_EQ(JdShellDeletePolygonAndUnusedVertex(group, shell, 2, cell), 1);
    EXPECT_EQ(shl.GetNumPolygon(), 16);
    EXPECT_EQ(shl.GetNumVertex(), nVertex - 1);
    KvArray<KvShellVertexHandle> left;
    int loop = 0;
    ASSERT_EQ(shell->GetConstEdge(left, loop, ce), 1);
    EXPECT_EQ(std::vector<KvShellVertexHandle>(left.begin(), left.end()),
              (std::vector<KvShellVertexHandle>{side, grid.At(0, 2)}));
}

TEST_F(KernelTest, TurningCornersOfALoop) {
    KvShell& shl = shell->shl;
    auto at = [&](int i, int j) { return grid.At(i, j); };
    // A point is a corner when the loop turns there by more than 45 degrees. In the gentle bend,
    // point 2 turns by about 26.6 degrees (cosine 0.894, above 0.707) and is left out; the closing
    // side makes points 3 and 0 turn by about 120 and 124 degrees.
    const double limit = kvtest::CosOfDegrees(45);
    struct Case {
        const char* name;
        std::vector<KvShellVertexHandle> loop;
        std::vector<int> corners;
    };
    const Case cases[] = {
        {"square", {at(0, 0), at(0, 3), at(3, 3), at(3, 0)}, {0, 1, 2, 3}},
        {"square with points along its sides", {at(0, 0), at(0, 1), at(0, 2), at(0, 3), at(3, 3), at(3, 0)},
         {0, 3, 4, 5}},
        // A zero-length side leaves both its ends without a direction.
        {"a repeated point hides the corner it sits on", {at(0, 0), at(0, 3), at(0, 3), at(3, 3), at(3, 0)}, {0, 3, 4}},
        {"a gentle bend", {at(0, 0), at(0, 3), at(1, 3), at(3, 2)}, {0, 1, 3}},
        {"one point", {at(1, 1)}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        KvArray<int, 16> corners;
        // A leftover entry that is no index of the loop shows whether the list is emptied first;
        // the one point case would otherwise still hold 99.
        corners.Append(99);
        ASSERT_EQ(JdFindTurningCornerOfLoop(corners, shl, static_cast<int64_t>(k.loop.size()), k.loop.data(), &limit),
                  1);
        EXPECT_EQ(std::vector<int>(corners.begin(), corners.end()), k.corners);
    }
}

}  // namespace

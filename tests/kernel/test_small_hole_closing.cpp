// Small flat holes closed by a fan around their centre ("-closesfphole").
#include <gtest/gtest.h>

#include <numbers>
#include <string>
#include <vector>

#include "foundation/constants.h"
#include "kernel/small_hole_closing.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/kernel/repair_fixtures.h"

namespace {

using kvtest::KernelOutput;

const double kFive = 5 * std::numbers::pi / 180;

// A flat 3 x 3 plate in one face group with its middle cell taken out.
struct HoledPlate {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    kvtest::GridShell grid;
    JdShellFaceGroupHandle fg = nullptr;

    explicit HoledPlate(bool hole = true) {
        grid.Build(shell->shl, 3);
        if (hole)
            for (int k : {8, 9}) shell->shl.DeletePolygon(grid.polygon[static_cast<size_t>(k)]);
        shell->shl.AutoComputeNormalAll(1, 1);
        std::vector<KvShellPolygonHandle> all;
        for (KvShellPolygonHandle p = shell->shl.FindNextPolygon(nullptr); p; p = shell->shl.FindNextPolygon(p))
            all.push_back(p);
        fg = shell->AddFaceGroup(static_cast<int64_t>(all.size()), all.data(), 1);
    }
};

TEST(SmallHoleClosingTest, SquareHoleClosedByFourTrianglesAroundItsCentre) {
    HoledPlate f;
    const double diameter = 2.0;
    KernelOutput out;
    JdShellCloseSmallFlatHole(f.group, f.shell, &diameter, &kFive);
    EXPECT_EQ(out.Take().rfind("Making a list of non-manifold edges.\nFilling holes.\n", 0), 0u);
    const KvShell& s = f.shell->shl;
    EXPECT_EQ(s.GetNumPolygon(), 20);
    EXPECT_EQ(s.GetNumVertex(), 17);
    int added = 0;
    for (KvShellPolygonHandle p = s.FindNextPolygon(nullptr); p; p = s.FindNextPolygon(p)) {
        KvColor colour;
        s.GetColorOfPolygon(colour, p);
        if (!(colour == KvYellowColor())) continue;
        ++added;
        EXPECT_EQ(f.shell->FindFaceGroupFromPolygon(p), f.fg);
        EXPECT_GT(s.GetNormalOfPolygon(p).z, 0.999);
        KvVec3 own;
        s.ComputeNormalOfPolygon(own, p);
        EXPECT_GT(own.z, 0.999);  // wound like its neighbours
        // The fan meets at one new vertex inside the square (the centroid
        // of the rim's largest triangle).
        const KvShellVertexHandle* v = s.GetVertexListOfPolygon(p);
        const KvVec3 centre = v[2]->payload.GetPosition();
        EXPECT_GT(centre.x, 1.0);
        EXPECT_LT(centre.x, 2.0);
        EXPECT_GT(centre.y, 1.0);
        EXPECT_LT(centre.y, 2.0);
    }
    EXPECT_EQ(added, 4);
    // Every edge of the former rim now has two polygons.
    const KvShellVertexHandle rim[] = {f.grid.At(1, 1), f.grid.At(1, 2), f.grid.At(2, 2), f.grid.At(2, 1)};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(f.shell->searchTable.GetNumPolygonUsingEdge(&s, rim[k], rim[(k + 1) % 4]), 2);
}

TEST(SmallHoleClosingTest, HolesLeftOpen) {
    {
        SCOPED_TRACE("wider than the diameter");
        HoledPlate f;
        const double diameter = 1.0;
        KernelOutput out;
        JdShellCloseSmallFlatHole(f.group, f.shell, &diameter, &kFive);
        EXPECT_EQ(f.shell->shl.GetNumPolygon(), 16);
    }
    {
        SCOPED_TRACE("rim bent by 10 degrees");
        HoledPlate f;
        // Tilt the rim polygons of one side by lifting the far row.
        for (int j = 0; j <= 3; ++j) {
            KvVec3 p = f.grid.At(0, j)->payload.GetPosition();
            p.z = -0.176;  // 10 degrees over one cell
            f.shell->shl.ModifyVertexPosition(f.grid.At(0, j), p);
        }
        f.shell->shl.AutoComputeNormalAll(1, 1);
        const double diameter = 2.0;
        KernelOutput out;
        JdShellCloseSmallFlatHole(f.group, f.shell, &diameter, &kFive);
        EXPECT_EQ(f.shell->shl.GetNumPolygon(), 16);
    }
    {
        SCOPED_TRACE("no boundary edge");
        HoledPlate f(false);
        JdShellGroup group;
        JdShellHandle closed = group.CreateShell(nullptr);
        kvtest::AddMerged(closed->shl, kvtest::Box(0, 1));
        const double diameter = 2.0;
        KernelOutput out;
        JdShellCloseSmallFlatHole(group, closed, &diameter, &kFive);
        EXPECT_EQ(out.Take(), "Making a list of non-manifold edges.\nFilling holes.\nDone!\n");
        EXPECT_EQ(closed->shl.GetNumPolygon(), 12);
    }
}

// Const edges touching the rim: the pieces on the rim go, one passing
// through a rim vertex from outside to outside comes out whole again.
TEST(SmallHoleClosingTest, ConstEdgesAtTheRim) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> line;
        int loop;
        // Vertex counts of the const edges left, in the shell's order.
        std::vector<int64_t> left;
    };
    const Case cases[] = {
        {"rim side on a longer line", {{1, 0}, {1, 1}, {1, 2}, {1, 3}}, 0, {2, 2}},
        {"rim as a const-edge loop", {{1, 1}, {1, 2}, {2, 2}, {2, 1}}, 1, {}},
        {"outside to outside through a rim corner", {{0, 1}, {1, 1}, {1, 0}}, 0, {3}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        HoledPlate f;
        std::vector<KvShellVertexHandle> line;
        for (const auto& [i, j] : k.line) line.push_back(f.grid.At(i, j));
        f.group.AddConstEdge(f.shell, static_cast<int64_t>(line.size()), line.data(), k.loop);
        const JdShellUndoMark mark = f.group.GetUndoMark();
        const double diameter = 2.0;
        KernelOutput out;
        JdShellCloseSmallFlatHole(f.group, f.shell, &diameter, &kFive);
        EXPECT_EQ(f.shell->shl.GetNumPolygon(), 20);
        std::vector<int64_t> left;
        for (KvShellConstEdgeHandle ce = f.shell->FindNextConstEdge(nullptr); ce; ce = f.shell->FindNextConstEdge(ce)) {
            int64_t count = 0;
            const KvShellVertexHandle* list = nullptr;
            int loop = 0;
            ASSERT_TRUE(f.shell->GetConstEdgeVertexPointer(count, list, loop, ce));
            EXPECT_EQ(loop, 0);
            left.push_back(count);
        }
        EXPECT_EQ(left, k.left);
        // Undoing the step puts the hole and the const edge back.
        f.group.UndoToMark(mark);
        EXPECT_EQ(f.shell->shl.GetNumPolygon(), 16);
        EXPECT_EQ(f.shell->GetNumConstEdge(), 1);
    }
}

}  // namespace

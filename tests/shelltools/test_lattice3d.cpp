// The generic cell lattice: points, segments, planes and polygons to cells.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "shelltools/lattice/lattice3d.h"
#include "tests/shell/shell_fixtures.h"

namespace {

using Cell = std::tuple<int, int, int>;

// A block that counts how many of its kind are alive.
struct Counted {
    static inline int alive = 0;
    Counted() { ++alive; }
    ~Counted() { --alive; }
};

std::vector<Cell> Cells(const KvLatticeBlockList& list) {
    std::vector<Cell> cells;
    for (int64_t i = 0; i + 2 < list.GetN(); i += 3) cells.emplace_back(list[i], list[i + 1], list[i + 2]);
    return cells;
}

// Ten unit cells along each axis over [0, 10]^3.
struct TenCube {
    KvLattice3d<int> lattice;
    TenCube() { EXPECT_EQ(lattice.Create(10, 10, 10, KvVec3(0, 0, 0), KvVec3(10, 10, 10)), 1); }
};

TEST(Lattice3d, PointsMapToTheirCells) {
    TenCube t;
    struct Case {
        const char* name;
        KvVec3 p;
        int result;
        Cell cell;
    };
    const Case cases[] = {
        {"interior", {3.5, 7.2, 0.1}, 1, {3, 7, 0}},
        {"lower face", {0, 5.5, 5.5}, 1, {0, 5, 5}},
        {"lower corner", {0, 0, 0}, 1, {0, 0, 0}},
        {"upper face is open", {10, 5.5, 5.5}, 0, {0, 0, 0}},
        {"beyond the box", {-1, 5, 5}, 0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        int32_t x = 9, y = 9, z = 9;
        kvtest::StdoutCapture out;
        EXPECT_EQ(t.lattice.GetBlockIndex(x, y, z, c.p), c.result) << c.name;
        EXPECT_EQ(Cell(x, y, z), c.cell) << c.name;
        EXPECT_EQ(out.Take(), "") << c.name;
    }
    // Pulled in first, points on or beyond the box answer the nearest border cell.
    int32_t x, y, z;
    ASSERT_EQ(t.lattice.GetBlockIndexAutoBound(x, y, z, KvVec3(10, 55, -3)), 1);
    EXPECT_EQ(Cell(x, y, z), Cell(9, 9, 0));
    KvLatticeBlockRange r;
    const KvVec3 points[3] = {{2.5, 8, 1}, {-4, 3, 1.5}, {4, 20, 0.5}};
    ASSERT_EQ(t.lattice.GetBlockIndexRange(r, 3, points), 1);
    EXPECT_EQ(std::make_tuple(r.x0, r.y0, r.z0, r.x1, r.y1, r.z1), std::make_tuple(0, 3, 0, 4, 9, 1));
}

TEST(Lattice3d, BlocksIncludeTheExtraLayer) {
    KvLattice3d<Counted> lattice;
    ASSERT_EQ(lattice.Create(2, 3, 4, KvVec3(0, 0, 0), KvVec3(1, 1, 1)), 1);
    EXPECT_EQ(Counted::alive, 3 * 4 * 5);
    EXPECT_EQ(lattice.GetBlock(2, 3, 4), &lattice.blocks[3 * 4 * 5 - 1]);
    EXPECT_EQ(lattice.GetBlock(1, 0, 0), &lattice.blocks[1]);
    EXPECT_EQ(lattice.GetBlock(0, 1, 0), &lattice.blocks[3]);
    EXPECT_EQ(lattice.GetBlock(-1, 0, 0), nullptr);
    EXPECT_EQ(lattice.GetBlock(3, 0, 0), nullptr);
    EXPECT_EQ(lattice.GetBlock(0, 0, 5), nullptr);

    // A grid that cannot be had leaves the old one as it was.
    {
        kvtest::StdoutCapture out;
        EXPECT_EQ(lattice.Create(int64_t(1) << 40, int64_t(1) << 40, 4, KvVec3(), KvVec3(1, 1, 1)), 0);
        EXPECT_EQ(out.Take(), "KvLattice3d::Create()\n  Low memory warning!!\n");
    }
    EXPECT_EQ(lattice.nx, 2);
    EXPECT_EQ(Counted::alive, 3 * 4 * 5);
    lattice.CleanUp();
    EXPECT_EQ(Counted::alive, 0);
    EXPECT_EQ(lattice.nx, 0);
    EXPECT_EQ(lattice.GetBlock(0, 0, 0), nullptr);
}

TEST(Lattice3d, CornersInAnyOrderMakeTheSameGrid) {
    KvLattice3d<int> a, b;
    a.Create(4, 5, 6, KvVec3(-1, 2, 3), KvVec3(3, 7, 9));
    b.Create(4, 5, 6, KvVec3(3, 2, 9), KvVec3(-1, 7, 3));
    for (KvLattice3d<int>* l : {&a, &b}) {
        EXPECT_EQ(l->min, KvVec3(-1, 2, 3));
        EXPECT_EQ(l->max, KvVec3(3, 7, 9));
        EXPECT_DOUBLE_EQ(l->dx, 1.0);
        EXPECT_DOUBLE_EQ(l->dy, 1.0);
        EXPECT_DOUBLE_EQ(l->dz, 1.0);
    }
}

TEST(Lattice3d, SegmentsListTheCellsTheyMayPass) {
    TenCube t;
    KvLatticeBlockList list;

    EXPECT_EQ(t.lattice.MakeIntersectingBlockList(list, KvVec3(-5, -5, 20), KvVec3(15, 15, 20)), 1);
    EXPECT_EQ(list.GetN(), 0) << "a segment outside the box";

    // Along x: one line of cells, each once, in order.
    t.lattice.MakeIntersectingBlockList(list, KvVec3(2.5, 3.5, 4.5), KvVec3(6.5, 3.5, 4.5));
    std::vector<Cell> line = Cells(list);
    ASSERT_GE(line.size(), 5u);
    EXPECT_LE(line.size(), 6u);
    for (size_t i = 0; i < line.size(); ++i) EXPECT_EQ(line[i], Cell(2 + static_cast<int>(i), 3, 4));

    // Crossing the whole box and beyond: clipped, every touched cell listed once.
    const KvVec3 a(-3, 0.3, 1.7), b(12, 8.9, 6.2);
    t.lattice.MakeIntersectingBlockList(list, a, b);
    const std::vector<Cell> cells = Cells(list);
    const std::set<Cell> unique(cells.begin(), cells.end());
    EXPECT_EQ(unique.size(), cells.size());
    for (int i = 0; i <= 1000; ++i) {
        const KvVec3 p = a + (b - a) * (i / 1000.0);
        int32_t x, y, z;
        if (t.lattice.GetBlockIndex(x, y, z, p)) {
            EXPECT_TRUE(unique.count(Cell(x, y, z))) << i;
        }
    }
    EXPECT_LT(cells.size(), 60u);

    // A segment of no length is the cell of its point, or nothing outside.
    t.lattice.MakeIntersectingBlockList(list, KvVec3(4.2, 1.1, 9.9), KvVec3(4.2, 1.1, 9.9));
    EXPECT_EQ(Cells(list), std::vector<Cell>({{4, 1, 9}}));
    t.lattice.MakeIntersectingBlockList(list, KvVec3(40, 1, 1), KvVec3(40, 1, 1));
    EXPECT_EQ(list.GetN(), 0);
}

TEST(Lattice3d, PolygonsListTheCellsTheyTouch) {
    TenCube t;
    KvLatticeBlockList list;

    // A horizontal triangle inside the layer z = 4: the cells of that layer
    // under its box, no others.
    const KvVec3 flat[3] = {{1.2, 1.3, 4.5}, {3.8, 1.3, 4.5}, {1.2, 2.7, 4.5}};
    ASSERT_EQ(t.lattice.MakePolygonPlaneBlockList(list, 3, flat), 1);
    std::set<Cell> cells;
    for (const Cell& c : Cells(list)) cells.insert(c);
    std::set<Cell> layer;
    for (int x = 1; x <= 3; ++x)
        for (int y = 1; y <= 2; ++y) layer.insert(Cell(x, y, 4));
    EXPECT_EQ(cells, layer);

    // Lying on the face between layers 4 and 5, it belongs to both.
    const KvVec3 onFace[3] = {{1.2, 1.3, 5}, {1.8, 1.3, 5}, {1.2, 1.7, 5}};
    ASSERT_EQ(t.lattice.MakeIntersectingBlockListPolygon(list, 3, onFace), 1);
    EXPECT_EQ(Cells(list), std::vector<Cell>({{1, 1, 4}, {1, 1, 5}}));

    // A slanted triangle (in the plane z = y) across the box: its plane's
    // cells include the polygon's own, which stop at its long edge x + y = 10.
    const KvVec3 slanted[3] = {{0.5, 0.5, 0.5}, {9.5, 0.5, 0.5}, {0.5, 9.5, 9.5}};
    KvLatticeBlockList plane;
    t.lattice.MakePolygonPlaneBlockList(plane, 3, slanted);
    t.lattice.MakeIntersectingBlockListPolygon(list, 3, slanted);
    const std::vector<Cell> all = Cells(plane), touched = Cells(list);
    const std::set<Cell> planeSet(all.begin(), all.end()), touchedSet(touched.begin(), touched.end());
    for (const Cell& c : touched) EXPECT_TRUE(planeSet.count(c));
    EXPECT_TRUE(touchedSet.count(Cell(0, 0, 0)));
    EXPECT_TRUE(touchedSet.count(Cell(0, 9, 9)));
    EXPECT_TRUE(planeSet.count(Cell(9, 9, 9)));
    EXPECT_FALSE(touchedSet.count(Cell(9, 9, 9)));
    EXPECT_FALSE(touchedSet.count(Cell(5, 5, 0))) << "below the plane";

    // Points that have no plane.
    const KvVec3 line[3] = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    EXPECT_EQ(t.lattice.MakeIntersectingBlockListPolygon(list, 3, line), 0);
}

}  // namespace

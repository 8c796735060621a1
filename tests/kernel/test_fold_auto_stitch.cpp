// Fold removal by cutting out and stitching ("-kfoldautostitch"): seeds and
// marks, and groups put back whole when their hole is not closed.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "kernel/fold_auto_stitch.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/kernel/repair_fixtures.h"

namespace {

const double kLowDihedral = 155 * std::numbers::pi / 180;
const double kLowCorner = 3 * std::numbers::pi / 180;

KvVec3 Polar(double length, double degrees) {
    const double r = degrees * std::numbers::pi / 180;
    return KvVec3(length * std::cos(r), length * std::sin(r), 0);
}

// A sliver (1 degree at a) folded back under a wider triangle on the edge
// a-b, with a flat neighbour across the sliver's edge b-c.
struct Fold {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);

    explicit Fold(bool folded) {
        const KvVec3 a(0, 0, 0), b(1, 0, 0), c = Polar(0.5, 1);
        const KvVec3 d = folded ? KvVec3(0.5, 0.5, 0) : KvVec3(0.5, -0.5, 0);
        kvtest::AddMerged(shell->shl, {{a, b, c}, {b, a, d}, {c, b, KvVec3(1, 1, 0)}});
        shell->shl.AutoComputeNormalAll(1, 1);
    }
};

TEST(FoldAutoStitchTest, UnclosedHoleLeavesTheFoldAsItWas) {
    Fold f(true);
    // Pinned vertices leave the stitch nothing it may move.
    for (KvShellVertexHandle v = f.shell->shl.FindNextVertex(nullptr); v; v = f.shell->shl.FindNextVertex(v))
        f.group.SetVertexNodeConst(f.shell, v, 1);
    const std::string before = kvtest::ExportText(*f.shell);
    EXPECT_EQ(JdShellKillFoldingByAutoStitch(f.group, f.shell, &kLowDihedral, &kLowCorner, 0), 0);
    EXPECT_EQ(kvtest::ExportText(*f.shell), before);
    EXPECT_EQ(f.shell->shl.GetNumPolygon(), 3);
    // The sliver was taken into a group (mark 2); the others are no fold polygons.
    const KvShellPolygonHandle sliver = f.shell->shl.FindNextPolygon(nullptr);
    EXPECT_EQ(f.group.GetPolygonScratch(f.shell, sliver), 2);
    EXPECT_EQ(f.group.redoHead, nullptr);
}

TEST(FoldAutoStitchTest, NoFoldOrDeadlinePastChangesOnlyMarks) {
    struct Case {
        const char* name;
        bool folded;
        int64_t deadline;
        int sliverMark;
    };
    const Case cases[] = {{"no fold", false, 0, 0}, {"deadline past", true, 1, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Fold f(k.folded);
        const std::string before = kvtest::ExportText(*f.shell);
        EXPECT_EQ(JdShellKillFoldingByAutoStitch(f.group, f.shell, &kLowDihedral, &kLowCorner, k.deadline), 0);
        EXPECT_EQ(kvtest::ExportText(*f.shell), before);
        EXPECT_EQ(f.group.GetPolygonScratch(f.shell, f.shell->shl.FindNextPolygon(nullptr)), k.sliverMark);
    }
}

// A flat 3 x 3 plate whose middle cell holds a sliver flipped over the
// cell's diagonal P-R: its third corner c lies just across the diagonal, so
// the sliver faces down while everything around it faces up.
struct FoldedPlate {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    kvtest::GridShell grid;

    FoldedPlate() {
        KvShell& shl = shell->shl;
        grid.Build(shl, 3);
        shl.DeletePolygon(grid.polygon[8]);
        const KvShellVertexHandle p = grid.At(1, 1), q = grid.At(1, 2), r = grid.At(2, 2);
        const double off = 0.003 / std::numbers::sqrt2;
        const KvShellVertexHandle c = shl.AddVertex(KvVec3(1.9 - off, 1.9 + off, 0));
        for (const auto& t : {std::array{p, q, c}, std::array{q, r, c}, std::array{p, c, r}})
            shl.AddPolygon(3, t.data());
        shl.AutoComputeNormalAll(1, 1);
    }

    int Downward() const {
        int down = 0;
        for (KvShellPolygonHandle p = shell->shl.FindNextPolygon(nullptr); p; p = shell->shl.FindNextPolygon(p)) {
            KvVec3 n;
            shell->shl.ComputeNormalOfPolygon(n, p);
            if (n.z < 0) ++down;
        }
        return down;
    }
};

TEST(FoldAutoStitchTest, FoldCutOutAndStitchedClosed) {
    FoldedPlate f;
    ASSERT_EQ(f.Downward(), 1);
    const std::string before = kvtest::ExportText(*f.shell);
    const JdShellUndoMark mark = f.group.GetUndoMark();
    EXPECT_GT(JdShellKillFoldingByAutoStitch(f.group, f.shell, &kLowDihedral, &kLowCorner, 0), 0);
    EXPECT_EQ(f.Downward(), 0);
    // No hole is left where the sliver was: only the plate's rim is open.
    int open = 0;
    KvShellEdgeHandle edge = nullptr;
    while (f.shell->searchTable.FindNextEdge(&f.shell->shl, edge))
        if (f.shell->searchTable.GetNumPolygonUsingEdge(edge) == 1) ++open;
    EXPECT_EQ(open, 12);
    double area = 0.0;
    for (KvShellPolygonHandle p = f.shell->shl.FindNextPolygon(nullptr); p; p = f.shell->shl.FindNextPolygon(p))
        area += f.shell->shl.GetAreaOfPolygon(p);
    EXPECT_NEAR(area, 9.0, 1e-9);
    // A second pass finds no fold; the whole step is one undo group.
    EXPECT_EQ(JdShellKillFoldingByAutoStitch(f.group, f.shell, &kLowDihedral, &kLowCorner, 0), 0);
    f.group.UndoToMark(mark);
    EXPECT_EQ(kvtest::ExportText(*f.shell), before);
}

}  // namespace

// Fold removal by cutting out and stitching ("-kfoldautostitch"): seeds and
// marks, and groups put back whole when their hole is not closed.
#include <gtest/gtest.h>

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

}  // namespace

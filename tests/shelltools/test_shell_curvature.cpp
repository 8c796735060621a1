// The direction of fastest turning per polygon and the curvature file made
// from it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "shelltools/crawl/max_curvature.h"
#include "shelltools/crawl/shell_curvature.h"
#include "tests/shelltools/surface_shapes.h"
#include "tests/support/degrees.h"

namespace {

// Radians, since the checks below hand the same kind of value to std::sin. The crawl tests pass
// the addresses of these constants, while KvShellCurvature::Compute gets them as plain arguments.
const double kTwist = 45 * kvtest::kDeg, kSharp = 45 * kvtest::kDeg, kStep = 5 * kvtest::kDeg;

// The process id keeps test processes that run side by side from writing to one file. Each caller
// removes its own file.
std::string TempPath(const char* name) {
    return testing::TempDir() + std::to_string(getpid()) + "_" + name;
}

// A file that cannot be opened also reads as "", so a caller that expects an empty file must first
// check that saving succeeded.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(MaxCurvatureCrawl, AcrossTheTubeAlongTheAxisAndOnAPlate) {
    kvtest::Tube t(24, 6, 2.0, 0.5);
    KvTwoWayCrawlPath path;
    KvCrawlCurvature k;
    double minK = 0.0;
    ASSERT_EQ(KvFindMaxCurvatureCrawl(path, k, minK, t.shell, t.F(3, 3), &kTwist, &kSharp, &kStep, nullptr, 0), 1);
    // A tube of radius 2 bends by 1 / 2 = 0.5 across its axis. The sign is left open, and 0.03
    // allows for the flat facets.
    EXPECT_NEAR(std::fabs(k.K), 0.5, 0.03);
    // The axis is z. For a unit direction, |z| below sin 5° = 0.087 means less than 5 degrees off
    // the plane across the axis.
    EXPECT_LT(std::fabs(k.direction.z), std::sin(5 * kvtest::kDeg));
    EXPECT_NEAR(minK, 0.0, 1e-9);
    // The path handed back is the walk in the chosen direction.
    EXPECT_NEAR(KvUnitVector(path.direction).Dot(KvUnitVector(k.direction)), 1.0, 1e-12);
    EXPECT_GT(path.pathPoint[0].GetN(), 2);

    kvtest::Plate p(5, 5);
    ASSERT_EQ(KvFindMaxCurvatureCrawl(path, k, minK, p.shell, p.F(2, 2), &kTwist, &kSharp, &kStep, nullptr, 0), 1);
    // path and k still hold the tube's results here, so exact zeros also show that the call
    // overwrites them.
    EXPECT_EQ(k.K, 0.0);
    EXPECT_EQ(minK, 0.0);
}

TEST(MaxCurvatureCrawl, NoWalkLeavesClearedOutputs) {
    // A polygon without a normal cannot be walked in any direction.
    kvtest::TabledShell s;
    KvShellVertexHandle v[3] = {s.shell.AddVertex(KvVec3(0, 0, 0)), s.shell.AddVertex(KvVec3(1, 0, 0)),
                                s.shell.AddVertex(KvVec3(0, 1, 0))};
    s.shell.AttachSearchTable(&s.table);
    // The corners make a proper triangle; it has no normal because none is set after AddPolygon.
    const KvShellPolygonHandle f = s.shell.AddPolygon(3, v);
    KvTwoWayCrawlPath path;
    // Stale values go into the path and the curvature so that the checks below can tell cleared
    // outputs from untouched ones.
    path.pathPoint[0].Append(KvVec3(1, 2, 3));
    KvCrawlCurvature k;
    k.K = 3.0;
    k.length[0] = 2.0;
    double minK = 0.0;
    EXPECT_EQ(KvFindMaxCurvatureCrawl(path, k, minK, s.shell, f, &kTwist, &kSharp, &kStep, nullptr, 0), 0);
    // With no direction walked the minimum stays at this huge value, not 0, so a caller must look
    // at the return value first.
    EXPECT_EQ(minK, 1e32);
    EXPECT_EQ(k.K, 0.0);
    EXPECT_EQ(k.length[0], 0.0);
    EXPECT_EQ(path.pathPoint[0].GetN(), 0);
}

TEST(ShellCurvature, TubeSamplesRunAroundItAndFileListsEveryPolygon) {
    kvtest::Tube t(24, 4, 2.0, 0.5);
    KvShellCurvature c;
    const std::string file = TempPath("tube.cvi");
    std::remove(file.c_str());
    // Saving before Compute must fail without creating a file. The remove above keeps a leftover
    // from an earlier run from spoiling that check.
    EXPECT_EQ(c.SaveCvi(file.c_str()), 0);
    EXPECT_FALSE(std::ifstream(file).good());

    testing::internal::CaptureStdout();
    ASSERT_EQ(c.Compute(t.shell, kTwist, kSharp, kStep, nullptr), 1);
    testing::internal::GetCapturedStdout();
    for (KvShellPolygonHandle f : t.f) {
        KvVec3 d;
        ASSERT_EQ(c.GetVector(d, f), 1);
        EXPECT_LT(std::fabs(d.z), std::sin(5 * kvtest::kDeg));
        EXPECT_LT(std::fabs(c.GetMinCurvature(f)), 0.05);
    }
    ASSERT_EQ(c.SaveCvi(file.c_str()), 1);
    std::istringstream lines(ReadAll(file));
    std::string tag;
    int index = 0, count = 0;
    double k = 0, minK = 0, dx, dy, dz, px, py, pz;
    // Reading stops at the first record that does not parse, so the final count also catches a
    // malformed line.
    while (lines >> tag >> index >> k >> minK >> dx >> dy >> dz >> px >> py >> pz) {
        EXPECT_EQ(tag, "P1");
        EXPECT_EQ(index, count);
        EXPECT_NEAR(std::fabs(k), 0.5, 0.03);
        EXPECT_NEAR(std::hypot(px, py), 2.0, 0.05);
        ++count;
    }
    // 24 around times 4 along gives 96 polygons.
    EXPECT_EQ(count, 96);
    std::remove(file.c_str());
}

TEST(ShellCurvature, PolygonsWithoutSampleAreSkippedButCounted) {
    kvtest::TabledShell s;
    KvShellVertexHandle v[8];
    for (int i = 0; i < 4; ++i) {
        v[2 * i] = s.shell.AddVertex(KvVec3(i, 0, 0));
        v[2 * i + 1] = s.shell.AddVertex(KvVec3(i, 1, 0));
    }
    s.Quad(v[0], v[2], v[3], v[1]);
    s.Finish();
    // The second polygon has no normal; the third and fourth are flat quads.
    const KvShellVertexHandle bad[3] = {v[2], v[4], v[3]};
    const KvShellPolygonHandle noNormal = s.shell.AddPolygon(3, bad);
    const KvShellVertexHandle q[4] = {v[4], v[6], v[7], v[5]};
    s.shell.SetNormalOfPolygon(s.shell.AddPolygon(4, q), KvVec3(0, 0, 1));
    KvShellCurvature c;
    testing::internal::CaptureStdout();
    c.Compute(s.shell, kTwist, kSharp, kStep, nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.GetMinCurvature(noNormal), 0.0);
    KvVec3 d(7, 7, 7);
    // A failed lookup must leave the caller's vector alone, hence the odd starting value.
    EXPECT_EQ(c.GetVector(d, noNormal), 0);
    EXPECT_EQ(d, KvVec3(7, 7, 7));
    const std::string file = TempPath("gap.cvi");
    ASSERT_EQ(c.SaveCvi(file.c_str()), 1);
    std::istringstream lines(ReadAll(file));
    std::string line;
    // The search for a blank starts at position 3, past "P1 ", so each line is cut right after its
    // index. Index 1 must be missing, not reused by the next polygon.
    std::string indices;
    while (std::getline(lines, line)) indices += line.substr(0, line.find(' ', 3)) + ";";
    EXPECT_EQ(indices, "P1 0;P1 2;");
    std::remove(file.c_str());

    // An unwritable path is reported.
    EXPECT_EQ(c.SaveCvi("/nonexistent-dir/x.cvi"), 0);
    // On Linux /dev/full opens normally but refuses the data, so this covers a failure while
    // writing, where the path above fails on opening.
    EXPECT_EQ(KvSaveShellCurvatureFile("/dev/full", s.shell, kSharp, kStep, nullptr), 0);
}

TEST(ShellCurvature, EmptyShellWritesAnEmptyFile) {
    KvShell empty;
    KvShellCurvature c;
    testing::internal::CaptureStdout();
    // An empty shell counts as computed, so saving succeeds, unlike the save before any Compute in
    // the tube test.
    EXPECT_EQ(c.Compute(empty, kTwist, kSharp, kStep, nullptr), 1);
    testing::internal::GetCapturedStdout();
    const std::string file = TempPath("empty.cvi");
    ASSERT_EQ(c.SaveCvi(file.c_str()), 1);
    EXPECT_EQ(ReadAll(file), "");
    std::remove(file.c_str());
}

}  // namespace

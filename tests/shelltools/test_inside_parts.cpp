// The lattice's inside test on the test parts against the shell's own ray
// count, on one thread and on eight at once.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "foundation/inside.h"
#include "foundation/intersection.h"
#include "foundation/parallel.h"
#include "foundation/plane.h"
#include "shelltools/lattice/shell_lattice.h"
#include "tests/shelltools/lattice_fixtures.h"

namespace {

constexpr int kPoints = 100000;
// Points this near the surface may be on it for one test and not the other;
// the tolerance is set well below.
constexpr double kNearSurface = 1e-6;
constexpr double kTolerance = 1e-7;

// Looks at each polygon of the shell and keeps the smallest distance, which is slow, so the test
// calls it only for points where the answers differ. A shell without polygons gives 1e300.
double DistanceToShell(const KvShell& shell, const KvVec3& p) {
    double best = 1e300;
    KvArray<KvVec3, 16> c;
    for (KvShellPolygonHandle h = shell.FindNextPolygon(nullptr); h; h = shell.FindNextPolygon(h)) {
        if (!shell.GetPolygonVertexPositions(c, h)) continue;
        const int n = static_cast<int>(c.GetN());
        KvPlane plane;
        KvVec3 foot;
        // The distance to the plane counts only if its foot does not fall outside the polygon.
        // Otherwise the nearest point is on the border, which the edge loop covers, also for
        // polygons that have no plane.
        if (plane.MakeBestFitPlane(n, c.GetArray()) && plane.GetNearestPoint(foot, p) &&
            KvCheckInsidePolygon3(foot, n, c.GetArray()) != KVOUTSIDE)
            best = std::fmin(best, (foot - p).Length());
        for (int i = 0; i < n; ++i) best = std::fmin(best, KvGetPointSegmentDistance3(c[i], c[(i + 1) % n], p));
    }
    return best;
}

// One slice of the points, asked of the lattice or of the shell.
struct Slice {
    // One of lattice and shell is set and the other is null. That choice decides who answers.
    const KvShellLattice* lattice;
    const KvShell* shell;
    const std::vector<KvVec3>* points;
    // Shared by all slices. Each writes only from its own begin up to end, so the threads need no
    // lock.
    std::vector<KvSide>* answers;
    size_t begin, end;
};

void Answer(Slice* s) {
    for (size_t i = s->begin; i < s->end; ++i)
        (*s->answers)[i] = s->lattice ? s->lattice->CheckInsideSolid((*s->points)[i])
                                      : s->shell->IsInsideSolid((*s->points)[i], nullptr, nullptr, 0);
}

std::vector<KvSide> AnswerAll(const KvShellLattice* lattice, const KvShell* shell, const std::vector<KvVec3>& points,
                              int threads) {
    // Sized in full before the threads start, because growing it would move elements that others
    // are writing.
    std::vector<KvSide> answers(points.size(), KVUNKNOWNSIDE);
    std::vector<Slice> slices;
    for (int t = 0; t < threads; ++t)
        slices.push_back(
            Slice{lattice, shell, &points, &answers, points.size() * t / threads, points.size() * (t + 1) / threads});
    // Slice t ends where slice t + 1 begins, so no point is skipped or asked twice. With 100000
    // points and 8 threads, slice 3 runs from 37500 up to 50000.
    KvRunInParallel(Answer, threads, slices.data());
    return answers;
}

TEST(ShellLatticeParts, AnswersAsTheShellDoes) {
    const double savedTolerance = KvTolerance;
    KvTolerance = kTolerance;
    for (const char* part : {"lever", "object", "sphere-surf", "t13_data"}) {
        SCOPED_TRACE(part);
        KvShell shell;
        KvShellLattice lattice(256);
        {
            kvtest::StdoutCapture out;
            ASSERT_EQ(shell.LoadStl((std::string(KV_TEST_DATA_DIR) + "/surfaces/" + part + ".stl").c_str()), KVOK);
            lattice.DisablePolygonToCellTable();
            ASSERT_EQ(lattice.SetDomain(&shell, 120000), 1);
            lattice.MakeSubLattice(120000);
        }
        KvVec3 lo, hi;
        shell.GetBoundingBox(lo, hi);
        // Seeded again for each part, so the points do not depend on the parts before it and a
        // failure can be repeated.
        std::mt19937 random(11);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::vector<KvVec3> points;
        for (int i = 0; i < kPoints; ++i)
            points.emplace_back(lo.x + (hi.x - lo.x) * unit(random), lo.y + (hi.y - lo.y) * unit(random),
                                lo.z + (hi.z - lo.z) * unit(random));

        const std::vector<KvSide> expected = AnswerAll(nullptr, &shell, points, 8);
        std::vector<KvSide> one, eight;
        {
            kvtest::StdoutCapture out;  // undecidable points say so
            one = AnswerAll(&lattice, nullptr, points, 1);
            eight = AnswerAll(&lattice, nullptr, points, 8);
        }
        // The same questions on one thread and on eight must agree exactly, undecided points
        // included, or the threads are disturbing each other.
        EXPECT_TRUE(one == eight);
        int inside = 0, differ = 0, undecided = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            inside += expected[i] == KVINSIDE;
            if (expected[i] == KVUNKNOWNSIDE || one[i] == KVUNKNOWNSIDE) ++undecided;
            // Points the shell cannot decide are left out. If only the lattice is undecided, the
            // point goes on and counts as a difference unless it is near the surface.
            if (one[i] == expected[i] || expected[i] == KVUNKNOWNSIDE) continue;
            if (DistanceToShell(shell, points[i]) < kNearSurface) continue;
            ++differ;
            // Only the first five differences of a part are printed, but all are counted.
            if (differ <= 5) {
                ADD_FAILURE() << points[i].Txt("%.9g %.9g %.9g") << ": lattice " << one[i] << ", shell "
                              << expected[i];
            }
        }
        EXPECT_EQ(differ, 0);
        // Fewer than 100 of the 100000 points may be undecided, so the comparison cannot pass by
        // leaving most of them out.
        EXPECT_LT(undecided, kPoints / 1000);
        // The parts fill a fair share of their boxes.
        EXPECT_GT(inside, kPoints / 20);
    }
    KvTolerance = savedTolerance;
}

}  // namespace

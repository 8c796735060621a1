// A point slid over the boundary shell: its path over folds, its stops at
// the border, its failures, and a randomised run that must end every slide
// on the polygon it reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bubble/store.h"
#include "foundation/inside.h"
#include "foundation/parallel.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

// Projects p onto the line through a and b and clamps the parameter, so beyond an end the distance
// is to that end: for p = (2, 1, 0), a = (0, 0, 0), b = (1, 0, 0), t = 2 becomes 1 and the result
// is sqrt(2). A segment of no length takes t = 0, which avoids the division and measures to a.
double PointSegmentDistance(const KvVec3& p, const KvVec3& a, const KvVec3& b) {
    const KvVec3 ab = b - a;
    double t = ab.SquareLength() > 0.0 ? (p - a).Dot(ab) / ab.SquareLength() : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return (p - (a + ab * t)).Length();
}

// Distance from p to the triangle (a, b, c).
double PointTriangleDistance(const KvVec3& p, const KvVec3& a, const KvVec3& b, const KvVec3& c) {
    const KvVec3 n = (b - a).Cross(c - a);
    // Three corners on one line give a zero normal. Dividing by it is avoided, and the sides alone
    // decide the distance.
    if (n.Length() > 0.0) {
        const KvVec3 u = n / n.Length();
        // q is the foot of p on the triangle's plane. When it lies inside, the height over the
        // plane is the distance.
        const KvVec3 q = p - u * u.Dot(p - a);
        // q inside: every side sees it on the same side as the normal.
        if ((b - a).Cross(q - a).Dot(n) >= 0.0 && (c - b).Cross(q - b).Dot(n) >= 0.0 &&
            (a - c).Cross(q - c).Dot(n) >= 0.0)
            return std::fabs(u.Dot(p - a));
    }
    // Reached when the triangle is degenerate or the foot lies outside it; the nearest point is
    // then on one of the three sides.
    return std::min({PointSegmentDistance(p, a, b), PointSegmentDistance(p, b, c), PointSegmentDistance(p, c, a)});
}

// Splits the polygon into a fan from corner 0 and takes the nearest triangle, which is exact for
// triangles and other convex polygons. With fewer than three corners the loop does not run and
// 1e300 comes back, so the polygon matches no point.
double PointPolygonDistance(const KvShell& shell, const KvVec3& p, KvShellPolygonHandle h) {
    KvArray<KvVec3, 8> c;
    shell.GetPolygonVertexPositions(c, h);
    double best = 1e300;
    for (int64_t i = 2; i < c.GetN(); ++i) best = std::min(best, PointTriangleDistance(p, c[0], c[i - 1], c[i]));
    return best;
}

class SlideTest : public kvtest::BubbleTest {
protected:
    // A failed ASSERT leaves only this method, not the test that called it, so the test would go
    // on to its next statement.
    void Build() {
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(store.ConstructBoundaryStructureFromShell(1), KVOK);
    }
    // A null handle both starts the walk and ends it; the handles come in the shell's own list
    // order.
    std::vector<KvShellPolygonHandle> Polygons() const {
        std::vector<KvShellPolygonHandle> out;
        for (KvShellPolygonHandle h = store.shell.FindNextPolygon(nullptr); h; h = store.shell.FindNextPolygon(h))
            out.push_back(h);
        return out;
    }
    // The polygon that holds p strictly inside or on its border.
    KvShellPolygonHandle PolygonAt(const KvVec3& p) const {
        // The first polygon within 1e-12 wins, so for a point on a shared side the list order
        // decides. Callers that need a certain polygon must pass a point off its sides.
        for (KvShellPolygonHandle h : Polygons())
            if (PointPolygonDistance(store.shell, p, h) < 1e-12) return h;
        return nullptr;
    }
    KVRESULT Slide(KvBubbleSlideResult& out, const KvVec3& start, const KvVec3& d, KvShellPolygonHandle from) {
        // The state is new for each call, so no slide starts with what an earlier one left in it.
        KvBubbleSlideState state;
        return KvBubbleSlidePointOnShell(out, store.shell, start, d, from, state);
    }

    KvBubbleStore store;
};

// The unit cube, an open square plate and two triangles folded sharply on
// their common edge (30 degrees between the sheets).
TEST_F(SlideTest, SlidesOverFoldsAndStopsAtTheBorder) {
    kvtest::MakeUnitCube(store.shell);
    const auto p = kvtest::AddVertices(store.shell,
                                       {KvVec3(5, 0, 0), KvVec3(6, 0, 0), KvVec3(6, 1, 0), KvVec3(5, 1, 0)});
    kvtest::AddPolygon(store.shell, {p[0], p[1], p[2]});
    kvtest::AddPolygon(store.shell, {p[0], p[2], p[3]});
    // Both sheets leave the fold x = 10 towards larger x, one flat and one rising at 30 degrees. A
    // point sliding over the fold therefore turns almost straight back.
    const double c30 = std::cos(M_PI / 6.0), s30 = std::sin(M_PI / 6.0);
    const auto f = kvtest::AddVertices(
        store.shell, {KvVec3(10, 0, 0), KvVec3(10, 1, 0), KvVec3(11, 0.5, 0), KvVec3(10 + c30, 0.5, s30)});
    kvtest::AddPolygon(store.shell, {f[0], f[2], f[1]});
    kvtest::AddPolygon(store.shell, {f[0], f[1], f[3]});
    // A flat 2×2 grid of squares, each split on its rising diagonal: its
    // middle line y = 1 runs along sides through the vertex (21, 1).
    std::vector<KvShellVertexHandle> g;
    // Vertices go in row by row, so (20 + x, y) is g[3 * y + x] and the middle vertex (21, 1) is
    // g[4].
    for (int y = 0; y <= 2; ++y)
        for (int x = 0; x <= 2; ++x) g.push_back(store.shell.AddVertex(KvVec3(20 + x, y, 0)));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            // Corners run counter-clockwise from the lower left: the square at x = 0, y = 0 takes
            // g[0], g[1], g[4] and g[3], and its diagonal a-c is shared by both triangles.
            const KvShellVertexHandle a = g[3 * y + x], b = g[3 * y + x + 1], c = g[3 * y + x + 4],
                                      d = g[3 * y + x + 3];
            kvtest::AddPolygon(store.shell, {a, b, c});
            kvtest::AddPolygon(store.shell, {a, c, d});
        }
    Build();
    // The start may lie on a side or corner, where several polygons hold it, so a separate point
    // picks the start polygon.
    struct Case {
        const char* name;
        KvVec3 start, d;
        KvVec3 inside;  // a point inside the start polygon
        // The length left at a fold is spent on the next face. From y = 0.6, a slide of 1.7 uses
        // 0.4 to reach the cube's edge, 1 to climb the side and 0.3 to come back over the top,
        // ending at y = 0.7, z = 1.
        KvVec3 end;
        int border;
        // False for the slides that stop at a border and for the one without displacement; the
        // direction's length is not checked there.
        bool unitDirection;
    } cases[] = {
        {"short of the first exit", {0.6, 0.3, 0}, {0.1, 0.05, 0}, {0.6, 0.3, 0}, {0.7, 0.35, 0}, 0, true},
        {"over the cube's edge", {0.5, 0.5, 0}, {0.8, 0, 0}, {0.6, 0.4, 0}, {1, 0.5, 0.3}, 0, true},
        // The side the slide starts on is never its exit.
        {"back over its own side", {0.5, 0.5, 0}, {0.8, 0, 0}, {0.4, 0.6, 0}, {0.5, 0.5, 0}, 1, false},
        {"over two cube edges", {0.5, 0.6, 0}, {0, 1.7, 0}, {0.5, 0.6, 0}, {0.5, 0.7, 1}, 0, true},
        {"from a corner of the plate", {5, 0, 0}, {0.5, 0.2, 0}, {5.6, 0.1, 0}, {5.5, 0.2, 0}, 0, true},
        {"off the plate's rim", {5.5, 0.25, 0}, {0, -1, 0}, {5.5, 0.25, 0}, {5.5, 0, 0}, 1, false},
        {"over the sharp fold", {10.3, 0.5, 0}, {-0.5, 0, 0}, {10.3, 0.5, 0}, {10 + 0.2 * c30, 0.5, 0.2 * s30}, 0,
         true},
        {"no displacement", {0.6, 0.3, 0}, {0, 0, 0}, {0.6, 0.3, 0}, {0.6, 0.3, 0}, 0, false},
        {"along sides through a vertex", {20, 1, 0}, {1.5, 0, 0}, {20.3, 0.8, 0}, {21.5, 1, 0}, 0, true},
    };
    for (const Case& c : cases) {
        const KvShellPolygonHandle from = PolygonAt(c.inside);
        ASSERT_NE(from, nullptr) << c.name;
        KvBubbleSlideResult r;
        ASSERT_EQ(Slide(r, c.start, c.d, from), KVOK) << c.name;
        EXPECT_NEAR((r.point - c.end).Length(), 0.0, 1e-12) << c.name;
        EXPECT_EQ(r.border, c.border) << c.name;
        EXPECT_LT(PointPolygonDistance(store.shell, r.point, r.polygon), 1e-12) << c.name;
        if (c.unitDirection) {
            EXPECT_NEAR(r.direction.Length(), 1.0, 1e-12) << c.name;
        }
    }
}

// Each case takes away one thing the slide needs, expects the error and its message, then puts it
// back and expects success. The second slide shows that the missing piece alone caused the
// failure.
TEST_F(SlideTest, RefusesShellsWithoutWhatItNeeds) {
    kvtest::MakeUnitCube(store.shell);
    Build();
    const KvShellPolygonHandle from = PolygonAt(KvVec3(0.6, 0.3, 0));
    // Saved before any case runs, because the "no normal" case overwrites it and its mend has to
    // put the same value back.
    const KvVec3 normal = store.shell.GetNormalOfPolygon(from);
    KvBubbleSlideResult r;
    struct Case {
        const char* name;
        std::function<void()> spoil, mend;
        const char* message;
    } cases[] = {
        {"no search table", [&] { store.shell.DetachSearchTable(); },
         [&] { store.shell.AttachSearchTable(store.searchTable); }, "  Search table is needed for this function.\n"},
        {"no normal", [&] { store.shell.SetNormalOfPolygon(from, KvVec3()); },
         [&] { store.shell.SetNormalOfPolygon(from, normal); },
         "  Normal vectors of the polygons must be set for this function.\n"},
        {"no face frame", [&] { store.shell.GetPolygon(from)->ClearProjectedVertex(); },
         [&] { store.shell.GetPolygon(from)->BuildFaceInfo(store.shell); }, "  Projected Polygon does not exist.\n"},
    };
    for (const Case& c : cases) {
        c.spoil();
        // Starts after the spoiling, so the text checked below holds nothing that spoil() printed.
        kvtest::StdoutCapture out;
        EXPECT_EQ(Slide(r, KvVec3(0.6, 0.3, 0), KvVec3(0.1, 0, 0), from), KVERR) << c.name;
        const std::string text = out.Take();
        EXPECT_NE(text.find(std::string("KvBubbleSlidePointOnShell()\n") + c.message), std::string::npos)
            << c.name << text;
        // The cases share one shell, so each must be mended before the next one is spoiled, or the
        // wrong message could appear.
        c.mend();
        EXPECT_EQ(Slide(r, KvVec3(0.6, 0.3, 0), KvVec3(0.1, 0, 0), from), KVOK) << c.name;
    }
}

// Random slides of up to half the part's size from random points: every
// one ends, within the crossing bound, on the polygon it reports.
TEST_F(SlideTest, RandomSlidesEndOnTheirPolygon) {
    const std::string lever = std::string(KV_TEST_DATA_DIR) + "/surfaces/lever.srf";
    struct Case {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"lever", [&] { ASSERT_EQ(store.shell.LoadSrf(lever.c_str(), nullptr, nullptr), KVOK); }},
        {"two-triangle fold",
         [&] {
             // The sheets meet along the y axis with a slope of 0.3 / 0.9 between them, about 18
             // degrees, and every other side is open.
             const auto f = kvtest::AddVertices(
                 store.shell, {KvVec3(0, 0, 0), KvVec3(0, 1, 0), KvVec3(1, 0.5, 0), KvVec3(0.9, 0.5, 0.3)});
             kvtest::AddPolygon(store.shell, {f[0], f[2], f[1]});
             kvtest::AddPolygon(store.shell, {f[0], f[1], f[3]});
         }},
    };
    for (const Case& c : cases) {
        // One store serves all cases, so the shell of the case before has to go before the next is
        // made.
        store.CleanUp();
        {
            kvtest::StdoutCapture quiet;
            c.make();
        }
        Build();
        const std::vector<KvShellPolygonHandle> polygons = Polygons();
        KvVec3 lo, hi;
        store.shell.GetBoundingBox(lo, hi);
        // The diagonal of the bounding box; it scales both the slide lengths and the tolerance
        // below.
        const double size = (hi - lo).Length();
        // The fixed seed is set anew for each case, so a case's draws do not depend on the cases
        // before it.
        std::mt19937 random(20240611);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        int failed = 0, border = 0, off = 0;
        kvtest::StdoutCapture quiet;
        for (int i = 0; i < 100000; ++i) {
            const KvShellPolygonHandle from = polygons[random() % polygons.size()];
            KvArray<KvVec3, 4> q;
            store.shell.GetPolygonVertexPositions(q, from);
            double a = unit(random), b = unit(random);
            // Folds the unit square onto the triangle a + b <= 1, so the start stays inside the
            // polygon's first three corners and is spread evenly over them. For example, 0.9 and
            // 0.4 become 0.1 and 0.6.
            if (a + b > 1.0) {
                a = 1.0 - a;
                b = 1.0 - b;
            }
            const KvVec3 start = q[0] + (q[1] - q[0]) * a + (q[2] - q[0]) * b;
            // The direction is drawn in space, not in the face, so most displacements also point
            // off the surface. Its length is then set to between 0 and half of size.
            KvVec3 d(unit(random) - 0.5, unit(random) - 0.5, unit(random) - 0.5);
            d.Normalize();
            d *= 0.5 * size * unit(random);
            KvBubbleSlideResult r;
            KvBubbleSlideState state;
            if (!KvBubbleSlidePointOnShell(r, store.shell, start, d, from, state)) {
                ++failed;
                continue;
            }
            border += r.border;
            // The null test comes first, as there is no polygon to measure against without it. The
            // tolerance grows with the part because rounding in the coordinates does too.
            if (!r.polygon || PointPolygonDistance(store.shell, r.point, r.polygon) > 1e-9 * size) ++off;
        }
        EXPECT_EQ(failed, 0) << c.name;
        EXPECT_EQ(off, 0) << c.name;
        // Recorded for the reader of the test report only; no number of border stops is required.
        RecordProperty(std::string(c.name) + "_border", border);
    }
}

// The work of one thread. The three vectors run in parallel: entry i of each belongs to the same
// bubble. The store is shared between tasks and not owned.
struct MoveTask {
    KvBubbleStore* store;
    std::vector<KvBubble*> bubbles;
    std::vector<KvVec3> previous;
    std::vector<KvBubbleSlideResult> slides;
};

// Expects each bubble's position to hold its target already, with its old place in previous. The
// slide comes first, while the bubble still names the face it started on; the move is then given
// the bubble itself. Results go into slots made beforehand, so no vector grows while threads run.
void MoveAll(MoveTask* task) {
    for (size_t i = 0; i < task->bubbles.size(); ++i) {
        KvBubble* b = task->bubbles[i];
        const KvVec3 target = b->position;
        KvBubbleSlideState state;
        KvBubbleSlidePointOnShell(task->slides[i], task->store->shell, task->previous[i], target - task->previous[i],
                                  b->GetFace()->handle, state);
        task->store->MoveFaceBubbleOverEdge(b, task->previous[i]);
    }
}

// Motion workers move the bubbles they own at once, reading the one shell:
// the result is that of one thread moving them all.
TEST_F(SlideTest, ThreadsMoveTheirOwnBubblesAtOnce) {
    const std::string lever = std::string(KV_TEST_DATA_DIR) + "/surfaces/lever.srf";
    {
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(store.shell.LoadSrf(lever.c_str(), nullptr, nullptr), KVOK);
    }
    Build();
    const std::vector<KvShellPolygonHandle> polygons = Polygons();
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    MoveTask one{&store, {}, {}, {}};
    std::vector<MoveTask> four(4, MoveTask{&store, {}, {}, {}});
    for (int i = 0; i < 4000; ++i) {
        const KvShellPolygonHandle p = polygons[random() % polygons.size()];
        KvArray<KvVec3, 4> q;
        store.shell.GetPolygonVertexPositions(q, p);
        // Both weights fall between 0.25 and 0.5, so their sum stays below 1 and the start lies
        // well inside the triangle.
        const double a = 0.25 * unit(random), b = 0.25 * unit(random);
        const KvVec3 start = q[0] + (q[1] - q[0]) * (0.25 + a) + (q[2] - q[0]) * (0.25 + b);
        const KvVec3 target = start + KvVec3(unit(random) - 0.5, unit(random) - 0.5, unit(random) - 0.5) * 20.0;
        // Every start and target goes to two bubbles, one for the single thread and one for a
        // worker, since moving a bubble changes it. Task one ends with 4000 and each of the four
        // with 1000.
        for (MoveTask* task : {&one, &four[i % 4]}) {
            KvBubble* bubble = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
            bubble->SetKind(KV_BUBBLE_FACE);
            bubble->boundaryLink = store.shell.GetPolygon(p);
            bubble->position = target;
            task->bubbles.push_back(bubble);
            task->previous.push_back(start);
            task->slides.emplace_back();
        }
    }
    kvtest::StdoutCapture quiet;
    MoveAll(&one);
    KvRunInParallel(MoveAll, 4, four.data());
    // Bubbles were dealt out in turn, so a cursor for each task finds the twin: i = 5 is the
    // second bubble of task 1, k = 1.
    std::vector<size_t> next(4, 0);
    for (size_t i = 0; i < one.bubbles.size(); ++i) {
        const MoveTask& task = four[i % 4];
        const size_t k = next[i % 4]++;
        // Compared without tolerance: the same arithmetic on the same input must give the same
        // values, whichever thread does it.
        EXPECT_EQ(task.bubbles[k]->position, one.bubbles[i]->position) << i;
        EXPECT_EQ(task.bubbles[k]->boundaryLink, one.bubbles[i]->boundaryLink) << i;
        EXPECT_EQ(task.slides[k].point, one.slides[i].point) << i;
        EXPECT_EQ(task.slides[k].polygon, one.slides[i].polygon) << i;
    }
}

}  // namespace

// The shell crawler: straight, to-goal and along-plane walks, stoppers,
// start positions off the polygon, and walks on several threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/search_table.h"
#include "shelltools/constedge/const_edge_container.h"
#include "shelltools/crawl/crawler.h"
#include "tests/shelltools/lattice_fixtures.h"
#include "tests/shelltools/query_fixtures.h"

namespace {

// A shell with its search table and polygon normals.
struct Surface {
    KvShell shell;
    KvShellSearchTable table;
    // Call this once the polygons are in place. Start() refuses a shell that has no search table
    // or no polygon normals, and this supplies both.
    void Finish() {
        shell.AutoComputeNormalAll(0, 0);
        shell.AttachSearchTable(&table);
    }
    // The destructor body runs before the members are destroyed, so the shell lets go of the table
    // while both still exist.
    ~Surface() { shell.DetachSearchTable(); }
};

// The unit square in z = 0 of two triangles, A = (0,0)(1,0)(1,1) below the
// diagonal and B = (0,0)(1,1)(0,1) above it.
struct Square : Surface {
    KvShellVertexHandle v[4];
    KvShellPolygonHandle a, b;
    Square() {
        // The corners run counter-clockwise seen from +z. The two triangles use the shared
        // diagonal in opposite directions, v[2] to v[0] in a and v[0] to v[2] in b, so both
        // normals point to +z.
        const KvVec3 p[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        for (int i = 0; i < 4; ++i) v[i] = shell.AddVertex(p[i]);
        a = kvtest::AddPolygon(shell, {v[0], v[1], v[2]});
        b = kvtest::AddPolygon(shell, {v[0], v[2], v[3]});
        Finish();
    }
};

// An n x n sheet of unit squares in z = 0, each cut along its rising diagonal.
struct Sheet : Surface {
    std::vector<KvShellVertexHandle> v;
    int n;
    explicit Sheet(int cells) : n(cells) {
        // Rows of n + 1 vertices, with i running fastest, which is the layout At() computes. With
        // n = 2, At(1, 1) is index 1 * 3 + 1 = 4.
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) v.push_back(shell.AddVertex(KvVec3(i, j, 0)));
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                // The triangle below the diagonal goes in first, starting with cell (0,0). The
                // corner test relies on this when it takes the first polygon of the shell as
                // (0,0)(1,0)(1,1).
                kvtest::AddPolygon(shell, {At(i, j), At(i + 1, j), At(i + 1, j + 1)});
                kvtest::AddPolygon(shell, {At(i, j), At(i + 1, j + 1), At(i, j + 1)});
            }
        Finish();
    }
    // Both indices may run from 0 to n inclusive, and there is no range check here.
    KvShellVertexHandle At(int i, int j) const { return v[static_cast<size_t>(j * (n + 1) + i)]; }
};

// Objects to any edge but to no vertex or polygon, so a walk that would leave its triangle through
// an edge is held.
class AlwaysStopAtEdge : public KvShellCrawlStopperFunction {
public:
    int StopAtVertex(const KvShell&, KvShellVertexHandle) override { return 0; }
    int StopAtEdge(const KvShell&, KvShellVertexHandle, KvShellVertexHandle) override { return 1; }
    int StopAtPolygon(const KvShell&, KvShellPolygonHandle) override { return 0; }
};

// Compares by the length of the difference, so eps bounds the distance between the points rather
// than the error of one coordinate.
void ExpectNear(const KvVec3& got, const KvVec3& want, double eps = 1e-12) {
    EXPECT_NEAR((got - want).Length(), 0.0, eps) << got.x << " " << got.y << " " << got.z;
}

// The walk runs along y = 0.25 from x = 0.75. It meets the diagonal x = y at x = 0.25 after 0.5,
// and the outer edge of B at x = 0 after another 0.25.
TEST(ShellCrawler, StraightAcrossTheSquare) {
    Square s;
    KvShellCrawler c;
    ASSERT_EQ(c.Start(s.shell, KvVec3(0.75, 0.25, 0), KvVec3(-1, 0, 0), s.a), 1);
    EXPECT_EQ(c.state, KVCRAWL_INPOLYGON);
    EXPECT_DOUBLE_EQ(c.GetPathLength(), 0.0);  // one point
    // Longer than any straight path in the square, so the walk ends at the open boundary and not
    // because the distance is used up.
    const double far = 10.0;
    EXPECT_EQ(c.Crawl(s.shell, &far, 0), 1);
    EXPECT_EQ(c.stopped, 1);
    EXPECT_EQ(c.state, KVCRAWL_ONEDGE);
    EXPECT_EQ(c.currentPolygon, s.b);
    ExpectNear(c.currentPosition, KvVec3(0, 0.25, 0));
    // Either order of the two end vertices is accepted, since the test is about which edge was
    // reached and not its direction.
    EXPECT_TRUE((c.currentEdge[0] == s.v[3] && c.currentEdge[1] == s.v[0]) ||
                (c.currentEdge[0] == s.v[0] && c.currentEdge[1] == s.v[3]));
    ExpectNear(c.currentDirection, KvVec3(-1, 0, 0));  // coplanar: unchanged
    // The two arrays run in parallel, one polygon for each recorded point. Index 0 holds the
    // start, so the crossing of the diagonal is at index 1.
    ASSERT_EQ(c.pathPoint.GetN(), c.pathPolygon.GetN());
    ExpectNear(c.pathPoint[1], KvVec3(0.25, 0.25, 0));
    EXPECT_NEAR(c.GetPathLength(), 0.75, 1e-12);

    // The same walk one crossing per call.
    const double step = 0.0;
    // Starting again resets the same crawler. A distance of 0 is spent at the first crossing, so
    // the first call below ends on the diagonal, already in B, and the second on the outer edge.
    ASSERT_EQ(c.Start(s.shell, KvVec3(0.75, 0.25, 0), KvVec3(-1, 0, 0), s.a), 1);
    EXPECT_EQ(c.Crawl(s.shell, &step, 0), 1);
    EXPECT_EQ(c.stopped, 0);
    EXPECT_EQ(c.state, KVCRAWL_ONEDGE);
    EXPECT_EQ(c.currentPolygon, s.b);
    ExpectNear(c.currentPosition, KvVec3(0.25, 0.25, 0));
    // This call reaches x = 0, where there is no neighbour to enter, so now the crawler reports
    // that it stopped.
    EXPECT_EQ(c.Crawl(s.shell, &step, 0), 1);
    EXPECT_EQ(c.stopped, 1);
    ExpectNear(c.currentPosition, KvVec3(0, 0.25, 0));

    // A distance that runs out inside B; a negative one moves nothing.
    const double some = 0.6, back = -1.0;
    // Of the 0.6, 0.5 goes on reaching the diagonal and 0.1 is left for B: 0.25 - 0.1 = 0.15.
    // Running out of distance inside a polygon does not count as stopped.
    ASSERT_EQ(c.Start(s.shell, KvVec3(0.75, 0.25, 0), KvVec3(-1, 0, 0), s.a), 1);
    EXPECT_EQ(c.Crawl(s.shell, &some, 0), 1);
    EXPECT_EQ(c.stopped, 0);
    EXPECT_EQ(c.state, KVCRAWL_INPOLYGON);
    ExpectNear(c.currentPosition, KvVec3(0.15, 0.25, 0));
    const int64_t recorded = c.pathPoint.GetN();
    // The call still succeeds and records one more path point, although the position stays the
    // same.
    EXPECT_EQ(c.Crawl(s.shell, &back, 0), 1);
    ExpectNear(c.currentPosition, KvVec3(0.15, 0.25, 0));
    EXPECT_EQ(c.pathPoint.GetN(), recorded + 1);
}

// The start point is moved to the nearest point of the start polygon, and the state tells whether
// that lies on an edge, on a corner or inside. From (0.5, -0.3) the nearest is (0.5, 0) on the
// bottom edge; from (1.2, -0.2) it is the corner (1, 0).
TEST(ShellCrawler, StartOffThePolygonMovesOntoItsBoundary) {
    Square s;
    struct Case {
        const char* name;
        KvVec3 start, heading;
        uint32_t state;
        KvVec3 placed;
    } cases[] = {
        {"beside an edge", {0.5, -0.3, 0}, {0, 1, 0}, KVCRAWL_ONEDGE, {0.5, 0, 0}},
        {"beyond a corner", {1.2, -0.2, 0}, {-1, 0.5, 0}, KVCRAWL_ONVERTEX, {1, 0, 0}},
        {"above the plane", {0.5, 0.25, 3}, {-1, 0, 0}, KVCRAWL_INPOLYGON, {0.5, 0.25, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        KvShellCrawler c;
        ASSERT_EQ(c.Start(s.shell, k.start, k.heading, s.a), 1);
        EXPECT_EQ(c.state, k.state);
        ExpectNear(c.currentPosition, k.placed);
    }
    // Placed on the diagonal with a heading out of A: the first step crosses
    // the diagonal itself and the walk goes on in B.
    KvShellCrawler c;
    // (0.3, 0.5) lies on B's side although A is given as the start polygon. Its foot on the line x
    // = y is ((0.3 + 0.5) / 2, same) = (0.4, 0.4), and the walk then keeps y = 0.4.
    ASSERT_EQ(c.Start(s.shell, KvVec3(0.3, 0.5, 0), KvVec3(-1, 0, 0), s.a), 1);
    EXPECT_EQ(c.state, KVCRAWL_ONEDGE);
    ExpectNear(c.currentPosition, KvVec3(0.4, 0.4, 0));
    const double far = 10.0;
    EXPECT_EQ(c.Crawl(s.shell, &far, 0), 1);
    EXPECT_EQ(c.currentPolygon, s.b);
    ExpectNear(c.currentPosition, KvVec3(0, 0.4, 0));
    // The path begins at the point where the crawler was placed, not at the point that was asked
    // for.
    ExpectNear(c.pathPoint[0], KvVec3(0.4, 0.4, 0));
}

TEST(ShellCrawler, HeadingThroughACornerLeavesByTheVertex) {
    Sheet s(2);
    const KvShellPolygonHandle start = s.shell.FindNextPolygon(nullptr);  // (0,0)(1,0)(1,1)
    KvShellCrawler c;
    // Start plus heading is (0.75 + 0.25, 0.25 + 0.75) = (1, 1), so the ray hits the corner
    // exactly and favours neither of the edges that meet there.
    ASSERT_EQ(c.Start(s.shell, KvVec3(0.75, 0.25, 0), KvVec3(0.25, 0.75, 0), start), 1);
    const double step = 0.0;
    EXPECT_EQ(c.Crawl(s.shell, &step, 0), 1);
    EXPECT_EQ(c.stopped, 0);
    EXPECT_EQ(c.state, KVCRAWL_ONVERTEX);
    // On a vertex there is no edge to name, so both entries hold the same vertex.
    EXPECT_EQ(c.currentEdge[0], s.At(1, 1));
    EXPECT_EQ(c.currentEdge[1], s.At(1, 1));
    ExpectNear(c.currentPosition, KvVec3(1, 1, 0));
    // On into the triangle of cell (1,1) that holds the heading.
    const std::vector<KvShellVertexHandle> corners = kvtest::Corners(s.shell, c.currentPolygon);
    // The heading rises by 3 for each 1 in x, steeper than the diagonal of the cell, so it enters
    // the upper triangle.
    EXPECT_EQ(corners, (std::vector<KvShellVertexHandle>{s.At(1, 1), s.At(2, 2), s.At(1, 2)}));
}

TEST(ShellCrawler, FoldOf120DegreesTurnsTheHeadingBy120) {
    // A in z = 0 on the side x < 0 of the hinge along y; B folded back over
    // A so that the normals are 120 degrees apart.
    Surface s;
    // About -0.5 and 0.866. The third corner of B is one unit from the hinge in that direction,
    // which leans back over A.
    const double c = std::cos(2.0 * M_PI / 3.0), si = std::sin(2.0 * M_PI / 3.0);
    const KvShellVertexHandle h0 = s.shell.AddVertex(KvVec3(0, 0, 0)), h1 = s.shell.AddVertex(KvVec3(0, 1, 0));
    // A uses the hinge from h0 to h1 and B from h1 to h0, as two consistently oriented neighbours
    // must. The winding gives the same normals as those set by hand below.
    const KvShellPolygonHandle a = kvtest::AddPolygon(s.shell, {h0, h1, s.shell.AddVertex(KvVec3(-1, 0.5, 0))});
    const KvShellPolygonHandle b = kvtest::AddPolygon(s.shell, {h1, h0, s.shell.AddVertex(KvVec3(c, 0.5, si))});
    s.shell.SetNormalOfPolygon(a, KvVec3(0, 0, 1));
    s.shell.SetNormalOfPolygon(b, KvVec3(-si, 0, c));
    s.Finish();
    // Checked after Finish(), because that runs the automatic normal computation once the normals
    // have been set by hand.
    ASSERT_NEAR(s.shell.GetNormalOfPolygon(a).Dot(s.shell.GetNormalOfPolygon(b)), c, 1e-12);
    KvShellCrawler k;
    ASSERT_EQ(k.Start(s.shell, KvVec3(-0.5, 0.5, 0), KvVec3(1, 0, 0), a), 1);
    const double step = 0.0;
    EXPECT_EQ(k.Crawl(s.shell, &step, 0), 1);
    EXPECT_EQ(k.currentPolygon, b);
    // Straight on over the fold: up the folded triangle, away from the hinge.
    ExpectNear(k.currentDirection, KvVec3(c, 0, si), 1e-9);
    // The cosine between the old and the new heading equals the cosine between the two normals, so
    // the heading turned by the full fold angle and not by its supplement of 60 degrees.
    EXPECT_NEAR(k.currentDirection.Dot(KvVec3(1, 0, 0)), c, 1e-9);
}

// A goal that is reached ends the walk with stopped at 0. If the goal is off the surface, the walk
// ends at the closest point along the heading with stopped at 1.
TEST(ShellCrawler, GoalMode) {
    Square s;
    struct Case {
        const char* name;
        KvVec3 goal;
        int stopped;
        KvVec3 end;
    } cases[] = {
        {"goal inside the start polygon", {0.7, 0.2, 0}, 0, {0.7, 0.2, 0}},
        {"goal above it: its foot on the heading", {0.7, 0.2, 1}, 1, {0.7, 0.2, 0}},
        {"goal in the neighbour", {0.2, 0.7, 0}, 0, {0.2, 0.7, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        KvShellCrawler c;
        c.mode = KVCRAWL_TOGOAL;
        c.goal = k.goal;
        const KvVec3 from(0.9, 0.5, 0);
        // The heading aims straight at the goal, including any height difference. For the
        // neighbour case the line from (0.9, 0.5) to (0.2, 0.7) crosses the diagonal near (0.589,
        // 0.589) and continues in B.
        ASSERT_EQ(c.Start(s.shell, from, k.goal - from, s.a), 1);
        // Exceeds the way to each of the goals, so the goal decides where the walk ends.
        const double far = 10.0;
        EXPECT_EQ(c.Crawl(s.shell, &far, 0), 1);
        EXPECT_EQ(c.stopped, k.stopped);
        EXPECT_EQ(c.state, KVCRAWL_INPOLYGON);
        ExpectNear(c.currentPosition, k.end);
    }
}

TEST(ShellCrawler, PlaneModeGoesAroundABox) {
    Surface s;
    const std::vector<KvShellPolygonHandle> box = kvtest::AddBox(s.shell, KvVec3(0, 0, 0), KvVec3(1, 1, 1));
    s.Finish();
    // On the side x = 0, and off both diagonals of that side, as 0.3 differs from 0.37 and 0.3 +
    // 0.37 from 1. So the start lies inside one polygon, however the side is cut.
    const KvVec3 start(0, 0.3, 0.37);
    KvShellPolygonHandle first = nullptr;
    for (const KvShellPolygonHandle p : box)
        if (kvtest::OnPolygon(s.shell, p, start)) first = p;
    ASSERT_NE(first, nullptr);
    KvShellCrawler c;
    c.mode = KVCRAWL_ALONGPLANE;
    c.cuttingPlane = KvPlane(KvVec3(0.5, 0.5, 0.37), KvVec3(0, 0, 1));
    ASSERT_EQ(c.Start(s.shell, start, KvVec3(0, 1, 0), first), 1);
    const double step = 0.0;
    int calls = 0;
    bool left = false;
    // The cap ends the loop if the walk never comes back to its first polygon.
    while (calls < 40) {
        ASSERT_EQ(c.Crawl(s.shell, &step, 0), 1);
        ASSERT_EQ(c.stopped, 0);
        ++calls;
        EXPECT_NEAR(c.currentPosition.z, 0.37, 1e-12);
        // Coming back counts after the first polygon has been left; otherwise a call that ended in
        // it would pass for a full round.
        if (c.currentPolygon != first) left = true;
        if (left && c.currentPolygon == first) break;
    }
    EXPECT_TRUE(left);
    EXPECT_EQ(c.currentPolygon, first);
    // Four sides of at most two triangles take up to 8 crossings, so 12 leaves some slack and
    // still rules out a second round.
    EXPECT_LE(calls, 12);  // two triangles per side at most
}

TEST(ShellCrawler, StoppersHoldTheCrawlerBeforeTheStep) {
    Square s;
    AlwaysStopAtEdge always;
    KvShellConstEdgeContainer diagonal;
    // The const edge lies on the diagonal, which the walk from A along -x has to cross.
    const KvShellVertexHandle line[2] = {s.v[0], s.v[2]};
    ASSERT_TRUE(diagonal.ModifyConstEdgeVtList(diagonal.CreateConstEdge(), s.shell, 2, line));
    // A const edge container is itself a stopper, so both kinds go through the same checks. The
    // crawler holds a plain pointer, and both objects outlive the crawlers below.
    KvShellCrawlStopperFunction* stoppers[] = {&always, &diagonal};
    for (KvShellCrawlStopperFunction* stopper : stoppers) {
        KvShellCrawler c;
        c.stopper = stopper;
        ASSERT_EQ(c.Start(s.shell, KvVec3(0.75, 0.25, 0), KvVec3(-1, 0, 0), s.a), 1);
        const double far = 10.0;
        EXPECT_EQ(c.Crawl(s.shell, &far, 0), 1);
        EXPECT_EQ(c.stopped, 1);
        EXPECT_EQ(c.currentPolygon, s.a);
        // The stopper is asked before the move, so the crawler stays at its start point instead of
        // advancing to the blocked edge.
        ExpectNear(c.currentPosition, KvVec3(0.75, 0.25, 0));
    }
    // A const edge with the crawl-through flag lets the walk pass.
    diagonal.SetConstEdgeCrawlThroughFlag(diagonal.FindNextConstEdge(nullptr), 1);
    KvShellCrawler c;
    c.stopper = &diagonal;
    ASSERT_EQ(c.Start(s.shell, KvVec3(0.75, 0.25, 0), KvVec3(-1, 0, 0), s.a), 1);
    const double far = 10.0;
    EXPECT_EQ(c.Crawl(s.shell, &far, 0), 1);
    EXPECT_EQ(c.currentPolygon, s.b);
}

TEST(ShellCrawler, TraceOnlyWhenVerbose) {
    Square s;
    const double far = 10.0;
    for (const int verbose : {0, 1}) {
        KvShellCrawler c;
        ASSERT_EQ(c.Start(s.shell, KvVec3(0.75, 0.25, 0), KvVec3(-1, 0, 0), s.a), 1);
        // Capturing begins after Start(), so the text checked is what Crawl() prints.
        kvtest::StdoutCapture out;
        EXPECT_EQ(c.Crawl(s.shell, &far, verbose), 1);
        const std::string text = out.Take();
        if (verbose == 0) {
            EXPECT_EQ(text, "");
        } else {
            // With a search position of 0, rfind() can match at the very beginning or not at all,
            // which makes this a starts-with test.
            EXPECT_EQ(text.rfind("Current State 0\n", 0), 0u);
            EXPECT_NE(text.find("NEXTEDGE\n"), std::string::npos);
        }
    }
}

TEST(ShellCrawler, RefusedStarts) {
    Square s;
    KvShellCrawler c;
    {
        // This shell has neither table nor normals; the message looked for is the one about the
        // table.
        KvShell bare;
        const KvShellPolygonHandle t = kvtest::AddTriangle(bare, KvVec3(0, 0, 0), KvVec3(1, 0, 0), KvVec3(0, 1, 0));
        kvtest::StdoutCapture out;
        EXPECT_EQ(c.Start(bare, KvVec3(0.2, 0.2, 0), KvVec3(1, 0, 0), t), 0);
        EXPECT_NE(out.Take().find("Search table is needed"), std::string::npos);
    }
    {
        Surface flat;
        const KvShellPolygonHandle t =
            kvtest::AddTriangle(flat.shell, KvVec3(0, 0, 0), KvVec3(1, 0, 0), KvVec3(0, 1, 0));
        // Attached directly instead of through Finish(), which would also compute the normals and
        // hide the case.
        flat.shell.AttachSearchTable(&flat.table);  // no normals
        kvtest::StdoutCapture out;
        EXPECT_EQ(c.Start(flat.shell, KvVec3(0.2, 0.2, 0), KvVec3(1, 0, 0), t), 0);
        EXPECT_NE(out.Take().find("Normal vectors of the polygons must be set"), std::string::npos);
    }
    // A plane parallel to the start polygon gives no section to follow.
    c.mode = KVCRAWL_ALONGPLANE;
    // The plane's normal equals that of the polygon, so the two share no single line, whatever
    // point the plane passes through.
    c.cuttingPlane = KvPlane(KvVec3(), KvVec3(0, 0, 1));
    EXPECT_EQ(c.Start(s.shell, KvVec3(0.7, 0.2, 0), KvVec3(1, 0, 0), s.a), 0);
}

// Walks from many polygons of a part; the same on every thread.
std::vector<std::vector<KvVec3>> WalkAll(const KvShell& shell, double distance) {
    std::vector<std::vector<KvVec3>> paths;
    int i = 0;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p), ++i) {
        // Takes polygons 0, 7, 14 and so on. The count is raised in the loop header, so skipped
        // polygons are counted too.
        if (i % 7 != 0) continue;
        KvShellCrawler c;
        KvVec3 centre;
        shell.GetCenterOfPolygon(centre, p);
        const std::vector<KvVec3> corners = kvtest::PolygonCorners(shell, p);
        // A refused start adds no path. The refusals must be the same in all runs, or the paths
        // would no longer pair up by index.
        if (c.Start(shell, centre, corners[0] - centre, p) != 1) continue;
        c.Crawl(shell, &distance, 0);
        // Copies the points out, since the crawler and its arrays end with this pass of the loop.
        paths.emplace_back(c.pathPoint.GetArray(), c.pathPoint.GetArray() + c.pathPoint.GetN());
    }
    return paths;
}

TEST(ShellCrawler, ThreadsWalkingOnePartGetTheSinglePaths) {
    for (const char* part : {"t13_data", "lever"}) {
        SCOPED_TRACE(part);
        Surface s;
        ASSERT_EQ(s.shell.LoadStl((std::string(KV_TEST_DATA_DIR) + "/surfaces/" + part + ".stl").c_str()), KVOK);
        s.Finish();
        KvVec3 lo, hi;
        s.shell.GetBoundingBox(lo, hi);
        const double distance = (hi - lo).Length();
        const std::vector<std::vector<KvVec3>> single = WalkAll(s.shell, distance);
        // Keeps the comparison from passing on next to nothing. With one walk per seven polygons,
        // more than 50 paths need at least 351 polygons.
        ASSERT_GT(single.size(), 50u);
        std::vector<std::vector<std::vector<KvVec3>>> got(8);
        std::vector<std::thread> threads;
        // The result vector has its full size before the threads start, so the references stay
        // valid and each thread writes to its own element. The shell is shared and only read.
        for (auto& g : got) threads.emplace_back([&s, &g, distance] { g = WalkAll(s.shell, distance); });
        for (std::thread& t : threads) t.join();
        for (const auto& g : got) {
            ASSERT_EQ(g.size(), single.size());
            for (size_t i = 0; i < g.size(); ++i) {
                ASSERT_EQ(g[i].size(), single[i].size());
                // Compared without tolerance: the same steps on the same data must give the same
                // numbers on any thread.
                for (size_t j = 0; j < g[i].size(); ++j) EXPECT_EQ((g[i][j] - single[i][j]).Length(), 0.0);
            }
        }
    }
}

}  // namespace

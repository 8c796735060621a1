// Boundary bubbles carried over their item: edge bubbles along the chain of
// their const edge, face bubbles over the polygons, and the two face-level
// steps (leaving a polygon, entering the next).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bubble/store.h"
#include "bubble/walk_helpers.h"
#include "foundation/inside.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

// A grid of nx by ny unit squares in the plane z = 0, each split along its
// rising diagonal; v[j][i] is the vertex at (i, j).
std::vector<std::vector<KvShellVertexHandle>> MakeGrid(KvShell& shell, int nx, int ny) {
    // Rows run along y: ny + 1 rows of nx + 1 vertices, so the first index is the row and v[1][0]
    // lies at (0, 1, 0), not at (1, 0, 0).
    std::vector<std::vector<KvShellVertexHandle>> v(ny + 1);
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) v[j].push_back(shell.AddVertex(KvVec3(i, j, 0)));
    // Both triangles of a cell run counterclockwise seen from +z and share the diagonal from
    // v[j][i] to v[j + 1][i + 1]. The first one lies below the diagonal, the second above it, and
    // a grid has 2 * nx * ny polygons.
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            kvtest::AddPolygon(shell, {v[j][i], v[j][i + 1], v[j + 1][i + 1]});
            kvtest::AddPolygon(shell, {v[j][i], v[j + 1][i + 1], v[j + 1][i]});
        }
    return v;
}

using kvtest::PolygonAt;

// Turns an exit into a point: t runs from 0 at vertex0 to 1 at vertex1. For an exit through a
// corner both handles name the same vertex, so the result is that vertex whatever t holds, and one
// check serves both kinds of exit.
KvVec3 ExitPoint(const KvBubbleStore& store, const KvBubbleFaceExit& e) {
    KvVec3 a, b;
    store.shell.GetVertexPosition(a, e.vertex0);
    store.shell.GetVertexPosition(b, e.vertex1);
    return a * (1.0 - e.t) + b * e.t;
}

// Googletest constructs the fixture anew for each test, so the shell and bubbles in store never
// carry over from one test to the next.
class MotionTest : public kvtest::BubbleTest {
protected:
    // Builds the face frames and normals of whatever shell the test made.
    void Build(int computeNormals = 1) {
        // Keeps the progress text of the build out of the test log. The ASSERT below returns from
        // Build alone; the calling test runs on after a failure and would meet it again in its own
        // checks.
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(store.ConstructBoundaryStructureFromShell(computeNormals), KVOK);
    }
    // Makes a bubble that rests on the polygon under p. The link is looked up once, here, so a
    // test can afterwards overwrite position with a target and still have the bubble start from
    // the polygon at p. Choose p inside a polygon, because on a shared side the lookup has more
    // than one candidate.
    KvBubble* FaceBubble(const KvVec3& p) {
        KvBubble* b = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
        b->SetKind(KV_BUBBLE_FACE);
        b->position = p;
        b->boundaryLink = store.shell.GetPolygon(PolygonAt(store, p));
        return b;
    }

    KvBubbleStore store;
};

// ---- edge bubbles ---------------------------------------------------------

TEST_F(MotionTest, EdgeBubbleIsUnrolledAlongItsChain) {
    // The straight chain follows y = 0 from x = 0 to 3. The bent one runs along y = 1 from (0, 1)
    // to (1, 1) and then up x = 1 to (1, 3). Each record has length 1, which makes the expected
    // positions easy to check by hand.
    const auto v = MakeGrid(store.shell, 3, 3);
    KvBubbleEdgeGroup* straight = kvtest::MakeConstEdge(store, 0, {v[0][0], v[0][1], v[0][2], v[0][3]});
    KvBubbleEdgeGroup* bent = kvtest::MakeConstEdge(store, 0, {v[1][0], v[1][1], v[2][1], v[3][1]});
    ASSERT_NE(straight, nullptr);
    ASSERT_NE(bent, nullptr);
    // A case starts on chain record number record at previous and is carried to target. Only the
    // part of the motion along the record counts, and what is left at a vertex continues on the
    // next record. In "round the bend" the step along x is 1.2: 0.5 reaches (1, 1), the other 0.7
    // goes up record 1 to (1, 1.7), and the 0.3 sideways is dropped. A target exactly on a vertex
    // belongs to the record ahead, so x = 2.0 ends on record 2.
    struct Case {
        const char* name;
        KvBubbleEdgeGroup* chain;
        int record;
        KvVec3 previous, target;
        KVRESULT result;
        KvVec3 position;
        int endRecord;
    } cases[] = {
        {"projected within its record", straight, 1, {1.5, 0, 0}, {1.8, 0.3, 0.2}, KVOK, {1.8, 0, 0}, 1},
        {"across a vertex", straight, 1, {1.5, 0, 0}, {2.5, 0.1, 0}, KVOK, {2.5, 0, 0}, 2},
        {"backwards over two vertices", straight, 2, {2.5, 0, 0}, {0.4, 0, 0}, KVOK, {0.4, 0, 0}, 0},
        {"onto the next vertex", straight, 1, {1.5, 0, 0}, {2.0, 0, 0}, KVOK, {2.0, 0, 0}, 2},
        {"past the open end", straight, 2, {2.5, 0, 0}, {3.5, 0, 0}, KVERR, {3.5, 0, 0}, 2},
        {"round the bend", bent, 0, {0.5, 1, 0}, {1.7, 1.3, 0}, KVOK, {1, 1.7, 0}, 1},
        {"back round the bend", bent, 2, {1, 2.5, 0}, {1, 0.2, 0}, KVOK, {0.2, 1, 0}, 0},
    };
    // The bubble is created at the target, as if a motion step had already displaced it, while its
    // link still names the starting record. The call then pulls it back to the chain. Past an open
    // end it returns KVERR and leaves the position at the target.
    for (const Case& c : cases) {
        KvBubbleEdge* start = store.GetEdge(c.chain->edgeChain[c.record]);
        KvBubble* b = kvtest::AddEdgeBubble(store, start, c.target);
        EXPECT_EQ(store.MoveEdgeBubbleAcrossBoundary(b, c.previous), c.result) << c.name;
        EXPECT_NEAR((b->position - c.position).Length(), 0.0, 1e-12) << c.name;
        EXPECT_EQ(b->boundaryLink, store.GetEdge(c.chain->edgeChain[c.endRecord])) << c.name;
    }
}

TEST_F(MotionTest, EdgeBubbleFailsOnABrokenChain) {
    const auto bottom = kvtest::MakeStrip(store.shell, {0, 1, 2, 3});
    KvBubbleEdgeGroup* edge = kvtest::MakeConstEdge(store, 0, bottom);
    KvBubbleEdge* e0 = store.GetEdge(edge->edgeChain[0]);
    KvBubbleEdge* e1 = store.GetEdge(edge->edgeChain[1]);
    // Going from x = 1.5 to 2.5 leaves e1 through its vertex at x = 2 and follows this link. The
    // walk must notice that the record it reaches does not share that vertex, instead of
    // continuing on it.
    e1->neighbourAt1 = e0;  // e0 does not hold the vertex at x = 2
    KvBubble* b = kvtest::AddEdgeBubble(store, e1, KvVec3(2.5, 0, 0));
    kvtest::StdoutCapture out;
    EXPECT_EQ(store.MoveEdgeBubbleAcrossBoundary(b, KvVec3(1.5, 0, 0)), KVERR);
    const std::string text = out.Take();
    EXPECT_NE(text.find("KvBubbleStore::MoveEdgeBubbleAcrossBoundary()\n  Edge connection is broken.\n"),
              std::string::npos);
    // A failed move leaves the bubble as it was handed in: the position stays at the target and
    // the link at the starting record.
    EXPECT_EQ(b->position, KvVec3(2.5, 0, 0));
    EXPECT_EQ(b->boundaryLink, e1);
}

// Two vertices at one place make a record without length: landing on it
// would divide by its length.
TEST_F(MotionTest, EdgeBubbleSkipsARecordWithoutLength) {
    const auto bottom = kvtest::MakeStrip(store.shell, {0, 1, 2, 2, 3});
    KvBubbleEdgeGroup* edge = kvtest::MakeConstEdge(store, 0, bottom);
    ASSERT_NE(edge, nullptr);
    // The two vertices at x = 2 are different handles, so the list keeps both, unlike a repeated
    // handle, which collapses. Record 2 is the one of zero length between them.
    ASSERT_EQ(edge->edgeChain.GetN(), 4);
    // With x = 2.0 the bubble lands exactly on the doubled place, with 2.5 it passes over it. Both
    // must end on record 3, the first one with a length beyond that place.
    for (double x : {2.0, 2.5}) {
        KvBubble* b = kvtest::AddEdgeBubble(store, store.GetEdge(edge->edgeChain[1]), KvVec3(x, 0, 0));
        EXPECT_EQ(store.MoveEdgeBubbleAcrossBoundary(b, KvVec3(1.5, 0, 0)), KVOK) << x;
        EXPECT_EQ(b->position, KvVec3(x, 0, 0));
        EXPECT_EQ(b->boundaryLink, store.GetEdge(edge->edgeChain[3])) << x;
    }
}

// ---- leaving and entering polygons ----------------------------------------

TEST_F(MotionTest, ExitOfAPolygon) {
    const auto v = MakeGrid(store.shell, 1, 1);
    Build();
    const KvShellPolygonHandle t = PolygonAt(store, KvVec3(0.7, 0.2, 0));  // (0,0) (1,0) (1,1)
    ASSERT_NE(t, nullptr);
    // The direction need not have unit length, and distance is measured in space: {0, -3, 0} from
    // y = 0.2 gives 0.2. From (0.6, 0.2) along (0.4, -0.2) the ray meets the corner (1, 0) after
    // sqrt(0.16 + 0.04). A start on the outline leaves at once when it heads outwards, with
    // distance 0, but crosses to the far side when it heads inwards.
    struct Case {
        const char* name;
        KvVec3 start, direction;
        bool vertex;
        KvVec3 point;
        double distance;
    } cases[] = {
        {"through a side", {0.6, 0.2, 0}, {0, -3, 0}, false, {0.6, 0, 0}, 0.2},
        {"through a vertex", {0.6, 0.2, 0}, {0.4, -0.2, 0}, true, {1, 0, 0}, std::sqrt(0.2)},
        {"from a vertex", {1, 1, 0}, {0.3, 0.1, 0}, true, {1, 1, 0}, 0.0},
        {"from a side outwards", {0.5, 0, 0}, {0, -1, 0}, false, {0.5, 0, 0}, 0.0},
        {"from a side inwards", {0.5, 0, 0}, {0, 1, 0}, false, {0.5, 0.5, 0}, 0.5},
    };
    for (const Case& c : cases) {
        KvBubbleFaceExit e;
        ASSERT_EQ(store.FaceBubbleIsMovingOutOf(e, t, c.start, c.direction), KVOK) << c.name;
        EXPECT_EQ(e.IsVertex(), c.vertex) << c.name;
        EXPECT_NEAR((ExitPoint(store, e) - c.point).Length(), 0.0, 1e-12) << c.name;
        EXPECT_NEAR(e.distance, c.distance, 1e-12) << c.name;
    }
    // Without its projected corners the polygon has no outline in its frame for the ray to meet,
    // so the same kind of query has to fail with KVERR.
    store.shell.GetPolygon(t)->ClearProjectedVertex();
    KvBubbleFaceExit e;
    EXPECT_EQ(store.FaceBubbleIsMovingOutOf(e, t, KvVec3(0.6, 0.2, 0), KvVec3(1, 0, 0)), KVERR);
    (void)v;
}

TEST_F(MotionTest, EnteringTheNextPolygon) {
    // Two triangles on the edge A-B: flat, folded back onto the first and
    // folded up at a right angle.
    const auto v = kvtest::AddVertices(store.shell, {KvVec3(0, 0, 0), KvVec3(0, 1, 0), KvVec3(1, 0.5, 0),
                                                     KvVec3(-1, 0.5, 0), KvVec3(0.8, 0.5, 0), KvVec3(0, 0.5, 1)});
    // The polygon being left lies on the side x > 0 and runs along the shared edge from B to A.
    // The three candidates run from A to B, so their windings agree with it across the edge
    // however they are folded.
    const KvShellPolygonHandle left = kvtest::AddPolygon(store.shell, {v[0], v[2], v[1]});
    const KvShellPolygonHandle flat = kvtest::AddPolygon(store.shell, {v[0], v[1], v[3]});
    const KvShellPolygonHandle back = kvtest::AddPolygon(store.shell, {v[0], v[1], v[4]});
    const KvShellPolygonHandle up = kvtest::AddPolygon(store.shell, {v[0], v[1], v[5]});
    Build(0);
    // Leaves through the middle of A-B, at (0, 0.5, 0).
    KvBubbleFaceExit side;
    side.vertex0 = v[0];
    side.vertex1 = v[1];
    side.t = 0.5;
    // Equal handles mark an exit through a corner. v[2] belongs to the polygon being left but not
    // to flat, so no entry point exists there.
    KvBubbleFaceExit corner;
    corner.vertex0 = corner.vertex1 = v[2];
    // found tells that the motion continues on the entered polygon, stopped that it also ends
    // there. In "leaves again" the polygon is only 1.0 wide along the path, so 1.0 of the 3.0 is
    // used and stopped stays 0, leaving 2.0 for the next polygon. When folded, the direction turns
    // with the surface: (-1, 0, 0) becomes (0, 0, 1) on the upright triangle. A direction along
    // the normal has no part in the plane, so nothing is found and nothing travelled.
    struct Case {
        const char* name;
        KvShellPolygonHandle entered;
        KvBubbleFaceExit exit;
        KvVec3 d;
        double remaining;
        KVRESULT result;
        int found, stopped;
        KvVec3 position, direction;
        double travelled;
    } cases[] = {
        {"stops inside", flat, side, {-1, 0, 0}, 0.2, KVOK, 1, 1, {-0.2, 0.5, 0}, {-1, 0, 0}, 0.2},
        {"folded back turns round", back, side, {-1, 0, 0}, 0.2, KVOK, 1, 1, {0.2, 0.5, 0}, {1, 0, 0}, 0.2},
        {"folded up", up, side, {-1, 0, 0}, 0.25, KVOK, 1, 1, {0, 0.5, 0.25}, {0, 0, 1}, 0.25},
        {"leaves again", flat, side, {-1, 0, 0}, 3.0, KVOK, 1, 0, {-1, 0.5, 0}, {-1, 0, 0}, 1.0},
        {"normal to the polygon", flat, side, {0, 0, 1}, 1.0, KVOK, 0, 0, {0, 0, 0}, {0, 0, 1}, 0.0},
        {"exit not on the polygon", flat, corner, {-1, 0, 0}, 1.0, KVERR, 0, 0, {0, 0, 0}, {-1, 0, 0}, 0.0},
    };
    for (const Case& c : cases) {
        KvBubbleFaceEntry in;
        kvtest::StdoutCapture out;
        EXPECT_EQ(KvBubbleStoreWithoutBoundary::MoveInFaceBubble(in, store.shell, c.entered, left, c.exit, c.d,
                                                                 c.remaining),
                  c.result)
            << c.name;
        const std::string text = out.Take();
        // The message has to appear exactly when the call fails; merely finding nothing, as with a
        // motion along the normal, stays silent.
        EXPECT_EQ(text.find("  Cannot find an incoming point!\n") != std::string::npos, c.result == KVERR)
            << c.name;
        // After a failure the entry's fields are not compared. After a success without a way on,
        // direction and travelled still are, but the position is not.
        if (c.result == KVERR) continue;
        EXPECT_EQ(in.found, c.found) << c.name;
        EXPECT_EQ(in.stopped, c.stopped) << c.name;
        EXPECT_NEAR((in.direction - c.direction).Length(), 0.0, 1e-12) << c.name;
        EXPECT_NEAR(in.travelled, c.travelled, 1e-12) << c.name;
        if (c.found) {
            EXPECT_NEAR((in.position - c.position).Length(), 0.0, 1e-12) << c.name;
        }
    }
}

// ---- face bubbles over the polygons ----------------------------------------

TEST_F(MotionTest, FaceBubbleOverThePolygons) {
    // The unit cube, and an open plate of two triangles beside it.
    kvtest::MakeUnitCube(store.shell);
    // The plate has a rim with no neighbour beyond it, which the closed cube cannot offer.
    const auto p = kvtest::AddVertices(store.shell,
                                       {KvVec3(5, 0, 0), KvVec3(6, 0, 0), KvVec3(6, 1, 0), KvVec3(5, 1, 0)});
    kvtest::AddPolygon(store.shell, {p[0], p[1], p[2]});
    kvtest::AddPolygon(store.shell, {p[0], p[2], p[3]});
    Build();
    // "over the cube's edge" moves 0.8 along x: 0.4 reaches the edge at x = 1 and the other 0.4
    // climbs the side face to z = 0.4. A move along the normal has no part in the surface and
    // returns to previous. On the plate, halfway to (6.3, -0.2) the path hits the corner (6, 0),
    // where the bubble stops with KVOK. Leaving through the rim gives KVERR and keeps the target
    // position.
    struct Case {
        const char* name;
        KvVec3 previous, target;
        KVRESULT result;
        KvVec3 position;
        KvVec3 onPolygon;  // a point inside the polygon the bubble ends on
    } cases[] = {
        {"over the cube's edge", {0.6, 0.3, 0}, {1.4, 0.3, 0}, KVOK, {1, 0.3, 0.4}, {1, 0.3, 0.4}},
        {"over a diagonal", {0.6, 0.3, 0}, {0.2, 0.7, 0}, KVOK, {0.2, 0.7, 0}, {0.2, 0.7, 0}},
        {"along the normal goes back", {0.6, 0.3, 0}, {0.6, 0.3, 0.5}, KVOK, {0.6, 0.3, 0}, {0.6, 0.3, 0}},
        {"stops on a corner with no way on", {5.7, 0.2, 0}, {6.3, -0.2, 0}, KVOK, {6, 0, 0}, {5.7, 0.2, 0}},
        {"off the plate's rim", {5.7, 0.2, 0}, {5.7, -0.5, 0}, KVERR, {5.7, -0.5, 0}, {5.7, 0.2, 0}},
    };
    for (const Case& c : cases) {
        // Created at previous so that its link names the polygon there, and only then displaced to
        // the target.
        KvBubble* b = FaceBubble(c.previous);
        ASSERT_NE(b->boundaryLink, nullptr) << c.name;
        b->position = c.target;
        kvtest::StdoutCapture quiet;
        EXPECT_EQ(store.MoveFaceBubbleOverEdge(b, c.previous), c.result) << c.name;
        EXPECT_NEAR((b->position - c.position).Length(), 0.0, 1e-12) << c.name;
        EXPECT_EQ(b->boundaryLink, store.shell.GetPolygon(PolygonAt(store, c.onPolygon))) << c.name;
    }
}

TEST_F(MotionTest, FaceMoveNeedsTheSearchTable) {
    kvtest::MakeUnitCube(store.shell);
    Build();
    KvBubble* b = FaceBubble(KvVec3(0.6, 0.3, 0));
    b->position = KvVec3(0.9, 0.3, 0);
    // Detached only now, after the build and the placing of the bubble. The target lies on the
    // same cube face as the start, so even a move that turns no corner is refused without the
    // table.
    store.shell.DetachSearchTable();
    kvtest::StdoutCapture out;
    EXPECT_EQ(store.MoveFaceBubbleOverEdge(b, KvVec3(0.6, 0.3, 0)), KVERR);
    EXPECT_NE(out.Take().find("  This function requires shell search table.\n"
                              "  (Must call PrepareBoundaryShellSearch() before this function)\n"),
              std::string::npos);
    // Gives the shell its table back before the fixture destroys the store.
    store.shell.AttachSearchTable(store.searchTable);
}

// A walk that goes nowhere is cut short; one that keeps finding new
// polygons may cross up to a thousand times.
TEST(CrossingBoundTest, BouncingIsCutAndLongWalksAreBounded) {
    KvShell shell;
    const auto v = MakeGrid(shell, 40, 40);
    std::vector<KvShellPolygonHandle> polygons;
    for (KvShellPolygonHandle h = shell.FindNextPolygon(nullptr); h; h = shell.FindNextPolygon(h))
        polygons.push_back(h);
    // The long walk below reads up to polygons[1001], the one whose crossing is refused, so at
    // least 1002 are needed; the grid has 3200.
    ASSERT_GT(polygons.size(), 1001u);
    // Starts on polygon 0 and is asked for 1, 0, 1, 0 and so on. Eight crossings pass and the
    // ninth is refused.
    kvbubble::CrossingBound bounce(polygons[0]);
    int crossings = 0;
    while (bounce.Cross(polygons[(crossings + 1) % 2])) ++crossings;
    EXPECT_EQ(crossings, 8);
    // A fresh bound, since the first has already counted its crossings. Every polygon offered here
    // is new, so nothing but the overall limit can end the walk.
    kvbubble::CrossingBound walk(polygons[0]);
    crossings = 0;
    while (walk.Cross(polygons[crossings + 1])) ++crossings;
    EXPECT_EQ(crossings, 1000);
    (void)v;
}

}  // namespace

/*
 * Exercises the shell as a container of vertices and edges, then its projection to plane
 * coordinates, and last its attached search table. Each test builds its own shell, changes it
 * through the public calls and reads the state back, so the tests do not depend on one another's
 * shells. What they do share is process-wide state: KvFailNextAllocations and KvAttitudeConvention
 * are globals, and a test that changes one has to put it back before it ends. Failure cases check
 * both the returned null or 0 and that counts, keys and use counts stayed as they were.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/memory.h"
#include "foundation/rotation.h"
#include "planar_fixture.h"
#include "shell2d/search_table.h"
#include "shell2d/shell2d.h"

namespace {

using kvtest::AddLoop;
using kvtest::AddPoints;

TEST(Shell2dItems, VerticesEdgesAndCallerKeysShareOneCounter) {
    KvShell2d shell;
    KvShell2dVertexHandle a = shell.AddVertex(KvVec3(0, 0, 0), 7);
    KvShell2dVertexHandle b = shell.AddVertex(KvVec3(1, 0, 0), 0);
    KvShell2dEdgeHandle e = shell.AddEdge(a, b);
    // The counter starts at 1 and runs over both item kinds: a takes 1, b takes 2 and the edge
    // takes 3. GetNewKey then takes 4 for the caller, so a caller's key cannot collide with an
    // item's key.
    EXPECT_EQ(shell.GetSearchKey(a), 1u);
    EXPECT_EQ(shell.GetSearchKey(b), 2u);
    EXPECT_EQ(shell.GetEdgeSearchKey(e), 3u);
    EXPECT_EQ(shell.GetNewKey(), 4u);
    EXPECT_EQ(shell.GetVertexValue(a), 7);
    // Keys are never reused, not even after CleanUp.
    shell.CleanUp();
    // Keys 1 to 4 are spent above, so the first vertex after CleanUp gets 5. A counter restarted
    // by CleanUp would give 1 here.
    EXPECT_EQ(shell.GetSearchKey(shell.AddVertex(KvVec3(0, 0, 0), 0)), 5u);
}

TEST(Shell2dItems, UseCountsFollowEdgesAndNullVerticesAreRefused) {
    KvShell2d shell;
    auto v = AddPoints(shell, {{0, 0}, {1, 0}});
    EXPECT_EQ(shell.AddEdge(v[0], nullptr), nullptr);
    EXPECT_EQ(shell.AddEdge(nullptr, v[1]), nullptr);
    // A refused edge must not leave its valid end counted as used.
    EXPECT_EQ(shell.GetVertexUseCount(v[0]), 0);
    EXPECT_EQ(shell.GetNumEdge(), 0);

    KvShell2dEdgeHandle e1 = shell.AddEdge(v[0], v[1]);
    KvShell2dEdgeHandle e2 = shell.AddEdge(v[0], v[1]);
    // Two edges over the same pair of vertices are separate items, and each one counts as a use of
    // both ends.
    EXPECT_NE(e1, e2);
    EXPECT_EQ(shell.GetVertexUseCount(v[0]), 2);
    EXPECT_EQ(shell.GetVertexUseCount(v[1]), 2);
    KvShell2dEdgeHandle loop = shell.AddEdge(v[0], v[0]);
    EXPECT_EQ(shell.GetVertexUseCount(v[0]), 4);  // a self-loop counts twice

    EXPECT_EQ(shell.DeleteEdge(nullptr), 0);
    EXPECT_EQ(shell.DeleteEdge(loop), 1);
    EXPECT_EQ(shell.DeleteEdge(e1), 1);
    // v[0] stood at 4: the self-loop gives back 2 and e1 gives back 1, so only e2 still uses it.
    EXPECT_EQ(shell.GetVertexUseCount(v[0]), 1);
    EXPECT_EQ(shell.GetNumEdge(), 1);
}

TEST(Shell2dItems, ReusedPoolItemsStartClean) {
    KvShell2d shell;
    auto v = AddPoints(shell, {{0, 0}, {1, 0}});
    KvShell2dEdgeHandle e = shell.AddEdge(v[0], v[1]);
    // With e this makes 16 edges, so no unused item is left and the next AddEdge has to take the
    // one that DeleteEdge freed.
    for (int i = 1; i < 16; ++i) shell.AddEdge(v[0], v[1]);  // the pool's block is used up
    // Value 3 sets both flag bits, so anything left over from the old edge would show in the
    // checks below.
    shell.SetEdgeFlag(e, 3);
    shell.DeleteEdge(e);
    KvShell2dEdgeHandle again = shell.AddEdge(v[1], v[0]);
    // This has to be an ASSERT: if another item came back, the flag checks after it would prove
    // nothing about reuse.
    ASSERT_EQ(again, e);  // the pool hands the same item out again
    EXPECT_EQ(shell.GetEdgeFlag(again), 0);
    EXPECT_EQ(shell.IsEdgeTransparent(again), 0);
}

TEST(Shell2dItems, EdgeFlagAndTransparency) {
    KvShell2d shell;
    auto loop = AddLoop(shell, {{0, 0}, {1, 0}, {0, 1}});
    KvShell2dEdgeHandle e = loop.edges[0];
    shell.SetEdgeFlag(e, KV_SHELL2D_EDGE_NOT_IN_FRONT);
    shell.SetEdgeTransparent(e, 1);
    // The flag is a bit set: KV_SHELL2D_EDGE_NOT_IN_FRONT is 2 and transparency is bit 1, so
    // together they read 3. Clearing transparency must leave the 2 alone.
    EXPECT_EQ(shell.GetEdgeFlag(e), 3);
    EXPECT_EQ(shell.IsEdgeTransparent(e), 1);
    shell.SetEdgeTransparent(e, 5);  // anything but 1 clears
    EXPECT_EQ(shell.GetEdgeFlag(e), 2);
    EXPECT_EQ(shell.IsEdgeTransparent(nullptr), 0);
    EXPECT_EQ(shell.GetEdgeFlag(nullptr), 0);
    EXPECT_EQ(shell.SetEdgeFlag(nullptr, 1), 0);
    EXPECT_EQ(shell.SetVertexValue(nullptr, 1), 0);
    EXPECT_EQ(shell.SetVertexPointer(nullptr, &shell), 0);
    EXPECT_EQ(shell.SetVertexPosition(nullptr, KvVec3()), 0);
}

TEST(Shell2dItems, DeletingTheEdgeUnderTheCursorStepsOnToTheNextOne) {
    KvShell2d shell;
    auto loop = AddLoop(shell, kvtest::kUnitSquare);
    shell.ResetEdgeCursor();
    EXPECT_EQ(shell.NextEdgeCursor(), loop.edges[0]);  // the cursor now stands on edge 1
    // The cursor holds edge 1 as the next one to return. Deleting it must move the cursor on
    // first, or the next call would work from an item that is no longer in the list.
    shell.DeleteEdge(loop.edges[1]);
    EXPECT_EQ(shell.NextEdgeCursor(), loop.edges[2]);
    EXPECT_EQ(shell.NextEdgeCursor(), loop.edges[3]);
    EXPECT_EQ(shell.NextEdgeCursor(), nullptr);
    EXPECT_EQ(shell.NextEdgeCursor(), loop.edges[0]);  // back at the start after the null
}

TEST(Shell2dItems, ExhaustedPoolIsReportedAndChangesNothing) {
    kvtest::RecordingHandler handler;
    KvScopedExceptionHandler scope(&handler);
    KvShell2d shell;
    // The shell has no vertex yet, so the first AddVertex has to allocate and meets the forced
    // failure.
    KvFailNextAllocations = 1;
    EXPECT_EQ(shell.AddVertex(KvVec3(1, 2, 3), 0), nullptr);
    KvFailNextAllocations = 0;
    EXPECT_TRUE(handler.Saw("1:KvShell2d::CreateVertex()"));
    EXPECT_EQ(shell.GetNumVertex(), 0);
    // GetNewKey itself takes the key it returns, so reading 1 here shows that the failed AddVertex
    // did not advance the counter.
    EXPECT_EQ(shell.GetNewKey(), 1u);  // no key was taken

    auto v = AddPoints(shell, {{0, 0}, {1, 0}});
    // Set only after AddPoints, whose vertices need their memory. The failure then falls on the
    // first edge.
    KvFailNextAllocations = 1;
    EXPECT_EQ(shell.AddEdge(v[0], v[1]), nullptr);
    KvFailNextAllocations = 0;
    EXPECT_TRUE(handler.Saw("1:KvShell2d::CreateEdge()"));
    EXPECT_EQ(shell.GetVertexUseCount(v[0]), 0);
}

// Counts the hook calls a derived shell sees.
struct HookedShell : KvShell2d {
    int newVertex = 0, newEdge = 0, goneVertex = 0, goneEdge = 0;
    int AttachSpecialAttributeToNewVertex(KvShell2dVertex& v, KvShell2dVertexHandle h) override {
        // The item must already carry its own handle when the hook runs, so that an override can
        // rely on v.handle.
        EXPECT_EQ(v.handle, h);
        return ++newVertex;
    }
    int AttachSpecialAttributeToNewEdge(KvShell2dEdge&, KvShell2dEdgeHandle) override { return ++newEdge; }
    int DetachSpecialAttributeBeforeDeletingVertex(KvShell2dVertex&) override { return ++goneVertex; }
    int DetachSpecialAttributeBeforeDeletingEdge(KvShell2dEdge&) override { return ++goneEdge; }
};

TEST(Shell2dItems, HooksRunOnCreationDeletionAndCleanUp) {
    HookedShell shell;
    auto loop = AddLoop(shell, {{0, 0}, {1, 0}, {0, 1}});
    EXPECT_EQ(shell.newVertex, 3);
    EXPECT_EQ(shell.newEdge, 3);
    shell.DeleteEdge(loop.edges[0]);
    EXPECT_EQ(shell.goneEdge, 1);
    shell.CleanUp();
    EXPECT_EQ(shell.goneVertex, 3);
    // DeleteEdge accounted for one call and CleanUp for the two edges still present. An edge must
    // not be reported twice.
    EXPECT_EQ(shell.goneEdge, 3);
    EXPECT_EQ(shell.GetNumVertex(), 0);
    EXPECT_EQ(shell.GetNumEdge(), 0);
}

TEST(Shell2dProjection, EmptyAndTwoVertexShellsHaveNoBestFitPlane) {
    KvShell2d shell;
    // Starting from (5, 5) shows that the call writes zeros on an empty shell even though it
    // returns 0.
    KvVec2 lo(5, 5), hi(5, 5);
    EXPECT_EQ(shell.GetBoundingBox(lo, hi), 0);
    EXPECT_EQ(lo, KvVec2(0, 0));
    EXPECT_EQ(hi, KvVec2(0, 0));
    EXPECT_EQ(shell.SetProjectionFromBestFitPlane(), 0);

    auto v = AddPoints(shell, {{3, 4}, {-1, 2}});
    // The height of 9 has to vanish in the projection, and the refused best fit must leave the
    // identity projection in force.
    shell.SetVertexPosition(v[0], KvVec3(3, 4, 9));
    EXPECT_EQ(shell.SetProjectionFromBestFitPlane(), 0);
    KvVec2 p;
    ASSERT_EQ(shell.GetProjectedVertexPosition(v[0], p), 1);
    EXPECT_EQ(p, KvVec2(3, 4));  // identity: (x, y) of the position
    ASSERT_EQ(shell.GetBoundingBox(lo, hi), 1);
    EXPECT_EQ(lo, KvVec2(-1, 2));
    EXPECT_EQ(hi, KvVec2(3, 4));
}

// The projection is a rigid motion: points of the plane keep their distances
// and the matrix carries (u, v, 0) back onto them; points off the plane drop
// onto it. Checked for both attitude conventions and a tilted plane.
TEST(Shell2dProjection, PlaneCoordinatesAreARigidImageOfThePlane) {
    // The convention is global, so it is saved here and restored on the last line. The checks in
    // between are EXPECT and not ASSERT, because an ASSERT that failed would return early and skip
    // the restore.
    const int saved = KvAttitudeConvention;
    const KvVec3 origin(1, -2, 0.5);
    KvVec3 normal(0.3, -0.4, 0.8);
    normal.Normalize();
    KvVec3 u = normal.GetArbitraryPerpendicularVector();
    u.Normalize();
    // Both factors are unit vectors at right angles, so w has unit length without normalizing.
    // Together u and w span the plane, and every entry of points lies in it.
    const KvVec3 w = normal.Cross(u);
    for (int convention : {0, 1}) {
        KvAttitudeConvention = convention;
        KvShell2d shell;
        std::vector<KvVec3> points = {origin + u * 2.0, origin + w * 3.0 - u, origin + u * 0.5 + w * 0.25};
        std::vector<KvShell2dVertexHandle> v;
        // The shell gets the points lifted by 0.7 along the normal, while the comparison below
        // uses the unlifted ones. It therefore passes only if the projection drops that offset.
        for (const KvVec3& p : points) v.push_back(shell.AddVertex(p + normal * 0.7, 0));  // off the plane
        shell.SetProjectionPlane(KvPlane(origin, normal));
        for (size_t i = 0; i < points.size(); ++i) {
            KvVec2 pi;
            shell.GetProjectedVertexPosition(v[i], pi);
            KvVec3 back;
            shell.GetProjectionMatrix().MulAffine(back, KvVec3(pi.x, pi.y, 0.0), 1.0);
            EXPECT_NEAR((back - points[i]).Length(), 0.0, 1e-12) << convention;
            for (size_t j = 0; j < i; ++j) {
                KvVec2 pj;
                shell.GetProjectedVertexPosition(v[j], pj);
                EXPECT_NEAR((pi - pj).Length(), (points[i] - points[j]).Length(), 1e-12);
            }
        }
    }
    KvAttitudeConvention = saved;
}

TEST(Shell2dProjection, StaleProjectionIsComputedAtTheNextReadAndValidOneAtOnce) {
    KvShell2d shell;
    auto v = AddPoints(shell, {{0, 0}, {2, 0}, {0, 2}});
    shell.SetProjectionPlane(KvPlane(KvVec3(0, 0, 1), KvVec3(0, 0, 1)));
    // Added while stale: nothing projected yet.
    KvShell2dVertexHandle late = shell.AddVertex(KvVec3(1, 1, 0), 0);
    // GetProjectedPositionReference returns the stored value without bringing it up to date, which
    // is how the test can see the stale state.
    EXPECT_EQ(shell.GetProjectedPositionReference(late), KvVec2(0, 0));
    KvVec2 p;
    // Reading one vertex refreshes the projection of the whole shell, so the late vertex is up to
    // date too although it was not the one asked for.
    shell.GetProjectedVertexPosition(v[1], p);
    const KvVec2 lateAfterRead = shell.GetProjectedPositionReference(late);
    // Only the length is compared, because the directions of the plane's axes are not fixed by the
    // plane alone. The origin maps to (0, 0), so (1, 1, 0) must land at distance √2 whatever the
    // axes are.
    EXPECT_NEAR(lateAfterRead.Length(), std::sqrt(2.0), 1e-12);

    // Added while valid: projected at once, without a read.
    KvShell2dVertexHandle now = shell.AddVertex(KvVec3(2, 2, 5), 0);
    EXPECT_NEAR(shell.GetProjectedPositionReference(now).Length(), std::sqrt(8.0), 1e-12);
    // Moved while valid: re-projected at once, and the cached box follows.
    KvVec2 lo, hi;
    // Fills the cached box before the move. Without this call the later read would compute a fresh
    // box and could not reveal an outdated one.
    shell.GetBoundingBox(lo, hi);
    shell.SetVertexPosition(now, KvVec3(10, 0, 0));
    const KvVec2 moved = shell.GetProjectedPositionReference(now);
    EXPECT_NEAR(moved.Length(), 10.0, 1e-12);
    shell.GetBoundingBox(lo, hi);
    EXPECT_TRUE(lo.x <= moved.x && moved.x <= hi.x && lo.y <= moved.y && moved.y <= hi.y);
}

TEST(Shell2dProjection, BestFitPlaneOfATiltedSquareKeepsItsShape) {
    KvShell2d shell;
    // The four corners lie in the plane z = x, so a best fit through them is exact and lengths
    // must survive. The sides measure √2 and 1.
    const KvVec3 corner[4] = {KvVec3(0, 0, 0), KvVec3(1, 0, 1), KvVec3(1, 1, 1), KvVec3(0, 1, 0)};
    std::vector<KvShell2dVertexHandle> v;
    for (const KvVec3& c : corner) v.push_back(shell.AddVertex(c, 0));
    ASSERT_EQ(shell.SetProjectionFromBestFitPlane(), 1);
    KvVec2 lo, hi;
    ASSERT_EQ(shell.GetBoundingBox(lo, hi), 1);
    KvVec2 p0, p2;
    shell.GetProjectedVertexPosition(v[0], p0);
    shell.GetProjectedVertexPosition(v[2], p2);
    EXPECT_NEAR((p2 - p0).Length(), std::sqrt(3.0), 1e-12);  // the diagonal of a 1 × √2 rectangle
}

TEST(Shell2dSearchTableAttachment, CleanUpKeepsTheTableAttachedAndEmpty) {
    KvShell2d shell;
    KvShell2dSearchTable table;
    AddLoop(shell, kvtest::kUnitSquare);
    // The loop was added before the table, so attaching has to enter the four existing edges.
    ASSERT_EQ(shell.AttachSearchTable(&table), 1);
    EXPECT_EQ(table.edgeKeyTable.nElement, 4);
    shell.CleanUp();
    EXPECT_EQ(shell.GetSearchTable(), &table);
    EXPECT_EQ(table.edgeKeyTable.nElement, 0);
    EXPECT_EQ(table.vtxToEdgTable.nElement, 0);
    EXPECT_EQ(table.edgeFinder.nElement, 0);
    auto loop = AddLoop(shell, {{0, 0}, {1, 0}, {0, 1}});
    // The table was not attached again, so finding this edge shows that new edges still reach it
    // after CleanUp.
    EXPECT_NE(table.FindEdge(loop.vertices[0], loop.vertices[1]), nullptr);
}

}  // namespace

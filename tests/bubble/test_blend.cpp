// Face bubbles joined to the vertices and sides of their polygons, and
// polygons re-triangulated through their face bubbles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bubble/store.h"
#include "tests/bubble/shallow_region_fixtures.h"

namespace {

using kvtest::AddFaceBubble;
using kvtest::AddPolygon;
using kvtest::AddNodeBubbleAt;
using kvtest::AddVertices;
using kvtest::AllPolygons;
using kvtest::Corners;


// A 1000 by 1000 square in z = 0 split along its diagonal v0-v2; bubbles of
// radius 500 measure distances in thousandths of the square's side pair.
class BlendEdgeAndNodeTest : public kvtest::BubbleTest {
protected:
    // Both triangles run counter-clockwise about +z and share the side v0-v2; v1 belongs to low
    // alone and v3 to high alone. The groups are finished once both polygons are in the shell.
    void SetUp() override {
        BubbleTest::SetUp();
        v = AddVertices(store.shell, {{0, 0, 0}, {1000, 0, 0}, {1000, 1000, 0}, {0, 1000, 0}});
        low = AddPolygon(store.shell, {v[0], v[1], v[2]});
        high = AddPolygon(store.shell, {v[0], v[2], v[3]});
        kvtest::FinishGroups(store, 4);
        store.SetIsotropic(1);
    }
    // With a size of 500 and a threshold of 0.01 the reach is 0.01 * 500 = 5 units, so the points
    // in these tests are chosen by comparing plain distances with 5.
    KvBubble* Bubble(KvShellPolygonHandle p, const KvVec3& at) {
        KvBubble* b = AddFaceBubble(store, p, at);
        b->SetSize(500.0);
        return b;
    }
    // Treats a single bubble. The outcome comes back in the three counters, which the tests set to
    // 0 first so that they can be read as the result for this one bubble.
    int Blend(KvBubble* b, int& node, int& edge, int& gone) {
        return store.BlendFaceBubbleIntoEdgeAndNode(node, edge, gone, b, &threshold, 0);
    }

    KvBubbleStore store;
    std::vector<KvShellVertexHandle> v;
    KvShellPolygonHandle low = nullptr, high = nullptr;
    double threshold = 0.01;
};

TEST_F(BlendEdgeAndNodeTest, AtExactlyTheThresholdBecomesTheVertexNodeBubble) {
    // (3, 4) from v0: normalised d² = 25 / 500² = 0.0001 = 0.01².
    KvBubble* b = Bubble(low, KvVec3(4, 3, 0));
    int node = 0, edge = 0, gone = 0;
    ASSERT_EQ(Blend(b, node, edge, gone), KVOK);
    // The three counters are packed into one number: node in the units, edge in the tens, gone in
    // the hundreds. Here 1 means one node and nothing else; 10 and 100 in the tests below mean one
    // edge and one deletion.
    EXPECT_EQ(node + 10 * edge + 100 * gone, 1);
    EXPECT_EQ(b->GetKind(), KV_BUBBLE_NODE);
    EXPECT_TRUE(b->IsFixed());
    EXPECT_EQ(b->boundaryLink, store.shell.GetVertex(v[0]));
    // The link has to hold from both ends: the bubble points at the vertex and the vertex points
    // back at the bubble.
    EXPECT_EQ(store.shell.GetVertex(v[0])->nodeBubble, b);
    EXPECT_EQ(b->position.x, 0.0);
}

TEST_F(BlendEdgeAndNodeTest, OnATakenVertexTheBubbleIsDeleted) {
    // The vertex gets its owner first, so the same point (4, 3) that turned into a node bubble in
    // the test above finds the place taken.
    KvBubble* owner = AddNodeBubbleAt(store, v[0]);
    KvBubble* b = Bubble(low, KvVec3(4, 3, 0));
    int node = 0, edge = 0, gone = 0;
    ASSERT_EQ(Blend(b, node, edge, gone), KVOK);
    EXPECT_EQ(node + 10 * edge + 100 * gone, 100);
    // The pointer is still read after the deletion, so the test counts on a deleted bubble staying
    // readable and reporting that it is no longer alive.
    EXPECT_FALSE(b->IsAlive());
    EXPECT_EQ(store.shell.GetVertex(v[0])->nodeBubble, owner);
}

TEST_F(BlendEdgeAndNodeTest, NearAPlainSideAnEdgeRecordIsMadeOnBothEndsAndPolygons) {
    // 3 from the diagonal, far from its ends.
    const double s = 3.0 / std::sqrt(2.0);
    // The step (s, -s) is at right angles to the diagonal and s * sqrt(2) = 3 long, which is
    // within the reach of 5. Its foot is (500, 500), the position expected below, and both ends of
    // the diagonal are about 707 away. As x > y the point lies in low.
    KvBubble* b = Bubble(low, KvVec3(500 + s, 500 - s, 0));
    int node = 0, edge = 0, gone = 0;
    ASSERT_EQ(Blend(b, node, edge, gone), KVOK);
    EXPECT_EQ(node + 10 * edge + 100 * gone, 10);
    ASSERT_EQ(b->GetKind(), KV_BUBBLE_EDGE);
    EXPECT_FALSE(b->IsFixed());
    KvBubbleEdge* record = b->GetEdge();
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->Joins(v[0], v[2]));
    EXPECT_EQ(record->edgeGroup, nullptr);
    EXPECT_NEAR(b->position.x, 500.0, 1e-9);
    EXPECT_NEAR(b->position.y, 500.0, 1e-9);
    // The lookup must not depend on the order of the two ends, so both orders have to lead to the
    // same record.
    EXPECT_EQ(store.GetEdge(store.FindEdge(v[0], v[2])), record);
    EXPECT_EQ(store.GetEdge(store.FindEdge(v[2], v[0])), record);
    // The bubble was placed in low alone, yet high borders on the same side and must list the
    // record too, once in each polygon.
    for (KvShellPolygonHandle p : {low, high}) {
        const KvBubbleEdgeArray* array = store.shell.GetPolygon(p)->FaceEdgeArray();
        ASSERT_NE(array, nullptr);
        ASSERT_EQ(array->GetN(), 1);
        EXPECT_EQ((*array)[0], record);
    }
}

TEST_F(BlendEdgeAndNodeTest, NearANoBubbleConstEdgeTheBubbleIsDeleted) {
    KvBubbleEdgeGroup* diagonal = kvtest::MakeConstEdge(store, 0, {v[0], v[2]});
    ASSERT_NE(diagonal, nullptr);
    // This flag makes the difference from the test before: the distance is again 3, but the side
    // may not carry a bubble, so the result is a deletion instead of an edge bubble.
    diagonal->noBubble = 1;
    const double s = 3.0 / std::sqrt(2.0);
    KvBubble* b = Bubble(high, KvVec3(500 - s, 500 + s, 0));
    int node = 0, edge = 0, gone = 0;
    ASSERT_EQ(Blend(b, node, edge, gone), KVOK);
    EXPECT_EQ(node + 10 * edge + 100 * gone, 100);
    EXPECT_FALSE(b->IsAlive());
}

TEST_F(BlendEdgeAndNodeTest, FarBubblesAndOtherKindsStay) {
    // The nearest side is v0-v1 at 200, followed by v1-v2 at 300 and the diagonal at about 354,
    // all far beyond the reach of 5.
    KvBubble* far = Bubble(low, KvVec3(700, 200, 0));
    // This one sits exactly on a vertex, at distance 0, and must still be passed over because it
    // is not a face bubble.
    KvBubble* node = AddNodeBubbleAt(store, v[1]);
    for (KvBubble* b : {far, node}) {
        const uint32_t kind = b->GetKind();
        int n = 0, e = 0, g = 0;
        ASSERT_EQ(Blend(b, n, e, g), KVOK);
        EXPECT_EQ(n + e + g, 0);
        EXPECT_EQ(b->GetKind(), kind);
    }
}

TEST_F(BlendEdgeAndNodeTest, TheWalkAddsTheCountsAndSurvivesDeletions) {
    AddNodeBubbleAt(store, v[1]);
    Bubble(low, KvVec3(996, 3, 0));  // onto the taken v1: deleted
    Bubble(low, KvVec3(4, 3, 0));    // onto v0
    Bubble(low, KvVec3(500, 2, 0));  // onto the side v0-v1
    Bubble(high, KvVec3(300, 600, 0));
    int node = 0, edge = 0, gone = 0;
    // This overload goes through the bubbles of the store itself. The first two points are exactly
    // 5 from their vertices (4 and 3 along the axes), so the threshold counts as inside here as
    // well; the last point is about 212 from the diagonal and stays.
    ASSERT_EQ(store.BlendFaceBubbleIntoEdgeAndNode(node, edge, gone, &threshold, nullptr), KVOK);
    EXPECT_EQ(node, 1);
    EXPECT_EQ(edge, 1);
    EXPECT_EQ(gone, 1);
    EXPECT_EQ(store.GetNumFaceBubble(), 1);
    // Five bubbles were made and one deleted. Left are the node bubble on v1, the new one on v0,
    // the edge bubble and the remaining face bubble.
    EXPECT_EQ(store.GetNumBubble(), 4);
}

// ---------------------------------------------------------------------------
// polygons

class BlendPolygonTest : public kvtest::BubbleTest {
protected:
    KvBubbleStore store;
};

TEST_F(BlendPolygonTest, ATriangleWithOneBubbleBecomesThreeThatKeepItsLook) {
    const std::vector<KvShellVertexHandle> v = AddVertices(store.shell, {{0, 0, 0}, {3, 0, 0}, {0, 3, 0}});
    const KvShellPolygonHandle p = AddPolygon(store.shell, {v[0], v[1], v[2]});
    store.shell.SetNormalOfPolygon(p, KvVec3(0, 0, 1));
    KvColor look;
    look.SetIntRGBA(10, 20, 30, 40);
    store.shell.SetColorOfPolygon(p, look);
    // The group, the flags, the normal and the colour are set on the old polygon so that the loop
    // below can tell whether each new triangle took them over.
    store.shell.GetPolygon(p)->faceGroupId = 7;
    store.shell.GetPolygon(p)->SetFaceFlags(KV_BUBBLE_FACE_NO_BUBBLE | KV_BUBBLE_FACE_FROM_DECIMATION);
    KvBubble* b = AddFaceBubble(store, p, KvVec3(1, 1, 0));

    ASSERT_EQ(store.BlendFaceBubbleIntoShell(nullptr), KVOK);
    ASSERT_EQ(store.shell.GetNumPolygon(), 3);
    ASSERT_EQ(store.shell.GetNumVertex(), 4);
    ASSERT_EQ(b->GetKind(), KV_BUBBLE_NODE);
    EXPECT_TRUE(b->IsFixed());
    const KvShellVertexHandle centre = b->GetNodeVertex()->handle;
    EXPECT_EQ(centre->payload.position.x, 1.0);
    for (KvShellPolygonHandle q : AllPolygons(store.shell)) {
        const std::vector<KvShellVertexHandle> c = Corners(store.shell, q);
        // The new vertex is expected as the last corner of each triangle, so this fixes the order
        // of the corners and not just the shape.
        EXPECT_EQ(c[2], centre);
        EXPECT_EQ(store.shell.GetNormalOfPolygon(q).z, 1.0);
        KvColor color{};
        store.shell.GetColorOfPolygon(color, q);
        EXPECT_TRUE(color == look);
        EXPECT_EQ(store.shell.GetPolygon(q)->faceGroupId, 7);
        EXPECT_EQ(store.shell.GetPolygon(q)->GetFaceFlags(), KV_BUBBLE_FACE_NO_BUBBLE | KV_BUBBLE_FACE_FROM_DECIMATION);
        EXPECT_EQ(store.shell.FaceBubbles(store.shell.GetPolygon(q)).GetN(), 0);
    }
    // The right triangle with legs of 3 has the area 3 * 3 / 2 = 4.5, and the three parts must add
    // up to it.
    EXPECT_NEAR(kvtest::SurfaceArea(store.shell), 4.5, 1e-12);
}

TEST_F(BlendPolygonTest, PolygonsWithoutBubblesEndAsTriangles) {
    const std::vector<KvShellVertexHandle> v =
        AddVertices(store.shell, {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}, {3, 0, 0}});
    const KvShellPolygonHandle quad = AddPolygon(store.shell, {v[0], v[1], v[2], v[3]});
    const KvShellPolygonHandle triangle = AddPolygon(store.shell, {v[1], v[4], v[2]});
    kvtest::FinishGroups(store, 2);

    ASSERT_EQ(store.BlendFaceBubbleIntoShell(nullptr), KVOK);
    EXPECT_EQ(store.shell.GetNumVertex(), 5);
    // The quad was added before the triangle. It is replaced by two new triangles that come later
    // in the walk, which is why the old triangle now leads and the total is three.
    const std::vector<KvShellPolygonHandle> after = AllPolygons(store.shell);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], triangle);  // untouched, still first
    for (KvShellPolygonHandle q : after) {
        EXPECT_NE(q, quad);
        EXPECT_EQ(store.shell.GetNumVertexOfPolygon(q), 3);
    }
    EXPECT_NEAR(kvtest::SurfaceArea(store.shell), 2.5, 1e-12);
    // No edge may belong to more than two triangles, so a diagonal laid twice or an overlapping
    // cut would show here.
    for (const auto& [edge, count] : kvtest::EdgeUse(store.shell)) EXPECT_LE(count, 2);
}

TEST_F(BlendPolygonTest, ManyBubblesInAHexagonEachBecomeAVertexOfConsistentTriangles) {
    std::vector<KvVec3> ring;
    // The corners go round counter-clockwise at radius 4, which is why the triangles are later
    // expected to have normals with a positive z.
    for (int i = 0; i < 6; ++i)
        ring.push_back(KvVec3(4 * std::cos(i * 3.14159265358979 / 3), 4 * std::sin(i * 3.14159265358979 / 3), 0));
    const std::vector<KvShellVertexHandle> v = AddVertices(store.shell, ring);
    const KvShellPolygonHandle p = AddPolygon(store.shell, {v[0], v[1], v[2], v[3], v[4], v[5]});
    kvtest::FinishGroups(store, 1);
    std::vector<KvBubble*> bubbles;
    // The four points are less than 2 from the centre, well inside the hexagon, whose sides are
    // about 3.46 away. Each adds one vertex: 6 + 4 = 10.
    for (const KvVec3& at : {KvVec3(0, 0, 0), KvVec3(1.5, 0.5, 0), KvVec3(-1.2, 1.4, 0), KvVec3(0.3, -1.9, 0)})
        bubbles.push_back(AddFaceBubble(store, p, at));

    ASSERT_EQ(store.BlendFaceBubbleIntoShell(nullptr), KVOK);
    EXPECT_EQ(store.shell.GetNumVertex(), 10);
    EXPECT_EQ(store.CheckNodeBubbleOnEveryVertex(), KVERR);  // the hexagon's corners carry none
    for (KvBubble* b : bubbles) {
        ASSERT_EQ(b->GetKind(), KV_BUBBLE_NODE);
        // The vertex of a bubble must be used by the triangles; one that was added but left out of
        // the mesh would have a count of 0.
        EXPECT_GT(store.shell.GetVertexReferenceCount(b->GetNodeVertex()->handle), 0);
    }
    // Triangles cover the hexagon once, all turned like it.
    EXPECT_NEAR(kvtest::SurfaceArea(store.shell), 24 * std::sqrt(3.0), 1e-9);
    for (KvShellPolygonHandle q : AllPolygons(store.shell)) {
        KvVec3 n;
        ASSERT_EQ(store.shell.ComputeNormalOfPolygon(n, q), KVOK);
        EXPECT_GT(n.z, 0.0);
    }
    for (const auto& [edge, count] : kvtest::EdgeUse(store.shell)) EXPECT_LE(count, 2);
}

// Two polygons that share a run of corners (the pre-remesh leaves such
// pairs along feature lines) must not both join the same two corners: the
// diagonal the shell already has is not taken again.
TEST_F(BlendPolygonTest, ADiagonalTheShellAlreadyHasIsNotTakenAgain) {
    // A rhombus whose short diagonal a-c is the better cut, and a tent of two
    // triangles elsewhere that already joins a and c.
    const std::vector<KvShellVertexHandle> v = AddVertices(
        store.shell, {{0, 0, 0}, {0.5, -2, 0}, {1, 0, 0}, {0.5, 2, 0}, {0.5, 0, 1}, {0.5, 0, -1}});
    // The diagonal a-c is 1 long and b-d is 4 long. The tent already uses a-c twice, so cutting
    // there would bring that edge to four uses; the cut has to go along b-d.
    const KvShellPolygonHandle rhombus = AddPolygon(store.shell, {v[0], v[1], v[2], v[3]});
    AddPolygon(store.shell, {v[0], v[2], v[4]});
    AddPolygon(store.shell, {v[2], v[0], v[5]});
    kvtest::FinishGroups(store, 0);
    ASSERT_EQ(store.RebuildShellSearchTable(), KVOK);

    ASSERT_EQ(store.BlendFaceBubbleIntoShell(nullptr), KVOK);
    ASSERT_EQ(store.shell.GetNumPolygon(), 4);
    for (KvShellPolygonHandle q : AllPolygons(store.shell)) {
        ASSERT_NE(q, rhombus);
        EXPECT_EQ(store.shell.GetNumVertexOfPolygon(q), 3);
    }
    for (const auto& [edge, count] : kvtest::EdgeUse(store.shell)) EXPECT_LE(count, 2);
    const uint32_t b = store.shell.GetSearchKey(v[1]), d = store.shell.GetSearchKey(v[3]);
    // The edge map is keyed by the smaller search key first, hence the ordering of the pair. A
    // count of 2 shows that both halves of the rhombus meet on b-d.
    EXPECT_EQ(kvtest::EdgeUse(store.shell)[std::minmax(b, d)], 2);
    EXPECT_NEAR(kvtest::SurfaceArea(store.shell), 2.0 + 1.0, 1e-12);  // the rhombus covered once, and the tent
}

TEST_F(BlendPolygonTest, APolygonThatCannotBeMeshedIsLeftAsItWasAfterBothAttempts) {
    // Its corners lie on one line: no triangle can be made, and the bubble
    // is on no loop of the front either.
    const std::vector<KvShellVertexHandle> v =
        AddVertices(store.shell, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    const KvShellPolygonHandle p = AddPolygon(store.shell, {v[0], v[1], v[2], v[3]});
    KvBubble* b = AddFaceBubble(store, p, KvVec3(1.5, 0, 0));
    // The description is taken before the first attempt, so the comparison after both failures
    // also shows up leftovers of the first.
    const std::string before = kvtest::DescribeShell(store.shell);

    std::string out;
    {
        kvtest::StdoutCapture capture;
        EXPECT_EQ(store.BlendFaceBubbleIntoShell(nullptr), KVERR);
        // Once more: the state after a failure is the one it started from.
        EXPECT_EQ(store.BlendFaceBubbleIntoShell(nullptr), KVERR);
        out = capture.Take();
    }
    // The message gives the four corners and the one bubble of the polygon that could not be
    // split.
    EXPECT_NE(out.find("Non-triangular polygon remains (NPLVT=4, NBUB=1)\n"), std::string::npos) << out;
    EXPECT_EQ(kvtest::DescribeShell(store.shell), before);
    EXPECT_EQ(store.shell.GetNumVertex(), 4);
    EXPECT_EQ(AllPolygons(store.shell).front(), p);
    EXPECT_EQ(b->GetKind(), KV_BUBBLE_FACE);
    EXPECT_FALSE(b->IsFixed());
    // The bubble must still hang on its old polygon, and no vertex made for it may stay behind in
    // the shell.
    EXPECT_EQ(b->boundaryLink, store.shell.GetPolygon(p));
}

}  // namespace

// Bubbles deleted or snapped where no node may stand: coincident bubbles,
// edge bubbles near the ends of their const edge, face bubbles near const
// edges, free bubbles near the boundary, and edge bubbles across the
// ranges of a guillotine threshold file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bubble/guillotine_file.h"
#include "bubble/store.h"
#include "foundation/printf.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

using kvtest::TempFile;

int CountKind(const KvBubbleStore& store, uint32_t kind) {
    int n = 0;
    for (const KvBubble* b = store.FindNextBubble(nullptr); b; b = store.FindNextBubble(b)) n += b->GetKind() == kind;
    return n;
}

class ProximityDeletionTest : public kvtest::BubbleTest {
protected:
    // A strip along x whose bottom vertices at x = 0 .. 4 form a const edge
    // (a loop back through the top when asked).
    void MakeStripConstEdge(bool loop) {
        bottom = kvtest::MakeStrip(store.shell, {0, 1, 2, 3, 4});
        std::vector<KvShellVertexHandle> v = bottom;
        // The fourth shell vertex lies on the top at x = 1, so the loop still contains the segment
        // from bottom[0] to bottom[1] that the near-end cases use. The segment that closes the
        // loop comes from the loop argument, not from repeating a vertex.
        if (loop) v = {bottom[0], bottom[1], kvtest::AllVertices(store.shell)[3]};
        constEdge = kvtest::MakeConstEdge(store, loop ? 1 : 0, v);
        ASSERT_NE(constEdge, nullptr);
        kvtest::StdoutCapture quiet;
        // The const edge is already in the store when the boundary structure is built. The lattice
        // follows because the proximity calls refuse to work without it, as
        // WithoutLatticeNothingChanges checks.
        ASSERT_EQ(store.ConstructBoundaryStructureFromShell(1), KVOK);
        store.SetIsotropic(1);
        ASSERT_EQ(store.PrepareShellLattice(0), KVOK);
    }
    KvBubbleEdge* Edge(KvShellVertexHandle a, KvShellVertexHandle b) { return store.GetEdge(store.FindEdge(a, b)); }

    KvBubbleStore store;
    std::vector<KvShellVertexHandle> bottom;
    KvBubbleEdgeGroup* constEdge = nullptr;
};

TEST_F(ProximityDeletionTest, OfCoincidentBubblesTheFirstSurvives) {
    KvBubble* b[4];
    const KvVec3 at[4] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1.001}};
    for (int i = 0; i < 4; ++i) {
        b[i] = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
        b[i]->position = at[i];
    }
    // exchange hands back the old setting, which is restored after the call so that later tests in
    // this process keep their verbosity.
    const int verbose = KvVerbosePrintfEnabled.exchange(1);
    kvtest::StdoutCapture out;
    ASSERT_EQ(store.DeleteBubbleTooCloseToEachOther(), KVOK);
    KvVerbosePrintfEnabled = verbose;
    EXPECT_EQ(out.Take(), "2 bubbles are deleted because they are too close to each other.\n");
    EXPECT_TRUE(b[0]->IsAlive());
    EXPECT_FALSE(b[1]->IsAlive());
    EXPECT_FALSE(b[2]->IsAlive());
    EXPECT_TRUE(b[3]->IsAlive());  // farther than the tolerance
}

struct NearEndCase {
    const char* name;
    double x;        // of the edge bubble on the first segment, in sizes from the first vertex
    bool loop;
    bool nodeAtEnd;  // the first vertex already carries a node bubble
    int mode;        // 1 snap, else delete
    int nodes;       // node bubbles after the call
    int edges;       // edge bubbles after the call
    uint32_t deleted;
};

class NearEndTest : public ProximityDeletionTest, public testing::WithParamInterface<NearEndCase> {};

TEST_P(NearEndTest, EdgeBubbleNearAConstEdgeEnd) {
    const NearEndCase& c = GetParam();
    MakeStripConstEdge(c.loop);
    // The node bubble has to stand before the edge bubble is judged, since an occupied vertex
    // turns a snap into a deletion.
    if (c.nodeAtEnd) store.AddNodeBubble(bottom[0], KV_BUBBLE_JERRYBEAN, nullptr);
    KvBubble* b = kvtest::AddEdgeBubble(store, Edge(bottom[0], bottom[1]), KvVec3(c.x, 0, 0));
    // Starts at a value no case expects, so the check fails if the call leaves the count untouched
    // or adds to it.
    uint32_t count = 99;
    {
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(store.DeleteEdgeBubbleTooCloseToEdge(count, nullptr, c.mode), KVOK);
    }
    EXPECT_EQ(count, c.deleted);
    EXPECT_EQ(CountKind(store, KV_BUBBLE_NODE), c.nodes);
    EXPECT_EQ(CountKind(store, KV_BUBBLE_EDGE), c.edges);
    const KvBubble* node = store.shell.GetVertex(bottom[0])->nodeBubble;
    EXPECT_EQ(node != nullptr, c.nodes == 1);
    if (node) {
        EXPECT_EQ(node->GetKind(), KV_BUBBLE_NODE);
        EXPECT_EQ(node->position, KvVec3(0, 0, 0));
        EXPECT_EQ(node->boundaryLink, store.shell.GetVertex(bottom[0]));
    }
    // Without a node beforehand b is the only bubble, so the node must be the same object:
    // snapping changes a bubble in place and creates no new one.
    if (c.nodes == 1 && !c.nodeAtEnd) {
        EXPECT_EQ(node, b);
    }
}

// The rows put the limit between 0.4 and 0.6 of a size in both modes. In snapsAt0_4 the bubble at
// x = 0.4 becomes the node at x = 0, giving 1 node, 0 edges and 0 deleted, since a snap does not
// count as a deletion. In deletedAt0_4 the same bubble is removed, giving 0, 0 and 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, NearEndTest,
    testing::Values(NearEndCase{"snapsAt0_4", 0.4, false, false, 1, 1, 0, 0},
                    NearEndCase{"deletedAt0_4", 0.4, false, false, 0, 0, 0, 1},
                    NearEndCase{"staysAt0_6Snapping", 0.6, false, false, 1, 0, 1, 0},
                    NearEndCase{"staysAt0_6Deleting", 0.6, false, false, 0, 0, 1, 0},
                    // One node bubble a vertex: the edge bubble goes instead.
                    NearEndCase{"snapOntoANodeDeletes", 0.4, false, true, 1, 1, 0, 1},
                    // A loop has no ends, only nodes.
                    NearEndCase{"loopWithoutNodeStays", 0.4, true, false, 1, 0, 1, 0},
                    NearEndCase{"loopNodeDeletes", 0.4, true, true, 1, 1, 0, 1}),
    [](const testing::TestParamInfo<NearEndCase>& info) { return std::string(info.param.name); });

// No shell is built and the edge bubble gets a null edge, as the calls are expected to stop at the
// lattice check. The edge and face calls must still set their count to 0.
TEST_F(ProximityDeletionTest, WithoutLatticeNothingChanges) {
    kvtest::AddEdgeBubble(store, nullptr, KvVec3(0, 0, 0));
    uint32_t count = 7;
    int killed = 7;
    KvUniformField field;
    kvtest::StdoutCapture out;
    EXPECT_EQ(store.DeleteEdgeBubbleTooCloseToEdge(count, nullptr, 0), 0);
    EXPECT_EQ(count, 0u);
    count = 7;
    EXPECT_EQ(store.DeleteFaceBubbleTooCloseToEdge(count, nullptr, 0), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(store.DeleteBubbleTooCloseToTheBoundary(killed, &field, 0), 0);
    EXPECT_EQ(out.Take(),
              "Boundary Lattice is not prepared!\nBoundary Lattice is not prepared!\n"
              "KvBubbleStore::DeleteBubbleTooCloseToTheBoundary()\n  Boundary Lattice is not prepared.\n");
    EXPECT_EQ(store.GetNumBubble(), 1);
}

// Three unit squares along x, the first two in face group 1 and the third
// in group 2, with a const edge across the strip at x = 1 (between group-1
// polygons only). Face bubbles of size 2.5 at 0.9 and 1.1 from it: the
// group-1 one is caught, the group-2 one is not.
TEST_F(ProximityDeletionTest, FaceBubbleNearAConstEdgeOfItsOwnGroup) {
    bottom = kvtest::MakeStrip(store.shell, {0, 1, 2, 3});
    const std::vector<KvShellVertexHandle> all = kvtest::AllVertices(store.shell);
    for (KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr); p; p = store.shell.FindNextPolygon(p)) {
        KvArray<KvVec3, 4> c;
        store.shell.GetPolygonVertexPositions(c, p);
        // The sum of three corner x values tells the squares apart whichever corners come first: 1
        // or 2 in the first square, 4 or 5 in the second, 7 or 8 in the third. A limit of 6
        // therefore puts the first two in group 1.
        store.shell.GetPolygon(p)->faceGroupId = c[0].x + c[1].x + c[2].x < 6.0 ? 1 : 2;
    }
    ASSERT_NE(kvtest::MakeConstEdge(store, 0, {all[2], all[3]}), nullptr);
    {
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(store.ConstructBoundaryStructureFromShell(1), KVOK);
    }
    store.SetIsotropic(1);
    ASSERT_EQ(store.PrepareShellLattice(0), KVOK);
    // Searches the polygons for the one that holds the point and links the bubble to it. The face
    // group is read through that link, so the point must lie inside a polygon.
    auto faceBubble = [&](const KvVec3& at) {
        KvBubble* b = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
        b->SetKind(KV_BUBBLE_FACE);
        for (KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr); p; p = store.shell.FindNextPolygon(p))
            if (store.shell.GetPolygon(p)->CheckInside(store.shell, at) == KVINSIDE)
                b->boundaryLink = store.shell.GetPolygon(p);
        b->position = at;
        // Measured in this size, the distances 0.9 and 1.1 are 0.36 and 0.44, so both bubbles
        // stand well within one size of the const edge.
        b->SetSize(2.5);
        return b;
    };
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        // The snapping round leaves one edge bubble and one face bubble behind. Both must go so
        // that the deleting round starts with its own two only.
        store.DeleteEdgeAndFaceBubble();
        KvBubble* own = faceBubble(KvVec3(1.9, 0.4, 0.0));
        KvBubble* other = faceBubble(KvVec3(2.1, 0.4, 0.0));
        ASSERT_EQ(own->GetFace()->faceGroupId, 1);
        ASSERT_EQ(other->GetFace()->faceGroupId, 2);
        uint32_t count = 9;
        {
            kvtest::StdoutCapture quiet;
            ASSERT_EQ(store.DeleteFaceBubbleTooCloseToEdge(count, nullptr, mode), KVOK);
        }
        EXPECT_TRUE(other->IsAlive());
        EXPECT_EQ(other->GetKind(), KV_BUBBLE_FACE);
        if (mode == 1) {
            EXPECT_EQ(count, 0u);
            ASSERT_TRUE(own->IsAlive());
            ASSERT_EQ(own->GetKind(), KV_BUBBLE_EDGE);
            // Snapping must move the link from the face to the segment at x = 1. The bubble goes
            // straight across from (1.9, 0.4) to (1.0, 0.4), keeping its y.
            EXPECT_TRUE(own->GetEdge()->Joins(all[2], all[3]));
            EXPECT_NEAR((own->position - KvVec3(1.0, 0.4, 0.0)).Length(), 0.0, 1e-12);  // the foot
        } else {
            EXPECT_EQ(count, 1u);
            EXPECT_FALSE(own->IsAlive());
        }
    }
}

// A box of side 10 and a field of size 1: a free bubble 0.3 from the floor
// is too close to it, one in the middle is not.
TEST_F(ProximityDeletionTest, FreeBubbleNearTheBoundary) {
    kvtest::MakeBox(store.shell, 10.0);
    {
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(store.ConstructBoundaryStructureFromShell(1), KVOK);
    }
    store.SetIsotropic(1);
    ASSERT_EQ(store.PrepareShellLattice(0), KVOK);
    KvUniformField field;
    field.SetSize(1.0);
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        // Asks for the first bubble again after each deletion, because a deleted bubble cannot be
        // the starting point for the next step.
        for (KvBubble* b = store.FindNextBubble(nullptr); b; b = store.FindNextBubble(nullptr)) store.DeleteBubble(b);
        KvBubble* low = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
        low->position = KvVec3(4.0, 6.0, 0.3);
        KvBubble* middle = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
        middle->position = KvVec3(5.0, 5.0, 5.0);
        int count = -1;
        {
            kvtest::StdoutCapture quiet;
            ASSERT_EQ(store.DeleteBubbleTooCloseToTheBoundary(count, &field, mode), KVOK);
        }
        EXPECT_TRUE(middle->IsAlive());
        EXPECT_EQ(middle->GetKind(), KV_BUBBLE_FREE);
        if (mode == 1) {
            EXPECT_EQ(count, 0);
            ASSERT_TRUE(low->IsAlive());
            ASSERT_EQ(low->GetKind(), KV_BUBBLE_FACE);
            // Only z changes, from 0.3 to 0, and the new link must be a polygon that contains the
            // landing point.
            EXPECT_NEAR((low->position - KvVec3(4.0, 6.0, 0.0)).Length(), 0.0, 1e-12);
            EXPECT_EQ(low->GetFace()->CheckInside(store.shell, low->position), KVINSIDE);
        } else {
            EXPECT_EQ(count, 1);
            EXPECT_FALSE(low->IsAlive());
        }
    }
}

TEST_F(ProximityDeletionTest, NoBubbleItemsLoseTheirBubbles) {
    MakeStripConstEdge(false);
    constEdge->noBubble = 1;
    kvtest::AddEdgeBubble(store, Edge(bottom[1], bottom[2]), KvVec3(1.5, 0, 0));
    KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr);
    // Neither face bubble is given a position, so its link to a polygon alone decides which one
    // goes.
    KvBubble* face = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
    face->SetKind(KV_BUBBLE_FACE);
    face->boundaryLink = store.shell.GetPolygon(p);
    KvBubble* other = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
    other->SetKind(KV_BUBBLE_FACE);
    other->boundaryLink = store.shell.GetPolygon(store.shell.FindNextPolygon(p));
    // Only the first polygon is marked, so face goes and other, on the next polygon, stays. With
    // the bubble on the marked const edge that makes 2 deleted out of 3.
    store.shell.GetPolygon(p)->SetNoBubble(1);
    uint32_t count = 0;
    ASSERT_EQ(store.DeleteBubbleOnNoBubbleEdgeOrFace(count), KVOK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(store.GetNumBubble(), 1);
    EXPECT_TRUE(other->IsAlive());
}

// ---------------------------------------------------------------------------
// guillotine threshold file

struct GuillotineCase {
    const char* name;
    const char* text;  // null: no file
    // A rejected file must delete nothing, so the KVERR cases all have spanningDeleted false.
    KVRESULT result;
    bool spanningDeleted;  // the edge bubble whose edge runs from x 0.5 to 1.5
};

class GuillotineTest : public ProximityDeletionTest, public testing::WithParamInterface<GuillotineCase> {};

// An edge bubble goes when the ends of its edge lie in two different ranges. With ranges 0 to 1
// and 1 to 2, the ends 0.5 and 1.5 fall in the first and the second, so spanning goes. The ends
// 1.5 and 2.5 give the second range and none, so outside stays.
TEST_P(GuillotineTest, EdgeBubblesAcrossRangesGo) {
    const GuillotineCase& c = GetParam();
    bottom = kvtest::MakeStrip(store.shell, {0.5, 1.5, 2.5});
    ASSERT_NE(kvtest::MakeConstEdge(store, 0, bottom), nullptr);
    KvBubble* spanning = kvtest::AddEdgeBubble(store, Edge(bottom[0], bottom[1]), KvVec3(1.0, 0, 0));
    KvBubble* outside = kvtest::AddEdgeBubble(store, Edge(bottom[1], bottom[2]), KvVec3(2.0, 0, 0));
    TempFile file(c.text ? c.text : "");
    const std::string missing = std::string(file.Path()) + ".missing";
    kvtest::StdoutCapture out;
    EXPECT_EQ(store.DeleteEdgeBubbleOnGuillotineThreshold(c.text ? file.Path() : missing.c_str()), c.result);
    // The progress line must appear when the file is accepted and be absent on an error.
    EXPECT_EQ(out.Take().find("Deleting Edge Bubbles on Guillotine Thresholds.\n") != std::string::npos,
              c.result == KVOK);
    EXPECT_EQ(spanning->IsAlive(), !c.spanningDeleted);
    EXPECT_TRUE(outside->IsAlive());  // x = 2.5 lies in no range
}

// The first line gives the axis and the number of ranges, and later lines of exactly two words
// give a lower and an upper bound. Later lines with another word count, such as 1 2 3, are
// skipped, but a first line of three words or a bound that is not a finite number rejects the
// whole file. In otherAxis the ranges run along y, where both ends are at 0 and share the range -1
// to 0.5, so nothing is deleted.
INSTANTIATE_TEST_SUITE_P(
    Files, GuillotineTest,
    testing::Values(GuillotineCase{"twoSlabs", "0 2\n0 1\n1 2\n", KVOK, true},
                    GuillotineCase{"tabsAndSkippedLines", "0\t2\n# a note\n0 1\n1 2 3\n1\t2\n", KVOK, true},
                    // Only the declared ranges are searched: x 1.5 is then in none.
                    GuillotineCase{"oneDeclared", "0 1\n0 1\n1 2\n", KVOK, false},
                    // More declared than given: the given ones are searched.
                    GuillotineCase{"fiveDeclaredTwoGiven", "0 5\n0 1\n1 2\n", KVOK, true},
                    GuillotineCase{"otherAxis", "1 2\n-1 0.5\n0.5 2\n", KVOK, false},
                    GuillotineCase{"missing", nullptr, KVERR, false},
                    GuillotineCase{"empty", "", KVERR, false},
                    GuillotineCase{"threeWordsFirst", "0 2 1\n0 1\n1 2\n", KVERR, false},
                    GuillotineCase{"axis3", "3 2\n0 1\n1 2\n", KVERR, false},
                    GuillotineCase{"negativeAxis", "-1 2\n0 1\n1 2\n", KVERR, false},
                    GuillotineCase{"negativeCount", "0 -1\n0 1\n1 2\n", KVERR, false},
                    GuillotineCase{"zeroCount", "0 0\n0 1\n1 2\n", KVERR, false},
                    GuillotineCase{"noRange", "0 2\n", KVERR, false},
                    GuillotineCase{"nanBound", "0 2\n0 1\n1 nan\n", KVERR, false},
                    GuillotineCase{"infBound", "0 2\n-inf 1\n1 2\n", KVERR, false},
                    GuillotineCase{"wordBound", "0 2\n0 one\n1 2\n", KVERR, false},
                    GuillotineCase{"hugeCount", "0 99999999999999999999\n0 1\n1 2\n", KVERR, false}),
    [](const testing::TestParamInfo<GuillotineCase>& info) { return std::string(info.param.name); });

TEST(GuillotineFileTest, FirstRangeThatHoldsACoordinateWins) {
    // Axis 2 is z, and three ranges are declared. The overlong line is skipped without using up
    // one of the three, so 5 6 is still read and gets index 2.
    std::string text = "2 3\n0 2\n1 3\n";
    // A line past the word cap is no range however it ends.
    for (int i = 0; i < 20; ++i) text += "7 ";
    text += "\n5 6\n";
    TempFile file(text);
    KvGuillotineThreshold t;
    ASSERT_EQ(KvReadGuillotineThresholdFile(t, file.Path()), KVOK);
    EXPECT_EQ(t.axis, 2);
    ASSERT_EQ(t.ranges.GetN(), 3);
    // 1.5 lies in both 0 to 2 and 1 to 3, and the lower index wins. 2.0 is already outside the
    // first range, so it falls to the second.
    EXPECT_EQ(t.FindRange(1.5), 0);
    EXPECT_EQ(t.FindRange(2.0), 1);  // upper bounds are open
    EXPECT_EQ(t.FindRange(5.0), 2);
    EXPECT_EQ(t.FindRange(6.0), -1);
    // The vector form looks only at the coordinate on the file's axis: z = 0.5 gives range 0,
    // while 9 would be in none.
    EXPECT_EQ(t.FindRange(KvVec3(9, 9, 0.5)), 0);
}

}  // namespace

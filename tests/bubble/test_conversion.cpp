// Edge bubbles turned into shell vertices, snapping to end vertices and the
// vertex-tracking table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bubble/store.h"
#include "tests/bubble/bubble_fixtures.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tools.h"

namespace {

using kvtest::BubbleTest;
using Handles = std::vector<KvShellVertexHandle>;

// A 10 x 10 x 10 box with a const edge on its side from corner 0 to corner 1
// (the x axis), whose record is `edge`.
class ConversionTest : public BubbleTest {
protected:
    void SetUp() override {
        BubbleTest::SetUp();
        Build();
    }

    // Kept apart from SetUp() so that a test can call it again after CleanUp(). It refreshes
    // corner, edge, u and w, which would otherwise refer to the shell just emptied.
    void Build() {
        corner = kvtest::MakeBox(store.shell, 10.0);
        kvtest::StdoutCapture quiet;
        store.ConstructBoundaryStructureFromShell(0);
        ASSERT_NE(kvtest::MakeConstEdge(store, 0, {corner[0], corner[1]}), nullptr);
        edge = &store.FindEdge(corner[0], corner[1])->payload;
        u = corner[0];
        w = corner[1];
    }

    std::vector<KvBubble*> EdgeBubbles(std::initializer_list<double> xs) {
        std::vector<KvBubble*> out;
        for (double x : xs) out.push_back(kvtest::AddEdgeBubble(store, edge, KvVec3(x, 0, 0)));
        store.MakeEdgeBubbleList();
        return out;
    }

    KvBubbleStore store;
    Handles corner;
    KvBubbleEdge* edge = nullptr;
    KvShellVertexHandle u = nullptr, w = nullptr;
};

// admesh's figure after a label and its colon, or "missing".
std::string AdmeshFigure(const std::string& report, const std::string& label) {
    // The value is what follows the first colon after the label, blanks skipped, up to the next
    // space or line end: "Volume : 1000.0 x" gives "1000.0".
    const size_t at = report.find(label);
    if (at == std::string::npos) return "missing";
    const size_t begin = report.find_first_not_of(' ', report.find(':', at) + 1);
    return report.substr(begin, report.find_first_of(" \n", begin) - begin);
}

TEST_F(ConversionTest, KeptBubblesBecomeNewVerticesOfTheEdgeInDistanceOrder) {
    const std::vector<KvBubble*> b = EdgeBubbles({7.0, 2.0, 5.0});
    int64_t converted = -1, deleted = -1;
    ASSERT_EQ(store.ConvertEdgeBubbleIntoNodeBubble(converted, deleted, edge, 0.01, nullptr), KVOK);
    EXPECT_EQ(converted, 3);
    EXPECT_EQ(deleted, 0);
    ASSERT_EQ(edge->vertexChain.GetN(), 5);
    EXPECT_EQ(edge->vertexChain[0], u);
    EXPECT_EQ(edge->vertexChain[4], w);
    // Created at 7, 2 and 5, the bubbles come out as b[1], b[2], b[0], between u at index 0 and w
    // at index 4 of the chain.
    const double expectedX[3] = {2.0, 5.0, 7.0};
    const KvBubble* expectedBubble[3] = {b[1], b[2], b[0]};
    for (int i = 0; i < 3; ++i) {
        const KvShellVertexHandle v = edge->vertexChain[i + 1];
        EXPECT_EQ(v->payload.position, KvVec3(expectedX[i], 0, 0));
        const KvBubbleVertex* attribute = store.shell.GetVertex(v);
        // Vertex attribute and bubble point at each other. The bubble is the same object as
        // before, changed from an edge to a node bubble and fixed, so pointers to it stay good.
        EXPECT_EQ(attribute->nodeBubble, expectedBubble[i]);
        EXPECT_EQ(expectedBubble[i]->boundaryLink, attribute);
        EXPECT_EQ(expectedBubble[i]->GetKind(), KV_BUBBLE_NODE);
        EXPECT_TRUE(expectedBubble[i]->IsFixed());
    }
    // Eight corners plus three new vertices. They lie on a straight side of the box, so the volume
    // may not change.
    EXPECT_EQ(store.shell.GetNumVertex(), 11);
    EXPECT_NEAR(store.shell.ComputeVolume(), 1000.0, 1e-9);
    EXPECT_EQ(store.GetNumEdgeBubble(), 0);

    // An independent judge: the surface is still closed and oriented.
    KV_REQUIRE_TOOL(kvtest::HaveProgram("admesh"), "admesh");
    kvtest::ScratchDir dir;
    const std::string path = dir / "converted.stl";
    ASSERT_EQ(store.shell.SaveBinStl(path.c_str(), "box"), KVOK);
    std::string report;
    kvtest::RunCommand("admesh '" + path + "'", &report);
    EXPECT_EQ(AdmeshFigure(report, "Edges fixed"), "0") << report;
    EXPECT_EQ(AdmeshFigure(report, "Backwards edges"), "0") << report;
    // The leading 0 keeps std::stod from throwing on "missing": "0missing" reads as 0 and fails
    // the comparison, while "01000.0" still reads as 1000.
    EXPECT_NEAR(std::stod("0" + AdmeshFigure(report, "Volume")), 1000.0, 1e-3) << report;
}

TEST_F(ConversionTest, BubblesNearAnEndTakeItOrAreDeleted) {
    struct Case {
        const char* what;
        std::vector<double> xs;
        bool endHasNode;
        int64_t converted, deleted;
        int nodeOfU;  // index of the bubble that becomes U's node bubble, -1 none
    };
    // With 0.003 and 0.006 the second bubble becomes the node bubble and the first is deleted, so
    // one of each is counted. A bubble at 9.995 is 0.005 from the other end and goes there, which
    // leaves U without one.
    const Case cases[] = {
        {"within 0.01 of a free end", {0.005}, false, 1, 0, 0},
        {"within 0.01 of an end with a node bubble", {0.005}, true, 0, 1, -1},
        {"two near one end: the later one takes it", {0.003, 0.006}, false, 1, 1, 1},
        {"beyond the end", {-1.0}, false, 0, 1, -1},
        {"near the other end", {9.995}, false, 1, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store.CleanUp();
        Build();
        KvBubble* existing = nullptr;
        if (c.endHasNode) {
            store.AddNodeBubble(u, 1, nullptr);
            existing = store.shell.GetVertex(u)->nodeBubble;
        }
        std::vector<KvBubble*> b;
        // MakeEdgeBubbleList() is not called here: the conversion that takes no edge finds the
        // bubbles without it.
        for (double x : c.xs) b.push_back(kvtest::AddEdgeBubble(store, edge, KvVec3(x, 0, 0)));
        int64_t converted = -1, deleted = -1;
        ASSERT_EQ(store.ConvertEdgeBubbleIntoNodeBubble(converted, deleted, 0.01, nullptr), KVOK);
        EXPECT_EQ(converted, c.converted);
        EXPECT_EQ(deleted, c.deleted);
        EXPECT_EQ(edge->vertexChain.GetN(), 2);
        EXPECT_EQ(edge->edgeBubbleList.GetN(), 0);
        EXPECT_EQ(store.shell.GetNumVertex(), 8);
        const KvBubble* nodeOfU = store.shell.GetVertex(u)->nodeBubble;
        EXPECT_EQ(nodeOfU, c.nodeOfU >= 0 ? b[c.nodeOfU] : existing);
        if (c.nodeOfU >= 0) {
            EXPECT_EQ(nodeOfU->position, KvVec3(0, 0, 0));
        }
        EXPECT_EQ(store.GetNumEdgeBubble(), 0);
    }
}

TEST_F(ConversionTest, AFailedReplacementChangesNeitherShellNorBubbles) {
    // The bubbles cover the different outcomes: 0.004 would take u, 3 and 6 would become vertices,
    // and 20 lies past the end at 10 and would be deleted.
    const std::vector<KvBubble*> b = EdgeBubbles({0.004, 3.0, 6.0, 20.0});
    // Without the search table the edge cannot be replaced, which is how the failure is brought
    // about.
    store.shell.DetachSearchTable();
    int64_t converted = -1, deleted = -1;
    kvtest::StdoutCapture capture;
    EXPECT_EQ(store.ConvertEdgeBubbleIntoNodeBubble(converted, deleted, edge, 0.01, nullptr), KVERR);
    const std::string out = capture.Take();
    EXPECT_NE(out.find("KvBubbleStore::ConvertEdgeBubbleIntoNodeBubble()\n  Could not replace an edge.\n"),
              std::string::npos);
    // Both counts go from -1 to 0, although the bubbles at 0.004 and 20 need no new vertex: an
    // edge is converted as a whole or not at all.
    EXPECT_EQ(converted, 0);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(store.shell.GetNumVertex(), 8);
    EXPECT_EQ(store.shell.GetNumVertexAttribute(), 8);
    EXPECT_EQ(store.shell.GetVertex(u)->nodeBubble, nullptr);
    for (KvBubble* x : b) {
        EXPECT_TRUE(x->IsAlive());
        EXPECT_EQ(x->GetKind(), KV_BUBBLE_EDGE);
        EXPECT_EQ(x->boundaryLink, edge);
    }
    EXPECT_EQ(store.GetNumEdgeBubble(), 4);

    // The all-edge form reports the failed edge and goes on.
    kvtest::StdoutCapture again;
    EXPECT_EQ(store.ConvertEdgeBubbleIntoNodeBubble(converted, deleted, 0.01, nullptr), KVERR);
    // With the table back the same bubbles convert: three kept, one deleted, and 8 + 2 vertices
    // because the one at 0.004 uses u. The failed runs thus left them usable.
    store.shell.AttachSearchTable(store.searchTable);
    EXPECT_EQ(store.ConvertEdgeBubbleIntoNodeBubble(converted, deleted, 0.01, nullptr), KVOK);
    EXPECT_EQ(converted, 3);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(store.shell.GetNumVertex(), 10);
}

TEST_F(ConversionTest, FlaggedEdgeBubblesSnapToTheNearerEnd) {
    ASSERT_NE(kvtest::MakeConstEdge(store, 0, {corner[0], corner[2]}), nullptr);
    KvBubbleEdge* other = &store.FindEdge(corner[0], corner[2])->payload;
    // The flag sits on the group, so it governs the bubbles of this edge but not the one on the
    // other const edge, which at 3 would otherwise move to its near end.
    edge->edgeGroup->snapToVertex = 1;
    const std::vector<KvBubble*> b = EdgeBubbles({3.0, 5.0, 7.0});
    KvBubble* untouched = kvtest::AddEdgeBubble(store, other, KvVec3(0, 3.0, 0));
    EXPECT_EQ(store.SnapEdgeBubbleToEndVertex(), KVOK);
    EXPECT_EQ(b[0]->position, KvVec3(0, 0, 0));
    EXPECT_EQ(b[1]->position, KvVec3(10, 0, 0));  // a tie goes to the second vertex
    EXPECT_EQ(b[2]->position, KvVec3(10, 0, 0));
    EXPECT_EQ(untouched->position, KvVec3(0, 3.0, 0));
}

TEST_F(ConversionTest, VertexTrackingIsBuiltOnceUnlessOverwritten) {
    store.AddNodeBubble(corner[7], 1, nullptr);
    KvBubble* node = store.shell.GetVertex(corner[7])->nodeBubble;
    KvBubble* onEdge = EdgeBubbles({4.0})[0];
    KvBubble* face = store.CreateBubble(1);
    face->SetKind(KV_BUBBLE_FACE);
    // FindPrevPolygon(nullptr) gives the last polygon, index 11 of the box's twelve triangles,
    // which is the id expected below.
    KvShellPolygonHandle lastPolygon = store.shell.FindPrevPolygon(nullptr);
    face->boundaryLink = store.shell.GetPolygon(lastPolygon);
    store.CreateBubble(1);  // free: no record

    ASSERT_EQ(store.BuildVertexTrackingTable(0), KVOK);
    EXPECT_EQ(store.vertexTrackingList.GetN(), 3);
    struct Expect {
        const KvBubble* bubble;
        int32_t kind, id0, id1;
    };
    // Kind 1 is a node bubble with its vertex index, 2 an edge bubble with both end vertices, 3 a
    // face bubble with its polygon index; id1 is 0 where there is no second id.
    for (const Expect& e : {Expect{node, 1, 7, 0}, Expect{onEdge, 2, 0, 1}, Expect{face, 3, 11, 0}}) {
        const KvBubbleVertexTracking* t = store.vertexTrackingTable.FindElement(e.bubble->key);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->bubbleKey, e.bubble->key);
        EXPECT_EQ(t->kind, e.kind);
        EXPECT_EQ(t->id0, e.id0);
        EXPECT_EQ(t->id1, e.id1);
    }

    // One more bubble makes the two calls differ: the refused one leaves three entries, the
    // overwriting one ends with four.
    store.AddNodeBubble(corner[6], 1, nullptr);
    kvtest::StdoutCapture capture;
    EXPECT_EQ(store.BuildVertexTrackingTable(0), KVERR);
    EXPECT_EQ(capture.Take(),
              "KvBubbleStore::BuildVertexTrackingTable(KVBOOL overwrite)\n"
              "  Vertex Tracking Table already exists.\n");
    EXPECT_EQ(store.vertexTrackingList.GetN(), 3);
    EXPECT_EQ(store.BuildVertexTrackingTable(1), KVOK);
    EXPECT_EQ(store.vertexTrackingList.GetN(), 4);
    // The table has to agree with the list; a higher count would mean that old entries survived
    // the rebuild.
    EXPECT_EQ(store.vertexTrackingTable.nElement, 4);
}

}  // namespace

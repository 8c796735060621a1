// The bubbles of a const edge in order along it, the vertex lists rebuilt
// from the edges' vertex chains, the constrained-vertex marks and the
// report of const edges crossing where no node holds them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bubble/store.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

using Handles = std::vector<KvShellVertexHandle>;

// A 5 by 5 grid, vertex id x + 5·y.
class ConstEdgeOrderTest : public kvtest::BubbleTest {
protected:
    void SetUp() override {
        kvtest::BubbleTest::SetUp();
        v = kvtest::MakeGrid(store.shell, 5);
    }

    // Makes a const edge through the ids in walk order, closed when loop is 1. A failure is
    // recorded without stopping the test, so a null group can still reach the caller.
    KvBubbleEdgeGroup* ConstEdge(int loop, std::initializer_list<int> ids) {
        KvBubbleEdgeGroup* g = kvtest::MakeConstEdge(store, loop, kvtest::Pick(v, ids));
        EXPECT_NE(g, nullptr);
        return g;
    }
    KvBubbleEdge* ChainEdge(KvBubbleEdgeGroup* g, int i) { return store.GetEdge(g->edgeChain[i]); }
    // Turns a handle back into its grid index so that failures print numbers. A handle outside the
    // grid gives -1, which matches no expected id.
    int Id(KvShellVertexHandle h) const {
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i] == h) return static_cast<int>(i);
        return -1;
    }
    std::vector<int> Ids(const KvArray<KvShellVertexHandle, 2>& list) const {
        std::vector<int> out;
        for (KvShellVertexHandle h : list) out.push_back(Id(h));
        return out;
    }
    // Replaces the vertex chain of the i-th edge by hand. Setting the length to 0 first drops what
    // the edge held before, and an empty id list leaves the chain empty.
    void SetChain(KvBubbleEdgeGroup* g, int i, std::vector<int> ids) {
        KvTightArray<KvShellVertexHandle>& chain = ChainEdge(g, i)->vertexChain;
        chain.Set(0, nullptr);
        for (int id : ids) chain.Append(v[id]);
    }
    int Mark(int id) const { return v[id]->payload.Scratch(); }

    KvBubbleStore store;
    Handles v;
};

TEST_F(ConstEdgeOrderTest, BubblesFollowTheWalkFromTheStartVertex) {
    struct EdgeBubble {
        int edge;
        double x;
        const char* name;
    };
    // nodes lists the vertices that get a node bubble, named "n" plus the id. Where a row has
    // several bubbles they are given out of order, so the order has to come from their positions.
    struct Case {
        const char* what;
        int loop;
        std::initializer_list<int> vertices;
        bool storeFirstEdgeReversed;
        std::vector<int> nodes;
        std::vector<EdgeBubble> bubbles;
        std::vector<std::string> expected;
    };
    // In the third row the walk runs from x = 2 down to 0. On edge 0 the bubble at 1.8 is 0.2 from
    // the start and the one at 1.2 is 0.8, so a precedes b; c lies on edge 1 and follows both. No
    // node bubbles exist there, so none are listed.
    const Case cases[] = {
        {"one edge, nodes at both ends", 0, {0, 1}, false, {0, 1}, {{0, 0.7, "far"}, {0, 0.2, "near"}},
         {"n0", "near", "far", "n1"}},
        {"walk starts at a although e0 is stored as (b, a)", 0, {0, 1, 2}, true, {0, 2},
         {{1, 1.6, "d"}, {0, 0.9, "b"}, {1, 1.1, "c"}, {0, 0.3, "a"}},
         {"n0", "a", "b", "c", "d", "n2"}},
        {"a walk against the stored vertices", 0, {2, 1, 0}, false, {}, {{0, 1.2, "b"}, {1, 0.4, "c"}, {0, 1.8, "a"}},
         {"a", "b", "c"}},
        {"a loop has its start node at both ends", 1, {0, 1, 2, 7, 6, 5}, false, {0}, {{0, 0.5, "a"}},
         {"n0", "a", "n0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // CleanUp() empties the shell along with the bubbles, so the grid is built anew and v is
        // overwritten before a handle is used again.
        store.CleanUp();
        v = kvtest::MakeGrid(store.shell, 5);
        KvBubbleEdgeGroup* g = ConstEdge(c.loop, c.vertices);
        ASSERT_NE(g, nullptr);
        // Swapping the record's ends leaves the group's walk as it was: distances must be measured
        // from the vertex where the walk enters the edge, not from vertex0.
        if (c.storeFirstEdgeReversed) std::swap(ChainEdge(g, 0)->vertex0, ChainEdge(g, 0)->vertex1);
        std::map<const KvBubble*, std::string> names;
        for (int id : c.nodes) {
            ASSERT_EQ(store.AddNodeBubble(v[id], KV_BUBBLE_JERRYBEAN, nullptr), KVOK);
            names[store.shell.GetVertex(v[id])->nodeBubble] = "n" + std::to_string(id);
        }
        for (const EdgeBubble& e : c.bubbles) {
            KvBubbleEdge* edge = ChainEdge(g, e.edge);
            KvBubble* b = kvtest::AddEdgeBubble(store, edge, KvVec3(e.x, 0, 0));
            edge->edgeBubbleList.Append(b);
            names[b] = e.name;
        }
        KvBubbleOrderedList ordered;
        ASSERT_EQ(store.OrderBubbleOnConstrainedEdge(ordered, g), KVOK);
        std::vector<std::string> got;
        // A bubble missing from the map gets an empty name here, so it shows up as a mismatch in
        // the comparison.
        for (KvBubble* b : ordered) got.push_back(names[b]);
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(ConstEdgeOrderTest, AConstEdgeWithoutEdgesHasNoOrder) {
    KvBubbleEdgeGroup empty;
    KvBubbleOrderedList ordered;
    kvtest::StdoutCapture out;
    EXPECT_EQ(store.OrderBubbleOnConstrainedEdge(ordered, &empty), KVERR);
    EXPECT_EQ(out.Take(),
              "KvBubbleStore::OrderBubbleOnConstrainedEdge()\n  Edge constraint does not have any edge in it.\n");
}

TEST_F(ConstEdgeOrderTest, VertexListIsRebuiltFromTheEdgesVertexChains) {
    struct Case {
        const char* what;
        int loop;
        std::initializer_list<int> vertices;
        std::vector<std::vector<int>> chains;
        KVRESULT result;
        std::vector<int> expected;  // the vertex list afterwards
    };
    // Ids 10 to 24 stand in for the vertices made from edge bubbles.
    const Case cases[] = {
        {"chains along the walk", 0, {0, 1, 2}, {{0, 10, 1}, {1, 11, 12, 2}}, KVOK, {0, 10, 1, 11, 12, 2}},
        {"a chain against the walk is reversed", 0, {0, 1, 2}, {{0, 10, 1}, {2, 12, 11, 1}}, KVOK,
         {0, 10, 1, 11, 12, 2}},
        {"a loop does not repeat its first vertex", 1, {0, 1, 6}, {{0, 10, 1}, {6, 1}, {6, 11, 0}}, KVOK,
         {0, 10, 1, 6, 11}},
        {"a chain that shares no end stops the mapping", 0, {0, 1, 2}, {{0, 10, 1}, {3, 13, 4}}, KVERR, {0, 1, 2}},
        {"an empty chain stops the mapping", 0, {0, 1, 2}, {{0, 1}, {}}, KVERR, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store.CleanUp();
        v = kvtest::MakeGrid(store.shell, 5);
        KvBubbleEdgeGroup* g = ConstEdge(c.loop, c.vertices);
        ASSERT_NE(g, nullptr);
        for (size_t i = 0; i < c.chains.size(); ++i) SetChain(g, static_cast<int>(i), c.chains[i]);
        kvtest::StdoutCapture out;
        // In the loop row {6, 1} is read backwards as 1, 6. Joining the chains writes each shared
        // vertex once, giving 0, 10, 1, 6, 11, and the closing 0 is dropped.
        EXPECT_EQ(store.MapConstrainedEdgeVertexList(g), c.result);
        EXPECT_EQ(Ids(g->vertexList), c.expected);
        // Success uses up the edge chain; a failure leaves both the chain and the old vertex list
        // in place, even when earlier edges had matched.
        if (c.result) {
            EXPECT_EQ(g->edgeChain.GetN(), 0);
            EXPECT_EQ(out.Take(), "");
        } else {
            EXPECT_EQ(g->edgeChain.GetN(), static_cast<int64_t>(c.chains.size()));
            EXPECT_EQ(out.Take(), "KvBubbleStore::MapConstrainedEdgeVertexList()\n  Top and tail mismatch.\n");
        }
    }
}

TEST_F(ConstEdgeOrderTest, MappingAllGoesOnPastAFailure) {
    // The broken edge is made first and its chain 2, 3 touches neither 0 nor 1, so the good one
    // shows whether the pass went on.
    KvBubbleEdgeGroup* broken = ConstEdge(0, {0, 1});
    KvBubbleEdgeGroup* good = ConstEdge(0, {5, 6});
    SetChain(broken, 0, {2, 3});
    SetChain(good, 0, {5, 10, 6});
    kvtest::StdoutCapture quiet;
    EXPECT_EQ(store.MapConstrainedEdgeVertexListAll(), KVERR);
    EXPECT_EQ(Ids(good->vertexList), (std::vector<int>{5, 10, 6}));
    EXPECT_EQ(Ids(broken->vertexList), (std::vector<int>{0, 1}));
}

TEST_F(ConstEdgeOrderTest, ConstrainedVerticesAreMarkedAndTheRestCleared) {
    KvBubbleEdgeGroup* g = ConstEdge(0, {0, 1, 2});
    SetChain(g, 0, {0, 13, 1});
    // Start from 7, a value that is neither mark, so that a vertex the method skips is told apart
    // from one it set or cleared.
    for (KvShellVertexHandle h : v) h->payload.Scratch() = 7;
    kvtest::StdoutCapture out;
    store.MarkConstrainedVertex();
    EXPECT_EQ(out.Take().rfind("Marking Constrained Vertices\n", 0), 0u);
    // Vertices 0 to 2 come from the const edge's list, while 13 is found just in the vertex chain
    // of its first edge.
    for (int id = 0; id < 25; ++id) EXPECT_EQ(Mark(id), id <= 2 || id == 13 ? 1 : 0) << id;
}

TEST_F(ConstEdgeOrderTest, CrossingsWithoutANodeAreReported) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, std::vector<int>>> constEdges;  // (loop, vertices)
        int nodeMarked;                                            // vertex id or -1
        KVRESULT result;
    };
    // Vertex 6 counts as a crossing where it is inside both const edges; in the T-junction it is
    // an end of the second one. In the loop row vertex 11 is shared too, but the open const edge
    // ends there, so one report is expected.
    const Case cases[] = {
        {"two const edges cross inside both", {{0, {5, 6, 7}}, {0, {1, 6, 11}}}, -1, KVERR},
        {"a loop crossed by an open const edge", {{1, {5, 6, 7, 12, 11, 10}}, {0, {1, 6, 11}}}, -1, KVERR},
        {"a T-junction", {{0, {5, 6, 7}}, {0, {6, 11}}}, -1, KVOK},
        {"a crossing that holds a node", {{0, {5, 6, 7}}, {0, {1, 6, 11}}}, 6, KVOK},
        {"one const edge", {{0, {5, 6, 7}}}, -1, KVOK},
    };
    const std::string report = "!!!! Unconstrained Node at a Const-edge Intersection !!!!\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store.CleanUp();
        v = kvtest::MakeGrid(store.shell, 5);
        for (const auto& [loop, ids] : c.constEdges) {
            Handles handles;
            for (int id : ids) handles.push_back(v[id]);
            ASSERT_NE(kvtest::MakeConstEdge(store, loop, handles), nullptr);
        }
        if (c.nodeMarked >= 0) store.shell.GetVertex(v[c.nodeMarked])->SetNodeMark(true);
        kvtest::StdoutCapture out;
        EXPECT_EQ(store.InspectUnconstrainedConstEdgeIntersection(), c.result);
        const std::string text = out.Take();
        EXPECT_EQ(text.rfind("Inspecting Unconstrained Const-edge Intersections...\n", 0), 0u) << text;
        EXPECT_EQ(text.substr(text.size() - 6), "Done.\n") << text;
        size_t reports = 0;
        for (size_t at = text.find(report); at != std::string::npos; at = text.find(report, at + 1)) ++reports;
        // The exact count matters: a crossing is reported once, not once for each of the two const
        // edges.
        EXPECT_EQ(reports, c.result ? 0u : 1u) << text;
    }
}

}  // namespace

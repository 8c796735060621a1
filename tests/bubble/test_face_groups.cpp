// Face groups bounded by const edges, their property records, and node
// bubbles on the open boundary and on marked vertices.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bubble/store.h"
#include "field/tensor_field.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

using kvtest::BubbleTest;
using Handles = std::vector<KvShellVertexHandle>;

// The fixture holds no store of its own; the tests build theirs locally, so table cases do not see
// bubbles or groups left by earlier ones.
class FaceGroupTest : public BubbleTest {};

// The twelve edges of the unit cube by corner index (x fastest).
std::vector<std::pair<int, int>> CubeEdges() {
    std::vector<std::pair<int, int>> out;
    // Bits 1, 2 and 4 of a corner index stand for x, y and z. Pairing a corner only with bits it
    // lacks yields each edge once, from its lower end: corner 5 lacks only bit 2 and gives {5, 7}.
    for (int a = 0; a < 8; ++a)
        for (int bit : {1, 2, 4})
            if (!(a & bit)) out.push_back({a, a | bit});
    return out;
}

// The ids come in the shell's polygon order, and the expected lists rely on that order as well as
// on the grouping.
std::vector<int> FaceGroupIds(KvBubbleStore& store) {
    std::vector<int> ids;
    for (KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr); p; p = store.shell.FindNextPolygon(p))
        ids.push_back(store.shell.GetPolygon(p)->faceGroupId);
    return ids;
}

// Groups spread across polygon sides that are not const edges and are numbered as the polygon
// order first meets them. The diagonal of a cube face is not a const edge, so its two triangles
// stay together. A loop round the bottom cuts off those two triangles as group 0 and leaves the
// other ten as group 1.
TEST_F(FaceGroupTest, ConstEdgesBoundTheAutomaticFaceGroups) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> constEdges;
        int groups;
        std::vector<int> ids;
    };
    const Case cases[] = {
        {"every cube edge", CubeEdges(), 6, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}},
        {"no const edge", {}, 1, std::vector<int>(12, 0)},
        {"round the bottom face", {{0, 1}, {1, 3}, {3, 2}, {2, 0}}, 2, {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KvBubbleStore store;
        kvtest::MakeUnitCube(store.shell);
        const Handles corner = kvtest::AllVertices(store.shell);
        for (const auto& e : c.constEdges)
            ASSERT_NE(kvtest::MakeConstEdge(store, 0, {corner[e.first], corner[e.second]}), nullptr);
        // The odd starting id shows that old groups are overwritten, even where no const edge
        // exists.
        for (KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr); p; p = store.shell.FindNextPolygon(p))
            store.shell.GetPolygon(p)->faceGroupId = 42;
        kvtest::StdoutCapture capture;
        EXPECT_EQ(store.AutoCreateFaceGroup(), KVOK);
        const std::string out = capture.Take();
        EXPECT_NE(out.find("Auto Create Face Group.\n"), std::string::npos);
        EXPECT_NE(out.find(std::to_string(c.groups) + " face groups in total.\n"), std::string::npos);
        EXPECT_EQ(FaceGroupIds(store), c.ids);
    }
}

TEST_F(FaceGroupTest, BubblesReportTheGroupsAroundThem) {
    KvBubbleStore store;
    kvtest::MakeUnitCube(store.shell);
    const Handles corner = kvtest::AllVertices(store.shell);
    for (const auto& e : CubeEdges()) kvtest::MakeConstEdge(store, 0, {corner[e.first], corner[e.second]});
    store.AutoCreateFaceGroup();

    store.AddNodeBubble(corner[0], 1, nullptr);
    KvBubble* node = store.shell.GetVertex(corner[0])->nodeBubble;
    KvBubble* edge = kvtest::AddEdgeBubble(store, &store.FindEdge(corner[0], corner[1])->payload, KvVec3(0.5, 0, 0));
    KvBubble* face = store.CreateBubble(1);
    face->SetKind(KV_BUBBLE_FACE);
    // Asking for the polygon before null gives the last one, which lies in group 5 when all the
    // cube edges are const.
    face->boundaryLink = store.shell.GetPolygon(store.shell.FindPrevPolygon(nullptr));
    KvBubble* free = store.CreateBubble(1);

    struct Case {
        const char* what;
        KvBubble* bubble;
        std::vector<int> ids;
    };
    // One id is reported for each polygon around the bubble, with repeats kept. Corner 0 touches
    // two triangles on each of three faces and yields six ids, an edge bubble yields one for each
    // side, and a free bubble yields none.
    const Case cases[] = {
        {"node at corner 0", node, {0, 0, 2, 2, 4, 4}},
        {"edge 0-1", edge, {0, 2}},
        {"face of the last polygon", face, {5}},
        {"free", free, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KvBubbleFaceGroupIdList out;
        // The list goes in with a stray entry, so the call must empty it before filling it; the
        // free bubble would otherwise report 99.
        out.Append(99);
        store.GetFaceGroupOfBubble(out, c.bubble);
        std::vector<int> ids(out.begin(), out.end());
        // Only the order is ignored here. Repeated ids survive the sort and are still compared.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.ids);
    }
}

TEST_F(FaceGroupTest, PropertyRecordsAreFoundByIdOrMadeOnce) {
    KvBubbleStore store;
    EXPECT_EQ(store.FindFaceGroupProp(5), nullptr);
    KvBubbleFaceGroupProp* made = store.FindOrCreateFaceGroupProp(5);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->id, 5);
    EXPECT_EQ(made->noBubble, 0);
    EXPECT_EQ(made->elementSize, 0.0);
    EXPECT_EQ(made->label.GetLength(), 0);
    // These values serve two checks: the next lookup must return this same record, and a record
    // made after the clean-up must not inherit them.
    made->noBubble = 1;
    made->label.Set("wall");
    EXPECT_EQ(store.FindOrCreateFaceGroupProp(5), made);
    EXPECT_EQ(store.FindFaceGroupProp(5), made);
    EXPECT_EQ(store.FindFaceGroupProp(6), nullptr);
    // The failed lookup of id 6 must not have added a record.
    EXPECT_EQ(store.faceGroupPropList.GetN(), 1);
    // A pool item used before comes back with the defaults.
    store.CleanUp();
    KvBubbleFaceGroupProp* again = store.FindOrCreateFaceGroupProp(8);
    EXPECT_EQ(again->noBubble, 0);
    EXPECT_EQ(again->label.GetLength(), 0);
}

TEST_F(FaceGroupTest, OpenBoundaryVerticesGetNodeBubbles) {
    KvBubbleStore store;
    // A plate of four triangles round a centre vertex.
    const Handles v = kvtest::MakeFan(store.shell, 4);
    kvtest::StdoutCapture capture;
    EXPECT_EQ(store.AddBubbleOnBoundaryNode(), KVOK);
    EXPECT_EQ(capture.Take(), "Extracting Boundary Edge\n");
    for (int i = 0; i < 4; ++i) {
        const KvBubble* b = store.shell.GetVertex(v[i])->nodeBubble;
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->GetKind(), KV_BUBBLE_NODE);
        EXPECT_TRUE(b->IsFixed());
        EXPECT_EQ(b->boundaryLink, store.shell.GetVertex(v[i]));
        EXPECT_EQ(b->position, v[i]->payload.position);
    }
    // The last vertex of the fan is its centre. It has triangles all round, so it is not on the
    // open boundary and gets no bubble.
    EXPECT_EQ(store.shell.GetVertex(v[4])->nodeBubble, nullptr);
    EXPECT_EQ(store.GetNumBubble(), 4);
    // Once more: every boundary vertex has its bubble already.
    store.AddBubbleOnBoundaryNode();
    EXPECT_EQ(store.GetNumBubble(), 4);

    // Without its search table the shell cannot be used for this, and the call must report that
    // and return an error instead of going on.
    store.shell.DetachSearchTable();
    kvtest::StdoutCapture refused;
    EXPECT_EQ(store.AddBubbleOnBoundaryNode(), KVERR);
    EXPECT_EQ(refused.Take(), "KvBubbleStore::AddBubbleOnBoundaryNode()\n  KvShellSearchTable is not prepared.\n");
    // The store gets its table back before it is destroyed at the end of the test.
    store.shell.AttachSearchTable(store.searchTable);
}

TEST_F(FaceGroupTest, MarkedVerticesGetNodeBubbles) {
    KvBubbleStore store;
    const Handles v = kvtest::MakeFan(store.shell, 4);
    // One mark is on the rim and one at the centre, so a bubble must follow from the mark alone
    // and not from lying on the boundary. The other three rim vertices stay empty.
    store.shell.GetVertex(v[1])->SetNodeMark(true);
    store.shell.GetVertex(v[4])->SetNodeMark(true);
    EXPECT_EQ(store.AddNodeBubble(KV_BUBBLE_TOFU, nullptr), KVOK);
    EXPECT_EQ(store.GetNumNodeBubble(), 2);
    EXPECT_NE(store.shell.GetVertex(v[1])->nodeBubble, nullptr);
    EXPECT_NE(store.shell.GetVertex(v[4])->nodeBubble, nullptr);
    // The type passed in is also kept as the store's own bubble type.
    EXPECT_EQ(store.bubbleType, KV_BUBBLE_TOFU);
}

TEST_F(FaceGroupTest, ConstEdgeVerticesGetNodeBubblesAtJunctionsAndLongFreeEnds) {
    // A vertex where const edges meet gets a bubble whatever their length. A free end gets one
    // only if the const edge is long enough for the sizes there, or if there is no field to judge
    // by. A closed const edge has no ends and gets none.
    struct Case {
        const char* what;
        double length;  // of the side a-b; a-c is 1 long
        int loop;
        std::vector<std::vector<int>> constEdges;
        bool withField;
        std::vector<int> nodes;
    };
    const Case cases[] = {
        {"free ends of a const edge 1 long, sizes 2", 1.0, 0, {{0, 1}}, true, {}},
        {"free ends of a const edge 1.6 long, sizes 2", 1.6, 0, {{0, 1}}, true, {0, 1}},
        {"no field to compare with", 1.0, 0, {{0, 1}}, false, {0, 1}},
        {"a junction of two short const edges", 1.0, 0, {{0, 1}, {0, 2}}, true, {0}},
        {"a closed const edge", 1.0, 1, {{0, 1, 2}}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KvBubbleStore store;
        // Vertex 0 is the right-angled corner, so const edge {0, 1} has the length of the case,
        // and {0, 1} with {0, 2} meet at vertex 0.
        const Handles v = kvtest::AddVertices(store.shell, {{0, 0, 0}, {c.length, 0, 0}, {0, 1, 0}});
        kvtest::AddPolygon(store.shell, {v[0], v[1], v[2]});
        for (const auto& e : c.constEdges) {
            Handles list;
            for (int i : e) list.push_back(v[i]);
            ASSERT_NE(kvtest::MakeConstEdge(store, c.loop, list), nullptr);
        }
        KvUniformField field;
        field.SetSize(2.0);
        EXPECT_EQ(store.AddNodeBubbleOnConstEdgeVertex(KV_BUBBLE_JERRYBEAN, c.withField ? &field : nullptr), KVOK);
        std::vector<int> nodes;
        for (int i = 0; i < 3; ++i)
            if (store.shell.GetVertex(v[i])->nodeBubble) nodes.push_back(i);
        EXPECT_EQ(nodes, c.nodes);
        // The total count also catches a second bubble on the same vertex, which the list of
        // vertices would not show.
        EXPECT_EQ(store.GetNumBubble(), static_cast<int64_t>(c.nodes.size()));
    }
}

}  // namespace

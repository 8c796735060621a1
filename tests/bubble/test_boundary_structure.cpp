// Const edges, their chains of boundary edge records, the repair of broken
// const edges and the face frames.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "bubble/store.h"
#include "bubble/walk_helpers.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

using kvtest::BubbleTest;
using kvtest::ConstEdgeVertices;
using kvtest::MakeConstEdge;
using Handles = std::vector<KvShellVertexHandle>;

// Adds no state to the shared fixture. The tests declare their own KvBubbleStore, which lets a
// table of cases start each one from an empty shell.
class BoundaryStructureTest : public BubbleTest {};

using kvtest::MakeGrid;
using kvtest::Pick;

TEST_F(BoundaryStructureTest, ConstEdgeListsAreTrimmedChainedAndMeasured) {
    // Numbers are grid vertices counted row by row, three to a row: 1 is (1, 0), 3 is (0, 1) and 4
    // is (1, 1). The bend is the largest turn at a vertex, not the sum. The loop 0, 1, 4 turns by
    // pi / 2 at vertex 1 and by 3 * pi / 4 at 4 and at 0, where it closes, so 3 * pi / 4 is
    // expected. A closing vertex given again at the end is trimmed.
    struct Case {
        const char* what;
        int loop;
        std::initializer_list<int> input;
        std::initializer_list<int> stored;
        double bend;
    };
    const double pi = std::numbers::pi;
    const Case cases[] = {
        {"straight", 0, {0, 1, 2}, {0, 1, 2}, 0.0},
        {"L-shape", 0, {0, 1, 4}, {0, 1, 4}, pi / 2},
        {"turning back", 0, {0, 1, 0}, {0, 1, 0}, pi},
        {"repeats collapse", 0, {0, 0, 1, 1, 2}, {0, 1, 2}, 0.0},
        {"closed a b c a", 1, {0, 1, 4, 0}, {0, 1, 4}, 3 * pi / 4},
        {"closed A B C A A", 1, {0, 1, 4, 0, 0}, {0, 1, 4}, 3 * pi / 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KvBubbleStore store;
        const Handles v = MakeGrid(store.shell, 3);
        KvBubbleEdgeGroup* group = MakeConstEdge(store, c.loop, Pick(v, c.input));
        ASSERT_NE(group, nullptr);
        const Handles stored = Pick(v, c.stored);
        EXPECT_EQ(ConstEdgeVertices(*group), stored);
        EXPECT_NEAR(group->bendAngle, c.bend, 1e-12);
        EXPECT_EQ(group->id, -1);

        // An open list of n vertices has n - 1 segments. A loop has n, because the last vertex
        // joins the first without being stored twice.
        const int64_t n = static_cast<int64_t>(stored.size());
        const int64_t segments = c.loop ? n : n - 1;
        ASSERT_EQ(group->edgeChain.GetN(), segments);
        // A segment run back over its predecessor shares that one's record.
        const bool shared = c.stored.size() == 3 && stored[0] == stored[2];
        for (int64_t i = 0; i < segments; ++i) {
            const KvBubbleEdge& e = group->edgeChain[i]->payload;
            // The order of the two vertices must not matter to Joins: in "turning back" the second
            // segment runs from 1 to 0 but uses the record made for 0 to 1.
            EXPECT_TRUE(e.Joins(stored[i], stored[(i + 1) % n]));
            EXPECT_EQ(e.edgeGroup, group);
            // One record serves both directions, so a search from either end must give the same
            // list item.
            EXPECT_EQ(store.FindEdge(e.vertex1, e.vertex0), store.FindEdge(e.vertex0, e.vertex1));
            // Linked to the neighbours at the shared vertices, free ends open.
            const bool freeStart = !c.loop && i == 0, freeEnd = !c.loop && i == segments - 1;
            // The indices wrap round for loops. On an open chain the wrapped entry at an end is
            // not a neighbour, and freeStart and freeEnd replace it by a null link below.
            const KvBubbleEdge* previous = &group->edgeChain[(i + segments - 1) % segments]->payload;
            const KvBubbleEdge* next = &group->edgeChain[(i + 1) % segments]->payload;
            // A shared record has a single orientation and one link per end, so it cannot match
            // both of the segments that use it. The exact checks are left out for that case.
            if (segments > 1 && !shared) {
                EXPECT_EQ(e.vertex0, stored[i]);
                EXPECT_EQ(e.neighbourAt0, freeStart ? nullptr : previous);
                EXPECT_EQ(e.neighbourAt1, freeEnd ? nullptr : next);
            }
        }
    }
}

TEST_F(BoundaryStructureTest, EdgeRecordsAreSharedAndListedOnVerticesAndFaces) {
    KvBubbleStore store;
    const Handles v = MakeGrid(store.shell, 3);
    // A plain triangle side has no record; records come into being with the const edges that run
    // over them.
    EXPECT_EQ(store.FindEdge(v[0], v[1]), nullptr);
    KvBubbleEdgeGroup* a = MakeConstEdge(store, 0, Pick(v, {0, 1, 2}));
    KvBubbleEdgeGroup* b = MakeConstEdge(store, 0, Pick(v, {4, 1}));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Segments 0-1 and 1-2 from the first const edge and 4-1 from the second, each with a record
    // of its own.
    EXPECT_EQ(store.edgeList.GetN(), 3);
    // Vertex 1 ends a record of each const edge's segments through it.
    EXPECT_EQ(store.shell.GetVertex(v[1])->GetNumEdge(), 3);
    EXPECT_EQ(store.shell.GetVertex(v[8])->GetNumEdge(), 0);
    EXPECT_EQ(store.FindEdge(v[8], v[7]), nullptr);
    // The record of side 0-1 is on the one triangle that has that side.
    KvBubbleEdge* e01 = &store.FindEdge(v[0], v[1])->payload;
    // The first polygon is the triangle 0, 1, 4. Its third side, the diagonal 0-4, is on no const
    // edge and so adds nothing to the array.
    const KvBubbleFace* face = store.shell.GetPolygon(store.shell.FindNextPolygon(nullptr));
    ASSERT_NE(face->FaceEdgeArray(), nullptr);
    ASSERT_EQ(face->FaceEdgeArray()->GetN(), 2);  // sides 0-1 and 1-4
    EXPECT_EQ((*face->FaceEdgeArray())[0], e01);
    // Running the first const edge again reuses its records.
    EXPECT_EQ(store.RefreshEdgeConstBasedOnStoredVertexList(a), KVOK);
    EXPECT_EQ(store.edgeList.GetN(), 3);
    EXPECT_EQ(&a->edgeChain[0]->payload, e01);
}

TEST_F(BoundaryStructureTest, AConstEdgeOffTheShellEdgesIsNotCreated) {
    KvBubbleStore store;
    // Cells are split along the diagonal 0-4, so vertices 1 and 3 lie across a cell with no
    // triangle side between them. The segment 0-1 is found first, and then 1-3 fails.
    const Handles v = MakeGrid(store.shell, 3);
    kvtest::StdoutCapture capture;
    EXPECT_EQ(MakeConstEdge(store, 0, Pick(v, {0, 1, 3})), nullptr);
    EXPECT_EQ(capture.Take(),
              "KvBubbleStore::RefreshEdgeConstBasedOnStoredVertexList()\n"
              "  The edge is not connected.\n"
              "  VtId=1 3\n"
              "  (  1.000000   0.000000   0.000000)-(  0.000000   1.000000   0.000000)\n");
    // A const edge whose chain cannot be built is taken off the list again, not left there half
    // made.
    EXPECT_EQ(store.constEdgeList.GetN(), 0);
    // The record built before the failure belongs to no const edge.
    ASSERT_NE(store.FindEdge(v[0], v[1]), nullptr);
    // The record outlives the failed const edge, so its back pointer has to be cleared, or it
    // would name a group that is gone.
    EXPECT_EQ(store.FindEdge(v[0], v[1])->payload.edgeGroup, nullptr);
    // Shrunk lists fail without a message.
    kvtest::StdoutCapture quiet;
    // A single vertex, a loop that collapses to one vertex and an empty list have no segment to
    // look for. They return null just as the unconnected one does.
    EXPECT_EQ(MakeConstEdge(store, 0, Pick(v, {3})), nullptr);
    EXPECT_EQ(MakeConstEdge(store, 1, Pick(v, {3, 3, 3})), nullptr);
    EXPECT_EQ(MakeConstEdge(store, 0, {}), nullptr);
    EXPECT_EQ(quiet.Take(), "");
}

// A const edge stored without its chain, as the packing stage's loader
// leaves it before the boundary build.
KvBubbleEdgeGroup* UnbuiltConstEdge(KvBubbleStore& store, int loop, const Handles& v) {
    // Fills the list item directly, so the vertices are stored as given: nothing is trimmed, no
    // records are made and no connection is checked. The store's list owns the result.
    KvListItem<KvBubbleEdgeGroup>* item = store.constEdgeList.Create();
    item->payload.Initialize();
    item->payload.isLoop = loop;
    item->payload.vertexList.Set(static_cast<int64_t>(v.size()), v.data());
    return &item->payload;
}

TEST_F(BoundaryStructureTest, BrokenConstEdgesSplitIntoTheirUsableRuns) {
    // A run starts after a gap and goes on until the next one, passing over the end of a loop's
    // list. With side 2-3 missing, the loop 0, 1, 2, 3 becomes the single run 3, 0, 1, 2. A loop
    // without a gap is opened at its last vertex, which then stands at both ends: 3, 0, 1, 2, 3.
    // Stretches without a usable segment give no run, so the last case expects none and still
    // KVOK.
    struct Case {
        const char* what;
        int ring;
        std::vector<bool> missingSide;  // ring side i joins ring vertices i and i + 1
        int loop;
        std::vector<int> input;
        std::vector<std::vector<int>> expected;
    };
    const Case cases[] = {
        {"loop A-D without C-D", 4, {false, false, true, false}, 1, {0, 1, 2, 3}, {{3, 0, 1, 2}}},
        {"loop A-F without B-C and D-E", 6, {false, true, false, true, false, false}, 1, {0, 1, 2, 3, 4, 5},
         {{2, 3}, {4, 5, 0, 1}}},
        {"loop A-D whole", 4, {false, false, false, false}, 1, {0, 1, 2, 3}, {{3, 0, 1, 2, 3}}},
        {"open A-E without B-C", 5, {false, true, false, false, false}, 0, {0, 1, 2, 3, 4}, {{0, 1}, {2, 3, 4}}},
        {"open A-C without A-B and B-C", 4, {true, true, false, false}, 0, {0, 1, 2}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KvBubbleStore store;
        const Handles v = kvtest::MakeFan(store.shell, c.ring, c.missingSide);
        Handles input;
        for (int i : c.input) input.push_back(v[i]);
        KvBubbleEdgeGroup* broken = UnbuiltConstEdge(store, c.loop, input);
        EXPECT_EQ(store.SplitBrokenConstEdge(broken), KVOK);
        const auto groups = kvtest::ConstEdges(store);
        // Splitting only appends: the broken const edge stays first in the list, and the runs
        // follow it in the order expected. Taking it out is left to the boundary build, tested
        // next.
        ASSERT_EQ(groups.size(), c.expected.size() + 1);
        for (size_t k = 0; k < c.expected.size(); ++k) {
            Handles want;
            for (int i : c.expected[k]) want.push_back(v[i]);
            EXPECT_EQ(ConstEdgeVertices(*groups[k + 1]), want);
            // Runs are open chains, even the one made from a whole loop.
            EXPECT_EQ(groups[k + 1]->isLoop, 0);
        }
    }
}

TEST_F(BoundaryStructureTest, BoundaryBuildReplacesABrokenConstEdgeByItsRuns) {
    KvBubbleStore store;
    const Handles v = kvtest::MakeFan(store.shell, 4, {false, false, true, false});
    KvBubbleEdgeGroup* broken = UnbuiltConstEdge(store, 1, Handles(v.begin(), v.begin() + 4));
    // An id of its own shows below whether the runs inherit it; they must come out with -1.
    broken->id = 9;
    // This one lies on an existing shell edge, so it has to come through the build as the same
    // object while its broken neighbour in the list is removed.
    KvBubbleEdgeGroup* whole = UnbuiltConstEdge(store, 0, Pick(v, {0, 4}));
    kvtest::StdoutCapture capture;
    EXPECT_EQ(store.ConstructBoundaryStructureFromShell(0), KVOK);
    const std::string out = capture.Take();
    EXPECT_NE(out.find("Building Face Info.\n"), std::string::npos);
    EXPECT_NE(out.find("Building Edge Infos.\n"), std::string::npos);
    EXPECT_NE(out.find("Removing broken/shrunk constrained edge.\n"), std::string::npos);
    const auto groups = kvtest::ConstEdges(store);
    ASSERT_EQ(groups.size(), 2u);
    // The survivor moves to the front once the broken const edge is gone, and the run comes after
    // it because it was appended.
    EXPECT_EQ(groups[0], whole);
    EXPECT_EQ(ConstEdgeVertices(*groups[1]), Pick(v, {3, 0, 1, 2}));
    EXPECT_EQ(groups[1]->id, -1);
    // Every record names a live const edge.
    for (auto* it = store.edgeList.first; it; it = it->next)
        EXPECT_TRUE(it->payload.edgeGroup == groups[0] || it->payload.edgeGroup == groups[1]);
    // One record for 0-4 and three for the run 3, 0, 1, 2. The missing side 2-3 leaves none
    // behind.
    EXPECT_EQ(store.edgeList.GetN(), 4);
}

TEST_F(BoundaryStructureTest, FaceFramesFollowTheFittedPlane) {
    // The stored normal only chooses the side of the plane; its length and tilt are lost. (0.1, 0,
    // -1) is off the plane's normal yet gives exactly (0, 0, -1). A zero normal cannot choose, and
    // the result is then (0, 0, 1), the side from which the corners run counterclockwise.
    struct Case {
        const char* what;
        KvVec3 stored;
        KvVec3 expectedNormal;
    };
    const Case cases[] = {
        {"stored normal along the plane's", KvVec3(0, 0, 2), KvVec3(0, 0, 1)},
        {"stored normal against the plane's", KvVec3(0.1, 0, -1), KvVec3(0, 0, -1)},
        {"no stored normal", KvVec3(0, 0, 0), KvVec3(0, 0, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KvBubbleStore store;
        // A rectangle of 3 by 2 away from the origin, so both diagonals measure sqrt(9 + 4) and an
        // offset left in the projection would show.
        auto v = kvtest::AddVertices(store.shell, {{1, 1, 3}, {4, 1, 3}, {4, 3, 3}, {1, 3, 3}});
        KvShellPolygonHandle p = kvtest::AddPolygon(store.shell, {v[0], v[1], v[2], v[3]});
        store.shell.SetNormalOfPolygon(p, c.stored);
        KvBubbleFace* face = store.shell.GetPolygon(p);
        // Starts with the mark of an earlier failure set. A successful build has to clear that one
        // and leave the other flag alone.
        face->SetFaceFlags(KV_BUBBLE_FACE_NO_PLANE | KV_BUBBLE_FACE_NO_BUBBLE);
        ASSERT_EQ(face->BuildFaceInfo(store.shell), KVOK);
        EXPECT_EQ(face->GetFaceFlags(), KV_BUBBLE_FACE_NO_BUBBLE);
        const KvVec3 n = store.shell.GetNormalOfPolygon(p);
        EXPECT_NEAR((n - c.expectedNormal).Length(), 0.0, 1e-12);
        const KvVec3 u = face->GetFrameU(), w = face->GetFrameV();
        EXPECT_NEAR(u.Length(), 1.0, 1e-12);
        EXPECT_NEAR(w.Length(), 1.0, 1e-12);
        EXPECT_NEAR(u.Dot(w), 0.0, 1e-12);
        EXPECT_NEAR(u.Dot(n), 0.0, 1e-12);
        EXPECT_NEAR(w.Dot(n), 0.0, 1e-12);
        // The corners keep their distances in the frame, the first at its origin.
        ASSERT_EQ(face->GetNumProjectedVertex(), 4);
        KvArray<KvVec2, 8> q;
        ASSERT_EQ(face->GetProjectedVertices(q), 4);
        EXPECT_EQ(face->GetProjectedVertex(), KvVec2(0, 0));
        // Corner 2 is measured from the origin, where corner 0 lies; corners 1 and 3 give the
        // other diagonal. Checking both catches a frame that skews the polygon while keeping one
        // of its lengths.
        EXPECT_NEAR(q[2].Length(), std::sqrt(13.0), 1e-12);
        EXPECT_NEAR((q[1] - q[3]).Length(), std::sqrt(13.0), 1e-12);
    }
}

TEST_F(BoundaryStructureTest, APolygonWithoutAPlaneIsMarked) {
    KvBubbleStore store;
    // Three points on one line span no plane, so there is no normal to build a frame from.
    auto v = kvtest::AddVertices(store.shell, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    KvShellPolygonHandle p = kvtest::AddPolygon(store.shell, {v[0], v[1], v[2]});
    KvBubbleFace* face = store.shell.GetPolygon(p);
    EXPECT_EQ(face->BuildFaceInfo(store.shell), KVERR);
    EXPECT_EQ(face->GetFaceFlags(), KV_BUBBLE_FACE_NO_PLANE);
    // Moving the last corner off the line gives the triangle an area. The next build must succeed
    // and take the mark away without any reset in between.
    store.shell.ModifyVertexPosition(v[2], KvVec3(0, 1, 0));
    EXPECT_EQ(face->BuildFaceInfo(store.shell), KVOK);
    EXPECT_EQ(face->GetFaceFlags(), 0);
}

// A frame belongs to its polygon: a polygon that takes a deleted one's
// attribute must not see the old corners, and frames released for the
// remesh come back with the boundary records.
TEST_F(BoundaryStructureTest, FramesGoWithTheirPolygonAndComeBackWithTheRecords) {
    KvBubbleStore store;
    auto v = kvtest::AddVertices(store.shell, {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {2, 2, 3}});
    // Gives the attribute four projected corners, so stale ones would be easy to tell from the
    // three of the triangle that follows.
    KvShellPolygonHandle quad = kvtest::AddPolygon(store.shell, {v[0], v[1], v[2], v[3]});
    ASSERT_EQ(store.shell.GetPolygon(quad)->BuildFaceInfo(store.shell), KVOK);
    ASSERT_EQ(store.shell.DeletePolygon(quad), KVOK);
    KvShellPolygonHandle tri = kvtest::AddPolygon(store.shell, {v[0], v[1], v[4]});
    const KvBubbleFace* fresh = store.shell.GetPolygon(tri);
    // Until its own frame is built the new polygon reports no corners and zero axes, and the view
    // used by the walks is empty as well.
    EXPECT_EQ(fresh->GetNumProjectedVertex(), 0);
    EXPECT_EQ(fresh->GetFrameU(), KvVec3());
    EXPECT_TRUE(kvbubble::FrameView(fresh).Empty());

    kvtest::StdoutCapture quiet;
    ASSERT_EQ(store.ConstructBoundaryStructureFromShell(0), KVOK);
    ASSERT_EQ(fresh->GetNumProjectedVertex(), 3);
    KvArray<KvVec2, 8> corners;
    ASSERT_EQ(fresh->GetProjectedVertices(corners), 3);
    // The top vertex's place in the frame, kept as a copy to compare after the release and the
    // second build.
    const KvVec2 apex = corners[2];
    // Releasing drops the frame but not the polygon, so fresh remains usable and reports zero
    // corners in between.
    ASSERT_EQ(store.ReleaseBeforeRemesh(), KVOK);
    EXPECT_EQ(fresh->GetNumProjectedVertex(), 0);
    ASSERT_EQ(store.ConstructBoundaryStructureFromShell(0), KVOK);
    ASSERT_EQ(fresh->GetProjectedVertices(corners), 3);
    // Compared exactly: the same corners and normal must give the same frame bit for bit, not
    // merely a close one.
    EXPECT_EQ(corners[2], apex);
}

// The build gives back the list positions and the tables of items by key,
// which the packing never reads; asked for afterwards (as the swap after
// the remesh asks for polygons by key), they answer as if kept, edits made
// meanwhile included.
TEST_F(BoundaryStructureTest, ItemsByKeyAndListPositionsAnswerAfterTheBuildGaveThemBack) {
    KvBubbleStore store;
    const Handles v = MakeGrid(store.shell, 3);
    kvtest::StdoutCapture quiet;
    // Called before the build so that the build has something to give back; the checks below
    // confirm that both kinds of table and the list positions were dropped.
    ASSERT_TRUE(store.shell.Encache());
    ASSERT_EQ(store.ConstructBoundaryStructureFromShell(1), KVOK);
    const KvShellSearchTable* table = store.shell.GetSearchTable();
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->KeyTablesDeferred());
    EXPECT_EQ(store.shell.polygonList.idWatermark, 0);
    EXPECT_EQ(store.shell.vertexList.idWatermark, 0);

    // The key has to be read before the deletion, because it cannot be asked of a polygon that is
    // gone. Deleting the first polygon also shifts the list position of every later one.
    KvShellPolygonHandle gone = store.shell.FindNextPolygon(nullptr);
    const uint32_t goneKey = store.shell.GetSearchKey(gone);
    ASSERT_EQ(store.shell.DeletePolygon(gone), KVOK);
    KvShellPolygonHandle added = kvtest::AddPolygon(store.shell, {v[0], v[5], v[4]});
    ASSERT_NE(added, nullptr);
    // First lookup by key since the tables were dropped. Whatever is built to answer it must come
    // from the present list, without the deleted polygon and with the added one.
    EXPECT_EQ(table->FindPolygon(&store.shell, goneKey), nullptr);
    int32_t i = 0;
    // Positions have to count from 0 in list order with no gap where the deleted polygon was.
    for (KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr); p; p = store.shell.FindNextPolygon(p), ++i) {
        EXPECT_EQ(table->FindPolygon(&store.shell, store.shell.GetSearchKey(p)), p);
        EXPECT_EQ(store.shell.GetPolygonIdFromHandle(p), i);
    }
    // The grid's four cells give eight triangles; one was deleted and one added.
    EXPECT_EQ(i, 8);
    for (KvShellVertexHandle x : v) EXPECT_EQ(table->FindVertex(&store.shell, store.shell.GetSearchKey(x)), x);
    // Answering the lookups has brought the tables back, so they no longer count as deferred.
    EXPECT_FALSE(table->KeyTablesDeferred());
}

// The flags live in the low bits of the edge array's word: neither may
// disturb the other, and a reused attribute starts with neither.
TEST_F(BoundaryStructureTest, FaceFlagsAndEdgeArrayShareAWord) {
    KvBubbleStore store;
    const Handles v = MakeGrid(store.shell, 2);
    KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr);
    KvBubbleFace* face = store.shell.GetPolygon(p);
    // With every flag set, a stray bit left in the address, or lost from the flags, shows up in
    // the checks that follow.
    const uint16_t all = KV_BUBBLE_FACE_NO_BUBBLE | KV_BUBBLE_FACE_FROM_DECIMATION | KV_BUBBLE_FACE_NO_PLANE;
    face->SetFaceFlags(all);
    KvBubbleEdgeArray* array = face->UseFaceEdgeArray();
    ASSERT_NE(array, nullptr);
    // The array keeps just the address of this local record, which is why it can be compared
    // below.
    KvBubbleEdge edge;
    ASSERT_EQ(array->Append(&edge), KVOK);
    EXPECT_EQ(face->GetFaceFlags(), all);
    EXPECT_EQ(face->FaceEdgeArray(), array);
    // Writing fewer flags must clear the dropped bits without touching the array stored beside
    // them.
    face->SetFaceFlags(KV_BUBBLE_FACE_FROM_DECIMATION);
    ASSERT_EQ(face->GetNumEdge(), 1);
    EXPECT_EQ((*face->FaceEdgeArray())[0], &edge);
    face->ResetFaceEdgeArray();
    EXPECT_EQ(face->FaceEdgeArray(), nullptr);
    EXPECT_EQ(face->GetFaceFlags(), KV_BUBBLE_FACE_FROM_DECIMATION);

    // Fills both halves of the word again, so the deletion has something to clear in each.
    face->UseFaceEdgeArray();
    face->SetFaceFlags(all);
    ASSERT_EQ(store.shell.DeletePolygon(p), KVOK);
    // The attribute belongs to the pool and not to the polygon, so it can still be read here,
    // after its polygon is gone.
    EXPECT_EQ(face->GetFaceFlags(), 0);
    EXPECT_EQ(face->GetNumEdge(), 0);
    // The pool hands out attributes first in, first out: empty the queue.
    std::vector<const KvBubbleFace*> made;
    // Adds polygons until one receives the attribute just freed. The limit of two blocks ends the
    // loop if it does not come back, and the ASSERT below then reports it.
    while ((made.empty() || made.back() != face) && made.size() < 2 * KvBubbleAttributePool<KvBubbleFace>::kBlock) {
        made.push_back(store.shell.GetPolygon(kvtest::AddPolygon(store.shell, {v[0], v[1], v[3]})));
        ASSERT_NE(made.back(), nullptr);
    }
    ASSERT_EQ(made.back(), face);
    EXPECT_EQ(face->GetFaceFlags(), 0);
    EXPECT_EQ(face->FaceEdgeArray(), nullptr);
}

// Frames of many polygons, over more than one chunk of the shared frame
// store: released slots are reused without touching the frames still held,
// and a store emptied and filled again gives the same frames.
TEST_F(BoundaryStructureTest, FramesKeepTheirValuesAsSlotsAreReused) {
    KvBubbleStore store;
    // 48 by 48 vertices make 47 * 47 cells and so 4418 triangles, enough for the count checked
    // below.
    const int n = 48;
    const Handles v = MakeGrid(store.shell, n);
    // Only the height changes, since i % n and i / n give back the grid place. The uneven heights
    // tilt the triangles differently, so a frame read from another polygon's slot would not pass
    // for the right one.
    for (int i = 0; i < n * n; ++i)
        store.shell.ModifyVertexPosition(v[i], KvVec3(i % n, i / n, 0.3 * std::sin(0.7 * i)));
    std::vector<KvShellPolygonHandle> polygons;
    for (KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr); p; p = store.shell.FindNextPolygon(p))
        polygons.push_back(p);
    ASSERT_GT(polygons.size(), 4096u);
    // Returns copies of both axes, so the values in first stay put when the slots behind them are
    // released.
    auto frameOf = [&](KvShellPolygonHandle p) {
        const KvBubbleFace* f = store.shell.GetPolygon(p);
        return std::vector<KvVec3>{f->GetFrameU(), f->GetFrameV()};
    };
    std::vector<std::vector<KvVec3>> first;
    for (KvShellPolygonHandle p : polygons) {
        ASSERT_EQ(store.shell.GetPolygon(p)->BuildFaceInfo(store.shell), KVOK);
        first.push_back(frameOf(p));
    }
    // Every second frame is released before any is rebuilt, which leaves free slots scattered
    // among the held ones for the next loop to fill.
    for (size_t i = 0; i < polygons.size(); i += 2) store.shell.GetPolygon(polygons[i])->ResetFrame();
    for (size_t i = 0; i < polygons.size(); i += 2) {
        EXPECT_EQ(store.shell.GetPolygon(polygons[i])->GetNumProjectedVertex(), 0);
        ASSERT_EQ(store.shell.GetPolygon(polygons[i])->BuildFaceInfo(store.shell), KVOK);
    }
    // Looks at the held frames as well as the rebuilt ones, since a wrongly reused slot would
    // damage a neighbour rather than the polygon being built. Equality is exact.
    for (size_t i = 0; i < polygons.size(); ++i) ASSERT_EQ(frameOf(polygons[i]), first[i]) << i;

    ASSERT_EQ(store.ReleaseBeforeRemesh(), KVOK);
    // Rebuilds from last to first, so that a frame's value cannot depend on the order in which
    // slots are handed out. The test before the decrement lets the unsigned index reach 0 and
    // stop.
    for (size_t i = polygons.size(); i-- > 0;)
        ASSERT_EQ(store.shell.GetPolygon(polygons[i])->BuildFaceInfo(store.shell), KVOK);
    for (size_t i = 0; i < polygons.size(); ++i) ASSERT_EQ(frameOf(polygons[i]), first[i]) << i;
}

TEST_F(BoundaryStructureTest, ConstEdgeSegmentsAreListedAndTabledOnce) {
    KvBubbleStore store;
    const Handles v = MakeGrid(store.shell, 3);
    // The loop gives segments 0-1, 1-4 and 4-0, the open const edge 4-1 and 1-2. They share the
    // side between 1 and 4 but run along it in opposite directions.
    MakeConstEdge(store, 1, Pick(v, {0, 1, 4}));
    MakeConstEdge(store, 0, Pick(v, {4, 1, 2}));
    KvArray<KvShellVertexHandle> pairs;
    store.GetConstEdgeVertexPairList(pairs);
    // The list does not merge anything: two handles per segment, const edge by const edge, each in
    // its own direction. The shared side therefore appears as 1, 4 and again as 4, 1.
    EXPECT_EQ(Handles(pairs.begin(), pairs.end()), Pick(v, {0, 1, 1, 4, 4, 0, 4, 1, 1, 2}));

    store.MakeConstEdgeHashTable(256, 65536);
    ASSERT_NE(store.constEdgePairTable, nullptr);
    // The table is searched by the vertices' search keys, not their handles, with two keys to a
    // segment.
    const auto keys = [&](int a, int b) {
        return std::vector<uint32_t>{store.shell.GetSearchKey(v[a]), store.shell.GetSearchKey(v[b])};
    };
    // Asked for as 4, 1 although the loop entered it first as 1, 4. One entry has to answer for
    // both directions, and the second const edge must not add another.
    auto* shared = store.constEdgePairTable->FindElement(2, keys(4, 1).data());
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(shared->GetN(), 1);
    EXPECT_EQ((*shared)[0], (KvBubbleVertexPair{v[1], v[4]}));
    EXPECT_NE(store.constEdgePairTable->FindElement(2, keys(2, 1).data()), nullptr);
    // 0 and 2 are both on const edges, but no segment joins them directly.
    EXPECT_EQ(store.constEdgePairTable->FindElement(2, keys(0, 2).data()), nullptr);
    // Five segments were listed and the shared one counts once, which leaves four.
    EXPECT_EQ(store.constEdgePairTable->nElement, 4);
}

}  // namespace

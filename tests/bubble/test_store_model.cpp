// The store and its boundary shell: attributes, box, clean-up and the
// release of working memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bubble/store.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

using kvtest::BubbleTest;

class StoreModelTest : public BubbleTest {};

TEST_F(StoreModelTest, EveryVertexAndPolygonCarriesItsOwnAttribute) {
    KvBubbleStore store;
    auto v = kvtest::AddVertices(store.shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
    KvShellPolygonHandle p = kvtest::AddPolygon(store.shell, {v[0], v[1], v[2]});
    KvShellPolygonHandle q = kvtest::AddPolygon(store.shell, {v[1], v[3], v[2]});
    EXPECT_EQ(store.shell.GetNumVertexAttribute(), 4);
    EXPECT_EQ(store.shell.GetNumFaceAttribute(), 2);
    for (KvShellVertexHandle h : v) {
        const KvBubbleVertex* a = store.shell.GetVertex(h);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->handle, h);
        EXPECT_EQ(a->nodeBubble, nullptr);
        EXPECT_FALSE(a->IsNodeMarked());
        EXPECT_EQ(a->GetNumEdge(), 0);
        EXPECT_EQ(a->GetEdge(0), nullptr);
    }
    const KvBubbleFace* f = store.shell.GetPolygon(q);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->handle, q);
    EXPECT_EQ(f->faceGroupId, -1);
    EXPECT_EQ(f->GetFaceFlags(), 0);

    store.shell.DeletePolygon(p);
    EXPECT_EQ(store.shell.GetNumFaceAttribute(), 1);
    EXPECT_EQ(store.shell.GetVertex(nullptr), nullptr);
    EXPECT_EQ(store.shell.GetPolygon(nullptr), nullptr);

    // The freed attribute goes to the next polygon, set up afresh.
    store.shell.GetPolygon(q)->faceGroupId = 7;
    KvShellPolygonHandle r = kvtest::AddPolygon(store.shell, {v[0], v[1], v[3]});
    EXPECT_EQ(store.shell.GetPolygon(r)->faceGroupId, -1);
}

// Attributes come in blocks of 128 and go back to them: garbage collection
// frees a block only when none of its attributes is held, and the freed
// attributes of the blocks kept are taken again before a new block.
TEST_F(StoreModelTest, GarbageCollectionFreesOnlyWhollyUnusedAttributeBlocks) {
    KvBubbleStore store;
    std::vector<KvShellVertexHandle> v;
    for (int i = 0; i < 3 * 128; ++i) v.push_back(store.shell.AddVertex(KvVec3(i, 0, 0)));
    ASSERT_EQ(store.shell.vertexAttributePool.GetNumBlock(), 3);
    // A holder of a deleted vertex's attribute tells it is gone by its null
    // handle, for as long as no new vertex takes it.
    const KvBubbleVertex* stale = store.shell.GetVertex(v[0]);
    int freedInKept = 0;
    for (int i = 0; i < 3 * 128; ++i) {
        const bool middle = i >= 128 && i < 256;
        if (!middle && i % 3 != 0) continue;
        store.shell.DeleteVertex(v[i]);
        freedInKept += middle ? 0 : 1;
        v[i] = nullptr;
    }
    ASSERT_EQ(store.CollectGarbage(), KVOK);
    EXPECT_EQ(store.shell.vertexAttributePool.GetNumBlock(), 2);
    std::vector<KvShellVertexHandle> visited;
    store.shell.ForEachVertexAttribute([&](KvBubbleVertex& a) { visited.push_back(a.handle); });
    std::vector<KvShellVertexHandle> kept;
    for (KvShellVertexHandle h : v)
        if (h) kept.push_back(h);
    EXPECT_EQ(visited, kept);  // in the order the vertices were made
    for (KvShellVertexHandle h : kept) EXPECT_EQ(store.shell.GetVertex(h)->handle, h);
    EXPECT_EQ(stale->handle, nullptr);

    for (int i = 0; i < freedInKept; ++i) {
        KvShellVertexHandle h = store.shell.AddVertex(KvVec3(0, i, 0));
        ASSERT_EQ(store.shell.GetVertex(h)->handle, h);
    }
    EXPECT_EQ(store.shell.vertexAttributePool.GetNumBlock(), 2);
    store.shell.AddVertex(KvVec3(0, 0, 1));
    EXPECT_EQ(store.shell.vertexAttributePool.GetNumBlock(), 3);
    EXPECT_EQ(store.shell.GetNumVertexAttribute(), store.shell.GetNumVertex());
}

// Freed attributes are taken again in the order they were freed, and a
// reused one starts bare: no frame, no face bubbles, no mark, no edges. A
// holder of a freed face sees no frame while it waits.
TEST_F(StoreModelTest, FreedAttributesAreReusedFirstInFirstOutAndBare) {
    KvBubbleStore store;
    auto v = kvtest::AddVertices(store.shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}});
    std::vector<KvShellPolygonHandle> p = {kvtest::AddPolygon(store.shell, {v[0], v[1], v[2]}),
                                           kvtest::AddPolygon(store.shell, {v[1], v[3], v[2]}),
                                           kvtest::AddPolygon(store.shell, {v[1], v[4], v[3]})};
    std::vector<const KvBubbleFace*> faces;
    for (KvShellPolygonHandle h : p) {
        ASSERT_EQ(store.shell.GetPolygon(h)->BuildFaceInfo(store.shell), KVOK);
        faces.push_back(store.shell.GetPolygon(h));
    }
    ASSERT_NE(faces[0]->Frame(), nullptr);
    // The lists sit beside the attributes: a deleted polygon's must not
    // pass to the polygon that takes its attribute next.
    KvBubble onFace;
    ASSERT_EQ(store.shell.AppendFaceBubble(faces[0], &onFace), KVOK);
    ASSERT_EQ(store.shell.FaceBubbles(faces[0]).GetN(), 1);
    // The block's unused attributes come first.
    while (store.shell.GetNumFaceAttribute() < KvBubbleAttributePool<KvBubbleFace>::kBlock)
        kvtest::AddPolygon(store.shell, {v[0], v[1], v[2]});
    for (int i : {2, 0, 1}) store.shell.DeletePolygon(p[static_cast<size_t>(i)]);
    for (const KvBubbleFace* f : faces) {
        EXPECT_EQ(f->Frame(), nullptr);
        EXPECT_EQ(f->GetFrameU().SquareLength(), 0.0);
        EXPECT_EQ(f->GetNumProjectedVertex(), 0);
    }
    std::vector<const KvBubbleFace*> reused;
    for (int i = 0; i < 3; ++i)
        reused.push_back(store.shell.GetPolygon(kvtest::AddPolygon(store.shell, {v[0], v[1], v[2]})));
    EXPECT_EQ(reused[0], faces[2]);
    EXPECT_EQ(reused[1], faces[0]);
    EXPECT_EQ(reused[2], faces[1]);
    for (const KvBubbleFace* f : reused) {
        EXPECT_EQ(f->Frame(), nullptr);
        EXPECT_EQ(store.shell.FaceBubbles(f).GetN(), 0);
        EXPECT_EQ(f->GetNumEdge(), 0);
    }

    KvBubbleVertex* a = store.shell.GetVertex(v[3]);
    a->SetNodeMark(true);
    ASSERT_NE(a->UseEdgeArray(), nullptr);
    a->UseEdgeArray()->Append(nullptr);
    EXPECT_TRUE(a->IsNodeMarked());  // the mark and the edges share a word
    EXPECT_EQ(a->GetNumEdge(), 1);
    a->ResetEdgeArray();
    EXPECT_TRUE(a->IsNodeMarked());
    EXPECT_EQ(a->GetNumEdge(), 0);
    a->UseEdgeArray();
    a->SetNodeMark(false);
    EXPECT_NE(a->EdgeArray(), nullptr);
    a->SetNodeMark(true);
    const KvBubbleVertex* b = store.shell.GetVertex(v[4]);
    while (store.shell.GetNumVertexAttribute() < KvBubbleAttributePool<KvBubbleVertex>::kBlock)
        store.shell.AddVertex(KvVec3(9, 9, 9));
    store.shell.DeleteVertex(v[3]);
    store.shell.DeleteVertex(v[4]);
    const KvBubbleVertex* first = store.shell.GetVertex(store.shell.AddVertex(KvVec3(5, 5, 5)));
    const KvBubbleVertex* second = store.shell.GetVertex(store.shell.AddVertex(KvVec3(6, 6, 6)));
    EXPECT_EQ(first, a);
    EXPECT_EQ(second, b);
    EXPECT_FALSE(first->IsNodeMarked());
    EXPECT_EQ(first->EdgeArray(), nullptr);
    EXPECT_EQ(first->nodeBubble, nullptr);
}

// The remesh deletes most of what its blend made, all over the blocks:
// compaction moves the attributes still held into the first blocks in list
// order, with everything they carry, and repoints their items and node
// bubbles. A pool one of whose attributes a bubble holds where no item
// leads back stays as it was.
class AttributeCompactionTest : public StoreModelTest {
protected:
    static constexpr int kBlock = KvBubbleAttributePool<KvBubbleVertex>::kBlock;

    // Three blocks of vertices and of triangles on neighbours; one in six
    // triangles is kept and the vertices no kept one uses go.
    void SetUp() override {
        StoreModelTest::SetUp();
        const int n = 3 * kBlock;
        std::vector<KvShellVertexHandle> all;
        for (int i = 0; i < n; ++i) all.push_back(store.shell.AddVertex(KvVec3(i, i % 3 == 1 ? 1 : 0, 0)));
        std::vector<KvShellPolygonHandle> triangles;
        for (int i = 0; i < n; ++i)
            triangles.push_back(kvtest::AddPolygon(store.shell, {all[i], all[(i + 1) % n], all[(i + 2) % n]}));
        for (int i = 0; i < n; ++i) {
            if (i % 6 == 0)
                kept.push_back(triangles[i]);
            else
                store.shell.DeletePolygon(triangles[i]);
        }
        for (int i = 0; i < n; ++i) {
            if (i % 6 < 3)
                vertices.push_back(all[i]);
            else
                store.shell.DeleteVertex(all[i]);
        }
        // What the attributes carry, on a few of them.
        for (size_t i = 0; i < vertices.size(); i += 5) {
            KvBubbleVertex* a = store.shell.GetVertex(vertices[i]);
            a->SetNodeMark(i % 2 == 0);
            a->UseEdgeArray()->Append(nullptr);
            nodes.push_back(kvtest::AddNodeBubbleAt(store, vertices[i]));
        }
        for (size_t i = 0; i < kept.size(); i += 4) {
            KvBubbleFace* f = store.shell.GetPolygon(kept[i]);
            f->faceGroupId = static_cast<int32_t>(i);
            f->SetFaceFlags(KV_BUBBLE_FACE_FROM_DECIMATION);
            ASSERT_EQ(f->BuildFaceInfo(store.shell), KVOK);
            f->UseFaceEdgeArray()->Append(nullptr);
        }
        ASSERT_EQ(store.shell.vertexAttributePool.GetNumBlock(), 3);
        ASSERT_EQ(store.shell.faceAttributePool.GetNumBlock(), 3);
    }

    struct VertexLook {
        bool mark;
        const KvBubbleEdgeArray* edges;
        const KvBubble* node;
    };
    struct FaceLook {
        int32_t group;
        uint16_t flags;
        KvVec3 u;
        const KvBubbleEdgeArray* edges;
    };
    std::vector<VertexLook> VertexLooks() {
        std::vector<VertexLook> looks;
        for (KvShellVertexHandle v : vertices) {
            const KvBubbleVertex* a = store.shell.GetVertex(v);
            looks.push_back({a->IsNodeMarked(), a->EdgeArray(), a->nodeBubble});
        }
        return looks;
    }
    std::vector<FaceLook> FaceLooks() {
        std::vector<FaceLook> looks;
        for (KvShellPolygonHandle p : kept) {
            const KvBubbleFace* f = store.shell.GetPolygon(p);
            looks.push_back({f->faceGroupId, f->GetFaceFlags(), f->GetFrameU(), f->FaceEdgeArray()});
        }
        return looks;
    }
    // The attributes of the items in list order, side by side in each block.
    template <typename T, typename Items>
    static void ExpectPacked(const Items& items, T* (*attributeOf)(KvBubbleShell&, typename Items::value_type),
                             KvBubbleShell& shell) {
        for (size_t i = 0; i < items.size(); ++i) {
            T* a = attributeOf(shell, items[i]);
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->handle, items[i]);
            if (i % kBlock != 0) {
                EXPECT_EQ(a, attributeOf(shell, items[i - 1]) + 1);
            }
        }
    }
    static KvBubbleVertex* VertexOf(KvBubbleShell& shell, KvShellVertexHandle v) { return shell.GetVertex(v); }
    static KvBubbleFace* FaceOf(KvBubbleShell& shell, KvShellPolygonHandle p) { return shell.GetPolygon(p); }

    KvBubbleStore store;
    std::vector<KvShellVertexHandle> vertices;
    std::vector<KvShellPolygonHandle> kept;
    std::vector<KvBubble*> nodes;
};

TEST_F(AttributeCompactionTest, AttributesMoveWithWhatTheyCarryAndTheirHolders) {
    const std::vector<VertexLook> vertexBefore = VertexLooks();
    const std::vector<FaceLook> faceBefore = FaceLooks();
    ASSERT_EQ(store.CompactShellAttributes(), KVOK);
    EXPECT_EQ(store.shell.vertexAttributePool.GetNumBlock(), 2);
    EXPECT_EQ(store.shell.faceAttributePool.GetNumBlock(), 1);
    ExpectPacked<KvBubbleVertex>(vertices, &VertexOf, store.shell);
    ExpectPacked<KvBubbleFace>(kept, &FaceOf, store.shell);
    const std::vector<VertexLook> vertexAfter = VertexLooks();
    const std::vector<FaceLook> faceAfter = FaceLooks();
    ASSERT_EQ(vertexAfter.size(), vertexBefore.size());
    for (size_t i = 0; i < vertexAfter.size(); ++i) {
        EXPECT_EQ(vertexAfter[i].mark, vertexBefore[i].mark) << i;
        EXPECT_EQ(vertexAfter[i].edges, vertexBefore[i].edges) << i;
        EXPECT_EQ(vertexAfter[i].node, vertexBefore[i].node) << i;
    }
    for (size_t i = 0; i < faceAfter.size(); ++i) {
        EXPECT_EQ(faceAfter[i].group, faceBefore[i].group) << i;
        EXPECT_EQ(faceAfter[i].flags, faceBefore[i].flags) << i;
        EXPECT_EQ(faceAfter[i].u.x, faceBefore[i].u.x) << i;
        EXPECT_EQ(faceAfter[i].u.y, faceBefore[i].u.y) << i;
        EXPECT_EQ(faceAfter[i].edges, faceBefore[i].edges) << i;
    }
    for (size_t k = 0; k < nodes.size(); ++k) EXPECT_EQ(nodes[k]->GetNodeVertex(), store.shell.GetVertex(vertices[5 * k]));

    // The last block's unused attributes come next, bare, before a new block.
    const int64_t room = 2 * kBlock - store.shell.GetNumVertexAttribute();
    for (int64_t i = 0; i < room; ++i) {
        KvShellVertexHandle v = store.shell.AddVertex(KvVec3(0, 0, static_cast<double>(i)));
        const KvBubbleVertex* a = store.shell.GetVertex(v);
        ASSERT_EQ(a->handle, v);
        EXPECT_EQ(a->nodeBubble, nullptr);
        EXPECT_EQ(a->EdgeArray(), nullptr);
        EXPECT_FALSE(a->IsNodeMarked());
    }
    EXPECT_EQ(store.shell.vertexAttributePool.GetNumBlock(), 2);
    store.shell.AddVertex(KvVec3(1, 1, 1));
    EXPECT_EQ(store.shell.vertexAttributePool.GetNumBlock(), 3);

    // Deleting after the move unlinks the node bubble as before.
    store.shell.DeletePolygon(kept[0]);
    store.shell.DeleteVertex(vertices[0]);
    EXPECT_EQ(nodes[0]->boundaryLink, nullptr);
}

// A face bubble: its face's list need not name it.
TEST_F(AttributeCompactionTest, AFaceBubbleKeepsTheFacePoolAsItIs) {
    KvBubble* onFace = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
    onFace->SetKind(KV_BUBBLE_FACE);
    onFace->boundaryLink = store.shell.GetPolygon(kept[1]);
    const KvBubbleFace* face = store.shell.GetPolygon(kept[1]);
    ASSERT_EQ(store.CompactShellAttributes(), KVOK);
    EXPECT_EQ(store.shell.faceAttributePool.GetNumBlock(), 3);
    EXPECT_EQ(store.shell.GetPolygon(kept[1]), face);
    EXPECT_EQ(onFace->GetFace(), face);
    EXPECT_EQ(store.shell.vertexAttributePool.GetNumBlock(), 2);
}

// A second node bubble on a vertex that names the first.
TEST_F(AttributeCompactionTest, ANodeBubbleItsVertexDoesNotNameKeepsTheVertexPoolAsItIs) {
    KvBubble* second = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
    second->SetKind(KV_BUBBLE_NODE);
    second->boundaryLink = store.shell.GetVertex(vertices[0]);
    const KvBubbleVertex* held = store.shell.GetVertex(vertices[0]);
    ASSERT_EQ(store.CompactShellAttributes(), KVOK);
    EXPECT_EQ(store.shell.vertexAttributePool.GetNumBlock(), 3);
    EXPECT_EQ(store.shell.GetVertex(vertices[0]), held);
    EXPECT_EQ(second->GetNodeVertex(), held);
    EXPECT_EQ(store.shell.faceAttributePool.GetNumBlock(), 1);
}

TEST_F(StoreModelTest, AHandleOfAnotherShellIsRefused) {
    KvBubbleStore store, other;
    KvShellVertexHandle foreign = other.shell.AddVertex(KvVec3());
    kvtest::StdoutCapture capture;
    EXPECT_EQ(store.shell.GetVertex(foreign), nullptr);
    const std::string out = capture.Take();
    EXPECT_NE(out.find("KvShell::GetVertex()\n  Trying to access to a vertex by a handle for another shell!!\n"),
              std::string::npos);
}

TEST_F(StoreModelTest, DeletingAVertexUnlinksItsNodeBubble) {
    KvBubbleStore store;
    KvShellVertexHandle v = store.shell.AddVertex(KvVec3(1, 1, 1));
    store.AddNodeBubble(v, 1, nullptr);
    KvBubble* node = store.shell.GetVertex(v)->nodeBubble;
    store.shell.DeleteVertex(v);
    EXPECT_EQ(node->boundaryLink, nullptr);
    // Deleting the orphaned bubble leaves other vertices alone.
    KvShellVertexHandle w = store.shell.AddVertex(KvVec3(2, 2, 2));
    store.AddNodeBubble(w, 1, nullptr);
    store.DeleteBubble(node);
    EXPECT_NE(store.shell.GetVertex(w)->nodeBubble, nullptr);
}

TEST_F(StoreModelTest, EnlargedBoxGrowsByAnEighthOfTheLargerOfOneAndItsSide) {
    struct Case {
        double side;
        double margin;
    };
    for (const Case c : {Case{0.5, 0.125}, Case{16.0, 2.0}}) {
        KvBubbleStore store;
        kvtest::AddVertices(store.shell, {{1, 1, 1}, {1 + c.side, 1 + c.side / 2, 1 + c.side}});
        KvVec3 min, max;
        store.GetEnlargedBoundingBox(min, max);
        EXPECT_EQ(min, KvVec3(1 - c.margin, 1 - c.margin, 1 - c.margin));
        EXPECT_EQ(max, KvVec3(1 + c.side + c.margin, 1 + c.side / 2 + c.margin, 1 + c.side + c.margin));
    }
}

TEST_F(StoreModelTest, NodeBubbleCheckNeedsABubbleOnEveryVertex) {
    KvBubbleStore store;
    EXPECT_EQ(store.CheckNodeBubbleOnEveryVertex(), KVOK);
    auto v = kvtest::AddVertices(store.shell, {{0, 0, 0}, {1, 0, 0}});
    store.AddNodeBubble(v[0], 1, nullptr);
    EXPECT_EQ(store.CheckNodeBubbleOnEveryVertex(), KVERR);
    store.AddNodeBubble(v[1], 1, nullptr);
    EXPECT_EQ(store.CheckNodeBubbleOnEveryVertex(), KVOK);
    // A second call on a vertex with a node bubble makes nothing.
    EXPECT_EQ(store.AddNodeBubble(v[1], 1, nullptr), KVOK);
    EXPECT_EQ(store.GetNumBubble(), 2);
}

TEST_F(StoreModelTest, CleanUpEmptiesEveryRecordAndKeepsTheSettings) {
    KvBubbleStore store;
    store.SetGlobalScaling(2.5);
    store.SetIsotropic(1);
    store.SetTensorFieldFileName("a/field.tfd");
    auto v = kvtest::MakeFan(store.shell, 4);
    kvtest::MakeConstEdge(store, 0, {v[0], v[1], v[2]});
    store.ConstructBoundaryStructureFromShell(0);
    store.MakeConstEdgeHashTable(256, 65536);
    store.AddNodeBubble(v[0], 1, nullptr);
    store.DeleteBubble(store.CreateBubble(1));
    store.FindOrCreateFaceGroupProp(3);
    store.boundaryNormalTable.AddElement(0, KvVec3(0, 0, 1));
    store.BuildVertexTrackingTable(0);
    store.vertexValueList.Append(KvBubbleVertexValue{v[1], 0.5});
    KvListItem<KvBubbleFrontBackInfo>* fb = store.frontBackInfoList.Create();
    store.frontBackInfoTable.AddElement(1, fb);
    store.volumeList.Create();

    store.CleanUp();
    EXPECT_EQ(store.GetNumBubble(), 0);
    EXPECT_EQ(store.deletedBubbleList.GetN(), 0);
    EXPECT_EQ(store.edgeList.GetN(), 0);
    EXPECT_EQ(store.constEdgeList.GetN(), 0);
    EXPECT_EQ(store.constEdgePairTable, nullptr);
    EXPECT_EQ(store.shell.GetNumVertex(), 0);
    EXPECT_EQ(store.shell.GetNumVertexAttribute(), 0);
    EXPECT_EQ(store.shell.GetNumFaceAttribute(), 0);
    EXPECT_EQ(store.bubbleKeyTable.nElement, 0);
    EXPECT_EQ(store.vertexTrackingList.GetN(), 0);
    EXPECT_EQ(store.FindFaceGroupProp(3), nullptr);
    EXPECT_EQ(store.frontBackInfoList.GetN(), 0);
    EXPECT_EQ(store.frontBackInfoTable.nElement, 0);
    EXPECT_EQ(store.volumeList.GetN(), 0);
    EXPECT_EQ(store.vertexValueList.GetN(), 0);
    EXPECT_EQ(store.boundaryNormalTable.nElement, 0);
    EXPECT_EQ(store.boundaryNormalTable.nBucket, 1);
    EXPECT_EQ(store.globalScaling, 2.5);
    EXPECT_EQ(store.IsIsotropic(), 1);
    EXPECT_EQ(store.tensorFieldFileName, "a/field.tfd");
    EXPECT_NE(store.advancingFront2d, nullptr);

    // The search table is attached again and serves a new shell.
    ASSERT_EQ(store.shell.GetSearchTable(), store.searchTable);
    auto w = kvtest::MakeFan(store.shell, 3);
    EXPECT_EQ(store.searchTable->GetNumPolygonUsingEdge(&store.shell, w[0], w[1]), 1);
}

TEST_F(StoreModelTest, LongFileNamesAreKeptWhole) {
    KvBubbleStore store;
    const std::string name = std::string(600, 'd') + "/field.tfd";
    store.SetTensorFieldFileName(name.c_str());
    EXPECT_EQ(store.tensorFieldFileName, name);
    store.SetTensorFieldFileName(nullptr);
    EXPECT_EQ(store.tensorFieldFileName, "");
    EXPECT_EQ(store.GetInputShellFileName(), "");
}

TEST_F(StoreModelTest, ReleasedWorkingMemoryLeavesBubblesWithoutKeysOrEdges) {
    KvBubbleStore store;
    auto v = kvtest::MakeFan(store.shell, 4);
    KvBubbleEdgeGroup* group = kvtest::MakeConstEdge(store, 0, {v[0], v[1]});
    ASSERT_NE(group, nullptr);
    KvBubble* b = store.CreateBubble(1);
    for (int i = 0; i < 8; ++i) b->adjacency.Append(b);
    store.ConstructBoundaryStructureFromShell(0);
    store.Encache();

    store.ReleaseWorkingMemory();
    EXPECT_EQ(b->key, KV_BUBBLE_NO_KEY);
    EXPECT_EQ(b->adjacency.GetCapacity(), 0);
    EXPECT_EQ(store.FindEdge(v[0], v[1]), nullptr);
    EXPECT_EQ(store.bubbleKeyTable.GetCapacity(), 0u);
    EXPECT_EQ(store.advancingFront2d, nullptr);
    EXPECT_EQ(store.shell.GetPolygon(store.shell.FindNextPolygon(nullptr))->GetNumProjectedVertex(), 0);
    // Deleting no longer touches the key table, so nothing is reported.
    kvtest::StdoutCapture capture;
    store.DeleteBubble(b);
    EXPECT_EQ(capture.Take(), "");
    EXPECT_EQ(store.GetNumBubble(), 0);
}

// The adjacency is cleared before the remesh, whose peak its lists' storage
// would add to; the edge lists are refilled at once and keep theirs.
TEST_F(StoreModelTest, AdjacencyAndBubbleListsEmptyButKeepStorage) {
    KvBubbleStore store;
    auto v = kvtest::MakeFan(store.shell, 3);
    KvBubbleEdge* edge = store.CreateNewEdgeInfo(v[0], v[1]);
    KvBubble* b = kvtest::AddEdgeBubble(store, edge, KvVec3());
    store.BuildAdjacency(0, 1, 0, 1);
    ASSERT_NE(store.adjacencyTree, nullptr);
    b->adjacency.Append(b);
    store.MakeEdgeBubbleList();
    store.ClearAdjacency();
    store.ClearEdgeBubbleList();
    EXPECT_EQ(b->adjacency.GetN(), 0);
    EXPECT_GT(b->adjacency.GetCapacity(), 0);
    EXPECT_EQ(store.adjacencyTree, nullptr);  // the build's tree is not kept past a clear
    EXPECT_EQ(edge->edgeBubbleList.GetN(), 0);
    EXPECT_GT(edge->edgeBubbleList.GetCapacity(), 0);

    // Released storage leaves empty lists that a later build fills again.
    b->adjacency.Append(b);
    store.ReleaseAdjacencyStorage();
    EXPECT_EQ(b->adjacency.GetN(), 0);
    EXPECT_EQ(b->adjacency.GetCapacity(), 0);
    EXPECT_GT(edge->edgeBubbleList.GetCapacity(), 0);
    b->adjacency.Append(b);
    EXPECT_EQ(b->adjacency.GetN(), 1);
}


}  // namespace

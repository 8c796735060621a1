// The store built from a plain shell with its records, and the packing
// result written back as one: items, records, ids and face-group order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bubble/store.h"
#include "shell/ext_info.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

using kvtest::BubbleTest;

// Positions come out in list order, so comparing two of these vectors checks the order of the
// vertices as well as their coordinates.
std::vector<KvVec3> Positions(const KvShell& shell) {
    std::vector<KvVec3> out;
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v))
        out.push_back(v->payload.position);
    return out;
}

// Every polygon as the list positions of its vertices.
std::vector<std::vector<int>> PolygonIds(KvShell& shell) {
    // Encache runs before the id lookups below, as it also does wherever a test asks a shell for
    // ids directly.
    shell.Encache();
    std::vector<std::vector<int>> out;
    // Handles belong to one shell and cannot be compared with another shell's; list positions can,
    // which is how the source and the output are matched.
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        std::vector<int> ids;
        for (KvShellVertexHandle v : p->payload.vertexList) ids.push_back(shell.GetVertexIdFromHandle(v));
        out.push_back(ids);
    }
    return out;
}

// Nothing is checked here: a repeated id, a negative id or a vertex of another shell goes into the
// record as given, which the tests below rely on. The flags default to 0, a plain constraint.
KvShlExtConstEdge ConstEdgeRecord(int id, std::vector<KvShellVertexHandle> vertices, int flags = 0) {
    KvShlExtConstEdge record;
    record.id = id;
    record.flagZEFLG = flags;
    for (KvShellVertexHandle v : vertices) record.vertex.Append(v);
    return record;
}

// The unit cube as a plain shell (six quads split into triangles would do as
// well: the conversion keeps whatever polygons it gets).
class PackConversionTest : public BubbleTest {
protected:
    // The tests name vertices and polygons by their place in v and polygons, so both are filled in
    // list order from the finished cube: 8 vertices and 12 triangles.
    void SetUp() override {
        BubbleTest::SetUp();
        kvtest::MakeUnitCube(source);
        v = kvtest::AllVertices(source);
        for (KvShellPolygonHandle p = source.FindNextPolygon(nullptr); p; p = source.FindNextPolygon(p))
            polygons.push_back(p);
    }

    // A face-group record over the polygons at the given positions.
    void AddFaceGroup(int id, std::vector<int> at, int noBubble = 0) {
        // The positions index polygons without a range check, so they must lie in 0 to 11. The
        // label is made from the id, which lets a test tell which group a written record came
        // from.
        KvShlExtFaceGroup record;
        record.id = id;
        record.noBubble = noBubble;
        record.label.Set(("fg" + std::to_string(id)).c_str());
        for (int i : at) record.polygon.Append(polygons[i]);
        ext.faceGroup.Append(record);
    }

    // The ids are returned in record order, unsorted, so that the order itself can be tested.
    std::vector<int> OutputFaceGroupIds() const {
        std::vector<int> ids;
        for (const KvShlExtFaceGroup& g : outExt.faceGroup) ids.push_back(g.id);
        return ids;
    }

    // The handles in v, polygons and the records of ext belong to source, not to store.shell or
    // out; source must stay unchanged while they are in use.
    KvShell source;
    KvShlExtInfo ext;
    std::vector<KvShellVertexHandle> v;
    std::vector<KvShellPolygonHandle> polygons;
    KvBubbleStore store;
    KvShell out;
    KvShlExtInfo outExt;
};

TEST_F(PackConversionTest, NodeBubblesOnlyGiveBackTheSameSurface) {
    ext.constEdge.Append(ConstEdgeRecord(3, {v[0], v[1], v[3]}));
    AddFaceGroup(0, {0, 1, 2});
    AddFaceGroup(1, {3, 4, 5});
    ASSERT_EQ(store.ConstructFromShellAndShlExtInfo(source, ext, 0), KVOK);
    ASSERT_EQ(store.AddBubbleOnBoundaryNode(), KVOK);
    ASSERT_EQ(store.MakeShellAndShlExtInfo(out, outExt, 1), KVOK);
    EXPECT_EQ(Positions(out), Positions(source));
    EXPECT_EQ(PolygonIds(out), PolygonIds(source));
    ASSERT_EQ(outExt.constEdge.GetN(), 1);
    EXPECT_EQ(outExt.constEdge[0].id, 3);
    EXPECT_EQ(outExt.constEdge[0].vertex.GetN(), 3);
    out.Encache();
    // The edge's third vertex is v[3]. Since the output lists its vertices in the source's order,
    // it must have id 3 there too, and the stored key must be the output shell's own key for it.
    EXPECT_EQ(out.GetVertexIdFromHandle(outExt.constEdge[0].vertex[2]), 3);
    EXPECT_EQ(outExt.constEdge[0].vertexKey[2], static_cast<int>(out.GetSearchKey(outExt.constEdge[0].vertex[2])));
    ASSERT_EQ(outExt.faceGroup.GetN(), 2);
    EXPECT_STREQ(outExt.faceGroup[1].label.GetText(), "fg1");
    EXPECT_EQ(outExt.faceGroup[1].polygon.GetN(), 3);
}

// Of three records only the last survives: the first has flag 1, the second names a vertex of
// another shell. The third carries flag 2, which shows that a nonzero flag alone does not exclude
// a record.
TEST_F(PackConversionTest, ConstEdgeRecordsThatAreNoConstraintOrNameForeignVerticesStayOut) {
    KvShell other;
    KvShellVertexHandle foreign = other.AddVertex(KvVec3(5, 5, 5));
    ext.constEdge.Append(ConstEdgeRecord(1, {v[0], v[1]}, 1));
    ext.constEdge.Append(ConstEdgeRecord(2, {v[0], foreign}));
    ext.constEdge.Append(ConstEdgeRecord(3, {v[1], v[3]}, 2));
    testing::internal::CaptureStdout();
    store.ConstructFromShellAndShlExtInfo(source, ext, 0);
    testing::internal::GetCapturedStdout();
    const std::vector<KvBubbleEdgeGroup*> edges = kvtest::ConstEdges(store);
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0]->id, 3);
    EXPECT_EQ(edges[0]->flags, 2);
}

// The first 5 is kept. The second 5 is taken already and becomes 0, the smallest free id; the -1
// then becomes 1. The records stay in their original order and are not sorted by id.
TEST_F(PackConversionTest, RepeatedAndMissingConstEdgeIdsBecomeTheSmallestFreeOnes) {
    ext.constEdge.Append(ConstEdgeRecord(5, {v[0], v[1]}));
    ext.constEdge.Append(ConstEdgeRecord(5, {v[1], v[3]}));
    ext.constEdge.Append(ConstEdgeRecord(-1, {v[3], v[2]}));
    store.ConstructFromShellAndShlExtInfo(source, ext, 0);
    store.AddBubbleOnBoundaryNode();
    ASSERT_EQ(store.MakeShellAndShlExtInfo(out, outExt, 0), KVOK);
    std::vector<int> ids;
    for (const KvShlExtConstEdge& e : outExt.constEdge) ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<int>{5, 0, 1}));
}

TEST_F(PackConversionTest, FaceGroupsComeOutByAscendingIdAndUngroupedPolygonsInNone) {
    AddFaceGroup(7, {0, 2});
    AddFaceGroup(2, {1}, 1);
    AddFaceGroup(4, {3});
    store.ConstructFromShellAndShlExtInfo(source, ext, 0);
    // This is the second polygon of the list, position 1, the only member of group 2, whose record
    // asks for no bubbles.
    EXPECT_TRUE(store.shell.GetPolygon(store.shell.FindNextPolygon(store.shell.FindNextPolygon(nullptr)))->IsNoBubble());
    store.AddBubbleOnBoundaryNode();
    ASSERT_EQ(store.MakeShellAndShlExtInfo(out, outExt, 0), KVOK);
    EXPECT_EQ(OutputFaceGroupIds(), (std::vector<int>{2, 4, 7}));
    EXPECT_EQ(outExt.faceGroup[0].noBubble, 1);
    // Index 2 is group 7 after the ordering, with the polygons at positions 0 and 2. The eight
    // polygons in no group appear in no record.
    EXPECT_EQ(outExt.faceGroup[2].polygon.GetN(), 2);
    // Writing into the same outExt again still gives three groups, so the earlier records are
    // replaced, not added to. The polygon handles now refer to the store's own shell instead of
    // out.
    ASSERT_EQ(store.MakeShlExtInfo(outExt), KVOK);
    EXPECT_EQ(OutputFaceGroupIds(), (std::vector<int>{2, 4, 7}));
    EXPECT_EQ(outExt.faceGroup[2].polygon[0], store.shell.FindNextPolygon(nullptr));
}

TEST_F(PackConversionTest, FrontBackRecordsOfOneIdMergeInRecordOrder) {
    // Two records share id 9, with front/back 1/2 and 3/4; they must become one entry with fronts
    // 1, 3 and backs 2, 4.
    for (auto [front, back] : {std::pair{1, 2}, std::pair{3, 4}}) {
        KvShlExtFrontBack record;
        record.id = 9;
        record.front.Append(front);
        record.back.Append(back);
        ext.frontBack.Append(record);
    }
    store.ConstructFromShellAndShlExtInfo(source, ext, 0);
    ASSERT_EQ(store.frontBackInfoList.GetN(), 1);
    const KvBubbleFrontBackInfo& info = store.frontBackInfoList.first->payload;
    EXPECT_EQ(std::vector<int32_t>(info.frontList.begin(), info.frontList.end()), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(std::vector<int32_t>(info.backList.begin(), info.backList.end()), (std::vector<int32_t>{2, 4}));
}

TEST_F(PackConversionTest, RecordsOfTheStoresOwnShellAreBuiltWithoutTouchingIt) {
    kvtest::MakeUnitCube(store.shell);
    // The handles are taken before the call; finding the same ones afterwards shows that the shell
    // was neither copied nor rebuilt when it is its own source.
    const std::vector<KvShellVertexHandle> mine = kvtest::AllVertices(store.shell);
    KvShlExtInfo own;
    own.constEdge.Append(ConstEdgeRecord(4, {mine[0], mine[1]}));
    own.constVertex.Append(mine[6]);
    ASSERT_EQ(store.ConstructFromShellAndShlExtInfo(store.shell, own, 0), KVOK);
    EXPECT_EQ(kvtest::AllVertices(store.shell), mine);
    EXPECT_EQ(store.shell.GetNumPolygon(), 12);
    EXPECT_EQ(kvtest::ConstEdges(store).size(), 1u);
    EXPECT_TRUE(store.shell.GetVertex(mine[6])->IsNodeMarked());
}

TEST_F(PackConversionTest, FreeBubblesBecomeVerticesOfNoPolygonAndReleaseLeavesTheSameOutput) {
    KvShell kept;
    KvShlExtInfo keptExt;
    // Each pass uses a fresh store and its own target, so the outputs with and without release can
    // be compared after the loop.
    for (int release : {0, 1}) {
        SCOPED_TRACE(release);
        KvBubbleStore s;
        s.ConstructFromShellAndShlExtInfo(source, ext, 0);
        s.AddNodeBubble(kvtest::AllVertices(s.shell)[0], 1, nullptr);
        KvBubble* free = s.CreateBubble(1);
        free->position = KvVec3(0.5, 0.5, 0.5);
        KvShell& target = release == 0 ? kept : out;
        KvShlExtInfo& targetExt = release == 0 ? keptExt : outExt;
        ASSERT_EQ(s.MakeShellAndShlExtInfo(target, targetExt, release), KVOK);
        // One vertex per bubble, then one per vertex without a bubble.
        ASSERT_EQ(target.GetNumVertex(), 2 + 7);
        // Bubble vertices come first, the node bubble's and then the free one's, so the second
        // vertex must be used by no polygon.
        const KvShellVertexHandle second = target.FindNextVertex(target.FindNextVertex(nullptr));
        EXPECT_EQ(target.GetVertexReferenceCount(second), 0);
        EXPECT_EQ(s.GetNumFreeBubble(), release == 1 ? 0 : 1);
    }
    EXPECT_EQ(Positions(out), Positions(kept));
    EXPECT_EQ(PolygonIds(out), PolygonIds(kept));
}

TEST_F(PackConversionTest, OnlyTrackingOfNodeBubblesIsWritten) {
    store.ConstructFromShellAndShlExtInfo(source, ext, 0);
    store.AddNodeBubble(kvtest::AllVertices(store.shell)[2], 1, nullptr);
    KvBubble* onFace = store.CreateBubble(1);
    onFace->SetKind(KV_BUBBLE_FACE);
    onFace->boundaryLink = store.shell.GetPolygon(store.shell.FindNextPolygon(nullptr));
    // The table is built once both bubbles exist and has an entry for each; only the node bubble's
    // entry reaches the output.
    ASSERT_EQ(store.BuildVertexTrackingTable(1), KVOK);
    ASSERT_EQ(store.vertexTrackingList.GetN(), 2);
    ASSERT_EQ(store.MakeShellAndShlExtInfo(out, outExt, 0), KVOK);
    ASSERT_EQ(outExt.vertexLink.GetN(), 1);
    EXPECT_EQ(outExt.vertexLink[0].kind, KVSRM_MAP_VERTEX);
    // The node bubble was created first, so its vertex leads the output. value1 holds 2, the list
    // position of the vertex it sits on.
    EXPECT_EQ(outExt.vertexLink[0].vertex, out.FindNextVertex(nullptr));
    EXPECT_EQ(outExt.vertexLink[0].value1, 2);
}

TEST_F(PackConversionTest, EnclosedVolumeCountsOnlyMeshedFaceGroups) {
    AddFaceGroup(0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    store.ConstructFromShellAndShlExtInfo(source, ext, 0);
    EXPECT_NEAR(store.GetEnclosedVolume(), 1.0, 1e-12);
    // With flagI at 1 the group no longer counts as meshed. It holds all 12 triangles, so the
    // volume falls from 1 to exactly 0.
    store.FindFaceGroupProp(0)->flagI = 1;
    EXPECT_EQ(store.GetEnclosedVolume(), 0.0);
}

}  // namespace

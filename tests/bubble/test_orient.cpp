// Orientation of remeshed polygons from the recorded bubble normals and
// from oriented neighbours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bubble/store.h"
#include "tests/bubble/shallow_region_fixtures.h"

namespace {

using kvtest::AddPolygon;
using kvtest::AddVertices;
using kvtest::Corners;

class OrientTest : public kvtest::BubbleTest {
protected:
    // A node bubble on the vertex whose recorded normal is given.
    void Record(KvShellVertexHandle v, const KvVec3& normal) {
        KvBubble* b = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
        KvBubbleVertex* vertex = store.shell.GetVertex(v);
        b->SetKind(KV_BUBBLE_NODE);
        b->boundaryLink = vertex;
        vertex->nodeBubble = b;
        table.AddElement(b->key, normal);
    }
    KvVec3 NormalOf(KvShellPolygonHandle p) const { return store.shell.GetNormalOfPolygon(p); }

    KvBubbleStore store;
    KvBubbleNormalTable table;
};

TEST_F(OrientTest, ATriangleAgainstItsBubbleNormalsIsTurned) {
    const std::vector<KvShellVertexHandle> v = AddVertices(store.shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const KvShellPolygonHandle p = AddPolygon(store.shell, {v[0], v[2], v[1]});  // faces -z
    for (KvShellVertexHandle u : v) Record(u, KvVec3(0, 0, 1));
    ASSERT_EQ(store.OrientPolygonByBubbleNormal(table), 1);
    EXPECT_EQ(Corners(store.shell, p), (std::vector<KvShellVertexHandle>{v[1], v[2], v[0]}));
    EXPECT_NEAR(NormalOf(p).z, 1.0, 1e-12);
}

// Square v0 v1 v2 v3 in z = 0 split along v0-v2: the first triangle keeps
// its normal (0, 0, 1), the second has none and no bubbles.
struct NeighbourCase {
    const char* name;
    bool consistent;  // the second runs against the first along v0-v2
};

class OrientNeighbourTest : public OrientTest, public testing::WithParamInterface<NeighbourCase> {};

TEST_P(OrientNeighbourTest, APolygonWithoutBubblesFollowsItsOrientedNeighbour) {
    const std::vector<KvShellVertexHandle> v = AddVertices(store.shell, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    const KvShellPolygonHandle first = AddPolygon(store.shell, {v[0], v[1], v[2]});
    store.shell.SetNormalOfPolygon(first, KvVec3(0, 0, 1));
    const KvShellPolygonHandle second = GetParam().consistent ? AddPolygon(store.shell, {v[0], v[2], v[3]})
                                                            : AddPolygon(store.shell, {v[2], v[0], v[3]});
    const std::vector<KvShellVertexHandle> before = Corners(store.shell, second);
    ASSERT_EQ(store.OrientPolygonByBubbleNormal(table), 1);
    const std::vector<KvShellVertexHandle> after = Corners(store.shell, second);
    if (GetParam().consistent)
        EXPECT_EQ(after, before);
    else
        EXPECT_EQ(after, std::vector<KvShellVertexHandle>(before.rbegin(), before.rend()));
    EXPECT_NEAR(NormalOf(second).z, 1.0, 1e-12);
    EXPECT_EQ(NormalOf(first).z, 1.0);
    EXPECT_EQ(Corners(store.shell, first), (std::vector<KvShellVertexHandle>{v[0], v[1], v[2]}));
}

INSTANTIATE_TEST_SUITE_P(Cases, OrientNeighbourTest,
                         testing::Values(NeighbourCase{"OppositeAlongTheSharedEdge", true},
                                         NeighbourCase{"SameWayAlongTheSharedEdge", false}),
                         [](const testing::TestParamInfo<NeighbourCase>& info) { return info.param.name; });

TEST_F(OrientTest, OrientationSpreadsOnlyFromOrientedNeighbours) {
    // A strip t0 t1 t2; t0 is oriented, t1 and t2 are not, and t2 runs
    // against t1. Visited first, t1 must follow t0, not t2.
    const std::vector<KvShellVertexHandle> v =
        AddVertices(store.shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 2, 0}});
    const KvShellPolygonHandle t1 = AddPolygon(store.shell, {v[2], v[1], v[3]});  // against t0
    const KvShellPolygonHandle t2 = AddPolygon(store.shell, {v[2], v[3], v[4]});  // against t1
    const KvShellPolygonHandle t0 = AddPolygon(store.shell, {v[0], v[1], v[2]});
    store.shell.SetNormalOfPolygon(t0, KvVec3(0, 0, 1));
    ASSERT_EQ(store.OrientPolygonByBubbleNormal(table), 1);
    for (KvShellPolygonHandle p : {t0, t1, t2}) {
        KvVec3 n;
        ASSERT_EQ(store.shell.ComputeNormalOfPolygon(n, p), KVOK);
        EXPECT_GT(n.z, 0.0);
        EXPECT_GT(NormalOf(p).z, 0.0);
    }
    for (const auto& [edge, count] : kvtest::EdgeUse(store.shell)) EXPECT_LE(count, 2);
}

TEST_F(OrientTest, AShellWhoseNormalsAreAllSetIsLeftAlone) {
    kvtest::MakeUnitCube(store.shell);
    store.RebuildShellSearchTable();
    store.shell.AutoComputeNormalAll(1, 1);
    // One polygon turned inside out, with its stored normal kept.
    const KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr);
    std::vector<KvShellVertexHandle> c = Corners(store.shell, p);
    std::swap(c[1], c[2]);
    store.shell.ModifyPolygon(p, 3, c.data());
    for (KvShellVertexHandle v : kvtest::AllVertices(store.shell)) Record(v, KvVec3(1, 1, 1));
    const std::string before = kvtest::DescribeShell(store.shell);
    std::vector<KvVec3> normals;
    for (KvShellPolygonHandle q : kvtest::AllPolygons(store.shell)) normals.push_back(NormalOf(q));

    ASSERT_EQ(store.OrientPolygonByBubbleNormal(table), 1);
    EXPECT_EQ(kvtest::DescribeShell(store.shell), before);
    size_t i = 0;
    for (KvShellPolygonHandle q : kvtest::AllPolygons(store.shell)) EXPECT_TRUE(NormalOf(q) == normals[i++]);
}

}  // namespace

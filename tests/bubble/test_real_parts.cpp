// The test parts loaded into a store: boundary structure, a node bubble on
// every vertex, clean-up.
#include <gtest/gtest.h>

#include <string>

#include "bubble/store.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

// Each named part goes through a whole life in one store: loading, building of the boundary
// structure, node bubbles, clean-up and a second loading. The boundary structure is built from the
// loaded shell and must give one attribute per vertex and per polygon, and a plane on every face.
// The vertex count of the first load is the yardstick for the node bubbles and for the reload.
class RealPartTest : public kvtest::BubbleTest, public testing::WithParamInterface<const char*> {};

TEST_P(RealPartTest, EveryVertexGetsANodeBubble) {
    const std::string path = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + GetParam() + ".srf";
    KvBubbleStore store;
    {
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(store.shell.LoadSrf(path.c_str(), nullptr, nullptr), KVOK);
        ASSERT_EQ(store.ConstructBoundaryStructureFromShell(1), KVOK);
    }
    const int64_t nVertex = store.shell.GetNumVertex();
    ASSERT_GT(nVertex, 0);
    EXPECT_EQ(store.shell.GetNumVertexAttribute(), nVertex);
    EXPECT_EQ(store.shell.GetNumFaceAttribute(), store.shell.GetNumPolygon());
    int64_t framed = 0;
    for (KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr); p; p = store.shell.FindNextPolygon(p)) {
        const KvBubbleFace* face = store.shell.GetPolygon(p);
        // A face without a plane is skipped, yet the count after the loop must equal the polygon
        // count, so one such face fails the test.
        if (face->faceFlags & KV_BUBBLE_FACE_NO_PLANE) continue;
        ++framed;
        EXPECT_EQ(face->GetNumProjectedVertex(), store.shell.GetNumVertexOfPolygon(p));
        EXPECT_NEAR(store.shell.GetNormalOfPolygon(p).Length(), 1.0, 1e-9);
    }
    EXPECT_EQ(framed, store.shell.GetNumPolygon());

    // Every vertex is marked first, so the number of node bubbles can be compared with the vertex
    // count.
    store.shell.ForEachVertexAttribute([&](KvBubbleVertex& vertex) { vertex.SetNodeMark(true); });
    ASSERT_EQ(store.AddNodeBubble(KV_BUBBLE_JERRYBEAN, nullptr), KVOK);
    EXPECT_EQ(store.CheckNodeBubbleOnEveryVertex(), KVOK);
    EXPECT_EQ(store.GetNumNodeBubble(), nVertex);

    store.CleanUp();
    EXPECT_EQ(store.GetNumBubble(), 0);
    EXPECT_EQ(store.shell.GetNumVertex(), 0);
    EXPECT_EQ(store.shell.GetNumVertexAttribute(), 0);
    // The store takes a second part after its clean-up.
    kvtest::StdoutCapture quiet;
    ASSERT_EQ(store.shell.LoadSrf(path.c_str(), nullptr, nullptr), KVOK);
    EXPECT_EQ(store.shell.GetNumVertex(), nVertex);
    EXPECT_EQ(store.ConstructBoundaryStructureFromShell(0), KVOK);
}

INSTANTIATE_TEST_SUITE_P(Surfaces, RealPartTest, testing::Values("lever", "object", "sphere-surf", "t13_data"));

}  // namespace

// Adjacency over a test part: node bubbles on its vertices and a face
// bubble on every polygon, built and trimmed on several threads.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bubble/store.h"
#include "tests/bubble/adjacency_fixtures.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

class AdjacencyRealPartTest : public kvtest::BubbleTest {};

TEST_F(AdjacencyRealPartTest, NoLinkAcrossAWallOfOneFaceGroup) {
    const std::string path = std::string(KV_TEST_DATA_DIR) + "/surfaces/t13_data.srf";
    KvBubbleStore store;
    store.SetIsotropic(1);
    auto quiet = std::make_unique<kvtest::StdoutCapture>();
    ASSERT_EQ(store.shell.LoadSrf(path.c_str(), nullptr, nullptr), KVOK);
    ASSERT_EQ(store.ConstructBoundaryStructureFromShell(1), KVOK);
    ASSERT_EQ(store.AutoCreateFaceGroup(), KVOK);
    for (auto* it = store.shell.vertexAttributeList.first; it; it = it->next) it->payload.nodeMark = 1;
    ASSERT_EQ(store.AddNodeBubble(KV_BUBBLE_JERRYBEAN, nullptr), KVOK);
    for (KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr); p; p = store.shell.FindNextPolygon(p)) {
        KvVec3 centre;
        const int n = store.shell.GetNumVertexOfPolygon(p);
        for (int i = 0; i < n; ++i) centre += p->payload.vertexList[i]->payload.position / n;
        KvBubble* b = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
        b->SetKind(KV_BUBBLE_FACE);
        b->boundaryLink = store.shell.GetPolygon(p);
        b->position = centre;
    }
    for (auto* it = store.bubbleList.first; it; it = it->next) it->payload.SetSize(3.0);
    ASSERT_EQ(store.BuildAdjacency(0, KV_BUBBLE_JERRYBEAN, 0, 4), KVOK);
    int64_t opposite = 0, faceLinks = 0;
    auto countOpposite = [&] {
        opposite = faceLinks = 0;
        for (auto* it = store.bubbleList.first; it; it = it->next) {
            const KvBubble& b = it->payload;
            const KvBubbleFace* f = b.GetFace();
            if (!f) continue;
            for (const KvBubble* n : b.adjacency) {
                const KvBubbleFace* g = n->GetFace();
                if (!g || g->faceGroupId != f->faceGroupId) continue;
                ++faceLinks;
                if (f->GetNormal(store.shell).Dot(g->GetNormal(store.shell)) < 0.0) ++opposite;
            }
        }
    };
    countOpposite();
    quiet.reset();
    ASSERT_GT(opposite, 0);  // the part has walls thinner than the bubbles' reach
    quiet = std::make_unique<kvtest::StdoutCapture>();
    ASSERT_EQ(store.RefineAdjacency(0.99, 0, 0, 4), KVOK);
    quiet.reset();
    countOpposite();
    EXPECT_EQ(opposite, 0);
    EXPECT_GT(faceLinks, 0);
    kvtest::ExpectCleanSymmetricLists(store);
}

}  // namespace

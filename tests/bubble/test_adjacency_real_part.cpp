// Adjacency over a test part: node bubbles on its vertices and a face
// bubble on every polygon, built and trimmed on several threads.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bubble/store.h"
#include "field/tensor_field.h"
#include "tests/bubble/adjacency_fixtures.h"
#include "tests/bubble/bubble_fixtures.h"
#include "tests/bubble/placed_part.h"

namespace {

class AdjacencyRealPartTest : public kvtest::BubbleTest {};

// Normals of two sides of a wall; faces at a right angle give rounding
// noise of either sign and are not a wall.
bool Facing(const KvVec3& a, const KvVec3& b) { return a.Dot(b) < -1e-6; }

TEST_F(AdjacencyRealPartTest, NoLinkAcrossAWallOfOneFaceGroup) {
    const std::string path = std::string(KV_TEST_DATA_DIR) + "/surfaces/t13_data.srf";
    KvBubbleStore store;
    store.SetIsotropic(1);
    auto quiet = std::make_unique<kvtest::StdoutCapture>();
    ASSERT_EQ(store.shell.LoadSrf(path.c_str(), nullptr, nullptr), KVOK);
    ASSERT_EQ(store.ConstructBoundaryStructureFromShell(1), KVOK);
    ASSERT_EQ(store.AutoCreateFaceGroup(), KVOK);
    store.shell.ForEachVertexAttribute([&](KvBubbleVertex& vertex) { vertex.SetNodeMark(true); });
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
                if (Facing(f->GetNormal(store.shell), g->GetNormal(store.shell))) ++opposite;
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

// Bubbles placed on the faces and inside the part as the packing stage
// places them, then built and trimmed as it does. A free bubble keeps the
// natural neighbours of a packing, about fourteen; a surface bubble keeps
// its ring on the surface and the few free bubbles it faces. The part is
// thin-walled, so most bubbles lie on its surface and the two kinds are
// judged apart. No link crosses a wall.
TEST_F(AdjacencyRealPartTest, PlacedPopulationKeepsItsNaturalNeighbours) {
    KvUniformField field;
    std::unique_ptr<KvBubbleStore> store = kvtest::PlacedPart("t13_data", field, 0.03);
    ASSERT_NE(store, nullptr);
    KvBubbleStore& s = *store;
    ASSERT_GT(s.GetNumFaceBubble(), 0);
    ASSERT_GT(s.GetNumFreeBubble(), 100);
    {
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(s.ApplyTensorFieldAll(&field, nullptr, 1, 1, 4), KVOK);
        ASSERT_EQ(s.BuildAdjacency(0, KV_BUBBLE_JERRYBEAN, 0, 4), KVOK);
        ASSERT_EQ(s.RefineAdjacency(0.99, 0, 0, 4), KVOK);
    }
    int64_t links[2] = {0, 0}, count[2] = {0, 0}, opposite = 0;
    for (const auto* it = s.bubbleList.first; it; it = it->next) {
        const KvBubble& b = it->payload;
        const int surface = b.GetKind() == KV_BUBBLE_FREE ? 0 : 1;
        links[surface] += b.adjacency.GetN();
        ++count[surface];
        const KvBubbleFace* f = b.GetFace();
        if (!f) continue;
        for (const KvBubble* n : b.adjacency) {
            const KvBubbleFace* g = n->GetFace();
            if (g && g->faceGroupId == f->faceGroupId && Facing(f->GetNormal(s.shell), g->GetNormal(s.shell)))
                ++opposite;
        }
    }
    const double freeMean = static_cast<double>(links[0]) / static_cast<double>(count[0]);
    const double surfaceMean = static_cast<double>(links[1]) / static_cast<double>(count[1]);
    EXPECT_GE(freeMean, 10.0);
    EXPECT_LE(freeMean, 20.0);
    EXPECT_GE(surfaceMean, 5.0);
    EXPECT_LE(surfaceMean, 10.0);
    EXPECT_EQ(opposite, 0);
    kvtest::ExpectCleanSymmetricLists(s);
}

}  // namespace

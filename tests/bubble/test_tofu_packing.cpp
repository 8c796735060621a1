// Tofu packings with their population control: a slab packs into rows
// along the axes, and the pass gives the same bubbles for any thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bubble/store.h"
#include "foundation/random.h"
#include "tests/bubble/bubble_fixtures.h"
#include "tests/bubble/packing_loop.h"

namespace {

class TofuPackingTest : public kvtest::BubbleTest {};

// A box [0, sx] x [0, sy] x [0, sz] with a face group per side and its
// twelve sides as const edges.
void MakeBoxWithConstEdges(KvBubbleStore& s, const KvVec3& extent) {
    kvtest::MakeUnitCube(s.shell);
    const std::vector<KvShellVertexHandle> v = kvtest::AllVertices(s.shell);
    for (KvShellVertexHandle h : v) {
        const KvVec3 p = h->payload.position;
        s.shell.ModifyVertexPosition(h, KvVec3(p.x * extent.x, p.y * extent.y, p.z * extent.z));
    }
    int polygon = 0;
    for (KvShellPolygonHandle p = s.shell.FindNextPolygon(nullptr); p; p = s.shell.FindNextPolygon(p))
        s.shell.GetPolygon(p)->faceGroupId = polygon++ / 2;
    for (int a = 0; a < 8; ++a)
        for (int bit = 1; bit < 8; bit <<= 1)
            if (!(a & bit)) kvtest::MakeConstEdge(s, 0, {v[a], v[a | bit]});
}

// Free bubbles whose centres lie at least `margin` inside the box.
std::vector<const KvBubble*> InteriorFreeBubbles(const KvBubbleStore& s, const KvVec3& extent, double margin) {
    std::vector<const KvBubble*> out;
    for (const auto* it = s.bubbleList.first; it; it = it->next) {
        const KvBubble& b = it->payload;
        if (b.GetKind() != KV_BUBBLE_FREE) continue;
        bool inside = true;
        for (int k = 0; k < 3; ++k) inside &= b.position[k] > margin && b.position[k] < extent[k] - margin;
        if (inside) out.push_back(&b);
    }
    return out;
}

// Whether some neighbour lies within 0.3 of each of (±2,0,0), (0,±2,0),
// (0,0,±2) in the bubble's local units.
bool HasSixAlignedNeighbours(const KvBubbleStore& s, const KvBubble& b) {
    KvBubbleNeighbourList list;
    s.MakeLocalNeighbourList(list, &b);
    for (int slot = 0; slot < 6; ++slot) {
        KvVec3 target;
        target[slot % 3] = slot < 3 ? 2.0 : -2.0;
        bool found = false;
        for (const KvBubbleLocalNeighbour& n : list) found |= (n.localPosition - target).Length() <= 0.3;
        if (!found) return false;
    }
    return true;
}

// A phase of 150 iterations: the cycle at 80 changes the population, the
// one at 120 only marks. (Longer phases lose rows next to the walls: a row
// stretched a few percent has a pair sum just above the band and splits.)
TEST_F(TofuPackingTest, ASlabStaysInRowsAlongTheAxesThroughAPopulationCycle) {
    const KvVec3 extent(10, 10, 2);
    KvBubbleStore s;
    KvUniformField field;
    field.SetSize(0.5);
    {
        kvtest::StdoutCapture quiet;
        MakeBoxWithConstEdges(s, extent);
        ASSERT_EQ(s.ConstructBoundaryStructureFromShell(1), KVOK);
        s.SetIsotropic(1);
        ASSERT_EQ(s.PrepareShellLattice(0), KVOK);
        s.AddNodeBubbleOnConstEdgeVertex(KV_BUBBLE_TOFU, &field);
        ASSERT_EQ(s.AddEdgeBubble(&field, KV_BUBBLE_TOFU, 0.0), KVOK);
        s.FixEdgeBubble();
        ASSERT_EQ(s.AddFaceBubble(&field, KV_BUBBLE_TOFU, 0.0, nullptr), KVOK);
        s.FixFaceBubble();
        ASSERT_EQ(s.AddInteriorBubble(&field, KV_BUBBLE_TOFU, 4, nullptr), KVOK);
        s.UnfixNonNodeBubble();
        kvtest::PreparePacking(s, field, KV_BUBBLE_TOFU, 4);
        kvtest::RunPacking(s, field, KV_BUBBLE_TOFU, 4, 1, 150);
        kvtest::RebuildAdjacency(s, KV_BUBBLE_TOFU, 4);
    }
    const std::vector<const KvBubble*> interior = InteriorFreeBubbles(s, extent, 0.75);
    ASSERT_GT(interior.size(), 40u);
    size_t aligned = 0;
    for (const KvBubble* b : interior) aligned += HasSixAlignedNeighbours(s, *b);
    EXPECT_GE(static_cast<double>(aligned), 0.9 * static_cast<double>(interior.size()))
        << aligned << " of " << interior.size();
}

// Face bubbles on a jittered grid over the polygons of a box of side n
// and free bubbles on a jittered grid inside it, some missing and some
// doubled, spacing 1 and size 0.5.
std::unique_ptr<KvBubbleStore> JitteredBox(int n) {
    auto store = std::make_unique<KvBubbleStore>();
    KvBubbleStore& s = *store;
    kvtest::StdoutCapture quiet;
    kvtest::MakeBox(s.shell, n);
    s.ConstructBoundaryStructureFromShell(1);
    s.SetIsotropic(1);
    s.PrepareShellLattice(0);
    KvRandom random(11);
    auto jitter = [&] { return (random.NextUnit() - 0.5) * 0.4; };
    auto add = [&](uint32_t kind, void* link, const KvVec3& p) {
        KvBubble* b = s.CreateBubble(KV_BUBBLE_TOFU);
        b->SetKind(kind);
        b->boundaryLink = link;
        b->position = p;
    };
    for (KvShellPolygonHandle p = s.shell.FindNextPolygon(nullptr); p; p = s.shell.FindNextPolygon(p)) {
        KvBubbleFace* face = s.shell.GetPolygon(p);
        const KvVec3 normal = face->GetNormal(s.shell);
        const int flat = std::fabs(normal.x) > 0.5 ? 0 : (std::fabs(normal.y) > 0.5 ? 1 : 2);
        const double level = kvtest::Corners(s.shell, p)[0]->payload.position[flat];
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                KvVec3 q;
                q[flat] = level;
                q[(flat + 1) % 3] = i + 0.5 + jitter();
                q[(flat + 2) % 3] = j + 0.5 + jitter();
                if (face->CheckInside(s.shell, q) == KVINSIDE) add(KV_BUBBLE_FACE, face, q);
            }
    }
    for (int k = 1; k + 1 < n; ++k)
        for (int j = 1; j + 1 < n; ++j)
            for (int i = 1; i + 1 < n; ++i) {
                const double r = random.NextUnit();
                if (r < 0.05) continue;
                const KvVec3 q(i + 0.5 + jitter(), j + 0.5 + jitter(), k + 0.5 + jitter());
                add(KV_BUBBLE_FREE, nullptr, q);
                if (r < 0.08) add(KV_BUBBLE_FREE, nullptr, q + KvVec3(0.3, 0.0, 0.0));
            }
    return store;
}

struct Fingerprint {
    std::vector<uint32_t> keyAndState;
    std::vector<KvVec3> position;
    std::string lines;

    bool operator==(const Fingerprint& o) const {
        return keyAndState == o.keyAndState && lines == o.lines && position.size() == o.position.size() &&
               std::memcmp(position.data(), o.position.data(), position.size() * sizeof(KvVec3)) == 0;
    }
};

// One pass over the same packing on each thread count.
TEST_F(TofuPackingTest, ThePassGivesTheSameBubblesForAnyThreadCount) {
    KvUniformField field;
    field.SetSize(0.5);
    std::vector<Fingerprint> runs;
    int64_t before = 0;
    for (int nThread : {1, 8, 8}) {
        std::unique_ptr<KvBubbleStore> store = JitteredBox(24);
        KvBubbleStore& s = *store;
        before = s.GetNumBubble();
        Fingerprint f;
        {
            kvtest::StdoutCapture out;
            kvtest::PreparePacking(s, field, KV_BUBBLE_TOFU, 8);
            s.RequestAdjacencyUpdateAll();
            s.ResetDeletionState();
            kvtest::RebuildAdjacency(s, KV_BUBBLE_TOFU, 8);
            s.AssignBubbleToThread(nThread);
            s.PopulationControlForTofu(1, 1, &field, 0.0, nThread, nullptr);
            f.lines = out.Take();
        }
        for (const auto* it = s.bubbleList.first; it; it = it->next) {
            f.keyAndState.push_back(it->payload.key);
            f.keyAndState.push_back(it->payload.flags);
            f.position.push_back(it->payload.position);
        }
        runs.push_back(std::move(f));
    }
    EXPECT_GT(before, 10000);
    EXPECT_TRUE(runs[1] == runs[0]);
    EXPECT_TRUE(runs[2] == runs[1]);
    // The pass did all three things it can do.
    int marked = 0, added = 0;
    for (size_t i = 1; i < runs[0].keyAndState.size(); i += 2) {
        const auto state = static_cast<KvBubbleDeletionState>((runs[0].keyAndState[i] >> 8) & 0xF);
        marked += state == KvBubbleDeletionState::Marked;
        added += state == KvBubbleDeletionState::New;
    }
    EXPECT_GT(marked, 100);
    EXPECT_GT(added, 100);
    EXPECT_NE(runs[0].lines.find(" face Tofus added.\n"), std::string::npos);
}

}  // namespace

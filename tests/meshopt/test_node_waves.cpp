#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/parallel.h"
#include "meshopt/node_waves.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/meshopt/smoothing_fixtures.h"

namespace {

using kvtest::AddTetBlock;
using kvtest::AllPositionBits;

// The plain centroid of the far ends of the node's edges: every bit of the
// result depends on which of them have moved before.
void MoveToCentroid(KvHexDominantMesh* m, KvMeshNodeHandle h) {
    KvVec3 sum;
    int n = 0;
    for (KvMeshEdgeHandle e : m->GetNode(h)->edgeList) {
        sum += m->GetNodePosition(m->GetOtherNodeOfEdge(e, h));
        ++n;
    }
    m->SetNodePosition(h, sum / n);
}

// A jittered block's inner nodes, every third one listed again at the end,
// and every fifth one of the list left still.
struct WaveBlock {
    static constexpr int kSide = 5;
    KvHexDominantMesh mesh;
    std::vector<KvMeshNodeHandle> order;

    WaveBlock() {
        AddTetBlock(mesh, kSide);
        kvtest::PerturbInteriorNodes(mesh, kSide, 0.3, 11);
        for (KvMeshNodeHandle h = mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh.FindNextNode(h))
            if (!mesh.IsBoundaryNode(h)) order.push_back(h);
        for (size_t i = 0, n = order.size(); i < n; i += 3) order.push_back(order[i]);
    }
    bool Moves(KvMeshNodeHandle h) const {
        for (size_t i = 0; i < order.size(); i += 5)
            if (order[i] == h) return false;
        return true;
    }
};

// Passes planned together, each node waiting only for the nodes around it
// in its own pass and the pass before, leave every position as the plain
// passes one after another, on any number of lanes, and with lanes that
// run one after another on the calling thread. One node's first move is
// slow, so that the next pass comes round to its neighbours meanwhile.
TEST(NodeWaves, PassesTogetherMoveAsPlainPassesOneAfterAnother) {
    const int passes = 4;
    WaveBlock plain;
    for (int pass = 0; pass < passes; ++pass)
        for (KvMeshNodeHandle h : plain.order)
            if (plain.Moves(h)) MoveToCentroid(&plain.mesh, h);
    const struct {
        int lanes, passes, failStarts;
    } runs[] = {{1, passes, 0}, {4, passes, 0}, {8, passes, 0}, {8, passes, 1000}, {8, 1, 0}};
    for (const auto& run : runs) {
        SCOPED_TRACE(testing::Message() << "lanes " << run.lanes << " planned passes " << run.passes
                                        << " failed starts " << run.failStarts);
        WaveBlock b;
        const auto moves = [&b](KvMeshNodeHandle h) { return b.Moves(h); };
        const KvMeshNodeHandle slow = b.order[b.order.size() / 4];
        std::atomic<bool> slept{false};
        const auto visit = [&](KvMeshNodeHandle h) {
            if (h == slow && !slept.exchange(true)) std::this_thread::sleep_for(std::chrono::milliseconds(30));
            MoveToCentroid(&b.mesh, h);
        };
        KvNodeWaves waves;
        ASSERT_TRUE(waves.Plan(&b.mesh, static_cast<int64_t>(b.order.size()), b.order.data(), run.lanes, moves,
                               run.passes));
        KvFailNextThreadStarts = run.failStarts;
        for (int done = 0; done < passes; done += run.passes) waves.Visit(visit);
        KvFailNextThreadStarts = 0;
        EXPECT_TRUE(AllPositionBits(plain.mesh) == AllPositionBits(b.mesh));
    }
}

// A move that throws ends the walk with its exception: the nodes waiting
// for it are never run, and no lane waits for them for ever.
TEST(NodeWaves, AThrowingMoveEndsTheWalk) {
    for (int failStarts : {0, 1000}) {
        SCOPED_TRACE(testing::Message() << "failed starts " << failStarts);
        WaveBlock b;
        const KvMeshNodeHandle bad = b.order[b.order.size() / 2];
        std::atomic<int> runs{0};
        const auto visit = [&](KvMeshNodeHandle h) {
            if (h == bad) throw std::runtime_error("bad node");
            runs.fetch_add(1);
            MoveToCentroid(&b.mesh, h);
        };
        KvNodeWaves waves;
        ASSERT_TRUE(waves.Plan(&b.mesh, static_cast<int64_t>(b.order.size()), b.order.data(), 8,
                               [](KvMeshNodeHandle) { return true; }, 3));
        KvFailNextThreadStarts = failStarts;
        EXPECT_THROW(waves.Visit(visit), std::runtime_error);
        KvFailNextThreadStarts = 0;
        EXPECT_LT(runs.load(), 3 * static_cast<int>(b.order.size()) - 3);
    }
}

}  // namespace

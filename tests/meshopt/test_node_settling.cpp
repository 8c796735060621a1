#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <vector>

#include "meshopt/node_settling.h"
#include "meshopt/node_waves.h"
#include "meshopt/smoother.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/meshopt/smoothing_fixtures.h"

namespace {

using kvtest::AddTetBlock;
using kvtest::AllPositionBits;
using kvtest::GridNode;

// A block of three cubes a side, and a visit that puts its node at a given
// place (or leaves it) and counts its runs.
struct SettlingBlock {
    KvHexDominantMesh mesh;
    std::vector<KvMeshNodeHandle> node = AddTetBlock(mesh, 3);
    int runs = 0;

    KvMeshNodeHandle At(int i, int j, int k) const { return GridNode(node, 3, i, j, k); }
    void Visit(KvNodeSettling& settling, KvMeshNodeHandle n, const KvVec3* to) {
        auto visit = [&](KvMeshNodeHandle h) {
            ++runs;
            if (to) mesh.SetNodePosition(h, *to);
        };
        settling.Visit(n, visit);
    }
};

TEST(NodeSettling, SkipsOnlyVisitsWhoseNeighbourhoodRests) {
    struct Case {
        const char* name;
        int i, j, k;         // the node visited between two visits of (1, 1, 1)
        KvVec3 to;           // where that visit puts it
        bool again;          // the second visit of (1, 1, 1) runs
    };
    const Case cases[] = {
        {"a neighbour stayed", 1, 1, 2, KvVec3(1, 1, 2), false},
        {"a neighbour moved", 1, 1, 2, KvVec3(1, 1, 2.25), true},
        {"a neighbour moved from 0 to -0", 0, 1, 1, KvVec3(-0.0, 1, 1), true},
        {"a node sharing nothing moved", 3, 3, 3, KvVec3(3.5, 3, 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettlingBlock b;
        KvNodeSettling settling(&b.mesh);
        b.Visit(settling, b.At(1, 1, 1), nullptr);
        EXPECT_EQ(b.runs, 1) << "the first visit always runs";
        b.Visit(settling, b.At(c.i, c.j, c.k), &c.to);
        const int before = b.runs;
        b.Visit(settling, b.At(1, 1, 1), nullptr);
        EXPECT_EQ(b.runs - before, c.again ? 1 : 0);
    }

    // A node's own move leaves it due; the visit after that left it in place.
    SettlingBlock b;
    KvNodeSettling settling(&b.mesh);
    const KvVec3 to(1.25, 1, 1);
    b.Visit(settling, b.At(1, 1, 1), &to);
    b.Visit(settling, b.At(1, 1, 1), &to);
    b.Visit(settling, b.At(1, 1, 1), &to);
    EXPECT_EQ(b.runs, 2);
}

// The centroid of the far ends of the node's edges, on a grid of eighths:
// passes of it come to rest after a few rounds.
void MoveToRoundedCentroid(KvHexDominantMesh* m, KvMeshNodeHandle h) {
    KvVec3 sum;
    int n = 0;
    for (KvMeshEdgeHandle e : m->GetNode(h)->edgeList) {
        sum += m->GetNodePosition(m->GetOtherNodeOfEdge(e, h));
        ++n;
    }
    const KvVec3 c = sum / n;
    m->SetNodePosition(h, KvVec3(std::round(c.x * 8) / 8, std::round(c.y * 8) / 8, std::round(c.z * 8) / 8));
}

// Passes over the inner nodes of a jittered block: skipping settled visits,
// in waves on several threads, leaves every position as the plain
// one-by-one passes do.
TEST(NodeSettling, PassesGiveThePlainPositionsToTheBit) {
    const int n = 5;
    const KvMeshSmoother smoother;
    struct Move {
        const char* name;
        std::function<void(KvHexDominantMesh*, KvMeshNodeHandle)> run;
        bool rests;  // some visits are skipped
    };
    const Move moves[] = {
        {"volume equalisation",
         [&](KvHexDominantMesh* m, KvMeshNodeHandle h) { smoother.VolumeEqualization(m, h, 1, 0); }, false},
        {"linear programming",
         [&](KvHexDominantMesh* m, KvMeshNodeHandle h) { smoother.LinearProgramming(m, h, 0, 1); }, false},
        {"rounded centroid", MoveToRoundedCentroid, true},
    };
    for (const Move& move : moves) {
        SCOPED_TRACE(move.name);
        KvHexDominantMesh plain, settled;
        AddTetBlock(plain, n);
        AddTetBlock(settled, n);
        kvtest::PerturbInteriorNodes(plain, n, 0.3, 7);
        kvtest::PerturbInteriorNodes(settled, n, 0.3, 7);
        std::vector<KvMeshNodeHandle> inner;
        for (KvMeshNodeHandle h = plain.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = plain.FindNextNode(h))
            if (!plain.IsBoundaryNode(h)) inner.push_back(h);
        ASSERT_FALSE(inner.empty());

        KvNodeSettling settling(&settled);
        std::atomic<int> runs{0};
        const auto every = [](KvMeshNodeHandle) { return true; };
        const auto counted = [&](KvMeshNodeHandle h) {
            runs.fetch_add(1, std::memory_order_relaxed);
            move.run(&settled, h);
        };
        const auto visit = [&](KvMeshNodeHandle h) { settling.Visit(h, counted); };
        const int passes = 10;
        for (int pass = 0; pass < passes; ++pass) {
            for (KvMeshNodeHandle h : inner) move.run(&plain, h);
            ASSERT_TRUE(KvVisitNodesInWaves(&settled, static_cast<int64_t>(inner.size()), inner.data(), 4, every,
                                            visit));
        }
        EXPECT_TRUE(AllPositionBits(plain) == AllPositionBits(settled));
        EXPECT_GE(runs.load(), static_cast<int>(inner.size()));
        if (move.rests) {
            EXPECT_LT(runs.load(), passes * static_cast<int>(inner.size()) / 2);
        }
    }
}

}  // namespace

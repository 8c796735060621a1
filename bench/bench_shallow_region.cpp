// Shallow-region re-triangulation of a flat sheet of 240 by 240 split
// squares, cut into 576 face groups of 10 by 10 squares with a face bubble
// on every third triangle, on 1 and 8 threads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/surfaces.h"
#include "bubble/store.h"
#include "field/tensor_field.h"
#include "foundation/printf.h"

namespace {

constexpr int kSquares = 240;
// Must divide kSquares without remainder: the group formula below uses kSquares / kTile = 24 as
// its row length, which gives 24 * 24 = 576 groups.
constexpr int kTile = 10;

std::unique_ptr<KvBubbleStore> MakeSheet() {
    auto store = std::make_unique<KvBubbleStore>();
    KvBubbleShell& shell = store->shell;
    std::vector<KvShellVertexHandle> v;
    // Row by row, kSquares + 1 = 241 vertices to a row, so vertex (x, y) has index x + 241 * y;
    // the corner arithmetic below relies on this order.
    for (int y = 0; y <= kSquares; ++y)
        for (int x = 0; x <= kSquares; ++x) v.push_back(shell.AddVertex(KvVec3(x, y, 0)));
    int n = 0;
    for (int y = 0; y < kSquares; ++y)
        for (int x = 0; x < kSquares; ++x) {
            // Square (1, 0) gives a = 1, b = 2, c = 243, d = 242. Both triangles share the
            // diagonal a-c and run counterclockwise, in agreement with the +z normal set below.
            const int a = x + (kSquares + 1) * y, b = a + 1, c = a + kSquares + 2, d = a + kSquares + 1;
            const KvShellVertexHandle t[2][3] = {{v[a], v[b], v[c]}, {v[a], v[c], v[d]}};
            for (const auto& corners : t) {
                const KvShellPolygonHandle p = shell.AddPolygon(3, corners);
                shell.SetNormalOfPolygon(p, KvVec3(0, 0, 1));
                KvBubbleFace* face = shell.GetPolygon(p);
                // Integer division picks the tile: square (25, 13) lies in tile column 2, row 1,
                // hence group 2 + 24 * 1 = 26.
                face->faceGroupId = (x / kTile) + (kSquares / kTile) * (y / kTile);
                // n runs on across squares and groups, so triangles 1, 4, 7 and so on get a
                // bubble, 38,400 of the 115,200.
                if (n++ % 3 != 1) continue;
                KvBubble* bubble = store->CreateBubble(KV_BUBBLE_JERRYBEAN);
                bubble->SetKind(KV_BUBBLE_FACE);
                bubble->boundaryLink = face;
                shell.GetCenterOfPolygon(bubble->position, p);
            }
        }
    store->MakeConstEdgeHashTable(256, 65536);
    return store;
}

class Silent : public KvPrintf {
public:
    void Output(char*) override {}
};


void BM_DecimateShallowCurvedRegion(benchmark::State& state) {
    Silent silent;
    KvPrintf* saved = KvPrintf::GetRedirect();
    KvPrintf::SetRedirect(&silent);
    KvUniformField field;
    field.SetSize(1.0);
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<KvBubbleStore> store = MakeSheet();
        {
            kvbench::QuietStdout quiet;
            state.ResumeTiming();
            store->DecimateShallowCurvedRegion(&field, static_cast<int>(state.range(0)));
            state.PauseTiming();
        }
        // Freed while the clock is stopped; left to the end of the loop body, the store would be
        // destroyed after ResumeTiming and counted.
        store.reset();
        state.ResumeTiming();
    }
    KvPrintf::SetRedirect(saved);
}
BENCHMARK(BM_DecimateShallowCurvedRegion)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

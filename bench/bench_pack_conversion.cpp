// The packing stage's conversions on the grid of 1,002,528 triangles (and a
// quarter of it, to show the growth is linear) with a face group per 1,000
// polygons and 1,000 const edges: the plain shell into the bubble store, and
// the packing result (a node bubble on every vertex, one free bubble per
// four vertices) back into a plain shell. Heap bytes per bubble of the store.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/surfaces.h"
#include "bubble/store.h"
#include "shell/ext_info.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Node bubbles everywhere and free bubbles above every fourth vertex.
int64_t AddBubbles(KvBubbleStore& store) {
    int64_t i = 0;
    for (KvShellVertexHandle v = store.shell.FindNextVertex(nullptr); v; v = store.shell.FindNextVertex(v), ++i) {
        store.AddNodeBubble(v, KV_BUBBLE_JERRYBEAN, nullptr);
        if (i % 4 != 0) continue;
        KvBubble* free = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
        if (free) free->position = v->payload.position + KvVec3(0.25, 0.25, 0.5);
    }
    return store.GetNumBubble();
}

void BM_PackConversion(benchmark::State& state) {
    kvbench::Quiet quiet;
    KvPrintf::SetRedirect(&quiet);
    const int cells = static_cast<int>(state.range(0));
    KvShell plain;
    kvbench::MakeSheet(plain, cells, [](int i, int j) { return KvVec3(i, j, 0); });
    KvShlExtInfo ext;
    kvbench::FillSheetExtension(plain, cells, ext);
    const double triangles = static_cast<double>(plain.GetNumPolygon());

    double construct = 0, make = 0, storeBytes = 0, bubbleBytes = 0, bubbles = 0;
    for (auto _ : state) {
        const size_t heap0 = kvbench::HeapBytes();
        auto* store = new KvBubbleStore;
        auto t0 = std::chrono::steady_clock::now();
        store->ConstructFromShellAndShlExtInfo(plain, ext, 0);
        construct = Seconds(t0);
        const size_t heap1 = kvbench::HeapBytes();
        bubbles = static_cast<double>(AddBubbles(*store));
        const size_t heap2 = kvbench::HeapBytes();
        storeBytes = static_cast<double>(heap2 - heap0);
        bubbleBytes = static_cast<double>(heap2 - heap1);
        KvShell out;
        KvShlExtInfo outExt;
        t0 = std::chrono::steady_clock::now();
        store->MakeShellAndShlExtInfo(out, outExt, 1);
        make = Seconds(t0);
        benchmark::DoNotOptimize(outExt.faceGroup.GetN());
        delete store;
    }
    KvPrintf::SetRedirect(nullptr);
    state.counters["triangles"] = triangles;
    state.counters["bubbles"] = bubbles;
    state.counters["construct_s"] = construct;
    state.counters["make_shell_s"] = make;
    state.counters["store_bytes_per_bubble"] = storeBytes / bubbles;
    state.counters["bubble_bytes_per_bubble"] = bubbleBytes / bubbles;
}
BENCHMARK(BM_PackConversion)->Arg(354)->Arg(708)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

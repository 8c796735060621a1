// Remesh of a packed icosphere: the unit sphere subdivided to about 10^6
// triangles (level 8: 1,310,720), face bubbles placed for about 3×10^5
// boundary bubbles and iterated a few times, then the boundary remeshed
// from them. Reports seconds per step and the peak heap per input triangle.
// Arguments: the thread count of the shallow-region step, the subdivision
// level (8 is the measured case; 6 a quick look at 82k triangles, 18k
// bubbles).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "bench/heap_count.h"
#include "bench/surfaces.h"
#include "bubble/store.h"
#include "field/tensor_field.h"
#include "foundation/printf.h"
#include "tests/bubble/packing_loop.h"
#include "tests/bubble/remesh_steps.h"

namespace {

// Radius for the bubbles of a level to touch over 4π, each taking 2√3 r²:
// 3×10^5 at level 8, in proportion to the triangles at other levels.
double RadiusOfLevel(int level) {
    const double bubbles = 3.0e5 * std::pow(4.0, level - 8);
    return std::sqrt(4.0 * 3.14159265358979323846 / (bubbles * 2.0 * std::sqrt(3.0)));
}

std::unique_ptr<KvBubbleStore> PackedSphere(const KvUniformField& field, int level, int nThread) {
    auto store = std::make_unique<KvBubbleStore>();
    KvBubbleStore& s = *store;
    kvbench::MakeIcosphere(s.shell, level);
    s.RebuildShellSearchTable();
    s.ConstructBoundaryStructureFromShell(1);
    for (auto* it = s.shell.faceAttributeList.first; it; it = it->next) it->payload.faceGroupId = 0;
    s.SetIsotropic(1);
    s.shell.GetVertex(s.shell.FindNextVertex(nullptr))->nodeMark = 1;
    KvUniformField& f = const_cast<KvUniformField&>(field);
    s.AddNodeBubble(KV_BUBBLE_JERRYBEAN, &f);
    s.AddFaceBubble(&f, KV_BUBBLE_JERRYBEAN, 0.0, nullptr);
    kvtest::PreparePacking(s, field, KV_BUBBLE_JERRYBEAN, nThread);
    kvtest::RunPacking(s, field, KV_BUBBLE_JERRYBEAN, nThread, 1, 3);
    return store;
}

void BM_RemeshPackedSphere(benchmark::State& state) {
    kvbench::Quiet silent;
    KvPrintf* saved = KvPrintf::GetRedirect();
    KvPrintf::SetRedirect(&silent);
    KvProgressSilent = 1;
    KvUniformField field;
    const int nThread = static_cast<int>(state.range(0));
    const int level = static_cast<int>(state.range(1));
    field.SetSize(RadiusOfLevel(level));
    kvtest::RemeshTimes times;
    double triangles = 0.0, bubbles = 0.0;
    int64_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int64_t base = kvbench::ResetHeapPeak();
        kvbench::QuietStdout quiet;
        std::unique_ptr<KvBubbleStore> store = PackedSphere(field, level, 8);
        triangles = static_cast<double>(store->shell.GetNumPolygon());
        bubbles = static_cast<double>(store->GetNumNodeBubble() + store->GetNumFaceBubble());
        state.ResumeTiming();
        kvtest::RemeshFromBubbles(*store, field, nThread, &times);
        state.PauseTiming();
        peak = kvbench::heapPeak.load() - base;
        store.reset();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["triangles"] = triangles;
    state.counters["bubbles"] = bubbles;
    state.counters["blend_s"] = times.blend / n;
    state.counters["shallow_s"] = times.shallow / n;
    state.counters["polygon_s"] = times.polygon / n;
    state.counters["vertex_s"] = times.vertex / n;
    state.counters["const_edge_s"] = times.constEdge / n;
    state.counters["peak_B_per_triangle"] = triangles > 0 ? static_cast<double>(peak) / triangles : 0.0;
    KvPrintf::SetRedirect(saved);
}
BENCHMARK(BM_RemeshPackedSphere)
    ->Args({1, 8})
    ->Args({8, 8})
    ->Args({1, 6})
    ->Args({8, 6})
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

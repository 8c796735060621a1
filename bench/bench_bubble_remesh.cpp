// Remesh of a packed icosphere: the unit sphere subdivided to about 10^6
// triangles (level 8: 1,310,720), face bubbles placed for about 3×10^5
// boundary bubbles and iterated a few times, then the boundary remeshed
// from them. Reports seconds per step and the peak heap per input triangle;
// the argument is the thread count of the shallow-region step.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "bench/heap_count.h"
#include "bubble/store.h"
#include "field/tensor_field.h"
#include "foundation/printf.h"
#include "tests/bubble/bubble_fixtures.h"
#include "tests/bubble/packing_loop.h"
#include "tests/bubble/remesh_steps.h"

namespace {

constexpr int kLevel = 8;
// Radius for about 3×10^5 touching bubbles over 4π: each takes 2√3 r².
const double kRadius = std::sqrt(4.0 * 3.14159265358979323846 / (3.0e5 * 2.0 * std::sqrt(3.0)));

class Silent : public KvPrintf {
public:
    void Output(char*) override {}
};

// The per-region lines go straight to standard output.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            close(null);
        }
    }
    ~QuietStdout() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, 1);
            close(saved_);
        }
    }

private:
    int saved_ = -1;
};

std::unique_ptr<KvBubbleStore> PackedSphere(const KvUniformField& field, int nThread) {
    auto store = std::make_unique<KvBubbleStore>();
    KvBubbleStore& s = *store;
    kvtest::MakeIcosphere(s.shell, kLevel);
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
    Silent silent;
    KvPrintf* saved = KvPrintf::GetRedirect();
    KvPrintf::SetRedirect(&silent);
    KvProgressSilent = 1;
    KvUniformField field;
    field.SetSize(kRadius);
    const int nThread = static_cast<int>(state.range(0));
    kvtest::RemeshTimes times;
    double triangles = 0.0, bubbles = 0.0;
    int64_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int64_t base = kvbench::ResetHeapPeak();
        QuietStdout quiet;
        std::unique_ptr<KvBubbleStore> store = PackedSphere(field, 8);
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
BENCHMARK(BM_RemeshPackedSphere)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

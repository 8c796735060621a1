// Bubble packing: bubbles placed over the faces and through the volume of
// a box of side 10 and of the sphere-surf part in a uniform field sized for
// about 10^5 or 10^6 bubbles, then 100 packing iterations with two
// population-control cycles (cycles without rules), JerryBean and Tofu, on
// 1 and 8 threads. Reports bubbles per second of one iteration (field,
// forces, motion), seconds per cycle, bubbles x iterations per second of
// wall time, and the peak heap and peak resident bytes per bubble. Run one
// case per process for a meaningful resident peak
// (--benchmark_filter='BM_Packing/0/1/1/1000000/').
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "bench/heap_count.h"
#include "bench/surfaces.h"
#include "bubble/store.h"
#include "field/tensor_field.h"
#include "foundation/printf.h"
#include "foundation/random.h"
#include "tests/bubble/packing_loop.h"
#include "tests/shell/shell_fixtures.h"

namespace {

enum Part { kBox = 0, kSphereSurf = 1 };

constexpr double kBoxSide = 10.0;
constexpr int kIterations = 100;

// Field sizes that give about 10^6 bubbles (JerryBean); a tenth of the
// count takes the size times the cube root of 10.
double FieldSize(Part part, int64_t count) {
    const double million = part == kBox ? kBoxSide / 170.0 : 0.0084;
    return million * std::cbrt(1e6 / static_cast<double>(count));
}

// Peak resident set of the process, from the kernel's high-water mark.
double PeakResidentBytes() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0.0;
    char line[256];
    double kb = 0.0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atof(line + 6);
    std::fclose(f);
    return kb * 1024.0;
}

std::unique_ptr<KvBubbleStore> Place(Part part, int type, KvUniformField& field, int nThread) {
    KvSrand(1);
    auto store = std::make_unique<KvBubbleStore>();
    KvBubbleStore& s = *store;
    if (part == kBox) {
        kvtest::MakeUnitCube(s.shell);
        for (KvShellVertexHandle v = s.shell.FindNextVertex(nullptr); v; v = s.shell.FindNextVertex(v))
            s.shell.ModifyVertexPosition(v, v->payload.position * kBoxSide);
    } else {
        s.shell.LoadSrf(KV_TEST_DATA_DIR "/surfaces/sphere-surf.srf", nullptr, nullptr);
    }
    s.ConstructBoundaryStructureFromShell(1);
    s.SetIsotropic(1);
    s.PrepareShellLattice(0);
    s.AddFaceBubble(&field, type, 0.0, nullptr);
    s.FixFaceBubble();
    s.AddInteriorBubble(&field, type, nThread, nullptr);
    s.UnfixNonNodeBubble();
    return store;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_Packing(benchmark::State& state) {
    const Part part = static_cast<Part>(state.range(0));
    const int type = static_cast<int>(state.range(1));
    const int nThread = static_cast<int>(state.range(2));
    KvUniformField field;
    field.SetSize(FieldSize(part, state.range(3)));
    double bubbles = 0.0, stepSeconds = 0.0, cycleSeconds = 0.0, wall = 0.0, heapPerBubble = 0.0;
    int steps = 0, cycles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        kvbench::Quiet quiet;
        KvPrintf::SetRedirect(&quiet);
        std::unique_ptr<KvBubbleStore> store = Place(part, type, field, 8);
        KvBubbleStore& s = *store;
        kvtest::PreparePacking(s, field, type, nThread);
        bubbles = static_cast<double>(s.GetNumBubble());
        kvbench::ResetHeapPeak();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 1; i <= kIterations; ++i) {
            if (kvtest::IsCycleIteration(i)) {
                const auto c = std::chrono::steady_clock::now();
                kvtest::RunPopulationCycle(s, field, type, nThread);
                cycleSeconds += Seconds(c);
                ++cycles;
            }
            const auto t = std::chrono::steady_clock::now();
            kvtest::RunPackingStep(s, field, type, nThread);
            stepSeconds += Seconds(t);
            ++steps;
        }
        wall += Seconds(start);
        state.PauseTiming();
        heapPerBubble = static_cast<double>(kvbench::heapPeak.load()) / bubbles;
        KvPrintf::SetRedirect(nullptr);
        store.reset();
        state.ResumeTiming();
    }
    state.counters["bubbles"] = bubbles;
    state.counters["iteration_bubbles_per_s"] = bubbles * steps / stepSeconds;
    state.counters["cycle_s"] = cycles ? cycleSeconds / cycles : 0.0;
    state.counters["overall_bubbles_per_s"] = bubbles * steps / wall;
    state.counters["peak_heap_bytes_per_bubble"] = heapPerBubble;
    state.counters["peak_resident_bytes_per_bubble"] = PeakResidentBytes() / bubbles;
}

void PackingArgs(benchmark::internal::Benchmark* b) {
    for (int64_t count : {100000, 1000000})
        for (int part : {kBox, kSphereSurf})
            for (int type : {KV_BUBBLE_JERRYBEAN, KV_BUBBLE_TOFU})
                for (int threads : {1, 8}) b->Args({part, type, threads, count});
}
BENCHMARK(BM_Packing)->Apply(PackingArgs)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

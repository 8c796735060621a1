// The packing stage's steps on the icosphere of 81,920 triangles with a
// uniform size for the requested number of bubbles, interior included:
// placement, seconds per iteration on 1 and 8 threads, one remesh pass,
// peak resident memory against the stage's own estimate, and heap bytes
// per bubble.
//
// The size is the volume sizing's ("-autotfdv N", N counting tetrahedra):
// after the stage's 1.3 widening, neighbours sit 3.19 cbrt(V / N) apart,
// which packs about 0.044 N bubbles. N is chosen to give the target.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>

#include "bench/surfaces.h"
#include "bubble/pack_run_main.h"
#include "bubble/pack_run_steps.h"
#include "bubble/store.h"
#include "field/tensor_field.h"
#include "shell/ext_info.h"

namespace {

// Bubbles of a close packing at the volume sizing's spacing, per
// requested tetrahedron: sqrt(2) / (2 * 1.3 * 0.6 * 2.042)^3.
constexpr double kBubblesPerTetrahedron = 0.0438;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double PeakResidentMegabytes() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double SecondsPerIteration(KvPackRunStoreOps& ops, KvTensorField* field, int nThread, int count) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 1; i <= count; ++i)
        KvPackRunIterate(ops, i, field, 0.0, nullptr, 0, 0, 0, KV_BUBBLE_JERRYBEAN, nThread);
    return Seconds(t0) / count;
}

void BM_PackingStage(benchmark::State& state) {
    kvbench::Quiet quiet;
    KvPrintf::SetRedirect(&quiet);
    const double target = static_cast<double>(state.range(0));
    KvShell sphere;
    kvbench::MakeIcosphere(sphere, 6);
    const double triangles = static_cast<double>(sphere.GetNumPolygon());
    const double volume = std::fabs(sphere.ComputeVolume());
    double estimate = 0, place = 0, one = 0, eight = 0, remesh = 0, bytes = 0, bubbles = 0, interior = 0;
    for (auto _ : state) {
        KvBubbleStore store;
        KvShlExtInfo ext;
        store.ConstructFromShellAndShlExtInfo(sphere, ext, 1);
        KvUniformField field;
        field.SetSize(0.6 * 2.042 * std::cbrt(volume / (target / kBubblesPerTetrahedron)));
        estimate = static_cast<double>(KvPackRunEstimateMemory(store.EstimateNumEdgeBubble(&field, 1) +
                                                               store.EstimateNumFaceBubble(&field)));
        field.MultiplySize(1.3);
        KvPackRunStoreForwarder ops(store);
        const size_t heap0 = kvbench::HeapBytes();
        auto t0 = std::chrono::steady_clock::now();
        store.PrepareShellLattice(125000);
        KvPackRunInsertEdgeBubble(ops, &field, 1, 0.0);
        KvPackRunInsertFaceBubble(ops, &field, 1, 0.0, nullptr);
        KvPackRunInsertInteriorBubble(ops, &field, 1, 8, nullptr);
        store.BuildAdjacency(0, 1, 0, 8);
        store.RefineAdjacency(0.99, 0, 0, 8);
        place = Seconds(t0);
        bubbles = static_cast<double>(store.GetNumBubble());
        interior = static_cast<double>(store.GetNumFreeBubble());
        bytes = static_cast<double>(kvbench::HeapBytes() - heap0) / bubbles;
        store.AssignBubbleToThread(1);
        one = SecondsPerIteration(ops, &field, 1, 2);
        store.AssignBubbleToThread(8);
        eight = SecondsPerIteration(ops, &field, 8, 2);
        t0 = std::chrono::steady_clock::now();
        KvPackRunRemesh(ops, 1, 1, 125000, &field, 8);
        remesh = Seconds(t0);
    }
    KvPrintf::SetRedirect(nullptr);
    state.counters["triangles"] = triangles;
    state.counters["bubbles"] = bubbles;
    state.counters["interior_bubbles"] = interior;
    state.counters["placement_s"] = place;
    state.counters["iteration_s_1thread"] = one;
    state.counters["iteration_s_8threads"] = eight;
    state.counters["speedup_8"] = one / eight;
    state.counters["remesh_pass_s"] = remesh;
    state.counters["peak_rss_mb"] = PeakResidentMegabytes();
    state.counters["estmem_mb"] = estimate;
    state.counters["heap_bytes_per_bubble"] = bytes;
}
BENCHMARK(BM_PackingStage)->Arg(20000)->Arg(1000000)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

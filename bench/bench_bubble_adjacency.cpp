// Adjacency of 10^6 free bubbles in a box under a uniform field: the build
// by reach and the trimming, JerryBean and Tofu, on 1 and 8 threads, and
// the bytes the lists take a bubble.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>

#include "bubble/store.h"
#include "foundation/printf.h"
#include "foundation/random.h"
#include "shell/shell.h"

namespace {

// Fills a cubic grid with bubbles once per bubble type and keeps that store for the life of the
// process, so both benchmarks and both thread counts measure the same positions. One benchmark
// times the adjacency build itself; the other rebuilds the lists untimed before each timed trim,
// because a trim needs untrimmed lists to start from. Both pass the store to a common reporter,
// which reads memory and list length from the lists the last iteration left.
constexpr int kSide = 100;  // bubbles along each side of the box

// Bubbles of radius 0.5 on a jittered unit grid: neighbours about touch.
std::unique_ptr<KvBubbleStore> MakeStore(int type) {
    auto store = std::make_unique<KvBubbleStore>();
    KvShell& shell = store->shell;
    // Two opposite corners are enough to give the shell the extent of the box; it has no polygons.
    shell.AddVertex(KvVec3(0, 0, 0));
    shell.AddVertex(KvVec3(kSide, kSide, kSide));
    store->SetIsotropic(1);
    KvRandom random(3);
    for (int k = 0; k < kSide; ++k)
        for (int j = 0; j < kSide; ++j)
            for (int i = 0; i < kSide; ++i) {
                KvBubble* b = store->CreateBubble(type);
                b->position = KvVec3(i + 0.3 * random.NextUnit(), j + 0.3 * random.NextUnit(),
                                     k + 0.3 * random.NextUnit());
                b->SetSize(0.5);
            }
    return store;
}

KvBubbleStore& StoreOf(int type) {
    static std::map<int, std::unique_ptr<KvBubbleStore>> stores;
    auto& s = stores[type];
    // Looking up a new type inserts a null pointer, so null here means the store is not built yet.
    if (!s) s = MakeStore(type);
    return *s;
}

// The store's progress lines would bury the benchmark's table.
class Silent : public KvPrintf {
public:
    void Output(char*) override {}
};

void Build(KvBubbleStore& store, int type, int nThread) {
    // The first argument is 1 for Tofu and 0 otherwise; the trim is given the same choice and must
    // stay in step with it.
    store.BuildAdjacency(type == KV_BUBBLE_TOFU ? 1 : 0, type, 0, nThread);
}

double AdjacencyBytesPerBubble(const KvBubbleStore& store) {
    int64_t bytes = 0, n = 0;
    // Counts capacity rather than length, so slack in a list shows: a capacity of 16 with 8-byte
    // pointers adds 128 bytes to the array header.
    for (const auto* it = store.bubbleList.first; it; it = it->next, ++n)
        bytes += static_cast<int64_t>(sizeof(KvTightArray<KvBubble*, int32_t>)) +
                 it->payload.adjacency.GetCapacity() * static_cast<int64_t>(sizeof(KvBubble*));
    return n ? static_cast<double>(bytes) / static_cast<double>(n) : 0.0;
}

double MeanListLength(const KvBubbleStore& store) {
    int64_t links = 0, n = 0;
    for (const auto* it = store.bubbleList.first; it; it = it->next, ++n) links += it->payload.adjacency.GetN();
    return n ? static_cast<double>(links) / static_cast<double>(n) : 0.0;
}

void Report(benchmark::State& state, const KvBubbleStore& store) {
    // Must come before the caller returns, since the redirect points at a Silent on the caller's
    // stack.
    KvPrintf::SetRedirect(nullptr);
    // Bubbles times iterations over the timed seconds: 2 passes over 10^6 bubbles in 4 s give
    // 5×10^5.
    state.counters["bubbles_per_s"] =
        benchmark::Counter(static_cast<double>(store.GetNumBubble()) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["bytes_per_bubble"] = AdjacencyBytesPerBubble(store);
    state.counters["mean_list"] = MeanListLength(store);
}

void BM_BuildAdjacency(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    const int nThread = static_cast<int>(state.range(1));
    KvBubbleStore& store = StoreOf(type);
    Silent silent;
    KvPrintf::SetRedirect(&silent);
    for (auto _ : state) Build(store, type, nThread);
    Report(state, store);
}

void BM_TrimAdjacency(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    const int nThread = static_cast<int>(state.range(1));
    KvBubbleStore& store = StoreOf(type);
    Silent silent;
    KvPrintf::SetRedirect(&silent);
    for (auto _ : state) {
        state.PauseTiming();
        Build(store, type, nThread);
        state.ResumeTiming();
        store.RefineAdjacency(0.99, type == KV_BUBBLE_TOFU ? 1 : 0, 0, nThread);
    }
    Report(state, store);
}

void Arguments(benchmark::internal::Benchmark* b) {
    for (int type : {KV_BUBBLE_JERRYBEAN, KV_BUBBLE_TOFU})
        for (int nThread : {1, 8}) b->Args({type, nThread});
}

// Real time is used because the default CPU time covers the main thread and would miss work done
// on others.
BENCHMARK(BM_BuildAdjacency)->Apply(Arguments)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_TrimAdjacency)->Apply(Arguments)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

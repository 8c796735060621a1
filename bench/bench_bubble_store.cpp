// Bubble churn in a store: create, delete and re-create 10^6 bubbles, and
// the heap a live bubble costs (pool item and key-table entry).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bubble/store.h"

namespace {

constexpr int64_t kBubbles = 1000000;

int64_t HeapInUse() { return static_cast<int64_t>(mallinfo2().uordblks); }

void CreateAll(KvBubbleStore& store) {
    for (int64_t i = 0; i < kBubbles; ++i) benchmark::DoNotOptimize(store.CreateBubble(KV_BUBBLE_JERRYBEAN));
}

void DeleteAll(KvBubbleStore& store) {
    for (KvBubble* b = store.FindNextBubble(nullptr); b;) {
        KvBubble* next = store.FindNextBubble(b);
        store.DeleteBubble(b);
        b = next;
    }
}

void BM_BubbleCreate(benchmark::State& state) {
    int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<KvBubbleStore>();
        const int64_t before = HeapInUse();
        state.ResumeTiming();
        CreateAll(*store);
        state.PauseTiming();
        bytes = HeapInUse() - before;
        store.reset();
        state.ResumeTiming();
    }
    state.counters["bytes_per_bubble"] = static_cast<double>(bytes) / kBubbles;
    state.SetItemsProcessed(state.iterations() * kBubbles);
}
BENCHMARK(BM_BubbleCreate)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BubbleDelete(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<KvBubbleStore>();
        CreateAll(*store);
        state.ResumeTiming();
        DeleteAll(*store);
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBubbles);
}
BENCHMARK(BM_BubbleDelete)->Unit(benchmark::kMillisecond)->Iterations(5);

// With the pool grown, a new bubble takes a returned item: the heap in use
// stays where it was.
void BM_BubbleRecreate(benchmark::State& state) {
    int64_t growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<KvBubbleStore>();
        CreateAll(*store);
        DeleteAll(*store);
        store->CleanUpDeletedBubble();
        const int64_t before = HeapInUse();
        state.ResumeTiming();
        CreateAll(*store);
        state.PauseTiming();
        growth = HeapInUse() - before;
        store.reset();
        state.ResumeTiming();
    }
    state.counters["heap_growth_per_bubble"] = static_cast<double>(growth) / kBubbles;
    state.SetItemsProcessed(state.iterations() * kBubbles);
}
BENCHMARK(BM_BubbleRecreate)->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor under the first pass on this machine: getting and zeroing the
// same bytes in blocks of the pool's size, with nothing else done.
void BM_HeapFirstTouchReference(benchmark::State& state) {
    constexpr size_t kBlock = 128 * sizeof(KvListItem<KvBubble>);
    constexpr int64_t kBlocks = (kBubbles + 127) / 128;
    std::vector<std::unique_ptr<char[]>> blocks(kBlocks);
    for (auto _ : state) {
        for (auto& b : blocks) {
            b.reset(new char[kBlock]);
            std::memset(b.get(), 0, kBlock);
        }
        benchmark::ClobberMemory();
        state.PauseTiming();
        for (auto& b : blocks) b.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kBlocks * static_cast<int64_t>(kBlock));
}
BENCHMARK(BM_HeapFirstTouchReference)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

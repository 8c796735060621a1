// Container throughput: pooled-list churn, hash-table fill and lookup.
#include <benchmark/benchmark.h>

#include <vector>

#include "foundation/hash_table.h"
#include "foundation/pooled_list.h"
#include "foundation/random.h"

namespace {

struct Record {
    double xyz[3];
    int attrib[5];
};

void BM_PooledListCreateDelete(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // Declared before the list that points to it, so it is destroyed after the list. Both outlive
    // the passes, so only the first pass starts with an unused pool.
    KvListAllocator<Record> pool(128);
    KvListContainer<Record> list(&pool);
    std::vector<KvListItem<Record>*> items(static_cast<size_t>(n));
    KvRandom rng(1);
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) items[static_cast<size_t>(i)] = list.Create();
        // Shuffles the handles so that deletion does not follow creation order. The swaps are part
        // of the measured time.
        for (int i = n - 1; i > 0; --i) std::swap(items[static_cast<size_t>(i)], items[static_cast<size_t>(rng.Next() % (i + 1))]);
        for (auto* it : items) list.Delete(it);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PooledListCreateDelete)->Arg(1 << 10)->Arg(1 << 20);

void BM_PooledListEncacheAndLookup(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    KvListAllocator<Record> pool(128);
    KvListContainer<Record> list(&pool);
    for (int i = 0; i < n; ++i) list.Create();
    for (auto _ : state) {
        // One deletion and one creation leave the length at n but change the list, so Encache
        // never runs on an untouched one. With 65536 records, the item of id 32768 goes.
        list.Delete(list.GetItemFromId(n / 2 < list.GetN() ? n / 2 : 0));
        list.Create();
        list.Encache();
        int64_t sum = 0;
        for (int i = 0; i < list.GetN(); ++i) sum += list.GetId(list.GetItemFromId(i));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PooledListEncacheAndLookup)->Arg(1 << 16);

// A table filled in bulk from a small start must keep growing with its content.
void BM_HashTableFillFindDelete(benchmark::State& state) {
    const int64_t n = state.range(0);
    for (auto _ : state) {
        // Built inside the timed loop, so each pass pays again for growth from the small start.
        KvHashTable<void*> t(1024);
        // The product is cut to 32 bits. As the multiplier is odd, different i below 2^32 give
        // different keys: 1 gives 2654435761 and 2 gives 1013904226.
        for (int64_t i = 0; i < n; ++i) t.AddElement(static_cast<uint32_t>(i * 2654435761u), nullptr);
        int64_t h[2], found = 0;
        // Every stored value is null, so a hit is told by the returned pointer, not by the value.
        for (int64_t i = 0; i < n; ++i) found += t.FindSlot(static_cast<uint32_t>(i * 2654435761u), h) != nullptr;
        for (int64_t i = 0; i < n; ++i) t.DeleteElement(static_cast<uint32_t>(i * 2654435761u));
        benchmark::DoNotOptimize(found);
    }
    // One item stands for the add, the lookup and the deletion of one key.
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_HashTableFillFindDelete)->Arg(1 << 12)->Arg(1 << 22)->Unit(benchmark::kMillisecond);

}  // namespace

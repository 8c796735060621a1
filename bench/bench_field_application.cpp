// The size field applied to 10^6 bubbles of a store through the shared
// cursor, on 1 and 8 threads: a graded size grid read by size alone (an
// isotropic JerryBean run) and by full tensor (an anisotropic run).
#include <benchmark/benchmark.h>

#include <memory>

#include "bubble/store.h"
#include "field/graded_field_grid.h"
#include "foundation/random.h"

namespace {

constexpr int kBubbles = 1000000;

struct Setup {
    KvBubbleStore store;
    KvGradedFieldGrid field;

    Setup() {
        field.Create(64, 64, 64, KvVec3(0, 0, 0), KvVec3(100, 100, 100));
        for (int k = 0; k <= 64; ++k)
            for (int j = 0; j <= 64; ++j)
                for (int i = 0; i <= 64; ++i) field.SetNodeSize(i, j, k, 0.2 + 0.02 * i + 0.01 * ((j * k) % 17));
        KvRandom random(3);
        for (int n = 0; n < kBubbles; ++n) {
            KvBubble* b = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
            b->position = KvVec3(100 * random.NextUnit(), 100 * random.NextUnit(), 100 * random.NextUnit());
        }
    }
};

Setup& Shared() {
    static std::unique_ptr<Setup> setup = std::make_unique<Setup>();
    return *setup;
}

void BM_ApplyTensorFieldAll(benchmark::State& state) {
    Setup& s = Shared();
    s.store.SetIsotropic(static_cast<int>(state.range(1)));
    for (auto _ : state) s.store.ApplyTensorFieldAll(&s.field, nullptr, 1, 1, static_cast<int>(state.range(0)));
    state.SetItemsProcessed(state.iterations() * kBubbles);
}
BENCHMARK(BM_ApplyTensorFieldAll)
    ->ArgNames({"threads", "isotropic"})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({4, 1})
    ->Args({8, 1})
    ->Args({1, 0})
    ->Args({8, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace

// Building a tetrahedral volume mesh element by element: time and heap bytes
// per tetrahedron (records, user lists and search tables together).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/cube_blocks.h"
#include "bench/surfaces.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/hex_dominant_mesh.h"

namespace {

using kvbench::HeapBytes;

void BM_AddTetBlock(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    double bytes = 0;
    int64_t tets = 0;
    for (auto _ : state) {
        const size_t before = HeapBytes();
        auto* m = new KvHexDominantMesh;
        kvbench::AddTetBlock(*m, n);
        state.PauseTiming();
        bytes = static_cast<double>(HeapBytes() - before);
        tets = m->GetNumElem3d();
        delete m;
        state.ResumeTiming();
    }
    state.counters["tets"] = static_cast<double>(tets);
    state.counters["bytes_per_tet"] = bytes / static_cast<double>(tets);
    state.SetItemsProcessed(state.iterations() * tets);
}
BENCHMARK(BM_AddTetBlock)->Arg(20)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(1);

// Heap bytes per tetrahedron held in the bulk store (records and growth
// slack of the record array), for 10^6 tetrahedra.
void BM_BulkStoreTets(benchmark::State& state) {
    const int64_t n = state.range(0);
    double bytes = 0;
    for (auto _ : state) {
        const size_t before = HeapBytes();
        auto* bulk = new KvBulkElem3dStore;
        for (int64_t i = 0; i < n; ++i) {
            const int32_t record[5] = {0, static_cast<int32_t>(i), static_cast<int32_t>(i + 1), static_cast<int32_t>(i + 2),
                                       static_cast<int32_t>(i + 3)};
            bulk->tet.Append(record);
        }
        state.PauseTiming();
        bytes = static_cast<double>(HeapBytes() - before);
        delete bulk;
        state.ResumeTiming();
    }
    state.counters["bytes_per_tet"] = bytes / static_cast<double>(n);
    state.counters["megabytes"] = bytes / 1e6;
}
BENCHMARK(BM_BulkStoreTets)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// Merging two volume meshes of about 10^6 tetrahedra that share a face (time,
// and peak heap against the two meshes' own), and the exterior-face and
// non-conformal-quadrilateral finders on up to 10^7 faces with 1 and 2
// threads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>

#include "bench/cube_blocks.h"
#include "bench/heap_count.h"
#include "bench/surfaces.h"
#include "hexmesh/exterior_face_finder.h"
#include "hexmesh/mesh_merge.h"
#include "hexmesh/non_conformal_quad_finder.h"

namespace {

using kvbench::heapPeak;

// ---- Merge ------------------------------------------------------------------------

// Two blocks of n^3 cubes cut into tets, side by side, merged into one; with
// stores (range 1 = 1) every element travels as a bulk record, as in the
// multi-volume run.
void BM_MergeTwoTetBlocks(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool stores = state.range(1) != 0;
    kvbench::Quiet quiet;
    KvPrintf::SetRedirect(&quiet);
    double own = 0, peak = 0, tets = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int64_t empty = kvbench::InUse();
        auto target = std::make_unique<KvHexDominantMesh>();
        auto source = std::make_unique<KvHexDominantMesh>();
        auto targetBulk = std::make_unique<KvBulkElem3dStore>();
        auto sourceBulk = std::make_unique<KvBulkElem3dStore>();
        kvbench::AddTetBlock(*target, n, stores ? targetBulk.get() : nullptr);
        kvbench::AddTetBlock(*source, n, stores ? sourceBulk.get() : nullptr, KvVec3(n, 0, 0));
        own = static_cast<double>(kvbench::ResetHeapPeak() - empty);
        state.ResumeTiming();
        KvMeshMerge(*target, stores ? targetBulk.get() : nullptr, *source, stores ? sourceBulk.get() : nullptr, 1e-6,
                    2);
        state.PauseTiming();
        peak = static_cast<double>(heapPeak.load() - empty);
        tets = static_cast<double>(target->GetNumElem3d() + targetBulk->GetNumElem3d());
        target.reset();
        source.reset();
        state.ResumeTiming();
    }
    KvPrintf::SetRedirect(nullptr);
    state.counters["tets"] = tets;
    state.counters["own_MB"] = own / 1e6;
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["peak_over_own"] = peak / own;
}
BENCHMARK(BM_MergeTwoTetBlocks)
    ->Args({20, 0})
    ->Args({55, 0})
    ->Args({55, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// ---- Finders -----------------------------------------------------------------------

// A block of n^3 cubes, layers of hexahedra and of tetrahedra taking turns
// (so every quad between two layers is met by two triangles), all in the
// store; its face count. Built once per size.
struct SlabBlock {
    KvHexDominantMesh mesh;
    KvBulkElem3dStore bulk;
    int64_t faces = 0;
};
SlabBlock& GetSlabBlock(int n) {
    static std::map<int, std::unique_ptr<SlabBlock>> built;
    std::unique_ptr<SlabBlock>& b = built[n];
    if (!b) {
        b = std::make_unique<SlabBlock>();
        kvbench::AddCubeBlock(b->mesh, &b->bulk, n, KvVec3(), [](int k) { return k % 2 == 0; });
        b->faces = 6 * b->bulk.GetNumHex() + 4 * b->bulk.GetNumTet();
    }
    return *b;
}

template <typename Run>
void RunFinder(benchmark::State& state, Run run) {
    const SlabBlock& b = GetSlabBlock(static_cast<int>(state.range(0)));
    const int nThread = static_cast<int>(state.range(1));
    kvbench::Quiet quiet;
    KvPrintf::SetRedirect(&quiet);
    double peak = 0;
    for (auto _ : state) {
        const int64_t before = kvbench::ResetHeapPeak();
        run(b, nThread);
        peak = static_cast<double>(heapPeak.load() - before);
    }
    KvPrintf::SetRedirect(nullptr);
    state.counters["faces"] = static_cast<double>(b.faces);
    state.counters["ns_per_face"] =
        benchmark::Counter(static_cast<double>(b.faces), benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
    state.counters["peak_bytes_per_face"] = peak / static_cast<double>(b.faces);
}

void BM_ExteriorFaceFinder(benchmark::State& state) {
    RunFinder(state, [](const SlabBlock& b, int nThread) {
        KvMeshExteriorFaceFinder f;
        f.Make(b.mesh, &b.bulk, nThread);
        benchmark::DoNotOptimize(f.triangleTable.GetN());
    });
}

void BM_NonConformalQuadFinder(benchmark::State& state) {
    RunFinder(state, [](const SlabBlock& b, int nThread) {
        KvMeshNonConformalQuadFinder f;
        f.Make(b.mesh, &b.bulk, nThread);
        benchmark::DoNotOptimize(f.GetNumNonConformalQuad());
    });
}

// About 0.7, 3.2 and 9.9 million faces.
#define KV_FINDER_SIZES \
    ArgsProduct({{35, 60, 87}, {1, 2}})                                                  \
        ->Unit(benchmark::kMillisecond)                                                   \
        ->Iterations(1)                                                                   \
        ->UseRealTime()                                                                   \
        ->MeasureProcessCPUTime()
BENCHMARK(BM_ExteriorFaceFinder)->KV_FINDER_SIZES;
BENCHMARK(BM_NonConformalQuadFinder)->KV_FINDER_SIZES;

}  // namespace

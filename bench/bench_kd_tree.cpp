// Kd-tree build and box search when points arrive in sorted or scan order,
// the orders that would turn an unbalanced insertion tree into a chain.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "foundation/kd_tree.h"
#include "foundation/random.h"

namespace {

std::vector<KvVec3> SortedPoints(int n) {
    KvRandom rnd(1);
    auto unit = [&] { return (rnd.Next() * 32768.0 + rnd.Next()) / (32768.0 * 32768.0); };
    std::vector<KvVec3> pts(static_cast<size_t>(n));
    for (KvVec3& p : pts) p = KvVec3(unit(), unit(), unit());
    std::sort(pts.begin(), pts.end(), [](const KvVec3& a, const KvVec3& b) {
        return a.x < b.x || (a.x == b.x && (a.y < b.y || (a.y == b.y && a.z < b.z)));
    });
    return pts;
}

// Pre-allocate, insert every point in sorted order, then one small box
// search per point (the coincident-point look-up).
void BM_KdTreeSortedBuildAndSearch(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<KvVec3> pts = SortedPoints(n);
    const KvVec3 tol(1e-6, 1e-6, 1e-6);
    for (auto _ : state) {
        Kv3dTree<int> tree;
        tree.PreAllocateNode(n);
        for (int i = 0; i < n; ++i) tree.Add(pts[static_cast<size_t>(i)], i);
        KvArray<int, 16> hits;
        int64_t found = 0;
        for (const KvVec3& p : pts) {
            hits.Set(0, nullptr);
            tree.MakeItemList(nullptr, &hits, nullptr, p - tol, p + tol);
            found += hits.GetN();
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_KdTreeSortedBuildAndSearch)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A file reader's pattern: look each point up, insert it when new, the
// points of a grid arriving in scan order, each twice.
void BM_KdTreeScanOrderLookupThenInsert(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const KvVec3 tol(1e-5, 1e-5, 1e-5);
    for (auto _ : state) {
        Kv3dTree<int> tree;
        int created = 0;
        KvArray<int, 16> hits;
        for (int z = 0; z < side; ++z)
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    for (int twice = 0; twice < 2; ++twice) {
                        KvVec3 p(x, y, z);
                        hits.Set(0, nullptr);
                        tree.MakeItemList(nullptr, &hits, nullptr, p - tol, p + tol);
                        if (hits.GetN() == 0) tree.Add(p, created++);
                    }
        benchmark::DoNotOptimize(created);
    }
    state.SetItemsProcessed(state.iterations() * side * side * side);
}
BENCHMARK(BM_KdTreeScanOrderLookupThenInsert)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

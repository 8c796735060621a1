// Import of a plain shell into the kernel and export back, on the grid of
// 1,002,528 triangles (and a quarter of it, to show the growth is linear)
// with a face group per 1,000 polygons and 1,000 const edges; heap bytes per
// triangle of the kernel shell beside those of the plain shell.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench/surfaces.h"
#include "kernel/shell_group.h"
#include "shell/ext_info.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_KernelConversion(benchmark::State& state) {
    const int cells = static_cast<int>(state.range(0));
    const size_t heap0 = kvbench::HeapBytes();
    KvShell plain;
    kvbench::MakeSheet(plain, cells, [](int i, int j) { return KvVec3(i, j, 0); });
    const size_t plainBytes = kvbench::HeapBytes() - heap0;
    KvShlExtInfo ext;
    kvbench::FillSheetExtension(plain, cells, ext);
    const double triangles = static_cast<double>(plain.GetNumPolygon());

    double import = 0, exportTime = 0, kernelBytes = 0;
    for (auto _ : state) {
        JdShellGroup group;
        const size_t heap = kvbench::HeapBytes();
        auto t0 = std::chrono::steady_clock::now();
        JdShellHandle shell = group.CreateShellFromKvShell(plain, ext);
        import = Seconds(t0);
        kernelBytes = static_cast<double>(kvbench::HeapBytes() - heap);
        KvShell back;
        KvShlExtInfo backExt;
        t0 = std::chrono::steady_clock::now();
        shell->ExportToKvShell(back, backExt);
        exportTime = Seconds(t0);
        benchmark::DoNotOptimize(backExt.faceGroup.GetN());
    }
    state.counters["triangles"] = triangles;
    state.counters["import_s"] = import;
    state.counters["export_s"] = exportTime;
    state.counters["kernel_bytes_per_triangle"] = kernelBytes / triangles;
    state.counters["plain_bytes_per_triangle"] = static_cast<double>(plainBytes) / triangles;
}
BENCHMARK(BM_KernelConversion)->Arg(354)->Arg(708)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

// Reading a large binary STL file: a million triangles whose corners are
// merged into shared vertices on the way in.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/printf.h"
#include "shell/shell.h"
#include "bench/surfaces.h"

namespace {

using kvbench::Quiet;

// A wavy square sheet of n x n cells, two triangles per cell.
void MakeSheet(KvShell& shell, int n) {
    kvbench::MakeSheet(shell, n,
                       [](int i, int j) { return KvVec3(i * 0.01, j * 0.01, 0.001 * ((i * 7 + j * 3) % 11)); });
}

// Swallows the reader's progress lines.
void BM_LoadBinaryStl(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    char path[] = "/tmp/kvbench_stl_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    close(fd);
    Quiet quiet;
    KvPrintf* previous = KvPrintf::GetRedirect();
    KvPrintf::SetRedirect(&quiet);
    {
        KvShell source;
        MakeSheet(source, n);
        source.SaveBinStl(path, nullptr);
    }
    int64_t vertices = 0, polygons = 0;
    for (auto _ : state) {
        KvShell shell;
        shell.LoadStl(path);
        vertices = shell.GetNumVertex();
        polygons = shell.GetNumPolygon();
    }
    KvPrintf::SetRedirect(previous);
    std::remove(path);
    state.counters["triangles"] = static_cast<double>(polygons);
    state.counters["vertices"] = static_cast<double>(vertices);
}
BENCHMARK(BM_LoadBinaryStl)->Arg(708)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

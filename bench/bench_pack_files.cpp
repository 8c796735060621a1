// Reading a large .msh node-and-element file into the packing stage's
// store: a sheet of n x n cells, two triangles per cell (708 gives about a
// million triangles). The reader alone, then with the boundary structure
// that the stage's loader builds over it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/surfaces.h"
#include "bubble/store.h"
#include "foundation/printf.h"

namespace {

using kvbench::Quiet;

bool WriteSheet(const char* path, int n) {
    FILE* f = std::fopen(path, "w");
    if (!f) return false;
    const int side = n + 1;
    std::fprintf(f, "nofnod %d\n", side * side);
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i)
            std::fprintf(f, "nod %d %.6f %.6f %.6f\n", j * side + i + 1, i * 0.01, j * 0.01,
                         0.001 * ((i * 7 + j * 3) % 11));
    std::fprintf(f, "nofel2 %d\n", 2 * n * n);
    int id = 1;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int a = j * side + i + 1, b = a + 1, c = a + side + 1, d = a + side;
            std::fprintf(f, "el2 %d 3 %d %d %d\n", id++, a, b, c);
            std::fprintf(f, "el2 %d 3 %d %d %d\n", id++, a, c, d);
        }
    return std::fclose(f) == 0;
}

void LoadMsh(benchmark::State& state, bool general) {
    const int n = static_cast<int>(state.range(0));
    char path[] = "/tmp/kvbench_msh_XXXXXX.msh";
    const int fd = mkstemps(path, 4);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    close(fd);
    if (!WriteSheet(path, n)) {
        std::remove(path);
        state.SkipWithError("cannot write the file");
        return;
    }
    Quiet quiet;
    KvPrintf* previous = KvPrintf::GetRedirect();
    KvPrintf::SetRedirect(&quiet);
    int64_t polygons = 0;
    for (auto _ : state) {
        KvBubbleStore store;
        if (general)
            store.LoadGeneral(path, 1, 0);
        else
            store.LoadMsh(path);
        polygons = store.shell.GetNumPolygon();
    }
    KvPrintf::SetRedirect(previous);
    std::remove(path);
    state.counters["elements"] = static_cast<double>(polygons);
}

void BM_LoadMsh(benchmark::State& state) { LoadMsh(state, false); }
void BM_LoadGeneralMsh(benchmark::State& state) { LoadMsh(state, true); }
BENCHMARK(BM_LoadMsh)->Arg(708)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadGeneralMsh)->Arg(708)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

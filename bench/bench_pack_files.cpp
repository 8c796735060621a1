// Reading a large .msh node-and-element file into the packing stage's
// store: a sheet of n x n cells, two triangles per cell (708 gives about a
// million triangles). The reader alone, then the stage's loader with the
// boundary structure it builds, and beside it the loader on the same sheet
// as binary STL. The store's teardown is not timed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/surfaces.h"
#include "bubble/store.h"
#include "shell/shell.h"
#include "foundation/printf.h"

namespace {

using kvbench::Quiet;

bool WriteSheet(const char* path, int n) {
    FILE* f = std::fopen(path, "w");
    if (!f) return false;
    const int side = n + 1;
    std::fprintf(f, "nofnod %d\n", side * side);
    // Nodes are numbered from 1, row by row, so node (i, j) is j * side + i + 1. The height term
    // takes 0 to 10 thousandths, which keeps the sheet from being flat yet identical on every run.
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i)
            std::fprintf(f, "nod %d %.6f %.6f %.6f\n", j * side + i + 1, i * 0.01, j * 0.01,
                         0.001 * ((i * 7 + j * 3) % 11));
    std::fprintf(f, "nofel2 %d\n", 2 * n * n);
    int id = 1;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // Corners in order around the cell. For n = 2 (side 3), cell i = 1, j = 0 gives a = 2,
            // b = 3, c = 6, d = 5, hence triangles 2 3 6 and 2 6 5, which share the diagonal 2-6
            // and wind the same way.
            const int a = j * side + i + 1, b = a + 1, c = a + side + 1, d = a + side;
            std::fprintf(f, "el2 %d 3 %d %d %d\n", id++, a, b, c);
            std::fprintf(f, "el2 %d 3 %d %d %d\n", id++, a, c, d);
        }
    // Closing writes out what is still buffered, so its result also counts towards success.
    return std::fclose(f) == 0;
}

bool WriteStlSheet(const char* path, int n) {
    KvShell shell;
    // The same point formula as in WriteSheet; change both together, or the two formats no longer
    // describe the same sheet.
    kvbench::MakeSheet(shell, n,
                       [](int i, int j) { return KvVec3(i * 0.01, j * 0.01, 0.001 * ((i * 7 + j * 3) % 11)); });
    return shell.SaveBinStl(path, nullptr) == KVOK;
}

enum class Road { kMsh, kGeneralMsh, kGeneralStl };

void Load(benchmark::State& state, Road road) {
    const int n = static_cast<int>(state.range(0));
    char path[] = "/tmp/kvbench_msh_XXXXXX.msh";
    // Must come before mkstemps, which creates the file under the final name. Both extensions have
    // four characters, so the terminator stays in place.
    if (road == Road::kGeneralStl) std::memcpy(path + std::strlen(path) - 4, ".stl", 4);
    const int fd = mkstemps(path, 4);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    close(fd);
    if (!(road == Road::kGeneralStl ? WriteStlSheet(path, n) : WriteSheet(path, n))) {
        std::remove(path);
        state.SkipWithError("cannot write the file");
        return;
    }
    Quiet quiet;
    KvPrintf* previous = KvPrintf::GetRedirect();
    KvPrintf::SetRedirect(&quiet);
    int64_t polygons = 0;
    for (auto _ : state) {
        // On the heap so that the delete can fall inside the paused stretch; a local store would
        // be destroyed at the end of the body, after timing resumes.
        auto* store = new KvBubbleStore;
        if (road == Road::kMsh)
            store->LoadMsh(path);
        else
            store->LoadGeneral(path, 1, 0);
        polygons = store->shell.GetNumPolygon();
        state.PauseTiming();
        delete store;
        state.ResumeTiming();
    }
    KvPrintf::SetRedirect(previous);
    std::remove(path);
    state.counters["elements"] = static_cast<double>(polygons);
}

void BM_LoadMsh(benchmark::State& state) { Load(state, Road::kMsh); }
void BM_LoadGeneralMsh(benchmark::State& state) { Load(state, Road::kGeneralMsh); }
void BM_LoadGeneralStl(benchmark::State& state) { Load(state, Road::kGeneralStl); }
// Doubling n quadruples the triangles (354 gives 250,632 and 708 gives 1,002,528), so a reader of
// linear cost takes about four times as long.
BENCHMARK(BM_LoadMsh)->Arg(354)->Arg(708)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadGeneralMsh)->Arg(708)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadGeneralStl)->Arg(708)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

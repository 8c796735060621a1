// Search table of a large shell: registering a million triangles and asking
// for the polygons of every edge.
#include <benchmark/benchmark.h>

#include <vector>

#include "shell/search_table.h"
#include "shell/shell.h"
#include "bench/surfaces.h"

namespace {

// A flat square grid of n x n cells, two triangles per cell.
void MakeGrid(KvShell& shell, int n) {
    kvbench::MakeSheet(shell, n, [](int i, int j) { return KvVec3(i, j, 0); });
}

void BM_SearchTableBuildAndQueryEveryEdge(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    KvShell shell;
    MakeGrid(shell, n);
    int64_t edges = 0;
    for (auto _ : state) {
        // A new table for each iteration, so that registering the whole shell is part of the
        // measured time along with the queries.
        KvShellSearchTable table;
        shell.AttachSearchTable(&table);
        int64_t sides = 0;
        // A null handle starts the walk; FindNextEdge moves e on through its reference and ends
        // the loop by returning false.
        KvShellEdgeHandle e = nullptr;
        while (table.FindNextEdge(&shell, e)) {
            KvShellVertexHandle a, b;
            table.GetEdge(&shell, a, b, e);
            // An inner edge adds two and a border edge one, so the sum comes to three per
            // triangle: 3,007,584 for the 1,002,528 triangles of n = 708.
            sides += table.GetNumPolygonUsingEdge(&shell, a, b);
        }
        edges = table.GetNumEdge();
        benchmark::DoNotOptimize(sides);
        // The table dies at the end of this iteration while the shell lives on, so it has to be
        // detached first.
        shell.DetachSearchTable();
    }
    state.counters["triangles"] = static_cast<double>(shell.GetNumPolygon());
    state.counters["edges"] = static_cast<double>(edges);
}
BENCHMARK(BM_SearchTableBuildAndQueryEveryEdge)->Arg(708)->Unit(benchmark::kMillisecond)->Iterations(3);

// Only lookups are timed here: the table is filled and the edges are copied into a plain vector
// beforehand, which keeps the table's own edge walk out of the figure.
void BM_SearchTableQueryEveryEdge(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    KvShell shell;
    MakeGrid(shell, n);
    KvShellSearchTable table;
    shell.AttachSearchTable(&table);
    std::vector<std::pair<KvShellVertexHandle, KvShellVertexHandle>> edges;
    KvShellEdgeHandle e = nullptr;
    while (table.FindNextEdge(&shell, e)) {
        KvShellVertexHandle a, b;
        table.GetEdge(&shell, a, b, e);
        edges.emplace_back(a, b);
    }
    for (auto _ : state) {
        int64_t sides = 0;
        for (const auto& [a, b] : edges) {
            int64_t count = 0;
            KvShellPolygonView list;
            // Asks with the ends swapped against the order GetEdge returned them in.
            table.FindPolygonListByEdge(count, list, &shell, b, a);
            sides += count;
        }
        benchmark::DoNotOptimize(sides);
    }
    // One item is one edge lookup, so the reported rate is lookups per second.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(edges.size()));
}
BENCHMARK(BM_SearchTableQueryEveryEdge)->Arg(708)->Unit(benchmark::kMillisecond);

}  // namespace

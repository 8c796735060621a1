// Unconstrained Delaunay insertion of random points in a unit cube, on the
// calling thread: points per second of the insertion run (lattice, box,
// insertion and retry; the hand-over to the mesh model is not included).
// The points can be written as a .node file for a comparison with other
// programs: set KV_DELAUNAY_NODE_FILE to a path.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/printf.h"
#include "foundation/random.h"
#include "tetmesh/unconstrained_delaunay.h"
#include "bench/surfaces.h"

namespace {

using kvbench::Quiet;

std::vector<KvVec3> RandomPoints(int64_t n) {
    KvRandom rnd(12345);
    std::vector<KvVec3> p;
    p.reserve(static_cast<size_t>(n));
    auto coord = [&] { return (rnd.Next() * 32768.0 + rnd.Next()) / (32768.0 * 32768.0); };
    for (int64_t i = 0; i < n; ++i) {
        const double x = coord(), y = coord(), z = coord();
        p.emplace_back(x, y, z);
    }
    return p;
}

void WriteNodeFile(const std::vector<KvVec3>& p) {
    const char* name = std::getenv("KV_DELAUNAY_NODE_FILE");
    if (!name) return;
    FILE* f = std::fopen(name, "w");
    if (!f) return;
    std::fprintf(f, "%zu 3 0 0\n", p.size());
    for (size_t i = 0; i < p.size(); ++i) std::fprintf(f, "%zu %.17g %.17g %.17g\n", i + 1, p[i].x, p[i].y, p[i].z);
    std::fclose(f);
}

// Keeps the run's console lines out of the benchmark output.
void BM_DelaunayInsertion(benchmark::State& state) {
    const std::vector<KvVec3> p = RandomPoints(state.range(0));
    WriteNodeFile(p);
    Quiet quiet;
    KvPrintf::SetRedirect(&quiet);
    int64_t tets = 0;
    for (auto _ : state) {
        KvUnconstrainedDelaunayTet tri;
        KvUnconstrainedDelaunayNodeLattice lattice;
        for (size_t i = 0; i < p.size(); ++i) lattice.AddNode(p[i], static_cast<uint32_t>(i + 1));
        if (!lattice.InsertAllNode(tri, 0, 1e-8)) {
            state.SkipWithError("insertion failed");
            break;
        }
        state.PauseTiming();
        tets = tri.CountTet();
        state.ResumeTiming();
    }
    KvPrintf::SetRedirect(nullptr);
    state.counters["tets"] = static_cast<double>(tets);
    state.counters["points/s"] =
        benchmark::Counter(static_cast<double>(p.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DelaunayInsertion)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

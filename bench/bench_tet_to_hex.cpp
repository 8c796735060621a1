// The tet-to-hex conversion of a Delaunay mesh of about a million tets (the
// points of a jittered n x n x n lattice), phase by phase: the candidate
// search on 1 and on 8 threads, the sort, the creation; beside them the
// Delaunay tetrahedralisation that made the mesh. Counters in seconds, the
// memory in MB above the mesh and in bytes per candidate (measured).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "bench/hdom_meshes.h"
#include "hexgen/tet_to_hdom_converter.h"

namespace {

using kvbench::ResetPeak;
using kvbench::Seconds;
using kvbench::StatusKb;

class Stores {
public:
    explicit Stores(int n) : n_(n), store_(new KvTetToHdomConverter::CandidateStore[n]) {}
    KvTetToHdomConverter::CandidateStore* get() { return store_.get(); }
    int64_t Count() const {
        int64_t c = 0;
        for (int t = 0; t < n_; ++t)
            for (int64_t k = 0; k < store_[t].GetN(); ++k) c += store_[t][k].dropped ? 0 : 1;
        return c;
    }

private:
    int n_;
    std::unique_ptr<KvTetToHdomConverter::CandidateStore[]> store_;
};

void BM_TetToHex(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const kvbench::QuietConsole quiet;
    for (auto _ : state) {
        KvHexDominantMesh mesh;
        state.counters["tetrahedralisation_s"] = kvbench::MakeLatticeDelaunay(mesh, n, false);
        state.counters["tets"] = mesh.GetNumTet();

        const double meshKb = StatusKb("VmRSS:");
        ResetPeak();
        KvTetToHdomConverter converter;
        const KvHdomCandidateThreshold threshold;
        mesh.SetPreserveConstEdge(1);
        {
            Stores one(1);
            const double cpu1 = kvbench::ProcessCpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            converter.SearchHexCandidate(&mesh, threshold, 1, one.get());
            state.counters["search_1thread_s"] = Seconds(start);
            state.counters["search_1thread_cpu_s"] = kvbench::ProcessCpuSeconds() - cpu1;
        }
        Stores eight(8);
        const double beforeKb = StatusKb("VmRSS:");
        const double cpu = kvbench::ProcessCpuSeconds();
        auto start = std::chrono::steady_clock::now();
        converter.SearchHexCandidate(&mesh, threshold, 8, eight.get());
        const double search8 = Seconds(start);
        // Processor time over wall time: how many cores the threads had.
        state.counters["search_8threads_cores"] = (kvbench::ProcessCpuSeconds() - cpu) / search8;
        state.counters["search_8threads_cpu_s"] = kvbench::ProcessCpuSeconds() - cpu;
        const int64_t nCandidate = eight.Count();
        state.counters["search_8threads_s"] = search8;
        state.counters["candidates"] = static_cast<double>(nCandidate);
        state.counters["bytes_per_candidate"] = (StatusKb("VmRSS:") - beforeKb) * 1024.0 / nCandidate;

        start = std::chrono::steady_clock::now();
        KvArray<const KvTetToHdomConverter::HexCandidate*> sorted;
        KvTetToHdomConverter::SortHexCandidate(sorted, &mesh, 8, eight.get());
        const double sort = Seconds(start);
        state.counters["sort_s"] = sort;

        // Creation edits on this thread alone, the rulings worked out ahead
        // on the eight threads of the search.
        const double cpuCreate = kvbench::ProcessCpuSeconds();
        start = std::chrono::steady_clock::now();
        KvProgressCounter progress;
        progress.Begin(sorted.GetN());
        // The serial walk's own processor time, which load does not move.
        const double cpuWalk = kvbench::ThreadCpuSeconds();
        converter.ConvertHexCandidateList(progress, &mesh, sorted.GetN(), sorted.GetArray(), true, 8);
        state.counters["creation_walk_thread_cpu_s"] = kvbench::ThreadCpuSeconds() - cpuWalk;
        mesh.RebuildSearchTables(8);
        mesh.CheckConformity();
        const double create = Seconds(start);
        state.counters["creation_s"] = create;
        state.counters["creation_cpu_s"] = kvbench::ProcessCpuSeconds() - cpuCreate;
        state.counters["conversion_8threads_s"] = search8 + sort + create;
        state.counters["hexes"] = mesh.GetNumHex();
        state.counters["tets_left"] = mesh.GetNumTet();
        state.counters["peak_above_mesh_MB"] = (StatusKb("VmHWM:") - meshKb) / 1024.0;
        state.counters["mesh_hash"] = kvbench::MeshHash(mesh);
    }
}
BENCHMARK(BM_TetToHex)->Arg(16)->Arg(55)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

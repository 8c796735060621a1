// The tet-to-hex conversion of a Delaunay mesh of about a million tets (the
// points of a jittered n x n x n lattice), phase by phase: the candidate
// search on 1 and on 8 threads, the sort, the creation; beside them the
// Delaunay tetrahedralisation that made the mesh. Counters in seconds, the
// memory in MB above the mesh and in bytes per candidate (measured).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "bench/surfaces.h"
#include "foundation/random.h"
#include "hexgen/tet_to_hdom_converter.h"
#include "tetmesh/delaunay_tet.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A line of /proc/self/status in kB ("VmRSS:", "VmHWM:").
double StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field));
    return 0.0;
}

// Starts the peak-memory mark afresh at the current size.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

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
    kvbench::Quiet quiet;
    KvPrintf::SetRedirect(&quiet);
    // The trace lines go straight to standard output.
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    for (auto _ : state) {
        KvHexDominantMesh mesh;
        KvRandom random(3);
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    const KvVec3 jitter(random.NextUnit() - 0.5, random.NextUnit() - 0.5, random.NextUnit() - 0.5);
                    mesh.AddNode(KvVec3(i, j, k) + jitter * 0.2);
                }
        auto start = std::chrono::steady_clock::now();
        KvDelaunayTet delaunay;
        KvDelaunayTet::MakeUnconstrainedDelaunayTet(&mesh, &delaunay, nullptr, nullptr, 0);
        delaunay.DeleteInitialTet(nullptr);
        state.counters["tetrahedralisation_s"] = Seconds(start);
        state.counters["tets"] = mesh.GetNumTet();

        const double meshKb = StatusKb("VmRSS:");
        ResetPeak();
        KvTetToHdomConverter converter;
        const KvHdomCandidateThreshold threshold;
        mesh.SetPreserveConstEdge(1);
        {
            Stores one(1);
            KvTetToHdomConverter::DuplicateTable duplicates(16);
            start = std::chrono::steady_clock::now();
            converter.SearchHexCandidate(&mesh, threshold, 1, one.get(), duplicates);
            state.counters["search_1thread_s"] = Seconds(start);
        }
        Stores eight(8);
        KvTetToHdomConverter::DuplicateTable duplicates(16);
        const double beforeKb = StatusKb("VmRSS:");
        start = std::chrono::steady_clock::now();
        converter.SearchHexCandidate(&mesh, threshold, 8, eight.get(), duplicates);
        const double search8 = Seconds(start);
        const int64_t nCandidate = eight.Count();
        state.counters["search_8threads_s"] = search8;
        state.counters["candidates"] = static_cast<double>(nCandidate);
        state.counters["bytes_per_candidate"] = (StatusKb("VmRSS:") - beforeKb) * 1024.0 / nCandidate;

        start = std::chrono::steady_clock::now();
        KvArray<const KvMeshNodeHandle*> sorted;
        KvTetToHdomConverter::SortHexCandidate(sorted, &mesh, 8, eight.get());
        const double sort = Seconds(start);
        state.counters["sort_s"] = sort;

        start = std::chrono::steady_clock::now();
        KvProgressCounter progress;
        progress.Begin(sorted.GetN());
        converter.ConvertCandidateList(progress, &mesh, nullptr, 0, KVMESH_HEX, sorted.GetN(), sorted.GetArray(), 8);
        mesh.RebuildSearchTables();
        mesh.CheckConformity();
        const double create = Seconds(start);
        state.counters["creation_s"] = create;
        state.counters["conversion_8threads_s"] = search8 + sort + create;
        state.counters["hexes"] = mesh.GetNumHex();
        state.counters["tets_left"] = mesh.GetNumTet();
        state.counters["peak_above_mesh_MB"] = (StatusKb("VmHWM:") - meshKb) / 1024.0;
    }
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    KvPrintf::SetRedirect(nullptr);
}
BENCHMARK(BM_TetToHex)->Arg(16)->Arg(55)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

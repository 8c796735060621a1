// The stage's conversion steps with "-hdom -usepyramid" on a Delaunay mesh of
// a jittered point lattice (about a million tets at 55), beside the
// tetrahedralisation that made it: the conversion, the pyramid step (its
// passes and smoothing), the final wedge-sliver kill, and, timed apart, the
// ten exhaustive-optimisation passes of the pyramid step run once more on
// the finished mesh. Counters in seconds; the memory in bytes per element of
// the finished mesh (the whole process). Rows {lattice size, threads}; the
// threads also set the node groups of the timed passes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "bench/hdom_meshes.h"
#include "hexstage/batch_parameter.h"
#include "hexstage/improvement_steps.h"
#include "meshopt/mesh_quality.h"
#include "meshopt/node_grouping.h"
#include "meshopt/smoother.h"

namespace {

using kvbench::Seconds;

// Every live node's coordinate bits in node order, folded into 52 bits: a
// move that differs in the last bit shows.
double NodePositionHash(const KvHexDominantMesh& mesh) {
    uint64_t h = 1469598103934665603ull;
    for (KvMeshNodeHandle v = mesh.FindNextNode(KvMeshNodeHandle()); !v.IsNull(); v = mesh.FindNextNode(v)) {
        const KvVec3& p = mesh.GetNodePosition(v);
        for (double c : {p.x, p.y, p.z}) {
            uint64_t bits;
            std::memcpy(&bits, &c, sizeof bits);
            h = (h ^ bits) * 1099511628211ull;
        }
    }
    return static_cast<double>(h & ((uint64_t{1} << 52) - 1));
}

void BM_HexConversionStage(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const kvbench::QuietConsole quiet;
    for (auto _ : state) {
        KvHexDominantMesh mesh;
        const double tetrahedralisation = kvbench::MakeLatticeDelaunay(mesh, n, false);
        state.counters["tetrahedralisation_s"] = tetrahedralisation;
        state.counters["tets"] = mesh.GetNumTet();
        KvHdomBatchParameter param;
        param.hdom = 1;
        param.usePyramid = 1;
        param.nThread = threads;

        auto start = std::chrono::steady_clock::now();
        const auto all = start;
        KvHdomBatchConvertTetToHex(param, &mesh, nullptr);
        state.counters["conversion_s"] = Seconds(start);
        start = std::chrono::steady_clock::now();
        KvHdomBatchMakePrismAndPyramid(param, &mesh, nullptr, nullptr);
        state.counters["pyramid_step_s"] = Seconds(start);
        start = std::chrono::steady_clock::now();
        KvHdomBatchKillWedgeSliver(0, &mesh, nullptr, nullptr, param.nThread);
        state.counters["wedge_sliver_s"] = Seconds(start);
        const double steps = Seconds(all);
        state.counters["steps_s"] = steps;
        state.counters["steps_over_tetrahedralisation"] = steps / tetrahedralisation;
        state.counters["elements"] = mesh.GetNumElem3d();
        state.counters["hexes"] = mesh.GetNumHex();
        state.counters["pyramids"] = mesh.GetNumPyramid();
        state.counters["mesh_hash"] = kvbench::MeshHash(mesh);
        state.counters["bytes_per_element"] = kvbench::StatusKb("VmRSS:") * 1024.0 / mesh.GetNumElem3d();

        // The ten passes the pyramid step ends with, over every node.
        KvMeshSmoother smoother;
        KvMeshQuality quality;
        KvMeshNodeGrouping grouping;
        grouping.MakeGroup(&mesh, threads);
        const double step = 0.03;
        start = std::chrono::steady_clock::now();
        const double cpu = kvbench::ProcessCpuSeconds();
        smoother.ExhaustiveOptimizationPasses(&mesh, &step, &quality, grouping, nullptr, 10);
        state.counters["exhaustive_10_passes_s"] = Seconds(start);
        state.counters["exhaustive_10_passes_cpu_s"] = kvbench::ProcessCpuSeconds() - cpu;
        state.counters["position_hash"] = NodePositionHash(mesh);
    }
}
BENCHMARK(BM_HexConversionStage)
    ->Args({16, 8})
    ->Args({16, 1})
    ->Args({55, 8})
    ->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

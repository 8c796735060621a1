// The "-hdompp" loops after the plain conversion, on t13_data tetrahedralised
// by the meshing stage ("-deltet 3") and on a Delaunay ball of about 10^5
// tets: passes per loop, seconds per pass, hexes gained per pass, beside the
// seconds of the plain conversion (8 threads). Counters in seconds; the
// *_cpu ones are process CPU seconds, the firm figure on a shared machine.
#include <benchmark/benchmark.h>


#include <chrono>
#include <string>
#include <vector>

#include "bench/hdom_meshes.h"
#include "hexgen/hex_forcing.h"
#include "hexgen/tet_to_hdom_converter.h"
#include "hexstage/batch_main.h"

namespace {

using kvbench::Seconds;

// Runs the plain conversion on the mesh in place, with the default candidate threshold and 8
// threads, and returns its wall seconds. When cpu is given, the process CPU seconds are added to
// what it already holds, so the caller must set it to zero first.
double Convert(KvHexDominantMesh& mesh, double* cpu = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = kvbench::ProcessCpuSeconds();
    KvTetToHdomConverter().AutomaticConversionFromTetMeshToPsudoConformedHexDominantMeshBasedOnTet(
        &mesh, nullptr, 0, KvHdomCandidateThreshold(), 8);
    if (cpu) *cpu += kvbench::ProcessCpuSeconds() - cpuStart;
    return Seconds(start);
}

// Both loops as the stage runs them; counters per loop.
void RunLoops(benchmark::State& state, KvHexDominantMesh& mesh) {
    // The mesh is changed throughout: it is converted once as the yardstick, then the smoothing
    // loop runs until it stalls, and the forcing loop carries on from the mesh that the first loop
    // left.
    const KvHdomHexForcing forcing;
    const KvHdomCandidateThreshold threshold;
    double conversionCpu = 0.0;
    const double conversion = Convert(mesh, &conversionCpu);
    state.counters["tets"] = mesh.GetNumTet() + 0.0;
    state.counters["conversion_s"] = conversion;
    state.counters["conversion_cpu"] = conversionCpu;
    state.counters["hexes_converted"] = mesh.GetNumHex();
    double total = 0.0;
    for (int loop = 0; loop < 2; ++loop) {
        int passes = 0;
        double passSeconds = 0.0, conversionSeconds = 0.0, passCpu = 0.0;
        const int32_t hexesBefore = mesh.GetNumHex();
        // A pass is one sweep of the loop's own operation followed by a plain conversion, which
        // can use the tets the sweep has rearranged. The two are timed apart, so the per-pass
        // figures leave the conversion out. The cap of 100 bounds a loop that keeps gaining.
        while (passes < 100) {
            const int32_t hex = mesh.GetNumHex(), tet = mesh.GetNumTet();
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = kvbench::ProcessCpuSeconds();
            if (loop == 0)
                forcing.CreateHexBySmoothingForAllTet(&mesh, &threshold);
            else
                forcing.ForceHexForAllTet(&mesh, &threshold);
            passSeconds += Seconds(start);
            passCpu += kvbench::ProcessCpuSeconds() - cpuStart;
            conversionSeconds += Convert(mesh);
            ++passes;
            // Goes on while either count improves: more hexes or fewer tets than before the pass.
            // The test comes after the increment, so passes is at least 1 and the divisions below
            // are defined.
            if (mesh.GetNumHex() <= hex && mesh.GetNumTet() >= tet) break;
        }
        const std::string name = loop == 0 ? "smoothing" : "forcing";
        state.counters[name + "_passes"] = passes;
        state.counters[name + "_s_per_pass"] = passSeconds / passes;
        state.counters[name + "_pass_per_conversion"] = passSeconds / passes / conversion;
        state.counters[name + "_cpu_per_pass"] = passCpu / passes;
        // Hexes made by the conversions inside the loop count too, and so does the last pass that
        // gained nothing: gains of 30, 6 and 0 give 12 per pass.
        state.counters[name + "_hexes_per_pass"] = (mesh.GetNumHex() - hexesBefore) / static_cast<double>(passes);
        // The first plain conversion is not part of this total.
        total += passSeconds + conversionSeconds;
    }
    state.counters["loops_total_s"] = total;
    state.counters["hexes_after"] = mesh.GetNumHex();
    state.counters["mesh_hash"] = kvbench::MeshHash(mesh);
}

void BM_HexForcingT13(benchmark::State& state) {
    const std::string surface = std::string(KV_TEST_DATA_DIR) + "/surfaces/t13_data.srf";
    // The pointers borrow from surface, which must outlive the call. The list holds options only,
    // with no program name in front.
    const std::vector<const char*> argv = {"-infile", surface.c_str(), "-deltet", "3"};
    const kvbench::QuietConsole quiet;
    for (auto _ : state) {
        KvHexDominantMesh mesh;
        KvHdomBatchResult record;
        if (KvHdomBatchMain(nullptr, &record, &mesh, nullptr, static_cast<int>(argv.size()), argv.data(), nullptr,
                            nullptr, "kvmesh --HDM bench", nullptr) != 0) {
            state.SkipWithError("the stage did not end with 0");
            return;
        }
        RunLoops(state, mesh);
    }
}
BENCHMARK(BM_HexForcingT13)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_HexForcingBall(benchmark::State& state) {
    const kvbench::QuietConsole quiet;
    for (auto _ : state) {
        KvHexDominantMesh mesh;
        // A fresh mesh for each iteration, since RunLoops uses up the tets it is given.
        kvbench::MakeLatticeDelaunay(mesh, static_cast<int>(state.range(0)), true);
        RunLoops(state, mesh);
    }
}
BENCHMARK(BM_HexForcingBall)->Arg(33)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

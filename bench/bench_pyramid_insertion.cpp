// The pyramid passes on a converted Delaunay mesh of about a million tets
// (the points of a jittered lattice within a ball): the marking of
// unconformed quads, the wedge-sliver search on 1 and on 8 threads, the
// joining of tets, and the whole "-usepyramid" order with the final
// wedge-sliver kill, beside the conversion that made the hexahedra. Counters
// in seconds, the memory in MB above the converted mesh.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/hdom_meshes.h"
#include "hexgen/pyramid_insertion.h"
#include "hexgen/tet_to_hdom_converter.h"
#include "hexmesh/node_key_store.h"

namespace {

using kvbench::Seconds;
using kvbench::StatusKb;

void BM_PyramidInsertion(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const kvbench::QuietConsole quiet;
    for (auto _ : state) {
        KvHexDominantMesh mesh;
        kvbench::MakeLatticeDelaunay(mesh, n, true);
        state.counters["tets"] = mesh.GetNumTet();
        auto start = std::chrono::steady_clock::now();
        KvTetToHdomConverter().AutomaticConversionFromTetMeshToPsudoConformedHexDominantMeshBasedOnTet(
            &mesh, nullptr, 0, KvHdomCandidateThreshold(), 8);
        const double conversion = Seconds(start);
        state.counters["conversion_8threads_s"] = conversion;
        state.counters["hexes"] = mesh.GetNumHex();

        const double meshKb = StatusKb("VmRSS:");
        kvbench::ResetPeak();
        KvHdomPyramidInsertion insertion;
        start = std::chrono::steady_clock::now();
        KvMeshNodeKeyStore marked(&mesh);
        insertion.MarkUnconformedQuads(marked, &mesh);
        state.counters["marking_s"] = Seconds(start);
        state.counters["unconformed_quads"] = static_cast<double>(marked.GetN());
        for (int nThread : {1, 8}) {
            start = std::chrono::steady_clock::now();
            insertion.KillWedgeSliver(&mesh, nThread);
            state.counters[nThread == 1 ? "wedge_sliver_1thread_s" : "wedge_sliver_8threads_s"] = Seconds(start);
        }

        const double open = 0.1, join = 0.2;
        const auto passes = std::chrono::steady_clock::now();
        insertion.KillWedgeSliver(&mesh, 8);
        insertion.Kill3QPattern(&mesh, &open);
        insertion.Kill4Q2TPattern(&mesh, &open);
        insertion.Kill1QPattern(&mesh, &open);
        start = std::chrono::steady_clock::now();
        insertion.JoinTetsIntoPyramid(&mesh, &join);
        state.counters["joining_s"] = Seconds(start);
        insertion.SubdivideUnconformedHexPrism(&mesh);
        insertion.SplitUnconformedPyramid(&mesh);
        insertion.MergeBackToBackPyramid(&mesh);
        insertion.KillWedgeSliver(&mesh, 8);
        state.counters["pass_order_s"] = Seconds(passes);
        state.counters["hexes_after"] = mesh.GetNumHex();
        state.counters["pyramids_after"] = mesh.GetNumPyramid();
        state.counters["peak_above_mesh_MB"] = (StatusKb("VmHWM:") - meshKb) / 1024.0;
    }
}
BENCHMARK(BM_PyramidInsertion)->Arg(20)->Arg(70)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

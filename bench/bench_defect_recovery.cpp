// Boundary recovery on surfaces of about 10^5 triangles with the defects of
// real CAD parts: each run ends with its code within its node allowance, and
// this shows how long that takes (time per run, result code, recovery nodes
// added, triangles).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>

#include "bench/surfaces.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "tests/tetmesh/defect_surfaces.h"
#include "tetmesh/delaunay_tet.h"

namespace {

using kvtest::Surface;

void Run(benchmark::State& state, const std::function<Surface()>& make) {
    const Surface surface = make();
    kvbench::Quiet quiet;
    KvPrintf::SetRedirect(&quiet);
    int result = -1;
    int64_t added = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto* mesh = new KvHexDominantMesh;
        kvtest::LoadSurface(*mesh, surface);
        auto* tet = new KvDelaunayTet;
        auto* boundary = new KvDelaunayTetBoundary;
        state.ResumeTiming();
        result = KvDelaunayTet::MakeConstrainedDelaunayTet(boundary, mesh, nullptr, 0, nullptr, tet, nullptr, 0, 0, 0, 1);
        state.PauseTiming();
        added = tet->recoveryNodeStart > 0 ? mesh->GetNumNode() - static_cast<int64_t>(surface.vertex.size()) : 0;
        delete boundary;
        delete tet;
        delete mesh;
        state.ResumeTiming();
    }
    KvPrintf::SetRedirect(nullptr);
    state.counters["code"] = result;
    state.counters["added"] = static_cast<double>(added);
    state.counters["triangles"] = static_cast<double>(surface.polygon.size());
}

// Sizes chosen for about 10^5 triangles: a box of side n has 12 n^2, the
// sphere of m rings 4 m (m - 1).
void BM_RecoveryCollapsedCorners(benchmark::State& state) {
    Run(state, [] { return kvtest::CollapsedSphere(160, 5); });
}
void BM_RecoveryEdgesOfFourFaces(benchmark::State& state) {
    Run(state, [] {
        return kvtest::Welded(kvtest::Joined(kvtest::Box(65), kvtest::Box(65, KvVec3(1, 1, 0), KvVec3(2, 2, 1))));
    });
}
void BM_RecoveryOverlappingBoxes(benchmark::State& state) {
    Run(state, [] {
        return kvtest::Joined(kvtest::Box(65), kvtest::Box(65, KvVec3(0.5, 0.3, 0.2), KvVec3(1.5, 1.3, 1.2)));
    });
}
void BM_RecoveryFoldedFan(benchmark::State& state) {
    Run(state, [] { return kvtest::WithTopVertexAt(kvtest::Box(92), -0.5); });
}
void BM_RecoverySlivers(benchmark::State& state) {
    Run(state, [] { return kvtest::WithSlivers(kvtest::Box(92), 92); });
}

BENCHMARK(BM_RecoveryCollapsedCorners)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_RecoveryEdgesOfFourFaces)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_RecoveryOverlappingBoxes)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_RecoveryFoldedFan)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_RecoverySlivers)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

// The volume-mesh writers on a mesh of about 10^6 tetrahedra (a block of
// 55^3 cubes, six tetrahedra each, with face groups on its sides): seconds
// per file and megabytes written per second, the MS3 writer as the
// yardstick; the quality statistics with the elements in the mesh and in the
// reduced-memory store.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "bench/meshes.h"
#include "bench/surfaces.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/hex_dominant_mesh.h"

namespace {

constexpr int kCubes = 55;

KvHexDominantMesh& Mesh() {
    static KvHexDominantMesh* mesh = [] {
        auto* m = new KvHexDominantMesh;
        kvbench::AddTetBlock(*m, kCubes);
        // One face group per side of the block.
        for (KvMeshElem2dHandle h = m->FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m->FindNextElem2d(h)) {
            if (m->GetElem2d(h)->elem3dList.GetN() != 1) continue;
            const KvVec3 c = m->GetElem2dCenter(h);
            const int side = c.x == 0 ? 0 : c.x == kCubes ? 1 : c.y == 0 ? 2 : c.y == kCubes ? 3 : c.z == 0 ? 4 : 5;
            if (!m->FindFaceGroup(side)) m->CreateFaceGroup(side)->payload.SetName(side % 2 ? "outlet" : "wall");
            m->SetElem2dFaceGroupId(h, side);
        }
        return m;
    }();
    return *mesh;
}

std::string OutputPath(const char* extension) {
    return "/tmp/kv_bench_mesh_writers_" + std::to_string(getpid()) + extension;
}

// Times one writer; reports the file's size and the rate. `before` and
// `after` run around each call, untimed.
void WriteFile(benchmark::State& state, const char* extension,
               const std::function<KVRESULT(KvHexDominantMesh&, const char*)>& save,
               const std::function<void(KvHexDominantMesh&)>& before = nullptr,
               const std::function<void(KvHexDominantMesh&)>& after = nullptr) {
    KvHexDominantMesh& mesh = Mesh();
    const std::string path = OutputPath(extension);
    kvbench::Quiet quiet;
    KvPrintf::SetRedirect(&quiet);
    KVRESULT ok = KVOK;
    for (auto _ : state) {
        state.PauseTiming();
        if (before) before(mesh);
        state.ResumeTiming();
        ok = save(mesh, path.c_str()) && ok;
        state.PauseTiming();
        if (after) after(mesh);
        state.ResumeTiming();
    }
    KvPrintf::SetRedirect(nullptr);
    struct stat st {};
    stat(path.c_str(), &st);
    std::remove(path.c_str());
    if (!ok) state.SkipWithError("write failed");
    const double mb = static_cast<double>(st.st_size) / 1e6;
    state.counters["tets"] = mesh.GetNumElem3d();
    state.counters["MB"] = mb;
    state.counters["MB/s"] = benchmark::Counter(mb * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WriteMs3(benchmark::State& state) {
    WriteFile(state, ".ms3", [](KvHexDominantMesh& m, const char* p) { return m.SaveMs3(p, nullptr); });
}
void BM_WriteFluent(benchmark::State& state) {
    WriteFile(state, ".msh", [](KvHexDominantMesh& m, const char* p) { return m.SaveFluent(p); });
}
void BM_WriteSrm(benchmark::State& state) {
    const double scale = 1.0;
    WriteFile(state, ".srm", [&](KvHexDominantMesh& m, const char* p) { return m.SaveSrm(p, 0, &scale); });
}

void BM_QualityStatisticsInMesh(benchmark::State& state) {
    WriteFile(state, ".csv", [](KvHexDominantMesh& m, const char* p) { return m.SaveQualityStatistics(p, nullptr); });
}
// Every element starts in the store and passes through the mesh the
// argument's number of nodes at a time: about the same time for any width
// when the gathering is linear.
void BM_QualityStatisticsThroughStore(benchmark::State& state) {
    KvBulkElem3dStore bulk;
    bulk.SetTransferSize(state.range(0));
    WriteFile(
        state, ".csv", [&](KvHexDominantMesh& m, const char* p) { return m.SaveQualityStatistics(p, &bulk); },
        [&](KvHexDominantMesh& m) { bulk.PushToBulk(m, 0, nullptr); },
        [&](KvHexDominantMesh& m) { bulk.MoveAllElem3dToMesh(m); });
}

BENCHMARK(BM_WriteMs3)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_WriteFluent)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_WriteSrm)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_QualityStatisticsInMesh)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_QualityStatisticsThroughStore)->Arg(10000)->Arg(1000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

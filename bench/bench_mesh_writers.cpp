// The volume-mesh writers on a mesh of about 10^6 tetrahedra (a block of
// 55^3 cubes, six tetrahedra each, with face groups on its sides and eight
// volumes, one per octant): seconds per output and megabytes written per
// second, the MS3 writer as the yardstick; the quality statistics with the
// elements in the mesh and in the reduced-memory store.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/cube_blocks.h"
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
        const double half = kCubes / 2.0;
        for (KvMeshElem3dHandle h = m->FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m->FindNextElem3d(h)) {
            const KvVec3 c = m->GetElem3dCenter(h);
            m->GetElem3d(h)->volumeId = (c.x > half) + 2 * (c.y > half) + 4 * (c.z > half);
        }
        return m;
    }();
    return *mesh;
}

std::string OutputPath(const char* extension) {
    return "/tmp/kv_bench_mesh_writers_" + std::to_string(getpid()) + extension;
}

using Files = std::function<std::vector<std::string>(const std::string& path)>;

// Times one writer; reports the size of what it wrote (the files `files`
// names for the path, the path alone without it) and the rate. `before`
// and `after` run around each call, untimed.
void WriteFile(benchmark::State& state, const char* extension,
               const std::function<KVRESULT(KvHexDominantMesh&, const char*)>& save,
               const std::function<void(KvHexDominantMesh&)>& before = nullptr,
               const std::function<void(KvHexDominantMesh&)>& after = nullptr, const Files& files = nullptr) {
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
    double bytes = 0.0;
    for (const std::string& f : files ? files(path) : std::vector<std::string>{path}) {
        struct stat st {};
        if (stat(f.c_str(), &st) == 0) bytes += static_cast<double>(st.st_size);
        std::remove(f.c_str());
    }
    if (!ok) state.SkipWithError("write failed");
    const double mb = bytes / 1e6;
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

void BM_WriteStarCd(benchmark::State& state) {
    WriteFile(
        state, ".inp", [](KvHexDominantMesh& m, const char* p) { return m.SaveStarCd(p); }, nullptr, nullptr,
        [](const std::string& p) { return std::vector<std::string>{p, p.substr(0, p.size() - 4) + ".bnd"}; });
}
void BM_WriteHgc(benchmark::State& state) {
    WriteFile(
        state, ".hgc", [](KvHexDominantMesh& m, const char* p) { return m.SaveHgcHbs(p); }, nullptr, nullptr,
        [](const std::string& p) { return std::vector<std::string>{p, p.substr(0, p.size() - 4) + ".hbs"}; });
}
// The path names a folder for the eight files.
void BM_WriteSeparateVolumes(benchmark::State& state) {
    auto files = [](const std::string& folder) {
        std::vector<std::string> f;
        for (int k = 0; k < 8; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "/VOL%05d.ms3", k);
            f.push_back(folder + name);
        }
        return f;
    };
    const std::string folder = OutputPath(".volumes");
    mkdir(folder.c_str(), 0755);
    WriteFile(
        state, ".volumes", [](KvHexDominantMesh& m, const char* p) { return m.SaveSeparateVolumes(p, nullptr); },
        nullptr, nullptr, files);
    rmdir(folder.c_str());
}

void BM_QualityStatisticsInMesh(benchmark::State& state) {
    WriteFile(state, ".csv", [](KvHexDominantMesh& m, const char* p) { return m.SaveQualityStatistics(p, nullptr); });
}
// Every element starts in the store, whose transfer limit is the
// argument: the time should not depend on it.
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
BENCHMARK(BM_WriteStarCd)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_WriteHgc)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_WriteSeparateVolumes)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_QualityStatisticsInMesh)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_QualityStatisticsThroughStore)->Arg(10000)->Arg(1000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

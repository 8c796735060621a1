// Remesh of a packed icosphere: the unit sphere subdivided to about 10^6
// triangles (level 8: 1,310,720), face bubbles placed for about 3×10^5
// boundary bubbles and iterated a few times, then the boundary remeshed
// from them, its edges swapped and its triangles paired into quads.
// Reports seconds per step and the peak heap per input triangle.
// Arguments: the thread count of the shallow-region step, the subdivision
// level (8 is the measured case; 6 a quick look at 82k triangles, 18k
// bubbles).
//
// The last steps alone over large synthetic shells follow: swapping a
// sphere of about 3×10^5 triangles most of whose edges want swapping,
// pairing about 10^6 triangles into quads, and the all-quad split.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "bench/heap_count.h"
#include "bench/surfaces.h"
#include "bubble/store.h"
#include "field/tensor_field.h"
#include "foundation/printf.h"
#include "tests/bubble/packing_loop.h"
#include "tests/bubble/remesh_steps.h"
#include "tests/bubble/twisted_sphere.h"

namespace {

// The shell's polygons in list order by their corners' coordinates, 48 bits
// so that a counter holds it exactly (read it with --benchmark_format=json).
double ShellHash(const KvBubbleShell& shell) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](uint64_t word) {
        for (int i = 0; i < 8; ++i) {
            h ^= (word >> (8 * i)) & 0xffu;
            h *= 1099511628211ull;
        }
    };
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        mix(static_cast<uint64_t>(p->payload.vertexList.GetN()));
        for (KvShellVertexHandle v : p->payload.vertexList)
            for (double c : {v->payload.position.x, v->payload.position.y, v->payload.position.z}) {
                uint64_t bits;
                std::memcpy(&bits, &c, sizeof bits);
                mix(bits);
            }
    }
    return static_cast<double>(h & ((uint64_t(1) << 48) - 1));
}

// Radius for the bubbles of a level to touch over 4π, each taking 2√3 r²:
// 3×10^5 at level 8, in proportion to the triangles at other levels.
double RadiusOfLevel(int level) {
    const double bubbles = 3.0e5 * std::pow(4.0, level - 8);
    return std::sqrt(4.0 * 3.14159265358979323846 / (bubbles * 2.0 * std::sqrt(3.0)));
}

std::unique_ptr<KvBubbleStore> PackedSphere(const KvUniformField& field, int level, int nThread) {
    auto store = std::make_unique<KvBubbleStore>();
    KvBubbleStore& s = *store;
    // The sphere goes in with no table attached: the store's first one is
    // replaced below anyway, and filled polygon by polygon it made the
    // fixture, not the packing, the run's peak.
    s.shell.DetachSearchTable();
    kvbench::MakeIcosphere(s.shell, level);
    s.RebuildShellSearchTable();
    s.ConstructBoundaryStructureFromShell(1);
    s.shell.ForEachFaceAttribute([](KvBubbleFace& face) { face.faceGroupId = 0; });
    s.SetIsotropic(1);
    s.shell.GetVertex(s.shell.FindNextVertex(nullptr))->SetNodeMark(true);
    KvUniformField& f = const_cast<KvUniformField&>(field);
    s.AddNodeBubble(KV_BUBBLE_JERRYBEAN, &f);
    s.AddFaceBubble(&f, KV_BUBBLE_JERRYBEAN, 0.0, nullptr);
    kvtest::PreparePacking(s, field, KV_BUBBLE_JERRYBEAN, nThread);
    kvtest::RunPacking(s, field, KV_BUBBLE_JERRYBEAN, nThread, 1, 3);
    // As the stage does once its packing ends.
    s.EndPacking();
    return store;
}

void BM_RemeshPackedSphere(benchmark::State& state) {
    kvbench::Quiet silent;
    KvPrintf* saved = KvPrintf::GetRedirect();
    KvPrintf::SetRedirect(&silent);
    KvProgressSilent = 1;
    KvUniformField field;
    const int nThread = static_cast<int>(state.range(0));
    const int level = static_cast<int>(state.range(1));
    field.SetSize(RadiusOfLevel(level));
    kvtest::RemeshTimes times;
    double triangles = 0.0, bubbles = 0.0, remeshed = 0.0, remeshHash = 0.0, quadHash = 0.0;
    kvtest::Seconds swap, quad;
    int64_t peak = 0, packPeak = 0;  // above the heap in use before packing
    int64_t packed = 0;              // the packed store, held when the remesh begins
    // Per step: the heap's peak while it ran and what it left, above the
    // packed store.
    std::map<std::string, std::pair<int64_t, int64_t>> steps;
    for (auto _ : state) {
        state.PauseTiming();
        const int64_t base = kvbench::ResetHeapPeak();
        kvbench::QuietStdout quiet;
        std::unique_ptr<KvBubbleStore> store = PackedSphere(field, level, 8);
        triangles = static_cast<double>(store->shell.GetNumPolygon());
        bubbles = static_cast<double>(store->GetNumNodeBubble() + store->GetNumFaceBubble());
        packPeak = kvbench::heapPeak.load() - base;
        packed = kvbench::ResetHeapPeak() - base;
        state.ResumeTiming();
        int64_t stepsPeak = packed;
        kvtest::RemeshFromBubbles(*store, field, nThread, &times, [&](const char* step) {
            const int64_t stepPeak = kvbench::heapPeak.load();
            stepsPeak = std::max(stepsPeak, stepPeak - base);
            steps[step] = {stepPeak - base - packed, kvbench::ResetHeapPeak() - base - packed};
        });
        peak = std::max(stepsPeak, kvbench::heapPeak.load() - base);
        remeshed = static_cast<double>(store->shell.GetNumPolygon());
        state.PauseTiming();
        remeshHash = ShellHash(store->shell);
        state.ResumeTiming();
        swap += kvtest::TimeOf([&] {
            store->MakeConstEdgeHashTable(256, 65536);
            store->RebuildShellSearchTable();
            store->ImproveSurfaceMeshByEdgeSwappingAll(&field);
        });
        quad += kvtest::TimeOf([&] { store->CreateQuadDominantMeshOutOfTriangularMesh(); });
        state.PauseTiming();
        quadHash = ShellHash(store->shell);
        store.reset();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["triangles"] = triangles;
    state.counters["bubbles"] = bubbles;
    auto report = [&](const char* name, const kvtest::Seconds& t) {
        state.counters[std::string(name) + "_s"] = t.wall / n;
        state.counters[std::string(name) + "_cpu_s"] = t.cpu / n;
    };
    report("blend", times.blend);
    report("shallow", times.shallow);
    report("polygon", times.polygon);
    report("vertex", times.vertex);
    report("const_edge", times.constEdge);
    report("swap", swap);
    report("quad_dominant", quad);
    state.counters["remeshed_triangles"] = remeshed;
    state.counters["remesh_hash"] = remeshHash;
    state.counters["quad_hash"] = quadHash;
    // The packed store and the remesh steps (blend to orientation) apart.
    state.counters["pack_peak_B_per_triangle"] = triangles > 0 ? static_cast<double>(packPeak) / triangles : 0.0;
    state.counters["peak_B_per_triangle"] = triangles > 0 ? static_cast<double>(peak) / triangles : 0.0;
    // What the remesh holds at its peak: the packed store (shell, search
    // table, bubbles and their adjacency) and what the remesh adds to it.
    state.counters["store_B_per_triangle"] = triangles > 0 ? static_cast<double>(packed) / triangles : 0.0;
    state.counters["remesh_added_B_per_triangle"] =
        triangles > 0 ? static_cast<double>(peak - packed) / triangles : 0.0;
    for (const auto& [step, heap] : steps) {
        state.counters["step_" + step + "_peak_B_per_triangle"] =
            triangles > 0 ? static_cast<double>(heap.first) / triangles : 0.0;
        state.counters["step_" + step + "_left_B_per_triangle"] =
            triangles > 0 ? static_cast<double>(heap.second) / triangles : 0.0;
    }
    KvPrintf::SetRedirect(saved);
}
BENCHMARK(BM_RemeshPackedSphere)
    ->Args({1, 8})
    ->Args({8, 8})
    ->Args({1, 6})
    ->Args({8, 6})
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Printing off for the benchmark's life (progress and pass lines).
class Silenced {
public:
    Silenced() : saved_(KvPrintf::GetRedirect()) { KvPrintf::SetRedirect(&silent_); }
    ~Silenced() { KvPrintf::SetRedirect(saved_); }

private:
    kvbench::Quiet silent_;
    KvPrintf* saved_;
};

std::unique_ptr<KvBubbleStore> MakeSphere(int rings, int perRing) {
    auto store = std::make_unique<KvBubbleStore>();
    kvtest::MakeTwistedSphere(store->shell, rings, perRing);
    store->MakeConstEdgeHashTable(256, 65536);
    return store;
}

// rings x perRing x 2 triangles.
void BM_ImproveSurfaceMeshByEdgeSwappingAll(benchmark::State& state) {
    Silenced quiet;
    KvUniformField field;
    field.SetSize(0.01);
    for (auto _ : state) {
        state.PauseTiming();
        auto store = MakeSphere(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
        state.counters["triangles"] = static_cast<double>(store->shell.GetNumPolygon());
        state.ResumeTiming();
        store->ImproveSurfaceMeshByEdgeSwappingAll(&field);
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ImproveSurfaceMeshByEdgeSwappingAll)
    ->Args({300, 500})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_CreateQuadDominantMeshOutOfTriangularMesh(benchmark::State& state) {
    Silenced quiet;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = MakeSphere(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
        state.counters["triangles"] = static_cast<double>(store->shell.GetNumPolygon());
        state.ResumeTiming();
        store->CreateQuadDominantMeshOutOfTriangularMesh();
        state.PauseTiming();
        int64_t quads = 0;
        for (KvShellPolygonHandle p = store->shell.FindNextPolygon(nullptr); p; p = store->shell.FindNextPolygon(p))
            quads += store->shell.GetNumVertexOfPolygon(p) == 4;
        state.counters["quads"] = static_cast<double>(quads);
        store.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CreateQuadDominantMeshOutOfTriangularMesh)
    ->Args({500, 1000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_ConvertQuadDominantToAllQuad(benchmark::State& state) {
    Silenced quiet;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = MakeSphere(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
        store->CreateQuadDominantMeshOutOfTriangularMesh();
        state.counters["polygons"] = static_cast<double>(store->shell.GetNumPolygon());
        state.ResumeTiming();
        store->ConvertQuadDominantToAllQuad();
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConvertQuadDominantToAllQuad)
    ->Args({500, 1000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

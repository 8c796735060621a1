// The last remesh steps over large boundary shells: diagonal swapping of a
// sphere of about 3e5 triangles most of whose edges want swapping, pairing
// of about 1e6 triangles into quads, and the all-quad split of the result.
#include <benchmark/benchmark.h>

#include <memory>

#include "bubble/store.h"
#include "field/tensor_field.h"
#include "foundation/printf.h"
#include "tests/bubble/twisted_sphere.h"

namespace {

// Times three mesh operations, each on a freshly made twisted sphere, because each one changes the
// shell it is given. Making the sphere, counting polygons and destroying the store happen while
// the clock is paused, so the figures cover the operation alone. The all-quad split takes the
// output of the pairing step, which therefore runs as part of its untimed setup.
class Silent : public KvPrintf {
public:
    void Output(char*) override {}
};

// Printing off for the benchmark's life (progress and pass lines).
class Quiet {
public:
    // The previous redirect is saved before it is replaced, so guards can nest.
    Quiet() : saved_(KvPrintf::GetRedirect()) { KvPrintf::SetRedirect(&silent_); }
    // The destructor body runs before the members are destroyed, so printing is switched back
    // while silent_ still exists.
    ~Quiet() { KvPrintf::SetRedirect(saved_); }

private:
    Silent silent_;
    KvPrintf* saved_;
};

std::unique_ptr<KvBubbleStore> MakeSphere(int rings, int perRing) {
    auto store = std::make_unique<KvBubbleStore>();
    kvtest::MakeTwistedSphere(store->shell, rings, perRing);
    // Done after the sphere is in the shell, so that its edges are there when the table is made.
    store->MakeConstEdgeHashTable(256, 65536);
    return store;
}

// rings x perRing x 2 triangles.
void BM_ImproveSurfaceMeshByEdgeSwappingAll(benchmark::State& state) {
    Quiet quiet;
    KvUniformField field;
    field.SetSize(0.01);
    for (auto _ : state) {
        state.PauseTiming();
        auto store = MakeSphere(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
        // Read before the swap and outside the timing: 300 rings of 500 give 300,000 triangles.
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
    Quiet quiet;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = MakeSphere(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
        state.counters["triangles"] = static_cast<double>(store->shell.GetNumPolygon());
        state.ResumeTiming();
        store->CreateQuadDominantMeshOutOfTriangularMesh();
        state.PauseTiming();
        int64_t quads = 0;
        // Counts the polygons with four corners once the clock has stopped; two triangles go into
        // a quad, so 10^6 triangles can give at most 500,000.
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
    Quiet quiet;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = MakeSphere(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
        store->CreateQuadDominantMeshOutOfTriangularMesh();
        // This is the size of the split's input, taken after pairing, so it is lower than the
        // sphere's triangle count by one for each pair joined.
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

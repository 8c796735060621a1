// Face and interior placement in a uniform field: a box and the sphere-surf
// part, each sized for about 10^6 free bubbles. Reports bubbles per second
// (face placement serial, interior placement on 1 and 8 threads) and the
// peak heap per bubble during the interior fill.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "bench/heap_count.h"
#include "bench/surfaces.h"
#include "bubble/store.h"
#include "field/tensor_field.h"
#include "foundation/printf.h"
#include "foundation/random.h"
#include "tests/shell/shell_fixtures.h"

namespace {

enum Part { kBox = 0, kSphereSurf = 1 };

// The box side and the sphere-surf's size that give about 10^6 free
// bubbles of size 1.
constexpr double kBoxSide = 170.0;
constexpr double kSphereSurfSize = 0.0084;

struct Placed {
    std::unique_ptr<KvBubbleStore> store;
    std::unique_ptr<KvUniformField> field;
};

// A store over the part with its face bubbles placed (and fixed).
Placed FaceFilled(Part part, double* faceSeconds = nullptr) {
    Placed p;
    p.store = std::make_unique<KvBubbleStore>();
    p.field = std::make_unique<KvUniformField>();
    KvBubbleStore& s = *p.store;
    kvbench::Quiet quiet;
    KvPrintf::SetRedirect(&quiet);
    if (part == kBox) {
        kvtest::MakeUnitCube(s.shell);
        for (KvShellVertexHandle v = s.shell.FindNextVertex(nullptr); v; v = s.shell.FindNextVertex(v))
            s.shell.ModifyVertexPosition(v, v->payload.position * kBoxSide);
        p.field->SetSize(1.0);
    } else {
        s.shell.LoadSrf(KV_TEST_DATA_DIR "/surfaces/sphere-surf.srf", nullptr, nullptr);
        p.field->SetSize(kSphereSurfSize);
    }
    s.ConstructBoundaryStructureFromShell(1);
    s.SetIsotropic(1);
    s.PrepareShellLattice(0);
    const auto start = std::chrono::steady_clock::now();
    s.AddFaceBubble(p.field.get(), KV_BUBBLE_JERRYBEAN, 0.0, nullptr);
    if (faceSeconds) *faceSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    s.FixFaceBubble();
    KvPrintf::SetRedirect(nullptr);
    return p;
}

// A fingerprint of every bubble's position in list order, so that runs
// before and after a change can be seen to place the same bubbles (exact
// in a double: 40 bits).
double PositionHash(const KvBubbleStore& s) {
    uint64_t h = 1469598103934665603ull;
    for (const KvBubble* b = s.FindNextBubble(nullptr); b; b = s.FindNextBubble(b)) {
        for (const double x : {b->position.x, b->position.y, b->position.z}) {
            uint64_t bits;
            std::memcpy(&bits, &x, sizeof bits);
            h = (h ^ bits) * 1099511628211ull;
        }
    }
    return static_cast<double>(h >> 24);
}

void BM_FacePlacement(benchmark::State& state) {
    const Part part = static_cast<Part>(state.range(0));
    int64_t made = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        double s = 0.0;
        Placed p = FaceFilled(part, &s);
        state.SetIterationTime(s);
        made = p.store->GetNumFaceBubble();
        seconds += s;
    }
    state.counters["face_bubbles"] = static_cast<double>(made);
    state.counters["bubbles_per_s"] = static_cast<double>(made) * state.iterations() / seconds;
}
BENCHMARK(BM_FacePlacement)->Arg(kBox)->Arg(kSphereSurf)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_InteriorPlacement(benchmark::State& state) {
    const Part part = static_cast<Part>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    int64_t made = 0;
    double seconds = 0.0, peakPerBubble = 0.0, positionHash = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        Placed p = FaceFilled(part);
        KvBubbleStore& s = *p.store;
        const int64_t before = s.GetNumBubble();
        kvbench::Quiet quiet;
        KvPrintf::SetRedirect(&quiet);
        KvSrand(1);
        const int64_t heapBefore = kvbench::ResetHeapPeak();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        s.AddInteriorBubble(p.field.get(), KV_BUBBLE_JERRYBEAN, threads, nullptr);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        KvPrintf::SetRedirect(nullptr);
        made = s.GetNumBubble() - before;
        positionHash = PositionHash(s);
        peakPerBubble = static_cast<double>(kvbench::heapPeak.load() - heapBefore) / static_cast<double>(made);
        p.store.reset();
        state.ResumeTiming();
    }
    state.counters["free_bubbles"] = static_cast<double>(made);
    state.counters["bubbles_per_s"] = static_cast<double>(made) * state.iterations() / seconds;
    state.counters["peak_bytes_per_bubble"] = peakPerBubble;
    state.counters["position_hash"] = positionHash;
}
BENCHMARK(BM_InteriorPlacement)
    ->Args({kBox, 1})
    ->Args({kBox, 8})
    ->Args({kSphereSurf, 1})
    ->Args({kSphereSurf, 8})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

// The shell lattice on the icosphere of 1,310,720 triangles: building it
// with 120000 cells and a sub-lattice (time, bytes per polygon and their
// split), and 10^7 inside tests on 1 and 8 threads.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/surfaces.h"
#include "foundation/parallel.h"
#include "foundation/random.h"
#include "shelltools/lattice/shell_lattice.h"

namespace {

constexpr int kSphereLevel = 8;
constexpr int64_t kCells = 120000;
constexpr int64_t kInsideTests = 10000000;

// Built on the first call and kept for the rest of the run, so both benchmarks work on the same
// sphere and pay for it once.
const KvShell& Sphere() {
    static const std::unique_ptr<KvShell> sphere = [] {
        auto s = std::make_unique<KvShell>();
        kvbench::MakeIcosphere(*s, kSphereLevel);
        return s;
    }();
    return *sphere;
}

// With table false the polygon-to-cell table is switched off before SetDomain fills the lattice.
// The redirect is cleared before returning because it points at the local quiet object.
std::unique_ptr<KvShellLattice> Build(KvShell& shell, bool table) {
    kvbench::Quiet quiet;
    KvPrintf::SetRedirect(&quiet);
    auto lattice = std::make_unique<KvShellLattice>(table ? 256 : 1);
    if (!table) lattice->DisablePolygonToCellTable();
    lattice->SetDomain(&shell, kCells);
    lattice->MakeSubLattice(kCells);
    KvPrintf::SetRedirect(nullptr);
    return lattice;
}

// Bytes held by a lattice, by kind (heap storage of the lists counted by
// capacity; allocator overhead not included).
struct Footprint {
    double blocks = 0, vertices = 0, polygons = 0, boxes = 0, pieces = 0, table = 0, subLattice = 0;
    double Total() const { return blocks + vertices + polygons + boxes + pieces + table + subLattice; }
};

template <typename A>
double HeapBytes(const A& a) {
    // Capacity rather than length, since reserved but unused slots occupy memory too. The operand
    // of sizeof is not evaluated, so an empty array's pointer is never followed.
    return static_cast<double>(a.GetCapacity()) * sizeof(*a.GetArray());
}

// Calls itself for the sub-lattice and folds that result into one number, so the other fields
// describe the outer lattice alone.
Footprint Measure(const KvShellLattice& l) {
    Footprint f;
    f.blocks = static_cast<double>(l.GetNumBlock()) * sizeof(KvShellLatticeElem);
    for (int64_t i = 0; i < l.GetNumBlock(); ++i) {
        f.vertices += HeapBytes(l.blocks[i].vtxList);
        f.polygons += HeapBytes(l.blocks[i].plgList);
        f.boxes += HeapBytes(l.blocks[i].plgBoxList);
        f.pieces += HeapBytes(l.blocks[i].edgePieceList);
    }
    const auto& buckets = l.plgToCellTable.buckets;
    // The table nests three deep, and each level has storage of its own: the bucket array, the
    // entries of a bucket and the value list of an entry.
    f.table = HeapBytes(buckets);
    for (int64_t b = 0; b < buckets.GetN(); ++b) {
        f.table += HeapBytes(buckets[b]);
        for (int64_t e = 0; e < buckets[b].GetN(); ++e) f.table += HeapBytes(buckets[b][e].values);
    }
    if (l.subLattice) f.subLattice = Measure(*l.subLattice).Total();
    return f;
}

void BM_ShellLatticeBuild(benchmark::State& state) {
    KvShell& shell = const_cast<KvShell&>(Sphere());
    const bool table = state.range(0) == 1;
    size_t heap = 0;
    std::unique_ptr<KvShellLattice> lattice;
    for (auto _ : state) {
        state.PauseTiming();
        // The previous iteration's lattice has to go before the heap is read; otherwise its bytes
        // would be in the starting figure and freeing it would distort the difference.
        lattice.reset();
        // uordblks covers blocks in use in the arenas, hblkhd those mapped directly; large arrays
        // may be mapped, so either figure alone could miss part of the lattice.
        const size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
        state.ResumeTiming();
        lattice = Build(shell, table);
        state.PauseTiming();
        heap = mallinfo2().uordblks + mallinfo2().hblkhd - before;
        state.ResumeTiming();
    }
    const double n = static_cast<double>(shell.GetNumPolygon());
    const Footprint f = Measure(*lattice);
    state.counters["polygons"] = n;
    state.counters["B/polygon"] = f.Total() / n;
    // Measured at the allocator, so unlike the computed total above it includes rounding and block
    // headers.
    state.counters["B/polygon_heap"] = static_cast<double>(heap) / n;
    state.counters["blocks"] = f.blocks / n;
    state.counters["vertex_lists"] = f.vertices / n;
    state.counters["polygon_lists"] = f.polygons / n;
    state.counters["polygon_boxes"] = f.boxes / n;
    state.counters["table"] = f.table / n;
    state.counters["sub_lattice"] = f.subLattice / n;
    state.counters["cells"] = static_cast<double>(lattice->nx * lattice->ny * lattice->nz);
}
BENCHMARK(BM_ShellLatticeBuild)->ArgName("table")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One slice of the inside tests, at points of the sphere's box drawn from a
// generator of its own.
struct InsideSlice {
    const KvShellLattice* lattice;
    int64_t count;
    uint32_t seed;
    int64_t inside;
};

void RunInsideSlice(InsideSlice* s) {
    KvRandom random(s->seed);
    const KvVec3 lo = s->lattice->min, hi = s->lattice->max;
    s->inside = 0;
    for (int64_t i = 0; i < s->count; ++i) {
        // Two draws form the high and low 15-bit digits of one fraction, finer than a single draw
        // would give: 16384 followed by 0 yields 16384 * 32768 / 2^30 = 0.5.
        const double a = (random.Next() * 32768.0 + random.Next()) / (32768.0 * 32768.0);
        const double b = (random.Next() * 32768.0 + random.Next()) / (32768.0 * 32768.0);
        const double c = (random.Next() * 32768.0 + random.Next()) / (32768.0 * 32768.0);
        const KvVec3 p(lo.x + a * (hi.x - lo.x), lo.y + b * (hi.y - lo.y), lo.z + c * (hi.z - lo.z));
        s->inside += s->lattice->CheckInsideSolid(p) == KVINSIDE;
    }
}

void BM_ShellLatticeInsideTest(benchmark::State& state) {
    // Static, so it is built once, ahead of the timed loop, and both thread counts query the same
    // lattice.
    static const std::unique_ptr<KvShellLattice> lattice = Build(const_cast<KvShell&>(Sphere()), false);
    const int threads = static_cast<int>(state.range(0));
    int64_t inside = 0;
    for (auto _ : state) {
        std::vector<InsideSlice> slices;
        // Each share is the difference of two rounded-down running totals, so the shares add up to
        // kInsideTests for any thread count: three threads would get 3,333,333, 3,333,333 and
        // 3,333,334. Seeds depend on the slice alone, which makes runs repeatable, but 1 and 8
        // threads test different points.
        for (int t = 0; t < threads; ++t)
            slices.push_back(InsideSlice{lattice.get(), kInsideTests * (t + 1) / threads - kInsideTests * t / threads,
                                         static_cast<uint32_t>(t + 1), 0});
        KvRunInParallel(RunInsideSlice, threads, slices.data());
        inside = 0;
        for (const InsideSlice& s : slices) inside += s.inside;
    }
    state.counters["tests"] = static_cast<double>(kInsideTests);
    state.counters["inside_share"] = static_cast<double>(inside) / kInsideTests;
    // kIsRate divides by the time of the whole run, so passing the tests of a single pass is right
    // only while the registration below fixes one iteration.
    state.counters["tests/s"] = benchmark::Counter(static_cast<double>(kInsideTests), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ShellLatticeInsideTest)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

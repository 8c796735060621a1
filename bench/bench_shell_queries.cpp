// Ray and nearest-polygon queries through the shell lattice on the icosphere
// of 1,310,720 triangles: 10^6 first hits and 10^6 nearest polygons on 1 and
// 8 threads, what stopping the ray walk at the first hit saves against the
// full walk, and the heap bytes per const edge of a container holding 10^5
// short const edges.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/surfaces.h"
#include "foundation/parallel.h"
#include "foundation/random.h"
#include "shell/search_table.h"
#include "shelltools/constedge/const_edge_container.h"
#include "shelltools/lattice/shell_lattice.h"

namespace {

constexpr int kSphereLevel = 8;
constexpr int64_t kCells = 120000;
constexpr int64_t kQueries = 1000000;
constexpr int64_t kFullWalkRays = 100000;
constexpr int64_t kConstEdges = 100000;

KvShell& Sphere() {
    static const std::unique_ptr<KvShell> sphere = [] {
        auto s = std::make_unique<KvShell>();
        kvbench::MakeIcosphere(*s, kSphereLevel);
        return s;
    }();
    return *sphere;
}

KvShellLattice& Lattice() {
    static const std::unique_ptr<KvShellLattice> lattice = [] {
        kvbench::Quiet quiet;
        KvPrintf::SetRedirect(&quiet);
        auto l = std::make_unique<KvShellLattice>(1);
        l->DisablePolygonToCellTable();
        l->SetDomain(&Sphere(), kCells);
        KvPrintf::SetRedirect(nullptr);
        return l;
    }();
    return *lattice;
}

double Unit(KvRandom& r) { return (r.Next() * 32768.0 + r.Next()) / (32768.0 * 32768.0); }

KvVec3 Direction(KvRandom& r) {
    for (;;) {
        const KvVec3 d(2.0 * Unit(r) - 1.0, 2.0 * Unit(r) - 1.0, 2.0 * Unit(r) - 1.0);
        const double l = d.Length();
        if (l > 0.1 && l <= 1.0) return d / l;
    }
}

// One thread's share of the queries, from a generator of its own: rays from
// points inside the sphere (radius below 0.9) in random directions, and
// points in the band 0.9 to 1.1 around its surface for the nearest polygon.
struct Slice {
    const KvShellLattice* lattice;
    int64_t count;
    uint32_t seed;
    int nearest;
    int64_t found;
    uint64_t hash;  // of every answer's polygon key, distance and point bits
};

// Processor seconds of the whole process so far (all threads): wall times
// say little on a loaded machine.
double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

uint64_t Fold(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001b3ull; }

uint64_t Bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

void RunSlice(Slice* s) {
    KvRandom random(s->seed);
    s->found = 0;
    s->hash = 0xcbf29ce484222325ull;
    for (int64_t i = 0; i < s->count; ++i) {
        const KvVec3 d = Direction(random);
        if (s->nearest) {
            const KvVec3 q = d * (0.9 + 0.2 * Unit(random));
            double distance = 0.0;
            KvVec3 x;
            const KvShellPolygonHandle p = s->lattice->FindNearestPolygon(distance, x, q, 0, 0);
            s->found += p != nullptr;
            s->hash = Fold(s->hash, p ? p->payload.searchKey : ~0ull);
            if (p) s->hash = Fold(Fold(Fold(Fold(s->hash, Bits(distance)), Bits(x.x)), Bits(x.y)), Bits(x.z));
        } else {
            const KvVec3 o = Direction(random) * (0.9 * std::cbrt(Unit(random)));
            KvShellPolygonHandle p = nullptr;
            KvVec3 x;
            s->lattice->FindFirstIntersection(p, x, o, d, nullptr);
            s->found += p != nullptr;
            s->hash = Fold(s->hash, p ? p->payload.searchKey : ~0ull);
            if (p) s->hash = Fold(Fold(Fold(s->hash, Bits(x.x)), Bits(x.y)), Bits(x.z));
        }
    }
}

void RunQueries(benchmark::State& state, int nearest, int threads, int64_t total, int earlyExit) {
    KvShellLattice& lattice = Lattice();
    lattice.rayEarlyExit = earlyExit;
    int64_t found = 0;
    uint64_t hash = 0;
    const double cpu0 = ProcessCpuSeconds();
    for (auto _ : state) {
        std::vector<Slice> slices;
        for (int t = 0; t < threads; ++t)
            slices.push_back(Slice{&lattice, total * (t + 1) / threads - total * t / threads,
                                   static_cast<uint32_t>(t + 1), nearest, 0, 0});
        KvRunInParallel(RunSlice, threads, slices.data());
        found = 0;
        hash = 0xcbf29ce484222325ull;
        for (const Slice& s : slices) {
            found += s.found;
            hash = Fold(hash, s.hash);
        }
    }
    const double cpu = ProcessCpuSeconds() - cpu0;
    lattice.rayEarlyExit = 1;
    state.counters["cpu_s"] = cpu;
    state.counters["queries"] = static_cast<double>(total);
    state.counters["found_share"] = static_cast<double>(found) / static_cast<double>(total);
    state.counters["queries/s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
    state.counters["polygons"] = static_cast<double>(Sphere().GetNumPolygon());
    // 48 bits: a counter is a double.
    state.counters["answer_hash"] = static_cast<double>(hash >> 16);
}

void BM_FirstIntersection(benchmark::State& state) {
    RunQueries(state, 0, static_cast<int>(state.range(0)), kQueries, 1);
}
BENCHMARK(BM_FirstIntersection)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_NearestPolygon(benchmark::State& state) { RunQueries(state, 1, static_cast<int>(state.range(0)), kQueries, 1); }
BENCHMARK(BM_NearestPolygon)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The same rays (the first 10^5 of one generator) walked with and without
// stopping at the first hit; the ratio of the two is the early-exit speed-up.
void BM_FirstIntersectionWalk(benchmark::State& state) {
    RunQueries(state, 0, 1, kFullWalkRays, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_FirstIntersectionWalk)
    ->ArgName("early_exit")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// 10^5 const edges of three sphere vertices each, registered in the tables.
void BM_ConstEdgeContainerBytes(benchmark::State& state) {
    KvShell& shell = Sphere();
    std::vector<KvShellVertexHandle> v;
    for (KvShellVertexHandle h = shell.FindNextVertex(nullptr); h; h = shell.FindNextVertex(h)) v.push_back(h);
    double perEdge = 0.0;
    for (auto _ : state) {
        const size_t before = kvbench::HeapBytes();
        {
            KvShellConstEdgeContainer container;
            for (int64_t i = 0; i < kConstEdges; ++i) {
                const KvShellVertexHandle chain[3] = {v[3 * i], v[3 * i + 1], v[3 * i + 2]};
                container.ModifyConstEdgeVtList(container.CreateConstEdge(), shell, 3, chain);
            }
            perEdge = static_cast<double>(kvbench::HeapBytes() - before) / kConstEdges;
        }
        KvShellConstEdgeContainer::ReleaseUnusedItemBlocks();
    }
    state.counters["const_edges"] = static_cast<double>(kConstEdges);
    state.counters["B/const_edge"] = perEdge;
}
BENCHMARK(BM_ConstEdgeContainerBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

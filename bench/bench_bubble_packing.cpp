// Bubble packing: bubbles placed over the faces and through the volume of
// a box of side 10 and of the sphere-surf part in a uniform field sized for
// about 10^5 or 10^6 bubbles, then 100 packing iterations with two
// population-control cycles (each type with its rules), JerryBean and Tofu, on
// 1 and 8 threads. Reports bubbles per second of one iteration (field,
// forces, motion), seconds per cycle (wall, and CPU of all threads beside
// each), bubbles x iterations per second of
// wall time, the peak heap and peak resident bytes per bubble, and the
// checksum of the bubbles at the end (as BM_JerryBeanCycle's). Run one
// case per process for a meaningful resident peak
// (--benchmark_filter='BM_Packing/0/1/1/1000000/').
//
// BM_JerryBeanCycle times one call of the JerryBean population-control
// rules with their acceptance over a placed and packed population (10^5 or
// 10^6 bubbles) on 1 and 8 threads, in wall and CPU seconds, with the wall
// seconds of the rules and of the acceptance apart, and reports a checksum
// of every bubble's key, flags and position afterwards: equal checksums on
// 1 and 8 threads show the same marks and the same new bubbles. BM_JerryBeanSphere packs the unit sphere of 20,480 triangles at
// size 0.1 for 400 iterations with the rules in every 40th and reports the
// face-bubble count's change over the last two cycles and the mean
// neighbour distance over the mean radius.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "bench/heap_count.h"
#include "bench/surfaces.h"
#include "bubble/store.h"
#include "field/tensor_field.h"
#include "foundation/printf.h"
#include "foundation/random.h"
#include "tests/bubble/packing_loop.h"
#include "tests/shell/shell_fixtures.h"

namespace {

enum Part { kBox = 0, kSphereSurf = 1 };

constexpr double kBoxSide = 10.0;
constexpr int kIterations = 100;

// Field sizes that give about 10^6 bubbles (JerryBean); a tenth of the
// count takes the size times the cube root of 10.
double FieldSize(Part part, int64_t count) {
    const double million = part == kBox ? kBoxSide / 170.0 : 0.0084;
    return million * std::cbrt(1e6 / static_cast<double>(count));
}

// Peak resident set of the process, from the kernel's high-water mark.
double PeakResidentBytes() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0.0;
    char line[256];
    double kb = 0.0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atof(line + 6);
    std::fclose(f);
    return kb * 1024.0;
}

std::unique_ptr<KvBubbleStore> Place(Part part, int type, KvUniformField& field, int nThread) {
    KvSrand(1);
    auto store = std::make_unique<KvBubbleStore>();
    KvBubbleStore& s = *store;
    if (part == kBox) {
        kvtest::MakeUnitCube(s.shell);
        for (KvShellVertexHandle v = s.shell.FindNextVertex(nullptr); v; v = s.shell.FindNextVertex(v))
            s.shell.ModifyVertexPosition(v, v->payload.position * kBoxSide);
    } else {
        s.shell.LoadSrf(KV_TEST_DATA_DIR "/surfaces/sphere-surf.srf", nullptr, nullptr);
    }
    s.ConstructBoundaryStructureFromShell(1);
    s.SetIsotropic(1);
    s.PrepareShellLattice(0);
    s.AddFaceBubble(&field, type, 0.0, nullptr);
    s.FixFaceBubble();
    s.AddInteriorBubble(&field, type, nThread, nullptr);
    s.UnfixNonNodeBubble();
    return store;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double CpuSeconds();
double StateChecksum(const KvBubbleStore& s);

void BM_Packing(benchmark::State& state) {
    const Part part = static_cast<Part>(state.range(0));
    const int type = static_cast<int>(state.range(1));
    const int nThread = static_cast<int>(state.range(2));
    KvUniformField field;
    field.SetSize(FieldSize(part, state.range(3)));
    double bubbles = 0.0, stepSeconds = 0.0, cycleSeconds = 0.0, wall = 0.0, heapPerBubble = 0.0;
    double stepCpu = 0.0, cycleCpu = 0.0, checksum = 0.0;
    int steps = 0, cycles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        kvbench::Quiet quiet;
        KvPrintf::SetRedirect(&quiet);
        std::unique_ptr<KvBubbleStore> store = Place(part, type, field, 8);
        KvBubbleStore& s = *store;
        kvtest::PreparePacking(s, field, type, nThread);
        bubbles = static_cast<double>(s.GetNumBubble());
        kvbench::ResetHeapPeak();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 1; i <= kIterations; ++i) {
            if (kvtest::IsCycleIteration(i)) {
                // JerryBean runs its rules as the packing stage does: the
                // first cycle only marks, the later one changes the count.
                const bool rules = type == KV_BUBBLE_JERRYBEAN;
                const bool changes = !rules || kvtest::AllowsPopulationChange(i, 1, kIterations);
                const auto c = std::chrono::steady_clock::now();
                const double cpu = CpuSeconds();
                kvtest::RunPopulationCycle(s, field, type, nThread, rules, changes);
                cycleSeconds += Seconds(c);
                cycleCpu += CpuSeconds() - cpu;
                ++cycles;
            }
            const auto t = std::chrono::steady_clock::now();
            const double cpu = CpuSeconds();
            kvtest::RunPackingStep(s, field, type, nThread);
            stepSeconds += Seconds(t);
            stepCpu += CpuSeconds() - cpu;
            ++steps;
        }
        wall += Seconds(start);
        state.PauseTiming();
        heapPerBubble = static_cast<double>(kvbench::heapPeak.load()) / bubbles;
        checksum = StateChecksum(s);
        KvPrintf::SetRedirect(nullptr);
        store.reset();
        state.ResumeTiming();
    }
    state.counters["bubbles"] = bubbles;
    state.counters["iteration_bubbles_per_s"] = bubbles * steps / stepSeconds;
    state.counters["cycle_s"] = cycles ? cycleSeconds / cycles : 0.0;
    // CPU seconds of all threads: the figure that holds on a shared machine.
    state.counters["iteration_cpu_s"] = steps ? stepCpu / steps : 0.0;
    state.counters["cycle_cpu_s"] = cycles ? cycleCpu / cycles : 0.0;
    state.counters["overall_bubbles_per_s"] = bubbles * steps / wall;
    state.counters["peak_heap_bytes_per_bubble"] = heapPerBubble;
    state.counters["peak_resident_bytes_per_bubble"] = PeakResidentBytes() / bubbles;
    // Equal on any thread count: the packing's result does not depend on it.
    state.counters["checksum"] = checksum;
}

void PackingArgs(benchmark::internal::Benchmark* b) {
    for (int64_t count : {100000, 1000000})
        for (int part : {kBox, kSphereSurf})
            for (int type : {KV_BUBBLE_JERRYBEAN, KV_BUBBLE_TOFU})
                for (int threads : {1, 8}) b->Args({part, type, threads, count});
}
BENCHMARK(BM_Packing)->Apply(PackingArgs)->Unit(benchmark::kSecond)->Iterations(1);

// Process CPU seconds (all threads).
double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// FNV-1a over every bubble's key, flag word and position bits.
double StateChecksum(const KvBubbleStore& s) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* p, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const unsigned char*>(p)[i]) * 1099511628211ull;
    };
    for (const KvBubble* b = s.FindNextBubble(nullptr); b; b = s.FindNextBubble(b)) {
        const uint32_t flags = b->LoadFlags();
        mix(&b->key, sizeof b->key);
        mix(&flags, sizeof flags);
        mix(&b->position, sizeof b->position);
    }
    return static_cast<double>(h >> 12);  // exact in a double
}

void BM_JerryBeanCycle(benchmark::State& state) {
    const Part part = static_cast<Part>(state.range(0));
    const int nThread = static_cast<int>(state.range(1));
    KvUniformField field;
    field.SetSize(FieldSize(part, state.range(2)));
    double bubbles = 0.0, wall = 0.0, cpu = 0.0, rules = 0.0, acceptance = 0.0, checksum = 0.0, marked = 0.0,
           added = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        kvbench::Quiet quiet;
        KvPrintf::SetRedirect(&quiet);
        std::unique_ptr<KvBubbleStore> store = Place(part, KV_BUBBLE_JERRYBEAN, field, 8);
        KvBubbleStore& s = *store;
        kvtest::PreparePacking(s, field, KV_BUBBLE_JERRYBEAN, 8);
        // Relaxed a little first, as a cycle meets its bubbles.
        kvtest::RunPacking(s, field, KV_BUBBLE_JERRYBEAN, 8, 1, 39);
        s.RequestAdjacencyUpdateAll();
        s.ResetDeletionState();
        kvtest::RebuildAdjacency(s, KV_BUBBLE_JERRYBEAN, 8);
        s.AssignBubbleToThread(nThread);
        bubbles = static_cast<double>(s.GetNumBubble());
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = CpuSeconds();
        KvBubbleStore::JerryBeanPassSeconds parts;
        s.PopulationControlForJerryBean(1, 1, &field, 0.0, nThread, &parts);
        cpu += CpuSeconds() - cpuStart;
        wall += Seconds(start);
        rules += parts.rules;
        acceptance += parts.acceptance;
        state.PauseTiming();
        checksum = StateChecksum(s);
        marked = added = 0.0;
        for (const KvBubble* b = s.FindNextBubble(nullptr); b; b = s.FindNextBubble(b)) {
            marked += b->GetDeletionState() == KvBubbleDeletionState::Marked;
            added += b->GetDeletionState() == KvBubbleDeletionState::New;
        }
        KvPrintf::SetRedirect(nullptr);
        store.reset();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["bubbles"] = bubbles;
    state.counters["cycle_wall_s"] = wall / n;
    state.counters["cycle_cpu_s"] = cpu / n;
    state.counters["rules_wall_s"] = rules / n;
    state.counters["acceptance_wall_s"] = acceptance / n;
    state.counters["marked"] = marked;
    state.counters["added"] = added;
    state.counters["checksum"] = checksum;
}

void JerryBeanCycleArgs(benchmark::internal::Benchmark* b) {
    for (int64_t count : {100000, 1000000})
        for (int part : {kBox, kSphereSurf})
            for (int threads : {1, 8}) b->Args({part, threads, count});
}
BENCHMARK(BM_JerryBeanCycle)->Apply(JerryBeanCycleArgs)->Unit(benchmark::kSecond)->Iterations(1);

void BM_JerryBeanSphere(benchmark::State& state) {
    const int nThread = static_cast<int>(state.range(0));
    KvUniformField field;
    field.SetSize(0.1);
    double before = 0.0, after = 0.0, mean = 0.0, cycleSeconds = 0.0;
    for (auto _ : state) {
        kvbench::Quiet quiet;
        KvPrintf::SetRedirect(&quiet);
        KvSrand(1);
        KvBubbleStore s;
        kvbench::MakeIcosphere(s.shell, 5);
        s.ConstructBoundaryStructureFromShell(1);
        s.SetIsotropic(1);
        s.PrepareShellLattice(0);
        s.AddFaceBubble(&field, KV_BUBBLE_JERRYBEAN, 0.0, nullptr);
        s.FixFaceBubble();
        s.AddInteriorBubble(&field, KV_BUBBLE_JERRYBEAN, nThread, nullptr);
        s.UnfixNonNodeBubble();
        kvtest::PreparePacking(s, field, KV_BUBBLE_JERRYBEAN, nThread);
        for (int i = 1; i <= 400; ++i) {
            if (kvtest::IsCycleIteration(i)) {
                if (i == 320) before = static_cast<double>(s.GetNumFaceBubble());
                const auto c = std::chrono::steady_clock::now();
                kvtest::RunPopulationCycle(s, field, KV_BUBBLE_JERRYBEAN, nThread, true,
                                           kvtest::AllowsPopulationChange(i));
                cycleSeconds += Seconds(c);
            }
            kvtest::RunPackingStep(s, field, KV_BUBBLE_JERRYBEAN, nThread);
        }
        after = static_cast<double>(s.GetNumFaceBubble());
        mean = kvtest::MeanNormalisedDistance(s);
        KvPrintf::SetRedirect(nullptr);
    }
    state.counters["face_before"] = before;
    state.counters["face_after"] = after;
    state.counters["face_change"] = before > 0.0 ? (after - before) / before : 0.0;
    state.counters["mean_distance"] = mean;
    state.counters["cycle_s"] = cycleSeconds / 10.0;
}
BENCHMARK(BM_JerryBeanSphere)->Arg(1)->Arg(8)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

// ---- Tofu population control ----
// A Tofu packing of the box relaxed for 39 iterations, then one packing
// iteration, one full population cycle (adjacency, the Tofu pass with
// additions and relocations, deletion walk, field, adjacency) and, after a
// fresh reset and adjacency, the pass alone. Wall and process CPU seconds
// (the machine may be shared); state_hash fingerprints the bubbles after
// the pass (keys, flags, positions in list order) and must not change with
// the thread count.
namespace {

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double StateHash(const KvBubbleStore& s) {
    uint32_t h = 2166136261u;
    auto mix = [&h](const void* data, size_t n) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    };
    for (const auto* it = s.bubbleList.first; it; it = it->next) {
        mix(&it->payload.key, sizeof it->payload.key);
        mix(&it->payload.flags, sizeof it->payload.flags);
        mix(&it->payload.position, sizeof it->payload.position);
    }
    return static_cast<double>(h);
}

void BM_TofuCycle(benchmark::State& state) {
    const int nThread = static_cast<int>(state.range(0));
    KvUniformField field;
    field.SetSize(FieldSize(kBox, state.range(1)));
    double bubbles = 0.0, stepWall = 0.0, cycleWall = 0.0, cycleCpu = 0.0, passWall = 0.0, passCpu = 0.0, hash = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        kvbench::Quiet quiet;
        KvPrintf::SetRedirect(&quiet);
        std::unique_ptr<KvBubbleStore> store = Place(kBox, KV_BUBBLE_TOFU, field, 8);
        KvBubbleStore& s = *store;
        kvtest::PreparePacking(s, field, KV_BUBBLE_TOFU, 8);
        for (int i = 1; i < 40; ++i) kvtest::RunPackingStep(s, field, KV_BUBBLE_TOFU, 8);
        bubbles = static_cast<double>(s.GetNumBubble());
        state.ResumeTiming();

        auto wall = std::chrono::steady_clock::now();
        kvtest::RunPackingStep(s, field, KV_BUBBLE_TOFU, nThread);
        stepWall = Seconds(wall);

        wall = std::chrono::steady_clock::now();
        double cpu = ProcessCpuSeconds();
        kvtest::RunPopulationCycle(s, field, KV_BUBBLE_TOFU, nThread);
        cycleWall = Seconds(wall);
        cycleCpu = ProcessCpuSeconds() - cpu;

        s.RequestAdjacencyUpdateAll();
        s.ResetDeletionState();
        kvtest::RebuildAdjacency(s, KV_BUBBLE_TOFU, 8);
        s.AssignBubbleToThread(nThread);
        wall = std::chrono::steady_clock::now();
        cpu = ProcessCpuSeconds();
        s.PopulationControlForTofu(1, 1, &field, 0.0, nThread, nullptr);
        passWall = Seconds(wall);
        passCpu = ProcessCpuSeconds() - cpu;
        hash = StateHash(s);

        state.PauseTiming();
        KvPrintf::SetRedirect(nullptr);
        store.reset();
        state.ResumeTiming();
    }
    state.counters["bubbles"] = bubbles;
    state.counters["iteration_bubbles_per_s"] = bubbles / stepWall;
    state.counters["cycle_s"] = cycleWall;
    state.counters["cycle_cpu_s"] = cycleCpu;
    state.counters["pass_s"] = passWall;
    state.counters["pass_cpu_s"] = passCpu;
    state.counters["state_hash"] = hash;
}

// A box sized for n JerryBean bubbles holds about 0.69 n Tofu bubbles: the
// last count gives about 10^6 of them.
void TofuCycleArgs(benchmark::internal::Benchmark* b) {
    for (int64_t count : {100000, 1000000, 1460000})
        for (int threads : {1, 8}) b->Args({threads, count});
}
BENCHMARK(BM_TofuCycle)->Apply(TofuCycleArgs)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

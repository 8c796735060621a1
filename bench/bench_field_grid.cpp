// The graded size grid at the packing stage's default cell count: sampling a
// field with one small-size box, grading it, and queries on 1 and 8 threads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/surfaces.h"
#include "field/graded_field_grid.h"
#include "foundation/parallel.h"
#include "foundation/printf.h"
#include "foundation/random.h"

namespace {

constexpr int kCells = 320000;
const KvVec3 kLow(0, 0, 0);
const KvVec3 kHigh(100, 100, 100);

// Size 10 everywhere but 0.5 in one box.
class OneSmallBox : public KvTensorField {
public:
    using KvTensorField::GetSize;
    int GetFieldType() const override { return 0; }
    double GetSize(const double& x, const double& y, const double& z, const KvShellPointLocation*) const override {
        const bool in = x >= 40 && x <= 50 && y >= 40 && y <= 50 && z >= 40 && z <= 50;
        return in ? 0.5 : 10.0;
    }
};

// The grading's sweep lines go to a silent printer; the slope line goes
// straight to standard output, once per grading.
class SilentPrinter {
public:
    SilentPrinter() { KvPrintf::SetRedirect(&quiet_); }
    ~SilentPrinter() { KvPrintf::SetRedirect(nullptr); }

private:
    kvbench::Quiet quiet_;
};

double BytesPerNode(const KvGradedFieldGrid& g) {
    const double bytes = g.size.GetCapacity() * sizeof(double) + g.fixed.GetCapacity() * sizeof(uint8_t);
    return bytes / static_cast<double>(g.GetNumNode());
}

// What the packing stage does with a field it resamples and grades.
void BM_SampleAndGrade(benchmark::State& state) {
    SilentPrinter silent;
    const OneSmallBox field;
    const bool grade = state.range(0) != 0;
    double perNode = 0;
    int64_t nodes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        KvGradedFieldGrid grid;
        grid.CreateByCellCount(kCells, kLow, kHigh);
        state.ResumeTiming();
        grid.SampleFrom(&field);
        if (grade) KvApplyGradingLimit(&grid, 1.2, 0, nullptr);
        benchmark::DoNotOptimize(grid.size.GetArray());
        perNode = BytesPerNode(grid);
        nodes = grid.GetNumNode();
    }
    std::fflush(stdout);
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["bytes_per_node"] = perNode;
}
BENCHMARK(BM_SampleAndGrade)->ArgName("grade")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

struct QueryWork {
    const KvGradedFieldGrid* grid;
    int64_t count;
    uint32_t seed;
    double sum = 0;
};

void Ask(QueryWork* w) {
    KvRandom random(w->seed);
    double sum = 0;
    for (int64_t n = 0; n < w->count; ++n) {
        const KvVec3 p(100 * random.NextUnit(), 100 * random.NextUnit(), 100 * random.NextUnit());
        sum += w->grid->GetSize(p, nullptr);
    }
    w->sum = sum;
}

// 10^7 queries split over the threads, on the graded grid with a sub-grid
// over the small box.
void BM_GetSizeQueries(benchmark::State& state) {
    SilentPrinter silent;
    const OneSmallBox field;
    KvGradedFieldGrid grid;
    grid.CreateByCellCount(kCells, kLow, kHigh);
    grid.SampleFrom(&field);
    grid.MakeSubLattice(25, 25, 25, 37, 37, 37);
    grid.SampleFrom(&field);
    KvApplyGradingLimit(&grid, 1.2, 0, nullptr);
    std::fflush(stdout);
    const int threads = static_cast<int>(state.range(0));
    const int64_t total = 10000000;
    for (auto _ : state) {
        std::vector<QueryWork> work;
        for (int t = 0; t < threads; ++t) work.push_back({&grid, total / threads, static_cast<uint32_t>(t + 1)});
        KvRunInParallel(Ask, threads, work.data());
        double sum = 0;
        for (const QueryWork& w : work) sum += w.sum;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * total);
}
BENCHMARK(BM_GetSizeQueries)->ArgName("threads")->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

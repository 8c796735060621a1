// The tensor grid of the packing stage's "-adjtfd": a uniform field turned
// into a 320,000-cell tensor grid over a finely tessellated sphere and
// aligned to its surface and 24 const-edge loops, on 1 and 8 threads; and
// 10^7 tensor queries on 8 threads.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "bench/surfaces.h"
#include "field/tensor_field_grid.h"
#include "foundation/printf.h"
#include "shell/search_table.h"

namespace {

// Two benchmarks share one sphere shell, built on first use with its normals, search table and
// loop segments. Each turns a uniform field over the shell's bounding box into a grid, aligns the
// grid to the shell and the segments, then prepares its cells. The first times that whole chain;
// the second does it once before its loop and times only the queries. The printer is redirected
// while either runs.
constexpr int kCells = 320000;
constexpr int kLevel = 8;  // 1,310,720 triangles
constexpr int kLoopSegments = 256;

// The destructor body clears the redirect before quiet_ is destroyed, so the printer is never left
// pointing at a dead object. It resets to null, not to an earlier redirect, so instances must not
// be nested.
class SilentPrinter {
public:
    SilentPrinter() { KvPrintf::SetRedirect(&quiet_); }
    ~SilentPrinter() { KvPrintf::SetRedirect(nullptr); }

private:
    kvbench::Quiet quiet_;
};

// The sphere with its normals and 24 loops of const-edge segments: eight
// circles of latitude about each axis, on the sphere.
struct Sphere {
    KvShell shell;
    KvShellSearchTable table;
    // Flat list of end-point pairs, two handles per segment: 24 loops of 256 segments give 12,288
    // handles, hence the size() / 2 passed as the segment count.
    std::vector<KvShellVertexHandle> segment;
    Sphere() {
        kvbench::MakeIcosphere(shell, kLevel);
        for (int axis = 0; axis < 3; ++axis)
            for (int loop = 0; loop < 8; ++loop) {
                // Heights run from -0.875 to 0.875 and miss the poles, so r stays above zero; h =
                // -0.875 gives r of about 0.484, and h * h + r * r = 1 keeps the points on the
                // unit sphere.
                const double h = -0.875 + 0.25 * loop, r = std::sqrt(1 - h * h);
                std::vector<KvShellVertexHandle> v;
                for (int i = 0; i < kLoopSegments; ++i) {
                    const double a = 2 * M_PI * i / kLoopSegments;
                    KvVec3 p;
                    p[axis] = h;
                    p[(axis + 1) % 3] = r * std::cos(a);
                    p[(axis + 2) % 3] = r * std::sin(a);
                    v.push_back(shell.AddVertex(p));
                }
                for (int i = 0; i < kLoopSegments; ++i) {
                    segment.push_back(v[i]);
                    // The modulo closes the loop: the last segment joins v[255] to v[0].
                    segment.push_back(v[(i + 1) % kLoopSegments]);
                }
            }
        shell.AutoComputeNormalAll(0, 0);
        shell.AttachSearchTable(&table);
    }
    // Runs before the members are destroyed; table, declared after shell, would otherwise go first
    // while still attached.
    ~Sphere() { shell.DetachSearchTable(); }
};

Sphere& TheSphere() {
    static Sphere sphere;
    return sphere;
}

// The caller owns the returned grid; both callers put it in a unique_ptr.
KvTensorFieldGrid* Convert(KvShell& shell) {
    KvUniformField uniform;
    uniform.SetSize(2.0);
    KvVec3 lo, hi;
    shell.GetBoundingBox(lo, hi);
    return static_cast<KvTensorFieldGrid*>(KvConvertToTensorFieldGrid(&uniform, lo, hi, kCells));
}

void BM_ConvertAndAlign(benchmark::State& state) {
    SilentPrinter silent;
    Sphere& sphere = TheSphere();
    const int threads = static_cast<int>(state.range(0));
    double bytesPerNode = 0;
    for (auto _ : state) {
        const size_t before = kvbench::HeapBytes();
        std::unique_ptr<KvTensorFieldGrid> grid(Convert(sphere.shell));
        // Read before the alignment, so the figure covers the conversion alone.
        bytesPerNode = static_cast<double>(kvbench::HeapBytes() - before) / static_cast<double>(grid->GetNumNode());
        const int ok = grid->AdjustOrientationForBoundaryAlignment(
            &sphere.shell, static_cast<int64_t>(sphere.segment.size() / 2), sphere.segment.data(), threads, 0);
        if (!ok) state.SkipWithError("alignment failed");
        grid->PrepareAllCells();
        benchmark::DoNotOptimize(grid.get());
    }
    state.counters["bytes_per_node"] = bytesPerNode;
    state.counters["node_struct_bytes"] = sizeof(KvTensorGridNode);
}
BENCHMARK(BM_ConvertAndAlign)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_GetTensorQueries(benchmark::State& state) {
    SilentPrinter silent;
    Sphere& sphere = TheSphere();
    std::unique_ptr<KvTensorFieldGrid> grid(Convert(sphere.shell));
    grid->AdjustOrientationForBoundaryAlignment(&sphere.shell, static_cast<int64_t>(sphere.segment.size() / 2),
                                                sphere.segment.data(), 8, 0);
    grid->PrepareAllCells();
    constexpr int kThreads = 8;
    constexpr int64_t kQueries = 10000000;
    for (auto _ : state) {
        std::vector<std::thread> workers;
        std::vector<double> sum(kThreads, 0.0);
        for (int t = 0; t < kThreads; ++t)
            workers.emplace_back([&, t] {
                // A different non-zero start gives each thread its own xorshift sequence; a zero
                // state would stay zero.
                uint64_t x = 88172645463325252ull + static_cast<uint64_t>(t);
                KvMatrix3x3 axes;
                double s1, s2, s3;
                for (int64_t i = 0; i < kQueries / kThreads; ++i) {
                    x ^= x << 13;
                    x ^= x >> 7;
                    x ^= x << 17;
                    // Each coordinate takes 16 separate bits, mapped to [-1, 1): 0 gives -1, 32768
                    // gives 0.
                    const KvVec3 p(((x & 0xffff) / 32768.0) - 1.0, (((x >> 16) & 0xffff) / 32768.0) - 1.0,
                                   (((x >> 32) & 0xffff) / 32768.0) - 1.0);
                    grid->GetTensor(axes, s1, s2, s3, p, nullptr);
                    // Using the results keeps the queries from being optimised away; each thread
                    // writes only its own slot, so no lock is needed.
                    sum[t] += s1 + axes.m[0];
                }
            });
        for (std::thread& w : workers) w.join();
        benchmark::DoNotOptimize(sum.data());
    }
    state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_GetTensorQueries)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

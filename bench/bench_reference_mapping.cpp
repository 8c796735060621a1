// A remeshed surface kept on its reference: the icosphere of 1,310,720
// triangles as reference, a rotated, jittered icosphere of 163,842 vertices
// as target. One iteration maps the target (records, lattice fallback),
// slides every vertex back onto the reference and runs one smoothing pass;
// the phases are timed on their own and the bytes per mapping record are
// reported.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>

#include "bench/surfaces.h"
#include "foundation/random.h"
#include "shell/ext_info.h"
#include "shell/search_table.h"
#include "shelltools/refmap/srm_smoother.h"

namespace {

constexpr int kReferenceLevel = 8;
constexpr int kTargetLevel = 7;

struct Pair {
    KvShell reference, target;
    KvShellSearchTable referenceTable, targetTable;
    KvShlExtInfo referenceExt, targetExt;
    Pair() {
        referenceTable.EnableAutoResizing();
        targetTable.EnableAutoResizing();
        kvbench::MakeIcosphere(reference, kReferenceLevel);
        reference.AutoComputeNormalAll(0, 0);
        reference.AttachSearchTable(&referenceTable);
        kvbench::MakeIcosphere(target, kTargetLevel);
        target.AttachSearchTable(&targetTable);
    }
    ~Pair() {
        reference.DetachSearchTable();
        target.DetachSearchTable();
    }
    // Turned about a skew axis and every vertex moved by up to 0.2 % of the
    // radius, so that no target vertex sits on a reference vertex.
    void Jitter() {
        KvRandom rng(7);
        const double c = std::cos(0.3), s = std::sin(0.3);
        for (KvShellVertexHandle v = target.FindNextVertex(nullptr); v; v = target.FindNextVertex(v)) {
            KvVec3 x;
            target.GetVertexPosition(x, v);
            KvVec3 y(c * x.x - s * x.y, s * x.x + c * x.y, x.z);
            y += KvVec3(rng.NextUnit() - 0.5, rng.NextUnit() - 0.5, rng.NextUnit() - 0.5) * 0.004;
            target.ModifyVertexPosition(v, y);
        }
    }
};

Pair& Shells() {
    static const std::unique_ptr<Pair> pair = std::make_unique<Pair>();
    return *pair;
}

double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void BM_MapSlideSmooth(benchmark::State& state) {
    Pair& p = Shells();
    kvbench::Quiet quiet;
    double map = 0, lattice = 0, slide = 0, smooth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        p.Jitter();
        state.ResumeTiming();
        KvPrintf::SetRedirect(&quiet);
        KvShellSrmSmoother smoother;
        auto t = std::chrono::steady_clock::now();
        smoother.MapTargetToReference(p.target, p.targetExt, p.reference, p.referenceExt, nullptr);
        smoother.ProjectConstEdgeVertex();
        smoother.ProjectAllFaceVertex(nullptr);
        map += Seconds(t);
        t = std::chrono::steady_clock::now();
        smoother.MapFreeVertexByLattice();
        lattice += Seconds(t);
        t = std::chrono::steady_clock::now();
        smoother.SlideAllVertexOnTargetShell();
        slide += Seconds(t);
        t = std::chrono::steady_clock::now();
        smoother.SmoothAllVertex();
        smooth += Seconds(t);
        KvPrintf::SetRedirect(nullptr);
        state.counters["bytes_per_record"] =
            static_cast<double>(sizeof(KvSrmMappingRecord) + sizeof(void*));  // record + saved pointer
        state.counters["target_vertices"] = static_cast<double>(p.target.GetNumVertex());
        state.counters["reference_triangles"] = static_cast<double>(p.reference.GetNumPolygon());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["map_s"] = map / n;
    state.counters["lattice_s"] = lattice / n;
    state.counters["slide_s"] = slide / n;
    state.counters["smooth_s"] = smooth / n;
}
BENCHMARK(BM_MapSlideSmooth)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

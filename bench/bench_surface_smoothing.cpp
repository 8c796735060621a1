// Boundary smoothing on the reference surface and surface pre-refinement.
//
// Smoothing: the tet mesh of an icosphere of 81,920 boundary triangles
// against the icosphere one level finer (4x the triangles) as reference;
// the preparation (boundary shell, mapping, write-back) and one round of
// smoothing are timed, and the heap the preparation keeps is reported per
// boundary node.
//
// Pre-refinement: one pass over the surface-only mesh of an icosphere of
// 81,920 and of 327,680 triangles, at an angle that marks every edge, with
// the same 1,310,720-triangle reference; the pass alone is timed, so the
// ratio of the two shows how the pass grows with the edge count.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <memory>

#include "bench/heap_count.h"
#include "bench/surfaces.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexstage/pre_refinement.h"
#include "meshopt/smoother.h"
#include "shell/ext_info.h"
#include "shell/search_table.h"
#include "shelltools/refmap/srm_smoother.h"
#include "tetmesh/delaunay_tet.h"

namespace {

// Wall and thread CPU seconds since a mark: on a shared machine the wall
// time also counts the waits for a core.
struct Clock {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = Cpu();
    static double Cpu() {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }
    void Add(double& wallSum, double& cpuSum) const {
        wallSum += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        cpuSum += Cpu() - cpu;
    }
};

struct Linked {
    KvShell shell;
    KvShlExtInfo ext;
    std::unique_ptr<KvShellSearchTable> table = std::make_unique<KvShellSearchTable>();
    Linked() {
        table->EnableAutoResizing();
        shell.AttachSearchTable(table.get());
    }
    ~Linked() { DropTable(); }
    void DropTable() {
        if (!table) return;
        shell.DetachSearchTable();
        table.reset();
    }
};

void BM_SurfaceSmoothing(benchmark::State& state) {
    kvbench::Quiet quiet;
    KvPrintf::SetRedirect(&quiet);
    KvHexDominantMesh mesh;
    {
        KvShell surface;
        kvbench::MakeIcosphere(surface, 6);
        KvHexDominantMesh::LoadFromShell(mesh, surface, KvShlExtInfo(), 0);
        KvDelaunayTet tet;
        KvDelaunayTetBoundary boundary;
        KvDelaunayTet::MakeConstrainedDelaunayTet(&boundary, &mesh, nullptr, 0, nullptr, &tet, nullptr, 0, 0, 0, 4);
    }
    Linked reference;
    kvbench::MakeIcosphere(reference.shell, 7);
    reference.shell.AutoComputeNormalAll(0, 0);
    int64_t nBoundary = 0;
    for (KvMeshNodeHandle h = mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh.FindNextNode(h))
        nBoundary += mesh.IsBoundaryNode(h) ? 1 : 0;
    double prepare = 0, round = 0, prepareCpu = 0, roundCpu = 0;
    int64_t kept = 0;
    // What the preparation keeps, by owner: each is measured as the heap it
    // gives back when it goes, last made first.
    int64_t keptMapping = 0, keptTables = 0, keptSearch = 0, keptExt = 0, keptShell = 0;
    for (auto _ : state) {
        auto target = std::make_unique<Linked>();
        auto smoother = std::make_unique<KvMeshSmoother>();
        KvShellSrmSmoother srm;
        const int64_t before = kvbench::ResetHeapPeak();
        const Clock t0;
        smoother->PrepareSurfaceSmoothing(&mesh, &srm, &target->shell, &target->ext, &reference.shell,
                                          &reference.ext, 1, 0);
        t0.Add(prepare, prepareCpu);
        kept = kvbench::InUse() - before;
        const Clock t1;
        smoother->SurfaceSmoothingAll(&mesh, &srm, &target->shell, 1, 0);
        t1.Add(round, roundCpu);
        int64_t at = kvbench::InUse();
        const auto dropSince = [&at] {
            const int64_t now = kvbench::InUse();
            const int64_t d = at - now;
            at = now;
            return d;
        };
        srm.CleanUp();
        keptMapping = dropSince();
        smoother.reset();
        keptTables = dropSince();
        target->DropTable();
        keptSearch = dropSince();
        target->ext.Release();
        keptExt = dropSince();
        target.reset();
        keptShell = dropSince();
    }
    KvPrintf::SetRedirect(nullptr);
    const double n = static_cast<double>(state.iterations());
    state.counters["prepare_s"] = prepare / n;
    state.counters["round_s"] = round / n;
    state.counters["prepare_cpu_s"] = prepareCpu / n;
    state.counters["round_cpu_s"] = roundCpu / n;
    state.counters["boundary_nodes"] = static_cast<double>(nBoundary);
    state.counters["mesh_nodes"] = static_cast<double>(mesh.GetNumNode());
    const auto perNode = [nBoundary](int64_t bytes) { return static_cast<double>(bytes) / static_cast<double>(nBoundary); };
    state.counters["bytes_per_boundary_node"] = perNode(kept);
    state.counters["of_which_mapping"] = perNode(keptMapping);
    state.counters["of_which_smoother_tables"] = perNode(keptTables);
    state.counters["of_which_search_table"] = perNode(keptSearch);
    state.counters["of_which_shell_ext"] = perNode(keptExt);
    state.counters["of_which_shell"] = perNode(keptShell);
}
BENCHMARK(BM_SurfaceSmoothing)->Unit(benchmark::kSecond)->Iterations(1);

void BM_PreRefinementPass(benchmark::State& state) {
    kvbench::Quiet quiet;
    KvPrintf::SetRedirect(&quiet);
    static const std::unique_ptr<Linked> reference = [] {
        auto r = std::make_unique<Linked>();
        kvbench::MakeIcosphere(r->shell, 8);
        r->shell.AutoComputeNormalAll(0, 0);
        return r;
    }();
    double pass = 0, passCpu = 0;
    int64_t triangles = 0, after = 0;
    for (auto _ : state) {
        state.PauseTiming();
        KvHexDominantMesh mesh;
        {
            KvShell surface;
            kvbench::MakeIcosphere(surface, static_cast<int>(state.range(0)));
            KvHexDominantMesh::LoadFromShell(mesh, surface, KvShlExtInfo(), 0);
        }
        triangles = mesh.GetNumElem2d();
        Linked boundary;
        KvMeshSmoother smoother;
        KvShellSrmSmoother srm;
        smoother.PrepareSurfaceSmoothing(&mesh, &srm, &boundary.shell, &boundary.ext, &reference->shell,
                                         &reference->ext, 1, 1);
        state.ResumeTiming();
        const Clock t;
        KvHdomPreRefiner refiner(&smoother, &srm);
        refiner.SetAngle(1e-3);
        refiner.MarkEdge(&mesh);
        refiner.AddMidNode(&mesh);
        refiner.SplitFullyMarkedTriangle(&mesh);
        refiner.SplitOppositeEdgePair(&mesh);
        refiner.BisectMarkedEdge(&mesh);
        t.Add(pass, passCpu);
        state.PauseTiming();
        after = mesh.GetNumElem2d();
        srm.CleanUp();
        state.ResumeTiming();
    }
    KvPrintf::SetRedirect(nullptr);
    state.counters["pass_s"] = pass / static_cast<double>(state.iterations());
    state.counters["pass_cpu_s"] = passCpu / static_cast<double>(state.iterations());
    state.counters["triangles"] = static_cast<double>(triangles);
    state.counters["triangles_after"] = static_cast<double>(after);
}
BENCHMARK(BM_PreRefinementPass)->Arg(6)->Arg(7)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

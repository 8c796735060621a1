// The repair stage's whole-surface kernel edits on the grid of 1,002,528
// triangles (and a quarter of it, to show the growth is linear):
// - every tenth vertex doubled 1e-9 away and used by one of its polygons,
//   then all of them merged (DeleteRedundantVertex over the whole box);
// - every tenth column of vertices moved to 1e-7 beside the column before,
//   then every edge shorter than 1e-6 of the box collapsed (DeleteShortEdge).
// Heap bytes of the undo history per merged vertex, per collapse and per
// record; CPU seconds beside wall seconds (the machine is shared).
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "bench/surfaces.h"
#include "kernel/shell_group.h"
#include "kernel/undo.h"

namespace {

// Wall and CPU seconds of one step: the machine is shared, so the CPU time
// is the steadier figure.
struct Stopwatch {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = CpuNow();

    static double CpuNow() {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }
    double WallSeconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    }
    double CpuSeconds() const { return CpuNow() - cpu; }
};

int64_t Records(const JdShellGroup& group) {
    int64_t n = 0;
    for (JdShellUndo* r = group.undoListHead; r; r = r->next) ++n;
    return n;
}

// What the history holds on the heap: the drop when it is discarded (the
// frozen items it releases go back to their pools, not to the heap).
double HistoryBytes(JdShellGroup& group) {
    const size_t before = kvbench::HeapBytes();
    group.ClearUndoHistory();
    return static_cast<double>(before) - static_cast<double>(kvbench::HeapBytes());
}

double BoxDiagonal(KvShell& shell) {
    KvVec3 lo, hi;
    shell.GetBoundingBox(lo, hi);
    return (hi - lo).Length();
}

void DoubleEveryTenthVertex(JdShell& s) {
    KvShell& shl = s.shl;
    std::vector<KvShellVertexHandle> vertices;
    for (KvShellVertexHandle v = shl.FindNextVertex(nullptr); v; v = shl.FindNextVertex(v)) vertices.push_back(v);
    for (size_t i = 0; i < vertices.size(); i += 10) {
        int64_t n = 0;
        KvShellPolygonView users;
        s.searchTable.FindPolygonListByVertex(n, users, &shl, vertices[i]);
        if (n == 0) continue;
        KvShellPolygonHandle p = users[0];
        KvShellVertexHandle copy = shl.AddVertex(vertices[i]->payload.position + KvVec3(1e-9, 0, 0));
        KvShellCornerList corners = p->payload.vertexList;
        for (KvShellVertexHandle& c : corners)
            if (c == vertices[i]) c = copy;
        shl.ModifyPolygon(p, corners.GetN(), corners.GetArray());
    }
}

void BM_MergeDoubledVertices(benchmark::State& state) {
    const int cells = static_cast<int>(state.range(0));
    kvbench::Quiet quiet;
    KvPrintf::SetRedirect(&quiet);
    double seconds = 0, cpu = 0, merged = 0, bytes = 0, records = 0, triangles = 0;
    for (auto _ : state) {
        JdShellGroup group;
        JdShellHandle shell = group.CreateShell(nullptr);
        kvbench::MakeSheet(shell->shl, cells, [](int i, int j) { return KvVec3(i, j, 0); });
        DoubleEveryTenthVertex(*shell);
        triangles = static_cast<double>(shell->shl.GetNumPolygon());
        const double tolerance = 1e-6 * BoxDiagonal(shell->shl);
        int count = 0;
        const Stopwatch watch;
        group.DeleteRedundantVertex(shell, count, &tolerance, 0, nullptr);
        seconds = watch.WallSeconds();
        cpu = watch.CpuSeconds();
        merged = count;
        records = static_cast<double>(Records(group));
        bytes = HistoryBytes(group);
    }
    KvPrintf::SetRedirect(nullptr);
    state.counters["triangles"] = triangles;
    state.counters["seconds"] = seconds;
    state.counters["cpu_seconds"] = cpu;
    state.counters["merged"] = merged;
    state.counters["history_bytes_per_merge"] = bytes / merged;
    state.counters["history_bytes_per_record"] = bytes / records;
}
BENCHMARK(BM_MergeDoubledVertices)->Arg(354)->Arg(708)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CollapseShortEdges(benchmark::State& state) {
    const int cells = static_cast<int>(state.range(0));
    kvbench::Quiet quiet;
    KvPrintf::SetRedirect(&quiet);
    double seconds = 0, cpu = 0, collapsed = 0, bytes = 0, records = 0, triangles = 0;
    for (auto _ : state) {
        JdShellGroup group;
        JdShellHandle shell = group.CreateShell(nullptr);
        // Column j of every tenth sits 1e-7 beside column j - 1: a strip of slivers.
        kvbench::MakeSheet(shell->shl, cells, [](int i, int j) {
            return KvVec3(i, j % 10 == 5 ? j - 1 + 1e-7 : j, 0);
        });
        triangles = static_cast<double>(shell->shl.GetNumPolygon());
        const double limit = 1e-6 * BoxDiagonal(shell->shl);
        int count = 0;
        const Stopwatch watch;
        group.DeleteShortEdge(shell, count, &limit, 1, 1);
        seconds = watch.WallSeconds();
        cpu = watch.CpuSeconds();
        collapsed = count;
        records = static_cast<double>(Records(group));
        bytes = HistoryBytes(group);
    }
    KvPrintf::SetRedirect(nullptr);
    state.counters["triangles"] = triangles;
    state.counters["seconds"] = seconds;
    state.counters["cpu_seconds"] = cpu;
    state.counters["collapsed"] = collapsed;
    state.counters["history_bytes_per_collapse"] = bytes / collapsed;
    state.counters["history_bytes_per_record"] = bytes / records;
}
BENCHMARK(BM_CollapseShortEdges)->Arg(354)->Arg(708)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

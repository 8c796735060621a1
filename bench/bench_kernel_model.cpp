// The kernel shell model on a grid of 1,002,528 triangles: face-group
// membership and its finders beside the plain shell's edge queries, and a
// million undo records rolled back to the start.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench/surfaces.h"
#include "kernel/shell_group.h"
#include "kernel/undo.h"

namespace {

constexpr int kCells = 708;  // 708 x 708 cells, two triangles each

void MakeGrid(KvShell& shell) {
    kvbench::MakeSheet(shell, kCells, [](int i, int j) { return KvVec3(i, j, 0); });
}

std::vector<KvShellPolygonHandle> Polygons(const KvShell& shell) {
    std::vector<KvShellPolygonHandle> p;
    for (KvShellPolygonHandle h = shell.FindNextPolygon(nullptr); h; h = shell.FindNextPolygon(h)) p.push_back(h);
    return p;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// 10^6 polygons put one by one into face groups of 1,000, then 10^6 finder
// calls (polygon to face group, key to face group). The reference is the
// plain shell's search table asked once for every edge of the same grid.
void BM_FaceGroupInsertAndFind(benchmark::State& state) {
    JdShellGroup group;
    JdShell* shell = group.CreateShell(nullptr);
    MakeGrid(shell->shl);
    const std::vector<KvShellPolygonHandle> polygons = Polygons(shell->shl);
    const size_t n = 1000000;

    std::vector<std::pair<KvShellVertexHandle, KvShellVertexHandle>> edges;
    KvShellEdgeHandle e = nullptr;
    while (shell->searchTable.FindNextEdge(&shell->shl, e)) {
        KvShellVertexHandle a, b;
        shell->searchTable.GetEdge(&shell->shl, a, b, e);
        edges.emplace_back(a, b);
    }

    double insert = 0, find = 0, reference = 0;
    for (auto _ : state) {
        std::vector<JdShellFaceGroupHandle> groups;
        auto t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < n; ++i) {
            if (i % 1000 == 0) groups.push_back(shell->AddFaceGroup(0, nullptr, static_cast<int32_t>(i / 1000)));
            shell->AddFaceGroupPolygon(groups.back(), polygons[i]);
        }
        insert = Seconds(t0);

        t0 = std::chrono::steady_clock::now();
        int64_t hits = 0;
        for (size_t i = 0; i < n; ++i) {
            JdShellFaceGroupHandle fg = shell->FindFaceGroupFromPolygon(polygons[i]);
            hits += shell->FindFaceGroup(static_cast<uint32_t>(fg->payload.key)) == fg;
        }
        find = Seconds(t0);
        benchmark::DoNotOptimize(hits);

        t0 = std::chrono::steady_clock::now();
        int64_t sides = 0;
        for (const auto& [a, b] : edges) {
            int64_t count = 0;
            KvShellPolygonView list;
            shell->searchTable.FindPolygonListByEdge(count, list, &shell->shl, b, a);
            sides += count;
        }
        reference = Seconds(t0);
        benchmark::DoNotOptimize(sides);

        state.PauseTiming();
        for (JdShellFaceGroupHandle fg : groups) shell->FreezeFaceGroup(fg);
        for (JdShellFaceGroupHandle fg : groups) shell->DeleteFrozenFaceGroup(fg);
        state.ResumeTiming();
    }
    state.counters["insert_s"] = insert;
    state.counters["find_s"] = find;
    state.counters["edge_queries_s"] = reference;
    state.counters["edges"] = static_cast<double>(edges.size());
    state.counters["find_over_edge_queries"] = (insert + find) / reference;
}
BENCHMARK(BM_FaceGroupInsertAndFind)->Unit(benchmark::kMillisecond)->Iterations(3);

// n single undoable edits (a polygon flag word each), then one roll-back to
// the mark taken before the first; heap bytes per record held. Two sizes
// show that the roll-back is linear.
void BM_UndoRecords(benchmark::State& state) {
    JdShellGroup group;
    JdShell* shell = group.CreateShell(nullptr);
    MakeGrid(shell->shl);
    const std::vector<KvShellPolygonHandle> polygons = Polygons(shell->shl);
    const size_t n = static_cast<size_t>(state.range(0));
    double record = 0, undo = 0, bytes = 0;
    for (auto _ : state) {
        const JdShellUndoMark start = group.GetUndoMark();
        const size_t heap = kvbench::HeapBytes();
        auto t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < n; ++i) {
            int32_t& word = polygons[i]->payload.attribute[JD_SHELL_FLAG_WORD];
            const int32_t old = word;
            word = old ^ JD_POLYGON_ZZ;
            group.AddUndo(new JdShellUndoChangePolygonFlag(polygons[i], old, word), shell);
        }
        record = Seconds(t0);
        bytes = static_cast<double>(kvbench::HeapBytes() - heap) / static_cast<double>(n);
        t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(group.UndoToMark(start));
        undo = Seconds(t0);
        state.PauseTiming();
        group.ClearUndoHistory();
        state.ResumeTiming();
    }
    state.counters["record_s"] = record;
    state.counters["undo_to_mark_s"] = undo;
    state.counters["bytes_per_record"] = bytes;
}
BENCHMARK(BM_UndoRecords)->Arg(250000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The kernel's SRF writer on the grid of 1,002,528 triangles with 10^5 const
// edges and a face group per 1,000 polygons, beside the polygon shell's SRF
// writer on the same surface; and the clean-up of unused const-edge vertices
// on that shell (a tenth of the grid's polygons deleted first).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/surfaces.h"
#include "kernel/const_edge_rewrites.h"
#include "kernel/shell_group.h"
#include "shell/ext_info.h"

namespace {

constexpr int kCells = 708;

// The process id in front keeps two runs at the same time from writing to the same file.
std::string TempPath(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::to_string(getpid()) + name)).string();
}

// Fills ext with handles into the given shell, so ext is only usable together with that shell.
// Polygons are grouped in walking order; the last group takes what remains, here 528 polygons
// after 1,002 full groups.
void FillExtension(const KvShell& shell, KvShlExtInfo& ext) {
    std::vector<KvShellPolygonHandle> polygons;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) polygons.push_back(p);
    for (size_t i = 0; i < polygons.size(); i += 1000) {
        KvShlExtFaceGroup g;
        g.id = static_cast<int32_t>(i / 1000);
        for (size_t k = i; k < std::min(polygons.size(), i + 1000); ++k) g.polygon.Append(polygons[k]);
        ext.faceGroup.Append(g);
    }
    std::vector<KvShellVertexHandle> vertices;
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) vertices.push_back(v);
    const size_t row = kCells + 1;
    for (size_t e = 0; e < 100000; ++e) {
        // Four vertices along one grid row; the rows are filled in turn.
        const size_t start = (e % row) * row + (e / row) * 4;
        KvShlExtConstEdge c;
        c.id = static_cast<int32_t>(e);
        for (size_t k = 0; k < 4; ++k) c.vertex.Append(vertices[start + k]);
        ext.constEdge.Append(c);
    }
}

// One surface in both forms, so that the two writers are compared on equal input. The order of the
// constructor matters: the extension needs the finished sheet's handles, and the import needs
// both.
struct Surfaces {
    KvShell plain;
    KvShlExtInfo ext;
    JdShellGroup group;
    JdShellHandle kernel = nullptr;
    Surfaces() {
        kvbench::MakeSheet(plain, kCells, [](int i, int j) { return KvVec3(i * 0.37, j * 1.13, 0.001 * (i % 7)); });
        FillExtension(plain, ext);
        kernel = group.CreateShellFromKvShell(plain, ext);
    }
};

// Built on the first call and kept until the program ends. The writer benchmarks call it ahead of
// their loops, so the building stays out of their times.
Surfaces& Shared() {
    static Surfaces surfaces;
    return surfaces;
}

void BM_KernelSaveSrf(benchmark::State& state) {
    Surfaces& s = Shared();
    const std::string path = TempPath("_kernel.srf");
    for (auto _ : state) {
        if (s.kernel->SaveSrf(path.c_str()) != 1) state.SkipWithError("write failed");
    }
    // Each iteration writes the same path again, so this is the size of the last file; it has to
    // be read before the file is removed.
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    std::remove(path.c_str());
}
BENCHMARK(BM_KernelSaveSrf)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlainSaveSrf(benchmark::State& state) {
    Surfaces& s = Shared();
    const std::string path = TempPath("_plain.srf");
    for (auto _ : state) {
        if (s.plain.SaveSrf(path.c_str(), 0, nullptr, 0, nullptr) != 1) state.SkipWithError("write failed");
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    std::remove(path.c_str());
}
BENCHMARK(BM_PlainSaveSrf)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DeleteUnusedConstEdgeVertex(benchmark::State& state) {
    for (auto _ : state) {
        // The clean-up alters the shell, so each iteration imports a new one from the shared plain
        // surface, which stays unchanged.
        JdShellGroup group;
        JdShellHandle shell = group.CreateShellFromKvShell(Shared().plain, Shared().ext);
        // The handles are gathered first and deleted in one call, because the walk needs the
        // current polygon to step to the next.
        std::vector<KvShellPolygonHandle> doomed;
        int64_t i = 0;
        for (KvShellPolygonHandle p = shell->shl.FindNextPolygon(nullptr); p; p = shell->shl.FindNextPolygon(p))
            if (i++ % 10 < 2) doomed.push_back(p);
        group.DeleteMultiPolygon(shell, static_cast<int64_t>(doomed.size()), doomed.data());
        const auto t0 = std::chrono::steady_clock::now();
        JdDeleteUnusedConstEdgeVertex(group, shell);
        // Manual time reports the clean-up alone; the import and the polygon deletion before it
        // are left out.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}
BENCHMARK(BM_DeleteUnusedConstEdgeVertex)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace

// The repair stage's self-intersection search on an icosphere of 1,310,720
// triangles (level 8) pierced by 200 thin spikes, with 1 and 8 threads, the
// stage's lattice (200,000 cells) built inside the timing. tetgen -d runs on
// the same surface written as OFF, timed the same way; the counters give the
// wall and CPU seconds, the polygons found and the ratio to tetgen. The
// removal then runs once on a second surface of its own with 8 threads.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>

#include "bench/surfaces.h"
#include "foundation/printf.h"
#include "kernel/self_intersection.h"
#include "kernel/self_intersection_removal.h"
#include "kernel/shell_group.h"

namespace {

double CpuNow() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double WallNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A closed three-sided spike along the unit direction d from radius 0.8 to
// 1.2, 0.01 across: it crosses the sphere once.
void AddSpike(KvShell& shell, const KvVec3& d) {
    KvVec3 u = std::fabs(d.x) < 0.9 ? d.Cross(KvVec3(1, 0, 0)) : d.Cross(KvVec3(0, 1, 0));
    u.Normalize();
    const KvVec3 w = d.Cross(u);
    const KvVec3 base = d * 0.8, tip = d * 1.2;
    KvShellVertexHandle b[3];
    for (int i = 0; i < 3; ++i) {
        const double a = 2 * std::numbers::pi * i / 3;
        b[i] = shell.AddVertex(base + (u * std::cos(a) + w * std::sin(a)) * 0.01);
    }
    const KvShellVertexHandle t = shell.AddVertex(tip);
    const KvShellVertexHandle faces[4][3] = {{b[0], b[2], b[1]}, {b[0], b[1], t}, {b[1], b[2], t}, {b[2], b[0], t}};
    for (const auto& f : faces) shell.AddPolygon(3, f);
}

struct Surface {
    JdShellGroup group;
    JdShellHandle shell = nullptr;
    std::string off;
    double tetgen = 0;

    Surface() {
        shell = group.CreateShell(nullptr);
        kvbench::MakeIcosphere(shell->shl, 8);
        // Directions on a golden-angle spiral: spread evenly, the same every run.
        for (int k = 0; k < 200; ++k) {
            const double z = 1 - (2 * k + 1) / 400.0, r = std::sqrt(1 - z * z);
            const double phi = k * std::numbers::pi * (3 - std::sqrt(5.0));
            AddSpike(shell->shl, KvVec3(r * std::cos(phi), r * std::sin(phi), z));
        }
        off = "/tmp/kv_bench_self_intersection_" + std::to_string(::getpid()) + ".off";
        WriteOff();
    }
    ~Surface() {
        std::remove(off.c_str());
        // tetgen -d leaves the surface and the crossing faces beside the input.
        const std::string stem = off.substr(0, off.size() - 4);
        std::remove((stem + ".1.node").c_str());
        std::remove((stem + ".1.face").c_str());
    }

    void WriteOff() const {
        KvShell& shl = shell->shl;
        FILE* f = std::fopen(off.c_str(), "w");
        if (!f) return;
        std::fprintf(f, "OFF\n%lld %lld 0\n", static_cast<long long>(shl.GetNumVertex()),
                     static_cast<long long>(shl.GetNumPolygon()));
        int index = 0;  // the file's vertex numbers, kept in the scratch words
        for (KvShellVertexHandle v = shl.FindNextVertex(nullptr); v; v = shl.FindNextVertex(v)) {
            KvVec3 p;
            shl.GetVertexPosition(p, v);
            std::fprintf(f, "%.17g %.17g %.17g\n", p.x, p.y, p.z);
            v->payload.Scratch() = index++;
        }
        for (KvShellPolygonHandle p = shl.FindNextPolygon(nullptr); p; p = shl.FindNextPolygon(p)) {
            const KvShellVertexHandle* v = shl.GetVertexListOfPolygon(p);
            std::fprintf(f, "3 %d %d %d\n", v[0]->payload.Scratch(), v[1]->payload.Scratch(),
                         v[2]->payload.Scratch());
        }
        std::fclose(f);
    }

    // Seconds of tetgen -d on the OFF file, once; -1 when it fails.
    double Tetgen() {
        if (tetgen != 0) return tetgen;
        const double start = WallNow();
        const int status = std::system(("tetgen -d '" + off + "' > /dev/null 2>&1").c_str());
        tetgen = status == 0 ? WallNow() - start : -1;
        return tetgen;
    }
};

Surface& TheSurface() {
    static Surface surface;
    return surface;
}

void BM_SelfIntersectionSearch(benchmark::State& state) {
    Surface& s = TheSurface();
    kvbench::Quiet quiet;
    KvPrintf::SetRedirect(&quiet);
    const int nThread = static_cast<int>(state.range(0));
    KvArray<KvShellPolygonHandle> found;
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        const double w0 = WallNow(), c0 = CpuNow();
        JdShellFindSelfIntersection(found, s.group, s.shell, 200000, 4096, nThread);
        wall = WallNow() - w0;
        cpu = CpuNow() - c0;
    }
    KvPrintf::SetRedirect(nullptr);
    const double tetgen = s.Tetgen();
    state.counters["triangles"] = static_cast<double>(s.shell->shl.GetNumPolygon());
    state.counters["found"] = static_cast<double>(found.GetN());
    state.counters["wall_s"] = wall;
    state.counters["cpu_s"] = cpu;
    state.counters["tetgen_s"] = tetgen;
    state.counters["ratio_to_tetgen"] = tetgen > 0 ? wall / tetgen : 0;
}
BENCHMARK(BM_SelfIntersectionSearch)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1);

// The removal ("-rsi") on a surface of its own, since it edits it: the
// polygons involved before and after (counted outside the timing).
void BM_SelfIntersectionRemoval(benchmark::State& state) {
    static Surface s;
    kvbench::Quiet quiet;
    KvPrintf::SetRedirect(&quiet);
    const int nThread = static_cast<int>(state.range(0));
    KvArray<KvShellPolygonHandle> found;
    JdShellFindSelfIntersection(found, s.group, s.shell, 200000, 4096, nThread);
    const int64_t before = found.GetN();
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        const double w0 = WallNow(), c0 = CpuNow();
        JdRemoveSelfIntersection(nThread, s.group, s.shell, 200000, 255, 0.0);
        wall = WallNow() - w0;
        cpu = CpuNow() - c0;
    }
    JdShellFindSelfIntersection(found, s.group, s.shell, 200000, 4096, nThread);
    KvPrintf::SetRedirect(nullptr);
    state.counters["involved_before"] = static_cast<double>(before);
    state.counters["involved_after"] = static_cast<double>(found.GetN());
    state.counters["wall_s"] = wall;
    state.counters["cpu_s"] = cpu;
}
BENCHMARK(BM_SelfIntersectionRemoval)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

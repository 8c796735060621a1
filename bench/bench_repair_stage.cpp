// The repair stage's plain call ("-silent -memin -memout") on the grid of
// 1,002,528 triangles handed in as a triangle soup (every triangle with
// corners of its own), and a quarter of it to show the growth. Beside it,
// admesh on the same surface as a binary STL file, timed the same way.
// Figures: the stage's wall and CPU seconds with and without its import of
// the surface, the heap it holds at its peak above what was there before
// (per triangle) and the page faults it takes (all, and in the import), in
// its first round, the ratio to admesh, and a hash of the repaired shell.
// The import is timed inside the same call, up to the stage's first progress
// report after it: an import timed in a call of its own faulted in other
// pages than the stage's did, and set one call's first touches against
// another's. The ratio sets the stage without its import from memory
// against admesh's whole run, its reading of the STL file included.
// Times are medians of five rounds: single runs of the same binary vary by
// 2x on this machine, in the stage and in admesh alike.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/surfaces.h"
#include "driver/data_exchange.h"
#include "foundation/interrupt.h"
#include "kernel/fixrun_main.h"
#include "shell/ext_info.h"

namespace {

double CpuNow() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double WallNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A figure of /proc/self/status in bytes ("VmRSS", "VmHWM").
double StatusBytes(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    double kb = 0;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') kb = std::atof(line + n + 1);
    std::fclose(f);
    return kb * 1024.0;
}

// Minor page faults of the process so far.
double MinorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_minflt);
}

// Starts a new resident-set high-water mark at the present size.
void ResetPeakResident() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// The vertices in list order by their coordinates' bits, then the polygons
// by their corners' list positions; 48 bits so that a counter holds it
// exactly (read it with --benchmark_format=json).
double ShellHash(KvShell& shell) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](uint64_t word) {
        for (int i = 0; i < 8; ++i) {
            h ^= (word >> (8 * i)) & 0xffu;
            h *= 1099511628211ull;
        }
    };
    shell.Encache();
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v))
        for (double c : {v->payload.position.x, v->payload.position.y, v->payload.position.z}) {
            uint64_t bits;
            std::memcpy(&bits, &c, sizeof bits);
            mix(bits);
        }
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        mix(static_cast<uint64_t>(p->payload.vertexList.GetN()));
        for (KvShellVertexHandle v : p->payload.vertexList) mix(static_cast<uint64_t>(shell.GetVertexIdFromHandle(v)));
    }
    return static_cast<double>(h & ((uint64_t(1) << 48) - 1));
}

// Clocks at the stage's 2 % report, its first after the import (the steps
// between are no-ops on a plain soup); says nothing and never interrupts.
class LoadClock : public KvBubbleInterrupt {
public:
    double wall = 0, cpu = 0, faults = 0;
    void ShowProgress(const char*, int percent) override {
        if (percent == 2 && wall == 0) {
            wall = WallNow();
            cpu = CpuNow();
            faults = MinorFaults();
        }
    }
    int IsInterrupted() override { return 0; }
};

// The sheet's triangles with three vertices each.
void MakeSoup(KvShell& soup, int cells) {
    KvShell sheet;
    kvbench::MakeSheet(sheet, cells, [](int i, int j) { return KvVec3(i, j, 0); });
    for (KvShellPolygonHandle p = sheet.FindNextPolygon(nullptr); p; p = sheet.FindNextPolygon(p)) {
        KvShellVertexHandle corners[3];
        for (int k = 0; k < 3; ++k) corners[k] = soup.AddVertex(p->payload.vertexList[k]->payload.position);
        soup.AddPolygon(3, corners);
    }
}

void BM_RepairStageSoup(benchmark::State& state) {
    const int cells = static_cast<int>(state.range(0));
    kvbench::Quiet quiet;
    KvPrintf::SetRedirect(&quiet);
    KvShell soup;
    KvShlExtInfo soupExt;
    MakeSoup(soup, cells);
    const double triangles = static_cast<double>(soup.GetNumPolygon());
    std::vector<double> walls, cpus, withoutLoad, withoutLoadCpu, loads, admeshes, ratios;
    double wall = 0, cpu = 0, importWall = 0, importCpu = 0, peakBytes = 0, faults = 0, importFaults = 0;
    double admesh = 0, hash = 0;
    for (auto _ : state) {
        KvShell result;
        KvShlExtInfo resultExt;
        KvDataExchange in, out;
        in.shell = &soup;
        in.shlExtInfo = &soupExt;
        out.shell = &result;
        out.shlExtInfo = &resultExt;
        const char* words[] = {"-silent", "-memin", "-memout", "-nthread", "1"};
        LoadClock loaded;
        const double residentBefore = StatusBytes("VmRSS");
        ResetPeakResident();
        const double faultsBefore = MinorFaults();
        const double w = WallNow(), c = CpuNow();
        KvFixRunMain(5, words, &in, &out, &loaded);
        wall = WallNow() - w;
        cpu = CpuNow() - c;
        if (loaded.wall == 0) state.SkipWithError("no progress report after the import");
        importWall = loaded.wall - w;
        importCpu = loaded.cpu - c;
        // The first round's: later rounds start with the freed memory of
        // the rounds before still resident.
        if (walls.empty()) {
            peakBytes = StatusBytes("VmHWM") - residentBefore;
            faults = MinorFaults() - faultsBefore;
            importFaults = loaded.faults - faultsBefore;
        }
        if (result.GetNumPolygon() != soup.GetNumPolygon()) state.SkipWithError("triangles lost");
        hash = ShellHash(result);
        // admesh on the same soup, from a binary STL file.
        const std::string path = "/tmp/kvbench_repair_" + std::to_string(getpid()) + ".stl";
        soup.SaveBinStl(path.c_str(), "soup");
        const double a = WallNow();
        if (std::system(("admesh '" + path + "' > /dev/null 2>&1").c_str()) != 0) admesh = -1;
        admesh = admesh < 0 ? -1 : WallNow() - a;
        unlink(path.c_str());
        walls.push_back(wall);
        cpus.push_back(cpu);
        withoutLoad.push_back(wall - importWall);
        withoutLoadCpu.push_back(cpu - importCpu);
        loads.push_back(importWall);
        admeshes.push_back(admesh);
        ratios.push_back(admesh > 0 ? (wall - importWall) / admesh : 0);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    KvPrintf::SetRedirect(nullptr);
    state.counters["triangles"] = triangles;
    state.counters["stage_s"] = median(walls);
    state.counters["stage_cpu_s"] = median(cpus);
    state.counters["without_load_s"] = median(withoutLoad);
    state.counters["without_load_cpu_s"] = median(withoutLoadCpu);
    state.counters["load_s"] = median(loads);
    state.counters["peak_bytes_per_triangle"] = peakBytes / triangles;
    state.counters["page_faults"] = faults;
    state.counters["load_page_faults"] = importFaults;
    state.counters["admesh_s"] = median(admeshes);
    state.counters["result_hash"] = hash;
    // Median of the rounds' own ratios: a slow stage round is set against
    // the admesh run beside it.
    state.counters["ratio_to_admesh"] = median(ratios);
}
BENCHMARK(BM_RepairStageSoup)->Arg(354)->Arg(708)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

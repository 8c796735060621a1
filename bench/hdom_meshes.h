#pragma once
// What the hex-dominant benchmarks share: a Delaunay mesh of a jittered
// point lattice, wall-clock and memory readings, and quiet consoles.

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "bench/surfaces.h"
#include "foundation/random.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "tetmesh/delaunay_tet.h"

namespace kvbench {

inline double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Processor seconds of the whole process so far (all threads).
inline double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Processor seconds of the calling thread so far: unlike the wall or the
// process's time, other threads and other programs do not move it.
inline double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A line of /proc/self/status in kB ("VmRSS:", "VmHWM:").
inline double StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field));
    return 0.0;
}

// Every element's type and corner keys in mesh order, folded into 52 bits
// (a counter is a double): equal for equal meshes with equal node order.
inline double MeshHash(const KvHexDominantMesh& mesh) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    for (KvMeshElem3dHandle e = mesh.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = mesh.FindNextElem3d(e)) {
        KvMeshNodeHandle c[KVMESH_MAX_NODE];
        const int n = mesh.GetElem3d(e)->GetNodeList(c);
        mix(static_cast<uint64_t>(n));
        for (int i = 0; i < n; ++i) mix(mesh.GetNode(c[i])->searchKey);
    }
    return static_cast<double>(h & ((uint64_t{1} << 52) - 1));
}

// Starts the peak-memory mark afresh at the current size.
inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The points of an n x n x n lattice, each moved by up to a tenth of the
// spacing (only those within the inscribed ball when `ball`), tetrahedralised
// by Delaunay insertion; the seconds that took.
inline double MakeLatticeDelaunay(KvHexDominantMesh& mesh, int n, bool ball) {
    KvRandom random(3);
    const double r = (n - 1) / 2.0;
    const KvVec3 centre(r, r, r);
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const KvVec3 jitter(random.NextUnit() - 0.5, random.NextUnit() - 0.5, random.NextUnit() - 0.5);
                const KvVec3 p = KvVec3(i, j, k) + jitter * 0.2;
                if (!ball || (p - centre).Length() <= r) mesh.AddNode(p);
            }
    const auto start = std::chrono::steady_clock::now();
    KvDelaunayTet delaunay;
    KvDelaunayTet::MakeUnconstrainedDelaunayTet(&mesh, &delaunay, nullptr, nullptr, 0);
    delaunay.DeleteInitialTet(nullptr);
    return Seconds(start);
}

// Console text, the printer's and the lines written straight to standard
// output, goes nowhere while it lives.
class QuietConsole {
public:
    QuietConsole() {
        KvPrintf::SetRedirect(&quiet_);
        std::fflush(stdout);
        saved_ = dup(1);
        null_ = open("/dev/null", O_WRONLY);
        dup2(null_, 1);
    }
    ~QuietConsole() {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        close(null_);
        KvPrintf::SetRedirect(nullptr);
    }
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;

private:
    Quiet quiet_;
    int saved_ = -1;
    int null_ = -1;
};

}  // namespace kvbench

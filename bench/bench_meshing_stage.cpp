// The meshing stage alone with the default improvement words, as a user runs
// it through --HDM: t13_data.srf and an icosphere of 20,480 triangles (time
// per run, tets made). The passes are bounded by "-ltfmtimelimit".
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/surfaces.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexstage/batch_main.h"

namespace {

// An option's value is the word after it ("-deltet" then "3"), while "-autotolerance" is followed
// directly by the next option and so stands alone. Add or drop an option together with its value,
// or the words after it shift.
const std::vector<std::string> kDefaultWords = {"-autotolerance", "-deltet", "3", "-ltfm", "2",
                                                "-ltfmtimelimit", "180", "-rrthr", "6.0", "-smthvoleq",
                                                "1", "-smthexhselective", "10", "-delexpsliver", "0.5",
                                                "-brknmc", "1"};

void Run(benchmark::State& state, const std::string& surface) {
    // argv holds bare pointers into these strings, so the list must be complete before argv is
    // filled and must outlive the timed loop.
    std::vector<std::string> words = {"-infile", surface};
    words.insert(words.end(), kDefaultWords.begin(), kDefaultWords.end());
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    kvbench::Quiet quiet;
    KvPrintf::SetRedirect(&quiet);
    // The stage also writes its progress lines straight to standard output.
    std::fflush(stdout);
    // A duplicate of descriptor 1 is kept because dup2 below replaces it for the whole process.
    // The flush before it sends text already buffered to the real output instead of the null
    // device.
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    int result = 0;
    int64_t tets = 0;
    for (auto _ : state) {
        // A fresh mesh and record for every iteration, built and destroyed inside the timed
        // region; result and tets keep the last iteration's values.
        KvHexDominantMesh mesh;
        KvHdomBatchResult record;
        result = KvHdomBatchMain(nullptr, &record, &mesh, nullptr, static_cast<int>(argv.size()), argv.data(),
                                 nullptr, nullptr, "kvmesh --HDM bench", nullptr);
        tets = mesh.GetNumElem3d();
    }
    // Flushed while descriptor 1 still leads to the null device; after the dup2 below, the stage's
    // buffered lines would appear among the benchmark's output.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    KvPrintf::SetRedirect(nullptr);
    if (result != 0) state.SkipWithError("the stage did not end with 0");
    state.counters["tets"] = static_cast<double>(tets);
}

void BM_MeshingStageT13(benchmark::State& state) {
    Run(state, std::string(KV_TEST_DATA_DIR) + "/surfaces/t13_data.srf");
}
BENCHMARK(BM_MeshingStageT13)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_MeshingStageSphere(benchmark::State& state) {
    KvShell shell;
    kvbench::MakeIcosphere(shell, 5);
    // A writable array, since mkstemps replaces the X's in place; its 4 is the length of ".srf".
    char name[] = "/tmp/kv_bench_sphereXXXXXX.srf";
    const int fd = mkstemps(name, 4);
    if (fd < 0) {
        state.SkipWithError("no scratch file");
        return;
    }
    close(fd);
    if (!shell.SaveSrf(name, 0, nullptr, 0, nullptr)) {
        state.SkipWithError("the sphere could not be written");
    } else {
        Run(state, name);
        state.counters["triangles"] = static_cast<double>(shell.GetNumPolygon());
    }
    // Reached whether the save worked or not; the early return above has no file to remove.
    std::remove(name);
}
BENCHMARK(BM_MeshingStageSphere)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

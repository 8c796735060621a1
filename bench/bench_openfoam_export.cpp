// Writing a mesh of about 10^6 tetrahedra, and a hex-dominant mesh of the
// same box (layers of hexahedra and of tetrahedra taking turns, each quad
// between them met by two triangles), as OpenFOAM polyMesh files: time and
// peak heap per written face, beside the MS3 writer on the same mesh.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/cube_blocks.h"
#include "bench/heap_count.h"
#include "bench/surfaces.h"
#include "hexmesh/hex_dominant_mesh.h"

namespace {

constexpr int kCubes = 55;  // 55^3 cubes: 998,250 tetrahedra when all are cut

// The mesh of range 0 (0 all tetrahedra, 1 hex-dominant), built once.
KvHexDominantMesh& GetMesh(int kind) {
    static std::map<int, std::unique_ptr<KvHexDominantMesh>> built;
    std::unique_ptr<KvHexDominantMesh>& m = built[kind];
    if (!m) {
        m = std::make_unique<KvHexDominantMesh>();
        kvbench::AddCubeBlock(*m, nullptr, kCubes, KvVec3(), [kind](int k) { return kind == 1 && k % 2 == 0; });
    }
    return *m;
}

// A directory of its own under the system's temporary directory.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvfoamXXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// FNV-1a over the directory's files in name order, so that a change to the
// writers can be checked for the same bytes from the bench alone.
std::string FilesHash(const std::string& directory) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    uint64_t h = 0xcbf29ce484222325ull;
    for (const std::filesystem::path& f : files) {
        std::ifstream in(f, std::ios::binary);
        for (std::istreambuf_iterator<char> c(in), end; c != end; ++c)
            h = (h ^ static_cast<unsigned char>(*c)) * 0x100000001b3ull;
    }
    char text[32];
    std::snprintf(text, sizeof text, "files %016llx", static_cast<unsigned long long>(h));
    return text;
}

int64_t FaceCount(const std::string& facesFile) {
    std::ifstream in(facesFile);
    std::string line;
    while (std::getline(in, line) && line != "}") {
    }
    std::getline(in, line);
    std::getline(in, line);
    return std::stoll(line);
}

template <typename Write>
void RunWriter(benchmark::State& state, Write write) {
    KvHexDominantMesh& m = GetMesh(static_cast<int>(state.range(0)));
    TempDir dir;
    kvbench::Quiet quiet;
    KvPrintf::SetRedirect(&quiet);
    double peak = 0;
    for (auto _ : state) {
        const int64_t before = kvbench::ResetHeapPeak();
        if (!write(m, dir.path())) state.SkipWithError("the writer failed");
        peak = static_cast<double>(kvbench::heapPeak.load() - before);
    }
    KvPrintf::SetRedirect(nullptr);
    state.counters["elements"] = m.GetNumElem3d();
    state.counters["peak_MB"] = peak / 1e6;
    const std::string faces = dir.path() + "/faces";
    if (std::filesystem::exists(faces)) {
        const double n = static_cast<double>(FaceCount(faces));
        state.counters["faces"] = n;
        state.counters["peak_bytes_per_face"] = peak / n;
    }
    state.SetLabel(FilesHash(dir.path()));
}

// range 1: the threads the export may use.
void BM_SaveOpenFoam(benchmark::State& state) {
    const int nThread = static_cast<int>(state.range(1));
    RunWriter(state, [nThread](KvHexDominantMesh& m, const std::string& dir) {
        m.PrepareSaveOpenFOAM(nullptr);
        return m.SaveOpenFOAM(dir.c_str(), nullptr, nThread) == 1;
    });
}

void BM_SaveMs3(benchmark::State& state) {
    RunWriter(state, [](KvHexDominantMesh& m, const std::string& dir) {
        return m.SaveMs3((dir + "/mesh.ms3").c_str(), nullptr) != 0;
    });
}

BENCHMARK(BM_SaveOpenFoam)->ArgsProduct({{0, 1}, {1, 2, 8}})->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime();
BENCHMARK(BM_SaveMs3)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime();

}  // namespace

// The constrained Delaunay tetrahedralisation of closed surfaces on one
// thread: the boundary of t13_data.stl and a sphere of 81920 triangles
// (time per run, tets made). The surfaces can be written as .off files for a
// comparison with other programs: set KV_CDT_OFF_DIR to a directory.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/printf.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "shell/ext_info.h"
#include "shell/shell.h"
#include "tetmesh/delaunay_tet.h"
#include "bench/surfaces.h"

namespace {

using kvbench::MakeIcosphere;
using kvbench::Quiet;

// Does nothing unless KV_CDT_OFF_DIR is set, and gives up silently if the file cannot be opened,
// so a failed export never stops the benchmark. An existing file of the same name is overwritten.
void WriteOff(const KvShell& shell, const char* name) {
    const char* dir = std::getenv("KV_CDT_OFF_DIR");
    if (!dir) return;
    const std::string path = std::string(dir) + "/" + name + ".off";
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return;
    // Maps each vertex handle to its zero-based place in the vertex block. The face lines refer to
    // vertices by that place, so the vertex loop has to finish before the polygon loop starts.
    std::map<KvShellVertexHandle, int> id;
    std::fprintf(f, "OFF\n%lld %lld 0\n", static_cast<long long>(shell.GetNumVertex()),
                 static_cast<long long>(shell.GetNumPolygon()));
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) {
        // The size is read before id[v] inserts the new key, so the first vertex gets 0 and not 1.
        const int n = static_cast<int>(id.size());
        id[v] = n;
        // Seventeen significant digits let a reader get back exactly the same doubles.
        std::fprintf(f, "%.17g %.17g %.17g\n", v->payload.position.x, v->payload.position.y, v->payload.position.z);
    }
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        std::fprintf(f, "%lld", static_cast<long long>(p->payload.vertexList.GetN()));
        for (int64_t k = 0; k < p->payload.vertexList.GetN(); ++k) std::fprintf(f, " %d", id[p->payload.vertexList[k]]);
        std::fprintf(f, "\n");
    }
    std::fclose(f);
}

void Run(benchmark::State& state, KvShell& shell, const char* name) {
    WriteOff(shell, name);
    Quiet quiet;
    // The printer is a local object, so the redirect must be cleared before this function returns.
    KvPrintf::SetRedirect(&quiet);
    int64_t tets = 0;
    int result = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass gets a new mesh, tet and boundary because the run fills the mesh with tets.
        // Building and deleting them happens with the timer paused, so only the tetrahedralisation
        // is measured.
        auto* mesh = new KvHexDominantMesh;
        KvHexDominantMesh::LoadFromShell(*mesh, shell, KvShlExtInfo(), 0);
        auto* tet = new KvDelaunayTet;
        auto* boundary = new KvDelaunayTetBoundary;
        state.ResumeTiming();
        result = KvDelaunayTet::MakeConstrainedDelaunayTet(boundary, mesh, nullptr, 0, nullptr, tet, nullptr, 0, 0, 0, 1);
        state.PauseTiming();
        // Read before the mesh is deleted; the counter reports the count of the last pass.
        tets = mesh->GetNumElem3d();
        delete boundary;
        delete tet;
        delete mesh;
        state.ResumeTiming();
    }
    KvPrintf::SetRedirect(nullptr);
    if (result != 0) state.SkipWithError("the run did not end with 0");
    state.counters["tets"] = static_cast<double>(tets);
    state.counters["triangles"] = static_cast<double>(shell.GetNumPolygon());
}

void BM_ConstrainedDelaunayT13(benchmark::State& state) {
    KvShell shell;
    const std::string stl = std::string(KV_TEST_DATA_DIR) + "/surfaces/t13_data.stl";
    Quiet quiet;
    KvPrintf::SetRedirect(&quiet);
    const KVRESULT ok = shell.LoadStl(stl.c_str());
    // Cleared on both paths, since Run installs a printer of its own and the early return leaves
    // this one out of scope.
    KvPrintf::SetRedirect(nullptr);
    if (!ok) {
        state.SkipWithError("t13_data.stl not found");
        return;
    }
    Run(state, shell, "t13_data");
}
BENCHMARK(BM_ConstrainedDelaunayT13)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConstrainedDelaunaySphere(benchmark::State& state) {
    KvShell shell;
    // An icosahedron has 20 faces and each level splits a triangle into four, so level 6 gives 20
    // * 4^6 = 81920 triangles.
    MakeIcosphere(shell, 6);
    Run(state, shell, "sphere81920");
}
BENCHMARK(BM_ConstrainedDelaunaySphere)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

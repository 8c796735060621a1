// Building a tetrahedral volume mesh element by element: time and heap bytes
// per tetrahedron (records, user lists and search tables together).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <vector>

#include "hexmesh/hex_dominant_mesh.h"

namespace {

// An n x n x n block of unit cubes, each cut into the six tetrahedra around
// its main diagonal (conforming across cubes): about six tetrahedra per node,
// as in a graded volume mesh.
void AddTetBlock(KvHexDominantMesh& m, int n) {
    const int s = n + 1;
    std::vector<KvMeshNodeHandle> node;
    node.reserve(static_cast<size_t>(s) * s * s);
    for (int k = 0; k < s; ++k)
        for (int j = 0; j < s; ++j)
            for (int i = 0; i < s; ++i) node.push_back(m.AddNode(KvVec3(i, j, k)));
    const int perm[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                for (const auto& p : perm) {
                    int c[3] = {i, j, k};
                    KvMeshNodeHandle tet[4];
                    KvVec3 pos[4];
                    for (int v = 0; v < 4; ++v) {
                        if (v > 0) ++c[p[v - 1]];
                        tet[v] = node[static_cast<size_t>(c[0] + s * (c[1] + s * c[2]))];
                        pos[v] = KvVec3(c[0], c[1], c[2]);
                    }
                    const double vol = (pos[0] - pos[3]).Cross(pos[1] - pos[3]).Dot(pos[2] - pos[3]);
                    if (vol < 0) KvHexDominantMesh::InvertElem3dNode(KVMESH_TET, tet);
                    m.AddElem3d(KVMESH_TET, tet);
                }
}

void BM_AddTetBlock(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    double bytes = 0;
    int64_t tets = 0;
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        auto* m = new KvHexDominantMesh;
        AddTetBlock(*m, n);
        state.PauseTiming();
        bytes = static_cast<double>(mallinfo2().uordblks - before);
        tets = m->GetNumElem3d();
        delete m;
        state.ResumeTiming();
    }
    state.counters["tets"] = static_cast<double>(tets);
    state.counters["bytes_per_tet"] = bytes / static_cast<double>(tets);
    state.SetItemsProcessed(state.iterations() * tets);
}
BENCHMARK(BM_AddTetBlock)->Arg(20)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

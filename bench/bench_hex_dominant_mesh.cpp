// Building a tetrahedral volume mesh element by element: time and heap bytes
// per tetrahedron (records, user lists and search tables together).
#include <benchmark/benchmark.h>

#include <vector>

#include "hexmesh/bulk_store.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "bench/surfaces.h"

namespace {

using kvbench::HeapBytes;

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
        const size_t before = HeapBytes();
        auto* m = new KvHexDominantMesh;
        AddTetBlock(*m, n);
        state.PauseTiming();
        bytes = static_cast<double>(HeapBytes() - before);
        tets = m->GetNumElem3d();
        delete m;
        state.ResumeTiming();
    }
    state.counters["tets"] = static_cast<double>(tets);
    state.counters["bytes_per_tet"] = bytes / static_cast<double>(tets);
    state.SetItemsProcessed(state.iterations() * tets);
}
BENCHMARK(BM_AddTetBlock)->Arg(20)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(1);

// Heap bytes per tetrahedron held in the bulk store (records and growth
// slack of the record array), for 10^6 tetrahedra.
void BM_BulkStoreTets(benchmark::State& state) {
    const int64_t n = state.range(0);
    double bytes = 0;
    for (auto _ : state) {
        const size_t before = HeapBytes();
        auto* bulk = new KvBulkElem3dStore;
        for (int64_t i = 0; i < n; ++i) {
            const int32_t record[5] = {0, static_cast<int32_t>(i), static_cast<int32_t>(i + 1), static_cast<int32_t>(i + 2),
                                       static_cast<int32_t>(i + 3)};
            bulk->tet.Append(record);
        }
        state.PauseTiming();
        bytes = static_cast<double>(HeapBytes() - before);
        delete bulk;
        state.ResumeTiming();
    }
    state.counters["bytes_per_tet"] = bytes / static_cast<double>(n);
    state.counters["megabytes"] = bytes / 1e6;
}
BENCHMARK(BM_BulkStoreTets)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

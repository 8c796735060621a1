// The tetrahedraliser's exterior-tet deletion on 8 threads on icospheres
// (time, tets left). The tets are laid without the Delaunay insertion and
// the recovery: every surface triangle is joined to the centre (the inside),
// and a layer of prisms of three tets each lies over the surface (the
// outside). With the boundary found closed, the deletion decides one region
// of each kind by one inside test each and deletes the layer; with one
// square of the boundary shell turned to its other diagonal the boundary
// cannot be marked and every tet is tested by itself.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "bench/surfaces.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/region_transfer.h"
#include "shell/ext_info.h"
#include "tetmesh/delaunay_tet.h"

namespace {

// A tet on the four nodes, turned to positive volume.
void AddTet(KvHexDominantMesh& mesh, KvMeshNodeHandle a, KvMeshNodeHandle b, KvMeshNodeHandle c,
            KvMeshNodeHandle d) {
    KvMeshNodeHandle t[4] = {a, b, c, d};
    const KvVec3 pa = mesh.GetNodePosition(a);
    const double volume6 =
        (mesh.GetNodePosition(b) - pa).Dot((mesh.GetNodePosition(c) - pa).Cross(mesh.GetNodePosition(d) - pa));
    if (volume6 < 0) KvHexDominantMesh::InvertElem3dNode(KVMESH_TET, t);
    mesh.AddElem3d(KVMESH_TET, t);
}

// Turns the first two triangles of the shell that share an edge into the
// other two triangles of their quadrilateral.
void FlipFirstEdge(KvShell& shell) {
    KvShellPolygonHandle first = shell.FindNextPolygon(nullptr);
    const KvShellVertexHandle* a = shell.GetVertexListOfPolygon(first);
    for (KvShellPolygonHandle p = shell.FindNextPolygon(first); p; p = shell.FindNextPolygon(p)) {
        const KvShellVertexHandle* b = shell.GetVertexListOfPolygon(p);
        for (int e = 0; e < 3; ++e)
            for (int f = 0; f < 3; ++f) {
                if (b[f] != a[(e + 1) % 3] || b[(f + 1) % 3] != a[e]) continue;
                const KvShellVertexHandle x = a[e], y = a[(e + 1) % 3], u = a[(e + 2) % 3], w = b[(f + 2) % 3];
                const KvShellVertexHandle t1[3] = {y, u, w}, t2[3] = {u, x, w};
                shell.ModifyPolygon(first, 3, t1);
                shell.ModifyPolygon(p, 3, t2);
                return;
            }
    }
}

// The mesh and the boundary shell as the recovery leaves them.
void LayTets(KvHexDominantMesh& mesh, KvDelaunayTet& tet, KvDelaunayTetBoundary& boundary, const KvShell& surface,
             bool flip) {
    KvHexDominantMesh::LoadFromShell(mesh, surface, KvShlExtInfo(), 0);
    tet.SetMesh(&mesh);
    tet.PreserveBoundaryStructure(&mesh);
    KvDelaunayTet::MakeBoundaryShell(&boundary.quadShell, &mesh, 0, 1);
    KvDelaunayTet::MakeBoundaryShell(&boundary.boundaryShell, &mesh, 1, 0);
    mesh.CollectGarbage();
    // Nodes by surface vertex, and their copies lifted by a tenth.
    std::map<uint32_t, size_t> order;
    std::vector<KvMeshNodeHandle> inner, outer;
    for (KvMeshNodeHandle n = mesh.FindNextNode(KvMeshNodeHandle()); !n.IsNull(); n = mesh.FindNextNode(n)) {
        order[mesh.GetNode(n)->searchKey] = inner.size();
        inner.push_back(n);
    }
    for (const KvMeshNodeHandle n : inner) outer.push_back(mesh.AddNode(mesh.GetNodePosition(n) * 1.1));
    const KvMeshNodeHandle centre = mesh.AddNode(KvVec3(0, 0, 0));
    KvShell& shell = boundary.boundaryShell;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        const KvShellVertexHandle* v = shell.GetVertexListOfPolygon(p);
        size_t i[3];
        for (int k = 0; k < 3; ++k) i[k] = order[static_cast<uint32_t>(v[k]->payload.attribute[0])];
        std::sort(i, i + 3);
        AddTet(mesh, inner[i[0]], inner[i[1]], inner[i[2]], centre);
        // The prism's three tets, each side split from its lowest corner.
        AddTet(mesh, inner[i[0]], inner[i[1]], inner[i[2]], outer[i[2]]);
        AddTet(mesh, inner[i[0]], inner[i[1]], outer[i[1]], outer[i[2]]);
        AddTet(mesh, inner[i[0]], outer[i[0]], outer[i[1]], outer[i[2]]);
    }
    if (flip) FlipFirstEdge(shell);
    KvMeshDeleteUnusedElem2d(mesh);
    KvArray<KvMeshEdgeHandle> keptEdge;
    KvArray<KvMeshElem2dHandle> keptFace;
    KvMeshProtectBoundary(keptEdge, keptFace, mesh);
}

void RunDeletion(benchmark::State& state, int level, bool flip) {
    KvShell surface;
    kvbench::MakeIcosphere(surface, level);
    kvbench::Quiet quiet;
    KvPrintf::SetRedirect(&quiet);
    int64_t before = 0, after = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto mesh = std::make_unique<KvHexDominantMesh>();
        auto tet = std::make_unique<KvDelaunayTet>();
        auto boundary = std::make_unique<KvDelaunayTetBoundary>();
        LayTets(*mesh, *tet, *boundary, surface, flip);
        KvKeyStore boundaryKey(16);
        KvDelaunayTet::CollectBoundaryNodeKey(&boundaryKey, &boundary->boundaryShell, mesh.get());
        before = mesh->GetNumElem3d();
        int faceFailure = 0;
        state.ResumeTiming();
        KvDelaunayTet::DeleteExteriorTet(faceFailure, boundary.get(), mesh.get(), nullptr, 0, tet.get(), &boundaryKey,
                                         0, 8);
        state.PauseTiming();
        after = mesh->GetNumElem3d();
        if (faceFailure != (flip ? 1 : 0)) state.SkipWithError("the boundary was not marked as expected");
        mesh.reset();
        tet.reset();
        boundary.reset();
        state.ResumeTiming();
    }
    KvPrintf::SetRedirect(nullptr);
    state.counters["triangles"] = static_cast<double>(surface.GetNumPolygon());
    state.counters["tets_before"] = static_cast<double>(before);
    state.counters["tets"] = static_cast<double>(after);
}

void BM_ExteriorDeletionSphere(benchmark::State& state) { RunDeletion(state, static_cast<int>(state.range(0)), false); }
BENCHMARK(BM_ExteriorDeletionSphere)
    ->ArgName("level")
    ->Arg(6)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_ExteriorDeletionEveryTet(benchmark::State& state) {
    RunDeletion(state, static_cast<int>(state.range(0)), true);
}
BENCHMARK(BM_ExteriorDeletionEveryTet)
    ->ArgName("level")
    ->Arg(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

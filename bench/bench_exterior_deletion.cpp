// The tetrahedraliser's exterior-tet deletion on 8 threads, on icospheres
// of 81,920 and 1,310,720 triangles (time, tets left). The tets are laid
// without the Delaunay insertion and the recovery: every surface triangle
// is joined to the centre (the inside) and to a point far above (the
// outside), so that the boundary is recovered as it stands and the deletion
// decides one region of each kind and deletes the outer one.
#include <benchmark/benchmark.h>

#include <memory>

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

// The mesh and the boundary shell as the recovery leaves them.
void LayTets(KvHexDominantMesh& mesh, KvDelaunayTet& tet, KvDelaunayTetBoundary& boundary, const KvShell& surface) {
    KvHexDominantMesh::LoadFromShell(mesh, surface, KvShlExtInfo(), 0);
    tet.SetMesh(&mesh);
    tet.PreserveBoundaryStructure(&mesh);
    KvDelaunayTet::MakeBoundaryShell(&boundary.quadShell, &mesh, 0, 1);
    KvDelaunayTet::MakeBoundaryShell(&boundary.boundaryShell, &mesh, 1, 0);
    mesh.CollectGarbage();
    const KvMeshNodeHandle centre = mesh.AddNode(KvVec3(0, 0, 0));
    const KvMeshNodeHandle above = mesh.AddNode(KvVec3(0, 0, 10));
    const KvShell& shell = boundary.boundaryShell;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        const KvShellVertexHandle* v = shell.GetVertexListOfPolygon(p);
        KvMeshNodeHandle n[3];
        for (int k = 0; k < 3; ++k)
            n[k] = mesh.FindNodeFromSearchKey(static_cast<uint32_t>(v[k]->payload.attribute[0]));
        AddTet(mesh, n[0], n[1], n[2], centre);
        AddTet(mesh, n[0], n[1], n[2], above);
    }
    KvMeshDeleteUnusedElem2d(mesh);
    KvArray<KvMeshEdgeHandle> keptEdge;
    KvArray<KvMeshElem2dHandle> keptFace;
    KvMeshProtectBoundary(keptEdge, keptFace, mesh);
}

void BM_ExteriorDeletionSphere(benchmark::State& state) {
    KvShell surface;
    kvbench::MakeIcosphere(surface, static_cast<int>(state.range(0)));
    kvbench::Quiet quiet;
    KvPrintf::SetRedirect(&quiet);
    int64_t before = 0, after = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto mesh = std::make_unique<KvHexDominantMesh>();
        auto tet = std::make_unique<KvDelaunayTet>();
        auto boundary = std::make_unique<KvDelaunayTetBoundary>();
        LayTets(*mesh, *tet, *boundary, surface);
        KvKeyStore boundaryKey(16);
        KvDelaunayTet::CollectBoundaryNodeKey(&boundaryKey, &boundary->boundaryShell, mesh.get());
        before = mesh->GetNumElem3d();
        int faceFailure = 0;
        state.ResumeTiming();
        KvDelaunayTet::DeleteExteriorTet(faceFailure, boundary.get(), mesh.get(), nullptr, 0, tet.get(), &boundaryKey,
                                         0, 8);
        state.PauseTiming();
        after = mesh->GetNumElem3d();
        if (faceFailure) state.SkipWithError("the boundary was not found closed");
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
BENCHMARK(BM_ExteriorDeletionSphere)
    ->ArgName("level")
    ->Arg(6)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

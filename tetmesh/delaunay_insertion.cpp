// Driver of the unconstrained Delaunay insertion: up to four attempts, then
// the transfer of the tets and the box corners to the mesh.

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "foundation/bounding_box.h"
#include "foundation/log_file.h"
#include "foundation/printf.h"
#include "hexmesh/bulk_store.h"
#include "tetmesh/delaunay_tet.h"
#include "tetmesh/unconstrained_delaunay.h"

namespace {
constexpr int kAttempts = 4;
}  // namespace

int KvDelaunayTet::MakeUnconstrainedDelaunayTet(KvHexDominantMesh* mesh, KvDelaunayTet* tet,
                                                const KvTensorField* field, KvBulkElem3dStore* bulk,
                                                int64_t bulkSize) {
    (void)bulkSize;
    KvUnconstrainedDelaunayTet tri;
    KvUnconstrainedDelaunayNodeLattice lattice;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        tri.CleanUp();
        lattice.CleanUp();
        double scale;
        KvVec3 offset;
        tet->GetScaling(scale, offset);
        KvBoundingBoxMaker3 box;
        for (KvMeshNodeHandle n = mesh->FindNextNode(KvMeshNodeHandle()); !n.IsNull(); n = mesh->FindNextNode(n)) {
            if (box.first) box.Begin(mesh->GetNodePosition(n));
            else box.Add(mesh->GetNodePosition(n));
        }
        const KvVec3 side = box.max - box.min;
        const double tolerance = 1.0e-8 * std::fmax(side.x, std::fmax(side.y, side.z));
        tri.SetTransformation(scale, offset);
        tri.SetTensorField(field);
        for (KvMeshNodeHandle n = mesh->FindNextNode(KvMeshNodeHandle()); !n.IsNull(); n = mesh->FindNextNode(n))
            lattice.AddNode(mesh->GetNodePosition(n), mesh->GetNode(n)->searchKey);
        if (lattice.InsertAllNode(tri, attempt, tolerance)) break;
    }

    // Mesh nodes of the triangulation's nodes, the box corners created here.
    KvArray<KvMeshNodeHandle> handle;
    handle.Alloc(tri.GetNumNode(), 0);
    for (int64_t i = 0; i < handle.GetN(); ++i) handle[i] = KvMeshNodeHandle();
    tet->ClearInitialNode();
    for (int64_t a = 0; a < tri.GetNumAuxNode(); ++a) {
        const int64_t i = tri.GetAuxNode(a);
        const KvMeshNodeHandle h = mesh->AddNode(tri.GetNodePosition(i));
        if (h.IsNull()) continue;
        tet->AddInitialNode(h);
        tri.SetNodeKey(i, mesh->GetNode(h)->searchKey);
        if (i < handle.GetN()) handle[i] = h;
    }
    for (int64_t i = 0; i < handle.GetN(); ++i)
        if (handle[i].IsNull()) handle[i] = mesh->FindNodeFromSearchKey(tri.GetNodeKey(i));

    KvPrintf("Transferring tets.\n");
    KvProgressCounter progress;
    progress.Begin(tri.GetNumTetRecord());
    // The triangulation's pages go as the mesh's grow: at the end of the
    // transfer both held every tet, which was the small parts' peak.
    constexpr int64_t kReleaseEvery = int64_t(1) << 12;
    // Into a mesh without triangles every face of a tet is new or was made
    // by the neighbour across it: the neighbours say which, instead of two
    // face-table lookups per face. The face a tet makes waits for its
    // later neighbour in a page of that neighbour's; passed pages go.
    const bool byNeighbour = !bulk && mesh->triangleTable.nElement == 0;
    using FacePage = std::array<KvMeshElem2dHandle, 4 * kReleaseEvery>;
    std::vector<std::unique_ptr<FacePage>> facePage;
    if (byNeighbour) facePage.resize(static_cast<size_t>(tri.GetNumTetRecord() / kReleaseEvery + 1));
    // About two faces a tet: buckets for all of them now, rather than
    // rehashes on the way and chains of three or four faces at the end.
    if (byNeighbour && mesh->triangleTable.nBucket < 2 * tri.GetNumTetRecord())
        mesh->triangleTable.Resize(2 * tri.GetNumTetRecord());
    auto pendingFaces = [&](int64_t t) {
        std::unique_ptr<FacePage>& page = facePage[static_cast<size_t>(t / kReleaseEvery)];
        if (!page) page = std::make_unique<FacePage>();
        return page->data() + 4 * (t % kReleaseEvery);
    };
    for (int64_t t = 0; t < tri.GetNumTetRecord(); ++t) {
        progress.Show(t);
        if (t > 0 && t % kReleaseEvery == 0) {
            tri.ReleaseTetRecordsBelow(t);
            if (byNeighbour) facePage[static_cast<size_t>(t / kReleaseEvery - 1)].reset();
        }
        const KvUnconstrainedDelaunayTet::Tet& r = tri.GetTet(t);
        if (r.IsFree()) continue;
        KvMeshNodeHandle n[4];
        bool ok = true;
        for (int k = 0; k < 4; ++k) {
            n[k] = r.node[k] < handle.GetN() ? handle[r.node[k]] : KvMeshNodeHandle();
            if (n[k].IsNull()) ok = false;
        }
        if (!ok) continue;
        if (bulk) {
            bulk->AddElem3d(*mesh, KVMESH_TET, n, -1);
        } else if (!byNeighbour) {
            mesh->AddElem3d(KVMESH_TET, n);
        } else {
            KvMeshElem2dHandle* face = pendingFaces(t);
            mesh->AddTetOnKnownFaces(n, face);
            for (int k = 0; k < 4; ++k) {
                const int64_t u = r.neighbor[k];
                if (u > t && !face[k].IsNull()) pendingFaces(u)[r.neighborFace[k]] = face[k];
            }
        }
    }
    progress.End();

    const int64_t nFailed = lattice.failed.GetN();
    if (nFailed > 0) {
        KvPrintf::PrintTo(&KvGetBubbleLogFile(), "ERROR %d \"Node Insertion Failure.\"\n", KV_DELAUNAY_NODE_INSERTION_FAILURE);
        for (int64_t i = 0; i < nFailed; ++i) {
            const KvMeshNodeHandle n = mesh->FindNodeFromSearchKey(lattice.failed[i].key);
            if (n.IsNull()) continue;
            KvPrintf::PrintTo(&KvGetBubbleLogFile(), "FAILEDNODE 0 %s\n",
                              mesh->GetNodePosition(n).Txt("%10.6lf %10.6lf %10.6lf"));
            // A node that nothing uses would stay behind in the volume mesh
            // as a loose point: it goes.
            const KvMeshNode* record = mesh->GetNode(n);
            if (record && record->IsUnused()) mesh->DeleteNode(n);
        }
    }
    tet->SetMesh(mesh);
    return nFailed > 0 ? KV_DELAUNAY_NODE_INSERTION_FAILURE : 0;
}

// The pieces every pyramid pass shares, the joining of two tets on an
// unconformed quad into a pyramid, and the threaded search for flat tets
// lying on quads.

#include "hexgen/pyramid_insertion.h"

#include <algorithm>
#include <memory>

#include "foundation/parallel.h"
#include "foundation/printf.h"
#include "hexgen/slot_scan.h"
#include "meshopt/mesh_quality.h"

namespace {

bool Contains(const KvMeshElem3dList& list, KvMeshElem3dHandle h) {
    return std::find(list.begin(), list.end(), h) != list.end();
}

}  // namespace

bool KvHdomPyramidInsertion::PassesThreshold(const KvHexDominantMesh* mesh, int type, const KvMeshNodeHandle node[],
                                             const double* threshold) {
    double value = 0.0;
    const KvMeshQuality quality;
    return quality.ComputeJacobianDeterminant(mesh, value, type, node, 1, nullptr) && value >= *threshold;
}

std::vector<KvMeshElem2dHandle> KvHdomPyramidInsertion::FindUnconformedQuads(const KvHexDominantMesh* mesh) const {
    const auto& faces = mesh->elem2dStore;
    const std::vector<uint32_t> slot = KvSelectSlots(faces.nSlot, nThread, [&](uint32_t s) {
        const KvMeshElem2d* f = faces.Slot(s);
        KvMeshNodeHandle tri[6];
        return faces.IsListed(f) && f->GetType() == KVMESH_QUAD &&
               mesh->GetTriangulationOfQuad(tri, KvMeshElem2dHandle(s));
    });
    std::vector<KvMeshElem2dHandle> quad(slot.size());
    for (size_t i = 0; i < slot.size(); ++i) quad[i] = KvMeshElem2dHandle(slot[i]);
    return quad;
}

int KvHdomPyramidInsertion::MarkUnconformedQuads(KvMeshNodeKeyStore& store, KvHexDominantMesh* mesh,
                                                 std::vector<KvMeshElem2dHandle>* quads) {
    store.CleanUp();
    KvPrintf("--Marking Unconformed Quads\n");
    KvProgressCounter progress;
    progress.Begin(mesh->GetNumElem2d());
    std::vector<KvMeshElem2dHandle> found = FindUnconformedQuads(mesh);
    for (int64_t i = mesh->GetNumElem2d(); i > 0; --i) progress.Increment();
    for (KvMeshElem2dHandle h : found) store.AddKey(mesh->GetElem2d(h)->searchKey);
    progress.End();
    if (quads) *quads = std::move(found);
    return 1;
}

int KvHdomPyramidInsertion::AssembleElem3dForPyramidTransition(const KvHexDominantMesh* mesh, int& type,
                                                               KvMeshNodeHandle node[5], KvMeshElem2dHandle face,
                                                               KvMeshNodeHandle apex,
                                                               const KvMeshElem3dList& excluded) {
    auto fail = [](const char* message, int64_t n = 0) {
        KvErrorPrintf("KvHdomPyramidInsertion::AssembleElem3dForPyramidTransition()\n");
        KvErrorPrintf(message, static_cast<int>(n));
        return 0;
    };
    const KvMeshElem2d* f = mesh->GetElem2d(face);
    if (!f) return fail("  No reverse side el3d %d.\n");
    KvMeshElem3dList remaining, left;
    for (KvMeshElem3dHandle u : f->elem3dList) (Contains(excluded, u) ? left : remaining).Append(u);
    // Across the face from the element that stays, or in place of the one
    // that goes.
    const bool across = remaining.GetN() == 1;
    if (!across && left.GetN() != 1) return fail("  No reverse side el3d %d.\n", remaining.GetN());
    const KvMeshElem3d* r = mesh->GetElem3d(across ? remaining[0] : left[0]);
    const int slot = r ? r->FindFaceSlot(face) : -1;
    if (slot < 0) return fail("  Face not included.\n");
    int n = 0;
    KvMeshNodeHandle c[4];
    if (!r->GetFaceNodeList(n, c, slot)) return fail("  Cannot assemble faces.\n");
    if (n != 3 && n != 4) return fail("  Unexpected nNodeFace.\n");
    for (int k = 0; k < n; ++k) node[k] = across ? c[n - 1 - k] : c[k];
    node[n] = apex;
    type = n == 3 ? KVMESH_TET : KVMESH_PYRAMID;
    return 1;
}

// ---- Joining tets into pyramids -----------------------------------------------------------

int KvHdomPyramidInsertion::JoinTetsIntoPyramid(KvHexDominantMesh* mesh, const double* threshold) {
    KvProgressCounter progress;
    progress.Begin(mesh->GetNumElem2d());
    // A join deletes faces, maybe the next one of the walk: the quads are
    // named by their keys and looked up again.
    KvArray<uint32_t> key;
    for (KvMeshElem2dHandle h : FindUnconformedQuads(mesh)) key.Append(mesh->GetElem2d(h)->searchKey);
    for (int64_t i = mesh->GetNumElem2d(); i > 0; --i) progress.Increment();
    int created = 0;
    const KvMeshElem3dList none;
    for (uint32_t k : key) {
        const KvMeshElem2dHandle quad = mesh->FindElem2dFromSearchKey(k);
        KvMeshNodeHandle tri[6];
        if (quad.IsNull() || !mesh->GetTriangulationOfQuad(tri, quad)) continue;
        KvMeshElem3dHandle tet[2];
        int nTet = 0;
        bool tooMany = false;
        KvArray<KvMeshElem3dHandle, 128> found;
        for (int t = 0; t < 2 && !tooMany; ++t) {
            mesh->FindElem3dIncludingNodes(found, 3, tri + 3 * t);
            for (KvMeshElem3dHandle e : found) {
                if (mesh->GetElem3d(e)->GetType() != KVMESH_TET) continue;
                if (nTet == 2) {
                    tooMany = true;
                    break;
                }
                tet[nTet++] = e;
            }
        }
        if (tooMany || nTet != 2) continue;
        KvMeshNodeHandle q[4], apex[2];
        mesh->GetElem2d(quad)->GetNodeList(q);
        int nApex = 0;
        for (KvMeshElem3dHandle e : tet) {
            KvMeshNodeHandle c[KVMESH_MAX_NODE];
            mesh->GetElem3d(e)->GetNodeList(c);
            for (int i = 0; i < 4; ++i)
                if (std::find(q, q + 4, c[i]) == q + 4 && nApex++ < 2) apex[nApex - 1] = c[i];
        }
        if (nApex != 2 || apex[0] != apex[1]) continue;
        int type = 0;
        KvMeshNodeHandle pyramid[5];
        if (!AssembleElem3dForPyramidTransition(mesh, type, pyramid, quad, apex[0], none) || type != KVMESH_PYRAMID ||
            !PassesThreshold(mesh, type, pyramid, threshold))
            continue;
        // A quad on three base nodes and the apex would cover two sides.
        bool covered = false;
        for (int i = 0; i < 4 && !covered; ++i) {
            const KvMeshNodeHandle side[4] = {pyramid[i], pyramid[(i + 1) % 4], pyramid[(i + 2) % 4], pyramid[4]};
            covered = !mesh->FindElem2dFromNodeList(KVMESH_QUAD, side).IsNull();
        }
        if (covered || mesh->AddElem3d(KVMESH_PYRAMID, pyramid).IsNull()) continue;
        mesh->DeleteElem3d(tet[0]);
        mesh->DeleteElem3d(tet[1]);
        ++created;
    }
    progress.End();
    KvPrintf("%d Pyramids are created\n", created);
    return 1;
}

// ---- Flat tets on quads ----------------------------------------------------------------------

void KvHdomPyramidInsertion::FindWedgeSliverOnThread(KillWedgeSliver_ThreadInfo* info) {
    const KvHexDominantMesh* mesh = info->mesh;
    KvArray<KvMeshElem3dHandle, 16> batch;
    KvArray<KvMeshElem2dHandle, 128> found;
    for (;;) {
        if (batch.GetN() == 0) {
            std::lock_guard<std::mutex> lock(*info->cursorLock);
            KvMeshElem3dHandle& cursor = *info->cursor;
            for (; batch.GetN() < 16 && !cursor.IsNull(); cursor = mesh->FindNextElem3d(cursor))
                if (mesh->elem3dStore.Slot(cursor)->GetType() == KVMESH_TET) batch.Append(cursor);
            if (batch.GetN() == 0) return;
        }
        const KvMeshElem3dHandle h = batch[batch.GetN() - 1];
        batch.Alloc(batch.GetN() - 1, 1);
        info->progress.Increment();
        const KvMeshElem3d* r = mesh->elem3dStore.Slot(h);
        KvMeshNodeHandle c[KVMESH_MAX_NODE];
        r->GetNodeList(c);
        if (!mesh->FindElem2dIncludingNodes(found, 4, c)) continue;
        int32_t group = -1;
        for (int i = 0; i < 4 && group < 0; ++i) group = mesh->elem2dStore.Slot(r->face[i])->faceGroupId;
        for (KvMeshElem2dHandle f : found) {
            const KvMeshElem2d* quad = mesh->elem2dStore.Slot(f);
            if (quad->GetType() != KVMESH_QUAD) continue;
            info->kills.Append({r->searchKey, quad->searchKey, group < 0 ? -1 : group});
            break;
        }
    }
}

int KvHdomPyramidInsertion::KillWedgeSliver(KvHexDominantMesh* mesh, int nThread) {
    nThread = KvClampThreadCount(nThread);
    KvMeshElem3dHandle cursor = mesh->FindNextElem3d(KvMeshElem3dHandle());
    std::mutex cursorLock, progressLock;
    KvProgressCounter progress;
    progress.Begin(mesh->GetNumElem3d());
    std::unique_ptr<KillWedgeSliver_ThreadInfo[]> info(new KillWedgeSliver_ThreadInfo[nThread]);
    for (int t = 0; t < nThread; ++t) {
        info[t].owner = this;
        info[t].mesh = mesh;
        info[t].cursor = &cursor;
        info[t].cursorLock = &cursorLock;
        info[t].progress.Begin(&progress, &progressLock);
    }
    KvRunInParallel(FindWedgeSliverOnThread, nThread, info.get());
    // Applied in ascending tet key order: the same mesh for any thread count.
    KvArray<WedgeSliverKill> kills;
    for (int t = 0; t < nThread; ++t)
        for (const WedgeSliverKill& k : info[t].kills) kills.Append(k);
    std::sort(kills.begin(), kills.end(),
              [](const WedgeSliverKill& a, const WedgeSliverKill& b) { return a.tetKey < b.tetKey; });
    int killed = 0;
    for (const WedgeSliverKill& k : kills) {
        const KvMeshElem3dHandle tet = mesh->FindElem3dFromSearchKey(k.tetKey);
        const KvMeshElem2dHandle quad = mesh->FindElem2dFromSearchKey(k.quadKey);
        if (tet.IsNull() || quad.IsNull()) continue;
        if (k.faceGroupId >= 0) mesh->SetElem2dFaceGroupId(quad, k.faceGroupId);
        mesh->DeleteElem3d(tet);
        ++killed;
    }
    progress.End();
    KvPrintf("%d tets are killed\n", killed);
    return 1;
}

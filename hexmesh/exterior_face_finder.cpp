#include "hexmesh/exterior_face_finder.h"

#include <utility>

#include "foundation/parallel.h"
#include "foundation/printf.h"
#include "hexmesh/elem3d_face_walk.h"
#include "hexmesh/non_conformal_quad_finder.h"

void KvMeshExteriorFaceFinder::CleanUp() {
    triangleTable.CleanUp();
    quadTable.CleanUp();
    nonConformalQuadTable.CleanUp();
}

void KvMeshExteriorFaceFinder::AddNonConformalQuad(const KvHexDominantMesh& mesh, const KvBulkElem3dStore* bulk,
                                                   int nThread, KvMeshNonConformalQuadFinder* quads) {
    KvMeshNonConformalQuadFinder local;
    KvMeshNonConformalQuadFinder& finder = quads ? *quads : local;
    finder.Make(mesh, bulk, nThread);
    for (int64_t i = 0; i < finder.GetNumNonConformalQuad(); ++i) {
        KvMeshNodeHandle q[4];
        finder.GetNonConformalQuad(q, i);
        uint32_t key[4];
        bool known = true;
        for (int k = 0; k < 4 && known; ++k) {
            known = mesh.nodeStore.IsLive(q[k]);
            if (known) key[k] = mesh.nodeStore.Slot(q[k])->searchKey;
        }
        if (known) nonConformalQuadTable.AddElement(4, key, KvMeshQuadDiagonal{q[0], q[2]});
    }
}

void KvMeshExteriorFaceFinder::RunPass(Make_ThreadInfo* info) {
    KvMeshExteriorFaceFinder& finder = *info->finder;
    KvMeshWalkElem3dFaces(
        *info->mesh, info->bulk, nullptr, nullptr, [info] { info->progress.Increment(); },
        [&](const KvMeshWalkFace& f) { finder.EnterFace(f, info->triangleSwitch, info->quadSwitch); });
}

void KvMeshExteriorFaceFinder::Make(const KvHexDominantMesh& mesh, const KvBulkElem3dStore* bulk, int nThread,
                                    KvMeshNonConformalQuadFinder* quads) {
    AddNonConformalQuad(mesh, bulk, nThread, quads);
    KvProgressCounter counter;
    counter.Begin(2 * ((bulk ? int64_t(bulk->GetNumElem3d()) : 0) + mesh.GetNumElem3d()));
    KvPrintf("%s %d\n", "KvMeshExteriorFaceFinder::Make", 54);
    std::mutex mutex;
    Make_ThreadInfo info[2];
    for (int i = 0; i < 2; ++i) {
        info[i].finder = this;
        info[i].mesh = &mesh;
        info[i].bulk = bulk;
        info[i].progress.Begin(&counter, &mutex);
        info[i].triangleSwitch = i == 0 ? 1 : 0;
        info[i].quadSwitch = i == 1 ? 1 : 0;
    }
    if (nThread < 2) {
        RunPass(&info[0]);
        RunPass(&info[1]);
    } else {
        KvRunInParallel(&KvMeshExteriorFaceFinder::RunPass, 2, info);
    }
    KvPrintf("%s %d\n", "KvMeshExteriorFaceFinder::Make", 86);
    nonConformalQuadTable.PrepareTable();
}

void KvMeshExteriorFaceFinder::AddFace(const KvHexDominantMesh& mesh, int n, const KvMeshNodeHandle node[],
                                       int triangleSwitch, int quadSwitch) {
    if (n < 3 || n > 4) return;
    KvMeshWalkFace f;
    f.n = n;
    for (int k = 0; k < n; ++k) {
        const KvMeshNode* r = mesh.GetNode(node[k]);
        if (!r) return;
        f.node[k] = node[k];
        f.key[k] = r->searchKey;
    }
    EnterFace(f, triangleSwitch, quadSwitch);
}

void KvMeshExteriorFaceFinder::ToggleTriangle(const uint32_t key[3]) {
    if (triangleTable.FindElement(3, key))
        triangleTable.DeleteKey(3, key);
    else
        triangleTable.AddElement(3, key, 1);
}

void KvMeshExteriorFaceFinder::EnterFace(const KvMeshWalkFace& face, int triangleSwitch, int quadSwitch) {
    // A corner equal to the next one drops out: a quadrilateral with two
    // equal neighbours is a triangle, anything less is no face.
    KvMeshWalkFace f;
    for (int i = 0; i < face.n; ++i) {
        if (face.key[i] == face.key[(i + 1) % face.n]) continue;
        f.node[f.n] = face.node[i];
        f.key[f.n++] = face.key[i];
    }
    if (f.n == 3) {
        if (triangleSwitch == 1) ToggleTriangle(f.key);
        return;
    }
    if (f.n != 4) return;
    if (const auto* nc = nonConformalQuadTable.FindElement(4, f.key)) {
        if (triangleSwitch != 1) return;
        int k = 0;
        while (k < 4 && f.node[k] != (*nc)[0].node0) ++k;
        if (k == 4) return;
        const uint32_t first[3] = {f.key[k], f.key[(k + 1) % 4], f.key[(k + 2) % 4]};
        const uint32_t second[3] = {f.key[(k + 2) % 4], f.key[(k + 3) % 4], f.key[k]};
        ToggleTriangle(first);
        ToggleTriangle(second);
        return;
    }
    if (quadSwitch != 1) return;
    if (quadTable.FindElement(4, f.key))
        quadTable.DeleteKey(4, f.key);
    else
        quadTable.AddElement(4, f.key, KvMeshQuadDiagonal{f.node[0], f.node[2]});
}

KVBOOL KvMeshExteriorFaceFinder::IsExteriorFace(const KvHexDominantMesh& mesh, int n, const KvMeshNodeHandle node[]) {
    if (n != 3 && n != 4) return 0;
    uint32_t key[4];
    for (int k = 0; k < n; ++k) {
        const KvMeshNode* r = mesh.GetNode(node[k]);
        if (!r) return 0;
        key[k] = r->searchKey;
    }
    return (n == 3 ? triangleTable.FindElement(3, key) != nullptr : quadTable.FindElement(4, key) != nullptr) ? 1 : 0;
}

KVBOOL KvMeshExteriorFaceFinder::IsExteriorElem2d(const KvHexDominantMesh& mesh, KvMeshElem2dHandle elem) {
    const KvMeshElem2d* f = mesh.GetElem2d(elem);
    if (!f) return 0;
    KvMeshNodeHandle node[4];
    const int n = f->GetNodeList(node);
    return IsExteriorFace(mesh, n, node);
}

void KvMeshExteriorFaceFinder::MakeExteriorElem2d(KvMeshElem2dList& newFace, KvHexDominantMesh& mesh) {
    newFace.Set(0, nullptr);
    // The corners of an entry, in ascending key order; false when a node is gone.
    auto corners = [&mesh](int n, const uint32_t key[], KvMeshNodeHandle node[]) {
        for (int k = 0; k < n; ++k) {
            node[k] = mesh.FindNodeFromSearchKey(key[k]);
            if (node[k].IsNull()) return false;
        }
        return true;
    };
    auto add = [&](int type, const KvMeshNodeHandle node[]) {
        if (!mesh.FindElem2dFromNodeList(type, node).IsNull()) return;
        const KvMeshElem2dHandle h = mesh.AddElem2d(type, node);
        if (!h.IsNull()) newFace.Append(h);
    };
    for (const auto& bucket : triangleTable.buckets)
        for (const auto& entry : bucket) {
            KvMeshNodeHandle node[3];
            if (corners(3, entry.keys, node)) add(KVMESH_TRI, node);
        }
    for (const auto& bucket : quadTable.buckets)
        for (const auto& entry : bucket) {
            KvMeshNodeHandle node[4];
            if (entry.values.GetN() == 0 || !corners(4, entry.keys, node)) continue;
            const KvMeshQuadDiagonal& d = entry.values[0];
            for (int k = 1; k < 4; ++k)
                if (node[k] == d.node0) std::swap(node[0], node[k]);
            for (int k : {1, 3})
                if (node[k] == d.node2) std::swap(node[k], node[2]);
            add(KVMESH_QUAD, node);
        }
}

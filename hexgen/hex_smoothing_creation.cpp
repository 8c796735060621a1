// Hexahedra that are in place but too distorted for the converter: built
// anyway, their nodes smoothed, and kept only when every element around the
// moved nodes then passes the candidate test.

#include <algorithm>

#include "foundation/printf.h"
#include "hexgen/hex_forcing.h"
#include "hexgen/hex_forcing_internal.h"
#include "meshopt/smoother.h"

namespace {

using ElemList = KvArray<KvMeshElem3dHandle, 64>;
using NodeList = KvArray<KvMeshNodeHandle, 64>;

// Appends the volume elements of the nodes not yet listed, using the
// elements' scratch as the mark.
void CollectElemAround(KvHexDominantMesh* mesh, ElemList& list, int64_t n, const KvMeshNodeHandle node[]) {
    for (int64_t i = 0; i < n; ++i)
        for (KvMeshElem3dHandle h : mesh->GetNode(node[i])->elem3dList) mesh->GetElem3d(h)->scratch = 0;
    for (KvMeshElem3dHandle h : list) mesh->GetElem3d(h)->scratch = 1;
    for (int64_t i = 0; i < n; ++i)
        for (KvMeshElem3dHandle h : mesh->GetNode(node[i])->elem3dList) {
            KvMeshElem3d* e = mesh->GetElem3d(h);
            if (e->scratch) continue;
            e->scratch = 1;
            list.Append(h);
        }
}

// The boundary faces of the nodes, each once, using the faces' scratch.
void CollectBoundaryFace(KvHexDominantMesh* mesh, KvArray<KvMeshElem2dHandle, 1>& list, int n,
                         const KvMeshNodeHandle node[]) {
    for (int i = 0; i < n; ++i)
        for (KvMeshElem2dHandle h : mesh->GetNode(node[i])->elem2dList) mesh->GetElem2d(h)->scratch = 0;
    for (int i = 0; i < n; ++i)
        for (KvMeshElem2dHandle h : mesh->GetNode(node[i])->elem2dList) {
            KvMeshElem2d* f = mesh->GetElem2d(h);
            if (f->scratch) continue;
            f->scratch = 1;
            if (mesh->IsBoundaryElem2d(h)) list.Append(h);
        }
}

// Every node the smoothers may move with the position it had: the
// candidate's and those of the boundary faces handed to the ring smoothing.
struct SavedPositions {
    NodeList node;
    KvArray<KvVec3, 64> position;

    void Take(const KvHexDominantMesh* mesh, const KvMeshNodeHandle candidate[8],
              const KvArray<KvMeshElem2dHandle, 1>& face) {
        node.Set(8, candidate);
        for (KvMeshElem2dHandle h : face) {
            KvMeshNodeHandle c[4];
            const int n = mesh->GetElem2d(h)->GetNodeList(c);
            for (int k = 0; k < n; ++k) node.Append(c[k]);
        }
        std::sort(node.begin(), node.end());
        node.Alloc(std::unique(node.begin(), node.end()) - node.begin(), 1);
        position.Alloc(node.GetN(), 0);
        for (int64_t i = 0; i < node.GetN(); ++i) position[i] = mesh->GetNodePosition(node[i]);
    }
    void Restore(KvHexDominantMesh* mesh) const {
        for (int64_t i = 0; i < node.GetN(); ++i) mesh->SetNodePosition(node[i], position[i]);
    }
    // The saved nodes that the smoothing moved.
    void Moved(const KvHexDominantMesh* mesh, NodeList& moved) const {
        for (int64_t i = 0; i < node.GetN(); ++i) {
            const KvVec3 p = mesh->GetNodePosition(node[i]);
            if (p[0] != position[i][0] || p[1] != position[i][1] || p[2] != position[i][2]) moved.Append(node[i]);
        }
    }
};

}  // namespace

int KvHdomHexForcing::CreateHexBySmoothingForAllTet(KvHexDominantMesh* mesh,
                                                    const KvHdomCandidateThreshold* threshold) const {
    const int64_t made = kvforcing::ForEachTetCandidate(
        mesh, [&](const KvMeshNodeHandle* node) { return CreateHexBySmoothing(mesh, node, threshold); });
    KvPrintf("%d hexes have been created.\n", static_cast<int>(made));
    return 1;
}

int KvHdomHexForcing::CreateHexBySmoothing(KvHexDominantMesh* mesh, const KvMeshNodeHandle node[8],
                                           const KvHdomCandidateThreshold* threshold) const {
    const KvMeshQuality quality;
    double score = 0.0;
    if (!mesh->IsHexPrismConformed(KVMESH_HEX, node) || !mesh->IsHexPrismAssemblable(KVMESH_HEX, node)) return 0;
    if (quality.GetHdomCandidateQuality(mesh, score, KVMESH_HEX, node, *threshold, nullptr) == 1) return 0;

    KvMeshElem3dList inside;
    mesh->FindElem3dMadeOfNodes(inside, 8, node);
    KvMeshNodeHandle boundary[8], interior[8];
    int nBoundary = 0, nInterior = 0;
    for (int i = 0; i < 8; ++i) {
        if (mesh->IsBoundaryNode(node[i]))
            boundary[nBoundary++] = node[i];
        else
            interior[nInterior++] = node[i];
    }
    KvArray<KvMeshElem2dHandle, 1> face;
    CollectBoundaryFace(mesh, face, nBoundary, boundary);
    SavedPositions saved;
    saved.Take(mesh, node, face);
    int32_t faceGroup[KVMESH_MAX_FACE];
    mesh->GetFaceGroupIdOfFaces(faceGroup, KVMESH_HEX, node);
    int32_t volume = inside.GetN() > 0 ? kvforcing::GetVolumeId(mesh, inside[0]) : -1;
    for (KvMeshElem3dHandle h : inside)
        if (kvforcing::GetVolumeId(mesh, h) != volume) volume = -1;

    mesh->TakeElemDeletedFlag();
    for (KvMeshElem3dHandle h : inside) mesh->FreezeElem3d(h);
    const KvMeshElem3dHandle hex = mesh->AddElem3d(KVMESH_HEX, node);
    const auto giveUp = [&] {
        if (!hex.IsNull()) mesh->DeleteElem3d(hex);
        saved.Restore(mesh);
        for (KvMeshElem3dHandle h : inside) mesh->UnfreezeElem3d(h);
        return 0;
    };
    if (hex.IsNull() || mesh->TakeElemDeletedFlag()) return giveUp();
    kvforcing::SetFaceGroupIds(mesh, hex, faceGroup);
    mesh->GetElem3d(hex)->volumeId = volume;

    const KvMeshSmoother smoother;
    for (int i = 0; i < nInterior; ++i) smoother.VolumeEqualization(mesh, interior[i], 1, 0);
    if (face.GetN() > 0) KvMeshSmoother::EdgeLineSmoothingOfFaceSet(mesh, face.GetN(), face.GetArray(), 10, 8, node);

    // The elements around the candidate's nodes, then those around any
    // other node the ring smoothing moved: none of them may be left failing.
    ElemList around;
    CollectElemAround(mesh, around, 8, node);
    NodeList moved;
    saved.Moved(mesh, moved);
    CollectElemAround(mesh, around, moved.GetN(), moved.GetArray());
    for (KvMeshElem3dHandle h : around)
        if (!kvforcing::PassesQuality(mesh, quality, h, threshold)) return giveUp();
    for (KvMeshElem3dHandle h : inside) {
        mesh->UnfreezeElem3d(h);
        mesh->DeleteElem3d(h);
    }
    return 1;
}

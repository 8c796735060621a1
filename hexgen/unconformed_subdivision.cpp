// The last resorts of the pyramid passes: hexahedra and prisms that still
// have an unconformed quad are split around their centroid, pyramids whose
// base still faces two triangles are split along them, and two pyramids
// back to back become four tets. New elements are added before the old one
// goes, so that the faces they share (and their face groups) stay.

#include <algorithm>

#include "foundation/printf.h"
#include "hexgen/pyramid_insertion.h"

namespace {

bool HasUnconformedQuad(const KvHexDominantMesh* mesh, const KvMeshElem3d* r) {
    for (int f = 0; f < r->GetNumFace(); ++f) {
        KvMeshNodeHandle tri[6];
        if (mesh->GetTriangulationOfQuad(tri, r->face[f])) return true;
    }
    return false;
}

}  // namespace

int KvHdomPyramidInsertion::SubdivideUnconformedHexPrism(KvHexDominantMesh* mesh) {
    KvPrintf("Subdividing Unconformed Hexes/Prisms into Pyramids.\n");
    KvProgressCounter progress;
    progress.Begin(mesh->GetNumElem3d());
    KvArray<KvMeshElem3dHandle> list;
    mesh->GetElem3dList(list);
    int count = 0;
    for (KvMeshElem3dHandle h : list) {
        progress.Increment();
        const KvMeshElem3d* r = mesh->GetElem3d(h);
        if (!r || (r->GetType() != KVMESH_HEX && r->GetType() != KVMESH_PRISM) || !HasUnconformedQuad(mesh, r))
            continue;
        KvMeshNodeHandle node[KVMESH_MAX_NODE];
        const int n = r->GetNodeList(node);
        KvVec3 sum;
        for (int i = 0; i < n; ++i) sum += mesh->GetNodePosition(node[i]);
        const KvMeshNodeHandle middle = mesh->AddNode(sum / n);
        int nFace = 0, size[KVMESH_MAX_FACE];
        KvMeshNodeHandle face[KVMESH_MAX_FACE][4];
        KvHexDominantMesh::MakeFaceListFromNodeList(nFace, size, face, r->GetType(), node);
        for (int f = 0; f < nFace; ++f) {
            KvMeshNodeHandle e[5];
            for (int k = 0; k < size[f]; ++k) e[k] = face[f][k];
            e[size[f]] = middle;
            mesh->AddElem3d(size[f] == 3 ? KVMESH_TET : KVMESH_PYRAMID, e);
        }
        mesh->DeleteElem3d(h);
        ++count;
    }
    progress.End();
    KvPrintf("%d elements are subdivided.\n", count);
    return 1;
}

int KvHdomPyramidInsertion::SplitUnconformedPyramid(KvHexDominantMesh* mesh) {
    KvPrintf("Subdividing Unconformed Hexes/Prisms into Pyramids.\n");
    KvProgressCounter progress;
    progress.Begin(mesh->GetNumElem3d());
    int count = 0;
    for (KvMeshElem3dHandle h = mesh->FindNextElem3d(KvMeshElem3dHandle()), next; !h.IsNull(); h = next) {
        next = mesh->FindNextElem3d(h);
        progress.Increment();
        const KvMeshElem3d* r = mesh->GetElem3d(h);
        KvMeshNodeHandle tri[6];
        if (r->GetType() != KVMESH_PYRAMID || !mesh->GetTriangulationOfQuad(tri, r->face[0])) continue;
        // The split comes from the base as the pyramid orients it, so that
        // both tets are positive whatever the stored order of the face.
        int n = 0;
        KvMeshNodeHandle base[4];
        mesh->GetOrientedNodeListOfElem3dFace(n, base, h, 0);
        const KvMeshNodeHandle apex = r->GetNode(4);
        // The diagonal of the split runs from tri[0] to tri[2].
        int d = 0;
        while (d < 3 && base[d] != tri[0]) ++d;
        const KvMeshNodeHandle t0[4] = {base[d], base[(d + 1) % 4], base[(d + 2) % 4], apex};
        const KvMeshNodeHandle t1[4] = {base[d], base[(d + 2) % 4], base[(d + 3) % 4], apex};
        mesh->AddElem3d(KVMESH_TET, t0);
        mesh->AddElem3d(KVMESH_TET, t1);
        mesh->DeleteElem3d(h);
        ++count;
    }
    progress.End();
    KvPrintf("%d elements are subdivided.\n", count);
    return 1;
}

int KvHdomPyramidInsertion::MergeBackToBackPyramid(KvHexDominantMesh* mesh) {
    mesh->ResetElem2dCursor();
    for (KvMeshElem2dHandle f = mesh->NextElem2dCursor(); !f.IsNull(); f = mesh->NextElem2dCursor()) {
        const KvMeshElem2d* q = mesh->GetElem2d(f);
        if (!q || q->GetType() != KVMESH_QUAD || q->elem3dList.GetN() != 2) continue;
        const KvMeshElem3dHandle p = q->elem3dList[0], r = q->elem3dList[1];
        const KvMeshElem3d* rp = mesh->GetElem3d(p);
        const KvMeshElem3d* rr = mesh->GetElem3d(r);
        if (rp->GetType() != KVMESH_PYRAMID || rr->GetType() != KVMESH_PYRAMID) continue;
        KvMeshNodeHandle b[KVMESH_MAX_NODE];
        rp->GetNodeList(b);
        const KvMeshNodeHandle apex = b[4], other = rr->GetNode(4);
        KvMeshNodeHandle t[4][4];
        bool positive = true;
        for (int k = 0; k < 4; ++k) {
            const KvMeshNodeHandle tet[4] = {b[k], b[(k + 1) % 4], other, apex};
            std::copy(tet, tet + 4, t[k]);
            positive = positive && mesh->GetVolumeFromNodeList(KVMESH_TET, tet) > 0.0;
        }
        // Where the line between the apexes misses the base, a tet would be
        // inverted: the two pyramids stay, conforming as they are.
        if (!positive) continue;
        for (const auto& tet : t) mesh->AddElem3d(KVMESH_TET, tet);
        mesh->DeleteElem3d(p);
        mesh->DeleteElem3d(r);
    }
    return 1;
}

// Splitting an edge for a hex corner: a new node on the edge cuts the
// tetrahedra around it in two and takes the place of the edge's end corner
// in the hexahedra around it; tetrahedra fill the gaps this opens at the
// hexahedra's faces.

#include <algorithm>

#include "hexgen/hex_forcing.h"
#include "hexgen/hex_forcing_internal.h"

using kvforcing::IndexOf;

namespace {

using Elem2dScratch = KvArray<KvMeshElem2dHandle, 128>;

struct HexFace {
    KvMeshElem3dHandle hex;
    int face = 0;
};
using HexFaceList = KvArray<HexFace, 16>;

bool IsSolidType(int type) { return type == KVMESH_HEX || type == KVMESH_PRISM || type == KVMESH_PYRAMID; }

// The faces of the hexahedra around the edge that hold p but not the edge,
// each covered on its other side by tetrahedra only. False to refuse.
bool CollectHexFaces(const KvHexDominantMesh* mesh, HexFaceList& list, const KvMeshElem3dList& around,
                     KvMeshNodeHandle p, KvMeshNodeHandle r) {
    for (KvMeshElem3dHandle x : around) {
        const KvMeshElem3d* rec = mesh->GetElem3d(x);
        if (rec->GetType() == KVMESH_TET) continue;
        if (rec->GetType() != KVMESH_HEX) return false;
        for (int f = 0; f < rec->GetNumFace(); ++f) {
            int n = 0;
            KvMeshNodeHandle q[4];
            rec->GetFaceNodeList(n, q, f);
            if (IndexOf(n, q, p) < 0 || IndexOf(n, q, r) >= 0) continue;
            for (KvMeshElem3dHandle y : mesh->GetElem2d(rec->face[f])->elem3dList)
                if (y != x && IsSolidType(kvforcing::GetType(mesh, y))) return false;
            list.Append({x, f});
        }
    }
    return true;
}

// A used quadrilateral on the edge forbids the split when the edge is its
// diagonal, or when its diagonal from p is already a used edge.
bool QuadsAllowSplit(const KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, KvMeshNodeHandle p) {
    const KvMeshEdge* e = mesh->GetEdge(edge);
    const KvMeshNodeHandle uv[2] = {e->node[0], e->node[1]};
    Elem2dScratch found;
    mesh->FindElem2dIncludingNodes(found, 2, uv);
    auto usedQuad = [mesh](KvMeshElem2dHandle h, KvMeshNodeHandle q[4]) {
        const KvMeshElem2d* f = mesh->GetElem2d(h);
        if (!f || f->GetType() != KVMESH_QUAD || f->elem3dList.GetN() == 0) return false;
        f->GetNodeList(q);
        return true;
    };
    KvMeshNodeHandle q[4];
    for (KvMeshElem2dHandle h : found)
        if (usedQuad(h, q) && KvHexDominantMesh::IsDiagonalOfQuad(uv[0], uv[1], q)) return false;
    for (KvMeshElem2dHandle h : e->elem2dList) {
        if (!usedQuad(h, q)) continue;
        const int i = IndexOf(4, q, p);
        if (i < 0 || q[(i + 2) % 4].IsNull() || kvforcing::FindUsedEdge(mesh, p, q[(i + 2) % 4])) return false;
    }
    return true;
}

}  // namespace

int KvHdomHexForcing::SplitEdgeForHex(KvHexDominantMesh* mesh, KvHdomForcingSplitRecord& record,
                                      KvMeshEdgeHandle edge, const KvVec3& position, KvMeshNodeHandle p,
                                      const KvHdomCandidateThreshold* threshold) const {
    const KvMeshQuality quality;
    record.CleanUp();
    KvMeshEdge* e = mesh->GetEdge(edge);
    if (!e || (e->node[0] != p && e->node[1] != p)) return 0;
    const KvMeshNodeHandle u = e->node[0], v = e->node[1], r = p == u ? v : u;
    // The edge is off its const edge while the halves are built.
    const int32_t constEdgeId = e->constEdgeId;
    kvforcing::EditBegins(mesh);
    e->constEdgeId = -1;
    auto giveBack = [&] {
        mesh->SetEdgeConstEdgeId(edge, constEdgeId);
        return 0;
    };
    // Refused before anything but the const edge changed.
    auto refuse = [&] {
        giveBack();
        kvforcing::EditUndone(mesh);
        return 0;
    };

    KvMeshElem3dList around;
    around.Set(e->elem3dList.GetN(), e->elem3dList.GetArray());
    HexFaceList hexFace;
    if (!CollectHexFaces(mesh, hexFace, around, p, r) || !QuadsAllowSplit(mesh, edge, p)) return refuse();

    record.newNode = mesh->AddNode(position);
    if (record.newNode.IsNull()) return refuse();
    auto fail = [&] {
        giveBack();
        UndoSplitEdge(mesh, record);
        record.CleanUp();
        return 0;
    };
    for (KvMeshElem3dHandle x : around)
        if (!SplitElemAroundEdge(mesh, record, x, u, v, p)) return fail();
    for (const HexFace& hf : hexFace)
        if (!AddGapTet(mesh, record, hf.hex, hf.face, p, r)) return fail();
    for (KvMeshElem3dHandle x : around) {
        mesh->FreezeElem3d(x);
        record.frozen.Append(x);
    }

    giveBack();
    if (constEdgeId >= 0) {
        for (KvMeshNodeHandle end : {u, v}) {
            KvMeshEdgeHandle half;
            if (mesh->FindEdgeByNodes(half, record.newNode, end) && !half.IsNull())
                mesh->SetEdgeConstEdgeId(half, constEdgeId);
        }
    }
    for (KvMeshElem3dHandle h : record.created)
        if (!kvforcing::PassesQuality(mesh, quality, h, threshold)) return fail();
    return 1;
}

// A tetrahedron becomes two, one on each half of the edge; a hexahedron
// takes the new node in place of p. Faces keep the face groups of the faces
// they lie in; the face between the two halves lies inside the old
// tetrahedron and gets none.
int KvHdomHexForcing::SplitElemAroundEdge(KvHexDominantMesh* mesh, KvHdomForcingSplitRecord& record,
                                          KvMeshElem3dHandle elem, KvMeshNodeHandle u, KvMeshNodeHandle v,
                                          KvMeshNodeHandle p) const {
    const KvMeshElem3d* old = mesh->GetElem3d(elem);
    const int type = old->GetType();
    const int32_t volume = old->volumeId;
    KvMeshNodeHandle node[KVMESH_MAX_NODE];
    const int n = old->GetNodeList(node);
    int32_t id[KVMESH_MAX_FACE];
    kvforcing::GetFaceGroupIds(mesh, elem, id);
    const KvMeshNodeHandle m = record.newNode;
    auto add = [&](KvMeshNodeHandle replaced, int inner) {
        KvMeshNodeHandle made[KVMESH_MAX_NODE];
        std::copy(node, node + n, made);
        kvforcing::ReplaceNode(n, made, replaced, m);
        const KvMeshElem3dHandle h = mesh->AddElem3d(type, made);
        if (h.IsNull()) return false;
        record.created.Append(h);
        mesh->GetElem3d(h)->volumeId = volume;
        int32_t faceId[KVMESH_MAX_FACE];
        std::copy(id, id + KVMESH_MAX_FACE, faceId);
        if (inner >= 0) faceId[inner] = -1;
        kvforcing::SetFaceGroupIds(mesh, h, faceId);
        return true;
    };
    if (type == KVMESH_HEX) return add(p, -1);
    return add(v, IndexOf(n, node, u)) && add(u, IndexOf(n, node, v));
}

// The tetrahedra on the half (or both halves) of the hexahedron's face at p
// that the new node opens, apex at the new node.
int KvHdomHexForcing::AddGapTet(KvHexDominantMesh* mesh, KvHdomForcingSplitRecord& record, KvMeshElem3dHandle hex,
                                int face, KvMeshNodeHandle p, KvMeshNodeHandle r) const {
    int n = 0;
    KvMeshNodeHandle q[4];
    mesh->GetElem3d(hex)->GetFaceNodeList(n, q, face);
    KvMeshNodeHandle start = p;
    for (int d = 0; d < 2; ++d) {
        if (!kvforcing::FindUsedEdge(mesh, q[d], q[d + 2])) continue;
        start = q[d] == p || q[d + 2] == p ? p : q[d];
        break;
    }
    const int i = IndexOf(4, q, start);
    if (i < 0) return 1;
    auto at = [&](int k) { return q[(i + k) % 4]; };
    KvMeshNodeHandle tri[2][3] = {{at(0), at(1), at(2)}, {at(2), at(3), at(0)}};
    int nTri = 2;
    if (start != p) {
        nTri = 1;
        if (at(1) != p) std::copy(tri[1], tri[1] + 3, tri[0]);
    }
    const int32_t volume = kvforcing::GetVolumeId(mesh, hex);
    for (int t = 0; t < nTri; ++t) {
        const KvMeshNodeHandle towardR[4] = {tri[t][0], tri[t][1], tri[t][2], r};
        const KvMeshNodeHandle tet[4] = {tri[t][0], tri[t][1], tri[t][2], record.newNode};
        int32_t id[KVMESH_MAX_FACE];
        mesh->GetFaceGroupIdOfFaces(id, KVMESH_TET, towardR);
        const KvMeshElem3dHandle h = mesh->AddElem3d(KVMESH_TET, tet);
        if (h.IsNull()) return 0;
        record.created.Append(h);
        mesh->GetElem3d(h)->volumeId = volume;
        kvforcing::SetFaceGroupIds(mesh, h, id);
    }
    return 1;
}

int KvHdomHexForcing::UndoSplitEdge(KvHexDominantMesh* mesh, const KvHdomForcingSplitRecord& record) const {
    kvforcing::EditUndone(mesh);
    for (int64_t i = record.frozen.GetN() - 1; i >= 0; --i) mesh->UnfreezeElem3d(record.frozen[i]);
    for (KvMeshElem3dHandle h : record.created) mesh->DeleteElem3d(h);
    if (!record.newNode.IsNull()) mesh->DeleteNode(record.newNode);
    return 1;
}

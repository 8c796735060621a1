#pragma once
// Small pieces shared by the hex-forcing edits.

#include <cstdint>

#include "foundation/printf.h"
#include "hexgen/hex_forcing.h"
#include "meshopt/mesh_quality.h"

namespace kvforcing {

// What a forcing walk on a mesh remembers while it runs (on its thread):
// the corners of tetrahedra and the failed tries below. Corners are kept
// by handle and search key: the walk never rebuilds an element in place
// and a key is never issued twice, so a handle that still holds the key
// still has those corners. A corner list is read from the edge records,
// and the walk's tries read the same tetrahedra again and again.
class WalkScope {
public:
    explicit WalkScope(const KvHexDominantMesh* mesh);
    ~WalkScope();
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;
};

// What a peel sees (elements, positions, classes, face groups) changes
// only through the edits; a peel that fails at the quality test around its
// node changes nothing but the order of user lists, which no peel reads
// for its outcome. So while a walk runs, each state of the mesh the edits
// make has an id, and such a failure is remembered with it: a peel on the
// same triangle in the same state only replays the list reordering. An
// edit is begun before it changes the mesh; undoing it brings back the
// state it began in (undos come in reverse order of the edits), and
// keeping edits makes a new state.
void EditBegins(const KvHexDominantMesh* mesh);
void EditUndone(const KvHexDominantMesh* mesh);
void EditsKept(const KvHexDominantMesh* mesh);
// The tetrahedra a failed peel on the triangle t removed in its try, when
// the mesh is in the state it failed in; false otherwise.
bool RecallFailedPeel(const KvHexDominantMesh* mesh, const KvMeshNodeHandle t[3],
                      const KvHdomCandidateThreshold* threshold, int& n, KvMeshElem3dHandle gone[]);
void RememberFailedPeel(const KvHexDominantMesh* mesh, const KvMeshNodeHandle t[3],
                        const KvHdomCandidateThreshold* threshold, int n, const KvMeshElem3dHandle gone[]);
inline constexpr int kMaxRememberedGone = 16;
// The same for a column unshear that failed before changing anything
// (quad, d, b and the fourth node as its key): it reads no list order.
bool RecallFailedUnshear(const KvHexDominantMesh* mesh, const uint32_t key[4],
                         const KvHdomCandidateThreshold* threshold);
void RememberFailedUnshear(const KvHexDominantMesh* mesh, const uint32_t key[4],
                           const KvHdomCandidateThreshold* threshold);

// A value for KvMeshTestQuadsOfPotentialHex to keep its table of faces by:
// the id of the mesh state the edits made (see EditBegins) with the
// tetrahedron the walk is at (the candidates around one share most
// corners); 0 when no walk runs on the mesh. An edit changes the mesh after
// its state id is issued, so it is asked for between edits only.
uint64_t FaceTableToken(const KvHexDominantMesh* mesh);
void NextFaceTableToken();

// The corners of the live tetrahedron r (handle elem); read and remembered
// when a walk on the mesh runs and they are not known yet.
void GetTetCorners(const KvHexDominantMesh* mesh, KvMeshElem3dHandle elem, const KvMeshElem3d& r,
                   KvMeshNodeHandle node[4]);

// Corners of a live element record with its handle.
inline int GetNodeList(const KvHexDominantMesh* mesh, KvMeshElem3dHandle elem, const KvMeshElem3d& r,
                       KvMeshNodeHandle node[]) {
    if (r.GetType() != KVMESH_TET) return r.GetNodeList(node);
    GetTetCorners(mesh, elem, r, node);
    return 4;
}

// Corners of a live element (0 when the handle gives none).
inline int GetNodeList(const KvHexDominantMesh* mesh, KvMeshElem3dHandle elem, KvMeshNodeHandle node[]) {
    const KvMeshElem3d* r = mesh->GetElem3d(elem);
    return r ? GetNodeList(mesh, elem, *r, node) : 0;
}

inline int GetType(const KvHexDominantMesh* mesh, KvMeshElem3dHandle elem) {
    const KvMeshElem3d* r = mesh->GetElem3d(elem);
    return r ? r->GetType() : 0;
}

inline int IndexOf(int n, const KvMeshNodeHandle node[], KvMeshNodeHandle x) {
    for (int i = 0; i < n; ++i)
        if (node[i] == x) return i;
    return -1;
}

inline void ReplaceNode(int n, KvMeshNodeHandle node[], KvMeshNodeHandle from, KvMeshNodeHandle to) {
    for (int i = 0; i < n; ++i)
        if (node[i] == from) node[i] = to;
}

inline int GetNodeClass(const KvHexDominantMesh* mesh, KvMeshNodeHandle node) {
    const KvMeshNode* n = mesh->GetNode(node);
    return n ? n->GetKind() : 0;
}

// 1 when at least one live volume element uses the edge.
inline bool HasVolumeUser(const KvHexDominantMesh* mesh, KvMeshEdgeHandle edge) {
    const KvMeshEdge* e = mesh->GetEdge(edge);
    return e && e->elem3dList.GetN() > 0;
}

inline bool HasVolumeUser(const KvHexDominantMesh* mesh, KvMeshElem2dHandle face) {
    const KvMeshElem2d* f = mesh->GetElem2d(face);
    return f && f->elem3dList.GetN() > 0;
}

// The sides of a quadrilateral as edges, side k from corner k to k+1 (null
// where the corners are not joined): the face tests ask for each of them
// several times.
inline void FindFaceSides(const KvHexDominantMesh* mesh, const KvMeshNodeHandle face[4], KvMeshEdgeHandle side[4]) {
    for (int k = 0; k < 4; ++k) {
        KvMeshEdgeHandle e;
        side[k] = mesh->FindEdgeByNodes(e, face[k], face[(k + 1) % 4]) ? e : KvMeshEdgeHandle();
    }
}

// The edge joining the nodes when one with a volume user exists.
inline bool FindUsedEdge(const KvHexDominantMesh* mesh, KvMeshNodeHandle a, KvMeshNodeHandle b) {
    KvMeshEdgeHandle e;
    return mesh->FindEdgeByNodes(e, a, b) && !e.IsNull() && HasVolumeUser(mesh, e);
}

// The candidate test of a tetrahedron on these corners. The tries of a
// pass test the same tetrahedra at the same places over and over (a peel
// moves a node there and back for every candidate that meets it), so each
// thread remembers results by corners and the bits of their positions: the
// test reads nothing else, and equal bits give an equal result.
bool PassesTetQuality(const KvHexDominantMesh* mesh, const KvMeshQuality& quality, const KvMeshNodeHandle node[4],
                      const KvHdomCandidateThreshold& threshold);
// The same for a hexahedron.
bool PassesHexQuality(const KvHexDominantMesh* mesh, const KvMeshQuality& quality, const KvMeshNodeHandle node[8],
                      const KvHdomCandidateThreshold& threshold);

// The element passes the candidate test against the thresholds.
inline bool PassesQuality(const KvHexDominantMesh* mesh, const KvMeshQuality& quality, KvMeshElem3dHandle elem,
                          const KvHdomCandidateThreshold* threshold) {
    const KvMeshElem3d* r = mesh->GetElem3d(elem);
    KvMeshNodeHandle node[KVMESH_MAX_NODE];
    if (!r || !GetNodeList(mesh, elem, *r, node)) return false;
    if (r->GetType() == KVMESH_TET) return PassesTetQuality(mesh, quality, node, *threshold);
    if (r->GetType() == KVMESH_HEX) return PassesHexQuality(mesh, quality, node, *threshold);
    double score = 0.0;
    return quality.GetHdomCandidateQuality(mesh, score, r->GetType(), node, *threshold, nullptr) == 1;
}

// Writes one face-group id per face slot of a live element.
inline void SetFaceGroupIds(KvHexDominantMesh* mesh, KvMeshElem3dHandle elem, const int32_t id[]) {
    const KvMeshElem3d* r = mesh->GetElem3d(elem);
    if (!r) return;
    for (int k = 0; k < r->GetNumFace(); ++k) mesh->SetElem2dFaceGroupId(r->face[k], id[k]);
}

// One id per face slot of the element, -1 in the slots beyond its faces.
inline void GetFaceGroupIds(const KvHexDominantMesh* mesh, KvMeshElem3dHandle elem, int32_t id[KVMESH_MAX_FACE]) {
    for (int k = 0; k < KVMESH_MAX_FACE; ++k) id[k] = -1;
    const KvMeshElem3d* r = mesh->GetElem3d(elem);
    if (!r) return;
    for (int k = 0; k < r->GetNumFace(); ++k) id[k] = mesh->GetElem2dFaceGroupId(r->face[k]);
}

// A replacement keeps the volume of the element it replaces.
inline void CopyVolumeId(KvHexDominantMesh* mesh, KvMeshElem3dHandle to, KvMeshElem3dHandle from) {
    KvMeshElem3d* t = mesh->GetElem3d(to);
    const KvMeshElem3d* f = mesh->GetElem3dMaybeFrozen(from);
    if (t && f) t->volumeId = f->volumeId;
}

}  // namespace kvforcing

namespace kvforcing {

inline int32_t GetVolumeId(const KvHexDominantMesh* mesh, KvMeshElem3dHandle elem) {
    const KvMeshElem3d* r = mesh->GetElem3dMaybeFrozen(elem);
    return r ? r->volumeId : -1;
}

// A new element whose faces take the face groups id[] (one per face slot);
// appended to the list. Null when the mesh refused it.
template <typename List>
KvMeshElem3dHandle AddWithFaceGroups(KvHexDominantMesh* mesh, List& created, int type, const KvMeshNodeHandle node[],
                                     int32_t volumeId, const int32_t id[]) {
    const KvMeshElem3dHandle h = mesh->AddElem3d(type, node);
    if (h.IsNull()) return h;
    created.Append(h);
    mesh->GetElem3d(h)->volumeId = volumeId;
    SetFaceGroupIds(mesh, h, id);
    return h;
}

// The same with the face groups of the faces already covering its faces.
template <typename List>
KvMeshElem3dHandle AddWithFaceGroups(KvHexDominantMesh* mesh, List& created, int type, const KvMeshNodeHandle node[],
                                     int32_t volumeId) {
    int32_t id[KVMESH_MAX_FACE];
    mesh->GetFaceGroupIdOfFaces(id, type, node);
    return AddWithFaceGroups(mesh, created, type, node, volumeId, id);
}

}  // namespace kvforcing

namespace kvforcing {

// Calls tryCandidate(eight nodes) on the candidates around every
// tetrahedron present at the start (around its faces, then its edges, in
// groups of eight) until one returns 1. Keys, not handles, are kept: the
// edits delete and create elements meanwhile, and what they create is not
// visited. Returns the number of tetrahedra with a success.
template <class Try>
int64_t ForEachTetCandidate(KvHexDominantMesh* mesh, Try&& tryCandidate) {
    KvArray<uint32_t> key;
    for (KvMeshElem3dHandle h = mesh->FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh->FindNextElem3d(h))
        if (GetType(mesh, h) == KVMESH_TET) key.Append(mesh->GetElem3d(h)->searchKey);
    KvProgressCounter progress;
    progress.Begin(key.GetN());
    int64_t nDone = 0;
    KvMeshHexNodeList list;
    for (uint32_t k : key) {
        progress.Increment();
        const KvMeshElem3dHandle tet = mesh->FindElem3dFromSearchKey(k);
        if (tet.IsNull()) continue;
        NextFaceTableToken();
        bool done = false;
        for (int j = 0; j < 10 && !done; ++j) {
            const KVRESULT found = j < 4 ? mesh->GetPotentialHexNodeAroundTetFace(list, tet, j)
                                         : mesh->GetPotentialHexNodeAroundTetEdge(list, tet, j - 4);
            if (found != KVOK) continue;
            for (int64_t g = 0; g + 8 <= list.GetN() && !done; g += 8) done = tryCandidate(&list[g]) == 1;
        }
        nDone += done ? 1 : 0;
    }
    progress.End();
    return nDone;
}

}  // namespace kvforcing

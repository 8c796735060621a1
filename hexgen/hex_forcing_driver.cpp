// The forcing walk and its per-candidate driver: classify the candidate's
// faces, repair them with the tentative edits, and commit every edit once
// the converter could build the candidate, or undo all of them.

#include <algorithm>

#include "foundation/printf.h"
#include "hexgen/hex_forcing.h"
#include "hexgen/hex_forcing_internal.h"
#include "hexmesh/candidate_face_tests.h"

namespace {

using ElemLog = KvArray<KvHdomForcingElemChange, 1>;
using MoveLog = KvArray<KvHdomForcingNodeMoveRecord, 1>;

uint32_t KeyOf(const KvHexDominantMesh* mesh, KvMeshNodeHandle n) {
    const KvMeshNode* r = mesh->GetNode(n);
    // Keys serve the trace output only, so a node that is not found simply prints as 0.
    return r ? r->searchKey : 0;
}

void PrintFaceClass(const KvHexDominantMesh* mesh, const KvHdomForcingFaceClass& c, const KvMeshNodeHandle face[4]) {
    KvPrintf("Problematic face %d %d %d %d\n", KeyOf(mesh, face[0]), KeyOf(mesh, face[1]), KeyOf(mesh, face[2]),
             KeyOf(mesh, face[3]));
    switch (c.problem) {
    case KvPotentialHexQuadInfo::UNKNOWNCONFIG:
        KvPrintf("UNKNOWNCONFIG\n");
        break;
    case KvPotentialHexQuadInfo::SHARETHREENODES:
        KvPrintf("SHARETHREENODES\n");
        break;
    case KvPotentialHexQuadInfo::SHAREDIAGONAL:
        KvPrintf("SHAREDIAGONAL\n");
        break;
    case KvPotentialHexQuadInfo::EDGEBECOMESDIAGONAL:
        KvPrintf("EDGEBECOMESDIAGONAL %d %d\n", KeyOf(mesh, c.commonNode[0]), KeyOf(mesh, c.commonNode[1]));
        break;
    case KvPotentialHexQuadInfo::HALFEXPOSURE:
        KvPrintf("HALFEXPOSURE\n");
        break;
    default:
        break;
    }
}

// Ends the life of an edit's frozen elements, the last frozen first.
void DeleteFrozen(KvHexDominantMesh* mesh, const KvHdomForcingList<KvMeshElem3dHandle>& frozen) {
    // The deletions below make the edit final, so this is called before the first of them. From
    // here on the record can no longer be undone.
    kvforcing::EditsKept(mesh);
    for (int64_t i = frozen.GetN() - 1; i >= 0; --i) {
        mesh->UnfreezeElem3d(frozen[i]);
        mesh->DeleteElem3d(frozen[i]);
    }
}

}  // namespace

int KvHdomHexForcing::ForceHexForAllTet(KvHexDominantMesh* mesh, const KvHdomCandidateThreshold* threshold) const {
    // The scope object lives until the return and so spans the whole walk.
    const kvforcing::WalkScope scope(mesh);
    // The walk receives the result of ForceHex, which tells it whether the candidate around the
    // current tetrahedron became buildable.
    kvforcing::ForEachTetCandidate(mesh,
                                   [&](const KvMeshNodeHandle* node) { return ForceHex(mesh, node, threshold, 0); });
    return 1;
}

int KvHdomHexForcing::CollapseEdgeForHex(KvHexDominantMesh* mesh, KvHdomForcingCollapseRecord& record,
                                         KvMeshEdgeHandle edge, const KvHdomCandidateThreshold* threshold) const {
    kvforcing::EditBegins(mesh);
    KvHdomForcingEdgeStack stack;
    stack.Append(edge);
    // Entries left from an earlier use must go before the chain starts, or a failure would undo
    // edits that do not belong to it.
    record.Reset();
    const int result = CollapseEdgeChain(mesh, record, stack, threshold);
    if (result != 1) {
        // The undo reads the record, so the reset has to come second. On success the record stays
        // filled, and the caller must commit or undo it.
        UndoCollapse(mesh, record);
        record.Reset();
    }
    return result;
}

int KvHdomHexForcing::IsBuildable(const KvHexDominantMesh* mesh, const KvMeshNodeHandle node[8],
                                  const KvHdomCandidateThreshold* threshold) const {
    const KvMeshQuality quality;
    double score = 0.0;
    // The tests run in this order and stop at the first failure, so quality is computed only for a
    // conformed and assemblable candidate. The score itself is dropped; only the verdict counts.
    return mesh->IsHexPrismConformed(KVMESH_HEX, node) && mesh->IsHexPrismAssemblable(KVMESH_HEX, node) &&
           quality.GetHdomCandidateQuality(mesh, score, KVMESH_HEX, node, *threshold, nullptr) == 1;
}

int KvHdomHexForcing::ClassifyFaces(const KvHexDominantMesh* mesh, KvHdomForcingFaceClass faceClass[6],
                                    int problem[6], const KvMeshNodeHandle node[8], const KvMeshNodeHandle face[6][4],
                                    int verbose, KvMeshHexFaceHints* hints) const {
    // ForceHex may classify twice with the same array, so old results are cleared first; a face
    // that now passes must not keep its former problem.
    for (int f = 0; f < 6; ++f) faceClass[f] = KvHdomForcingFaceClass();
    // Quietly, the six faces share one look at the elements around the
    // corners; a trace keeps each face's messages beside its own test.
    if (verbose != 1)
        return KvMeshTestQuadsOfPotentialHex(*mesh, faceClass, problem, node, face, hints,
                                             kvforcing::FaceTableToken(mesh));
    // A trace asks each face alone, so it learns nothing to pass on.
    if (hints) hints->SetUnknown();
    int nProblem = 0;
    for (int f = 0; f < 6; ++f) {
        // A nonzero result means the face is fine. If faces 1 and 4 fail, problem starts with 1, 4
        // and the function returns 2; entries past that count are not set.
        if (mesh->TestQuadOfPotentialHexOrPrism(&faceClass[f], face[f], KvMeshElem2dHandle())) continue;
        problem[nProblem++] = f;
        if (verbose == 1) PrintFaceClass(mesh, faceClass[f], face[f]);
    }
    return nProblem;
}

void KvHdomHexForcing::CommitLogs(KvHexDominantMesh* mesh, const ElemLog& elemLog, const MoveLog& moveLog) const {
    kvforcing::EditsKept(mesh);
    for (const KvHdomForcingElemChange& c : elemLog) CommitElemChange(mesh, c);
    // A peel has already moved its node and set its face groups in the mesh, so keeping it only
    // takes deleting the tetrahedra it froze.
    for (const KvHdomForcingNodeMoveRecord& r : moveLog)
        for (KvMeshElem3dHandle h : r.frozen) {
            mesh->UnfreezeElem3d(h);
            mesh->DeleteElem3d(h);
        }
}

int KvHdomHexForcing::ForceHex(KvHexDominantMesh* mesh, const KvMeshNodeHandle node[8],
                               const KvHdomCandidateThreshold* threshold, int verbose) const {
    int nFace = 0, faceSize[KVMESH_MAX_FACE], nEdge = 0;
    KvMeshNodeHandle face[KVMESH_MAX_FACE][4], edge[KVMESH_MAX_EDGE][2];
    if (!KvHexDominantMesh::MakeFaceListFromNodeList(nFace, faceSize, face, KVMESH_HEX, node) ||
        !KvHexDominantMesh::MakeEdgeListFromNodeList(nEdge, edge, KVMESH_HEX, node))
        return 0;

    KvHdomForcingFaceClass faceClass[6];
    int problem[6];
    KvMeshHexFaceHints hints;
    int nProblem = ClassifyFaces(mesh, faceClass, problem, node, face, verbose, &hints);
    // Without a problematic face there is nothing to repair, and the result is 0 even if the
    // candidate could be built as it is.
    if (nProblem == 0) return 0;

    ElemLog elemLog;
    MoveLog moveLog;
    // Half-exposed faces come first. Walking backwards lets an entry be removed safely: with 0, 2,
    // 5 and the middle one fixed the list becomes 0, 5, and the walk goes on at index 0.
    for (int i = nProblem - 1; i >= 0; --i) {
        const int f = problem[i];
        if (faceClass[f].problem != KvPotentialHexQuadInfo::HALFEXPOSURE) continue;
        KvHdomForcingNodeMoveRecord record;
        // The hint holds until a peel changes the tetrahedra: a failed one
        // leaves them as they were.
        const int cap = moveLog.GetN() == 0 ? hints.halfCap[f] : KvMeshHexFaceHints::kUnknown;
        // A failed peel leaves the mesh unchanged and is not logged; only successful ones enter
        // moveLog and take part in the later commit or undo.
        if (FixHalfExposedFace(mesh, record, face[f], threshold, cap) != 1) continue;
        for (int k = i; k + 1 < nProblem; ++k) problem[k] = problem[k + 1];
        --nProblem;
        faceClass[f].problem = 0;
        moveLog.Append(record);
    }
    bool sheared = false;
    for (int i = nProblem - 1; i >= 0; --i) {
        const int f = problem[i];
        // Without a used quad on a side there is no column to unshear; the
        // peels above touch tetrahedra only, but an unshear rebuilds quads.
        if (!sheared && !hints.sideQuad[f]) continue;
        KvHdomForcingElemChange change;
        // The hints describe the mesh as classified at the start, so they are passed on only until
        // the first successful unshear.
        const bool known = !sheared && hints.shearKnown[f];
        if (UnshearFace(mesh, change, &faceClass[f], face[f], threshold, known ? hints.nShearQuad[f] : nullptr,
                        known ? hints.shearQuad[f] : nullptr) != 1)
            continue;
        if (verbose == 1)
            KvPrintf("Sheared. %d %d %d %d\n", KeyOf(mesh, face[f][0]), KeyOf(mesh, face[f][1]),
                     KeyOf(mesh, face[f][2]), KeyOf(mesh, face[f][3]));
        elemLog.Append(change);
        sheared = true;
    }
    // An unshear rebuilds hexahedra and can change the state of other faces, so all six are tested
    // again. Without one, the list shortened by the peels is still used.
    if (sheared) nProblem = ClassifyFaces(mesh, faceClass, problem, node, face, 0);
    if (verbose == 1) KvPrintf("nProblem=%d\n", nProblem);

    // Consistent faces alone are not enough: a candidate that still fails IsBuildable falls
    // through to the undo at the end.
    if (nProblem == 0 && IsBuildable(mesh, node, threshold)) {
        CommitLogs(mesh, elemLog, moveLog);
        return 1;
    }
    // Collapse and split are tried only for a single remaining face that shares three nodes with
    // an existing quadrilateral. Each commits the earlier logs itself when it succeeds, so success
    // returns directly.
    if (nProblem == 1) {
        const KvHdomForcingFaceClass& c = faceClass[problem[0]];
        if (verbose == 1) KvPrintf("*1 %d %d %d\n", c.nCommonNode, c.nQuadNode, c.nOtherNode);
        if (c.problem == KvPotentialHexQuadInfo::SHARETHREENODES) {
            if (verbose == 1) KvPrintf("*2\n");
            if (CollapseForHex(mesh, node, c, threshold, verbose, elemLog, moveLog)) return 1;
            if (verbose == 1) KvPrintf("*2\n");
            // A failed collapse has put the mesh back to its state after the peels and unshears,
            // so the split starts from the same point.
            if (c.nQuadNode >= 1 && SplitForHex(mesh, node, face[problem[0]], c.quadNode[0], threshold, verbose,
                                                elemLog, moveLog))
                return 1;
        }
    }
    // The undo runs in the reverse order of the edits: the unshears came after the peels and go
    // first, each log from its last entry. Another order could restore values that a later edit
    // had already replaced.
    for (int64_t i = elemLog.GetN() - 1; i >= 0; --i) UndoElemChange(mesh, elemLog[i]);
    for (int64_t i = moveLog.GetN() - 1; i >= 0; --i) moveLog[i].Undo(mesh);
    return 0;
}

int KvHdomHexForcing::CollapseForHex(KvHexDominantMesh* mesh, const KvMeshNodeHandle node[8],
                                     const KvHdomForcingFaceClass& c, const KvHdomCandidateThreshold* threshold,
                                     int verbose, const ElemLog& elemLog, const MoveLog& moveLog) const {
    // The collapse needs exactly one node on each side, w of the quadrilateral and z of the face,
    // since merging these two makes both faces the same.
    if (c.nQuadNode != 1 || c.nOtherNode != 1) return 0;
    const KvMeshNodeHandle w = c.quadNode[0], z = c.otherNode[0];
    KvHdomForcingCollapseRecord record;
    if (verbose == 1) KvPrintf("Node Key %d %d\n", KeyOf(mesh, w), KeyOf(mesh, z));
    KvMeshEdgeHandle edge;
    if (!mesh->FindEdgeByNodes(edge, w, z) || edge.IsNull()) return 0;
    // CollapseEdgeForHex has already undone a failed chain, so there is nothing to restore here.
    if (CollapseEdgeForHex(mesh, record, edge, threshold) != 1) return 0;
    const KvMeshNode* wr = mesh->GetNode(w);
    // The chain keeps the first node of the edge, which may be either w or z. The one that still
    // has elements is the survivor.
    const KvMeshNodeHandle survivor = wr && wr->elem3dList.GetN() > 0 ? w : z;
    KvMeshNodeHandle moved[8];
    // The candidate is tested with the survivor in place of both nodes, because the merged one no
    // longer carries elements.
    for (int i = 0; i < 8; ++i) moved[i] = node[i] == w || node[i] == z ? survivor : node[i];
    if (!IsBuildable(mesh, moved, threshold)) {
        UndoCollapse(mesh, record);
        return 0;
    }
    // The earlier edits are committed first, then the elements frozen by the collapse go, and the
    // merged nodes go last, once the elements that used them are deleted.
    CommitLogs(mesh, elemLog, moveLog);
    DeleteFrozen(mesh, record.elemChange.frozen);
    kvforcing::EditsKept(mesh);
    for (KvMeshNodeHandle n : record.nodeToDelete) mesh->DeleteNode(n);
    return 1;
}

int KvHdomHexForcing::SplitForHex(KvHexDominantMesh* mesh, const KvMeshNodeHandle node[8],
                                  const KvMeshNodeHandle face[4], KvMeshNodeHandle w,
                                  const KvHdomCandidateThreshold* threshold, int verbose, const ElemLog& elemLog,
                                  const MoveLog& moveLog) const {
    const int j = kvforcing::IndexOf(4, face, w);
    if (j < 0) return 0;
    // These are the two neighbours of w around the face: for j = 0 they are face[3] and face[1].
    const KvMeshNodeHandle faceNode[2] = {face[(j + 3) % 4], face[(j + 1) % 4]};
    KvMeshEdgeHandle slot[2];
    int nEdge = 0;
    KvMeshNodeHandle edge[KVMESH_MAX_EDGE][2];
    KvHexDominantMesh::MakeEdgeListFromNodeList(nEdge, edge, KVMESH_HEX, node);
    for (int e = 0; e < nEdge; ++e) {
        // The count is 2 for an edge of the face, 0 for one of the opposite face and 1 for one of
        // the four that join them. Each corner of the face has just one of the last kind, so each
        // slot gets at most one edge.
        const int onFace = (kvforcing::IndexOf(4, face, edge[e][0]) >= 0) + (kvforcing::IndexOf(4, face, edge[e][1]) >= 0);
        if (onFace != 1) continue;
        for (int s = 0; s < 2; ++s) {
            if (edge[e][0] != faceNode[s] && edge[e][1] != faceNode[s]) continue;
            KvMeshEdgeHandle found;
            mesh->FindEdgeByNodes(found, edge[e][0], edge[e][1]);
            slot[s] = found;
            break;
        }
    }
    for (int s = 0; s < 2; ++s) {
        // A slot stays null when the candidate's edge does not exist in the mesh; the other
        // neighbour is still tried.
        if (slot[s].IsNull()) continue;
        const KvMeshEdge* e = mesh->GetEdge(slot[s]);
        if (!e) continue;
        KvHdomForcingSplitRecord record;
        if (verbose == 1)
            KvPrintf("*3 %d %d %d\n", KeyOf(mesh, e->node[0]), KeyOf(mesh, e->node[1]), KeyOf(mesh, faceNode[s]));
        // The new node goes to the middle of the edge: ends at 0 and 2 along an axis put it at 1.
        const KvVec3 position = (mesh->GetNodePosition(e->node[0]) + mesh->GetNodePosition(e->node[1])) * 0.5;
        if (SplitEdgeForHex(mesh, record, slot[s], position, faceNode[s], threshold) != 1) continue;
        KvMeshNodeHandle moved[8];
        // The new node takes the place of the face corner, which shortens the candidate along that
        // edge and moves its face off the old corner.
        for (int i = 0; i < 8; ++i) moved[i] = node[i] == faceNode[s] ? record.newNode : node[i];
        if (verbose == 1) KvPrintf("*4\n");
        if (IsBuildable(mesh, moved, threshold)) {
            DeleteFrozen(mesh, record.frozen);
            CommitLogs(mesh, elemLog, moveLog);
            return 1;
        }
        // The split is taken back before the next slot is tried, so both attempts start from the
        // same mesh, and a final 0 leaves only the edits logged by ForceHex.
        UndoSplitEdge(mesh, record);
    }
    return 0;
}

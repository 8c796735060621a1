// The edge collapse chain: the second node of an edge is merged into the
// first, its elements rebuilt on the survivor, and the quadrilaterals that
// the merge makes meet wrongly at the survivor call for further collapses.

#include "foundation/printf.h"
#include "hexgen/hex_forcing.h"
#include "hexgen/hex_forcing_internal.h"

using kvforcing::GetNodeClass;
using kvforcing::HasVolumeUser;

namespace {

using Elem2dScratch = KvArray<KvMeshElem2dHandle, 128>;

// Where the merged node goes: the node of the higher class keeps its place,
// equal classes meet halfway.
KvVec3 MergedPosition(int ca, int cb, const KvVec3& pa, const KvVec3& pb) {
    // The loop tries 3, then 2, then 1, so the larger class wins: with ca = 1 and cb = 2 nothing
    // matches at 3, and cb matches at 2, giving pb.
    if (ca != cb) {
        for (int c : {3, 2, 1}) {
            if (ca == c) return pa;
            if (cb == c) return pb;
        }
    }
    return (pa + pb) * 0.5;
}

// The face group of the first face holding all the nodes, or -1.
int32_t FirstFaceGroupOn(const KvHexDominantMesh* mesh, int n, const KvMeshNodeHandle node[]) {
    Elem2dScratch found;
    // The -1 covers both no face at all and a first face without a group; callers act only on ids
    // of 0 or more, so the two cases need no telling apart.
    if (!mesh->FindElem2dIncludingNodes(found, n, node) || found.GetN() == 0) return -1;
    return mesh->GetElem2dFaceGroupId(found[0]);
}

void LogAndSetFaceGroup(KvHexDominantMesh* mesh, KvHdomForcingCollapseRecord& record, KvMeshElem2dHandle face,
                        int32_t id) {
    // The old value is logged before it is overwritten. A face changed from -1 to 3 and then to 5
    // logs -1 and 3, and an undo from the last entry restores 3, then -1.
    record.oldFaceGroupId.Append({face, mesh->GetElem2dFaceGroupId(face)});
    mesh->SetElem2dFaceGroupId(face, id);
}

void LogAndSetConstEdge(KvHexDominantMesh* mesh, KvHdomForcingCollapseRecord& record, KvMeshEdgeHandle edge,
                        int32_t id) {
    // Same rule as for face groups: log first, then set, so that an edge changed several times in
    // one chain still gets back its earliest value.
    record.oldConstEdgeId.Append({edge, mesh->GetEdgeConstEdgeId(edge)});
    mesh->SetEdgeConstEdgeId(edge, id);
}

// Faces and edges of a that coincide with carried ones of b once b is merged
// into a take their face group or const edge when they have none.
void CarryIdsToSurvivor(KvHexDominantMesh* mesh, KvHdomForcingCollapseRecord& record, KvMeshNodeHandle a,
                        KvMeshNodeHandle b) {
    KvMeshElem2dList faces;
    mesh->GetElem2dOfNode(faces, a);
    for (KvMeshElem2dHandle f : faces) {
        const KvMeshElem2d* r = mesh->GetElem2d(f);
        // A face that already has a group keeps it; only faces of a without one look for a
        // counterpart on b.
        if (!r || r->faceGroupId >= 0) continue;
        KvMeshNodeHandle node[4];
        const int n = r->GetNodeList(node);
        // Putting b where a stands gives the node list of the face that will coincide with this
        // one after the merge. That face is looked up under its old nodes, so this must run before
        // the elements on b are rebuilt.
        kvforcing::ReplaceNode(n, node, a, b);
        const int32_t id = FirstFaceGroupOn(mesh, n, node);
        if (id >= 0) LogAndSetFaceGroup(mesh, record, f, id);
    }
    const KvMeshNode* na = mesh->GetNode(a);
    KvMeshEdgeList edges;
    edges.Set(na->edgeList.GetN(), na->edgeList.GetArray());
    for (KvMeshEdgeHandle e : edges) {
        const KvMeshEdge* r = mesh->GetEdge(e);
        if (!r || r->constEdgeId >= 0) continue;
        // The edge is looked up as it would run from b: for an edge a-c the search is for b-c, and
        // its const edge, if it has one, goes to a-c.
        const KvMeshNodeHandle x = r->node[0] == a ? b : r->node[0];
        const KvMeshNodeHandle y = r->node[1] == a ? b : r->node[1];
        KvMeshEdgeHandle other;
        if (mesh->FindEdgeByNodes(other, x, y) && !other.IsNull() && mesh->GetEdgeConstEdgeId(other) >= 0)
            LogAndSetConstEdge(mesh, record, e, mesh->GetEdgeConstEdgeId(other));
    }
}

}  // namespace

int KvHdomHexForcing::CollapseEdgeChain(KvHexDominantMesh* mesh, KvHdomForcingCollapseRecord& record,
                                        KvHdomForcingEdgeStack& stack, const KvHdomCandidateThreshold* threshold) const {
    // A loop in place of one nested call per edge: every edge is collapsed
    // before the next is taken, and the survivors are checked afterwards,
    // the last collapse first.
    KvArray<KvMeshNodeHandle, 16> survivor;
    while (stack.GetN() > 0) {
        const KvMeshEdgeHandle edge = stack[stack.GetN() - 1];
        // The last entry has been read into edge, so the stack can shrink now. CollapseOneEdge may
        // append follow-up edges, which are then taken before the older ones.
        stack.Alloc(stack.GetN() - 1, 1);
        const KvMeshEdge* e = mesh->GetEdge(edge);
        if (!e) return 0;
        // An edge without volume elements is skipped and not refused, so a pushed edge that has
        // none when its turn comes does not fail the chain.
        if (e->elem3dList.GetN() == 0) continue;
        if (IsEdgeCollapsible(mesh, edge, 0) != 1) return 0;
        const KvMeshNodeHandle a = e->node[0];
        if (!CollapseOneEdge(mesh, record, stack, edge)) return 0;
        survivor.Append(a);
    }
    // Quality is judged only once the stack is empty: a shape that is bad halfway may still be
    // rebuilt or flattened by a later collapse.
    for (int64_t i = survivor.GetN() - 1; i >= 0; --i)
        if (!CheckElemAtNode(mesh, record, survivor[i], threshold)) return 0;
    return 1;
}

int KvHdomHexForcing::CollapseOneEdge(KvHexDominantMesh* mesh, KvHdomForcingCollapseRecord& record,
                                      KvHdomForcingEdgeStack& stack, KvMeshEdgeHandle edge) const {
    const KvMeshEdge* e = mesh->GetEdge(edge);
    const KvMeshNodeHandle a = e->node[0], b = e->node[1];
    const KvVec3 pa = mesh->GetNodePosition(a), pb = mesh->GetNodePosition(b);
    // The node and its position are appended as a pair, before the node moves, because the undo
    // matches the two lists by index. Node b is only noted here; it stays in the mesh until the
    // commit.
    record.movedNode.Append(a);
    record.oldPosition.Append(pa);
    record.nodeToDelete.Append(b);
    KvMeshElem3dList around;
    // The loop below freezes these very elements, so it walks a copy and not the edge's own list.
    around.Set(e->elem3dList.GetN(), e->elem3dList.GetArray());

    mesh->SetNodePosition(a, MergedPosition(GetNodeClass(mesh, a), GetNodeClass(mesh, b), pa, pb));
    // These elements hold both a and b. IsEdgeCollapsible let only tetrahedra through, and a
    // tetrahedron with two corners merged has three distinct nodes and no volume, so it is frozen
    // without a replacement.
    for (KvMeshElem3dHandle h : around) {
        mesh->FreezeElem3d(h);
        record.elemChange.frozen.Append(h);
    }
    CarryIdsToSurvivor(mesh, record, a, b);

    KvMeshElem3dList onB;
    mesh->GetElem3dOfNode(onB, b);
    // The remaining elements on b are rebuilt on a one by one. A failure returns at once with some
    // already replaced; the record holds those, and the undo of the whole chain restores them.
    for (KvMeshElem3dHandle h : onB)
        if (!RebuildElemOnNode(mesh, record, h, b, a)) return 0;
    return PushFollowUpEdges(mesh, stack, a);
}

// The element with `to` in place of `from`; its faces and edges keep every
// face group and const edge the old ones had (an id is raised, never
// lowered).
int KvHdomHexForcing::RebuildElemOnNode(KvHexDominantMesh* mesh, KvHdomForcingCollapseRecord& record,
                                        KvMeshElem3dHandle elem, KvMeshNodeHandle from, KvMeshNodeHandle to) const {
    const KvMeshElem3d* old = mesh->GetElem3d(elem);
    if (!old) return 0;
    const int type = old->GetType();
    KvMeshNodeHandle node[KVMESH_MAX_NODE];
    old->GetNodeList(node);
    kvforcing::ReplaceNode(old->GetNumNode(), node, from, to);
    // All that is needed from the old element is copied out before AddElem3d; the old pointer is
    // not read after that call.
    int32_t faceId[KVMESH_MAX_FACE], edgeId[KVMESH_MAX_EDGE];
    kvforcing::GetFaceGroupIds(mesh, elem, faceId);
    for (int k = 0; k < old->GetNumEdge(); ++k) edgeId[k] = mesh->GetEdgeConstEdgeId(old->edge[k]);

    const KvMeshElem3dHandle made = mesh->AddElem3d(type, node);
    if (made.IsNull()) return 0;
    // The new element is logged as soon as it exists, so an undo deletes it even if a later step
    // of the chain fails.
    record.elemChange.created.Append(made);
    kvforcing::CopyVolumeId(mesh, made, elem);
    mesh->FreezeElem3d(elem);
    record.elemChange.frozen.Append(elem);

    const KvMeshElem3d* r = mesh->GetElem3d(made);
    // Type and node order are unchanged, so face k of the new element stands for face k of the old
    // one, and likewise for the edges below.
    for (int k = 0; k < r->GetNumFace(); ++k) {
        const KvMeshElem2dHandle f = r->face[k];
        const int32_t c = mesh->GetElem2dFaceGroupId(f);
        // With c = -1 and an old id of 4 the face gets 4; with c = 7 and an old id of 4 it keeps
        // 7.
        if (c < faceId[k]) {
            LogAndSetFaceGroup(mesh, record, f, faceId[k]);
            continue;
        }
        const KvMeshElem2d* fr = mesh->GetElem2d(f);
        // What passes here is a quadrilateral with no group from either side. It can still take
        // one from a face that holds three of its corners.
        if (c >= 0 || fr->GetType() != KVMESH_QUAD) continue;
        KvMeshNodeHandle q[4];
        fr->GetNodeList(q);
        // The triples wrap around the quadrilateral: t = 0 gives corners 0 1 2 and t = 3 gives 3 0
        // 1. The loop does not stop at a hit, so a later one overwrites an earlier one, and both
        // are logged.
        for (int t = 0; t < 4; ++t) {
            const KvMeshNodeHandle tri[3] = {q[t], q[(t + 1) % 4], q[(t + 2) % 4]};
            const int32_t id = FirstFaceGroupOn(mesh, 3, tri);
            if (id >= 0) LogAndSetFaceGroup(mesh, record, f, id);
        }
    }
    for (int k = 0; k < r->GetNumEdge(); ++k)
        if (mesh->GetEdgeConstEdgeId(r->edge[k]) < edgeId[k]) LogAndSetConstEdge(mesh, record, r->edge[k], edgeId[k]);
    return 1;
}

// Pairs of used quadrilaterals at the node that share a diagonal or three
// nodes push the edges that join their other nodes.
int KvHdomHexForcing::PushFollowUpEdges(KvHexDominantMesh* mesh, KvHdomForcingEdgeStack& stack,
                                        KvMeshNodeHandle node) const {
    KvMeshElem2dList faces;
    mesh->GetElem2dOfNode(faces, node);
    auto isUsedQuad = [mesh](KvMeshElem2dHandle h) {
        const KvMeshElem2d* f = mesh->GetElem2d(h);
        return f && f->GetType() == KVMESH_QUAD && f->elem3dList.GetN() > 0;
    };
    auto usedEdge = [mesh](KvMeshEdgeHandle& e, KvMeshNodeHandle x, KvMeshNodeHandle y) {
        return mesh->FindEdgeByNodes(e, x, y) && !e.IsNull() && HasVolumeUser(mesh, e);
    };
    for (int64_t j = 0; j < faces.GetN(); ++j) {
        if (!isUsedQuad(faces[j])) continue;
        // Starting at j + 1 looks at each pair once, so one conflict does not push its edges twice
        // from the same scan.
        for (int64_t k = j + 1; k < faces.GetN(); ++k) {
            if (!isUsedQuad(faces[k])) continue;
            int nShared = 0, n1 = 0, n2 = 0;
            KvMeshNodeHandle shared[4], a[4], b[4];
            // Afterwards a holds the nodes found only in the first face and b those found only in
            // the second.
            SplitElem2dNodeLists(mesh, nShared, shared, n1, a, n2, b, faces[j], faces[k]);
            if (nShared == 2) {
                KvMeshNodeHandle q1[4], q2[4];
                mesh->GetElem2d(faces[j])->GetNodeList(q1);
                mesh->GetElem2d(faces[k])->GetNodeList(q2);
                // Two shared nodes that are a side of both quadrilaterals are an ordinary common
                // edge. It is a conflict only when they are a diagonal of at least one.
                if (!KvHexDominantMesh::IsDiagonalOfQuad(shared[0], shared[1], q1) &&
                    !KvHexDominantMesh::IsDiagonalOfQuad(shared[0], shared[1], q2))
                    continue;
                if (n1 != 2 || n2 != 2) return 0;
                KvMeshEdgeHandle e1, e2;
                // Quadrilaterals 0 1 2 3 and 0 4 2 5 share diagonal 0-2, leaving 1, 3 and 4, 5.
                // They coincide once 1-4 and 3-5 are collapsed, or else 1-5 and 3-4; if neither
                // pairing has both edges in use, the collapse is refused.
                if (!(usedEdge(e1, a[0], b[0]) && usedEdge(e2, a[1], b[1])) &&
                    !(usedEdge(e1, a[0], b[1]) && usedEdge(e2, a[1], b[0])))
                    return 0;
                stack.Append(e1);
                stack.Append(e2);
            } else if (nShared == 3) {
                KvMeshEdgeHandle e;
                // Quadrilaterals 0 1 2 3 and 0 1 2 4 differ in one node, so collapsing edge 3-4
                // makes them one. The edge only has to exist here; CollapseEdgeChain skips it if
                // it has no volume elements.
                if (n1 != 1 || n2 != 1 || !mesh->FindEdgeByNodes(e, a[0], b[0]) || e.IsNull()) return 0;
                stack.Append(e);
            }
        }
    }
    return 1;
}

// Elements at a survivor: a tetrahedron flattened onto a used quadrilateral
// is frozen; every other one must pass the candidate test.
int KvHdomHexForcing::CheckElemAtNode(KvHexDominantMesh* mesh, KvHdomForcingCollapseRecord& record,
                                      KvMeshNodeHandle node, const KvHdomCandidateThreshold* threshold) const {
    const KvMeshQuality quality;
    KvMeshElem3dList list;
    mesh->GetElem3dOfNode(list, node);
    for (int64_t i = list.GetN() - 1; i >= 0; --i) {
        const KvMeshElem3dHandle h = list[i];
        if (kvforcing::GetType(mesh, h) == KVMESH_TET) {
            KvMeshNodeHandle corner[4];
            kvforcing::GetNodeList(mesh, h, corner);
            Elem2dScratch found;
            bool flat = false;
            // Only a quadrilateral can hold all four corners, and a tetrahedron lying on one fills
            // no gap. It is therefore taken out instead of failing the quality test.
            if (mesh->FindElem2dIncludingNodes(found, 4, corner))
                for (KvMeshElem2dHandle f : found)
                    flat = flat || (mesh->GetElem2d(f)->GetType() == KVMESH_QUAD && HasVolumeUser(mesh, f));
            if (flat) {
                mesh->FreezeElem3d(h);
                record.elemChange.frozen.Append(h);
                continue;
            }
        }
        if (!kvforcing::PassesQuality(mesh, quality, h, threshold)) return 0;
    }
    return 1;
}

int KvHdomHexForcing::IsEdgeCollapsible(const KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, int verbose) const {
    const KvMeshEdge* e = mesh->GetEdge(edge);
    if (!e) return 0;
    // The numbered reasons are printed only with verbose 1; CollapseEdgeChain passes 0 and refuses
    // silently.
    auto refuse = [verbose](const char* reason) {
        if (verbose == 1) KvPrintf("%s\n", reason);
        return 0;
    };
    // The elements around the edge vanish in the collapse, which is possible only for tetrahedra:
    // any other type would have to turn into a different shape.
    for (KvMeshElem3dHandle h : e->elem3dList)
        if (kvforcing::GetType(mesh, h) != KVMESH_TET) return refuse("(1)");
    const KvMeshNodeHandle a = e->node[0], b = e->node[1];
    Elem2dScratch found;
    const KvMeshNodeHandle ab[2] = {a, b};
    mesh->FindElem2dIncludingNodes(found, 2, ab);
    for (KvMeshElem2dHandle h : found) {
        const KvMeshElem2d* f = mesh->GetElem2d(h);
        KvMeshNodeHandle q[4];
        // The comma expression fills q before the diagonal test reads it. Merging the two ends of
        // a diagonal would leave a quadrilateral with the same node at opposite corners.
        if (f->GetType() == KVMESH_QUAD && (f->GetNodeList(q), KvHexDominantMesh::IsDiagonalOfQuad(a, b, q)))
            return refuse("(2)");
    }
    const int ca = GetNodeClass(mesh, a), cb = GetNodeClass(mesh, b);
    auto onSurface = [](int c) { return c == 1 || c == 2; };
    // Classes 1 and 2 on both ends demand a boundary edge, so 1 with 2 across the interior is
    // refused, while 3 with 2 is not subject to this test.
    if (onSurface(ca) && onSurface(cb) && mesh->IsBoundaryEdge(edge) != 1) return refuse("(3)");
    // Two nodes of class 2 may merge only along an edge that carries a const edge id.
    if (ca == 2 && cb == 2 && e->constEdgeId < 0) return refuse("(4)");
    return 1;
}

int KvHdomHexForcing::SplitElem2dNodeLists(const KvHexDominantMesh* mesh, int& nShared, KvMeshNodeHandle shared[4],
                                           int& nFirst, KvMeshNodeHandle first[4], int& nSecond,
                                           KvMeshNodeHandle second[4], KvMeshElem2dHandle face1,
                                           KvMeshElem2dHandle face2) const {
    const KvMeshElem2d* f1 = mesh->GetElem2d(face1);
    const KvMeshElem2d* f2 = mesh->GetElem2d(face2);
    // A face that cannot be found counts as having no nodes, so nothing is shared with it.
    int32_t n1 = f1 ? f1->GetNodeList(first) : 0, n2 = f2 ? f2->GetNodeList(second) : 0, nc = 0;
    // The call moves the common nodes to shared and shortens both lists in place, which is why the
    // counts are copied out only afterwards.
    KvHexDominantMesh::SeparateCommonNodes(nc, shared, n1, first, n2, second);
    nShared = nc, nFirst = n1, nSecond = n2;
    return 1;
}

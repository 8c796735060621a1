// Face-group locks of the multi-volume run: a locked face group keeps its
// mesh (every edge a no-bubble const edge, inner vertices node-constrained);
// a locked polygon set keeps its boundary.
#include "foundation/key_store.h"
#include "kernel/compound_edit.h"
#include "kernel/shell_group.h"

namespace {

// The polygons on the edge of a and b.
const KvShellPolygonView EdgeUsers(const JdShell& s, KvShellVertexHandle a, KvShellVertexHandle b) {
    return s.searchTable.FindPolygonListByEdge(&s.shl, a, b);
}

}  // namespace

// Locks several face groups as one compound edit; the edit that LockFaceGroupMeshIn opens for each
// group nests inside it. A missing shell returns 1 here, but 0 in the two boundary functions
// below.
int JdShellGroup::LockFaceGroupMeshAll(JdShellHandle shell, int n, const JdShellFaceGroupHandle* faceGroups) {
    JdShell* s = GetShell(shell);
    if (!s) return 1;
    JdCompoundEdit edit(*this);
    for (int i = 0; i < n; ++i) LockFaceGroupMeshIn(*s, faceGroups[i]);
    return edit.Done(1);
}

int JdShellGroup::LockFaceGroupMesh(JdShellHandle shell, JdShellFaceGroupHandle fg) {
    JdShell* s = GetShell(shell);
    return s ? LockFaceGroupMeshIn(*s, fg) : 1;
}

// Marks the group's polygons in their scratch words, then walks the corner ring of each one. The
// scratch words of the whole shell are overwritten, so a caller cannot keep marks there across
// this call.
int JdShellGroup::LockFaceGroupMeshIn(JdShell& s, JdShellFaceGroupHandle fg) {
    JdCompoundEdit edit(*this);
    KvArray<KvShellPolygonHandle> polygons;
    s.GetFaceGroupLivePolygon(polygons, fg);
    s.shl.SetPolygonScratchAll(0);
    for (KvShellPolygonHandle p : polygons) p->payload.Scratch() = 1;
    for (KvShellPolygonHandle p : polygons) {
        const KvShellCornerList corners = p->payload.vertexList;
        const int64_t n = corners.GetN();
        for (int64_t i = 0; i < n; ++i) {
            // The first piece wraps round: a triangle gives the corner pairs (2, 0), (0, 1) and
            // (1, 2).
            KvShellVertexHandle a = corners[(i + n - 1) % n];
            KvShellVertexHandle b = corners[i];
            const KvShellPolygonView users = EdgeUsers(s, a, b);
            // Two marked polygons mean the edge lies inside the group. Both its ends are
            // constrained, even an end that also lies on the boundary.
            if (users && users->GetN() == 2 && (*users)[0]->payload.Scratch() == 1 &&
                (*users)[1]->payload.Scratch() == 1) {
                SetVertexNodeConst(&s, a, 1);
                SetVertexNodeConst(&s, b, 1);
            }
            KvShellConstEdgeList onEdge;
            // An inner edge is visited from both of its polygons. The second visit finds the const
            // edge made by the first and just sets the flag again.
            if (s.FindConstEdgeFromEdgePiece(a, b, onEdge) == KVOK && onEdge.GetN() > 0) {
                for (KvShellConstEdgeHandle ce : onEdge) SetConstEdgeNoBubbleFlag(&s, ce, 1);
            } else {
                const KvShellVertexHandle piece[2] = {a, b};
                SetConstEdgeNoBubbleFlag(&s, AddConstEdge(&s, 2, piece, 0), 1);
            }
        }
    }
    SetFaceGroupNoBubbleFlag(&s, fg, 1);
    SetFaceGroupAssemblyInterfaceFlag(&s, fg, 1);
    return edit.Done(1);
}

int JdShellGroup::LockFaceGroupSetBoundary(JdShellHandle shell, int64_t n, const JdShellFaceGroupHandle* faceGroups) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    // One list for all the groups makes an edge between two listed groups count as inside the set,
    // so just the outline of their union is locked.
    KvArray<KvShellPolygonHandle, 1> all;
    for (int64_t i = 0; i < n; ++i) {
        KvArray<KvShellPolygonHandle> polygons;
        s->GetFaceGroupLivePolygon(polygons, faceGroups[i]);
        for (KvShellPolygonHandle p : polygons) all.Append(p);
    }
    return LockPolygonSetBoundary(s, all.GetN(), all.GetArray());
}

int JdShellGroup::LockPolygonSetBoundary(JdShellHandle shell, int64_t n, const KvShellPolygonHandle* polygons) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    KvKeyStore inSet(16);
    for (int64_t i = 0; i < n; ++i) inSet.AddKey(s->shl.GetSearchKey(polygons[i]));
    for (int64_t k = 0; k < n; ++k) {
        const KvShellPolygon* p = s->shl.GetPolygon(polygons[k]);
        if (!p) continue;
        const KvShellCornerList corners = p->vertexList;
        const int64_t m = corners.GetN();
        for (int64_t i = 1; i <= m; ++i) {
            KvShellVertexHandle a = corners[i - 1];
            // The modulo closes the ring: with m = 3 the pairs are (0, 1), (1, 2) and (2, 0).
            KvShellVertexHandle b = corners[i % m];
            const KvShellPolygonView users = EdgeUsers(*s, a, b);
            if (!users) continue;
            int64_t inside = 0;
            for (KvShellPolygonHandle q : *users) inside += inSet.IsIncluded(s->shl.GetSearchKey(q)) ? 1 : 0;
            // A boundary edge has polygons both in and out of the set, such as 1 of 2 inside. An
            // open shell edge has 1 of 1 inside and is passed over.
            if (inside == 0 || inside == users->GetN()) continue;
            SetVertexNodeConst(s, a, 1);
            SetVertexNodeConst(s, b, 1);
            KvShellConstEdgeList onEdge;
            s->FindConstEdgeFromEdgePiece(a, b, onEdge);
            // Existing const edges get the flag; unlike LockFaceGroupMeshIn, no new one is made
            // here.
            for (KvShellConstEdgeHandle ce : onEdge) SetConstEdgeNoBubbleFlag(s, ce, 1);
        }
    }
    return 1;
}

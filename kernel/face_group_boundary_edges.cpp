/*
 * Puts an edge between two face groups under a const edge, trying to lengthen an open chain that
 * ends at p or q before making a new two-vertex one. Lengthening moves the chain's end to the
 * other vertex, where JdJoinConstEdgeAtVertex can then merge it with a second open chain. Edits go
 * through the shell group; the shell itself is used for lookups.
 */
#include "kernel/face_group_boundary_edges.h"

#include <algorithm>

namespace {

using List = KvArray<KvShellVertexHandle>;

// The only const edge at the vertex when it is open with at least 2 vertices.
KvShellConstEdgeHandle SoleOpenConstEdge(const JdShell& s, KvShellVertexHandle v, List& list) {
    int64_t count = 0;
    const KvShellConstEdgeHandle* users = nullptr;
    if (!s.FindConstEdgeFromVertex(v, count, users) || count != 1) return nullptr;
    int loop = 0;
    if (!s.GetConstEdge(list, loop, users[0]) || loop != 0 || list.GetN() < 2) return nullptr;
    return users[0];
}

void AppendWithoutFirst(List& to, const List& from) {
    for (int64_t i = 1; i < from.GetN(); ++i) to.Append(from[i]);
}

}  // namespace

int JdConstrainFaceGroupBoundaryEdge(JdShellGroup& group, JdShellHandle shell, KvShellVertexHandle p,
                                     KvShellVertexHandle q) {
    JdShell* s = group.GetShell(shell);
    if (!s || s->IsEdgePieceConstrained(p, q)) return 0;
    int64_t n = 0;
    KvShellPolygonView list;
    // The edge must have exactly two polygons, in two different face groups. An open edge or one
    // inside a single group returns 0.
    if (!s->searchTable.FindPolygonListByEdge(n, list, &s->shl, p, q) || n != 2) return 0;
    const JdShellFaceGroupHandle f0 = s->FindFaceGroupFromPolygon(list[0]);
    const JdShellFaceGroupHandle f1 = s->FindFaceGroupFromPolygon(list[1]);
    if (!f0 || !f1 || f0 == f1) return 0;
    const KvShellVertexHandle ends[2][2] = {{p, q}, {q, p}};
    // Both ends are tried, p first. If the sole open chain at p is (r, s, p), q is appended to
    // give (r, s, p, q); if it is (p, s, r), q goes in front.
    for (const auto& [e, f] : ends) {
        List vertices;
        const KvShellConstEdgeHandle ce = SoleOpenConstEdge(*s, e, vertices);
        if (!ce) continue;
        if (vertices[vertices.GetN() - 1] == e)
            vertices.Append(f);
        else if (vertices[0] == e)
            vertices.Insert(0, f);
        else
            continue;
        group.ModifyConstEdgeVtList(shell, ce, vertices.GetN(), vertices.GetArray(), 0);
        // The chain now ends at f, so another open chain ending there can be joined. The result is
        // ignored because the edge is already covered.
        JdJoinConstEdgeAtVertex(group, shell, f);
        return 1;
    }
    const KvShellVertexHandle pair[] = {p, q};
    group.AddConstEdge(shell, 2, pair, 0);
    return 1;
}

int JdJoinConstEdgeAtVertex(JdShellGroup& group, JdShellHandle shell, KvShellVertexHandle vertex) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    int64_t count = 0;
    const KvShellConstEdgeHandle* users = nullptr;
    if (!s->FindConstEdgeFromVertex(vertex, count, users) || count != 2 || users[0] == users[1]) return 0;
    const KvShellConstEdgeHandle c0 = users[0], c1 = users[1];
    List l0, l1;
    int loop0 = 0, loop1 = 0;
    if (!s->GetConstEdge(l0, loop0, c0) || !s->GetConstEdge(l1, loop1, c1)) return 0;
    if (loop0 != 0 || loop1 != 0 || l0.GetN() < 2 || l1.GetN() < 2) return 0;
    const KvShellVertexHandle first0 = l0[0], last0 = l0[l0.GetN() - 1], first1 = l1[0], last1 = l1[l1.GetN() - 1];
    KvShellConstEdgeHandle kept = c0, dropped = c1;
    List joined;
    if (first1 == last0) {
        joined = l0;
        AppendWithoutFirst(joined, l1);
    } else if (last1 == last0) {
        // Both chains end at the same vertex: (1, 2, 3) and (5, 4, 3) need the second turned to
        // (3, 4, 5) before its first vertex is skipped.
        l1.Reverse();
        joined = l0;
        AppendWithoutFirst(joined, l1);
    } else if (first0 == last1) {
        joined = l1;
        AppendWithoutFirst(joined, l0);
        kept = c1, dropped = c0;
    } else {
        return 0;
    }
    // The kept edge takes the whole joined list before the other is deleted.
    group.ModifyConstEdgeVtList(shell, kept, joined.GetN(), joined.GetArray(), 0);
    group.DeleteConstEdge(shell, dropped);
    return 1;
}

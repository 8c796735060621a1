// Staggered junctions: two side branches meeting a straight feature line a
// short const edge apart are brought together at one vertex.
#include <algorithm>
#include <vector>

#include "kernel/compound_edit.h"
#include "kernel/const_edge_derivations.h"

namespace {

using VertexList = KvArray<KvShellVertexHandle>;

std::vector<JdShellFaceGroupHandle> FaceGroupsAlong(const JdShell& s, KvShellConstEdgeHandle ce) {
    KvArray<JdShellFaceGroupHandle> found;
    s.FindFaceGroupFromConstEdge(found, ce);
    std::vector<JdShellFaceGroupHandle> out;
    for (JdShellFaceGroupHandle fg : found)
        if (fg && std::find(out.begin(), out.end(), fg) == out.end()) out.push_back(fg);
    return out;
}

int64_t ConstEdgesAround(const JdShell& s, JdShellFaceGroupHandle fg) {
    KvArray<KvShellConstEdgeHandle> around;
    s.GetConstEdgeAroundFaceGroup(around, fg);
    return around.GetN();
}

// The first const edge at the end vertex, other than e, that branches off there.
KvShellConstEdgeHandle BranchAt(const JdShell& s, KvShellConstEdgeHandle e, KvShellVertexHandle v) {
    KvShellConstEdgeList at;
    s.FindConstEdgeFromVertex(v, at);
    // Three const edges leave room for e, the branch and one that continues the line; any other
    // number is not a plain side branch.
    if (at.GetN() != 3) return nullptr;
    for (KvShellConstEdgeHandle b : at) {
        double cosine = 0.0;
        if (b != e && JdIsConstEdgeBranchAtVertex(cosine, s, b, v)) return b;
    }
    return nullptr;
}

// Joins the two const edges left at a vertex, the smaller key first.
void JoinPairAt(JdShellGroup& group, JdShellHandle shell, KvShellVertexHandle v) {
    KvShellConstEdgeList at;
    shell->FindConstEdgeFromVertex(v, at);
    // Nothing is joined unless exactly two different const edges meet here; the same one listed
    // twice is left alone.
    if (at.GetN() != 2 || at[0] == at[1]) return;
    KvShellConstEdgeHandle a = at[0], b = at[1];
    // Ordering by key makes the merge independent of the order in which the vertex lists its const
    // edges.
    if (shell->GetConstEdgeKey(b) < shell->GetConstEdgeKey(a)) std::swap(a, b);
    group.MergeConstEdge(shell, a, b);
}

}  // namespace

int JdIsConstEdgeBranchAtVertex(double& cosine, const JdShell& shell, KvShellConstEdgeHandle b, KvShellVertexHandle v) {
    const KvShell& shl = shell.shl;
    KvArray<KvShellVertexHandle, 4> around;
    shell.constEdge.GetConstEdgeConnectedVertex(around, shl, v);
    if (around.GetN() != 3) return 0;
    // Counting down keeps the remaining indices valid, since Delete only shifts entries that have
    // already been visited. Each piece must belong to a single const edge, otherwise it is unclear
    // which line it continues.
    for (int64_t k = 2; k >= 0; --k) {
        KvShellConstEdgeList on;
        shell.FindConstEdgeFromEdgePiece(v, around[k], on);
        if (on.GetN() != 1) return 0;
        if (on[0] == b) around.Delete(k);
    }
    if (around.GetN() != 2) return 0;
    KvVec3 pv, pp, pq;
    shl.GetVertexPosition(pv, v);
    shl.GetVertexPosition(pp, around[0]);
    shl.GetVertexPosition(pq, around[1]);
    // Both directions run the same way through v. Neighbours at (-1,0,0) and (1,0,0) around the
    // origin give cosine 1, so b branches off a straight line; a right angle gives 0 and fails.
    // The limit is the cosine of 45 degrees.
    KvVec3 d1 = pv - pp, d2 = pq - pv;
    // Normalize fails for coincident positions, and the result is then 0 whatever the cosine
    // holds. The earlier returns don't write cosine at all.
    const bool unit = d1.Normalize() && d2.Normalize();
    cosine = d1.Dot(d2);
    return unit && cosine >= 0.707106781187 ? 1 : 0;
}

int JdRemoveStaggeredConstEdge(JdShellGroup& group, JdShellHandle shell, KvShellConstEdgeHandle e) {
    JdShell* s = group.GetShell(shell);
    // An earlier removal may have joined e into another const edge.
    if (!s || !s->IsLiveConstEdge(e)) return 0;
    int loop = 0;
    VertexList list;
    s->GetConstEdge(list, loop, e);
    if (loop || list.GetN() < 2) return 0;
    const std::vector<JdShellFaceGroupHandle> sides = FaceGroupsAlong(*s, e);
    if (sides.size() != 2 || ConstEdgesAround(*s, sides[0]) < 5 || ConstEdgesAround(*s, sides[1]) < 5) return 0;
    const KvShellVertexHandle end[2] = {list[0], list[list.GetN() - 1]};
    const KvShellConstEdgeHandle branch[2] = {BranchAt(*s, e, end[0]), BranchAt(*s, e, end[1])};
    if (!branch[0] || !branch[1]) return 0;
    const std::vector<JdShellFaceGroupHandle> f0 = FaceGroupsAlong(*s, branch[0]), f1 = FaceGroupsAlong(*s, branch[1]);
    if (f0.empty() || f1.empty()) return 0;
    // Branches that leave on the same side of e would both border the face group there, so a
    // shared group rules the pair out.
    for (JdShellFaceGroupHandle fg : f0)
        if (std::find(f1.begin(), f1.end(), fg) != f1.end()) return 0;
    // Both branches are tried with pass 0 before either is tried with pass 1, and the first move
    // that succeeds ends the search.
    for (int pass = 0; pass < 2; ++pass)
        for (int k = 0; k < 2; ++k) {
            VertexList branchList;
            int branchLoop = 0;
            s->GetConstEdge(branchList, branchLoop, branch[k]);
            if (branchLoop || branchList.GetN() < 2) return 0;
            JdCompoundEdit edit(group);
            VertexList added, removed;
            // Branch k gives up its own end of e for the opposite one, end[1 - k], so that both
            // branches meet at one vertex. Each try has its own edit, closed with 0 when the move
            // fails.
            if (!group.MoveConstEdgeEnd(added, removed, shell, branch[k], end[k], end[1 - k], pass)) {
                edit.Done(0);
                continue;
            }
            // The face groups are first divided along the branch's new path. Then the vertices it
            // left are joined where just two const edges remain, and finally the groups on either
            // side of the first removed piece become one.
            group.SplitFaceGroupsByPolyline(shell, added.GetN(), added.GetArray());
            for (KvShellVertexHandle v : removed) JoinPairAt(group, shell, v);
            group.MergeFaceGroupAcrossEdge(shell, removed[0], removed[1]);
            return edit.Done(1);
        }
    return 0;
}

std::vector<KvShellConstEdgeHandle> JdSelectStaggeredConstEdge(const JdShell& shell, double lengthThreshold) {
    std::vector<KvShellConstEdgeHandle> picked;
    for (KvShellConstEdgeHandle ce = shell.FindNextConstEdge(nullptr); ce; ce = shell.FindNextConstEdge(ce)) {
        int loop = 0;
        VertexList list;
        shell.GetConstEdge(list, loop, ce);
        if (loop || list.GetN() < 2 || !(shell.GetConstEdgeLength(ce) < lengthThreshold)) continue;
        // This is only a cheap preselection by length and count; JdRemoveStaggeredConstEdge does
        // the tests on branches and face groups.
        if (shell.GetNumConstEdgeAtVertex(list[0]) == 3 && shell.GetNumConstEdgeAtVertex(list[list.GetN() - 1]) == 3)
            picked.push_back(ce);
    }
    // The shortest come first, and equal lengths keep the container's order, so the result is
    // repeatable.
    std::stable_sort(picked.begin(), picked.end(), [&](KvShellConstEdgeHandle a, KvShellConstEdgeHandle b) {
        return shell.GetConstEdgeLength(a) < shell.GetConstEdgeLength(b);
    });
    return picked;
}

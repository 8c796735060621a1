// Whole-shell rewrites of the const edges, made on a working copy where they
// touch many const edges at once.
#include "kernel/const_edge_rewrites.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/printf.h"
#include "kernel/compound_edit.h"

namespace {

using RewriteVertexList = KvArray<KvShellVertexHandle, 1>;

// One fold-back of an open list, or false. A fold at i retraces the list
// around L[i]; when the retrace reaches the first vertex the list starts at
// L[i], when it reaches the last one it ends there.
bool FixFoldAt(RewriteVertexList& list, int64_t i) {
    // Needs 1 <= i <= c - 2. The two indices move outwards together and the function returns as
    // soon as either reaches an end, so neither leaves the list. A retrace that breaks off earlier
    // leaves the list as it was.
    const int64_t c = list.GetN();
    for (int64_t m = 0;; ++m) {
        const int64_t a = i - 1 - m, b = i + 1 + m;
        if (list[a] != list[b]) return false;
        if (a == 0) {
            // With A B A C and i = 1, both neighbours are A and a is 0, so the list becomes B A C.
            RewriteVertexList rest;
            rest.Set(c - i, list.GetArray() + i);
            list = rest;
            return true;
        }
        // With A B C B and i = 2, b is 3, the last index, so the first three vertices stay: A B C.
        if (b == c - 1) {
            list.Set(i + 1, list.GetArray());
            return true;
        }
    }
}

void SetList(KvShellConstEdgeContainer& work, const KvShell& shell, KvShellConstEdgeHandle ce,
             const RewriteVertexList& list) {
    work.ModifyConstEdgeVtList(ce, shell, list.GetN(), list.GetArray());
}

void FixFoldBacks(KvShellConstEdgeContainer& work, const KvShell& shell, KvShellConstEdgeHandle ce) {
    // Every fix shortens the list by at least one vertex and can expose another fold, so the
    // stored list is read again until a full pass finds nothing.
    for (bool fixed = true; fixed;) {
        fixed = false;
        RewriteVertexList list = ce->payload.vertexList;
        for (int64_t i = 1; i + 1 < list.GetN(); ++i) {
            // Equal neighbours only hint at a fold. In A B C B D the retrace around C stops at A
            // against D, so that list is kept.
            if (list[i - 1] != list[i + 1] || !FixFoldAt(list, i)) continue;
            SetList(work, shell, ce, list);
            std::printf("Fixed wrap-around\n");
            fixed = true;
        }
    }
}

// One repeated go-around of the list, or false.
bool FixGoAround(RewriteVertexList& list) {
    const int64_t c = list.GetN();
    // v is a place where the first vertex comes back, and j counts how many vertices from there
    // repeat the start of the list.
    for (int64_t v = 1; v < c; ++v) {
        if (list[v] != list[0]) continue;
        int64_t j = 0;
        while (j < v && v + j < c && list[v + j] == list[j]) ++j;
        // A B C A B C matches fully at v = 3, so the first three vertices go and A B C remains.
        if (j == v) {
            RewriteVertexList rest;
            rest.Set(c - v, list.GetArray() + v);
            list = rest;
            std::printf("Fixed complete go around\n");
            return true;
        }
        // A B C D A B matches two vertices at v = 4 and then ends, so it is cut back to A B C D A.
        // Asking for j >= 2 spares a list that merely closes on its first vertex, such as A B C A,
        // where j is 1.
        if (j >= 2 && v + j == c) {
            list.Set(v + 1, list.GetArray());
            std::printf("Fixed partial go around\n");
            return true;
        }
    }
    return false;
}

void FixGoArounds(KvShellConstEdgeContainer& work, const KvShell& shell, KvShellConstEdgeHandle ce) {
    if (ce->payload.vertexList.GetN() < 2) return;
    for (RewriteVertexList list = ce->payload.vertexList; FixGoAround(list); list = ce->payload.vertexList)
        SetList(work, shell, ce, list);
}

bool SameLabels(const KvShellConstEdgeContainer& work, KvShellConstEdgeHandle a, KvShellConstEdgeHandle b) {
    // A missing or empty label matches nothing, not even another empty one, so unlabelled const
    // edges are not joined to each other.
    const char* la = work.GetConstEdgeLabel(a);
    const char* lb = work.GetConstEdgeLabel(b);
    return la && lb && *la && *lb && std::strcmp(la, lb) == 0;
}

// One pass of the regrouping over the working copy; true when it changed
// something.
bool RegroupPass(KvShellConstEdgeContainer& work, const KvShell& shell) {
    bool changed = false;
    KvShellConstEdgeList users;
    for (KvShellConstEdgeHandle ce = work.FindNextConstEdge(nullptr); ce; ce = work.FindNextConstEdge(ce)) {
        const RewriteVertexList list = ce->payload.vertexList;
        const int64_t n = list.GetN();
        if (n <= 1 || work.IsLoop(ce) == 1) continue;
        // The loop flag stands for the closing piece, so the repeated last vertex is dropped: A B
        // C A becomes A B C with the flag set.
        if (list[0] == list[n - 1]) {
            work.ModifyConstEdgeVtList(ce, shell, n - 1, list.GetArray());
            work.SetLoopFlag(ce, shell, 1);
            changed = true;
            continue;
        }
        // At most one merge is tried per visit, because list is a copy taken before the merge and
        // its ends may be out of date afterwards. The other end has to wait for a later visit.
        for (KvShellVertexHandle end : {list[0], list[n - 1]}) {
            if (work.FindConstEdgeFromVertex(shell, end, users) != KVOK || users.GetN() != 2) continue;
            KvShellConstEdgeHandle other = users[0] == ce ? users[1] : users[0];
            if (!SameLabels(work, ce, other)) continue;
            KvShellVertexHandle joint = nullptr;
            // The |= evaluates its right side even when changed is already true, so the merge is
            // not skipped.
            changed |= work.MergeConstEdge(joint, ce, shell, other, end) == KVOK;
            break;
        }
    }
    return changed;
}

}  // namespace

int JdDeleteUnusedConstEdgeVertex(JdShellGroup& group, JdShellHandle shell) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    JdCompoundEdit edit(group);
    int fixed = 0;
    std::vector<KvShellConstEdgeHandle> doomed;
    KvArray<KvShellVertexHandle> kept;
    for (KvShellConstEdgeHandle ce = s->FindNextConstEdge(nullptr); ce; ce = s->FindNextConstEdge(ce)) {
        int64_t n = 0;
        const KvShellVertexHandle* list = nullptr;
        int loop = 0;
        s->GetConstEdgeVertexPointer(n, list, loop, ce);
        // The array is reused for each const edge, so it has to be emptied first.
        kept.Set(0, nullptr);
        for (int64_t i = 0; i < n; ++i) {
            int64_t users = 0;
            KvShellPolygonView polygons;
            s->searchTable.FindPolygonListByVertex(users, polygons, &s->shl, list[i]);
            // The order is preserved, and the neighbours of a dropped vertex become consecutive in
            // the new list.
            if (users > 0) kept.Append(list[i]);
        }
        if (kept.GetN() == n) continue;
        ++fixed;
        if (kept.GetN() >= 2)
            group.ModifyConstEdgeVtList(shell, ce, kept.GetN(), kept.GetArray(), kept.GetN() == 2 ? 0 : loop);
        else
            doomed.push_back(ce);
    }
    // Deletion waits until the walk is over, because FindNextConstEdge needs the current const
    // edge to find the one after it.
    for (KvShellConstEdgeHandle ce : doomed) group.DeleteConstEdge(shell, ce);
    edit.Done(1);
    std::printf("%d const edges have been fixed.\n", fixed);
    std::fflush(stdout);
    return 1;
}

int JdReconsiderConstEdge(JdShellGroup& group, JdShellHandle shell, double angle) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    KvShellConstEdgeContainer work(16);
    // All the steps work on this copy; the shell's own const edges are replaced only by the final
    // ApplyConstEdgeContainer.
    s->CopyConstEdgesTo(work);
    for (KvShellConstEdgeHandle ce = work.FindNextConstEdge(nullptr); ce; ce = work.FindNextConstEdge(ce)) {
        // The fold test treats the first and last vertices as real ends, which a loop doesn't
        // have, so loops only get the go-around check.
        if (work.IsLoop(ce) != 1) FixFoldBacks(work, s->shl, ce);
        FixGoArounds(work, s->shl, ce);
    }
    std::fflush(stdout);
    work.SplitOverlappingConstEdge(s->shl, angle, 1);
    return group.ApplyConstEdgeContainer(shell, work);
}

int JdRegroupConstEdgeByName(JdShellGroup& group, JdShellHandle shell) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    KvShellConstEdgeContainer work(16);
    s->CopyConstEdgesTo(work);
    KvPrintf("Re-grouping const-edge by name.\n");
    // A chain of several same-named pieces may need more than one pass, so passes repeat until one
    // changes nothing.
    while (RegroupPass(work, s->shl)) {
    }
    KvPrintf("Done.\n");
    return group.ApplyConstEdgeContainer(shell, work);
}

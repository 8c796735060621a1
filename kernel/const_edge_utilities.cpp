// Replacing a run of vertices inside const edges, and the walk around a
// vertex along const edges.
#include <algorithm>

#include "foundation/printf.h"
#include "kernel/shell_group.h"

namespace {

using VertexList = KvArray<KvShellVertexHandle>;

// Whether old matches the list at `at` (indices taken around the list when
// `cyclic`), read forward or backward.
bool RunAt(const VertexList& list, int64_t at, bool cyclic, int64_t m, const KvShellVertexHandle* old,
           bool backward) {
    const int64_t c = list.GetN();
    for (int64_t j = 0; j < m; ++j) {
        const int64_t k = cyclic ? (at + j) % c : at + j;
        if (list[k] != old[backward ? m - 1 - j : j]) return false;
    }
    return true;
}

}  // namespace

int JdShellGroup::ReplaceVertexSequenceOfConstEdge(JdShellHandle shell, KvShellConstEdgeHandle ce, int64_t nOld,
                                                   const KvShellVertexHandle* oldRun, int64_t nNew,
                                                   const KvShellVertexHandle* newRun) {
    JdShell* s = GetShell(shell);
    if (!s || !s->IsLiveConstEdge(ce) || !oldRun || nOld < 1 || (nNew > 0 && !newRun)) return 0;
    VertexList list;
    int loop = 0;
    s->GetConstEdge(list, loop, ce);
    const int64_t c = list.GetN();
    const bool cyclic = loop == 1;
    if (nOld > c) return 0;
    // The first place the run starts, forward before backward at each place.
    int64_t at = -1;
    bool backward = false;
    for (int64_t i = 0; i <= (cyclic ? c - 1 : c - nOld) && at < 0; ++i) {
        if (RunAt(list, i, cyclic, nOld, oldRun, false)) {
            at = i;
        } else if (RunAt(list, i, cyclic, nOld, oldRun, true)) {
            at = i;
            backward = true;
        }
    }
    if (at < 0) return 0;
    VertexList result;
    auto insertNew = [&] {
        for (int64_t j = 0; j < nNew; ++j) result.Append(newRun[backward ? nNew - 1 - j : j]);
    };
    if (cyclic) {
        // Rotated to start with the run, which the new vertices replace.
        insertNew();
        for (int64_t j = nOld; j < c; ++j) result.Append(list[(at + j) % c]);
    } else {
        for (int64_t j = 0; j < at; ++j) result.Append(list[j]);
        insertNew();
        for (int64_t j = at + nOld; j < c; ++j) result.Append(list[j]);
    }
    return ModifyConstEdgeVtList(s, ce, result.GetN(), result.GetArray(), loop);
}

int JdShellGroup::ReplaceVertexSequenceInConstEdges(JdShellHandle shell, int64_t nOld,
                                                    const KvShellVertexHandle* oldRun, int64_t nNew,
                                                    const KvShellVertexHandle* newRun) {
    JdShell* s = GetShell(shell);
    if (!s || nOld < 2 || nNew < 2) return 0;
    KvShellConstEdgeList users;
    s->FindConstEdgeFromEdgePiece(oldRun[0], oldRun[1], users);
    for (int64_t k = 0; k < users.GetN(); ++k)
        if (std::find(users.begin(), users.begin() + k, users[k]) == users.begin() + k)
            ReplaceVertexSequenceOfConstEdge(s, users[k], nOld, oldRun, nNew, newRun);
    return 1;
}

int JdShell::WalkVertexRingAlongConstEdge(KvArray<KvShellVertexHandle>& out, KvShellVertexHandle v,
                                          KvShellVertexHandle w, const KvShellConstEdgeContainer& container) const {
    out.Set(0, nullptr);
    KvArray<KvShellVertexHandle> candidates;
    searchTable.GetConnectedVertexList(candidates, &shl, v);
    if (candidates.GetN() == 0) return 0;
    candidates.Alloc(std::remove(candidates.begin(), candidates.end(), w) - candidates.begin(), 1);
    KvArray<KvShellVertexHandle> joined;  // joined to v by const edges
    container.GetConstEdgeConnectedVertex(joined, shl, v);
    // Two walkers leave w; each takes the first untaken neighbour of v it can
    // reach along a const edge per pass, so they go round in both directions.
    KvShellVertexHandle walker[2] = {w, w};
    for (bool moved = true; moved;) {
        moved = false;
        for (KvShellVertexHandle& at : walker) {
            if (!at) continue;
            KvArray<KvShellVertexHandle> next;
            container.GetConstEdgeConnectedVertex(next, shl, at);
            KvShellVertexHandle* taken = std::find_first_of(next.begin(), next.end(), candidates.begin(), candidates.end());
            if (taken == next.end()) continue;
            const KvShellVertexHandle u = *taken;
            candidates.Alloc(std::remove(candidates.begin(), candidates.end(), u) - candidates.begin(), 1);
            moved = true;
            if (joined.GetN() == 0) KvErrorPrintf("connA mustn't be empty!!!   \n");
            if (std::find(joined.begin(), joined.end(), u) != joined.end()) {
                at = nullptr;
            } else {
                out.Append(u);
                at = u;
            }
        }
    }
    return 1;
}

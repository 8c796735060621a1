/*
 * Replaces two polygons that share an edge by one polygon over their joint outline. The outline is
 * built and checked first, so a refusal at that stage leaves the shell untouched. Const edges that
 * ran along the vanishing border are then moved onto the outline, while the search table still
 * shows both polygons there. After that one polygon takes the outline, the other is deleted, and
 * vertices without users go too. If such a vertex must stay, the whole merge is undone through the
 * group's undo mark.
 */
#include "kernel/polygon_merge.h"

#include <algorithm>
#include <vector>

#include "foundation/printf.h"
#include "kernel/facet_cleanup.h"
#include "kernel/local_shape.h"

namespace {

using MergeVertexList = std::vector<KvShellVertexHandle>;

// State of a single merge. Run fills outline_ before it calls Reroute, which searches it for the
// ends of the shared run.
class PolygonMerge {
public:
    PolygonMerge(JdShellGroup& group, JdShellHandle shell, KvShellPolygonHandle g, KvShellPolygonHandle h)
        : group_(group), shell_(shell), s_(*shell), shl_(shell->shl), g_(g), h_(h) {}

    int Run(KvShellVertexHandle a, KvShellVertexHandle b, const KvVec3& normal);

private:
    // Used by exactly two polygons, G and H.
    bool Shared(KvShellVertexHandle u, KvShellVertexHandle w) const {
        int64_t n = 0;
        KvShellPolygonView list;
        if (!s_.searchTable.FindPolygonListByEdge(n, list, &shl_, u, w) || n != 2) return false;
        return (list[0] == g_ && list[1] == h_) || (list[0] == h_ && list[1] == g_);
    }
    // True when exactly G and H use the vertex, in either order. Run consults it only for a
    // printed warning, which does not stop the merge.
    bool OnlyInGH(KvShellVertexHandle v) const {
        int64_t n = 0;
        KvShellPolygonView list;
        if (!s_.searchTable.FindPolygonListByVertex(n, list, &shl_, v) || n != 2) return false;
        return (list[0] == g_ && list[1] == h_) || (list[0] == h_ && list[1] == g_);
    }
    MergeVertexList Loop(KvShellPolygonHandle p) const {
        int64_t n = 0;
        const KvShellVertexHandle* list = nullptr;
        shl_.GetVertexListOfPolygon(n, list, p);
        return MergeVertexList(list, list + n);
    }
    void Reroute(KvShellConstEdgeHandle ce);
    double PathLength(const MergeVertexList& path) const {
        double length = 0.0;
        for (size_t i = 0; i + 1 < path.size(); ++i) length += shl_.GetEdgeLength(path[i], path[i + 1]);
        return length;
    }

    JdShellGroup& group_;
    JdShellHandle shell_;
    JdShell& s_;
    KvShell& shl_;
    KvShellPolygonHandle g_, h_;
    MergeVertexList outline_;
};

// Removes back-and-forth spikes centred at the junction s, keeping the other
// junction's position in step.
void RemoveSpikesAt(MergeVertexList& list, int64_t s, int64_t& other, bool loop) {
    // Both junction indices drop by one when an element before them goes. An index equal to the
    // erased position stays and then names the element that followed.
    auto erase = [&](int64_t at) {
        list.erase(list.begin() + at);
        if (other > at) --other;
        if (s > at) --s;
    };
    auto size = [&] { return static_cast<int64_t>(list.size()); };
    if (loop) {
        while (size() > 2) {
            const int64_t before = (s - 1 + size()) % size(), after = (s + 1) % size();
            if (list[before] != list[after]) break;
            // With A B C B D and s at C, this drops the second B, then C, leaving A B D with s
            // back on B, where the next spike is looked for.
            erase(after);
            erase(s);
            s = (s - 1 + size()) % size();
            if (other >= size()) other %= size();
        }
        return;
    }
    // The ends of an open list are never a spike's centre, so the first and last vertex stay in
    // place.
    while (s > 0 && s < size() - 1 && list[s - 1] == list[s + 1]) {
        const int64_t centre = s;
        erase(centre);
        erase(centre);
        s = centre - 1;
    }
}

void PolygonMerge::Reroute(KvShellConstEdgeHandle ce) {
    KvArray<KvShellVertexHandle> vertices;
    int loop = 0;
    if (!s_.GetConstEdge(vertices, loop, ce)) return;
    const MergeVertexList l(vertices.begin(), vertices.end());
    const int64_t n = static_cast<int64_t>(l.size());
    if (n < 2) return;
    // Piece i runs from l[i] to l[i + 1]; the last index is the closing piece, which exists only
    // in a loop.
    auto shared = [&](int64_t i) {
        if (i < n - 1) return Shared(l[i], l[i + 1]);
        return loop == 1 && Shared(l[n - 1], l[0]);
    };
    // Starting from the closing piece lets a run that wraps past the start of a loop be
    // recognised. With six vertices and pieces 5 and 0 shared, exit becomes 1 and entry 5. A loop
    // that is shared all the way round has neither and is left alone.
    bool previous = loop == 1 && shared(n - 1);
    int64_t entry = -1, exit = -1;
    for (int64_t i = 0; i < n && (entry < 0 || exit < 0); ++i) {
        const bool now = shared(i);
        if (now && !previous && entry < 0) entry = i;
        if (!now && previous && exit < 0) exit = i;
        previous = now;
    }
    if (entry < 0 || exit < 0) return;
    const auto in = [&](KvShellVertexHandle v) {
        return static_cast<int64_t>(std::find(outline_.begin(), outline_.end(), v) - outline_.begin());
    };
    const int64_t m = static_cast<int64_t>(outline_.size());
    const int64_t from = in(l[entry]), to = in(l[exit]);
    if (from >= m || to >= m) return;
    MergeVertexList forward, backward;
    // The outline offers two ways between the junctions: for m = 6, from = 1 and to = 4, forward
    // takes 1 2 3 4 and backward 1 0 5 4.
    for (int64_t k = from;; k = (k + 1) % m) {
        forward.push_back(outline_[k]);
        if (k == to) break;
    }
    for (int64_t k = from;; k = (k - 1 + m) % m) {
        backward.push_back(outline_[k]);
        if (k == to) break;
    }
    if (forward.size() < 2 || backward.size() < 2) return;
    const double lf = PathLength(forward), lb = PathLength(backward);
    // The shorter way wins; at equal length the choice depends only on the two positions.
    const MergeVertexList& path = lf < lb ? forward : (lb < lf ? backward : (from < to ? backward : forward));
    MergeVertexList list;
    int64_t start = 0, rejoin = 0;
    if (entry < exit) {
        list.assign(l.begin(), l.begin() + entry);
        start = static_cast<int64_t>(list.size());
        // The path's last vertex is left out because l[exit] supplies it. For P A S B Q with A S B
        // shared and the path A X B, the list becomes P A X B Q, with start = 1 and rejoin = 3.
        list.insert(list.end(), path.begin(), path.end() - 1);
        rejoin = static_cast<int64_t>(list.size());
        list.insert(list.end(), l.begin() + exit, l.end());
    } else if (loop == 1) {
        // The run wraps here, so the kept part begins at l[exit]. That puts the rejoining junction
        // at index 0.
        list.assign(l.begin() + exit, l.begin() + entry);
        start = static_cast<int64_t>(list.size());
        list.insert(list.end(), path.begin(), path.end() - 1);
        rejoin = 0;
    } else {
        return;
    }
    // A const edge that already followed part of the path would now double back at a junction: X A
    // X B becomes X B.
    RemoveSpikesAt(list, start, rejoin, loop == 1);
    int64_t unused = start;
    RemoveSpikesAt(list, rejoin, unused, loop == 1);
    // Going from the back keeps the indices still to be visited valid after an erase.
    for (int64_t k = static_cast<int64_t>(list.size()) - 1; k >= 0 && list.size() > 1; --k) {
        const int64_t next = k + 1 < static_cast<int64_t>(list.size()) ? k + 1 : (loop == 1 ? 0 : -1);
        if (next >= 0 && next != k && list[k] == list[next]) list.erase(list.begin() + k);
    }
    // A loop reduced to two vertices is stored as open, since closing it would run the same piece
    // twice. With one vertex left no edge remains, so the const edge is deleted.
    if (list.size() > 1)
        group_.ModifyConstEdgeVtList(shell_, ce, static_cast<int64_t>(list.size()), list.data(),
                                     list.size() == 2 ? 0 : loop);
    else
        group_.DeleteConstEdge(shell_, ce);
}

int PolygonMerge::Run(KvShellVertexHandle a, KvShellVertexHandle b, const KvVec3& normal) {
    const MergeVertexList lg = Loop(g_), lh = Loop(h_);
    const double areaG = shl_.GetAreaOfPolygon(g_), areaH = shl_.GetAreaOfPolygon(h_);
    // Room for the corners of both loops; the merge reports the length used in m, and the list is
    // cut to it.
    outline_.resize(lg.size() + lh.size());
    int64_t m = 0;
    if (!JdMergeVertexLoopAlongEdge(m, outline_.data(), static_cast<int64_t>(lg.size()), lg.data(),
                                    static_cast<int64_t>(lh.size()), lh.data(), a, b))
        return 0;
    outline_.resize(static_cast<size_t>(m));
    MergeVertexList sorted = outline_;
    std::sort(sorted.begin(), sorted.end());
    // Equal neighbours after sorting mean that the outline passes through a vertex twice, and such
    // a merge is refused.
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return 0;
    const JdShellUndoMark mark = group_.GetUndoMark();
    MergeVertexList all = lg;
    for (KvShellVertexHandle v : lh)
        if (std::find(all.begin(), all.end(), v) == all.end()) all.push_back(v);
    // Three corners already form a triangle, so the check starts at four.
    if (m >= 4) {
        std::vector<KvVec3> at(static_cast<size_t>(m));
        for (int64_t i = 0; i < m; ++i) shl_.GetVertexPosition(at[i], outline_[i]);
        if (!JdCheckDividesIntoTriangles(m, at.data())) return 0;
    }
    // The pieces are collected before any change, because Shared needs both polygons still on the
    // edge.
    std::vector<std::pair<KvShellVertexHandle, KvShellVertexHandle>> pieces;
    for (size_t i = 0; i < lg.size(); ++i) {
        const KvShellVertexHandle u = lg[(i + lg.size() - 1) % lg.size()], w = lg[i];
        if (Shared(u, w)) pieces.emplace_back(u, w);
    }
    for (KvShellVertexHandle v : all) {
        if (!OnlyInGH(v)) continue;
        int64_t count = 0;
        const KvShellConstEdgeHandle* users = nullptr;
        if (!s_.FindConstEdgeFromVertex(v, count, users) || count == 0) continue;
        KvErrorPrintf("JdMergePolygonAlongEdge()\n");
        KvErrorPrintf("  Warning: A const-edge is using at least one non-surviving vertex.\n");
        KvErrorPrintf("  Vt Key=%d\n", static_cast<int>(shl_.GetSearchKey(v)));
    }
    for (const auto& [u, w] : pieces) {
        KvArray<KvShellConstEdgeHandle, 4> users;
        s_.FindConstEdgeFromEdgePiece(u, w, users);
        for (KvShellConstEdgeHandle ce : users)
            if (s_.IsLiveConstEdge(ce)) Reroute(ce);
    }
    // The larger polygon survives; at equal areas H does.
    const KvShellPolygonHandle keep = areaG > areaH ? g_ : h_, drop = keep == g_ ? h_ : g_;
    group_.ModifyPolygon(shell_, keep, m, outline_.data());
    // A normal shorter than the tolerance is not applied.
    if (normal.SquareLength() >= KvTolerance * KvTolerance) group_.SetNormalOfPolygon(shell_, keep, normal);
    group_.DeletePolygon(shell_, drop);
    for (KvShellVertexHandle v : all) {
        if (shl_.GetVertexReferenceCount(v) != 0) continue;
        // Which vertices lost their last user is known only after both polygon changes, so this
        // refusal has to roll back to the mark, rerouted const edges included. Clearing the redo
        // list keeps the abandoned merge from being redone.
        if (s_.IsVertexNodeConst(v)) {
            group_.UndoToMark(mark);
            group_.ClearRedoList();
            return 0;
        }
        group_.RemoveVertexFromConstEdge(shell_, v);
        group_.DeleteVertex(shell_, v);
    }
    return 1;
}

}  // namespace

int JdMergePolygonAlongEdge(JdShellGroup& group, JdShellHandle shell, KvShellVertexHandle a, KvShellVertexHandle b,
                            const KvVec3& normal) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    int64_t n = 0;
    KvShellPolygonView list;
    // Exactly two distinct polygons must use the edge; a border edge, an edge with three users, or
    // one polygon listed twice gives 0.
    if (!s->searchTable.FindPolygonListByEdge(n, list, &s->shl, a, b) || n != 2 || list[0] == list[1]) return 0;
    PolygonMerge merge(group, shell, list[0], list[1]);
    return merge.Run(a, b, normal);
}

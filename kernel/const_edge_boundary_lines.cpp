// Const edges laid along face-group boundary lines, and const edges put
// back onto shell edges after coincident vertices were merged.
#include <algorithm>
#include <vector>

#include "foundation/fixed_key_hash_table.h"
#include "kernel/compound_edit.h"
#include "kernel/const_edge_derivations.h"
#include "kernel/feature_lines.h"

namespace {

// With loop 1 the piece from the last vertex back to the first belongs to the line as well.
struct Chain {
    KvArray<KvShellVertexHandle> vertices;
    int loop = 0;
};

// Gathers the lines and leaves the shell as it is. The pieces of a taken line go into used_, so
// that later vertices on the same line do not trace it again.
class BoundaryLines {
public:
    explicit BoundaryLines(const JdShell& s) : s_(s), used_(16) {
        used_.EnableAutoResizing();
        criterion_.mode = 6;  // face-group boundary not covered by a counted const edge
    }

    // Two free candidate pieces mean that v lies inside a line or on a closed one. With one, or
    // with three and more, v is an end or a junction, and a line is traced from v along each
    // piece.
    void Visit(KvShellVertexHandle v) {
        KvArray<KvShellVertexHandle, 16> around;
        s_.searchTable.GetConnectedVertexList(around, &s_.shl, v);
        // Counting down keeps the deletion right: the element swapped into slot k comes from the
        // end and has been tested already.
        for (int64_t k = around.GetN() - 1; k >= 0; --k)
            if (Used(v, around[k]) || !IsCandidate(v, around[k])) around.DeleteBySwapping(k);
        if (around.GetN() == 2) {
            InsideLine(v, around[0], around[1]);
            return;
        }
        for (KvShellVertexHandle n : around) {
            // A line closed back onto v through an earlier neighbour is
            // already taken; tracing it again would lay it twice.
            if (Used(v, n)) continue;
            Chain chain;
            if (!s_.TestFeatureEdge(chain.vertices, v, n, criterion_)) continue;
            Take(chain);
        }
    }

    const std::vector<Chain>& Chains() const { return chains_; }

private:
    bool IsCandidate(KvShellVertexHandle a, KvShellVertexHandle b) const {
        return s_.IsEdgePieceConstrained(a, b) != 1 && s_.IsFaceGroupBoundaryEdge(a, b) == 1;
    }

    bool Used(KvShellVertexHandle a, KvShellVertexHandle b) const {
        const uint32_t keys[2] = {s_.shl.GetSearchKey(a), s_.shl.GetSearchKey(b)};
        return used_.FindElement(2, keys) != nullptr;
    }

    void MarkUsed(KvShellVertexHandle a, KvShellVertexHandle b) {
        const uint32_t keys[2] = {s_.shl.GetSearchKey(a), s_.shl.GetSearchKey(b)};
        if (!used_.FindElement(2, keys)) used_.AddElement(2, keys, 1);
    }

    void InsideLine(KvShellVertexHandle v, KvShellVertexHandle p, KvShellVertexHandle q) {
        Chain chain;
        if (s_.FindFeatureLoop(chain.vertices, v, p, criterion_)) {
            chain.loop = 1;
        } else {
            // The line is open, so it is traced both ways from v and joined. a goes in backwards
            // without a[0], because b brings v itself: a = v, p, x and b = v, q, y give x, p, v,
            // q, y.
            KvArray<KvShellVertexHandle> a, b;
            s_.TestFeatureEdge(a, v, p, criterion_);
            s_.TestFeatureEdge(b, v, q, criterion_);
            for (int64_t i = a.GetN() - 1; i >= 1; --i) chain.vertices.Append(a[i]);
            for (KvShellVertexHandle w : b) chain.vertices.Append(w);
        }
        if (chain.vertices.GetN() >= 2) Take(chain);
    }

    void Take(Chain& chain) {
        const KvArray<KvShellVertexHandle>& w = chain.vertices;
        // Marking comes before the move below, because w refers to the vertices inside chain.
        for (int64_t i = 0; i + 1 < w.GetN(); ++i) MarkUsed(w[i], w[i + 1]);
        if (chain.loop) MarkUsed(w[w.GetN() - 1], w[0]);
        chains_.push_back(std::move(chain));
    }

    const JdShell& s_;
    JdShellFeatureEdgeCriterion criterion_;
    JdShellEdgeSet used_;
    std::vector<Chain> chains_;
};

// The sorted face-group ids along an edge; false when a polygon on it has
// no face group or one with a negative id.
bool Signature(std::vector<int32_t>& out, const JdShell& s, KvShellVertexHandle a, KvShellVertexHandle b) {
    out.clear();
    int64_t n = 0;
    KvShellPolygonView users;
    s.searchTable.FindPolygonListByEdge(n, users, &s.shl, a, b);
    for (int64_t i = 0; i < n; ++i) {
        JdShellFaceGroupHandle fg = s.FindFaceGroupFromPolygon(users[i]);
        if (!fg || s.GetFaceGroupId(fg) < 0) return false;
        out.push_back(s.GetFaceGroupId(fg));
    }
    // Sorting lets two edges compare equal whatever the order of their polygons: 7, 3 and 3, 7
    // both give 3, 7.
    std::sort(out.begin(), out.end());
    return true;
}

// One pass from the front of L; true when a vertex was replaced.
bool ReconnectPass(const JdShell& s, KvArray<KvShellVertexHandle>& L) {
    bool changed = false;
    const KvShellSearchTable& table = s.searchTable;
    std::vector<int32_t> wanted, other;
    // Finds a piece on the shell followed by one that no polygon uses, and puts another vertex at
    // the far end of the second. The new vertex serves the next step, so a run of loose pieces can
    // be mended in turn: in p, q, r, s with only p-q on the shell, r is replaced first, then s is
    // sought from the new r.
    for (int64_t l = 0; l + 2 < L.GetN(); ++l) {
        const int64_t used = table.GetNumPolygonUsingEdge(&s.shl, L[l], L[l + 1]);
        if (used < 2 || table.GetNumPolygonUsingEdge(&s.shl, L[l + 1], L[l + 2]) != 0) continue;
        if (!Signature(wanted, s, L[l], L[l + 1])) break;
        KvArray<KvShellVertexHandle, 16> around;
        table.GetConnectedVertexList(around, &s.shl, L[l + 1]);
        for (KvShellVertexHandle c : around) {
            // The replacement piece must be free of const edges and have as many polygons, with
            // the same face-group ids, as the piece before it, so that the line goes on along the
            // same kind of boundary. The first neighbour that fits is taken.
            if (s.IsEdgePieceConstrained(L[l + 1], c) == 1) continue;
            if (table.GetNumPolygonUsingEdge(&s.shl, L[l + 1], c) != used) continue;
            if (!Signature(other, s, L[l + 1], c) || other != wanted) continue;
            L[l + 2] = c;
            changed = true;
            break;
        }
    }
    return changed;
}

}  // namespace

int JdAddConstEdgeOnFaceGroupBoundary(JdShellGroup& group, JdShellHandle shell) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    JdCompoundEdit edit(group);
    BoundaryLines lines(*s);
    // All lines are traced before the first const edge is added, since the candidate test asks
    // which pieces are constrained and its answers would change midway.
    for (KvShellVertexHandle v = s->shl.FindNextVertex(nullptr); v; v = s->shl.FindNextVertex(v)) lines.Visit(v);
    for (const Chain& c : lines.Chains())
        group.AddConstEdge(shell, c.vertices.GetN(), c.vertices.GetArray(), c.loop);
    return edit.Done(1);
}

void JdReconnectConstEdgeToShellEdge(JdShellGroup& group, JdShellHandle shell) {
    JdShell* s = group.GetShell(shell);
    if (!s) return;
    JdCompoundEdit edit(group);
    std::vector<KvShellConstEdgeHandle> all;
    // The handles are collected first, so that modifying a const edge below cannot disturb the
    // step to the next one.
    for (KvShellConstEdgeHandle ce = s->FindNextConstEdge(nullptr); ce; ce = s->FindNextConstEdge(ce)) all.push_back(ce);
    for (KvShellConstEdgeHandle ce : all) {
        KvArray<KvShellVertexHandle> L;
        int loop = 0;
        s->GetConstEdge(L, loop, ce);
        if (loop) continue;
        bool changed = false;
        // A pass mends only behind a piece that is on the shell, so loose pieces at the front need
        // a second pass from the other end. The two reversals restore the list's own order.
        for (int pass = 0; pass < 2; ++pass) {
            changed = ReconnectPass(*s, L) || changed;
            std::reverse(L.begin(), L.end());
        }
        if (changed) group.ModifyConstEdgeVtList(shell, ce, L.GetN(), L.GetArray(), loop);
    }
    edit.Done(0);
}

// Two T-junctions one piece apart become one junction; a chain that runs to
// a vertex and straight back is cut short.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "foundation/printf.h"
#include "shell/search_table.h"
#include "shelltools/constedge/const_edge_container.h"

namespace {

using Chain = std::vector<KvShellVertexHandle>;

// Where v has two const-edge neighbours left, joins the two const edges
// there (or closes a single one whose ends meet there).
void JoinAt(KvShellConstEdgeContainer& ce, const KvShell& shell, KvShellVertexHandle v, bool closeSingle) {
    if (ce.GetNumConstEdgeConnectedVertex(shell, v) != 2) return;
    KvArray<KvShellConstEdgeHandle, 4> at;
    ce.FindConstEdgeFromVertex(shell, v, at);
    KvShellVertexHandle joint = nullptr;
    if (at.GetN() == 2) ce.MergeConstEdge(joint, at[0], shell, at[1], v);
    else if (closeSingle && at.GetN() == 1) ce.MergeConstEdge(joint, at[0], shell, nullptr, v);
}

}  // namespace

// Moves the const edge that ends with the piece c-a so that it ends at b instead, then merges the
// two const edges left at a. A chain a, c, d becomes b, c, d. The mesh edge c-b must exist and be
// free, which CanRotateConstEdgePiece checks and this method does not.
KVRESULT KvShellConstEdgeContainer::ApplyRotation(const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b,
                                                  KvShellVertexHandle c) {
    int64_t count = 0;
    const KvShellConstEdgeHandle* list = nullptr;
    FindConstEdgeFromEdgePiece(shell, c, a, count, list);
    if (count != 1 || IsLoop(list[0]) == 1) return KVERR;
    const KvShellConstEdgeHandle p = list[0];
    Chain chain = KvConstEdgeChain(*this, p);
    if (chain.empty()) return KVERR;
    if (chain.front() == a) chain.front() = b;
    else if (chain.back() == a) chain.back() = b;
    else return KVERR;
    ModifyConstEdgeVtList(p, shell, static_cast<int64_t>(chain.size()), chain.data());
    // This lookup has to follow the update, because until then p itself still ends at a and would
    // be counted. A junction of three const edges leaves two here, which then run through a as
    // one.
    KvArray<KvShellConstEdgeHandle, 4> left;
    FindConstEdgeFromVertex(shell, a, left);
    if (left.GetN() == 2) {
        KvShellVertexHandle joint = nullptr;
        MergeConstEdge(joint, left[0], shell, left[1], a);
    } else {
        printf("KvShellConstEdgeContainer::ApplyRotation()\n");
        printf("  nCe is supposed to be two.\n");
    }
    return KVOK;
}

// Picks the neighbour whose larger angle to the other two is smallest, which is the stem of a T.
// With p, q and r at 0, 90 and 180 degrees around j, the larger angles are 180, 90 and 180, so q
// is returned. The result is null if a neighbour coincides with j.
KvShellVertexHandle KvShellConstEdgeContainer::FindJunctionBranch(const KvShell& shell, KvShellVertexHandle j,
                                                                  KvShellVertexHandle p, KvShellVertexHandle q,
                                                                  KvShellVertexHandle r) const {
    const KvVec3 pj = KvShellVertexPosition(shell, j);
    KvVec3 d[3] = {KvShellVertexPosition(shell, p) - pj, KvShellVertexPosition(shell, q) - pj, KvShellVertexPosition(shell, r) - pj};
    for (KvVec3& x : d)
        if (!x.Normalize()) return nullptr;
    auto angle = [&](int u, int v) { return std::acos(std::clamp(d[u].Dot(d[v]), -1.0, 1.0)); };
    // Middle q between p and r, then r between q and p, then p between r and q.
    const int order[3][3] = {{1, 0, 2}, {2, 1, 0}, {0, 2, 1}};
    const KvShellVertexHandle vertex[3] = {p, q, r};
    KvShellVertexHandle best = nullptr;
    double bestLargest = 0.0;
    for (const auto& o : order) {
        const double largest = std::max(angle(o[0], o[1]), angle(o[0], o[2]));
        if (!best || largest < bestLargest) {
            best = vertex[o[0]];
            bestLargest = largest;
        }
    }
    return best;
}

// Tests whether the piece c-a may be replaced by c-b, without changing anything. The score is
// written only after the geometric and mesh tests have passed, so callers should compare scores
// only for rotations that returned KVOK.
KVRESULT KvShellConstEdgeContainer::CanRotateConstEdgePiece(double& score, const KvShell& shell, double flatnessAngle,
                                                            double junctionAngle, double continuationAngle,
                                                            KvShellVertexHandle a, KvShellVertexHandle b,
                                                            KvShellVertexHandle c) const {
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) return KVERR;
    KvVec3 ca = KvShellVertexPosition(shell, a) - KvShellVertexPosition(shell, c), cb = KvShellVertexPosition(shell, b) - KvShellVertexPosition(shell, c);
    if (!ca.Normalize() || !cb.Normalize()) return KVERR;
    if (ca.Dot(cb) < std::cos(junctionAngle)) return KVERR;
    int64_t count = 0;
    KvShellPolygonView users;
    table->FindPolygonListByEdge(count, users, &shell, c, a);
    if (count != 2 || std::fabs(shell.ComputeDihedralAngle(users[0], users[1])) > flatnessAngle) return KVERR;
    // The replacement must run along an existing polygon edge that is still free, or two const
    // edges would lie on the same piece.
    if (table->GetNumPolygonUsingEdge(&shell, c, b) < 1 || IsEdgePieceConstrained(shell, c, b) == 1) return KVERR;
    score = -GetMinContinuationCos(shell, b, c, nullptr);
    return score <= std::cos(continuationAngle) ? KVOK : KVERR;
}

// Looks for two neighbouring vertices r and p3 with three const-edge neighbours each, and moves
// the stem of one over to the other. Moving r's stem p2 leaves r with two neighbours, which
// ApplyRotation merges, and gives p3 a fourth. KVERR means that nothing was moved.
KVRESULT KvShellConstEdgeContainer::ResolveAdjacentJunction(const KvShell& shell, double flatnessAngle,
                                                            double junctionAngle, double continuationAngle) {
    bool rotated = false;
    KvArray<KvShellVertexHandle, 4> n, n3;
    for (KvShellVertexHandle r = shell.FindNextVertex(nullptr); r; r = shell.FindNextVertex(r)) {
        if (GetNumConstEdgeConnectedVertex(shell, r) != 3) continue;
        GetConstEdgeConnectedVertex(n, shell, r);
        if (n.GetN() != 3) continue;
        const KvShellVertexHandle p2 = FindJunctionBranch(shell, r, n[0], n[1], n[2]);
        if (!p2) continue;
        const std::vector<KvShellVertexHandle> around(n.begin(), n.end());
        for (KvShellVertexHandle p3 : around) {
            // The link r-p3 must not be the stem of either junction, since the stem is the piece
            // that moves; the test of p4 against r does the same from the other side.
            if (p3 == p2 || GetNumConstEdgeConnectedVertex(shell, p3) != 3) continue;
            GetConstEdgeConnectedVertex(n3, shell, p3);
            if (n3.GetN() != 3) continue;
            const KvShellVertexHandle p4 = FindJunctionBranch(shell, p3, n3[0], n3[1], n3[2]);
            if (!p4 || p4 == r) continue;
            double s1 = 0.0, s2 = 0.0;
            const bool d = CanRotateConstEdgePiece(s1, shell, flatnessAngle, junctionAngle, continuationAngle, r, p3, p2);
            const bool g = CanRotateConstEdgePiece(s2, shell, flatnessAngle, junctionAngle, continuationAngle, p3, r, p4);
            // Any applied rotation counts, not only the last one tried.
            if (d && (!g || s1 > s2)) rotated = ApplyRotation(shell, r, p3, p2) || rotated;
            else if (g) rotated = ApplyRotation(shell, p3, r, p4) || rotated;
        }
    }
    return rotated ? KVOK : KVERR;
}

KVRESULT KvShellConstEdgeContainer::CutAllSharpCorner(const KvShell& shell, double coplanarityAngle,
                                                      double spikeAngle) {
    const double c = std::cos(spikeAngle);
    bool cut = false;
    KvArray<KvShellVertexHandle, 4> n;
    for (KvShellVertexHandle r = shell.FindNextVertex(nullptr); r; r = shell.FindNextVertex(r)) {
        GetConstEdgeConnectedVertex(n, shell, r);
        if (n.GetN() != 2) continue;
        // Both directions point away from r, so a straight passage gives -1 and a spike nearly 1.
        // With spikeAngle at 30 degrees the limit is 0.866; neighbours 20 degrees apart give 0.940
        // and go to CutSharpCorner.
        KvVec3 dx = KvShellVertexPosition(shell, n[0]) - KvShellVertexPosition(shell, r), dy = KvShellVertexPosition(shell, n[1]) - KvShellVertexPosition(shell, r);
        if (!dx.Normalize() || !dy.Normalize()) continue;
        if (dx.Dot(dy) > c) cut = CutSharpCorner(shell, coplanarityAngle, r, n[0], n[1]) || cut;
    }
    return cut ? KVOK : KVERR;
}

namespace {

// The other polygon of an edge used by exactly two, one of them `shared`.
KvShellPolygonHandle OtherOf(const KvShellPolygonView& users, KvShellPolygonHandle shared) {
    return users[0] == shared ? users[1] : (users[1] == shared ? users[0] : nullptr);
}

// W without the shortcut piece between its adjacent entries x and y: a loop
// opens there, an open chain loses an end or splits in two.
void LeaveOutShortcut(Chain& w, Chain& second, int& loop, KvShellVertexHandle x, KvShellVertexHandle y) {
    const size_t n = w.size();
    for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n;
        if (!loop && j == 0) break;
        const bool pair = (w[i] == x && w[j] == y) || (w[i] == y && w[j] == x);
        if (!pair) continue;
        if (loop) {
            // The rotation puts the shortcut between the last and first entry, where an open chain
            // has no piece. The loop p, x, y, q becomes the open chain y, q, p, x.
            std::rotate(w.begin(), w.begin() + static_cast<int64_t>(j), w.end());
            loop = 0;
        } else if (i == 0) {
            w.erase(w.begin());
        } else if (j == n - 1) {
            w.pop_back();
        } else {
            // The open chain p, x, y, q splits into p, x and y, q. The tail has to be copied
            // before resize drops it.
            second.assign(w.begin() + static_cast<int64_t>(j), w.end());
            w.resize(j);
        }
        return;
    }
}

}  // namespace

// Cuts the corner at r by leading the const edge straight from x to y. The edges r-x and r-y must
// share one polygon, have nearly coplanar polygons on their outer sides, and belong to the same
// single const edge. The new chain is built beside the old one, f, which is deleted once the
// result is accepted.
KVRESULT KvShellConstEdgeContainer::CutSharpCorner(const KvShell& shell, double coplanarityAngle,
                                                   KvShellVertexHandle r, KvShellVertexHandle x,
                                                   KvShellVertexHandle y) {
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) return KVERR;
    const double a0 = shell.ComputeAngleCos(x, r, y);
    int64_t nx = 0, ny = 0;
    KvShellPolygonView ux, uy;
    table->FindPolygonListByEdge(nx, ux, &shell, r, x);
    table->FindPolygonListByEdge(ny, uy, &shell, r, y);
    if (nx != 2 || ny != 2 || table->GetNumPolygonUsingEdge(&shell, x, y) < 1) return KVERR;
    KvShellPolygonHandle shared = nullptr;
    for (int i = 0; i < 2; ++i)
        if (ux[i] == uy[0] || ux[i] == uy[1]) shared = ux[i];
    const KvShellPolygonHandle ox = shared ? OtherOf(ux, shared) : nullptr;
    const KvShellPolygonHandle oy = shared ? OtherOf(uy, shared) : nullptr;
    if (!ox || !oy || ox == oy || ox == shared || oy == shared) return KVERR;
    if (!(shell.GetNormalOfPolygon(ox).Dot(shell.GetNormalOfPolygon(oy)) > std::cos(coplanarityAngle))) return KVERR;
    const bool e = IsEdgePieceConstrained(shell, x, y) == 1;
    int64_t cx = 0, cy = 0;
    const KvShellConstEdgeHandle *lx = nullptr, *ly = nullptr;
    FindConstEdgeFromEdgePiece(shell, r, x, cx, lx);
    FindConstEdgeFromEdgePiece(shell, r, y, cy, ly);
    if (cx != 1 || cy != 1 || lx[0] != ly[0]) return KVERR;
    const KvShellConstEdgeHandle f = lx[0];
    Chain w = KvConstEdgeChain(*this, f), second;
    // r is in the chain because f was found on its pieces. Taking it out makes x and y adjacent:
    // p, x, r, y, q becomes p, x, y, q.
    w.erase(std::find(w.begin(), w.end(), r));
    int loop = IsLoop(f);
    // If x-y already carries a const edge, the chain must not run over it a second time, so that
    // piece is left out.
    if (w.size() >= 2 && e) LeaveOutShortcut(w, second, loop, x, y);
    std::vector<KvShellConstEdgeHandle> made;
    // Copies the attributes from f, so f must still exist when this runs. A list with fewer than
    // two vertices has no piece and creates nothing.
    auto make = [&](const Chain& list, int loopFlag) {
        if (list.size() < 2) return;
        const KvShellConstEdgeHandle h = CreateConstEdge();
        CopyConstEdgeAttribute(h, f);
        ModifyConstEdgeVtList(h, shell, static_cast<int64_t>(list.size()), list.data());
        if (loopFlag == 1) SetLoopFlag(h, shell, 1);
        made.push_back(h);
    };
    // f is only frozen here, not deleted, so that a refused result can bring it back with
    // MeltConstEdge.
    if (!e) FreezeConstEdge(shell, f);
    make(w, loop);
    make(second, 0);
    if (!e) {
        const double t = GetMinContinuationCos(shell, x, y, nullptr);
        const double u = GetMinContinuationCos(shell, y, x, nullptr);
        KvPrintf("New Cosine: %lf %lf\n", -t, -u);
        if (!(t > a0 && u > a0)) {
            for (KvShellConstEdgeHandle h : made) DeleteConstEdge(shell, h);
            MeltConstEdge(shell, f);
            return KVERR;
        }
    }
    DeleteConstEdge(shell, f);
    // The joins come after f is gone, or its own pieces would count among the neighbours of x and
    // y.
    JoinAt(*this, shell, x, true);
    JoinAt(*this, shell, y, true);
    return KVOK;
}

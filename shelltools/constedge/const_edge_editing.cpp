// Reshaping the const-edge graph: cutting const edges at a vertex, chaining
// pieces from junction to junction, cutting at bends and giving shared pieces
// to one const edge.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "foundation/constants.h"
#include "foundation/printf.h"
#include "shelltools/constedge/const_edge_container.h"

namespace {

using VertexList = KvArray<KvShellVertexHandle, 1>;

bool LabelsClash(const KvShellConstEdge& a, const KvShellConstEdge& b) {
    const char* la = a.label.GetText();
    const char* lb = b.label.GetText();
    return la && lb && la[0] && lb[0] && std::string_view(la) != std::string_view(lb);
}

// The unit direction from a to b; false when the two are within the tolerance.
bool Direction(KvVec3& out, const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b) {
    KvVec3 pa, pb;
    shell.GetVertexPosition(pa, a);
    shell.GetVertexPosition(pb, b);
    out = pb - pa;
    return out.Normalize() == KVOK;
}

}  // namespace

void KvShellConstEdgeContainer::SetChain(const KvShell& shell, KvShellConstEdgeHandle ce, int64_t n,
                                         const KvShellVertexHandle* vertices, int loop) {
    const bool live = IsValidConstEdgeHandle(ce);
    if (live) UnregisterConstEdge(shell, ce);
    ce->payload.vertexList.Set(n, vertices);
    ce->payload.loop = loop;
    if (live) RegisterConstEdge(shell, ce);
}

KVRESULT KvShellConstEdgeContainer::MergeConstEdge(KvShellVertexHandle& joint, KvShellConstEdgeHandle ce1,
                                                   const KvShell& shell, KvShellConstEdgeHandle ce2,
                                                   KvShellVertexHandle required) {
    joint = nullptr;
    if (!ce1) return KVERR;
    const VertexList a = ce1->payload.vertexList;
    const int64_t n1 = a.GetN();
    auto allowed = [&](KvShellVertexHandle v) { return !required || required == v; };
    if (!ce2 || ce2 == ce1) {
        if (n1 < 2 || a[0] != a[n1 - 1] || !allowed(a[0])) return KVERR;
        joint = a[0];
        SetChain(shell, ce1, n1 - 1, a.GetArray(), 1);
        return KVOK;
    }
    const VertexList& b = ce2->payload.vertexList;
    const int64_t n2 = b.GetN();
    if (n1 == 0 || n2 == 0 || ce1->payload.loop == 1 || ce2->payload.loop == 1) return KVERR;
    // The joint end of ce1 (its last vertex, or its first when ce1 is taken
    // backwards) and whether ce2 is taken backwards.
    bool backwards1 = false, backwards2 = false;
    if (a[n1 - 1] == b[0] && allowed(a[n1 - 1])) {
    } else if (a[n1 - 1] == b[n2 - 1] && allowed(a[n1 - 1])) {
        backwards2 = true;
    } else if (a[0] == b[0] && allowed(a[0])) {
        backwards1 = true;
    } else if (a[0] == b[n2 - 1] && allowed(a[0])) {
        backwards1 = backwards2 = true;
    } else {
        return KVERR;
    }
    VertexList merged = a;
    if (backwards1) merged.Reverse();
    for (int64_t k = 1; k < n2; ++k) merged.Append(b[backwards2 ? n2 - 1 - k : k]);
    joint = merged[n1 - 1];
    FreezeConstEdge(shell, ce2);
    ModifyConstEdgeVtList(ce1, shell, merged.GetN(), merged.GetArray());
    return KVOK;
}

KVRESULT KvShellConstEdgeContainer::SplitConstEdge(KvShellConstEdgeHandle& newConstEdge, KvShellConstEdgeHandle ce,
                                                   const KvShell& shell, KvShellVertexHandle vertex) {
    newConstEdge = nullptr;
    if (!ce) return KVERR;
    const VertexList list = ce->payload.vertexList;  // a copy: the record is rewritten below
    const int64_t n = list.GetN();
    if (ce->payload.loop == 1) {
        const int64_t i = std::find(list.begin(), list.end(), vertex) - list.begin();
        if (i == n) return KVERR;
        VertexList opened;
        for (int64_t k = i; k < n; ++k) opened.Append(list[k]);
        for (int64_t k = 0; k <= i; ++k) opened.Append(list[k]);
        SetChain(shell, ce, opened.GetN(), opened.GetArray(), 0);
        return KVOK;
    }
    int64_t i = 1;
    while (i < n - 1 && list[i] != vertex) ++i;
    if (i >= n - 1) return KVERR;
    KvShellConstEdgeHandle tail = CreateConstEdge();
    if (!tail) return KVERR;
    CopyConstEdgeAttribute(tail, ce);
    ModifyConstEdgeVtList(tail, shell, n - i, list.GetArray() + i);
    ModifyConstEdgeVtList(ce, shell, i + 1, list.GetArray());
    newConstEdge = tail;
    return KVOK;
}

// Step 1 of the regrouping: the const edge is cut at its first branch vertex
// until none is left inside it; the parts cut off are appended to the list.
void KvShellConstEdgeContainer::SplitBranches(const KvShell& shell, KvShellConstEdgeHandle ce) {
    const bool bit0 = (ce->payload.flag & KV_CONSTEDGE_NOT_CONSTRAINT) != 0;
    auto isBranch = [&](KvShellVertexHandle v) {
        return bit0 ? GetNumConstEdgeConnectedVertex(shell, v) > 2 : GetConstEdgeValence(shell, v) > 2;
    };
    for (bool again = true; again;) {
        again = false;
        const VertexList& list = ce->payload.vertexList;
        const int64_t n = list.GetN();
        const bool loop = ce->payload.loop == 1;
        for (int64_t i = loop ? 0 : 1; i < (loop ? n : n - 1); ++i) {
            if (!isBranch(list[i])) continue;
            KvShellConstEdgeHandle added = nullptr;
            again = SplitConstEdge(added, ce, shell, list[i]) == KVOK;
            break;
        }
    }
}

// The const edge that continues the chain of `ce` at its end vertex, or null.
// On the first step `ce` itself is still listed at the end; later the end
// belongs to a const edge already merged and deleted.
KvShellConstEdgeHandle KvShellConstEdgeContainer::NextChainPiece(const KvShell& shell, KvShellConstEdgeHandle ce,
                                                                 KvShellVertexHandle end, bool firstStep) const {
    const KvArray<KvShellConstEdgeHandle, 2>* at = VertexEntry(shell, end);
    if (!at || at->GetN() == 0) return nullptr;
    const int want = firstStep ? 2 : 1;
    if (ce->payload.flag & KV_CONSTEDGE_NOT_CONSTRAINT) {
        if (GetNumConstEdgeConnectedVertex(shell, end) != want) return nullptr;
        if (!firstStep) return at->GetN() == 1 ? (*at)[0] : nullptr;
        for (KvShellConstEdgeHandle other : *at)
            if (other != ce) return other;
        return nullptr;
    }
    if (GetConstEdgeValence(shell, end) != want) return nullptr;
    if (!firstStep && (*at)[0] == ce) return nullptr;
    KvShellConstEdgeHandle counted[2] = {nullptr, nullptr};
    int nCounted = 0;
    for (KvShellConstEdgeHandle other : *at) {
        if (other->payload.flag & KV_CONSTEDGE_NOT_CONSTRAINT) continue;
        if (nCounted < 2) counted[nCounted] = other;
        ++nCounted;
    }
    if (nCounted != want) return nullptr;
    if (!firstStep) return counted[0];
    return counted[0] != ce ? counted[0] : counted[1] != ce ? counted[1] : nullptr;
}

// Step 2 and 3 of the regrouping: pieces that continue the const edge at
// either end are appended to it and deleted.
void KvShellConstEdgeContainer::ChainAtBothEnds(const KvShell& shell, KvShellConstEdgeHandle ce, int checkLink,
                                                int checkLabel) {
    const KvShellConstEdge& h = ce->payload;
    if (h.loop == 1 || h.vertexList.GetN() < 2) return;
    const int64_t before = h.vertexList.GetN();
    VertexList chain = h.vertexList;
    bool closed = false;
    for (int pass = 0; pass < 2 && !closed; ++pass) {
        for (bool firstStep = true;; firstStep = false) {
            const KvShellVertexHandle end = chain[chain.GetN() - 1];
            KvShellConstEdgeHandle u = NextChainPiece(shell, ce, end, firstStep);
            if (!u || u == ce) break;
            const KvShellConstEdge& p = u->payload;
            if ((p.flag & KV_CONSTEDGE_NOT_CONSTRAINT) != (h.flag & KV_CONSTEDGE_NOT_CONSTRAINT)) break;
            if (checkLink == 1 && p.link != h.link) break;
            if (checkLabel == 1 && LabelsClash(p, h)) break;
            const int64_t m = p.vertexList.GetN();
            if (p.loop == 1 || m < 2) break;
            if (p.vertexList[0] == end)
                for (int64_t k = 1; k < m; ++k) chain.Append(p.vertexList[k]);
            else if (p.vertexList[m - 1] == end)
                for (int64_t k = m - 2; k >= 0; --k) chain.Append(p.vertexList[k]);
            else
                break;
            DeleteConstEdge(shell, u);
            if (chain[0] == chain[chain.GetN() - 1]) {
                closed = true;
                break;
            }
        }
        if (!closed) chain.Reverse();  // the second pass grows the other end; after it, back again
    }
    if (chain.GetN() <= before) return;
    if (closed)
        SetChain(shell, ce, chain.GetN() - 1, chain.GetArray(), 1);
    else
        SetChain(shell, ce, chain.GetN(), chain.GetArray(), 0);
}

KVRESULT KvShellConstEdgeContainer::ReconnectConstEdge(const KvShell& shell, int checkLink, int checkLabel) {
    KvProgressCounter progress;
    progress.Begin(GetNumConstEdge());
    int64_t done = 0;
    // The next const edge is read after the current one is done: the work
    // appends parts at the end and deletes const edges that were chained on.
    for (KvShellConstEdgeHandle ce = liveList.first; ce; ce = ce->next) {
        progress.Show(done++);
        SplitBranches(shell, ce);
        ChainAtBothEnds(shell, ce, checkLink, checkLabel);
    }
    progress.End();
    return KVOK;
}

KVRESULT KvShellConstEdgeContainer::SplitConstEdgeAtBend(const KvShell& shell, double angle) {
    const double limit = std::cos(angle);
    for (KvShellConstEdgeHandle ce = liveList.first; ce; ce = ce->next) {
        for (bool rescan = true; rescan;) {
            rescan = false;
            const VertexList& list = ce->payload.vertexList;
            const int64_t n = list.GetN();
            if (n < 3) break;
            const bool loop = ce->payload.loop == 1;
            // For a loop the pieces run last-to-first, first-to-second, ...;
            // every vertex is the start of one tested piece.
            KvVec3 previous;
            bool havePrevious =
                Direction(previous, shell, loop ? list[n - 2] : list[0], loop ? list[n - 1] : list[1]);
            const int64_t first = loop ? n - 1 : 1;
            const int64_t count = loop ? n : n - 2;
            for (int64_t k = 0; k < count; ++k) {
                const int64_t at = (first + k) % n;
                KvVec3 d;
                if (!Direction(d, shell, list[at], list[(at + 1) % n])) continue;
                if (havePrevious && limit > previous.Dot(d)) {
                    KvShellConstEdgeHandle added = nullptr;
                    // An opened loop is scanned again as a chain; a cut ends
                    // the work here (the new part is scanned in its turn).
                    rescan = SplitConstEdge(added, ce, shell, list[at]) == KVOK && loop;
                    break;
                }
                previous = d;
                havePrevious = true;
            }
        }
    }
    return KVOK;
}

// Every other const edge on the piece (a, b) gives it up: a loop is opened
// across it, an open one is cut there.
void KvShellConstEdgeContainer::TakePieceFromOthers(const KvShell& shell, KvShellConstEdgeHandle owner,
                                                    KvShellVertexHandle a, KvShellVertexHandle b) {
    KvShellConstEdgeList users;
    if (FindConstEdgeFromEdgePiece(shell, a, b, users) != KVOK || users.GetN() < 2) return;
    auto isPiece = [&](KvShellVertexHandle x, KvShellVertexHandle y) {
        return (x == a && y == b) || (x == b && y == a);
    };
    for (int64_t u = 0; u < users.GetN(); ++u) {
        KvShellConstEdgeHandle q = users[u];
        if (q == owner || std::find(users.begin(), users.begin() + u, q) != users.begin() + u) continue;
        if (!IsValidConstEdgeHandle(q)) continue;
        const VertexList list = q->payload.vertexList;
        const int64_t n = list.GetN();
        int64_t k = 0;
        const bool loop = q->payload.loop == 1;
        while (k < (loop ? n : n - 1) && !isPiece(list[k], list[(k + 1) % n])) ++k;
        if (k >= (loop ? n : n - 1)) continue;
        if (loop) {
            VertexList rotated;
            for (int64_t i = 1; i <= n; ++i) rotated.Append(list[(k + i) % n]);
            SetChain(shell, q, n, rotated.GetArray(), 0);  // drops the closing (shared) piece
            continue;
        }
        const int64_t nFirst = k + 1;
        const int64_t nSecond = n - k - 1;
        if (nFirst < 2) {
            if (nSecond < 2)
                DeleteConstEdge(shell, q);
            else
                ModifyConstEdgeVtList(q, shell, nSecond, list.GetArray() + k + 1);
            continue;
        }
        ModifyConstEdgeVtList(q, shell, nFirst, list.GetArray());
        if (nSecond < 2) continue;
        KvShellConstEdgeHandle rest = CreateConstEdge();
        if (!rest) continue;
        ModifyConstEdgeVtList(rest, shell, nSecond, list.GetArray() + k + 1);
        CopyConstEdgeAttribute(rest, q);
    }
}

KVRESULT KvShellConstEdgeContainer::SplitOverlappingConstEdge(const KvShell& shell, double angle, int checkLabel) {
    // Const edges appended while walking are walked too.
    for (KvShellConstEdgeHandle p = liveList.first; p; p = p->next) {
        const VertexList list = p->payload.vertexList;
        const int64_t n = list.GetN();
        if (n < 2) continue;
        if (p->payload.loop == 1) TakePieceFromOthers(shell, p, list[n - 1], list[0]);
        for (int64_t i = 0; i + 1 < n; ++i) TakePieceFromOthers(shell, p, list[i], list[i + 1]);
    }
    ReconnectConstEdge(shell, 0, checkLabel);
    return SplitConstEdgeAtBend(shell, angle);
}

KVRESULT KvShellConstEdgeContainer::MakeConstEdgeByDihedralAngle(const KvShell& shell, double angle) {
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) return KVERR;
    // The caller decides what becomes of the const edges there were.
    while (KvShellConstEdgeHandle ce = FindNextConstEdge(nullptr)) FreezeConstEdge(shell, ce);
    for (KvShellEdgeHandle edge = nullptr; table->FindNextEdge(&shell, edge) == KVOK;) {
        const KvShellPolygonView users = table->FindPolygonListByEdge(&shell, edge);
        if (!users || users->GetN() != 2 || shell.ComputeDihedralAngle((*users)[0], (*users)[1]) < angle) continue;
        KvShellVertexHandle piece[2] = {nullptr, nullptr};
        table->GetEdge(&shell, piece[0], piece[1], edge);
        if (IsEdgePieceConstrained(shell, piece[0], piece[1]) == 1) continue;
        ModifyConstEdgeVtList(CreateConstEdge(), shell, 2, piece);
    }
    ReconnectConstEdge(shell, 0, 0);
    return KVOK;
}

// Const edges of a second surface file imposed on the boundary shell: each
// polyline becomes a chain of shell vertices that follows it, and the chain
// pieces not yet constrained become new const edges.
#include <cstdio>
#include <numbers>
#include <unordered_set>
#include <vector>

#include "bubble/guillotine_file.h"
#include "bubble/store.h"
#include "shell/ext_info.h"
#include "shelltools/constedge/const_edge_container.h"

namespace {

double DistanceSquared(const KvVec3& a, const KvVec3& b) {
    const KvVec3 d = a - b;
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

KvShellConstEdgeHandle AddPiece(KvShellConstEdgeContainer& scratch, const KvShell& shell, KvShellVertexHandle a,
                                KvShellVertexHandle b) {
    KvShellConstEdgeHandle ce = scratch.CreateConstEdge();
    if (!ce) return nullptr;
    const KvShellVertexHandle piece[2] = {a, b};
    scratch.ModifyConstEdgeVtList(ce, shell, 2, piece);
    scratch.SetLoopFlag(ce, shell, 0);
    return ce;
}

}  // namespace

// The positions are read through the records' handles into the file's shell.
KVRESULT KvBubbleStore::ImportConstEdgeFromShell(const KvShell& /*file*/, const KvShlExtInfo& ext, int mark, int axis,
                                                 double b1, double b2) {
    if (axis < 0 || axis > 2) return KVERR;
    KvShellConstEdgeContainer scratch(16);
    std::printf("%d Const edges\n", static_cast<int>(ext.constEdge.GetN()));
    std::fflush(stdout);
    // The store's own constrained pieces seed the container, so that a
    // polyline running along them adds nothing twice.
    for (auto* e = edgeList.first; e; e = e->next) {
        KvShellConstEdgeHandle ce = AddPiece(scratch, shell, e->payload.vertex0, e->payload.vertex1);
        if (!ce) return KVERR;
        scratch.SetNoBubbleFlag(ce, 1);
    }
    std::vector<KvVec3> points;
    for (const KvShlExtConstEdge& record : ext.constEdge) {
        points.clear();
        for (KvShellVertexHandle v : record.vertex)
            if (v) points.push_back(v->payload.position);
        if (points.empty()) continue;
        if (SplitPolylineByRange(scratch, static_cast<int64_t>(points.size()), points.data(), mark, axis, b1, b2) !=
            KVOK)
            return KVERR;
        // A closed line's last piece, back to its start, is mapped on its
        // own: a chain never steps onto a vertex it has visited, so the walk
        // above cannot close the ring.
        if (record.isLoop == 1 && points.size() > 2) {
            const KvVec3 closing[2] = {points.back(), points.front()};
            if (SplitPolylineByRange(scratch, 2, closing, mark, axis, b1, b2) != KVOK) return KVERR;
        }
    }
    std::vector<KvShellConstEdgeHandle> seeds;
    for (KvShellConstEdgeHandle ce = scratch.FindNextConstEdge(nullptr); ce; ce = scratch.FindNextConstEdge(ce))
        if (scratch.GetNoBubbleFlag(ce) == 1) seeds.push_back(ce);
    for (KvShellConstEdgeHandle ce : seeds) scratch.DeleteConstEdge(shell, ce);
    scratch.SplitOverlappingConstEdge(shell, std::numbers::pi, 0);
    for (KvShellConstEdgeHandle ce = scratch.FindNextConstEdge(nullptr); ce; ce = scratch.FindNextConstEdge(ce)) {
        int64_t n = 0;
        const KvShellVertexHandle* list = nullptr;
        scratch.GetConstEdge(ce, n, list);
        if (n < 2 || !list) continue;
        // Pieces that close a ring come back joined as a loop whose list does
        // not repeat its first vertex; made open, the ring would lose its
        // closing piece.
        KvBubbleEdgeGroup* created = CreateNewConstEdge(scratch.IsLoop(ce) == 1 ? 1 : 0, n, list);
        if (created && mark == 1) created->noBubble = 1;
    }
    return KVOK;
}

KVRESULT KvBubbleStore::ImportConstEdgeWithGuillotine(const KvShell& file, const KvShlExtInfo& ext, int mark,
                                                      const char* guillotineFileName) {
    int axis = 0;
    if (KvReadGuillotineAxis(axis, guillotineFileName) != KVOK) return KVERR;
    KvVec3 min, max;
    shell.GetBoundingBox(min, max);
    return ImportConstEdgeFromShell(file, ext, mark, axis, min[axis], max[axis]);
}

KVRESULT KvBubbleStore::SplitPolylineByRange(KvShellConstEdgeContainer& scratch, int64_t n, const KvVec3* points,
                                             int mark, int axis, double b1, double b2) {
    const double lo = b1 < b2 ? b1 : b2, hi = b1 < b2 ? b2 : b1;
    auto inRange = [&](const KvVec3& p) { return lo <= p[axis] && p[axis] < hi; };
    int64_t d = 0;
    bool running = false;
    for (int64_t i = 0; i < n; ++i) {
        if (inRange(points[i])) {
            running = true;
            continue;
        }
        // A run is mapped with the out-of-range points on either side, so
        // that the imported line reaches the range's edge.
        if (running && MapPolylineToBoundaryShell(scratch, i - d + 1, points + d, mark) != KVOK) return KVERR;
        d = i;
        running = false;
    }
    if (running && MapPolylineToBoundaryShell(scratch, n - d, points + d, mark) != KVOK) return KVERR;
    return KVOK;
}

KVRESULT KvBubbleStore::MapPolylineToBoundaryShell(KvShellConstEdgeContainer& scratch, int64_t n,
                                                   const KvVec3* points, int mark) {
    if (n < 1 || !points || !searchTable) return KVERR;
    KvShellVertexHandle b = nullptr;
    double best = 0.0;
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) {
        const double d = DistanceSquared(v->payload.position, points[0]);
        if (b && d >= best) continue;
        b = v;
        best = d;
    }
    if (!b) return KVERR;
    std::vector<KvShellVertexHandle> chain{b};
    std::unordered_set<KvShellVertexHandle> visited{b};
    KvArray<KvShellVertexHandle, 16> around;
    for (int64_t k = 1; k < n; ++k) {
        double o = DistanceSquared(b->payload.position, points[k]);
        for (;;) {
            searchTable->GetConnectedVertexList(around, &shell, b);
            KvShellVertexHandle next = nullptr;
            double nearest = 0.0;
            for (KvShellVertexHandle w : around) {
                if (visited.count(w)) continue;
                const double d = DistanceSquared(w->payload.position, points[k]);
                if (next && d >= nearest) continue;
                next = w;
                nearest = d;
            }
            if (!next || nearest >= o) break;
            b = next;
            o = nearest;
            visited.insert(b);
            chain.push_back(b);
        }
    }
    if (chain.size() < 2) return KVOK;
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        if (!scratch.IsEdgePieceConstrained(shell, chain[i], chain[i + 1]) &&
            !AddPiece(scratch, shell, chain[i], chain[i + 1]))
            return KVERR;
    if (mark == 1)
        for (KvShellVertexHandle v : chain)
            if (KvBubbleVertex* vertex = shell.GetVertex(v)) vertex->SetNodeMark(true);
    return KVOK;
}

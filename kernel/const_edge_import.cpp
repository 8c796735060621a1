// Const edges of another shell laid onto a shell: each polyline is followed
// along the shell's own edges, and the edges walked become const edges.
#include <vector>

#include "foundation/printf.h"
#include "kernel/shell_group.h"

namespace {

// The squares sort in the same order as the distances themselves, so the nearest-vertex tests need
// no square root.
double DistanceSquared(const KvVec3& a, const KvVec3& b) {
    const KvVec3 d = a - b;
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

}  // namespace

int JdShellGroup::ImportConstEdgeFromShell(JdShellHandle shell, JdShellHandle other) {
    JdShell* s = GetShell(shell);
    JdShell* o = GetShell(other);
    if (!s || !o) return 0;
    const int64_t total = o->GetNumConstEdge();
    int64_t count = 0;
    std::vector<KvVec3> points;
    for (KvShellConstEdgeHandle ce = o->FindNextConstEdge(nullptr); ce; ce = o->FindNextConstEdge(ce), ++count) {
        KvPrintf("ConstEdge %d/%d\n", static_cast<int>(count), static_cast<int>(total));
        int64_t n = 0;
        const KvShellVertexHandle* list = nullptr;
        o->constEdge.GetConstEdge(ce, n, list);
        if (n < 1 || !list) continue;
        points.clear();
        for (int64_t i = 0; i < n; ++i) points.push_back(list[i]->payload.position);
        // A loop's vertex list doesn't repeat its first vertex. Without this extra point the walk
        // would miss the piece from the last vertex back to the first.
        if (o->constEdge.IsLoop(ce) == 1) points.push_back(points.front());
        AddConstEdgeAlongPolyline(shell, static_cast<int64_t>(points.size()), points.data());
    }
    return 1;
}

int JdShellGroup::AddConstEdgeAlongPolyline(JdShellHandle shell, int64_t n, const KvVec3* points) {
    JdShell* s = GetShell(shell);
    if (!s || n < 1 || !points) return 0;
    KvShellVertexHandle start = nullptr;
    int64_t startIndex = 0;
    double best = 0.0;
    // Every polyline point is tried against every shell vertex, and the closest pair becomes the
    // seed. On a tie the pair found first stays, because an equal distance is skipped.
    for (int64_t i = 0; i < n; ++i)
        for (KvShellVertexHandle v = s->shl.FindNextVertex(nullptr); v; v = s->shl.FindNextVertex(v)) {
            const double d = DistanceSquared(v->payload.position, points[i]);
            if (start && d >= best) continue;
            start = v;
            startIndex = i;
            best = d;
        }
    if (!start) return 0;
    KvArray<KvShellVertexHandle, 16> around;
    // The walk leaves the seed twice, first towards point 0 and then towards point n - 1, so a
    // seed in the middle still covers the whole polyline.
    for (int64_t step : {-1, 1}) {
        KvShellVertexHandle current = start;
        int64_t index = startIndex;
        while (index >= 0 && index < n) {
            const KvVec3& target = points[index];
            s->searchTable.GetConnectedVertexList(around, &s->shl, current);
            KvShellVertexHandle next = nullptr;
            // Starting from the current vertex's own distance means a step must get strictly
            // closer to the target. The walk therefore can't circle around one target; when no
            // neighbour is closer, the next point becomes the target.
            double nearest = DistanceSquared(current->payload.position, target);
            for (KvShellVertexHandle w : around) {
                const double d = DistanceSquared(w->payload.position, target);
                if (d < nearest) {
                    next = w;
                    nearest = d;
                }
            }
            if (!next) {
                index += step;
                continue;
            }
            // Open borders and non-manifold edges are left alone: a const
            // edge there would only repeat what the topology already says.
            const KvShellPolygonView users = s->searchTable.FindPolygonListByEdge(&s->shl, current, next);
            // An edge that is already constrained is not added again, but the walk still crosses
            // it and goes on from its far end.
            if (users && users->GetN() == 2 && !s->IsEdgePieceConstrained(current, next)) {
                const KvShellVertexHandle piece[2] = {current, next};
                AddConstEdge(shell, 2, piece, 0);
            }
            current = next;
        }
    }
    return 1;
}

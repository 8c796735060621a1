// Triangles without area swapped across their longest edge, so that the
// flat sliver and its neighbour become two proper triangles.
#include <vector>

#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "kernel/compound_edit.h"
#include "kernel/facet_repair_steps.h"
#include "kernel/local_shape.h"

namespace {

// Removes triangles without area by exchanging the edge they share with a neighbour for the other
// diagonal of the quadrilateral the two form. The pass over the shell collects the candidates
// first, then calls the single swap on them until a round changes nothing, because one swap can
// make another possible. Failure to compute a normal is the test for no area, both for picking
// candidates and for refusing a swap that would yield another such triangle.
bool HasNormal(const KvShellVertexHandle v[3]) {
    const KvVec3 p[3] = {v[0]->payload.GetPosition(), v[1]->payload.GetPosition(), v[2]->payload.GetPosition()};
    KvVec3 normal;
    return KvGetLargestTriangleNormal(normal, 3, p) == KVOK;
}

}  // namespace

int JdShellSwapZeroAreaTriangle(JdShellGroup& group, JdShellHandle shell, KvShellPolygonHandle triangle) {
    JdShell* s = group.GetShell(shell);
    if (!s || s->shl.GetNumVertexOfPolygon(triangle) != 3) return 0;
    const KvShellVertexHandle* v = s->shl.GetVertexListOfPolygon(triangle);
    int k = 0;
    double longest = -1.0;
    // With corners at 0, 4 and 1 on a line the squared lengths are 16, 9 and 1, so k is 0 and the
    // third corner lies on the chosen edge.
    for (int i = 0; i < 3; ++i) {
        const double d = (v[(i + 1) % 3]->payload.GetPosition() - v[i]->payload.GetPosition()).SquareLength();
        if (d > longest) {
            longest = d;
            k = i;
        }
    }
    const KvShellVertexHandle e = v[k], f = v[(k + 1) % 3];
    if (s->IsEdgePieceConstrained(e, f)) return 0;
    const KvShellPolygonHandle neighbour = s->searchTable.GetNeighborPolygon(&s->shl, triangle, k);
    if (!neighbour || s->shl.GetNumVertexOfPolygon(neighbour) != 3) return 0;
    JdSwapQuad quad;
    KvShellPolygonHandle pair[2] = {nullptr, nullptr};
    KvShellVertexHandle present[2][3], swapped[2][3];
    if (!JdMakeQuadForSwapping(quad, pair, s->shl, e, f) || !JdSplitQuadBothWays(present, swapped, quad)) return 0;
    // An edge already in use between these corners would gain two more polygons.
    if (s->searchTable.GetNumPolygonUsingEdge(&s->shl, quad.q[1], quad.q[3]) != 0) return 0;
    if (!HasNormal(swapped[0]) || !HasNormal(swapped[1])) return 0;
    // A triangle without area has no normal of its own to keep, so it takes the neighbour's.
    const KvVec3 normal = s->shl.GetNormalOfPolygon(neighbour);
    JdCompoundEdit edit(group);
    // Either polygon may come first in pair; each takes the new triangle of its own index.
    const bool first = pair[0] == triangle;
    group.ModifyPolygon(shell, triangle, 3, swapped[first ? 0 : 1]);
    group.ModifyPolygon(shell, neighbour, 3, swapped[first ? 1 : 0]);
    group.SetNormalOfPolygon(shell, triangle, normal);
    return edit.Done(1);
}

int JdShellKillZeroAreaTriangleBySwapping(JdShellGroup& group, JdShellHandle shell) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    std::vector<KvShellPolygonHandle> candidates;
    KvProgressCounter progress;
    progress.Begin(s->shl.GetNumPolygon());
    int64_t done = 0;
    for (KvShellPolygonHandle p = s->shl.FindNextPolygon(nullptr); p; p = s->shl.FindNextPolygon(p)) {
        progress.Show(done++);
        if (s->shl.GetNumVertexOfPolygon(p) == 3 && !HasNormal(s->shl.GetVertexListOfPolygon(p)))
            candidates.push_back(p);
    }
    progress.End();
    bool any = false;
    for (bool shorter = true; shorter;) {
        const size_t before = candidates.size();
        // Going backwards, the last entry moved into slot i has already had its turn in this
        // round, so none is skipped.
        for (size_t i = candidates.size(); i-- > 0;) {
            if (!JdShellSwapZeroAreaTriangle(group, shell, candidates[i])) continue;
            candidates[i] = candidates.back();
            candidates.pop_back();
            any = true;
        }
        shorter = candidates.size() < before;
    }
    return any ? 1 : 0;
}

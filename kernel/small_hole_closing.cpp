/*
 * Fills small flat holes, starting from the edges that have one polygon. The edges are listed
 * first, because closing a hole adds new ones to the table being walked. For each edge
 * SmallHoleCloser finds the rim loop, tests its size and flatness, and adds a centre vertex with a
 * fan of triangles. It then mends the const edges and the face groups around the rim. The fan must
 * come before the face groups, which are passed on across rim edges that have gained their second
 * polygon.
 */
#include "kernel/small_hole_closing.h"

#include <vector>

#include "foundation/constants.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "kernel/hole_queries.h"

namespace {

using Pair = std::pair<KvShellVertexHandle, KvShellVertexHandle>;

// Bound to one shell, which must outlive it. Changes go through group_, while s_ and shl_ serve
// the queries.
class SmallHoleCloser {
public:
    SmallHoleCloser(JdShellGroup& group, JdShellHandle shell)
        : group_(group), shell_(shell), s_(*shell), shl_(shell->shl) {}

    void Close(const Pair& edge, double diameter, double flatness);

private:
    int64_t PolygonsOn(KvShellVertexHandle a, KvShellVertexHandle b) const {
        return s_.searchTable.GetNumPolygonUsingEdge(&shl_, a, b);
    }
    void Fan(const KvArray<KvShellVertexHandle>& loop, KvShellVertexHandle centre);
    void MendConstEdges(const KvArray<KvShellVertexHandle>& loop, KvShellVertexHandle centre, const Pair& edge);
    void MendFaceGroups(const KvArray<KvShellVertexHandle>& loop);

    JdShellGroup& group_;
    JdShellHandle shell_;
    JdShell& s_;
    KvShell& shl_;
};

void SmallHoleCloser::Close(const Pair& edge, double diameter, double flatness) {
    // The edge list was made before any hole was closed, so the count is taken again. A hole with
    // six rim edges appears six times: the first closes it, and the other five find two polygons
    // on their edge and stop here.
    if (PolygonsOn(edge.first, edge.second) != 1) return;
    KvArray<KvShellVertexHandle> loop;
    if (!JdFindHoleLoopThroughVertex(loop, group_, shell_, edge.first) &&
        !JdFindHoleLoopThroughVertex(loop, group_, shell_, edge.second))
        return;
    // Up to this test the shell has only been read, so a refused hole leaves no trace.
    if (!JdCheckSmallFlatHole(shl_, s_.searchTable, loop.GetN(), loop.GetArray(), diameter, flatness)) return;
    std::vector<KvVec3> at(static_cast<size_t>(loop.GetN()));
    for (int64_t i = 0; i < loop.GetN(); ++i) shl_.GetVertexPosition(at[i], loop[i]);
    KvVec3 middle;
    KvGetLargestTriangleCenter(middle, static_cast<int>(at.size()), at.data());
    const KvShellVertexHandle centre = group_.InsertVertex(shell_, middle);
    Fan(loop, centre);
    MendConstEdges(loop, centre, edge);
    MendFaceGroups(loop);
}

// Adds one triangle per rim edge, from the edge to the centre, with the last edge running back to
// loop[0].
void SmallHoleCloser::Fan(const KvArray<KvShellVertexHandle>& loop, KvShellVertexHandle centre) {
    const int64_t n = loop.GetN();
    KvVec3 pc;
    shl_.GetVertexPosition(pc, centre);
    for (int64_t k = 0; k < n; ++k) {
        KvShellVertexHandle t = loop[k], u = loop[(k + 1) % n];
        KvVec3 pt, pu, normal;
        shl_.GetVertexPosition(pt, t);
        shl_.GetVertexPosition(pu, u);
        KvGetTriangleNormal(normal, pt, pu, pc);
        int64_t count = 0;
        KvShellPolygonView list;
        // The triangle of this edge is not inserted yet, so the one polygon found is the old
        // neighbour across the rim. If the new normal points against it, the corners are swapped
        // and the normal negated together, which keeps vertex order and normal in agreement.
        if (s_.searchTable.FindPolygonListByEdge(count, list, &shl_, t, u) && count == 1 &&
            shl_.GetNormalOfPolygon(list[0]).Dot(normal) < 0) {
            std::swap(t, u);
            normal = -normal;
        }
        const KvShellVertexHandle corners[] = {t, u, centre};
        const KvShellPolygonHandle added = group_.InsertPolygon(shell_, 3, corners);
        group_.SetColorOfPolygon(shell_, added, KvYellowColor());
        group_.SetNormalOfPolygon(shell_, added, normal);
    }
}

void SmallHoleCloser::MendConstEdges(const KvArray<KvShellVertexHandle>& loop, KvShellVertexHandle centre,
                                     const Pair& edge) {
    const int64_t n = loop.GetN();
    // Cut first so that only the pieces on the rim go; what passes through a
    // rim vertex from outside is joined again below.
    for (KvShellVertexHandle v : loop) group_.SplitConstEdgeAtVertex(shell_, v);
    for (int64_t j = 0; j < n; ++j) {
        KvArray<KvShellConstEdgeHandle, 4> on;
        s_.FindConstEdgeFromEdgePiece(loop[j], loop[(j + 1) % n], on);
        // The handles were collected before the deletions, so one that is no longer live is passed
        // over.
        for (KvShellConstEdgeHandle ce : on)
            if (s_.IsLiveConstEdge(ce)) group_.DeleteConstEdge(shell_, ce);
    }
    for (int64_t j = 0; j < n; ++j) {
        if (!s_.IsEdgePieceConstrained(edge.first, edge.second)) break;
        const KvShellVertexHandle spoke[] = {centre, loop[j]};
        group_.AddConstEdge(shell_, 2, spoke, 0);
    }
    // Joins two const edges where exactly two different ones meet. The same edge listed twice is
    // one closing on itself, and three or more form a junction; both stay as they are.
    auto joinAt = [&](KvShellVertexHandle v) {
        int64_t count = 0;
        const KvShellConstEdgeHandle* users = nullptr;
        if (s_.FindConstEdgeFromVertex(v, count, users) && count == 2 && users[0] != users[1])
            group_.MergeConstEdge(shell_, users[0], users[1]);
    };
    for (KvShellVertexHandle v : loop) joinAt(v);
    joinAt(centre);
}

// A rim edge now has an old polygon and a fan triangle, in either order, so both directions are
// tested. The group is passed on when just one side has it. As a fan triangle has a single rim
// edge, it takes the group of its own neighbour, and a hole between two groups is divided between
// them.
void SmallHoleCloser::MendFaceGroups(const KvArray<KvShellVertexHandle>& loop) {
    const int64_t n = loop.GetN();
    for (int64_t j = 0; j < n; ++j) {
        int64_t count = 0;
        KvShellPolygonView list;
        if (!s_.searchTable.FindPolygonListByEdge(count, list, &shl_, loop[j], loop[(j + 1) % n]) || count != 2)
            continue;
        const KvShellPolygonHandle p0 = list[0], p1 = list[1];
        const JdShellFaceGroupHandle f0 = s_.FindFaceGroupFromPolygon(p0), f1 = s_.FindFaceGroupFromPolygon(p1);
        if (f0 && !f1) group_.AddFaceGroupPolygon(shell_, f0, p1);
        if (f1 && !f0) group_.AddFaceGroupPolygon(shell_, f1, p0);
    }
}

}  // namespace

void JdShellCloseSmallFlatHole(JdShellGroup& group, JdShellHandle shell, const double* diameter,
                               const double* flatness) {
    JdShell* s = group.GetShell(shell);
    if (!s || !diameter || !flatness) return;
    std::vector<Pair> boundary;
    if (s->searchTable.GetNumEdge() > 0) {
        KvPrintf("Making a list of non-manifold edges.\n");
        KvShellEdgeHandle edge = nullptr;
        while (s->searchTable.FindNextEdge(&s->shl, edge)) {
            // Edges used by exactly one polygon are taken; those with two, with more or with none
            // are passed over.
            if (s->searchTable.GetNumPolygonUsingEdge(edge) != 1) continue;
            KvShellVertexHandle a = nullptr, b = nullptr;
            s->searchTable.GetEdge(&s->shl, a, b, edge);
            boundary.emplace_back(a, b);
        }
    }
    KvPrintf("Filling holes.\n");
    int32_t savedStep = 0;
    group.BeginUndoGroup(savedStep);
    KvProgressCounter progress;
    progress.Begin(static_cast<int64_t>(boundary.size()));
    SmallHoleCloser closer(group, shell);
    for (const Pair& edge : boundary) {
        progress.Increment();
        closer.Close(edge, *diameter, *flatness);
    }
    progress.End();
    group.EndUndoGroup(savedStep);
}

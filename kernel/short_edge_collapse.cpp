/*
 * Removes short edges in two passes over a list of records. JdCollapseShortEdges gathers the
 * edges, JdMarkCollapsibleEdge tries the candidate positions of each and stores the best, and
 * JdCollapseMarkedEdge then makes the collapse for good or takes it back. Both passes work through
 * Neighbourhood, which changes the shell and the lattice together, so a refused trial must be
 * rolled back in both. Records name vertices by search key, not by handle, because a collapse made
 * earlier in the second pass may have deleted one of them.
 */
#include "kernel/short_edge_collapse.h"

#include <algorithm>

#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "foundation/sort.h"
#include "kernel/compound_edit.h"
#include "kernel/flat_triangle_collapse.h"
#include "shelltools/lattice/shell_lattice.h"

namespace {

constexpr uint32_t kNoKey = 0xFFFFFFFFu;
constexpr int64_t kLatticeCells = 160000;

// The polygon's normal from its positions, turned to run with its vertex
// order: the least-squares normal of a polygon of more than three corners
// comes with either sign, which would read as a polygon turned over.
KvVec3 OrientedNormal(const KvShell& shl, KvShellPolygonHandle polygon) {
    KvVec3 normal;
    shl.ComputeNormalOfPolygon(normal, polygon);
    if (shl.GetNumVertexOfPolygon(polygon) <= 3) return normal;
    KvArray<KvVec3, 16> at;
    shl.GetPolygonVertexPositions(at, polygon);
    const KvVec3 winding = KvGetLargestTriangleNormal(static_cast<int>(at.GetN()), at.GetArray());
    return normal.Dot(winding) < 0 ? -normal : normal;
}

// The polygons around the two vertices, with their normals before a change;
// moves them out of and back into the lattice around each trial.
class Neighbourhood {
public:
    // Must be built before the edit, since the normals taken here are what Score compares against.
    // normals_[i] belongs to polygons_[i], so neither array may be reordered alone.
    Neighbourhood(JdShellGroup& group, JdShellHandle shell, KvShellLattice& lattice, KvShellVertexHandle a,
                  KvShellVertexHandle b)
        : group_(group), shell_(shell), shl_(shell->shl), lattice_(lattice) {
        for (KvShellVertexHandle v : {a, b}) {
            int64_t n = 0;
            KvShellPolygonView list;
            if (shell->searchTable.FindPolygonListByVertex(n, list, &shl_, v))
                for (int64_t i = 0; i < n; ++i) polygons_.Append(list[i]);
        }
        // Polygons on the edge itself use both vertices and are found twice. With six polygons at
        // each vertex and two on the edge, twelve entries become ten; a repeat left in would go
        // into the lattice twice.
        KvRemoveDuplicateItems(polygons_);
        normals_.Set(polygons_.GetN(), nullptr);
        for (int64_t i = 0; i < polygons_.GetN(); ++i) normals_[i] = OrientedNormal(shl_, polygons_[i]);
    }

    // Collapses `removed` into `survivor` at the position, keeping the
    // lattice in step with the live polygons.
    void Apply(KvShellVertexHandle removed, KvShellVertexHandle survivor, const KvVec3& position) {
        // The polygons leave the lattice while they still have the shape they were added with.
        // After the change the live ones go back in; those the collapse removed stay out.
        for (KvShellPolygonHandle p : polygons_) lattice_.DeletePolygon(p);
        group_.CollapseEdge(shell_, removed, survivor);
        group_.ModifyVertexPosition(shell_, survivor, position);
        ForLive([&](KvShellPolygonHandle p) { lattice_.AddPolygon(p); });
    }
    // Tests the live polygons against the lattice, so Apply must have run. After the first hit the
    // remaining checks are skipped.
    bool Pierced() const {
        bool pierced = false;
        ForLive([&](KvShellPolygonHandle p) { pierced = pierced || lattice_.CheckPolygonIntersection(p); });
        return pierced;
    }
    // The worst dot product between a polygon's normal before and after the change. For unit
    // normals 1 means nothing turned, 0 a quarter turn and -1 a polygon turned over: dots of 0.98
    // and 0.7 score 0.7. Removed polygons do not count, and with none left the score stays 1.
    double Score() const {
        double score = 1.0;
        for (int64_t i = 0; i < polygons_.GetN(); ++i) {
            if (shl_.IsFrozenPolygon(polygons_[i])) continue;
            score = std::min(score, OrientedNormal(shl_, polygons_[i]).Dot(normals_[i]));
        }
        return score;
    }
    // Undoes Apply in reverse order. The live polygons must come out before the undo: afterwards
    // the removed ones are live again, and they are not in the lattice. The mark has to be taken
    // before Apply.
    void RollBack(JdShellUndoMark mark) {
        ForLive([&](KvShellPolygonHandle p) { lattice_.DeletePolygon(p); });
        group_.UndoToMark(mark);
        for (KvShellPolygonHandle p : polygons_) lattice_.AddPolygon(p);
    }

private:
    template <typename F>
    void ForLive(F f) const {
        for (KvShellPolygonHandle p : polygons_)
            if (!shl_.IsFrozenPolygon(p)) f(p);
    }

    JdShellGroup& group_;
    JdShellHandle shell_;
    KvShell& shl_;
    KvShellLattice& lattice_;
    KvArray<KvShellPolygonHandle, 16> polygons_;
    KvArray<KvVec3, 16> normals_;
};

}  // namespace

int JdGetCollapseCandidate(KvShellVertexHandle edge[2], KvShellVertexHandle& removed, KvShellVertexHandle& survivor,
                           int& nCandidate, KvVec3 candidates[3], const JdShortEdgeRecord& record,
                           JdShellGroup& group, JdShellHandle shell) {
    nCandidate = 0;
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    const KvShellVertexHandle p = s->searchTable.FindVertex(&s->shl, record.vertexKeyA);
    const KvShellVertexHandle q = s->searchTable.FindVertex(&s->shl, record.vertexKeyB);
    if (!p || !q) return 0;
    edge[0] = p;
    edge[1] = q;
    const int fixedP = s->IsVertexNodeConst(p), fixedQ = s->IsVertexNodeConst(q);
    if (fixedP && fixedQ) return 0;
    KvVec3 pp, pq;
    s->shl.GetVertexPosition(pp, p);
    s->shl.GetVertexPosition(pq, q);
    // With q fixed p goes, and in the other cases q goes. If p is the fixed one, it is thus
    // already the survivor.
    removed = fixedQ ? p : q;
    survivor = fixedQ ? q : p;
    if (fixedP) {
        candidates[nCandidate++] = pp;
    } else if (fixedQ) {
        candidates[nCandidate++] = pq;
    } else {
        // With both ends free, the trial covers each end and the midpoint: ends at x = 0 and x = 2
        // also give x = 1.
        candidates[nCandidate++] = pp;
        candidates[nCandidate++] = pq;
        candidates[nCandidate++] = (pp + pq) * 0.5;
    }
    return 1;
}

int JdMarkCollapsibleEdge(JdShortEdgeRecord& record, KvShellLattice& lattice, JdShellGroup& group,
                          JdShellHandle shell) {
    KvShellVertexHandle edge[2], removed = nullptr, survivor = nullptr;
    KvVec3 candidates[3];
    int n = 0;
    if (!JdGetCollapseCandidate(edge, removed, survivor, n, candidates, record, group, shell)) return 0;
    record.removedKey = shell->shl.GetSearchKey(removed);
    record.survivorKey = shell->shl.GetSearchKey(survivor);
    Neighbourhood around(group, shell, lattice, edge[0], edge[1]);
    record.score = -1.0;
    bool passed = false;
    for (int i = 0; i < n; ++i) {
        const JdShellUndoMark mark = group.GetUndoMark();
        around.Apply(removed, survivor, candidates[i]);
        if (!around.Pierced()) {
            const double score = around.Score();
            // The first candidate that pierces nothing is taken whatever its score. A later one
            // must score strictly higher, so a tie keeps the earlier position.
            if (!passed || score > record.score) {
                record.score = score;
                record.position = candidates[i];
            }
            passed = true;
        }
        // Passing trials are rolled back too, so the next candidate and the next record start from
        // the same shell.
        around.RollBack(mark);
    }
    return passed ? 1 : 0;
}

int JdCollapseMarkedEdge(const JdShortEdgeRecord& record, KvShellLattice& lattice, JdShellGroup& group,
                         JdShellHandle shell, double scoreLimit) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    // An earlier collapse may have used up one of the vertices; the record is then dropped with 0.
    const KvShellVertexHandle removed = s->searchTable.FindVertex(&s->shl, record.removedKey);
    const KvShellVertexHandle survivor = s->searchTable.FindVertex(&s->shl, record.survivorKey);
    if (!removed || !survivor) return 0;
    Neighbourhood around(group, shell, lattice, removed, survivor);
    const JdShellUndoMark mark = group.GetUndoMark();
    JdCompoundEdit edit(group);
    around.Apply(removed, survivor, record.position);
    // The piercing test is made on the shell as it is now, while the score is the one stored when
    // the edge was marked.
    if (!around.Pierced() && record.score > scoreLimit) {
        group.DeleteVertex(shell, removed);
        JdRecomputeNormalAroundVertex(group, shell, survivor);
        return edit.Done(1);
    }
    around.RollBack(mark);
    return edit.Done(0);
}

KVBOOL JdCollapseShortEdges(int& count, JdShellGroup& group, JdShellHandle shell, double distance) {
    count = 0;
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    KvShell& shl = s->shl;
    KvArray<JdShortEdgeRecord, 1> records;
    KvShellEdgeHandle edge = nullptr;
    // The edges are listed before anything is changed, because the trials and collapses alter the
    // table this walk runs over.
    while (s->searchTable.FindNextEdge(&shl, edge)) {
        KvShellVertexHandle a = nullptr, b = nullptr;
        s->searchTable.GetEdge(&shl, a, b, edge);
        if (shl.GetEdgeLength(a, b) >= distance) continue;
        JdShortEdgeRecord r;
        r.vertexKeyA = shl.GetSearchKey(a);
        r.vertexKeyB = shl.GetSearchKey(b);
        records.Append(r);
    }
    if (records.GetN() == 0) return 0;
    // A quarter of the polygon count plus one, capped: 1000 polygons give 251, and the cap of
    // 65536 is reached from 262140 polygons on.
    const int64_t tableSize = std::min<int64_t>(shl.GetNumPolygon() / 4 + 1, 65536);
    KvShellLattice lattice(static_cast<int>(tableSize));
    lattice.DisableInsideOutsideInfo();
    lattice.SetDomain(&shl, kLatticeCells);
    lattice.MakeSubLattice(kLatticeCells);
    KvPrintf("Marking Collapsible Edges.\n");
    KvProgressCounter progress;
    progress.Begin(records.GetN());
    // Runs backwards because a deleted record is replaced by the last one, which has then already
    // been tried. Running forwards would skip it.
    for (int64_t i = records.GetN() - 1; i >= 0; --i) {
        progress.Increment();
        if (JdMarkCollapsibleEdge(records[i], lattice, group, shell)) continue;
        records.DeleteBySwapping(i);
    }
    progress.End();
    KvPrintf("Collapsing Short Edges.\n");
    int32_t savedStep = 0;
    group.BeginUndoGroup(savedStep);
    progress.Begin(records.GetN());
    for (const JdShortEdgeRecord& r : records) {
        progress.Increment();
        // A limit of -1 refuses a record scoring exactly -1, a polygon turned right over, and lets
        // higher scores through.
        count += JdCollapseMarkedEdge(r, lattice, group, shell, -1.0);
    }
    progress.End();
    group.EndUndoGroup(savedStep);
    return count > 0 ? 1 : 0;
}

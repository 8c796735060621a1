/*
 * Removes flat triangles by collapsing their shortest edge, and provides the aspect measure, the
 * move and link tests, the edge collapse and the normal update it is built from. A run lists the
 * flat triangles by search key, sorts them by aspect and makes passes over the list until one
 * keeps nothing. A candidate first has a blocking valence-3 neighbour corner removed, then its
 * edge collapsed, then the quads that became non-convex divided; if one of the last two steps
 * fails, the shell goes back to an undo mark. A collapse tries three target positions and takes
 * the one that turns the surrounding normals least.
 */
#include "kernel/flat_triangle_collapse.h"

#include <algorithm>
#include <cmath>

#include "foundation/inside.h"
#include "foundation/intersection.h"
#include "foundation/polygon_division.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "foundation/sort.h"
#include "kernel/compound_edit.h"
#include "kernel/local_shape.h"

namespace {

// Stands for the aspect of a triangle too small to measure, and caps the infinite aspect of one
// whose corner lies exactly on its longest side, so that the sort gets a finite range.
constexpr double kFailedAspect = 1e32;

// With n 0 the list may be null.
bool Contains(int64_t n, const KvShellPolygonHandle* list, KvShellPolygonHandle p) {
    return std::find(list, list + n, p) != list + n;
}

// The triangle's own normal when its stored one is missing.
KvVec3 OldNormal(const KvShell& shell, KvShellPolygonHandle polygon) {
    KvVec3 normal;
    shell.GetNormalOfPolygon(normal, polygon);
    if (normal.SquareLength() >= KvTolerance * KvTolerance) return normal;
    KvArray<KvVec3, 16> at;
    shell.GetPolygonVertexPositions(at, polygon);
    return KvGetLargestTriangleNormal(static_cast<int>(at.GetN()), at.GetArray());
}

// Parallel arrays: index i means the same polygon in both, so they must grow and shrink together.
// Keys are held rather than handles because a listed polygon may disappear in a neighbour's
// collapse, and a key can still be looked up then.
struct Candidates {
    KvArray<uint32_t> keys;
    KvArray<double> aspects;

    void Add(uint32_t key, double aspect) {
        keys.Append(key);
        aspects.Append(aspect);
    }
    void Remove(int64_t i) {
        keys.DeleteBySwapping(i);
        aspects.DeleteBySwapping(i);
    }
};

// The aspect when the polygon is a flat triangle, else a negative value.
double FlatAspect(const KvShell& shell, KvShellPolygonHandle p, double threshold) {
    // A triangle that cannot be measured counts as flat whatever the threshold. With longest side
    // 10 and height 0.1 the aspect is 100, which is flat for a threshold of 50 and gives -1 for
    // 200.
    if (shell.GetNumVertexOfPolygon(p) != 3) return -1.0;
    const KvShellVertexHandle* v = shell.GetVertexListOfPolygon(p);
    double aspect = 0.0;
    const int measured = JdGetTriangleAspect(aspect, shell, v[0], v[1], v[2]);
    return !measured || aspect > threshold ? aspect : -1.0;
}

// Holds references into the shell, which must outlive the object. `list_` is shared by the steps:
// a pass removes entries from it while dividing quads may append some. `limit_` is a cosine, the
// least allowed dot product of old and new normal.
class FlatTriangleCollapse {
public:
    FlatTriangleCollapse(JdShellGroup& group, JdShellHandle shell, double threshold, double limit)
        : group_(group), shell_(shell), shl_(shell->shl), table_(shell->searchTable), threshold_(threshold),
          limit_(limit) {}

    int Run();

private:
    int Pass();
    // 1 kept, 0 refused (shell as before), -1 kept only the valence-3 step.
    int CollapseCandidate(KvShellPolygonHandle triangle);
    bool PreStep(KvShellPolygonHandle triangle, KvShellVertexHandle a, KvShellVertexHandle b);
    bool FixQuadsAround(KvShellVertexHandle survivor);
    bool Collapse(KvShellVertexHandle p, KvShellVertexHandle q, KvShellVertexHandle* survivor = nullptr) {
        KvShellVertexHandle kept = nullptr;
        double score = 0.0;
        int choice = 0;
        const int done = JdTryCollapseEdge(group_, shell_, kept, score, choice, p, q, limit_);
        if (survivor) *survivor = kept;
        return done == 1;
    }

    JdShellGroup& group_;
    JdShellHandle shell_;
    KvShell& shl_;
    KvShellSearchTable& table_;
    double threshold_;
    double limit_;
    Candidates list_;
};

// Refused candidates stay listed and are tried again after a pass that kept something, since a
// changed neighbourhood may now allow them. The total also counts candidates for which only the
// valence-3 step was kept.
int FlatTriangleCollapse::Run() {
    shl_.RewindPolygonCursor();
    while (KvShellPolygonHandle p = shl_.StepPolygonCursor()) {
        const double aspect = FlatAspect(shl_, p, threshold_);
        if (aspect >= 0) list_.Add(shl_.GetSearchKey(p), std::min(aspect, kFailedAspect));
    }
    if (list_.keys.GetN() >= 2) {
        const double lo = *std::min_element(list_.aspects.begin(), list_.aspects.end());
        const double hi = *std::max_element(list_.aspects.begin(), list_.aspects.end());
        KvQuickSortRange(list_.keys.GetN(), list_.aspects.GetArray(), list_.keys.GetArray(), lo, hi);
    }
    int total = 0;
    while (list_.keys.GetN() > 0) {
        const int kept = Pass();
        total += kept;
        if (kept == 0) break;
    }
    return total;
}

int FlatTriangleCollapse::Pass() {
    KvPrintf("%d to collapse.\n", static_cast<int>(list_.keys.GetN()));
    KvProgressCounter progress;
    progress.Begin(list_.keys.GetN());
    int kept = 0;
    // Going downwards makes removal by swapping harmless: the entry moved into slot i comes from
    // the end, which this pass has already visited or which was appended during it. Appended
    // entries wait for the next pass.
    for (int64_t i = list_.keys.GetN() - 1; i >= 0; --i) {
        progress.Increment();
        const KvShellPolygonHandle t = table_.FindPolygon(&shl_, list_.keys[i]);
        if (!t) {
            list_.Remove(i);
            continue;
        }
        // The shape is measured afresh because earlier collapses may have moved its corners. An
        // entry that is not flat now stays listed and is measured again in the next pass.
        if (FlatAspect(shl_, t, threshold_) < 0) continue;
        const int result = CollapseCandidate(t);
        if (result == 0) continue;
        ++kept;
        if (result == 1) list_.Remove(i);
    }
    progress.End();
    return kept;
}

int FlatTriangleCollapse::CollapseCandidate(KvShellPolygonHandle triangle) {
    const KvShellVertexHandle* t = shl_.GetVertexListOfPolygon(triangle);
    KvVec3 p[3];
    for (int k = 0; k < 3; ++k) shl_.GetVertexPosition(p[k], t[k]);
    const double e01 = (p[1] - p[0]).SquareLength(), e12 = (p[2] - p[1]).SquareLength(),
                 e20 = (p[0] - p[2]).SquareLength();
    // Squared lengths are enough for the comparison. Ties fall through to a later side: squares 1,
    // 1, 4 choose side 1, and three equal ones choose side 2.
    const int shortest = e01 < e12 && e01 < e20 ? 0 : (e12 < e20 ? 1 : 2);
    KvShellVertexHandle a = t[shortest], b = t[(shortest + 1) % 3];
    // Keys are taken before any edit, because the handles a and b cannot be used to ask whether
    // their vertices still exist.
    const uint32_t keyA = shl_.GetSearchKey(a), keyB = shl_.GetSearchKey(b);
    const JdShellUndoMark mark = group_.GetUndoMark();
    if (!PreStep(triangle, a, b)) return 0;
    // PreStep returns true both when it had nothing to do and when it collapsed an edge; only a
    // changed undo mark tells the two apart.
    const bool preStepKept = group_.GetUndoMark() != mark;
    // The valence-3 step may have taken a or b away; the candidate is then
    // taken again, from its present shape, in the next pass.
    if (preStepKept && (!table_.FindVertex(&shl_, keyA) || !table_.FindVertex(&shl_, keyB))) return -1;
    KvShellVertexHandle survivor = nullptr;
    if (!Collapse(a, b, &survivor) || !FixQuadsAround(survivor)) {
        // The mark was taken before the valence-3 step, so that step is undone as well. Entries
        // the quad division has appended stay in the list; a pass drops those whose key finds no
        // polygon.
        group_.UndoToMark(mark);
        return 0;
    }
    return 1;
}

// False only when the neighbour across (a, b) is a triangle whose third
// corner has valence 3 and none of that corner's three edges collapses.
bool FlatTriangleCollapse::PreStep(KvShellPolygonHandle triangle, KvShellVertexHandle a, KvShellVertexHandle b) {
    // Why such a corner c must go first: with neighbours a, b, d it has the triangles abc, bdc and
    // dac. Collapsing a into b removes abc and leaves bdc and dbc, two triangles on the same
    // corners facing opposite ways. The link test does not stop this, as it counts one outside
    // polygon on each side, 1 + 1 = 2. Border edges and edges with more than two polygons skip the
    // step.
    int64_t count = 0;
    KvShellPolygonView list;
    if (!table_.FindPolygonListByEdge(count, list, &shl_, a, b) || count != 2) return true;
    const KvShellPolygonHandle other = list[0] == triangle ? list[1] : list[0];
    if (shl_.GetNumVertexOfPolygon(other) != 3) return true;
    const KvShellVertexHandle* corners = shl_.GetVertexListOfPolygon(other);
    KvShellVertexHandle c = nullptr;
    for (int k = 0; k < 3 && !c; ++k)
        if (corners[k] != a && corners[k] != b) c = corners[k];
    KvArray<KvShellVertexHandle, 8> joined;
    table_.GetConnectedVertexList(joined, &shl_, c);
    if (!c || shl_.GetVertexReferenceCount(c) != 3 || joined.GetN() != 3) return true;
    // The first collapse that succeeds ends the step. It may keep c and delete its neighbour,
    // which is how a or b can vanish.
    for (KvShellVertexHandle n : joined)
        if (Collapse(c, n)) return true;
    return false;
}

bool FlatTriangleCollapse::FixQuadsAround(KvShellVertexHandle survivor) {
    int64_t count = 0;
    KvShellPolygonView list;
    if (!survivor || !table_.FindPolygonListByVertex(count, list, &shl_, survivor)) return true;
    // A copy of the list, because the edits below change which polygons meet at the survivor.
    KvArray<KvShellPolygonHandle, 16> around;
    list.CopyTo(around);
    for (KvShellPolygonHandle quad : around) {
        KvArray<KvVec3, 16> at;
        shl_.GetPolygonVertexPositions(at, quad);
        // Only quads that are not convex are divided; triangles and polygons with more corners
        // stay as they are.
        if (at.GetN() != 4 || KvCheckConvexPolygon3(4, at.GetArray(), 1)) continue;
        const KvShellVertexHandle* corners = shl_.GetVertexListOfPolygon(quad);
        // The search keys serve as corner ids for the division; the cast to signed and back keeps
        // the bits, so each id leads back to its vertex.
        int32_t ids[4];
        for (int k = 0; k < 4; ++k) ids[k] = static_cast<int32_t>(shl_.GetSearchKey(corners[k]));
        KvSword sword;
        if (!sword.SetInitialPolygon(4, at.GetArray(), ids) || !sword.Triangulate(0) || sword.GetNumPolygon() == 0)
            return false;
        // All pieces are checked and gathered before this quad is touched. Quads divided earlier
        // in the loop are taken back by the caller's undo when false is returned.
        KvArray<KvShellVertexHandle, 8> pieces;
        for (int32_t k = 0; k < sword.GetNumPolygon(); ++k) {
            const KvArray<int32_t, 2>* piece = sword.GetVertexIdList(k);
            if (!piece || piece->GetN() != 3) return false;
            for (int32_t id : *piece) pieces.Append(table_.FindVertex(&shl_, static_cast<uint32_t>(id)));
        }
        group_.ModifyPolygon(shell_, quad, 3, pieces.GetArray());
        // The quad itself became the first triangle, so new polygons start at the second: two
        // pieces fill six slots and the loop runs once, with k = 3.
        for (int64_t k = 3; k < pieces.GetN(); k += 3) {
            const KvShellPolygonHandle added = group_.InsertPolygon(shell_, 3, pieces.GetArray() + k);
            if (!added) return false;
            group_.CopyPolygonAttrib(shell_, quad, added);
            const double aspect = FlatAspect(shl_, added, threshold_);
            if (aspect >= 0) list_.Add(shl_.GetSearchKey(added), std::min(aspect, kFailedAspect));
        }
    }
    return true;
}

}  // namespace

// Longest side divided by the distance of the opposite corner from it: sides 3, 4, 5 have height
// 2.4 on the 5 and give about 2.08. The result is 0 when the longest side is within KvTolerance,
// yet the aspect is still set, to the failure value. When sides tie for longest, either gives the
// same aspect.
int JdCalculateTriangleAspect(double& aspect, const KvVec3& a, const KvVec3& b, const KvVec3& c) {
    const double ab = (b - a).SquareLength(), bc = (c - b).SquareLength(), ca = (a - c).SquareLength();
    const KvVec3 *e0 = &c, *e1 = &a, *corner = &b;  // CA, corner B
    double longest = ca;
    if (ab > bc && ab > ca) {
        e0 = &a, e1 = &b, corner = &c, longest = ab;
    } else if (bc > ca) {
        e0 = &b, e1 = &c, corner = &a, longest = bc;
    }
    const double length = std::sqrt(longest);
    if (length <= KvTolerance) {
        aspect = kFailedAspect;
        return 0;
    }
    // The distance can be 0 for corners on one line; callers that store the aspect cap it.
    aspect = length / KvGetPointLineDistance3(*e0, *e1, *corner);
    return 1;
}

int JdGetTriangleAspect(double& aspect, const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b,
                        KvShellVertexHandle c) {
    KvVec3 p[3];
    shell.GetVertexPosition(p[0], a);
    shell.GetVertexPosition(p[1], b);
    shell.GetVertexPosition(p[2], c);
    return JdCalculateTriangleAspect(aspect, p[0], p[1], p[2]);
}

KVBOOL JdCollapseFlatTriangles(int& count, JdShellGroup& group, JdShellHandle shell, double aspectThreshold,
                               double angle) {
    count = 0;
    if (!group.GetShell(shell)) return 0;
    // The angle is in radians and becomes a cosine here: 0.1745, about 10 degrees, requires a dot
    // product of at least 0.985.
    FlatTriangleCollapse run(group, shell, aspectThreshold, std::cos(angle));
    count = run.Run();
    return count > 0 ? 1 : 0;
}

// Tests the move without making it. The score is the smallest dot product between old and new
// normals around the vertex, 1 when there is no polygon to judge; after a return of 0 it covers
// only the polygons seen so far and must not be used. `excluded` names polygons whose shape is not
// to count.
int JdCheckVertexMove(double& score, const KvShell& shell, const KvShellSearchTable& table, KvShellVertexHandle vertex,
                      const KvVec3& position, double normalLimit, int64_t nExcluded,
                      const KvShellPolygonHandle* excluded) {
    score = 1.0;
    int64_t count = 0;
    KvShellPolygonView list;
    if (!table.FindPolygonListByVertex(count, list, &shell, vertex)) return 1;
    for (int64_t i = 0; i < count; ++i) {
        if (Contains(nExcluded, excluded, list[i])) continue;
        const KvVec3 before = OldNormal(shell, list[i]);
        KvArray<KvVec3, 16> at;
        JdGetPolygonPositionsWithMove(at, shell, list[i], vertex, position);
        KvVec3 after;
        // A polygon squeezed so far that it has no normal refuses the move.
        if (!KvGetLargestTriangleNormal(after, static_cast<int>(at.GetN()), at.GetArray())) return 0;
        const double dot = after.Dot(before);
        if (dot < normalLimit) return 0;
        score = std::min(score, dot);
        if (at.GetN() > 3 && !JdCheckDividesIntoTriangles(at.GetN(), at.GetArray())) return 0;
    }
    return 1;
}

// After the collapse the edges p-w and q-w of a common neighbour w become one, carrying the
// polygons of both except those on p-q. More than two would make it non-manifold. Inside a
// triangle mesh the third corner of a triangle on p-q gives 1 + 1 = 2 and passes; a w joined to
// both ends without such a triangle gives 2 + 2 = 4 and refuses.
int JdCheckEdgeCollapseLink(JdShellGroup& group, JdShellHandle shell, KvShellVertexHandle p, KvShellVertexHandle q) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    const KvShell& shl = s->shl;
    const KvShellSearchTable& table = s->searchTable;
    int64_t nEdge = 0;
    KvShellPolygonView onEdge;
    table.FindPolygonListByEdge(nEdge, onEdge, &shl, p, q);
    KvArray<KvShellVertexHandle, 16> nearP, nearQ;
    table.GetConnectedVertexList(nearP, &shl, p);
    table.GetConnectedVertexList(nearQ, &shl, q);
    auto outside = [&](KvShellVertexHandle u, KvShellVertexHandle w) {
        int64_t n = 0;
        KvShellPolygonView list;
        int64_t c = 0;
        if (table.FindPolygonListByEdge(n, list, &shl, u, w))
            for (int64_t i = 0; i < n; ++i) c += onEdge.Holds(list[i]) ? 0 : 1;
        return c;
    };
    for (KvShellVertexHandle w : nearP) {
        if (std::find(nearQ.begin(), nearQ.end(), w) == nearQ.end()) continue;
        if (outside(p, w) + outside(q, w) > 2) return 0;
    }
    return 1;
}

// Tries the middle, p moved onto q, and q moved onto p. The outputs hold refusal values until an
// edit is chosen, so they are defined on every return.
int JdTryCollapseEdge(JdShellGroup& group, JdShellHandle shell, KvShellVertexHandle& survivor, double& score,
                      int& choice, KvShellVertexHandle p, KvShellVertexHandle q, double normalLimit) {
    survivor = nullptr;
    score = -1.0;
    choice = -1;
    JdShell* s = group.GetShell(shell);
    if (!s || !p || !q) return 0;
    const KvShell& shl = s->shl;
    int64_t nEdge = 0;
    KvShellPolygonView onEdge;
    s->searchTable.FindPolygonListByEdge(nEdge, onEdge, &shl, p, q);
    // The polygons on p-q lose that edge in the collapse, so their present shape must not decide
    // whether a move is allowed.
    KvArray<KvShellPolygonHandle, 4> excluded;
    onEdge.CopyTo(excluded);
    KvVec3 pp, pq;
    shl.GetVertexPosition(pp, p);
    shl.GetVertexPosition(pq, q);
    const KvVec3 middle = (pp + pq) * 0.5;
    auto moveScore = [&](KvShellVertexHandle v, const KvVec3& to) {
        double value = 0.0;
        return JdCheckVertexMove(value, shl, s->searchTable, v, to, normalLimit, excluded.GetN(), excluded.GetArray())
                   ? value
                   : -1.0;
    };
    const double cp = moveScore(p, middle), cq = moveScore(q, middle);
    // The middle moves both ends, so both must pass and the worse score counts.
    const double c = cp >= 0 && cq >= 0 ? std::min(cp, cq) : -1.0;
    const double d = moveScore(p, pq);
    const double b = moveScore(q, pp);
    if (!JdCheckEdgeCollapseLink(group, shell, p, q)) return 0;
    JdCompoundEdit edit(group);
    // Strict comparisons favour keeping an end in place: on a tie the middle loses to an end, and
    // p onto q loses to q onto p. Scores of 0.97, 0.99 and 0.95 in the order c, d, b move p onto
    // q. A score must be above 0, so a normal turning by 90 degrees or more refuses even under a
    // looser limit.
    if (c > 0 && c > d && c > b) {
        group.CollapseEdge(shell, p, q);
        group.DeleteVertex(shell, p);
        group.ModifyVertexPosition(shell, q, middle);
        survivor = q, choice = 0, score = c;
    } else if (d > 0 && d > b) {
        group.CollapseEdge(shell, p, q);
        group.DeleteVertex(shell, p);
        survivor = q, choice = 1, score = d;
    } else if (b > 0) {
        group.CollapseEdge(shell, q, p);
        group.DeleteVertex(shell, q);
        survivor = p, choice = 2, score = b;
    } else {
        // No edit has been made at this point, so a refusal leaves the shell as it was.
        return edit.Refuse(0);
    }
    JdRecomputeNormalAroundVertex(group, shell, survivor);
    return edit.Done(1);
}

// Returns 1 also when there is nothing to update. A polygon too degenerate to have a normal keeps
// its stored one.
int JdRecomputeNormalAroundVertex(JdShellGroup& group, JdShellHandle shell, KvShellVertexHandle vertex) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 1;
    int64_t count = 0;
    KvShellPolygonView list;
    if (!s->searchTable.FindPolygonListByVertex(count, list, &s->shl, vertex)) return 1;
    KvArray<KvShellPolygonHandle, 16> around;
    list.CopyTo(around);
    JdCompoundEdit edit(group);
    for (KvShellPolygonHandle polygon : around) {
        KvArray<KvVec3, 16> at;
        s->shl.GetPolygonVertexPositions(at, polygon);
        KvVec3 normal;
        if (!KvGetLargestTriangleNormal(normal, static_cast<int>(at.GetN()), at.GetArray())) continue;
        KvVec3 stored;
        s->shl.GetNormalOfPolygon(stored, polygon);
        // The stored normal decides the side, so an update never turns a polygon's normal over;
        // with a zero stored normal the computed direction stands.
        if (normal.Dot(stored) < 0) normal = -normal;
        group.SetNormalOfPolygon(shell, polygon, normal);
    }
    return edit.Done(1);
}

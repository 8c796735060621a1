// The local intersection measures of the self-intersection removal and its
// three phases (search, evaluation, application).
#include <algorithm>
#include <ctime>
#include <memory>
#include <numeric>
#include <vector>

#include "foundation/intersection.h"
#include "foundation/polygon_collision.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "kernel/self_intersection.h"
#include "kernel/self_intersection_local.h"
#include "kernel/self_intersection_removal.h"
#include "shelltools/lattice/shell_lattice.h"

namespace jdsi {

void PolygonsAtVertex(KvArray<KvShellPolygonHandle>& out, const JdShell& s, KvShellVertexHandle v) {
    // Emptied first, so a vertex without polygons yields an empty list and not the caller's
    // previous content.
    out.Set(0, nullptr);
    int64_t n = 0;
    KvShellPolygonView list;
    if (s.searchTable.FindPolygonListByVertex(n, list, &s.shl, v) && n > 0) list.CopyTo(out);
}

void SortAsSet(KvArray<KvShellPolygonHandle>& polygons) {
    // The order is that of the handles themselves. It serves set comparisons, but a sum or an
    // output that must repeat between runs needs a sort by search key, as in the face lifting.
    std::sort(polygons.begin(), polygons.end());
    const auto end = std::unique(polygons.begin(), polygons.end());
    polygons.Alloc(static_cast<int64_t>(end - polygons.begin()), 1);
}

// Both lists must come from SortAsSet, because std::includes needs the same order in both. From
// {A,B,C,D} to {A,B} helps; from {A,B} to {C} does not, although it is shorter, because C is new;
// an equal number does not help either.
bool Helps(const KvArray<KvShellPolygonHandle>& before, const KvArray<KvShellPolygonHandle>& after) {
    return after.GetN() < before.GetN() &&
           std::includes(before.begin(), before.end(), after.begin(), after.end());
}

// Call it before the polygons change position or corners, and follow it with PutBack on the same
// list. In between, searches of the lattice do not find them.
void TakeOut(KvShellLattice& lattice, const KvArray<KvShellPolygonHandle>& polygons) {
    for (KvShellPolygonHandle p : polygons) lattice.DeletePolygon(p);
}

void PutBack(KvShellLattice& lattice, const KvArray<KvShellPolygonHandle>& polygons) {
    for (KvShellPolygonHandle p : polygons) lattice.AddPolygon(p);
}

// On entry the polygons must be in the lattice in their changed state. The list has to cover what
// was changed since the mark, or the lattice would keep entries that no longer fit the shell.
void RollBack(JdShellGroup& group, KvShellLattice& lattice, const KvArray<KvShellPolygonHandle>& polygons,
              JdShellUndoMark mark, bool clearRedo) {
    TakeOut(lattice, polygons);
    group.UndoToMark(mark);
    if (clearRedo) group.ClearRedoList();
    PutBack(lattice, polygons);
}

double SignedTetVolume(const KvVec3& a, const KvVec3& b, const KvVec3& c, const KvVec3& d) {
    // The sign tells the orientation: the origin with the unit points on x, y and z gives 1/6, and
    // exchanging two of the points gives -1/6.
    return (b - a).Dot((c - a).Cross(d - a)) / 6.0;
}

double FanPyramidVolume(const KvVec3& apex, int64_t n, const KvVec3* p) {
    double sum = 0.0;
    // The parts are added with their signs and made positive at the end, so on a flat polygon with
    // a notch the fan triangles that overlap cancel. Fewer than three points give 0.
    for (int64_t l = 1; l + 1 < n; ++l) sum += SignedTetVolume(apex, p[0], p[l], p[l + 1]);
    return std::fabs(sum);
}

}  // namespace jdsi

using namespace jdsi;

namespace {

// The stored normal, or the largest-triangle normal when it is missing.
bool NormalForCollision(KvVec3& normal, const KvShell& shl, KvShellPolygonHandle p, const KvArray<KvVec3, 16>& at) {
    normal = shl.GetNormalOfPolygon(p);
    if (normal.SquareLength() > 0.0) return true;
    return KvGetLargestTriangleNormal(normal, static_cast<int>(at.GetN()), at.GetArray()) == KVOK;
}

// Compares every corner of one loop with every corner of the other. Two triangles on a common edge
// give 2, two touching at a corner give 1.
int64_t CountSharedVertices(int64_t n1, const KvShellVertexHandle* a, int64_t n2, const KvShellVertexHandle* b) {
    int64_t shared = 0;
    for (int64_t i = 0; i < n1; ++i)
        for (int64_t j = 0; j < n2; ++j) shared += a[i] == b[j];
    return shared;
}

bool PastDeadline(int64_t deadline) {
    // A deadline of 0 means no limit. The clock counts whole seconds and the test is strict, so
    // work still starts during the deadline second itself.
    return deadline != 0 && static_cast<int64_t>(std::time(nullptr)) > deadline;
}

// The vertices of the polygons in search-key order, each once, so that the
// evaluation order does not depend on addresses.
void VerticesOf(KvArray<KvShellVertexHandle>& out, const KvShell& shl, const KvArray<KvShellPolygonHandle>& polygons) {
    std::vector<std::pair<uint32_t, KvShellVertexHandle>> keyed;
    for (KvShellPolygonHandle p : polygons) {
        int64_t n = 0;
        const KvShellVertexHandle* v = nullptr;
        if (!shl.GetVertexListOfPolygon(n, v, p)) continue;
        for (int64_t i = 0; i < n; ++i) keyed.emplace_back(shl.GetSearchKey(v[i]), v[i]);
    }
    // Vertices shared by several polygons now stand next to each other and the following line
    // drops the repeats. The sort looks at the key alone, so this counts on different vertices
    // having different keys.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    keyed.erase(std::unique(keyed.begin(), keyed.end()), keyed.end());
    out.Set(0, nullptr);
    for (const auto& k : keyed) out.Append(k.second);
}

// Names a change by its kind and its place; the target or edge is not kept, since applying works
// it out again. Types 0, 3, 4 and 5 use the vertex, types 1 and 2 the polygon, and the other
// handle stays null.
struct Candidate {
    int32_t type = 0;  // 0, 3, 4, 5 node displacement, 1 face lifting, 2 edge swapping
    KvShellVertexHandle vertex = nullptr;
    KvShellPolygonHandle polygon = nullptr;
};

constexpr int kNodeTypes[] = {0, 3, 4, 5};

// Tries the changes on the real shell, each rolled back, so the costs all refer to the same
// starting state. An entry is added to found and costs together, and the caller relies on equal
// indices. Once the deadline has passed both loops stop, and what was found so far is kept.
void EvaluateCandidates(std::vector<Candidate>& found, std::vector<double>& costs, JdShellGroup& group,
                        JdShellHandle shell, KvShellLattice& lattice, const double* clearance,
                        const KvArray<KvShellVertexHandle>& vertices, const KvArray<KvShellPolygonHandle>& polygons,
                        int64_t deadline) {
    const JdShell* s = group.GetShell(shell);
    KvProgressCounter progress;
    progress.Begin(vertices.GetN() + polygons.GetN());
    for (KvShellVertexHandle v : vertices) {
        progress.Increment();
        if (PastDeadline(deadline)) break;
        if (s->IsVertexNodeConst(v) && s->IsVertexOnAssemblyInterface(v)) continue;
        // One vertex can yield up to four candidates. They compete by cost later, and applying one
        // does not remove the others from the list.
        for (int type : kNodeTypes) {
            int64_t before = 0, after = 0;
            double cost = 0.0;
            if (!JdSelfIntersectionNodeDisplacement(before, after, cost, group, shell, v, lattice, type,
                                                    JD_SI_EVALUATE))
                continue;
            found.push_back({type, v, nullptr});
            costs.push_back(cost);
        }
    }
    for (KvShellPolygonHandle p : polygons) {
        progress.Increment();
        if (PastDeadline(deadline)) break;
        double cost = 0.0;
        // Lifting moves the polygon's corners, so it is not tried next to an assembly interface.
        // Swapping below moves no vertex and does its own test for constrained edges.
        if (!s->IsPolygonNextToAssemblyInterface(p) &&
            JdSelfIntersectionFaceLifting(cost, group, shell, p, lattice, clearance, JD_SI_EVALUATE)) {
            found.push_back({1, nullptr, p});
            costs.push_back(cost);
        }
        // The same polygon may give a lifting and a swapping candidate. The swap sets cost to 0 on
        // entry, so nothing is carried over from the lifting.
        if (JdSelfIntersectionEdgeSwapping(cost, group, shell, p, lattice, JD_SI_EVALUATE)) {
            found.push_back({2, nullptr, p});
            costs.push_back(cost);
        }
    }
    progress.End();
}

// Runs the whole measurement again on the shell as it is now, because cheaper candidates applied
// earlier may have removed the crossing or changed the surroundings. A candidate that no longer
// helps undoes its own trial and returns false. The cost computed here is not used.
bool ApplyCandidate(const Candidate& c, JdShellGroup& group, JdShellHandle shell, KvShellLattice& lattice,
                    const double* clearance) {
    const KvShell& shl = group.GetShell(shell)->shl;
    double cost = 0.0;
    if (c.type == 1) {
        if (!JdSelfIntersectionFaceLifting(cost, group, shell, c.polygon, lattice, clearance, JD_SI_APPLY))
            return false;
        KvPrintf("Face Lifting %d\n", static_cast<int>(shl.GetSearchKey(c.polygon)));
        return true;
    }
    if (c.type == 2) {
        if (!JdSelfIntersectionEdgeSwapping(cost, group, shell, c.polygon, lattice, JD_SI_APPLY)) return false;
        KvPrintf("Edge Swapping %d\n", static_cast<int>(shl.GetSearchKey(c.polygon)));
        return true;
    }
    int64_t before = 0, after = 0;
    if (!JdSelfIntersectionNodeDisplacement(before, after, cost, group, shell, c.vertex, lattice, c.type,
                                            JD_SI_APPLY))
        return false;
    KvPrintf("Node Displacement Type [%d] %d\n", c.type, static_cast<int>(shl.GetSearchKey(c.vertex)));
    return true;
}

}  // namespace

// Looks for a contact away from the common corners of two polygons that share an edge. Of the
// triangles A,B,C and A,B,D just BC against DA and CA against BD are compared, since the other
// pairs of edges have a corner in common.
int JdCheckEdgeContactOfAdjacentPolygon(const KvShell& shell, int64_t n1, const KvShellVertexHandle* loop1,
                                        int64_t n2, const KvShellVertexHandle* loop2) {
    const double tol2 = KvTolerance * KvTolerance;
    for (int64_t i = 0; i < n1; ++i) {
        // Edge i runs from the corner before i to corner i, so i = 0 stands for the closing edge
        // from the last corner to the first.
        const KvShellVertexHandle q = loop1[i == 0 ? n1 - 1 : i - 1], r = loop1[i];
        for (int64_t j = 0; j < n2; ++j) {
            const KvShellVertexHandle s = loop2[j == 0 ? n2 - 1 : j - 1], t = loop2[j];
            // Edges with a common corner meet there by construction, which is no contact worth
            // reporting. Edges whose two ends are the same vertex are dropped as well.
            if (q == r || q == s || q == t || r == s || r == t || s == t) continue;
            KvVec3 pq, pr, ps, pt, x, y;
            shell.GetVertexPosition(pq, q);
            shell.GetVertexPosition(pr, r);
            shell.GetVertexPosition(ps, s);
            shell.GetVertexPosition(pt, t);
            if (KvGetNearestPointOfTwoLines(x, y, pq, pr, ps, pt) != KVOK) continue;
            // x and y are the nearest points of the two endless lines, so being close is not
            // enough: each must also lie within its own edge. Lines that cross beyond the end of
            // an edge are no contact.
            if ((x - y).SquareLength() < tol2 && KvCheckInBetween3(x, pq, pr) && KvCheckInBetween3(y, ps, pt))
                return 1;
        }
    }
    return 0;
}

// Lists the polygons at the given vertices that meet another polygon, together with the ones they
// meet. A missing shell gives an empty list and still returns 1, so the return value does not tell
// whether anything was found.
int JdFindSelfIntersectingPairListAroundVertexList(KvArray<KvShellPolygonHandle>& out, JdShellGroup& group,
                                                   JdShellHandle shell, int64_t n,
                                                   const KvShellVertexHandle* vertices,
                                                   const KvShellLattice& lattice) {
    out.Set(0, nullptr);
    const JdShell* s = group.GetShell(shell);
    if (!s) return 1;
    const KvShell& shl = s->shl;
    KvArray<KvShellPolygonHandle> around;
    KvShellPolygonHandleList candidates;
    KvArray<KvVec3, 16> at1, at2;
    KvCollisionOfPolygon collision;
    for (int64_t i = 0; i < n; ++i) {
        // A polygon that uses two of the vertices is examined twice and listed repeatedly; the
        // final SortAsSet removes the repeats.
        PolygonsAtVertex(around, *s, vertices[i]);
        for (KvShellPolygonHandle p : around) {
            if (!lattice.MakePossibllyCollidingPolygonList(candidates, p)) continue;
            if (!shl.GetPolygonVertexPositions(at1, p) || at1.GetN() < 1) continue;
            // The first polygon is set once and kept while its candidates pass through as the
            // second.
            collision.SetPolygon1(static_cast<int>(at1.GetN()), at1.GetArray());
            const int64_t np = shl.GetNumVertexOfPolygon(p);
            const KvShellVertexHandle* vp = shl.GetVertexListOfPolygon(p);
            for (KvShellPolygonHandle q : candidates) {
                if (q == p) continue;
                const int64_t nq = shl.GetNumVertexOfPolygon(q);
                const KvShellVertexHandle* vq = shl.GetVertexListOfPolygon(q);
                bool meets = false;
                // Polygons with two or more common corners touch along an edge anyway, which the
                // general collision test would see as a contact. For them the test of edges
                // without a common corner decides.
                if (CountSharedVertices(np, vp, nq, vq) > 1) {
                    meets = JdCheckEdgeContactOfAdjacentPolygon(shl, np, vp, nq, vq) == 1;
                } else {
                    if (!shl.GetPolygonVertexPositions(at2, q) || at2.GetN() < 1) continue;
                    collision.SetPolygon2(static_cast<int>(at2.GetN()), at2.GetArray());
                    meets = collision.CheckCollision() <= 1;
                }
                if (!meets) continue;
                out.Append(p);
                out.Append(q);
            }
        }
    }
    SortAsSet(out);
    return 1;
}

// Narrower than the list for several vertices: pairs with a common corner are left out, and the
// test also uses the normals. A list from one of the two functions should therefore not be
// compared by Helps with a list from the other.
int JdFindSelfIntersectingPairListAroundVertex(KvArray<KvShellPolygonHandle>& out, JdShellGroup& group,
                                               JdShellHandle shell, KvShellVertexHandle vertex,
                                               const KvShellLattice& lattice) {
    out.Set(0, nullptr);
    const JdShell* s = group.GetShell(shell);
    if (!s) return 1;
    const KvShell& shl = s->shl;
    KvArray<KvShellPolygonHandle> around;
    PolygonsAtVertex(around, *s, vertex);
    KvShellPolygonHandleList candidates;
    KvArray<KvVec3, 16> at1, at2;
    KvCollisionOfPolygon collision;
    for (KvShellPolygonHandle p : around) {
        if (!lattice.MakePossibllyCollidingPolygonList(candidates, p)) continue;
        KvVec3 n1, n2;
        if (!shl.GetPolygonVertexPositions(at1, p) || at1.GetN() < 1 || !NormalForCollision(n1, shl, p, at1))
            continue;
        collision.SetPolygon1(static_cast<int>(at1.GetN()), at1.GetArray(), n1);
        const int64_t np = shl.GetNumVertexOfPolygon(p);
        const KvShellVertexHandle* vp = shl.GetVertexListOfPolygon(p);
        for (KvShellPolygonHandle q : candidates) {
            if (q == p) continue;
            const int64_t nq = shl.GetNumVertexOfPolygon(q);
            const KvShellVertexHandle* vq = shl.GetVertexListOfPolygon(q);
            // One shared corner is enough to skip the pair, so neighbours that merely touch at a
            // vertex are not listed as intersecting.
            if (CountSharedVertices(np, vp, nq, vq) > 0) continue;
            if (!shl.GetPolygonVertexPositions(at2, q) || at2.GetN() < 1 || !NormalForCollision(n2, shl, q, at2))
                continue;
            collision.SetPolygon2(static_cast<int>(at2.GetN()), at2.GetArray(), n2);
            if (!collision.CheckIntersection()) continue;
            out.Append(p);
            out.Append(q);
        }
    }
    SortAsSet(out);
    return 1;
}

// Finds where the edges at the vertex pass through other polygons. crossings and farVertices get
// one entry together for each edge and polygon pierced, so an edge through three polygons lists
// its far vertex three times. JdGetNodeDisplacementTarget depends on this pairing. connected holds
// the neighbours whether pierced or not.
int JdFindPiercingEdgeAtVertex(KvArray<KvVec3>& crossings, KvArray<KvShellVertexHandle>& farVertices,
                               KvArray<KvShellVertexHandle>& connected, JdShellGroup& group, JdShellHandle shell,
                               KvShellVertexHandle vertex, const KvShellLattice& lattice) {
    crossings.Set(0, nullptr);
    farVertices.Set(0, nullptr);
    connected.Set(0, nullptr);
    const JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    const KvShell& shl = s->shl;
    s->searchTable.GetConnectedVertexList(connected, &shl, vertex);
    KvVec3 segment[2];
    shl.GetVertexPosition(segment[0], vertex);
    KvShellPolygonHandleList candidates;
    KvArray<KvVec3, 16> at;
    KvCollisionOfPolygon collision;
    for (KvShellVertexHandle w : connected) {
        shl.GetVertexPosition(segment[1], w);
        if (!lattice.MakePossibllyCollidingPolygonList(candidates, 2, segment)) continue;
        for (KvShellPolygonHandle c : candidates) {
            const int64_t nc = shl.GetNumVertexOfPolygon(c);
            const KvShellVertexHandle* vc = shl.GetVertexListOfPolygon(c);
            // A polygon that has either end of the edge as a corner touches the edge there without
            // being pierced, so it is left out.
            if (!vc || std::find(vc, vc + nc, vertex) != vc + nc || std::find(vc, vc + nc, w) != vc + nc) continue;
            if (!shl.GetPolygonVertexPositions(at, c) || at.GetN() < 1) continue;
            collision.SetPolygon1(static_cast<int>(at.GetN()), at.GetArray());
            // Belongs after SetPolygon1 and before the edge test, and is repeated for each
            // candidate because the polygon changes.
            collision.PrecomputeProjectionOfPolygon1();
            KvVec3 x;
            if (!collision.CheckIntersectionBetweenPolygon1AndEdge(segment[0], segment[1], x)) continue;
            crossings.Append(x);
            farVertices.Append(w);
        }
    }
    return 1;
}

// The result is flat: entries 0 and 1 are the ends of the first crossing edge, 2 and 3 those of
// the second, so its length is even. The caller prepares the collision object with this polygon as
// the first one.
int JdFindEdgeCrossingPolygon(KvArray<KvShellVertexHandle>& pairs, JdShellGroup& group, JdShellHandle shell,
                              KvShellPolygonHandle polygon, const KvCollisionOfPolygon& collision,
                              const KvShellLattice& lattice) {
    pairs.Set(0, nullptr);
    const JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    auto listed = [&](KvShellVertexHandle a, KvShellVertexHandle b) {
        // An edge between two candidate polygons is visited from both, often in opposite
        // directions, so A,B and B,A count as the same edge.
        for (int64_t i = 0; i + 1 < pairs.GetN(); i += 2)
            if ((pairs[i] == a && pairs[i + 1] == b) || (pairs[i] == b && pairs[i + 1] == a)) return true;
        return false;
    };
    return jdsi::ForEachCrossingEdge(s->shl, polygon, collision, lattice,
                                     [&](KvShellPolygonHandle, KvShellVertexHandle a, KvShellVertexHandle b) {
                                         if (!listed(a, b)) {
                                             pairs.Append(a);
                                             pairs.Append(b);
                                         }
                                         // The search goes on after a hit, since the face lifting
                                         // needs the ends of every crossing edge to find how far
                                         // to move.
                                         return true;
                                     });
}

// Searches once, costs the possible changes, then applies them from the cheapest up. counter is
// the number of changes kept, not of intersections removed, and 1 is returned when at least one
// was kept. Intersections may remain, as the search is not repeated after the changes.
int JdRemoveSelfIntersectionByLocalChange(int& counter, JdShellGroup& group, JdShellHandle shell,
                                          KvShellLattice& lattice, const double* clearance, int nThread,
                                          int64_t deadline) {
    counter = 0;
    const JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    KvPrintf("Identifying Self-Intersections.\n");
    KvArray<KvShellPolygonHandle> involved;
    // The workers read the shell and the lattice, so this must be finished before the trial
    // changes begin.
    JdShellFindSelfIntersectionThreaded(involved, group, shell, lattice, nThread);
    KvArray<KvShellVertexHandle> vertices;
    VerticesOf(vertices, s->shl, involved);

    KvPrintf("Cost-Calculation Phase\n");
    std::vector<Candidate> found;
    std::vector<double> costs;
    EvaluateCandidates(found, costs, group, shell, lattice, clearance, vertices, involved, deadline);
    // Cheapest first; equal costs keep the order they were found in, so the
    // outcome does not depend on the sort.
    std::vector<size_t> order(found.size());
    // Sorts indices instead of the candidates, so found and costs keep matching positions. Costs
    // 5, 1, 3 give the order 1, 2, 0.
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return costs[a] < costs[b]; });

    KvPrintf("Implementation Phase\n");
    KvProgressCounter progress;
    progress.Begin(static_cast<int64_t>(order.size()));
    for (size_t i : order) {
        progress.Increment();
        // Tested before each change, so a change already begun is completed and the earlier ones
        // are kept.
        if (PastDeadline(deadline)) break;
        if (ApplyCandidate(found[i], group, shell, lattice, clearance)) ++counter;
    }
    progress.End();
    return counter > 0 ? 1 : 0;
}

// Builds the lattice, runs the local changes and gathers them in one undo group, so that the
// caller can take the whole removal back as one step. A clearance of 0 selects the automatic one
// for each lifted polygon. Returns 1 when something changed.
int JdRemoveSelfIntersection(int nThread, JdShellGroup& group, JdShellHandle shell, int64_t nCell,
                             int64_t tableLimit, double clearance, int64_t deadline) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    // The table may grow here because the changes take polygons out and add them again in other
    // places. The lattice follows the shell through those calls and is gone when this function
    // returns.
    std::unique_ptr<KvShellLattice> lattice = JdMakeSelfIntersectionLattice(s->shl, nCell, tableLimit, true);
    int32_t savedStep = 0;
    group.BeginUndoGroup(savedStep);
    int counter = 0;
    const int changed = JdRemoveSelfIntersectionByLocalChange(counter, group, shell, *lattice, &clearance, nThread,
                                                              deadline);
    group.EndUndoGroup(savedStep);
    return changed;
}

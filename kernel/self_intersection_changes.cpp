// The three local changes of the self-intersection removal: node
// displacement, face lifting and edge swapping, each evaluated (always
// rolled back) or applied (kept when it helped).
#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/intersection.h"
#include "foundation/polygon_collision.h"
#include "foundation/polygon_measure.h"
#include "kernel/local_shape.h"
#include "kernel/self_intersection_local.h"
#include "kernel/self_intersection_removal.h"
#include "kernel/shape_checks.h"
#include "shelltools/lattice/shell_lattice.h"

using namespace jdsi;

namespace {

// The connected vertices w whose edge to v is used by one polygon only.
void OpenEdgeNeighbours(KvArray<KvShellVertexHandle>& out, const JdShell& s, KvShellVertexHandle v,
                        const KvArray<KvShellVertexHandle>& connected) {
    out.Set(0, nullptr);
    for (KvShellVertexHandle w : connected) {
        int64_t n = 0;
        KvShellPolygonView list;
        // An edge counts as open when exactly one polygon uses it; an inner edge with two
        // polygons, or one where several sheets meet, is passed over.
        if (s.searchTable.FindPolygonListByEdge(n, list, &s.shl, v, w) && n == 1) out.Append(w);
    }
}

// Divides by the count, so the list must not be empty. NodeTarget tests the open list itself for
// type 5; for type 4 it relies on JdSelfIntersectionNodeDisplacement having returned already when
// no vertex is connected.
KvVec3 MeanPosition(const KvShell& shl, const KvArray<KvShellVertexHandle>& vertices) {
    KvVec3 sum(0, 0, 0);
    for (KvShellVertexHandle w : vertices) sum += KvShellVertexPosition(shl, w);
    return sum / static_cast<double>(vertices.GetN());
}

// Picks the place to try for v. Type 0 pulls v past the crossings, type 3 does the same but holds
// the result to a line through v, type 4 takes the mean of the connected vertices and type 5 the
// mean of the neighbours along open edges. On false there is nothing to try and target must not be
// used.
bool NodeTarget(KvVec3& target, const JdShell& s, KvShellVertexHandle v, int type,
                const KvArray<KvShellVertexHandle>& connected, const KvArray<KvShellVertexHandle>& farVertices,
                const KvArray<KvVec3>& crossings) {
    const KvShell& shl = s.shl;
    KvArray<KvShellVertexHandle> open;
    switch (type) {
        case 0:
            return JdGetNodeDisplacementTarget(target, shl, v, farVertices.GetN(), farVertices.GetArray(),
                                               crossings.GetArray()) == 1;
        case 3: {
            KvVec3 pulled;
            if (!JdGetNodeDisplacementTarget(pulled, shl, v, farVertices.GetN(), farVertices.GetArray(),
                                             crossings.GetArray()))
                return false;
            OpenEdgeNeighbours(open, s, v, connected);
            // The line below is built from two open edges, so a vertex inside the shell, or one
            // where more than two open edges meet, has no type 3 target.
            if (open.GetN() != 2) return false;
            const KvVec3 pv = KvShellVertexPosition(shl, v);
            KvVec3 u1 = KvShellVertexPosition(shl, open[0]) - pv, u2 = KvShellVertexPosition(shl, open[1]) - pv;
            if (u1.Normalize() != KVOK || u2.Normalize() != KVOK) return false;
            // Both directions have unit length, so their sum bisects the angle between the edges
            // however long each edge is: (1,0,0) and (0,1,0) give a line along (1,1,0). Two
            // exactly opposite edges sum to zero and leave no direction to normalize.
            KvVec3 b = u1 + u2;
            if (b.Normalize() != KVOK) return false;
            // The pulled point is dropped onto the line through v along b, so v moves along that
            // line alone.
            return KvGetNearestPointOnLine3(target, pv, pv + b, pulled) == KVOK;
        }
        case 4:
            target = MeanPosition(shl, connected);
            return true;
        case 5:
            OpenEdgeNeighbours(open, s, v, connected);
            if (open.GetN() == 0) return false;
            target = MeanPosition(shl, open);
            return true;
        default:
            return false;
    }
}

// The affected list must hold the polygons that use the moved vertices. They leave the lattice
// while their old positions still stand and return with the new ones; otherwise the lattice would
// go on offering them as candidates at places they have left.
void MoveVertices(JdShellGroup& group, JdShellHandle shell, KvShellLattice& lattice,
                  const KvArray<KvShellPolygonHandle>& affected, int64_t n, const KvShellVertexHandle* vertices,
                  const KvVec3* to) {
    TakeOut(lattice, affected);
    for (int64_t i = 0; i < n; ++i) group.ModifyVertexPosition(shell, vertices[i], to[i]);
    PutBack(lattice, affected);
}

double PolygonArea(int64_t n, const KvVec3* p) {
    double area = 0.0;
    // Fans the polygon from its first corner: four corners give the triangles 0,1,2 and 0,2,3.
    // Fewer than three corners give 0.
    for (int64_t l = 1; l + 1 < n; ++l) area += KvGetTriangleArea3(p[0], p[l], p[l + 1]);
    return area;
}

// The volume swept by lifting the polygon by d: the lifted slab, the
// wedges of the neighbours across its edges, and the pyramids of the other
// polygons at its vertices.
double LiftingCost(const KvShell& shl, const KvShellSearchTable& table, KvShellPolygonHandle polygon,
                   const KvArray<KvShellPolygonHandle>& affected, const KvVec3& d, double t) {
    const int64_t n = shl.GetNumVertexOfPolygon(polygon);
    const KvShellVertexHandle* own = shl.GetVertexListOfPolygon(polygon);
    KvArray<KvVec3, 16> at;
    shl.GetPolygonVertexPositions(at, polygon);
    // The slab is taken as base area times height. This holds because the caller passes d as the
    // unit normal times t.
    double cost = std::fabs(t) * PolygonArea(at.GetN(), at.GetArray());
    KvArray<KvShellPolygonHandle> neighbours;
    for (int64_t k = 0; k < n; ++k) {
        const KvShellVertexHandle y = own[k], z = own[(k + 1) % n];
        const KvShellPolygonHandle j = table.GetNeighborPolygon(&shl, polygon, k);
        // No neighbour across an edge means no wedge there. Neighbours that are found are
        // remembered so that the second loop does not count them again as pyramids.
        if (!j) continue;
        neighbours.Append(j);
        const int64_t nj = shl.GetNumVertexOfPolygon(j);
        const KvShellVertexHandle* vj = shl.GetVertexListOfPolygon(j);
        // The first corner of the neighbour off the shared edge serves as the tip of the wedge. In
        // a triangle it is the only such corner; in a quadrilateral the other one is left out, so
        // the wedge is an estimate.
        const KvShellVertexHandle* kv = std::find_if(vj, vj + nj, [&](auto w) { return w != y && w != z; });
        if (kv == vj + nj) continue;
        const KvVec3 py = KvShellVertexPosition(shl, y), pz = KvShellVertexPosition(shl, z), pk = KvShellVertexPosition(shl, *kv);
        // The edge sweeps the parallelogram y, z, z+d, y+d, cut here into two tetrahedra with the
        // tip pk. With y at the origin, z = (1,0,0), d = (0,0,1) and pk = (0,1,0) each gives -1/6,
        // so the wedge is 1/3. The signs are kept until both are added.
        cost += std::fabs(SignedTetVolume(py, pz, pz + d, pk) + SignedTetVolume(py, pz + d, py + d, pk));
    }
    for (KvShellPolygonHandle q : affected) {
        if (q == polygon || std::find(neighbours.begin(), neighbours.end(), q) != neighbours.end()) continue;
        const int64_t nq = shl.GetNumVertexOfPolygon(q);
        const KvShellVertexHandle* vq = shl.GetVertexListOfPolygon(q);
        if (nq <= 2) continue;
        // Looks for the first corner that q shares with the lifted polygon. That corner travels by
        // d, and the pyramid from its new place over the unmoved q is the volume swept there.
        const KvShellVertexHandle* apex = std::find_if(vq, vq + nq, [&](auto w) {
            return std::find(own, own + n, w) != own + n;
        });
        if (apex == vq + nq) continue;
        shl.GetPolygonVertexPositions(at, q);
        cost += FanPyramidVolume(KvShellVertexPosition(shl, *apex) + d, at.GetN(), at.GetArray());
    }
    return cost;
}

}  // namespace

// The two arrays run in parallel: the edge from vertex to farVertices[i] is pierced at
// crossings[i]. Each pierced edge proposes the point halfway between its nearest crossing and the
// next one, or the far vertex when there is no other, and the target is the mean of the proposals.
// With the vertex at 0, the far vertex at 10 and crossings at 2 and 6 the proposal is 4; with the
// crossing at 2 alone it is 6.
int JdGetNodeDisplacementTarget(KvVec3& target, const KvShell& shell, KvShellVertexHandle vertex, int64_t n,
                                const KvShellVertexHandle* farVertices, const KvVec3* crossings) {
    const KvVec3 d = KvShellVertexPosition(shell, vertex);
    KvVec3 sum(0, 0, 0);
    int64_t distinct = 0;
    for (int64_t i = 0; i < n; ++i) {
        const KvShellVertexHandle w = farVertices[i];
        // A far vertex is handled at its first entry, so an edge with several crossings weighs no
        // more in the mean than an edge with one.
        if (std::find(farVertices, farVertices + i, w) != farVertices + i) continue;
        // The nearest crossing of w's edge and the one after it (or w itself).
        int64_t first = -1, second = -1;
        for (int64_t j = i; j < n; ++j) {
            if (farVertices[j] != w) continue;
            const double dj = (crossings[j] - d).SquareLength();
            // Keeps the two smallest distances in one pass. Squared distances 9, 4, 16 make entry
            // 0 the first, then entry 1 the first and entry 0 the second, and 16 changes nothing.
            // Since farVertices[i] is w, first is set after the loop.
            if (first < 0 || dj < (crossings[first] - d).SquareLength()) {
                second = first;
                first = j;
            } else if (second < 0 || dj < (crossings[second] - d).SquareLength()) {
                second = j;
            }
        }
        const KvVec3 beyond = second >= 0 ? crossings[second] : KvShellVertexPosition(shell, w);
        sum += (crossings[first] + beyond) * 0.5;
        ++distinct;
    }
    // Without crossings there is no proposal to average; target stays as it was.
    if (distinct == 0) return 0;
    target = sum / static_cast<double>(distinct);
    return 1;
}

// Returns 1 when moving the vertex helps. The move is really made, measured and then undone,
// except when it helps and mode is not JD_SI_EVALUATE. The counts before and after are crossings
// on the edges of the vertex; cost stays 0 on failure.
int JdSelfIntersectionNodeDisplacement(int64_t& before, int64_t& after, double& cost, JdShellGroup& group,
                                       JdShellHandle shell, KvShellVertexHandle vertex, KvShellLattice& lattice,
                                       int type, int mode) {
    before = after = 0;
    cost = 0.0;
    const JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    const KvShell& shl = s->shl;
    // Taken before the move, so that rolling back undoes this trial and leaves earlier changes in
    // place.
    const JdShellUndoMark mark = group.GetUndoMark();
    KvArray<KvVec3> crossings;
    KvArray<KvShellVertexHandle> farVertices, connected;
    JdFindPiercingEdgeAtVertex(crossings, farVertices, connected, group, shell, vertex, lattice);
    before = after = crossings.GetN();
    if (before == 0 || connected.GetN() == 0) return 0;
    KvArray<KvShellPolygonHandle> b, a, around;
    // The list for the old position has to be made before the move, as Helps compares it with the
    // one made afterwards.
    JdFindSelfIntersectingPairListAroundVertex(b, group, shell, vertex, lattice);
    KvVec3 m;
    if (!NodeTarget(m, *s, vertex, type, connected, farVertices, crossings)) return 0;

    PolygonsAtVertex(around, *s, vertex);
    MoveVertices(group, shell, lattice, around, 1, &vertex, &m);
    JdFindPiercingEdgeAtVertex(crossings, farVertices, connected, group, shell, vertex, lattice);
    after = crossings.GetN();
    // An equal number of crossings still passes here; the strict gain is demanded by Helps below.
    // Quadrilaterals bent too far by the move reject it whatever it gained.
    bool ok = after <= before &&
              JdCheckQuadrilateralFlatness(shl, around.GetN(), around.GetArray(), kJdSelfIntersectionQuadFlatness);
    if (ok) {
        JdFindSelfIntersectingPairListAroundVertex(a, group, shell, vertex, lattice);
        ok = Helps(b, a);
    }
    // A successful evaluation is undone as well, so the next candidate is measured on the same
    // shell. The redo list is cleared so that a trial move cannot be redone later.
    if (!ok || mode == JD_SI_EVALUATE) RollBack(group, lattice, around, mark, true);
    if (!ok) return 0;
    KvArray<KvVec3, 16> at;
    for (KvShellPolygonHandle p : around)
        if (shl.GetPolygonVertexPositions(at, p) && at.GetN() > 2)
            cost += FanPyramidVolume(m, at.GetN(), at.GetArray());
    return 1;
}

// Shoots a ray both ways along the normal from each corner, keeps the nearer hit, and takes a
// third of the median distance, capped at 0.3 of the mean edge length. Squared hits 1, 9 and 36
// give 3 / 3 = 1; on a triangle of perimeter 6 the cap lowers that to 0.6.
int JdGetAutoFaceLiftingClearance(double& clearance, const KvShell& shell, const KvShellSearchTable& table,
                                  const KvShellLattice& lattice, KvShellPolygonHandle polygon) {
    KvArray<KvVec3, 16> at;
    if (!shell.GetPolygonVertexPositions(at, polygon)) return 0;
    KvVec3 n = shell.GetNormalOfPolygon(polygon);
    // A stored normal of almost no length cannot aim the rays, so it is replaced by one computed
    // from the corners.
    if (n.Length() < KvTolerance &&
        KvGetLargestTriangleNormal(n, static_cast<int>(at.GetN()), at.GetArray()) != KVOK)
        return 0;
    if (n.Normalize() != KVOK) return 0;
    const int64_t count = shell.GetNumVertexOfPolygon(polygon);
    const KvShellVertexHandle* own = shell.GetVertexListOfPolygon(polygon);
    KvArray<double> hits;
    for (int64_t i = 0; i < count; ++i) {
        int64_t nSkip = 0;
        KvShellPolygonView around;
        // The polygons at this corner are skipped: a ray starting on them would meet them at
        // distance zero and hide the next surface.
        table.FindPolygonListByVertex(nSkip, around, &shell, own[i]);
        KvArray<KvShellPolygonHandle, 16> skipped;
        around.CopyTo(skipped);
        const KvShellPolygonHandle* skip = around ? skipped.GetArray() : nullptr;
        double nearest = -1.0;
        for (const KvVec3& dir : {n, -n}) {
            KvShellPolygonHandle hit = nullptr;
            KvVec3 point;
            if (!lattice.FindFirstIntersection(hit, point, at[i], dir, nSkip, skip) || !hit) continue;
            const double d2 = (point - at[i]).SquareLength();
            if (nearest < 0.0 || d2 < nearest) nearest = d2;
        }
        if (nearest >= 0.0) hits.Append(nearest);
    }
    if (hits.GetN() == 0 || count < 3) return 0;
    std::sort(hits.begin(), hits.end());
    // The hits are squared distances, which sort in the same order as the distances, so one root
    // at the end is enough. With an even number the upper of the two middle values is used.
    clearance = std::sqrt(hits[hits.GetN() / 2]) / 3.0;
    double perimeter = 0.0;
    for (int64_t i = 0; i < count; ++i) perimeter += (at[(i + 1) % count] - at[i]).Length();
    clearance = std::min(clearance, 0.3 * perimeter / static_cast<double>(count));
    return 1;
}

// Tries to carry the whole polygon along its normal clear of the edges that cross it, once to each
// side. Both trials are undone; the better one that helps is made again when mode is JD_SI_APPLY.
int JdSelfIntersectionFaceLifting(double& cost, JdShellGroup& group, JdShellHandle shell,
                                  KvShellPolygonHandle polygon, KvShellLattice& lattice, const double* clearance,
                                  int mode) {
    cost = 0.0;
    const JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    const KvShell& shl = s->shl;
    KvArray<KvVec3, 16> at;
    if (!shl.GetPolygonVertexPositions(at, polygon) || at.GetN() < 3) return 0;
    KvArray<KvShellVertexHandle> own;
    own.Set(at.GetN(), shl.GetVertexListOfPolygon(polygon));
    KvVec3 n;
    if (KvGetLargestTriangleNormal(n, static_cast<int>(at.GetN()), at.GetArray()) != KVOK ||
        n.Normalize() != KVOK)
        return 0;
    KvCollisionOfPolygon collision;
    collision.SetPolygon1(static_cast<int>(at.GetN()), at.GetArray());
    collision.PrecomputeProjectionOfPolygon1();
    KvArray<KvShellVertexHandle> pairs;
    if (!JdFindEdgeCrossingPolygon(pairs, group, shell, polygon, collision, lattice) || pairs.GetN() == 0) return 0;
    double low = 0.0, high = 0.0;
    for (KvShellVertexHandle x : pairs) {
        // Heights of the crossing edges' ends over the plane through the first corner. low and
        // high start at 0, so low is at most 0 and high at least 0. Heights of -2 and 0.5 with a
        // clearance of 0.1 give the trials -2.1 and 0.6.
        const double h = n.Dot(KvShellVertexPosition(shl, x) - at[0]);
        low = std::min(low, h);
        high = std::max(high, h);
    }
    double c = clearance ? *clearance : 0.0;
    // A null clearance, or one not above the tolerance, asks for the automatic value. If that
    // cannot be had either, the polygon is not lifted.
    if (c <= KvTolerance && !JdGetAutoFaceLiftingClearance(c, shl, s->searchTable, lattice, polygon)) return 0;
    const double trials[2] = {low - c, high + c};

    KvArray<KvShellPolygonHandle> affected, around, b, a;
    for (KvShellVertexHandle v : own) {
        PolygonsAtVertex(around, *s, v);
        for (KvShellPolygonHandle p : around) affected.Append(p);
    }
    // A polygon touching several of the corners was gathered once for each; with repeats it would
    // be taken out of the lattice and put back more than once per move.
    SortAsSet(affected);
    // In search-key order: the cost is summed over them, and sums must not
    // depend on addresses.
    std::sort(affected.begin(), affected.end(), [&](KvShellPolygonHandle x, KvShellPolygonHandle y) {
        return shl.GetSearchKey(x) < shl.GetSearchKey(y);
    });
    const JdShellUndoMark mark = group.GetUndoMark();
    JdFindSelfIntersectingPairListAroundVertexList(b, group, shell, own.GetN(), own.GetArray(), lattice);
    KvArray<KvVec3, 16> moved;
    moved.Set(at.GetN(), nullptr);
    bool works[2] = {false, false};
    int64_t left[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        // Both trials start from the original corners in at, not from the shell, so the second
        // does not build on the first.
        for (int64_t i = 0; i < at.GetN(); ++i) moved[i] = at[i] + n * trials[k];
        MoveVertices(group, shell, lattice, affected, own.GetN(), own.GetArray(), moved.GetArray());
        JdFindSelfIntersectingPairListAroundVertexList(a, group, shell, own.GetN(), own.GetArray(), lattice);
        const int flat = JdCheckQuadrilateralFlatness(shl, affected.GetN(), affected.GetArray(),
                                                      kJdSelfIntersectionQuadFlatness);
        // The pair list and the flatness have to be taken before this line, while the polygon is
        // still lifted. Afterwards the shell is as it was for the next trial.
        RollBack(group, lattice, affected, mark, true);
        works[k] = flat && Helps(b, a);
        left[k] = a.GetN();
    }
    int chosen = -1;
    // When both sides help, the one leaving fewer polygons involved wins, and a tie goes to the
    // side the normal points to.
    if (works[0] && works[1]) chosen = left[1] <= left[0] ? 1 : 0;
    else if (works[0] || works[1]) chosen = works[1] ? 1 : 0;
    if (chosen < 0) return 0;
    const KvVec3 d = n * trials[chosen];
    // Computed while the shell holds the old positions, because LiftingCost adds d itself. Moving
    // the corners first would count the lift twice.
    cost = LiftingCost(shl, s->searchTable, polygon, affected, d, trials[chosen]);
    if (mode == JD_SI_APPLY) {
        for (int64_t i = 0; i < at.GetN(); ++i) moved[i] = at[i] + d;
        MoveVertices(group, shell, lattice, affected, own.GetN(), own.GetArray(), moved.GetArray());
    }
    return 1;
}

// Goes round the triangle's edges and settles for the first swap that helps, not the cheapest.
// Applying searches again from the first edge, so after other changes it may swap a different edge
// than the evaluation did.
int JdSelfIntersectionEdgeSwapping(double& cost, JdShellGroup& group, JdShellHandle shell,
                                   KvShellPolygonHandle triangle, KvShellLattice& lattice, int mode) {
    cost = 0.0;
    const JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    const KvShell& shl = s->shl;
    const JdShellUndoMark mark = group.GetUndoMark();
    KvArray<KvVec3, 16> at;
    if (!shl.GetPolygonVertexPositions(at, triangle) || at.GetN() != 3) return 0;
    KvCollisionOfPolygon collision;
    collision.SetPolygon1(3, at.GetArray());
    collision.PrecomputeProjectionOfPolygon1();
    KvArray<KvShellVertexHandle> pairs;
    if (!JdFindEdgeCrossingPolygon(pairs, group, shell, triangle, collision, lattice) || pairs.GetN() == 0) return 0;
    KvShellVertexHandle own[3];
    shl.GetVertexListOfPolygon(own, 3, triangle);
    KvArray<KvShellPolygonHandle> b, a, pair;
    for (int k = 0; k < 3; ++k) {
        const KvShellVertexHandle p = own[k], q = own[(k + 1) % 3];
        // A constrained edge has to stay in the shell, and a swap would remove it.
        if (s->IsEdgePieceConstrained(p, q)) continue;
        const KvShellPolygonHandle other = s->searchTable.GetNeighborPolygon(&shl, triangle, k);
        if (!other || shl.GetNumVertexOfPolygon(other) != 3) continue;
        JdSwapQuad quad;
        KvShellPolygonHandle tris[2];
        if (!JdMakeQuadForSwapping(quad, tris, shl, p, q)) continue;
        int64_t nDiagonal = 0;
        KvShellPolygonView onDiagonal;
        // If some polygon already uses the edge between these two corners, the swap would add two
        // more polygons to it, so this edge is passed over.
        if (s->searchTable.FindPolygonListByEdge(nDiagonal, onDiagonal, &shl, quad.q[1], quad.q[3]) &&
            nDiagonal > 0)
            continue;
        KvShellVertexHandle present[2][3], swapped[2][3];
        JdSplitQuadBothWays(present, swapped, quad);
        JdFindSelfIntersectingPairListAroundVertexList(b, group, shell, 4, quad.q, lattice);
        pair.Set(0, nullptr);
        pair.Append(tris[0]);
        pair.Append(tris[1]);
        // The lattice must give up the triangles while they still have their old corners, as the
        // swap changes which region each one covers.
        TakeOut(lattice, pair);
        int32_t savedStep = 0;
        group.BeginUndoGroup(savedStep);
        group.ModifyPolygon(shell, tris[0], 3, swapped[0]);
        group.ModifyPolygon(shell, tris[1], 3, swapped[1]);
        group.EndUndoGroup(savedStep);
        PutBack(lattice, pair);
        JdFindSelfIntersectingPairListAroundVertexList(a, group, shell, 4, quad.q, lattice);
        if (Helps(b, a)) {
            KvVec3 c[4];
            for (int i = 0; i < 4; ++i) c[i] = KvShellVertexPosition(shl, quad.q[i]);
            // The old and the new pair of triangles enclose the tetrahedron of the four corners,
            // so its volume is how far the surface shifts. A flat quadrilateral costs 0.
            cost = std::fabs(SignedTetVolume(c[0], c[1], c[2], c[3]));
            if (mode == JD_SI_EVALUATE) RollBack(group, lattice, pair, mark, false);
            return 1;
        }
        // Restores both triangles, so the corners read into own before the loop still describe the
        // triangle when the next edge is tried.
        RollBack(group, lattice, pair, mark, false);
    }
    return 0;
}

/*
 * Blunts polygon corners sharper than a given angle by moving one of the corner's two neighbouring
 * vertices part of the way to a smoother place. The scan walks the shell's polygons inside one
 * undo group and hands each sharp corner on; there up to four moves (two end vertices, two kinds
 * of target) are computed without touching the shell. The move that turns the surrounding normals
 * least is applied, and those normals are then recomputed from the new positions. Sharpness is
 * compared through cosines throughout, so a larger value means a sharper corner.
 */
#include "kernel/sharp_corner_smoothing.h"

#include <cmath>
#include <ctime>

#include "foundation/plane.h"
#include "foundation/polygon_measure.h"
#include "kernel/compound_edit.h"
#include "kernel/local_shape.h"
#include "kernel/shape_checks.h"

namespace {

// In mode 1 a corner is left alone when the polygons across both its sides lie within this angle
// of its own polygon.
constexpr double kCos30 = 0.866025403784;

// The cosine at c between the directions to a and b; false when either
// side is not longer than the tolerance.
bool CornerCosine(double& cosine, const KvVec3& c, const KvVec3& a, const KvVec3& b) {
    KvVec3 u = a - c, w = b - c;
    if (u.Length() <= KvTolerance || w.Length() <= KvTolerance) return false;
    u.Normalize();
    w.Normalize();
    cosine = u.Dot(w);
    return true;
}

// The polygon's stored normal as a unit vector, or false when it is shorter
// than the tolerance.
bool UnitNormal(KvVec3& normal, const KvShell& shell, KvShellPolygonHandle polygon) {
    normal = shell.GetNormalOfPolygon(polygon);
    if (normal.Length() < KvTolerance) return false;
    if (std::fabs(normal.Length() - 1.0) > KvTolerance) normal.Normalize();
    return true;
}

KvVec3 Project(const KvPlane& plane, const KvVec3& p) {
    KvVec3 out = p;
    plane.GetNearestPoint(out, p);
    return out;
}

// Kind 0 aims at the mean of the vertices joined to v. The other kind swings v about c, at its
// present distance, onto the bisector of the two sides that leave c on either side of the edge
// v-c. With those sides along x and y and v at distance 2, the target is c + (1.41, 1.41).
bool TargetOf(KvVec3& target, const KvShell& shell, const KvShellSearchTable& table, KvShellVertexHandle v,
              KvShellVertexHandle c, int kind) {
    if (kind == 0) {
        KvArray<KvShellVertexHandle, 8> joined;
        table.GetConnectedVertexList(joined, &shell, v);
        if (joined.GetN() == 0) return false;
        KvVec3 sum(0, 0, 0);
        for (KvShellVertexHandle w : joined) sum += KvShellVertexPosition(shell, w);
        target = sum / static_cast<double>(joined.GetN());
        return true;
    }
    int64_t n = 0;
    KvShellPolygonView list;
    // The bisector needs one polygon on each side of the edge, so a border edge or one shared by
    // three or more gives no target.
    if (!table.FindPolygonListByEdge(n, list, &shell, v, c) || n != 2) return false;
    const KvVec3 pc = KvShellVertexPosition(shell, c);
    KvVec3 d[2];
    for (int k = 0; k < 2; ++k) {
        int64_t m = 0;
        const KvShellVertexHandle* corners = nullptr;
        shell.GetVertexListOfPolygon(m, corners, list[k]);
        KvShellVertexHandle x = nullptr;
        for (int64_t i = 0; i < m && !x; ++i) {
            if (corners[i] != c) continue;
            const KvShellVertexHandle before = corners[(i + m - 1) % m], after = corners[(i + 1) % m];
            // Of the two neighbours of c in this polygon, the one that is not v ends its other
            // side.
            x = before != v ? before : after;
        }
        if (!x) return false;
        d[k] = KvShellVertexPosition(shell, x) - pc;
        if (!d[k].Normalize()) return false;
    }
    KvVec3 b = d[0] + d[1];
    // Two opposite directions cancel out and leave no bisector.
    if (!b.Normalize()) return false;
    target = pc + b * (KvShellVertexPosition(shell, v) - pc).Length();
    return true;
}

}  // namespace

// Computes a move without making it and returns 1 only when every polygon around the vertex
// accepts it. The value is the smallest dot product of a polygon's new normal with its stored one,
// so nearer 1 means less turning. Both outputs may already be written when 0 is returned.
int JdGetSharpCornerSmoothingPosition(double& value, KvVec3& position, const KvShell& shell,
                                      const KvShellSearchTable& table, KvShellVertexHandle vertex,
                                      KvShellVertexHandle corner, int kind, const double* blend,
                                      const double* normalLimit, const double* s) {
    value = 1.0;
    KvVec3 target;
    if (!TargetOf(target, shell, table, vertex, corner, kind)) return 0;
    // A blend of 0.25 goes a quarter of the way: from x = 0 towards a target at x = 8 the vertex
    // lands at 2.
    position = target * *blend + KvShellVertexPosition(shell, vertex) * (1.0 - *blend);
    int64_t n = 0;
    KvShellPolygonView list;
    if (!table.FindPolygonListByVertex(n, list, &shell, vertex) || n == 0) return 0;
    for (int64_t i = 0; i < n; ++i) {
        KvArray<KvVec3, 16> at;
        JdGetPolygonPositionsWithMove(at, shell, list[i], vertex, position);
        const int64_t m = at.GetN();
        KvVec3 normal;
        if (!KvGetLargestTriangleNormal(normal, static_cast<int>(m), at.GetArray())) return 0;
        const double t = normal.Dot(shell.GetNormalOfPolygon(list[i]));
        if (t < *normalLimit) return 0;
        value = std::min(value, t);
        if (m > 3) {
            // Larger polygons may not be flat after the move, so their angles and their division
            // into triangles are judged in the plane of the new normal.
            const KvPlane plane(at[0], normal);
            for (KvVec3& p : at) p = Project(plane, p);
        }
        const KvShellVertexHandle* corners = shell.GetVertexListOfPolygon(list[i]);
        for (int64_t k = 0; k < m; ++k) {
            const int64_t before = (k + m - 1) % m, after = (k + 1) % m;
            // Only the corners at the vertex and next to it have a side that the move changes.
            if (corners[k] != vertex && corners[before] != vertex && corners[after] != vertex) continue;
            double cosine = 0.0;
            // No corner touched may end up sharper than the one being treated, and a side shrunk
            // to the tolerance also rejects the move.
            if (!CornerCosine(cosine, at[k], at[before], at[after]) || cosine > *s) return 0;
        }
        if (m > 3 && !JdCheckDividesIntoTriangles(m, at.GetArray())) return 0;
    }
    return 1;
}

int JdSmoothSharpCorner(JdShellGroup& group, JdShellHandle shell, KvShellPolygonHandle polygon,
                        KvShellVertexHandle corner, const KvShellVertexHandle ends[2], const double* smoothingLimit,
                        const double* normalLimit, int mode) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    const KvShell& shl = s->shl;
    const KvShellSearchTable& table = s->searchTable;
    const KvVec3 own = shl.GetNormalOfPolygon(polygon);
    if (mode == 1) {
        const KvShellPolygonHandle across[2] = {table.GetNeighborPolygon(&shl, polygon, corner, ends[0]),
                                                table.GetNeighborPolygon(&shl, polygon, corner, ends[1])};
        // Both neighbours must exist for this early exit; a corner with a border side is still
        // treated.
        if (across[0] && across[1] && shl.GetNormalOfPolygon(across[0]).Dot(own) > kCos30 &&
            shl.GetNormalOfPolygon(across[1]).Dot(own) > kCos30)
            return 0;
    }
    const KvVec3 pc = KvShellVertexPosition(shl, corner);
    KvVec3 pe[2] = {KvShellVertexPosition(shl, ends[0]), KvShellVertexPosition(shl, ends[1])};
    KvVec3 normal;
    if (shl.GetNumVertexOfPolygon(polygon) > 3 && UnitNormal(normal, shl, polygon)) {
        // The scan's plane is parallel to this one, so both measure the same angle.
        const KvPlane plane(pc, normal);
        for (KvVec3& p : pe) p = Project(plane, p);
    }
    double cornerCosine = 1.0;
    // When the angle cannot be measured, a limit of 1 lets corners of any sharpness through.
    if (!CornerCosine(cornerCosine, pc, pe[0], pe[1])) cornerCosine = 1.0;
    const double blend = 0.25;
    struct Candidate {
        KvShellVertexHandle vertex = nullptr;
        KvVec3 at;
        double value = 0.0;
    } best;
    for (int e = 0; e < 2; ++e) {
        const KvShellVertexHandle v = ends[e];
        if (!JdCheckNormalAgreementAroundVertex(shl, table, v, smoothingLimit) || s->IsVertexNodeConst(v)) continue;
        for (int kind = 0; kind < 2; ++kind) {
            Candidate c;
            c.vertex = v;
            if (!JdGetSharpCornerSmoothingPosition(c.value, c.at, shl, table, v, corner, kind, &blend, normalLimit,
                                                   &cornerCosine))
                continue;
            // On equal values the later candidate wins, so the bisector is preferred to the mean
            // and the second end to the first.
            if (!best.vertex || c.value >= best.value) best = c;
        }
    }
    if (!best.vertex) return 0;
    JdCompoundEdit edit(group);
    group.ModifyVertexPosition(shell, best.vertex, best.at);
    {
        JdCompoundEdit normals(group);
        int64_t n = 0;
        KvShellPolygonView list;
        if (table.FindPolygonListByVertex(n, list, &shl, best.vertex)) {
            // The handles are copied first so that the loop does not run over a view of the table
            // while the group edits the shell.
            KvArray<KvShellPolygonHandle, 16> around;
            list.CopyTo(around);
            for (KvShellPolygonHandle p : around) {
                KvArray<KvVec3, 16> at;
                shl.GetPolygonVertexPositions(at, p);
                KvVec3 fresh;
                // A polygon for which no normal can be formed keeps its stored one.
                if (KvGetLargestTriangleNormal(fresh, static_cast<int>(at.GetN()), at.GetArray()))
                    group.SetNormalOfPolygon(shell, p, fresh);
            }
        }
        normals.Done(1);
    }
    return edit.Done(1);
}

int JdShellKillSharpCornerBySmoothing(JdShellGroup& group, JdShellHandle shell, const double* angle,
                                      double smoothingLimit, const double* normalLimit, int mode, int64_t deadline) {
    JdShell* s = group.GetShell(shell);
    if (!s || !angle) return 0;
    // For a limit of 30 degrees this is 0.866: a corner of 20 degrees (0.940) is taken, one of 40
    // degrees (0.766) is passed over.
    const double limit = std::cos(*angle);
    KvShell& shl = s->shl;
    int32_t savedStep = 0;
    group.BeginUndoGroup(savedStep);
    int smoothed = 0;
    for (KvShellPolygonHandle p = shl.FindNextPolygon(nullptr); p; p = shl.FindNextPolygon(p)) {
        // Checked once per polygon; changes already made stay, and the undo group is still closed
        // below.
        if (deadline != 0 && std::time(nullptr) > deadline) break;
        const int64_t n = shl.GetNumVertexOfPolygon(p);
        KvVec3 normal;
        const bool projected = n >= 4 && UnitNormal(normal, shl, p);
        for (int64_t j = 0; j < n; ++j) {
            const KvShellVertexHandle* v = shl.GetVertexListOfPolygon(p);
            // The corner lies between the two ends, with indices wrapping round: in a
            // quadrilateral j = 3 gives the ends v[3] and v[1] and the corner v[0].
            const KvShellVertexHandle ends[2] = {v[j], v[(j + 2) % n]}, c = v[(j + 1) % n];
            if (s->IsVertexNodeConst(ends[0]) && s->IsVertexNodeConst(c)) continue;
            // Positions are read afresh for each corner, since smoothing the previous one may have
            // moved a vertex of this polygon.
            KvVec3 at[3] = {KvShellVertexPosition(shl, ends[0]), KvShellVertexPosition(shl, c), KvShellVertexPosition(shl, ends[1])};
            if (projected) {
                const KvPlane plane(KvShellVertexPosition(shl, v[0]), normal);
                for (KvVec3& q : at) q = Project(plane, q);
            }
            double cosine = 0.0;
            if (!CornerCosine(cosine, at[1], at[0], at[2]) || !(cosine > limit)) continue;
            smoothed += JdSmoothSharpCorner(group, shell, p, c, ends, &smoothingLimit, normalLimit, mode);
        }
    }
    group.EndUndoGroup(savedStep);
    return smoothed;
}

/*
 * Measures corners, triangles and edges, prepares the two ways of splitting a quad, and smooths
 * vertex positions. The measuring functions work on points or read the shell without changing it;
 * JdSmoothVertices alone edits, through the group and inside one compound edit.
 * JdMakeQuadForSwapping and JdSplitQuadBothWays belong together, since the second relies on the
 * corner order the first sets up. Sharpness is expressed as a cosine, so a larger value means a
 * sharper corner.
 */
#include "kernel/local_shape.h"

#include <algorithm>

#include "foundation/polygon_division.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "kernel/compound_edit.h"

namespace {

// The unit vector from a to b when it is longer than the tolerance.
bool UnitIfLong(KvVec3& out, const KvVec3& a, const KvVec3& b) {
    // out is written even when the result is false, and then holds the plain difference rather
    // than a unit vector.
    out = b - a;
    const double length = out.Length();
    if (length <= KvTolerance) return false;
    out = out / length;
    return true;
}

}  // namespace

// A square gives 0 and an equilateral triangle 0.5. Corners with a side that cannot be normalized
// are skipped, and -1 is returned when none is left or n is 0.
double JdGetSharpestCornerCosine(int64_t n, const KvVec3* points) {
    double sharpest = -1.0;
    for (int64_t i = 0; i < n; ++i) {
        KvVec3 toPrev = points[(i + n - 1) % n] - points[i], toNext = points[(i + 1) % n] - points[i];
        if (!toPrev.Normalize() || !toNext.Normalize()) continue;
        sharpest = std::max(sharpest, toPrev.Dot(toNext));
    }
    return sharpest;
}

// Returns 1 when the two sides at the sharpest corner are nearly equal, 2 when the nearer of the
// other corners divides the long side in a balanced way, and 0 otherwise. On equal cosines the
// lower index wins.
int JdClassifyFlatTriangle(int& sharpest, const KvVec3 points[3]) {
    double best = 0.0;
    sharpest = 0;
    for (int i = 0; i < 3; ++i) {
        KvVec3 u = points[(i + 1) % 3] - points[i], v = points[(i + 2) % 3] - points[i];
        if (u.Length() > KvTolerance) u.Normalize();
        if (v.Length() > KvTolerance) v.Normalize();
        const double c = u.Dot(v);
        if (i == 0 || c > best) {
            best = c;
            sharpest = i;
        }
    }
    const int r = sharpest;
    const double a = (points[(r + 1) % 3] - points[r]).Length();
    const double b = (points[(r + 2) % 3] - points[r]).Length();
    const double c = (points[(r + 2) % 3] - points[(r + 1) % 3]).Length();
    // Both quotients are tested, as either side may be the longer. Sides of 1 and 0.99 pass with
    // 0.99 and about 1.01.
    if (a > KvTolerance && b > KvTolerance && a / b > 0.98 && b / a > 0.98) return 1;
    // With b the long side, a and c are the pieces on either side of the middle vertex. Points at
    // 0, 0.5 and 1 on a line give a / c = 1 and pass; at 0, 0.03 and 1 the quotient is about 0.03
    // and fails.
    if (b > a && a / c > 0.1 && c / a > 0.1) return 2;
    if (a > b && b / c > 0.1 && c / b > 0.1) return 2;
    return 0;
}

int JdHasSharpCorner(const KvVec3 points[3], double cosineLimit) {
    KvVec3 normal;
    // A triangle without a normal, or with a side no longer than the tolerance, counts as sharp.
    if (!KvGetLargestTriangleNormal(normal, 3, points)) return 1;
    for (int i = 0; i < 3; ++i) {
        KvVec3 u, v;
        if (!UnitIfLong(u, points[i], points[(i + 1) % 3]) || !UnitIfLong(v, points[i], points[(i + 2) % 3])) return 1;
        if (u.Dot(v) >= cosineLimit) return 1;
    }
    return 0;
}

// Takes the farthest pair of corners off the edge, one from each polygon, and asks whether their
// midpoint lies behind both planes. For a roof with its ridge at height 1 and eaves at height 0,
// the midpoint is at height 0, below both slopes, so the ridge is convex. Two coplanar polygons
// give 0.
int JdIsConvexEdge(const KvShell& shell, const KvShellSearchTable& table, KvShellVertexHandle p,
                   KvShellVertexHandle q) {
    int64_t count = 0;
    KvShellPolygonView list;
    if (!table.FindPolygonListByEdge(count, list, &shell, p, q) || count != 2) return 0;
    KvVec3 center[2], normal[2];
    KvArray<KvVec3, 16> others[2];
    for (int k = 0; k < 2; ++k) {
        shell.GetCenterOfPolygon(center[k], list[k]);
        shell.GetNormalOfPolygon(normal[k], list[k]);
        int64_t n = 0;
        const KvShellVertexHandle* corners = nullptr;
        shell.GetVertexListOfPolygon(n, corners, list[k]);
        for (int64_t i = 0; i < n; ++i) {
            if (corners[i] == p || corners[i] == q) continue;
            KvVec3 at;
            shell.GetVertexPosition(at, corners[i]);
            others[k].Append(at);
        }
    }
    KvVec3 middle(0, 0, 0);
    // Starting below zero lets the first pair set the midpoint even if its distance is 0.
    double farthest = -1.0;
    for (const KvVec3& a : others[0])
        for (const KvVec3& b : others[1]) {
            const double d = (b - a).Length();
            if (d <= farthest) continue;
            farthest = d;
            middle = (a + b) * 0.5;
        }
    return normal[0].Dot(middle - center[0]) < 0 && normal[1].Dot(middle - center[1]) < 0 ? 1 : 0;
}

int JdMakeQuadForSwapping(JdSwapQuad& quad, KvShellPolygonHandle triangles[2], const KvShell& shell,
                          KvShellVertexHandle p, KvShellVertexHandle q) {
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) {
        KvPrintf("JdMakeQuadForSwapping()\n");
        KvPrintf("  This function needs search table.\n");
        return 0;
    }
    int64_t count = 0;
    KvShellPolygonView list;
    if (!table->FindPolygonListByEdge(count, list, &shell, p, q) || count != 2) return 0;
    if (shell.GetNumVertexOfPolygon(list[0]) != 3 || shell.GetNumVertexOfPolygon(list[1]) != 3) return 0;
    // triangles is filled before the quad is checked, so it may be set although 0 is returned.
    triangles[0] = list[0];
    triangles[1] = list[1];
    const KvShellVertexHandle* a = shell.GetVertexListOfPolygon(list[0]);
    const KvShellVertexHandle* b = shell.GetVertexListOfPolygon(list[1]);
    int j = -1;
    for (int i = 0; i < 3 && j < 0; ++i) {
        const KvShellVertexHandle u = a[i], w = a[(i + 1) % 3];
        if ((u == p && w == q) || (u == q && w == p)) j = (i + 1) % 3;
    }
    if (j < 0) return 0;
    // The shared edge becomes the diagonal from q[0] to q[2]. Triangles (p, q, r) and (q, p, s)
    // give the outline q, r, p, s.
    quad.q[0] = a[j];
    quad.q[1] = a[(j + 1) % 3];
    quad.q[2] = a[(j + 2) % 3];
    quad.q[3] = nullptr;
    for (int i = 0; i < 3 && !quad.q[3]; ++i)
        if (b[i] != p && b[i] != q) quad.q[3] = b[i];
    // Two triangles on the same three vertices would make q[3] equal q[1], and such a pair has no
    // other diagonal.
    for (int i = 0; i < 4; ++i)
        for (int k = i + 1; k < 4; ++k)
            if (quad.q[i] == quad.q[k]) return 0;
    return 1;
}

int JdSplitQuadBothWays(KvShellVertexHandle present[2][3], KvShellVertexHandle swapped[2][3],
                        const JdSwapQuad& quad) {
    // The present pair shares diagonal 0-2 and the swapped pair 1-3; all four triangles run in the
    // order of the outline.
    static constexpr int kPresent[2][3] = {{0, 1, 2}, {2, 3, 0}};
    static constexpr int kSwapped[2][3] = {{1, 2, 3}, {3, 0, 1}};
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 3; ++i) {
            present[t][i] = quad.q[kPresent[t][i]];
            swapped[t][i] = quad.q[kSwapped[t][i]];
        }
    return 1;
}

int JdSmoothVertices(JdShellGroup& group, JdShellHandle shell, int64_t n, const KvShellVertexHandle* vertices,
                     int skip, int iterations, double factor) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    JdCompoundEdit edit(group);
    KvArray<KvVec3> start;
    start.Set(n, nullptr);
    // The starting positions are kept for the blend at the end.
    for (int64_t i = 0; i < n; ++i) s->shl.GetVertexPosition(start[i], vertices[i]);
    if (skip == 0) {
        KvArray<KvArray<KvShellVertexHandle, 8>> joined;
        joined.Set(n, nullptr);
        // The neighbours are gathered once, since moving vertices does not change which ones are
        // connected.
        for (int64_t i = 0; i < n; ++i) s->searchTable.GetConnectedVertexList(joined[i], &s->shl, vertices[i]);
        for (int sweep = 0; sweep < iterations; ++sweep)
            for (int64_t i = 0; i < n; ++i) {
                if (joined[i].GetN() == 0) continue;
                KvVec3 sum(0, 0, 0);
                for (KvShellVertexHandle w : joined[i]) {
                    KvVec3 at;
                    s->shl.GetVertexPosition(at, w);
                    sum += at;
                }
                // Each move takes effect at once, so later vertices in the same sweep average
                // positions already changed.
                group.ModifyVertexPosition(shell, vertices[i], sum / static_cast<double>(joined[i].GetN()));
            }
    }
    if (factor < 1.0)
        for (int64_t i = 0; i < n; ++i) {
            KvVec3 now;
            s->shl.GetVertexPosition(now, vertices[i]);
            // Keeps only the given share of the total move: from 0 to 4 with factor 0.25 the
            // vertex ends at 1. A factor of 1 or more leaves the smoothed position.
            group.ModifyVertexPosition(shell, vertices[i], now * factor + start[i] * (1.0 - factor));
        }
    return edit.Done(skip == 0 ? 1 : 0);
}

// Three points pass without a look at their shape; more must triangulate with nothing but
// triangles as the result.
int JdCheckDividesIntoTriangles(int64_t n, const KvVec3* points) {
    if (n == 3) return 1;
    KvSword sword;
    if (!sword.SetInitialPolygon(static_cast<int>(n), points, nullptr) || !sword.Triangulate(0)) return 0;
    if (sword.GetNumPolygon() == 0) return 0;
    for (int32_t k = 0; k < sword.GetNumPolygon(); ++k) {
        const KvArray<KvVec3, 1>* piece = sword.GetPolygon(k);
        if (!piece || piece->GetN() != 3) return 0;
    }
    return 1;
}

// Gives the polygon's shape as it would be after the move, without touching the shell. The output
// is empty when the polygon has no vertex list.
void JdGetPolygonPositionsWithMove(KvArray<KvVec3, 16>& out, const KvShell& shell, KvShellPolygonHandle polygon,
                                   KvShellVertexHandle vertex, const KvVec3& moved) {
    int64_t n = 0;
    const KvShellVertexHandle* corners = nullptr;
    out.Set(0, nullptr);
    if (!shell.GetVertexListOfPolygon(n, corners, polygon)) return;
    out.Set(n, nullptr);
    for (int64_t i = 0; i < n; ++i) {
        if (corners[i] == vertex)
            out[i] = moved;
        else
            shell.GetVertexPosition(out[i], corners[i]);
    }
}
